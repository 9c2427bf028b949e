// One long operation of the report store (export, import, delete, the analyses over several
// reports) run on a report worker under a modal progress dialog; shared by the report browser
// and the side bar's reports pane.
//
// The worker gets copies of the chosen records (KLT_ReportCopies), owned by the operation: the
// main window stores and prunes reports on the GUI thread while the worker runs, so the
// index's own records may go at any time. A report pruned meanwhile fails its load or delete
// in the worker, which logs it.
#pragma once

#include "KLT_List.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SkippedReport.h"
#include "KLT_Types.h"

#include <functional>
#include <vector>

class QWidget;
class VRM_Config;
class KLT_ConfigObj;
class KLT_ProgressObj;
class KLT_SizeConfigUser;
class KLT_SizeReportIndex;
class KLT_SizeReportManager;
class KLT_SizeReportWorker;

// A list of record copies that it owns (values deleted with the list). Items carry no ids.
class KLT_ReportCopies : public KLT_List<KLT_SizeReportInfo *>
{
public:
    KLT_ReportCopies() = default;
    ~KLT_ReportCopies() override { DeleteRecords(); }
    KLT_ReportCopies(const KLT_ReportCopies &) = delete;
    KLT_ReportCopies &operator=(const KLT_ReportCopies &) = delete;

    // Appends a copy of the record at the tail; 0 when it cannot be made.
    int AddCopy(const KLT_SizeReportInfo *info);
    void DeleteRecords();
};

// Looks each id up in the file store's catalogue (under the index's lock) and appends a copy
// of its record, in the order given. On the first id that is not there: 0, *failed_id = that
// id, and nothing further is appended.
int KLT_CollectReportCopies(KLT_SizeReportIndex *index, const std::vector<KLT_U32> &ids, KLT_ReportCopies *out,
                            KLT_U32 *failed_id);

// Texts of one operation: the worker's status text, and the level-5 log lines of a refused
// request and of a failed run (a printf form taking the worker's status code).
struct KLT_WorkerRunTexts
{
    const char *status;
    const char *refused;
    const char *failed;
};

// When the caller's list is rebuilt after the run.
enum class KLT_WorkerRefresh
{
    Never,       // the store is unchanged (export, analyses)
    AfterChange, // completed, cancelled or failed: the store may have changed (import, delete)
};

enum class KLT_WorkerRunResult
{
    Refused,    // the request was refused (logged)
    NotStarted, // the progress dialog did not start
    Canceled,   // the user left the progress dialog while the worker ran
    Completed,  // process status 1
    // process status 22: an analysis over several reports passed over those that did not load
    // (the worker logged each) and made its result over the others
    CompletedWithErrors,
    Failed, // any other ending (logged with the status code)
};

// The run made its result: completed, with or without errors.
inline bool KLT_IsRunCompleted(KLT_WorkerRunResult result)
{
    return result == KLT_WorkerRunResult::Completed || result == KLT_WorkerRunResult::CompletedWithErrors;
}

class KLT_ReportWorkerRun
{
public:
    // Makes the request on the worker; non-zero when it started.
    using Request = std::function<int(KLT_SizeReportWorker &)>;
    // Runs a modal progress dialog over the worker: 0 when it could not start, else 1 once it
    // has closed.
    using ProgressDialog = std::function<int(QWidget *parent, KLT_ProgressObj *worker)>;

    KLT_ReportWorkerRun(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *params,
                        KLT_SizeReportManager *store);

    // Constructs a worker, sets its status text, makes the request and runs the progress
    // dialog (the loader progress dialog when none is given). A cancel stops the worker and
    // shows "Operation Canceled"; with AfterChange the refresh follows every ending but a
    // refusal or a dialog that did not start.
    KLT_WorkerRunResult Run(const KLT_WorkerRunTexts &texts, const Request &request,
                            KLT_WorkerRefresh refresh = KLT_WorkerRefresh::Never,
                            const std::function<void()> &on_refresh = {}, const ProgressDialog &dialog = {});

    // The status code of the last run's worker (its failure detail).
    KLT_U32 GetStatusCode() const { return m_statusCode; }
    // The reports the last run passed over (CompletedWithErrors), in list order.
    const std::vector<KLT_SkippedReport> &GetSkippedReports() const { return m_skipped; }

    // The report browser's progress dialog over a worker.
    static int RunLoaderProgress(QWidget *parent, KLT_ProgressObj *worker);

private:
    QWidget *m_parent;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_user;
    KLT_ConfigObj *m_params;
    KLT_SizeReportManager *m_store;
    KLT_U32 m_statusCode = 0;
    std::vector<KLT_SkippedReport> m_skipped;
};
