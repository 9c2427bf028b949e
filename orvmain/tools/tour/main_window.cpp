// The main window: idle, scanning, the stop question, the finished scan while its report is
// saved and in each layout, and a scan that completes with errors.
#include "tour/tour.h"

#include "KLT_MessageBox.h"
#include "KLT_ScanWalker.h"
#include "KLT_SizeGuiView.h"
#include "KLT_TextTools.h"
#include "VRM_UpdateNotice.h"

#include <QLabel>
#include <QStackedWidget>

#include <condition_variable>
#include <mutex>

ORV_TOUR_SCENE(MainWindowIdle, 0)
{
    TourShot(tour.window, "main-idle");
}

// A finished update check that found a newer version: the notice and its message.
ORV_TOUR_SCENE(MainWindowUpdateNotice, 10)
{
    KLT_SizeGui *w = tour.window;
    VRM_Update *record = w->GetUpdateRecord();
    record->SetProductName("Orvandi");
    record->SetVersion("1.2.0");
    record->SetAbsVersion(KLT_GetAbsVersion("1.2.0"));
    record->SetDate("2027-03-01");
    record->SetReleaseNotesUrl("https://example.org/orvandi/1.2.0");
    auto *manager = new VRM_UpdateManager;
    manager->SetProcessStatus(KLT_PROCESS_READY);
    w->SetUpdateManager(manager);
    KLT_SetMessageBoxHook([w](QMessageBox *box, QMessageBox::Icon, const QString &, const QString &) {
        TourShot(w, "main-update-notice");
        box->show();
        TourShot(box, "update-message");
        return QMessageBox::Ok;
    });
    w->PollNow();
    KLT_SetMessageBoxHook({});
    w->GetNoticeStack()->setCurrentIndex(0);
    w->GetNoticeStack()->hide();
}

ORV_TOUR_SCENE(MainWindowScan, 100)
{
    KLT_SizeGui *w = tour.window;
    // The scan holds at the scan gate after its first files until its pictures are taken.
    KLT_ScanGate::Close();
    w->AnalyzeDiskSpace();
    TourWait([&] { return w->GetSizeView()->GetModel()->rowCount() >= 3 && w->GetClsView()->GetModel()->rowCount() >= 4; },
             "live rows");
    QTest::qWait(600);
    TourShot(w, "main-scanning");
    KLT_SetMessageBoxHook([](QMessageBox *box, QMessageBox::Icon, const QString &, const QString &) {
        box->show();
        TourShot(box, "stop-question");
        return QMessageBox::No;
    });
    w->StopProcess();
    KLT_SetMessageBoxHook({});
    // The report is written behind the shown results: held for a picture of that state.
    std::mutex lock;
    std::condition_variable wake;
    bool saved = false;
    KLT_SizeGui::s_reportSaveStarted = [&] {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return saved; });
    };
    KLT_ScanGate::Open();
    TourWait([&] { return !w->IsRunning(); }, "the end of the scan");
    QTest::qWait(300);
    TourShot(w, "main-done-saving");
    {
        std::lock_guard<std::mutex> hold(lock);
        saved = true;
        wake.notify_all();
    }
    TourWait([&] { return !w->IsSavingReport(); }, "the report saved");
    KLT_SizeGui::s_reportSaveStarted = {};
    TourShot(w, "main-done-layout0");
    w->SwitchLayout();
    TourShot(w, "main-done-layout1");
    w->SwitchLayout();
    TourShot(w, "main-done-layout2");
    w->SwitchLayout();
}

ORV_TOUR_SCENE(MainWindowScanWithErrors, 150)
{
    KLT_SizeGui *w = tour.window;
    TourDefaultProfile(w)->AddInput(0, (tour.home + "/missing-disk").toUtf8().constData());
    {
        TourBoxAnswer ok(QMessageBox::Ok);
        w->AnalyzeDiskSpace();
        TourWait([&] { return !w->IsRunning() && w->GetStatusText()->text() == "Completed With Errors"; },
                 "the end of the scan with errors");
    }
    QTest::qWait(300);
    TourShot(w, "main-completed-with-errors");
}
