/*
 * Runs a disk scan with live displays beside it and checks that what the displays show agrees with
 * the scan. File callbacks feed a hand-off object, which keeps files in batches per scan thread
 * and passes them to a classifier under a categories lock. The size display copies rows straight
 * from the size tree, while the categories display reads the classifier through the hand-off. The
 * first test runs this path on files on disk; the others drive one stage each with tasks or trees
 * made in memory. Counts are exact only once the scan threads have ended and FlushBatches has
 * taken what they still kept.
 */
#include "KLT_FileScanner.h"
#include "KLT_FileTask.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_ScanHandOff.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeDisplay.h"
#include "KLT_ScanWalker.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeTreeWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two inputs: "a" with 60 files in 6 extensions over nested directories, "b" with 3 files.
struct Tree
{
    // The tree holds 6 * 10 + 3 = 63 files, and "files" is counted along the way so that the tests
    // need not repeat the sum.
    Tree()
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/orx-liveview-XXXXXX";
        root = mkdtemp(tmpl);
        const char *ext[] = {"txt", "png", "mp3", "pdf", "zip", "log"};
        for (int d = 0; d < 6; ++d) {
            fs::path dir = fs::path(root) / "a" / ("dir" + std::to_string(d)) / "sub";
            fs::create_directories(dir);
            for (int f = 0; f < 10; ++f) {
                // Sizes grow with the directory and the file number: dir0/sub/f3.pdf has 103
                // bytes, dir5/sub/f9.pdf has 609. The temporary stream closes at the end of the
                // statement, so the bytes are on disk before a scan starts.
                std::ofstream(dir / ("f" + std::to_string(f) + "." + ext[f % 6])) << std::string(100 * (d + 1) + f, 'x');
                ++files;
            }
        }
        fs::create_directories(fs::path(root) / "b");
        for (int f = 0; f < 3; ++f) {
            std::ofstream(fs::path(root) / "b" / ("g" + std::to_string(f))) << "yy";
            ++files;
        }
    }
    ~Tree() { fs::remove_all(root); }
    std::string root;
    KLT_U32 files = 0;
};

} // namespace

