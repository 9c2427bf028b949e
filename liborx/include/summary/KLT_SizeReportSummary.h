// The summary report over a list of stored reports: an overall summary, the servers, the
// included reports, and per report its summary, its largest top-level items and the category
// charts that the chart flags select. One frame, seven formats:
//
//   KLT_SizeReportSummaryHtml writer(config, user, object, stop);
//   writer.Init(path, "Orvandi Summary Report", flags, days);
//   writer.AddReportIndex(reports);
//   for each record: load the report, writer.AddReport(report), wait up to 100 ms on the stop
//   writer.Close();                      // the document appears at its path
//
// The frame holds what every format shares: the statistics and the summary record, the
// top-directory descent, the chart-flag table, the classification of a chart on the
// classifier's own thread with its stop polling, the pie rule and the item rules. A writer adds
// the markup of its format (the hooks below). Nothing reaches the path before the writer's
// Close (PDF: SaveReport) succeeded; a writer abandoned after a failed step leaves no file.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SkippedReport.h"
#include "KLT_Types.h"

#include <memory>
#include <string>
#include <vector>

class VRM_Config;
class KLT_Event;
class KLT_SizeClassifier;
class KLT_SizeConfigUser;
class KLT_SizeReport;
class KLT_SizeStats;
class KLT_SizeStatsHost;
class KLT_SizeTree;
struct tagKLT_SIZE_LIST_ITEM;

// Title of the document and of its overall summary.
inline constexpr const char *KLT_SUMMARY_TITLE = "Orvandi Summary Report";
inline constexpr const char *KLT_SUMMARY_HOSTS_CAPTION = "Servers and NAS Storage Devices";
inline constexpr const char *KLT_SUMMARY_REPORTS_CAPTION = "Disk Space Analysis Reports Included in the Summary";
// Caption of the listed reports that could not be loaded.
inline constexpr const char *KLT_SUMMARY_SKIPPED_CAPTION = "Reports Not Included: They Cannot Be Loaded";
// Caption of an item table whose directory has no path.
inline constexpr const char *KLT_SUMMARY_TREE_CAPTION = "Disk Space Usage";

// Units of a chart.
inline constexpr KLT_U32 KLT_SUMMARY_UNITS_FILES = 1;
inline constexpr KLT_U32 KLT_SUMMARY_UNITS_SPACE = 3;
// Sort mode "no sort" of a classification.
inline constexpr KLT_U32 KLT_SUMMARY_NO_SORT = 0xFFFFFFFFu;
// Items of a report's item table.
inline constexpr KLT_U32 KLT_SUMMARY_ITEMS = 25;

// One chart of the chart flags. The rows come in pairs, disk space before file count, in the
// order in which a report's charts are written.
struct KLT_SummaryChart
{
    KLT_U32 flag;        // bit of the chart flags
    KLT_U32 mode;        // classification mode
    KLT_U32 units;       // KLT_SUMMARY_UNITS_*
    const char *caption; // day-range captions hold "%lu" for the day count
    int users;           // only for a report that shows users
    int dayRange;        // a line chart (PDF only); else a pie chart
};

// The chart table (22 rows); count receives the number of rows.
const KLT_SummaryChart *KLT_GetSummaryCharts(KLT_U32 *count);
// The caption of a chart, the day count filled in.
std::string KLT_GetSummaryChartCaption(const KLT_SummaryChart &chart, KLT_U32 days);

// Value list of a chart: item name = category name, value = bytes or files.
using KLT_SummaryValues = KLT_List<KLT_U64>;

// The pie rule: categories above 1 % of the total get a row, every other nonzero one joins
// "Others (n)"; zeros are passed over.
struct KLT_SummaryPieRow
{
    const char *name;
    KLT_U64 value;
    double share;
};

struct KLT_SummaryPie
{
    std::vector<KLT_SummaryPieRow> rows;
    KLT_U32 othersCount = 0;
    KLT_U64 othersValue = 0;
    double othersShare = 0;

    // "Others (n)".
    std::string GetOthersName() const;
};

void KLT_BuildSummaryPie(const KLT_SummaryValues *values, KLT_SummaryPie *pie);

// Item rules of the item table.
inline constexpr KLT_U32 KLT_SUMMARY_EXAMINE = 0;     // the first count items examined, empty directories skipped
inline constexpr KLT_U32 KLT_SUMMARY_NON_EMPTY = 1;   // up to count items written, empty directories skipped
inline constexpr KLT_U32 KLT_SUMMARY_ALL = 2;         // up to count items, empty directories included

struct KLT_SummaryItem
{
    const tagKLT_SIZE_LIST_ITEM *item;
    int directory;
    KLT_U32 files;
    KLT_U64 space;
    double share; // of the tree's disk space
};

// Sorts the tree's items by the report's sorting mode and picks the rows by the rule.
std::vector<KLT_SummaryItem> KLT_CollectSummaryItems(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count,
                                                     KLT_U32 rule);
