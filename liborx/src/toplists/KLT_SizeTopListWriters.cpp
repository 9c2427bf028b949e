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
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Without a configuration the type is 0, so the titles can still ask for a product name.
KLT_U32 ProductType(VRM_Config *config)
{
    return config ? config->GetProductType() : 0;
}

// A null name and an empty one look the same in the documents.
const char *Owner(const char *name)
{
    return name && name[0] ? name : "---";
}

// The owner as a CSV field: a name guarded against formulas, the "---" of none as it is.
void AppendCsvOwner(std::string &line, const char *name)
{
    if (name && name[0])
        KLT_AppendCsvField(line, name);
    else
        KLT_AppendCsvValue(line, Owner(name));
}

std::string Time(KLT_AbsTime time)
{
    // The text is returned as a string of its own, so nothing points into this buffer after the
    // return.
    char buffer[260];
    return KLT_FormatAbsTime(time, buffer, sizeof buffer);
}

std::string Size(KLT_U64 bytes)
{
    char buffer[260];
    return KLT_FormatSize(bytes, buffer, sizeof buffer);
}

// The format must take one 64-bit value, as the callers' PRIu64 does. The largest has 20 digits,
// so the buffer is wide enough.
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

// 1 when the list has entries; a document of none is refused (logged).
int HasEntries(KLT_U32 entries, const std::string &where)
{
    if (entries > 0)
        return 1;
    KLT_REPORT(KLT_LOG_ERROR, "%s: No data to save report", where.c_str());
    return 0;
}

// The text and CSV frame: the leading lines, then a line per entry from text(entry), largest
// first, a record per line.
template <class T, class Text>
int SaveLineList(VRM_Config *config, const std::string &where, const char *path, const KLT_TopEntries<T> &entries,
                 std::vector<std::string> lines, Text text)
{
    KLT_ReportOutput out(config, where.c_str());
    KLT_U32 error = 0;
    // The entries are checked before the file is opened, so saving an empty list does not touch
    // the path.
    if (!HasEntries(entries.Count(), where) || !out.Open(path, &error))
        return 0;
    lines.reserve(lines.size() + entries.Count());
    // The lines are built in memory before the first one is written, which takes room for the
    // whole document. Returning 1 keeps the iteration going.
    entries.EachLargestFirst([&](const T *entry, KLT_U32) {
        lines.push_back(text(entry));
        return 1;
    });
    for (const std::string &line : lines)
        if (!out.WriteString(line)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot write file - %s", where.c_str(), path);
            // Gives up the output, as a document cut off in the middle must not pass for a
            // complete one.
            out.Discard();
            return 0;
        }
    // The save counts as done only after Finish, since an error can still show up when the output
    // is completed.
    if (!out.Finish(&error)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot write file - %s", where.c_str(), path);
        return 0;
    }
    return 1;
}

// The HTML frame: one table with its header row and a row per entry, largest first, whose
// cells cells(line, entry) appends.
template <class T, class Cells>
int SaveHtmlList(VRM_Config *config, const std::string &where, const char *path, const KLT_TopEntries<T> &entries,
                 const std::string &title, const char *table, const char *header, Cells cells)
{
    KLT_ReportOutput out(config, where.c_str());
    KLT_U32 error = 0;
    if (!HasEntries(entries.Count(), where) || !out.Open(path, &error))
        return 0;
    // The style and the table are both chosen by the same table name, so a new list needs one name
    // for the two calls.
    if (!out.WriteHtmlHead(title.c_str(), KLT_HTML_TOP_LIST, {table}) || !out.WriteHtmlCaption(title.c_str()) ||
        !out.OpenHtmlTable(table) || !out.WriteString(header))
        return 0;
    // One string serves all rows; the assignment at the start of a row drops the previous one and
    // keeps its memory.
    std::string line;
    auto row = [&](const T *entry, KLT_U32 index) {
        line = "<tr";
        line += KLT_ReportOutput::GetHtmlRowClass(index);
        line += '>';
        // The caller's cells must come in the order of the caller's header row, as nothing here
        // compares the two.
        cells(line, entry);
        return out.WriteString(line);
    };
    // The chain ends at the first failure: a row that cannot be written returns 0, and the table,
    // the tail and Finish are then left out.
    return entries.EachLargestFirst(row) && out.CloseHtmlTable() && out.WriteHtmlTail() && out.Finish(&error);
}

