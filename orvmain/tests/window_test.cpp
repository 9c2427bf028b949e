#include "KLT_BarDelegate.h"
#include "KLT_CatReport.h"
#include "KLT_ChartDlg.h"
#include "KLT_EntryDlg.h"
#include "KLT_FirstStartDlg.h"
#include "KLT_Format.h"
#include "KLT_MessageBox.h"
#include "KLT_PathLabel.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewCommand.h"
#include "KLT_SizeSideBar.h"
#include "KLT_StatusWidgets.h"
#include "KLT_SizeViewLoader.h"
#include "KLT_TextTools.h"
#include "KLT_ViewLimitDlg.h"
#include "VRM_ProcManager.h"
#include "VRM_UpdateNotice.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBarSeries>
#include <QChart>
#include <QChartView>
#include <QPieSeries>
#include <QPieSlice>
#include <QComboBox>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <atomic>
#include <thread>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui_fixture.h"

using namespace orv_test;

namespace {

// A menu entry's text as it reads: without the "&" that marks its Alt key and without the
// shortcut column (the text after a tab).
QString ShownText(const QAction *a)
{
    return a->text().section('\t', 0, 0).replace(QRegularExpression("&(.)"), "\\1");
}

QStringList MenuRows(QMenu *menu)
{
    QStringList rows;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            rows << "-";
        else
            rows << ShownText(a) + "|" + a->property("resource").toString().remove(":/images/");
    }
    return rows;
}

// The shortcut column of a menu's entries, by the text they show ("" where none shows).
QMap<QString, QString> MenuKeys(QMenu *menu)
{
    QMap<QString, QString> keys;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            keys[ShownText(a)] = a->text().section('\t', 1);
    return keys;
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT
private slots:
    void MenusToolbarAndCombo();
    void LayoutsCycleAndNameColumns();
    void ConfiguredShortcuts();
    void HelpShipsWithTheProgram();
    void ScanFromAnalyzeShowsLiveRowsPauseAndReady();
    void StopQuestionNoThenYes();
    void EmptyTreeStoresNoReport();
    void MemoryGuardCancels();
    void ExecuteProfileLookup();
    void DamagedUserConfigurationIsKeptAndReset();
    void ClosingKeepsWhatOtherProgramsSaved();
    void CloseDuringScan();
    void SaveLastLayout();
    void ProcessDialogFollowsAScan();
    void ScreenNumbersFollowTheLocale();
    void CommandLineModesAndExitStatus();
    void ShellFileReplacesDefaultInputs();
    void UpdatePackageOnlyInsideTheUpdateDirectory();
    void UnreadableInputCompletesWithErrors();
    void FirstStartDialogAndConsole();
    void ChartAndEntryDialogs();
    void BarChartLabelsWholeAndAtTheirBars();
    void UpdateNoticeForANewerVersion();
    void LargeDirectoryThroughTheViewLoader();
    void ResultsShowWhileTheReportIsSaved();
    void ResultsShowWhenTheEngineEndsWithoutAPoll();
    void CloseWaitsForTheReportSave();
    void SelectionsAreRangesOfWholeRows();
    void ManySelectedRangesRepaintTheViewOnce();
    void LargeFreedBlocksGoBackToTheSystem();
};

void WindowTest::MenusToolbarAndCombo()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    QList<QAction *> menus = w->menuBar()->actions();
    QCOMPARE(menus.size(), 4);
    QCOMPARE(menus[0]->text(), QString("&File"));
    QCOMPARE(menus[1]->text(), QString("&Command"));
    QCOMPARE(menus[2]->text(), QString("&Tools"));
    QCOMPARE(menus[3]->text(), QString("&Help"));
    QCOMPARE(MenuRows(menus[0]->menu()), QStringList({"Load Orvandi Report ...|folder_16px.png",
                                                       "Open Report Database ...|database_16px.png", "-",
                                                       "Backup Configuration ...|save_16px.png",
                                                       "Restore Configuration ...|", "-", "Exit|"}));
    QCOMPARE(MenuRows(menus[1]->menu()),
             QStringList({"Analyze Disk Space ...|orvmain_16px.png", "Pause Operation ...|pause_16px.png",
                          "Stop Operation ...|stop_16px.png", "-", "Analyze Local Disks ...|server_16px.png",
                          "Analyze Network Servers ...|network_drive_16px.png", "-",
                          "Classify Analysis Results ...|plugin_16px.png", "Search Analysis Results ...|search_16px.png",
                          "Save Analysis Report ...|save_16px.png", "Open in Explorer ...|dir_16px.png", "-",
                          "View Slides ...|slides_16px.png", "View Reports ...|reports_16px.png",
                          "View Pie Charts|chart_16px.png", "View Top Files|profile_16px.png", "-",
                          "View Analysis Actions ...|action_16px.png", "-", "Copy to Directory ...|file_copy_16px.png",
                          "Move to Directory ...|file_move_16px.png", "-", "Compress and Copy To ...|gzip_copy_16px.png",
                          "Compress and Move To ...|gzip_move_16px.png", "-", "Delete Selected ...|file_delete_16px.png",
                          "-", "Go Up|gau_16px.png"}));
    QCOMPARE(MenuRows(menus[2]->menu()),
             QStringList({"Switch Layout|layouts_16px.png", "-", "Connect Network Drive ...|network_drive_16px.png",
                          "Manage Network Drives ...|", "-", "View Message Console ...|error_log_16px.png",
                          "Notification Sounds ...|sound_16px.png", "Manage Plugins ...|plugin_16px.png", "-",
                          "Advanced Options ...|options_16px.png"}));
    // No menu action has a shortcut of its own; every icon is a real picture; each entry marks
    // one Alt key, none twice in a menu (nor among the menu bar's titles).
    QSet<QChar> titleKeys;
    for (QAction *m : menus) {
        QSet<QChar> altKeys;
        for (QAction *a : m->menu()->actions() + QList<QAction *>{m}) {
            if (a->isSeparator())
                continue;
            QVERIFY(a->shortcut().isEmpty());
            if (!a->property("resource").toString().isEmpty())
                QVERIFY2(!a->icon().pixmap(16, 16).isNull(), qPrintable(a->text()));
            const QString text = a->text().section('\t', 0, 0);
            QCOMPARE(text.count('&'), 1);
            const QChar key = text.at(text.indexOf('&') + 1).toLower();
            QSet<QChar> &seen = a == m ? titleKeys : altKeys;
            QVERIFY2(!seen.contains(key), qPrintable(a->text()));
            seen.insert(key);
        }
    }
    // The user's keys show beside the commands they run, as the help lists them.
    QMap<QString, QString> fileKeys = MenuKeys(menus[0]->menu()), commandKeys = MenuKeys(menus[1]->menu());
    QCOMPARE(fileKeys.value("Load Orvandi Report ..."), QString("Ctrl+O"));
    QCOMPARE(fileKeys.value("Exit"), QString("Ctrl+Q"));
    QCOMPARE(fileKeys.value("Backup Configuration ..."), QString());
    QCOMPARE(commandKeys.value("Analyze Disk Space ..."), QString("F5"));
    QCOMPARE(commandKeys.value("Pause Operation ..."), QString("F6"));
    QCOMPARE(commandKeys.value("Stop Operation ..."), QString("F8"));
    QCOMPARE(commandKeys.value("Save Analysis Report ..."), QString("Ctrl+S"));
    QCOMPARE(MenuKeys(menus[3]->menu()).value("Help ..."), QString("F1"));
    QVERIFY(!w->GetPauseAction()->isEnabled());
    QVERIFY(!w->GetStopAction()->isEnabled());

    // Charts: 22 entries in 7 groups, each followed by a separator.
    QMenu *charts = menus[1]->menu()->actions()[14]->menu();
    QStringList chartRows = MenuRows(charts);
    QCOMPARE(chartRows.size(), 29);
    QCOMPARE(chartRows.count("-"), 7);
    QCOMPARE(chartRows.last(), QString("-"));
    QCOMPARE(chartRows[7], QString("Disk Space Per User Group...|user_16px.png"));
    QList<uint> ids;
    for (QAction *a : charts->actions())
        if (!a->isSeparator())
            ids << a->data().toUInt();
    QCOMPARE(ids, QList<uint>({116, 101, 100, 102, 115, 103, 124, 104, 105, 106, 107, 108, 109, 130, 131, 132, 117, 118,
                               119, 121, 122, 123}));

    // Toolbar: texts, tool tips, separators, kept buttons.
    QStringList tools;
    for (QAction *a : w->GetToolBar()->actions())
        tools << (a->isSeparator() ? QString("-") : a->text() + "|" + a->toolTip());
    QCOMPARE(tools, QStringList({"Analyze|Analyze Disk Space", "Pause|Pause Operation", "Stop|Stop Operation", "-",
                                 "Wizard|Disk Space Analysis Wizard", "-", "Computer|Analyze Local Disks",
                                 "Network|Analyze Network Servers", "-", "Up|Go Up", "-", "Slides|View Slides",
                                 "Classify|Classify Analysis Results", "Search|Search Analysis Results", "-",
                                 "Save|Save Report", "Charts|Charts", "Top Files|Top Files", "-",
                                 "Reports|View Reports", "-"}));
    QVERIFY(!w->GetToolButton("Pause")->isEnabled());
    QVERIFY(!w->GetToolButton("Up")->isEnabled());
    QCOMPARE(w->GetToolButton("Wizard")->popupMode(), QToolButton::InstantPopup);
    QCOMPARE(w->GetToolButton("Charts")->popupMode(), QToolButton::InstantPopup);
    QMenu *wizard = w->GetToolButton("Wizard")->defaultAction()->menu();
    QStringList wizardRows = MenuRows(wizard);
    QCOMPARE(wizardRows.size(), 28);
    QCOMPARE(wizardRows.first(), QString("Analyze All Files on the Computer ...|orvmain_16px.png"));
    QCOMPARE(wizardRows.last(), QString("Analyze Files With Long File Names ...|top_files_16px.png"));
    QCOMPARE(wizard->actions().last()->data().toUInt(), 14u);

    // The category combo's codes.
    QList<uint> modes;
    for (int i = 0; i < w->GetCategoryCombo()->count(); ++i)
        modes << w->GetCategoryCombo()->itemData(i).toUInt();
    QCOMPARE(modes, QList<uint>({100, 102, 104, 105, 106, 107, 108, 109, 117, 118, 119, 121, 122, 123, 115, 113, 103, 101}));
    QCOMPARE(w->GetCategoryCombo()->itemText(17), QString("Categorize By File Type"));

    // Status area.
    QCOMPARE(w->GetStatusText()->text(), QString("Idle"));
    QCOMPARE(w->GetFilesLabel()->text(), QString("Files:"));
    QCOMPARE(w->GetSpaceLabel()->text(), QString("Disk Space:"));
    QCOMPARE(w->GetMessageLabel()->text(), QString("Press the 'Analyze' button to start operation"));
    QVERIFY(w->GetErrorsButton()->isHidden());
    QCOMPARE(w->GetClsStatus()->GetText(), QString("File Categories"));
    QCOMPARE(w->GetErrorsButton()->toolTip(), QString("View Process Errors"));
}

