/*
 * Tests the PDF classes from the outside: documents are built through the public calls, saved to a
 * temporary directory and read back with pdftotext and pdfinfo. PdfText first requires that
 * PdfProblems reports nothing, then returns the text, which Pages, LineWith and Occurrences take
 * apart. The first group covers call order, saving and failed saves; the second checks what a
 * reader sees on the pages, including page breaks, legends and axis labels. The rest covers copies
 * of the objects, text cleaning and fitting, and number formats.
 */
#include "KLT_PdfDocument.h"
#include "KLT_PdfDraw.h"
#include "KLT_PdfLineChart.h"
#include "KLT_PdfPieChart.h"
#include "KLT_PdfTable.h"
#include "KLT_Report.h"
#include "pdf_check.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The text of a document that the PDF tools read without complaint.
std::string PdfText(const std::string &path)
{
    // Both checks are non-fatal, so the caller still receives whatever text could be read and can
    // print it.
    EXPECT_EQ(PdfProblems(path), "") << path;
    std::string text;
    EXPECT_EQ(RunTool({ORV_PDFTOTEXT, "-layout", "-enc", "UTF-8", path, "-"}, &text), 0) << path;
    return text;
}

// pdftotext ends every page with a form feed, so "a\fb\f" gives the two pages "a" and "b".
std::vector<std::string> Pages(const std::string &text)
{
    std::vector<std::string> pages;
    size_t start = 0, ff;
    while ((ff = text.find('\f', start)) != std::string::npos) {
        pages.push_back(text.substr(start, ff - start));
        start = ff + 1;
    }
    // Text after the last form feed counts as a page only when it holds more than blanks and line
    // feeds.
    if (start < text.size() && text.find_first_not_of(" \n", start) != std::string::npos)
        pages.push_back(text.substr(start));
    return pages;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The search moves on by the
// length of what, which must therefore not be empty, or the loop would never end.
size_t Occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++n;
    return n;
}

