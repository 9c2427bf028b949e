/*
 * Builds a size report summary as a PDF in m_doc, which all Add methods share. Init sets the page
 * texts and prepares the document, the Add methods append tables and charts in the order they are
 * called, and SaveReport writes the result to a path. Tables keep one sequence: open the header,
 * add the columns, close the header, open, fill and close each row, close the table. The int
 * methods give 0 at the first step that fails, and what was added before that is not taken back.
 */
#include "KLT_SizeReportSummaryPdf.h"

#include "KLT_PdfLineChart.h"
#include "KLT_PdfPieChart.h"
#include "KLT_PdfTable.h"
#include "KLT_Report.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_SummaryText.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <cinttypes>

using namespace klt_summary;

namespace {

// Ticks in one day: 86400 seconds times 10000000, so a KLT_AbsTime tick is 100 nanoseconds.
constexpr KLT_U64 kDayTicks = 864000000000ull;
constexpr KLT_U32 kBarWidth = 68;

// Logs the message and gives 0.
int Fail(const char *message)
{
    // The message goes through "%s", so a percent sign in it is not read as a format.
    KLT_REPORT(KLT_LOG_ERROR, "%s", message);
    return 0;
}

} // namespace

KLT_SizeReportSummaryPdf::KLT_SizeReportSummaryPdf(VRM_Config *config, KLT_SizeConfigUser *user,
                                                   KLT_ConfigObj *object, KLT_Event *stop)
    : KLT_SizeReportSummary("KLT_SizeReportSummaryPdf", config, user, object, stop)
{
}

KLT_SizeReportSummaryPdf::~KLT_SizeReportSummaryPdf() = default;

// Prepares m_doc for the Add methods. The header and footer texts are set before m_doc.Init, and
// the chart flags and day count go to the base class through SetFlags.
int KLT_SizeReportSummaryPdf::Init(const char *title, KLT_U32 chart_flags, KLT_U32 days)
{
    SetFlags(chart_flags, days);
    char date[260];
    // A null config is accepted: the product name and the product page URL are then empty strings.
    // The product name is used twice, in the left footer and in the document properties.
    const char *product = m_config ? m_config->GetProductName() : "";
    m_doc.SetHeaderLeft(title);
    m_doc.SetHeaderRight(KLT_GetDateStringEx(date, sizeof date, "-"));
    m_doc.SetFooterLeft(product);
    m_doc.SetFooterRight(m_config ? m_config->GetProductPageUrl() : "");
    if (!m_doc.Init(0, title, product, "Disk Space Analysis, Disk Space Usage"))
        return Fail("KLT_SizeReportSummaryPdf::Init: Cannot init PDF document.");
    return 1;
}

// A null or empty path fails before m_doc is asked to save. All failures share one message, in
// which a null path is replaced by an empty string because "%s" must not get a null pointer.
int KLT_SizeReportSummaryPdf::SaveReport(const char *path)
{
    if (!path || !*path || !m_doc.Save(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportSummaryPdf::SaveReport: Cannot save PDF document - %s",
                   path ? path : "");
        return 0;
    }
    return 1;
}

// Starts a page of its own and puts a table of names and values on it. The other Add methods here
// request no page, so in a document built from several parts this call is the one that sets an
// explicit page start.
int KLT_SizeReportSummaryPdf::AddSummary(const char *caption, KLT_ConfigObj *fields)
{
    KLT_PdfPage *page = nullptr;
    if (!m_doc.AddPage(&page))
        return Fail("KLT_SizeReportSummaryPdf::AddSummary: Cannot add PDF document page.");
    KLT_PdfTable table(&m_doc, caption, 0);
    if (!table.OpenHeader(18))
        return Fail("KLT_SizeReportSummaryPdf::AddSummary: Cannot open PDF table header.");
    table.AddColumn(140, "Property");
    table.AddColumn(160, "Value");
    if (!table.CloseHeader())
        return Fail("KLT_SizeReportSummaryPdf::AddSummary: Cannot close PDF table header.");
    // Nested objects are passed over, and a null object gives no pairs, which leaves a table with
    // a header and no rows.
    for (const auto &[name, value] : Fields(fields)) {
        if (!table.OpenRow())
            return Fail("KLT_SizeReportSummaryPdf::AddSummary: Cannot open PDF table row.");
        table.AddDataText(name);
        table.AddDataText(value);
        if (!table.CloseRow())
            return Fail("KLT_SizeReportSummaryPdf::AddSummary: Cannot close PDF table row.");
    }
    if (!table.Close())
        return Fail("KLT_SizeReportSummaryPdf::AddSummary: Cannot close PDF table.");
    return 1;
}

