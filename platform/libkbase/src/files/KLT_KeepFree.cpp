#include "KLT_KeepFree.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace {

// The bytes that writes keeping a reserve have taken of each file system (by device) and not yet
// written: the free space does not show them until they are.
std::mutex g_lock;
std::map<dev_t, KLT_U64> g_writing;
std::function<void()> g_hook;

} // namespace

int KLT_FreeSpace(int fd, KLT_U64 *free_bytes)
{
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0)
        return 0;
    *free_bytes = static_cast<KLT_U64>(st.f_bavail) * st.f_frsize;
    return 1;
}

void KLT_SetKeepFreeHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_hook = std::move(hook);
}

int KLT_WriteKeepingFree(int fd, const void *data, size_t size, KLT_U64 keep_free)
{
    // Looked at right before the write, on the file system written to, with what the writes
    // under way there have taken: writes at once cannot each count the same free bytes.
    struct stat st {};
    std::function<void()> hook;
    if (keep_free) {
        std::lock_guard<std::mutex> guard(g_lock);
        KLT_U64 free_bytes = 0;
        if (::fstat(fd, &st) != 0 || !KLT_FreeSpace(fd, &free_bytes)) {
            errno = ENOSPC;
            return 0;
        }
        KLT_U64 &writing = g_writing[st.st_dev];
        if (free_bytes < keep_free || free_bytes - keep_free < writing || free_bytes - keep_free - writing < size) {
            if (writing == 0)
                g_writing.erase(st.st_dev);
            errno = ENOSPC;
            return 0;
        }
        writing += size;
        hook = g_hook;
    }
    if (hook)
        hook();
    const char *at = static_cast<const char *>(data);
    int ok = 1;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, at + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            ok = 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (keep_free) {
        const int saved = errno;
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_writing.find(st.st_dev);
        if (it != g_writing.end() && (it->second -= size) == 0)
            g_writing.erase(it);
        errno = saved;
    }
    return ok;
}
