/*
 * Compares two size reports on a worker thread and collects the differences in a change report.
 * Compare stores the three report pointers, resets the progress figures and starts the thread
 * through Lock; ThreadFunc then runs DoCompare, which records changed totals itself and leaves the
 * directory trees to a walker. The walker calls back into OnCompared, which turns its count into a
 * percentage for the atomics and the receiver. The reports are held as plain pointers, so they
 * must outlive the run. StopAll marks a running comparison as canceled and calls Unlock.
 */
#include "KLT_SizeChangeManager.h"

#include "KLT_Report.h"
#include "KLT_SizeChange.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeChangeWalker.h"
#include "KLT_SizeReport.h"
#include "KLT_Sync.h"

#include <cerrno>
#include <cinttypes>

KLT_SizeChangeManager::KLT_SizeChangeManager(VRM_Config *config, VRM_ConfigUser *config_user,
                                             KLT_ConfigObj *config_obj, KLT_ProgressObj *receiver)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj), m_receiver(receiver)
{
    m_statusText.Set("Idle");
    KLT_ThreadObj::m_nValid = 1;
}

KLT_SizeChangeManager::~KLT_SizeChangeManager()
{
    // The worker uses this object's members, so it is stopped before they are destroyed.
    StopAll();
    Unlock("KLT_SizeChangeManager::~KLT_SizeChangeManager");
}

void KLT_SizeChangeManager::OnCompared(KLT_U32 compared, KLT_U32 total_dirs)
{
    m_currentDir.store(compared, std::memory_order_relaxed);
    // No directories in report 1's record: no share to show until the end.
    KLT_U32 progress = 0;
    if (total_dirs) {
        // Widened to 64 bits before the multiplication, as a count above 42949672 times 100 no
        // longer fits 32 bits. With 200 directories in report 1, a count of 50 gives 25, and a
        // count of 250 gives 125, which is cut to 100.
        KLT_U64 share = static_cast<KLT_U64>(compared) * 100 / total_dirs;
        progress = share > 100 ? 100 : static_cast<KLT_U32>(share);
    }
    m_progress.store(progress, std::memory_order_relaxed);
    if (m_receiver)
        m_receiver->SetProgress(progress);
}

int KLT_SizeChangeManager::DoCompare(KLT_SizeReport *report1, KLT_SizeReport *report2, KLT_SizeChangeReport *changes,
                                     KLT_Event *stop, KLT_U32 *error)
{
    if (!report1 || !report2 || !changes) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeManager::DoCompare: invalid report");
        if (error)
            *error = EINVAL;
        return 0;
    }
    // Comes before the first AddChange, since AddChange hands the change report to
    // SetChangePercent and the totals are copied here.
    changes->UpdateResults(report1, report2);
    // The totals come first and do not look at the maximum.
    if (changes->IsOptionSet(KLT_CHANGE_FLAG_SPACE) && report1->GetTotalSpace() != report2->GetTotalSpace())
        changes->AddChange(KLT_CHANGE_TOTAL_SPACE, nullptr, report1->GetTotalSpace(), report2->GetTotalSpace());
    if (changes->IsOptionSet(KLT_CHANGE_FLAG_FILES) && report1->GetTotalFiles() != report2->GetTotalFiles())
        changes->AddChange(KLT_CHANGE_TOTAL_FILES, nullptr, report1->GetTotalFiles(), report2->GetTotalFiles());

    // Progress is measured against the directories of report 1 alone. The lambda keeps its own
    // copy of the figure.
    const KLT_U32 total_dirs = report1->GetTotalDirs();
    KLT_SizeChangeWalker walker(changes, stop,
                                [this, total_dirs](KLT_U32 compared) { OnCompared(compared, total_dirs); });
    KLT_U32 code = 0;
    int ok = walker.Compare(report1->GetSizeTree(), report2->GetSizeTree(), &code);
    m_walkMemory.store(walker.GetPeakMemory(), std::memory_order_relaxed);
    // A stop is a success that says so in the detail code.
    if (error && !ok)
        *error = code;
    // Reads as (ok || code == KLT_WALK_STOPPED) ? 1 : 0. A stopped walk thus returns 1 and still
    // leaves its code in *error.
    return ok || code == KLT_WALK_STOPPED ? 1 : 0;
}

int KLT_SizeChangeManager::Compare(KLT_SizeReport *report1, KLT_SizeReport *report2, KLT_SizeChangeReport *changes)
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeManager::Compare: already running");
        return 0;
    }
    m_report1 = report1;
    m_report2 = report2;
    m_changes = changes;
    m_progress.store(0, std::memory_order_relaxed);
    m_currentDir.store(0, std::memory_order_relaxed);
    m_canceled.store(0, std::memory_order_relaxed);
    // The status and the pointers are set before Lock starts the thread. A short comparison may
    // end before Lock returns, and a status set afterwards would overwrite the result from
    // ThreadFunc.
    SetProcessStatus(KLT_PROCESS_RUNNING);
    SetStatusString("Operation In Progress, Please Wait ...");
    KLT_U32 detail = 0;
    if (!Lock(&detail)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeManager::Compare: cannot start process thread (ERR:%" PRIu32 ")",
                   detail);
        SetProcessStatus(KLT_PROCESS_FAILED);
        SetStatusString("Error");
        return 0;
    }
    return 1;
}

KLT_U32 KLT_SizeChangeManager::ThreadFunc()
{
    KLT_U32 detail = 0;
    // A stopped walk takes the first branch too, as DoCompare returns 1 for it.
    if (DoCompare(m_report1, m_report2, m_changes, GetStopEvent(), &detail)) {
        m_progress.store(100, std::memory_order_relaxed);
        SetProcessStatus(KLT_PROCESS_READY);
    } else {
        m_progress.store(0, std::memory_order_relaxed);
        SetProcessStatus(KLT_PROCESS_FAILED);
    }
    return 1;
}

int KLT_SizeChangeManager::StopAll()
{
    // A manager that is idle or has finished is not marked as canceled.
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        SetCanceled(1);
    Unlock("KLT_SizeChangeManager::StopAll");
    return 1;
}
