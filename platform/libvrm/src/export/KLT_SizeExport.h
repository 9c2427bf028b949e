// Writes one size report through an export writer: the report's record and totals, the
// categories when given, and the size tree from the export directory down to the chosen
// levels with the chosen number of entries per directory (largest first).
#pragma once

#include "KLT_ExportSink.h"
#include "KLT_Types.h"

#include <vector>

class KLT_Event;
class KLT_ProgressObj;
class KLT_SizeReport;
class VRM_Config;

struct KLT_SizeExportOptions
{
    VRM_Config *config = nullptr;
    KLT_U32 format = KLT_FORMAT_HTML;
    KLT_U32 mode = 5;      // 5: the whole report; otherwise the report's export tree, when set
    KLT_U32 levels = 0;    // 0: every level
    KLT_U32 perLevel = 0;  // 0: every entry
    int filterActive = 0;  // count only the files that the filter marked
    const std::vector<KLT_ExportCategory> *categories = nullptr;
    const char *categoryCaption = "Category";
    KLT_U64 categorySpace = 0;
    KLT_ProgressObj *progress = nullptr; // percent of the work done, or null
    KLT_Event *stop = nullptr;           // set: stop as soon as possible (ECANCELED)
    const char *source = "KLT_SizeReport::Export";
};

// 1 when the document is in place; 0 with a system error code (EINVAL for a format that the
// report cannot be exported to, ECANCELED when stopped), leaving no file.
int KLT_ExportSizeReport(KLT_SizeReport *report, const char *path, const KLT_SizeExportOptions &options,
                         KLT_U32 *error);
