/*
 * Reads and writes files through a POSIX descriptor with 64 KiB of buffering. One position, m_pos,
 * serves both directions: reads are answered from the read-ahead, and small writes collect in
 * m_pending until they stop being contiguous, no longer fit, or another call needs the file up to
 * date. Reading flushes the pending writes and writing drops the read-ahead, so the two are not in
 * use together. Because written data may still sit in memory, an error can first show at a later
 * flush or at Close. KLT_File owns one such file object and replaces it at each Open.
 */
#include "KLT_File.h"

#include "KLT_Text.h"
#include "KLT_Time.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void SetError(KLT_U32 *error, int code)
{
    if (error)
        *error = static_cast<KLT_U32>(code);
}

// A file on a POSIX descriptor with one buffer, used either for pending writes or for
// read-ahead. Reads and writes go to explicit offsets, so the buffer never has to agree with
// the descriptor's own position.
class KLT_PosixFile : public KLT_VirtualFile
{
public:
    static constexpr size_t kBufferSize = 1 << 16;

    KLT_PosixFile() { m_nValid = 1; }
    ~KLT_PosixFile() override { Close(); }

    // Closes a file that is still open first. KLT_FILE_EXCLUSIVE implies creation and fails if the
    // name exists; a mode with neither read nor write opens read-only.
    int Open(const char *name, KLT_U32 mode, KLT_U32 *error) override
    {
        Close();
        if (!name || !*name) {
            SetError(error, EINVAL);
            return 0;
        }
        int flags = O_CLOEXEC;
        bool read = mode & KLT_FILE_READ, write = mode & KLT_FILE_WRITE;
        flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        if (mode & KLT_FILE_CREATE)
            flags |= O_CREAT;
        if (mode & KLT_FILE_TRUNCATE)
            flags |= O_TRUNC;
        if (mode & KLT_FILE_EXCLUSIVE)
            flags |= O_CREAT | O_EXCL;
        m_append = (mode & KLT_FILE_APPEND) != 0;
        if (m_append)
            flags |= O_APPEND;
        // The permissions count only for a newly created file and are reduced by the umask: 0666
        // with umask 022 gives 0644.
        int fd = ::open(name, flags, (mode & KLT_FILE_PRIVATE) ? 0600 : 0666);
        if (fd < 0) {
            SetError(error, errno);
            return 0;
        }
        m_fd = fd;
        m_name = name;
        m_pos = 0;
        if (m_append) {
            off_t end = ::lseek(fd, 0, SEEK_END);
            m_pos = end > 0 ? static_cast<KLT_U64>(end) : 0;
        }
        SetError(error, 0);
        return 1;
    }

    // At end of file it returns 1 with *done below size; a read error gives 0 with *done holding
    // the bytes already copied. Pending writes are flushed first so that reading sees them.
    int Read(void *buffer, KLT_U32 size, KLT_U32 *done, KLT_U32 *error) override
    {
        if (done)
            *done = 0;
        if (!Ready(error) || !FlushWrites(error))
            return 0;
        if (!buffer && size) {
            SetError(error, EINVAL);
            return 0;
        }
        char *out = static_cast<char *>(buffer);
        KLT_U32 total = 0;
        while (total < size) {
            // With 65536 bytes buffered from 0 and m_pos at 65530, a read of 10 takes 6 bytes
            // here; Fill then loads from 65536 for the other 4. A m_readLen of 0 never matches,
            // which is how the read-ahead is dropped elsewhere.
            if (m_pos >= m_readStart && m_pos < m_readStart + m_readLen) {
                size_t offset = static_cast<size_t>(m_pos - m_readStart);
                size_t take = std::min<size_t>(m_readLen - offset, size - total);
                std::memcpy(out + total, m_buffer.data() + offset, take);
                total += static_cast<KLT_U32>(take);
                m_pos += take;
                continue;
            }
            if (size - total >= kBufferSize) { // large reads bypass the buffer
                ssize_t got = Pread(out + total, size - total, m_pos);
                if (got < 0)
                    return Fail(error, done, total);
                if (got == 0)
                    break;
                total += static_cast<KLT_U32>(got);
                m_pos += static_cast<KLT_U64>(got);
                continue;
            }
            if (!Fill(error))
                return Fail(error, done, total);
            if (m_readLen == 0)
                break; // end of file
        }
        if (done)
            *done = total;
        SetError(error, 0);
        return 1;
    }

    int Write(const void *buffer, KLT_U32 size, KLT_U32 *done, KLT_U32 *error) override
    {
        if (done)
            *done = 0;
        if (!Ready(error))
            return 0;
        if (!buffer && size) {
            SetError(error, EINVAL);
            return 0;
        }
        m_readLen = 0;
        // Pending bytes must form one contiguous run, so a Seek between two writes forces a flush.
        if (!m_pending.empty() && m_pendingStart + m_pending.size() != m_pos && !FlushWrites(error))
            return 0;
        // With 60000 bytes pending, another 6000 would exceed 65536, so the old ones are flushed
        // and the new ones start a fresh run. A block of 65536 or more gets past here only with
        // nothing pending, so writing it directly below keeps the order.
        if (m_pending.size() + size > kBufferSize && !FlushWrites(error))
            return 0;
        if (size >= kBufferSize) {
            if (!WriteAt(static_cast<const char *>(buffer), size, m_pos, error))
                return 0;
        } else {
            if (m_pending.empty())
                m_pendingStart = m_pos;
            m_pending.append(static_cast<const char *>(buffer), size);
            m_pos += size;
        }
        if (done)
            *done = size;
        SetError(error, 0);
        return 1;
    }

