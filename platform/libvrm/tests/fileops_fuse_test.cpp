// Copy, move, compress and gzip onto a destination without O_TMPFILE and RENAME_NOREPLACE: a
// FUSE mount (bindfs) in a private mount namespace, and the same fallbacks forced through the
// seam on an ordinary file system. Nothing partial may show under a real name; an existing
// target is never replaced.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_TempFiles.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

std::string g_dir, g_mount, g_skip, g_union, g_unionSkip;

// Mounts a FUSE file system with argv (its mount point last) and waits for it; "" or why not.
std::string MountFuse(const std::vector<std::string> &argv)
{
    mkdir(argv.back().c_str(), 0755);
    std::string out;
    if (FopTool(argv, &out) != 0)
        return argv[0] + " cannot mount here: " + out;
    // The tool returns once its file system is mounted (it goes to the background only then).
    struct statfs fs = {};
    return statfs(argv.back().c_str(), &fs) == 0 && fs.f_type == 0x65735546
               ? std::string()
               : "the FUSE mount of " + argv[0] + " did not appear";
}

class FuseEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!FopPrivateMounts(&g_skip)) {
            g_unionSkip = g_skip;
            return;
        }
        char dir[] = "/tmp/orv-fop-fuse-XXXXXX";
        if (!mkdtemp(dir)) {
            g_skip = g_unionSkip = "no temporary directory";
            return;
        }
        g_dir = dir;
        mkdir((g_dir + "/backing").c_str(), 0755);
        mkdir((g_dir + "/ubacking").c_str(), 0755);
        g_mount = g_dir + "/mnt";
        g_skip = MountFuse({"bindfs", g_dir + "/backing", g_mount});
        // A FUSE file system without use_ino: a new name of a file shows a new inode number.
        g_union = g_dir + "/union";
        g_unionSkip = MountFuse({"unionfs-fuse", "-o", "cow", g_dir + "/ubacking=RW", g_union});
    }
    void TearDown() override
    {
        if (g_dir.empty())
            return;
        umount2(g_mount.c_str(), MNT_DETACH);
        umount2(g_union.c_str(), MNT_DETACH);
        FopFixture::RemoveTree(g_dir);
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

KLT_U32 Zip(const std::string &input, const std::string &dest, KLT_U32 mode, int move = 0, std::string *log = nullptr)
{
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestFile("out.zip");
    cmd.SetDestMode(mode);
    cmd.SetZipLevel(6);
    cmd.SetMove(move);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    if (!m.Init(&cmd) || !m.StartProcess())
        return 0;
    KLT_U32 status = FopRunToEnd(&m);
    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); log && item; item = item->next)
        *log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    return status;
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

// Compress and remove into a FUSE file system without use_ino: the commit's fallback (a hard
// link and an unlink) gives the archive another inode number than the file written; the
// archive is judged by what was written, and the sources go.
TEST(FileOpsFuse, CompressAndRemoveIntoAFuseMountWithoutUseIno)
{
    if (!g_unionSkip.empty())
        GTEST_SKIP() << g_unionSkip;
    for (KLT_U32 mode : {0u, 4u}) {
        SCOPED_TRACE(mode ? "gzip" : "zip");
        FopFixture fx;
        std::string ref = fx.Base() + "/ref", out, log;
        ASSERT_EQ(FopTool({"cp", "-a", fx.Src(), ref}), 0);
        const std::string dest = FreshDest(g_union, mode ? "gz" : "zip");
        ASSERT_EQ(Zip(fx.Src(), dest, mode, 1, &log), 1u) << log;
        for (const std::string &f : fx.Files())
            EXPECT_FALSE(FopFixture::Exists(f)) << f;
        if (mode) {
            ASSERT_EQ(FopTool({"gzip", "-dc", dest + "/src/sub/deep/file.dat.gz"}, &out), 0);
            EXPECT_EQ(out, FopFixture::Read(ref + "/sub/deep/file.dat"));
        } else {
            EXPECT_EQ(FopTool({"unzip", "-tq", dest + "/out.zip"}, &out), 0) << out;
        }
        EXPECT_EQ(Leftovers(dest), "");
    }
}

