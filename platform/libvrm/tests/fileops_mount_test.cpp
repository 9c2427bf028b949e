// File operations and mounts, in a private mount namespace on a tmpfs: inputs that are the root
// or a mount point, a destination inside the selection through a bind mount, file systems
// mounted inside the selection, and a volume whose trash cannot be used.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_ProcessOp.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_TempFiles.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sched.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::string g_top; // a tmpfs
std::string g_skip;

class MountEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { g_top = FopMountTmpfs("size=64m", &g_skip); }
    void TearDown() override { FopUnmount(g_top); }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new MountEnvironment);

#define NEED_MOUNTS()                                                                                                  \
    if (!g_skip.empty())                                                                                               \
    GTEST_SKIP() << g_skip

// A directory on the tmpfs, made afresh; its mounts go with it (Clear).
struct Place
{
    std::string path;
    std::vector<std::string> mounts;
    explicit Place(const char *name) : path(g_top + "/" + name)
    {
        FopFixture::RemoveTree(path);
        mkdir(path.c_str(), 0755);
    }
    ~Place() { Clear(); }
    std::string operator/(const std::string &rel) const { return path + "/" + rel; }
    void Dir(const std::string &rel) const { mkdir((path + "/" + rel).c_str(), 0755); }
    void File(const std::string &rel, const std::string &data = "data\n") const { FopFixture::Write(path + "/" + rel, data); }
    bool Mount(const std::string &source, const std::string &target, const char *type, unsigned long flags)
    {
        if (mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0)
            return false;
        mounts.push_back(target);
        return true;
    }
    void Clear()
    {
        bool unmounted = true;
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            unmounted = umount2(it->c_str(), MNT_DETACH) == 0 && unmounted;
        mounts.clear();
        if (unmounted) // never a tree that still holds, say, the bind mount of "/"
            FopFixture::RemoveTree(path);
    }
};

// The engines that remove their sources, and three that only read.
enum Engine { kTrash, kDelete, kWipe, kMove, kZipMove, kGzipMove, kCopy, kZip, kGzip, kHash };
const char *Name(Engine e)
{
    static const char *const names[] = {"trash", "delete", "wipe", "move", "zip+remove", "gzip+remove",
                                        "copy",  "zip",    "gzip", "hash"};
    return names[e];
}
bool Removes(Engine e) { return e <= kGzipMove; }

