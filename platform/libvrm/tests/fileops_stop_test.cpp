// A stop and a pause reach every phase of a run, engine by engine: a stop asked during the run's
// end (inputs to the trash, sources and directories removed, later names linked, an archive
// closed, a report saved) ends it "Canceled" between two steps, what went counted and the rest
// left; a pause (the stop question) holds the walk, the workers and the end alike, and
// StopProcess(0) returns while the run is still held.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Far beyond need; reached only when the engine does not do what the test waits for.
constexpr auto kLongWait = std::chrono::seconds(60);

// Returns nothing because ASSERT_EQ may only stand in a void function, and leaves only that
// function: a failure is recorded and the caller goes on. The parent must exist and the name must
// be free, so trees are built from the top down.
void MakeDir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// in/tree with s0..s3, each holding one file.
void MakeTree(const std::string &in)
{
    MakeDir(in + "/tree");
    for (int i = 0; i < 4; ++i) {
        MakeDir(in + "/tree/s" + std::to_string(i));
        FopFixture::Write(in + "/tree/s" + std::to_string(i) + "/f", "data " + std::to_string(i) + "\n");
    }
}

// in/d0..d3, each holding one file.
void MakeDirs(const std::string &in)
{
    for (int i = 0; i < 4; ++i) {
        MakeDir(in + "/d" + std::to_string(i));
        FopFixture::Write(in + "/d" + std::to_string(i) + "/f", "data\n");
    }
}

// in/f0..f8999: more inputs than a trash takes in one batch.
std::vector<std::string> ManyFiles(const std::string &in)
{
    // Builds names only and touches no disk. The order counts: the trash case expects files[0],
    // the first input given, to be the one that went. With the batch of 4096 that the pause test
    // counts on, 9000 inputs make batches of 4096, 4096 and 808.
    std::vector<std::string> files;
    for (int i = 0; i < 9000; ++i)
        files.push_back(in + "/f" + std::to_string(i));
    return files;
}

void MakeFiles(const std::string &in)
{
    for (const std::string &f : ManyFiles(in))
        FopFixture::Write(f, "data\n");
}

// Looks at the numbers 0 to 3 alone and adds each answer as 0 or 1, so the result is 0 to 4. It
// tells how many are left, not which, and so suits steps whose order among siblings is not fixed.
int CountPresent(const std::string &base, const char *prefix)
{
    int n = 0;
    for (int i = 0; i < 4; ++i)
        n += FopFixture::Exists(base + "/" + prefix + std::to_string(i));
    return n;
}

// Gives null when Init refuses the command, which the tests catch with ASSERT_TRUE(m). The command
// is a local of the calling builder and is gone before StartProcess, so the manager may use
// nothing of it after Init.
template <class Manager, class Command> std::unique_ptr<KLT_FileOpManager> Make(Command &cmd)
{
    auto m = std::make_unique<Manager>(nullptr, nullptr, nullptr);
    if (!m->Init(&cmd))
        return nullptr;
    return m;
}

// Kind 0 sends the inputs to the trash, kind 1 deletes them outright.
std::unique_ptr<KLT_FileOpManager> Delete(const std::vector<std::string> &inputs, KLT_U32 kind)
{
    KLT_DelCommand cmd(nullptr);
    for (const auto &in : inputs)
        cmd.AddInputDir(in.c_str());
    cmd.SetDeleteKind(kind);
    // One worker keeps the file phase countable: the pause at the first of five files must leave
    // exactly four, which a second worker could upset by removing another file meanwhile.
    cmd.SetStreamCount(1);
    return Make<KLT_DelManager>(cmd);
}

// A copy, or a move that goes entry by entry (it then removes the directories it emptied at its end).
std::unique_ptr<KLT_FileOpManager> Copy(const std::vector<std::string> &inputs, const FopFixture &fx, int move)
{
    KLT_CopyCommand cmd(nullptr);
    for (const auto &in : inputs)
        cmd.AddInputDir(in.c_str());
    cmd.SetDestDir(fx.Dst().c_str());
    cmd.SetMove(move);
    // A directory moved whole by one rename would leave no emptied directories to remove, and the
    // case that stops between those removals would have no steps to count.
    if (move)
        FopEntryByEntry(&cmd, fx.Base());
    return Make<KLT_CopyManager>(cmd);
}

