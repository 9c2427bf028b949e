#include "KLT_RemovalGuard.h"

#include "KLT_Path.h"
#include "KLT_Trash.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

bool SameAs(const struct stat &a, const char *path)
{
    struct stat b;
    return path && *path && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

const char *KLT_RefuseRemoval(const char *path, const struct stat &st, int whole)
{
    if (SameAs(st, "/"))
        return "the root directory cannot be deleted";
    if (!whole || !S_ISDIR(st.st_mode))
        return nullptr;
    if (SameAs(st, getenv("HOME")))
        return "the home directory cannot be deleted as a whole";
    std::string trash = KLT_Trash::HomeTrash();
    if (SameAs(st, trash.c_str()) || SameAs(st, (trash + "/files").c_str()) || SameAs(st, (trash + "/info").c_str()))
        return "the trash cannot be deleted as a whole";
    // Whether it is a mount point is read from the directory recorded, never from whatever
    // the path leads to by now.
    int fd = KLT_OpenPathAt(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct statx stx;
    struct stat now, up;
    bool same = fd >= 0 && fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    const char *why = nullptr;
    if (!same)
        why = "the input changed while it was checked";
    else if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) == 0 && (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
             (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        why = "a mount point cannot be deleted as a whole";
    else if (fstatat(fd, "..", &up, 0) == 0 && up.st_dev != st.st_dev)
        why = "a mount point cannot be deleted as a whole";
    if (fd >= 0)
        close(fd);
    return why;
}