// The line of the text that contains the fragment (empty when none does).
std::string LineWith(const std::string &text, const std::string &fragment)
{
    size_t pos = text.find(fragment);
    if (pos == std::string::npos)
        return std::string();
    // For "ab\ncd\nef" and the fragment "d", pos is 4, the line feeds around it are at 2 and 5,
    // and the result is "cd". The first and the last line have no line feed on one side, which the
    // npos cases cover.
    size_t begin = text.rfind('\n', pos);
    size_t end = text.find('\n', pos);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The callers set these texts before Init. Several tests look for them in the finished pages, so a
// change here must be carried over to their expected strings.
void SetPageTexts(KLT_PdfDocument &doc)
{
    doc.SetHeaderLeft("Hosts Analysis Report");
    doc.SetHeaderRight("2026-12-14");
    doc.SetFooterLeft("Orvandi Disk Analyzer");
    doc.SetFooterRight("orvandi.example");
}

TEST(PdfDocumentTest, KeepsHeaderBackgroundAndCutsPageTextsOnCharacterBoundary)
{
    KLT_PdfDocument doc;
    // The header settings are kept without Init. Here the colour is set before the background is
    // shown; the summary test does it the other way round.
    doc.SetHeaderBackground(1.0f, 0.5f, 0.0f);
    doc.ShowHeaderBackground(1);
    float r = -1, g = -1, b = -1;
    doc.GetHeaderBackground(&r, &g, &b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(doc.IsHeaderBackgroundShown(), 1);

    // 130 two-byte characters: 260 bytes do not fit 259, the cut keeps whole characters.
    std::string longText;
    for (int i = 0; i < 130; ++i)
        longText += "\xC3\xA9";
    doc.SetFooterRight(longText.c_str());
    // 129 whole characters make 258 bytes; a byte more would be the first half of the next
    // character.
    EXPECT_EQ(std::strlen(doc.GetFooterRight()), 258u);
    EXPECT_EQ(std::string(doc.GetFooterRight()), longText.substr(0, 258));
}

TEST(PdfDocumentTest, RefusesCallsOutOfOrder)
{
    KLT_ReportCapture capture;
    KLT_PdfDocument doc;
    EXPECT_EQ(doc.AddPage(), 0) << "no page before Init";
    // A refused mode does not use up the document: the valid Init that follows still succeeds, and
    // only the one after that is refused.
    EXPECT_EQ(doc.Init(2, "t", "a", "k"), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "invalid document mode - 2"), 1u);
    ASSERT_EQ(doc.Init(0, "t", "a", "k"), 1);
    EXPECT_EQ(doc.Init(0, "t", "a", "k"), 0) << "second Init";

    // Walks one table through its whole order of calls: OpenHeader, AddColumn, CloseHeader, then
    // OpenRow, cells and CloseRow for each row, and Close at the end. Wrong calls are mixed in
    // between. They return 0 and must leave the state as it was, since the same table carries on
    // after each of them.
    KLT_PdfTable early(&doc, "Table", 1);
    EXPECT_EQ(early.OpenRow(), 0) << "row before header";
    EXPECT_EQ(early.AddColumn(10, "x"), 0) << "column before OpenHeader";
    EXPECT_EQ(early.CloseHeader(), 0);
    ASSERT_EQ(early.OpenHeader(18), 1);
    EXPECT_EQ(early.OpenHeader(18), 0);
    EXPECT_EQ(early.CloseHeader(), 0) << "header without columns";
    ASSERT_EQ(early.AddColumn(0, "Name"), 1);
    ASSERT_EQ(early.AddColumn(60, "Level"), 1);
    ASSERT_EQ(early.CloseHeader(), 1);
    EXPECT_EQ(early.AddDataText("x"), 0) << "data outside a row";
    ASSERT_EQ(early.OpenRow(), 1);
    // A refused status must not take up a cell. The table has two columns, and after the two
    // refusals both the name and status 5 still fit, while the third text does not.
    EXPECT_EQ(early.AddDataStatus(2), 0);
    EXPECT_EQ(early.AddDataStatus(6), 0);
    EXPECT_EQ(early.AddDataText("name"), 1);
    EXPECT_EQ(early.AddDataStatus(5), 1);
    EXPECT_EQ(early.AddDataText("third"), 0) << "more cells than columns";
    // The refused Close leaves the row open, so CloseRow and a second Close can still finish the
    // table.
    EXPECT_EQ(early.Close(), 0) << "row still open";
    EXPECT_EQ(early.CloseRow(), 1);
    EXPECT_EQ(early.Close(), 1);
    EXPECT_EQ(early.Close(), 0);

    // Negative and non-finite values are refused, while zero is accepted. The chart then holds
    // nothing but a zero, so Close has to cope with a total of 0.
    KLT_PdfPieChart pie(&doc, "Pie", 3, 0, 0);
    EXPECT_EQ(pie.AddValue("negative", -1.0, 0), 0);
    EXPECT_EQ(pie.AddValue("nan", std::nan(""), 0), 0);
    EXPECT_EQ(pie.AddValue("inf", HUGE_VAL, 0), 0);
    EXPECT_EQ(pie.AddValue("zero", 0.0, 0), 1);
    EXPECT_EQ(pie.Close(), 1);
    EXPECT_EQ(pie.AddValue("late", 1.0, 0), 0);
    EXPECT_EQ(pie.Close(), 0);

    KLT_PdfLineChart line(&doc, "Line", 90);
    // A NaN is refused here too, and after Close no more points are taken.
    EXPECT_EQ(line.AddValue(std::nan(""), "nan"), 0);
    EXPECT_EQ(line.AddValue(1.0, "one"), 1);
    EXPECT_EQ(line.Close(), 1);
    EXPECT_EQ(line.AddValue(2.0, "late"), 0);
}

TEST(PdfDocumentTest, WritesNothingBeforeSaveAndReplacesOnSave)
{
    TempDir dir;
    std::string path = dir.File("report.pdf");
    {
        // The inner scope destroys the table and the document before the directory is listed, so
        // the check also covers anything their destructors might leave.
        KLT_PdfDocument doc;
        SetPageTexts(doc);
        ASSERT_EQ(doc.Init(0, "Report", "Orvandi", "Disk Space"), 1);
        KLT_PdfTable table(&doc, "Table", 1);
        ASSERT_EQ(table.OpenHeader(18), 1);
        table.AddColumn(0, "Name");
        ASSERT_EQ(table.CloseHeader(), 1);
        ASSERT_EQ(table.Close(), 1);
        // The table is already complete at this point, and still nothing may appear in the target
        // directory until Save.
        EXPECT_TRUE(dir.List().empty());
        ASSERT_EQ(doc.Save(path.c_str()), 1);
        // Saving again replaces the file; no temporary file stays beside it.
        ASSERT_EQ(doc.Save(path.c_str()), 1);
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"report.pdf"});
    EXPECT_NE(PdfText(path).find("Hosts Analysis Report"), std::string::npos);
}

