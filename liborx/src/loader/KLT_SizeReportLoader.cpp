// The remote report loader: the worker's operations on a server's reports.
#include "KLT_SizeReportLoader.h"

#include "KLT_OrvandiInterface.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_Sync.h"
#include "KLT_System.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kSource[] = "KLT_SizeReportLoader";

// A macro rather than a function, so that __LINE__ is the line of the message itself.
#define LOADER_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)

// Message prefix of the operation that fetches reports in the worker's modes.
const char *FetchPrefix(KLT_U32 mode)
{
    switch (mode) {
    case KLT_WORKER_SUMMARY_REPORT: return "KLT_SizeReportLoader::DoSaveSummaryReport";
    case KLT_WORKER_TOP_DIRS: return "KLT_SizeReportLoader::DoBuildTopDirList";
    case KLT_WORKER_TOP_FILES: return "KLT_SizeReportLoader::DoBuildTopFileList";
    case KLT_WORKER_CLASSIFY_REPORTS: return "KLT_SizeReportLoader::DoClassifyReports";
    case KLT_WORKER_CONS_REPORT: return "KLT_SizeReportLoader::DoSaveConsReport";
    case KLT_WORKER_SEARCH_FILES: return "KLT_SizeReportLoader::DoSearchFiles";
    default: return "KLT_SizeReportLoader";
    }
}

// The error of the deletion is dropped on purpose of the callers' results: a temporary copy that
// stays behind does not turn a finished load into a failure.
void RemoveFile(const std::string &path)
{
    KLT_U32 ignored = 0;
    if (!path.empty())
        KLT_DeleteFile(path.c_str(), &ignored);
}

// Values copied out of the caller's list before the work begins, so the loops over reports do not
// return to the list entries.
struct Record
{
    KLT_U32 id;
    KLT_U32 files;
    KLT_U64 space;
    KLT_U64 time;
};

// A null list gives an empty result and null entries are left out, so the result can be shorter
// than the list's own count.
std::vector<Record> Records(KLT_List<KLT_SizeReportInfo *> *list)
{
    std::vector<Record> out;
    for (auto *it = list ? list->GetHead() : nullptr; it; it = it->next)
        if (KLT_SizeReportInfo *i = it->GetValue())
            out.push_back({i->GetReportId(), i->GetTotalFiles(), i->GetTotalSpace(), i->GetAbsTime()});
    return out;
}

} // namespace

KLT_SizeReportLoader::KLT_SizeReportLoader(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                                           KLT_OrvandiInterface *remote)
    : KLT_SizeReportWorker(config, config_user, params, nullptr), m_remote(remote), m_config(config),
      m_configUser(config_user), m_params(params)
{
}

KLT_SizeReportLoader::~KLT_SizeReportLoader()
{
    // The worker must end here, while this class's members and overrides still exist; by the time
    // the base destructor runs they are gone.
    StopAll();
}

// The last step of each request: the public methods store their arguments in members, then Start
// sets the mode and launches the process, which reads them in DoOperation. A result of 1 means
// started, not finished.
int KLT_SizeReportLoader::Start(KLT_U32 mode)
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING) {
        LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::StartProcess: operation is already running");
        return 0;
    }
    m_mode = mode;
    SetStatusCode(0);
    // A stop left over from an earlier Unlock would otherwise end the first transfer of the new
    // operation.
    m_stopTransfer.store(false);
    if (!StartProcess()) {
        // Nothing was started, so the mode must not linger for a later run that does not come
        // through Start.
        m_mode = KLT_NO_ID;
        return 0;
    }
    return 1;
}

// The report is filled by DoDownloadReport during the operation, so the caller must keep it alive
// until that has ended.
int KLT_SizeReportLoader::DownloadReport(KLT_U32 report_id, KLT_SizeReport *report)
{
    if (!report || !m_remote)
        return 0;
    m_reportId = report_id;
    m_report = report;
    return Start(KLT_LOADER_DOWNLOAD);
}

