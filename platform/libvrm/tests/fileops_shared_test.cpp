// Moves and copies in directories that several users share, side by side with mv and cp -a on
// the same trees: a team's set-group-ID directory holding three users' files, a colleague's
// private directory and a sticky drop folder, moved and copied by a member of the team and by
// root, within one file system and to another (two tmpfs file systems in a private mount
// namespace). The users and the team are accounts the tests make (useradd) and remove; the
// tests need root to give files away and to become them, and skip otherwise.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace {

constexpr uid_t kMember = 5100, kColleague = 5101, kThird = 5103;
constexpr gid_t kTeam = 5102;

std::string g_a, g_b; // two tmpfs file systems
std::string g_skip;

// The team and its three users as accounts of the system, each user with a group of its own
// and the team as a further group.
struct Account
{
    const char *name;
    unsigned id;
    bool user;
};
const Account kAccounts[] = {
    {"orvteam", kTeam, false},         {"orvmember", kMember, false},  {"orvmember", kMember, true},
    {"orvcolleague", kColleague, false}, {"orvcolleague", kColleague, true}, {"orvthird", kThird, false},
    {"orvthird", kThird, true},
};
std::vector<const Account *> g_made;

// Makes the accounts (groupadd, useradd) where their ids are free, or takes those of their names
// and ids that a killed run left; the tests go on with the numbers where an id is another's,
// as nothing they compare depends on names.
void MakeAccounts()
{
    for (const Account &a : kAccounts) {
        const std::string id = std::to_string(a.id);
        const bool there = a.user ? getpwuid(a.id) && std::strcmp(getpwuid(a.id)->pw_name, a.name) == 0
                                  : getgrgid(a.id) && std::strcmp(getgrgid(a.id)->gr_name, a.name) == 0;
        std::string out;
        if (there || (a.user ? FopTool({"/usr/sbin/useradd", "-M", "-N", "-u", id, "-g", id, "-G", "orvteam", "-s", "/usr/sbin/nologin", a.name}, &out)
                             : FopTool({"/usr/sbin/groupadd", "-g", id, a.name}, &out)) == 0)
            g_made.push_back(&a);
    }
}

void RemoveAccounts()
{
    for (auto it = g_made.rbegin(); it != g_made.rend(); ++it)
        FopTool({(*it)->user ? "/usr/sbin/userdel" : "/usr/sbin/groupdel", (*it)->name});
    g_made.clear();
}

class SharedEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (geteuid() != 0) {
            g_skip = "needs root to give files to other users and to become them";
            return;
        }
        g_a = FopMountTmpfs("size=32m", &g_skip);
        if (g_skip.empty())
            g_b = FopMountTmpfs("size=32m", &g_skip);
        if (g_skip.empty())
            MakeAccounts();
    }
    void TearDown() override
    {
        RemoveAccounts();
        FopUnmount(g_b);
        FopUnmount(g_a);
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new SharedEnvironment);

#define NEED_ROOT_AND_MOUNTS()                                                                                         \
    if (!g_skip.empty())                                                                                               \
    GTEST_SKIP() << g_skip

// An entry of a tree to make: its path, owner, group and mode; a directory ends in "/".
struct Made
{
    const char *rel;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char *acl = nullptr;  // setfacl -m's text, when given
    const char *attr = nullptr; // a user.note attribute's value, when given
};

// Makes the entries beneath top (made afresh, 0755 root's), their times to the nanosecond.
void MakeTree(const std::string &top, const std::vector<Made> &entries)
{
    FopFixture::RemoveTree(top);
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0) << top;
    for (const Made &e : entries) {
        std::string path = top + "/" + e.rel;
        const bool dir = path.back() == '/';
        if (dir) {
            path.pop_back();
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        } else {
            FopFixture::Write(path, std::string("data of ") + e.rel + "\n");
        }
        ASSERT_EQ(lchown(path.c_str(), e.uid, e.gid), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), e.mode), 0) << path;
        std::string out;
        if (e.acl)
            ASSERT_EQ(FopTool({"/usr/bin/setfacl", "-m", e.acl, path}, &out), 0) << out;
        if (e.attr)
            ASSERT_EQ(lsetxattr(path.c_str(), "user.note", e.attr, std::strlen(e.attr), 0), 0) << path << std::strerror(errno);
    }
    // Deepest first: a directory's times stay as set once its entries are made.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::string path = top + "/" + it->rel;
        if (path.back() == '/')
            path.pop_back();
        const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
}

// The team's directory: three users' files in a colleague's set-group-ID project, with the
// colleague's private directory and program, a sticky drop folder, and the member's own
// directory.
const std::vector<Made> kTeamTree = {
    {"team/", kColleague, kTeam, 02770},
    {"team/proj/", kColleague, kTeam, 02770, nullptr, "project"},
    {"team/proj/notes", kColleague, kTeam, 0660, "u:5103:r"},
    {"team/proj/mine", kMember, kTeam, 0640, nullptr, "the member's"},
    {"team/proj/third", kThird, kTeam, 0644},
    {"team/proj/run", kColleague, kTeam, 02750},
    {"team/proj/priv/", kColleague, kTeam, 0700},
    {"team/proj/priv/secret", kColleague, kTeam, 0600, nullptr, "private"},
    {"team/proj/drop/", kColleague, kTeam, 03770},
    {"team/proj/drop/m", kMember, kTeam, 0600},
    {"team/proj/drop/t", kThird, kTeam, 0600},
    {"team/proj/own/", kMember, kTeam, 02750, "d:u:5103:rx"},
    {"team/proj/own/x", kMember, kTeam, 0644},
    {"home/", kMember, kMember, 0755},
    {"setgid/", kColleague, kTeam, 02775},
    {"mine/", kMember, kMember, 0755},
    {"mine/d/", kMember, kMember, 0750},
    {"mine/d/e/", kMember, kMember, 0755},
    {"mine/d/e/f", kMember, kMember, 04755},
};

// The extended attributes of the entry at path, its ACLs among them, with their values (in hex):
// " name=value" each, sorted.
std::string Attributes(const std::string &path)
{
    char list[4096];
    const ssize_t n = llistxattr(path.c_str(), list, sizeof list);
    if (n < 0)
        return " (attributes: " + std::string(std::strerror(errno)) + ")";
    std::vector<std::string> names;
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(list + at)) + 1)
        names.emplace_back(list + at);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &name : names) {
        unsigned char value[1024];
        const ssize_t len = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        out += " " + name + "=";
        for (ssize_t k = 0; k < len; ++k) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", value[k]);
            out += hex;
        }
    }
    return out;
}

// Owner, group, mode, modification time and extended attributes (ACLs among them) of every entry
// beneath top, by path (with times: false, the time left out); each entry is looked at before its
// directory is read.
std::map<std::string, std::string> Describe(const std::string &top, bool times = true)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> dirs = {""};
    while (!dirs.empty()) {
        const std::string rel = dirs.back();
        dirs.pop_back();
        for (const std::string &name : FopFixture::Names(top + rel)) {
            struct stat st;
            const std::string path = rel + "/" + name;
            if (lstat((top + path).c_str(), &st) != 0)
                continue;
            char text[160];
            std::snprintf(text, sizeof text, "%u:%u %o", st.st_uid, st.st_gid, st.st_mode & 07777);
            if (times)
                std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " modified %ld.%09ld",
                              static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
            out[path] = text + Attributes(top + path);
            if (S_ISDIR(st.st_mode))
                dirs.push_back(path);
        }
    }
    return out;
}

