#include "KLT_ServerLock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Who holds the directory: the process that the kernel lists as holding its lock, else the
// process id that the holder wrote into the lock file (which may have been removed or replaced).
std::string Holder(int fd, const struct stat &dir)
{
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", ::major(dir.st_dev), ::minor(dir.st_dev),
                  static_cast<unsigned long long>(dir.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        // Waiters' lines ("N: -> FLOCK ...") are passed by.
        if (in >> number >> kind >> mode >> access >> pid >> file && kind == "FLOCK" && file == key && pid > 0 &&
            pid != ::getpid())
            return "process " + std::to_string(pid);
    }
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pid += text[i];
    return pid.empty() ? std::string("another process") : "process " + pid;
}

// One try at an exclusive lock: 1 taken, 0 held by another, -1 failed (errno set).
int TryLock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? 0 : -1;
    }
    return 1;
}

} // namespace

std::string KLT_DirectoryDistrust(const struct stat &st)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (!S_ISDIR(st.st_mode))
        return "it is not a directory";
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to the server's user " +
               std::to_string(::geteuid());
    if (st.st_mode & S_IWOTH)
        return std::string("others may write to it (mode ") + mode + ")";
    if (st.st_mode & S_IWGRP)
        return std::string("its group may write to it (mode ") + mode + ")";
    return std::string();
}

namespace {

// Why a directory on the way to another may not be trusted: another user than root or the
// server's own may rename what it holds, and so may anyone its mode lets write to it, unless
// the sticky bit keeps them to their own names.
std::string WayDistrust(const std::string &path, const struct stat &st)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return path + " on the way to it belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return path + " on the way to it may be written by " + (st.st_mode & S_IWOTH ? "others" : "its group") +
               " (mode " + mode + ", no sticky bit)";
    return std::string();
}

} // namespace

std::string KLT_PathDistrust(const std::string &directory, bool missing_ok)
{
    std::string path = directory;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return std::string("the current directory cannot be read (") + std::strerror(errno) + ")";
        path = std::string(cwd) + "/" + path;
    }
    // The names still to walk, the next last; the directory reached so far.
    std::vector<std::string> names;
    auto push = [&](const std::string &text) {
        std::vector<std::string> parts;
        for (size_t at = 0; at <= text.size();) {
            const size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at)
                parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    std::string reached = "/";
    struct stat st {};
    if (::lstat("/", &st) != 0)
        return std::string("/ cannot be read (") + std::strerror(errno) + ")";
    if (std::string why = WayDistrust("/", st); !why.empty())
        return why;
    bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; // others may add names to it
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.back();
        names.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            reached = reached.substr(0, std::max<size_t>(1, reached.rfind('/')));
            if (::lstat(reached.c_str(), &st) != 0)
                return reached + " cannot be read (" + std::strerror(errno) + ")";
            shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            continue;
        }
        const std::string next = (reached == "/" ? "" : reached) + "/" + name;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT && missing_ok)
                return std::string();
            return next + " cannot be read (" + std::strerror(errno) + ")";
        }
        if (S_ISLNK(st.st_mode)) {
            // In a directory others may add names to, only a link of root or the server's user
            // stays what it was.
            if (shared && st.st_uid != 0 && st.st_uid != ::geteuid())
                return next + " on the way to it is a link of user " + std::to_string(st.st_uid) +
                       " in a directory others may write to";
            char target[4096];
            const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
            if (n < 0 || ++links > 40)
                return next + " on the way to it cannot be followed";
            target[n] = 0;
            if (target[0] == '/')
                reached = "/";
            push(target);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return next + " on the way to it is not a directory";
        // The directory itself is judged by its caller (KLT_DirectoryDistrust).
        if (std::string why = names.empty() ? std::string() : WayDistrust(next, st); !why.empty())
            return why;
        reached = next;
        shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    }
    return std::string();
}

KLT_ServerLock::~KLT_ServerLock()
{
    for (const Held &h : m_held) {
        ::close(h.file_fd);
        ::close(h.dir_fd);
    }
}

int KLT_ServerLock::Take(const std::string &directory, KLT_U32 wait_ms,
                         const std::function<void(const std::string &)> &waiting, std::string *message)
{
    const std::string path = directory + "/" + kFileName;
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat dir_st {};
    if (dir < 0 || ::fstat(dir, &dir_st) != 0) {
        *message = "cannot open " + directory + " (" + std::strerror(errno) + ")";
        if (dir >= 0)
            ::close(dir);
        return 0;
    }
    // The directory opened is the one judged: another user who may write there could plant the
    // lock file, or a file of the server's, in any form; and so is the way to it, where another
    // could put a directory of theirs in its place.
    std::string why = KLT_DirectoryDistrust(dir_st);
    if (why.empty())
        why = KLT_PathDistrust(directory);
    if (!why.empty()) {
        *message = directory + " is refused: " + why;
        ::close(dir);
        return 0;
    }
    for (const Held &h : m_held) {
        if (h.dev == dir_st.st_dev && h.ino == dir_st.st_ino) {
            ::close(dir);
            return 1;
        }
    }
    // Never through a link, never blocking on a FIFO put there; a file to write only after the
    // checks below.
    int fd = ::openat(dir, kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        *message = "cannot open the lock file " + path + " (" + std::strerror(errno) + ")";
        ::close(dir);
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        ::close(dir);
        *message = "the lock file " + path + " is not a plain file of the server's user";
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool told = false, dir_locked = false, file_locked = false;
    // Where flock on a directory is refused the lock file holds alone. On NFS a directory's
    // lock is seen by the processes of its own host only, the lock file's by every host.
    bool dir_lockable = true;
    for (;;) {
        int got = 1;
        if (dir_lockable && !dir_locked) {
            got = TryLock(dir);
            dir_locked = got == 1;
            if (got < 0) {
                dir_lockable = false;
                got = 1;
            }
        }
        if (got == 1 && !file_locked) {
            got = TryLock(fd);
            file_locked = got == 1;
        }
        if (got == 1)
            break;
        if (got < 0 || std::chrono::steady_clock::now() >= deadline) {
            *message = got < 0 ? "cannot lock " + path + " (" + std::strerror(errno) + ")"
                               : "another server (" + Holder(fd, dir_st) + ") uses " + directory + "; stop it first";
            ::close(fd);
            ::close(dir);
            return 0;
        }
        if (!told && waiting) {
            waiting(directory + " is in use by " + Holder(fd, dir_st) + "; waiting up to " + std::to_string(wait_ms / 1000) +
                    " s for it to end");
            told = true;
        }
        // The server before this one is ending: its lock goes when its process does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Who holds it, for the message of the next server that tries.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds without the text.
    }
    m_held.push_back({dir, fd, dir_st.st_dev, dir_st.st_ino});
    return 1;
}
