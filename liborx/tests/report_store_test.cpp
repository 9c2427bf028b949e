/*
 * Tests the report store that keeps its reports as files, from Init through storing, importing,
 * loading, caching and pruning to deletion. Many tests compare the index in memory with the index
 * file read afresh and with the files in the reports directory, because a change has to reach them
 * in a fixed order. The fixture supplies the settings and a store that is not yet initialised, so
 * a test can change the directory or the limits before it calls Init. A second manager on the same
 * settings stands for a later program run, as it knows only what is on disk. The last test kills a
 * child process in the middle of its work and checks what it left.
 */
#include "KLT_ConfigSaveHook.h"
#include "KLT_Report.h"
#include "KLT_SizeReportManager.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Catalogue = KLT_List<KLT_SizeReportInfo *>;

// Lists the ids from head to tail, which is the order of loading: the head is the next to be
// pushed out.
std::vector<KLT_U32> CacheIds(KLT_List<KLT_SizeReport *> *cache)
{
    std::vector<KLT_U32> ids;
    for (auto *it = cache->GetHead(); it; it = it->next)
        ids.push_back(it->GetId());
    return ids;
}

class ReportStoreTest : public ::testing::Test
{
protected:
    // Stores a small report; returns its id.
    KLT_U32 Store(KLT_SizeReportManager &store, const ReportTexts &texts = {}, int files = 3)
    {
        // The caller gets only the id; the report object ends with this function, so later reads
        // have to go through the store. If AddReport fails, the test is marked as failed but goes
        // on, and the id returned is the one AddReport left.
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, texts, 1, files);
        KLT_U32 id = KLT_NO_ID;
        EXPECT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 1);
        return id;
    }

    // The ids that the index file on disk lists.
    std::vector<KLT_U32> IdsOnDisk()
    {
        // A new index object reads the file, so the result owes nothing to what a manager holds in
        // memory.
        KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(index.Load(), 1);
        return Ids(index);
    }

    // Every listed report of a fresh index loads in full.
    void ExpectListedReportsLoad()
    {
        KLT_SizeReportManager fresh(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(fresh.Init(), 1);
        for (auto *it = fresh.GetReportIndex()->GetHead(); it; it = it->next) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            EXPECT_EQ(fresh.LoadReport(0, it->GetId(), &report, nullptr), 1) << "report " << it->GetId();
        }
    }

    // Declared before store, whose initialiser takes pointers into it. Members are destroyed in
    // reverse order, so the settings also outlive the store.
    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
};

