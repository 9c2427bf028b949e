// The scan walker and the file-operation engines in a process whose calls a system-call filter
// refuses, as a kernel without them (ENOSYS) or a sandbox profile that answers calls it does not
// list (EPERM) does: openat2, statx, copy_file_range, RENAME_NOREPLACE, linkat. Each works as
// where the kernel takes the call; where a call has no stand-in (getdents64), nothing is acted on
// that the walk could not read.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_PZipManager.h"
#include "KLT_TempFiles.h"
#include "KLT_ScanWalker.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"
#include "test_child.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Collects what differs, as "what: got N, want M; ".
struct Differences
{
    std::string text;
    template <class A, class B>
    void Check(const char *what, const A &got, const B &want)
    {
        if (!(got == want))
            text += std::string(what) + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "; ";
    }
};

class CountingSink : public KLT_ScanSink
{
public:
    void *OnDirectory(unsigned, void *, const KLT_ScanEntry &) override { return this; }
    void OnEntries(unsigned, void *, const KLT_ScanEntry *, size_t) override {}
    int HasExclusions() override { return 0; }
    void OnError(unsigned, const char *path, int error, const char *operation) override
    {
        std::lock_guard<std::mutex> lock(m);
        errors += std::string(operation) + " " + path + ": " + std::strerror(error) + "; ";
    }
    std::mutex m;
    std::string errors;
};

// The calls with a stand-in, each refused as a kernel without it and as a sandbox would; statx
// and openat2 together as well (the walk's mount checks then rest on mount ids alone).
const std::vector<std::vector<RefusedCall>> kStandIns = {
    {{SYS_openat2, ENOSYS}}, {{SYS_openat2, EPERM}}, {{SYS_statx, ENOSYS}},
    {{SYS_statx, EPERM}},    {{SYS_statx, EPERM}, {SYS_openat2, EPERM}},
};

TEST(CallsRefused, TheScanCountsTheWholeTree)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    ScanFixture fx;
    const ScanExpect &want = geteuid() == 0 ? fx.AsRoot() : fx.AsUser();
    // Beside it p/{c1,c2}/x/f: with one descriptor kept (p's) and one thread, one x is opened
    // again from p.
    std::string fan = fx.Outside() + "/fan";
    for (const char *d : {"", "/p", "/p/c1", "/p/c2", "/p/c1/x", "/p/c2/x"})
        ASSERT_EQ(mkdir((fan + d).c_str(), 0755), 0) << d;
    for (const char *f : {"/p/c1/x/f", "/p/c2/x/f"})
        FopFixture::Write(fan + f, "12345");
    // And threads that cannot be started (clone3 refused, no fallback to clone): one does it all.
    std::vector<std::vector<RefusedCall>> refusals = kStandIns;
    refusals.push_back({{SYS_clone3, EPERM}});
    for (const auto &refused : refusals) {
        for (KLT_U32 cap : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << RefusalsName(refused) << ", descriptor cap " << cap);
            std::string why = InRefusingChild(refused, [&] {
                Differences d;
                for (bool fanned : {false, true}) {
                    CountingSink sink;
                    KLT_ScanOptions o;
                    o.threads = fanned ? 1 : 4;
                    o.wantAllocated = 1;
                    o.maxKeptDirs = cap;
                    KLT_ScanWalker walker(o, &sink);
                    d.Check("walked", walker.Walk(fanned ? fan.c_str() : fx.Root().c_str(), nullptr), 1);
                    KLT_ScanCounters got = walker.GetCounters();
                    d.Check("files", got.files, fanned ? 2 : want.files);
                    d.Check("dirs", got.dirs, fanned ? 6 : want.dirs);
                    d.Check("bytes", got.bytes, fanned ? 10 : want.bytes);
                    d.Check("errors", got.errors, fanned ? 0 : want.errors);
                    d.Check("skipped links", got.skippedLinks, fanned ? 0 : want.skippedLinks);
                    if (!fanned)
                        d.Check("allocated", got.allocated, want.allocated);
                    if (fanned && cap)
                        d.Check("opened again from further up", got.reopenedDirs, 1u);
                    d.text += sink.errors;
                }
                return d.text;
            });
            EXPECT_EQ(why, "");
        }
    }
}

// The errors of a run and its end status, then what else is wrong.
std::string Outcome(VRM_ProcManager *m, int initialised)
{
    if (!initialised || !m->StartProcess())
        return "did not start; ";
    Differences d;
    d.Check("status", FopRunToEnd(m), 1u);
    d.Check("errors", m->GetProcessLog()->GetErrorCount(), 0u);
    return d.text;
}

