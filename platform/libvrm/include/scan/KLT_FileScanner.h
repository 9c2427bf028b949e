// The directory scanner of the product platform's engines: its scan tasks (one per input),
// workers, exclusions, counters and the callback through which it reports each scan task.
//
// Scan runs the tasks one after another, all on one KLT_ScanWalker's directory-scanning threads,
// handing the results to a sink. Counters are atomics that any thread may
// read while a scan runs; Pause, Continue and Cancel may be called from any thread.
#pragma once

#include "KLT_ExcludeDirs.h"
#include "KLT_FileTask.h"
#include "KLT_List.h"
#include "KLT_Queue.h"
#include "KLT_ScanWalker.h"
#include "KLT_Sync.h"

#include <atomic>
#include <mutex>
#include <string>

class KLT_ConfigObj;
class KLT_ProcessLog;
class VRM_Command;
class VRM_ConfigUser;

// Error code of a scan task that was canceled.
inline constexpr KLT_U32 KLT_ERR_CANCELED = 100123;

// One input of a scan: a directory (kind 0) or a single file (kind 1).
class KLT_FileScanTask : public KLT_Object
{
public:
    KLT_FileScanTask(const char *path, KLT_U32 kind);
    const char *GetPath() const { return m_path.c_str(); }
    // The task this one was split from; null for the task of an input.
    KLT_FileScanTask *GetParentTask() const { return m_parent; }
    KLT_U32 GetInputKind() const { return m_kind; }
    // Process status: 10 waiting, 11 running, 1 completed, 0 failed, 17 canceled.
    KLT_U32 GetStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetStatus(KLT_U32 v) { m_status.store(v, std::memory_order_release); }
    // 0, KLT_ERR_CANCELED, or the system's error code when the input could not be read.
    KLT_U32 GetErrorCode() const { return m_error.load(std::memory_order_acquire); }
    void SetErrorCode(KLT_U32 v) { m_error.store(v, std::memory_order_release); }

private:
    std::string m_path; // shorter than 4096 bytes
    KLT_FileScanTask *m_parent = nullptr;
    KLT_U32 m_kind;
    std::atomic<KLT_U32> m_status{10};
    std::atomic<KLT_U32> m_error{0};
};

// A directory-scanning worker of a scanner.
class KLT_FileScannerW : public KLT_Object
{
public:
    explicit KLT_FileScannerW(KLT_U32 id) : m_id(id) { m_nValid = 1; }
    KLT_U32 GetWorkerId() const { return m_id; }
    // Directories this worker has read so far.
    KLT_U32 GetTaskCount() const { return m_tasks.load(std::memory_order_relaxed); }
    void SetTaskCount(KLT_U32 n) { m_tasks.store(n, std::memory_order_relaxed); }

private:
    KLT_U32 m_id;
    std::atomic<KLT_U32> m_tasks{0};
};

using KLT_ScanTaskCallback = int (*)(KLT_FileScanTask *, KLT_U32 kind, void *);

class KLT_FileScanner : public KLT_Object
{
public:
    KLT_FileScanner();
    ~KLT_FileScanner() override;
    KLT_FileScanner(const KLT_FileScanner &) = delete;
    KLT_FileScanner &operator=(const KLT_FileScanner &) = delete;

    // ---- tasks, workers, exclusions ------------------------------------------------------
    KLT_List<KLT_FileScanTask *> *GetTaskList() { return &m_taskList; }
    KLT_List<KLT_FileScannerW *> *GetScannerList() { return &m_scannerList; }
    KLT_ExcludeDirs *GetExcludeDirs() { return &m_excludeDirs; }
    KLT_U32 GetExcludedDirs() const { return Load(m_excludedDirs); }
    void AddExcludedDir() { m_excludedDirs.fetch_add(1, std::memory_order_relaxed); }

