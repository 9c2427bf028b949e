// History charts of a report view: grouping of the view's reports, selection, chart data, the
// history document, the charts' form and deep copies of a view.
#include "KLT_ConfigObj.h"
#include "KLT_Report.h"
#include "KLT_SizeHistoryChart.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportView.h"
#include "pdf_check.h"
#include "report_store_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// One report record as a table row. The rows are filled by position, so the order of the members
// counts; date and time stand last with defaults, so that tests which only group reports can leave
// them out.
struct Rec
{
    const char *host;
    const char *signature;
    const char *label;
    KLT_U32 files;
    KLT_U64 bytes;
    const char *date = "2026-01-01";
    const char *time = "10:00:00";
};

// A view holding the records under ids 1, 2, ... in the order given.
void Fill(KLT_SizeReportView &view, const std::vector<Rec> &records)
{
    // Ids follow the position in the table, so the first row is report 1 and the expected id lists
    // can be read off the rows.
    KLT_U32 id = 1;
    for (const Rec &r : records) {
        // The test never deletes the record; once added to the report list it is left to the view.
        auto *info = new KLT_SizeReportInfo();
        info->SetReportId(id);
        info->SetHostName(r.host);
        info->SetInputSignature(r.signature);
        info->SetInputDescription(r.signature);
        info->SetLabel(r.label);
        // One command name for all records; it ends up behind the dash in the chart titles, as in
        // "Disk Space Usage History - Daily".
        info->SetCommandName("Daily");
        info->SetTotalFiles(r.files);
        info->SetTotalSpace(r.bytes);
        info->SetDate(r.date);
        info->SetTime(r.time);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(view.GetReports()->AddItemToTail(info, id), 1);
        ++id;
    }
}

// Collects the chart ids in list order and checks on the way that each list key equals the id the
// chart itself holds.
std::vector<KLT_U32> ChartIds(KLT_SizeReportView &view)
{
    std::vector<KLT_U32> ids;
    for (auto *it = view.GetHistoryCharts()->GetHead(); it; it = it->next) {
        EXPECT_EQ(it->GetId(), it->GetValue()->GetChartId());
        ids.push_back(it->GetId());
    }
    return ids;
}

// The ids come in the order in which the chart holds its reports, so comparing them checks the
// order as well as the grouping.
std::vector<KLT_U32> ReportIds(const KLT_SizeHistoryChart *chart)
{
    std::vector<KLT_U32> ids;
    for (auto *it = chart->GetReports()->GetHead(); it; it = it->next)
        ids.push_back(it->GetValue()->GetReportId());
    return ids;
}

KLT_SizeHistoryChart *Chart(KLT_SizeReportView &view, KLT_U32 id)
{
    KLT_SizeHistoryChart *chart = nullptr;
    EXPECT_EQ(view.GetHistoryCharts()->GetItem(id, &chart), 1) << id;
    return chart;
}

