// Summary report writers: the seven formats over reports of a real report store, in the report
// worker's calling order. Golden files show the exact lines of HTML, text, CSV, XML and JSON
// (regenerate with ORV_UPDATE_GOLDEN=1 after a deliberate change); every document is read back
// with a standard reader; stops, failures and hostile names are tried on every format.
#include "KLT_ExcelWorkbook.h"
#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportSummary.h"
#include "KLT_SizeReportSummaryJson.h"
#include "KLT_SizeReportSummaryPdf.h"
#include "summary_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

// POSIX leaves it to the program to declare environ. The locale test passes it to posix_spawnp so
// that localedef runs with the environment of the test process.
extern char **environ;

namespace {

// The formats compared byte for byte with golden files, in their own test and in the locale test.
// A format added here needs a golden file named after its FormatName, while PDF and Excel are
// checked through the facts read back from them.
constexpr KLT_U32 kAllLineFormats[] = {kHtml, kText, kCsv, kXml, kJson};
constexpr KLT_U32 kAllFormats[] = {kHtml, kText, kCsv, kXml, kJson, kPdf, kExcel};
// Extension (space and files), users (space) and a day-range chart that only PDF draws.
constexpr KLT_U32 kGoldenFlags = 0x1 | 0x2 | 0x400 | 0x1000;

// Puts each fact on its own line. Tests search the joined text when they know just a part of a
// fact, and print it when an expectation fails, so that the whole content of the document can be
// seen.
std::string Join(const std::vector<std::string> &facts)
{
    std::string text;
    for (const auto &f : facts)
        text += f + "\n";
    return text;
}

class SummaryTest : public ::testing::Test
{
protected:
    // One report object is filled four times, so each Store call has to come before the next
    // build. Tests refer to the stored reports by position: ids[0] is report A, ids[1] the weekly
    // one of SRV-A.
    void SetUp() override
    {
        ASSERT_EQ(store.Init(), 1);
        env.config.SetProductPageUrl("https://www.orvandi.example/");
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        BuildReportA(report);
        ids.push_back(Store(report));
        BuildSmallReport(report, "SRV-A", "Weekly", "Second", "2026/12/11", "11:00:00", 2000, "/x", 500);
        ids.push_back(Store(report));
        // The host differs from SRV-A by letter case alone and must stay a server of its own. The
        // command holds characters that HTML and XML have to escape and that sheet names replace,
        // and it equals report A's command, so the two compete for one sheet name.
        BuildSmallReport(report, "srv-a", "Daily & <Scan>", "Zero time", "2026/12/09", "09:00:00", 0, "/srv", 2);
        ids.push_back(Store(report));
        // A comma and a double quote in the host name, and a comma in the command, force the CSV
        // writer to quote its fields. The quote also has to be escaped in JSON.
        BuildSmallReport(report, "h,o\"st", "Other, job", "Fourth", "2026/12/12", "12:00:00", 3000, "/y", 1);
        ids.push_back(Store(report));
        out = env.Path("out");
        fs::create_directories(out);
    }

    KLT_U32 Store(KLT_SizeReport &report)
    {
        KLT_U32 id = KLT_NO_ID;
        // EXPECT is used because the ASSERT macros of gtest return without a value and so do not
        // compile in a function that returns an id. After a failure the test goes on with whatever
        // id holds, at first KLT_NO_ID.
        EXPECT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 1);
        return id;
    }

    // The index's records of the ids, in that order.
    void List(const std::vector<KLT_U32> &which, KLT_List<KLT_SizeReportInfo *> *list)
    {
        for (KLT_U32 id : which) {
            KLT_SizeReportInfo *info = nullptr;
            // A failed ASSERT leaves this helper but not the test that called it, which then goes
            // on with a shorter list.
            ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, id, &info), 1);
            list->AddItemToTail(info, id);
        }
    }

    std::string Doc(KLT_U32 format, const std::string &name = "summary")
    {
        return out + "/" + name + "." + FormatName(format);
    }

    // Makes a plain run without the hooks before and after a report; tests that need those fill a
    // SummaryRun themselves. The result is 1 for a finished document, also for one ended early by
    // a stop, and 0 for a failed one.
    int Write(KLT_U32 format, const std::string &path, KLT_U32 flags, KLT_List<KLT_SizeReportInfo *> *list,
              KLT_Event *stop = nullptr)
    {
        SummaryRun run;
        run.format = format;
        run.path = path;
        run.flags = flags;
        run.stop = stop;
        return WriteSummary(env, store, list, run);
    }

    // Files in the output folder: no pending file may stay behind.
    std::vector<std::string> OutFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        // The order of a directory_iterator is unspecified, so the names are sorted before they
        // are compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    FixedIdentity identity;
    ReportStoreEnv env;
    // Built from the configuration, user and parameters in env, so env has to stay declared above
    // it: members are constructed in order of declaration and destroyed in reverse.
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    // Counts the log records of the whole test. A test that causes errors on purpose has to call
    // Clear before it counts those of its next step.
    KLT_ReportCapture log;
    std::vector<KLT_U32> ids;
    std::string out;
};

