// Exporters: every format is parsed back (python3's json, csv, xml, html.parser and zipfile
// through export_check.py; pdftotext for PDF) and compared with the tree it was made from.
#include "KLT_CatExporter.h"
#include "KLT_CatReport.h"
#include "KLT_ExcelWorkbook.h"
#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeExport.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReporter.h"
#include "KLT_SizeTreeWriter.h"
#include "pdf_check.h"
#include "KLT_Sync.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Builds small size reports and category tables in memory, exports them and checks what comes
// back. Each Expected states the rows, categories and fields a document must hold; Checker writes
// it out as JSON and has one python3 run compare it with the exported document, so documents must
// stay on disk until Run. Text and PDF are searched for phrases instead. The fixture tests share
// one report tree, whose node pointers let them choose a subtree or set filter marks. Other tests
// call the page, workbook and cell text helpers directly, and several list the temporary directory
// to prove that no stray file is left.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Names hold no "/" (a report file refuses them): the markup opens a script and never closes it.
const char kScript[] = "<script>x<script>.txt";
// Comma, quote and line end each force quoting in CSV, and the line end also makes one record span
// two lines.
const char kQuoted[] = "a, \"b\"\nc.txt";
// Two-byte UTF-8 characters from several alphabets; the PDF tests look for the same bytes in what
// pdftotext gives back.
const char kUnicode[] = "caf\xC3\xA9 \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xD0\x9F\xD1\x80\xD0\xB8.txt";

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vrm-export-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string &name) const { return (path / name).string(); }
    // Names in the directory, pending files included.
    std::vector<std::string> List() const
    {
        // The order of a directory iterator is unspecified, so callers compare lists of at most
        // one name or just the size.
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string());
        return names;
    }
    fs::path path;
};

// Binary mode keeps CR and LF as written. A file that cannot be opened reads as "", just like an
// empty one, so a caller that cares has to check for content or existence.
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
    // The pointers lead into the strings of args, which is taken by value so that they are
    // writable and live until the spawn has returned. The loop must go by reference: a copy would
    // die at the end of each pass and leave a dangling pointer.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // The spawn call finds the end of the arguments by this null.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is redirected in the child alone, so the test's own output is untouched.
    // Standard error stays inherited, and a Python traceback lands in the test log.
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    // The "p" variant searches PATH for the program. It returns the error number itself, hence the
    // test of rc and not of errno.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A child killed by a signal has no exit code. It gives -1, as a failed spawn does, and so
    // cannot pass for an exit code, which is 0 or more.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One exported line. Levels start at 1 for the topmost exported entries, and files and space of a
// directory cover everything below it, so "/data/docs" has 3 files and 600 bytes.
struct Row
{
    KLT_U32 level;
    const char *type;
    std::string path;
    KLT_U32 files;
    KLT_U64 space;
};

// What a document must say. Items stand in document order: a directory, then its content, with
// siblings by falling space.
struct Expected
{
    std::vector<Row> items;
    std::vector<KLT_ExportCategory> categories;
    // Tells "no category table" (null in the JSON) from a table that happens to be empty ([]).
    bool withCategories = false;
    std::vector<std::pair<std::string, std::string>> fields;
};

// KLT_AppendJsonString escapes the text but adds no quotes around it. It gets a C string, so a
// text would end at its first NUL.
std::string Quote(const std::string &text)
{
    std::string out = "\"";
    KLT_AppendJsonString(out, text.c_str());
    return out + "\"";
}

// Gives one object such as {"items": [[1, "dir", "/data", 5, 5610]], "categories": null, "fields":
// {"Host Name": "host-1"}}. The row type goes in unescaped, which holds as long as it is a plain
// word like "dir" or "file".
std::string ToJson(const Expected &e)
{
    std::string out = "{\"items\": [";
    for (size_t i = 0; i < e.items.size(); ++i) {
        const Row &r = e.items[i];
        out += (i ? ", [" : "[") + std::to_string(r.level) + ", \"" + r.type + "\", " + Quote(r.path) + ", " +
               std::to_string(r.files) + ", " + std::to_string(r.space) + "]";
    }
    out += "], \"categories\": ";
    if (e.withCategories) {
        out += "[";
        for (size_t i = 0; i < e.categories.size(); ++i)
            out += (i ? ", [" : "[") + Quote(e.categories[i].name) + ", " + std::to_string(e.categories[i].files) +
                   ", " + std::to_string(e.categories[i].space) + "]";
        out += "]";
    } else {
        out += "null";
    }
    // Fields become the members of one object, so their names must differ: Python's json keeps
    // just the last of two equal keys.
    out += ", \"fields\": {";
    for (size_t i = 0; i < e.fields.size(); ++i)
        out += (i ? ", " : "") + Quote(e.fields[i].first) + ": " + Quote(e.fields[i].second);
    return out + "}}";
}

