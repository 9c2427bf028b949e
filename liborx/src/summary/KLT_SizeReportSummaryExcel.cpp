/*
 * Writes the size summary as an Excel workbook through libxlsxwriter. Init opens the workbook with
 * its "Summary" sheet, BeginReport and AddNotes each add a further sheet and make it the current
 * one, and the other Add methods write a captioned table to whichever sheet is current. The
 * members m_sheet, m_sheetName and m_row hold that shared position, so the order of calls decides
 * where a table lands. Pie charts take their data from table cells written just before, and Close
 * ends the file.
 */
#include "KLT_SizeReportSummaryExcel.h"

#include "KLT_Report.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_SummaryText.h"
#include "VRM_Config.h"

#include <cinttypes>
#include <initializer_list>

using namespace klt_summary;

namespace {

// The variant of a format for the last row of a table is taken from the next role number. A role
// passed with last set therefore needs that variant right behind it, and a new role put between
// the two would give last rows the wrong format.
lxw_format *Format(KLT_ExcelWorkbook *book, KLT_U32 role, bool last) { return book->GetFormat(last ? role + 1 : role); }

void Text(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, KLT_U32 row, lxw_col_t col, const char *text,
          KLT_U32 role, bool last = false)
{
    worksheet_write_string(sheet, row, col, KLT_ExcelText(text).c_str(), Format(book, role, last));
}

void Number(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, KLT_U32 row, lxw_col_t col, double value, KLT_U32 role,
            bool last)
{
    worksheet_write_number(sheet, row, col, value, Format(book, role, last));
}

// A column header from column 1 on.
void Header(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, KLT_U32 row, std::initializer_list<const char *> captions)
{
    // Column 0 stays free as a margin, which the sheets set to width 3. An empty caption still
    // gets a blank cell with the header format, so the header band has no gap.
    lxw_col_t col = 1;
    for (const char *c : captions) {
        if (*c)
            Text(book, sheet, row, col, c, KLT_XLS_HEADER);
        else
            worksheet_write_blank(sheet, row, col, book->GetFormat(KLT_XLS_HEADER));
        ++col;
    }
}

// A pie chart over the rows first..last of the sheet (categories and values in those columns).
int InsertPie(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *sheet_name, const char *title,
              KLT_U32 first, KLT_U32 last, lxw_col_t categories, lxw_col_t values, KLT_U32 at, double x_scale,
              double y_scale)
{
    // The workbook owns the chart, so the early returns below have nothing to free.
    lxw_chart *chart = workbook_add_chart(book->GetWorkbook(), LXW_CHART_PIE);
    if (!chart)
        return 0;
    std::string name = KLT_ExcelPlainText(title);
    chart_title_set_name(chart, name.c_str());
    // The series is created without range formulas; the calls below set its ranges from row and
    // column numbers instead.
    lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
    if (!series)
        return 0;
    // Each range is a single column, hence the same column as start and end. Rows and columns
    // count from 0 here: rows 5 to 7 of column 1 are B6 to B8 in Excel.
    chart_series_set_categories(series, sheet_name, first, categories, last, categories);
    chart_series_set_values(series, sheet_name, first, values, last, values);
    chart_series_set_name(series, name.c_str());
    chart_set_style(chart, 10);
    lxw_chart_options options = {};
    options.x_offset = 0;
    options.y_offset = 0;
    options.x_scale = x_scale;
    options.y_scale = y_scale;
    // The top left corner of the chart goes to column 1 of the row given by at. The library's
    // error code is turned into this class's convention, 1 for success and 0 for failure.
    return worksheet_insert_chart_opt(sheet, at, 1, chart, &options) == LXW_NO_ERROR;
}

} // namespace

KLT_SizeReportSummaryExcel::KLT_SizeReportSummaryExcel(VRM_Config *config, KLT_SizeConfigUser *user,
                                                       KLT_ConfigObj *object, KLT_Event *stop)
    : KLT_SizeReportSummary("KLT_SizeReportSummaryExcel", config, user, object, stop),
      m_book(config, "KLT_SizeReportSummaryExcel::DoExport")
{
}

KLT_SizeReportSummaryExcel::~KLT_SizeReportSummaryExcel() = default;

