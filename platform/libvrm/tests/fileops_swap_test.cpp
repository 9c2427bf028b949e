// The selected directory, or a directory above it, renamed and replaced by a link to another tree
// while delete, move and copy run: the engines act beneath the descriptors opened when the run
// started, leave the link's target alone and log that the input was left. The same for the
// destination of copy and compress.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_ProcessOp.h"
#include "KLT_ScanWalker.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// base/anc/v: the selection; base/fake/v: a tree of the same names that must stay untouched.
struct SwapTree
{
    FopFixture fx;
    std::string anc = fx.Base() + "/anc";
    std::string v = anc + "/v";
    std::string fake = fx.Base() + "/fake";

    SwapTree()
    {
        for (const std::string &root : {v, fake + "/v"}) {
            mkdir(root.substr(0, root.rfind('/')).c_str(), 0755);
            mkdir(root.c_str(), 0755);
            for (int d = 0; d < 4; ++d) {
                std::string dir = root + "/d" + std::to_string(d);
                mkdir(dir.c_str(), 0755);
                for (int f = 0; f < 5; ++f)
                    FopFixture::Write(dir + "/f" + std::to_string(f), root == v ? "selected" : "fake");
            }
        }
    }
    // The input itself, or its parent, renamed and replaced by a link into the fake tree.
    void Swap(bool ancestor) const
    {
        if (ancestor) {
            rename(anc.c_str(), (anc + ".old").c_str());
            symlink(fake.c_str(), anc.c_str());
        } else {
            rename(v.c_str(), (v + ".old").c_str());
            symlink((fake + "/v").c_str(), v.c_str());
        }
    }
    int FakeFilesIntact() const
    {
        int n = 0;
        for (int d = 0; d < 4; ++d)
            for (int f = 0; f < 5; ++f)
                n += FopFixture::Read(fake + "/v/d" + std::to_string(d) + "/f" + std::to_string(f)) == "fake";
        return n;
    }
};

// A move of the one file `file` into dest, with the overwrite mode given.
void MoveOneFile(KLT_CopyCommand &cmd, const std::string &file, const std::string &dest, KLT_U32 overwrite)
{
    cmd.AddInputDir(file.c_str());
    cmd.SetDestDir(dest.c_str());
    cmd.SetMove(1);
    cmd.SetOverwriteMode(overwrite);
}

bool Logged(KLT_ProcessLog *log, const char *text)
{
    for (auto *item = log->GetOperationList()->GetHead(); item; item = item->next)
        if (std::strstr(item->GetValue()->GetDescription(), text))
            return true;
    return false;
}

} // namespace

// The input, or the directory above it, swapped for a link into another tree as the first file
// is taken up; for a move of the whole directory right before its rename: nothing of the link's
// target is touched. (The directory selected, reached from the directory the run holds, may
// still go whole: it is the one selected.)
TEST(FileOpsSwap, InputOrAncestorSwappedMidRunLeavesTheLinkTargetAlone)
{
    enum Engine { kDelete, kMove, kMoveWhole, kCopy };
    for (Engine engine : {kDelete, kMove, kMoveWhole, kCopy}) {
        for (bool ancestor : {false, true}) {
            SCOPED_TRACE(std::string(engine == kDelete ? "delete" : engine == kMove ? "move" : engine == kMoveWhole ? "move whole" : "copy") +
                         (ancestor ? ", ancestor swapped" : ", input swapped"));
            SwapTree t;
            std::unique_ptr<KLT_FileOpManager> m;
            if (engine == kDelete) {
                KLT_DelCommand cmd(nullptr);
                cmd.AddInputDir(t.v.c_str());
                cmd.SetDeleteKind(1);
                auto *del = new KLT_DelManager(nullptr, nullptr, nullptr);
                m.reset(del);
                ASSERT_EQ(del->Init(&cmd), 1);
            } else {
                KLT_CopyCommand cmd(nullptr);
                cmd.AddInputDir(t.v.c_str());
                cmd.SetDestDir(t.fx.Dst().c_str());
                cmd.SetMove(engine == kMove || engine == kMoveWhole);
                if (engine == kMove)
                    FopEntryByEntry(&cmd, t.fx.Base());
                auto *copy = new KLT_CopyManager(nullptr, nullptr, nullptr);
                m.reset(copy);
                ASSERT_EQ(copy->Init(&cmd), 1);
            }
            // The swap happens as the first file is taken up, before any is touched.
            std::atomic<bool> swapped{false};
            if (engine == kMoveWhole)
                static_cast<KLT_CopyManager *>(m.get())->SetMoveRenameHook([&](int, const char *) {
                    if (!swapped.exchange(true))
                        t.Swap(ancestor);
                });
            m->SetFileHook([&](const KLT_FileOpTask &) {
                if (!swapped.exchange(true))
                    t.Swap(ancestor);
            });
            ASSERT_EQ(m->StartProcess(), 1);
            const bool movedWhole = engine == kMoveWhole && ancestor;
            EXPECT_EQ(FopRunToEnd(m.get()), movedWhole ? 1u : 22u);
            EXPECT_EQ(Logged(m->GetProcessLog(), "moved or replaced during the run"), !movedWhole);
            if (engine == kMoveWhole)
                EXPECT_EQ(FopFixture::Exists(t.fx.Dst() + "/v/d0/f0"), movedWhole);
            EXPECT_EQ(t.FakeFilesIntact(), 20);
            std::string out;
            FopTool({"grep", "-rl", "fake", t.fx.Dst()}, &out);
            EXPECT_EQ(out, "") << "nothing of the link's target copied";
            m.reset();
        }
    }
}

