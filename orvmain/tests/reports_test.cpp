// The report browser and the worker-run class that it shares with the side bar's reports pane,
// on real stores of generated reports in a private home.
#include "gui_fixture.h"
#include "KLT_MessageBox.h"
#include "KLT_MessageConsole.h"
#include "KLT_Report.h"
#include "KLT_ReportWorkerRun.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_ListDlg.h"
#include "KLT_CategoryNames.h"
#include "KLT_ChartDlg.h"
#include "KLT_ConsReportDlg.h"
#include "KLT_FindDialog.h"
#include "KLT_Format.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_SqlManager.h"
#include "KLT_SummaryReportDlg.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_ReportInfoDlg.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeTopDlg.h"
#include "KLT_StatusWidgets.h"
#include "KLT_Time.h"
#include "KLT_ToolButton.h"
#include "report_store_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSpinBox>
#include <QLocale>
#include <QRegularExpression>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QWindow>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using orv_test::Boxes;

namespace {

const QString kNoLongerStored = "Message|A selected report is no longer stored as the list showed it: another program "
                                "deleted or changed it. The list shows the reports as they are stored now.";

// A store of n generated reports (hosts "host0".., labels "label0"..).
struct Store
{
    explicit Store(int n)
    {
        store.Init();
        for (int i = 0; i < n; ++i)
            Add(i);
    }
    KLT_U32 Add(int i)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        std::string host = "host" + std::to_string(i), label = "label" + std::to_string(i);
        std::string time = "05:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50);
        ReportTexts texts;
        texts.host = host.c_str();
        texts.label = label.c_str();
        texts.time = time.c_str();
        FillSmallReport(report, texts, 100 + i, 2 + i % 3);
        KLT_U32 id = KLT_NO_ID;
        store.AddReport(nullptr, &report, &id, nullptr);
        return id;
    }
    KLT_U32 Add(const ReportTexts &texts, int files)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, texts, 100, files);
        KLT_U32 id = KLT_NO_ID;
        store.AddReport(nullptr, &report, &id, nullptr);
        return id;
    }
    std::vector<KLT_U32> Ids()
    {
        std::vector<KLT_U32> ids;
        for (auto *it = store.GetReportIndex()->GetHead(); it; it = it->next)
            ids.push_back(it->GetId());
        return ids;
    }
    KLT_ReportWorkerRun Runner(QWidget *parent = nullptr)
    {
        return KLT_ReportWorkerRun(parent, &env.config, env.user.get(), &env.params, &store);
    }
    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
};

// Presses the button of the modal dialog that reads `text` once it is shown.
void PressWhenShown(const QString &text, std::function<void()> before = {})
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, text, before] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>()) {
            // Not a button of the message console, a child of the modal window it opened above.
            if (b->window() != modal)
                continue;
            if (b->text() == text && b->isVisible()) {
                timer->stop();
                timer->deleteLater();
                if (before)
                    before();
                b->click();
                return;
            }
        }
    });
    timer->start();
}

// Holds the index's lock on a thread of its own, so that the worker waits at its first store
// call, until the worker's stop event is set (the cancel): a cancel that never races the run.
struct LockUntilStop
{
    explicit LockUntilStop(KLT_SizeReportManager *store) : m_store(store)
    {
        m_thread = std::thread([this] {
            std::unique_lock<std::recursive_mutex> lock(m_store->GetReportIndex()->GetLock());
            m_locked = true;
            while (!m_worker.load())
                std::this_thread::yield();
            m_worker.load()->GetStopEvent()->Wait(KLT_INFINITE);
        });
        while (!m_locked.load())
            std::this_thread::yield();
    }
    ~LockUntilStop()
    {
        if (!m_worker.load())
            m_worker = &m_dummy;
        m_thread.join();
    }
    void SetWorker(KLT_ThreadObj *worker) { m_worker = worker; }

private:
    struct Dummy : KLT_ThreadObj
    {
        Dummy() : KLT_ThreadObj(0) { GetStopEvent()->Set(); }
        KLT_U32 ThreadFunc() override { return 0; }
    };
    KLT_SizeReportManager *m_store;
    std::thread m_thread;
    std::atomic<bool> m_locked{false};
    std::atomic<KLT_ThreadObj *> m_worker{nullptr};
    Dummy m_dummy;
};


// Runs `step` on the first modal widget of type W once it shows (polled every 10 ms).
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

// While alive, notes and closes every modal widget of type W that shows (polled every 10 ms).
template <class W> struct Watch
{
    explicit Watch(std::function<void(W *, QStringList *)> note)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, note] {
            auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
            if (!w || !w->isVisible())
                return;
            ++shown;
            note(w, &seen);
            w->reject();
        });
        timer.start();
    }
    QTimer timer;
    int shown = 0;
    QStringList seen;
};

// Answers the next file dialog with the name(s) typed into its name field.
void AnswerFile(const QString &directory, const QString &typed)
{
    WhenShown<QFileDialog>([directory, typed](QFileDialog *d) {
        d->setDirectory(directory);
        if (auto *edit = d->findChild<QLineEdit *>("fileNameEdit"))
            edit->setText(typed);
        QMetaObject::invokeMethod(d, "accept");
    });
}

// Rows of the dialog's list: column `col` of every row, top to bottom.
QStringList Column(KLT_SizeReportsDlg &dlg, int col)
{
    QStringList out;
    for (int r = 0; r < dlg.GetModel()->rowCount(); ++r)
        out << dlg.GetModel()->index(r, col).data().toString();
    return out;
}

