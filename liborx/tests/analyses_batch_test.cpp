// The batch category exporter: every format parsed back (export_check.py; pdftotext for PDF)
// holds exactly its category; safe and distinct file names in the output directory; the
// report's title; refusals, stops and failures.
#include "analyses_fixture.h"
#include "pdf_check.h"

#include "KLT_Report.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeBatchReporter.h"
#include "KLT_SizeReporter.h"
#include "KLT_Text.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace analyses_fixture;
namespace fs = std::filesystem;

namespace {

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/orx-batch-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string Sub(const std::string &name) const
    {
        fs::create_directory(path / name);
        return (path / name).string();
    }
    fs::path path;
};

std::vector<std::string> List(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int RunProgram(std::vector<std::string> args, const std::string &out_path)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string JsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Row
{
    KLT_U32 level;
    const char *type;
    const char *path;
    KLT_U32 files;
    KLT_U64 space;
};

struct Category
{
    const char *name;
    const char *exts;
    const char *fileName; // without the extension
    std::vector<Row> rows;
};

// /data: a.jpg 9000, b.txt 500, c.mp3 7000, pics/{d.jpg 3000, e.png 2500}, music/f.mp3 4000
class BatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *data = AddDir(w, report.GetSizeTree(), "/data");
        AddFile(w, data, "a.jpg", 9000);
        AddFile(w, data, "b.txt", 500);
        AddFile(w, data, "c.mp3", 7000);
        KLT_SizeTree *pics = AddDir(w, data, "pics");
        AddFile(w, pics, "d.jpg", 3000);
        AddFile(w, pics, "e.png", 2500);
        KLT_SizeTree *music = AddDir(w, data, "music");
        AddFile(w, music, "f.mp3", 4000);
        report.SetReportTitle("Own Title");
        report.SetTotalFiles(6);
        report.SetTotalSpace(26000);
    }

    void AddCategory(KLT_SearchRuleSet &set, const char *name, const char *exts)
    {
        KLT_SearchRuleExt rule;
        rule.SetOperator(KLT_OP_EQ);
        rule.SetExtData(exts);
        ASSERT_EQ(set.AddRuleList(name, &factory, &rule), 1);
    }

    void AddGate(KLT_SearchRuleSet &set, const char *name, GateRule **gate)
    {
        ASSERT_EQ(set.AddRuleList(name, &factory, nullptr), 1);
        KLT_SearchRuleList *list = nullptr;
        ASSERT_EQ(set.GetRuleList(name, &list), 1);
        *gate = new GateRule();
        ASSERT_EQ(list->AdoptRule(*gate, KLT_NO_ID), 1);
    }

    // Runs a batch to its end; the final status (the exporter is left as it ended).
    KLT_U32 Run(KLT_SizeBatchReporter &batch, KLT_U32 format, KLT_U32 level, KLT_SearchRuleSet &set,
                const std::string &dir)
    {
        EXPECT_EQ(batch.SaveReports(&report, format, level, &set, dir.c_str()), 1);
        WaitWhileRunning(batch);
        EXPECT_EQ(batch.GetStatusCode(), 0u);
        EXPECT_STREQ(report.GetReportTitle(), "Own Title");
        return batch.GetProcessStatus();
    }

    VRM_Config config;
    KLT_SizeReport report{nullptr, nullptr, nullptr};
    KLT_SearchRuleFactory factory{nullptr, 1};
    TempDir tmp;
};

const std::vector<Category> kCategories = {
    {"Images", "jpg png", "Orvandi Report Images",
     {{1, "dir", "/data", 3, 14500},
      {2, "file", "/data/a.jpg", 1, 9000},
      {2, "dir", "/data/pics", 2, 5500},
      {3, "file", "/data/pics/d.jpg", 1, 3000},
      {3, "file", "/data/pics/e.png", 1, 2500}}},
    {"a/../b", "txt", "Orvandi Report a_.._b", {{1, "dir", "/data", 1, 500}, {2, "file", "/data/b.txt", 1, 500}}},
    {"Music", "mp3", "Orvandi Report Music",
     {{1, "dir", "/data", 2, 11000},
      {2, "file", "/data/c.mp3", 1, 7000},
      {2, "dir", "/data/music", 1, 4000},
      {3, "file", "/data/music/f.mp3", 1, 4000}}},
};

