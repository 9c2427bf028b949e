// Exporter of one size report on a thread of its own.
//
//   KLT_SizeReporter reporter(config, userConfig, configObj);
//   reporter.SetExportLevels(3); reporter.SetExportPerLevel(25); reporter.SetCompress(1);
//   reporter.StartExport(report, 0, 5, "/home/u/Report.html.zip");
//   ... poll GetProcessStatus() while it is 11; 1 means the file is in place ...
//
// StartExport writes the report in a report format (0 HTML, 1 text, 2 CSV, 3 the report file,
// 5 XML, 6 PDF, 9 Excel, 14 JSON), zipped when compression is on (never for the report file).
// Mode 5 exports the whole report; any other mode starts at the report's export tree when it
// has one. Export levels and items per level limit the tree (0: no limit); with the filter
// active only the filtered files count; a category table, when set, adds its categories.
// The output appears at its path only when the export succeeded.
//
// The report, the category table and the tree must not change while the export runs; the
// destructor and StopAll stop and join the thread.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_SizeReport;
class KLT_SqlManager;
struct tagKLT_CLS_CATEGORY;

class KLT_SizeReporter : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    KLT_SizeReporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeReporter() override;
    KLT_SizeReporter(const KLT_SizeReporter &) = delete;
    KLT_SizeReporter &operator=(const KLT_SizeReporter &) = delete;

    // ---- progress interface -------------------------------------------------------------
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) override { m_processStatus.store(status, std::memory_order_release); }
    const char *GetStatusString() override { return m_statusText.Get(); }
    void SetStatusString(const char *text) override { m_statusText.Set(text); }
    void Destroy() override { delete this; }
    virtual const char *GetOperationName() { return m_operationName; }

    // ---- settings -----------------------------------------------------------------------
    VRM_Config *GetConfig() const { return m_config; }
    VRM_ConfigUser *GetUserConfig() const { return m_configUser; }
    KLT_ConfigObj *GetParams() const { return m_params; }
    int GetManageReports() const { return m_manageReports; }
    void SetManageReports(int on) { m_manageReports = on; }
    KLT_U32 GetReportFormat() const { return m_reportFormat; }
    KLT_U32 GetReportMode() const { return m_reportMode; }
    KLT_U32 GetDateFormat() const { return m_dateFormat; }
    void SetDateFormat(KLT_U32 format) { m_dateFormat = format; }
    const char *GetDateDelimiter() const { return m_dateDelimiter; }
    void SetDateDelimiter(const char *text);
    KLT_U32 GetReportId() const { return m_reportId; }
    int GetCompress() const { return m_compress; }
    void SetCompress(int on) { m_compress = on; }
    int IsFilterActive() const { return m_filterActive; }
    void SetFilterActive(int on) { m_filterActive = on; }
    KLT_U32 GetExportLevels() const { return m_exportLevels; }
    void SetExportLevels(KLT_U32 levels) { m_exportLevels = levels; }
    KLT_U32 GetExportPerLevel() const { return m_exportPerLevel; }
    void SetExportPerLevel(KLT_U32 items) { m_exportPerLevel = items; }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *GetCategories() const { return m_categories; }
    void SetCategories(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table) { m_categories = table; }
    KLT_U64 GetCatSpace() const { return m_catSpace; }
    void SetCatSpace(KLT_U64 space) { m_catSpace = space; }
    KLT_U32 GetCatFiles() const { return m_catFiles; }
    void SetCatFiles(KLT_U32 files) { m_catFiles = files; }
    KLT_U32 GetCatMode() const { return m_catMode; }
    void SetCatMode(KLT_U32 mode) { m_catMode = mode; }
    // Caption of the category mode: "User Name" for 103, "User Group" for 124, "Category"
    // for 113 to 123 and every value outside 100 to 124.
    const char *GetCatModeDescription() const { return KLT_SizeReporter::GetCatModeDescription(m_catMode); }
    static const char *GetCatModeDescription(KLT_U32 mode);

    // ---- work ---------------------------------------------------------------------------
    // Starts the export on the reporter's thread: 1 with the status 11, or 0 (logged) when the
    // arguments are bad, the format is not one of the codes above or the reporter still runs.
    int StartExport(KLT_SizeReport *report, KLT_U32 format, KLT_U32 mode, const char *path);
    // Starts reading (mode 8: the report with that id is loaded into the report) or storing
    // (mode 16: the report is stored under a new id, then GetReportId) one disk-space report
    // in the SQL database on the reporter's thread: 1 with the status 11, which becomes 1 when
    // the work succeeded and 0 when it failed (GetStatusCode tells why); 0 when the arguments
    // are bad or the reporter still runs. The manager must stay connected until the end.
    int StartProcess(KLT_SqlManager *manager, KLT_SizeReport *report, KLT_U32 report_id, KLT_U32 mode);
    // Asks a running export to stop and waits for it; the status becomes 17 when it stopped
    // before its end.
    void StopAll();
    // Detail code of the last failure (the system's error code, or EINVAL for bad input).
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }

    KLT_U32 ThreadFunc() override;

    static constexpr KLT_U32 kSqlLoad = 8;
    static constexpr KLT_U32 kSqlStore = 16;

private:
    int StartThread(const char *operation, const char *status);
    KLT_U32 RunSqlProcess();

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    int m_manageReports = 0;
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_processStatus{KLT_PROCESS_IDLE};
    KLT_StatusText m_statusText;
    char m_operationName[260] = {};
    KLT_U32 m_reportFormat = 0;
    KLT_U32 m_reportMode = 0;
    char m_path[4096] = {};
    KLT_U32 m_dateFormat = 0;
    char m_dateDelimiter[64] = "-";
    KLT_SizeReport *m_report = nullptr;
    std::atomic<KLT_U32> m_statusCode{0};
    KLT_U32 m_reportId = KLT_NO_ID;
    int m_compress = 0;
    int m_filterActive = 0;
    KLT_U32 m_exportLevels = 0;
    KLT_U32 m_exportPerLevel = 0;
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *m_categories = nullptr;
    KLT_U64 m_catSpace = 0;
    KLT_U32 m_catFiles = 0;
    KLT_U32 m_catMode = 0;
    KLT_SqlManager *m_sqlManager = nullptr; // set while an SQL read or store runs
    KLT_U32 m_sqlMode = 0;
};
