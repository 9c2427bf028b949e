// Classification runs: a fixture tree classified with the default plug-in against an
// independent count by extension (Python), exclusions, status rows, pause and stop.
#include "KLT_ClsManager.h"
#include "KLT_FileTypes.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Fourteen files with distinct sizes. They include an upper-case extension, a name without one, a
// dot file and an unusual extension, which are the cases where two ways of counting could differ.
struct Tree
{
    std::string root;
    explicit Tree(const std::string &base) : root(base + "/cls")
    {
        mkdir(root.c_str(), 0755);
        // Parents stand before their children because mkdir() makes one level only.
        for (const char *d : {"/docs", "/media", "/media/deep", "/skip", "/skip/inner"})
            mkdir((root + d).c_str(), 0755);
        const char *files[] = {"/a.txt", "/b.TXT", "/docs/c.pdf", "/docs/d.doc", "/docs/noext", "/media/e.jpg",
                               "/media/f.mp3", "/media/deep/g.png", "/media/deep/h.cpp", "/media/deep/i.zip",
                               "/skip/j.txt", "/skip/inner/k.jpg", "/docs/.hidden", "/media/deep/l.weird"};
        int n = 1;
        // The n-th file gets n * 37 bytes: a.txt 37, b.TXT 74, l.weird 14 * 37 = 518. A file
        // swapped into the wrong category therefore changes the bytes even if the counts still
        // agree.
        for (const char *f : files)
            FopFixture::Write(root + f, std::string(static_cast<size_t>(n++ * 37), 'x'));
    }
};

// Files and bytes per category, from Python's walk (excluded directory names skipped).
std::map<std::string, std::pair<KLT_U32, KLT_U64>> PythonCounts(const std::string &root, const std::string &skip)
{
    std::string out;
    // The slice assignment changes the list that os.walk itself goes on to use, which is what
    // keeps it out of the skipped directories. The "-" stands for no extension; without it the
    // reader below would take the size for the extension.
    EXPECT_EQ(FopTool({"python3", "-c",
                       "import os,sys\n"
                       "for d,ds,fs in os.walk(sys.argv[1]):\n"
                       "  ds[:]=[x for x in ds if x!=sys.argv[2]]\n"
                       "  for f in fs:\n"
                       "    p=os.path.join(d,f); e=os.path.splitext(f)[1][1:]\n"
                       "    print(e if e else '-', os.lstat(p).st_size)\n",
                       root, skip},
                      &out),
              0);
    std::map<std::string, std::pair<KLT_U32, KLT_U64>> cats;
    std::istringstream in(out);
    std::string ext;
    KLT_U64 size;
    while (in >> ext >> size) {
        // The category still comes from the library's own table. What is independent here is the
        // walk, the count and the sum, not the mapping of extensions.
        auto &c = cats[VRM_GetFileTypeCategory(ext == "-" ? "" : ext.c_str())];
        ++c.first;
        c.second += size;
    }
    return cats;
}

} // namespace

