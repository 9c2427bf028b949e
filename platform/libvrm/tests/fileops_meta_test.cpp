// The metadata that copy, move and the trash give what they make, side by side with mv and cp on
// the same files: POSIX ACLs (access and default), extended attributes and file capabilities,
// on tmpfs file systems (which carry both) in a private mount namespace.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string g_a, g_b; // two tmpfs file systems
std::string g_skip;

class MetaEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_a = FopMountTmpfs("size=16m", &g_skip);
        if (g_skip.empty())
            g_b = FopMountTmpfs("size=16m", &g_skip);
    }
    void TearDown() override
    {
        FopUnmount(g_b);
        FopUnmount(g_a);
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new MetaEnvironment);

#define NEED_MOUNTS()                                                                                                  \
    if (!g_skip.empty())                                                                                               \
    GTEST_SKIP() << g_skip

int Sh(const std::string &command, std::string *out = nullptr) { return FopTool({"/bin/sh", "-c", command}, out); }

// What of an entry the comparison looks at: its mode, owner, ACLs and attributes (the names of
// the file, which differ, left out).
std::string Meta(const std::string &path)
{
    std::string mode, acl, attrs;
    Sh("stat -c '%A %u:%g' '" + path + "'", &mode);
    Sh("getfacl -cp '" + path + "' 2>&1", &acl);
    Sh("getfattr -h -d -m - --absolute-names '" + path + "' 2>&1 | grep -v '^# file:'", &attrs);
    return mode + acl + attrs;
}

// A file, a directory and a FIFO whose owning group may not reach them while an ACL lets a named
// user in (so the group bits show the ACL's mask), with a default ACL, a user attribute, and as
// root trusted attributes (on a symbolic link too) and a file capability.
void MakeTree(const std::string &top)
{
    const bool root = geteuid() == 0;
    std::string out;
    const std::string cmd = "set -e; mkdir -p '" + top + "/d/sub'; echo data > '" + top + "/d/f'; cd '" + top + "';" +
                            "chmod 600 d/f; chmod 700 d d/sub; mkfifo -m 600 d/p; ln -s f d/l;"
                            "setfacl -m u:4343:rw,g::---,o::--- d/f d/p; setfacl -m u:4343:rwx,g::--- d/sub;"
                            "setfacl -d -m u:4343:rwx d/sub; setfattr -n user.note -v kept d/f; setfattr -n user.note -v dir d/sub;" +
                            (root ? "setfattr -n trusted.t -v t d/f; setfattr -n trusted.t -v t d/sub; setcap cap_net_raw+ep d/f;"
                                    "setfattr -n trusted.t -v t d/p; setfattr -h -n trusted.t -v t d/l;"
                                  : "");
    ASSERT_EQ(Sh(cmd + " 2>&1", &out), 0) << out;
}

KLT_U32 RunCopy(const std::string &input, const std::string &dest, int move, KLT_U32 bits, std::string *log,
                KLT_U32 verify = 0)
{
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(move);
    cmd.AddMetaDataFlags(bits);
    cmd.SetVerify(verify);
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    if (!m.Init(&cmd) || !m.StartProcess())
        return 0;
    KLT_U32 status = FopRunToEnd(&m);
    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        *log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    return status;
}

} // namespace

