// Excel workbook of the summary report (report format 9): a "Summary" worksheet with the
// overall summary, the servers (with a pie chart of them) and the included reports, then one
// worksheet per report with its summary, its items and a category table with a pie chart per
// chosen chart. The workbook reaches the disk only through Close.
//
// The three sections of the "Summary" sheet are also written by the consolidated report:
// AddSummaryExcel, AddHostsExcel and AddReportsExcel take the workbook, the sheet and the row
// to start at, and leave in row the next row to write.
#pragma once

#include "KLT_ExcelWorkbook.h"
#include "KLT_SizeReportSummary.h"

#include <string>

class KLT_SizeReportSummaryExcel : public KLT_SizeReportSummary
{
public:
    KLT_SizeReportSummaryExcel(VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *object, KLT_Event *stop);
    ~KLT_SizeReportSummaryExcel() override;

    // Creates the workbook and its "Summary" sheet; 0 (logged, no file) on failure.
    int Init(const char *path, const char *title, KLT_U32 chart_flags, KLT_U32 days);
    // Writes the workbook and puts it at its path; 0 (logged, no file) on failure, and 0
    // without a message when there is no workbook.
    int Close();

    // Caption in row, "Status"/"Value" two rows lower, one row per field; an empty row after.
    static int AddSummaryExcel(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *title,
                               KLT_ConfigObj *fields, KLT_U32 *row);
    // The servers table and, for more than one host, a pie chart of their disk space drawn
    // from the table's cells on the sheet of that name.
    static int AddHostsExcel(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *sheet_name,
                             const char *title, KLT_SizeStats *stats, KLT_U32 *row);
    // The included reports; row stays where it was.
    static int AddReportsExcel(KLT_ExcelWorkbook *book, lxw_worksheet *sheet, const char *title,
                               KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 *row);

protected:
    int BeginReport(KLT_SizeReport *report) override;
    int AddSummary(const char *caption, KLT_ConfigObj *fields) override;
    int AddHosts(const char *caption, KLT_SizeStats *stats) override;
    int AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports) override;
    // On a worksheet of its own after the reports' ("Not Included").
    int AddNotes(const char *caption, KLT_ConfigObj *fields) override;
    int AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count) override;
    int AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values) override;

private:
    KLT_ExcelWorkbook m_book;
    lxw_worksheet *m_summarySheet = nullptr;
    // The sheet being written: "Summary" until the first report.
    lxw_worksheet *m_sheet = nullptr;
    std::string m_sheetName;
    KLT_U32 m_row = 0;
};