TEST(ClsManager, DefaultPluginMatchesAnIndependentCount)
{
    FopFixture fx;
    Tree tree(fx.Base());
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(tree.root.c_str());
    // The manager is given the full path, the Python count below only the bare name "skip". Both
    // mean the same because the tree has a single directory of that name.
    cmd.GetExcludeDirs()->AddField((tree.root + "/skip").c_str(), "", 0);
    KLT_ClsManager m(nullptr, nullptr, nullptr);
    ASSERT_TRUE(m.Init(&cmd));
    EXPECT_STREQ(m.GetModule()->GetModuleName(), KLT_DEFAULT_CLS_PLUGIN);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The time zone is set to UTC before this, since the date and time checked below depend on the
    // local zone.
    KLT_SetAbsTimeOverride(KLT_AbsTimeFromUnix(1710513005, 0)); // 2024-03-15 14:30:05
    ASSERT_TRUE(m.StartProcess());
    const KLT_U32 status = FopRunToEnd(&m);
    // The override is cleared before the status is asserted: a failing ASSERT leaves the test at
    // once, and later tests would then run with the fixed clock.
    KLT_SetAbsTimeOverride(0);
    ASSERT_EQ(status, 1u);

    // Without j.txt and k.jpg 12 of the 14 files remain. They are the 11th and 12th of the list,
    // so the bytes are (105 - 11 - 12) * 37 = 3034.
    auto expected = PythonCounts(tree.root, "skip");
    KLT_ClsReport *r = m.GetClsReport();
    EXPECT_EQ(r->GetType(), 203u);
    // Who ran it on what, and when, dated as the stores list their reports.
    char user[260];
    ASSERT_EQ(KLT_GetUserName(user, sizeof user), 1);
    EXPECT_STREQ(r->GetUserName(), user);
    // With a single input directory the signature and the description are both just its path.
    EXPECT_EQ(r->GetInputSignature(), tree.root);
    EXPECT_EQ(r->GetInputDescription(), tree.root);
    EXPECT_STREQ(r->GetDate(), "2024/03/15");
    EXPECT_STREQ(r->GetTime(), "14:30:05");
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    for (auto &e : expected) {
        files += e.second.first;
        space += e.second.second;
    }
    EXPECT_EQ(r->GetResultsModule()->GetTotalFiles(), files);
    EXPECT_EQ(r->GetResultsModule()->GetTotalSpace(), space);
    EXPECT_EQ(r->GetProcessedFiles(), files);
    EXPECT_EQ(r->GetTotalFiles(), files) << "processed files answer the total";
    // One, not two: "skip" is counted, and "skip/inner" is never reached.
    EXPECT_EQ(r->GetExcludedDirs(), 1u);
    EXPECT_EQ(m.GetSkippedFiles(), 0u);
    // Every group of the default module holds the class of the same name.
    for (auto *g = r->GetResultsModule()->GetGroupList()->GetHead(); g; g = g->next) {
        KLT_ClsResultsGroup *group = g->GetValue();
        KLT_ClsResultsClass *cls = nullptr;
        // Fatal, because cls stays null when the group has no class of its own name.
        ASSERT_TRUE(group->GetClass(group->GetGroupName(), &cls));
        auto it = expected.find(group->GetGroupName());
        // A category that Python did not see must be present and empty, hence the zero. Files that
        // went to no group at all are caught by the totals above.
        KLT_U32 wantFiles = it == expected.end() ? 0 : it->second.first;
        KLT_U64 wantSpace = it == expected.end() ? 0 : it->second.second;
        EXPECT_EQ(cls->GetFileCount(), wantFiles) << group->GetGroupName();
        EXPECT_EQ(cls->GetTotalSize(), wantSpace) << group->GetGroupName();
        // The group and the file pool have to agree with the class, so the same number is asked
        // from each of them.
        EXPECT_EQ(group->GetFileCount(), wantFiles) << group->GetGroupName();
        EXPECT_EQ(cls->GetFilePool()->GetFileCount(), wantFiles) << group->GetGroupName();
        for (void *f = cls->GetFilePool()->GetFirstFile(); f; f = cls->GetFilePool()->GetNextFile(f)) {
            std::string path = cls->GetFilePool()->GetFilePath(f);
            EXPECT_EQ(path.find("/skip/"), std::string::npos) << path;
        }
    }
    char label[260], value[260];
    ASSERT_TRUE(m.GetStatusInfo(5, label, value));
    EXPECT_STREQ(label, "Excluded Dirs");
    ASSERT_TRUE(m.GetStatusValue(5, value));
    EXPECT_STREQ(value, "1");
}

