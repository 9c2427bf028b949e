// The remote twin of the report worker: the same one-operation requests on the reports of a
// server, reached through a connected, logged-on KLT_OrvandiInterface. Each report an operation
// needs is downloaded into the process's private temporary directory, loaded, and the file
// removed on every path. Imports upload local report files; deletes and archives act on the
// server's store. Modes: 0 download, 1 export, 2 import, 3 delete, 4 summary, 5 top
// directories, 6 top files, 7 classify, 8 consolidated, 9 search, 10 owner scan, 11 compare,
// 12 archive, 13 chart list. The caller must not use the interface while an operation runs.
//
// While an operation runs, StopAll ends whatever it waits for on the connection (a reply, a
// transfer) within a fifth of a second; the connection is then closed (what the server still
// sends would be read out of step). Export in the report-file format and archive publish each
// downloaded report under its name only once it loads, and never over a file: a name that is
// taken fails the report (KLT_NET_ERR_EXISTS), and an archived report leaves the server only
// once its copy is published.
#pragma once

#include "KLT_SizeReportWorker.h"

#include <atomic>

class KLT_OrvandiInterface;
class KLT_SizeChangeReport;

inline constexpr KLT_U32 KLT_LOADER_DOWNLOAD = 0;
inline constexpr KLT_U32 KLT_LOADER_EXPORT = 1;
inline constexpr KLT_U32 KLT_LOADER_IMPORT = 2;
inline constexpr KLT_U32 KLT_LOADER_DELETE = 3;
inline constexpr KLT_U32 KLT_LOADER_COMPARE = 11;
inline constexpr KLT_U32 KLT_LOADER_ARCHIVE = 12;
// Status code of a comparison stopped before its end.
inline constexpr KLT_U32 KLT_LOADER_STOPPED = 100120;

class KLT_SizeReportLoader : public KLT_SizeReportWorker
{
public:
    KLT_SizeReportLoader(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                         KLT_OrvandiInterface *remote);
    ~KLT_SizeReportLoader() override;

    int DownloadReport(KLT_U32 report_id, KLT_SizeReport *report);
    int ExportReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 format, const char *directory);
    int ImportReports(KLT_List<KLT_U32> *files);
    int DeleteReports(KLT_List<KLT_SizeReportInfo *> *reports);
    // The older report (by absolute time) is compared with the newer into the change report.
    int CompareReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeChangeReport *changes);
    // Downloads each report into the directory, checks that it loads, then deletes it on the server.
    int ArchiveReports(KLT_List<KLT_SizeReportInfo *> *reports, const char *directory);
    // Modes 4-10 and 13 are the worker's requests (SaveSummaryReport, BuildTopDirList,
    // BuildTopFileList, ClassifyReports, SaveConsReport, SearchFiles, LoadUsers, BuildChartList),
    // their reports fetched from the server.

    // Also ends a wait of the connection at once.
    int Unlock(const char *source) override;

protected:
    int DoOperation() override;
    int LoadLocal(KLT_SizeReport *report, KLT_U32 id) override;

private:
    int Start(KLT_U32 mode);
    // Downloads a report of the server into a private temporary file; its path goes to local.
    int Fetch(const char *prefix, KLT_U32 id, const char *extension, std::string *local);
    // Downloads the server's report file of the id to the path (with check_load, published only
    // once it loads); 0 on failure, logged under the prefix, a failed transfer's error as the
    // status code.
    int Download(const char *prefix, KLT_U32 id, const char *path, KLT_U32 flags, KLT_ProgressObj *progress,
                 bool check_load = false);
    int RunOperation(KLT_U32 mode);
    int DoDownloadReport();
    int DoExportReports();
    int DoImportReports();
    int DoDeleteReports();
    int DoCompareReports();
    int DoArchiveReports();

    KLT_OrvandiInterface *m_remote;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_U32 m_mode = KLT_NO_ID; // the loader's own operation, or none for the worker's
    std::atomic<bool> m_stopTransfer{false}; // the connection's stop flag while an operation runs
    KLT_U32 m_reportId = KLT_NO_ID;
    KLT_SizeReport *m_report = nullptr;
    KLT_List<KLT_SizeReportInfo *> *m_reports = nullptr;
    KLT_List<KLT_U32> *m_files = nullptr;
    KLT_SizeChangeReport *m_changes = nullptr;
    KLT_U32 m_format = 0;
    char m_directory[4096] = {};
};
