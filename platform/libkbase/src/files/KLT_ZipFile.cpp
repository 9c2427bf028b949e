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

} // namespace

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
    const uLong utf8Names = 1u << 11;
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
    if (rc != ZIP_OK || !m_state->file.Commit()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: cannot write archive (ERR:%d) - %s",
                   rc != ZIP_OK ? rc : m_state->file.GetError(), m_zipFileName);
        Discard();
        return 0;
    }
    m_state.reset();
    m_ready->Set();
    return 1;
}
