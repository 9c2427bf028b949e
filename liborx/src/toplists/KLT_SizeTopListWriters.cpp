// The documents of the top lists: HTML, text, CSV, PDF and Excel, largest entry first.
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"

#include "KLT_DateRecord.h"
#include "KLT_ExcelWorkbook.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_PdfTable.h"
#include "KLT_Report.h"
#include "KLT_ReportOutput.h"
#include "VRM_Config.h"
#include "VRM_Product.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

KLT_U32 ProductType(VRM_Config *config)
{
    return config ? config->GetProductType() : 0;
}

const char *Owner(const char *name)
{
    return name && name[0] ? name : "---";
}

std::string Time(KLT_AbsTime time)
{
    char buffer[260];
    return KLT_FormatAbsTime(time, buffer, sizeof buffer);
}

std::string Size(KLT_U64 bytes)
{
    char buffer[260];
    return KLT_FormatSize(bytes, buffer, sizeof buffer);
}

std::string Number(const char *format, KLT_U64 value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// "<td>text</td>" with the text escaped.
void Cell(std::string &line, const char *text)
{
    line += "<td>";
    KLT_AppendHtmlString(line, text);
    line += "</td>";
}

// The text and CSV writers: a record per line; the failure messages of the Part.
int WriteRecords(KLT_ReportOutput &out, const std::string &where, const char *path,
                 const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        if (!out.WriteString(line)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot write file - %s", where.c_str(), path);
            out.Discard();
            return 0;
        }
    KLT_U32 error = 0;
    if (!out.Finish(&error)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot write file - %s", where.c_str(), path);
        return 0;
    }
    return 1;
}

// Page texts and document information of a top-list PDF.
int InitPdf(KLT_PdfDocument *doc, VRM_Config *config, const char *title)
{
    char date[260];
    KLT_GetDateStringEx(date, sizeof date, "-");
    doc->SetHeaderLeft(title);
    doc->SetHeaderRight(date);
    std::string footer = KLT_FormatText("%s v%s", config ? config->GetProductName() : "", KLT_OUTPUT_VERSION);
    doc->SetFooterLeft(footer.c_str());
    doc->SetFooterRight(config ? config->GetProductUrl() : "");
    std::string author = KLT_FormatText("%s v%s", VRM_GetProductName(ProductType(config)), KLT_OUTPUT_VERSION);
    return doc->Init(1, title, author.c_str(), "Disk Space Analysis, Disk Space Usage, Top Directories Report");
}

// Workbook, properties and the one sheet of a top-list workbook; null sheet (the workbook
// dropped, logged) on failure.
lxw_worksheet *InitXls(KLT_ExcelWorkbook *book, VRM_Config *config, const std::string &where, const char *path,
                       const char *name, const char *report_name, std::string *keep[5])
{
    if (!book->Open(path, 1)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: cannot create Excel workbook file - %s", where.c_str(), path ? path : "");
        return nullptr;
    }
    *keep[0] = name;
    *keep[1] = KLT_ExcelText(config ? config->GetProductName() : "");
    *keep[2] = report_name;
    lxw_doc_properties properties = {};
    properties.title = keep[0]->data();
    properties.subject = keep[0]->data();
    properties.author = keep[1]->data();
    properties.category = keep[2]->data();
    properties.keywords = keep[2]->data();
    workbook_set_properties(book->GetWorkbook(), &properties);
    return book->AddWorksheet(name, report_name, 3);
}

void XlsText(lxw_worksheet *sheet, KLT_U32 row, lxw_col_t column, const char *text, lxw_format *format)
{
    worksheet_write_string(sheet, row, column, KLT_ExcelText(text).c_str(), format);
}

int CheckXlsRows(size_t entries, const std::string &where)
{
    if (entries + 5 > KLT_XLS_MAX_ROWS) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: %zu entries do not fit one worksheet (at most %" PRIu32 " rows)", where.c_str(),
                   entries, KLT_XLS_MAX_ROWS - 5);
        return 0;
    }
    return 1;
}

} // namespace

// ---- directories ------------------------------------------------------------------------------

std::string KLT_SizeDirList::BuildTitle() const
{
    return KLT_FormatText("%s Top Directories Report", VRM_GetFamilyNameEx(ProductType(m_config)));
}

