// The line formats of the exporters: HTML, text, CSV, XML and JSON.
#include "KLT_ExportSink.h"

#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"

#include <cstdio>
#include <cstring>

namespace {

// This helper and the next ones copy the formatted text into the returned string before the local
// buffer goes out of scope.
std::string FormatSize(KLT_U64 bytes)
{
    char text[260];
    return KLT_FormatSize(bytes, text, sizeof text);
}

std::string FormatCount(KLT_U64 count)
{
    char text[260];
    return KLT_FormatCount(count, nullptr, text, sizeof text);
}

std::string FormatPercent(double percent)
{
    char text[260];
    return KLT_FormatPercent(percent, text, sizeof text);
}

std::string FormatTime(KLT_AbsTime time)
{
    // A zero time means that none is known. The empty text still fills its cell or attribute, so
    // the columns stay aligned; rows of groups and classes rely on this, as their time is not set.
    if (!time)
        return std::string();
    char text[260];
    return KLT_FormatAbsTimeEx(time, 3, "-", text, sizeof text);
}

// Used for the percentages of CSV, XML and JSON; HTML and text take FormatPercent.
std::string Decimal(double value)
{
    std::string text;
    KLT_AppendDecimal(text, value, 2);
    return text;
}

// ---- HTML ---------------------------------------------------------------------------------

class HtmlSink : public KLT_ExportSink
{
public:
    HtmlSink(VRM_Config *config, const char *source) : m_out(config, source) {}

    // The chain stops at the first failure. The two names in the list are the ones passed to
    // OpenHtmlTable by WriteCategories and BeginItems, so keep them in step.
    int Begin(const char *path, const char *title, KLT_U32 *error) override
    {
        return m_out.Open(path, error) && m_out.WriteHtmlHead(title, KLT_HTML_SUMMARY, {"categories", "dir"}) &&
               m_out.WriteHtmlCaption(title);
    }

    int WriteFields(const char *caption, const std::vector<KLT_ExportField> &fields) override
    {
        if (!m_out.WriteHtmlCaption(caption) || !m_out.OpenHtmlTable("summary"))
            return 0;
        KLT_U32 count = static_cast<KLT_U32>(fields.size());
        for (KLT_U32 i = 0; i < count; ++i) {
            // The style is put directly behind "<td", so a non-empty one has to bring its own
            // leading space. Both cells of a row share it.
            const char *style = KLT_ReportOutput::GetHtmlSummaryStyle(i, count);
            std::string line = "<tr><td";
            line += style;
            line += '>';
            KLT_AppendHtmlString(line, fields[i].caption.c_str());
            line += "</td><td";
            line += style;
            line += '>';
            // People read this format, so the formatted value is taken and not the raw one.
            KLT_AppendHtmlString(line, fields[i].display.c_str());
            line += "</td></tr>";
            if (!m_out.WriteString(line))
                return 0;
        }
        return m_out.CloseHtmlTable();
    }

    int WriteCategories(const char *title, const char *caption, const std::vector<KLT_ExportCategory> &rows,
                        KLT_U64 total_space) override
    {
        // The fifth heading is empty because that column holds the bar. The rows below must keep
        // writing five cells in this order.
        std::string head = "<tr><th>";
        KLT_AppendHtmlString(head, caption);
        head += "</th><th>Files</th><th>Disk Space</th><th>Percent</th><th></th></tr>";
        if (!m_out.WriteHtmlCaption(title) || !m_out.OpenHtmlTable("categories") || !m_out.WriteString(head))
            return 0;
        KLT_U32 row = 0;
        for (const auto &c : rows) {
            double percent = KLT_GetPercent(c.space, total_space);
            std::string line = "<tr";
            // The row class goes inside the still open "<tr" tag; the next piece closes it.
            line += KLT_ReportOutput::GetHtmlRowClass(row++);
            line += "><td>";
            KLT_AppendHtmlString(line, c.name.c_str());
            line += "</td><td>" + FormatCount(c.files) + "</td><td>" + FormatSize(c.space) + "</td><td>" +
                    FormatPercent(percent) + "</td>" + BarCell(percent) + "</tr>";
            if (!m_out.WriteString(line))
                return 0;
        }
        return m_out.CloseHtmlTable();
    }

