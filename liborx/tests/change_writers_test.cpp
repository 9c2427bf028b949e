// Change report writers: every format is parsed back (python3's html.parser, xml.etree, csv and
// openpyxl through change_check.py; pdftotext and pdfinfo for PDF) with paths that hold markup,
// quotes, commas, line feeds, invalid UTF-8 and 300 characters; with no change and 10,000; and
// failed saves that leave no file.
#include "KLT_ConfigObj.h"
#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "KLT_SizeChange.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "change_fixture.h"
#include "pdf_check.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Saves one change report in six formats and compares what an outside reader finds in the files
// with what the report object says. SetUp compares two small reports into m_report, CheckAll saves
// that under m_dir, and Check gives a saved document and the JSON from Expected to a checker run
// as a child process. Two of the tests go on to read the files CheckAll left in m_dir, so it has
// to run before those reads. The failed-save test changes the file size limit and signal handling
// of the whole process and puts both back.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Owns a new directory and deletes it with its contents on destruction. Pass it by reference: the
// destructor of a copy would delete the directory while the original still uses it.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orx-change-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string &name) const { return (path / name).string(); }
    // Directory iteration has no defined order, so comparing the result with a fixed list holds
    // for at most one entry.
    std::vector<std::string> List() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string());
        return names;
    }
    fs::path path;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program without a shell; its standard output goes to out_path when given.