// Page texts and document information of a top-list PDF.
int InitPdf(KLT_PdfDocument *doc, VRM_Config *config, const char *title)
{
    char date[260];
    KLT_GetDateStringEx(date, sizeof date, "-");
    doc->SetHeaderLeft(title);
    doc->SetHeaderRight(date);
    // Kept in a named string, so the pointer handed to the footer is valid during the call.
    std::string footer = KLT_FormatText("%s v%s", config ? config->GetProductName() : "", KLT_OUTPUT_VERSION);
    doc->SetFooterLeft(footer.c_str());
    doc->SetFooterRight(config ? config->GetProductUrl() : "");
    std::string author = KLT_FormatText("%s v%s", VRM_GetProductName(ProductType(config)), KLT_OUTPUT_VERSION);
    return doc->Init(1, title, author.c_str(), "Disk Space Analysis, Disk Space Usage, Top Directories Report");
}

// One column of a PDF table. The caption is only pointed to; both lists pass literals, which stay
// valid.
struct PdfColumn
{
    KLT_U32 width; // 0: the free column
    const char *caption;
};

// The PDF frame: one table of the columns and a row per entry, largest first, whose cells
// cells(table, entry) adds (null, or the failure text).
template <class T, class Cells>
int SavePdfList(VRM_Config *config, const std::string &where, const char *path, const std::string &title,
                std::initializer_list<PdfColumn> columns, const KLT_TopEntries<T> &entries, Cells cells)
{
    // Declared before the table that refers to it, so the table is destroyed first.
    KLT_PdfDocument doc;
    if (!InitPdf(&doc, config, title.c_str())) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot init PDF document.", where.c_str());
        return 0;
    }
    KLT_PdfTable table(&doc, title.c_str(), 1);
    if (!table.OpenHeader(18)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot open PDF table header.", where.c_str());
        return 0;
    }
    // Columns can be added only between OpenHeader and CloseHeader, and their order is the order
    // in which cells has to add its values.
    for (const PdfColumn &column : columns)
        table.AddColumn(column.width, column.caption);
    if (!table.CloseHeader()) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot close PDF table header.", where.c_str());
        return 0;
    }
    auto row = [&](const T *entry, KLT_U32) {
        // A null failure means that the row is fine so far. When the row cannot be opened, cells
        // is not called and the text says why.
        const char *failure = table.OpenRow() ? cells(table, entry) : "Cannot open PDF table row.";
        // A row is closed only after its cells succeeded; otherwise the first failure is the one
        // that gets logged.
        if (!failure && !table.CloseRow())
            failure = "Cannot close PDF table row";
        if (failure)
            KLT_REPORT(KLT_LOG_ERROR, "%s: %s", where.c_str(), failure);
        // 0 ends the iteration, so one bad row gives up the document before anything is saved.
        return failure ? 0 : 1;
    };
    if (!entries.EachLargestFirst(row))
        return 0;
    if (!table.Close()) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot close PDF table.", where.c_str());
        return 0;
    }
    // The document is built in memory and reaches the disk only here, so a missing path is noticed
    // after the rows were made.
    if (!path || !*path || !doc.Save(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot save PDF document - %s", where.c_str(), path ? path : "");
        return 0;
    }
    return 1;
}

// The converted string is a temporary that lives until the call is over, which is as long as its
// pointer is needed.
void XlsText(lxw_worksheet *sheet, KLT_U32 row, lxw_col_t column, const char *text, lxw_format *format)
{
    worksheet_write_string(sheet, row, column, KLT_ExcelText(text).c_str(), format);
}

// A top-list workbook with its one sheet.
class XlsList
{
public:
    // The class name is the list's own, so the messages of a shared helper still tell which list
    // was being saved.
    XlsList(VRM_Config *config, const std::string &class_name)
        : m_config(config), m_className(class_name), m_book(config, (class_name + "::SaveReportXls").c_str())
    {
    }

