// Thousands of separately selected files at the usual soft limit of 1,024 open files: every
// engine does every one of them (a run holds a bounded number of descriptors whatever the number
// of its inputs), and an input replaced after Init by another file renamed into its name is left
// alone and logged when the run reaches it.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_PZipManager.h"
#include "KLT_ProcessOp.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Trash.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs file engines over more inputs than the process may hold open, then checks the disk, the
// counters and the error log. Prepare turns an Engine value into an initialised manager,
// StartProcess and FopRunToEnd carry it through, and CheckDone compares the result with what that
// engine should leave. Each run happens in a child forked by WithFileLimit, and its findings come
// back as text in which empty means success. An EngineRun carries the manager and its output paths
// between the steps, so counters and log are read before the manager is reset.
enum Engine { kDelete, kWipe, kTrashWhole, kTrashEach, kCopy, kMove, kMoveAcross, kHash, kZip, kGzip, kPreview };

const char *EngineName(Engine e)
{
    // Indexed by the enum value, so the order here must follow Engine exactly: kHash is 7 and
    // names[7] is "hash". A new engine needs its name at the same position.
    static const char *const names[] = {"delete", "wipe", "trash whole", "trash per entry", "copy",   "move",
                                        "move across",  "hash", "zip",         "gzip and move",   "preview"};
    return names[e];
}

