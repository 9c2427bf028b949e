// Copy, move and compress onto a full disk: an 8 MB tmpfs mounted in a private mount namespace.
// Each run must end aborted (24) with the reason, leave nothing partial, and keep every source
// byte at its source or, verified, at its target.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both strings are filled once, before any test runs, and shared by all four tests. A non-empty
// g_skip makes a test skip before it touches g_mount.
std::string g_mount;
std::string g_skip;

class TmpfsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { g_mount = FopMountTmpfs("size=8m", &g_skip); }
    void TearDown() override { FopUnmount(g_mount); }
};
// Initialising this variable registers the environment before main runs, so SetUp comes ahead of
// the first test. GoogleTest owns the object and deletes it, so nothing here may free it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new TmpfsEnvironment);

// A xorshift generator: the same seed gives the same bytes, and bits 24 to 31 of each state become
// one byte. The state must not be zero, as it would then stay zero; a 32-bit seed changes only the
// low half of the constant, so the high half keeps it non-zero.
std::string Random(size_t n, unsigned seed)
{
    std::string s(n, 0);
    unsigned long long x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// 12 files of 1.5 MB (18 MB, more than the disk holds), incompressible.
std::map<std::string, std::string> BuildSource(const std::string &src)
{
    std::map<std::string, std::string> files;
    mkdir(src.c_str(), 0755);
    mkdir((src + "/d").c_str(), 0755);
    for (unsigned i = 0; i < 12; ++i) {
        // Even numbers land at the top and odd ones in the subdirectory, giving "f0", "d/f1", "f2"
        // and so on. These keys are relative to src, and the tests use them to look a file up on
        // either side.
        std::string rel = (i % 2 ? "d/f" : "f") + std::to_string(i);
        // The index is the seed, so no two files are alike and one written under another's name is
        // noticed.
        files[rel] = Random(1536 * 1024, i);
        FopFixture::Write(src + "/" + rel, files[rel]);
    }
    return files;
}

// The tmpfs outlives a single test, so leftovers from an earlier run would use up part of the 8 MB
// and show up in the listings.
void CleanMount()
{
    DIR *d = opendir(g_mount.c_str());
    std::vector<std::string> names;
    // Names are gathered first and removed after closedir, so the directory does not change while
    // it is being read. Without the dot filter the mount itself and its parent would be handed to
    // RemoveTree.
    while (dirent *e = d ? readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    for (auto &n : names)
        FopFixture::RemoveTree(g_mount + "/" + n);
}

// Every file below dir, relative names.
void ListFiles(const std::string &dir, const std::string &rel, std::vector<std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        // At the top level rel is empty and the bare name is used, so results never begin with a
        // slash.
        std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is listed as an entry and not
        // descended into.
        lstat((dir + "/" + e->d_name).c_str(), &st);
        if (S_ISDIR(st.st_mode))
            ListFiles(dir + "/" + e->d_name, r, out);
        else
            out->push_back(r);
    }
    if (d)
        closedir(d);
}

} // namespace

TEST(FileOpsDiskFull, CopyAndMoveAbortWithNothingPartial)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    // 0 copies and 1 moves. Each pass has its own fixture and starts with an emptied mount.
    for (int move : {0, 1}) {
        FopFixture fx;
        CleanMount();
        std::string src = fx.Base() + "/big";
        // The expected contents stay in memory, because after a move the source file may be gone
        // and could not serve for comparison.
        auto files = BuildSource(src);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(src.c_str());
        cmd.SetDestDir(g_mount.c_str());
        cmd.SetMove(move);
        cmd.SetStreamCount(2);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 24u);
        EXPECT_EQ(m.GetAbortStatusCode(), KLT_ABORT_DISK_FULL);
        EXPECT_NE(std::string(m.GetStatusString()).find("disk is full"), std::string::npos) << m.GetStatusString();
        std::vector<std::string> copied;
        ListFiles(g_mount, "", &copied);
        // At most five files fit, as 5 x 1.5 MB is 7.5 MB and a sixth would need 9 MB. At least
        // one must have arrived, or the content loop below would check nothing.
        EXPECT_GT(copied.size(), 0u) << "some files fit";
        // The totals shown once the run has ended count what was done, not what was found.
        EXPECT_EQ(m.GetTotalFiles(), copied.size());
        EXPECT_EQ(m.GetTotalFiles(), m.GetCopyFiles());
        EXPECT_EQ(m.GetTotalSpace(), m.GetCopySpace());
        for (const auto &rel : copied) {
            // rfind with position 0 tests for the prefix only. It has to hold before substr(4)
            // turns "big/d/f1" into the key "d/f1"; at() throws for a name that was never a
            // source.
            ASSERT_EQ(rel.rfind("big/", 0), 0u) << "no temporary file left: " << rel;
            EXPECT_EQ(FopFixture::Read(g_mount + "/" + rel), files.at(rel.substr(4))) << "a whole copy: " << rel;
        }
        for (const auto &f : files) {
            bool atSource = FopFixture::Exists(src + "/" + f.first);
            bool atTarget = FopFixture::Exists(g_mount + "/big/" + f.first);
            if (atSource) {
                EXPECT_EQ(FopFixture::Read(src + "/" + f.first), f.second);
            }
            if (atTarget) {
                EXPECT_EQ(FopFixture::Read(g_mount + "/big/" + f.first), f.second);
            }
            // An aborted move may leave a file on either side, or on both. What counts is that at
            // least one copy exists, and the checks above require each existing copy to be whole.
            EXPECT_TRUE(atSource || atTarget) << f.first;
            if (!move) {
                EXPECT_TRUE(atSource);
            }
        }
    }
}

