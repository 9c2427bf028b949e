// A dialog over work closes at the work's end whenever it comes, also when the work ended
// before the dialog showed; a process dialog kept open at the end offers Close, its default
// button, in place of Pause and Stop. Esc and the frame's close on a running process dialog
// ask as Stop does and leave the dialog until the manager's end; a result once given stands.
#include "gui_fixture.h"

#include "KLT_ActionsCtrlDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "VRM_ProcManager.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <functional>

using namespace orv_test;

namespace {

// A manager whose status the test sets; by default its operation has ended before anything
// polls it. Its stop only asks: the end comes when the test sets it.
class TestManager : public VRM_ProcManager
{
public:
    explicit TestManager(KLT_U32 initial = KLT_PROCESS_READY) : status(initial) {}
    int StartProcess() override { return 1; }
    int Pause() override { return ++pauses, 1; }
    int Continue() override { return ++continues, 1; }
    int StopProcess(int) override { return ++stops, 1; }
    int IsProgressReported() override { return 1; }
    KLT_U32 GetProgress() override { return 100; }
    KLT_U32 GetProcessStatus() override { return status; }
    const char *GetStatusString() override { return "Completed"; }
    int UpdateStatusString() override { return 1; }
    KLT_ProcessLog *GetProcessLog() override { return nullptr; }
    VRM_Command *GetCommand() override { return nullptr; }
    KLT_ConfigObj *GetResults() override { return nullptr; }
    KLT_U32 GetTotalFiles() override { return 1; }
    KLT_U64 GetTotalSpace() override { return 10; }
    KLT_U32 GetStatusCount() override { return 1; }
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override
    {
        if (index)
            return 0;
        std::strcpy(label, "Processed Files");
        std::strcpy(value, "0");
        return 1;
    }
    int GetStatusValue(KLT_U32 index, char *value) override
    {
        if (index)
            return 0;
        std::strcpy(value, "1");
        return 1;
    }
    std::atomic<KLT_U32> status;
    int pauses = 0, continues = 0, stops = 0;
};

class TestActions : public KLT_ActionsCtrl
{
public:
    explicit TestActions(KLT_U32 initial = KLT_PROCESS_READY) : status(initial) {}
    KLT_U32 GetProcessStatus() override { return status; }
    KLT_U32 GetProgress() override { return 100; }
    int StopAll() override { return 1; }
    const char *GetStatusString() override { return "Completed"; }
    std::atomic<KLT_U32> status;
};

// Runs the dialog modally. `inside` runs once the modal run's event loop turns, with the
// dialog shown; a run that should have ended without showing is marked and rejected there
// instead of waiting for an end that has passed.
struct ModalRun
{
    int Run(QDialog *dialog, std::function<void()> inside)
    {
        QMetaObject::invokeMethod(
            dialog,
            [this, dialog, inside] {
                if (!dialog->isVisible())
                    return;
                shown = true;
                if (inside)
                    inside();
                else
                    dialog->reject();
            },
            Qt::QueuedConnection);
        return dialog->exec();
    }
    bool shown = false;
};

// The result of a run that a key left open.
constexpr int kKeyIgnored = 77;

QPushButton *Button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The user cancels, the work ends, and a poll comes late, in that order, inside the modal run;
// the run's result, and whether every timer of the dialog had stopped at the cancel.
int CancelBeforeALateEnd(KLT_WorkDlg *dialog, std::function<void()> cancel, std::function<void()> end,
                         std::function<void()> late_poll, bool *timers_stopped)
{
    ModalRun run;
    return run.Run(dialog, [&] {
        cancel();
        *timers_stopped = true;
        for (QTimer *t : dialog->findChildren<QTimer *>())
            *timers_stopped = *timers_stopped && !t->isActive();
        end();
        late_poll();
    });
}

} // namespace

class WorkEndTest : public QObject
{
    Q_OBJECT

private slots:
    // The manager ended before StartProcess: the dialog's run returns at once, accepted.
    void ProcessDialogOfAnEndedManagerCloses()
    {
        TestManager manager;
        KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Delete", 282);
        QVERIFY(dialog.StartProcess());
        ModalRun run;
        QCOMPARE(run.Run(&dialog, {}), int(QDialog::Accepted));
        QVERIFY(!run.shown);
        QVERIFY(!dialog.isVisible());
    }

    // The action controller ended before the dialog was made.
    void ActionsDialogOfEndedActionsCloses()
    {
        TestActions actions;
        KLT_ActionsCtrlDlg dialog(nullptr, &actions, 0);
        ModalRun run;
        QCOMPARE(run.Run(&dialog, {}), int(QDialog::Accepted));
        QVERIFY(!run.shown);
    }

