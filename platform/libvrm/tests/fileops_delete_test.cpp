// Delete engine: to the trash, permanently, wiped, filtered, and a directory swapped for a link.
#include "KLT_DelManager.h"
#include "KLT_RemovalGuard.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Trash.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct DelRun
{
    KLT_U32 status = 0;
    KLT_U32 errors = 0;
    KLT_U32 files = 0;
};

DelRun RunDelete(const std::vector<std::string> &inputs, KLT_U32 kind, int wipe = 0, const char *ext = nullptr,
                 int emptyDirs = 0)
{
    KLT_DelCommand cmd(nullptr);
    for (const auto &i : inputs)
        cmd.AddInputDir(i.c_str());
    cmd.SetDeleteKind(kind);
    cmd.SetWipe(wipe);
    cmd.SetWipeMode(2);
    cmd.SetDeleteEmptyDirs(emptyDirs);
    if (ext)
        static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData(ext);
    KLT_DelManager m(nullptr, nullptr, nullptr);
    DelRun r;
    if (!m.Init(&cmd) || !m.StartProcess())
        return r;
    r.status = FopRunToEnd(&m);
    r.errors = m.GetProcessLog()->GetErrorCount();
    r.files = m.GetTotalFiles();
    return r;
}

} // namespace

TEST(FileOpsDelete, PermanentDeletesTheTreeButNothingOutside)
{
    FopFixture fx;
    DelRun r = RunDelete({fx.Src()}, 1);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.files, 13u);
    EXPECT_FALSE(FopFixture::Exists(fx.Src()));
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/target.txt"), "outside data\n");
}

TEST(FileOpsDelete, TrashKeepsOriginalPathsForTrashList)
{
    FopFixture fx;
    fx.IsolateHome();
    // filtered: each matching file is its own trash entry
    DelRun r = RunDelete({fx.Src()}, 0, 0, "txt");
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.files, 3u);
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/plain.txt"));
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/sub/deep/file.dat"));
    std::string info = FopFixture::Read(fx.Base() + "/xdg-data/Trash/info/new\nline.txt.trashinfo");
    EXPECT_NE(info.find("Path=" + fx.Src() + "/new%0Aline.txt\n"), std::string::npos) << info;
    // whole: the rest of the input is one entry
    r = RunDelete({fx.Src()}, 0);
    EXPECT_EQ(r.status, 1u);
    EXPECT_FALSE(FopFixture::Exists(fx.Src()));
    EXPECT_TRUE(FopFixture::Exists(fx.Base() + "/xdg-data/Trash/files/src/sub/deep/file.dat"));
    std::string out;
    ASSERT_EQ(FopTool({"trash-list"}, &out), 0);
    {
        EXPECT_NE(out.find(fx.Src() + "/plain.txt"), std::string::npos) << out;
        EXPECT_NE(out.find(fx.Src() + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/target.txt"), "outside data\n");
}

// Many entries of one name (Thumbs.db in every folder): each is tried first at the name after
// the last one given, not at every name taken before it; a name another program takes meanwhile
// (in files/ or in info/) is passed over and what it put there stays.
TEST(FileOpsDelete, TrashTriesEachNameOfManyEntriesOfOneNameOnce)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string bin = fx.Base() + "/xdg-data/Trash";
    const int count = 40;
    FopTool({"mkdir", "-p", bin + "/files", bin + "/info"});
    FopFixture::Write(bin + "/files/Thumbs.db", "earlier");
    FopFixture::Write(bin + "/info/Thumbs.db.trashinfo", "[Trash Info]\n");
    KLT_Trash trash;
    std::map<std::string, int> tried;
    trash.SetNameHook([&](const std::string &name) {
        if (tried[name]++)
            return;
        if (name == "Thumbs.db.5") // another program's entry, its info not written yet
            FopFixture::Write(bin + "/files/" + name, "other");
        if (name == "Thumbs.db.8")
            FopFixture::Write(bin + "/info/" + name + ".trashinfo", "[Trash Info]\n");
    });
    for (int i = 0; i < count; ++i) {
        std::string dir = fx.Base() + "/d" + std::to_string(i);
        mkdir(dir.c_str(), 0700);
        FopFixture::Write(dir + "/Thumbs.db", std::to_string(i));
        int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY);
        ASSERT_EQ(trash.Move(dirfd, "Thumbs.db", (dir + "/Thumbs.db").c_str()), 1) << i;
        close(dirfd);
    }
    // the name taken before the run, the two taken meanwhile and one for each entry, each once
    EXPECT_EQ(tried.size(), static_cast<size_t>(count + 3));
    std::string again;
    for (const auto &t : tried)
        if (t.second > 1)
            again += t.first + " " + std::to_string(t.second) + " times; ";
    EXPECT_EQ(again, "");
    EXPECT_EQ(FopFixture::Read(bin + "/files/Thumbs.db"), "earlier");
    EXPECT_EQ(FopFixture::Read(bin + "/files/Thumbs.db.5"), "other");
    EXPECT_FALSE(FopFixture::Exists(bin + "/files/Thumbs.db.8"));
    for (int n = 2, i = 0; i < count; ++n) {
        if (n == 5 || n == 8)
            continue;
        std::string entry = "Thumbs.db." + std::to_string(n);
        EXPECT_EQ(FopFixture::Read(bin + "/files/" + entry), std::to_string(i)) << entry;
        std::string info = FopFixture::Read(bin + "/info/" + entry + ".trashinfo");
        std::string path = fx.Base() + "/d" + std::to_string(i) + "/Thumbs.db";
        EXPECT_NE(info.find("\nPath=" + KLT_Trash::Encode(path.c_str()) + "\n"), std::string::npos) << info;
        ++i;
    }
}

