// The ODBC interface against SQLite through its ODBC driver, with the test's own driver and
// data source files.
#include "KLT_Report.h"
#include "KLT_SqlBatchInsert.h"
#include "KLT_SqlInterface.h"
#include "KLT_SqlStatement.h"
#include "sql_test_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Each TEST_F runs on a new fixture object, so every test starts with its own open connection to a
// database file that no other test of this fixture uses.
class SqlInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OrvSqlTestEnv &env = OrvSqlTestEnv::Get();
        ASSERT_FALSE(env.Dir().empty());
        // The counter is static because the fixture object is rebuilt for each test while the
        // directory is shared: the first test gets t1.db, the next t2.db, and tables such as "t"
        // can be created again without a clash.
        static int n = 0;
        file = "t" + std::to_string(++n) + ".db";
        char error[4096];
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use db
        // without checking the connection again.
        ASSERT_EQ(db.ConnectString(env.SqliteConnection(file).c_str(), nullptr, error, sizeof error), 1) << error;
    }

    std::string file;
    KLT_SqlInterface db;
};

TEST(SqlHelpers, ServerTypeFromDbmsName)
{
    struct Case
    {
        const char *name;
        KLT_U32 type;
    } cases[] = {
        {"Microsoft SQL Server", KLT_SQL_SERVER_MSSQL},
        {"MySQL", KLT_SQL_SERVER_MYSQL},
        {"MariaDB", KLT_SQL_SERVER_MYSQL},
        {"mariadb", KLT_SQL_SERVER_MYSQL},
        {"SQLite", KLT_SQL_SERVER_SQLITE},
        {"PostgreSQL", KLT_SQL_SERVER_POSTGRESQL},
        {"Oracle", KLT_SQL_SERVER_OTHER},
        {"", KLT_SQL_SERVER_OTHER},
        {nullptr, KLT_SQL_SERVER_OTHER},
    };
    // The fallback text is needed because streaming a null char pointer is undefined behaviour.
    for (const Case &c : cases)
        EXPECT_EQ(KLT_GetSqlServerType(c.name), c.type) << (c.name ? c.name : "(null)");
}