// Parses documents with the checker, all in one run of python3.
class Checker
{
public:
    // Keeps a reference, so the directory has to be declared before the checker and outlive it.
    explicit Checker(const TempDir &dir) : m_dir(dir) {}
    // Writes the expectation at once but just notes the document's path; the document is read in
    // Run and must not be removed or overwritten before. A job is one line with tabs between its
    // parts, so the paths themselves may hold neither tab nor line end.
    void Add(const char *format, const std::string &document, const Expected &expected)
    {
        // The job count makes the name unique within a batch; it starts at 0 again after Run.
        std::string exp_path = m_dir.File("expected-" + std::to_string(m_jobs.size()) + ".json");
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return.
        std::ofstream(exp_path, std::ios::binary) << ToJson(expected);
        m_jobs.push_back(std::string(format) + "\t" + document + "\t" + exp_path);
        m_files.push_back(exp_path);
    }
    // "" when every document matched, else the checker's words.
    std::string Run()
    {
        std::string jobs = m_dir.File("jobs.txt"), out = m_dir.File("checker.out");
        {
            // The block closes the stream, and so flushes the list, before python3 opens it.
            std::ofstream list(jobs, std::ios::binary);
            for (const auto &j : m_jobs)
                list << j << "\n";
        }
        int rc = RunProgram({"python3", ORV_EXPORT_CHECKER, "--batch", jobs}, out);
        std::string said = ReadFile(out);
        // Removes what the checker made and leaves the exported documents, so that a later listing
        // of the directory shows the exporter's files alone.
        for (const auto &f : m_files)
            fs::remove(f);
        fs::remove(jobs);
        fs::remove(out);
        // With both lists empty the checker can take another batch.
        m_jobs.clear();
        m_files.clear();
        // The exit code decides. A checker that fails without a word, or does not start at all (rc
        // -1), still yields a text, so "" stands for success alone.
        if (rc == 0)
            return "";
        return said.empty() ? "checker exit " + std::to_string(rc) : said;
    }

private:
    const TempDir &m_dir;
    std::vector<std::string> m_jobs;
    std::vector<std::string> m_files;
};

// A report of one input "/data":
//   /data/big.bin 5000, /data/docs/{<script>..., "a, "b"\nc.txt", café ...} 300/200/100,
//   /data/empty (no files), /data/small.txt 10.
class ExportFixture : public ::testing::Test
{
protected:
    // Builds the tree by hand through the writer. AllRows states the same tree as rows, so a
    // change here needs the matching change there.
    void SetUp() override
    {
        report = std::make_unique<KLT_SizeReport>(&config, nullptr, nullptr);
        KLT_SizeTree *root = report->GetSizeTree();
        KLT_SizeTreeWriter w(root);
        KLT_SizeEntryInfo info;
        info.modificationTime = KLT_AbsTimeFromUnix(1700000000, 0);
        // The third argument is the length of the name: 5 for "/data", 4 for "docs".
        data = w.AddDirectory(root, "/data", 5, info);
        // Works on a copy of info so that the size set for a file does not leak into the
        // directories added later. The returned node is kept where a test needs to mark it.
        auto file = [&](KLT_SizeTree *parent, const char *name, KLT_U64 size) {
            KLT_SizeEntryInfo f = info;
            f.size = size;
            return w.AddFile(parent, name, std::strlen(name), f, size);
        };
        big = file(data, "big.bin", 5000);
        docs = w.AddDirectory(data, "docs", 4, info);
        file(docs, kScript, 300);
        file(docs, kQuoted, 200);
        unicode = file(docs, kUnicode, 100);
        // Added before small.txt but expected after it: siblings are listed by falling space, not
        // in the order they were added.
        w.AddDirectory(data, "empty", 5, info);
        file(data, "small.txt", 10);
        report->SetReportTitle("Nightly <Scan> & \"Co\"");
        report->SetHostName("host-1");
        // These totals are set apart from the tree and must agree with it: 5 files (big.bin, three
        // in docs, small.txt), 3 directories (/data, docs, empty) and 5000 + 300 + 200 + 100 + 10
        // = 5610 bytes.
        report->SetTotalFiles(5);
        report->SetTotalDirs(3);
        report->SetTotalSpace(5610);
    }

    static std::vector<Row> AllRows()
    {
        // The scenarios pick rows by index, such as all[6] for small.txt, so a row inserted or
        // moved here shifts what they expect.
        return {{1, "dir", "/data", 5, 5610},
                {2, "file", "/data/big.bin", 1, 5000},
                {2, "dir", "/data/docs", 3, 600},
                {3, "file", std::string("/data/docs/") + kScript, 1, 300},
                {3, "file", std::string("/data/docs/") + kQuoted, 1, 200},
                {3, "file", std::string("/data/docs/") + kUnicode, 1, 100},
                {2, "file", "/data/small.txt", 1, 10},
                {2, "dir", "/data/empty", 0, 0}};
    }

    // Marks big.bin and the unicode file as matched by a filter, with the node counters that
    // the filter sets.
    void ApplyFilter()
    {
        big->SetFilterMark(1);
        unicode->SetFilterMark(1);
        // The counters have to match the marks: docs keeps just the unicode file (1 file, 100
        // bytes), while data and the root also count big.bin (2 files, 5000 + 100 = 5100 bytes).
        docs->SetFilterFiles(1);
        docs->SetFilterSpace(100);
        data->SetFilterFiles(2);
        data->SetFilterSpace(5100);
        report->GetSizeTree()->SetFilterFiles(2);
        report->GetSizeTree()->SetFilterSpace(5100);
    }

    // Declared before the report, which is given its address: members die in reverse order, so the
    // report goes first.
    VRM_Config config;
    TempDir dir;
    std::unique_ptr<KLT_SizeReport> report;
    // These four point into the report's tree and own nothing; they are valid while the report
    // lives.
    KLT_SizeTree *data = nullptr;
    KLT_SizeTree *docs = nullptr;
    tagKLT_SIZE_LIST_ITEM *big = nullptr;
    tagKLT_SIZE_LIST_ITEM *unicode = nullptr;
};

// The code is what the export calls take; the name serves both as file suffix and as the checker's
// format word.
struct ParsedFormat
{
    KLT_U32 code;
    const char *name;
};
// Text (1), the report file (3) and PDF (6) are missing here because other tests check them by
// searching or by loading them back.
const ParsedFormat kParsedFormats[] = {{0, "html"}, {2, "csv"}, {5, "xml"}, {9, "xlsx"}, {14, "json"}};