// With move set, the sources are removed after the archive is written. The name out.zip is the one
// the check later opens in dest.
std::unique_ptr<KLT_FileOpManager> Zip(const std::vector<std::string> &inputs, const std::string &dest, int move)
{
    KLT_ZipCommand cmd(nullptr);
    for (const auto &in : inputs)
        cmd.AddInputDir(in.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestFile("out.zip");
    cmd.SetDestMode(0);
    cmd.SetZipLevel(6);
    cmd.SetMove(move);
    return Make<KLT_ZipManager>(cmd);
}

std::unique_ptr<KLT_FileOpManager> Hash(const std::vector<std::string> &inputs, const std::string &report)
{
    KLT_HashCommand cmd(nullptr);
    for (const auto &in : inputs)
        cmd.AddInputDir(in.c_str());
    cmd.SetSignatureType(2);
    cmd.SetSaveReport(1);
    cmd.SetReportType(KLT_HASH_REPORT_TEXT);
    cmd.SetReportFile(report.c_str());
    return Make<KLT_HashManager>(cmd);
}

// compare() cuts the range to the length of s, so a path shorter than the prefix simply does not
// match.
bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// One row of the stop test. build fills the input directory, make sets up the engine on it, acts
// picks the steps that count, and check looks at the disk and the manager once the run is over.
struct StopCase
{
    const char *name;
    std::function<void(const std::string &in)> build;
    std::function<std::unique_ptr<KLT_FileOpManager>(const FopFixture &, const std::string &in)> make;
    // A step of the run's end that acts on what the case looks at.
    std::function<bool(const std::string &path, const FopFixture &, const std::string &in)> acts;
    int stopAt; // the stop is asked at this acting step (1: the first)
    std::function<void(const FopFixture &, const std::string &in, KLT_FileOpManager *)> check;
};

} // namespace