    // The workbook with its properties and the sheet with its title line; null (logged, the
    // workbook dropped) when the entries do not fit one sheet or it cannot be made.
    lxw_worksheet *Open(const char *path, KLT_U32 entries, const char *name, const char *report_name)
    {
        const std::string where = m_className + "::SaveReportXls";
        // The entries start at row 5, below the title, caption and header. The sum is made in 64
        // bits, because 4294967295 + 5 would wrap to 4 in 32 bits and pass the test.
        if (static_cast<KLT_U64>(entries) + 5 > KLT_XLS_MAX_ROWS) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: %" PRIu32 " entries do not fit one worksheet (at most %" PRIu32 " rows)",
                       where.c_str(), entries, KLT_XLS_MAX_ROWS - 5);
            return nullptr;
        }
        if (!m_book.Open(path, 1)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: cannot create Excel workbook file - %s", where.c_str(), path ? path : "");
            // A workbook that could not be opened is dropped here, so the caller has nothing to
            // clean up when it gets null.
            m_book.Discard();
            return nullptr;
        }
        // The properties are given as pointers to writable characters, so the texts are copied
        // into members, whose data() allows that and which live as long as this object.
        m_kept[0] = name;
        m_kept[1] = KLT_ExcelPlainText(m_config ? m_config->GetProductName() : "");
        m_kept[2] = report_name;
        // The zeroed structure leaves the properties not named below unset.
        lxw_doc_properties properties = {};
        properties.title = m_kept[0].data();
        properties.subject = m_kept[0].data();
        properties.author = m_kept[1].data();
        properties.category = m_kept[2].data();
        properties.keywords = m_kept[2].data();
        workbook_set_properties(m_book.GetWorkbook(), &properties);
        lxw_worksheet *sheet = m_book.AddWorksheet(name, report_name, 3);
        if (!sheet) {
            KLT_REPORT(KLT_LOG_ERROR, "%s::AddWorksheet: cannot add worksheet - %s", m_className.c_str(), name);
            // The null sheet is still returned below, and the callers end the save on it.
            m_book.Discard();
        }
        return sheet;
    }

    // The caption (row 2) and the column headers (row 4, from column 1).
    void WriteHeading(lxw_worksheet *sheet, const std::string &caption, std::initializer_list<const char *> headers)
    {
        XlsText(sheet, 2, 1, caption.c_str(), m_book.GetFormat(KLT_XLS_CAPTION));
        // Column 0 stays empty as a margin. The headers run on from column 1, so they must match
        // the column numbers the callers use for their cells.
        lxw_col_t column = 1;
        for (const char *header : headers)
            worksheet_write_string(sheet, 4, column++, header, m_book.GetFormat(KLT_XLS_HEADER));
    }

    lxw_format *GetFormat(KLT_U32 role) const { return m_book.GetFormat(role); }

    // Completes the workbook. The callers return this result, so a save is reported as done only
    // when the closing worked.
    int Close()
    {
        KLT_U32 error = 0;
        return m_book.Close(&error);
    }

private:
    // May be null; Open then uses an empty product name.
    VRM_Config *m_config;
    std::string m_className;
    KLT_ExcelWorkbook m_book;
    std::string m_kept[3]; // the property texts
};

} // namespace

// Picks the writer by format number: 0 is HTML, 1 text, 2 CSV, 6 PDF and 9 Excel. Text and CSV
// share one method, told apart by its flag. Another number is logged and refused.
int KLT_SizeTopList::SaveReport(KLT_U32 format, const char *path)
{
    // Stays in force until the return, so it covers whichever writer is chosen.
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
        KLT_REPORT(KLT_LOG_ERROR, "%s: unsupported report format - %" PRIu32, Where("SaveReport").c_str(), format);
        return 0;
    }
}

// ---- directories ------------------------------------------------------------------------------

std::string KLT_SizeDirList::BuildTitle() const
{
    return KLT_FormatText("%s Top Directories Report", VRM_GetFamilyNameEx(ProductType(m_config)));
}

int KLT_SizeDirList::SaveReportHtml(const char *path)
{
    return SaveHtmlList(m_config, Where("SaveReportHtml"), path, m_entries, BuildTitle(), "dirs",
                        "<tr><th>Directory</th><th width='84px'>User Name</th><th width='80px'>File Count</th>"
                        "<th width='80px'>Disk Space</th></tr>",
                        [](std::string &line, const tagKLT_SIZE_DIR *entry) {
                            // Four cells, in the order of the header row above: path, owner, file
                            // count, space.
                            Cell(line, entry->path);
                            Cell(line, Owner(entry->userName));
                            Cell(line, Number("%" PRIu64, entry->fileCount).c_str());
                            Cell(line, Size(entry->diskSpace).c_str());
                        });
}

