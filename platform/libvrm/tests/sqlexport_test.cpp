// Table exports of result lists into the embedded SQLite database and a real MariaDB server.
#include "KLT_Report.h"
#include "KLT_SqlStatement.h"
#include "KLT_SqlTableExport.h"
#include "sql_test_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Kind = OrvSqlTestEnv::Kind;

std::string KindName(const ::testing::TestParamInfo<Kind> &info) { return OrvSqlTestEnv::KindName(info.param); }

// Holds both kinds of quotes, a comment mark, a semicolon and a closing backslash, each of which
// could end or change a statement if the text were pasted into it.
const char *const kQuoted = "/home/O'Brien/it's \"x\" \\ -- ; DROP TABLE t; --\\";
// The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this name comes back whole only through
// the stored form that KLT_SqlDecodeText undoes.
const char kNotUtf8[] = "/data/bad\xff\xfe name";

// Runs each test once for each database kind. The member check is a connection of its own beside
// the exporter under test, so what it reads is what the export left in the database.
class SqlExportTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
            GTEST_SKIP() << "MariaDB server not installed (scripts/setup.sh installs it)";
        std::string why = OrvSqlTestEnv::Get().Prepare(GetParam(), &source, &user, &password);
        ASSERT_TRUE(why.empty()) << why;
        std::string error;
        ASSERT_EQ(Connect(&check, &error), 1) << error;
        // The servers may still hold tables of an earlier test; they are dropped through check, so
        // it must be connected by now.
        if (GetParam() != OrvSqlTestEnv::SQLite) {
            ASSERT_EQ(OrvSqlTestEnv::DropAllTables(check.GetManager()), 1);
        }
    }

    int Connect(KLT_SqlTableExport *ex, std::string *error)
    {
        return ex->Connect(source.c_str(), user.c_str(), password.c_str(), error);
    }

    // The columns of the main window's item export.
    static void ItemColumns(KLT_SqlTableExport *ex)
    {
        const char *cols[][2] = {{"type", "VARCHAR(16)"}, {"mdt", "DATETIME"}, {"files", "INT"},
                                 {"space", "BIGINT"},     {"spercent", "FLOAT"}, {"name", "VARCHAR(4096)"}};
        for (auto &c : cols)
            ex->AddColumn(c[0], c[1]);
    }
    // Adds the values in the order of ItemColumns, one for each column, because EndRow refuses a
    // row with another count. A failed ASSERT leaves only this helper, not the calling test.
    static void ItemRow(KLT_SqlTableExport *ex, const char *type, KLT_I64 files, KLT_I64 space, double percent,
                        const char *name)
    {
        ex->AddText(type);
        ex->AddText("2026/12/14 10:30:05");
        ex->AddInt(files);
        ex->AddInt(space);
        ex->AddReal(percent, 2);
        ex->AddText(name);
        ASSERT_EQ(ex->EndRow(), 1);
    }

    struct Row
    {
        KLT_I64 id;
        std::string type, mdt, percent, name;
        KLT_I64 files, space;
    };
    // Returns an empty list when the query fails, so callers check the row count before they
    // index. Fields are numbered from 1 in the order of the SELECT.
    std::vector<Row> ReadItems()
    {
        std::vector<Row> rows;
        KLT_SqlStatement st(check.GetManager());
        if (!st.Prepare("SELECT id, type, mdt, files, space, spercent, name FROM items ORDER BY id") || !st.Execute())
            return rows;
        while (st.Fetch() == 1) {
            Row r;
            r.id = st.GetInt(1);
            st.GetText(2, &r.type);
            st.GetText(3, &r.mdt);
            r.files = st.GetInt(4);
            r.space = st.GetInt(5);
            st.GetText(6, &r.percent);
            st.GetText(7, &r.name);
            // The name is read in its stored form and has to be decoded before it is compared with
            // the exported text.
            r.name = KLT_SqlDecodeText(r.name);
            rows.push_back(r);
        }
        return rows;
    }

    std::string source, user, password;
    KLT_SqlTableExport check{nullptr, nullptr, nullptr};
};