TEST(HistoryChartTest, ChartsGroupHostSignatureAndLabelAndDropSingleReports)
{
    const KLT_U64 mb = 1048576;
    KLT_SizeReportView view(nullptr, KLT_REPORTS_MODE_FILES);
    // Traced by first appearance: reports 1 to 5 open chart 0, report 6 chart 1, 7 and 8 chart 2,
    // 9 and 11 chart 3, 10 chart 4 and 12 chart 5. Host and signature are compared with their
    // case, which is why "SRV" and "/X" get charts of their own.
    Fill(view, {{"A", "/data", "l", 1, 1 * mb},
                {"A", "/data", "l", 2, 2 * mb},
                {"A", "/data", "l", 3, 3 * mb},
                {"A", "/data", "l", 4, 4 * mb},
                {"A", "/data", "l", 5, 5 * mb},
                {"B", "/data", "l", 6, 6 * mb},
                {"A", "/data", "m", 7, 7 * mb},
                {"A", "/data", "m", 8, 8 * mb},
                {"srv", "/x", "l", 1, 0},
                {"SRV", "/x", "l", 1, 0},
                {"srv", "/x", "l", 1, 0},
                {"srv", "/X", "l", 1, 0}});
    ASSERT_EQ(view.AnalyzeReports(nullptr, 2), 1);
    // Chart 1 (host B), 4 (SRV) and 5 (/X) hold one report each: removed, ids keep their gaps.
    EXPECT_EQ(ChartIds(view), (std::vector<KLT_U32>{0, 2, 3}));
    // Six charts were created, so the counter stands at 6; removing three of them neither lowers
    // it nor renumbers the rest.
    EXPECT_EQ(view.GetHistoryCharts()->GetNextItemId(), 6u);
    KLT_SizeHistoryChart *a = Chart(view, 0);
    EXPECT_EQ(ReportIds(a), (std::vector<KLT_U32>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ReportIds(Chart(view, 2)), (std::vector<KLT_U32>{7, 8}));
    // Report 10 lies between these two but belongs to "SRV", so a chart's reports need not be
    // neighbours in the view.
    EXPECT_EQ(ReportIds(Chart(view, 3)), (std::vector<KLT_U32>{9, 11}));
    EXPECT_STREQ(a->GetTitle(), "Disk Space Usage History - Daily");
    EXPECT_EQ(std::string(a->GetFooter()).find(" | Host: A | Dirs: /data | Label: l"), std::string(a->GetFooter()).find(" | Host:"));
    EXPECT_EQ(a->GetInputId(), 0u);
    // Label ids also count from 0 by first appearance: "l" is 0 and "m" is 1.
    EXPECT_EQ(Chart(view, 2)->GetReportLabelId(), 1u);

    KLT_List<KLT_U64> values;
    // Here 1 asks for file counts and 0 for bytes. The second call reuses the list and must
    // replace its content: two values, not four.
    ASSERT_EQ(Chart(view, 2)->BuildValueList(1, &values), 1);
    EXPECT_EQ(values.GetHead()->GetValue(), 7u);
    ASSERT_EQ(Chart(view, 2)->BuildValueList(0, &values), 1);
    EXPECT_EQ(values.GetTail()->GetValue(), 8 * mb);
    EXPECT_EQ(values.Count(), 2u);

    // Selection follows hosts, labels and inputs.
    EXPECT_EQ(view.SelectHistoryCharts(), 3u);
    tagKLT_SIZE_LABEL_INFO *m = nullptr;
    ASSERT_EQ(view.GetLabels()->GetItem("m", &m), 1);
    // Only chart 2 carries label "m", so the count falls from 3 to 2. The flag belongs to the
    // label; the next SelectHistoryCharts call carries it over to the charts.
    m->Selected = 0;
    EXPECT_EQ(view.SelectHistoryCharts(), 2u);
    EXPECT_EQ(Chart(view, 2)->IsSelected(), 0);

    // Chart data: megabytes; an unselected chart id falls back to the first selected chart.
    KLT_List<double> points;
    double lo = -1, hi = -1, avg = -1;
    char title[260];
    // Chart 2 is asked for but was just unselected, so the data is that of chart 0: 1 to 5 MB,
    // with a minimum of 1, a maximum of 5 and an average of 15 / 5 = 3.
    ASSERT_EQ(view.BuildChartDataHistory(2, 0, &points, &lo, &hi, &avg, title, sizeof title), 1);
    EXPECT_STREQ(title, "Disk Space Usage History - A - l");
    ASSERT_EQ(points.Count(), 5u);
    // Positions count from 0, so this is the third report; 3145728 / 1048576 is exactly 3, which
    // allows an exact comparison of doubles.
    EXPECT_EQ(points.GetListItemByPos(2)->GetValue(), 3.0); // 3145728 bytes
    EXPECT_STREQ(points.GetHead()->GetName(), "2026-01-01 10:00:00");
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 5.0);
    EXPECT_EQ(avg, 3.0);
    // Chart 3 is selected and used as asked. Its title shows the host in capitals although the
    // record says "srv"; grouping still tells the two spellings apart.
    ASSERT_EQ(view.BuildChartDataHistory(3, 2, &points, &lo, &hi, &avg, title, sizeof title), 1);
    EXPECT_STREQ(title, "Number of Files History - SRV - l");
    EXPECT_EQ(points.Count(), 2u);

    // The label is switched on again so that the empty selection below is due to the inputs alone:
    // charts 0 and 2 use "/data", chart 3 uses "/x".
    m->Selected = 1;
    tagKLT_SIZE_INPUT_INFO *data = nullptr, *x = nullptr;
    ASSERT_EQ(view.GetInputs()->GetItem("/data", &data), 1);
    ASSERT_EQ(view.GetInputs()->GetItem("/x", &x), 1);
    data->Selected = 0;
    x->Selected = 0;
    EXPECT_EQ(view.SelectHistoryCharts(), 0u);
    KLT_ReportCapture capture;
    // With nothing selected there is no chart to fall back to: the call fails, logs one error and
    // clears the points and title left by the call before.
    EXPECT_EQ(view.BuildChartDataHistory(KLT_NO_ID, 0, &points, &lo, &hi, &avg, title, sizeof title), 0);
    EXPECT_EQ(points.Count(), 0u);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR), 1u);
}