// Both forms come from one entry callback. Unlike the file list, no title line leads, so the first
// line is already the largest directory.
int KLT_SizeDirList::SaveReportText(const char *path, int csv)
{
    return SaveLineList(m_config, Where(csv ? "SaveReportCsv" : "SaveReportText"), path, m_entries, {},
                        [csv](const tagKLT_SIZE_DIR *entry) {
                            std::string line;
                            if (csv) {
                                // Space and count are plain digits in CSV, not the formatted size
                                // of the text form, and so need no quoting.
                                line = Number("%" PRIu64, entry->diskSpace) + "," +
                                       Number("%" PRIu64, entry->fileCount) + ",";
                                KLT_AppendCsvValue(line, Time(entry->created).c_str());
                                line += ',';
                                KLT_AppendCsvValue(line, Time(entry->modified).c_str());
                                line += ',';
                                AppendCsvOwner(line, entry->userName);
                                line += ',';
                                // The path may hold commas or quotes, so it goes through the field
                                // function and not straight onto the line.
                                KLT_AppendCsvField(line, entry->path);
                                return line;
                            }
                            line = "Disk Space: ";
                            KLT_ReportOutput::AppendTextColumn(line, Size(entry->diskSpace).c_str(), 12);
                            line += ", Files: ";
                            KLT_ReportOutput::AppendTextColumn(line, Number("%" PRIu64, entry->fileCount).c_str(), 10);
                            line += ", Created: " + Time(entry->created) + ", Modified: " + Time(entry->modified) +
                                    ", User: ";
                            // The name is converted into a string of its own first, so the column
                            // width of 16 applies to the text that is really written.
                            std::string owner;
                            KLT_AppendTextLine(owner, Owner(entry->userName));
                            KLT_ReportOutput::AppendTextColumn(line, owner.c_str(), 16);
                            line += " - ";
                            // The path comes last, where its varying length cannot shift another
                            // column.
                            KLT_AppendTextLine(line, entry->path);
                            return line;
                        });
}

int KLT_SizeDirList::SaveReportPdf(const char *path)
{
    const std::string where = Where("SaveReportPdf");
    // SavePdfList does not look for an empty list, so that is settled here before a document is
    // begun.
    if (!HasEntries(m_entries.Count(), where))
        return 0;
    // Read once and captured by value, so the shares of all rows rest on the same total.
    const KLT_U64 total = GetTotalSpace();
    return SavePdfList(m_config, where, path, BuildTitle(),
                       {{0, "Directory"}, {80, "User Name"}, {60, "File Count"}, {74, "Disk Space"},
                        {76, "Disk Space (%)"}},
                       m_entries, [total](KLT_PdfTable &table, const tagKLT_SIZE_DIR *entry) -> const char * {
                           if (!table.AddDataText(entry->path))
                               return "Cannot add directory name";
                           if (!table.AddDataText(Owner(entry->userName)))
                               return "Cannot add directory name";
                           if (!table.AddDataString("%" PRIu32, entry->fileCount))
                               return "Cannot add directory file count";
                           if (!table.AddDataText(Size(entry->diskSpace).c_str()))
                               return "Cannot add directory disk space";
                           // The entry's share of the total: 250 of 1000 is 25 percent.
                           if (!table.AddDataProgress(60, KLT_GetPercent(entry->diskSpace, total)))
                               return "Cannot add directory disk space";
                           return nullptr;
                       });
}