TEST_F(ReportStoreTest, InitCreatesPrivateReportsDirectory)
{
    // Neither a nor b exists yet, so Init has to make the parent directories as well.
    env.user->SetReportsDirectory(env.Path("a/b/reports").c_str());
    ASSERT_EQ(store.Init(), 1);
    struct stat st;
    ASSERT_EQ(stat(env.Path("a/b/reports").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(store.GetReportCount(), 0u);
    EXPECT_EQ(store.GetReportIndex()->GetNextReportId(), 0u);

    // A directory that cannot be made fails with the directory in the message.
    { std::ofstream(env.Path("file")) << "x"; }
    // A parent in this path is a regular file, so making the directory fails whatever rights the
    // test runs with.
    env.user->SetReportsDirectory(env.Path("file/reports").c_str());
    KLT_ReportCapture capture;
    EXPECT_EQ(store.Init(), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ("KLT_SizeReportManager::Init: Cannot create reports directory - " +
                                            env.Path("file/reports")).c_str()),
              1u);
}

TEST_F(ReportStoreTest, PruningKeepsTheNewestReportsUpToTheLimit)
{
    struct Case
    {
        KLT_U32 limit;
        std::vector<KLT_U32> kept;
    };
    // Each case ends with the four ids 0 to 3. Limit 3 drops the oldest and keeps 1, 2, 3; limit
    // 10 drops nothing. Limit 0 drops even the report just added, yet AddReport still succeeds and
    // gives its id, 3.
    const Case cases[] = {{0, {}}, {1, {3}}, {3, {1, 2, 3}}, {10, {0, 1, 2, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        // An empty directory makes the ids start at 0 again, which the kept lists rely on.
        fs::remove_all(env.reportsDir);
        // The limit is high while the first three reports are stored, so that all pruning happens
        // in the one AddReport below, under the limit of the case.
        env.user->SetMaxReportsInDatabase(100);
        KLT_SizeReportManager s(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(s.Init(), 1);
        for (int i = 0; i < 3; ++i)
            Store(s);
        env.user->SetMaxReportsInDatabase(c.limit);
        KLT_U32 id = KLT_NO_ID;
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, {});
        ASSERT_EQ(s.AddReport(nullptr, &report, &id, nullptr), 1);
        EXPECT_EQ(id, 3u);
        EXPECT_EQ(Ids(*s.GetReportIndex()), c.kept);
        // Pruning must show in three places alike: the index in memory, the index file and the
        // report files.
        EXPECT_EQ(IdsOnDisk(), c.kept);
        std::vector<std::string> files;
        for (KLT_U32 k : c.kept)
            files.push_back(ReportName(k));
        files.push_back(KLT_REPORT_INDEX_FILE_NAME);
        EXPECT_EQ(env.ReportsFiles(), files);
    }
}

TEST_F(ReportStoreTest, CacheIsFirstInFirstOutWithoutReorderingOnHits)
{
    ASSERT_EQ(store.Init(), 1);
    // Report n gets n + 1 files, so a tree tells which report was loaded: report 5 has 6 files and
    // 7 entries.
    for (int i = 0; i < 8; ++i)
        Store(store, {}, i + 1);
    KLT_SizeReport *r5 = nullptr, *r6 = nullptr, *again = nullptr, *r7 = nullptr;
    ASSERT_EQ(store.GetReport(0, 5, &r5), 1);
    EXPECT_EQ(TreeEntries(*r5), 7u); // the directory and its 6 files
    ASSERT_EQ(store.GetReport(0, 6, &r6), 1);
    // This hit must not move 5 behind 6. When 7 is loaded, 5 is therefore the one to go, although
    // it was used last; a cache ordered by last use would have dropped 6.
    ASSERT_EQ(store.GetReport(0, 5, &again), 1);
    EXPECT_EQ(again, r5);
    EXPECT_EQ(CacheIds(store.GetFileCache()), (std::vector<KLT_U32>{5, 6}));
    ASSERT_EQ(store.GetReport(0, 7, &r7), 1);
    EXPECT_EQ(CacheIds(store.GetFileCache()), (std::vector<KLT_U32>{6, 7}));
    KLT_SizeReport *r6_again = nullptr;
    ASSERT_EQ(store.GetReport(0, 6, &r6_again), 1);
    EXPECT_EQ(r6_again, r6);

    EXPECT_EQ(store.UnloadReport(0, 6), 1);
    // Unloading a report that is no longer in the cache counts as success.
    EXPECT_EQ(store.UnloadReport(0, 6), 1);
    EXPECT_EQ(CacheIds(store.GetFileCache()), (std::vector<KLT_U32>{7}));
    KLT_ReportCapture capture;
    EXPECT_EQ(store.UnloadReport(4, 7), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::UnloadReport: invalid reports mode - 4"), 1u);
}

TEST_F(ReportStoreTest, MissingOrDamagedReportsFailAndChangeNothing)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 good = Store(store);
    KLT_U32 bad = Store(store);
    KLT_SizeReport *cached = nullptr;
    // With good in the cache, each failure below can be checked to leave the cache as it was.
    ASSERT_EQ(store.GetReport(0, good, &cached), 1);
    { std::ofstream(env.ReportsFile(ReportName(bad)), std::ios::binary | std::ios::trunc) << "not a report"; }

    // One failing call and the error it must log. The messages for damaged files stop before the
    // file name, as Count also accepts the beginning of a message.
    struct Case
    {
        const char *what;
        KLT_U32 id;
        const char *message;
    };
    const Case cases[] = {
        {"get unknown", 9, "KLT_SizeReportManager::GetReportLocal: Invalid report ID - 9"},
        {"get damaged", bad, "KLT_SizeReportManager::GetReportLocal: Cannot load report file - "},
        {"load unknown", 9, "KLT_SizeReportManager::LoadReportLocal: Invalid report ID - 9"},
        {"load damaged", bad, "KLT_SizeReportManager::LoadReportLocal: Cannot load report file - "},
        {"delete unknown", 9, "KLT_SizeReportManager::DeleteReportLocal: Invalid report ID - 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KLT_ReportCapture capture;
        KLT_SizeReport *out = nullptr;
        KLT_SizeReport mine(&env.config, env.user.get(), &env.params);
        // The first letter of the description picks the call: g for GetReport, l for LoadReport,
        // anything else for DeleteReport.
        int result = c.what[0] == 'g'   ? store.GetReport(0, c.id, &out)
                     : c.what[0] == 'l' ? store.LoadReport(0, c.id, &mine, nullptr)
                                        : store.DeleteReport(0, c.id, 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, c.message), 1u);
        EXPECT_EQ(CacheIds(store.GetFileCache()), (std::vector<KLT_U32>{good}));
        // A damaged report stays listed, in memory and on disk. Failing to load it is no reason to
        // drop it from the index.
        EXPECT_EQ(Ids(*store.GetReportIndex()), (std::vector<KLT_U32>{good, bad}));
        EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{good, bad}));
    }

    // Invalid reports modes are refused with the mode in the message.
    KLT_ReportCapture capture;
    KLT_SizeReport *out = nullptr;
    KLT_SizeReport mine(&env.config, env.user.get(), &env.params);
    EXPECT_EQ(store.DeleteReport(2, good, 1), 0);
    EXPECT_EQ(store.GetReport(2, good, &out), 0);
    EXPECT_EQ(store.LoadReport(2, good, &mine, nullptr), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReport: invalid reports mode - 2"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReport: invalid reports mode - 2"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::LoadReport: invalid reports mode - 2"), 1u);
    // The refused DeleteReport must not have touched the file before it looked at the mode.
    EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(good))));
}