TEST(HistoryChartTest, ChartRecordRules)
{
    // A chart built without arguments has no id but counts as selected, and its title lacks the "
    // - command" ending.
    KLT_SizeHistoryChart empty;
    EXPECT_EQ(empty.GetChartId(), KLT_NO_ID);
    EXPECT_EQ(empty.IsSelected(), 1);
    EXPECT_EQ(empty.InitTitle(), 1);
    EXPECT_STREQ(empty.GetTitle(), "Disk Space Usage History");
    KLT_SizeHistoryChart chart("cmd", "h", "/s", "/s", "l");
    chart.SetTitle("kept");
    EXPECT_EQ(chart.Init(nullptr), 0); // no reports: title and footer unchanged
    EXPECT_STREQ(chart.GetTitle(), "kept");
    EXPECT_STREQ(chart.GetFooter(), "");
    // Both records live on the stack and are destroyed before the chart that points to one of
    // them; this works only because a chart does not delete its reports.
    KLT_SizeReportInfo other, same;
    // Differs from the chart's host only in case, which is enough for ProcessReport to turn the
    // record away.
    other.SetHostName("H");
    other.SetInputSignature("/s");
    other.SetLabel("l");
    same.SetHostName("h");
    same.SetInputSignature("/s");
    same.SetLabel("l");
    same.SetReportId(4);
    EXPECT_EQ(chart.ProcessReport(&other), 0);
    EXPECT_EQ(chart.ProcessReport(&same), 1);
    // The report list of a chart is keyed by report id, not by position.
    EXPECT_EQ(chart.GetReports()->GetHead()->GetId(), 4u);
    KLT_SizeHistoryChart copy(chart);
    EXPECT_EQ(copy.GetReports()->GetHead()->GetValue(), &same); // records are shared, not owned
}

// Values of points 0 to 3 MB etc. in the document: the lowest Y label is the chart minimum.
TEST(HistoryChartTest, HistoryDocumentShowsBothChartsAndTheirMinimum)
{
    ReportStoreEnv env;
    const KLT_U64 mb = 1048576;
    KLT_SizeReportView view(nullptr, KLT_REPORTS_MODE_FILES);
    // The file counts 25 and 100 average 62.5, which the document shows as "62 Files". In the
    // titles the host has its ASCII letters in capitals while the two-byte letter stays as it is.
    Fill(view, {{"h\xc3\xb6st", "/data", "l", 25, 4 * mb, "2026-01-01", "10:00:00"},
                {"h\xc3\xb6st", "/data", "l", 100, 100 * mb, "2026-02-01", "11:30:00"}});
    ASSERT_EQ(view.AnalyzeReports(nullptr, 2), 1);
    // Both records fall into one chart, whose id 0 is the one passed to SaveHistoryReport.
    ASSERT_EQ(view.SelectHistoryCharts(), 1u);
    std::string pdf = env.Path("history.pdf");
    ASSERT_EQ(view.SaveHistoryReport(&env.config, 0, pdf.c_str()), 1);
    EXPECT_EQ(PdfProblems(pdf), "");
    std::string text;
    // The final "-" makes pdftotext write to standard output, where RunTool collects the text.
    ASSERT_EQ(RunTool({ORV_PDFTOTEXT, "-layout", pdf, "-"}, &text), 0);
    for (const char *expected : {"History Analysis Report", "Disk Space Usage History - H\xc3\xb6ST - l",
                                 "Number of Files History - H\xc3\xb6ST - l", "Minimum:", "Average:", "62 Files",
                                 "From:", "10:00:00", "To:", "11:30:00", "2026-02-01"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Minimum 4 MB gives a chart minimum of 0, 25 files one of 15.
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\\s)0 MB"))) << text;
    // The blank or line start in front keeps a longer number such as "115 Files" from passing as
    // "15 Files"; the pattern for 0 MB is guarded from "100 MB" in the same way.
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\\s)15 Files"))) << text;

    // Without a selected chart both charts are left out and the document still saved.
    tagKLT_SIZE_LABEL_INFO *label = nullptr;
    ASSERT_EQ(view.GetLabels()->GetItem("l", &label), 1);
    label->Selected = 0;
    ASSERT_EQ(view.SelectHistoryCharts(), 0u);
    KLT_ReportCapture capture;
    std::string none = env.Path("none.pdf");
    EXPECT_EQ(view.SaveHistoryReport(&env.config, 0, none.c_str()), 1);
    // One error for the disk space chart and one for the file count chart; neither keeps the
    // document from being saved.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportView::AddHistoryLineChart: Cannot build chart data."), 2u);
    EXPECT_EQ(PdfProblems(none), "");

    // A chart rebuilt from a form without reports draws an empty chart.
    KLT_SizeReportView bare(nullptr, KLT_REPORTS_MODE_FILES);
    KLT_ConfigObj form("View");
    KLT_ConfigObj *charts = form.AddConfigObj("Charts");
    // Chart forms are children of "Charts" named by their id. This one has no "Reports" entry, so
    // the rebuilt chart exists but holds no report.
    charts->AddConfigObj("0")->AddField("ChartId", KLT_U32(0), 0);
    ASSERT_EQ(bare.Deserialize(&form), 1);
    ASSERT_EQ(bare.GetHistoryCharts()->Count(), 1u);
    std::string blank = env.Path("blank.pdf");
    EXPECT_EQ(bare.SaveHistoryReport(&env.config, 0, blank.c_str()), 1);
    EXPECT_EQ(PdfProblems(blank), "");
}

