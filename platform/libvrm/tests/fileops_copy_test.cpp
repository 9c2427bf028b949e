// Copy and move engine on the fixture tree.
#include "KLT_CopyManager.h"
#include "KLT_Report.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <grp.h>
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

nlink_t Links(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
}

size_t Logged(KLT_FileOpManager *m, const char *text)
{
    size_t n = 0;
    for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        n += std::strstr(item->GetValue()->GetDescription(), text) != nullptr;
    return n;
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

// The target is another name of the source (a hard link in the destination): replacing it is
// refused, as cp and mv refuse it, and the source stays, not counted as done; a selected file
// with its other name in the destination alike, the run going on.
TEST(FileOpsCopy, ATargetThatIsTheSourceIsNotReplaced)
{
    struct Case
    {
        const char *input, *target; // beneath the base, beneath the destination
    } cases[] = {{"top", "top/f"}, {"top/f", "f"}};
    for (const Case &c : cases) {
        for (int move : {0, 1}) {
            SCOPED_TRACE(std::string(move ? "move " : "copy ") + c.input);
            FopFixture fx;
            const std::string top = fx.Base() + "/top", peer = fx.Base() + "/peer";
            for (const std::string &d : {top, fx.Dst() + "/top", peer, peer + "-dest"})
                ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
            FopFixture::Write(top + "/f", "SRC");
            const std::string target = fx.Dst() + "/" + c.target;
            ASSERT_EQ(link((top + "/f").c_str(), target.c_str()), 0);
            FopFixture::Write(peer + "/f", "SRC");
            ASSERT_EQ(link((peer + "/f").c_str(), (peer + "-dest/f").c_str()), 0);
            KLT_CopyManager *m = nullptr;
            EXPECT_EQ(RunCopy(fx.Base() + "/" + c.input, fx.Dst(), move, 2, 0, &m), 22u);
            if (!m)
                continue;
            EXPECT_EQ(Logged(m, "The source and the target are the same file, skipped"), 1u);
            EXPECT_EQ(m->GetCopySpace(), 0u);
            m->Destroy();
            std::vector<std::string> tool = {move ? "mv" : "cp", "-f", peer + "/f", peer + "-dest/f"};
            EXPECT_NE(FopTool(tool), 0);
            EXPECT_EQ(FopFixture::Exists(top + "/f"), FopFixture::Exists(peer + "/f"));
            EXPECT_EQ(Links(target), Links(peer + "-dest/f"));
            EXPECT_EQ(Links(target), 2u);
        }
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
    // A move (renames) entry by entry stopped as its first file is taken up, one of the whole
    // directory right before its rename; a copy stopped after the first block of the first file
    // with data.
    for (int move : {2, 1, 0}) {
        FopFixture fx;
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        cmd.SetMove(move != 0);
        cmd.SetStreamCount(1);
        if (move == 1)
            FopEntryByEntry(&cmd, fx.Base());
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        if (move == 2)
            m.SetMoveRenameHook([&](int, const char *) { m.RequestStop(); });
        else if (move)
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

// Root copies and moves of a user's files, side by side with cp -r (a copy), cp -a (a copy with
// the owner bit) and mv (a move across file systems, by root and by the owner, who may not give
// the files their group): the owner, the group and the set-ID bits come out as theirs do, so that
// no copy is a set-ID program or directory of another owner than its source's, and a move keeps
// owner and group wherever the process may set them. Where the group is not kept, the group the
// entry has instead may do no more than everyone else (mv gives it the source group's bits). A
// FIFO keeps the permission bits that the umask would cut, as cp -a and mv keep them.
TEST(FileOpsCopy, OwnerAndSetIdBitsAsCpAndMvGiveThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files away needs root";
    constexpr uid_t kUser = 4321;
    constexpr gid_t kGroup = 4322; // a group the user is not in
    const std::vector<std::string> asUser = {"setpriv", "--reuid=4321", "--regid=4321", "--clear-groups"};
    struct Case
    {
        const char *name;
        int move;
        KLT_U32 metaBits;
        bool byUser;
        std::vector<std::string> peer; // before the source and the destination directory
        mode_t compared;               // the mode bits that must match the peer's
    } cases[] = {
        {"copy", 0, 0, false, {"cp", "-r"}, 06000},
        {"copy with the owner bit", 0, 0x2, false, {"cp", "-a"}, 07777},
        {"move across file systems", 1, 0, false, {"mv"}, 07777},
        {"move across file systems by the owner", 1, 0, true, {"mv"}, 07707},
    };
    const std::vector<std::string> rels = {"", "/tool", "/sgd", "/sgd/f", "/secret", "/fifo"};
    struct UmaskSet // the bits a node is made without
    {
        mode_t was = umask(022);
        ~UmaskSet() { umask(was); }
    } umaskSet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FopFixture fx;
        chmod(fx.Base().c_str(), 0755);
        const std::string across = c.move ? FopOtherFileSystemDir(fx) : "";
        if (c.move && across.empty())
            GTEST_SKIP() << "no other file system at /dev/shm";
        const std::string destBase = c.move ? across : fx.Base();
        chmod(destBase.c_str(), 0755);
        // base/{ours,peer}/src: the user's tree, in directories of the user's (a move removes from them).
        std::string src[2], dst[2];
        for (int i = 0; i < 2; ++i) {
            const std::string side = i ? "/peer" : "/ours";
            const std::string holder = fx.Base() + side;
            src[i] = holder + "/src";
            dst[i] = destBase + side + "-dest";
            for (const std::string &d : {holder, dst[i]}) {
                mkdir(d.c_str(), 0755);
                chown(d.c_str(), kUser, kUser);
            }
            mkdir(src[i].c_str(), 0755);
            mkdir((src[i] + "/sgd").c_str(), 0755);
            ASSERT_EQ(FopTool({"cp", "/usr/bin/id", src[i] + "/tool"}), 0);
            FopFixture::Write(src[i] + "/sgd/f", "#!/bin/sh\n");
            FopFixture::Write(src[i] + "/secret", "the user's alone\n");
            ASSERT_EQ(mkfifo((src[i] + "/fifo").c_str(), 0600), 0);
            const std::pair<const char *, mode_t> modes[] = {{"", 0755},         {"/tool", 04755},   {"/sgd", 02775},
                                                             {"/sgd/f", 02755}, {"/secret", 0600}, {"/fifo", 0666}};
            for (const auto &[rel, mode] : modes) {
                ASSERT_EQ(chown((src[i] + rel).c_str(), kUser, kGroup), 0);
                ASSERT_EQ(chmod((src[i] + rel).c_str(), mode), 0);
            }
        }
        // Ours: in a child that is the user, where the case says so.
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(src[0].c_str());
        cmd.SetDestDir(dst[0].c_str());
        cmd.SetMove(c.move);
        cmd.SetCopyMetaData(c.metaBits);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.byUser && (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
                             setresuid(kUser, kUser, kUser) != 0))
                _exit(100);
            KLT_ReportCapture reports;
            KLT_U32 status = 101;
            {
                KLT_CopyManager m(nullptr, nullptr, nullptr);
                if (m.Init(&cmd) && m.StartProcess())
                    status = FopRunToEnd(&m);
            } // its thread joined
            _exit(static_cast<int>(status) + (reports.Count(KLT_LOG_INFO, "cannot keep the owner") ? 50 : 0));
        }
        int wstatus = 0;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus));
        // Done (1); where the owner cannot keep the group, the run logs it and ends with errors
        // (22), and the report says so (+50).
        EXPECT_EQ(WEXITSTATUS(wstatus), c.byUser ? 72 : 1);
        // The peer, the same way.
        std::vector<std::string> peer = c.byUser ? asUser : std::vector<std::string>();
        peer.insert(peer.end(), c.peer.begin(), c.peer.end());
        peer.push_back(src[1]);
        peer.push_back(dst[1] + "/");
        std::string out;
        ASSERT_EQ(FopTool(peer, &out), 0) << out;
        for (const std::string &rel : rels) {
            struct stat a, b;
            ASSERT_EQ(lstat((dst[0] + "/src" + rel).c_str(), &a), 0) << rel;
            ASSERT_EQ(lstat((dst[1] + "/src" + rel).c_str(), &b), 0) << rel;
            EXPECT_EQ(a.st_uid, b.st_uid) << rel;
            EXPECT_EQ(a.st_gid, b.st_gid) << rel;
            EXPECT_EQ(a.st_mode & c.compared, b.st_mode & c.compared) << rel;
            const mode_t group = a.st_gid == kGroup ? b.st_mode & 070 : b.st_mode & 070 & ((b.st_mode & 07) << 3);
            if (c.compared & 0700) // all but the plain copy, which keeps what cp -r cuts by the umask
                EXPECT_EQ(a.st_mode & 070, group) << rel;
            EXPECT_EQ(FopFixture::Exists(src[0] + rel), FopFixture::Exists(src[1] + rel)) << rel;
        }
        // Run by another user, the copied program does not run as root.
        const std::string tool = dst[0] + "/src/tool";
        EXPECT_EQ(FopTool({"setpriv", "--reuid=4999", "--regid=4999", "--clear-groups", tool, "-u"}, &out), 0);
        EXPECT_NE(out, "0\n");
        if (!across.empty())
            FopFixture::RemoveTree(across);
    }
}

