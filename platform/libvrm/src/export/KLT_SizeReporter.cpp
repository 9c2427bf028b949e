#include "KLT_SizeReporter.h"

#include "KLT_ExportZip.h"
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
    : m_config(config), m_configUser(config_user), m_params(params)
{
    KLT_StrCopy(m_operationName, "Export Disk Space Report", sizeof m_operationName);
    m_nValid = 1;
}

KLT_SizeReporter::~KLT_SizeReporter() { Unlock(__FILE__); }

void KLT_SizeReporter::SetDateDelimiter(const char *text) { KLT_StrCopy(m_dateDelimiter, text, sizeof m_dateDelimiter); }

const char *KLT_SizeReporter::GetCatModeDescription(KLT_U32 mode)
{
    switch (mode) {
    case 100: return "File Extension";
    case 101: return "File Type";
    case 102: return "File Size";
    case 103: return "User Name";
    case 104: return "Creation Time";
    case 105: return "Modification Time";
    case 106: return "Last Access Time";
    case 107: return "Creation Date";
    case 108: return "Modification Date";
    case 109: return "Last Access Date";
    case 110: return "Creation Days";
    case 111: return "Modification Days";
    case 112: return "Last Access Days";
    case 124: return "User Group";
    default: return "Category";
    }
}

int KLT_SizeReporter::StartExport(KLT_SizeReport *report, KLT_U32 format, KLT_U32 mode, const char *path)
{
    if (!IsExportFormat(format)) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::StartExport: invalid report format - %lu",
                                                  static_cast<unsigned long>(format));
        m_statusCode.store(EINVAL, std::memory_order_release);
        return 0;
    }
    if (!report || !path || !*path || std::strlen(path) >= sizeof m_path) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::StartExport: invalid arguments");
        m_statusCode.store(EINVAL, std::memory_order_release);
        return 0;
    }
    if (GetThreadStatus() == KLT_PROCESS_RUNNING || GetProcessStatus() == KLT_PROCESS_RUNNING) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::StartExport: an export is running");
        m_statusCode.store(EBUSY, std::memory_order_release);
        return 0;
    }
    m_report = report;
    m_reportFormat = format;
    m_reportMode = mode;
    m_sqlManager = nullptr;
    m_sqlMode = 0;
    KLT_StrCopy(m_path, path, sizeof m_path);
    return StartThread("KLT_SizeReporter::StartExport", "Exporting Disk Space Report ...");
}

int KLT_SizeReporter::StartThread(const char *operation, const char *status)
{
    m_statusCode.store(0, std::memory_order_release);
    SetProgress(0);
    SetStatusString(status);
    SetProcessStatus(KLT_PROCESS_RUNNING);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: cannot start thread (ERR:%lu)", operation,
                                                  static_cast<unsigned long>(error));
        m_statusCode.store(error, std::memory_order_release);
        SetProcessStatus(KLT_PROCESS_FAILED);
        return 0;
    }
    return 1;
}

void KLT_SizeReporter::StopAll()
{
    Unlock(__FILE__);
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        SetProcessStatus(KLT_PROCESS_CANCELED);
}

KLT_U32 KLT_SizeReporter::ThreadFunc()
{
    if (m_sqlMode)
        return RunSqlProcess();
    KLT_CLocaleScope numbers;
    std::vector<KLT_ExportCategory> categories;
    KLT_SizeExportOptions options;
    options.config = m_config;
    options.format = m_reportFormat;
    options.mode = m_reportMode;
    options.levels = m_exportLevels;
    options.perLevel = m_exportPerLevel;
    options.filterActive = m_filterActive;
    if (m_categories && KLT_CollectCategories(m_categories, &categories)) {
        options.categories = &categories;
        options.categoryCaption = GetCatModeDescription();
        options.categorySpace = m_catSpace;
    }
    options.progress = this;
    options.stop = GetStopEvent();
    options.source = "KLT_SizeReporter::Export";

    KLT_U32 error = 0;
    int ok;
    if (m_compress && m_reportFormat != KLT_FORMAT_REPORT_FILE)
        ok = KLT_WriteZipped(
            m_path, m_reportFormat,
            [&](const char *file, KLT_U32 *e) { return KLT_ExportSizeReport(m_report, file, options, e); }, &error,
            "KLT_SizeReporter::Export");
    else
        ok = KLT_ExportSizeReport(m_report, m_path, options, &error);

    m_statusCode.store(ok ? 0 : error, std::memory_order_release);
    if (ok) {
        SetProgress(100);
        SetStatusString("Operation Successfully Completed");
        SetProcessStatus(KLT_PROCESS_READY);
    } else if (error == ECANCELED) {
        SetStatusString("Operation Canceled");
        SetProcessStatus(KLT_PROCESS_CANCELED);
    } else {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReporter::Export: Cannot export report (ERR:%lu) - %s",
                                                  static_cast<unsigned long>(error), m_path);
        SetStatusString("Cannot export the report");
        SetProcessStatus(KLT_PROCESS_FAILED);
    }
    return ok ? 1 : 0;
}
