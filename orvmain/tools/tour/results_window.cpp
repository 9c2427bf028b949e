// The size results window (plain and filtered), its loader, display-limit and loader progress
// dialogs, both chart dialogs and the slides.
#include "tour/tour.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_ChartDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_ResultsViews.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SlidesSelectDlg.h"
#include "KLT_SlidesView.h"
#include "KLT_Time.h"
#include "KLT_ViewLimitDlg.h"
#include "KLT_ViewLoaderDlg.h"

#include <QComboBox>

#include <string>

namespace {

KLT_SizeResultsDlg *OpenResults(TourContext &tour)
{
    KLT_SizeGui *w = tour.window;
    auto *results = new KLT_SizeResultsDlg(w, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(),
                                           w->GetSizeManager()->GetSizeReport(), nullptr);
    if (!results->UpdateDialog()) {
        TourFail("results window: UpdateDialog");
        delete results;
        return nullptr;
    }
    results->show();
    TourWait([results] {
        results->TickNow();
        return results->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE && results->GetClsView()->model()->rowCount() > 0;
    }, "results window categories");
    return results;
}

} // namespace

ORV_TOUR_SCENE(ResultsWindow, 400)
{
    KLT_SizeResultsDlg *results = OpenResults(tour);
    if (!results)
        return;
    results->GetSizeView()->selectionModel()->select(results->GetSizeView()->model()->index(0, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    TourShot(results, "results-window");

    // Filtered: the files of the largest category, marked by the engine's rule filter.
    KLT_SizeClsView *cls = results->GetClsView();
    cls->selectionModel()->select(cls->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    results->ClsSetFilters();
    if (results->IsFilterActive())
        TourShot(results, "results-window-filtered");
    delete results;
}

ORV_TOUR_SCENE(ResultsLoaderDialogs, 410)
{
    KLT_ProgressObjEx loader;
    loader.SetProcessStatus(KLT_PROCESS_RUNNING);
    loader.SetProgress(35);
    loader.SetStatusString("Please Wait, Updating File View ...");
    KLT_ViewLoaderDlg dialog(tour.window, &loader, 1, 1);
    dialog.StartProcess();
    dialog.show();
    TourShot(&dialog, "view-loader-dialog");

    KLT_ViewLimitDlg limit(tour.window, 25000, 100000, 10000, "files");
    limit.show();
    TourShot(&limit, "view-limit-dialog");

    class Worker : public KLT_ProgressObjEx
    {
    public:
        KLT_U64 GetStartTime() override { return KLT_GetAbsTime() - 125000000; }
        const char *GetStatusStringEx() override { return "Building Charts"; }
        KLT_U32 GetTotalFiles() override { return 12345; }
        KLT_U64 GetTotalSpace() override { return 987654321; }
    } worker;
    worker.SetProcessStatus(KLT_PROCESS_RUNNING);
    worker.SetProgress(60);
    worker.SetStatusString("Processing Analysis Report ...");
    KLT_SizeLoaderProgressDlg progress(tour.window, &worker);
    progress.StartProcess();
    progress.PollNow();
    progress.show();
    TourShot(&progress, "loader-progress-dialog");
}

ORV_TOUR_SCENE(ResultsCharts, 420)
{
    KLT_SizeGui *w = tour.window;
    KLT_SizeReport *report = w->GetSizeManager()->GetSizeReport();
    KLT_SizeTree *node = w->GetCurrentNode() ? w->GetCurrentNode() : report->GetSizeTree();
    KLT_SizeClassifier classifier(w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), nullptr);
    classifier.Init();
    classifier.SetBuildShortNames(1);
    classifier.SetPreBuildCategories(1);
    classifier.ClassifySizeTree(report, node, 102, 0, nullptr);
    TourWait([&] { return classifier.GetProcessStatus() != KLT_PROCESS_RUNNING; }, "size classification");
    classifier.StopProcess();
    KLT_BarsChartDlg bars(w, w->GetProductConfig(), 1);
    bars.AddChart("Disk Space Usage Per File Size", nullptr, report->GetDate(), report->GetTime(), report->GetHostName(),
                  "Disk Space Usage Per File Size", classifier.GetCatReport(), "File Size", 0, "Disk Space Usage", 1);
    bars.FillDialog();
    bars.show();
    TourShot(&bars, "results-bars-chart");

    KLT_ChartDlg pie(w, w->GetProductConfig(), 1);
    pie.AddChart("Disk Space Usage Per Directory", report, node, 0, 0);
    pie.FillDialog();
    pie.show();
    TourShot(&pie, "results-pie-chart");
}

ORV_TOUR_SCENE(ResultsSlides, 430)
{
    KLT_SizeGui *w = tour.window;
    KLT_List<KLT_U32> modes;
    for (KLT_U32 mode : {100u, 101u, 115u, 102u, 104u, 105u, 106u, 107u, 108u, 109u, 117u, 118u, 119u, 103u})
        modes.AddItemToTail(mode, VRM_GetClsModeDescription(mode));
    KLT_SlidesSelectDlg select(w);
    select.FillDialog(&modes, 0);
    select.show();
    TourShot(&select, "slides-select-dialog");

    KLT_SizeReport *report = w->GetSizeManager()->GetSizeReport();
    KLT_ChartList charts;
    for (KLT_U32 mode : {100u, 102u}) {
        KLT_SizeClassifier classifier(w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), nullptr);
        classifier.Init();
        classifier.SetBuildShortNames(1);
        classifier.SetPreBuildCategories(mode == 102);
        classifier.DoClassify(report, mode, 0, nullptr, nullptr);
        std::string title = std::string("Disk Space Usage Per ") + VRM_GetClsModeDescription(mode);
        charts.AddChart(mode, title.c_str(), report->GetDate(), report->GetTime(), report->GetHostName(), title.c_str(),
                        classifier.GetCatReport(), VRM_GetClsModeDescription(mode), 0, "Disk Space Usage");
    }
    KLT_SlidesView view(w, w->GetProductConfig(), &charts, 1);
    if (!view.Fill()) {
        TourFail("slides: no charts");
        return;
    }
    view.show();
    TourShot(&view, "slides-view");
}
