/*
 * Writes the size summary as one HTML page, straight to the output in m_out. Init opens it and
 * writes the page head, each Add method then appends a caption and a complete table, and Close
 * writes the tail and finishes the output. Nothing is held back for later, so the page shows the
 * tables in the order of the calls. A failed write ends a method at once with 0, which can leave
 * its table open.
 */
#include "KLT_SizeReportSummaryHtml.h"

#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_SummaryText.h"

#include <cinttypes>

using namespace klt_summary;

namespace {

// Returns the HTML form of a text, so that it can be used inside string concatenations. Names and
// other texts placed in the cells go through it, while numbers formatted here are inserted
// directly.
std::string Html(const char *text)
{
    std::string out;
    KLT_AppendHtmlString(out, text);
    return out;
}

// Builds a whole table cell, including its td tags, so callers must not wrap it in another one.
// The bar is a div whose pixel width GetHtmlBarWidth derives from the percentage.
std::string Bar(double percent)
{
    return KLT_FormatText("<td><div class='bar' style='width: %" PRIu32 "px;'></div></td>",
                          KLT_ReportOutput::GetHtmlBarWidth(percent));
}

} // namespace

KLT_SizeReportSummaryHtml::KLT_SizeReportSummaryHtml(VRM_Config *config, KLT_SizeConfigUser *user,
                                                     KLT_ConfigObj *object, KLT_Event *stop)
    : KLT_SizeReportSummary("KLT_SizeReportSummaryHtml", config, user, object, stop),
      m_out(config, "KLT_SizeReportSummaryHtml::Init")
{
}

KLT_SizeReportSummaryHtml::~KLT_SizeReportSummaryHtml() = default;

// The source label names Init while the output is being opened and is then set back to the general
// one for the writes that follow.
int KLT_SizeReportSummaryHtml::Init(const char *path, const char *title, KLT_U32 chart_flags, KLT_U32 days)
{
    SetFlags(chart_flags, days);
    m_out.SetSource(Where("Init").c_str());
    KLT_U32 error = 0;
    if (!m_out.Open(path, &error))
        return 0;
    m_out.SetSource(GetSource());
    // These are the names under which AddHosts, AddReports, AddPieChart and AddSizeTree open their
    // tables, so a renamed table has to be changed here too.
    return m_out.WriteHtmlHead(title, KLT_HTML_SUMMARY, {"hosts", "reports", "classes", "dir"});
}

// With nothing open there is nothing to finish, and that counts as success. If the tail cannot be
// written, the output is discarded instead of being finished as an incomplete page.
int KLT_SizeReportSummaryHtml::Close()
{
    if (!m_out.IsOpen())
        return 1;
    m_out.SetSource(Where("Close").c_str());
    KLT_U32 error = 0;
    int ok = m_out.WriteHtmlTail();
    if (!ok) {
        m_out.Discard();
        return 0;
    }
    return m_out.Finish(&error);
}

int KLT_SizeReportSummaryHtml::AddSummary(const char *caption, KLT_ConfigObj *fields)
{
    if (!m_out.WriteHtmlCaption(caption) || !m_out.OpenHtmlTable("summary"))
        return 0;
    auto rows = Fields(fields);
    const KLT_U32 count = static_cast<KLT_U32>(rows.size());
    for (KLT_U32 i = 0; i < count; ++i) {
        // The style depends on the position of the row and on the number of rows, which is why the
        // fields are collected first. It is inserted directly after "<td", so it has to be empty
        // or begin with a space.
        const char *style = KLT_ReportOutput::GetHtmlSummaryStyle(i, count);
        std::string line = std::string("<tr><td") + style + ">" + Html(rows[i].first) + "</td><td" + style + ">" +
                           Html(rows[i].second) + "</td></tr>";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.CloseHtmlTable();
}

// The share of a host is its part of the total over all hosts. It appears twice, as a number and
// as a bar, and the last header cell is empty because it stands over the bars.
int KLT_SizeReportSummaryHtml::AddHosts(const char *caption, KLT_SizeStats *stats)
{
    if (!m_out.WriteHtmlCaption(caption) || !m_out.OpenHtmlTable("hosts") ||
        !m_out.WriteString("<tr><th>Host Name</th><th>Last Report</th><th>Reports</th><th>File Count</th>"
                           "<th width=100>Disk Space</th><th width=120>Disk Space (%)</th><th width=120></th></tr>"))
        return 0;
    for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next) {
        const KLT_SizeStatsHost *host = it->GetValue();
        double share = KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace());
        std::string line = "<tr><td>" + Html(host->GetHostName()) + "</td><td>" +
                           Html(KLT_GetSummaryLastReport(host).c_str()) + "</td><td>" +
                           std::to_string(host->GetReportCount()) + "</td><td>" + CountText(host->GetTotalFiles()) +
                           "</td><td>" + SizeText(host->GetTotalSpace()) + "</td><td>" + Decimal(share) + " %</td>" +
                           Bar(share) + "</tr>";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.CloseHtmlTable();
}

