#include "KLT_TempFiles.h"

#include "KLT_FileMode.h"
#include "KLT_RemoveEntry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<unsigned> g_fallbacks{0};
// Set once RENAME_NOREPLACE is known to be refused to this process.
std::atomic<bool> g_noReplaceRefused{false};
// Whether an unnamed file (O_TMPFILE) can be given a name: 0 not known yet, 1 yes, -1 no.
std::atomic<int> g_tmpfileLinks{0};

std::mutex g_hookLock;
std::function<void(int, const char *)> g_linkedHook;

bool Forced(unsigned flag) { return (g_fallbacks.load(std::memory_order_relaxed) & flag) != 0; }

// Errors by which a file system says it lacks a call or a flag.
bool Unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM ||
           error == EISDIR || error == EMLINK;
}

// Errors of a full or failing disk: no reason to look for another way.
bool DiskError(int error) { return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == ENOMEM; }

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

// renameat2 with RENAME_NOREPLACE: 1 done; 0 with errno, the kernel's answer; -1 where the flag is
// missing here (a file system that lacks it, with EINVAL) or refused to the process. A refusal
// is learnt once, by a call that the kernel answers ENOENT (empty names) and a filter refuses
// alike, and kept for the process; an EPERM or EACCES that the kernel gives stays an answer.
int RenameNoReplaceCall(int olddir, const char *oldname, int newdir, const char *newname)
{
    if (Forced(KLT_FS_NO_NOREPLACE) || g_noReplaceRefused.load(std::memory_order_relaxed))
        return -1;
    if (RenameFlags(olddir, oldname, newdir, newname, RENAME_NOREPLACE) == 0)
        return 1;
    int err = errno;
    switch (err) {
    case EINVAL:
    case EOPNOTSUPP:
        return -1; // this file system
    case EEXIST:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENOTEMPTY:
    case EXDEV:
    case EBUSY:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
    case ELOOP:
    case ENAMETOOLONG:
    case EBADF:
    case ENOMEM:
    case EIO:
    case ESTALE:
    case EINTR:
        return 0;
    default:
        break;
    }
    if (RenameFlags(AT_FDCWD, "", AT_FDCWD, "", RENAME_NOREPLACE) == 0 || errno != err) {
        errno = err;
        return 0;
    }
    g_noReplaceRefused.store(true, std::memory_order_relaxed);
    return -1;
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

// After the link of the link-and-unlink fallback: the old name goes only while it holds the
// entry linked (seen, read just before the link; its inode alone decides, as a file system
// without stable inode numbers gives the new name a number of its own). Where another entry
// took the old name meanwhile, both stay (1, *kept: where that entry is now); where the old
// name cannot go, the new name goes again (0 with errno).
int DropOldName(int olddir, const char *oldname, int newdir, const char *newname, const struct stat &seen,
                const struct stat &linked, std::string *kept)
{
    std::function<void(int, const char *)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_linkedHook;
    }
    if (hook)
        hook(olddir, oldname);
    std::string keptAs;
    int rc = KLT_RemoveEntryIfSame(olddir, oldname, seen, &keptAs, 1);
    if (rc == KLT_ENTRY_FAILED && keptAs.empty()) {
        // The old name stays as it was: the new name goes again, only while it is the link made.
        int e = errno;
        if (linked.st_ino)
            KLT_RemoveEntryIfSame(newdir, newname, linked, &keptAs, 1);
        errno = e;
        return 0;
    }
    // Removed; or another entry took the old name meanwhile, or the entry could not go and stays
    // under a private name as well: both kept.
    if (rc != KLT_ENTRY_REMOVED && kept)
        *kept = keptAs.empty() ? std::string(oldname) : keptAs;
    return 1;
}

// Links the unnamed file fd under a fresh temporary name of dirfd; 1 (the name in *name), or 0
// with errno.
int LinkUnnamedTemp(int fd, int dirfd, std::string *name)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        *name = KLT_TempFileName();
        if (KLT_LinkDescriptor(fd, dirfd, name->c_str()))
            return 1;
        if (errno != EEXIST)
            return 0;
    }
    errno = EEXIST;
    return 0;
}

