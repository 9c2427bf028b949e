#include "KLT_PendingFile.h"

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
    size_t slash = m_target.rfind('/');
    std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    // Keep the temporary name within the file-name limit whatever the target's length.
    if (base.size() > 200)
        base.resize(200);
    std::string prefix = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);

    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".%016llx.tmp", static_cast<unsigned long long>(random()));
        std::string candidate = prefix + "." + base + suffix;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempPath = candidate;
            return 1;
        }
        if (errno != EEXIST) {
            m_error = errno;
            return 0;
        }
    }
    m_error = EEXIST;
    return 0;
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
    int renamed = no_replace ? static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, m_tempPath.c_str(), AT_FDCWD,
                                                          m_target.c_str(), RENAME_NOREPLACE))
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