TEST_P(SqlExportTest, MakesTheTableWithACountingKeyAndKeepsTextsIntact)
{
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    // 0xFFFFFFFFFF needs 40 bits, so the row shows that space is not cut to 32 bits on its way.
    ItemRow(&ex, "DIR", 12, 0xFFFFFFFFFFll, 62.5, kQuoted);
    ItemRow(&ex, "FILE", 1, 7, 0.126, kNotUtf8);
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_U32 code = 0;
    ASSERT_EQ(ex.Export("items", &code, &error), 1) << code << " " << error;
    EXPECT_EQ(ex.GetRowsWritten(), 2u);

    std::vector<Row> rows = ReadItems();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_EQ(rows[0].type, "DIR");
    EXPECT_EQ(rows[0].files, 12);
    EXPECT_EQ(rows[0].space, 0xFFFFFFFFFFll);
    EXPECT_EQ(std::stod(rows[0].percent), 62.5);
    EXPECT_EQ(rows[0].name, kQuoted);
    // Each database may write a DATETIME back in its own form, so only the year and the time of
    // day are looked for.
    EXPECT_EQ(rows[0].mdt.substr(0, 4), "2026");
    EXPECT_NE(rows[0].mdt.find("10:30:05"), std::string::npos) << rows[0].mdt;
    EXPECT_EQ(rows[1].name, kNotUtf8);
    EXPECT_NEAR(std::stod(rows[1].percent), 0.13, 0.001); // "%.2f"
}

TEST_P(SqlExportTest, ATextLongerThanItsColumnLeavesOutItsRowAndNothingIsCut)
{
    // name VARCHAR(4096): counted in characters of the stored form, as the database counts.
    const std::string e = "\xC3\xA9";
    std::string wide;
    for (int i = 0; i < 4096; ++i)
        wide += e; // 4096 characters in 8192 bytes
    // In bytes this is 1 + 4094 = 4095, but the mark in front of the stored form makes 4096
    // characters, which just fits; one more b gives 4097 and the row is left out.
    const std::string bad = "\xFF" + std::string(4094, 'b'); // stored as U+0001 and 4095 characters
    const struct
    {
        std::string name;
        bool kept;
    } cases[] = {
        {"/a", true},
        {"/" + std::string(8000, 'x'), false},
        {"/" + std::string(4095, 'x'), true},
        {"/" + std::string(4096, 'x'), false},
        {wide, true},
        {wide + e, false},
        {bad, true},
        {bad + "b", false},
    };
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    // The case's index goes into the space column, so that a row read back can be matched to its
    // case although others are missing.
    for (size_t i = 0; i < std::size(cases); ++i)
        ItemRow(&ex, "FILE", 1, static_cast<KLT_I64>(i), 1.0, cases[i].name.c_str());
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_ReportCapture capture;
    KLT_U32 code = 0;
    ASSERT_EQ(ex.Export("items", &code, &error), 1) << code << " " << error;
    // Kept are /a, the slash with 4095 x, wide and bad; the other four are one character or more
    // over the limit. A row left out does not fail the export, and GetRowsSent still counts it.
    EXPECT_EQ(ex.GetRowsWritten(), 4u);
    EXPECT_EQ(ex.GetRowsLeftOut(), 4u);
    EXPECT_EQ(ex.GetRowsSent(), std::size(cases));
    std::vector<Row> rows = ReadItems();
    ASSERT_EQ(rows.size(), 4u);
    // at counts the kept rows only while i runs over all cases, so the two drift apart with each
    // row left out.
    size_t at = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The message counts rows from 1, hence i + 1.
        const std::string row = "row " + std::to_string(i + 1) + " left out of table items: its name has ";
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, row.c_str()), cases[i].kept ? 0u : 1u) << i;
        if (!cases[i].kept)
            continue;
        EXPECT_EQ(rows[at].space, static_cast<KLT_I64>(i));
        EXPECT_EQ(rows[at].name, cases[i].name) << i; // whole
        ++at;
    }
}