// A trash of many inputs killed at any step leaves no entry in the trash without its info, and
// loses nothing: each info is synced before its entry goes (a batch's together, one whose name
// is found taken in files/ on its own). Infos written for entries that never went are gone once
// the trash is opened again; another program's info without its entry stays, also one whose
// name the run tried. The run, in a child, ends itself at each step in turn.
TEST(FileOpsDelete, ATrashKilledAtAnyStepLeavesEachEntryWithItsInfoAndNoInfoAlone)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string bin = fx.Base() + "/xdg-data/Trash", in = fx.Base() + "/in";
    const std::vector<std::string> inputs = {in + "/a/f0", in + "/a/f1", in + "/b/f0", in + "/d"};
    auto make = [&] {
        FopFixture::RemoveTree(in);
        FopFixture::RemoveTree(bin);
        FopTool({"mkdir", "-p", in + "/a", in + "/b", in + "/d", bin + "/files", bin + "/info"});
        for (const std::string &i : inputs)
            FopFixture::Write(i == in + "/d" ? i + "/x" : i, i);
        FopFixture::Write(bin + "/files/f0", "left without its info"); // the first name found taken
        FopFixture::Write(bin + "/info/other.trashinfo", "[Trash Info]\nPath=/other\n"); // left without its entry
        FopFixture::Write(bin + "/info/f1.trashinfo", ""); // another program's, its text not written yet
    };
    auto run = [&](KLT_Trash::StepHook hook) {
        KLT_DelCommand cmd(nullptr);
        for (const std::string &i : inputs)
            cmd.AddInputDir(i.c_str());
        cmd.SetDeleteKind(0);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        m.SetTrashStepHook(std::move(hook));
        return m.Init(&cmd) && m.StartProcess() ? FopRunToEnd(&m) : 0u;
    };
    make();
    std::vector<std::string> steps;
    ASSERT_EQ(run([&](const char *step, const std::string &entry) { steps.push_back(std::string(step) + " " + entry); }), 1u);
    // In order: no entry moved before a sync that followed its info.
    std::set<std::string> written, durable;
    for (const std::string &s : steps) {
        const std::string entry = s.substr(s.find(' ') + 1);
        if (s.rfind("written ", 0) == 0)
            written.insert(entry);
        if (s == "durable ")
            durable.insert(written.begin(), written.end());
        if (s.rfind("durable ", 0) == 0 && !entry.empty())
            durable.insert(entry);
        if (s.rfind("moved ", 0) == 0) {
            EXPECT_TRUE(durable.count(entry)) << s << " before its info was synced";
        }
    }
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const std::string &s) { return s.rfind("moved ", 0) == 0; }), 4);
    for (size_t killAt = 1; killAt <= steps.size(); ++killAt) {
        SCOPED_TRACE("killed after " + steps[killAt - 1]);
        make();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            size_t at = 0;
            run([&](const char *, const std::string &) {
                if (++at == killAt)
                    _exit(0);
            });
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended at the step";
        {
            // The trash opened again, by the next file trashed.
            FopFixture::Write(in + "/next", in + "/next");
            KLT_Trash trash;
            int dirfd = open(in.c_str(), O_PATH | O_DIRECTORY);
            ASSERT_EQ(trash.Move(dirfd, "next", (in + "/next").c_str()), 1);
            close(dirfd);
        }
        for (const std::string &info : FopFixture::Names(bin + "/info")) {
            const std::string entry = info.substr(0, info.size() - std::string(".trashinfo").size());
            EXPECT_TRUE(entry == "other" || entry == "f1" || FopFixture::Exists(bin + "/files/" + entry))
                << info << " without its entry";
        }
        EXPECT_TRUE(FopFixture::Exists(bin + "/info/other.trashinfo"));
        EXPECT_TRUE(FopFixture::Exists(bin + "/info/f1.trashinfo"));
        EXPECT_EQ(FopFixture::Names(bin).size(), 2u) << "files/ and info/ alone";
        std::vector<std::string> all = inputs;
        all.push_back(in + "/next");
        std::set<std::string> found; // each input's content, where it is now
        for (const std::string &i : all)
            if (FopFixture::Exists(i))
                found.insert(i);
        for (const std::string &entry : FopFixture::Names(bin + "/files")) {
            if (entry == "f0" && FopFixture::Read(bin + "/files/f0") == "left without its info")
                continue;
            const std::string info = FopFixture::Read(bin + "/info/" + entry + ".trashinfo");
            const size_t at = info.find("\nPath=");
            ASSERT_NE(at, std::string::npos) << entry << " is in the trash without its info";
            std::string path = info.substr(at + 6, info.find('\n', at + 1) - at - 6);
            for (const std::string &i : all)
                if (KLT_Trash::Encode(i.c_str()) == path)
                    path = i;
            EXPECT_EQ(FopFixture::Read(bin + "/files/" + entry + (path == in + "/d" ? "/x" : "")), path) << entry;
            EXPECT_TRUE(found.insert(path).second) << path << " both in place and in the trash";
        }
        EXPECT_EQ(found.size(), all.size()) << "every input in place or in the trash";
    }
}

