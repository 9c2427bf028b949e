// The report worker's frame: requests, start, stop, thread body, and the store operations.
#include "KLT_SizeReportWorker.h"

#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_Text.h"
#include "KLT_Time.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Runs one report operation at a time on a worker thread. A request method checks its arguments,
// stores them in members and calls StartProcess, which resets the run's counters and starts the
// thread. ThreadFunc then calls DoOperation, which picks the Do method by m_processMode, and turns
// the result into status text, progress and the final process state. Lists and reports are kept as
// plain pointers, so the caller must keep them alive until the run has ended. Operations that
// change many stored reports do so inside a batch, and a stop request is looked at between two
// reports.
const char kSource[] = "KLT_SizeReportWorker";

// This has to be a macro: __LINE__ then expands to the line that logs, where a helper function
// would report its own line each time.
#define WORKER_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)

// Id and totals of a listed report, taken before the report's work may free the record.
struct ReportRef
{
    KLT_U32 id;
    KLT_U32 files;
    KLT_U64 space;
};

// The fields that make two reports the same for an import: date, time, host, label and
// input signature.
std::string ReportKey(const KLT_SizeReportInfo &info)
{
    std::string key;
    for (const char *text : {info.GetDate(), info.GetTime(), info.GetHostName(), info.GetLabel(),
                             info.GetInputSignature()}) {
        // The zero byte keeps the fields apart: without it "ab" + "c" and "a" + "bc" would give
        // the same key. C strings cannot contain it, so the split is unambiguous. Each getter must
        // return a non-null text.
        key += text;
        key += '\0';
    }
    return key;
}

// A batch of the store for one run: the index is written at the end (also when the run fails
// or stops) and about once a second meanwhile.
class BatchScope
{
public:
    // The store must not be null here; both users of this class test m_store before they create
    // the scope.
    explicit BatchScope(KLT_SizeReportManager *store) : m_store(store) { m_store->BeginBatch(); }
    // Covers the early returns. The result of End is dropped here, so a failed index write on this
    // path shows up in the log and nowhere else.
    ~BatchScope() { End(); }
    BatchScope(const BatchScope &) = delete;
    BatchScope &operator=(const BatchScope &) = delete;
    // May be called more than once: the first call ends the batch and clears m_store, and later
    // ones, such as the one from the destructor, return 1 without touching the store. Call it
    // explicitly where the run's result must depend on the index being written.
    int End()
    {
        if (!m_store)
            return 1;
        int ok = m_store->EndBatch();
        m_store = nullptr;
        if (!ok)
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker: cannot save report index");
        return ok;
    }

private:
    KLT_SizeReportManager *m_store;
};

// Copies the numbers out, so the result stays usable after the records are gone. Null entries are
// left out, so the result can be shorter than the list; callers must take their report count from
// the result and not from list->Count().
std::vector<ReportRef> TakeRefs(KLT_List<KLT_SizeReportInfo *> *list)
{
    std::vector<ReportRef> refs;
    refs.reserve(list->Count());
    for (auto *it = list->GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue();
        if (info)
            refs.push_back({info->GetReportId(), info->GetTotalFiles(), info->GetTotalSpace()});
    }
    return refs;
}

} // namespace

// A null store is accepted and leaves m_index null as well. The store operations test these
// pointers when they run, so such a worker can be built but its store operations fail.
KLT_SizeReportWorker::KLT_SizeReportWorker(VRM_Config *config, KLT_SizeConfigUser *config_user,
                                           KLT_ConfigObj *params, KLT_SizeReportManager *store)
    : KLT_ThreadObj(0), m_config(config), m_configUser(config_user), m_params(params), m_store(store),
      m_index(store ? store->GetReportIndex() : nullptr)
{
    m_statusText.Set("Operation In Progress, Please Wait ...");
    m_nValid = 1;
}

KLT_SizeReportWorker::~KLT_SizeReportWorker()
{
    // The stop belongs in this destructor and not in a base class: by the time a base destructor
    // runs, the members that ThreadFunc works on are already destroyed.
    StopAll();
}