int KLT_SizeDirList::SaveReportXls(const char *path)
{
    XlsList book(m_config, m_className);
    lxw_worksheet *sheet = book.Open(path, m_entries.Count(), "Top Directories", "Top Directories Report");
    if (!sheet)
        return 0;
    // Columns count from 0: a narrow margin, six columns of values and a wide one for the path. A
    // change of the headers below has to be followed here and in the row callback.
    worksheet_set_column(sheet, 0, 0, 3, nullptr);
    worksheet_set_column(sheet, 1, 6, 20, nullptr);
    worksheet_set_column(sheet, 7, 7, 120, nullptr);
    book.WriteHeading(sheet, KLT_FormatText("%s - Top Directories Report", VRM_GetProductName(ProductType(m_config))),
                      {"Disk Space", "Disk Space (%)", "File Count", "Created", "Modified", "User Name", "Directory"});
    const KLT_U64 total = GetTotalSpace();
    const KLT_U32 count = m_entries.Count();
    m_entries.EachLargestFirst([&](const tagKLT_SIZE_DIR *entry, KLT_U32 index) {
        // The first five rows belong to the heading, so index 0 lands in row 5 and index 2 in row
        // 7. Open relies on the same 5 for its limit.
        const KLT_U32 row = 5 + index;
        // The last entry has a format of its own; with 3 entries that is index 2.
        lxw_format *format = book.GetFormat(index + 1 == count ? KLT_XLS_TEXT_LAST : KLT_XLS_TEXT);
        char percent[260];
        KLT_FormatPercent(KLT_GetPercent(entry->diskSpace, total), percent, sizeof percent);
        // Sizes, counts and dates go in as text cells, so a spreadsheet does not treat them as
        // numbers.
        XlsText(sheet, row, 1, Number("%" PRIu64, entry->diskSpace).c_str(), format);
        XlsText(sheet, row, 2, percent, format);
        XlsText(sheet, row, 3, Number("%" PRIu64, entry->fileCount).c_str(), format);
        XlsText(sheet, row, 4, Time(entry->created).c_str(), format);
        XlsText(sheet, row, 5, Time(entry->modified).c_str(), format);
        XlsText(sheet, row, 6, Owner(entry->userName), format);
        XlsText(sheet, row, 7, entry->path, format);
        return 1;
    });
    return book.Close();
}

// ---- files ------------------------------------------------------------------------------------

std::string KLT_SizeFileList::BuildTitle() const
{
    // The number is that of the entries held, not the maximum asked for: 7 files with the caption
    // "Log Files" give "Top 7 Log Files". An empty caption leads to the general title below.
    if (m_caption[0])
        return KLT_FormatText("Top %" PRIu32 " %s", m_entries.Count(), m_caption);
    return KLT_FormatText("Top %" PRIu32 " Files by File Size", m_entries.Count());
}

int KLT_SizeFileList::SaveReportHtml(const char *path)
{
    return SaveHtmlList(m_config, Where("SaveReportHtml"), path, m_entries, BuildTitle(), "files",
                        "<tr><th>File Name</th><th width='148px'>Created</th><th width='148px'>Modified</th>"
                        "<th width='100px'>User Name</th><th width='100px'>File Size</th></tr>",
                        [](std::string &line, const tagKLT_SIZE_FILE *entry) {
                            // Five cells, in the order of the header row above: path, created,
                            // modified, owner, size.
                            Cell(line, entry->path);
                            Cell(line, Time(entry->dates.creation).c_str());
                            Cell(line, Time(entry->dates.modification).c_str());
                            Cell(line, Owner(entry->userName));
                            Cell(line, Size(entry->fileSize).c_str());
                        });
}

int KLT_SizeFileList::SaveReportText(const char *path, int csv)
{
    // The title and a blank line lead.
    std::string title;
    // The title may contain a caption given from outside, so it gets the same treatment as other
    // text of the chosen form.
    if (csv)
        KLT_AppendCsvField(title, BuildTitle().c_str());
    else
        KLT_AppendTextLine(title, BuildTitle().c_str());
    return SaveLineList(m_config, Where(csv ? "SaveReportCsv" : "SaveReportText"), path, m_entries, {title, ""},
                        [csv](const tagKLT_SIZE_FILE *entry) {
                            std::string line;
                            if (csv) {
                                // The field order differs from the directory list: dates, owner,
                                // size in bytes, path. Whatever reads the CSV depends on it.
                                KLT_AppendCsvValue(line, Time(entry->dates.creation).c_str());
                                line += ',';
                                KLT_AppendCsvValue(line, Time(entry->dates.modification).c_str());
                                line += ',';
                                AppendCsvOwner(line, entry->userName);
                                line += ',' + Number("%" PRIu64, entry->fileSize) + ',';
                                KLT_AppendCsvField(line, entry->path);
                                return line;
                            }
                            line = "Created: " + Time(entry->dates.creation) +
                                   " Modified: " + Time(entry->dates.modification) + " User: ";
                            std::string owner;
                            // As in the directory list, the name is converted before the column
                            // width is applied.
                            KLT_AppendTextLine(owner, Owner(entry->userName));
                            KLT_ReportOutput::AppendTextColumn(line, owner.c_str(), 16);
                            line += " Size: ";
                            KLT_ReportOutput::AppendTextColumn(line, Size(entry->fileSize).c_str(), 12);
                            line += ' ';
                            KLT_AppendTextLine(line, entry->path);
                            return line;
                        });
}