TEST(LiveView, HandOffAndDisplaysBesideARealScan)
{
    // Declared first, so it is destroyed last: the directories go away only after the manager that
    // scans them.
    Tree tree;
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    KLT_ScanHandOff hand_off(&classifier);
    hand_off.SetCategoryMode(100);
    KLT_SizeManager manager(nullptr, nullptr, nullptr);
    // Both callbacks get a plain pointer to hand_off. It is declared before the manager and so
    // outlives it.
    manager.SetFileCallback(KLT_ScanHandOff::FileCallback, &hand_off);
    manager.GetFileScanner()->SetTaskCallback(KLT_ScanHandOff::TaskCallback, &hand_off);
    KLT_SizeCommand command(nullptr);
    std::string a = tree.root + "/a", b = tree.root + "/b";
    command.AddInputDir(a.c_str());
    command.AddInputDir(b.c_str());
    command.SetMaxScanThreads(4);
    ASSERT_EQ(manager.ClearAll(), 1);
    ASSERT_EQ(manager.ResetAll(), 1);
    ASSERT_EQ(manager.Init(&command), 1);

    KLT_SizeDisplay sizes(0);
    KLT_FilterDisplay categories(0);
    std::map<std::string, std::pair<int, int>> events; // path -> starts, ends
    // Counts the start (kind 0) and end events for each path. It runs on the test's own thread, so
    // the map needs no lock.
    auto drain = [&] {
        hand_off.DrainEvents([&](const tagKLT_SCAN_TASK_EVENT &e) {
            if (e.kind == 0)
                ++events[e.path].first;
            else {
                ++events[e.path].second;
                EXPECT_EQ(e.status, 1u) << e.path;
            }
        });
    };
    int refreshes = 0;
    // One refresh as a user interface would do it: events first, then the sizes, then the
    // categories. These checks must hold at any moment of the scan, so they are bounds and not
    // exact values.
    auto poll = [&] {
        drain();
        KLT_SizeTree *node = nullptr;
        // Early in the scan "a" may not be in the tree yet; the root stands in for it, so the
        // display gets a node either way.
        if (manager.GetSizeTree()->GetDirectory(a.c_str(), &node) != 1)
            node = manager.GetSizeTree();
        if (sizes.UpdateView(node))
            ++refreshes;
        for (auto *item : sizes.GetRows())
            EXPECT_LE(KLT_SizeDisplay::ItemSpace(item), sizes.GetTotalSpace());
        EXPECT_LE(sizes.GetRows().size(), 40u);
        categories.UpdateView(&hand_off, &classifier, hand_off.GetClassifiedFiles());
        EXPECT_LE(categories.GetRows().size(), 20u);
        for (auto *cat : categories.GetRows())
            EXPECT_GT(std::strlen(cat->name), 0u);
    };
    // The displays refresh beside the running scan, held at the scan gate after a batch of
    // files, then once more at its end.
    KLT_ScanGate::Close();
    // The gate is closed before the start; otherwise this small scan could be over before the
    // first poll.
    ASSERT_EQ(manager.StartProcess(), 1);
    EXPECT_EQ(KLT_ScanGate::WaitHeld(1, 120000), 1);
    poll();
    // Shows that the poll above really ran beside an unfinished scan.
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_RUNNING);
    // Must come before Wait: a held scan cannot finish, and Wait would run into its timeout.
    KLT_ScanGate::Open();
    EXPECT_NE(manager.Wait(120000), KLT_WAIT_TIMEOUT);
    poll();
    manager.StopProcess(0);
    // Threads may still keep files of a batch that never filled up. Without this the classified
    // count could stay below 63. The drain after it collects events that arrived since the last
    // poll.
    hand_off.FlushBatches();
    drain();
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_READY);
    // Events come for each input directory, not for each directory below it: "a" has nested ones
    // and still gives one start and one end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[a], std::make_pair(1, 1));
    EXPECT_EQ(events[b], std::make_pair(1, 1));
    EXPECT_EQ(hand_off.GetClassifiedFiles(), tree.files);

    // The final copy has every extension; totals match the classifier's.
    EXPECT_EQ(categories.UpdateView(&hand_off, &classifier, hand_off.GetClassifiedFiles() + 1), 1);
    // The call above passes 64, one more than the 63 files. No poll has passed that count, so a
    // copy is made even if the last poll already showed 63. The repeat at the end passes 64 again
    // and gets 0.
    KLT_U32 files = 0;
    for (auto *cat : categories.GetRows())
        files += cat->files;
    // The sum can match only because no category is cut off: six extensions and the files without
    // one stay well under the limit of 20 rows.
    EXPECT_EQ(files, tree.files);
    EXPECT_EQ(categories.GetTotalSpace(), classifier.GetTotalSpace());
    // Unchanged count: nothing to do.
    EXPECT_EQ(categories.UpdateView(&hand_off, &classifier, hand_off.GetClassifiedFiles() + 1), 0);
}

