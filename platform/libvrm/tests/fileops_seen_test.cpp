// What an analysis saw of the selected entries: the engines that remove, move or overwrite leave
// alone an entry that is no longer what the analysis saw (a file replaced, grown, shrunk or
// rewritten, a directory replaced or given another entry), whenever the change came: before
// the run, or between the run's look at the entry and its act. Copy, hash and zip act on it as
// it is now and say so. Without what the analysis saw, a run acts as it always did.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_Time.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// When the analysed entries were last written: any later write shows in the modification time.
constexpr time_t kAnalysed = 1500000000;

enum class Op { Trash, TrashEach, Delete, Wipe, Move, MoveAcross, CopyOver, Copy, Hash, Zip, ZipMove, GzipMove };

const char *Name(Op op)
{
    static const char *const names[] = {"trash", "trash file by file", "delete", "wipe", "move", "move across file systems",
                                        "copy over", "copy", "hash", "zip", "zip and remove", "gzip in place"};
    return names[static_cast<int>(op)];
}

// Removes, moves or overwrites.
bool Leaves(Op op) { return op != Op::Copy && op != Op::Hash && op != Op::Zip; }

void Age(const std::string &path)
{
    struct timespec times[2] = {{kAnalysed, 0}, {kAnalysed, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// An entry as an analysis describes it (its birth time where the file system keeps one).
KLT_SeenEntry Seen(const std::string &path)
{
    struct statx stx;
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx), 0) << path;
    KLT_SeenEntry seen;
    seen.dir = S_ISDIR(stx.stx_mode);
    seen.size = seen.dir ? 0 : stx.stx_size;
    seen.modified = KLT_AbsTimeFromUnix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    if (stx.stx_mask & STATX_BTIME)
        seen.created = KLT_AbsTimeFromUnix(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    return seen;
}

// Whether the file system of path keeps birth times (without them a replacement of the same
// size and times cannot be told).
bool KeepsBirthTimes(const std::string &path)
{
    struct statx stx;
    return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME);
}

struct Outcome
{
    KLT_U32 status = 0;
    KLT_U32 done = 0; // files the run acted on
    std::string text; // its final text
    std::string log;  // its log, a line an entry
};

// Runs op over the input with what the analysis saw of it (none: null), calling `between` once
// where the run has looked at the input and is about to act on it.
Outcome RunOp(Op op, const FopFixture &fx, const std::string &dest, const std::string &input, const KLT_SeenEntry *seen,
            const std::function<void()> &between = nullptr)
{
    struct stat st;
    const bool dir = lstat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    auto take = [&](VRM_Command &cmd, KLT_List<KLT_U32> *inputs) {
        EXPECT_EQ(KLT_AddSeenInput(inputs, cmd.GetSeenInputs(), input.c_str(), seen, dir), 1);
    };
    std::unique_ptr<KLT_FileOpManager> m;
    if (op == Op::Trash || op == Op::TrashEach || op == Op::Delete || op == Op::Wipe) {
        KLT_DelCommand cmd(nullptr);
        take(cmd, cmd.GetInputs());
        cmd.SetDeleteKind(op == Op::Trash || op == Op::TrashEach ? 0 : 1);
        cmd.SetWipe(op == Op::Wipe);
        cmd.SetWipeMode(1);
        if (op == Op::TrashEach) // an excluded directory that is not there: file by file
            cmd.GetExcludeDirs()->AddField((fx.Base() + "/none").c_str(), "", 0);
        auto del = std::make_unique<KLT_DelManager>(nullptr, nullptr, nullptr);
        EXPECT_EQ(del->Init(&cmd), 1);
        m = std::move(del);
    } else if (op == Op::Move || op == Op::MoveAcross || op == Op::CopyOver || op == Op::Copy) {
        KLT_CopyCommand cmd(nullptr);
        take(cmd, cmd.GetInputs());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(op == Op::Move || op == Op::MoveAcross);
        cmd.SetOverwriteMode(op == Op::CopyOver ? 2 : 0);
        auto copy = std::make_unique<KLT_CopyManager>(nullptr, nullptr, nullptr);
        EXPECT_EQ(copy->Init(&cmd), 1);
        m = std::move(copy);
    } else if (op == Op::Hash) {
        KLT_HashCommand cmd(nullptr);
        take(cmd, cmd.GetInputs());
        cmd.SetSignatureType(KLT_HASH_SHA256);
        auto hash = std::make_unique<KLT_HashManager>(nullptr, nullptr, nullptr);
        EXPECT_EQ(hash->Init(&cmd), 1);
        m = std::move(hash);
    } else {
        KLT_ZipCommand cmd(nullptr);
        take(cmd, cmd.GetInputs());
        cmd.SetDestDir(dest.c_str());
        cmd.SetDestFile(op == Op::GzipMove ? "" : "a.zip");
        cmd.SetDestMode(op == Op::GzipMove ? 4 : 0); // a .gz file per file
        cmd.SetZipLevel(6);
        cmd.SetMove(op == Op::ZipMove || op == Op::GzipMove);
        auto zip = std::make_unique<KLT_ZipManager>(nullptr, nullptr, nullptr);
        EXPECT_EQ(zip->Init(&cmd), 1);
        m = std::move(zip);
    }
    if (between) {
        // A trash of whole inputs acts at the run's end, the others file by file.
        auto once = std::make_shared<bool>(false);
        auto call = [between, once] {
            if (!*once) {
                *once = true;
                between();
            }
        };
        if (op == Op::Trash)
            m->SetStepHook([call](const char *) { call(); });
        else if (op == Op::Move && dir) // a directory moved whole, within one file system
            static_cast<KLT_CopyManager *>(m.get())->SetMoveRenameHook([call](int, const char *) { call(); });
        else
            m->SetFileHook([call](const KLT_FileOpTask &) { call(); });
    }
    Outcome out;
    if (!m->StartProcess())
        return out;
    out.status = FopRunToEnd(m.get());
    if (op == Op::Hash)
        out.done = static_cast<KLT_HashManager *>(m.get())->GetHashReport()->GetSignatureCount();
    else
        m->GetResults()->GetField("ProcessedFiles", &out.done);
    out.text = m->GetStatusString();
    for (auto *it = m->GetProcessLog()->GetOperationList()->GetHead(); it; it = it->next)
        out.log += std::string(it->GetValue()->GetName()) + ": " + it->GetValue()->GetDescription() + "\n";
    return out;
}

// The analysed entries: the file f (20,000 bytes) and the directory d holding one file.
struct Picture
{
    std::string f, d;
    explicit Picture(const FopFixture &fx) : f(fx.Base() + "/sel/f"), d(fx.Base() + "/sel/d")
    {
        mkdir((fx.Base() + "/sel").c_str(), 0755);
        mkdir(d.c_str(), 0755);
        FopFixture::Write(f, std::string(20000, 'a'));
        FopFixture::Write(d + "/inner", std::string(50000, 'b'));
        Age(f);
        Age(d + "/inner");
        Age(d);
    }
};

struct Change
{
    const char *name;
    bool dir; // acts on the directory (else the file)
    std::function<void(const Picture &, const FopFixture &)> make;
    // Of the same size and times: only its birth time tells it from the entry the analysis saw,
    // born a second before it (the file system's clock may give both the same time).
    bool reborn = false;
};

void Append(const std::string &path, const std::string &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
}

const std::vector<Change> &Changes()
{
    static const std::vector<Change> changes = {
        {"a file replaced by another", false,
         [](const Picture &p, const FopFixture &) {
             unlink(p.f.c_str());
             FopFixture::Write(p.f, std::string(34, 'n'));
         }},
        {"a file grown", false, [](const Picture &p, const FopFixture &) { Append(p.f, "more"); }},
        {"a file shrunk", false, [](const Picture &p, const FopFixture &) { ASSERT_EQ(truncate(p.f.c_str(), 100), 0); }},
        {"a file rewritten", false, [](const Picture &p, const FopFixture &) { FopFixture::Write(p.f, std::string(20000, 'r')); }},
        {"a directory replaced by another", true,
         [](const Picture &p, const FopFixture &fx) {
             ASSERT_EQ(rename(p.d.c_str(), (fx.Base() + "/old-d").c_str()), 0);
             ASSERT_EQ(mkdir(p.d.c_str(), 0755), 0);
             FopFixture::Write(p.d + "/new", std::string(30, 'n'));
         }},
        {"a directory given another entry", true,
         [](const Picture &p, const FopFixture &) { FopFixture::Write(p.d + "/added", std::string(30, 'n')); }},
        // Another program's copy keeping the times (cp -p, rsync -t): only the birth time tells.
        {"a file replaced by another of its size and times", false,
         [](const Picture &p, const FopFixture &) {
             unlink(p.f.c_str());
             FopFixture::Write(p.f, std::string(20000, 'z'));
             Age(p.f);
         },
         true},
        {"a directory replaced by another of its times", true,
         [](const Picture &p, const FopFixture &fx) {
             ASSERT_EQ(rename(p.d.c_str(), (fx.Base() + "/old-d").c_str()), 0);
             ASSERT_EQ(mkdir(p.d.c_str(), 0755), 0);
             FopFixture::Write(p.d + "/inner", std::string(50000, 'z'));
             Age(p.d + "/inner");
             Age(p.d);
         },
         true},
    };
    return changes;
}

// A target of a copy over, "target\n" (rel: "f" or "d/inner").
void Target(const std::string &dest, const std::string &rel)
{
    mkdir((dest + "/d").c_str(), 0755);
    FopFixture::Write(dest + "/" + rel, "target\n");
}

// The entry is where it was, as the change left it (a directory with all it held).
void ExpectLeftAlone(const Picture &p, const Change &c, const std::string &what)
{
    if (c.dir) {
        EXPECT_TRUE(FopFixture::Exists(p.d)) << what;
        EXPECT_FALSE(FopFixture::Names(p.d).empty()) << what;
    } else {
        EXPECT_TRUE(FopFixture::Exists(p.f)) << what;
    }
}

} // namespace