// Thousands of inputs go in several batches, the infos of one written by several threads while
// the entries of the batch before are moved: a run killed at any of those steps leaves every
// input in place or in the trash with its info, and no info alone once the trash is opened again.
TEST(FileOpsDelete, ATrashOfThousandsKilledAtAnyStepLeavesNoInfoAlone)
{
    struct Case
    {
        const char *step;
        int nth; // killed at the nth step of that kind
    };
    const Case cases[] = {
        {"written", 700},  // the first batch, before any sync
        {"durable", 1},    // the first batch synced, nothing moved
        {"moved", 1},      // the second batch being written meanwhile
        {"written", 6000}, // the second batch, the first one's entries moving
        {"moved", 5000},   // the second batch moving, the third one written
    };
    constexpr int kFiles = 9000;
    FopFixture fx;
    fx.IsolateHome();
    const std::string bin = fx.Base() + "/xdg-data/Trash", in = fx.Base() + "/in";
    std::vector<std::string> inputs;
    for (int i = 0; i < kFiles; ++i)
        inputs.push_back(in + "/d" + std::to_string(i / 1000) + "/f" + std::to_string(i));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.nth));
        FopFixture::RemoveTree(in);
        FopFixture::RemoveTree(bin);
        for (int d = 0; d < kFiles / 1000; ++d)
            FopTool({"mkdir", "-p", in + "/d" + std::to_string(d)});
        for (const std::string &i : inputs)
            FopFixture::Write(i, i);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KLT_DelCommand cmd(nullptr);
            for (const std::string &i : inputs)
                cmd.AddInputDir(i.c_str());
            cmd.SetDeleteKind(0);
            KLT_DelManager m(nullptr, nullptr, nullptr);
            std::atomic<int> seen{0};
            m.SetTrashStepHook([&](const char *step, const std::string &) {
                if (std::string(step) == c.step && ++seen == c.nth)
                    kill(getpid(), SIGKILL); // every thread ends at once, wherever it is
            });
            m.Init(&cmd) && m.StartProcess() && FopRunToEnd(&m);
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was killed at the step";
        {
            FopFixture::Write(in + "/next", in + "/next");
            KLT_Trash trash;
            int dirfd = open(in.c_str(), O_PATH | O_DIRECTORY);
            ASSERT_EQ(trash.Move(dirfd, "next", (in + "/next").c_str()), 1);
            close(dirfd);
        }
        const std::vector<std::string> infos = FopFixture::Names(bin + "/info"), files = FopFixture::Names(bin + "/files");
        EXPECT_EQ(FopFixture::Names(bin).size(), 2u) << "files/ and info/ alone: the journal settled";
        EXPECT_EQ(infos.size(), files.size()) << "an info without its entry, or an entry without its info";
        size_t inPlace = 0;
        for (const std::string &i : inputs)
            inPlace += FopFixture::Exists(i);
        EXPECT_EQ(inPlace + files.size(), inputs.size() + 1) << "every input in place or in the trash";
        for (const std::string &entry : files) {
            const std::string info = FopFixture::Read(bin + "/info/" + entry + ".trashinfo");
            const size_t at = info.find("\nPath=");
            ASSERT_NE(at, std::string::npos) << entry << " is in the trash without its info";
            EXPECT_EQ(KLT_Trash::Encode(FopFixture::Read(bin + "/files/" + entry).c_str()),
                      info.substr(at + 6, info.find('\n', at + 1) - at - 6))
                << entry;
        }
    }
}

