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

#include "KLT_ReportExporter.h"

#include <functional>

class KLT_Event;
class KLT_SizeReport;
class KLT_SqlManager;

// Test seam: called on the thread of a size-report export each time it looks at its stop
// event (every 256 rows), with that event, just before it looks; a test holds the export
// mid-document there. Null, the default, calls nothing.
using KLT_SizeExportStopHook = void (*)(KLT_Event *stop);
void KLT_SetSizeExportStopHook(KLT_SizeExportStopHook hook);

class KLT_SizeReporter : public KLT_ReportExporter
{
public:
    KLT_SizeReporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeReporter() override;

    // ---- settings -----------------------------------------------------------------------
    KLT_U32 GetDateFormat() const { return m_dateFormat; }
    void SetDateFormat(KLT_U32 format) { m_dateFormat = format; }
    const char *GetDateDelimiter() const { return m_dateDelimiter; }
    void SetDateDelimiter(const char *text);
    KLT_U32 GetExportPerLevel() const { return m_exportPerLevel; }
    void SetExportPerLevel(KLT_U32 items) { m_exportPerLevel = items; }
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
    // Called on the reporter's thread when a started export or SQL work has ended, after its
    // final status is set (a progress dialog's wake). Set it while no work runs; null: none.
    void SetFinishedHook(std::function<void()> hook) { m_finishedHook = std::move(hook); }

    KLT_U32 ThreadFunc() override;

    static constexpr KLT_U32 kSqlLoad = 8;
    static constexpr KLT_U32 kSqlStore = 16;

private:
    KLT_U32 RunExport();
    KLT_U32 RunSqlProcess();

    KLT_U32 m_dateFormat = 0;
    char m_dateDelimiter[64] = "-";
    KLT_SizeReport *m_report = nullptr;
    KLT_U32 m_exportPerLevel = 0;
    KLT_SqlManager *m_sqlManager = nullptr; // set while an SQL read or store runs
    KLT_U32 m_sqlMode = 0;
    std::function<void()> m_finishedHook;
};
