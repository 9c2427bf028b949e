// The main window's tools: charts of the menu, the save and report-database dialogs, the options
// pages, sounds, the file navigator, network drives, plug-ins and the wizard menu.
#include "tour/tour.h"

#include "KLT_ChartDlg.h"
#include "KLT_ClsPluginsDlg.h"
#include "KLT_FileNavigatorDlg.h"
#include "KLT_NetDiskDlg.h"
#include "KLT_NetEnumDlg.h"
#include "KLT_NetEnumManager.h"
#include "KLT_SizeSaveReportDlg.h"
#include "KLT_SlidesSelectDlg.h"
#include "KLT_SlidesView.h"
#include "KLT_SoundListDlg.h"
#include "KLT_SqlReportsDlg.h"
#include "VRM_OptionsDlg.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// Pictures the next modal dialog of type T (after prepare), then closes it (accepted or not).
template <class T>
std::unique_ptr<QTimer> ShootModal(const char *name, std::function<void(T *)> prepare = {}, bool accept = false)
{
    // Polls every 50 ms, because the dialog does not exist yet: call this before the call that
    // opens the dialog. The caller must keep the returned timer, since destroying it ends the
    // polling.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(50);
    // The lambda takes the plain pointer while the unique_ptr goes to the caller. The connection
    // belongs to the timer and dies with it, so the pointer is valid whenever the lambda runs.
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, name, prepare, accept] {
        // Other modal dialogs fail the cast and leave the timer running, so timers for two dialogs
        // that open one after the other can be armed together.
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, because prepare may run the event loop and a further tick would enter
        // here again for the same dialog. A stopped timer also tells the caller that the dialog
        // did appear.
        raw->stop();
        if (prepare)
            prepare(dialog);
        // A null name takes no picture, for a dialog that only needs an answer or whose prepare
        // takes its own pictures.
        if (name)
            TourShot(dialog, name);
        // Accepting lets the caller's code go on to its next dialog; rejecting, the default, ends
        // at this one.
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    timer->start();
    return timer;
}

// Finds an entry by the id in its data, not by its text. Only the menu's own entries are searched,
// not those of submenus, and an unknown id gives null.
QAction *ChartAction(QMenu *menu, KLT_U32 id)
{
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->data().toUInt() == id)
            return a;
    return nullptr;
}

} // namespace

ORV_TOUR_SCENE(MainToolsCharts, 300)
{
    KLT_SizeGui *w = tour.window;
    QMenu menu;
    // The menu is never shown; it only supplies the actions that a click would have passed to
    // ChartsMenuTriggered.
    w->InitChartsMenu(&menu);
    const struct
    {
        KLT_U32 id;
        const char *name;
    } charts[] = {{100, "chart-pie-extension"}, {118, "chart-bars-modification-year"}, {116, "chart-per-directory"},
                  {130, "chart-bars-week-day"}};
    for (const auto &c : charts) {
        // A new timer for each chart, destroyed at the end of its pass, so one chart's timer can't
        // catch the next chart's dialog.
        auto shot = ShootModal<KLT_ChartDlg>(c.name, [](KLT_ChartDlg *d) { TourResize(d, QSize(760, 560)); });
        w->ChartsMenuTriggered(ChartAction(&menu, c.id));
        // Still active after the call means that no chart dialog was met, so the picture is
        // missing.
        if (shot->isActive())
            TourFail(c.name);
    }
}

ORV_TOUR_SCENE(MainToolsSaveDialogs, 310)
{
    KLT_SizeGui *w = tour.window;
    {
        auto shot = ShootModal<KLT_SizeSaveReportDlg>("save-report-dialog");
        w->SaveReport();
    }
    // The report database: the embedded one, with this report stored.
    w->GetUserConfig()->SetEnableOdbc(1);
    // Runs after the database is enabled and before its dialog opens, so that the dialog has a
    // report to list.
    w->DoExportDatabase(3, 25);
    {
        auto shot = ShootModal<KLT_SqlReportsDlg>("sql-reports-dialog");
        w->OpenReportDatabase();
        if (shot->isActive())
            TourFail("sql-reports-dialog");
    }
    // Set to 0 whatever it was before, so that the option does not stay on for other scenes.
    w->GetUserConfig()->SetEnableOdbc(0);
}

ORV_TOUR_SCENE(MainToolsOptions, 320)
{
    KLT_SizeGui *w = tour.window;
    // The name is null because prepare pictures each page itself; the dialog is then rejected.
    auto shot = ShootModal<VRM_OptionsDlg>(nullptr, [](VRM_OptionsDlg *d) {
        static const char *const names[] = {"options-general", "options-limits", "options-logs", "options-reports",
                                            "options-database", "options-email", "options-shortcuts"};
        // Names and tabs are paired by position alone, so a page moved or inserted shifts the
        // names. The loop stops at the shorter of the two: five tabs end at "options-database".
        for (int i = 0; i < d->GetTabs()->count() && i < 7; ++i) {
            d->GetTabs()->setCurrentIndex(i);
            TourShot(d, names[i]);
        }
    });
    w->AdvancedOptions();
}

