/*
 * Turns a load fault into a short message for a person, picking the wording by the kind of fault
 * and filling in the section, detail, version, length or error code that belongs to it.
 */
#include "KLT_ReportLoadError.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

std::string KLT_ReportLoadError::Text() const
{
    char text[512];
    // A fault without a section is told as one of the file as a whole.
    const char *where = section.empty() ? "file" : section.c_str();
    switch (fault) {
    case KLT_ReportFault::None:
        return {};
    case KLT_ReportFault::Unreadable:
        std::snprintf(text, sizeof text, "cannot be read: %s (ERR:%" PRIu32 ")", std::strerror(static_cast<int>(code)),
                      code);
        break;
    case KLT_ReportFault::Truncated:
        std::snprintf(text, sizeof text, "cut short: the file ends at byte %" PRIu64 ", inside the %s", length, where);
        break;
    case KLT_ReportFault::NotReport:
        // Here detail replaces only the reason in brackets; under TooLarge it replaces the whole
        // text.
        return "not a report file (" + (detail.empty() ? std::string("wrong magic number") : detail) + ")";
    case KLT_ReportFault::LaterVersion:
        std::snprintf(text, sizeof text, "written in a later format version (%" PRIu32 "; this program reads up to %" PRIu32 ")",
                      version, KLT_REPORT_FORMAT_VERSION);
        break;
    case KLT_ReportFault::Checksum:
        std::snprintf(text, sizeof text, "checksum mismatch in the %s", where);
        break;
    case KLT_ReportFault::Damaged:
        // The detail is added only when it says more than the section: section "index" with detail
        // "bad offset" gives "damaged index (bad offset)", while detail "index" gives just
        // "damaged index".
        if (detail.empty() || detail == section)
            std::snprintf(text, sizeof text, "damaged %s", where);
        else
            std::snprintf(text, sizeof text, "damaged %s (%s)", where, detail.c_str());
        break;
    case KLT_ReportFault::TooLarge:
        return detail.empty() ? std::string("more memory than allowed") : detail;
    case KLT_ReportFault::NotStored:
        return "not in the store";
    }
    return text;
}