// The directory is copied into m_directory, but of the list only the pointer is kept, so the list
// must last until DoExportReports has read it.
int KLT_SizeReportLoader::ExportReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 format, const char *directory)
{
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportLoader::ExportReports"))
        return 0;
    // A directory as long as the buffer would be cut by the snprintf below and name another place,
    // so it is refused here.
    if (!directory || !*directory || !KLT_IsPathExists(directory) ||
        std::strlen(directory) >= sizeof m_directory) {
        LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::ExportReports: reports directory is invalid");
        return 0;
    }
    m_reports = reports;
    m_format = format;
    std::snprintf(m_directory, sizeof m_directory, "%s", directory);
    return Start(KLT_LOADER_EXPORT);
}

// The files are given by the names of the list's entries; their numeric values are not used.
int KLT_SizeReportLoader::ImportReports(KLT_List<KLT_U32> *files)
{
    if (!files || files->Count() == 0) {
        LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::ImportReports: report file list is invalid");
        return 0;
    }
    m_files = files;
    return Start(KLT_LOADER_IMPORT);
}

int KLT_SizeReportLoader::DeleteReports(KLT_List<KLT_SizeReportInfo *> *reports)
{
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportLoader::DeleteReports"))
        return 0;
    m_reports = reports;
    return Start(KLT_LOADER_DELETE);
}

// Takes exactly two reports in either order, since DoCompareReports sorts them by time. The result
// goes into changes, which must stay alive during the operation.
int KLT_SizeReportLoader::CompareReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeChangeReport *changes)
{
    if (!reports || reports->Count() != 2 || !changes) {
        LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::CompareReports: the report list is invalid");
        return 0;
    }
    m_reports = reports;
    m_changes = changes;
    return Start(KLT_LOADER_COMPARE);
}

// Checks the same things as ExportReports, but the operation also deletes each report from the
// server after saving it.
int KLT_SizeReportLoader::ArchiveReports(KLT_List<KLT_SizeReportInfo *> *reports, const char *directory)
{
    if (!IsReportListValid(reports, kSource, "KLT_SizeReportLoader::ArchiveReports"))
        return 0;
    if (!directory || !*directory || !KLT_IsPathExists(directory) ||
        std::strlen(directory) >= sizeof m_directory) {
        LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::ArchiveReports: reports directory is invalid");
        return 0;
    }
    m_reports = reports;
    std::snprintf(m_directory, sizeof m_directory, "%s", directory);
    return Start(KLT_LOADER_ARCHIVE);
}

int KLT_SizeReportLoader::Unlock(const char *source)
{
    // Set before the worker's own Unlock, so a transfer waiting on the network is told to stop as
    // well. Start clears it again.
    m_stopTransfer.store(true, std::memory_order_release);
    return KLT_SizeReportWorker::Unlock(source);
}

int KLT_SizeReportLoader::DoOperation()
{
    // The mode is used up by one run. Left in place, it would send a later run of the worker's own
    // analyses into this loader operation.
    KLT_U32 mode = m_mode;
    m_mode = KLT_NO_ID;
    // Without a remote there is no transport to attach the stop flag to.
    if (!m_remote)
        return RunOperation(mode);
    // A stop reaches the connection's waits; the caller's own stop flag is back afterwards.
    KLT_NetStopScope stop(m_remote->GetNetTransport(), &m_stopTransfer);
    return RunOperation(mode);
}

int KLT_SizeReportLoader::RunOperation(KLT_U32 mode)
{
    switch (mode) {
    case KLT_LOADER_DOWNLOAD: return DoDownloadReport();
    case KLT_LOADER_EXPORT: return DoExportReports();
    case KLT_LOADER_IMPORT: return DoImportReports();
    case KLT_LOADER_DELETE: return DoDeleteReports();
    case KLT_LOADER_COMPARE: return DoCompareReports();
    case KLT_LOADER_ARCHIVE: return DoArchiveReports();
    default:
        // The analyses get their reports through LoadLocal and thus from the server, so without a
        // remote there is nothing to analyse.
        if (!m_remote)
            return 0;
        // The worker's analyses (4-10, 13), their reports fetched through LoadLocal.
        return KLT_SizeReportWorker::DoOperation();
    }
}

