// Texts made safe for the report outputs: HTML and XML entities, JSON strings, CSV fields, and
// numbers written in the C locale whatever the process locale.
//
// Every text from a scanned disk or a user goes through one of these before it reaches an
// output, so that a name like "<b>a,b\"c\n.txt" stays data. Bytes that are not valid UTF-8
// (a surrogate encoded in bytes among them) become U+FFFD, the replacement character, and so
// does every character that a format cannot carry, so the result always parses:
//   XML (and the workbooks' cells): C0 controls other than tab, line feed and carriage return,
//     and U+FFFE and U+FFFF of every plane;
//   HTML: C0 and C1 controls other than tab, line feed and carriage return;
//   text lines: every control character (C0, DEL and C1), tab and line ends included.
// JSON carries every character, escaped.
//
// No document holds a Unicode line end (U+0085 next line, U+2028, U+2029) raw outside a CSV
// field, so that a reader that honours them finds the lines the writer wrote: text lines
// replace them, HTML, XML and JSON write them as references or escapes, and CSV quotes a field
// that holds one as it quotes any line end. The bidirectional formatting characters (the
// marks U+061C, U+200E, U+200F, and U+202A-U+202E, U+2066-U+2069), which can make a listed
// name read as another, and the invisible format characters (KLT_IsInvisibleFormat), which
// make two names read the same, are replaced in the documents that people read (text lines,
// CSV, HTML) and written as references or escapes in XML and JSON, which give them back
// unchanged. Below, "the bidirectional formatting characters" stands for both.
//
// The Append forms never cut. The buffer forms fill size bytes (the terminator included) and
// cut before an escape or a character that does not fit whole; they return the buffer.
#pragma once

#include "KLT_Types.h"

#include <locale.h>

#include <string>

// "&amp;", "&lt;", "&gt;", "&quot;", "&#39;"; control characters other than tab, line feed
// and carriage return become U+FFFD, U+2028 and U+2029 "&#x2028;" and "&#x2029;".
void KLT_AppendHtmlString(std::string &out, const char *text);
char *KLT_FormatHtmlString(const char *text, char *buffer, KLT_U32 size);
// As the HTML form, with tab, line feed and carriage return as "&#9;", "&#10;", "&#13;", the
// Unicode line ends and the bidirectional formatting characters as references ("&#x85;"), and
// the characters XML forbids replaced: safe for XML element content and attribute values in
// either quote, and read back unchanged. C1 controls other than U+0085 stay.
void KLT_AppendXmlString(std::string &out, const char *text);
char *KLT_FormatXmlString(const char *text, char *buffer, KLT_U32 size);
// Only the replacements of the XML form, no entities: for a library that escapes markup
// itself (the workbooks).
void KLT_AppendXmlText(std::string &out, const char *text);
// The inside of a JSON string (no quotes): "\"", "\\", "\n", "\r", "\t", "\b", "\f", and
// "\u00XX" for other C0 controls, "\u2028" and the like for the Unicode line ends and the
// bidirectional formatting characters.
void KLT_AppendJsonString(std::string &out, const char *text);
char *KLT_FormatJsonName(const char *text, char *buffer, KLT_U32 size);
char *KLT_FormatJsonValue(const char *text, char *buffer, KLT_U32 size);
// CSV: fields are separated by ","; a field is written as it is unless it holds a comma, a
// double quote, a control character (C0, DEL or C1: line ends, tabs and form feeds among them),
// a Unicode line end or a leading or trailing blank; then it is quoted with its quotes doubled
// (RFC 4180). Every other character but the bidirectional
// formatting ones is kept, so a standard reader gives the text back.
// A text field that begins with "=", "+", "-", "@", a tab or a carriage return gets a "'" in
// front: a spreadsheet that opens the file would take it for a formula. Numbers are written
// raw by the callers, never through these.
//
// KLT_AppendCsvField: a text from a file system, a report or a user, guarded.
// KLT_AppendCsvValue: a text the program made itself (a signed change, a size), not guarded.
void KLT_AppendCsvField(std::string &out, const char *text);
void KLT_AppendCsvValue(std::string &out, const char *text);
// The text with invalid UTF-8 replaced by U+FFFD and every other byte kept (text outputs).
void KLT_AppendUtf8Text(std::string &out, const char *text);
// As KLT_AppendUtf8Text, with control characters (line ends and tabs included), the Unicode
// line ends, the bidirectional formatting characters and the invisible format characters also
// replaced by U+FFFD: a name in a line of a text document that stays on its line and reads as
// it is.
void KLT_AppendTextLine(std::string &out, const char *text);

// The Unicode line ends beyond line feed and carriage return (U+0085 next line, U+2028, U+2029;
// a reader that honours them splits a line there), and the bidirectional formatting characters
// (the marks, embeddings, overrides, isolates and the ends of both; in a listed name they
// reorder what follows). For texts cleaned elsewhere (the PDF, file names, the screen).
bool KLT_IsUnicodeLineEnd(KLT_U32 cp);
bool KLT_IsBidiControl(KLT_U32 cp);
// The format characters that show nothing (soft hyphen, zero width space, word joiner,
// byte-order mark and their kind): two names that differ only in them would read the same.
// Escaped or replaced wherever the bidirectional formatting characters are.
bool KLT_IsInvisibleFormat(KLT_U32 cp);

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
