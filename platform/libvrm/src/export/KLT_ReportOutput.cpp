/*
 * Writes report files line by line and supplies the page heads, tables, padded columns and JSON
 * punctuation the formats share. KLT_ReportOutput writes to a pending file beside the target: Open
 * creates it, the Write methods fill it, and Finish renames it into place or removes it. A failed
 * write is remembered in m_failed, so later writes return 0 and Finish gives no file.
 * KLT_JsonLines sits on top and holds one line back until it knows whether a comma must follow.
 */
#include "KLT_ReportOutput.h"

#include "KLT_File.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "VRM_Config.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

// Rules of a list table: the table, its header cells and its cells.
void AppendListTableRules(std::string &css, const char *name)
{
    // The name selects the look: "dirs" and "files" are 1200 pixels wide, "changes" 1180 and the
    // others 980; "dir" shares the cell colour of the wide tables but not their width.
    const bool wide = !std::strcmp(name, "dirs") || !std::strcmp(name, "files");
    const bool changes = !std::strcmp(name, "changes");
    const bool coloured = wide || changes || !std::strcmp(name, "dir");
    char line[512];
    std::snprintf(line, sizeof line,
                  "table.%s { width: %upx; border: 1px solid #c0c0c0; background: #f0f0f0; margin-bottom: 10px;}\n",
                  name, wide ? 1200u : changes ? 1180u : 980u);
    css += line;
    std::snprintf(line, sizeof line,
                  "table.%s th { padding: 10px 10px; color: #203040; background: #d0e0f0; text-align: left;}\n", name);
    css += line;
    if (coloured)
        std::snprintf(line, sizeof line, "table.%s td { padding: 2px 10px; color: #202020; text-align: left; }\n",
                      name);
    else
        std::snprintf(line, sizeof line, "table.%s td { padding: 2px 10px; text-align: left;}\n", name);
    css += line;
}

} // namespace

// Letters are lowered, spaces become hyphens and characters other than digits and hyphens are
// dropped, so "Total Space (MB)" gives "total-space-mb".
std::string KLT_MakeXmlElementName(const char *caption)
{
    std::string name;
    for (const char *p = caption ? caption : ""; *p; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            name += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            name += c;
        else if (c == ' ')
            name += '-';
    }
    // An XML name may not start with a digit or a hyphen, nor be empty: "3 Files" becomes
    // "field-3-files", and a null caption gives "field-".
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-')
        name.insert(0, "field-");
    return name;
}

// The suffix is added to the full path, which keeps the pending file in the target's directory, as
// rename cannot cross file systems. Process id and random number keep parallel exports to the same
// path apart.
std::string KLT_MakePendingName(const char *path)
{
    // One generator per thread, because the engine may not be advanced by two threads at once.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".part-%d-%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(random()));
    return std::string(path) + suffix;
}

KLT_ReportOutput::KLT_ReportOutput(VRM_Config *config, const char *source) : m_source(source ? source : "")
{
    if (config) {
        m_productName = config->GetProductName();
        m_productUrl = config->GetProductUrl();
    }
    KLT_GetDateTimeStringEx(m_dateTime, sizeof m_dateTime, "-", ":");
}

KLT_ReportOutput::~KLT_ReportOutput() { Discard(); }

int KLT_ReportOutput::Open(const char *path, KLT_U32 *error)
{
    // Reopening abandons any output not yet finished, removing its pending file before the path is
    // replaced.
    Discard();
    m_failed = 0;
    m_lines = 0;
    m_path = path ? path : "";
    m_tempPath = KLT_MakePendingName(m_path.c_str());
    auto file = std::make_unique<KLT_File>();
    KLT_U32 detail = 0;
    if (m_path.empty() || !file->Open(m_tempPath.c_str(), KLT_FILE_MODE_CREATE | KLT_FILE_EXCLUSIVE, &detail)) {
        if (m_path.empty())
            detail = EINVAL;
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: Cannot create report file - %s",
                                                  m_source.c_str(), m_path.c_str());
        if (error)
            *error = detail;
        return 0;
    }
    m_file = std::move(file);
    return 1;
}

// Null text is written as an empty string. After the first failure nothing more is written, so
// callers may check late without getting a report with a gap in it.
int KLT_ReportOutput::WriteString(const char *text)
{
    if (!m_file || m_failed)
        return 0;
    if (!m_file->WriteString(text ? text : "")) {
        m_failed = 1;
        return 0;
    }
    ++m_lines;
    return 1;
}