int KLT_SizeDirList::SaveReport(KLT_U32 format, const char *path)
{
    KLT_CLocaleScope locale;
    switch (format) {
    case 0:
        return SaveReportHtml(path);
    case 1:
        return SaveReportText(path, 0);
    case 2:
        return SaveReportText(path, 1);
    case 6:
        return SaveReportPdf(path);
    case 9:
        return SaveReportXls(path);
    default:
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReport: unsupported report format - %" PRIu32, format);
        return 0;
    }
}

int KLT_SizeDirList::SaveReportHtml(const char *path)
{
    if (m_entries.Count() == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportHtml: No data to save report");
        return 0;
    }
    KLT_ReportOutput out(m_config, "KLT_SizeDirList::SaveReportHtml");
    KLT_U32 error = 0;
    if (!out.Open(path, &error))
        return 0;
    std::string title = BuildTitle();
    if (!out.WriteHtmlHead(title.c_str(), KLT_HTML_TOP_LIST, {"dirs"}) || !out.WriteHtmlCaption(title.c_str()) ||
        !out.OpenHtmlTable("dirs") ||
        !out.WriteString("<tr><th>Directory</th><th width='84px'>User Name</th><th width='80px'>File Count</th>"
                         "<th width='80px'>Disk Space</th></tr>"))
        return 0;
    KLT_U32 row = 0;
    std::string line;
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it) {
        const tagKLT_SIZE_DIR *entry = it->second;
        line = "<tr";
        line += KLT_ReportOutput::GetHtmlRowClass(row++);
        line += '>';
        Cell(line, entry->path);
        Cell(line, Owner(entry->userName));
        Cell(line, Number("%" PRIu64, entry->fileCount).c_str());
        Cell(line, Size(entry->diskSpace).c_str());
        if (!out.WriteString(line))
            return 0;
    }
    return out.CloseHtmlTable() && out.WriteHtmlTail() && out.Finish(&error);
}

int KLT_SizeDirList::SaveReportText(const char *path, int csv)
{
    std::string where = Where(csv ? "SaveReportCsv" : "SaveReportText");
    if (m_entries.Count() == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: No data to save report", where.c_str());
        return 0;
    }
    KLT_ReportOutput out(m_config, where.c_str());
    KLT_U32 error = 0;
    if (!out.Open(path, &error))
        return 0;
    std::vector<std::string> lines;
    lines.reserve(m_entries.Count());
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it) {
        const tagKLT_SIZE_DIR *entry = it->second;
        std::string line;
        if (csv) {
            line = Number("%" PRIu64, entry->diskSpace) + "," + Number("%" PRIu64, entry->fileCount) + ",";
            KLT_AppendCsvField(line, Time(entry->created).c_str());
            line += ',';
            KLT_AppendCsvField(line, Time(entry->modified).c_str());
            line += ',';
            KLT_AppendCsvField(line, Owner(entry->userName));
            line += ',';
            KLT_AppendCsvField(line, entry->path);
        } else {
            line = "Disk Space: ";
            KLT_ReportOutput::AppendTextColumn(line, Size(entry->diskSpace).c_str(), 12);
            line += ", Files: ";
            KLT_ReportOutput::AppendTextColumn(line, Number("%" PRIu64, entry->fileCount).c_str(), 10);
            line += ", Created: " + Time(entry->created) + ", Modified: " + Time(entry->modified) + ", User: ";
            std::string owner;
            KLT_AppendTextLine(owner, Owner(entry->userName));
            KLT_ReportOutput::AppendTextColumn(line, owner.c_str(), 16);
            line += " - ";
            KLT_AppendTextLine(line, entry->path);
        }
        lines.push_back(std::move(line));
    }
    return WriteRecords(out, where, path, lines);
}

