#include "KLT_CopyManager.h"

#include "KLT_CarryMeta.h"
#include "KLT_DirScout.h"
#include "KLT_Format.h"
#include "KLT_Path.h"
#include "KLT_RemoveEntry.h"
#include "KLT_Report.h"
#include "KLT_TempFiles.h"
#include "KLT_Time.h"
#include "KLT_ZipManager.h"

#include <algorithm>

#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// CopyRegular: the source changed while it was read (nothing written).
constexpr int kChanged = 3;

std::string TempName() { return KLT_TempFileName(); }

// "name (n).ext" for the n-th free name.
std::string NumberedName(const char *target, unsigned n)
{
    std::string name(target);
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    char num[32];
    std::snprintf(num, sizeof num, " (%u)", n);
    return name.substr(0, dot) + num + name.substr(dot);
}

ssize_t ReadFull(int fd, unsigned char *buf, size_t len, off_t at)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, buf + done, len - done, at + static_cast<off_t>(done));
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

// The directory part of a path relative to the destination, with its "/" ("" for none).
std::string DestDirOf(const std::string &rel)
{
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
}

// 1 when this process may remove the entry st of the directory dirSt: a directory that
// others may write and that keeps their entries (sticky) lets only their owners and its own
// owner remove them, and holders of CAP_FOWNER.
bool MayRemoveFrom(const struct stat &dirSt, const struct stat &st)
{
    const uid_t me = geteuid();
    if (!(dirSt.st_mode & S_ISVTX) || st.st_uid == me || dirSt.st_uid == me)
        return true;
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0)
        return me == 0; // untold: root's
    return (caps[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

int WriteFull(int fd, const unsigned char *buf, size_t len, off_t at)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, buf + done, len - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

} // namespace

// ---- KLT_CopyBuffer -------------------------------------------------------------------------

KLT_CopyBuffer::KLT_CopyBuffer(KLT_U32 length)
{
    void *p = nullptr;
    if (length && posix_memalign(&p, 4096, length) == 0) {
        m_data = static_cast<unsigned char *>(p);
        m_bufferLength = length;
        m_nValid = 1;
    }
}

KLT_CopyBuffer::~KLT_CopyBuffer() { std::free(m_data); }

// ---- the manager ----------------------------------------------------------------------------

struct KLT_CopyManager::DestCache
{
    std::string rel;
    int fd = -1;
    int keepsNumbers = -1; // of fd, once told
    ~DestCache()
    {
        if (fd >= 0)
            close(fd);
    }
};

KLT_CopyManager::KLT_CopyManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_FileOpManager(config, config_user, params), m_command(config_user)
{
    m_source = "KLT_CopyManager";
    SetTotalStatusRows();
}

KLT_CopyManager::~KLT_CopyManager()
{
    KLT_FileOpManager::StopProcess(1);
    m_zip.reset();
    if (m_destFd >= 0)
        close(m_destFd);
}

int KLT_CopyManager::Init(KLT_CopyCommand *command)
{
    m_zip.reset();
    if (!TakeCommand(command, &m_command) || !CheckDestination(m_command.GetDestDir(), "KLT_CopyManager"))
        return 0;
    // An input whose mirror under the destination would be the input itself, however the
    // destination reaches it: a directory, or a file in the destination directory. (A file
    // whose other name is there is skipped where it is put, as any source is that its target
    // already is.) The parents of many selected files are looked at once each.
    int dest = OpenDestination();
    struct stat destSt;
    if (dest >= 0 && fstat(dest, &destSt) != 0) {
        close(dest);
        dest = -1;
    }
    struct ViewHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
    };
    std::unordered_map<std::string, bool, ViewHash, std::equal_to<>> parentIsDest; // by the path up to its "/"
    for (KLT_U32 i = 0; dest >= 0 && i < GetInputCount(); ++i) {
        struct stat st;
        bool itself = false;
        if (GetInputKind(i) == 0) {
            itself = fstatat(dest, DestRel(i, "").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsInput(i, st);
        } else if (GetInputKind(i) == 1) {
            const char *path = GetInputPath(i);
            const char *name = std::strrchr(path, '/') + 1;
            auto at = parentIsDest.find(std::string_view(path, static_cast<size_t>(name - path)));
            if (at == parentIsDest.end()) {
                const char *last = nullptr;
                int parent = KLT_OpenParentAt(path, &last);
                const bool same = parent >= 0 && fstat(parent, &st) == 0 && st.st_dev == destSt.st_dev && st.st_ino == destSt.st_ino;
                if (parent >= 0)
                    close(parent);
                at = parentIsDest.emplace(std::string(path, static_cast<size_t>(name - path)), same).first;
            }
            itself = at->second && fstatat(dest, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsInput(i, st);
        }
        if (itself) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_CopyManager::Init: the destination holds the input itself - %s", GetInputPath(i));
            close(dest);
            return 0;
        }
    }
    if (dest >= 0)
        close(dest);
    if (m_command.IsCompressedCopy()) {
        KLT_ZipCommand zip(m_command.GetConfigUser());
        zip.SetName(m_command.GetName());
        zip.GetSearchRules()->SetContent(m_command.GetSearchRules());
        *zip.GetExcludeDirs() = *m_command.GetExcludeDirs();
        VRM_Command::CopyInputs(m_command.GetInputs(), zip.GetInputs());
        *zip.GetSeenInputs() = *m_command.GetSeenInputs();
        zip.SetMove(m_command.IsMove());
        zip.SetShowProgress(m_command.GetShowProgress() ? 1 : 0);
        zip.SetStreamCount(m_command.GetStreamCount());
        zip.SetMaxScanThreads(m_command.GetMaxScanThreads());
        zip.SetFileDelay(m_command.GetFileDelay());
        zip.SetBlockDelay(m_command.GetBlockDelay());
        zip.SetZipLevel(6);
        zip.SetDestMode(0);
        zip.SetDestDir(m_command.GetDestDir());
        char stamp[260], name[400];
        KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
        std::snprintf(name, sizeof name, "Orvandi Results %s.zip", stamp);
        zip.SetDestFile(name);
        m_zip = std::make_unique<KLT_ZipManager>(m_config, m_configUser, m_params);
        if (!m_zip->Init(&zip)) {
            m_zip.reset();
            return 0;
        }
    }
    SetAllLinks(1, 1);
    SetRunOptions(m_command.GetStreamCount(), m_command.GetMaxScanThreads(), m_command.GetFileDelay(),
                  m_command.GetBlockDelay());
    return 1;
}

void KLT_CopyManager::SetTotalDirs(KLT_U32 v)
{
    if (m_zip)
        m_zip->SetTotalDirs(v);
    else
        m_scout->SetTotalDirectories(v);
}

// A compressed copy: the compress engine does the work, this manager answers for it.
int KLT_CopyManager::StartProcess() { return m_zip ? m_zip->StartProcess() : KLT_FileOpManager::StartProcess(); }
int KLT_CopyManager::Pause() { return m_zip ? m_zip->Pause() : KLT_FileOpManager::Pause(); }
int KLT_CopyManager::Continue() { return m_zip ? m_zip->Continue() : KLT_FileOpManager::Continue(); }
int KLT_CopyManager::StopProcess(int cancel)
{
    return m_zip ? m_zip->StopProcess(cancel) : KLT_FileOpManager::StopProcess(cancel);
}
KLT_U32 KLT_CopyManager::GetProgress() { return m_zip ? m_zip->GetProgress() : KLT_FileOpManager::GetProgress(); }
KLT_U32 KLT_CopyManager::GetProcessStatus()
{
    return m_zip ? m_zip->GetProcessStatus() : KLT_FileOpManager::GetProcessStatus();
}
const char *KLT_CopyManager::GetStatusString()
{
    return m_zip ? m_zip->GetStatusString() : KLT_FileOpManager::GetStatusString();
}
KLT_ProcessLog *KLT_CopyManager::GetProcessLog() { return m_zip ? m_zip->GetProcessLog() : &m_processLog; }
KLT_ConfigObj *KLT_CopyManager::GetResults() { return m_zip ? m_zip->GetResults() : &m_results; }
// While the run goes on, what the count ahead found; once it has ended, what the run copied: a
// total never counts a file that was not done.
KLT_U32 KLT_CopyManager::GetTotalFiles()
{
    if (!IsRunOver())
        return m_zip ? m_zip->GetTotalFiles() : ScoutFiles();
    return GetCopyFiles();
}
KLT_U64 KLT_CopyManager::GetTotalSpace()
{
    if (!IsRunOver())
        return m_zip ? m_zip->GetTotalSpace() : ScoutSpace() + m_addedSpace.load(std::memory_order_relaxed);
    return GetCopySpace();
}
bool KLT_CopyManager::IsRunOver()
{
    const KLT_U32 status = GetProcessStatus();
    return status != 10 && status != 11;
}
KLT_U32 KLT_CopyManager::GetTotalDirs() const { return m_zip ? m_zip->GetTotalDirs() : ScoutDirs(); }
KLT_U32 KLT_CopyManager::GetCopyFiles() const { return m_zip ? m_zip->GetCompressedFiles() : DoneFiles(); }
KLT_U64 KLT_CopyManager::GetCopySpace() const { return m_zip ? m_zip->GetCompressedSpace() : DoneSpace(); }

int KLT_CopyManager::UpdateStatusString()
{
    return m_zip ? m_zip->UpdateStatusString() : KLT_FileOpManager::UpdateStatusString();
}

void KLT_CopyManager::BuildRunningText(char *text, size_t size)
{
    BuildRateText(text, size, "Total", GetTotalSpace(), GetTotalFiles());
}

int KLT_CopyManager::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(GetTotalDirs(), value); return 1;
    case 1: KLT_FopCount(GetTotalFiles(), value); return 1;
    case 2: KLT_FopSize(GetTotalSpace(), value); return 1;
    case 3: KLT_FopTime(m_zip ? m_zip->GetProcessTime() : GetProcessTime(), value); return 1;
    case 4: std::snprintf(value, 260, "%.2f MB/Sec", m_zip ? m_zip->GetMBPerSec() : GetMBPerSec()); return 1;
    case 5: KLT_FopCount(GetProcessLog()->GetErrorCount(), value); return 1;
    default: return KLT_FopNoRow(nullptr, value);
    }
}

