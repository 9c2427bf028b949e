/*
 * Merges many size reports into one consolidated report and writes it as HTML, PDF or Excel.
 * ProcessReport runs a report through the classifier of a mode, then stores a copy of its info in
 * m_reports and adds to the totals; it has to be called for the reports before Save. Save derives
 * host statistics from m_reports and passes them to the writer of the chosen format, which puts
 * out a summary, the hosts, the reports, any skipped reports and one section per classifier. Those
 * sections follow the order in which the modes were first used, and m_maxCategories limits their
 * rows.
 */
#include "KLT_SizeConsReport.h"

#include "KLT_CatReport.h"
#include "KLT_CategoryNames.h"
#include "KLT_ExcelWorkbook.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_PdfPieChart.h"
#include "KLT_PdfTable.h"
#include "KLT_Report.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportSummary.h"
#include "KLT_SizeReportSummaryExcel.h"
#include "KLT_SizeReportSummaryPdf.h"
#include "KLT_SizeStats.h"
#include "KLT_SummaryText.h"
#include "KLT_System.h"
#include "KLT_Text.h"
#include "VRM_Config.h"

#include <cinttypes>
#include <new>

using namespace klt_summary;

namespace {

// Bar size handed to the PDF percent cells. Their column in SaveCategoriesPdf is 80 wide, so a
// change to one number calls for a look at the other.
constexpr KLT_U32 kBarWidth = 68;

// Returns 0 so that a caller can log and fail in one statement. The message is passed as an
// argument to "%s", so a percent sign in it is not taken for a format.
int Fail(const char *message)
{
    KLT_REPORT(KLT_LOG_ERROR, "%s", message);
    return 0;
}

// Returns a string so that a row can be joined in one expression. Names, dates and field values go
// through it; the counts, sizes and percents formatted here are joined directly.
std::string Html(const char *text)
{
    std::string out;
    KLT_AppendHtmlString(out, text);
    return out;
}

// Yields a whole cell with its own td tags, so callers append it after the last closing td of the
// row.
std::string Bar(double percent)
{
    return KLT_FormatText("<td><div class='bar' style='width: %" PRIu32 "px;'></div></td>",
                          KLT_ReportOutput::GetHtmlBarWidth(percent));
}

std::string SectionTitle(KLT_U32 mode)
{
    return KLT_FormatText("Disk Space Usage Per %s", VRM_GetClsModeDescription(mode));
}

// The rows of a mode: the categories sorted by disk space, the largest count of them and one
// row for the rest. 0 when the list cannot be built.
int BuildRows(KLT_SizeClassifier *classifier, KLT_U32 count, KLT_CatListEx *list)
{
    if (!list->Init(classifier->GetCatHash()))
        return 0;
    // The order matters: the value list keeps the largest categories and merges the others, so
    // sorting has to come first.
    list->Sort(0);
    return list->BuildValueList(count);
}

} // namespace

// The default title stays until SetReportTitle is called. A null config is allowed for by the PDF
// and Excel writers, which then use empty product texts.
KLT_SizeConsReport::KLT_SizeConsReport(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    KLT_StrCopy(m_title, KLT_CONS_TITLE, sizeof m_title);
    m_nValid = 1;
}

KLT_SizeConsReport::~KLT_SizeConsReport()
{
    ClearAll();
}

// A null title gives an empty one, not the default title.
void KLT_SizeConsReport::SetReportTitle(const char *title)
{
    KLT_StrCopy(m_title, title ? title : "", sizeof m_title);
}

