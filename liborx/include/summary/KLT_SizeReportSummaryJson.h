// JSON document of the summary report (report format 14). Init takes the report list and writes
// the summary and the servers itself (there is no AddReportIndex step); AddReport takes a flag
// for the last report, which the writer does not need: commas follow from what was written, so
// a document closed after a stop is valid JSON as well.
#pragma once

#include "KLT_ReportOutput.h"
#include "KLT_SizeReportSummary.h"

class KLT_SizeReportSummaryJson : public KLT_SizeReportSummary
{
public:
    KLT_SizeReportSummaryJson(VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *object, KLT_Event *stop);
    ~KLT_SizeReportSummaryJson() override;

    // Creates the pending document and writes "{", the summary, the servers and the start of
    // the reports; 0 (logged, no file) on failure.
    int Init(const char *path, const char *title, KLT_U32 chart_flags, KLT_U32 days,
             KLT_List<KLT_SizeReportInfo *> *reports);
    int AddReportIndex(KLT_List<KLT_SizeReportInfo *> *reports) = delete;
    // One element of the reports; 0 when its summary or item list fails.
    int AddReport(KLT_SizeReport *report, int last);
    // Ends the reports and the document and puts it at its path; 0 (no file) on failure.
    int Close();

protected:
    int AddTopLevelSummary(const char *title, KLT_ConfigObj *fields);
    int AddReportSummary(const char *title, KLT_ConfigObj *fields);
    int AddSummary(const char *caption, KLT_ConfigObj *fields) override { return AddTopLevelSummary(caption, fields); }
    int AddHosts(const char *caption, KLT_SizeStats *stats) override;
    int AddReports(const char *, KLT_List<KLT_SizeReportInfo *> *) override { return 1; }
    int AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count) override;
    int AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values) override;
    // Ends the reports and adds "skipped_reports" beside them.
    int AddNotes(const char *caption, KLT_ConfigObj *fields) override;

private:
    KLT_ReportOutput m_out;
    KLT_JsonLines m_json;
    KLT_U32 m_chartCount = 0;
    bool m_reportsEnded = false; // the reports' array is closed (notes follow it)
};
