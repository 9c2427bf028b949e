// Inputs that overlap, engine by engine: a directory and a file inside it, one file selected
// twice (by one path or two), two names of one file, and a selected file gone before the run.
// Everything selected is acted on once, with no error for what another input's walk took, and a
// missing input is logged once while the rest go on.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_ProcessOp.h"
#include "KLT_Report.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Outcome of one engine run. RunEngine fills status, errors and log; files and twice come from the
// engine's own lambda, because what counts as output differs: a file in the destination, a
// signature, an archive entry. Delete and trash leave files at -1, which turns the count check
// off.
struct Result
{
    KLT_U32 status = 0;
    KLT_U32 errors = 0;
    std::string log;  // the process log's lines
    int files = -1;   // files the run wrote or signed (-1: not told)
    bool twice = false; // a name written twice
};

// Empty lines are dropped, so a text without output yields an empty vector and a caller may use
// back() on a line without checking.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Manager has to be named by the caller, Command is deduced. The manager is a local and is
// destroyed on return, so whatever is to be read from it beyond status and log must be fetched in
// the after callback. If Init or StartProcess fails, the test is marked failed and the default
// Result comes back, whose status 0 matches neither of the expected values 1 and 22.
template <class Manager, class Command>
Result RunEngine(Command &cmd, const std::vector<std::string> &inputs, const std::function<void(Manager &, Result &)> &after = {})
{
    for (const auto &in : inputs)
        cmd.AddInputDir(in.c_str());
    Manager m(nullptr, nullptr, nullptr);
    Result r;
    if (!m.Init(&cmd) || !m.StartProcess()) {
        ADD_FAILURE() << "not started";
        return r;
    }
    r.status = FopRunToEnd(&m);
    r.errors = m.GetProcessLog()->GetErrorCount();
    // Gives one "name: description" line per log entry, the form the missing-input case compares
    // as a whole.
    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        r.log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    if (after)
        after(m, r);
    return r;
}

// Regular files below dir.
int FilesBelow(const std::string &dir)
{
    // find counts names, not inodes, so two hard links to one file are two files here; symbolic
    // links are not followed and not counted.
    std::string out;
    FopTool({"find", dir, "-type", "f"}, &out);
    return static_cast<int>(Lines(out).size());
}

// Wraps an engine behind one signature, since command and manager types differ. removes says
// whether the selected sources must have disappeared after the run.
struct Engine
{
    const char *name;
    bool removes;
    std::function<Result(const FopFixture &, const std::vector<std::string> &)> run;
};

// One selection with its expected outcome, applied unchanged to all the engines.
struct OverlapCase
{
    const char *name;
    std::vector<std::string> inputs; // below <base>/in
    std::vector<std::string> gone;   // gone after an engine that removes its sources
    int files;    // distinct files selected
    bool missing; // one input is not there
};

} // namespace