// Runs seven scenarios through five formats and checks the 35 documents in a single python3 run.
TEST_F(ExportFixture, EveryFormatParsesBackToTheTree)
{
    // A limit of 0 for levels or perLevel means no limit. Mode 0 exports the chosen tree and mode
    // 5 the whole report, whatever tree is set.
    struct Scenario
    {
        const char *name;
        KLT_U32 levels, perLevel, mode;
        KLT_SizeTree *exportTree;
        bool filter;
        std::vector<Row> rows;
    };
    std::vector<Row> all = AllRows();
    // Limits drop rows but do not change totals: with two levels /data/docs still shows 600 bytes.
    // The perLevel limit counts siblings in each directory, so /data keeps big.bin and docs, and
    // docs keeps its two largest files. An exported tree is no row itself; its children become
    // level 1 with their full paths. Under the filter a directory shows its filter counters, and
    // one without a match disappears.
    const Scenario scenarios[] = {
        {"whole report", 0, 0, 5, nullptr, false, all},
        {"two levels", 2, 0, 5, nullptr, false, {all[0], all[1], all[2], all[6], all[7]}},
        {"two per level", 0, 2, 5, nullptr, false, {all[0], all[1], all[2], all[3], all[4]}},
        {"export tree", 0, 0, 0, docs, false,
         {{1, "file", all[3].path, 1, 300}, {1, "file", all[4].path, 1, 200}, {1, "file", all[5].path, 1, 100}}},
        {"export tree of the input", 1, 0, 0, data, false,
         {{1, "file", all[1].path, 1, 5000}, {1, "dir", all[2].path, 3, 600}, {1, "file", all[6].path, 1, 10},
          {1, "dir", all[7].path, 0, 0}}},
        {"mode 5 ignores the export tree", 1, 0, 5, docs, false, {all[0]}},
        {"filter", 0, 0, 5, nullptr, true,
         {{1, "dir", "/data", 2, 5100}, all[1], {2, "dir", "/data/docs", 1, 100}, all[5]}},
    };
    Checker checker(dir);
    // Numbers the files across scenarios, as every document must still be there when the checker
    // runs at the end.
    int n = 0;
    for (const auto &s : scenarios) {
        // The marks stay on the tree once they are set, which is why the filter scenario stands
        // last.
        if (s.filter)
            ApplyFilter();
        // Set on each pass, null included, because the tree chosen by the scenario before would
        // otherwise still be in force.
        report->SetExportTree(s.exportTree);
        Expected expected;
        expected.items = s.rows;
        expected.fields = {{"Report Title", "Nightly <Scan> & \"Co\""}, {"Host Name", "host-1"}};
        // An exported directory counts itself among its directories, as the whole report counts
        // the analysed one: the input's export and the whole report's read the same.
        if (!s.exportTree || s.mode == 5) {
            expected.fields.push_back({"Total Files", "5"});
            expected.fields.push_back({"Total Directories", "3"});
        } else if (s.exportTree == docs) {
            // docs has no directory below it, so counting itself gives 1; /data in the other
            // branch gives 3 with docs and empty.
            expected.fields.push_back({"Directory", "/data/docs"});
            expected.fields.push_back({"Total Directories", "1"});
        } else {
            expected.fields.push_back({"Directory", "/data"});
            expected.fields.push_back({"Total Files", "5"});
            expected.fields.push_back({"Total Directories", "3"});
        }
        if (s.filter)
            expected.fields.push_back({"Filtered Files", "2"});
        for (const auto &f : kParsedFormats) {
            std::string path = dir.File(std::to_string(n++) + "." + f.name);
            KLT_SizeExportOptions options;
            options.config = &config;
            options.format = f.code;
            options.mode = s.mode;
            options.levels = s.levels;
            options.perLevel = s.perLevel;
            options.filterActive = s.filter ? 1 : 0;
            KLT_U32 error = 0;
            ASSERT_EQ(KLT_ExportSizeReport(report.get(), path.c_str(), options, &error), 1)
                << s.name << " " << f.name << " error " << error;
            checker.Add(f.name, path, expected);
        }
    }
    EXPECT_EQ(checker.Run(), "");
}

TEST_F(ExportFixture, TextAndPdfShowTheTree)
{
    // As in the export options, 0 lifts the level limit, so the names at level 3 searched for
    // below are written.
    report->SetExportLevels(0);
    KLT_U32 error = 0;
    std::string text = dir.File("out.txt");
    ASSERT_EQ(report->Export(text.c_str(), 1, 5, &error), 1);
    std::string body = ReadFile(text);
    // rfind from position 0 can match just at the start, which makes this a test of the prefix.
    EXPECT_EQ(body.rfind("Generated By: Orvandi v1.0.0 ", 0), 0u);
    // The underline is as long as the title, 21 characters, and the markup characters stay
    // unescaped in plain text.
    EXPECT_NE(body.find("Nightly <Scan> & \"Co\"\n---------------------\n"), std::string::npos);
    EXPECT_NE(body.find("    /data/docs/" + std::string(kScript)), std::string::npos); // indented by level
    EXPECT_NE(body.find(kUnicode), std::string::npos);

    std::string pdf = dir.File("out.pdf");
    ASSERT_EQ(report->Export(pdf.c_str(), 6, 5, &error), 1);
    EXPECT_EQ(PdfProblems(pdf), "");
    std::string shown = dir.File("pdf.txt");
    // The PDF is judged by the text a reader extracts, so the Unicode name must survive the way
    // through the fonts and back.
    ASSERT_EQ(RunProgram({"pdftotext", "-layout", pdf, shown}), 0);
    body = ReadFile(shown);
    for (const char *want : {"Nightly <Scan> & \"Co\"", "Report Summary", "Disk Space Usage", "Disk Space", "Files",
                             "Modified", "/data/big.bin", kUnicode})
        EXPECT_NE(body.find(want), std::string::npos) << want;
}

