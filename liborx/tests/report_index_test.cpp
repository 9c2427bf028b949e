/*
 * Exercises KLT_SizeReportIndex, the catalogue of stored reports: loading, adding, saving,
 * deleting, filtering, lookups, and recovery when its file is lost or damaged. The fixture tests
 * reach the catalogue by two routes: Add fills it in memory, while the two Write helpers place
 * files in the reports directory for Load to find. Ids are the thread that joins the tests, since
 * lists are compared as ordered id vectors and the next free id is checked after most changes to
 * the store. Tests of static or free functions need no catalogue and run from tables of cases.
 */
#include "KLT_Report.h"
#include "KLT_SizeReportIndex.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Catalogue = KLT_List<KLT_SizeReportInfo *>;

// GoogleTest builds a new fixture object for each test, so the catalogue starts with no records
// and the first Add yields id 0. Expected ids in the tests rely on this.
class ReportIndexTest : public ::testing::Test
{
protected:
    // The Write helpers save straight into this directory. An existing directory is no error for
    // create_directories.
    void SetUp() override { fs::create_directories(env.reportsDir); }

    // Adds a report with the texts under the next id; returns the id.
    KLT_U32 Add(const ReportTexts &texts, KLT_U64 abs_time = 1, KLT_U32 command_id = KLT_NO_ID)
    {
        // The file name is taken from GetNextReportId before AddReport moves that number on, so
        // name and id agree: the first report is "r0" with id 0. EXPECT is used because ASSERT
        // macros need a function that returns void. If the call fails without setting id, the
        // caller gets KLT_NO_ID.
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, texts, abs_time);
        KLT_U32 id = KLT_NO_ID;
        std::string file = env.ReportsFile("r" + std::to_string(index.GetNextReportId()));
        EXPECT_EQ(index.AddReport(command_id, &report, file.c_str(), &id), 1);
        return id;
    }

    // Writes the index file with records of these ids, in this order.
    void WriteIndexFile(const std::vector<KLT_U32> &ids)
    {
        // Each record becomes a child object named by its decimal id, and the whole tree is saved
        // with the key from KLT_GetDck. A failed ASSERT leaves only this helper, not the test that
        // called it.
        KLT_ConfigObj root(KLT_REPORT_INDEX_ROOT_NAME);
        for (KLT_U32 id : ids) {
            KLT_SizeReportInfo info;
            info.SetReportId(id);
            // The host name carries the id, for example "host7", so a test can tell that a lookup
            // gave the right record.
            info.SetHostName(("host" + std::to_string(id)).c_str());
            ASSERT_EQ(info.Serialize(root.AddConfigObj(std::to_string(id).c_str())), 1);
        }
        KLT_U32 error = 0;
        ASSERT_EQ(root.Save(IndexFile().c_str(), KLT_GetDck(), &error), 1);
    }

    // Writes a report file "report_NNNNNN.msr" with the texts.
    void WriteReportFile(KLT_U32 id, const ReportTexts &texts)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        // The report's time is id + 1, so reports with different ids differ in time and id 0 still
        // gets a nonzero one.
        FillSmallReport(report, texts, id + 1);
        char path[4096];
        ASSERT_EQ(KLT_BuildReportFileName(env.reportsDir.c_str(), id, path, sizeof path), 1);
        KLT_U32 error = 0;
        ASSERT_EQ(report.Save(path, nullptr, nullptr, &error), 1);
    }

    std::string IndexFile() const { return env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME); }

    // Flattens a list into ids in list order, so comparing the result checks order as well as
    // content. An id is held both by the list node and by the record, and the two must agree.
    static std::vector<KLT_U32> Ids(const Catalogue &list)
    {
        std::vector<KLT_U32> ids;
        for (auto *it = list.GetHead(); it; it = it->next) {
            EXPECT_EQ(it->GetId(), it->GetValue()->GetReportId());
            ids.push_back(it->GetId());
        }
        return ids;
    }

    // Must stay declared before index. Members are built in this order and destroyed in reverse,
    // and index is given pointers to parts of env.
    ReportStoreEnv env;
    KLT_SizeReportIndex index{&env.config, env.user.get(), &env.params};
};

