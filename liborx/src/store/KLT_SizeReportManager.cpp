#include "KLT_SizeReportManager.h"

#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SqlManager.h"
#include "KLT_TempFiles.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#define REPORT KLT_GetReportFunction("KLT_SizeReportManager", __LINE__)

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
using Cache = KLT_List<KLT_SizeReport *>;

// A report file opened for reading (not blocking on a FIFO under the name); -1 with errno.
int OpenReportFile(const char *path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Removes a file; a file that is already gone counts as removed. 1 when removed.
bool RemoveFile(const char *path)
{
    if (::unlink(path) == 0 || errno == ENOENT)
        return true;
    REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager: cannot delete report file (ERR:%d) - %s", errno, path);
    return false;
}

// mkdir -p with mode 0700 for every directory it creates.
bool MakeDirectories(const char *path)
{
    std::string dir(path);
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::atomic<KLT_U64 (*)()> g_batchClock{nullptr};

KLT_U64 NowMs()
{
    if (KLT_U64 (*clock)() = g_batchClock.load(std::memory_order_acquire))
        return clock();
    return static_cast<KLT_U64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

// Index writes in a batch: about once a second.
constexpr KLT_U64 kBatchWriteMs = 1000;

// Start of this process as a wall-clock time in seconds (from /proc/self/stat and the boot
// time); now when it cannot be read.
double ProcessStartTime()
{
    // Read each time: a forked child is a process of its own.
    return [] {
        double now = static_cast<double>(std::time(nullptr));
        FILE *f = std::fopen("/proc/self/stat", "re");
        if (!f)
            return now;
        char buffer[1024];
        size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        buffer[n] = 0;
        // Field 22 (start time in clock ticks after boot) counts from the last ")".
        const char *p = std::strrchr(buffer, ')');
        unsigned long long ticks = 0;
        if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                              &ticks) != 1)
            return now;
        struct timespec boot_now, real_now;
        if (clock_gettime(CLOCK_BOOTTIME, &boot_now) != 0 || clock_gettime(CLOCK_REALTIME, &real_now) != 0)
            return now;
        long hz = ::sysconf(_SC_CLK_TCK);
        if (hz <= 0)
            return now;
        double boot = real_now.tv_sec + real_now.tv_nsec / 1e9 - (boot_now.tv_sec + boot_now.tv_nsec / 1e9);
        return boot + static_cast<double>(ticks) / static_cast<double>(hz);
    }();
}

// A temporary file of a report save ("report_NNNNNN.msr.XXXXXX") or an index save
// ("report_index.msx.tmp.XXXXXX").
bool IsSaveTempName(const char *name)
{
    static const char index_prefix[] = "report_index.msx.tmp.";
    if (std::strncmp(name, index_prefix, sizeof index_prefix - 1) == 0)
        return std::strlen(name) == sizeof index_prefix - 1 + 6;
    const char *dot = std::strstr(name, ".msr.");
    if (!dot || std::strlen(dot + 5) != 6)
        return false;
    std::string report(name, static_cast<size_t>(dot - name) + 4);
    KLT_U32 id;
    return KLT_SizeReportIndex::ParseReportFileName(report.c_str(), &id) != 0;
}

// Removes a temporary file of a killed save: not locked by a writer (savers hold a lock on the
// file while they write it) and older than this process, which an index save's file need not be:
// the index is written only under the store's lock, which the caller holds. 1 when removed.
int RemoveStaleTemp(int dir_fd, const char *name, double process_start)
{
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool index = std::strncmp(name, KLT_REPORT_INDEX_FILE_NAME, std::strlen(KLT_REPORT_INDEX_FILE_NAME)) == 0;
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 (index || st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9 < process_start) &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    int removed = stale && ::unlinkat(dir_fd, name, 0) == 0 ? 1 : 0;
    ::close(fd);
    return removed;
}

bool IsDeletingName(const char *name)
{
    const size_t len = std::strlen(name), suffix = sizeof KLT_REPORT_DELETING_SUFFIX - 1;
    KLT_U32 id;
    return len > suffix && std::strcmp(name + len - suffix, KLT_REPORT_DELETING_SUFFIX) == 0 &&
           KLT_SizeReportIndex::ParseReportFileName(std::string(name, len - suffix).c_str(), &id) != 0;
}

// The report file's name in the reports directory.
std::string ReportFileName(KLT_U32 report_id)
{
    char name[32];
    std::snprintf(name, sizeof name, "report_%.6" PRIu32 ".msr", report_id);
    return name;
}

// Removes the entry name of dirfd only while it is the file fd holds: a file the store made and
// named, never one another program put there.
void RemoveOwnFile(int dirfd, const char *name, int fd)
{
    struct stat mine, there;
    if (::fstat(fd, &mine) == 0 && ::fstatat(dirfd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino && ::unlinkat(dirfd, name, 0) != 0)
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager: cannot delete report file (ERR:%d) - %s", errno, name);
}

} // namespace

// A whole report file under a name that is not the store's yet (a temporary file of the reports
// directory, or a file to adopt), held open; a temporary file is removed when it is not named.
struct KLT_SizeReportManager::PendingReport
{
    int dirfd = -1;     // the reports directory
    int fromfd = -1;    // the directory of the file's present name, when not the reports directory
    int fd = -1;
    std::string name;   // its present name
    bool temporary = false;
    std::string dir;
    int FromDir() const { return fromfd >= 0 ? fromfd : dirfd; }
    ~PendingReport()
    {
        KLT_DiscardTempIn(fd, FromDir(), temporary ? name : std::string());
        if (fromfd >= 0)
            ::close(fromfd);
        if (dirfd >= 0)
            ::close(dirfd);
    }
};

KLT_SizeReportManager::KLT_SizeReportManager(VRM_Config *config, KLT_SizeConfigUser *config_user,
                                             KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params), m_index(config, config_user, params),
      m_loaded([this] { return NewReport(); }), m_views(0)
{
}

KLT_SizeReportManager::~KLT_SizeReportManager()
{
    // Changes that a batch left unwritten are not lost.
    if (m_indexDirty)
        SaveIndex();
    ClearAll();
}

KLT_SizeReportManager::StoreScope::StoreScope(KLT_SizeReportManager *store)
    : m_store(store), m_taken(store->m_index.LockStore() != 0)
{
    m_store->ForgetRemoved();
}

KLT_SizeReportManager::StoreScope::~StoreScope()
{
    if (m_taken)
        m_store->m_index.UnlockStore();
}

void KLT_SizeReportManager::ForgetRemoved()
{
    Guard g(m_index.GetLock());
    for (KLT_U32 id : m_index.TakeRemovedIds()) {
        m_loaded.Forget(id);
        DeleteReportDisplay(id);
    }
}

int KLT_SizeReportManager::Refresh()
{
    Guard g(m_index.GetLock());
    int ok = m_index.Refresh();
    ForgetRemoved();
    return ok;
}

KLT_SizeReport *KLT_SizeReportManager::NewReport()
{
    auto *report = new (std::nothrow) KLT_SizeReport(m_config, m_configUser, m_params);
    if (report && !report->IsValid()) {
        delete report;
        return nullptr;
    }
    return report;
}

int KLT_SizeReportManager::AddToCache(Cache *cache, KLT_U32 report_id, KLT_SizeReport *report)
{
    if (!cache->AddItemToTail(report, report_id))
        return 0;
    // First in, first out: the report loaded earliest goes, however often it was asked for.
    while (cache->Count() > KLT_REPORT_CACHE_SIZE) {
        delete cache->GetHead()->GetValue();
        cache->DeleteHeadItem();
    }
    return 1;
}

void KLT_SizeReportManager::DropFromCache(Cache *cache, KLT_U32 report_id)
{
    if (auto *item = cache->GetListItem(report_id)) {
        delete item->GetValue();
        cache->DeleteListItem(item);
    }
}

void KLT_SizeReportManager::DeleteCache(Cache *cache)
{
    for (auto *it = cache->GetHead(); it; it = it->next)
        delete it->GetValue();
    cache->Clear();
}

int KLT_SizeReportManager::ClearAll()
{
    Guard g(m_index.GetLock());
    m_loaded.ForgetAll();
    DeleteCache(&m_sqlCache);
    for (auto *it = m_displays.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_displays.Clear();
    for (auto *it = m_views.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_views.Clear();
    m_index.ClearAll();
    // Files still waiting stay: an index on disk may list them.
    m_pendingRemovals.clear();
    m_indexDirty = false;
    return 1;
}

// ---- batches -----------------------------------------------------------------------------------

void KLT_SizeReportManager::SetBatchClock(KLT_U64 (*now_ms)())
{
    g_batchClock.store(now_ms, std::memory_order_release);
}

void KLT_SizeReportManager::BeginBatch()
{
    Guard g(m_index.GetLock());
    if (m_batchDepth++ == 0) {
        m_batchThread = std::this_thread::get_id();
        m_lastIndexWrite = NowMs();
    }
}

int KLT_SizeReportManager::EndBatch()
{
    Guard g(m_index.GetLock());
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return 1;
    m_batchThread = std::thread::id();
    return m_indexDirty ? SaveIndex() : 1;
}

bool KLT_SizeReportManager::InBatch() const
{
    return m_batchDepth > 0 && m_batchThread == std::this_thread::get_id();
}

int KLT_SizeReportManager::SaveIndex(const std::vector<KLT_U32> &without)
{
    Guard g(m_index.GetLock());
    StoreScope store(this);
    if (!store.Taken()) {
        UndoPendingRemovals();
        return 0;
    }
    // Each report file to go gets its mark first, in this hold of the lock: a report file that no
    // index lists is then one a store named and did not catalogue (the next start catalogues it
    // again) unless it is marked, which a delete whose index was written leaves where the file
    // could not be removed or its removal was cut off (the next start removes it).
    std::vector<std::string> marks;
    bool ok = true;
    for (const PendingRemoval &removal : m_pendingRemovals) {
        std::string mark = removal.path + KLT_REPORT_DELETING_SUFFIX;
        const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager: cannot delete report file (ERR:%d) - %s", errno,
                   removal.path.c_str());
            ok = false;
            break;
        }
        if (fd >= 0)
            ::close(fd);
        marks.push_back(std::move(mark));
    }
    if (!ok || !m_index.Save(without)) {
        for (const std::string &mark : marks)
            ::unlink(mark.c_str());
        UndoPendingRemovals();
        return 0;
    }
    m_indexDirty = false;
    m_lastIndexWrite = NowMs();
    Step("index:written");
    // A mark goes with its file, and stays while the file does.
    for (size_t i = 0; i < marks.size(); ++i)
        if (RemoveFile(m_pendingRemovals[i].path.c_str()))
            ::unlink(marks[i].c_str());
    m_pendingRemovals.clear();
    return 1;
}

void KLT_SizeReportManager::UndoPendingRemovals()
{
    if (m_pendingRemovals.empty())
        return;
    std::vector<KLT_U32> ids;
    for (const PendingRemoval &removal : m_pendingRemovals)
        ids.push_back(removal.id);
    m_pendingRemovals.clear();
    m_index.UndoDeletes(ids);
    ForgetRemoved();
    REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager: the report index cannot be written; %zu reports to delete are kept",
           ids.size());
}