    KLT_U32 GetTotalSubTasks() const { return m_totalSubTasks; }
    void SetTotalSubTasks(KLT_U32 v) { m_totalSubTasks = v; }
    KLT_U32 GetPendingSubTasks() const { return m_pendingSubTasks; }
    void SetPendingSubTasks(KLT_U32 v) { m_pendingSubTasks = v; }
    KLT_U32 GetMaxPendingSubTasks() const { return m_maxPendingSubTasks; }
    void SetMaxPendingSubTasks(KLT_U32 v) { m_maxPendingSubTasks = v; }
    KLT_FastDataQueue<KLT_FileTask *> *GetInputQueue() const { return m_inputQueue; }
    void SetInputQueue(KLT_FastDataQueue<KLT_FileTask *> *q) { m_inputQueue = q; }
    KLT_FastDataQueue<KLT_FileTask *> *GetOutputQueue() const { return m_outputQueue; }
    void SetOutputQueue(KLT_FastDataQueue<KLT_FileTask *> *q) { m_outputQueue = q; }
    VRM_ConfigUser *GetUserConfig() const { return m_userConfig; }
    void SetUserConfig(VRM_ConfigUser *u) { m_userConfig = u; }
    KLT_ConfigObj *GetParams() const { return m_params; }
    void SetParams(KLT_ConfigObj *p) { m_params = p; }
    VRM_Command *GetCommand() const { return m_command; }
    void SetCommand(VRM_Command *c) { m_command = c; }
    KLT_ProcessLog *GetProcessLog() const { return m_processLog; }
    void SetProcessLog(KLT_ProcessLog *l) { m_processLog = l; }

    KLT_U32 GetProcessStatus() const { return Load(m_processStatus); }
    void SetProcessStatus(KLT_U32 v) { m_processStatus.store(v, std::memory_order_release); }
    KLT_U32 GetDirScanThreads() const { return m_dirScanThreads; }
    void SetDirScanThreads(KLT_U32 v) { m_dirScanThreads = v; }
    KLT_U32 GetDirScanMode() const { return m_dirScanMode; }
    void SetDirScanMode(KLT_U32 v) { m_dirScanMode = v; }
    KLT_U32 GetParseDirFlags() const { return m_parseDirFlags; }
    void SetParseDirFlags(KLT_U32 v) { m_parseDirFlags = v; }

    // ---- counters ------------------------------------------------------------------------
    // Percent done: finished inputs, plus the running one's share by bytes against what its
    // file system holds; 100 once every input is done.
    KLT_U32 GetProgress() const;
    KLT_U32 GetScanTasks() const { return Load(m_scanTasks); }
    KLT_U32 GetErrorTasks() const { return Load(m_errorTasks); }
    KLT_U32 GetScanErrors() const { return Load(m_scanErrors); }
    void AddScanError() { m_scanErrors.fetch_add(1, std::memory_order_relaxed); }
    KLT_U32 GetTotalDirs() const { return Load(m_totalDirs); }
    void SetTotalDirs(KLT_U32 v) { m_totalDirs.store(v, std::memory_order_relaxed); }
    void AddTotalDir() { m_totalDirs.fetch_add(1, std::memory_order_relaxed); }
    KLT_U32 GetProcessedDirs() const { return Load(m_processedDirs); }
    void SetProcessedDirs(KLT_U32 v) { m_processedDirs.store(v, std::memory_order_relaxed); }
    void AddProcessedDir() { m_processedDirs.fetch_add(1, std::memory_order_relaxed); }
    void AddDirs(KLT_U32 found, KLT_U32 processed)
    {
        m_totalDirs.fetch_add(found, std::memory_order_relaxed);
        m_processedDirs.fetch_add(processed, std::memory_order_relaxed);
    }
    int IsAborted() const { return Load(m_aborted); }
    KLT_U32 GetAbortStatusCode() const { return Load(m_abortStatusCode); }
    // Ends the running scan as aborted with a status code (the first abort wins).
    void Abort(KLT_U32 status_code);

    // ---- flags ---------------------------------------------------------------------------
    int GetSubmitDirs() const { return m_submitDirs; }
    void SetSubmitDirs(int v) { m_submitDirs = v; }
    int GetSubmitDirsComp() const { return m_submitDirsComp; }
    void SetSubmitDirsComp(int v) { m_submitDirsComp = v; }
    int GetUpdateSizeOnDisk() const { return m_updateSizeOnDisk; }
    void SetUpdateSizeOnDisk(int v) { m_updateSizeOnDisk = v; }
    int GetUpdateUserNames() const { return m_updateUserNames; }
    void SetUpdateUserNames(int v) { m_updateUserNames = v; }
    int GetUpdateDirUserNames() const { return m_updateDirUserNames; }
    void SetUpdateDirUserNames(int v) { m_updateDirUserNames = v; }
    const char *GetScanDescription() const { return m_scanDescription; }
    void SetScanDescription(const char *text) { KLT_StrCopy(m_scanDescription, text, sizeof m_scanDescription); }