TEST_F(ReportIndexTest, LoadOfMissingFileGivesEmptyCatalogue)
{
    // A file that does not exist counts as a successful load, not as an error.
    EXPECT_EQ(index.Load(), 1);
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.GetNextReportId(), 0u);
    EXPECT_EQ(index.GetReportsStatus(), 0u);
}

TEST_F(ReportIndexTest, LoadKeepsFileOrderAndCountsReports)
{
    WriteIndexFile({3, 7, 5});
    EXPECT_EQ(index.Load(), 1);
    EXPECT_EQ(Ids(index), (std::vector<KLT_U32>{3, 7, 5}));
    // The next id is one above the highest id, not above the last one read: 7 + 1 = 8, although 5
    // comes last in the file.
    EXPECT_EQ(index.GetNextReportId(), 8u);
    EXPECT_EQ(index.GetReportsStatus(), 3u);
    KLT_SizeReportInfo *info = nullptr;
    ASSERT_EQ(index.GetReportInfo(0, 7, &info), 1);
    EXPECT_STREQ(info->GetHostName(), "host7");
}

TEST_F(ReportIndexTest, AddSaveAndReloadKeepEveryRecord)
{
    KLT_U32 first = Add({.host = "alpha"}, 10);
    // The second report has a command id of its own, while the first takes the default KLT_NO_ID.
    // Both must be stored as given.
    KLT_U32 second = Add({.host = "beta"}, 20, 42);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(index.GetNextReportId(), 2u);
    EXPECT_EQ(index.GetReportsStatus(), 2u);

    KLT_SizeReportInfo *info = nullptr;
    ASSERT_EQ(index.GetReportInfo(0, first, &info), 1);
    EXPECT_EQ(info->GetCommandId(), KLT_NO_ID);
    EXPECT_STREQ(info->GetHostName(), "alpha");
    EXPECT_EQ(info->GetTotalFiles(), 3u);
    EXPECT_EQ(info->GetFileName(), env.ReportsFile("r0"));
    ASSERT_EQ(index.GetReportInfo(0, second, &info), 1);
    EXPECT_EQ(info->GetCommandId(), 42u);

    ASSERT_EQ(index.Save(), 1);
    struct stat st;
    ASSERT_EQ(stat(IndexFile().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. Only the owner may read and
    // write the saved index.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    KLT_SizeReportIndex reloaded(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(reloaded.Load(), 1);
    ASSERT_EQ(Ids(reloaded), Ids(index));
    // The two lists are walked in step. The loop would stop at the end of the shorter one, but the
    // id comparison above has already shown that they have equal length.
    for (auto *a = index.GetHead(), *b = reloaded.GetHead(); a && b; a = a->next, b = b->next)
        EXPECT_TRUE(a->GetValue()->IsSameRecord(*b->GetValue()));
    EXPECT_EQ(reloaded.GetNextReportId(), 2u);

    // Clearing also resets the id counter and the status, so numbering would start at 0 again.
    EXPECT_EQ(index.ClearAll(), 1);
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.GetNextReportId(), 0u);
    EXPECT_EQ(index.GetReportsStatus(), 0u);
}

// The status counts changes rather than records. Two adds make it 2, the failed delete of id 99
// leaves it there, and the real delete raises it to 3 while only one record remains.
TEST_F(ReportIndexTest, DeleteReportCountsOnlyRealDeletions)
{
    Add({});
    KLT_U32 id = Add({});
    EXPECT_EQ(index.DeleteReport(99), 0);
    EXPECT_EQ(index.GetReportsStatus(), 2u);
    EXPECT_EQ(index.DeleteReport(id), 1);
    EXPECT_EQ(index.GetReportsStatus(), 3u);
    EXPECT_EQ(Ids(index), (std::vector<KLT_U32>{0}));
    // Deleting the highest id does not free it: the next id stays 2, so id 1 is not handed out
    // again.
    EXPECT_EQ(index.GetNextReportId(), 2u);
}

TEST_F(ReportIndexTest, TooLongFilePathIsRefusedNotCut)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    // The path is 301 bytes long: the slash and 300 letters.
    std::string path = "/" + std::string(300, 'x');
    KLT_ReportCapture capture;
    // A recognisable start value shows that a refused add leaves the caller's id alone. The
    // refusal also stores no record and uses up no id.
    KLT_U32 id = 77;
    EXPECT_EQ(index.AddReport(KLT_NO_ID, &report, path.c_str(), &id), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.GetNextReportId(), 0u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "report file path is too long"), 1u);
}

