/*
 * Runs a report export on the reporter's own thread. StartExport records the job in members and
 * starts the thread; ThreadFunc then picks export or SQL work by m_sqlMode, and RunExport turns
 * the members into options for KLT_ExportSizeReport. The members are the only hand-over to the
 * thread, so they must be set before it starts.
 */
#include "KLT_SizeReporter.h"

#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "KLT_SizeExport.h"
#include "KLT_SizeReport.h"
#include "KLT_Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

bool IsExportFormat(KLT_U32 format)
{
    switch (format) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 9: case 14:
        return true;
    default:
        return false;
    }
}

} // namespace

KLT_SizeReporter::KLT_SizeReporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ReportExporter(config, config_user, params, "Export Disk Space Report")
{
}

KLT_SizeReporter::~KLT_SizeReporter() { Unlock(__FILE__); }

void KLT_SizeReporter::SetDateDelimiter(const char *text) { KLT_StrCopy(m_dateDelimiter, text, sizeof m_dateDelimiter); }

const char *KLT_SizeReporter::GetCatModeDescription(KLT_U32 mode) { return CategoryCaption(mode, 101); }

int KLT_SizeReporter::StartExport(KLT_SizeReport *report, KLT_U32 format, KLT_U32 mode, const char *path)
{
    // A refused request returns before the members below are touched.
    if (!TakeExport("KLT_SizeReporter::StartExport", IsExportFormat(format), report, format, mode, path))
        return 0;
    m_report = report;
    m_sqlManager = nullptr;
    // Zero is what sends ThreadFunc to RunExport.
    m_sqlMode = 0;
    return StartThread("KLT_SizeReporter::StartExport", "Exporting Disk Space Report ...");
}

KLT_U32 KLT_SizeReporter::ThreadFunc()
{
    KLT_U32 result = m_sqlMode ? RunSqlProcess() : RunExport();
    // Called on the worker thread after either kind of work, whether it succeeded or failed.
    if (m_finishedHook)
        m_finishedHook();
    return result;
}

KLT_U32 KLT_SizeReporter::RunExport()
{
    KLT_CLocaleScope numbers;
    std::vector<KLT_ExportCategory> categories;
    KLT_SizeExportOptions options;
    options.config = m_config;
    options.format = m_reportFormat;
    options.mode = m_reportMode;
    options.levels = m_exportLevels;
    options.perLevel = m_exportPerLevel;
    options.filterActive = m_filterActive;
    // When collecting fails, options.categories stays null and the report is written without that
    // section.
    if (m_categories && KLT_CollectCategories(m_categories, &categories)) {
        options.categories = &categories;
        options.categoryCaption = GetCatModeDescription();
        options.categorySpace = m_catSpace;
    }
    options.progress = this;
    options.stop = GetStopEvent();
    options.source = "KLT_SizeReporter::Export";

    // The report-file format is not compressed here, even when m_compress is set. The lambda
    // refers to options, which points at the local categories, so both must live until this call
    // returns.
    return WriteOutput(
        m_compress && m_reportFormat != KLT_FORMAT_REPORT_FILE,
        [&](const char *file, KLT_U32 *e) { return KLT_ExportSizeReport(m_report, file, options, e); },
        "KLT_SizeReporter::Export");
}