// in/{f,d}: the walk is held after the batch of in's entries, d is moved aside and another
// directory takes its name; the log says so in the scan's words, not the NFS text of ESTALE.
TEST(FileOpsSwap, ADirectoryReplacedDuringTheWalkIsLoggedAsReplaced)
{
    FopFixture fx;
    const std::string in = fx.Base() + "/in", aside = fx.Base() + "/aside";
    for (const std::string &d : {in, in + "/d", aside})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    FopFixture::Write(in + "/f", "f");
    FopFixture::Write(in + "/d/g", "g");
    struct Closed
    {
        Closed() { KLT_ScanGate::Close(); }
        ~Closed() { KLT_ScanGate::Open(); }
    } closed;
    KLT_HashCommand cmd(nullptr);
    cmd.AddInputDir(in.c_str());
    cmd.SetDirScanThreads(1);
    KLT_HashManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    ASSERT_EQ(m.StartProcess(), 1);
    ASSERT_EQ(KLT_ScanGate::WaitHeld(1, 120000), 1);
    ASSERT_EQ(rename((in + "/d").c_str(), (aside + "/d").c_str()), 0);
    ASSERT_EQ(mkdir((in + "/d").c_str(), 0755), 0);
    KLT_ScanGate::Open();
    FopRunToEnd(&m);
    EXPECT_TRUE(Logged(m.GetProcessLog(), "Cannot open directory - Replaced during the scan (ERR:116)"));
    EXPECT_FALSE(Logged(m.GetProcessLog(), "Stale file handle"));
}

TEST(FileOpsSwap, InputSwappedBeforeTheRunIsLeftAlone)
{
    for (bool ancestor : {false, true}) {
        SwapTree t;
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(t.v.c_str());
        cmd.SetDeleteKind(1);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        t.Swap(ancestor); // between the command and the run
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 22u);
        EXPECT_TRUE(Logged(m.GetProcessLog(), "no longer at its path")) << ancestor;
        EXPECT_EQ(t.FakeFilesIntact(), 20);
        std::string old = ancestor ? t.anc + ".old/v" : t.v + ".old";
        EXPECT_EQ(FopFixture::Read(old + "/d0/f0"), "selected") << "the selection is not worked on either";
    }
}

namespace {

// The destination renamed away and replaced by a link to an outside directory.
void SwapDestination(const FopFixture &fx, const std::string &outside)
{
    rename(fx.Dst().c_str(), (fx.Dst() + ".old").c_str());
    symlink(outside.c_str(), fx.Dst().c_str());
}

} // namespace