TEST_F(BatchTest, EveryFormatHoldsExactlyItsCategory)
{
    KLT_SearchRuleSet set(nullptr);
    for (const Category &c : kCategories)
        AddCategory(set, c.name, c.exts);
    struct Format
    {
        KLT_U32 code;
        const char *ext;
        const char *checker;
    };
    const Format formats[] = {{0, "html", "html"}, {2, "csv", "csv"},   {5, "xml", "xml"},
                              {14, "json", "json"}, {9, "xlsx", "xlsx"}, {6, "pdf", nullptr}};
    std::string jobs;
    KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
    for (const Format &f : formats) {
        SCOPED_TRACE(f.ext);
        std::string dir = tmp.Sub(f.ext);
        ASSERT_EQ(Run(batch, f.code, 2, set, dir), 1u);
        EXPECT_EQ(batch.GetProgress(), 100u);
        EXPECT_STREQ(batch.GetStatusString(), "Operation Successfully Completed");
        EXPECT_EQ(batch.GetRepStatus(), 1u);
        // Refused until StopAll.
        {
            KLT_ReportCapture capture;
            EXPECT_EQ(batch.SaveReports(&report, f.code, 2, &set, dir.c_str()), 0);
            EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeBatchReporter::StartExport: already running."), 1u);
        }
        EXPECT_EQ(batch.StopAll(), 1);
        EXPECT_EQ(batch.GetProcessStatus(), 10u);

        std::vector<std::string> want;
        for (const Category &c : kCategories)
            want.push_back(std::string(c.fileName) + "." + f.ext);
        std::sort(want.begin(), want.end());
        ASSERT_EQ(List(dir), want);
        for (const Category &c : kCategories) {
            std::string doc = dir + "/" + c.fileName + "." + f.ext;
            std::string title = std::string("Disk Analysis Report - ") + c.name;
            if (!f.checker) {
                std::string text = tmp.path.string() + "/shown.txt";
                EXPECT_EQ(PdfProblems(doc), "") << c.name;
                ASSERT_EQ(RunProgram({"pdftotext", "-layout", doc, "-"}, text), 0);
                EXPECT_NE(ReadFile(text).find(title), std::string::npos) << c.name;
                continue;
            }
            std::string expected = "{\"items\": [";
            for (size_t i = 0; i < c.rows.size(); ++i) {
                const Row &r = c.rows[i];
                expected += (i ? ", [" : "[") + std::to_string(r.level) + ", \"" + r.type + "\", " + JsonText(r.path) +
                            ", " + std::to_string(r.files) + ", " + std::to_string(r.space) + "]";
            }
            expected += "], \"categories\": null, \"fields\": {\"Report Title\": " + JsonText(title) + "}}";
            std::string exp_file = tmp.path.string() + "/" + f.ext + "-" + c.fileName + ".json";
            std::ofstream(exp_file) << expected;
            jobs += std::string(f.checker) + "\t" + doc + "\t" + exp_file + "\n";
        }
    }
    std::string jobs_path = tmp.path.string() + "/jobs.txt", out = tmp.path.string() + "/checker.out";
    std::ofstream(jobs_path) << jobs;
    EXPECT_EQ(RunProgram({"python3", ORV_EXPORT_CHECKER, "--batch", jobs_path}, out), 0) << ReadFile(out);
}

TEST_F(BatchTest, SafeNamesStayInTheDirectoryAndDoNotCollide)
{
    KLT_SearchRuleSet set(nullptr);
    AddCategory(set, "x/y", "jpg");
    AddCategory(set, "x_y", "txt");
    AddCategory(set, "..", "mp3");
    std::string dir = tmp.Sub("names");
    KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
    ASSERT_EQ(Run(batch, 14, 2, set, dir + "/"), 1u);
    EXPECT_EQ(List(dir), (std::vector<std::string>{"Orvandi Report _.json", "Orvandi Report x_y (2).json",
                                                   "Orvandi Report x_y.json"}));
    EXPECT_NE(ReadFile(dir + "/Orvandi Report x_y (2).json").find("b.txt"), std::string::npos);
}

TEST_F(BatchTest, DetailLevelsLimitTheExport)
{
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *dir = AddDir(w, report.GetSizeTree(), "/deep");
        for (int level = 0; level < 5; ++level) {
            for (int i = 0; i < 12; ++i)
                AddFile(w, dir, ("p" + std::to_string(i) + ".jpg").c_str(), 1000 + i);
            dir = AddDir(w, dir, "sub");
        }
    }
    KLT_SearchRuleSet set(nullptr);
    AddCategory(set, "Images", "jpg png");
    auto rows = [](const std::string &json) {
        size_t n = 0;
        for (size_t at = json.find("\"level\""); at != std::string::npos; at = json.find("\"level\"", at + 1))
            ++n;
        return n;
    };
    KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
    size_t counts[3] = {};
    const KLT_U32 levels[3] = {0, 2, 7};
    for (int i = 0; i < 3; ++i) {
        std::string dir = tmp.Sub("level" + std::to_string(levels[i]));
        ASSERT_EQ(Run(batch, 14, levels[i], set, dir), 1u);
        batch.StopAll();
        counts[i] = rows(ReadFile(dir + "/Orvandi Report Images.json"));
    }
    // Level 0: three levels of at most ten: /data and /deep; a.jpg, pics and ten of /deep's
    // thirteen; d.jpg, e.png and ten of the first sub-directory's.
    EXPECT_EQ(counts[0], 2u + 2u + 10u + 2u + 10u);
    // Level 2 exports everything: 5 of /data and 1 + 5 * 12 + 4 of /deep (its last
    // sub-directory holds nothing); 7 keeps the exporter's own limits, which are none.
    EXPECT_EQ(counts[1], 5u + 65u);
    EXPECT_EQ(counts[2], counts[1]);
}