// ---- exact lines -------------------------------------------------------------------------------

TEST_F(SummaryTest, GoldenDocuments)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(ids, &list);
    const bool update = std::getenv("ORV_UPDATE_GOLDEN") != nullptr;
    for (KLT_U32 format : kAllLineFormats) {
        SCOPED_TRACE(FormatName(format));
        std::string path = Doc(format);
        ASSERT_EQ(Write(format, path, kGoldenFlags, &list), 1);
        std::string golden = std::string(ORV_SUMMARY_GOLDEN_DIR) + "/summary." + FormatName(format);
        // In update mode the golden file is overwritten with the document just written, so the
        // comparison that follows sets the document against its own copy. The read-back below it
        // still tests the document.
        if (update)
            WriteFile(golden, ReadFile(path));
        EXPECT_EQ(ReadFile(path), ReadFile(golden)) << "differs from " << golden;
        std::vector<std::string> facts = CheckDocument(format, path);
        ASSERT_FALSE(facts.empty());
        // A search with rfind from position 0 can match at the very start only, so this means
        // "does not begin with FAILED", the mark that CheckDocument puts in its first fact.
        EXPECT_EQ(facts[0].rfind("FAILED", 0), std::string::npos) << facts[0];
    }
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

TEST_F(SummaryTest, DocumentsReadBack)
{
    // What a standard reader finds: servers largest first (letter case makes two hosts), the
    // item rule of each format, the pie rule, and names back exactly (HTML, CSV, XML, JSON).
    KLT_List<KLT_SizeReportInfo *> list;
    List(ids, &list);
    // The order matters as well as the names, because the facts found are compared as a whole
    // vector.
    const std::vector<std::string> servers = {"server=SRV-A", "server=srv-a", "server=h,o\"st"};
    struct Case
    {
        KLT_U32 format;
        // The same directory gives 20 rows in HTML, CSV and XML but 25 in JSON, so one number
        // cannot serve for all the formats.
        std::string items; // the item table of report A
        // Extensions above 1 % have their own entry, down to LOG with 1.07 %; the two smaller ones
        // are joined in "Others (2)". The shares are rounded one by one and here add up to 100.01,
        // so a sum of exactly 100 must not be expected.
        std::string chart; // its disk-space chart per extension
    };
    const std::vector<Case> cases = {
        {kHtml, "dir items=20", "chart=TXT:91.07 %,HTML:2.97 %,A,B:1.98 %,DAT:1.83 %,LOG:1.07 %,Others (2):1.09 %"},
        {kCsv, "dir items=20", "chart=TXT:91.07,HTML:2.97,A/B:1.98,DAT:1.83,LOG:1.07,Others (2):1.09"},
        {kXml, "dir=/srv/data items=20",
         "chart=Disk Space Usage Per Extension|TXT:91.07,HTML:2.97,A,B:1.98,DAT:1.83,LOG:1.07,Others (2):1.09"},
        {kJson, "report=Title 'one' \"1\" items=25 charts=3",
         "chart=Disk Space Usage Per Extension|TXT:91.07,HTML:2.97,A,B:1.98,DAT:1.83,LOG:1.07,Others (2):1.09"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(FormatName(c.format));
        std::string path = Doc(c.format);
        ASSERT_EQ(Write(c.format, path, kGoldenFlags, &list), 1);
        std::vector<std::string> facts = CheckDocument(c.format, path);
        std::vector<std::string> found;
        for (const auto &f : facts)
            if (f.rfind("server=", 0) == 0)
                found.push_back(f);
        EXPECT_EQ(found, servers) << Join(facts);
        EXPECT_TRUE(HasFact(facts, c.items)) << Join(facts);
        EXPECT_TRUE(HasFact(facts, c.chart)) << Join(facts);
        // The bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character. The last
        // name therefore expects two of them where the stored name held two bytes that are not
        // valid UTF-8.
        for (const char *name : {"item=comma, name.csv", "item=it's \"quoted\"", "item=line\nfeed.txt",
                                 "item=bad\xEF\xBF\xBD\xEF\xBF\xBD.bin"}) {
            if (c.format == kJson || c.format == kXml) { // names with a line feed come back whole
                EXPECT_NE(Join(facts).find(name), std::string::npos) << name;
            }
        }
        // Tested for all four formats, unlike the names in the loop above: the comma has to
        // survive the quoting of CSV too.
        EXPECT_NE(Join(facts).find("item=comma, name.csv"), std::string::npos);
    }
}

TEST_F(SummaryTest, PdfDocument)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(ids, &list);
    std::string path = Doc(kPdf);
    ASSERT_EQ(Write(kPdf, path, kGoldenFlags | 0x4000 | 0x8000, &list), 1);
    std::vector<std::string> facts = CheckDocument(kPdf, path);
    std::string text = Join(facts);
    EXPECT_TRUE(HasFact(facts, "title=Orvandi Summary Report")) << text;
    EXPECT_TRUE(HasFact(facts, "author=Orvandi")) << text;
    EXPECT_TRUE(HasFact(facts, "keywords=Disk Space Analysis, Disk Space Usage")) << text;
    // The parts are searched in the joined text because their place in the facts is not fixed. The
    // two dates are the ends of the history: 30 days back from 2026-12-14 is 2026-11-14, as
    // November has 30 days. They hold only while the writer takes the day from the fixture and not
    // from the clock.
    for (const char *part : {"Servers and NAS Storage Devices", "Analysis Reports Included in the Summary",
                             "Disk Space Usage Per Server", "Daily & <Scan> - Title 'one' \"1\"", "/srv/data",
                             "Disk Space Usage Per Extension", "Modified Disk Space During Last 30 Days",
                             "Number Of Modified Files During Last 30 Days", "From:", "To:", "Minimum:",
                             "2026-11-14", "2026-12-14"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST_F(SummaryTest, ExcelWorkbook)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(ids, &list);
    std::string path = Doc(kExcel);
    ASSERT_EQ(Write(kExcel, path, kGoldenFlags, &list), 1);
    std::vector<std::string> facts = CheckDocument(kExcel, path);
    std::string text = Join(facts);
    // Each of "&", "<", ">" and "," becomes an underscore and spaces stay, so "Daily & <Scan>"
    // turns into "Daily _ _Scan_". Two reports have that command, and the later one gets the
    // suffix "_1".
    for (const char *fact : {"sheet=Summary", "sheet=Daily _ _Scan_", "sheet=Weekly", "sheet=Daily _ _Scan__1",
                             "sheet=Other_ job", "charts Summary=1", "charts Daily _ _Scan_=3", "charts Weekly=2",
                             "cell Summary!B1=text 2026-12-14 - Orvandi Summary Report [General]",
                             "cell Summary!D1=text Generated By: Orvandi v1.0.0 [General]"})
        EXPECT_TRUE(HasFact(facts, fact)) << fact << "\n" << text;
    // Item table of report A: 25 rows, the empty directories included, numbers in number formats.
    for (const char *fact : {"cell Daily _ _Scan_!B14=text empty1 [General]", "cell Daily _ _Scan_!C14=number 0 [#,##0]",
                             "cell Daily _ _Scan_!B33=text bad\xEF\xBF\xBD\xEF\xBF\xBD.bin [General]",
                             "cell Daily _ _Scan_!D33=number 4000 [#,##0]",
                             "cell Daily _ _Scan_!B40=text Disk Space Usage Per Extension [General]"})
        EXPECT_TRUE(HasFact(facts, fact)) << fact << "\n" << text;
    // The item table starts in row 14, so its 25 rows end in row 38 and this is the share of the
    // last item. The value is matched by its first digits only, which leaves the rounding of the
    // last ones open.
    EXPECT_NE(text.find("cell Daily _ _Scan_!E38=number 0.889943636"), std::string::npos) << "a share as a number";
    // The equals sign closes the cell address. Row 39 stays empty between the last item and the
    // chart title in row 40.
    EXPECT_EQ(text.find("cell Daily _ _Scan_!B39="), std::string::npos) << "25 rows only";
    EXPECT_NE(text.find("Others (2)"), std::string::npos);
}

// ---- shared rules ------------------------------------------------------------------------------

TEST(SummaryRules, PieRule)
{
    struct Case
    {
        std::vector<KLT_U64> values;
        std::vector<std::pair<std::string, std::string>> rows; // name, share
        KLT_U32 others;
        KLT_U64 othersValue;
        std::string othersShare;
    };
    // In the first case the total is 1000: 990 is 99 %, while 6, 2 and 2 are below 1 % and join as
    // three others worth 10, or 1.00 %. Zeros are left out and not counted among the others, as
    // the second and third cases show. A total of zero gives no rows and a share of 0, not a
    // division by zero.
    const std::vector<Case> cases = {
        {{990, 6, 2, 2}, {{"c0", "99.00"}}, 3, 10, "1.00"},
        {{10, 10, 10, 0}, {{"c0", "33.33"}, {"c1", "33.33"}, {"c2", "33.33"}}, 0, 0, "0.00"},
        {{1, 1, 0}, {{"c0", "50.00"}, {"c1", "50.00"}}, 0, 0, "0.00"},
        {{0, 0}, {}, 0, 0, "0.00"},
    };
    for (const Case &c : cases) {
        KLT_SummaryValues values;
        for (size_t i = 0; i < c.values.size(); ++i)
            values.AddItemToTail(c.values[i], ("c" + std::to_string(i)).c_str());
        KLT_SummaryPie pie;
        KLT_BuildSummaryPie(&values, &pie);
        std::vector<std::pair<std::string, std::string>> rows;
        // Shares are compared as text with two decimals, so a third can be written as "33.33" and
        // no tolerance is needed.
        for (const auto &r : pie.rows)
            rows.emplace_back(r.name, KLT_FormatText("%.2f", r.share));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(pie.othersCount, c.others);
        EXPECT_EQ(pie.othersValue, c.othersValue);
        EXPECT_EQ(KLT_FormatText("%.2f", pie.othersShare), c.othersShare);
    }
    // Every nonzero value at or below 1 %: only the Others row.
    KLT_SummaryValues small;
    // With the 150 values below there are 151 ones. Each is 1/151 of the total, about 0.66 %, so
    // none gets a row of its own.
    small.AddItemToTail(1, "a");
    for (int i = 0; i < 150; ++i)
        small.AddItemToTail(1, "b");
    KLT_SummaryPie pie;
    KLT_BuildSummaryPie(&small, &pie);
    EXPECT_TRUE(pie.rows.empty());
    EXPECT_EQ(pie.GetOthersName(), "Others (151)");
}

TEST(SummaryRules, SharedTextPieces)
{
    // Lines are never cut, whatever their length; numbers keep the C locale.
    std::string name(20000, 'n');
    EXPECT_EQ(KLT_FormatText("<%s> %.2f", name.c_str(), 1.5), "<" + name + "> 1.50");
    // A name in a text line stays on its line.
    std::string line;
    KLT_AppendTextLine(line, "a\nb\tc\xff");
    // The line feed, the tab and the invalid byte 0xFF each become U+FFFD. The literal is split
    // because a hex escape takes in as many hex digits as follow, and "b" and "c" are hex digits:
    // "\xBDb" would be read as one escape.
    EXPECT_EQ(line, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
    // JSON lines: a flat array keeps its members at its own indentation; commas follow from
    // what was written, also when the document is closed early.
    KLT_ReportCapture quiet;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    fs::path dir = fs::temp_directory_path() / ("orx-jsonlines-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "x.json").string();
    {
        KLT_ReportOutput out(nullptr, "test");
        KLT_JsonLines json(out);
        KLT_U32 error = 0;
        ASSERT_EQ(out.Open(path.c_str(), &error), 1);
        // The calls are chained with && so that the first failure ends the sequence. The third
        // argument of the second Open makes "reports" a flat array.
        ASSERT_TRUE(json.Open(nullptr, '{') && json.Open("reports", '[', true) && json.Open(nullptr, '{') &&
                    json.Value("a", "1") && json.Close('}') && json.Open(nullptr, '{') && json.Close('}') &&
                    json.Close(']') && json.Close('}') && json.Flush());
        ASSERT_EQ(out.Finish(&error), 1);
    }
    // The objects stand at one tab, like the line that opens the array, and their members at two.
    // The comma after the first object is there because a second one followed; after the second,
    // empty object there is none.
    EXPECT_EQ(ReadFile(path), "{\n\t\"reports\": [\n\t{\n\t\t\"a\": \"1\"\n\t},\n\t{\n\t}\n\t]\n}\n");
    fs::remove_all(dir);
}

TEST(SummaryRules, HistoryPoints)
{
    KLT_SummaryValues values;
    values.AddItemToTail(3ull << 20, "a");
    values.AddItemToTail(5ull << 20, "b");
    KLT_SummaryPoints points;
    double minimum = 0, maximum = 0, average = 0, total = 0;
    // The values are bytes, 3 << 20 and 5 << 20, and kind 3 turns them into megabytes: 3 and 5,
    // with an average of 4 and a total of 8. Kind 1 below counts files and leaves the numbers as
    // they are.
    ASSERT_EQ(KLT_SizeReportSummaryPdf::BuildHistoryList(3, &values, &points, &minimum, &maximum, &average, &total), 1);
    EXPECT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(minimum, 3);
    EXPECT_DOUBLE_EQ(maximum, 5);
    EXPECT_DOUBLE_EQ(average, 4);
    EXPECT_DOUBLE_EQ(total, 8);
    // Every point above 10,000,000: the minimum is still the smallest point.
    KLT_SummaryValues many;
    many.AddItemToTail(20000000, "a");
    many.AddItemToTail(30000000, "b");
    ASSERT_EQ(KLT_SizeReportSummaryPdf::BuildHistoryList(1, &many, &points, &minimum, &maximum, &average, &total), 1);
    EXPECT_DOUBLE_EQ(minimum, 20000000);
    KLT_SummaryValues none;
    // An empty list gives 0, which tells the caller that there is no history to draw.
    EXPECT_EQ(KLT_SizeReportSummaryPdf::BuildHistoryList(1, &none, &points, &minimum, &maximum, &average, &total), 0);
    // Kind 1 is rounded to whole files, so 12.4 becomes 12. Kind 3 has two decimals and its unit,
    // and a kind without a unit, such as 7, has the bare number with two decimals.
    EXPECT_EQ(KLT_SizeReportSummaryPdf::FormatHistoryValue(1, 12.4), "12 Files");
    EXPECT_EQ(KLT_SizeReportSummaryPdf::FormatHistoryValue(3, 1.5), "1.50 MB");
    EXPECT_EQ(KLT_SizeReportSummaryPdf::FormatHistoryValue(7, 2), "2.00");
}

TEST_F(SummaryTest, ItemRulesAndTopDirectory)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.LoadReport(0, ids[0], &report, nullptr), 1);
    KLT_SizeTree *top = KLT_GetSummaryTopTree(&report);
    EXPECT_EQ(KLT_GetSummaryTreePath(top), "/srv/data");
    struct Case
    {
        KLT_U32 rule;
        size_t rows;
        const char *first;
    };
    // The same limit of 25 is passed each time. Under KLT_SUMMARY_ALL the empty directory "empty1"
    // comes first and takes one of the 25 places; the other two rules begin with f01.log.
    for (const Case &c : {Case{KLT_SUMMARY_EXAMINE, 20, "f01.log"}, Case{KLT_SUMMARY_NON_EMPTY, 25, "f01.log"},
                          Case{KLT_SUMMARY_ALL, 25, "empty1"}}) {
        auto rows = KLT_CollectSummaryItems(&report, top, 25, c.rule);
        ASSERT_EQ(rows.size(), c.rows) << c.rule;
        EXPECT_STREQ(rows[0].item->GetName(), c.first) << c.rule;
    }
}

TEST_F(SummaryTest, SheetNames)
{
    // "Summary" is held from the start; names compare without letter case; an empty command
    // name still gets a sheet.
    const char *commands[] = {"Summary", "summary", "", "abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwxyzWXYZ",
                              "a:b/c d-e_f"};
    std::vector<KLT_U32> stored;
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    int n = 0;
    for (const char *command : commands) {
        // The counter goes up here, so the reports get the times 08:00:00 to 08:00:05, and the
        // number passed in the next statement runs from 11 to 16.
        std::string time = "08:00:0" + std::to_string(n++);
        BuildSmallReport(report, "h", command, "t", "2026/12/01", time.c_str(), 10 + n, "/z", 1);
        stored.push_back(Store(report));
    }
    KLT_List<KLT_SizeReportInfo *> list;
    List(stored, &list);
    std::string path = Doc(kExcel, "names");
    ASSERT_EQ(Write(kExcel, path, 0, &list), 1);
    std::vector<std::string> facts = CheckDocument(kExcel, path);
    std::vector<std::string> sheets;
    for (const auto &f : facts)
        if (f.rfind("sheet=", 0) == 0)
            sheets.push_back(f.substr(6));
    // "Summary" is taken by the first sheet, so the first command becomes "Summary_1". For
    // "summary" both the plain name and "summary_1" are taken when case is ignored, which leaves
    // "summary_2". The 30-letter names are cut to 26, which makes them equal and leaves room for a
    // suffix within Excel's 31 characters. Colon and slash become underscores, while space and
    // hyphen stay.
    EXPECT_EQ(sheets, (std::vector<std::string>{"Summary", "Summary_1", "summary_2", "Sheet",
                                                "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz_1",
                                                "a_b_c d-e_f"}));
}

TEST_F(SummaryTest, OneHost)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List({ids[1]}, &list);
    std::string path = Doc(kHtml, "one");
    ASSERT_EQ(Write(kHtml, path, 0, &list), 1);
    std::string html = ReadFile(path);
    // A single host holds the whole space, so its share is 100.00 % and its bar has the full width
    // of 100 pixels.
    EXPECT_NE(html.find("<tr><td>SRV-A</td><td>2026/12/11 11:00:00</td><td>1</td><td>3</td><td>2.86 MB</td>"
                        "<td>100.00 %</td><td><div class='bar' style='width: 100px;'></div></td></tr>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr><td style='padding-top: 10px;'>Total Files</td><td style='padding-top: 10px;'>3</td>"
                        "</tr>"),
              std::string::npos)
        << "a single field counts as the first row";
    // PDF and Excel draw no servers chart for one host.
    ASSERT_EQ(Write(kExcel, Doc(kExcel, "one"), 0, &list), 1);
    // With the three hosts of the workbook test the same count is 1.
    EXPECT_TRUE(HasFact(CheckDocument(kExcel, Doc(kExcel, "one")), "charts Summary=0"));
    ASSERT_EQ(Write(kPdf, Doc(kPdf, "one"), 0, &list), 1);
    EXPECT_EQ(Join(CheckDocument(kPdf, Doc(kPdf, "one"))).find("Disk Space Usage Per Server"), std::string::npos);
}

TEST_F(SummaryTest, JsonWithoutCharts)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List({ids[1]}, &list);
    std::string path = Doc(kJson, "plain");
    ASSERT_EQ(Write(kJson, path, 0x1000, &list), 1);
    std::string json = ReadFile(path);
    // The "charts" array is written even without a chart, so a reader finds the key in each
    // report. The flag 0x1000 asks just for the chart that PDF draws, which leaves this array
    // empty.
    EXPECT_NE(json.find("\t\t\"charts\": [\n\t\t]\n\t}\n\t]\n}\n"), std::string::npos) << json;
}

