// The selected directory, or a directory above it, renamed and replaced by a link to another tree
// while delete, move and copy run: the engines act beneath the descriptors opened when the run
// started, leave the link's target alone and log that the input was left.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_ProcessOp.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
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

bool Logged(KLT_ProcessLog *log, const char *text)
{
    for (auto *item = log->GetOperationList()->GetHead(); item; item = item->next)
        if (std::strstr(item->GetValue()->GetDescription(), text))
            return true;
    return false;
}

} // namespace

TEST(FileOpsSwap, InputOrAncestorSwappedMidRunLeavesTheLinkTargetAlone)
{
    enum Engine { kDelete, kMove, kCopy };
    for (Engine engine : {kDelete, kMove, kCopy}) {
        for (bool ancestor : {false, true}) {
            SCOPED_TRACE(std::string(engine == kDelete ? "delete" : engine == kMove ? "move" : "copy") +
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
                cmd.SetMove(engine == kMove);
                auto *copy = new KLT_CopyManager(nullptr, nullptr, nullptr);
                m.reset(copy);
                ASSERT_EQ(copy->Init(&cmd), 1);
            }
            // The swap happens as the first file is taken up, before any is touched.
            std::atomic<bool> swapped{false};
            m->SetFileHook([&](const KLT_FileOpTask &) {
                if (!swapped.exchange(true))
                    t.Swap(ancestor);
            });
            ASSERT_EQ(m->StartProcess(), 1);
            EXPECT_EQ(FopRunToEnd(m.get()), 22u);
            EXPECT_TRUE(Logged(m->GetProcessLog(), "moved or replaced during the run"));
            EXPECT_EQ(t.FakeFilesIntact(), 20);
            std::string out;
            FopTool({"grep", "-rl", "fake", t.fx.Dst()}, &out);
            EXPECT_EQ(out, "") << "nothing of the link's target copied";
            m.reset();
        }
    }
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