bool KLT_SizeReportManager::WritesIndexNow() const
{
    return !InBatch() || NowMs() - m_lastIndexWrite >= kBatchWriteMs;
}

int KLT_SizeReportManager::IndexChanged()
{
    m_indexDirty = true;
    return WritesIndexNow() ? SaveIndex() : 1;
}

int KLT_SizeReportManager::DeleteReports(const std::vector<KLT_U32> &report_ids, KLT_U32 *deleted,
                                         KLT_U32 *missing)
{
    Guard g(m_index.GetLock());
    StoreScope store(this);
    if (!store.Taken())
        return 0;
    std::vector<KLT_U32> listed;
    std::unordered_set<KLT_U32> chosen;
    KLT_U32 absent = 0;
    for (KLT_U32 id : report_ids) {
        if (!m_index.GetListItem(id))
            ++absent;
        else if (chosen.insert(id).second)
            listed.push_back(id);
    }
    if (deleted)
        *deleted = 0;
    if (missing)
        *missing = absent;
    if (!DeleteWritten(listed))
        return 0;
    if (deleted)
        *deleted = static_cast<KLT_U32>(listed.size());
    return 1;
}

int KLT_SizeReportManager::PruneReports(KLT_U32 limit)
{
    Guard g(m_index.GetLock());
    // The limit counts the reports of every program, as the index holds them now.
    StoreScope store(this);
    if (!store.Taken())
        return 0;
    std::vector<KLT_U32> oldest;
    for (auto *it = m_index.GetHead(); it && m_index.Count() - oldest.size() > limit; it = it->next)
        oldest.push_back(it->GetId());
    return DeleteWritten(oldest);
}