TEST_F(ReportStoreTest, DeleteWithoutSavingTheIndex)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 a = Store(store);
    KLT_U32 b = Store(store);
    KLT_SizeReport *cached = nullptr;
    KLT_SizeReportDisplay *display = nullptr, *same = nullptr;
    // Report a is put in the cache and given a display, so the deletion has both to clean up.
    ASSERT_EQ(store.GetReport(0, a, &cached), 1);
    ASSERT_EQ(store.GetReportDisplay(a, &display), 1);
    // A second request gives the display made by the first, not a new one.
    ASSERT_EQ(store.GetReportDisplay(a, &same), 1);
    EXPECT_EQ(display, same);
    EXPECT_EQ(display->GetReportId(), a);
    EXPECT_EQ(display->GetDisplayFlags(), 0u);

    // The last argument 0 leaves the index file unwritten. The report goes from the index in
    // memory, the cache and the displays at once, while its file stays.
    EXPECT_EQ(store.DeleteReport(0, a, 0), 1);
    EXPECT_EQ(Ids(*store.GetReportIndex()), (std::vector<KLT_U32>{b}));
    EXPECT_EQ(store.GetFileCache()->Count(), 0u);
    EXPECT_EQ(store.GetReportDisplays()->Count(), 0u);
    // The index file was not written and still lists the report: its file waits for the write.
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{a, b}));
    EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(a))));
    // The file of a is removed only once an index without it has been written. In the other order,
    // a program stopped between the two steps would leave an index that lists a missing file.
    ASSERT_EQ(store.SaveIndex(), 1);
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{b}));
    EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(a))));
}

// When the index file cannot be written, nothing that an index on disk lists is removed, and a
// store that fails leaves nothing of its report behind.
TEST_F(ReportStoreTest, IndexWriteFailuresKeepTheReportFiles)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 kept = Store(store);
    // The written index file goes before it is renamed over the index: the rename fails.
    KLT_SetConfigSaveHook([](const char *temp) { ::unlink(temp); });
    // The hook is shared by the whole process. The destructor takes it away even when an ASSERT
    // leaves the test early, so later tests can save again.
    struct Unhook
    {
        ~Unhook() { KLT_SetConfigSaveHook(nullptr); }
    } unhook;

    KLT_ReportCapture capture;
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, {});
    KLT_U32 id = KLT_NO_ID;
    EXPECT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 0);
    // The failure is logged twice, once by AddReport and once with the index file that could not
    // be saved.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReport: cannot save report index"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "Cannot save report index file - "), 1u);
    EXPECT_EQ(Ids(*store.GetReportIndex()), (std::vector<KLT_U32>{kept}));
    // kept + 1 is the id the failed store would have used. Its report file must be gone, or a
    // later rebuild of the index could bring the report back.
    EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(kept + 1))));

    // A deletion that cannot be written is not made: one, several, a prune, or all.
    const std::function<int()> deletions[] = {
        [&] { return store.DeleteReport(0, kept, 1); },
        [&] { return store.DeleteReports({kept}, nullptr, nullptr); },
        [&] { return store.PruneReports(0); },
        [&] { return store.DeleteAllReports(); },
    };
    // All four deletions work on the same report, which is possible because each has to fail and
    // put the index back as it was.
    for (const auto &deletion : deletions) {
        EXPECT_EQ(deletion(), 0);
        EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(kept))));
        EXPECT_EQ(Ids(*store.GetReportIndex()), (std::vector<KLT_U32>{kept}));
    }
    // Nor by the next write.
    KLT_SetConfigSaveHook(nullptr);
    // A deletion left pending in memory would take effect with this write, as it does in
    // DeleteWithoutSavingTheIndex. The report must still be listed and its file present.
    ASSERT_EQ(store.SaveIndex(), 1);
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{kept}));
    EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(kept))));
}

