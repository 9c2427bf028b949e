/*
 * Turns category reports into chart data and stores trend points. KLT_ChartList::AddChart sets up
 * a chart, lets BuildValues fill it from the report and appends it only if that succeeds. A
 * chart's value list owns one entry per report category, while its display list borrows those
 * entries and owns just the extra "Other" slice. VRM_ValueTrend separately owns a list of time and
 * value pairs.
 */
#include "KLT_ChartData.h"

#include "KLT_CatReport.h"
#include "KLT_CategoryNames.h"

#include <new>
#include <string>
#include <vector>

namespace {

tagKLT_CHART_VALUE *NewValue(const char *name, KLT_U32 files, KLT_U64 space, KLT_U32 chart_mode)
{
    auto *v = new (std::nothrow) tagKLT_CHART_VALUE{};
    if (!v)
        return nullptr;
    KLT_StrCopy(v->name, name ? name : "", sizeof v->name);
    v->files = files;
    v->space = space;
    v->value = chart_mode == KLT_CHART_FILES ? static_cast<double>(files) : static_cast<double>(space);
    return v;
}

} // namespace

KLT_ChartData::~KLT_ChartData() { ClearValues(); }

// The second loop checks the list item's id and leaves the value unread, because the shared values
// have already been deleted by then.
void KLT_ChartData::ClearValues()
{
    for (auto *it = m_values.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_values.Clear();
    // The display list holds the values of the value list, plus its own "Other" slice.
    for (auto *it = m_display.GetHead(); it; it = it->next)
        if (it->GetId() == KLT_NO_ID - 1)
            delete it->GetValue();
    m_display.Clear();
    m_total = 0;
}

int KLT_ChartData::BuildValues(KLT_CatReport *report)
{
    ClearValues();
    if (!report)
        return 0;
    const KLT_U32 count = report->GetCatCount();
    std::vector<tagKLT_CLS_CATEGORY *> cats;
    cats.reserve(count);
    for (KLT_U32 i = 0; i < count; ++i)
        cats.push_back(report->GetCategoryAt(i));
    const bool bars = VRM_GetClsModeChartType(m_clsMode) == 1;
    // Pie charts are sorted by the charted measure so that the slices shown one by one are the
    // largest. The display loop below relies on this order.
    KLT_SortCategories(cats.data(), count,
                       bars ? KLT_SORT_NATURAL : m_chartMode == KLT_CHART_FILES ? KLT_SORT_FILES_DESC : KLT_SORT_SPACE_DESC);
    for (auto *cat : cats) {
        tagKLT_CHART_VALUE *v = NewValue(cat->name, cat->files, cat->space, m_chartMode);
        // An entry that did not reach the list is not freed by ClearValues, so it is deleted here
        // first.
        if (!v || !m_values.AddItemToTail(v)) {
            delete v;
            ClearValues();
            return 0;
        }
        m_total += v->value;
    }
    KLT_U32 shown = 0;
    double rest = 0;
    KLT_U32 restFiles = 0;
    KLT_U64 restSpace = 0;
    for (auto *it = m_values.GetHead(); it; it = it->next) {
        tagKLT_CHART_VALUE *v = it->GetValue();
        // A value of 25 in a total of 200 gives 12.5. A report with only empty categories has a
        // total of 0 and gets 0 percent throughout.
        v->percent = m_total > 0 ? 100.0 * v->value / m_total : 0.0;
        if (bars || shown < kMaxPieSlices) {
            if (!m_display.AddItemToTail(v)) {
                ClearValues();
                return 0;
            }
            ++shown;
        } else {
            rest += v->value;
            restFiles += v->files;
            restSpace += v->space;
        }
    }
    // This is the same limit as in the loop, so the extra slice exists exactly when some values
    // were summed into rest.
    if (!bars && m_values.Count() > kMaxPieSlices) {
        tagKLT_CHART_VALUE *other = NewValue("Other Categories", restFiles, restSpace, m_chartMode);
        if (!other || !m_display.AddItemToTail(other, KLT_NO_ID - 1)) {
            delete other;
            ClearValues();
            return 0;
        }
        other->value = rest;
        other->percent = m_total > 0 ? 100.0 * rest / m_total : 0.0;
    }
    return 1;
}

int KLT_ChartList::AddChart(KLT_U32 cls_mode, const char *name, const char *date, const char *time, const char *host,
                            const char *title, KLT_CatReport *report, const char *, KLT_U32 chart_mode,
                            const char *value_caption)
{
    if (!report || chart_mode > KLT_CHART_FILES)
        return 0;
    auto *chart = new (std::nothrow) KLT_ChartData();
    if (!chart)
        return 0;
    // BuildValues reads both modes to pick the order and the measure, so they must be set before
    // it runs.
    chart->SetClsMode(cls_mode);
    chart->SetChartMode(chart_mode);
    chart->SetName(name);
    chart->SetTitle(title);
    std::string footer = std::string(value_caption ? value_caption : "") + " - " + (date ? date : "") + " " +
                         (time ? time : "") + " - " + (host ? host : "");
    chart->SetFooter(footer.c_str());
    KLT_U32 id = KLT_NO_ID;
    // The list takes over the chart only when the append succeeds, so on either failure it is
    // still deleted here.
    if (!chart->BuildValues(report) || !AddItemToTail(chart, &id)) {
        delete chart;
        return 0;
    }
    chart->SetChartId(id);
    return 1;
}

void KLT_ChartList::ClearAll()
{
    for (Item *it = GetHead(); it; it = it->next)
        delete it->GetValue();
    Clear();
}

VRM_ValueTrend::~VRM_ValueTrend()
{
    for (auto *it = m_values.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_values.Clear();
}

int VRM_ValueTrend::AddValue(KLT_AbsTime time, double value)
{
    auto *v = new (std::nothrow) tagKLT_TREND_VALUE{time, value};
    if (!v || !m_values.AddItemToTail(v)) {
        delete v;
        return 0;
    }
    // Points into the list, which keeps ownership.
    m_last = v;
    return 1;
}
