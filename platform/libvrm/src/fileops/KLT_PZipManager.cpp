/*
 * Estimates how much space deflate compression would save on a set of files, without writing a
 * compressed copy: each file is read, compressed in memory, and only the byte counts are kept.
 * Init takes the command and its limits, PrepareRun empties the file list and sets up one buffer
 * pair per worker, ProcessFile measures one file, and FinishRun turns the totals into report
 * fields. Workers share the report, whose file and user lists are guarded by its own mutex, and
 * the progress callback, which has a separate one.
 */
#include "KLT_PZipManager.h"

#include "KLT_DirScout.h"
#include "KLT_FileUser.h"
#include "KLT_Format.h"
#include "KLT_Report.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Labels and icons are parallel arrays, and their order must match the cases of GetStatusValue:
// entry 6 is the saved space, computed by case 6.
const char *const kLabels[10] = {"Total Dirs",       "Total Files",      "Total Space",  "Processed Files",
                                 "Processed Space",  "Compressed Space", "Saved Disk Space", "Process Time",
                                 "Performance",      "Errors"};
const char *const kIcons[10] = {"folder_16px.png",    "file_attr_16px.png", "hard_disk_16px.png",   "file_attr_16px.png",
                                "hard_disk_16px.png", "hard_disk_16px.png", "hard_disk_16px.png",   "time_16px.png",
                                "performance_16px.png", "file_action_16px.png"};

} // namespace

// ---- report ---------------------------------------------------------------------------------

int KLT_PZipReport::AddFile(const char *name, KLT_U64 size, KLT_U64 compressed, KLT_U32 max,
                            const tagKLT_FILE_DATE *dates, KLT_U32 attributes, const char *owner)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A max of 0 means no limit. The test is made under the lock, so concurrent workers cannot
    // push the list past max.
    if (max && m_files.Count() >= max)
        return 0;
    KLT_U32 owner_id = KLT_NO_ID;
    KLT_UserInfo *user = nullptr;
    if (owner && *owner && m_userList.AddUser(owner, &user))
        owner_id = user->GetUserId();
    auto *rec = static_cast<tagKLT_PZIP_FILE *>(std::malloc(sizeof(tagKLT_PZIP_FILE)));
    char *copy = KLT_StrDupHeap(name);
    // The add comes last in the condition, so the list never holds a record whose name could not
    // be copied, and freeing both pointers is enough. The fields are filled after the add, which
    // the held lock hides from AddFile and ClearFiles in other threads.
    if (!rec || !copy || !m_files.AddItemToTail(rec)) {
        std::free(rec);
        std::free(copy);
        return 0;
    }
    rec->name = copy;
    rec->size = size;
    rec->compressedSize = compressed;
    rec->dates = dates ? *dates : tagKLT_FILE_DATE{};
    rec->attributes = attributes;
    rec->ownerId = owner_id;
    return 1;
}

// Records and their names come from separate heap allocations in AddFile, so both are freed before
// the list lets go of them. The users go too, since only these records' owner ids refer to them
// here.
void KLT_PZipReport::ClearFiles()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto *item = m_files.GetHead(); item; item = item->next) {
        std::free(item->GetValue()->name);
        std::free(item->GetValue());
    }
    m_files.Clear();
    m_userList.ClearAll();
}

// ---- manager --------------------------------------------------------------------------------

KLT_PZipManager::KLT_PZipManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_FileOpManager(config, config_user, params), m_command(config_user)
{
    m_source = "KLT_PZipManager";
    SetStatusRows(kLabels, kIcons);
}

// Stopping here, in the body, happens while the buffers and the report that ProcessFile uses still
// exist; members are destroyed only afterwards.
KLT_PZipManager::~KLT_PZipManager() { StopProcess(1); }

int KLT_PZipManager::Init(KLT_PZipCommand *command)
{
    if (!TakeCommand(command, &m_command))
        return 0;
    // Reads m_command, so it must follow TakeCommand. Level 9 passes and 10 is refused; let
    // through, a bad level would make deflateInit2 fail for every file.
    if (m_command.GetZipLevel() > 9) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipManager::Init: invalid compression level %" PRIu32, m_command.GetZipLevel());
        return 0;
    }
    SetRunOptions(m_command.GetStreamCount(), m_command.GetMaxScanThreads(), m_command.GetFileDelay(),
                  m_command.GetBlockDelay());
    return 1;
}

void KLT_PZipManager::SetTotalDirs(KLT_U32 v) { m_scout->SetTotalDirectories(v); }

void KLT_PZipManager::BuildRunningText(char *text, size_t size)
{
    BuildRateText(text, size, "Processed", GetProcessSpace(), GetProcessFiles());
}

int KLT_PZipManager::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(GetTotalDirs(), value); return 1;
    case 1: KLT_FopCount(GetTotalFiles(), value); return 1;
    case 2: KLT_FopSize(GetTotalSpace(), value); return 1;
    case 3: KLT_FopCount(GetProcessFiles(), value); return 1;
    case 4: KLT_FopSize(GetProcessSpace(), value); return 1;
    case 5: KLT_FopSize(GetCompressSpace(), value); return 1;
    case 6:
        // Deflate can make data larger, so the subtraction is done only when it is positive: 100
        // bytes processed and 105 compressed show "0 Bytes".
        if (GetCompressSpace() < GetProcessSpace())
            KLT_FopSize(GetProcessSpace() - GetCompressSpace(), value);
        else
            KLT_StrCopy(value, "0 Bytes", 260);
        return 1;
    case 7: KLT_FopTime(GetProcessTime(), value); return 1;
    case 8: std::snprintf(value, 260, "%.2f MB/Sec", GetMBPerSec()); return 1;
    case 9: KLT_FopCount(m_processLog.GetErrorCount(), value); return 1;
    default: return KLT_FopNoRow(nullptr, value);
    }
}

