// The server's disk, at its default settings, on a small file system (a tmpfs of 48 MiB mounted
// over /tmp in a private mount namespace of this test, where the server and its directories
// live): uploads of one account cannot fill it, so that the server's own files can still be
// written. Skipped where no mount namespace can be made (the tests run as root in CI).
#include "orvserver_fixture.h"
#include "orvserver_peers.h"

#include "KLT_Report.h"
#include "KLT_SizeReport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

constexpr KLT_U64 kMiB = 1u << 20;
std::string g_skip;

class SmallDisk : public ::testing::Environment
{
public:
    // Before any thread starts: the namespace is the process's.
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            g_skip = std::string("no private mount namespace: ") + std::strerror(errno);
        else if (::mount("tmpfs", "/tmp", "tmpfs", 0, "size=48m,mode=1777") != 0)
            g_skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new SmallDisk);

KLT_U64 FreeOnTmp()
{
    struct statvfs st {};
    return ::statvfs("/tmp", &st) == 0 ? static_cast<KLT_U64>(st.f_bavail) * st.f_frsize : 0;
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
    while (FreeOnTmp() > 10 * kMiB && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LE(FreeOnTmp(), 10 * kMiB);

    EXPECT_EQ(HeldUpload(server.Connect("writer", "writer secret")).Announce(20 * kMiB), KLT_NET_ERR_NO_SPACE);
    ASSERT_TRUE(uploads[2]->Send(20 * kMiB));
    EXPECT_EQ(uploads[2]->End(), KLT_NET_ERR_NO_SPACE);
    EXPECT_GE(FreeOnTmp(), reserve);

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
    EXPECT_GE(FreeOnTmp(), reserve);
}
