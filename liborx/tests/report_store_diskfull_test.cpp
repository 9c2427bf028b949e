// The report store on a full disk: a small tmpfs in a private mount namespace holds the reports
// directory. A report that cannot be catalogued because the index file cannot be written is not
// stored, nor is one deleted whose deletion cannot be written: the operation fails and the store,
// in memory and on disk, is as it was.
#include "KLT_Report.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportWorker.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_mount, g_skip;

// A 1 MiB tmpfs, mounted before any test (and so before any thread) starts.
class TmpfsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            g_skip = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        char dir[] = "/tmp/orx-store-full-XXXXXX";
        if (!::mkdtemp(dir)) {
            g_skip = "no temporary directory";
            return;
        }
        if (::mount("tmpfs", dir, "tmpfs", 0, "size=1m,mode=0700") != 0) {
            g_skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            ::rmdir(dir);
            return;
        }
        g_mount = dir;
    }
    void TearDown() override
    {
        if (!g_mount.empty()) {
            ::umount2(g_mount.c_str(), MNT_DETACH);
            ::rmdir(g_mount.c_str());
        }
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new TmpfsEnvironment);

// Fills the file system of dir until only `keep` blocks are free.
bool FillDisk(const std::string &path, KLT_U64 keep)
{
    struct statvfs vfs {};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fstatvfs(fd, &vfs) != 0 || vfs.f_bavail < keep) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const std::vector<char> block(vfs.f_frsize, 'x');
    bool ok = true;
    for (KLT_U64 n = vfs.f_bavail - keep; ok && n > 0; --n)
        ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    return ::close(fd) == 0 && ok;
}

class ReportStoreDiskFullTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!g_skip.empty())
            GTEST_SKIP() << g_skip;
        reports = g_mount + "/reports";
        env.user->SetReportsDirectory(reports.c_str());
        ASSERT_EQ(store.Init(), 1);
        KLT_SizeReport first(&env.config, env.user.get(), &env.params);
        FillSmallReport(first, {.host = "first"});
        ASSERT_EQ(store.AddReport(nullptr, &first, &stored, nullptr), 1);
    }
    void TearDown() override
    {
        ::unlink((g_mount + "/filler").c_str());
        std::filesystem::remove_all(reports);
    }

    // A report file of the reports directory, written while there is room.
    std::string Upload(const char *name)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, {.host = name});
        std::string path = reports + "/" + name;
        KLT_U32 error = 0;
        EXPECT_EQ(report.Save(path.c_str(), nullptr, nullptr, &error), 1);
        return path;
    }

    // The store on disk, read by a store of its own as the next start reads it.
    std::vector<KLT_U32> IdsAfterRestart()
    {
        KLT_SizeReportManager fresh(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(fresh.Init(), 1);
        std::vector<KLT_U32> ids;
        for (auto *it = fresh.GetReportIndex()->GetHead(); it; it = it->next)
            ids.push_back(it->GetId());
        return ids;
    }

    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    std::string reports;
    KLT_U32 stored = KLT_NO_ID;
};

TEST_F(ReportStoreDiskFullTest, AReportThatCannotBeCataloguedIsNotStored)
{
    struct Case
    {
        const char *what;
        KLT_U64 free_blocks; // room for a report file, not for the index beside it
        std::function<int(ReportStoreDiskFullTest &, const std::string &, KLT_U32 *)> add;
    };
    const Case cases[] = {
        {"an upload moved into the store", 0,
         [](ReportStoreDiskFullTest &t, const std::string &upload, KLT_U32 *id) {
             KLT_SizeReport record(&t.env.config, t.env.user.get(), &t.env.params);
             KLT_U32 error = 0;
             EXPECT_EQ(record.Load(upload.c_str(), 0, nullptr, &error), 1);
             return t.store.AdoptReportFile(upload.c_str(), &record, id);
         }},
        {"a file catalogued where it lies", 0,
         [](ReportStoreDiskFullTest &t, const std::string &upload, KLT_U32 *id) {
             KLT_U32 error = 0;
             int ok = t.store.ImportReport(0, upload.c_str(), &error, id);
             EXPECT_EQ(error, ok ? 0u : KLT_ERR_IMPORT_INDEX_REFUSED);
             return ok;
         }},
        {"a report written into the store", 1,
         [](ReportStoreDiskFullTest &t, const std::string &, KLT_U32 *id) {
             KLT_SizeReport report(&t.env.config, t.env.user.get(), &t.env.params);
             FillSmallReport(report, {.host = "worker import"});
             return t.store.AddReportEx(0, &report, id);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string upload = Upload("upload_1.msr");
        const std::vector<std::string> files_before = {"report_000000.msr", "report_index.msx", "upload_1.msr"};
        ASSERT_TRUE(FillDisk(g_mount + "/filler", c.free_blocks));
        KLT_U32 id = KLT_NO_ID;
        {
            KLT_ReportCapture quiet;
            EXPECT_EQ(c.add(*this, upload, &id), 0);
        }
        // Nothing of it in the running store, nor under a name of the store.
        EXPECT_EQ(store.GetReportCount(), 1u);
        EXPECT_EQ(store.GetReportIndex()->GetTail()->GetId(), stored);
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(reports))
            if (entry.path().filename() != KLT_REPORT_STORE_LOCK_NAME)
                files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, files_before);
        // Nor after a restart, with room again.
        ::unlink((g_mount + "/filler").c_str());
        EXPECT_EQ(IdsAfterRestart(), std::vector<KLT_U32>{stored});
        ::unlink(upload.c_str());
        // With room the same operation stores the report.
        const std::string again = Upload("upload_1.msr");
        EXPECT_EQ(c.add(*this, again, &id), 1);
        EXPECT_EQ(IdsAfterRestart(), (std::vector<KLT_U32>{stored, id}));
        ASSERT_EQ(store.DeleteReport(0, id, 1), 1);
        ::unlink(again.c_str());
    }
}

