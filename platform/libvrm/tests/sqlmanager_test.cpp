// The report database: records, the SQL manager and disk-space reports stored into and loaded
// from SQLite (the embedded default, through its ODBC driver) and a real MariaDB server.
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReporter.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlBatchInsert.h"
#include "KLT_SqlManager.h"
#include "KLT_SqlStatement.h"
#include "sql_test_env.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- records and helpers (no database) --------------------------------------------------------

TEST(SqlRecords, TypeDescriptions)
{
    // Known types are looked up one by one, not as a range: 205 lies between valid numbers and
    // still gets the text for an invalid type, as do 0 and KLT_NO_ID.
    struct Case
    {
        KLT_U32 type;
        const char *text;
    } cases[] = {{201, "Duplicate Files"}, {202, "Disk Space Analysis"}, {203, "File Classification"},
                 {204, "Disk Change Monitor"}, {205, "Invalid Report Type"}, {208, "File Search"},
                 {0, "Invalid Report Type"}, {KLT_NO_ID, "Invalid Report Type"}};
    KLT_SqlReportInfo info;
    for (const Case &c : cases) {
        info.SetReportType(c.type);
        EXPECT_STREQ(info.GetTypeDescription(), c.text) << c.type;
    }
}

TEST(SqlRecords, DateIsCopiedAndTextsAreBounded)
{
    KLT_SqlReportInfo info;
    tagKLT_DATE date = {2026, 12, 14, 1, {0, 0, 0}};
    tagKLT_TIME time = {23, 59, 58, 0, 999, 0};
    info.SetDate(&date);
    info.SetTime(&time);
    // The caller's structures are changed after the set calls; the old values below show that the
    // record keeps copies and no pointers to them.
    date.year = 1999;
    time.hour = 1;
    EXPECT_EQ(info.GetDate()->year, 2026);
    EXPECT_EQ(info.GetDate()->day, 14);
    EXPECT_EQ(info.GetTime()->hour, 23);
    EXPECT_EQ(info.GetTime()->milliseconds, 999);
    std::string long_text(400, 'h');
    info.SetHostName(long_text.c_str());
    // A text that is too long is shortened and not refused: 400 characters leave 259.
    EXPECT_EQ(std::strlen(info.GetHostName()), 259u);
}

TEST(SqlRecords, ListCopiesOwnTheirRecords)
{
    KLT_SqlReportList list;
    // The list takes the record over, so nothing here deletes it. After ClearAll on the source
    // both copies still find the item under id 7, so each list holds records of its own.
    auto *info = new KLT_SqlReportInfo();
    info->SetReportTitle("one");
    ASSERT_EQ(list.AddItemToTail(info, 7u), 1);
    KLT_SqlReportList copy(list);
    KLT_SqlReportList assigned;
    assigned = list;
    list.ClearAll();
    KLT_SqlReportInfo *got = nullptr;
    ASSERT_EQ(copy.GetItem(7u, &got), 1);
    EXPECT_STREQ(got->GetReportTitle(), "one");
    ASSERT_EQ(assigned.GetItem(7u, &got), 1);
    EXPECT_STREQ(got->GetReportTitle(), "one");
}

TEST(SqlManagerOffline, CountersAndClausesAndSchemas)
{
    KLT_SqlManager m(nullptr, nullptr, nullptr);
    m.SetNextDirId(7);
    // The counter hands out its present value and then moves on, so a start of 7 gives 7 and then
    // 8.
    EXPECT_EQ(m.GetNextDirId(), 7u);
    EXPECT_EQ(m.GetNextDirId(), 8u);
    m.SetNextGroupId(KLT_NO_ID);
    // KLT_NO_ID is itself handed out once, as the highest value, before the 32-bit counter starts
    // again at 0, so here it is no sign of failure.
    EXPECT_EQ(m.GetNextGroupId(), KLT_NO_ID);
    EXPECT_EQ(m.GetNextGroupId(), 0u); // wraps
    m.SetNextClassId(3);
    m.SetNextSetId(5);
    EXPECT_EQ(m.GetNextClassId(), 3u);
    EXPECT_EQ(m.GetNextSetId(), 5u);
    EXPECT_EQ(m.GetNextSetId(), 6u);

    struct Case
    {
        // clause and key are the two parts that differ in a column definition of the form id, key
        // type, NOT NULL, clause, PRIMARY KEY. SQLite numbers rows by itself only for the exact
        // type INTEGER, which is why that one is not INT, and SERIAL brings its own counter, so
        // both have an empty clause.
        KLT_U32 type;
        const char *clause;
        const char *key;
    } cases[] = {{0, "IDENTITY(1,1)", "INT"}, {1, "AUTO_INCREMENT", "INT"}, {2, "", "INTEGER"}, {3, "", "SERIAL"}, {4, "", "INT"}};
    for (const Case &c : cases) {
        m.SetServerType(c.type);
        EXPECT_STREQ(m.GetAutoIncrement(), c.clause) << c.type;
        EXPECT_STREQ(m.GetKeyColumnType(), c.key) << c.type;
    }

    KLT_ReportCapture capture;
    EXPECT_STREQ(m.GetTableSchema("no_such_table"), "");
    // An unknown name gives an empty text, not a null pointer, and one error in the log.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "Invaid SQL table schema name - no_such_table"), 1u);
    EXPECT_NE(std::strstr(m.GetTableSchema("report_tree"), "seq BIGINT NOT NULL PRIMARY KEY"), nullptr);
    KLT_SqlManager copy(m);
    KLT_SqlManager assigned(nullptr, nullptr, nullptr);
    assigned = m;
    EXPECT_STREQ(copy.GetTableSchema("reports"), m.GetTableSchema("reports"));
    EXPECT_STREQ(assigned.GetTableSchema("reports"), m.GetTableSchema("reports"));
}

TEST(SqlManagerOffline, FormatSqlStringNeverCutsAnEscape)
{
    KLT_SqlManager m(nullptr, nullptr, nullptr);
    struct Case
    {
        KLT_U32 type;
        const char *text;
        // capacity includes the closing zero. Two quotes become four characters, so 5 is enough
        // and 4 is not; a result that does not fit is dropped whole and leaves an empty string,
        // because half an escaped pair would leave a quote open.
        KLT_U32 capacity;
        const char *out;
    } cases[] = {
        {2, "it's", 64, "it''s"},
        {2, "a\\b", 64, "a\\b"},
        {1, "a\\'b", 64, "a\\\\''b"},
        {1, "x\\", 64, "x\\\\"},
        {2, "''", 5, "''''"},
        {2, "''", 4, ""}, // would not fit whole
        {2, "ab'", 4, ""},
        {2, "", 4, ""},
    };
    for (const Case &c : cases) {
        m.SetServerType(c.type);
        char buffer[64];
        // Quotes are doubled for both types, backslashes only for type 1: there a\'b grows from 4
        // to 6 characters. The return value is the length of the result, 0 when it did not fit.
        KLT_U32 n = m.FormatSqlString(c.text, buffer, c.capacity);
        EXPECT_STREQ(buffer, c.out) << c.text;
        EXPECT_EQ(n, std::strlen(c.out)) << c.text;
    }
}

// ---- against real databases -------------------------------------------------------------------

using Kind = OrvSqlTestEnv::Kind;

std::string KindName(const ::testing::TestParamInfo<Kind> &info) { return OrvSqlTestEnv::KindName(info.param); }

// Counts the files that a store or a load reports.
class FileCounter : public KLT_ProgressObj
{
public:
    KLT_U32 GetProgress() override { return 0; }
    void SetProgress(KLT_U32) override {}
    KLT_U32 GetProcessStatus() override { return 0; }
    const char *GetStatusString() override { return ""; }
    // Counted once for each file, so tests compare it exactly; UpdateProgressFiles has no fixed
    // number of calls and is only expected at least once.
    void AddProgressFiles() override { ++files; }
    void UpdateProgressFiles() override { ++updates; }
    KLT_U32 files = 0;
    KLT_U32 updates = 0;
};

// Texts that must come back unchanged.
const char *const kTricky = "It's \"quoted\" \\ back\\slash -- comment; DROP TABLE orv_reports; --\\";

// Connects db afresh for each test and database kind, and keeps the access data so that Connect
// can open further connections for other managers. MakeReport builds a report to store, and Count
// asks the database directly, past the report functions.
class SqlReportTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
            GTEST_SKIP() << "MariaDB server not installed (scripts/setup.sh installs it)";
        std::string why = OrvSqlTestEnv::Get().Prepare(GetParam(), &source, &user, &password);
        ASSERT_TRUE(why.empty()) << why;
        ASSERT_EQ(Connect(&db), 1);
        // Indexed with GetParam(), so its order must follow the Kind values. The check proves that
        // Connect has set the server type.
        const KLT_U32 kinds[] = {KLT_SQL_SERVER_SQLITE, KLT_SQL_SERVER_MYSQL, KLT_SQL_SERVER_POSTGRESQL};
        ASSERT_EQ(db.GetServerType(), kinds[GetParam()]);
        if (GetParam() != OrvSqlTestEnv::SQLite) {
            ASSERT_EQ(OrvSqlTestEnv::DropAllTables(&db), 1);
        }
    }

    // Another connection to the same database.
    int Connect(KLT_SqlManager *manager)
    {
        // EXPECT is used because ASSERT needs a function without a return value; callers that
        // cannot go on check the result themselves.
        char error[4096] = {};
        int ok = manager->Connect(source.c_str(), user.c_str(), password.c_str(), error, sizeof error);
        EXPECT_EQ(ok, 1) << error;
        return ok;
    }

    long long Count(const char *query)
    {
        KLT_SqlStatement st(&db);
        // -1 stands for any failure. No COUNT query can return it, so a broken query is never
        // taken for an empty table.
        if (!st.Prepare(query) || !st.Execute() || st.Fetch() != 1)
            return -1;
        return st.GetInt(1);
    }

    // A report of a few directories and files with every field set.
    std::unique_ptr<KLT_SizeReport> MakeReport(const char *time_text, const char *title = kTricky)
    {
        auto r = std::make_unique<KLT_SizeReport>(nullptr, nullptr, nullptr);
        // The 99 does not survive a store: the database gives an id of its own, and tests put that
        // id into the original before they compare the two reports.
        r->SetReportId(99);
        r->SetCommandId(4);
        r->SetReportStatus(1);
        r->SetAbsTime(133000000000000000ull);
        r->SetFileName("/var/reports/report_000099.msr");
        r->SetDate("2026-12-14");
        r->SetTime(time_text);
        r->SetHostName("host'; --\\");
        r->SetUserName("O'Brien");
        r->SetReportTitle(title);
        r->SetCommandName("cmd;--");
        r->SetLabel("label \"x\"");
        r->SetInputSignature("sig\\");
        r->SetInputDescription("caf\xc3\xa9 \xe6\x97\xa5");
        r->SetTotalDirs(3);
        r->SetTotalFiles(4);
        r->SetTotalSpace(0xFFFFFFFFFFFFull);
        r->SetProcessedDirs(3);
        r->SetProcessedFiles(4);
        r->SetProcessedSpace(1234);
        r->SetExcludedDirs(1);
        r->SetExcludedFiles(2);
        r->SetExcludedSpace(77);
        r->SetReportLevels(5);
        r->SetFilesPerDir(10);
        r->SetVersion("1.2.3");
        r->SetComment(kTricky);
        r->SetProcessTime(987654321);
        // One third has no exact decimal form, so it compares equal after a load only if the
        // stored value kept enough digits.
        r->SetFilesPerSec(1.0 / 3.0);
        r->SetExportLevels(2);
        r->SetExportPerLevel(20);
        r->SetSortingMode(1);
        r->SetShowUsers(1);
        r->GetInputs()->AddItemToTail(1u, "/home/it's", 0u);
        r->GetInputs()->AddItemToTail(2u, 1u);
        r->GetInputs()->SetNextItemId(2);
        KLT_UserInfo *u = nullptr;
        r->GetUserList()->AddUser("root", &u);
        u->AddFile(100);
        r->GetUserList()->AddUser("d'Artagnan\\", &u);
        u->SetUserId(1000);
        r->GetUserList()->SetReportId(99);

        // Builds three directories and four files, the same numbers as the totals set above. The
        // pointer returned for a directory is the parent for the entries below it.
        KLT_SizeTreeWriter w(r->GetSizeTree());
        KLT_SizeEntryInfo info;
        info.creationTime = 1;
        info.modificationTime = 2;
        info.accessTime = 3;
        info.ownerId = 1;
        info.attributes = 0x20;
        info.hardLinks = 2;
        KLT_SizeTree *top = w.AddDirectory(r->GetSizeTree(), "/home/it's", 10, info);
        KLT_SizeTree *sub = w.AddDirectory(top, "sub -- dir;", 11, info);
        w.AddDirectory(top, "empty", 5, info);
        // info is reused and changed between the calls, so their order decides what is stored:
        // a'b.txt and the odd name get 5000 bytes, zero and rootfile 0, and rootfile alone has
        // KLT_NO_ID as its owner.
        info.size = 5000;
        w.AddFile(top, "a'b.txt", 7, info, 4096);
        const char odd[] = "bad\xff\xfe name\\";
        // sizeof counts the closing zero too, hence the - 1. The two bytes after bad are not UTF-8
        // and must come back unchanged.
        w.AddFile(sub, odd, sizeof odd - 1, info, 512);
        info.size = 0;
        w.AddFile(sub, "zero", 4, info, 0);
        info.ownerId = KLT_NO_ID;
        w.AddFile(r->GetSizeTree(), "rootfile", 8, info, 1);
        return r;
    }

    std::string source, user, password;
    KLT_SqlManager db{nullptr, nullptr, nullptr};
};

