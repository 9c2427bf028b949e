// The side bar: the default panes after the fixture scan, the monitor and reports panes, the
// view menu, and the profile and input dialogs of its panes.
#include "tour/tour.h"

#include "KLT_EntryDlg.h"
#include "KLT_InputDlg.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewActivity.h"
#include "KLT_MultiViewCommand.h"
#include "KLT_MultiViewCommands.h"
#include "KLT_MultiViewHeader.h"
#include "KLT_MultiViewReports.h"
#include "KLT_MultiViewReportsView.h"
#include "KLT_MultiViewSystem.h"
#include "KLT_NetEnumDlg.h"
#include "KLT_NetEnumManager.h"
#include "KLT_NetEnumSharesDlg.h"
#include "KLT_NetServersDlg.h"
#include "KLT_ReportListModel.h"
#include "KLT_SizeSideBar.h"

#include <QApplication>
#include <QTreeWidget>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>

namespace {

// Pictures the next modal dialog of type T, then cancels (or accepts) it.
template <class T>
std::unique_ptr<QTimer> ShootModal(const char *name, std::function<void(T *)> prepare = {}, bool accept = false)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(50);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, name, prepare, accept] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        raw->stop();
        if (prepare)
            prepare(dialog);
        if (name)
            TourShot(dialog, name);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    timer->start();
    return timer;
}

void SetModes(KLT_SizeSideBar *bar, KLT_U32 a, KLT_U32 b, KLT_U32 c)
{
    bar->GetView(0)->SetViewMode(a, nullptr);
    bar->GetView(1)->SetViewMode(b, nullptr);
    bar->GetView(2)->SetViewMode(c, nullptr);
    bar->UpdateProfileViews();
    bar->UpdateInputViews();
}

} // namespace

ORV_TOUR_SCENE(SideBarDefault, 205)
{
    TourShot(tour.window->GetSideBar(), "sidebar-default");
}

ORV_TOUR_SCENE(SideBarMonitors, 260)
{
    KLT_SizeGui *w = tour.window;
    KLT_SizeSideBar *bar = w->GetSideBar();
    SetModes(bar, KLT_VIEW_SPACE, KLT_VIEW_ACTIVITY, KLT_VIEW_SYSTEM);
    TourShot(bar, "sidebar-monitors-loading");
    auto *activity = dynamic_cast<KLT_MultiViewActivity *>(bar->GetView(1)->GetTool());
    auto *system = dynamic_cast<KLT_MultiViewSystem *>(bar->GetView(2)->GetTool());
    TourWait([&] { return activity->GetMonitor()->GetProcessStatus() == 11 && system->GetMonitor()->GetProcessStatus() == 11; },
             "the monitors' second samples");
    QTest::qWait(1200);
    TourShot(bar, "sidebar-monitors");
    TourShot(w, "main-sidebar-monitors");
    SetModes(bar, KLT_VIEW_PROFILES, KLT_VIEW_INPUTS, KLT_VIEW_STATUS);
}

ORV_TOUR_SCENE(SideBarReports, 261)
{
    KLT_SizeGui *w = tour.window;
    KLT_SizeSideBar *bar = w->GetSideBar();
    SetModes(bar, KLT_VIEW_REPORTS, KLT_VIEW_PROFILES, KLT_VIEW_INPUTS);
    auto *reports = dynamic_cast<KLT_MultiViewReports *>(bar->GetView(0)->GetTool());
    if (reports->GetModel()->rowCount() == 0)
        TourFail("the reports pane lists no report after the fixture scans");
    else
        reports->GetView()->selectionModel()->setCurrentIndex(
            reports->GetModel()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    TourShot(bar, "sidebar-reports");
    QMenu *views = bar->GetView(0)->GetHeader()->GetViewButton()->menu();
    views->popup(bar->mapToGlobal(QPoint(20, 30)));
    QTest::qWait(100);
    TourShot(views, "sidebar-view-menu");
    views->close();
    {
        TourBoxAnswer no(QMessageBox::No);
        reports->DeleteReports();
    }
    SetModes(bar, KLT_VIEW_PROFILES, KLT_VIEW_INPUTS, KLT_VIEW_STATUS);
}

ORV_TOUR_SCENE(SideBarDialogs, 262)
{
    KLT_SizeSideBar *bar = tour.window->GetSideBar();
    auto *profiles = dynamic_cast<KLT_MultiViewCommands *>(bar->GetView(0)->GetTool());
    auto *inputs = dynamic_cast<KLT_MultiViewCommand *>(bar->GetView(1)->GetTool());
    {
        auto shot = ShootModal<KLT_EntryDlg>("sidebar-add-profile",
                                             [](KLT_EntryDlg *d) { d->GetEdit(0)->setText("Weekly Home Scan"); });
        profiles->AddCommand();
    }
    {
        auto shot = ShootModal<KLT_InputDlg>("sidebar-add-input", [&](KLT_InputDlg *d) { d->FillDialog(qPrintable(tour.tree)); });
        inputs->AddInputDirectory();
    }
}

ORV_TOUR_SCENE(SideBarNetworkDialogs, 263)
{
    auto *inputs = dynamic_cast<KLT_MultiViewCommand *>(tour.window->GetSideBar()->GetView(1)->GetTool());
    // Network file systems as the enumeration would find them.
    const std::string mounts = "40 1 0:50 / " + tour.tree.toStdString() + " rw - nfs4 nas:/export/data rw\n" +
                               "41 1 0:51 / /mnt/media rw - cifs //nas/media rw\n" +
                               "42 1 0:52 / /mnt/backup rw - nfs4 backup:/srv rw\n";
    KLT_SizeGui::NetEnumSources() = [mounts](KLT_NetEnumManager *m) {
        m->SetMountTable(mounts);
        m->SetFstab("");
        m->SetGvfsDirectory("");
    };
    {
        auto shares = ShootModal<KLT_SharesDlg>("sidebar-add-network-shares");
        inputs->AddNetworkShares();
    }
    {
        auto hosts = ShootModal<KLT_NetEnumSharesDlg>(
            "sidebar-add-servers", [](KLT_NetEnumSharesDlg *d) { d->GetHostsEdit()->setText("nas; backup"); }, true);
        auto shares = ShootModal<KLT_SharesDlg>("sidebar-add-servers-shares");
        inputs->AddServers();
    }
    {
        auto servers = ShootModal<KLT_NetServersDlg>(
            "sidebar-add-network-servers",
            [](KLT_NetServersDlg *d) { d->GetView()->topLevelItem(0)->setCheckState(0, Qt::Checked); }, true);
        auto shares = ShootModal<KLT_SharesDlg>(nullptr);
        inputs->AddNetwork();
    }
    KLT_SizeGui::NetEnumSources() = {};
}