TEST_F(ReportStoreTest, DeleteAllReportsEmptiesTheStore)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 a = Store(store);
    KLT_U32 b = Store(store);
    KLT_SizeReport *cached = nullptr;
    KLT_SizeReportDisplay *display = nullptr;
    // The cache, the displays and the views each get an entry first, so that the zero counts below
    // prove something.
    store.GetReport(0, b, &cached);
    store.GetReportDisplay(a, &display);
    // Id 99 belongs to no stored report, so the views have to be emptied as a whole and not by the
    // ids in the index.
    store.GetReportViews()->AddItemToTail(new KLT_SizeReportDisplay(99), 0u);
    EXPECT_EQ(store.DeleteAllReports(), 1);
    EXPECT_EQ(store.GetReportCount(), 0u);
    EXPECT_EQ(store.GetFileCache()->Count(), 0u);
    EXPECT_EQ(store.GetReportDisplays()->Count(), 0u);
    EXPECT_EQ(store.GetReportViews()->Count(), 0u);
    // The index file itself stays and lists nothing. It still has a use: it carries the next id,
    // as IdsAfterReloadAndAfterLosingTheIndex shows.
    EXPECT_EQ(env.ReportsFiles(), (std::vector<std::string>{KLT_REPORT_INDEX_FILE_NAME}));
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{}));
}