int KLT_SizeDirList::SaveReportPdf(const char *path)
{
    if (m_entries.Count() == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: No data to save report");
        return 0;
    }
    std::string title = BuildTitle();
    KLT_PdfDocument doc;
    if (!InitPdf(&doc, m_config, title.c_str())) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: Cannot init PDF document.");
        return 0;
    }
    KLT_PdfTable table(&doc, title.c_str(), 1);
    if (!table.OpenHeader(18)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: Cannot open PDF table header.");
        return 0;
    }
    table.AddColumn(0, "Directory");
    table.AddColumn(80, "User Name");
    table.AddColumn(60, "File Count");
    table.AddColumn(74, "Disk Space");
    table.AddColumn(76, "Disk Space (%)");
    if (!table.CloseHeader()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: Cannot close PDF table header.");
        return 0;
    }
    const KLT_U64 total = GetTotalSpace();
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it) {
        const tagKLT_SIZE_DIR *entry = it->second;
        const char *failure = nullptr;
        if (!table.OpenRow())
            failure = "Cannot open PDF table row.";
        else if (!table.AddDataText(entry->path))
            failure = "Cannot add directory name";
        else if (!table.AddDataText(Owner(entry->userName)))
            failure = "Cannot add directory name";
        else if (!table.AddDataString("%" PRIu32, entry->fileCount))
            failure = "Cannot add directory file count";
        else if (!table.AddDataText(Size(entry->diskSpace).c_str()))
            failure = "Cannot add directory disk space";
        else if (!table.AddDataProgress(60, KLT_GetPercent(entry->diskSpace, total)))
            failure = "Cannot add directory disk space";
        else if (!table.CloseRow())
            failure = "Cannot close PDF table row";
        if (failure) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: %s", failure);
            return 0;
        }
    }
    if (!table.Close()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: Cannot close PDF table.");
        return 0;
    }
    if (!path || !*path || !doc.Save(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::SaveReportPdf: Cannot save PDF document - %s", path ? path : "");
        return 0;
    }
    return 1;
}

int KLT_SizeDirList::SaveReportXls(const char *path)
{
    const std::string where = "KLT_SizeDirList::SaveReportXls";
    if (!CheckXlsRows(m_entries.Count(), where))
        return 0;
    KLT_ExcelWorkbook book(m_config, where.c_str());
    std::string a, b, c, d, e;
    std::string *keep[5] = {&a, &b, &c, &d, &e};
    lxw_worksheet *sheet = InitXls(&book, m_config, where, path, "Top Directories", "Top Directories Report", keep);
    if (!sheet) {
        if (book.GetWorkbook())
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirList::AddWorksheet: cannot add worksheet - %s", "Top Directories");
        book.Discard();
        return 0;
    }
    worksheet_set_column(sheet, 0, 0, 3, nullptr);
    worksheet_set_column(sheet, 1, 6, 20, nullptr);
    worksheet_set_column(sheet, 7, 7, 120, nullptr);
    std::string caption = KLT_FormatText("%s - Top Directories Report", VRM_GetProductName(ProductType(m_config)));
    XlsText(sheet, 2, 1, caption.c_str(), book.GetFormat(KLT_XLS_CAPTION));
    static const char *const kHeaders[] = {"Disk Space", "Disk Space (%)", "File Count", "Created",
                                           "Modified",   "User Name",      "Directory"};
    for (lxw_col_t column = 1; column <= 7; ++column)
        worksheet_write_string(sheet, 4, column, kHeaders[column - 1], book.GetFormat(KLT_XLS_HEADER));
    const KLT_U64 total = GetTotalSpace();
    KLT_U32 row = 5, left = m_entries.Count();
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it, ++row) {
        const tagKLT_SIZE_DIR *entry = it->second;
        lxw_format *format = book.GetFormat(--left == 0 ? KLT_XLS_TEXT_LAST : KLT_XLS_TEXT);
        char percent[260];
        KLT_FormatPercent(KLT_GetPercent(entry->diskSpace, total), percent, sizeof percent);
        XlsText(sheet, row, 1, Number("%" PRIu64, entry->diskSpace).c_str(), format);
        XlsText(sheet, row, 2, percent, format);
        XlsText(sheet, row, 3, Number("%" PRIu64, entry->fileCount).c_str(), format);
        XlsText(sheet, row, 4, Time(entry->created).c_str(), format);
        XlsText(sheet, row, 5, Time(entry->modified).c_str(), format);
        XlsText(sheet, row, 6, Owner(entry->userName), format);
        XlsText(sheet, row, 7, entry->path, format);
    }
    KLT_U32 error = 0;
    return book.Close(&error);
}

// ---- files ------------------------------------------------------------------------------------

std::string KLT_SizeFileList::BuildTitle() const
{
    if (m_caption[0])
        return KLT_FormatText("Top %" PRIu32 " %s", m_entries.Count(), m_caption);
    return KLT_FormatText("Top %" PRIu32 " Files by File Size", m_entries.Count());
}

