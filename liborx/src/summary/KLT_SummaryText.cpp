/*
 * Holds helpers for the summary writers that list the fields of a configuration object, shorten
 * command names and open text outputs.
 */
#include "KLT_SummaryText.h"

#include "KLT_ReportOutput.h"
#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_TextTools.h"

#include <cinttypes>

namespace klt_summary {

// The pairs hold the pointers the fields returned, not copies, so the object must stay alive and
// unchanged while they are used. A null object gives an empty list.
std::vector<std::pair<const char *, const char *>> Fields(const KLT_ConfigObj *object)
{
    std::vector<std::pair<const char *, const char *>> fields;
    for (const KLT_Field *f = object ? object->GetHead() : nullptr; f; f = f->GetNext())
        if (!f->IsConfigObj())
            fields.emplace_back(f->GetName() ? f->GetName() : "", f->GetValue() ? f->GetValue() : "");
    return fields;
}

std::string ShortCommand(const char *command)
{
    char text[260];
    KLT_BuildShortName(command ? command : "", 34, text, sizeof text);
    return text;
}

int OpenTextOutput(KLT_ReportOutput &out, const std::string &source, const char *path, KLT_SizeConfigUser *user)
{
    out.SetSource((source + "::Init").c_str());
    KLT_U32 error = 0;
    if (!out.Open(path, &error))
        return 0;
    // The mark must be the first bytes of the file, so it is added before any text.
    if (user && user->GetAdvancedOption("Add UTF-8 Header to Text and CSV Reports") && !out.AddHeaderUtf8(&error)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: cannot add UTF-8 header (ERR:%" PRIu32 ") to - %s", source.c_str(), error,
                   path ? path : "");
        out.Discard();
        return 0;
    }
    return 1;
}

} // namespace klt_summary