TEST_F(SummaryTest, Utf8HeaderOption)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List({ids[1]}, &list);
    for (int on : {0, 1}) {
        const char *option = "Add UTF-8 Header to Text and CSV Reports";
        // SetAdvancedOption returns 0 for an option that the user does not have yet, and then the
        // field is added.
        if (!env.user->SetAdvancedOption(option, on))
            env.user->GetAdvancedOptions()->AddField(option, on, 0);
        for (KLT_U32 format : {kText, kCsv, kHtml}) {
            // Both rounds use the same name, so the document written with the option on replaces
            // the one written with it off.
            std::string path = Doc(format, "bom");
            ASSERT_EQ(Write(format, path, 0, &list), 1);
            bool bom = ReadFile(path).rfind("\xEF\xBB\xBF", 0) == 0;
            EXPECT_EQ(bom, on && format != kHtml) << FormatName(format) << " option " << on;
        }
    }
}

TEST_F(SummaryTest, NumbersIgnoreTheProcessLocale)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(ids, &list);
    std::string locales = env.Path("locales");
    fs::create_directories(locales);
    const char *name = "de_DE.UTF-8";
    // A null result means that the system lacks this locale. It is then built into the test
    // folder, and LOCPATH tells glibc to look there.
    if (!std::setlocale(LC_ALL, name)) {
        ::setenv("LOCPATH", locales.c_str(), 1);
        std::string target = locales + "/" + name;
        pid_t pid = 0;
        // The target contains a slash, so localedef writes to that folder and not to the archive
        // of the system, which would need more rights.
        const char *argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "localedef (package locales) is needed";
    }
    // Without a decimal comma in force the comparisons below would pass and prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    std::vector<std::pair<std::string, std::string>> docs;
    for (KLT_U32 format : kAllLineFormats) {
        std::string path = Doc(format, "de");
        ASSERT_EQ(Write(format, path, kGoldenFlags, &list), 1);
        // The golden files are those of GoldenDocuments, so the flags and the list of reports have
        // to be the same as there.
        docs.emplace_back(path, std::string(ORV_SUMMARY_GOLDEN_DIR) + "/summary." + FormatName(format));
    }
    // The locale belongs to the whole process. It is set back before the comparisons, and later
    // tests do not inherit it.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    for (const auto &[doc, golden] : docs)
        EXPECT_EQ(ReadFile(doc), ReadFile(golden)) << doc;
}

