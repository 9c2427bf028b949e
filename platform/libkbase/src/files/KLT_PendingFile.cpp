/*
 * Builds a file under a temporary name in the target's own directory and renames it over the
 * target once it is complete. Create and CreateAt both end in Start, which opens its own
 * descriptor of the directory; Write fills the file, and Commit syncs, closes and renames it
 * relative to that descriptor. A failure in any of these goes through Fail or returns before
 * anything was opened, so no half-written file is kept.
 */
#include "KLT_PendingFile.h"

#include "KLT_TempFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The error comes by value, so the close and unlink in Discard cannot overwrite it. An error of 0
// becomes EIO, so a failure always leaves a nonzero m_error.
int KLT_PendingFile::Fail(int error)
{
    Discard();
    m_error = error ? error : EIO;
    return 0;
}

int KLT_PendingFile::Create(const char *target, unsigned mode)
{
    Discard();
    m_error = 0;
    if (!target || !*target) {
        m_error = EINVAL;
        return 0;
    }
    std::string path(target);
    if (path.back() == '/') {
        m_error = EISDIR;
        return 0;
    }
    size_t slash = path.rfind('/');
    // "out.pdf" gives ".", "/out.pdf" gives "/", and "a/b/out.pdf" gives "a/b".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        m_error = errno;
        return 0;
    }
    // Temporary files that killed writers left beside the target.
    KLT_RemoveStaleTemps(dirfd);
    int ok = Start(dirfd, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), dir, mode);
    ::close(dirfd);
    return ok;
}

int KLT_PendingFile::CreateAt(int dirfd, const char *name, unsigned mode)
{
    Discard();
    m_error = 0;
    if (dirfd < 0 || !name || !*name || std::strchr(name, '/')) {
        m_error = EINVAL;
        return 0;
    }
    return Start(dirfd, name, std::string(), mode);
}

int KLT_PendingFile::Start(int dirfd, const char *name, const std::string &dirPath, unsigned mode)
{
    // Readable where allowed, so that the commit can be synced.
    m_dirFd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        m_dirFd = ::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        return Fail(errno);
    std::string tempName;
    int fd = KLT_CreateNamedTempIn(m_dirFd, static_cast<mode_t>(mode & 07777), &tempName);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // m_fd and m_tempName are not set yet, so Discard could not remove this file; it goes
        // here, with errno saved first.
        int error = errno;
        if (fd >= 0)
            KLT_DiscardTempIn(fd, m_dirFd, tempName);
        return Fail(error);
    }
    m_fd = fd;
    m_dev = static_cast<KLT_U64>(st.st_dev);
    m_ino = static_cast<KLT_U64>(st.st_ino);
    m_name = name;
    m_tempName = tempName;
    // The root is special-cased to avoid a double slash. CreateAt passes no directory path, so
    // m_tempPath stays empty there.
    if (!dirPath.empty())
        m_tempPath = (dirPath == "/" ? std::string() : dirPath) + "/" + tempName;
    return 1;
}

// A failure here only sets errno: the pending file stays open and m_error is unchanged.
int KLT_PendingFile::SetMode(unsigned mode)
{
    if (m_fd < 0) {
        errno = EBADF;
        return 0;
    }
    return ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0 ? 1 : 0;
}

int KLT_PendingFile::Write(const void *data, size_t size)
{
    if (m_fd < 0)
        return Fail(EBADF);
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        // A write may be short: if 4 of 10 bytes go out, the next turn starts 4 further on with 6
        // left.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

int KLT_PendingFile::Commit(int no_replace)
{
    if (m_fd < 0)
        return Fail(EBADF);
    if (::fsync(m_fd) != 0)
        return Fail(errno);
    // Cleared before the close, since Linux frees the number even when close fails and Discard
    // must not close it twice.
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return Fail(errno);
    int renamed = no_replace ? KLT_RenameNoReplace(m_dirFd, m_tempName.c_str(), m_dirFd, m_name.c_str())
                             : ::renameat(m_dirFd, m_tempName.c_str(), m_dirFd, m_name.c_str()) == 0;
    if (!renamed)
        return Fail(errno);
    m_tempName.clear();
    m_tempPath.clear();
    ::fsync(m_dirFd); // the rename itself made durable (not possible on a directory held by path only)
    ::close(m_dirFd);
    m_dirFd = -1;
    return 1;
}

void KLT_PendingFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // The unlink needs the directory descriptor, so it comes before the close.
    if (m_dirFd >= 0) {
        if (!m_tempName.empty())
            ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_tempName.clear();
    m_tempPath.clear();
}