TEST(SqlHelpers, PlainIdentifiersOnly)
{
    struct Case
    {
        const char *name;
        int ok;
    } cases[] = {
        {"files", 1}, {"_x1", 1}, {"Rp_12_users", 1}, {"", 0}, {nullptr, 0}, {"1abc", 0},
        {"a b", 0}, {"a'b", 0}, {"a;b", 0}, {"a-b", 0}, {"t\"", 0}, {"a.b", 0}, {"caf\xc3\xa9", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KLT_IsSqlIdentifier(c.name), c.ok) << (c.name ? c.name : "(null)");
    // The two lengths pin the limit from both sides: 128 characters pass and 129 do not.
    EXPECT_EQ(KLT_IsSqlIdentifier(std::string(128, 'a').c_str()), 1);
    EXPECT_EQ(KLT_IsSqlIdentifier(std::string(129, 'a').c_str()), 0);
}

TEST(SqlHelpers, SecretsAreHidden)
{
    // The doubled "pw1pw1" must give two groups of four stars, which shows that each occurrence is
    // replaced, also when one follows directly on another.
    std::string text = "login pw1 failed; pw1pw1 again";
    KLT_HideSqlSecret(&text, "pw1");
    EXPECT_EQ(text, "login **** failed; ******** again");
    std::string same = "nothing to hide";
    // An empty secret matches at every position of a text, so it has to count as nothing to hide,
    // just like null.
    KLT_HideSqlSecret(&same, "");
    KLT_HideSqlSecret(&same, nullptr);
    EXPECT_EQ(same, "nothing to hide");
    std::string stars = "a*b";
    KLT_HideSqlSecret(&stars, "*"); // the replacement contains the secret: no endless loop
    EXPECT_EQ(stars, "a****b");
}

TEST(SqlHelpers, RecordTextEscapeIsReversibleAndLeavesUtf8Alone)
{
    // Valid UTF-8 that does not begin with the byte 1 is stored unchanged. Other text gets that
    // byte in front, and each of its bytes is read as ISO-8859-1 and written as UTF-8, so the
    // single byte E9 becomes C3 A9. Literals such as "\x01" "abc" are split because a hex escape
    // would otherwise swallow the letters a, b and c as further digits.
    struct Case
    {
        std::string text;
        std::string stored;
    } cases[] = {
        {"", ""},
        {"plain 'text' \"q\" \\", "plain 'text' \"q\" \\"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80 trailing ", "caf\xc3\xa9 \xf0\x9f\x98\x80 trailing "},
        {"caf\xe9", "\x01" "caf\xc3\xa9"},                     // bytes read as ISO-8859-1
        {"\xff\xfe", "\x01\xc3\xbf\xc3\xbe"},
        {"\xe2\x82", "\x01\xc3\xa2\xc2\x82"},                 // cut sequence
        {"\x01" "abc", "\x01\x01" "abc"},                        // begins with the mark
        {"\x01" "caf\xc3\xa9", "\x01\x01" "caf\xc3\x83\xc2\xa9"}, // looks like an escaped text
    };
    for (const Case &c : cases) {
        std::string stored = KLT_SqlEncodeText(c.text.c_str());
        EXPECT_EQ(stored, c.stored) << c.text;
        // Going back to the exact input is what forces a text that already begins with the mark to
        // be marked again; without that, it could not be told from an escaped one.
        EXPECT_EQ(KLT_SqlDecodeText(stored), c.text) << c.text;
    }
    EXPECT_EQ(KLT_SqlEncodeText(nullptr), "");
    // A stored text that the encoder never makes comes back as it is.
    for (const char *other : {"\x01" "abc", "\x01", "\x01\xe2\x82\xac", "\x01\xff", "\x01" "caf\xc3\xa9\xe2\x82\xac"})
        EXPECT_EQ(KLT_SqlDecodeText(other), other);
}

TEST_F(SqlInterfaceTest, ColumnsPastTheLastAreRefused)
{
    KLT_ReportCapture quiet;
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("SELECT 7, 'x'"), 1);
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Fetch(), 1);
    std::string s;
    int is_null = 0;
    // The result has two columns, so column 3 reads as 0 with the null flag set, and only the
    // error text tells this from a real NULL.
    EXPECT_EQ(st.GetInt(3, &is_null), 0);
    EXPECT_EQ(is_null, 1);
    EXPECT_NE(st.GetErrorText().find("column 3"), std::string::npos) << st.GetErrorText();
    // Columns count from 1, so 0 is as much out of range as 99.
    EXPECT_EQ(st.GetText(0, &s), 0);
    EXPECT_EQ(st.GetBinary(99, &s), 0);
    EXPECT_EQ(st.GetDouble(3), 0.0);
    // The refused reads must leave the fetched row usable: both real columns are still read
    // afterwards, without another Fetch.
    EXPECT_EQ(st.GetInt(1), 7);
    ASSERT_EQ(st.GetText(2, &s), 1);
    EXPECT_EQ(s, "x");
    // The count follows the next result.
    ASSERT_EQ(st.Prepare("SELECT 1, 2, 3"), 1);
    // The same statement object now has three columns. A column limit kept from the first query
    // would refuse the read of column 3 below.
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Fetch(), 1);
    EXPECT_EQ(st.GetInt(3), 3);
}

TEST_F(SqlInterfaceTest, ConnectReadsServerInfo)
{
    char error[4096];
    // db is already connected by SetUp, so this also covers Connect on an object that has a
    // connection. The name is found because the environment has pointed ODBCINI at its own file.
    ASSERT_EQ(db.Connect("orvlite", "", "", error, sizeof error), 1) << error; // a data source of odbc.ini
    EXPECT_EQ(db.IsConnected(), 1);
    EXPECT_STREQ(db.GetDbmsName(), "SQLite");
    EXPECT_NE(db.GetDbmsVersion()[0], 0);
    EXPECT_NE(db.GetDriverName()[0], 0);
    EXPECT_EQ(db.GetServerType(), KLT_SQL_SERVER_SQLITE);
}