TEST(ClsManager, RulesExcludeFilesAndAreCounted)
{
    FopFixture fx;
    Tree tree(fx.Base());
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(tree.root.c_str());
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleList *rules = cmd.GetSearchRules();
    KLT_SearchRule *rule = nullptr;
    ASSERT_TRUE(rules->AddRule(&factory, KLT_RULE_TYPE_SIZE, &rule, KLT_NO_ID, KLT_NO_ID));
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
    // The threshold is 259, the exact size of the seventh file, f.mp3. That file is excluded,
    // which pins the operator down as strictly greater.
    static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(37 * 7);
    static_cast<KLT_SearchRuleNumber *>(rule)->SetUnit(0);
    KLT_ClsManager m(nullptr, nullptr, nullptr);
    ASSERT_TRUE(m.Init(&cmd));
    ASSERT_TRUE(m.StartProcess());
    ASSERT_EQ(FopRunToEnd(&m), 1u);
    // The rule says which files are kept: numbers 8 to 14 are processed and 1 to 7 are counted as
    // excluded. The files under /skip take part, since no directory is excluded here.
    EXPECT_EQ(m.GetExcludedFiles(), 7u);
    EXPECT_EQ(m.GetProcessedFiles(), 7u);
    EXPECT_EQ(m.GetClsReport()->GetExcludedFiles(), 7u);
    // Adds up to 37 * (1 + ... + 7) = 37 * 28 = 1036 bytes.
    KLT_U64 excluded = 0;
    for (int n = 1; n <= 7; ++n)
        excluded += static_cast<KLT_U64>(n) * 37;
    EXPECT_EQ(m.GetExcludedSpace(), excluded);
}

TEST(ClsManager, StatusRowsAndRefusedInit)
{
    KLT_ClsManager m(nullptr, nullptr, nullptr);
    EXPECT_EQ(m.GetStatusCount(), 9u);
    EXPECT_EQ(m.IsProgressReported(), 0);
    EXPECT_EQ(m.GetProgress(), 0u);
    const char *labels[9] = {"Processed Dirs", "Processed Files", "Processed Space", "Process Time", "Performance",
                             "Excluded Dirs",  "Excluded Files",  "Excluded Space",  "Errors"};
    char label[260], value[260];
    // Asked before any Init(), so the rows and their labels exist without a run, and each value
    // reads "0", the time and performance rows included.
    for (KLT_U32 i = 0; i < 9; ++i) {
        ASSERT_EQ(m.GetStatusInfo(i, label, value), 1);
        EXPECT_STREQ(label, labels[i]);
        EXPECT_STREQ(value, "0");
    }
    EXPECT_STREQ(m.GetStatusIcon(5), "lock_center_16px.png");
    // Index 9 is one past the last row. The call returns 0 but still fills both buffers, so a
    // caller that ignores the result shows "NA".
    EXPECT_EQ(m.GetStatusInfo(9, label, value), 0);
    EXPECT_STREQ(label, "NA");
    EXPECT_STREQ(value, "NA");
    EXPECT_STREQ(m.GetStatusIcon(9), "ask_16px.png");

    FopFixture fx;
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    // The input directory exists, which leaves the plug-in name as the reason for the refusal. The
    // command after this one has no input directory at all.
    cmd.SetPluginName("/tmp/evil.so");
    EXPECT_EQ(m.Init(&cmd), 0) << "only known plug-ins load";
    KLT_ClsCommand none(nullptr);
    EXPECT_EQ(m.Init(&none), 0);
}

// Holds the workers in the manager's file callback while it is closed.
struct CallbackGate
{
    // Static, with the gate passed through the user pointer, because the manager takes a plain
    // function.
    static int Pass(KLT_FileTask *, void *user)
    {
        auto *gate = static_cast<CallbackGate *>(user);
        std::unique_lock<std::mutex> lock(gate->lock);
        // Counted before the wait, so WaitHeld() sees a worker once it is inside the callback. The
        // notification also wakes workers already held; their predicate sends them back to
        // waiting.
        ++gate->held;
        gate->wake.notify_all();
        gate->wake.wait(lock, [gate] { return !gate->closed; });
        --gate->held;
        return 1;
    }
    bool WaitHeld(int n)
    {
        // The member needs "this->" because the local variable of the same name hides it, even in
        // its own initialiser.
        std::unique_lock<std::mutex> lock(this->lock);
        return wake.wait_for(lock, std::chrono::minutes(2), [&] { return held >= n; });
    }
    void Open()
    {
        {
            // The flag changes under the mutex, so a worker cannot test the old value and then
            // miss the wake-up. The lock is released before notifying, so woken workers need not
            // wait for it.
            std::lock_guard<std::mutex> guard(lock);
            closed = false;
        }
        wake.notify_all();
    }
    std::mutex lock;
    std::condition_variable wake;
    // Closed from the start, so the first file of each worker is already held. Nothing closes the
    // gate again after Open().
    bool closed = true;
    int held = 0;
};

