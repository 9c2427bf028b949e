/*
 * Gathers the size reports that share one host, input signature and label, and turns them into the
 * number series, title and footer of a history chart. Reports enter through ProcessReport, which
 * filters them, or through Deserialize, which looks saved ids up in a view. BuildValueList reads
 * the list from head to tail and Init takes the footer from its tail, so reports have to be added
 * before either is called. The saved form holds report ids and not the records, so the view must
 * already list those reports when a chart is read back.
 */
#include "KLT_SizeHistoryChart.h"

#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportView.h"
#include "KLT_Text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define REPORT KLT_GetReportFunction("KLT_SizeHistoryChart", __LINE__)

namespace {

// A report id written as a field value: the whole text a decimal 32-bit number.
bool ParseId(const char *text, KLT_U32 *id)
{
    // strtoull on its own skips leading blanks and accepts a sign, so the first character must be
    // a digit; " 42" and "-1" are refused here.
    if (!text || *text < '0' || *text > '9')
        return false;
    // strtoull sets errno on overflow but does not reset it on success, so an error left by an
    // earlier call would reject a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // A nonzero *end means text is left over. "42" gives 42, "42x" fails at the x, and
    // "4294967296" fails as one above the 32-bit limit. On failure *id keeps the caller's value.
    if (errno || *end || value > 0xFFFFFFFFull)
        return false;
    *id = static_cast<KLT_U32>(value);
    return true;
}

} // namespace

KLT_SizeHistoryChart::KLT_SizeHistoryChart() { m_nValid = 1; }

KLT_SizeHistoryChart::KLT_SizeHistoryChart(const char *name, const char *host_name, const char *input_signature,
                                           const char *input_description, const char *report_label)
{
    KLT_StrCopy(m_name, name, sizeof m_name);
    KLT_StrCopy(m_hostName, host_name, sizeof m_hostName);
    KLT_StrCopy(m_inputSignature, input_signature, sizeof m_inputSignature);
    KLT_StrCopy(m_inputDescription, input_description, sizeof m_inputDescription);
    KLT_StrCopy(m_reportLabel, report_label, sizeof m_reportLabel);
    m_nValid = 1;
}

KLT_SizeHistoryChart::~KLT_SizeHistoryChart() { ClearAll(); }

void KLT_SizeHistoryChart::SetName(const char *name) { KLT_StrCopy(m_name, name, sizeof m_name); }
void KLT_SizeHistoryChart::SetTitle(const char *title) { KLT_StrCopy(m_title, title, sizeof m_title); }
void KLT_SizeHistoryChart::SetFooter(const char *footer) { KLT_StrCopy(m_footer, footer, sizeof m_footer); }

int KLT_SizeHistoryChart::ClearAll()
{
    m_reports.Clear();
    return 1;
}

// Returns 0 both for a report that belongs to another chart and for a failed append, so 0 alone
// does not mean an error. The comparisons are exact and case-sensitive.
int KLT_SizeHistoryChart::ProcessReport(KLT_SizeReportInfo *report)
{
    if (!report || std::strcmp(report->GetHostName(), m_hostName) != 0 ||
        std::strcmp(report->GetInputSignature(), m_inputSignature) != 0 ||
        std::strcmp(report->GetLabel(), m_reportLabel) != 0)
        return 0;
    return m_reports.AddItemToTail(report, report->GetReportId()) ? 1 : 0;
}

// Replaces the caller's list with one value per report, in chart order. An empty chart gives an
// empty list and still returns 1.
int KLT_SizeHistoryChart::BuildValueList(KLT_U32 files_flag, KLT_List<KLT_U64> *values) const
{
    values->Clear();
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *report = it->GetValue();
        values->AddItemToTail(files_flag ? KLT_U64(report->GetTotalFiles()) : report->GetTotalSpace());
    }
    return 1;
}

int KLT_SizeHistoryChart::InitTitle()
{
    // The prefix takes 27 characters and m_name at most its size less one, so with the terminator
    // the text needs size + 27 bytes and fits in size + 32.
    char title[sizeof m_name + 32];
    if (m_name[0])
        std::snprintf(title, sizeof title, "Disk Space Usage History - %s", m_name);
    else
        KLT_StrCopy(title, "Disk Space Usage History", sizeof title);
    KLT_StrCopy(m_title, title, sizeof m_title);
    return 1;
}

