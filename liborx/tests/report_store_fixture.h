// Shared set-up of the report index and report store tests: a private temporary home with the
// XDG variables pointing into it, a user configuration whose reports directory lies there, and
// small reports with a tree.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_LoadedReports.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "VRM_Config.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ReportStoreEnv
{
public:
    ReportStoreEnv();
    ~ReportStoreEnv();
    ReportStoreEnv(const ReportStoreEnv &) = delete;
    ReportStoreEnv &operator=(const ReportStoreEnv &) = delete;

    // Path below the temporary home.
    std::string Path(const std::string &relative) const { return home + "/" + relative; }
    // Path of a file in the reports directory.
    std::string ReportsFile(const std::string &name) const { return reportsDir + "/" + name; }
    // Names of the files in the reports directory but the store's lock file, sorted.
    std::vector<std::string> ReportsFiles() const;

    std::string home;
    std::string reportsDir;
    VRM_Config config;
    KLT_ConfigObj params{"Params"};
    std::unique_ptr<KLT_SizeConfigUser> user;

private:
    std::vector<std::pair<std::string, std::string>> m_savedEnv;
};

// The texts of a small report's catalogue record.
struct ReportTexts
{
    const char *host = "host";
    const char *label = "label";
    const char *title = "title";
    const char *date = "2026/12/14";
    const char *time = "05:16:52";
    const char *signature = "/data";
    const char *description = "/data";
};

// Fills the report with the texts, the time stamp and a tree of `files` files in one directory.
void FillSmallReport(KLT_SizeReport &report, const ReportTexts &texts, KLT_U64 abs_time = 1, int files = 3);

// Entries of the report's tree (all levels).
KLT_U32 TreeEntries(KLT_SizeReport &report);

class KLT_SizeManager;
class KLT_SizeCommand;

// Writes a small real tree at dir: files "one" (100 bytes) and "two" (20 bytes), and "sub/three"
// (3 bytes).
void MakeSmallTree(const std::string &dir);
// Scans the inputs with the scan engine under the profile (given its inputs first) and returns
// the engine once the scan has ended; its finished report is GetSizeReport().
std::unique_ptr<KLT_SizeManager> ScanWithEngine(ReportStoreEnv &env, KLT_SizeCommand &profile,
                                                const std::vector<std::string> &inputs);

// What a full load of the report file will take, as loads reckon it (KLT_SizeReport::Measure);
// 0 when it cannot be read.
KLT_U64 MeasureReportFile(const std::string &path);

// Sets the memory budget of the process's report loads for a test, and puts the default back.
class BudgetScope
{
public:
    explicit BudgetScope(KLT_U64 bytes) { KLT_SizeReport::SetMemoryBudget(bytes); }
    ~BudgetScope() { KLT_SizeReport::SetMemoryBudget(0); }
    BudgetScope(const BudgetScope &) = delete;
    BudgetScope &operator=(const BudgetScope &) = delete;
};

// The store's read hook for a test: counts the readers at each stage and holds every load at
// its start until Open.
class ReadSeam
{
public:
    using Stage = KLT_LoadedReports::Stage;
    void Hook(Stage stage);
    // Waits (at most a minute, for a broken test) until n readers reached the stage.
    bool WaitFor(Stage stage, int n);
    int Count(Stage stage);
    void Open();

    // Opens the seam when it goes: declared after the readers, it lets them end when a test
    // stops early.
    struct OpenOnExit
    {
        ReadSeam &seam;
        ~OpenOnExit() { seam.Open(); }
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Stage, int> m_count;
    bool m_open = false;
};

// The ids of a catalogue, in its order.
std::vector<KLT_U32> Ids(const KLT_List<KLT_SizeReportInfo *> &list);

// The name of the report file of the id in the reports directory.
std::string ReportName(KLT_U32 id);