// The list holds plain pointers to the copies made in ProcessReport, so each is deleted by hand
// while the nodes still lead to it; Clear then drops the nodes. The counters return to 0 with the
// list, so that they keep matching it. The title is left as it is.
int KLT_SizeConsReport::ClearAll()
{
    m_classifiers.clear();
    for (auto *it = m_reports.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_reports.Clear();
    m_reportCount = 0;
    m_totalFiles = 0;
    m_totalSpace = 0;
    return 1;
}

// Each mode appears once, in the order of first use, because GetClassifier looks for an existing
// classifier before it adds one.
std::vector<KLT_U32> KLT_SizeConsReport::GetModes() const
{
    std::vector<KLT_U32> modes;
    for (const auto &c : m_classifiers)
        modes.push_back(c.first);
    return modes;
}

// The classifier stays owned by m_classifiers, so the pointer is good until ClearAll. Adding
// further modes does not move the object, since the list holds it through a unique_ptr.
KLT_SizeClassifier *KLT_SizeConsReport::FindClassifier(KLT_U32 mode) const
{
    for (const auto &c : m_classifiers)
        if (c.first == mode)
            return c.second.get();
    return nullptr;
}

// Finds the classifier of a mode or makes it on first use. On failure the output is null, as the
// failed search left it. A new classifier enters the list after both IsValid and Init have passed,
// so the writers meet no half-built one.
int KLT_SizeConsReport::GetClassifier(KLT_U32 mode, KLT_SizeClassifier **classifier)
{
    *classifier = FindClassifier(mode);
    if (*classifier)
        return 1;
    // The user's custom categories go with the classifier, so that the custom mode has rules.
    std::unique_ptr<KLT_SizeClassifier> made(new (std::nothrow) KLT_SizeClassifier(
        m_config, m_configUser, m_configObj, m_configUser ? m_configUser->GetCustomRules() : nullptr));
    if (!made || !made->IsValid()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::GetClassifier: Cannot create classifier - %" PRIu32, mode);
        return 0;
    }
    if (!made->Init()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::GetClassifier: Cannot init classifier - %" PRIu32, mode);
        return 0;
    }
    // Growing the list can throw, while callers expect 0 on failure, so the exception ends here.
    // The unique_ptr frees the classifier on each failing path.
    try {
        m_classifiers.emplace_back(mode, std::move(made));
    } catch (const std::bad_alloc &) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::GetClassifier: Cannot add classifier - %" PRIu32, mode);
        return 0;
    }
    *classifier = m_classifiers.back().second.get();
    return 1;
}

// Adds one report under one mode. To show a report under several modes, call this once per mode;
// the first call also registers the report, and later ones add to the classifiers alone.
int KLT_SizeConsReport::ProcessReport(KLT_SizeReportInfo *info, KLT_SizeReport *report, KLT_U32 mode)
{
    if (!info || !report)
        return 0;
    KLT_SizeClassifier *classifier = nullptr;
    if (!GetClassifier(mode, &classifier))
        return 0;
    if (!classifier->DoClassify(report, mode, 0, nullptr, nullptr))
        return 0;
    // Tested after DoClassify, so that a known report is still classified under a further mode but
    // not counted again. A report of 100 files passed for three modes adds 100 to m_totalFiles,
    // not 300.
    if (m_reports.GetListItem(info->GetReportId()))
        return 1;
    // The list needs an object of its own that ClearAll can delete; info remains the caller's.
    KLT_SizeReportInfo *copy = info->Clone();
    if (!copy) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::ProcessReport: cannot copy report info");
        return 0;
    }
    if (!m_reports.AddItemToTail(copy, info->GetReportId())) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::ProcessReport: cannot add report info");
        // The list did not take the copy, so ClearAll would not reach it and it has to be freed
        // here.
        delete copy;
        return 0;
    }
    // Counted after the list has accepted the report, so m_reportCount and the totals agree with
    // m_reports.
    ++m_reportCount;
    m_totalFiles += info->GetTotalFiles();
    m_totalSpace += info->GetTotalSpace();
    return 1;
}

// Fills the property list that all three formats show first. The server count comes from the
// statistics; the report count, space and files are the totals kept by ProcessReport. The host and
// user names are left out when the system call gives none.
int KLT_SizeConsReport::BuildSummary(KLT_ConfigObj *object, KLT_SizeStats *stats)
{
    char text[260];
    object->Clear();
    object->AddField("Date", KLT_GetDateStringEx(text, sizeof text, "-"), 0);
    object->AddField("Time", KLT_GetTimeString(text, sizeof text), 0);
    if (KLT_GetHostName(text, sizeof text))
        object->AddField("Host Name", text, 0);
    if (KLT_GetUserName(text, sizeof text))
        object->AddField("User Name", text, 0);
    object->AddField("Reports", std::to_string(m_reportCount).c_str(), 0);
    object->AddField("Servers", std::to_string(stats->GetHostCount()).c_str(), 0);
    object->AddField("Disk Space", SizeText(m_totalSpace).c_str(), 0);
    object->AddField("Total Files", CountText(m_totalFiles).c_str(), 0);
    return 1;
}