// A file at a journal's name that no run wrote whole (a terabyte with no line in it) is left
// alone and read no further than its first piece; the trash is used, and a journal of a run
// that died beside it is still settled.
TEST(FileOpsDelete, ATrashLeavesAForeignJournalAloneAndSettlesTheOthers)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string bin = fx.Base() + "/xdg-data/Trash", in = fx.Base() + "/in";
    FopTool({"mkdir", "-p", in, bin + "/files", bin + "/info"});
    const std::string huge = bin + "/journal.00000000000000aa";
    FopFixture::Write(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), off_t(1) << 40), 0);
    const std::string text = "[Trash Info]\nPath=/gone\nDeletionDate=2026-01-01T00:00:00\n";
    FopFixture::Write(bin + "/info/gone.trashinfo", text); // noted by a run that died before its entry went
    FopFixture::Write(bin + "/journal.00000000000000bb", "\ngone " + KLT_Trash::Encode(text.c_str()) + "\n");
    FopFixture::Write(in + "/f", "data");
    KLT_Trash trash;
    int dir = open(in.c_str(), O_PATH | O_DIRECTORY);
    EXPECT_EQ(trash.Move(dir, "f", (in + "/f").c_str()), 1);
    close(dir);
    EXPECT_EQ(FopFixture::Read(bin + "/files/f"), "data");
    EXPECT_EQ(FopFixture::Names(bin + "/info"), std::vector<std::string>{"f.trashinfo"});
    struct stat st;
    ASSERT_EQ(stat(huge.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(1) << 40);
    EXPECT_FALSE(FopFixture::Exists(bin + "/journal.00000000000000bb"));
}

// A trash opened while another run's batch is between writing its infos and moving its
// entries leaves that batch alone: each of its entries goes in with its info.
TEST(FileOpsDelete, ATrashOpenedDuringAnotherRunsBatchLeavesItsInfos)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string bin = fx.Base() + "/xdg-data/Trash", in = fx.Base() + "/in";
    const std::vector<std::string> inputs = {in + "/a", in + "/b"};
    FopTool({"mkdir", "-p", in});
    for (const std::string &i : inputs)
        FopFixture::Write(i, i);
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool done = false;
        {
            KLT_DelCommand cmd(nullptr);
            for (const std::string &i : inputs)
                cmd.AddInputDir(i.c_str());
            cmd.SetDeleteKind(0);
            KLT_DelManager m(nullptr, nullptr, nullptr);
            m.SetTrashStepHook([&](const char *step, const std::string &entry) {
                char c = 0;
                if (std::string(step) == "durable" && entry.empty() &&
                    (write(held[1], "h", 1) != 1 || read(go[0], &c, 1) != 1))
                    _exit(2);
            });
            done = m.Init(&cmd) && m.StartProcess() && FopRunToEnd(&m) == 1;
        }
        _exit(done ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1) << "the other run holds its batch";
    EXPECT_EQ(FopFixture::Names(bin + "/info").size(), 2u);
    FopFixture::Write(in + "/next", "next");
    {
        KLT_Trash trash;
        int dirfd = open(in.c_str(), O_PATH | O_DIRECTORY);
        EXPECT_EQ(trash.Move(dirfd, "next", (in + "/next").c_str()), 1);
        close(dirfd);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], go[0], go[1]})
        close(fd);
    for (const std::string entry : {"a", "b", "next"}) {
        EXPECT_TRUE(FopFixture::Exists(bin + "/files/" + entry)) << entry;
        EXPECT_NE(FopFixture::Read(bin + "/info/" + entry + ".trashinfo").find("\nPath="), std::string::npos) << entry;
    }
}