// ---- filters -----------------------------------------------------------------------------------

TEST(ReportFilterTest, TextTestIgnoresCaseForEveryOperator)
{
    struct Case
    {
        // The table pins the operators down: 0 is contains, 1 is starts with, 2 is ends with and 3
        // is equals.
        KLT_U32 op;
        const char *pattern;
        const char *text;
        int match;
    };
    // An empty pattern matches every text under operators 0 to 2, but under 3 it matches only an
    // empty text. A pattern longer than the text fails even if the text is part of it. In the last
    // row the "t" folds, but "é" and "É" are different bytes and stay different.
    const Case cases[] = {
        {0, "cde", "ABCDEF", 1},   {0, "xyz", "ABCDEF", 0},    {0, "", "ABCDEF", 1},      {0, "", "", 1},
        {1, "abc", "ABCDEF", 1},   {1, "bcd", "ABCDEF", 0},    {1, "", "ABCDEF", 1},      {1, "abcdefg", "abcdef", 0},
        {2, "def", "ABCDEF", 1},   {2, "cde", "ABCDEF", 0},    {2, "", "ABCDEF", 1},      {2, "zabcdef", "abcdef", 0},
        {3, "abcdef", "ABCDEF", 1}, {3, "abcde", "ABCDEF", 0}, {3, "", "ABCDEF", 0},      {3, "", "", 1},
        {9, "cde", "abcdef", 1},   {9, "x", "abcdef", 0}, // any other operator: contains
        {2, "ÉTÉ", "ÉTÉ", 1},      {3, "Été", "ÉTÉ", 0},       // only ASCII letters fold
    };
    for (const Case &c : cases)
        EXPECT_EQ(KLT_SizeReportIndex::FilterReport(c.op, c.pattern, c.text), c.match)
            << "op " << c.op << " pattern '" << c.pattern << "' text '" << c.text << "'";

    // Both sides are cut to 259 bytes before the test.
    std::string long_text = std::string(259, 'a') + "tail";
    // The text has 263 bytes. The cut removes exactly "tail", so what remains ends in "aaa".
    EXPECT_EQ(KLT_SizeReportIndex::FilterReport(2, "tail", long_text.c_str()), 0);
    EXPECT_EQ(KLT_SizeReportIndex::FilterReport(2, "aaa", long_text.c_str()), 1);
}

