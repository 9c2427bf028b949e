// A multi-report view: catalogue records of stored reports arranged by host, input and label,
// with the owners of the scanned files. Made by the report store (AddReportView), which owns
// it. No lock: one thread uses a view at a time.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_SizeHistoryChart.h"
#include "KLT_SizeReportHost.h"
#include "KLT_SizeReportUser.h"
#include "KLT_Types.h"

class KLT_CatList;
class KLT_PdfDocument;
class KLT_ConfigObj;
class VRM_Config;
class KLT_SizeReportInfo;
class KLT_SizeReportManager;
class KLT_SqlManager;

// One per distinct input signature of the view.
struct tagKLT_SIZE_INPUT_INFO
{
    KLT_U32 Id;
    KLT_U32 Reports;
    int Selected;
    char Signature[260];
    char Description[260];
};

// One per distinct report label of the view.
struct tagKLT_SIZE_LABEL_INFO
{
    KLT_U32 Id;
    KLT_U32 Reports;
    int Selected;
    char Value[260];
};

class KLT_SizeReportView : public KLT_Object
{
public:
    KLT_SizeReportView(KLT_SizeReportManager *store, KLT_U32 reports_mode);
    ~KLT_SizeReportView() override;
    // Copies are deep: the copy owns its own records, hosts, users, entries and charts, and its
    // charts point at its own records.
    KLT_SizeReportView(const KLT_SizeReportView &other);
    KLT_SizeReportView &operator=(const KLT_SizeReportView &other);

    KLT_U32 GetViewId() const { return m_viewId; }
    void SetViewId(KLT_U32 id) { m_viewId = id; }
    KLT_U32 GetReportsMode() const { return m_reportsMode; }
    void SetReportsMode(KLT_U32 mode) { m_reportsMode = mode; }
    // The view's own records: item id = report id.
    KLT_List<KLT_SizeReportInfo *> *GetReports() { return &m_reports; }
    KLT_List<KLT_SizeReportHost *> *GetHosts() { return &m_hosts; }
    KLT_List<KLT_SizeReportUser *> *GetUsers() { return &m_users; }
    KLT_List<tagKLT_SIZE_INPUT_INFO *> *GetInputs() { return &m_inputs; }
    KLT_List<tagKLT_SIZE_LABEL_INFO *> *GetLabels() { return &m_labels; }
    KLT_List<KLT_SizeHistoryChart *> *GetHistoryCharts() { return &m_charts; }

    // The memory a view of that many records holds at most, with the store's item for it, once
    // its hosts are analysed (AnalyzeHosts); the users and history analyses add the owner lists
    // and charts they load.
    static KLT_U64 GetMemoryBound(KLT_U32 reports);

    int GetReport(KLT_U32 report_id, KLT_SizeReportInfo **out) const;
    // Deletes the records, then ClearState.
    int ClearAll();
    // Deletes hosts, users, input and label entries and charts; the records stay. 1.
    int ClearState();

    // Type 0 hosts, 1 users, 2 history.
    int AnalyzeReports(KLT_SqlManager *sql, KLT_U32 type);
    int AnalyzeHosts();
    int AnalyzeUsers(KLT_SqlManager *sql);
    int AnalyzeHistory(KLT_SqlManager *sql);

    int BuildUniqueHostList();
    int AddInput(KLT_SizeReportInfo *record);
    int AddLabel(KLT_SizeReportInfo *record);
    int BuildUniqueUserList(KLT_SqlManager *sql);

    KLT_U32 GetSelectedInputCount() const;
    KLT_U32 GetSelectedLabelCount() const;

    // One category per selected host (user) with non-zero sums.
    int BuildHostList(KLT_CatList *list);
    int BuildUserList(KLT_CatList *list);
    // Print the list (KLT_CatList::Show); 0 when it does not build.
    int ShowHosts();
    int ShowUsers();
    // 1 when the list builds and holds at least two categories.
    int IsHostsReportValid();
    int IsUsersReportValid();

