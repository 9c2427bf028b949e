#include "KLT_PendingFile.h"

#include "KLT_TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string DirectoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

int KLT_PendingFile::Fail(int error)
{
    Discard();
    m_error = error ? error : EIO;
    return 0;
}

int KLT_PendingFile::Create(const char *target)
{
    Discard();
    m_error = 0;
    if (!target || !*target) {
        m_error = EINVAL;
        return 0;
    }
    m_target = target;
    if (m_target.back() == '/') {
        m_error = EISDIR;
        return 0;
    }
    std::string dir = DirectoryOf(m_target);
    int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        m_error = errno;
        return 0;
    }
    std::string name;
    int fd = KLT_CreateNamedTempIn(dirfd, 0666, &name);
    int error = errno;
    ::close(dirfd);
    if (fd < 0) {
        m_error = error;
        return 0;
    }
    m_fd = fd;
    m_tempPath = (dir == "/" ? std::string() : dir) + "/" + name;
    return 1;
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
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        m_error = error;
        return 0;
    }
    int renamed = no_replace ? (KLT_RenameNoReplace(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_target.c_str()) ? 0 : -1)
                             : ::rename(m_tempPath.c_str(), m_target.c_str());
    if (renamed != 0) {
        int error = errno;
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        m_error = error;
        return 0;
    }
    m_tempPath.clear();
    // Make the rename itself durable.
    int dir = ::open(DirectoryOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 1;
}

void KLT_PendingFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