namespace {

// What an engine does with the entry `name` of dir: a move to dir/../out (one file system),
// a trash of the file chosen by a rule, a trash of the file as the whole input.
enum RenameEngine { kMoveOnOneFs, kTrashByRule, kTrashWhole };

std::string RunRenameEngine(RenameEngine e, const std::string &dir, const std::string &name, KLT_U32 *status)
{
    std::unique_ptr<KLT_FileOpManager> m;
    int ok = 0;
    if (e == kMoveOnOneFs) {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(dir.c_str());
        cmd.SetDestDir((dir + "/../out").c_str());
        cmd.SetMove(1);
        FopEntryByEntry(&cmd, dir + "/.."); // its files renamed one by one
        auto *copy = new KLT_CopyManager(nullptr, nullptr, nullptr);
        m.reset(copy);
        ok = copy->Init(&cmd);
    } else {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(e == kTrashWhole ? (dir + "/" + name).c_str() : dir.c_str()); // a file input is taken as it is
        if (e == kTrashByRule)
            static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData("txt");
        cmd.SetDeleteKind(0);
        auto *del = new KLT_DelManager(nullptr, nullptr, nullptr);
        m.reset(del);
        ok = del->Init(&cmd);
    }
    if (!ok || !m->StartProcess())
        return "did not start";
    *status = FopRunToEnd(m.get());
    std::string log;
    for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    return log;
}

} // namespace

// Where a rename without replacing is done by a link and an unlink (unionfs-fuse answers
// RENAME_NOREPLACE with EINVAL; and the same way forced on an ordinary file system), another
// program puts a new file in the old name once the first link is made: the old name goes only
// while it holds the entry linked, so the new file stays, and the run says so. The entries
// moved are where they went, and the other one's old name is gone.
TEST(FileOpsFuse, RenameByLinkLeavesAnEntryPutInTheOldName)
{
    FopFixture fx;
    fx.IsolateHome();
    struct Place
    {
        const char *what;
        std::string base;
        unsigned fallbacks;
    } places[] = {{"forced", fx.Base(), KLT_FS_NO_NOREPLACE}, {"unionfs-fuse", g_union, 0}};
    for (const Place &place : places) {
        if (!place.fallbacks && !g_unionSkip.empty()) {
            std::cout << "[ SKIPPED  ] " << place.what << ": " << g_unionSkip << "\n";
            continue;
        }
        for (RenameEngine e : {kMoveOnOneFs, kTrashByRule, kTrashWhole}) {
            SCOPED_TRACE(testing::Message() << place.what << ", engine " << e);
            const std::string dir = FreshDest(place.base, "in");
            FreshDest(place.base, "out");
            const std::vector<std::string> names = e == kTrashWhole ? std::vector<std::string>{"f.txt"}
                                                                    : std::vector<std::string>{"f.txt", "g.txt"};
            for (const std::string &name : names)
                FopFixture::Write(dir + "/" + name, "walked " + name + "\n");
            std::string replaced; // the name the other program took
            KLT_SetRenameLinkHook(FopReplaceOnce(&replaced));
            KLT_SetFsFallbacks(place.fallbacks);
            KLT_U32 status = 0;
            std::string log = RunRenameEngine(e, dir, "f.txt", &status);
            KLT_SetFsFallbacks(0);
            KLT_SetRenameLinkHook(nullptr);
            ASSERT_FALSE(replaced.empty()) << log;
            EXPECT_EQ(status, 22u) << log;
            EXPECT_EQ(log, dir + "/" + replaced + ": Another entry took its name while it was moved; that entry is left alone\n");
            for (const std::string &name : names) {
                EXPECT_EQ(FopFixture::Read(dir + "/" + name), name == replaced ? "new\n" : "") << name << "\n" << log;
                std::string out;
                FopTool({"grep", "-rlx", "walked " + name, place.base, fx.Base() + "/xdg-data"}, &out);
                EXPECT_NE(out.find(e == kMoveOnOneFs ? "/out/in/" + name : "/files/" + name), std::string::npos)
                    << "the walked file where it went: " << out << log;
            }
            EXPECT_EQ(Leftovers(dir), "");
        }
    }
}