int KLT_SizeReportManager::DeleteWritten(const std::vector<KLT_U32> &report_ids)
{
    if (report_ids.empty())
        return 1;
    const bool was_dirty = m_indexDirty;
    m_indexDirty = true;
    if (DeleteLocal(report_ids, WritesIndexNow()))
        return 1;
    m_indexDirty = was_dirty;
    return 0;
}

int KLT_SizeReportManager::BuildReportFileName(KLT_U32 report_id, char *buffer, KLT_U32 size) const
{
    char dir[4096];
    return m_index.GetReportsDirectory(dir, sizeof dir) && KLT_BuildReportFileName(dir, report_id, buffer, size);
}

int KLT_SizeReportManager::BuildExportFileName(const char *directory, KLT_U32 report_id, const char *extension,
                                               char *buffer, KLT_U32 size)
{
    if (!extension || !*extension || std::strlen(extension) > 16)
        return 0;
    for (const char *p = extension; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return 0;
    char name[64];
    std::snprintf(name, sizeof name, "orvandi_report_%.6" PRIu32 ".%s", report_id, extension);
    return KLT_JoinPath(directory, name, buffer, size);
}

// ---- start-up ----------------------------------------------------------------------------------

int KLT_SizeReportManager::Init()
{
    Guard g(m_index.GetLock());
    char dir[4096];
    if (!m_index.GetReportsDirectory(dir, sizeof dir)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::Init: Cannot create reports directory - %s", "(no directory)");
        return 0;
    }
    struct stat st;
    if (::stat(dir, &st) != 0 && !MakeDirectories(dir)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::Init: Cannot create reports directory - %s", dir);
        return 0;
    }
    // Reading the index again drops what was not written yet (the reports directory may have
    // changed): files waiting for a write stay with the index on disk that lists them.
    m_pendingRemovals.clear();
    m_indexDirty = false;
    // Ids may name other files now.
    m_loaded.ForgetAll();
    int loaded = m_index.Load();
    m_index.TakeRemovedIds();
    if (loaded) {
        StoreScope store(this);
        if (store.Taken())
            TidyReportsDirectory(dir);
    }
    return loaded;
}

void KLT_SizeReportManager::TidyReportsDirectory(const char *directory)
{
    int dir_fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    DIR *dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    std::unordered_set<std::string> listed, present;
    for (auto *it = m_index.GetHead(); it; it = it->next)
        listed.insert(it->GetValue()->GetFileName());
    std::vector<KLT_U32> unlisted;
    std::vector<std::string> deleting;
    const double process_start = ProcessStartTime();
    bool temps = false;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        KLT_U32 id;
        long pid;
        if (KLT_SizeReportIndex::ParseReportFileName(name, &id)) {
            char path[4096];
            if (!KLT_BuildReportFileName(directory, id, path, sizeof path))
                continue;
            present.insert(path);
            if (!m_index.GetListItem(id) && !listed.count(path))
                unlisted.push_back(id);
        } else if (IsSaveTempName(name)) {
            if (RemoveStaleTemp(dir_fd, name, process_start))
                REPORT(KLT_LOG_NOTICE,
                       "KLT_SizeReportManager::Init: removed the temporary file of an unfinished save - %s/%s", directory,
                       name);
        } else if (IsDeletingName(name)) {
            deleting.push_back(name);
        } else if (!temps) {
            temps = KLT_IsTempFileName(name, &pid) != 0;
        }
    }
    // Marks of deletes that were cut off. Where the index still lists the report, the delete ended
    // before its index write: the mark goes. Otherwise the report was deleted: its file goes (it
    // is not catalogued again), and the mark with it.
    for (const std::string &mark : deleting) {
        const std::string name = mark.substr(0, mark.size() - (sizeof KLT_REPORT_DELETING_SUFFIX - 1));
        KLT_U32 id = KLT_NO_ID;
        KLT_SizeReportIndex::ParseReportFileName(name.c_str(), &id);
        if (!m_index.GetListItem(id)) {
            unlisted.erase(std::remove(unlisted.begin(), unlisted.end(), id), unlisted.end());
            if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
                REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::Init: cannot delete report file (ERR:%d) - %s/%s", errno,
                       directory, name.c_str());
                continue;
            }
            REPORT(KLT_LOG_NOTICE, "KLT_SizeReportManager::Init: removed what a delete left - %s/%s", directory,
                   name.c_str());
        }
        ::unlinkat(dir_fd, mark.c_str(), 0);
    }
    // A record whose file is gone would be listed at every start and fail every reader.
    bool changed = m_index.DropRecordsWithoutFile(&present) != 0;
    // The temporary files of stores whose program is gone.
    if (int removed = temps ? KLT_RemoveStaleTemps(dir_fd) : 0)
        REPORT(KLT_LOG_NOTICE, "KLT_SizeReportManager::Init: removed %d temporary files of unfinished saves - %s", removed,
               directory);
    if (unlisted.empty()) {
        ::closedir(dir);
        if (changed)
            SaveIndex();
        return;
    }
    // Report files of a store that ended before its index write: complete and checksummed, so
    // they are catalogued again when they load whole. A file that does not load was not written
    // by a store (a store names only whole files): it is moved aside, never deleted, and one that
    // a later version wrote is left as it is.
    std::sort(unlisted.begin(), unlisted.end());
    KLT_SizeReport *report = NewReport();
    bool added = false;
    for (KLT_U32 id : unlisted) {
        char path[4096];
        if (!report || !KLT_BuildReportFileName(directory, id, path, sizeof path))
            continue;
        const std::string name = ReportFileName(id);
        struct stat st;
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (!S_ISREG(st.st_mode)) {
            MoveAside(dir_fd, directory, name.c_str()); // a FIFO, a link ... is no report
            continue;
        }
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0)
            continue;
        KLT_U32 error = 0;
        report->ClearAll();
        if (std::strlen(path) < 260 && report->Load(fd, 1, nullptr, &error)) {
            ::close(fd);
            if (m_index.AddReportFile(id, report, path)) {
                added = true;
                REPORT(KLT_LOG_NOTICE, "KLT_SizeReportManager::Init: report file catalogued again - %s", path);
            }
            continue;
        }
        ::close(fd);
        if (error == KLT_ERR_REPORT_VERSION) {
            REPORT(KLT_LOG_NOTICE, "KLT_SizeReportManager::Init: report file of a later version left as it is - %s", path);
            continue;
        }
        if (error != KLT_ERR_INVALID_REPORT)
            continue; // not read (access, memory): left alone
        MoveAside(dir_fd, directory, name.c_str());
    }
    ::closedir(dir);
    delete report;
    if (added || changed)
        SaveIndex();
}

