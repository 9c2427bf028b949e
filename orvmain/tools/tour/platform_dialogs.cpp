// The platform's dialogs: first start, help, charts, process errors, message console, progress
// and process dialogs.
#include "tour/tour.h"

#include "KLT_ChartDlg.h"
#include "KLT_DelManager.h"
#include "KLT_FirstStartDlg.h"
#include "KLT_HelpDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProcessLogDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_ScanWalker.h"
#include "KLT_Time.h"

#include <QDir>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <QFile>
#include <QPushButton>

// The options are added before the dialog is shown. It is a local opened without blocking, so it
// can be pictured at once and goes away with the scene.
ORV_TOUR_SCENE(FirstStartDialog, 10)
{
    KLT_FirstStartDlg dialog(tour.window, tour.window->GetProductConfig(), tour.window->GetUserConfig());
    dialog.AddOption("Process System Files");
    dialog.AddOption("Process Directory Links and Junctions");
    dialog.AddOption("Show Directory and File Scanning Errors");
    dialog.show();
    TourShot(&dialog, "first-start-dialog");
}

// The help window that F1 opens.
ORV_TOUR_SCENE(HelpWindow, 12)
{
    tour.window->OnlineHelp();
    // Asked for only after OnlineHelp, which is what brings the window up. The dialog is the main
    // window's, so it is closed here and not deleted.
    KLT_HelpDlg *help = tour.window->GetHelpDialog();
    if (!help) {
        TourFail("no help window");
        return;
    }
    TourShot(help, "help");
    help->close();
}

// Both charts draw on the main window's report and current node, so the picture depends on what
// the window has analysed by then. The second also takes the classifier's categories.
ORV_TOUR_SCENE(ChartDialog, 120)
{
    KLT_SizeGui *w = tour.window;
    KLT_ChartDlg dialog(w, w->GetProductConfig(), 1);
    dialog.AddChart("Disk Space Usage Per Directory", w->GetSizeManager()->GetSizeReport(), w->GetCurrentNode(), 0, 0);
    dialog.AddChart("Disk Space Usage Per Extension", w->GetSizeManager()->GetSizeReport(), w->GetCurrentNode(),
                    w->GetClassifier()->GetCatHash(), "Extension", 0);
    dialog.FillDialog();
    dialog.show();
    TourShot(&dialog, "chart-dialog");
}

ORV_TOUR_SCENE(ProcessErrors, 160)
{
    // The log is the one of the window's size manager; nothing is logged here, so the entries come
    // from an earlier scan.
    KLT_ProcessLogDlg dialog(tour.window, tour.window->GetSizeManager()->GetProcessLog());
    dialog.UpdateLogView();
    dialog.show();
    TourShot(&dialog, "process-errors");
}

ORV_TOUR_SCENE(MessageConsole, 200)
{
    // Both messages are reported before the console opens, so that they are there for its picture.
    KLT_REPORT(KLT_LOG_ERROR, "Example error: cannot read /mnt/backup (Permission denied)");
    KLT_REPORT(3, "Example information: report saved");
    tour.window->ViewMessageConsole();
    TourShot(tour.window->GetMessageConsole(), "message-console");
    // The console belongs to the main window and is reused by a later scene, so it is hidden and
    // not destroyed.
    tour.window->GetMessageConsole()->hide();
}

ORV_TOUR_SCENE(ProgressDialog, 210)
{
    // No work runs behind this dialog: the scene plays the worker by setting status, progress and
    // text itself. The object is declared before the dialog that holds its address, so it outlives
    // it.
    KLT_ProgressObjEx progress;
    progress.SetProcessStatus(KLT_PROCESS_RUNNING);
    progress.SetProgress(40);
    progress.SetStatusString("Saving Disk Space Analysis Report ...");
    KLT_ProgressDlgEx dialog(tour.window, &progress, 1, 1);
    dialog.StartProcess();
    dialog.show();
    QTest::qWait(300);
    TourShot(&dialog, "progress-dialog");
    // Ends the pretended work, and the wait lets the dialog take notice before both objects are
    // destroyed.
    progress.SetProcessStatus(KLT_PROCESS_READY);
    QTest::qWait(300);
}

ORV_TOUR_SCENE(ProcessDialog, 220)
{
    KLT_SizeGui *w = tour.window;
    // A manager and command of the scene's own, not the window's. They are declared before the
    // dialog that uses the manager, so they are destroyed after it.
    KLT_SizeManager manager(nullptr, nullptr, nullptr);
    KLT_SizeCommand command(nullptr);
    command.AddInputDir(tour.tree.toUtf8().constData());
    // Held at the scan gate after its first files while its picture is taken.
    KLT_ScanGate::Close();
    // The gate is already closed here. Closed only after the start, it could let a small tree
    // finish before the picture.
    manager.Init(&command);
    manager.StartProcess();
    KLT_ProcessDlg dialog(w, Qt::Dialog, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &manager,
                          "Disk Space Analysis", 282);
    dialog.StartProcess();
    dialog.show();
    QTest::qWait(500);
    TourShot(&dialog, "process-dialog");
    // Esc asks as Stop does; the answer Yes stops the work.
    KLT_SetMessageBoxHook([](QMessageBox *box, QMessageBox::Icon, const QString &, const QString &) {
        // The hook gives the answer itself, so the box has to be shown by hand to be pictured.
        box->show();
        TourShot(box, "process-stop-question");
        return QMessageBox::Yes;
    });
    // keyClick delivers the key before it returns, so the question is asked and answered while the
    // hook is still set.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    KLT_SetMessageBoxHook({});
    // The stop is requested while the scan is still held, so it finds the request when the gate
    // opens; the other way round it could scan on. The gate must be opened again, or later scans
    // would hang at it.
    manager.StopProcess(1);
    KLT_ScanGate::Open();
    QTest::qWait(300);
}

