/*
 * Writes the size summary as a single JSON object, using m_json for the nesting and m_out for the
 * file. Init writes the overall summary and the hosts and leaves the "reports" array open, so that
 * each AddReport call adds one element to it. The array is ended by AddNotes if that is called,
 * otherwise by Close, and m_reportsEnded records which of the two applies. Each Open needs its
 * matching Close, since a missing one would shift everything after it to the wrong level.
 */
#include "KLT_SizeReportSummaryJson.h"

#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_SummaryText.h"
#include "KLT_UserList.h"

#include <cinttypes>

using namespace klt_summary;

namespace {

// The result is returned as a string of its own, so it does not depend on the local buffer.
std::string Time(KLT_AbsTime time)
{
    char text[260];
    return KLT_FormatAbsTimeEx(time, 3, "/", text, sizeof text);
}

} // namespace

KLT_SizeReportSummaryJson::KLT_SizeReportSummaryJson(VRM_Config *config, KLT_SizeConfigUser *user,
                                                     KLT_ConfigObj *object, KLT_Event *stop)
    : KLT_SizeReportSummary("KLT_SizeReportSummaryJson", config, user, object, stop),
      m_out(config, "KLT_SizeReportSummaryJson::Init"), m_json(m_out)
{
}

KLT_SizeReportSummaryJson::~KLT_SizeReportSummaryJson() = default;

// Takes the list of reports up front because the totals and the hosts stand before the reports in
// the file. BuildIndex therefore gathers them before the first report is written.
int KLT_SizeReportSummaryJson::Init(const char *path, const char *title, KLT_U32 chart_flags, KLT_U32 days,
                                    KLT_List<KLT_SizeReportInfo *> *reports)
{
    SetFlags(chart_flags, days);
    // Clears the nesting and the flag left by an earlier run, so the object can be used for
    // another file.
    m_json.Reset();
    m_reportsEnded = false;
    m_out.SetSource(Where("Init").c_str());
    KLT_U32 error = 0;
    if (!m_out.Open(path, &error))
        return 0;
    m_out.SetSource(GetSource());
    KLT_SizeStats stats;
    KLT_ConfigObj record("Summary");
    if (!m_json.Open(nullptr, '{') || !BuildIndex(reports, &stats, &record)) {
        m_out.Discard();
        return 0;
    }
    // The reports' elements stand at the indentation of their array.
    return AddTopLevelSummary(title, &record) && AddHosts(KLT_SUMMARY_HOSTS_CAPTION, &stats) &&
           m_json.Open("reports", '[', true);
}

// Ends what is still open, from the inside out: the "reports" array unless AddNotes has already
// ended it, then the outer object. The writer is flushed before m_out is finished, so that its
// remaining text gets into the file. If any of this fails, the output is discarded.
int KLT_SizeReportSummaryJson::Close()
{
    if (!m_out.IsOpen())
        return 1;
    m_out.SetSource(Where("Close").c_str());
    KLT_U32 error = 0;
    if ((!m_reportsEnded && !m_json.Close(']')) || !m_json.Close('}') || !m_json.Flush()) {
        m_out.Discard();
        return 0;
    }
    return m_out.Finish(&error);
}

int KLT_SizeReportSummaryJson::AddTopLevelSummary(const char *title, KLT_ConfigObj *fields)
{
    if (!m_json.Open("summary", '{') || !m_json.Value("title", title ? title : "") ||
        !m_json.Value("generator", std::string(m_out.GetProductName()) + " v" + KLT_OUTPUT_VERSION))
        return 0;
    for (const auto &[name, value] : Fields(fields))
        if (!m_json.Value(name, value))
            return 0;
    return m_json.Close('}');
}

// Ends the "reports" array and adds the notes as an object next to it. No report can follow, and a
// second call returns 0.
int KLT_SizeReportSummaryJson::AddNotes(const char *caption, KLT_ConfigObj *fields)
{
    if (m_reportsEnded || !m_json.Close(']'))
        return 0;
    // Set as soon as the array is closed, so that Close does not close it again even if writing
    // the notes fails.
    m_reportsEnded = true;
    if (!m_json.Open("skipped_reports", '{') || !m_json.Value("title", caption ? caption : ""))
        return 0;
    for (const auto &[name, value] : Fields(fields))
        if (!m_json.Value(name, value))
            return 0;
    return m_json.Close('}');
}

int KLT_SizeReportSummaryJson::AddReportSummary(const char *title, KLT_ConfigObj *fields)
{
    if (!m_json.Open("report", '{') || !m_json.Value("title", title ? title : ""))
        return 0;
    for (const auto &[name, value] : Fields(fields))
        if (!m_json.Value(name, value))
            return 0;
    return m_json.Close('}');
}