void KLT_SizeReportManager::MoveAside(int dir_fd, const char *directory, const char *name)
{
    const long long now = static_cast<long long>(std::time(nullptr));
    for (int n = 0; n < 100; ++n) {
        char aside[128];
        if (n == 0)
            std::snprintf(aside, sizeof aside, "%s.unreadable-%lld", name, now);
        else
            std::snprintf(aside, sizeof aside, "%s.unreadable-%lld-%d", name, now, n);
        if (KLT_RenameNoReplace(dir_fd, name, dir_fd, aside)) {
            REPORT(KLT_LOG_NOTICE,
                   "KLT_SizeReportManager::Init: a report file that no index lists cannot be read; it is kept as %s/%s",
                   directory, aside);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::Init: a report file that no index lists cannot be read (ERR:%d) - %s/%s",
           errno, directory, name);
}

// ---- storing -----------------------------------------------------------------------------------

int KLT_SizeReportManager::WritePending(KLT_SizeReport *report, KLT_ProgressObj *progress, PendingReport *pending,
                                        bool log)
{
    char dir[4096];
    {
        Guard g(m_index.GetLock());
        if (!report || !m_index.GetReportsDirectory(dir, sizeof dir))
            return 0;
    }
    pending->dir = dir;
    // Written without the index's lock under a temporary name of the directory: the index can be
    // read and changed meanwhile, and no name of the store is taken before the file is whole.
    pending->dirfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pending->dirfd < 0 || (pending->fd = KLT_CreateNamedTempIn(pending->dirfd, 0600, &pending->name)) < 0) {
        if (log)
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReport: cannot save report file - %s", dir);
        return 0;
    }
    pending->temporary = true;
    KLT_U32 error = 0;
    if (!report->Save(pending->fd, progress, &error)) {
        if (log)
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReport: cannot save report file (ERR:%" PRIu32 ") - %s", error,
                   dir);
        return 0;
    }
    Step("store:written");
    return 1;
}

