/*
 * Compresses the files found by a directory walk, either into one to three zip archives or, with a
 * destination mode above 3, into one gzip file per source mirrored under the destination. For
 * archives, workers compress files independently into items, and ReleaseTask appends those items
 * under one lock in walk order, whichever worker ends first. PrepareRun must have created the
 * archives by then; FinishRun adds the directories, closes the archives and, for a move, reads
 * them back before removing the sources. In gzip mode each worker writes, commits and checks its
 * own output, and the ordered writer stays unused.
 */
#include "KLT_ZipManager.h"

#include "KLT_CarryMeta.h"
#include "KLT_DirScout.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_TempFiles.h"
#include "KLT_Time.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Rows are matched by index: GetStatusValue answers the same eight numbers, so a label, its icon
// and its case there must move together.
const char *const kLabels[8] = {"Total Dirs",       "Total Files",  "Total Space", "Compressed Files",
                                "Compressed Space", "Process Time", "Performance", "Errors"};
const char *const kIcons[8] = {"folder_16px.png",    "file_attr_16px.png", "hard_disk_16px.png",   "file_attr_16px.png",
                               "hard_disk_16px.png", "time_16px.png",      "performance_16px.png", "file_action_16px.png"};

// 4 << 20 is 4,194,304 bytes. Finished items may have to wait in m_pending for an earlier file, so
// this bounds what each of them holds in memory meanwhile; anything larger goes to a temporary
// file.
constexpr size_t kSpillLimit = 4u << 20; // compressed bytes kept in memory per file

// A file's read ended on another state of it than the one it began on (no errno's value).
constexpr int kChangedWhileRead = -1;

// Loops because write may accept only part of the data; an interrupted call is simply repeated. On
// 0 some of the bytes may already be in the file, so callers give the output up instead of trying
// again.
int WriteAll(int fd, const unsigned char *p, size_t n)
{
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

} // namespace

// One file's compressed data, from a worker to the writer.
struct KLT_ZipManager::Item
{
    // Set as the very last step of ProcessFile. WriteItem skips an item still at 0, so a file that
    // failed halfway gets no entry while its place in the write order is still used up.
    int ok = 0;
    int kind = KLT_FOP_FILE;
    int method = Z_DEFLATED;
    KLT_U32 crc = 0;
    KLT_U32 mode = 0;
    // Bytes actually read, counted by the read loop and not taken from stat; ProcessFile compares
    // it with st_size to detect a file that grew or shrank. It stays 0 for a link.
    KLT_U64 size = 0;
    KLT_U64 csize = 0;
    KLT_I64 mtime = 0;
    struct stat source = {}; // the source as it was read
    unsigned readers = 0;    // who besides its owner may read it (KLT_ReadersOf)
    // Holds all the compressed data as long as spill is -1. Once a spill file is open this is
    // empty and the whole stream is in the file, never split between the two.
    std::vector<unsigned char> data;
    int spill = -1; // compressed data beyond the memory limit
    std::string target; // a link's target
    // The spill file's name was removed right after its creation, so closing the descriptor is
    // what gives its disk space back.
    ~Item()
    {
        if (spill >= 0)
            close(spill);
    }
};

KLT_ZipManager::KLT_ZipManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_FileOpManager(config, config_user, params), m_command(config_user)
{
    m_source = "KLT_ZipManager";
    SetStatusRows(kLabels, kIcons);
}

// The stop comes first because workers still running would use the items and m_destFd released
// below it.
KLT_ZipManager::~KLT_ZipManager()
{
    StopProcess(1);
    for (auto &p : m_pending)
        delete static_cast<Item *>(p.second->data);
    if (m_destFd >= 0)
        close(m_destFd);
}

// With several archives the number goes before the extension: "backup.zip" and a count of 3 give
// "backup-1.zip" to "backup-3.zip". A name with no dot, or only a leading one, gets it at the end,
// so ".zip" becomes ".zip-1". Mode 0 counts as one archive, which keeps its name unchanged.
std::string KLT_ZipManager::ArchiveName(KLT_U32 index) const
{
    std::string name = m_command.GetDestFile();
    KLT_U32 count = m_command.GetDestMode() == 0 ? 1 : m_command.GetDestMode();
    if (count <= 1)
        return name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 1)
        dot = name.size();
    return name.substr(0, dot) + "-" + std::to_string(index + 1) + name.substr(dot);
}

// The root directory is dropped before joining, so "/" and "a.zip" give "/a.zip" and not
// "//a.zip".
std::string KLT_ZipManager::ArchivePath(KLT_U32 index) const
{
    std::string dir = m_command.GetDestDir();
    return (dir == "/" ? std::string() : dir) + "/" + ArchiveName(index);
}