TEST_F(ReportStoreTest, SqlKindNeedsTheDatabaseOption)
{
    // With the option off, the three calls in mode 1 must fail with their own message, each naming
    // the function that refused.
    env.user->SetEnableOdbc(0);
    ASSERT_EQ(store.Init(), 1);
    KLT_ReportCapture capture;
    auto *mine = new KLT_SizeReport(&env.config, env.user.get(), &env.params);
    KLT_SizeReport *out = nullptr;
    EXPECT_EQ(store.LoadReport(1, 3, mine, nullptr), 0);
    EXPECT_EQ(store.GetReport(1, 3, &out), 0);
    EXPECT_EQ(store.DeleteReport(1, 3, 1), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::LoadReportSql: SQL Database is not configured"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportSql: SQL Database is not configured"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReportSql: SQL Database is not configured"), 1u);
    // A failed load leaves the object valid and with the caller, who deletes it.
    EXPECT_TRUE(mine->IsValid());
    delete mine;
}

TEST_F(ReportStoreTest, IdsAfterReloadAndAfterLosingTheIndex)
{
    ASSERT_EQ(store.Init(), 1);
    for (int i = 0; i < 3; ++i)
        Store(store);
    {
        // Takes the next id from the index file. The new report 3 is unknown to store, whose index
        // in memory is now behind the disk, so store is not used again in this test.
        KLT_SizeReportManager reloaded(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(reloaded.Init(), 1);
        EXPECT_EQ(reloaded.GetReportIndex()->GetNextReportId(), 3u);
        EXPECT_EQ(Store(reloaded), 3u);
    }
    // Without the index, the report files are catalogued again from their own records, and
    // new reports go above them.
    auto before = fs::file_size(env.ReportsFile(ReportName(1)));
    fs::remove(env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME));
    KLT_SizeReportManager lost(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(lost.Init(), 1);
    EXPECT_EQ(Ids(*lost.GetReportIndex()), (std::vector<KLT_U32>{0, 1, 2, 3}));
    EXPECT_EQ(Store(lost, {}, 50), 4u);
    EXPECT_EQ(fs::file_size(env.ReportsFile(ReportName(1))), before);

    // After DeleteAllReports the ids go on where the index file left them (an id is never
    // given twice), and never over a file that stayed (an unlisted one made after Init).
    fs::copy_file(env.ReportsFile(ReportName(1)), env.Path("kept.msr"));
    // Ids 0 to 4 have been given out, so the next one would be 5.
    EXPECT_EQ(lost.DeleteAllReports(), 1);
    EXPECT_EQ(env.ReportsFiles(), (std::vector<std::string>{KLT_REPORT_INDEX_FILE_NAME}));
    fs::copy_file(env.Path("kept.msr"), env.ReportsFile(ReportName(5)));
    // The index is empty, so the id it works out from its entries is 0. Storing goes further: it
    // goes on at 5, finds the file copied there, and takes 6.
    EXPECT_EQ(lost.GetReportIndex()->GetNextReportId(), 0u);
    EXPECT_EQ(Store(lost), 6u);
    EXPECT_EQ(fs::file_size(env.ReportsFile(ReportName(5))), before);
}

TEST_F(ReportStoreTest, ImportAndAddReportExKeepTheWholeTree)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_SizeReport source(&env.config, env.user.get(), &env.params);
    FillSmallReport(source, {.host = "imported"}, 5, 40);
    // The name is not one the store gives to its own files, so the import has to record it as it
    // is.
    std::string inside = env.ReportsFile("upload_1.msr");
    std::string outside = env.Path("elsewhere.msr");
    KLT_U32 error = 0;
    ASSERT_EQ(source.Save(inside.c_str(), nullptr, nullptr, &error), 1);
    ASSERT_EQ(source.Save(outside.c_str(), nullptr, nullptr, &error), 1);
    // The link lies in the reports directory but leads to a file outside it. Import must judge
    // where the path ends up, not how it is written.
    fs::create_symlink(outside, env.ReportsFile("link.msr"));
    { std::ofstream(env.ReportsFile("damaged.msr")) << "not a report"; }

    struct Case
    {
        const char *what;
        std::string path;
        int result;
        KLT_U32 error;
    };
    // The order matters: "again" is refused only because "valid" has just put the same file in the
    // index, and so it has another error code than the cases before it. The dot-dot path starts
    // with the reports directory and still leaves it.
    const Case cases[] = {
        {"outside", outside, 0, KLT_ERR_IMPORT_INVALID_REPORT},
        {"through a link", env.ReportsFile("link.msr"), 0, KLT_ERR_IMPORT_INVALID_REPORT},
        {"dot-dot", env.reportsDir + "/../elsewhere.msr", 0, KLT_ERR_IMPORT_INVALID_REPORT},
        {"missing", env.ReportsFile("none.msr"), 0, KLT_ERR_IMPORT_INVALID_REPORT},
        {"damaged", env.ReportsFile("damaged.msr"), 0, KLT_ERR_IMPORT_INVALID_REPORT},
        {"index", env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME), 0, KLT_ERR_IMPORT_INVALID_REPORT},
        {"valid", inside, 1, 0},
        {"again", inside, 0, KLT_ERR_IMPORT_INDEX_REFUSED},
    };
    KLT_U32 imported = KLT_NO_ID;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KLT_ReportCapture quiet;
        KLT_U32 code = 0, id = KLT_NO_ID;
        EXPECT_EQ(store.ImportReport(0, c.path.c_str(), &code, &id), c.result);
        if (c.result) {
            imported = id;
        } else {
            EXPECT_EQ(code, c.error);
            // A refused import must not hand out an id.
            EXPECT_EQ(id, KLT_NO_ID);
        }
    }
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{imported}));
    KLT_SizeReport *loaded = nullptr;
    ASSERT_EQ(store.GetReport(0, imported, &loaded), 1);
    // 40 files and the directory: the import kept the whole tree and not just the head of the
    // report.
    EXPECT_EQ(TreeEntries(*loaded), 41u);
    EXPECT_STREQ(loaded->GetHostName(), "imported");
    KLT_SizeReportInfo *info = nullptr;
    ASSERT_EQ(store.GetReportInfo(0, imported, &info), 1);
    // The index entry gives the full path with links resolved, so the expected path is made
    // canonical too.
    EXPECT_EQ(info->GetFileName(), fs::canonical(inside).string());

    // The workers' import path stores a copy under the next id, tree and all.
    KLT_U32 copied = KLT_NO_ID;
    ASSERT_EQ(store.AddReportEx(7, &source, &copied), 1);
    // Unlike ImportReport, which lists a file where it lies, this path writes a new file under the
    // store's own naming.
    EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(copied))));
    KLT_SizeReport reread(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.LoadReport(0, copied, &reread, nullptr), 1);
    EXPECT_EQ(TreeEntries(reread), 41u);
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{imported, copied}));

    // Deleting the imported report leaves its file where it lay.
    EXPECT_EQ(store.DeleteReport(0, imported, 1), 1);
    // The store did not write this file, so it only drops the entry from its index.
    EXPECT_TRUE(fs::exists(inside));
}

