/*
 * Wraps common path work: opening and examining paths longer than PATH_MAX, normalizing them,
 * creating directories, deleting files and handing out names in a private temporary directory.
 * Long paths are opened piece by piece through directory descriptors, and the stat helpers build
 * on that. The temporary directory is made on first need, shared by the process under a mutex and
 * removed at exit if empty. Failures are reported through errno, a null-tolerant error pointer or
 * just the return value, depending on the function.
 */
#include "KLT_Path.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(KLT_U32 *error, int code)
{
    if (error)
        *error = static_cast<KLT_U32>(code);
}

std::mutex g_tempLock;
std::string g_tempDir;

bool IsOurPrivateDir(const std::string &path)
{
    // lstat does not follow a link, so a link put in the directory's place fails the test. Mode
    // 0700 passes; 0750 fails, as 0750 & 0077 leaves 0050.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0077) == 0;
}

void RemoveTempDir()
{
    std::lock_guard<std::mutex> guard(g_tempLock);
    if (!g_tempDir.empty())
        rmdir(g_tempDir.c_str()); // only when the callers left it empty
}

} // namespace

int KLT_OpenPathAt(const char *path, int flags)
{
    size_t len = path ? std::strlen(path) : 0;
    if (len < PATH_MAX)
        return open(path ? path : "", flags | O_CLOEXEC);
    // Without this, slashes at the end could be cut off from the last name, which would then be
    // opened as a mere directory step instead of with the caller's flags.
    while (len > 1 && path[len - 1] == '/')
        --len;
    // Pieces ending at a "/", each below the limit; all but the last open the directory they name.
    int fd = AT_FDCWD;
    size_t at = 0;
    while (at < len) {
        size_t end = len;
        if (len - at >= PATH_MAX) {
            // If the piece starts with "/", the root alone is a valid first step, even when no
            // further "/" lies within reach. Otherwise end stays at at, which marks a name that is
            // too long.
            end = path[at] == '/' ? at + 1 : at;
            for (size_t slash = at + 1; slash < len && slash - at < PATH_MAX; ++slash)
                if (path[slash] == '/')
                    end = slash;
            if (end <= at) {
                if (fd != AT_FDCWD)
                    close(fd);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        std::string piece(path + at, end - at);
        bool last = end >= len;
        // The first piece starts at the working directory or, if absolute, at the root; later ones
        // start at the descriptor just opened.
        int next = openat(fd, piece.c_str(), last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = errno;
        if (fd != AT_FDCWD)
            close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
        at = end;
        // A piece starting with "/" would make openat ignore fd and begin at the root again.
        while (at < len && path[at] == '/')
            ++at;
    }
    return fd;
}

// Splits the path into an opened parent and a last name: "/a/b" opens "/a" and gives "b", "/b"
// opens "/", and "b" opens ".". The name points into the caller's string and lives no longer than
// that. The caller closes the descriptor.
int KLT_OpenParentAt(const char *path, const char **name)
{
    std::string text(path ? path : "");
    size_t slash = text.rfind('/');
    // A path ending in "/" has no last name and is refused. Without any slash, npos + 1 wraps to
    // 0, which cannot equal the size of a text that is not empty.
    if (text.empty() || slash + 1 == text.size()) {
        errno = EINVAL;
        return -1;
    }
    *name = path + (slash == std::string::npos ? 0 : slash + 1);
    if (slash == std::string::npos)
        text = ".";
    else
        text.resize(slash == 0 ? 1 : slash);
    return KLT_OpenPathAt(text.c_str(), O_PATH | O_DIRECTORY);
}

// Describes a link itself, whereas KLT_StatPath describes what it leads to.
int KLT_DescribePath(const char *path, struct stat *st)
{
    if (path && std::strlen(path) < PATH_MAX)
        return fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
    const char *name = nullptr;
    int dirfd = KLT_OpenParentAt(path, &name);
    if (dirfd < 0)
        return -1;
    int rc = fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW);
    int error = errno;
    close(dirfd);
    errno = error;
    return rc;
}

// Works on the text alone: "/a//./b/" becomes "/a/b" and "./" becomes ".". A ".." is kept, because
// behind a symbolic link "a/.." need not be the directory that holds a.
std::string KLT_NormalizePath(const char *in)
{
    if (!in || !*in)
        return std::string();
    bool absolute = in[0] == '/';
    std::string result;
    const char *p = in;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *end = p;
        while (*end && *end != '/')
            ++end;
        size_t len = static_cast<size_t>(end - p);
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            if (!result.empty() || absolute)
                result.push_back('/');
            result.append(p, len);
        }
        p = end;
    }
    if (result.empty())
        result = absolute ? "/" : ".";
    return result;
}