TEST_F(ReportIndexTest, FilterReportsSelectsEveryFieldAndOperator)
{
    // These three reports get ids 0, 1 and 2 in the order they are added, and the expected lists
    // below name them by those ids.
    Add({.host = "Server-A", .label = "Daily", .title = "Home Report", .date = "2026/01/02", .time = "10:00:00",
         .description = "/home"});
    Add({.host = "server-b", .label = "Weekly", .title = "Media", .date = "2026/02/03", .time = "11:30:00",
         .description = "/srv/media"});
    Add({.host = "desk", .label = "daily-extra", .title = "home", .date = "2025/12/31", .time = "23:59:59",
         .description = "/home/user"});

    struct Case
    {
        // The fields are numbered 1 label, 2 title, 3 host, 4 date, 5 time and 6 description. The
        // operators are those of FilterReport.
        KLT_U32 field, op;
        const char *pattern;
        std::vector<KLT_U32> ids;
    };
    // Label "ly" with operator 2 picks "Daily" and "Weekly" but not "daily-extra", which only
    // contains it. Time "1" with operator 1 picks 10:00:00 and 11:30:00. Operator 7 is not one of
    // the four and falls back to contains.
    const Case cases[] = {
        {1, 0, "DAILY", {0, 2}},      {1, 1, "daily-", {2}},    {1, 2, "ly", {0, 1}},       {1, 3, "weekly", {1}},
        {2, 0, "home", {0, 2}},       {2, 3, "HOME", {2}},      {3, 1, "server", {0, 1}},   {3, 2, "-b", {1}},
        {4, 1, "2026", {0, 1}},       {4, 3, "2025/12/31", {2}}, {5, 0, ":59", {2}},       {5, 1, "1", {0, 1}},
        {6, 1, "/home", {0, 2}},      {6, 2, "MEDIA", {1}},     {6, 3, "/home", {0}},      {6, 7, "srv", {1}},
    };
    for (const Case &c : cases) {
        Catalogue out;
        // The first argument selects the file catalogue and the second turns the filter on.
        EXPECT_EQ(index.FilterReports(0, 1, c.field, c.op, c.pattern, &out), 1);
        EXPECT_EQ(Ids(out), c.ids) << "field " << c.field << " op " << c.op << " pattern " << c.pattern;
    }

    // Filter off: every record, field and operator not looked at; the records are the index's.
    Catalogue all;
    EXPECT_EQ(index.FilterReports(0, 0, 99, 99, "nothing", &all), 1);
    EXPECT_EQ(Ids(all), (std::vector<KLT_U32>{0, 1, 2}));
    KLT_SizeReportInfo *own = nullptr;
    index.GetReportInfo(0, 1, &own);
    // Pointers are compared, not contents: the output list refers to the very record the index
    // holds.
    EXPECT_EQ(all.GetListItem(1u)->GetValue(), own);

    // Filter on with a field outside 1-6 fails and names the field.
    for (const char *op : {"FilterReports", "CopyReports"}) {
        // Both methods must reject field 7 with the same message apart from the method name, so op
        // both picks the call and builds the expected text. The capture is created before the call
        // whose message it has to record.
        KLT_ReportCapture capture;
        Catalogue out;
        int result = std::strcmp(op, "CopyReports") == 0 ? index.CopyReports(0, 1, 7, 0, "", &out)
                                                         : index.FilterReports(0, 1, 7, 0, "", &out);
        EXPECT_EQ(result, 0) << op;
        EXPECT_EQ(out.Count(), 0u);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, (std::string("KLT_SizeReportIndex::") + op +
                                                ": unsupported filter mode - 7").c_str()), 1u);
    }
}

TEST_F(ReportIndexTest, CopyReportsHandsOutIndependentClones)
{
    Catalogue empty;
    // Copying from an empty catalogue succeeds and gives an empty list.
    EXPECT_EQ(index.CopyReports(0, 1, 3, 0, "x", &empty), 1);
    EXPECT_EQ(empty.Count(), 0u);

    Add({.host = "keep"});
    Add({.host = "other"});
    Catalogue copies;
    // Field 3 with operator 3 compares the whole host name without regard to case, so "KEEP"
    // selects "keep" and leaves "other" out.
    ASSERT_EQ(index.CopyReports(0, 1, 3, 3, "KEEP", &copies), 1);
    ASSERT_EQ(Ids(copies), (std::vector<KLT_U32>{0}));
    KLT_SizeReportInfo *own = nullptr;
    index.GetReportInfo(0, 0, &own);
    KLT_SizeReportInfo *copy = copies.GetHead()->GetValue();
    // A different address with equal content is what makes this a clone and not a shared record.
    EXPECT_NE(copy, own);
    EXPECT_TRUE(copy->IsSameRecord(*own));
    // The index is emptied before the clone is read, which shows that the clone does not lean on
    // the index's records. own is not used after this point.
    index.ClearAll();
    EXPECT_STREQ(copy->GetHostName(), "keep");
    // The clones belong to the caller, so the test deletes the one it received.
    delete copy;
}