TEST_P(SqlExportTest, AnExistingTableIsUsedAsItIs)
{
    // A table made beforehand with an extra column: rows go in beside the earlier ones.
    KLT_SqlManager *db = check.GetManager();
    std::string create = std::string("CREATE TABLE items ( id ") + db->GetKeyColumnType() + " NOT NULL " +
                         db->GetAutoIncrement() + " PRIMARY KEY, type VARCHAR(16), mdt " + db->GetColumnType("DATETIME") +
                         ", files INT, " +
                         "space BIGINT, spercent FLOAT, name VARCHAR(4096), note VARCHAR(10) )";
    ASSERT_EQ(db->ExecuteQuery(create.c_str()), 1) << create;
    for (int round = 0; round < 2; ++round) {
        KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
        ItemColumns(&ex);
        // The round is stored as space, so reading by id shows 0 before 1 and that the second
        // export added to the first. The column note gets no value from the export.
        ItemRow(&ex, "FILE", 1, round, 1.0, "a");
        std::string error;
        ASSERT_EQ(Connect(&ex, &error), 1) << error;
        KLT_U32 code = 0;
        ASSERT_EQ(ex.Export("items", &code, &error), 1) << error;
    }
    std::vector<Row> rows = ReadItems();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].space, 0);
    EXPECT_EQ(rows[1].space, 1);
}

TEST_P(SqlExportTest, NamesThatAreNotPlainIdentifiersAreRefusedFirst)
{
    // Blanks, quotes, a semicolon, a hyphen, a leading digit, an empty name and a letter outside
    // ASCII are each refused with the same code.
    for (const char *name : {"a b", "x;DROP TABLE items", "1abc", "it's", "", "t\"", "a-b", "caf\xc3\xa9"}) {
        // Refused before the connection is even looked at.
        KLT_SqlTableExport offline(nullptr, nullptr, nullptr);
        ItemColumns(&offline);
        KLT_U32 code = 0;
        std::string error;
        EXPECT_EQ(offline.Export(name, &code, &error), 0) << name;
        EXPECT_EQ(code, KLT_ERR_SQL_BAD_TABLE_NAME) << name;
        EXPECT_FALSE(error.empty());
    }
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    ItemRow(&ex, "FILE", 1, 1, 1.0, "a");
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_U32 code = 0;
    EXPECT_EQ(ex.Export("items x", &code, &error), 0);
    // The part before the blank is no table name either: nothing called items was made.
    EXPECT_EQ(ex.GetManager()->IsTableExists("items"), 0);
}

TEST_P(SqlExportTest, AFailureOrAStopLeavesNoRowBehind)
{
    // The existing table lacks a column: the insert fails and nothing of the export stays.
    ASSERT_EQ(check.GetManager()->ExecuteQuery("CREATE TABLE narrow ( id INT, type VARCHAR(16) )"), 1);
    // This row was there before the export, so the count of 1 below proves that undoing the export
    // leaves earlier rows alone.
    ASSERT_EQ(check.GetManager()->ExecuteQuery("INSERT INTO narrow (id, type) VALUES (1, 'kept')"), 1);
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    for (int i = 0; i < 3; ++i)
        ItemRow(&ex, "FILE", 1, i, 1.0, "a");
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_U32 code = 0;
    EXPECT_EQ(ex.Export("narrow", &code, &error), 0);
    EXPECT_EQ(code, KLT_ERR_SQL_FAILED);
    EXPECT_EQ(ex.GetRowsWritten(), 0u);

    KLT_SqlTableExport stopped(nullptr, nullptr, nullptr);
    ItemColumns(&stopped);
    ItemRow(&stopped, "FILE", 1, 1, 1.0, "a");
    ASSERT_EQ(Connect(&stopped, &error), 1) << error;
    // The stop comes before Export starts and must still count, so Export may not clear it at its
    // beginning.
    stopped.Stop();
    EXPECT_EQ(stopped.Export("other", &code, &error), 0);
    EXPECT_EQ(code, KLT_ERR_SQL_EXPORT_STOPPED);

    KLT_SqlStatement st(check.GetManager());
    // The query on other has to prepare, so the stopped export did make its table and just left it
    // without rows.
    for (const char *q : {"SELECT COUNT(*) FROM narrow", "SELECT COUNT(*) FROM other"}) {
        ASSERT_EQ(st.Prepare(q), 1);
        ASSERT_EQ(st.Execute(), 1);
        ASSERT_EQ(st.Fetch(), 1);
        EXPECT_EQ(st.GetInt(1), std::string(q).find("narrow") != std::string::npos ? 1 : 0) << q;
        // The statement is used for both queries, so its first result is closed before the next
        // Prepare.
        st.CloseCursor();
    }
}