void WindowTest::LayoutsCycleAndNameColumns()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    QCOMPARE(w->GetLayoutId(), 0u);
    QCOMPARE(w->GetToolBar()->iconSize(), QSize(32, 32));
    QCOMPARE(w->GetToolButton("Network")->minimumWidth(), 57);
    w->SwitchLayout();
    QCOMPARE(w->GetLayoutId(), 1u);
    QCOMPARE(w->GetToolBar()->iconSize(), QSize(16, 16));
    QVERIFY(w->GetSideBar()->isHidden());
    QVERIFY(!w->GetClsPanel()->isHidden());
    QCOMPARE(w->GetToolButton("Network")->minimumWidth(), 0);
    QCOMPARE(w->GetToolBar()->actions()[0]->property("resource").toString(), QString(":/images/orvmain_16px.png"));
    QCOMPARE(w->GetToolButton("Up")->defaultAction()->property("resource").toString(), QString(":/images/gau_16px.png"));
    // Every button stays on the toolbar with its whole text: beside the icons in a window wide
    // enough for all of them, under the icons at the layout's own width.
    auto fits = [&w](Qt::ToolButtonStyle style) {
        QToolBar *bar = w->GetToolBar();
        QCOMPARE(bar->toolButtonStyle(), style);
        auto *more = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
        QVERIFY(!more || more->isHidden());
        for (QAction *a : bar->actions()) {
            if (a->isSeparator())
                continue;
            auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(a));
            QVERIFY2(button->isVisible() && bar->rect().contains(button->geometry()), qPrintable(a->text()));
            QCOMPARE(button->toolButtonStyle(), style);
            QVERIFY2(button->width() > button->fontMetrics().horizontalAdvance(a->text()), qPrintable(a->text()));
        }
    };
    fits(Qt::ToolButtonTextUnderIcon);
    w->resize(1600, 620);
    QCoreApplication::processEvents();
    fits(Qt::ToolButtonTextBesideIcon);
    w->resize(860, 620);
    QCoreApplication::processEvents();
    fits(Qt::ToolButtonTextUnderIcon);
    w->SwitchLayout();
    QCOMPARE(w->GetLayoutId(), 2u);
    QCOMPARE(w->GetToolBar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // A button that opens a menu keeps room for its arrow beside the icon.
    for (const char *menu : {"Wizard", "Charts", "Top Files"})
        QVERIFY2(w->GetToolButton(menu)->width() >= w->GetToolButton("Save")->width() + 8, menu);
    QVERIFY(w->GetClsPanel()->isHidden());
    QVERIFY(w->GetClsView()->isHidden());
    QCOMPARE(w->minimumSize(), QSize(640, 400));
    QCOMPARE(w->size(), QSize(640, 400));
    {
        // A long path is shown elided in the middle and never widens the window.
        QString path = "/" + QString("very-long-directory-name/").repeated(12) + "end";
        w->GetMessageLabel()->setText(path);
        QCoreApplication::processEvents();
        auto *label = qobject_cast<KLT_PathLabel *>(w->GetMessageLabel());
        QVERIFY(label);
        QString shown = label->GetShownText();
        QVERIFY2(shown.startsWith("/very") && shown.endsWith("end") && shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        QCOMPARE(label->text(), path);
        QCOMPARE(w->size(), QSize(640, 400));
    }
    w->SwitchLayout();
    QCOMPARE(w->GetLayoutId(), 0u);
    QCOMPARE(w->GetToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QVERIFY(!w->GetSideBar()->isHidden());
    QVERIFY(!w->GetClsView()->isHidden());
    QCOMPARE(w->size(), QSize(860, 620));
    QCOMPARE(w->GetToolBar()->actions()[0]->property("resource").toString(), QString(":/images/orvmain_32px.png"));

    {
        KLT_ReportCapture capture;
        QCOMPARE(w->SetGuiLayout(7), 0);
        QCOMPARE(capture.Count(KLT_LOG_ERROR, "Invalid GUI layout ID - 7"), size_t(1));
        w->SwitchLayout();
        QCOMPARE(w->GetLayoutId(), 0u);
    }

    w->GetSizeView()->resize(1000, 300);
    w->GetClsView()->resize(1000, 200);
    w->ResizeNameColumns();
    QCOMPARE(w->GetSizeView()->columnWidth(1), 585);
    QCOMPARE(w->GetClsView()->columnWidth(1), 655);
}

void WindowTest::ConfiguredShortcuts()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    auto *keys = w->GetUserConfig()->GetKeyboardShortcuts();
    for (auto *it = keys->GetHead(); it; it = it->next)
        delete it->GetValue();
    keys->Clear();
    auto add = [keys](const char *key, KLT_U32 code) {
        auto *k = new KLT_KeyCommand;
        k->SetCmdId(code);
        keys->AddItemToTail(k, key);
    };
    add("Ctrl+L", 20);
    add("Ctrl+7", 7);
    add("5", 20);
    add("Ctrl+D", 20);
    add("Ctrl+D", 22);
    QCOMPARE(w->GetLayoutId(), 0u);
    QTest::keyClick(w->GetSizeView(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(w->GetLayoutId(), 1u);
    // A keypad key matches the shortcut of the same key without the keypad.
    QTest::keyClick(w->GetSizeView(), Qt::Key_5, Qt::KeypadModifier);
    QCOMPARE(w->GetLayoutId(), 2u);
    // Code 7 runs nothing, yet the key is consumed.
    QKeyEvent seven(QEvent::KeyPress, Qt::Key_7, Qt::ControlModifier);
    QCOMPARE(w->ProcessKeyboardShortcut(&seven), 1);
    QCOMPARE(w->GetLayoutId(), 2u);
    // Of two equal keys only the first runs (the second would close the window).
    QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(w->GetLayoutId(), 0u);
    QVERIFY(w->isVisible());
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(w->ProcessKeyboardShortcut(&other), 0);

    // The menus show the list as it stands when they open (Alt and the marked letter): the
    // first key of a command, none for Exit, whose key an earlier item takes; the entry's
    // letter runs it.
    QMenu *tools = w->menuBar()->actions()[2]->menu();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(tools->isVisible());
    QCOMPARE(MenuKeys(tools).value("Switch Layout"), QString("Ctrl+L"));
    QCOMPARE(MenuKeys(tools).value("Advanced Options ..."), QString());
    QCOMPARE(MenuKeys(w->menuBar()->actions()[0]->menu()).value("Exit"), QString());
    QTest::keyClick(tools, Qt::Key_L);
    QTRY_VERIFY(!tools->isVisible());
    QCOMPARE(w->GetLayoutId(), 1u);
}

// Used by ScreenNumbersFollowTheLocale: a running manager with a status line and a row.
class StatusManager : public VRM_ProcManager
{
public:
    int StartProcess() override { return 1; }
    int Pause() override { return 1; }
    int Continue() override { return 1; }
    int StopProcess(int) override { return 1; }
    int IsProgressReported() override { return 0; }
    KLT_U32 GetProgress() override { return 0; }
    KLT_U32 GetProcessStatus() override { return KLT_PROCESS_RUNNING; }
    const char *GetStatusString() override { return "Deleted: 5752 Files, 2.30 GB"; }
    int UpdateStatusString() override { return 1; }
    KLT_ProcessLog *GetProcessLog() override { return nullptr; }
    VRM_Command *GetCommand() override { return nullptr; }
    KLT_ConfigObj *GetResults() override { return nullptr; }
    KLT_U32 GetTotalFiles() override { return 5752; }
    KLT_U64 GetTotalSpace() override { return 0; }
    KLT_U32 GetStatusCount() override { return 1; }
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override
    {
        std::strcpy(label, "Deleted Files");
        return index == 0 && GetStatusValue(index, value);
    }
    int GetStatusValue(KLT_U32 index, char *value) override
    {
        std::strcpy(value, "5711");
        return index == 0;
    }
};

// Used by HelpShipsWithTheProgram: records every web address the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl &url) { opened << url; }
};

// F1 and the help menu show the help page built into the program, not a web address.
void WindowTest::HelpShipsWithTheProgram()
{
    Home home;
    UrlRecorder desktop;
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, &desktop, "Open");
    auto w = StartWindow();
    QVERIFY(w);
    auto shownHelp = [] {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QTextBrowser *browser : top->findChildren<QTextBrowser *>())
                if (browser->isVisible())
                    return browser;
        return static_cast<QTextBrowser *>(nullptr);
    };
    QTest::keyClick(w->GetSizeView(), Qt::Key_F1);
    QTextBrowser *browser = shownHelp();
    QVERIFY(browser);
    const QString page = browser->toPlainText();
    for (const char *part : {"Analysing a directory", "Load Orvandi Report", "Where Orvandi keeps its files"})
        QVERIFY2(page.contains(part), part);
    // The button the page names is the one the profile dialog shows.
    {
        KLT_SizeDlg profile(w.get(), w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), DefaultProfile(w.get()), 0);
        const QRegularExpressionMatch named = QRegularExpression("(\\w+) starts the analysis").match(page);
        QVERIFY(named.hasMatch());
        QCOMPARE(named.captured(1), profile.GetOkButton()->text());
    }
    browser->window()->close();
    QVERIFY(!shownHelp());
    QAction *entry = nullptr;
    for (QAction *a : w->menuBar()->actions().last()->menu()->actions())
        if (ShownText(a) == "Help ...")
            entry = a;
    QVERIFY(entry);
    entry->trigger();
    QCOMPARE(shownHelp(), browser);
    for (const char *scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(desktop.opened, QList<QUrl>());
}

