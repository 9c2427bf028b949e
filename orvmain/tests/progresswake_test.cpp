// A progress dialog ends its modal run when the work wakes it, without waiting for its poll;
// the reporter wakes it once its work has ended with the final status set.
#include "gui_fixture.h"

#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReporter.h"
#include "KLT_SizeTreeWriter.h"

#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

using namespace orv_test;

namespace {

// After StartProcess: the dialog's poll restarted with an hour's interval, so that only a wake
// can end the run; a hang guard rejects the dialog (result 0) should the wake be lost.
void OnlyWakeEnds(KLT_ProgressDlgEx *dialog)
{
    const QList<QTimer *> timers = dialog->findChildren<QTimer *>();
    for (QTimer *timer : timers)
        if (timer->isActive())
            timer->start(3600 * 1000);
    QTimer::singleShot(60 * 1000, dialog, &QDialog::reject);
}

} // namespace

class ProgressWakeTest : public QObject
{
    Q_OBJECT

private slots:
    // A wake from the worker's thread after its final status ends the run; a wake while the
    // work still runs leaves the dialog open.
    void WakeEndsTheRun()
    {
        KLT_ProgressObjEx progress;
        progress.SetProcessStatus(KLT_PROCESS_RUNNING);
        KLT_ProgressDlgEx dialog(nullptr, &progress, 1, 1);
        QVERIFY(dialog.StartProcess());
        OnlyWakeEnds(&dialog);
        std::function<void()> wake = dialog.GetWake();
        bool open_after_early_wake = false;
        std::thread worker;
        QTimer::singleShot(0, &dialog, [&] {
            wake();
            // Runs after the wake's poll (posted events keep their order).
            QMetaObject::invokeMethod(
                &dialog,
                [&] {
                    open_after_early_wake = dialog.isVisible();
                    worker = std::thread([&] {
                        progress.SetProcessStatus(KLT_PROCESS_READY);
                        wake();
                    });
                },
                Qt::QueuedConnection);
        });
        int result = dialog.exec();
        worker.join();
        QVERIFY(open_after_early_wake);
        QCOMPARE(result, int(QDialog::Accepted));
    }

    // A wake kept past the dialog's end does nothing.
    void WakeOutlivesTheDialog()
    {
        KLT_ProgressObjEx progress;
        progress.SetProcessStatus(KLT_PROCESS_READY);
        std::function<void()> wake;
        {
            KLT_ProgressDlgEx dialog(nullptr, &progress, 0, 1);
            wake = dialog.GetWake();
            wake(); // posted, then dropped with the dialog
        }
        std::thread late(wake);
        late.join();
        QCoreApplication::processEvents();
    }

    // The reporter calls its finished hook once, on its thread, with the final status already
    // set: after a saved report file and after a save that fails.
    void ReporterWakesWithItsFinalStatus()
    {
        Home home;
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        {
            KLT_SizeTreeWriter writer(report.GetSizeTree());
            KLT_SizeTree *top = writer.AddDirectory(report.GetSizeTree(), "/data", 5, {});
            KLT_SizeEntryInfo info;
            info.size = 100;
            writer.AddFile(top, "a.txt", 5, info, info.size);
        }
        struct Case
        {
            QString path;
            KLT_U32 status;
        };
        const std::vector<Case> cases = {{home.Path("saved.msr"), KLT_PROCESS_READY},
                                         {home.Path("missing/saved.msr"), KLT_PROCESS_FAILED}};
        for (const Case &c : cases) {
            KLT_SizeReporter reporter(nullptr, nullptr, nullptr);
            std::atomic<int> calls{0};
            std::atomic<KLT_U32> seen{KLT_PROCESS_IDLE};
            std::thread::id caller;
            reporter.SetFinishedHook([&] {
                seen = reporter.GetProcessStatus();
                caller = std::this_thread::get_id();
                ++calls;
            });
            QVERIFY(reporter.StartExport(&report, 3, 5, c.path.toUtf8().constData()));
            QCOMPARE(reporter.Wait(60 * 1000), KLT_U32(1));
            QCOMPARE(calls.load(), 1);
            QCOMPARE(seen.load(), c.status);
            QVERIFY(caller != std::this_thread::get_id());
        }
    }
};

QTEST_MAIN(ProgressWakeTest)
#include "progresswake_test.moc"