int KLT_NormalizePath(const char *in, char *out, KLT_U32 size, int)
{
    if (!out || size == 0)
        return 0;
    std::string result = KLT_NormalizePath(in);
    // The ending zero needs room too: "/a/b" takes a size of 5. A result that does not fit is not
    // cut short but leaves an empty string.
    if (result.empty() || result.size() + 1 > size) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

int KLT_StatPath(const char *path, struct stat *st)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    if (std::strlen(path) < PATH_MAX)
        return stat(path, st);
    int fd = KLT_OpenPathAt(path, O_PATH);
    if (fd < 0)
        return -1;
    int result = fstat(fd, st);
    int error = errno;
    close(fd);
    errno = error;
    return result;
}

int KLT_GetTempDir(char *buffer, KLT_U32 size, int)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    std::lock_guard<std::mutex> guard(g_tempLock);
    // The directory is checked again on each call, since it may have been removed or changed
    // since; a new one is then made.
    if (g_tempDir.empty() || !IsOurPrivateDir(g_tempDir)) {
        const char *base = std::getenv("TMPDIR");
        std::string root = base && base[0] == '/' ? base : "/tmp";
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        std::string pattern = (root == "/" ? std::string() : root) + "/orv-" + std::to_string(getpid()) + "-XXXXXX";
        // mkdtemp replaces the X characters in place and creates the directory with mode 0700,
        // which IsOurPrivateDir expects later.
        if (!mkdtemp(pattern.data()))
            return 0;
        static bool registered = false;
        // The handler is registered once, though the directory may be made anew; it removes the
        // one named last. The mutex held here guards this flag as well.
        if (!registered) {
            registered = true;
            std::atexit(RemoveTempDir);
        }
        g_tempDir = pattern;
    }
    if (g_tempDir.size() + 1 > size)
        return 0;
    std::memcpy(buffer, g_tempDir.c_str(), g_tempDir.size() + 1);
    return 1;
}

std::string KLT_MakeTempPath(const std::string &stem, const char *extension)
{
    // The atomic counter keeps names apart across threads: stem "a" and extension "txt" give
    // "a_1.txt", then "a_2.txt" in the same process. The file is not created; an empty string
    // means there is no directory.
    static std::atomic<unsigned long> serial{0};
    char temp[4096];
    if (!KLT_GetTempDir(temp, sizeof temp, 1))
        return {};
    return std::string(temp) + "/" + stem + "_" + std::to_string(++serial) + "." + extension;
}

int KLT_IsPathExists(const char *path)
{
    struct stat st{};
    // Any failure counts as not existing, so a link to nothing or a path that may not be searched
    // also gives 0.
    return KLT_StatPath(path, &st) == 0 ? 1 : 0;
}

int KLT_IsFileExists(const char *path)
{
    struct stat st{};
    // Whatever is not a directory counts as a file, including devices and FIFOs.
    return KLT_StatPath(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int KLT_CreateDirectory(const char *path, KLT_U32 *error)
{
    if (!path || !*path) {
        SetError(error, EINVAL);
        return 0;
    }
    std::string full(path);
    // Create each missing level from the top down.
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        // For "/a/b" the prefixes tried are "/a" and "/a/b". The test for a trailing "/" below
        // skips the empty levels of doubled slashes.
        if (pos != full.size() && full[pos] != '/')
            continue;
        std::string part = full.substr(0, pos);
        if (part.empty() || part.back() == '/')
            continue;
        // A level that exists already is fine. On another error, the levels made so far are left
        // in place.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            SetError(error, errno);
            return 0;
        }
    }
    struct stat st{};
    // EEXIST is also what mkdir reports for a plain file, so the final path has to prove to be a
    // directory.
    if (stat(path, &st) != 0) {
        SetError(error, errno);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetError(error, ENOTDIR);
        return 0;
    }
    SetError(error, 0);
    return 1;
}

int KLT_DeleteFile(const char *path, KLT_U32 *error)
{
    if (!path || !*path) {
        SetError(error, EINVAL);
        return 0;
    }
    // unlink removes a link itself, not its target, and does not remove directories.
    if (unlink(path) != 0) {
        SetError(error, errno);
        return 0;
    }
    SetError(error, 0);
    return 1;
}

int KLT_DeleteFileEx(const char *path, KLT_U32, KLT_U32 *error)
{
    return KLT_DeleteFile(path, error);
}
