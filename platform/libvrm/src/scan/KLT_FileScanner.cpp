/*
 * Walks a list of input paths one after another and hands what is found to the caller's sink,
 * keeping counters, progress and a status for each task on the way. Tasks are added first, then
 * Scan() runs them all through one walker that lives on its stack. Pause, Continue, Cancel and the
 * progress queries reach that walker through m_walker, which m_lock guards. When the scan ends,
 * the walker's counters are added to the finished ones, so the totals outlive it.
 */
#include "KLT_FileScanner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

KLT_FileScanTask::KLT_FileScanTask(const char *path, KLT_U32 kind) : m_kind(kind)
{
    if (path && std::strlen(path) < 4096) {
        m_path = path;
        m_nValid = 1;
    }
}

namespace {

// Keeps the scanner's counters while handing everything on to the caller's sink.
class CountingSink : public KLT_ScanSink
{
public:
    // Both pointers are borrowed and must outlive the sink, which exists just for the length of
    // one Scan().
    CountingSink(KLT_FileScanner *scanner, KLT_ScanSink *inner) : m_scanner(scanner), m_inner(inner) {}

    void *OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir) override
    {
        m_scanner->AddTotalDir();
        return m_inner->OnDirectory(worker, parent, dir);
    }
    void OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count) override
    {
        m_inner->OnEntries(worker, dir, entries, count);
    }
    void OnDirectoryRead(unsigned worker, void *dir) override
    {
        m_scanner->AddProcessedDir();
        m_inner->OnDirectoryRead(worker, dir);
    }
    void OnDirectoryDone(unsigned worker, void *dir) override { m_inner->OnDirectoryDone(worker, dir); }
    int HasExclusions() override { return m_scanner->GetExcludeDirs()->GetCount() > 0 || m_inner->HasExclusions(); }
    int IsExcluded(unsigned worker, const char *path, size_t len) override
    {
        // The scanner's own list is asked first; on a hit there the inner sink is not asked, but
        // it still hears of the directory through OnExcluded().
        return m_scanner->GetExcludeDirs()->IsExcluded(path, len) || m_inner->IsExcluded(worker, path, len);
    }
    void OnExcluded(unsigned worker, void *parent, const KLT_ScanEntry &dir, const char *path) override
    {
        m_scanner->AddExcludedDir();
        m_inner->OnExcluded(worker, parent, dir, path);
    }
    void OnError(unsigned worker, const char *path, int error, const char *operation) override
    {
        m_scanner->AddScanError();
        m_inner->OnError(worker, path, error, operation);
    }

private:
    KLT_FileScanner *m_scanner;
    KLT_ScanSink *m_inner;
};

KLT_U64 UsedBytesOfVolume(const char *path)
{
    struct statvfs vfs;
    // The input as the user named it, a link there followed; only a progress estimate.
    if (statvfs(path, &vfs) != 0)
        return 0;
    // Used blocks in units of f_frsize: 1000 blocks with 400 free at 4096 bytes give 2457600. The
    // 0 returned on failure switches the estimate within a task off.
    return static_cast<KLT_U64>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
}

// A counter added to KLT_ScanCounters needs a line here too, or the totals would leave it out.
void Add(KLT_ScanCounters &sum, const KLT_ScanCounters &c)
{
    sum.files += c.files;
    sum.dirs += c.dirs;
    sum.dirsRead += c.dirsRead;
    sum.bytes += c.bytes;
    sum.allocated += c.allocated;
    sum.errors += c.errors;
    sum.skippedLinks += c.skippedLinks;
    sum.excludedDirs += c.excludedDirs;
    sum.reopenedDirs += c.reopenedDirs;
}

} // namespace

KLT_FileScanner::KLT_FileScanner()
{
    m_nValid = m_taskQueue.IsValid();
}

KLT_FileScanner::~KLT_FileScanner()
{
    ClearAll();
}

// Must not run during Scan(), whose loop holds the tasks deleted here. Resetting m_canceled
// matters for reuse: left set, it would make the next scan mark its tasks as canceled without
// walking them.
void KLT_FileScanner::ClearAll()
{
    for (auto *item = m_taskList.GetHead(); item; item = item->next)
        delete item->GetValue();
    m_taskList.Clear();
    for (auto *item = m_scannerList.GetHead(); item; item = item->next)
        delete item->GetValue();
    m_scannerList.Clear();
    m_excludedDirs = 0;
    m_totalSubTasks = m_pendingSubTasks = 0;
    m_processStatus = 10;
    m_progress = 0;
    m_scanTasks = m_errorTasks = m_scanErrors = 0;
    m_totalDirs = m_processedDirs = 0;
    m_aborted = 0;
    m_abortStatusCode = 0;
    m_canceled = false;
    m_paused = false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_finishedCounters = KLT_ScanCounters{};
}