TEST(CallsRefused, EveryFileOperationEngineWorks)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    struct Engine
    {
        const char *name;
        std::function<std::string(FopFixture &)> run;
    };
    const Engine engines[] = {
        {"copy",
         [](FopFixture &fx) {
             for (int move : {0, 1}) {
                 KLT_CopyCommand cmd(nullptr);
                 cmd.AddInputDir(fx.Src().c_str());
                 cmd.SetDestDir(fx.Dst().c_str());
                 cmd.SetMove(move);
                 KLT_CopyManager m(nullptr, nullptr, nullptr);
                 std::string why = Outcome(&m, m.Init(&cmd));
                 std::string out;
                 if (!move && FopTool({"diff", "-r", "--no-dereference", fx.Src(), fx.Dst() + "/src"}, &out) != 0)
                     why += "the copy differs: " + out;
                 if (move && FopFixture::Exists(fx.Src()))
                     why += "the moved tree is still there; ";
                 if (!why.empty())
                     return std::string(move ? "move: " : "copy: ") + why;
                 if (!move)
                     FopFixture::RemoveTree(fx.Dst() + "/src");
             }
             return std::string();
         }},
        {"delete",
         [](FopFixture &fx) {
             std::string why;
             fx.IsolateHome();
             for (KLT_U32 kind : {0u, 1u}) {
                 std::string tree = fx.Base() + "/del" + std::to_string(kind);
                 std::string out;
                 FopTool({"cp", "-a", fx.Src(), tree}, &out);
                 KLT_DelCommand cmd(nullptr);
                 cmd.AddInputDir(tree.c_str());
                 cmd.SetDeleteKind(kind);
                 KLT_DelManager m(nullptr, nullptr, nullptr);
                 why += Outcome(&m, m.Init(&cmd));
                 if (FopFixture::Exists(tree))
                     why += tree + " is still there; ";
             }
             return why;
         }},
        {"hash",
         [](FopFixture &fx) {
             KLT_HashCommand cmd(nullptr);
             cmd.AddInputDir(fx.Src().c_str());
             cmd.SetSignatureType(2);
             KLT_HashManager m(nullptr, nullptr, nullptr);
             std::string why = Outcome(&m, m.Init(&cmd));
             Differences d;
             d.Check("signatures", m.GetSignatureCount(), 7u);
             return why + d.text;
         }},
        {"zip",
         [](FopFixture &fx) {
             std::string why;
             for (KLT_U32 mode : {0u, 4u}) { // one archive, one gzip file per file
                 KLT_ZipCommand cmd(nullptr);
                 cmd.AddInputDir(fx.Src().c_str());
                 cmd.SetDestDir((fx.Dst()).c_str());
                 cmd.SetDestFile(mode ? "" : "out.zip");
                 cmd.SetDestMode(mode);
                 cmd.SetZipLevel(6);
                 KLT_ZipManager m(nullptr, nullptr, nullptr);
                 why += Outcome(&m, m.Init(&cmd));
             }
             std::string out;
             if (FopTool({"unzip", "-tq", fx.Dst() + "/out.zip"}, &out) != 0)
                 why += "the archive does not test: " + out;
             if (!FopFixture::Exists(fx.Dst() + "/src/sub/deep/file.dat.gz"))
                 why += "no gzip file below the input; ";
             return why;
         }},
        {"compression preview",
         [](FopFixture &fx) {
             KLT_PZipCommand cmd(nullptr);
             cmd.AddInputDir(fx.Src().c_str());
             cmd.SetZipLevel(6);
             cmd.SetMaxResults(100);
             KLT_PZipManager m(nullptr, nullptr, nullptr);
             std::string why = Outcome(&m, m.Init(&cmd));
             Differences d;
             d.Check("files", m.GetReport()->GetFileCount(), 7u);
             return why + d.text;
         }},
    };
    // And the calls whose refusal has a way around them: the data by reading and writing, a
    // rename without replacing by a link (or a checked name).
    std::vector<std::vector<RefusedCall>> refusals = kStandIns;
    refusals.push_back({{SYS_copy_file_range, EPERM}});
    refusals.push_back({{SYS_renameat2, EPERM, 4, RENAME_NOREPLACE}});
    refusals.push_back({{SYS_renameat2, ENOSYS}});
    // And a look that has none but is only a look: whether the destination is writable.
    refusals.push_back({{SYS_access, EPERM}});
    refusals.push_back({{SYS_access, ENOSYS}});
    for (const auto &refused : refusals) {
        for (const Engine &e : engines) {
            SCOPED_TRACE(testing::Message() << e.name << ", " << RefusalsName(refused));
            FopFixture fx;
            EXPECT_EQ(InRefusingChild(refused, [&] { return e.run(fx); }), "");
        }
    }
}

} // namespace