// The directory of a report's item table and charts: from the root down while a tree holds
// exactly one item and that item is a directory.
KLT_SizeTree *KLT_GetSummaryTopTree(KLT_SizeReport *report);
// The display path of a tree, whole ("" for the root).
std::string KLT_GetSummaryTreePath(const KLT_SizeTree *tree);
// "<date> <time>" of the host's latest report, or "NA".
std::string KLT_GetSummaryLastReport(const KLT_SizeStatsHost *host);
// Statistics of the list: added, updated, hosts sorted by disk space (largest first).
int KLT_BuildSummaryStats(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeStats *stats);
// The summary record "Summary": Report Date, Report Time, Host Name and User Name (when known),
// Reports, Servers, Disk Space, File Count.
int KLT_BuildSummaryRecord(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeStats *stats, KLT_ConfigObj *record);

// The frame of the seven writers.
class KLT_SizeReportSummary : public KLT_Object
{
public:
    // source: the writer's class name, for its messages. Every pointer is borrowed.
    KLT_SizeReportSummary(const char *source, VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *object,
                          KLT_Event *stop);
    ~KLT_SizeReportSummary() override;
    KLT_SizeReportSummary(const KLT_SizeReportSummary &) = delete;
    KLT_SizeReportSummary &operator=(const KLT_SizeReportSummary &) = delete;

    // The overall summary, the servers and the included reports. 1, or 0 (nothing more to do).
    int AddReportIndex(KLT_List<KLT_SizeReportInfo *> *reports);
    // The sections of one report. 0 only when its summary or item table fails.
    int AddReport(KLT_SizeReport *report);
    // After the reports: the listed reports that could not be loaded, each named ("Report <id>
    // (<date> <time>, <host>)") with why, under KLT_SUMMARY_SKIPPED_CAPTION. 1 for none.
    int AddSkippedReports(const std::vector<KLT_SkippedReport> &skipped);

    KLT_U32 GetChartFlags() const { return m_chartFlags; }
    KLT_U32 GetDayCount() const { return m_dayCount; }

    // Classifies the tree on a fresh classifier's thread, polling the stop event, and fills the
    // value list (sorted unless sort is KLT_SUMMARY_NO_SORT; zeros only with include_zero).
    // 0 when the classification failed or was stopped.
    int ClassifySizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 mode, KLT_U32 days, KLT_U32 units,
                         KLT_U32 sort, int include_zero, KLT_SummaryValues *values);

protected:
    void SetFlags(KLT_U32 chart_flags, KLT_U32 days)
    {
        m_chartFlags = chart_flags;
        m_dayCount = days;
    }
    const char *GetSource() const { return m_source.c_str(); }
    // "<source>::<step>", for the frame's messages.
    std::string Where(const char *step) const { return m_source + "::" + step; }

    // ---- sections of a format -----------------------------------------------------------
    // Before a report's sections (a worksheet of its own, for example).
    virtual int BeginReport(KLT_SizeReport *) { return 1; }
    virtual int AddSummary(const char *caption, KLT_ConfigObj *fields) = 0;
    virtual int AddHosts(const char *caption, KLT_SizeStats *stats) = 0;
    virtual int AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports) = 0;
    virtual int AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count) = 0;
    virtual int AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values) = 0;
    // A table of notes after the reports: a summary table unless the format places it apart.
    virtual int AddNotes(const char *caption, KLT_ConfigObj *fields) { return AddSummary(caption, fields); }
    // Day-range charts: drawn only by a writer that says so.
    virtual int DrawsDayRanges() const { return 0; }
    virtual int AddLineChart(const char *, KLT_U32, KLT_U32, KLT_SummaryValues *) { return 1; }

    // The report's summary: "<command> - <title>" over its result fields.
    int AddOwnSummary(KLT_SizeReport *report);
    // The charts of one report over its top directory, in the order of the chart table; the
    // two charts of a flag pair share one classification. Chart failures are not passed on.
    void AddReportCharts(KLT_SizeReport *report, KLT_SizeTree *tree);

    // The statistics and summary record of a report list (AddReportIndex's first step).
    int BuildIndex(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeStats *stats, KLT_ConfigObj *record);

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_user;
    KLT_ConfigObj *m_object;
    KLT_Event *m_stop;

private:
    // Runs one classification on a fresh classifier's thread; null when it failed or was
    // stopped, else the classifier holding the categories.
    std::unique_ptr<KLT_SizeClassifier> RunClassifier(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 mode,
                                                      KLT_U32 days);
    int BuildValues(KLT_SizeClassifier *classifier, KLT_U32 units, KLT_U32 sort, int include_zero,
                    KLT_SummaryValues *values);

    std::string m_source;
    KLT_U32 m_chartFlags = 0xFFFFFFFFu;
    KLT_U32 m_dayCount = 30;
};