// The sheet pointers are cleared before the workbook is opened, so after a failed Open the table
// methods find no sheet and return 0.
int KLT_SizeReportSummaryExcel::Init(const char *path, const char *title, KLT_U32 chart_flags, KLT_U32 days)
{
    SetFlags(chart_flags, days);
    m_summarySheet = m_sheet = nullptr;
    // Rows are streamed: every sheet is written from top to bottom, the "Summary" sheet first.
    if (!m_book.Open(path, 1, "cannot create Excel workbook file"))
        return 0;
    // The property structure holds bare pointers, so both strings are kept in locals that outlive
    // the call to workbook_set_properties.
    std::string text = KLT_ExcelPlainText(title);
    std::string author = KLT_ExcelPlainText(m_config ? m_config->GetProductName() : "");
    lxw_doc_properties properties = {};
    properties.title = text.data();
    properties.subject = text.data();
    properties.author = author.data();
    properties.category = const_cast<char *>("Disk Space Analysis");
    properties.keywords = const_cast<char *>("Disk Space Analysis");
    workbook_set_properties(m_book.GetWorkbook(), &properties);
    // "Summary" is taken from the start: a report of that command name gets "Summary_1".
    m_sheet = m_book.AddWorksheet("Summary", title, 3, &m_sheetName);
    // Without its first sheet the whole workbook is given up. BeginReport and AddNotes, in
    // contrast, leave the workbook open when their sheet cannot be added.
    if (!m_sheet) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportSummaryExcel::AddWorksheet: cannot add worksheet - %s",
                   m_sheetName.c_str());
        m_book.Discard();
        return 0;
    }
    m_summarySheet = m_sheet;
    // The host and report tables fill columns 1 to 6, so widths are set that far. A wider table
    // would need more columns set here.
    worksheet_set_column(m_sheet, 0, 0, 3, nullptr);
    worksheet_set_column(m_sheet, 1, 1, 40, nullptr);
    worksheet_set_column(m_sheet, 2, 2, 30, nullptr);
    worksheet_set_column(m_sheet, 3, 6, 20, nullptr);
    m_row = 2;
    return 1;
}

// The sheets belong to the workbook, so the pointers are cleared before it is closed, and a later
// table call is refused instead of using a stale sheet. The error code stays local; the caller
// sees just the result.
int KLT_SizeReportSummaryExcel::Close()
{
    KLT_U32 error = 0;
    m_summarySheet = m_sheet = nullptr;
    return m_book.Close(&error);
}

// Directs the tables that follow to a sheet for this report and starts again at row 2. If the
// sheet cannot be added, m_sheet is null, so those tables are refused and do not end up on the
// previous sheet.
int KLT_SizeReportSummaryExcel::BeginReport(KLT_SizeReport *report)
{
    if (!m_book.GetWorkbook())
        return 0;
    std::string title = std::string(report->GetCommandName()) + " - " + report->GetReportTitle();
    m_sheet = m_book.AddWorksheet(report->GetCommandName(), title.c_str(), 3, &m_sheetName);
    if (!m_sheet) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportSummaryExcel::AddWorksheet: cannot add worksheet - %s",
                   m_sheetName.c_str());
        return 0;
    }
    worksheet_set_column(m_sheet, 0, 0, 3, nullptr);
    worksheet_set_column(m_sheet, 1, 1, 40, nullptr);
    worksheet_set_column(m_sheet, 2, 4, 30, nullptr);
    m_row = 2;
    return 1;
}

// Works on the book, sheet and row it is given and touches no member state itself. On entry *row
// is where the caption goes; on return it leaves one blank row after the table. With *row = 2 and
// three fields, the caption is in row 2, the header in row 4, the fields in rows 5 to 7, and *row
// becomes 9.
int KLT_SizeReportSummaryExcel::AddSummaryExcel(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *title,
                                                KLT_ConfigObj *fields, KLT_U32 *row)
{
    if (!book || !sheet)
        return 0;
    KLT_U32 r = *row;
    Text(book, sheet, r, 1, title, KLT_XLS_CAPTION);
    Header(book, sheet, r + 2, {"Status", "Value"});
    auto rows = Fields(fields);
    KLT_U32 at = r + 3;
    for (size_t i = 0; i < rows.size(); ++i, ++at) {
        bool last = i + 1 == rows.size();
        Text(book, sheet, at, 1, rows[i].first, KLT_XLS_TEXT, last);
        Text(book, sheet, at, 2, rows[i].second, KLT_XLS_TEXT, last);
    }
    *row = at + 1;
    return 1;
}