void WindowTest::ScanFromAnalyzeShowsLiveRowsPauseAndReady()
{
    Home home;
    QString root = MakeTree(home, "tree", 90, 3);
    auto w = StartWindow();
    QVERIFY(w);
    KLT_U32 reports = w->GetReportManager()->GetReportCount();
    SetInputs(w.get(), {root});
    ScanHeld held;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(w->IsRunning(), kLongWait);
    QVERIFY(!w->GetAnalyzeAction()->isEnabled());
    QVERIFY(w->GetPauseAction()->isEnabled());
    QVERIFY(!w->GetCategoryCombo()->isEnabled());
    QCOMPARE(w->GetStatusText()->text(), QString("Analyzing ..."));
    QCOMPARE(w->GetClsStatus()->GetText(), QString("Analysis in Progress ..."));
    // Live rows: the input's directory is shown at most 40 and 20 rows at a time.
    QTRY_VERIFY_WITH_TIMEOUT(w->GetSizeView()->GetModel()->rowCount() > 10, kLongWait);
    QTRY_VERIFY_WITH_TIMEOUT(w->GetClsView()->GetModel()->rowCount() > 3, kLongWait);
    QVERIFY(w->GetSizeView()->GetModel()->rowCount() <= 40);
    QVERIFY(w->GetClsView()->GetModel()->rowCount() <= 20);
    // The input's icon comes with the window's next poll, which may follow the first rows.
    QTRY_COMPARE_WITH_TIMEOUT(w->GetSideBar()->GetInputIcon(root), QString(":/images/folder_active_16px.png"), kLongWait);
    QVERIFY(w->GetMessageLabel()->text().endsWith("tree"));
    // The status bar counts what the rows show while the directory is still being scanned.
    QVERIFY2(w->GetFilesLabel()->text().mid(7).toInt() > 10, qPrintable(w->GetFilesLabel()->text()));
    QVERIFY2(w->GetSpaceLabel()->text() != "Disk Space: 0 Bytes", qPrintable(w->GetSpaceLabel()->text()));

    w->PauseProcess();
    QCOMPARE(w->GetStatusText()->text(), QString("Paused"));
    QVERIFY(w->GetAnalyzeAction()->isEnabled());
    QVERIFY(!w->GetPauseAction()->isEnabled());
    // A paused analysis counts no ticks.
    KLT_U32 ticks = w->GetTickCount();
    for (int i = 0; i < 6; ++i)
        Tick(w.get());
    QCOMPARE(w->GetTickCount(), ticks);
    w->AnalyzeDiskSpace(); // continues
    QVERIFY(!w->IsPaused());
    QCOMPARE(w->GetStatusText()->text(), QString("Running ..."));
    Tick(w.get());
    QCOMPARE(w->GetTickCount(), ticks + 1);

    held.Release();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()), kLongWait);
    QCOMPARE(w->GetStatusText()->text(), QString("Ready"));
    QCOMPARE(w->GetStatusIcon()->GetStatus(), 1u);
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports + 1);
    QVERIFY(w->GetAnalyzeAction()->isEnabled());
    QVERIFY(w->GetCategoryCombo()->isEnabled());
    // Final view: every entry of the input's directory, largest first; all 12 extensions.
    QCOMPARE(w->GetSizeView()->GetModel()->rowCount(), 93);
    QCOMPARE(w->GetClsView()->GetModel()->rowCount(), 13);
    QCOMPARE(w->GetSideBar()->GetInputIcon(root), QString(":/images/folder_16px.png"));
    QCOMPARE(w->GetFilesLabel()->text(), QString("Files: 93"));
    QCOMPARE(w->GetClsStatus()->GetText(), QString("File Categories"));
    QVERIFY(w->GetToolButton("Up")->isEnabled());
}

void WindowTest::StopQuestionNoThenYes()
{
    Home home;
    QString root = MakeTree(home, "tree", 200);
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    ScanHeld held;
    Boxes boxes;
    boxes.answer = QMessageBox::No;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(w->IsRunning(), kLongWait);
    QVERIFY(held.Reached()); // the input is being walked, so the stop cancels it
    w->PauseProcess();
    w->StopProcess();
    QCOMPARE(boxes.seen, QStringList{"Warning|Disk space analysis is in progress, do you want to stop?"});
    // No resumes the scan even when it had been paused.
    QVERIFY(w->IsRunning());
    QVERIFY(!w->IsPaused());
    boxes.answer = QMessageBox::Yes;
    w->StopProcess();
    QCOMPARE(boxes.seen.size(), 2); // the question again, and no message at the end
    QVERIFY(!w->IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsSavingReport(), kLongWait);
    QCOMPARE(w->GetStatusText()->text(), QString("Canceled"));
    QCOMPARE(w->GetStatusIcon()->GetStatus(), 4u);
    QCOMPARE(w->GetSideBar()->GetInputIcon(root).isEmpty(), false);
    QTRY_COMPARE_WITH_TIMEOUT(w->GetSideBar()->GetInputIcon(root), QString(":/images/folder_canceled_16px.png"), kLongWait);
}

void WindowTest::EmptyTreeStoresNoReport()
{
    Home home;
    QString a = home.Path("empty-a"), b = home.Path("empty-b");
    QDir().mkpath(a);
    QDir().mkpath(b);
    auto w = StartWindow();
    QVERIFY(w);
    KLT_U32 reports = w->GetReportManager()->GetReportCount();
    Boxes boxes;
    for (const QStringList &inputs : {QStringList{a}, QStringList{a, b}}) {
        boxes.seen.clear();
        SetInputs(w.get(), inputs);
        w->AnalyzeDiskSpace();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), kLongWait);
        QVERIFY(!w->IsRunning());
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0], inputs.size() == 1 ? QString("Message|There are no files in the specified directory.")
                                                   : QString("Message|There are no files in the specified directories."));
    }
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports);
}

void WindowTest::MemoryGuardCancels()
{
    Home home;
    QString root = MakeTree(home, "tree", 200);
    auto w = StartWindow();
    QVERIFY(w);
    w->GetUserConfig()->SetCheckFreeMemory(1);
    w->GetUserConfig()->SetMinFreeMemory(0x7FFFFFFF);
    SetInputs(w.get(), {root});
    // The scan is held until the guard cancels it at its first check, the first tick of the
    // analysis (which may come before any look at the running window).
    ScanHeld held;
    Boxes boxes;
    KLT_ReportCapture capture;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()) && w->GetStatusText()->text() != "Idle", kLongWait);
    QCOMPARE(w->GetStatusText()->text(), QString("Canceled"));
    QCOMPARE(capture.Count(KLT_LOG_ERROR, "Not enough system memory (less than 2147483647 MB)"), size_t(1));
    QCOMPARE(capture.Count(KLT_LOG_ERROR, "Canceling all running tasks..."), size_t(1));
}