// The step hook is called before its step acts, so a stop asked from it must already spare that
// step. With stopAt 2 the first matching step is done and the second is not: of four inputs one
// goes and three stay.
TEST(FileOpsStop, AStopDuringTheRunsEndLeavesTheRest)
{
    // The added slash leaves out steps on the input directory itself and on names that merely
    // begin like it.
    auto under = [](const std::string &path, const FopFixture &, const std::string &in) { return StartsWith(path, in + "/"); };
    const StopCase cases[] = {
        {"trash whole", MakeDirs,
         [](const FopFixture &, const std::string &in) {
             return Delete({in + "/d0", in + "/d1", in + "/d2", in + "/d3"}, 0);
         },
         under, 2,
         [](const FopFixture &fx, const std::string &in, KLT_FileOpManager *m) {
             EXPECT_FALSE(FopFixture::Exists(in + "/d0"));
             EXPECT_EQ(CountPresent(in, "d"), 3);
             EXPECT_EQ(m->GetTotalFiles(), 1u) << "what went is counted";
             EXPECT_EQ(FopFixture::Names(fx.Base() + "/xdg-data/Trash/info"), std::vector<std::string>{"d0.trashinfo"})
                 << "no info of an input left where it was";
         }},
        {"trash whole: several batches", MakeFiles,
         [](const FopFixture &, const std::string &in) { return Delete(ManyFiles(in), 0); }, under, 2,
         [](const FopFixture &fx, const std::string &in, KLT_FileOpManager *m) {
             const std::vector<std::string> files = ManyFiles(in);
             EXPECT_FALSE(FopFixture::Exists(files[0]));
             // The count is signed, hence the cast of the size. One input of 9000 went, so 8999
             // must still be there, those of the later batches included.
             EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string &f) { return FopFixture::Exists(f); }),
                       static_cast<long>(files.size()) - 1);
             EXPECT_EQ(m->GetTotalFiles(), 1u);
             EXPECT_EQ(FopFixture::Names(fx.Base() + "/xdg-data/Trash/info"), std::vector<std::string>{"f0.trashinfo"})
                 << "no info of an input left where it was, the next batch's written meanwhile";
             EXPECT_EQ(FopFixture::Names(fx.Base() + "/xdg-data/Trash").size(), 2u) << "files/ and info/ alone";
         }},
        {"delete: the directories", MakeTree,
         [](const FopFixture &, const std::string &in) { return Delete({in + "/tree"}, 1); }, under, 2,
         [](const FopFixture &, const std::string &in, KLT_FileOpManager *m) {
             EXPECT_EQ(CountPresent(in + "/tree", "s"), 3);
             // All four files went before the first directory was taken up. The one directory
             // removed before the stop adds nothing to the count.
             EXPECT_EQ(m->GetTotalFiles(), 4u);
         }},
        {"move: the emptied directories", MakeTree,
         [](const FopFixture &fx, const std::string &in) { return Copy({in + "/tree"}, fx, 1); }, under, 2,
         [](const FopFixture &fx, const std::string &in, KLT_FileOpManager *) {
             EXPECT_EQ(CountPresent(in + "/tree", "s"), 3);
             // The stop comes after the files were moved, so all four must be at the destination
             // although three emptied source directories remain.
             for (int i = 0; i < 4; ++i)
                 EXPECT_TRUE(FopFixture::Exists(fx.Dst() + "/tree/s" + std::to_string(i) + "/f"));
         }},
        {"copy: later names of a file",
         [](const std::string &in) {
             MakeDir(in + "/links");
             FopFixture::Write(in + "/links/a", "linked\n");
             // The three names share one inode. The copy writes the data under one name and links
             // the other two at its end, which gives two steps: the first links a name, the second
             // meets the stop.
             ASSERT_EQ(link((in + "/links/a").c_str(), (in + "/links/b").c_str()), 0);
             ASSERT_EQ(link((in + "/links/a").c_str(), (in + "/links/c").c_str()), 0);
         },
         [](const FopFixture &fx, const std::string &in) { return Copy({in + "/links"}, fx, 0); }, under, 2,
         [](const FopFixture &fx, const std::string &, KLT_FileOpManager *) {
             EXPECT_EQ(FopFixture::Names(fx.Dst() + "/links").size(), 2u) << "the first name and one later name";
         }},
        {"compress and remove: the sources",
         [](const std::string &in) {
             for (int i = 0; i < 4; ++i)
                 FopFixture::Write(in + "/f" + std::to_string(i), "source\n");
         },
         [](const FopFixture &fx, const std::string &in) {
             return Zip({in + "/f0", in + "/f1", in + "/f2", in + "/f3"}, fx.Dst(), 1);
         },
         under, 2,
         [](const FopFixture &fx, const std::string &in, KLT_FileOpManager *) {
             EXPECT_EQ(CountPresent(in, "f"), 3);
             std::string out;
             EXPECT_EQ(FopTool({"unzip", "-tq", fx.Dst() + "/out.zip"}, &out), 0) << "the archive stays whole: " << out;
         }},
        {"compress: the archive", MakeTree,
         [](const FopFixture &fx, const std::string &in) { return Zip({in + "/tree"}, fx.Dst(), 0); },
         [](const std::string &path, const FopFixture &fx, const std::string &) { return StartsWith(path, fx.Dst()); }, 1,
         [](const FopFixture &fx, const std::string &, KLT_FileOpManager *) {
             // The whole destination must be empty, so an archive still under a temporary name
             // counts as left behind too.
             EXPECT_EQ(FopFixture::Names(fx.Dst()), std::vector<std::string>{}) << "no archive of a stopped run";
         }},
        {"hash: the report", MakeTree,
         [](const FopFixture &fx, const std::string &in) { return Hash({in + "/tree"}, fx.Dst() + "/report.txt"); },
         [](const std::string &path, const FopFixture &fx, const std::string &) { return path == fx.Dst() + "/report.txt"; },
         1,
         [](const FopFixture &fx, const std::string &, KLT_FileOpManager *) {
             EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/report.txt"));
         }},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        FopFixture fx;
        // Must come before the engine is made and run: the checks look for the trash in xdg-data
        // under the fixture's base, and a new fixture for each case starts it empty.
        fx.IsolateHome();
        const std::string in = fx.Base() + "/in";
        MakeDir(in);
        c.build(in);
        std::unique_ptr<KLT_FileOpManager> m = c.make(fx, in);
        ASSERT_TRUE(m);
        int acting = 0;
        KLT_FileOpManager *raw = m.get();
        // The && counts only steps that match, so steps elsewhere do not shift the stop. The hook
        // refers to locals of this loop pass, so the run must be over before the pass ends.
        m->SetStepHook([&](const char *path) {
            if (c.acts(path, fx, in) && ++acting == c.stopAt)
                raw->RequestStop();
        });
        ASSERT_TRUE(m->StartProcess());
        EXPECT_EQ(FopRunToEnd(m.get()), 17u);
        // Equality checks both ways: a lower count means the awaited step was never reached, a
        // higher one that the run went on after the stop.
        EXPECT_EQ(acting, c.stopAt) << "no step after the stop";
        EXPECT_STREQ(m->GetStatusString(), "Canceled");
        c.check(fx, in, m.get());
    }
}