TEST_F(SqlInterfaceTest, FailedConnectGivesDriverMessageWithoutPassword)
{
    KLT_ReportCapture capture;
    KLT_SqlInterface other;
    char error[4096];
    EXPECT_EQ(other.Connect("no-such-source", "user", "pw-TopSecret", error, sizeof error), 0);
    EXPECT_EQ(other.IsConnected(), 0);
    EXPECT_NE(std::strstr(error, "IM002"), nullptr) << error; // data source not found
    EXPECT_EQ(std::strstr(error, "pw-TopSecret"), nullptr);

    // The password stands in the driver path as well as in PWD, so a driver message that quotes
    // the path would show it even if the PWD part were left out.
    EXPECT_EQ(other.ConnectString("DRIVER=/nonexistent/pw-TopSecret.so;PWD=pw-TopSecret", "pw-TopSecret", error, sizeof error), 0);
    EXPECT_NE(error[0], 0);
    EXPECT_EQ(std::strstr(error, "pw-TopSecret"), nullptr) << error;
    // What is reported has to hide the password too, not just the buffer handed to the caller.
    for (const KLT_ReportMessage &m : capture.Messages())
        EXPECT_EQ(m.text.find("pw-TopSecret"), std::string::npos);

    // A small buffer gets a terminated prefix.
    char tiny[8];
    EXPECT_EQ(other.Connect("no-such-source", "", "", tiny, sizeof tiny), 0);
    // Eight bytes hold seven characters and the terminator, so a length of 7 shows that the buffer
    // was filled and still ended properly.
    EXPECT_EQ(std::strlen(tiny), 7u);
}