void WindowTest::ExecuteProfileLookup()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    KLT_SizeCommandList *list = w->GetUserConfig()->GetCommandList();
    KLT_SizeCommand *first = list->GetHead()->GetValue();
    KLT_SizeCommand named(w->GetUserConfig());
    named.SetName("12abc");
    KLT_U32 id = KLT_NO_ID;
    QVERIFY(list->AddCommand(&named, &id));
    QByteArray firstId = QByteArray::number(first->GetId());
    QCOMPARE(w->FindExecuteProfile(firstId.constData()), first);
    QCOMPARE(w->FindExecuteProfile("Default Profile"), DefaultProfile(w.get()));
    // A name that starts with digits is a name, never the profile of its leading number.
    KLT_SizeCommand *byName = w->FindExecuteProfile("12abc");
    QVERIFY(byName);
    QCOMPARE(byName->GetId(), id);
    QVERIFY(!w->FindExecuteProfile("Nightly"));
    QVERIFY(!w->FindExecuteProfile("99999"));
}

void WindowTest::DamagedUserConfigurationIsKeptAndReset()
{
    Home home;
    QString file;
    {
        auto w = StartWindow();
        QVERIFY(w);
        file = QString::fromUtf8(w->GetUserConfig()->GetConfigFileName());
    }
    QVERIFY(QFile::exists(file));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("this is not a configuration\n\x01\x02");
    }
    Boxes boxes;
    auto w = std::make_unique<KLT_SizeGui>();
    QVERIFY(w->Init());
    QVERIFY(boxes.Saw("Error|User configuration file is corrupted.\nReseting the current user profile to the default "
                      "configuration."));
    QVERIFY(DefaultProfile(w.get()));
    QDir dir = QFileInfo(file).dir();
    QStringList kept = dir.entryList({QFileInfo(file).fileName() + ".corrupt-*"});
    QCOMPARE(kept.size(), 1);
    KLT_SizeConfigUser check(w->GetProductConfig(), nullptr);
    QVERIFY(check.Init(w->GetProductConfig(), nullptr));
    QCOMPARE(check.LoadConfig(w->GetProductConfig()), VRM_LOAD_OK);
}

// A window closed with nothing changed, while another program saved a profile and another
// window an option, writes the configuration without dropping either.
void WindowTest::ClosingKeepsWhatOtherProgramsSaved()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    {
        auto second = StartWindow();
        QVERIFY(second);
        second->GetUserConfig()->SetProxyPort(3128);
        QVERIFY(second->GetUserConfig()->SaveConfig());
    }
    VRM_Config product;
    QVERIFY(product.Init("orvmain") && product.LoadConfig());
    KLT_SizeConfigUser other(&product, nullptr);
    QVERIFY(other.Init(&product, nullptr));
    QCOMPARE(other.LoadConfig(&product), VRM_LOAD_OK);
    KLT_U32 id = 0;
    QVERIFY(other.GetCommandList()->AddCommand("Saved Elsewhere", &id));
    QVERIFY(other.SaveConfig());
    w.reset();
    KLT_SizeConfigUser check(&product, nullptr);
    QVERIFY(check.Init(&product, nullptr));
    QCOMPARE(check.LoadConfig(&product), VRM_LOAD_OK);
    QVERIFY(check.IsCommandExists("Saved Elsewhere"));
    QCOMPARE(check.GetProxyPort(), 3128u);
}

void WindowTest::CloseDuringScan()
{
    Home home;
    QString root = MakeTree(home, "tree", 200);
    for (int confirm : {1, 0}) {
        auto w = StartWindow();
        QVERIFY(w);
        w->GetUserConfig()->SetAdvancedOption("Show Confirmation Dialog on Close", confirm);
        w->LoadGuiOptions();
        SetInputs(w.get(), {root});
        ScanHeld held;
        Boxes boxes;
        boxes.answer = QMessageBox::No;
        w->AnalyzeDiskSpace();
        // Closed once the scan has counted files (a scan canceled before its first file
        // ends with the "no files" message).
        QTRY_VERIFY_WITH_TIMEOUT(w->IsRunning(), kLongWait);
        QVERIFY(held.Reached());
        w->close();
        const QString question = "Warning|Disk space analysis is in progress, do you want to stop?";
        if (confirm) {
            QCOMPARE(boxes.seen, QStringList{question});
            QVERIFY(w->isVisible());
            QVERIFY(w->IsRunning());
            boxes.answer = QMessageBox::Yes;
            w->close();
            QCOMPARE(boxes.seen, QStringList({question, question}));
        } else {
            QCOMPARE(boxes.seen, QStringList());
        }
        QVERIFY(!w->isVisible());
        QVERIFY(!w->IsRunning());
        QCOMPARE(w->GetStatusText()->text(), QString("Canceled"));
    }
}

void WindowTest::SaveLastLayout()
{
    Home home;
    for (int save : {1, 0}) {
        {
            auto w = StartWindow();
            QVERIFY(w);
            w->GetUserConfig()->SetLayoutId(0);
            w->GetUserConfig()->SetAdvancedOption("Save Last GUI Layout", save);
            w->SwitchLayout();
        }
        auto w = std::make_unique<KLT_SizeGui>();
        QVERIFY(w->Init());
        QCOMPARE(w->GetUserConfig()->GetLayoutId(), save ? 1u : 0u);
        // The geometry and the side bar are saved either way.
        QVERIFY(QByteArray(w->GetUserConfig()->GetGuiGeometry()).size() > 0);
        QVERIFY(w->GetUserConfig()->GetSideBar()->GetFieldCount() == 3);
    }
}

void WindowTest::ProcessDialogFollowsAScan()
{
    Home home;
    QString root = MakeTree(home, "tree", 60);
    KLT_SizeManager manager(nullptr, nullptr, nullptr);
    KLT_SizeCommand command(nullptr);
    command.AddInputDir(root.toUtf8().constData());
    // One scan thread, held at the scan gate after its batch until the dialog has paused and
    // continued it.
    command.SetMaxScanThreads(1);
    ScanHeld held;
    QVERIFY(manager.Init(&command));
    QVERIFY(manager.StartProcess());
    KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Analyzing", 282);
    QVERIFY(dialog.StartProcess());
    QCOMPARE(dialog.windowTitle(), QString("Analyzing"));
    auto *rows = dialog.findChild<QTreeWidget *>();
    QCOMPARE(rows->topLevelItemCount(), 9);
    QCOMPARE(rows->topLevelItem(0)->text(0), QString("Processed Dirs"));
    auto pauseText = [&] {
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == "Pause" || b->text() == "Continue")
                return b->text();
        return QString();
    };
    QStringList seen;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.PauseOrContinue();
        seen << pauseText() << QString::number(manager.GetProcessStatus());
        dialog.PauseOrContinue();
        seen << pauseText();
        held.Release();
    });
    // Its numbers in the user's locale, as the status bar shows them.
    const QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const int result = dialog.exec();
    QLocale::setDefault(old);
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(seen, QStringList({"Continue", QString::number(KLT_PROCESS_RUNNING), "Pause"}));
    QCOMPARE(manager.GetProcessStatus(), KLT_PROCESS_READY);
    QCOMPARE(rows->topLevelItem(1)->text(1), QString("60"));
    QCOMPARE(rows->topLevelItem(2)->text(0), QString("Processed Space"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString space = KLT_ScreenSize(manager.GetProcessedSpace());
    QLocale::setDefault(old);
    QVERIFY2(space.contains(','), qPrintable(space));
    QCOMPARE(rows->topLevelItem(2)->text(1), space);
    manager.StopProcess(0);
}

void WindowTest::ScreenNumbersFollowTheLocale()
{
    QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(KLT_ScreenSize(1536), QString("1,50 KB"));
    QCOMPARE(KLT_ScreenCount(1234567), QString("1.234.567"));
    QCOMPARE(KLT_BarDelegate::PercentText(0.125), QString("12,50%"));
    char buffer[64];
    QCOMPARE(QString(KLT_FormatSize(1536, buffer, sizeof buffer)), QString("1.50 KB"));
    // Status lines: each number that stands alone in the locale; numbers in words, paths,
    // dates, times and codes as they stand.
    const struct
    {
        const char *line, *shown;
    } lines[] = {
        {"Total: 0 Bytes, Files: 5752, Perf: 1234.50 MB/sec", "Total: 0 Bytes, Files: 5.752, Perf: 1.234,50 MB/sec"},
        {"Deleted: 125835 Files, 2.30 GB", "Deleted: 125.835 Files, 2,30 GB"},
        {"/data/20240/x 2024-01-05 10:3000 abc12345 (ERR:12345)", "/data/20240/x 2024-01-05 10:3000 abc12345 (ERR:12345)"},
    };
    for (const auto &l : lines)
        QCOMPARE(KLT_ScreenNumbers(l.line), QString(l.shown));
    // The process dialog shows its manager's status line so, under rows of the same form.
    {
        StatusManager manager;
        KLT_ProcessDlg dialog(nullptr, Qt::Dialog, nullptr, nullptr, nullptr, nullptr, &manager, "Delete", 282);
        QVERIFY(dialog.StartProcess());
        QVERIFY(QMetaObject::invokeMethod(&dialog, "Poll", Qt::DirectConnection));
        QStringList shown;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            shown << label->text();
        QVERIFY2(shown.contains("Deleted: 5.752 Files, 2,30 GB"), qPrintable(shown.join("|")));
        QCOMPARE(dialog.findChild<QTreeWidget *>()->topLevelItem(0)->text(1), QString("5.711"));
    }
    QLocale::setDefault(old);
}

namespace {

// Runs the window as main does with the arguments; an analysis started by the command line is
// let run to its end, then the window is closed. Returns Run's result.
int RunWindow(const QStringList &arguments, QString *status = nullptr)
{
    QList<QByteArray> bytes{"orvmain"};
    for (const QString &a : arguments)
        bytes << a.toUtf8();
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    KLT_SizeGui window;
    window.GetUserConfig()->SetFirstStart(0);
    QTimer poll;
    bool started = false;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.isVisible())
            return;
        window.GetUserConfig()->SetFirstStart(0);
        // Seen running, or already ended: a small tree may end between two of these ticks.
        started = started || window.IsRunning() || window.GetStatusText()->text() != "Idle";
        if (!window.IsRunning() && !window.IsSavingReport() && (started || window.GetPendingProfileId() == KLT_NO_ID)) {
            if (status)
                *status = window.GetStatusText()->text();
            window.close();
        }
    });
    poll.start(50);
    return window.Run(qApp, static_cast<int>(argv.size()), argv.data());
}

} // namespace