int KLT_SizeHistoryChart::Init(KLT_SqlManager *)
{
    KLT_SizeReportInfo *last = nullptr;
    // Without reports there is no last one to describe, so this returns before title or footer is
    // touched.
    if (!m_reports.GetTailItem(&last))
        return 0;
    InitTitle();
    char date[260], time[260];
    KLT_GetDateString(date, sizeof date);
    KLT_GetTimeString(time, sizeof time);
    // ProcessReport does not compare input descriptions, so they may differ between reports; the
    // one shown is the last report's.
    std::snprintf(m_footer, sizeof m_footer, "Date: %s | Time: %s | Host: %s | Dirs: %s | Label: %s", date, time,
                  last->GetHostName(), last->GetInputDescription(), last->GetLabel());
    return 1;
}

// ---- configuration-object form -----------------------------------------------------------------

int KLT_SizeHistoryChart::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeHistoryChart::Serialize: invalid config object");
        return 0;
    }
    obj->AddField("ChartId", m_chartId, 0);
    obj->AddField("Selected", m_selected, 0);
    obj->AddField("InputId", m_inputId, 0);
    obj->AddField("ReportLabelId", m_reportLabelId, 0);
    obj->AddField("Name", m_name, 0);
    obj->AddField("Title", m_title, 0);
    obj->AddField("Footer", m_footer, 0);
    obj->AddField("HostName", m_hostName, 0);
    obj->AddField("InputSignature", m_inputSignature, 0);
    obj->AddField("InputDescription", m_inputDescription, 0);
    obj->AddField("ReportLabel", m_reportLabel, 0);
    return SerializeReports(obj->AddConfigObj("Reports"));
}

int KLT_SizeHistoryChart::SerializeReports(KLT_ConfigObj *list) const
{
    if (!list) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeHistoryChart::SerializeReports: invalid config object");
        return 0;
    }
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        char name[16];
        // A 32-bit id has at most 10 digits, so 16 bytes hold it with its terminator.
        std::snprintf(name, sizeof name, "%" PRIu32, it->GetId());
        // The id serves as both field name and field value; DeserializeReports reads the value.
        if (!list->AddField(name, it->GetId(), 0))
            return 0;
    }
    return 1;
}

int KLT_SizeHistoryChart::Deserialize(KLT_ConfigObj *obj, KLT_SizeReportView *view)
{
    if (!obj || !view) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeHistoryChart::Deserialize: invalid config object");
        return 0;
    }
    obj->GetField("ChartId", &m_chartId);
    obj->GetField("Selected", &m_selected);
    obj->GetField("InputId", &m_inputId);
    obj->GetField("ReportLabelId", &m_reportLabelId);
    obj->GetField("Name", m_name, sizeof m_name);
    obj->GetField("Title", m_title, sizeof m_title);
    obj->GetField("Footer", m_footer, sizeof m_footer);
    obj->GetField("HostName", m_hostName, sizeof m_hostName);
    obj->GetField("InputSignature", m_inputSignature, sizeof m_inputSignature);
    obj->GetField("InputDescription", m_inputDescription, sizeof m_inputDescription);
    obj->GetField("ReportLabel", m_reportLabel, sizeof m_reportLabel);
    KLT_ConfigObj *reports = nullptr;
    // A saved chart with no "Reports" entry is accepted and adds no reports.
    if (!obj->GetField("Reports", &reports))
        return 1;
    return DeserializeReports(reports, view);
}

int KLT_SizeHistoryChart::DeserializeReports(KLT_ConfigObj *list, KLT_SizeReportView *view)
{
    for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
        if (node->IsConfigObj())
            continue;
        // Stays KLT_NO_ID when the text does not parse, so the log line below tells a malformed
        // entry from a well-formed id that the view does not know.
        KLT_U32 id = KLT_NO_ID;
        KLT_SizeReportInfo *record = nullptr;
        if (!ParseId(node->GetValue(), &id) || !view->GetReport(id, &record)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeHistoryChart::DeserializeReports: invalid report id - %" PRIu32, id);
            return 0;
        }
        if (!m_reports.AddItemToTail(record, id))
            return 0;
    }
    return 1;
}