// Copies the data of the unnamed file from into the file to, holes kept; 1, or 0 with errno.
int CopyData(int from, int to, off_t size)
{
    std::vector<char> buf(1 << 20);
    for (off_t at = 0; at < size;) {
        off_t data = lseek(from, at, SEEK_DATA);
        if (data < 0)
            data = errno == ENXIO ? size : at;
        off_t hole = data < size ? lseek(from, data, SEEK_HOLE) : size;
        if (hole < 0 || hole > size)
            hole = size;
        for (at = data; at < hole;) {
            ssize_t n = pread(from, buf.data(), static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size()))), at);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0)
                    errno = EIO;
                return 0;
            }
            for (ssize_t done = 0; done < n;) {
                ssize_t w = pwrite(to, buf.data() + done, static_cast<size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    if (w == 0)
                        errno = EIO;
                    return 0;
                }
                done += w;
            }
            at += n;
        }
        at = hole;
    }
    return ftruncate(to, size) == 0 ? 1 : 0;
}

// 1 when both files hold the same bytes, the copy read back from the disk; 0 with errno (EIO
// for a difference).
int SameData(int a, int b, off_t size)
{
    if (fsync(b) != 0)
        return 0;
    posix_fadvise(b, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> x(1 << 20), y(1 << 20);
    for (off_t at = 0; at < size;) {
        size_t len = static_cast<size_t>(std::min<off_t>(size - at, static_cast<off_t>(x.size())));
        ssize_t n = pread(a, x.data(), len, at), m = pread(b, y.data(), len, at);
        if (n < 0 || m < 0)
            return 0;
        if (n != static_cast<ssize_t>(len) || m != n || std::memcmp(x.data(), y.data(), len) != 0) {
            errno = EIO;
            return 0;
        }
        at += n;
    }
    return 1;
}

// Where the unnamed file fd cannot be named (the process may no longer link one, or the file
// system will not): its data, owner, attributes, mode and times go into a named temporary file,
// read back and compared, which is committed in its place; fd then holds that file. Later
// files of the process are named from the start. 1, or 0 with errno.
int CommitByNamedCopy(int fd, int dirfd, const char *target, int replace)
{
    g_tmpfileLinks.store(-1, std::memory_order_relaxed);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    std::string name;
    int copy = KLT_CreateNamedTempIn(dirfd, 0600, &name);
    if (copy < 0)
        return 0;
    int ok = CopyData(fd, copy, st.st_size) && SameData(fd, copy, st.st_size);
    if (ok) {
        // The owner first (a change of owner drops attributes); set-ID bits only with it.
        struct stat now;
        bool owned = fstat(copy, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid;
        if (!owned)
            owned = fchown(copy, st.st_uid, st.st_gid) == 0;
        std::vector<char> names(65536), value(65536);
        ssize_t n = flistxattr(fd, names.data(), names.size());
        for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
            ssize_t len = fgetxattr(fd, names.data() + at, value.data(), value.size());
            if (len >= 0)
                fsetxattr(copy, names.data() + at, value.data(), static_cast<size_t>(len), 0);
        }
        // Another group than the file's gets no more than everyone else.
        mode_t mode = st.st_mode & (owned ? 07777 : 01777);
        if (!owned && (fstat(copy, &now) != 0 || now.st_gid != st.st_gid))
            mode = KLT_ModeForOtherGroup(mode);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = fchmod(copy, mode) == 0 && futimens(copy, times) == 0;
    }
    if (!ok) {
        int e = errno;
        KLT_DiscardTempIn(copy, dirfd, name);
        errno = e;
        return 0;
    }
    if (!KLT_CommitTempIn(copy, dirfd, name, target, replace)) {
        int e = errno;
        close(copy);
        errno = e;
        return 0;
    }
    if (dup3(copy, fd, O_CLOEXEC) < 0) { // committed: fd must not stay the file left unnamed
        int e = errno;
        close(copy);
        errno = e;
        return 0;
    }
    close(copy);
    return 1;
}

} // namespace