// Made directories take the source's mode and times, and with the owner bit its owner, as the
// files do; without the bit they stay the runner's, and the runner's group is given no more than
// everyone else.
TEST(FileOpsCopy, DirectoriesTakeTheSourcesModeTimesAndOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files away needs root";
    for (int owner : {0, 1}) {
        FopFixture fx;
        const std::string sub = fx.Src() + "/sub";
        chown(fx.Src().c_str(), 4321, 4322);
        chown(sub.c_str(), 4323, 4324);
        chmod(sub.c_str(), 01750);
        struct timespec times[2] = {{1000000000, 501}, {1100000000, 703}}; // to the nanosecond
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
        // Without its group, its group's bits are those of everyone else.
        EXPECT_EQ(copy.st_mode & 07777, owner ? 01750u : 01700u) << owner;
        EXPECT_EQ(copy.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(copy.st_mtim.tv_nsec, 703);
    }
}

// x/top/a/{f1,h1}: one file, "SRC"; the destination holds an unrelated "OTHER" under one of the
// two names. Later names of the file are linked only to the copy this run made of it (never to
// what a name holds), else copied as files: OTHER is never given a second name, and the other
// name gets SRC. The same when the copy made is replaced in the destination before the later
// name is linked. Whichever name OTHER holds, the modes treat it as they treat a first name's
// target: numbered names give it a numbered sibling linked to the copy, and an OTHER older than
// the source (if only by part of a second) is replaced by a link to the copy.
TEST(FileOpsCopy, LaterNamesOfAHardLinkAreLinkedOnlyToTheCopyMade)
{
    struct Case
    {
        const char *name;
        int move;
        KLT_U32 naming, overwrite;
        bool replaced; // no OTHER: the copy made is replaced before the later name
        bool older;    // OTHER is older than the source, within the same second
    } cases[] = {
        {"copy, numbered names", 0, 1, 0, false, false},
        {"copy, replace when newer", 0, 0, 1, false, false},
        {"move across file systems, numbered names", 1, 1, 0, false, false},
        {"copy, the copy made replaced", 0, 0, 0, true, false},
        {"copy, replace when newer, OTHER older", 0, 0, 1, false, true},
        {"move across file systems, replace when newer, OTHER older", 1, 0, 1, false, true},
    };
    for (const Case &c : cases) {
        // OTHER under each name in turn: one of them is the name the walk takes up first.
        for (const char *taken : {"f1", "h1"}) {
            SCOPED_TRACE(std::string(c.name) + ", OTHER at " + taken);
            FopFixture fx;
            const std::string dest = c.move ? FopOtherFileSystemDir(fx) : fx.Dst();
            if (dest.empty())
                GTEST_SKIP() << "no other file system at /dev/shm";
            const std::string x = fx.Base() + "/x/top/a";
            ASSERT_EQ(FopTool({"mkdir", "-p", x, dest + "/top/a"}), 0);
            FopFixture::Write(x + "/f1", "SRC");
            ASSERT_EQ(link((x + "/f1").c_str(), (x + "/h1").c_str()), 0);
            struct timespec old[2] = {{1000000000, 700000000}, {1000000000, 700000000}};
            utimensat(AT_FDCWD, (x + "/f1").c_str(), old, 0);
            const std::string other = dest + "/top/a/" + taken;
            const std::string sibling = dest + "/top/a/" + (std::strcmp(taken, "f1") ? "f1" : "h1");
            if (!c.replaced)
                FopFixture::Write(other, "OTHER");
            struct timespec older[2] = {{1000000000, 200000000}, {1000000000, 200000000}};
            if (c.older)
                utimensat(AT_FDCWD, other.c_str(), older, 0);
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir((fx.Base() + "/x/top").c_str());
            cmd.SetDestDir(dest.c_str());
            cmd.SetMove(c.move);
            cmd.SetNamingMode(c.naming);
            cmd.SetOverwriteMode(c.overwrite);
            cmd.SetStreamCount(1);
            KLT_CopyManager m(nullptr, nullptr, nullptr);
            ASSERT_EQ(m.Init(&cmd), 1);
            std::string planted;
            if (c.replaced) { // as the later name is taken up, the first's copy gives way to another file
                m.SetFileHook([&](const KLT_FileOpTask &task) {
                    if (std::strcmp(task.Name(), taken) != 0)
                        return;
                    for (const char *first : {"f1", "h1"})
                        if (std::strcmp(first, taken) && FopFixture::Exists(dest + "/top/a/" + first)) {
                            planted = dest + "/top/a/" + first;
                            FopFixture::Write(planted + ".new", "PLANT");
                            rename((planted + ".new").c_str(), planted.c_str());
                        }
                });
            }
            ASSERT_EQ(m.StartProcess(), 1);
            FopRunToEnd(&m);
            if (c.replaced) {
                if (planted.empty())
                    continue; // the name taken first was this one: nothing later to link
                EXPECT_EQ(FopFixture::Read(planted), "PLANT");
                EXPECT_EQ(Links(planted), 1u) << "the file put there is not linked to";
                EXPECT_EQ(FopFixture::Read(other), "SRC");
            } else if (c.older) {
                EXPECT_EQ(FopFixture::Read(other), "SRC");
                EXPECT_EQ(Inode(other), Inode(sibling));
            } else {
                EXPECT_EQ(FopFixture::Read(other), "OTHER");
                EXPECT_EQ(Links(other), 1u) << "OTHER got no second name";
                EXPECT_EQ(FopFixture::Read(sibling), "SRC");
                if (c.naming) { // OTHER's numbered sibling is the copy
                    EXPECT_EQ(FopFixture::Read(other + " (1)"), "SRC");
                    EXPECT_EQ(Inode(other + " (1)"), Inode(sibling));
                }
            }
            for (const char *name : {"f1", "h1"}) // what a move removed is in the destination
                if (!FopFixture::Exists(x + "/" + name)) {
                    EXPECT_EQ(FopFixture::Read(dest + "/top/a/" + name) == "SRC" ||
                                  FopFixture::Read(dest + "/top/a/" + name + " (1)") == "SRC",
                              true)
                        << name;
                }
            if (c.move)
                FopFixture::RemoveTree(dest);
        }
    }
}

// A move across file systems that has taken a hard-linked file's first name before the walk
// finds the other (which then has one name left): the other is still linked to the copy made,
// as mv keeps them, and not copied as a file of its own.
TEST(FileOpsCopy, MoveKeepsALinkTheWalkFindsAfterTheFirstNameWent)
{
    // The walk waits at b/late until the worker is done with top/first.
    class Held : public KLT_CopyManager
    {
    public:
        Held() : KLT_CopyManager(nullptr, nullptr, nullptr) {}
        std::mutex lock;
        std::condition_variable wake;
        bool firstDone = false;

    protected:
        int OnDirectory(KLT_FileOpDir *dir) override
        {
            if (dir->name == "late") {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [&] { return firstDone || IsCanceled(); });
            }
            return KLT_CopyManager::OnDirectory(dir);
        }
        void ProcessFile(unsigned worker, KLT_FileOpTask *task) override
        {
            KLT_CopyManager::ProcessFile(worker, task);
            if (std::strcmp(task->Name(), "first") == 0) {
                std::lock_guard<std::mutex> hold(lock);
                firstDone = true;
                wake.notify_all();
            }
        }
    };
    FopFixture fx;
    const std::string dest = FopOtherFileSystemDir(fx);
    if (dest.empty())
        GTEST_SKIP() << "no other file system at /dev/shm";
    const std::string top = fx.Base() + "/top";
    ASSERT_EQ(FopTool({"mkdir", "-p", top + "/b/late"}), 0);
    FopFixture::Write(top + "/first", "SRC");
    ASSERT_EQ(link((top + "/first").c_str(), (top + "/b/late/later").c_str()), 0);
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(top.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(1);
    Held m;
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    EXPECT_FALSE(FopFixture::Exists(top));
    EXPECT_EQ(FopFixture::Read(dest + "/top/b/late/later"), "SRC");
    EXPECT_EQ(Inode(dest + "/top/b/late/later"), Inode(dest + "/top/first"));
    EXPECT_EQ(Links(dest + "/top/first"), 2u);
    FopFixture::RemoveTree(dest);
}

// x/top/{f1,h1}: one file, "SRC". Once the first name is copied, another file is put in place of
// the later one: that name is not linked to the first's copy (a copy or move would give it
// content it never had), and a move keeps the new file.
TEST(FileOpsCopy, ALaterNameReplacedAfterTheWalkIsNotLinked)
{
    for (int move : {0, 1}) {
        SCOPED_TRACE(move ? "move across file systems" : "copy");
        FopFixture fx;
        const std::string dest = move ? FopOtherFileSystemDir(fx) : fx.Dst();
        if (dest.empty())
            GTEST_SKIP() << "no other file system at /dev/shm";
        const std::string top = fx.Base() + "/x/top";
        ASSERT_EQ(FopTool({"mkdir", "-p", top}), 0);
        FopFixture::Write(top + "/f1", "SRC");
        ASSERT_EQ(link((top + "/f1").c_str(), (top + "/h1").c_str()), 0);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(top.c_str());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(move);
        cmd.SetStreamCount(1);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        std::string later;
        m.SetFileHook([&](const KLT_FileOpTask &task) { // the later name as it is taken up
            const std::string other = std::strcmp(task.Name(), "f1") ? "f1" : "h1";
            if (FopFixture::Exists(dest + "/top/" + other)) {
                later = task.Name();
                FopFixture::Write(top + "/new", "NEW, LONGER");
                rename((top + "/new").c_str(), (top + "/" + later).c_str());
            }
        });
        ASSERT_EQ(m.StartProcess(), 1);
        FopRunToEnd(&m);
        ASSERT_FALSE(later.empty());
        EXPECT_NE(FopFixture::Read(dest + "/top/" + later), "SRC");
        EXPECT_EQ(FopFixture::Read(top + "/" + later), "NEW, LONGER");
        EXPECT_EQ(Logged(&m, "The file was replaced after it was found; it is left alone"), 1u);
        if (move)
            FopFixture::RemoveTree(dest);
    }
}

// A walked entry replaced by one of another kind before it is copied: the copy neither waits
// on a FIFO put there (a stop could not end such a wait) nor takes a node's replacement for a
// socket; it leaves the entry alone and says so.
TEST(FileOpsCopy, EntryReplacedByAnotherKindIsLeftAlone)
{
    enum Kind { kFifo, kFile, kDir };
    const struct
    {
        const char *name;
        Kind walked, put;
    } cases[] = {{"file replaced by a FIFO", kFile, kFifo},
                 {"FIFO replaced by a file", kFifo, kFile},
                 {"FIFO replaced by a directory", kFifo, kDir}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FopFixture fx;
        const std::string in = fx.Base() + "/in", entry = in + "/e";
        mkdir(in.c_str(), 0755);
        auto make = [&](Kind kind) {
            if (kind == kFifo)
                mkfifo(entry.c_str(), 0644);
            else if (kind == kDir)
                mkdir(entry.c_str(), 0755);
            else
                FopFixture::Write(entry, "walked\n");
        };
        make(c.walked);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(in.c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        m.SetFileHook([&](const KLT_FileOpTask &) {
            unlink(entry.c_str());
            make(c.put);
        });
        ASSERT_EQ(m.StartProcess(), 1);
        bool waits = false;
        EXPECT_EQ(FopRunToEndPastFifo(&m, entry, &waits), 22u);
        EXPECT_FALSE(waits) << "the copy waits on the FIFO";
        EXPECT_EQ(Logged(&m, "The file was replaced after it was found; it is left alone"), 1u);
        EXPECT_EQ(Logged(&m, "Sockets"), 0u);
        EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/in/e"));
    }
}

// A node (FIFO, link) is made under a temporary name in a target directory others may write:
// one who replaces that name before the node's owner, mode and times are set (here with a
// hard link to a file of another user) changes nothing of the file put there.
TEST(FileOpsCopy, ANodeReplacedAsItIsMadeIsNotChanged)
{
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        FopFixture fx;
        const std::string in = fx.Base() + "/in", node = in + "/n", victim = fx.Outside() + "/victim";
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        ASSERT_EQ(fifo ? mkfifo(node.c_str(), 0666) : symlink("somewhere", node.c_str()), 0);
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, node.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
        const bool root = geteuid() == 0;
        if (root)
            ASSERT_EQ(lchown(node.c_str(), 4321, 4322), 0);
        FopFixture::Write(victim, "another's\n");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        if (root)
            ASSERT_EQ(chown(victim.c_str(), 4323, 4324), 0);
        struct stat before;
        ASSERT_EQ(lstat(victim.c_str(), &before), 0);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(in.c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        cmd.SetCopyMetaData(0x2u); // the owner too
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        m.SetMadeHook([&](int dirfd, const char *name) {
            unlinkat(dirfd, name, 0);
            linkat(AT_FDCWD, victim.c_str(), dirfd, name, 0);
        });
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 22u);
        EXPECT_EQ(Logged(&m, "The node made here was replaced during the run; it is left alone"), 1u);
        struct stat after;
        ASSERT_EQ(lstat(victim.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_FALSE(FopFixture::Exists(fx.Dst() + "/in/n"));
    }
}

// What an interrupted removal kept under its private name (".orv-<pid>-<hex>.old": the source of
// a file already written elsewhere) is no file of the selection: copy and gzip pass over it and
// say so; a name of a running process is passed over silently.
TEST(FileOpsCopy, AnEntryKeptByAnInterruptedRemovalIsNotCopied)
{
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    for (int gzip : {0, 1}) {
        SCOPED_TRACE(gzip ? "gzip" : "copy");
        FopFixture fx;
        const std::string kept = ".orv-" + std::to_string(dead) + "-0123456789abcdef.old";
        FopFixture::Write(fx.Src() + "/sub/" + kept, "kept by a killed move\n");
        FopFixture::Write(fx.Src() + "/.orv-1-00000000000000aa.old", "going, by a running process\n");
        std::unique_ptr<KLT_FileOpManager> m;
        if (gzip) {
            KLT_ZipCommand cmd(nullptr);
            cmd.AddInputDir(fx.Src().c_str());
            cmd.SetDestDir(fx.Dst().c_str());
            cmd.SetDestMode(4);
            auto *z = new KLT_ZipManager(nullptr, nullptr, nullptr);
            m.reset(z);
            ASSERT_EQ(z->Init(&cmd), 1);
        } else {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir(fx.Src().c_str());
            cmd.SetDestDir(fx.Dst().c_str());
            auto *cm = new KLT_CopyManager(nullptr, nullptr, nullptr);
            m.reset(cm);
            ASSERT_EQ(cm->Init(&cmd), 1);
        }
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 22u);
        EXPECT_EQ(Logged(m.get(), "Kept under a private name by an earlier run; it is left alone"), 1u);
        EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 1u);
        std::string out;
        FopTool({"find", fx.Dst(), "-name", ".orv-*"}, &out);
        EXPECT_EQ(out, "");
        EXPECT_EQ(FopFixture::Read(fx.Src() + "/sub/" + kept), "kept by a killed move\n");
    }
}