namespace {

std::string LogOf(VRM_ProcManager *m)
{
    std::string out;
    for (auto *item = m->GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        out += std::string(item->GetValue()->GetName()) + ": " + item->GetValue()->GetDescription() + "\n";
    return out;
}

// Regular files of the fixture (relative to src) whose copy under dir differs; "" when none.
std::string Differing(const FopFixture &fx, const std::string &dir)
{
    std::string out;
    for (const std::string &f : fx.Files()) {
        std::string rel = f.substr(fx.Src().size());
        if (FopFixture::Read(dir + rel) != FopFixture::Read(f) || !FopFixture::Exists(dir + rel))
            out += rel + " ";
    }
    return out;
}

} // namespace

// linkat refused (a sandbox): an unnamed temporary file could never be given its name, so the
// engines write named temporary files instead. Every regular file is copied (the later names of
// a hard-linked file as files of their own) and gzipped, also in a process that named an
// unnamed file before the refusal came: the files already written unnamed are carried into
// named ones.
TEST(CallsRefused, LinksRefusedLeaveNoFileUnwritten)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    for (int error : {EPERM, ENOSYS}) {
        for (bool namedBefore : {false, true}) {
            SCOPED_TRACE(testing::Message() << strerrorname_np(error) << (namedBefore ? ", one named before" : ""));
            FopFixture fx;
            auto nameOne = [&] {
                int dir = open(fx.Base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                std::string tmp;
                int fd = KLT_CreateTempIn(dir, 0600, &tmp);
                std::string why = fd >= 0 && KLT_CommitTempIn(fd, dir, tmp, "named-before", 0)
                                      ? std::string()
                                      : std::string("cannot name an unnamed file: ") + std::strerror(errno);
                if (fd >= 0)
                    close(fd);
                close(dir);
                return why;
            };
            EXPECT_EQ(InRefusingChild(
                          {{SYS_linkat, error}},
                          [&] {
                              KLT_CopyCommand copy(nullptr);
                              copy.AddInputDir(fx.Src().c_str());
                              copy.SetDestDir(fx.Dst().c_str());
                              copy.SetVerify(1);
                              KLT_CopyManager m(nullptr, nullptr, nullptr);
                              std::string why = Outcome(&m, m.Init(&copy));
                              std::string differ = Differing(fx, fx.Dst() + "/src");
                              why += differ.empty() ? "" : "copies differ: " + differ + "; ";
                              KLT_ZipCommand gzip(nullptr);
                              gzip.AddInputDir(fx.Src().c_str());
                              gzip.SetDestDir((fx.Base() + "/gz").c_str());
                              gzip.SetDestMode(4);
                              gzip.SetZipLevel(6);
                              mkdir((fx.Base() + "/gz").c_str(), 0755);
                              KLT_ZipManager z(nullptr, nullptr, nullptr);
                              why += Outcome(&z, z.Init(&gzip));
                              std::string out;
                              if (FopTool({"gzip", "-dc", fx.Base() + "/gz/src/sub/deep/file.dat.gz"}, &out) != 0 ||
                                  out != FopFixture::Read(fx.Src() + "/sub/deep/file.dat"))
                                  why += "the gzip file does not hold the file; ";
                              if (FopTool({"sh", "-c", "ls -A " + fx.Dst() + "/src " + fx.Base() + "/gz/src | grep '^\\.orv-'"}, &out) == 0)
                                  why += "temporary files left: " + out;
                              return why + (why.empty() ? "" : LogOf(&m) + LogOf(&z));
                          },
                          namedBefore ? std::function<std::string()>(nameOne) : nullptr),
                      "");
        }
    }
}

// The selected directory opened again as the run reaches it, that open refused (a sandbox that
// refuses what Init was allowed): the run leaves it alone and says why, not that it was moved.
TEST(CallsRefused, InputThatCannotBeOpenedAgainIsNotTakenForMoved)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "delete");
        FopFixture fx;
        std::unique_ptr<KLT_FileOpManager> m;
        auto init = [&] {
            int ok = 0;
            if (copy) {
                KLT_CopyCommand cmd(nullptr);
                cmd.AddInputDir(fx.Src().c_str());
                cmd.SetDestDir(fx.Dst().c_str());
                auto *c = new KLT_CopyManager(nullptr, nullptr, nullptr);
                m.reset(c);
                ok = c->Init(&cmd);
            } else {
                KLT_DelCommand cmd(nullptr);
                cmd.AddInputDir(fx.Src().c_str());
                cmd.SetDeleteKind(1);
                auto *d = new KLT_DelManager(nullptr, nullptr, nullptr);
                m.reset(d);
                ok = d->Init(&cmd);
            }
            return ok ? std::string() : std::string("Init failed");
        };
        // Every open of a path descriptor (openat2 as a kernel without it: the walk opens by openat).
        EXPECT_EQ(InRefusingChild({{SYS_openat, EPERM, 2, O_PATH}, {SYS_openat2, ENOSYS}},
                                  [&] {
                                      if (!m->StartProcess())
                                          return std::string("did not start");
                                      Differences d;
                                      d.Check("ended with success", FopRunToEnd(m.get()) == 1, false);
                                      std::string log = LogOf(m.get());
                                      // A copy opens its destination before it reaches an input,
                                      // and the refused open ends it there.
                                      if (copy && std::string(m->GetStatusString()) !=
                                                      "Aborted: cannot open the destination (ERR:1)")
                                          d.text += std::string("status: ") + m->GetStatusString();
                                      if (log != (copy ? std::string()
                                                       : fx.Src() + ": The selected directory cannot be reached; it is "
                                                                    "left alone - Operation not permitted (ERR:1)\n"))
                                          d.text += "log: " + log;
                                      m.reset(); // the run's thread joined before the child ends
                                      return d.text;
                                  },
                                  init),
                  "");
        EXPECT_EQ(Differing(fx, fx.Src()), "");
    }
}