TEST(PdfDocumentTest, SavesUnderTheLongestFileName)
{
    TempDir dir;
    // 251 bytes plus ".pdf" make 255, the longest name common Linux file systems take. Anything
    // that Save appended to this name for a temporary file would be refused.
    std::string name(251, 'n');
    name += ".pdf";
    KLT_PdfDocument doc;
    ASSERT_EQ(doc.Init(0, "Report", "a", "k"), 1);
    ASSERT_EQ(doc.Save(dir.File(name.c_str()).c_str()), 1);
    EXPECT_EQ(dir.List(), std::vector<std::string>{name});
    EXPECT_EQ(PdfProblems(dir.File(name.c_str())), "");
}

TEST(PdfDocumentTest, FailedSaveReturnsZeroAndLeavesNoFile)
{
    TempDir dir;
    std::string blocker = dir.File("taken");
    // A directory under the target name gives Save a path that it cannot replace with a file.
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    struct Case
    {
        const char *what;
        std::string path;
        bool init;
    } cases[] = {
        {"missing directory", dir.File("missing/report.pdf"), true},
        {"target is a directory", blocker, true},
        {"empty path", "", true},
        {"document not initialised", dir.File("report.pdf"), false},
    };
    for (const Case &c : cases) {
        // A new capture for each case starts the count at zero, so exactly one error must come
        // from this Save.
        KLT_ReportCapture capture;
        KLT_PdfDocument doc;
        if (c.init) {
            ASSERT_EQ(doc.Init(0, "Report", "a", "k"), 1);
        }
        EXPECT_EQ(doc.Save(c.path.c_str()), 0) << c.what;
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_PdfDocument::Save"), 1u) << c.what;
        // Only the blocking directory may remain: a failed Save leaves neither a partial report
        // nor a temporary file.
        EXPECT_EQ(dir.List(), std::vector<std::string>{"taken"}) << c.what;
    }
    rmdir(blocker.c_str());
}