// Works on the document it is given and uses no member data, so it can fill a document other than
// m_doc. The chart appears only with two or more hosts, since a single host would be one full
// circle; the table is written in either case. stats must not be null.
int KLT_SizeReportSummaryPdf::AddHostsPdf(KLT_PdfDocument *doc, const char *caption, KLT_SizeStats *stats)
{
    if (stats->GetHostCount() > 1) {
        KLT_PdfPieChart chart(doc, "Disk Space Usage Per Server", KLT_SUMMARY_UNITS_SPACE, 0, 0);
        for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next) {
            const KLT_SizeStatsHost *host = it->GetValue();
            // A host without disk space gets no slice, but it still gets a row in the table below.
            // A failed AddValue returns 0 without a message from this method.
            if (host->GetTotalSpace() &&
                !chart.AddValue(host->GetHostName(), static_cast<double>(host->GetTotalSpace()), 0.0))
                return 0;
        }
        // The chart is closed before the table starts, as both go into the same document.
        if (!chart.Close())
            return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot close hosts chart.");
    }
    KLT_PdfTable table(doc, caption, 1);
    if (!table.OpenHeader(18))
        return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot open hosts table header.");
    // The order of these calls fixes the order in which the cells of each row must be added
    // further down.
    table.AddColumn(0, "Host Name");
    table.AddColumn(130, "Last Report");
    table.AddColumn(60, "Reports");
    table.AddColumn(80, "File Count");
    table.AddColumn(80, "Disk Space");
    table.AddColumn(80, "Disk Space (%)");
    if (!table.CloseHeader())
        return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot close hosts table header.");
    for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next) {
        const KLT_SizeStatsHost *host = it->GetValue();
        if (!table.OpenRow())
            return Fail("KLT_SizeHostsummary::AddReportIndex: Cannot open hosts table row.");
        table.AddDataText(host->GetHostName());
        table.AddDataText(KLT_GetSummaryLastReport(host).c_str());
        table.AddDataString("%" PRIu32, host->GetReportCount());
        table.AddDataText(CountText(host->GetTotalFiles()).c_str());
        table.AddDataText(SizeText(host->GetTotalSpace()).c_str());
        // The bar shows the host's part of the space of all hosts: 250 of 1000 bytes gives 25
        // percent.
        table.AddDataProgress(kBarWidth, KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace()));
        if (!table.CloseRow())
            return Fail("KLT_SizeHostsummary::AddReportIndex: Cannot close Hosts table row.");
    }
    if (!table.Close())
        return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot close hosts table.");
    return 1;
}

// Writes one row for each report in list order, again into the document passed in. An empty list
// gives a header without rows; a null list is not accepted.
int KLT_SizeReportSummaryPdf::AddReportsPdf(KLT_PdfDocument *doc, const char *caption, KLT_List<KLT_SizeReportInfo *> *reports)
{
    KLT_PdfTable table(doc, caption, 1);
    if (!table.OpenHeader(18))
        return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot open reports table header.");
    table.AddColumn(70, "Date");
    table.AddColumn(60, "Time");
    table.AddColumn(0, "Command Name");
    table.AddColumn(80, "Host Name");
    table.AddColumn(80, "File Count");
    table.AddColumn(80, "Disk Space");
    if (!table.CloseHeader())
        return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot close reports table header.");
    for (auto *it = reports->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        if (!table.OpenRow())
            return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot open reports table row.");
        table.AddDataText(info->GetDate());
        table.AddDataText(info->GetTime());
        // The shortened text is a temporary that lives until the end of this statement, so its
        // c_str() must not be kept in a variable for later use. The same holds for the count and
        // size texts.
        table.AddDataText(ShortCommand(info->GetCommandName()).c_str());
        table.AddDataText(info->GetHostName());
        table.AddDataText(CountText(info->GetTotalFiles()).c_str());
        table.AddDataText(SizeText(info->GetTotalSpace()).c_str());
        if (!table.CloseRow())
            return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot close reports table row.");
    }
    if (!table.Close())
        return Fail("KLT_SizeReportSummaryPdf::AddReportIndex: Cannot close reports table.");
    return 1;
}

