#include "KLT_RemovalGuard.h"

#include "KLT_Path.h"
#include "KLT_Statx.h"
#include "KLT_Trash.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// 1 when path (of any length, links followed) leads to what st describes.
bool SameAs(const struct stat &st, const char *path)
{
    if (!path || !*path)
        return false;
    int fd = KLT_OpenPathAt(path, O_PATH); // only looked at, compared by device and inode
    struct stat at;
    bool same = fd >= 0 && fstat(fd, &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino;
    if (fd >= 0)
        close(fd);
    return same;
}

} // namespace

const char *KLT_RefuseRemoval(int parent, int fd, const struct stat &st, int whole)
{
    if (S_ISDIR(st.st_mode) && SameAs(st, "/")) // the root is a directory
        return "the root directory cannot be deleted";
    if (S_ISLNK(st.st_mode))
        return nullptr; // only the link itself goes
    const bool dir = S_ISDIR(st.st_mode);
    if (dir && !whole)
        return nullptr; // only what the rules take goes; the walk leaves mounts inside alone
    if (dir && (SameAs(st, getenv("HOME")) || SameAs(st, KLT_GetAccountHome().c_str())))
        return "the home directory cannot be deleted as a whole";
    if (fd < 0)
        return "the input changed while it was checked";
    if (dir && KLT_Trash::IsTrashDir(fd, st))
        return "the trash cannot be deleted as a whole";
    // A mount point: so marked where the kernel tells, else where its mount is not that of the
    // directory that holds it, else a directory on another device than that directory (a file's
    // device alone tells nothing: an overlay shows its files' own). Where nothing tells, it is
    // taken for one.
    struct statx stx;
    int root = -1, own = 0, above = 0;
    if (KLT_Statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | KLT_STATX_MOUNT_ROOT, &stx) == 0 &&
        (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        root = (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (root < 0 && parent >= 0 && KLT_MountIdOf(fd, "", AT_EMPTY_PATH, &own) && KLT_MountIdOf(parent, "", AT_EMPTY_PATH, &above))
        root = own != above;
    struct stat up;
    if (root != 0 || (dir && parent >= 0 && fstat(parent, &up) == 0 && up.st_dev != st.st_dev))
        return dir ? "a mount point cannot be deleted as a whole" : "a mounted file cannot be deleted";
    return nullptr;
}
