// The change report as an Excel workbook (format 9): one sheet "Change Report" with the title
// line, the summary fields and one row per change (description, change, percent).
//
// The workbook is written to a pending file and appears at the path only when complete.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <xlsxwriter.h>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_ExcelWorkbook;
class KLT_SizeChangeReport;

class KLT_SizeChangeReportExcel : public KLT_Object
{
public:
    KLT_SizeChangeReportExcel(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeChangeReportExcel() override = default;
    KLT_SizeChangeReportExcel(const KLT_SizeChangeReportExcel &) = delete;
    KLT_SizeChangeReportExcel &operator=(const KLT_SizeChangeReportExcel &) = delete;

    // Writes the whole workbook; 1 on success, else 0 (logged) with no file written.
    int SaveReport(const KLT_SizeChangeReport *report, const char *path);

protected:
    int DoSaveReport(const KLT_SizeChangeReport *report);
    // The sheet with its title line and column widths; the next row becomes 2.
    int AddWorksheet(const char *title, const char *name, lxw_worksheet **sheet, KLT_U32 *next_row);
    int AddSummary(const char *title, const KLT_ConfigObj *results);
    int AddChangeList(const KLT_SizeChangeReport *report);

private:
    VRM_Config *m_config;
    [[maybe_unused]] VRM_ConfigUser *m_configUser;
    [[maybe_unused]] KLT_ConfigObj *m_configObj;
    KLT_U32 m_nextRow = 1;
    KLT_ExcelWorkbook *m_book = nullptr; // set while SaveReport runs
    lxw_worksheet *m_sheet = nullptr;
};