namespace {

std::string FormatTextV(const char *format, va_list args)
{
    KLT_CLocaleScope numbers;
    char line[8192];
    // A va_list cannot be read twice, so the second pass below needs its own copy, taken before
    // the first use.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(line, sizeof line, format, args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    // vsnprintf returns the length without the terminator, so 8191 characters still fit and 8192
    // need the second pass.
    if (static_cast<size_t>(n) < sizeof line) {
        text.assign(line, static_cast<size_t>(n));
    } else {
        // The extra byte is for the terminator: a text of 10000 characters is formatted into 10001
        // bytes and then cut back to 10000.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace

std::string KLT_FormatText(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

int KLT_ReportOutput::WriteStringEx(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = FormatTextV(format, args);
    va_end(args);
    return WriteString(line);
}

int KLT_ReportOutput::AddHeaderUtf8(KLT_U32 *error)
{
    // The header must come first in the file, so it is refused once a line has been written. That
    // refusal leaves the output usable, whereas a failed header write marks it as failed.
    if (!m_file || m_failed || m_lines) {
        if (error)
            *error = EINVAL;
        return 0;
    }
    if (!m_file->AddHeaderUtf8(error)) {
        m_failed = 1;
        return 0;
    }
    return 1;
}

int KLT_ReportOutput::Finish(KLT_U32 *error)
{
    if (!m_file) {
        if (error)
            *error = EINVAL;
        return 0;
    }
    // A failure on Close counts as a failed report, and the rename happens only after a good
    // Close, so an incomplete file never takes the target's place.
    int ok = !m_failed && m_file->Close();
    m_file.reset();
    if (ok && std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        ok = 0;
    if (!ok) {
        // errno is read before remove and the logging, which may change it.
        if (error)
            *error = errno ? static_cast<KLT_U32>(errno) : EIO;
        std::remove(m_tempPath.c_str());
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: Cannot write report file - %s",
                                                  m_source.c_str(), m_path.c_str());
    }
    // With the file and this name cleared, a later Discard, also the one in the destructor, has
    // nothing to remove.
    m_tempPath.clear();
    return ok;
}

// The result of Close does not matter here, as the file is deleted next. May be called repeatedly.
void KLT_ReportOutput::Discard()
{
    if (m_file) {
        m_file->Close();
        m_file.reset();
    }
    if (!m_tempPath.empty()) {
        std::remove(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

// Rows count from 0. The first row is tested first, so in a table of one row it gets the top
// padding only.
const char *KLT_ReportOutput::GetHtmlSummaryStyle(KLT_U32 row, KLT_U32 count)
{
    if (row == 0)
        return " style='padding-top: 10px;'";
    if (row + 1 == count)
        return " style='padding-bottom: 10px;'";
    return "";
}

KLT_U32 KLT_ReportOutput::GetHtmlBarWidth(double percent)
{
    // Written as a negation so that NaN also gives 0. Both limits are applied before the cast,
    // because converting a double outside the integer's range is undefined; 99.9 gives 99.
    if (!(percent > 0))
        return 0;
    if (percent >= 100)
        return 100;
    return static_cast<KLT_U32>(percent);
}

// Leaves the body and center elements open for WriteHtmlTail to close. Each name in tables gets
// its own style rules, and OpenHtmlTable must use the same name to pick them up. A top list leaves
// out the summary, selected and message styles.
int KLT_ReportOutput::WriteHtmlHead(const char *title, KLT_U32 family, std::initializer_list<const char *> tables)
{
    const bool top = family == KLT_HTML_TOP_LIST;
    std::string text = "<!DOCTYPE html>\n<html>\n<head>\n<title>";
    KLT_AppendHtmlString(text, title);
    text += "</title>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
            "<style type=\"text/css\"><!--\n"
            "body { margin: 0; padding: 0; background-color: #FFFFFF; font-family: verdana, arial; font-size: "
            "0.75em; }\n"
            "a { color: #305070; font-weight: bold;}\n"
            "div.caption { width: 800px; font-size: 1.1em; font-weight: bold; margin-top: 30px; margin-bottom: "
            "20px;}\n";
    if (!top)
        text += "table.summary { width: 400px; border: 1px solid #c0c0c0; background: #f0f0f0; margin-bottom: "
                "10px;}\n"
                "table.summary td { padding: 2px 20px; text-align: left;}\n";
    for (const char *name : tables)
        AppendListTableRules(text, name);
    text += "tr.er td { background: #f8f8f8; }\n"
            "tr.fr td { padding-top: 12px; }\n"
            "tr.lr td { padding-bottom: 12px; }\n";
    if (!top)
        text += "tr.selected { background: #ffffa0;}\n"
                "div.bar { width: 10px; height: 12px; border: 1px solid #80A0C0; background: #C8D8E8;}\n";
    else
        text += "div.bar { width: 10px; height: 12px; border: 1px solid #6080A0; background: #C0E0F0;}\n";
    text += "div.header { border-bottom: 1px solid #c0c0c0; background: #f0f0f0; padding: 10px; }\n";
    if (!top)
        text += "div.message { width: 380px; margin-top: 20px; text-align: center; border: 1px solid #c0c0c0; "
                "background: #f0f0f0; padding: 10px; }\n";
    text += "--></style>\n</head>\n<body>\n<div class='header'>\n"
            "<table width=100% class='header' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0><tr>\n"
            "<td>Generated By: <a href='";
    KLT_AppendHtmlString(text, m_productUrl.c_str());
    text += "'>";
    KLT_AppendHtmlString(text, m_productName.c_str());
    text += " v";
    text += KLT_OUTPUT_VERSION;
    text += "</a></td>\n<td></td><td align=right>";
    text += m_dateTime;
    text += "</td>\n</tr></table></div>\n<center>";
    // Passed as plain text, not as a format for WriteStringEx, since it contains a literal percent
    // sign.
    return WriteString(text);
}

int KLT_ReportOutput::WriteHtmlTail() { return WriteString("</center>\n</body>\n</html>"); }

int KLT_ReportOutput::WriteHtmlCaption(const char *caption)
{
    std::string text = "<div class='caption'>";
    KLT_AppendHtmlString(text, caption);
    text += "</div>";
    return WriteString(text);
}

int KLT_ReportOutput::OpenHtmlTable(const char *name)
{
    return WriteStringEx("<table class='%s' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>", name);
}

int KLT_ReportOutput::WriteTextHead()
{
    std::string text = "Generated By: ";
    KLT_AppendTextLine(text, m_productName.c_str());
    text += " v";
    text += KLT_OUTPUT_VERSION;
    text += ' ';
    text += m_dateTime;
    return WriteString(text) && WriteString("");
}

int KLT_ReportOutput::WriteTextTitle(const char *title)
{
    std::string text;
    KLT_AppendTextLine(text, title);
    size_t characters = 0;
    // UTF-8 continuation bytes have 10 as their top bits and are skipped, so the underline counts
    // characters: "Größe" has 7 bytes but gets 5 dashes.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++characters;
    return WriteString(text) && WriteString(std::string(characters, '-'));
}

// Pads to width in characters, not bytes, counting only what this call added to the line. A longer
// text is kept whole and gets no space after it, which pushes later columns to the right.
void KLT_ReportOutput::AppendTextColumn(std::string &line, const char *text, KLT_U32 width)
{
    size_t start = line.size();
    KLT_AppendTextLine(line, text);
    KLT_U32 characters = 0;
    for (size_t i = start; i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
            ++characters;
    if (characters < width)
        line.append(width - characters, ' ');
}

int KLT_ReportOutput::WriteXmlHead()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ";
    // A comment may not hold "--": keep the product texts out of that form.
    std::string product, url;
    KLT_AppendXmlString(product, m_productName.c_str());
    KLT_AppendXmlString(url, m_productUrl.c_str());
    // The search restarts after each replacement because hyphens can overlap: "---" becomes "- --"
    // and then "- - -". It ends because every pass splits one pair.
    for (std::string *s : {&product, &url})
        for (size_t at; (at = s->find("--")) != std::string::npos;)
            s->replace(at, 2, "- -");
    // The report element is only opened here; its end tag has to be written after the content.
    text += product + " v" + KLT_OUTPUT_VERSION + " - " + url + " -->\n\n<report date='";
    KLT_AppendXmlString(text, m_dateTime);
    text += "'>\n";
    return WriteString(text);
}

// ---- KLT_JsonLines ----------------------------------------------------------------------------

size_t KLT_JsonLines::Indent() const
{
    size_t indent = 0;
    for (const Level &level : m_levels)
        if (!level.flat)
            ++indent;
    return indent;
}

// A null name gives the indent alone, as array elements need.
std::string KLT_JsonLines::Member(const char *name) const
{
    std::string text(Indent(), '\t');
    if (name) {
        text += '"';
        KLT_AppendJsonString(text, name);
        text += "\": ";
    }
    return text;
}

int KLT_JsonLines::Open(const char *name, char bracket, bool flat) { return Add(Member(name) + bracket, true, flat); }

int KLT_JsonLines::Value(const char *name, const std::string &value)
{
    std::string text = Member(name) + '"';
    KLT_AppendJsonString(text, value.c_str());
    text += '"';
    return Add(text, false, false);
}

int KLT_JsonLines::Close(char bracket)
{
    if (m_levels.empty())
        return 0;
    // The level is removed first so that the bracket gets the outer indent. The held line is then
    // written without a comma, being the last member.
    m_levels.pop_back();
    if (!Flush())
        return 0;
    // The bracket is held back too, because a sibling may follow and need a comma after it. The
    // outermost bracket is therefore written only by a later Flush.
    m_pending = std::string(Indent(), '\t') + bracket;
    m_hasPending = true;
    if (!m_levels.empty())
        m_levels.back().hasMembers = true;
    return 1;
}

int KLT_JsonLines::Flush()
{
    int ok = !m_hasPending || m_out.WriteString(m_pending);
    m_hasPending = false;
    return ok;
}

// Adding a line proves that the held one has a successor, so that one gets its comma and goes out.
// With members a and b, "a" is held, adding "b" writes "a" with a comma, and Close writes "b"
// without one.
int KLT_JsonLines::Add(const std::string &line, bool opens, bool flat)
{
    if (m_hasPending && !m_levels.empty() && m_levels.back().hasMembers)
        m_pending += ',';
    if (!Flush())
        return 0;
    if (!m_levels.empty())
        m_levels.back().hasMembers = true;
    if (opens) {
        // An opening line is written at once, since no comma may come between a bracket and its
        // first member. The level is pushed after the outer one is marked as having members.
        m_levels.push_back({false, flat});
        return m_out.WriteString(line);
    }
    m_pending = line;
    m_hasPending = true;
    return 1;
}