// A move within one file system and across two keeps the ACLs, default ACLs and attributes of
// files and directories as mv does; the copy that carries owner, ACLs and attributes keeps them
// as cp -a does.
TEST(FileOpsMeta, MoveAndFullCopyKeepWhatMvAndCpKeep)
{
    NEED_MOUNTS();
    struct Case
    {
        const char *what;
        std::string to; // the file system the output goes to
        int move;
        const char *tool;
    } cases[] = {{"move within one file system", g_a, 1, "mv"},
                 {"move across file systems", g_b, 1, "mv"},
                 {"copy with owner, ACLs and attributes", g_b, 0, "cp -a"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *who : {"tool", "engine"}) {
            const std::string src = g_a + "/src-" + who, dest = c.to + "/out-" + who;
            FopFixture::RemoveTree(src);
            FopFixture::RemoveTree(dest);
            MakeTree(src);
            ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
            if (std::string(who) == "tool") {
                ASSERT_EQ(Sh(std::string(c.tool) + " '" + src + "/d' '" + dest + "/'"), 0);
            } else {
                std::string log;
                EXPECT_EQ(RunCopy(src + "/d", dest, c.move, c.move ? 0 : 0x2 | 0x8 | 0x20, &log), 1u) << log;
            }
        }
        for (const char *rel : {"d", "d/f", "d/sub", "d/p", "d/l"})
            EXPECT_EQ(Meta(c.to + "/out-engine/" + rel), Meta(c.to + "/out-tool/" + rel)) << rel;
        // Made later in the moved directory, a file inherits its default ACL.
        for (const char *who : {"tool", "engine"})
            FopFixture::Write(c.to + "/out-" + who + "/d/sub/new", "x");
        EXPECT_EQ(Meta(c.to + "/out-engine/d/sub/new"), Meta(c.to + "/out-tool/d/sub/new"));
    }
}

// A copy that carries no ACL gives the owning group no more than the source's ACL gave it
// (where the group bits show the mask), and never more than cp does.
TEST(FileOpsMeta, CopyWithoutAclsNeverWidensTheGroupBits)
{
    NEED_MOUNTS();
    const std::string src = g_a + "/widen", dest = g_b + "/widen-out", tool = g_b + "/widen-cp";
    for (const std::string &d : {src, dest, tool}) {
        FopFixture::RemoveTree(d);
        mkdir(d.c_str(), 0755);
    }
    std::string out;
    ASSERT_EQ(Sh("set -e; cd '" + src + "'; echo x > f; chmod 670 f; setfacl -m u:4343:rwx,g::--- f; mkdir d; chmod 770 d;"
                 "setfacl -m u:4343:rwx,g::r-x d; mkfifo -m 670 p; setfacl -m u:4343:rwx,g::--- p 2>&1",
                 &out),
              0)
        << out;
    ASSERT_EQ(Sh("cp -r '" + src + "' '" + tool + "/'"), 0);
    std::string log;
    EXPECT_EQ(RunCopy(src, dest, 0, 0, &log), 1u) << log;
    for (const char *rel : {"widen/f", "widen/d", "widen/p"}) {
        struct stat ours, cp;
        ASSERT_EQ(lstat((dest + "/" + rel).c_str(), &ours), 0);
        ASSERT_EQ(lstat((tool + "/" + rel).c_str(), &cp), 0);
        EXPECT_EQ(ours.st_mode & 070 & ~(cp.st_mode & 070), 0u) << rel << ": ours " << std::oct << ours.st_mode << ", cp " << cp.st_mode;
    }
    struct stat f, d, p;
    ASSERT_EQ(lstat((dest + "/widen/f").c_str(), &f), 0);
    ASSERT_EQ(lstat((dest + "/widen/d").c_str(), &d), 0);
    ASSERT_EQ(lstat((dest + "/widen/p").c_str(), &p), 0);
    EXPECT_EQ(f.st_mode & 0777, 0600u);
    EXPECT_EQ(d.st_mode & 0777, 0750u);
    EXPECT_EQ(p.st_mode & 0777, 0600u);
}

