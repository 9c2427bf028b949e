// The reporter's SQL work: reading or storing one disk-space report on its own thread.
#include "KLT_SizeReporter.h"

#include "KLT_Report.h"
#include "KLT_SqlManager.h"

#include <cerrno>

// Returns 0 with EINVAL or EBUSY in m_statusCode when the job is refused, leaving the recorded job
// as it was. Otherwise the members are filled before the thread that reads them starts.
int KLT_SizeReporter::StartProcess(KLT_SqlManager *manager, KLT_SizeReport *report, KLT_U32 report_id, KLT_U32 mode)
{
    if (!manager || !report || (mode != kSqlLoad && mode != kSqlStore)) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::StartProcess: invalid arguments (mode %lu)",
                                                  static_cast<unsigned long>(mode));
        m_statusCode.store(EINVAL, std::memory_order_release);
        return 0;
    }
    // Both states count: RunSqlProcess sets the process status to ready or failed before it has
    // cleared the manager and the mode.
    if (GetThreadStatus() == KLT_PROCESS_RUNNING || GetProcessStatus() == KLT_PROCESS_RUNNING) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::StartProcess: already running.");
        m_statusCode.store(EBUSY, std::memory_order_release);
        return 0;
    }
    m_report = report;
    m_sqlManager = manager;
    m_sqlMode = mode;
    // A store has no id yet; RunSqlProcess fills it in on success, so a failed store keeps
    // KLT_NO_ID.
    m_reportId = mode == kSqlLoad ? report_id : KLT_NO_ID;
    return StartThread("KLT_SizeReporter::StartProcess", mode == kSqlLoad ? "Loading Disk Space Report ..."
                                                                          : "Storing Disk Space Report ...");
}

KLT_U32 KLT_SizeReporter::RunSqlProcess()
{
    KLT_U32 error = 0;
    int ok;
    // Waits for another program's store to end while the run is not stopped.
    KLT_Event *stop = GetStopEvent();
    // True means keep waiting. Without a stop event the hook never ends the wait.
    m_sqlManager->SetBusyHook([stop] { return !stop || !stop->IsSet(); });
    if (m_sqlMode == kSqlLoad) {
        ok = m_sqlManager->LoadSizeReport(m_reportId, m_report, 1, &error, this);
    } else {
        KLT_U32 id = KLT_NO_ID;
        ok = m_sqlManager->StoreSizeReport(m_report, &id, &error, this);
        if (ok)
            m_reportId = id;
    }
    // Stored ahead of the process status, so the code is in place before the run is marked as
    // ended.
    m_statusCode.store(ok ? 0 : error, std::memory_order_release);
    if (ok) {
        SetProgress(100);
        SetStatusString("Operation Successfully Completed");
        SetProcessStatus(KLT_PROCESS_READY);
    } else {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::StartProcess: Cannot %s report %lu (ERR:%lu)",
                                                  m_sqlMode == kSqlLoad ? "load" : "store",
                                                  static_cast<unsigned long>(m_reportId), static_cast<unsigned long>(error));
        SetStatusString("Error");
        SetProcessStatus(KLT_PROCESS_FAILED);
    }
    // The manager belongs to the caller and may outlive this run, so it must not keep a hook
    // holding this run's stop event. The mode is cleared last because the failure message above
    // still reads it.
    m_sqlManager->SetBusyHook({});
    m_sqlManager = nullptr;
    m_sqlMode = 0;
    return ok ? 1 : 0;
}