// ---- stops, failures and hostile input ---------------------------------------------------------

TEST_F(SummaryTest, StopDuringTheThirdOfFiveReports)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    BuildSmallReport(report, "srv-e", "Fifth", "Fifth", "2026/12/13", "13:00:00", 4000, "/e", 3);
    std::vector<KLT_U32> five = ids;
    five.push_back(Store(report));
    KLT_List<KLT_SizeReportInfo *> list;
    List(five, &list);
    for (KLT_U32 format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        // Each format gets a new event, since the one before it was set during its own run.
        KLT_Event stop(1, 0);
        SummaryRun run;
        run.format = format;
        run.path = Doc(format, "stopped");
        run.flags = 0x1 | 0x2;
        run.stop = &stop;
        int written = 0;
        run.beforeReport = [&](int index) {
            if (index == 2)
                stop.Set(); // the third report's charts are left out; the loop ends after it
        };
        run.afterReport = [&](int) { ++written; };
        // A stop is not a failure: the run returns 1 and the document is closed properly, so a
        // standard reader accepts it below.
        ASSERT_EQ(WriteSummary(env, store, &list, run), 1);
        EXPECT_EQ(written, 3);
        std::vector<std::string> facts = CheckDocument(format, run.path);
        ASSERT_FALSE(facts.empty());
        EXPECT_EQ(facts[0].rfind("FAILED", 0), std::string::npos) << facts[0];
        if (format == kJson) {
            // Report A was done before the stop and has both charts asked for. The third report
            // keeps its three items but has no charts, and the fourth does not appear at all.
            EXPECT_TRUE(HasFact(facts, "report=Title 'one' \"1\" items=25 charts=2")) << Join(facts);
            EXPECT_TRUE(HasFact(facts, "report=Zero time items=3 charts=0")) << Join(facts);
            EXPECT_EQ(Join(facts).find("report=Fourth"), std::string::npos);
        }
        if (format == kExcel) {
            EXPECT_TRUE(HasFact(facts, "charts Daily _ _Scan__1=0")) << Join(facts);
        }
    }
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

