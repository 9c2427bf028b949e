// Cases on the real windows that the sanitizer trees watch closely: a delete refused by the file
// system (run as an unprivileged user, also when the tests run as root) and a report export while
// the window's store prunes the exported reports.
#include "gui_fixture.h"

#include "KLT_DeleteDlg.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewReports.h"
#include "KLT_MultiViewReportsView.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_ReportListModel.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_StatusWidgets.h"
#include "KLT_Time.h"
#include "report_store_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

using namespace orv_test;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Runs step on the next modal widget of type W that shows (polled every 10 ms).
template <class W> void WhenShown(std::function<void(W *)> step)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        step(w);
    });
    timer->start();
}

// Answers the next directory dialog with `directory`.
void AnswerDirectory(const QString &directory)
{
    WhenShown<QFileDialog>([directory](QFileDialog *d) {
        d->setDirectory(directory);
        if (auto *edit = d->findChild<QLineEdit *>("fileNameEdit"))
            edit->setText(directory);
        QMetaObject::invokeMethod(d, "accept");
    });
}

void WriteFile(const QString &path, int size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

int RowOf(QAbstractItemModel *model, const QString &name)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 1).data().toString() == name)
            return r;
    return -1;
}

void Scan(KLT_SizeGui *w, const QStringList &inputs)
{
    SetInputs(w, inputs);
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", 60000);
}

// The delete of a file in a read-only directory, by trash and for good: both are refused, the
// file stays on the disk and its item and the totals stay in the window.
void RefusedDeleteKeepsTheItem()
{
    Home home;
    const QString root = home.Path("ro");
    WriteFile(root + "/locked/stay.bin", 5);
    WriteFile(root + "/locked/also.bin", 11);
    WriteFile(root + "/other.bin", 7);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    const int locked = RowOf(w->GetSizeView()->model(), "locked");
    QVERIFY(locked >= 0);
    w->ItemClicked(w->GetSizeView()->model()->index(locked, 1));
    KLT_SizeTree *node = w->GetCurrentNode();
    const KLT_U64 space = node->GetTotalSpace();
    const KLT_U64 reportSpace = w->GetSizeManager()->GetSizeReport()->GetTotalSpace();
    const QByteArray dir = QFile::encodeName(root + "/locked");
    QCOMPARE(chmod(dir.constData(), 0555), 0);
    ResultsRead results;
    for (bool trash : {true, false}) {
        WhenShown<KLT_DeleteDlg>([trash](KLT_DeleteDlg *d) {
            (trash ? d->GetTrashButton() : d->GetPermanentButton())->setChecked(true);
            d->accept();
        });
        QAbstractItemModel *model = w->GetSizeView()->model();
        const int row = RowOf(model, "stay.bin");
        QVERIFY(row >= 0);
        w->GetSizeView()->selectionModel()->select(model->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        w->GetSizeView()->selectionModel()->setCurrentIndex(model->index(row, 0), QItemSelectionModel::NoUpdate);
        w->DeleteFiles();
        QVERIFY2(QFile::exists(root + "/locked/stay.bin"), trash ? "trash" : "delete");
        QVERIFY(RowOf(w->GetSizeView()->model(), "stay.bin") >= 0);
        QCOMPARE(node->GetTotalFiles(), 2u);
        QCOMPARE(node->GetTotalSpace(), space);
        QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalSpace(), reportSpace);
    }
    chmod(dir.constData(), 0755);
}

