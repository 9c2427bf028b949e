// Several programs on one reports directory: each program is a report store of its own (its own
// catalogue in memory, its own descriptors), in this process or in forked ones. Interleavings are
// held at the store's seams (the progress of a report file being written, the step hook, the
// index write), never by time.
#include "KLT_ConfigSaveHook.h"
#include "KLT_Report.h"
#include "KLT_SizeReportManager.h"
#include "report_store_fixture.h"
#include "test_child.h"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs an action once, from inside the save of a report file: on the saving thread, while the
// file is being written and before the store has named it.
struct DuringSave : KLT_ProgressObj
{
    explicit DuringSave(std::function<void()> f) : action(std::move(f)) {}
    KLT_U32 GetProgress() override { return 0; }
    void SetProgress(KLT_U32) override {}
    KLT_U32 GetProcessStatus() override { return 11; }
    const char *GetStatusString() override { return ""; }
    void AddProgressFiles() override
    {
        if (action) {
            auto run = std::move(action);
            action = nullptr;
            run();
        }
    }
    std::function<void()> action;
};

class ReportStoreProgramsTest : public ::testing::Test
{
protected:
    void TearDown() override { KLT_SetConfigSaveHook(nullptr); }

    std::unique_ptr<KLT_SizeReportManager> Program()
    {
        auto p = std::make_unique<KLT_SizeReportManager>(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(p->Init(), 1);
        return p;
    }

    // Stores a small report of that host; its id, or KLT_NO_ID.
    KLT_U32 Store(KLT_SizeReportManager &program, const char *host, KLT_ProgressObj *progress = nullptr,
                  KLT_U64 keep_free = 0)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, {.host = host}, 1, 4);
        report.SetKeepFree(keep_free);
        KLT_U32 id = KLT_NO_ID;
        return program.AddReport(nullptr, &report, &id, progress) ? id : KLT_NO_ID;
    }

    // The store as the next program to start finds it: id -> host of the report file, each
    // listed report loaded whole.
    std::map<KLT_U32, std::string> AsNextStartSeesIt()
    {
        KLT_ReportCapture quiet;
        KLT_SizeReportManager next(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(next.Init(), 1);
        std::map<KLT_U32, std::string> hosts;
        for (auto *it = next.GetReportIndex()->GetHead(); it; it = it->next) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            EXPECT_EQ(next.LoadReport(0, it->GetId(), &report, nullptr), 1) << it->GetId();
            EXPECT_STREQ(report.GetHostName(), it->GetValue()->GetHostName()) << it->GetId();
            hosts[it->GetId()] = report.GetHostName();
        }
        return hosts;
    }

    ReportStoreEnv env;
};

// Program B stores while program A writes its report file: A's file never takes B's name, and
// when A's save fails, B's report stays.
TEST_F(ReportStoreProgramsTest, AStoreBesideAnotherKeepsBothReports)
{
    for (bool a_fails : {false, true}) {
        SCOPED_TRACE(a_fails ? "A's save fails" : "A's save succeeds");
        fs::remove_all(env.reportsDir);
        auto a = Program(), b = Program();
        KLT_U32 b_id = KLT_NO_ID;
        DuringSave beside([&] { b_id = Store(*b, "B"); });
        KLT_U32 a_id;
        {
            KLT_ReportCapture quiet;
            // A disk that must keep more free than it has makes A's last write fail.
            a_id = Store(*a, "A", &beside, a_fails ? ~0ull >> 2 : 0);
        }
        ASSERT_NE(b_id, KLT_NO_ID);
        std::map<KLT_U32, std::string> expected{{b_id, "B"}};
        if (a_fails) {
            EXPECT_EQ(a_id, KLT_NO_ID);
        } else {
            ASSERT_NE(a_id, KLT_NO_ID);
            EXPECT_NE(a_id, b_id);
            expected[a_id] = "A";
        }
        EXPECT_EQ(AsNextStartSeesIt(), expected);
        EXPECT_EQ(env.ReportsFiles().size(), expected.size() + 1) << "a report file and the index";
    }
}

