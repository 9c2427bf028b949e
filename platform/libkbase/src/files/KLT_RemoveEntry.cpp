#include "KLT_RemoveEntry.h"

#include "KLT_TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Same(const struct stat &now, const struct stat &seen, int inodeOnly)
{
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino || (now.st_mode & S_IFMT) != (seen.st_mode & S_IFMT))
        return false;
    return inodeOnly || !S_ISREG(seen.st_mode) ||
           (now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
            now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec);
}

} // namespace

// Of the temporary-file kind, ".orv-<pid>-<16 hex digits>.old", but one that no clean-up of
// stale temporary files takes for its own: an entry kept under it is the user's.
std::string KLT_RemovalName()
{
    std::string name = KLT_TempFileName();
    name.replace(name.size() - 4, 4, ".old");
    return name;
}

int KLT_RemoveEntryIfSame(int dirfd, const char *name, const struct stat &seen, std::string *keptAs, int inodeOnly)
{
    keptAs->clear();
    std::string hidden;
    for (int attempt = 0;; ++attempt) {
        hidden = KLT_RemovalName();
        if (KLT_RenameWhole(dirfd, name, dirfd, hidden.c_str()))
            break;
        if (errno != EEXIST || attempt == 16) // EEXIST: the private name was taken
            return KLT_ENTRY_FAILED;
    }
    // What the name held is now beneath the private name, and nothing else can be.
    struct stat now;
    int described = fstatat(dirfd, hidden.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (described && Same(now, seen, inodeOnly)) {
        if (unlinkat(dirfd, hidden.c_str(), 0) == 0)
            return KLT_ENTRY_REMOVED;
        int e = errno;
        if (!KLT_RenameWhole(dirfd, hidden.c_str(), dirfd, name))
            *keptAs = hidden;
        errno = e;
        return KLT_ENTRY_FAILED;
    }
    if (!KLT_RenameWhole(dirfd, hidden.c_str(), dirfd, name))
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
