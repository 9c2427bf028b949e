#include "KLT_ExcelWorkbook.h"

#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"
#include "KLT_Report.h"
#include "KLT_Text.h"
#include "VRM_Config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

lxw_format *AddCellFormat(lxw_workbook *book, bool last, const char *number_format)
{
    lxw_format *format = workbook_add_format(book);
    format_set_align(format, LXW_ALIGN_LEFT);
    format_set_left(format, LXW_BORDER_THIN);
    format_set_right(format, LXW_BORDER_THIN);
    if (last)
        format_set_bottom(format, LXW_BORDER_THIN);
    if (number_format)
        format_set_num_format(format, number_format);
    return format;
}

} // namespace

namespace {

constexpr size_t kCellLimit = 32767; // characters

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool StartsEscape(const std::string &text, size_t at)
{
    return text[at] == '_' && at + 6 < text.size() && text[at + 1] == 'x' && IsHex(text[at + 2]) &&
           IsHex(text[at + 3]) && IsHex(text[at + 4]) && IsHex(text[at + 5]) && text[at + 6] == '_';
}

// The valid UTF-8 text, with the underscore of every "_xHHHH_" in it written as "_x005F_"
// when escape is set, cut before the character that would pass the cell limit.
std::string CellText(const std::string &clean, bool escape)
{
    std::string out;
    out.reserve(clean.size());
    size_t characters = 0;
    for (size_t i = 0; i < clean.size();) {
        size_t len = KLT_Utf8Decode(clean.data() + i, clean.size() - i);
        if (len == 0)
            len = 1;
        bool escaped = escape && StartsEscape(clean, i);
        if (characters + (escaped ? 7 : 1) > kCellLimit)
            break;
        if (escaped) {
            out += "_x005F_";
            characters += 7;
        } else {
            out.append(clean, i, len);
            ++characters;
        }
        i += len;
    }
    return out;
}

// A streamed sheet keeps a temporary file open until the workbook is closed, so a workbook of a
// thousand sheets holds a thousand files: the soft limit of open files is raised (within the
// hard one) before it comes near.
void MakeRoomForSheet(KLT_U32 sheets)
{
    constexpr rlim_t kOthers = 256; // what the program holds besides
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= sheets + kOthers)
        return;
    rlim_t want = std::max<rlim_t>(limit.rlim_cur * 2, sheets + kOthers);
    if (limit.rlim_max != RLIM_INFINITY && want > limit.rlim_max)
        want = limit.rlim_max;
    if (want > limit.rlim_cur) {
        limit.rlim_cur = want;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A streamed sheet that is done: its last row goes to its file, and what the library keeps for
// writing more rows is given back, so that a workbook of a thousand sheets does not hold a
// thousand of each: the row of cells (a pointer a column, 128 KB) and the file's buffer (the
// file goes on under a stream without one until the workbook reads it back at Close).
void FinishStreamedSheet(lxw_worksheet *sheet)
{
    if (!sheet || !sheet->optimize || !sheet->array || !sheet->optimize_tmpfile)
        return;
    lxw_worksheet_write_single_row(sheet);
    std::free(sheet->array);
    sheet->array = nullptr;
    FILE *old = sheet->optimize_tmpfile;
    if (std::fflush(old) != 0)
        return;
    int fd = ::fcntl(::fileno(old), F_DUPFD_CLOEXEC, 0);
    FILE *fresh = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!fresh) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::fclose(old);
    sheet->optimize_tmpfile = fresh;
    sheet->file = fresh;
}

} // namespace

std::string KLT_ExcelText(const char *text)
{
    std::string clean;
    KLT_AppendXmlText(clean, text);
    // A reader turns "_xHHHH_" in a cell into the character HHHH: the underscore that starts
    // such a sequence is itself escaped, so that the text comes back as it was written.
    return CellText(clean, true);
}

std::string KLT_ExcelPlainText(const char *text)
{
    std::string clean;
    KLT_AppendXmlText(clean, text);
    return CellText(clean, false);
}

KLT_ExcelWorkbook::KLT_ExcelWorkbook(VRM_Config *config, const char *source) : m_source(source ? source : "")
{
    if (config)
        m_productName = config->GetProductName();
}

KLT_ExcelWorkbook::~KLT_ExcelWorkbook() { Discard(); }

