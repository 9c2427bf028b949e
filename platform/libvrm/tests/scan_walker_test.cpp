#include "KLT_ScanWalker.h"
#include "fileops_fixture.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <functional>
#include <iostream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::string g_noMounts; // why mounts cannot be made here; empty when they can

// Mounts made by the tests are this process's alone.
class MountsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { FopPrivateMounts(&g_noMounts); }
};

const auto *g_mounts = ::testing::AddGlobalTestEnvironment(new MountsEnvironment);

// Records every path the walker reports.
class RecordingSink : public KLT_ScanSink
{
public:
    void *OnDirectory(unsigned, void *parent, const KLT_ScanEntry &dir) override
    {
        std::lock_guard<std::mutex> lock(m);
        std::string path = parent ? *static_cast<std::string *>(parent) + "/" + dir.name : std::string(dir.name);
        dirPaths.insert(path);
        if (parent && !enterBelowTop)
            return nullptr;
        contexts.push_back(std::make_unique<std::string>(path));
        return contexts.back().get();
    }
    void OnEntries(unsigned, void *dir, const KLT_ScanEntry *entries, size_t count) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            for (size_t i = 0; i < count; ++i) {
                std::string base = dir ? *static_cast<std::string *>(dir) + "/" : std::string();
                filePaths.insert(base + entries[i].name);
                EXPECT_EQ(entries[i].nameLen, std::strlen(entries[i].name));
            }
        }
        if (onEntries)
            onEntries();
    }
    void OnDirectoryDone(unsigned, void *dir) override
    {
        std::lock_guard<std::mutex> lock(m);
        done.push_back(*static_cast<std::string *>(dir));
    }
    int IsExcluded(unsigned, const char *path, size_t len) override
    {
        return !exclude.empty() && std::string(path, len) == exclude;
    }
    // Every directory entered ended once, after every directory below it.
    void ExpectEachDoneOnceChildrenFirst()
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(done.size(), contexts.size());
        std::map<std::string, size_t> at;
        for (size_t i = 0; i < done.size(); ++i)
            EXPECT_TRUE(at.emplace(done[i], i).second) << done[i];
        for (const auto &[path, i] : at) {
            size_t slash = path.rfind('/');
            auto parent = slash == std::string::npos ? at.end() : at.find(path.substr(0, slash));
            if (parent != at.end()) {
                EXPECT_LT(i, parent->second) << path;
            }
        }
    }
    void OnExcluded(unsigned, void *, const KLT_ScanEntry &, const char *path) override
    {
        std::lock_guard<std::mutex> lock(m);
        excluded.insert(path);
    }
    void OnError(unsigned, const char *path, int error, const char *operation) override
    {
        std::lock_guard<std::mutex> lock(m);
        errors.emplace_back(path, error);
        operations.emplace_back(operation);
    }

    std::mutex m;
    std::vector<std::unique_ptr<std::string>> contexts;
    std::multiset<std::string> filePaths, dirPaths, excluded;
    std::vector<std::pair<std::string, int>> errors;
    std::vector<std::string> operations;
    std::vector<std::string> done;
    std::string exclude;
    bool enterBelowTop = true;
    std::function<void()> onEntries;
};

void ExpectTotals(const ScanFixture &fx, const ScanExpect &want, const KLT_ScanCounters &got, RecordingSink &sink)
{
    // Either name of the hard-linked file may be the one reported.
    std::multiset<std::string> files = sink.filePaths;
    auto other = files.find(fx.Root() + "/a/hl2");
    if (other != files.end()) {
        files.erase(other);
        files.insert(fx.Root() + "/hl1");
    }
    EXPECT_EQ(files, want.filePaths);
    EXPECT_EQ(sink.dirPaths, want.dirPaths);
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.dirs, want.dirs);
    EXPECT_EQ(got.bytes, want.bytes);
    EXPECT_EQ(got.allocated, want.allocated);
    EXPECT_EQ(got.errors, want.errors);
    EXPECT_EQ(got.skippedLinks, want.skippedLinks);
    EXPECT_EQ(sink.errors.size(), want.errors);
}

enum class Who { Root, User, RootFollowing };