TEST(FileOpsSeen, AnEntryChangedSinceTheAnalysisIsLeftAloneByWhatRemovesMovesOrOverwrites)
{
    const Op ops[] = {Op::Trash, Op::TrashEach, Op::Delete, Op::Wipe, Op::Move, Op::MoveAcross,
                      Op::CopyOver, Op::Copy, Op::Hash, Op::Zip, Op::ZipMove, Op::GzipMove};
    for (Op op : ops) {
        for (const Change &c : Changes()) {
            if (op == Op::Wipe && c.dir)
                continue; // a directory is not wiped: its files are
            const std::string what = std::string(Name(op)) + ", " + c.name;
            FopFixture fx;
            fx.IsolateHome();
            std::string dest = fx.Dst();
            if (op == Op::MoveAcross) {
                dest = FopOtherFileSystemDir(fx);
                if (dest.empty())
                    continue;
            }
            Picture p(fx);
            const std::string input = c.dir ? p.d : p.f;
            if (c.reborn && !KeepsBirthTimes(input))
                continue;
            KLT_SeenEntry seen = Seen(input);
            if (c.reborn)
                seen.created -= 10000000;
            if (op == Op::CopyOver) // targets to replace
                Target(dest, c.dir ? "d/inner" : "f");
            c.make(p, fx);
            const Outcome out = RunOp(op, fx, dest, input, &seen);
            EXPECT_EQ(out.status, 22u) << what;
            EXPECT_NE(out.text.find("The analysis is older than the disk: 1 selected entry has changed"), std::string::npos)
                << what << ": " << out.text;
            const std::string kind = c.dir ? "The selected directory" : "The selected file";
            if (Leaves(op)) {
                EXPECT_EQ(out.done, 0u) << what;
                EXPECT_EQ(out.log, input + ": " + kind + " has changed since the analysis; it is left alone\n") << what;
                ExpectLeftAlone(p, c, what);
                if (op == Op::CopyOver) {
                    EXPECT_EQ(FopFixture::Read(dest + (c.dir ? "/d/inner" : "/f")), "target\n") << what;
                }
            } else {
                EXPECT_GT(out.done, 0u) << what;
                EXPECT_EQ(out.log, input + ": " + kind + " has changed since the analysis; it is taken as it is now\n") << what;
            }
            if (op == Op::MoveAcross)
                FopFixture::RemoveTree(dest);
        }
    }
}