// A selected file or directory that another entry replaced after the walk stays where it is
// and is told of as what it is.
TEST(FileOpsDelete, AWholeSelectionTrashTellsOfAReplacedInputAsWhatItIs)
{
    struct Case
    {
        bool dir;
        const char *told;
    };
    const Case cases[] = {
        {false, "The file was replaced after it was found; it is left alone"},
        {true, "The selected directory was moved or replaced during the run; it is left alone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir ? "directory" : "file");
        FopFixture fx;
        fx.IsolateHome();
        const std::string input = fx.Base() + "/input", bin = fx.Base() + "/xdg-data/Trash";
        auto make = [&](const std::string &path, const std::string &data) {
            if (c.dir) {
                mkdir(path.c_str(), 0755);
                FopFixture::Write(path + "/x", data);
            } else {
                FopFixture::Write(path, data);
            }
        };
        make(input, "selected");
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(input.c_str());
        cmd.SetDeleteKind(0);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        m.SetTrashStepHook([&](const char *step, const std::string &entry) {
            if (std::string(step) == "durable" && entry.empty()) { // after the walk, before the move
                rename(input.c_str(), (input + ".old").c_str());
                make(input, "another");
            }
        });
        ASSERT_TRUE(m.Init(&cmd) && m.StartProcess());
        FopRunToEnd(&m);
        std::vector<std::string> told;
        for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
            told.push_back(item->GetValue()->GetDescription());
        EXPECT_EQ(told, std::vector<std::string>{c.told});
        EXPECT_EQ(FopFixture::Read(input + (c.dir ? "/x" : "")), "another");
        EXPECT_EQ(FopFixture::Read(input + ".old" + (c.dir ? "/x" : "")), "selected");
        EXPECT_TRUE(FopFixture::Names(bin + "/files").empty());
        EXPECT_TRUE(FopFixture::Names(bin + "/info").empty());
    }
}

// Another entry put at a selected file's name between the last look and the rename goes into
// the trash in its place; where it cannot go back (the file is at the name again), the log tells
// where in the trash it is, whole selection or file by file.
TEST(FileOpsDelete, ATrashTellsWhereAnEntryThatTookTheNameWentWhenItCannotGoBack)
{
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole selection" : "file by file");
        FopFixture fx;
        fx.IsolateHome();
        const std::string dir = fx.Base() + "/in", file = dir + "/x", bin = fx.Base() + "/xdg-data/Trash";
        mkdir(dir.c_str(), 0755);
        FopFixture::Write(file, "selected");
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir((whole ? file : dir).c_str());
        if (!whole) // an excluded directory that is not there: the input goes file by file
            cmd.GetExcludeDirs()->AddField((fx.Base() + "/none").c_str(), "", 0);
        cmd.SetDeleteKind(0);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        m.SetTrashStepHook([&](const char *step, const std::string &) {
            if (std::string(step) == "renaming") {
                rename(file.c_str(), (file + ".kept").c_str());
                FopFixture::Write(file, "another");
            } else if (std::string(step) == "moved") {
                rename((file + ".kept").c_str(), file.c_str());
            }
        });
        ASSERT_TRUE(m.Init(&cmd) && m.StartProcess());
        FopRunToEnd(&m);
        std::vector<std::string> told;
        for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
            told.push_back(item->GetValue()->GetDescription());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].rfind("The file was replaced after it was found; "), 0u) << told[0];
        EXPECT_NE(told[0].find("is in the trash as x"), std::string::npos) << told[0];
        EXPECT_EQ(FopFixture::Read(file), "selected");
        EXPECT_EQ(FopFixture::Read(bin + "/files/x"), "another");
        EXPECT_TRUE(FopFixture::Exists(bin + "/info/x.trashinfo"));
    }
}

