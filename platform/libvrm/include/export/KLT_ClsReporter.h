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

#include "KLT_ReportExporter.h"

class KLT_ClsReport;

class KLT_ClsReporter : public KLT_ReportExporter
{
public:
    KLT_ClsReporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_ClsReporter() override;

    // ---- settings -----------------------------------------------------------------------
    void SetReportId(KLT_U32 id) { m_reportId = id; }
    KLT_U32 GetFilesPerClass() const { return m_filesPerClass; }
    void SetFilesPerClass(KLT_U32 files) { m_filesPerClass = files; }
    const char *GetCatModeDescription() const { return GetCatModeDescription(m_catMode); }
    // Name of a category mode code; "Category" for the codes it does not name.
    static const char *GetCatModeDescription(KLT_U32 mode);

    // ---- work ---------------------------------------------------------------------------
    // Starts the export on the reporter's thread: 1 with the status 11, or 0 (logged) when the
    // arguments are bad, the format is not one of the codes above or the reporter still runs.
    int StartExport(KLT_ClsReport *report, KLT_U32 format, KLT_U32 mode, const char *path);

    KLT_U32 ThreadFunc() override;

private:
    int Export(const char *path, KLT_U32 *error);

    KLT_U32 m_filesPerClass = 0;
    KLT_ClsReport *m_report = nullptr;
};
