/*
 * Builds a workbook with one sheet that holds the summary and, below it, the list of changes.
 * SaveReport opens the workbook and sets its properties, then lends it to the helpers through
 * m_book. AddWorksheet sets m_sheet and the first free row, and AddSummary and AddChangeList each
 * start at m_nextRow and move it on, so they must run in that order. Rows and columns count from
 * 0. If a helper fails, the workbook is discarded instead of closed.
 */
#include "KLT_SizeChangeReportExcel.h"

#include "KLT_ConfigObj.h"
#include "KLT_ExcelWorkbook.h"
#include "KLT_Report.h"
#include "KLT_SizeChangeReport.h"
#include "VRM_Config.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

const char kSource[] = "KLT_ClsReportSummaryExcel::DoExport";

void WriteText(lxw_worksheet *sheet, KLT_U32 row, lxw_col_t column, const char *text, lxw_format *format)
{
    // The converted text is a temporary that lives until this call has returned, so its pointer is
    // valid throughout.
    worksheet_write_string(sheet, row, column, KLT_ExcelText(text).c_str(), format);
}

} // namespace

KLT_SizeChangeReportExcel::KLT_SizeChangeReportExcel(VRM_Config *config, VRM_ConfigUser *config_user,
                                                     KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    m_nValid = 1;
}

int KLT_SizeChangeReportExcel::SaveReport(const KLT_SizeChangeReport *report, const char *path)
{
    if (!report)
        return 0;
    KLT_ExcelWorkbook book(m_config, kSource);
    // The pending file is made at once, so an unwritable folder fails here.
    if (!book.Open(path, 1, "cannot create Excel workbook file"))
        return 0;
    // The library takes the texts as writable pointers; it only copies them.
    std::string title = KLT_ExcelPlainText(report->GetReportTitle());
    std::string author = KLT_ExcelPlainText(m_config ? m_config->GetProductName() : "");
    std::string category = "File Classification", keywords = "File Classification, Disk Space Analysis";
    // Zeroed first, so the properties not set below stay null and the library treats them as
    // absent.
    lxw_doc_properties properties = {};
    properties.title = title.data();
    properties.subject = title.data();
    properties.author = author.data();
    properties.category = category.data();
    properties.keywords = keywords.data();
    workbook_set_properties(book.GetWorkbook(), &properties);

    m_book = &book;
    // The result is kept so that both member pointers can be cleared on success and failure alike;
    // they refer to the local book and its sheet.
    int ok = DoSaveReport(report);
    m_book = nullptr;
    m_sheet = nullptr;
    if (!ok) {
        // A workbook without its sheet is no change report: nothing is written.
        book.Discard();
        return 0;
    }
    KLT_U32 error = 0;
    return book.Close(&error);
}

int KLT_SizeChangeReportExcel::DoSaveReport(const KLT_SizeChangeReport *report)
{
    const char *title = report->GetReportTitle();
    // AddWorksheet fills m_sheet and m_nextRow through the pointers passed here, before AddSummary
    // reads them.
    return AddWorksheet(title, "Change Report", &m_sheet, &m_nextRow) && AddSummary(title, report->GetResults()) &&
           AddChangeList(report);
}

int KLT_SizeChangeReportExcel::AddWorksheet(const char *title, const char *name, lxw_worksheet **sheet,
                                            KLT_U32 *next_row)
{
    *sheet = m_book->AddWorksheet(name, title, 2);
    if (!*sheet) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportExcel::AddWorksheet: cannot add worksheet - %s", name);
        return 0;
    }
    // Column 0 is a narrow left margin; the tables begin in column 1. The widths are in
    // characters, and the wide column takes the descriptions.
    worksheet_set_column(*sheet, 0, 0, 3, nullptr);
    worksheet_set_column(*sheet, 1, 1, 60, nullptr);
    worksheet_set_column(*sheet, 2, 2, 20, nullptr);
    worksheet_set_column(*sheet, 3, 3, 20, nullptr);
    *next_row = 2;
    return 1;
}

int KLT_SizeChangeReportExcel::AddSummary(const char *title, const KLT_ConfigObj *results)
{
    // Starting at row 2, the caption is on row 2, row 3 stays blank, the headings are on row 4 and
    // the fields begin on row 5. Six fields fill rows 5 to 10.
    KLT_U32 row = m_nextRow;
    WriteText(m_sheet, row, 1, title, m_book->GetFormat(KLT_XLS_CAPTION));
    worksheet_write_string(m_sheet, row + 2, 1, "Status", m_book->GetFormat(KLT_XLS_HEADER));
    worksheet_write_string(m_sheet, row + 2, 2, "Value", m_book->GetFormat(KLT_XLS_HEADER));
    row += 3;
    for (KLT_Field *field = results->GetHead(); field; field = field->GetNext(), ++row) {
        // The last field gets its own format, chosen by looking ahead for a next one.
        lxw_format *format = m_book->GetFormat(field->GetNext() ? KLT_XLS_TEXT : KLT_XLS_TEXT_LAST);
        WriteText(m_sheet, row, 1, field->GetName(), format);
        WriteText(m_sheet, row, 2, field->GetValue() ? field->GetValue() : "", format);
    }
    // The loop leaves row just below the last field, and one more row is kept blank. After six
    // fields row is 11, so the change list starts on row 12.
    m_nextRow = row + 1;
    return 1;
}

int KLT_SizeChangeReportExcel::AddChangeList(const KLT_SizeChangeReport *report)
{
    KLT_U32 row = m_nextRow;
    char caption[64];
    std::snprintf(caption, sizeof caption, "%" PRIu32 " Changes Detected", report->GetChangeCount());
    WriteText(m_sheet, row, 1, caption, m_book->GetFormat(KLT_XLS_CAPTION));
    worksheet_write_string(m_sheet, row + 2, 1, "Description", m_book->GetFormat(KLT_XLS_HEADER));
    worksheet_write_string(m_sheet, row + 2, 2, "Change", m_book->GetFormat(KLT_XLS_HEADER));
    worksheet_write_string(m_sheet, row + 2, 3, "Percent", m_book->GetFormat(KLT_XLS_HEADER));
    // With the caption on row 12, the headings are on row 14 and the first change is on row 15.
    row += 3;
    for (auto *item = report->GetChangeList()->GetHead(); item; item = item->next, ++row) {
        // Tested before the row is written. A list that does not fit fails as a whole, and
        // SaveReport then discards the workbook rather than keep a shortened list.
        if (row >= KLT_XLS_MAX_ROWS) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportExcel::AddChangeList: too many changes for one sheet");
            return 0;
        }
        const KLT_SizeChange *change = item->GetValue();
        lxw_format *format = m_book->GetFormat(item->next ? KLT_XLS_TEXT : KLT_XLS_TEXT_LAST);
        WriteText(m_sheet, row, 1, change->BuildDescription().c_str(), format);
        // Amount and percentage are written as text, so the cells show exactly what the change
        // object builds and hold no numbers to calculate with.
        WriteText(m_sheet, row, 2, change->BuildChangeString().c_str(), format);
        WriteText(m_sheet, row, 3, change->BuildPercentString().c_str(), format);
    }
    m_nextRow = row;
    return 1;
}
