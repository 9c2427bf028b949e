// The report browser: the list (whole and filtered), the value picker, the delete question,
// the progress of a worker run, the summary and consolidated options, a bars and a pie chart,
// the search, and a top list over reports one of which is cut short.
#include "tour/tour.h"

#include "KLT_ChartDlg.h"
#include "KLT_ConsReportDlg.h"
#include "KLT_FindDialog.h"
#include "KLT_ListDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_MessageConsole.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SummaryReportDlg.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <memory>
#include <string>

namespace {

// Stores a few reports of other hosts and days beside the tour's own scans.
void StoreSampleReports(KLT_SizeGui *w)
{
    const struct
    {
        const char *host, *label, *title, *date, *time, *inputs;
        int files;
    } samples[] = {
        {"web-01", "Web Content", "Nightly", "2026/11/28", "02:00:14", "/srv/www", 1200},
        {"web-02", "Web Content", "Nightly", "2026/11/29", "02:00:09", "/srv/www", 1310},
        {"build", "Build Cache", "Weekly Clean-up", "2026/12/01", "18:45:02", "/var/cache/build", 48211},
        {"nas", "Home Folders", "Quota Review", "2026/12/07", "09:12:40", "/home", 250433},
        {"web-01", "Web Content", "Nightly", "2026/12/12", "02:00:11", "/srv/www", 1},
    };
    for (const auto &s : samples) {
        KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
        report.SetReportStatus(1);
        report.SetAbsTime(1);
        report.SetHostName(s.host);
        report.SetLabel(s.label);
        report.SetReportTitle(s.title);
        report.SetDate(s.date);
        report.SetTime(s.time);
        report.SetInputSignature(s.inputs);
        report.SetInputDescription(s.inputs);
        report.SetCommandName(s.label);
        KLT_SizeTree *root = report.GetSizeTree();
        KLT_SizeTreeWriter writer(root);
        KLT_SizeTree *dir = writer.AddDirectory(root, s.inputs, std::strlen(s.inputs), {});
        const char *ext[] = {"html", "png", "log", "pdf", "gz"};
        const int files = s.files < 40 ? s.files : 40;
        for (int i = 0; i < files; ++i) {
            std::string name = "file" + std::to_string(i) + "." + ext[i % 5];
            KLT_SizeEntryInfo info;
            info.size = 4096ull * (i + 1) * (i % 7 + 1);
            writer.AddFile(dir, name.c_str(), name.size(), info, info.size);
        }
        report.SetTotalFiles(static_cast<KLT_U32>(s.files));
        report.SetTotalSpace(7340032ull * static_cast<KLT_U64>(s.files));
        report.SetTotalDirs(1);
        KLT_U32 id = KLT_NO_ID;
        w->GetReportManager()->AddReport(nullptr, &report, &id, nullptr);
    }
}

// Shoots the modal dialog that the call opens, then closes it.
template <class W> void ShootModal(const char *name, const std::function<void()> &open)
{
    bool shot = false;
    auto *timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [&shot, timer, name] {
        auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        QTest::qWait(200);
        TourShot(w, name);
        shot = true;
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    timer->start();
    open();
    if (!shot)
        TourFail(name);
}

// Arms a shot of the next modal dialog of type W: prepared, shot, then accepted or rejected.
// The flag tells whether it was shot.
template <class W>
std::shared_ptr<bool> ArmShot(const char *name, const std::function<void(W *)> &prepare, bool accept)
{
    auto shot = std::make_shared<bool>(false);
    auto *timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [shot, timer, name, prepare, accept] {
        auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        if (prepare)
            prepare(w);
        QTest::qWait(200);
        TourShot(w, name);
        *shot = true;
        QMetaObject::invokeMethod(w, accept ? "accept" : "reject", Qt::QueuedConnection);
    });
    timer->start();
    return shot;
}

} // namespace