// What differs between two descriptions; with common, only entries that both have.
std::string Differences(const std::map<std::string, std::string> &ours, const std::map<std::string, std::string> &peer,
                        bool common = false)
{
    std::string text;
    for (const auto &[path, what] : peer) {
        auto it = ours.find(path);
        if (it == ours.end() && !common)
            text += path + ": missing, the peer's is " + what + "\n";
        else if (it != ours.end() && it->second != what)
            text += path + ": " + it->second + ", the peer's " + what + "\n";
    }
    for (const auto &[path, what] : ours)
        if (!peer.count(path) && !common)
            text += path + ": " + what + ", the peer has none\n";
    return text;
}

// Runs a copy or move of input into dest as the user (0: root, the groups of root; else with
// the team as a further group); the run's status, its log lines in *log.
KLT_U32 RunAs(uid_t user, const std::string &input, const std::string &dest, int move, KLT_U32 metaBits, std::string *log,
              KLT_U32 overwrite = 0)
{
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(move);
    cmd.SetCopyMetaData(metaBits);
    cmd.SetOverwriteMode(overwrite);
    auto run = [&] {
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        if (!m.Init(&cmd) || !m.StartProcess())
            return std::string("0\n");
        std::string out = std::to_string(FopRunToEnd(&m)) + "\n";
        for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
            out += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
        return out;
    };
    const std::string out = user ? InChildAs(user, user, {kTeam}, run) : run();
    *log = out.substr(out.find('\n') + 1);
    return static_cast<KLT_U32>(std::strtoul(out.c_str(), nullptr, 10));
}

// A gzip of input into dest, each gzip file in its source's place.
KLT_ZipCommand GzipMove(const std::string &input, const std::string &dest)
{
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestMode(4);
    cmd.SetZipLevel(6);
    cmd.SetMove(1);
    cmd.SetStreamCount(1);
    return cmd;
}

// The peer tool run as the user (as RunAs), its output ignored: mv and cp say what they could
// not do, as the run's log does.
void PeerAs(uid_t user, const std::vector<std::string> &tool, const std::string &input, const std::string &dest)
{
    std::vector<std::string> argv;
    if (user)
        argv = {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                "--groups=" + std::to_string(kTeam)};
    argv.insert(argv.end(), tool.begin(), tool.end());
    argv.push_back(input);
    argv.push_back(dest + "/");
    std::string out;
    FopTool(argv, &out);
}

} // namespace