// Runs body in a forked child whose soft limit of open files is `limit`: what body found wrong
// (empty when nothing), or how the child ended.
std::string WithFileLimit(rlim_t limit, const std::function<std::string()> &body)
{
    // The child has its own copy of memory, so a gtest failure recorded there would never reach
    // the parent's results. That is why body returns text, which travels through this pipe and is
    // judged by the parent.
    int p[2];
    if (pipe(p) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        // Only the soft limit changes, and it may not exceed the hard one: asking for 1024 under a
        // hard limit of 512 gives 512, where setrlimit would otherwise fail.
        rl.rlim_cur = limit < rl.rlim_max ? limit : rl.rlim_max;
        std::string out = setrlimit(RLIMIT_NOFILE, &rl) == 0 ? body() : "setrlimit failed";
        if (write(p[1], out.data(), out.size()) < 0)
            _exit(2);
        // _exit ends the child here, without the exit handlers and stdio buffers inherited from
        // the parent, and keeps it from going on into the remaining tests. The locals of body are
        // already destroyed by then, because body has returned.
        _exit(0);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of file
    // once the child is gone.
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Read to the end before waiting: a child with more text than the pipe can hold blocks in
    // write, and a parent already in waitpid would then wait for it forever.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Catches a child that crashed or could not write its findings, which would otherwise look
    // like an empty, successful result. The number shown is the raw wait status, so _exit(2)
    // appears as 512 and a kill by signal 9 as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += " (child ended with status " + std::to_string(status) + ")";
    return out;
}

size_t CountNames(const std::string &dir) { return FopFixture::Names(dir).size(); }

// The directory of the selected files.
std::string Many(const FopFixture &fx) { return fx.Base() + "/many"; }

// `count` small files many/f<i>.dat, each its own input.
std::vector<std::string> MakeFiles(const FopFixture &fx, size_t count)
{
    std::vector<std::string> inputs;
    mkdir(Many(fx).c_str(), 0755);
    for (size_t i = 0; i < count; ++i) {
        // Position i in the result is always f<i>.dat, which lets a test pick inputs[1500] and
        // know that its name is f1500.dat.
        inputs.push_back(Many(fx) + "/f" + std::to_string(i) + ".dat");
        FopFixture::Write(inputs.back(), "data " + std::to_string(i) + "\n");
    }
    return inputs;
}

// What Prepare hands to the later steps. A null manager means there is nothing to run. The paths
// are filled only by the engines that use them: across stays empty except for kMoveAcross, so a
// non-empty value also tells the caller that there is a directory to remove.
struct EngineRun
{
    std::unique_ptr<KLT_FileOpManager> manager;
    std::string report; // the hash report's file
    std::string archive;
    std::string across; // the other file system's destination
};

template <class Command> void AddInputs(Command &cmd, const std::vector<std::string> &inputs)
{
    for (const auto &i : inputs)
        cmd.GetInputs()->AddItemToTail(1, i.c_str());
}

// The engine's manager, initialised over the inputs; null (with *why) when Init failed.
EngineRun Prepare(Engine engine, const FopFixture &fx, const std::vector<std::string> &inputs, std::string *why)
{
    // Each command is a local of its case and is destroyed before the caller starts the run, so
    // everything it has to say must be set before Init.
    EngineRun r;
    switch (engine) {
    case kDelete:
    case kWipe:
    case kTrashWhole:
    case kTrashEach: {
        KLT_DelCommand cmd(nullptr);
        AddInputs(cmd, inputs);
        cmd.SetDeleteKind(engine == kDelete || engine == kWipe ? 1 : 0);
        cmd.SetWipe(engine == kWipe);
        // This rule is the only difference between kTrashEach and kTrashWhole. It names the
        // extension that MakeFiles gives to all its files, so the selection stays the same and
        // CheckDone can expect the full count from both.
        if (engine == kTrashEach)
            static_cast<KLT_SearchRuleExt *>(FopAddRule(&cmd, KLT_RULE_TYPE_EXTENSION))->SetExtData("dat");
        auto *m = new KLT_DelManager(nullptr, nullptr, nullptr);
        // The EngineRun owns the manager from here on, while m keeps the concrete type that Init
        // is called through. After a failed Init the reset deletes the manager, so m must not be
        // used past that point.
        r.manager.reset(m);
        if (!m->Init(&cmd))
            r.manager.reset();
        break;
    }
    case kCopy:
    case kMove:
    case kMoveAcross: {
        KLT_CopyCommand cmd(nullptr);
        AddInputs(cmd, inputs);
        if (engine == kMoveAcross) {
            r.across = FopOtherFileSystemDir(fx);
            // Callers compare this text literally to tell a machine without a second file system
            // from a real failure, so it must change together with them. The early return keeps it
            // from being overwritten by "Init failed" below.
            if (r.across.empty()) {
                *why = "no other file system";
                return r;
            }
        }
        cmd.SetDestDir(engine == kMoveAcross ? r.across.c_str() : fx.Dst().c_str());
        cmd.SetMove(engine != kCopy);
        auto *m = new KLT_CopyManager(nullptr, nullptr, nullptr);
        r.manager.reset(m);
        if (!m->Init(&cmd))
            r.manager.reset();
        break;
    }
    case kHash: {
        KLT_HashCommand cmd(nullptr);
        AddInputs(cmd, inputs);
        cmd.SetSignatureType(0);
        cmd.SetSaveReport(1);
        r.report = fx.Base() + "/hashes.txt";
        cmd.SetReportFile(r.report.c_str());
        auto *m = new KLT_HashManager(nullptr, nullptr, nullptr);
        r.manager.reset(m);
        if (!m->Init(&cmd))
            r.manager.reset();
        break;
    }
    case kZip:
    case kGzip: {
        KLT_ZipCommand cmd(nullptr);
        AddInputs(cmd, inputs);
        cmd.SetDestDir(fx.Dst().c_str());
        // kZip gathers all inputs in one named archive, whereas kGzip is expected to make a .gz
        // for each file and take the originals away; CheckDone counts the two differently.
        cmd.SetDestFile(engine == kZip ? "many.zip" : "");
        cmd.SetDestMode(engine == kZip ? 0 : 4);
        cmd.SetMove(engine == kGzip);
        cmd.SetZipLevel(1);
        r.archive = fx.Dst() + "/many.zip";
        auto *m = new KLT_ZipManager(nullptr, nullptr, nullptr);
        r.manager.reset(m);
        if (!m->Init(&cmd))
            r.manager.reset();
        break;
    }
    case kPreview: {
        KLT_PZipCommand cmd(nullptr);
        AddInputs(cmd, inputs);
        cmd.SetZipLevel(1);
        // The cap is far below the number of inputs on purpose of the check: CheckDone still
        // expects GetProcessFiles to reach the full count, not 10.
        cmd.SetMaxResults(10);
        auto *m = new KLT_PZipManager(nullptr, nullptr, nullptr);
        r.manager.reset(m);
        if (!m->Init(&cmd))
            r.manager.reset();
        break;
    }
    }
    if (!r.manager)
        *why = "Init failed";
    return r;
}

// What the engine did not do to `count` inputs; empty when it did everything.
std::string CheckDone(Engine engine, const FopFixture &fx, EngineRun &r, size_t count)
{
    const std::string n = std::to_string(count);
    // Names still in the source directory. Engines that take files away must bring this to 0,
    // while a copy must leave it at count: for 2000 files, kCopy needs 2000 made and 2000 left,
    // kMove 2000 made and 0 left.
    const size_t left = CountNames(Many(fx));
    switch (engine) {
    case kDelete:
    case kWipe:
    case kTrashWhole:
    case kTrashEach: {
        if (left)
            return std::to_string(left) + " of " + n + " left";
        // The casts in this function are unchecked. They hold because Prepare made the manager for
        // the same engine value, so both switches must agree on the class.
        auto *m = static_cast<KLT_DelManager *>(r.manager.get());
        if (m->GetTotalFiles() != count)
            return "Total Files " + std::to_string(m->GetTotalFiles());
        if (engine == kTrashWhole || engine == kTrashEach) {
            // An exact match needs a trash that held nothing before the run, hence the IsolateHome
            // call that callers make before Prepare.
            size_t trashed = CountNames(KLT_Trash::HomeTrash() + "/files");
            if (trashed != count)
                return std::to_string(trashed) + " in the trash";
        }
        return "";
    }
    case kCopy:
    case kMove:
    case kMoveAcross: {
        const size_t made = CountNames(engine == kMoveAcross ? r.across : fx.Dst());
        if (made != count || left != (engine == kCopy ? count : 0))
            return std::to_string(made) + " made, " + std::to_string(left) + " left";
        auto *m = static_cast<KLT_CopyManager *>(r.manager.get());
        if (m->GetCopyFiles() != count || m->GetTotalFiles() != count)
            return "copied " + std::to_string(m->GetCopyFiles()) + ", Total Files " + std::to_string(m->GetTotalFiles());
        return "";
    }
    case kHash: {
        auto *m = static_cast<KLT_HashManager *>(r.manager.get());
        std::string lines;
        FopTool({"wc", "-l", r.report}, &lines);
        // wc prints the count followed by the path, and atol stops after the digits. The report
        // may have more lines than files, so only fewer than count is an error.
        if (m->GetSignatureCount() != count || std::atol(lines.c_str()) < static_cast<long>(count))
            return "hashed " + std::to_string(m->GetSignatureCount()) + ", report: " + lines;
        return "";
    }
    case kZip: {
        std::string list;
        // With -Z1 unzip prints bare entry names, one to a line, so the number of newlines is the
        // number of entries.
        FopTool({"unzip", "-Z1", r.archive}, &list);
        size_t entries = static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
        if (entries != count)
            return std::to_string(entries) + " entries";
        return "";
    }
    case kGzip: {
        size_t made = 0;
        std::string list;
        FopTool({"find", fx.Dst(), "-name", "*.gz"}, &list);
        made = static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
        if (made != count || left)
            return std::to_string(made) + " made, " + std::to_string(left) + " left";
        return "";
    }
    case kPreview: {
        auto *m = static_cast<KLT_PZipManager *>(r.manager.get());
        if (m->GetProcessFiles() != count)
            return "processed " + std::to_string(m->GetProcessFiles());
        return "";
    }
    }
    return "";
}

// Runs the engine over `count` inputs at the soft limit; what went wrong.
std::string RunMany(Engine engine, size_t count)
{
    return WithFileLimit(1024, [&]() -> std::string {
        FopFixture fx;
        fx.IsolateHome();
        std::vector<std::string> inputs = MakeFiles(fx, count);
        std::string why;
        EngineRun r = Prepare(engine, fx, inputs, &why);
        // A missing second file system counts as a pass, since the move across cannot be tried
        // there; any other reason is reported.
        if (!r.manager)
            return why == "no other file system" ? "" : why;
        if (!r.manager->StartProcess())
            return "StartProcess failed";
        KLT_U32 status = FopRunToEnd(r.manager.get());
        std::string done = CheckDone(engine, fx, r, count);
        KLT_U32 errors = r.manager->GetProcessLog()->GetErrorCount();
        std::string first;
        // The description is copied into a string now because the log is reached through the
        // manager, which is destroyed just below. An empty log has no head and adds nothing.
        if (auto *item = r.manager->GetProcessLog()->GetOperationList()->GetHead())
            first = std::string(" first: ") + item->GetValue()->GetDescription();
        r.manager.reset();
        if (!r.across.empty())
            FopFixture::RemoveTree(r.across);
        // All three must agree: a run can end with status 1 and still have left files behind, and
        // then only the text from CheckDone shows it.
        if (status != 1 || errors || !done.empty())
            return "status " + std::to_string(status) + ", " + std::to_string(errors) + " errors, " + done + first;
        return "";
    });
}

} // namespace