int KLT_LinkDescriptor(int fd, int dirfd, const char *name)
{
    if (linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0)
        return 1;
    if (errno != ENOENT && errno != EPERM)
        return 0;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW) == 0 ? 1 : 0;
}

void KLT_SetFsFallbacks(unsigned flags) { g_fallbacks.store(flags, std::memory_order_relaxed); }

void KLT_SetRenameLinkHook(std::function<void(int, const char *)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_linkedHook = std::move(hook);
}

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
    if (!Forced(KLT_FS_NO_TMPFILE) && g_tmpfileLinks.load(std::memory_order_relaxed) >= 0) {
        int fd = openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd < 0 && !Unsupported(errno))
            return -1;
        if (fd >= 0 && g_tmpfileLinks.load(std::memory_order_relaxed) > 0)
            return fd;
        if (fd >= 0) {
            // The process's first one is named at once: whether an unnamed file can be named at
            // all (a sandbox may refuse linkat) is known before anything is written to one. It
            // is then a named temporary file.
            if (LinkUnnamedTemp(fd, dirfd, tmpName)) {
                LockFile(fd);
                g_tmpfileLinks.store(1, std::memory_order_relaxed);
                return fd;
            }
            int e = errno;
            close(fd);
            if (DiskError(e)) {
                errno = e;
                return -1;
            }
            g_tmpfileLinks.store(-1, std::memory_order_relaxed);
        }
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

int KLT_RenameWhole(int olddir, const char *oldname, int newdir, const char *newname)
{
    int rc = RenameNoReplaceCall(olddir, oldname, newdir, newname);
    return rc >= 0 ? rc : RenameIfFree(olddir, oldname, newdir, newname);
}

int KLT_RenamedAnother(int dirfd, const char *name, const struct stat &expect, int keepsNumbers)
{
    struct stat in;
    return keepsNumbers && fstatat(dirfd, name, &in, AT_SYMLINK_NOFOLLOW) == 0 && in.st_dev == expect.st_dev &&
           (in.st_ino != expect.st_ino || (in.st_mode & S_IFMT) != (expect.st_mode & S_IFMT));
}

int KLT_KeepsInodeNumbers(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC;
}

int KLT_RenameNoReplace(int olddir, const char *oldname, int newdir, const char *newname, std::string *kept)
{
    if (kept)
        kept->clear();
    int rc = RenameNoReplaceCall(olddir, oldname, newdir, newname);
    if (rc >= 0)
        return rc;
    struct stat st, linked;
    if (fstatat(olddir, oldname, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode) && !Forced(KLT_FS_NO_LINKS)) {
        // A link never replaces: the new name exists only if it was free.
        if (linkat(olddir, oldname, newdir, newname, 0) == 0) {
            if (fstatat(newdir, newname, &linked, AT_SYMLINK_NOFOLLOW) != 0)
                linked.st_ino = 0; // nothing the new name could be taken for
            return DropOldName(olddir, oldname, newdir, newname, st, linked, kept);
        }
        if (errno == EEXIST || !Unsupported(errno))
            return 0;
    }
    return RenameIfFree(olddir, oldname, newdir, newname);
}

int KLT_CommitTempIn(int fd, int dirfd, const std::string &tmpName, const char *target, int replace)
{
    if (tmpName.empty()) {
        // Without replace by a link to the target itself, else linked under a hidden name first
        // and renamed over the target.
        std::string hidden;
        if (!(replace ? LinkUnnamedTemp(fd, dirfd, &hidden) : KLT_LinkDescriptor(fd, dirfd, target)))
            return errno == EEXIST || DiskError(errno) ? 0 : CommitByNamedCopy(fd, dirfd, target, replace);
        if (!replace || renameat(dirfd, hidden.c_str(), dirfd, target) == 0)
            return 1;
        int e = errno;
        unlinkat(dirfd, hidden.c_str(), 0);
        errno = e;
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