// Both workers are held in the file callback while the run is paused; once let go, each stops
// at its next file until the stop, so that no further file is done.
TEST(ClsManager, PauseAndStop)
{
    FopFixture fx;
    std::string root = fx.Base() + "/many";
    mkdir(root.c_str(), 0755);
    // 40 * 100 = 4000 files for two workers, so plenty of work is left when the run is stopped.
    for (int d = 0; d < 40; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 100; ++f)
            FopFixture::Write(dir + "/f" + std::to_string(f) + ".txt", "x");
    }
    KLT_ClsCommand cmd(nullptr);
    cmd.AddInputDir(root.c_str());
    cmd.SetStreamCount(2);
    KLT_ClsManager m(nullptr, nullptr, nullptr);
    CallbackGate gate;
    // Set before the start; otherwise files could pass before the gate is in place.
    m.SetFileCallback(&CallbackGate::Pass, &gate);
    ASSERT_TRUE(m.Init(&cmd));
    ASSERT_TRUE(m.StartProcess());
    ASSERT_TRUE(gate.WaitHeld(2));
    // Pause() has to succeed while both workers sit in the callback. The sequence ends paused, so
    // that the workers let go by Open() meet the pause before their next file.
    ASSERT_TRUE(m.Pause());
    ASSERT_TRUE(m.Continue());
    ASSERT_TRUE(m.Pause());
    // Both workers are still held and the count is already 2, so a file is counted before its
    // callback returns.
    const KLT_U32 held = m.GetProcessedFiles();
    EXPECT_EQ(held, 2u);
    // Opened before the stop, because a worker still held in the callback could not come to its
    // end.
    gate.Open();
    m.StopProcess(1);
    EXPECT_EQ(m.GetProcessStatus(), 17u);
    EXPECT_EQ(m.GetProcessedFiles(), held) << "workers hold at the next file";
    m.UpdateStatusString();
    EXPECT_NE(std::string(m.GetStatusString()).find("Canceled"), std::string::npos) << m.GetStatusString();
}

TEST(ClsReport, TotalsAnswerProcessedCountersAndDelTotalsTakesFromBoth)
{
    KLT_ClsReport r;
    r.SetTotalFiles(40);
    EXPECT_EQ(r.GetTotalFiles(), 40u);
    r.SetProcessedFiles(25);
    // Once the processed counter is not zero it takes the place of the total: 25 is returned
    // although 40 was set.
    EXPECT_EQ(r.GetTotalFiles(), 25u);
    r.SetTotalSpace(1000);
    r.SetProcessedSpace(900);
    // Taken from both pairs: the processed counters go to 25 - 2 = 23 and 900 - 100 = 800, the
    // stored totals to 40 - 2 = 38 and 1000 - 100 = 900.
    r.DelTotals(2, 100);
    EXPECT_EQ(r.GetProcessedFiles(), 23u);
    EXPECT_EQ(r.GetTotalFiles(), 23u);
    EXPECT_EQ(r.GetProcessedSpace(), 800u);
    EXPECT_EQ(r.GetTotalSpace(), 800u);
    // With the processed counters at zero the getters fall back to the stored totals, which makes
    // the second half of the subtraction visible.
    r.SetProcessedFiles(0);
    r.SetProcessedSpace(0);
    EXPECT_EQ(r.GetTotalFiles(), 38u);
    EXPECT_EQ(r.GetTotalSpace(), 900u);
    EXPECT_EQ(r.IsPersistent(), 0);
    r.SetLoaded(1);
    EXPECT_EQ(r.IsPersistent(), 1);
}
