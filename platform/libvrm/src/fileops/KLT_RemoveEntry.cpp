#include "KLT_RemoveEntry.h"

#include "KLT_TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A private name of the temporary-file kind, ".orv-<pid>-<16 hex digits>.old", but one that no
// clean-up of stale temporary files takes for its own: an entry kept under it is the user's.
std::string PrivateName()
{
    std::string name = KLT_TempFileName();
    name.replace(name.size() - 4, 4, ".old");
    return name;
}

// Renames an entry of dirfd to a name that must be free, the entry moving as one: never by a
// link and an unlink of the old name, which may hold another entry by then. Where a file
// system has no RENAME_NOREPLACE, a rename to a name checked free. 1, or 0 with errno.
int RenameWhole(int dirfd, const char *from, const char *to)
{
    if (syscall(SYS_renameat2, dirfd, from, dirfd, to, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP)
        return 0;
    struct stat st;
    if (fstatat(dirfd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return 0;
    }
    if (errno != ENOENT)
        return 0;
    return renameat(dirfd, from, dirfd, to) == 0 ? 1 : 0;
}

bool Same(const struct stat &now, const struct stat &seen)
{
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino || (now.st_mode & S_IFMT) != (seen.st_mode & S_IFMT))
        return false;
    return !S_ISREG(seen.st_mode) || (now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                                      now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec);
}

} // namespace

int KLT_RemoveEntryIfSame(int dirfd, const char *name, const struct stat &seen, std::string *keptAs)
{
    keptAs->clear();
    std::string hidden;
    for (int attempt = 0;; ++attempt) {
        hidden = PrivateName();
        if (RenameWhole(dirfd, name, hidden.c_str()))
            break;
        if (errno != EEXIST || attempt == 16) // EEXIST: the private name was taken
            return KLT_ENTRY_FAILED;
    }
    // What the name held is now beneath the private name, and nothing else can be.
    struct stat now;
    int described = fstatat(dirfd, hidden.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (described && Same(now, seen)) {
        if (unlinkat(dirfd, hidden.c_str(), 0) == 0)
            return KLT_ENTRY_REMOVED;
        int e = errno;
        if (!RenameWhole(dirfd, hidden.c_str(), name))
            *keptAs = hidden;
        errno = e;
        return KLT_ENTRY_FAILED;
    }
    if (!RenameWhole(dirfd, hidden.c_str(), name))
        *keptAs = hidden;
    return KLT_ENTRY_CHANGED;
}

int KLT_IsRemovalName(const char *name, long *pid)
{
    // ".orv-<pid>-<16 hex digits>.old"
    if (std::strncmp(name, ".orv-", 5) != 0)
        return 0;
    char *end = nullptr;
    long value = std::strtol(name + 5, &end, 10);
    if (end == name + 5 || value <= 0 || *end != '-')
        return 0;
    const char *hex = end + 1;
    for (int i = 0; i < 16; ++i)
        if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f')))
            return 0;
    if (std::strcmp(hex + 16, ".old") != 0)
        return 0;
    if (pid)
        *pid = value;
    return 1;
}
