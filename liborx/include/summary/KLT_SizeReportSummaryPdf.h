// PDF document of the summary report (report format 6). Init takes no path; the document is
// kept in memory and reaches the disk only through SaveReport. Besides the frame's sections it
// draws a pie chart of the servers, a pie slice per nonzero category, and the day-range charts
// as line charts.
#pragma once

#include "KLT_PdfDocument.h"
#include "KLT_SizeReportSummary.h"

#include <string>
#include <utility>
#include <vector>

// Points of a line chart: value and label, in order.
using KLT_SummaryPoints = std::vector<std::pair<double, std::string>>;

class KLT_SizeReportSummaryPdf : public KLT_SizeReportSummary
{
public:
    KLT_SizeReportSummaryPdf(VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *object, KLT_Event *stop);
    ~KLT_SizeReportSummaryPdf() override;

    // Page texts and document information; 0 (logged) when the document cannot be made.
    int Init(const char *title, KLT_U32 chart_flags, KLT_U32 days);
    // Writes the document to the path; 0 (logged, no file) when it cannot.
    int SaveReport(const char *path);

    // Points of a value list: files for units 1, MB for units 3, 0 otherwise; with their
    // smallest, largest, average and total. 0 for an empty list.
    static int BuildHistoryList(KLT_U32 units, const KLT_SummaryValues *values, KLT_SummaryPoints *points,
                                double *minimum, double *maximum, double *average, double *total);
    // "%.0f Files" (units 1), "%.2f MB" (units 3), "%.2f" otherwise, in the C locale.
    static std::string FormatHistoryValue(KLT_U32 units, double value);

    // The servers pie (more than one host) and the hosts table, and the table of included
    // reports, on a document of any writer; 0 (logged) when a step fails.
    static int AddHostsPdf(KLT_PdfDocument *doc, const char *caption, KLT_SizeStats *stats);
    static int AddReportsPdf(KLT_PdfDocument *doc, const char *caption, KLT_List<KLT_SizeReportInfo *> *reports);

protected:
    int AddSummary(const char *caption, KLT_ConfigObj *fields) override;
    int AddHosts(const char *caption, KLT_SizeStats *stats) override;
    int AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports) override;
    int AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count) override;
    int AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values) override;
    int DrawsDayRanges() const override { return 1; }
    int AddLineChart(const char *caption, KLT_U32 units, KLT_U32 days, KLT_SummaryValues *values) override;

private:
    KLT_PdfDocument m_doc;
};