int KLT_SizeFileList::SaveReportPdf(const char *path)
{
    // The walk keeps this total for the listed files only, so the percentages are shares of the
    // list and not of the whole report.
    const KLT_U64 total = GetTotalSize();
    return SavePdfList(m_config, Where("SaveReportPdf"), path, BuildTitle(),
                       {{0, "File Name"}, {108, "Last Modified"}, {80, "User Name"}, {74, "File Size"},
                        {76, "File Size (%)"}},
                       m_entries, [total](KLT_PdfTable &table, const tagKLT_SIZE_FILE *entry) -> const char * {
                           if (!table.AddDataText(entry->path))
                               return "Cannot add file name";
                           // Only the modification time is shown here; the creation time appears
                           // in the other formats.
                           if (!table.AddDataText(Time(entry->dates.modification).c_str()))
                               return "Cannot add modification time";
                           if (!table.AddDataText(Owner(entry->userName)))
                               return "Cannot add file user name";
                           if (!table.AddDataText(Size(entry->fileSize).c_str()))
                               return "Cannot add file size";
                           if (!table.AddDataProgress(60, KLT_GetPercent(entry->fileSize, total)))
                               return "Cannot add directory disk space";
                           return nullptr;
                       });
}

int KLT_SizeFileList::SaveReportXls(const char *path)
{
    XlsList book(m_config, m_className);
    lxw_worksheet *sheet = book.Open(path, m_entries.Count(), "Top Files", "Top Files Report");
    if (!sheet)
        return 0;
    // The margin, two columns for size and share, two wider ones for the dates, then the owner and
    // the path.
    worksheet_set_column(sheet, 0, 0, 3, nullptr);
    worksheet_set_column(sheet, 1, 2, 20, nullptr);
    worksheet_set_column(sheet, 3, 4, 24, nullptr);
    worksheet_set_column(sheet, 5, 5, 20, nullptr);
    worksheet_set_column(sheet, 6, 6, 120, nullptr);
    book.WriteHeading(sheet, BuildTitle(),
                      {"File Size", "File Size (%)", "Created", "Last Modified", "User Name", "File Name"});
    const KLT_U64 total = GetTotalSize();
    const KLT_U32 count = m_entries.Count();
    m_entries.EachLargestFirst([&](const tagKLT_SIZE_FILE *entry, KLT_U32 index) {
        const KLT_U32 row = 5 + index;
        // The last row needs two formats, one for text and one for dates, so the test is made once
        // for both.
        const bool last = index + 1 == count;
        lxw_format *format = book.GetFormat(last ? KLT_XLS_TEXT_LAST : KLT_XLS_TEXT);
        lxw_format *date_format = book.GetFormat(last ? KLT_XLS_DATETIME_LAST : KLT_XLS_DATETIME);
        char percent[260];
        KLT_FormatPercent(KLT_GetPercent(entry->fileSize, total), percent, sizeof percent);
        XlsText(sheet, row, 1, Number("%" PRIu64, entry->fileSize).c_str(), format);
        XlsText(sheet, row, 2, percent, format);
        // In column order: column 3 takes index 0, the creation time, and column 4 index 1, the
        // modification time.
        const KLT_AbsTime times[2] = {entry->dates.creation, entry->dates.modification};
        for (lxw_col_t column = 3; column <= 4; ++column) {
            tagKLT_DATE date{};
            tagKLT_TIME clock{};
            // A time that cannot be converted leaves an empty cell that still carries the date
            // format, so the row keeps its look.
            if (KLT_ConvertAbsTime(times[column - 3], &date, &clock)) {
                // The values fill the structure by position: year, month, day, hour, minute, and
                // the seconds as a floating-point number.
                lxw_datetime value = {date.year, date.month, date.day, clock.hour, clock.minute,
                                      static_cast<double>(clock.second)};
                // A real date cell, which can be sorted and calculated with, unlike the text dates
                // of the directory list.
                worksheet_write_datetime(sheet, row, column, &value, date_format);
            } else {
                worksheet_write_blank(sheet, row, column, date_format);
            }
        }
        XlsText(sheet, row, 5, Owner(entry->userName), format);
        XlsText(sheet, row, 6, entry->path, format);
        return 1;
    });
    return book.Close();
}