// A document as the report writers build it: a property table, a list table with every kind
// of cell and non-ASCII names, a pie chart and a line chart.
TEST(PdfOutputTest, ShowsTitlesCaptionsRowsAndNonAsciiNames)
{
    TempDir dir;
    std::string path = dir.File("summary.pdf");
    KLT_PdfDocument doc;
    SetPageTexts(doc);
    doc.ShowHeaderBackground(1);
    doc.SetHeaderBackground(0.8f, 0.9f, 1.0f);
    ASSERT_EQ(doc.Init(0, "Orvandi Summary Report", "Orvandi", "Disk Space Analysis, Disk Space Usage"), 1);
    KLT_PdfPage *page = nullptr;
    // The page comes back through the optional pointer, and numbering starts at 1.
    ASSERT_EQ(doc.AddPage(&page), 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetPageNumber(), 1u);

    KLT_PdfTable summary(&doc, "Orvandi Summary Report", 0);
    ASSERT_EQ(summary.OpenHeader(18), 1);
    summary.AddColumn(140, "Property");
    summary.AddColumn(160, "Value");
    ASSERT_EQ(summary.CloseHeader(), 1);
    ASSERT_EQ(summary.OpenRow(), 1);
    summary.AddDataText("Total Files");
    summary.AddDataString("%u files, %.2f %%", 1234u, 56.5);
    ASSERT_EQ(summary.CloseRow(), 1);
    ASSERT_EQ(summary.Close(), 1);

    KLT_PdfTable hosts(&doc, "Servers and NAS Storage Devices", 1);
    ASSERT_EQ(hosts.OpenHeader(18), 1);
    hosts.AddColumn(0, "Host Name");
    hosts.AddColumn(80, "File Count");
    hosts.AddColumn(80, "Disk Space (%)");
    hosts.AddColumn(40, "State");
    ASSERT_EQ(hosts.CloseHeader(), 1);
    const char *names[] = {"Grüße-Straße", "Ωμέγα-σέρβερ", "Привет-мир", "plain-host"};
    for (const char *name : names) {
        ASSERT_EQ(hosts.OpenRow(), 1);
        EXPECT_EQ(hosts.AddDataText(name), 1);
        EXPECT_EQ(hosts.AddDataString("%d", 42), 1);
        EXPECT_EQ(hosts.AddDataProgress(68, 37.5), 1);
        EXPECT_EQ(hosts.AddDataStatus(4), 1);
        ASSERT_EQ(hosts.CloseRow(), 1);
    }
    ASSERT_EQ(hosts.Close(), 1);

    // With 3 as its third argument the chart prints its values as byte sizes. The shares are 3 MB
    // and 1 MB of 4 MB in total, hence "3.00 MB", "1.00 MB" and "75.00 %" in the expected texts
    // below.
    KLT_PdfPieChart pie(&doc, "Disk Space Usage Per Host", 3, 0, 0);
    pie.SetValueLabel("Disk Space");
    EXPECT_EQ(pie.AddValue("Grüße-Straße", 3.0 * 1048576, 0.0), 1);
    EXPECT_EQ(pie.AddValue("plain-host", 1048576, 0.0), 1);
    EXPECT_EQ(pie.AddValue("empty-host", 0.0, 0.0), 1);
    ASSERT_EQ(pie.Close(), 1);

    KLT_PdfLineChart line(&doc, "Disk Space Usage History", 90);
    line.SetLegendWidth(140);
    line.SetMinValue(0);
    // The points reach only 5, so the "15.0 MB" expected below can come only from this set
    // maximum.
    line.SetMaxValue(15);
    line.SetYLabelsSuffix(" MB");
    EXPECT_EQ(line.AddLegendField("Minimum:", "3 MB"), 1);
    EXPECT_EQ(line.AddLegendField("Maximum:", "5 MB"), 1);
    EXPECT_EQ(line.AddValue(3.0, "2026-12-01 10:00"), 1);
    EXPECT_EQ(line.AddValue(5.0, "2026-12-02 10:00"), 1);
    ASSERT_EQ(line.Close(), 1);
    ASSERT_EQ(doc.Save(path.c_str()), 1);

    std::string text = PdfText(path);
    for (const char *expected : {"Orvandi Summary Report", "Property", "Value", "Servers and NAS Storage Devices",
                                 "Host Name", "File Count", "Disk Space (%)", "Grüße-Straße", "Ωμέγα-σέρβερ",
                                 "Привет-мир", "Disk Space Usage Per Host", "3.00 MB", "75.00 %", "1.00 MB",
                                 "Disk Space Usage History", "Minimum:", "15.0 MB", "2026-12-01 10:00",
                                 "Hosts Analysis Report", "2026-12-14", "Orvandi Disk Analyzer", "orvandi.example",
                                 "Page 1 of 1"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The -layout option keeps the cells of a row on one text line, so finding the value on the
    // line of its label shows that both stand in the same row.
    EXPECT_NE(LineWith(text, "Total Files").find("1234 files, 56.50 %"), std::string::npos) << text;
    EXPECT_NE(LineWith(text, "Привет-мир").find("42"), std::string::npos) << text;
    EXPECT_EQ(text.find("empty-host"), std::string::npos) << "a zero value gets no legend line";

    std::string info;
    // The title and the keywords given to Init must also arrive in the document information, which
    // the page text does not show.
    ASSERT_EQ(RunTool({ORV_PDFINFO, "-enc", "UTF-8", path}, &info), 0);
    EXPECT_NE(info.find("Orvandi Summary Report"), std::string::npos) << info;
    EXPECT_NE(info.find("Disk Space Analysis, Disk Space Usage"), std::string::npos) << info;
    EXPECT_NE(LineWith(info, "Pages:").find(" 1"), std::string::npos) << info;
}

TEST(PdfOutputTest, LongTableBreaksPagesAndRepeatsHeaderRow)
{
    TempDir dir;
    std::string path = dir.File("long.pdf");
    KLT_PdfDocument doc;
    SetPageTexts(doc);
    ASSERT_EQ(doc.Init(1, "Changes", "Orvandi", "k"), 1);
    KLT_PdfTable table(&doc, "Changed Files", 1);
    ASSERT_EQ(table.OpenHeader(18), 1);
    table.AddColumn(0, "Path Name");
    table.AddColumn(90, "Size Column");
    ASSERT_EQ(table.CloseHeader(), 1);
    std::string longPath(4095, 'd');
    const int rows = 4500; // more pages than one node of the page tree holds
    // Row 7 alone gets a name of 4095 bytes, far wider than its column; the last checks look at
    // how it was cut.
    for (int i = 0; i < rows; ++i) {
        ASSERT_EQ(table.OpenRow(), 1);
        if (i == 7)
            table.AddDataText(longPath.c_str());
        else
            table.AddDataString("/data/row-%04d", i);
        table.AddDataString("%d KB", i);
        ASSERT_EQ(table.CloseRow(), 1) << i;
    }
    ASSERT_EQ(table.Close(), 1);
    EXPECT_EQ(table.GetRowCount(), static_cast<KLT_U32>(rows));
    ASSERT_EQ(doc.Save(path.c_str()), 1);

    std::string text = PdfText(path);
    std::vector<std::string> pages = Pages(text);
    ASSERT_GT(pages.size(), 2u);
    EXPECT_EQ(pages.size(), doc.GetPageCount());
    // The column title must occur exactly once on every page, which shows that the header row is
    // repeated after each break. The footer must carry both the page's own number and the total.
    for (size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(Occurrences(pages[p], "Path Name"), 1u) << "page " << p + 1;
        EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1) + " of " + std::to_string(pages.size())),
                  std::string::npos);
    }
    EXPECT_EQ(Occurrences(text, "Changed Files"), 1u) << "the title is not repeated";
    // The search for each row starts behind the previous match, so the loop fails when a row is
    // lost or out of order. Row 7 is left out because it holds the long path instead of a numbered
    // name.
    size_t at = 0;
    for (int i = 0; i < rows; ++i) {
        if (i == 7)
            continue;
        char name[32];
        std::snprintf(name, sizeof(name), "/data/row-%04d ", i);
        size_t found = text.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << " in order";
        at = found + 1;
    }
    std::string info;
    ASSERT_EQ(RunTool({ORV_PDFINFO, path}, &info), 0);
    EXPECT_NE(LineWith(info, "Pages:").find(" " + std::to_string(pages.size())), std::string::npos) << info;
    // The long path is cut inside its cell: its row still shows the size column.
    std::string cut = LineWith(text, "dddddddddd");
    EXPECT_NE(cut.find("…"), std::string::npos) << cut;
    EXPECT_NE(cut.find("7 KB"), std::string::npos) << cut;
}

