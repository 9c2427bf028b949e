#include "KLT_KeepFree.h"

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

int KLT_FreeSpace(int fd, KLT_U64 *free_bytes)
{
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0)
        return 0;
    *free_bytes = static_cast<KLT_U64>(st.f_bavail) * st.f_frsize;
    return 1;
}

int KLT_WriteKeepingFree(int fd, const void *data, size_t size, KLT_U64 keep_free)
{
    // Looked at right before the write, on the file system written to.
    KLT_U64 free_bytes = 0;
    if (keep_free && (!KLT_FreeSpace(fd, &free_bytes) || free_bytes < keep_free || free_bytes - keep_free < size)) {
        errno = ENOSPC;
        return 0;
    }
    const char *at = static_cast<const char *>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, at + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}
