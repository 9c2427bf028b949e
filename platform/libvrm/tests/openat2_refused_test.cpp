// The scan walker and the file-operation engines in a process whose openat2 a system-call
// filter refuses, as a kernel without it (ENOSYS) or a sandbox profile that answers calls it
// does not list (EPERM) does: each works as where the kernel takes the call.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_PZipManager.h"
#include "KLT_ScanWalker.h"
#include "KLT_ZipManager.h"
#include "fileops_fixture.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
// The filter compares this with the architecture of each call, since system-call numbers differ
// between architectures.
constexpr KLT_U32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr KLT_U32 kArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture without a filter here; both tests then skip themselves.
constexpr KLT_U32 kArch = 0;
#endif

// Makes openat2 fail with `error` in this process from now on; the reason when it cannot.
std::string RefuseOpenAt2(int error)
{
    // The two last numbers of a jump say how many instructions to skip when the comparison holds
    // and when it does not. A matching architecture skips the first ALLOW and loads the call
    // number; another one is allowed at once. For openat2 nothing is skipped and the ERRNO return
    // is reached; for other calls one instruction is skipped, which leads to the final ALLOW. The
    // error number travels in the low bits that SECCOMP_RET_DATA covers.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<KLT_U32>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without no-new-privileges the kernel refuses a filter from an unprivileged process, so this
    // step comes first. An installed filter cannot be taken off again and is inherited by new
    // threads, which is why the callers do this in a child process.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return std::string("cannot install the filter: ") + std::strerror(errno);
    // Tries the call once: if the filter were in place but did not match, the body would run with
    // a working openat2 and prove nothing. Both success and a different errno count as failure.
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    if (syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) >= 0 || errno != error)
        return "the filter does not refuse openat2";
    return std::string();
}

// Runs `body` in a forked child whose openat2 is refused with `error`; what body found wrong
// (empty when nothing), or how the child ended.
std::string InRefusingChild(int error, const std::function<std::string()> &body)
{
    // The child sends its findings through this pipe, because test failures recorded in its own
    // copy of the memory would not reach the parent.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return "no pipe";
    // The child starts with a copy of the caller's variables, so the body can use fixtures
    // captured by reference. Files it changes on disk are seen by both processes.
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string why = RefuseOpenAt2(error);
        if (why.empty())
            why = body();
        ssize_t ignored = write(pipeFds[1], why.data(), why.size());
        (void)ignored;
        // Ends the child without exit handlers or static destructors and without flushing stdio
        // buffers copied from the parent. The status is 0 even when something was wrong; the text
        // alone tells that.
        _exit(0);
    }
    // As long as the parent held a write end itself, the read loop below would never see the end
    // of the data.
    close(pipeFds[1]);
    std::string why;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting for the child. In the other order a report larger than the
    // pipe's buffer would block the child in write and the parent in waitpid.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        why.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // A failed fork is tested first, so waitpid is not called with -1, which would wait for any
    // child. A crash in the body shows up here, as a signal makes WIFEXITED false.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why += " (the child did not end normally: status " + std::to_string(status) + ")";
    return why;
}

// Collects what differs, as "what: got N, want M; ".
struct Differences
{
    std::string text;
    template <class A, class B>
    void Check(const char *what, const A &got, const B &want)
    {
        // The two values may differ in type but must be numbers, as std::to_string takes nothing
        // else. A mismatch reads like "files: got 6, want 7; ".
        if (!(got == want))
            text += std::string(what) + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "; ";
    }
};

// Keeps only the error texts; the figures under test come from the walker's own counters.
class CountingSink : public KLT_ScanSink
{
public:
    void *OnDirectory(unsigned, void *, const KLT_ScanEntry &) override { return this; }
    void OnEntries(unsigned, void *, const KLT_ScanEntry *, size_t) override {}
    int HasExclusions() override { return 0; }
    void OnError(unsigned, const char *path, int error, const char *operation) override
    {
        // The walk may run on four threads, which can report errors at the same time.
        std::lock_guard<std::mutex> lock(m);
        errors += std::string(operation) + " " + path + ": " + std::strerror(error) + "; ";
    }
    std::mutex m;
    std::string errors;
};

// Each test runs its whole set of cases once per error.
constexpr int kRefusals[] = {ENOSYS, EPERM};