// Gets the server's name for the report and its file by way of Download. On success the caller
// owns the temporary file and has to remove it with RemoveFile.
int KLT_SizeReportLoader::Fetch(const char *prefix, KLT_U32 id, const char *extension, std::string *local)
{
    // Emptied first, so after a failure the caller holds no path, and not the one of an earlier
    // fetch.
    local->clear();
    // A name of its own: another fetch of the number in the process (another server's, in
    // another loader) keeps its file.
    const std::string path = KLT_MakeTempPath(std::to_string(id), extension);
    if (path.empty()) {
        LOADER_LOG(KLT_LOG_ERROR, "%s: cannot access temp directory", prefix);
        return 0;
    }
    SetStatusStringEx("Downloading Report");
    if (!Download(prefix, id, path.c_str(), 1 | KLT_NET_TEMPORARY, this))
        return 0; // a download that fails names nothing
    *local = path;
    return 1;
}

// Asks the server for the report's file name, then has the transport store that file at path.
// Failures set the status code and are logged here, so callers just return. With check_load the
// file must also load as a report.
int KLT_SizeReportLoader::Download(const char *prefix, KLT_U32 id, const char *path, KLT_U32 flags,
                                   KLT_ProgressObj *progress, bool check_load)
{
    char remote[260];
    // The qualified call runs KLT_OrvandiClient's version even where a derived class overrides it.
    if (!m_remote->KLT_OrvandiClient::GetReportFileName(id, remote)) {
        SetStatusCode(m_remote->GetStatusCode());
        LOADER_LOG(KLT_LOG_ERROR, "%s: cannot get report info for - %" PRIu32, prefix, id);
        return 0;
    }
    // The received file itself is loaded before it gets its name.
    bool unloadable = false;
    // Answers 0 for a file that loads and an error code for one that does not. It captures locals
    // by reference, so it can only be used while this call lasts.
    auto loads = [&](int fd) -> KLT_U32 {
        KLT_SizeReport report(m_config, m_configUser, m_params);
        KLT_U32 error = 0;
        if (report.Load(fd, 1, nullptr, &error))
            return 0;
        // Tells the messages below that the file arrived but was refused, which the error code
        // alone would not show.
        unloadable = true;
        // A failed load that names no error still has to give a nonzero answer, as 0 means the
        // file is good.
        return error ? error : KLT_ERR_INVALID_REPORT;
    };
    KLT_U32 error = 0;
    if (!m_remote->GetNetTransport()->DownloadFile(remote, path, flags, &error, progress,
                                                   check_load ? std::function<KLT_U32(int)>(loads) : nullptr)) {
        SetStatusCode(error);
        // Tested first, because a refused file may carry whatever code the load gave and should
        // still be reported as one that does not load.
        if (unloadable)
            LOADER_LOG(KLT_LOG_ERROR, "%s: the downloaded report file does not load (ERR:%" PRIu32 "), nothing is kept - %s",
                       prefix, error, remote);
        else if (error == KLT_NET_ERR_EXISTS)
            LOADER_LOG(KLT_LOG_ERROR, "%s: a file of that name exists and is kept, the report stays on the server - %s",
                       prefix, path);
        else
            LOADER_LOG(KLT_LOG_ERROR, "%s: Cannot download report file (ERR:%" PRIu32 ") - %s", prefix, error, remote);
        return 0;
    }
    return 1;
}

// Supplies the worker's analyses with a report from the server instead of a local one: fetch to a
// temporary file, load, delete the file.
int KLT_SizeReportLoader::LoadLocal(KLT_SizeReport *report, KLT_U32 id)
{
    // Cleared before the fetch, so a failed download leaves an empty report and not the data of
    // the previous one.
    report->ClearAll();
    std::string local;
    // The prefix comes from GetProcessMode, since DoOperation has already reset m_mode by now.
    if (!Fetch(FetchPrefix(GetProcessMode()), id, "msr", &local))
        return 0;
    SetStatusStringEx("Loading Report File");
    KLT_U32 error = 0;
    int ok = report->Load(local.c_str(), 1, nullptr, &error);
    // Removed before the result is looked at, so the temporary file goes after a failed load too.
    RemoveFile(local);
    if (!ok)
        SetStatusCode(error);
    return ok;
}

