#include "KLT_ZipFile.h"

#include "KLT_PendingFile.h"
#include "KLT_Report.h"
#include "KLT_Text.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

struct KLT_ZipFileState
{
    KLT_PendingFile file;
    zipFile zip = nullptr;
    int failed = 0;
};

namespace {

// minizip opens "the file" through this: hand it a stream on the pending file's descriptor.
voidpf OpenPending(voidpf opaque, const void *, int)
{
    int fd = ::dup(*static_cast<int *>(opaque));
    if (fd < 0)
        return nullptr;
    FILE *stream = ::fdopen(fd, "wb");
    if (!stream)
        ::close(fd);
    return stream;
}

// A relative path of non-empty parts, none of them "." or "..".
bool IsSafeEntryName(const char *name)
{
    if (!name || !*name || name[0] == '/' || std::strlen(name) >= 0xFFFF)
        return false;
    const char *part = name;
    while (true) {
        const char *end = std::strchr(part, '/');
        size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (len == 0 || (len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        if (!end)
            return true;
        part = end + 1;
    }
}

void FillTime(zip_fileinfo *info, time_t mtime)
{
    struct tm local = {};
    if (localtime_r(&mtime, &local)) {
        info->tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info->tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info->tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info->tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info->tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info->tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
}

} // namespace

int KLT_ZipFile::IsUtf8Name(const char *name)
{
    size_t len = name ? std::strlen(name) : 0;
    for (size_t at = 0; at < len;) {
        size_t n = KLT_Utf8Decode(name + at, len - at + 1);
        if (n == 0)
            return 0;
        at += n;
    }
    return 1;
}

int KLT_ZipFile::OpenEntry(const char *name, KLT_U32 mode, KLT_I64 mtime, int method, int level, int raw, int zip64)
{
    zip_fileinfo info = {};
    FillTime(&info, static_cast<time_t>(mtime));
    info.external_fa = static_cast<uLong>(mode & 0xFFFF) << 16;
    if ((mode & S_IFMT) == S_IFDIR)
        info.external_fa |= 0x10; // the DOS directory bit
    const uLong madeByUnix = (3u << 8) | 45u;
    const uLong utf8Names = IsUtf8Name(name) ? (1u << 11) : 0;
    return zipOpenNewFileInZip4_64(m_state->zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method, level, raw, -MAX_WBITS,
                                   8, Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, utf8Names, zip64);
}

int KLT_ZipFile::AddDirectory(const char *nameInArchive, KLT_U32 mode, KLT_I64 mtime)
{
    if (!m_state || m_state->failed || !IsSafeEntryName(nameInArchive))
        return 0;
    std::string name = std::string(nameInArchive) + "/";
    int rc = OpenEntry(name.c_str(), (mode & 07777) | S_IFDIR, mtime, 0, 0, 0, 0);
    if (rc == ZIP_OK)
        rc = zipCloseFileInZip(m_state->zip);
    if (rc != ZIP_OK) {
        m_lastError = errno;
        m_state->failed = 1;
        return 0;
    }
    ++m_totalItems;
    return 1;
}

int KLT_ZipFile::AddLink(const char *nameInArchive, const char *target, KLT_I64 mtime)
{
    if (!m_state || m_state->failed || !IsSafeEntryName(nameInArchive) || !target)
        return 0;
    int rc = OpenEntry(nameInArchive, S_IFLNK | 0777, mtime, 0, 0, 0, 0);
    if (rc == ZIP_OK)
        rc = zipWriteInFileInZip(m_state->zip, target, static_cast<unsigned>(std::strlen(target)));
    int closeRc = rc == ZIP_OK ? zipCloseFileInZip(m_state->zip) : rc;
    if (closeRc != ZIP_OK) {
        m_lastError = errno;
        m_state->failed = 1;
        return 0;
    }
    ++m_totalItems;
    return 1;
}

int KLT_ZipFile::AddCompressed(const char *nameInArchive, KLT_U32 mode, KLT_I64 mtime, int method, KLT_U32 crc,
                               KLT_U64 size, const void *data, KLT_U64 compressedSize, int fd)
{
    if (!m_state || m_state->failed || !IsSafeEntryName(nameInArchive))
        return 0;
    const int zip64 = size >= 0xFFFFFFFFull || compressedSize >= 0xFFFFFFFFull ? 1 : 0;
    int rc = OpenEntry(nameInArchive, (mode & 07777) | S_IFREG, mtime, method == 0 ? 0 : Z_DEFLATED,
                       static_cast<int>(m_compressionLevel), 1, zip64);
    if (rc == ZIP_OK && data) {
        const char *p = static_cast<const char *>(data);
        for (KLT_U64 at = 0; rc == ZIP_OK && at < compressedSize;) {
            unsigned n = static_cast<unsigned>(std::min<KLT_U64>(compressedSize - at, 1u << 20));
            rc = zipWriteInFileInZip(m_state->zip, p + at, n);
            at += n;
        }
    } else if (rc == ZIP_OK) {
        std::vector<char> buffer(m_bufferSize);
        for (KLT_U64 at = 0; rc == ZIP_OK && at < compressedSize;) {
            ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<KLT_U64>(compressedSize - at, buffer.size())),
                                static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                rc = ZIP_ERRNO;
                break;
            }
            rc = zipWriteInFileInZip(m_state->zip, buffer.data(), static_cast<unsigned>(n));
            at += static_cast<KLT_U64>(n);
        }
    }
    int closeRc = rc == ZIP_OK ? zipCloseFileInZipRaw64(m_state->zip, size, crc) : rc;
    if (closeRc != ZIP_OK) {
        m_lastError = errno;
        m_state->failed = 1;
        return 0;
    }
    ++m_totalItems;
    return 1;
}

KLT_ZipFile::KLT_ZipFile(KLT_U32 level, KLT_U32 bufferSize, KLT_U64 volumeSize)
    : m_compressionLevel(level > 9 ? 9 : level), m_ready(new KLT_Event(1, 0)),
      m_bufferSize(bufferSize ? bufferSize : 49152), m_volumeSize(volumeSize)
{
    m_nValid = m_ready->IsValid();
}

KLT_ZipFile::~KLT_ZipFile() { Discard(); }

void KLT_ZipFile::Discard()
{
    if (!m_state)
        return;
    if (m_state->zip)
        zipClose(m_state->zip, nullptr);
    m_state.reset(); // removes the temporary file
}

int KLT_ZipFile::Open(const char *path)
{
    if (m_state) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: an archive is already open - %s", m_zipFileName);
        return 0;
    }
    if (!path || !*path || std::strlen(path) >= sizeof(m_zipFileName)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: invalid archive name");
        return 0;
    }
    if (m_volumeSize != 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: split archives are not supported - %s", path);
        return 0;
    }
    m_ready->Reset();
    KLT_StrCopy(m_zipFileName, path, sizeof(m_zipFileName));
    m_totalItems = 0;
    auto state = std::make_unique<KLT_ZipFileState>();
    if (!state->file.Create(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: cannot create archive (ERR:%d) - %s", state->file.GetError(), path);
        return 0;
    }
    int fd = state->file.GetFd();
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = OpenPending;
    io.opaque = &fd; // read only during zipOpen2_64
    state->zip = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &io);
    if (!state->zip) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: cannot start archive - %s", path);
        return 0;
    }
    m_state = std::move(state);
    return 1;
}