    // Esc, the frame's close and Stop ask the same question while the manager runs, the work
    // held meanwhile (a pause of the user's own stays): No goes on; Yes stops the manager, and
    // the dialog stays until the manager reports its end.
    void EscOrCloseOfARunningProcessDoesWhatStopDoes()
    {
        struct Way
        {
            const char *name;
            std::function<void(KLT_ProcessDlg *)> act;
            bool paused;
        };
        const Way ways[] = {
            {"Esc", [](KLT_ProcessDlg *d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
            {"close", [](KLT_ProcessDlg *d) { d->close(); }, false},
            {"Stop", [](KLT_ProcessDlg *d) { Button(d, "Stop")->click(); }, false},
            {"Esc while paused", [](KLT_ProcessDlg *d) { QTest::keyClick(d, Qt::Key_Escape); }, true},
        };
        for (const Way &way : ways) {
            TestManager manager(KLT_PROCESS_RUNNING);
            KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Delete", 282);
            QVERIFY(dialog.StartProcess());
            Boxes boxes;
            bool open_after_no = false, open_after_yes = false;
            int stops_after_no = -1, continues_after_no = -1;
            ModalRun run;
            int result = run.Run(&dialog, [&] {
                if (way.paused)
                    dialog.PauseOrContinue();
                boxes.answer = QMessageBox::No;
                way.act(&dialog);
                open_after_no = dialog.isVisible();
                stops_after_no = manager.stops;
                continues_after_no = manager.continues;
                boxes.answer = QMessageBox::Yes;
                way.act(&dialog);
                open_after_yes = dialog.isVisible();
                manager.status = KLT_PROCESS_CANCELED;
            });
            QVERIFY2(run.shown, way.name);
            QCOMPARE(boxes.seen, QStringList(2, QString("Warning|") + KLT_ProcessDlg::kStopQuestion));
            QVERIFY2(open_after_no && open_after_yes, way.name);
            QCOMPARE(stops_after_no, 0);
            QCOMPARE(manager.stops, 1);
            QCOMPARE(manager.pauses, way.paused ? 1 : 2);
            QCOMPARE(continues_after_no, way.paused ? 0 : 1);
            QCOMPARE(result, int(QDialog::Accepted));
        }
    }

    // A run ended from outside returns only once its manager was stopped.
    void ARunEndedFromOutsideStopsItsManager()
    {
        TestManager manager(KLT_PROCESS_RUNNING);
        KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Delete", 282);
        QVERIFY(dialog.StartProcess());
        ModalRun run;
        run.Run(&dialog, [&] { dialog.done(kKeyIgnored); });
        QVERIFY(run.shown);
        QCOMPARE(manager.stops, 1);
    }

    // A cancel stands against a work that ends right after it: the dialog stops polling at the
    // cancel, and a poll that comes late finds the result given.
    void ACancelRacingTheEndStaysACancel()
    {
        bool stopped = false;
        {
            KLT_ProgressObjEx progress;
            progress.SetProcessStatus(KLT_PROCESS_RUNNING);
            KLT_ProgressDlgEx d(nullptr, &progress, 1, 1);
            QVERIFY(d.StartProcess());
            std::function<void()> wake = d.GetWake();
            int result = CancelBeforeALateEnd(
                &d, [&] { Button(&d, "Cancel")->click(); }, [&] { progress.SetProcessStatus(KLT_PROCESS_READY); },
                [&] {
                    wake();
                    QMetaObject::invokeMethod(&d, "Poll", Qt::DirectConnection);
                },
                &stopped);
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY(stopped);
        }
        {
            KLT_ProgressObjEx progress;
            progress.SetProcessStatus(KLT_PROCESS_RUNNING);
            KLT_SizeLoaderProgressDlg d(nullptr, &progress);
            QVERIFY(d.StartProcess());
            int result = CancelBeforeALateEnd(
                &d, [&] { d.CloseDialog(); }, [&] { progress.SetProcessStatus(KLT_PROCESS_READY); },
                [&] { d.PollNow(); }, &stopped);
            QCOMPARE(result, int(QDialog::Rejected));
        }
        {
            TestActions actions(KLT_PROCESS_RUNNING);
            KLT_ActionsCtrlDlg d(nullptr, &actions, 0);
            int result = CancelBeforeALateEnd(
                &d, [&] { Button(&d, "Stop")->click(); }, [&] { actions.status = KLT_PROCESS_READY; },
                [&] { QMetaObject::invokeMethod(&d, "Poll", Qt::DirectConnection); }, &stopped);
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY(stopped);
        }
        {
            TestManager manager(KLT_PROCESS_RUNNING);
            KLT_ProcessDlg d(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Delete", 282);
            QVERIFY(d.StartProcess());
            int result = CancelBeforeALateEnd(
                &d, [&] { d.done(QDialog::Rejected); }, [&] { manager.status = KLT_PROCESS_CANCELED; },
                [&] { QMetaObject::invokeMethod(&d, "Poll", Qt::DirectConnection); }, &stopped);
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY(stopped);
        }
    }

    // Kept open at the end, also of a manager that ended before the dialog showed: Pause and
    // Stop give way to Close, the default button; Enter accepts, Esc closes as well.
    void KeptOpenProcessDialogOffersClose()
    {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            TestManager manager;
            KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager,
                                  "Classifying Analysis Results", 300);
            dialog.m_nKeepOpen = 1;
            QVERIFY(dialog.StartProcess());
            QStringList shown_buttons;
            bool is_default = false;
            ModalRun run;
            int result = run.Run(&dialog, [&] {
                for (QPushButton *b : dialog.findChildren<QPushButton *>())
                    if (b->isVisible())
                        shown_buttons << b->text();
                is_default = dialog.GetCloseButton()->isDefault();
                QTest::keyClick(&dialog, key);
                if (dialog.isVisible())
                    dialog.done(kKeyIgnored);
            });
            QVERIFY(run.shown);
            QCOMPARE(shown_buttons, QStringList{"Close"});
            QVERIFY(is_default);
            QCOMPARE(result, int(key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected));
        }
    }
};

QTEST_MAIN(WorkEndTest)
#include "workend_test.moc"