// A finished analysis whose store cannot write the index (room for its report file, none for the
// index beside it) is not stored, and the oldest report that it would have pushed over the
// user's limit stays: the store, in memory and on disk, is as it was, and no later start lists
// the report that the store said it could not store.
TEST_F(ReportStoreDiskFullTest, AStoreWhoseIndexCannotBeWrittenLeavesTheStoreAsItWas)
{
    env.user->SetMaxReportsInDatabase(1);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, {.host = "second"});
    ASSERT_TRUE(FillDisk(g_mount + "/filler", 1));
    KLT_U32 id = KLT_NO_ID;
    {
        KLT_ReportCapture quiet;
        EXPECT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 0);
    }
    ASSERT_EQ(store.GetReportCount(), 1u);
    EXPECT_EQ(store.GetReportIndex()->GetHead()->GetId(), stored);
    KLT_SizeReport loaded(&env.config, env.user.get(), &env.params);
    EXPECT_EQ(store.LoadReport(0, stored, &loaded, nullptr), 1);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(reports))
        if (entry.path().filename() != KLT_REPORT_STORE_LOCK_NAME)
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"report_000000.msr", "report_index.msx"}));
    ::unlink((g_mount + "/filler").c_str());
    EXPECT_EQ(IdsAfterRestart(), std::vector<KLT_U32>{stored});
    // With room it is stored, and the oldest goes.
    ASSERT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 1);
    EXPECT_EQ(IdsAfterRestart(), std::vector<KLT_U32>{id});
}

TEST_F(ReportStoreDiskFullTest, AReportWhoseDeletionCannotBeWrittenStays)
{
    const std::string file = reports + "/report_000000.msr";
    ASSERT_TRUE(FillDisk(g_mount + "/filler", 0));
    {
        KLT_ReportCapture quiet;
        EXPECT_EQ(store.DeleteReport(0, stored, 1), 0);
    }
    // Still served whole, and still on disk.
    EXPECT_EQ(store.GetReportCount(), 1u);
    KLT_SizeReport loaded(&env.config, env.user.get(), &env.params);
    EXPECT_EQ(store.LoadReport(0, stored, &loaded, nullptr), 1);
    EXPECT_STREQ(loaded.GetHostName(), "first");
    EXPECT_TRUE(std::filesystem::exists(file));
    ::unlink((g_mount + "/filler").c_str());
    EXPECT_EQ(IdsAfterRestart(), std::vector<KLT_U32>{stored});
    // With room it goes, file and all.
    EXPECT_EQ(store.DeleteReport(0, stored, 1), 1);
    EXPECT_EQ(store.GetReportCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(IdsAfterRestart(), std::vector<KLT_U32>{});
}

// The worker's delete of several reports (one batch, its index written at the end) on a full
// disk says that it failed and deletes none of them: the running store lists and loads them,
// other programs and later starts list them, and neither this program's next store nor its end
// removes their files (before, the batch's failed write left the deletes waiting, and the next
// write, a store's or the one at the end, carried them out).
TEST_F(ReportStoreDiskFullTest, ABatchDeleteWhoseIndexCannotBeWrittenDeletesNothing)
{
    auto own = std::make_unique<KLT_SizeReportManager>(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(own->Init(), 1);
    std::vector<KLT_U32> ids = {stored};
    for (const char *host : {"second", "third"}) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, {.host = host});
        KLT_U32 id = KLT_NO_ID;
        ASSERT_EQ(own->AddReport(nullptr, &report, &id, nullptr), 1);
        ids.push_back(id);
    }
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(reports))
            if (entry.path().filename() != KLT_REPORT_STORE_LOCK_NAME)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = files();
    ASSERT_TRUE(FillDisk(g_mount + "/filler", 0));
    // A clock that stands: the batch writes its index at its end only.
    KLT_SizeReportManager::SetBatchClock([]() -> KLT_U64 { return 1000; });
    {
        KLT_ReportCapture log;
        KLT_SizeReportWorker worker(&env.config, env.user.get(), &env.params, own.get());
        KLT_List<KLT_SizeReportInfo *> list;
        ASSERT_EQ(own->GetReportIndex()->CopyReports(0, 0, 0, 0, nullptr, &list), 1);
        ASSERT_EQ(worker.DeleteReports(&list), 1);
        worker.Wait(KLT_INFINITE);
        for (auto *it = list.GetHead(); it; it = it->next)
            delete it->GetValue();
        EXPECT_EQ(worker.GetProcessStatus(), 0u);
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, "cannot save report index"), 1u);
    }
    KLT_SizeReportManager::SetBatchClock(nullptr);
    for (KLT_U32 id : ids) {
        KLT_SizeReport loaded(&env.config, env.user.get(), &env.params);
        EXPECT_EQ(own->LoadReport(0, id, &loaded, nullptr), 1) << id;
    }
    EXPECT_EQ(files(), before);
    ::unlink((g_mount + "/filler").c_str());
    EXPECT_EQ(IdsAfterRestart(), ids);
    // The next store and the end of the program write the index: the three stay.
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, {.host = "fourth"});
    KLT_U32 fourth = KLT_NO_ID;
    ASSERT_EQ(own->AddReport(nullptr, &report, &fourth, nullptr), 1);
    own.reset();
    ids.push_back(fourth);
    EXPECT_EQ(IdsAfterRestart(), ids);
    for (KLT_U32 id : ids)
        EXPECT_TRUE(std::filesystem::exists(reports + "/" + ReportName(id))) << id;
}

} // namespace