    int BeginItems(const char *title, int with_owner) override
    {
        // Kept for WriteItem, which must write an owner cell exactly when the heading has an owner
        // column. The row counter starts again for the new table.
        m_withOwner = with_owner;
        m_row = 0;
        std::string head = "<tr><th>Name</th><th>Files</th><th>Disk Space</th><th>Percent</th><th></th>"
                           "<th>Modified</th>";
        if (with_owner)
            head += "<th>Owner</th>";
        head += "</tr>";
        return m_out.WriteHtmlCaption(title) && m_out.OpenHtmlTable("dir") && m_out.WriteString(head);
    }

    int WriteItem(const KLT_ExportItem &item) override
    {
        // The text begins with the ">" that closes the row tag. Levels count from 1: level 1 is
        // indented by 10 pixels, level 3 by 10 + 2 * 16 = 42. Anything deeper than 40 gets 10 + 40
        // * 16 = 650, which keeps deep trees on the page and the text well inside the buffer.
        char indent[64];
        std::snprintf(indent, sizeof indent, "><td style='padding-left: %upx;'>",
                      10u + (item.level > 40 ? 40u : item.level - 1) * 16u);
        std::string line = "<tr";
        line += KLT_ReportOutput::GetHtmlRowClass(m_row++);
        line += indent;
        KLT_AppendHtmlString(line, item.path->c_str());
        // The slash marks a container. Groups and classes of a classification report are written
        // with the directory flag, so they get it too.
        if (item.directory)
            line += '/';
        line += "</td><td>" + FormatCount(item.files) + "</td><td>" + FormatSize(item.space) + "</td><td>" +
                FormatPercent(item.percent) + "</td>" + BarCell(item.percent) + "<td>" + FormatTime(item.modified) +
                "</td>";
        if (m_withOwner) {
            line += "<td>";
            // A missing owner gives an empty cell, so the row keeps as many cells as the heading.
            KLT_AppendHtmlString(line, item.owner ? item.owner : "");
            line += "</td>";
        }
        line += "</tr>";
        return m_out.WriteString(line);
    }

    int EndItems() override { return m_out.CloseHtmlTable(); }

    // The closing part of the page must be written before the output is finished.
    int Finish(KLT_U32 *error) override { return m_out.WriteHtmlTail() && m_out.Finish(error); }

private:
    static std::string BarCell(double percent)
    {
        char cell[96];
        // The buffer has room for a width of ten digits, the longest that a 32-bit value can have.
        std::snprintf(cell, sizeof cell, "<td><div class='bar' style='width: %upx;'></div></td>",
                      KLT_ReportOutput::GetHtmlBarWidth(percent));
        return cell;
    }

    KLT_ReportOutput m_out;
    int m_withOwner = 0;
    KLT_U32 m_row = 0;
};

// ---- text ---------------------------------------------------------------------------------

class TextSink : public KLT_ExportSink
{
public:
    TextSink(VRM_Config *config, const char *source) : m_out(config, source) {}

    int Begin(const char *path, const char *title, KLT_U32 *error) override
    {
        // The empty string writes a blank line, which separates the blocks of the text report.
        return m_out.Open(path, error) && m_out.WriteTextHead() && m_out.WriteTextTitle(title) &&
               m_out.WriteString("");
    }

    int WriteFields(const char *caption, const std::vector<KLT_ExportField> &fields) override
    {
        if (!m_out.WriteTextTitle(caption))
            return 0;
        for (const auto &f : fields) {
            std::string value;
            // The name is padded to 24 characters but not cut, so a longer caption pushes its
            // value to the right.
            KLT_AppendTextLine(value, f.display.c_str());
            if (!m_out.WriteStringEx("%-24s %s", f.caption.c_str(), value.c_str()))
                return 0;
        }
        return m_out.WriteString("");
    }

