// Table exports of result lists into the embedded SQLite database and a real MariaDB server.
#include "KLT_SqlStatement.h"
#include "KLT_SqlTableExport.h"
#include "sql_test_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

enum class Backend { SQLite, MariaDB };

std::string BackendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
}

const char *const kQuoted = "/home/O'Brien/it's \"x\" \\ -- ; DROP TABLE t; --\\";
const char kNotUtf8[] = "/data/bad\xff\xfe name";

class SqlExportTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OrvSqlTestEnv &env = OrvSqlTestEnv::Get();
        ASSERT_FALSE(env.Dir().empty());
        if (GetParam() == Backend::SQLite) {
            static int n = 0;
            setenv("XDG_DATA_HOME", (env.Dir() + "/data" + std::to_string(++n)).c_str(), 1);
            source = user = password = "";
        } else {
            if (access("/usr/sbin/mariadbd", X_OK) != 0)
                GTEST_SKIP() << "MariaDB server not installed (scripts/setup.sh installs it)";
            ASSERT_EQ(env.StartMariaDb(), 1) << env.MariaDbLog();
            source = "orvmaria";
            user = OrvSqlTestEnv::MariaDbUser();
            password = OrvSqlTestEnv::MariaDbPassword();
        }
        std::string error;
        ASSERT_EQ(Connect(&check, &error), 1) << error;
        for (const char *t : {"items", "narrow", "other"})
            check.GetManager()->ExecuteQuery((std::string("DROP TABLE IF EXISTS ") + t).c_str());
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
    EXPECT_EQ(rows[0].mdt.substr(0, 4), "2026");
    EXPECT_NE(rows[0].mdt.find("10:30:05"), std::string::npos) << rows[0].mdt;
    EXPECT_EQ(rows[1].name, kNotUtf8);
    EXPECT_NEAR(std::stod(rows[1].percent), 0.13, 0.001); // "%.2f"
}

TEST_P(SqlExportTest, AnExistingTableIsUsedAsItIs)
{
    // A table made beforehand with an extra column: rows go in beside the earlier ones.
    KLT_SqlManager *db = check.GetManager();
    std::string create = std::string("CREATE TABLE items ( id ") + db->GetKeyColumnType() + " NOT NULL " +
                         db->GetAutoIncrement() + " PRIMARY KEY, type VARCHAR(16), mdt DATETIME, files INT, " +
                         "space BIGINT, spercent FLOAT, name VARCHAR(4096), note VARCHAR(10) )";
    ASSERT_EQ(db->ExecuteQuery(create.c_str()), 1) << create;
    for (int round = 0; round < 2; ++round) {
        KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
        ItemColumns(&ex);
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
    EXPECT_EQ(ex.GetManager()->IsTableExists("items"), 0);
}

TEST_P(SqlExportTest, AFailureOrAStopLeavesNoRowBehind)
{
    // The existing table lacks a column: the insert fails and nothing of the export stays.
    ASSERT_EQ(check.GetManager()->ExecuteQuery("CREATE TABLE narrow ( id INT, type VARCHAR(16) )"), 1);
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
    stopped.Stop();
    EXPECT_EQ(stopped.Export("other", &code, &error), 0);
    EXPECT_EQ(code, KLT_ERR_SQL_EXPORT_STOPPED);

    KLT_SqlStatement st(check.GetManager());
    for (const char *q : {"SELECT COUNT(*) FROM narrow", "SELECT COUNT(*) FROM other"}) {
        ASSERT_EQ(st.Prepare(q), 1);
        ASSERT_EQ(st.Execute(), 1);
        ASSERT_EQ(st.Fetch(), 1);
        EXPECT_EQ(st.GetInt(1), std::string(q).find("narrow") != std::string::npos ? 1 : 0) << q;
        st.CloseCursor();
    }
}

TEST_P(SqlExportTest, RowsWithoutOneValuePerColumnAreRefused)
{
    KLT_SqlTableExport ex(nullptr, nullptr, nullptr);
    ItemColumns(&ex);
    ex.AddText("FILE");
    EXPECT_EQ(ex.EndRow(), 0);
    EXPECT_EQ(ex.GetRowCount(), 0u);
    std::string error;
    ASSERT_EQ(Connect(&ex, &error), 1) << error;
    KLT_U32 code = 0;
    EXPECT_EQ(ex.Export("items", &code, &error), 0);
    EXPECT_EQ(code, KLT_ERR_SQL_BAD_ROWS);
    EXPECT_EQ(ex.GetManager()->IsTableExists("items"), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlExportTest, ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
