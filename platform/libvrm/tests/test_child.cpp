/*
 * Runs test bodies in forked children where chosen system calls fail with a chosen errno, or under
 * another user and groups. The refusals become a seccomp filter built from the call list. Both
 * kinds of child share one fork helper: set-up runs first, the body runs only if set-up returned
 * an empty string, and the resulting text comes back to the parent through a pipe. An empty result
 * means success throughout.
 */
#include "test_child.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr KLT_U32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr KLT_U32 kArch = AUDIT_ARCH_AARCH64;
#else
constexpr KLT_U32 kArch = 0;
#endif

// Installs the filter in this process; the reason when it cannot.
std::string Refuse(const std::vector<RefusedCall> &calls)
{
    // A process of another architecture is allowed everything, since call numbers differ between
    // architectures; a match jumps over that first return.
    std::vector<struct sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const RefusedCall &c : calls) {
        // The mask confines the errno to the low 16 bits, so it cannot alter the action: error 38
        // gives 0x00050026.
        const KLT_U32 refuse = SECCOMP_RET_ERRNO | (static_cast<KLT_U32>(c.error) & SECCOMP_RET_DATA);
        // The number is loaded afresh for each entry because an argument test overwrites the
        // accumulator. The first entry that matches decides.
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        // A negative arg refuses the call whatever its arguments. Jump offsets count the
        // instructions skipped: 1 passes over the return, 3 over the load, the mask test and the
        // return.
        if (c.arg < 0) {
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<KLT_U32>(c.nr), 0, 1));
        } else {
            // The argument's low word (little-endian), tested against the mask.
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<KLT_U32>(c.nr), 0, 3));
            code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<KLT_U32>(offsetof(struct seccomp_data, args) + 8 * c.arg)));
            // Any shared bit refuses the call, so a mask of 0 never matches.
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, static_cast<KLT_U32>(c.mask), 0, 1));
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    // Without no_new_privs an unprivileged process may not install a filter. Flags of 0 bind it to
    // the calling thread and its later children, and it cannot be removed.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return std::string("cannot install the filter: ") + std::strerror(errno);
    return std::string();
}

} // namespace

bool CanRefuseCalls() { return kArch != 0; }

std::string RefuseInThisThread(const std::vector<RefusedCall> &calls) { return Refuse(calls); }

std::string RefusalsName(const std::vector<RefusedCall> &calls)
{
    struct Name
    {
        long nr;
        const char *name;
    };
    static const Name names[] = {{SYS_openat2, "openat2"},   {SYS_statx, "statx"},
                                 {SYS_copy_file_range, "copy_file_range"}, {SYS_linkat, "linkat"},
                                 {SYS_renameat2, "renameat2"}, {SYS_getdents64, "getdents64"},
                                 {SYS_name_to_handle_at, "name_to_handle_at"}, {SYS_clone3, "clone3"},
                                 {SYS_access, "access"}};
    std::string out;
    for (const RefusedCall &c : calls) {
        std::string name = std::to_string(c.nr);
        for (const Name &n : names)
            if (n.nr == c.nr)
                name = n.name;
        // An argument test shows as index and decimal mask, such as linkat[4&1024] EPERM.
        if (c.arg >= 0)
            name += "[" + std::to_string(c.arg) + "&" + std::to_string(c.mask) + "]";
        out += (out.empty() ? "" : ", ") + name + " " + strerrorname_np(c.error);
    }
    return out;
}

namespace {

// Runs body in a forked child after set-up (which tells what went wrong, empty when nothing).
std::string InChild(const std::function<std::string()> &setup, const std::function<std::string()> &body)
{
    int pipeFds[2];
    // Close-on-exec keeps a program started by the body from holding the write end open and
    // delaying end of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string why = setup();
        if (why.empty())
            why = body();
        ssize_t ignored = write(pipeFds[1], why.data(), why.size());
        (void)ignored;
        // Skips exit handlers and the flushing of stdio buffers copied from the parent.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop would never see end of file.
    close(pipeFds[1]);
    std::string why;
    char buf[4096];
    ssize_t n;
    // Drained before waiting, because a child with more text than the pipe holds would block in
    // write and never exit.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        why.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why += " (the child did not end normally: status " + std::to_string(status) + ")";
    return why;
}

} // namespace

std::string InRefusingChild(const std::vector<RefusedCall> &calls, const std::function<std::string()> &body,
                            const std::function<std::string()> &before)
{
    return InChild(
        [&] {
            // Runs ahead of the filter, so it may still use the calls about to be refused.
            std::string why = before ? before() : std::string();
            return why.empty() ? Refuse(calls) : why;
        },
        body);
}

std::string InChildAs(uid_t uid, const std::function<std::string()> &body) { return InChildAs(uid, uid, {}, body); }

std::string InChildAs(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<std::string()> &body)
{
    return InChild(
        [&] {
            // Groups go first and the user last, since giving up root also gives up the right to
            // change groups.
            if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                return std::string("cannot become user ") + std::to_string(uid) + ": " + std::strerror(errno);
            return std::string();
        },
        body);
}