int RunProgram(std::vector<std::string> args, const std::string &out_path = "")
{
    // The child's argument list points into the strings of args, which was taken by value so that
    // they are writable. args must not change until the spawn has returned.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno. Not started and ended by a signal both come out as -1, which no exit status (0 to
    // 255) can equal.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string Json(const std::string &text)
{
    std::string out = "\"";
    KLT_AppendJsonString(out, text.c_str());
    return out + "\"";
}

// What a reader of the document should find: the texts as shown (invalid UTF-8 replaced).
std::string Expected(const KLT_SizeChangeReport &report)
{
    // Invalid UTF-8 is replaced before the JSON escaping, so that the expected file is itself
    // valid text for the checker to parse.
    auto shown = [](const std::string &text) {
        std::string out;
        KLT_AppendUtf8Text(out, text.c_str());
        return Json(out);
    };
    std::string out = "{\"title\": " + shown(report.GetReportTitle()) + ", \"fields\": [";
    for (KLT_Field *f = report.GetResults()->GetHead(); f; f = f->GetNext())
        out += std::string(f == report.GetResults()->GetHead() ? "" : ", ") + "[" + shown(f->GetName()) + ", " +
               shown(f->GetValue() ? f->GetValue() : "") + "]";
    out += "], \"changes\": [";
    // Rows are in list order, so the checker can compare position by position. Their texts come
    // from the change's own Build functions: the check covers how a writer carries a text, not
    // whether its wording is right.
    for (auto *item = report.GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *c = item->GetValue();
        out += std::string(item == report.GetChangeList()->GetHead() ? "" : ", ") + "[" +
               shown(c->BuildDescription()) + ", " + shown(c->BuildChangeString()) + ", " +
               shown(c->BuildPercentString()) + "]";
    }
    return out + "]}";
}

// "" when the checker found the document as expected, else its words.
std::string Check(const TempDir &dir, const char *format, const std::string &document,
                  const KLT_SizeChangeReport &report)
{
    std::string expected = dir.File(std::string("expected-") + format + ".json");
    std::string said = dir.File(std::string("said-") + format + ".txt");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // checker starts.
    std::ofstream(expected, std::ios::binary) << Expected(report);
    // Debian's interpreter, which has the Debian packages (python3-openpyxl), when there is one.
    const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    int rc = RunProgram({python, ORX_CHANGE_CHECKER, format, document, expected}, said);
    std::string words = ReadFile(said);
    fs::remove(expected);
    fs::remove(said);
    // A checker that fails without printing anything must still give a non-empty result, since the
    // callers take "" as success.
    return rc == 0 ? "" : (words.empty() ? "checker exit " + std::to_string(rc) : words);
}

std::string RunText(const std::vector<std::string> &args, const TempDir &dir)
{
    std::string out = dir.File("tool.out");
    EXPECT_EQ(RunProgram(args, out), 0) << args[0];
    std::string text = ReadFile(out);
    fs::remove(out);
    return text;
}

// The value of a pdfinfo line.
std::string InfoField(std::string info, const std::string &key)
{
    // The added line feed lets the first line match like the later ones, and ties the key to the
    // start of a line so that it is not found inside a value.
    info.insert(0, "\n");
    size_t at = info.find("\n" + key + ":");
    if (at == std::string::npos)
        return "";
    // The key's length plus 2 skips the line feed and the colon: for "Title" found at 0 the search
    // for the value starts at 7. An empty value stops at its own line feed and gives "".
    at = info.find_first_not_of(' ', at + key.size() + 2);
    return info.substr(at, info.find('\n', at) - at);
}

// A comparison whose paths hold every awkward thing a file name can.
class ChangeWriters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_config.SetProductType(VRM_PRODUCT_ORVANDI);
        auto r1 = MakeReport({D("/data"), F("/data|a&b<c>.txt", 10), F("/data|it's, \"quoted\"", 20),
                              F("/data|100% %s %n", 30), F("/data|line\nfeed", 40), F("/data|bad\xFF\xFE", 50),
                              F("/data|" + std::string(300, 'x'), 60), F("/data|keep", 1000)},
                             133000000000000000ull);
        // Five of the seven older files are gone, one grows from 10 to 11 bytes and "keep" stays
        // equal, so it gives no row. The file count falls from 7 to 2 and the space from 1210 to
        // 1011 bytes.
        auto r2 = MakeReport({D("/data"), F("/data|a&b<c>.txt", 11), F("/data|keep", 1000)}, 133000864000000000ull);
        r1->SetCommandName("Scan, nightly & <weekly>");
        m_report = std::make_unique<KLT_SizeChangeReport>(&m_config, nullptr, nullptr);
        // The %s here, like the %s and %n in a path above, would show up as damage if a writer
        // used the text as a printf format.
        m_report->SetReportTitle("Changes of 100% <b>&</b> \"data\", %s");
        m_report->SetChangeFlags(0x7F);
        KLT_SizeChangeManager manager(&m_config, nullptr, nullptr, nullptr);
        KLT_U32 error = 0;
        ASSERT_EQ(manager.DoCompare(r1.get(), r2.get(), m_report.get(), nullptr, &error), 1);
        // The tests rely on this exact mix of rows, so a change to the two file lists above must
        // be carried into this count.
        ASSERT_EQ(m_report->GetChangeCount(), 10u); // 2 totals, 2 directory, 1 size, 5 deleted
    }

    // Saves and checks the report as it stands now, writing over the report.* files of an earlier
    // call. A failed ASSERT leaves this function but not the test that called it; what names the
    // case in the messages.
    void CheckAll(const char *what)
    {
        // Each tuple holds the format number for SaveReport, the kind the checker is told and the
        // file's extension.
        for (auto [format, kind, ext] : {std::tuple{0u, "html", "html"}, std::tuple{5u, "xml", "xml"},
                                         std::tuple{2u, "csv", "csv"}, std::tuple{9u, "xlsx", "xlsx"}}) {
            std::string path = m_dir.File(std::string("report.") + ext);
            ASSERT_EQ(m_report->SaveReport(format, path.c_str()), 1) << what << " " << kind;
            EXPECT_EQ(Check(m_dir, kind, path, *m_report), "") << what;
        }
        std::string pdf = m_dir.File("report.pdf");
        ASSERT_EQ(m_report->SaveReport(6, pdf.c_str()), 1) << what;
        EXPECT_EQ(PdfProblems(pdf), "") << what;
        std::string info = RunText({"pdfinfo", pdf}, m_dir);
        EXPECT_EQ(InfoField(info, "Keywords"), "File Classification") << info;
        EXPECT_EQ(InfoField(info, "Title"), "Changes of 100% <b>&</b> \"data\", %s") << info;
        // The expected text is 16 characters long; cutting there drops the unit and any paper name
        // pdfinfo adds after the size.
        EXPECT_EQ(InfoField(info, "Page size").substr(0, 16), "841.89 x 595.276") << info; // landscape
        // The last "-" sends the text to standard output, where RunText collects it; -layout keeps
        // the cells of a row on one line.
        std::string text = RunText({"pdftotext", "-layout", pdf, "-"}, m_dir);
        EXPECT_NE(text.find(std::to_string(m_report->GetChangeCount()) + " Changes Detected"), std::string::npos);
        EXPECT_NE(text.find("Property"), std::string::npos);
        std::string txt = m_dir.File("report.txt");
        ASSERT_EQ(m_report->SaveReport(1, txt.c_str()), 1) << what;
        EXPECT_NE(ReadFile(txt).find(std::to_string(m_report->GetChangeCount()) + " Changes Detected\n\n"),
                  std::string::npos);
    }

    TempDir m_dir;
    VRM_Config m_config;
    std::unique_ptr<KLT_SizeChangeReport> m_report;
};

} // namespace