// A directory trashed whole counts as deleted only once it is in the trash: replaced as its
// last file is taken up, it is left where it was and nothing is counted.
TEST(FileOpsDelete, TrashOfAWholeDirectoryCountsOnlyWhatReachedTheTrash)
{
    FopFixture fx;
    fx.IsolateHome();
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    cmd.SetDeleteKind(0);
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<int> seen{0};
    m.SetFileHook([&](const KLT_FileOpTask &) {
        if (++seen == 13) { // the tree's files
            rename(fx.Src().c_str(), (fx.Src() + ".old").c_str());
            mkdir(fx.Src().c_str(), 0755);
        }
    });
    ASSERT_TRUE(m.StartProcess());
    EXPECT_EQ(FopRunToEnd(&m), 22u);
    EXPECT_EQ(seen.load(), 13);
    EXPECT_EQ(m.GetTotalFiles(), 0u);
    EXPECT_EQ(m.GetTotalSpace(), 0u);
    EXPECT_EQ(m.GetTotalDirs(), 0u);
    EXPECT_FALSE(FopFixture::Exists(fx.Base() + "/xdg-data/Trash/files/src"));
    EXPECT_EQ(FopFixture::Read(fx.Src() + ".old/sub/deep/file.dat").size(), 300000u);
    EXPECT_TRUE(FopFixture::Exists(fx.Src()));
}

// A directory trashed whole counts what it holds once it is in the trash: files another
// program took out of it, or put into it, after the walk are counted as where they are.
TEST(FileOpsDelete, TrashOfAWholeDirectoryCountsWhatItHoldsInTheTrash)
{
    FopFixture fx;
    fx.IsolateHome();
    const std::string tree = fx.Base() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    for (int d = 0; d < 4; ++d) {
        ASSERT_EQ(mkdir((tree + "/d" + std::to_string(d)).c_str(), 0755), 0);
        for (int f = 0; f < 25; ++f)
            FopFixture::Write(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f), std::string(100, 'x'));
    }
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(tree.c_str());
    cmd.SetDeleteKind(0);
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<bool> first{true};
    m.SetStepHook([&](const char *) { // right before the rename: 20 files go elsewhere, one comes
        if (!first.exchange(false))
            return;
        for (int f = 0; f < 20; ++f)
            ASSERT_EQ(rename((tree + "/d1/f" + std::to_string(f)).c_str(), (fx.Base() + "/out" + std::to_string(f)).c_str()), 0);
        FopFixture::Write(tree + "/d2/new", std::string(50, 'y'));
    });
    ASSERT_TRUE(m.StartProcess());
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    EXPECT_EQ(m.GetTotalFiles(), 81u);
    EXPECT_EQ(m.GetTotalSpace(), 80u * 100 + 50);
    char line[260];
    m.BuildProgressString(line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("Deleted: 81 Files, ", 0), 0u) << line;
    EXPECT_FALSE(FopFixture::Exists(tree));
    EXPECT_EQ(FopFixture::Names(fx.Base() + "/xdg-data/Trash/files/tree/d1").size(), 5u);
}

TEST(FileOpsDelete, FilteredDeleteKeepsWhatDoesNotMatch)
{
    FopFixture fx;
    DelRun r = RunDelete({fx.Src()}, 1, 0, "dat img", 1);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.files, 2u);
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/sparse.img"));
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/sub/deep")) << "left empty, removed";
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/sub/hard1"));
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/plain.txt"));
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/link_out"));
    EXPECT_TRUE(FopFixture::Exists(fx.Src()));
}

