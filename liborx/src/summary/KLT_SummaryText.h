// Texts shared by the summary writers' sources.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_Types.h"

#include <string>
#include <utility>
#include <vector>

class KLT_ReportOutput;
class KLT_SizeConfigUser;

namespace klt_summary {

inline std::string SizeText(KLT_U64 bytes)
{
    char text[260];
    return KLT_FormatSize(bytes, text, sizeof text);
}

inline std::string CountText(KLT_U64 count)
{
    char text[260];
    return KLT_FormatCount(count, nullptr, text, sizeof text);
}

inline std::string PercentText(double percent)
{
    char text[260];
    return KLT_FormatPercent(percent, text, sizeof text);
}

// "%.2f" in the C locale.
inline std::string Decimal(double value)
{
    std::string text;
    KLT_AppendDecimal(text, value, 2);
    return text;
}

// The plain fields of an object (name, value text) in field order; child objects are passed over.
std::vector<std::pair<const char *, const char *>> Fields(const KLT_ConfigObj *object);

// The command name shortened to 34 characters for report tables.
std::string ShortCommand(const char *command);

// Opens the pending output of a text or CSV document: the byte-order mark when the user's
// option asks for it. 0 (logged with the writer's Init texts, no file) on failure.
int OpenTextOutput(KLT_ReportOutput &out, const std::string &source, const char *path, KLT_SizeConfigUser *user);

} // namespace klt_summary