TEST_F(ChangeWriters, AwkwardPathsInEveryFormat)
{
    CheckAll("awkward paths");

    // Text: the summary and change lines of their columns, the title as given.
    std::string text = ReadFile(m_dir.File("report.txt"));
    EXPECT_NE(text.find("Changes of 100% <b>&</b> \"data\", %s\n"), std::string::npos);
    EXPECT_NE(text.find("Command Name    : Scan, nightly & <weekly>\n"), std::string::npos);
    KLT_SizeChange *c = nullptr;
    m_report->GetChangeList()->GetHeadItem(&c);
    std::string line = c->BuildDescription();
    // Rebuilds a row from its column widths: the description fills 64 characters, the change
    // starts at offset 65 and the percentage at 86. resize pads a short text but would also cut a
    // long one, so this suits a row whose texts fit.
    line.resize(64, ' ');
    line += " " + c->BuildChangeString();
    line.resize(64 + 1 + 20, ' ');
    line += " " + c->BuildPercentString() + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;

    // CSV: a file-count change keeps its row whole; the summary value's commas read as ".".
    std::string csv = ReadFile(m_dir.File("report.csv"));
    EXPECT_NE(csv.find("Command Name,Scan. nightly & <weekly>\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("Total file count decreased,-5 Files,"), std::string::npos) << csv;

    // PDF: the descriptions that fit their cells, in list order.
    std::string pdf = RunText({"pdftotext", "-layout", m_dir.File("report.pdf"), "-"}, m_dir);
    size_t total = pdf.find("Total disk space decreased"), size = pdf.find("File size increased: /data/a&b<c>.txt");
    EXPECT_NE(total, std::string::npos) << pdf;
    EXPECT_NE(size, std::string::npos) << pdf;
    EXPECT_LT(total, size);
}

// Line ends and terminal escapes in a path stay off the text report's lines (shown as U+FFFD),
// and a description the change list made keeps its sign unguarded in CSV.
TEST_F(ChangeWriters, ControlCharactersStayOffTheTextLines)
{
    m_report->ClearAll();
    // Holds four control characters: escape, line feed, carriage return and bell. The text report
    // must show one U+FFFD (bytes EF BF BD) for each, as the search below spells out.
    m_report->AddChange(KLT_CHANGE_NEW_FILE, "/data/esc\x1B[2J\nnext\rline\x07", 5, 0);
    m_report->AddChange(KLT_CHANGE_DELETED_FILE, "/data/plain", 7, 0);
    std::string txt = m_dir.File("report.txt");
    ASSERT_EQ(m_report->SaveReport(1, txt.c_str()), 1);
    std::string text = ReadFile(txt);
    // The cast matters where char is signed: the bytes of U+FFFD would be negative there and fail
    // the comparison with 0x20.
    for (char c : text)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    EXPECT_NE(text.find("/data/esc\xEF\xBF\xBD[2J\xEF\xBF\xBDnext\xEF\xBF\xBDline\xEF\xBF\xBD "),
              std::string::npos)
        << text;
    std::string csv = m_dir.File("report.csv");
    ASSERT_EQ(m_report->SaveReport(2, csv.c_str()), 1);
    EXPECT_NE(ReadFile(csv).find("File deleted: /data/plain,-7 Bytes,-"), std::string::npos) << ReadFile(csv);
}

TEST_F(ChangeWriters, NoChangeAndTenThousandChanges)
{
    // Drops the rows of the comparison but not the title, which CheckAll still expects in the PDF.
    m_report->ClearAll();
    CheckAll("no change");
    std::string html = ReadFile(m_dir.File("report.html"));
    // With no change the table still has its header row, followed directly by the closing tag.
    EXPECT_NE(html.find("<div class='caption'>0 Changes Detected</div>\n<table class='changes' border=0 margin=0 "
                        "padding=0 cellpadding=0 cellspacing=0>\n<tr><th>Description</th><th width=100>Change</th>"
                        "<th width=100>Percent</th></tr>\n</table>\n</center>"),
              std::string::npos)
        << html;

    for (KLT_U32 i = 0; i < 10000; ++i)
        m_report->AddChange(KLT_CHANGE_NEW_FILE, ("/data/new/file-" + std::to_string(i) + ",x").c_str(), i, 1);
    CheckAll("10,000 changes");
    std::string pdf = RunText({"pdftotext", "-layout", m_dir.File("report.pdf"), "-"}, m_dir);
    size_t headers = 0;
    // Moving on by one character after a match keeps the same match from being found again.
    for (size_t at = 0; (at = pdf.find("Description", at)) != std::string::npos; ++at)
        ++headers;
    EXPECT_GT(headers, 50u); // the header row on every page of the table
    EXPECT_NE(pdf.find("New file: /data/new/file-9999,x"), std::string::npos);
}

TEST_F(ChangeWriters, FailedSavesLeaveNoFile)
{
    // The messages are the ones expected when writing fails midway. The first five also serve for
    // the missing directory.
    const std::pair<KLT_U32, const char *> formats[] = {
        {0, "KLT_SizeChangeReportHtml::SaveReport: Cannot create report file - "},
        {1, "KLT_SizeChangeReportText::SaveReport: Cannot create report file - "},
        {2, "KLT_SizeChangeReportCsv::SaveReport: Cannot create report file - "},
        {5, "KLT_SizeChangeReportXml::SaveReport: Cannot create report file - "},
        {6, "KLT_SizeChangeReportPdf::SaveReport: Cannot save PDF document - "},
        {9, "KLT_ClsReportSummaryExcel::DoExport: cannon close Excel workbook file (ERR:"},
    };
    // A directory that does not exist.
    for (auto [format, message] : formats) {
        // A new capture in each round keeps the messages of earlier formats out of the count.
        KLT_ReportCapture capture;
        std::string path = m_dir.File("missing/report");
        EXPECT_EQ(m_report->SaveReport(format, path.c_str()), 0) << format;
        // Excel fails at another step when the file cannot even be created. message is a copy, so
        // the table keeps its text for the second half.
        if (format == 9)
            message = "KLT_ClsReportSummaryExcel::DoExport: cannot create Excel workbook file - ";
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, message), 1u) << format;
    }
    // Also shows that a save does not create the missing parent directory.
    EXPECT_TRUE(m_dir.List().empty());

    // A write failure in the middle of the document: the older file stays as it was.
    for (KLT_U32 i = 0; i < 10000; ++i)
        m_report->AddChange(KLT_CHANGE_DELETED_FILE, ("/data/old/file-" + std::to_string(i)).c_str(), i, 1);
    std::string path = m_dir.File("report");
    std::ofstream(path) << "older";
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    for (auto [format, message] : formats) {
        rlimit limit = old_limit;
        // Far less than a document with over 10,000 changes needs, so the limit strikes during the
        // write. Lowering the soft limit alone leaves the hard one in place, and the old value can
        // be set again without privileges.
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        KLT_ReportCapture capture;
        // The result is kept in a variable so that the limit is lifted before any check runs: it
        // holds for the whole process, including test output sent to a file.
        int saved = m_report->SaveReport(format, path.c_str());
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(saved, 0) << format;
        // The line formats give up silently, as a failed step does; PDF and Excel say why.
        if (format == 6 || format == 9) {
            EXPECT_EQ(capture.Count(KLT_LOG_ERROR, message), 1u) << format;
        }
        EXPECT_EQ(ReadFile(path), "older") << format;
        // The directory holds the older file and nothing else, so a partly written temporary file
        // would show here.
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"report"}) << format;
    }
    std::signal(SIGXFSZ, SIG_DFL);
}