ORV_TOUR_SCENE(MainToolsSmallDialogs, 330)
{
    KLT_SizeGui *w = tour.window;
    {
        auto shot = ShootModal<KLT_SoundListDlg>("notification-sounds");
        w->NotificationSounds();
    }
    {
        // Capturing by reference is fine here, since the timer that holds the lambda is destroyed
        // at the end of this block.
        auto shot = ShootModal<KLT_FileNavigatorDlg>("file-navigator", [&](KLT_FileNavigatorDlg *d) {
            d->GetModel()->SetChecked(tour.tree, true);
            QTest::qWait(400);
        });
        w->OpenFileNavigator();
    }
    KLT_NetDisk disk;
    disk.SetShareName("smb://nas/backup");
    disk.SetUseCustomLogin(1);
    disk.SetUserName("alice");
    disk.SetPassword("tour-password");
    w->GetUserConfig()->GetNetDiskList()->AddDisk(&disk, nullptr);
    // The same object is refilled for the second drive, so the login fields are reset by hand;
    // otherwise alice's would go along with it.
    disk.SetShareName("sftp://server/home/alice");
    disk.SetUseCustomLogin(0);
    disk.SetUserName("");
    disk.SetPassword("");
    w->GetUserConfig()->GetNetDiskList()->AddDisk(&disk, nullptr);
    {
        // A remembered drive: its log-in fills in and its password stays remembered.
        auto shot = ShootModal<KLT_ConnectNetworkDriveDlg>("connect-network-drive", [](KLT_ConnectNetworkDriveDlg *d) {
            // The text must equal the share name of the first record above for the log-in to be
            // found.
            d->GetShareEdit()->setText("smb://nas/backup");
        });
        w->ConnectNetworkDrive();
    }
    {
        auto shot = ShootModal<KLT_NetDiskListDlg>("network-drives");
        w->ManageNetworkDrives();
    }
    // Emptied only after both dialogs that show the records.
    w->GetUserConfig()->GetNetDiskList()->DeleteRecords();
    {
        auto shot = ShootModal<KLT_ClsPluginsDlg>("plugins");
        w->ManagePlugins();
    }
}

ORV_TOUR_SCENE(MainToolsWizardMenu, 340)
{
    KLT_SizeGui *w = tour.window;
    QToolButton *button = w->GetToolButton("Wizard");
    // The menu may hang on the button itself or on its default action, and both are tried. A
    // missing button leaves menu null, so past the check below the button is known to exist.
    QMenu *menu = button ? button->menu() : nullptr;
    if (!menu && button && button->defaultAction())
        menu = button->defaultAction()->menu<QMenu *>();
    if (!menu) {
        TourFail("the wizard menu");
        return;
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    QTest::qWait(300);
    TourShot(menu, "wizard-menu");
    menu->hide();
}

ORV_TOUR_SCENE(MainToolsSlides, 305)
{
    KLT_SizeGui *w = tour.window;
    // Both timers are armed before ViewSlides, which opens the two dialogs in turn. The selection
    // has to be accepted, or the slides would not follow.
    auto select = ShootModal<KLT_SlidesSelectDlg>("slides-select", {}, true);
    auto view = ShootModal<KLT_SlidesView>("slides-view", [](KLT_SlidesView *d) { TourResize(d, QSize(760, 560)); });
    w->ViewSlides();
    if (view->isActive())
        TourFail("slides-view");
}

ORV_TOUR_SCENE(MainToolsNetwork, 350)
{
    KLT_SizeGui *w = tour.window;
    // A network file system mounted on the fixture tree, as the enumeration would find it.
    std::string mounts = "40 1 0:50 / " + tour.tree.toStdString() + " rw - nfs4 nas:/export/data rw\n" +
                         "41 1 0:51 / /mnt/media rw - cifs //nas/media rw\n";
    // The table is captured by value, so the hook does not depend on this scene's locals. Its
    // lines follow Linux's mountinfo: the fifth field is the mount point, and the type and source
    // come after the dash. The first line thus puts nas:/export/data on the fixture tree.
    KLT_SizeGui::NetEnumSources() = [mounts](KLT_NetEnumManager *m) {
        m->SetMountTable(mounts);
        m->SetFstab("");
        m->SetGvfsDirectory("");
    };
    {
        auto mode = ShootModal<KLT_NetEnumModeDlg>("network-mode", {}, true);
        auto shares = ShootModal<KLT_SharesDlg>("network-shares");
        w->AnalyzeNetwork();
    }
    {
        // The second run takes the other way through the mode dialog: the servers button is
        // checked before the dialog is accepted, so the server list opens instead of the shares.
        auto mode = ShootModal<KLT_NetEnumModeDlg>(
            nullptr, [](KLT_NetEnumModeDlg *d) { d->GetServersButton()->setChecked(true); }, true);
        auto servers = ShootModal<KLT_NetworkDlg>("network-servers");
        w->AnalyzeNetwork();
    }
    // The hook is reached through a static function and outlasts the scene, so it is cleared for
    // later enumerations.
    KLT_SizeGui::NetEnumSources() = {};
}