// The team's project moved and copied by a member and by root, within one file system and to
// another, and the member's own directory moved into a set-group-ID directory: owner, group and
// mode of every entry, in the destination and left at the source, come out as mv and cp -a
// leave them. Across file systems the member keeps the team's group where it cannot keep a
// colleague's ownership, and the run's log names each entry whose owner it could not keep. (mv
// across file systems removes nothing of a tree it could not copy whole; the run removes each
// entry it moved: at the source only the entries both left are compared there.)
TEST(FileOpsShared, MovesAndCopiesComeOutAsMvAndCpLeaveThem)
{
    NEED_ROOT_AND_MOUNTS();
    struct Case
    {
        const char *what;
        uid_t user;
        const char *input; // beneath the tree
        const char *dest;
        bool across;
        int move;
        std::vector<std::string> peer;
        KLT_U32 status; // the colleague's private directory cannot be read by the member
        std::vector<const char *> notKept; // entries whose owner the run says it could not keep
    } cases[] = {
        {"member moves the project across", kMember, "team/proj", "home", true, 1, {"mv"}, 22,
         {"/proj", "/proj/notes", "/proj/third", "/proj/run", "/proj/drop"}},
        {"member moves the project within", kMember, "team/proj", "home", false, 1, {"mv"}, 1, {}},
        {"root moves the project across", 0, "team/proj", "home", true, 1, {"mv"}, 1, {}},
        {"root moves the project within", 0, "team/proj", "home", false, 1, {"mv"}, 1, {}},
        {"member copies the project across with all", kMember, "team/proj", "home", true, 0, {"cp", "-a"}, 22,
         {"/proj", "/proj/notes", "/proj/third", "/proj/run", "/proj/drop"}},
        {"member copies the project within with all", kMember, "team/proj", "home", false, 0, {"cp", "-a"}, 22,
         {"/proj", "/proj/notes", "/proj/third", "/proj/run", "/proj/drop"}},
        {"root copies the project across with all", 0, "team/proj", "home", true, 0, {"cp", "-a"}, 1, {}},
        {"root copies the project within with all", 0, "team/proj", "home", false, 0, {"cp", "-a"}, 1, {}},
        {"member moves own directory into a set-group-ID one across", kMember, "mine/d", "setgid", true, 1, {"mv"}, 1, {}},
        {"member moves own directory into a set-group-ID one within", kMember, "mine/d", "setgid", false, 1, {"mv"}, 1, {}},
        {"member copies own directory into a set-group-ID one", kMember, "mine/d", "setgid", false, 0, {"cp", "-a"}, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ours = g_a + "/ours", peer = g_a + "/peer";
        const std::string oursOut = (c.across ? g_b : g_a) + "/ours-out", peerOut = (c.across ? g_b : g_a) + "/peer-out";
        for (const std::string &top : {ours, peer, oursOut, peerOut})
            MakeTree(top, kTeamTree);
        struct stat before;
        ASSERT_EQ(lstat((ours + "/" + c.input).c_str(), &before), 0);
        std::string log;
        const KLT_U32 status = RunAs(c.user, ours + "/" + c.input, oursOut + "/" + c.dest, c.move, c.move ? 0 : 0x2 | 0x8 | 0x20, &log);
        // Within one file system a directory is moved whole, as mv renames it.
        struct stat after;
        const std::string moved = oursOut + "/" + c.dest + "/" + std::strrchr(c.input, '/');
        EXPECT_EQ(lstat(moved.c_str(), &after) == 0 && after.st_ino == before.st_ino, c.move && !c.across) << moved;
        PeerAs(c.user, c.peer, peer + "/" + c.input, peerOut + "/" + c.dest);
        EXPECT_EQ(Differences(Describe(oursOut + "/" + c.dest), Describe(peerOut + "/" + c.dest)), "") << log;
        // (The times of the directories whose entries went are the time of the run.)
        EXPECT_EQ(Differences(Describe(ours, false), Describe(peer, false), c.across && c.move), "") << "at the source\n" << log;
        for (const char *rel : c.notKept)
            EXPECT_NE(log.find(std::string(rel) + ": Cannot keep its owner (user "), std::string::npos) << rel << "\n" << log;
        EXPECT_EQ(status, c.status) << log;
    }
}

// A member trashes the colleague's project from an overlay whose lower layer the kernel will not
// rename whole: rebuilt entry by entry in the trash, its directories keep the team's group
// where they cannot keep the colleague as owner, as mv's copy from that overlay keeps it, and
// the run's log says so for each.
TEST(FileOpsShared, TrashRebuildKeepsTheGroupAsMvDoes)
{
    NEED_ROOT_AND_MOUNTS();
    const std::vector<Made> tree = {
        {"lower/", 0, 0, 0755},
        {"lower/team/", kColleague, kTeam, 02770},
        {"lower/team/proj/", kColleague, kTeam, 02770},
        {"lower/team/proj/notes", kColleague, kTeam, 0660},
        {"lower/team/proj/drop/", kColleague, kTeam, 03770},
        {"lower/team/proj/drop/m", kMember, kTeam, 0600},
        {"lower/home/", kMember, kMember, 0755},
        {"up/", 0, 0, 0755},
        {"work/", 0, 0, 0755},
        {"m/", 0, 0, 0755},
    };
    std::string out[2];
    for (int peer : {0, 1}) {
        const std::string p = g_a + (peer ? "/ovl-peer" : "/ovl-ours");
        MakeTree(p, tree);
        const std::string options = "lowerdir=" + p + "/lower,upperdir=" + p + "/up,workdir=" + p + "/work,xino=off";
        if (mount("overlay", (p + "/m").c_str(), "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "no overlay";
        const std::string proj = p + "/m/team/proj", home = p + "/m/home";
        if (peer) {
            ASSERT_EQ(mkdir((home + "/Trash").c_str(), 0700), 0);
            ASSERT_EQ(chown((home + "/Trash").c_str(), kMember, kMember), 0);
            PeerAs(kMember, {"mv"}, proj, home + "/Trash");
        } else {
            EXPECT_EQ(InChildAs(kMember, kMember, {kTeam},
                                [&] {
                                    setenv("XDG_DATA_HOME", home.c_str(), 1);
                                    KLT_DelCommand cmd(nullptr);
                                    cmd.AddInputDir(proj.c_str());
                                    KLT_DelManager m(nullptr, nullptr, nullptr);
                                    if (!m.Init(&cmd) || !m.StartProcess())
                                        return std::string("not started");
                                    const KLT_U32 status = FopRunToEnd(&m);
                                    std::string log;
                                    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
                                        log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
                                    for (const char *rel : {"/proj: ", "/proj/drop: "})
                                        if (log.find(std::string(rel) + "Cannot keep its owner (user ") == std::string::npos)
                                            return std::string("not told of ") + rel + "\n" + log;
                                    return status == 22 ? std::string() : "status " + std::to_string(status) + "\n" + log;
                                }),
                      "");
        }
        out[peer] = Differences(Describe(home + "/Trash" + (peer ? "" : "/files")), {});
        EXPECT_FALSE(FopFixture::Exists(proj));
        umount2((p + "/m").c_str(), MNT_DETACH);
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NE(out[0].find("/proj/drop: 5100:5102 1770"), std::string::npos) << out[0];
}

// A member moves a file onto a colleague's file of the same name in a sticky drop folder with
// "replace": the kernel refuses to replace another's file there, as it refuses mv; the run says
// so and leaves nothing behind, no second name of the colleague's file among others.
TEST(FileOpsShared, ReplaceRefusedInAStickyFolderLeavesNoSecondName)
{
    NEED_ROOT_AND_MOUNTS();
    const std::vector<Made> tree = {
        {"drop/", 0, 0, 01777},
        {"drop/f", kColleague, kTeam, 0666},
        {"mine/", kMember, kMember, 0755},
        {"mine/f", kMember, kMember, 0644},
    };
    std::vector<std::string> names[2];
    for (int peer : {0, 1}) {
        const std::string top = g_a + (peer ? "/sticky-peer" : "/sticky-ours");
        MakeTree(top, tree);
        std::string log;
        if (peer)
            PeerAs(kMember, {"mv", "-f"}, top + "/mine/f", top + "/drop");
        else
            EXPECT_EQ(RunAs(kMember, top + "/mine/f", top + "/drop", 1, 0, &log, 2), 22u) << log;
        names[peer] = FopFixture::Names(top + "/drop");
        EXPECT_EQ(FopFixture::Read(top + "/drop/f"), "data of drop/f\n");
        EXPECT_TRUE(FopFixture::Exists(top + "/mine/f"));
        if (!peer)
            EXPECT_NE(log.find("Cannot move file - Operation not permitted"), std::string::npos) << log;
    }
    EXPECT_EQ(names[0], names[1]);
}

// A move, a copy of owners and a gzip in its sources' place into a directory where one of the
// same name exists already (merged into): a private directory's files never come into a
// directory more open than it. A copy of owners gives one this process may change the source's
// owner, group, mode and ACLs as cp -a gives them; one of another user, or one more open than
// the source that this process may not change, is not written into. A move and a gzip in its
// sources' place merge only into one that has the source's owner, group, mode and ACLs, and
// leave it as it was: any other is not written into. Where a directory is not written into, the
// run says so, the source stays and the directory keeps its owner, group, mode and ACLs.
TEST(FileOpsShared, MergedIntoDirectoryIsNeverMoreOpenThanItsSource)
{
    NEED_ROOT_AND_MOUNTS();
    enum Engine { kMove, kCopy, kGzipMove };
    struct Case
    {
        const char *what;
        uid_t user;
        Engine engine;
        std::vector<Made> tree; // src/d is selected; dest/d is there
        const char *acl;        // set on dest/d first, when given
        bool refused;
    } cases[] = {
        {"root moves a user's private directory onto root's open one", 0, kMove,
         {{"src/", 0, 0, 0755}, {"src/d/", kColleague, kTeam, 0700}, {"src/d/f", kColleague, kTeam, 0644},
          {"dest/", 0, 0, 0755}, {"dest/d/", 0, 0, 0755}}, nullptr, true},
        {"root copies the same with owners", 0, kCopy,
         {{"src/", 0, 0, 0755}, {"src/d/", kColleague, kTeam, 0700}, {"src/d/f", kColleague, kTeam, 0644},
          {"dest/", 0, 0, 0755}, {"dest/d/", 0, 0, 0755}}, nullptr, false},
        {"member moves a private directory onto an open one of the member's", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700, nullptr, "kept"}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0755}}, nullptr, true},
        {"member moves onto one of the member's that names another user in its ACL", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0750}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0750}}, "u:5103:rwx,d:u:5103:rwx", true},
        {"member moves a private directory onto a private one of the member's", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700, nullptr, "kept"}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0700}}, nullptr, false},
        {"member gzips a private directory onto an open one of the member's", kMember, kGzipMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0755}}, nullptr, true},
        {"member gzips a private directory onto a private one of the member's", kMember, kGzipMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0700}}, nullptr, false},
        {"member moves a private directory onto one another user made first in a sticky folder", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kThird, kThird, 0777}}, nullptr, true},
        {"member gzips the same", kMember, kGzipMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kThird, kThird, 0777}}, nullptr, true},
        {"member copies with owners onto one another user made first in a sticky folder", kMember, kCopy,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kThird, kThird, 0777}}, nullptr, true},
        {"member moves the colleague's directory onto the colleague's more open one", kMember, kMove,
         {{"src/", kColleague, kTeam, 02770}, {"src/d/", kColleague, kTeam, 02770}, {"src/d/f", kColleague, kTeam, 0660},
          {"dest/", kMember, kMember, 0755}, {"dest/d/", kColleague, kTeam, 0775}}, nullptr, true},
        {"member moves the colleague's directory onto the colleague's as private one", kMember, kMove,
         {{"src/", kColleague, kTeam, 02770}, {"src/d/", kColleague, kTeam, 02770}, {"src/d/f", kColleague, kTeam, 0660},
          {"dest/", kMember, kMember, 0755}, {"dest/d/", kColleague, kTeam, 02770}}, nullptr, false},
    };
    auto describeTarget = [](const std::string &dest) {
        std::string acl;
        FopTool({"/usr/bin/getfacl", "-cp", dest + "/d"}, &acl);
        return Differences({}, Describe(dest, false)) + acl; // its times: left as the run made them
    };
    // The target directory's own line and ACLs (the files aside: a gzip's are .gz).
    auto dirOnly = [](const std::string &text) {
        std::string out;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.rfind("/d/", 0) != 0)
                out += line + "\n";
        }
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string described[2], before;
        for (int peer : {0, 1}) {
            if (peer && (c.refused || c.engine != kCopy))
                continue; // cp -a gives a directory it writes into the source's metadata
            const std::string top = g_a + (peer ? "/merge-peer" : "/merge-ours");
            MakeTree(top, c.tree);
            if (c.acl) {
                std::string out;
                ASSERT_EQ(FopTool({"/usr/bin/setfacl", "-m", c.acl, top + "/dest/d"}, &out), 0) << out;
            }
            const std::string src = top + "/src/d", dest = top + "/dest";
            before = describeTarget(dest);
            if (peer) {
                PeerAs(c.user, {"cp", "-a"}, src, dest);
            } else if (c.engine == kGzipMove) {
                EXPECT_EQ(InChildAs(c.user ? c.user : 0, c.user ? c.user : 0, {kTeam},
                                    [&] {
                                        KLT_ZipCommand cmd = GzipMove(src, dest);
                                        KLT_ZipManager m(nullptr, nullptr, nullptr);
                                        if (!m.Init(&cmd) || !m.StartProcess())
                                            return std::string("not started");
                                        const KLT_U32 status = FopRunToEnd(&m);
                                        return status == (c.refused ? 22u : 1u) ? std::string() : "status " + std::to_string(status);
                                    }),
                          "");
            } else {
                std::string log;
                const KLT_U32 status = RunAs(c.user, src, dest, c.engine == kMove, c.engine == kMove ? 0 : 0x2 | 0x8 | 0x20, &log);
                EXPECT_EQ(status, c.refused ? 22u : 1u) << log;
                if (c.refused)
                    EXPECT_NE(log.find(src + ": Its target directory "), std::string::npos) << log;
            }
            described[peer] = describeTarget(dest);
            if (!peer && c.refused) {
                EXPECT_TRUE(FopFixture::Exists(src + "/f"));
                EXPECT_EQ(FopFixture::Names(dest + "/d"), std::vector<std::string>());
            }
            if (!peer && c.engine != kCopy && !c.refused) // merged into: the moved file there
                EXPECT_EQ(FopFixture::Names(dest + "/d"), std::vector<std::string>{c.engine == kMove ? "f" : "f.gz"});
        }
        if (c.refused || c.engine != kCopy) { // left as it was; merged into, with the source's attribute
            std::string want = dirOnly(before);
            const char *attr = c.tree[1].attr;
            if (!c.refused && attr) {
                std::string hex;
                for (const char *p = attr; *p; ++p) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*p));
                    hex += two;
                }
                want.insert(want.find('\n'), " user.note=" + hex);
            }
            EXPECT_EQ(dirOnly(described[0]), want);
        }
        else // as cp -a leaves it
            EXPECT_EQ(dirOnly(described[0]), dirOnly(described[1]));
    }
}