int KLT_SizeReportSummaryPdf::AddHosts(const char *caption, KLT_SizeStats *stats)
{
    return AddHostsPdf(&m_doc, caption, stats);
}

// The caller's caption is ignored; the table has a fixed title.
int KLT_SizeReportSummaryPdf::AddReports(const char *, KLT_List<KLT_SizeReportInfo *> *reports)
{
    return AddReportsPdf(&m_doc, "Analysis Reports Included in the Summary", reports);
}

// Lists the items of one directory, with the directory's path as the caption, or a general caption
// when the path is empty.
int KLT_SizeReportSummaryPdf::AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count)
{
    // Declared before the table, so the text behind the caption outlives the table that was given
    // a pointer to it.
    std::string path = KLT_GetSummaryTreePath(tree);
    KLT_PdfTable table(&m_doc, path.empty() ? KLT_SUMMARY_TREE_CAPTION : path.c_str(), 0);
    if (!table.OpenHeader(18))
        return Fail("KLT_SizeExporterPdf::AddSizeTree: Cannot open PDF table header.");
    table.AddColumn(32, "");
    table.AddColumn(0, "Name");
    table.AddColumn(80, "Files");
    table.AddColumn(80, "Size");
    table.AddColumn(80, "Size (%)");
    if (!table.CloseHeader())
        return Fail("KLT_SizeExporterPdf::AddSizeTree: Cannot close PDF table header.");
    // KLT_SUMMARY_NON_EMPTY is passed here, while the text and XML writers pass
    // KLT_SUMMARY_EXAMINE, so the selection of items is not the same in all formats.
    for (const KLT_SummaryItem &item : KLT_CollectSummaryItems(report, tree, count, KLT_SUMMARY_NON_EMPTY)) {
        if (!table.OpenRow())
            return Fail("Cannot open PDF table row.");
        table.AddDataText(item.directory ? "DIR" : "FILE");
        table.AddDataText(item.item->GetName());
        table.AddDataString("%" PRIu32, item.files);
        table.AddDataText(SizeText(item.space).c_str());
        table.AddDataProgress(kBarWidth, item.share);
        if (!table.CloseRow())
            return Fail("KLT_SizeExporterPdf::AddSizeTree: Cannot close PDF table row.");
    }
    if (!table.Close())
        return Fail("KLT_SizeExporterPdf::AddSizeTree: Cannot close PDF table.");
    return 1;
}

// Missing or empty values add nothing and count as success, so a caller can go on with the next
// part. Zero values are skipped, and a null name becomes an empty label.
int KLT_SizeReportSummaryPdf::AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values)
{
    if (!values || !values->Count())
        return 1;
    KLT_PdfPieChart chart(&m_doc, caption, units, 0, 0);
    for (auto *it = values->GetHead(); it; it = it->next)
        if (it->GetValue() && !chart.AddValue(it->GetName() ? it->GetName() : "",
                                              static_cast<double>(it->GetValue()), 0.0))
            return 0;
    return chart.Close();
}

