/*
 * Opens a path relative to a directory descriptor, refusing symbolic links on the way and any step
 * out of that directory. KLT_OpenBeneath cuts overlong paths into pieces and passes each to
 * KLT_OpenAt2, which calls openat2 and reports ENOSYS where that is missing or refused. On ENOSYS
 * the path is walked again from the start, name by name with openat. The refusal is remembered in
 * one flag for the whole process and never reset.
 */
#include "KLT_OpenBeneath.h"

#include "KLT_Types.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set once openat2 is known to be missing or refused.
std::atomic<bool> g_refused{false};

// Answers about the path itself, which tell nothing of whether openat2 is available.
bool IsAnswer(int error)
{
    // Errors not listed, such as EACCES or EPERM, can stem from the path as well as from a filter;
    // KLT_OpenAt2 tells the two apart with a probe.
    switch (error) {
    case ELOOP:
    case EXDEV:
    case ENOENT:
    case ENOTDIR:
    case EAGAIN:
    case ENAMETOOLONG:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
        return true;
    default:
        return false;
    }
}

long RawOpenAt2(int dirfd, const char *path, int flags, KLT_U64 resolve)
{
    // The fields not set must be zero: the kernel rejects a mode given without a creating flag.
    struct open_how how = {};
    how.flags = static_cast<KLT_U64>(flags | O_CLOEXEC);
    how.resolve = resolve;
    return syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

int OpenAt2(int dirfd, const char *rel, int flags)
{
    return KLT_OpenAt2(dirfd, rel, flags, RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

// Kernels without openat2: one name at a time, each with O_NOFOLLOW.
int OpenByNames(int dirfd, const char *rel, int flags)
{
    if (rel[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    // A duplicate lets the loop close cur after each step without closing the caller's descriptor.
    int cur = dup(dirfd);
    std::string path(rel);
    size_t at = 0;
    while (cur >= 0 && at < path.size()) {
        size_t end = path.find('/', at);
        std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? path.size() : end + 1;
        if (part.empty() || part == ".")
            continue;
        // Refused even where the path would stay below, as in "a/../b".
        if (part == "..") {
            close(cur);
            errno = EXDEV;
            return -1;
        }
        bool last = at >= path.size();
        int next = openat(cur, part.c_str(), (last ? flags : (O_PATH | O_DIRECTORY)) | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(cur);
        errno = err;
        cur = next;
    }
    return cur;
}

} // namespace

int KLT_OpenBeneath(int dirfd, const char *rel, int flags)
{
    const size_t len = std::strlen(rel);
    int cur = dirfd;
    size_t at = 0;
    do {
        // The longest piece that the kernel takes, cut after a name.
        size_t end = len;
        // PATH_MAX counts the ending zero, so a piece may have PATH_MAX - 1 characters at most.
        // The cut moves back to the nearest "/"; if there is none, a single name is too long.
        if (len - at >= PATH_MAX) {
            end = at + PATH_MAX - 1;
            while (end > at && rel[end] != '/')
                --end;
            if (end == at) {
                if (cur != dirfd)
                    close(cur);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        std::string piece;
        const char *text = rel + at;
        if (end < len) {
            piece.assign(text, end - at);
            text = piece.c_str();
            // The next piece must not begin with "/", which RESOLVE_BENEATH would refuse. If only
            // slashes remained, end reaches len and this piece is opened with the caller's flags.
            while (end < len && rel[end] == '/')
                ++end;
        }
        int next = OpenAt2(cur, text, end >= len ? flags : O_PATH | O_DIRECTORY);
        int err = errno;
        if (cur != dirfd)
            close(cur);
        // The walk starts over with the caller's descriptor and the full path; cur is already
        // closed by then.
        if (next < 0 && err == ENOSYS)
            return OpenByNames(dirfd, rel, flags);
        errno = err;
        if (next < 0)
            return -1;
        cur = next;
        at = end;
    } while (at < len);
    return cur;
}

int KLT_OpenAt2(int dirfd, const char *path, int flags, KLT_U64 resolve)
{
    // Relaxed order is enough because the flag guards no other data; a thread that misses the
    // change merely asks the kernel again.
    if (!g_refused.load(std::memory_order_relaxed)) {
        long fd = RawOpenAt2(dirfd, path, flags, resolve);
        if (fd >= 0)
            return static_cast<int>(fd);
        int err = errno;
        if (IsAnswer(err)) {
            errno = err;
            return -1;
        }
        if (err != ENOSYS) {
            // A filter refuses every call alike; the root of the file system opens wherever the
            // kernel takes the call.
            long probe = RawOpenAt2(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
            if (probe >= 0)
                close(static_cast<int>(probe));
            // If "/" opens or fails differently, the first error was about the path and is
            // returned. If both fail alike, say with EPERM, the call itself is refused.
            if (probe >= 0 || errno != err) {
                errno = err;
                return -1;
            }
        }
        g_refused.store(true, std::memory_order_relaxed);
    }
    errno = ENOSYS;
    return -1;
}