TEST(FileOpsDiskFull, ZipAbortsWithoutAnArchive)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    // Random data does not shrink, so even at level 6 the archive of 18 MB cannot fit and both
    // passes must abort.
    for (int move : {0, 1}) {
        FopFixture fx;
        CleanMount();
        std::string src = fx.Base() + "/big";
        auto files = BuildSource(src);
        KLT_ZipCommand cmd(nullptr);
        cmd.AddInputDir(src.c_str());
        cmd.SetDestDir(g_mount.c_str());
        cmd.SetDestFile("full.zip");
        cmd.SetZipLevel(6);
        cmd.SetStreamCount(2);
        cmd.SetMove(move);
        KLT_ZipManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 24u);
        EXPECT_EQ(m.GetAbortStatusCode(), KLT_ABORT_DISK_FULL) << m.GetStatusString();
        EXPECT_NE(std::string(m.GetStatusString()).find("disk is full"), std::string::npos) << m.GetStatusString();
        std::vector<std::string> left;
        ListFiles(g_mount, "", &left);
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(left.empty()) << left.front();
        // This holds for the move pass too: with no finished archive to hold the data, no source
        // may be deleted.
        for (const auto &f : files)
            EXPECT_EQ(FopFixture::Read(src + "/" + f.first), f.second) << "sources stay: " << f.first;
    }
}

TEST(FileOpsDiskFull, TrashOnAnotherMountUsesItsTopDirectory)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    FopFixture fx;
    fx.IsolateHome(); // the home trash lies on another file system than the tmpfs
    CleanMount();
    mkdir((g_mount + "/dir").c_str(), 0755);
    FopFixture::Write(g_mount + "/dir/file.txt", "on the tmpfs\n");
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir((g_mount + "/dir/file.txt").c_str());
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    std::string bin = g_mount + "/.Trash-" + std::to_string(getuid());
    EXPECT_EQ(FopFixture::Read(bin + "/files/file.txt"), "on the tmpfs\n");
    // Path is relative to the top of the mount, not absolute. The newlines on both sides make the
    // search match the whole line.
    EXPECT_NE(FopFixture::Read(bin + "/info/file.txt.trashinfo").find("\nPath=dir/file.txt\n"), std::string::npos);
    EXPECT_FALSE(FopFixture::Exists(fx.Base() + "/xdg-data/Trash/files/file.txt")) << "never copied across devices";
    // An outside tool must find the entry too and join the relative Path with the mount to get the
    // original location.
    std::string out;
    FopTool({"trash-list"}, &out);
    EXPECT_NE(out.find(g_mount + "/dir/file.txt"), std::string::npos) << out;
}

// On another file system than the home trash, $topdir/.Trash/$uid is used only when it is the
// user's own directory and not a link; else $topdir/.Trash-$uid.
TEST(FileOpsTrash, SharedTrashOfAnotherOwnerOrALinkIsNotUsed)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    const std::string uid = std::to_string(getuid());
    for (int kind : {0, 1}) { // 0: owned by another user, 1: a link
        FopFixture fx;
        fx.IsolateHome(); // the home trash is on another device than the mount
        CleanMount();
        const std::string shared = g_mount + "/.Trash";
        mkdir(shared.c_str(), 01777);
        // mkdir applies the umask to its mode, so chmod sets the sticky, world-writable bits
        // exactly. With .Trash itself in order, only the uid entry inside it can be the reason to
        // turn it down.
        chmod(shared.c_str(), 01777);
        const std::string mine = shared + "/" + uid;
        if (kind == 0) {
            mkdir(mine.c_str(), 0777);
            // Open to everyone, so a failed write cannot be what keeps the file out; the owner has
            // to be looked at.
            chmod(mine.c_str(), 0777);
            if (chown(mine.c_str(), 54321, 54321) != 0)
                GTEST_SKIP() << "changing an owner needs root";
        } else {
            ASSERT_EQ(symlink(fx.Outside().c_str(), mine.c_str()), 0);
        }
        FopFixture::Write(g_mount + "/secret", "root only\n");
        chmod((g_mount + "/secret").c_str(), 0600);
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir((g_mount + "/secret").c_str());
        KLT_DelManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        EXPECT_EQ(FopFixture::Read(g_mount + "/.Trash-" + uid + "/files/secret"), "root only\n");
        std::vector<std::string> elsewhere;
        ListFiles(kind == 0 ? mine : fx.Outside(), "", &elsewhere);
        // The directory behind the link already holds target.txt, so exactly that one name may be
        // listed, while the foreign-owned directory must stay empty.
        EXPECT_EQ(elsewhere, kind == 0 ? std::vector<std::string>{} : std::vector<std::string>{"target.txt"});
        // The mount is still there after this test, so the foreign-owned directory or the link is
        // cleared away here.
        CleanMount();
    }
}