int KLT_SizeConsReport::Save(const char *path, KLT_U32 format)
{
    // Held until the function returns, so it spans all the formatting done by the writers.
    KLT_CLocaleScope locale;
    // The accepted numbers are 0 for HTML, 6 for PDF and 9 for Excel. Others are refused before
    // any statistics are built or a file is opened.
    if (format != 0 && format != 6 && format != 9) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::Save: invalid report format - %" PRIu32, format);
        return 0;
    }
    // Lives in this call and is lent to the writer by pointer, so a writer must not keep it.
    KLT_SizeStats stats;
    if (!KLT_BuildSummaryStats(&m_reports, &stats))
        return 0;
    switch (format) {
    case 0:
        return SaveHtml(path, &stats);
    case 6:
        return SavePdf(path, &stats);
    // Reached with 9 alone, as the test above has turned away the other values.
    default:
        return SaveExcel(path, &stats);
    }
}

// ---- HTML -------------------------------------------------------------------------------------

int KLT_SizeConsReport::SaveHtml(const char *path, KLT_SizeStats *stats)
{
    KLT_ReportOutput out(m_config, "KLT_SizeConsReport::SaveHtml");
    KLT_U32 error = 0;
    if (!out.Open(path, &error))
        return 0;
    if (!out.WriteHtmlHead(m_title, KLT_HTML_CONSOLIDATED, {"hosts", "reports", "categories", "dir"}))
        return 0;
    KLT_ConfigObj summary("Summary");
    if (!BuildSummary(&summary, stats))
        return Fail("KLT_SizeConsReport::SaveHtml: Cannot build report summary");
    // From here ok carries the state: once a write fails, the loops stop and the joined calls are
    // skipped, and the failure is logged at the end of the block.
    int ok = out.WriteHtmlCaption(m_title) && out.OpenHtmlTable("summary");
    // The pairs hold plain char pointers, so summary must stay alive and unchanged while rows is
    // in use.
    auto rows = Fields(&summary);
    const KLT_U32 count = static_cast<KLT_U32>(rows.size());
    for (KLT_U32 i = 0; ok && i < count; ++i) {
        // The style depends on the row's position among all rows, which is why the count is fixed
        // before the loop.
        const char *style = KLT_ReportOutput::GetHtmlSummaryStyle(i, count);
        ok = out.WriteString(std::string("<tr><td") + style + ">" + Html(rows[i].first) + "</td><td" + style + ">" +
                             Html(rows[i].second) + "</td></tr>");
    }
    if (!ok || !out.CloseHtmlTable())
        return Fail("KLT_SizeConsReport::SaveHtml: Cannot add report summary");

    ok = out.WriteHtmlCaption(KLT_SUMMARY_HOSTS_CAPTION) && out.OpenHtmlTable("hosts") &&
         out.WriteString("<tr><th>Host Name</th><th>Last Report</th><th>Reports</th><th>File Count</th>"
                         "<th width=100>Disk Space</th><th width=120>Disk Space (%)</th><th width=120></th></tr>");
    KLT_U32 row = 0;
    for (auto *it = stats->GetHostList()->GetHead(); ok && it; it = it->next) {
        const KLT_SizeStatsHost *host = it->GetValue();
        // The share is of the statistics' own total, not of m_totalSpace, so host figures and
        // total stem from the same computation. A host with 25 of 100 units gets 25 percent.
        double share = KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace());
        ok = out.WriteString(std::string("<tr") + KLT_ReportOutput::GetHtmlRowClass(row++) + "><td>" +
                             Html(host->GetHostName()) + "</td><td>" + Html(KLT_GetSummaryLastReport(host).c_str()) +
                             "</td><td>" + std::to_string(host->GetReportCount()) + "</td><td>" +
                             CountText(host->GetTotalFiles()) + "</td><td>" + SizeText(host->GetTotalSpace()) +
                             "</td><td>" + Decimal(share) + " %</td>" + Bar(share) + "</tr>");
    }
    // A failure in the hosts table also lands here: ok is already 0, nothing more is written, and
    // the message about the report index covers both tables.
    ok = ok && out.CloseHtmlTable() && out.WriteHtmlCaption("Disk Space Analysis Reports Included in Summary") &&
         out.OpenHtmlTable("reports") &&
         out.WriteString("<tr><th>Date</th><th>Time</th><th>Command Name</th><th>Host Name</th>"
                         "<th width=120>File Count</th><th width=120>Disk Space</th></tr>");
    // Row numbers restart, so the alternation of row classes begins afresh in each table.
    row = 0;
    for (auto *it = m_reports.GetHead(); ok && it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        ok = out.WriteString(std::string("<tr") + KLT_ReportOutput::GetHtmlRowClass(row++) + "><td>" +
                             Html(info->GetDate()) + "</td><td>" + Html(info->GetTime()) + "</td><td>" +
                             Html(ShortCommand(info->GetCommandName()).c_str()) + "</td><td>" +
                             Html(info->GetHostName()) + "</td><td>" + CountText(info->GetTotalFiles()) +
                             "</td><td>" + SizeText(info->GetTotalSpace()) + "</td></tr>");
    }
    if (!ok || !out.CloseHtmlTable())
        return Fail("KLT_SizeConsReport::SaveHtml: Cannot add report index");
    // With nothing skipped the section is left out, caption included. Otherwise it reuses the look
    // of the summary table.
    if (!m_skipped.empty()) {
        KLT_ConfigObj skipped("Skipped");
        ok = KLT_SkippedReportFields(m_skipped, &skipped) && out.WriteHtmlCaption(KLT_SUMMARY_SKIPPED_CAPTION) &&
             out.OpenHtmlTable("summary");
        auto notes = Fields(&skipped);
        const KLT_U32 notes_count = static_cast<KLT_U32>(notes.size());
        for (KLT_U32 i = 0; ok && i < notes_count; ++i) {
            const char *style = KLT_ReportOutput::GetHtmlSummaryStyle(i, notes_count);
            ok = out.WriteString(std::string("<tr><td") + style + ">" + Html(notes[i].first) + "</td><td" + style +
                                 ">" + Html(notes[i].second) + "</td></tr>");
        }
        if (!ok || !out.CloseHtmlTable())
            return Fail("KLT_SizeConsReport::SaveHtml: Cannot add report index");
    }

    for (const auto &[mode, classifier] : m_classifiers)
        if (!SaveCategoriesHtml(out, mode, classifier.get()))
            return 0;
    // The file counts as saved once the tail is written and Finish has succeeded. The path may be
    // null, hence the empty text for the log line.
    if (!out.WriteHtmlTail() || !out.Finish(&error)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::SaveHtml: Cannot close report file - %s", path ? path : "");
        return 0;
    }
    return 1;
}

