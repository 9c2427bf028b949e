// The status texts of the file-operation engines: the running text with the run's rates, and
// the text a run ends with, engine by engine: the engine's summary line (behind "Completed With
// Errors - " when files failed) or the plain texts, kept by later refreshes of the running text.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_DirScout.h"
#include "KLT_HashManager.h"
#include "KLT_PZipManager.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TextCase
{
    const char *name;
    KLT_U32 status;   // the status the run ends with
    const char *text; // the text starts with it
    std::function<KLT_FileOpManager *(const FopFixture &)> make;
};

template <class Manager, class Command> KLT_FileOpManager *Make(Command &cmd)
{
    auto *m = new Manager(nullptr, nullptr, nullptr);
    if (!m->Init(&cmd)) {
        delete m;
        return nullptr;
    }
    return m;
}

// The case's manager, started; null when it cannot start.
std::unique_ptr<KLT_FileOpManager> Start(const TextCase &c, const FopFixture &fx)
{
    std::unique_ptr<KLT_FileOpManager> m(c.make(fx));
    if (m && !m->StartProcess())
        m.reset();
    return m;
}

KLT_FileOpManager *Copy(const FopFixture &fx, int move)
{
    KLT_CopyCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    cmd.SetDestDir(fx.Dst().c_str());
    cmd.SetMove(move);
    return Make<KLT_CopyManager>(cmd);
}

} // namespace

TEST(FileOpsStatus, FinalTextSummarisesTheRun)
{
    const TextCase cases[] = {
        {"copy", 1, "Copied: 13 Files, ", [](const FopFixture &fx) { return Copy(fx, 0); }},
        // the second copy finds every target there and skips it, logged
        {"copy again", 22, "Completed With Errors - Copied: ", [](const FopFixture &fx) { return Copy(fx, 0); }},
        {"delete the copy", 1, "Deleted: 13 Files, ",
         [](const FopFixture &fx) {
             KLT_DelCommand cmd(nullptr);
             cmd.AddInputDir((fx.Dst() + "/src").c_str());
             cmd.SetDeleteKind(1);
             return Make<KLT_DelManager>(cmd);
         }},
        {"compress", 1, "Compressed: ",
         [](const FopFixture &fx) {
             KLT_ZipCommand cmd(nullptr);
             cmd.AddInputDir(fx.Src().c_str());
             cmd.SetDestDir(fx.Dst().c_str());
             cmd.SetDestFile("out.zip");
             return Make<KLT_ZipManager>(cmd);
         }},
        {"hash", 1, "Hashed: 7 Files, ",
         [](const FopFixture &fx) {
             KLT_HashCommand cmd(nullptr);
             cmd.AddInputDir(fx.Src().c_str());
             return Make<KLT_HashManager>(cmd);
         }},
        {"preview", 1, "Processed: 7 Files, ",
         [](const FopFixture &fx) {
             KLT_PZipCommand cmd(nullptr);
             cmd.AddInputDir(fx.Src().c_str());
             return Make<KLT_PZipManager>(cmd);
         }},
        {"move", 1, "Moved: 13 Files, ",
         [](const FopFixture &fx) {
             FopFixture::RemoveTree(fx.Dst() + "/out.zip");
             return Copy(fx, 1);
         }},
    };
    FopFixture fx;
    std::vector<std::string> counted; // what copy, delete and move say they did with the tree
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KLT_FileOpManager> m = Start(c, fx);
        ASSERT_TRUE(m);
        EXPECT_EQ(FopRunToEnd(m.get()), c.status);
        std::string text = m->GetStatusString();
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        m->UpdateStatusString();
        EXPECT_EQ(m->GetStatusString(), text);
        if (c.status == 1 && std::string(c.text).find(": 13 Files, ") != std::string::npos)
            counted.push_back(text.substr(text.find(':')));
    }
    // The same files and sizes, holes included (the tree's sparse file counts its whole size).
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_EQ(counted[0], counted[1]);
    EXPECT_EQ(counted[0], counted[2]);
}