void AddRule(VRM_Command *cmd, const char *ext)
{
    static_cast<KLT_SearchRuleExt *>(FopAddRule(cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData(ext);
}

// The home directory of the account the tests run as.
std::string AccountHome()
{
    struct passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// A runaway walk is stopped through the engines' directory hook, well past what the tree
// holds, and then fails the test.
struct DirWatch
{
    std::atomic<int> dirs{0};
    std::atomic<bool> runaway{false};
};
template <class M> class Watched : public M, public DirWatch
{
public:
    Watched() : M(nullptr, nullptr, nullptr) {}

protected:
    int OnDirectory(KLT_FileOpDir *dir) override
    {
        if (++dirs > 40 && !runaway.exchange(true))
            this->RequestStop();
        return M::OnDirectory(dir);
    }
};
DirWatch *Watch(KLT_FileOpManager *m) { return dynamic_cast<DirWatch *>(m); }

// The engine set up on the input (Init's result in *ok); dest: a directory for the output.
std::unique_ptr<KLT_FileOpManager> MakeEngine(Engine e, const std::string &input, const std::string &dest, int *ok,
                                              const char *ext = nullptr)
{
    if (e <= kWipe) {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        cmd.SetDeleteKind(e == kTrash ? 0 : 1);
        cmd.SetWipe(e == kWipe);
        cmd.SetWipeMode(1);
        if (ext)
            AddRule(&cmd, ext);
        auto m = std::make_unique<Watched<KLT_DelManager>>();
        *ok = m->Init(&cmd);
        return m;
    }
    if (e == kMove || e == kCopy) {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(e == kMove);
        if (ext)
            AddRule(&cmd, ext);
        auto m = std::make_unique<Watched<KLT_CopyManager>>();
        *ok = m->Init(&cmd);
        return m;
    }
    if (e == kHash) {
        KLT_HashCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        auto m = std::make_unique<Watched<KLT_HashManager>>();
        *ok = m->Init(&cmd);
        return m;
    }
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetDestFile("out.zip");
    cmd.SetDestMode(e == kGzipMove || e == kGzip ? 4 : 0);
    cmd.SetZipLevel(6);
    cmd.SetMove(e == kZipMove || e == kGzipMove);
    if (ext)
        AddRule(&cmd, ext);
    auto m = std::make_unique<Watched<KLT_ZipManager>>();
    *ok = m->Init(&cmd);
    return m;
}

std::vector<std::string> LogLines(KLT_FileOpManager *m)
{
    std::vector<std::string> lines;
    for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        lines.push_back(std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription());
    return lines;
}

size_t CountLines(KLT_FileOpManager *m, const char *text)
{
    size_t n = 0;
    for (const std::string &line : LogLines(m))
        n += line.find(text) != std::string::npos;
    return n;
}

// The files a run reports as done (deleted or moved).
KLT_U64 DoneOf(KLT_FileOpManager *m)
{
    if (auto *del = dynamic_cast<KLT_DelManager *>(m))
        return del->GetTotalFiles();
    return static_cast<KLT_CopyManager *>(m)->GetCopyFiles();
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// Runs engine e over p/x into p/dest, file by file where filtered (a rule takes "txt"): the
// engine (null when it did not start), its final status in *status and its log in *log.
std::unique_ptr<KLT_FileOpManager> RunOverX(Engine e, const Place &p, int filtered, KLT_U32 *status, std::string *log)
{
    int ok = -1;
    auto m = MakeEngine(e, p / "x", p / "dest", &ok, filtered ? "txt" : nullptr);
    if (ok != 1 || m->StartProcess() != 1)
        return nullptr;
    *status = FopRunToEnd(m.get());
    *log = Joined(LogLines(m.get()));
    return m;
}

// Runs an engine whose walk meets its own output: it ends, with errors, having left the output
// alone once and never run away.
void RunToTheOutput(KLT_FileOpManager *m)
{
    ASSERT_EQ(m->StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(m), 22u);
    EXPECT_FALSE(Watch(m)->runaway.load()) << Watch(m)->dirs.load() << " directories";
    EXPECT_EQ(CountLines(m, "The destination lies inside the selection here"), 1u) << Joined(LogLines(m));
}

} // namespace

// Every engine that removes its sources refuses what a delete refuses, judged by what the
// input is: the root (here a bind mount of it), the home, the trash and a mount point as a
// whole, a mounted file in any case. Only Init runs.
TEST(FileOpsMount, EngineThatRemovesItsSourcesRefusesWhatDeleteRefuses)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    ASSERT_EQ(mkdir((fx.Base() + "/xdg-data/Trash").c_str(), 0700), 0);
    Place p("refuse");
    p.Dir("rootbind");
    p.Dir("mp");
    p.Dir("dest");
    ASSERT_TRUE(p.Mount("/", p / "rootbind", nullptr, MS_BIND));
    ASSERT_TRUE(p.Mount("tmpfs", p / "mp", "tmpfs", 0));
    FopFixture::Write(p / "mp/f.txt", "x");
    const std::string volumeTrash = p / ("mp/.Trash-" + std::to_string(getuid()));
    mkdir(volumeTrash.c_str(), 0700);
    mkdir((volumeTrash + "/files").c_str(), 0700);
    p.File("fm.txt");
    FopFixture::Write(fx.Base() + "/bound.txt", "bound\n");
    ASSERT_TRUE(p.Mount(fx.Base() + "/bound.txt", p / "fm.txt", nullptr, MS_BIND)); // a mounted file
    struct Case
    {
        std::string input;
        const char *rule; // only matching files go: the input itself stays
        int refused;
    } cases[] = {
        {p / "rootbind", nullptr, 1},
        {p / "rootbind/.", nullptr, 1},
        {"/tmp/..", nullptr, 1},
        {fx.Base(), nullptr, 1},
        {fx.Base() + "/xdg-data/Trash", nullptr, 1},
        {volumeTrash, nullptr, 1},
        {volumeTrash + "/files", nullptr, 1},
        {AccountHome(), nullptr, 1}, // whatever $HOME says
        {p / "mp", nullptr, 1},
        {p / "mp", "txt", 0},
        {p / "fm.txt", nullptr, 1},
        {p / "fm.txt", "txt", 1},
        {fx.Base(), "nothing-has-this", 0},
    };
    for (Engine e : {kTrash, kDelete, kWipe, kMove, kZipMove, kGzipMove}) {
        for (const Case &c : cases) {
            int ok = -1;
            auto m = MakeEngine(e, c.input, p / "dest", &ok, c.rule);
            EXPECT_EQ(ok, c.refused ? 0 : 1) << Name(e) << " of " << c.input << (c.rule ? " with a rule" : "");
        }
    }
    // What only reads may take a mount point or the home whole.
    for (Engine e : {kCopy, kZip, kHash}) {
        for (const std::string &input : {p / "mp", fx.Base(), p / "fm.txt"}) {
            int ok = -1;
            auto m = MakeEngine(e, input, p / "dest", &ok);
            EXPECT_EQ(ok, 1) << Name(e) << " of " << input;
        }
    }
}

// The guard holds at the run, not only at Init: a selected directory that between Init and the
// run becomes a bind mount of "/" or of the home, or a mount point (itself bound onto its
// path), is left alone. Should a run ever reach a file of another file system than the
// selection's, the test ends the process before that file is touched.
TEST(FileOpsMount, InputTurnedIntoAProtectedPlaceAfterInitIsLeftAlone)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    FopFixture::Write(fx.Base() + "/keep.txt", "home\n");
    struct stat top;
    ASSERT_EQ(stat(g_top.c_str(), &top), 0);
    struct Case
    {
        const char *what;
        std::string source; // bound onto the selection after Init ("": the selection itself)
    } cases[] = {{"a bind mount of /", "/"}, {"a bind mount of the home", fx.Base()}, {"its own mount point", ""}};
    for (Engine e : {kTrash, kDelete, kWipe, kMove, kZipMove, kGzipMove}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(Name(e)) + ", " + c.what);
            Place p("raced");
            p.Dir("x");
            p.Dir("x/d");
            p.File("x/f.txt");
            p.File("x/d/g.txt");
            p.Dir("dest");
            int ok = -1;
            auto m = MakeEngine(e, p / "x", p / "dest", &ok);
            ASSERT_EQ(ok, 1);
            m->SetFileHook([&](const KLT_FileOpTask &task) {
                if (task.dev != ((static_cast<KLT_U64>(major(top.st_dev)) << 32) | minor(top.st_dev)))
                    _exit(99); // a file outside the selection's file system: never to be touched
            });
            ASSERT_TRUE(p.Mount(c.source.empty() ? p / "x" : c.source, p / "x", nullptr, MS_BIND));
            ASSERT_EQ(m->StartProcess(), 1);
            EXPECT_EQ(FopRunToEnd(m.get()), 22u) << Joined(LogLines(m.get()));
            EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 1u) << Joined(LogLines(m.get()));
            EXPECT_EQ(FopFixture::Read(fx.Base() + "/keep.txt"), "home\n");
            for (const std::string &made : FopFixture::Names(p / "dest")) // at most an archive of nothing
                EXPECT_TRUE(made == "out.zip" && FopFixture::Read(p / "dest/out.zip").size() == 22) << made;
            m.reset();
            ASSERT_EQ(umount2((p / "x").c_str(), MNT_DETACH), 0);
            p.mounts.clear();
            // Unbound, the selection is whole.
            EXPECT_EQ(FopFixture::Read(p / "x/f.txt"), "data\n");
        }
    }
}

