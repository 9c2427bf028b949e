// Writes a classifier's category table to a file.
//
//   KLT_CatExporter exporter(config, userConfig, 0, 0, totalFiles, totalSpace);
//   exporter.SetClsModeDescr("File Extension");          // caption of the category column
//   exporter.ExportCategories(table, "File Categories", 0, "/home/u/Categories.html");
//
// Formats 0 HTML, 1 text, 2 CSV, 5 XML, 6 PDF and 9 Excel. The document holds the totals and
// one row per category (largest first) with its files, space and share of the total space;
// it appears at its path only when complete.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_Object.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

class VRM_Config;
class VRM_ConfigUser;
struct tagKLT_CLS_CATEGORY;

class KLT_CatExporter : public KLT_Object
{
public:
    // The two numbers after the configurations are kept for the callers, who pass 0 and 0;
    // files and space are the totals of the classification (space 0: the sum of the rows).
    KLT_CatExporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_U32 flags, KLT_U32 mode, KLT_U32 files,
                    KLT_U64 space);
    ~KLT_CatExporter() override = default;

    const char *GetClsModeDescr() const { return m_clsModeDescr; }
    void SetClsModeDescr(const char *text) { KLT_StrCopy(m_clsModeDescr, text, sizeof m_clsModeDescr); }

    // 1 when written; 0 (logged) for a null table or path, another format or a failed write.
    int ExportCategories(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table, const char *title, KLT_U32 format,
                         const char *path);
    // Detail code of the last failure (the system's error code, EINVAL for bad input).
    KLT_U32 GetStatusCode() const { return m_statusCode; }

private:
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_U32 m_flags;
    KLT_U32 m_mode;
    KLT_U32 m_totalFiles;
    KLT_U32 m_statusCode = 0;
    char m_clsModeDescr[260] = {};
    KLT_U64 m_totalSpace;
};