namespace {

// A pause of the stop question, as the process dialog makes it: the test waits until a thread
// of the run holds, looks, and then asks for the stop with StopProcess(0), which must return
// while the run still holds (the held thread waits for the test to be back from it).
class Held
{
public:
    // Called with nonzero as a thread begins to hold and with 0 as it leaves the hold. On leaving,
    // the thread waits here until the test is back from StopProcess(0). Had that call waited for
    // the run, the two would block each other; the time limit breaks this and m_stopWaited records
    // it.
    void Hook(int holding)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (holding) {
            ++m_holds;
            m_wake.notify_all();
            return;
        }
        if (!m_wake.wait_for(lock, kLongWait, [&] { return m_stopReturned; }))
            m_stopWaited = true;
    }
    // m_holds is not lowered again, so a hold that began before this call is seen as well. False
    // means that no thread held within the time limit.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_wake.wait_for(lock, kLongWait, [&] { return m_holds > 0; });
    }
    void StopReturned()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopReturned = true;
        // Several threads may be waiting to leave the hold, and all of them must go on.
        m_wake.notify_all();
    }
    bool StopWaited()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stopWaited;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_holds = 0;
    bool m_stopReturned = false;
    bool m_stopWaited = false;
};

// A copy whose walk pauses the run at its third directory.
class PausingCopy : public KLT_CopyManager
{
public:
    using KLT_CopyManager::KLT_CopyManager;

protected:
    int OnDirectory(KLT_FileOpDir *dir) override
    {
        // Pause() only asks for the hold and returns, so this third directory is still made. The
        // first call is for the tree and the next two for directories in it, hence the two names
        // the case expects below the tree.
        if (++m_dirs == 3)
            Pause();
        return KLT_CopyManager::OnDirectory(dir);
    }

private:
    int m_dirs = 0; // the walk has one thread
};

// Here make also builds the input, as each case sets its own hook to pause its own phase.
struct PauseCase
{
    const char *name;
    std::function<std::unique_ptr<KLT_FileOpManager>(const FopFixture &, const std::string &in)> make;
    // Looked at while the run holds, and at its end.
    std::function<void(const FopFixture &, const std::string &in)> held, ended;
};

} // namespace