TEST_F(BatchTest, EmptyRuleSetsWriteNothingAndBadInputIsRefused)
{
    KLT_SearchRuleSet empty(nullptr);
    std::string dir = tmp.Sub("empty");
    KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
    ASSERT_EQ(Run(batch, 0, 0, empty, dir), 1u);
    EXPECT_TRUE(List(dir).empty());
    batch.StopAll();

    KLT_ReportCapture capture;
    EXPECT_EQ(batch.SaveReports(nullptr, 0, 0, &empty, dir.c_str()), 0);
    EXPECT_EQ(batch.SaveReports(&report, 0, 0, nullptr, dir.c_str()), 0);
    EXPECT_EQ(batch.SaveReports(&report, 0, 0, &empty, nullptr), 0);
    EXPECT_EQ(batch.SaveReports(&report, 0, 0, &empty, std::string(5000, 'd').c_str()), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeBatchReporter::SaveReports"), 4u);
    EXPECT_EQ(batch.GetProcessStatus(), 10u);

    // A missing output directory fails the run with a message.
    KLT_SearchRuleSet set(nullptr);
    AddCategory(set, "Images", "jpg");
    ASSERT_EQ(Run(batch, 0, 0, set, tmp.path.string() + "/missing"), 0u);
    EXPECT_STREQ(batch.GetStatusString(), "Operation Failed");
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "output directory not found"), 1u);
    EXPECT_EQ(batch.GetRepStatus(), 5u);
}

TEST_F(BatchTest, AStopDuringAFilterPassFailsAndKeepsEarlierFiles)
{
    KLT_SearchRuleSet set(nullptr);
    AddCategory(set, "Images", "jpg png");
    GateRule *gate = nullptr;
    AddGate(set, "Held", &gate);
    std::string dir = tmp.Sub("held");
    KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
    gate->Watch(batch.GetStopEvent());
    ASSERT_EQ(batch.SaveReports(&report, 14, 2, &set, dir.c_str()), 1);
    ASSERT_TRUE(gate->WaitEntered());
    batch.GetStopEvent()->Set();
    WaitWhileRunning(batch);
    EXPECT_EQ(batch.GetProcessStatus(), 0u);
    EXPECT_STREQ(batch.GetStatusString(), "Operation Failed");
    EXPECT_EQ(batch.GetProgress(), 0u);
    EXPECT_STREQ(report.GetReportTitle(), "Own Title");
    EXPECT_EQ(List(dir), std::vector<std::string>{"Orvandi Report Images.json"});
    batch.StopAll();
    EXPECT_EQ(batch.GetProcessStatus(), 10u);
}

// Holds every size-report export where it first looks at its stop event, mid-document, until
// the stop comes.
struct HeldExport
{
    HeldExport()
    {
        s_entered.Reset();
        KLT_SetSizeExportStopHook(&Hold);
    }
    ~HeldExport() { KLT_SetSizeExportStopHook(nullptr); }
    static void Hold(KLT_Event *stop)
    {
        s_entered.Set();
        stop->Wait(KLT_INFINITE);
    }
    static inline KLT_Event s_entered{1, 0};
};

TEST(BatchStop, AStopDuringAnExportLeavesNoFile)
{
    VRM_Config config;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    BuildWideTree(report, 100, 2000);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleSet set(nullptr);
    KLT_SearchRuleExt rule;
    rule.SetOperator(KLT_OP_EQ);
    rule.SetExtData("jpg txt");
    ASSERT_EQ(set.AddRuleList("All", &factory, &rule), 1);
    TempDir tmp;
    std::string dir = tmp.Sub("stopped");
    KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
    HeldExport held;
    ASSERT_EQ(batch.SaveReports(&report, 14, 2, &set, dir.c_str()), 1);
    ASSERT_EQ(HeldExport::s_entered.Wait(kLongWaitMs), KLT_WAIT_OK) << "the export runs";
    batch.GetStopEvent()->Set();
    WaitWhileRunning(batch);
    EXPECT_EQ(batch.GetProcessStatus(), 0u);
    EXPECT_STREQ(batch.GetStatusString(), "Operation Failed");
    EXPECT_TRUE(List(dir).empty());
    batch.StopAll();
}

} // namespace