// A selected file bound onto itself between Init and the run (the same file, now a mount point)
// is left alone by what removes: judged on the entry the run reaches, by its description or,
// where statx is refused, by mount ids.
TEST(FileOpsMount, SelectedFileMountedAfterInitIsLeftAlone)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    for (bool refused : {false, true}) {
        if (refused && !CanRefuseCalls())
            continue;
        for (Engine e : {kTrash, kDelete, kWipe, kMove, kZipMove, kGzipMove}) {
            SCOPED_TRACE(std::string(Name(e)) + (refused ? ", statx refused" : ""));
            Place p("filebound");
            p.File("f.txt");
            p.Dir("dest");
            auto body = [&] {
                int ok = -1;
                auto m = MakeEngine(e, p / "f.txt", p / "dest", &ok);
                if (ok != 1)
                    return std::string("refused by Init");
                if (mount((p / "f.txt").c_str(), (p / "f.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
                    return std::string("cannot bind the file");
                std::string out;
                if (!m->StartProcess())
                    out = "did not start";
                else if (FopRunToEnd(m.get()) != 22u || m->GetProcessLog()->GetErrorCount() != 1u)
                    out = "not left alone: " + Joined(LogLines(m.get()));
                return out;
            };
            const std::string why = refused ? InRefusingChild({{SYS_statx, EPERM}}, body) : body();
            umount2((p / "f.txt").c_str(), MNT_DETACH);
            EXPECT_EQ(why, "");
            EXPECT_EQ(FopFixture::Read(p / "f.txt"), "data\n");
        }
    }
}

// The destination is inside the selection through a bind mount: refused when the selected
// directory is one of its ancestors; where no ancestor shows it (the bind mount hides the
// way up), the walk never enters the destination nor a directory the run made, and the run
// ends.
TEST(FileOpsMount, DestinationInsideTheSelectionThroughABindMount)
{
    NEED_MOUNTS();
    Place p("inside");
    p.Dir("m");
    p.Dir("m/X");
    p.Dir("m/X/a");
    for (const char *f : {"m/X/a/1", "m/X/a/2", "m/X/a/3"})
        p.File(f);
    p.Dir("b");
    ASSERT_TRUE(p.Mount(p / "m/X", p / "b", nullptr, MS_BIND));
    mkdir((p / "b/out").c_str(), 0755);

    for (Engine e : {kCopy, kMove, kZip, kGzip}) {
        int ok = -1;
        auto m = MakeEngine(e, p / "m/X", p / "b/out", &ok);
        EXPECT_EQ(ok, 0) << Name(e) << ": the destination's parent is the selection";
    }
    for (Engine e : {kCopy, kGzip, kZip}) {
        SCOPED_TRACE(Name(e));
        int ok = -1;
        auto m = MakeEngine(e, p / "m", p / "b/out", &ok);
        ASSERT_EQ(ok, 1);
        RunToTheOutput(m.get());
        if (e == kZip) {
            EXPECT_TRUE(FopFixture::Exists(p / "b/out/out.zip"));
        } else {
            for (const char *f : {"b/out/m/X/a/1", "b/out/m/X/a/2", "b/out/m/X/a/3"})
                EXPECT_TRUE(FopFixture::Exists((p / f) + (e == kGzip ? ".gz" : ""))) << f;
        }
        m.reset();
        FopFixture::RemoveTree(p / "b/out/m");
        unlink((p / "b/out/out.zip").c_str());
    }
}

// A move between two bind mounts of one file system, where a rename is refused (EXDEV) and the
// files are copied: the names of a hard-linked file stay names of one file, as mv keeps them,
// and the sources go.
TEST(FileOpsMount, MoveBetweenTwoMountsOfOneFileSystemKeepsHardLinks)
{
    NEED_MOUNTS();
    Place p("binds");
    for (const char *d : {"a", "b", "ma", "mb"})
        p.Dir(d);
    ASSERT_TRUE(p.Mount(p / "a", p / "ma", nullptr, MS_BIND));
    ASSERT_TRUE(p.Mount(p / "b", p / "mb", nullptr, MS_BIND));
    const std::vector<std::string> names = {"f1", "sub/h1", "h2"};
    for (const char *mover : {"engine", "mv"}) {
        SCOPED_TRACE(mover);
        const std::string top = p / "ma/top", moved = p / "mb/top";
        p.Dir("a/top");
        p.Dir("a/top/sub");
        FopFixture::Write(top + "/f1", "SRC");
        ASSERT_EQ(link((top + "/f1").c_str(), (top + "/sub/h1").c_str()), 0);
        ASSERT_EQ(link((top + "/f1").c_str(), (top + "/h2").c_str()), 0);
        if (std::strcmp(mover, "mv") == 0) {
            ASSERT_EQ(FopTool({"mv", top, p / "mb/"}), 0);
        } else {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir(top.c_str());
            cmd.SetDestDir((p / "mb").c_str());
            cmd.SetMove(1);
            KLT_CopyManager m(nullptr, nullptr, nullptr);
            ASSERT_EQ(m.Init(&cmd), 1);
            ASSERT_EQ(m.StartProcess(), 1);
            EXPECT_EQ(FopRunToEnd(&m), 1u) << Joined(LogLines(&m));
        }
        struct stat first;
        ASSERT_EQ(lstat((moved + "/f1").c_str(), &first), 0);
        for (const std::string &n : names) {
            struct stat st;
            ASSERT_EQ(lstat((moved + "/" + n).c_str(), &st), 0) << n;
            EXPECT_EQ(st.st_ino, first.st_ino) << n;
            EXPECT_EQ(st.st_nlink, 3u) << n;
            EXPECT_FALSE(FopFixture::Exists(top + "/" + n)) << n;
        }
        FopFixture::RemoveTree(p / "b/top");
        FopFixture::RemoveTree(p / "a/top");
    }
}

// A directory this run made is reached again through a bind mount of the mirror it is made in:
// it is not entered, so the copy does not nest itself without end.
TEST(FileOpsMount, DirectoryMadeByTheRunIsNotEnteredAgain)
{
    NEED_MOUNTS();
    Place p("made");
    p.Dir("src");
    p.File("src/f");
    p.Dir("src/b");
    p.Dir("dst");
    p.Dir("dst/src"); // the mirror of an earlier copy
    ASSERT_TRUE(p.Mount(p / "dst/src", p / "src/b", nullptr, MS_BIND));
    int ok = -1;
    auto m = MakeEngine(kCopy, p / "src", p / "dst", &ok);
    ASSERT_EQ(ok, 1);
    RunToTheOutput(m.get());
    EXPECT_EQ(FopFixture::Read(p / "dst/src/f"), "data\n");
}

// Another file system mounted inside the selection, and a bind mount of a directory of the
// same one: what removes leaves both and all below them alone, one log line each, and ends
// with errors; a trash of the whole directory refuses it (a rename would carry the mounts
// along); copy, zip and hash read through them.
TEST(FileOpsMount, MountsInsideTheSelectionAreLeftAloneByWhatRemoves)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    for (Engine e : {kDelete, kWipe, kTrash, kMove, kZipMove, kGzipMove, kCopy, kZip, kHash}) {
        for (int filtered : {0, 1}) {
            if (filtered && e != kTrash && e != kMove)
                continue;
            SCOPED_TRACE(std::string(Name(e)) + (filtered ? " with a rule" : ""));
            Place p("mounted");
            p.Dir("x");
            p.Dir("x/d");
            p.Dir("x/m");
            p.Dir("x/b");
            p.Dir("other");
            p.Dir("dest");
            p.File("x/f1.txt");
            p.File("x/d/f2.txt");
            p.File("other/h.txt");
            ASSERT_TRUE(p.Mount("tmpfs", p / "x/m", "tmpfs", 0));
            ASSERT_TRUE(p.Mount(p / "other", p / "x/b", nullptr, MS_BIND));
            p.Dir("x/m/sub");
            p.File("x/m/g1.txt");
            p.File("x/m/sub/g2.txt");
            const std::vector<std::string> kept = {"x/m/g1.txt", "x/m/sub/g2.txt", "x/b/h.txt", "other/h.txt"};

            KLT_U32 status = 0;
            std::string log;
            auto m = RunOverX(e, p, filtered, &status, &log);
            ASSERT_TRUE(m);
            for (const std::string &f : kept)
                EXPECT_EQ(FopFixture::Read(p / f), "data\n") << f << "\n" << log;
            if (!Removes(e)) {
                EXPECT_EQ(status, 1u) << log;
                if (e == kCopy) {
                    EXPECT_TRUE(FopFixture::Exists(p / "dest/x/m/sub/g2.txt"));
                    EXPECT_TRUE(FopFixture::Exists(p / "dest/x/b/h.txt"));
                }
                if (e == kHash) {
                    EXPECT_EQ(static_cast<KLT_HashManager *>(m.get())->GetSignatureCount(), 5u);
                }
                continue;
            }
            EXPECT_EQ(status, 22u) << log;
            if (e == kTrash && !filtered) {
                EXPECT_EQ(CountLines(m.get(), "another file system is mounted inside the directory"), 1u) << log;
                EXPECT_EQ(m->GetTotalFiles(), 0u);
                EXPECT_EQ(FopFixture::Read(p / "x/f1.txt"), "data\n");
                EXPECT_EQ(FopFixture::Read(p / "x/d/f2.txt"), "data\n");
                continue;
            }
            EXPECT_EQ(CountLines(m.get(), "Another file system is mounted here; it is left alone"), 2u) << log;
            EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 2u) << log;
            EXPECT_FALSE(FopFixture::Exists(p / "x/f1.txt"));
            EXPECT_FALSE(FopFixture::Exists(p / "x/d/f2.txt"));
            EXPECT_TRUE(FopFixture::Exists(p / "x")) << "it holds the mount points";
        }
    }
}