// Derives the percentage from the file counters: 50 of 200 gives 25. It stays 0 while either
// counter is 0, which also avoids dividing by zero, and is held at 100 if more files are done than
// were announced.
void KLT_SizeReportWorker::UpdateProgressFiles()
{
    KLT_U32 done = m_filesDone.load(std::memory_order_relaxed);
    KLT_U32 total = m_filesTotal.load(std::memory_order_relaxed);
    KLT_U32 progress = 0;
    // The product is widened to 64 bits because done * 100 no longer fits in 32 bits above
    // 42,949,672 files.
    if (done && total)
        progress = done >= total ? 100 : static_cast<KLT_U32>(static_cast<KLT_U64>(done) * 100 / total);
    SetProgress(progress);
}

KLT_U32 KLT_SizeReportWorker::GetRepStatus()
{
    switch (GetProcessStatus()) {
    case KLT_PROCESS_READY:
        return 1;
    case KLT_PROCESS_IDLE:
        return 3;
    case KLT_PROCESS_RUNNING:
        return 4;
    // A failed run and one completed with errors have no case of their own, so both are reported
    // as 5.
    default:
        return 5;
    }
}

void KLT_SizeReportWorker::SetStatusString(const char *format, ...)
{
    char text[KLT_STATUS_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    // The buffer size bounds the output: a longer text is cut to KLT_STATUS_TEXT_SIZE - 1
    // characters and still ends with a zero byte.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_statusText.Set(text);
}

// Works like SetStatusString but fills the second, more detailed status text. The two are
// separate, so a loop can show "report n of m" in one and the current step in the other.
void KLT_SizeReportWorker::SetStatusStringEx(const char *format, ...)
{
    char text[KLT_STATUS_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_statusTextEx.Set(text);
}

// ---- requests -------------------------------------------------------------------------------

// A request that comes while an operation runs must not change any member: every request
// checks this before it stores its arguments.
#define REFUSE_WHILE_RUNNING()                                                                        \
    do {                                                                                              \
        if (GetProcessStatus() == KLT_PROCESS_RUNNING)                                                \
            return StartProcess();                                                                    \
    } while (0)

// Neither argument is checked here. An unknown id or a null report is found by DoLoadReport on the
// thread, so it shows as a failed run and not as a 0 from this call.
int KLT_SizeReportWorker::LoadReport(KLT_U32 report_id, KLT_SizeReport *report)
{
    // While a run is active this returns through StartProcess, which sees the same state, logs the
    // refusal and returns 0.
    REFUSE_WHILE_RUNNING();
    m_reportId = report_id;
    m_report = report;
    m_processMode = KLT_WORKER_LOAD_REPORT;
    return StartProcess();
}

// The format is not checked here; an unsupported one makes the run fail later, in DoExportReports.
int KLT_SizeReportWorker::ExportReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 format,
                                        const char *directory)
{
    REFUSE_WHILE_RUNNING();
    if (!reports || reports->Count() == 0) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::ExportReports: report list is invalid");
        return 0;
    }
    // The order matters: the pointer is tested before it is read, and the copy comes last. The
    // copy counts as good when its result equals the full source length, so a directory that was
    // cut is refused and not used as a different path.
    if (!directory || !*directory || !KLT_IsPathExists(directory) ||
        KLT_StrCopy(m_directory, directory, sizeof m_directory) != std::strlen(directory)) {
        // The copy may already have written part of the path, so the member is emptied again.
        m_directory[0] = 0;
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::ExportReports: reports directory is invalid");
        return 0;
    }
    m_reportList = reports;
    m_reportFormat = format;
    m_processMode = KLT_WORKER_EXPORT_REPORTS;
    return StartProcess();
}

// The file paths are the names of the list entries; DoImportReports does not read their numeric
// values.
int KLT_SizeReportWorker::ImportReports(KLT_List<KLT_U32> *files)
{
    REFUSE_WHILE_RUNNING();
    if (!files || files->Count() == 0) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::ImportReports: report file list is invalid");
        return 0;
    }
    m_fileList = files;
    m_processMode = KLT_WORKER_IMPORT_REPORTS;
    return StartProcess();
}

int KLT_SizeReportWorker::DeleteReports(KLT_List<KLT_SizeReportInfo *> *reports)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::DeleteReports"))
        return 0;
    m_reportList = reports;
    m_processMode = KLT_WORKER_DELETE_REPORTS;
    return StartProcess();
}

