/*
 * Drives the main window of the disk space analyser end to end, through the calls its menus and
 * toolbar make, and checks what reaches the screen, files, databases and the stored configuration.
 * Each test builds its own home directory and window, and many first scan a small generated tree.
 * Modal dialogs block the call that opens them, so a test arms its handlers before making that
 * call, and they run from timers inside the dialog's own event loop. Answers to message boxes and
 * file dialogs are set in the same way, ahead of the call. Several tests also set process-wide
 * hooks or environment variables, which have to be put back before the next test runs.
 */
#include "gui_fixture.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartDlg.h"
#include "KLT_ConfigObj.h"
#include "KLT_EntryDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_FileNavigatorDlg.h"
#include "KLT_MountTable.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewStatus.h"
#include "KLT_SizeSideBar.h"
#include "KLT_StatusList.h"
#include "KLT_NetEnumDlg.h"
#include "KLT_NetEnumManager.h"
#include "KLT_NetDiskDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_SizeSaveReportDlg.h"
#include "KLT_SoundListDlg.h"
#include "KLT_SlidesSelectDlg.h"
#include "KLT_SlidesView.h"
#include "KLT_SqlReportsDlg.h"
#include "KLT_SqlStatement.h"
#include "KLT_SqlTableExport.h"
#include "VRM_OptionsDlg.h"
#include "VRM_ShellExtension.h"
#include "sql_test_env.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <array>
#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orv_test;

namespace {

// Drives the next modal dialog of type T: fn runs once when it is the active modal widget.
// The timers end with the Modal object.
struct Modal : QObject
{
    // Polls every 20 ms for an active modal widget that casts to T, so it has to be called before
    // the code that opens the dialog. Handlers for different types can be armed together for
    // dialogs that follow one another, because each ignores the types it was not made for. If no
    // such dialog shows, the timer keeps polling and would take the next T opened while this
    // object lives.
    template <class T> void On(std::function<void(T *)> fn)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [timer, fn] {
            if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
                // Stopped before fn runs, since fn may itself enter an event loop in which this
                // timer would fire again on the same dialog.
                timer->stop();
                fn(dialog);
            }
        });
        timer->start();
    }
};

// Answers the open and save file dialogs with a path (empty: cancelled) and counts them.
struct Files
{
    // The hook captures this, so the object has to stay where it was built for as long as the hook
    // is set. The first argument of the hook is ignored, so open and save requests get the same
    // answer.
    Files() { KLT_SetFileDialogHook([this](int, const QString &c, const QString &p, const QString &f) { return Answer(c, p, f); }); }
    // Without this a later dialog would call into a destroyed object.
    ~Files() { KLT_SetFileDialogHook({}); }
    QString Answer(const QString &caption, const QString &offered, const QString &filter)
    {
        // Counting before answering lets a test prove that no dialog was opened at all, as when a
        // warning is cancelled first.
        ++asked;
        lastCaption = caption;
        lastOffered = offered;
        lastFilter = filter;
        return answer;
    }
    QString answer;
    QString lastCaption, lastOffered, lastFilter;
    int asked = 0;
};

// Runs a full analysis of root and returns once the window has settled. The tree must hold at
// least one file, or the first wait runs into its time limit. A wait that fails returns from this
// helper alone, and the caller goes on with its next line.
void Scan(KLT_SizeGui *w, const QString &root)
{
    SetInputs(w, {root});
    w->AnalyzeDiskSpace();
    // A window that has not started yet is not running either, so the file count is tested too;
    // otherwise the wait could end before the scan began.
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetSizeManager()->GetTotalFiles() > 0, kLongWait);
    // Charts, category lists and slides are built from the classifier's output, so the end of the
    // scan alone is not enough for the tests that use them.
    QTRY_VERIFY_WITH_TIMEOUT(w->GetClassifier()->GetProcessStatus() != KLT_PROCESS_RUNNING, kLongWait);
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsSavingReport(), kLongWait); // the report is stored behind the results
}

// The scan engine's status rows as the screen shows them, "label=value".
QStringList EngineRows(KLT_SizeGui *w)
{
    QStringList out;
    KLT_SizeManager *engine = w->GetSizeManager();
    for (KLT_U32 i = 0; i < engine->GetStatusCount(); ++i) {
        // Cleared for each row, so a short or unwritten text cannot show remains of the row
        // before.
        char label[260] = {}, value[260] = {};
        engine->GetStatusInfo(i, label, value);
        // Given the same buffer as the call above, so whatever it writes takes the place of the
        // value read there.
        engine->GetStatusValue(i, value);
        out << QString("%1=%2").arg(QString::fromUtf8(label), KLT_ScreenValue(value));
    }
    return out;
}

// The rows of the side bar's Process Status pane, "label=value".
QStringList StatusPaneRows(KLT_SizeGui *w)
{
    QStringList out;
    auto *pane = w->GetSideBar()->GetView(2);
    auto *status = pane ? dynamic_cast<KLT_MultiViewStatus *>(pane->GetTool()) : nullptr;
    // A single odd row instead of an empty list: the comparison with the engine's rows then fails
    // and prints the reason.
    if (!status)
        return {"no status pane"};
    QTreeWidget *list = status->GetStatusList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0) + "=" + list->topLevelItem(i)->text(1);
    return out;
}

// Runs a python3 check of a file: exit status 0 when it holds.
int Python(const QString &code, const QString &path)
{
    // The path becomes sys.argv[1] of the code. A failed assert or an uncaught exception ends
    // python3 with status 1, and execute() gives a negative number when the program cannot be
    // started or crashes, so comparing with 0 covers those cases as well.
    return QProcess::execute("python3", {"-c", code, path});
}

// Saves the shown report through the save dialog.
void SaveAs(KLT_SizeGui *w, Modal &modal, KLT_U32 format, const QString &path, bool compress, KLT_U32 mode = 5)
{
    // Captured by value because the timer can outlive this call when the dialog does not open.
    modal.On<KLT_SizeSaveReportDlg>([=](KLT_SizeSaveReportDlg *d) {
        d->SelectFormat(format);
        d->GetPathEdit()->setText(path);
        // findData() gives -1 for a mode the box does not offer, and that index clears the choice
        // instead of raising an error.
        d->GetModeCombo()->setCurrentIndex(d->GetModeCombo()->findData(QVariant::fromValue<uint>(mode)));
        d->GetCompressCheck()->setChecked(compress);
        d->accept();
    });
    w->SaveReport();
}

// Makes exactly the given rows the selection. An empty list leaves nothing selected and does not
// touch the current index.
void SelectRows(QTreeView *view, const QList<int> &rows)
{
    view->selectionModel()->clearSelection();
    // Select adds to what is already selected, which is why the old selection is cleared first;
    // Rows widens each index from column 0 to its whole row.
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The first row also becomes the current one. NoUpdate moves the current index without
    // changing the selection just made.
    if (!rows.isEmpty())
        view->selectionModel()->setCurrentIndex(view->model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
}

// Compares the displayed text exactly, case included, and gives the first match or -1. Callers
// check for -1 before they select, since a row of -1 yields an invalid index.
int RowOf(QAbstractItemModel *model, int column, const QString &text)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, column).data().toString() == text)
            return r;
    return -1;
}

