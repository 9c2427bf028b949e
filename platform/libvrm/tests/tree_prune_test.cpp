#include "KLT_ScanTreeSink.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeRemoval.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

} // namespace