TEST_P(SqlReportTest, StoredReportLoadsBackEqual)
{
    auto report = MakeReport("10:00:00");
    // error starts at 1 to show that a successful store sets it to 0.
    KLT_U32 id = KLT_NO_ID, error = 1;
    FileCounter stored, read;
    ASSERT_EQ(db.StoreSizeReport(report.get(), &id, &error, &stored), 1) << error;
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(stored.files, 4u); // every file once
    EXPECT_GE(stored.updates, 1u);

    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(id, &loaded, 1, &error, &read), 1) << error;
    EXPECT_EQ(read.files, 4u);
    EXPECT_GE(read.updates, 1u);
    report->SetReportId(id); // the database gives the id
    EXPECT_TRUE(loaded.IsSameContent(*report));
    EXPECT_STREQ(loaded.GetReportTitle(), kTricky);
    EXPECT_STREQ(loaded.GetComment(), kTricky);
    EXPECT_STREQ(loaded.GetHostName(), "host'; --\\");
    tagKLT_SIZE_LIST_ITEM *top = nullptr;
    // The whole path is one entry below the root, slashes included; the names further down are
    // single components.
    ASSERT_EQ(loaded.GetSizeTree()->GetItem("/home/it's", &top), 1);
    KLT_SizeTree *sub = nullptr;
    ASSERT_EQ(top->GetSubTree()->GetDirectory("sub -- dir;", &sub), 1);
    tagKLT_SIZE_LIST_ITEM *odd = nullptr;
    EXPECT_EQ(sub->GetItem("bad\xff\xfe name\\", &odd), 1);

    // Flag 0: the record, extras and users, no tree.
    KLT_SizeReport head(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(id, &head, 0, &error), 1);
    EXPECT_TRUE(head.IsSameRecord(*report));
    EXPECT_EQ(head.GetUserList()->Count(), 2u);
    EXPECT_EQ(head.GetSizeTree()->GetFirstItem(), nullptr);

    // A load into a used report leaves nothing of its old content.
    auto used = MakeReport("11:11:11", "other");
    ASSERT_EQ(db.LoadSizeReport(id, used.get(), 1, &error), 1);
    EXPECT_TRUE(used->IsSameContent(*report));
}

// A report of a real scan keeps its results, user and input texts through the database.
TEST_P(SqlReportTest, ScannedReportKeepsResultsUserAndInputs)
{
    OrvSqlTestEnv &env = OrvSqlTestEnv::Get();
    // Runs for several database kinds in one process share env.Dir(), so the number keeps the
    // names apart and mkdir from failing on the second run.
    static int n = 0;
    const std::string tree = env.Dir() + "/scanned" + std::to_string(++n);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    for (const char *name : {"/one", "/two"}) {
        FILE *f = std::fopen((tree + name).c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("content", f);
        std::fclose(f);
    }
    KLT_SizeManager engine(nullptr, nullptr, nullptr);
    KLT_SizeCommand profile(nullptr);
    profile.SetName("Scanned");
    profile.AddInputDir(tree.c_str());
    // The engine is used in this order: Init with the profile, StartProcess, Wait for the end of
    // the scan, StopProcess. The report is read only after that; it stays with the engine, and
    // nothing here frees it.
    ASSERT_EQ(engine.Init(&profile), 1);
    ASSERT_EQ(engine.StartProcess(), 1);
    engine.Wait(KLT_INFINITE);
    engine.StopProcess(0);
    KLT_SizeReport *report = engine.GetSizeReport();
    // MakeReport leaves the results empty, so it is this scanned report that carries the nine
    // fields through orv_report_results.
    ASSERT_EQ(report->GetResults()->GetFieldCount(), 9u);
    ASSERT_STREQ(report->GetInputSignature(), tree.c_str());

    KLT_U32 id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(report, &id, &error), 1) << error;
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(id, &loaded, 1, &error), 1) << error;
    EXPECT_STREQ(loaded.GetUserName(), report->GetUserName());
    EXPECT_STREQ(loaded.GetInputSignature(), tree.c_str());
    EXPECT_STREQ(loaded.GetInputDescription(), tree.c_str());
    std::string mine, theirs;
    ASSERT_EQ(report->GetResults()->SaveToBuffer(mine, nullptr, nullptr), 1);
    ASSERT_EQ(loaded.GetResults()->SaveToBuffer(theirs, nullptr, nullptr), 1);
    EXPECT_EQ(theirs, mine);
    report->SetReportId(id);
    EXPECT_TRUE(loaded.IsSameContent(*report));
    // Deleting the report takes its results along.
    ASSERT_EQ(db.DeleteReport(id), 1);
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("SELECT COUNT(*) FROM orv_report_results WHERE report_id = ?"), 1);
    st.BindInt(1, id);
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Fetch(), 1);
    EXPECT_EQ(st.GetU32(1), 0u);
}

TEST_P(SqlReportTest, ReporterStoresAndLoadsOnItsThread)
{
    auto report = MakeReport("10:30:00");
    KLT_SizeReporter reporter(nullptr, nullptr, nullptr);
    // Mode 3 is refused by StartProcess itself, while a missing report further down is found out
    // only after the thread has started.
    EXPECT_EQ(reporter.StartProcess(&db, report.get(), 0, 3), 0); // not a mode
    ASSERT_EQ(reporter.StartProcess(&db, report.get(), KLT_NO_ID, KLT_SizeReporter::kSqlStore), 1);
    // The thread works on db and on the report, so the test touches neither before Wait returns.
    // After it, the status tells success with 1, and the same reporter can be started again.
    ASSERT_EQ(reporter.Wait(KLT_INFINITE), KLT_WAIT_OK);
    ASSERT_EQ(reporter.GetProcessStatus(), 1u) << reporter.GetStatusCode();
    KLT_U32 id = reporter.GetReportId();
    ASSERT_NE(id, KLT_NO_ID);

    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(reporter.StartProcess(&db, &loaded, id, KLT_SizeReporter::kSqlLoad), 1);
    ASSERT_EQ(reporter.Wait(KLT_INFINITE), KLT_WAIT_OK);
    ASSERT_EQ(reporter.GetProcessStatus(), 1u) << reporter.GetStatusCode();
    report->SetReportId(id);
    EXPECT_TRUE(loaded.IsSameContent(*report));

    // A report that is not there: the thread ends with status 0 and the reason.
    KLT_ReportCapture quiet;
    // Starting succeeds although the report does not exist: the result of the start says nothing
    // about the load, only the status after Wait does.
    ASSERT_EQ(reporter.StartProcess(&db, &loaded, id + 1000, KLT_SizeReporter::kSqlLoad), 1);
    ASSERT_EQ(reporter.Wait(KLT_INFINITE), KLT_WAIT_OK);
    EXPECT_EQ(reporter.GetProcessStatus(), 0u);
    EXPECT_NE(reporter.GetStatusCode(), 0u);
}