// Returns 0 at the first setting that cannot work, before the run options are set. The order
// matters: a full archive path is split first, so that CheckDestination sees the directory the
// archive will really be in, and the name check further down can then refuse any slash still left.
int KLT_ZipManager::Init(KLT_ZipCommand *command)
{
    if (!TakeCommand(command, &m_command))
        return 0;
    const char *file = m_command.GetDestFile();
    if (file[0] == '/' && m_command.GetDestMode() <= 3) {
        // An archive named by its full path: its directory is the destination.
        std::string path(file);
        size_t slash = path.rfind('/');
        // For "/a.zip" the only slash is at 0, and cutting there would leave an empty directory,
        // so "/" is given instead. "/x/y/a.zip" splits into "/x/y" and "a.zip".
        m_command.SetDestDir(slash == 0 ? "/" : path.substr(0, slash).c_str());
        m_command.SetDestFile(path.substr(slash + 1).c_str());
    }
    if (!CheckDestination(m_command.GetDestDir(), "KLT_ZipManager"))
        return 0;
    if (m_command.GetZipLevel() > 9) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipManager::Init: invalid compression level %" PRIu32, m_command.GetZipLevel());
        return 0;
    }
    if (m_command.GetSplitToVolumes() && m_command.GetZipDiskSize() < 65536) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipManager::Init: a volume must hold at least 64 KB");
        return 0;
    }
    if (m_command.GetSplitToVolumes() && m_command.IsMove() && m_command.GetDestMode() <= 3) {
        // The sources go only after the archive reads back, which split volumes cannot.
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipManager::Init: a move cannot compress into split volumes");
        return 0;
    }
    if (m_command.GetDestMode() <= 3) {
        file = m_command.GetDestFile();
        // At most three archives exist, so a suffix such as "-3" takes two bytes; with the joining
        // slash and the terminating null that is four of the eight spare bytes, and each finished
        // path stays below 4096.
        if (!file[0] || std::strchr(file, '/') || std::strlen(m_command.GetDestDir()) + std::strlen(file) + 8 >= 4096) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipManager::Init: invalid archive name - %s", file);
            return 0;
        }
        KLT_U32 count = m_command.GetDestMode() == 0 ? 1 : m_command.GetDestMode();
        for (KLT_U32 i = 0; i < count; ++i) {
            struct stat st;
            std::string path = ArchivePath(i);
            if (lstat(path.c_str(), &st) == 0) { // a look; the run makes it only where it is free
                KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipManager::Init: the archive exists already - %s", path.c_str());
                return 0;
            }
        }
    }
    SetAllLinks(1);
    SetRunOptions(m_command.GetStreamCount(), m_command.GetMaxScanThreads(), m_command.GetFileDelay(),
                  m_command.GetBlockDelay());
    return 1;
}

void KLT_ZipManager::SetTotalDirs(KLT_U32 v) { m_scout->SetTotalDirectories(v); }

void KLT_ZipManager::BuildRunningText(char *text, size_t size)
{
    BuildRateText(text, size, "Compressed", GetCompressedSpace(), GetCompressedFiles());
}

// The last case relies on value having room for 260 bytes, the bound given to snprintf.
int KLT_ZipManager::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(GetTotalDirs(), value); return 1;
    case 1: KLT_FopCount(GetTotalFiles(), value); return 1;
    case 2: KLT_FopSize(GetTotalSpace(), value); return 1;
    case 3: KLT_FopCount(GetCompressedFiles(), value); return 1;
    case 4: KLT_FopSize(GetCompressedSpace(), value); return 1;
    case 5: KLT_FopTime(GetProcessTime(), value); return 1;
    case 6: std::snprintf(value, 260, "%.2f MB/Sec", GetMBPerSec()); return 1;
    case 7: KLT_FopCount(m_processLog.GetErrorCount(), value); return 1;
    default: return KLT_FopNoRow(nullptr, value);
    }
}

int KLT_ZipManager::BuildProgressString(char *buffer, KLT_U32 length)
{
    return KLT_FopProgressLine(buffer, length, "Compressed", GetCompressedFiles(), GetCompressedSpace());
}

// Names an entry relative to its input. For an input of kind 0 the input's own last component goes
// in front: "/data/docs" with rel "a/b.txt" gives "docs/a/b.txt", and an empty rel gives "docs".
// If the path has no such component, for example "/", rel stands alone and may be empty, which
// callers handling directories check for.
std::string KLT_ZipManager::EntryName(KLT_U32 input, const char *rel) const
{
    if (GetInputKind(input) != 0)
        return rel;
    const char *path = GetInputPath(input);
    const char *slash = std::strrchr(path, '/');
    std::string top = slash && slash[1] ? slash + 1 : "";
    if (top.empty())
        return rel;
    return rel && *rel ? top + "/" + rel : top;
}