// Another member swaps the directory the run writes into, made by it or there before, for one
// of the member's own in the team's directory (which every member may write), as the first
// file is taken up: nothing of the private source goes into the member's directory; the run
// says so, and what it did not move stays at the source.
TEST(FileOpsShared, TargetDirectorySwappedByAnotherMemberGetsNothing)
{
    NEED_ROOT_AND_MOUNTS();
    const std::vector<Made> tree = {
        {"src/", 0, 0, 0755},     {"src/d/", kColleague, kTeam, 0700}, {"src/d/f", kColleague, kTeam, 0644},
        {"src/d/g", kColleague, kTeam, 0644}, {"team/", kColleague, kTeam, 02770},
    };
    for (const char *engine : {"move", "copy", "gzip and remove"}) {
        for (bool there : {false, true}) {
            SCOPED_TRACE(std::string(engine) + (there ? " into a directory there before" : " into one it makes"));
            const std::string top = g_a + "/swapped";
            MakeTree(top, tree);
            if (there) { // as the source: merged into
                ASSERT_EQ(mkdir((top + "/team/d").c_str(), 0700), 0);
                ASSERT_EQ(chown((top + "/team/d").c_str(), kColleague, kTeam), 0);
            }
            std::unique_ptr<KLT_FileOpManager> run;
            if (engine[0] == 'g') {
                KLT_ZipCommand cmd = GzipMove(top + "/src/d", top + "/team");
                auto *zip = new KLT_ZipManager(nullptr, nullptr, nullptr);
                run.reset(zip);
                ASSERT_EQ(zip->Init(&cmd), 1);
            } else {
                KLT_CopyCommand cmd(nullptr);
                cmd.AddInputDir((top + "/src/d").c_str());
                cmd.SetDestDir((top + "/team").c_str());
                cmd.SetMove(engine[0] == 'm');
                cmd.SetStreamCount(1);
                FopEntryByEntry(&cmd, top); // its files one by one into the directory
                auto *copy = new KLT_CopyManager(nullptr, nullptr, nullptr);
                run.reset(copy);
                ASSERT_EQ(copy->Init(&cmd), 1);
            }
            KLT_FileOpManager &m = *run;
            std::atomic<bool> swapped{false};
            m.SetFileHook([&](const KLT_FileOpTask &) {
                if (swapped.exchange(true))
                    return;
                ASSERT_EQ(rename((top + "/team/d").c_str(), (top + "/team/aside").c_str()), 0);
                ASSERT_EQ(mkdir((top + "/team/d").c_str(), 0777), 0);
                ASSERT_EQ(chown((top + "/team/d").c_str(), kThird, kTeam), 0);
                ASSERT_EQ(chmod((top + "/team/d").c_str(), 0777), 0);
            });
            ASSERT_EQ(m.StartProcess(), 1);
            EXPECT_EQ(FopRunToEnd(&m), 22u);
            EXPECT_EQ(FopFixture::Names(top + "/team/d"), std::vector<std::string>()) << "the other member's directory";
            for (std::string f : {"f", "g"})
                EXPECT_TRUE(FopFixture::Exists(top + "/src/d/" + f) || FopFixture::Exists(top + "/team/aside/" + f) ||
                            FopFixture::Exists(top + "/team/aside/" + f + ".gz"))
                    << f;
            size_t told = 0;
            for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
                told += std::strstr(item->GetValue()->GetDescription(), "moved or replaced during the run") != nullptr;
            EXPECT_GT(told, 0u);
        }
    }
}