KLT_U32 KLT_SizeReportManager::NamePending(PendingReport *pending)
{
    // Under the store's lock: the id is the next one of the index as every program left it, and
    // the name is taken without replacing anything (one way for every file the store names); a
    // name that is taken, by a file no index lists, goes to the next id.
    for (KLT_U32 id = m_index.GetNextReportId(); id != KLT_NO_ID; ++id) {
        const std::string name = ReportFileName(id);
        if (KLT_RenameNoReplace(pending->FromDir(), pending->name.c_str(), pending->dirfd, name.c_str())) {
            pending->temporary = false;
            Step("store:named");
            return id;
        }
        if (errno != EEXIST)
            return KLT_NO_ID;
    }
    errno = ENOSPC;
    return KLT_NO_ID;
}

int KLT_SizeReportManager::PublishPending(PendingReport *pending, KLT_U32 command_id, KLT_SizeReport *report,
                                          KLT_U32 *report_id, bool log)
{
    const KLT_U32 id = NamePending(pending);
    char path[4096];
    if (id == KLT_NO_ID || !KLT_BuildReportFileName(pending->dir.c_str(), id, path, sizeof path)) {
        if (log)
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReport: cannot save report file (ERR:%d) - %s", errno,
                   pending->dir.c_str());
        return 0;
    }
    if (!m_index.AddReservedReport(id, command_id, report, path)) {
        if (log)
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReport: cannot add report to the report index");
        RemoveOwnFile(pending->dirfd, ReportFileName(id).c_str(), pending->fd);
        return 0;
    }
    *report_id = id;
    return 1;
}

int KLT_SizeReportManager::AddReport(KLT_SizeCommand *command, KLT_SizeReport *report, KLT_U32 *report_id,
                                     KLT_ProgressObj *progress)
{
    PendingReport pending;
    if (!WritePending(report, progress, &pending, true))
        return 0;
    Guard g(m_index.GetLock());
    StoreScope store(this);
    KLT_U32 id = KLT_NO_ID;
    if (!store.Taken() || !PublishPending(&pending, command ? command->GetId() : KLT_NO_ID, report, &id, true))
        return 0;
    // The oldest reports over the user's limit (the new one counts) go with the index write that
    // lists the new one: a store whose write fails leaves the store as it was, pruning included.
    const KLT_U32 limit = m_configUser ? m_configUser->GetMaxReportsInDatabase() : KLT_NO_ID;
    std::vector<KLT_U32> oldest;
    for (auto *it = m_index.GetHead(); it && m_index.Count() - oldest.size() > limit; it = it->next)
        oldest.push_back(it->GetId());
    const bool was_dirty = m_indexDirty;
    m_indexDirty = true;
    if (!DeleteLocal(oldest, WritesIndexNow())) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AddReport: cannot save report index");
        // Its own new file, which no index on disk lists: the next start would catalogue it.
        m_index.DeleteReport(id);
        m_indexDirty = was_dirty;
        RemoveOwnFile(pending.dirfd, ReportFileName(id).c_str(), pending.fd);
        return 0;
    }
    if (report_id)
        *report_id = id;
    return 1;
}

int KLT_SizeReportManager::AddReportEx(KLT_U32, KLT_SizeReport *report, KLT_U32 *report_id)
{
    PendingReport pending;
    if (!WritePending(report, nullptr, &pending, false))
        return 0;
    Guard g(m_index.GetLock());
    StoreScope store(this);
    KLT_U32 id = KLT_NO_ID;
    if (!store.Taken() || !PublishPending(&pending, KLT_NO_ID, report, &id, false))
        return 0;
    if (!CommitAddedReport(id)) {
        // Its own new file: no index on disk lists it.
        RemoveOwnFile(pending.dirfd, ReportFileName(id).c_str(), pending.fd);
        return 0;
    }
    if (report_id)
        *report_id = id;
    return 1;
}

int KLT_SizeReportManager::CommitAddedReport(KLT_U32 report_id)
{
    // The index as it was before the record came: written, or already ahead of the file.
    const bool was_dirty = m_indexDirty;
    if (IndexChanged())
        return 1;
    m_index.DeleteReport(report_id);
    m_indexDirty = was_dirty;
    return 0;
}