TEST(FileOpsMany, EveryEngineDoesThousandsOfSelectedFilesAtTheUsualLimit)
{
    for (Engine engine : {kDelete, kWipe, kTrashWhole, kTrashEach, kCopy, kMove, kMoveAcross, kHash, kZip, kGzip, kPreview}) {
        SCOPED_TRACE(EngineName(engine));
        // 2000 is nearly twice the limit of 1024, so an engine holding one descriptor per input
        // would run out midway.
        EXPECT_EQ(RunMany(engine, 2000), "");
    }
}

TEST(FileOpsMany, AHundredThousandFilesDeletedAtTheUsualLimit)
{
    EXPECT_EQ(RunMany(kDelete, 100000), "");
}

// Another file renamed into an input's name after Init: when the run reaches that input it is
// not the file selected, and stays; the run logs it and does the rest.
TEST(FileOpsMany, AnInputReplacedBeforeTheRunReachesItIsLeftAlone)
{
    for (Engine engine : {kDelete, kTrashWhole, kTrashEach, kCopy, kMove, kMoveAcross, kHash, kZip, kGzip}) {
        SCOPED_TRACE(EngineName(engine));
        std::string found = WithFileLimit(1024, [&]() -> std::string {
            // The victim lies beyond the 1024th input, with 499 more after it, so the run must
            // also get past the replaced file and finish the rest.
            const size_t count = 2000, victim = 1500;
            FopFixture fx;
            fx.IsolateHome();
            std::vector<std::string> inputs = MakeFiles(fx, count);
            const std::string other = fx.Base() + "/other.dat";
            // This text is the marker for the checks below. The selected files contain "data <i>",
            // so finding it anywhere else means the replacement was acted on.
            FopFixture::Write(other, "not selected\n");
            std::string why;
            EngineRun r = Prepare(engine, fx, inputs, &why);
            if (!r.manager)
                return why == "no other file system" ? "" : why;
            // As the first file is taken up, far ahead of the victim: no worker takes up a file
            // before the rename is done, and the walk is at most a pool of tasks ahead. Files
            // trashed whole are taken up at the run's end one after another, each reached and
            // its record written before the next: the swap comes as the first record is written.
            std::atomic<bool> swapping{false}, swapped{false};
            auto swap = [&] {
                // exchange gives false to one caller only, and that thread does the rename. Any
                // other thread arriving meanwhile waits in the loop below, so none leaves the hook
                // before the new file is in place. Later calls find both flags set and pass
                // straight through.
                if (!swapping.exchange(true)) {
                    rename(other.c_str(), inputs[victim].c_str());
                    swapped = true;
                }
                while (!swapped)
                    std::this_thread::yield();
            };
            // The hook has to be in place before StartProcess, since files may be taken up as soon
            // as the run starts.
            if (engine == kTrashWhole)
                static_cast<KLT_DelManager *>(r.manager.get())->SetTrashStepHook([&](const char *, const std::string &) { swap(); });
            else
                r.manager->SetFileHook([&](const KLT_FileOpTask &) { swap(); });
            if (!r.manager->StartProcess())
                return "StartProcess failed";
            KLT_U32 status = FopRunToEnd(r.manager.get());
            std::string out;
            // Here 22 is the expected end, the status of a run that finished with something in its
            // log; a 1 would mean the replacement went unnoticed.
            if (status != 22)
                out += "status " + std::to_string(status) + "; ";
            if (FopFixture::Read(inputs[victim]) != "not selected\n")
                out += "the file renamed in was acted on; ";
            bool logged = false;
            // One entry must have both the wording and the victim's path, so the same message
            // about another file does not count. The text searched for has to follow the engines'
            // message.
            for (auto *item = r.manager->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
                logged = logged || (std::strstr(item->GetValue()->GetDescription(), "it is left alone") &&
                                    inputs[victim] == item->GetValue()->GetName());
            if (!logged)
                out += "not logged; ";
            // Exactly one error shows that the other 1999 inputs went through without complaint.
            // Otherwise the whole log is listed to show which did not.
            if (r.manager->GetProcessLog()->GetErrorCount() != 1) {
                out += std::to_string(r.manager->GetProcessLog()->GetErrorCount()) + " errors:";
                for (auto *item = r.manager->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
                    out += std::string(" ") + item->GetValue()->GetName() + ": " + item->GetValue()->GetDescription() + ";";
            }
            std::string copies;
            FopTool({"grep", "-rl", "not selected", fx.Dst()}, &copies);
            if (!r.across.empty())
                FopTool({"grep", "-rl", "not selected", r.across}, &copies);
            if (!copies.empty())
                out += "copied: " + copies;
            std::string stored;
            // unzip returns 0 only if it found and extracted the member, so success here means the
            // archive holds an entry for the victim, whatever its content.
            if (engine == kZip && FopTool({"unzip", "-p", r.archive, "f" + std::to_string(victim) + ".dat"}, &stored) == 0)
                out += "stored: " + stored;
            // The hooks refer to swap and its flags by reference, so the manager goes first, while
            // those locals still exist.
            r.manager.reset();
            if (!r.across.empty())
                FopFixture::RemoveTree(r.across);
            return out;
        });
        EXPECT_EQ(found, "");
    }
}

// Files selected one in each of more directories than a batch of the trash keeps open, at low
// limits of open files: the batches that go at once stay within the limit, and every file goes.
TEST(FileOpsMany, TrashOfFilesInManyDirectoriesStaysWithinALowLimit)
{
    // Both limits are below the 400 directories made here, so keeping one descriptor open for each
    // directory cannot work.
    for (rlim_t limit : {256, 160}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(WithFileLimit(limit, [] () -> std::string {
            FopFixture fx;
            fx.IsolateHome();
            std::vector<std::string> inputs;
            mkdir(Many(fx).c_str(), 0755);
            for (int d = 0; d < 400; ++d) {
                const std::string dir = Many(fx) + "/d" + std::to_string(d);
                mkdir(dir.c_str(), 0755);
                // All 400 files share the base name f.dat, so they compete for one name in the
                // trash. The count of 400 below is reached only if each got a name of its own and
                // none replaced another.
                inputs.push_back(dir + "/f.dat");
                FopFixture::Write(inputs.back(), "data\n");
            }
            std::string why;
            EngineRun r = Prepare(kTrashWhole, fx, inputs, &why);
            if (!r.manager || !r.manager->StartProcess())
                return "not started: " + why;
            const KLT_U32 status = FopRunToEnd(r.manager.get());
            const KLT_U32 errors = r.manager->GetProcessLog()->GetErrorCount();
            std::string first;
            if (auto *item = r.manager->GetProcessLog()->GetOperationList()->GetHead())
                first = std::string(" first: ") + item->GetValue()->GetDescription();
            const size_t trashed = CountNames(KLT_Trash::HomeTrash() + "/files");
            // A trashed file needs its record in info, which tells where it came from, so both
            // directories are counted and must match the number of inputs.
            const size_t infos = CountNames(KLT_Trash::HomeTrash() + "/info");
            if (status != 1 || errors || trashed != inputs.size() || infos != inputs.size())
                return "status " + std::to_string(status) + ", " + std::to_string(errors) + " errors, " +
                       std::to_string(trashed) + " in the trash, " + std::to_string(infos) + " infos" + first;
            return "";
        }), "");
    }
}