TEST(FileOpsOverlap, OverlappingInputsAreTakenOnce)
{
    const Engine engines[] = {
        {"delete", true,
         [](const FopFixture &, const std::vector<std::string> &inputs) {
             KLT_DelCommand cmd(nullptr);
             cmd.SetDeleteKind(1);
             return RunEngine<KLT_DelManager>(cmd, inputs);
         }},
        {"trash", true,
         [](const FopFixture &, const std::vector<std::string> &inputs) {
             KLT_DelCommand cmd(nullptr);
             cmd.SetDeleteKind(0);
             return RunEngine<KLT_DelManager>(cmd, inputs);
         }},
        {"move", true,
         [](const FopFixture &fx, const std::vector<std::string> &inputs) {
             KLT_CopyCommand cmd(nullptr);
             cmd.SetDestDir(fx.Dst().c_str());
             cmd.SetMove(1);
             Result r = RunEngine<KLT_CopyManager>(cmd, inputs);
             // The fixture is new for each case, so the destination holds no files from an earlier
             // run.
             r.files = FilesBelow(fx.Dst());
             return r;
         }},
        {"hash", false,
         [](const FopFixture &fx, const std::vector<std::string> &inputs) {
             KLT_HashCommand cmd(nullptr);
             cmd.SetSignatureType(2);
             cmd.SetSaveReport(1);
             cmd.SetReportType(KLT_HASH_REPORT_TEXT);
             cmd.SetReportFile((fx.Dst() + "/report.txt").c_str());
             // The count is taken from the manager rather than from the destination, where the
             // report file itself is written.
             return RunEngine<KLT_HashManager>(cmd, inputs, [](KLT_HashManager &m, Result &r) {
                 r.files = static_cast<int>(m.GetSignatureCount());
             });
         }},
        {"zip", false,
         [](const FopFixture &fx, const std::vector<std::string> &inputs) {
             KLT_ZipCommand cmd(nullptr);
             cmd.SetDestDir(fx.Dst().c_str());
             cmd.SetDestFile("out.zip");
             cmd.SetDestMode(0);
             cmd.SetZipLevel(6);
             Result r = RunEngine<KLT_ZipManager>(cmd, inputs);
             std::string out;
             // Prints one entry name per line, with directory entries ending in a slash.
             FopTool({"unzip", "-Z1", fx.Dst() + "/out.zip"}, &out);
             std::set<std::string> names;
             r.files = 0;
             for (const std::string &name : Lines(out)) {
                 // insert().second is false for a name already in the set; the "or" keeps twice
                 // true once a repeat was seen.
                 r.twice = r.twice || !names.insert(name).second;
                 // Adds 1 for a file and 0 for a directory: D/, D/a, D/b, D/sub/ and D/sub/c would
                 // give 3.
                 r.files += name.back() != '/';
             }
             return r;
         }},
    };
    // D holds a, b and sub/c, hence 3 files however its parts are repeated. L/a reaches D/a
    // through a symbolic link, so the two paths are 1 file. E/x and E/y are hard links that share
    // an inode yet count as 2, so telling files apart by inode alone would break that case. "gone"
    // is never created, which leaves D/a and D/b.
    const OverlapCase cases[] = {
        {"a directory and a file in it", {"D", "D/a"}, {"D"}, 3, false},
        {"a directory inside another, given first", {"D/sub", "D"}, {"D"}, 3, false},
        {"one file twice", {"D/a", "D/a"}, {"D/a"}, 1, false},
        {"one file by two paths", {"D/a", "L/a"}, {"D/a"}, 1, false},
        {"two names of one file", {"E/x", "E/y"}, {"E/x", "E/y"}, 2, false},
        {"one of them gone already", {"D/a", "gone", "D/b"}, {"D/a", "D/b"}, 2, true},
    };
    for (const Engine &engine : engines) {
        for (const OverlapCase &c : cases) {
            SCOPED_TRACE(std::string(engine.name) + ": " + c.name);
            // The tree is built anew for each pair of engine and case, because the removing
            // engines consume it.
            FopFixture fx;
            fx.IsolateHome();
            const std::string in = fx.Base() + "/in";
            // The empty string stands for the input directory itself and comes first, as mkdir
            // does not create parents; D precedes D/sub for the same reason.
            for (const char *dir : {"", "/D", "/D/sub", "/E"})
                ASSERT_EQ(mkdir((in + dir).c_str(), 0755), 0);
            FopFixture::Write(in + "/D/a", "a\n");
            FopFixture::Write(in + "/D/b", "b\n");
            FopFixture::Write(in + "/D/sub/c", "c\n");
            FopFixture::Write(in + "/E/x", "x\n");
            ASSERT_EQ(link((in + "/E/x").c_str(), (in + "/E/y").c_str()), 0);
            // The relative target resolves against the link's own directory, so L leads to D
            // beside it.
            ASSERT_EQ(symlink("D", (in + "/L").c_str()), 0);
            std::vector<std::string> inputs;
            for (const std::string &input : c.inputs)
                inputs.push_back(in + "/" + input);
            Result r = engine.run(fx, inputs);
            // One missing input changes the final status from 1 to 22 and adds one error; the
            // checks below still require the other inputs to be done.
            EXPECT_EQ(r.status, c.missing ? 22u : 1u) << r.log;
            EXPECT_EQ(r.errors, c.missing ? 1u : 0u) << r.log;
            if (c.missing) {
                // Comparing the whole log also rules out any further line, for instance about the
                // inputs that were there.
                EXPECT_EQ(r.log, in + "/gone: The selected file or directory was not found; it is left alone\n");
            }
            if (engine.removes) {
                for (const std::string &path : c.gone)
                    EXPECT_FALSE(FopFixture::Exists(in + "/" + path)) << path;
            }
            // Skipped for delete and trash, which report no count.
            if (r.files >= 0) {
                EXPECT_EQ(r.files, c.files);
            }
            EXPECT_FALSE(r.twice) << "an archive entry written twice";
        }
    }
}

// A copy writes a file selected with its directory twice, once under each selected name, as cp
// does; a file selected twice once.
TEST(FileOpsOverlap, ACopyWritesANestedInputUnderItsOwnName)
{
    FopFixture fx;
    const std::string in = fx.Base() + "/in";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((in + "/D").c_str(), 0755), 0);
    FopFixture::Write(in + "/D/a", "a\n");
    KLT_CopyCommand cmd(nullptr);
    cmd.SetDestDir(fx.Dst().c_str());
    Result r = RunEngine<KLT_CopyManager>(cmd, {in + "/D", in + "/D/a", in + "/D/a"});
    EXPECT_EQ(r.status, 1u) << r.log;
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/D/a"), "a\n");
    EXPECT_EQ(FopFixture::Read(fx.Dst() + "/a"), "a\n");
    // With D/a and a checked above, a total of 2 shows that the repeated third input added no
    // further copy under another name.
    EXPECT_EQ(FilesBelow(fx.Dst()), 2);
}

