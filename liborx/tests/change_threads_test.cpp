// The change manager on its own thread: a comparison runs once at a time, StopAll ends it with
// the changes found so far, and pollers read status and progress without a lock.
#include "KLT_Report.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_Sync.h"
#include "change_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Holds the comparison at its first compared directory until the manager is asked to stop.
class HoldingReceiver : public KLT_ProgressObjEx
{
public:
    void SetProgress(KLT_U32 progress) override
    {
        KLT_ProgressObjEx::SetProgress(progress);
        if (calls.fetch_add(1) == 0) {
            reached.Set();
            manager->GetStopEvent()->Wait(120000);
        }
    }
    KLT_SizeChangeManager *manager = nullptr;
    KLT_Event reached{1, 0};
    std::atomic<int> calls{0};
};

std::vector<ChangeEntry> Wide(const char *suffix, KLT_U64 size)
{
    std::vector<ChangeEntry> entries = {D("/w")};
    for (int d = 0; d < 20; ++d) {
        std::string dir = "/w|d" + std::to_string(d);
        entries.push_back(D(dir));
        entries.push_back(F(dir + "|f" + suffix, size));
    }
    return entries;
}

} // namespace

TEST(ChangeThreads, StopAllKeepsTheChangesSoFar)
{
    auto r1 = MakeReport(Wide("a", 1)), r2 = MakeReport(Wide("b", 2));
    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    changes.SetChangeFlags(0x7F);
    HoldingReceiver receiver;
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, &receiver);
    receiver.manager = &manager;
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_IDLE);
    EXPECT_STREQ(manager.GetStatusString(), "Idle");

    ASSERT_EQ(manager.Compare(r1.get(), r2.get(), &changes), 1);
    ASSERT_EQ(receiver.reached.Wait(120000), KLT_WAIT_OK);
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_RUNNING);
    EXPECT_STREQ(manager.GetStatusString(), "Operation In Progress, Please Wait ...");
    {
        KLT_ReportCapture capture;
        EXPECT_EQ(manager.Compare(r1.get(), r2.get(), &changes), 0);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeChangeManager::Compare: already running"), 1u);
    }
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling) {
            EXPECT_LE(manager.GetProgress(), 100u);
            (void)manager.GetStatusString();
            (void)manager.GetCurrentDir();
        }
    });
    manager.StopAll();
    polling = false;
    poller.join();
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_READY);
    EXPECT_EQ(manager.GetProgress(), 100u);
    EXPECT_TRUE(manager.IsCanceled());
    // The totals and the first directory's changes, nothing after the stop.
    std::vector<ChangeRow> rows = Rows(changes);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_LT(rows.size(), 1u + 1u + 20u * 3u);
    EXPECT_EQ(manager.GetCurrentDir(), 1u);

    // A finished manager compares again, to the end.
    KLT_SizeChangeReport again(nullptr, nullptr, nullptr);
    again.SetChangeFlags(0x7F);
    ASSERT_EQ(manager.Compare(r1.get(), r2.get(), &again), 1);
    ASSERT_EQ(manager.Wait(120000), 1u);
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_READY);
    EXPECT_EQ(manager.GetProgress(), 100u);
    EXPECT_EQ(again.GetChangeCount(), 1u + 1u + 20u * 3u); // total space, /w, per directory 2, 8 and 6
}