int KLT_SizeReportLoader::DoDownloadReport()
{
    std::string local;
    if (!Fetch("KLT_SizeReportLoader::DoDownloadReport", m_reportId, "msx", &local))
        return 0;
    SetStatusStringEx("Loading Report File");
    KLT_U32 error = 0;
    // Cleared only once the file is here; if the download fails, the caller's report keeps its
    // contents.
    m_report->ClearAll();
    int ok = m_report->Load(local.c_str(), 1, nullptr, &error);
    RemoveFile(local);
    if (!ok) {
        SetStatusCode(error);
        LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoDownloadReport: Cannot load report file - %s",
                   local.c_str());
        return 0;
    }
    // The request carried just a number, so the totals come from the loaded report and not from a
    // Record.
    AddTotals(m_report->GetTotalFiles(), m_report->GetTotalSpace());
    return 1;
}

// Handles the reports one by one and ends at the first error; files exported before it stay.
// Format 3 saves the server's file as it is, while others are loaded from a temporary copy and
// written anew.
int KLT_SizeReportLoader::DoExportReports()
{
    std::vector<Record> records = Records(m_reports);
    const KLT_U32 count = static_cast<KLT_U32>(records.size());
    KLT_U32 n = 0;
    for (const Record &r : records) {
        // n is the number of finished reports and moves on only in CountReportDone, so the message
        // adds 1: the first of three shows as "1 of 3".
        SetStatusString("Please Wait, Exporting Report %" PRIu32 " of %" PRIu32 " ...", n + 1, count);
        const char *extension = ExportExtension(m_format);
        if (!extension) {
            LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoExportReports: invalid report format - %" PRIu32,
                       m_format);
            return 0;
        }
        char name[4096], file[4096];
        // Needs the directory and the report's number to fit into name; a path that cannot be
        // built or normalized ends the run before anything is downloaded for this report.
        if (!KLT_SizeReportManager::BuildExportFileName(m_directory, r.id, extension, name, sizeof name) ||
            !KLT_NormalizePath(name, file, sizeof file, 1)) {
            LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoExportReports: cannot save report file - %s",
                       m_directory);
            return 0;
        }
        if (m_format == 3) {
            // The report file is the export: it gets its name once it loads, never over a file.
            SetStatusStringEx("Downloading Report");
            if (!Download("KLT_SizeReportLoader::DoExportReports", r.id, file, 1, nullptr, true))
                return 0;
        } else {
            // Other formats: the report file goes to the private temporary directory, never
            // over a file of the user's directory.
            std::string local;
            if (!Fetch("KLT_SizeReportLoader::DoExportReports", r.id, "msr", &local))
                return 0;
            SetStatusStringEx("Exporting Report");
            // Created anew for each report, so nothing of the previous one is exported and its
            // memory is released before the next round.
            auto report = std::make_unique<KLT_SizeReport>(m_config, m_configUser, m_params);
            KLT_U32 error = 0;
            int loaded = report->Load(local.c_str(), 1, nullptr, &error);
            RemoveFile(local);
            if (!loaded) {
                SetStatusCode(error);
                return 0;
            }
            if (!report->Export(file, m_format, 5, &error)) {
                SetStatusCode(error);
                LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoExportReports: cannot save report file - %s", file);
                return 0;
            }
        }
        AddTotals(r.files, r.space);
        // A nonzero answer ends the loop early but not as a failure: the reports finished so far
        // count as a success.
        if (CountReportDone("DoExportReports", &n, count))
            break;
    }
    return 1;
}

