#include "KLT_Trash.h"

#include "KLT_CarryMeta.h"
#include "KLT_Path.h"
#include "KLT_TempFiles.h"
#include "KLT_Time.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

KLT_U64 DevOf(const struct stat &st) { return static_cast<KLT_U64>(st.st_dev); }

// Makes the home trash by the path the user's settings give (links on it are the user's own).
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
// writable by nobody else (anyone may make entries where a volume's trash lives). -1 otherwise,
// with what is wrong with it in *why (to follow the directory's name).
int OpenTrashDir(int dirfd, const char *name, KLT_U64 dev, bool own, std::string *why)
{
    why->clear();
    if (mkdirat(dirfd, name, 0700) != 0 && errno != EEXIST) {
        *why = std::string("cannot be made: ") + std::strerror(errno);
        return -1;
    }
    int fd = openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        int error = errno;
        // Only to tell why: what the name holds (the descriptor alone decides).
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)))
            *why = S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a directory";
        else
            *why = std::string("cannot be opened: ") + std::strerror(error);
        errno = error;
        return -1;
    }
    if (fstat(fd, &st) != 0)
        *why = std::string("cannot be read: ") + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        *why = "is not a directory";
    else if (DevOf(st) != dev)
        *why = "is on another file system";
    else if (own && st.st_uid != getuid())
        *why = "belongs to another user";
    else if (own && (st.st_mode & 022))
        *why = "may be written to by other users";
    if (!why->empty()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The top directory of the file system that holds dirfd (the last directory above it on the
// same device), and how many levels above dirfd it is; -1 with errno when a directory on the way
// cannot be opened (which is no top).
int OpenTopDir(int dirfd, KLT_U64 dev, size_t *levels)
{
    *levels = 0;
    int cur = openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (cur < 0 || fstat(cur, &st) != 0 || DevOf(st) != dev) {
        const int error = cur < 0 || DevOf(st) == dev ? errno : ESTALE;
        if (cur >= 0)
            close(cur);
        errno = error;
        return -1;
    }
    for (;;) {
        int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat ust;
        if (up < 0 || fstat(up, &ust) != 0) {
            const int error = errno;
            if (up >= 0)
                close(up);
            close(cur);
            errno = error;
            return -1;
        }
        if (DevOf(ust) != dev || ust.st_ino == st.st_ino) {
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
    // A journal still held is left for the next run to settle.
    for (auto &b : m_bins)
        for (int fd : {b.second.dir, b.second.files, b.second.info, b.second.journal})
            if (fd >= 0)
                close(fd);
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
    // $HOME unset or naming no directory: the account's home, never "/" or a path made up.
    std::string home = KLT_GetHomeDir();
    if (home.empty())
        return std::string();
    return (home == "/" ? std::string() : home) + "/.local/share/Trash";
}

int KLT_Trash::OpenBin(int dirfd, KLT_U64 dev, Bin *bin)
{
    std::string why;
    bin->files = OpenTrashDir(dirfd, "files", dev, false, &why);
    bin->info = bin->files >= 0 ? OpenTrashDir(dirfd, "info", dev, false, &why) : -1;
    if (bin->info < 0) {
        if (bin->files >= 0)
            close(bin->files);
        bin->files = -1;
        bin->refused = std::string("its files or info directory ") + why;
        return 0;
    }
    bin->numbersKept = KLT_KeepsInodeNumbers(bin->files);
    bin->dir = fcntl(dirfd, F_DUPFD_CLOEXEC, 0); // none: no journal for its batches
    if (bin->dir >= 0)
        SettleJournals(*bin);
    return 1;
}

namespace {

// Journals are named kJournal and a random part. Each line is "\n<entry> <info text>\n" for a
// name taken for an entry, "\n!<entry> <info text>\n" where it is not taken for it after all
// (found taken, or its info removed), both percent-encoded: a line cut short by a kill ends in
// no newline, and the next starts anew.
const char kJournal[] = "journal.";
// No line written is longer: a name and an info text, percent-encoded, its path a long one.
constexpr size_t kLongestLine = 1 << 20;

// 1 for a byte a journal's line holds: what Encode writes, '%', the space between a name and
// its text, and the '!' of one given up.
bool InJournal(char c)
{
    return c != '\0' && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.~/% !", c));
}

// The bytes that Encode gives as they are, and "%XX" back; 0 for anything Encode never writes.
bool Decode(const std::string &in, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out->push_back(static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.~/", c)) {
            out->push_back(c);
        } else {
            return false;
        }
    }
    return true;
}

// 1 when the file `name` of dir is a regular file that holds one of `wants` or the start of
// one (a write cut short), never through a link; 0 when it is not there or holds anything
// else, -1 (errno set) when that cannot be told.
int HoldsPartOf(int dir, const char *name, const std::vector<std::string> &wants)
{
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? 0 : -1;
    size_t longest = 0;
    for (const std::string &want : wants)
        longest = std::max(longest, want.size());
    struct stat st;
    int holds = fstat(fd, &st) != 0 ? -1 : S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= longest;
    if (holds > 0) {
        std::string text(longest + 1, '\0'); // one more: a file grown since is told
        size_t at = 0;
        ssize_t n = 0;
        while (at < text.size() && (n = read(fd, &text[at], text.size() - at)) > 0)
            at += static_cast<size_t>(n);
        text.resize(at);
        holds = n < 0 ? -1 : std::any_of(wants.begin(), wants.end(), [&](const std::string &want) {
            return want.compare(0, text.size(), text) == 0 && text.size() <= want.size();
        });
    }
    const int error = errno;
    close(fd);
    errno = error;
    return holds;
}

} // namespace

void KLT_Trash::SettleJournals(const Bin &bin)
{
    int own = openat(bin.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *list = own >= 0 ? fdopendir(own) : nullptr;
    if (!list) {
        if (own >= 0)
            close(own);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *d = readdir(list))
        if (std::strncmp(d->d_name, kJournal, sizeof kJournal - 1) == 0)
            names.emplace_back(d->d_name);
    closedir(list);
    for (const std::string &name : names) {
        // Held by a run that goes on (or one that cannot be told): left alone. Once locked, it
        // must still be the file at its name: its maker removes it when its batch ends.
        int fd = openat(bin.dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st, at;
        if (fd < 0)
            continue;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 ||
            st.st_nlink == 0 || fstatat(bin.dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 ||
            !IsSameEntry(at, st)) {
            close(fd);
            continue;
        }
        // Only whole lines, in order: the names taken and not given up again. Read piece by
        // piece: a byte no line holds, or a line longer than any written, is no journal of
        // ours (a damaged or foreign file, however large): it is left alone.
        std::map<std::string, std::vector<std::string>> taken; // by name: what was written there
        auto take = [&](const std::string &text) {
            const bool given = !text.empty() && text[0] == '!';
            const std::string line = text.substr(given);
            const size_t space = line.find(' ');
            std::string entry, info;
            if (space == std::string::npos || !Decode(line.substr(0, space), &entry) || entry.empty() ||
                entry == "." || entry == ".." || entry.find('/') != std::string::npos ||
                !Decode(line.substr(space + 1), &info) || info.empty() || info.back() != '\n')
                return;
            std::vector<std::string> &infos = taken[entry];
            auto it = std::find(infos.begin(), infos.end(), info);
            if (!given)
                infos.push_back(info);
            else if (it != infos.end())
                infos.erase(it);
        };
        bool settled = true, foreign = false;
        std::string line;
        char piece[16384];
        for (ssize_t n; !foreign && (n = read(fd, piece, sizeof piece)) != 0;) {
            if (n < 0) {
                settled = false;
                break;
            }
            for (ssize_t i = 0; i < n && !foreign; ++i) {
                const char c = piece[i];
                if (c == '\n') {
                    take(line);
                    line.clear();
                } else if (!InJournal(c) || line.size() >= kLongestLine) {
                    foreign = true;
                } else {
                    line.push_back(c);
                }
            }
        }
        if (foreign) {
            close(fd);
            continue;
        }
        // An info is removed only while it holds what the journal says was written, or the start
        // of it (its name was then this run's, taken by an exclusive create, and nobody else
        // writes there until it goes), and its entry is not in files/. What cannot be told keeps
        // the journal for the next run.
        for (const auto &[entry, infos] : taken) {
            struct stat there;
            if (infos.empty())
                continue;
            if (fstatat(bin.files, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
                continue; // it went in: its info stays
            if (errno != ENOENT) {
                settled = false;
                continue;
            }
            const std::string infoName = entry + ".trashinfo";
            const int ours = HoldsPartOf(bin.info, infoName.c_str(), infos);
            if (ours < 0 || (ours > 0 && unlinkat(bin.info, infoName.c_str(), 0) != 0 && errno != ENOENT))
                settled = false;
        }
        if (settled)
            unlinkat(bin.dir, name.c_str(), 0);
        close(fd);
    }
}

int KLT_Trash::OpenJournal(Bin *bin)
{
    static std::atomic<unsigned> made{0};
    for (int tries = 0; tries < 8; ++tries) {
        KLT_U64 random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = (static_cast<KLT_U64>(getpid()) << 32) ^ static_cast<KLT_U64>(time(nullptr)) ^ made++;
        char name[64];
        std::snprintf(name, sizeof name, "%s%016llx", kJournal, static_cast<unsigned long long>(random));
        int fd = openat(bin->dir, name, O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return 0;
        // Another run settling journals may have taken it between the create and the lock.
        struct stat st;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool taken = errno == EWOULDBLOCK;
            if (!taken)
                unlinkat(bin->dir, name, 0);
            close(fd);
            if (taken)
                continue;
            return 0;
        }
        if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        bin->journal = fd;
        bin->journalName = name;
        return 1;
    }
    return 0;
}

int KLT_Trash::Note(const Entry &e, const std::string &entry, bool taken)
{
    const std::string line = std::string(taken ? "\n" : "\n!") + Encode(entry.c_str()) + " " + Encode(e.info.c_str()) + "\n";
    std::lock_guard<std::mutex> lock(m_lock);
    if (e.bin->journal < 0)
        return 1; // none could be made: as without one
    if (write(e.bin->journal, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
        return 1;
    if (errno == 0)
        errno = EIO;
    return 0;
}

void KLT_Trash::EndBatch()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto &b : m_bins) {
        Bin &bin = b.second;
        if (bin.journal >= 0) {
            unlinkat(bin.dir, bin.journalName.c_str(), 0); // then the lock goes
            close(bin.journal);
        }
        bin.journal = -1;
        bin.journalName.clear();
        bin.unjournaled = false;
    }
}

int KLT_Trash::IsTrashDir(int fd, const struct stat &st)
{
    if (!S_ISDIR(st.st_mode))
        return 0;
    // Each look answers 1 (it is), 0 (it is not, or nothing this user could use is there) or -1
    // (it cannot be told: out of descriptors, memory, ...).
    auto open = [](int at, const char *name, int *dir) {
        *dir = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return *dir >= 0 ? 1 : NoneThere(errno) ? 0 : -1;
    };
    auto is = [&](int dir) {
        struct stat found;
        return fstat(dir, &found) != 0 ? -1 : found.st_dev == st.st_dev && found.st_ino == st.st_ino ? 1 : 0;
    };
    auto same = [&](int at, const char *name) {
        int dir;
        int hit = open(at, name, &dir);
        if (hit <= 0)
            return hit;
        hit = is(dir);
        // A trash's own files/ and info/ are the trash too.
        for (const char *part : {"files", "info"}) {
            int sub;
            if (hit == 0 && (hit = open(dir, part, &sub)) > 0) {
                hit = is(sub);
                close(sub);
            }
        }
        close(dir);
        return hit;
    };
    // The home trash, by the path the user's settings give (links there are the user's own).
    std::string home = HomeTrash();
    int homeFd = home.empty() ? -1 : KLT_OpenPathAt(home.c_str(), O_PATH | O_DIRECTORY); // only looked at, by identity
    if (homeFd < 0 && !home.empty() && !NoneThere(errno))
        return -1;
    int hit = homeFd >= 0 ? same(homeFd, ".") : 0;
    if (homeFd >= 0)
        close(homeFd);
    if (hit)
        return hit;
    // This user's trash at the top of the file system that holds fd.
    size_t levels = 0;
    int top = OpenTopDir(fd, DevOf(st), &levels);
    if (top < 0)
        return -1;
    char uid[32];
    std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    std::string own = std::string(".Trash-") + uid;
    hit = same(top, own.c_str());
    int shared = -1;
    if (hit == 0 && (hit = open(top, ".Trash", &shared)) > 0) {
        hit = same(shared, uid);
        close(shared);
    }
    close(top);
    return hit;
}

KLT_Trash::Bin *KLT_Trash::GetBin(KLT_U64 dev, int dirfd, const char *path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_bins.find(dev);
    if (it != m_bins.end())
        return &it->second;
    Bin found;
    std::string home = HomeTrash();
    struct stat st;
    // The home trash serves its own file system. It is made and opened by the path the user's
    // settings give: a link on that path is the user's own.
    std::string probe = home;
    bool probed = false;
    while (!probe.empty() && !(probed = lstat(probe.c_str(), &st) == 0) && probe.size() > 1)
        probe = probe.substr(0, probe.rfind('/') ? probe.rfind('/') : 1);
    if (probed && DevOf(st) == dev && MakeDirs(home, 0700)) {
        int fd = open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); // the user's own path, as above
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
    const int topError = top < 0 ? errno : 0;
    if (topError == EMFILE || topError == ENFILE || topError == ENOMEM) {
        // Out of descriptors or memory for now: that is the reason, and no answer to keep.
        thread_local Bin passing;
        passing = Bin();
        passing.refused = std::string(std::strerror(topError)) + " (ERR:" + std::to_string(topError) + ")";
        return &passing;
    }
    char uid[32];
    std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    std::string name = std::string(".Trash-") + uid;
    int bin = -1;
    std::string why;
    int shared = top >= 0 ? openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (shared >= 0 && fstat(shared, &st) == 0 && (st.st_mode & S_ISVTX) && DevOf(st) == dev) {
        if (m_makeHook)
            m_makeHook();
        bin = OpenTrashDir(shared, uid, dev, true, &why);
    }
    if (shared >= 0)
        close(shared);
    if (bin < 0 && top >= 0) {
        if (m_makeHook)
            m_makeHook();
        bin = OpenTrashDir(top, name.c_str(), dev, true, &why);
    }
    // Paths in the trash are relative to the top directory, `levels` names above the directory
    // of the entry, when the path names it there; else (a link on the way) they stay absolute.
    found.top = top >= 0 ? DropNames(path, levels + 1) : std::string();
    if (found.top.empty() || !IsSameDir(found.top, top))
        found.top = "/";
    if (top < 0)
        found.refused = "the top directory of its file system cannot be opened";
    else if (bin < 0)
        found.refused = "the trash directory " + (found.top == "/" ? std::string() : found.top) + "/" + name + " " + why;
    else if (!OpenBin(bin, dev, &found))
        found.refused = "the trash directory " + (found.top == "/" ? std::string() : found.top) + "/" + name + ": " + found.refused;
    if (top >= 0)
        close(top);
    if (bin >= 0)
        close(bin);
    return &(m_bins[dev] = found);
}

namespace {

// A directory being emptied into its counterpart in the trash.
struct Level
{
    int from = -1; // the directory emptied
    int to = -1;   // its counterpart in the trash
    struct stat st = {};
    std::string toName; // the counterpart's name in the level above (or in files/)
    std::vector<std::string> names;
    size_t next = 0;
    void Close()
    {
        if (from >= 0)
            close(from);
        if (to >= 0)
            close(to);
        from = to = -1;
    }
};

// Opens the directory name of parent, which must be `want` (device and inode), and its made
// counterpart toName of toParent, and reads its names. 0 with errno on failure.
int OpenLevel(int parent, const char *name, const struct stat &want, int toParent, const char *toName, Level *level)
{
    level->toName = toName;
    level->from = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (level->from < 0 || fstat(level->from, &level->st) != 0)
        return 0;
    if (level->st.st_dev != want.st_dev || level->st.st_ino != want.st_ino) {
        errno = ESTALE;
        return 0;
    }
    level->to = openat(toParent, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int own = level->to >= 0 ? openat(level->from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *dir = own >= 0 ? fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0)
            close(own);
        return 0;
    }
    errno = 0;
    while (struct dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            level->names.emplace_back(e->d_name);
    int error = errno;
    closedir(dir);
    errno = error;
    return error == 0;
}

} // namespace

int KLT_Trash::MoveEntries(int dirfd, const char *name, const struct stat &st, const Bin &bin, const char *entry,
                           const std::string &path, std::vector<std::pair<std::string, std::string>> *notKept,
                           std::string *why)
{
    // Each level is made in the trash, its entries renamed into it (a directory the kernel will
    // not rename is a level of its own), and then removed where it was, when it is still the
    // directory that was emptied.
    std::vector<Level> stack(1);
    bool moved = false;
    bool taken = false; // another entry took the name of one moved, and stays
    int error = 0;
    const char *what = "a directory cannot be read";
    if (mkdirat(bin.files, entry, 0700) != 0 || !OpenLevel(dirfd, name, st, bin.files, entry, &stack[0]))
        error = errno;
    while (!error && !stack.empty()) {
        Level &level = stack.back();
        if (level.next < level.names.size()) {
            const char *child = level.names[level.next++].c_str();
            std::string kept;
            if (KLT_RenameNoReplace(level.from, child, level.to, child, &kept)) {
                moved = true;
                taken = taken || !kept.empty();
                continue;
            }
            error = errno;
            what = "an entry cannot be moved";
            struct stat cst;
            if (error != EXDEV || fstatat(level.from, child, &cst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(cst.st_mode) ||
                cst.st_dev != level.st.st_dev)
                break;
            Level next;
            if (mkdirat(level.to, child, 0700) != 0) {
                error = errno;
                break;
            }
            if (!OpenLevel(level.from, child, cst, level.to, child, &next)) {
                error = errno;
                next.Close();
                unlinkat(level.to, child, AT_REMOVEDIR);
                break;
            }
            error = 0;
            stack.push_back(std::move(next));
            continue;
        }
        // Emptied: the counterpart takes what a rename keeps (the set-ID bits only where it has
        // the directory's owner and group), and the directory goes.
        const std::string text = KLT_CarriedText(KLT_CarryMetadata(level.from, level.to, level.st, KLT_CARRY_ALL));
        if (!text.empty()) {
            std::string shown = path;
            for (size_t k = 1; k < stack.size(); ++k)
                shown += "/" + stack[k].toName;
            notKept->emplace_back(std::move(shown), text);
        }
        int parent = stack.size() > 1 ? stack[stack.size() - 2].from : dirfd;
        std::string own = stack.size() > 1 ? stack[stack.size() - 2].names[stack[stack.size() - 2].next - 1] : name;
        struct stat now;
        if (fstatat(parent, own.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != level.st.st_dev ||
            now.st_ino != level.st.st_ino) {
            error = ESTALE;
            what = "a directory was replaced meanwhile";
            break;
        }
        if (unlinkat(parent, own.c_str(), AT_REMOVEDIR) != 0) {
            error = errno;
            what = taken && error == ENOTEMPTY ? "another entry took the name of one moved meanwhile and is left alone"
                                               : "an emptied directory cannot be removed";
            break;
        }
        moved = true;
        level.Close();
        stack.pop_back();
    }
    if (!error)
        return 1;
    // Nothing moved: the directories made in the trash go again.
    for (size_t k = stack.size(); k-- > 0;) {
        stack[k].Close();
        if (!moved)
            unlinkat(k ? stack[k - 1].to : bin.files, stack[k].toName.c_str(), AT_REMOVEDIR);
    }
    if (why)
        *why = std::string("the directory cannot be renamed as a whole, and moving its entries failed: ") + what + " - " +
               std::strerror(error) + (moved ? "; what was moved is in the trash" : "");
    errno = error;
    return 0;
}

int KLT_Trash::Move(int dirfd, const char *name, const char *path, std::string *why, std::string *kept,
                    const struct stat *expect, const Ready &ready)
{
    Entry e;
    e.dirfd = dirfd;
    e.name = name;
    e.path = path;
    e.expected = expect != nullptr;
    if (expect)
        e.expect = *expect;
    e.ready = ready;
    return Reserve(&e, why, true) ? Commit(&e, why, kept) : 0;
}

int KLT_Trash::StillThere(Entry *e)
{
    if (fstatat(e->dirfd, e->name.c_str(), &e->st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return IsExpected(e);
}

int KLT_Trash::IsExpected(Entry *e)
{
    if (e->expected && !IsSameEntry(e->st, e->expect)) {
        errno = ESTALE;
        return 0;
    }
    if (e->seen && !KLT_IsAsSeen(*e->seen, e->st)) {
        e->changed = true;
        errno = ESTALE;
        return 0;
    }
    return 1;
}

int KLT_Trash::Reserve(Entry *e, std::string *why, bool sync)
{
    KLT_U64 dev = e->dirDev;
    if (e->looked) {
        if (!IsExpected(e))
            return 0;
    } else {
        struct stat dir;
        if (!StillThere(e) || fstat(e->dirfd, &dir) != 0)
            return 0;
        dev = DevOf(dir);
    }
    // The trash of the file system that holds the directory: the entry is renamed within it
    // (a file of an overlay shows its layer's device, not the overlay's).
    e->bin = GetBin(dev, e->dirfd, e->path.c_str());
    if (e->bin->files < 0) {
        if (why)
            *why = e->bin->refused;
        errno = EXDEV;
        return 0;
    }
    std::string shown = e->path;
    const std::string &top = e->bin->top;
    if (!top.empty() && top != "/" && shown.compare(0, top.size() + 1, top + "/") == 0)
        shown = shown.substr(top.size() + 1);
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    e->info = "[Trash Info]\nPath=" + Encode(shown.c_str()) + "\nDeletionDate=" + date + "\n";
    // The names are tried from the one after the last given for this name in this run; each is
    // still taken only by an exclusive create (its info) and a rename that replaces nothing.
    unsigned first = 1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = e->bin->next.find(e->name.substr(0, 200));
        if (it != e->bin->next.end())
            first = it->second;
        // A batch notes its names in a journal, made with its first entry in this trash.
        if (!sync && e->bin->journal < 0 && !e->bin->unjournaled && e->bin->dir >= 0 && !OpenJournal(e->bin))
            e->bin->unjournaled = true;
        e->deferred = !sync && e->bin->unjournaled;
    }
    e->journaled = !sync;
    if (e->deferred) {
        // No journal for this batch: the info is made, synced on its own, right before the
        // entry goes (Commit), so that a run that dies leaves at most that one behind.
        e->journaled = false;
        e->number = first;
        return 1;
    }
    return TakeName(e, first, sync);
}

int KLT_Trash::TakeName(Entry *e, unsigned number, bool durable)
{
    std::string base = e->name;
    if (base.size() > 200)
        base.resize(200);
    e->durable = 0;
    e->error = 0;
    for (unsigned n = number, tries = 0; tries < 100000; ++n, ++tries) {
        std::string entry = n == 1 ? base : base + "." + std::to_string(n);
        if (m_nameHook)
            m_nameHook(entry);
        std::string infoName = entry + ".trashinfo";
        if (e->journaled && !Note(*e, entry, true))
            return 0;
        int fd = openat(e->bin->info, infoName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            if (e->journaled && !Note(*e, entry, false))
                return 0;
            if (error == EEXIST)
                continue;
            errno = error;
            return 0;
        }
        bool written = write(fd, e->info.data(), e->info.size()) == static_cast<ssize_t>(e->info.size()) &&
                       (!durable || fsync(fd) == 0);
        int werr = errno;
        close(fd);
        if (!written) {
            unlinkat(e->bin->info, infoName.c_str(), 0);
            if (e->journaled)
                Note(*e, entry, false);
            errno = werr;
            return 0;
        }
        e->entry = entry;
        e->number = n;
        e->durable = durable;
        if (n > 1) { // kept only for names taken more than once: the next entry of the name starts past it
            std::lock_guard<std::mutex> lock(m_lock);
            unsigned &next = e->bin->next[base];
            next = std::max(next, n + 1);
        }
        Step("written", entry);
        if (durable)
            Step("durable", entry);
        return 1;
    }
    errno = EEXIST;
    return 0;
}

void KLT_Trash::MakeDurable(const std::vector<Entry *> &entries)
{
    // One sync of the file system of each trash: what was written there is on the disk.
    std::vector<Bin *> synced, failed;
    for (Entry *e : entries) {
        if (!e->bin || e->entry.empty() || e->durable)
            continue;
        if (std::find(synced.begin(), synced.end(), e->bin) == synced.end() &&
            std::find(failed.begin(), failed.end(), e->bin) == failed.end()) {
            int dir = openat(e->bin->info, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool ok = dir >= 0 && syncfs(dir) == 0;
            if (dir >= 0)
                close(dir);
            (ok ? synced : failed).push_back(e->bin);
        }
    }
    // Where no such sync could be made: each info file, then info/ that holds their names.
    std::vector<Bin *> dirs;
    for (Entry *e : entries) {
        if (!e->bin || e->entry.empty() || e->durable)
            continue;
        if (std::find(synced.begin(), synced.end(), e->bin) != synced.end()) {
            e->durable = 1;
            continue;
        }
        int fd = openat(e->bin->info, (e->entry + ".trashinfo").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0)
            e->error = errno;
        if (fd >= 0)
            close(fd);
        if (!e->error && std::find(dirs.begin(), dirs.end(), e->bin) == dirs.end())
            dirs.push_back(e->bin);
    }
    for (Bin *bin : dirs) {
        // The journal too, and the directory that holds its name.
        int top = bin->journal >= 0 ? openat(bin->dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        const int noted = bin->journal < 0 || (fsync(bin->journal) == 0 && top >= 0 && fsync(top) == 0) ? 0 : errno;
        if (top >= 0)
            close(top);
        int dir = openat(bin->info, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = noted ? noted : dir >= 0 && fsync(dir) == 0 ? 0 : errno;
        if (dir >= 0)
            close(dir);
        for (Entry *e : entries)
            if (e->bin == bin && !e->entry.empty() && !e->durable && !e->error) {
                e->error = error;
                e->durable = !error;
            }
    }
    if (!synced.empty() || !dirs.empty())
        Step("durable", std::string());
}

void KLT_Trash::Release(Entry *e)
{
    if (!e->bin || e->entry.empty())
        return;
    unlinkat(e->bin->info, (e->entry + ".trashinfo").c_str(), 0);
    if (e->journaled)
        Note(*e, e->entry, false);
    Step("released", e->entry);
    e->entry.clear();
}

int KLT_Trash::OpenCommitted(const Entry &e)
{
    if (!e.bin || e.entry.empty()) {
        errno = EINVAL;
        return -1;
    }
    return openat(e.bin->files, e.entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int KLT_Trash::Commit(Entry *e, std::string *why, std::string *kept)
{
    if (e->deferred) {
        e->deferred = false;
        if (!StillThere(e) || !TakeName(e, e->number, true))
            return 0;
    }
    if (e->entry.empty()) {
        errno = EINVAL;
        return 0;
    }
    const int dirfd = e->dirfd;
    const char *name = e->name.c_str();
    auto fail = [&](int error) {
        Release(e);
        errno = error;
        return 0;
    };
    for (;;) {
        if (!e->durable)
            return fail(e->error ? e->error : EIO); // never in files/ before its info is on the disk
        std::string reason;
        // Looked at again, once the info is written.
        if (!StillThere(e) || (e->ready && !e->ready(dirfd, name, 0, &reason))) {
            int err = errno;
            if (why && !reason.empty())
                *why = reason;
            return fail(err);
        }
        const char *entry = e->entry.c_str();
        Step("renaming", e->entry);
        if (KLT_RenameNoReplace(dirfd, name, e->bin->files, entry, kept)) {
            Step("moved", e->entry);
            // What came about between the last look and the rename shows where the entry is now:
            // another entry put at the name meanwhile goes back, as one the caller refuses there.
            if (e->expected && KLT_RenamedAnother(e->bin->files, entry, e->expect, e->bin->numbersKept)) {
                reason = "another entry took its name just before it was moved";
                errno = ESTALE;
            } else if (!e->ready || e->ready(e->bin->files, entry, 1, &reason)) {
                return 1;
            }
            int err = errno;
            if (!KLT_RenameWhole(e->bin->files, entry, dirfd, name)) {
                if (why)
                    *why = reason + "; it could not be put back (" + std::strerror(errno) + ") and is in the trash as " + entry;
                errno = err;
                return 0;
            }
            if (why && err != ESTALE) // ESTALE with a reason: the other entry is in the trash
                *why = reason;
            return fail(err);
        }
        int err = errno;
        if (err == EXDEV && S_ISDIR(e->st.st_mode)) {
            // A directory the kernel will not rename (an overlay's lower layer): its entries go.
            struct stat taken;
            if (fstatat(e->bin->files, entry, &taken, AT_SYMLINK_NOFOLLOW) != 0) {
                std::string reason;
                if (MoveEntries(dirfd, name, e->st, *e->bin, entry, e->path, &e->notKept, &reason)) {
                    Step("moved", e->entry);
                    return 1;
                }
                err = errno;
                struct stat left;
                if (fstatat(e->bin->files, entry, &left, AT_SYMLINK_NOFOLLOW) != 0)
                    Release(e); // nothing went: no entry to tell of
                if (why)
                    *why = reason;
                errno = EXDEV;
                return 0;
            }
            err = EEXIST; // a name left in files/ without its info
        }
        if (err != EEXIST)
            return fail(err);
        // The name is taken in files/: the next one, its info synced on its own.
        const unsigned next = e->number + 1;
        Release(e);
        if (!TakeName(e, next, true))
            return 0;
    }
}
