// Copy and move engine on the fixture tree.
#include "KLT_CopyManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

KLT_U32 RunCopy(const std::string &input, const std::string &dest, int move, KLT_U32 overwrite = 0, KLT_U32 naming = 0,
                KLT_CopyManager **keep = nullptr)
{
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(input.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(move);
    cmd.SetOverwriteMode(overwrite);
    cmd.SetNamingMode(naming);
    cmd.SetShowProgress(1);
    auto *m = new KLT_CopyManager(nullptr, nullptr, nullptr);
    if (!m->Init(&cmd) || !m->StartProcess()) {
        delete m;
        return 0;
    }
    KLT_U32 status = FopRunToEnd(m);
    if (keep)
        *keep = m;
    else
        m->Destroy();
    return status;
}

ino_t Inode(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST(FileOpsCopy, CopiesTreeExactly)
{
    FopFixture fx;
    KLT_CopyManager *m = nullptr;
    ASSERT_EQ(RunCopy(fx.Src(), fx.Dst(), 0, 0, 0, &m), 1u);
    std::string out;
    EXPECT_EQ(FopTool({"diff", "-r", "--no-dereference", fx.Src(), fx.Dst() + "/src"}, &out), 0) << out;
    // hard links inside the selection stay links
    EXPECT_EQ(Inode(fx.Dst() + "/src/sub/hard1"), Inode(fx.Dst() + "/src/sub/hard2"));
    EXPECT_EQ(Inode(fx.Dst() + "/src/sub/hard1"), Inode(fx.Dst() + "/src/other/hard3"));
    EXPECT_NE(Inode(fx.Dst() + "/src/sub/hard1"), Inode(fx.Src() + "/sub/hard1"));
    // holes kept
    struct stat st;
    ASSERT_EQ(stat((fx.Dst() + "/src/sparse.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4 << 20);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    // links copied as links, their targets outside untouched
    char buf[256] = {};
    ASSERT_GT(readlink((fx.Dst() + "/src/link_out").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "../outside/target.txt");
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/target.txt"), "outside data\n");
    EXPECT_TRUE(FopFixture::Exists(fx.Dst() + "/src/empty"));
    EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/src/dirlink/target.txt") && !Inode(fx.Dst() + "/src/dirlink"));
    // counters and texts
    EXPECT_EQ(m->GetProgress(), 100u);
    EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 0u);
    EXPECT_EQ(m->GetTotalFiles(), 13u);
    char line[260];
    m->BuildProgressString(line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("Copied: 13 Files, ", 0), 0u) << line;
    m->Destroy();
}

TEST(FileOpsCopy, ExistingTargetsByOverwriteAndNamingMode)
{
    FopFixture fx;
    ASSERT_EQ(RunCopy(fx.Src(), fx.Dst(), 0), 1u);
    FopFixture::Write(fx.Dst() + "/src/plain.txt", "changed\n");
    // mode 0: every existing file is skipped and logged
    KLT_CopyManager *m = nullptr;
    EXPECT_EQ(RunCopy(fx.Src(), fx.Dst(), 0, 0, 0, &m), 22u);
    EXPECT_GE(m->GetProcessLog()->GetErrorCount(), 9u);
    m->Destroy();
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/src/plain.txt"), "changed\n");
    // mode 1: the target is newer, kept
    EXPECT_EQ(RunCopy(fx.Src(), fx.Dst(), 0, 1), 1u);
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/src/plain.txt"), "changed\n");
    // mode 2: replaced
    EXPECT_EQ(RunCopy(fx.Src(), fx.Dst(), 0, 2), 1u);
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/src/plain.txt"), "hello\n");
    // naming mode 1: a numbered name beside the kept target
    EXPECT_EQ(RunCopy(fx.Src() + "/plain.txt", fx.Dst(), 0, 0, 1), 1u);
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/plain.txt"), "hello\n");
    EXPECT_EQ(RunCopy(fx.Src() + "/plain.txt", fx.Dst(), 0, 0, 1), 1u);
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/plain (1).txt"), "hello\n");
}

TEST(FileOpsCopy, MoveWithinAndAcrossFileSystems)
{
    for (bool across : {false, true}) {
        FopFixture fx;
        std::string ref = fx.Base() + "/ref";
        ASSERT_EQ(FopTool({"cp", "-a", fx.Src(), ref}), 0);
        std::string dest = fx.Dst();
        std::string shm;
        if (across) {
            char tmpl[] = "/dev/shm/orv-fop-XXXXXX";
            if (!mkdtemp(tmpl))
                GTEST_SKIP() << "no /dev/shm";
            shm = dest = tmpl;
        }
        KLT_CopyManager *m = nullptr;
        EXPECT_EQ(RunCopy(fx.Src(), dest, 1, 0, 0, &m), 1u) << (across ? "across" : "within");
        EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 0u);
        char line[260];
        m->BuildProgressString(line, sizeof line);
        EXPECT_EQ(std::string(line).rfind("Moved: ", 0), 0u);
        m->Destroy();
        std::string out;
        EXPECT_EQ(FopTool({"diff", "-r", "--no-dereference", ref, dest + "/src"}, &out), 0) << out;
        EXPECT_FALSE(FopFixture::Exists(fx.Src())) << "the emptied source directories go";
        EXPECT_EQ(Inode(dest + "/src/sub/hard1"), Inode(dest + "/src/sub/hard2"));
        EXPECT_EQ(FopFixture::Read(fx.Outside() + "/target.txt"), "outside data\n");
        if (!shm.empty())
            FopFixture::RemoveTree(shm);
    }
}

// A move removes a source directory only when it moved everything the walk found in it: a
// directory whose counterpart could not be made stays, empty as it is, and so do the
// directories above it.
TEST(FileOpsCopy, MoveKeepsADirectoryItDidNotMoveOut)
{
    FopFixture fx;
    mkdir((fx.Dst() + "/src").c_str(), 0755);
    FopFixture::Write(fx.Dst() + "/src/empty", "a file where the directory would go");
    KLT_CopyManager *m = nullptr;
    EXPECT_EQ(RunCopy(fx.Src(), fx.Dst(), 1, 0, 0, &m), 22u);
    EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 1u);
    m->Destroy();
    struct stat st;
    EXPECT_TRUE(lstat((fx.Src() + "/empty").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "not moved: kept";
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/plain.txt"));
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/sub")) << "moved out whole";
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/src/sub/hard2"), "hard linked\n");
}

TEST(FileOpsCopy, InitRefusesBadCommands)
{
    FopFixture fx;
    struct Case
    {
        std::string input, dest;
    } cases[] = {
        {fx.Src() + "/missing", fx.Dst()},
        {fx.Src(), fx.Src() + "/sub"},        // into itself
        {fx.Src(), fx.Src()},                 // onto itself
        {fx.Src(), fx.Base()},                // its mirror would be itself
        {fx.Src() + "/plain.txt", fx.Src()},  // the same for a file
        {fx.Src(), fx.Src() + "/plain.txt"},  // not a directory
        {fx.Src(), fx.Base() + "/nowhere"},   // missing
        {fx.Src(), "relative/dir"},
        {"/" + std::string(4100, 'a'), fx.Dst()},
    };
    for (const Case &c : cases) {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(c.input.c_str());
        cmd.SetDestDir(c.dest.c_str());
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        EXPECT_EQ(m.Init(&cmd), 0) << c.input << " -> " << c.dest;
    }
}

TEST(FileOpsCopy, StatusRowsAndTexts)
{
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    char label[260] = "x", value[260] = "y";
    EXPECT_EQ(m.GetStatusCount(), 6u);
    EXPECT_EQ(m.GetStatusInfo(4, label, value), 1);
    EXPECT_STREQ(label, "Performance");
    EXPECT_STREQ(value, "0");
    EXPECT_EQ(m.GetStatusValue(4, value), 1);
    EXPECT_STREQ(value, "0.00 MB/Sec");
    EXPECT_EQ(m.GetStatusInfo(6, label, value), 0);
    EXPECT_STREQ(label, "NA");
    EXPECT_STREQ(value, "NA");
    EXPECT_STREQ(m.GetStatusIcon(7), "ask_16px.png");
    EXPECT_STREQ(m.GetStatusIcon(3), "time_16px.png");
    char line[260];
    m.BuildProgressString(line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("Copied: 0 Files, ", 0), 0u) << line;
    EXPECT_EQ(KLT_CopyManager::IsDiskRoot("/"), 1);
    EXPECT_EQ(KLT_CopyManager::IsDiskRoot("/home"), 0);
    EXPECT_EQ(KLT_CopyManager::IsDiskRoot(""), 0);
    EXPECT_EQ(KLT_CopyManager::IsDiskRoot(nullptr), 0);
}

TEST(FileOpsCopy, StopPartWayLeavesNothingPartial)
{
    // A move (renames) stopped as its first file is taken up; a copy stopped after the first
    // block of the first file with data.
    for (int move : {1, 0}) {
        FopFixture fx;
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        cmd.SetMove(move);
        cmd.SetStreamCount(1);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        if (move)
            m.SetFileHook([&](const KLT_FileOpTask &) { m.RequestStop(); });
        else
            m.SetBlockHook([&](const KLT_FileOpTask &, KLT_U64) { m.RequestStop(); });
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 17u);
        m.StopProcess(1);
        EXPECT_EQ(m.GetProcessStatus(), 17u);
        std::string out;
        FopTool({"find", fx.Dst(), "-type", "f"}, &out);
        EXPECT_EQ(out, "") << "no file copied or moved part-way";
        for (const std::string &f : fx.Files())
            EXPECT_TRUE(FopFixture::Exists(f)) << f;
    }
}

TEST(FileOpsCopy, CompressedCopyRunsTheCompressEngine)
{
    FopFixture fx;
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    cmd.SetDestDir(fx.Dst().c_str());
    cmd.SetCompressedCopy(1);
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_NE(m.GetZipManager(), nullptr);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    EXPECT_EQ(m.GetCopyFiles(), 13u);
    std::string out;
    ASSERT_EQ(FopTool({"find", fx.Dst(), "-name", "Orvandi Results *.zip"}, &out), 0);
    ASSERT_FALSE(out.empty());
    out.pop_back();
    std::string test;
    EXPECT_EQ(FopTool({"unzip", "-tq", out}, &test), 0) << test;
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/plain.txt"));
}

TEST(FileOpsFrame, WorkersStatusSummary)
{
    struct Case
    {
        std::vector<KLT_U32> workers;
        KLT_U32 summary;
    } cases[] = {
        {{}, 1u},          {{1, 1}, 1u},          {{10, 10}, 10u}, {{11, 11, 11}, 11u},
        {{11, 10}, KLT_NO_ID}, {{0, 1, 11}, 0u},  {{1, 0}, 0u},    {{1, 7}, KLT_NO_ID},
    };
    for (const Case &c : cases) {
        KLT_FileProcessor p;
        KLT_U32 id = 0;
        for (KLT_U32 s : c.workers) {
            auto *w = new KLT_FileWorker(id++);
            w->SetProcessStatus(s);
            p.GetWorkerList()->AddItemToTail(w);
        }
        EXPECT_EQ(p.GetWorkersStatus(), c.summary) << c.workers.size();
    }
}

// A source that changes while it is copied: copied again once; changed again, it is logged, no
// target is left and a move keeps its source. Never a target that matches no state of it.
TEST(FileOpsCopy, SourceChangingDuringTheCopy)
{
    struct Case
    {
        int move;
        int everyTime; // shrink at every attempt, not only the first
    } cases[] = {{0, 0}, {0, 1}, {1, 1}};
    for (const Case &c : cases) {
        FopFixture fx;
        std::string dest = fx.Dst();
        if (c.move) { // across file systems, so that the move copies
            char tmpl[] = "/dev/shm/orv-fop-XXXXXX";
            if (!mkdtemp(tmpl))
                GTEST_SKIP() << "no /dev/shm";
            dest = tmpl;
        }
        const std::string big = fx.Src() + "/sub/deep/file.dat";
        const std::string original = FopFixture::Read(big);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(big.c_str());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(c.move);
        cmd.SetBufferSize(65536);
        cmd.SetStreamCount(1);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        int attempts = 0;
        KLT_U64 last = ~0ull;
        // After the first block of an attempt (an attempt starts over from its first byte).
        m.SetBlockHook([&](const KLT_FileOpTask &, KLT_U64 done) {
            bool first = done <= last;
            last = done;
            if (first && (c.everyTime || attempts == 0)) {
                ++attempts;
                truncate(big.c_str(), static_cast<off_t>(100000 - attempts));
            }
        });
        ASSERT_EQ(m.StartProcess(), 1);
        KLT_U32 status = FopRunToEnd(&m);
        std::string target = dest + "/file.dat";
        if (!c.everyTime) {
            EXPECT_EQ(status, 1u);
            EXPECT_EQ(FopFixture::Read(target), original.substr(0, 99999)) << "the state after the change";
        } else {
            EXPECT_EQ(status, 22u);
            EXPECT_EQ(m.GetProcessLog()->GetErrorCount(), 1u);
            EXPECT_FALSE(FopFixture::Exists(target)) << "no padded copy";
            EXPECT_TRUE(FopFixture::Exists(big)) << "a move keeps its source";
        }
        std::string out;
        FopTool({"find", dest, "-name", ".orv-*"}, &out);
        EXPECT_EQ(out, "");
        if (c.move)
            FopFixture::RemoveTree(dest);
    }
}

// Temporary files that killed runs left in a destination go the next time an engine writes
// there; those of running processes, and names of other patterns, stay.
TEST(FileOpsCopy, TemporaryFilesOfKilledRunsAreRemoved)
{
    FopFixture fx;
    ASSERT_EQ(RunCopy(fx.Src(), fx.Dst(), 0), 1u);
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    auto temp = [](long pid, const char *hex) { return ".orv-" + std::to_string(pid) + "-" + hex + ".tmp"; };
    const std::string stale1 = fx.Dst() + "/" + temp(dead, "0123456789abcdef");
    const std::string stale2 = fx.Dst() + "/src/sub/" + temp(dead, "fedcba9876543210");
    const std::string stale3 = fx.Dst() + "/src/" + temp(dead, "17"); // an earlier version's name
    const std::string alive = fx.Dst() + "/src/" + temp(getpid(), "00000000000000aa");
    const std::string other = fx.Dst() + "/src/.orv-notours.tmp";
    for (const std::string &f : {stale1, stale2, stale3, alive, other})
        FopFixture::Write(f, std::string(1000, 'x'));
    // The same name of a dead process, but held open and locked by a writer: kept.
    const std::string held = fx.Dst() + "/src/" + temp(dead, "1111111111111111");
    FopFixture::Write(held, "x");
    int hfd = open(held.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(hfd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(RunCopy(fx.Src(), fx.Dst(), 0, 2), 1u);
    close(hfd);
    EXPECT_FALSE(FopFixture::Exists(stale1));
    EXPECT_FALSE(FopFixture::Exists(stale2));
    EXPECT_FALSE(FopFixture::Exists(stale3));
    EXPECT_TRUE(FopFixture::Exists(alive));
    EXPECT_TRUE(FopFixture::Exists(other));
    EXPECT_TRUE(FopFixture::Exists(held));
}

// Made directories take the source's mode and times, and with the owner bit its owner, as the
// files do; without the bit they stay the runner's.
TEST(FileOpsCopy, DirectoriesTakeTheSourcesModeTimesAndOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files away needs root";
    for (int owner : {0, 1}) {
        FopFixture fx;
        const std::string sub = fx.Src() + "/sub";
        chown(fx.Src().c_str(), 4321, 4322);
        chown(sub.c_str(), 4323, 4324);
        chmod(sub.c_str(), 02750);
        struct timespec times[2] = {{1000000000, 500}, {1100000000, 700}}; // times are kept to 100 ns
        utimensat(AT_FDCWD, sub.c_str(), times, 0);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        cmd.SetCopyMetaData(owner ? 0x2u : 0u);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        struct stat top, copy;
        ASSERT_EQ(lstat((fx.Dst() + "/src").c_str(), &top), 0);
        ASSERT_EQ(lstat((fx.Dst() + "/src/sub").c_str(), &copy), 0);
        EXPECT_EQ(top.st_uid, owner ? 4321u : 0u);
        EXPECT_EQ(top.st_gid, owner ? 4322u : 0u);
        EXPECT_EQ(copy.st_uid, owner ? 4323u : 0u);
        EXPECT_EQ(copy.st_gid, owner ? 4324u : 0u);
        EXPECT_EQ(copy.st_mode & 07777, 02750u) << owner;
        EXPECT_EQ(copy.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(copy.st_mtim.tv_nsec, 700);
    }
}
