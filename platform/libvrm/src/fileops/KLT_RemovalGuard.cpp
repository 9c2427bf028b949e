#include "KLT_RemovalGuard.h"

#include "KLT_Path.h"
#include "KLT_Statx.h"
#include "KLT_Trash.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// 1 when path (of any length, links followed) leads to what st describes, 0 when it does not or
// names nothing, -1 (errno set) when that cannot be told.
int SameAs(const struct stat &st, const char *path)
{
    if (!path || !*path)
        return 0;
    int fd = KLT_OpenPathAt(path, O_PATH); // only looked at, compared by device and inode
    if (fd < 0)
        return KLT_Trash::NoneThere(errno) ? 0 : -1;
    struct stat at;
    const int same = fstat(fd, &at) != 0 ? -1 : at.st_dev == st.st_dev && at.st_ino == st.st_ino ? 1 : 0;
    close(fd);
    return same;
}

// The reason to refuse an input that a look (as SameAs answers) found to be what `is` names, or
// could not tell it from that (the input is then refused too: the guard fails closed).
const char *Judged(int look, const char *is, const char *what)
{
    if (look > 0)
        return is;
    if (look == 0)
        return nullptr;
    thread_local std::string untold;
    untold = std::string("it cannot be told whether it is ") + what + " (" + std::strerror(errno) + ")";
    return untold.c_str();
}

// 1 when the description tells the entry is the root of a mount, 0 when it tells it is not, -1
// when it does not tell.
int MountRoot(const struct statx &stx)
{
    if (!(stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return -1;
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

const char kMountedFile[] = "a mounted file cannot be deleted";

} // namespace

const char *KLT_RefuseRemoval(int parent, int fd, const struct stat &st, int whole)
{
    const bool dir = S_ISDIR(st.st_mode);
    if (dir) // the root is a directory
        if (const char *why = Judged(SameAs(st, "/"), "the root directory cannot be deleted", "the root directory"))
            return why;
    if (S_ISLNK(st.st_mode))
        return nullptr; // only the link itself goes
    if (dir && !whole)
        return nullptr; // only what the rules take goes; the walk leaves mounts inside alone
    if (dir) {
        const char *home = "the home directory cannot be deleted as a whole";
        if (const char *why = Judged(SameAs(st, getenv("HOME")), home, "the home directory"))
            return why;
        if (const char *why = Judged(SameAs(st, KLT_GetAccountHome().c_str()), home, "the home directory"))
            return why;
    }
    if (fd < 0)
        return "the input changed while it was checked";
    if (dir)
        if (const char *why = Judged(KLT_Trash::IsTrashDir(fd, st), "the trash cannot be deleted as a whole", "a trash"))
            return why;
    // A mount point: so marked where the kernel tells, else where its mount is not that of the
    // directory that holds it, else a directory on another device than that directory (a file's
    // device alone tells nothing: an overlay shows its files' own). Where nothing tells, it is
    // taken for one.
    struct statx stx;
    int root = -1, own = 0, above = 0;
    if (KLT_Statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | KLT_STATX_MOUNT_ROOT, &stx) == 0)
        root = MountRoot(stx);
    if (root < 0 && parent >= 0 && KLT_MountIdOf(fd, "", AT_EMPTY_PATH, &own) && KLT_MountIdOf(parent, "", AT_EMPTY_PATH, &above))
        root = own != above;
    struct stat up;
    if (root != 0 || (dir && parent >= 0 && fstat(parent, &up) == 0 && up.st_dev != st.st_dev))
        return dir ? "a mount point cannot be deleted as a whole" : kMountedFile;
    return nullptr;
}

int KLT_RefuseRemovalOf(const struct statx &stx, const char **why)
{
    *why = nullptr;
    if (S_ISDIR(stx.stx_mode))
        return 0;
    if (S_ISLNK(stx.stx_mode))
        return 1; // only the link itself goes
    const int root = MountRoot(stx);
    if (root < 0)
        return 0;
    *why = root ? kMountedFile : nullptr;
    return 1;
}
