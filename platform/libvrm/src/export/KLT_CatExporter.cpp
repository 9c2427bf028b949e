/*
 * Exports a table of file categories to one report file through a format-specific sink. The
 * request is checked first, then the table is turned into sorted rows, the totals are settled, and
 * the sink is driven from Begin to Finish. The outcome is the return value, with the reason for a
 * failure kept in m_statusCode.
 */
#include "KLT_CatExporter.h"

#include "KLT_ExportSink.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_Report.h"

#include <cerrno>

KLT_CatExporter::KLT_CatExporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_U32 flags, KLT_U32 mode,
                                 KLT_U32 files, KLT_U64 space)
    : m_config(config), m_configUser(config_user), m_flags(flags), m_mode(mode), m_totalFiles(files),
      m_totalSpace(space)
{
    m_nValid = 1;
}

int KLT_CatExporter::ExportCategories(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table, const char *title,
                                      KLT_U32 format, const char *path)
{
    const char *source = "KLT_CatExporter::ExportCategories";
    m_statusCode = 0;
    // An unknown format has an empty extension, so its first character is zero and the format is
    // refused here. JSON is refused too, although the sink factory can make one.
    if (format == KLT_FORMAT_REPORT_FILE || format == KLT_FORMAT_JSON ||
        !KLT_GetExportExtension(format)[0]) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: invalid report format - %lu", source,
                                                  static_cast<unsigned long>(format));
        m_statusCode = EINVAL;
        return 0;
    }
    if (!table || !path || !*path) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: invalid arguments", source);
        m_statusCode = EINVAL;
        return 0;
    }
    KLT_CLocaleScope numbers;
    std::vector<KLT_ExportCategory> rows;
    KLT_CollectCategories(table, &rows);
    KLT_U64 space = m_totalSpace;
    KLT_U64 files = m_totalFiles;
    // The rows are summed up when both totals given to the constructor are zero; if one of them is
    // set, both are taken as they are.
    if (space == 0 && files == 0)
        for (const auto &r : rows) {
            space += r.space;
            files += r.files;
        }
    if (!title || !*title)
        title = "File Categories";
    const char *caption = m_clsModeDescr[0] ? m_clsModeDescr : "Category";

    char text[260];
    std::vector<KLT_ExportField> fields;
    // A field carries its value twice: formatted for people to read, and as plain digits for the
    // data formats.
    fields.push_back({"Categories", KLT_FormatCount(rows.size(), nullptr, text, sizeof text),
                      std::to_string(rows.size()), 1});
    fields.push_back({"Total Files", KLT_FormatCount(files, nullptr, text, sizeof text), std::to_string(files), 1});
    fields.push_back({"Total Disk Space", KLT_FormatSize(space, text, sizeof text), std::to_string(space), 1});

    std::unique_ptr<KLT_ExportSink> sink = KLT_CreateExportSink(format, m_config, source);
    KLT_U32 error = 0;
    int ok = sink && sink->Begin(path, title, &error) && sink->WriteFields("Summary", fields) &&
             sink->WriteCategories(title, caption, rows, space) && sink->Finish(&error);
    // WriteFields and WriteCategories have no error argument, so a failure there can leave error
    // at 0; EIO then keeps the status from looking like success.
    if (!ok)
        m_statusCode = error ? error : EIO;
    return ok;
}