TEST(FileOpsDelete, WipeOverwritesButSparesOtherHardLinks)
{
    FopFixture fx;
    int keep = open((fx.Src() + "/plain.txt").c_str(), O_RDONLY);
    ASSERT_GE(keep, 0);
    DelRun r = RunDelete({fx.Src() + "/plain.txt", fx.Src() + "/sub/hard1"}, 1, 1);
    EXPECT_EQ(r.status, 22u) << "the hard-linked file is logged";
    EXPECT_EQ(r.errors, 1u);
    char buf[16];
    EXPECT_EQ(pread(keep, buf, sizeof buf, 0), 0) << "the wiped data is gone";
    close(keep);
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/sub/hard1"));
    EXPECT_EQ(FopFixture::Read(fx.Src() + "/sub/hard2"), "hard linked\n");
}

TEST(FileOpsDelete, DirectorySwappedForALinkLeadsNowhere)
{
    FopFixture fx;
    mkdir((fx.Outside() + "/sub").c_str(), 0755);
    mkdir((fx.Outside() + "/sub/deep").c_str(), 0755);
    FopFixture::Write(fx.Outside() + "/sub/deep/file.dat", "decoy");
    FopFixture::Write(fx.Outside() + "/sub/hard1", "decoy");
    FopFixture::Write(fx.Outside() + "/sub/hard2", "decoy");
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    cmd.SetDeleteKind(1);
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    // The swap happens as the first file is taken up.
    bool swapped = false;
    std::mutex lock;
    m.SetFileHook([&](const KLT_FileOpTask &) {
        std::lock_guard<std::mutex> hold(lock);
        if (swapped)
            return;
        swapped = true;
        rename((fx.Src() + "/sub").c_str(), (fx.Base() + "/sub.moved").c_str());
        symlink("../outside/sub", (fx.Src() + "/sub").c_str());
    });
    ASSERT_EQ(m.StartProcess(), 1);
    FopRunToEnd(&m);
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/sub/deep/file.dat"), "decoy");
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/sub/hard1"), "decoy");
    EXPECT_EQ(FopFixture::Read(fx.Outside() + "/sub/hard2"), "decoy");
}

TEST(FileOpsDelete, RowsAndProgressLine)
{
    KLT_DelManager m(nullptr, nullptr, nullptr);
    struct
    {
        KLT_U32 add;
        const char *line;
    } cases[] = {{0, "Deleted: 0 Files, "}, {1, "Deleted: 1 File, "}, {1, "Deleted: 2 Files, "}};
    for (auto &c : cases) {
        if (c.add)
            m.AddCounters(1, c.add, 0);
        char line[260];
        m.BuildProgressString(line, sizeof line);
        EXPECT_EQ(std::string(line).rfind(c.line, 0), 0u) << line;
    }
    char value[260];
    m.GetStatusValue(4, value);
    EXPECT_STREQ(value, "0 Files/Sec");
    char label[260] = "x";
    EXPECT_EQ(m.GetStatusInfo(6, label, value), 0);
    EXPECT_STREQ(label, "NA");
}

