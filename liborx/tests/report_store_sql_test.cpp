// The SQL kind of the report index and store, on the embedded SQLite database of a private
// home directory and on the MariaDB server and the PostgreSQL cluster that the test starts.
#include "KLT_Report.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SqlManager.h"
#include "KLT_Time.h"
#include "report_store_fixture.h"
#include "sql_test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The driver manager reads its files once: the test data sources are set up before any
// connection of this program.
const bool kSqlEnvReady = (OrvSqlTestEnv::Get(), true);

using Catalogue = KLT_List<KLT_SizeReportInfo *>;

// Each test runs once per database kind. SetUp writes three reports straight into the database
// with its own KLT_SqlManager and keeps their ids, oldest first, in ids. The tests then read them
// back through store, which has to find everything in the database because nothing was stored
// through it.
class ReportStoreSqlTest : public ::testing::TestWithParam<OrvSqlTestEnv::Kind>
{
protected:
    void SetUp() override
    {
        env.user->SetEnableOdbc(1); // no data source named: the embedded database of the home
        if (GetParam() != OrvSqlTestEnv::SQLite) {
            // GTEST_SKIP returns from SetUp and the test body is not run, so a machine without the
            // server shows a skipped test and not a failed one.
            if (GetParam() == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
                GTEST_SKIP() << "MariaDB server not installed (scripts/setup.sh installs it)";
            std::string source, user, password;
            std::string why = OrvSqlTestEnv::Get().Prepare(GetParam(), &source, &user, &password);
            ASSERT_TRUE(why.empty()) << why;
            env.user->SetOdbcDataSource(source.c_str());
            env.user->SetOdbcUser(user.c_str());
            env.user->SetOdbcPassword(password.c_str());
        }
        KLT_SqlManager db(&env.config, env.user.get(), &env.params);
        char error[4096] = {};
        ASSERT_EQ(db.Connect(env.user->GetOdbcDataSource(), env.user->GetOdbcUser(), env.user->GetOdbcPassword(), error,
                             sizeof error),
                  1)
            << error;
        // A server keeps its tables from one test to the next. Without the drop, the exact counts
        // and id lists below would also see the reports of earlier tests.
        if (GetParam() != OrvSqlTestEnv::SQLite) {
            ASSERT_EQ(OrvSqlTestEnv::DropAllTables(&db), 1);
        }
        const char *hosts[] = {"alpha", "beta", "alpha"};
        const char *times[] = {"01:00:00", "02:00:00", "03:00:00"};
        for (int i = 0; i < 3; ++i) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            // The reports lie one day apart, so newest first means ids[2], ids[1], ids[0]. They
            // have 4, 5 and 6 files, which tells them apart once loaded: with the directory, the
            // trees have 5, 6 and 7 entries.
            FillSmallReport(report, {.host = hosts[i], .label = "nightly", .time = times[i], .signature = "/srv"},
                            KLT_UNIX_EPOCH_TICKS + KLT_U64(1767225600 + i * 86400) * KLT_TICKS_PER_SECOND, 4 + i);
            KLT_U32 code = 0;
            ASSERT_EQ(db.StoreSizeReport(&report, &ids[i], &code), 1) << code;
        }
        ASSERT_EQ(store.Init(), 1);
    }

    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    KLT_U32 ids[3] = {};
};

TEST_P(ReportStoreSqlTest, IndexReadsTheDatabaseCatalogueNewestFirst)
{
    KLT_SizeReportIndex *index = store.GetReportIndex();
    Catalogue all;
    ASSERT_EQ(index->FilterReports(1, 0, 0, 0, "", &all), 1);
    EXPECT_EQ(Ids(all), (std::vector<KLT_U32>{ids[2], ids[1], ids[0]}));
    // The tail is the oldest report, stored with i = 0, hence host alpha and 4 files.
    KLT_SizeReportInfo *info = all.GetTail()->GetValue();
    EXPECT_STREQ(info->GetHostName(), "alpha");
    EXPECT_EQ(info->GetTotalFiles(), 4u);
    EXPECT_EQ(std::string(info->GetDate()).size(), 10u);
    EXPECT_EQ(std::string(info->GetDate()).substr(4, 1), "/");

    Catalogue betas;
    // The host filter ignores case and takes part of a name: "BE" finds beta. CopyReports hands
    // out copies that the caller must delete, unlike the entries from FilterReports above, which
    // are left alone.
    ASSERT_EQ(index->CopyReports(1, 1, 3, 1, "BE", &betas), 1);
    EXPECT_EQ(Ids(betas), (std::vector<KLT_U32>{ids[1]}));
    delete betas.GetHead()->GetValue();

    KLT_ConfigObj values("Values");
    ASSERT_EQ(index->FillFilterValues(1, 3, &values, 1), 1);
    // Three fields: the Show All entry, then one for each distinct host. The value of alpha is 2
    // because two of the three reports come from it.
    ASSERT_EQ(values.GetFieldCount(), 3u);
    EXPECT_STREQ(values.GetHead()->GetName(), "Show All");
    EXPECT_STREQ(values.GetHead()->GetNext()->GetName(), "alpha");
    EXPECT_STREQ(values.GetHead()->GetNext()->GetValue(), "2");

    // The SQL catalogue as last read serves GetReportInfo for every mode but 0.
    KLT_SizeReportInfo *found = nullptr;
    EXPECT_EQ(index->GetReportInfo(2, ids[1], &found), 1);
    // Mode 0 looks in the file catalogue, which is empty here. The failed call has to leave found
    // as it was, since IsReportExists is given it next.
    EXPECT_EQ(index->GetReportInfo(0, ids[1], &found), 0);
    KLT_U32 id = KLT_NO_ID;
    EXPECT_EQ(index->IsReportExists(1, found, &id), 1);
    EXPECT_EQ(id, ids[1]);

    KLT_ConfigObj parent("Reports");
    ASSERT_EQ(index->Serialize(1, &parent), 1);
    EXPECT_EQ(parent.GetFieldCount(), 3u);
    EXPECT_EQ(store.GetReportCount(), 0u); // the file catalogue is untouched
}