int KLT_CopyManager::BuildProgressString(char *buffer, KLT_U32 length)
{
    return KLT_FopProgressLine(buffer, length, m_command.IsMove() ? "Moved" : "Copied", GetTotalFiles(), GetTotalSpace());
}

// The final text counts what was copied, where the progress line counts what was found.
int KLT_CopyManager::BuildSummaryLine(char *line, KLT_U32 length)
{
    return KLT_FopProgressLine(line, length, m_command.IsMove() ? "Moved" : "Copied", DoneFiles(), DoneSpace());
}

std::string KLT_CopyManager::DestRel(KLT_U32 input, const char *rel) const
{
    const char *path = GetInputPath(input);
    const char *slash = std::strrchr(path, '/');
    std::string top = slash && slash[1] ? slash + 1 : "root";
    if (GetInputKind(input) != 0)
        return rel; // a file input: its name is already the relative path
    if (!rel || !*rel)
        return top;
    return top + "/" + rel;
}

int KLT_CopyManager::CreateDestDir(const char *base, const char *rel, KLT_U32 *error)
{
    int root = open(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        if (error)
            *error = static_cast<KLT_U32>(errno);
        return 0;
    }
    int cur = root;
    std::string path(rel ? rel : "");
    size_t at = 0;
    int ok = 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? path.size() : end + 1;
        if (part.empty())
            continue;
        if (mkdirat(cur, part.c_str(), 0755) != 0 && errno != EEXIST) {
            ok = 0;
            break;
        }
        int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            ok = 0;
            break;
        }
        close(cur);
        cur = next;
    }
    int err = errno;
    close(cur);
    if (!ok && error)
        *error = static_cast<KLT_U32>(err);
    return ok;
}