TEST_P(SqlReportTest, ListDeleteAndUsersTable)
{
    KLT_U32 ids[3];
    const char *times[3] = {"09:00:00", "09:30:00", "10:00:00"};
    for (int i = 0; i < 3; ++i) {
        // The time is what sets the three apart, since a report with the same type, date, time and
        // host would be refused as a duplicate.
        auto r = MakeReport(times[i], ("title " + std::to_string(i)).c_str());
        ASSERT_EQ(db.StoreSizeReport(r.get(), &ids[i], nullptr), 1);
    }
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);

    KLT_SqlReportList list;
    // With 1, 1 the list is emptied first and the oldest report comes first; the call with 0, 0
    // further down appends and starts with the newest.
    ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
    ASSERT_EQ(list.Count(), 3u);
    int i = 0;
    for (auto *it = list.GetHead(); it; it = it->next, ++i) {
        const KLT_SqlReportInfo *info = it->GetValue();
        EXPECT_EQ(it->GetId(), ids[i]);
        EXPECT_EQ(info->GetReportId(), ids[i]);
        EXPECT_EQ(info->GetReportType(), 202u);
        EXPECT_EQ(info->GetReportTitle(), "title " + std::to_string(i));
        EXPECT_STREQ(info->GetHostName(), "host'; --\\");
        EXPECT_STREQ(info->GetUserName(), "O'Brien");
        EXPECT_EQ(info->GetTotalFiles(), 4u);
        EXPECT_EQ(info->GetTotalSpace(), 0xFFFFFFFFFFFFull);
        EXPECT_NE(info->GetDate()->year, 0);
    }
    // Newest first, appended to what the list holds.
    ASSERT_EQ(list.Load(&db, 202, 0, 0), 1);
    ASSERT_EQ(list.Count(), 6u);
    // Positions count from 0, so 3 is the first of the three appended items, and that is the
    // newest report.
    EXPECT_EQ(list.GetListItemByPos(3)->GetId(), ids[2]);
    KLT_SqlReportList none;
    ASSERT_EQ(none.Load(&db, 201, 1, 1), 1);
    EXPECT_EQ(none.Count(), 0u);

    // The users table of a report, by the name the report views build.
    char table[64];
    std::snprintf(table, sizeof table, "%s%ld%s", "rp_", static_cast<long>(ids[1]), "_users");
    KLT_UserList users;
    ASSERT_EQ(users.Deserialize(&db, table), 1);
    ASSERT_EQ(users.Count(), 2u);
    KLT_UserInfo *u = nullptr;
    ASSERT_EQ(users.GetUserInfo("d'Artagnan\\", &u), 1);
    EXPECT_EQ(u->GetUserId(), 1000u);
    EXPECT_EQ(users.GetNextItemId(), 2u);
    {
        KLT_ReportCapture quiet;
        // A name with anything behind the expected form is refused. The list is empty afterwards,
        // so a failed load does not leave the users of the one before.
        EXPECT_EQ(db.LoadUserList("rp_1_users; DROP TABLE orv_reports", &users), 0);
    }
    EXPECT_EQ(users.Count(), 0u);

    // Delete removes the report and its tables, and nothing else.
    ASSERT_EQ(db.DeleteReport(ids[1]), 1);
    EXPECT_EQ(db.IsTableExists(table), 0);
    std::snprintf(table, sizeof table, "rp_%u_tree", ids[1]);
    EXPECT_EQ(db.IsTableExists(table), 0);
    std::snprintf(table, sizeof table, "rp_%u_tree", ids[2]);
    EXPECT_EQ(db.IsTableExists(table), 1);
    EXPECT_EQ(db.DeleteReport(ids[1]), 0);
    KLT_SizeReport gone(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    EXPECT_EQ(db.LoadSizeReport(ids[1], &gone, 1, &error), 0);
    EXPECT_EQ(error, KLT_ERR_SQL_NO_REPORT);
    ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.GetHead()->GetId(), ids[0]);
    EXPECT_EQ(list.GetTail()->GetId(), ids[2]);
}

TEST_P(SqlReportTest, SameReportIsNotStoredTwice)
{
    auto r = MakeReport("12:00:00");
    KLT_U32 first = KLT_NO_ID, again = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(r.get(), &first, &error), 1);
    EXPECT_EQ(db.StoreSizeReport(r.get(), &again, &error), 0);
    EXPECT_EQ(error, KLT_ERR_SQL_REPORT_EXISTS);
    // The refused store still reports the id of the report that is already there, so the caller
    // can go on with that one.
    EXPECT_EQ(again, first);
    KLT_U32 found = KLT_NO_ID;
    EXPECT_EQ(db.IsReportExists(202, "2026-12-14", "12:00:00", "host'; --\\", &found), 1);
    EXPECT_EQ(found, first);
    // The host lacks just the final backslash here, and the type differs in the next call; either
    // is enough to make it another report.
    EXPECT_EQ(db.IsReportExists(202, "2026-12-14", "12:00:00", "host'; --", &found), 0);
    EXPECT_EQ(db.IsReportExists(203, "2026-12-14", "12:00:00", "host'; --\\", &found), 0);
    KLT_SqlReportList list;
    ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
    EXPECT_EQ(list.Count(), 1u);
}

TEST_P(SqlReportTest, FailedStoreLeavesNothingBehind)
{
    KLT_U32 id = KLT_NO_ID, error = 0;
    // The triggers are set on orv_reports, so the table has to exist before any report is stored.
    ASSERT_EQ(db.CreateCatalogue(), 1);
    // The database refuses the last step of a store (the complete catalogue row) for one title.
    std::vector<const char *> triggers;
    if (GetParam() == OrvSqlTestEnv::SQLite) {
        // In SQLite a trigger answers to one kind of statement, so UPDATE and INSERT need one
        // each. Refusing both keeps the test independent of how the store writes its last row.
        for (const char *t : {"CREATE TRIGGER refuse_u BEFORE UPDATE ON orv_reports WHEN NEW.report_title = 'REFUSE' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                              "CREATE TRIGGER refuse_i BEFORE INSERT ON orv_reports WHEN NEW.report_title = 'REFUSE' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"})
            triggers.push_back(t);
    } else if (GetParam() == OrvSqlTestEnv::MariaDB) {
        for (const char *t :
             {"CREATE TRIGGER refuse_u BEFORE UPDATE ON orv_reports FOR EACH ROW BEGIN IF NEW.report_title = "
              "'REFUSE' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END",
              "CREATE TRIGGER refuse_i BEFORE INSERT ON orv_reports FOR EACH ROW BEGIN IF NEW.report_title = "
              "'REFUSE' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END"})
            triggers.push_back(t);
    } else {
        // PostgreSQL runs trigger code from a function, and one trigger can cover INSERT and
        // UPDATE together. OR REPLACE lets the test run again when the function is still there.
        triggers.push_back("CREATE OR REPLACE FUNCTION refuse_title() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF NEW.report_title = 'REFUSE' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
        triggers.push_back("CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON orv_reports FOR EACH ROW "
                           "EXECUTE FUNCTION refuse_title()");
    }
    for (const char *t : triggers)
        ASSERT_EQ(db.ExecuteQuery(t), 1) << t;
    {
        KLT_ReportCapture capture;
        auto bad = MakeReport("13:00:00", "REFUSE");
        EXPECT_EQ(db.StoreSizeReport(bad.get(), &id, &error), 0);
        EXPECT_EQ(error, KLT_ERR_SQL_FAILED);
        // The trigger's own word has to reach the log, so the reason given by the database is
        // passed on.
        EXPECT_GE(capture.Count(KLT_LOG_ERROR, "refused"), 1u);
    }
    auto count = [&](const char *text) {
        KLT_SqlStatement st(&db);
        st.Prepare(text);
        st.Execute();
        return st.Fetch() == 1 ? st.GetInt(1) : -1;
    };
    // The failure comes late, after rows and tables were written, so empty catalogue tables and no
    // rp_ table mean that all earlier steps were undone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orv_reports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orv_report_inputs"), 0);
    for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
        EXPECT_NE(t.substr(0, 3), "rp_") << t;

    // The same report under another title is stored afterwards.
    auto good = MakeReport("13:00:00", "fine");
    ASSERT_EQ(db.StoreSizeReport(good.get(), &id, &error), 1) << error;
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(id, &loaded, 1, &error), 1);
    good->SetReportId(id);
    EXPECT_TRUE(loaded.IsSameContent(*good));
}

// A tree whose names a load would refuse is not stored: nothing of it stays behind.
TEST_P(SqlReportTest, NamesThatALoadRefusesAreNotStored)
{
    // Made up front because the counts below read orv_reports even when a store is refused before
    // it would have made the tables.
    ASSERT_EQ(db.CreateCatalogue(), 1);
    struct Case
    {
        const char *what;
        bool directory;
        bool in_sub; // in "sub -- dir;", else in "/home/it's" beside "a'b.txt" and "empty"
        const char *name;
        const char *reason;
    } cases[] = {
        {"an empty name", false, true, "", "entry name length"},
        {"a file named .", false, true, ".", "entry name \".\" or \"..\""},
        {"a directory named ..", true, false, "..", "entry name \".\" or \"..\""},
        {"a name with a slash", false, false, "../../etc/passwd", "entry name holds \"/\""},
        {"a file named twice", false, false, "a'b.txt", "entry name repeats in its directory"},
        {"a file named as a directory beside it", false, false, "empty", "entry name repeats in its directory"},
        {"a directory named as a file beside it", true, true, "zero", "entry name repeats in its directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeReport("14:00:00", c.what);
        // Looks for an entry by its name among the direct children and returns its subtree, or
        // null when there is none, which the ASSERTs below catch.
        auto dir = [](KLT_SizeTree *in, const char *name) -> KLT_SizeTree * {
            for (auto *it = in->GetFirstItem(); it; it = it->next)
                if (std::strcmp(it->GetName(), name) == 0)
                    return it->GetSubTree();
            return nullptr;
        };
        KLT_SizeTree *top = dir(r->GetSizeTree(), "/home/it's");
        ASSERT_TRUE(top);
        // in_sub picks the directory that holds zero, else the one that holds a'b.txt and empty;
        // the last three cases need such a neighbour to collide with.
        KLT_SizeTree *parent = c.in_sub ? dir(top, "sub -- dir;") : top;
        ASSERT_TRUE(parent);
        // A second writer works on the finished tree of the report, so the added entry is the one
        // thing that keeps the report from being stored.
        KLT_SizeTreeWriter w(r->GetSizeTree());
        if (c.directory)
            w.AddDirectory(parent, c.name, std::strlen(c.name), {});
        else
            w.AddFile(parent, c.name, std::strlen(c.name), {}, 0);
        KLT_U32 id = KLT_NO_ID, error = 0;
        KLT_ReportCapture capture;
        EXPECT_EQ(db.StoreSizeReport(r.get(), &id, &error), 0);
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
        // The reason is part of the text looked for, so a case refused for another cause does not
        // pass.
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, (std::string("report refused (") + c.reason + ")").c_str()), 1u);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports"), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_report_inputs"), 0);
        for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
            EXPECT_NE(t.substr(0, 3), "rp_") << t;
    }
    // Without them the report is stored.
    auto good = MakeReport("14:00:00", "fine");
    KLT_U32 id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(good.get(), &id, &error), 1) << error;
}

TEST_P(SqlReportTest, DamagedTreeRowsAreRefused)
{
    struct Case
    {
        const char *what;
        const char *change; // %u: the report id
    } cases[] = {
        {"entry of an unknown directory", "UPDATE rp_%u_tree SET parent_id = 9999 WHERE seq = 3"},
        {"no root row", "DELETE FROM rp_%u_tree WHERE seq = 0"},
        {"two nodes with one id", "UPDATE rp_%u_tree SET tree_id = 1 WHERE kind = 1"},
        {"entry without a name", "UPDATE rp_%u_tree SET name = NULL WHERE seq = 2"},
        {"unknown kind", "UPDATE rp_%u_tree SET kind = 7 WHERE seq = 4"},
        // Names that a path joins to another place (rows in tree order: 3 "a'b.txt", 4 the
        // directory "empty", both in "/home/it's", 6 "zero" in "sub -- dir;").
        {"a name with a slash", "UPDATE rp_%u_tree SET name = 'a/b' WHERE seq = 6"},
        {"a directory named ..", "UPDATE rp_%u_tree SET name = '..' WHERE seq = 4"},
        {"a name twice in a directory", "UPDATE rp_%u_tree SET name = 'empty' WHERE seq = 3"},
    };
    for (const Case &c : cases) {
        // The single argument is the time, not the title, so each case gets a key of its own and
        // the damaged reports of earlier cases can stay in the database.
        auto r = MakeReport(c.what);
        KLT_U32 id = 0, error = 0;
        ASSERT_EQ(db.StoreSizeReport(r.get(), &id, &error), 1) << c.what;
        char text[256];
        // Each change is a format with one %u, which becomes the id in the table name: report 5
        // gives rp_5_tree.
        std::snprintf(text, sizeof text, c.change, id);
        ASSERT_EQ(db.ExecuteQuery(text), 1) << text;
        KLT_ReportCapture quiet;
        // The target starts out filled, so the empty tree, user list and title below prove that a
        // refused load clears it and does not leave a mix of old and new.
        auto loaded = MakeReport("old content");
        EXPECT_EQ(db.LoadSizeReport(id, loaded.get(), 1, &error), 0) << c.what;
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT) << c.what;
        EXPECT_EQ(loaded->GetSizeTree()->GetFirstItem(), nullptr) << c.what;
        EXPECT_EQ(loaded->GetUserList()->Count(), 0u) << c.what;
        EXPECT_STREQ(loaded->GetReportTitle(), "") << c.what;
        // Without the tree the report still loads.
        EXPECT_EQ(db.LoadSizeReport(id, loaded.get(), 0, &error), 1) << c.what;
    }
}