TEST_F(ExportFixture, OtherFormatsAreRefusedWithoutAFile)
{
    for (KLT_U32 format : {4u, 7u, 15u, 0xFFFFFFFFu}) {
        // A fresh capture in each pass makes the count of one message hold for that pass alone.
        KLT_ReportCapture capture;
        KLT_U32 error = 0;
        std::string path = dir.File("out.bad");
        EXPECT_EQ(report->Export(path.c_str(), format, 5, &error), 0);
        EXPECT_EQ(error, static_cast<KLT_U32>(EINVAL));
        ASSERT_EQ(capture.Messages().size(), 1u);
        // The code is printed as unsigned: 0xFFFFFFFF must read 4294967295 and not -1.
        EXPECT_EQ(capture.Messages()[0].text,
                  "KLT_SizeReport::Export: invalid report format - " + std::to_string(format));

        KLT_SizeReporter reporter(&config, nullptr, nullptr);
        // The refusal comes from StartExport itself: the reporter stays idle instead of starting a
        // run that then fails.
        EXPECT_EQ(reporter.StartExport(report.get(), format, 5, path.c_str()), 0);
        EXPECT_EQ(reporter.GetProcessStatus(), KLT_PROCESS_IDLE);
        EXPECT_TRUE(dir.List().empty());
    }
}

TEST_F(ExportFixture, FailedOrStoppedExportsLeaveNoFile)
{
    // A directory that does not exist.
    for (KLT_U32 format : {0u, 2u, 6u, 9u, 14u}) {
        KLT_ReportCapture capture;
        KLT_U32 error = 0;
        EXPECT_EQ(report->Export(dir.File("missing/out").c_str(), format, 5, &error), 0) << format;
        // Which error it is may differ by format, so the test asks just for a nonzero one.
        EXPECT_NE(error, 0u) << format;
    }
    // Stopped: an older file of the name stays as it was, and no pending file remains.
    KLT_SizeTreeWriter w(data);
    // Gives the exporters several hundred entries to walk. The report's totals are not adjusted,
    // as no content is checked below.
    for (int i = 0; i < 600; ++i) {
        std::string name = "f" + std::to_string(i);
        KLT_SizeEntryInfo info;
        w.AddFile(data, name.c_str(), name.size(), info, 1);
    }
    // Signaled before the first export and not touched again, so it must stay set over all four
    // runs, each of which has to end with ECANCELED.
    KLT_Event stop(1, 1);
    for (KLT_U32 format : {0u, 5u, 6u, 9u}) {
        std::string path = dir.File("keep");
        // The unnamed stream closes at once, so the old content is on disk before the export
        // starts.
        std::ofstream(path) << "old";
        KLT_SizeExportOptions options;
        options.format = format;
        options.stop = &stop;
        KLT_U32 error = 0;
        EXPECT_EQ(KLT_ExportSizeReport(report.get(), path.c_str(), options, &error), 0);
        EXPECT_EQ(error, static_cast<KLT_U32>(ECANCELED));
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(dir.List(), std::vector<std::string>{"keep"}) << format;
    }
}

TEST_F(ExportFixture, NumbersIgnoreADecimalCommaLocale)
{
    const char *name = "de_DE.UTF-8";
    TempDir locales;
    // A null result means the locale is not installed. It is then compiled into a directory of its
    // own, and LOCPATH must point there before the second setlocale, since glibc looks it up at
    // that call.
    if (!std::setlocale(LC_ALL, name)) {
        ASSERT_EQ(RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.File(name)}), 0)
            << "localedef (package locales) is needed";
        ::setenv("LOCPATH", locales.path.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
    }
    Expected expected;
    expected.items = AllRows();
    Checker checker(dir);
    // big.bin takes 5000 of 5610 bytes, 89.13 percent. Written as "89,13" it would be no JSON
    // number and would split into two fields in CSV.
    for (const auto &f : kParsedFormats) {
        std::string path = dir.File(std::string("out.") + f.name);
        KLT_U32 error = 0;
        ASSERT_EQ(report->Export(path.c_str(), f.code, 5, &error), 1);
        checker.Add(f.name, path, expected);
    }
    // The locale belongs to the whole process, so it is put back before the other tests run.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    EXPECT_EQ(checker.Run(), ""); // the percents (such as 89.13) have a decimal point
}

// A category table as the classifier leaves it.
class CategoryTable
{
public:
    void Add(const char *name, KLT_U32 files, KLT_U64 space)
    {
        // make_unique value-initializes the record, so the members not set here do not hold
        // leftovers.
        auto record = std::make_unique<tagKLT_CLS_CATEGORY>();
        // Each name sits in a string of its own on the heap because the record points at its
        // characters. Short texts live inside the string object, so a plain vector of strings
        // would move them when it grows and leave the pointer dangling.
        names.push_back(std::make_unique<std::string>(name));
        record->name = names.back()->data();
        record->files = files;
        record->space = space;
        table.AddItem(name, record.get());
        // Moving the unique_ptr does not move the record, so the pointer already in the table
        // stays good.
        records.push_back(std::move(record));
    }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> table;

private:
    // names and records own what the table merely points to, so a CategoryTable has to outlive
    // every export that uses it.
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<tagKLT_CLS_CATEGORY>> records;
};

