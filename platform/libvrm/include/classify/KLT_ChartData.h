// Chart data built from a category report (KLT_ChartData in a KLT_ChartList) for the chart
// views and the report writers, and the short history of a monitored value (VRM_ValueTrend).
#pragma once

#include "KLT_List.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

class KLT_CatReport;

// One value of a chart: a category with its file count and space; value is the space (chart
// mode 0) or the file count (chart mode 1), percent its share of the chart's total.
struct tagKLT_CHART_VALUE
{
    char name[260];
    double value;
    KLT_U32 files;
    KLT_U64 space;
    double percent;
};

// Chart modes of AddChart.
inline constexpr KLT_U32 KLT_CHART_SPACE = 0;
inline constexpr KLT_U32 KLT_CHART_FILES = 1;

// One chart. It owns its values: the value list holds every category, the display list the
// values drawn (for pie charts the largest ones and one "Other Categories" slice for the rest;
// for bar charts every category in its natural order).
class KLT_ChartData : public KLT_Object
{
public:
    static constexpr KLT_U32 kMaxPieSlices = 10;

    KLT_ChartData() { m_nValid = 1; }
    ~KLT_ChartData() override;
    KLT_ChartData(const KLT_ChartData &) = delete;
    KLT_ChartData &operator=(const KLT_ChartData &) = delete;

    KLT_U32 GetChartId() const { return m_chartId; }
    void SetChartId(KLT_U32 v) { m_chartId = v; }
    const char *GetName() const { return m_name; }
    void SetName(const char *text) { KLT_StrCopy(m_name, text, sizeof m_name); }
    const char *GetTitle() const { return m_title; }
    void SetTitle(const char *text) { KLT_StrCopy(m_title, text, sizeof m_title); }
    const char *GetFooter() const { return m_footer; }
    void SetFooter(const char *text) { KLT_StrCopy(m_footer, text, sizeof m_footer); }
    KLT_List<tagKLT_CHART_VALUE *> *GetValueList() { return &m_values; }
    KLT_U32 GetValueCount() const { return m_values.Count(); }
    KLT_List<tagKLT_CHART_VALUE *> *GetDisplayList() { return &m_display; }
    // Sum of the values.
    double GetTotalValue() const { return m_total; }
    KLT_U32 GetClsMode() const { return m_clsMode; }
    void SetClsMode(KLT_U32 v) { m_clsMode = v; }
    KLT_U32 GetChartMode() const { return m_chartMode; }
    void SetChartMode(KLT_U32 v) { m_chartMode = v; }

    // Fills both lists from the categories of the report. 0 when memory is exhausted.
    int BuildValues(KLT_CatReport *report);

private:
    void ClearValues();

    KLT_U32 m_chartId = 0;
    char m_name[260] = {};
    char m_title[260] = {};
    char m_footer[260] = {};
    KLT_List<tagKLT_CHART_VALUE *> m_values;
    KLT_List<tagKLT_CHART_VALUE *> m_display;
    double m_total = 0;
    KLT_U32 m_clsMode = 0;
    KLT_U32 m_chartMode = 0;
};

// The charts of a report; item id = chart id. Owns its charts.
class KLT_ChartList : public KLT_List<KLT_ChartData *>
{
public:
    KLT_ChartList() : KLT_List<KLT_ChartData *>(1) { m_nValid = 1; }
    ~KLT_ChartList() override { ClearAll(); }
    KLT_ChartList(const KLT_ChartList &) = delete;
    KLT_ChartList &operator=(const KLT_ChartList &) = delete;

    int GetChart(KLT_U32 id, KLT_ChartData **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Adds a chart of the categories of report: name and title as given, the footer
    // "<value caption> - <date> <time> - <host>". 1 when the chart was added.
    int AddChart(KLT_U32 cls_mode, const char *name, const char *date, const char *time, const char *host,
                 const char *title, KLT_CatReport *report, const char *caption, KLT_U32 chart_mode,
                 const char *value_caption);
    void ClearAll();

    KLT_U32 GetFlags() const { return m_flags; }
    void SetFlags(KLT_U32 v) { m_flags = v; }

private:
    KLT_U32 m_flags = 0;
};

// One sample of a monitored value.
struct tagKLT_TREND_VALUE
{
    KLT_AbsTime time;
    double value;
};

// A short history of one monitored value with its trend. Owns its samples.
class VRM_ValueTrend : public KLT_Object
{
public:
    VRM_ValueTrend() { m_nValid = 1; }
    ~VRM_ValueTrend() override;
    VRM_ValueTrend(const VRM_ValueTrend &) = delete;
    VRM_ValueTrend &operator=(const VRM_ValueTrend &) = delete;

    KLT_U32 GetStatusCode() const { return m_statusCode; }
    void SetStatusCode(KLT_U32 v) { m_statusCode = v; }
    double GetStatusTrend() const { return m_statusTrend; }
    void SetStatusTrend(double v) { m_statusTrend = v; }
    const char *GetTrendString() const { return m_trendString; }
    void SetTrendString(const char *text) { KLT_StrCopy(m_trendString, text, sizeof m_trendString); }
    tagKLT_TREND_VALUE *GetLastValue() const { return m_last; }
    KLT_List<tagKLT_TREND_VALUE *> *GetValues() { return &m_values; }

    // Appends a sample; it becomes the last value. 0 when memory is exhausted.
    int AddValue(KLT_AbsTime time, double value);

private:
    KLT_U32 m_statusCode = 0;
    double m_statusTrend = 0;
    char m_trendString[260] = {};
    tagKLT_TREND_VALUE *m_last = nullptr;
    KLT_List<tagKLT_TREND_VALUE *> m_values;
};
