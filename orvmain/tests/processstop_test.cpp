// The process dialog over a real trash of whole directories, stopped while the run puts them in
// the trash one by one: while Stop's question is open nothing more goes, and Yes only asks the
// run to stop, so that the window is back in its loop before the run goes on; the run then ends
// "Canceled" with the directory trashed before the question gone and the others in place. A run
// that ends while the dialog reads its rows shows its last counts.
#include "gui_fixture.h"

#include "KLT_DelManager.h"
#include "KLT_ProcessDlg.h"
#include "VRM_ProcManager.h"

#include <QPushButton>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace orv_test;

namespace {

QPushButton *Button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// What the run's thread and the window's thread tell each other.
struct Meeting
{
    std::mutex lock;
    std::condition_variable wake;
    int steps = 0;          // steps of the run's end reached
    bool question = false;  // the question is open
    int holds = 0;          // the run holds at the pause
    bool windowBack = false; // the window's Stop has returned
    bool runWaited = false;  // the run waited in vain for the window to come back

    template <class Pred> bool WaitFor(std::unique_lock<std::mutex> &l, Pred pred)
    {
        return wake.wait_for(l, std::chrono::milliseconds(kLongWait), pred);
    }
};

int Present(const QString &in)
{
    int n = 0;
    for (int i = 0; i < 6; ++i)
        n += QFile::exists(QString("%1/d%2").arg(in).arg(i));
    return n;
}

// A run seen through the process dialog as it is, except that the run's end comes right after the
// dialog has read the rows of a poll: the first time the dialog asks for the status text, the run
// held at its end goes on, and the text is given once it has ended.
class EndAfterRows : public VRM_ProcManager
{
public:
    EndAfterRows(KLT_DelManager *run, std::function<void()> release) : m_run(run), m_release(std::move(release)) {}
    int StartProcess() override { return m_run->StartProcess(); }
    int Pause() override { return m_run->Pause(); }
    int Continue() override { return m_run->Continue(); }
    int StopProcess(int cancel) override { return m_run->StopProcess(cancel); }
    int IsProgressReported() override { return m_run->IsProgressReported(); }
    KLT_U32 GetProgress() override { return m_run->GetProgress(); }
    KLT_U32 GetProcessStatus() override { return m_run->GetProcessStatus(); }
    const char *GetStatusString() override { return m_run->GetStatusString(); }
    int UpdateStatusString() override
    {
        if (!m_ended) {
            m_ended = true;
            m_release();
            m_run->Wait(KLT_INFINITE);
        }
        return m_run->UpdateStatusString();
    }
    KLT_ProcessLog *GetProcessLog() override { return m_run->GetProcessLog(); }
    VRM_Command *GetCommand() override { return m_run->GetCommand(); }
    KLT_ConfigObj *GetResults() override { return m_run->GetResults(); }
    KLT_U32 GetTotalFiles() override { return m_run->GetTotalFiles(); }
    KLT_U64 GetTotalSpace() override { return m_run->GetTotalSpace(); }
    KLT_U32 GetStatusCount() override { return m_run->GetStatusCount(); }
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override { return m_run->GetStatusInfo(index, label, value); }
    int GetStatusValue(KLT_U32 index, char *value) override { return m_run->GetStatusValue(index, value); }
    const char *GetStatusIcon(KLT_U32 index) override { return m_run->GetStatusIcon(index); }
    void Destroy() override {}

private:
    KLT_DelManager *m_run;
    std::function<void()> m_release;
    bool m_ended = false;
};

} // namespace

