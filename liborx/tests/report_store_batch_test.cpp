// Batches of the report store (one index write per batch, files removed only after it), the
// id map of the index, and the clean-up of the reports directory at start-up.
#include "KLT_ConfigSaveHook.h"
#include "KLT_Report.h"
#include "KLT_SizeReportManager.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Index writes seen by the save hook; at each one, every report that the index file then on
// disk lists must still have its file.
ReportStoreEnv *g_env = nullptr;
std::atomic<int> g_indexWrites{0};
std::atomic<int> g_listedWithoutFile{0};

// The batch clock of the tests: it moves only when a test moves it.
std::atomic<KLT_U64> g_nowMs{1000000};

KLT_U64 TestClock()
{
    return g_nowMs.load();
}

void CountIndexWrite(const char *temp_path)
{
    if (!std::strstr(temp_path, "report_index.msx.tmp."))
        return;
    ++g_indexWrites;
    KLT_SizeReportIndex on_disk(&g_env->config, g_env->user.get(), &g_env->params);
    on_disk.Load();
    for (auto *it = on_disk.GetHead(); it; it = it->next)
        if (!fs::exists(it->GetValue()->GetFileName()))
            ++g_listedWithoutFile;
}

class ReportBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_env = &env;
        g_indexWrites = 0;
        g_listedWithoutFile = 0;
        KLT_SizeReportManager::SetBatchClock(TestClock);
    }
    void TearDown() override
    {
        KLT_SetConfigSaveHook(nullptr);
        KLT_SizeReportManager::SetBatchClock(nullptr);
        g_env = nullptr;
    }

    KLT_U32 Store(KLT_SizeReportManager &s, KLT_U64 abs_time = 1)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, {}, abs_time, 3);
        KLT_U32 id = KLT_NO_ID;
        EXPECT_EQ(s.AddReportEx(0, &report, &id), 1);
        return id;
    }

    std::vector<KLT_U32> IdsOnDisk()
    {
        KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(index.Load(), 1);
        return Ids(index);
    }

    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
};

TEST_F(ReportBatchTest, BatchFormsWriteTheIndexOnceAndRemoveFilesAfterIt)
{
    ASSERT_EQ(store.Init(), 1);
    std::vector<KLT_U32> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(Store(store, i + 1));
    KLT_SetConfigSaveHook(CountIndexWrite);

    // Delete ten (and one id that is not there) in one write.
    std::vector<KLT_U32> doomed(ids.begin(), ids.begin() + 10);
    doomed.push_back(999);
    KLT_U32 deleted = 0, missing = 0;
    ASSERT_EQ(store.DeleteReports(doomed, &deleted, &missing), 1);
    EXPECT_EQ(deleted, 10u);
    EXPECT_EQ(missing, 1u);
    EXPECT_EQ(g_indexWrites.load(), 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(ids[i]))));
    EXPECT_EQ(IdsOnDisk(), std::vector<KLT_U32>(ids.begin() + 10, ids.end()));

    // Stores in a batch: nothing written until its end.
    store.BeginBatch();
    KLT_U32 a = Store(store, 100), b = Store(store, 101);
    EXPECT_EQ(g_indexWrites.load(), 1);
    EXPECT_EQ(store.GetReportIndex()->GetListItem(b)->GetValue()->GetReportId(), b) << "the id map follows";
    ASSERT_EQ(store.EndBatch(), 1);
    EXPECT_EQ(g_indexWrites.load(), 2);
    EXPECT_EQ(IdsOnDisk().back(), b);

    // Pruning to three: the oldest go, one write.
    ASSERT_EQ(store.PruneReports(3), 1);
    EXPECT_EQ(g_indexWrites.load(), 3);
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{ids[19], a, b}));
    EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(ids[18]))));

    // A store over the limit prunes in the same single write.
    env.user->SetMaxReportsInDatabase(2);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, {}, 200, 3);
    KLT_U32 c = KLT_NO_ID;
    ASSERT_EQ(store.AddReport(nullptr, &report, &c, nullptr), 1);
    EXPECT_EQ(g_indexWrites.load(), 4);
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{b, c}));
    EXPECT_EQ(g_listedWithoutFile.load(), 0);
    EXPECT_EQ(store.GetReportIndex()->GetListItem(a), nullptr);
}