// Tries the ids 0 to 99 in rising order and gives the first that exists, or KLT_NO_ID. A report is
// stored only after the results are shown, so call it after Scan(), which waits for that.
KLT_U32 FirstStoredReport(KLT_SizeGui *w)
{
    for (KLT_U32 id = 0; id < 100; ++id)
        if (w->GetReportManager()->IsReportExists(0, id))
            return id;
    return KLT_NO_ID;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test itself: it fills the rows for which its namesake is then run, once per row.
class MainToolsTest : public QObject
{
    Q_OBJECT
private slots:
    void SaveEachFormatThenLoadResults();
    void DamagedResultsFileLeavesTheWindowEmpty();
    void ReportDatabaseSaveTwiceAndOpen_data();
    void ReportDatabaseSaveTwiceAndOpen();
    void LoadReportTakesTwoPaths();
    void SecondReportLoadsOffTheGuiThread();
    void ChartsOfTheMenu();
    void WizardRowsSetTitleAndRules();
    void WizardAnalysesEachLocalVolumeOnce();
    void NetworkSharesReplaceInputsAndRun();
    void SlidesOfTheShownReport();
    void NavigatorReplacesInputsAndRuns();
    void ToolbarAndFileManagerActionFromOptions();
    void ConfigurationExportImport();
    void SoundListAcceptedAndCancelled();
    void NetworkDrivesRememberedOnce();
    void ItemAndCategorySqlExportsIntoServers_data();
    void ItemAndCategorySqlExportsIntoServers();
};

void MainToolsTest::SaveEachFormatThenLoadResults()
{
    // Declared before the window, so it is destroyed after it: locals go in reverse order, and the
    // window still has its home directory while it closes.
    Home home;
    // The two numbers add up to the files of the tree: 40 + 3 = 43, the count checked after the
    // scan.
    QString root = MakeTree(home, "tree", 40, 3);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    Scan(w.get(), root);
    KLT_SizeReport *report = w->GetSizeManager()->GetSizeReport();
    KLT_U32 files = report->GetTotalFiles();
    KLT_U64 space = report->GetTotalSpace();
    QCOMPARE(files, 43u);
    // Kept from the live analysis, to be compared with the status pane after the same results are
    // loaded from a file.
    const QStringList rows = EngineRows(w.get());
    QCOMPARE(rows.size(), 9);
    QDir().mkpath(home.Path("out"));
    // Each check is a small python program that opens the file with a parser for its format, so a
    // file that exists but is malformed fails too. The xlsx check relies on that format being a
    // zip archive, and the pdf check needs pdftotext on the machine.
    const struct
    {
        KLT_U32 format;
        const char *ext;
        const char *check;
    } formats[] = {
        {0, "html", "import sys,html.parser;t=open(sys.argv[1],encoding='utf-8').read();html.parser.HTMLParser().feed(t);assert 'tree' in t"},
        {1, "txt", "import sys;assert 'tree' in open(sys.argv[1],encoding='utf-8').read()"},
        {2, "csv", "import sys,csv;r=list(csv.reader(open(sys.argv[1],encoding='utf-8')));assert len(r)>3"},
        {5, "xml", "import sys,xml.etree.ElementTree as E;E.parse(sys.argv[1])"},
        {14, "json", "import sys,json;json.load(open(sys.argv[1],encoding='utf-8'))"},
        {9, "xlsx", "import sys,zipfile;assert 'xl/workbook.xml' in zipfile.ZipFile(sys.argv[1]).namelist()"},
        {6, "pdf", "import sys,subprocess;assert 'tree' in subprocess.run(['pdftotext',sys.argv[1],'-'],capture_output=True,text=True,check=True).stdout"},
    };
    for (const auto &f : formats) {
        QString path = home.Path(QString("out/report.%1").arg(f.ext));
        SaveAs(w.get(), modal, f.format, path, false);
        // Tested ahead of the content, so a report that was not written is told apart from one
        // that is malformed; the extension names the format in the failure.
        QVERIFY2(QFile::exists(path), f.ext);
        QCOMPARE(Python(f.check, path), 0);
    }
    // Compression appends ".zip" unless the name ends with it in any case; never for the
    // report file.
    SaveAs(w.get(), modal, 0, home.Path("out/zipped.html"), true);
    QVERIFY(QFile::exists(home.Path("out/zipped.html.zip")));
    // The -t option makes unzip test the archive's contents without extracting them; status 0
    // means that no error was found.
    QCOMPARE(QProcess::execute("unzip", {"-tq", home.Path("out/zipped.html.zip")}), 0);
    SaveAs(w.get(), modal, 2, home.Path("out/kept.ZIP"), true);
    QVERIFY(QFile::exists(home.Path("out/kept.ZIP")));
    QVERIFY(!QFile::exists(home.Path("out/kept.ZIP.zip")));
    SaveAs(w.get(), modal, 3, home.Path("out/results.msr"), true);
    QVERIFY(QFile::exists(home.Path("out/results.msr")));
    QVERIFY(!QFile::exists(home.Path("out/results.msr.zip")));
    QVERIFY(!boxes.Saw("Operation Canceled"));

    // An unsaved analysis asks first; Cancel keeps it and asks for no file.
    Files dialogs;
    dialogs.answer = home.Path("out/results.msr");
    // Set by hand so that the question is due whatever the saves above left in the flag.
    report->SetSaved(0);
    // Has to be set before the call, because the box is answered while LoadResults() is still
    // running.
    boxes.answer = QMessageBox::Cancel;
    w->LoadResults();
    QVERIFY(boxes.Saw("Warning|The current disk analysis results will be lost.\nAre you sure you want to continue?"));
    QCOMPARE(dialogs.asked, 0);
    QCOMPARE(w->GetSizeManager()->GetTotalFiles(), files);
    boxes.answer = QMessageBox::Ok;
    w->LoadResults();
    // Counts over both calls: 0 after the cancelled one and 1 now, so the file was asked for
    // exactly once.
    QCOMPARE(dialogs.asked, 1);
    QCOMPARE(dialogs.lastCaption, QString("Load Results"));
    QCOMPARE(dialogs.lastFilter, QString("(*.msr)"));
    QVERIFY(report->IsLoaded());
    QCOMPARE(w->GetSizeManager()->GetTotalFiles(), files);
    QCOMPARE(w->GetSizeManager()->GetTotalSpace(), space);
    // The Process Status pane shows the status the analysis ended with.
    QCOMPARE(StatusPaneRows(w.get()), rows);
    // Opened at the first level that holds more than one item: the tree itself.
    QVERIFY(w->GetCurrentNode());
    QCOMPARE(w->GetCurrentNode()->GetItemCount(), 43u);
    QVERIFY(w->GetMessageLabel()->text().endsWith("/tree"));
    QCOMPARE(w->GetSizeView()->GetModel()->rowCount(), 43);
    // A loaded report is not lost: no question the second time.
    boxes.seen.clear();
    w->LoadResults();
    QVERIFY(!boxes.Saw("will be lost"));
}

// A scan comes first so that there are results to lose: the zeros checked after the load show that
// the old analysis was dropped and not left on screen beside a failed load.
void MainToolsTest::DamagedResultsFileLeavesTheWindowEmpty()
{
    Home home;
    QString root = MakeTree(home, "tree", 12);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), root);
    QFile bad(home.Path("bad.msr"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // 4096 equal bytes: the file opens and reads normally, so it is the content that gets refused,
    // not the access.
    bad.write(QByteArray(4096, '\x5a'));
    bad.close();
    Files dialogs;
    dialogs.answer = bad.fileName();
    w->LoadResults();
    QCOMPARE(dialogs.asked, 1);
    QCOMPARE(w->GetSizeManager()->GetTotalFiles(), 0u);
    QCOMPARE(w->GetSizeView()->GetModel()->rowCount(), 0);
    QVERIFY(!w->GetCurrentNode());
    // Nothing to save or chart now.
    w->SaveReport();
    QVERIFY(boxes.Saw("No data to save a disk space analysis report.\nAnalyze one or more directories and try again."));
    QMenu menu;
    // Fills the menu; first() below needs at least one action in it.
    w->InitChartsMenu(&menu);
    w->ChartsMenuTriggered(menu.actions().first());
    QVERIFY(boxes.Saw("Message|No data to display."));
}

void MainToolsTest::ReportDatabaseSaveTwiceAndOpen_data()
{
    // The enum travels as an int, so it needs no registration as a meta type for QFETCH.
    QTest::addColumn<int>("kind");
    QTest::newRow("SQLite") << int(OrvSqlTestEnv::SQLite);
    QTest::newRow("MariaDB") << int(OrvSqlTestEnv::MariaDB);
    QTest::newRow("PostgreSQL") << int(OrvSqlTestEnv::PostgreSQL);
}

// Runs once per database kind. It first checks the refusals while the database is switched off,
// then saves the same report twice, offers a report of a foreign type, and finally opens the
// stored report and compares it with the totals and status rows taken from the live scan.
void MainToolsTest::ReportDatabaseSaveTwiceAndOpen()
{
    QFETCH(int, kind);
    // Skips this row alone; the rows for the other kinds still run.
    if (kind == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
        QSKIP("MariaDB server not installed (scripts/setup.sh installs it)");
    // The embedded database of this home (no data source named), or a server emptied first.
    std::string source, user_name, password;
    if (kind != OrvSqlTestEnv::SQLite) {
        std::string why = OrvSqlTestEnv::Get().Prepare(OrvSqlTestEnv::Kind(kind), &source, &user_name, &password);
        QVERIFY2(why.empty(), why.c_str());
        // A connection of its own, used only to empty the server. It goes out of scope with this
        // block, before the window is started.
        KLT_SqlTableExport clean(nullptr, nullptr, nullptr);
        std::string error;
        QVERIFY2(clean.Connect(source.c_str(), user_name.c_str(), password.c_str(), &error), error.c_str());
        // Tables left by an earlier run could hold other reports, and the list checked at the end
        // must show one only.
        QVERIFY(OrvSqlTestEnv::DropAllTables(clean.GetManager()));
    }
    Home home;
    QString root = MakeTree(home, "tree", 30, 2);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    Scan(w.get(), root);
    KLT_U32 files = w->GetSizeManager()->GetTotalFiles();
    KLT_U64 space = w->GetSizeManager()->GetTotalSpace();
    const QStringList status = EngineRows(w.get());

    // With the switch off, both ways to the database have to end in a message: opening the list of
    // reports here, and saving in format 4 below.
    w->GetUserConfig()->SetEnableOdbc(0);
    w->OpenReportDatabase();
    QVERIFY(boxes.Saw("In order to enable the reports database, open the 'Options' dialog\nand specify a valid ODBC data "
                      "source, user name and password."));
    // Format 4 writes to the database, so no path is given.
    SaveAs(w.get(), modal, 4, "", false);
    QVERIFY(boxes.Saw("In order to enable database export, open the 'Options' dialog"));

    w->GetUserConfig()->SetEnableOdbc(1);
    // For SQLite the three strings were not filled above, so the window gets them empty.
    w->GetUserConfig()->SetOdbcDataSource(source.c_str());
    w->GetUserConfig()->SetOdbcUser(user_name.c_str());
    w->GetUserConfig()->SetOdbcPassword(password.c_str());
    // Lets the next check demand that the save raised no message at all.
    boxes.seen.clear();
    SaveAs(w.get(), modal, 4, "", false);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join(";")));
    // The same report again, unchanged: it must be recognised and not stored as a second copy,
    // which the list further down confirms.
    SaveAs(w.get(), modal, 4, "", false);
    QVERIFY(boxes.Saw("Message|This report is already in the database."));

    // A report of another type is refused.
    KLT_SqlReportInfo other;
    other.SetReportId(7);
    other.SetReportType(201);
    modal.On<KLT_SqlReportsDlg>([&](KLT_SqlReportsDlg *d) {
        // Puts a hand-made report in place of the dialog's own choice. The object is a local of
        // the test and outlives the call, which is needed because only its address is handed over.
        d->m_chosenReport = &other;
        d->accept();
    });
    w->OpenReportDatabase();
    QVERIFY(boxes.Saw("Error|Unsupported report type."));
    // The refusal leaves the analysis on screen as it was.
    QCOMPARE(w->GetSizeManager()->GetTotalFiles(), files);

    // The stored report is listed with its texts and opens in the window with the same totals.
    QStringList listed;
    modal.On<KLT_SqlReportsDlg>([&](KLT_SqlReportsDlg *d) {
        // Takes three columns from each listed report. One report gives three texts, the title,
        // the host and the number of files; a second stored copy would give six and fail the
        // comparison.
        for (int i = 0; i < d->GetView()->topLevelItemCount(); ++i)
            for (int c : {0, 3, 4})
                listed << d->GetView()->topLevelItem(i)->text(c);
        // Accepted without picking a row, so the report opened is the one the dialog itself has
        // chosen.
        d->accept();
    });
    const QString host = QString::fromUtf8(w->GetSizeManager()->GetSizeReport()->GetHostName());
    w->GetSizeManager()->GetSizeReport()->SetSaved(1);
    w->OpenReportDatabase();
    QCOMPARE(listed, (QStringList{"Disk Space Analysis Report", host, QString::number(files)}));
    QCOMPARE(w->GetSizeManager()->GetTotalFiles(), files);
    QCOMPARE(w->GetSizeManager()->GetTotalSpace(), space);
    QVERIFY(w->GetSizeManager()->GetSizeReport()->IsLoaded());
    // The node is tested for null first, so a failed load ends in a failed check and not in a
    // crash.
    QVERIFY(w->GetCurrentNode() && w->GetCurrentNode()->GetItemCount() > 1);
    // The database keeps the results: the Process Status pane shows them.
    QCOMPARE(StatusPaneRows(w.get()), status);
}