TEST_F(ReportIndexTest, FindAndExistenceLookups)
{
    // Reports a and c share signature and command id and differ in time. Report b has a signature
    // and a command id of its own.
    KLT_U32 a = Add({.host = "h", .label = "L", .signature = "/x"}, 100, 5);
    KLT_U32 b = Add({.host = "h", .label = "L", .signature = "/y"}, 200, 6);
    KLT_U32 c = Add({.host = "h", .label = "L", .signature = "/x"}, 300, 5);

    Catalogue found;
    EXPECT_EQ(index.FindReports(5, &found), 1);
    EXPECT_EQ(Ids(found), (std::vector<KLT_U32>{a, c}));

    // Same data (host, label, signature) and strictly newer.
    EXPECT_EQ(index.IsNewerReportExists(a), 1);
    // Report a (time 100) has a newer match in c (time 300). Report b has none, because c is newer
    // but has another signature. For c the only match, a, is older. An unknown id also gives 0.
    EXPECT_EQ(index.IsNewerReportExists(b), 0);
    EXPECT_EQ(index.IsNewerReportExists(c), 0);
    EXPECT_EQ(index.IsNewerReportExists(1234u), 0);

    KLT_U32 id = 999;
    // The date and time are those a report carries when the test sets neither. The id is set back
    // to 999 before each call, so a failed lookup can be seen to leave it untouched.
    EXPECT_EQ(index.IsReportExists(0, "2026/12/14", "05:16:52", "h", "L", "/y", &id), 1);
    EXPECT_EQ(id, b);
    id = 999;
    EXPECT_EQ(index.IsReportExists(0, "2026/12/14", "05:16:52", "H", "L", "/y", &id), 0); // exact case
    EXPECT_EQ(id, 999u);
    KLT_SizeReportInfo *info = nullptr;
    index.GetReportInfo(0, c, &info);
    // This overload takes its texts from a record, here that of c. The times given to Add, 100 and
    // 300, play no part in the match, so a is found first.
    EXPECT_EQ(index.IsReportExists(0, info, &id), 1);
    EXPECT_EQ(id, a); // the first record with the same five texts
}

