// Why a report file did not load: the kind of fault, where it lies and the error code that the
// load returned, with one line of text that says it to a person.
#pragma once

#include "KLT_Types.h"

#include <string>

// The latest report file format version this program reads (and writes, where the report needs
// it: docs/report-file-format.md).
inline constexpr KLT_U32 KLT_REPORT_FORMAT_VERSION = 2;

// Kinds of load failure.
enum class KLT_ReportFault : KLT_U8
{
    None = 0,     // the last load succeeded (or none was made)
    Unreadable,   // the file could not be opened or read (the code is the system's error)
    Truncated,    // the file ends inside a section: it was cut short
    NotReport,    // the file does not start with the report file's magic number
    LaterVersion, // the header names a format version later than this program reads
    Checksum,     // a section's bytes do not match its checksum
    Damaged,      // a section's content breaks the format (detail says which check)
    TooLarge,     // the report would take more memory than its limit allows
    NotStored,    // the store lists no report of that id (deleted since it was listed)
};

struct KLT_ReportLoadError
{
    KLT_ReportFault fault = KLT_ReportFault::None;
    // The error code of the load: KLT_ERR_INVALID_REPORT, KLT_ERR_REPORT_VERSION,
    // KLT_ERR_REPORT_TOO_LARGE or the system's.
    KLT_U32 code = 0;
    // The section where the fault lies ("file header", "catalogue record", "user list", "report
    // extras", "size tree", "action results"); empty for the file as a whole.
    std::string section;
    // Truncated: the length of the file, where it ends.
    KLT_U64 length = 0;
    // LaterVersion: the version the header names.
    KLT_U32 version = 0;
    // Damaged: the check that failed, as "entry name repeats in its directory"; TooLarge: the
    // refusal.
    std::string detail;

    bool IsSet() const { return fault != KLT_ReportFault::None; }
    // One line without the file's name, as "cut short: the file ends at byte 812, inside the
    // size tree", "not a report file (wrong magic number)", "written in a later format version
    // (3; this program reads up to 2)", "checksum mismatch in the user list", "damaged size
    // tree (repeated tree id 276)" or "not in the store".
    std::string Text() const;
};