// While the categories lock is held, scan threads keep their files and go on; they classify
// them when they get the lock, at the latest after kBatchFiles files, and FlushBatches takes the
// rest: every file is counted once, in the mode set when it is classified.
TEST(LiveView, FilesHandedOverWhileTheLockIsHeldAreClassifiedOnce)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    KLT_ScanHandOff hand_off(&classifier);
    hand_off.SetCategoryMode(100);
    const char *ext[] = {"txt", "png", "mp3"};
    constexpr int kThreads = 4;
    const int perThread = static_cast<int>(KLT_ScanHandOff::kBatchFiles) * 3 + 18; // a multiple of 3
    std::atomic<int> handed{0};
    // Taken before the threads start, so that none of them can classify a file before the zero
    // count is checked.
    ASSERT_EQ(hand_off.LockCategories(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            KLT_FileTask task;
            for (int i = 0; i < perThread; ++i) {
                std::string dir = "/data/t" + std::to_string(t);
                std::string name = "f" + std::to_string(i) + "." + ext[i % 3];
                task.Reset(KLT_TASK_SCAN);
                task.SetDirName(dir.c_str());
                task.SetFileName(name.c_str());
                task.SetFullName((dir + "/" + name).c_str());
                task.SetFileExt(ext[i % 3]);
                task.SetSize(10);
                // Returns 1 for a file that is only kept as well as for one that is classified at
                // once.
                EXPECT_EQ(hand_off.ClassifyScannedFile(&task), 1);
                // Counted after the call returns. A thread blocked with file number kBatchFiles
                // has therefore counted kBatchFiles - 1, which is the number per thread that the
                // loop below waits for.
                ++handed;
            }
        });
    // Held: each thread waits for the lock with its first full batch.
    while (handed.load() < kThreads * static_cast<int>(KLT_ScanHandOff::kBatchFiles - 1))
        std::this_thread::yield();
    EXPECT_EQ(hand_off.GetClassifiedFiles(), 0u);
    // Must come before the joins: the threads are blocked on this lock and could not end.
    hand_off.UnlockCategories();
    for (auto &t : threads)
        t.join();
    // Called after the joins, when no thread can add to its batch any more. At most one batch per
    // thread is left, which bounds the result below.
    KLT_U32 flushed = hand_off.FlushBatches();
    EXPECT_EQ(hand_off.GetClassifiedFiles(), static_cast<KLT_U32>(kThreads * perThread));
    EXPECT_EQ(classifier.GetTotalFiles(), static_cast<KLT_U32>(kThreads * perThread));
    EXPECT_EQ(classifier.GetTotalSpace(), static_cast<KLT_U64>(kThreads * perThread) * 10);
    EXPECT_EQ(classifier.GetCatCount(), 3u);
    EXPECT_LE(flushed, static_cast<KLT_U32>(kThreads * KLT_ScanHandOff::kBatchFiles));
    ASSERT_NE(classifier.GetCatReport()->FindCategory("PNG"), nullptr);
    // Every third file is a png, so a thread hands over kBatchFiles + 6 of them. The category is
    // found under the upper-case form of the extension.
    EXPECT_EQ(classifier.GetCatReport()->FindCategory("PNG")->files, static_cast<KLT_U32>(kThreads * (perThread / 3)));
    // A second flush finds nothing; a thread after a flush registers anew.
    EXPECT_EQ(hand_off.FlushBatches(), 0u);
    std::thread([&] {
        KLT_FileTask task;
        task.SetFileName("late.txt");
        task.SetFullName("/data/late.txt");
        task.SetDirName("/data");
        task.SetFileExt("txt");
        EXPECT_EQ(hand_off.ClassifyScannedFile(&task), 1);
    }).join();
    // The late file is counted without another flush, since nobody holds the lock.
    EXPECT_EQ(hand_off.GetClassifiedFiles(), static_cast<KLT_U32>(kThreads * perThread + 1));
}

