#include "KLT_EncodedConfigObj.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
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
// it is written reads the index and stores a report of its own. Names go to files as they are
// whole, so the report stored beside takes the id before.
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
    EXPECT_EQ(beside.id + 1, first_id);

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

using Stage = KLT_LoadedReports::Stage;
using Shared = std::shared_ptr<const KLT_SizeReport>;

Shared Share(KLT_SizeReportManager &store, KLT_U32 id, KLT_U32 *error = nullptr, std::string *why = nullptr)
{
    Shared report;
    KLT_U32 code = 0;
    std::string reason;
    store.ShareReport(id, &report, error ? error : &code, why ? why : &reason);
    return report;
}

using Reply = std::shared_ptr<const std::string>;

Reply ShareReply(KLT_SizeReportManager &store, KLT_U32 id, KLT_U32 *error = nullptr, std::string *why = nullptr)
{
    Reply reply;
    KLT_U32 code = 0;
    std::string reason;
    store.ShareReportReply(id, &reply, error ? error : &code, why ? why : &reason);
    return reply;
}

// The reply text, sent as the object a client receives, loads as the report.
bool ReadsBackAs(ReportStoreEnv &env, const Reply &reply, const KLT_SizeReport &report)
{
    KLT_ConfigObj sent("Data");
    sent.AddField("ReportObj", new KLT_EncodedConfigObj("ReportObj", reply), 0);
    std::string bytes;
    KLT_ConfigObj received("Data");
    KLT_ConfigObj *object = nullptr;
    KLT_SizeReport loaded(&env.config, env.user.get(), &env.params);
    return sent.SaveToBuffer(bytes, nullptr, nullptr) &&
           received.LoadFromBuffer(bytes.data(), bytes.size(), nullptr, nullptr) &&
           received.GetField("ReportObj", &object) && loaded.Load(object) && loaded.IsSameContent(report);
}

// What a full load of a stored report will take.
KLT_U64 Estimate(KLT_SizeReportManager &store, KLT_U32 id)
{
    KLT_SizeReportInfo *info = nullptr;
    return store.GetReportInfo(0, id, &info) ? MeasureReportFile(info->GetFileName()) : 0;
}

// Readers of one report share one load, made without the index's lock: while it is held, the
// index is changed and another report is loaded, and the readers that come meanwhile wait for
// it and get the same tree.
TEST(ReportStoreThreadsTest, ReadersOfOneReportShareOneLoadMadeWithoutTheLock)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.Init(), 1);
    KLT_SizeReport a(&env.config, env.user.get(), &env.params), b(&env.config, env.user.get(), &env.params);
    FillSmallReport(a, {.host = "a"}, 1, 50);
    FillSmallReport(b, {.host = "b"}, 2, 10);
    KLT_U32 ida = 0, idb = 0, idc = 0;
    ASSERT_EQ(store.AddReport(nullptr, &a, &ida, nullptr), 1);
    ASSERT_EQ(store.AddReport(nullptr, &b, &idb, nullptr), 1);
    ReadSeam seam;
    store.SetReadHook([&](Stage stage, KLT_U32 id) {
        if (id == ida)
            seam.Hook(stage);
    });
    constexpr int kReaders = 4;
    std::vector<std::future<Shared>> readers;
    ReadSeam::OpenOnExit open_at_exit{seam};
    readers.push_back(std::async(std::launch::async, [&] { return Share(store, ida); }));
    ASSERT_TRUE(seam.WaitFor(Stage::Loading, 1));
    {
        std::unique_lock<std::recursive_mutex> probe(store.GetReportIndex()->GetLock(), std::try_to_lock);
        ASSERT_TRUE(probe.owns_lock()) << "the load holds the index's lock";
    }
    EXPECT_EQ(store.AddReport(nullptr, &b, &idc, nullptr), 1);
    KLT_SizeReport other(&env.config, env.user.get(), &env.params);
    EXPECT_EQ(store.LoadReport(0, idb, &other, nullptr), 1);
    for (int i = 1; i < kReaders; ++i)
        readers.push_back(std::async(std::launch::async, [&] { return Share(store, ida); }));
    ASSERT_TRUE(seam.WaitFor(Stage::Waiting, kReaders - 1));
    seam.Open();
    std::vector<Shared> got;
    for (auto &r : readers)
        got.push_back(r.get());
    ASSERT_TRUE(got[0]);
    EXPECT_TRUE(got[0]->IsSameContent(a));
    for (const Shared &r : got)
        EXPECT_EQ(r.get(), got[0].get());
    // Its reply too is made once for all of them, and reads back as the report.
    Reply reply = ShareReply(store, ida);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ShareReply(store, ida).get(), reply.get());
    EXPECT_TRUE(ReadsBackAs(env, reply, a));
    EXPECT_EQ(seam.Count(Stage::Loading), 1) << "one load for every reader";
    EXPECT_EQ(Share(store, ida).get(), got[0].get()) << "and later readers too";
    EXPECT_EQ(seam.Count(Stage::Loading), 1);
    // Its memory goes when the last holder lets it go: the readers, the cache, then a reply
    // still on its way.
    EXPECT_GT(store.GetLoadedMemory(), 0u);
    got.clear();
    EXPECT_GT(store.GetLoadedMemory(), 0u);
    EXPECT_EQ(store.UnloadReport(0, ida), 1);
    EXPECT_EQ(store.GetLoadedMemory(), reply->capacity());
    reply.reset();
    EXPECT_EQ(store.GetLoadedMemory(), 0u);
}