class ProcessStopTest : public QObject
{
    Q_OBJECT

private slots:
    void TheQuestionHoldsTheTrashAndYesReturnsAtOnce()
    {
        Home home;
        const QString in = home.Path("in");
        KLT_DelCommand cmd(nullptr);
        for (int i = 0; i < 6; ++i) {
            const QString dir = QString("%1/d%2").arg(in).arg(i);
            QVERIFY(QDir().mkpath(dir));
            QFile f(dir + "/file.txt");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("data\n");
            cmd.AddInputDir(dir.toUtf8().constData());
        }
        cmd.SetDeleteKind(0);
        KLT_DelManager manager(nullptr, nullptr, nullptr);
        QVERIFY(manager.Init(&cmd));

        Meeting meet;
        // The run's end: the first directory goes; at the second step it waits for the question.
        manager.SetStepHook([&](const char *) {
            std::unique_lock<std::mutex> l(meet.lock);
            if (++meet.steps != 2)
                return;
            meet.wake.notify_all();
            meet.WaitFor(l, [&] { return meet.question; });
        });
        manager.SetHoldHook([&](int holding) {
            std::unique_lock<std::mutex> l(meet.lock);
            if (holding) {
                ++meet.holds;
                meet.wake.notify_all();
            } else if (!meet.WaitFor(l, [&] { return meet.windowBack; })) {
                meet.runWaited = true;
            }
        });

        int holdsInQuestion = -1, presentInQuestion = -1;
        Boxes boxes;
        KLT_SetMessageBoxHook([&](QMessageBox *, QMessageBox::Icon, const QString &, const QString &text) {
            boxes.seen << text;
            std::unique_lock<std::mutex> l(meet.lock);
            meet.question = true;
            meet.wake.notify_all();
            meet.WaitFor(l, [&] { return meet.holds > 0; });
            holdsInQuestion = meet.holds;
            presentInQuestion = Present(in);
            return QMessageBox::Yes;
        });

        QVERIFY(manager.StartProcess());
        KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Delete", 282);
        QVERIFY(dialog.StartProcess());
        QPushButton *stop = Button(&dialog, "Stop");
        QVERIFY(stop);
        // After the dialog's own slot: the window is back from Stop.
        connect(stop, &QPushButton::clicked, this, [&] {
            std::lock_guard<std::mutex> l(meet.lock);
            meet.windowBack = true;
            meet.wake.notify_all();
        });
        bool reached = false;
        QMetaObject::invokeMethod(
            &dialog,
            [&] {
                {
                    std::unique_lock<std::mutex> l(meet.lock);
                    reached = meet.WaitFor(l, [&] { return meet.steps >= 2; });
                }
                stop->click();
            },
            Qt::QueuedConnection);
        dialog.exec();

        QVERIFY(reached);
        QCOMPARE(boxes.seen, QStringList{KLT_ProcessDlg::kStopQuestion});
        QCOMPARE(holdsInQuestion, 1);
        QCOMPARE(presentInQuestion, 5);
        QVERIFY2(!meet.runWaited, "the window waited in Stop for the run");
        QCOMPARE(manager.GetProcessStatus(), KLT_U32(KLT_PROCESS_CANCELED));
        QCOMPARE(QString(manager.GetStatusString()), QString("Canceled"));
        QVERIFY(!QFile::exists(in + "/d0"));
        QCOMPARE(Present(in), 5);
        QCOMPARE(manager.GetTotalFiles(), 1u);
    }

    void ARunEndingWhileTheRowsAreReadShowsItsLastCounts()
    {
        Home home;
        const QString file = home.Path("in/one.txt");
        QVERIFY(QDir().mkpath(home.Path("in")));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data\n");
        f.close();
        KLT_DelCommand cmd(nullptr);
        cmd.GetInputs()->AddItemToTail(1, file.toUtf8().constData());
        KLT_DelManager manager(nullptr, nullptr, nullptr);
        QVERIFY(manager.Init(&cmd));
        // The run holds before its one step, the file to the trash, until the dialog has read
        // the rows of a poll.
        Meeting meet;
        bool released = false;
        manager.SetStepHook([&](const char *) {
            std::unique_lock<std::mutex> l(meet.lock);
            ++meet.steps;
            meet.wake.notify_all();
            meet.WaitFor(l, [&] { return released; });
        });
        bool held = false;
        EndAfterRows seen(&manager, [&] {
            std::unique_lock<std::mutex> l(meet.lock);
            held = meet.WaitFor(l, [&] { return meet.steps > 0; });
            released = true;
            meet.wake.notify_all();
        });
        QVERIFY(manager.StartProcess());
        KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &seen, "Delete", 282);
        dialog.m_nKeepOpen = 1;
        QStringList rows;
        QObject::connect(dialog.GetCloseButton(), &QPushButton::clicked, &dialog, [&] {
            auto *view = dialog.findChild<QTreeWidget *>();
            for (int i = 0; view && i < view->topLevelItemCount(); ++i)
                rows << view->topLevelItem(i)->text(0) + "=" + view->topLevelItem(i)->text(1);
        });
        CloseWhenEnded(&dialog);
        QCOMPARE(dialog.RunToEnd(), KLT_U32(KLT_PROCESS_READY));
        QVERIFY(held);
        QVERIFY(!QFile::exists(file));
        QVERIFY2(rows.contains("Total Files=1"), qPrintable(rows.join(";")));
    }
};

QTEST_MAIN(ProcessStopTest)
#include "processstop_test.moc"