TEST_F(ReportIndexTest, FillFilterValuesCountsNewestFirst)
{
    Add({.host = "A"});
    Add({.host = "B"});
    Add({.host = "A"});
    Add({.host = ""}); // empty texts are skipped

    // Reads the fields as name and value pairs in order. A vector is needed rather than a map,
    // because one name can occur twice, as "Show All" does below.
    auto fields = [](KLT_ConfigObj &obj) {
        std::vector<std::pair<std::string, std::string>> out;
        for (KLT_Field *f = obj.GetHead(); f; f = f->GetNext())
            out.emplace_back(f->GetName(), f->GetValue());
        return out;
    };
    KLT_ConfigObj values("Values");
    // A field left from earlier use must be gone after the fill, so the results below do not
    // contain it.
    values.AddField("stale", "1", 0);
    // Values appear in the order they are met from the newest report back, here "A" and then "B",
    // with the number of reports as the field's value. The last argument decides whether a total
    // is put in front.
    ASSERT_EQ(index.FillFilterValues(0, 3, &values, 0), 1);
    EXPECT_EQ(fields(values), (std::vector<std::pair<std::string, std::string>>{{"A", "2"}, {"B", "1"}}));

    // The total counts all reports, including the one with an empty host: 2 + 1 + 1 = 4, although
    // only two values are listed.
    ASSERT_EQ(index.FillFilterValues(0, 3, &values, 1), 1);
    EXPECT_EQ(fields(values),
              (std::vector<std::pair<std::string, std::string>>{{"Show All", "4"}, {"A", "2"}, {"B", "1"}}));

    // A report whose text is "Show All" is a value of its own and leaves the total alone.
    Add({.host = "Show All"});
    Add({.host = "Show All"});
    // Two more reports raise the total from 4 to 6. The newest host text is now "Show All", so it
    // comes first among the values, right behind the total of the same name.
    ASSERT_EQ(index.FillFilterValues(0, 3, &values, 1), 1);
    EXPECT_EQ(fields(values), (std::vector<std::pair<std::string, std::string>>{
                                  {"Show All", "6"}, {"Show All", "2"}, {"A", "2"}, {"B", "1"}}));

    KLT_ReportCapture capture;
    EXPECT_EQ(index.FillFilterValues(0, 0, &values, 0), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportIndex::FillFilterValues: unsupported filter mode - 0"), 1u);
}

// The same mode number can mean different things to different methods: 2 finds nothing in
// GetReportInfo but walks the file catalogue in FilterReports.
TEST_F(ReportIndexTest, ModeRulesOfLookupsAndFilters)
{
    Add({});
    KLT_SizeReportInfo *info = nullptr;
    // GetReportInfo: any mode but 0 looks in the SQL catalogue (not read again).
    EXPECT_EQ(index.GetReportInfo(0, 0, &info), 1);
    EXPECT_EQ(index.GetReportInfo(2, 0, &info), 0);
    // FilterReports: only mode 1 selects the SQL catalogue; 2 walks the file catalogue.
    Catalogue out;
    EXPECT_EQ(index.FilterReports(2, 0, 0, 0, "", &out), 1);
    EXPECT_EQ(out.Count(), 1u);
    // Mode 1 with the database option off fails.
    env.user->SetEnableOdbc(0);
    Catalogue sql;
    EXPECT_EQ(index.FilterReports(1, 0, 0, 0, "", &sql), 0);
    KLT_ConfigObj parent("Reports");
    EXPECT_EQ(index.Serialize(1, &parent), 0);
    EXPECT_EQ(index.Serialize(0, &parent), 1);
    // One field after both calls shows that the failed mode 1 call added nothing to parent. The
    // field is named by the report's id.
    EXPECT_EQ(parent.GetFieldCount(), 1u);
    EXPECT_STREQ(parent.GetHead()->GetName(), "0");
}

TEST_F(ReportIndexTest, ShowListsTheCatalogue)
{
    testing::internal::CaptureStdout();
    index.Show();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No disk space analysis reports to show.\n");
    // Reading the captured output ends the capture, so a new one is started before the second
    // Show.
    Add({});
    testing::internal::CaptureStdout();
    index.Show();
    char expected[256];
    // The id is padded to five columns and the profile name to 28, so "Default Profile", with 15
    // characters, is followed by 13 spaces and then the separator.
    std::snprintf(expected, sizeof expected, "%-5u %s %s %-28s %s\n", 0u, "2026/12/14", "05:16:52", "Default Profile",
                  "Completed");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// ---- lost or damaged index ---------------------------------------------------------------------

TEST_F(ReportIndexTest, ReportFileNamesAreParsedStrictly)
{
    struct Case
    {
        const char *name;
        int ok;
        KLT_U32 id;
    };
    // An id has at least six digits, and more than six only without a leading zero, so each id has
    // one valid spelling: "000042" passes while "00042" and "0000042" do not. The highest id
    // accepted is 4294967294; the largest 32-bit value is refused. Nothing may come before or
    // after the expected name.
    const Case cases[] = {
        {"report_000000.msr", 1, 0},      {"report_000042.msr", 1, 42},   {"report_1234567.msr", 1, 1234567},
        {"report_4294967294.msr", 1, 4294967294u},
        {"report_4294967295.msr", 0, 0},  {"report_99999999999.msr", 0, 0}, {"report_00042.msr", 0, 0},
        {"report_0000042.msr", 0, 0},     {"report_000042.msr.tmp", 0, 0}, {"report_000042.msx", 0, 0},
        {"xreport_000042.msr", 0, 0},     {"report_00004a.msr", 0, 0},     {"report_index.msx", 0, 0},
    };
    for (const Case &c : cases) {
        KLT_U32 id = 7;
        EXPECT_EQ(KLT_SizeReportIndex::ParseReportFileName(c.name, &id), c.ok) << c.name;
        // The id is compared only after a successful parse; for refused names the table's 0 is a
        // filler.
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
}

TEST_F(ReportIndexTest, IdsResumeAboveReportFilesWhenIndexIsMissingOrBehind)
{
    // The highest file number, 11, sets the next id to 12, even though neither report is in the
    // catalogue.
    WriteReportFile(4, {});
    WriteReportFile(11, {});
    EXPECT_EQ(index.Load(), 1);
    EXPECT_EQ(index.Count(), 0u); // a missing index is an empty store
    EXPECT_EQ(index.GetNextReportId(), 12u);

    // An index that lists fewer reports than the directory holds (a store cut short).
    WriteIndexFile({2});
    EXPECT_EQ(index.Load(), 1);
    EXPECT_EQ(Ids(index), (std::vector<KLT_U32>{2}));
    EXPECT_EQ(index.GetNextReportId(), 12u);

    // Ids are also skipped at hand-out time when a file appeared since.
    WriteReportFile(12, {});
    EXPECT_EQ(index.SkipUsedReportIds(env.reportsDir.c_str()), 13u);
}

TEST_F(ReportIndexTest, DamagedIndexIsRebuiltFromReportFiles)
{
    struct Damage
    {
        const char *what;
        std::string content;
    };
    KLT_ConfigObj dup_root(KLT_REPORT_INDEX_ROOT_NAME);
    // Two records with the same name and the same id make a file that can be read but breaks the
    // rule of unique ids.
    for (KLT_U32 id : {1u, 1u}) {
        KLT_SizeReportInfo info;
        info.SetReportId(id);
        info.Serialize(dup_root.AddConfigObj("1"));
    }
    std::string duplicate;
    dup_root.SaveToBuffer(duplicate, KLT_GetDck(), nullptr);
    KLT_ConfigObj noid_root(KLT_REPORT_INDEX_ROOT_NAME);
    // This record has a host name but no id, so it cannot be placed in the catalogue.
    noid_root.AddConfigObj("3")->AddField("HostName", "h", 0);
    std::string no_id;
    noid_root.SaveToBuffer(no_id, KLT_GetDck(), nullptr);
    // A valid index of reports 1 and 3, used only as the source for the "cut short" case, which
    // keeps its first half.
    KLT_ConfigObj good_root(KLT_REPORT_INDEX_ROOT_NAME);
    for (KLT_U32 id : {1u, 3u}) {
        KLT_SizeReportInfo info;
        info.SetReportId(id);
        info.Serialize(good_root.AddConfigObj(std::to_string(id).c_str()));
    }
    std::string good;
    good_root.SaveToBuffer(good, KLT_GetDck(), nullptr);
    const Damage damages[] = {
        {"garbage", "\x01\x02 not an index"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"duplicate id", duplicate},
        {"record without id", no_id},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        // Every round starts from an empty directory. Otherwise the rebuilt index and the
        // set-aside copy of the round before would upset the count of kept files.
        fs::remove_all(env.reportsDir);
        fs::create_directories(env.reportsDir);
        // Report 3 is written before report 1, yet the rebuilt list is expected as 1, 3: the order
        // follows the ids and not the order of writing.
        WriteReportFile(3, {.host = "three"});
        WriteReportFile(1, {.host = "one"});
        { std::ofstream(env.ReportsFile("report_000002.msr")) << "damaged report"; }
        { std::ofstream(IndexFile(), std::ios::binary) << d.content; }

        KLT_ReportCapture capture;
        // The same index object is loaded in each round, so a result of exactly two records also
        // shows that Load replaces what it held before.
        EXPECT_EQ(index.Load(), 1);
        EXPECT_EQ(Ids(index), (std::vector<KLT_U32>{1, 3}));
        KLT_SizeReportInfo *info = nullptr;
        ASSERT_EQ(index.GetReportInfo(0, 3, &info), 1);
        EXPECT_STREQ(info->GetHostName(), "three");
        EXPECT_EQ(info->GetFileName(), env.ReportsFile("report_000003.msr"));
        EXPECT_EQ(index.GetNextReportId(), 4u);
        EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "report index is damaged"), 1u);
        // A report file that cannot be read is named in a notice and left out, and the rebuild
        // goes on with the others.
        EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "report_000002.msr"), 1u);

        // The damaged index is kept beside, and the rebuilt one was written.
        size_t kept = 0;
        // Searching with rfind from position 0 tests for a prefix, and each match adds 1. The rest
        // of the name is left open.
        for (const auto &name : env.ReportsFiles())
            kept += name.rfind("report_index.msx.corrupt-", 0) == 0;
        EXPECT_EQ(kept, 1u);
        // A second index object reads the directory afresh, so its records can only come from what
        // the rebuild left on disk.
        KLT_SizeReportIndex again(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(again.Load(), 1);
        EXPECT_EQ(Ids(again), (std::vector<KLT_U32>{1, 3}));
    }
}