// For each file: load it locally, ask the server whether it has that report, and if not, upload
// the file and have it imported. A file that does not load is passed over, while an error in an
// exchange with the server ends the run.
int KLT_SizeReportLoader::DoImportReports()
{
    std::vector<std::string> paths;
    // Entries without a name are dropped before counting, so the progress below still reaches 100.
    for (auto *it = m_files->GetHead(); it; it = it->next)
        if (it->GetName() && *it->GetName())
            paths.push_back(it->GetName());
    const KLT_U32 count = static_cast<KLT_U32>(paths.size());
    KLT_SizeReport report(m_config, m_configUser, m_params);
    KLT_U32 n = 0;
    for (const std::string &path : paths) {
        ++n;
        SetStatusString("Please Wait, Importing Report %" PRIu32 " of %" PRIu32 " ...", n, count);
        SetStatusStringEx("Loading Report File");
        KLT_U32 error = 0;
        if (report.Load(path.c_str(), 0, nullptr, &error)) {
            KLT_SizeReportInfo *info = &report;
            AddTotals(info->GetTotalFiles(), info->GetTotalSpace());
            // Stays KLT_NO_ID unless the server names a matching report; in that case the upload
            // is skipped, so importing the same file twice adds nothing.
            KLT_U32 existing = KLT_NO_ID;
            // A failed question fails the run: a report is never passed over by mistake.
            if (!m_remote->IsReportExists(0, info->GetDate(), info->GetTime(), info->GetHostName(), info->GetLabel(),
                                          info->GetInputSignature(), &existing)) {
                LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoImportReports: cannot check report file - %s",
                           path.c_str());
                return 0;
            }
            if (existing == KLT_NO_ID) {
                char remote[260];
                // The server chooses the name, the file is uploaded under it, and ImportReport
                // then refers to that same name, so the three steps have to keep this order.
                if (!m_remote->GetNextReportFileName(remote)) {
                    LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoImportReports: cannot get remote report file name");
                    return 0;
                }
                SetStatusStringEx("Uploading Report");
                if (!m_remote->GetNetTransport()->UploadFile(path.c_str(), remote, 1, &error, nullptr)) {
                    SetStatusCode(error);
                    LOADER_LOG(KLT_LOG_ERROR,
                               "KLT_SizeReportLoader::DoImportReports: cannot upload report file (ERR:%" PRIu32 ") - %s",
                               error, path.c_str());
                    return 0;
                }
                SetStatusStringEx("Importing Report");
                KLT_U32 status = 0, id = 0;
                if (!m_remote->ImportReport(0, remote, &status, &id)) {
                    SetStatusCode(m_remote->GetStatusCode());
                    LOADER_LOG(KLT_LOG_ERROR,
                               "KLT_SizeReportLoader::DoImportReports: cannot import report file (ERR:%" PRIu32 ") - %s",
                               m_remote->GetStatusCode(), path.c_str());
                    return 0;
                }
            }
        }
        // One of three files gives 33, the third 100. The product is taken in 64 bits, as n * 100
        // would overflow 32 bits from 42949673 files on. Inside the loop count is at least 1.
        SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
        // Asked only between files, so a file whose import has begun is finished before the loop
        // ends.
        if (IsStopRequested(0))
            break;
    }
    return 1;
}

// Ends at the first report the server does not delete; those deleted before it stay deleted.
int KLT_SizeReportLoader::DoDeleteReports()
{
    std::vector<Record> records = Records(m_reports);
    const KLT_U32 count = static_cast<KLT_U32>(records.size());
    KLT_U32 n = 0;
    for (const Record &r : records) {
        SetStatusString("Please Wait, Deleting Report %" PRIu32 " of %" PRIu32 " ...", n + 1, count);
        if (!m_remote->DeleteReport(0, r.id)) {
            LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoDeleteReports: cannot delete report - %" PRIu32, r.id);
            return 0;
        }
        AddTotals(r.files, r.space);
        if (CountReportDone("DoDeleteReports", &n, count))
            break;
    }
    return 1;
}