// The working folder, changed for a test and restored after it.
class WorkingFolder
{
public:
    // The old folder is saved in the initialiser list, before the body changes to the new one.
    explicit WorkingFolder(const std::string &path) : m_saved(fs::current_path()) { Change(path); }
    ~WorkingFolder() { fs::current_path(m_saved); }
    void Change(const std::string &path)
    {
        // The folder is made first, because current_path throws when its target does not exist.
        fs::create_directories(path);
        fs::current_path(path);
    }

private:
    fs::path m_saved;
};

// The file names that the index file of the reports directory records, by report id.
std::map<KLT_U32, std::string> RecordedFileNames(const std::string &directory)
{
    // Reads the index file as a plain configuration tree, past the index class, to see the names
    // as written and not as that class resolves them. Each report is a child object named by its
    // id in decimal.
    KLT_ConfigObj root(KLT_REPORT_INDEX_ROOT_NAME);
    KLT_U32 error = 0;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(root.Load((directory + "/" + KLT_REPORT_INDEX_FILE_NAME).c_str(), KLT_GetDck(), &error), 1);
    std::map<KLT_U32, std::string> names;
    for (KLT_Field *child = root.GetHead(); child; child = child->GetNext()) {
        if (!child->IsConfigObj())
            continue; // the next report id
        char name[260] = {};
        static_cast<KLT_ConfigObj *>(child)->GetField("FileName", name, sizeof name);
        names[static_cast<KLT_U32>(std::stoul(child->GetName()))] = name;
    }
    return names;
}