// A stop event that is set from its second test on: the first is the test before the first
// classification starts, the second comes while that classification runs.
class SecondTestStops : public KLT_Event
{
public:
    SecondTestStops() : KLT_Event(1, 0) {}
    KLT_U32 Wait(KLT_U32 timeout) override
    {
        // The event is set before the base class tests it, so the second call itself already
        // reports the stop. The counter is atomic, so calls from different threads are each
        // counted once.
        if (++tests == 2)
            Set();
        return KLT_Event::Wait(timeout);
    }
    std::atomic<int> tests{0};
};

TEST_F(SummaryTest, StopDuringAClassification)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    // The report has to be large enough for its classification to reach a second test of the stop
    // event; a small one could be finished before that.
    BuildLargeReport(report, 300000, "14:00:00");
    KLT_U32 big = Store(report);
    KLT_List<KLT_SizeReportInfo *> list;
    List({big}, &list);
    SecondTestStops stop;
    SummaryRun run;
    run.format = kJson;
    run.path = Doc(kJson, "classify");
    run.flags = 0x1 | 0x2 | 0x4;
    run.stop = &stop;
    ASSERT_EQ(WriteSummary(env, store, &list, run), 1);
    // The running classification was stopped: its pair is left out, and so is every later chart.
    std::vector<std::string> facts = CheckDocument(kJson, run.path);
    EXPECT_TRUE(HasFact(facts, "report=Large items=25 charts=0")) << Join(facts);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