TEST_F(ReportBatchTest, LongBatchesWriteAboutOnceASecondAndStopWritesTheRest)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 a = Store(store), b = Store(store), c = Store(store);
    KLT_SetConfigSaveHook(CountIndexWrite);
    store.BeginBatch();
    ASSERT_EQ(store.DeleteReport(0, a, 1), 1);
    EXPECT_EQ(g_indexWrites.load(), 0);
    EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(a)))) << "listed on disk: the file stays";
    g_nowMs += 1000; // a second later
    ASSERT_EQ(store.DeleteReport(0, b, 1), 1);
    EXPECT_EQ(g_indexWrites.load(), 1);
    EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(a))));
    EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(b))));
    ASSERT_EQ(store.DeleteReport(0, c, 1), 1);
    EXPECT_EQ(g_indexWrites.load(), 1);
    // A store that is dropped in the middle of a batch still writes what changed.
    {
        KLT_SizeReportManager other(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(other.Init(), 1);
        KLT_U32 d = Store(other);
        other.BeginBatch();
        ASSERT_EQ(other.DeleteReport(0, d, 1), 1);
    }
    EXPECT_EQ(store.EndBatch(), 1);
    EXPECT_EQ(g_listedWithoutFile.load(), 0);
    EXPECT_TRUE(IdsOnDisk().empty());
    EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(c))));
}

// Init in the middle of a batch reads the index on disk again: a deletion not written yet is
// dropped with its waiting file, which the index on disk still lists.
TEST_F(ReportBatchTest, InitDropsUnwrittenChangesWithTheirWaitingFiles)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 a = Store(store);
    store.BeginBatch();
    ASSERT_EQ(store.DeleteReport(0, a, 1), 1);
    ASSERT_EQ(store.Init(), 1);
    ASSERT_EQ(store.EndBatch(), 1);
    ASSERT_EQ(store.SaveIndex(), 1);
    EXPECT_TRUE(fs::exists(env.ReportsFile(ReportName(a))));
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{a}));
}

// Sets a file's modification time an hour back.
void AgeFile(const std::string &path)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

TEST_F(ReportBatchTest, InitRemovesStaleTemporaryFilesAndCataloguesLostReports)
{
    ASSERT_EQ(store.Init(), 1);
    KLT_U32 kept = Store(store);
    store.ClearAll();

    // Temporary files of killed saves, old: removed. A fresh one, one that a writer holds,
    // and a user's file of a similar name stay.
    const std::string stale_report = env.ReportsFile("report_000041.msr.a1B2c3");
    const std::string stale_index = env.ReportsFile("report_index.msx.tmp.Zz9y8X");
    const std::string held = env.ReportsFile("report_000042.msr.HeLd00");
    const std::string fresh = env.ReportsFile("report_000043.msr.fresh1");
    const std::string users = env.ReportsFile("notes.msr.backup");
    for (const auto &p : {stale_report, stale_index, held, fresh, users})
        WriteFile(p, "partial");
    for (const auto &p : {stale_report, stale_index, held, users})
        AgeFile(p);
    int held_fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held_fd, 0);
    ASSERT_EQ(flock(held_fd, LOCK_EX), 0);

    // Report files that no index lists: a complete one comes back under its id; a damaged
    // one and a FIFO under a report's name are moved aside.
    KLT_SizeReport lost(&env.config, env.user.get(), &env.params);
    FillSmallReport(lost, {"lost-host"}, 7, 5);
    ASSERT_EQ(lost.Save(env.ReportsFile(ReportName(50)).c_str(), nullptr, nullptr, nullptr), 1);
    WriteFile(env.ReportsFile(ReportName(51)), std::string(200, 'x'));
    ASSERT_EQ(mkfifo(env.ReportsFile(ReportName(52)).c_str(), 0600), 0);

    KLT_ReportCapture capture;
    KLT_SizeReportManager fresh_store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(fresh_store.Init(), 1);
    close(held_fd);

    EXPECT_FALSE(fs::exists(stale_report));
    EXPECT_FALSE(fs::exists(stale_index));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(users));
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "removed the temporary file of an unfinished save"), 2u);

    EXPECT_EQ(Ids(*fresh_store.GetReportIndex()), (std::vector<KLT_U32>{kept, 50}));
    EXPECT_EQ(IdsOnDisk(), (std::vector<KLT_U32>{kept, 50}));
    KLT_SizeReport loaded(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(fresh_store.LoadReport(0, 50, &loaded, nullptr), 1);
    EXPECT_STREQ(loaded.GetHostName(), "lost-host");
    for (KLT_U32 id : {51u, 52u}) {
        EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(id))));
        bool aside = false;
        for (const auto &entry : fs::directory_iterator(env.reportsDir))
            aside |= entry.path().filename().string().rfind(ReportName(id) + ".unreadable-", 0) == 0;
        EXPECT_TRUE(aside) << id;
    }
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "report file catalogued again"), 1u);
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "cannot be read; it is kept as"), 2u);
    KLT_U32 next = KLT_NO_ID;
    KLT_SizeReport more(&env.config, env.user.get(), &env.params);
    FillSmallReport(more, {}, 8, 1);
    ASSERT_EQ(fresh_store.AddReportEx(0, &more, &next), 1);
    EXPECT_GT(next, 52u);
}