void WindowTest::CommandLineModesAndExitStatus()
{
    Home home;
    QString root = MakeTree(home, "tree", 5);
    KLT_U32 id = KLT_NO_ID;
    {
        auto w = StartWindow();
        QVERIFY(w);
        SetInputs(w.get(), {root});
        KLT_SizeCommand named(w->GetUserConfig());
        named.SetName("7 days");
        named.AddInput(0, root.toUtf8().constData());
        QVERIFY(w->GetUserConfig()->GetCommandList()->AddCommand(&named, &id));
        QVERIFY(w->GetUserConfig()->SaveConfig());
        w->GetUserConfig()->SetAdvancedOption("Save Last GUI Layout", 0);
    }
    Boxes boxes;
    QString status;
    QCOMPARE(RunWindow({"--execute=" + QString::number(id)}, &status), 1);
    QCOMPARE(status, QString("Ready"));
    QCOMPARE(RunWindow({"--execute=Default Profile"}, &status), 1);
    QCOMPARE(status, QString("Ready"));
    // A name that starts with digits runs that profile, not the profile of its number.
    QCOMPARE(RunWindow({"--execute=7 days"}, &status), 1);
    QCOMPARE(status, QString("Ready"));
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(RunWindow({"--execute=Nightly"}), 0);
    QVERIFY(boxes.Saw("Error|Invalid Command Line"));
    QCOMPARE(RunWindow({"--bogus"}), 0);
    QCOMPARE(RunWindow({"--execute"}), 0);
    // An empty "execute" falls through to the normal start.
    QCOMPARE(RunWindow({"--execute="}), 1);
}

void WindowTest::ShellFileReplacesDefaultInputs()
{
    Home home;
    QString a = MakeTree(home, "a", 3), b = MakeTree(home, "b", 4);
    {
        auto w = StartWindow();
        QVERIFY(w);
        SetInputs(w.get(), {a});
    }
    KLT_ConfigObj shell("ShellCommand", nullptr);
    KLT_ConfigObj *inputs = shell.AddConfigObj("Inputs");
    inputs->AddField("Input", b.toUtf8().constData(), 0);
    KLT_U32 error = 0;
    QString file = home.Path("shell.msx");
    QVERIFY(shell.Save(file.toUtf8().constData(), KLT_GetDck(), &error));
    QString status;
    QCOMPARE(RunWindow({"--shell=" + file}, &status), 1);
    QCOMPARE(status, QString("Ready"));
    auto w = std::make_unique<KLT_SizeGui>();
    QVERIFY(w->Init());
    KLT_SizeCommand *profile = DefaultProfile(w.get());
    QCOMPARE(profile->GetInputs()->Count(), 1u);
    QCOMPARE(QString::fromUtf8(profile->GetInputs()->GetHead()->GetName()), b);
    QCOMPARE(RunWindow({"--shell=" + home.Path("missing.msx")}), 0);
}

void WindowTest::UpdatePackageOnlyInsideTheUpdateDirectory()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    QString dir = QString::fromStdString(KLT_SizeGui::GetUpdateDirectory());
    QVERIFY(dir.startsWith(home.dir.path()));
    QDir().mkpath(dir);
    QString inside = dir + "/orvandi-update.pkg", outside = home.Path("precious.txt");
    for (const QString &f : {inside, outside}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    QCOMPARE(w->RemoveUpdatePackage(outside.toUtf8().constData()), 0);
    QVERIFY(QFile::exists(outside));
    QString sneaky = dir + "/../../precious.txt";
    QCOMPARE(w->RemoveUpdatePackage(sneaky.toUtf8().constData()), 0);
    QVERIFY(QFile::exists(outside));
    QCOMPARE(w->RemoveUpdatePackage(inside.toUtf8().constData()), 1);
    QVERIFY(!QFile::exists(inside));
    QCOMPARE(w->RemoveUpdatePackage(inside.toUtf8().constData()), 0);
}

void WindowTest::UnreadableInputCompletesWithErrors()
{
    Home home;
    QString root = MakeTree(home, "tree", 5);
    QString missing = home.Path("gone");
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root, missing});
    Boxes boxes;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()) && w->GetStatusText()->text() != "Idle", kLongWait);
    QCOMPARE(w->GetStatusText()->text(), QString("Completed With Errors"));
    QVERIFY(!w->GetErrorsButton()->isHidden());
    QCOMPARE(w->GetSideBar()->GetInputIcon(missing), QString(":/images/folder_error_16px.png"));
    QCOMPARE(w->GetSideBar()->GetInputIcon(root), QString(":/images/folder_16px.png"));
}

