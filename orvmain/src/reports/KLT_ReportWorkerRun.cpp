/*
 * Copies report records out of the index and takes one report worker from request to outcome. The
 * copies are made under the index lock, so a worker can use them after the lock is released. Run
 * hands a fresh worker to the caller's request, shows a progress dialog, and derives the result
 * from the process status found when the dialog returns. Skipped reports and the status code stay
 * in members until the next run.
 */
#include "KLT_ReportWorkerRun.h"

#include "KLT_MessageBox.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportWorker.h"

#include <mutex>
#include <new>

int KLT_ReportCopies::AddCopy(const KLT_SizeReportInfo *info)
{
    KLT_SizeReportInfo *copy = info ? info->Clone() : nullptr;
    if (!copy)
        return 0;
    // The list takes the copy only when this succeeds; otherwise it is still owned here.
    if (!AddItemToTail(copy)) {
        delete copy;
        return 0;
    }
    return 1;
}

void KLT_ReportCopies::DeleteRecords()
{
    for (auto *it = GetHead(); it; it = it->next)
        delete it->GetValue();
    // The records go first, because the loop reaches them through the nodes that Clear drops.
    Clear();
}

int KLT_CollectReportCopies(KLT_SizeReportIndex *index, const std::vector<KLT_U32> &ids, KLT_ReportCopies *out,
                            KLT_U32 *failed_id)
{
    if (!index || !out)
        return 0;
    // Held over the whole pass, so that no looked-up record can change before it is cloned.
    std::lock_guard<std::recursive_mutex> lock(index->GetLock());
    for (KLT_U32 id : ids) {
        KLT_SizeReportInfo *info = nullptr;
        if (!index->GetReportInfo(KLT_REPORTS_MODE_FILES, id, &info) || !info || !out->AddCopy(info)) {
            if (failed_id)
                *failed_id = id;
            return 0;
        }
    }
    return 1;
}

KLT_ReportWorkerRun::KLT_ReportWorkerRun(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *user,
                                         KLT_ConfigObj *params, KLT_SizeReportManager *store)
    : m_parent(parent), m_config(config), m_user(user), m_params(params), m_store(store)
{
}

int KLT_ReportWorkerRun::RunLoaderProgress(QWidget *parent, KLT_ProgressObj *worker)
{
    KLT_SizeLoaderProgressDlg dialog(parent, worker);
    if (!dialog.StartProcess())
        return 0;
    dialog.exec();
    return 1;
}

KLT_WorkerRunResult KLT_ReportWorkerRun::Run(const KLT_WorkerRunTexts &texts, const Request &request,
                                             KLT_WorkerRefresh refresh, const std::function<void()> &on_refresh,
                                             const ProgressDialog &dialog)
{
    m_statusCode = 0;
    m_skipped.clear();
    KLT_SizeReportWorker worker(m_config, m_user, m_params, m_store);
    worker.SetStatusString("%s", texts.status ? texts.status : "");
    if (!request || !request(worker)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s", texts.refused ? texts.refused : "");
        return KLT_WorkerRunResult::Refused;
    }
    const int shown = dialog ? dialog(m_parent, &worker) : RunLoaderProgress(m_parent, &worker);
    if (!shown) {
        // Nothing may outlive the operation that owns the worker's arguments.
        worker.StopAll();
        if (refresh == KLT_WorkerRefresh::AfterChange && on_refresh)
            on_refresh();
        return KLT_WorkerRunResult::NotStarted;
    }
    KLT_WorkerRunResult result;
    const KLT_U32 status = worker.GetProcessStatus();
    // Still running after the dialog returned means the user left early.
    if (status == KLT_PROCESS_RUNNING) {
        worker.StopAll();
        KLT_MessageBox(m_parent, QMessageBox::Information, "Message", "Operation Canceled");
        result = KLT_WorkerRunResult::Canceled;
    } else if (status == KLT_PROCESS_READY) {
        result = KLT_WorkerRunResult::Completed;
    } else if (status == KLT_PROCESS_COMPLETED_WITH_ERRORS) {
        m_skipped = worker.GetSkippedReports();
        result = KLT_WorkerRunResult::CompletedWithErrors;
    } else {
        m_statusCode = worker.GetStatusCode();
        // The failed text serves as the format and receives the status code as its one argument.
        KLT_REPORT(KLT_LOG_ERROR, texts.failed ? texts.failed : "%u", m_statusCode);
        result = KLT_WorkerRunResult::Failed;
    }
    // Also reached after a cancel or a failure, since part of the change may already be stored.
    if (refresh == KLT_WorkerRefresh::AfterChange && on_refresh)
        on_refresh();
    return result;
}