int KLT_SizeReportManager::ImportReport(KLT_U32, const char *file_name, KLT_U32 *error, KLT_U32 *report_id)
{
    Guard g(m_index.GetLock());
    auto fail = [error](KLT_U32 code) {
        if (error)
            *error = code;
        return 0;
    };
    StoreScope store(this);
    if (!store.Taken())
        return fail(KLT_ERR_IMPORT_INDEX_REFUSED);
    // Only a file that lies directly in the reports directory: the name may come from a peer.
    char dir[4096], real_dir[PATH_MAX], real_file[PATH_MAX];
    if (!file_name || !m_index.GetReportsDirectory(dir, sizeof dir) || !::realpath(dir, real_dir) ||
        !::realpath(file_name, real_file)) {
        return fail(KLT_ERR_IMPORT_INVALID_REPORT);
    }
    const char *slash = std::strrchr(real_file, '/');
    size_t dir_len = std::strlen(real_dir);
    size_t parent_len = slash == real_file ? 1 : static_cast<size_t>(slash - real_file);
    struct stat st;
    if (parent_len != dir_len || std::strncmp(real_file, real_dir, dir_len) != 0 || ::stat(real_file, &st) != 0 ||
        !S_ISREG(st.st_mode) || std::strcmp(slash + 1, KLT_REPORT_INDEX_FILE_NAME) == 0) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::ImportReport: report file is not in the reports directory - %s",
               file_name);
        return fail(KLT_ERR_IMPORT_INVALID_REPORT);
    }
    // A record names the file by its real path, or as the index file gave it: in the directory.
    char listed[4096];
    if (!KLT_JoinPath(dir, slash + 1, listed, sizeof listed))
        return fail(KLT_ERR_IMPORT_INVALID_REPORT);
    for (auto *it = m_index.GetHead(); it; it = it->next)
        if (std::strcmp(it->GetValue()->GetFileName(), real_file) == 0 ||
            std::strcmp(it->GetValue()->GetFileName(), listed) == 0)
            return fail(KLT_ERR_IMPORT_INDEX_REFUSED); // catalogued already
    KLT_SizeReport *report = NewReport();
    if (!report)
        return fail(KLT_ERR_IMPORT_INDEX_REFUSED);
    KLT_U32 code = 0;
    // The whole file, so that a report with a damaged tree is never catalogued.
    int ok = report->Load(real_file, 1, nullptr, &code);
    KLT_U32 id = KLT_NO_ID;
    if (ok && !m_index.AddReport(KLT_NO_ID, report, real_file, &id)) {
        delete report;
        return fail(KLT_ERR_IMPORT_INDEX_REFUSED);
    }
    delete report;
    if (!ok)
        return fail(KLT_ERR_IMPORT_INVALID_REPORT);
    if (!CommitAddedReport(id))
        return fail(KLT_ERR_IMPORT_INDEX_REFUSED);
    if (report_id)
        *report_id = id;
    return 1;
}

int KLT_SizeReportManager::AdoptReportFile(const char *file_name, KLT_SizeReport *record, KLT_U32 *report_id)
{
    Guard g(m_index.GetLock());
    char dir[4096];
    if (!file_name || !*file_name || !record || !m_index.GetReportsDirectory(dir, sizeof dir))
        return 0;
    StoreScope store(this);
    if (!store.Taken())
        return 0;
    // Named as a store names a report: under the next free id, never over an existing file. The
    // file is held open, so that only that very file is ever moved back or removed.
    PendingReport pending;
    pending.dir = dir;
    const char *slash = std::strrchr(file_name, '/');
    const std::string parent =
        slash ? std::string(file_name, slash == file_name ? 1 : static_cast<size_t>(slash - file_name)) : ".";
    pending.name = slash ? slash + 1 : file_name;
    pending.dirfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    pending.fromfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pending.dirfd >= 0 && pending.fromfd >= 0)
        pending.fd = ::openat(pending.fromfd, pending.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    const KLT_U32 id = pending.fd >= 0 ? NamePending(&pending) : KLT_NO_ID;
    char path[4096];
    if (id == KLT_NO_ID || !KLT_BuildReportFileName(dir, id, path, sizeof path)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AdoptReportFile: cannot move report file into the store - %s",
               file_name);
        return 0;
    }
    if (!m_index.AddReservedReport(id, KLT_NO_ID, record, path) || !CommitAddedReport(id)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::AdoptReportFile: cannot add report to the report index");
        // Back where it was; a file that cannot go back must not stay under the store's name,
        // where the next start would catalogue it.
        const std::string name = ReportFileName(id);
        if (!KLT_RenameNoReplace(pending.dirfd, name.c_str(), pending.fromfd, pending.name.c_str()))
            RemoveOwnFile(pending.dirfd, name.c_str(), pending.fd);
        return 0;
    }
    if (report_id)
        *report_id = id;
    return 1;
}

// ---- loading -----------------------------------------------------------------------------------

int KLT_SizeReportManager::GetReport(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReport **report)
{
    if (reports_mode == KLT_REPORTS_MODE_FILES)
        return GetReportLocal(report_id, report);
    if (reports_mode == KLT_REPORTS_MODE_SQL)
        return GetReportSql(report_id, report);
    REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReport: invalid reports mode - %" PRIu32, reports_mode);
    return 0;
}

int KLT_SizeReportManager::GetReportLocal(KLT_U32 report_id, KLT_SizeReport **report)
{
    std::shared_ptr<const KLT_SizeReport> shared;
    if (!report || !ReadLocal("GetReportLocal", report_id, &shared, nullptr, nullptr))
        return 0;
    // Kept by the cache, so that the pointer stays valid as the store promises; unless the report
    // went while it was read.
    Guard g(m_index.GetLock());
    if (!m_index.GetListItem(report_id)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportLocal: Invalid report ID - %" PRIu32, report_id);
        return 0;
    }
    if (!m_loaded.Keep(report_id, shared)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportLocal: Cannot add report to the report list");
        return 0;
    }
    *report = const_cast<KLT_SizeReport *>(shared.get());
    return 1;
}

int KLT_SizeReportManager::ShareReport(KLT_U32 report_id, std::shared_ptr<const KLT_SizeReport> *report,
                                       KLT_U32 *error, std::string *why)
{
    return report ? ReadLocal("ShareReport", report_id, report, error, why) : 0;
}