    int WriteCategories(const char *title, const char *caption, const std::vector<KLT_ExportCategory> &rows,
                        KLT_U64 total_space) override
    {
        // The widths here are repeated in the row format below; change both together or the
        // headings drift from their columns.
        if (!m_out.WriteTextTitle(title) ||
            !m_out.WriteStringEx("%-40s %14s %14s %10s", caption, "Files", "Disk Space", "Percent"))
            return 0;
        for (const auto &c : rows) {
            std::string name;
            KLT_AppendTextLine(name, c.name.c_str());
            if (!m_out.WriteStringEx("%-40s %14s %14s %10s", name.c_str(), FormatCount(c.files).c_str(),
                                     FormatSize(c.space).c_str(),
                                     FormatPercent(KLT_GetPercent(c.space, total_space)).c_str()))
                return 0;
        }
        return m_out.WriteString("");
    }

    int BeginItems(const char *title, int with_owner) override
    {
        m_withOwner = with_owner;
        if (!m_out.WriteTextTitle(title))
            return 0;
        // The name stands last because its length has no bound and it carries the indent; anywhere
        // else it would push the other columns out of line.
        return with_owner ? m_out.WriteStringEx("%14s %14s %10s %-19s %-16s %s", "Files", "Disk Space", "Percent",
                                                "Modified", "Owner", "Name")
                          : m_out.WriteStringEx("%14s %14s %10s %-19s %s", "Files", "Disk Space", "Percent",
                                                "Modified", "Name");
    }

    int WriteItem(const KLT_ExportItem &item) override
    {
        // Two spaces a level: none for level 1, four for level 3, and 80 for anything deeper than
        // 40. A level of 0 is not expected, since 1 is subtracted.
        std::string name(2 * (item.level > 40 ? 40 : item.level - 1), ' ');
        KLT_AppendTextLine(name, item.path->c_str());
        if (item.directory)
            name += '/';
        std::string files = FormatCount(item.files), space = FormatSize(item.space),
                    percent = FormatPercent(item.percent), time = FormatTime(item.modified);
        // The two formats must match the two headings in BeginItems, down to the widths.
        if (!m_withOwner)
            return m_out.WriteStringEx("%14s %14s %10s %-19s %s", files.c_str(), space.c_str(), percent.c_str(),
                                       time.c_str(), name.c_str());
        std::string owner;
        KLT_AppendTextLine(owner, item.owner ? item.owner : "");
        return m_out.WriteStringEx("%14s %14s %10s %-19s %-16s %s", files.c_str(), space.c_str(), percent.c_str(),
                                   time.c_str(), owner.c_str(), name.c_str());
    }

    int EndItems() override { return m_out.WriteString(""); }

    int Finish(KLT_U32 *error) override { return m_out.Finish(error); }

private:
    KLT_ReportOutput m_out;
    int m_withOwner = 0;
};

// ---- CSV ----------------------------------------------------------------------------------

class CsvSink : public KLT_ExportSink
{
public:
    CsvSink(VRM_Config *config, const char *source) : m_out(config, source) {}

    // The title is dropped, as a CSV file has no place for it outside the records.
    int Begin(const char *path, const char *, KLT_U32 *error) override
    {
        return m_out.Open(path, error) && m_out.WriteTextHead();
    }

    // The caption is dropped as well; the block is known by its fixed "Field,Value" heading and
    // ends with a blank line.
    int WriteFields(const char *, const std::vector<KLT_ExportField> &fields) override
    {
        if (!m_out.WriteString("Field,Value"))
            return 0;
        for (const auto &f : fields) {
            std::string line;
            KLT_AppendCsvField(line, f.caption.c_str());
            line += ',';
            // The raw value is taken, so a total of 1234567 bytes is written as those digits and
            // not as a rounded size with a unit.
            KLT_AppendCsvField(line, f.raw.c_str());
            if (!m_out.WriteString(line))
                return 0;
        }
        return m_out.WriteString("");
    }