int KLT_SizeReportWorker::LoadUsers(KLT_SizeReport *report)
{
    REFUSE_WHILE_RUNNING();
    m_report = report;
    m_processMode = KLT_WORKER_LOAD_USERS;
    m_totalFiles.store(0, std::memory_order_relaxed);
    // StartProcess does not reset m_processed, so it has to be cleared here or the count of an
    // earlier run would carry over.
    m_processed.store(0, std::memory_order_relaxed);
    return StartProcess();
}

// The pointers are stored as given. DoAddReport rejects a null report, while the command is handed
// on to the store without a test.
int KLT_SizeReportWorker::AddReport(KLT_SizeCommand *command, KLT_SizeReport *report)
{
    REFUSE_WHILE_RUNNING();
    m_command = command;
    m_report = report;
    m_processMode = KLT_WORKER_ADD_REPORT;
    return StartProcess();
}

// All checks come before the first member is written, so a refused request leaves the arguments of
// the previous one untouched.
int KLT_SizeReportWorker::SaveSummaryReport(KLT_List<KLT_SizeReportInfo *> *reports, const char *file,
                                            KLT_U32 format, KLT_U32 chart_flags, KLT_U32 days)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::SaveSummaryReport"))
        return 0;
    // A name longer than the member is refused, never cut.
    if (!file || !*file || std::strlen(file) >= sizeof m_file) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::SaveSummaryReport: report file name is invalid");
        return 0;
    }
    KLT_StrCopy(m_file, file, sizeof m_file);
    m_reportList = reports;
    m_reportFormat = format;
    m_chartFlags = chart_flags;
    m_days = days;
    m_processMode = KLT_WORKER_SUMMARY_REPORT;
    return StartProcess();
}

// m_topFileList is not cleared and may still hold a pointer from an earlier run. Both top list
// modes lead to DoBuildTopList, so m_processMode is what tells which list this run is for.
int KLT_SizeReportWorker::BuildTopDirList(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeDirList *dir_list)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::BuildTopDirList"))
        return 0;
    if (!dir_list) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::BuildTopDirList: dir list is invalid");
        return 0;
    }
    m_reportList = reports;
    m_dirList = dir_list;
    m_processMode = KLT_WORKER_TOP_DIRS;
    return StartProcess();
}

int KLT_SizeReportWorker::BuildTopFileList(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeFileList *file_list)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::BuildTopFileList"))
        return 0;
    if (!file_list) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::BuildTopFileList: file list is invalid");
        return 0;
    }
    m_reportList = reports;
    m_topFileList = file_list;
    m_processMode = KLT_WORKER_TOP_FILES;
    return StartProcess();
}

// The mode is stored without a check; just the report list and the classifier are tested here.
int KLT_SizeReportWorker::ClassifyReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeClassifier *classifier,
                                          KLT_U32 mode)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::ClassifyReports"))
        return 0;
    if (!classifier) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::ClassifyReports: classifier is invalid");
        return 0;
    }
    m_reportList = reports;
    m_classifier = classifier;
    m_clsMode = mode;
    m_processMode = KLT_WORKER_CLASSIFY_REPORTS;
    return StartProcess();
}

int KLT_SizeReportWorker::SaveConsReport(KLT_List<KLT_SizeReportInfo *> *reports, KLT_List<KLT_U32> *modes,
                                         const char *file, KLT_U32 format, KLT_U32 max_categories, const char *title)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::SaveConsReport"))
        return 0;
    if (!modes || modes->Count() == 0) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::SaveConsReport: CLS list is invalid");
        return 0;
    }
    // Texts longer than their members are refused, never cut.
    if (!file || !*file || std::strlen(file) >= sizeof m_file) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::SaveConsReport: report file name is invalid");
        return 0;
    }
    // Unlike the file name, the title may be empty, but it must not be null. Using >= keeps one
    // byte free for the terminating zero.
    if (!title || std::strlen(title) >= sizeof m_title) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::SaveConsReport: report title is invalid");
        return 0;
    }
    KLT_StrCopy(m_file, file, sizeof m_file);
    KLT_StrCopy(m_title, title, sizeof m_title);
    m_reportList = reports;
    m_modeList = modes;
    m_reportFormat = format;
    m_maxCategories = max_categories;
    m_processMode = KLT_WORKER_CONS_REPORT;
    return StartProcess();
}

