// One server per directory: the server holds a lock on its configuration directory and on its
// reports directory for as long as it runs (flock, released when the process ends however it
// ends). A second server on either directory does not start; one started while the server
// before it is still ending waits for it, for a bounded time. The lock is taken on the directory
// itself, so every path to it names the same lock and no removal or replacement of a file in it
// lets a second server in; the lock file beside it names the holder, and holds between the hosts
// of a network file system (whose directory locks are each host's own) and alone where a
// directory cannot be locked.
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// Why a directory that holds the server's files may not be trusted: it is no directory, another
// user owns it, or its group or others may write to it (and so put a file of theirs in the place
// of one of the server's, or in its way); empty when it is the server user's own, closed to
// others.
std::string KLT_DirectoryDistrust(const struct stat &st);
// Why the way to a directory may not be trusted: its path is resolved from the root one name at
// a time (links followed, 40 at most; a relative path from the current directory), and each
// directory it passes through (the directory itself is for KLT_DirectoryDistrust) must belong to
// root or to the server's user and be writable by no one else, unless others may only add names
// of their own to it (the sticky bit); a link met in a directory others may write to must belong to root or to
// the server's user. Otherwise another user could put a directory of theirs in its place. A name
// that does not exist ends the walk with missing_ok (a directory still to be made) and is
// refused without. Empty when the way is safe.
std::string KLT_PathDistrust(const std::string &directory, bool missing_ok = false);

class KLT_ServerLock
{
public:
    static constexpr const char *kFileName = ".orvserver.lock";

    KLT_ServerLock() = default;
    ~KLT_ServerLock();
    KLT_ServerLock(const KLT_ServerLock &) = delete;
    KLT_ServerLock &operator=(const KLT_ServerLock &) = delete;

    // Takes the lock of the directory (a directory whose lock this object holds already counts
    // as taken, by any path to it). While another process holds it, `waiting` is told once and the lock is tried
    // again until wait_ms have passed. 0 with a message: the directory is not the server user's
    // own, closed to others (KLT_DirectoryDistrust), nor the way to it (KLT_PathDistrust), it is
    // held by another process, or the lock file is not a plain file of this user that only this
    // name links to.
    int Take(const std::string &directory, KLT_U32 wait_ms, const std::function<void(const std::string &)> &waiting,
             std::string *message);

private:
    struct Held
    {
        int dir_fd;  // of the directory, locked where its file system allows
        int file_fd; // of the lock file, locked
        dev_t dev;   // of the directory
        ino_t ino;
    };
    std::vector<Held> m_held;
};