TEST_P(SqlExportTest, RowsWithoutOneValuePerColumnAreRefused)
{
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    ex.AddText("FILE");
    // One value stands against six columns. The refused row is not counted, and the later Export
    // fails with KLT_ERR_SQL_BAD_ROWS and makes no table, instead of leaving an empty one.
    EXPECT_EQ(ex.EndRow(), 0);
    EXPECT_EQ(ex.GetRowCount(), 0u);
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_U32 code = 0;
    EXPECT_EQ(ex.Export("items", &code, &error), 0);
    EXPECT_EQ(code, KLT_ERR_SQL_BAD_ROWS);
    EXPECT_EQ(ex.GetManager()->IsTableExists("items"), 0);
}

TEST_P(SqlExportTest, NamesAreTakenAsTheDatabaseKeepsThem)
{
    // Capitals (PostgreSQL folds them) and the longest name the kind keeps (PostgreSQL cuts
    // longer ones at 63): the second export finds the table that the first one made.
    const KLT_U32 longest = check.GetManager()->GetMaxNameLength();
    // With a limit of 63 this is T and 62 x, exactly the longest name; its capital also takes part
    // in the folding.
    const std::string at_limit = "T" + std::string(longest - 1, 'x');
    for (const std::string &name : {std::string("MyExport"), at_limit}) {
        for (int round = 0; round < 2; ++round) {
            KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
            ItemColumns(&ex);
            ItemRow(&ex, "FILE", 1, round, 1.0, "a");
            std::string error;
            ASSERT_EQ(Connect(&ex, &error), 1) << error;
            KLT_U32 code = 0;
            ASSERT_EQ(ex.Export(name.c_str(), &code, &error), 1) << name << " round " << round << ": " << error;
        }
        KLT_SqlStatement st(check.GetManager());
        // The name stands unquoted, so the database folds it here as it does for any other
        // statement.
        ASSERT_EQ(st.Prepare(("SELECT COUNT(*) FROM " + name).c_str()), 1);
        ASSERT_EQ(st.Execute(), 1);
        ASSERT_EQ(st.Fetch(), 1);
        EXPECT_EQ(st.GetInt(1), 2) << name;
    }
    // One character more would not be kept: refused before anything is sent.
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    ItemRow(&ex, "FILE", 1, 1, 1.0, "a");
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_U32 code = 0;
    EXPECT_EQ(ex.Export((at_limit + "y").c_str(), &code, &error), 0);
    EXPECT_EQ(code, KLT_ERR_SQL_BAD_TABLE_NAME);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(OrvSqlTestEnv::ListTables(check.GetManager()).size(), 2u);
}