int KLT_FileScanner::AddScanTask(const char *path, KLT_U32 kind)
{
    if (!path || !path[0] || std::strlen(path) >= 4096)
        return 0;
    auto *task = new (std::nothrow) KLT_FileScanTask(path, kind);
    // A task that the list did not take is still owned here; deleting a null pointer does nothing.
    if (!task || !task->IsValid() || !m_taskList.AddItemToTail(task)) {
        delete task;
        return 0;
    }
    return 1;
}

KLT_U32 KLT_FileScanner::GetTaskCount() const
{
    // The sum is of directories read by the workers, not of queued inputs. Scan() refreshes it
    // after each walk, so it stands still during one.
    KLT_U32 n = 0;
    for (auto *item = m_scannerList.GetHead(); item; item = item->next)
        n += item->GetValue()->GetTaskCount();
    return n;
}

void KLT_FileScanner::Abort(KLT_U32 status_code)
{
    int expected = 0;
    // The first caller's status code is kept; a later call changes no code but still cancels.
    if (m_aborted.compare_exchange_strong(expected, 1))
        m_abortStatusCode.store(status_code, std::memory_order_release);
    Cancel();
}

void KLT_FileScanner::Pause()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_paused = true;
    if (m_walker)
        m_walker->Pause();
}

void KLT_FileScanner::Continue()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_paused = false;
    if (m_walker)
        m_walker->Continue();
}

void KLT_FileScanner::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_canceled = true;
    if (m_walker)
        m_walker->Cancel();
}

KLT_U32 KLT_FileScanner::GetProgress() const
{
    KLT_U32 p = Load(m_progress);
    KLT_U32 tasks = Load(m_progressTasks);
    KLT_U64 volume = Load(m_progressVolume);
    std::lock_guard<std::mutex> lock(m_lock);
    // Without a running walk or a known volume size, the last stored percentage is all there is.
    if (!m_walker || tasks == 0 || volume == 0)
        return p;
    // The walker's counters run on from task to task, so the allocation at the start of this task
    // is taken off. The share stops at 0.99, because a task counts as done only when its walk has
    // returned.
    double share = static_cast<double>(m_walker->GetCounters().allocated - Load(m_progressBase)) / static_cast<double>(volume);
    if (share > 0.99)
        share = 0.99;
    // With 4 tasks, 1 done and half of the volume seen, this is (1 + 0.5) * 100 / 4, cut to 37.
    // The result never falls below the stored value, and an estimate stops at 99.
    KLT_U32 now = static_cast<KLT_U32>((Load(m_progressDone) + share) * 100.0 / tasks);
    return now > p ? (now > 99 ? 99 : now) : p;
}

KLT_ScanCounters KLT_FileScanner::GetWalkCounters() const
{
    // Scan() clears m_walker and adds its counters under the same lock, so a running walk is
    // neither missed nor counted twice.
    std::lock_guard<std::mutex> lock(m_lock);
    KLT_ScanCounters c = m_finishedCounters;
    if (m_walker)
        Add(c, m_walker->GetCounters());
    return c;
}

void KLT_FileScanner::UpdateProgress(KLT_U32 done, KLT_U32 tasks, KLT_U64 bytes, KLT_U64 volume_bytes)
{
    if (tasks == 0)
        return;
    double share = volume_bytes ? static_cast<double>(bytes) / static_cast<double>(volume_bytes) : 0.0;
    if (share > 0.99)
        share = 0.99;
    KLT_U32 percent = static_cast<KLT_U32>((done + share) * 100.0 / tasks);
    if (percent > 100)
        percent = 100;
    // The stored progress is only raised here; Scan() sets it back to 0 at its start.
    if (percent > m_progress.load(std::memory_order_relaxed))
        m_progress.store(percent, std::memory_order_release);
}