// Where the source's access ACL cannot be read (a sandbox refusing the call, with any of the
// errors it may answer), a copy or a move cannot tell the group's rights from the ACL's mask: the
// target gives the group nothing and is no set-ID program, and the run says so for the file.
TEST(FileOpsMeta, AclThatCannotBeReadOpensNothingToTheGroup)
{
    NEED_MOUNTS();
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    const std::string src = g_a + "/unread";
    for (int error : {EPERM, ENOSYS, EOPNOTSUPP}) {
        for (int move : {0, 1}) {
            const std::vector<RefusedCall> refused = {{SYS_fgetxattr, error}, {SYS_getxattr, error}};
            SCOPED_TRACE(RefusalsName(refused) + (move ? ", move" : ", copy"));
            const std::string dest = g_b + "/unread-out";
            FopFixture::RemoveTree(src);
            FopFixture::RemoveTree(dest);
            ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
            std::string out;
            ASSERT_EQ(Sh("set -e; cd '" + src + "'; echo x > f; chmod 670 f; setfacl -m u:4343:rwx,g::--- f; echo x > run;"
                             "chmod 4750 run; setfacl -m u:4343:r-x,g::--- run; chmod 4750 run; mkfifo -m 670 p;"
                             "setfacl -m u:4343:rwx,g::--- p 2>&1",
                         &out),
                      0)
                << out;
            EXPECT_EQ(InRefusingChild(refused,
                                      [&] {
                                          std::string log;
                                          KLT_U32 status = RunCopy(src, dest, move, 0, &log);
                                          std::string why;
                                          for (const char *name : {"f", "run", "p"}) {
                                              const std::string path = src + "/" + name;
                                              if (log.find(path + ": ") == std::string::npos)
                                                  why += std::string("not logged: ") + name + "\n";
                                          }
                                          return status == 22 ? why : why + "status " + std::to_string(status) + "\n" + log;
                                      }),
                      "");
            for (const char *name : {"f", "run", "p"}) {
                struct stat st;
                ASSERT_EQ(lstat((dest + "/unread/" + name).c_str(), &st), 0) << name;
                EXPECT_EQ(st.st_mode & (070 | S_ISUID | S_ISGID), 0u) << name << ": " << std::oct << st.st_mode;
            }
            EXPECT_EQ(FopFixture::Exists(src + "/f"), !move);
        }
    }
}

// Where the attributes cannot be listed (a sandbox refusing the call, also with the answer of a
// file system without them), a move across two file systems logs each file and directory whose
// attributes stay behind, and says so; one within a file system renames the directory whole,
// which keeps them all, as mv does.
TEST(FileOpsMeta, AttributesThatCannotBeListedAreLoggedByTheMove)
{
    NEED_MOUNTS();
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    const std::string src = g_a + "/unlisted";
    for (int error : {EPERM, EOPNOTSUPP}) {
        for (const std::string &to : {g_a, g_b}) {
            const std::vector<RefusedCall> refused = {{SYS_flistxattr, error}, {SYS_listxattr, error}};
            SCOPED_TRACE(RefusalsName(refused) + (to == g_a ? ", within" : ", across"));
            const std::string dest = to + "/unlisted-out";
            FopFixture::RemoveTree(src);
            FopFixture::RemoveTree(dest);
            ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
            std::string out;
            ASSERT_EQ(Sh("set -e; mkdir -p '" + src + "/d'; cd '" + src + "'; echo x > d/f; setfattr -n user.note -v f d/f;"
                             "setfattr -n user.note -v d d 2>&1",
                         &out),
                      0)
                << out;
            EXPECT_EQ(InRefusingChild(refused,
                                      [&] {
                                          std::string log;
                                          KLT_U32 status = RunCopy(src + "/d", dest, 1, 0, &log);
                                          std::string why;
                                          if (to == g_b && log.find("extended attributes") == std::string::npos)
                                              why += "the attributes left behind not logged\n";
                                          return status == (to == g_b ? 22u : 1u) ? why : why + "status " + std::to_string(status) + "\n" + log;
                                      }),
                      "");
            EXPECT_TRUE(FopFixture::Exists(dest + "/d/f"));
            if (to == g_a) {
                std::string out;
                Sh("getfattr -n user.note --absolute-names '" + dest + "/d/f' 2>&1", &out);
                EXPECT_NE(out.find("user.note=\"f\""), std::string::npos) << out;
            }
        }
    }
}