void WindowTest::FirstStartDialogAndConsole()
{
    Home home;
    auto w = std::make_unique<KLT_SizeGui>();
    QVERIFY(w->Init());
    QVERIFY(w->GetUserConfig()->GetFirstStart());
    // The poll posts the first-start dialog; tick its last option and accept it.
    QStringList options;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<KLT_FirstStartDlg *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (QCheckBox *box : dialog->GetOptions())
            options << box->text();
        dialog->GetOptions()[2]->setChecked(true);
        dialog->accept();
    });
    answer.start(20);
    QVERIFY(w->StartGui(nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(!options.isEmpty(), kLongWait);
    answer.stop();
    QCOMPARE(options, QStringList({"Process System Files", "Process Directory Links and Junctions",
                                   "Show Directory and File Scanning Errors"}));
    // The answer came from inside the dialog's run, which saves the configuration before it returns.
    {
        KLT_SizeConfigUser saved(w->GetProductConfig(), nullptr);
        QVERIFY(saved.Init(w->GetProductConfig(), nullptr));
        QCOMPARE(saved.LoadConfig(w->GetProductConfig()), VRM_LOAD_OK);
        QCOMPARE(saved.GetFirstStart(), 0);
        QCOMPARE(saved.GetAdvancedOption("Show Directory and File Scanning Errors"), 1);
    }
    // An error logged from another thread opens the message console once.
    QVERIFY(!w->GetMessageConsole());
    std::thread([] { KLT_REPORT(KLT_LOG_ERROR, "Worker trouble"); }).join();
    QTRY_VERIFY_WITH_TIMEOUT(w->GetMessageConsole() && w->GetMessageConsole()->isVisible(), kLongWait);
    QTreeWidget *rows = w->GetMessageConsole()->GetView();
    QVERIFY(rows->findItems("Worker trouble", Qt::MatchExactly, 2).size() == 1);
    // Closed, it stays closed over the next polls: the error has been shown.
    w->GetMessageConsole()->reject();
    for (int i = 0; i < 3; ++i)
        Tick(w.get());
    QVERIFY(!w->GetMessageConsole()->isVisible());
    // A line longer than the view is shown whole, the file it names at its end included: its
    // column takes the line and scrolls; pointed at, the line is its tool tip.
    const QString longLine = "Cannot open input - /" + QString("long directory name/").repeated(12) + "file.txt";
    KLT_REPORT(KLT_LOG_ERROR, "%s", longLine.toUtf8().constData());
    QTRY_VERIFY_WITH_TIMEOUT(rows->findItems(longLine, Qt::MatchExactly, 2).size() == 1, kLongWait);
    QTreeWidgetItem *row = rows->findItems(longLine, Qt::MatchExactly, 2).first();
    QVERIFY(rows->fontMetrics().horizontalAdvance(longLine) > rows->viewport()->width());
    QVERIFY(rows->header()->sectionSize(2) >= rows->fontMetrics().horizontalAdvance(longLine));
    QCOMPARE(row->toolTip(2), longLine);
}

// At the dialog's default size every category label of a bar chart is shown whole, inside the
// chart, and within the slot of its own bar: the file sizes' long names, the 24 hours, the
// week days (label flag 0).
void WindowTest::BarChartLabelsWholeAndAtTheirBars()
{
    const QStringList sizes{"Zero-Length Files", "Tiny Files (1 Byte ... 1 KB)", "Small Files (1 KB ... 100 KB)",
                            "Medium-Sized Files (100 KB ... 10 MB)", "Large Files (10 MB ... 100 MB)",
                            "Very Large Files (100 MB ... 1 GB)", "Huge Files (More Than 1 GB)"};
    QStringList hours;
    for (int h = 0; h < 24; ++h)
        hours << QString::asprintf("%.2d:00-%.2d:59", h, h);
    const QStringList days{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const struct
    {
        QStringList names;
        int labels;
    } charts[] = {{sizes, 1}, {hours, 1}, {days, 0}};
    for (const auto &c : charts) {
        KLT_CatReport report;
        for (int i = 0; i < c.names.size(); ++i)
            report.AddFile(c.names[i].toStdString(), KLT_U64(1 + i % 5) << 20, "f");
        KLT_BarsChartDlg dialog(nullptr, nullptr, 1);
        QCOMPARE(dialog.AddChart("Disk Space Usage Per Category", nullptr, "01/02/2024", "10:00", "host",
                                 "Disk Space Usage Per Category", &report, "Category", 0, "Disk Space Usage", c.labels),
                 1);
        QCOMPARE(dialog.FillDialog(), 1);
        dialog.show();
        auto *view = qobject_cast<QChartView *>(dialog.GetTabs()->currentWidget());
        QVERIFY(view);
        QAbstractSeries *series = view->chart()->series().first();
        const bool upright = qobject_cast<QBarSeries *>(series);
        // Where each label lies against its bar, in scene coordinates; empty when all is well.
        auto misplaced = [&] {
            QStringList faults;
            const QRectF shown = view->mapToScene(view->viewport()->rect()).boundingRect();
            QHash<QString, QRectF> places;
            for (QGraphicsItem *item : view->scene()->items())
                if (auto *text = dynamic_cast<QGraphicsTextItem *>(item); text && text->isVisible())
                    places.insert(text->toPlainText(), text->sceneBoundingRect());
            for (int i = 0; i < c.names.size(); ++i) {
                const QString &name = c.names[i];
                if (!places.contains(name)) {
                    faults << name + ": not shown whole";
                    continue;
                }
                const QRectF label = places.value(name);
                if (!shown.contains(label))
                    faults << name + ": outside the chart";
                // The bar's centre and the distance to the next bar: its slot.
                auto centre = [&](int k) {
                    return view->chart()->mapToPosition(upright ? QPointF(k, 0) : QPointF(0, k), series);
                };
                const QPointF here = centre(i), next = centre(i == 0 ? 1 : i - 1);
                const qreal half = (upright ? qAbs(next.x() - here.x()) : qAbs(next.y() - here.y())) / 2;
                const qreal from = upright ? label.left() : label.top(), to = upright ? label.right() : label.bottom();
                const qreal mid = upright ? here.x() : here.y();
                if (from < mid - half - 0.5 || to > mid + half + 0.5)
                    faults << name + ": off its bar";
            }
            return faults;
        };
        QTRY_COMPARE_WITH_TIMEOUT(misplaced(), QStringList(), 60000);
    }
}

void WindowTest::ChartAndEntryDialogs()
{
    Home home;
    QString root = MakeTree(home, "tree", 30, 12);
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    Boxes boxes;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    KLT_SizeTree *node = w->GetCurrentNode();
    KLT_ChartDlg dirs(w.get(), w->GetProductConfig(), 1);
    QCOMPARE(dirs.AddChart("Disk Space Usage Per Directory", nullptr, node, 0, 0), 1);
    QCOMPARE(dirs.AddChart("Number of Files Per Directory", nullptr, node, 0, 1), 1);
    QCOMPARE(dirs.FillDialog(), 1);
    QCOMPARE(dirs.GetTabs()->count(), 2);
    // 12 directories and the files of the node: the ten largest and one slice for the rest.
    QCOMPARE(dirs.GetPages()[0].slices.size(), size_t(11));
    QCOMPARE(dirs.GetPages()[0].slices.back().name, QString("Other Directories"));
    double total = 0;
    for (const KLT_ChartSlice &s : dirs.GetPages()[1].slices)
        total += s.value;
    QCOMPARE(total, 42.0);
    // On a low screen the legend keeps every slice: drawn inside the chart, or in a list that
    // scrolls to it.
    dirs.resize(760, 300);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs));
    QWidget *tab = dirs.GetTabs()->currentWidget();
    auto *pie = qobject_cast<QChartView *>(tab) ? qobject_cast<QChartView *>(tab) : tab->findChild<QChartView *>();
    QVERIFY(pie);
    auto *slices = qobject_cast<QPieSeries *>(pie->chart()->series().first());
    QVERIFY(slices);
    auto missing = [&] {
        QStringList lost;
        const QRectF shown = pie->mapToScene(pie->viewport()->rect()).boundingRect();
        for (QPieSlice *slice : slices->slices()) {
            bool found = false;
            for (QGraphicsItem *item : pie->scene()->items())
                if (auto *text = dynamic_cast<QGraphicsTextItem *>(item))
                    found = found || (text->isVisible() && text->toPlainText() == slice->label() &&
                                      shown.contains(text->sceneBoundingRect()));
            for (QAbstractItemView *list : tab->findChildren<QAbstractItemView *>())
                found = found || (list->isVisible() && !list->model()
                                                            ->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                                    slice->label(), 1, Qt::MatchExactly)
                                                            .isEmpty());
            if (!found)
                lost << slice->label();
        }
        return lost;
    };
    QTRY_COMPARE_WITH_TIMEOUT(missing(), QStringList(), 60000);
    dirs.hide();
    KLT_ChartDlg cats(w.get(), w->GetProductConfig(), 1);
    QCOMPARE(cats.AddChart("Disk Space Usage Per Extension", nullptr, node, w->GetClassifier()->GetCatHash(), "Extension", 0), 1);
    QCOMPARE(cats.GetPages()[0].slices.size(), size_t(11));
    KLT_ChartDlg empty(w.get(), w->GetProductConfig(), 1);
    QCOMPARE(empty.FillDialog(), 0);

    KLT_EntryDlg entry(w.get(), "Enter SQL Database Table Name", 0);
    QCOMPARE(entry.AddEntry("Database Table Name:", "results", 5), 1);
    QCOMPARE(entry.GetEdit(0)->text(), QString("resul"));
    entry.GetEdit(0)->setText("größe");
    char buffer[5];
    QCOMPARE(entry.GetData(0, buffer, sizeof buffer), 1);
    QCOMPARE(QString::fromUtf8(buffer), QString("grö"));
    QCOMPARE(entry.GetData(1, buffer, sizeof buffer), 0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"

void WindowTest::UpdateNoticeForANewerVersion()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    QVERIFY(!w->GetUpdateManager());
    QVERIFY(w->GetNoticeStack()->isHidden());
    // Versions compare by number, part by part.
    QVERIFY(KLT_GetAbsVersion("1.10.0") > KLT_GetAbsVersion("1.9.12"));
    QCOMPARE(KLT_GetAbsVersion("2"), KLT_GetAbsVersion("2.0.0"));
    struct Case
    {
        const char *version;
        KLT_U32 status;
        bool notice;
    } cases[] = {{"1.0.0", KLT_PROCESS_READY, false},
                 {"0.9.12", KLT_PROCESS_READY, false},
                 {"1.0.1", KLT_PROCESS_FAILED, false},
                 {"1.10.0", KLT_PROCESS_READY, true}};
    for (const Case &c : cases) {
        Boxes boxes;
        VRM_Update *record = w->GetUpdateRecord();
        record->SetProductName("Orvandi");
        record->SetVersion(c.version);
        record->SetAbsVersion(KLT_GetAbsVersion(c.version));
        record->SetDate("2027-01-15");
        record->SetReleaseNotesUrl(c.notice ? "https://example.org/notes" : "javascript:alert(1)");
        auto *manager = new VRM_UpdateManager;
        manager->SetProcessStatus(KLT_PROCESS_RUNNING);
        w->SetUpdateManager(manager);
        w->PollNow();
        // A running check is left alone.
        QCOMPARE(w->GetUpdateManager(), manager);
        QVERIFY(boxes.seen.isEmpty());
        manager->SetProcessStatus(c.status);
        w->PollNow();
        QVERIFY2(!w->GetUpdateManager(), c.version);
        QCOMPARE(!w->GetNoticeStack()->isHidden(), c.notice);
        if (!c.notice) {
            QVERIFY2(boxes.seen.isEmpty() || c.status != KLT_PROCESS_READY, c.version);
            continue;
        }
        QCOMPARE(w->GetNoticeStack()->currentWidget(), static_cast<QWidget *>(w->GetUpdateNotice()));
        QCOMPARE(w->GetUpdateNotice()->text(), QString("Update Available"));
        QCOMPARE(w->GetUpdateNotice()->toolTip(), QString("Version 1.10.0 is available"));
        QCOMPARE(boxes.seen, QStringList({"Product Update|Orvandi 1.10.0 is available (2027-01-15).\nUpdates are installed "
                                          "through the system's package manager.\nRelease notes: https://example.org/notes"}));
        // The notice shows the same again; nothing is fetched.
        w->GetUpdateNotice()->click();
        QCOMPARE(boxes.seen.size(), 2);
    }
    // An address that is not http or https is never offered.
    Boxes boxes;
    w->GetUpdateRecord()->SetReleaseNotesUrl("file:///etc/passwd");
    QCOMPARE(VRM_CheckProductUpdate(w.get(), nullptr, nullptr, w->GetUpdateRecord()), 1);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(!boxes.seen[0].contains("Release notes"));
    QCOMPARE(VRM_CheckProductUpdate(w.get(), nullptr, nullptr, nullptr), 0);
}