TEST_P(SqlReportTest, BatchesKeepEmptyNullAndLongValues)
{
    std::string blob_type = db.GetServerType() == KLT_SQL_SERVER_SQLITE       ? "BLOB"
                            : db.GetServerType() == KLT_SQL_SERVER_POSTGRESQL ? "BYTEA"
                                                                              : "VARBINARY(4096)";
    ASSERT_EQ(db.ExecuteQuery(("CREATE TABLE batch_t (k BIGINT, i BIGINT, s VARCHAR(300), v " + blob_type + ")").c_str()), 1);
    const std::string longest(300, 'x');
    // The length is given because the text begins with a zero byte; without it the string would
    // end at once and be empty.
    const std::string binary("\0\xff'\\", 4);
    const int total = 2345;
    ASSERT_EQ(db.BeginTransaction(), 1);
    {
        KLT_SqlBatchInsert batch(&db, "batch_t", {"k", "i", "s", "v"});
        // k % 4 picks one of four row patterns, so that null, empty and long values alternate
        // within a batch. An empty text and a null must stay two different things: row 0 writes an
        // empty text, row 1 a null through AddText(nullptr).
        for (int k = 0; k < total; ++k) {
            batch.AddInt(k);
            switch (k % 4) {
            case 0: batch.AddNull(); batch.AddText(""); batch.AddBinary("", 0); break;
            case 1: batch.AddInt(-k); batch.AddText(nullptr); batch.AddBinary(binary.data(), binary.size()); break;
            case 2: batch.AddInt(k); batch.AddText(kTricky); batch.AddNull(); break;
            default: batch.AddInt(0); batch.AddText(longest.c_str()); batch.AddBinary(longest.data(), longest.size()); break;
            }
            ASSERT_EQ(batch.EndRow(), 1) << batch.GetErrorText();
        }
        // EndRow may still hold back rows that do not fill a batch; Flush sends the rest, and must
        // come before Commit.
        ASSERT_EQ(batch.Flush(), 1) << batch.GetErrorText();
    }
    ASSERT_EQ(db.Commit(), 1);
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("SELECT k, i, s, v FROM batch_t ORDER BY k"), 1);
    ASSERT_EQ(st.Execute(), 1);
    int n = 0;
    while (st.Fetch() == 1) {
        int null_i = 0, null_s = 0, null_v = 0;
        std::string s, v;
        ASSERT_EQ(st.GetInt(1), n);
        KLT_I64 i = st.GetInt(2, &null_i);
        st.GetText(3, &s, &null_s);
        st.GetBinary(4, &v, &null_v);
        // The patterns of the insert loop are checked in the same order. Row 5, for example, is
        // pattern 1: i is -5, the text is null and the bytes are the four of binary.
        switch (n % 4) {
        case 0: EXPECT_TRUE(null_i && !null_s && s.empty() && !null_v && v.empty()) << n; break;
        case 1: EXPECT_TRUE(!null_i && i == -n && null_s && v == binary) << n; break;
        case 2: EXPECT_TRUE(i == n && s == kTricky && null_v) << n; break;
        default: EXPECT_TRUE(i == 0 && s == longest && v == longest) << n; break;
        }
        // Stops at the first wrong row, as otherwise one mistake could repeat for up to 2345 rows.
        if (HasFailure())
            break;
        ++n;
    }
    EXPECT_EQ(n, total);
}

TEST_P(SqlReportTest, TableExportsGetACountingKeyColumn)
{
    // The form the GUI's table exports use: "id <type> NOT NULL <clause> PRIMARY KEY".
    EXPECT_EQ(db.IsTableExists("export_1"), 0);
    std::string text = std::string("CREATE TABLE export_1 ( id ") + db.GetKeyColumnType() + " NOT NULL " +
                       db.GetAutoIncrement() + " PRIMARY KEY, name VARCHAR(4096) );";
    ASSERT_EQ(db.ExecuteQuery(text.c_str()), 1) << text;
    EXPECT_EQ(db.IsTableExists("export_1"), 1);
    // As the database sees the name: SQLite ignores case, PostgreSQL folds it to lower case, and
    // MariaDB on Linux keeps it, so that there "EXPORT_1" is another table.
    EXPECT_EQ(db.IsTableExists("EXPORT_1"), GetParam() == OrvSqlTestEnv::MariaDB ? 0 : 1);
    EXPECT_EQ(db.IsTableExists("export11"), 0); // "_" is no wildcard here
    EXPECT_EQ(db.IsTableExists("export_1; --"), 0);
    KLT_U32 sid = 0;
    ASSERT_EQ(db.CreateSqlStatement(&sid), 1);
    // The manager owns the statement and gives it out by number; the pointer must not be used
    // after DeleteSqlStatement.
    KLT_SqlStatement *st = db.GetSqlStatement(sid);
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(st->Prepare("INSERT INTO export_1 (name) VALUES (?)"), 1);
    for (const char *name : {kTricky, "second"}) {
        // Prepared once and run twice: each round binds a new value to the same parameter. id is
        // left to the database.
        st->BindText(1, name);
        ASSERT_EQ(st->Execute(), 1) << st->GetErrorText();
    }
    ASSERT_EQ(st->Prepare("SELECT id, name FROM export_1 ORDER BY id"), 1);
    ASSERT_EQ(st->Execute(), 1);
    std::set<KLT_I64> keys;
    std::string name;
    ASSERT_EQ(st->Fetch(), 1);
    keys.insert(st->GetInt(1));
    st->GetText(2, &name);
    EXPECT_EQ(name, kTricky);
    ASSERT_EQ(st->Fetch(), 1);
    keys.insert(st->GetInt(1));
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(db.DeleteSqlStatement(sid), 1);
}

TEST_P(SqlReportTest, ConnectFailuresExplainWithoutThePassword)
{
    KLT_ReportCapture capture;
    KLT_SqlManager other(nullptr, nullptr, nullptr);
    char error[4096] = {};
    if (GetParam() != OrvSqlTestEnv::SQLite) {
        EXPECT_EQ(other.Connect(source.c_str(), user.c_str(), "wrong-Pw-77", error, sizeof error), 0);
        EXPECT_NE(std::strstr(error, GetParam() == OrvSqlTestEnv::MariaDB ? "Access denied" : "password authentication failed"),
                  nullptr)
            << error;
        EXPECT_EQ(std::strstr(error, "wrong-Pw-77"), nullptr);
    } else {
        // No data directory: a clear message, nothing created.
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        // HOME was copied into a string first, since the pointer from getenv may not outlive the
        // change. Without HOME and XDG_DATA_HOME there is no place left for the default database.
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(other.Connect(nullptr, "", "wrong-Pw-77", error, sizeof error), 0);
        EXPECT_NE(std::strstr(error, "data directory"), nullptr) << error;
        setenv("HOME", home.c_str(), 1);
        // A data directory that cannot be made.
        setenv("XDG_DATA_HOME", "/proc/orv-no-such-dir", 1);
        EXPECT_EQ(other.Connect("", "", "", error, sizeof error), 0);
        EXPECT_NE(error[0], 0);
    }
    EXPECT_EQ(other.IsConnected(), 0);
    // The log is searched as well as the error text, because the password could show up in either.
    for (const KLT_ReportMessage &m : capture.Messages())
        EXPECT_EQ(m.text.find("wrong-Pw-77"), std::string::npos);
    KLT_SqlReportList list;
    EXPECT_EQ(list.Load(&other, 202, 1, 1), 0);
    KLT_U32 id = 0, err = 0;
    auto r = MakeReport("14:00:00");
    EXPECT_EQ(other.StoreSizeReport(r.get(), &id, &err), 0);
    EXPECT_EQ(err, KLT_ERR_SQL_NOT_CONNECTED);
    EXPECT_EQ(other.DeleteReport(0), 0);
}

TEST_P(SqlReportTest, DeletedIdsAreNotReusedSoADeleteRacingAStoreKeepsTheNewReport)
{
    auto first = MakeReport("15:00:00");
    KLT_U32 gone = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(first.get(), &gone, &error), 1) << error;

    // While the newest report is being deleted, another program stores a report.
    KLT_SqlManager other(nullptr, nullptr, nullptr);
    ASSERT_EQ(Connect(&other), 1);
    auto second = MakeReport("15:30:00");
    KLT_U32 kept = KLT_NO_ID;
    int raced = 0;
    db.SetStepHook([&](const char *step) {
        // The hook runs inside DeleteReport on the same thread, so the other store finishes before
        // the delete goes on. The delete can hold no lock here that the store needs, or both would
        // be stuck. The count raced lets it happen once only.
        if (std::strcmp(step, "delete:hidden") == 0 && !raced++) {
            EXPECT_EQ(other.StoreSizeReport(second.get(), &kept, &error), 1) << error;
        }
    });
    ASSERT_EQ(db.DeleteReport(gone), 1);
    db.SetStepHook(nullptr);
    ASSERT_EQ(raced, 1);
    // If the id were used again, the remaining steps of the delete would hit the new report's row
    // and tables, which carry the id in their names.
    EXPECT_NE(kept, gone);

    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(kept, &loaded, 1, &error), 1) << error;
    second->SetReportId(kept);
    EXPECT_TRUE(loaded.IsSameContent(*second));
    EXPECT_EQ(db.LoadSizeReport(gone, &loaded, 1, &error), 0);
    KLT_SqlReportList list;
    ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.GetHead()->GetId(), kept);

    // Deleting the newest report frees no id either.
    ASSERT_EQ(db.DeleteReport(kept), 1);
    KLT_U32 next = KLT_NO_ID;
    ASSERT_EQ(db.StoreSizeReport(first.get(), &next, &error), 1) << error;
    // Greater, not just different: an id taken from the highest row still present would start
    // again after the newest was deleted.
    EXPECT_GT(next, kept);
}