    int WriteCategories(const char *, const char *caption, const std::vector<KLT_ExportCategory> &rows,
                        KLT_U64 total_space) override
    {
        std::string head;
        // The caption names the first column, so it goes through the same field writer as the
        // names below it.
        KLT_AppendCsvField(head, caption);
        head += ",Files,Bytes,Percent";
        if (!m_out.WriteString(head))
            return 0;
        for (const auto &c : rows) {
            std::string line;
            KLT_AppendCsvField(line, c.name.c_str());
            line += ',' + std::to_string(c.files) + ',' + std::to_string(c.space) + ',' +
                    Decimal(KLT_GetPercent(c.space, total_space));
            if (!m_out.WriteString(line))
                return 0;
        }
        return m_out.WriteString("");
    }

    int BeginItems(const char *, int with_owner) override
    {
        m_withOwner = with_owner;
        // The column order is repeated by hand in WriteItem; a new column has to be added in both
        // places, with the owner kept last.
        return m_out.WriteString(with_owner ? "Level,Type,Path,Files,Bytes,Percent,Modified,Owner"
                                            : "Level,Type,Path,Files,Bytes,Percent,Modified");
    }

    int WriteItem(const KLT_ExportItem &item) override
    {
        // The depth is a column of its own here, so the path is written without indent or trailing
        // slash and can be used as it is.
        std::string line = std::to_string(item.level);
        line += item.directory ? ",DIR," : ",FILE,";
        KLT_AppendCsvField(line, item.path->c_str());
        line += ',' + std::to_string(item.files) + ',' + std::to_string(item.space) + ',' + Decimal(item.percent) +
                ',' + FormatTime(item.modified);
        if (m_withOwner) {
            // The comma is written even when the owner is missing, so the record keeps its eight
            // columns.
            line += ',';
            KLT_AppendCsvField(line, item.owner ? item.owner : "");
        }
        return m_out.WriteString(line);
    }

    // Nothing has to be closed: the item records simply end with the last one.
    int EndItems() override { return 1; }

    int Finish(KLT_U32 *error) override { return m_out.Finish(error); }

private:
    KLT_ReportOutput m_out;
    int m_withOwner = 0;
};

// ---- XML ----------------------------------------------------------------------------------

class XmlSink : public KLT_ExportSink
{
public:
    XmlSink(VRM_Config *config, const char *source) : m_out(config, source) {}

    int Begin(const char *path, const char *title, KLT_U32 *error) override
    {
        // The title line is built before the file is opened, but written only after the XML head.
        std::string line = "\t<title>";
        KLT_AppendXmlString(line, title);
        line += "</title>";
        return m_out.Open(path, error) && m_out.WriteXmlHead() && m_out.WriteString(line);
    }

    int WriteFields(const char *caption, const std::vector<KLT_ExportField> &fields) override
    {
        // Captions such as "Total Files" hold a space, which an XML name cannot, so the name is
        // derived from the caption. The same string opens and closes the element.
        std::string element = KLT_MakeXmlElementName(caption);
        if (!m_out.WriteString("\t<" + element + ">"))
            return 0;
        for (const auto &f : fields) {
            std::string name = KLT_MakeXmlElementName(f.caption.c_str());
            std::string line = "\t\t<" + name + ">";
            KLT_AppendXmlString(line, f.raw.c_str());
            line += "</" + name + ">";
            if (!m_out.WriteString(line))
                return 0;
        }
        // The extra line break leaves a blank line after the block; the same is done after the
        // categories and the items.
        return m_out.WriteString("\t</" + element + ">\n");
    }