TEST(OpenAt2Refused, TheScanCountsTheWholeTree)
{
    if (!kArch)
        GTEST_SKIP() << "no filter for this architecture";
    ScanFixture fx;
    // What can be read depends on the user, so the expected counts do too. The child runs as the
    // same user.
    const ScanExpect &want = geteuid() == 0 ? fx.AsRoot() : fx.AsUser();
    // Beside it p/{c1,c2}/x/f: with one descriptor kept (p's) and one thread, one x is opened
    // again from p.
    std::string fan = fx.Outside() + "/fan";
    // mkdir makes one level at a time, so parents come first. The empty string stands for the fan
    // directory itself, which makes six directories, the count expected below.
    for (const char *d : {"", "/p", "/p/c1", "/p/c2", "/p/c1/x", "/p/c2/x"})
        ASSERT_EQ(mkdir((fan + d).c_str(), 0755), 0) << d;
    // Two files of five bytes each give the 2 files and 10 bytes expected below.
    for (const char *f : {"/p/c1/x/f", "/p/c2/x/f"})
        FopFixture::Write(fan + f, "12345");
    for (int error : kRefusals) {
        for (KLT_U32 cap : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << std::strerror(error) << ", descriptor cap " << cap);
            // The body only collects differences and returns them as text; the EXPECT that judges
            // them runs in the parent.
            std::string why = InRefusingChild(error, [&] {
                Differences d;
                for (bool fanned : {false, true}) {
                    CountingSink sink;
                    KLT_ScanOptions o;
                    // With several threads, the number of directories opened again in the fan
                    // could depend on timing.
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
                    // The disk space of the fan's small files depends on the file system, so no
                    // figure is set for it.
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
    // The caller passes the result of Init, so a manager whose Init failed is never started.
    if (!initialised || !m->StartProcess())
        return "did not start; ";
    Differences d;
    // The log is read after the run has ended, when its error count is final.
    d.Check("status", FopRunToEnd(m), 1u);
    d.Check("errors", m->GetProcessLog()->GetErrorCount(), 0u);
    return d.text;
}

TEST(OpenAt2Refused, EveryFileOperationEngineWorks)
{
    if (!kArch)
        GTEST_SKIP() << "no filter for this architecture";
    // An engine's run returns text and makes no test assertions, since it is executed in the
    // child.
    struct Engine
    {
        const char *name;
        std::function<std::string(FopFixture &)> run;
    };
    const Engine engines[] = {
        {"copy",
         [](FopFixture &fx) {
             // The copy comes first because it leaves the source in place for the move.
             for (int move : {0, 1}) {
                 KLT_CopyCommand cmd(nullptr);
                 cmd.AddInputDir(fx.Src().c_str());
                 cmd.SetDestDir(fx.Dst().c_str());
                 cmd.SetMove(move);
                 KLT_CopyManager m(nullptr, nullptr, nullptr);
                 std::string why = Outcome(&m, m.Init(&cmd));
                 std::string out;
                 // Compares contents, and symbolic links as links instead of their targets. After
                 // a move there is no source left to compare with.
                 if (!move && FopTool({"diff", "-r", "--no-dereference", fx.Src(), fx.Dst() + "/src"}, &out) != 0)
                     why += "the copy differs: " + out;
                 if (move && FopFixture::Exists(fx.Src()))
                     why += "the moved tree is still there; ";
                 // Returning at the first failure keeps the move from running on what a failed
                 // copy left behind.
                 if (!why.empty())
                     return std::string(move ? "move: " : "copy: ") + why;
                 // Clears the destination so that the move does not meet the copied tree.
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
                 // Each kind deletes a tree of its own, del0 or del1, so the source stays whole
                 // for the second round.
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
             // Seven is also the file count that the compression preview expects for the same
             // source tree.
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
                 // Only the single archive gets a name; in the other mode the output names follow
                 // the inputs, as in "src/sub/deep/file.dat.gz".
                 cmd.SetDestFile(mode ? "" : "out.zip");
                 cmd.SetDestMode(mode);
                 cmd.SetZipLevel(6);
                 KLT_ZipManager m(nullptr, nullptr, nullptr);
                 why += Outcome(&m, m.Init(&cmd));
             }
             std::string out;
             // Reads all members and checks their checksums without unpacking. It runs after both
             // modes, so the gzip run must have left the archive intact.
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
             // Well above the seven files expected, so this limit does not cut the report short.
             cmd.SetMaxResults(100);
             KLT_PZipManager m(nullptr, nullptr, nullptr);
             std::string why = Outcome(&m, m.Init(&cmd));
             Differences d;
             d.Check("files", m.GetReport()->GetFileCount(), 7u);
             return why + d.text;
         }},
    };
    for (int error : kRefusals) {
        for (const Engine &e : engines) {
            SCOPED_TRACE(testing::Message() << e.name << ", " << std::strerror(error));
            // A new tree for each engine and error, since the move takes the source away. It is
            // made before the fork and lives until the child has been waited for.
            FopFixture fx;
            EXPECT_EQ(InRefusingChild(error, [&] { return e.run(fx); }), "");
        }
    }
}

} // namespace
