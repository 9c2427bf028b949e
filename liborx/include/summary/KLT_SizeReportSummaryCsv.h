// CSV document of the summary report (report format 2): sections of one field count each, fields
// separated by "," and quoted where needed; the option "Add UTF-8 Header to Text and CSV Reports"
// writes the byte-order mark.
#pragma once

#include "KLT_ReportOutput.h"
#include "KLT_SizeReportSummary.h"

class KLT_SizeReportSummaryCsv : public KLT_SizeReportSummary
{
public:
    KLT_SizeReportSummaryCsv(VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *object, KLT_Event *stop);
    ~KLT_SizeReportSummaryCsv() override;

    // Creates the pending document and writes its head; 0 (logged, no file) on failure.
    int Init(const char *path, const char *title, KLT_U32 chart_flags, KLT_U32 days);
    // Finishes the document and puts it at its path; 0 (no file) on failure.
    int Close();

protected:
    int AddSummary(const char *caption, KLT_ConfigObj *fields) override;
    int AddHosts(const char *caption, KLT_SizeStats *stats) override;
    int AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports) override;
    int AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count) override;
    int AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values) override;
    // A section title.
    int AddTitle(const char *title);

private:
    KLT_ReportOutput m_out;
};