int KLT_SizeReportWorker::SearchFiles(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SearchCommand *command,
                                      KLT_SearchReport *result)
{
    REFUSE_WHILE_RUNNING();
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportWorker::SearchFiles"))
        return 0;
    if (!command) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::SearchFiles: search command is invalid");
        return 0;
    }
    if (!result) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::SearchFiles: search report is invalid");
        return 0;
    }
    m_reportList = reports;
    m_searchCommand = command;
    m_searchReport = result;
    m_processMode = KLT_WORKER_SEARCH_FILES;
    return StartProcess();
}

// The chart list is the one argument checked here; the report and the mode list are stored as they
// come, null included.
int KLT_SizeReportWorker::BuildChartList(KLT_SizeReport *report, KLT_List<KLT_U32> *modes, KLT_ChartList *charts)
{
    REFUSE_WHILE_RUNNING();
    if (!charts) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::BuildChartList: chart list is invalid");
        return 0;
    }
    m_report = report;
    m_modeList = modes;
    m_chartList = charts;
    m_processMode = KLT_WORKER_CHART_LIST;
    m_totalFiles.store(0, std::memory_order_relaxed);
    m_processed.store(0, std::memory_order_relaxed);
    return StartProcess();
}

// ---- start, stop, thread body ------------------------------------------------------------------

int KLT_SizeReportWorker::StartProcess()
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::StartProcess: operation is already running");
        return 0;
    }
    // The counters are reset before the thread starts, so a new run cannot add to old totals.
    // m_filesTotal is not among them: DoLoadReport and DoAddReport set it themselves before their
    // work begins.
    m_totalFiles.store(0, std::memory_order_relaxed);
    m_totalSpace.store(0, std::memory_order_relaxed);
    // Files done count per run, so that progress stays within 0-100 on a reused worker.
    m_filesDone.store(0, std::memory_order_relaxed);
    m_skipped.clear();
    // Must come before Lock. Set afterwards, it could overwrite the final state of a short run
    // that had already ended, and every later request would then be refused as still running.
    SetProcessStatus(KLT_PROCESS_RUNNING);
    SetProgress(0);
    m_startTime.store(KLT_GetAbsTime(), std::memory_order_relaxed);
    KLT_U32 error = 0;
    // If the thread does not start, ThreadFunc will not run to set a final state, so the failure
    // is recorded here. The state leaves RUNNING again, which lets the next request through.
    if (!Lock(&error)) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")",
                   error);
        m_statusText.Set("Error");
        m_statusTextEx.Set("Failed");
        SetProgress(0);
        SetProcessStatus(KLT_PROCESS_FAILED);
        return 0;
    }
    // Means that the run has started, not that it succeeded; the outcome is read later from the
    // process status.
    return 1;
}

// Looks at the status of the thread, not of the process, to decide whether there is something to
// stop. The process state becomes idle in either case, so the outcome of a finished run can no
// longer be read afterwards.
int KLT_SizeReportWorker::StopAll()
{
    if (GetThreadStatus() == KLT_PROCESS_RUNNING)
        Unlock(kSource);
    SetProcessStatus(KLT_PROCESS_IDLE);
    return 1;
}

KLT_U32 KLT_SizeReportWorker::ThreadFunc()
{
    if (DoOperation()) {
        // A run that was stopped on request also comes here when its Do method returns 1, as the
        // store loops do, and ends with 100 percent. The detail text is left alone on this path,
        // so "Stopped After ..." remains visible.
        SetProgress(100);
        // Reports passed over: the work is done over the others, with errors.
        if (!m_skipped.empty()) {
            m_statusText.Set("Operation Completed With Errors");
            SetProcessStatus(KLT_PROCESS_COMPLETED_WITH_ERRORS);
            return 1;
        }
        m_statusText.Set("Operation Successfully Completed");
        // The state is set after the text and the progress, because leaving RUNNING lets a new
        // request in, and anything written later could overwrite the status of that new run.
        SetProcessStatus(KLT_PROCESS_READY);
        return 1;
    }
    m_statusText.Set("Operation Failed");
    m_statusTextEx.Set("Failed");
    SetProgress(0);
    SetProcessStatus(KLT_PROCESS_FAILED);
    return 0;
}

