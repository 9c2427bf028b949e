// A dialog over work closes at the work's end whenever it comes, also when the work ended
// before the dialog showed; a process dialog kept open at the end offers Close, its default
// button, in place of Pause and Stop.
#include "KLT_ActionsCtrlDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeActionsCtrl.h"
#include "VRM_ProcManager.h"

#include <QPushButton>
#include <QTest>

#include <cstring>
#include <functional>

namespace {

// A manager whose operation has ended before anything polls it.
class FinishedManager : public VRM_ProcManager
{
public:
    int StartProcess() override { return 1; }
    int Pause() override { return 1; }
    int Continue() override { return 1; }
    int StopProcess(int) override { return 1; }
    int IsProgressReported() override { return 1; }
    KLT_U32 GetProgress() override { return 100; }
    KLT_U32 GetProcessStatus() override { return KLT_PROCESS_READY; }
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
};

class FinishedActions : public KLT_ActionsCtrl
{
public:
    KLT_U32 GetProcessStatus() override { return KLT_PROCESS_READY; }
    KLT_U32 GetProgress() override { return 100; }
    int StopAll() override { return 1; }
    const char *GetStatusString() override { return "Completed"; }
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

} // namespace

class WorkEndTest : public QObject
{
    Q_OBJECT

private slots:
    // The manager ended before StartProcess: the dialog's run returns at once, accepted.
    void ProcessDialogOfAnEndedManagerCloses()
    {
        FinishedManager manager;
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
        FinishedActions actions;
        KLT_ActionsCtrlDlg dialog(nullptr, &actions, 0);
        ModalRun run;
        QCOMPARE(run.Run(&dialog, {}), int(QDialog::Accepted));
        QVERIFY(!run.shown);
    }

    // Kept open at the end, also of a manager that ended before the dialog showed: Pause and
    // Stop give way to Close, the default button; Enter accepts, Esc closes as well.
    void KeptOpenProcessDialogOffersClose()
    {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            FinishedManager manager;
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