// Two programs store, delete and prune in turn, each with the catalogue it read at its start:
// each change is made on the index as the other left it.
TEST_F(ReportStoreProgramsTest, ChangesOfTwoProgramsInTurnAllHold)
{
    auto a = Program(), b = Program();
    const KLT_U32 a1 = Store(*a, "A1"), b1 = Store(*b, "B1"), a2 = Store(*a, "A2"), b2 = Store(*b, "B2");
    EXPECT_EQ(std::set<KLT_U32>({a1, b1, a2, b2}).size(), 4u);
    EXPECT_EQ(AsNextStartSeesIt(), (std::map<KLT_U32, std::string>{{a1, "A1"}, {b1, "B1"}, {a2, "A2"}, {b2, "B2"}}));

    // B deletes A's second report; A deletes B's first; neither comes back with the other's
    // next change, and a delete of a report the other deleted fails.
    ASSERT_EQ(b->DeleteReport(0, a2, 1), 1);
    ASSERT_EQ(a->DeleteReport(0, b1, 1), 1);
    {
        KLT_ReportCapture quiet;
        EXPECT_EQ(a->DeleteReport(0, a2, 1), 0);
    }
    const KLT_U32 a3 = Store(*a, "A3");
    const KLT_U32 b3 = Store(*b, "B3");
    EXPECT_EQ(AsNextStartSeesIt(), (std::map<KLT_U32, std::string>{{a1, "A1"}, {b2, "B2"}, {a3, "A3"}, {b3, "B3"}}));

    // A prunes to two: the oldest of all the store holds go, B's included, and B's next store
    // does not bring them back.
    ASSERT_EQ(a->PruneReports(2), 1);
    const KLT_U32 b4 = Store(*b, "B4");
    EXPECT_EQ(AsNextStartSeesIt(), (std::map<KLT_U32, std::string>{{a3, "A3"}, {b3, "B3"}, {b4, "B4"}}));
    EXPECT_EQ(env.ReportsFiles().size(), 4u);

    // Ids are never given again: not after the newest report is deleted, by either program.
    ASSERT_EQ(b->DeleteReport(0, b4, 1), 1);
    EXPECT_GT(Store(*a, "A4"), b4);
    ASSERT_EQ(a->DeleteAllReports(), 1);
    auto c = Program();
    EXPECT_GT(Store(*c, "C1"), b4 + 1);
}

// What another program changed reaches a program that only reads: Refresh takes it over, and a
// report that went is gone from its caches.
TEST_F(ReportStoreProgramsTest, RefreshShowsWhatOtherProgramsStoredAndDeleted)
{
    auto viewer = Program(), other = Program();
    const KLT_U32 first = Store(*other, "first"), second = Store(*other, "second");
    EXPECT_TRUE(Ids(*viewer->GetReportIndex()).empty());
    ASSERT_EQ(viewer->Refresh(), 1);
    EXPECT_EQ(Ids(*viewer->GetReportIndex()), (std::vector<KLT_U32>{first, second}));
    KLT_SizeReport *cached = nullptr;
    ASSERT_EQ(viewer->GetReport(0, first, &cached), 1);
    const KLT_U32 status = viewer->GetReportIndex()->GetReportsStatus();

    ASSERT_EQ(other->DeleteReport(0, first, 1), 1);
    const KLT_U32 third = Store(*other, "third");
    ASSERT_EQ(viewer->Refresh(), 1);
    EXPECT_EQ(Ids(*viewer->GetReportIndex()), (std::vector<KLT_U32>{second, third}));
    EXPECT_GT(viewer->GetReportIndex()->GetReportsStatus(), status);
    KLT_ReportCapture quiet;
    EXPECT_EQ(viewer->GetReport(0, first, &cached), 0);
}

