#include "KLT_TempFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<unsigned> g_fallbacks{0};

bool Forced(unsigned flag) { return (g_fallbacks.load(std::memory_order_relaxed) & flag) != 0; }

// Errors by which a file system says it lacks a call or a flag.
bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM ||
           error == EISDIR || error == EMLINK;
}

// Locks a whole file for writing through its open file description (released on close).
void LockFile(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &lock);
}

int RenameFlags(int olddir, const char *oldname, int newdir, const char *newname, unsigned flags)
{
    return static_cast<int>(syscall(SYS_renameat2, olddir, oldname, newdir, newname, flags));
}

// Rename over a free name, checked first: for file systems with neither RENAME_NOREPLACE nor
// links (a name made in between by another process would be replaced).
int RenameIfFree(int olddir, const char *oldname, int newdir, const char *newname)
{
    struct stat st;
    if (fstatat(newdir, newname, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return 0;
    }
    if (errno != ENOENT)
        return 0;
    return renameat(olddir, oldname, newdir, newname) == 0 ? 1 : 0;
}

} // namespace

void KLT_SetFsFallbacks(unsigned flags) { g_fallbacks.store(flags, std::memory_order_relaxed); }

std::string KLT_TempFileName()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, ".orv-%ld-%016llx.tmp", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(random()));
    return name;
}

int KLT_IsTempFileName(const char *name, long *pid)
{
    if (std::strncmp(name, ".orv-", 5) != 0)
        return 0;
    const char *p = name + 5;
    char *end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || value <= 0)
        return 0;
    p = end + 1;
    // 16 hex digits; or, as earlier versions named them, a decimal counter.
    const char *digits = p;
    bool decimal = true;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) {
        decimal = decimal && *p <= '9';
        ++p;
    }
    size_t n = static_cast<size_t>(p - digits);
    if (!(n == 16 || (decimal && n >= 1 && n <= 20)) || std::strcmp(p, ".tmp") != 0)
        return 0;
    if (pid)
        *pid = value;
    return 1;
}

int KLT_CreateTempIn(int dirfd, mode_t mode, std::string *tmpName)
{
    tmpName->clear();
    if (!Forced(KLT_FS_NO_TMPFILE)) {
        int fd = openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0 || !Unsupported(errno))
            return fd;
    }
    return KLT_CreateNamedTempIn(dirfd, mode, tmpName);
}

int KLT_CreateNamedTempIn(int dirfd, mode_t mode, std::string *tmpName)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = KLT_TempFileName();
        int fd = openat(dirfd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            LockFile(fd);
            *tmpName = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void KLT_DiscardTempIn(int fd, int dirfd, const std::string &tmpName)
{
    if (!tmpName.empty())
        unlinkat(dirfd, tmpName.c_str(), 0);
    if (fd >= 0)
        close(fd);
}

int KLT_RenameNoReplace(int olddir, const char *oldname, int newdir, const char *newname)
{
    if (!Forced(KLT_FS_NO_NOREPLACE)) {
        if (RenameFlags(olddir, oldname, newdir, newname, RENAME_NOREPLACE) == 0)
            return 1;
        if (!Unsupported(errno) || errno == EPERM)
            return 0;
    }
    struct stat st;
    if (fstatat(olddir, oldname, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode) && !Forced(KLT_FS_NO_LINKS)) {
        // A link never replaces: the new name exists only if it was free.
        if (linkat(olddir, oldname, newdir, newname, 0) == 0) {
            if (unlinkat(olddir, oldname, 0) != 0) {
                int e = errno;
                unlinkat(newdir, newname, 0);
                errno = e;
                return 0;
            }
            return 1;
        }
        if (errno == EEXIST || !Unsupported(errno))
            return 0;
    }
    return RenameIfFree(olddir, oldname, newdir, newname);
}

int KLT_CommitTempIn(int fd, int dirfd, const std::string &tmpName, const char *target, int replace)
{
    if (tmpName.empty()) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (!replace) {
            // By the descriptor itself where allowed (no lookup through /proc), else by /proc.
            if (linkat(fd, "", dirfd, target, AT_EMPTY_PATH) == 0)
                return 1;
            if (errno != ENOENT && errno != EPERM)
                return 0;
            return linkat(AT_FDCWD, proc, dirfd, target, AT_SYMLINK_FOLLOW) == 0 ? 1 : 0;
        }
        // Linked under a hidden name first, then renamed over the target.
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string hidden = KLT_TempFileName();
            if (linkat(AT_FDCWD, proc, dirfd, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST)
                    continue;
                return 0;
            }
            if (renameat(dirfd, hidden.c_str(), dirfd, target) == 0)
                return 1;
            int e = errno;
            unlinkat(dirfd, hidden.c_str(), 0);
            errno = e;
            return 0;
        }
        errno = EEXIST;
        return 0;
    }
    int ok = replace ? renameat(dirfd, tmpName.c_str(), dirfd, target) == 0
                     : KLT_RenameNoReplace(dirfd, tmpName.c_str(), dirfd, target);
    if (!ok) {
        int e = errno;
        unlinkat(dirfd, tmpName.c_str(), 0);
        errno = e;
    }
    return ok;
}

int KLT_RemoveStaleTemps(int dirfd)
{
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(dir)) {
        long pid = 0;
        if (!KLT_IsTempFileName(e->d_name, &pid))
            continue;
        // The process that made it must be gone (not merely another user's, EPERM).
        if (pid == static_cast<long>(getpid()) || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid())
            continue;
        if (S_ISREG(st.st_mode)) {
            // Nobody may hold it (a writer of another process namespace would).
            int f = openat(fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (f < 0)
                continue;
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            int held = fcntl(f, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
            close(f);
            if (held)
                continue;
        }
        stale.push_back(e->d_name);
    }
    int removed = 0;
    for (const std::string &name : stale)
        removed += unlinkat(fd, name.c_str(), 0) == 0;
    closedir(dir);
    return removed;
}