// A destination swapped between the command and the run is not the one checked: copy and
// compress stop before writing anything, into it or through the link.
TEST(FileOpsSwap, DestinationSwappedBeforeTheRunAborts)
{
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "compress" : "copy");
        FopFixture fx;
        const std::string outside = fx.Base() + "/elsewhere";
        mkdir(outside.c_str(), 0755);
        std::unique_ptr<KLT_FileOpManager> m;
        if (zip) {
            KLT_ZipCommand cmd(nullptr);
            cmd.AddInputDir(fx.Src().c_str());
            cmd.SetDestDir(fx.Dst().c_str());
            cmd.SetDestFile("out.zip");
            auto *z = new KLT_ZipManager(nullptr, nullptr, nullptr);
            m.reset(z);
            ASSERT_EQ(z->Init(&cmd), 1);
        } else {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir(fx.Src().c_str());
            cmd.SetDestDir(fx.Dst().c_str());
            auto *c = new KLT_CopyManager(nullptr, nullptr, nullptr);
            m.reset(c);
            ASSERT_EQ(c->Init(&cmd), 1);
        }
        SwapDestination(fx, outside);
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 24u);
        EXPECT_EQ(m->GetAbortStatusCode(), KLT_ABORT_DEST_GONE);
        EXPECT_TRUE(FopFixture::Names(outside).empty());
        EXPECT_TRUE(FopFixture::Names(fx.Dst() + ".old").empty());
    }
}