// A program in a batch stores a report, and before the batch's index write another program
// starts and catalogues its report file, which no index lists yet. When either program deletes
// the report meanwhile, the delete holds: the batch's index write does not list the report again
// without its file.
TEST_F(ReportStoreProgramsTest, AReportOfABatchDeletedBeforeItsIndexWriteStaysDeleted)
{
    // The batch writes its index only at its end.
    KLT_SizeReportManager::SetBatchClock([]() -> KLT_U64 { return 0; });
    struct Unclock
    {
        ~Unclock() { KLT_SizeReportManager::SetBatchClock(nullptr); }
    } unclock;
    for (bool by_batch : {true, false}) {
        SCOPED_TRACE(by_batch ? "deleted by the batch" : "deleted by the program that started");
        fs::remove_all(env.reportsDir);
        auto batch = Program();
        const KLT_U32 kept = Store(*batch, "kept");
        batch->BeginBatch();
        const KLT_U32 brief = Store(*batch, "brief");
        ASSERT_NE(brief, KLT_NO_ID);
        if (by_batch)
            ASSERT_EQ(batch->DeleteReport(0, brief, 1), 1);
        {
            KLT_ReportCapture quiet;
            auto starting = Program();
            ASSERT_EQ(Ids(*starting->GetReportIndex()), (std::vector<KLT_U32>{kept, brief}));
            if (!by_batch)
                ASSERT_EQ(starting->DeleteReport(0, brief, 1), 1);
        }
        ASSERT_EQ(batch->EndBatch(), 1);
        EXPECT_EQ(Ids(*batch->GetReportIndex()), (std::vector<KLT_U32>{kept}));
        KLT_SizeReportIndex on_disk(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(on_disk.Load(), 1);
        EXPECT_EQ(Ids(on_disk), (std::vector<KLT_U32>{kept}));
        EXPECT_FALSE(fs::exists(env.ReportsFile(ReportName(brief))));
    }
}

// At start, a record whose report file is gone is dropped with a notice instead of being listed
// at every start and failing every reader.
TEST_F(ReportStoreProgramsTest, ARecordWhoseFileIsGoneIsDroppedAtStart)
{
    auto a = Program();
    const KLT_U32 kept = Store(*a, "kept"), gone = Store(*a, "gone");
    ASSERT_TRUE(fs::remove(env.ReportsFile(ReportName(gone))));
    KLT_ReportCapture capture;
    auto next = Program();
    EXPECT_EQ(Ids(*next->GetReportIndex()), (std::vector<KLT_U32>{kept}));
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "dropped from the index: its report file is gone"), 1u);
    KLT_SizeReportIndex on_disk(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(on_disk.Load(), 1);
    EXPECT_EQ(Ids(on_disk), (std::vector<KLT_U32>{kept}));
    EXPECT_GT(on_disk.GetNextReportId(), gone);
}