    // End of file and failure both return 0; *error tells them apart, being 0 at the end. An empty
    // line returns 1. A line too long for the buffer is read to its end and cut, so the next call
    // starts at the next line.
    int ReadString(char *buffer, KLT_U32 size, KLT_U32 *error) override
    {
        if (!buffer || size == 0) {
            SetError(error, EINVAL);
            return 0;
        }
        buffer[0] = 0;
        std::string line;
        bool any = false;
        for (;;) {
            char c;
            KLT_U32 got = 0;
            if (!Read(&c, 1, &got, error))
                return 0;
            if (got == 0)
                break;
            any = true;
            if (c == '\n')
                break;
            if (line.size() < size) // keep one more byte than fits, for the cut below
                line.push_back(c);
        }
        if (!any) {
            SetError(error, 0);
            return 0;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        KLT_StrCopy(buffer, line.c_str(), size);
        return 1;
    }

    int WriteString(const char *text) override
    {
        KLT_U32 error = 0;
        size_t len = text ? std::strlen(text) : 0;
        return Write(text ? text : "", static_cast<KLT_U32>(len), nullptr, &error) && Write("\n", 1, nullptr, &error);
    }

    int WriteStringEx(const char *format, ...) override
    {
        if (!format)
            return WriteString("");
        char text[8192];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        // vsnprintf stops after 8191 bytes, which can split a multi-byte character; the text is
        // cut to the length KLT_Utf8Prefix returns.
        text[KLT_Utf8Prefix(text, std::strlen(text))] = 0;
        return WriteString(text);
    }

    // high 1 with low 0 gives 4294967296. File offsets are signed, hence the limit. The buffers
    // stay as they are, because Read and Write compare them with the new position.
    int Seek(KLT_U32 high, KLT_U32 low, KLT_U32 *error) override
    {
        if (!Ready(error))
            return 0;
        KLT_U64 pos = (static_cast<KLT_U64>(high) << 32) | low;
        if (pos > static_cast<KLT_U64>(INT64_MAX)) {
            SetError(error, EINVAL);
            return 0;
        }
        m_pos = pos;
        SetError(error, 0);
        return 1;
    }

    int GetCurrentPos(KLT_U64 *pos) override
    {
        if (m_fd < 0 || !pos)
            return 0;
        *pos = m_pos;
        return 1;
    }

    int GetCurrentPos(KLT_U32 *high, KLT_U32 *low) override
    {
        if (m_fd < 0 || !high || !low)
            return 0;
        *high = static_cast<KLT_U32>(m_pos >> 32);
        *low = static_cast<KLT_U32>(m_pos);
        return 1;
    }

    // Flushes first, so the size includes bytes that were still pending.
    int GetFileSize(KLT_U64 *size, KLT_U32 *error) override
    {
        struct stat st{};
        if (!Ready(error) || !FlushWrites(error))
            return 0;
        if (::fstat(m_fd, &st) != 0) {
            SetError(error, errno);
            return 0;
        }
        if (size)
            *size = static_cast<KLT_U64>(st.st_size);
        SetError(error, 0);
        return 1;
    }

    // Pending writes go out first, or a later flush could grow the file again. The read-ahead is
    // dropped because it may hold bytes that were cut off; the position is not moved.
    int SetFileSize(KLT_U64 size, KLT_U32 *error) override
    {
        if (!Ready(error) || !FlushWrites(error))
            return 0;
        m_readLen = 0;
        if (size > static_cast<KLT_U64>(INT64_MAX) || ::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            SetError(error, size > static_cast<KLT_U64>(INT64_MAX) ? EINVAL : errno);
            return 0;
        }
        SetError(error, 0);
        return 1;
    }

    int GetProperties(KLT_U32 *attributes, KLT_U32 *links, KLT_U64 *modified) override
    {
        struct stat st{};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
            return 0;
        if (attributes) {
            KLT_U32 bits = 0;
            if (!(st.st_mode & S_IWUSR))
                bits |= KLT_FILE_ATTR_READONLY;
            if (S_ISDIR(st.st_mode))
                bits |= KLT_FILE_ATTR_DIRECTORY;
            size_t slash = m_name.rfind('/');
            if (m_name[slash == std::string::npos ? 0 : slash + 1] == '.')
                bits |= KLT_FILE_ATTR_HIDDEN;
            *attributes = bits;
        }
        if (links)
            *links = static_cast<KLT_U32>(st.st_nlink);
        if (modified)
            *modified = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        return 1;
    }

    KLT_U32 GetHardLinks() override
    {
        KLT_U32 links = 0;
        return GetProperties(nullptr, &links, nullptr) ? links : 0;
    }

    int Flush() override { return m_fd >= 0 && FlushWrites(nullptr) ? 1 : 0; }

    // A size that can't be read counts as the end, so a loop that runs until end of file stops.
    int IsEof() override
    {
        KLT_U64 size = 0;
        if (!GetFileSize(&size, nullptr))
            return 1;
        return m_pos >= size ? 1 : 0;
    }

    // The flush has to come before the close. The descriptor is closed even if the flush failed,
    // and either failure gives 0; with nothing open the call succeeds.
    int Close() override
    {
        if (m_fd < 0)
            return 1;
        bool ok = FlushWrites(nullptr);
        ok = ::close(m_fd) == 0 && ok;
        m_fd = -1;
        m_pending.clear();
        m_readLen = 0;
        return ok ? 1 : 0;
    }

    // A byte order mark belongs only at the start, so any other position is refused with EINVAL,
    // including that of a non-empty file just opened for appending.
    int AddHeaderUtf8(KLT_U32 *error) override
    {
        if (!Ready(error))
            return 0;
        if (m_pos != 0) {
            SetError(error, EINVAL);
            return 0;
        }
        return Write("\xEF\xBB\xBF", 3, nullptr, error);
    }

private:
    bool Ready(KLT_U32 *error)
    {
        if (m_fd >= 0)
            return true;
        SetError(error, EBADF);
        return false;
    }

    // Takes its code from errno, so it must run before another call can change it.
    int Fail(KLT_U32 *error, KLT_U32 *done, KLT_U32 total)
    {
        SetError(error, errno);
        if (done)
            *done = total;
        return 0;
    }

    ssize_t Pread(char *out, size_t size, KLT_U64 offset)
    {
        for (;;) {
            ssize_t got = ::pread(m_fd, out, size, static_cast<off_t>(offset));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

    bool Fill(KLT_U32 *)
    {
        if (m_buffer.size() < kBufferSize)
            m_buffer.resize(kBufferSize);
        ssize_t got = Pread(m_buffer.data(), kBufferSize, m_pos);
        if (got < 0)
            return false;
        m_readStart = m_pos;
        m_readLen = static_cast<size_t>(got);
        return true;
    }

    // One call may write only part of the data, hence the loop. In append mode the kernel picks
    // the place, so the position is read back from the end of the file; otherwise m_pos is only
    // moved forward.
    bool WriteAt(const char *data, size_t size, KLT_U64 offset, KLT_U32 *error)
    {
        while (size > 0) {
            ssize_t done = m_append ? ::write(m_fd, data, size) : ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                SetError(error, errno);
                return false;
            }
            data += done;
            size -= static_cast<size_t>(done);
            offset += static_cast<KLT_U64>(done);
        }
        if (m_append) {
            off_t end = ::lseek(m_fd, 0, SEEK_END);
            if (end >= 0)
                m_pos = static_cast<KLT_U64>(end);
        } else if (offset > m_pos) {
            m_pos = offset;
        }
        return true;
    }

    bool FlushWrites(KLT_U32 *error)
    {
        if (m_pending.empty())
            return true;
        // WriteAt may move m_pos: with 100 bytes pending at 0 and a Seek back to 0 it would end at
        // 100, so the caller's position is put back.
        KLT_U64 keep = m_pos;
        bool ok = WriteAt(m_pending.data(), m_pending.size(), m_pendingStart, error);
        if (!m_append)
            m_pos = keep;
        m_pending.clear();
        return ok;
    }

    int m_fd = -1;
    bool m_append = false;
    std::string m_name;
    KLT_U64 m_pos = 0;
    std::vector<char> m_buffer;
    KLT_U64 m_readStart = 0;
    size_t m_readLen = 0;
    std::string m_pending;
    KLT_U64 m_pendingStart = 0;
};

} // namespace

// Returns null when memory runs out; otherwise the caller has to delete the object.
KLT_VirtualFile *KLT_CreateFile()
{
    return new (std::nothrow) KLT_PosixFile();
}

// The result of the last flush is lost here; a caller that needs it calls Close first.
KLT_File::~KLT_File()
{
    Close();
}

// If opening fails, the file object is still kept until the next Close or Open deletes it.
int KLT_File::Open(const char *name, KLT_U32 mode, KLT_U32 *error)
{
    Close();
    m_mode = mode;
    m_file = KLT_CreateFile();
    if (!m_file)
        return NoFile(error);
    return m_file->Open(name, mode, error);
}

int KLT_File::Close()
{
    if (!m_file)
        return 1;
    int ok = m_file->Close();
    delete m_file;
    m_file = nullptr;
    return ok;
}

// Formats here because a variable argument list can't be passed on to another function that takes
// "...". The text is cut as in the file object's own version.
int KLT_File::WriteStringEx(const char *format, ...)
{
    if (!m_file)
        return 0;
    if (!format)
        return m_file->WriteString("");
    char text[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    text[KLT_Utf8Prefix(text, std::strlen(text))] = 0;
    return m_file->WriteString(text);
}