TEST(ScanWalker, TotalsEqualTheCountOfTheTree)
{
    ScanFixture fx;
    struct Case { Who who; unsigned threads; };
    for (Case c : {Case{Who::Root, 1}, Case{Who::Root, 6}, Case{Who::User, 1}, Case{Who::User, 6},
                   Case{Who::RootFollowing, 1}, Case{Who::RootFollowing, 6}}) {
        SCOPED_TRACE(testing::Message() << "who " << static_cast<int>(c.who) << " threads " << c.threads);
        if (c.who == Who::User && geteuid() != 0)
            continue; // dropping to another user needs root
        KLT_ScanOptions o;
        o.threads = c.threads;
        o.wantAllocated = 1;
        o.wantTimes = 1;
        o.followLinks = c.who == Who::RootFollowing;
        RecordingSink sink;
        KLT_ScanWalker walker(o, &sink);
        int walked = 0;
        // File-system ids are per thread on Linux, and the workers inherit them.
        std::thread runner([&] {
            if (c.who == Who::User) {
                setfsgid(65534);
                setfsuid(65534);
            }
            walked = walker.Walk(fx.Root().c_str(), nullptr);
        });
        runner.join();
        EXPECT_EQ(walked, 1);
        const ScanExpect &want = c.who == Who::Root ? fx.AsRoot() : c.who == Who::User ? fx.AsUser() : fx.Following();
        ExpectTotals(fx, want, walker.GetCounters(), sink);
        bool tooLong = false, denied = false;
        for (auto &[path, error] : sink.errors) {
            tooLong |= error == ENAMETOOLONG;
            denied |= error == EACCES && path == fx.Root() + "/locked";
        }
        EXPECT_FALSE(tooLong); // no path is too long to be walked
        EXPECT_EQ(denied, c.who == Who::User);
        sink.ExpectEachDoneOnceChildrenFirst();
    }
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

TEST(ScanWalker, KeptDescriptorsStayWithinTheirCap)
{
    // Three levels of three directories with two below each, a file in every one of the last:
    // directories whose parent's descriptor was not kept are opened from further up. Beside
    // them two chains far longer than the kernel resolves at once, below one directory: while
    // one chain is walked the other waits, so the first is opened level by level from the top
    // of the chains.
    std::string root = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/scancapXXXXXX";
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    KLT_U64 dirs = 1, files = 0;
    ASSERT_EQ(mkdir((root + "/deep").c_str(), 0755), 0);
    ++dirs;
    for (const char *chain : {"c1", "c2"}) {
        int fd = open((root + "/deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string name(200, chain[1]);
        for (int level = 0; fd >= 0 && level < 25; ++level) {
            ASSERT_EQ(mkdirat(fd, level ? name.c_str() : chain, 0755), 0);
            int next = openat(fd, level ? name.c_str() : chain, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
            ++dirs;
        }
        ASSERT_GE(fd, 0);
        int f = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        close(f);
        close(fd);
        ++files;
    }
    for (int p = 0; p < 3; ++p) {
        std::string pd = root + "/p" + std::to_string(p);
        ASSERT_EQ(mkdir(pd.c_str(), 0755), 0);
        ++dirs;
        for (int q = 0; q < 3; ++q) {
            std::string qd = pd + "/q" + std::to_string(q);
            ASSERT_EQ(mkdir(qd.c_str(), 0755), 0);
            ++dirs;
            for (int r = 0; r < 2; ++r) {
                std::string rd = qd + "/r" + std::to_string(r);
                ASSERT_EQ(mkdir(rd.c_str(), 0755), 0);
                ++dirs;
                int fd = open((rd + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                close(fd);
                ++files;
            }
        }
    }
    ScanFixture fx;
    struct Case
    {
        std::string input;
        unsigned threads;
        KLT_U32 cap;
    };
    for (const Case &c : {Case{root, 1, 1}, Case{root, 6, 1}, Case{root, 6, 0}, Case{fx.Root(), 6, 1}}) {
        SCOPED_TRACE(testing::Message() << c.input << " threads " << c.threads << " cap " << c.cap);
        const int before = OpenDescriptors();
        RecordingSink sink;
        KLT_ScanOptions o;
        o.threads = c.threads;
        o.wantAllocated = 1;
        o.maxKeptDirs = c.cap;
        KLT_ScanWalker walker(o, &sink);
        int peak = 0;
        sink.onEntries = [&] {
            int now = OpenDescriptors();
            std::lock_guard<std::mutex> lock(sink.m);
            peak = std::max(peak, now);
        };
        ASSERT_EQ(walker.Walk(c.input.c_str(), nullptr), 1);
        if (c.input == root) {
            EXPECT_EQ(walker.GetCounters().dirs, dirs);
            EXPECT_EQ(walker.GetCounters().files, files);
            EXPECT_EQ(walker.GetCounters().errors, 0u);
        } else {
            ExpectTotals(fx, geteuid() == 0 ? fx.AsRoot() : fx.AsUser(), walker.GetCounters(), sink);
        }
        sink.ExpectEachDoneOnceChildrenFirst();
        EXPECT_EQ(OpenDescriptors(), before);
        if (c.cap == 1) {
            // No more are open than the cap, the input, two per worker (one being read, or two
            // while a path is opened piece by piece) and the count's own.
            EXPECT_LE(walker.GetPeakKeptDirs(), 1u);
            EXPECT_LE(peak, before + 1 + 1 + 2 * static_cast<int>(c.threads) + 1);
        }
        if (c.cap == 1 && c.threads == 1) {
            EXPECT_GT(walker.GetCounters().reopenedDirs, 0u);
        }
    }
    EXPECT_EQ(RemoveTree(root), 1);
}

TEST(ScanWalker, InputsThatAreNotDirectories)
{
    ScanFixture fx;
    struct Case { std::string path; int walked; KLT_U64 files; KLT_U64 errors; };
    for (const Case &c : {Case{fx.Root() + "/a/b/f2", 1, 1, 0}, Case{fx.Root() + "/missing", 0, 0, 1},
                          Case{"", 0, 0, 1}, Case{std::string(5000, 'x'), 0, 0, 1}}) {
        SCOPED_TRACE(c.path.substr(0, 80));
        RecordingSink sink;
        KLT_ScanWalker walker(KLT_ScanOptions{}, &sink);
        EXPECT_EQ(walker.Walk(c.path.c_str(), nullptr), c.walked);
        KLT_ScanCounters got = walker.GetCounters();
        EXPECT_EQ(got.files, c.files);
        EXPECT_EQ(got.errors, c.errors);
        if (c.files) {
            EXPECT_EQ(sink.filePaths.count(c.path), 1u);
        }
    }
}

TEST(ScanWalker, ExcludedAndSystemDirectoriesAreNotEntered)
{
    ScanFixture fx;
    {
        RecordingSink sink;
        sink.exclude = fx.Root() + "/a/b";
        KLT_ScanOptions o;
        o.threads = 3;
        KLT_ScanWalker walker(o, &sink);
        ASSERT_EQ(walker.Walk(fx.Root().c_str(), nullptr), 1);
        EXPECT_EQ(sink.excluded, std::multiset<std::string>{fx.Root() + "/a/b"});
        EXPECT_EQ(sink.filePaths.count(fx.Root() + "/a/b/f2"), 0u);
        EXPECT_EQ(sink.filePaths.count(fx.Root() + "/a/f1"), 1u);
        EXPECT_EQ(sink.dirPaths.count(fx.Root() + "/a/b"), 0u);
        EXPECT_EQ(walker.GetCounters().excludedDirs, 1u);
    }
    // The top of the file system: its pseudo file systems are skipped unless asked for. The
    // sink enters nothing below the top, so only the top directory is read.
    for (int system : {0, 1}) {
        RecordingSink sink;
        sink.enterBelowTop = false;
        KLT_ScanOptions o;
        o.scanSystemDirs = system;
        KLT_ScanWalker walker(o, &sink);
        ASSERT_EQ(walker.Walk("/", nullptr), 1);
        for (const char *dir : {"/proc", "/sys", "/dev"}) {
            EXPECT_EQ(sink.excluded.count(dir), system ? 0u : 1u) << dir;
            EXPECT_EQ(sink.dirPaths.count(std::string("//") + (dir + 1)) + sink.dirPaths.count(dir), system ? 1u : 0u) << dir;
        }
        EXPECT_EQ(sink.excluded.count("/usr"), 0u);
    }
}

TEST(ScanWalker, PauseHoldsTheWalkAndCancelEndsIt)
{
    ScanFixture fx;
    // Pause from inside the walk; the walk completes once continued.
    {
        RecordingSink sink;
        KLT_ScanOptions o;
        o.threads = 4;
        KLT_ScanWalker walker(o, &sink);
        std::promise<void> paused;
        std::once_flag once;
        sink.onEntries = [&] { std::call_once(once, [&] { walker.Pause(); paused.set_value(); }); };
        std::future<int> walked = std::async(std::launch::async, [&] { return walker.Walk(fx.Root().c_str(), nullptr); });
        paused.get_future().wait();
        EXPECT_TRUE(walker.IsPaused());
        walker.Continue();
        EXPECT_EQ(walked.get(), 1);
        EXPECT_EQ(walker.GetCounters().files, fx.AsRoot().files);
    }
    // Cancel while paused: the walk ends early and later walks do not start.
    {
        RecordingSink sink;
        KLT_ScanOptions o;
        o.threads = 4;
        KLT_ScanWalker walker(o, &sink);
        std::promise<void> paused;
        std::once_flag once;
        sink.onEntries = [&] { std::call_once(once, [&] { walker.Pause(); paused.set_value(); }); };
        std::future<int> walked = std::async(std::launch::async, [&] { return walker.Walk(fx.Root().c_str(), nullptr); });
        paused.get_future().wait();
        walker.Cancel();
        EXPECT_EQ(walked.get(), 0);
        EXPECT_LT(walker.GetCounters().files, fx.AsRoot().files);
        sink.ExpectEachDoneOnceChildrenFirst(); // the directories left unread end too
        EXPECT_EQ(walker.Walk(fx.Root().c_str(), nullptr), 0);
    }
}

TEST(ScanWalker, ClosedGateHoldsTheWalkUntilOpenedOrCanceled)
{
    ScanFixture fx;
    struct Closed
    {
        Closed() { KLT_ScanGate::Close(); }
        ~Closed() { KLT_ScanGate::Open(); }
    };
    for (bool cancel : {false, true}) {
        Closed closed;
        RecordingSink sink;
        KLT_ScanOptions o;
        o.threads = 1;
        KLT_ScanWalker walker(o, &sink);
        std::future<int> walked = std::async(std::launch::async, [&] { return walker.Walk(fx.Root().c_str(), nullptr); });
        ASSERT_EQ(KLT_ScanGate::WaitHeld(1, 120000), 1);
        KLT_U64 held = walker.GetCounters().files;
        EXPECT_GT(held, 0u);
        EXPECT_LT(held, fx.AsRoot().files) << "held after its first batch";
        if (cancel) {
            walker.Cancel();
            EXPECT_EQ(walked.get(), 0);
            EXPECT_EQ(walker.GetCounters().files, held);
        } else {
            KLT_ScanGate::Open();
            EXPECT_EQ(walked.get(), 1);
            EXPECT_EQ(walker.GetCounters().files, fx.AsRoot().files);
        }
    }
}

TEST(ScanWalker, ANameThatLeadsElsewhereWhenOpenedBringsNoOtherTree)
{
    // in/p/{c1,c2}/sub, each c a directory or a link followed to outside; held at the gate after
    // the first batch, a name on the way to the held c's "sub" is swapped. With one descriptor
    // kept (p's, while the other c waits) that "sub" is opened again from p. Outside trees of
    // the same shape hold files of 1 TB.
    constexpr KLT_U64 kBig = 1ull << 40;
    enum class Swap
    {
        KeptForLink,   // held in p, whose descriptor is kept: p becomes a link to out
        MiddleForLink, // held in c: c becomes a link to out/c
        TargetForDir,  // held in c: c/sub is replaced by out/c/sub, a real directory
        FollowedLink,  // held in c, a link followed: it is linked to outB
        MountOver,     // held in c: outB/sub is bind-mounted on c/sub
    };
    struct Case
    {
        Swap swap;
        KLT_U32 cap;
        int follow;
        KLT_U64 bytes; // the walk's own files only
        int error;     // of the held c's sub; 0 for none
    };
    for (const Case &c : {Case{Swap::KeptForLink, 1, 0, 10 + 600, 0}, Case{Swap::KeptForLink, 1, 1, 10 + 600, 0},
                          Case{Swap::MiddleForLink, 1, 0, 320, ELOOP}, Case{Swap::MiddleForLink, 1, 1, 320, ELOOP},
                          Case{Swap::TargetForDir, 1, 0, 320, ESTALE}, Case{Swap::TargetForDir, 0, 0, 320, ESTALE},
                          Case{Swap::FollowedLink, 1, 1, 320, ESTALE}, Case{Swap::MountOver, 0, 0, 320, ESTALE},
                          Case{Swap::MountOver, 1, 0, 320, ESTALE}}) {
        SCOPED_TRACE(testing::Message() << "swap " << static_cast<int>(c.swap) << " cap " << c.cap << " follow " << c.follow);
        if (c.swap == Swap::MountOver && !g_noMounts.empty()) {
            std::cout << "skipped: " << g_noMounts << "\n";
            continue;
        }
        std::string base = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/scanswapXXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        auto dir = [&](const std::string &rel) { ASSERT_EQ(mkdir((base + "/" + rel).c_str(), 0755), 0) << rel; };
        auto file = [&](const std::string &rel, KLT_U64 size) {
            int fd = open((base + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << rel;
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
            close(fd);
        };
        // A directory with sub/own0..2 (100 bytes each), and f (10 bytes) unless the batch of p
        // is the one held.
        auto own = [&](const std::string &rel) {
            dir(rel);
            dir(rel + "/sub");
            for (int i = 0; i < 3; ++i)
                file(rel + "/sub/own" + std::to_string(i), 100);
            if (c.swap != Swap::KeptForLink)
                file(rel + "/f", 10);
        };
        for (const char *d : {"in", "in/p", "aside", "out", "outB", "outB/sub"})
            dir(d);
        for (int i = 0; i < 3; ++i)
            file("outB/sub/big" + std::to_string(i), kBig);
        for (const char *name : {"c1", "c2"}) {
            dir(std::string("out/") + name);
            dir(std::string("out/") + name + "/sub");
            for (int i = 0; i < 3; ++i)
                file(std::string("out/") + name + "/sub/big" + std::to_string(i), kBig);
            if (c.swap == Swap::FollowedLink) {
                own(std::string("outA") + name);
                ASSERT_EQ(symlink((base + "/outA" + name).c_str(), (base + "/in/p/" + name).c_str()), 0);
            } else {
                own(std::string("in/p/") + name);
            }
        }
        if (c.swap == Swap::KeptForLink)
            file("in/p/f", 10);

        struct Closed
        {
            Closed() { KLT_ScanGate::Close(); }
            ~Closed() { KLT_ScanGate::Open(); }
        } closed;
        RecordingSink sink;
        KLT_ScanOptions o;
        o.threads = 1;
        o.followLinks = c.follow;
        o.maxKeptDirs = c.cap;
        KLT_ScanWalker walker(o, &sink);
        std::future<int> walked = std::async(std::launch::async, [&] { return walker.Walk((base + "/in").c_str(), nullptr); });
        ASSERT_EQ(KLT_ScanGate::WaitHeld(1, 120000), 1);
        std::string held; // "p" or "p/c1" or "p/c2", whose f is the batch held
        {
            std::lock_guard<std::mutex> lock(sink.m);
            ASSERT_EQ(sink.filePaths.size(), 1u);
            std::string f = *sink.filePaths.begin();
            held = f.substr(base.size() + 4, f.size() - base.size() - 4 - 2);
        }
        auto moveAside = [&](const std::string &rel) { ASSERT_EQ(rename((base + "/" + rel).c_str(), (base + "/aside/x").c_str()), 0); };
        switch (c.swap) {
        case Swap::KeptForLink:
            ASSERT_EQ(held, "p");
            moveAside("in/p");
            ASSERT_EQ(symlink((base + "/out").c_str(), (base + "/in/p").c_str()), 0);
            break;
        case Swap::MiddleForLink:
            moveAside("in/" + held);
            ASSERT_EQ(symlink((base + "/out/" + held.substr(2)).c_str(), (base + "/in/" + held).c_str()), 0);
            break;
        case Swap::TargetForDir:
            moveAside("in/" + held + "/sub");
            ASSERT_EQ(rename((base + "/out/" + held.substr(2) + "/sub").c_str(), (base + "/in/" + held + "/sub").c_str()), 0);
            break;
        case Swap::FollowedLink:
            ASSERT_EQ(unlink((base + "/in/" + held).c_str()), 0);
            ASSERT_EQ(symlink((base + "/outB").c_str(), (base + "/in/" + held).c_str()), 0);
            break;
        case Swap::MountOver:
            ASSERT_EQ(mount((base + "/outB/sub").c_str(), (base + "/in/" + held + "/sub").c_str(), nullptr, MS_BIND, nullptr), 0);
            break;
        }
        KLT_ScanGate::Open();
        EXPECT_EQ(walked.get(), 1);
        KLT_ScanCounters got = walker.GetCounters();
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.reopenedDirs, c.cap == 1 ? 1u : 0u);
        std::vector<std::pair<std::string, int>> errors;
        if (c.error)
            errors.emplace_back(base + "/in/" + held + "/sub", c.error);
        EXPECT_EQ(sink.errors, errors);
        EXPECT_EQ(got.errors, errors.size());
        if (c.error) { // the walker's own check tells a replaced directory from other failures
            EXPECT_EQ(sink.operations, std::vector<std::string>{c.error == ESTALE ? "replaced" : "open"});
        }
        sink.ExpectEachDoneOnceChildrenFirst();
        if (c.swap == Swap::MountOver)
            umount2((base + "/in/" + held + "/sub").c_str(), MNT_DETACH);
        EXPECT_EQ(RemoveTree(base), 1);
    }
}

TEST(ScanWalker, MountsInsideTheTreeAreWalked)
{
    if (!g_noMounts.empty())
        GTEST_SKIP() << g_noMounts;
    // in/{same,tmp}: a bind mount of a directory beside the tree on the same file system, and a
    // tmpfs; each holds one file, read through the mount.
    std::string base = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/scanmountXXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    for (const char *d : {"/in", "/in/same", "/in/tmp", "/beside"})
        ASSERT_EQ(mkdir((base + d).c_str(), 0755), 0);
    ASSERT_EQ(mount((base + "/beside").c_str(), (base + "/in/same").c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount("tmpfs", (base + "/in/tmp").c_str(), "tmpfs", 0, "size=1m"), 0);
    for (const char *f : {"/in/same/f", "/in/tmp/f"}) {
        int fd = open((base + f).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 1000), 0);
        close(fd);
    }
    for (KLT_U32 cap : {0u, 1u}) {
        SCOPED_TRACE(cap);
        RecordingSink sink;
        KLT_ScanOptions o;
        o.maxKeptDirs = cap;
        KLT_ScanWalker walker(o, &sink);
        ASSERT_EQ(walker.Walk((base + "/in").c_str(), nullptr), 1);
        EXPECT_EQ(sink.filePaths, (std::multiset<std::string>{base + "/in/same/f", base + "/in/tmp/f"}));
        EXPECT_EQ(walker.GetCounters().bytes, 2000u);
        EXPECT_EQ(walker.GetCounters().errors, 0u);
    }
    umount2((base + "/in/same").c_str(), MNT_DETACH);
    umount2((base + "/in/tmp").c_str(), MNT_DETACH);
    EXPECT_EQ(RemoveTree(base), 1);
}

// A directory read in more than one call can list names again when a file is saved over one of
// its names meanwhile (tmpfs then walks on from a place before the names it gave): the walk
// reports each name once.
TEST(ScanWalker, NamesListedAgainWhileTheirDirectoryIsReadAreReportedOnce)
{
    if (!g_noMounts.empty())
        GTEST_SKIP() << g_noMounts;
    std::string base = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/scanrenameXXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    ASSERT_EQ(mount("tmpfs", base.c_str(), "tmpfs", 0, "size=16m"), 0);
    // 3,000 names of 200 bytes: several reads of the walker's 256 KiB.
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        int fd = open((base + "/" + std::string(195, 'n') + std::to_string(10000 + i)).c_str(),
                      O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The first name of the second read.
    std::string next;
    {
        std::vector<char> buffer(256 * 1024);
        int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int read = 0; read < 2 && next.empty(); ++read) {
            long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            ASSERT_GT(n, 0);
            if (read == 1)
                next = buffer.data() + 19; // the name of the first record
        }
        close(fd);
    }
    const std::string saved = base + "/" + next, temporary = base + "/new";
    RecordingSink sink;
    // On the walker's thread after its first read: a file is saved over the name.
    bool done = false;
    sink.onEntries = [&] {
        if (!done) {
            done = true;
            int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            EXPECT_GE(fd, 0);
            close(fd);
            EXPECT_EQ(rename(temporary.c_str(), saved.c_str()), 0);
        }
    };
    KLT_ScanOptions o;
    o.threads = 1;
    KLT_ScanWalker walker(o, &sink);
    ASSERT_EQ(walker.Walk(base.c_str(), nullptr), 1);
    EXPECT_TRUE(done);
    EXPECT_EQ(sink.filePaths.size(), size_t(count));
    EXPECT_EQ(std::set<std::string>(sink.filePaths.begin(), sink.filePaths.end()).size(), size_t(count));
    EXPECT_EQ(walker.GetCounters().files, KLT_U64(count));
    umount2(base.c_str(), MNT_DETACH);
    EXPECT_EQ(rmdir(base.c_str()), 0);
}

TEST(ScanWalker, MountsBelowTheSourceOfABindMountAreCountedOnceInEitherOrder)
{
    if (!g_noMounts.empty())
        GTEST_SKIP() << g_noMounts;
    // On a tmpfs: d0 and d1, one the source S (a file of 1000 bytes, and a tmpfs at S/m with a
    // file of 200), the other a bind mount of S, which does not show m. Whichever is met first,
    // m is counted once, and S's own file once.
    for (int source : {0, 1}) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << "source d" << source << ", threads " << threads);
            std::string skip;
            std::string in = FopMountTmpfs("size=1m", &skip);
            ASSERT_FALSE(in.empty()) << skip;
            std::string src = in + "/d" + std::to_string(source), bind = in + "/d" + std::to_string(1 - source);
            for (const char *d : {"/d0", "/d1"})
                ASSERT_EQ(mkdir((in + d).c_str(), 0755), 0);
            ASSERT_EQ(mkdir((src + "/m").c_str(), 0755), 0);
            FopFixture::Write(src + "/f1", std::string(1000, 'x'));
            ASSERT_EQ(mount("tmpfs", (src + "/m").c_str(), "tmpfs", 0, "size=1m"), 0);
            FopFixture::Write(src + "/m/f2", std::string(200, 'y'));
            ASSERT_EQ(mount(src.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0);
            RecordingSink sink;
            KLT_ScanOptions o;
            o.threads = threads;
            KLT_ScanWalker walker(o, &sink);
            ASSERT_EQ(walker.Walk(in.c_str(), nullptr), 1);
            KLT_ScanCounters got = walker.GetCounters();
            EXPECT_EQ(got.files, 2u);
            EXPECT_EQ(got.bytes, 1200u);
            EXPECT_EQ(got.errors, 0u);
            EXPECT_EQ(sink.filePaths.count(src + "/m/f2"), 1u);
            EXPECT_EQ(sink.filePaths.count(src + "/f1") + sink.filePaths.count(bind + "/f1"), 1u);
            sink.ExpectEachDoneOnceChildrenFirst();
            umount2(bind.c_str(), MNT_DETACH);
            umount2((src + "/m").c_str(), MNT_DETACH);
            FopUnmount(in);
        }
    }
}

TEST(ScanWalker, ManyHardLinksAndDirectoriesAreCountedOnce)
{
    // Enough ids to make every shard of the seen-sets grow several times.
    std::string root = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/scanlinksXXXXXX";
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    const int dirs = 40, perDir = 100;
    for (int d = 0; d < dirs; ++d)
        ASSERT_EQ(mkdir((root + "/d" + std::to_string(d)).c_str(), 0755), 0);
    for (int d = 0; d < dirs; ++d) {
        for (int f = 0; f < perDir; ++f) {
            std::string name = "/d" + std::to_string(d) + "/f" + std::to_string(f);
            int fd = open((root + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "x", 1), 1);
            close(fd);
            // A second name in the next directory.
            std::string other = "/d" + std::to_string((d + 1) % dirs) + "/g" + std::to_string(d) + "_" + std::to_string(f);
            ASSERT_EQ(link((root + name).c_str(), (root + other).c_str()), 0);
        }
    }
    for (unsigned threads : {1u, 6u}) {
        SCOPED_TRACE(threads);
        RecordingSink sink;
        KLT_ScanOptions o;
        o.threads = threads;
        KLT_ScanWalker walker(o, &sink);
        ASSERT_EQ(walker.Walk(root.c_str(), nullptr), 1);
        KLT_ScanCounters got = walker.GetCounters();
        EXPECT_EQ(got.files, KLT_U64(dirs * perDir));
        EXPECT_EQ(got.bytes, KLT_U64(dirs * perDir));
        EXPECT_EQ(got.skippedLinks, KLT_U64(dirs * perDir));
        EXPECT_EQ(got.dirs, KLT_U64(dirs + 1));
        EXPECT_EQ(sink.filePaths.size(), size_t(dirs * perDir));
    }
    EXPECT_EQ(RemoveTree(root), 1);
}

} // namespace