// Report files that no index lists and that cannot be read are never deleted at start: each is
// moved aside whole and named in a notice, and one that a later version wrote stays as it is;
// also when the index is damaged and rebuilt from the report files.
TEST_F(ReportStoreProgramsTest, UnreadableReportFilesAreKeptAside)
{
    struct Case
    {
        const char *what;
        std::function<void(std::string &)> damage;
        bool later;
    };
    const Case cases[] = {
        {"cut short", [](std::string &f) { f.resize(f.size() / 2); }, false},
        {"not a report file", [](std::string &f) { f[1] = 'X'; }, false},
        {"a bad sector in the header", [](std::string &f) { std::memset(&f[8], 0, 16); }, false},
        // A later format version with its header checksum made good: a later version's report.
        {"a later version's report",
         [](std::string &f) {
             f[8] = static_cast<char>(KLT_REPORT_FORMAT_VERSION + 1);
             const KLT_U64 sum = XXH64(f.data(), 24, 0);
             for (int i = 0; i < 8; ++i)
                 f[24 + i] = static_cast<char>(sum >> (8 * i));
         },
         true},
    };
    for (bool damaged_index : {false, true}) {
        SCOPED_TRACE(damaged_index ? "damaged index" : "index whole");
        fs::remove_all(env.reportsDir);
        std::map<std::string, std::string> contents; // name -> bytes
        {
            auto a = Program();
            for (const Case &c : cases) {
                const KLT_U32 id = Store(*a, c.what);
                ASSERT_EQ(a->GetReportIndex()->DeleteReport(id), 1); // unlisted, file kept
                std::string bytes = ReadAll(env.ReportsFile(ReportName(id)));
                c.damage(bytes);
                std::ofstream(env.ReportsFile(ReportName(id)), std::ios::binary | std::ios::trunc) << bytes;
                contents[ReportName(id)] = bytes;
            }
            ASSERT_EQ(a->SaveIndex(), 1);
        }
        if (damaged_index)
            std::ofstream(env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME), std::ios::app) << "garbage\n";
        KLT_ReportCapture capture;
        auto next = Program();
        EXPECT_EQ(next->GetReportCount(), 0u);
        KLT_U32 id = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string name = ReportName(id++);
            if (c.later) {
                EXPECT_EQ(ReadAll(env.ReportsFile(name)), contents[name]);
                continue;
            }
            EXPECT_FALSE(fs::exists(env.ReportsFile(name)));
            std::string aside;
            for (const auto &entry : fs::directory_iterator(env.reportsDir))
                if (entry.path().filename().string().rfind(name + ".unreadable-", 0) == 0)
                    aside = entry.path().filename().string();
            ASSERT_FALSE(aside.empty());
            EXPECT_EQ(ReadAll(env.ReportsFile(aside)), contents[name]);
            EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, aside.c_str()), 1u);
        }
        EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "report file of a later version left as it is"), 1u);
        // The next start finds nothing more to do, and new reports go above every file.
        KLT_ReportCapture again;
        auto third = Program();
        EXPECT_EQ(again.Count(KLT_LOG_NOTICE, "cannot be read"), 0u);
        EXPECT_GE(Store(*third, "new"), static_cast<KLT_U32>(std::size(cases)));
    }
}

// Ids are never given twice, also once a damaged index has been rebuilt from the report files:
// the ids the damaged index handed out (its next id, its records) stay taken, so that a list
// still showing the newest reports, deleted before the damage, never acts on new ones.
TEST_F(ReportStoreProgramsTest, IdsStayTakenWhenADamagedIndexIsRebuilt)
{
    auto a = Program();
    Store(*a, "first");
    const KLT_U32 newest = Store(*a, "newest");
    ASSERT_EQ(a->DeleteReport(0, newest, 1), 1);
    std::ofstream(env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME), std::ios::app) << "garbage\n";
    KLT_ReportCapture quiet;
    auto next = Program();
    EXPECT_EQ(next->GetReportCount(), 1u);
    EXPECT_GT(Store(*next, "after"), newest);
}

// A program that cannot read the index as other programs left it writes nothing: its store fails
// instead of writing its own catalogue over theirs, where the index is damaged or something that
// cannot be read stands in its place (a link to itself).
TEST_F(ReportStoreProgramsTest, AnIndexThatCannotBeReadIsNeverWrittenOver)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &)> spoil;
    };
    const Case cases[] = {
        {"damaged", [](const std::string &index) { std::ofstream(index, std::ios::app) << "garbage\n"; }},
        {"a link to itself",
         [](const std::string &index) {
             fs::remove(index);
             fs::create_symlink(fs::path(index).filename(), index);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(env.reportsDir);
        auto a = Program(), b = Program();
        const KLT_U32 kept = Store(*b, "kept"), gone = Store(*b, "gone");
        ASSERT_EQ(a->Refresh(), 1);
        ASSERT_EQ(b->DeleteReport(0, gone, 1), 1);
        const KLT_U32 stored = Store(*b, "stored");
        c.spoil(env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME));
        KLT_ReportCapture capture;
        EXPECT_EQ(Store(*a, "over"), KLT_NO_ID);
        EXPECT_EQ(a->DeleteReport(0, kept, 1), 0);
        // What B reads of the index is still what B wrote: A wrote nothing over it.
        b->Refresh();
        EXPECT_EQ(Ids(*b->GetReportIndex()), (std::vector<KLT_U32>{kept, stored}));
        EXPECT_EQ(env.ReportsFiles().size(), 3u) << "two report files and the index";
    }
}