void WindowTest::LargeDirectoryThroughTheViewLoader()
{
    Home home;
    // 10,050 empty files, a directory with one file and an empty directory.
    QString root = home.Path("flat");
    QDir().mkpath(root + "/empty");
    QDir().mkpath(root + "/sub");
    for (int i = 0; i < 10050; ++i) {
        QFile f(QString("%1/f%2.%3").arg(root).arg(i, 5, 10, QChar('0')).arg(i % 2 ? "txt" : "log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    {
        QFile f(root + "/sub/big.bin");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'b'));
    }
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    int asked = 0;
    bool worker = false;
    std::optional<bool> end_rows_checked;
    // The fill is held on its worker until its dialog shows.
    std::atomic<bool> dialog_shown{false};
    KLT_SizeViewLoader::s_workerStarted = [&](KLT_SizeViewLoader *) {
        while (!dialog_shown)
            std::this_thread::yield();
    };
    KLT_SizeViewLoader::s_beforeLoaderDialog = [&](QWidget *dialog, KLT_SizeViewLoader *) {
        worker = true;
        dialog_shown = true;
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget *>(w.get()));
        // At the end of the scan the categories view shows only rows that are still there (live
        // rows if a tick painted them during the scan, none if the scan ended first).
        if (!end_rows_checked)
            end_rows_checked = w->GetClsView()->GetModel()->GetRows() == w->GetFilterDisplay()->GetRows();
    };
    // The view-limit dialog asks at the end of the scan: the default limit is kept.
    auto *timer = new QTimer(w.get());
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<KLT_ViewLimitDlg *>(QApplication::activeModalWidget())) {
            ++asked;
            QCOMPARE(d->GetSpinBox()->value(), 10000);
            d->reject();
        }
    });
    timer->start(10);
    Boxes boxes;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    QCOMPARE(asked, 1);
    QVERIFY(worker);
    QVERIFY(end_rows_checked.value_or(false));
    KLT_SizeGuiModel *model = w->GetSizeView()->GetModel();
    QCOMPARE(model->rowCount(), 10000);
    // Largest first: the directory holding the only bytes; the empty directory is not listed.
    QCOMPARE(QString::fromUtf8(model->GetItem(model->index(0, 0))->GetName()), QString("sub"));
    for (int r = 0; r < model->rowCount(); ++r)
        QVERIFY(std::strcmp(model->GetItem(model->index(r, 0))->GetName(), "empty") != 0);
    // A larger limit lists everything that holds files.
    timer->stop();
    asked = 0;
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<KLT_ViewLimitDlg *>(QApplication::activeModalWidget())) {
            ++asked;
            d->GetSpinBox()->setValue(20000);
            d->accept();
        }
    });
    timer->start(10);
    QCOMPARE(w->FillSizeView(0), 1);
    QCOMPARE(asked, 1);
    QCOMPARE(model->rowCount(), 10051);
    // A cancelled fill keeps the rows made so far, returns 0 and starts no classification.
    timer->stop();
    KLT_SizeViewLoader::s_workerStarted = [](KLT_SizeViewLoader *loader) {
        while (!loader->IsStopRequested())
            std::this_thread::yield();
    };
    KLT_SizeViewLoader::s_beforeLoaderDialog = [](QWidget *dialog, KLT_SizeViewLoader *) {
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->reject(); });
    };
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<KLT_ViewLimitDlg *>(QApplication::activeModalWidget()))
            d->reject();
    });
    timer->start(10);
    QTRY_COMPARE_WITH_TIMEOUT(w->GetClassifier()->GetProcessStatus(), KLT_U32(KLT_PROCESS_IDLE), kLongWait);
    {
        KLT_ReportCapture capture;
        QCOMPARE(w->FillSizeView(1), 0);
        QCOMPARE(capture.Count(KLT_LOG_ERROR, "KLT_SizeViewLoader::UpdateSizeView: Cannot update file view"), size_t(1));
    }
    QCOMPARE(w->GetClassifier()->GetProcessStatus(), KLT_U32(KLT_PROCESS_IDLE));
    KLT_SizeViewLoader::s_workerStarted = {};
    KLT_SizeViewLoader::s_beforeLoaderDialog = {};
    timer->stop();
}

namespace {

// Holds the report saves of a window at their start until opened; counts them.
struct SaveGate
{
    SaveGate()
    {
        KLT_SizeGui::s_reportSaveStarted = [this] {
            std::unique_lock<std::mutex> hold(lock);
            ++started;
            wake.wait(hold, [this] { return open; });
        };
    }
    ~SaveGate()
    {
        Open();
        KLT_SizeGui::s_reportSaveStarted = {};
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        wake.notify_all();
    }
    int Started()
    {
        std::lock_guard<std::mutex> hold(lock);
        return started;
    }
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    int started = 0;
};

// Answers each modal progress dialog that waits for a report save, in turn.
struct SaveWaits
{
    explicit SaveWaits(QObject *parent) : timer(parent)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<KLT_ProgressDlgEx *>(QApplication::activeModalWidget());
            if (!dialog || dialog == seen)
                return;
            seen = dialog;
            ++shown;
            if (answer)
                answer(dialog);
        });
        timer.start(10);
    }
    QTimer timer;
    QPointer<KLT_ProgressDlgEx> seen;
    int shown = 0;
    std::function<void(KLT_ProgressDlgEx *)> answer;
};

} // namespace

namespace {

// Eats the window's 50 ms poll while it lives.
class PollHeld : public QObject
{
public:
    explicit PollHeld(KLT_SizeGui *w) : m_w(w) { w->installEventFilter(this); }
    ~PollHeld() override { m_w->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::Timer && static_cast<QTimerEvent *>(event)->timerId() == m_w->GetTimerId();
    }

private:
    KLT_SizeGui *m_w;
};

} // namespace

