/*
 * Checks the parts beneath the size manager one by one: the file task record, the list of excluded
 * directories, and the scanner that runs a list of inputs. The scanner is given its exclusions and
 * inputs first, then Scan works through the inputs in order, sending entries to a sink and the
 * start and end of each input to a task callback. The same scanner is then canceled and scanned
 * again, so the second half of that test depends on the tasks left by the first.
 */
#include "KLT_FileScanner.h"
#include "KLT_FileTask.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

TEST(FileTask, ResetTypesSignaturesAndDates)
{
    KLT_FileTask task(3);
    task.SetId(42);
    task.SetSessionId(7);
    task.SetFullName("/a/b.txt");
    task.SetSize(99);
    task.SetFileDate(1, 2, 3);
    task.SetHardLinks(4);
    task.SetActionId(5);
    task.SetUserName("joe");
    // Reset prepares a used record for another file: names, size and dates are emptied, the link
    // count goes back to 1 and the action id to all ones. The id and the session id stay, as they
    // belong to the record and its session.
    task.Reset(2);
    EXPECT_EQ(task.GetTaskType(), 2u);
    EXPECT_EQ(task.GetStatus(), 10u);
    EXPECT_EQ(task.GetStatusCode(), 1u);
    EXPECT_EQ(task.GetHardLinks(), 1u);
    EXPECT_EQ(task.GetActionId(), 0xFFFFFFFFu);
    EXPECT_STREQ(task.GetFullName(), "");
    EXPECT_STREQ(task.GetUserName(), "");
    EXPECT_EQ(task.GetSize(), 0u);
    EXPECT_EQ(task.GetFileDate()->modification, 0u);
    EXPECT_EQ(task.GetId(), 42u);
    EXPECT_EQ(task.GetSessionId(), 7u);

    task.SetFileDate(1, 2, 3);
    task.SetModificationDate(9);
    EXPECT_EQ(task.GetFileDate()->creation, 1u);
    EXPECT_EQ(task.GetFileDate()->modification, 9u);
    EXPECT_EQ(task.GetFileDate()->access, 3u);

    unsigned char big[300];
    std::memset(big, 0xAB, sizeof big);
    // The record keeps at most 260 bytes, so 300 are cut and index 259 is the last. A length of 0
    // leaves the signature empty even with a valid pointer.
    task.SetSignature(big, 300);
    EXPECT_EQ(task.GetSigLength(), 260u);
    EXPECT_EQ(task.GetSignature()[259], 0xAB);
    task.SetRefSignature(big, 0);
    EXPECT_EQ(task.GetRefSigLength(), 0u);

    const std::pair<KLT_U32, const char *> names[] = {{0, "CANCEL"}, {1, "SCAN"}, {2, "CRC"}, {3, "SIG"},
                                                       {6, "DIR"}, {4, "ERR"}, {5, "ERR"}, {7, "ERR"}};
    for (auto [type, name] : names)
        EXPECT_STREQ(KLT_FileTask::GetTaskDescr(type), name) << type;

    // The extension is what follows the last dot, and a dot at the very start does not count. One
    // task serves all four names, so "gz" must also be cleared when the next name has none.
    const std::pair<const char *, const char *> exts[] = {{"a.tar.gz", "gz"}, {".bashrc", ""}, {"noext", ""}, {"dot.", ""}};
    for (auto [name, ext] : exts) {
        task.SetFileName(name);
        task.ExtractFileExtension();
        EXPECT_STREQ(task.GetFileExt(), ext) << name;
    }
}

TEST(ExcludeDirs, PathsAndPatterns)
{
    KLT_ExcludeDirs ex;
    char error[200];
    // The closing slash is dropped for matching, and a leading "$" makes the rest a pattern. The
    // two additions refused below do not enter the list, hence the count of 2.
    EXPECT_EQ(ex.AddExcludeDir("/srv/cache/", error, sizeof error), 1);
    EXPECT_EQ(ex.AddExcludeDir("$/\\.git$", error, sizeof error), 1);
    EXPECT_EQ(ex.AddExcludeDir("$(unclosed", error, sizeof error), 0);
    EXPECT_NE(std::strstr(error, "invalid pattern"), nullptr);
    EXPECT_EQ(ex.AddExcludeDir("", error, sizeof error), 0);
    EXPECT_EQ(ex.GetCount(), 2u);
    // A plain path covers itself and what lies below it, but only at a slash, so "/srv/cachex" is
    // not covered. The byte 0xFF is not valid UTF-8, and the pattern must still match such a path.
    const std::pair<const char *, int> cases[] = {
        {"/srv/cache", 1}, {"/srv/cache/x", 1}, {"/srv/cachex", 0}, {"/srv", 0},
        {"/home/u/p/.git", 1}, {"/home/u/p/.github", 0}, {"/home/\xff/.git", 1},
    };
    for (auto [path, want] : cases)
        EXPECT_EQ(ex.IsExcluded(path, std::strlen(path)), want) << path;
    ex.ClearAll();
    EXPECT_EQ(ex.IsExcluded("/srv/cache", 10), 0);
}