// A mode without a case leaves ok at 0, so the run ends as failed. A new operation needs a case
// here as well as its request method.
int KLT_SizeReportWorker::DoOperation()
{
    int ok = 0;
    switch (m_processMode) {
    case KLT_WORKER_LOAD_REPORT:
        ok = DoLoadReport();
        break;
    case KLT_WORKER_EXPORT_REPORTS:
        ok = DoExportReports();
        break;
    case KLT_WORKER_IMPORT_REPORTS:
        ok = DoImportReports();
        break;
    case KLT_WORKER_DELETE_REPORTS:
        ok = DoDeleteReports();
        break;
    case KLT_WORKER_SUMMARY_REPORT:
        ok = DoSaveSummaryReport();
        break;
    case KLT_WORKER_TOP_DIRS:
    case KLT_WORKER_TOP_FILES:
        ok = DoBuildTopList();
        break;
    case KLT_WORKER_CONS_REPORT:
        ok = DoSaveConsReport();
        break;
    case KLT_WORKER_SEARCH_FILES:
        ok = DoSearchFiles();
        break;
    case KLT_WORKER_CLASSIFY_REPORTS:
        ok = DoClassifyReports();
        break;
    case KLT_WORKER_CHART_LIST:
        ok = DoBuildChartList();
        break;
    case KLT_WORKER_LOAD_USERS:
        ok = DoLoadUsers(m_report);
        break;
    case KLT_WORKER_ADD_REPORT:
        ok = DoAddReport();
        break;
    default:
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::ThreadFunc: unsupported process mode - %ld",
                   static_cast<long>(static_cast<int32_t>(m_processMode)));
        break;
    }
    return ok;
}

// Numbers without a case, such as 4, 7 or 8, give nullptr, which DoExportReports treats as an
// invalid format.
const char *KLT_SizeReportWorker::ExportExtension(KLT_U32 format)
{
    switch (format) {
    case 0:
        return "html";
    case 1:
        return "txt";
    case 2:
        return "csv";
    case 3:
        return "msr";
    case 5:
        return "xml";
    case 6:
        return "pdf";
    case 9:
        return "xlsx";
    case 14:
        return "json";
    default:
        return nullptr;
    }
}

int KLT_SizeReportWorker::IsReportListValid(KLT_List<KLT_SizeReportInfo *> *reports, const char *source,
                                            const char *request)
{
    if (reports && reports->Count() > 0)
        return 1;
    // The line logged is the one in this function, the same for all requests, so the request name
    // in the message is what identifies the caller.
    KLT_GetReportFunction(source, __LINE__)(KLT_LOG_ERROR, "%s: report list is invalid", request);
    return 0;
}

// Each counter is updated atomically, but the two are not updated together: a reader in between
// can see the new file count with the old space.
void KLT_SizeReportWorker::AddTotals(KLT_U32 files, KLT_U64 space)
{
    m_totalFiles.fetch_add(files, std::memory_order_relaxed);
    m_totalSpace.fetch_add(space, std::memory_order_relaxed);
}

// Without a stop event the answer is 0, so the work goes on. The report loops pass a timeout of 0,
// so that the check between two reports does not hold up the work.
int KLT_SizeReportWorker::IsStopRequested(KLT_U32 timeout)
{
    KLT_Event *stop = GetStopEvent();
    return stop && stop->Wait(timeout) == KLT_WAIT_OK ? 1 : 0;
}

// Returns 1 when the caller must leave its loop. The count must not be 0, which holds because
// callers are inside a loop over that many reports. Progress is rounded down: 3 of 8 gives 37.
int KLT_SizeReportWorker::CountReportDone(const char *operation, KLT_U32 *n, KLT_U32 count)
{
    ++*n;
    SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(*n) * 100 / count));
    if (!IsStopRequested(0))
        return 0;
    // A stop that arrives after the last report left nothing undone, so it is not reported as a
    // stop.
    if (*n < count)
        ReportStopped(operation, *n, count);
    return 1;
}

