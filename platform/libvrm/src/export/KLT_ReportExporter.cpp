/*
 * Carries an export from request to final status. TakeExport checks and stores the request,
 * StartThread resets the state and starts the thread, and WriteOutput runs the writer, plain or
 * zipped, and turns its result into a status. The process status ties them together: while it is
 * running, TakeExport refuses a new request, and StopAll turns a leftover running status into
 * canceled.
 */
#include "KLT_ReportExporter.h"

#include "KLT_CategoryNames.h"
#include "KLT_ExportZip.h"
#include "KLT_Report.h"
#include "KLT_Text.h"

#include <cerrno>
#include <cstring>

KLT_ReportExporter::KLT_ReportExporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                                       const char *operation_name)
    : m_config(config), m_configUser(config_user), m_params(params)
{
    KLT_StrCopy(m_operationName, operation_name, sizeof m_operationName);
    m_nValid = 1;
}

int KLT_ReportExporter::TakeExport(const char *source, bool known_format, const void *report, KLT_U32 format,
                                   KLT_U32 mode, const char *path)
{
    if (!known_format) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: invalid report format - %lu", source,
                                                  static_cast<unsigned long>(format));
        m_statusCode.store(EINVAL, std::memory_order_release);
        return 0;
    }
    // A path that would not fit in m_path with its terminator is refused here, so the copy below
    // cannot shorten it into the name of another file.
    if (!report || !path || !*path || std::strlen(path) >= sizeof m_path) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: invalid arguments", source);
        m_statusCode.store(EINVAL, std::memory_order_release);
        return 0;
    }
    if (GetThreadStatus() == KLT_PROCESS_RUNNING || GetProcessStatus() == KLT_PROCESS_RUNNING) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: an export is running", source);
        m_statusCode.store(EBUSY, std::memory_order_release);
        return 0;
    }
    m_reportFormat = format;
    m_reportMode = mode;
    KLT_StrCopy(m_path, path, sizeof m_path);
    return 1;
}

// The state is reset before Lock: done afterwards, the reset could overwrite what a quick thread
// has already reported.
int KLT_ReportExporter::StartThread(const char *operation, const char *status)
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

void KLT_ReportExporter::StopAll()
{
    Unlock(__FILE__);
    // Checked only after Unlock, so an export that has already ended as ready or failed keeps that
    // status.
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        SetProcessStatus(KLT_PROCESS_CANCELED);
}

KLT_U32 KLT_ReportExporter::WriteOutput(int zip, const std::function<int(const char *file, KLT_U32 *error)> &write,
                                        const char *source)
{
    KLT_U32 error = 0;
    int ok = zip ? KLT_WriteZipped(m_path, m_reportFormat, write, &error, source) : write(m_path, &error);

    // The code is stored before the process status leaves running, so that it is in place once the
    // export shows as ended.
    m_statusCode.store(ok ? 0 : error, std::memory_order_release);
    if (ok) {
        SetProgress(100);
        SetStatusString("Operation Successfully Completed");
        SetProcessStatus(KLT_PROCESS_READY);
    } else if (error == ECANCELED) {
        // The writer signals a cancel by returning 0 with ECANCELED, which is not logged as a
        // failure.
        SetStatusString("Operation Canceled");
        SetProcessStatus(KLT_PROCESS_CANCELED);
    } else {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: Cannot export report (ERR:%lu) - %s", source,
                                                  static_cast<unsigned long>(error), m_path);
        SetStatusString("Cannot export the report");
        SetProcessStatus(KLT_PROCESS_FAILED);
    }
    return ok ? 1 : 0;
}

const char *KLT_ReportExporter::CategoryCaption(KLT_U32 mode, KLT_U32 own_mode)
{
    if (mode == 103)
        return "User Name";
    // Besides the caller's own mode, only the listed modes take their description as the caption:
    // 110 does, while 113 gives "Category" unless own_mode is 113.
    const bool named = mode == own_mode || mode == 100 || mode == 102 || (mode >= 104 && mode <= 112) || mode == 124;
    return named ? VRM_GetClsModeDescription(mode) : "Category";
}