int KLT_ExcelWorkbook::Open(const char *path, int stream_rows, const char *early_failure)
{
    Discard();
    m_path = path ? path : "";
    auto fail = [&](const char *text) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: %s - %s", m_source.c_str(), text,
                                                  m_path.c_str());
        return 0;
    };
    const char *failure = early_failure ? early_failure : "Cannot create report file";
    if (m_path.empty())
        return early_failure ? fail(failure) : 0;
    m_tempPath = KLT_MakePendingName(m_path.c_str());
    if (early_failure) {
        int fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            m_tempPath.clear();
            return fail(failure);
        }
        ::close(fd);
    }
    lxw_workbook_options options = {};
    options.constant_memory = stream_rows ? LXW_TRUE : LXW_FALSE;
    m_streamRows = stream_rows ? 1 : 0;
    m_sheetCount = 0;
    m_lastSheet = nullptr;
    m_workbook = workbook_new_opt(m_tempPath.c_str(), &options);
    if (!m_workbook) {
        std::remove(m_tempPath.c_str());
        m_tempPath.clear();
        return fail(failure);
    }
    lxw_workbook *book = m_workbook;
    m_formats[KLT_XLS_TITLE] = workbook_add_format(book);
    format_set_font_color(m_formats[KLT_XLS_TITLE], 0x404040);
    m_formats[KLT_XLS_CAPTION] = workbook_add_format(book);
    format_set_bold(m_formats[KLT_XLS_CAPTION]);
    format_set_font_color(m_formats[KLT_XLS_CAPTION], 0x204060);
    format_set_font_size(m_formats[KLT_XLS_CAPTION], 12);
    format_set_underline(m_formats[KLT_XLS_CAPTION], LXW_UNDERLINE_SINGLE);
    m_formats[KLT_XLS_HEADER] = workbook_add_format(book);
    format_set_bold(m_formats[KLT_XLS_HEADER]);
    format_set_bg_color(m_formats[KLT_XLS_HEADER], 0xE0E0E0);
    format_set_border(m_formats[KLT_XLS_HEADER], LXW_BORDER_THIN);
    m_formats[KLT_XLS_TEXT] = AddCellFormat(book, false, nullptr);
    m_formats[KLT_XLS_TEXT_LAST] = AddCellFormat(book, true, nullptr);
    m_formats[KLT_XLS_COUNT] = AddCellFormat(book, false, "#,##0");
    m_formats[KLT_XLS_COUNT_LAST] = AddCellFormat(book, true, "#,##0");
    m_formats[KLT_XLS_DECIMAL] = AddCellFormat(book, false, "0.00");
    m_formats[KLT_XLS_DECIMAL_LAST] = AddCellFormat(book, true, "0.00");
    m_formats[KLT_XLS_DATETIME] = AddCellFormat(book, false, "dd/mm/yyyy hh:mm AM/PM");
    m_formats[KLT_XLS_DATETIME_LAST] = AddCellFormat(book, true, "dd/mm/yyyy hh:mm AM/PM");
    return 1;
}

std::string KLT_ExcelWorkbook::BuildSheetName(const char *caption)
{
    std::string name;
    for (const char *p = caption ? caption : ""; *p && name.size() < 26; ++p) {
        char c = *p;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '_';
        name += keep ? c : '_';
    }
    if (name.empty())
        name = "Sheet";
    // Excel compares sheet names without regard to letter case.
    auto key = [](const std::string &text) {
        std::string upper = text;
        KLT_StrToUpper(upper.data());
        return upper;
    };
    // Names are never given back, so every suffix below the last one found for a caption stays
    // taken: the search goes on from there, and many sheets of one caption cost no repeated walk.
    std::string candidate = name;
    if (m_usedNames.count(key(candidate))) {
        KLT_U32 &next = m_nextSuffix[key(name)];
        KLT_U32 n = next ? next : 1;
        for (;; ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_%u", n);
            candidate = name + suffix;
            if (!m_usedNames.count(key(candidate)))
                break;
        }
        next = n + 1;
    }
    m_usedNames.insert(key(candidate));
    m_sheetNames.AddField(key(candidate).c_str(), candidate.c_str(), 0);
    return candidate;
}

lxw_worksheet *KLT_ExcelWorkbook::AddWorksheet(const char *caption, const char *title, lxw_col_t generated_column,
                                               std::string *sheet_name)
{
    if (!m_workbook)
        return nullptr;
    std::string name = BuildSheetName(caption);
    if (sheet_name)
        *sheet_name = name;
    if (m_streamRows) {
        FinishStreamedSheet(m_lastSheet);
        m_lastSheet = nullptr;
        MakeRoomForSheet(m_sheetCount + 1);
    }
    lxw_worksheet *sheet = workbook_add_worksheet(m_workbook, name.c_str());
    if (!sheet)
        return nullptr;
    ++m_sheetCount;
    m_lastSheet = sheet;
    char date[260];
    KLT_GetDateStringEx(date, sizeof date, "-");
    std::string line = std::string(date) + " - " + KLT_ExcelText(title);
    worksheet_write_string(sheet, 0, 1, line.c_str(), m_formats[KLT_XLS_TITLE]);
    line = "Generated By: " + KLT_ExcelText(m_productName.c_str()) + " v" + KLT_OUTPUT_VERSION;
    worksheet_write_string(sheet, 0, generated_column, line.c_str(), m_formats[KLT_XLS_TITLE]);
    return sheet;
}

int KLT_ExcelWorkbook::Close(KLT_U32 *error)
{
    if (!m_workbook) {
        if (error)
            *error = EINVAL;
        return 0;
    }
    lxw_error result = workbook_close(m_workbook);
    m_workbook = nullptr;
    m_lastSheet = nullptr;
    int ok = result == LXW_NO_ERROR;
    if (!ok) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: cannon close Excel workbook file (ERR:%lu)",
                                                  m_source.c_str(), static_cast<unsigned long>(result));
        if (error)
            *error = EIO;
    } else if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        if (error)
            *error = static_cast<KLT_U32>(errno);
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: Cannot create report file - %s",
                                                  m_source.c_str(), m_path.c_str());
        ok = 0;
    }
    if (!ok)
        std::remove(m_tempPath.c_str());
    m_tempPath.clear();
    return ok;
}

void KLT_ExcelWorkbook::Discard()
{
    if (m_workbook) {
        workbook_close(m_workbook);
        m_workbook = nullptr;
    }
    m_lastSheet = nullptr;
    if (!m_tempPath.empty()) {
        std::remove(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