// Returns 1 if the caller is to store the entry. It keeps one name from being both a file and a
// directory, and a file from being stored twice. After file "a/b", the name "a" is known as a
// directory above: a later file "a" is refused, while directory "a" is still stored once. It takes
// no lock itself; WriteItem calls it under m_writeLock.
int KLT_ZipManager::ClaimEntry(const std::string &name, int directory, const char *path)
{
    auto taken = [&] {
        LogText(path, "Its name in the archive is taken by another entry, skipped");
        return 0;
    };
    auto it = m_entryNames.find(name);
    if (it != m_entryNames.end()) {
        // A second file of this name, or a file and a directory sharing it, is a clash that gets
        // logged. A directory known only as a parent so far passes both tests and is claimed
        // below.
        if (!directory || it->second == kEntryFile)
            return taken();
        if (it->second == kEntryDir)
            return 0; // a directory of one name merged: stored once
    }
    // All parents are checked before any is recorded, so a refused name leaves no traces in the
    // map that could block later entries.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        auto above = m_entryNames.find(name.substr(0, slash));
        if (above != m_entryNames.end() && above->second == kEntryFile)
            return taken();
    }
    // emplace leaves an existing state alone. Overwriting kEntryDir with kEntryDirAbove would let
    // the same directory be stored a second time.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        m_entryNames.emplace(name.substr(0, slash), kEntryDirAbove);
    m_entryNames[name] = directory ? kEntryDir : kEntryFile;
    return 1;
}

// Resets what an earlier run left in the object, then opens the destination and creates the
// archives in it. Later steps work relative to m_destFd, so they stay in this directory even if
// its path comes to mean another one. On 0 the run has already been aborted with a reason.
int KLT_ZipManager::PrepareRun()
{
    if (m_destFd >= 0)
        close(m_destFd);
    m_destFd = OpenDestination();
    if (m_destFd < 0) {
        Abort(KLT_ABORT_DEST_GONE, "Aborted: cannot open the destination directory.");
        return 0;
    }
    KLT_RemoveStaleTemps(m_destFd);
    SetOutputRoot(m_destFd);
    m_pending.clear();
    m_nextWrite = 0;
    m_sources.clear();
    m_entryNames.clear();
    m_readers = ArchiveReaders{};
    // One pair of 256 KB buffers (1 << 18 is 262,144 bytes) per worker, picked by worker number,
    // so workers share no buffer and need no lock for them.
    m_inBuffers.assign(GetPoolSize(), std::vector<unsigned char>(1u << 18));
    m_outBuffers.assign(GetPoolSize(), std::vector<unsigned char>(1u << 18));
    // m_archives holds plain pointers to objects owned by m_archiveObjects, so it is emptied
    // before the owners let them go.
    m_archives.Clear();
    m_archiveObjects.clear();
    if (m_command.GetDestMode() > 3)
        return 1;
    KLT_U32 count = m_command.GetDestMode() == 0 ? 1 : m_command.GetDestMode();
    for (KLT_U32 i = 0; i < count; ++i) {
        auto zip = std::make_unique<KLT_ZipFile>(m_command.GetZipLevel(), m_command.GetZipBuffer(),
                                                 m_command.GetSplitToVolumes() ? m_command.GetZipDiskSize() : 0);
        zip->SetNoReplace(1);
        zip->SetMode(0666); // its writer's alone until it is whole; then what its entries allow
        if (!zip->OpenAt(m_destFd, ArchivePath(i).c_str())) {
            // The archive's own error is preferred; errno is only the fallback when it recorded
            // none.
            int e = zip->GetLastError() ? zip->GetLastError() : errno;
            if (!AbortOnFatal(e, ArchivePath(i).c_str())) {
                char text[600];
                std::snprintf(text, sizeof text, "Aborted: cannot create the archive - %s", ArchivePath(i).c_str());
                Abort(KLT_ABORT_FAILED, text);
            }
            return 0;
        }
        m_archives.AddItemToTail(zip.get());
        m_archiveObjects.push_back(std::move(zip));
    }
    return 1;
}

// Creates the mirror of a walked directory in gzip mode, and returns 0 if that target cannot be
// used. For archives there is nothing to do yet, since FinishRun adds the directories as entries.
int KLT_ZipManager::OnDirectory(KLT_FileOpDir *dir)
{
    if (m_command.GetDestMode() <= 3 || GetInputKind(dir->input) != 0)
        return 1;
    // gzip files are mirrored under the destination
    std::string rel = EntryName(dir->input, dir->rel.c_str());
    if (rel.empty())
        return 1;
    const char *name = nullptr;
    int pfd = OpenOutputParent(m_destFd, rel, dir, &name);
    if (pfd < 0 && errno == ESTALE) {
        LogText((std::string(GetInputPath(dir->input)) + "/" + dir->rel).c_str(), // the source stays where it is
                "Its target directory was moved or replaced during the run; it is left alone");
        return 0;
    }
    // The run's own (0700) until it ends and the directory takes its source's mode (FinishRun).
    int made = pfd >= 0 && MakeOutputDir(pfd, name, 0700, dir) == 0;
    int ok = made || (pfd >= 0 && errno == EEXIST);
    // Saved at once, because the calls that follow, close among them, may change errno before the
    // failure is logged.
    int e = errno;
    struct stat there;
    if (ok && !made && fstatat(pfd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode))
        NoteOutputDir(dir, there); // the run writes into this one alone
    if (ok && !made && m_command.IsMove()) {
        // There before: no more open than its source, where the gzip files take their sources' place.
        const std::string path = std::string(m_command.GetDestDir()) + "/" + rel;
        if (!JoinOutputDir(pfd, name, dir, path.c_str())) {
            close(pfd);
            return 0;
        }
    }
    if (ok && !made) { // written before: temporary files of killed runs go
        int dfd = openat(pfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd >= 0) {
            KLT_RemoveStaleTemps(dfd);
            close(dfd);
        }
    }
    if (pfd >= 0)
        close(pfd);
    if (!ok) {
        if (!AbortOnFatal(e, rel.c_str()))
            LogFailure(rel.c_str(), "Cannot create directory", e);
        return 0;
    }
    return 1;
}

