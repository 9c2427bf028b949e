// The scan engine: analyses the inputs of a profile into its size report, on the profile's
// number of scan threads, while the GUI polls its counters, status rows and tree.
//
// Use: ClearAll, ResetAll, Init(profile), StartProcess, then poll GetProcessStatus until it
// leaves 11 (it stays 11 while paused); Pause, Continue and StopProcess act on the running
// scan. StopProcess returns once no scan thread runs and no callback is in flight.
//
// Final status: 1 "Ready"; 22 "Completed With Errors" when errors were logged; 17 "Canceled"
// after a stop; 24 "Aborted" (with a status text) when the error limits of the user
// configuration are passed or memory runs out.
//
// Throttling: the profile's file delay is a pause of that many microseconds per file, its
// block delay one of that many milliseconds after each directory, on each scan thread.
//
// Counters, status and status text are written by the scan threads and read by the GUI
// without a lock (atomics); the tree is safe to walk while it grows (KLT_SizeTree.h).
#pragma once

#include <functional>

#include "KLT_FileScanner.h"
#include "KLT_ProcessLog.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeReport.h"
#include "KLT_ThreadObj.h"
#include "VRM_ProcManager.h"

#include <atomic>
#include <mutex>

class KLT_SizeConfigUser;
class KLT_SizeScanSink;
struct KLT_SizeScanTotals;
class VRM_Config;

using KLT_FileCallback = int (*)(KLT_FileTask *, void *);