// The end of a delete that left alone two selected files another program changed after the
// analysis, and deleted the third.
ORV_TOUR_SCENE(ProcessChangedSinceTheAnalysis, 221)
{
    KLT_SizeGui *w = tour.window;
    const QString dir = tour.home + "/changed";
    QDir().mkpath(dir);
    KLT_DelCommand command(w->GetUserConfig());
    command.SetDeleteKind(1);
    for (const char *name : {"report.pdf", "notes.txt", "photo.jpg"}) {
        const QString path = dir + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(20000, 'x'));
        file.close();
        // Each file has 20000 bytes on disk. The record says 20000 for photo.jpg, which matches,
        // and 19000 for the other two, so those count as changed since the analysis.
        KLT_SeenEntry seen;
        seen.size = std::strcmp(name, "photo.jpg") == 0 ? 20000 : 19000; // as the analysis saw it
        // Adds the path to the command's inputs together with what the analysis saw of it.
        // encodeName gives the path in the encoding of file names, not always UTF-8.
        KLT_AddSeenInput(command.GetInputs(), command.GetSeenInputs(), QFile::encodeName(path).constData(), &seen, false);
    }
    KLT_DelManager manager(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    // StartProcess runs only if Init succeeded. On failure the scene leaves here, because the wait
    // below would look for the end of a delete that never began.
    if (!manager.Init(&command) || !manager.StartProcess()) {
        TourFail("the delete of changed files did not start");
        return;
    }
    KLT_ProcessDlg dialog(w, Qt::Dialog, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &manager, "Delete",
                          282);
    // Set before StartProcess, because the scene still needs the dialog after the delete has
    // ended: it waits for the Close button and then takes the picture.
    dialog.m_nKeepOpen = 1;
    dialog.StartProcess();
    dialog.show();
    TourWait([&dialog] { return dialog.GetCloseButton()->isVisible(); }, "the end of the delete");
    QTest::qWait(200);
    TourShot(&dialog, "process-changed-since-analysis");
    dialog.accept();
    // The entries left alone, as the message console names them.
    w->ViewMessageConsole();
    TourShot(w->GetMessageConsole(), "message-console-changed-since-analysis");
    w->GetMessageConsole()->hide();
}

// The end of a delete of the older of two snapshots of a backup, whose files the newer keeps
// under other names but one: only that one left the disk.
ORV_TOUR_SCENE(ProcessOtherNamesKeep, 222)
{
    KLT_SizeGui *w = tour.window;
    const QString backup = tour.home + "/backup";
    QDir().mkpath(backup + "/daily.1");
    QDir().mkpath(backup + "/daily.0");
    // Only the first entry names its pair type; the others take it over.
    for (const auto &[name, size] : {std::pair<const char *, int>{"holiday.img", 4200000}, {"music.img", 2600000}, {"old.txt", 9000}}) {
        QFile file(backup + "/daily.1/" + name);
        file.open(QIODevice::WriteOnly);
        // Sets the length without writing data, so the large files cost next to no time.
        file.resize(size);
        file.close();
        // The two images get a hard link in daily.0, and old.txt does not. Deleting daily.1
        // removes names for 6,809,000 bytes, but only the 9,000 of old.txt are freed, as the rest
        // is still reachable through daily.0. Hard links need one file system, which holds with
        // both directories under tour.home.
        if (std::strcmp(name, "old.txt") != 0)
            link(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(backup + "/daily.0/" + name).constData());
    }
    KLT_DelCommand command(w->GetUserConfig());
    command.SetDeleteKind(1);
    // The whole directory is the input here, with no record of earlier sizes, unlike the delete of
    // changed files above.
    command.AddInputDir(QFile::encodeName(backup + "/daily.1").constData());
    KLT_DelManager manager(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    if (!manager.Init(&command) || !manager.StartProcess()) {
        TourFail("the delete of a snapshot did not start");
        return;
    }
    KLT_ProcessDlg dialog(w, Qt::Dialog, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &manager, "Delete",
                          282);
    dialog.m_nKeepOpen = 1;
    dialog.StartProcess();
    dialog.show();
    // The Close button becoming visible is the sign that the delete has ended; a picture taken
    // sooner could show it still at work.
    TourWait([&dialog] { return dialog.GetCloseButton()->isVisible(); }, "the end of the delete");
    QTest::qWait(200);
    TourShot(&dialog, "process-other-names-keep");
    dialog.accept();
}
