// Texts made safe for the report outputs: HTML and XML entities, JSON strings, CSV fields, and
// numbers written in the C locale whatever the process locale.
//
// Every text from a scanned disk or a user goes through one of these before it reaches an
// output, so that a name like "<b>a,b\"c\n.txt" stays data. Bytes that are not valid UTF-8
// become U+FFFD, and control characters that a format cannot carry are replaced, so the result
// always parses.
//
// The Append forms never cut. The buffer forms fill size bytes (the terminator included) and
// cut before an escape or a character that does not fit whole; they return the buffer.
#pragma once

#include "KLT_Types.h"

#include <locale.h>

#include <string>

// "&amp;", "&lt;", "&gt;", "&quot;", "&#39;"; control characters other than tab, line feed
// and carriage return become U+FFFD.
void KLT_AppendHtmlString(std::string &out, const char *text);
char *KLT_FormatHtmlString(const char *text, char *buffer, KLT_U32 size);
// As the HTML form, with tab, line feed and carriage return as "&#9;", "&#10;", "&#13;": safe
// for XML element content and attribute values in either quote, and read back unchanged.
void KLT_AppendXmlString(std::string &out, const char *text);
char *KLT_FormatXmlString(const char *text, char *buffer, KLT_U32 size);
// The inside of a JSON string (no quotes): "\"", "\\", "\n", "\r", "\t", "\b", "\f", and
// "\u00XX" for other control characters.
void KLT_AppendJsonString(std::string &out, const char *text);
char *KLT_FormatJsonName(const char *text, char *buffer, KLT_U32 size);
char *KLT_FormatJsonValue(const char *text, char *buffer, KLT_U32 size);
// A CSV field: written as it is unless it holds a comma, a double quote, a line end or a
// leading or trailing blank; then it is quoted with its quotes doubled.
void KLT_AppendCsvField(std::string &out, const char *text);
// The text with invalid UTF-8 replaced by U+FFFD and every other byte kept (text outputs).
void KLT_AppendUtf8Text(std::string &out, const char *text);
// As KLT_AppendUtf8Text, with control characters (line ends and tabs included) also replaced
// by U+FFFD: a name in a line of a text document that stays on its line.
void KLT_AppendTextLine(std::string &out, const char *text);

// "%.*f" in the C locale: "12.50" for (12.5, 2). Not-a-number and infinities give "0".
void KLT_AppendDecimal(std::string &out, double value, int decimals);
char *KLT_FormatDecimal(double value, int decimals, char *buffer, KLT_U32 size);

// While it lives, printf and its kind use the C locale on the calling thread (uselocale);
// the thread's previous locale comes back when it ends.
class KLT_CLocaleScope
{
public:
    KLT_CLocaleScope();
    ~KLT_CLocaleScope();
    KLT_CLocaleScope(const KLT_CLocaleScope &) = delete;
    KLT_CLocaleScope &operator=(const KLT_CLocaleScope &) = delete;

private:
    locale_t m_previous;
};