// Where statx is refused (an older container profile), the walk and the guard tell mounts by
// mount ids, from name_to_handle_at or, where that is refused too, from /proc: a bind mount of
// a directory and of a file of the same file system, inside the selection, are left alone by
// what removes, and refused as inputs. Run in a child whose calls a system-call filter refuses
// (with openat2 as well: then nothing else tells the mounts).
TEST(FileOpsMount, MountsAreToldWhereStatxIsRefused)
{
    NEED_MOUNTS();
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    FopFixture fx;
    fx.IsolateHome();
    const std::vector<std::vector<RefusedCall>> refusals = {
        {{SYS_statx, EPERM}},
        {{SYS_statx, ENOSYS}},
        {{SYS_statx, EPERM}, {SYS_openat2, EPERM}},
        {{SYS_statx, EPERM}, {SYS_name_to_handle_at, EPERM}},
        {{SYS_statx, ENOSYS}, {SYS_name_to_handle_at, ENOSYS}, {SYS_openat2, ENOSYS}},
        {{SYS_statx, EPERM}, {SYS_name_to_handle_at, EOPNOTSUPP}}};
    for (const auto &refused : refusals) {
        for (Engine e : {kDelete, kWipe, kMove, kTrash}) {
            SCOPED_TRACE(RefusalsName(refused) + ", " + Name(e));
            Place p("statx");
            for (const char *d : {"x", "x/b", "x/m", "other", "dest"})
                p.Dir(d);
            p.File("x/f.txt");
            p.File("x/same.txt");
            p.File("other/h.txt", "other\n");
            p.File("victim.txt", "victim\n");
            ASSERT_TRUE(p.Mount(p / "other", p / "x/b", nullptr, MS_BIND));
            ASSERT_TRUE(p.Mount(p / "victim.txt", p / "x/same.txt", nullptr, MS_BIND));
            ASSERT_TRUE(p.Mount("tmpfs", p / "x/m", "tmpfs", 0));
            p.File("x/m/g.txt", "mounted\n");
            EXPECT_EQ(InRefusingChild(refused,
                                      [&] {
                                          std::string why;
                                          for (const char *input : {"x/b", "x/same.txt"}) {
                                              int ok = -1;
                                              MakeEngine(e, p / input, p / "dest", &ok);
                                              if (ok != 0)
                                                  why += std::string("the mount ") + input + " taken as an input; ";
                                          }
                                          KLT_U32 status = 0;
                                          std::string log;
                                          auto m = RunOverX(e, p, 0, &status, &log);
                                          const size_t lines =
                                              e == kTrash ? CountLines(m.get(), "another file system is mounted inside the directory")
                                                          : CountLines(m.get(), "Another file system is mounted here");
                                          if (!m || status != 22 || lines != (e == kTrash ? 1u : 3u))
                                              why += "status " + std::to_string(status) + "\n" + log;
                                          return why;
                                      }),
                      "");
            EXPECT_EQ(FopFixture::Read(p / "other/h.txt"), "other\n");
            EXPECT_EQ(FopFixture::Read(p / "victim.txt"), "victim\n");
            EXPECT_EQ(FopFixture::Read(p / "x/m/g.txt"), "mounted\n");
            EXPECT_EQ(FopFixture::Exists(p / "x/f.txt"), e == kTrash);
        }
    }
}

