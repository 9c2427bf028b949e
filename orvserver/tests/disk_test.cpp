// The server's disk, at its default settings, on a small file system (a tmpfs of 48 MiB mounted,
// in a private mount namespace of this test, on a directory the test makes for it, which is then
// the TMPDIR where the server and its directories live): neither uploads of one account nor the
// reports of scans fill it, so that the server's own files can still be written. Nothing else is
// hidden: the programs the test starts are found wherever the build tree lies. Skipped where no
// mount namespace can be made (the tests run as root in CI).
#include "orvserver_fixture.h"
#include "orvserver_peers.h"

#include "KLT_KeepFree.h"
#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeReport.h"
#include "report_store_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr KLT_U64 kMiB = 1u << 20;
std::string g_skip;
std::string g_disk; // where the small file system is mounted

class SmallDisk : public ::testing::Environment
{
public:
    // Before any thread starts: the namespace is the process's.
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/orvserver-small-disk-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            g_skip = std::string("cannot make the directory of the small disk: ") + std::strerror(errno);
            return;
        }
        m_dir = pattern;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            g_skip = std::string("no private mount namespace: ") + std::strerror(errno);
        else if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=48m,mode=1777") != 0)
            g_skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        else
            g_disk = m_dir;
        if (!g_disk.empty())
            ::setenv("TMPDIR", g_disk.c_str(), 1);
    }
    void TearDown() override
    {
        if (!g_disk.empty())
            ::umount2(g_disk.c_str(), MNT_DETACH);
        if (!m_dir.empty())
            ::rmdir(m_dir.c_str());
    }

private:
    std::string m_dir;
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new SmallDisk);

KLT_U64 FreeOnDisk()
{
    struct statvfs st {};
    return ::statvfs(g_disk.c_str(), &st) == 0 ? static_cast<KLT_U64>(st.f_bavail) * st.f_frsize : 0;
}

} // namespace

// A store account's sessions each announce an upload of 20 MiB, send it and hold back its end:
// two fill the 48 MiB but for what the server keeps free for its own files (a twentieth of the
// file system by default), a third announced now is refused, and one announced before whose
// chunks come now stops at the reserve and ends refused, its file gone. The administrator's
// profiles can still be saved, another account's upload and import still fit, and an account's
// first log-on is still remembered.
TEST(OrvServerDisk, UploadsLeaveTheServerItsReserveOfFreeSpace)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(server.AddUser("writer", "writer secret", "store"), 0);
    const KLT_U64 reserve = 48 * kMiB / 20;

    std::vector<std::unique_ptr<HeldUpload>> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(std::make_unique<HeldUpload>(server.Connect("writer", "writer secret")));
        ASSERT_EQ(uploads.back()->Announce(20 * kMiB), 0u) << i;
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(uploads[i]->Send(20 * kMiB)) << i;
    // The server writes what came meanwhile: an outside event, with a deadline a loaded machine meets.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (FreeOnDisk() > 10 * kMiB && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LE(FreeOnDisk(), 10 * kMiB);

    EXPECT_EQ(HeldUpload(server.Connect("writer", "writer secret")).Announce(20 * kMiB), KLT_NET_ERR_NO_SPACE);
    ASSERT_TRUE(uploads[2]->Send(20 * kMiB));
    EXPECT_EQ(uploads[2]->End(), KLT_NET_ERR_NO_SPACE);
    EXPECT_GE(FreeOnDisk(), reserve);

    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    EXPECT_TRUE(admin->AddCommand("kept"));
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    report.SetHostName("small");
    report.SetDate("2026/01/01");
    report.SetTime("00:00:00");
    const std::string local = server.Root() + "/small.msr";
    KLT_U32 error = 0, status = 0, id = 0;
    ASSERT_TRUE(report.Save(local.c_str(), nullptr, nullptr, &error));
    char name[260] = "";
    ASSERT_TRUE(admin->GetNextReportFileName(name));
    ASSERT_TRUE(admin->GetNetTransport()->UploadFile(local.c_str(), name, 1, &error, nullptr)) << error;
    EXPECT_TRUE(admin->ImportReport(0, name, &status, &id));

    auto standing = [&] {
        std::ifstream in(server.ConfigDir() + "/logon-standing");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string before = standing();
    ASSERT_TRUE(server.Connect("reader", "reader secret")); // its first log-on
    EXPECT_NE(standing(), before);
    EXPECT_GE(FreeOnDisk(), reserve);
}

