// The trash of another volume than the home trash's: a tmpfs open to everyone (mode 1777, as
// /tmp is) in a private mount namespace. Whatever another user leaves or swaps in at the
// volume's trash directory (a link, a directory of theirs, one anybody may write to), an entry
// goes only into this user's own directory there, or stays where it is.
#include "KLT_Trash.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_volume, g_skip;

class VolumeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { g_volume = FopMountTmpfs("mode=1777", &g_skip); }
    void TearDown() override { FopUnmount(g_volume); }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new VolumeEnvironment);

constexpr uid_t kOtherUser = 65534;

// Empties the volume.
void ClearVolume()
{
    std::string out;
    FopTool({"find", g_volume, "-mindepth", "1", "-delete"}, &out);
}

// Trashes the new file vol/dir/name (dir "" for the top); 1 when it went, else why in *why.
int TrashNew(KLT_Trash &trash, const std::string &dir, const std::string &name, std::string *why = nullptr)
{
    std::string where = dir.empty() ? g_volume : g_volume + "/" + dir;
    FopTool({"mkdir", "-p", where});
    FopFixture::Write(where + "/" + name, "data");
    chmod((where + "/" + name).c_str(), 0600);
    int dirfd = open(where.c_str(), O_PATH | O_DIRECTORY);
    int moved = trash.Move(dirfd, name.c_str(), (where + "/" + name).c_str(), why);
    close(dirfd);
    return moved;
}

} // namespace