// The pause comes from within the run, at a point each case picks. The test thread waits for the
// hold, looks at the disk, asks for the stop and only then lets the held threads leave, so nothing
// may change between the two looks but the cleaning up.
TEST(FileOpsStop, TheStopQuestionHoldsEveryPhase)
{
    // Shared because two lambdas of the table hold it, atomic because several writers call the
    // hook at once.
    auto written = std::make_shared<std::atomic<int>>(0); // infos written to the trash
    const PauseCase cases[] = {
        {"walk: a copy makes directories as it finds them",
         [](const FopFixture &fx, const std::string &in) -> std::unique_ptr<KLT_FileOpManager> {
             MakeDir(in + "/tree");
             for (int i = 0; i < 6; ++i)
                 MakeDir(in + "/tree/s" + std::to_string(i));
             KLT_CopyCommand cmd(nullptr);
             cmd.AddInputDir((in + "/tree").c_str());
             cmd.SetDestDir(fx.Dst().c_str());
             cmd.SetStreamCount(1);
             // One scan thread makes the third directory a definite point and lets m_dirs be a
             // plain int.
             cmd.SetMaxScanThreads(1);
             auto m = std::make_unique<PausingCopy>(nullptr, nullptr, nullptr);
             return m->Init(&cmd) ? std::move(m) : nullptr;
         },
         [](const FopFixture &fx, const std::string &) {
             EXPECT_EQ(FopFixture::Names(fx.Dst() + "/tree").size(), 2u) << "the directory and two below it made";
         },
         [](const FopFixture &fx, const std::string &) {
             EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/tree")) << "what the stopped run made and left empty goes";
         }},
        {"act: a delete removes files",
         [](const FopFixture &, const std::string &in) -> std::unique_ptr<KLT_FileOpManager> {
             MakeDir(in + "/tree");
             for (int i = 0; i < 5; ++i)
                 FopFixture::Write(in + "/tree/f" + std::to_string(i), "data\n");
             auto m = Delete({in + "/tree"}, 1);
             KLT_FileOpManager *raw = m.get();
             // Shared because the hook outlives this lambda. A plain bool will do, as Delete sets
             // a single worker.
             auto first = std::make_shared<bool>(true);
             m->SetFileHook([raw, first](const KLT_FileOpTask &) {
                 if (*first) // the worker's first file goes; it holds before the next
                     raw->Pause();
                 *first = false;
             });
             return m;
         },
         [](const FopFixture &, const std::string &in) { EXPECT_EQ(FopFixture::Names(in + "/tree").size(), 4u); },
         [](const FopFixture &, const std::string &in) { EXPECT_EQ(FopFixture::Names(in + "/tree").size(), 4u); }},
        {"end: a trash of whole directories",
         [](const FopFixture &, const std::string &in) -> std::unique_ptr<KLT_FileOpManager> {
             MakeDirs(in);
             auto m = Delete({in + "/d0", in + "/d1", in + "/d2", in + "/d3"}, 0);
             KLT_FileOpManager *raw = m.get();
             // The hook comes before the step acts and the hold right after the hook, so not even
             // the first input may go, neither during the pause nor after the stop.
             m->SetStepHook([raw](const char *) { raw->Pause(); });
             return m;
         },
         [](const FopFixture &, const std::string &in) { EXPECT_EQ(CountPresent(in, "d"), 4); },
         [](const FopFixture &, const std::string &in) { EXPECT_EQ(CountPresent(in, "d"), 4); }},
        {"end: the infos of a trash's next batch, written while the batch before moves",
         [written](const FopFixture &, const std::string &in) -> std::unique_ptr<KLT_FileOpManager> {
             MakeFiles(in);
             auto m = Delete(ManyFiles(in), 0);
             KLT_FileOpManager *raw = m.get();
             static_cast<KLT_DelManager *>(raw)->SetTrashStepHook([raw, written](const char *step, const std::string &) {
                 // Only "written" steps are counted, and the atomic increment gives 4097 to
                 // exactly one writer, so the pause is asked once.
                 if (std::string(step) == "written" && ++*written == 4097) // the second batch's first
                     raw->Pause();
             });
             return m;
         },
         [](const FopFixture &, const std::string &) {},
         [written](const FopFixture &fx, const std::string &in) {
             // Each of the 4 writers may have begun one more before the pause.
             EXPECT_LE(written->load(), 4096 + 4) << "infos written during the pause or after the stop";
             const std::vector<std::string> files = ManyFiles(in);
             // Inputs given less inputs still present are those that went: were 100 gone, 8900
             // would be left and 100 infos expected. The number that went may vary, so only the
             // match is checked.
             EXPECT_EQ(FopFixture::Names(fx.Base() + "/xdg-data/Trash/info").size(),
                       files.size() - std::count_if(files.begin(), files.end(), [](const std::string &f) { return FopFixture::Exists(f); }))
                 << "an info for each input that went, none for one left";
         }},
    };
    for (const PauseCase &c : cases) {
        SCOPED_TRACE(c.name);
        FopFixture fx;
        fx.IsolateHome();
        const std::string in = fx.Base() + "/in";
        MakeDir(in);
        std::unique_ptr<KLT_FileOpManager> m = c.make(fx, in);
        ASSERT_TRUE(m);
        Held held;
        // Set before the start, so that no hold can pass unseen.
        m->SetHoldHook([&](int holding) { held.Hook(holding); });
        ASSERT_TRUE(m->StartProcess());
        ASSERT_TRUE(held.WaitHeld()) << "the run holds at the pause";
        c.held(fx, in);
        EXPECT_EQ(m->GetProcessStatus(), 11u);
        m->StopProcess(0);
        // Must follow StopProcess at once: until then the threads leaving the hold wait in Hook,
        // and after the time limit they would report a stop that waited.
        held.StopReturned();
        EXPECT_EQ(FopRunToEnd(m.get()), 17u);
        // Read after the run's end, when no held thread can still set it.
        EXPECT_FALSE(held.StopWaited()) << "StopProcess(0) waited for the run";
        EXPECT_STREQ(m->GetStatusString(), "Canceled");
        c.ended(fx, in);
    }
}

// The run's end shows its way in the process dialog: while a whole selection goes to the trash
// input by input, the progress counts what went.
TEST(FileOpsStop, TheProgressMovesDuringTheRunsEnd)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string in = fx.Base() + "/in";
    MakeDir(in);
    MakeDirs(in);
    std::unique_ptr<KLT_FileOpManager> m = Delete({in + "/d0", in + "/d1", in + "/d2", in + "/d3"}, 0);
    ASSERT_TRUE(m);
    KLT_FileOpManager *raw = m.get();
    std::vector<KLT_U32> progress; // at each step, before its input goes
    // Four inputs make each worth 25 percent. The hook reads before its input goes, so the fourth
    // step sees 75 and no step is left to see 100. The list also shows that there was one step for
    // each input.
    m->SetStepHook([&](const char *) { progress.push_back(raw->GetProgress()); });
    ASSERT_TRUE(m->StartProcess());
    EXPECT_EQ(FopRunToEnd(m.get()), 1u);
    EXPECT_EQ(progress, (std::vector<KLT_U32>{0, 25, 50, 75}));
}