TEST_F(ReportStoreTest, AStoreOpenedThroughARelativeFolderReadsFromAnyWorkingFolder)
{
    WorkingFolder cwd(env.Path("work"));
    // A relative directory, so it means work/st_h only as long as the working folder is work.
    env.user->SetReportsDirectory("st_h");
    KLT_U32 stored = KLT_NO_ID, imported = KLT_NO_ID;
    {
        // The writer ends with this block, so the readers below depend on the files alone.
        KLT_SizeReportManager writer(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(writer.Init(), 1);
        stored = Store(writer);
        KLT_SizeReport source(&env.config, env.user.get(), &env.params);
        FillSmallReport(source, {.host = "imported"});
        KLT_U32 error = 0;
        ASSERT_EQ(source.Save("st_h/upload_1.msr", nullptr, nullptr, &error), 1);
        ASSERT_EQ(writer.ImportReport(0, "st_h/upload_1.msr", &error, &imported), 1);
    }
    // The index holds bare file names without the folder, for stored and imported reports alike.
    // This is what lets it be read from any working folder.
    EXPECT_EQ(RecordedFileNames(env.Path("work/st_h")),
              (std::map<KLT_U32, std::string>{{stored, ReportName(stored)}, {imported, "upload_1.msr"}}));

    cwd.Change(env.Path("elsewhere"));
    // Two spellings of the same folder: absolute, and relative to the new working folder, which
    // lies beside work.
    for (const std::string &folder : {env.Path("work/st_h"), std::string("../work/st_h")}) {
        SCOPED_TRACE(folder);
        env.user->SetReportsDirectory(folder.c_str());
        KLT_SizeReportManager reader(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(reader.Init(), 1);
        for (KLT_U32 id : {stored, imported}) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            EXPECT_EQ(reader.LoadReport(0, id, &report, nullptr), 1) << id;
        }
        KLT_U32 error = 0, again = KLT_NO_ID;
        KLT_ReportCapture quiet;
        EXPECT_EQ(reader.ImportReport(0, (folder + "/upload_1.msr").c_str(), &error, &again), 0);
        // The refusal must say that the report is already listed. The import was made through
        // another spelling of the folder, so the check cannot simply compare the path texts.
        EXPECT_EQ(error, KLT_ERR_IMPORT_INDEX_REFUSED);
    }
}

TEST_F(ReportStoreTest, IndexesOfEarlierBuildsStillRead)
{
    // Earlier builds recorded the path as the store was opened: relative to their working
    // folder, or absolute.
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 relative = Store(store), absolute = Store(store);
    std::string index_file = env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME);
    KLT_ConfigObj root(KLT_REPORT_INDEX_ROOT_NAME);
    KLT_U32 error = 0;
    ASSERT_EQ(root.Load(index_file.c_str(), KLT_GetDck(), &error), 1);
    // Nor did they keep the next report id.
    ASSERT_EQ(root.RemoveField(KLT_REPORT_INDEX_NEXT_ID), 1);
    // With the next id removed, each child left is a report record, so the cast needs no check of
    // the kind.
    for (KLT_Field *child = root.GetHead(); child; child = child->GetNext()) {
        auto *record = static_cast<KLT_ConfigObj *>(child);
        KLT_U32 id = static_cast<KLT_U32>(std::stoul(child->GetName()));
        // One record gets a relative path and the other an absolute one. The relative path does
        // not name the reports directory of this test, so the reader has to look for the file name
        // in its own directory.
        std::string old = id == relative ? "work/st_h/" + ReportName(id) : env.ReportsFile(ReportName(id));
        ASSERT_EQ(record->RemoveField("FileName"), 1);
        ASSERT_EQ(record->AddField("FileName", old.c_str(), 0), 1);
    }
    ASSERT_EQ(root.Save(index_file.c_str(), KLT_GetDck(), &error), 1);

    // Moves away from the folder in which the index was written, so a relative path can no longer
    // be right by chance.
    WorkingFolder cwd(env.Path("elsewhere"));
    KLT_SizeReportManager reader(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(reader.Init(), 1);
    for (KLT_U32 id : {relative, absolute}) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(reader.LoadReport(0, id, &report, nullptr), 1) << id;
    }
    // The next write records them in the new form.
    EXPECT_EQ(Store(reader), absolute + 1);
    EXPECT_EQ(RecordedFileNames(env.reportsDir),
              (std::map<KLT_U32, std::string>{
                  {relative, ReportName(relative)}, {absolute, ReportName(absolute)}, {absolute + 1, ReportName(absolute + 1)}}));
}

TEST(ReportExportNameTest, ExportNamesStayInTheDirectory)
{
    struct Case
    {
        const char *dir, *ext;
        const char *name; // null: refused
    };
    // The id 12 is padded to six digits. A directory that ends in a slash gets no second one. An
    // extension with a slash could lead out of the directory and is refused, as are an empty or
    // null extension and an empty directory.
    const Case cases[] = {
        {"/out", "msr", "/out/orvandi_report_000012.msr"},
        {"/", "html", "/orvandi_report_000012.html"},
        {"/out/", "xlsx", "/out/orvandi_report_000012.xlsx"},
        {"/out", "../../etc/x", nullptr},
        {"/out", "a/b", nullptr},
        {"/out", "", nullptr},
        {"/out", nullptr, nullptr},
        {"", "msr", nullptr},
    };
    for (const Case &c : cases) {
        char out[4096];
        int ok = KLT_SizeReportManager::BuildExportFileName(c.dir, 12, c.ext, out, sizeof out);
        // A null extension is replaced in the message, because streaming a null character pointer
        // is not allowed.
        EXPECT_EQ(ok, c.name ? 1 : 0) << c.dir << " " << (c.ext ? c.ext : "(null)");
        if (c.name && ok) {
            EXPECT_STREQ(out, c.name);
        }
    }
}

