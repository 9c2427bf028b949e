// Compares two size reports into a change report, on the caller's thread (DoCompare) or on a
// thread of its own (Compare).
//
//   KLT_SizeChangeManager manager(config, config_user, config_obj, nullptr);
//   manager.Compare(&older, &newer, &changes);   // 0 while a comparison runs
//   ... poll GetProcessStatus (11 running, 1 done, 0 failed), GetProgress, GetStatusString ...
//   manager.StopAll();                           // ends a running comparison early: a success
//
// The two reports and the change report must stay alive and unchanged while a comparison
// runs. Status, progress and counters are atomics; the status text is read as a snapshot.
#pragma once

#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_Event;
class KLT_SizeReport;
class KLT_SizeChangeReport;

class KLT_SizeChangeManager : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    // The progress receiver (or null) is told the progress of every comparison.
    KLT_SizeChangeManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj,
                          KLT_ProgressObj *receiver);
    ~KLT_SizeChangeManager() override;
    KLT_SizeChangeManager(const KLT_SizeChangeManager &) = delete;
    KLT_SizeChangeManager &operator=(const KLT_SizeChangeManager &) = delete;

    // ---- progress interface ---------------------------------------------------------------
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) override { m_processStatus.store(status, std::memory_order_release); }
    const char *GetStatusString() override { return m_statusText.Get(); }
    void SetStatusString(const char *text) override { m_statusText.Set(text); }
    void Destroy() override { delete this; }

    int IsCanceled() const { return m_canceled.load(std::memory_order_relaxed); }
    void SetCanceled(int canceled) { m_canceled.store(canceled, std::memory_order_relaxed); }
    // Directories compared so far.
    KLT_U32 GetCurrentDir() const { return m_currentDir.load(std::memory_order_relaxed); }
    void SetCurrentDir(KLT_U32 n) { m_currentDir.store(n, std::memory_order_relaxed); }
    KLT_U64 GetProcessTime() const { return m_processTime.load(std::memory_order_relaxed); }
    void SetProcessTime(KLT_U64 t) { m_processTime.store(t, std::memory_order_relaxed); }
    // Nothing to clear. 1.
    int ClearAll() { return 1; }

    // ---- comparison -----------------------------------------------------------------------
    // Compares report 1 (the older) with report 2 into the change report, appending to its
    // list: first the total space and total file changes, then the trees. 1 on success (a stop
    // through the event, with the code 100120, or reaching the maximum of changes, included);
    // else 0 with the error code: 100137 when a change could not be recorded, EINVAL for a
    // missing report.
    int DoCompare(KLT_SizeReport *report1, KLT_SizeReport *report2, KLT_SizeChangeReport *changes, KLT_Event *stop,
                  KLT_U32 *error);
    // DoCompare on the manager's thread; 0 (logged) while one runs or when no thread starts.
    int Compare(KLT_SizeReport *report1, KLT_SizeReport *report2, KLT_SizeChangeReport *changes);
    // Ends a running comparison (the changes found so far stay) and waits for its thread. 1.
    int StopAll();

    // Peak bytes of the last comparison's own walk structures (benchmarks).
    size_t GetWalkMemory() const { return m_walkMemory.load(std::memory_order_relaxed); }

protected:
    KLT_U32 ThreadFunc() override;

private:
    void OnCompared(KLT_U32 compared, KLT_U32 total_dirs);

    [[maybe_unused]] VRM_Config *m_config;
    [[maybe_unused]] VRM_ConfigUser *m_configUser;
    [[maybe_unused]] KLT_ConfigObj *m_configObj;
    KLT_ProgressObj *m_receiver;
    std::atomic<KLT_U32> m_processStatus{KLT_PROCESS_IDLE};
    KLT_StatusText m_statusText;
    std::atomic<int> m_canceled{0};
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_currentDir{0};
    std::atomic<KLT_U64> m_processTime{0};
    std::atomic<size_t> m_walkMemory{0};
    KLT_SizeChangeReport *m_changes = nullptr;
    KLT_SizeReport *m_report1 = nullptr;
    KLT_SizeReport *m_report2 = nullptr;
};
