#include "KLT_OutputFormat.h"

#include "KLT_Text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

enum class Style { Html, Xml, XmlText, Json, Csv, Plain, Line };

// Characters XML 1.0 cannot carry at all: C0 controls other than tab, line feed and carriage
// return, and U+FFFE/U+FFFF of every plane (surrogates never decode). The noncharacters of the
// upper planes are allowed by XML but refused by some readers, so they go too.
bool IsXmlForbidden(KLT_U32 cp)
{
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp & 0xFFFE) == 0xFFFE;
}

// What a format writes for a character beyond ASCII other than the character itself: a
// replacement, a character reference or an escape; empty to keep the character.
std::string EscapeNonAscii(KLT_U32 cp, Style style)
{
    static const char hex[] = "0123456789abcdef";
    // Four hex digits, more beyond the basic plane.
    auto digits = [](KLT_U32 value) {
        std::string text;
        for (int shift = value > 0xFFFFF ? 20 : value > 0xFFFF ? 16 : 12; shift >= 0; shift -= 4)
            text += hex[(value >> shift) & 15];
        return text;
    };
    // A JSON escape: a character beyond the basic plane as its surrogate pair.
    auto json = [&digits](KLT_U32 value) {
        if (value <= 0xFFFF)
            return "\\u" + digits(value);
        value -= 0x10000;
        return "\\u" + digits(0xD800 + (value >> 10)) + "\\u" + digits(0xDC00 + (value & 0x3FF));
    };
    const bool c1 = cp >= 0x80 && cp < 0xA0;
    // Characters that change how a name reads without showing themselves.
    const bool hidden = KLT_IsBidiControl(cp) || KLT_IsInvisibleFormat(cp);
    switch (style) {
    case Style::Html:
        // Raw C1 controls are errors in HTML, and their references stand for other characters.
        if (c1 || hidden)
            return kReplacement;
        if (KLT_IsUnicodeLineEnd(cp))
            return "&#x" + digits(cp) + ";";
        return {};
    case Style::Xml:
        if (IsXmlForbidden(cp))
            return kReplacement;
        if (KLT_IsUnicodeLineEnd(cp) || hidden)
            return "&#x" + digits(cp) + ";";
        return {};
    case Style::XmlText: return IsXmlForbidden(cp) ? kReplacement : std::string();
    case Style::Json: return KLT_IsUnicodeLineEnd(cp) || hidden ? json(cp) : std::string();
    case Style::Csv: return hidden ? kReplacement : std::string();
    case Style::Plain: return {};
    case Style::Line: return c1 || KLT_IsUnicodeLineEnd(cp) || hidden ? kReplacement : std::string();
    }
    return {};
}

// Appends the escaped text; the escape of one character is appended whole.
void AppendEscaped(std::string &out, const char *text, Style style)
{
    if (!text)
        return;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        unsigned char c = *p;
        if (c >= 0x80) {
            KLT_U32 cp = 0;
            size_t len = KLT_Utf8Decode(reinterpret_cast<const char *>(p), 4, &cp);
            if (len == 0) {
                out += kReplacement;
                ++p;
            } else {
                std::string escape = EscapeNonAscii(cp, style);
                if (escape.empty())
                    out.append(reinterpret_cast<const char *>(p), len);
                else
                    out += escape;
                p += len;
            }
            continue;
        }
        ++p;
        switch (style) {
        case Style::XmlText:
            if (IsXmlForbidden(c))
                out += kReplacement;
            else
                out += static_cast<char>(c);
            break;
        case Style::Xml:
            // A parser turns a raw carriage return into a line feed, and tabs and line ends in
            // attribute values into blanks: character references keep them.
            if (c == '\t' || c == '\n' || c == '\r') {
                out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
                break;
            }
            [[fallthrough]];
        case Style::Html:
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += kReplacement;
                else
                    out += static_cast<char>(c);
            }
            break;
        case Style::Json:
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            break;
        case Style::Csv:
            out += static_cast<char>(c);
            if (c == '"')
                out += '"';
            break;
        case Style::Plain:
            out += static_cast<char>(c);
            break;
        case Style::Line:
            if (c < 0x20 || c == 0x7F)
                out += kReplacement;
            else
                out += static_cast<char>(c);
            break;
        }
    }
}

// Fills the buffer with the escaped text, cut before the first character (or escape) that
// does not fit.
char *FillBuffer(const char *text, char *buffer, KLT_U32 size, Style style)
{
    if (!buffer || size == 0)
        return buffer;
    std::string all;
    AppendEscaped(all, text, style);
    if (all.size() < size) {
        std::memcpy(buffer, all.data(), all.size() + 1);
        return buffer;
    }
    // Escape the text one source character at a time until the next piece no longer fits.
    std::string piece;
    size_t used = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        size_t len = KLT_Utf8Decode(reinterpret_cast<const char *>(p), 4);
        if (len == 0)
            len = 1;
        std::string one(reinterpret_cast<const char *>(p), len);
        piece.clear();
        AppendEscaped(piece, one.c_str(), style);
        if (used + piece.size() >= size)
            break;
        std::memcpy(buffer + used, piece.data(), piece.size());
        used += piece.size();
        p += len;
    }
    buffer[used] = 0;
    return buffer;
}

