// The consolidated report: one report under three modes counted once while each mode holds its
// categories; the HTML, PDF and Excel documents parsed back (consolidated_check.py, pdftotext);
// the chart rule of the Excel sections; refused formats.
#include "analyses_fixture.h"
#include "pdf_check.h"

#include "KLT_CategoryNames.h"
#include "KLT_Report.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConsReport.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Feeds two small reports, built in memory, into a consolidated report and checks its totals, its
// categories and the documents it saves. SetUp fills a and b and creates the directory; a test
// passes them to ProcessReport once per mode and then calls Save. Check runs the outside checker
// on the HTML and Excel files, while the PDF is read back as text. The expected counts all follow
// from the three files given in SetUp.
extern char **environ;

using namespace analyses_fixture;
namespace fs = std::filesystem;

namespace {

// Gives an empty string for a file that cannot be opened.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the program's exit status, or -1 when it did not start or was ended by a signal. The
// output file is truncated on every run, so it holds the words of the latest one.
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

// gtest makes a new fixture for each test, so the reports and the directory are never shared
// between tests. TearDown runs after a failed assertion too and removes the directory.
class ConsReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orx-cons-XXXXXX";
        // mkdtemp returns a pointer into the local array; the assignment to a std::string copies
        // the name before the array goes.
        dir = ::mkdtemp(pattern);
        config.SetProductType(VRM_PRODUCT_ORVANDI);
        // a holds 2 files with 300 bytes and b holds 1 file with 50, which gives the totals of 3
        // files and 350 bytes below.
        Fill(a, 1, {{"a.txt", 100}, {"b.jpg", 200}});
        Fill(b, 2, {{"c.txt", 50}});
    }
    void TearDown() override { fs::remove_all(dir); }

    // Both reports get the same host name but different ids, so the summary must show one host and
    // two reports. The names hold markup characters to test the escaping.
    void Fill(KLT_SizeReport &r, KLT_U32 id, std::vector<std::pair<const char *, KLT_U64>> files)
    {
        r.SetReportId(id);
        r.SetHostName("srv-<a>&'b'");
        r.SetCommandName("Scan & <go>");
        r.SetDate("2026/12/14");
        r.SetTime("05:00:00");
        KLT_SizeTreeWriter w(r.GetSizeTree());
        KLT_SizeTree *d = AddDir(w, r.GetSizeTree(), "/data");
        for (auto &[name, size] : files)
            AddFile(w, d, name, size);
        // Taken from the tree after the files are added; read earlier, the totals would miss them.
        r.SetTotalFiles(r.GetSizeTree()->GetTotalFiles());
        r.SetTotalSpace(r.GetSizeTree()->GetTotalSpace());
    }

    // Returns "" on success. The exit code is added to the checker's words, so a failure without
    // output is not mistaken for success. want.json and said.txt stay in the directory until the
    // next call or TearDown.
    std::string Check(const char *kind, const std::string &document, const std::string &expected)
    {
        std::string want = dir + "/want.json", said = dir + "/said.txt";
        std::ofstream(want) << expected;
        const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        int rc = RunProgram({python, ORX_CONS_CHECKER, kind, document, want}, said);
        return rc == 0 ? "" : ReadFile(said) + " exit " + std::to_string(rc);
    }

    std::string dir;
    VRM_Config config;
    KLT_SizeReport a{nullptr, nullptr, nullptr}, b{nullptr, nullptr, nullptr};
};

