// Frame of the exporters that write one report on a thread of their own: the progress
// interface, the settings every report export takes, the checks before a start, starting the
// thread, the output (zipped when asked) and the final status.
//
// A deriving class checks and takes its report in its StartExport, writes the document in its
// ThreadFunc through WriteOutput, and stops the thread (Unlock) in its own destructor.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>
#include <functional>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
struct tagKLT_CLS_CATEGORY;

class KLT_ReportExporter : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    KLT_ReportExporter(const KLT_ReportExporter &) = delete;
    KLT_ReportExporter &operator=(const KLT_ReportExporter &) = delete;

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
    KLT_U32 GetReportId() const { return m_reportId; }
    int GetCompress() const { return m_compress; }
    void SetCompress(int on) { m_compress = on; }
    int IsFilterActive() const { return m_filterActive; }
    void SetFilterActive(int on) { m_filterActive = on; }
    KLT_U32 GetExportLevels() const { return m_exportLevels; }
    void SetExportLevels(KLT_U32 levels) { m_exportLevels = levels; }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *GetCategories() const { return m_categories; }
    void SetCategories(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table) { m_categories = table; }
    KLT_U64 GetCatSpace() const { return m_catSpace; }
    void SetCatSpace(KLT_U64 space) { m_catSpace = space; }
    KLT_U32 GetCatFiles() const { return m_catFiles; }
    void SetCatFiles(KLT_U32 files) { m_catFiles = files; }
    KLT_U32 GetCatMode() const { return m_catMode; }
    void SetCatMode(KLT_U32 mode) { m_catMode = mode; }

    // ---- work ---------------------------------------------------------------------------
    // Asks a running export to stop and waits for it; the status becomes 17 when it stopped
    // before its end.
    void StopAll();
    // Detail code of the last failure (the system's error code, or EINVAL for bad input).
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }

protected:
    // The caption a report gives its category column: the mode's own caption for the modes the
    // reports name (file extension, size, the times, dates and days, user group, and own_mode,
    // the report's own grouping), "User Name" for 103, else "Category".
    static const char *CategoryCaption(KLT_U32 mode, KLT_U32 own_mode);

    KLT_ReportExporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                       const char *operation_name);

    // Takes the format, mode and path of an export: 0 (logged under source, with the status code
    // EINVAL or EBUSY) for a format the exporter does not write, no report, an empty or too long
    // path, or an export that still runs.
    int TakeExport(const char *source, bool known_format, const void *report, KLT_U32 format, KLT_U32 mode,
                   const char *path);
    // Sets the status to 11 with that text and starts the thread: 1, or 0 (logged under
    // operation, the status 0) when no thread can be made.
    int StartThread(const char *operation, const char *status);
    // Writes the document at the export's path through write, inside a zip archive when zip is
    // set, and sets the final status: 1 with the progress 100, 17 when stopped, 0 (logged under
    // source) otherwise. 1 when the output is in place.
    KLT_U32 WriteOutput(int zip, const std::function<int(const char *file, KLT_U32 *error)> &write,
                        const char *source);

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    char m_operationName[260] = {};
    int m_manageReports = 0;
    KLT_U32 m_reportFormat = 0;
    KLT_U32 m_reportMode = 0;
    char m_path[4096] = {};
    std::atomic<KLT_U32> m_statusCode{0};
    KLT_U32 m_reportId = KLT_NO_ID;
    int m_compress = 0;
    int m_filterActive = 0;
    KLT_U32 m_exportLevels = 0;
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *m_categories = nullptr;
    KLT_U64 m_catSpace = 0;
    KLT_U32 m_catFiles = 0;
    KLT_U32 m_catMode = 0;

private:
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_processStatus{KLT_PROCESS_IDLE};
    KLT_StatusText m_statusText;
};