    int WriteCategories(const char *, const char *caption, const std::vector<KLT_ExportCategory> &rows,
                        KLT_U64 total_space) override
    {
        // Caption and total are attributes of the enclosing element, so a reader can check the
        // percentages of the rows against the total.
        std::string line = "\t<categories caption='";
        KLT_AppendXmlString(line, caption);
        line += "' total-space='" + std::to_string(total_space) + "'>";
        if (!m_out.WriteString(line))
            return 0;
        for (const auto &c : rows) {
            line = "\t\t<category files='" + std::to_string(c.files) + "' space='" + std::to_string(c.space) +
                   "' percent='" + Decimal(KLT_GetPercent(c.space, total_space)) + "'>";
            // The name is the content of the element, while its numbers are attributes. It comes
            // from the data and has to be escaped.
            KLT_AppendXmlString(line, c.name.c_str());
            line += "</category>";
            if (!m_out.WriteString(line))
                return 0;
        }
        return m_out.WriteString("\t</categories>\n");
    }

    int BeginItems(const char *, int with_owner) override
    {
        m_withOwner = with_owner;
        return m_out.WriteString("\t<items>");
    }

    int WriteItem(const KLT_ExportItem &item) override
    {
        // The attributes are numbers, fixed words and a formatted time, so they are joined without
        // escaping; owner and path can hold any text and go through KLT_AppendXmlString. An
        // unknown time leaves the modified attribute empty but present.
        std::string line = "\t\t<item level='" + std::to_string(item.level) + "' type='" +
                           (item.directory ? "dir" : "file") + "' files='" + std::to_string(item.files) +
                           "' space='" + std::to_string(item.space) + "' percent='" + Decimal(item.percent) +
                           "' modified='" + FormatTime(item.modified) + "'";
        if (m_withOwner) {
            line += " owner='";
            KLT_AppendXmlString(line, item.owner ? item.owner : "");
            line += "'";
        }
        line += '>';
        KLT_AppendXmlString(line, item.path->c_str());
        line += "</item>";
        return m_out.WriteString(line);
    }

    int EndItems() override { return m_out.WriteString("\t</items>\n"); }

    // The tail closes what WriteXmlHead opened, so it has to come before Finish.
    int Finish(KLT_U32 *error) override { return m_out.WriteXmlTail() && m_out.Finish(error); }

private:
    KLT_ReportOutput m_out;
    int m_withOwner = 0;
};

// ---- JSON ---------------------------------------------------------------------------------

class JsonSink : public KLT_ExportSink
{
public:
    JsonSink(VRM_Config *config, const char *source) : m_out(config, source), m_json(m_out) {}

    // Opens the root object and leaves it open: the later calls add their members to it, and
    // Finish closes it.
    int Begin(const char *path, const char *title, KLT_U32 *error) override
    {
        return m_out.Open(path, error) && m_json.Open(nullptr, '{') &&
               m_json.Value("generator", std::string(m_out.GetProductName()) + " v" + KLT_OUTPUT_VERSION) &&
               m_json.Value("date", m_out.GetDateTime()) && m_json.Value("title", title);
    }

    int WriteFields(const char *caption, const std::vector<KLT_ExportField> &fields) override
    {
        // The caption becomes the key of a nested object and the field captions become its keys,
        // so captions within one block should differ.
        if (!m_json.Open(caption, '{'))
            return 0;
        for (const auto &f : fields)
            if (!m_json.Value(f.caption.c_str(), f.raw))
                return 0;
        return m_json.Close('}');
    }

    int WriteCategories(const char *, const char *caption, const std::vector<KLT_ExportCategory> &rows,
                        KLT_U64 total_space) override
    {
        // This "items" array lies inside the "categories" object, so it does not clash with the
        // "items" array that BeginItems adds to the root.
        if (!m_json.Open("categories", '{') || !m_json.Value("caption", caption) ||
            !m_json.Value("totalSpace", std::to_string(total_space)) || !m_json.Open("items", '['))
            return 0;
        for (const auto &c : rows) {
            if (!m_json.Open(nullptr, '{') || !m_json.Value("name", c.name) ||
                !m_json.Value("files", std::to_string(c.files)) || !m_json.Value("space", std::to_string(c.space)) ||
                !m_json.Value("percent", Decimal(KLT_GetPercent(c.space, total_space))) || !m_json.Close('}'))
                return 0;
        }
        // Closed in the reverse order of opening: first the array, then the object around it.
        return m_json.Close(']') && m_json.Close('}');
    }