// Three hundred files of a read-only directory selected and deleted, by trash and for good:
// every file's refusal is a line of the message console, and the run's result, which stays
// until it is read, counts them all.
void EveryRefusalReachesTheConsole()
{
    constexpr int kFiles = 300;
    Home home;
    const QString root = home.Path("ro");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(QString("%1/locked/f%2.bin").arg(root).arg(i), 3);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    w->ItemClicked(w->GetSizeView()->model()->index(RowOf(w->GetSizeView()->model(), "locked"), 1));
    QCOMPARE(w->GetSizeView()->model()->rowCount(), kFiles);
    const QByteArray dir = QFile::encodeName(root + "/locked");
    QCOMPARE(chmod(dir.constData(), 0555), 0);
    ResultsRead results;
    for (bool trash : {true, false}) {
        const KLT_U32 before = w->GetMessages()->GetCount();
        WhenShown<KLT_DeleteDlg>([trash](KLT_DeleteDlg *d) {
            (trash ? d->GetTrashButton() : d->GetPermanentButton())->setChecked(true);
            d->accept();
        });
        w->GetSizeView()->selectAll();
        w->DeleteFiles();
        QVERIFY2(results.rows.contains("Errors=" + QString::number(kFiles)), qPrintable(results.rows.join(";")));
        // The lines of this run, the newest last.
        std::deque<KLT_ReportMessage> lines = w->GetMessages()->Snapshot();
        lines.erase(lines.begin(), lines.end() - std::min<size_t>(lines.size(), w->GetMessages()->GetCount() - before));
        QSet<QString> named;
        for (const KLT_ReportMessage &m : lines) {
            const QString text = QString::fromStdString(m.text);
            const qsizetype at = text.lastIndexOf(" - " + root + "/locked/f");
            if (m.level == KLT_LOG_ERROR && at >= 0)
                named.insert(text.mid(at));
        }
        QVERIFY2(named.size() == kFiles, qPrintable(QString("%1 of %2 files named (%3)").arg(named.size()).arg(kFiles).arg(trash ? "trash" : "delete")));
        QCOMPARE(w->GetSizeView()->model()->rowCount(), kFiles);
    }
    chmod(dir.constData(), 0755);
}

// Runs this program's current case in a child process as nobody: root is not refused by
// directory permissions. 77 from the child: the program cannot be run by that user.
void RunAsNobody()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QCOMPARE(chown(QFile::encodeName(tmp.path()).constData(), kNobody, kNoGroup), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.insert("HOME", tmp.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_RUNTIME_DIR");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray exe = QFile::encodeName(QCoreApplication::applicationFilePath());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs between fork and exec: system calls only.
    child.setChildProcessModifier([&exe] {
        if (setgroups(0, nullptr) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(76);
        if (access(exe.constData(), X_OK) != 0)
            _exit(77);
    });
    child.start(QCoreApplication::applicationFilePath(), {QTest::currentTestFunction()});
    QVERIFY(child.waitForFinished(240000));
    const QByteArray out = child.readAll();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77)
        QSKIP("the test program cannot be run by nobody (a directory on its path is closed to others)");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("PASS   : SanitizeTest::" + QByteArray(QTest::currentTestFunction()) + "()"), out.constData());
}

template <class T> T *Tool(KLT_MultiView *view)
{
    return view ? dynamic_cast<T *>(view->GetTool()) : nullptr;
}

// Presses "Close" on the failed run's progress dialog once it shows, while the timer lives.
std::unique_ptr<QTimer> CloseWhenFailed()
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get()] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>()) {
            // The message console the failure opens above the dialog is its child, with a Close of its own.
            if (b->window() != modal)
                continue;
            if (b->text() == "Close" && b->isVisible() && b->isEnabled()) {
                t->stop();
                b->click();
                return;
            }
        }
    });
    timer->start();
    return timer;
}

} // namespace

class SanitizeTest : public QObject
{
    Q_OBJECT

private slots:
    void RefusedDeleteInAReadOnlyDirectory()
    {
        if (geteuid() == 0)
            RunAsNobody();
        else
            RefusedDeleteKeepsTheItem();
    }

    void EveryRefusedFileOfARunIsALineOfTheConsole()
    {
        if (geteuid() == 0)
            RunAsNobody();
        else
            EveryRefusalReachesTheConsole();
    }