// A read loads the file that the index named when it began: a report whose file is replaced
// and which is then deleted while its load is held still gives its readers its own tree; no
// later reader gets it, and the cache does not keep it.
TEST(ReportStoreThreadsTest, AReadKeepsTheFileThatTheIndexNamedWhenItBegan)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.Init(), 1);
    KLT_SizeReport a(&env.config, env.user.get(), &env.params), swapped(&env.config, env.user.get(), &env.params);
    FillSmallReport(a, {.host = "a"}, 1, 20);
    FillSmallReport(swapped, {.host = "swapped"}, 2, 20);
    KLT_U32 ida = 0;
    ASSERT_EQ(store.AddReport(nullptr, &a, &ida, nullptr), 1);
    KLT_SizeReportInfo *info = nullptr;
    ASSERT_EQ(store.GetReportInfo(0, ida, &info), 1);
    const std::string file = info->GetFileName();
    ReadSeam seam;
    store.SetReadHook([&](Stage stage, KLT_U32) { seam.Hook(stage); });
    auto reader = std::async(std::launch::async, [&] { return Share(store, ida); });
    ReadSeam::OpenOnExit open_at_exit{seam};
    ASSERT_TRUE(seam.WaitFor(Stage::Loading, 1));
    KLT_U32 error = 0;
    ASSERT_EQ(swapped.Save(env.Path("swapped.msr").c_str(), nullptr, nullptr, &error), 1);
    ASSERT_EQ(::rename(env.Path("swapped.msr").c_str(), file.c_str()), 0);
    ASSERT_EQ(store.DeleteReport(0, ida, 1), 1);
    seam.Open();
    Shared read = reader.get();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->IsSameContent(a));
    EXPECT_EQ(store.GetFileCache()->Count(), 0u);
    EXPECT_FALSE(Share(store, ida));
    KLT_SizeReport *cached = nullptr;
    EXPECT_EQ(store.GetReport(0, ida, &cached), 0);
}

// Loaded reports are held to the memory budget: a report that would pass it is refused with
// the reason; one that fits alone is refused while readers hold another, and goes through once
// the cached reports that nobody reads make room.
TEST(ReportStoreThreadsTest, LoadedReportsAreHeldToTheMemoryBudget)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.Init(), 1);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    KLT_U32 x = 0, y = 0;
    FillSmallReport(report, {.host = "x"}, 1, 20000);
    ASSERT_EQ(store.AddReport(nullptr, &report, &x, nullptr), 1);
    FillSmallReport(report, {.host = "y"}, 2, 20000);
    ASSERT_EQ(store.AddReport(nullptr, &report, &y, nullptr), 1);
    const KLT_U64 ex = Estimate(store, x), ey = Estimate(store, y);
    ASSERT_GT(ex, 0u);
    KLT_U32 error = 0;
    std::string why;
    {
        BudgetScope budget(ex - 1);
        EXPECT_FALSE(Share(store, x, &error, &why));
        EXPECT_EQ(error, KLT_ERR_REPORT_TOO_LARGE);
        EXPECT_NE(why.find("more than the report memory budget of"), std::string::npos) << why;
        EXPECT_EQ(store.GetLoadedMemory(), 0u);
    }
    BudgetScope budget(ex);
    Shared held = Share(store, x);
    ASSERT_TRUE(held);
    // Once loaded, it holds what it takes, no more than it reserved.
    const KLT_U64 holds = store.GetLoadedMemory();
    EXPECT_GT(holds, 0u);
    EXPECT_LE(holds, ex);
    KLT_SizeReport::SetMemoryBudget(holds + ey - 1); // y fits alone, not beside x
    EXPECT_FALSE(Share(store, y, &error, &why));
    EXPECT_EQ(error, KLT_ERR_REPORT_TOO_LARGE);
    EXPECT_NE(why.find("try again later"), std::string::npos) << why;
    held.reset(); // x stays cached, read by nobody
    Shared other = Share(store, y);
    ASSERT_TRUE(other);
    ASSERT_EQ(store.GetFileCache()->Count(), 1u);
    EXPECT_EQ(store.GetFileCache()->GetHead()->GetId(), y);
    EXPECT_LE(store.GetLoadedMemory(), ey);
}

// The reply of a report is charged to the memory budget beside its tree: a reply that the
// budget cannot take is refused with the reason, and once made it is shared by every reader
// and holds the budget until the last reply that sends it goes.
TEST(ReportStoreThreadsTest, RepliesAreMadeOnceAndHeldToTheMemoryBudget)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    KLT_SizeReportManager store(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.Init(), 1);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    KLT_U32 x = 0;
    FillSmallReport(report, {.host = "x"}, 1, 5000);
    ASSERT_EQ(store.AddReport(nullptr, &report, &x, nullptr), 1);
    BudgetScope budget(Estimate(store, x));
    Shared held = Share(store, x);
    ASSERT_TRUE(held);
    const KLT_U64 tree = store.GetLoadedMemory();
    KLT_SizeReport::SetMemoryBudget(tree + 1);
    KLT_U32 error = 0;
    std::string why;
    EXPECT_FALSE(ShareReply(store, x, &error, &why));
    EXPECT_EQ(error, KLT_ERR_REPORT_TOO_LARGE);
    EXPECT_NE(why.find("the report's reply would take about"), std::string::npos) << why;
    EXPECT_EQ(store.GetLoadedMemory(), tree);

    KLT_SizeReport::SetMemoryBudget(0);
    Reply first = ShareReply(store, x), second = ShareReply(store, x);
    ASSERT_TRUE(first);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(store.GetLoadedMemory(), tree + first->capacity());
    EXPECT_TRUE(ReadsBackAs(env, second, report));
    held.reset();
    EXPECT_EQ(store.UnloadReport(0, x), 1);
    first.reset();
    EXPECT_EQ(store.GetLoadedMemory(), second->capacity());
    second.reset();
    EXPECT_EQ(store.GetLoadedMemory(), 0u);
}

} // namespace