int KLT_ZipFile::AddFile(const char *sourcePath, const char *nameInArchive)
{
    if (!m_state || m_state->failed) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: no archive open for writing");
        return 0;
    }
    if (!IsSafeEntryName(nameInArchive)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: invalid name in archive - %s", nameInArchive ? nameInArchive : "");
        return 0; // nothing was written: the archive stays usable
    }
    int fd = sourcePath ? ::open(sourcePath, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = fd < 0 || errno == 0 ? errno : EINVAL;
        if (fd >= 0 && S_ISREG(st.st_mode) == 0)
            error = EINVAL;
        if (fd >= 0)
            ::close(fd);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: cannot open file (ERR:%d) - %s", error,
                   sourcePath ? sourcePath : "");
        return 0; // nothing was written: the archive stays usable
    }

    zip_fileinfo info = {};
    struct tm local = {};
    time_t mtime = st.st_mtime;
    if (localtime_r(&mtime, &local)) {
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    info.external_fa = static_cast<uLong>(st.st_mode & 0777) << 16;
    const int zip64 = st.st_size >= 0xFFFFFFFFLL ? 1 : 0;
    const int method = m_compressionLevel == 0 ? 0 : Z_DEFLATED;
    const uLong madeByUnix = (3u << 8) | 45u;
    const uLong utf8Names = IsUtf8Name(nameInArchive) ? (1u << 11) : 0;
    int rc = zipOpenNewFileInZip4_64(m_state->zip, nameInArchive, &info, nullptr, 0, nullptr, 0, nullptr, method,
                                     static_cast<int>(m_compressionLevel), 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, madeByUnix, utf8Names, zip64);
    int readError = 0;
    if (rc == ZIP_OK) {
        std::vector<char> buffer(m_bufferSize);
        while (true) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readError = errno;
                break;
            }
            if (n == 0)
                break;
            rc = zipWriteInFileInZip(m_state->zip, buffer.data(), static_cast<unsigned>(n));
            if (rc != ZIP_OK)
                break;
        }
        int closeRc = zipCloseFileInZip(m_state->zip);
        if (rc == ZIP_OK)
            rc = closeRc;
    }
    ::close(fd);
    if (rc != ZIP_OK || readError) {
        m_lastError = readError ? readError : errno;
        m_state->failed = 1;
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: cannot add file (ERR:%d) - %s", readError ? readError : rc,
                   sourcePath);
        return 0;
    }
    ++m_totalItems;
    return 1;
}

int KLT_ZipFile::Close()
{
    if (!m_state) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: no archive open");
        return 0;
    }
    if (m_state->failed) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: archive incomplete, not written - %s", m_zipFileName);
        Discard();
        return 0;
    }
    int rc = zipClose(m_state->zip, nullptr);
    m_state->zip = nullptr;
    if (rc != ZIP_OK)
        m_lastError = errno;
    if (rc != ZIP_OK || !m_state->file.Commit(m_noReplace)) {
        if (rc == ZIP_OK)
            m_lastError = m_state->file.GetError();
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: cannot write archive (ERR:%d) - %s",
                   rc != ZIP_OK ? rc : m_state->file.GetError(), m_zipFileName);
        Discard();
        return 0;
    }
    m_state.reset();
    m_ready->Set();
    return 1;
}