// The index write at which a child kills itself, counted down by its save hook.
int g_killAtIndexWrite = 0;

void KillAtIndexWrite(const char *temp_path)
{
    if (std::strstr(temp_path, "report_index.msx.tmp.") && --g_killAtIndexWrite == 0)
        raise(SIGKILL);
}

// A child stores and deletes reports in one long batch, its batch clock moving a quarter of a
// second a step (the index is written every fourth step), and is killed: in even rounds by
// this process after a chosen step, wherever the child then is; in odd rounds by itself in a
// chosen index write, the temporary index written and not yet in place. A new process's Init
// then leaves no temporary file, every listed report loads, and every report file of the
// directory is listed.
TEST_F(ReportBatchTest, KilledBatchLeavesAConsistentStore)
{
    std::mt19937 rng(20261214);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int steps = std::uniform_int_distribution<int>(5, 400)(rng);
        const int kill_in_write = round % 2 ? std::uniform_int_distribution<int>(1, 60)(rng) : 0;
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            KLT_SetReportEcho(false);
            if (kill_in_write) {
                g_killAtIndexWrite = kill_in_write;
                KLT_SetConfigSaveHook(KillAtIndexWrite);
            }
            KLT_SizeReportManager s(&env.config, env.user.get(), &env.params);
            if (!s.Init())
                _exit(2);
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            s.BeginBatch();
            std::vector<KLT_U32> stored;
            for (int i = 0; i < 100000; ++i) {
                FillSmallReport(report, {}, i, 50 + i % 7);
                KLT_U32 id;
                if (!s.AddReportEx(0, &report, &id))
                    _exit(3);
                stored.push_back(id);
                if (i % 3 == 2 && !s.DeleteReport(0, stored[stored.size() / 2], 1))
                    _exit(4);
                if (i % 3 == 2)
                    stored.erase(stored.begin() + static_cast<long>(stored.size() / 2));
                g_nowMs += 250;
                char byte = 1;
                if (write(pipe_fds[1], &byte, 1) != 1)
                    _exit(5);
            }
            _exit(0);
        }
        close(pipe_fds[1]);
        if (!kill_in_write) {
            char byte;
            for (int i = 0; i < steps; ++i)
                ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(pipe_fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;

        // The clean-up runs in a process started after the killed one. It takes a temporary
        // file for one of a killed save when the file is older than its own start, which the
        // system counts in ticks of 10 ms: the killed child's files are dated a minute back,
        // as those of a save killed a while ago.
        for (const std::string &name : env.ReportsFiles()) {
            if (name.find(".tmp.") == std::string::npos && name.find(".msr.") == std::string::npos)
                continue;
            struct timespec times[2];
            clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec -= 60;
            times[1] = times[0];
            ASSERT_EQ(utimensat(AT_FDCWD, env.ReportsFile(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
        }
        pid_t checker = fork();
        ASSERT_GE(checker, 0);
        if (checker == 0) {
            KLT_SetReportEcho(false);
            KLT_SizeReportManager s(&env.config, env.user.get(), &env.params);
            _exit(s.Init() ? 0 : 1);
        }
        ASSERT_EQ(waitpid(checker, &status, 0), checker);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        KLT_ReportCapture quiet;
        KLT_SizeReportManager check(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(check.Init(), 1);
        std::set<KLT_U32> listed;
        for (auto *it = check.GetReportIndex()->GetHead(); it; it = it->next) {
            listed.insert(it->GetId());
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            ASSERT_EQ(check.LoadReport(0, it->GetId(), &report, nullptr), 1) << "report " << it->GetId();
        }
        std::set<KLT_U32> files;
        for (const auto &name : env.ReportsFiles()) {
            EXPECT_EQ(name.find(".msr."), std::string::npos) << name;
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
            KLT_U32 id;
            if (KLT_SizeReportIndex::ParseReportFileName(name.c_str(), &id))
                files.insert(id);
        }
        EXPECT_EQ(files, listed);
    }
}

} // namespace