TEST_F(SqlInterfaceTest, BoundValuesRoundTripUnchanged)
{
    ASSERT_EQ(db.ExecuteDirect("CREATE TABLE t (k INTEGER, i BIGINT, d DOUBLE PRECISION, s VARCHAR(8000), b BLOB)"), 1);
    struct Row
    {
        KLT_I64 i;
        double d;
        std::string s;
        std::string b;
    };
    // Longer than the declared VARCHAR(8000), which SQLite does not enforce. The last row adds
    // "tail" after these 10000 characters, so a value cut at any point fails the comparison.
    const std::string big(10000, 'x');
    // The length is given because the data begins with a zero byte: built from the pointer alone,
    // the string would be empty.
    const std::string binary("\x00\xff\x80'\\\x01", 6);
    std::vector<Row> rows = {
        {0, 0.0, "", std::string()},
        {LLONG_MIN, -1.5e300, "it's a \"quote\"", binary},
        {LLONG_MAX, 1.0 / 3.0, "back\\slash at end\\", "\xc3\x28 invalid utf-8"},
        {static_cast<KLT_I64>(~0ull), 2.5, "x'); DROP TABLE t; --", "--;"},
        {-1, 0.1, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", big},
        {42, 7, big + "tail", std::string(1, '\0')},
    };
    KLT_SqlStatement ins(&db);
    // One prepared statement serves all rows. Each pass binds all five parameters again before
    // Execute, so no value of the row before is left over.
    ASSERT_EQ(ins.Prepare("INSERT INTO t (k, i, d, s, b) VALUES (?, ?, ?, ?, ?)"), 1);
    for (size_t k = 0; k < rows.size(); ++k) {
        ins.BindInt(1, static_cast<KLT_I64>(k));
        ins.BindInt(2, rows[k].i);
        ins.BindDouble(3, rows[k].d);
        ins.BindText(4, rows[k].s.data(), rows[k].s.size());
        ins.BindBinary(5, rows[k].b.data(), rows[k].b.size());
        ASSERT_EQ(ins.Execute(), 1) << ins.GetErrorText();
    }
    KLT_SqlStatement sel(&db);
    // The rows come back in the order of k, which was the index into rows, so the running n finds
    // the expected row.
    ASSERT_EQ(sel.Prepare("SELECT k, i, d, s, b FROM t WHERE k >= ? ORDER BY k"), 1);
    sel.BindInt(1, 0);
    ASSERT_EQ(sel.Execute(), 1);
    size_t n = 0;
    while (sel.Fetch() == 1) {
        // This must stop the test before rows[n] is read, since a surplus row would index past the
        // end.
        ASSERT_LT(n, rows.size());
        std::string s, b;
        EXPECT_EQ(sel.GetInt(1), static_cast<KLT_I64>(n));
        EXPECT_EQ(sel.GetInt(2), rows[n].i);
        // The SQLite driver passes doubles as text of 15 digits.
        EXPECT_NEAR(sel.GetDouble(3), rows[n].d, std::abs(rows[n].d) * 1e-14);
        ASSERT_EQ(sel.GetText(4, &s), 1);
        ASSERT_EQ(sel.GetBinary(5, &b), 1);
        EXPECT_EQ(s, rows[n].s) << n;
        EXPECT_EQ(b, rows[n].b) << n;
        ++n;
    }
    // The loop ends on a failed Fetch as well as at the end of the data; the count tells the two
    // apart.
    EXPECT_EQ(n, rows.size());
    EXPECT_EQ(db.IsConnected(), 1); // the table survived the texts
}

TEST_F(SqlInterfaceTest, NullsAreTold)
{
    ASSERT_EQ(db.ExecuteDirect("CREATE TABLE n (i BIGINT, s VARCHAR(10))"), 1);
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("INSERT INTO n (i, s) VALUES (?, ?)"), 1);
    st.BindNull(1);
    // A null pointer stands for SQL NULL, unlike an empty text.
    st.BindText(2, nullptr);
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Prepare("SELECT i, s FROM n"), 1);
    ASSERT_EQ(st.Execute(), 1);
    ASSERT_EQ(st.Fetch(), 1);
    int null_i = 0, null_s = 0;
    // The old content makes sure that reading a NULL clears the string instead of leaving it
    // untouched.
    std::string s = "old";
    EXPECT_EQ(st.GetInt(1, &null_i), 0);
    EXPECT_EQ(st.GetText(2, &s, &null_s), 1);
    EXPECT_EQ(null_i, 1);
    EXPECT_EQ(null_s, 1);
    EXPECT_EQ(s, "");
    // 0 means the end of the rows; a failed Fetch gives -1.
    EXPECT_EQ(st.Fetch(), 0);
}

TEST_F(SqlInterfaceTest, TransactionsCommitAndRollBack)
{
    ASSERT_EQ(db.ExecuteDirect("CREATE TABLE t (v INTEGER)"), 1);
    // The statement is local, so it is gone before the transaction is ended. A failed fetch gives
    // -1, which matches none of the expected counts.
    auto count = [&] {
        KLT_SqlStatement st(&db);
        st.Prepare("SELECT COUNT(*) FROM t");
        st.Execute();
        return st.Fetch() == 1 ? st.GetInt(1) : -1;
    };
    ASSERT_EQ(db.BeginTransaction(), 1);
    EXPECT_EQ(db.BeginTransaction(), 0); // no nesting
    EXPECT_EQ(db.ExecuteDirect("INSERT INTO t (v) VALUES (1)"), 1);
    // A connection sees its own uncommitted rows. The refused second BeginTransaction has not
    // disturbed the open one, as the rollback below shows.
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(db.Rollback(), 1);
    EXPECT_EQ(db.IsInTransaction(), 0);
    EXPECT_EQ(count(), 0);

    ASSERT_EQ(db.BeginTransaction(), 1);
    EXPECT_EQ(db.ExecuteDirect("INSERT INTO t (v) VALUES (2)"), 1);
    ASSERT_EQ(db.Commit(), 1);
    EXPECT_EQ(db.Commit(), 0);
    // Only the row with the value 2 is there, since the first insert was rolled back.
    EXPECT_EQ(count(), 1);
}