// Writes that keep a reserve, at once: one that has passed its check and not yet written (held
// at the seam) counts as taken, so a second that would fit only in the same free bytes is
// refused, and the reserve is kept.
TEST(OrvServerDisk, WritesAtOnceDoNotShareTheFreeBytes)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    std::string first_name = g_disk + "/keep-free-1-XXXXXX", second_name = g_disk + "/keep-free-2-XXXXXX";
    const int first = ::mkstemp(first_name.data()), second = ::mkstemp(second_name.data());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const std::string chunk(kMiB, 'w');
    const KLT_U64 keep = FreeOnDisk() - kMiB - kMiB / 2; // one chunk fits above it, two do not
    int second_written = -1;
    KLT_SetKeepFreeHook([&] {
        if (second_written != -1)
            return;
        second_written = 2; // the second write's own pass through the seam
        second_written = KLT_WriteKeepingFree(second, chunk.data(), chunk.size(), keep);
    });
    EXPECT_EQ(KLT_WriteKeepingFree(first, chunk.data(), chunk.size(), keep), 1);
    KLT_SetKeepFreeHook({});
    EXPECT_EQ(second_written, 0);
    EXPECT_GE(FreeOnDisk(), keep);
    ::close(first);
    ::close(second);
    ::unlink(first_name.c_str());
    ::unlink(second_name.c_str());
}

// A profile's scan ends when the disk is filled by another account's upload to just above the
// reserve: its report, larger than what is left above it, is not stored, and the administrator
// can still save profiles.
TEST(OrvServerDisk, ScanReportsLeaveTheServerItsReserve)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(server.AddUser("writer", "writer secret", "store"), 0);
    const KLT_U64 reserve = 48 * kMiB / 20;
    // 20,000 names of 120 random characters: a report of about 1.6 MiB.
    std::mt19937 random(7);
    const std::string tree = server.Allowed() + "/many";
    std::filesystem::create_directories(tree);
    for (int i = 0; i < 20000; ++i) {
        std::string name(120, ' ');
        for (char &c : name)
            c = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        std::ofstream(tree + "/" + name);
    }
    // Whole chunks up to less than one above the reserve.
    const KLT_U64 fill = (FreeOnDisk() - reserve) / kMiB * kMiB;
    HeldUpload held(server.Connect("writer", "writer secret"));
    ASSERT_EQ(held.Announce(fill), 0u);
    ASSERT_TRUE(held.Send(fill));
    // The server writes what came meanwhile: an outside event, with a deadline a loaded machine meets.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (FreeOnDisk() >= reserve + kMiB && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LT(FreeOnDisk(), reserve + kMiB);

    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    ReportStoreEnv env;
    ASSERT_TRUE(admin->AddCommand("scan"));
    KLT_SizeCommand command(env.user.get());
    ASSERT_TRUE(admin->GetCommand("scan", &command));
    command.AddInputDir(tree.c_str());
    ASSERT_TRUE(admin->SetCommand("scan", &command));
    KLT_U32 task = 0, status = 0, last_task = 0, last_report = 0, files = 0, errors = 0;
    ASSERT_TRUE(admin->StartCommand("scan", 0, &task));
    // The scan runs in the server process: its end is polled.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(admin->GetCommandStatusEx("scan", &status, &last_task, &last_report, &files, &errors));
    } while (status == 11 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(120));
    EXPECT_EQ(files, 20000u);
    EXPECT_EQ(last_report, 0xFFFFFFFFu);
    EXPECT_GE(FreeOnDisk(), reserve);
    EXPECT_TRUE(admin->AddCommand("kept"));
}