TEST_P(SqlReportTest, ParallelStoresOfOneReportKeepOne)
{
    // Four programs store the same report at once; each passes the duplicate check before any
    // of them has stored it.
    constexpr int kStores = 4;
    std::vector<std::unique_ptr<KLT_SqlManager>> managers;
    std::mutex lock;
    std::condition_variable all_there;
    int arrived = 0;
    // A meeting point for the threads. Each arrival is counted and wakes the others; with wait set
    // the caller stays until all four have come, so no store goes past the check early.
    auto arrive = [&](bool wait) {
        std::unique_lock<std::mutex> hold(lock);
        ++arrived;
        all_there.notify_all();
        if (wait)
            all_there.wait(hold, [&] { return arrived >= kStores; });
    };
    for (int i = 0; i < kStores; ++i) {
        // Each thread gets a manager and so a connection of its own, made here in the main thread
        // where ASSERT can end the test.
        managers.push_back(std::make_unique<KLT_SqlManager>(nullptr, nullptr, nullptr));
        ASSERT_EQ(Connect(managers.back().get()), 1);
    }
    KLT_U32 ids[kStores], errors[kStores];
    int results[kStores];
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i) {
        threads.emplace_back([&, i] {
            bool waited = false;
            managers[i]->SetStepHook([&](const char *step) {
                // waited makes the thread count only once even if the store should pass this step
                // again.
                if (std::strcmp(step, "store:checked") == 0 && !waited) {
                    waited = true;
                    arrive(true);
                }
            });
            auto report = MakeReport("16:00:00");
            ids[i] = KLT_NO_ID;
            errors[i] = 0;
            // Each thread writes only its own slots, and the main thread reads them after the
            // joins, so the arrays need no lock.
            results[i] = managers[i]->StoreSizeReport(report.get(), &ids[i], &errors[i]);
            if (!waited)
                arrive(false); // never hold the others
        });
    }
    for (std::thread &t : threads)
        t.join();
    int stored = 0;
    KLT_U32 winner = KLT_NO_ID;
    for (int i = 0; i < kStores; ++i)
        if (results[i] == 1) {
            ++stored;
            winner = ids[i];
        }
    ASSERT_EQ(stored, 1);
    for (int i = 0; i < kStores; ++i)
        if (results[i] != 1) {
            // A store that loses learns the same as in a plain duplicate: the code for an existing
            // report and the winner's id.
            EXPECT_EQ(errors[i], KLT_ERR_SQL_REPORT_EXISTS) << i;
            EXPECT_EQ(ids[i], winner) << i;
        }
    KLT_SqlReportList list;
    ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports"), 1);
    int report_tables = 0;
    for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
        report_tables += t.substr(0, 3) == "rp_";
    EXPECT_EQ(report_tables, 2);
}

// Three programs at once on the embedded catalogue: one holds its store's transaction open,
// a second store waits for it (and is told it waits) instead of failing with "database is
// locked", and a program that lists meanwhile reads the catalogue without waiting. Then all
// reports are stored.
TEST_P(SqlReportTest, StoresOfSeveralProgramsWaitWhileAListReads)
{
    if (GetParam() != OrvSqlTestEnv::SQLite)
        GTEST_SKIP() << "the embedded database's lock";
    KLT_U32 before = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(MakeReport("08:00:00").get(), &before, &error), 1);
    // held carries one byte from the first store to this process, go one byte back, and waiting
    // one byte from the second store. A blocking read on them fixes the order of events without
    // any sleep.
    int held[2], go[2], waiting[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    // Each child connects on its own and ends with 0 when its part went as it should.
    auto start = [&](std::function<int(KLT_SqlManager &)> part) {
        // An SQLite connection must not be carried through a fork, so the child never uses db. It
        // leaves with _exit, which runs no destructors or exit handlers of the test program a
        // second time; the exit code turns the part's 1 into 0.
        pid_t child = fork();
        if (child == 0) {
            KLT_SetReportEcho(false);
            KLT_SqlManager m(nullptr, nullptr, nullptr);
            char text[4096] = {};
            _exit(m.Connect(source.c_str(), user.c_str(), password.c_str(), text, sizeof text) && part(m) ? 0 : 1);
        }
        return child;
    };
    auto ended_well = [](pid_t child) {
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    pid_t holder = start([&](KLT_SqlManager &m) {
        m.SetStepHook([&](const char *step) {
            char c = 'H';
            // At this step the transaction is open. The child reports it and then blocks in read
            // until the parent writes to go, which keeps the lock held meanwhile.
            if (std::strcmp(step, "store:tables") == 0 && (write(held[1], &c, 1) != 1 || read(go[0], &c, 1) != 1))
                _exit(3);
        });
        KLT_U32 id, code;
        return m.StoreSizeReport(MakeReport("09:00:00").get(), &id, &code);
    });
    ASSERT_GT(holder, 0);
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1) << "the first store did not get into its transaction";
    // The list reads what is stored while the store holds its transaction.
    pid_t lister = start([&](KLT_SqlManager &m) {
        KLT_SqlReportList list;
        // Exactly one report may show: the one committed before, not the one in the open
        // transaction.
        return list.Load(&m, 202, 1, 1) && list.Count() == 1 && list.GetHead()->GetValue()->GetReportId() == before;
    });
    // The lister has to end while the first store is still held, so a list that needed the lock
    // could not succeed here.
    EXPECT_TRUE(ended_well(lister));
    // Only the second store and this process hold the pipe it tells through.
    ASSERT_EQ(pipe(waiting), 0);
    pid_t waiter = start([&](KLT_SqlManager &m) {
        bool told = false;
        // The hook is called while the store waits; true lets it keep waiting. told limits the
        // message to the first call, as one byte is read.
        m.SetBusyHook([&] {
            char w = 'W';
            if (!told && write(waiting[1], &w, 1) != 1)
                _exit(3);
            told = true;
            return true;
        });
        KLT_U32 id, code;
        return m.StoreSizeReport(MakeReport("10:00:00").get(), &id, &code);
    });
    // With this copy closed, the read below ends with 0 if the second store dies before it writes,
    // instead of blocking for ever.
    close(waiting[1]);
    EXPECT_EQ(read(waiting[0], &c, 1), 1) << "the second store did not wait for the first";
    // The first store is let go only now that the second is known to wait; released earlier, the
    // two might simply run one after the other.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_TRUE(ended_well(holder));
    EXPECT_TRUE(ended_well(waiter));
    for (int fd : {held[0], held[1], go[0], go[1], waiting[0]})
        close(fd);
    KLT_SqlReportList list;
    ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
    EXPECT_EQ(list.Count(), 3u);
}

// A list or a load of the embedded catalogue that cannot read it says so, so that the reports
// listed before stay listed and a report is not taken for one that is not stored: on a read-only
// file system (a snapshot, a backup mounted read-only) a database that keeps a write-ahead log
// cannot be read without making its log files.
TEST_P(SqlReportTest, ACatalogueThatCannotBeReadIsNotTakenForAnEmptyOne)
{
    if (GetParam() != OrvSqlTestEnv::SQLite)
        GTEST_SKIP() << "the embedded database's files";
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no system-call filter on this architecture";
    KLT_U32 id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(MakeReport("08:00:00").get(), &id, &error), 1);
    db.Disconnect(); // the last connection takes the log files away
    // The child's calls to openat and open fail with EROFS when their flags hold O_CREAT. The
    // numbers 2 and 1 are the position of the flags argument counted from 0, as openat has a
    // directory descriptor in front. The child returns what went wrong as text, so an empty text
    // means success.
    const std::string why = InRefusingChild({{SYS_openat, EROFS, 2, O_CREAT}, {SYS_open, EROFS, 1, O_CREAT}}, [&] {
        KLT_SetReportEcho(false);
        KLT_SqlManager m(nullptr, nullptr, nullptr);
        char text[4096] = {};
        if (!m.Connect(source.c_str(), user.c_str(), password.c_str(), text, sizeof text))
            return std::string(); // no connection: nothing listed as gone either
        std::string wrong;
        KLT_SqlReportList list;
        // Two outcomes are right: the load fails, or it reads the one report. Only success with
        // another count is wrong.
        if (list.Load(&m, 202, 1, 1) && list.Count() != 1)
            wrong += "listed " + std::to_string(list.Count()) + " reports of 1 as if the list had read them; ";
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        KLT_U32 code = 0;
        // The load may fail, but not with the code that says there is no such report.
        if (!m.LoadSizeReport(id, &loaded, 1, &code) && code == KLT_ERR_SQL_NO_REPORT)
            wrong += "a stored report that could not be read was said not to be stored; ";
        return wrong;
    });
    EXPECT_EQ(why, "");
}

// Tells the parent through a pipe that the child got there, then waits to be killed.
[[noreturn]] void HoldHere(int fd)
{
    char c = 'H';
    if (write(fd, &c, 1) != 1)
        _exit(3);
    // pause returns when a signal handler has run, so the loop goes back to waiting; SIGKILL ends
    // the process.
    for (;;)
        pause();
}

// Holds a store in a child process at its first file.
class HoldAtFirstFile : public FileCounter
{
public:
    explicit HoldAtFirstFile(int fd) : m_fd(fd) {}
    // The first file reported never returns from here, so the store stands still while its rows
    // are being written.
    void AddProgressFiles() override { HoldHere(m_fd); }

private:
    int m_fd;
};