void KLT_SizeReportWorker::ReportStopped(const char *operation, KLT_U32 done, KLT_U32 count)
{
    WORKER_LOG(KLT_LOG_INFO, "KLT_SizeReportWorker::%s: stopped after %" PRIu32 " of %" PRIu32 " reports", operation,
               done, count);
    SetStatusStringEx("Stopped After %" PRIu32 " Of %" PRIu32 " Reports", done, count);
}

// ---- store operations ----------------------------------------------------------------------------

int KLT_SizeReportWorker::DoLoadReport()
{
    m_statusTextEx.Set("Loading Disk Space Analysis Report ...");
    KLT_SizeReportInfo *info = nullptr;
    // The pointers are tested before m_index is used, and info is tested as well as the return
    // value because it is dereferenced next.
    if (!m_index || !m_store || !m_report || !m_index->GetReportInfo(0, m_reportId, &info) || !info) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoLoadReport: Invalid report id - %" PRIu32, m_reportId);
        return 0;
    }
    // UpdateProgressFiles divides by this value, so it must be in place before the load; with a
    // total of 0 the progress would stay at 0.
    m_filesTotal.store(info->GetTotalFiles(), std::memory_order_relaxed);
    if (!m_store->LoadReport(0, m_reportId, m_report, this)) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoLoadReport: Cannot load report - %" PRIu32, m_reportId);
        return 0;
    }
    // The totals come from the report as loaded, not from the index record, and are added after
    // the load has succeeded.
    AddTotals(m_report->GetTotalFiles(), m_report->GetTotalSpace());
    return 1;
}

int KLT_SizeReportWorker::DoAddReport()
{
    m_statusTextEx.Set("Saving Disk Space Analysis Report ...");
    if (!m_store || !m_report) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoAddReport: Cannot add report");
        return 0;
    }
    m_filesTotal.store(m_report->GetTotalFiles(), std::memory_order_relaxed);
    // The store receives m_reportId by address, so the id of a new report can be written into this
    // worker.
    if (!m_store->AddReport(m_command, m_report, &m_reportId, this)) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoAddReport: Cannot add report");
        return 0;
    }
    AddTotals(m_report->GetTotalFiles(), m_report->GetTotalSpace());
    return 1;
}

int KLT_SizeReportWorker::DoExportReports()
{
    m_statusTextEx.Set("Processing Reports");
    if (!m_store)
        return 0;
    std::vector<ReportRef> refs = TakeRefs(m_reportList);
    KLT_SizeReport report(m_config, m_configUser, m_params);
    const KLT_U32 count = static_cast<KLT_U32>(refs.size());
    KLT_U32 n = 0;
    // The first report that cannot be loaded or written ends the whole export with 0, and files
    // already written stay in the directory. If the list held nothing but null entries, the loop
    // is skipped and the run succeeds.
    for (const ReportRef &ref : refs) {
        SetStatusString("Please Wait, Exporting Report %" PRIu32 " of %" PRIu32 " ...", n + 1, count);
        // A load replaces the content; clearing first keeps reports from mixing if it fails half way.
        report.ClearAll();
        if (!m_store->LoadReport(0, ref.id, &report, nullptr)) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoExportReports: cannot load report - %" PRIu32, ref.id);
            return 0;
        }
        const char *extension = ExportExtension(m_reportFormat);
        if (!extension) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoExportReports: invalid report format - %" PRIu32,
                       m_reportFormat);
            return 0;
        }
        // The name is made so that it always lies directly in the chosen directory.
        char name[4096];
        char file[4096];
        if (!KLT_SizeReportManager::BuildExportFileName(m_directory, ref.id, extension, name, sizeof name) ||
            !KLT_NormalizePath(name, file, sizeof file, 1)) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoExportReports: cannot save report file - %s",
                       m_directory);
            return 0;
        }
        KLT_U32 error = 0;
        // Format 3 is written by Save, the other formats by Export, so both calls must be kept in
        // mind when the list in ExportExtension changes.
        int written = m_reportFormat == 3 ? report.Save(file, nullptr, nullptr, &error)
                                          : report.Export(file, m_reportFormat, 5, &error);
        if (!written) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoExportReports: cannot save report file - %s", file);
            return 0;
        }
        AddTotals(ref.files, ref.space);
        ++n;
        SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
        // Checked after a report has been counted, so a file is never left half written by a stop,
        // and at least one report is exported before the loop ends early.
        if (IsStopRequested(0)) {
            if (n < count)
                ReportStopped("DoExportReports", n, count);
            break;
        }
    }
    return 1;
}