// Discards everything, so the numbers checked later can come only from the scanner. It has no
// members, so four threads can share it.
class NullSink : public KLT_ScanSink
{
public:
    void *OnDirectory(unsigned, void *, const KLT_ScanEntry &) override { return this; }
    void OnEntries(unsigned, void *, const KLT_ScanEntry *, size_t) override {}
    void OnError(unsigned, const char *, int, const char *) override {}
};

struct TaskEvent
{
    std::string path;
    KLT_U32 kind, status, error;
    bool top;
};

// Copies the values, because the task's status changes after the call. It takes no lock and relies
// on the calls coming one at a time.
int RecordTask(KLT_FileScanTask *task, KLT_U32 kind, void *data)
{
    auto *events = static_cast<std::vector<TaskEvent> *>(data);
    events->push_back({task->GetPath(), kind, task->GetStatus(), task->GetErrorCode(), task->GetParentTask() == nullptr});
    return 1;
}

TEST(FileScanner, CountersAndTaskCallbacks)
{
    {
        KLT_FileScanner fresh;
        // The first number goes to the directories found and the second to those read; the task
        // count is not touched.
        fresh.AddDirs(3, 2);
        EXPECT_EQ(fresh.GetTotalDirs(), 3u);
        EXPECT_EQ(fresh.GetProcessedDirs(), 2u);
        EXPECT_EQ(fresh.GetTaskCount(), 0u);
    }
    ScanFixture fx;
    KLT_FileScanner scanner;
    std::vector<TaskEvent> events;
    scanner.SetTaskCallback(RecordTask, &events);
    char error[100];
    ASSERT_EQ(scanner.GetExcludeDirs()->AddExcludeDir((fx.Root() + "/a").c_str(), error, sizeof error), 1);
    ASSERT_EQ(scanner.AddScanTask(fx.Root().c_str(), 0), 1);
    ASSERT_EQ(scanner.AddScanTask((fx.Root() + "/missing").c_str(), 0), 1);
    // The flag is 1 for the one input that is a file. The 5,000-byte path after it is refused and
    // adds no task, so three remain.
    ASSERT_EQ(scanner.AddScanTask((fx.Root() + "/hl1").c_str(), 1), 1);
    EXPECT_EQ(scanner.AddScanTask(std::string(5000, 'x').c_str(), 0), 0);
    NullSink sink;
    KLT_ScanOptions o;
    o.threads = 4;
    EXPECT_EQ(scanner.Scan(&sink, o), 0); // one input is missing
    // Three inputs give a start and an end each, so input i has events 2i and 2i + 1, and the
    // missing one ends at index 3.
    ASSERT_EQ(events.size(), 6u);
    const KLT_U32 want_status[] = {1, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[2 * i].kind, 0u);
        EXPECT_EQ(events[2 * i].status, 11u);
        EXPECT_EQ(events[2 * i + 1].kind, 1u);
        EXPECT_EQ(events[2 * i + 1].status, want_status[i]);
        EXPECT_TRUE(events[2 * i].top);
    }
    EXPECT_EQ(events[3].error, static_cast<KLT_U32>(ENOENT));
    EXPECT_EQ(scanner.GetScanTasks(), 3u);
    EXPECT_EQ(scanner.GetErrorTasks(), 1u);
    EXPECT_EQ(scanner.GetExcludedDirs(), 1u);
    // The fixture's root-readable errors (none) plus the missing input.
    EXPECT_EQ(scanner.GetScanErrors(), fx.AsRoot().errors + 1);
    // Everything but "a" and the two directories below it was found and read.
    KLT_U32 dirs = static_cast<KLT_U32>(fx.AsRoot().dirs) - 3;
    EXPECT_EQ(scanner.GetTotalDirs(), dirs);
    EXPECT_EQ(scanner.GetProcessedDirs(), dirs);
    EXPECT_EQ(scanner.GetTaskCount(), dirs);
    // One failed input makes the overall status 0, although the progress reaches 100.
    EXPECT_EQ(scanner.GetProcessStatus(), 0u);
    EXPECT_EQ(scanner.GetProgress(), 100u); // every input was handled
    ASSERT_EQ(scanner.GetScannerList()->Count(), 4u);

    // Canceled before it starts: no task runs and each is marked canceled.
    events.clear();
    // The cancel is kept until Scan looks at it. The three old tasks change to 17 without a single
    // callback.
    scanner.Cancel();
    EXPECT_EQ(scanner.Scan(&sink, o), 0);
    EXPECT_TRUE(events.empty());
    for (auto *item = scanner.GetTaskList()->GetHead(); item; item = item->next) {
        EXPECT_EQ(item->GetValue()->GetStatus(), 17u);
        EXPECT_EQ(item->GetValue()->GetErrorCode(), KLT_ERR_CANCELED);
    }
    EXPECT_EQ(scanner.GetProcessStatus(), 17u);
}

} // namespace