// A delete or a prune whose index write is done is done for good: the report files it took
// never come back as reports that no index lists, neither where they cannot be removed (a
// sandbox refusing the removal) nor where the program is killed before it removes them. The
// next start removes what such a program left.
TEST_F(ReportStoreProgramsTest, DeletedReportsStayDeletedWhenTheirFilesStay)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no system-call filter on this architecture";
    struct Case
    {
        const char *what;
        bool prune;
        bool killed;  // else the removal of files is refused
        bool damaged; // the index is damaged before the next start, which rebuilds it
    };
    const Case cases[] = {
        {"delete, removal refused", false, false, false},
        {"prune, removal refused", true, false, false},
        {"delete, killed once the index is written", false, true, false},
        {"prune, killed once the index is written", true, true, false},
        {"prune, removal refused, the index damaged", true, false, true},
    };
    const std::vector<RefusedCall> no_removal = {{SYS_unlink, EPERM}, {SYS_unlinkat, EPERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(env.reportsDir);
        std::vector<KLT_U32> ids;
        {
            auto a = Program();
            for (const char *host : {"r0", "r1", "r2", "r3"})
                ids.push_back(Store(*a, host));
        }
        const std::string why = InRefusingChild(c.killed ? std::vector<RefusedCall>{} : no_removal, [&]() -> std::string {
            KLT_SetReportEcho(false);
            KLT_SizeReportManager b(&env.config, env.user.get(), &env.params);
            if (!b.Init())
                return "no start";
            if (c.killed)
                b.SetStepHook([](const char *step) {
                    if (std::strcmp(step, "index:written") == 0)
                        raise(SIGKILL);
                });
            const int done = c.prune ? b.PruneReports(2) : b.DeleteReport(0, ids[1], 1);
            return done ? std::string() : "the act failed";
        });
        if (c.killed)
            EXPECT_NE(why.find("status 9"), std::string::npos) << why;
        else
            EXPECT_EQ(why, "");
        if (c.damaged)
            std::ofstream(env.ReportsFile(KLT_REPORT_INDEX_FILE_NAME), std::ios::app) << "garbage\n";
        std::map<KLT_U32, std::string> expected{{ids[2], "r2"}, {ids[3], "r3"}};
        if (!c.prune)
            expected[ids[0]] = "r0";
        EXPECT_EQ(AsNextStartSeesIt(), expected);
        std::vector<std::string> left = env.ReportsFiles();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string &name) { return name.find(".corrupt-") != std::string::npos; }),
                   left.end());
        EXPECT_EQ(left.size(), expected.size() + 1) << "a report file each and the index";
    }
}