    // Value kind 0 or 1: bytes; any other: files. One entry per selected host (user), also 0.
    int BuildChartDataHosts(KLT_U32 value_kind, KLT_List<KLT_U64> *values, KLT_U64 *total);
    int BuildChartDataUsers(KLT_U32 value_kind, KLT_List<KLT_U64> *values, KLT_U64 *total);
    // Percentages per entry of the hosts (0) or users (1) data, labelled by BuildChartLabel.
    int BuildChartData(KLT_U32 analysis_type, KLT_U32 value_kind, KLT_List<double> *values);
    // Kind 0 size, 1 disk-space percentage, 2 file count, 3 file percentage, else the name.
    static int BuildChartLabel(const char *name, KLT_U32 value_kind, KLT_U64 value, double percent, char *label,
                               KLT_U32 label_size);

    // History charts: one per host, input signature and label holding at least two reports;
    // ids left with gaps where charts were removed.
    int BuildHistoryCharts(KLT_SqlManager *sql);
    int ClearHistoryCharts();
    // Marks the charts whose host, label and input are selected; their number.
    KLT_U32 SelectHistoryCharts();
    // Values (kind 0 megabytes, other kinds files) of the chart, or of the first selected chart
    // when that one is not selected, labelled "date time".
    int BuildChartDataHistory(KLT_U32 chart_id, KLT_U32 value_kind, KLT_List<double> *values, double *minimum,
                              double *maximum, double *average, char *title, KLT_U32 title_size);
    // A line chart of the document; 1 also when the chart's data cannot be built.
    int AddHistoryLineChart(KLT_U32 chart_id, KLT_U32 value_kind, const char *unit_suffix,
                            KLT_PdfDocument *document);
    // PDF document "History Analysis Report" with the megabytes and the files line charts.
    int SaveHistoryReport(VRM_Config *config, KLT_U32 chart_id, const char *path);

    // PDF documents "Hosts Analysis Report" and "Users Analysis Report": the category table
    // and two pie charts (disk space, files).
    int SaveHostsReport(VRM_Config *config, const char *path);
    int SaveUsersReport(VRM_Config *config, const char *path);

    // The view's form: "ViewId", "ReportsMode" and the children "Reports", "Hosts", "Users",
    // "Inputs", "Labels" and "Charts". Deserialize replaces everything the view held.
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

private:
    int SaveCategoryReport(VRM_Config *config, const char *path, bool users);
    int SerializeReports(KLT_ConfigObj *list) const;
    int SerializeHosts(KLT_ConfigObj *list) const;
    int SerializeUsers(KLT_ConfigObj *list) const;
    int SerializeInputs(KLT_ConfigObj *list) const;
    int SerializeLabels(KLT_ConfigObj *list) const;
    int SerializeCharts(KLT_ConfigObj *list) const;
    int DeserializeReports(KLT_ConfigObj *list);
    int DeserializeHosts(KLT_ConfigObj *list);
    int DeserializeUsers(KLT_ConfigObj *list);
    int DeserializeInputs(KLT_ConfigObj *list);
    int DeserializeLabels(KLT_ConfigObj *list);
    int DeserializeCharts(KLT_ConfigObj *list);

    // An input counts unless the view has an unselected entry for its signature.
    bool IsInputCounted(const KLT_SizeReportInput *input) const;
    bool IsLabelSelected(const char *label) const;
    // The selected host's sums over its counting inputs' last reports with a selected label.
    void SumHost(KLT_SizeReportHost *host, KLT_U32 *files, KLT_U64 *bytes) const;
    // Steps 1 and 2 of the users list: SelectedFiles and SelectedSpace from the last lists.
    void CountSelectedUsers();

    KLT_SizeReportManager *m_store;
    KLT_U32 m_viewId = KLT_NO_ID;
    KLT_U32 m_reportsMode;
    KLT_List<KLT_SizeReportInfo *> m_reports{0};
    KLT_List<KLT_SizeReportHost *> m_hosts{0};
    KLT_List<KLT_SizeReportUser *> m_users{0};
    KLT_List<tagKLT_SIZE_INPUT_INFO *> m_inputs{0};
    KLT_List<tagKLT_SIZE_LABEL_INFO *> m_labels{0};
    KLT_List<KLT_SizeHistoryChart *> m_charts{0};
};