// The look at a file once it is read (whether it changed meanwhile) refused: the file is
// reported with that error, not as changed. The look is refused in the worker's thread alone,
// from the middle of the read on.
TEST(CallsRefused, FileThatCannotBeLookedAtAfterItsReadIsNotTakenForChanged)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    struct Case
    {
        const char *name;
        const char *logged; // what the file's log line starts with
    } cases[] = {{"hash", "Cannot read file"}, {"zip", "Cannot compress file"}, {"gzip", "Cannot write the gzip file"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FopFixture fx;
        const std::string in = fx.Base() + "/one";
        mkdir(in.c_str(), 0755);
        FopFixture::Write(in + "/f.txt", "to be read\n");
        EXPECT_EQ(InRefusingChild({}, [&] {
                      std::unique_ptr<KLT_FileOpManager> m;
                      int ok = 0;
                      if (c.name[0] == 'h') {
                          KLT_HashCommand cmd(nullptr);
                          cmd.AddInputDir(in.c_str());
                          cmd.SetSignatureType(2);
                          auto *h = new KLT_HashManager(nullptr, nullptr, nullptr);
                          m.reset(h);
                          ok = h->Init(&cmd);
                      } else {
                          KLT_ZipCommand cmd(nullptr);
                          cmd.AddInputDir(in.c_str());
                          cmd.SetDestDir(fx.Dst().c_str());
                          cmd.SetDestFile(c.name[0] == 'z' ? "out.zip" : "");
                          cmd.SetDestMode(c.name[0] == 'z' ? 0 : 4);
                          cmd.SetZipLevel(6);
                          auto *z = new KLT_ZipManager(nullptr, nullptr, nullptr);
                          m.reset(z);
                          ok = z->Init(&cmd);
                      }
                      std::string refused;
                      m->SetBlockHook([&](const KLT_FileOpTask &, KLT_U64) {
                          if (refused.empty())
                              refused = "set " + RefuseInThisThread({{SYS_newfstatat, EPERM}, {SYS_fstat, EPERM}});
                      });
                      if (!ok || !m->StartProcess())
                          return std::string("did not start");
                      FopRunToEnd(m.get());
                      std::string log = LogOf(m.get());
                      m.reset();
                      const std::string want = in + "/f.txt: " + c.logged + " - Operation not permitted (ERR:1)";
                      return refused == "set " && log.rfind(want, 0) == 0 ? std::string() : refused + "; log: " + log;
                  }),
                  "");
    }
}