// Writes the table of one mode. A failure to build the rows is logged here, while a failed write
// just returns 0, which SaveHtml passes on.
int KLT_SizeConsReport::SaveCategoriesHtml(KLT_ReportOutput &out, KLT_U32 mode, KLT_SizeClassifier *classifier)
{
    KLT_CatListEx list;
    if (!BuildRows(classifier, m_maxCategories, &list))
        return Fail("KLT_SizeConsReport::SaveCategoriesHtml: cannot build value list");
    std::string title = SectionTitle(mode);
    // Five columns; the last has no heading because it holds the bar. Each row below must supply
    // the same five cells, the fifth coming from Bar.
    if (!out.WriteHtmlCaption(title.c_str()) || !out.OpenHtmlTable("categories") ||
        !out.WriteString("<tr><th>" + Html(VRM_GetClsModeDescription(mode)) +
                         "</th><th width=100>Total Files</th><th width=100>Disk Space</th>"
                         "<th width=100>Percent</th><th width=120></th></tr>"))
        return 0;
    KLT_U32 row = 0;
    // The classifier's total, not the sum of the rows shown, is the base of the percents: 30 units
    // of 120 classified show as 25 percent.
    const KLT_U64 total = classifier->GetTotalSpace();
    for (auto *it = list.GetValueList()->GetHead(); it; it = it->next) {
        const tagKLT_CAT_VALUE *value = it->GetValue();
        double share = KLT_GetPercent(value->space, total);
        if (!out.WriteString(std::string("<tr") + KLT_ReportOutput::GetHtmlRowClass(row++) + "><td>" +
                             Html(value->name) + "</td><td>" + CountText(value->files) + "</td><td>" +
                             SizeText(value->space) + "</td><td>" + Decimal(share) + " %</td>" + Bar(share) + "</tr>"))
            return 0;
    }
    return out.CloseHtmlTable();
}

