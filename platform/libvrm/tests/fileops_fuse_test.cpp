// Copy, move, compress and gzip onto a destination without O_TMPFILE and RENAME_NOREPLACE: a
// FUSE mount (bindfs) in a private mount namespace, and the same fallbacks forced through the
// seam on an ordinary file system. Nothing partial may show under a real name; an existing
// target is never replaced.
#include "KLT_CopyManager.h"
#include "KLT_TempFiles.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace {

std::string g_backing, g_mount, g_skip;

class FuseEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!FopPrivateMounts(&g_skip))
            return;
        char dir[] = "/tmp/orv-fop-fuse-XXXXXX";
        if (!mkdtemp(dir)) {
            g_skip = "no temporary directory";
            return;
        }
        g_backing = std::string(dir) + "/backing";
        g_mount = std::string(dir) + "/mnt";
        mkdir(g_backing.c_str(), 0755);
        mkdir(g_mount.c_str(), 0755);
        std::string out;
        if (FopTool({"bindfs", g_backing, g_mount}, &out) != 0) {
            g_skip = "bindfs cannot mount here: " + out;
            return;
        }
        // The mount is there when bindfs returns; wait for it all the same (an outside event).
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct statfs fs = {};
        while ((statfs(g_mount.c_str(), &fs) != 0 || fs.f_type != 0x65735546) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (fs.f_type != 0x65735546)
            g_skip = "the FUSE mount did not appear";
    }
    void TearDown() override
    {
        if (!g_mount.empty()) {
            umount2(g_mount.c_str(), MNT_DETACH);
            FopFixture::RemoveTree(g_mount.substr(0, g_mount.rfind('/')));
        }
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new FuseEnvironment);

// A fresh empty directory on the destination under test.
std::string FreshDest(const std::string &base, const char *name)
{
    std::string dir = base + "/" + name;
    FopFixture::RemoveTree(dir);
    mkdir(dir.c_str(), 0755);
    return dir;
}

KLT_U32 Copy(const std::string &input, const std::string &dest, int move, KLT_U32 *errors = nullptr)
{
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(move);
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    if (!m.Init(&cmd) || !m.StartProcess())
        return 0;
    KLT_U32 status = FopRunToEnd(&m);
    if (errors)
        *errors = m.GetProcessLog()->GetErrorCount();
    return status;
}

KLT_U32 Zip(const std::string &input, const std::string &dest, KLT_U32 mode)
{
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestFile("out.zip");
    cmd.SetDestMode(mode);
    cmd.SetZipLevel(6);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    if (!m.Init(&cmd) || !m.StartProcess())
        return 0;
    return FopRunToEnd(&m);
}

// No temporary file of the engines left anywhere below dir.
std::string Leftovers(const std::string &dir)
{
    std::string out;
    FopTool({"find", dir, "-name", ".orv-*"}, &out);
    return out;
}

void CheckDestination(const std::string &dest)
{
    FopFixture fx;
    std::string out;
    // copy; an existing target is kept and logged, never replaced
    ASSERT_EQ(Copy(fx.Src(), FreshDest(dest, "copy"), 0), 1u);
    EXPECT_EQ(FopTool({"diff", "-r", "--no-dereference", fx.Src(), dest + "/copy/src"}, &out), 0) << out;
    FopFixture::Write(dest + "/copy/src/plain.txt", "kept\n");
    KLT_U32 errors = 0;
    EXPECT_EQ(Copy(fx.Src(), dest + "/copy", 0, &errors), 22u);
    EXPECT_GE(errors, 1u);
    EXPECT_EQ(FopFixture::Read(dest + "/copy/src/plain.txt"), "kept\n");
    // move across file systems
    std::string ref = fx.Base() + "/ref";
    ASSERT_EQ(FopTool({"cp", "-a", fx.Src(), ref}), 0);
    ASSERT_EQ(Copy(fx.Src(), FreshDest(dest, "move"), 1), 1u);
    EXPECT_EQ(FopTool({"diff", "-r", "--no-dereference", ref, dest + "/move/src"}, &out), 0) << out;
    EXPECT_FALSE(FopFixture::Exists(fx.Src()));
    // an archive and gzip files
    ASSERT_EQ(Zip(ref, FreshDest(dest, "zip"), 0), 1u);
    EXPECT_EQ(FopTool({"unzip", "-tq", dest + "/zip/out.zip"}, &out), 0) << out;
    ASSERT_EQ(Zip(ref, FreshDest(dest, "gz"), 4), 1u);
    ASSERT_EQ(FopTool({"gzip", "-dc", dest + "/gz/ref/sub/deep/file.dat.gz"}, &out), 0);
    EXPECT_EQ(out, FopFixture::Read(ref + "/sub/deep/file.dat"));
    EXPECT_EQ(Leftovers(dest), "");
}

} // namespace

TEST(FileOpsFuse, WritesThroughAFuseMount)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    CheckDestination(g_mount);
}

TEST(FileOpsFuse, WritesWithTheFallbacksForced)
{
    FopFixture fx;
    KLT_SetFsFallbacks(KLT_FS_NO_TMPFILE | KLT_FS_NO_NOREPLACE);
    CheckDestination(fx.Dst());
    KLT_SetFsFallbacks(KLT_FS_NO_TMPFILE | KLT_FS_NO_NOREPLACE | KLT_FS_NO_LINKS);
    CheckDestination(fx.Dst());
    KLT_SetFsFallbacks(0);
}