TEST_F(SqlInterfaceTest, StatementsByIdAndTheirErrors)
{
    KLT_ReportCapture capture;
    KLT_U32 id = KLT_NO_ID, id2 = KLT_NO_ID;
    ASSERT_EQ(db.CreateSqlStatement(&id), 1);
    ASSERT_EQ(db.CreateSqlStatement(&id2), 1);
    EXPECT_NE(id, id2);
    EXPECT_EQ(db.ExecuteSqlStatement(id, "CREATE TABLE s (v INTEGER)"), 1);
    EXPECT_EQ(db.ExecuteSqlStatement(id, "INSERT INTO s (v) VALUES (5)"), 1);

    db.SetReportErrors(0);
    KLT_SqlInterface quiet(db); // copies keep the flag
    capture.Clear();
    EXPECT_EQ(db.ExecuteSqlStatement(id2, "INSERT INTO no_such_table VALUES (1)"), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR), 0u);
    EXPECT_NE(std::string(db.GetLastError()).find("no_such_table"), std::string::npos) << db.GetLastError();
    // The failed call logged nothing while reporting was off, but its error stayed with the
    // statement and can still be reported on request.
    EXPECT_EQ(db.ReportSqlErrors(id2), 1);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "no_such_table"), 1u);

    EXPECT_EQ(db.DeleteSqlStatement(id), 1);
    EXPECT_EQ(db.DeleteSqlStatement(id), 0);
    EXPECT_EQ(db.ExecuteSqlStatement(id, "SELECT 1"), 0);
    EXPECT_EQ(db.ReportSqlErrors(12345), 0);
}

TEST_F(SqlInterfaceTest, CopiesShareTheConnectionUntilTheLastGoes)
{
    KLT_U32 id = 0;
    ASSERT_EQ(db.CreateSqlStatement(&id), 1);
    // Made on the heap so that the test can choose when this copy goes.
    auto *copy = new KLT_SqlInterface(db);
    EXPECT_EQ(copy->IsConnected(), 1);
    EXPECT_STREQ(copy->GetDbmsName(), "SQLite");
    db.Disconnect();
    EXPECT_EQ(db.IsConnected(), 0);
    // The id was created through db, which has since disconnected. It still works here because the
    // copies share the statements along with the connection.
    EXPECT_EQ(copy->ExecuteSqlStatement(id, "CREATE TABLE c (v INTEGER)"), 1);
    KLT_SqlInterface assigned;
    assigned = *copy;
    delete copy;
    EXPECT_EQ(assigned.ExecuteDirect("INSERT INTO c (v) VALUES (1)"), 1);
    // Not connected: every call fails cleanly.
    KLT_SqlInterface none;
    KLT_U32 sid = 0;
    EXPECT_EQ(none.CreateSqlStatement(&sid), 0);
    EXPECT_EQ(none.BeginTransaction(), 0);
    EXPECT_EQ(none.ExecuteDirect("SELECT 1"), 0);
    KLT_SqlStatement st(&none);
    EXPECT_EQ(st.IsValid(), 0);
    EXPECT_EQ(st.Prepare("SELECT 1"), 0);
    EXPECT_EQ(st.Execute(), 0);
    // The result is -1 and not 0, so a caller cannot take a missing connection for an empty
    // result.
    EXPECT_EQ(st.Fetch(), -1);
}

TEST_F(SqlInterfaceTest, ConnectionStringReachesTheDriver)
{
    KLT_SqlInterface other;
    char error[4096];
    // The driver is given by its path here, not by a name from odbcinst.ini.
    std::string cs = std::string("DRIVER=") + ORV_SQLITE_ODBC_DRIVER + ";Database=" + OrvSqlTestEnv::Get().Dir() + "/other.db";
    ASSERT_EQ(other.ConnectString(cs.c_str(), nullptr, error, sizeof error), 1) << error;
    EXPECT_EQ(other.GetServerType(), KLT_SQL_SERVER_SQLITE);
    EXPECT_EQ(other.ExecuteDirect("CREATE TABLE x (v INTEGER)"), 1);
}