ORV_TOUR_SCENE(ReportsDialog, 600)
{
    KLT_SizeGui *w = tour.window;
    StoreSampleReports(w);
    KLT_SizeReportsDlg dialog(w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), w->GetReportManager());
    dialog.Refresh();
    dialog.show();
    dialog.GetView()->setCurrentIndex(dialog.GetModel()->index(1, 0));
    TourShot(&dialog, "reports-dialog");

    dialog.GetModeCombo()->setCurrentIndex(4);
    dialog.GetFilterText()->setText("web");
    dialog.FilterReports();
    TourShot(&dialog, "reports-dialog-filtered");

    ShootModal<KLT_ListDlg>("reports-filter-picker", [&] { dialog.SelectFilter(); });
    dialog.ResetFilter();

    {
        QMessageBox box(QMessageBox::Warning, "Warning", "Are you sure you want to delete 3 selected reports?",
                        QMessageBox::Yes | QMessageBox::No, &dialog);
        box.show();
        TourShot(&box, "reports-delete-question");
    }
    {
        KLT_ProgressObjEx progress;
        progress.SetProcessStatus(KLT_PROCESS_RUNNING);
        progress.SetProgress(60);
        progress.SetStatusString("Please Wait, Exporting Report 3 of 5 ...");
        KLT_ProgressDlgEx progress_dialog(&dialog, &progress, 1, 1);
        progress_dialog.StartProcess();
        progress_dialog.show();
        QTest::qWait(300);
        TourShot(&progress_dialog, "reports-progress");
        progress.SetProcessStatus(KLT_PROCESS_READY);
        QTest::qWait(300);
    }
    {
        KLT_SummaryReportDlg options(&dialog);
        options.UpdateDialog(1);
        options.show();
        TourShot(&options, "reports-summary-options");
    }
    {
        KLT_ConsReportDlg options(&dialog);
        KLT_List<KLT_U32> modes;
        for (KLT_U32 mode : {100u, 101u, 115u, 102u, 104u, 105u, 106u, 107u, 108u, 109u, 117u, 118u, 119u, 103u})
            modes.AddItemToTail(mode);
        options.FillDialog(&modes, 45, "Orvandi Consolidated Report");
        options.show();
        TourShot(&options, "reports-consolidated-options");
    }

    // Charts over every report: bars for the modification hours, a pie for the extensions.
    dialog.GetView()->selectAll();
    dialog.GetView()->setCurrentIndex(dialog.GetModel()->index(0, 0));
    dialog.GetView()->selectAll();
    ShootModal<KLT_ChartDlg>("reports-chart-bars", [&] { dialog.ViewDiskUsageChart(122); });
    ShootModal<KLT_ChartDlg>("reports-chart-pie", [&] { dialog.ViewDiskUsageChart(100); });

    // The file search over every report and the files it found.
    auto find = ArmShot<KLT_FindDialog>("reports-search", [](KLT_FindDialog *d) { d->GetNameEdit()->setText("*.png"); },
                                        true);
    auto found = ArmShot<KLT_SearchResultsDlg>("reports-search-results", [](KLT_SearchResultsDlg *d) { TourResize(d, QSize(760, 420)); },
                                               false);
    dialog.SearchFiles();
    if (!*find || !*found)
        TourFail("reports-search");

    // Top files over every report, one of them cut short: the message console its errors open
    // above it, the list of the others, whose status says so, and the box over it that names
    // the report.
    {
        KLT_SizeReportInfo *info = nullptr;
        if (!w->GetReportManager()->GetReportInfo(0, dialog.GetModel()->GetRow(2).id, &info))
            TourFail("reports-top-files-passed-over: no report");
        const QString file = QString::fromUtf8(info ? info->GetFileName() : "");
        const QString kept = file + ".whole";
        QFile::copy(file, kept);
        QFile::resize(file, QFileInfo(file).size() / 2);
        bool shot = false;
        auto console = [w] { return w->GetMessageConsole(); };
        auto shoot = [&shot, console](QMessageBox *box, QMessageBox::Icon, const QString &, const QString &) {
            QWidget *over = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            // The console the pass's errors opened, above the top files.
            TourWait([console] { return console() && console()->isVisible(); }, "message console over the top files");
            TourShot(console(), "reports-top-files-console");
            if (over)
                TourShot(over, "reports-top-files-passed-over");
            box->show();
            QTest::qWait(200);
            TourShot(box, "reports-top-files-passed-over-box");
            shot = true;
            if (over)
                QMetaObject::invokeMethod(over, "reject", Qt::QueuedConnection);
            return QMessageBox::Ok;
        };
        KLT_MessageBoxHook before = KLT_SetMessageBoxHook(shoot);
        // Closed by the user before, the message console opens by itself with the errors of
        // the pass, above the top files (whole-screen pictures show it).
        if (console())
            console()->reject();
        dialog.GetView()->selectAll();
        dialog.ViewTopFiles(nullptr, 1);
        KLT_SetMessageBoxHook(before);
        if (console())
            console()->hide();
        if (!shot)
            TourFail("reports-top-files-passed-over");
        QFile::remove(file);
        QFile::rename(kept, file);
    }
    dialog.hide();
}