// Compress-and-move whose destination is swapped for a link while it runs, with a valid archive
// waiting in the link's target under the pending archive's temporary name: the archive is put
// in place in the destination held from the start, and as that is no longer at its path, no
// source is removed.
TEST(FileOpsSwap, DestinationSwappedDuringCompressAndMoveKeepsTheSources)
{
    FopFixture fx;
    const std::string outside = fx.Base() + "/elsewhere", planted = fx.Base() + "/planted.zip";
    mkdir(outside.c_str(), 0755);
    {
        KLT_ZipFile zip;
        ASSERT_EQ(zip.Open(planted.c_str()), 1);
        ASSERT_EQ(zip.AddFile((fx.Outside() + "/target.txt").c_str(), "src/plain.txt"), 1);
        ASSERT_EQ(zip.Close(), 1);
    }
    KLT_ZipCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    cmd.SetDestDir(fx.Dst().c_str());
    cmd.SetDestFile("moved.zip");
    cmd.SetMove(1);
    KLT_ZipManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<bool> swapped{false};
    m.SetFileHook([&](const KLT_FileOpTask &) {
        if (swapped.exchange(true))
            return;
        for (const std::string &name : FopFixture::Names(fx.Dst())) // the archive being written
            rename(planted.c_str(), (outside + "/" + name).c_str());
        SwapDestination(fx, outside);
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    EXPECT_TRUE(Logged(m.GetProcessLog(), "The destination directory was moved or replaced"));
    for (const std::string &f : fx.Files())
        EXPECT_TRUE(FopFixture::Exists(f)) << f;
    EXPECT_FALSE(FopFixture::Exists(outside + "/moved.zip"));
    std::string out;
    EXPECT_EQ(FopTool({"unzip", "-tq", fx.Dst() + ".old/moved.zip"}, &out), 0) << out;
    EXPECT_EQ(FopTool({"unzip", "-p", fx.Dst() + ".old/moved.zip", "src/plain.txt"}, &out), 0);
    EXPECT_EQ(out, "hello\n");
}

// A directory that copy or move made, renamed away and replaced by a link to a file of another
// owner while the run goes on: its mode and times are set on the directory the run made or not
// at all, never on the link's target.
TEST(FileOpsSwap, MadeDirectorySwappedForALinkLeavesTheTargetAlone)
{
    for (int move : {0, 1}) {
        SCOPED_TRACE(move ? "move" : "copy");
        FopFixture fx;
        const std::string victim = fx.Outside() + "/victim", made = fx.Dst() + "/src/sub";
        FopFixture::Write(victim, "secret\n");
        chmod(victim.c_str(), 0600);
        chmod((fx.Src() + "/sub").c_str(), 0777);
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(fx.Src().c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        cmd.SetMove(move);
        FopEntryByEntry(&cmd, fx.Base()); // a move makes its directories
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        std::atomic<bool> swapped{false};
        m.SetFileHook([&](const KLT_FileOpTask &task) {
            if (task.dir && task.dir->rel == "sub" && !swapped.exchange(true)) {
                rename(made.c_str(), (made + ".away").c_str());
                symlink(victim.c_str(), made.c_str());
            }
        });
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 22u);
        ASSERT_TRUE(swapped);
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(Logged(m.GetProcessLog(), "replaced during the run"));
        EXPECT_EQ(FopFixture::Read(victim), "secret\n");
    }
}

// A move across file systems whose source entry is replaced by another file after it was found:
// before the file is opened, or after the copy and before the source goes. The other file
// stays where it is, uncopied; only what was copied is ever removed.
TEST(FileOpsSwap, MoveAcrossFileSystemsRemovesOnlyTheEntryItCopied)
{
    enum Kind { kLink, kFifo, kFile };
    enum Stage { kBeforeOpen, kBeforeRemoval };
    struct Case
    {
        const char *what;
        Kind kind;
        Stage stage;
        const char *logged;
    } cases[] = {
        {"link, before removal", kLink, kBeforeRemoval, "changed while it was moved"},
        {"FIFO, before removal", kFifo, kBeforeRemoval, "changed while it was moved"},
        {"file, before removal", kFile, kBeforeRemoval, "changed while it was moved"},
        {"file, before it is opened", kFile, kBeforeOpen, "replaced after it was found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FopFixture fx;
        const std::string dest = FopOtherFileSystemDir(fx);
        if (dest.empty())
            GTEST_SKIP() << "no other file system at /dev/shm";
        const std::string in = fx.Base() + "/in", entry = in + "/e";
        mkdir(in.c_str(), 0755);
        if (c.kind == kLink)
            symlink("somewhere", entry.c_str());
        else if (c.kind == kFifo)
            mkfifo(entry.c_str(), 0644);
        else
            FopFixture::Write(entry, "walked\n");
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(in.c_str());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(1);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        int calls = 0;
        auto replace = [&] {
            if (calls++)
                return;
            FopFixture::Write(entry + ".new", "precious\n"); // made while the entry lives: another inode
            rename((entry + ".new").c_str(), entry.c_str());
        };
        if (c.stage == kBeforeOpen)
            m.SetFileHook([&](const KLT_FileOpTask &) { replace(); });
        else
            m.SetRemoveHook([&](const char *) { replace(); });
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 22u);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(FopFixture::Read(entry), "precious\n");
        EXPECT_TRUE(Logged(m.GetProcessLog(), c.logged));
        struct stat copied;
        if (lstat((dest + "/in/e").c_str(), &copied) == 0 && S_ISREG(copied.st_mode)) { // never open a FIFO
            EXPECT_NE(FopFixture::Read(dest + "/in/e"), "precious\n") << "the other file is not copied";
        }
        std::string out;
        FopTool({"find", in, dest, "-name", ".orv-*"}, &out);
        EXPECT_EQ(out, "");
        FopFixture::RemoveTree(dest);
    }
}

// Delete, wipe and trash file by file, where a walked file is replaced before it goes by a hard
// link to a file outside the selection or by a symbolic link: what now holds the name is left
// alone and logged, nothing is counted, and the outside file keeps its names.
TEST(FileOpsSwap, DeleteActsOnlyOnTheEntryItFound)
{
    enum Kind { kHardLink, kSymlink };
    enum Way { kTrash, kDelete, kWipe };
    for (Way way : {kTrash, kDelete, kWipe}) {
        for (Kind kind : {kHardLink, kSymlink}) {
            SCOPED_TRACE(std::string(way == kTrash ? "trash" : way == kDelete ? "delete" : "wipe") +
                         (kind == kHardLink ? ", hard link" : ", symbolic link"));
            FopFixture fx;
            fx.IsolateHome();
            const std::string in = fx.Base() + "/in", entry = in + "/e.txt", outside = fx.Outside() + "/keep.txt";
            mkdir(in.c_str(), 0755);
            FopFixture::Write(entry, "walked\n");
            FopFixture::Write(outside, "outside\n");
            KLT_DelCommand cmd(nullptr);
            cmd.AddInputDir(in.c_str());
            cmd.SetDeleteKind(way == kTrash ? 0 : 1);
            cmd.SetWipe(way == kWipe);
            cmd.SetWipeMode(1);
            static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData("txt");
            KLT_DelManager m(nullptr, nullptr, nullptr);
            ASSERT_EQ(m.Init(&cmd), 1);
            m.SetFileHook([&](const KLT_FileOpTask &) {
                unlink(entry.c_str());
                if (kind == kHardLink)
                    link(outside.c_str(), entry.c_str());
                else
                    symlink(outside.c_str(), entry.c_str());
            });
            ASSERT_EQ(m.StartProcess(), 1);
            EXPECT_EQ(FopRunToEnd(&m), 22u);
            EXPECT_EQ(m.GetTotalFiles(), 0u);
            EXPECT_TRUE(Logged(m.GetProcessLog(), "The file was replaced after it was found; it is left alone"));
            struct stat st, at;
            ASSERT_EQ(lstat(entry.c_str(), &st), 0) << "what holds the name stays";
            ASSERT_EQ(stat(outside.c_str(), &at), 0);
            EXPECT_EQ(kind == kHardLink ? st.st_ino : at.st_ino, at.st_ino);
            EXPECT_EQ(at.st_nlink, kind == kHardLink ? 2u : 1u);
            EXPECT_EQ(FopFixture::Read(outside), "outside\n");
        }
    }
}

// A file saved in a wiped file's name while the wipe writes (an editor writes a new file and
// renames it over the old name): the wipe overwrites only the file it found, and the saved file
// stays with its contents, logged as a replaced file and not counted.
TEST(FileOpsSwap, FileSavedOverAFileBeingWipedStays)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string in = fx.Base() + "/in", entry = in + "/doc.txt", saved = in + "/.doc.txt.new";
    mkdir(in.c_str(), 0755);
    FopFixture::Write(entry, std::string(3 << 20, 'w'));
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(in.c_str());
    cmd.SetDeleteKind(1);
    cmd.SetWipe(1);
    cmd.SetWipeMode(1);
    static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData("txt");
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<int> saves{0};
    m.SetBlockHook([&](const KLT_FileOpTask &, KLT_U64) {
        if (saves++ == 0) {
            FopFixture::Write(saved, "the new version\n");
            rename(saved.c_str(), entry.c_str());
        }
    });
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    ASSERT_GT(saves.load(), 0);
    EXPECT_EQ(FopFixture::Read(entry), "the new version\n");
    EXPECT_EQ(m.GetTotalFiles(), 0u);
    EXPECT_TRUE(Logged(m.GetProcessLog(), "The file was replaced after it was found; it is left alone"));
}

// A walked directory moved aside after it was found and an empty directory of another made in
// its name: the directories a delete or a move removes at the end are only those it walked; the
// other stays, logged, and the input that still holds it stays too.
TEST(FileOpsSwap, DirectoryPutInAWalkedOnesPlaceIsLeftAlone)
{
    enum Engine { kDelete, kMoveAcross };
    for (Engine engine : {kDelete, kMoveAcross}) {
        SCOPED_TRACE(engine == kDelete ? "delete" : "move across file systems");
        FopFixture fx;
        const std::string dest = engine == kMoveAcross ? FopOtherFileSystemDir(fx) : std::string();
        if (engine == kMoveAcross && dest.empty())
            GTEST_SKIP() << "no other file system at /dev/shm";
        const std::string in = fx.Base() + "/in", walked = in + "/e", aside = fx.Outside() + "/e";
        mkdir(in.c_str(), 0755);
        mkdir(walked.c_str(), 0755);
        FopFixture::Write(walked + "/a", "a\n");
        auto swap = [&] {
            rename(walked.c_str(), aside.c_str());
            mkdir(walked.c_str(), 0755);
        };
        std::unique_ptr<KLT_FileOpManager> owner;
        KLT_FileOpManager *m = nullptr;
        if (engine == kDelete) {
            KLT_DelCommand cmd(nullptr);
            cmd.AddInputDir(in.c_str());
            cmd.SetDeleteKind(1);
            auto *del = new KLT_DelManager(nullptr, nullptr, nullptr);
            owner.reset(del);
            ASSERT_EQ(del->Init(&cmd), 1);
            del->SetFileHook([&](const KLT_FileOpTask &) { swap(); });
            m = del;
        } else {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir(in.c_str());
            cmd.SetDestDir(dest.c_str());
            cmd.SetMove(1);
            auto *move = new KLT_CopyManager(nullptr, nullptr, nullptr);
            owner.reset(move);
            ASSERT_EQ(move->Init(&cmd), 1);
            move->SetRemoveHook([&](const char *) { swap(); });
            m = move;
        }
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m), 22u);
        struct stat st;
        EXPECT_EQ(lstat(walked.c_str(), &st), 0) << "the other directory stays";
        EXPECT_EQ(lstat(aside.c_str(), &st), 0);
        EXPECT_TRUE(Logged(m->GetProcessLog(), "The directory was replaced after it was found; it is left alone"));
        if (!dest.empty())
            FopFixture::RemoveTree(dest);
    }
}