// Writes one row per host and, from two hosts on, a pie of their shares below the table. The
// sheet_name must be the name of the sheet passed in, because the chart refers to its cells by
// that name.
int KLT_SizeReportSummaryExcel::AddHostsExcel(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *sheet_name,
                                              const char *title, KLT_SizeStats *stats, KLT_U32 *row)
{
    if (!book || !sheet)
        return 0;
    KLT_U32 r = *row;
    Text(book, sheet, r, 1, title, KLT_XLS_CAPTION);
    Header(book, sheet, r + 2, {"Host Name", "Last Report", "Reports", "File Count", "Disk Space", "Disk Space (%)"});
    const KLT_U32 first = r + 3;
    KLT_U32 at = first;
    for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next, ++at) {
        const KLT_SizeStatsHost *host = it->GetValue();
        bool last = it->next == nullptr;
        Text(book, sheet, at, 1, host->GetHostName(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 2, KLT_GetSummaryLastReport(host).c_str(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 3, std::to_string(host->GetReportCount()).c_str(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 4, CountText(host->GetTotalFiles()).c_str(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 5, SizeText(host->GetTotalSpace()).c_str(), KLT_XLS_TEXT, last);
        // The share is stored as a number because the pie reads its slices from column 6. The
        // other columns hold text that is already formatted.
        Number(book, sheet, at, 6, KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace()), KLT_XLS_DECIMAL,
               last);
    }
    // at: the row after the last host.
    if (stats->GetHostCount() > 1) {
        // A single host would give a one-slice pie, so it gets none. For two hosts in rows 12 and
        // 13, at is 14, the chart starts in row 15 and *row becomes 36. At the library's default
        // sizes, 288 pixels times 1.4 is about 403, which covers 21 rows of 20 pixels.
        if (!InsertPie(book, sheet, sheet_name, title, first, at - 1, 1, 6, at + 1, 2.25, 1.4))
            return 0;
        *row = at + 1 + 21;
    } else {
        *row = at + 1;
    }
    return 1;
}

// Lists the reports in the order of the given list, one row each. Counts and sizes go in as
// formatted text, so Excel does not treat them as numbers.
int KLT_SizeReportSummaryExcel::AddReportsExcel(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *title,
                                                KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 *row)
{
    if (!book || !sheet)
        return 0;
    KLT_U32 r = *row;
    Text(book, sheet, r, 1, title, KLT_XLS_CAPTION);
    Header(book, sheet, r + 2, {"Host Name", "Command Name", "Report Date", "Report Time", "File Count", "Disk Space"});
    KLT_U32 at = r + 3;
    for (auto *it = reports->GetHead(); it; it = it->next, ++at) {
        const KLT_SizeReportInfo *info = it->GetValue();
        bool last = it->next == nullptr;
        Text(book, sheet, at, 1, info->GetHostName(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 2, info->GetCommandName(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 3, info->GetDate(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 4, info->GetTime(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 5, CountText(info->GetTotalFiles()).c_str(), KLT_XLS_TEXT, last);
        Text(book, sheet, at, 6, SizeText(info->GetTotalSpace()).c_str(), KLT_XLS_TEXT, last);
    }
    return 1;
}

int KLT_SizeReportSummaryExcel::AddSummary(const char *caption, KLT_ConfigObj *fields)
{
    return AddSummaryExcel(&m_book, m_sheet, caption, fields, &m_row);
}

// Puts the notes on a sheet of their own, with a wide second column for the text. That sheet stays
// current afterwards, so tables meant for an earlier sheet have to be written before this call.
int KLT_SizeReportSummaryExcel::AddNotes(const char *caption, KLT_ConfigObj *fields)
{
    if (!m_book.GetWorkbook())
        return 0;
    m_sheet = m_book.AddWorksheet("Not Included", caption, 3, &m_sheetName);
    if (!m_sheet) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReportSummaryExcel::AddWorksheet: cannot add worksheet - %s",
                   m_sheetName.c_str());
        return 0;
    }
    worksheet_set_column(m_sheet, 0, 0, 3, nullptr);
    worksheet_set_column(m_sheet, 1, 1, 40, nullptr);
    worksheet_set_column(m_sheet, 2, 2, 80, nullptr);
    m_row = 2;
    return AddSummaryExcel(&m_book, m_sheet, caption, fields, &m_row);
}

int KLT_SizeReportSummaryExcel::AddHosts(const char *caption, KLT_SizeStats *stats)
{
    // m_sheetName is the name AddWorksheet reported back, which can differ from the one asked for;
    // the chart ranges need the actual one.
    return AddHostsExcel(&m_book, m_sheet, m_sheetName.c_str(), caption, stats, &m_row);
}

int KLT_SizeReportSummaryExcel::AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports)
{
    return AddReportsExcel(&m_book, m_sheet, caption, reports, &m_row);
}

// The caption is the path of the tree, or a fixed text if that path is empty. Unlike the host
// table, counts and sizes are stored as numbers here, with the display left to the cell format.
int KLT_SizeReportSummaryExcel::AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count)
{
    if (!m_sheet)
        return 0;
    std::string path = KLT_GetSummaryTreePath(tree);
    const KLT_U32 r = m_row;
    Text(&m_book, m_sheet, r, 1, path.empty() ? KLT_SUMMARY_TREE_CAPTION : path.c_str(), KLT_XLS_CAPTION);
    Header(&m_book, m_sheet, r + 2, {"Name", "File Count", "Disk Space", "Disk Space (%)"});
    auto items = KLT_CollectSummaryItems(report, tree, count, KLT_SUMMARY_ALL);
    KLT_U32 at = r + 3;
    for (size_t i = 0; i < items.size(); ++i, ++at) {
        const KLT_SummaryItem &item = items[i];
        bool last = i + 1 == items.size();
        Text(&m_book, m_sheet, at, 1, item.item->GetName(), KLT_XLS_TEXT, last);
        Number(&m_book, m_sheet, at, 2, item.files, KLT_XLS_COUNT, last);
        // Excel numbers are doubles, so sizes are exact up to 2^53 bytes.
        Number(&m_book, m_sheet, at, 3, static_cast<double>(item.space), KLT_XLS_COUNT, last);
        Number(&m_book, m_sheet, at, 4, item.share, KLT_XLS_DECIMAL, last);
    }
    m_row = at + 1;
    return 1;
}

// Writes the categories as a table and draws a pie from it. Column 2 is left blank, so value and
// share stand in columns 3 and 4, where AddSizeTree has its size and share.
int KLT_SizeReportSummaryExcel::AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values)
{
    if (!m_sheet)
        return 0;
    const char *what = units == KLT_SUMMARY_UNITS_SPACE ? "Disk Space" : "File Count";
    const std::string share_caption = std::string(what) + " (%)";
    const KLT_U32 r = m_row;
    Text(&m_book, m_sheet, r, 1, caption, KLT_XLS_CAPTION);
    Header(&m_book, m_sheet, r + 2, {"Category", "", what, share_caption.c_str()});
    // An empty set of values counts as success and leaves the caption and header alone.
    if (!values || !values->Count())
        return 1;
    KLT_SummaryPie pie;
    KLT_BuildSummaryPie(values, &pie);
    auto value = [units](KLT_U64 v) { return units == KLT_SUMMARY_UNITS_SPACE ? SizeText(v) : CountText(v); };
    const KLT_U32 first = r + 3;
    KLT_U32 at = first;
    auto row = [&](const std::string &name, KLT_U64 v, double share, bool last) {
        Text(&m_book, m_sheet, at, 1, name.c_str(), KLT_XLS_TEXT, last);
        worksheet_write_blank(m_sheet, at, 2, Format(&m_book, KLT_XLS_TEXT, last));
        Text(&m_book, m_sheet, at, 3, value(v).c_str(), KLT_XLS_TEXT, last);
        Number(&m_book, m_sheet, at, 4, share, KLT_XLS_DECIMAL, last);
        ++at;
    };
    // The closing format belongs to the final row of the table: the last category if nothing was
    // grouped, otherwise the row for the others written below.
    for (size_t i = 0; i < pie.rows.size(); ++i)
        row(pie.rows[i].name, pie.rows[i].value, pie.rows[i].share, !pie.othersCount && i + 1 == pie.rows.size());
    if (pie.othersCount)
        row(pie.GetOthersName(), pie.othersValue, pie.othersShare, true);
    // at: the row after the table.
    if (at - first > 1) {
        // Two or more rows are needed for a pie. With three rows starting at 5, at is 8, the
        // series covers rows 5 to 7, the chart starts in row 9 and m_row becomes 26, which is
        // below the chart at default row height.
        if (!InsertPie(&m_book, m_sheet, m_sheetName.c_str(), caption, first, at - 1, 1, 4, at + 1, 1.937, 1.11))
            return 0;
        m_row = at + 18;
    } else {
        m_row = at;
    }
    return 1;
}