TEST_F(ExportFixture, ReporterZipsOnItsThreadWithCategories)
{
    CategoryTable cats;
    cats.Add("TXT", 4, 610);
    cats.Add(kQuoted, 1, 5000);
    cats.Add("NOEXT", 0, 0);
    // The entry name comes from the archive's: a ".zip" in either letter case is cut off and
    // ".json" added if it is not there. "Report" is taken as it stands for the archive and gets no
    // suffix.
    struct Case
    {
        const char *path;
        const char *entry;
    } cases[] = {{"Report.json.zip", "Report.json"}, {"Report.ZIP", "Report.json"}, {"Report", "Report.json"}};
    for (const auto &c : cases) {
        KLT_SizeReporter reporter(&config, nullptr, nullptr);
        reporter.SetCompress(1);
        // The export thread reads this table, so cats must stay alive and unchanged until Wait has
        // returned.
        reporter.SetCategories(&cats.table);
        // Mode 103 is the one captioned "User Name", which is looked for in the document below.
        // The space is the sum of the categories, 610 + 5000.
        reporter.SetCatMode(103);
        reporter.SetCatSpace(5610);
        std::string path = dir.File(c.path);
        ASSERT_EQ(reporter.StartExport(report.get(), 14, 5, path.c_str()), 1);
        // The status is final, and the archive complete, once the thread has ended.
        ASSERT_EQ(reporter.Wait(KLT_INFINITE), KLT_WAIT_OK);
        ASSERT_EQ(reporter.GetProcessStatus(), KLT_PROCESS_READY) << reporter.GetStatusCode();
        EXPECT_EQ(reporter.GetProgress(), 100u);

        std::string inner = dir.File("inner.json"), names = dir.File("names.txt");
        ASSERT_EQ(RunProgram({"python3", "-c",
                              "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                              "print(' '.join(z.namelist()))\nopen(sys.argv[3], 'wb').write(z.read(sys.argv[2]))",
                              path, c.entry, inner},
                             names),
                  0)
            << c.path;
        // The script prints the whole list of entries, so a second entry in the archive would fail
        // here too.
        EXPECT_EQ(ReadFile(names), std::string(c.entry) + "\n");
        Expected expected;
        expected.items = AllRows();
        expected.withCategories = true;
        // Ordered by falling space rather than as added, and a category without files is still
        // listed.
        expected.categories = {{kQuoted, 1, 5000}, {"TXT", 4, 610}, {"NOEXT", 0, 0}};
        Checker checker(dir);
        checker.Add("json", inner, expected);
        EXPECT_EQ(checker.Run(), "") << c.path;
        EXPECT_NE(ReadFile(inner).find("\"caption\": \"User Name\""), std::string::npos);
        // Removed so that an inner.json left from one case cannot satisfy the next.
        for (const auto &f : {path, inner, names})
            fs::remove(f);
    }
}

TEST_F(ExportFixture, CategoryExporterWritesEveryFormat)
{
    CategoryTable cats;
    cats.Add("<b>bold</b>", 2, 300);
    cats.Add(kQuoted, 1, 5000);
    cats.Add(kUnicode, 7, 0);
    Expected expected;
    expected.withCategories = true;
    // The order goes by space, not by files: the unicode category has the most files, 7, but no
    // space and comes last. The totals given to the exporter are 2 + 1 + 7 = 10 files and 300 +
    // 5000 = 5300 bytes.
    expected.categories = {{kQuoted, 1, 5000}, {"<b>bold</b>", 2, 300}, {kUnicode, 7, 0}};
    expected.fields = {{"Categories", "3"}, {"Total Files", "10"}};
    Checker checker(dir);
    for (const auto &f : kParsedFormats) {
        // This exporter refuses JSON, which the last loop of the test checks.
        if (f.code == 14)
            continue;
        KLT_CatExporter exporter(&config, nullptr, 0, 0, 10, 5300);
        exporter.SetClsModeDescr("File Extension");
        std::string path = dir.File(std::string("cats.") + f.name);
        ASSERT_EQ(exporter.ExportCategories(&cats.table, "File Categories", f.code, path.c_str()), 1) << f.name;
        checker.Add(f.name, path, expected);
    }
    EXPECT_EQ(checker.Run(), "");
    KLT_CatExporter exporter(&config, nullptr, 0, 0, 10, 5300);
    std::string text = dir.File("cats.txt");
    ASSERT_EQ(exporter.ExportCategories(&cats.table, "File Categories", 1, text.c_str()), 1);
    EXPECT_NE(ReadFile(text).find("File Categories\n---------------\n"), std::string::npos);
    std::string pdf = dir.File("cats.pdf"), shown = dir.File("cats.pdf.txt");
    ASSERT_EQ(exporter.ExportCategories(&cats.table, "File Categories", 6, pdf.c_str()), 1);
    EXPECT_EQ(PdfProblems(pdf), "");
    ASSERT_EQ(RunProgram({"pdftotext", "-layout", pdf, shown}), 0);
    for (const char *want : {"File Categories", "Category", "Disk Space", "<b>bold</b>", kUnicode})
        EXPECT_NE(ReadFile(shown).find(want), std::string::npos) << want;

    // Codes 3 and 14 are good for a size report but not for categories; 4 is refused by both.
    for (KLT_U32 format : {3u, 4u, 14u}) {
        KLT_ReportCapture capture;
        EXPECT_EQ(exporter.ExportCategories(&cats.table, "File Categories", format, dir.File("x").c_str()), 0);
        ASSERT_EQ(capture.Messages().size(), 1u);
        EXPECT_EQ(capture.Messages()[0].text,
                  "KLT_CatExporter::ExportCategories: invalid report format - " + std::to_string(format));
    }
    EXPECT_FALSE(fs::exists(dir.File("x")));
}