// Where nothing tells mounts apart (statx and name_to_handle_at refused, no /proc), what
// removes takes every entry for a mount: a bind mount of the same file system inside the
// selection keeps what it shows, and nothing is reported as deleted or moved.
TEST(FileOpsMount, EntryIsTakenForAMountWhereNothingTells)
{
    NEED_MOUNTS();
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    FopFixture fx;
    fx.IsolateHome();
    const std::vector<RefusedCall> refused = {{SYS_statx, EPERM}, {SYS_name_to_handle_at, EPERM}};
    for (Engine e : {kDelete, kWipe, kMove, kTrash}) {
        for (int filtered : {0, 1}) {
            SCOPED_TRACE(std::string(Name(e)) + (filtered ? " with a rule" : ""));
            Place p("untold");
            for (const char *d : {"x", "x/b", "other", "dest"})
                p.Dir(d);
            p.File("other/h.txt", "other\n");
            p.File("x/f.txt");
            ASSERT_TRUE(p.Mount(p / "other", p / "x/b", nullptr, MS_BIND));
            EXPECT_EQ(InRefusingChild(
                          refused,
                          [&] {
                              KLT_U32 status = 0;
                              std::string log;
                              auto m = RunOverX(e, p, filtered, &status, &log);
                              if (!m) // a whole selection: refused as a mount point by Init
                                  return std::string(filtered ? "did not start" : "");
                              if (status != 22 || DoneOf(m.get()) != 0)
                                  return "status " + std::to_string(status) + ", done " + std::to_string(DoneOf(m.get())) + "\n" + log;
                              return std::string();
                          },
                          [] {
                              // No /proc: this child's own mount table, with an empty file system over it.
                              if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                  mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
                                  return std::string("cannot cover /proc: ") + std::strerror(errno);
                              return std::string();
                          }),
                      "");
            EXPECT_EQ(FopFixture::Read(p / "other/h.txt"), "other\n");
        }
    }
}

// A whole directory goes to the trash by a rename at the run's end: a file system mounted
// below it after the walk (as the run ends, or as late as the trash is made) is looked for
// again right before, and the directory stays with the mount, as where the walk meets one.
TEST(FileOpsMount, WholeTrashLooksForMountsAgainBeforeTheRename)
{
    NEED_MOUNTS();
    struct Late : public KLT_DelManager
    {
        std::function<void()> before;
        Late() : KLT_DelManager(nullptr, nullptr, nullptr) {}
        KLT_U32 FinishRun(KLT_U32 status) override
        {
            before();
            return KLT_DelManager::FinishRun(status);
        }
    };
    // The mount made once the walk has ended, or as late as the trash of the file system is
    // made (the home trash lies on another one), right before the rename.
    for (bool asTrashIsMade : {false, true}) {
        SCOPED_TRACE(asTrashIsMade ? "as the trash is made" : "at the walk's end");
        FopFixture fx;
        fx.IsolateHome();
        Place p("late");
        FopFixture::RemoveTree(g_top + "/.Trash-" + std::to_string(getuid()));
        for (const char *d : {"x", "x/d", "x/d/deeper", "other"})
            p.Dir(d);
        for (const char *f : {"x/f.txt", "x/d/g.txt", "x/d/deeper/h.txt"})
            p.File(f);
        p.File("other/o.txt", "outside\n");
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir((p / "x").c_str());
        Late m;
        auto mountBelow = [&] { ASSERT_TRUE(p.Mount(p / "other", p / "x/d/deeper", nullptr, MS_BIND)); };
        m.before = asTrashIsMade ? std::function<void()>([] {}) : std::function<void()>(mountBelow);
        if (asTrashIsMade)
            m.SetTrashMakeHook(mountBelow);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 22u) << Joined(LogLines(&m));
        EXPECT_EQ(CountLines(&m, "Cannot move to the trash - another file system is mounted inside the directory"), 1u)
            << Joined(LogLines(&m));
        EXPECT_EQ(m.GetTotalFiles(), 0u);
        EXPECT_EQ(FopFixture::Read(p / "x/f.txt"), "data\n");
        EXPECT_EQ(FopFixture::Read(p / "x/d/deeper/o.txt"), "outside\n");
        EXPECT_FALSE(FopFixture::Exists(g_top + "/.Trash-" + std::to_string(getuid()) + "/files/x"));
        p.Clear();
    }
}