// An input out of reach is one line of the run's log and one of the Message Console (to which the
// process dialog sends the log): gone before the command, between the command and the run, or
// while the run's end acts on the inputs one by one.
TEST(FileOpsOverlap, AnInputGoneIsLoggedOnce)
{
    enum When { kBeforeInit, kBeforeRun, kDuringTheEnd };
    using Make = std::function<std::unique_ptr<KLT_FileOpManager>(const FopFixture &, const std::vector<std::string> &)>;
    // Returns a factory so that each case can build its manager at the moment it needs. kind is
    // captured by value because the factory outlives this call. The command dies when the factory
    // returns, before the run starts, so the run relies on Init having taken over what it needs.
    const auto del = [](KLT_U32 kind) -> Make {
        return [kind](const FopFixture &, const std::vector<std::string> &inputs) {
            KLT_DelCommand cmd(nullptr);
            for (const auto &in : inputs)
                cmd.AddInputDir(in.c_str());
            cmd.SetDeleteKind(kind);
            auto m = std::make_unique<KLT_DelManager>(nullptr, nullptr, nullptr);
            // A failed Init yields null, which ASSERT_TRUE below turns into a test failure.
            return m->Init(&cmd) ? std::move(m) : nullptr;
        };
    };
    const Make zipMove = [](const FopFixture &fx, const std::vector<std::string> &inputs) -> std::unique_ptr<KLT_FileOpManager> {
        KLT_ZipCommand cmd(nullptr);
        for (const auto &in : inputs)
            cmd.AddInputDir(in.c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        cmd.SetDestFile("out.zip");
        cmd.SetDestMode(0);
        cmd.SetZipLevel(6);
        cmd.SetMove(1);
        auto m = std::make_unique<KLT_ZipManager>(nullptr, nullptr, nullptr);
        return m->Init(&cmd) ? std::move(m) : nullptr;
    };
    struct GoneCase
    {
        const char *name;
        When when;
        Make make;
    };
    const GoneCase cases[] = {
        {"delete: gone before the command", kBeforeInit, del(1)},
        {"delete: gone before the run", kBeforeRun, del(1)},
        {"trash: gone before the run", kBeforeRun, del(0)},
        {"trash: gone while the inputs go to the trash", kDuringTheEnd, del(0)},
        {"compress and move: gone while the sources go", kDuringTheEnd, zipMove},
    };
    for (const GoneCase &c : cases) {
        SCOPED_TRACE(c.name);
        FopFixture fx;
        fx.IsolateHome();
        const std::string in = fx.Base() + "/in";
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        FopFixture::Write(in + "/a", "a\n");
        FopFixture::Write(in + "/b", "b\n");
        // Must come before make, which calls Init; the kBeforeRun removal comes after it, so there
        // Init still finds b.
        if (c.when == kBeforeInit) {
            ASSERT_EQ(unlink((in + "/b").c_str()), 0);
        }
        std::unique_ptr<KLT_FileOpManager> m = c.make(fx, {in + "/a", in + "/b"});
        ASSERT_TRUE(m);
        if (c.when == kBeforeRun) {
            ASSERT_EQ(unlink((in + "/b").c_str()), 0);
        }
        if (c.when == kDuringTheEnd) {
            // Removes b when the hook reports a, so b disappears in the middle of the run. The
            // comparison is by content, since one side is a std::string. The lambda refers to in,
            // which is declared before the manager and so outlives it.
            m->SetStepHook([&](const char *path) {
                if (path == in + "/a")
                    unlink((in + "/b").c_str());
            });
        }
        // Capture and forwarding are set up before StartProcess, so that what the run logs can be
        // counted on the console as well.
        KLT_ReportCapture console;
        m->GetProcessLog()->ReportEntries("Delete"); // as the process dialog does
        ASSERT_EQ(m->StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(m.get()), 22u);
        std::string log;
        for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
            log += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
        // Log, error counter and console are checked separately: a loss reported by two stages of
        // the run would show up as 2 in one of them.
        EXPECT_EQ(Lines(log).size(), 1u) << log;
        EXPECT_EQ(m->GetProcessLog()->GetErrorCount(), 1u) << log;
        EXPECT_EQ(console.Count(KLT_LOG_ERROR, (in + "/b").c_str()), 1u) << log;
        // The loss of b must not keep a from being removed.
        EXPECT_FALSE(FopFixture::Exists(in + "/a"));
    }
}