TEST_F(SqlInterfaceTest, BatchInsertKeepsEveryValueAndRow)
{
    ASSERT_EQ(db.ExecuteDirect("CREATE TABLE b (k BIGINT, i BIGINT, s VARCHAR(300), v BLOB)"), 1);
    struct Row
    {
        bool null_i;
        KLT_I64 i;
        const char *s; // null: SQL NULL
        std::string v;
    };
    // The rows cycle through these four kinds. NULL and empty text are both present, so a batch
    // that mixes them up is caught.
    const std::vector<Row> kinds = {
        {false, 1, "plain", "bin"},
        {true, 0, nullptr, std::string("\0\xff'", 3)},
        {false, -5, "", ""},
        {false, LLONG_MAX, "it's -- ; \\", std::string(300, 'z')},
    };
    const int total = 2503; // several whole batches and a part
    ASSERT_EQ(db.BeginTransaction(), 1);
    {
        KLT_SqlBatchInsert batch(&db, "b", {"k", "i", "s", "v"});
        for (int k = 0; k < total; ++k) {
            const Row &r = kinds[k % kinds.size()];
            // Values go in by position, in the order of the column list above; a NULL takes up a
            // place like any other value.
            batch.AddInt(k);
            if (r.null_i)
                batch.AddNull();
            else
                batch.AddInt(r.i);
            batch.AddText(r.s);
            batch.AddBinary(r.v.data(), r.v.size());
            ASSERT_EQ(batch.EndRow(), 1) << batch.GetErrorText();
        }
        ASSERT_EQ(batch.Flush(), 1) << batch.GetErrorText();
        EXPECT_EQ(batch.GetRowsWritten(), static_cast<KLT_U64>(total));
        EXPECT_EQ(batch.Flush(), 1); // nothing left
    }
    ASSERT_EQ(db.Commit(), 1);
    KLT_SqlStatement st(&db);
    ASSERT_EQ(st.Prepare("SELECT k, i, s, v FROM b ORDER BY k"), 1);
    ASSERT_EQ(st.Execute(), 1);
    int n = 0;
    while (st.Fetch() == 1) {
        const Row &r = kinds[n % kinds.size()];
        int null_i = 0, null_s = 0;
        std::string s, v;
        ASSERT_EQ(st.GetInt(1), n);
        // For the NULL kind r.i is 0, the same value that GetInt gives for NULL, so one comparison
        // fits all kinds.
        EXPECT_EQ(st.GetInt(2, &null_i), r.i) << n;
        EXPECT_EQ(null_i, r.null_i ? 1 : 0) << n;
        st.GetText(3, &s, &null_s);
        EXPECT_EQ(null_s, r.s ? 0 : 1) << n;
        EXPECT_EQ(s, r.s ? r.s : "") << n;
        st.GetBinary(4, &v);
        EXPECT_EQ(v, r.v) << n;
        // Stops at the first bad row instead of printing thousands of failures. As n is not
        // raised, the count check below fails as well.
        if (::testing::Test::HasFailure())
            break;
        ++n;
    }
    EXPECT_EQ(n, total);

    // A row with a missing value, or a refused batch, fails and stays failed.
    KLT_SqlBatchInsert bad(&db, "b", {"k", "i"});
    bad.AddInt(1);
    // Two columns are named but one value was added, so the row is refused, and the later Flush
    // must not hide that.
    EXPECT_EQ(bad.EndRow(), 0);
    EXPECT_EQ(bad.Flush(), 0);
    KLT_ReportCapture quiet;
    KLT_SqlBatchInsert refused(&db, "no_such_table", {"k"});
    refused.AddInt(1);
    // The result is not checked here, because the failure only has to be visible by the time Flush
    // returns.
    refused.EndRow();
    EXPECT_EQ(refused.Flush(), 0);
    EXPECT_FALSE(refused.GetErrorText().empty());
}

} // namespace
