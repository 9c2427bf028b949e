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
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>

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
// directory more open than it. One this process may change takes the source's owner, group,
// mode and ACLs as cp -a gives them; one of another user, or one more open than the source
// that this process may not change, is not written into: the run says so, the source stays.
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
          {"dest/", 0, 0, 0755}, {"dest/d/", 0, 0, 0755}}, nullptr, false},
        {"root copies the same with owners", 0, kCopy,
         {{"src/", 0, 0, 0755}, {"src/d/", kColleague, kTeam, 0700}, {"src/d/f", kColleague, kTeam, 0644},
          {"dest/", 0, 0, 0755}, {"dest/d/", 0, 0, 0755}}, nullptr, false},
        {"member moves a private directory onto an open one of the member's", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700, nullptr, "kept"}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0755}}, nullptr, false},
        {"member moves onto one of the member's that names another user in its ACL", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0750}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0750}}, "u:5103:rwx,d:u:5103:rwx", false},
        {"member gzips a private directory onto an open one of the member's", kMember, kGzipMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kMember, kMember, 0755}}, nullptr, false},
        {"member moves a private directory onto one another user made first in a sticky folder", kMember, kMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kThird, kThird, 0777}}, nullptr, true},
        {"member gzips the same", kMember, kGzipMove,
         {{"src/", kMember, kMember, 0755}, {"src/d/", kMember, kMember, 0700}, {"src/d/f", kMember, kMember, 0644},
          {"dest/", 0, 0, 01777}, {"dest/d/", kThird, kThird, 0777}}, nullptr, true},
        {"member moves the colleague's directory onto the colleague's more open one", kMember, kMove,
         {{"src/", kColleague, kTeam, 02770}, {"src/d/", kColleague, kTeam, 02770}, {"src/d/f", kColleague, kTeam, 0660},
          {"dest/", kMember, kMember, 0755}, {"dest/d/", kColleague, kTeam, 0775}}, nullptr, true},
        {"member moves the colleague's directory onto the colleague's as private one", kMember, kMove,
         {{"src/", kColleague, kTeam, 02770}, {"src/d/", kColleague, kTeam, 02770}, {"src/d/f", kColleague, kTeam, 0660},
          {"dest/", kMember, kMember, 0755}, {"dest/d/", kColleague, kTeam, 02770}}, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string described[2];
        for (int peer : {0, 1}) {
            const std::string top = g_a + (peer ? "/merge-peer" : "/merge-ours");
            MakeTree(top, c.tree);
            if (c.acl) {
                std::string out;
                ASSERT_EQ(FopTool({"/usr/bin/setfacl", "-m", c.acl, top + "/dest/d"}, &out), 0) << out;
            }
            const std::string src = top + "/src/d", dest = top + "/dest";
            if (peer) {
                if (!c.refused) // cp -a gives a directory it writes into the source's metadata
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
            std::string acl;
            FopTool({"/usr/bin/getfacl", "-cp", dest + "/d"}, &acl);
            described[peer] = Differences({}, Describe(dest, false)) + acl; // its times: left as the run made them
            if (!peer && c.refused) {
                EXPECT_TRUE(FopFixture::Exists(src + "/f"));
                EXPECT_EQ(FopFixture::Names(dest + "/d"), std::vector<std::string>());
            }
        }
        if (!c.refused) { // the target directory as cp -a leaves it (the files aside: a gzip's are .gz)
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
            EXPECT_EQ(dirOnly(described[0]), dirOnly(described[1]));
        }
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
            if (there)
                ASSERT_EQ(mkdir((top + "/team/d").c_str(), 0700), 0);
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
