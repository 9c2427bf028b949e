#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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

// The file of a stored report is written without the index's lock: a thread that comes while
// it is written reads the index and stores a report of its own, under the next id.
TEST(ReportStoreThreadsTest, ReportFileWrittenWithoutTheIndexLock)
{
    ReportStoreEnv env;
    KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.Init(), 1);
    KLT_SizeReport first(&env.config, env.user.get(), &env.params), second(&env.config, env.user.get(), &env.params);
    FillSmallReport(first, {.host = "first"}, 1, 20);
    FillSmallReport(second, {.host = "second"}, 2, 20);

    // Called on the saving thread for each file written: the first one lets the other thread in.
    struct Beside : KLT_ProgressObj
    {
        KLT_U32 GetProgress() override { return 0; }
        void SetProgress(KLT_U32) override {}
        KLT_U32 GetProcessStatus() override { return 11; }
        const char *GetStatusString() override { return ""; }
        void AddProgressFiles() override
        {
            if (ran)
                return;
            ran = true;
            std::thread other([this] {
                std::unique_lock<std::recursive_mutex> hold(store->GetReportIndex()->GetLock(), std::try_to_lock);
                locked = hold.owns_lock();
                if (!locked)
                    return;
                hold.unlock();
                stored = store->AddReport(nullptr, report, &id, nullptr);
            });
            other.join();
        }
        KLT_SizeReportManager *store = nullptr;
        KLT_SizeReport *report = nullptr;
        bool ran = false, locked = false;
        int stored = 0;
        KLT_U32 id = KLT_NO_ID;
    } beside;
    beside.store = &store;
    beside.report = &second;
    KLT_U32 first_id = KLT_NO_ID;
    ASSERT_EQ(store.AddReport(nullptr, &first, &first_id, &beside), 1);
    ASSERT_TRUE(beside.ran);
    EXPECT_TRUE(beside.locked) << "the index was locked while the file was written";
    ASSERT_EQ(beside.stored, 1);
    EXPECT_EQ(beside.id, first_id + 1);

    // Both listed, each with its own file, on disk as in memory.
    KLT_SizeReportIndex on_disk(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(on_disk.Load(), 1);
    ASSERT_EQ(on_disk.Count(), 2u);
    for (KLT_U32 id : {first_id, beside.id}) {
        KLT_SizeReportInfo *info = nullptr;
        ASSERT_EQ(on_disk.GetReportInfo(0, id, &info), 1) << id;
        EXPECT_STREQ(info->GetHostName(), id == first_id ? "first" : "second");
        KLT_SizeReport loaded(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(store.LoadReport(0, id, &loaded, nullptr), 1) << id;
        EXPECT_TRUE(loaded.IsSameContent(id == first_id ? first : second)) << id;
    }
    EXPECT_EQ(env.ReportsFiles().size(), 3u);
}

} // namespace
