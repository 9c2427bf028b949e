// Runs one long operation over the local report store on a thread of its own: load or save one
// report, export, import or delete a set of reports, and the owner scan of a report's files.
//
// One request at a time: a request made while an operation runs is refused (logged, 0) and
// changes nothing. Callers poll GetProcessStatus (11 while running, 1 done, 0 failed),
// GetProgress and the status texts from their own thread; StopAll stops a running operation,
// returns when its thread has ended and leaves status 10. The objects given to a request are
// not owned and must stay alive until the operation has ended; the report store must not be
// used by anyone else while an operation runs.
//
// The summary report over many reports is written in seven formats; the top-directories and
// top-files lists gather stored reports; the consolidated report adds up their categories; the
// file search runs over each; the classification gathers their categories in the caller's
// classifier; the chart list charts one report's categories.
//
// An analysis over several reports passes over a listed report that does not load: it names
// the report, its file and why in a level-5 message, goes on with the rest, and ends with
// status 22 ("Operation Completed With Errors"; GetSkippedReports lists them). When none of the
// listed reports loads it fails (status 0) and makes nothing.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_ProgressObj.h"
#include "KLT_SkippedReport.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class VRM_Config;
class KLT_SizeConfigUser;
class KLT_ConfigObj;
class KLT_SizeReportManager;
class KLT_SizeReportIndex;
class KLT_SizeReportInfo;
class KLT_SizeReport;
class KLT_SizeTree;
class KLT_SizeCommand;
class KLT_SizeDirList;
class KLT_SizeFileList;
class KLT_SizeClassifier;
class KLT_SearchCommand;
class KLT_SearchReport;
class KLT_ChartList;
struct tagKLT_SMP_TASK;

// Process modes of the worker.
inline constexpr KLT_U32 KLT_WORKER_LOAD_REPORT = 0;
inline constexpr KLT_U32 KLT_WORKER_EXPORT_REPORTS = 1;
inline constexpr KLT_U32 KLT_WORKER_IMPORT_REPORTS = 2;
inline constexpr KLT_U32 KLT_WORKER_DELETE_REPORTS = 3;
inline constexpr KLT_U32 KLT_WORKER_SUMMARY_REPORT = 4;
inline constexpr KLT_U32 KLT_WORKER_TOP_DIRS = 5;
inline constexpr KLT_U32 KLT_WORKER_TOP_FILES = 6;
inline constexpr KLT_U32 KLT_WORKER_CLASSIFY_REPORTS = 7;
inline constexpr KLT_U32 KLT_WORKER_CONS_REPORT = 8;
inline constexpr KLT_U32 KLT_WORKER_SEARCH_FILES = 9;
inline constexpr KLT_U32 KLT_WORKER_LOAD_USERS = 10;
inline constexpr KLT_U32 KLT_WORKER_ADD_REPORT = 11;
inline constexpr KLT_U32 KLT_WORKER_CHART_LIST = 12;