// ---- PDF --------------------------------------------------------------------------------------

int KLT_SizeConsReport::SavePdf(const char *path, KLT_SizeStats *stats)
{
    KLT_PdfDocument doc;
    char date[260];
    doc.SetHeaderLeft(m_title);
    doc.SetHeaderRight(KLT_GetDateStringEx(date, sizeof date, "-"));
    doc.SetFooterLeft(
        KLT_FormatText("%s v%s", m_config ? m_config->GetProductName() : "", KLT_OUTPUT_VERSION).c_str());
    doc.SetFooterRight(m_config ? m_config->GetProductUrl() : "");
    if (!doc.Init(0, m_title, m_config ? m_config->GetProductName() : "", m_title))
        return Fail("KLT_SizeConsReport::SavePdf: Cannot init PDF document.");
    KLT_ConfigObj summary("Summary");
    if (!BuildSummary(&summary, stats))
        return Fail("KLT_SizeConsReport::SavePdf: Cannot build report summary");
    // Opens the page for the summary and the index tables; each category section adds a page of
    // its own.
    if (!doc.AddPage())
        return Fail("KLT_SizeConsReport::SaveSummaryPdf: Cannot add PDF document page.");
    // Returns without a message, since AddFieldsPdf logs its own failures. SaveReportIndexPdf logs
    // nothing itself, so its caller does.
    if (!AddFieldsPdf(doc, m_title, &summary, "Property", "Value"))
        return 0;
    if (!SaveReportIndexPdf(doc, stats))
        return Fail("KLT_SizeConsReport::SavePdf: Cannot add report index");
    KLT_ConfigObj skipped("Skipped");
    // An empty m_skipped ends the test at once, so no table is added. Otherwise the fields must be
    // built before they can be drawn, and either step failing ends the save.
    if (!m_skipped.empty() && (!KLT_SkippedReportFields(m_skipped, &skipped) ||
                               !AddFieldsPdf(doc, KLT_SUMMARY_SKIPPED_CAPTION, &skipped, "Report", "Why")))
        return Fail("KLT_SizeConsReport::SavePdf: Cannot add report index");
    for (const auto &[mode, classifier] : m_classifiers)
        if (!SaveCategoriesPdf(doc, mode, classifier.get()))
            return 0;
    // The path is first used here, after all content is in place. A null or empty path is reported
    // in the same way as a failed save.
    if (!path || !*path || !doc.Save(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::SavePdf: Cannot save PDF document - %s", path ? path : "");
        return 0;
    }
    return 1;
}

// Draws any property list as a table of two columns; it serves both the summary and the skipped
// reports. The calls follow a fixed order: header opened, columns added, header closed, then rows,
// then Close. Each row must hold as many cells as there are columns.
int KLT_SizeConsReport::AddFieldsPdf(KLT_PdfDocument &doc, const char *caption, KLT_ConfigObj *fields,
                                     const char *name_column, const char *value_column)
{
    KLT_PdfTable table(&doc, caption, 0);
    if (!table.OpenHeader(18))
        return Fail("KLT_SizeConsReport::SaveSummaryPdf: Cannot open PDF table header.");
    table.AddColumn(140, name_column);
    table.AddColumn(160, value_column);
    if (!table.CloseHeader())
        return Fail("KLT_SizeConsReport::SaveSummaryPdf: Cannot close PDF table header.");
    for (const auto &[name, value] : Fields(fields)) {
        if (!table.OpenRow())
            return Fail("KLT_SizeConsReport::SaveSummaryPdf: Cannot open PDF table row.");
        table.AddDataText(name);
        table.AddDataText(value);
        if (!table.CloseRow())
            return Fail("KLT_SizeConsReport::SaveSummaryPdf: Cannot close PDF table row.");
    }
    if (!table.Close())
        return Fail("KLT_SizeConsReport::SaveSummaryPdf: Cannot close PDF table.");
    return 1;
}

// Hosts come first, then reports; if the hosts table fails, the reports table is not attempted.
int KLT_SizeConsReport::SaveReportIndexPdf(KLT_PdfDocument &doc, KLT_SizeStats *stats)
{
    return KLT_SizeReportSummaryPdf::AddHostsPdf(&doc, KLT_SUMMARY_HOSTS_CAPTION, stats) &&
           KLT_SizeReportSummaryPdf::AddReportsPdf(&doc, "Analysis Reports Included in Summary", &m_reports);
}

int KLT_SizeConsReport::SaveCategoriesPdf(KLT_PdfDocument &doc, KLT_U32 mode, KLT_SizeClassifier *classifier)
{
    KLT_CatListEx list;
    if (!BuildRows(classifier, m_maxCategories, &list))
        return Fail("KLT_SizeConsReport::SaveCategoriesPdfTable: cannot build value list");
    if (!doc.AddPage())
        return 0;
    std::string title = SectionTitle(mode);
    {
        // The inner block ends the chart's life before the table starts to draw on the same
        // document.
        KLT_PdfPieChart chart(&doc, title.c_str(), KLT_SUMMARY_UNITS_SPACE, 180, 100);
        // The slices come from the category list, while the table below reads the value list cut
        // to m_maxCategories, so the two need not have the same number of entries. A category may
        // lack a name, which becomes an empty text.
        for (KLT_U32 i = 0; i < list.GetCatCount(); ++i) {
            const tagKLT_CLS_CATEGORY *cat = list.GetCatList()[i];
            if (!chart.AddValue(cat->name ? cat->name : "", static_cast<double>(cat->space), 0.0))
                return 0;
        }
        if (!chart.Close())
            return 0;
    }
    KLT_PdfTable table(&doc, title.c_str(), 1);
    if (!table.OpenHeader(18))
        return Fail("KLT_SizeConsReport::SaveCategoriesPdfTable: Cannot open PDF table header.");
    // The rows below add their cells in this order: name, files, space, percent.
    table.AddColumn(0, VRM_GetClsModeDescription(mode));
    table.AddColumn(80, "Total Files");
    table.AddColumn(80, "Disk Space");
    table.AddColumn(80, "Percent");
    if (!table.CloseHeader())
        return Fail("KLT_SizeConsReport::SaveCategoriesPdfTable: Cannot close PDF table header.");
    const KLT_U64 total = classifier->GetTotalSpace();
    for (auto *it = list.GetValueList()->GetHead(); it; it = it->next) {
        const tagKLT_CAT_VALUE *value = it->GetValue();
        if (!table.OpenRow())
            return Fail("KLT_SizeConsReport::SaveCategoriesPdfTable: Cannot open PDF table row.");
        table.AddDataText(value->name);
        // The format has to follow the type of files: widening that field needs another macro than
        // PRIu32.
        table.AddDataString("%" PRIu32, value->files);
        table.AddDataText(SizeText(value->space).c_str());
        // The percent is drawn as a bar in the cell, so the PDF table has no separate bar column
        // as the HTML one has.
        table.AddDataProgress(kBarWidth, KLT_GetPercent(value->space, total));
        if (!table.CloseRow())
            return Fail("KLT_SizeConsReport::SaveCategoriesPdfTable: Cannot close PDF table row.");
    }
    if (!table.Close())
        return Fail("KLT_SizeConsReport::SaveCategoriesPdfTable: Cannot close PDF table.");
    return 1;
}

// ---- Excel ------------------------------------------------------------------------------------

int KLT_SizeConsReport::SaveExcel(const char *path, KLT_SizeStats *stats)
{
    KLT_ExcelWorkbook book(m_config, "KLT_SizeConsReport::SaveExcel");
    if (!book.Open(path, 0)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportSummaryExcel::DoExport: cannot create Excel workbook file - %s",
                   path ? path : "");
        return 0;
    }
    // The workbook is open from here on, so each failing path calls Discard before it returns, and
    // Close is left for success. The document properties take writable char pointers, hence the
    // local strings, which must outlive the call that sets them.
    std::string title = KLT_ExcelPlainText(m_title);
    std::string author = KLT_ExcelPlainText(m_config ? m_config->GetProductName() : "");
    std::string category = "Disk Space Analysis";
    // Zeroed, so that the properties not set below are null and libxlsxwriter leaves them out.
    lxw_doc_properties properties = {};
    properties.title = title.data();
    properties.subject = title.data();
    properties.author = author.data();
    properties.category = category.data();
    properties.keywords = category.data();
    workbook_set_properties(book.GetWorkbook(), &properties);

    std::string sheet_name;
    lxw_worksheet *sheet = book.AddWorksheet("Summary", m_title, 4, &sheet_name);
    if (!sheet) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::AddWorksheet: cannot add worksheet - %s", "Summary");
        book.Discard();
        return 0;
    }
    // Columns count from 0 in libxlsxwriter. Column 0 is a narrow margin, and the tables start in
    // column 1.
    worksheet_set_column(sheet, 0, 0, 3, nullptr);
    worksheet_set_column(sheet, 1, 1, 40, nullptr);
    worksheet_set_column(sheet, 2, 2, 30, nullptr);
    worksheet_set_column(sheet, 3, 6, 20, nullptr);
    KLT_ConfigObj summary("Summary");
    if (!BuildSummary(&summary, stats)) {
        book.Discard();
        return Fail("KLT_SizeConsReport::SavePdf: Cannot build report summary");
    }
    // The third row of the sheet, as rows count from 0. Each table gets the address of row and
    // moves it on, so the next one starts below it; the calls must therefore keep the order in
    // which the tables should appear.
    KLT_U32 row = 2;
    if (!KLT_SizeReportSummaryExcel::AddSummaryExcel(&book, sheet, m_title, &summary, &row) ||
        !KLT_SizeReportSummaryExcel::AddHostsExcel(&book, sheet, sheet_name.c_str(), KLT_SUMMARY_HOSTS_CAPTION, stats,
                                                   &row) ||
        !KLT_SizeReportSummaryExcel::AddReportsExcel(&book, sheet, "Disk Space Analysis Reports Included in Summary",
                                                     &m_reports, &row)) {
        book.Discard();
        return 0;
    }
    KLT_ConfigObj skipped("Skipped");
    if (!m_skipped.empty() &&
        (!KLT_SkippedReportFields(m_skipped, &skipped) ||
         !KLT_SizeReportSummaryExcel::AddSummaryExcel(&book, sheet, KLT_SUMMARY_SKIPPED_CAPTION, &skipped, &row))) {
        book.Discard();
        return 0;
    }
    for (const auto &[mode, classifier] : m_classifiers)
        if (!AddCategoriesExcel(book, mode, classifier.get())) {
            // AddCategoriesExcel returns 0 without discarding the workbook, so that is done here.
            book.Discard();
            return 0;
        }
    KLT_U32 error = 0;
    // libxlsxwriter assembles the file when the workbook is closed, so whether the save worked is
    // known only from this result.
    return book.Close(&error);
}