int KLT_CopyManager::PrepareRun()
{
    if (m_destFd >= 0)
        close(m_destFd);
    m_destFd = OpenDestination();
    if (m_destFd < 0) {
        char text[260];
        std::snprintf(text, sizeof text, "Aborted: cannot open the destination (ERR:%d)", errno);
        Abort(KLT_ABORT_DEST_GONE, text);
        return 0;
    }
    KLT_RemoveStaleTemps(m_destFd);
    SetOutputRoot(m_destFd);
    m_destCaches.clear();
    m_buffers.clear();
    for (KLT_U32 i = 0; i < GetPoolSize(); ++i) {
        m_destCaches.push_back(std::make_unique<DestCache>());
        m_buffers.push_back(std::make_unique<KLT_CopyBuffer>(m_command.GetBufferSize() >= 65536 ? m_command.GetBufferSize() : (1u << 20)));
        if (!m_buffers.back()->IsValid()) {
            Abort(KLT_ABORT_NO_MEMORY, "Aborted: not enough memory.");
            return 0;
        }
    }
    m_links.clear();
    m_anyLinks.store(false, std::memory_order_relaxed);
    m_deferred.clear();
    // What the run put in place is remembered only where a later source could replace it;
    // otherwise no existing target is ever replaced.
    m_placed.clear();
    m_lastNumbers.clear();
    m_keepPlaced = m_command.GetNamingMode() != 1 && m_command.GetOverwriteMode() != 0;
    return 1;
}

void KLT_CopyManager::LogTargetDirFailure(const char *path, int error)
{
    if (error == ESTALE && !IsStopping())
        LogText(path, "Its target directory was moved or replaced during the run; it is left alone");
    else
        LogFailure(path, "Cannot open the target directory", error);
}

void KLT_CopyManager::CheckDestGone(int error)
{
    if (error != ENOENT && error != ENOTDIR && error != ESTALE)
        return;
    struct stat st;
    if (m_destFd < 0 || fstat(m_destFd, &st) != 0 || st.st_nlink == 0) {
        char text[4400];
        std::snprintf(text, sizeof text, "Aborted: the destination directory is gone - %s", m_command.GetDestDir());
        Abort(KLT_ABORT_DEST_GONE, text);
    }
}