class KLT_SizeReportWorker : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    // Reports with more files than this get the parallel owner scan.
    static constexpr KLT_U32 kDirectScanMaxFiles = 499;

    KLT_SizeReportWorker(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                         KLT_SizeReportManager *store);
    ~KLT_SizeReportWorker() override;
    KLT_SizeReportWorker(const KLT_SizeReportWorker &) = delete;
    KLT_SizeReportWorker &operator=(const KLT_SizeReportWorker &) = delete;

    // ---- progress interface ---------------------------------------------------------------
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) override { m_processStatus.store(status, std::memory_order_release); }
    // A snapshot of the status text (see KLT_StatusText).
    const char *GetStatusString() override { return m_statusText.Get(); }
    void Destroy() override { delete this; }
    KLT_U64 GetStartTime() override { return m_startTime.load(std::memory_order_relaxed); }
    const char *GetStatusStringEx() override { return m_statusTextEx.Get(); }
    KLT_U32 GetTotalFiles() override { return m_totalFiles.load(std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() override { return m_totalSpace.load(std::memory_order_relaxed); }
    void AddProgressFiles() override { m_filesDone.fetch_add(1, std::memory_order_relaxed); }
    // Progress := files done / files total * 100 (at most 100) when both are non-zero, else 0.
    void UpdateProgressFiles() override;
    int IsReady() override { return GetProcessStatus() == KLT_PROCESS_READY ? 1 : 0; }
    KLT_U32 GetRepStatus() override;

    // ---- requests (1 when the operation started) ------------------------------------------
    // Loads the stored report of that id into the caller's report.
    int LoadReport(KLT_U32 report_id, KLT_SizeReport *report);
    // Writes each listed report into the directory as "orvandi_report_%.6u.<ext>" in the
    // format (3 the report file format; 0 html, 1 txt, 2 csv, 5 xml, 6 pdf, 9 xlsx, 14 json).
    int ExportReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 format, const char *directory);
    // Stores each report file (item names are paths) that loads and is not in the store yet.
    int ImportReports(KLT_List<KLT_U32> *files);
    // Deletes the listed reports from the store; the list may hold the index's own records.
    int DeleteReports(KLT_List<KLT_SizeReportInfo *> *reports);
    // Fills the report's user list with the owner of every file and directory of its tree.
    int LoadUsers(KLT_SizeReport *report);
    // Stores a finished report (with its command or none); GetReportId gives its new id.
    int AddReport(KLT_SizeCommand *command, KLT_SizeReport *report);

    // Writes the summary report of the listed reports to the file in the format (0 html,
    // 1 text, 2 csv, 5 xml, 6 pdf, 9 xlsx, 14 json) with the summary chart flags and day count.
    // A stop between reports gives a complete document over the reports done. Its index lists
    // and counts only reports that load: a report found not to load is named after the others,
    // and the document is begun again without it once the reports after it are tried (a stop
    // before then keeps the document over the reports done).
    int SaveSummaryReport(KLT_List<KLT_SizeReportInfo *> *reports, const char *file, KLT_U32 format,
                          KLT_U32 chart_flags, KLT_U32 days);

    // Walks each listed report into the caller's list, then looks up the entries' owners.
    int BuildTopDirList(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeDirList *dir_list);
    int BuildTopFileList(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeFileList *file_list);

    // Writes the consolidated report of the listed reports under each category mode of the
    // mode list (item values) to the file (0 html, 6 pdf, 9 xlsx).
    int SaveConsReport(KLT_List<KLT_SizeReportInfo *> *reports, KLT_List<KLT_U32> *modes, const char *file,
                       KLT_U32 format, KLT_U32 max_categories, const char *title);

    // Searches each listed report with the command into the search report, then stores the
    // search's totals in it.
    int SearchFiles(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SearchCommand *command, KLT_SearchReport *result);

    // Classifies the files of each listed report under the mode into the caller's classifier.
    int ClassifyReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeClassifier *classifier, KLT_U32 mode);
    // Adds two charts (disk space, file count) per mode of the mode list that finds categories
    // in the report.
    int BuildChartList(KLT_SizeReport *report, KLT_List<KLT_U32> *modes, KLT_ChartList *charts);

    // Stops a running operation and waits for its thread; status 10 afterwards. 1.
    int StopAll();

    KLT_U32 ThreadFunc() override;

    // Task body of the parallel owner scan: the direct scan of the task's node, not recursive.
    int LoadUsersProcessCallback(tagKLT_SMP_TASK *task);

    // Loader threads of the parallel owner scan for a report of that many files.
    static KLT_U32 GetScanWorkerCount(KLT_U32 files);

    // The text as it stands (also through the progress interface), or formatted.
    void SetStatusString(const char *text) override { m_statusText.Set(text); }
    void SetStatusString(const char *format, ...) __attribute__((format(printf, 2, 3)));
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_relaxed); }
    void SetStatusCode(KLT_U32 code) { m_statusCode.store(code, std::memory_order_relaxed); }
    KLT_U32 GetProcessMode() const { return m_processMode; }
    // The id of the report to load, or of the report stored by AddReport once it has ended.
    KLT_U32 GetReportId() const { return m_reportId; }
    // Files handled by the owner scan.
    KLT_U64 GetProcessed() const { return m_processed.load(std::memory_order_relaxed); }
    // The listed reports that the last analysis passed over, in list order; read it once the
    // operation has ended.
    const std::vector<KLT_SkippedReport> &GetSkippedReports() const { return m_skipped; }