TEST_F(ReportStoreTest, ThousandReportsReloadInOrder)
{
    ASSERT_EQ(store.Init(), 1);
    for (int i = 0; i < 1000; ++i) {
        // Hosts repeat every 17 reports while the titles are unique, so two swapped records would
        // show: reports 0 and 17 share host0 but not the title.
        std::string host = "host" + std::to_string(i % 17);
        std::string title = "title " + std::to_string(i);
        Store(store, {.host = host.c_str(), .title = title.c_str()}, 1);
    }
    KLT_SizeReportManager reloaded(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(reloaded.Init(), 1);
    // The walk below stops at the end of the shorter list, so the count is checked first;
    // otherwise lost reports could go unseen.
    ASSERT_EQ(reloaded.GetReportCount(), 1000u);
    auto *a = store.GetReportIndex()->GetHead();
    auto *b = reloaded.GetReportIndex()->GetHead();
    for (KLT_U32 n = 0; a && b; a = a->next, b = b->next, ++n) {
        // Position and id must agree: reloading keeps the order of storing and leaves no gap.
        ASSERT_EQ(b->GetId(), n);
        ASSERT_TRUE(a->GetValue()->IsSameRecord(*b->GetValue())) << "report " << n;
    }
    EXPECT_EQ(reloaded.GetReportIndex()->GetNextReportId(), 1000u);
}

// A child process stores reports (pruning as it goes) and is killed at random points; every
// time the index must load and every report it lists must load in full.
TEST_F(ReportStoreTest, IndexSurvivesAProcessKilledWhileStoring)
{
    // A low limit makes the child prune from its seventh report on, so the kill can also fall into
    // a removal.
    env.user->SetMaxReportsInDatabase(6);
    // A fixed seed gives the same number of stores before each kill in every run. The exact moment
    // of the kill still varies.
    std::mt19937 rng(20261214);
    KLT_U32 highest_seen = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The child writes one byte after each finished store, and the parent counts them.
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            KLT_SetReportEcho(false);
            KLT_SizeReportManager s(&env.config, env.user.get(), &env.params);
            // The child leaves with _exit, so it runs no exit handlers and flushes no buffers
            // copied from the test program. The codes 2, 3 and 4 tell which step failed when the
            // status is printed.
            if (!s.Init())
                _exit(2);
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            // Far more stores than the 6 at most that the parent waits for, so the child should
            // still be busy when it is killed.
            for (int i = 0; i < 10000; ++i) {
                FillSmallReport(report, {}, i, 2000 + i % 7);
                KLT_U32 id;
                if (!s.AddReport(nullptr, &report, &id, nullptr))
                    _exit(3);
                char byte = 1;
                if (write(pipe_fds[1], &byte, 1) != 1)
                    _exit(4);
            }
            _exit(0);
        }
        // The parent must close its copy of the writing end. Otherwise a child that died early
        // would leave read waiting for ever instead of returning 0.
        close(pipe_fds[1]);
        // Let it finish a random number of stores, then kill it inside the next one.
        int stores = std::uniform_int_distribution<int>(1, 6)(rng);
        char byte;
        for (int i = 0; i < stores; ++i)
            ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing writes to the directory while it
        // is checked.
        waitpid(child, &status, 0);
        close(pipe_fds[0]);
        // A child that ended by itself, through an error or by finishing its loop, was not
        // interrupted and would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;

        KLT_ReportCapture quiet;
        KLT_SizeReportManager check(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(check.Init(), 1);
        // The report whose store was cut short may be complete: it is catalogued again.
        EXPECT_LE(check.GetReportCount(), 7u);
        // At least one store was reported as finished before the kill, so the catalogue cannot be
        // empty. The upper bound of 7 is the limit of 6 and the one report cut short.
        EXPECT_GE(check.GetReportCount(), 1u);
        for (auto *it = check.GetReportIndex()->GetHead(); it; it = it->next) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            ASSERT_EQ(check.LoadReport(0, it->GetId(), &report, nullptr), 1) << "report " << it->GetId();
            // The smallest report has 2000 files and the directory, so a tree cut short would fall
            // below 2001 entries.
            EXPECT_GE(TreeEntries(report), 2001u);
        }
        // Ids only go up: no report is ever written under an id used before.
        EXPECT_GE(check.GetReportIndex()->GetNextReportId(), highest_seen);
        // The directory is carried over from round to round, so each round is measured against the
        // next id that the one before it left.
        highest_seen = check.GetReportIndex()->GetNextReportId();
    }
}

} // namespace