// An owner rule sees each walked file's owner: only the file handed to another owner goes,
// and the scout counts just that file.
TEST(FileOpsDelete, OwnerRuleMatchesTheWalkedOwner)
{
    FopFixture fx;
    if (lchown((fx.Src() + "/plain.txt").c_str(), 54321, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(fx.Src().c_str());
    cmd.SetDeleteKind(1);
    static_cast<KLT_SearchRuleText *>(FopAddRule(&cmd, KLT_RULE_TYPE_OWNER))->SetUserName("54321");
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_TRUE(m.Init(&cmd) && m.StartProcess());
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    EXPECT_EQ(m.GetTotalFiles(), 1u);
    EXPECT_FALSE(FopFixture::Exists(fx.Src() + "/plain.txt"));
    EXPECT_TRUE(FopFixture::Exists(fx.Src() + "/sub/deep/file.dat"));
}

// Inputs a delete refuses, compared by what they are rather than how they are written.
TEST(FileOpsDelete, RootHomeTrashAndMountPointsAreRefused)
{
    FopFixture fx;
    fx.IsolateHome();
    ASSERT_EQ(RunDelete({fx.Src() + "/plain.txt"}, 0).status, 1u); // makes the trash
    struct Case
    {
        std::string path;
        int filtered; // a rule: only matching files go, the input itself stays
        int refused;
    } cases[] = {
        {"/tmp/..", 0, 1}, {"/.", 0, 1}, {"/./", 0, 1}, {"//", 0, 1}, {"/tmp/../.", 1, 1},
        {fx.Base(), 0, 1}, {fx.Base() + "/../" + fx.Base().substr(5), 0, 1}, // the home
        {fx.Base() + "/xdg-data/Trash", 0, 1}, {fx.Base() + "/xdg-data/Trash/files", 0, 1},
        {"/proc", 0, 1}, {fx.Base(), 1, 0}, {fx.Src() + "/sub/..", 0, 0},
    };
    for (const Case &c : cases) {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(c.path.c_str());
        cmd.SetDeleteKind(1);
        if (c.filtered)
            static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData("nothing-has-this");
        KLT_DelManager m(nullptr, nullptr, nullptr);
        EXPECT_EQ(m.Init(&cmd), c.refused ? 0 : 1) << c.path << (c.filtered ? " filtered" : "");
    }
}

// The guard refuses a directory it cannot look at (out of descriptors, as at the usual limit with
// many inputs) instead of taking it for one that may go: the trash, its files/, the home, any
// directory. A file, which it need not look up, still goes. Judged in a child at a low limit
// with every descriptor taken.
TEST(FileOpsDelete, TheGuardRefusesWhatItCannotLookAt)
{
    FopFixture fx;
    fx.IsolateHome();
    ASSERT_EQ(RunDelete({fx.Src() + "/plain.txt"}, 0).status, 1u); // makes the trash
    const std::string trash = fx.Base() + "/xdg-data/Trash";
    struct Case
    {
        std::string path;
        bool refused;
    } cases[] = {{trash, true}, {trash + "/files", true}, {trash + "/info", true}, {fx.Base(), true},
                 {fx.Src() + "/sub", true}, {fx.Src() + "/sub/hard1", false}};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<int> parents, fds;
        std::vector<struct stat> sts;
        for (const Case &c : cases) {
            parents.push_back(open(c.path.substr(0, c.path.rfind('/')).c_str(), O_PATH | O_DIRECTORY));
            fds.push_back(open(c.path.c_str(), O_PATH | O_NOFOLLOW));
            sts.emplace_back();
            fstat(fds.back(), &sts.back());
        }
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &lim);
        std::vector<int> taken;
        for (int d; (d = dup(0)) >= 0;)
            taken.push_back(d);
        std::string said;
        for (size_t i = 0; i < fds.size(); ++i) {
            const char *why = KLT_RefuseRemoval(parents[i], fds[i], sts[i], 1);
            said += (why ? why : "goes") + std::string("\n");
        }
        for (int d : taken)
            close(d);
        (void)!write(out[1], said.data(), said.size());
        _exit(0);
    }
    close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const Case &c : cases) {
        const std::string why = said.substr(0, said.find('\n'));
        said.erase(0, why.size() + 1);
        EXPECT_EQ(why != "goes", c.refused) << c.path << ": " << why;
        if (c.refused) {
            EXPECT_NE(why.find("cannot be told"), std::string::npos) << c.path << ": " << why;
        }
    }
}

// A wipe overwrites a sparse file's data, never its holes.
TEST(FileOpsDelete, WipeWritesOnlyTheDataOfASparseFile)
{
    FopFixture fx;
    const std::string sparse = fx.Src() + "/sparse.img"; // 4 MiB, 8 bytes of data
    KLT_DelCommand cmd(nullptr);
    cmd.AddInputDir(sparse.c_str());
    cmd.SetDeleteKind(1);
    cmd.SetWipe(1);
    cmd.SetWipeMode(3);
    KLT_DelManager m(nullptr, nullptr, nullptr);
    ASSERT_EQ(m.Init(&cmd), 1);
    std::atomic<KLT_U64> written{0};
    m.SetBlockHook([&](const KLT_FileOpTask &, KLT_U64 done) { written = done; });
    int keep = open(sparse.c_str(), O_RDONLY);
    ASSERT_EQ(m.StartProcess(), 1);
    EXPECT_EQ(FopRunToEnd(&m), 1u);
    EXPECT_FALSE(FopFixture::Exists(sparse));
    EXPECT_GT(written.load(), 0u);
    EXPECT_LE(written.load(), 3u * 2 * 65536) << "three passes over two small extents, no holes";
    struct stat st;
    ASSERT_EQ(fstat(keep, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(keep);
}