int KLT_SizeReportWorker::DoImportReports()
{
    m_statusTextEx.Set("Processing Reports");
    if (!m_store || !m_index)
        return 0;
    KLT_SizeReport report(m_config, m_configUser, m_params);
    const KLT_U32 count = m_fileList->Count();
    KLT_U32 n = 0;
    // "Already stored" is tested against the keys of the store taken once, plus what this run adds.
    std::unordered_set<std::string> stored;
    {
        // The lock is held just while the keys are collected and is released at the end of this
        // block, so the slow loading of files does not keep others out of the index.
        std::lock_guard<std::recursive_mutex> lock(m_index->GetLock());
        for (auto *it = m_index->GetHead(); it; it = it->next)
            stored.insert(ReportKey(*it->GetValue()));
    }
    // If the run returns early, the destructor ends the batch, so reports imported before the
    // failure are not left out of the index.
    BatchScope batch(m_store);
    for (auto *it = m_fileList->GetHead(); it; it = it->next) {
        SetStatusString("Please Wait, Importing Report %" PRIu32 " of %" PRIu32 " ...", n + 1, count);
        m_statusTextEx.Set("Loading Report File");
        const char *path = it->GetName();
        // Each file is loaded whole (tree included) into a cleared report, so the stored copy
        // is complete and nothing of an earlier file is carried over.
        report.ClearAll();
        KLT_U32 error = 0;
        // A missing path or an unreadable file is logged, counted as done and passed over. A store
        // that refuses a report is treated differently: it ends the run with 0 further down.
        if (!path || !*path || !report.Load(path, 1, nullptr, &error)) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoImportReports: cannot load report file - %s",
                       path ? path : "");
        } else {
            // Added before the duplicate test, so the totals cover each file that was read,
            // including those already stored.
            AddTotals(report.GetTotalFiles(), report.GetTotalSpace());
            std::string key = ReportKey(report);
            if (stored.count(key)) {
                WORKER_LOG(KLT_LOG_NOTICE, "KLT_SizeReportWorker::DoImportReports: report is already stored - %s",
                           path);
            } else {
                m_statusTextEx.Set("Importing Report");
                KLT_U32 new_id = KLT_NO_ID;
                if (!m_store->AddReportEx(0, &report, &new_id)) {
                    WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoImportReports: cannot add report file - %s",
                               path);
                    return 0;
                }
                // Lets a report listed twice be recognised within the same run: with files A, B, A
                // the third is found as already stored. The key is not used again, so it can be
                // moved.
                stored.insert(std::move(key));
            }
        }
        ++n;
        SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
        if (IsStopRequested(0)) {
            if (n < count)
                ReportStopped("DoImportReports", n, count);
            break;
        }
    }
    // Ended explicitly so that a failed index write makes the import fail, even though each report
    // was added.
    return batch.End();
}

int KLT_SizeReportWorker::DoDeleteReports()
{
    m_statusTextEx.Set("Processing Reports");
    if (!m_store)
        return 0;
    // The list may hold the index's own records (or be the index itself): everything needed
    // is taken before the first deletion frees any of them.
    std::vector<ReportRef> refs = TakeRefs(m_reportList);
    const KLT_U32 count = static_cast<KLT_U32>(refs.size());
    KLT_U32 n = 0;
    BatchScope batch(m_store);
    // If the third of five deletions fails, the first two remain deleted. The run returns 0, and
    // the destructor of the batch still has the index written for them.
    for (const ReportRef &ref : refs) {
        SetStatusString("Please Wait, Deleting Report %" PRIu32 " of %" PRIu32 " ...", n + 1, count);
        m_statusTextEx.Set("Delete Report");
        if (!m_store->DeleteReport(0, ref.id, 1)) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoDeleteReports: cannot delete report - %" PRIu32,
                       ref.id);
            return 0;
        }
        // Uses the copied numbers, since the report's own record may have been freed by the
        // deletion above.
        AddTotals(ref.files, ref.space);
        if (CountReportDone("DoDeleteReports", &n, count))
            break;
    }
    // Reached after a stop as well, so a stopped deletion counts as successful if the index could
    // be written.
    return batch.End();
}