class KLT_SizeManager : public VRM_ProcManager, public KLT_ThreadObj
{
public:
    KLT_SizeManager(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeManager() override;

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int StartProcess() override;
    int Pause() override;
    int Continue() override;
    int StopProcess(int cancel) override;
    int IsProgressReported() override { return 0; }
    KLT_U32 GetProgress() override { return 0; }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    // A snapshot: the scan thread sets the text while the GUI polls it.
    const char *GetStatusString() override { return m_statusString.Get(); }
    int UpdateStatusString() override;
    KLT_ProcessLog *GetProcessLog() override { return &m_processLog; }
    VRM_Command *GetCommand() override { return &m_command; }
    KLT_ConfigObj *GetResults() override { return m_report.GetResults(); }
    KLT_U32 GetTotalFiles() override;
    KLT_U64 GetTotalSpace() override;
    KLT_U32 GetStatusCount() override { return 9; }
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override;
    int GetStatusValue(KLT_U32 index, char *value) override;
    const char *GetStatusIcon(KLT_U32 index) override;
    void Destroy() override { delete this; }

    // ---- the engine -----------------------------------------------------------------------
    // Empties the report, the process log and the scanner (stopping a running scan first).
    int ClearAll();
    // Zeroes the counters and makes the engine idle (status 10).
    int ResetAll();
    // Copies the profile and prepares its inputs and exclusions. 0 for a null profile or
    // while a scan runs.
    int Init(KLT_SizeCommand *command);

    KLT_SizeReport *GetSizeReport() { return &m_report; }
    KLT_SizeTree *GetSizeTree() { return m_report.GetSizeTree(); }
    int GetDirectory(const char *path, KLT_SizeTree **out) { return m_report.GetDirectory(path, out); }
    KLT_FileScanner *GetFileScanner() { return &m_fileScanner; }
    KLT_SizeCommand *GetSizeCommand() { return &m_command; }
    void SetFileCallback(KLT_FileCallback callback, void *data)
    {
        m_fileCallback = callback;
        m_fileCallbackData = data;
    }
    // Called on the engine's thread once an analysis has ended and its status is set, so that
    // the caller need not poll for the end. Set before StartProcess.
    void SetEndCallback(std::function<void()> callback) { m_endCallback = std::move(callback); }
    // Called on the engine's thread once the report is finished, while the analysis still runs
    // (tests hold the end there). Set before StartProcess.
    void SetEndingHook(std::function<void()> hook) { m_endingHook = std::move(hook); }
    // Opens each input in place of its path (KLT_ScanOptions::openInput). Set before StartProcess.
    void SetInputOpener(std::function<int(const char *)> opener) { m_inputOpener = std::move(opener); }
    // The links that "Process Directory Links and Junctions" follows (KLT_ScanOptions::mayFollow).
    // Set before StartProcess.
    void SetLinkFilter(std::function<bool(int)> may_follow) { m_linkFilter = std::move(may_follow); }

    KLT_U32 GetTotalDirs() const;
    void SetTotalDirs(KLT_U32 n);
    void SetTotalFiles(KLT_U32 n);
    void SetTotalSpace(KLT_U64 n);
    KLT_U32 GetProcessedDirs() const;
    void SetProcessedDirs(KLT_U32 n);
    KLT_U32 GetProcessedFiles() const;
    void SetProcessedFiles(KLT_U32 n);
    KLT_U64 GetProcessedSpace() const;
    void SetProcessedSpace(KLT_U64 n);
    KLT_U32 GetExcludedDirs() const;
    void SetExcludedDirs(KLT_U32 n);
    KLT_U32 GetExcludedFiles() const;
    void SetExcludedFiles(KLT_U32 n);
    KLT_U64 GetExcludedSpace() const;
    void SetExcludedSpace(KLT_U64 n);
    // Milliseconds the analysis has run (so far, while it runs).
    KLT_U64 GetProcessTime() const { return m_processTime.load(std::memory_order_relaxed); }
    void SetProcessTime(KLT_U64 ms) { m_processTime.store(ms, std::memory_order_relaxed); }
    double GetFilesPerSec() const { return m_filesPerSec.load(std::memory_order_relaxed); }
    void SetFilesPerSec(double v) { m_filesPerSec.store(v, std::memory_order_relaxed); }
    int GetCanceled() const { return m_canceled.load(std::memory_order_relaxed); }
    void SetCanceled(int v) { m_canceled.store(v, std::memory_order_relaxed); }
    // Later names of hard-linked files, counted once and skipped.
    KLT_U32 GetSkippedFiles() const { return m_skippedFiles.load(std::memory_order_relaxed); }
    void SetSkippedFiles(KLT_U32 n) { m_skippedFiles.store(n, std::memory_order_relaxed); }

    KLT_U32 ThreadFunc() override;

private:
    void SetStatus(KLT_U32 status, const char *text);
    void UpdateTimes();
    // The last UpdateTimes of an analysis: later polls leave the time the report keeps.
    void StopClock();
    void OnScanError(unsigned worker, const char *path, int error, const char *operation);
    void OnDirectoryRead();
    // Fills the report's record (times, host, user, inputs) and its results (the status rows).
    void FinishReport();
    void FormatStatusValue(KLT_U32 index, char *value);

    KLT_SizeReport m_report;
    std::unique_ptr<KLT_SizeScanTotals> m_totals;
    std::atomic<KLT_U64> m_processTime{0};
    std::atomic<double> m_filesPerSec{0.0};
    std::atomic<KLT_U32> m_processStatus{10};
    KLT_StatusText m_statusString;
    std::atomic<int> m_canceled{0};
    std::atomic<KLT_U32> m_skippedFiles{0};
    KLT_FileScanner m_fileScanner;
    KLT_SizeCommand m_command;
    KLT_ProcessLog m_processLog;
    KLT_FileCallback m_fileCallback = nullptr;
    void *m_fileCallbackData = nullptr;
    std::function<void()> m_endCallback;
    std::function<void()> m_endingHook;
    std::function<int(const char *)> m_inputOpener;
    std::function<bool(int)> m_linkFilter;

    KLT_SizeConfigUser *m_configUser;
    std::mutex m_stateLock; // serialises Start, Stop, Clear and the status text
    std::atomic<KLT_U64> m_startTicks{0};
    std::mutex m_clockLock; // an update of the times against the clock's stop
    std::atomic<KLT_U32> m_consecutiveErrors{0};
    std::atomic<bool> m_running{false};
    KLT_SizeScanSink *m_sink = nullptr; // the running scan's sink
};
