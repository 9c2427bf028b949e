// Appending from several threads while another thread walks the tree.
#include "KLT_SizeArena.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The reader takes no lock, so an entry must be fully built before it is linked; the totals must
// come out exact although each thread adds to the same ancestors.
TEST(SizeTreeThreads, ConcurrentWritersAndAReaderSeeCompleteEntriesAndExactTotals)
{
    constexpr int kWriters = 4;
    constexpr int kDirsPerWriter = 20;
    constexpr int kFilesPerDir = 50;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTree *shared;
    {
        KLT_SizeTreeWriter w(root);
        shared = w.AddDirectory(root, "/shared", 7, {});
    }
    std::atomic<int> writers_done{0};
    std::atomic<bool> reader_saw_bad{false};

    std::thread reader([&] {
        // Walks until every writer is done; every entry reached must be complete.
        while (writers_done.load(std::memory_order_acquire) < kWriters) {
            for (auto *dir = shared->GetFirstItem(); dir; dir = dir->next) {
                // Names and sizes are fixed by the writers, so an entry seen too early would show
                // another first letter, a missing subtree or a size other than 10.
                if (dir->GetName()[0] != 'd' || !dir->GetSubTree())
                    reader_saw_bad = true;
                for (auto *f = dir->GetSubTree()->GetFirstItem(); f; f = f->next)
                    if (f->GetName()[0] != 'f' || f->GetSize() != 10)
                        reader_saw_bad = true;
                (void)dir->GetSubTree()->GetTotalSpace();
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            // Each thread has its own writer on the common root; the writers meet only in the
            // tree.
            KLT_SizeTreeWriter w(root);
            for (int d = 0; d < kDirsPerWriter; ++d) {
                std::string dname = "d" + std::to_string(t) + "_" + std::to_string(d);
                KLT_SizeTree *dir = w.AddDirectory(shared, dname.c_str(), dname.size(), {});
                for (int f = 0; f < kFilesPerDir; ++f) {
                    std::string fname = "f" + std::to_string(f);
                    KLT_SizeEntryInfo info;
                    info.size = 10;
                    w.AddFile(dir, fname.c_str(), fname.size(), info, 10);
                }
            }
            // The writer is destroyed after this line, when the lambda returns. The count
            // therefore only stops the reader; totals are checked after the joins.
            writers_done.fetch_add(1, std::memory_order_release);
        });
    }
    for (auto &w : writers)
        w.join();
    reader.join();

    EXPECT_FALSE(reader_saw_bad.load());
    // 4 * 20 * 50 makes 4000 files and 40000 bytes. With /shared there are 81 directories, hence
    // 4081 items.
    const KLT_U32 files = kWriters * kDirsPerWriter * kFilesPerDir;
    EXPECT_EQ(shared->GetItemCount(), KLT_U32(kWriters * kDirsPerWriter));
    EXPECT_EQ(root->GetTotalFiles(), files);
    EXPECT_EQ(root->GetTotalSpace(), KLT_U64(files) * 10);
    EXPECT_EQ(shared->GetOwnItem()->GetSize(), KLT_U64(files) * 10);
    EXPECT_EQ(root->GetTotalDirs(), KLT_U32(1 + kWriters * kDirsPerWriter));
    EXPECT_EQ(root->CalcTotalItems(), KLT_U32(1 + kWriters * kDirsPerWriter + files));
    // Every tree id is unique.
    std::vector<bool> seen(2 + kWriters * kDirsPerWriter, false);
    for (auto *dir = shared->GetFirstItem(); dir; dir = dir->next) {
        KLT_U32 id = dir->GetSubTree()->GetTreeId();
        // The root has id 0, /shared 1 and the 80 directories 2 to 81, which is why seen has 82
        // places. The assertion also keeps the index below in range.
        ASSERT_LT(id, seen.size());
        EXPECT_FALSE(seen[id]);
        seen[id] = true;
    }
}

// The threads append 8000 entries of the same name to one list. Equal names are not merged, so a
// link lost between two threads makes the walk come up short.
TEST(SizeTreeThreads, WritersOnTheSameListAllLand)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTree *dir;
    {
        KLT_SizeTreeWriter w(root);
        dir = w.AddDirectory(root, "/one", 4, {});
    }
    constexpr int kThreads = 4, kFiles = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            KLT_SizeTreeWriter w(root);
            KLT_SizeEntryInfo info;
            info.size = 3;
            for (int i = 0; i < kFiles; ++i)
                w.AddFile(dir, "x", 1, info, 3);
        });
    for (auto &t : threads)
        t.join();
    KLT_U32 walked = 0;
    for (auto *it = dir->GetFirstItem(); it; it = it->next)
        ++walked;
    EXPECT_EQ(walked, KLT_U32(kThreads * kFiles));
    EXPECT_EQ(dir->GetItemCount(), walked);
    EXPECT_EQ(dir->GetFileCount(), walked);
    EXPECT_EQ(dir->GetTotalSpace(), KLT_U64(walked) * 3);
}

// Freeing a large tree does not wait for its memory to go back to the system: the library's
// thread unmaps it (held here until the report is gone), and a small tree is unmapped at once.
TEST(SizeTreeThreads, FreedTreesAreUnmappedByTheLibrarysThread)
{
    // Drains what earlier tests left behind; their pending bytes would upset the checks for 0.
    KLT_SizeArena::WaitForReleases();
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    // Holds the releasing thread until open is set. The hook refers to locals of this test, so it
    // must be removed before they go out of scope.
    KLT_SizeArena::SetReleaseHook([&] {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return open; });
    });
    {
        KLT_SizeReport small(nullptr, nullptr, nullptr);
        // Declared after the report and so destroyed before it: the writer closes while its tree
        // still exists.
        KLT_SizeTreeWriter w(small.GetSizeTree());
        w.AddDirectory(small.GetSizeTree(), "/small", 6, {});
    }
    // Read while the hook blocks, so 0 means the small tree never went to the thread.
    EXPECT_EQ(KLT_SizeArena::GetPendingReleaseBytes(), 0u);
    KLT_U64 mapped = 0;
    {
        KLT_SizeReport large(nullptr, nullptr, nullptr);
        KLT_SizeTree *root = large.GetSizeTree();
        KLT_SizeTreeWriter w(root);
        KLT_SizeTree *dir = w.AddDirectory(root, "/large", 6, {});
        for (int i = 0; i < 40000; ++i) {
            std::string name = "file-with-a-longer-name-" + std::to_string(i);
            w.AddFile(dir, name.c_str(), name.size(), {}, 1);
        }
        ASSERT_GE(large.GetTreeMemory(), KLT_SizeArena::kBackgroundRelease);
        // Taken while the report lives, since its memory can no longer be asked for after the
        // scope.
        mapped = large.GetTreeMemory();
    }
    // The report is gone while its regions wait for the held thread.
    EXPECT_GE(KLT_SizeArena::GetPendingReleaseBytes(), mapped);
    {
        // open changes under the mutex the hook waits with, so the wake-up cannot fall between its
        // test and its sleep.
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        wake.notify_all();
    }
    // Has to follow the opening; waiting while the hook is held would never end.
    KLT_SizeArena::WaitForReleases();
    EXPECT_EQ(KLT_SizeArena::GetPendingReleaseBytes(), 0u);
    KLT_SizeArena::SetReleaseHook({});
}

} // namespace