// A move within one file system renames a directory whole only where no file system is mounted
// below it: one mounted as it is renamed (right after the last look) sends it back, and one the
// run cannot see, mounted in a directory of another user's that it may not read, is found in
// the mount table. Either way the directory is moved entry by entry, and the mount and all
// below it stay where they are.
TEST(FileOpsMount, WholeMoveLooksForMountsBeforeAndAfterItsRename)
{
    NEED_MOUNTS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount and to become another user";
    constexpr uid_t kUser = 5100;
    for (bool unseen : {false, true}) {
        SCOPED_TRACE(unseen ? "mounted where the run cannot read" : "mounted as it is renamed");
        Place p("whole");
        for (const char *d : {"home", "home/x", "home/x/d", "home/x/d/priv", "home/x/d/priv/m", "home/dest", "other"})
            p.Dir(d);
        p.File("home/x/f.txt");
        p.File("home/x/d/g.txt");
        p.File("other/o.txt", "outside\n");
        for (const char *d : {"home", "home/x", "home/x/d", "home/x/f.txt", "home/x/d/g.txt", "home/dest"})
            ASSERT_EQ(chown((p / d).c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod((p / "home/x/d/priv").c_str(), 0700), 0); // root's: the user may not read it
        struct stat before;
        ASSERT_EQ(lstat((p / "home/x").c_str(), &before), 0);
        auto mountBelow = [&] { return p.Mount(p / "other", p / "home/x/d/priv/m", nullptr, MS_BIND); };
        if (unseen)
            ASSERT_TRUE(mountBelow());
        auto run = [&] {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir((p / "home/x").c_str());
            cmd.SetDestDir((p / "home/dest").c_str());
            cmd.SetMove(1);
            KLT_CopyManager m(nullptr, nullptr, nullptr);
            std::atomic<bool> mounted{false}; // the first rename is the directory's; the files' come after
            if (!unseen)
                m.SetMoveRenameHook([&](int, const char *) {
                    if (!mounted.exchange(true))
                        mountBelow();
                });
            if (m.Init(&cmd) != 1 || m.StartProcess() != 1)
                return std::string("not started");
            const KLT_U32 status = FopRunToEnd(&m);
            const std::string log = Joined(LogLines(&m));
            if (status != 22 || CountLines(&m, unseen ? "Cannot open directory" : "Another file system is mounted here; it is left alone") != 1)
                return "status " + std::to_string(status) + "\n" + log;
            return std::string();
        };
        EXPECT_EQ(unseen ? InChildAs(kUser, run) : run(), "");
        EXPECT_EQ(FopFixture::Read(p / "home/x/d/priv/m/o.txt"), "outside\n");
        EXPECT_EQ(FopFixture::Read(p / "home/dest/x/f.txt"), "data\n");
        EXPECT_EQ(FopFixture::Read(p / "home/dest/x/d/g.txt"), "data\n");
        struct stat after;
        ASSERT_EQ(lstat((p / "home/dest/x").c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "not renamed whole";
        p.Clear();
    }
}

// A file mounted over a file inside the selection (a bind mount of a file, as build roots and
// containers get /etc/resolv.conf): the same as a directory mounted there. What removes leaves
// it and the file it shows alone, one log line each; copy, zip and hash read through it.
TEST(FileOpsMount, FileMountedInsideTheSelectionIsLeftAloneByWhatRemoves)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    const std::string outside = fx.Base() + "/victim.txt"; // another file system than the tmpfs
    for (Engine e : {kDelete, kWipe, kTrash, kMove, kZipMove, kGzipMove, kCopy}) {
        for (int filtered : {0, 1}) {
            SCOPED_TRACE(std::string(Name(e)) + (filtered ? " with a rule" : ""));
            Place p("filemount");
            p.Dir("x");
            p.Dir("dest");
            p.File("x/f.txt");
            p.File("x/same.txt");
            p.File("x/other.txt");
            p.File("victim.txt", "same file system\n");
            FopFixture::Write(outside, "another file system\n");
            ASSERT_TRUE(p.Mount(p / "victim.txt", p / "x/same.txt", nullptr, MS_BIND));
            ASSERT_TRUE(p.Mount(outside, p / "x/other.txt", nullptr, MS_BIND));
            KLT_U32 status = 0;
            std::string log;
            auto m = RunOverX(e, p, filtered, &status, &log);
            ASSERT_TRUE(m);
            EXPECT_EQ(FopFixture::Read(p / "victim.txt"), "same file system\n") << log;
            EXPECT_EQ(FopFixture::Read(outside), "another file system\n") << log;
            EXPECT_EQ(FopFixture::Read(p / "x/same.txt"), "same file system\n") << log;
            EXPECT_EQ(FopFixture::Read(p / "x/other.txt"), "another file system\n") << log;
            if (!Removes(e)) {
                EXPECT_EQ(status, 1u) << log;
                EXPECT_EQ(FopFixture::Read(p / "dest/x/other.txt"), "another file system\n");
                continue;
            }
            EXPECT_EQ(status, 22u) << log;
            if (e == kTrash && !filtered) {
                EXPECT_EQ(CountLines(m.get(), "another file system is mounted inside the directory"), 1u) << log;
                EXPECT_EQ(FopFixture::Read(p / "x/f.txt"), "data\n");
                continue;
            }
            EXPECT_EQ(CountLines(m.get(), "Another file system is mounted here; it is left alone"), 2u) << log;
            EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 2u) << log;
            EXPECT_FALSE(FopFixture::Exists(p / "x/f.txt"));
        }
    }
    unlink(outside.c_str());
}

// An overlay of a lower and an upper layer on tmpfs at p/m, with p/lower/d/f.txt in the lower
// layer; false (and why) when the kernel has no overlay.
bool MountOverlay(Place &p, std::string *why)
{
    for (const char *d : {"lower", "upper", "m", "dest"})
        p.Dir(d);
    if (!p.Mount("tmpfs", p / "lower", "tmpfs", 0) || !p.Mount("tmpfs", p / "upper", "tmpfs", 0)) {
        *why = std::string("no tmpfs: ") + std::strerror(errno);
        return false;
    }
    p.Dir("lower/d");
    p.File("lower/d/f.txt");
    p.Dir("upper/up");
    p.Dir("upper/work");
    const std::string options = "lowerdir=" + (p / "lower") + ",upperdir=" + (p / "upper/up") + ",workdir=" + (p / "upper/work") + ",xino=off";
    if (mount("overlay", (p / "m").c_str(), "overlay", 0, options.c_str()) != 0) {
        *why = std::string("no overlay: ") + std::strerror(errno);
        return false;
    }
    p.mounts.push_back(p / "m");
    return true;
}

// The files of an overlay whose layers lie on other file systems show their layer's device,
// not the overlay's: they are not taken for mounts, and what removes takes them (a wipe without
// wiping: the lower layer would keep the data).
TEST(FileOpsMount, FilesOfAnOverlayAreNotTakenForMounts)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    for (Engine e : {kDelete, kWipe, kMove}) {
        SCOPED_TRACE(Name(e));
        Place p("overlay");
        std::string why;
        if (!MountOverlay(p, &why))
            GTEST_SKIP() << why;
        int ok = -1;
        auto m = MakeEngine(e, p / "m/d", p / "dest", &ok);
        ASSERT_EQ(ok, 1);
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), e == kWipe ? 22u : 1u) << Joined(LogLines(m.get()));
        EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), e == kWipe ? 1u : 0u) << Joined(LogLines(m.get()));
        EXPECT_FALSE(FopFixture::Exists(p / "m/d/f.txt"));
    }
}