void WindowTest::ResultsShowWhenTheEngineEndsWithoutAPoll()
{
    // The engine tells the window of its end: the results do not wait for the next poll.
    Home home;
    QString root = MakeTree(home, "tree", 30, 2);
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    Boxes boxes;
    {
        PollHeld held(w.get());
        w->AnalyzeDiskSpace();
        // Without the poll the save is not seen to end, so the end shows as saving.
        QTRY_COMPARE_WITH_TIMEOUT(w->GetStatusText()->text(), QString("Saving Report ..."), kLongWait);
        QVERIFY(!w->IsRunning());
        QCOMPARE(w->GetSizeView()->GetModel()->rowCount(), 32);
        QVERIFY(w->GetAnalyzeAction()->isEnabled());
        // The input's icon shows the scan done, not still running.
        auto *inputs = dynamic_cast<KLT_MultiViewCommand *>(w->GetSideBar()->GetView(1)->GetTool());
        QVERIFY(inputs);
        QCOMPARE(inputs->GetInputIcon(root), QString(":/images/folder_16px.png"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsSavingReport(), kLongWait); // the poll ends the save
    QCOMPARE(w->GetStatusText()->text(), QString("Ready"));
}

void WindowTest::ResultsShowWhileTheReportIsSaved()
{
    Home home;
    QString root = MakeTree(home, "tree", 30, 2);
    auto w = StartWindow();
    QVERIFY(w);
    const KLT_U32 reports = w->GetReportManager()->GetReportCount();
    SetInputs(w.get(), {root});
    Boxes boxes;
    SaveGate gate;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && gate.Started() == 1, kLongWait);
    // The analysis has ended: its results and categories show, the window takes commands, and
    // the report is being written.
    QVERIFY(w->IsSavingReport());
    QCOMPARE(w->GetStatusText()->text(), QString("Saving Report ..."));
    QCOMPARE(w->GetSizeView()->GetModel()->rowCount(), 32);
    QTRY_COMPARE_WITH_TIMEOUT(w->GetClsView()->GetModel()->rowCount(), 13, kLongWait);
    QVERIFY(w->GetAnalyzeAction()->isEnabled());
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports);
    for (int i = 0; i < 5; ++i)
        w->PollNow(); // the poll leaves a running save alone
    QVERIFY(w->IsSavingReport());

    // Another analysis waits for the save: the user stops waiting, and nothing starts.
    SaveWaits waits(w.get());
    waits.answer = [](KLT_ProgressDlgEx *dialog) { dialog->reject(); };
    w->AnalyzeDiskSpace();
    QTRY_COMPARE_WITH_TIMEOUT(waits.shown, 1, kLongWait);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kLongWait);
    QVERIFY(!w->IsRunning());
    QVERIFY(w->IsSavingReport());
    // Waiting to its end: the report is stored, then the analysis starts.
    waits.answer = [&gate](KLT_ProgressDlgEx *) { gate.Open(); };
    w->AnalyzeDiskSpace();
    QTRY_COMPARE_WITH_TIMEOUT(waits.shown, 2, kLongWait);
    QTRY_VERIFY_WITH_TIMEOUT(w->IsRunning() || gate.Started() == 2, kLongWait);
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports + 1);
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()), kLongWait);
    QCOMPARE(w->GetStatusText()->text(), QString("Ready"));
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports + 2);

    // The stored file holds the report that the window shows.
    KLT_SizeReportIndex *index = w->GetReportManager()->GetReportIndex();
    KLT_SizeReport stored(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    QVERIFY(index->GetTail());
    QCOMPARE(stored.Load(index->GetTail()->GetValue()->GetFileName(), 1, nullptr, &error), 1);
    QVERIFY(stored.IsSameContent(*w->GetSizeManager()->GetSizeReport()));
}

void WindowTest::CloseWaitsForTheReportSave()
{
    Home home;
    QString root = MakeTree(home, "tree", 20);
    auto w = StartWindow();
    QVERIFY(w);
    const KLT_U32 reports = w->GetReportManager()->GetReportCount();
    SetInputs(w.get(), {root});
    Boxes boxes;
    SaveGate gate;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && gate.Started() == 1, kLongWait);
    // Closing waits for the save; a user who stops waiting keeps the window.
    SaveWaits waits(w.get());
    waits.answer = [](KLT_ProgressDlgEx *dialog) { dialog->reject(); };
    w->close();
    QCOMPARE(waits.shown, 1);
    QVERIFY(w->isVisible());
    QVERIFY(w->IsSavingReport());
    // Waiting to its end closes the window with the report stored.
    waits.answer = [&gate](KLT_ProgressDlgEx *) { gate.Open(); };
    w->close();
    QCOMPARE(waits.shown, 2);
    QVERIFY(!w->isVisible());
    QVERIFY(!w->IsSavingReport());
    QCOMPARE(w->GetStatusText()->text(), QString("Ready"));
    QCOMPARE(w->GetReportManager()->GetReportCount(), reports + 1);
    KLT_SizeReportInfo *info = w->GetReportManager()->GetReportIndex()->GetTail()->GetValue();
    QVERIFY(QFile::exists(QString::fromUtf8(info->GetFileName())));
}

// A size view that counts the selection ranges whose rectangles it is asked for.
class RangeCountingView : public KLT_SizeGuiView
{
public:
    using KLT_SizeGuiView::KLT_SizeGuiView;
    mutable qsizetype ranges = 0;

protected:
    QRegion visualRegionForSelection(const QItemSelection &selection) const override
    {
        ranges += selection.size();
        return KLT_SizeGuiView::visualRegionForSelection(selection);
    }
};

// Making or clearing a scattered selection of many rows repaints the view without walking its
// ranges one by one (10,000 ranges took over 100 ms); a few ranges are still painted each.
void WindowTest::ManySelectedRangesRepaintTheViewOnce()
{
    Home home;
    QString root = MakeTree(home, "tree", 3);
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    Boxes boxes;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()) && w->GetSizeView()->GetModel()->rowCount() == 3, kLongWait);
    tagKLT_SIZE_LIST_ITEM *item = w->GetSizeView()->GetModel()->GetItem(w->GetSizeView()->model()->index(0, 0));
    QVERIFY(item);
    RangeCountingView view(nullptr, nullptr, nullptr);
    view.GetModel()->SetRows(std::vector<tagKLT_SIZE_LIST_ITEM *>(1000, item), 1, 0);
    view.resize(400, 300);
    view.show();
    std::vector<int> every_other;
    for (int row = 0; row < 1000; row += 2)
        every_other.push_back(row);
    struct Case
    {
        std::vector<int> rows;
        bool walked;
    };
    for (const Case &c : {Case{every_other, false}, Case{{1, 3, 5}, true}}) {
        view.ranges = 0;
        view.SelectRows(c.rows, QItemSelectionModel::ClearAndSelect);
        QCOMPARE(view.selectionModel()->selectedRows().size(), qsizetype(c.rows.size()));
        view.selectionModel()->clearSelection();
        QVERIFY(!view.selectionModel()->hasSelection());
        QCOMPARE(view.ranges > 0, c.walked);
    }
}

void WindowTest::SelectionsAreRangesOfWholeRows()
{
    Home home;
    QString root = MakeTree(home, "tree", 30);
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    Boxes boxes;
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()) && w->GetSizeView()->GetModel()->rowCount() == 30, kLongWait);
    KLT_SizeGuiView *view = w->GetSizeView();
    QItemSelectionModel *selection = view->selectionModel();
    // Each range as "top-bottom", checked to span every column.
    auto ranges = [&] {
        QStringList out;
        for (const QItemSelectionRange &r : selection->selection()) {
            out << QString("%1-%2").arg(r.top()).arg(r.bottom());
            if (r.left() != 0 || r.right() != 5)
                out << "columns " + QString::number(r.left()) + "-" + QString::number(r.right());
        }
        return out;
    };
    view->selectAll();
    QCOMPARE(ranges(), QStringList{"0-29"});
    // Shift with End from the first row: the rows between, one range.
    selection->clearSelection();
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(ranges(), QStringList{"0-29"});
    // A click, then Shift with a click: the rows between.
    view->scrollToTop();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(view->model()->index(3, 1)).center());
    QCOMPARE(ranges(), QStringList{"3-3"});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      view->visualRect(view->model()->index(7, 1)).center());
    QCOMPARE(ranges(), QStringList{"3-7"});
    // A row set: runs of consecutive rows merged, repeats and order ignored, replacing the old.
    view->SelectRows({9, 2, 3, 1, 12, 9, 29}, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(ranges(), (QStringList{"1-3", "9-9", "12-12", "29-29"}));
    QCOMPARE(selection->selectedRows().size(), 6);
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    QCOMPARE(w->SelectedItems(&items, "Cannot access item - %s"), 1);
    QCOMPARE(items.size(), size_t(6));
    QCOMPARE(items[0], view->GetModel()->GetItem(view->model()->index(1, 0)));
    QCOMPARE(items[5], view->GetModel()->GetItem(view->model()->index(29, 0)));
    // A row whose entry was taken out of the directory meanwhile gives no entries; the others do.
    tagKLT_SIZE_LIST_ITEM *taken = view->GetModel()->GetItem(view->model()->index(5, 0));
    view->SelectRows({5}, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(w->RemoveSelectedItems(0), 1);
    view->SelectRows({6, 5, 4}, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(w->SelectedItems(&items, "Cannot access item - %s"), 0);
    view->SelectRows({6, 4}, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(w->SelectedItems(&items, "Cannot access item - %s"), 1);
    QCOMPARE(items.size(), size_t(2));
    QVERIFY(items[0] != taken && items[1] != taken);
    QCOMPARE(items[1], view->GetModel()->GetItem(view->model()->index(6, 0)));
}

// A long-running window frees large blocks (compression buffers, loaded reports): each one is
// mapped on its own and unmapped when freed, the second as the first, so the memory goes back to
// the system instead of staying in the allocator's heaps.
void WindowTest::LargeFreedBlocksGoBackToTheSystem()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("a sanitizer's allocator takes no mmap threshold");
#endif
    auto w = std::make_unique<KLT_SizeGui>();
    QVERIFY(w->Init());
    const size_t size = 8u << 20;
    for (int round = 0; round < 3; ++round) {
        size_t before = mallinfo2().hblkhd;
        void *block = std::malloc(size);
        QVERIFY(block);
        asm volatile("" : : "r"(block) : "memory"); // a real block, not one the compiler elides
        size_t mapped = mallinfo2().hblkhd;
        std::free(block);
        QVERIFY2(mapped >= before + size, qPrintable(QString("round %1").arg(round)));
        QCOMPARE(mallinfo2().hblkhd, before);
    }
}