// A document of 300 rows in a table, several pages long.
bool WriteLongTable(const std::string &path)
{
    // Returns false at the first refused call. Both the test process and its child build their
    // document through this function, so the two files differ only in where finished pages were
    // kept.
    KLT_PdfDocument doc;
    SetPageTexts(doc);
    if (!doc.Init(0, "Spill", "Orvandi", "k"))
        return false;
    KLT_PdfTable table(&doc, "Rows", 1);
    if (!table.OpenHeader(18) || !table.AddColumn(0, "Name") || !table.CloseHeader())
        return false;
    for (int i = 0; i < 300; ++i)
        if (!table.OpenRow() || !table.AddDataString("row %d", i) || !table.CloseRow())
            return false;
    return table.Close() && doc.Save(path.c_str());
}

// The other half of PagesStayWholeWithoutASpillFile, run by it in a process of its own.
TEST(PdfOutputTest, LongTableInAChildProcess)
{
    // The variable is set only for the child process. In an ordinary run of all tests this case
    // skips itself.
    const char *out = std::getenv("ORV_PDF_CHILD_OUT");
    if (!out)
        GTEST_SKIP() << "run by PagesStayWholeWithoutASpillFile";
    ASSERT_TRUE(WriteLongTable(out));
}

// Finished pages go, compressed, to a file of their own in the private temporary directory;
// without one they stay in memory: the document is the same either way.
TEST(PdfOutputTest, PagesStayWholeWithoutASpillFile)
{
    TempDir dir;
    const std::string spilled = dir.File("spilled.pdf"), kept = dir.File("kept.pdf");
    ASSERT_TRUE(WriteLongTable(spilled));
    // A fresh process whose temporary directory cannot be made.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter names the child test as text, so renaming that test means changing this string as
    // well.
    std::vector<std::string> args = {self, "--gtest_filter=PdfOutputTest.LongTableInAChildProcess"};
    // argv points into the strings of args, so args must stay unchanged and alive until the
    // process has been started. The same holds for envp and env_text below.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // The inherited TMPDIR is left out in the loop below, because with two entries of that name it
    // would be unclear which one the child reads.
    std::vector<std::string> env_text = {"TMPDIR=/nonexistent-orv-tmp", "ORV_PDF_CHILD_OUT=" + kept};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env_text.push_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A skipped test also exits with 0, so this alone does not prove that the child wrote its
    // document; reading the kept file below does.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same checks run on both files: the first row on the first page, the last row on the last
    // page, and a footer with the right total.
    for (const std::string &path : {spilled, kept}) {
        EXPECT_EQ(PdfProblems(path), "") << path;
        std::vector<std::string> pages = Pages(PdfText(path));
        ASSERT_GT(pages.size(), 3u) << path;
        EXPECT_NE(pages.front().find("row 0"), std::string::npos) << path;
        EXPECT_NE(pages.back().find("row 299"), std::string::npos) << path;
        std::string count = std::to_string(pages.size());
        EXPECT_NE(pages.back().find("Page " + count + " of " + count), std::string::npos) << path;
    }
    EXPECT_EQ(Pages(PdfText(spilled)).size(), Pages(PdfText(kept)).size());
}