// The second argument of LoadReport(), a number of files, decides the path, not the real size of
// the report: the tree has 25 files, yet 99999 takes the direct path and 100000 the one with the
// worker's dialog. The presence of a Cancel button tells the two apart.
void MainToolsTest::LoadReportTakesTwoPaths()
{
    Home home;
    QString root = MakeTree(home, "tree", 25);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    Scan(w.get(), root);
    KLT_U32 id = FirstStoredReport(w.get());
    QVERIFY(id != KLT_NO_ID);
    // The worker's dialog offers Cancel. A direct load that takes long (on a busy machine) shows
    // a wait without it: the load is held until that wait shows.
    Shown<KLT_ProgressDlgEx> progress(false, [](KLT_ProgressDlgEx *d) {
        for (QPushButton *button : d->findChildren<QPushButton *>())
            if (button->text() == "Cancel")
                return true;
        return false;
    });
    // Atomic because the GUI thread sets it while the loading thread polls it.
    std::atomic<bool> waited{false};
    // The assignment is also the result: the first dialog of this class to appear, with or without
    // Cancel, sets the flag and releases the held load.
    Shown<KLT_ProgressDlgEx> waits(false, [&waited](KLT_ProgressDlgEx *) { return waited = true; });
    // Clears the static hook on each way out, including the early return of a failed check. The
    // hook refers to a local flag, and this guard, being declared after that flag, is destroyed
    // before it.
    struct Unhook
    {
        ~Unhook() { KLT_SizeGui::s_reportLoadStarted = {}; }
    } unhook;
    KLT_SizeGui::s_reportLoadStarted = [&waited] {
        // Bounds the hold: if the wait never shows, the load goes on after the time limit and the
        // check of the flag fails, instead of the test hanging.
        QDeadlineTimer deadline(kLongWait);
        while (!waited && !deadline.hasExpired())
            std::this_thread::yield();
    };
    // Loaded into a report of its own, so the one shown in the window takes no part.
    KLT_SizeReport direct(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    QCOMPARE(w->LoadReport(id, 99999, &direct), 1);
    QVERIFY(waited);
    QCOMPARE(direct.GetTotalFiles(), 25u);
    QCOMPARE(progress.count, 0);
    KLT_SizeGui::s_reportLoadStarted = {};
    KLT_SizeReport worked(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    QCOMPARE(w->LoadReport(id, 100000, &worked), 1);
    QCOMPARE(progress.count, 1);
    QCOMPARE(worked.GetTotalFiles(), 25u);
    // One report is stored, as the list at the end shows, so an id 50 higher names nothing and the
    // load has to return 0.
    KLT_SizeReport missing(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    QCOMPARE(w->LoadReport(id + 50, 10, &missing), 0);
    // The stored reports of the index.
    int listed = 0;
    modal.On<KLT_SizeReportsDlg>([&](KLT_SizeReportsDlg *d) {
        listed = d->GetModel()->rowCount();
        d->reject();
    });
    w->ViewReports();
    QCOMPARE(listed, 1);
}

// A stored report loaded beside the window's own, on either path, leaves the GUI thread running
// its events: each load is held until the GUI thread has run one.
void MainToolsTest::SecondReportLoadsOffTheGuiThread()
{
    Home home;
    QString root = MakeTree(home, "tree", 25);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    Scan(w.get(), root);
    KLT_U32 id = FirstStoredReport(w.get());
    QVERIFY(id != KLT_NO_ID);
    // Reset for each load and set by an event on the GUI thread. It is atomic because the hook
    // reads it from the thread that loads.
    std::atomic<bool> gui_ran{false};
    std::atomic<int> loads{0}, unblocked{0};
    // Counts each load it is called for and separately those that were released by a GUI event. If
    // the load ran on the GUI thread, this loop would block the very event it waits for, and only
    // the first counter would go up.
    KLT_SizeGui::s_reportLoadStarted = [&] {
        ++loads;
        // 60 seconds at most, so a blocked GUI thread shows up as a wrong count and not as an
        // endless run.
        QDeadlineTimer deadline(60000);
        while (!gui_ran && !deadline.hasExpired())
            std::this_thread::yield();
        // Tested again because the loop also ends when the time runs out.
        if (gui_ran)
            ++unblocked;
    };
    // One value for each side of the limit between the direct path and the worker, so both are
    // covered.
    for (KLT_U32 files : {99999u, 100000u}) {
        gui_ran = false;
        // Only queued here. It can run no earlier than when LoadReport() lets the GUI thread
        // process events, and that is what the test wants to prove.
        QTimer::singleShot(0, [&] { gui_ran = true; });
        KLT_SizeReport second(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
        QCOMPARE(w->LoadReport(id, files, &second), 1);
        QCOMPARE(second.GetTotalFiles(), 25u);
        QVERIFY(second.IsSameContent(*w->GetSizeManager()->GetSizeReport()));
    }
    KLT_SizeGui::s_reportLoadStarted = {};
    // One load per pass of the loop, and both must have been released by the GUI event.
    QCOMPARE(loads.load(), 2);
    QCOMPARE(unblocked.load(), 2);
}

// Triggers the entries of the charts menu one by one and checks each chart that opens: two pages,
// titles made from the classification's description, the right kind of dialog and slices that add
// up to the directory's space.
void MainToolsTest::ChartsOfTheMenu()
{
    Home home;
    QString root = MakeTree(home, "tree", 36, 4);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    Scan(w.get(), root);
    QMenu menu;
    w->InitChartsMenu(&menu);
    // Taken once, since the charts do not move the window to another directory; each category
    // chart is measured against it.
    KLT_U64 total = w->GetCurrentNode()->GetTotalSpace();
    int shown = 0;
    for (QAction *action : menu.actions()) {
        // Separators carry no classification id.
        if (action->isSeparator())
            continue;
        KLT_U32 id = action->data().toUInt();
        std::vector<KLT_ChartPage> pages;
        bool bars = false;
        modal.On<KLT_ChartDlg>([&](KLT_ChartDlg *d) {
            pages = d->GetPages();
            // Null for any other chart dialog, so this records whether the bars variant was used;
            // it is compared further down with the chart type of the classification.
            bars = qobject_cast<KLT_BarsChartDlg *>(d) != nullptr;
            d->reject();
        });
        w->ChartsMenuTriggered(action);
        // The chart per directory has fixed titles and is not built from a classification, so the
        // category checks below do not apply to it.
        if (id == 116) {
            QCOMPARE(pages.size(), size_t(2));
            QCOMPARE(pages[0].title, QString("Disk Space Usage Per Directory"));
            QCOMPARE(pages[1].title, QString("Number of Files Per Directory"));
            ++shown;
            continue;
        }
        if (pages.empty())
            continue; // the user-name chart waits for the user names
        ++shown;
        QString description = QString::fromUtf8(VRM_GetClsModeDescription(id));
        QCOMPARE(pages.size(), size_t(2));
        QCOMPARE(pages[0].title, "Disk Space Usage Per " + description);
        QCOMPARE(pages[1].title, "Number of Files Per " + description);
        QCOMPARE(bars, VRM_GetClsModeChartType(id) == 1);
        // The series hold the categories of the current directory: together its whole space.
        double sum = 0;
        for (const KLT_ChartSlice &s : pages[0].slices)
            sum += s.value;
        // The values are floating point, so a difference below one byte is accepted.
        QVERIFY2(qAbs(sum - double(total)) < 1.0, qPrintable(QString::number(id)));
        if (id == 100) {
            QStringList names;
            for (const KLT_ChartSlice &s : pages[0].slices)
                names << s.name;
            // Checks a name from the tree's own files beside the slice that gathers the categories
            // not shown singly.
            QVERIFY2(names.contains("BIN") && names.contains("Other Categories"), qPrintable(names.join(",")));
        }
    }
    // The loop passes over charts that do not open, so this lower bound keeps the test from
    // succeeding when hardly any chart was seen.
    QVERIFY(shown >= 20);
    QVERIFY(!boxes.Saw("No data to display."));
}

void MainToolsTest::WizardRowsSetTitleAndRules()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    Modal modal;
    KLT_SizeCommand profile(w->GetUserConfig());
    // Pairs a wizard entry with the title and the rules it has to produce, in order. Entry 5, for
    // example, gives one rule of type 9 with operator 3, value 7 and unit 0; entry 16 gives two
    // rules, and entry 0 none, so that each file counts.
    const struct
    {
        KLT_U32 id;
        const char *title;
        std::vector<std::array<KLT_U64, 4>> rules; // type, operator, value, unit
    } rows[] = {
        {0, "All Files on the Computer", {}},
        {1, "Images, Graphics and Picture Files", {{14, 0, 0, 0}}},
        {4, "Archives, Backup and Disk Image Files", {{14, 0, 0, 0}}},
        {5, "Files Created During This Week", {{9, 3, 7, 0}}},
        {9, "Files Modified During This Month", {{10, 3, 30, 0}}},
        {13, "Files Last Accessed More Than 5 Years Ago", {{8, 2, 5, 3}}},
        {14, "Files With Long File Names", {{26, 2, 260, 0}}},
        {16, "Large Files Modified Long Time Ago", {{10, 2, 3, 3}, {7, 2, 10, 2}}},
        {17, "Large Files Accessed Long Time Ago", {{8, 2, 3, 3}, {7, 2, 10, 2}}},
        {19, "Files Created Today", {{9, 0, 0, 0}}},
        {21, "Files Last Accessed Today", {{8, 0, 0, 0}}},
    };
    for (const auto &row : rows) {
        // The same profile is used for all rows on purpose: each call has to clear the rules of
        // the one before. After entries 0, 1 and 4 a list that only grew would hold two rules
        // where one is expected.
        QCOMPARE(w->WizardSetupCommand(row.id, &profile), 1);
        QCOMPARE(QString(profile.GetReportTitle()), QString(row.title));
        auto *list = profile.GetSearchRules()->GetRuleList();
        QCOMPARE(list->Count(), KLT_U32(row.rules.size()));
        size_t i = 0;
        // The index moves along with the list. It stays within the expected rules because the two
        // counts were compared just before.
        for (auto *it = list->GetHead(); it; it = it->next, ++i) {
            auto *rule = static_cast<KLT_FileRule *>(it->GetValue());
            QCOMPARE(KLT_U64(rule->GetRuleType()), row.rules[i][0]);
            QCOMPARE(KLT_U64(rule->GetOperator()), row.rules[i][1]);
            // Rules of type 14 are plugin rules and carry names instead of a number, so value and
            // unit are not compared. The casts here are unchecked; the rule type, verified above,
            // is what makes them right.
            if (row.rules[i][0] == 14) {
                auto *plugin = static_cast<KLT_SearchRulePlugin *>(rule);
                QCOMPARE(QString(plugin->GetPluginName()), QString("Default File Classification Plugin"));
                QCOMPARE(QString(plugin->GetCategoryName()), QString(plugin->GetClassName()));
                continue;
            }
            auto *number = static_cast<KLT_SearchRuleNumber *>(rule);
            QCOMPARE(number->GetValue(), row.rules[i][2]);
            QCOMPARE(KLT_U64(number->GetUnit()), row.rules[i][3]);
        }
    }
    // The user's files: the name is asked; cancel abandons with the rules cleared.
    modal.On<KLT_EntryDlg>([](KLT_EntryDlg *d) { d->reject(); });
    QCOMPARE(w->WizardSetupCommand(18, &profile), 0);
    QCOMPARE(profile.GetSearchRules()->GetRuleList()->Count(), 0u);
    modal.On<KLT_EntryDlg>([](KLT_EntryDlg *d) {
        QCOMPARE(d->windowTitle(), QString("Enter User Name"));
        d->GetEdit(0)->setText("alice");
        d->accept();
    });
    QCOMPARE(w->WizardSetupCommand(18, &profile), 1);
    QCOMPARE(QString(profile.GetReportTitle()), QString("Files Owned By - alice"));
    // The head exists because the call returned 1 for an entry that adds an owner rule.
    auto *owner = static_cast<KLT_SearchRuleText *>(profile.GetSearchRules()->GetRuleList()->GetHead()->GetValue());
    QCOMPARE(owner->GetRuleType(), 21u);
    QCOMPARE(owner->GetOperator(), 0u);
    // The rule holds the name in upper case, while the title keeps it as it was typed.
    QCOMPARE(QString(owner->GetUserName()), QString("ALICE"));
    // Past the table: the rules are only cleared.
    QCOMPARE(w->WizardSetupCommand(22, &profile), 1);
    QCOMPARE(profile.GetSearchRules()->GetRuleList()->Count(), 0u);
}

// Gives the program a made-up mount table and checks which mount points the wizard takes as
// inputs: each local device once, at its first mount, with network and pseudo file systems left
// out.
void MainToolsTest::WizardAnalysesEachLocalVolumeOnce()
{
    Home home;
    QString a = MakeTree(home, "vol-a", 4), b = MakeTree(home, "vol-b", 6);
    // Two local volumes, a second mount of the first device, a network and a pseudo file system.
    QFile table(home.Path("mountinfo"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write(QString("30 1 8:1 / %1 rw - ext4 /dev/sda1 rw\n"
                        "31 1 8:2 / %2 rw - xfs /dev/sda2 rw\n"
                        "32 1 8:1 / %1/again rw - ext4 /dev/sda1 rw\n"
                        "33 1 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
                        "34 1 0:22 / /proc rw - proc proc rw\n")
                    .arg(a, b)
                    .toUtf8());
    table.close();
    // Set before the window starts, so it does not see the machine's real mounts.
    KLT_SetMountInfoOverride(table.fileName().toUtf8().constData());
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    QMenu menu;
    QAction *action = menu.addAction("Analyze Files Modified During This Year ...");
    action->setData(QVariant::fromValue<uint>(10));
    w->WizardActionTriggered(action);
    KLT_SizeCommand *wizard = nullptr;
    QVERIFY(w->GetUserConfig()->GetCommand("Disk Space Analysis Wizard", &wizard));
    QStringList inputs;
    for (auto *it = wizard->GetInputs()->GetHead(); it; it = it->next)
        inputs << QString(it->GetName());
    QCOMPARE(inputs, QStringList({a, b}));
    QCOMPARE(QString(wizard->GetReportTitle()), QString("Files Modified During This Year"));
    QCOMPARE(w->GetPendingProfileId(), wizard->GetId());
    // 4 + 6 files make 10. The count may get there while the analysis is still finishing, so its
    // end is awaited as well.
    QTRY_VERIFY_WITH_TIMEOUT(w->GetSizeManager()->GetTotalFiles() == 10 && AnalysisEnded(w.get()), kLongWait);
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsSavingReport(), kLongWait); // its report is stored behind the results
    // A second entry replaces the rules and the title; a cancelled user name starts nothing.
    KLT_U32 files = w->GetSizeManager()->GetTotalFiles();
    action->setData(QVariant::fromValue<uint>(18));
    modal.On<KLT_EntryDlg>([](KLT_EntryDlg *d) { d->reject(); });
    // Counted only after the first analysis has stored its report; otherwise that report arriving
    // late would look like the result of a second run.
    const KLT_U32 reports = w->GetReportManager()->GetReportCount();
    w->WizardActionTriggered(action);
    QCOMPARE(wizard->GetSearchRules()->GetRuleList()->Count(), 0u);
    // Nothing was posted: an analysis started by what is pending would run now, or have stored
    // its report.
    QCoreApplication::processEvents();
    QVERIFY(!w->IsRunning());
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports);
    QCOMPARE(w->GetSizeManager()->GetTotalFiles(), files);
    // The wizard ran twice and the list holds two commands, so the second run reused the command
    // of the first instead of adding a third.
    QCOMPARE(w->GetUserConfig()->GetCommandList()->Count(), 2u); // made once
    // The override is process-wide, so it is taken back for the tests that follow.
    KLT_SetMountInfoOverride(nullptr);
}

void MainToolsTest::NetworkSharesReplaceInputsAndRun()
{
    Home home;
    QString share = MakeTree(home, "nas-share", 7);
    QString other = MakeTree(home, "other", 2);
    // Presents an ordinary directory as the mount point of a network share, so the analysis can
    // run without a server.
    QString mounts = QString("40 1 0:50 / %1 rw - nfs4 nas:/export rw\n").arg(share);
    // The text is captured by value because the static source function lives on after this scope.
    KLT_SizeGui::NetEnumSources() = [mounts](KLT_NetEnumManager *m) {
        m->SetMountTable(mounts.toStdString());
        m->SetFstab("");
        m->SetGvfsDirectory("");
    };
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    SetInputs(w.get(), {other});
    // Cancelled at the share list: the inputs stay.
    modal.On<KLT_NetEnumModeDlg>([](KLT_NetEnumModeDlg *d) { d->accept(); });
    modal.On<KLT_SharesDlg>([](KLT_SharesDlg *d) { d->reject(); });
    w->AnalyzeNetwork();
    QCOMPARE(QString(DefaultProfile(w.get())->GetInputs()->GetHead()->GetName()), other);
    int rows = 0;
    modal.On<KLT_NetEnumModeDlg>([](KLT_NetEnumModeDlg *d) { d->accept(); });
    modal.On<KLT_SharesDlg>([&](KLT_SharesDlg *d) {
        QCOMPARE(d->windowTitle(), QString("Analyze Disk Space ..."));
        rows = d->GetView()->topLevelItemCount();
        d->accept();
    });
    w->AnalyzeNetwork();
    QCOMPARE(rows, 1);
    auto *inputs = DefaultProfile(w.get())->GetInputs();
    // The chosen share takes the place of the earlier input and is not added to it: the scan finds
    // 7 files, where keeping the other directory would make 9.
    QCOMPARE(inputs->Count(), 1u);
    QCOMPARE(QString(inputs->GetHead()->GetName()), share);
    QTRY_VERIFY_WITH_TIMEOUT(w->GetSizeManager()->GetTotalFiles() == 7 && AnalysisEnded(w.get()), kLongWait);
    // The servers view: the host with its share.
    int servers = 0;
    // With the servers button checked the next dialog is KLT_NetworkDlg and not the list of
    // shares, so the second handler is armed for that type.
    modal.On<KLT_NetEnumModeDlg>([](KLT_NetEnumModeDlg *d) {
        d->GetServersButton()->setChecked(true);
        d->accept();
    });
    modal.On<KLT_NetworkDlg>([&](KLT_NetworkDlg *d) {
        servers = d->GetView()->topLevelItemCount();
        // topLevelItem(0) is null in an empty view, so the children are looked at only when there
        // is a host.
        if (servers)
            QCOMPARE(d->GetView()->topLevelItem(0)->childCount(), 1);
        d->reject();
    });
    w->AnalyzeNetwork();
    QCOMPARE(servers, 1);
    // The static would otherwise feed the made-up mounts to later tests.
    KLT_SizeGui::NetEnumSources() = {};
}

void MainToolsTest::SlidesOfTheShownReport()
{
    Home home;
    QString root = MakeTree(home, "tree", 24, 2);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    // Called before any scan, to see the message for a window without results.
    w->ViewSlides();
    QVERIFY(boxes.Saw("Message|No analysis slides to display."));
    Scan(w.get(), root);
    int offered = 0, pages = 0;
    // The selection is accepted as the dialog offers it, then the slide view opens; its pages are
    // counted before it is closed.
    modal.On<KLT_SlidesSelectDlg>([&](KLT_SlidesSelectDlg *d) {
        offered = d->GetList()->count();
        d->accept();
    });
    modal.On<KLT_SlidesView>([&](KLT_SlidesView *d) {
        pages = int(d->GetPages().size());
        d->reject();
    });
    w->ViewSlides();
    QCOMPARE(offered, 14);
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
}

// Checks that cancelling the navigator leaves the inputs alone and that accepting it replaces them
// with the checked directories, then starts the analysis.
void MainToolsTest::NavigatorReplacesInputsAndRuns()
{
    Home home;
    QString root = MakeTree(home, "picked", 9, 2);
    QString other = MakeTree(home, "other", 3);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    SetInputs(w.get(), {other});
    modal.On<KLT_FileNavigatorDlg>([](KLT_FileNavigatorDlg *d) { d->reject(); });
    w->OpenFileNavigator();
    QCOMPARE(QString(DefaultProfile(w.get())->GetInputs()->GetHead()->GetName()), other);
    modal.On<KLT_FileNavigatorDlg>([&](KLT_FileNavigatorDlg *d) {
        QCOMPARE(d->windowTitle(), QString("Select Disks or Directories to Analyze"));
        d->GetModel()->SetChecked(root, true);
        d->GetModel()->SetChecked(root + "/dir1", true); // inside a checked one: left out
        d->accept();
    });
    w->OpenFileNavigator();
    auto *inputs = DefaultProfile(w.get())->GetInputs();
    QCOMPARE(inputs->Count(), 1u);
    QCOMPARE(QString(inputs->GetHead()->GetName()), root);
    QCOMPARE(inputs->GetHead()->GetValue(), 0u);
    // 9 + 2 = 11 files, all from the picked directory; the 3 files of the earlier input no longer
    // count.
    QTRY_VERIFY_WITH_TIMEOUT(w->GetSizeManager()->GetTotalFiles() == 11 && AnalysisEnded(w.get()), kLongWait);
}

void MainToolsTest::ToolbarAndFileManagerActionFromOptions()
{
    Home home;
    // Sends the desktop entry into the test's home instead of the user's own data directory, so it
    // is set before the window starts.
    qputenv("XDG_DATA_HOME", home.Path("data").toUtf8());
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Modal modal;
    // Opens the options dialog, sets the row with the given name and accepts. A name that matches
    // no row changes nothing, so the checks after each call are what show that the option was
    // found.
    auto setOption = [&](const char *name, bool on) {
        modal.On<VRM_OptionsDlg>([=](VRM_OptionsDlg *d) {
            auto *view = d->GetAdvancedView();
            for (int i = 0; i < view->topLevelItemCount(); ++i)
                if (view->topLevelItem(i)->text(0) == name)
                    view->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
            d->accept();
        });
        w->AdvancedOptions();
    };
    // isVisible() is true only if the parents are shown too, so the toolbar cannot be tested on a
    // hidden window.
    w->show();
    QVERIFY(w->GetToolBar()->isVisible());
    setOption("Show Main Toolbar", false);
    QVERIFY(!w->GetToolBar()->isVisible());
    setOption("Show Main Toolbar", true);
    QVERIFY(w->GetToolBar()->isVisible());

    QString entry = home.Path("data/applications/orvandi-analyze.desktop");
    setOption("Enable Windows Shell Extension", true);
    QVERIFY(QFile::exists(entry));
    QCOMPARE(w->GetUserConfig()->GetAdvancedOption("Enable Windows Shell Extension"), 1);
    setOption("Enable Windows Shell Extension", false);
    QVERIFY(!QFile::exists(entry));
    // A data directory that cannot take the entry: the warning, and the option stays off.
    QDir(home.Path("data")).removeRecursively();
    QDir().mkpath(home.Path("data"));
    // A plain file where the directory should be makes it impossible to create the directory, and
    // this works for root too, whom missing permissions would not stop.
    QFile blocker(home.Path("data/applications"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setOption("Enable Windows Shell Extension", true);
    QVERIFY(boxes.Saw("Error|Not enough permissions to enable the shell extension.\nStart the program as Administrator and "
                      "try again."));
    QCOMPARE(w->GetUserConfig()->GetAdvancedOption("Enable Windows Shell Extension"), 0);
    // A second configuration object reads the option back from storage, which shows that off was
    // saved and not just set in memory.
    KLT_SizeConfigUser saved(w->GetProductConfig(), nullptr);
    QVERIFY(saved.Init(w->GetProductConfig(), nullptr));
    QCOMPARE(saved.LoadConfig(w->GetProductConfig()), VRM_LOAD_OK);
    QCOMPARE(saved.GetAdvancedOption("Enable Windows Shell Extension"), 0);
    // Cancel changes nothing.
    modal.On<VRM_OptionsDlg>([](VRM_OptionsDlg *d) { d->reject(); });
    w->AdvancedOptions();
    qunsetenv("XDG_DATA_HOME");

    // What the action starts: "--analyze" and the directories become a private shell command file.
    QByteArray a = home.Path("a b").toUtf8(), b = home.Path("x\"$y").toUtf8();
    // Arrays and not literals, because argv takes pointers to writable characters.
    char arg0[] = "orvmain", arg1[] = "--analyze";
    char *argv[] = {arg0, arg1, a.data(), b.data()};
    QCOMPARE(w->ParseCommandLine(4, argv), 1);
    char shell[4096] = {};
    // The parser leaves the path of the file it wrote in the parameter named shell, and the checks
    // below open the file through it.
    QVERIFY(w->GetParams()->GetField("shell", shell, sizeof shell));
    KLT_ConfigObj file("ShellCommand", nullptr);
    KLT_U32 error = 0;
    QVERIFY(file.Load(shell, KLT_GetDck(), &error));
    KLT_ConfigObj *inputs = nullptr;
    QVERIFY(file.GetConfigObj("Inputs", &inputs));
    QStringList paths;
    // Each child of Inputs is itself an object with a Path field, so the children are walked in
    // order and the order of the arguments is checked along with the names.
    for (KLT_Field *f = inputs->GetHead(); f; f = f->GetNext()) {
        char path[4096] = {};
        QVERIFY(static_cast<KLT_ConfigObj *>(f)->GetField("Path", path, sizeof path));
        paths << QString::fromUtf8(path);
    }
    QCOMPARE(paths, QStringList({QString(a), QString(b)}));
    struct stat st = {};
    QCOMPARE(stat(shell, &st), 0);
    // 0077 covers the permission bits of group and others; none of them may be set.
    QCOMPARE(st.st_mode & 0077, 0u);
    char bare[] = "--analyze";
    char *none[] = {arg0, bare};
    // The option without a directory is refused with 0.
    QCOMPARE(w->ParseCommandLine(2, none), 0);
}

void MainToolsTest::ConfigurationExportImport()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Files dialogs;
    KLT_SizeConfigUser *config = w->GetUserConfig();
    // A recognisable value: it is exported, overwritten with 99 below, and can come back only from
    // the backup.
    config->SetMaxLogMessage(4321);
    dialogs.answer = home.Path("backup.msx");
    w->ExportConfiguration();
    QCOMPARE(dialogs.lastCaption, QString("Export Configuration"));
    QCOMPARE(dialogs.lastFilter, QString("(*.msx)"));
    QVERIFY(dialogs.lastOffered.endsWith(" Config.msx"));
    QVERIFY(boxes.Saw("Message|Product configuration exported."));
    struct stat st = {};
    QCOMPARE(stat(home.Path("backup.msx").toUtf8().constData(), &st), 0);
    // Must be exactly read and write for the owner: the backup also carries passwords, even if
    // sealed.
    QCOMPARE(st.st_mode & 0777, 0600u);

    config->SetMaxLogMessage(99);
    w->ImportConfiguration();
    QVERIFY(boxes.Saw("Warning|The current product configuration will be lost.\nAre you sure you want to continue?"));
    QVERIFY(boxes.Saw("Message|Product configuration imported."));
    QCOMPARE(config->GetMaxLogMessage(), 4321u);

    // On a computer without the backup's key: the passwords it cannot open are named, and
    // those in use stay as they were.
    config->SetEmailPassword("mail-secret");
    config->SetOdbcPassword("odbc-secret");
    boxes.seen.clear();
    dialogs.answer = home.Path("sealed.msx");
    w->ExportConfiguration();
    QVERIFY(boxes.Saw("Message|Product configuration exported."));
    QCOMPARE(unlink(config->GetSecretKeyFile()), 0); // another computer's key from here on
    // One password in use is filled and the other empty, to show that neither is replaced when the
    // backup's own cannot be opened.
    config->SetEmailPassword("mail-in-use");
    config->SetOdbcPassword("");
    boxes.seen.clear();
    w->ImportConfiguration();
    QVERIFY2(boxes.Saw("Warning|Product configuration imported.\n\nThese passwords of the backup could not be opened on "
                       "this computer (they were sealed with another computer's key) and must be entered again:\n"
                       "EmailPassword\nOdbcPassword"),
             qPrintable(boxes.seen.join(";")));
    QCOMPARE(QString(config->GetEmailPassword()), QString("mail-in-use"));
    QCOMPARE(QString(config->GetOdbcPassword()), QString(""));
    dialogs.answer = home.Path("backup.msx");

    // Another kind of file or another product: refused, nothing changed.
    for (const char *field : {"FileType", "ProductType"}) {
        // Starts from the valid backup and changes a single field, so a refusal can be due only to
        // that field.
        KLT_ConfigObj obj("UserConfig", nullptr);
        KLT_U32 error = 0;
        QVERIFY(obj.Load(home.Path("backup.msx").toUtf8().constData(), KLT_GetDck(), &error));
        // Removed before it is added again, so the file does not hold the field twice.
        obj.RemoveField(field);
        obj.AddField(field, KLT_U32(1012), 0);
        QString path = home.Path(QString("%1.msx").arg(field));
        QVERIFY(obj.Save(path.toUtf8().constData(), KLT_GetDck(), &error));
        config->SetMaxLogMessage(77);
        boxes.seen.clear();
        dialogs.answer = path;
        w->ImportConfiguration();
        QCOMPARE(config->GetMaxLogMessage(), 77u);
        // Both success texts, the message and the warning about passwords, contain this word, so
        // neither may have appeared.
        QVERIFY(!boxes.Saw("imported"));
    }
    // Cancel at the warning asks for no file.
    int asked = dialogs.asked;
    boxes.answer = QMessageBox::Cancel;
    w->ImportConfiguration();
    QCOMPARE(dialogs.asked, asked);
}

// Makes the same edits twice, once cancelled and once accepted, so the difference in the stored
// sound comes from how the dialog was closed and from nothing else.
void MainToolsTest::SoundListAcceptedAndCancelled()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    Modal modal;
    KLT_SoundList *sounds = w->GetUserConfig()->GetSoundList();
    QVERIFY(sounds->Count() > 0);
    KLT_Sound *first = sounds->GetHead()->GetValue();
    QCOMPARE(first->IsEnabled(), 0);
    modal.On<KLT_SoundListDlg>([](KLT_SoundListDlg *d) {
        d->GetView()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        d->GetView()->topLevelItem(0)->setText(1, "/tmp/none.wav");
        d->reject();
    });
    w->NotificationSounds();
    // Fetched through the list again, so the check also holds if the dialog replaces the list's
    // entries.
    QCOMPARE(sounds->GetHead()->GetValue()->IsEnabled(), 0);
    modal.On<KLT_SoundListDlg>([](KLT_SoundListDlg *d) {
        d->GetView()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        d->GetView()->topLevelItem(0)->setText(1, "/tmp/none.wav");
        d->accept();
    });
    w->NotificationSounds();
    QCOMPARE(sounds->GetHead()->GetValue()->IsEnabled(), 1);
    QCOMPARE(QString(sounds->GetHead()->GetValue()->GetFileName()), QString("/tmp/none.wav"));
}

void MainToolsTest::NetworkDrivesRememberedOnce()
{
    Home home;
    // A gio on PATH that records its arguments and its standard input.
    QString bin = home.Path("bin");
    QDir().mkpath(bin);
    QFile script(bin + "/gio");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writes one argument per line and appends, so several calls add up in the same files. It ends
    // with 0, which the program takes as a successful mount.
    script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1/args'\ncat >> '%1/stdin'\nexit 0\n").arg(home.Path("")).toUtf8());
    script.close();
    // Without the execute bit the search through PATH would pass over the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray path = qgetenv("PATH");
    // Placed in front so that it is found before an installed gio; the old value stays behind it
    // because the script itself needs cat.
    qputenv("PATH", bin.toUtf8() + ":" + path);
    auto w = StartWindow();
    QVERIFY(w);
    Modal modal;
    // Fills in the connect dialog and opens it. A null user leaves the log-in unchecked and its
    // two fields untouched.
    auto connectDrive = [&](const char *share, const char *user, const char *password) {
        modal.On<KLT_ConnectNetworkDriveDlg>([=](KLT_ConnectNetworkDriveDlg *d) {
            d->GetShareEdit()->setText(share);
            d->GetLoginCheck()->setChecked(user != nullptr);
            if (user) {
                d->GetUserEdit()->setText(user);
                d->GetPasswordEdit()->setText(password);
            }
            d->accept();
        });
        w->ConnectNetworkDrive();
    };
    KLT_NetDiskList *drives = w->GetUserConfig()->GetNetDiskList();
    connectDrive("smb://NAS/Data", "alice", "pa55-word");
    QCOMPARE(drives->Count(), 1u);
    connectDrive("smb://other/x", nullptr, nullptr);
    QCOMPARE(drives->Count(), 2u);
    // A new drive goes behind the ones already known, so the first is still at the head.
    QCOMPARE(QString(drives->GetHead()->GetValue()->GetShareName()), QString("smb://NAS/Data"));
    // A known drive given in other case moves to the head instead of being added again.
    connectDrive("SMB://OTHER/X", nullptr, nullptr);
    QCOMPARE(drives->Count(), 2u);
    // The entry keeps the spelling it was first added with; only its position changes.
    QCOMPARE(QString(drives->GetHead()->GetValue()->GetShareName()), QString("smb://other/x"));
    // The remembered log-in is stored with its password sealed, never in the clear.
    QString stored = QString::fromUtf8(w->GetUserConfig()->GetConfigFileName());
    // Reads the file again at each call, since the configuration is rewritten in between.
    auto storedText = [&] {
        QFile file(stored);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QByteArray text = storedText();
    // Checked first because an unreadable file gives an empty text, which would satisfy the check
    // for the missing password as well.
    QVERIFY(text.contains("smb://NAS/Data"));
    QVERIFY(!text.contains("pa55-word"));
    QVERIFY(text.contains("sealed:1:"));
    {
        VRM_Config *config = w->GetUserConfig()->GetConfig();
        // Loads the stored file into a new object, as the next start would, to prove that the
        // sealed password can be opened again and that the drive is found whatever its case.
        KLT_SizeConfigUser restarted(config, nullptr);
        QVERIFY(restarted.Init(config, stored.toUtf8().constData()));
        QCOMPARE(restarted.LoadConfig(config), VRM_LOAD_OK);
        KLT_NetDisk *nas = nullptr;
        QVERIFY(restarted.GetNetDiskList()->GetDiskNoCase("smb://nas/data", &nas));
        QCOMPARE(QString(nas->GetPassword()), QString("pa55-word"));
    }
    // A reconnect names the drive only: its log-in fills in and the remembered password is used.
    modal.On<KLT_ConnectNetworkDriveDlg>([](KLT_ConnectNetworkDriveDlg *d) {
        // Typing the share is what fills in the log-in, so the fields are read after it. The
        // password box stays empty even though a password is remembered.
        d->GetShareEdit()->setText("smb://nas/data");
        QVERIFY(d->GetLoginCheck()->isChecked());
        QCOMPARE(d->GetUserEdit()->text(), QString("alice"));
        QVERIFY(d->GetPasswordEdit()->text().isEmpty());
        d->accept();
    });
    w->ConnectNetworkDrive();
    QCOMPARE(drives->Count(), 2u);
    qputenv("PATH", path);
    QFile args(home.Path("args")), input(home.Path("stdin"));
    QVERIFY(args.open(QIODevice::ReadOnly) && input.open(QIODevice::ReadOnly));
    QByteArray argText = args.readAll();
    // Command lines can be read by other users in the process list, so the password has to go
    // through standard input.
    QVERIFY(!argText.contains("pa55-word"));
    // Three lines per log-in: the user, an empty line and the password. They appear twice, for the
    // first connection and for the reconnect; the two connections without a log-in fed nothing.
    QCOMPARE(input.readAll(), QByteArray("alice\n\npa55-word\nalice\n\npa55-word\n"));
    // Forgetting the drive drops its sealed password from the stored file.
    modal.On<KLT_NetDiskListDlg>([](KLT_NetDiskListDlg *d) {
        QCOMPARE(d->GetView()->topLevelItemCount(), 2);
        // value(0) gives null when nothing matches, which the next check catches.
        QTreeWidgetItem *nas = d->GetView()->findItems("smb://NAS/Data", Qt::MatchExactly).value(0);
        QVERIFY(nas);
        d->GetView()->setCurrentItem(nas);
        // The button acts on the current row, so that is set first. The dialog is then closed with
        // reject() and the drive is gone all the same, so the removal takes effect at the click.
        for (QPushButton *button : d->findChildren<QPushButton *>())
            if (button->text() == "Remove")
                QTest::mouseClick(button, Qt::LeftButton);
        d->reject();
    });
    w->ManageNetworkDrives();
    QCOMPARE(drives->Count(), 1u);
    text = storedText();
    QVERIFY(!text.contains("smb://NAS/Data"));
    QVERIFY(!text.contains("sealed:1:"));
}

void MainToolsTest::ItemAndCategorySqlExportsIntoServers_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("MariaDB") << int(OrvSqlTestEnv::MariaDB);
    QTest::newRow("PostgreSQL") << int(OrvSqlTestEnv::PostgreSQL);
}

// Exports selected items and then selected categories from the window into a real server, and
// reads the tables back over a second connection. The file names hold a quote, a semicolon and a
// blank to test that they survive the SQL.
void MainToolsTest::ItemAndCategorySqlExportsIntoServers()
{
    QFETCH(int, kind);
    if (kind == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
        QSKIP("MariaDB server not installed (scripts/setup.sh installs it)");
    std::string source, user_name, password;
    std::string why = OrvSqlTestEnv::Get().Prepare(OrvSqlTestEnv::Kind(kind), &source, &user_name, &password);
    QVERIFY2(why.empty(), why.c_str());
    Home home;
    QString root = home.Path("maria");
    QDir().mkpath(root + "/sub dir");
    // The sizes differ so that the categories can be told apart and ordered by space: 100, 600 and
    // 300 bytes. The first element names the pair type for the others.
    for (auto [name, size] : {std::pair<const char *, int>{"it's.o'k", 100}, {"semi;colon.txt", 600}, {"sub dir/x.bin", 300}}) {
        QFile f(root + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    auto w = StartWindow();
    QVERIFY(w);
    Scan(w.get(), root);
    KLT_SizeConfigUser *user = w->GetUserConfig();
    user->SetEnableOdbc(1);
    user->SetOdbcDataSource(source.c_str());
    user->SetOdbcUser(user_name.c_str());
    user->SetOdbcPassword(password.c_str());
    // Separate from the connection the window opens for itself, so it sees only what has really
    // arrived on the server.
    KLT_SqlTableExport check(user->GetConfig(), user, nullptr);
    std::string error;
    QVERIFY2(check.Connect(user->GetOdbcDataSource(), user->GetOdbcUser(), user->GetOdbcPassword(), &error), error.c_str());
    // The check for no tables and the row counts below need an empty database to start from.
    QVERIFY(OrvSqlTestEnv::DropAllTables(check.GetManager()));
    Modal modal;
    Boxes boxes;
    // Only arms the answer for the dialog that asks for the table name; the export has to be
    // called right after it.
    auto tableName = [&](const char *name) {
        modal.On<KLT_EntryDlg>([name](KLT_EntryDlg *e) {
            e->GetEdit(0)->setText(name);
            e->accept();
        });
    };
    // Gives -1 when the statement fails, so a missing table is not mistaken for an empty one. The
    // name goes into the SQL as it stands, which is fine for the fixed names used here.
    auto count = [&](const char *table) {
        KLT_SqlStatement st(check.GetManager());
        if (!st.Prepare((std::string("SELECT COUNT(*) FROM ") + table).c_str()) || !st.Execute() || st.Fetch() != 1)
            return KLT_I64(-1);
        return st.GetInt(1);
    };

    // Items: a name with a blank or ";", a name of the reports database's own tables and a key
    // word are refused before anything reaches the server; the table is made once with its own
    // ids and reused by the second export.
    QAbstractItemModel *model = w->GetSizeView()->model();
    int quoted = RowOf(model, 1, "it's.o'k"), semi = RowOf(model, 1, "semi;colon.txt");
    QVERIFY(quoted >= 0 && semi >= 0);
    SelectRows(w->GetSizeView(), {quoted, semi});
    for (const char *bad : {"a b", "x;DROP TABLE t", "rp_0_users", "order"}) {
        boxes.seen.clear();
        tableName(bad);
        w->ExportToDatabase();
        QVERIFY2(boxes.Saw("Error|The table name is not valid."), qPrintable(boxes.seen.join(";")));
        // The two names with a blank or a semicolon fail on their form, so only the general
        // message is expected. The names rp_0_users and order are well formed and must also be
        // reported as reserved.
        if (std::string(bad).find_first_of(" ;") == std::string::npos)
            QVERIFY2(boxes.Saw(QString("The table name \"%1\" is reserved").arg(bad)), qPrintable(boxes.seen.join(";")));
    }
    // None of the four refused names may have left a table behind.
    QVERIFY(OrvSqlTestEnv::ListTables(check.GetManager()).empty());
    for (int round = 1; round <= 2; ++round) {
        boxes.seen.clear();
        tableName("items");
        w->ExportToDatabase();
        QVERIFY2(boxes.Saw("Message|2 Items Exported to SQL Database"), qPrintable(boxes.seen.join(";")));
        // Two selected items per round: 2 rows after the first and 4 after the second, which shows
        // that the table was reused and not made anew.
        QCOMPARE(count("items"), KLT_I64(2 * round));
    }
    {
        KLT_SqlStatement st(check.GetManager());
        QVERIFY(st.Prepare("SELECT id, type, files, space, name FROM items ORDER BY id") && st.Execute());
        QStringList names;
        std::vector<KLT_I64> ids;
        while (st.Fetch() == 1) {
            std::string type, name;
            // Result columns are counted from 1: the id is 1, the type 2 and the name 5.
            ids.push_back(st.GetInt(1));
            st.GetText(2, &type);
            st.GetText(5, &name);
            QCOMPARE(QString::fromStdString(type), QString("FILE"));
            // Names are stored in an encoded form, so they are decoded before being compared with
            // the path on disk.
            names << QString::fromStdString(KLT_SqlDecodeText(name));
        }
        // The server counts the ids itself (it may leave gaps between two batches).
        QCOMPARE(ids.size(), size_t(4));
        QVERIFY(ids[0] > 0 && ids[0] < ids[1] && ids[1] < ids[2] && ids[2] < ids[3]);
        // One row from each round for the same file.
        QCOMPARE(names.count(root + "/it's.o'k"), 2);
        QCOMPARE(names.count(root + "/semi;colon.txt"), 2);
    }

    // Categories: the extension of a quoted name kept as it is.
    QComboBox *combo = w->GetCategoryCombo();
    combo->setCurrentIndex(combo->findData(100));
    // Idle alone could still describe the classification before the switch, so the wait also asks
    // for a row that only the new one has.
    QTRY_VERIFY_WITH_TIMEOUT(w->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE &&
                                 RowOf(w->GetClsView()->model(), 1, "O'K") >= 0, kLongWait);
    QAbstractItemModel *cls = w->GetClsView()->model();
    SelectRows(w->GetClsView(), {RowOf(cls, 1, "O'K"), RowOf(cls, 1, "TXT")});
    boxes.seen.clear();
    tableName("cats");
    w->ClsExportToDatabase();
    QVERIFY2(boxes.Saw("Selected categories exported to the SQL database."), qPrintable(boxes.seen.join(";")));
    KLT_SqlStatement st(check.GetManager());
    // Sorted by space, so the order is known: O'K with 100 bytes first, then TXT with 600.
    QVERIFY(st.Prepare("SELECT id, category, fcount, dspace FROM cats ORDER BY dspace") && st.Execute());
    QCOMPARE(st.Fetch(), 1);
    std::string category;
    st.GetText(2, &category);
    QVERIFY(st.GetInt(1) > 0);
    QCOMPARE(QString::fromStdString(KLT_SqlDecodeText(category)), QString("O'K"));
    // One file of 100 bytes is in this category.
    QCOMPARE(st.GetInt(3), KLT_I64(1));
    QCOMPARE(st.GetInt(4), KLT_I64(100));
    QCOMPARE(st.Fetch(), 1);
    st.GetText(2, &category);
    QCOMPARE(QString::fromStdString(KLT_SqlDecodeText(category)), QString("TXT"));
    QCOMPARE(st.GetInt(4), KLT_I64(600));
    // No third row: the category of the 300-byte file was not selected and must not be exported.
    QCOMPARE(st.Fetch(), 0);
}

int main(int argc, char **argv)
{
    // The ODBC driver and source files of the test, set before the driver manager first reads them.
    OrvSqlTestEnv::Get();
    QApplication app(argc, argv);
    MainToolsTest test;
    // The result is the number of failed tests, so the process ends with 0 only if none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "maintools_test.moc"