int KLT_SizeReportManager::ShareReportReply(KLT_U32 report_id, std::shared_ptr<const std::string> *reply,
                                            KLT_U32 *error, std::string *why)
{
    std::shared_ptr<const KLT_SizeReport> report;
    KLT_U32 code = 0;
    std::string reason;
    if (!reply || !ReadLocal("ShareReportReply", report_id, &report, &code, &reason) ||
        !(*reply = m_loaded.GetReply(report, &code, &reason))) {
        if (error)
            *error = code;
        if (why)
            *why = reason;
        return 0;
    }
    return 1;
}

int KLT_SizeReportManager::ReadLocal(const char *op, KLT_U32 report_id, std::shared_ptr<const KLT_SizeReport> *report,
                                     KLT_U32 *error, std::string *why)
{
    KLT_U32 code = 0;
    std::string reason, file;
    KLT_LoadedReports::Read read;
    int fd = -1;
    {
        Guard g(m_index.GetLock());
        KLT_SizeReportInfo *info = nullptr;
        if (!m_index.GetReportInfo(KLT_REPORTS_MODE_FILES, report_id, &info)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::%s: Invalid report ID - %" PRIu32, op, report_id);
            if (error)
                *error = KLT_ERR_INVALID_REPORT;
            if (why)
                *why = "no report of that id";
            return 0;
        }
        file = info->GetFileName();
        read = m_loaded.Begin(report_id);
        // The file that the index names now, held open: the read does not depend on the name.
        if (read.loads && (fd = OpenReportFile(file.c_str())) < 0) {
            code = static_cast<KLT_U32>(errno);
            reason = "the report file cannot be opened";
        }
    }
    if (!m_loaded.Complete(&read, fd, report, &code, &reason)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::%s: Cannot load report file - %s", op, file.c_str());
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::%s: %s (ERR:%" PRIu32 ")", op, reason.c_str(), code);
        if (error)
            *error = code;
        if (why)
            *why = reason;
        return 0;
    }
    return 1;
}

int KLT_SizeReportManager::LoadReport(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReport *report,
                                      KLT_ProgressObj *progress)
{
    if (reports_mode == KLT_REPORTS_MODE_FILES)
        return LoadReportLocal(report_id, report, progress);
    if (reports_mode == KLT_REPORTS_MODE_SQL)
        return LoadReportSql(report_id, report);
    REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::LoadReport: invalid reports mode - %" PRIu32, reports_mode);
    return 0;
}

int KLT_SizeReportManager::LoadReportLocal(KLT_U32 report_id, KLT_SizeReport *report, KLT_ProgressObj *progress)
{
    std::string file;
    int fd = -1;
    KLT_U32 open_error = 0;
    {
        Guard g(m_index.GetLock());
        KLT_SizeReportInfo *info = nullptr;
        if (!report || !m_index.GetReportInfo(KLT_REPORTS_MODE_FILES, report_id, &info)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::LoadReportLocal: Invalid report ID - %" PRIu32, report_id);
            if (report)
                report->FailLoad(nullptr, 0);
            return 0;
        }
        // Opened under the lock, read without it.
        file = info->GetFileName();
        fd = OpenReportFile(file.c_str());
        open_error = errno;
    }
    KLT_U32 error = 0;
    int ok = fd >= 0 ? report->Load(fd, 1, progress, &error) : report->FailLoad(file.c_str(), open_error);
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::LoadReportLocal: Cannot load report file - %s", file.c_str());
        return 0;
    }
    return 1;
}

int KLT_SizeReportManager::UnloadReport(KLT_U32 reports_mode, KLT_U32 report_id)
{
    Guard g(m_index.GetLock());
    if (reports_mode == KLT_REPORTS_MODE_FILES)
        m_loaded.Unload(report_id);
    else if (reports_mode == KLT_REPORTS_MODE_SQL)
        DropFromCache(&m_sqlCache, report_id);
    else {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::UnloadReport: invalid reports mode - %" PRIu32, reports_mode);
        return 0;
    }
    return 1;
}

// ---- deleting ----------------------------------------------------------------------------------

int KLT_SizeReportManager::DeleteReport(KLT_U32 reports_mode, KLT_U32 report_id, int save_index)
{
    if (reports_mode == KLT_REPORTS_MODE_FILES)
        return DeleteReportLocal(report_id, save_index);
    if (reports_mode == KLT_REPORTS_MODE_SQL)
        return DeleteReportSql(report_id);
    REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReport: invalid reports mode - %" PRIu32, reports_mode);
    return 0;
}

int KLT_SizeReportManager::DeleteReportLocal(KLT_U32 report_id, int save_index)
{
    Guard g(m_index.GetLock());
    // The index as every program left it: a report another program deleted is no longer there.
    StoreScope store(this);
    if (!store.Taken())
        return 0;
    if (!m_index.GetListItem(report_id)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReportLocal: Invalid report ID - %" PRIu32, report_id);
        return 0;
    }
    if (save_index)
        return DeleteWritten({report_id});
    m_indexDirty = true;
    return DeleteLocal({report_id}, false);
}

