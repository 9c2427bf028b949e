/*
 * Compares two files byte by byte at equal offsets on a background thread, and records the
 * differing ranges, a similarity percentage and the progress. Compare checks the names, resets the
 * last results and starts the thread; ThreadFunc reads both files in blocks and reports
 * differences through AddChange. The range list is shared with readers under m_lock. Bytes are not
 * realigned, so one inserted byte can make everything after it differ.
 */
#include "KLT_FileComparator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until the buffer is full or the file ends, so a count below len means end of file. A plain
// short read would leave the two buffers covering different stretches and show up as a false
// difference.
ssize_t ReadBlock(int fd, unsigned char *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

KLT_FileComparator::KLT_FileComparator() { m_nValid = m_ready.IsValid(); }

KLT_FileComparator::~KLT_FileComparator()
{
    Stop();
    ClearChanges();
}

void KLT_FileComparator::ClearChanges()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The records come from malloc in AddChange, so they are freed before the list drops its
    // pointers.
    for (auto *item = m_changes.GetHead(); item; item = item->next)
        std::free(item->GetValue());
    m_changes.Clear();
}

// Returns 1 once the comparison has started, not when the files match. Null, empty or overlong
// names and a comparison still running give 0 and leave the last results untouched.
int KLT_FileComparator::Compare(const char *file1, const char *file2)
{
    if (!file1 || !file2 || !*file1 || !*file2 || std::strlen(file1) >= sizeof m_fileName1 ||
        std::strlen(file2) >= sizeof m_fileName2 || GetThreadStatus() == 11)
        return 0;
    // ThreadFunc stores its final status before it returns, so a status other than 11 does not yet
    // prove the thread is done with these members.
    Wait(KLT_INFINITE);
    std::memcpy(m_fileName1, file1, std::strlen(file1) + 1);
    std::memcpy(m_fileName2, file2, std::strlen(file2) + 1);
    ClearChanges();
    m_totalChanges = 0;
    m_similarity = 0.0;
    m_progress = 0;
    m_statusCode = 0;
    m_ready.Reset();
    m_status.store(11, std::memory_order_release);
    KLT_U32 error = 0;
    // If the thread cannot start, the running status is taken back and m_ready set, or a waiter
    // would wait for a run that never comes.
    if (!Lock(&error)) {
        m_statusCode = error;
        m_status.store(0, std::memory_order_release);
        m_ready.Set();
        return 0;
    }
    return 1;
}

void KLT_FileComparator::Stop()
{
    if (GetThreadStatus() == 11)
        Unlock("KLT_FileComparator::Stop");
}

// Returns copies, which stay valid after the list is cleared and may be taken during a run.
std::vector<tagKLT_FILE_CHANGES> KLT_FileComparator::GetChanges() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<tagKLT_FILE_CHANGES> out;
    for (auto *item = m_changes.GetHead(); item; item = item->next)
        out.push_back(*item->GetValue());
    return out;
}

void KLT_FileComparator::AddChange(KLT_U64 offset, KLT_U64 length)
{
    // Counted ahead of the limit below, so the total includes ranges the list has no place for.
    m_totalChanges.fetch_add(length, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_lock);
    auto *tail = m_changes.GetTail();
    // With 1 MiB blocks, a range at 1048570 of length 6 followed by one at 1048576 of length 4
    // becomes a single range of length 10. Tested before the limit, so the last range can grow in
    // a full list.
    if (tail && tail->GetValue()->offset + tail->GetValue()->length == offset) {
        tail->GetValue()->length += length; // continues the last range (across blocks)
        return;
    }
    if (m_maxChanges && m_changes.Count() >= m_maxChanges)
        return;
    auto *c = static_cast<tagKLT_FILE_CHANGES *>(std::malloc(sizeof(tagKLT_FILE_CHANGES)));
    if (!c)
        return;
    c->offset = offset;
    c->length = length;
    if (!m_changes.AddItemToTail(c))
        std::free(c);
    m_updateId.fetch_add(1, std::memory_order_release);
}

KLT_U32 KLT_FileComparator::ThreadFunc()
{
    // The two files as the caller names them (not walked: the path on the way is the caller's
    // choice); a link at the last name is not followed, and only regular files are read.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd1 = open(m_fileName1, flags);
    // Skipped when the first open failed, so errno still tells of that failure.
    int fd2 = fd1 >= 0 ? open(m_fileName2, flags) : -1;
    struct stat s1 = {}, s2 = {};
    int error = 0;
    if (fd1 < 0 || fd2 < 0 || fstat(fd1, &s1) != 0 || fstat(fd2, &s2) != 0)
        error = errno;
    else if (!S_ISREG(s1.st_mode) || !S_ISREG(s2.st_mode))
        error = EINVAL;
    if (error) {
        m_statusCode.store(static_cast<KLT_U32>(error), std::memory_order_release);
        if (fd1 >= 0)
            close(fd1);
        if (fd2 >= 0)
            close(fd2);
        m_status.store(0, std::memory_order_release);
        m_ready.Set();
        return 0;
    }
    const KLT_U64 longer = static_cast<KLT_U64>(s1.st_size > s2.st_size ? s1.st_size : s2.st_size);
    const size_t kBlock = 1u << 20;
    std::vector<unsigned char> a(kBlock), b(kBlock);
    KLT_U64 offset = 0, equal = 0;
    int failed = 0, stopped = 0;
    for (;;) {
        // Polled without waiting, once a block, so a stop takes effect after at most one more pair
        // of reads.
        if (GetStopEvent()->Wait(0) == KLT_WAIT_OK) {
            stopped = 1;
            break;
        }
        ssize_t n1 = ReadBlock(fd1, a.data(), kBlock);
        ssize_t n2 = ReadBlock(fd2, b.data(), kBlock);
        if (n1 < 0 || n2 < 0) {
            m_statusCode.store(static_cast<KLT_U32>(errno), std::memory_order_release);
            failed = 1;
            break;
        }
        if (n1 == 0 && n2 == 0)
            break;
        // For "abcdEF" and "axyd", common is 4 and longest 6: two bytes match, the ranges are
        // (1,2) and (4,2), and the similarity is 2 of 6, about 33.3.
        size_t common = static_cast<size_t>(n1 < n2 ? n1 : n2);
        size_t longest = static_cast<size_t>(n1 > n2 ? n1 : n2);
        size_t i = 0;
        while (i < common) {
            if (a[i] == b[i]) {
                ++i;
                ++equal;
                continue;
            }
            size_t start = i;
            while (i < common && a[i] != b[i])
                ++i;
            AddChange(offset + start, i - start);
        }
        if (longest > common)
            AddChange(offset + common, longest - common);
        offset += longest;
        // Sizes were taken at open; a file that grows meanwhile would pass 100, hence the cap. Two
        // empty files skip the division by zero.
        if (longer)
            m_progress.store(static_cast<KLT_U32>(offset * 100 / longer > 100 ? 100 : offset * 100 / longer),
                             std::memory_order_release);
    }
    close(fd1);
    close(fd2);
    // Measured over the bytes compared so far, so after a stop it describes only that part. Two
    // empty files count as 100.
    m_similarity.store(offset ? static_cast<double>(equal) * 100.0 / static_cast<double>(offset) : 100.0,
                       std::memory_order_release);
    // Empty files, or ones that shrank during the run, would otherwise end below 100.
    if (!failed && !stopped)
        m_progress.store(100, std::memory_order_release);
    m_status.store(failed ? 0 : stopped ? 17 : 1, std::memory_order_release);
    m_ready.Set();
    return failed ? 0 : 1;
}