// Compresses one source into a temporary file beside its target, commits it under the final name
// and, for a move, reads it back before the source is removed. Once compression starts, failures
// are gathered in error instead of returning early, so that the descriptors are closed in one
// place and the outcome is logged after that.
void KLT_ZipManager::Gzip(unsigned worker, KLT_FileOpTask *task)
{
    const char *path = task->GetFullName();
    const char *name = nullptr;
    int dirfd = -1;
    struct stat st;
    int fd = OpenWalkedFile(worker, task, &st, &dirfd, &name);
    if (fd < 0)
        return;
    // The suffix is added to the full name, so "docs/a.txt" becomes "docs/a.txt.gz" and "a.txt"
    // and "a.log" do not meet at one target.
    std::string rel = EntryName(task->input, task->Rel().c_str()) + ".gz";
    const char *target = nullptr;
    int dst = OpenBeneathParent(m_destFd, rel, &target);
    if (dst >= 0 && !IsOutputFor(dst, task->dir)) { // another directory put at its name
        close(dst);
        close(fd);
        LogText(path, "Its target directory was moved or replaced during the run; it is left alone");
        return;
    }
    std::string tmpName;
    int tfd = dst >= 0 ? KLT_CreateTempIn(dst, 0600, &tmpName) : -1;
    if (tfd < 0) {
        int e = errno;
        close(fd);
        if (dst >= 0)
            close(dst);
        if (!AbortOnFatal(e, rel.c_str()))
            LogFailure(path, "Cannot create the gzip file", e);
        return;
    }
    z_stream z = {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer around the data; the
    // archive path in ProcessFile asks for raw deflate instead.
    deflateInit2(&z, static_cast<int>(m_command.GetZipLevel()), Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> &in = m_inBuffers[worker], &out = m_outBuffers[worker];
    KLT_U64 total = 0, packed = 0;
    // Taken over the uncompressed bytes, so that it can be compared with what the finished gzip
    // file unpacks to.
    KLT_U32 crc = static_cast<KLT_U32>(crc32(0, nullptr, 0));
    int error = 0, flush = Z_NO_FLUSH;
    // The end of the file is a read of 0 bytes, which turns flush into Z_FINISH for one last pass
    // without input. An empty source goes straight to that pass and still yields a complete gzip
    // stream.
    while (flush != Z_FINISH && !error) {
        if (!CheckPause()) {
            error = ECANCELED;
            break;
        }
        ssize_t n = read(fd, in.data(), in.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        crc = static_cast<KLT_U32>(crc32(crc, in.data(), static_cast<uInt>(n)));
        total += static_cast<KLT_U64>(n);
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        // A completely filled output buffer may mean that deflate holds more, so it is called
        // again until it leaves room. Leaving after one call could lose data, above all on the
        // Z_FINISH pass, after which no further call would fetch it.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            size_t have = out.size() - z.avail_out;
            if (!WriteAll(tfd, out.data(), have)) {
                error = errno;
                break;
            }
            packed += have;
        } while (z.avail_out == 0);
        OnBlock(task, total);
    }
    deflateEnd(&z);
    // What was read must be a state the file had: one rewritten in place meanwhile gives none.
    struct stat now;
    if (!error && fstat(fd, &now) != 0)
        error = errno; // not looked at again: no sign of a change
    else if (!error && (!IsUnchanged(st, now) || total != static_cast<KLT_U64>(st.st_size)))
        error = kChangedWhileRead;
    if (!error) {
        // The gzip file keeps the source's owner where the process may give it, as gzip does,
        // its sources kept or not; it is no program, set-ID or not. An owner not given is told
        // where the gzip file takes its source's place.
        struct stat carried = st;
        carried.st_mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        KLT_CarryResult kept = KLT_CarryMetadata(fd, tfd, carried, KLT_CARRY_OWNER);
        if (!m_command.IsMove())
            kept.ownerError = kept.groupError = 0;
        LogCarried(kept, path);
        // Flushed before the commit, so that the final name does not appear on data that has not
        // yet been written out. The metadata is carried over before this for the same reason.
        if (fsync(tfd) != 0)
            error = errno;
    }
    if (!error && !KLT_CommitTempIn(tfd, dst, tmpName, target, 0))
        error = errno;
    else if (error)
        KLT_DiscardTempIn(-1, dst, tmpName);
    tmpName.clear();
    if (!error && m_command.IsMove()) {
        // Read the gzip file back before the source goes.
        lseek(tfd, 0, SEEK_SET);
        // gzclose closes the descriptor it was given, so it gets a duplicate and tfd stays usable
        // for futimens below. Both share one file offset, which is why tfd is moved to the start
        // first.
        gzFile gz = gzdopen(dup(tfd), "rb");
        KLT_U32 check = static_cast<KLT_U32>(crc32(0, nullptr, 0));
        KLT_U64 back = 0;
        // Starts at -1 so that a failed gzdopen cannot pass for a good read. Only a loop that ends
        // with 0 has reached the end of the stream; a decoding error leaves it negative.
        int n = -1;
        while (gz && (n = gzread(gz, in.data(), static_cast<unsigned>(in.size()))) > 0) {
            check = static_cast<KLT_U32>(crc32(check, in.data(), static_cast<uInt>(n)));
            back += static_cast<KLT_U64>(n);
        }
        if (gz)
            gzclose(gz);
        // Read back, the gzip file was accessed now: it takes the source's times again.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(tfd, times);
        // Whole (to its end, every byte read, as many as the source held); only the source as
        // read goes.
        int removed = n == 0 && check == crc && back == total && total == static_cast<KLT_U64>(st.st_size)
                          ? RemoveSourceEntry(dirfd, name, st, path)
                          : KLT_ENTRY_CHANGED;
        // Kept before any logging, which may change errno.
        int gone = errno;
        if (removed == KLT_ENTRY_CHANGED)
            LogText(path, "The source changed or the gzip file did not read back; the source is kept");
        else if (removed != KLT_ENTRY_REMOVED)
            LogFailure(path, "Cannot remove the source file", gone);
        else
            CountRemoved(task->dir);
    }
    close(tfd);
    close(fd);
    close(dst);
    if (error) {
        // A file cut short by the user's stop is no error of that file, so nothing is logged for
        // it.
        if (error == ECANCELED && IsStopping())
            return;
        if (error == EEXIST)
            LogText(path, "The gzip file exists already, skipped");
        else if (error == kChangedWhileRead)
            LogText(path, "The file changed while it was compressed; it was not compressed");
        else if (!AbortOnFatal(error, rel.c_str()))
            LogFailure(path, "Cannot write the gzip file", error);
        return;
    }
    // Reached once the gzip file is in place. A source that could not be removed afterwards is
    // logged but still counts as compressed.
    AddDone(1, total);
    AddCompressedSpace(packed);
}

// Runs on a worker and leaves its result in task->data for ReleaseTask. Failures are logged here
// and the item stays with ok at 0; the task itself must still be released, or the files after it
// in the walk would never be written. No archive is touched here, so several workers can compress
// at once.
void KLT_ZipManager::ProcessFile(unsigned worker, KLT_FileOpTask *task)
{
    if (m_command.GetDestMode() > 3) {
        if (task->kind == KLT_FOP_FILE)
            Gzip(worker, task);
        return;
    }
    // Allocated without exceptions so that lack of memory becomes an orderly abort. WriteItem
    // accepts the null pointer this leaves in the task.
    auto *item = new (std::nothrow) Item;
    task->data = item;
    if (!item) {
        AbortOnFatal(ENOMEM, task->GetFullName());
        return;
    }
    item->kind = static_cast<int>(task->kind);
    const char *path = task->GetFullName();
    struct stat st;
    // Copies from st as it is at the time of the call, so each branch must have filled and checked
    // st before using it.
    auto describe = [&] {
        item->mode = st.st_mode;
        item->mtime = st.st_mtim.tv_sec;
        item->source = st;
    };
    if (task->kind == KLT_FOP_LINK) {
        const char *name = nullptr;
        int dirfd = OpenTaskDir(worker, task, &name);
        if (dirfd < 0 || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            LogFailure(path, dirfd < 0 ? "Cannot open the directory" : "Cannot read link", errno);
            return;
        }
        if (!S_ISLNK(st.st_mode) || !IsWalkedFile(*task, st)) {
            LogText(path, "The link was replaced after it was found; it is left alone");
            return;
        }
        describe();
        // readlinkat adds no terminating null, so the target is built from the returned length;
        // the size passed allows 4096 bytes.
        char target[4097];
        ssize_t n = readlinkat(dirfd, name, target, sizeof target - 1);
        if (n < 0) {
            LogFailure(path, "Cannot read link", errno);
            return;
        }
        item->target.assign(target, static_cast<size_t>(n));
        item->readers = KLT_ReadersOf(-1, st);
        item->ok = 1;
        return;
    }
    if (task->kind != KLT_FOP_FILE)
        return; // FIFOs, sockets and devices have no archive form
    int fd = OpenWalkedFile(worker, task, &st);
    if (fd < 0)
        return;
    describe();
    item->readers = KLT_ReadersOf(fd, st);
    const int level = static_cast<int>(m_command.GetZipLevel());
    // Method 0 marks an entry as stored, which goes with the level 0 branch of the read loop,
    // where deflate is bypassed.
    item->method = level == 0 ? 0 : Z_DEFLATED;
    z_stream z = {};
    // Negative window bits ask for raw deflate without header or checksum, because the zip entry
    // carries the CRC and the sizes itself.
    if (level && deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        close(fd);
        AbortOnFatal(ENOMEM, path);
        return;
    }
    std::vector<unsigned char> &in = m_inBuffers[worker], &out = m_outBuffers[worker];
    // Leaves room for data that does not shrink, to avoid regrowing the vector: a file of
    // 1,000,000 bytes reserves 1,000,000 + 2,000 + 64. This is only a hint, since the walked size
    // may be outdated by now.
    if (task->GetSize() < kSpillLimit)
        item->data.reserve(static_cast<size_t>(task->GetSize() + task->GetSize() / 500 + 64));
    KLT_U32 crc = static_cast<KLT_U32>(crc32(0, nullptr, 0));
    int error = 0, flush = Z_NO_FLUSH;
    // Appends to memory until the limit would be passed, then to the spill file for good. With
    // 4,000,000 bytes held, 262,144 more would make 4,262,144, above 4,194,304: the held bytes go
    // to the file first and the new ones after them, which keeps the stream in order. Returns 0 if
    // the file cannot be created or written.
    auto emit = [&](const unsigned char *p, size_t n) {
        // Counted here because data.size() drops to 0 after the spill and no longer tells the
        // total.
        item->csize += n;
        if (item->spill < 0 && item->data.size() + n <= kSpillLimit) {
            item->data.insert(item->data.end(), p, p + n);
            return 1;
        }
        if (item->spill < 0) {
            std::string spillName;
            item->spill = KLT_CreateTempIn(m_destFd, 0600, &spillName);
            if (!spillName.empty())
                unlinkat(m_destFd, spillName.c_str(), 0); // kept open, never seen
            if (item->spill < 0 || !WriteAll(item->spill, item->data.data(), item->data.size()))
                return 0;
            // clear alone keeps the capacity, so the vector is also asked to shrink; otherwise the
            // item would go on holding the memory the spill was meant to free.
            item->data.clear();
            item->data.shrink_to_fit();
        }
        return WriteAll(item->spill, p, n);
    };
    while (flush != Z_FINISH && !error) {
        if (!CheckPause()) {
            error = ECANCELED;
            break;
        }
        ssize_t n = read(fd, in.data(), in.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        crc = static_cast<KLT_U32>(crc32(crc, in.data(), static_cast<uInt>(n)));
        item->size += static_cast<KLT_U64>(n);
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        if (!level) {
            // Stored data goes out as read. A failure must leave error nonzero even when errno is
            // 0, hence EIO, or the loop would carry on with a gap in the data.
            if (n && !emit(in.data(), static_cast<size_t>(n)))
                error = errno ? errno : EIO;
            OnBlock(task, item->size);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            if (!emit(out.data(), out.size() - z.avail_out)) {
                error = errno ? errno : EIO;
                break;
            }
        } while (z.avail_out == 0);
        OnBlock(task, item->size);
    }
    if (level)
        deflateEnd(&z);
    // What was read must be a state the file had: one rewritten in place meanwhile gives none.
    struct stat now;
    if (!error && fstat(fd, &now) != 0)
        error = errno;
    else if (!error && (!IsUnchanged(st, now) || item->size != static_cast<KLT_U64>(st.st_size)))
        error = kChangedWhileRead;
    close(fd);
    if (error == kChangedWhileRead) {
        LogText(path, "The file changed while it was compressed; it was not compressed");
        return;
    }
    if (error) {
        if (!(error == ECANCELED && IsStopping()) && !AbortOnFatal(error, path))
            LogFailure(path, "Cannot compress file", error);
        return;
    }
    item->crc = crc;
    item->ok = 1;
}

// Ends the run whatever the cause: unlike a source that cannot be read, a failed archive write
// affects the entries already in it. what names the entry or archive being written, for the
// message.
void KLT_ZipManager::WriteFailed(const char *what)
{
    KLT_ZipFile *zip = m_archiveObjects.empty() ? nullptr : m_archiveObjects[0].get();
    int e = zip ? zip->GetLastError() : 0;
    struct statvfs vfs;
    // Quota errors are treated as a full disk, and so is any error while the destination has no
    // blocks left for ordinary processes.
    if (e == ENOSPC || e == EDQUOT || (fstatvfs(m_destFd, &vfs) == 0 && vfs.f_bavail == 0))
        e = ENOSPC;
    if (!AbortOnFatal(e, what)) {
        char text[600];
        std::snprintf(text, sizeof text, "Aborted: cannot write the archive (ERR:%d) - %s", e, what);
        Abort(KLT_ABORT_FAILED, text);
    }
}

// Appends one finished item to its archive. ReleaseTask calls it under m_writeLock, which also
// protects the claimed names, m_readers and m_sources changed here.
void KLT_ZipManager::WriteItem(KLT_FileOpTask *task)
{
    auto *item = static_cast<Item *>(task->data);
    if (!item || !item->ok || IsStopping())
        return;
    // Files are dealt out in turn by sequence number: with three archives, 0, 1, 2, 3 go to
    // archives 0, 1, 2, 0. A failed file still uses up its turn, so the distribution does not
    // depend on timing.
    KLT_ZipFile *zip = m_archiveObjects[static_cast<size_t>(task->seq % m_archiveObjects.size())].get();
    std::string name = EntryName(task->input, task->Rel().c_str());
    // Claimed only for an item that is complete, so a file that failed does not keep its name from
    // another one.
    if (!ClaimEntry(name, 0, task->GetFullName()))
        return;
    int ok;
    // The data comes from one place only: a spilled item passes a null pointer with its
    // descriptor, one in memory passes its bytes with -1.
    if (item->kind == KLT_FOP_LINK)
        ok = zip->AddLink(name.c_str(), item->target.c_str(), item->mtime);
    else
        ok = zip->AddCompressed(name.c_str(), item->mode, item->mtime, item->method, item->crc, item->size,
                                item->spill >= 0 ? nullptr : item->data.data(), item->csize, item->spill);
    if (!ok) {
        WriteFailed(task->GetFullName());
        return;
    }
    // Noted only for entries that got in; FinishRun derives the archives' mode from the sum of
    // these notes.
    m_readers.Note(item->readers, item->source.st_uid, item->source.st_gid);
    AddDone(1, item->size);
    AddCompressedSpace(item->csize);
    // Only remembered here. The source may go no earlier than FinishRun, once every archive has
    // been closed and read back.
    if (m_command.IsMove())
        m_sources.push_back({task->input, task->dir, task->Name(), item->source, item->size, task->GetFullName()});
    if (m_callback) {
        tagKLT_ZIP_PROGRESS_INFO info{GetCompressedFiles(), DoneSpace(), GetCompressedSpace()};
        m_callback(&info, m_callbackData);
    }
}

// Returns 1 to leave the task with the caller, or 0 after taking it over, in which case it is
// recycled here once written. If tasks 2 and 1 arrive before 0, both wait in m_pending; the
// arrival of 0 then writes all three. Every sequence number must therefore come through here,
// failed files included, since a gap holds back all that follow.
int KLT_ZipManager::ReleaseTask(KLT_FileOpTask *task)
{
    if (m_command.GetDestMode() > 3)
        return 1;
    std::lock_guard<std::mutex> lock(m_writeLock);
    m_pending.emplace(task->seq, task);
    // One writer at a time appends, in walk order.
    for (auto it = m_pending.find(m_nextWrite); it != m_pending.end(); it = m_pending.find(m_nextWrite)) {
        KLT_FileOpTask *t = it->second;
        // Taken out before the task is written and recycled, so the map never points to a task
        // already in use for another file.
        m_pending.erase(it);
        WriteItem(t);
        delete static_cast<Item *>(t->data);
        t->data = nullptr;
        ++m_nextWrite;
        RecycleTask(t);
    }
    return 0;
}

// One archive that fails keeps the sources of all of them, because m_sources does not record which
// archive a file went to. Each archive can be tested as a single file, since Init refuses a move
// into split volumes.
int KLT_ZipManager::VerifyArchives()
{
    // The archives this run wrote, where it put them: in the destination it held from the start,
    // still at its path, each under its name the very file written, and whole.
    if (!IsDestinationInPlace(m_destFd)) {
        LogText(m_command.GetDestDir(), "The destination directory was moved or replaced during the run; the sources are kept");
        return 0;
    }
    for (KLT_U32 i = 0; i < m_archiveObjects.size(); ++i) {
        const KLT_ZipFile &zip = *m_archiveObjects[i];
        if (!CheckFinishStep(ArchivePath(i).c_str()))
            return 0; // stopped: the sources are kept
        OnPlaced(ArchivePath(i).c_str());
        // Never waiting on a FIFO put at the name.
        int fd = openat(m_destFd, ArchiveName(i).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        bool written = fd >= 0 && zip.IsWrittenFile(fd);
        bool whole = written && KLT_ZipFile::TestArchive(fd);
        if (fd >= 0)
            close(fd);
        if (!whole) {
            LogText(ArchivePath(i).c_str(), written ? "The archive did not read back correctly; the sources are kept"
                                                    : "The archive is no longer the one this run wrote; the sources are kept");
            return 0;
        }
    }
    return 1;
}

// Called only after VerifyArchives has succeeded. Each source is judged by itself, so one that
// changed is kept and logged while the others still go.
void KLT_ZipManager::RemoveSources()
{
    for (const Source &s : m_sources) {
        if (!CheckFinishStep(s.path.c_str()))
            break; // stopped: the rest of the sources stay
        // A copy, because OpenInputParent is handed its address when the source is an input itself
        // and has no walked directory.
        std::string name = s.name;
        int dirfd = s.dir ? OpenWalkDir(s.dir) : OpenInputParent(s.input, &name);
        // Only the very file read, unchanged since, and read whole.
        bool whole = S_ISLNK(s.st.st_mode) || static_cast<KLT_U64>(s.st.st_size) == s.size;
        // Anything that fails ahead of the removal itself counts as changed, so in doubt the
        // source stays.
        int removed = dirfd >= 0 && CheckInputPlace(s.input) && whole ? RemoveSourceEntry(dirfd, name.c_str(), s.st, s.path.c_str())
                                                                       : KLT_ENTRY_CHANGED;
        int error = errno;
        if (removed == KLT_ENTRY_REMOVED) {
            CountRemoved(s.dir);
        } else if (IsInputGone(s.input)) {
            // logged once, when it was found gone: the rest of it stays
        } else if (removed == KLT_ENTRY_CHANGED) {
            LogText(s.path.c_str(), "The source changed after it was compressed; the source is kept");
        } else {
            LogFailure(s.path.c_str(), "Cannot remove the source file", error);
        }
        if (dirfd >= 0)
            close(dirfd);
    }
}

// Completes the output in an order that protects the sources: directory entries, closing, reading
// back, removal of files, then removal of directories. Besides passing on the status it was given,
// it returns 24 after an abort, 17 after a stop and 22 when the archives could not be verified,
// which leaves the sources in place.
KLT_U32 KLT_ZipManager::FinishRun(KLT_U32 status)
{
    // After a stop, items may still wait behind a sequence number that never arrived; they are
    // dropped unwritten.
    for (auto &p : m_pending) {
        delete static_cast<Item *>(p.second->data);
        p.second->data = nullptr;
    }
    m_pending.clear();
    std::vector<KLT_FileOpDir *> dirs;
    for (auto &d : GetDirs())
        dirs.push_back(&d);
    if (m_command.GetDestMode() <= 3) {
        if (status == 17 || status == 24 || IsStopping()) {
            for (auto &zip : m_archiveObjects)
                zip->Discard();
            return status;
        }
        // Directories are added after all files and to the first archive only, even if there are
        // several. A directory that files have already implied as a parent still gets its own
        // entry, with its mode and time.
        for (KLT_FileOpDir *d : dirs) {
            std::string name = EntryName(d->input, d->rel.c_str());
            if (name.empty())
                continue;
            const std::string path = std::string(GetInputPath(d->input)) + (d->rel.empty() ? "" : "/" + d->rel);
            if (!CheckFinishStep(path.c_str()))
                break; // the archives are discarded below
            if (!ClaimEntry(name, 1, path.c_str()))
                continue;
            // Turns a count of 100-nanosecond ticks into Unix seconds: 25,000,000 ticks past the
            // Unix epoch give 2, the fraction being dropped.
            KLT_I64 mtime = static_cast<KLT_I64>((d->mtime - KLT_UNIX_EPOCH_TICKS) / 10000000);
            if (!m_archiveObjects[0]->AddDirectory(name.c_str(), d->mode, mtime)) {
                WriteFailed(name.c_str());
                break;
            }
            // Its ACL read from the directory the walk saw; one that cannot be reached lets
            // nobody read it.
            int fd = OpenWalkDir(d);
            struct stat st = {};
            st.st_mode = static_cast<mode_t>(d->mode);
            m_readers.Note(fd >= 0 ? KLT_ReadersOf(fd, st) : 0, static_cast<uid_t>(d->uid), static_cast<gid_t>(d->gid));
            if (fd >= 0)
                close(fd);
        }
        for (auto &zip : m_archiveObjects) {
            // Possible only now, since m_readers is complete after the last directory. All
            // archives get the same mode, drawn from the entries of all of them together.
            zip->SetMode(m_readers.Mode(), m_readers.ModeGroup());
            if (m_command.IsMove())
                zip->SetOwner(m_readers.Owner(), m_readers.OwnerGroup());
            const int go = CheckFinishStep(zip->GetZipFileName());
            // If one archive is stopped or fails to close, all are discarded, the ones already
            // closed included: the files were dealt out among them, so a partial set would lack
            // some.
            if (!go || !zip->Close()) {
                if (go)
                    WriteFailed(zip->GetZipFileName());
                for (auto &z : m_archiveObjects)
                    z->Discard();
                return GetAbortStatusCode() ? 24 : 17;
            }
        }
        // Without a move nothing is removed, so the read-back is skipped. The archives are told to
        // forget what they wrote only after VerifyArchives has compared it with the files in
        // place.
        int verified = !m_command.IsMove() || VerifyArchives();
        for (auto &zip : m_archiveObjects)
            zip->ForgetWritten();
        if (!verified)
            return 22;
        if (m_command.IsMove())
            RemoveSources();
    } else {
        // gzip files: those written stay (each one is whole); the directories this run made go
        // after a stop or an abort while they are empty, and the others take their sources'
        // mode, times and, in place of their sources (with removal), owner: a stopped run leaves
        // none of them the run's own, holding files whose sources are gone.
        auto rel = [this](const KLT_FileOpDir &d) { return EntryName(d.input, d.rel.c_str()); };
        if (status == 17 || status == 24 || IsStopping())
            RemoveOutputDirs(m_destFd, rel);
        FinishOutputDirs(m_destFd, rel, m_command.IsMove() ? KLT_CARRY_OWNER : 0, m_command.GetDestDir());
    }
    // Last of all, when the files in these directories have already been removed: by RemoveSources
    // for archives, by the workers for gzip files. A failed verification has returned before this,
    // so the walked directories stay as well.
    if (m_command.IsMove())
        RemoveWalkDirs(1, 0);
    return status;
}
