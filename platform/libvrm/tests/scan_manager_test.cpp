/*
 * Runs whole directory scans through KLT_SizeManager, over a fixture tree and over trees built in
 * /tmp, and checks totals, status numbers, log entries and saved reports. An Engine joins a
 * manager, its command and a Calls record: a test fills the command, calls Prepare, starts the
 * scan, and the scan threads report into Calls through OnFile and OnTask. Tests that need the scan
 * at a known point hold it with a Gate or KLT_ScanGate, or cancel it with StopAtFirstLook. The
 * statuses asserted are 1 for a natural end, 11 while started or paused, 17 canceled, 22 ended
 * with errors and 24 aborted.
 */
#include "KLT_DirScout.h"
#include "KLT_Format.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_ScanWalker.h"
#include "KLT_SizeManager.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A one-shot signal between threads.
class Gate
{
public:
    void Open()
    {
        // The flag changes under the same mutex the waiter checks it with, so an Open between that
        // check and the sleep cannot be lost. Nothing sets it back, so a later WaitOpen returns at
        // once.
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void WaitOpen()
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers an Open that came before the wait, and wakeups that have no cause.
        cv.wait(lock, [&] { return open; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
};

// Written by the scan threads and read by the test. The counters are atomic and the task list has
// its mutex, but the plain pointers have no guard, so a test sets them before it starts the scan.
struct Calls
{
    std::atomic<KLT_U32> files{0};
    // Callbacks entered but not yet left; it must be 0 once StopProcess has returned.
    std::atomic<int> inFlight{0};
    std::mutex m;
    std::vector<std::pair<KLT_U32, KLT_U32>> tasks; // kind, status
    // Set together with release or not at all: OnFile tests only this one and then uses both.
    Gate *firstFileReached = nullptr;
    Gate *release = nullptr;
    std::once_flag once;
    // When set, OnFile also walks this manager's tree while the scan is filling it.
    KLT_SizeManager *readTree = nullptr;
    std::atomic<KLT_U64> walked{0};
};

// Runs on the scan threads, several at a time. It raises inFlight first and lowers it last, so the
// test can tell whether a callback is still at work.
int OnFile(KLT_FileTask *task, void *data)
{
    auto *c = static_cast<Calls *>(data);
    c->inFlight.fetch_add(1);
    EXPECT_NE(task->GetFullName()[0], 0);
    // The directory name has to be a leading part of the full name, as "/r/a" is of "/r/a/f1".
    EXPECT_EQ(std::strncmp(task->GetFullName(), task->GetDirName(), std::strlen(task->GetDirName())), 0);
    if (c->firstFileReached) {
        // The first thread here opens one gate and sleeps on the other. Threads that arrive
        // meanwhile block in call_once until that call returns, so no callback gets past this
        // point before the test opens release.
        std::call_once(c->once, [&] {
            c->firstFileReached->Open();
            c->release->WaitOpen();
        });
    }
    if (c->readTree && (c->files.load() % 64) == 0) {
        // Walk the growing tree from a scan thread while the others append to it.
        KLT_U64 names = 0;
        // Goes two levels down, through the top items and the items of their subtrees. Multiplying
        // the size by 0 reads it from the shared tree, so that the race check covers it, yet
        // leaves the sum as name lengths alone.
        for (tagKLT_SIZE_LIST_ITEM *top = c->readTree->GetSizeTree()->GetFirstItem(); top; top = top->GetNext())
            if (KLT_SizeTree *sub = top->GetSubTree())
                for (tagKLT_SIZE_LIST_ITEM *i = sub->GetFirstItem(); i; i = i->GetNext())
                    names += std::strlen(i->GetName()) + i->GetSize() * 0;
        c->walked.fetch_add(names);
    }
    c->files.fetch_add(1);
    c->inFlight.fetch_sub(1);
    return 1;
}

// Notes the status as it is at the moment of the call: 11 with kind 0 when an input starts, and
// its final status with kind 1 when it ends.
int OnTask(KLT_FileScanTask *task, KLT_U32 kind, void *data)
{
    auto *c = static_cast<Calls *>(data);
    std::lock_guard<std::mutex> lock(c->m);
    c->tasks.emplace_back(kind, task->GetStatus());
    return 1;
}

// The manager holds the addresses of command and calls, and both are destroyed before it. A scan
// should therefore have ended before the Engine goes out of scope.
struct Engine
{
    explicit Engine(KLT_SizeConfigUser *user = nullptr) : manager(nullptr, user, nullptr), command(user)
    {
        manager.SetFileCallback(OnFile, &calls);
        manager.GetFileScanner()->SetTaskCallback(OnTask, &calls);
    }
    // The command is filled before Init receives it, so rules and exclusions also have to be added
    // before this call. A failed ASSERT leaves only this function; the calling test goes on.
    void Prepare(const std::vector<std::string> &inputs, KLT_U32 threads)
    {
        for (const std::string &in : inputs)
            command.AddInputDir(in.c_str());
        command.SetMaxScanThreads(threads);
        ASSERT_EQ(manager.ClearAll(), 1);
        ASSERT_EQ(manager.ResetAll(), 1);
        ASSERT_EQ(manager.Init(&command), 1);
    }
    // Starts the scan and waits for its end.
    void Run()
    {
        ASSERT_EQ(manager.StartProcess(), 1);
        manager.Wait(KLT_INFINITE);
        // The argument 0 keeps the outcome the scan reached by itself, while the cancel test
        // passes 1.
        manager.StopProcess(0);
    }
    KLT_SizeManager manager;
    KLT_SizeCommand command;
    Calls calls;
};

// The same tree is scanned with one thread and with five, because the totals must not depend on
// how the work was divided.
TEST(SizeManager, NaturalEndGivesTotalsCallbacksAndStatus)
{
    ScanFixture fx;
    for (KLT_U32 threads : {1u, 5u}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        Engine e;
        e.Prepare({fx.Root()}, threads);
        // Taken before the run and compared after it: the manager fills this tree in place, so a
        // pointer obtained after Prepare stays good through the scan.
        KLT_SizeTree *root = e.manager.GetSizeTree();
        e.Run();
        const ScanExpect &want = fx.AsRoot();
        // Paths far longer than the kernel resolves at once are walked: no error at all.
        EXPECT_EQ(e.manager.GetProcessStatus(), 1u);
        EXPECT_STREQ(e.manager.GetStatusString(), "Ready");
        EXPECT_EQ(e.manager.GetSizeTree(), root);
        EXPECT_EQ(e.manager.GetTotalFiles(), want.files);
        EXPECT_EQ(e.manager.GetTotalSpace(), want.bytes);
        EXPECT_EQ(e.manager.GetTotalDirs(), want.dirs);
        EXPECT_EQ(e.manager.GetProcessedFiles(), want.files);
        EXPECT_EQ(e.manager.GetProcessedDirs(), want.dirs);
        EXPECT_EQ(e.manager.GetSkippedFiles(), want.skippedLinks);
        EXPECT_EQ(e.manager.GetProcessLog()->GetErrorCount(), want.errors);
        EXPECT_EQ(root->GetTotalFiles(), want.files);
        EXPECT_EQ(root->GetTotalSpace(), want.bytes);
        EXPECT_EQ(e.manager.GetSizeReport()->GetTotalFiles(), want.files);
        EXPECT_EQ(e.calls.files.load(), want.files);
        // One input makes two calls: (0, 11) at its start and (1, 1) at its end.
        ASSERT_EQ(e.calls.tasks.size(), 2u);
        EXPECT_EQ(e.calls.tasks[0], std::make_pair(0u, 11u));
        EXPECT_EQ(e.calls.tasks[1], std::make_pair(1u, 1u));
        EXPECT_EQ(e.manager.GetFileScanner()->GetProgress(), 100u);
        KLT_SizeTree *input = nullptr;
        EXPECT_EQ(e.manager.GetDirectory(fx.Root().c_str(), &input), 1);

        // A second stop after the natural end changes nothing.
        e.manager.StopProcess(0);
        EXPECT_EQ(e.manager.GetProcessStatus(), 1u);

        // The status rows are 0 to 8. Row 9 is the first one past the end: the call returns 0 but
        // still writes "NA" into both buffers, so a caller has text to show.
        char label[260], value[260], size[260];
        EXPECT_EQ(e.manager.GetStatusInfo(8, label, value), 1);
        EXPECT_STREQ(label, "Errors");
        EXPECT_STREQ(value, "0");
        EXPECT_EQ(e.manager.GetStatusInfo(9, label, value), 0);
        EXPECT_STREQ(label, "NA");
        EXPECT_STREQ(value, "NA");
        EXPECT_EQ(e.manager.GetStatusValue(9, value), 0);
        EXPECT_STREQ(e.manager.GetStatusIcon(9), "ask_16px.png");
        EXPECT_STREQ(e.manager.GetStatusIcon(5), "lock_center_16px.png");
        EXPECT_EQ(e.manager.GetStatusValue(8, value), 1);
        EXPECT_EQ(std::to_string(want.errors), value);
        EXPECT_EQ(e.manager.GetStatusValue(1, value), 1);
        EXPECT_EQ(std::to_string(want.files), value);
        // The half is dropped from the shown rate: 1234.5 gives 1234, not 1235.
        e.manager.SetFilesPerSec(1234.5);
        EXPECT_EQ(e.manager.GetStatusValue(4, value), 1);
        EXPECT_STREQ(value, "1234 Files/Sec");
        e.manager.SetProcessTime(61000);
        EXPECT_EQ(e.manager.GetStatusValue(3, value), 1);
        EXPECT_STREQ(value, KLT_FormatTime(61000, size, sizeof size));
        // These setters overwrite what the scan counted, so they come last in the loop; a
        // comparison with the fixture's totals after them would fail.
        e.manager.SetTotalSpace(1536);
        e.manager.SetTotalFiles(3);
        EXPECT_EQ(e.manager.UpdateStatusString(), 1);
        EXPECT_EQ(std::string(e.manager.GetStatusString()), std::string("Total: ") + KLT_FormatSize(1536, size, sizeof size) + ", Files: 3");
    }
    // An input that is missing is logged: "Completed With Errors".
    Engine e;
    // This engine has no user configuration with a low error limit, so one bad input ends in 22
    // and not in the abort status 24.
    e.Prepare({fx.Root() + "/a", fx.Root() + "/missing"}, 3);
    e.Run();
    EXPECT_EQ(e.manager.GetProcessStatus(), 22u);
    EXPECT_STREQ(e.manager.GetStatusString(), "Completed With Errors");
}

TEST(SizeManager, PauseContinueAndCancel)
{
    ScanFixture fx;
    // Paused, the status stays 11; continued, the scan ends naturally.
    {
        Engine e;
        Gate reached, release;
        e.calls.firstFileReached = &reached;
        e.calls.release = &release;
        e.Prepare({fx.Root()}, 4);
        ASSERT_EQ(e.manager.StartProcess(), 1);
        // Waiting for the first file makes sure the pause falls inside a running scan. Without it
        // the small fixture could be finished before Pause is called.
        reached.WaitOpen();
        EXPECT_EQ(e.manager.Pause(), 1);
        // Opened only after the pause, so the callbacks that were held can finish while the scan
        // itself stays at 11.
        release.Open();
        EXPECT_EQ(e.manager.GetProcessStatus(), 11u);
        EXPECT_EQ(e.manager.Continue(), 1);
        e.manager.Wait(KLT_INFINITE);
        EXPECT_EQ(e.manager.GetProcessStatus(), 1u);
        // Holds only if the pause lost no file and counted none twice.
        EXPECT_EQ(e.calls.files.load(), fx.AsRoot().files);
    }
    // Canceled while paused: StopProcess returns with no callback in flight and status 17.
    {
        Engine e;
        Gate reached, release;
        e.calls.firstFileReached = &reached;
        e.calls.release = &release;
        e.Prepare({fx.Root(), fx.Root() + "/a"}, 4);
        ASSERT_EQ(e.manager.StartProcess(), 1);
        reached.WaitOpen();
        e.manager.Pause();
        release.Open();
        // The scan is still paused here, so the stop has to wake its threads as well as end them.
        // The next line reads inFlight straight away: a callback still running would be using
        // calls that are about to be destroyed.
        EXPECT_EQ(e.manager.StopProcess(1), 1);
        EXPECT_EQ(e.calls.inFlight.load(), 0);
        EXPECT_EQ(e.manager.GetProcessStatus(), 17u);
        EXPECT_STREQ(e.manager.GetStatusString(), "Canceled");
        KLT_U32 seen = e.calls.files.load();
        EXPECT_LT(seen, fx.AsRoot().files);
        // The second input never started; the first ended canceled.
        ASSERT_EQ(e.calls.tasks.size(), 2u);
        EXPECT_EQ(e.calls.tasks[1].second, 17u);
        // Even when cut short, the tree and the counter agree: a file counted as processed is also
        // in the tree.
        EXPECT_EQ(e.manager.GetSizeTree()->GetTotalFiles(), e.manager.GetProcessedFiles());
    }
}

TEST(SizeManager, ExclusionsErrorsAndLimits)
{
    ScanFixture fx;
    // Excluded directories by path and by pattern; a bad pattern is a logged error.
    {
        Engine e;
        // The excluded directory goes into the name field. A leading "$" marks the rest as a
        // pattern, so "$/empty$" excludes directories whose path ends in "/empty", and "$([" holds
        // a pattern that cannot be compiled.
        e.command.GetExcludeDirs()->AddField((fx.Root() + "/a").c_str(), "", 1);
        e.command.GetExcludeDirs()->AddField("$/empty$", "", 1);
        e.command.GetExcludeDirs()->AddField("$([", "", 1);
        e.Prepare({fx.Root()}, 2);
        e.Run();
        // Counts "a" and "empty" only. The directories below "a" are not entered, so they do not
        // count as excluded.
        EXPECT_EQ(e.manager.GetExcludedDirs(), 2u);
        // Below "a": f1, hl2 or hl1 (one of them counts either way), b/f2, b/c/f3, b/loop.
        EXPECT_EQ(e.manager.GetTotalFiles(), fx.AsRoot().files - 4);
        EXPECT_EQ(e.manager.GetProcessLog()->GetErrorCount(), fx.AsRoot().errors + 1);
        // Four directories fewer: "a", the two below it, and "empty".
        EXPECT_EQ(e.manager.GetProcessedDirs(), fx.AsRoot().dirs - 4);
    }
    // More errors than the user configuration allows: aborted with a readable reason.
    {
        KLT_SizeConfigUser user(nullptr, nullptr);
        // Two missing inputs make two errors, one above the limit. They stand before the good
        // input, so the abort comes before any file is reported and the file count stays 0.
        user.SetMaxTotalErrors(1);
        Engine e(&user);
        e.Prepare({fx.Root() + "/missing1", fx.Root() + "/missing2", fx.Root()}, 2);
        e.Run();
        EXPECT_EQ(e.manager.GetProcessStatus(), 24u);
        EXPECT_NE(std::strstr(e.manager.GetStatusString(), "aborted"), nullptr) << e.manager.GetStatusString();
        EXPECT_EQ(e.calls.files.load(), 0u);
    }
    // An unprivileged scan cannot read "locked": one more error, the rest is counted.
    if (geteuid() == 0) {
        Engine e;
        e.Prepare({fx.Root()}, 3);
        // On Linux the filesystem ids belong to a single thread and are inherited by threads it
        // creates. Changing them in a helper thread leaves the test itself as root, able to clean
        // up, while the scan loses root's right to pass permission checks.
        std::thread starter([&] {
            setfsgid(65534);
            setfsuid(65534);
            EXPECT_EQ(e.manager.StartProcess(), 1); // the scan thread inherits the ids
        });
        starter.join();
        e.manager.Wait(KLT_INFINITE);
        e.manager.StopProcess(0);
        EXPECT_EQ(e.manager.GetProcessStatus(), 22u);
        EXPECT_EQ(e.manager.GetTotalFiles(), fx.AsUser().files);
        EXPECT_EQ(e.manager.GetProcessLog()->GetErrorCount(), fx.AsUser().errors);
    }
}

// A received profile's rules: runaway patterns on the full path, as many as a profile may hold.
void AddRunawayRules(KLT_SizeCommand *command, KLT_SearchRuleFactory *factory, int count)
{
    for (int i = 0; i < count; ++i) {
        // AddRule hands the new rule back through this pointer. The casts below are unchecked and
        // rest on the rule type asked for, so a change of type needs a change of casts.
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(command->GetSearchRules()->AddRule(factory, KLT_RULE_TYPE_FULL_NAME, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_REGEX);
        // The three alternatives overlap, so a text can be divided in very many ways: 4 characters
        // already in 7, and the number nearly doubles with each further character. A name that
        // does not end in nine blanks or digits makes the matcher try them all.
        static_cast<KLT_SearchRuleText *>(rule)->SetText("^(.|..|...)+[\\s\\d]{9}$");
    }
}

// Asks the scan to stop at the first look of a rule scope at its stop, and notes the steps taken
// by then.
struct StopAtFirstLook
{
    // Static because the hook is a plain function without a data argument; so one object of this
    // type can be in use at a time.
    static inline std::atomic<KLT_SizeManager *> manager{nullptr};
    static inline std::atomic<KLT_U64> at{0};
    static void Hook()
    {
        // Several threads may arrive together. The exchange succeeds only while "at" is still 0,
        // so one thread stores the step count and cancels, and the others leave both alone.
        KLT_U64 none = 0;
        if (KLT_SizeManager *m = manager; m && at.compare_exchange_strong(none, VRM_GetRuleStepCount()))
            m->GetFileScanner()->Cancel();
    }
    explicit StopAtFirstLook(KLT_SizeManager *m)
    {
        // The hook is installed last, when the manager and the zeroed count are ready for it, and
        // the destructor removes it first. The count itself outlives the object.
        manager = m;
        at = 0;
        KLT_RuleScope::SetStepHook(Hook);
    }
    ~StopAtFirstLook()
    {
        KLT_RuleScope::SetStepHook(nullptr);
        manager = nullptr;
    }
};

} // namespace

TEST(SizeManager, AReceivedProfileOfRunawayPatternsCannotHoldTheScan)
{
    ScanFixture fx;
    KLT_SearchRuleFactory factory(nullptr, 1);
    // Each file's rules end within their budget, as no match, named once in the scan's log.
    {
        Engine e;
        AddRunawayRules(&e.command, &factory, 2000);
        e.Prepare({fx.Root() + "/a/b"}, 2);
        // The counter is compared only as a difference, so steps spent before this scan do not
        // matter.
        const KLT_U64 before = VRM_GetRuleStepCount();
        e.Run();
        EXPECT_EQ(e.manager.GetProcessStatus(), 22u) << e.manager.GetStatusString();
        // A file whose rules run out of steps counts as not matching, so nothing enters the tree,
        // and the logged limits turn the end status into 22.
        EXPECT_EQ(e.manager.GetSizeTree()->GetTotalFiles(), 0u);
        // Counts the limit messages by file name: at least two files must have reached the limit,
        // with one message each, however many of the 2,000 rules were left.
        std::map<std::string, int> named;
        for (auto *it = e.manager.GetProcessLog()->GetOperationList()->GetHead(); it; it = it->next)
            if (std::strcmp(it->GetValue()->GetDescription(), KLT_RULE_LIMIT_TEXT) == 0)
                ++named[it->GetValue()->GetName()];
        EXPECT_GE(named.size(), 2u);
        for (const auto &n : named)
            EXPECT_EQ(n.second, 1) << n.first;
        // The budget is for a file and not for a rule: two named files may use twice
        // KLT_RULE_FILE_STEPS in all, whether the profile has one rule or 2,000.
        EXPECT_LE(VRM_GetRuleStepCount() - before, named.size() * KLT_RULE_FILE_STEPS);
    }
    // A stop asked while a pattern runs ends the scan within one look's steps per thread.
    {
        Engine e;
        AddRunawayRules(&e.command, &factory, 20000);
        e.Prepare({fx.Root()}, 4);
        // Created after Prepare, so only the scan's own rules can trigger it, and destroyed before
        // the engine whose manager it points to.
        StopAtFirstLook stop(&e.manager);
        e.Run();
        EXPECT_EQ(e.manager.GetProcessStatus(), 17u);
        // Proves that the hook did run; with "at" still 0 the next comparison would say nothing
        // about the stop.
        ASSERT_GT(StopAtFirstLook::at.load(), 0u);
        // Each thread may go on for one interval before it looks again. The factor 4 is the thread
        // count given to Prepare and has to change with it.
        EXPECT_LE(VRM_GetRuleStepCount() - StopAtFirstLook::at.load(), 4 * KLT_RULE_STOP_STEPS);
    }
}

TEST(SizeManager, APatternFileIsReadByTheScanAndNeverWaitedOn)
{
    ScanFixture fx;
    char dir[] = "/tmp/orv-scan-patterns-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    KLT_SearchRuleFactory factory(nullptr, 1);
    // Neither name is a regular file. Opening a FIFO to read normally blocks until a writer comes,
    // and none comes here, so a scan that simply opened it would hang and the test with it.
    for (const std::string &named : {std::string("/dev/ptmx"), fifo}) {
        SCOPED_TRACE(named);
        Engine e;
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(e.command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_FULL_NAME, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        // With this operator the rule's text is the path of a file holding patterns, not a pattern
        // itself.
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_REGEX_FILE);
        static_cast<KLT_SearchRuleText *>(rule)->SetText(named.c_str());
        // Started from the window's thread, nothing reads it there; the scan refuses it.
        e.Prepare({fx.Root()}, 2);
        e.Run();
        // Unlike a bad exclude pattern, which is logged and passed over, an unusable rule file
        // ends the scan before any file is reported.
        EXPECT_EQ(e.manager.GetProcessStatus(), 24u);
        EXPECT_STREQ(e.manager.GetStatusString(), "Cannot initialize the file rules of the profile.");
        EXPECT_EQ(e.calls.files.load(), 0u);
    }
    unlink(fifo.c_str());
    rmdir(dir);
}

namespace {

// Every text field of a results object, in order.
std::vector<std::pair<std::string, std::string>> Fields(KLT_ConfigObj *obj)
{
    std::vector<std::pair<std::string, std::string>> out;
    // A null name or value becomes an empty text, because a std::string must not be built from a
    // null pointer.
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext())
        out.emplace_back(f->GetName() ? f->GetName() : "", f->GetValue() ? f->GetValue() : "");
    return out;
}

TEST(SizeManager, ReportSaysWhoRanItOnWhatAndHowItWent)
{
    ScanFixture fx;
    Engine e;
    e.command.SetName("Nightly");
    e.Prepare({fx.Root() + "/a", fx.Root() + "/missing"}, 3);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The zone was set to UTC above, so the date and time texts expected below are the same on
    // every machine.
    const KLT_AbsTime made = KLT_AbsTimeFromUnix(1710513005, 0); // 2024-03-15 14:30:05
    // Set before the run so that the report is dated with it, and reset to 0 right after so that
    // later tests get the real clock.
    KLT_SetAbsTimeOverride(made);
    e.Run();
    KLT_SetAbsTimeOverride(0);
    KLT_SizeReport *report = e.manager.GetSizeReport();
    // Dated as the stores list their reports, at the moment of its absolute time.
    EXPECT_STREQ(report->GetDate(), "2024/03/15");
    EXPECT_STREQ(report->GetTime(), "14:30:05");
    EXPECT_EQ(report->GetAbsTime(), made);
    char user[260];
    ASSERT_EQ(KLT_GetUserName(user, sizeof user), 1);
    EXPECT_STREQ(report->GetUserName(), user);
    const std::string inputs = fx.Root() + "/a; " + fx.Root() + "/missing";
    EXPECT_EQ(report->GetInputSignature(), inputs);
    EXPECT_EQ(report->GetInputDescription(), inputs);
    EXPECT_STREQ(report->GetLabel(), "Nightly");
    // The results are the status rows as the analysis ended them.
    std::vector<std::pair<std::string, std::string>> rows;
    // GetStatusInfo fills the label and a value, then GetStatusValue overwrites the value with the
    // current one. The report must hold the same pairs in the same order.
    for (KLT_U32 i = 0; i < e.manager.GetStatusCount(); ++i) {
        char label[260], value[260];
        ASSERT_EQ(e.manager.GetStatusInfo(i, label, value), 1);
        ASSERT_EQ(e.manager.GetStatusValue(i, value), 1);
        rows.emplace_back(label, value);
    }
    EXPECT_EQ(Fields(report->GetResults()), rows);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].first, "Processed Dirs");
    EXPECT_EQ(rows[8], std::make_pair(std::string("Errors"), std::string("1")));
    EXPECT_EQ(rows[1].second, std::to_string(e.manager.GetProcessedFiles()));

    // Kept through the report file.
    const std::string file = fx.Outside() + "/kept.msr";
    KLT_U32 error = 0;
    ASSERT_EQ(report->Save(file.c_str(), nullptr, nullptr, &error), 1) << error;
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(loaded.Load(file.c_str(), 1, nullptr, &error), 1) << error;
    EXPECT_STREQ(loaded.GetUserName(), user);
    EXPECT_EQ(loaded.GetInputSignature(), inputs);
    EXPECT_EQ(loaded.GetInputDescription(), inputs);
    EXPECT_EQ(Fields(loaded.GetResults()), rows);

    // A file of a report without input texts (written before reports had them): read with its
    // inputs, it gets them; read without (flag 0), they stay empty.
    report->SetInputSignature("");
    report->SetInputDescription("");
    ASSERT_EQ(report->Save(file.c_str(), nullptr, nullptr, &error), 1) << error;
    // One object is loaded three times, so each load must also replace what the last one left: the
    // pass with flag 0 expects empty texts after two passes that filled them in. Only flag 1
    // brings the tree along.
    for (int flag : {1, KLT_REPORT_LOAD_NO_TREE, 0}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(loaded.Load(file.c_str(), flag, nullptr, &error), 1) << error;
        EXPECT_EQ(loaded.GetInputSignature(), flag ? inputs : "");
        EXPECT_EQ(loaded.GetInputDescription(), flag ? inputs : "");
        EXPECT_EQ(loaded.GetSizeTree()->GetItemCount(), flag == 1 ? 1u : 0u);
    }
    std::remove(file.c_str());
}

// A tree whose paths are twice as long as the kernel resolves at once: 40 levels of 200-byte
// names, a 123,456,789-byte file at depth 30. The scan sees all of it, and the report file
// keeps it.
TEST(SizeManager, ADirectoryReplacedDuringTheScanIsLoggedAsReplaced)
{
    // in/{f,d}: held after the batch of in's files, d is moved aside and another directory takes
    // its name.
    char templ[] = "/tmp/scanreplaced-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string root = templ;
    for (const char *d : {"/in", "/in/d", "/aside"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    int f = open((root + "/in/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    close(f);
    // Closes the gate before the scan starts and opens it again when the test is left, also by a
    // failed ASSERT, so that later tests do not meet a closed gate.
    struct Closed
    {
        Closed() { KLT_ScanGate::Close(); }
        ~Closed() { KLT_ScanGate::Open(); }
    } closed;
    Engine e;
    // With one scan thread, one held thread means that the whole scan stands still, and the swap
    // below cannot race with it.
    e.Prepare({root + "/in"}, 1);
    ASSERT_EQ(e.manager.StartProcess(), 1);
    ASSERT_EQ(KLT_ScanGate::WaitHeld(1, 120000), 1);
    // Moving the old directory, rather than deleting it, keeps it in existence, so the new one
    // cannot be given the same inode number. The path is the same and only the identity differs,
    // which is what the scan has to notice.
    ASSERT_EQ(rename((root + "/in/d").c_str(), (root + "/aside/d").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/in/d").c_str(), 0755), 0);
    KLT_ScanGate::Open();
    e.manager.Wait(KLT_INFINITE);
    e.manager.StopProcess(0);
    std::vector<std::pair<std::string, std::string>> logged;
    for (auto *op = e.manager.GetProcessLog()->GetOperationList()->GetHead(); op; op = op->next)
        logged.emplace_back(op->GetValue()->GetName(), op->GetValue()->GetDescription());
    // 116 is ESTALE on Linux. The comparison is with the whole log, so any further entry would
    // fail it too.
    EXPECT_EQ(logged, (std::vector<std::pair<std::string, std::string>>{
                          {root + "/in/d", "Cannot open directory - Replaced during the scan (ERR:116)"}}));
    // Children come before their parents, since remove deletes a directory only when it is empty.
    for (const char *d : {"/in/f", "/in/d", "/aside/d", "/aside", "/in", ""})
        remove((root + d).c_str());
}

TEST(SizeManager, TreeOfAnyDepthIsScannedWhole)
{
    char templ[] = "/tmp/scandeep-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string root = templ;
    const std::string comp(200, 'n');
    // Starts at 1 because the input directory is counted too; the 40 levels bring it to 41.
    KLT_U64 files = 0, bytes = 0, dirs = 1;
    // Each level is made relative to its parent's descriptor, as the full path soon exceeds the
    // 4,096 bytes a system call accepts. Only the current level is kept open, so the depth costs
    // no descriptors.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= 40; ++level) {
        ASSERT_EQ(mkdirat(fd, comp.c_str(), 0755), 0);
        int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        close(fd);
        fd = next;
        ++dirs;
        int f = openat(fd, "small.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_TRUE(f >= 0 && write(f, "12345", 5) == 5);
        close(f);
        ++files;
        bytes += 5;
        if (level == 30) {
            f = openat(fd, "big.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            // ftruncate sets the length without writing data, so the big file takes next to no
            // disk space; the total expected is the sum of lengths, not of blocks used.
            ASSERT_TRUE(f >= 0 && ftruncate(f, 123456789) == 0);
            close(f);
            ++files;
            bytes += 123456789;
        }
    }
    close(fd);
    // Each level adds 200 bytes and a slash, and 40 times 201 is 8,040.
    ASSERT_GT(root.size() + 40 * 201, 8000u);
    for (KLT_U32 threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Engine e;
        e.Prepare({root}, threads);
        e.Run();
        EXPECT_EQ(e.manager.GetProcessStatus(), 1u);
        EXPECT_EQ(e.manager.GetProcessLog()->GetErrorCount(), 0u);
        EXPECT_EQ(e.manager.GetTotalFiles(), files);
        EXPECT_EQ(e.manager.GetTotalSpace(), bytes);
        EXPECT_EQ(e.manager.GetTotalDirs(), dirs);
        KLT_SizeTree *top = e.manager.GetSizeTree();
        EXPECT_EQ(top->GetTotalFiles(), files);
        EXPECT_EQ(top->GetTotalSpace(), bytes);
        EXPECT_EQ(e.calls.files.load(), files);

        // The report file keeps the deepest entries.
        const std::string file = root + ".msr";
        KLT_U32 error = 0;
        ASSERT_EQ(e.manager.GetSizeReport()->Save(file.c_str(), nullptr, nullptr, &error), 1) << error;
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        ASSERT_EQ(loaded.Load(file.c_str(), 1, nullptr, &error), 1) << error;
        std::remove(file.c_str());
        KLT_SizeTree *node = loaded.GetSizeTree();
        int depth = 0;
        // Goes down through the one item that has a subtree, past the files beside it, and stops
        // at a tree where no item has one. That leaves node at the deepest directory, which holds
        // just small.txt.
        while (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem()) {
            KLT_SizeTree *sub = nullptr;
            for (; it; it = it->GetNext())
                if (it->GetSubTree())
                    sub = it->GetSubTree();
            if (!sub)
                break;
            node = sub;
            ++depth;
        }
        EXPECT_EQ(depth, 41); // the input and 40 levels below it
        EXPECT_EQ(loaded.GetSizeTree()->GetTotalSpace(), bytes);
        EXPECT_EQ(node->GetTotalFiles(), 1u);

        // An export of the deepest directory names it and its file by their whole paths.
        std::string deepest = root;
        for (int level = 1; level <= 40; ++level)
            deepest += "/" + comp;
        // Limits the export to this one directory, so its long path has to be put together from
        // the parents above it.
        loaded.SetExportTree(node);
        const std::string csv = root + ".csv";
        ASSERT_EQ(loaded.Export(csv.c_str(), 2, 0, &error), 1) << error;
        std::ifstream in(csv);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(csv.c_str());
        EXPECT_NE(body.find(deepest + "/small.txt"), std::string::npos) << body.substr(0, 300);
    }
    // The profile's rules see every path whole: "full name longer than 6,000 bytes" keeps the
    // files from level 30 down.
    KLT_U64 past6000 = 1; // big.bin at level 30
    // The root's name has 20 bytes. At level 29 the path is 20 + 5,829 + 10 = 5,859 bytes, at
    // level 30 it is 6,060, so levels 30 to 40 give 11 files, and big.bin makes 12.
    for (int level = 1; level <= 40; ++level)
        past6000 += root.size() + level * 201 + std::strlen("/small.txt") > 6000 ? 1 : 0;
    ASSERT_GT(past6000, 2u);
    {
        Engine e;
        KLT_SearchRuleFactory factory(nullptr, 1);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(e.command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_NAME_LENGTH, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(6000);
        e.Prepare({root}, 2);
        e.Run();
        EXPECT_EQ(e.manager.GetSizeTree()->GetTotalFiles(), past6000);
    }
    // The file operations' directory scout counts the same tree, by their rules too, which see
    // every path whole (1: the extension "txt", 2: full name longer than 6,000 bytes).
    for (int by_rule : {0, 1, 2}) {
        SCOPED_TRACE(by_rule);
        // Case 0 builds the extension rule as well but does not hand it to the scout, which then
        // has to count every file.
        KLT_SearchRuleList rules(nullptr);
        KLT_SearchRuleFactory factory(nullptr, 1);
        KLT_SearchRule *rule = nullptr;
        if (by_rule == 2) {
            ASSERT_EQ(rules.AddRule(&factory, KLT_RULE_TYPE_NAME_LENGTH, &rule, KLT_NO_ID, KLT_NO_ID), 1);
            static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
            static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(6000);
        } else {
            ASSERT_EQ(rules.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
            static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("txt");
        }
        ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
        KLT_DirScout scout;
        scout.GetInputDirs()->AddItemToTail(0, root.c_str());
        scout.SetThreads(3);
        if (by_rule)
            scout.SetRules(&rules);
        KLT_U32 error = 0;
        // There is no separate start call: Lock sets the scout going and Wait returns when it has
        // ended.
        ASSERT_EQ(scout.Lock(&error), 1);
        scout.Wait(KLT_INFINITE);
        EXPECT_EQ(scout.GetProcessStatus(), 1u);
        // The rules select files only; all 41 directories are counted in each case.
        EXPECT_EQ(scout.GetTotalDirectories(), dirs);
        // Expects 41 files without rules, 40 with the extension "txt", which leaves out big.bin,
        // and 12 with the length rule.
        EXPECT_EQ(scout.GetTotalFiles(), by_rule == 2 ? past6000 : by_rule ? 40u : files);
        if (by_rule < 2) {
            EXPECT_EQ(scout.GetTotalSpace(), by_rule ? 40u * 5 : bytes);
        }
    }
    EXPECT_EQ(RemoveTree(root), 1);
}

// Many scan threads append while callbacks walk the tree: ThreadSanitizer must stay quiet.
TEST(SizeManager, TreeReadWhileScanning)
{
    char templ[] = "/tmp/scanwide-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string root = templ;
    KLT_U64 bytes = 0;
    for (int d = 0; d < 24; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < 120; ++f) {
            int fd = open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            // Sizes run from 0 to 1,190 bytes, which makes 71,400 bytes a directory and 1,713,600
            // for all 24.
            ASSERT_EQ(ftruncate(fd, f * 10), 0);
            bytes += f * 10;
            close(fd);
        }
    }
    {
        Engine e;
        // Makes OnFile walk the tree whenever the file count is a multiple of 64; 45 such values
        // lie below the 2,880 files.
        e.calls.readTree = &e.manager;
        e.Prepare({root}, 8);
        e.Run();
        EXPECT_EQ(e.manager.GetProcessStatus(), 1u);
        EXPECT_EQ(e.manager.GetTotalFiles(), 24u * 120u);
        EXPECT_EQ(e.manager.GetTotalSpace(), bytes);
        // At least one walk must have found names, or the test would pass without any reading
        // during the scan.
        EXPECT_GT(e.calls.walked.load(), 0u);
    }
    EXPECT_EQ(RemoveTree(root), 1);
}

} // namespace