TEST_F(SummaryTest, NoFileWhenTheDocumentFails)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(ids, &list);
    // The messages show when each file is opened: the five line formats create theirs in Init,
    // while PDF and Excel do so when the finished document is saved.
    const std::vector<std::pair<KLT_U32, std::string>> messages = {
        {kHtml, "KLT_SizeReportSummaryHtml::Init: Cannot create report file - "},
        {kText, "KLT_SizeReportSummaryText::Init: Cannot create report file - "},
        {kCsv, "KLT_SizeReportSummaryCsv::Init: Cannot create report file - "},
        {kXml, "KLT_SizeReportSummaryXml::Init: Cannot create report file - "},
        {kJson, "KLT_SizeReportSummaryJson::Init: Cannot create report file - "},
        {kPdf, "KLT_SizeReportSummaryPdf::SaveReport: Cannot save PDF document - "},
        {kExcel, "KLT_SizeReportSummaryExcel::DoExport: cannot create Excel workbook file - "},
    };
    for (const auto &[format, message] : messages) {
        SCOPED_TRACE(FormatName(format));
        // A folder that does not exist.
        std::string path = out + "/missing/summary." + FormatName(format);
        // The broken run of the format before this one may have logged errors, so the count starts
        // anew.
        log.Clear();
        EXPECT_EQ(Write(format, path, 0, &list), 0);
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, (message + path).c_str()), 1u);
        EXPECT_FALSE(fs::exists(path));

        // A failed report (its record names a report the store no longer has) ends the run
        // without Close: the older document stays as it was, and nothing is left beside it.
        std::string old = Doc(format, "old");
        WriteFile(old, "older document");
        KLT_SizeReportInfo gone;
        gone.SetReportId(999999);
        KLT_List<KLT_SizeReportInfo *> broken;
        // The four good reports come first and the missing one last, so the run fails when a good
        // part of the document has already been produced.
        List(ids, &broken);
        broken.AddItemToTail(&gone, 999999u);
        EXPECT_EQ(Write(format, old, 0, &broken), 0);
        EXPECT_EQ(ReadFile(old), "older document");
        EXPECT_EQ(OutFiles(), std::vector<std::string>{std::string("old.") + FormatName(format)});
        // The old document is removed so that OutFiles finds a single file again for the next
        // format.
        fs::remove(old);
    }
}

