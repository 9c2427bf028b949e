// The main window's close while an operation runs asks as the operation's Stop does, whether
// the window manager asks it while the operation's process dialog blocks the window (Qt drops
// that request), also for an operation of the top files window, or the close is delivered once
// the work's end has hidden the dialog or the dialog has gone, before the operation has done its
// last steps; the window stays. Each delete of the main window is held at the scan gate after
// the first batch of its walk, that of the top files window at the file operations' gate. On an
// X display of its own with openbox: the program runs itself there.
#include "gui_fixture.h"
#include "x_desktop.h"

#include "KLT_DeleteDlg.h"
#include "KLT_FileOpGate.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeGuiView.h"

#include <QCloseEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

using namespace orv_test;

namespace {

constexpr char kOnDisplay[] = "ORV_CLOSE_ON_DISPLAY";
const int kFiles = 600; // more than the walk's first batch (512)

int FilesIn(const QString &dir)
{
    return int(QDir(dir).entryList(QDir::Files).size());
}

} // namespace

class CloseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void WindowManagerCloseAsks_data();
    void WindowManagerCloseAsks();
    void CloseAtTheWorkEndIsRefused();
    void CloseOnceTheDialogHasGoneIsRefused();
    void TopFilesOperationCloseAsks();

private:
    // Deletes the directory `name` for good through the main window, with `during` run on its
    // process dialog once the walk holds at the gate (released after it).
    void Delete(const QString &name, const std::function<void(KLT_ProcessDlg *, ScanHeld *)> &during);

    std::unique_ptr<Home> m_home;
    std::unique_ptr<KLT_SizeGui> m_window;
    std::unique_ptr<Boxes> m_boxes;
    QString m_root;
};

void CloseTest::initTestCase()
{
    m_home = std::make_unique<Home>();
    m_root = m_home->Path("work");
    for (const char *dir : {"no", "yes", "end", "gone"})
        MakeTree(*m_home, QString("work/") + dir, kFiles);
    m_window = StartWindow();
    QVERIFY(m_window);
    m_boxes = std::make_unique<Boxes>();
    SetInputs(m_window.get(), {m_root});
    m_window->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(m_window.get()) && m_window->GetStatusText()->text() == "Ready", kLongWait);
}

void CloseTest::cleanupTestCase()
{
    m_boxes.reset();
    m_window.reset();
}