protected:
    void SetStatusStringEx(const char *format, ...) __attribute__((format(printf, 2, 3)));
    int StartProcess();
    // The stop test of the report loop after each record: 1 when a stop was requested.
    virtual int IsStopBetweenReports() { return IsStopRequested(0); }
    // The operation of the process mode, on the worker's thread; 1 on success.
    virtual int DoOperation();
    // Clears the report and loads the stored report of that id into it.
    virtual int LoadLocal(KLT_SizeReport *report, KLT_U32 id);
    void AddTotals(KLT_U32 files, KLT_U64 space);
    // Waits on the stop event: 1 when a stop was requested.
    int IsStopRequested(KLT_U32 timeout);
    void ReportStopped(const char *operation, KLT_U32 done, KLT_U32 count);
    // One more of count reports of a store operation done (n counts them): the progress; 1
    // when a stop was requested, noted when reports remain.
    int CountReportDone(const char *operation, KLT_U32 *n, KLT_U32 count);
    int DoLoadUsers(KLT_SizeReport *report);
    // The nth of count listed reports of an analysis: the status texts (loading while it
    // loads), the report loaded through LoadLocal, and its totals; 0 when it does not load, then
    // named with its file and why ("KLT_SizeReportWorker::<operation>: cannot load report - <id>
    // (<why>), passed over") and added to the skipped reports.
    int LoadListedReport(KLT_SizeReport *report, KLT_SizeReportInfo *info, KLT_U32 n, KLT_U32 count,
                         const char *loading, const char *operation);
    // What the work on one loaded report tells the report loop.
    enum class ReportStep
    {
        Next,    // go on with the next report (after the stop check)
        Stopped, // a stop was seen during the work: end the loop, noted when reports remain
        Leave,   // end the loop with what was done (a failed owner scan)
        Fail,    // the analysis fails
    };
    // The report loop of an analysis: each listed report (of reports, else of the request's
    // list) loaded in list order into the one report (LoadListedReport), the work done on each
    // that loads (n: its place in the list), one that does not passed over (or what not_loaded
    // says), and the stop check after each. 0 when the work fails or none of the reports loads
    // (unless not_loaded left the loop). The messages name the operation (a report that does
    // not load: load_operation, when given).
    int ForEachListedReport(const char *operation, const char *loading, KLT_SizeReport *report,
                            const std::function<ReportStep(KLT_SizeReportInfo *info, KLT_U32 n)> &work,
                            const char *load_operation = nullptr, KLT_List<KLT_SizeReportInfo *> *reports = nullptr,
                            const std::function<ReportStep(KLT_SizeReportInfo *info)> &not_loaded = {});
    // After the listed report unloaded did not load: it leaves the list, and so does each report
    // after it that does not load either (each named as LoadListedReport names it, the totals
    // counting those that load); a stop ends the tries. 0 (logged) when no report is left.
    int KeepLoadingReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeReportInfo *unloaded,
                           KLT_SizeReport *report, const char *operation);
    // The owner scan a report needs before its owner charts or categories; scanned is set (the
    // progress then follows the scan). 0 when the scan fails.
    int ScanOwners(KLT_SizeReport *report, int *scanned);
    // After the nth of count listed reports of an analysis: 1 when the analysis stops there
    // (already stopped, or a stop between reports requested), noted when reports remain.
    int StopsAfterReport(const char *operation, KLT_U32 n, KLT_U32 count, int stopped = 0);
    // 1 when the request's report list holds reports; else 0, logged from the source as
    // "<request>: report list is invalid".
    static int IsReportListValid(KLT_List<KLT_SizeReportInfo *> *reports, const char *source, const char *request);
    // Extension of an export format (3: the report file); null for a format that cannot be exported.
    static const char *ExportExtension(KLT_U32 format);

private:

    int DoLoadReport();
    int DoAddReport();
    int DoExportReports();
    int DoImportReports();
    int DoDeleteReports();
    int DoSaveSummaryReport();
    int DoBuildTopList();
    int DoSaveConsReport();
    int DoSearchFiles();
    int DoClassifyReports();
    int DoBuildChartList();
    int DoLoadUsersDirect(KLT_SizeReport *report, KLT_SizeTree *tree, int recursive);
    int DoLoadUsersSMP(KLT_SizeReport *report);
    int SubmitScanTasks(class KLT_SmpLoader *loader, KLT_SizeTree *tree, KLT_U32 *submitted, int *stopped);

    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_filesDone{0};
    std::atomic<KLT_U32> m_filesTotal{0};
    std::atomic<KLT_U32> m_processStatus{KLT_PROCESS_IDLE};
    std::atomic<KLT_U32> m_statusCode{0};
    KLT_StatusText m_statusText;
    KLT_StatusText m_statusTextEx;
    std::atomic<KLT_U64> m_startTime{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    std::atomic<KLT_U64> m_processed{0};

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeReportManager *m_store;
    KLT_SizeReportIndex *m_index;

    KLT_U32 m_processMode = KLT_NO_ID;
    KLT_U32 m_reportId = KLT_NO_ID;
    char m_directory[4096] = {};
    char m_file[4096] = {};
    KLT_U32 m_reportFormat = 0;
    char m_title[260] = "Orvandi Report";
    KLT_U32 m_chartFlags = 0;
    KLT_U32 m_maxCategories = 45;
    KLT_List<KLT_U32> *m_modeList = nullptr;
    KLT_SizeClassifier *m_classifier = nullptr;
    KLT_U32 m_clsMode = 0;
    KLT_ChartList *m_chartList = nullptr;
    KLT_SearchCommand *m_searchCommand = nullptr;
    KLT_SearchReport *m_searchReport = nullptr;
    KLT_U32 m_days = 30;
    KLT_List<KLT_SizeReportInfo *> *m_reportList = nullptr;
    KLT_List<KLT_U32> *m_fileList = nullptr;
    KLT_SizeReport *m_report = nullptr;
    KLT_SizeCommand *m_command = nullptr;
    KLT_SizeDirList *m_dirList = nullptr;
    KLT_SizeFileList *m_topFileList = nullptr;
    std::vector<KLT_SkippedReport> m_skipped;

    // Serialises the owner scan's updates of the user list, the user counters and processed.
    std::mutex m_scanLock;
    // The report whose owners the running scan fills.
    KLT_SizeReport *m_scanReport = nullptr;
};