// A wipe of files of an overlay (a container's root file system): the lower layer keeps the
// data whatever is written through the overlay, which would only copy it into the upper layer
// first. The run says so for each file, removes it unwiped, and writes nothing: neither layer
// gets a copy of the data.
TEST(FileOpsMount, WipeOnAnOverlaySaysTheDataStays)
{
    NEED_MOUNTS();
    FopFixture fx;
    Place p("overlay-wipe");
    std::string why;
    if (!MountOverlay(p, &why))
        GTEST_SKIP() << why;
    p.File("lower/d/secret.txt", "secret\n");
    p.File("m/d/upper.txt", "upper secret\n"); // made through the overlay: in the upper layer
    int ok = -1;
    auto m = MakeEngine(kWipe, p / "m/d", "", &ok, "txt");
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(m->StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(m.get()), 22u);
    const std::string log = Joined(LogLines(m.get()));
    for (const char *f : {"f.txt", "secret.txt", "upper.txt"}) {
        EXPECT_FALSE(FopFixture::Exists(p / ("m/d/" + std::string(f)))) << f;
        EXPECT_NE(log.find(p / ("m/d/" + std::string(f)) + ": The file lies on an overlay, whose lower layer keeps its data: removed without wiping"),
                  std::string::npos)
            << f << "\n" << log;
    }
    EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 3u) << log;
    EXPECT_EQ(m->GetTotalFiles(), 3u);
    EXPECT_EQ(FopFixture::Read(p / "lower/d/secret.txt"), "secret\n");
    std::string out;
    FopTool({"grep", "-rl", "secret", p / "upper"}, &out);
    EXPECT_EQ(out, "") << "a copy of the data in the upper layer";
}

// Mounts made inside the selection while the run goes on, after the walk saw the places they
// cover (as each file is taken up, a file and a directory of another file system are mounted
// over the next file and over a directory): nothing of what they show is touched.
TEST(FileOpsMount, MountMadeInsideTheSelectionDuringTheRunIsLeftAlone)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    const std::string victim = fx.Base() + "/victim", victimFile = fx.Base() + "/victim.txt";
    for (Engine e : {kDelete, kWipe, kTrash, kMove, kZipMove, kGzipMove}) {
        SCOPED_TRACE(Name(e));
        FopTool({"mkdir", "-p", victim});
        FopFixture::Write(victim + "/v.txt", "victim\n");
        FopFixture::Write(victimFile, "victim\n");
        Place p("during");
        p.Dir("x");
        p.Dir("x/d");
        p.Dir("dest");
        for (int i = 0; i < 8; ++i) {
            p.File("x/f" + std::to_string(i) + ".txt");
            p.File("x/d/g" + std::to_string(i) + ".txt");
        }
        int ok = -1;
        auto m = MakeEngine(e, p / "x", p / "dest", &ok, "txt"); // file by file
        ASSERT_EQ(ok, 1);
        m->SetWorkerCount(1);
        std::mutex lock;
        m->SetFileHook([&](const KLT_FileOpTask &task) {
            std::lock_guard<std::mutex> hold(lock);
            std::string path = task.GetFullName();
            if (p.mounts.empty() && path.find("/x/d/") == std::string::npos)
                p.Mount(victim, p / "x/d", nullptr, MS_BIND);
            p.Mount(victimFile, path, nullptr, MS_BIND); // over the very file about to be acted on
        });
        ASSERT_EQ(m->StartProcess(), 1);
        FopRunToEnd(m.get());
        m.reset();
        for (auto it = p.mounts.rbegin(); it != p.mounts.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        p.mounts.clear();
        EXPECT_EQ(FopFixture::Read(victimFile), "victim\n");
        EXPECT_EQ(FopFixture::Read(victim + "/v.txt"), "victim\n");
    }
    FopFixture::RemoveTree(victim);
    unlink(victimFile.c_str());
}

// A volume whose trash cannot be used (a plain file where its .Trash-$uid belongs): a trash of
// a whole directory moves nothing and reports nothing deleted.
TEST(FileOpsMount, TrashThatCannotBeUsedDeletesNothing)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome(); // the home trash is on another file system
    Place p("vol");
    ASSERT_TRUE(p.Mount("tmpfs", p.path, "tmpfs", 0));
    p.File(".Trash-" + std::to_string(getuid()), "not a directory");
    p.Dir("v");
    for (int i = 0; i < 5; ++i)
        p.File("v/f" + std::to_string(i), "123456");
    int ok = -1;
    auto m = MakeEngine(kTrash, p / "v", "", &ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(m->StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(m.get()), 22u);
    EXPECT_EQ(CountLines(m.get(), ("Cannot move to the trash - the trash directory " + p.path + "/.Trash-" +
                                   std::to_string(getuid()) + " is not a directory")
                                      .c_str()),
              1u)
        << Joined(LogLines(m.get()));
    EXPECT_EQ(m->GetTotalFiles(), 0u);
    EXPECT_EQ(m->GetTotalSpace(), 0u);
    EXPECT_EQ(std::string(m->GetStatusString()).rfind("Completed With Errors - Deleted: 0 Files, ", 0), 0u)
        << m->GetStatusString();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(FopFixture::Read(p / ("v/f" + std::to_string(i))), "123456");
}