namespace {

// A copy or move whose scout, counting the totals ahead, counts only once the run has taken
// every file up: a move has then taken most of them away.
class LateScout : public KLT_CopyManager
{
public:
    LateScout() : KLT_CopyManager(nullptr, nullptr, nullptr)
    {
        GetDirScout()->SetProcessCallback(
            [](KLT_U32 kind, const char *, void *data) {
                auto *self = static_cast<LateScout *>(data);
                std::unique_lock<std::mutex> hold(self->m_lock);
                if (kind == 0)
                    self->m_wake.wait(hold, [&] { return self->m_taken == self->m_files || self->IsCanceled(); });
                return 1;
            },
            this);
    }
    void SetFiles(int n) { m_files = n; }

protected:
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override
    {
        KLT_CopyManager::ProcessFile(worker, task);
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_taken;
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_taken = 0, m_files = 0;
};

} // namespace

// Copy, move (on one file system and across) and delete count a tree's files' space as du
// --apparent-size does: a sparse file with its hole, a hard-linked file once however many of its
// names they take. The final text says so, and the totals shown agree, even where the totals
// were counted ahead of a move that was faster.
TEST(FileOpsStatus, SpaceIsCountedAsDuCountsIt)
{
    enum Kind { kCopy, kMove, kMoveWhole, kMoveAcross, kDelete, kTrash };
    const std::pair<const char *, Kind> cases[] = {{"copy", kCopy},     {"move", kMove},   {"move whole", kMoveWhole},
                                                   {"move across", kMoveAcross}, {"delete", kDelete}, {"trash", kTrash}};
    for (const auto &[name, kind] : cases) {
        SCOPED_TRACE(name);
        FopFixture fx;
        fx.IsolateHome();
        const std::string t = fx.Base() + "/t";
        ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((t + "/sub").c_str(), 0755), 0);
        FopFixture::Write(t + "/big", std::string(300000, 'b'));
        ASSERT_EQ(link((t + "/big").c_str(), (t + "/big2").c_str()), 0);
        ASSERT_EQ(link((t + "/big").c_str(), (t + "/sub/big3").c_str()), 0);
        FopFixture::Write(t + "/small", "small\n");
        ASSERT_EQ(truncate((t + "/small").c_str(), 2 << 20), 0); // a hole of 2 MB
        std::string out;
        ASSERT_EQ(FopTool({"du", "-s", "-b", t}, &out), 0);
        KLT_U64 du = std::strtoull(out.c_str(), nullptr, 10);
        for (const std::string &dir : {t, t + "/sub"}) { // du counts the directories too
            struct stat st;
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            du -= static_cast<KLT_U64>(st.st_size);
        }
        const std::string across = kind == kMoveAcross ? FopOtherFileSystemDir(fx) : "";
        if (kind == kMoveAcross && across.empty())
            GTEST_SKIP() << "no other file system at /dev/shm";
        std::unique_ptr<KLT_FileOpManager> m;
        if (kind <= kMoveAcross) {
            KLT_CopyCommand cmd(nullptr);
            cmd.AddInputDir(t.c_str());
            cmd.SetDestDir(kind == kMoveAcross ? across.c_str() : fx.Dst().c_str());
            cmd.SetMove(kind != kCopy);
            if (kind == kMoveWhole) { // no file is taken up one by one
                m.reset(Make<KLT_CopyManager>(cmd));
            } else {
                if (kind == kMove)
                    FopEntryByEntry(&cmd, fx.Base());
                auto *late = new LateScout;
                m.reset(late);
                ASSERT_EQ(late->Init(&cmd), 1);
                late->SetFiles(4);
            }
        } else {
            KLT_DelCommand cmd(nullptr);
            cmd.AddInputDir(t.c_str());
            cmd.SetDeleteKind(kind == kDelete ? 1 : 0);
            m.reset(Make<KLT_DelManager>(cmd));
        }
        ASSERT_TRUE(m);
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 1u);
        EXPECT_EQ(m->GetTotalSpace(), du);
        char text[260];
        KLT_FopProgressLine(text, sizeof text, kind == kCopy ? "Copied" : kind <= kMoveAcross ? "Moved" : "Deleted", 4, du);
        EXPECT_STREQ(m->GetStatusString(), text);
        if (kind <= kMoveAcross) {
            EXPECT_EQ(static_cast<KLT_CopyManager *>(m.get())->GetCopySpace(), du);
        }
        if (!across.empty())
            FopFixture::RemoveTree(across);
    }
}

TEST(FileOpsStatus, RunningTextNamesTheRatesOfTheRun)
{
    // one stream with a pause after each file keeps the run going while the text is taken
    auto slow = [](auto &cmd, const FopFixture &fx) {
        cmd.AddInputDir(fx.Src().c_str());
        cmd.SetStreamCount(1);
        cmd.SetFileDelay(20);
    };
    const TextCase cases[] = {
        {"copy", 0, "Total",
         [&](const FopFixture &fx) {
             KLT_CopyCommand cmd(nullptr);
             slow(cmd, fx);
             cmd.SetDestDir(fx.Dst().c_str());
             return Make<KLT_CopyManager>(cmd);
         }},
        {"compress", 0, "Compressed",
         [&](const FopFixture &fx) {
             KLT_ZipCommand cmd(nullptr);
             slow(cmd, fx);
             cmd.SetDestDir(fx.Dst().c_str());
             cmd.SetDestFile("out.zip");
             return Make<KLT_ZipManager>(cmd);
         }},
        {"preview", 0, "Processed",
         [&](const FopFixture &fx) {
             KLT_PZipCommand cmd(nullptr);
             slow(cmd, fx);
             return Make<KLT_PZipManager>(cmd);
         }},
    };
    FopFixture fx;
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KLT_FileOpManager> m = Start(c, fx);
        ASSERT_TRUE(m);
        m->UpdateStatusString();
        std::string text = m->GetStatusString();
        std::regex rates(std::string(c.text) + R"(: [0-9.,]+ [A-Za-z]+, Files: [0-9]+, Perf: [0-9]+ Files/Sec, [0-9]+\.[0-9]{2} MB/sec)");
        EXPECT_TRUE(std::regex_match(text, rates)) << text;
        EXPECT_EQ(FopRunToEnd(m.get()), 1u);
    }
}

TEST(FileOpsStatus, InitWithoutACommandFails)
{
    EXPECT_EQ(KLT_CopyManager(nullptr, nullptr, nullptr).Init(nullptr), 0);
    EXPECT_EQ(KLT_DelManager(nullptr, nullptr, nullptr).Init(nullptr), 0);
    EXPECT_EQ(KLT_HashManager(nullptr, nullptr, nullptr).Init(nullptr), 0);
    EXPECT_EQ(KLT_PZipManager(nullptr, nullptr, nullptr).Init(nullptr), 0);
    EXPECT_EQ(KLT_ZipManager(nullptr, nullptr, nullptr).Init(nullptr), 0);
}