TEST_F(ExportFixture, ReporterWritesTheReportFileUnzippedAndStopsCleanly)
{
    // The report file is never zipped, and it loads back.
    KLT_SizeReporter reporter(&config, nullptr, nullptr);
    // Compression is on, yet Load below must be able to read the file as it is.
    reporter.SetCompress(1);
    std::string path = dir.File("copy.msr");
    ASSERT_EQ(reporter.StartExport(report.get(), 3, 5, path.c_str()), 1);
    ASSERT_EQ(reporter.Wait(KLT_INFINITE), KLT_WAIT_OK);
    ASSERT_EQ(reporter.GetProcessStatus(), KLT_PROCESS_READY);
    KLT_SizeReport loaded(&config, nullptr, nullptr);
    KLT_U32 error = 0;
    ASSERT_EQ(loaded.Load(path.c_str(), 1, nullptr, &error), 1) << error;
    EXPECT_EQ(loaded.GetSizeTree()->GetTotalFiles(), 5u);
    // Cleared away so that the count of files at the end covers just the second export.
    fs::remove(path);

    // Stopped while it runs or after it ended: canceled means no file, done means the file.
    KLT_SizeTreeWriter w(data);
    // Enough entries that the stop is likely to come while the export still runs. Either outcome
    // is accepted, so the test does not hang on timing.
    for (int i = 0; i < 20000; ++i) {
        std::string name = "f" + std::to_string(i);
        w.AddFile(data, name.c_str(), name.size(), {}, 1);
    }
    path = dir.File("big.xml");
    ASSERT_EQ(reporter.StartExport(report.get(), 5, 5, path.c_str()), 1);
    // StopAll must not return before the thread has ended: the status read next is already
    // expected to be final.
    reporter.StopAll();
    KLT_U32 status = reporter.GetProcessStatus();
    ASSERT_TRUE(status == KLT_PROCESS_READY || status == KLT_PROCESS_CANCELED) << status;
    EXPECT_EQ(fs::exists(path), status == KLT_PROCESS_READY);
    EXPECT_LE(dir.List().size(), 1u); // no pending file
}

TEST(ExportFrame, StyleSheetOfEachFamily)
{
    TempDir dir;
    VRM_Config config;
    const char *summary = "table.summary td { padding: 2px 20px; text-align: left;}";
    const char *dir_cells = "table.dir td { padding: 2px 10px; color: #202020; text-align: left; }";
    const char *host_cells = "table.hosts td { padding: 2px 10px; text-align: left;}";
    const char *changes = "table.changes { width: 1180px;";
    const char *files = "table.files { width: 1200px;";
    const char *list_bar = "div.bar { width: 10px; height: 12px; border: 1px solid #6080A0; background: #C0E0F0;}";
    const char *message = "div.message { width: 380px;";
    const struct
    {
        KLT_U32 family;
        // An initializer_list does not own its elements. Plain aggregate initialization, as below,
        // keeps the array behind it alive as long as cases; a constructor in this struct would
        // lose that.
        std::initializer_list<const char *> tables;
        // The absent rules matter as much as the present ones: they show that a family brings in
        // its own styles and not the whole sheet.
        std::vector<const char *> present, absent;
    } cases[] = {
        {KLT_HTML_SUMMARY, {"hosts", "reports", "classes", "dir"}, {summary, dir_cells, host_cells, message}, {list_bar}},
        {KLT_HTML_CHANGE, {"changes"}, {summary, changes, message}, {dir_cells, list_bar}},
        {KLT_HTML_TOP_LIST, {"files"}, {files, list_bar}, {summary, message}},
    };
    for (const auto &c : cases) {
        std::string path = dir.File("page.html");
        {
            KLT_ReportOutput out(&config, "test");
            ASSERT_EQ(out.Open(path.c_str(), nullptr), 1);
            ASSERT_EQ(out.WriteHtmlHead("A <b> title", c.family, c.tables), 1);
            ASSERT_EQ(out.WriteHtmlTail(), 1);
            // Finish puts the page at its path, and the block then destroys the output before the
            // page is read. Each pass replaces the page of the one before.
            ASSERT_EQ(out.Finish(nullptr), 1);
        }
        std::string page = ReadFile(path);
        EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html>\n<head>\n<title>A &lt;b&gt; title</title>\n", 0), 0u);
        EXPECT_NE(page.find("<td>Generated By: <a href='"), std::string::npos);
        EXPECT_NE(page.find("'>Orvandi v1.0.0</a></td>\n"), std::string::npos);
        EXPECT_NE(page.find("</tr></table></div>\n<center>\n</center>\n</body>\n</html>\n"), std::string::npos);
        for (const char *rule : c.present)
            EXPECT_NE(page.find(rule), std::string::npos) << c.family << " " << rule;
        for (const char *rule : c.absent)
            EXPECT_EQ(page.find(rule), std::string::npos) << c.family << " " << rule;
    }
    // Nothing appears at the path before Finish, and a dropped output leaves nothing.
    {
        KLT_ReportOutput out(&config, "test");
        std::string path = dir.File("dropped.html");
        ASSERT_EQ(out.Open(path.c_str(), nullptr), 1);
        // Written but not finished: the text must not show at the path, and the listing below
        // proves that the destructor clears the pending file.
        out.WriteString("line");
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"page.html"});
}