int KLT_SizeFileList::SaveReport(KLT_U32 format, const char *path)
{
    KLT_CLocaleScope locale;
    switch (format) {
    case 0:
        return SaveReportHtml(path);
    case 1:
        return SaveReportText(path, 0);
    case 2:
        return SaveReportText(path, 1);
    case 6:
        return SaveReportPdf(path);
    case 9:
        return SaveReportXls(path);
    default:
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReport: unsupported report format - %" PRIu32, format);
        return 0;
    }
}

int KLT_SizeFileList::SaveReportHtml(const char *path)
{
    if (m_entries.Count() == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportHtml: No data to save report");
        return 0;
    }
    KLT_ReportOutput out(m_config, "KLT_SizeFileList::SaveReportHtml");
    KLT_U32 error = 0;
    if (!out.Open(path, &error))
        return 0;
    std::string title = BuildTitle();
    if (!out.WriteHtmlHead(title.c_str(), KLT_HTML_TOP_LIST, {"files"}) || !out.WriteHtmlCaption(title.c_str()) ||
        !out.OpenHtmlTable("files") ||
        !out.WriteString("<tr><th>File Name</th><th width='148px'>Created</th><th width='148px'>Modified</th>"
                         "<th width='100px'>User Name</th><th width='100px'>File Size</th></tr>"))
        return 0;
    KLT_U32 row = 0;
    std::string line;
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it) {
        const tagKLT_SIZE_FILE *entry = it->second;
        line = "<tr";
        line += KLT_ReportOutput::GetHtmlRowClass(row++);
        line += '>';
        Cell(line, entry->path);
        Cell(line, Time(entry->dates.creation).c_str());
        Cell(line, Time(entry->dates.modification).c_str());
        Cell(line, Owner(entry->userName));
        Cell(line, Size(entry->fileSize).c_str());
        if (!out.WriteString(line))
            return 0;
    }
    return out.CloseHtmlTable() && out.WriteHtmlTail() && out.Finish(&error);
}

int KLT_SizeFileList::SaveReportText(const char *path, int csv)
{
    std::string where = Where(csv ? "SaveReportCsv" : "SaveReportText");
    if (m_entries.Count() == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: No data to save report", where.c_str());
        return 0;
    }
    KLT_ReportOutput out(m_config, where.c_str());
    KLT_U32 error = 0;
    if (!out.Open(path, &error))
        return 0;
    std::vector<std::string> lines;
    lines.reserve(m_entries.Count() + 2);
    std::string title;
    if (csv)
        KLT_AppendCsvField(title, BuildTitle().c_str());
    else
        KLT_AppendTextLine(title, BuildTitle().c_str());
    lines.push_back(title);
    lines.emplace_back();
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it) {
        const tagKLT_SIZE_FILE *entry = it->second;
        std::string line;
        if (csv) {
            KLT_AppendCsvField(line, Time(entry->dates.creation).c_str());
            line += ',';
            KLT_AppendCsvField(line, Time(entry->dates.modification).c_str());
            line += ',';
            KLT_AppendCsvField(line, Owner(entry->userName));
            line += ',' + Number("%" PRIu64, entry->fileSize) + ',';
            KLT_AppendCsvField(line, entry->path);
        } else {
            line = "Created: " + Time(entry->dates.creation) + " Modified: " + Time(entry->dates.modification) +
                   " User: ";
            std::string owner;
            KLT_AppendTextLine(owner, Owner(entry->userName));
            KLT_ReportOutput::AppendTextColumn(line, owner.c_str(), 16);
            line += " Size: ";
            KLT_ReportOutput::AppendTextColumn(line, Size(entry->fileSize).c_str(), 12);
            line += ' ';
            KLT_AppendTextLine(line, entry->path);
        }
        lines.push_back(std::move(line));
    }
    return WriteRecords(out, where, path, lines);
}