TEST_P(SqlReportTest, StoresAndDeletesKilledPartWayLeaveNothingBehind)
{
    auto kept = MakeReport("17:00:00");
    KLT_U32 kept_id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(kept.get(), &kept_id, &error), 1) << error;

    // Another program on its own connection is killed in the rows of a store, or between the
    // steps of a delete; on PostgreSQL also a store over helper connections, once its tables
    // are made (no rows sent yet) or in its rows.
    for (const char *what : {"store", "parallel store at its tables", "parallel store in its rows", "delete"}) {
        SCOPED_TRACE(what);
        // Both flags come from the wording of the case, so a new case has to keep the word
        // parallel at the start and tables in its name to be treated alike.
        const bool parallel = std::strncmp(what, "parallel", 8) == 0;
        const bool at_tables = std::strstr(what, "tables") != nullptr;
        if (parallel && GetParam() != OrvSqlTestEnv::PostgreSQL)
            continue;
        const bool store = std::strcmp(what, "delete") != 0;
        KLT_U32 victim = KLT_NO_ID;
        if (!store) {
            auto r = MakeReport("17:15:00");
            ASSERT_EQ(db.StoreSizeReport(r.get(), &victim, &error), 1) << error;
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each side closes the end it does not use. The parent's read then sees the end of the
            // pipe if the child dies early, and does not wait the full time.
            close(fds[0]);
            KLT_SqlManager mine(nullptr, nullptr, nullptr);
            char text[4096];
            if (!mine.Connect(source.c_str(), user.c_str(), password.c_str(), text, sizeof text))
                _exit(1);
            long session = OrvSqlTestEnv::SessionId(&mine);
            // The session goes first, so the parent can later ask the server whether the killed
            // program's connection is gone.
            if (write(fds[1], &session, sizeof session) != sizeof session)
                _exit(2);
            if (store) {
                // A limit of 0 rows sends even this small tree over helper connections.
                if (parallel)
                    mine.SetParallelStoreRows(0);
                if (at_tables)
                    mine.SetStepHook([&](const char *step) {
                        if (std::strcmp(step, "store:tables") == 0)
                            HoldHere(fds[1]);
                    });
                HoldAtFirstFile hold(fds[1]);
                auto report = MakeReport("17:30:00");
                KLT_U32 id = 0, code = 0;
                mine.StoreSizeReport(report.get(), &id, &code, &hold);
            } else {
                mine.SetStepHook([&](const char *step) {
                    if (std::strcmp(step, "delete:hidden") == 0)
                        HoldHere(fds[1]);
                });
                mine.DeleteReport(victim);
            }
            // Reached only when the operation ended without being held; the parent then misses the
            // byte H and fails.
            _exit(4);
        }
        close(fds[1]);
        long session = -1;
        char held = 0;
        auto read_all = [&](void *buffer, size_t size) {
            // The child answers at once; 120 s bounds a child that never does.
            size_t got = 0;
            // A read from a pipe may bring fewer bytes than asked for, so the parts are collected
            // until size is reached; 0 or an error ends it as a failure.
            while (got < size) {
                pollfd p{fds[0], POLLIN, 0};
                if (poll(&p, 1, 120000) != 1)
                    return false;
                ssize_t n = read(fds[0], static_cast<char *>(buffer) + got, size - got);
                if (n <= 0)
                    return false;
                got += static_cast<size_t>(n);
            }
            return true;
        };
        bool ok = read_all(&session, sizeof session) && read_all(&held, 1);
        if (ok && at_tables) {
            // Its reservation is committed for the helpers, and held by its lock: a list on
            // another connection leaves the store that runs alone.
            KLT_SqlReportList list;
            EXPECT_EQ(list.Load(&db, 202, 1, 1), 1);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports WHERE store_state = 0"), 1);
        }
        // SIGKILL gives the child no chance to roll back or clean up. Kill, waitpid and close come
        // before the ASSERT, so a failed case leaves no process behind.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(ok && held == 'H');
        // The server ends the session of the killed program when it sees the connection close.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // While the session lives, its locks mark the reservation as belonging to a running store,
        // and the list below would leave it in place.
        while (OrvSqlTestEnv::HasSession(&db, session) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(OrvSqlTestEnv::HasSession(&db, session), 0);

        // Opening the catalogue (a list) leaves only the complete report and its tables.
        KLT_SqlReportList list;
        ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
        ASSERT_EQ(list.Count(), 1u);
        EXPECT_EQ(list.GetHead()->GetId(), kept_id);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports"), 1);
        std::set<std::string> report_tables;
        for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
            if (t.substr(0, 3) == "rp_")
                report_tables.insert(t);
        EXPECT_EQ(report_tables, (std::set<std::string>{"rp_" + std::to_string(kept_id) + "_tree",
                                                        "rp_" + std::to_string(kept_id) + "_users"}));
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        ASSERT_EQ(db.LoadSizeReport(kept_id, &loaded, 1, &error), 1);
        kept->SetReportId(kept_id);
        EXPECT_TRUE(loaded.IsSameContent(*kept));
    }
}

// Holds a store of another connection with its reservation committed and its lock taken (on
// PostgreSQL over helper connections) until Finish lets it run to its end.
class HeldStore
{
public:
    // Starts the store in a thread and returns once it stands at its tables step, or once it has
    // ended without getting there, so that the constructor cannot wait for ever. IsHeld tells
    // which. Zero parallel rows make PostgreSQL commit the reservation for its helpers.
    HeldStore(KLT_SqlManager *manager, const KLT_SizeReport *report) : m_manager(manager)
    {
        m_manager->SetParallelStoreRows(0);
        m_manager->SetStepHook([this](const char *step) {
            if (std::strcmp(step, "store:tables") != 0)
                return;
            std::unique_lock<std::mutex> hold(m_lock);
            m_held = true;
            m_changed.notify_all();
            // m_go stays true once set, so the store is not held again if the step comes a second
            // time.
            m_changed.wait(hold, [this] { return m_go; });
        });
        m_thread = std::thread([this, report] {
            // The store runs without m_lock, since its hook takes the same lock.
            int stored = m_manager->StoreSizeReport(report, &m_id, &m_error);
            std::lock_guard<std::mutex> hold(m_lock);
            m_result = stored;
            m_changed.notify_all();
        });
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_held || m_result >= 0; });
    }
    ~HeldStore()
    {
        // The thread uses this object and the hook refers to it, so the store is ended and joined
        // before the hook is taken off.
        Finish();
        m_manager->SetStepHook(nullptr);
    }
    bool IsHeld() const { return m_held; }
    // Lets the store go on and waits for its end; 1 when it stored the report.
    int Finish()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_go = true;
            m_changed.notify_all();
        }
        // Finish may be called by the test and again by the destructor; only the first call joins.
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }
    // The thread writes these without the lock, so they are to be read only after Finish has
    // joined it.
    KLT_U32 Id() const { return m_id; }
    KLT_U32 Error() const { return m_error; }

private:
    KLT_SqlManager *m_manager;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_go = false;
    // -1 means that the store has not ended; StoreSizeReport's own 0 or 1 replaces it, which the
    // constructor waits for.
    int m_result = -1;
    KLT_U32 m_id = KLT_NO_ID;
    KLT_U32 m_error = 0;
    std::thread m_thread;
};

// The clean-up reads the unfinished rows, then takes each one's lock. A store that completes in
// between (and maybe is deleted at once) is left to itself: the clean-up removes a row only
// while it is still unfinished under that lock. SQLite stores leave no reservation that another
// connection sees, so there an older program's reservation is made complete by hand.
TEST_P(SqlReportTest, ACleanUpLeavesAStoreThatCompletedAfterItsRead)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "completed and deleted" : "completed");
        auto report = MakeReport(deleted ? "18:30:00" : "18:00:00");
        KLT_U32 id = KLT_NO_ID, error = 0;
        KLT_SqlManager other(nullptr, nullptr, nullptr);
        ASSERT_EQ(Connect(&other), 1);
        std::unique_ptr<HeldStore> store;
        std::function<void()> complete;
        if (GetParam() == OrvSqlTestEnv::SQLite) {
            ASSERT_EQ(db.StoreSizeReport(report.get(), &id, &error), 1) << error;
            // Each round ends with an empty catalogue, so this update without a condition touches
            // just the one report.
            ASSERT_EQ(db.ExecuteQuery("UPDATE orv_reports SET store_state = 0"), 1);
            complete = [&] { EXPECT_EQ(other.ExecuteQuery("UPDATE orv_reports SET store_state = 1"), 1); };
        } else {
            store = std::make_unique<HeldStore>(&other, report.get());
            ASSERT_TRUE(store->IsHeld());
            // id is known only after Finish, so it is set here, and the delete in the hook uses
            // it.
            complete = [&] {
                ASSERT_EQ(store->Finish(), 1) << store->Error();
                id = store->Id();
            };
        }
        // A third connection, because db stands in its clean-up and other belongs to the store.
        KLT_SqlManager deleter(nullptr, nullptr, nullptr);
        ASSERT_EQ(Connect(&deleter), 1);
        int raced = 0;
        db.SetStepHook([&](const char *step) {
            // raced goes up only when the step matches, and the return keeps later clean-up reads
            // from completing the store again.
            if (std::strcmp(step, "clean-up:read") != 0 || raced++)
                return;
            complete();
            if (deleted) {
                EXPECT_EQ(deleter.DeleteReport(id), 1);
            }
        });
        KLT_SqlReportList list;
        ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
        db.SetStepHook(nullptr);
        ASSERT_EQ(raced, 1);

        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        if (deleted) {
            EXPECT_EQ(list.Count(), 0u);
            EXPECT_EQ(db.LoadSizeReport(id, &loaded, 1, &error), 0);
            EXPECT_EQ(error, KLT_ERR_SQL_NO_REPORT);
        } else {
            ASSERT_EQ(list.Count(), 1u);
            EXPECT_EQ(list.GetHead()->GetId(), id);
            ASSERT_EQ(db.LoadSizeReport(id, &loaded, 1, &error), 1) << error;
            report->SetReportId(id);
            EXPECT_TRUE(loaded.IsSameContent(*report));
            ASSERT_EQ(db.DeleteReport(id), 1);
        }
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports"), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_report_keys"), 0);
        for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
            EXPECT_NE(t.substr(0, 3), "rp_") << t;
    }
}

// Two programs remove one row at once: a delete and a clean-up, or two clean-ups that read the
// same abandoned reservation or cut-off delete. The second to act finds the row gone and does
// nothing; a delete still succeeds, and each removal is counted once.
TEST_P(SqlReportTest, ARowRemovedByAnotherProgramMeanwhileIsLeftAlone)
{
    KLT_SqlManager other(nullptr, nullptr, nullptr);
    ASSERT_EQ(Connect(&other), 1);
    struct Case
    {
        const char *what;
        const char *step; // where the first program is held while the other clean-up runs
        int state;        // the row's state before the first program starts (-1: complete)
    } cases[] = {
        {"delete", "delete:hidden", -1},
        {"abandoned reservation", "clean-up:read", 0},
        {"cut-off delete", "clean-up:read", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto report = MakeReport("18:45:00");
        KLT_U32 id = KLT_NO_ID, error = 0;
        ASSERT_EQ(db.StoreSizeReport(report.get(), &id, &error), 1) << error;
        if (c.state >= 0) {
            // State 0 is a reservation whose store never finished and 2 a delete that was cut off;
            // -1 leaves the row as the store made it. The table holds only this row, so no
            // condition is needed.
            const std::string set = "UPDATE orv_reports SET store_state = " + std::to_string(c.state);
            ASSERT_EQ(db.ExecuteQuery(set.c_str()), 1);
        }
        KLT_U32 by_other = 0;
        int held = 0;
        db.SetStepHook([&](const char *step) {
            // Runs on the same thread while db stands at the step, so the other program's removal
            // is complete before db goes on and finds nothing.
            if (std::strcmp(step, c.step) == 0 && !held++)
                by_other = other.RemoveStaleReports();
        });
        if (c.state < 0) {
            // The delete still answers 1, since the report is gone as asked, though the other
            // program did the removing.
            EXPECT_EQ(db.DeleteReport(id), 1);
        } else {
            EXPECT_EQ(db.RemoveStaleReports(), 0u);
        }
        db.SetStepHook(nullptr);
        EXPECT_EQ(held, 1);
        // In the two clean-up cases the 0 above and this 1 add up to one removal.
        EXPECT_EQ(by_other, 1u);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports"), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_report_keys"), 0);
        for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
            EXPECT_NE(t.substr(0, 3), "rp_") << t;
    }
}