TEST(PdfOutputTest, DrawingOnAnEarlierPageStillShows)
{
    // A page's content is compressed when the next page starts; later drawing on it still counts.
    TempDir dir;
    std::string path = dir.File("earlier.pdf");
    KLT_PdfDocument doc;
    SetPageTexts(doc);
    ASSERT_EQ(doc.Init(0, "Earlier", "Orvandi", "k"), 1);
    KLT_PdfPage *first = nullptr, *second = nullptr;
    // The pointer to the first page is used again after the second page has been added, so it must
    // stay valid until then.
    ASSERT_EQ(doc.AddPage(&first), 1);
    KLT_PdfDrawText(first->GetHandle(), doc.GetDefaultFont(), 10, 60, 700, "first line of page one");
    ASSERT_EQ(doc.AddPage(&second), 1);
    KLT_PdfDrawText(second->GetHandle(), doc.GetDefaultFont(), 10, 60, 700, "only line of page two");
    // Goes to page one while page two is the current one. The height 600 puts it below the line at
    // 700, as PDF coordinates grow upwards.
    KLT_PdfDrawText(first->GetHandle(), doc.GetDefaultFont(), 10, 60, 600, "second line of page one");
    ASSERT_EQ(doc.Save(path.c_str()), 1);
    std::vector<std::string> pages = Pages(PdfText(path));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("first line of page one"), std::string::npos);
    EXPECT_NE(pages[0].find("second line of page one"), std::string::npos);
    // Page one names a total of 2 although it was added before page two existed, so the footer can
    // get its number only after the pages are complete.
    EXPECT_NE(pages[0].find("Page 1 of 2"), std::string::npos);
    EXPECT_NE(pages[1].find("only line of page two"), std::string::npos);
    EXPECT_NE(pages[1].find("Page 2 of 2"), std::string::npos);
}

TEST(PdfOutputTest, PieLegendIsCappedAndZeroSlicesAreSkipped)
{
    // The Others line counts towards the cap. Eight slices with a cap of 5 give four names and
    // "Others (4)"; 30 with a cap of 20 give 19 names and "Others (11)". Exactly five slices with
    // a cap of 5 need no such line, and zero values do not count at all.
    struct Case
    {
        const char *what;
        int nonZero;
        int zeros;
        KLT_U32 cap;
        const char *others; // null: no Others line
        int named;          // slices shown by name
    } cases[] = {
        {"under the cap", 4, 0, 20, nullptr, 4},
        {"exactly the cap", 5, 3, 5, nullptr, 5},
        {"over the cap", 8, 0, 5, "Others (4)", 4},
        {"thousands of zero slices", 30, 5000, 20, "Others (11)", 19},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.File("pie.pdf");
        KLT_PdfDocument doc;
        ASSERT_EQ(doc.Init(0, "Pie", "a", "k"), 1);
        KLT_PdfPieChart pie(&doc, "Number of Files Per User", 1, 180, 100);
        pie.SetMaxLegendItems(c.cap);
        for (int i = 0; i < c.zeros; ++i)
            ASSERT_EQ(pie.AddValue("zero-user", 0.0, 0.0), 1);
        for (int i = 0; i < c.nonZero; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "user-%02d", i);
            // The values rise with i, yet the loop below expects the first ones by name: slices
            // are named in the order in which they were added, not by size.
            ASSERT_EQ(pie.AddValue(name, 1000.0 + i, 0.0), 1);
        }
        ASSERT_EQ(pie.Close(), 1) << c.what;
        ASSERT_EQ(doc.Save(path.c_str()), 1) << c.what;
        std::string text = PdfText(path);
        EXPECT_EQ(text.find("zero-user"), std::string::npos) << c.what;
        for (int i = 0; i < c.nonZero; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "user-%02d", i);
            EXPECT_EQ(Occurrences(text, name), i < c.named ? 1u : 0u) << c.what << " " << name;
        }
        if (c.others)
            EXPECT_NE(text.find(c.others), std::string::npos) << c.what << "\n" << text;
        else
            EXPECT_EQ(text.find("Others"), std::string::npos) << c.what;
        // The first user has the value 1000 and is named in every case, so its grouped form must
        // always appear.
        EXPECT_NE(text.find("1,000"), std::string::npos) << c.what << ": counts are grouped";
    }
}