// The caption is not used; the array is identified by its key. Counts and sizes are passed as
// plain decimal digits, not in the formatted form of the HTML and Excel tables, so that programs
// can read them.
int KLT_SizeReportSummaryJson::AddHosts(const char *, KLT_SizeStats *stats)
{
    if (!m_json.Open("servers", '['))
        return 0;
    for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next) {
        const KLT_SizeStatsHost *host = it->GetValue();
        if (!m_json.Open(nullptr, '{') || !m_json.Value("host_name", host->GetHostName()) ||
            !m_json.Value("reports", std::to_string(host->GetReportCount())) ||
            !m_json.Value("total_files", std::to_string(host->GetTotalFiles())) ||
            !m_json.Value("disk_space", std::to_string(host->GetTotalSpace())) ||
            !m_json.Value("disk_space_percent",
                          Decimal(KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace()))) ||
            !m_json.Value("last_report", KLT_GetSummaryLastReport(host)) || !m_json.Close('}'))
            return 0;
    }
    return m_json.Close(']');
}

// Writes one element of the "reports" array: the summary, the items of the top tree, then the
// charts. The chart counter starts again at 0 for each report.
int KLT_SizeReportSummaryJson::AddReport(KLT_SizeReport *report, int)
{
    if (!report)
        return 0;
    m_chartCount = 0;
    if (!m_json.Open(nullptr, '{') || !AddReportSummary(report->GetReportTitle(), report->GetResults()))
        return 0;
    KLT_SizeTree *tree = KLT_GetSummaryTopTree(report);
    // The "charts" array must be open before any chart is added, because AddPieChart writes
    // objects without a key, which are valid only as array elements.
    if (!AddSizeTree(report, tree, KLT_SUMMARY_ITEMS) || !m_json.Open("charts", '['))
        return 0;
    AddReportCharts(report, tree);
    return m_json.Close(']') && m_json.Close('}');
}

// Writes the path and totals of the tree, followed by its items. A null tree gives totals of 0.
int KLT_SizeReportSummaryJson::AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count)
{
    if (!m_json.Open("results", '{') || !m_json.Value("path", KLT_GetSummaryTreePath(tree)) ||
        !m_json.Value("total_files", std::to_string(tree ? tree->GetTotalFiles() : 0)) ||
        !m_json.Value("disk_space", std::to_string(tree ? tree->GetTotalSpace() : 0)) || !m_json.Open("items", '['))
        return 0;
    const KLT_UserList *users = report->GetUserList();
    for (const KLT_SummaryItem &row : KLT_CollectSummaryItems(report, tree, count, KLT_SUMMARY_NON_EMPTY)) {
        const tagKLT_SIZE_LIST_ITEM *item = row.item;
        KLT_UserInfo *owner = nullptr;
        KLT_U32 owner_id = item->GetOwnerId();
        // The owner is looked up only for an item that has an owner id, and only if the report has
        // a user list. If owner remains null, the key is left out.
        if (owner_id != KLT_NO_ID && users)
            users->GetUserInfo(owner_id, &owner);
        if (!m_json.Open(nullptr, '{') || !m_json.Value("name", item->GetName()) ||
            !m_json.Value("type", row.directory ? "directory" : "file") ||
            (owner && !m_json.Value("owner", owner->GetUserName())))
            return 0;
        // The condition is true when a write fails. A directory gets its file count and its space,
        // while a file gets a single "size".
        if (row.directory ? !m_json.Value("total_files", std::to_string(row.files)) ||
                                !m_json.Value("disk_space", std::to_string(row.space))
                          : !m_json.Value("size", std::to_string(row.space)))
            return 0;
        if (!m_json.Value("attributes", std::to_string(item->attributes)) ||
            !m_json.Value("created", Time(item->GetCreationTime())) ||
            !m_json.Value("modified", Time(item->GetModificationTime())) ||
            !m_json.Value("accessed", Time(item->GetAccessTime())) || !m_json.Close('}'))
            return 0;
    }
    return m_json.Close(']') && m_json.Close('}');
}

// Adds one chart object with its data as raw values, where "units" tells whether they are bytes or
// files. Without values no element is written and the call still succeeds.
int KLT_SizeReportSummaryJson::AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values)
{
    if (!values || !values->Count())
        return 1;
    KLT_SummaryPie pie;
    KLT_BuildSummaryPie(values, &pie);
    if (!m_json.Open(nullptr, '{') || !m_json.Value("title", caption ? caption : "") || !m_json.Value("type", "pie") ||
        !m_json.Value("units", units == KLT_SUMMARY_UNITS_SPACE ? "bytes" : "files") || !m_json.Open("data", '['))
        return 0;
    for (const KLT_SummaryPieRow &r : pie.rows)
        if (!m_json.Open(nullptr, '{') || !m_json.Value("label", r.name) ||
            !m_json.Value("value", std::to_string(r.value)) || !m_json.Value("percent", Decimal(r.share)) ||
            !m_json.Close('}'))
            return 0;
    if (pie.othersCount &&
        (!m_json.Open(nullptr, '{') || !m_json.Value("name", pie.GetOthersName()) ||
         !m_json.Value("value", std::to_string(pie.othersValue)) || !m_json.Value("percent", Decimal(pie.othersShare)) ||
         !m_json.Close('}')))
        return 0;
    // Reached only after all rows are written, so a chart that was empty or failed earlier is not
    // counted.
    ++m_chartCount;
    return m_json.Close(']') && m_json.Close('}');
}