// The display must give up at once when the lock is taken, return 0 and keep the new count as not
// yet shown. Two flags under one mutex order the threads: "held" lets the display call start,
// "returned" lets the scan thread release the lock.
TEST(LiveView, CategoriesDisplayDoesNotWaitForAScanThreadHoldingTheLock)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    KLT_ScanHandOff hand_off(&classifier);
    hand_off.SetCategoryMode(100);
    KLT_FileTask task;
    task.SetFileName("a.txt");
    task.SetFullName("/data/a.txt");
    task.SetDirName("/data");
    task.SetFileExt("txt");
    task.SetSize(10);
    // With the lock free, a single file is classified at once and does not wait for a full batch.
    ASSERT_EQ(hand_off.ClassifyScannedFile(&task), 1);
    ASSERT_EQ(hand_off.GetClassifiedFiles(), 1u);

    // A scan thread holds the lock (as one preempted in the middle of a batch does) until the
    // display's call has come back; the deadline only ends the test of a display that waits.
    std::mutex m;
    std::condition_variable cv;
    bool returned = false, held = false;
    std::thread scan([&] {
        ASSERT_EQ(hand_off.LockCategories(), 1);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        // If the display did wait for the lock, this would time out and release it; the call would
        // then come back late with rows, and the check for 0 would fail instead of the test
        // hanging.
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return returned; });
        hand_off.UnlockCategories();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate also covers a notification sent before this wait began.
        cv.wait(lock, [&] { return held; });
    }
    KLT_FilterDisplay display(0);
    int shown = display.UpdateView(&hand_off, &classifier, hand_off.GetClassifiedFiles());
    {
        std::lock_guard<std::mutex> lock(m);
        returned = true;
    }
    cv.notify_all();
    // The join guarantees that the lock is free again before the second UpdateView.
    scan.join();
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(display.GetRows().empty());
    // The skipped count is still due: the next call shows it.
    EXPECT_EQ(display.UpdateView(&hand_off, &classifier, hand_off.GetClassifiedFiles()), 1);
    ASSERT_EQ(display.GetRows().size(), 1u);
    EXPECT_EQ(display.GetRows()[0]->files, 1u);
}

TEST(LiveView, SizeDisplayKeepsTheLargestRowsInSortingOrder)
{
    KLT_SizeTreeContext context;
    KLT_SizeTree root;
    root.InitRoot(&context);
    std::vector<tagKLT_SIZE_LIST_ITEM *> items(45);
    {
        KLT_SizeTreeWriter writer(&root);
        for (int i = 0; i < 45; ++i) {
            std::string name = "f" + std::to_string(i);
            KLT_SizeEntryInfo info;
            // 37 and 45 have no common factor, so the sizes are 1 to 45, each once, in mixed
            // order: f0 has 1, f1 has 38, f2 has 30, f3 has 22.
            info.size = static_cast<KLT_U64>((i * 37) % 45) + 1;
            items[i] = writer.AddFile(&root, name.c_str(), name.size(), info, info.size);
            ASSERT_NE(items[i], nullptr);
        }
    }
    for (KLT_U32 mode : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(mode);
        KLT_SizeDisplay display(mode);
        ASSERT_EQ(display.UpdateView(&root), 1);
        const auto &rows = display.GetRows();
        ASSERT_EQ(rows.size(), 40u);
        for (size_t i = 1; i < rows.size(); ++i) {
            // Mode 0 sorts by falling size and mode 2 by rising size. For modes 1 and 3 only the
            // number of rows and the refreshes are checked here.
            if (mode == 0) {
                EXPECT_GE(rows[i - 1]->GetSize(), rows[i]->GetSize());
            } else if (mode == 2) {
                EXPECT_LE(rows[i - 1]->GetSize(), rows[i]->GetSize());
            }
        }
        if (mode == 0) {
            EXPECT_EQ(rows.front()->GetSize(), 45u);
        }
        EXPECT_EQ(display.UpdateView(&root), 0) << "unchanged node refreshes nothing";
        // A changed size alone, with no item added, must make the next call refresh.
        items[3]->SetSize(1000);
        EXPECT_EQ(display.UpdateView(&root), 1);
        // Back to 22, so that the next mode starts from the same sizes.
        items[3]->SetSize(static_cast<KLT_U64>((3 * 37) % 45) + 1);
    }
    KLT_ReportCapture capture;
    std::vector<tagKLT_SIZE_LIST_ITEM *> list{items[0], items[1]};
    // An unknown mode is refused with 0 and logged exactly once; the capture has to exist before
    // the call to see the message.
    EXPECT_EQ(KLT_SizeDisplay::SortItems(list, 7, 40), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "invalid sorting mode - 7"), 1u);
}