int KLT_FileScanner::Scan(KLT_ScanSink *sink, const KLT_ScanOptions &options)
{
    KLT_ScanOptions o = options;
    // Zero threads means the number used last or set before, and 1 if there is none. The choice is
    // stored for the next scan.
    if (o.threads == 0)
        o.threads = m_dirScanThreads ? m_dirScanThreads : 1;
    m_dirScanThreads = o.threads;
    for (auto *item = m_scannerList.GetHead(); item; item = item->next)
        delete item->GetValue();
    m_scannerList.Clear();
    for (KLT_U32 i = 0; i < o.threads; ++i)
        m_scannerList.AddItemToTail(new KLT_FileScannerW(i));
    m_processStatus = 11;
    m_progress = 0;
    m_progressTasks = m_taskList.Count();
    CountingSink counting(this, sink);
    const KLT_U32 tasks = m_taskList.Count();
    KLT_U32 done = 0;
    int all = 1;
    // One walker walks every task, one after another: its workers and buffers are made once.
    KLT_ScanWalker walker(o, &counting);
    {
        // A pause or cancel that came before this point left just a flag, which is applied now; a
        // later one finds m_walker. The lock leaves no gap between the two in which a request
        // could get lost.
        std::lock_guard<std::mutex> lock(m_lock);
        m_walker = &walker;
        if (m_paused)
            walker.Pause();
        if (m_canceled)
            walker.Cancel();
    }
    std::vector<KLT_U32> dirsRead;
    // Taken once, before the first walk: each later update sets this base plus the walker's
    // running total, so earlier tasks are not added again.
    for (auto *wi = m_scannerList.GetHead(); wi; wi = wi->next)
        dirsRead.push_back(wi->GetValue()->GetTaskCount());
    for (auto *item = m_taskList.GetHead(); item; item = item->next) {
        KLT_FileScanTask *task = item->GetValue();
        // After a cancel the remaining tasks just get their status: they are not walked, not
        // counted in m_scanTasks, and the callback is not called for them.
        if (IsCanceled()) {
            task->SetStatus(17);
            task->SetErrorCode(KLT_ERR_CANCELED);
            all = 0;
            continue;
        }
        task->SetStatus(11);
        task->SetErrorCode(0);
        if (m_taskCallback)
            m_taskCallback(task, 0, m_taskCallbackData);
        m_progressDone.store(done, std::memory_order_relaxed);
        // The running task's share of the progress, by what its file system holds: for a
        // directory, where a task is a percent or more of the scan.
        m_progressVolume.store(task->GetInputKind() == 0 && tasks <= 100 ? UsedBytesOfVolume(task->GetPath()) : 0,
                               std::memory_order_relaxed);
        m_progressBase.store(walker.GetCounters().allocated, std::memory_order_relaxed);
        struct stat st;
        // The input as the user named it, a link there followed: whether it is there at all. An
        // input that the walk opens in place of its path is not looked up by it.
        int input_error = o.openInput || stat(task->GetPath(), &st) == 0 ? 0 : errno;
        int walked = 0;
        if (input_error) {
            // Going through the counting sink both raises the error counter and tells the caller.
            // No worker is involved, so 0 is passed.
            counting.OnError(0, task->GetPath(), input_error, "input");
        } else {
            walked = walker.Walk(task->GetPath(), nullptr);
        }
        unsigned w = 0;
        for (auto *wi = m_scannerList.GetHead(); wi; wi = wi->next, ++w)
            wi->GetValue()->SetTaskCount(dirsRead[w] + static_cast<KLT_U32>(walker.GetDirsRead(w)));
        // Cancellation is tested first, so that a walk cut short is not reported as a failed or a
        // finished one.
        if (IsCanceled()) {
            task->SetStatus(17);
            task->SetErrorCode(KLT_ERR_CANCELED);
        } else if (!walked) {
            task->SetStatus(0);
            task->SetErrorCode(input_error ? static_cast<KLT_U32>(input_error) : ENOENT);
        } else {
            task->SetStatus(1);
        }
        m_scanTasks.fetch_add(1, std::memory_order_relaxed);
        // A task canceled while it ran counts as an error task as well.
        if (task->GetStatus() != 1) {
            m_errorTasks.fetch_add(1, std::memory_order_relaxed);
            all = 0;
        }
        ++done;
        UpdateProgress(done, tasks, 0, 0);
        if (m_taskCallback)
            m_taskCallback(task, 1, m_taskCallbackData);
    }
    {
        // The pointer must be cleared before the walker is destroyed on return, since other
        // threads may still call Pause() or GetProgress().
        std::lock_guard<std::mutex> lock(m_lock);
        m_walker = nullptr;
        Add(m_finishedCounters, walker.GetCounters());
    }
    // An empty task list never reaches UpdateProgress(), so this is what brings it to 100.
    if (all)
        m_progress = 100;
    // An abort also sets the cancel flag, so it is told apart within the canceled case: 24 for
    // aborted, 17 for canceled, otherwise 1 if all tasks succeeded and 0 if not.
    m_processStatus = IsCanceled() ? (IsAborted() ? 24 : 17) : (all ? 1 : 0);
    return all;
}