// Several processes store and delete at once on one directory, one of them killed at a chosen
// step of one of its stores (the report file written, named, the index being written). Every
// report a process said was stored and did not delete is listed and loads, nothing it deleted
// is, and no file is left that the next start does not account for.
TEST_F(ReportStoreProgramsTest, ProcessesStoringAtOnceWithOneKilledLoseNothing)
{
    struct Kill
    {
        const char *step; // of the hook, or "index" for the index write
        int at;           // the how-manyth time
    };
    const Kill kills[] = {{"store:written", 3}, {"store:named", 2}, {"index", 4}, {nullptr, 0}};
    constexpr int kStores = 12;
    for (const Kill &kill : kills) {
        SCOPED_TRACE(kill.step ? kill.step : "none killed");
        fs::remove_all(env.reportsDir);
        Program(); // the directory
        int go[2], told[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(told), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < 3; ++p) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child != 0) {
                children.push_back(child);
                continue;
            }
            close(go[1]);
            close(told[0]);
            KLT_SetReportEcho(false);
            KLT_SizeReportManager s(&env.config, env.user.get(), &env.params);
            if (!s.Init())
                _exit(2);
            static int count;
            static const Kill *mine;
            count = 0;
            mine = p == 0 && kill.step ? &kill : nullptr;
            if (mine && std::strcmp(mine->step, "index") == 0)
                KLT_SetConfigSaveHook([](const char *temp) {
                    if (std::strstr(temp, "report_index.msx.tmp.") && ++count == mine->at)
                        raise(SIGKILL);
                });
            else if (mine)
                s.SetStepHook([](const char *step) {
                    if (std::strcmp(step, mine->step) == 0 && ++count == mine->at)
                        raise(SIGKILL);
                });
            char byte;
            if (read(go[0], &byte, 1) != 1)
                _exit(3);
            for (int i = 0; i < kStores; ++i) {
                char host[32];
                std::snprintf(host, sizeof host, "p%d-%d", p, i);
                KLT_SizeReport report(&env.config, env.user.get(), &env.params);
                FillSmallReport(report, {.host = host}, i + 1, 3 + i);
                KLT_U32 id = KLT_NO_ID;
                if (!s.AddReport(nullptr, &report, &id, nullptr))
                    _exit(4);
                // "+id host" once stored, "-id" once deleted: every third is deleted again.
                char line[64];
                int n = std::snprintf(line, sizeof line, "+%u %s\n", id, host);
                if (write(told[1], line, n) != n)
                    _exit(5);
                if (i % 3 == 2) {
                    if (!s.DeleteReport(0, id, 1))
                        _exit(6);
                    n = std::snprintf(line, sizeof line, "-%u\n", id);
                    if (write(told[1], line, n) != n)
                        _exit(5);
                }
            }
            _exit(0);
        }
        close(go[0]);
        close(told[1]);
        ASSERT_EQ(write(go[1], "ggg", 3), 3); // all at once
        close(go[1]);
        std::string said;
        char chunk[4096];
        for (ssize_t n; (n = read(told[0], chunk, sizeof chunk)) > 0;)
            said.append(chunk, static_cast<size_t>(n));
        close(told[0]);
        for (size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            waitpid(children[i], &status, 0);
            if (i == 0 && kill.step)
                EXPECT_TRUE(WIFSIGNALED(status)) << status;
            else
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::map<KLT_U32, std::string> stored;
        std::set<KLT_U32> deleted;
        for (size_t pos = 0; pos < said.size();) {
            size_t end = said.find('\n', pos);
            std::string line = said.substr(pos, end - pos);
            pos = end + 1;
            KLT_U32 id = static_cast<KLT_U32>(std::stoul(line.substr(1)));
            if (line[0] == '+')
                EXPECT_TRUE(stored.emplace(id, line.substr(line.find(' ') + 1)).second) << "id given twice: " << id;
            else
                deleted.insert(id);
        }
        std::map<KLT_U32, std::string> found = AsNextStartSeesIt();
        for (const auto &[id, host] : stored) {
            if (deleted.count(id))
                EXPECT_EQ(found.count(id), 0u) << "deleted report " << id << " is back";
            else
                EXPECT_EQ(found[id], host) << "report " << id;
        }
        // Beyond what was said: at most the one report of the killed store, listed whole.
        size_t unsaid = 0;
        for (const auto &entry : found)
            unsaid += stored.count(entry.first) == 0;
        EXPECT_LE(unsaid, kill.step ? 1u : 0u);
        EXPECT_EQ(env.ReportsFiles().size(), found.size() + 1);
    }
}

} // namespace