// As a user who cannot read a directory of the selection, below which another file system is
// mounted: the walk cannot see the mount, so the selection is not renamed whole into the trash
// (the mount would go along into the user's trash); it stays, with the reason, and nothing is
// counted as deleted, as where the directory is readable and the walk meets the mount.
TEST(FileOpsMount, WholeTrashLeavesWhatTheWalkCouldNotRead)
{
    NEED_MOUNTS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    constexpr uid_t kUser = 65534;
    struct Case
    {
        mode_t locked; // of root's directory in the selection
        const char *reason;
    } cases[] = {{0700, "the walk could not read all of it; it is left alone"},
                 {0755, "another file system is mounted inside the directory"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        Place p("unread");
        for (const char *d : {"home", "home/x", "home/x/locked", "home/x/locked/mnt"})
            p.Dir(d);
        p.File("home/x/f.txt");
        for (const char *own : {"home", "home/x", "home/x/f.txt"})
            ASSERT_EQ(chown((p / own).c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod((p / "home/x/locked").c_str(), c.locked), 0);
        ASSERT_TRUE(p.Mount("tmpfs", p / "home/x/locked/mnt", "tmpfs", 0));
        p.File("home/x/locked/mnt/g.txt");
        EXPECT_EQ(InChildAs(kUser,
                            [&] {
                                // The user's trash on the selection's file system.
                                setenv("HOME", (p / "home").c_str(), 1);
                                setenv("XDG_DATA_HOME", (p / "home/xdg").c_str(), 1);
                                int ok = -1;
                                auto m = MakeEngine(kTrash, p / "home/x", "", &ok);
                                if (ok != 1 || m->StartProcess() != 1)
                                    return std::string("did not start");
                                KLT_U32 status = FopRunToEnd(m.get());
                                std::string log = Joined(LogLines(m.get()));
                                if (status != 22 || m->GetTotalFiles() != 0 ||
                                    log.find(p / "home/x" + ": Cannot move to the trash - " + c.reason) == std::string::npos)
                                    return "status " + std::to_string(status) + ", files " +
                                           std::to_string(m->GetTotalFiles()) + "\n" + log;
                                return std::string();
                            }),
                  "");
        EXPECT_EQ(FopFixture::Read(p / "home/x/f.txt"), "data\n");
        EXPECT_EQ(FopFixture::Read(p / "home/x/locked/mnt/g.txt"), "data\n");
        EXPECT_FALSE(FopFixture::Exists(p / "home/xdg/Trash/files/x"));
    }
}

// A trash on an overlay whose layers lie on other file systems: a file goes to the overlay's
// own trash (that of its directory's file system, not of its layer's), and a directory of the
// lower layer, which the kernel will not rename, goes as one entry made of its entries.
TEST(FileOpsMount, TrashOnAnOverlayUsesTheOverlaysTrash)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome(); // the home trash is on another file system
    for (int filtered : {1, 0}) {
        SCOPED_TRACE(filtered ? "file by file" : "the directory whole");
        Place p("overlay-trash");
        for (const char *d : {"lower", "upper", "m"})
            p.Dir(d);
        ASSERT_TRUE(p.Mount("tmpfs", p / "lower", "tmpfs", 0));
        ASSERT_TRUE(p.Mount("tmpfs", p / "upper", "tmpfs", 0));
        for (const char *d : {"lower/d", "lower/d/sub", "lower/d/sub/deeper", "upper/up", "upper/work"})
            p.Dir(d);
        p.File("lower/d/f.txt", "f\n");
        p.File("lower/d/sub/g.txt", "g\n");
        p.File("lower/d/sub/deeper/h.txt", "h\n");
        const std::string options = "lowerdir=" + (p / "lower") + ",upperdir=" + (p / "upper/up") + ",workdir=" + (p / "upper/work") + ",xino=off";
        if (mount("overlay", (p / "m").c_str(), "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "no overlay: " << std::strerror(errno);
        p.mounts.push_back(p / "m");
        p.File("m/d/u.txt", "u\n"); // in the upper layer
        int ok = -1;
        auto m = MakeEngine(kTrash, p / "m/d", "", &ok, filtered ? "txt" : nullptr);
        ASSERT_EQ(ok, 1);
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 1u) << Joined(LogLines(m.get()));
        const std::string bin = p / ("m/.Trash-" + std::to_string(getuid()));
        const std::string in = filtered ? "" : "d/";
        for (const char *f : {"f.txt", "sub/g.txt", "sub/deeper/h.txt", "u.txt"}) {
            std::string rel = f;
            std::string base = rel.substr(rel.rfind('/') + 1);
            EXPECT_FALSE(FopFixture::Exists(p / ("m/d/" + rel))) << rel;
            EXPECT_EQ(FopFixture::Read(bin + "/files/" + (filtered ? base : in + rel)), base.substr(0, 1) + "\n") << rel;
        }
        EXPECT_EQ(FopFixture::Exists(p / "m/d"), filtered != 0);
        std::string info = FopFixture::Read(bin + "/info/" + (filtered ? "g.txt" : "d") + ".trashinfo");
        EXPECT_NE(info.find(filtered ? "\nPath=d/sub/g.txt\n" : "\nPath=d\n"), std::string::npos) << info;
    }
}

// The entries of a directory that the kernel will not rename whole (an overlay's lower layer)
// go to the trash one by one; where each is renamed by a link and an unlink, another program
// puts a new file in an old name once the link is made. The new file stays where it was put,
// the walked file is in the trash, and the run says so.
TEST(FileOpsMount, TrashByEntriesLeavesAnEntryPutInTheOldName)
{
    NEED_MOUNTS();
    FopFixture fx;
    fx.IsolateHome();
    Place p("overlay-race");
    std::string why;
    if (!MountOverlay(p, &why))
        GTEST_SKIP() << why;
    p.Dir("m/d/sub");
    p.File("m/d/sub/g.txt", "walked g\n");
    std::string replaced;
    KLT_SetRenameLinkHook(FopReplaceOnce(&replaced));
    KLT_SetFsFallbacks(KLT_FS_NO_NOREPLACE);
    int ok = -1;
    auto m = MakeEngine(kTrash, p / "m/d", "", &ok);
    KLT_U32 status = ok == 1 && m->StartProcess() ? FopRunToEnd(m.get()) : 0;
    KLT_SetFsFallbacks(0);
    KLT_SetRenameLinkHook(nullptr);
    const std::string log = Joined(LogLines(m.get()));
    ASSERT_EQ(replaced, "f.txt") << log;
    EXPECT_EQ(status, 22u) << log;
    EXPECT_NE(log.find("another entry took the name of one moved meanwhile and is left alone"), std::string::npos) << log;
    EXPECT_EQ(FopFixture::Read(p / "m/d/f.txt"), "new\n") << log;
    const std::string bin = p / ("m/.Trash-" + std::to_string(getuid()) + "/files/d");
    EXPECT_EQ(FopFixture::Read(bin + "/f.txt"), "data\n") << log;
    EXPECT_EQ(FopFixture::Read(bin + "/sub/g.txt"), "walked g\n") << log;
}