TEST_P(ReportStoreSqlTest, StoreLoadsCachesAndDeletesDatabaseReports)
{
    KLT_SizeReport *first = nullptr, *again = nullptr;
    ASSERT_EQ(store.GetReport(1, ids[0], &first), 1);
    EXPECT_EQ(TreeEntries(*first), 5u);
    ASSERT_EQ(store.GetReport(1, ids[0], &again), 1);
    // The same pointer twice shows that the second call was served from the cache and not loaded
    // again.
    EXPECT_EQ(again, first);
    KLT_SizeReport *other = nullptr;
    ASSERT_EQ(store.GetReport(1, ids[1], &other), 1);
    ASSERT_EQ(store.GetReport(1, ids[2], &other), 1);
    // The cache holds two reports. Loading ids[1] and ids[2] after ids[0] pushes ids[0] out and
    // leaves ids[1] at the head, so first is not used from here on.
    EXPECT_EQ(store.GetSqlCache()->Count(), 2u);
    EXPECT_EQ(store.GetSqlCache()->GetHead()->GetId(), ids[1]);

    KLT_SizeReport mine(&env.config, env.user.get(), &env.params);
    // LoadReport fills an object of the caller: 6 files and the directory make 7 entries.
    ASSERT_EQ(store.LoadReport(1, ids[2], &mine, nullptr), 1);
    EXPECT_EQ(TreeEntries(mine), 7u);

    // A deleted report is gone from the database and from the cache.
    ASSERT_EQ(store.DeleteReport(1, ids[2], 1), 1);
    KLT_ReportCapture capture;
    KLT_SizeReport *gone = nullptr;
    // ids[2] was in the cache when it was deleted. Had the cached copy stayed, this call would
    // still succeed.
    EXPECT_EQ(store.GetReport(1, ids[2], &gone), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportSql: Cannot load SQL database report."), 1u);
    EXPECT_EQ(store.DeleteReport(1, ids[2], 1), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ("KLT_SizeReportManager::DeleteReportSql: cannot delete SQL database report - " +
                                            std::to_string(ids[2])).c_str()),
              1u);
    Catalogue left;
    ASSERT_EQ(store.GetReportIndex()->FilterReports(1, 0, 0, 0, "", &left), 1);
    EXPECT_EQ(Ids(left), (std::vector<KLT_U32>{ids[1], ids[0]}));
}

TEST_P(ReportStoreSqlTest, UnreachableDataSourceIsReportedWithTheDriverText)
{
    // The name is changed after SetUp has stored its reports, so the load must connect with the
    // current settings. A named source also leads the SQLite case away from its embedded database.
    env.user->SetOdbcDataSource("orv-no-such-source");
    KLT_ReportCapture capture;
    KLT_SizeReport mine(&env.config, env.user.get(), &env.params);
    EXPECT_EQ(store.LoadReport(1, ids[0], &mine, nullptr), 0);
    auto messages = capture.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].text,
              "KLT_SizeReportManager::LoadReportSql: Unable to connect to the specified ODBC data source.");
    // The driver's own text differs between databases, so it is only required to be there.
    EXPECT_FALSE(messages[1].text.empty());
    Catalogue none;
    EXPECT_EQ(store.GetReportIndex()->FilterReports(1, 0, 0, 0, "", &none), 0);
}

// A list of the database that fails (the database cannot be reached) keeps the reports listed
// before: they are not shown as gone.
TEST_P(ReportStoreSqlTest, AFailedListKeepsTheReportsListedBefore)
{
    KLT_SizeReportIndex *index = store.GetReportIndex();
    Catalogue all;
    ASSERT_EQ(index->FilterReports(1, 0, 0, 0, "", &all), 1);
    ASSERT_EQ(all.Count(), 3u);
    // No data directory for the embedded database; a data source that does not exist.
    const std::string home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    // The SQLite case uses no data source name, so a wrong name cannot make it fail. Its database
    // is put out of reach through the data directory instead, in a place under /proc where no
    // directory can be made.
    setenv("XDG_DATA_HOME", "/proc/orv-no-such-dir", 1);
    env.user->SetOdbcDataSource(GetParam() == OrvSqlTestEnv::SQLite ? "" : "orv-no-such-source");
    {
        KLT_ReportCapture quiet;
        Catalogue none;
        EXPECT_EQ(index->FilterReports(1, 0, 0, 0, "", &none), 0);
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    for (KLT_U32 id : ids) {
        KLT_SizeReportInfo *info = nullptr;
        // Mode 1 answers from the catalogue as last read, so all three ids must still be found
        // after the failed list.
        EXPECT_EQ(index->GetReportInfo(1, id, &info), 1) << id;
    }
    EXPECT_EQ(index->GetSqlReports()->Count(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Databases, ReportStoreSqlTest,
                         ::testing::Values(OrvSqlTestEnv::SQLite, OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL),
                         [](const ::testing::TestParamInfo<OrvSqlTestEnv::Kind> &info) {
                             // Names each instance after its database kind, so that a failure
                             // shows the database and not just a number.
                             return std::string(OrvSqlTestEnv::KindName(info.param));
                         });

} // namespace