TEST(FileOpsTrash, VolumeTrashIsTheUsersOwnDirectoryOrNone)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    FopFixture fx;
    fx.IsolateHome(); // the home trash is on another device than the volume
    const std::string uid = std::to_string(getuid());
    const std::string bin = g_volume + "/.Trash-" + uid, evil = g_volume + "/evil";
    struct Case
    {
        const char *what;
        std::function<void()> before; // what is at the volume's top before the trash is used
        std::function<void()> race;   // what another user does just before the trash directory is made
        bool used;
        const char *why; // the reason told when it is not
        std::function<void()> after = [] {};
    };
    auto otherUsersDir = [&](const std::string &path, mode_t mode) {
        mkdir(path.c_str(), mode);
        chmod(path.c_str(), mode);
        chown(path.c_str(), kOtherUser, kOtherUser);
    };
    const Case cases[] = {
        {"nothing there: made", [] {}, [] {}, true, ""},
        {"a link there", [&] { symlink("evil", bin.c_str()); }, [] {}, false, "is a symbolic link"},
        {"a link swapped in between look and make", [] {}, [&] { symlink("evil", bin.c_str()); }, false,
         "is a symbolic link"},
        {"a file there", [&] { FopFixture::Write(bin, "x"); }, [] {}, false, "is not a directory"},
        {"another user's directory", [&] { otherUsersDir(bin, 0700); }, [] {}, false, "belongs to another user"},
        {"the user's own, writable by all", [&] { mkdir(bin.c_str(), 0777); chmod(bin.c_str(), 0777); }, [] {}, false,
         "may be written to by other users"},
        {"a sticky .Trash: the user's directory in it",
         [&] { mkdir((g_volume + "/.Trash").c_str(), 01777); chmod((g_volume + "/.Trash").c_str(), 01777); }, [] {}, true,
         ""},
        {"a link swapped into a sticky .Trash: .Trash-$uid instead",
         [&] {
             mkdir((g_volume + "/.Trash").c_str(), 01777);
             chmod((g_volume + "/.Trash").c_str(), 01777);
         },
         [&] { symlink("../evil", (g_volume + "/.Trash/" + uid).c_str()); }, true, ""},
        {"the volume read-only by then", [] {},
         [&] { ASSERT_EQ(mount(nullptr, g_volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0); }, false,
         "cannot be made: Read-only file system",
         [&] { ASSERT_EQ(mount(nullptr, g_volume.c_str(), nullptr, MS_REMOUNT, nullptr), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearVolume();
        otherUsersDir(evil, 0777); // another user's directory that links may lead to
        c.before();
        KLT_Trash trash;
        trash.SetMakeHook(c.race);
        std::string why;
        int moved = TrashNew(trash, "d/e", "f", &why);
        c.after();
        EXPECT_EQ(moved, c.used ? 1 : 0);
        if (!c.used) { // the trash directory named, and what is wrong with it
            EXPECT_EQ(why, "the trash directory " + bin + " " + c.why);
        }
        EXPECT_EQ(FopFixture::Exists(g_volume + "/d/e/f"), !c.used);
        std::string out;
        FopTool({"find", evil, "-mindepth", "1"}, &out);
        EXPECT_EQ(out, "") << "nothing of the other user's directory is used";
        if (!c.used)
            continue;
        struct stat st;
        std::string own = g_volume + "/.Trash/" + uid;
        if (lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            own = bin;
        ASSERT_EQ(lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(FopFixture::Read(own + "/files/f"), "data");
        // The path in the trash is relative to the volume's top.
        EXPECT_NE(FopFixture::Read(own + "/info/f.trashinfo").find("\nPath=d/e/f\n"), std::string::npos)
            << FopFixture::Read(own + "/info/f.trashinfo");
    }
}

// An entry whose path reaches the volume through a link (from outside the volume, or below
// its top): the path the trash records leads back to the entry's own directory, so that a
// restore puts it where it was.
TEST(FileOpsTrash, RecordedPathLeadsBackThroughLinksOnTheWay)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    FopFixture fx;
    fx.IsolateHome();
    const std::string uid = std::to_string(getuid());
    const std::string outside = fx.Base() + "/ln";
    struct Case
    {
        const char *what;
        std::string link, target; // the link made, and what it points to
        std::string shown;        // the entry's directory as its path names it
    } cases[] = {
        {"a link outside the volume to a directory two levels down", outside, g_volume + "/d/e", outside},
        {"a link outside the volume to a directory one level down", outside, g_volume + "/d", outside + "/e"},
        {"a link at the volume's top", g_volume + "/ln", "d/e", g_volume + "/ln"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearVolume();
        unlink(outside.c_str());
        FopTool({"mkdir", "-p", g_volume + "/d/e"});
        ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
        FopFixture::Write(g_volume + "/d/e/f", "data");
        struct stat place;
        ASSERT_EQ(stat((g_volume + "/d/e").c_str(), &place), 0);
        KLT_Trash trash;
        int dirfd = open(c.shown.c_str(), O_PATH | O_DIRECTORY);
        ASSERT_EQ(trash.Move(dirfd, "f", (c.shown + "/f").c_str()), 1);
        close(dirfd);
        std::string info = FopFixture::Read(g_volume + "/.Trash-" + uid + "/info/f.trashinfo");
        size_t at = info.find("\nPath=");
        ASSERT_NE(at, std::string::npos) << info;
        std::string path = info.substr(at + 6, info.find('\n', at + 1) - at - 6);
        if (path[0] != '/') // relative to the volume's top
            path = g_volume + "/" + path;
        struct stat back;
        ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &back), 0) << info;
        EXPECT_TRUE(back.st_dev == place.st_dev && back.st_ino == place.st_ino) << info;
        EXPECT_EQ(path.substr(path.rfind('/')), "/f");
    }
    unlink(outside.c_str());
}

// The home trash lies in the user's home: $HOME where it names a directory, else the account's
// home, never "/" nor a folder that $HOME merely names.
TEST(FileOpsTrash, HomeTrashIsInTheHomeOfTheAccountWhereHomeNamesNone)
{
    FopFixture fx;
    struct Saved
    {
        std::string name, value;
        bool set;
    } saved[] = {{"HOME", "", false}, {"XDG_DATA_HOME", "", false}};
    for (Saved &v : saved)
        if (const char *now = getenv(v.name.c_str()))
            v.value = now, v.set = true;
    struct passwd *pw = getpwuid(geteuid());
    std::string account = pw && pw->pw_dir ? pw->pw_dir : "";
    struct stat st;
    if (account.empty() || stat(account.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        account.clear();
    const std::string inAccount = account.empty() ? "" : (account == "/" ? "" : account) + "/.local/share/Trash";
    const struct
    {
        const char *home; // null: unset
        std::string trash;
    } cases[] = {
        {nullptr, inAccount},
        {"", inAccount},
        {"/nonexistent-home-of-nobody", inAccount},
        {"relative/home", inAccount},
        {"/etc/hostname", inAccount}, // not a directory
        {fx.Base().c_str(), fx.Base() + "/.local/share/Trash"},
    };
    unsetenv("XDG_DATA_HOME");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(KLT_Trash::HomeTrash(), c.trash);
    }
    for (const Saved &v : saved)
        if (v.set)
            setenv(v.name.c_str(), v.value.c_str(), 1);
        else
            unsetenv(v.name.c_str());
}

// An entry that the caller refuses once it is renamed into the trash (a file system mounted
// below it between the last look and the rename) goes back to its place whole, and leaves no
// record in the trash.
TEST(FileOpsTrash, EntryRefusedOnceInTheTrashGoesBack)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    ClearVolume();
    const std::string dir = g_volume + "/d";
    FopTool({"mkdir", "-p", dir + "/sub"});
    FopFixture::Write(dir + "/sub/f", "data");
    KLT_Trash trash;
    auto ready = [](int, const char *, int moved, std::string *why) {
        if (!moved)
            return 1;
        *why = "refused where it went";
        errno = EBUSY;
        return 0;
    };
    int top = open(g_volume.c_str(), O_PATH | O_DIRECTORY);
    std::string why;
    EXPECT_EQ(trash.Move(top, "d", dir.c_str(), &why, nullptr, nullptr, ready), 0);
    EXPECT_EQ(errno, EBUSY);
    close(top);
    EXPECT_EQ(why, "refused where it went");
    EXPECT_EQ(FopFixture::Read(dir + "/sub/f"), "data");
    const std::string bin = g_volume + "/.Trash-" + std::to_string(getuid());
    EXPECT_TRUE(FopFixture::Names(bin + "/files").empty());
    EXPECT_TRUE(FopFixture::Names(bin + "/info").empty());
}

// Another entry put at the name of the one to go between the last look and the rename (a file,
// a link to it) is not kept in the trash: it is renamed back and the entry looked at stays.
TEST(FileOpsTrash, EntrySwappedInJustBeforeTheRenameGoesBack)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    const std::string bin = g_volume + "/.Trash-" + std::to_string(getuid());
    const std::string f = g_volume + "/f", away = g_volume + "/away";
    const struct
    {
        const char *what;
        std::function<void()> put; // what takes the name "f"
    } cases[] = {
        {"another file", [&] { FopFixture::Write(f, "outside"); }},
        {"a link to the file", [&] { symlink("away", f.c_str()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClearVolume();
        FopFixture::Write(f, "selected");
        struct stat expect;
        ASSERT_EQ(lstat(f.c_str(), &expect), 0);
        struct stat put = {};
        auto swap = [&](int, const char *, int moved, std::string *) {
            if (!moved) {
                rename(f.c_str(), away.c_str());
                c.put();
                lstat(f.c_str(), &put);
            }
            return 1;
        };
        KLT_Trash trash;
        int top = open(g_volume.c_str(), O_PATH | O_DIRECTORY);
        std::string why;
        EXPECT_EQ(trash.Move(top, "f", f.c_str(), &why, nullptr, &expect, swap), 0);
        EXPECT_EQ(errno, ESTALE);
        close(top);
        struct stat now;
        ASSERT_EQ(lstat(f.c_str(), &now), 0);
        EXPECT_TRUE(KLT_Trash::IsSameEntry(now, put)) << "what took the name is back at it";
        EXPECT_EQ(FopFixture::Read(away), "selected");
        EXPECT_TRUE(FopFixture::Names(bin + "/files").empty());
        EXPECT_TRUE(FopFixture::Names(bin + "/info").empty());
    }
}

// Where no journal can be made beside files/ and info/ (the trash directory takes no new
// entry), a batch killed after its first entry went leaves no info of the others behind.
TEST(FileOpsTrash, ABatchWithoutAJournalKilledLeavesNoInfoWithoutItsEntry)
{
    if (!g_skip.empty())
        GTEST_SKIP() << g_skip;
    FopFixture fx;
    fx.IsolateHome(); // the home trash is on another device than the volume
    ClearVolume();
    const std::string bin = g_volume + "/.Trash-" + std::to_string(getuid()), in = g_volume + "/in";
    FopTool({"mkdir", "-m", "700", "-p", bin + "/files", bin + "/info", in});
    chmod(bin.c_str(), 0700);
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (const std::string &n : names)
        FopFixture::Write(in + "/" + n, n);
    auto immutable = [&](int on) {
        int fd = open(bin.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            close(fd);
        return done;
    };
    if (!immutable(1))
        GTEST_SKIP() << "the volume takes no immutable flag: " << std::strerror(errno);
    pid_t child = fork();
    if (child == 0) {
        KLT_Trash trash;
        trash.SetStepHook([](const char *step, const std::string &) {
            if (std::strcmp(step, "moved") == 0)
                _exit(0); // killed once the first entry went
        });
        int dir = open(in.c_str(), O_PATH | O_DIRECTORY);
        std::vector<KLT_Trash::Entry> entries(names.size());
        std::vector<KLT_Trash::Entry *> all;
        for (size_t i = 0; i < names.size(); ++i) {
            entries[i].dirfd = dir;
            entries[i].name = names[i];
            entries[i].path = in + "/" + names[i];
            std::string why;
            if (!trash.Reserve(&entries[i], &why))
                _exit(2);
            all.push_back(&entries[i]);
        }
        trash.MakeDurable(all);
        for (KLT_Trash::Entry *e : all) {
            std::string why, kept;
            trash.Commit(e, &why, &kept);
        }
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    immutable(0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(FopFixture::Names(bin + "/files").size(), 1u);
    for (const std::string &info : FopFixture::Names(bin + "/info"))
        EXPECT_TRUE(FopFixture::Exists(bin + "/files/" + info.substr(0, info.size() - 10))) << info << " without its entry";
    for (const std::string &n : names)
        EXPECT_TRUE(FopFixture::Exists(in + "/" + n) != FopFixture::Exists(bin + "/files/" + n)) << n;
}