// A spreadsheet that opens a CSV file takes a field that begins with one of these for a
// formula.
bool CsvStartsFormula(const char *text) { return *text && std::strchr("=+-@\t\r", *text) != nullptr; }

// A comma, a quote, a leading or trailing blank, or any control character (C0, DEL and C1, the
// line ends among them) or Unicode line end: a reader may split or trim the field there.
bool CsvNeedsQuotes(const char *text)
{
    size_t len = std::strlen(text);
    if (len == 0)
        return false;
    if (text[0] == ' ' || text[len - 1] == ' ')
        return true;
    for (size_t i = 0; i < len;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ',' || c == '"' || c < 0x20 || c == 0x7F)
            return true;
        if (c < 0x80) {
            ++i;
            continue;
        }
        KLT_U32 cp = 0;
        size_t n = KLT_Utf8Decode(text + i, len - i, &cp);
        if (n == 0) {
            ++i;
            continue;
        }
        if ((cp >= 0x80 && cp < 0xA0) || KLT_IsUnicodeLineEnd(cp))
            return true;
        i += n;
    }
    return false;
}

locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

bool KLT_IsUnicodeLineEnd(KLT_U32 cp) { return cp == 0x85 || cp == 0x2028 || cp == 0x2029; }
bool KLT_IsInvisibleFormat(KLT_U32 cp)
{
    // Soft hyphen, zero width space, word joiner and the invisible operators (with the isolates
    // and the deprecated format characters of that block), the byte-order mark (zero width
    // no-break space), the interlinear annotation controls, the musical beams and slurs and the
    // language tag. Kept: the joiners U+200C and U+200D and the Mongolian vowel separator, which
    // scripts and emoji sequences need, and the tags that spell emoji flags.
    return cp == 0x00AD || cp == 0x200B || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001;
}
bool KLT_IsBidiControl(KLT_U32 cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void KLT_AppendHtmlString(std::string &out, const char *text) { AppendEscaped(out, text, Style::Html); }
char *KLT_FormatHtmlString(const char *text, char *buffer, KLT_U32 size)
{
    return FillBuffer(text, buffer, size, Style::Html);
}
void KLT_AppendXmlString(std::string &out, const char *text) { AppendEscaped(out, text, Style::Xml); }
char *KLT_FormatXmlString(const char *text, char *buffer, KLT_U32 size)
{
    return FillBuffer(text, buffer, size, Style::Xml);
}
void KLT_AppendJsonString(std::string &out, const char *text) { AppendEscaped(out, text, Style::Json); }
char *KLT_FormatJsonName(const char *text, char *buffer, KLT_U32 size)
{
    return FillBuffer(text, buffer, size, Style::Json);
}
char *KLT_FormatJsonValue(const char *text, char *buffer, KLT_U32 size)
{
    return FillBuffer(text, buffer, size, Style::Json);
}

void KLT_AppendCsvField(std::string &out, const char *text)
{
    if (!text)
        return;
    if (CsvStartsFormula(text)) {
        std::string guarded = "'";
        guarded += text;
        KLT_AppendCsvValue(out, guarded.c_str());
        return;
    }
    KLT_AppendCsvValue(out, text);
}

void KLT_AppendCsvValue(std::string &out, const char *text)
{
    if (!text)
        return;
    if (!CsvNeedsQuotes(text)) {
        AppendEscaped(out, text, Style::Csv); // no quote to double: a quote needs quotes
        return;
    }
    out += '"';
    AppendEscaped(out, text, Style::Csv);
    out += '"';
}

void KLT_AppendXmlText(std::string &out, const char *text) { AppendEscaped(out, text, Style::XmlText); }

void KLT_AppendUtf8Text(std::string &out, const char *text) { AppendEscaped(out, text, Style::Plain); }
void KLT_AppendTextLine(std::string &out, const char *text) { AppendEscaped(out, text, Style::Line); }

void KLT_AppendDecimal(std::string &out, double value, int decimals)
{
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        out += '0';
        return;
    }
    out.append(buffer, result.ptr);
}

char *KLT_FormatDecimal(double value, int decimals, char *buffer, KLT_U32 size)
{
    std::string text;
    KLT_AppendDecimal(text, value, decimals);
    return FillBuffer(text.c_str(), buffer, size, Style::Plain);
}

KLT_CLocaleScope::KLT_CLocaleScope()
    : m_previous(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr))
{
}

KLT_CLocaleScope::~KLT_CLocaleScope()
{
    if (m_previous)
        uselocale(m_previous);
}
