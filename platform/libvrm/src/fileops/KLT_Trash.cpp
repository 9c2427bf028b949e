#include "KLT_Trash.h"

#include "KLT_Path.h"
#include "KLT_TempFiles.h"
#include "KLT_Time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

KLT_U64 DevOf(const struct stat &st) { return static_cast<KLT_U64>(st.st_dev); }

int MakeDirs(const std::string &path, mode_t mode)
{
    std::string cur;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        cur = path.substr(0, end);
        if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return 0;
        at = end + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory `name` beneath dirfd, made when missing, as an O_PATH descriptor: never through
// a link, and a directory on the device `dev`. With own set it must also be this user's and
// writable by nobody else (anyone may make entries where a volume's trash lives). -1 otherwise.
int OpenTrashDir(int dirfd, const char *name, KLT_U64 dev, bool own)
{
    if (mkdirat(dirfd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    int fd = openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || DevOf(st) != dev ||
                    (own && (st.st_uid != getuid() || (st.st_mode & 022))))) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The top directory of the file system that holds dirfd (the last directory above it on the
// same device), and how many levels above dirfd it is.
int OpenTopDir(int dirfd, KLT_U64 dev, size_t *levels)
{
    *levels = 0;
    int cur = openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (cur < 0 || fstat(cur, &st) != 0 || DevOf(st) != dev) {
        if (cur >= 0)
            close(cur);
        return -1;
    }
    for (;;) {
        int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat ust;
        if (up < 0 || fstat(up, &ust) != 0 || DevOf(ust) != dev || ust.st_ino == st.st_ino) {
            if (up >= 0)
                close(up);
            return cur;
        }
        close(cur);
        cur = up;
        st = ust;
        ++*levels;
    }
}

// 1 when path leads to the directory fd holds.
bool IsSameDir(const std::string &path, int fd)
{
    struct stat a, b;
    int at = KLT_OpenPathAt(path.c_str(), O_PATH | O_DIRECTORY);
    bool same = at >= 0 && fstat(at, &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (at >= 0)
        close(at);
    return same;
}

// path without its last `count` names ("/" when nothing is left); "" when it has fewer.
std::string DropNames(const std::string &path, size_t count)
{
    size_t end = path.size();
    for (size_t i = 0; i < count; ++i) {
        size_t slash = end ? path.rfind('/', end - 1) : std::string::npos;
        if (slash == std::string::npos)
            return std::string();
        end = slash;
    }
    return end == 0 ? std::string("/") : path.substr(0, end);
}

} // namespace

KLT_Trash::~KLT_Trash()
{
    for (auto &b : m_bins) {
        if (b.second.files >= 0)
            close(b.second.files);
        if (b.second.info >= 0)
            close(b.second.info);
    }
}

std::string KLT_Trash::Encode(const char *path)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-_.~/", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string KLT_Trash::HomeTrash()
{
    const char *data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/Trash";
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/share/Trash";
}

int KLT_Trash::OpenBin(int dirfd, KLT_U64 dev, Bin *bin)
{
    bin->files = OpenTrashDir(dirfd, "files", dev, false);
    bin->info = bin->files >= 0 ? OpenTrashDir(dirfd, "info", dev, false) : -1;
    if (bin->info < 0) {
        if (bin->files >= 0)
            close(bin->files);
        bin->files = -1;
        return 0;
    }
    return 1;
}

KLT_Trash::Bin *KLT_Trash::GetBin(KLT_U64 dev, int dirfd, const char *path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_bins.find(dev);
    if (it != m_bins.end())
        return it->second.files >= 0 ? &it->second : nullptr;
    Bin found;
    std::string home = HomeTrash();
    struct stat st;
    // The home trash serves its own file system.
    std::string probe = home;
    while (lstat(probe.c_str(), &st) != 0 && probe.size() > 1)
        probe = probe.substr(0, probe.rfind('/') ? probe.rfind('/') : 1);
    if (DevOf(st) == dev && MakeDirs(home, 0700)) {
        int fd = open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && fstat(fd, &st) == 0 && DevOf(st) == dev && OpenBin(fd, dev, &found)) {
            close(fd);
            auto &slot = m_bins[dev] = found;
            return &slot;
        }
        if (fd >= 0)
            close(fd);
    }
    // Another mount: $topdir/.Trash/$uid when .Trash is a sticky directory, else .Trash-$uid,
    // made and opened beneath the top directory, never through a link.
    size_t levels = 0;
    int top = OpenTopDir(dirfd, dev, &levels);
    char uid[32];
    std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    int bin = -1;
    int shared = top >= 0 ? openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (shared >= 0 && fstat(shared, &st) == 0 && (st.st_mode & S_ISVTX) && DevOf(st) == dev) {
        if (m_makeHook)
            m_makeHook();
        bin = OpenTrashDir(shared, uid, dev, true);
    }
    if (shared >= 0)
        close(shared);
    if (bin < 0 && top >= 0) {
        std::string name = std::string(".Trash-") + uid;
        if (m_makeHook)
            m_makeHook();
        bin = OpenTrashDir(top, name.c_str(), dev, true);
    }
    if (bin >= 0 && OpenBin(bin, dev, &found)) {
        // Paths in the trash are relative to the top directory, `levels` names above the
        // directory of the entry, when the path names it there; else (a link on the way) they
        // stay absolute.
        found.top = DropNames(path, levels + 1);
        if (found.top.empty() || !IsSameDir(found.top, top))
            found.top = "/";
    }
    if (top >= 0)
        close(top);
    if (bin >= 0)
        close(bin);
    auto &slot = m_bins[dev] = found;
    return slot.files >= 0 ? &slot : nullptr;
}

int KLT_Trash::Move(int dirfd, const char *name, const char *path)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    Bin *bin = GetBin(DevOf(st), dirfd, path);
    if (!bin) {
        errno = EXDEV;
        return 0;
    }
    std::string shown = path;
    if (!bin->top.empty() && bin->top != "/" && shown.compare(0, bin->top.size() + 1, bin->top + "/") == 0)
        shown = shown.substr(bin->top.size() + 1);
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string info = "[Trash Info]\nPath=" + Encode(shown.c_str()) + "\nDeletionDate=" + date + "\n";
    std::string base = name;
    if (base.size() > 200)
        base.resize(200);
    for (unsigned n = 1; n < 100000; ++n) {
        std::string entry = n == 1 ? base : base + "." + std::to_string(n);
        std::string infoName = entry + ".trashinfo";
        int fd = openat(bin->info, infoName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return 0;
        }
        bool written = write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size()) && fsync(fd) == 0;
        int werr = errno;
        close(fd);
        if (!written) {
            unlinkat(bin->info, infoName.c_str(), 0);
            errno = werr;
            return 0;
        }
        if (KLT_RenameNoReplace(dirfd, name, bin->files, entry.c_str()))
            return 1;
        int err = errno;
        unlinkat(bin->info, infoName.c_str(), 0);
        if (err != EEXIST) {
            errno = err;
            return 0;
        }
    }
    errno = EEXIST;
    return 0;
}