// On PostgreSQL a large tree goes over helper connections at once. It loads back equal, and a
// store whose helpers are cut off fails whole: no report, no reservation, no tables, its key free.
TEST_P(SqlReportTest, TreesStoredOverSeveralConnectionsAreWholeOrNothing)
{
    auto big = [this](const char *time_text) {
        auto r = MakeReport(time_text);
        KLT_SizeTreeWriter w(r->GetSizeTree());
        KLT_SizeEntryInfo info;
        KLT_SizeTree *dir = w.AddDirectory(r->GetSizeTree(), "many", 4, info);
        // Rows for more batches than there are connections, so that each one takes some.
        for (int i = 0; i < 12000; ++i) {
            const std::string name = "f" + std::to_string(i);
            // The size repeats the number in the name, so rows that were mixed up between
            // connections would show in the comparison.
            info.size = static_cast<KLT_U64>(i);
            w.AddFile(dir, name.c_str(), static_cast<KLT_U32>(name.size()), info, 512);
        }
        return r;
    };
    const bool postgres = GetParam() == OrvSqlTestEnv::PostgreSQL;
    KLT_SqlManager other(nullptr, nullptr, nullptr);
    ASSERT_EQ(Connect(&other), 1);
    const long main_session = OrvSqlTestEnv::SessionId(&db);
    // The sessions of this user besides the store's and the one asking.
    auto helpers = [&](const char *what) {
        KLT_SqlStatement st(&other);
        // what is pasted into the query as its result expression: a plain count first, a
        // terminating call later. pg_backend_pid leaves out the session that asks, and the bound
        // id the store's own. -1 stands for a failed query.
        std::string text = std::string("SELECT ") + what +
                           " FROM pg_stat_activity WHERE usename = current_user AND pid <> pg_backend_pid() AND pid <> ?";
        if (!st.Prepare(text.c_str()))
            return -1LL;
        st.BindInt(1, main_session);
        return st.Execute() && st.Fetch() == 1 ? static_cast<long long>(st.GetInt(1)) : -1LL;
    };
    db.SetParallelStoreRows(0);

    long long seen = -1;
    db.SetStepHook([&](const char *step) {
        if (postgres && std::strcmp(step, "store:tables") == 0)
            seen = helpers("COUNT(*)");
    });
    auto report = big("21:00:00");
    KLT_U32 id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(report.get(), &id, &error), 1) << error;
    if (postgres)
        EXPECT_EQ(seen, KLT_SqlManager::kStoreHelpers);
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(id, &loaded, 1, &error), 1) << error;
    report->SetReportId(id);
    EXPECT_TRUE(loaded.IsSameContent(*report));
    if (!postgres)
        return;

    // The helpers' sessions end once the store's tables are made (the call waits for them).
    db.SetStepHook([&](const char *step) {
        // The 60000 is in milliseconds and makes each call wait for its session to end. COUNT
        // evaluates it for each helper, so seen is again the number of helpers.
        if (std::strcmp(step, "store:tables") == 0)
            seen = helpers("COUNT(pg_terminate_backend(pid, 60000))");
    });
    auto cut = big("21:30:00");
    KLT_U32 cut_id = KLT_NO_ID;
    {
        KLT_ReportCapture capture;
        EXPECT_EQ(db.StoreSizeReport(cut.get(), &cut_id, &error), 0);
        EXPECT_EQ(error, KLT_ERR_SQL_FAILED);
    }
    EXPECT_EQ(seen, KLT_SqlManager::kStoreHelpers);
    // Both belong to the first report; the key of the failed store must be free or the store at
    // the end would be refused as a duplicate.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_reports"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM orv_report_keys"), 1);
    std::set<std::string> report_tables;
    for (const std::string &t : OrvSqlTestEnv::ListTables(&db))
        if (t.substr(0, 3) == "rp_")
            report_tables.insert(t);
    EXPECT_EQ(report_tables, (std::set<std::string>{"rp_" + std::to_string(id) + "_tree",
                                                    "rp_" + std::to_string(id) + "_users"}));
    // The same report is stored afterwards.
    db.SetStepHook(nullptr);
    ASSERT_EQ(db.StoreSizeReport(cut.get(), &cut_id, &error), 1) << error;
    ASSERT_EQ(db.LoadSizeReport(cut_id, &loaded, 1, &error), 1) << error;
    cut->SetReportId(cut_id);
    EXPECT_TRUE(loaded.IsSameContent(*cut));
}

TEST_P(SqlReportTest, AStoreNeverTakesTablesItDidNotMake)
{
    // A table named like a report's, made before such names were refused: the store takes
    // another id and leaves the table as it is.
    ASSERT_EQ(db.ExecuteQuery("CREATE TABLE rp_0_users (mine VARCHAR(16))"), 1);
    ASSERT_EQ(db.ExecuteQuery("INSERT INTO rp_0_users (mine) VALUES ('kept')"), 1);
    auto r = MakeReport("19:00:00");
    KLT_U32 id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(r.get(), &id, &error), 1) << error;
    // Without that table the first report of an empty database gets id 0, so 0 is the id whose
    // users table is in the way.
    EXPECT_NE(id, 0u);
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("SELECT mine FROM rp_0_users"), 1);
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Fetch(), 1);
    std::string mine;
    st.GetText(1, &mine);
    EXPECT_EQ(mine, "kept");
}

TEST_P(SqlReportTest, AFailedBatchGivesTheServersReason)
{
    ASSERT_EQ(db.ExecuteQuery("CREATE TABLE strict_t (k BIGINT NOT NULL, s VARCHAR(8) NOT NULL)"), 1);
    // The server's own words, whatever the way of sending the rows.
    const char *reason = GetParam() == OrvSqlTestEnv::SQLite    ? "NOT NULL"
                         : GetParam() == OrvSqlTestEnv::MariaDB ? "cannot be null"
                                                                : "null value";
    // The refused row in the only batch, or in the first of three (a batch still being sent
    // while the next is written fails at a later row or at the flush): either way the rows
    // fail with the server's reason, and the connection is free for the rollback.
    for (bool first_of_three : {false, true}) {
        SCOPED_TRACE(first_of_three ? "first of three batches" : "one batch");
        KLT_ReportCapture capture;
        ASSERT_EQ(db.BeginTransaction(), 1);
        {
            KLT_SqlBatchInsert batch(&db, "strict_t", {"k", "s"});
            // Two full batches and one row give three batches; for 100 rows a batch that is 201
            // rows. The null sits in row 1, in the first of them.
            const KLT_U32 total = first_of_three ? 2 * batch.GetRowsPerBatch() + 1 : 3;
            int ok = 1;
            // A refusal may show at any later EndRow, so the loop stops at the first one that
            // fails.
            for (KLT_U32 k = 0; k < total && ok; ++k) {
                batch.AddInt(k);
                if (k == 1)
                    batch.AddNull();
                else
                    batch.AddText("ok");
                ok = batch.EndRow();
            }
            // Flush is called only if all rows were taken; then it is the last place where the
            // failure can show.
            EXPECT_EQ(ok && batch.Flush(), 0);
            EXPECT_NE(batch.GetErrorText().find(reason), std::string::npos) << batch.GetErrorText();
        }
        EXPECT_GE(capture.Count(KLT_LOG_ERROR, reason), 1u);
        EXPECT_EQ(db.Rollback(), 1);
    }
}

TEST_P(SqlReportTest, LoadsReadTheTreeInBlocks)
{
    // Blocks of 3 rows: the tree of MakeReport spans several, and one ends at its last row.
    for (KLT_U32 rows : {3u, 9u, 10u}) {
        // 3, 9 and 10 give the seconds 03, 09 and 00, three different times, as equal ones would
        // be refused as duplicates.
        auto report = MakeReport(("18:00:0" + std::to_string(rows % 10)).c_str());
        KLT_U32 id = KLT_NO_ID, error = 0;
        ASSERT_EQ(db.StoreSizeReport(report.get(), &id, &error), 1) << error;
        db.SetLoadBlockRows(rows);
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        FileCounter read;
        ASSERT_EQ(db.LoadSizeReport(id, &loaded, 1, &error, &read), 1) << rows;
        report->SetReportId(id);
        EXPECT_TRUE(loaded.IsSameContent(*report)) << rows;
        // A file at the edge of a block must not be reported twice or left out.
        EXPECT_EQ(read.files, 4u) << rows;
    }
}

TEST(SqlPostgres, DatabasesThatAreNotUtf8AreRefused)
{
    std::string source, user, password;
    std::string why = OrvSqlTestEnv::Get().Prepare(OrvSqlTestEnv::PostgreSQL, &source, &user, &password);
    ASSERT_TRUE(why.empty()) << why;
    struct Case
    {
        const char *source;
        const char *encoding; // empty: accepted
    } cases[] = {{"orvpg_latin1", "LATIN1"}, {"orvpg_ascii", "SQL_ASCII"}, {"orvpg", ""}};
    for (const Case &c : cases) {
        KLT_SqlManager m(nullptr, nullptr, nullptr);
        char error[4096] = {};
        // Only the database name changes, so a refusal is due to the encoding and not to the user
        // or password.
        int ok = m.Connect(c.source, user.c_str(), password.c_str(), error, sizeof error);
        if (!*c.encoding) {
            EXPECT_EQ(ok, 1) << error;
            continue;
        }
        EXPECT_EQ(ok, 0) << c.source;
        EXPECT_EQ(m.IsConnected(), 0) << c.source;
        EXPECT_NE(std::strstr(error, c.encoding), nullptr) << error;
        EXPECT_NE(std::strstr(error, "UTF8"), nullptr) << error;
    }
}

// The catalogue tables as the first schema made them: VARCHAR(260) record texts, the database's
// own character set and collation.
const char *const kOldCatalogue =
    "CREATE TABLE orv_reports (report_id BIGINT NOT NULL PRIMARY KEY, report_type BIGINT NOT NULL, "
    "store_state BIGINT NOT NULL, report_status BIGINT, command_id BIGINT, abs_time BIGINT, report_date VARCHAR(64), "
    "report_time VARCHAR(64), host_name VARCHAR(260), user_name VARCHAR(260), report_title VARCHAR(260), "
    "command_name VARCHAR(260), label VARCHAR(260), input_signature VARCHAR(260), input_description VARCHAR(260), "
    "file_name VARCHAR(260), total_dirs BIGINT, total_files BIGINT, total_space BIGINT, processed_dirs BIGINT, "
    "processed_files BIGINT, processed_space BIGINT, excluded_dirs BIGINT, excluded_files BIGINT, "
    "excluded_space BIGINT, report_levels BIGINT, files_per_dir BIGINT, version VARCHAR(64), "
    "comment_text VARCHAR(4096), process_time BIGINT, files_per_sec VARCHAR(32), export_levels BIGINT, "
    "export_per_level BIGINT, sorting_mode BIGINT, show_users BIGINT, users_report_id BIGINT, "
    "users_next_id BIGINT, inputs_next_id BIGINT, tree_next_id BIGINT)";

// Texts that are not UTF-8, hold a 4-byte character and quotes, or look like the escape.
const char *const kBadLabel = "lab\xff\xfe 'q' \"d\" \xf0\x9f\x98\x80";
// 0xE9 stands alone and the last four bytes are one character outside the basic plane, which a
// three-byte utf8 column in MariaDB would not take.
const char *const kBadPath = "/in\xe9 'it''s' \"x\" \xf0\x9f\x98\x80";
// Begins with the byte that marks the escaped form, although the rest is valid UTF-8. The literal
// is in two parts because c, a and f are hex digits and would join the \x01.
const char *const kEscapeLike = "\x01" "caf\xc3\xa9";