    // The browser and the side bar's reports pane export three reports; the window's store
    // takes two new ones meanwhile (on the GUI thread) and prunes two of the exported. The
    // index is held until then, so the worker is running but has loaded nothing: it fails on
    // the first pruned report with its log line, and reads only its own record copies.
    void PruneDuringExport()
    {
        Home home;
        auto w = StartWindow();
        QVERIFY(w);
        Boxes boxes;
        KLT_SizeReportManager *store = w->GetReportManager();
        w->GetUserConfig()->SetMaxReportsInDatabase(3);
        int serial = 0;
        auto add = [&] {
            KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
            ReportTexts texts;
            const std::string host = "host" + std::to_string(serial);
            texts.host = host.c_str();
            FillSmallReport(report, texts, KLT_AbsTimeFromUnix(1700000000 + serial * 3600, 0), 40);
            ++serial;
            KLT_U32 id = KLT_NO_ID;
            return store->AddReport(nullptr, &report, &id, nullptr) ? id : KLT_NO_ID;
        };
        const QString out = home.Path("exported");
        QDir().mkpath(out);
        KLT_MultiView *pane = w->GetSideBar()->GetView(2);
        pane->SetViewMode(KLT_VIEW_REPORTS, nullptr);
        auto *reportsPane = Tool<KLT_MultiViewReports>(pane);
        QVERIFY(reportsPane);

        for (int kind = 0; kind < 2; ++kind) {
            std::vector<KLT_U32> exported;
            for (int i = 0; i < 3; ++i)
                exported.push_back(add());
            QCOMPARE(store->GetReportCount(), 3u);
            KLT_ReportCapture log;
            std::unique_lock<std::recursive_mutex> hold(store->GetReportIndex()->GetLock(), std::defer_lock);
            bool pruned = false;
            auto prune = [&] {
                add();
                add();
                pruned = true;
                hold.unlock();
            };
            auto whileRunning = [prune](QWidget *) { prune(); };
            auto closer = CloseWhenFailed();
            AnswerDirectory(out);
            int result = -1;
            if (kind == 0) {
                KLT_SizeReportsDlg dlg(w.get(), w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), store);
                dlg.Refresh();
                dlg.GetView()->selectAll();
                dlg.GetView()->selectionModel()->setCurrentIndex(dlg.GetModel()->index(0, 0),
                                                                 QItemSelectionModel::NoUpdate);
                WhenShown<KLT_SizeLoaderProgressDlg>(whileRunning);
                hold.lock();
                result = dlg.ExportReports(3u);
            } else {
                w->GetSideBar()->UpdateStatus(w->GetSizeManager());
                QCOMPARE(reportsPane->GetModel()->rowCount(), 3);
                QTreeView *view = reportsPane->GetView();
                view->selectionModel()->setCurrentIndex(reportsPane->GetModel()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view->selectAll();
                WhenShown<KLT_ProgressDlgEx>(whileRunning);
                hold.lock();
                result = reportsPane->DoExportReports(3u);
            }
            QVERIFY(pruned);
            QCOMPARE(result, 0);
            QCOMPARE(store->GetReportCount(), 3u);
            // The two oldest went; the worker stopped at the first of them that it reached.
            int failed = 0;
            for (int i = 0; i < 2; ++i) {
                KLT_SizeReportInfo *info = nullptr;
                QVERIFY(!store->GetReportInfo(0, exported[i], &info));
                failed += int(log.Count(KLT_LOG_ERROR, QString("KLT_SizeReportWorker::DoExportReports: cannot load "
                                                               "report - %1")
                                                           .arg(exported[i])
                                                           .toUtf8()
                                                           .constData()));
            }
            QCOMPARE(failed, 1);
            std::vector<KLT_U32> left;
            for (auto *it = store->GetReportIndex()->GetHead(); it; it = it->next)
                left.push_back(it->GetId());
            store->DeleteReports(left, nullptr, nullptr);
        }
    }
};

QTEST_MAIN(SanitizeTest)
#include "sanitize_test.moc"