    void SetTaskCallback(KLT_ScanTaskCallback callback, void *data)
    {
        m_taskCallback = callback;
        m_taskCallbackData = data;
    }
    // The command's file delay; 0 without a command.
    KLT_U32 GetFileDelay() const;
    // Directories read so far, summed over the workers.
    KLT_U32 GetTaskCount() const;

    // ---- running -------------------------------------------------------------------------
    // Adds a scan task for an input (kind 0 directory, 1 file). 0 for an empty path or one of
    // 4096 bytes or more.
    int AddScanTask(const char *path, KLT_U32 kind);
    // Deletes the tasks and workers and zeroes every counter (not while Scan runs).
    void ClearAll();
    // Runs every scan task in order on the scanner's threads. For each task the callback gets
    // kind 0 when it starts and 1 when it ends. Returns 1 when every task was walked, 0 when
    // one failed, the scan was canceled or aborted.
    int Scan(KLT_ScanSink *sink, const KLT_ScanOptions &options);
    void Pause();
    void Continue();
    void Cancel();
    int IsCanceled() const { return m_canceled.load(std::memory_order_acquire) ? 1 : 0; }
    // Counters of the walks of the last Scan, including the running one.
    KLT_ScanCounters GetWalkCounters() const;

private:
    template <class T> static T Load(const std::atomic<T> &a) { return a.load(std::memory_order_acquire); }
    void UpdateProgress(KLT_U32 done, KLT_U32 tasks, KLT_U64 bytes, KLT_U64 volume_bytes);

    KLT_List<KLT_FileScanTask *> m_taskList;
    KLT_DataQueue<KLT_FileScanTask *> m_taskQueue{1024};
    KLT_List<KLT_FileScannerW *> m_scannerList;
    KLT_ExcludeDirs m_excludeDirs;
    std::atomic<KLT_U32> m_excludedDirs{0};
    KLT_U32 m_totalSubTasks = 0;
    KLT_U32 m_pendingSubTasks = 0;
    KLT_U32 m_maxPendingSubTasks = 0;
    KLT_FastDataQueue<KLT_FileTask *> *m_inputQueue = nullptr;
    KLT_FastDataQueue<KLT_FileTask *> *m_outputQueue = nullptr;
    VRM_ConfigUser *m_userConfig = nullptr;
    KLT_ConfigObj *m_params = nullptr;
    VRM_Command *m_command = nullptr;
    KLT_ProcessLog *m_processLog = nullptr;
    mutable std::mutex m_lock; // guards m_walker and m_finishedCounters (walks of earlier scans)
    KLT_ScanWalker *m_walker = nullptr;
    std::atomic<KLT_U32> m_processStatus{10};
    KLT_U32 m_dirScanThreads = 1;
    KLT_U32 m_dirScanMode = 0;
    KLT_U32 m_parseDirFlags = 0;
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_progressTasks{0};
    std::atomic<KLT_U32> m_progressDone{0};
    std::atomic<KLT_U64> m_progressVolume{0}; // used bytes of the running input's file system
    std::atomic<KLT_U64> m_progressBase{0};   // bytes the walker had counted when the running input began
    std::atomic<KLT_U32> m_scanTasks{0};
    std::atomic<KLT_U32> m_errorTasks{0};
    std::atomic<KLT_U32> m_scanErrors{0};
    std::atomic<KLT_U32> m_totalDirs{0};
    std::atomic<KLT_U32> m_processedDirs{0};
    std::atomic<int> m_aborted{0};
    std::atomic<KLT_U32> m_abortStatusCode{0};
    int m_submitDirs = 0;
    int m_submitDirsComp = 0;
    int m_updateSizeOnDisk = 0;
    int m_updateUserNames = 0;
    int m_updateDirUserNames = 0;
    char m_scanDescription[260] = {};
    KLT_ScanTaskCallback m_taskCallback = nullptr;
    void *m_taskCallbackData = nullptr;
    std::atomic<bool> m_canceled{false};
    std::atomic<bool> m_paused{false};
    KLT_ScanCounters m_finishedCounters; // walks that ended (guarded by m_lock)
};