// The columns are ordered differently from the Excel table, starting with date and time, and the
// command name is shortened by ShortCommand.
int KLT_SizeReportSummaryHtml::AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports)
{
    if (!m_out.WriteHtmlCaption(caption) || !m_out.OpenHtmlTable("reports") ||
        !m_out.WriteString("<tr><th>Date</th><th>Time</th><th>Command Name</th><th>Host Name</th>"
                           "<th width=120>File Count</th><th width=120>Disk Space</th></tr>"))
        return 0;
    for (auto *it = reports->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        std::string line = "<tr><td>" + Html(info->GetDate()) + "</td><td>" + Html(info->GetTime()) + "</td><td>" +
                           Html(ShortCommand(info->GetCommandName()).c_str()) + "</td><td>" +
                           Html(info->GetHostName()) + "</td><td>" + CountText(info->GetTotalFiles()) + "</td><td>" +
                           SizeText(info->GetTotalSpace()) + "</td></tr>";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.CloseHtmlTable();
}

// The items are chosen with KLT_SUMMARY_EXAMINE, whereas the Excel table asks for KLT_SUMMARY_ALL,
// so the two outputs need not list the same rows.
int KLT_SizeReportSummaryHtml::AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count)
{
    std::string path = KLT_GetSummaryTreePath(tree);
    if (!m_out.WriteHtmlCaption(path.empty() ? KLT_SUMMARY_TREE_CAPTION : path.c_str()) ||
        !m_out.OpenHtmlTable("dir") ||
        !m_out.WriteString("<tr><th>Name</th><th width='80px'>Files</th><th width='92px'>Size</th>"
                           "<th width='80px'>Size (%)</th><th width='104px'></th></tr>"))
        return 0;
    KLT_U32 row = 0;
    for (const KLT_SummaryItem &item : KLT_CollectSummaryItems(report, tree, count, KLT_SUMMARY_EXAMINE)) {
        // The row index counts from 0 and selects the row class. As with the summary style, the
        // class text follows "<tr" directly and must bring its own leading space.
        std::string line = std::string("<tr") + KLT_ReportOutput::GetHtmlRowClass(row++) + "><td>" +
                           Html(item.item->GetName()) + "</td><td>" + std::to_string(item.files) + "</td><td>" +
                           SizeText(item.space) + "</td><td>" + PercentText(item.share) + "</td>" + Bar(item.share) +
                           "</tr>";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.CloseHtmlTable();
}

int KLT_SizeReportSummaryHtml::AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values)
{
    // Without values not even the caption is written, so the page has no empty chart section.
    if (!values || !values->Count())
        return 1;
    KLT_SummaryPie pie;
    KLT_BuildSummaryPie(values, &pie);
    const char *what = units == KLT_SUMMARY_UNITS_SPACE ? "Disk Space" : "File Count";
    auto value = [units](KLT_U64 v) { return units == KLT_SUMMARY_UNITS_SPACE ? SizeText(v) : CountText(v); };
    // Each row ends with a line feed of its own, so an empty line follows it.
    auto row = [&](const std::string &name, KLT_U64 v, double share) {
        return m_out.WriteString("<tr><td>" + Html(name.c_str()) + "</td><td>" + value(v) + "</td><td>" +
                                 Decimal(share) + " %</td>" + Bar(share) + "</tr>\n");
    };
    // The percent sign is passed as a %c argument, so it need not be doubled in the format string.
    // For sizes the two headers read "Disk Space" and "Disk Space (%)".
    if (!m_out.WriteHtmlCaption(caption) || !m_out.OpenHtmlTable("classes") ||
        !m_out.WriteStringEx("<tr><th>Category</th><th width=100>%s</th><th width=120>%s (%c)</th><th width=120></th>"
                             "</tr>",
                             what, what, '%'))
        return 0;
    for (const KLT_SummaryPieRow &r : pie.rows)
        if (!row(r.name, r.value, r.share))
            return 0;
    // The row for the grouped remainder comes last, and only if something was grouped.
    if (pie.othersCount && !row(pie.GetOthersName(), pie.othersValue, pie.othersShare))
        return 0;
    return m_out.CloseHtmlTable();
}