// Uses the same fixture with reports whose texts are odd bytes. MakeOddReport fills the fields,
// StoreAndLoadOddTexts sends five such reports through the database, and RawText shows what really
// stands in a column.
class SqlTextTest : public SqlReportTest
{
protected:
    std::unique_ptr<KLT_SizeReport> MakeOddReport(const char *time_text, const char *host)
    {
        auto r = MakeReport(time_text, kEscapeLike);
        r->SetHostName(host);
        r->SetLabel(kBadLabel);
        r->SetInputDescription(kBadPath);
        r->SetCommandName("\x01" "cmd \xc0\xaf");
        r->SetUserName("\xe9t\xe9");
        r->SetComment(std::string(4095, '\xa0').c_str()); // the longest comment, none of it UTF-8
        // Takes out the inputs of MakeReport so that the odd path is the only and first one, which
        // the check on GetHead relies on.
        r->GetInputs()->Clear();
        r->GetInputs()->AddItemToTail(1u, kBadPath, 0u);
        KLT_UserInfo *u = nullptr;
        r->GetUserList()->AddUser("us\xe9r", &u);
        KLT_SizeTreeWriter w(r->GetSizeTree());
        KLT_SizeEntryInfo info;
        w.AddDirectory(r->GetSizeTree(), kBadPath, std::strlen(kBadPath), info);
        return r;
    }

    void ExpectSameTexts(const KLT_SizeReport &got, const KLT_SizeReport &want)
    {
        using Text = const char *(KLT_SizeReportInfo::*)() const;
        // Pointers to the getters let one line compare each text; std::string makes it a
        // comparison of contents and not of pointers.
        for (Text pick : {&KLT_SizeReportInfo::GetHostName, &KLT_SizeReportInfo::GetLabel,
                          &KLT_SizeReportInfo::GetInputDescription, &KLT_SizeReportInfo::GetCommandName,
                          &KLT_SizeReportInfo::GetUserName, &KLT_SizeReportInfo::GetReportTitle})
            EXPECT_EQ(std::string((got.*pick)()), std::string((want.*pick)()));
        EXPECT_EQ(std::string(got.GetComment()), std::string(want.GetComment()));
        EXPECT_TRUE(got.IsSameContent(want));
    }

    std::string RawText(const char *column, KLT_U32 id)
    {
        KLT_SqlStatement st(&db);
        // A column name cannot be a bound parameter, so it is put into the text; the id is bound.
        // The value is returned without decoding, and empty if the query fails.
        std::string text = std::string("SELECT ") + column + " FROM orv_reports WHERE report_id = ?", value;
        st.Prepare(text.c_str());
        st.BindInt(1, id);
        if (st.Execute() && st.Fetch() == 1)
            st.GetText(1, &value);
        return value;
    }

    void StoreAndLoadOddTexts()
    {
        // Date, time and type are equal for all five, so only the host tells them apart: by a
        // trailing blank, by case, or by one byte against two for the same letter. A comparison
        // that ignored one of these would refuse a store as a duplicate.
        const char *hosts[] = {"hz", "hz ", "HZ", "h\xe9st", "h\xc3\xa9st"};
        KLT_U32 ids[5];
        for (int i = 0; i < 5; ++i) {
            auto r = MakeOddReport("08:00:00", hosts[i]);
            KLT_U32 error = 0;
            ASSERT_EQ(db.StoreSizeReport(r.get(), &ids[i], &error), 1) << i << " error " << error;
            KLT_U32 found = KLT_NO_ID;
            ASSERT_EQ(db.IsReportExists(202, "2026-12-14", "08:00:00", hosts[i], &found), 1) << i;
            EXPECT_EQ(found, ids[i]);
            KLT_SizeReport loaded(nullptr, nullptr, nullptr);
            ASSERT_EQ(db.LoadSizeReport(ids[i], &loaded, 1, &error), 1) << error;
            r->SetReportId(ids[i]);
            ExpectSameTexts(loaded, *r);
            tagKLT_SIZE_LIST_ITEM *dir = nullptr;
            EXPECT_EQ(loaded.GetSizeTree()->GetItem(kBadPath, &dir), 1);
            EXPECT_STREQ(loaded.GetInputs()->GetHead()->GetName(), kBadPath);
            KLT_UserInfo *u = nullptr;
            EXPECT_EQ(loaded.GetUserList()->GetUserInfo("us\xe9r", &u), 1);
        }
        // Two blanks are not one: the stored hosts have none and one. A null pointer is allowed
        // for the id when only the answer matters.
        EXPECT_EQ(db.IsReportExists(202, "2026-12-14", "08:00:00", "hz  ", nullptr), 0);
        // The list shows the same texts; a valid UTF-8 text stands readable in its column.
        KLT_SqlReportList list;
        ASSERT_EQ(list.Load(&db, 202, 1, 1), 1);
        ASSERT_EQ(list.Count(), 5u);
        int i = 0;
        for (auto *it = list.GetHead(); it; it = it->next, ++i) {
            EXPECT_STREQ(it->GetValue()->GetHostName(), hosts[i]);
            EXPECT_STREQ(it->GetValue()->GetLabel(), kBadLabel);
            EXPECT_STREQ(it->GetValue()->GetInputDescription(), kBadPath);
            EXPECT_STREQ(it->GetValue()->GetReportTitle(), kEscapeLike);
        }
        EXPECT_EQ(RawText("host_name", ids[4]), "h\xc3\xa9st");
        // The host h, 0xE9, s, t is not UTF-8. It is stored with the mark 0x01 in front, and the
        // byte 0xE9 becomes the character U+00E9, written as C3 A9.
        EXPECT_EQ(RawText("host_name", ids[3]), "\x01h\xc3\xa9st");
    }
};

TEST_P(SqlTextTest, AnyRecordTextComesBackByteForByte)
{
    StoreAndLoadOddTexts();
    if (GetParam() == OrvSqlTestEnv::MariaDB) {
        // New tables compare texts byte for byte, trailing blanks included.
        KLT_SqlStatement st(&db);
        ASSERT_EQ(st.Prepare("SELECT table_collation FROM information_schema.tables WHERE table_schema = DATABASE() "
                             "AND table_name IN ('orv_reports', 'orv_report_inputs', 'rp_0_users')"),
                  1);
        ASSERT_EQ(st.Execute(), 1);
        int n = 0;
        std::string collation;
        for (; st.Fetch() == 1; ++n) {
            st.GetText(1, &collation);
            EXPECT_EQ(collation, "utf8mb4_nopad_bin");
        }
        // The two catalogue tables and the users table of the first report, whose id is 0.
        EXPECT_EQ(n, 3);
    }
}

TEST_P(SqlTextTest, OldCatalogueLoadsAndTakesNewReports)
{
    ASSERT_EQ(db.ExecuteQuery(kOldCatalogue), 1);
    std::string inputs = std::string("CREATE TABLE orv_report_inputs (report_id BIGINT NOT NULL, pos BIGINT NOT NULL, "
                                     "item_id BIGINT, named BIGINT, name ") +
                         (GetParam() == OrvSqlTestEnv::PostgreSQL ? "BYTEA" : "VARBINARY(4096)") +
                         ", item_value BIGINT, PRIMARY KEY (report_id, pos))";
    ASSERT_EQ(db.ExecuteQuery(inputs.c_str()), 1);
    // A list reads the old catalogue as it is: it makes no table.
    KLT_SqlReportList listed;
    ASSERT_EQ(listed.Load(&db, 202, 1, 1), 1);
    EXPECT_EQ(listed.Count(), 0u);
    EXPECT_EQ(db.IsTableExists("orv_report_keys"), 0);
    EXPECT_EQ(db.IsTableExists("orv_report_ids"), 0);
    // A report as the old schema stored it, texts beginning with the escape mark included.
    auto old = MakeReport("07:00:00", "\x01" "abc");
    old->SetLabel("\x01" "caf\xc3\xa9\xe2\x82\xac");
    KLT_U32 old_id = KLT_NO_ID, error = 0;
    ASSERT_EQ(db.StoreSizeReport(old.get(), &old_id, &error), 1) << error;
    KLT_SqlStatement st(&db);
    // The store writes today's form, so the two texts are overwritten raw, as the old schema held
    // them. On loading they must keep their leading 0x01: the mark alone is not enough to call a
    // text escaped.
    ASSERT_EQ(st.Prepare("UPDATE orv_reports SET report_title = ?, label = ? WHERE report_id = ?"), 1);
    st.BindText(1, old->GetReportTitle());
    st.BindText(2, old->GetLabel());
    st.BindInt(3, old_id);
    ASSERT_EQ(st.Execute(), 1) << st.GetErrorText();
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(db.LoadSizeReport(old_id, &loaded, 1, &error), 1) << error;
    old->SetReportId(old_id);
    ExpectSameTexts(loaded, *old);
    // A text that the old schema kept raw (SQLite took any bytes) still counts as the same.
    if (GetParam() == OrvSqlTestEnv::SQLite) {
        ASSERT_EQ(st.Prepare("UPDATE orv_reports SET host_name = ? WHERE report_id = ?"), 1);
        // A bound text goes in as it is, so the column now holds the lone byte 0xE9, not the
        // escaped form that a new store would write. The duplicate check has to find both forms.
        st.BindText(1, "h\xe9st");
        st.BindInt(2, old_id);
        ASSERT_EQ(st.Execute(), 1);
        KLT_U32 found = KLT_NO_ID;
        EXPECT_EQ(db.IsReportExists(202, "2026-12-14", "07:00:00", "h\xe9st", &found), 1);
        EXPECT_EQ(found, old_id);
        old->SetHostName("h\xe9st");
        KLT_U32 again = KLT_NO_ID;
        EXPECT_EQ(db.StoreSizeReport(old.get(), &again, &error), 0);
        EXPECT_EQ(error, KLT_ERR_SQL_REPORT_EXISTS);
        EXPECT_EQ(again, old_id);
    }
    // The helper that follows expects exactly five reports in the list, so the old one has to go
    // first.
    ASSERT_EQ(db.DeleteReport(old_id), 1);
    StoreAndLoadOddTexts();
}

TEST_P(SqlTextTest, ColumnsPastTheLastAreRefused)
{
    KLT_ReportCapture quiet;
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("SELECT 7, 'x'"), 1);
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Fetch(), 1);
    std::string s;
    // Column 3 of a row with two gives 0, which could be a value, so the error text tells the
    // difference.
    EXPECT_EQ(st.GetInt(3), 0);
    EXPECT_NE(st.GetErrorText().find("column 3"), std::string::npos) << st.GetErrorText();
    EXPECT_EQ(st.GetText(3, &s), 0);
    EXPECT_EQ(st.GetBinary(0, &s), 0);
    // A refused column does not spoil the row: the first one can still be read.
    EXPECT_EQ(st.GetInt(1), 7);
}

// SqlTextTest inherits the fixture but not the tests of SqlReportTest, and each TEST_P suite needs
// its own instantiation.
INSTANTIATE_TEST_SUITE_P(Databases, SqlTextTest, ::testing::Values(OrvSqlTestEnv::SQLite, OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL), KindName);

INSTANTIATE_TEST_SUITE_P(Databases, SqlReportTest, ::testing::Values(OrvSqlTestEnv::SQLite, OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL), KindName);

} // namespace