// The same run on the entries as the analysis saw them, or changed but handed over without what
// the analysis saw (as other callers do), acts as it always did.
TEST(FileOpsSeen, AnEntryAsTheAnalysisSawItOrWithoutWhatItSawIsActedOn)
{
    for (Op op : {Op::Trash, Op::TrashEach, Op::Delete, Op::Wipe, Op::Move, Op::CopyOver}) {
        for (bool dir : {false, true}) {
            for (bool told : {true, false}) {
                if (op == Op::Wipe && dir)
                    continue;
                const std::string what = std::string(Name(op)) + (dir ? ", a directory" : ", a file") +
                                         (told ? ", as the analysis saw it" : ", changed, nothing handed over");
                FopFixture fx;
                fx.IsolateHome();
                Picture p(fx);
                const std::string input = dir ? p.d : p.f;
                const KLT_SeenEntry seen = Seen(input);
                if (op == Op::CopyOver)
                    Target(fx.Dst(), dir ? "d/inner" : "f");
                if (!told)
                    Changes()[dir ? 5 : 1].make(p, fx);
                const Outcome out = RunOp(op, fx, fx.Dst(), input, told ? &seen : nullptr);
                EXPECT_EQ(out.status, 1u) << what << ": " << out.log;
                EXPECT_EQ(out.text.find("analysis"), std::string::npos) << what << ": " << out.text;
                if (op == Op::CopyOver) {
                    EXPECT_NE(FopFixture::Read(fx.Dst() + (dir ? "/d/inner" : "/f")), "target\n") << what;
                } else { // file by file, a directory's files go
                    EXPECT_FALSE(FopFixture::Exists(op == Op::TrashEach && dir ? p.d + "/inner" : input)) << what;
                }
            }
        }
    }
}