int KLT_PZipManager::BuildProgressString(char *buffer, KLT_U32 length)
{
    if (!buffer || !length)
        return 1;
    char processed[260], compressed[260], saved[260];
    KLT_FormatSize(GetProcessSpace(), processed, sizeof processed);
    KLT_FormatSize(GetCompressSpace(), compressed, sizeof compressed);
    KLT_FormatSize(GetSavedDiskSpace(), saved, sizeof saved);
    KLT_U32 files = GetProcessFiles();
    std::snprintf(buffer, length, "Processed: %lu File%s, %s - Compressed: %s - Saved: %s", static_cast<unsigned long>(files),
                  KLT_FopPlural(files), processed, compressed, saved);
    return 1;
}

// Returns the length of the raw deflate stream for the rest of fd, or -1 with errno set. Negative
// window bits leave out the zlib header and checksum, so the count covers the deflate data alone.
// The output buffer is overwritten on every pass. Even an empty file yields a few bytes.
long long KLT_PZipManager::DeflatedSize(int fd, int level, std::vector<unsigned char> &in, std::vector<unsigned char> &out,
                                        KLT_U64 *read_bytes)
{
    if (in.empty())
        in.resize(1u << 18);
    if (out.empty())
        out.resize(1u << 18);
    z_stream z = {};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        errno = ENOMEM;
        return -1;
    }
    long long total = 0;
    *read_bytes = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        ssize_t n = read(fd, in.data(), in.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // deflateEnd may change errno, which the caller uses to tell a fatal error from a
            // failure of this file.
            int e = errno;
            deflateEnd(&z);
            errno = e;
            return -1;
        }
        *read_bytes += static_cast<KLT_U64>(n);
        // A short read is not the end; only a read of 0 bytes finishes the stream, and that also
        // ends the outer loop.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer means more may be pending. With 300000 bytes due and a 262144-byte
        // buffer, the first pass counts 262144 and the second 37856, which leaves room and stops
        // the loop.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            total += static_cast<long long>(out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return total;
}

int KLT_PZipManager::PrepareRun()
{
    m_report.ClearFiles();
    // Workers index these by their number without a lock, so there must be a slot for each. The
    // slots start empty and DeflatedSize sizes them on first use.
    m_in.assign(GetPoolSize(), {});
    m_out.assign(GetPoolSize(), {});
    m_report.SetCommandName(m_command.GetName());
    return 1;
}

void KLT_PZipManager::ProcessFile(unsigned worker, KLT_FileOpTask *task)
{
    if (task->kind != KLT_FOP_FILE)
        return;
    const char *path = task->GetFullName();
    struct stat st;
    int fd = OpenWalkedFile(worker, task, &st);
    if (fd < 0)
        return;
    char owner[260] = {};
    KLT_U32 ignored = 0;
    if (!KLT_GetUserNameById(st.st_uid, owner, sizeof owner, &ignored))
        owner[0] = 0;
    KLT_U64 size = 0;
    long long packed = DeflatedSize(fd, static_cast<int>(m_command.GetZipLevel()), m_in[worker], m_out[worker], &size);
    // Saved before close, which may overwrite it.
    int e = errno;
    close(fd);
    if (packed < 0) {
        if (!AbortOnFatal(e, path))
            LogFailure(path, "Cannot read file", e);
        return;
    }
    AddDone(1, 0);
    AddProcessSpace(size, static_cast<KLT_U64>(packed));
    m_report.AddTotalFiles();
    m_report.AddCompressedFiles();
    m_report.AddTotalSpace(size);
    m_report.AddCompressedSpace(static_cast<KLT_U64>(packed));
    // The result is ignored on purpose: once the list is full, a file still counts in the totals
    // above but gets no record.
    m_report.AddFile(path, size, static_cast<KLT_U64>(packed), m_command.GetMaxResults(), task->GetFileDate(),
                     task->GetAttributes(), owner[0] ? owner : nullptr);
    if (m_callback) {
        // One callback runs at a time, so a slow one holds up the other workers. The figures are
        // read after the lock is taken; read earlier, a worker that had waited could report older
        // ones than the last call did.
        std::lock_guard<std::mutex> lock(m_callbackLock);
        tagKLT_PZIP_PROGRESS_INFO info{GetProcessFiles(), GetProcessSpace(), GetCompressSpace()};
        m_callback(&info, m_callbackData);
    }
}

KLT_U32 KLT_PZipManager::FinishRun(KLT_U32 status)
{
    m_report.AddTotalDirs(DoneDirs());
    m_report.SetProcessTime(GetProcessTime());
    m_report.SetMBPerSec(GetMBPerSec());
    VRM_Command::CopyInputs(m_command.GetInputs(), m_report.GetInputs());
    KLT_ConfigObj *r = m_report.GetResults();
    // Cleared first, so fields from an earlier run do not remain beside the new ones.
    r->Clear();
    r->AddField("TotalFiles", m_report.GetTotalFiles(), 0);
    r->AddField("TotalSpace", m_report.GetTotalSpace(), 0);
    r->AddField("CompressedSpace", m_report.GetCompressedSpace(), 0);
    r->AddField("SavedDiskSpace", m_report.GetSavedDiskSpace(), 0);
    return status;
}