int KLT_SizeFileList::SaveReportPdf(const char *path)
{
    std::string title = BuildTitle();
    KLT_PdfDocument doc;
    if (!InitPdf(&doc, m_config, title.c_str())) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportPdf: Cannot init PDF document.");
        return 0;
    }
    KLT_PdfTable table(&doc, title.c_str(), 1);
    if (!table.OpenHeader(18)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportPdf: Cannot open PDF table header.");
        return 0;
    }
    table.AddColumn(0, "File Name");
    table.AddColumn(108, "Last Modified");
    table.AddColumn(80, "User Name");
    table.AddColumn(74, "File Size");
    table.AddColumn(76, "File Size (%)");
    if (!table.CloseHeader()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportPdf: Cannot close PDF table header.");
        return 0;
    }
    const KLT_U64 total = GetTotalSize();
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it) {
        const tagKLT_SIZE_FILE *entry = it->second;
        const char *failure = nullptr;
        if (!table.OpenRow())
            failure = "Cannot open PDF table row.";
        else if (!table.AddDataText(entry->path))
            failure = "Cannot add file name";
        else if (!table.AddDataText(Time(entry->dates.modification).c_str()))
            failure = "Cannot add modification time";
        else if (!table.AddDataText(Owner(entry->userName)))
            failure = "Cannot add file user name";
        else if (!table.AddDataText(Size(entry->fileSize).c_str()))
            failure = "Cannot add file size";
        else if (!table.AddDataProgress(60, KLT_GetPercent(entry->fileSize, total)))
            failure = "Cannot add directory disk space";
        else if (!table.CloseRow())
            failure = "Cannot close PDF table row";
        if (failure) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportPdf: %s", failure);
            return 0;
        }
    }
    if (!table.Close()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportPdf: Cannot close PDF table.");
        return 0;
    }
    if (!path || !*path || !doc.Save(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::SaveReportPdf: Cannot save PDF document - %s", path ? path : "");
        return 0;
    }
    return 1;
}

int KLT_SizeFileList::SaveReportXls(const char *path)
{
    const std::string where = "KLT_SizeFileList::SaveReportXls";
    if (!CheckXlsRows(m_entries.Count(), where))
        return 0;
    KLT_ExcelWorkbook book(m_config, where.c_str());
    std::string a, b, c, d, e;
    std::string *keep[5] = {&a, &b, &c, &d, &e};
    lxw_worksheet *sheet = InitXls(&book, m_config, where, path, "Top Files", "Top Files Report", keep);
    if (!sheet) {
        if (book.GetWorkbook())
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::AddWorksheet: cannot add worksheet - %s", "Top Files");
        book.Discard();
        return 0;
    }
    worksheet_set_column(sheet, 0, 0, 3, nullptr);
    worksheet_set_column(sheet, 1, 2, 20, nullptr);
    worksheet_set_column(sheet, 3, 4, 24, nullptr);
    worksheet_set_column(sheet, 5, 5, 20, nullptr);
    worksheet_set_column(sheet, 6, 6, 120, nullptr);
    XlsText(sheet, 2, 1, BuildTitle().c_str(), book.GetFormat(KLT_XLS_CAPTION));
    static const char *const kHeaders[] = {"File Size", "File Size (%)", "Created", "Last Modified", "User Name",
                                           "File Name"};
    for (lxw_col_t column = 1; column <= 6; ++column)
        worksheet_write_string(sheet, 4, column, kHeaders[column - 1], book.GetFormat(KLT_XLS_HEADER));
    const KLT_U64 total = GetTotalSize();
    KLT_U32 row = 5, left = m_entries.Count();
    for (auto it = m_entries.GetMap().rbegin(); it != m_entries.GetMap().rend(); ++it, ++row) {
        const tagKLT_SIZE_FILE *entry = it->second;
        const bool last = --left == 0;
        lxw_format *format = book.GetFormat(last ? KLT_XLS_TEXT_LAST : KLT_XLS_TEXT);
        lxw_format *date_format = book.GetFormat(last ? KLT_XLS_DATETIME_LAST : KLT_XLS_DATETIME);
        char percent[260];
        KLT_FormatPercent(KLT_GetPercent(entry->fileSize, total), percent, sizeof percent);
        XlsText(sheet, row, 1, Number("%" PRIu64, entry->fileSize).c_str(), format);
        XlsText(sheet, row, 2, percent, format);
        const KLT_AbsTime times[2] = {entry->dates.creation, entry->dates.modification};
        for (lxw_col_t column = 3; column <= 4; ++column) {
            tagKLT_DATE date{};
            tagKLT_TIME clock{};
            if (KLT_ConvertAbsTime(times[column - 3], &date, &clock)) {
                lxw_datetime value = {date.year, date.month, date.day, clock.hour, clock.minute,
                                      static_cast<double>(clock.second)};
                worksheet_write_datetime(sheet, row, column, &value, date_format);
            } else {
                worksheet_write_blank(sheet, row, column, date_format);
            }
        }
        XlsText(sheet, row, 5, Owner(entry->userName), format);
        XlsText(sheet, row, 6, entry->path, format);
    }
    KLT_U32 error = 0;
    return book.Close(&error);
}