TEST_F(ReportIndexTest, UnreadableIndexFailsWithoutTouchingFiles)
{
    // Root is not bound by the permission bits, so the chmod below would not make the file
    // unreadable.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    WriteIndexFile({0});
    WriteReportFile(5, {});
    chmod(IndexFile().c_str(), 0);
    // An index that exists but cannot be opened is a failure, unlike a missing or damaged one, and
    // is not rebuilt. The next id still rises above report file 5, giving 6.
    EXPECT_EQ(index.Load(), 0);
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.GetNextReportId(), 6u);
    chmod(IndexFile().c_str(), 0600);
}

TEST_F(ReportIndexTest, DefaultReportsDirectoryFollowsXdgDataHome)
{
    // An empty setting selects the default directory. The second index shows that the same default
    // is reached with no config, user or parameters at all.
    env.user->SetReportsDirectory("");
    char dir[4096];
    ASSERT_EQ(index.GetReportsDirectory(dir, sizeof dir), 1);
    EXPECT_EQ(std::string(dir), env.Path("data") + "/orvandi/reports");
    KLT_SizeReportIndex free_standing(nullptr, nullptr, nullptr);
    ASSERT_EQ(free_standing.GetReportsDirectory(dir, sizeof dir), 1);
    EXPECT_EQ(std::string(dir), env.Path("data") + "/orvandi/reports");

    struct Case
    {
        const char *dir, *name, *joined;
    };
    // Exactly one slash joins the parts, however many the directory ends with, and the root
    // directory keeps its only one.
    const Case joins[] = {{"/", "x", "/x"}, {"/a/", "x", "/a/x"}, {"/a//", "x", "/a/x"}, {"/a", "x", "/a/x"}};
    for (const Case &c : joins) {
        char out[64];
        ASSERT_EQ(KLT_JoinPath(c.dir, c.name, out, sizeof out), 1);
        EXPECT_STREQ(out, c.joined);
    }
    // "/abcdef/x" needs 9 characters and a terminator, 10 bytes in all, so a buffer of 8 makes the
    // call fail.
    char small[8];
    EXPECT_EQ(KLT_JoinPath("/abcdef", "x", small, sizeof small), 0);
}

} // namespace