// Another member swaps the directory the run merges into for one of the member's own in the
// team's directory while the run is between two of its subdirectories (the first moved whole):
// the second, an open directory in a private one, goes neither whole nor entry by entry into
// that member's directory, where that member could read it; the run says so and it stays at
// the source.
TEST(FileOpsShared, SubdirectoryOfASwappedTargetGoesNowhereElse)
{
    NEED_ROOT_AND_MOUNTS();
    const std::string top = g_a + "/sub-swapped", dest = top + "/team";
    MakeTree(top, {
                      {"src/", 0, 0, 0755},
                      {"src/d/", kMember, kMember, 0700},
                      {"src/d/a/", kMember, kMember, 0755},
                      {"src/d/a/f", kMember, kMember, 0644},
                      {"src/d/b/", kMember, kMember, 0755},
                      {"src/d/b/f", kMember, kMember, 0644},
                      {"team/", kColleague, kTeam, 02770},
                      {"team/d/", kMember, kTeam, 0700},
                  });
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir((top + "/src/d").c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(1);
    cmd.SetStreamCount(1); // one walk: the subdirectories one after the other
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<bool> swapped{false};
    m.SetMoveRenameHook([&](int, const char *) {
        if (swapped.exchange(true))
            return;
        ASSERT_EQ(rename((dest + "/d").c_str(), (dest + "/aside").c_str()), 0);
        ASSERT_EQ(mkdir((dest + "/d").c_str(), 0777), 0);
        ASSERT_EQ(chown((dest + "/d").c_str(), kThird, kTeam), 0);
        ASSERT_EQ(chmod((dest + "/d").c_str(), 0777), 0);
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    EXPECT_EQ(FopFixture::Names(dest + "/d"), std::vector<std::string>()) << "the other member's directory";
    EXPECT_EQ(FopFixture::Names(top + "/src/d").size() + FopFixture::Names(dest + "/aside").size(), 2u);
    std::string log;
    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    EXPECT_NE(log.find("was moved or replaced during the run; it is left alone"), std::string::npos) << log;
}

namespace {

// Who of the users (each with their groups) may open each of the paths to read: "user:path"
// lines of those that may.
struct Reader
{
    uid_t uid;
    std::vector<gid_t> groups;
};
std::string Readable(const std::vector<Reader> &readers, const std::vector<std::string> &paths)
{
    std::string out;
    for (const Reader &r : readers)
        out += InChildAs(r.uid, r.uid, r.groups, [&] {
            std::string may;
            for (const std::string &path : paths) {
                const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    may += std::to_string(r.uid) + ":" + path + "\n";
                if (fd >= 0)
                    close(fd);
            }
            return may;
        });
    return out;
}

// The lines of a run's process log.
std::string LogOf(KLT_FileOpManager &m)
{
    std::string log;
    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    return log;
}

// The entries beneath top, by path from top ("/a/b"), directories ending in "/".
std::vector<std::string> Entries(const std::string &top)
{
    std::vector<std::string> out, dirs = {""};
    while (!dirs.empty()) {
        const std::string rel = dirs.back();
        dirs.pop_back();
        for (const std::string &name : FopFixture::Names(top + rel)) {
            struct stat st;
            if (lstat((top + rel + "/" + name).c_str(), &st) != 0)
                continue;
            out.push_back(rel + "/" + name + (S_ISDIR(st.st_mode) ? "/" : ""));
            if (S_ISDIR(st.st_mode))
                dirs.push_back(rel + "/" + name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// size bytes that deflate cannot make smaller, of the seed.
std::string Noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char &c : data)
        c = static_cast<char>(random());
    return data;
}

struct UmaskSet // the permission bits new files are made without, as a user's shell sets them
{
    mode_t was = umask(022);
    ~UmaskSet() { umask(was); }
};

} // namespace

// Root moves, gzips in its sources' place and copies a user's tree into a folder that holds a
// directory of its name already: root's private one (with an open file, and a private file in a
// private subdirectory of the tree's subdirectory's name), the root of another file system
// mounted there, and the user's own, more open than the tree. As mv, a move merges into none of
// them: each keeps its owner, group, mode and ACLs, the run says so and the tree stays where it
// is. A copy of owners gives them the tree's owner and mode as cp -a does; a copy writes into
// them as cp -r does.
TEST(FileOpsShared, ADirectoryThereBeforeKeepsItsOwnerAndModeAsMvLeavesIt)
{
    NEED_ROOT_AND_MOUNTS();
    enum Engine { kMoveWithin, kMoveAcross, kGzipMove, kCopyOwners, kCopy };
    enum Target { kRootsPrivate, kMountPoint, kMoreOpen };
    const std::vector<Made> tree = {
        {"src/", kMember, kMember, 0755},       {"src/tree/", kMember, kMember, 0755},     {"src/tree/f", kMember, kMember, 0644},
        {"src/tree/sub/", kMember, kMember, 0755}, {"src/tree/sub/g", kMember, kMember, 0644},
    };
    const std::map<Target, std::vector<Made>> there = {
        {kRootsPrivate, {{"dest/", 0, 0, 0755}, {"dest/tree/", 0, 0, 0700}, {"dest/tree/open", 0, 0, 0644},
                         {"dest/tree/sub/", 0, 0, 0700}, {"dest/tree/sub/secret", 0, 0, 0600}}},
        {kMountPoint, {{"dest/", 0, 0, 0755}, {"dest/tree/", 0, 0, 0755}}},
        {kMoreOpen, {{"dest/", 0, 0, 0755}, {"dest/tree/", kMember, kMember, 0777}, {"dest/tree/old", kMember, kMember, 0644}}},
    };
    const char *engines[] = {"move within one file system", "move across file systems", "gzip in its sources' place",
                             "copy of owners", "copy"};
    const char *targets[] = {"root's private directory", "another file system's root", "the user's more open one"};
    UmaskSet umaskSet;
    for (int e = kMoveWithin; e <= kCopy; ++e) {
        for (int t = kRootsPrivate; t <= kMoreOpen; ++t) {
            SCOPED_TRACE(std::string(engines[e]) + " onto " + targets[t]);
            std::string described[2], atSource[2], log;
            for (int peer : {0, 1}) {
                const std::string side = peer ? "/there-peer" : "/there-ours";
                const std::string srcTop = g_a + side + "-src", destTop = (e == kMoveAcross ? g_b : g_a) + side + "-dest";
                MakeTree(srcTop, tree);
                MakeTree(destTop, there.at(static_cast<Target>(t)));
                const std::string dest = destTop + "/dest", mounted = dest + "/tree";
                if (t == kMountPoint) {
                    ASSERT_EQ(mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
                    FopFixture::Write(mounted + "/secret", "root's\n");
                    ASSERT_EQ(chmod((mounted + "/secret").c_str(), 0600), 0);
                }
                const std::string input = srcTop + "/src/tree";
                if (peer) {
                    const std::vector<std::vector<std::string>> tools = {{"mv"}, {"mv"}, {"mv"}, {"cp", "-a"}, {"cp", "-r"}};
                    PeerAs(0, tools[e], input, dest);
                } else if (e == kGzipMove) {
                    KLT_ZipCommand cmd = GzipMove(input, dest);
                    KLT_ZipManager m(nullptr, nullptr, nullptr);
                    ASSERT_EQ(m.Init(&cmd), 1);
                    ASSERT_EQ(m.StartProcess(), 1);
                    EXPECT_EQ(FopRunToEnd(&m), 22u);
                    log = LogOf(m);
                } else {
                    const bool move = e == kMoveWithin || e == kMoveAcross;
                    EXPECT_EQ(RunAs(0, input, dest, move, e == kCopyOwners ? 0x2 | 0x8 | 0x20 : 0, &log), move ? 22u : 1u) << log;
                }
                if (e <= kGzipMove && !peer)
                    EXPECT_NE(log.find(input + ": Its target directory has another owner, group, mode or ACLs"), std::string::npos) << log;
                described[peer] = Differences({}, Describe(dest, false));
                atSource[peer] = Differences({}, Describe(srcTop, false));
                if (t == kMountPoint)
                    ASSERT_EQ(umount2(mounted.c_str(), MNT_DETACH), 0);
            }
            EXPECT_EQ(described[0], described[1]) << log;
            EXPECT_EQ(atSource[0], atSource[1]) << log;
        }
    }
}

// Root zips a user's project into another user's set-group-ID folder (its archives take the
// folder's group): an archive lets its group and everyone read no more than its least open entry
// did, and is its writer's alone while it is written. The folder's owner, a member of that group,
// reads none of a 0600 file's archive, nor of one of a file readable by another group, and a user
// that the folder's default ACL names none that everyone may not read; the compressed copy and
// the volumes of a split archive alike.
TEST(FileOpsShared, AnArchiveOpensNoEntryToMoreThanItsReaders)
{
    NEED_ROOT_AND_MOUNTS();
    enum Kind { kZip, kCompressedCopy, kVolumes };
    struct Case
    {
        const char *what;
        Kind kind;
        std::vector<Made> project; // beneath proj/
        mode_t mode;               // the archive's
        const char *folderAcl = nullptr; // the folder's ACL, when given (a third user enters it)
    } cases[] = {
        {"a private file among open ones", kZip, {{"a", kMember, kMember, 0644}, {"b", kMember, kMember, 0600}}, 0600},
        {"a file its group reads, another than the archive's", kZip, {{"a", kMember, kMember, 0644}, {"b", kMember, kMember, 0640}}, 0600},
        {"a file the archive's group reads", kZip, {{"a", kMember, kMember, 0644}, {"b", kMember, kTeam, 0640}}, 0640},
        {"the same into a folder whose default ACL names a third user", kZip,
         {{"a", kMember, kMember, 0644}, {"b", kMember, kTeam, 0640}}, 0640, "u:5103:rx,d:u:5103:rwx"},
        {"a private directory", kZip, {{"d/", kMember, kMember, 0700}, {"d/a", kMember, kMember, 0644}}, 0600},
        {"open files", kZip, {{"a", kMember, kMember, 0644}, {"d/", kMember, kMember, 0755}, {"d/b", kMember, kMember, 0644}}, 0644},
        {"the compressed copy of a private file", kCompressedCopy, {{"a", kMember, kMember, 0644}, {"b", kMember, kMember, 0600}}, 0600},
        {"volumes of a private file", kVolumes, {{"a", kMember, kMember, 0644}, {"b", kMember, kMember, 0600}}, 0600},
    };
    UmaskSet umaskSet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = g_a + "/archive";
        std::vector<Made> tree = {{"proj/", kMember, kMember, 0755}, {"folder/", kColleague, kTeam, 02770}};
        std::deque<std::string> rels;
        for (const Made &m : c.project)
            tree.push_back({rels.emplace_back("proj/" + std::string(m.rel)).c_str(), m.uid, m.gid, m.mode});
        tree[1].acl = c.folderAcl;
        MakeTree(top, tree);
        if (c.kind == kVolumes) // more than a volume holds, whatever deflate makes of it
            FopFixture::Write(top + "/proj/b", Noise(200000, 1));
        const std::string folder = top + "/folder";
        std::string whileWritten;
        auto look = [&](const KLT_FileOpTask &, KLT_U64) { // every file in the folder, as the archive is written
            for (const std::string &name : FopFixture::Names(folder)) {
                struct stat st;
                if (lstat((folder + "/" + name).c_str(), &st) == 0 && (st.st_mode & 0777) != 0600)
                    whileWritten += name + " ";
            }
        };
        std::unique_ptr<KLT_CopyManager> copy;
        std::unique_ptr<KLT_ZipManager> zip;
        KLT_FileOpManager *m = nullptr;
        if (c.kind == kCompressedCopy) {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir((top + "/proj").c_str());
            cmd.SetDestDir(folder.c_str());
            cmd.SetCompressedCopy(1);
            copy = std::make_unique<KLT_CopyManager>(nullptr, nullptr, nullptr);
            ASSERT_EQ(copy->Init(&cmd), 1);
            m = copy->GetZipManager();
            ASSERT_NE(m, nullptr);
        } else {
            KLT_ZipCommand cmd(nullptr);
            cmd.AddInputDir((top + "/proj").c_str());
            cmd.SetDestDir(folder.c_str());
            cmd.SetDestFile("proj.zip");
            cmd.SetZipLevel(6);
            if (c.kind == kVolumes) {
                cmd.SetSplitToVolumes(1);
                cmd.SetZipDiskSize(65536);
            }
            zip = std::make_unique<KLT_ZipManager>(nullptr, nullptr, nullptr);
            ASSERT_EQ(zip->Init(&cmd), 1);
            m = zip.get();
        }
        m->SetBlockHook(look);
        ASSERT_EQ(copy ? copy->StartProcess() : m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(copy ? static_cast<VRM_ProcManager *>(copy.get()) : m), 1u) << LogOf(*m);
        EXPECT_EQ(whileWritten, "");
        copy.reset(); // its threads joined before the readers' children are forked
        zip.reset();
        std::vector<std::string> made = FopFixture::Names(folder);
        EXPECT_EQ(made.size() > 1, c.kind == kVolumes);
        std::vector<std::string> paths;
        for (const std::string &name : made) {
            struct stat st;
            ASSERT_EQ(lstat((folder + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_gid, kTeam) << name;
            EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
            paths.push_back(folder + "/" + name);
        }
        // The folder's owner, of the archive's group; the third user, of no group of it.
        const std::string read = Readable({{kColleague, {kTeam}}}, paths);
        EXPECT_EQ(read.empty(), (c.mode & 040) == 0) << read;
        if (c.folderAcl)
            EXPECT_EQ(Readable({{kThird, {}}}, paths), "");
    }
}

// Root zips a user's project with removal into another user's set-group-ID folder (the archive is
// then all that holds the user's files): an archive of one user's entries is that user's, of
// their group where they have one, so that he reaches every file of his that went, and it opens
// them to nobody who could not read them. Where the entries are several users', or the owner
// cannot be given, it stays the writer's, and its group reads no more than everyone.
TEST(FileOpsShared, AZipWithRemovalLeavesItsEntriesWhereTheirOwnerReachesThem)
{
    NEED_ROOT_AND_MOUNTS();
    struct Case
    {
        const char *what;
        std::vector<Made> project; // beneath proj/
        bool ownerRefused;
        uid_t uid;
        gid_t gid;
        mode_t mode; // the archive's
    } cases[] = {
        {"a private file among open ones", {{"a", kMember, kMember, 0644}, {"d/", kMember, kMember, 0700}, {"d/b", kMember, kMember, 0600}},
         false, kMember, kMember, 0600},
        {"files their group reads", {{"a", kMember, kMember, 0640}, {"b", kMember, kMember, 0640}}, false, kMember, kMember, 0640},
        {"open files", {{"a", kMember, kMember, 0644}, {"b", kMember, kMember, 0644}}, false, kMember, kMember, 0644},
        {"another user's file among them", {{"a", kMember, kMember, 0640}, {"b", kThird, kMember, 0640}}, false, 0, kTeam, 0600},
        {"files their group reads, the owner refused", {{"a", kMember, kMember, 0640}, {"b", kMember, kMember, 0640}}, true, 0, kTeam, 0600},
    };
    UmaskSet umaskSet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = g_a + "/zipmove";
        std::vector<Made> tree = {{"proj/", kMember, kMember, 0755}, {"folder/", kColleague, kTeam, 02770}};
        std::deque<std::string> rels;
        for (const Made &m : c.project)
            tree.push_back({rels.emplace_back("proj/" + std::string(m.rel)).c_str(), m.uid, m.gid, m.mode});
        MakeTree(top, tree);
        const std::string archive = top + "/folder/proj.zip";
        auto run = [&] {
            KLT_ZipCommand cmd(nullptr);
            cmd.AddInputDir((top + "/proj").c_str());
            cmd.SetDestDir((top + "/folder").c_str());
            cmd.SetDestFile("proj.zip");
            cmd.SetZipLevel(6);
            cmd.SetMove(1);
            KLT_ZipManager m(nullptr, nullptr, nullptr);
            if (!m.Init(&cmd) || !m.StartProcess())
                return std::string("not started");
            const KLT_U32 status = FopRunToEnd(&m);
            return status == 1 ? std::string() : "status " + std::to_string(status) + "\n" + LogOf(m);
        };
        if (c.ownerRefused)
            EXPECT_EQ(InRefusingChild({{SYS_fchown, EPERM}, {SYS_fchownat, EPERM}, {SYS_chown, EPERM}}, run), "");
        else
            EXPECT_EQ(run(), "");
        EXPECT_FALSE(FopFixture::Exists(top + "/proj"));
        struct stat st;
        ASSERT_EQ(lstat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // The member (of the team, he enters the folder) reaches his files where the archive is
        // his; the folder's owner, of the folder's group, only where everyone may.
        EXPECT_EQ(Readable({{kMember, {kTeam}}}, {archive}).empty(), c.uid != kMember);
        EXPECT_EQ(Readable({{kColleague, {kTeam}}}, {archive}).empty(), (c.mode & 04) == 0);
    }
}

// Root copies a user's files into another user's set-group-ID folder, and into a folder whose
// default ACL names a third user, with the default copy and with a gzip that keeps its sources:
// whoever could not read a file before (the folder's owner, a member of the folder's group; the
// user the ACL names) reads none of its copies. A file its own group reads keeps that; an open
// file stays open.
TEST(FileOpsShared, ACopyOpensNoFileToTheFoldersGroupNorItsDefaultAcl)
{
    NEED_ROOT_AND_MOUNTS();
    const std::string top = g_a + "/tofolder";
    const std::vector<Made> tree = {
        {"src/", kMember, kMember, 0755},      {"src/own", kMember, kMember, 0640}, {"src/team", kMember, kTeam, 0640},
        {"src/open", kMember, kMember, 0644},  {"src/d/", kMember, kMember, 0750},  {"src/d/f", kMember, kMember, 0644},
        {"setgid/", kColleague, kTeam, 02770}, {"acl/", kColleague, kColleague, 0770, "d:u:5103:rwx,u:5103:rwx"},
    };
    const std::vector<std::string> files = {"/own", "/team", "/open", "/d/f"};
    const std::vector<Reader> readers = {{kColleague, {kTeam}}, {kThird, {}}};
    UmaskSet umaskSet;
    for (const char *folder : {"setgid", "acl"}) {
        for (int gzip : {0, 1}) {
            SCOPED_TRACE(std::string(gzip ? "gzip keeping its sources" : "copy") + " into " + folder);
            MakeTree(top, tree);
            const std::string dest = top + "/" + folder;
            KLT_U32 status = 0;
            if (gzip) {
                KLT_ZipCommand cmd = GzipMove(top + "/src", dest);
                cmd.SetMove(0);
                KLT_ZipManager m(nullptr, nullptr, nullptr);
                ASSERT_EQ(m.Init(&cmd), 1);
                ASSERT_EQ(m.StartProcess(), 1);
                status = FopRunToEnd(&m);
            } else {
                std::string log;
                status = RunAs(0, top + "/src", dest, 0, 0, &log);
            }
            EXPECT_EQ(status, 1u);
            std::vector<std::string> sources, copies;
            for (const std::string &f : files) {
                sources.push_back(top + "/src" + f);
                copies.push_back(dest + "/src" + f + (gzip ? ".gz" : ""));
            }
            // Who reads a copy read its source: the lines match with the paths swapped.
            std::string before = Readable(readers, sources), after = Readable(readers, copies);
            for (size_t i = 0; i < files.size(); ++i)
                for (size_t at; (at = after.find(copies[i] + "\n")) != std::string::npos;)
                    after.replace(at, copies[i].size(), "<" + files[i] + ">");
            for (size_t i = 0; i < files.size(); ++i)
                for (size_t at; (at = before.find(sources[i] + "\n")) != std::string::npos;)
                    before.replace(at, sources[i].size(), "<" + files[i] + ">");
            for (size_t at = 0, end; at < after.size(); at = end + 1) {
                end = after.find('\n', at);
                const std::string line = after.substr(at, end - at + 1);
                EXPECT_NE(before.find(line), std::string::npos) << "reads its copy, not its source: " << line;
            }
            const uid_t reader = std::string(folder) == "acl" ? kThird : kColleague; // who may enter the folder
            EXPECT_NE(after.find(std::to_string(reader) + ":</open>"), std::string::npos) << after;
        }
    }
}

// Root copies a user's FIFO, device and socket nodes (the user's group reads and writes them)
// into another user's set-group-ID folder and into a folder whose default ACL names a third
// user: each node is its maker's alone from the moment it is made (a member of the folder's group
// or the user the ACL names, opening it then, keeps what he opened), and then takes no more for
// those than everyone had.
TEST(FileOpsShared, ANodeCopiedIntoAFolderIsItsMakersAloneUntilItTakesItsMode)
{
    NEED_ROOT_AND_MOUNTS();
    const std::string top = g_a + "/nodes";
    UmaskSet umaskSet;
    for (const char *folder : {"setgid", "acl"}) {
        SCOPED_TRACE(folder);
        MakeTree(top, {{"src/", kMember, kMember, 0755},
                       {"setgid/", kColleague, kTeam, 02770},
                       {"acl/", kColleague, kColleague, 0770, "d:u:5103:rwx,u:5103:rwx"}});
        const struct
        {
            const char *name;
            mode_t type;
            dev_t dev;
        } nodes[] = {{"fifo", S_IFIFO, 0}, {"null", S_IFCHR, makedev(1, 3)}, {"sock", S_IFSOCK, 0}};
        for (const auto &n : nodes) {
            const std::string path = top + "/src/" + n.name;
            ASSERT_EQ(mknod(path.c_str(), n.type | 0600, n.dev), 0) << path << std::strerror(errno);
            ASSERT_EQ(lchown(path.c_str(), kMember, kMember), 0);
            ASSERT_EQ(chmod(path.c_str(), 0660), 0);
        }
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir((top + "/src").c_str());
        cmd.SetDestDir((top + "/" + folder).c_str());
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        std::mutex lock;
        std::string open; // the nodes that others than their maker could open as they were made
        m.SetMadeHook([&](int dirfd, const char *name) {
            struct stat st;
            if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & 077)) {
                char mode[16];
                std::snprintf(mode, sizeof mode, " %03o\n", st.st_mode & 0777);
                std::lock_guard<std::mutex> hold(lock);
                open += name + std::string(mode);
            }
        });
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u) << LogOf(m);
        EXPECT_EQ(open, "");
        for (const auto &n : nodes) {
            struct stat st;
            const std::string copy = top + "/" + folder + "/src/" + n.name;
            ASSERT_EQ(lstat(copy.c_str(), &st), 0) << copy;
            EXPECT_EQ(st.st_mode & S_IFMT, n.type) << n.name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << n.name;
        }
    }
}

// Root compresses a user's tree in its sources' place into another folder, and moves it to
// another file system, and the run is stopped at its 30th file or the destination runs full: the
// directories the run made are the user's as the sources' are, so that the user reaches every
// file of his that went, and each file is either still at its source or there.
TEST(FileOpsShared, AStoppedOrFullMoveLeavesEveryMovedFileWhereItsOwnerReachesIt)
{
    NEED_ROOT_AND_MOUNTS();
    std::vector<Made> tree = {{"src/", 0, 0, 0755}, {"src/tree/", kMember, kMember, 0750}};
    std::vector<std::string> files;
    std::deque<std::string> rels;
    for (const char *sub : {"a", "b", "c"}) {
        tree.push_back({rels.emplace_back(std::string("src/tree/") + sub + "/").c_str(), kMember, kMember, sub[0] == 'c' ? 0700u : 0755u});
        for (int i = 0; i < 20; ++i) {
            files.push_back(std::string("/") + sub + "/f" + std::to_string(i));
            tree.push_back({rels.emplace_back("src/tree" + files.back()).c_str(), kMember, kMember, 0644});
        }
    }
    for (int gzip : {1, 0}) {
        for (int full : {0, 1}) {
            SCOPED_TRACE(std::string(gzip ? "gzip in its sources' place" : "move across file systems") + (full ? ", full" : ", stopped"));
            std::string skip;
            const std::string small = full ? FopMountTmpfs("size=160k", &skip) : "";
            if (full && small.empty())
                GTEST_SKIP() << skip;
            MakeTree(g_a + "/stopped", tree);
            unsigned seed = 0;
            for (const std::string &f : files) // incompressible: the destination fills
                FopFixture::Write(g_a + "/stopped/src/tree" + f, Noise(16384, ++seed));
            const std::string dest = full ? small : g_b + "/stopped-dest";
            if (!full) {
                FopFixture::RemoveTree(dest);
                ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
            }
            const std::string input = g_a + "/stopped/src/tree";
            std::unique_ptr<KLT_FileOpManager> run;
            if (gzip) {
                KLT_ZipCommand cmd = GzipMove(input, dest);
                cmd.SetZipLevel(1);
                auto *m = new KLT_ZipManager(nullptr, nullptr, nullptr);
                run.reset(m);
                ASSERT_EQ(m->Init(&cmd), 1);
            } else {
                KLT_CopyCommand cmd(nullptr);
                cmd.AddInputDir(input.c_str());
                cmd.SetDestDir(dest.c_str());
                cmd.SetMove(1);
                cmd.SetStreamCount(1);
                auto *m = new KLT_CopyManager(nullptr, nullptr, nullptr);
                run.reset(m);
                ASSERT_EQ(m->Init(&cmd), 1);
            }
            std::atomic<int> taken{0};
            if (!full)
                run->SetFileHook([&](const KLT_FileOpTask &) {
                    if (++taken == 30)
                        run->RequestStop();
                });
            ASSERT_EQ(run->StartProcess(), 1);
            EXPECT_EQ(FopRunToEnd(run.get()), full ? 24u : 17u) << LogOf(*run);
            run.reset(); // its threads joined before the reader's child is forked
            std::vector<std::string> there;
            size_t went = 0;
            for (const std::string &f : files) {
                const std::string target = dest + "/tree" + f + (gzip ? ".gz" : "");
                if (FopFixture::Exists(target))
                    there.push_back(target);
                if (!FopFixture::Exists(input + f)) {
                    ++went;
                    EXPECT_TRUE(FopFixture::Exists(target)) << f;
                }
            }
            EXPECT_GT(went, 0u);
            EXPECT_LT(went, files.size());
            const std::string reached = Readable({{kMember, {}}}, there);
            EXPECT_EQ(static_cast<size_t>(std::count(reached.begin(), reached.end(), '\n')), there.size())
                << "the user reaches each of his files there:\n" << reached;
            for (const std::string &dir : Entries(dest)) {
                struct stat st;
                if (dir.back() != '/' || lstat((dest + dir).c_str(), &st) != 0)
                    continue;
                EXPECT_EQ(st.st_uid, kMember) << dir;
                EXPECT_EQ(st.st_mode & 07777, dir == "/tree/" ? 0750u : dir == "/tree/c/" ? 0700u : 0755u) << dir;
            }
            if (full)
                FopUnmount(small);
            else
                FopFixture::RemoveTree(dest);
        }
    }
}

// Root moves a user's tree to another file system while the user makes it private: the target
// directories take the mode the sources have at the end, not the one the walk saw. One that the
// user moves away once its files went is left to its owner alone, and the run says so.
TEST(FileOpsShared, AMoveAcrossGivesItsDirectoriesTheSourcesModeAtItsEnd)
{
    NEED_ROOT_AND_MOUNTS();
    std::vector<Made> tree = {{"src/", kMember, kMember, 0755}, {"src/tree/", kMember, kMember, 0755}};
    std::deque<std::string> rels;
    for (int i = 0; i < 20; ++i) {
        tree.push_back({rels.emplace_back("src/tree/d" + std::to_string(i) + "/").c_str(), kMember, kMember, 0755});
        tree.push_back({rels.emplace_back("src/tree/d" + std::to_string(i) + "/f").c_str(), kMember, kMember, 0644});
    }
    const std::string top = g_a + "/private", input = top + "/src/tree", dest = g_b + "/private-dest";
    MakeTree(top, tree);
    FopFixture::RemoveTree(dest);
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(1);
    cmd.SetStreamCount(1);
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<bool> first{true};
    m.SetFileHook([&](const KLT_FileOpTask &) { // the user, as the first file goes
        if (!first.exchange(false))
            return;
        for (const std::string &dir : Entries(input))
            if (dir.back() == '/')
                chmod((input + dir).c_str(), 0700);
        chmod(input.c_str(), 0700);
    });
    std::atomic<bool> steps{true};
    m.SetStepHook([&](const char *) { // and takes d7 away once its file went
        if (steps.exchange(false))
            ASSERT_EQ(rename((input + "/d7").c_str(), (top + "/src/aside").c_str()), 0);
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    const std::string log = LogOf(m);
    EXPECT_NE(log.find(dest + "/tree/d7: Its source directory cannot be reached to take its mode"), std::string::npos) << log;
    size_t dirs = 0;
    for (const std::string &dir : Entries(dest)) {
        struct stat st;
        if (dir.back() != '/' || lstat((dest + dir).c_str(), &st) != 0)
            continue;
        ++dirs;
        EXPECT_EQ(st.st_uid, kMember) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
    EXPECT_EQ(dirs, 21u);
}

// A member gzips, keeping the sources, a colleague's file that the team reads: the gzip file is
// the member's, as gzip makes it, with the team's group that the member may give it, and the run
// ends without an error for the owner it could not give.
TEST(FileOpsShared, AGzipOfAColleaguesFileKeepsTheGroupTheMemberMayGive)
{
    NEED_ROOT_AND_MOUNTS();
    const std::string top = g_a + "/gzipmember";
    MakeTree(top, {{"team/", kColleague, kTeam, 02770}, {"team/notes", kColleague, kTeam, 0640}, {"home/", kMember, kMember, 0755}});
    EXPECT_EQ(InChildAs(kMember, kMember, {kTeam},
                        [&] {
                            KLT_ZipCommand cmd = GzipMove(top + "/team/notes", top + "/home");
                            cmd.SetMove(0);
                            KLT_ZipManager m(nullptr, nullptr, nullptr);
                            if (!m.Init(&cmd) || !m.StartProcess())
                                return std::string("not started");
                            const KLT_U32 status = FopRunToEnd(&m);
                            return status == 1 ? std::string() : "status " + std::to_string(status) + "\n" + LogOf(m);
                        }),
              "");
    struct stat st;
    ASSERT_EQ(lstat((top + "/home/notes.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kMember);
    EXPECT_EQ(st.st_gid, kTeam);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
