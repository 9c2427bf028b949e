/*
 * Gives the report store tests a throwaway home, reports filled by hand or scanned from real
 * files, and a gate that holds loads until the test lets them go. The environment object redirects
 * the home and XDG variables of the whole process while it lives and puts the old values back when
 * it is destroyed. The gate shares a count per stage and one flag between reader threads and the
 * test, all under one mutex.
 */
#include "report_store_fixture.h"

#include "KLT_ReportStoreLock.h"

#include "KLT_SizeManager.h"
#include "KLT_SizeTreeWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

ReportStoreEnv::ReportStoreEnv()
{
    // In memory where the machine offers it: the store syncs every file it writes.
    std::error_code ec;
    fs::path base = access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                                                     : fs::temp_directory_path();
    std::string pattern = (base / "orx-reportstore-XXXXXX").string();
    home = mkdtemp(pattern.data());
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        const char *old = std::getenv(name);
        // A variable that was not set is saved as the byte 1, so the destructor can tell it from
        // one set to an empty string and unset it again.
        m_savedEnv.emplace_back(name, old ? old : std::string("\x01"));
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
    reportsDir = Path("reports");
    user = std::make_unique<KLT_SizeConfigUser>(&config, &params);
    user->SetReportsDirectory(reportsDir.c_str());
    user->SetMaxReportsInDatabase(100000);
}

ReportStoreEnv::~ReportStoreEnv()
{
    user.reset();
    std::error_code ec;
    // A test may have taken rights away from the home; without them the removal could not list or
    // empty it. Errors go to ec, so the destructor does not throw.
    fs::permissions(home, fs::perms::owner_all, ec);
    fs::remove_all(home, ec);
    for (auto &[name, value] : m_savedEnv) {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

std::vector<std::string> ReportStoreEnv::ReportsFiles() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a reports directory that does not exist yields an empty list instead of an
    // exception.
    for (const auto &entry : fs::directory_iterator(reportsDir, ec))
        if (entry.path().filename() != KLT_REPORT_STORE_LOCK_NAME) // the store's lock file stays
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void FillSmallReport(KLT_SizeReport &report, const ReportTexts &texts, KLT_U64 abs_time, int files)
{
    report.ClearAll();
    report.SetReportStatus(1);
    report.SetAbsTime(abs_time);
    report.SetHostName(texts.host);
    report.SetLabel(texts.label);
    report.SetReportTitle(texts.title);
    report.SetDate(texts.date);
    report.SetTime(texts.time);
    report.SetInputSignature(texts.signature);
    report.SetInputDescription(texts.description);
    report.SetCommandName("Default Profile");
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter writer(root);
    KLT_SizeTree *dir = writer.AddDirectory(root, "/data", 5, {});
    for (int i = 0; i < files; ++i) {
        std::string name = "file" + std::to_string(i);
        KLT_SizeEntryInfo info;
        // Sizes differ by file: three files get 100, 101 and 102 bytes, 303 in all.
        info.size = 100 + i;
        writer.AddFile(dir, name.c_str(), name.size(), info, info.size);
    }
    report.SetTotalFiles(files);
    report.SetTotalDirs(1);
}

KLT_U32 TreeEntries(KLT_SizeReport &report) { return report.GetSizeTree()->CalcTotalItems(); }

void MakeSmallTree(const std::string &dir)
{
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/one") << std::string(100, '1');
    std::ofstream(dir + "/two") << std::string(20, '2');
    std::ofstream(dir + "/sub/three") << "333";
}

std::unique_ptr<KLT_SizeManager> ScanWithEngine(ReportStoreEnv &env, KLT_SizeCommand &profile,
                                                const std::vector<std::string> &inputs)
{
    // The engine is built on pointers into env, so env must outlive the engine returned.
    auto engine = std::make_unique<KLT_SizeManager>(&env.config, env.user.get(), &env.params);
    for (const std::string &in : inputs)
        profile.AddInputDir(in.c_str());
    profile.SetMaxScanThreads(2);
    // The steps run in this order and the first that fails ends the chain; the caller then gets
    // null.
    if (!engine->ClearAll() || !engine->ResetAll() || !engine->Init(&profile) || !engine->StartProcess())
        return nullptr;
    engine->Wait(KLT_INFINITE);
    engine->StopProcess(0);
    return engine;
}

// The count is raised and announced before the wait, so WaitFor also sees a reader that is held
// here. Waiting releases the mutex, which lets further readers in to be counted. Once open, the
// gate stays open and later loads pass straight through.
void ReadSeam::Hook(Stage stage)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_count[stage];
    m_changed.notify_all();
    if (stage == Stage::Loading)
        m_changed.wait(lock, [this] { return m_open; });
}

bool ReadSeam::WaitFor(Stage stage, int n)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_count[stage] >= n; });
}

int ReadSeam::Count(Stage stage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count[stage];
}

void ReadSeam::Open()
{
    // Setting the flag under the mutex keeps a reader from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

KLT_U64 MeasureReportFile(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U64 bytes = 0;
    KLT_U32 error = 0;
    // A failed measurement may have left a partial sum, so it is reset to 0.
    if (fd < 0 || !report.Measure(fd, &bytes, &error))
        bytes = 0;
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

std::vector<KLT_U32> Ids(const KLT_List<KLT_SizeReportInfo *> &list)
{
    std::vector<KLT_U32> ids;
    for (auto *it = list.GetHead(); it; it = it->next)
        ids.push_back(it->GetId());
    return ids;
}

std::string ReportName(KLT_U32 id)
{
    char name[32];
    // Pads to at least six digits: id 7 gives report_000007.msr, while longer ids keep all their
    // digits.
    std::snprintf(name, sizeof name, "report_%.6u.msr", id);
    return name;
}