TEST_P(SqlExportTest, ReservedNamesAreRefusedWithAClearMessage)
{
    struct Case
    {
        const char *name;
        // Indexed with GetParam(), so the order of the three must follow the order of the Kind
        // values.
        bool refused[3]; // SQLite, MariaDB, PostgreSQL
    } cases[] = {
        // The report database's own tables, whatever the case.
        {"rp_0_users", {true, true, true}},
        {"RP_12_tree", {true, true, true}},
        {"rp_7_anything", {true, true, true}},
        {"orv_reports", {true, true, true}},
        {"ORV_REPORT_KEYS", {true, true, true}},
        // Key words of the kind.
        {"order", {true, true, true}},
        {"Select", {true, true, true}},
        {"user", {false, false, true}},
        {"value", {false, true, false}},
        {"nothing", {true, false, false}},
        // Names that only look alike.
        {"rp_users", {false, false, false}},
        {"rp_1", {false, false, false}},
        {"orv_other", {false, false, false}},
        {"users", {false, false, false}},
        {"text", {false, false, false}}, // a type's name too
    };
    std::set<std::string> made;
    for (const Case &c : cases) {
        KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
        ItemColumns(&ex);
        ItemRow(&ex, "FILE", 1, 1, 1.0, "a");
        std::string error;
        ASSERT_EQ(Connect(&ex, &error), 1) << error;
        KLT_U32 code = 0;
        int ok = ex.Export(c.name, &code, &error);
        if (c.refused[GetParam()]) {
            EXPECT_EQ(ok, 0) << c.name;
            EXPECT_EQ(code, KLT_ERR_SQL_BAD_TABLE_NAME) << c.name;
            EXPECT_NE(error.find("is reserved"), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(ok, 1) << c.name << ": " << error;
            // Kept in the form in which the database lists its tables, as the sets compared at the
            // end must match letter for letter.
            made.insert(check.GetManager()->GetStoredName(c.name));
        }
    }
    // Nothing of a refused name reached the database.
    std::vector<std::string> tables = OrvSqlTestEnv::ListTables(check.GetManager());
    // Comparing whole sets finds both a table made for a refused name and one missing for an
    // accepted name.
    EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), made);
}

TEST_P(SqlExportTest, ReservedWordsAreWordsTheServerRefuses)
{
    // No name is refused that the database would take.
    KLT_SqlManager *db = check.GetManager();
    const std::vector<std::string> words = KLT_GetSqlReservedWords(db->GetServerType());
    ASSERT_FALSE(words.empty());
    KLT_ReportCapture quiet;
    for (const std::string &w : words) {
        // A word counts as taken only when it works as a bare table name in CREATE, INSERT and
        // SELECT alike; a refusal in one of them is enough to keep it in the list.
        bool taken = db->ExecuteQuery(("CREATE TABLE " + w + " (id INT, x INT)").c_str()) &&
                     db->ExecuteQuery(("INSERT INTO " + w + " (x) VALUES (1)").c_str()) &&
                     db->ExecuteQuery(("SELECT x FROM " + w + " WHERE x = 1").c_str());
        EXPECT_FALSE(taken) << w;
        if (taken)
            db->ExecuteQuery(("DROP TABLE " + w).c_str());
    }
    if (GetParam() == OrvSqlTestEnv::PostgreSQL) {
        // And every word the server reserves is refused.
        KLT_SqlStatement st(db);
        // In pg_get_keywords the codes R and T mark the reserved words, T being those that may
        // still name a function or type.
        ASSERT_EQ(st.Prepare("SELECT word FROM pg_get_keywords() WHERE catcode IN ('R', 'T') ORDER BY word"), 1);
        ASSERT_EQ(st.Execute(), 1);
        std::set<std::string> server;
        std::string w;
        while (st.Fetch() == 1 && st.GetText(1, &w))
            server.insert(w);
        // The loop above shows that no listed word is too many; the equal sets show that none is
        // missing.
        EXPECT_EQ(std::set<std::string>(words.begin(), words.end()), server);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlExportTest,
                         ::testing::Values(OrvSqlTestEnv::SQLite, OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL),
                         KindName);

} // namespace