// However many rows are kept (a few, most, all), they are the first rows of the whole list in
// sorting order, rows of equal size or count in list order.
TEST(LiveView, SortItemsKeepsTheFirstRowsOfTheFullOrder)
{
    KLT_SizeTreeContext context;
    KLT_SizeTree root;
    root.InitRoot(&context);
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    {
        KLT_SizeTreeWriter writer(&root);
        for (int i = 0; i < 200; ++i) {
            std::string name = "f" + std::to_string(i);
            KLT_SizeEntryInfo info;
            // Only 23 sizes for 200 files, so f0, f23 and f46 all have size 0 and each size occurs
            // 8 or 9 times.
            info.size = static_cast<KLT_U64>((i * 37) % 23); // many equal sizes
            items.push_back(writer.AddFile(&root, name.c_str(), name.size(), info, info.size));
            ASSERT_NE(items.back(), nullptr);
        }
    }
    for (KLT_U32 mode : {0u, 2u}) {
        std::vector<tagKLT_SIZE_LIST_ITEM *> expected = items;
        // The strict comparison leaves equal sizes in list order. In mode 0 the first five rows
        // are f18, f41, f64, f87 and f110, all of size 22, so keeping 5 cuts through a run of
        // eight equal rows.
        std::stable_sort(expected.begin(), expected.end(), [mode](auto *a, auto *b) {
            return mode == 0 ? a->GetSize() > b->GetSize() : a->GetSize() < b->GetSize();
        });
        for (size_t keep : {size_t(5), size_t(24), size_t(25), size_t(150), size_t(199), size_t(200), size_t(500)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " keep " << keep);
            std::vector<tagKLT_SIZE_LIST_ITEM *> rows = items;
            ASSERT_EQ(KLT_SizeDisplay::SortItems(rows, mode, keep), 1);
            // Keeping 500 of 200 rows keeps them all, hence the min.
            EXPECT_EQ(rows, std::vector<tagKLT_SIZE_LIST_ITEM *>(
                                expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(keep, expected.size()))));
        }
    }
    // The display keeps the same rows in every mode (a directory, 7 files, among the files).
    KLT_SizeTree *dir = nullptr;
    {
        KLT_SizeTreeWriter writer(&root);
        // The root now has 201 direct items, which is why 201 is among the row limits below.
        dir = writer.AddDirectory(&root, "d", 1, KLT_SizeEntryInfo{});
        for (int i = 0; i < 7; ++i) {
            std::string name = "g" + std::to_string(i);
            KLT_SizeEntryInfo info;
            info.size = 3;
            ASSERT_NE(writer.AddFile(dir, name.c_str(), name.size(), info, info.size), nullptr);
        }
    }
    std::vector<tagKLT_SIZE_LIST_ITEM *> all;
    for (auto *item = root.GetFirstItem(); item; item = item->GetNext())
        all.push_back(item);
    for (KLT_U32 mode : {0u, 1u, 2u, 3u}) {
        for (KLT_U32 keep : {0u, 1u, 5u, 40u, 150u, 201u, 500u}) {
            SCOPED_TRACE(testing::Message() << "display mode " << mode << " keep " << keep);
            std::vector<tagKLT_SIZE_LIST_ITEM *> expected = all;
            // SortItems can supply the expected rows here because the loop above has checked it
            // against a stable sort in modes 0 and 2.
            ASSERT_EQ(KLT_SizeDisplay::SortItems(expected, mode, keep), 1);
            KLT_SizeDisplay display(mode);
            display.SetMaxRows(keep);
            ASSERT_EQ(display.UpdateView(&root), 1);
            EXPECT_EQ(display.GetRows(), expected);
            // The total is that of the node, not the sum of the rows kept, so it is the same for
            // every limit.
            EXPECT_EQ(display.GetTotalSpace(), root.GetTotalSpace());
        }
    }
}