TEST(PdfOutputTest, LineChartWithoutRangeUsesThePoints)
{
    TempDir dir;
    std::string path = dir.File("line.pdf");
    KLT_PdfDocument doc;
    ASSERT_EQ(doc.Init(1, "History", "a", "k"), 1);
    KLT_PdfLineChart chart(&doc, "Number of Files History", 90);
    chart.SetYLabelsSuffix(" Files");
    // No minimum or maximum is set, so the axis has to take its ends from the points: 100 for the
    // first and 100 + 499 * 2 = 1098 for the last.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(chart.AddValue(100.0 + i * 2, ("2026-01-01 p" + std::to_string(i)).c_str()), 1);
    ASSERT_EQ(chart.Close(), 1);
    ASSERT_EQ(doc.Save(path.c_str()), 1);
    std::string text = PdfText(path);
    EXPECT_NE(text.find("100 Files"), std::string::npos) << text;
    EXPECT_NE(text.find("1098 Files"), std::string::npos) << text;
    EXPECT_NE(text.find("p0"), std::string::npos);
    EXPECT_NE(text.find("p499"), std::string::npos) << "the last point is labelled";
    // Each of the 500 points has a label with this date, so the count tells how many labels were
    // drawn.
    EXPECT_LT(Occurrences(text, "2026-01-01"), 20u) << "labels are thinned to what fits";
}

TEST(PdfCopyTest, CopiesOwnTheirRecords)
{
    KLT_PdfDocument doc;
    ASSERT_EQ(doc.Init(0, "t", "a", "k"), 1);
    // Made on the heap so that the original can be destroyed before the copy is used. A copy that
    // shared its records would then read freed memory.
    auto *pie = new KLT_PdfPieChart(&doc, "Pie", 3, 0, 0);
    pie->AddValue("a", 1.0, 0.0);
    pie->AddValue("b", 2.0, 0.0);
    KLT_PdfPieChart copy(*pie);
    delete pie;
    EXPECT_EQ(copy.GetValueCount(), 2u);
    EXPECT_EQ(copy.Close(), 1);

    KLT_PdfLineChart line(&doc, "Line", 90);
    line.AddLegendField("Total:", "1");
    line.AddValue(1.0, "x");
    // Starts with another title and width, so the assignment must replace what the target already
    // had. Assigning the chart to itself afterwards must not lose the records.
    KLT_PdfLineChart lineCopy(&doc, "Other", 50);
    lineCopy = line;
    lineCopy = lineCopy;
    EXPECT_EQ(lineCopy.GetValueCount(), 1u);
    EXPECT_STREQ(lineCopy.GetTitle(), "Line");

    KLT_PdfTable table(&doc, "Table", 1);
    table.OpenHeader(18);
    table.AddColumn(0, "Name");
    // Copied while the header is still open: the copy takes over that state along with the column,
    // so CloseHeader works on it without an OpenHeader of its own.
    KLT_PdfTable tableCopy(table);
    EXPECT_EQ(tableCopy.GetColumnCount(), 1u);
    EXPECT_EQ(tableCopy.CloseHeader(), 1);

    KLT_PdfDocument docCopy(doc);
    EXPECT_EQ(docCopy.GetPageCount(), doc.GetPageCount());
    EXPECT_EQ(docCopy.GetCurrentPage(), doc.GetCurrentPage());
}