// Adds a worksheet for one mode: a pie chart if there are at least two rows, then the table it
// reads. On failure the workbook stays open for the caller to discard.
int KLT_SizeConsReport::AddCategoriesExcel(KLT_ExcelWorkbook &book, KLT_U32 mode, KLT_SizeClassifier *classifier)
{
    KLT_CatListEx list;
    if (!BuildRows(classifier, m_maxCategories, &list))
        return Fail("KLT_SizeConsReport::SaveCategoriesHtml: cannot build value list");
    std::string caption = std::string(VRM_GetClsModeDescription(mode)) + "s";
    std::string sheet_name;
    lxw_worksheet *sheet = book.AddWorksheet(caption.c_str(), m_title, 4, &sheet_name);
    if (!sheet) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeConsReport::AddWorksheet: cannot add worksheet - %s", sheet_name.c_str());
        return 0;
    }
    worksheet_set_column(sheet, 0, 0, 3, nullptr);
    worksheet_set_column(sheet, 1, 1, 40, nullptr);
    worksheet_set_column(sheet, 2, 2, 30, nullptr);
    worksheet_set_column(sheet, 3, 5, 20, nullptr);
    std::string title = KLT_ExcelText(SectionTitle(mode).c_str());
    const KLT_U32 rows = list.GetValueList()->Count();
    KLT_U32 row = 2;
    // A pie of one slice would show nothing, so with one row or none the table moves up to row 2.
    // With a chart, the caption is at row 2 + 17 = 19, the header at 21 and the first data row at
    // 22, which is what first works out to; five rows then end at 26. A change to the layout below
    // must change this sum too.
    if (rows > 1) {
        // The chart reads the table below it: categories in column 1, percents in column 5.
        const KLT_U32 first = row + 17 + 3, last = first + rows - 1;
        lxw_chart *chart = workbook_add_chart(book.GetWorkbook(), LXW_CHART_PIE);
        // The ranges are null here because they are set by row and column further down. A missing
        // chart also leaves series null, so one test covers both.
        lxw_chart_series *series = chart ? chart_add_series(chart, nullptr, nullptr) : nullptr;
        if (!series)
            return 0;
        chart_title_set_name(chart, title.c_str());
        // The ranges need the name the sheet was given by AddWorksheet, which may not be the
        // caption asked for.
        chart_series_set_categories(series, sheet_name.c_str(), first, 1, last, 1);
        chart_series_set_values(series, sheet_name.c_str(), first, 5, last, 5);
        chart_series_set_name(series, title.c_str());
        chart_set_style(chart, 10);
        lxw_chart_options options = {};
        // The default chart of libxlsxwriter is 480 by 288 pixels, so the height becomes about
        // 320. At the default 20 pixels a row that is 16 rows, which fits in the 17 set aside.
        options.x_scale = 1.947;
        options.y_scale = 1.11;
        if (worksheet_insert_chart_opt(sheet, row, 1, chart, &options) != LXW_NO_ERROR)
            return 0;
        row += 17;
    }
    worksheet_write_string(sheet, row, 1, title.c_str(), book.GetFormat(KLT_XLS_CAPTION));
    row += 2;
    lxw_format *header = book.GetFormat(KLT_XLS_HEADER);
    worksheet_write_string(sheet, row, 1, "Category", header);
    // Column 2 holds no value; the blank cell carries the format, so that the header style runs on
    // without a gap. The data rows do the same.
    worksheet_write_blank(sheet, row, 2, header);
    worksheet_write_string(sheet, row, 3, "Total Files", header);
    worksheet_write_string(sheet, row, 4, "Disk Space", header);
    worksheet_write_string(sheet, row, 5, "Percent", header);
    ++row;
    const KLT_U64 total = classifier->GetTotalSpace();
    // Counts down to spot the final row, which gets the formats ending in LAST. With three rows it
    // goes 2, 1, 0, and the third row is the last.
    KLT_U32 left = rows;
    for (auto *it = list.GetValueList()->GetHead(); it; it = it->next, ++row) {
        const tagKLT_CAT_VALUE *value = it->GetValue();
        const bool last = --left == 0;
        lxw_format *text = book.GetFormat(last ? KLT_XLS_TEXT_LAST : KLT_XLS_TEXT);
        worksheet_write_string(sheet, row, 1, KLT_ExcelText(value->name).c_str(), text);
        worksheet_write_blank(sheet, row, 2, text);
        // Count and space go in as formatted text, but the percent has to be a real number,
        // because the pie chart takes its values from column 5.
        worksheet_write_string(sheet, row, 3, CountText(value->files).c_str(), text);
        worksheet_write_string(sheet, row, 4, SizeText(value->space).c_str(), text);
        worksheet_write_number(sheet, row, 5, KLT_GetPercent(value->space, total),
                               book.GetFormat(last ? KLT_XLS_DECIMAL_LAST : KLT_XLS_DECIMAL));
    }
    return 1;
}