// A change that comes after the run has looked at the entry and before it acts on it is seen at
// the act: a file grown or shrunk in place between the two, and a directory given an entry
// before it goes to the trash whole, or is moved whole.
TEST(FileOpsSeen, AChangeBetweenTheRunsLookAndItsActIsSeenAtTheAct)
{
    const struct
    {
        Op op;
        bool dir;
        bool grow;
    } cases[] = {
        {Op::Trash, false, true},    {Op::Trash, true, true},    {Op::TrashEach, false, true}, {Op::Delete, false, false},
        {Op::Wipe, false, true},     {Op::Move, false, false},   {Op::MoveAcross, false, true}, {Op::CopyOver, false, true},
        {Op::ZipMove, false, false}, {Op::Move, true, false},     {Op::GzipMove, false, true},
    };
    for (const auto &k : cases) {
        const std::string what = std::string(Name(k.op)) + (k.dir ? ", a directory" : ", a file");
        FopFixture fx;
        fx.IsolateHome();
        std::string dest = fx.Dst();
        if (k.op == Op::MoveAcross) {
            dest = FopOtherFileSystemDir(fx);
            if (dest.empty())
                continue;
        }
        Picture p(fx);
        const std::string input = k.dir ? p.d : p.f;
        const KLT_SeenEntry seen = Seen(input);
        if (k.op == Op::CopyOver)
            Target(dest, "f");
        const Outcome out = RunOp(k.op, fx, dest, input, &seen, [&] {
            if (k.dir)
                FopFixture::Write(p.d + "/added", "late\n");
            else if (k.grow)
                Append(p.f, "late");
            else
                ASSERT_EQ(truncate(p.f.c_str(), 10), 0);
        });
        EXPECT_EQ(out.status, 22u) << what << ": " << out.log;
        EXPECT_EQ(out.done, 0u) << what;
        EXPECT_NE(out.log.find("has changed since the analysis; it is left alone"), std::string::npos) << what << ": " << out.log;
        EXPECT_TRUE(FopFixture::Exists(input)) << what;
        if (k.op == Op::CopyOver) {
            EXPECT_EQ(FopFixture::Read(dest + "/f"), "target\n") << what;
        }
        if (k.op == Op::MoveAcross)
            FopFixture::RemoveTree(dest);
    }
}

// What was handed over is found by its path, looked up in the order it was added (as a run does)
// or in any other; a path handed over again holds what was given last; a copy of a command keeps
// what it had when another copy adds more.
TEST(FileOpsSeen, WhatWasSeenIsFoundByItsPathInAnyOrderAndTheLastGivenHolds)
{
    constexpr int kPaths = 5000; // past several growths of the index
    auto path = [](int i) { return "/data/d" + std::to_string(i / 100) + "/f" + std::to_string(i); };
    auto facts = [](KLT_U64 size) {
        KLT_SeenEntry e;
        e.size = size;
        return e;
    };
    KLT_SeenInputs seen;
    EXPECT_EQ(seen.Find("/data/d0/f0"), nullptr);
    for (int i = 0; i < kPaths; ++i)
        seen.Add(path(i).c_str(), facts(static_cast<KLT_U64>(i)));
    seen.Add(path(7).c_str(), facts(70000)); // given again
    const KLT_SeenInputs before = seen;
    seen.Add("/data/late", facts(1));
    EXPECT_EQ(seen.Count(), static_cast<size_t>(kPaths) + 1);
    EXPECT_EQ(before.Count(), static_cast<size_t>(kPaths));
    EXPECT_EQ(before.Find("/data/late"), nullptr);
    size_t next = 0;
    for (int i = 0; i < kPaths; ++i) {
        if (i == 10) { // one not handed over, and one out of order, in between
            EXPECT_EQ(seen.Find("/data/d0/f10x", &next), nullptr);
            ASSERT_NE(seen.Find(path(kPaths - 1), &next), nullptr);
            EXPECT_EQ(seen.Find(path(kPaths - 1), &next)->size, static_cast<KLT_U64>(kPaths - 1));
        }
        const KLT_SeenEntry *inOrder = seen.Find(path(i), &next), *backwards = seen.Find(path(kPaths - 1 - i));
        ASSERT_NE(inOrder, nullptr) << path(i);
        ASSERT_NE(backwards, nullptr) << path(kPaths - 1 - i);
        EXPECT_EQ(inOrder->size, i == 7 ? 70000u : static_cast<KLT_U64>(i)) << path(i);
        EXPECT_EQ(backwards->size, kPaths - 1 - i == 7 ? 70000u : static_cast<KLT_U64>(kPaths - 1 - i));
    }
    EXPECT_EQ(seen.Find("/data/d0/f1/"), nullptr) << "a path is found only as it was given";
    seen.Clear();
    EXPECT_EQ(seen.Find(path(0)), nullptr);
    EXPECT_EQ(before.Find(path(0))->size, 0u);
}