// Fetches and loads the older report, then the newer one, and compares them into m_changes. A stop
// between the steps ends it with KLT_LOADER_STOPPED, which lets the caller tell a stop from an
// error.
int KLT_SizeReportLoader::DoCompareReports()
{
    std::vector<Record> records = Records(m_reports);
    // Checked again because Records leaves out null entries, so a list of two can give fewer
    // records.
    if (records.size() != 2)
        return 0;
    // The older report first: the head's when the tail is strictly newer.
    const Record &first = records[1].time > records[0].time ? records[0] : records[1];
    // Compares addresses to take the record that first did not. Times 10 and 20 make the head
    // first, 20 and 10 the tail, and equal times also the tail.
    const Record &second = &first == &records[0] ? records[1] : records[0];
    if (first.id == second.id)
        return 0;
    KLT_SizeChangeManager manager(m_config, m_configUser, m_params, this);
    KLT_SizeReport report1(m_config, m_configUser, m_params);
    KLT_SizeReport report2(m_config, m_configUser, m_params);
    AddTotals(first.files, first.space);
    SetStatusString("%s", "Please Wait, Loading First Report ...");
    std::string local;
    const char *prefix = "KLT_SizeReportLoader::DoCompareReports";
    KLT_U32 error = 0;
    if (!Fetch(prefix, first.id, "msr", &local))
        return 0;
    int ok = report1.Load(local.c_str(), 1, nullptr, &error);
    // Deleted at once, as local is used again for the second report and its path would be lost.
    RemoveFile(local);
    if (!ok) {
        SetStatusCode(error);
        return 0;
    }
    SetStatusString("%s", "Please Wait, Loading Second Report ...");
    if (IsStopRequested(0)) {
        SetStatusCode(KLT_LOADER_STOPPED);
        return 0;
    }
    if (!Fetch(prefix, second.id, "msr", &local))
        return 0;
    ok = report2.Load(local.c_str(), 1, nullptr, &error);
    RemoveFile(local);
    if (!ok) {
        SetStatusCode(error);
        return 0;
    }
    SetStatusString("%s", "Please Wait, Comparing Reports ...");
    if (IsStopRequested(0)) {
        SetStatusCode(KLT_LOADER_STOPPED);
        return 0;
    }
    // Clears what the loads may have left, because the value is tested for KLT_LOADER_STOPPED even
    // when the comparison succeeds.
    error = 0;
    // The stop event goes along so that the comparison itself can end early; the check after it
    // also catches a stop that came just as it finished.
    ok = manager.DoCompare(&report1, &report2, m_changes, GetStopEvent(), &error);
    // A comparison stopped half-way is a failure, not a short result.
    if (ok && (error == KLT_LOADER_STOPPED || IsStopRequested(0))) {
        SetStatusCode(KLT_LOADER_STOPPED);
        ok = 0;
    } else if (!ok) {
        SetStatusCode(error);
    }
    SetProgress(ok ? 100 : 0);
    return ok;
}

// Moves reports from the server into m_directory, each one downloaded and then deleted before the
// next begins. An error therefore leaves the earlier reports moved and the later ones untouched on
// the server.
int KLT_SizeReportLoader::DoArchiveReports()
{
    std::vector<Record> records = Records(m_reports);
    const KLT_U32 count = static_cast<KLT_U32>(records.size());
    KLT_U32 n = 0;
    for (const Record &r : records) {
        SetStatusString("Please Wait, Archiving Report %" PRIu32 " of %" PRIu32 " ...", n + 1, count);
        char name[4096], file[4096];
        if (!KLT_SizeReportManager::BuildExportFileName(m_directory, r.id, "msr", name, sizeof name) ||
            !KLT_NormalizePath(name, file, sizeof file, 1)) {
            LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoArchiveReports: cannot save report file - %s",
                       m_directory);
            return 0;
        }
        // The server's copy goes only once the local one is whole (size and hash checked on
        // arrival), loads and has its name; a file of that name is never replaced.
        if (!Download("KLT_SizeReportLoader::DoArchiveReports", r.id, file, 1, nullptr, true))
            return 0;
        // If this fails, the file already saved stays, so the report exists in both places and
        // nothing is lost.
        if (!m_remote->DeleteReport(0, r.id)) {
            LOADER_LOG(KLT_LOG_ERROR, "KLT_SizeReportLoader::DoArchiveReports: cannot delete report - %" PRIu32, r.id);
            return 0;
        }
        if (CountReportDone("DoArchiveReports", &n, count))
            break;
    }
    return 1;
}