int KLT_CopyManager::OnDirectory(KLT_FileOpDir *dir)
{
    if (GetInputKind(dir->input) != 0)
        return 1;
    std::string rel = DestRel(dir->input, dir->rel.c_str());
    const char *name = nullptr;
    int pfd = OpenOutputParent(m_destFd, rel, dir, &name);
    if (pfd < 0) {
        int e = errno;
        if (e == ESTALE) // the source directory stays where it is
            LogTargetDirFailure((std::string(GetInputPath(dir->input)) + (dir->rel.empty() ? "" : "/" + dir->rel)).c_str(), e);
        else
            LogFailure(rel.c_str(), "Cannot open the target directory", e);
        CheckDestGone(e);
        return 0;
    }
    if (m_command.IsMove()) {
        const int whole = MoveDirWhole(dir, pfd, name, [this](int dirfd, const char *entry) {
            if (m_moveRenameHook)
                m_moveRenameHook(dirfd, entry);
        });
        if (whole != 0) { // moved as a whole, or left alone
            close(pfd);
            return 0;
        }
    }
    int rc = MakeOutputDir(pfd, name, 0700, dir);
    int e = errno;
    if (rc == 0) {
        // made (and marked created), unless replaced at once
    } else if (e == EEXIST) {
        struct stat st;
        if (fstatat(pfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            close(pfd);
            std::string path = std::string(m_command.GetDestDir()) + "/" + rel;
            LogText(path.c_str(), "Target exists and is not a directory, skipped");
            return 0;
        }
        NoteOutputDir(dir, st); // the run writes into this one alone
        // A directory there before: no more open than its source, where the run gives owners.
        std::string path = std::string(m_command.GetDestDir()) + "/" + rel;
        if (CarriesOwner() && !JoinOutputDir(pfd, name, dir, path.c_str())) {
            close(pfd);
            return 0;
        }
        // A directory written before: temporary files of killed runs go.
        int dfd = openat(pfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd >= 0) {
            KLT_RemoveStaleTemps(dfd);
            close(dfd);
        }
    } else {
        close(pfd);
        std::string path = std::string(m_command.GetDestDir()) + "/" + rel;
        if (!AbortOnFatal(e, path.c_str())) {
            LogFailure(path.c_str(), "Cannot create directory", e);
            CheckDestGone(e);
        }
        return 0;
    }
    close(pfd);
    return 1;
}

int KLT_CopyManager::OpenDestDir(unsigned worker, const std::string &destRel, const char **name, std::string *scratch,
                                 const KLT_FileOpDir *dir)
{
    size_t slash = destRel.rfind('/');
    *scratch = slash == std::string::npos ? destRel : destRel.substr(slash + 1);
    *name = scratch->c_str();
    std::string dirRel = slash == std::string::npos ? std::string() : destRel.substr(0, slash);
    DestCache &c = *m_destCaches[worker];
    if (c.fd >= 0 && c.rel == dirRel)
        return c.fd;
    if (c.fd >= 0)
        close(c.fd);
    c.fd = OpenBeneathDir(m_destFd, dirRel);
    if (c.fd >= 0 && !IsOutputFor(c.fd, dir)) {
        close(c.fd);
        c.fd = -1;
        errno = ESTALE;
    }
    c.rel = c.fd >= 0 ? dirRel : std::string();
    c.keepsNumbers = -1;
    return c.fd;
}

int KLT_CopyManager::KeepsInodeNumbers(unsigned worker, int dstDir)
{
    DestCache &c = *m_destCaches[worker];
    if (c.fd != dstDir)
        return KLT_KeepsInodeNumbers(dstDir);
    if (c.keepsNumbers < 0)
        c.keepsNumbers = KLT_KeepsInodeNumbers(dstDir);
    return c.keepsNumbers;
}

int KLT_CopyManager::ResolveTarget(int dstDir, const char *target, const struct stat &src, std::string *name, int *replace,
                                   const char *path)
{
    if (name)
        *name = target;
    *replace = 0;
    struct stat st;
    if (fstatat(dstDir, target, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 1;
    if (S_ISDIR(st.st_mode)) {
        LogText(path, "Target exists and is a directory, skipped");
        return 0;
    }
    if (m_command.GetNamingMode() == 1) {
        // Numbers are tried from the one after the last this run took for the name in this
        // directory: each of many files of one name would try every number taken before.
        std::string key;
        unsigned from = 1;
        struct stat dir;
        if (name && fstat(dstDir, &dir) == 0) {
            key = std::to_string(dir.st_dev) + ":" + std::to_string(dir.st_ino) + "/" + target;
            std::lock_guard<std::mutex> lock(m_numberLock);
            auto last = m_lastNumbers.find(key);
            if (last != m_lastNumbers.end())
                from = last->second + 1;
        }
        for (unsigned n = from; name && n < 100000; ++n) {
            std::string candidate = NumberedName(target, n);
            if (candidate.size() > 255)
                break;
            if (fstatat(dstDir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                *name = candidate;
                if (!key.empty()) {
                    std::lock_guard<std::mutex> lock(m_numberLock);
                    unsigned &last = m_lastNumbers[key];
                    last = std::max(last, n);
                }
                return 1;
            }
        }
        if (!name)
            return 1;
        LogText(path, "No free name for the target, skipped");
        return 0;
    }
    // Another source of this name came first in this run: what it put there stays.
    if (IsPlaced(st)) {
        LogText(path, "Target was made by this run, skipped");
        return 0;
    }
    switch (m_command.GetOverwriteMode()) {
    case 2:
        // The target another name of the source: a rename onto it would leave both (and a
        // copy would part them), as cp and mv refuse it.
        if (st.st_dev == src.st_dev && st.st_ino == src.st_ino) {
            LogText(path, "The source and the target are the same file, skipped");
            return 0;
        }
        *replace = 1;
        return 1;
    case 1:
        if (src.st_mtim.tv_sec > st.st_mtim.tv_sec ||
            (src.st_mtim.tv_sec == st.st_mtim.tv_sec && src.st_mtim.tv_nsec > st.st_mtim.tv_nsec)) {
            *replace = 1;
            return 1;
        }
        // The target is as new: a copy has nothing to do; a move keeps its source, and says so.
        if (m_command.IsMove())
            LogText(path, "Target exists and is not older, skipped");
        return 0;
    default: LogText(path, "Target exists, skipped"); return 0;
    }
}

unsigned KLT_CopyManager::CarriedMetadata() const
{
    const KLT_U32 bits = const_cast<KLT_CopyCommand &>(m_command).GetCopyMetaData();
    if (m_command.IsMove())
        return KLT_CARRY_ALL; // what a rename keeps
    return (CarriesOwner() ? KLT_CARRY_OWNER : 0) | ((bits & 0x8u) ? KLT_CARRY_ACL : 0) | ((bits & 0x20u) ? KLT_CARRY_XATTR : 0);
}

int KLT_CopyManager::IsPlaced(const struct stat &st)
{
    if (!m_keepPlaced)
        return 0;
    std::lock_guard<std::mutex> lock(m_placedLock);
    return m_placed.count({static_cast<KLT_U64>(st.st_dev), static_cast<KLT_U64>(st.st_ino)}) ? 1 : 0;
}

int KLT_CopyManager::PlaceTarget(int dstDir, const char *target, const struct stat &src, const char *path,
                                 std::string *finalName, const PutEntry &put, bool freeFirst)
{
    // Where nothing is ever replaced, a put that never replaces takes a free name by itself: no
    // other placement can come between, and only a name found taken is resolved.
    if (freeFirst && !m_keepPlaced) {
        *finalName = target;
        struct stat placed = {};
        int rc = put(target, 0, &placed);
        if (rc == 1)
            return 1;
        if (rc < 0 || errno != EEXIST)
            return -1;
        freeFirst = false;
    }
    struct stat dir;
    if (fstat(dstDir, &dir) != 0)
        return -1;
    const LinkKey dirKey{static_cast<KLT_U64>(dir.st_dev), static_cast<KLT_U64>(dir.st_ino)};
    int rc = -1, error = 0;
    {
        std::lock_guard<std::mutex> hold(m_placeLocks[LinkKeyHash()(dirKey) % kPlaceLocks]);
        for (int tries = freeFirst ? -1 : 0;; ++tries) {
            int replace = 0;
            if (tries < 0) {
                *finalName = target; // tried as free first
            } else if (!ResolveTarget(dstDir, target, src, finalName, &replace, path)) {
                rc = 0;
                break;
            }
            struct stat placed = {};
            rc = put(finalName->c_str(), replace, &placed);
            error = errno;
            if (rc == 1) {
                if (m_keepPlaced && placed.st_ino) {
                    std::lock_guard<std::mutex> lock(m_placedLock);
                    m_placed.insert({static_cast<KLT_U64>(placed.st_dev), static_cast<KLT_U64>(placed.st_ino)});
                }
                break;
            }
            // A name another program took since it was looked at is looked at again (a numbered
            // name then takes the next free one).
            if (rc < 0 || error != EEXIST || replace || tries == 2) {
                rc = -1;
                break;
            }
        }
    }
    errno = error;
    return rc;
}

void KLT_CopyManager::CopyMetadata(int srcfd, int dstfd, const struct stat &st, const char *path)
{
    LogCarried(KLT_CarryMetadata(srcfd, dstfd, st, CarriedMetadata()), path);
}

int KLT_CopyManager::CommitTemp(int tmpfd, const char *tmpName, int dstDir, const char *target, int replace, const char *)
{
    return KLT_CommitTempIn(tmpfd, dstDir, tmpName ? tmpName : "", target, replace);
}

int KLT_CopyManager::CopyRegular(unsigned worker, KLT_FileOpTask *task, int dstDir, const char *target, const char *path,
                                 int move, KLT_U64 *bytes, Made *made)
{
    *bytes = 0;
    // Only the file the walk described, never waiting on a FIFO put in its place; another file
    // by now (replaced, or another file system mounted over it) is not this run's to copy.
    struct stat st;
    int srcDir = -1;
    const char *name = nullptr;
    int sfd = OpenWalkedFile(worker, task, &st, &srcDir, &name);
    if (sfd < 0)
        return errno == ESTALE ? 2 : 0; // logged
    int replace = 0;
    if (!ResolveTarget(dstDir, target, st, nullptr, &replace, path)) {
        close(sfd);
        return 2; // skipped
    }
    const bool verify = move || m_command.GetVerify();
    std::string tmpName;
    int tfd = KLT_CreateTempIn(dstDir, 0600, &tmpName);
    if (tfd < 0) {
        int e = errno;
        close(sfd);
        if (!AbortOnFatal(e, path)) {
            LogFailure(path, "Cannot create the target file", e);
            CheckDestGone(e);
        }
        return 0;
    }
    auto fail = [&](int e, const char *what) {
        close(sfd);
        close(tfd);
        if (!tmpName.empty())
            unlinkat(dstDir, tmpName.c_str(), 0);
        if (e && !IsStopping() && !AbortOnFatal(e, path)) {
            LogFailure(path, what, e);
            CheckDestGone(e);
        }
        return 0;
    };
    KLT_CopyBuffer &buf = *m_buffers[worker];
    XXH3_state_t *srcHash = verify ? XXH3_createState() : nullptr;
    if (srcHash)
        XXH3_64bits_reset(srcHash);
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> srcHashOwner(srcHash, XXH3_freeState);
    std::vector<unsigned char> zeros;
    off_t size = st.st_size;
    off_t off = 0;
    KLT_U64 done = 0; // bytes written so far
    bool shrank = false;
    // Holes are looked for only in a file that has fewer blocks than bytes.
    const bool sparse = static_cast<KLT_U64>(st.st_blocks) * 512 < static_cast<KLT_U64>(st.st_size);
    // Without a block delay the kernel copies in large steps.
    const size_t step = GetBlockDelayMs() || verify ? buf.GetBufferLength() : std::max<size_t>(buf.GetBufferLength(), 256u << 20);
    bool kernelCopy = !verify; // the kernel copies the data, where it will
    while (off < size && !shrank) {
        if (!CheckPause())
            return fail(ECANCELED, "Canceled");
        off_t data = sparse ? lseek(sfd, off, SEEK_DATA) : off;
        if (data < 0) {
            if (errno == ENXIO)
                data = size; // a hole to the end
            else
                data = off; // no hole support: copy everything
        }
        if (data > size)
            data = size;
        if (verify && data > off) {
            if (zeros.empty())
                zeros.assign(65536, 0);
            for (off_t z = off; z < data;) {
                size_t n = static_cast<size_t>(std::min<off_t>(data - z, static_cast<off_t>(zeros.size())));
                XXH3_64bits_update(srcHash, zeros.data(), n);
                z += static_cast<off_t>(n);
            }
        }
        if (data >= size)
            break;
        off_t hole = sparse ? lseek(sfd, data, SEEK_HOLE) : size;
        if (hole < 0 || hole > size)
            hole = size;
        off_t at = data;
        while (at < hole) {
            size_t chunk = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(kernelCopy ? step : buf.GetBufferLength())));
            if (kernelCopy) {
                loff_t in = at, out = at;
                ssize_t n = copy_file_range(sfd, &in, tfd, &out, chunk, 0);
                if (n > 0) {
                    at += n;
                    done += static_cast<KLT_U64>(n);
                    OnBlock(task, done);
                    continue;
                }
                if (n == 0) {
                    shrank = true;
                    break;
                }
                // Refused (a sandbox's EPERM, a kernel or file system without it): the rest of
                // the file by reading and writing, which meets any error of the disk itself.
                kernelCopy = false;
            }
            chunk = std::min<size_t>(chunk, buf.GetBufferLength());
            ssize_t n = ReadFull(sfd, buf.GetDataBuffer(), chunk, at);
            if (n < 0)
                return fail(errno, "Cannot read file");
            if (n == 0) {
                shrank = true;
                break;
            }
            if (verify)
                XXH3_64bits_update(srcHash, buf.GetDataBuffer(), static_cast<size_t>(n));
            if (!WriteFull(tfd, buf.GetDataBuffer(), static_cast<size_t>(n), at))
                return fail(errno, "Cannot write the target file");
            at += n;
            done += static_cast<KLT_U64>(n);
            OnBlock(task, done);
        }
        off = hole;
    }
    if (IsStopping())
        return fail(ECANCELED, "Canceled"); // nothing more goes in place once a stop is asked for
    // A copy must match a state of the source: one that changed meanwhile is copied again.
    struct stat now;
    if (shrank || fstat(sfd, &now) != 0 || !IsUnchanged(st, now)) {
        fail(0, "");
        return kChanged;
    }
    if (sparse && ftruncate(tfd, size) != 0) // a hole at the end
        return fail(errno, "Cannot write the target file");
    CopyMetadata(sfd, tfd, st, path);
    if (verify) {
        if (fsync(tfd) != 0)
            return fail(errno, "Cannot write the target file");
        // Read the copy back from the disk, not from the cache, and compare.
        posix_fadvise(tfd, 0, 0, POSIX_FADV_DONTNEED);
        int rfd = -1;
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", tfd);
        rfd = open(proc, O_RDONLY | O_CLOEXEC);
        if (rfd < 0)
            return fail(errno, "Cannot verify the target file");
        XXH3_state_t *dst = XXH3_createState();
        XXH3_64bits_reset(dst);
        off_t at = 0;
        int bad = 0;
        while (at < size) {
            size_t chunk = static_cast<size_t>(std::min<off_t>(size - at, buf.GetBufferLength()));
            ssize_t n = ReadFull(rfd, buf.GetDataBuffer(), chunk, at);
            if (n <= 0) {
                bad = n < 0 ? errno : EIO;
                break;
            }
            XXH3_64bits_update(dst, buf.GetDataBuffer(), static_cast<size_t>(n));
            at += n;
        }
        bool same = !bad && XXH3_64bits_digest(dst) == XXH3_64bits_digest(srcHash);
        XXH3_freeState(dst);
        close(rfd);
        if (!same)
            return fail(bad ? bad : EIO, "The copy differs from the source");
        // Read back, the copy was accessed now: it takes the source's times again.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(tfd, times);
    }
    // The target as the modes resolve it now: another source of its name may have been put
    // there meanwhile.
    std::string finalName;
    int placed = PlaceTarget(dstDir, target, st, path, &finalName, [&](const char *name, int replaceNow, struct stat *made) {
        const bool named = !tmpName.empty();
        if (!CommitTemp(tfd, named ? tmpName.c_str() : nullptr, dstDir, name, replaceNow, path))
            return named ? -1 : 0; // a named one is gone
        tmpName.clear();
        fstat(tfd, made);
        return 1;
    });
    if (placed < 0 && errno != EEXIST)
        return fail(errno, "Cannot link the target file");
    if (placed <= 0) {
        fail(0, "");
        if (placed < 0)
            LogText(path, "Target exists, skipped");
        return 2; // skipped, logged
    }
    // The file's size as copied counts, holes included, as a move and a delete count it.
    *bytes = static_cast<KLT_U64>(size);
    struct stat mst;
    if (made && fstat(tfd, &mst) == 0) {
        made->name = finalName;
        made->dev = static_cast<KLT_U64>(mst.st_dev);
        made->ino = static_cast<KLT_U64>(mst.st_ino);
        made->src = st;
    }
    close(tfd);
    if (move) {
        // The copy is on disk; the source goes only when it is unchanged since it was read.
        int dfd = openat(dstDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        int rc = RemoveSourceEntry(srcDir, name, st, path);
        int e = errno;
        close(sfd);
        return SourceRemoved(rc, e, path) ? 1 : 2;
    }
    close(sfd);
    return 1;
}

int KLT_CopyManager::SourceRemoved(int rc, int error, const char *path)
{
    if (rc == KLT_ENTRY_CHANGED)
        LogText(path, "The source changed while it was moved; the source is kept");
    else if (rc != KLT_ENTRY_REMOVED)
        LogFailure(path, "Cannot remove the source file", error);
    return rc == KLT_ENTRY_REMOVED ? 1 : 0;
}

int KLT_CopyManager::CopyEntry(unsigned worker, KLT_FileOpTask *task, int srcDir, const char *name, int dstDir,
                               const char *target, const char *path, Made *made)
{
    const int move = m_command.IsMove();
    if (move) {
        struct stat src;
        if (fstatat(srcDir, name, &src, AT_SYMLINK_NOFOLLOW) != 0) {
            LogFailure(path, "Cannot read file", errno);
            return 0;
        }
        if (!IsWalkedFile(*task, src)) {
            LogText(path, "The file was replaced after it was found; it is left alone");
            return 2;
        }
        if (!CheckSeenTask(*task, src))
            return 2; // no longer what the analysis saw: logged
        std::string finalName, kept, another, savedLeft;
        int savedError = 0;
        int rc = PlaceTarget(dstDir, target, src, path, &finalName, [&](const char *to, int replace, struct stat *placed) {
            if (m_moveRenameHook)
                m_moveRenameHook(srcDir, name);
            const int keepsNumbers = KeepsInodeNumbers(worker, dstDir);
            // A target to be replaced keeps a private second name until the entry moved in is
            // the file looked at: where another entry was put at the file's name, it goes back.
            // The name is given to the target looked at, and only where this process may remove
            // it again (another's file in a sticky directory it may not replace either).
            std::string saved = replace && keepsNumbers ? KLT_RemovalName() : std::string();
            if (!saved.empty()) {
                const int target = openat(dstDir, to, O_PATH | O_NOFOLLOW | O_CLOEXEC);
                struct stat tst, dst;
                if (target < 0 || fstat(target, &tst) != 0 || S_ISDIR(tst.st_mode) || fstat(dstDir, &dst) != 0 ||
                    !MayRemoveFrom(dst, tst) || !KLT_LinkDescriptor(target, dstDir, saved.c_str()))
                    saved.clear(); // a directory, one not to be removed, or no links here
                if (target >= 0)
                    close(target);
            }
            if (replace ? renameat(srcDir, name, dstDir, to) != 0 : !KLT_RenameNoReplace(srcDir, name, dstDir, to, &kept)) {
                int e = errno;
                if (!saved.empty() && unlinkat(dstDir, saved.c_str(), 0) != 0) {
                    savedLeft = saved;
                    savedError = errno;
                }
                errno = e;
                return 0;
            }
            // Another entry put at the name between the last look and the rename goes back.
            if (KLT_RenamedAnother(dstDir, to, src, keepsNumbers)) {
                another = KLT_RenameWhole(dstDir, to, srcDir, name)
                              ? "The file was replaced after it was found; it is left alone"
                              : std::string("The file was replaced after it was found; what took its name was moved and could not be put back (") +
                                    std::strerror(errno) + "), it is at the target";
                if (!saved.empty() && !KLT_RenameWhole(dstDir, saved.c_str(), dstDir, to))
                    another += std::string("; the target is kept as ") + saved;
                errno = ESTALE;
                return 0;
            }
            if (!saved.empty() && unlinkat(dstDir, saved.c_str(), 0) != 0) {
                savedLeft = saved;
                savedError = errno;
            }
            *placed = src;
            return 1;
        }, true);
        if (!another.empty()) {
            LogText(path, another.c_str());
            return 2;
        }
        if (!savedLeft.empty())
            LogFailure(path, (std::string(rc == 1 ? "The replaced target cannot be removed" : "The target was not replaced, and its private second name cannot be removed") +
                              "; it is kept as " + savedLeft).c_str(),
                       savedError);
        if (rc == 0)
            return 2;
        if (rc == 1) {
            LogNameTaken(path, name, kept);
            AddDone(1, SpaceOnce(*task));
            TakeName(src, task->GetSize());
            return 1;
        }
        int e = errno;
        if (e == EEXIST) {
            LogText(path, "Target exists, skipped");
            return 2;
        }
        if (e != EXDEV) {
            if (!AbortOnFatal(e, path)) {
                LogFailure(path, "Cannot move file", e);
                CheckDestGone(e);
            }
            return 0;
        }
        // Across file systems: copy, verify, then remove the source.
    }
    if (task->kind == KLT_FOP_FILE) {
        KLT_U64 bytes = 0;
        int rc = 0;
        KLT_U32 tries = m_command.GetRetryCount();
        int changes = 0;
        for (;;) {
            rc = CopyRegular(worker, task, dstDir, target, path, move, &bytes, made);
            if (rc == kChanged) {
                if (++changes < 2 && !IsStopping())
                    continue; // once more
                LogText(path, "The file changed while it was copied; it was not copied");
                rc = 0;
                break;
            }
            if (rc || tries == 0 || IsStopping())
                break;
            --tries;
            usleep(m_command.GetRetryDelay() * 1000u);
        }
        if (rc == 1)
            AddDone(1, SpaceOnce(task->dev, task->ino, task->GetHardLinks(), bytes));
        return rc;
    }
    // The entry held from the start: what a move copies is what it may remove, and a link's text
    // and a node's metadata are read from the entry described.
    struct Held
    {
        int fd = -1;
        ~Held()
        {
            if (fd >= 0)
                close(fd);
        }
    } held;
    struct stat st;
    if ((held.fd = openat(srcDir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)) < 0 || fstat(held.fd, &st) != 0) {
        LogFailure(path, "Cannot read file", errno);
        return 0;
    }
    if (move && !IsWalkedFile(*task, st)) {
        LogText(path, "The file was replaced after it was found; it is left alone");
        return 2;
    }
    if (!CheckSeenTask(*task, st))
        return 2; // no longer what the analysis saw: logged
    int replace = 0;
    if (!ResolveTarget(dstDir, target, st, nullptr, &replace, path))
        return 2;
    std::string tmp = TempName();
    int rcMake = -1;
    // A node is its maker's alone until it takes its mode: made with the permission bits of a
    // folder's group or of a default ACL, those who open it then keep what they opened.
    constexpr mode_t kMade = S_IRUSR | S_IWUSR;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> link(static_cast<size_t>(st.st_size) + 2 > 4097 ? static_cast<size_t>(st.st_size) + 2 : 4097);
        ssize_t n = readlinkat(held.fd, "", link.data(), link.size() - 1);
        if (n < 0) {
            LogFailure(path, "Cannot read link", errno);
            return 0;
        }
        link[static_cast<size_t>(n)] = 0;
        rcMake = symlinkat(link.data(), dstDir, tmp.c_str());
    } else if (S_ISFIFO(st.st_mode)) {
        rcMake = mkfifoat(dstDir, tmp.c_str(), kMade);
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        rcMake = mknodat(dstDir, tmp.c_str(), (st.st_mode & S_IFMT) | kMade, st.st_rdev);
    } else if (S_ISSOCK(st.st_mode)) { // a socket node, as mv and cp -a make one (nobody listens on it)
        rcMake = mknodat(dstDir, tmp.c_str(), S_IFSOCK | kMade, 0);
    } else { // a file or directory put in the node's place
        LogText(path, "The file was replaced after it was found; it is left alone");
        return 2;
    }
    if (rcMake != 0) {
        int e = errno;
        if (!AbortOnFatal(e, path))
            LogFailure(path, "Cannot create the target", e);
        return 0;
    }
    OnMade(dstDir, tmp.c_str());
    // The node as made, held from here on: its times, owner and mode go to it, never to what
    // its name holds by then (others who may write the target directory can replace that, by
    // a link to another's file among others).
    int node = openat(dstDir, tmp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat nst;
    if (node < 0 || fstat(node, &nst) != 0 || (nst.st_mode & S_IFMT) != (st.st_mode & S_IFMT) || nst.st_nlink > 1) {
        if (node >= 0)
            close(node);
        LogText(path, "The node made here was replaced during the run; it is left alone");
        return 0;
    }
    // The source's metadata as for a file (its permission bits without set-ID bits: a node has
    // no use for them).
    struct stat carried = st;
    carried.st_mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    LogCarried(KLT_CarryMetadata(held.fd, node, carried, CarriedMetadata()), path);
    close(node);
    std::string finalName;
    int rc = PlaceTarget(dstDir, target, st, path, &finalName, [&](const char *to, int replaceNow, struct stat *placed) {
        if (replaceNow ? renameat(dstDir, tmp.c_str(), dstDir, to) != 0 : !KLT_RenameNoReplace(dstDir, tmp.c_str(), dstDir, to))
            return 0;
        *placed = nst;
        return 1;
    }, true);
    if (rc != 1) {
        int e = errno;
        unlinkat(dstDir, tmp.c_str(), 0);
        if (rc == 0)
            return 2; // skipped, logged
        if (e == EEXIST) {
            LogText(path, "Target exists, skipped");
            return 2;
        }
        LogFailure(path, "Cannot create the target", e);
        return 0;
    }
    if (move) {
        int removed = RemoveSourceEntry(srcDir, name, st, path);
        if (!SourceRemoved(removed, errno, path))
            return 2;
    }
    AddDone(1, SpaceOnce(*task));
    return 1;
}

void KLT_CopyManager::ProcessFile(unsigned worker, KLT_FileOpTask *task)
{
    const char *path = task->GetFullName();
    const char *name = nullptr;
    int srcDir = OpenTaskDir(worker, task, &name);
    if (srcDir < 0) {
        LogFailure(path, "Cannot open the directory", errno);
        return;
    }
    std::string destRel = DestRel(task->input, task->Rel().c_str());
    std::string scratch;
    const char *target = nullptr;
    int dstDir = OpenDestDir(worker, destRel, &target, &scratch, task->dir);
    if (dstDir < 0) {
        int e = errno;
        LogTargetDirFailure(path, e);
        CheckDestGone(e);
        return;
    }
    // Later names of a hard-linked file wait for the walk's end, and then become links to the
    // copy made for the first (LinkDeferred); in a move that renamed the first, they are renamed
    // in turn. (Whether a rename works shows only when it is tried: two mounts of one file
    // system need a copy.)
    // A file is hard-linked when it has other names, or in a move when it had them as the run
    // met it: the move that took those names leaves it one by the time the walk finds the rest.
    bool linked = false;
    const LinkKey key{task->dev, task->ino};
    if (task->kind == KLT_FOP_FILE &&
        (task->GetHardLinks() > 1 || (m_command.IsMove() && m_anyLinks.load(std::memory_order_acquire)))) {
        std::lock_guard<std::mutex> lock(m_linkLock);
        if (m_links.count(key)) {
            m_deferred.push_back({task->input, task->dir, task->Name(), destRel, path, key, task->GetSize(), task->GetHardLinks()});
            return;
        }
        linked = task->GetHardLinks() > 1;
        if (linked) {
            m_links.emplace(key, LinkTarget{});
            m_anyLinks.store(true, std::memory_order_release);
        }
    }
    Made made;
    int rc = CopyEntry(worker, task, srcDir, name, dstDir, target, path, linked ? &made : nullptr);
    if (rc == 1 && m_command.IsMove())
        CountRemoved(task->dir);
    if (linked && rc == 1 && made.ino) {
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_links[key] = {DestDirOf(destRel) + made.name, made.dev, made.ino, made.src};
    }
}

int KLT_CopyManager::OpenDeferredTarget(const Deferred &d, const char **target, std::string *scratch)
{
    int dstDir = OpenDestDir(0, d.destRel, target, scratch, d.dir);
    if (dstDir < 0) {
        int e = errno;
        LogTargetDirFailure(d.path.c_str(), e);
        CheckDestGone(e);
    }
    return dstDir;
}

int KLT_CopyManager::LinkDeferred(const Deferred &d)
{
    LinkTarget &first = m_links[d.key];
    std::string scratch;
    const char *target = nullptr;
    int dstDir = OpenDeferredTarget(d, &target, &scratch);
    if (dstDir < 0)
        return 0;
    // The copy this run made for the file, held while its name still leads to it: a name that
    // holds anything else (a target kept, a file put there meanwhile) is never linked to.
    int held = -1;
    struct stat fst;
    if (first.ino) {
        const char *firstName = nullptr;
        int firstDir = OpenBeneathParent(m_destFd, first.rel, &firstName);
        held = firstDir >= 0 ? openat(firstDir, firstName, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (held >= 0 && (fstat(held, &fst) != 0 || static_cast<KLT_U64>(fst.st_dev) != first.dev ||
                          static_cast<KLT_U64>(fst.st_ino) != first.ino)) {
            close(held);
            held = -1;
        }
        if (firstDir >= 0)
            close(firstDir);
    }
    // The name must still hold the file that copy was made of (a file put in its place is
    // another's, not to be linked to that copy).
    std::string srcName = d.name;
    int srcDir = held < 0 ? -1 : d.dir ? OpenWalkDir(d.dir) : OpenInputParent(d.input, &srcName);
    struct stat now;
    if (held >= 0 && (srcDir < 0 || fstatat(srcDir, srcName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                      now.st_dev != first.src.st_dev || now.st_ino != first.src.st_ino ||
                      now.st_size != first.src.st_size || now.st_mtim.tv_sec != first.src.st_mtim.tv_sec ||
                      now.st_mtim.tv_nsec != first.src.st_mtim.tv_nsec)) {
        close(held);
        held = -1;
    }
    if (held < 0) {
        if (srcDir >= 0)
            close(srcDir);
        return CopyDeferred(d, &first);
    }
    // A target there is resolved as a first name's is (kept, replaced, or a numbered name taken),
    // by the source as it was read for the copy.
    struct stat tst;
    std::string finalName;
    int ok = 0;
    bool viaHidden = false; // the target replaced: linked under a hidden name, renamed over it
    if (fstatat(dstDir, target, &tst, AT_SYMLINK_NOFOLLOW) == 0 && tst.st_ino == fst.st_ino && tst.st_dev == fst.st_dev) {
        ok = 1; // already that file
    } else {
        int rc = PlaceTarget(dstDir, target, first.src, d.path.c_str(), &finalName, [&](const char *to, int replace, struct stat *placed) {
            viaHidden = replace;
            if (replace) {
                std::string hidden = TempName();
                if (!KLT_LinkDescriptor(held, dstDir, hidden.c_str()) || renameat(dstDir, hidden.c_str(), dstDir, to) != 0) {
                    int e = errno;
                    unlinkat(dstDir, hidden.c_str(), 0);
                    errno = e;
                    return -1;
                }
            } else if (!KLT_LinkDescriptor(held, dstDir, to)) {
                return 0;
            }
            *placed = fst;
            return 1;
        }, true);
        int e = errno;
        if (rc == 1) {
            ok = 1;
        } else if (rc == 0) {
            // skipped (logged where the mode says so)
        } else if (viaHidden) {
            LogFailure(d.path.c_str(), "Cannot link the target file", e);
        } else if (e == EEXIST) { // taken meanwhile
            LogText(d.path.c_str(), "Target exists, skipped");
        } else {
            close(held);
            close(srcDir);
            if (e == EPERM || e == EMLINK || e == ENOSYS || e == EOPNOTSUPP) // no (more) links here
                return CopyDeferred(d, &first);
            if (!AbortOnFatal(e, d.path.c_str()))
                LogFailure(d.path.c_str(), "Cannot link the target file", e);
            return 0;
        }
    }
    close(held);
    if (ok && m_command.IsMove()) {
        // Only while the name is still the file copied, unchanged since it was read.
        int rc = KLT_ENTRY_CHANGED;
        if (CheckInputPlace(d.input))
            rc = RemoveSourceEntry(srcDir, srcName.c_str(), first.src, d.path.c_str());
        if (SourceRemoved(rc, errno, d.path.c_str()))
            CountRemoved(d.dir);
    }
    close(srcDir);
    if (ok)
        AddDone(1, SpaceOnce(d.key.dev, d.key.ino, d.links, d.size));
    return ok;
}

int KLT_CopyManager::CopyDeferred(const Deferred &d, LinkTarget *first)
{
    if (IsInputGone(d.input) || !CheckInputPlace(d.input))
        return 0;
    if (!m_retaken)
        m_retaken = std::make_unique<KLT_FileOpTask>();
    KLT_FileOpTask &task = *m_retaken;
    task.SetFullName(d.path.c_str());
    task.SetFileName(d.name.c_str());
    task.SetSize(d.size);
    task.SetHardLinks(d.links);
    task.input = d.input;
    task.dir = d.dir;
    task.kind = KLT_FOP_FILE;
    task.dev = d.key.dev;
    task.ino = d.key.ino;
    const char *name = nullptr;
    int srcDir = OpenTaskDir(0, &task, &name);
    if (srcDir < 0) {
        LogFailure(d.path.c_str(), "Cannot open the directory", errno);
        return 0;
    }
    std::string scratch;
    const char *target = nullptr;
    int dstDir = OpenDeferredTarget(d, &target, &scratch);
    if (dstDir < 0)
        return 0;
    Made made;
    int rc = CopyEntry(0, &task, srcDir, name, dstDir, target, d.path.c_str(), &made);
    if (rc == 1 && m_command.IsMove())
        CountRemoved(d.dir);
    if (rc == 1 && made.ino) // the names after it are linked to this copy
        *first = {DestDirOf(d.destRel) + made.name, made.dev, made.ino, made.src};
    return rc == 1;
}

KLT_U32 KLT_CopyManager::FinishRun(KLT_U32 status)
{
    // Later names of hard-linked files.
    for (const Deferred &d : m_deferred) {
        if (!CheckFinishStep(d.path.c_str()))
            break;
        LinkDeferred(d);
    }
    m_deferred.clear();
    m_destCaches.clear();
    auto rel = [this](const KLT_FileOpDir &d) { return GetInputKind(d.input) == 0 ? DestRel(d.input, d.rel.c_str()) : std::string(); };
    if (status == 17 || status == 24 || IsStopping())
        RemoveOutputDirs(m_destFd, rel);
    FinishOutputDirs(m_destFd, rel, CarriedMetadata(), m_command.GetDestDir());
    if (m_command.IsMove())
        RemoveWalkDirs(1, 0);
    return status;
}