int KLT_SizeReportManager::DeleteLocal(const std::vector<KLT_U32> &report_ids, bool write)
{
    // The files go only once no index file on disk lists them any more (SaveIndex). The record's
    // own file name is not used: a report catalogued where it lay keeps its file.
    for (KLT_U32 id : report_ids) {
        char path[4096];
        if (BuildReportFileName(id, path, sizeof path))
            m_pendingRemovals.push_back({id, path});
    }
    // An index written now is written without the records before the records go: a write that
    // fails leaves the store as it was (and takes back the deletes that waited for it).
    if (write && !SaveIndex(report_ids))
        return 0;
    for (KLT_U32 id : report_ids) {
        m_index.DeleteReport(id);
        // Readers that hold its tree keep it; no later reader gets it.
        m_loaded.Forget(id);
        DeleteReportDisplay(id);
    }
    return 1;
}

int KLT_SizeReportManager::DeleteAllReports()
{
    Guard g(m_index.GetLock());
    StoreScope store(this);
    if (!store.Taken())
        return 0;
    std::vector<KLT_U32> all;
    for (auto *it = m_index.GetHead(); it; it = it->next)
        all.push_back(it->GetId());
    const bool was_dirty = m_indexDirty;
    m_indexDirty = true;
    if (!DeleteLocal(all, true)) {
        m_indexDirty = was_dirty;
        return 0;
    }
    ClearAll();
    return 1;
}

// ---- SQL database ------------------------------------------------------------------------------

int KLT_SizeReportManager::ConnectSql(const char *op, KLT_SqlManager *manager)
{
    if (!m_configUser || !m_configUser->GetEnableOdbc()) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::%s: SQL Database is not configured", op);
        return 0;
    }
    char error[4096] = {};
    if (!manager->Connect(m_configUser->GetOdbcDataSource(), m_configUser->GetOdbcUser(),
                          m_configUser->GetOdbcPassword(), error, sizeof error)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::%s: Unable to connect to the specified ODBC data source.", op);
        REPORT(KLT_LOG_ERROR, "%s", error);
        return 0;
    }
    return 1;
}

int KLT_SizeReportManager::GetReportSql(KLT_U32 report_id, KLT_SizeReport **report)
{
    if (!report)
        return 0;
    {
        Guard g(m_index.GetLock());
        if (m_sqlCache.GetItem(report_id, report))
            return 1;
    }
    // Read from the database without the index's lock.
    KLT_SqlManager manager(m_config, m_configUser, m_params);
    if (!ConnectSql("GetReportSql", &manager))
        return 0;
    KLT_SizeReport *loaded = NewReport();
    if (!loaded) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportSql: Cannot create report object");
        return 0;
    }
    KLT_U32 error = 0;
    if (!manager.LoadSizeReport(report_id, loaded, 1, &error)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportSql: Cannot load SQL database report.");
        delete loaded;
        return 0;
    }
    Guard g(m_index.GetLock());
    if (m_sqlCache.GetItem(report_id, report)) { // another reader was quicker
        delete loaded;
        return 1;
    }
    if (!AddToCache(&m_sqlCache, report_id, loaded)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportSql: Cannot add report to the report list");
        delete loaded;
        return 0;
    }
    *report = loaded;
    return 1;
}

int KLT_SizeReportManager::LoadReportSql(KLT_U32 report_id, KLT_SizeReport *report)
{
    if (!report)
        return 0;
    KLT_SqlManager manager(m_config, m_configUser, m_params);
    if (!ConnectSql("LoadReportSql", &manager))
        return 0;
    KLT_U32 error = 0;
    if (!manager.LoadSizeReport(report_id, report, 1, &error)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::LoadReportSql: Cannot load SQL database report.");
        return 0;
    }
    return 1;
}

int KLT_SizeReportManager::DeleteReportSql(KLT_U32 report_id)
{
    KLT_SqlManager manager(m_config, m_configUser, m_params);
    if (!ConnectSql("DeleteReportSql", &manager))
        return 0;
    if (!manager.DeleteReport(report_id)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReportSql: cannot delete SQL database report - %" PRIu32,
               report_id);
        return 0;
    }
    // A deleted report is never served from the cache again.
    Guard g(m_index.GetLock());
    DropFromCache(&m_sqlCache, report_id);
    return 1;
}

// ---- look-ups and display records --------------------------------------------------------------

int KLT_SizeReportManager::GetReportInfo(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReportInfo **info)
{
    return m_index.GetReportInfo(reports_mode, report_id, info);
}

int KLT_SizeReportManager::IsReportExists(KLT_U32 reports_mode, KLT_U32 report_id)
{
    KLT_SizeReportInfo *info = nullptr;
    return m_index.GetReportInfo(reports_mode, report_id, &info);
}

int KLT_SizeReportManager::GetReportDisplay(KLT_U32 report_id, KLT_SizeReportDisplay **display)
{
    Guard g(m_index.GetLock());
    if (!display)
        return 0;
    if (m_displays.GetItem(report_id, display))
        return 1;
    auto *made = new (std::nothrow) KLT_SizeReportDisplay(report_id);
    if (!made || !made->IsValid() || !m_displays.AddItemToTail(made, report_id)) {
        delete made;
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportManager::GetReportDisplay: Cannot create report display object");
        return 0;
    }
    *display = made;
    return 1;
}

int KLT_SizeReportManager::DeleteReportDisplay(KLT_U32 report_id)
{
    Guard g(m_index.GetLock());
    if (auto *item = m_displays.GetListItem(report_id)) {
        delete item->GetValue();
        m_displays.DeleteListItem(item);
    }
    return 1;
}