TEST(PdfTextTest, CleansAndFitsText)
{
    // Each invalid byte turns into one replacement character (EF BF BD), so the two bytes C0 AF
    // give two. A valid character that is not allowed, such as the emoji, gives one for the whole
    // sequence. Tab, line feed and the Unicode line and paragraph separators become blanks.
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain", "plain"},
        {"Grüße", "Grüße"},
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},
        {"cut\xC3", "cut\xEF\xBF\xBD"},
        {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong"},
        {"tab\there\nnl", "tab here nl"},
        {"emoji\xF0\x9F\x98\x80!", "emoji\xEF\xBF\xBD!"},
        {"non\xEF\xBF\xBE\xEF\xBF\xBF", "non\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9nel\xC2\x85", "ls ps nel\xEF\xBF\xBD"},
        {"rlo\xE2\x80\xAE" "exe\xE2\x81\xA6", "rlo\xEF\xBF\xBD" "exe\xEF\xBF\xBD"},
        {"bom\xEF\xBB\xBF" "mark\xE2\x80\x8B\xC2\xAD" "x", "bom\xEF\xBF\xBD" "mark\xEF\xBF\xBD\xEF\xBF\xBD" "x"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KLT_PdfCleanText(c.in), c.out) << c.in;
    EXPECT_EQ(KLT_PdfCleanText(nullptr), "");

    KLT_PdfDocument doc;
    ASSERT_EQ(doc.Init(0, "t", "a", "k"), 1);
    HPDF_Font font = doc.GetDefaultFont();
    std::string longName;
    for (int i = 0; i < 2000; ++i)
        longName += "é";
    std::string fitted = KLT_PdfFitText(font, 8, longName.c_str(), 100);
    EXPECT_LE(KLT_PdfTextWidth(font, 8, fitted), 100.0f);
    // The lower bound catches a cut that wastes space: the text must fill more than 80 of the 100
    // units.
    EXPECT_GT(KLT_PdfTextWidth(font, 8, fitted), 80.0f);
    ASSERT_GE(fitted.size(), 3u);
    // The ellipsis takes three bytes in UTF-8.
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "…");
    // Cleaning would turn half a character into a replacement character, so an unchanged result
    // proves a whole cut.
    EXPECT_EQ(KLT_PdfCleanText(fitted.c_str()), fitted) << "cut on a character boundary";
    EXPECT_EQ(KLT_PdfFitText(font, 8, "short", 100), "short");
    // Not even the ellipsis fits into this width, which leaves the empty string.
    EXPECT_EQ(KLT_PdfFitText(font, 8, "short", 0.5f), "");

    // Cut in the middle: the start and the end of a long path both stay.
    std::string path = "/data";
    for (int i = 1; i <= 20; ++i)
        path += "/level-" + std::to_string(100 + i);
    path += "/leaf-name";
    // Both ways keep the start of the path. Only with middle set does the nine-byte "leaf-name"
    // survive; otherwise the end is cut off.
    for (int middle : {1, 0}) {
        fitted = KLT_PdfFitText(font, 8, path.c_str(), 160, middle);
        EXPECT_LE(KLT_PdfTextWidth(font, 8, fitted), 160.0f);
        EXPECT_GT(KLT_PdfTextWidth(font, 8, fitted), 140.0f);
        EXPECT_EQ(fitted.rfind("/data/level-101/", 0), 0u) << fitted;
        EXPECT_EQ(fitted.size() >= 9 && fitted.substr(fitted.size() - 9) == "leaf-name", middle == 1) << fitted;
        EXPECT_NE(fitted.find("…"), std::string::npos) << fitted;
    }
    // A text that fits comes back unchanged, even with the middle cut requested.
    EXPECT_EQ(KLT_PdfFitText(font, 8, path.c_str(), 5000, 1), path);

    // A path whose last name is too long on its own: the name's start and end stay, so that
    // the paths of a deep chain of such names read apart.
    const std::string a252(252, 'a');
    for (const char *last : {"A30", "A31"}) {
        // The last name alone is 3 + 252 + 4 = 259 bytes. The directories before it shrink to an
        // ellipsis, and the name itself keeps "A30" or "A31" at its start and ".txt" at its end.
        std::string chain = "/deep8k/A/A00" + a252 + "/" + last + a252 + ".txt";
        fitted = KLT_PdfFitText(font, 8, chain.c_str(), 160, 1);
        EXPECT_LE(KLT_PdfTextWidth(font, 8, fitted), 160.0f);
        EXPECT_GT(KLT_PdfTextWidth(font, 8, fitted), 140.0f);
        EXPECT_EQ(fitted.rfind("…/" + std::string(last) + "aaa", 0), 0u) << fitted;
        EXPECT_EQ(fitted.substr(fitted.size() - 7), "aaa.txt") << fitted;
    }
    // Not a path: the middle goes.
    EXPECT_EQ(KLT_PdfFitText(font, 8, (a252 + "/x").c_str(), 100, 1).substr(0, 3), "aaa");
}

TEST(PdfTextTest, FormattedCellsIgnoreTheProcessLocale)
{
    const char *candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"};
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char *found = nullptr;
    for (const char *name : candidates)
        if (std::setlocale(LC_NUMERIC, name)) {
            found = name;
            break;
        }
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Both results are made while the decimal comma is in force and compared only after the old
    // locale is back, so later tests are not affected by a mismatch.
    std::string formatted = KLT_PdfFormat("%.2f", 1.5);
    std::string value = KLT_PdfFormatValue(3, 1536);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(formatted, "1.50") << found;
    EXPECT_EQ(value, "1.50 KB") << found;
}

TEST(PdfTextTest, FormatsLegendValues)
{
    // Unit 3 prints sizes in steps of 1024: 1023 stays in bytes, and 1536 / 1024 gives "1.50 KB".
    // Unit 1 groups whole numbers by thousands, and unit 0 prints two decimals.
    struct Case
    {
        KLT_U32 units;
        double value;
        const char *out;
    } cases[] = {
        {3, 0, "0 Bytes"},          {3, 1023, "1023 Bytes"},     {3, 1536, "1.50 KB"},
        {3, 3.0 * 1048576, "3.00 MB"}, {1, 999, "999"},          {1, 1234567, "1,234,567"},
        {1, 1000, "1,000"},         {0, 2.5, "2.50"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KLT_PdfFormatValue(c.units, c.value), c.out) << c.units << " " << c.value;
}

} // namespace