TEST(ExportFrame, HouseStyleRules)
{
    // Rows count from 0, and the even ones carry the class.
    EXPECT_STREQ(KLT_ReportOutput::GetHtmlRowClass(0), " class='er'");
    EXPECT_STREQ(KLT_ReportOutput::GetHtmlRowClass(1), "");
    EXPECT_STREQ(KLT_ReportOutput::GetHtmlRowClass(2), " class='er'");
    // Takes the row's index and the number of rows. The first gets space above and the last space
    // below; a single row is both, and the first wins.
    EXPECT_STREQ(KLT_ReportOutput::GetHtmlSummaryStyle(0, 1), " style='padding-top: 10px;'");
    EXPECT_STREQ(KLT_ReportOutput::GetHtmlSummaryStyle(1, 3), "");
    EXPECT_STREQ(KLT_ReportOutput::GetHtmlSummaryStyle(2, 3), " style='padding-bottom: 10px;'");
    // The width is cut to a whole number, not rounded, and held within 0 to 100.
    EXPECT_EQ(KLT_ReportOutput::GetHtmlBarWidth(42.99), 42u);
    EXPECT_EQ(KLT_ReportOutput::GetHtmlBarWidth(130), 100u);
    EXPECT_EQ(KLT_ReportOutput::GetHtmlBarWidth(-1), 0u);

    // 124 has its own caption while its neighbours 123 and 125 read "Category", as does 99 just
    // below the first code, so the lookup cannot go by ranges.
    const struct
    {
        KLT_U32 mode;
        const char *caption;
    } modes[] = {{100, "File Extension"}, {103, "User Name"}, {112, "Last Access Days"}, {113, "Category"},
                 {115, "Category"},       {123, "Category"},  {124, "User Group"},       {125, "Category"},
                 {99, "Category"}};
    for (const auto &m : modes)
        EXPECT_STREQ(KLT_SizeReporter::GetCatModeDescription(m.mode), m.caption) << m.mode;
}

