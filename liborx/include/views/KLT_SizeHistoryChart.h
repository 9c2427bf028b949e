// A history chart of a report view: the view's reports of one host, input signature and report
// label, in the order of the view's report list. The chart points at the view's records and
// never owns them; the view owns its charts.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_Types.h"

class KLT_ConfigObj;
class KLT_SizeReportInfo;
class KLT_SizeReportView;
class KLT_SqlManager;

class KLT_SizeHistoryChart : public KLT_Object
{
public:
    KLT_SizeHistoryChart();
    // Texts are cut to their capacity on a character boundary; null counts as empty.
    KLT_SizeHistoryChart(const char *name, const char *host_name, const char *input_signature,
                         const char *input_description, const char *report_label);
    ~KLT_SizeHistoryChart() override;
    // Copies share the report records, which stay the view's.
    KLT_SizeHistoryChart(const KLT_SizeHistoryChart &) = default;
    KLT_SizeHistoryChart &operator=(const KLT_SizeHistoryChart &) = default;

    // Removes the report items; the records stay. 1.
    int ClearAll();
    // Takes the report (item id = report id) when host, signature and label all equal the
    // chart's, byte for byte. 1 when taken.
    int ProcessReport(KLT_SizeReportInfo *report);
    // One value per report: total files when files_flag is not 0, else total bytes. 1.
    int BuildValueList(KLT_U32 files_flag, KLT_List<KLT_U64> *values) const;
    // "Disk Space Usage History[ - name]". 1.
    int InitTitle();
    // Title and footer from the last report; 0 without reports. The manager is not used.
    int Init(KLT_SqlManager *sql);

    // The chart's form; "Reports" holds one field per report named and valued by its id.
    int Serialize(KLT_ConfigObj *obj) const;
    int SerializeReports(KLT_ConfigObj *list) const;
    // Reads the form; the reports are looked up among the view's records.
    int Deserialize(KLT_ConfigObj *obj, KLT_SizeReportView *view);
    int DeserializeReports(KLT_ConfigObj *list, KLT_SizeReportView *view);

    KLT_U32 GetChartId() const { return m_chartId; }
    void SetChartId(KLT_U32 id) { m_chartId = id; }
    int IsSelected() const { return m_selected; }
    void SetSelected(int selected) { m_selected = selected; }
    const char *GetName() const { return m_name; }
    void SetName(const char *name);
    const char *GetTitle() const { return m_title; }
    void SetTitle(const char *title);
    const char *GetFooter() const { return m_footer; }
    void SetFooter(const char *footer);
    const char *GetHostName() const { return m_hostName; }
    const char *GetInputSignature() const { return m_inputSignature; }
    const char *GetInputDescription() const { return m_inputDescription; }
    KLT_U32 GetInputId() const { return m_inputId; }
    void SetInputId(KLT_U32 id) { m_inputId = id; }
    const char *GetReportLabel() const { return m_reportLabel; }
    KLT_U32 GetReportLabelId() const { return m_reportLabelId; }
    void SetReportLabelId(KLT_U32 id) { m_reportLabelId = id; }
    KLT_List<KLT_SizeReportInfo *> *GetReports() { return &m_reports; }
    const KLT_List<KLT_SizeReportInfo *> *GetReports() const { return &m_reports; }

private:
    KLT_U32 m_chartId = KLT_NO_ID;
    int m_selected = 1;
    char m_name[260] = {};
    char m_title[260] = {};
    char m_footer[4096] = {};
    char m_hostName[260] = {};
    char m_inputSignature[260] = {};
    char m_inputDescription[260] = {};
    KLT_U32 m_inputId = KLT_NO_ID;
    char m_reportLabel[260] = {};
    KLT_U32 m_reportLabelId = KLT_NO_ID;
    KLT_List<KLT_SizeReportInfo *> m_reports{0};
};