// A selected file moved aside and another entry put at its name between the move's last look
// and its rename: what took the name goes back to it and is logged as a replaced file; the
// selected file and what the destination held stay where they are.
TEST(FileOpsSwap, AFileSwappedInJustBeforeAMoveRenamesItGoesBack)
{
    const struct
    {
        const char *what;
        KLT_U32 overwrite; // the destination holds f when set
        bool link;         // what takes the name is a link, else a file
    } cases[] = {
        {"a file, nothing at the target", 0, false},
        {"a link, nothing at the target", 0, true},
        {"a file, the target overwritten", 2, false},
        {"a link, the target overwritten", 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FopFixture fx;
        const std::string in = fx.Base() + "/in", f = in + "/f";
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        FopFixture::Write(f, "selected");
        if (c.overwrite)
            FopFixture::Write(fx.Dst() + "/f", "old target");
        KLT_CopyCommand cmd(nullptr);
        MoveOneFile(cmd, f, fx.Dst(), c.overwrite);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        struct stat put = {};
        m.SetMoveRenameHook([&](int, const char *) {
            if (put.st_ino)
                return;
            rename(f.c_str(), (in + "/away").c_str());
            if (c.link)
                symlink("away", f.c_str());
            else
                FopFixture::Write(f, "not selected");
            lstat(f.c_str(), &put);
        });
        ASSERT_EQ(m.StartProcess(), 1);
        FopRunToEnd(&m);
        EXPECT_TRUE(Logged(m.GetProcessLog(), "The file was replaced after it was found; it is left alone"));
        struct stat now;
        ASSERT_EQ(lstat(f.c_str(), &now), 0);
        EXPECT_TRUE(now.st_dev == put.st_dev && now.st_ino == put.st_ino) << "what took the name is back at it";
        EXPECT_EQ(FopFixture::Read(in + "/away"), "selected");
        if (c.overwrite)
            EXPECT_EQ(FopFixture::Read(fx.Dst() + "/f"), "old target") << "the target is replaced only by the file looked at";
        else
            EXPECT_TRUE(FopFixture::Names(fx.Dst()).empty());
    }
}

// A directory put at the target just before a move replaces it: it stays where it was put, and
// the selected file at its own path.
TEST(FileOpsSwap, ADirectoryPutAtATargetJustBeforeAMoveReplacesItStays)
{
    FopFixture fx;
    const std::string in = fx.Base() + "/in", f = in + "/f", t = fx.Dst() + "/f";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    FopFixture::Write(f, "selected");
    FopFixture::Write(t, "old target");
    KLT_CopyCommand cmd(nullptr);
    MoveOneFile(cmd, f, fx.Dst(), 2);
    KLT_CopyManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    int renames = 0; // the first tries the free name; the second replaces the target
    m.SetMoveRenameHook([&](int, const char *) {
        if (++renames == 2 && unlink(t.c_str()) == 0)
            mkdir(t.c_str(), 0755);
    });
    ASSERT_EQ(m.StartProcess(), 1);
    FopRunToEnd(&m);
    EXPECT_EQ(FopFixture::Read(f), "selected");
    struct stat st;
    ASSERT_EQ(lstat(t.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The second name that a target to be replaced keeps until the move is known to be right
// cannot go (the disk fails at the unlink): the run tells where what the target held is.
TEST(FileOpsSwap, AReplacedTargetsSecondNameThatCannotGoIsLogged)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no seccomp filter here";
    FopFixture fx;
    const std::string in = fx.Base() + "/in", f = in + "/f", t = fx.Dst() + "/f";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    FopFixture::Write(f, "selected");
    FopFixture::Write(t, "old target");
    EXPECT_EQ(InRefusingChild({{SYS_unlinkat, EIO}},
                              [&] {
                                  KLT_CopyCommand cmd(nullptr);
                                  MoveOneFile(cmd, f, fx.Dst(), 2);
                                  KLT_CopyManager m(nullptr, nullptr, nullptr);
                                  if (m.Init(&cmd) != 1 || m.StartProcess() != 1)
                                      return std::string("not started");
                                  FopRunToEnd(&m);
                                  std::string why;
                                  if (FopFixture::Read(t) != "selected")
                                      why += "not moved\n";
                                  if (!Logged(m.GetProcessLog(), "The replaced target cannot be removed; it is kept as .orv-"))
                                      why += "not logged\n";
                                  return why;
                              }),
              "");
}
