#include "KLT_LockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int KLT_LockFile::Lock(const char *path)
{
    if (m_fd >= 0)
        return 1;
    if (!path || !*path) {
        errno = EINVAL;
        return 0;
    }
    // Never through a link: a lock taken on some other file would exclude nobody.
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return 0;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return 0;
    }
    m_fd = fd;
    return 1;
}

void KLT_LockFile::Unlock()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor of the open file ends the lock.
    ::close(m_fd);
    m_fd = -1;
}
