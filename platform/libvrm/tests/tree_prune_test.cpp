#include "KLT_ScanTreeSink.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeRemoval.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void Write(const std::string &path)
{
    std::ofstream(path) << std::string(100, 'x');
}

void MakeDir(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// in/p/sel/{a/f0..f2, b/f0..f1, lnk -> tgt}, in/p/keep/f0; beside the input, out/sel is a copy
// of sel's directories under the same names (with the file the delete takes), tgt/ holds the
// link's two files.
struct PruneTree
{
    std::string top, in, p, sel, out, tgt;

    PruneTree()
    {
        char dir[] = "/tmp/tree_prune_XXXXXX";
        top = mkdtemp(dir);
        in = top + "/in";
        p = in + "/p";
        sel = p + "/sel";
        out = top + "/out";
        tgt = top + "/tgt";
        MakeDir(in);
        MakeDir(p);
        MakeDir(out);
        for (const std::string &base : {sel, out + "/sel"}) {
            MakeDir(base);
            MakeDir(base + "/a");
            MakeDir(base + "/b");
            for (const char *f : {"a/f0", "a/f1", "a/f2", "b/f0", "b/f1"})
                Write(base + "/" + f);
        }
        MakeDir(p + "/keep");
        Write(p + "/keep/f0");
        MakeDir(tgt);
        Write(tgt + "/g0");
        Write(tgt + "/g1");
        symlink(tgt.c_str(), (sel + "/lnk").c_str());
    }
    ~PruneTree() { RemoveTree(top); }
};

void Shell(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// After a delete that was stopped, what is at the selection's place may have been swapped for
// something else: only what is still there, of its kind and reached as the scan reached it,
// stays in the tree, with the totals up to its root.
TEST(TreePrune, TheTreeKeepsOnlyWhatIsLeftAtTheScannedPlaces)
{
    struct Case
    {
        const char *name;
        std::function<void(const PruneTree &)> change;
        KLT_U32 files, followed; // the files left below p, without and with links followed
    };
    const Case cases[] = {
        {"only a partial delete", [](const PruneTree &) {}, 6, 7},
        {"the selection a link to a copy outside",
         [](const PruneTree &t) { Shell("mv " + t.sel + " " + t.top + "/moved && ln -s " + t.out + "/sel " + t.sel); }, 1, 1},
        {"the selection a FIFO", [](const PruneTree &t) { Shell("mv " + t.sel + " " + t.top + "/moved && mkfifo " + t.sel); }, 1, 1},
        {"a directory below a link to a copy outside",
         [](const PruneTree &t) { Shell("mv " + t.sel + "/a " + t.top + "/moved && ln -s " + t.out + "/sel/a " + t.sel + "/a"); }, 4, 5},
        {"the parent a link to a copy outside",
         [](const PruneTree &t) { Shell("mv " + t.p + " " + t.top + "/moved && ln -s " + t.out + " " + t.p); }, 1, 1},
        {"a file a directory", [](const PruneTree &t) { Shell("rm " + t.sel + "/b/f1 && mkdir " + t.sel + "/b/f1"); }, 5, 6},
        {"a file a link to a copy outside",
         [](const PruneTree &t) { Shell("rm " + t.sel + "/b/f1 && ln -s " + t.out + "/sel/b/f1 " + t.sel + "/b/f1"); }, 5, 6},
        {"a followed link's target loses a file", [](const PruneTree &t) { Shell("rm " + t.tgt + "/g0"); }, 6, 6},
        {"a followed link to a file", [](const PruneTree &t) { Shell("ln -sfn " + t.tgt + "/g0 " + t.sel + "/lnk"); }, 6, 5},
    };
    for (const Case &c : cases) {
        for (int follow : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << (follow ? ", links followed" : ""));
            PruneTree t;
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            KLT_ScanOptions o;
            o.threads = 2;
            o.followLinks = follow;
            {
                KLT_ScanTreeSink sink(report.GetSizeTree(), o.threads, 0);
                KLT_ScanWalker walker(o, &sink);
                ASSERT_EQ(walker.Walk(t.in.c_str(), nullptr), 1);
            }
            KLT_SizeTree *p = nullptr;
            ASSERT_EQ(report.GetDirectory(t.p.c_str(), &p), 1);
            ASSERT_EQ(p->GetTotalFiles(), follow ? 8u : 7u);
            tagKLT_SIZE_LIST_ITEM *sel = nullptr;
            ASSERT_EQ(p->GetItem("sel", &sel), 1);

            Shell("rm " + t.sel + "/a/f0");
            c.change(t);
            KLT_PruneGoneEntries(&report, p, {sel});
            EXPECT_EQ(p->GetTotalFiles(), follow ? c.followed : c.files);
            EXPECT_EQ(report.GetSizeTree()->GetTotalFiles(), p->GetTotalFiles());
            EXPECT_EQ(report.GetSizeTree()->GetTotalSpace(), p->GetTotalSpace());
            tagKLT_SIZE_LIST_ITEM *keep = nullptr;
            EXPECT_EQ(p->GetItem("keep", &keep), 1);
        }
    }
}

// After an operation run on paths in any window, the tree re-reads the entries at those paths:
// a directory and a file inside it both given, the file's directory read first; paths the tree
// does not hold are left alone; a node shown below a directory that went is followed up to the
// deepest one still there.
TEST(TreePrune, PathsOfAnOperationAreReadAgainWhereverItRan)
{
    PruneTree t;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_ScanOptions o;
    o.threads = 2;
    {
        KLT_ScanTreeSink sink(report.GetSizeTree(), o.threads, 0);
        KLT_ScanWalker walker(o, &sink);
        ASSERT_EQ(walker.Walk(t.in.c_str(), nullptr), 1);
    }
    KLT_SizeTree *p = nullptr, *a = nullptr;
    ASSERT_EQ(report.GetDirectory(t.p.c_str(), &p), 1);
    ASSERT_EQ(report.GetDirectory((t.sel + "/a").c_str(), &a), 1);
    Shell("rm -r " + t.sel + "/a " + t.sel + "/b/f0");
    KLT_SizeTree *current = a;
    const KLT_U32 gone = KLT_PruneGonePaths(&report, {t.sel + "/a/f1", t.sel + "/a", t.sel + "/b/f0", t.sel + "/b/f1",
                                                       t.top + "/elsewhere", t.out + "/sel/a/f0"}, &current);
    EXPECT_EQ(gone, 3u); // a/f1, b/f0, then a
    EXPECT_EQ(p->GetTotalFiles(), 3u); // b/f1, lnk, keep/f0
    EXPECT_EQ(report.GetSizeTree()->GetTotalFiles(), 3u);
    KLT_SizeTree *sel = nullptr;
    ASSERT_EQ(report.GetDirectory(t.sel.c_str(), &sel), 1);
    EXPECT_EQ(current, sel);
    // The input itself, given by its path.
    Shell("rm -r " + t.in);
    current = sel;
    EXPECT_EQ(KLT_PruneGonePaths(&report, {t.in}, &current), 1u);
    EXPECT_EQ(current, report.GetSizeTree());
    EXPECT_EQ(report.GetSizeTree()->GetTotalFiles(), 0u);
}

// Files listed without their tree: gone when nothing or a directory is at their name, there
// when a file or a link is; a name is not followed.
TEST(TreePrune, FilesListedWithoutATreeAreLookedAtByName)
{
    PruneTree t;
    Shell("cd " + t.sel + "/a && rm f0 f1 f2 && mkdir f1 && ln -s " + t.tgt + "/none f2");
    const std::vector<bool> gone =
        KLT_FindGoneFiles({t.sel + "/a/f0", t.sel + "/a/f1", t.sel + "/a/f2", t.sel + "/b/f0", t.top + "/none/f", t.p + "/keep/f0"});
    EXPECT_EQ(gone, (std::vector<bool>{true, true, false, false, true, false}));
}

// The report of a scan of the directory by the scan engine, which keeps every name of a
// hard-linked file and counts the file under one of them; saved and loaded again as a stored
// report is.
std::unique_ptr<KLT_SizeReport> ScanReport(const std::string &dir)
{
    KLT_SizeManager engine(nullptr, nullptr, nullptr);
    KLT_SizeCommand command(nullptr);
    command.AddInputDir(dir.c_str());
    EXPECT_EQ(engine.Init(&command), 1);
    EXPECT_EQ(engine.StartProcess(), 1);
    engine.Wait(KLT_INFINITE);
    engine.StopProcess(0);
    std::string image;
    EXPECT_EQ(engine.GetSizeReport()->SaveToBuffer(&image, nullptr), 1);
    auto report = std::make_unique<KLT_SizeReport>(nullptr, nullptr, nullptr);
    EXPECT_EQ(report->LoadFromBuffer(image.data(), image.size(), 1, nullptr), 1);
    return report;
}

// The two trees hold the same entries, directories with the same totals, and count each file
// under the same name.
void ExpectSameCounts(const KLT_SizeTree *a, const KLT_SizeTree *b, const std::string &path)
{
    EXPECT_EQ(a->GetTotalFiles(), b->GetTotalFiles()) << path;
    EXPECT_EQ(a->GetTotalSpace(), b->GetTotalSpace()) << path;
    EXPECT_EQ(a->GetFileCount(), b->GetFileCount()) << path;
    ASSERT_EQ(a->GetItemCount(), b->GetItemCount()) << path;
    for (const tagKLT_SIZE_LIST_ITEM *it = a->GetFirstItem(); it; it = it->GetNext()) {
        tagKLT_SIZE_LIST_ITEM *other = nullptr;
        ASSERT_EQ(b->GetItem(it->GetName(), &other), 1) << path << "/" << it->GetName();
        if (it->GetSubTree()) {
            ASSERT_TRUE(other->GetSubTree()) << path << "/" << it->GetName();
            EXPECT_EQ(it->GetSize(), other->GetSize()) << path << "/" << it->GetName();
            ExpectSameCounts(it->GetSubTree(), other->GetSubTree(), path + "/" + it->GetName());
        } else {
            EXPECT_EQ(it->IsExtraLink(), other->IsExtraLink()) << path << "/" << it->GetName();
        }
    }
}

// Snapshots of a backup made with cp -al: a file that loses the name that counted it counts
// under its next name left in the tree, the one a scan of what is left counts it under, so that
// after a delete or a move every directory, the input and the report total as a new scan (and
// du) do; two files of the same size and time (twins) each under a name of its own. A name in
// the place of one left that holds another file, or one gone, counts nothing.
TEST(TreePrune, AFileThatLostItsCountedNameCountsUnderTheNextLeft)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> removed; // below the input
        const char *change;                // before the tree is pruned, by another program ("" for none)
    };
    const Case cases[] = {
        {"the snapshot that counts the files", {"daily.0"}, ""},
        {"the snapshot that counts nothing", {"daily.2"}, ""},
        {"a file's counted name", {"daily.0/a/big"}, ""},
        {"two counted names of one file, one after the other", {"daily.0/a/big", "daily.1/a/big"}, ""},
        {"a file's counted name, the next replaced", {"daily.0/a/big"}, "rm daily.1/a/big && head -c 7 /dev/zero > daily.1/a/big"},
        {"the counted name of a file linked inside one snapshot", {"daily.1/a/pair"}, ""},
        {"two snapshots", {"daily.0", "daily.1/a"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char dir[] = "/tmp/tree_links_XXXXXX";
        const std::string top = mkdtemp(dir), in = top + "/backup";
        Shell("mkdir -p " + in + "/daily.0/a && cd " + in + " && head -c 300000 /dev/urandom > daily.0/a/big && "
              "head -c 9000 /dev/urandom > daily.0/a/mid && head -c 10 /dev/urandom > daily.0/only0 && "
              "head -c 64 /dev/urandom > daily.0/a/twin1 && head -c 64 /dev/urandom > daily.0/twin2 && "
              "touch -d @1500000000 daily.0/a/twin1 daily.0/twin2 && "
              "cp -al daily.0 daily.1 && cp -al daily.1 daily.2 && rm daily.2/only0 && "
              "head -c 500 /dev/urandom > daily.1/a/pair && ln daily.1/a/pair daily.1/pair.again");
        std::unique_ptr<KLT_SizeReport> report = ScanReport(in);
        for (const std::string &r : c.removed) {
            Shell("rm -r " + in + "/" + r);
            if (*c.change)
                Shell(std::string("cd ") + in + " && " + c.change);
            KLT_PruneGonePaths(report.get(), {in + "/" + r}, nullptr);
        }
        std::unique_ptr<KLT_SizeReport> rescan = ScanReport(in);
        if (*c.change) { // the file put there is none the tree knows: the file counts at the name after it
            auto big = [&](const char *dir) {
                KLT_SizeTree *node = nullptr;
                tagKLT_SIZE_LIST_ITEM *item = nullptr;
                return report->GetDirectory((in + "/" + dir).c_str(), &node) && node->GetItem("big", &item) ? item : nullptr;
            };
            ASSERT_TRUE(big("daily.1/a") && big("daily.2/a"));
            EXPECT_EQ(big("daily.1/a")->IsExtraLink(), 1);
            EXPECT_EQ(big("daily.2/a")->IsExtraLink(), 0);
            EXPECT_EQ(report->GetTotalSpace() + 7, rescan->GetTotalSpace());
            RemoveTree(top);
            continue;
        }
        ExpectSameCounts(report->GetSizeTree(), rescan->GetSizeTree(), "");
        EXPECT_EQ(report->GetTotalFiles(), rescan->GetTotalFiles());
        EXPECT_EQ(report->GetTotalSpace(), rescan->GetTotalSpace());
        std::string du;
        FILE *pipe = popen(("du -sb --apparent-size " + in + " | cut -f1").c_str(), "r");
        char line[64] = {};
        if (pipe && fgets(line, sizeof line, pipe))
            du = line;
        if (pipe)
            pclose(pipe);
        Shell("find " + in + " -type d -printf '%s\\n' > " + top + "/dirs");
        KLT_U64 dirs = 0;
        std::ifstream sizes(top + "/dirs");
        for (KLT_U64 n; sizes >> n;)
            dirs += n;
        EXPECT_EQ(report->GetTotalSpace(), std::strtoull(du.c_str(), nullptr, 10) - dirs);
        RemoveTree(top);
    }
}

} // namespace
