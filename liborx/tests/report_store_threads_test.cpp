#include "KLT_Report.h"
#include "KLT_SizeReportManager.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The GUI stores finished analyses while a worker imports and deletes reports: the two are
// serialised, and afterwards the index file matches the catalogue and every file is there.
TEST(ReportStoreThreadsTest, StoringWhileAWorkerImportsAndDeletes)
{
    ReportStoreEnv env;
    KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.Init(), 1);
    constexpr int kRounds = 40;

    std::thread gui([&] {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        for (int i = 0; i < kRounds; ++i) {
            FillSmallReport(report, {.host = "gui"}, i, 20);
            KLT_U32 id;
            EXPECT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 1);
        }
    });
    std::thread worker([&] {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        for (int i = 0; i < kRounds; ++i) {
            FillSmallReport(report, {.host = "worker"}, i, 20);
            KLT_U32 id;
            EXPECT_EQ(store.AddReportEx(0, &report, &id), 1);
            if (i % 2) {
                EXPECT_EQ(store.DeleteReport(0, id, 1), 1);
            }
            KLT_List<KLT_SizeReportInfo *> listed;
            store.GetReportIndex()->CopyReports(0, 1, 3, 3, "gui", &listed);
            for (auto *it = listed.GetHead(); it; it = it->next)
                delete it->GetValue();
            KLT_SizeReport *cached = nullptr;
            store.GetReport(0, id - (i % 2), &cached);
        }
    });
    gui.join();
    worker.join();

    EXPECT_EQ(store.GetReportCount(), static_cast<KLT_U32>(kRounds + kRounds / 2));
    KLT_SizeReportIndex on_disk(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(on_disk.Load(), 1);
    ASSERT_EQ(on_disk.Count(), store.GetReportCount());
    for (auto *a = store.GetReportIndex()->GetHead(), *b = on_disk.GetHead(); a && b; a = a->next, b = b->next) {
        EXPECT_TRUE(a->GetValue()->IsSameRecord(*b->GetValue()));
        EXPECT_TRUE(fs::exists(a->GetValue()->GetFileName()));
    }
    // One file per listed report and the index.
    EXPECT_EQ(env.ReportsFiles().size(), static_cast<size_t>(store.GetReportCount()) + 1);
}

} // namespace