// A set-user-ID program (as root also one with a file capability) whose access ACL keeps a named
// user out: a copy or move that leaves the ACL behind (not carried, or a target file system
// without ACLs) keeps neither the set-ID bits nor the capability, which would let that user run
// it with its owner's rights; cp -r gives no set-ID bits either.
TEST(FileOpsMeta, TargetWithoutTheSourcesAclIsNoPrivilegedProgram)
{
    NEED_MOUNTS();
    const bool root = geteuid() == 0;
    const std::string bare = g_b + "/priv-bare";
    if (root) {
        mkdir(bare.c_str(), 0755);
        ASSERT_EQ(mount("ramfs", bare.c_str(), "ramfs", 0, nullptr), 0);
    }
    struct Case
    {
        const char *what;
        std::string to;
        int move;
        KLT_U32 bits;
        bool needsRoot;
    } cases[] = {{"copy", g_b, 0, 0, false},
                 {"copy with owner and attributes", g_b, 0, 0x2 | 0x20, true},
                 {"move to a file system without ACLs", bare, 1, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        const std::string src = g_a + "/priv", dest = c.to + "/priv-out";
        FopFixture::RemoveTree(src);
        FopFixture::RemoveTree(dest);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        std::string out, log;
        ASSERT_EQ(Sh("set -e; cd '" + src + "'; echo x > run; chmod 4755 run; setfacl -m u:4343:--- run;" +
                         (root ? "setcap cap_net_raw+ep run; chmod 4755 run;" : "") + " 2>&1",
                     &out),
                  0)
            << out;
        RunCopy(src, dest, c.move, c.bits, &log);
        struct stat st;
        ASSERT_EQ(lstat((dest + "/priv/run").c_str(), &st), 0) << log;
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << std::oct << st.st_mode;
        Sh("getfattr -n security.capability --absolute-names '" + dest + "/priv/run' 2>/dev/null", &out);
        EXPECT_EQ(out, "");
        FopFixture::RemoveTree(dest);
    }
    if (root)
        umount2(bare.c_str(), MNT_DETACH);
}

// A move to a file system that keeps no attributes: each file whose attribute cannot be set
// is logged, and still counts as moved, as mv warns and moves.
TEST(FileOpsMeta, AttributeThatCannotBeSetIsLoggedAndTheMoveCounts)
{
    NEED_MOUNTS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system without attributes";
    const std::string bare = g_b + "/bare", src = g_a + "/attr";
    FopFixture::RemoveTree(src);
    mkdir(src.c_str(), 0755);
    mkdir(bare.c_str(), 0755);
    ASSERT_EQ(mount("ramfs", bare.c_str(), "ramfs", 0, nullptr), 0);
    FopFixture::Write(src + "/a", "a");
    FopFixture::Write(src + "/b", "b");
    ASSERT_EQ(Sh("setfattr -n user.note -v kept '" + src + "/a'"), 0);
    std::string log;
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(src.c_str());
    cmd.SetDestDir(bare.c_str());
    cmd.SetMove(1);
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    EXPECT_EQ(m.GetCopyFiles(), 2u);
    EXPECT_EQ(m.GetProcessLog()->GetErrorCount(), 1u);
    auto *item = m.GetProcessLog()->GetOperationList()->GetHead();
    ASSERT_TRUE(item);
    EXPECT_EQ(std::string(item->GetValue()->GetName()), src + "/a");
    EXPECT_NE(std::string(item->GetValue()->GetDescription()).find("user.note"), std::string::npos)
        << item->GetValue()->GetDescription();
    EXPECT_EQ(FopFixture::Read(bare + "/attr/a"), "a");
    EXPECT_FALSE(FopFixture::Exists(src + "/a"));
    umount2(bare.c_str(), MNT_DETACH);
}

// Root trashes a user's set-group-ID directory on an overlay, whose lower layer the kernel will
// not rename whole: the directory rebuilt in the trash keeps its owner and group as a rename
// does, and so its set-group-ID bit only with them; never a set-ID directory of root's.
TEST(FileOpsMeta, TrashRebuildKeepsTheOwnerOrDropsTheSetIdBits)
{
    NEED_MOUNTS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount an overlay and own for others";
    FopFixture fx;
    fx.IsolateHome();
    const std::string p = g_a + "/ovl";
    FopFixture::RemoveTree(p);
    for (const char *d : {"", "/lower", "/lower/d", "/up", "/work", "/m"})
        mkdir((p + d).c_str(), 0755);
    FopFixture::Write(p + "/lower/d/f", "f");
    ASSERT_EQ(chown((p + "/lower/d").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod((p + "/lower/d").c_str(), 02777), 0);
    const std::string options = "lowerdir=" + p + "/lower,upperdir=" + p + "/up,workdir=" + p + "/work,xino=off";
    if (mount("overlay", (p + "/m").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "no overlay";
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir((p + "/m/d").c_str());
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    struct stat st;
    ASSERT_EQ(lstat((p + "/m/.Trash-0/files/d").c_str(), &st), 0);
    EXPECT_TRUE(!(st.st_mode & (S_ISUID | S_ISGID)) || (st.st_uid == 1000 && st.st_gid == 1000))
        << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 02777u);
    umount2((p + "/m").c_str(), MNT_DETACH);
}

// The times of what a move across file systems, a copy that verifies and a gzip that takes its
// source's place write are the source's to the nanosecond, the access time too (the read back
// accesses the copy), as mv and cp -a keep them; directories keep their modification times to
// the nanosecond, and a socket in a moved tree is moved, as mv makes it anew.
TEST(FileOpsMeta, TimesAndSocketsAsMvAndCpKeepThem)
{
    NEED_MOUNTS();
    const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    auto make = [&](const std::string &top) {
        FopFixture::RemoveTree(top);
        for (const char *d : {"", "/d", "/d/sub"})
            ASSERT_EQ(mkdir((top + d).c_str(), 0755), 0);
        FopFixture::Write(top + "/d/f", std::string(100000, 'x'));
        FopFixture::Write(top + "/d/sub/g", "g\n");
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const std::string at = top + "/d/sock";
        ASSERT_LT(at.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, at.c_str(), at.size());
        ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
        close(sock);
        ASSERT_EQ(chmod(at.c_str(), 0640), 0);
        for (const char *rel : {"/d/f", "/d/sub/g", "/d/sock", "/d/sub", "/d"})
            ASSERT_EQ(utimensat(AT_FDCWD, (top + rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
    };
    // Looked at without reading any directory (a read would change its access time).
    auto look = [](const std::string &path, bool dir) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return std::string("none");
        char text[160];
        std::snprintf(text, sizeof text, "%o %ld.%09ld", st.st_mode, static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
        std::string out = text;
        if (!dir) {
            std::snprintf(text, sizeof text, " accessed %ld.%09ld", static_cast<long>(st.st_atim.tv_sec), st.st_atim.tv_nsec);
            out += text;
        }
        return out;
    };
    struct Case
    {
        const char *what;
        int move;
        KLT_U32 bits, verify;
        const char *tool;
    } cases[] = {{"move across file systems", 1, 0, 0, "mv"}, {"copy that verifies, with all", 0, 0x2 | 0x8 | 0x20, 1, "cp -a"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *who : {"tool", "engine"}) {
            const std::string src = g_a + "/times-" + who, dest = g_b + "/times-out-" + who;
            make(src);
            FopFixture::RemoveTree(dest);
            ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
            if (std::string(who) == "tool") {
                ASSERT_EQ(Sh(std::string(c.tool) + " '" + src + "/d' '" + dest + "/'"), 0);
            } else {
                std::string log;
                EXPECT_EQ(RunCopy(src + "/d", dest, c.move, c.bits, &log, c.verify), 1u) << log;
            }
        }
        for (const char *rel : {"/d", "/d/sub", "/d/f", "/d/sub/g", "/d/sock"}) {
            const bool dir = std::strcmp(rel, "/d") == 0 || std::strcmp(rel, "/d/sub") == 0;
            EXPECT_EQ(look(g_b + "/times-out-engine" + rel, dir), look(g_b + "/times-out-tool" + rel, dir)) << rel;
            // A copy's source was read, by both, just now.
            EXPECT_EQ(look(g_a + "/times-engine" + rel, true), look(g_a + "/times-tool" + rel, true)) << "source " << rel;
        }
    }
    // A gzip file in its source's place.
    const std::string src = g_a + "/times-gz", dest = g_b + "/times-gz-out";
    make(src);
    FopFixture::RemoveTree(dest);
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir((src + "/d").c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestMode(4);
    cmd.SetZipLevel(6);
    cmd.SetMove(1);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    struct stat st;
    ASSERT_EQ(lstat((dest + "/d/f.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
}
