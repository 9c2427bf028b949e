// Exporter of one file-classification report on a thread of its own.
//
//   KLT_ClsReporter reporter(config, userConfig, configObj);
//   reporter.SetExportLevels(0); reporter.SetFilesPerClass(100); reporter.SetCompress(1);
//   reporter.StartExport(report, 0, 0, "/home/u/Classes.html.zip");
//   ... poll GetProcessStatus() while it is 11; 1 means the file is in place ...
//
// StartExport writes the report in a report format (0 HTML, 1 text, 2 CSV, 5 XML, 6 PDF,
// 9 Excel, 14 JSON), zipped when compression is on. The document holds a summary, a table of
// the classes with their files and space, and the tree of groups, classes and their files.
// Mode 5 exports the whole report; any other mode starts at the report's export group when it
// has one. Export levels limit the depth of the tree (0: no limit); files per class limits the
// files listed under each class, largest first (0: all). Groups and classes without files are
// left out. The output appears at its path only when the export succeeded.
//
// The report must not change while the export runs; the destructor and StopAll stop and join
// the thread.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_ClsReport;
struct tagKLT_CLS_CATEGORY;

class KLT_ClsReporter : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    KLT_ClsReporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_ClsReporter() override;
    KLT_ClsReporter(const KLT_ClsReporter &) = delete;
    KLT_ClsReporter &operator=(const KLT_ClsReporter &) = delete;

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
    KLT_U32 GetReportFormat() const { return m_reportFormat; }
    KLT_U32 GetReportMode() const { return m_reportMode; }
    int GetManageReports() const { return m_manageReports; }
    void SetManageReports(int on) { m_manageReports = on; }
    VRM_Config *GetConfig() const { return m_config; }
    VRM_ConfigUser *GetUserConfig() const { return m_configUser; }
    KLT_ConfigObj *GetParams() const { return m_params; }
    KLT_U32 GetReportId() const { return m_reportId; }
    void SetReportId(KLT_U32 id) { m_reportId = id; }
    int GetCompress() const { return m_compress; }
    void SetCompress(int on) { m_compress = on; }
    int IsFilterActive() const { return m_filterActive; }
    void SetFilterActive(int on) { m_filterActive = on; }
    KLT_U32 GetExportLevels() const { return m_exportLevels; }
    void SetExportLevels(KLT_U32 levels) { m_exportLevels = levels; }
    KLT_U32 GetFilesPerClass() const { return m_filesPerClass; }
    void SetFilesPerClass(KLT_U32 files) { m_filesPerClass = files; }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *GetCategories() const { return m_categories; }
    void SetCategories(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table) { m_categories = table; }
    KLT_U64 GetCatSpace() const { return m_catSpace; }
    void SetCatSpace(KLT_U64 space) { m_catSpace = space; }
    KLT_U32 GetCatFiles() const { return m_catFiles; }
    void SetCatFiles(KLT_U32 files) { m_catFiles = files; }
    KLT_U32 GetCatMode() const { return m_catMode; }
    void SetCatMode(KLT_U32 mode) { m_catMode = mode; }
    const char *GetCatModeDescription() const { return GetCatModeDescription(m_catMode); }
    // Name of a category mode code; "Category" for the codes it does not name.
    static const char *GetCatModeDescription(KLT_U32 mode);

    // ---- work ---------------------------------------------------------------------------
    // Starts the export on the reporter's thread: 1 with the status 11, or 0 (logged) when the
    // arguments are bad, the format is not one of the codes above or the reporter still runs.
    int StartExport(KLT_ClsReport *report, KLT_U32 format, KLT_U32 mode, const char *path);
    // Asks a running export to stop and waits for it; the status becomes 17 when it stopped
    // before its end.
    void StopAll();
    // Detail code of the last failure (the system's error code, or EINVAL for bad input).
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }

    KLT_U32 ThreadFunc() override;

private:
    int Export(const char *path, KLT_U32 *error);

    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_processStatus{KLT_PROCESS_IDLE};
    KLT_StatusText m_statusText;
    char m_operationName[260] = {};
    KLT_U32 m_reportFormat = 0;
    KLT_U32 m_reportMode = 0;
    char m_path[4096] = {};
    int m_manageReports = 0;
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_U32 m_reportId = KLT_NO_ID;
    int m_compress = 0;
    int m_filterActive = 0;
    KLT_U32 m_exportLevels = 0;
    KLT_U32 m_filesPerClass = 0;
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *m_categories = nullptr;
    KLT_U64 m_catSpace = 0;
    KLT_U32 m_catFiles = 0;
    KLT_U32 m_catMode = 0;
    KLT_ClsReport *m_report = nullptr;
    std::atomic<KLT_U32> m_statusCode{0};
};