    int BeginItems(const char *, int with_owner) override
    {
        m_withOwner = with_owner;
        return m_json.Open("items", '[');
    }

    int WriteItem(const KLT_ExportItem &item) override
    {
        // An array element has no key, hence the null name. The owner member is left out when
        // BeginItems was called without owners, and is an empty text when the owner is merely
        // unknown.
        return m_json.Open(nullptr, '{') && m_json.Value("level", std::to_string(item.level)) &&
               m_json.Value("type", item.directory ? "dir" : "file") && m_json.Value("path", *item.path) &&
               m_json.Value("files", std::to_string(item.files)) && m_json.Value("space", std::to_string(item.space)) &&
               m_json.Value("percent", Decimal(item.percent)) && m_json.Value("modified", FormatTime(item.modified)) &&
               (!m_withOwner || m_json.Value("owner", item.owner ? item.owner : "")) && m_json.Close('}');
    }

    int EndItems() override { return m_json.Close(']'); }

    // The order matters: the root object is closed, m_json passes on what it holds, and then m_out
    // finishes the file. Finishing first would leave the end of the document out.
    int Finish(KLT_U32 *error) override { return m_json.Close('}') && m_json.Flush() && m_out.Finish(error); }

private:
    // Must stay declared before m_json, which is constructed from it: members are initialised in
    // the order of their declaration.
    KLT_ReportOutput m_out;
    KLT_JsonLines m_json;
    int m_withOwner = 0;
};

} // namespace

std::unique_ptr<KLT_ExportSink> KLT_CreatePdfSink(VRM_Config *config, const char *source);
std::unique_ptr<KLT_ExportSink> KLT_CreateExcelSink(VRM_Config *config, const char *source);

// An unknown format gives an empty string and not null, so callers can test the first character,
// as KLT_CatExporter does. An extension does not imply a sink: KLT_FORMAT_REPORT_FILE has one here
// but gets null from KLT_CreateExportSink.
const char *KLT_GetExportExtension(KLT_U32 format)
{
    switch (format) {
    case KLT_FORMAT_HTML: return "html";
    case KLT_FORMAT_TEXT: return "txt";
    case KLT_FORMAT_CSV: return "csv";
    case KLT_FORMAT_REPORT_FILE: return "msr";
    case KLT_FORMAT_XML: return "xml";
    case KLT_FORMAT_PDF: return "pdf";
    case KLT_FORMAT_EXCEL: return "xlsx";
    case KLT_FORMAT_JSON: return "json";
    default: return "";
    }
}

// The caller owns the sink and must check it for null before use. The exporters call Begin,
// WriteFields and WriteCategories, then BeginItems, WriteItem and EndItems if they have items, and
// last Finish. A new format needs a case here and in KLT_GetExportExtension.
std::unique_ptr<KLT_ExportSink> KLT_CreateExportSink(KLT_U32 format, VRM_Config *config, const char *source)
{
    switch (format) {
    case KLT_FORMAT_HTML: return std::make_unique<HtmlSink>(config, source);
    case KLT_FORMAT_TEXT: return std::make_unique<TextSink>(config, source);
    case KLT_FORMAT_CSV: return std::make_unique<CsvSink>(config, source);
    case KLT_FORMAT_XML: return std::make_unique<XmlSink>(config, source);
    case KLT_FORMAT_JSON: return std::make_unique<JsonSink>(config, source);
    case KLT_FORMAT_PDF: return KLT_CreatePdfSink(config, source);
    case KLT_FORMAT_EXCEL: return KLT_CreateExcelSink(config, source);
    default: return nullptr;
    }
}
