#include "KLT_SkippedReport.h"

#include "KLT_ConfigObj.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"

#include <cinttypes>

KLT_SkippedReport KLT_MakeSkippedReport(const KLT_SizeReportInfo &info, const KLT_SizeReport &report,
                                        const char *otherwise)
{
    KLT_SkippedReport skipped;
    skipped.id = info.GetReportId();
    skipped.host = info.GetHostName();
    skipped.date = info.GetDate();
    skipped.time = info.GetTime();
    const KLT_ReportLoadError &fault = report.GetLoadError();
    skipped.why = info.GetFileName();
    if (!skipped.why.empty())
        skipped.why += ": ";
    skipped.why += fault.IsSet() ? fault.Text() : std::string(otherwise ? otherwise : "");
    return skipped;
}

std::string KLT_SkippedReportName(const KLT_SkippedReport &r)
{
    return "Report " + std::to_string(r.id) + " (" + r.date + " " + r.time + ", " + r.host + ")";
}

int KLT_SkippedReportFields(const std::vector<KLT_SkippedReport> &skipped, KLT_ConfigObj *fields)
{
    for (const KLT_SkippedReport &r : skipped) {
        if (!fields->AddField(KLT_SkippedReportName(r).c_str(), r.why.c_str(), 0))
            return 0;
    }
    return 1;
}

void KLT_LogSkippedReport(const char *source, const char *operation, const KLT_SkippedReport &skipped)
{
    KLT_GetReportFunction(source, __LINE__)(KLT_LOG_ERROR, "%s: cannot load report - %" PRIu32 " (%s), passed over",
                                            operation, skipped.id, skipped.why.c_str());
}