// Turns the values into chart points and works out their statistics in one pass. Without values it
// clears the points, gives 0 and leaves the four results untouched, so the caller has to set them
// beforehand.
int KLT_SizeReportSummaryPdf::BuildHistoryList(KLT_U32 units, const KLT_SummaryValues *values,
                                               KLT_SummaryPoints *points, double *minimum, double *maximum,
                                               double *average, double *total)
{
    points->clear();
    if (!values || !values->Count())
        return 0;
    // The values 3, 8 and 4 give low 3, high 8, sum 15 and average 5. The division by the number
    // of points cannot be by zero, because an empty list has returned above.
    double sum = 0, low = 0, high = 0;
    for (auto *it = values->GetHead(); it; it = it->next) {
        // Space is converted from bytes to megabytes of 1024 * 1024 bytes, so 5242880 becomes 5.0.
        // File counts stay as they are, and other units give 0.
        double value = units == KLT_SUMMARY_UNITS_FILES   ? static_cast<double>(it->GetValue())
                       : units == KLT_SUMMARY_UNITS_SPACE ? static_cast<double>(it->GetValue()) / 1048576.0
                                                          : 0.0;
        // The smallest point is the minimum, whatever its size.
        if (points->empty() || value < low)
            low = value;
        // Starting from 0 is enough for the maximum as long as no value is negative; the minimum
        // needs the test for the first point above.
        if (value > high)
            high = value;
        sum += value;
        points->emplace_back(value, it->GetName() ? it->GetName() : "");
    }
    *minimum = low;
    *maximum = high;
    *total = sum;
    *average = sum / static_cast<double>(points->size());
    return 1;
}

// Expects values as BuildHistoryList gives them, with space already in megabytes. File counts are
// rounded to whole numbers, so an average of 2.6 reads "3 Files".
std::string KLT_SizeReportSummaryPdf::FormatHistoryValue(KLT_U32 units, double value)
{
    if (units == KLT_SUMMARY_UNITS_FILES)
        return KLT_FormatText("%.0f Files", value);
    if (units == KLT_SUMMARY_UNITS_SPACE)
        return KLT_FormatText("%.2f MB", value);
    return KLT_FormatText("%.2f", value);
}

// A line needs two points, so fewer values add no chart and still count as success.
int KLT_SizeReportSummaryPdf::AddLineChart(const char *caption, KLT_U32 units, KLT_U32 days,
                                           KLT_SummaryValues *values)
{
    if (!values || values->Count() < 2)
        return 1;
    KLT_SummaryPoints points;
    double minimum = 0, maximum = 0, average = 0, total = 0;
    if (!BuildHistoryList(units, values, &points, &minimum, &maximum, &average, &total) || points.size() < 2)
        return 0;
    KLT_PdfLineChart chart(&m_doc, caption, 100);
    chart.SetLegendWidth(140);
    // Leaves a margin of 10 below and above the curve without going under zero: a minimum of 25
    // starts the axis at 15, one of 7 at 0.
    chart.SetMinValue(minimum > 10 ? minimum - 10 : 0);
    chart.SetMaxValue(maximum + 10);
    chart.SetYLabelsSuffix(units == KLT_SUMMARY_UNITS_FILES ? " Files" : " MB");
    chart.AddLegendField("Total:", FormatHistoryValue(units, total).c_str());
    chart.AddLegendField("Average:", FormatHistoryValue(units, average).c_str());
    chart.AddLegendField("Minimum:", FormatHistoryValue(units, minimum).c_str());
    chart.AddLegendField("Maximum:", FormatHistoryValue(units, maximum).c_str());
    // The range runs from the day count back to now.
    const KLT_AbsTime now = KLT_GetAbsTime();
    // From and To are derived from the clock and the day count, not from the dates of the points.
    // When the span reaches back past time zero the start is held at 0, because the subtraction
    // would otherwise go below it.
    const KLT_U64 span = static_cast<KLT_U64>(days) * kDayTicks;
    const KLT_AbsTime from = now > span ? now - span : 0;
    // One buffer serves all four calls and each overwrites the text of the one before, so this
    // relies on AddLegendField taking over its text at once.
    char text[260];
    chart.AddLegendField("From:", KLT_FormatAbsTimeEx(from, 0, "-", text, sizeof text));
    chart.AddLegendField("Time:", KLT_FormatAbsTimeEx(from, 1, "-", text, sizeof text));
    chart.AddLegendField("To:", KLT_FormatAbsTimeEx(now, 0, "-", text, sizeof text));
    chart.AddLegendField("Time:", KLT_FormatAbsTimeEx(now, 1, "-", text, sizeof text));
    for (const auto &[value, label] : points)
        if (!chart.AddValue(value, label.c_str()))
            return 0;
    return chart.Close();
}