TEST(HistoryChartTest, ViewFormAndCopiesKeepChartsOnTheirOwnRecords)
{
    KLT_SizeReportView view(nullptr, KLT_REPORTS_MODE_FILES);
    // The hosts alternate, so each chart has to pick its reports out of a mixed list: 1, 3, 5 for
    // "A" and 2, 4 for "B".
    Fill(view, {{"A", "/data", "l", 1, 10}, {"B", "/data", "l", 2, 20}, {"A", "/data", "l", 3, 30},
                {"B", "/data", "l", 4, 40}, {"A", "/data", "l", 5, 50}});
    ASSERT_EQ(view.AnalyzeReports(nullptr, 2), 1);
    ASSERT_EQ(ChartIds(view), (std::vector<KLT_U32>{0, 1}));
    // Charts start out selected, so a cleared flag shows that the state really travels with the
    // form and the copies.
    Chart(view, 1)->SetSelected(0);

    KLT_ConfigObj form("View");
    ASSERT_EQ(view.Serialize(&form), 1);
    std::string buffer;
    KLT_U32 error = 0;
    ASSERT_EQ(form.SaveToBuffer(buffer, nullptr, &error), 1);
    KLT_ConfigObj back("View");
    KLT_ConfigError load_error;
    ASSERT_EQ(back.LoadFromBuffer(buffer.data(), buffer.size(), nullptr, &load_error), 1);
    // The mode given here has to be replaced by the one in the form, since the serialized views
    // are compared as a whole below.
    KLT_SizeReportView rebuilt(nullptr, 1);
    ASSERT_EQ(rebuilt.Deserialize(&back), 1);

    // Copy construction and assignment are tried separately, next to the view rebuilt from the
    // form; all three must pass the same checks.
    KLT_SizeReportView copied(view);
    KLT_SizeReportView assigned(nullptr, 1);
    assigned = view;
    for (KLT_SizeReportView *v : {&rebuilt, &copied, &assigned}) {
        ASSERT_EQ(ChartIds(*v), (std::vector<KLT_U32>{0, 1}));
        KLT_SizeHistoryChart *a = Chart(*v, 0), *b = Chart(*v, 1);
        EXPECT_EQ(ReportIds(a), (std::vector<KLT_U32>{1, 3, 5}));
        EXPECT_EQ(ReportIds(b), (std::vector<KLT_U32>{2, 4}));
        EXPECT_EQ(b->IsSelected(), 0);
        EXPECT_STREQ(a->GetTitle(), Chart(view, 0)->GetTitle());
        EXPECT_STREQ(a->GetFooter(), Chart(view, 0)->GetFooter());
        for (auto *it = a->GetReports()->GetHead(); it; it = it->next) {
            // The chart's pointer has to match the record found in the same view. Had a copy kept
            // the source's pointers, they would dangle once the source is gone.
            KLT_SizeReportInfo *own = nullptr;
            ASSERT_EQ(v->GetReport(it->GetId(), &own), 1);
            EXPECT_EQ(it->GetValue(), own); // the view's own record, not the source's
        }
        KLT_ConfigObj again("View");
        ASSERT_EQ(v->Serialize(&again), 1);
        std::string rebuffer;
        ASSERT_EQ(again.SaveToBuffer(rebuffer, nullptr, &error), 1);
        // Equal buffers cover every serialized field at once, including those not compared one by
        // one above.
        EXPECT_EQ(rebuffer, buffer);
    }
    EXPECT_EQ(copied.GetHistoryCharts()->GetNextItemId(), view.GetHistoryCharts()->GetNextItemId());

    // A chart naming a report the view does not hold is refused.
    KLT_ConfigObj *charts = nullptr, *reports = nullptr;
    ASSERT_EQ(back.GetField("Charts", &charts), 1);
    ASSERT_EQ(static_cast<KLT_ConfigObj *>(charts->GetHead())->GetField("Reports", &reports), 1);
    // Report 77 is added to the first chart of the loaded form, while the view's own reports are 1
    // to 5; that single entry must make the whole Deserialize fail.
    reports->AddField("77", KLT_U32(77), 0);
    KLT_ReportCapture capture;
    EXPECT_EQ(rebuilt.Deserialize(&back), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeHistoryChart::DeserializeReports: invalid report id - 77"), 1u);
}

} // namespace