TEST_F(SummaryTest, LongPathComesOutWhole)
{
    // Past the 4,096 bytes of a record's path, and past three times that.
    for (size_t length : {4000, 13000}) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        BuildLongPathReport(report, length);
        KLT_U32 id = Store(report);
        KLT_List<KLT_SizeReportInfo *> list;
        List({id}, &list);
        ASSERT_EQ(store.LoadReport(0, id, &report, nullptr), 1);
        const KLT_SizeTree *top = KLT_GetSummaryTopTree(&report);
        std::string path = KLT_GetSummaryTreePath(top);
        ASSERT_GE(path.size(), length - 100);
        EXPECT_EQ(path, top->GetFullPath());
        // HTML and XML need "&" written as an entity, while JSON, text and CSV expect the path as
        // it is.
        std::string escaped;
        for (char c : path)
            escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
        // The searched pieces include what follows the path, such as a closing tag or quote, so a
        // path cut at its end would not match. In the text format the underline has one dash for
        // each byte of the path.
        const std::vector<std::pair<KLT_U32, std::string>> cases = {
            {kHtml, "<div class='caption'>" + escaped + "</div>"},
            {kXml, "<dir path='" + escaped + "'>"},
            {kJson, "\t\t\t\"path\": \"" + path + "\","},
            {kText, path + "\n" + std::string(path.size(), '-') + "\n"},
            {kCsv, path + "\n"},
        };
        for (const auto &[format, line] : cases) {
            std::string doc = Doc(format, "long");
            ASSERT_EQ(Write(format, doc, 0, &list), 1);
            EXPECT_NE(ReadFile(doc).find(line), std::string::npos) << FormatName(format) << " " << length;
            std::vector<std::string> facts = CheckDocument(format, doc);
            EXPECT_EQ(facts.at(0).rfind("FAILED", 0), std::string::npos) << facts[0];
        }
    }
}

} // namespace