void CloseTest::Delete(const QString &name, const std::function<void(KLT_ProcessDlg *, ScanHeld *)> &during)
{
    KLT_SizeGui *w = m_window.get();
    ScanHeld held;
    OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) {
        d->GetPermanentButton()->setChecked(true);
        d->accept();
    });
    OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *d) {
        CloseWhenEnded(d); // it stays open at the end
        if (held.Reached())
            during(d, &held);
        held.Release(); // also when a check above failed
    });
    auto *model = w->GetSizeView()->model();
    QModelIndexList rows = model->match(model->index(0, 1), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    QCOMPARE(rows.size(), 1);
    w->GetSizeView()->selectionModel()->select(rows.first(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w->DeleteFiles();
}

void CloseTest::WindowManagerCloseAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("no: the work goes on") << int(QMessageBox::No);
    QTest::newRow("yes: the work stops") << int(QMessageBox::Yes);
}

void CloseTest::WindowManagerCloseAsks()
{
    // The close button of the main window's frame while the process dialog blocks the window.
    QFETCH(int, answer);
    const QString dir = answer == QMessageBox::No ? "no" : "yes";
    const QString question = QString("Warning|") + KLT_ProcessDlg::kStopQuestion;
    m_boxes->seen.clear();
    m_boxes->answer = QMessageBox::StandardButton(answer);
    orv_xtest::XDisplay x(qgetenv("DISPLAY"));
    QVERIFY(x.IsOpen());
    const auto main = static_cast<xcb_window_t>(m_window->winId());
    Delete(dir, [&](KLT_ProcessDlg *, ScanHeld *held) {
        x.Close(main);
        QTRY_VERIFY_WITH_TIMEOUT(!m_boxes->seen.isEmpty(), kLongWait);
        held->Release();
    });
    QCOMPARE(m_boxes->seen, QStringList{question});
    QVERIFY(m_window->isVisible());
    const int left = FilesIn(m_root + "/" + dir);
    if (answer == QMessageBox::No)
        QCOMPARE(left, 0);
    else
        QVERIFY(left > 0); // stopped, maybe before its first removal
}

void CloseTest::CloseAtTheWorkEndIsRefused()
{
    // The process dialog's modal run goes on delivering events once it is hidden at its end: a
    // close of the main window there, no longer blocked, is refused and asks nothing (the work
    // has ended).
    m_boxes->seen.clear();
    bool delivered = false;
    Delete("end", [&](KLT_ProcessDlg *d, ScanHeld *held) {
        connect(d, &QDialog::finished, this, [&] {
            QCloseEvent close;
            QCoreApplication::sendEvent(m_window->windowHandle(), &close);
            delivered = true;
        });
        held->Release();
    });
    QVERIFY(delivered);
    QVERIFY(m_window->isVisible());
    QCOMPARE(FilesIn(m_root + "/end"), 0);
    QCoreApplication::sendPostedEvents(); // the refused close's queued Stop, if any
    QCOMPARE(m_boxes->seen, QStringList());
}

void CloseTest::CloseOnceTheDialogHasGoneIsRefused()
{
    // The operation goes on once its process dialog has gone (it re-reads its inputs, it may
    // show its results): a close of the main window there is refused and asks nothing.
    m_boxes->seen.clear();
    bool delivered = false;
    Delete("gone", [&](KLT_ProcessDlg *d, ScanHeld *held) {
        connect(d, &QObject::destroyed, this, [&] {
            QCloseEvent close;
            QCoreApplication::sendEvent(m_window->windowHandle(), &close);
            delivered = true;
        });
        held->Release();
    });
    QVERIFY(delivered);
    QVERIFY(m_window->isVisible());
    QCOMPARE(FilesIn(m_root + "/gone"), 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_boxes->seen, QStringList());
}

void CloseTest::TopFilesOperationCloseAsks()
{
    // The close button of the main window's frame while a delete run from the top files window,
    // which the main window opened, holds at the gate: Stop's question comes, No lets it end.
    const QString top = MakeTree(*m_home, "top", 6);
    SetInputs(m_window.get(), {top});
    m_window->AnalyzeDiskSpace();
    QCoreApplication::sendPostedEvents(m_window.get(), QEvent::MetaCall);
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(m_window.get()) && m_window->GetStatusText()->text() == "Ready", kLongWait);
    QCOMPARE(m_window->GetSizeManager()->GetTotalFiles(), 6u);
    m_boxes->seen.clear();
    m_boxes->answer = QMessageBox::No;
    orv_xtest::XDisplay x(qgetenv("DISPLAY"));
    QVERIFY(x.IsOpen());
    const auto main = static_cast<xcb_window_t>(m_window->winId());
    KLT_FileOpGate::Close();
    struct Reopen
    {
        ~Reopen() { KLT_FileOpGate::Open(); }
    } reopen;
    bool held = false;
    OnDialog<KLT_SizeFilesDlg>([&](KLT_SizeFilesDlg *d) {
        struct Close
        {
            KLT_SizeFilesDlg *d;
            ~Close() { d->reject(); } // also when a check below failed
        } close{d};
        auto *files = d->findChild<QTreeWidget *>();
        QTRY_COMPARE_WITH_TIMEOUT(files->topLevelItemCount(), 6, kLongWait);
        files->selectAll();
        OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *del) {
            del->GetPermanentButton()->setChecked(true);
            del->accept();
        });
        OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *p) {
            CloseWhenEnded(p);
            held = KLT_FileOpGate::WaitHeld(1, kLongWait) != 0;
            if (held) {
                x.Close(main);
                QTRY_VERIFY_WITH_TIMEOUT(!m_boxes->seen.isEmpty(), kLongWait);
            }
            KLT_FileOpGate::Open(); // also when a check above failed
        });
        d->DeleteFiles();
    });
    m_window->ViewTopFiles(nullptr, 1);
    QVERIFY(held);
    QCOMPARE(m_boxes->seen, QStringList{QString("Warning|") + KLT_ProcessDlg::kStopQuestion});
    QVERIFY(m_window->isVisible());
    QCOMPARE(FilesIn(top), 0);
}

// Runs the cases on a display of its own with openbox.
class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void ClosesDuringWork()
    {
        orv_xtest::Desktop desktop(QSize(1280, 900));
        QVERIFY2(desktop.Start(), "Xvfb and openbox do not start");
        QVERIFY(orv_xtest::RunOnDesktop(desktop, kOnDisplay, "1"));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kOnDisplay)) {
        QApplication app(argc, argv);
        CloseTest test;
        return QTest::qExec(&test, argc, argv);
    }
    QCoreApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "close_during_work_test.moc"