// A whole directory goes to the trash only when the walk read all of it: a directory it could
// not read may hide a mount, which a rename would carry into the trash. With statx refused the
// walk describes by fstatat and reads all: both inputs go, and what they held is counted. With
// getdents64 refused it reads nothing: both stay, each with the reason, and nothing is counted.
TEST(CallsRefused, WholeTrashOnlyOfWhatTheWalkRead)
{
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no filter for this architecture";
    struct Case
    {
        RefusedCall refused;
        bool moved;
    } cases[] = {{{SYS_statx, EPERM}, true}, {{SYS_statx, ENOSYS}, true}, {{SYS_getdents64, EPERM}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(RefusalsName({c.refused}));
        FopFixture fx;
        fx.IsolateHome();
        const std::string a = fx.Base() + "/a", b = fx.Base() + "/b";
        for (const std::string &dir : {a, b}) {
            mkdir(dir.c_str(), 0755);
            mkdir((dir + "/sub").c_str(), 0755);
            FopFixture::Write(dir + "/f", "12345");
            FopFixture::Write(dir + "/sub/g", "123");
        }
        EXPECT_EQ(InRefusingChild({c.refused}, [&] {
                      KLT_DelCommand cmd(nullptr);
                      cmd.AddInputDir(a.c_str());
                      cmd.AddInputDir(b.c_str());
                      cmd.SetDeleteKind(0);
                      KLT_DelManager m(nullptr, nullptr, nullptr);
                      if (!m.Init(&cmd) || !m.StartProcess())
                          return std::string("did not start");
                      Differences d;
                      d.Check("status", FopRunToEnd(&m), c.moved ? 1u : 22u);
                      d.Check("files", m.GetTotalFiles(), c.moved ? 4u : 0u);
                      d.Check("space", m.GetTotalSpace(), c.moved ? 16u : 0u);
                      std::string log = LogOf(&m);
                      for (const std::string &dir : {a, b}) {
                          d.Check(("in place: " + dir).c_str(), FopFixture::Exists(dir + "/sub/g"), !c.moved);
                          d.Check(("refused: " + dir).c_str(),
                                  log.find(dir + ": Cannot move to the trash - the walk could not read all of it") !=
                                      std::string::npos,
                                  !c.moved);
                      }
                      return d.text + (d.text.empty() ? "" : log);
                  }),
                  "");
    }
}

// Worker threads that cannot be started (the user's process limit reached, as a sandbox's
// clone3 refusal would): the run goes on with the workers that started, or, with none, ends
// aborted with the reason before it acts on anything (or does not start, without a thread of
// its own); it never ends the process.
TEST(CallsRefused, WorkersThatCannotStartLeaveTheFilesToTheOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a user of its own";
    const uid_t user = 60000 + static_cast<uid_t>(getpid() % 5000); // no other process of it
    for (rlim_t limit : {2, 3, 4, 6}) {
        SCOPED_TRACE(testing::Message() << "at most " << limit << " threads");
        FopFixture fx;
        ASSERT_EQ(chmod(fx.Base().c_str(), 0755), 0);
        ASSERT_EQ(chown(fx.Dst().c_str(), user, user), 0);
        std::vector<std::string> before;
        for (const std::string &f : fx.Files())
            before.push_back(FopFixture::Read(f));
        EXPECT_EQ(InChildAs(user,
                            [&] {
                                struct rlimit nproc = {limit, limit};
                                if (setrlimit(RLIMIT_NPROC, &nproc) != 0)
                                    return std::string("no limit: ") + std::strerror(errno);
                                KLT_CopyCommand cmd(nullptr);
                                cmd.AddInputDir(fx.Src().c_str());
                                cmd.SetDestDir(fx.Dst().c_str());
                                KLT_CopyManager m(nullptr, nullptr, nullptr);
                                if (!m.Init(&cmd))
                                    return std::string("Init failed");
                                if (!m.StartProcess()) // not even the run's own thread (a sanitizer's takes one)
                                    return std::string(m.GetStatusString()).rfind("Cannot start process thread", 0) == 0
                                               ? std::string()
                                               : std::string("did not start: ") + m.GetStatusString();
                                KLT_U32 status = FopRunToEnd(&m);
                                std::string text = m.GetStatusString();
                                if (status == 24 && text.rfind("Aborted: cannot start a worker thread", 0) == 0)
                                    return std::string();
                                std::string differ = Differing(fx, fx.Dst() + "/src");
                                if (status != 1 || !differ.empty())
                                    return "status " + std::to_string(status) + " " + text + ", differ: " + differ;
                                return std::string();
                            }),
                  "");
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(FopFixture::Read(fx.Files()[i]), before[i]) << "the source as it was: " << fx.Files()[i];
    }
}
