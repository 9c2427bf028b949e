#include "KLT_Trash.h"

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

// The mount point that holds path: walk up while the device stays the same.
std::string TopDir(const char *path, KLT_U64 dev)
{
    std::string cur(path);
    for (;;) {
        size_t slash = cur.rfind('/');
        if (slash == std::string::npos || cur == "/")
            return "/";
        std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
        struct stat st;
        if (lstat(parent.c_str(), &st) != 0 || DevOf(st) != dev)
            return cur;
        if (parent == "/")
            return "/";
        cur = parent;
    }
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

int KLT_Trash::OpenBin(const std::string &dir, Bin *bin)
{
    if (!MakeDirs(dir + "/files", 0700) || !MakeDirs(dir + "/info", 0700))
        return 0;
    bin->files = open((dir + "/files").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bin->info = open((dir + "/info").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (bin->files < 0 || bin->info < 0) {
        if (bin->files >= 0)
            close(bin->files);
        if (bin->info >= 0)
            close(bin->info);
        bin->files = bin->info = -1;
        return 0;
    }
    return 1;
}

KLT_Trash::Bin *KLT_Trash::GetBin(KLT_U64 dev, const char *path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_bins.find(dev);
    if (it != m_bins.end())
        return it->second.files >= 0 ? &it->second : nullptr;
    Bin bin;
    std::string home = HomeTrash();
    struct stat st;
    // The home trash serves its own file system.
    std::string probe = home;
    while (lstat(probe.c_str(), &st) != 0 && probe.size() > 1)
        probe = probe.substr(0, probe.rfind('/') ? probe.rfind('/') : 1);
    if (DevOf(st) == dev) {
        if (OpenBin(home, &bin) && fstatat(bin.files, "", &st, AT_EMPTY_PATH) == 0 && DevOf(st) == dev) {
            bin.top.clear();
            auto &slot = m_bins[dev] = bin;
            return &slot;
        }
    }
    // Another mount: $topdir/.Trash/$uid when .Trash is a sticky directory, else .Trash-$uid.
    std::string top = TopDir(path, dev);
    std::string base = top == "/" ? "" : top;
    char uid[32];
    std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    std::string shared = base + "/.Trash";
    Bin found;
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && DevOf(st) == dev) {
        // $topdir/.Trash/$uid must be the user's own directory, not a link: anyone may make
        // entries in the sticky .Trash.
        std::string dir = shared + "/" + uid;
        mkdir(dir.c_str(), 0700);
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && DevOf(st) == dev &&
            OpenBin(dir, &found)) {
            struct stat again;
            if (fstatat(found.files, "..", &again, 0) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino)
                found.top = top;
            else {
                close(found.files);
                close(found.info);
                found = Bin{};
            }
        }
    }
    if (found.files < 0) {
        std::string dir = base + "/.Trash-" + uid;
        if (lstat(dir.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != getuid())) {
            m_bins[dev] = Bin{};
            return nullptr;
        }
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            m_bins[dev] = Bin{};
            return nullptr;
        }
        if (OpenBin(dir, &found))
            found.top = top;
    }
    if (found.files >= 0 && (fstatat(found.files, "", &st, AT_EMPTY_PATH) != 0 || DevOf(st) != dev)) {
        close(found.files);
        close(found.info);
        found = Bin{};
    }
    auto &slot = m_bins[dev] = found;
    return slot.files >= 0 ? &slot : nullptr;
}

int KLT_Trash::Move(int dirfd, const char *name, const char *path)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    Bin *bin = GetBin(DevOf(st), path);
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
