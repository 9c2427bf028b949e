#include "KLT_Statx.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif
#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif

namespace {

// Set once statx is known to be missing or refused.
std::atomic<bool> g_refused{false};

// Answers about the path itself, which tell nothing of whether statx is available.
bool IsAnswer(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EBADF:
    case ENOMEM:
    case EINTR:
    case EIO:
    case ESTALE:
    case EAGAIN:
    case EFAULT:
        return true;
    default:
        return false;
    }
}

// The raw call: glibc's own fallback refuses AT_STATX_DONT_SYNC (EINVAL).
long RawStatx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    return syscall(SYS_statx, dirfd, path, flags, mask, stx);
}

struct statx_timestamp Stamp(const struct timespec &t)
{
    struct statx_timestamp s = {};
    s.tv_sec = t.tv_sec;
    s.tv_nsec = static_cast<unsigned>(t.tv_nsec);
    return s;
}

// The id of the mount that holds what fd refers to, as /proc/self/fdinfo shows it (any
// descriptor, O_PATH ones too). 1, or 0 when it cannot be read.
int MountIdOfDescriptor(int fd, int *id)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return 0;
    char text[1024];
    ssize_t n;
    while ((n = read(info, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    close(info);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char *at = std::strstr(text, "\nmnt_id:");
    if (!at)
        return 0;
    char *end = nullptr;
    long value = std::strtol(at + 8, &end, 10);
    if (end == at + 8 || value < 0)
        return 0;
    *id = static_cast<int>(value);
    return 1;
}

// 1 when the entry is the root of a mount, 0 when not, -1 when the mount ids do not tell.
int IsMountRoot(int dirfd, const char *path, int flags, mode_t mode)
{
    int own = 0, up = 0;
    if (path[0] && !std::strchr(path, '/') && (flags & AT_SYMLINK_NOFOLLOW)) {
        // A single name, a link there not followed: the directory that holds it is dirfd.
        if (!KLT_MountIdOf(dirfd, path, 0, &own) || !KLT_MountIdOf(dirfd, "", AT_EMPTY_PATH, &up))
            return -1;
    } else if (!path[0] && (flags & AT_EMPTY_PATH) && S_ISDIR(mode)) {
        // ".." of a mount's root is in the mount above it.
        if (!KLT_MountIdOf(dirfd, "", AT_EMPTY_PATH, &own) || !KLT_MountIdOf(dirfd, "..", 0, &up))
            return -1;
    } else {
        return -1;
    }
    return own != up ? 1 : 0;
}

int DescribeByStat(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    struct stat st;
    if (fstatat(dirfd, path, &st, flags & (AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT)) != 0)
        return -1;
    std::memset(stx, 0, sizeof *stx);
    stx->stx_mask = STATX_BASIC_STATS;
    stx->stx_blksize = static_cast<unsigned>(st.st_blksize);
    stx->stx_nlink = static_cast<unsigned>(st.st_nlink);
    stx->stx_uid = st.st_uid;
    stx->stx_gid = st.st_gid;
    stx->stx_mode = static_cast<unsigned short>(st.st_mode);
    stx->stx_ino = st.st_ino;
    stx->stx_size = static_cast<unsigned long long>(st.st_size);
    stx->stx_blocks = static_cast<unsigned long long>(st.st_blocks);
    stx->stx_atime = Stamp(st.st_atim);
    stx->stx_mtime = Stamp(st.st_mtim);
    stx->stx_ctime = Stamp(st.st_ctim);
    stx->stx_rdev_major = major(st.st_rdev);
    stx->stx_rdev_minor = minor(st.st_rdev);
    stx->stx_dev_major = major(st.st_dev);
    stx->stx_dev_minor = minor(st.st_dev);
    if (mask & KLT_STATX_MOUNT_ROOT) {
        int root = IsMountRoot(dirfd, path, flags, st.st_mode);
        if (root >= 0) {
            stx->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
            if (root)
                stx->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
        }
    }
    return 0;
}

} // namespace

int KLT_Statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    if (!g_refused.load(std::memory_order_relaxed)) {
        if (RawStatx(dirfd, path, flags, mask & ~KLT_STATX_MOUNT_ROOT, stx) == 0) {
            // A kernel before STATX_ATTR_MOUNT_ROOT: worked out as the fallback does.
            if ((mask & KLT_STATX_MOUNT_ROOT) && !(stx->stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
                int root = IsMountRoot(dirfd, path, flags, stx->stx_mode);
                if (root >= 0) {
                    stx->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
                    if (root)
                        stx->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
                }
            }
            return 0;
        }
        int err = errno;
        if (IsAnswer(err)) {
            errno = err;
            return -1;
        }
        // A filter refuses every call alike; an empty path is an answer (ENOENT) wherever the
        // kernel takes the call.
        struct statx probe;
        if (RawStatx(AT_FDCWD, "", 0, STATX_TYPE, &probe) == 0 || errno != err) {
            errno = err;
            return -1;
        }
        g_refused.store(true, std::memory_order_relaxed);
    }
    return DescribeByStat(dirfd, path, flags, mask, stx);
}

int KLT_MountIdOf(int dirfd, const char *name, int flags, int *id)
{
    // No handle is asked for (a handle of 0 bytes): the call answers EOVERFLOW with the mount id.
    // AT_HANDLE_FID takes file systems that give handles only to tell files apart (an overlay).
    struct file_handle handle = {};
    for (int fid : {AT_HANDLE_FID, 0}) {
        handle.handle_bytes = 0;
        int mount = -1;
        if (name_to_handle_at(dirfd, name, &handle, &mount, flags | fid) == 0 || errno == EOVERFLOW) {
            *id = mount;
            return 1;
        }
    }
    // Refused (a sandbox), or a file system without handles: the mount /proc shows for the
    // entry, held by a descriptor of its own.
    if (!name[0] && (flags & AT_EMPTY_PATH))
        return MountIdOfDescriptor(dirfd, id);
    int fd = openat(dirfd, name, O_PATH | O_CLOEXEC | ((flags & AT_SYMLINK_FOLLOW) ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return 0;
    int known = MountIdOfDescriptor(fd, id);
    close(fd);
    return known;
}