// Selects rows (by position) with the last one current.
void SelectRows(KLT_SizeReportsDlg &dlg, const QList<int> &rows, bool current_selected = true)
{
    QTreeView *view = dlg.GetView();
    view->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(dlg.GetModel()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (!rows.isEmpty())
        view->selectionModel()->setCurrentIndex(dlg.GetModel()->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
    if (!current_selected)
        view->selectionModel()->select(view->currentIndex(), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

// Facts of a summary document read by standard readers (the summary tests' checker); the
// checker's complaint when it does not parse.
QString SummaryFacts(const QString &format, const QString &path)
{
    QProcess p;
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    p.start(python, {ORV_SUMMARY_CHECKER, format, path});
    // No time limit of its own (a loaded machine takes minutes to load a spreadsheet): a checker
    // that hangs ends with the test function's.
    const bool ended = p.waitForFinished(-1);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "FAILED: " + out + QString::fromUtf8(p.readAllStandardError());
    return out;
}

// Runs one operation of the dialog that asks options and a file name: the options dialog is
// accepted as shown (or after `options`), the file dialog gets the path.
template <class Options> void AnswerOptionsAndFile(const QString &path, std::function<void(Options *)> options = {})
{
    WhenShown<Options>([path, options](Options *d) {
        if (options)
            options(d);
        AnswerFile(QFileInfo(path).absolutePath(), QFileInfo(path).fileName());
        d->accept();
    });
}

// Scans the tree through the main window, which stores the report.
void Scan(KLT_SizeGui *w, const QString &root)
{
    const KLT_U32 stored = w->GetReportManager()->GetReportCount();
    orv_test::SetInputs(w, {root});
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(orv_test::AnalysisEnded(w) && w->GetReportManager()->GetReportCount() == stored + 1, orv_test::kLongWait);
    QTRY_VERIFY_WITH_TIMEOUT(w->GetClassifier()->GetProcessStatus() != KLT_PROCESS_RUNNING, orv_test::kLongWait);
}

std::unique_ptr<KLT_SizeReportsDlg> OpenDialog(Store &s)
{
    auto dlg = std::make_unique<KLT_SizeReportsDlg>(nullptr, &s.env.config, s.env.user.get(), &s.env.params, &s.store);
    dlg->Refresh();
    return dlg;
}
} // namespace

class ReportsTest : public QObject
{
    Q_OBJECT

private slots:
    // The filter over six fields and four operators, case-free; newest first; counts.
    void FilterTable()
    {
        Store s(0);
        const struct
        {
            const char *label, *title, *host, *date, *time, *inputs;
        } records[] = {{"Backup Home", "Weekly", "alpha", "2026/12/01", "08:00:00", "/home"},
                       {"Scan Data", "Daily Run", "beta", "2026/12/02", "09:30:00", "/data"},
                       {"backup data", "daily check", "ALPHA-2", "2026/12/03", "10:00:00", "/data/x"},
                       {"Media", "", "gamma", "2026/11/30", "23:59:59", "/media"}};
        for (const auto &r : records) {
            ReportTexts t;
            t.label = r.label, t.title = r.title, t.host = r.host, t.date = r.date, t.time = r.time;
            t.description = r.inputs, t.signature = r.inputs;
            s.Add(t, 1);
        }
        auto dlg = OpenDialog(s);
        QCOMPARE(Column(*dlg, 3), (QStringList{"Media", "backup data", "Scan Data", "Backup Home"}));
        QCOMPARE(dlg->GetReportsLabel()->text(), QString("Reports: 4"));
        QCOMPARE(dlg->GetDisplayedLabel()->text(), QString("Dispalyed: 4"));
        QCOMPARE(Column(*dlg, 6).first(), QString("1 File, %1").arg(QLocale().formattedDataSize(
                                                                     s.store.GetReportIndex()->GetTail()->GetValue()->GetTotalSpace(),
                                                                     2, QLocale::DataSizeTraditionalFormat)));
        const struct
        {
            int mode, op;
            const char *text;
            QStringList labels;
        } cases[] = {
            {0, 0, "BACKUP", {"backup data", "Backup Home"}},
            {0, 1, "scan", {"Scan Data"}},
            {0, 2, "DATA", {"backup data", "Scan Data"}},
            {0, 3, "media", {"Media"}},
            {1, 0, "DAILY", {"backup data", "Scan Data"}},
            {2, 1, "2026/12", {"backup data", "Scan Data", "Backup Home"}},
            {3, 2, ":00", {"backup data", "Scan Data", "Backup Home"}},
            {4, 3, "Alpha", {"Backup Home"}},
            {4, 0, "alpha", {"backup data", "Backup Home"}},
            {5, 1, "/DATA", {"backup data", "Scan Data"}},
            {0, 0, "zzz", {}},
        };
        for (const auto &c : cases) {
            dlg->GetModeCombo()->setCurrentIndex(c.mode);
            dlg->GetOperatorCombo()->setCurrentIndex(c.op);
            dlg->GetFilterText()->setText(c.text);
            QTest::keyClick(dlg->GetFilterText(), Qt::Key_Return);
            QCOMPARE(Column(*dlg, 3), c.labels);
            QCOMPARE(dlg->GetDisplayedLabel()->text(), QString("Dispalyed: %1").arg(c.labels.size()));
            QCOMPARE(dlg->GetReportsLabel()->text(), QString("Reports: 4"));
        }
        // Another mode empties the text and shows every report again.
        dlg->GetModeCombo()->setCurrentIndex(1);
        QVERIFY(dlg->GetFilterText()->text().isEmpty());
        QCOMPARE(dlg->GetModel()->rowCount(), 4);
        dlg->GetFilterText()->setText("zzz");
        QTest::keyClick(dlg->GetFilterText(), Qt::Key_Return);
        dlg->GetButton("Refresh")->click();
        QCOMPARE(dlg->GetModel()->rowCount(), 0);
        dlg->GetOperatorCombo()->setCurrentIndex(2);
        QCOMPARE(dlg->GetModel()->rowCount(), 4);

        // The picker lists the hosts newest first with their counts; its choice filters.
        dlg->GetModeCombo()->setCurrentIndex(4);
        QStringList listed;
        WhenShown<KLT_ListDlg>([&](KLT_ListDlg *d) {
            for (int i = 0; i < d->GetList()->topLevelItemCount(); ++i)
                listed << d->GetList()->topLevelItem(i)->text(0) + "=" + d->GetList()->topLevelItem(i)->text(1);
            d->GetList()->setCurrentItem(d->GetList()->topLevelItem(2));
            d->accept();
        });
        QMetaObject::invokeMethod(dlg.get(), "SelectFilter");
        QCOMPARE(listed, (QStringList{"gamma=1", "ALPHA-2=1", "beta=1", "alpha=1"}));
        QCOMPARE(dlg->GetFilterText()->text(), QString("beta"));
        QCOMPARE(Column(*dlg, 3), QStringList{"Scan Data"});
        // A cancelled picker changes nothing.
        WhenShown<KLT_ListDlg>([](KLT_ListDlg *d) { d->reject(); });
        dlg->SelectFilter();
        QCOMPARE(dlg->GetFilterText()->text(), QString("beta"));

        // A long UTF-8 text: 130 characters of three bytes each are cut to whole characters.
        dlg->GetFilterText()->setText(QString(130, QChar(0x20AC)));
        QTest::keyClick(dlg->GetFilterText(), Qt::Key_Return);
        QCOMPARE(std::strlen(dlg->GetFilterBuffer()), size_t(270));
        QCOMPARE(QString::fromUtf8(dlg->GetFilterBuffer()), QString(90, QChar(0x20AC)));
        QCOMPARE(dlg->GetModel()->rowCount(), 0);
    }

    void EmptyStore()
    {
        Store s(0);
        auto dlg = OpenDialog(s);
        QCOMPARE(dlg->GetModel()->rowCount(), 0);
        QCOMPARE(dlg->GetReportsLabel()->text(), QString("Reports: 0"));
        QCOMPARE(dlg->GetDisplayedLabel()->text(), QString("Dispalyed: 0"));
        QCOMPARE(dlg->windowTitle(), QString("Disk Space Analysis Reports"));
        QCOMPARE(dlg->size(), QSize(840, 396));
        Boxes boxes;
        dlg->SaveSummaryReport(0);
        QCOMPARE(boxes.seen, QStringList{"Message|No data to save a summary report."});
    }

    // With the current row deselected every operation on chosen reports shows its message and
    // runs nothing.
    void SelectionMessages()
    {
        Store s(3);
        auto dlg = OpenDialog(s);
        SelectRows(*dlg, {0, 1}, false);
        Boxes boxes;
        dlg->OpenReport();
        dlg->OpenReportDetached(-1);
        dlg->ExportReports(3u);
        dlg->DeleteReports();
        dlg->SaveConsReport(0);
        dlg->ViewDiskUsageChart(100);
        dlg->SearchFiles();
        dlg->ViewTopDirs();
        QCOMPARE(boxes.seen, (QStringList{"Message|Select a report to open", "Message|Select a report to open",
                                          "Message|Select one or more reports to export.",
                                          "Message|Select one or more reports to delete.",
                                          "Message|Select one or more disk space analysis reports.",
                                          "Message|Select one or more disk space analysis reports.",
                                          "Message|Select one or more analysis reports.",
                                          "Message|Select one or more disk space analysis reports."}));
        QCOMPARE(s.store.GetReportCount(), 3u);
    }

    // Delete of one (singular question; No keeps it), then of three; a row deleted behind the
    // dialog fails its lookup and touches nothing.
    void DeleteReports()
    {
        Store s(5);
        auto dlg = OpenDialog(s);
        Boxes boxes;
        boxes.answer = QMessageBox::No;
        SelectRows(*dlg, {1});
        dlg->GetButton("Delete")->click();
        QCOMPARE(boxes.seen, QStringList{"Warning|Are you sure you want to delete 1 selected report?"});
        QCOMPARE(s.store.GetReportCount(), 5u);
        boxes.answer = QMessageBox::Yes;
        boxes.seen.clear();
        const QStringList before = Column(*dlg, 4);
        SelectRows(*dlg, {0, 2, 4});
        dlg->DeleteReports();
        QCOMPARE(boxes.seen, QStringList{"Warning|Are you sure you want to delete 3 selected reports?"});
        QCOMPARE(s.store.GetReportCount(), 2u);
        QCOMPARE(Column(*dlg, 4), (QStringList{before[1], before[3]}));
        QCOMPARE(dlg->GetReportsLabel()->text(), QString("Reports: 2"));

        s.store.DeleteReports({dlg->GetModel()->GetRow(0).id}, nullptr, nullptr);
        boxes.seen.clear();
        SelectRows(*dlg, {0, 1});
        dlg->DeleteReports();
        QCOMPARE(boxes.seen, QStringList{kNoLongerStored});
        QCOMPARE(s.store.GetReportCount(), 1u);
        QCOMPARE(dlg->GetModel()->rowCount(), 1);
    }

    // Another window deletes the newest report and a program started later stores one: a row
    // of the deleted report is checked before it is opened or deleted. The user is told, the
    // list shows what is stored now, and the new report stays.
    void RowsOfReportsThatOtherProgramsChanged()
    {
        for (const char *action : {"open", "delete"}) {
            Store s(3);
            auto dlg = OpenDialog(s);
            const KLT_U32 shown = dlg->GetModel()->GetRow(0).id;
            KLT_SizeReportManager other(&s.env.config, s.env.user.get(), &s.env.params), later(&s.env.config, s.env.user.get(), &s.env.params);
            QCOMPARE(other.Init(), 1);
            QCOMPARE(other.DeleteReport(0, shown, 1), 1);
            QCOMPARE(later.Init(), 1);
            KLT_SizeReport report(&s.env.config, s.env.user.get(), &s.env.params);
            FillSmallReport(report, {.host = "later"}, 500, 1);
            KLT_U32 id = KLT_NO_ID;
            QCOMPARE(later.AddReport(nullptr, &report, &id, nullptr), 1);

            Boxes boxes;
            boxes.answer = QMessageBox::Yes;
            SelectRows(*dlg, {0});
            if (std::strcmp(action, "open") == 0)
                dlg->OpenReport();
            else
                dlg->DeleteReports();
            QCOMPARE(boxes.seen, QStringList{kNoLongerStored});
            QCOMPARE(dlg->GetModel()->rowCount(), 3);
            QCOMPARE(dlg->GetModel()->GetRow(0).id, id);
            KLT_SizeReportInfo *info = nullptr;
            QCOMPARE(later.Refresh(), 1);
            QCOMPARE(later.GetReportInfo(0, id, &info), 1);
            QVERIFY(fs::exists(info->GetFileName()));
            QCOMPARE(later.GetReportCount(), 3u);
        }
    }

    // Export in every format through the directory dialog; the report files load back and
    // import into an empty store, a second import adds nothing.
    void ExportAndImport()
    {
        Store s(2);
        auto dlg = OpenDialog(s);
        const QString out = QString::fromStdString(s.env.Path("exported"));
        QDir().mkpath(out);
        SelectRows(*dlg, {0, 1});
        const struct
        {
            KLT_U32 format;
            const char *ext;
        } formats[] = {{3, "msr"}, {0, "html"}, {6, "pdf"}, {9, "xlsx"}, {1, "txt"}, {14, "json"}, {2, "csv"}, {5, "xml"}};
        for (const auto &f : formats) {
            AnswerFile(out, out);
            QCOMPARE(dlg->ExportReports(f.format), 1);
            for (KLT_U32 id : s.Ids())
                QVERIFY(QFile::exists(QString("%1/orvandi_report_%2.%3").arg(out).arg(id, 6, 10, QChar('0')).arg(f.ext)));
        }
        // A cancelled directory dialog ends quietly.
        WhenShown<QFileDialog>([](QFileDialog *d) { d->reject(); });
        QCOMPARE(dlg->ExportReports(3u), 0);

        Store empty(0);
        auto dlg2 = OpenDialog(empty);
        QStringList names;
        for (KLT_U32 id : s.Ids())
            names << QString("\"orvandi_report_%1.msr\"").arg(id, 6, 10, QChar('0'));
        Boxes boxes;
        AnswerFile(out, names.join(' '));
        dlg2->ImportReports();
        QCOMPARE(empty.store.GetReportCount(), 2u);
        QCOMPARE(dlg2->GetModel()->rowCount(), 2);
        QCOMPARE(Column(*dlg2, 4), Column(*dlg, 4));
        AnswerFile(out, names.join(' '));
        dlg2->ImportReports();
        QCOMPARE(empty.store.GetReportCount(), 2u);
        QVERIFY(boxes.seen.isEmpty());
    }

    // A summary in each format over two of three reports names the two hosts, not the third;
    // with the current row deselected it covers every shown row.
    void SummaryEachFormat()
    {
        Store s(3);
        auto dlg = OpenDialog(s);
        QCOMPARE(Column(*dlg, 4), (QStringList{"host2", "host1", "host0"}));
        const QString dir = QString::fromStdString(s.env.Path("docs"));
        QDir().mkpath(dir);
        const struct
        {
            const char *slot, *format;
        } kinds[] = {{"SaveSummaryReportHtml", "html"}, {"SaveSummaryReportText", "txt"}, {"SaveSummaryReportCsv", "csv"},
                     {"SaveSummaryReportXml", "xml"},   {"SaveSummaryReportPdf", "pdf"},  {"SaveSummaryReportExcel", "xlsx"},
                     {"SaveSummaryReportJson", "json"}};
        for (const auto &f : kinds) {
            SelectRows(*dlg, {0, 2});
            const QString path = dir + "/two." + f.format;
            AnswerOptionsAndFile<KLT_SummaryReportDlg>(path, [](KLT_SummaryReportDlg *d) {
                d->GetBox(0x1)->setChecked(true);
                d->GetBox(0x2)->setChecked(true);
            });
            QVERIFY(QMetaObject::invokeMethod(dlg.get(), f.slot));
            QVERIFY2(QFile::exists(path), f.format);
            const QString facts = SummaryFacts(f.format, path);
            QVERIFY2(!facts.startsWith("FAILED") && facts.contains("host0") && facts.contains("host2") &&
                         !facts.contains("host1"),
                     qPrintable(QString(f.format) + ": " + facts.left(2000)));
        }
        QProcess lint;
        lint.start("xmllint", {"--noout", dir + "/two.xml"});
        QVERIFY(lint.waitForFinished(orv_test::kLongWait));
        QCOMPARE(lint.exitCode(), 0);

        SelectRows(*dlg, {0}, false);
        AnswerOptionsAndFile<KLT_SummaryReportDlg>(dir + "/all.json");
        QCOMPARE(dlg->SaveSummaryReport(14), 1);
        const QString facts = SummaryFacts("json", dir + "/all.json");
        QVERIFY2(facts.contains("server=host0") && facts.contains("server=host1") && facts.contains("server=host2"),
                 qPrintable(facts));
        // A cancelled options dialog writes nothing.
        WhenShown<KLT_SummaryReportDlg>([](KLT_SummaryReportDlg *d) { d->reject(); });
        QCOMPARE(dlg->SaveSummaryReport(0), 0);
    }

    // The consolidated report in three formats, its title escaped in HTML; the success message.
    void ConsolidatedReport()
    {
        Store s(3);
        auto dlg = OpenDialog(s);
        const QString dir = QString::fromStdString(s.env.Path("docs"));
        QDir().mkpath(dir);
        const char *hostile = "<b>Q&A</b> \"x\"";
        const struct
        {
            KLT_U32 format;
            const char *ext;
        } formats[] = {{0, "html"}, {6, "pdf"}, {9, "xlsx"}};
        for (const auto &f : formats) {
            Boxes boxes;
            SelectRows(*dlg, {0, 1});
            const QString path = dir + "/cons." + f.ext;
            AnswerOptionsAndFile<KLT_ConsReportDlg>(path, [hostile](KLT_ConsReportDlg *d) {
                QCOMPARE(d->GetModes()->topLevelItemCount(), 14);
                QCOMPARE(d->GetListSize()->value(), 45);
                QCOMPARE(d->GetTitle()->text(), QString("Orvandi Consolidated Report"));
                d->GetTitle()->setText(hostile);
            });
            QCOMPARE(dlg->SaveConsReport(f.format), 1);
            QCOMPARE(boxes.seen, QStringList{"Message|Operation Successfully Completed"});
            QVERIFY(QFileInfo(path).size() > 0);
        }
        QFile html(dir + "/cons.html");
        QVERIFY(html.open(QIODevice::ReadOnly));
        const QByteArray text = html.readAll();
        QVERIFY(!text.contains("<b>Q&A</b>"));
        QVERIFY(text.contains("&lt;b&gt;Q&amp;A&lt;/b&gt;"));
    }

    // The extension chart's file totals equal the chosen reports' files; a year chart is drawn
    // as bars over this year and the fifteen before it. The subtitles tell when the reports
    // were made, in the list's texts, never when the chart is drawn: from the first to the last
    // of several (of two hosts: no host), or the one report with its host.
    void Charts()
    {
        Store s(4);
        auto dlg = OpenDialog(s);
        SelectRows(*dlg, {1, 3});
        KLT_U32 files = 0;
        std::vector<KLT_SizeReportInfo *> chosen;
        for (int r : {1, 3}) {
            KLT_SizeReportInfo *info = nullptr;
            s.store.GetReportInfo(0, dlg->GetModel()->GetRow(r).id, &info);
            files += info->GetTotalFiles();
            chosen.push_back(info);
        }
        std::sort(chosen.begin(), chosen.end(),
                  [](KLT_SizeReportInfo *a, KLT_SizeReportInfo *b) { return a->GetAbsTime() < b->GetAbsTime(); });
        QVERIFY(chosen[0]->GetAbsTime() < chosen[1]->GetAbsTime());
        auto made = [](const KLT_SizeReportInfo *info) { return QString("%1 %2").arg(info->GetDate(), info->GetTime()); };
        const QString span = made(chosen[0]) + " - " + made(chosen[1]);
        std::vector<KLT_ChartPage> pages;
        WhenShown<KLT_ChartDlg>([&](KLT_ChartDlg *d) {
            pages = d->GetPages();
            d->reject();
        });
        QCOMPARE(dlg->ViewDiskUsageChart(100), 1);
        QCOMPARE(int(pages.size()), 2);
        const QString caption = VRM_GetClsModeDescription(100);
        for (const KLT_ChartPage &page : pages)
            QCOMPARE(page.subtitle, caption + " " + span);
        QVERIFY(QRegularExpression("^\\d{4}/\\d{2}/\\d{2}$").match(dlg->GetModel()->GetRow(1).texts[0]).hasMatch());
        QCOMPARE(pages[0].title, "Disk Space Usage Per " + caption);
        QCOMPARE(pages[1].title, "Number of Files Per " + caption);
        double counted = 0;
        for (const KLT_ChartSlice &slice : pages[1].slices)
            counted += slice.value;
        QCOMPARE(counted, double(files));

        pages.clear();
        WhenShown<KLT_ChartDlg>([&](KLT_ChartDlg *d) {
            pages = d->GetPages();
            d->reject();
        });
        QCOMPARE(dlg->ViewDiskUsageChart(118), 1);
        QCOMPARE(int(pages.size()), 2);
        QVERIFY(pages[0].bars);
        for (const KLT_ChartPage &page : pages)
            QCOMPARE(page.subtitle, QString(VRM_GetClsModeDescription(118)) + " " + span);
        tagKLT_DATE now{};
        KLT_GetCurrentDate(&now);
        QStringList years;
        for (const KLT_ChartSlice &slice : pages[0].slices)
            years << slice.name;
        QVERIFY2(years.contains(QString::number(now.year)) && years.contains(QString::number(now.year - 15)),
                 qPrintable(years.join(',')));

        pages.clear();
        SelectRows(*dlg, {1});
        KLT_SizeReportInfo *one = nullptr;
        s.store.GetReportInfo(0, dlg->GetModel()->GetRow(1).id, &one);
        WhenShown<KLT_ChartDlg>([&](KLT_ChartDlg *d) {
            pages = d->GetPages();
            d->reject();
        });
        QCOMPARE(dlg->ViewDiskUsageChart(100), 1);
        QCOMPARE(int(pages.size()), 2);
        QCOMPARE(pages[0].subtitle, caption + " " + made(one) + " " + one->GetHostName());
    }

    // The top-list entries open the directories dialog (preset 0) and the files dialog over the
    // chosen reports; the menu holds the presets.
    void TopLists()
    {
        Store s(3);
        auto dlg = OpenDialog(s);
        SelectRows(*dlg, {0, 1});
        QMenu *menu = dlg->BuildContextMenu();
        QMenu *top = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == "View Top Files By Size")
                top = a->menu();
        QVERIFY(top);
        QList<QAction *> presets;
        for (QAction *a : top->actions())
            if (!a->isSeparator())
                presets << a;
        QVERIFY(presets.size() >= 14);
        bool dirs = false;
        WhenShown<KLT_SizeDirsDlg>([&](KLT_SizeDirsDlg *d) {
            dirs = true;
            d->reject();
        });
        presets[0]->trigger();
        QVERIFY(dirs);
        for (QAction *a : presets) {
            if (a->data().toULongLong() != 1)
                continue;
            bool files = false;
            WhenShown<KLT_SizeFilesDlg>([&](KLT_SizeFilesDlg *d) {
                files = true;
                d->reject();
            });
            a->trigger();
            QVERIFY(files);
        }
        delete menu;
    }

    // Three stored reports, one cut short: every analysis of the browser over them ends
    // "Completed With Errors" and names that report, with its file and why, in a box over the
    // window that shows its result: the top lists' own dialogs (whose status says so as long as
    // they show the list), the chart, the search results, and the browser for the documents.
    void AnalysesOverReportsNameAReportCutShort()
    {
        Store s(3);
        const KLT_U32 damaged = s.Ids()[1];
        KLT_SizeReportInfo *info = nullptr;
        QVERIFY(s.store.GetReportInfo(0, damaged, &info));
        const std::string file = info->GetFileName();
        fs::resize_file(file, fs::file_size(file) / 2);
        auto dlg = OpenDialog(s);
        dlg->show(); // as the user has it
        const QString dir = QString::fromStdString(s.env.Path("docs"));
        QDir().mkpath(dir);
        // Every box: its text and the class of the window it shows over.
        QStringList seen;
        KLT_SetMessageBoxHook([&seen](QMessageBox *box, QMessageBox::Icon, const QString &title, const QString &text) {
            seen << QString("%1|%2|%3").arg(box->parentWidget() ? box->parentWidget()->metaObject()->className() : "",
                                            title, text);
            return QMessageBox::Ok;
        });
        const QString named = QString("Report %1 (").arg(damaged) + "%1 %2, %3): " + QString::fromStdString(file) +
                              ": cut short";
        const QString expected = QString("Warning|Completed With Errors: 1 of 3 reports could not be loaded and was "
                                         "passed over.\n\n") +
                                 named.arg(info->GetDate(), info->GetTime(), info->GetHostName());
        auto boxOver = [&](const char *window) {
            const QString prefix = QString(window) + "|" + expected;
            return std::count_if(seen.begin(), seen.end(), [&](const QString &b) { return b.startsWith(prefix); });
        };
        auto waitForBox = [&] { QVERIFY(QTest::qWaitFor([&] { return !seen.isEmpty(); }, orv_test::kLongWait)); };
        // The progress dialog of a run that completed with errors waits for its "Close".
        auto closeProgress = [] {
            WhenShown<KLT_SizeLoaderProgressDlg>([](KLT_SizeLoaderProgressDlg *d) {
                QVERIFY(QTest::qWaitFor([d] { return d->GetCloseButton()->text() == "Close"; }, orv_test::kLongWait));
                d->GetCloseButton()->click();
            });
        };
        QStringList statuses;
        auto topList = [&](KLT_SizeTopDlg *d) {
            QVERIFY(QTest::qWaitFor([d] { return d->GetTimerId() == -1; }, orv_test::kLongWait));
            statuses << QString::number(d->GetStatusLabel()->GetKind()) + " " + d->GetStatusLabel()->GetText();
            d->reject();
        };
        struct Analysis
        {
            const char *name;
            const char *window; // the box's
            std::function<void()> run;
        };
        const Analysis analyses[] = {
            {"top directories", "KLT_SizeDirsDlg",
             [&] {
                 WhenShown<KLT_SizeDirsDlg>(topList);
                 QCOMPARE(dlg->ViewTopDirs(), 1);
             }},
            {"top files", "KLT_SizeFilesDlg",
             [&] {
                 WhenShown<KLT_SizeFilesDlg>(topList);
                 QCOMPARE(dlg->ViewTopFiles(nullptr, 1), 1);
             }},
            {"chart", "KLT_ChartDlg",
             [&] {
                 closeProgress();
                 WhenShown<KLT_ChartDlg>([&](KLT_ChartDlg *d) {
                     waitForBox();
                     d->reject();
                 });
                 QCOMPARE(dlg->ViewDiskUsageChart(100), 1);
             }},
            {"search", "KLT_SearchResultsDlg",
             [&] {
                 WhenShown<KLT_FindDialog>([](KLT_FindDialog *d) {
                     d->GetNameEdit()->setText("*");
                     d->accept();
                 });
                 closeProgress();
                 WhenShown<KLT_SearchResultsDlg>([&](KLT_SearchResultsDlg *d) {
                     waitForBox();
                     d->reject();
                 });
                 dlg->SearchFiles();
             }},
            {"summary", "KLT_SizeReportsDlg",
             [&] {
                 AnswerOptionsAndFile<KLT_SummaryReportDlg>(dir + "/summary.txt");
                 closeProgress();
                 QCOMPARE(dlg->SaveSummaryReport(1), 1);
             }},
            {"consolidated", "KLT_SizeReportsDlg",
             [&] {
                 AnswerOptionsAndFile<KLT_ConsReportDlg>(dir + "/cons.html");
                 closeProgress();
                 QCOMPARE(dlg->SaveConsReport(0), 1);
             }},
        };
        for (const Analysis &a : analyses) {
            seen.clear();
            SelectRows(*dlg, {0, 1, 2});
            a.run();
            QVERIFY2(boxOver(a.window) == 1 && seen.size() == 1, qPrintable(a.name + (": " + seen.join("\n"))));
        }
        const QString passedOver = " - Completed With Errors (1 of 3 reports passed over)";
        QCOMPARE(statuses, (QStringList{"5 Top 2 Directories by Disk Space" + passedOver,
                                        "5 Top 6 Files by File Size" + passedOver}));

        // The report cut short alone: the pass fails, says so instead of "Please Wait", and names it.
        seen.clear();
        QCOMPARE(dlg->GetModel()->GetRow(1).id, damaged);
        SelectRows(*dlg, {1});
        QString failed;
        WhenShown<KLT_SizeFilesDlg>([&](KLT_SizeFilesDlg *d) {
            QVERIFY(QTest::qWaitFor([d] { return d->GetStatusLabel()->GetKind() == 5; }, orv_test::kLongWait));
            failed = d->GetStatusLabel()->GetText();
            waitForBox();
            d->reject();
        });
        QCOMPARE(dlg->ViewTopFiles(nullptr, 1), 1);
        KLT_SetMessageBoxHook({});
        QCOMPARE(failed, QString("Operation Failed"));
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].startsWith("KLT_SizeFilesDlg|Warning|Completed With Errors: 1 of 1 reports"), qPrintable(seen[0]));
    }

    // A report that does not load, met by a top list opened from the report browser: the error
    // opens the message console above the top list, the modal window that is up (a console
    // under it could not be seen or used); when the top list closes, the console stays shown
    // above the browser, and above the main window once the browser closes too. A console the
    // user left open comes above the modal windows over it as well.
    void ConsoleOpensAboveTheModalWindowUp()
    {
        for (bool open_before : {false, true}) {
            qInfo("console open before: %d", open_before);
            ConsoleAboveTheModalWindowUp(open_before);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    void ConsoleAboveTheModalWindowUp(bool open_before)
    {
        orv_test::Home home;
        auto window = orv_test::StartWindow();
        QVERIFY(window);
        KLT_SizeReportManager *store = window->GetReportManager();
        std::vector<KLT_U32> ids;
        for (int i = 0; i < 2; ++i) {
            KLT_SizeReport report(window->GetProductConfig(), window->GetUserConfig(), window->GetParams());
            ReportTexts texts;
            const std::string host = "host" + std::to_string(i);
            texts.host = host.c_str();
            FillSmallReport(report, texts, 100 + i, 3);
            KLT_U32 id = KLT_NO_ID;
            QVERIFY(store->AddReport(nullptr, &report, &id, nullptr));
            ids.push_back(id);
        }
        KLT_SizeReportInfo *info = nullptr;
        QVERIFY(store->GetReportInfo(0, ids[0], &info));
        fs::resize_file(info->GetFileName(), fs::file_size(info->GetFileName()) / 2);
        QVERIFY(!window->GetMessageConsole() || !window->GetMessageConsole()->isVisible());
        if (open_before)
            window->ViewMessageConsole();
        Boxes boxes;
        auto console = [&] { return window->GetMessageConsole(); };
        auto consoleShown = [&] { return console() && console()->isVisible(); };
        // Each step: the window the console is owned by, and whether it is the console's
        // transient parent (the window manager keeps it above that one).
        QStringList steps;
        auto note = [&](QWidget *expected) {
            steps << QString("%1 %2 %3")
                         .arg(consoleShown() ? "shown" : "hidden", console() && console()->parentWidget() == expected ? "over" : "not-over",
                              console() && console()->windowHandle() &&
                                      console()->windowHandle()->transientParent() == expected->windowHandle()
                                  ? "transient"
                                  : "-");
        };
        KLT_SizeReportsDlg dlg(window.get(), window->GetProductConfig(), window->GetUserConfig(), window->GetParams(),
                               store);
        dlg.Refresh();
        WhenShown<KLT_SizeReportsDlg>([&](KLT_SizeReportsDlg *d) {
            SelectRows(*d, {0, 1});
            WhenShown<KLT_SizeFilesDlg>([&](KLT_SizeFilesDlg *f) {
                // The steps say what it came to; the windows close whatever it is.
                (void)QTest::qWaitFor([&] { return consoleShown() && console()->parentWidget() == f; }, orv_test::kLongWait);
                note(f);
                f->reject();
            });
            d->ViewTopFiles(nullptr, 1);
            note(d);
            d->reject();
        });
        dlg.exec();
        note(window.get());
        QCOMPARE(steps, (QStringList{"shown over transient", "shown over transient", "shown over transient"}));
        QVERIFY(console()->GetView()->topLevelItemCount() > 0);
    }

private slots:
    // A report the window scanned: the browser shows its command and inputs, and its results
    // window's "Report Info" the status rows the analysis ended with.
    void ScannedReportShowsCommandInputsAndReportInfo()
    {
        orv_test::Home home;
        auto window = orv_test::StartWindow();
        QVERIFY(window);
        const QString root = orv_test::MakeTree(home, "tree", 5);
        Scan(window.get(), root);
        QStringList rows;
        KLT_SizeManager *engine = window->GetSizeManager();
        for (KLT_U32 i = 0; i < engine->GetStatusCount(); ++i) {
            char label[260], value[260];
            QVERIFY(engine->GetStatusInfo(i, label, value) && engine->GetStatusValue(i, value));
            rows << QString("%1=%2").arg(label, value);
        }
        QCOMPARE(rows.size(), 9);
        KLT_SizeReportsDlg dlg(window.get(), window->GetProductConfig(), window->GetUserConfig(), window->GetParams(),
                               window->GetReportManager());
        dlg.Refresh();
        QCOMPARE(Column(dlg, 3), QStringList{QString::fromUtf8(engine->GetSizeCommand()->GetName())});
        QCOMPARE(Column(dlg, 5), QStringList{root});
        QVERIFY(!Column(dlg, 3).first().isEmpty());

        QStringList info;
        WhenShown<KLT_SizeResultsDlg>([&](KLT_SizeResultsDlg *d) {
            WhenShown<KLT_ReportInfoDlg>([&](KLT_ReportInfoDlg *r) {
                QTreeWidget *tree = r->GetTree();
                for (int i = 0; i < tree->topLevelItemCount(); ++i)
                    info << tree->topLevelItem(i)->text(0) + "=" + tree->topLevelItem(i)->text(1);
                r->reject();
            });
            d->ViewReportInfo();
            d->reject();
        });
        SelectRows(dlg, {0});
        emit dlg.GetView()->doubleClicked(dlg.GetModel()->index(0, 3));
        QCOMPARE(info, rows);
    }

    // Open (and double click) shows the report in a modal results window; a detached open keeps
    // one window per report and places it on the chosen screen.
    void OpenReports()
    {
        orv_test::Home home;
        auto window = orv_test::StartWindow();
        QVERIFY(window);
        KLT_SizeReportManager *store = window->GetReportManager();
        for (int i = 0; i < 2; ++i) {
            KLT_SizeReport report(window->GetProductConfig(), window->GetUserConfig(), window->GetParams());
            ReportTexts texts;
            std::string host = "host" + std::to_string(i);
            texts.host = host.c_str();
            FillSmallReport(report, texts, 100 + i, 3 + i);
            KLT_U32 id = KLT_NO_ID;
            QVERIFY(store->AddReport(nullptr, &report, &id, nullptr));
        }
        KLT_SizeReportsDlg dlg(window.get(), window->GetProductConfig(), window->GetUserConfig(), window->GetParams(),
                               store);
        dlg.Refresh();
        // The list has the focus, its newest report current: Enter opens it.
        QCOMPARE(dlg.focusWidget(), static_cast<QWidget *>(dlg.GetView()));
        KLT_U32 entered_files = 0;
        WhenShown<KLT_SizeResultsDlg>([&](KLT_SizeResultsDlg *d) {
            entered_files = d->GetReport()->GetTotalFiles();
            d->reject();
        });
        QTest::keyClick(dlg.GetView(), Qt::Key_Return);
        QCOMPARE(entered_files, 4u);
        SelectRows(dlg, {1});
        KLT_U32 shown_files = 0;
        WhenShown<KLT_SizeResultsDlg>([&](KLT_SizeResultsDlg *d) {
            shown_files = d->GetReport()->GetTotalFiles();
            d->reject();
        });
        emit dlg.GetView()->doubleClicked(dlg.GetModel()->index(1, 3));
        QCOMPARE(shown_files, 3u);

        QCOMPARE(dlg.OpenReportDetached(0), 1);
        QCOMPARE(dlg.GetDetachedWindows()->Count(), 1u);
        QWidget *detached = dlg.GetDetachedWindows()->GetHead()->GetValue();
        QVERIFY(detached->isVisible());
        detached->close();
        QCOMPARE(dlg.OpenReportDetached(-1), 1);
        QCOMPARE(dlg.GetDetachedWindows()->Count(), 1u);
        QVERIFY(detached->isVisible());
        SelectRows(dlg, {0});
        QCOMPARE(dlg.OpenReportDetached(-1), 1);
        QCOMPARE(dlg.GetDetachedWindows()->Count(), 2u);

        // Placement: a window smaller than the screen's area is centred, a larger one goes to
        // its top-left corner.
        const QRect area = QGuiApplication::screens().first()->availableGeometry();
        QWidget small;
        small.resize(200, 100);
        dlg.ShowDetachedWindow(&small, 0);
        QCOMPARE(small.pos(), QPoint(area.left() + area.width() / 2 - 100, area.top() + area.height() / 2 - 50));
        QWidget large;
        large.resize(area.width() + 50, 100);
        dlg.ShowDetachedWindow(&large, 0);
        QCOMPARE(large.pos(), area.topLeft());
    }

    // The file search over chosen scanned reports: files of both, none of the report left out;
    // no match says so; a cancel stops the worker and shows no results.
    void SearchFiles()
    {
        orv_test::Home home;
        auto window = orv_test::StartWindow();
        QVERIFY(window);
        const QString alpha = orv_test::MakeTree(home, "alpha", 12); // file001.png
        const QString beta = orv_test::MakeTree(home, "beta", 26);   // file001, file013, file025 .png
        const QString gamma = orv_test::MakeTree(home, "gamma", 12);
        // One report a second apart: the store keys reports by date, time and host.
        const KLT_AbsTime now = KLT_GetAbsTime();
        int second = 0;
        for (const QString &root : {alpha, beta, gamma}) {
            KLT_SetAbsTimeOverride(now + KLT_AbsTime(second++) * 10000000);
            Scan(window.get(), root);
            KLT_SetAbsTimeOverride(now);
            if (QTest::currentTestFailed())
                return;
        }
        KLT_SizeReportsDlg dlg(window.get(), window->GetProductConfig(), window->GetUserConfig(), window->GetParams(),
                               window->GetReportManager());
        dlg.Refresh();
        QCOMPARE(dlg.GetModel()->rowCount(), 3);
        const int a = 2, b = 1; // newest first
        Boxes boxes;
        // Every results window shown meanwhile: its paths and summary, then closed.
        Watch<KLT_SearchResultsDlg> results([](KLT_SearchResultsDlg *d, QStringList *seen) {
            for (int i = 0; i < d->GetView()->topLevelItemCount(); ++i)
                *seen << d->GetView()->topLevelItem(i)->text(0);
            *seen << d->GetSummary()->text();
        });
        auto search = [&](const QString &pattern) {
            WhenShown<KLT_FindDialog>([pattern](KLT_FindDialog *d) {
                QCOMPARE(d->windowTitle(), QString("Search Files"));
                d->GetNameEdit()->setText(pattern);
                d->accept();
            });
            SelectRows(dlg, {a, b});
            dlg.GetButton("Search")->click();
        };
        search("*.png");
        QCOMPARE(results.shown, 1);
        QStringList seen = results.seen;
        const QString summary = seen.takeLast();
        seen.sort();
        QCOMPARE(seen, (QStringList{alpha + "/file001.png", beta + "/file001.png", beta + "/file013.png",
                                    beta + "/file025.png"}));
        QVERIFY2(summary.startsWith("Files Found: 4"), qPrintable(summary));
        QVERIFY(boxes.seen.isEmpty());

        // No match: the message and no results window.
        search("*.nothing");
        QCOMPARE(boxes.seen, QStringList{"Message|No search results to display."});
        QCOMPARE(results.shown, 1);

        // A cancel: the worker waits for the index until it is stopped.
        boxes.seen.clear();
        std::unique_ptr<LockUntilStop> hold;
        WhenShown<KLT_FindDialog>([&](KLT_FindDialog *d) {
            d->GetNameEdit()->setText("*.png");
            hold = std::make_unique<LockUntilStop>(window->GetReportManager());
            d->accept();
        });
        WhenShown<KLT_SizeLoaderProgressDlg>([&](KLT_SizeLoaderProgressDlg *d) {
            hold->SetWorker(dynamic_cast<KLT_ThreadObj *>(d->GetProgressObj()));
            d->GetCloseButton()->click();
        });
        SelectRows(dlg, {a, b});
        dlg.SearchFiles();
        hold.reset();
        QCOMPARE(boxes.seen, QStringList{"Message|Operation Canceled"});
        QCOMPARE(results.shown, 1);
        QCOMPARE(dlg.GetModel()->rowCount(), 3);
    }

    // With the database option on (the embedded SQLite database) the browser lists and deletes
    // report files only; the reports in the database stay.
    void DatabaseOptionOn()
    {
        Store s(0);
        s.env.user->SetEnableOdbc(1); // no data source named: the embedded database
        KLT_SqlManager db(&s.env.config, s.env.user.get(), &s.env.params);
        char error[4096] = {};
        QVERIFY2(db.Connect("", "", "", error, sizeof error), error);
        KLT_U32 sql_ids[2] = {};
        for (int i = 0; i < 2; ++i) {
            KLT_SizeReport report(&s.env.config, s.env.user.get(), &s.env.params);
            const std::string host = "sql" + std::to_string(i);
            ReportTexts texts;
            texts.host = host.c_str();
            FillSmallReport(report, texts, 50 + i, 4);
            KLT_U32 code = 0;
            QVERIFY(db.StoreSizeReport(&report, &sql_ids[i], &code));
        }
        for (int i = 0; i < 3; ++i)
            s.Add(i);
        auto dlg = OpenDialog(s);
        QCOMPARE(Column(*dlg, 4), (QStringList{"host2", "host1", "host0"}));
        QCOMPARE(dlg->GetReportsLabel()->text(), QString("Reports: 3"));
        Boxes boxes;
        boxes.answer = QMessageBox::Yes;
        SelectRows(*dlg, {0, 1});
        dlg->DeleteReports();
        QCOMPARE(Column(*dlg, 4), QStringList{"host0"});
        QCOMPARE(s.store.GetReportCount(), 1u);
        for (int i = 0; i < 2; ++i) {
            KLT_SizeReport back(&s.env.config, s.env.user.get(), &s.env.params);
            KLT_U32 code = 0;
            QVERIFY(db.LoadSizeReport(sql_ids[i], &back, 1, &code));
            QCOMPARE(QString(back.GetHostName()), QString("sql%1").arg(i));
            QCOMPARE(back.GetTotalFiles(), 4u);
        }
    }

    // Copies of the chosen records: a pruned report fails its lookup and nothing is collected
    // after it; the copies outlive the index's records.
    void CollectCopies()
    {
        Store s(3);
        std::vector<KLT_U32> ids = s.Ids();
        KLT_ReportCopies copies;
        KLT_U32 failed = 0;
        QVERIFY(KLT_CollectReportCopies(s.store.GetReportIndex(), {ids[2], ids[0]}, &copies, &failed));
        QCOMPARE(copies.Count(), 2u);
        QCOMPARE(copies.GetHead()->GetValue()->GetReportId(), ids[2]);
        s.store.DeleteReports({ids[0]}, nullptr, nullptr);
        QCOMPARE(QString(copies.GetTail()->GetValue()->GetHostName()), QString("host0"));
        KLT_ReportCopies more;
        QVERIFY(!KLT_CollectReportCopies(s.store.GetReportIndex(), {ids[1], ids[0], ids[2]}, &more, &failed));
        QCOMPARE(failed, ids[0]);
        QCOMPARE(more.Count(), 1u);
    }

    // Completed, refused and failed runs: the refresh rule and the log lines.
    void RunEndings()
    {
        Store s(3);
        Boxes boxes;
        KLT_ReportCapture log;
        int refreshed = 0;
        KLT_ReportWorkerRun run = s.Runner();
        KLT_ReportCopies copies;
        KLT_CollectReportCopies(s.store.GetReportIndex(), {s.Ids()[0]}, &copies, nullptr);
        const KLT_WorkerRunTexts texts{"Deleting ...", "delete refused", "delete failed (ERR:%u)"};
        auto del = [&](KLT_SizeReportWorker &w) { return w.DeleteReports(&copies); };
        QCOMPARE(run.Run(texts, del, KLT_WorkerRefresh::AfterChange, [&] { ++refreshed; }),
                 KLT_WorkerRunResult::Completed);
        QCOMPARE(refreshed, 1);
        QCOMPARE(s.store.GetReportCount(), 2u);
        // The same copy again: the report is gone, the run fails (the progress dialog waits for
        // its "Close"), and the list is rebuilt.
        PressWhenShown("Close");
        QCOMPARE(run.Run(texts, del, KLT_WorkerRefresh::AfterChange, [&] { ++refreshed; }),
                 KLT_WorkerRunResult::Failed);
        QCOMPARE(refreshed, 2);
        QCOMPARE(log.Count(KLT_LOG_ERROR, "delete failed (ERR:"), size_t(1));
        // A refused request: logged, no refresh.
        KLT_ReportCopies none;
        auto refused = [&](KLT_SizeReportWorker &w) { return w.DeleteReports(&none); };
        QCOMPARE(run.Run(texts, refused, KLT_WorkerRefresh::AfterChange, [&] { ++refreshed; }),
                 KLT_WorkerRunResult::Refused);
        QCOMPARE(refreshed, 2);
        QCOMPARE(log.Count(KLT_LOG_ERROR, "delete refused"), size_t(1));
        QVERIFY(boxes.seen.isEmpty());

        // A summary over three reports, one of them cut short: the document is written over
        // the other two, the dialog shows the ending until "Close", and the run says so.
        KLT_ReportCopies three;
        KLT_CollectReportCopies(s.store.GetReportIndex(), {s.Ids()[0], s.Ids()[1]}, &three, nullptr);
        const KLT_U32 added = s.Add(7);
        KLT_CollectReportCopies(s.store.GetReportIndex(), {added}, &three, nullptr);
        KLT_SizeReportInfo *info = nullptr;
        QVERIFY(s.store.GetReportInfo(0, s.Ids()[0], &info));
        fs::resize_file(info->GetFileName(), fs::file_size(info->GetFileName()) / 2);
        const std::string doc = s.env.Path("summary.txt");
        PressWhenShown("Close");
        QCOMPARE(run.Run({"Saving ...", "summary refused", "summary failed (ERR:%u)"},
                         [&](KLT_SizeReportWorker &w) { return w.SaveSummaryReport(&three, doc.c_str(), 1, 1, 30); },
                         KLT_WorkerRefresh::Never),
                 KLT_WorkerRunResult::CompletedWithErrors);
        QVERIFY(KLT_IsRunCompleted(KLT_WorkerRunResult::CompletedWithErrors));
        QVERIFY(fs::exists(doc));
        QCOMPARE(log.Count(KLT_LOG_ERROR, "summary failed"), size_t(0));
        QCOMPARE(log.Count(KLT_LOG_ERROR, "cannot load report - "), size_t(1));
    }

    // A cancel of each kind: the worker stops after the current report, "Operation Canceled",
    // and a refresh only where the store may have changed.
    void CancelEachKind()
    {
        for (int kind = 0; kind < 3; ++kind) {
            Store s(4);
            Boxes boxes;
            int refreshed = 0;
            KLT_ReportCopies copies;
            KLT_CollectReportCopies(s.store.GetReportIndex(), s.Ids(), &copies, nullptr);
            std::string dir = s.env.Path("out");
            fs::create_directories(dir);
            KLT_List<KLT_U32> files;
            for (KLT_U32 id : s.Ids()) {
                KLT_SizeReportInfo *info = nullptr;
                s.store.GetReportInfo(0, id, &info);
                std::string copy = s.env.Path("in" + std::to_string(id) + ".msr");
                fs::copy_file(info->GetFileName(), copy);
                files.AddItemToTail(0, copy.c_str());
            }
            if (kind == 1)
                s.store.DeleteReports(s.Ids(), nullptr, nullptr);
            LockUntilStop hold(&s.store);
            KLT_ReportWorkerRun run = s.Runner();
            auto request = [&](KLT_SizeReportWorker &w) {
                hold.SetWorker(&w);
                return kind == 0 ? w.ExportReports(&copies, 3, dir.c_str())
                     : kind == 1 ? w.ImportReports(&files)
                                 : w.DeleteReports(&copies);
            };
            PressWhenShown("Cancel");
            KLT_WorkerRunResult result =
                run.Run({"Working ...", "refused", "failed (ERR:%u)"}, request,
                        kind == 0 ? KLT_WorkerRefresh::Never : KLT_WorkerRefresh::AfterChange, [&] { ++refreshed; });
            QCOMPARE(result, KLT_WorkerRunResult::Canceled);
            QCOMPARE(boxes.seen, QStringList{"Message|Operation Canceled"});
            QCOMPARE(refreshed, kind == 0 ? 0 : 1);
            // One report done before the stop was seen.
            if (kind == 0)
                QCOMPARE(int(std::distance(fs::directory_iterator(dir), fs::directory_iterator())), 1);
            else if (kind == 1)
                QCOMPARE(s.store.GetReportCount(), 1u);
            else
                QCOMPARE(s.store.GetReportCount(), 3u);
        }
    }
};

QTEST_MAIN(ReportsTest)
#include "reports_test.moc"