TEST(ExportFrame, WorksheetNames)
{
    TempDir dir;
    VRM_Config config;
    // One workbook serves every case and remembers the names it gave out, so the order of the
    // cases matters. Captions are cut to 26 characters, which leaves room for a suffix within
    // Excel's limit of 31. The first three cases come out equal but for letter case and so get no
    // suffix, "_1" and "_2". Characters that do not fit are replaced byte by byte: the two bytes
    // of the last letter in the café case give two underscores.
    KLT_ExcelWorkbook book(&config, "test");
    const struct
    {
        const char *caption;
        const char *name;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ-other", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_1"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz_2"}, // Excel ignores letter case
        {"Disk: C/D - x_y", "Disk_ C_D - x_y"},
        {"caf\xC3\xA9", "caf__"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(book.BuildSheetName(c.caption), c.name) << c.caption;
}

// Cell texts that every reader gives back: the characters XML forbids replaced, the "_xHHHH_"
// escape of the workbook format itself escaped, and the cell limit kept.
TEST(ExportFrame, ExcelCellTexts)
{
    // Excel reads "_x0041_" as the letter A, so the first underscore is itself written as
    // "_x005F_". Just a lower case x, four hex digits and a closing underscore count as an escape:
    // "_x41_", "_X0041_" and "_x00G1_" pass unchanged. A control character gives one U+FFFD, but
    // an encoded surrogate is invalid UTF-8 and gives one for each of its three bytes. The plain
    // variant replaces in the same way and does not escape.
    const struct
    {
        const char *input;
        const char *cell;
        const char *plain;
    } cases[] = {
        {"_x0041_", "_x005F_x0041_", "_x0041_"},
        {"a_x00e9_b_x41_", "a_x005F_x00e9_b_x41_", "a_x00e9_b_x41_"},
        {"_x005F_", "_x005F_x005F_", "_x005F_"},
        {"_X0041_ _x00G1_ _x0041", "_X0041_ _x00G1_ _x0041", "_X0041_ _x00G1_ _x0041"},
        {"f\xEF\xBF\xBE\xEF\xBF\xBF\xF0\x9F\xBF\xBE", "f\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "f\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"c\x01\x1B\xED\xA0\x80", "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"t\tn\nr\r =1+2", "t\tn\nr\r =1+2", "t\tn\nr\r =1+2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KLT_ExcelText(c.input), c.cell) << c.input;
        EXPECT_EQ(KLT_ExcelPlainText(c.input), c.plain) << c.input;
    }
    // The limit counts the characters written: escapes are never cut in half.
    std::string many;
    // Each 7 characters of input grow to 13, so 5000 of them make 65000, far over the limit of
    // 32767.
    for (int i = 0; i < 5000; ++i)
        many += "_x0041_";
    std::string cell = KLT_ExcelText(many.c_str()), escaped;
    for (int i = 0; i < 5000; ++i)
        escaped += "_x005F_x0041_";
    EXPECT_LE(cell.size(), 32767u);
    // Less than one whole escaped unit may be lost to the cut.
    EXPECT_GT(cell.size(), 32767u - 13);
    EXPECT_EQ(escaped.compare(0, cell.size(), cell), 0);
    // 2520 units take 32760 characters, and the 7 left over just hold one more "_x005F_". A
    // remainder of 1 to 6 would mean that this escape was cut.
    EXPECT_TRUE(cell.size() % 13 == 0 || cell.size() % 13 >= 7) << cell.size(); // "_x005F_" whole
    EXPECT_EQ(KLT_ExcelText(std::string(40000, 'a').c_str()).size(), 32767u);
}

// A streamed workbook keeps one temporary file a sheet open until it is closed: a workbook of
// more sheets than the soft limit of open files allows still comes out whole, each sheet with
// every row (a sheet is finished when the next one starts).
TEST(ExportFrame, StreamedWorkbookOfManySheets)
{
    TempDir dir;
    VRM_Config config;
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    rlimit low = old_limit;
    // Lowers just the soft limit. The hard one stays, so the workbook is still able to raise the
    // soft limit for itself.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Results are collected and checked after the limit is restored: an ASSERT in between would
    // leave the low limit to the tests that follow.
    int added = 0, closed = 0;
    {
        KLT_ExcelWorkbook book(&config, "test");
        if (book.Open(dir.File("many.xlsx").c_str(), 1)) {
            for (int i = 0; i < 300; ++i) {
                lxw_worksheet *sheet = book.AddWorksheet(("Sheet " + std::to_string(i)).c_str(), "t", 3);
                if (!sheet)
                    break;
                // Rows are written in rising order, as libxlsxwriter's constant memory mode
                // demands: it flushes a row once a later one begins. Row 5 is the last and is
                // flushed when the next sheet starts or the book closes.
                worksheet_write_string(sheet, 2, 1, ("first " + std::to_string(i)).c_str(), nullptr);
                worksheet_write_string(sheet, 5, 2, ("last " + std::to_string(i)).c_str(), nullptr);
                ++added;
            }
            KLT_U32 error = 0;
            closed = book.Close(&error);
        }
    }
    // Read before the old limit is put back, to show that the workbook raised the 64 by itself.
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &old_limit);
    EXPECT_EQ(added, 300);
    EXPECT_EQ(closed, 1);
    EXPECT_GT(now.rlim_cur, 300u);
    // Every sheet keeps its rows, the last one of each included.
    for (int i : {1, 2, 150, 300}) {
        // Sheet files count from 1 and the texts from 0, so sheet150.xml holds "first 149". In
        // streamed mode the strings stand in the sheet itself and not in a shared table, so they
        // can be searched for here.
        std::string part = "xl/worksheets/sheet" + std::to_string(i) + ".xml", out = dir.File("sheet.xml");
        ASSERT_EQ(RunProgram({"unzip", "-p", dir.File("many.xlsx"), part}, out), 0) << part;
        std::string xml = ReadFile(out);
        EXPECT_NE(xml.find(">first " + std::to_string(i - 1) + "<"), std::string::npos) << part;
        EXPECT_NE(xml.find(">last " + std::to_string(i - 1) + "<"), std::string::npos) << part;
    }
}

// Names with separators, quotes, line ends, tabs, markup and edge blanks come back byte for
// byte from the standard readers (Python's default csv reader, ElementTree, json).
TEST(ExportHostileNames, CsvXmlAndJsonReadBackExactly)
{
    VRM_Config config;
    TempDir dir;
    KLT_SizeReport report(&config, nullptr, nullptr);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    // The input path itself is hostile too, and it comes back as the start of every file's path.
    const std::string input = "/in, \"x\"\r\n";
    KLT_SizeTree *top = w.AddDirectory(root, input.c_str(), input.size(), {});
    const char *names[] = {" lead, \"q\"\r\n\ttab ", "cr\ronly", "x,y;z", "'a' <b> &amp; \"c\"", "end \t"};
    // Sizes fall by 10 from file to file, so the order by space equals the order of adding.
    // Together they make 50 + 40 + 30 + 20 + 10 = 150, the space of the top row.
    KLT_U64 size = 50;
    Expected expected;
    expected.items.push_back({1, "dir", input, 5, 150});
    for (const char *name : names) {
        KLT_SizeEntryInfo info;
        info.size = size;
        w.AddFile(top, name, std::strlen(name), info, size);
        expected.items.push_back({2, "file", input + "/" + name, 1, size});
        size -= 10;
    }
    const char *title = " Title, \"T\"\r\n\t<x> & y ";
    const char *host = "h\r\n,\"o\"";
    report.SetReportTitle(title);
    report.SetHostName(host);
    expected.fields = {{"Report Title", title}, {"Host Name", host}};
    Checker checker(dir);
    for (const auto &f : {ParsedFormat{2, "csv"}, ParsedFormat{5, "xml"}, ParsedFormat{14, "json"}}) {
        std::string path = dir.File(std::string("hostile.") + f.name);
        KLT_SizeExportOptions options;
        options.config = &config;
        options.format = f.code;
        KLT_U32 error = 0;
        ASSERT_EQ(KLT_ExportSizeReport(&report, path.c_str(), options, &error), 1) << f.name;
        checker.Add(f.name, path, expected);
    }
    EXPECT_EQ(checker.Run(), "");
}

// A name with line ends and terminal escapes stays on its line in the text export, the
// control characters shown as U+FFFD.
TEST(ExportHostileNames, TextLinesHoldNoControlCharacters)
{
    VRM_Config config;
    TempDir dir;
    KLT_SizeReport report(&config, nullptr, nullptr);
    KLT_SizeTreeWriter w(report.GetSizeTree());
    KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/in", 3, {});
    // Holds a line feed, a carriage return, an escape sequence and a tab. Each control byte is to
    // become one U+FFFD, while the printable rest of the sequence, "[2J", stays.
    const std::string name = "a\nb\rc\x1B[2Jd\te";
    KLT_SizeEntryInfo info;
    info.size = 10;
    w.AddFile(top, name.c_str(), name.size(), info, 10);
    report.SetReportTitle("T\x1B]0;x\x07");
    KLT_SizeExportOptions options;
    options.config = &config;
    options.format = 1;
    std::string path = dir.File("hostile.txt");
    KLT_U32 error = 0;
    ASSERT_EQ(KLT_ExportSizeReport(&report, path.c_str(), options, &error), 1);
    std::string body = ReadFile(path);
    // The literal is split because a hex escape takes in every hex digit that follows: "\xBD"
    // joined to "b" would be read as one larger number.
    const std::string shown = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD[2Jd\xEF\xBF\xBD" "e";
    EXPECT_NE(body.find("/in/" + shown + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("T\xEF\xBF\xBD]0;x\xEF\xBF\xBD\n"), std::string::npos) << body;
    // The cast is needed where char is signed: UTF-8 bytes from 0x80 up would be negative and fail
    // the comparison. A tab is refused as well, so line feeds are the sole control characters
    // below 0x20 that pass.
    for (char c : body)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

} // namespace