TEST_F(ConsReport, OneReportUnderThreeModesCountsOnce)
{
    KLT_SizeConsReport cons(&config, nullptr, nullptr);
    for (KLT_U32 mode : {KLT_CLS_EXTENSION, KLT_CLS_USER, KLT_CLS_SIZE})
        ASSERT_EQ(cons.ProcessReport(&a, &a, mode), 1) << mode;
    ASSERT_EQ(cons.ProcessReport(&b, &b, KLT_CLS_EXTENSION), 1);
    EXPECT_EQ(cons.GetReportCount(), 2u);
    // Counting a once per mode would give 7 files and 950 bytes instead.
    EXPECT_EQ(cons.GetTotalFiles(), 3u);
    EXPECT_EQ(cons.GetTotalSpace(), 350u);
    EXPECT_EQ(cons.GetReportList()->Count(), 2u);
    // The modes stand in the order in which they were first processed.
    EXPECT_EQ(cons.GetModes(), (std::vector<KLT_U32>{KLT_CLS_EXTENSION, KLT_CLS_USER, KLT_CLS_SIZE}));
    // A classifier sums the reports processed under its own mode: extension had a and b (300 +
    // 50), user had a alone.
    EXPECT_EQ(cons.FindClassifier(KLT_CLS_EXTENSION)->GetTotalSpace(), 350u);
    EXPECT_EQ(cons.FindClassifier(KLT_CLS_USER)->GetTotalSpace(), 300u);
    // a.txt and c.txt come from different reports but share one category.
    EXPECT_EQ(cons.FindClassifier(KLT_CLS_EXTENSION)->GetCatCount(), 2u); // TXT and JPG

    // HTML: the summary, one host (two reports), two reports, one table per mode.
    std::string html = dir + "/cons.html";
    // Save takes the path first and the format second, the reverse of SaveReport in the change
    // reports.
    ASSERT_EQ(cons.Save(html.c_str(), 0), 1);
    EXPECT_EQ(Check("html", html,
                    "{\"captions\": [\"Orvandi Consolidated Report\", \"Servers and NAS Storage Devices\", "
                    "\"Disk Space Analysis Reports Included in Summary\", \"Disk Space Usage Per File Extension\", "
                    "\"Disk Space Usage Per User\", \"Disk Space Usage Per File Size\"], "
                    "\"tables\": [[\"header\", 0], [\"summary\", 7], [\"hosts\", 1], [\"reports\", 2], "
                    "[\"categories\", 2], [\"categories\", 1], [\"categories\", 1]]}"),
              "");
    // Searches the raw file because a parser would decode the escapes and hide how the host name
    // was written.
    std::string text = ReadFile(html);
    EXPECT_NE(text.find("<td>Reports</td><td>2</td>"), std::string::npos);
    EXPECT_NE(text.find("<tr class='er'><td>srv-&lt;a&gt;&amp;&#39;b&#39;</td>"), std::string::npos);

    // Excel: a sheet per mode; the two-row mode has its chart and its section at row 19, the
    // one-row modes theirs at row 2; one host gives no servers chart.
    std::string xlsx = dir + "/cons.xlsx";
    ASSERT_EQ(cons.Save(xlsx.c_str(), 9), 1);
    EXPECT_EQ(Check("xlsx", xlsx,
                    "{\"sheets\": [\"Summary\", \"File Extensions\", \"Users\", \"File Sizes\"], "
                    "\"section_rows\": {\"File Extensions\": [19, \"Disk Space Usage Per File Extension\"], "
                    "\"Users\": [2, \"Disk Space Usage Per User\"]}, \"charts\": 1}"),
              "");

    std::string pdf = dir + "/cons.pdf";
    ASSERT_EQ(cons.Save(pdf.c_str(), 6), 1);
    EXPECT_EQ(PdfProblems(pdf), "");
    std::string out = dir + "/pdf.txt";
    ASSERT_EQ(RunProgram({"pdftotext", "-layout", pdf, "-"}, out), 0);
    // The PDF has to show the host and command names as plain characters, without the escapes used
    // in HTML.
    std::string shown = ReadFile(out);
    for (const char *want : {"Orvandi Consolidated Report", "Analysis Reports Included in Summary",
                             "Disk Space Usage Per File Extension", "Disk Space Usage Per File Size",
                             "srv-<a>&'b'", "Scan & <go>"})
        EXPECT_NE(shown.find(want), std::string::npos) << want;
}

TEST_F(ConsReport, RefusedFormatsWriteNothing)
{
    KLT_SizeConsReport cons(&config, nullptr, nullptr);
    ASSERT_EQ(cons.ProcessReport(&a, &a, KLT_CLS_EXTENSION), 1);
    // One capture serves the whole loop; the format number at the end of the message tells the
    // refusals apart.
    KLT_ReportCapture capture;
    for (KLT_U32 format : {1u, 2u, 5u, 14u}) {
        std::string path = dir + "/refused-" + std::to_string(format);
        EXPECT_EQ(cons.Save(path.c_str(), format), 0);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR,
                                ("KLT_SizeConsReport::Save: invalid report format - " + std::to_string(format)).c_str()),
                  1u);
    }
    // A save that cannot reach its path leaves nothing behind.
    fs::create_directories(dir + "/taken/inside");
    // The target is a directory with something in it, so it can be neither opened as a file nor
    // replaced by a rename.
    for (KLT_U32 format : {0u, 6u, 9u})
        EXPECT_EQ(cons.Save((dir + "/taken").c_str(), format), 0) << format;
    // The one entry left is "taken" itself, so neither a refused format nor a failed save left a
    // temporary file beside it. A call to Check in this test would add its own files and break the
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
