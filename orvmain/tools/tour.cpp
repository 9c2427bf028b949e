// The screenshot tour: drives the real windows on a fixture home and tree and saves a picture
// of each state into a directory:
//   orvmain_tour <output directory>
// Every picture is checked: a missing or blank (nearly one-colour) picture fails the tour.
#include "KLT_ChartDlg.h"
#include "KLT_Format.h"
#include "KLT_MessageBox.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProcessLogDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeSideBar.h"
#include "KLT_FirstStartDlg.h"
#include "KLT_SystemInit.h"

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <memory>

namespace {

QString g_out;
int g_failures = 0;

bool Blank(const QImage &image)
{
    if (image.isNull() || image.width() < 50 || image.height() < 50)
        return true;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 12)
                return false;
        }
    return true;
}

void Shot(QWidget *widget, const char *name)
{
    QTest::qWait(250);
    QImage image = widget->grab().toImage();
    QString path = g_out + "/" + name + ".png";
    if (Blank(image) || !image.save(path)) {
        std::fprintf(stderr, "tour: %s is missing or blank\n", name);
        ++g_failures;
        return;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
}

void MakeTree(const QString &root)
{
    const char *ext[] = {"txt", "png", "mp3", "pdf", "zip", "log", "cpp", "h", "jpg", "csv", "xml", "iso"};
    for (int d = 0; d < 6; ++d) {
        QString dir = QString("%1/project-%2/src").arg(root).arg(d);
        QDir().mkpath(dir);
        for (int i = 0; i < 40; ++i) {
            QFile f(QString("%1/part%2.%3").arg(dir).arg(i).arg(ext[(i + d) % 12]));
            f.open(QIODevice::WriteOnly);
            f.resize(1024 * (i + 1) * (d + 1) * (i % 5 + 1));
        }
    }
    for (int i = 0; i < 30; ++i) {
        QFile f(QString("%1/notes-%2.%3").arg(root).arg(i).arg(ext[i % 12]));
        f.open(QIODevice::WriteOnly);
        f.resize(4096 * (i + 1));
    }
}

template <class Fn> void Wait(Fn &&done, int ms, const char *what)
{
    if (!QTest::qWaitFor(std::forward<Fn>(done), ms)) {
        std::fprintf(stderr, "tour: timed out waiting for %s\n", what);
        ++g_failures;
    }
}

KLT_SizeCommand *DefaultProfile(KLT_SizeGui *w)
{
    KLT_SizeCommand *profile = nullptr;
    w->GetUserConfig()->GetCommand("Default Profile", &profile);
    return profile;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qunsetenv(v);
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    if (!KLT_InitSystem(-1))
        return 1;
    QString tree = home.path() + "/Projects";
    MakeTree(tree);

    auto w = std::make_unique<KLT_SizeGui>();
    if (!w->Init() || !w->StartGui(&app))
        return 1;
    w->GetUserConfig()->SetFirstStart(0);
    KLT_SizeCommand *profile = DefaultProfile(w.get());
    profile->GetInputs()->Clear();
    profile->AddInput(0, tree.toUtf8().constData());
    profile->SetFileDelay(20000);
    profile->SetMaxScanThreads(2);
    w->GetSideBar()->UpdateProfileViews();
    w->GetSideBar()->SelectProfile(profile->GetId(), 1);
    Shot(w.get(), "main-idle");

    // First-start dialog.
    {
        KLT_FirstStartDlg dialog(w.get(), w->GetProductConfig(), w->GetUserConfig());
        dialog.AddOption("Process System Files");
        dialog.AddOption("Process Directory Links and Junctions");
        dialog.AddOption("Show Directory and File Scanning Errors");
        dialog.show();
        Shot(&dialog, "first-start-dialog");
    }

    // A scan: live rows, then the stop question answered No, then the end.
    w->AnalyzeDiskSpace();
    Wait([&] { return w->GetSizeView()->GetModel()->rowCount() >= 3 && w->GetClsView()->GetModel()->rowCount() >= 4; },
         15000, "live rows");
    QTest::qWait(600);
    Shot(w.get(), "main-scanning");
    KLT_SetMessageBoxHook([](QMessageBox *box, QMessageBox::Icon, const QString &, const QString &) {
        box->show();
        Shot(box, "stop-question");
        return QMessageBox::No;
    });
    w->StopProcess();
    KLT_SetMessageBoxHook({});
    profile->SetFileDelay(0);
    Wait([&] { return !w->IsRunning(); }, 60000, "the end of the scan");
    QTest::qWait(300);
    Shot(w.get(), "main-done-layout0");
    w->SwitchLayout();
    Shot(w.get(), "main-done-layout1");
    w->SwitchLayout();
    Shot(w.get(), "main-done-layout2");
    w->SwitchLayout();

    // Charts of the directories and of the categories.
    {
        KLT_ChartDlg dialog(w.get(), w->GetProductConfig(), 1);
        dialog.AddChart("Disk Space Usage Per Directory", w->GetSizeManager()->GetSizeReport(), w->GetCurrentNode(), 0, 0);
        dialog.AddChart("Disk Space Usage Per Extension", w->GetSizeManager()->GetSizeReport(), w->GetCurrentNode(),
                        w->GetClassifier()->GetCatHash(), "Extension", 0);
        dialog.FillDialog();
        dialog.show();
        Shot(&dialog, "chart-dialog");
    }

    // A scan with an input that cannot be read: errors, their button and dialog.
    profile->AddInput(0, (home.path() + "/missing-disk").toUtf8().constData());
    KLT_SetMessageBoxHook([](QMessageBox *, QMessageBox::Icon, const QString &, const QString &) { return QMessageBox::Ok; });
    w->AnalyzeDiskSpace();
    Wait([&] { return !w->IsRunning() && w->GetStatusText()->text() == "Completed With Errors"; }, 60000,
         "the end of the scan with errors");
    KLT_SetMessageBoxHook({});
    QTest::qWait(300);
    Shot(w.get(), "main-completed-with-errors");
    {
        KLT_ProcessLogDlg dialog(w.get(), w->GetSizeManager()->GetProcessLog());
        dialog.UpdateLogView();
        dialog.show();
        Shot(&dialog, "process-errors");
    }

    // The message console.
    KLT_REPORT(KLT_LOG_ERROR, "Example error: cannot read /mnt/backup (Permission denied)");
    KLT_REPORT(3, "Example information: report saved");
    w->ViewMessageConsole();
    Shot(w->GetMessageConsole(), "message-console");
    w->GetMessageConsole()->hide();

    // A progress dialog over a running operation.
    {
        KLT_ProgressObjEx progress;
        progress.SetProcessStatus(KLT_PROCESS_RUNNING);
        progress.SetProgress(40);
        progress.SetStatusString("Saving Disk Space Analysis Report ...");
        KLT_ProgressDlgEx dialog(w.get(), &progress, 1, 1);
        dialog.StartProcess();
        dialog.show();
        QTest::qWait(300);
        Shot(&dialog, "progress-dialog");
        progress.SetProcessStatus(KLT_PROCESS_READY);
        QTest::qWait(300);
    }

    // The process dialog following a scan.
    {
        KLT_SizeManager manager(nullptr, nullptr, nullptr);
        KLT_SizeCommand command(nullptr);
        command.AddInputDir(tree.toUtf8().constData());
        command.SetFileDelay(20000);
        manager.Init(&command);
        manager.StartProcess();
        KLT_ProcessDlg dialog(w.get(), Qt::Dialog, w.get(), w->GetProductConfig(), w->GetUserConfig(), w->GetParams(),
                              &manager, "Disk Space Analysis", 282);
        dialog.StartProcess();
        dialog.show();
        QTest::qWait(500);
        Shot(&dialog, "process-dialog");
        manager.StopProcess(1);
        QTest::qWait(300);
    }
    w->close();
    w.reset();
    return g_failures ? 1 : 0;
}
