// The frame of the main window: menus, toolbar, splitters, views, status area, layouts and
// keyboard shortcuts.
#include "KLT_SizeGui.h"

#include "KLT_FirstStartDlg.h"
#include "KLT_Images.h"
#include "KLT_Report.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_PathLabel.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeSideBar.h"
#include "KLT_StatusWidgets.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHash>
#include <QSet>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <cstring>

namespace {

// One entry for AddRows. A row of three nulls is a separator, and a row that leaves out the
// command gets 0, so it shows no shortcut.
struct MenuRow
{
    const char *text; // null: separator
    const char *icon; // null: none
    void (KLT_SizeGui::*slot)();
    KLT_U32 command = 0; // the key command it runs (its shortcut is shown); 0: none
};

// The wizard menu in display order. The id travels as the action's data to WizardActionTriggered,
// so entries can be moved freely as long as each keeps its id; ids do not follow the order of the
// rows.
const struct
{
    int id; // -1: separator
    const char *text;
    const char *icon;
} kWizard[] = {
    {0, "Analyze All Files on the Computer ...", "orvmain_16px.png"},
    {-1, nullptr, nullptr},
    {2, "Analyze Music, Sound and Audio Files ...", "sound_16px.png"},
    {1, "Analyze Images, Graphics and Picture Files ...", "image_16px.png"},
    {3, "Analyze Documents, Presentations and Help Files ...", "file_pdf_16px.png"},
    {4, "Analyze Archives, Backup and Disk Image Files ...", "gzip_file_16px.png"},
    {-1, nullptr, nullptr},
    {19, "Analyze Files Created Today ...", "date_16px.png"},
    {5, "Analyze Files Created During This Week ...", "date_16px.png"},
    {6, "Analyze Files Created During This Month ...", "date_16px.png"},
    {7, "Analyze Files Created During This Year ...", "date_16px.png"},
    {-1, nullptr, nullptr},
    {20, "Analyze Files Modified Today ...", "time_16px.png"},
    {8, "Analyze Files Modified During This Week ...", "time_16px.png"},
    {9, "Analyze Files Modified During This Month ...", "time_16px.png"},
    {10, "Analyze Files Modified During This Year ...", "time_16px.png"},
    {-1, nullptr, nullptr},
    {21, "Analyze Files Accessed Today ...", "year_16px.png"},
    {11, "Analyze Files Accessed More Than 1 Year Ago ...", "year_16px.png"},
    {12, "Analyze Files Accessed More Than 3 Years Ago ...", "year_16px.png"},
    {13, "Analyze Files Accessed More Than 5 Years Ago ...", "year_16px.png"},
    {-1, nullptr, nullptr},
    {15, "Analyze Large Files Created Long Time Ago ...", "select_16px.png"},
    {16, "Analyze Large Files Modified Long Time Ago ...", "select_16px.png"},
    {17, "Analyze Large Files Accessed Long Time Ago ...", "select_16px.png"},
    {-1, nullptr, nullptr},
    {18, "Analyze Files Owned By a Specific User ...", "user_16px.png"},
    {14, "Analyze Files With Long File Names ...", "top_files_16px.png"},
};

// The charts menu in display order, used for both the menu bar and the toolbar. A separator is
// placed wherever the group differs from that of the row before, so the rows of a group must stay
// together. The id is the mode that ChartsMenuTriggered classifies by, apart from 116, which it
// handles without classifying.
const struct
{
    int group;
    const char *text;
    const char *icon;
    KLT_U32 id;
} kCharts[] = {
    {1, "Disk Space Per Directory ...", "folder_16px.png", 116},
    {1, "Disk Space Per Category ...", "plugin_16px.png", 101},
    {1, "Disk Space Per Extension ...", "profiles_16px.png", 100},
    {1, "Disk Space Per File Size ...", "size_16px.png", 102},
    {1, "Disk Space Per Attributes ...", "attr_16px.png", 115},
    {2, "Disk Space Per User Name ...", "user_16px.png", 103},
    {2, "Disk Space Per User Group...", "user_16px.png", 124},
    {3, "Disk Space Per Creation Time ...", "time_16px.png", 104},
    {3, "Disk Space Per Modification Time ...", "time_16px.png", 105},
    {3, "Disk Space Per Last Access Time ...", "time_16px.png", 106},
    {4, "Disk Space Per Creation Date ...", "date_16px.png", 107},
    {4, "Disk Space Per Modification Date ...", "date_16px.png", 108},
    {4, "Disk Space Per Last Access Date ...", "date_16px.png", 109},
    {5, "Disk Space Per Creation Week Day ...", "date_16px.png", 130},
    {5, "Disk Space Per Modification Week Day ...", "date_16px.png", 131},
    {5, "Disk Space Per Last Access Week Day ...", "date_16px.png", 132},
    {6, "Disk Space Per Creation Year ...", "year_16px.png", 117},
    {6, "Disk Space Per Modification Year ...", "year_16px.png", 118},
    {6, "Disk Space Per Last Access Year ...", "year_16px.png", 119},
    {7, "Disk Space Per Creation Hour ...", "time_16px.png", 121},
    {7, "Disk Space Per Modification Hour ...", "time_16px.png", 122},
    {7, "Disk Space Per Last Access Hour ...", "time_16px.png", 123},
};

// The entries of the categories combo. The first row is the initial choice, because a combo
// selects its first item when it is filled. The code shown reads the mode from the item's data and
// not from its position, so rows can be reordered, but a different first row changes the initial
// mode.
const struct
{
    const char *text;
    const char *icon;
    KLT_U32 mode;
} kCategoryModes[] = {
    {"Categorize By Extension", "profiles_16px.png", 100},
    {"Categorize By File Size", "size_16px.png", 102},
    {"Categorize By Creation Time", "time_16px.png", 104},
    {"Categorize By Modification Time", "time_16px.png", 105},
    {"Categorize By Last Access Time", "time_16px.png", 106},
    {"Categorize By Creation Date", "date_16px.png", 107},
    {"Categorize By Modification Date", "date_16px.png", 108},
    {"Categorize By Last Access Date", "date_16px.png", 109},
    {"Categorize By Creation Year", "year_16px.png", 117},
    {"Categorize By Modification Year", "year_16px.png", 118},
    {"Categorize By Last Access Year", "year_16px.png", 119},
    {"Categorize By Creation Hour", "time_16px.png", 121},
    {"Categorize By Modification Hour", "time_16px.png", 122},
    {"Categorize By Last Access Hour", "time_16px.png", 123},
    {"Categorize By File Attributes", "attr_16px.png", 115},
    {"Categorize By Custom Rules", "profile_16px.png", 113},
    {"Categorize By User Name", "user_16px.png", 103},
    {"Categorize By File Type", "plugin_16px.png", 101},
};

// Icons by position: row n belongs to the nth toolbar button, separators not counted. The fourth
// row, for example, goes to "Wizard". A button added or moved in CreateToolBar needs the same
// change here, or the buttons after it get the wrong icons. The width is the button's minimum in
// layout 0.
const struct
{
    const char *icon32;
    int width;
    const char *icon16;
} kToolIcons[] = {
    {"orvmain_32px.png", 56, "orvmain_16px.png"},
    {"pause_32px.png", 56, "pause_16px.png"},
    {"stop_32px.png", 56, "stop_16px.png"},
    {"mosstk_32px.png", 56, "mosstk_16px.png"},
    {"server_32px.png", 56, "server_16px.png"},
    {"network_drive_32px.png", 57, "network_drive_16px.png"},
    {"up_32px.png", 56, "gau_16px.png"},
    {"slides_32px.png", 56, "slides_16px.png"},
    {"pennock_32px.png", 56, "plugin_16px.png"},
    {"search_32px.png", 61, "search_16px.png"},
    {"save_32px.png", 60, "save_16px.png"},
    {"chart_32px.png", 60, "chart_16px.png"},
    {"profile_32px.png", 56, "profile_16px.png"},
    {"reports_32px.png", 56, "reports_16px.png"},
};

QString Res(const char *icon)
{
    return ":/images/" + QString::fromUtf8(icon);
}

// Appends the rows to what the menu already holds, so a menu can be built in several calls with
// submenus between them. The window is the receiver of each connection, which therefore ends with
// the window.
void AddRows(KLT_SizeGui *window, QMenu *menu, std::initializer_list<MenuRow> rows)
{
    for (const MenuRow &row : rows) {
        if (!row.text) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(QString::fromUtf8(row.text));
        if (row.icon) {
            action->setIcon(KLT_LoadIcon(row.icon));
            action->setProperty("resource", Res(row.icon));
        }
        if (row.slot)
            QObject::connect(action, &QAction::triggered, window, row.slot);
        // Stored only for a real command: ShowMenuShortcuts recognises entries without a key
        // command by the missing property.
        if (row.command)
            action->setProperty("command", row.command);
    }
}

} // namespace

// Adds an entry without a slot of its own. The menu's triggered signal passes the action to one
// shared handler, which reads the id from the action's data.
QAction *KLT_SizeGui::AddMenuAction(QMenu *menu, const char *icon, const char *text, KLT_U32 id)
{
    QAction *action = menu->addAction(KLT_LoadIcon(icon), QString::fromUtf8(text));
    action->setData(QVariant::fromValue<uint>(id));
    action->setProperty("resource", Res(icon));
    return action;
}

int KLT_SizeGui::InitChartsMenu(QMenu *menu)
{
    // Starting with the first row's group avoids a separator at the top. The first one comes
    // between "Disk Space Per Attributes", group 1, and "Disk Space Per User Name", group 2.
    int group = kCharts[0].group;
    for (const auto &c : kCharts) {
        if (c.group != group) {
            menu->addSeparator();
            group = c.group;
        }
        AddMenuAction(menu, c.icon, c.text, c.id);
    }
    menu->addSeparator();
    return 1;
}

// Builds the window from the outside in: the splitters must exist before the views that go into
// them. The results tree, the categories panel and the categories view are created in the order in
// which they stand in the right splitter, and the sizes below count on that order.
int KLT_SizeGui::CreateGui()
{
    CreateMenus();
    CreateToolBar();
    m_mainSplitter = new QSplitter(Qt::Horizontal, this);
    // Keeps the user from dragging a pane down to nothing.
    m_mainSplitter->setChildrenCollapsible(false);
    m_mainSplitter->setHandleWidth(3);
    setCentralWidget(m_mainSplitter);
    m_sideBar = new KLT_SizeSideBar(m_mainSplitter, this);
    m_mainSplitter->addWidget(m_sideBar);
    m_sideBar->LoadConfig();
    m_rightSplitter = new QSplitter(Qt::Vertical, m_mainSplitter);
    m_rightSplitter->setChildrenCollapsible(false);
    m_rightSplitter->setHandleWidth(3);
    m_mainSplitter->addWidget(m_rightSplitter);
    CreateSizeView();
    CreateClsPanel();
    CreateClsView();
    m_mainSplitter->setSizes({40, 830});
    // Tree, panel and categories view, from top to bottom. The panel has a fixed height of 27, so
    // it does not stay at the 20 given here.
    m_rightSplitter->setSizes({400, 20, 168});
    // Extra window width goes to the right side, and the side bar keeps its own.
    m_mainSplitter->setStretchFactor(1, 1);
    // The results tree and the categories tree share a change of height in proportion to their
    // heights: a stretch of the tree alone left it two rows on a small screen.
    CreateStatusBar();
    UpdateStatusTexts();
    // The arrow keys work in the results tree at once, without a click.
    m_sizeView->setFocus();
    return 1;
}

// Fills the menu bar and keeps the three actions that are enabled and disabled with the state of
// an operation.
int KLT_SizeGui::CreateMenus()
{
    // An "&" marks each entry's Alt key; the entries of a command that has a keyboard shortcut
    // show it (ShowMenuShortcuts).
    QMenu *file = menuBar()->addMenu("&File");
    // The last number of a row is its command code and must equal the case in
    // ProcessKeyboardShortcut that does the same work: 6 is LoadResults in both. With a different
    // code the entry would show the key of another command.
    AddRows(this, file, {{"&Load Orvandi Report ...", "folder_16px.png", &KLT_SizeGui::LoadResults, 6},
                         {"&Open Report Database ...", "database_16px.png", &KLT_SizeGui::OpenReportDatabase, 10},
                         {nullptr, nullptr, nullptr},
                         {"&Backup Configuration ...", "save_16px.png", &KLT_SizeGui::ExportConfiguration},
                         {"&Restore Configuration ...", nullptr, &KLT_SizeGui::ImportConfiguration},
                         {nullptr, nullptr, nullptr},
                         {"E&xit", nullptr, &KLT_SizeGui::Exit, 22}});

    QMenu *command = menuBar()->addMenu("&Command");
    AddRows(this, command, {{"&Analyze Disk Space ...", "orvmain_16px.png", &KLT_SizeGui::AnalyzeDiskSpace, 1},
                            {"&Pause Operation ...", "pause_16px.png", &KLT_SizeGui::PauseProcess, 2},
                            {"St&op Operation ...", "stop_16px.png", &KLT_SizeGui::StopProcess, 4}});
    // Taken while the menu holds just these three rows, so the positions 0, 1 and 2 are Analyze,
    // Pause and Stop. A row or separator put before or between them would shift the kept pointers.
    QList<QAction *> kept = command->actions();
    m_analyzeAction = kept[0];
    m_pauseAction = kept[1];
    m_stopAction = kept[2];
    // Nothing runs yet, so there is nothing to pause or stop.
    m_pauseAction->setEnabled(false);
    m_stopAction->setEnabled(false);
    AddRows(this, command, {{nullptr, nullptr, nullptr},
                            {"Analyze &Local Disks ...", "server_16px.png", &KLT_SizeGui::OpenFileNavigator},
                            {"Analyze &Network Servers ...", "network_drive_16px.png", &KLT_SizeGui::AnalyzeNetwork, 11},
                            {nullptr, nullptr, nullptr},
                            {"&Classify Analysis Results ...", "plugin_16px.png", &KLT_SizeGui::ClassifyFiles},
                            {"S&earch Analysis Results ...", "search_16px.png", &KLT_SizeGui::SearchFiles},
                            {"&Save Analysis Report ...", "save_16px.png", &KLT_SizeGui::SaveReport, 5},
                            {"Open in E&xplorer ...", "dir_16px.png", &KLT_SizeGui::OpenDirLocation},
                            {nullptr, nullptr, nullptr},
                            {"View Sl&ides ...", "slides_16px.png", &KLT_SizeGui::ViewSlides},
                            {"View &Reports ...", "reports_16px.png", &KLT_SizeGui::ViewReports}});
    QMenu *charts = command->addMenu(KLT_LoadIcon("chart_16px.png"), "View Pie C&harts");
    charts->menuAction()->setProperty("resource", Res("chart_16px.png"));
    InitChartsMenu(charts);
    // One connection serves the whole submenu; the handler tells the entries apart by their data.
    connect(charts, &QMenu::triggered, this, &KLT_SizeGui::ChartsMenuTriggered);
    QMenu *top = command->addMenu(KLT_LoadIcon("profile_16px.png"), "View Top &Files");
    top->menuAction()->setProperty("resource", Res("profile_16px.png"));
    KLT_OrqInitTopFilesMenu(top);
    connect(top, &QMenu::triggered, this, &KLT_SizeGui::TopFilesMenuTriggered);
    AddRows(this, command, {{nullptr, nullptr, nullptr},
                            {"Vie&w Analysis Actions ...", "action_16px.png", &KLT_SizeGui::ShowActions},
                            {nullptr, nullptr, nullptr},
                            {"Cop&y to Directory ...", "file_copy_16px.png", &KLT_SizeGui::CopyFiles},
                            {"&Move to Directory ...", "file_move_16px.png", &KLT_SizeGui::MoveFiles},
                            {nullptr, nullptr, nullptr},
                            {"Compress and Copy &To ...", "gzip_copy_16px.png", &KLT_SizeGui::CopyFilesGZip},
                            {"Compress and Mo&ve To ...", "gzip_move_16px.png", &KLT_SizeGui::MoveFilesGZip},
                            {nullptr, nullptr, nullptr},
                            {"&Delete Selected ...", "file_delete_16px.png", &KLT_SizeGui::DeleteFiles},
                            {nullptr, nullptr, nullptr},
                            {"&Go Up", "gau_16px.png", &KLT_SizeGui::GoUp}});

    QMenu *tools = menuBar()->addMenu("&Tools");
    AddRows(this, tools, {{"Switch &Layout", "layouts_16px.png", &KLT_SizeGui::SwitchLayout, 20},
                          {nullptr, nullptr, nullptr},
                          {"&Connect Network Drive ...", "network_drive_16px.png", &KLT_SizeGui::ConnectNetworkDrive},
                          {"Manage Network &Drives ...", nullptr, &KLT_SizeGui::ManageNetworkDrives},
                          {nullptr, nullptr, nullptr},
                          {"View &Message Console ...", "error_log_16px.png", &KLT_SizeGui::ViewMessageConsole, 18},
                          {"Notification &Sounds ...", "sound_16px.png", &KLT_SizeGui::NotificationSounds},
                          {"Manage &Plugins ...", "plugin_16px.png", &KLT_SizeGui::ManagePlugins},
                          {nullptr, nullptr, nullptr},
                          {"&Advanced Options ...", "options_16px.png", &KLT_SizeGui::AdvancedOptions, 17}});
    // The loop below connects whatever stands in the menu bar by then, so menus are added before
    // it. It uses m->menu() directly, so each entry of the bar must be a menu and not a plain
    // action.
    AddHelpMenu();
    // The shortcuts are the user's: shown as they stand each time a menu opens.
    for (QAction *m : menuBar()->actions())
        connect(m->menu(), &QMenu::aboutToShow, this, &KLT_SizeGui::ShowMenuShortcuts);
    // Fills in the keys once now, so that the texts are complete before a menu is first opened.
    ShowMenuShortcuts();
    return 1;
}

// Works in two passes: first a table from command code to key, then new texts for the entries.
// With the list F5 for 1, F5 for 2, F6 for 1 and F7 for 2, command 1 shows F5 and command 2 shows
// F7, since its F5 would run command 1.
void KLT_SizeGui::ShowMenuShortcuts()
{
    // The key of each command: the first item of the user's list for it whose key no earlier
    // item takes (only the first item of a key runs).
    QHash<uint, QString> keys;
    QSet<QString> taken;
    for (auto *it = m_configUser.GetKeyboardShortcuts()->GetHead(); it; it = it->next) {
        const QString key = QString::fromUtf8(it->GetName() ? it->GetName() : "");
        if (key.isEmpty() || taken.contains(key))
            continue;
        // The key is taken even if its command already has one to show, because the key handling
        // would stop at this item too.
        taken.insert(key);
        // The list holds portable names such as "Ctrl+O"; the menu shows them the way the platform
        // writes them.
        if (!keys.contains(it->GetValue()->GetCmdId()))
            keys.insert(it->GetValue()->GetCmdId(), QKeySequence(key, QKeySequence::PortableText).toString(QKeySequence::NativeText));
    }
    // The key shows in the menu's shortcut column (the text after a tab); the action itself
    // has no shortcut, the window's key handling runs it.
    for (QAction *m : menuBar()->actions())
        for (QAction *a : m->menu()->actions()) {
            // Only the direct entries of each top menu are visited, not those of submenus.
            // Separators and entries without a command code have no such property and are skipped.
            const QVariant code = a->property("command");
            if (code.isNull())
                continue;
            // Cuts off the key of an earlier call, so that keys do not pile up, and a shortcut the
            // user has removed disappears from the entry.
            QString text = a->text().section('\t', 0, 0);
            const QString key = keys.value(code.toUInt());
            a->setText(key.isEmpty() ? text : text + '\t' + key);
        }
}

// Creates the buttons with text and slots but without icons; SetGuiLayout adds the icons through
// UpdateToolBarButtons. The order of the add calls must match kToolIcons.
int KLT_SizeGui::CreateToolBar()
{
    m_toolBar = addToolBar("ToolBar");
    // QMainWindow identifies a toolbar by its object name when it saves and restores its state.
    m_toolBar->setObjectName("ToolBar");
    m_toolBar->setFloatable(false);
    m_toolBar->setMovable(false);
    // A button that opens a menu keeps room for its arrow beside the icon and the text.
    m_toolBar->setStyleSheet("QToolBar { spacing: 0px; } QToolButton { padding: 1px; margin: 0px; } "
                             "QToolButton[popupMode=\"2\"] { padding-right: 12px; }");
    // A null slot is for the buttons that open a menu, where the menu's own signal does the work.
    // Without a tip, Qt derives the tooltip from the text.
    auto add = [this](const char *text, const char *tip, void (KLT_SizeGui::*slot)()) {
        QAction *a = m_toolBar->addAction(QString::fromUtf8(text));
        if (tip)
            a->setToolTip(QString::fromUtf8(tip));
        if (slot)
            connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_analyzeTool = add("Analyze", "Analyze Disk Space", &KLT_SizeGui::AnalyzeDiskSpace);
    m_pauseTool = add("Pause", "Pause Operation", &KLT_SizeGui::PauseProcess);
    m_stopTool = add("Stop", "Stop Operation", &KLT_SizeGui::StopProcess);
    m_pauseTool->setEnabled(false);
    m_stopTool->setEnabled(false);
    m_toolBar->addSeparator();
    m_wizardTool = add("Wizard", "Disk Space Analysis Wizard", nullptr);
    auto *wizard = new QMenu(this);
    for (const auto &w : kWizard) {
        // Negative ids are the separators; the others, 0 included, are entries.
        if (w.id < 0)
            wizard->addSeparator();
        else
            AddMenuAction(wizard, w.icon, w.text, static_cast<KLT_U32>(w.id));
    }
    connect(wizard, &QMenu::triggered, this, &KLT_SizeGui::WizardActionTriggered);
    m_wizardTool->setMenu(wizard);
    m_toolBar->addSeparator();
    add("Computer", "Analyze Local Disks", &KLT_SizeGui::OpenFileNavigator);
    add("Network", "Analyze Network Servers", &KLT_SizeGui::AnalyzeNetwork);
    m_toolBar->addSeparator();
    m_upTool = add("Up", "Go Up", &KLT_SizeGui::GoUp);
    m_upTool->setEnabled(false);
    m_toolBar->addSeparator();
    add("Slides", "View Slides", &KLT_SizeGui::ViewSlides);
    add("Classify", "Classify Analysis Results", &KLT_SizeGui::ClassifyFiles);
    add("Search", "Search Analysis Results", &KLT_SizeGui::SearchFiles);
    m_toolBar->addSeparator();
    add("Save", "Save Report", &KLT_SizeGui::SaveReport);
    QAction *charts = add("Charts", nullptr, nullptr);
    auto *chartsMenu = new QMenu(this);
    // This is a second menu with its own actions, filled from the same table and connected to the
    // same handler as the one in the menu bar.
    InitChartsMenu(chartsMenu);
    connect(chartsMenu, &QMenu::triggered, this, &KLT_SizeGui::ChartsMenuTriggered);
    charts->setMenu(chartsMenu);
    QAction *top = add("Top Files", nullptr, nullptr);
    auto *topMenu = new QMenu(this);
    KLT_OrqInitTopFilesMenu(topMenu);
    connect(topMenu, &QMenu::triggered, this, &KLT_SizeGui::TopFilesMenuTriggered);
    top->setMenu(topMenu);
    m_toolBar->addSeparator();
    add("Reports", "View Reports", &KLT_SizeGui::ViewReports);
    m_toolBar->addSeparator();
    // These three have no slot, so a plain click has to open the menu, which InstantPopup does.
    // Its value is 2, and that is what the popupMode selector in the style sheet above matches to
    // leave room for the arrow.
    for (QAction *a : {m_wizardTool, charts, top})
        if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(a)))
            button->setPopupMode(QToolButton::InstantPopup);
    // Without a (non-zero) "Show Main Toolbar" the toolbar is hidden.
    m_toolBar->setVisible(m_configUser.GetAdvancedOption("Show Main Toolbar") != 0);
    return 1;
}

// Finds a button by its exact, case-sensitive text, such as "Top Files", so renaming a button in
// CreateToolBar affects the callers. Returns null if no button has that text.
QToolButton *KLT_SizeGui::GetToolButton(const char *text) const
{
    for (QAction *a : m_toolBar->actions())
        if (!a->isSeparator() && a->text() == QString::fromUtf8(text))
            return qobject_cast<QToolButton *>(m_toolBar->widgetForAction(a));
    return nullptr;
}

int KLT_SizeGui::CreateSizeView()
{
    m_sizeView = new KLT_SizeGuiView(m_rightSplitter, this, &m_sizeIcons);
    m_rightSplitter->addWidget(m_sizeView);
    // Dragging the main splitter changes the view's width without resizing the window, so
    // resizeEvent alone would miss it. The filter lets eventFilter refit the name column.
    m_sizeView->installEventFilter(this);
    connect(m_sizeView, &QTreeView::doubleClicked, this, &KLT_SizeGui::ItemClicked);
    return 1;
}

// Lays out one strip: mode combo, line, status text, line, progress bar and the button that clears
// the filter. The combo, the status text and the progress bar have fixed sizes.
int KLT_SizeGui::CreateClsPanel()
{
    m_clsPanel = new QFrame(m_rightSplitter);
    m_clsPanel->setFixedHeight(27);
    auto *layout = new QHBoxLayout(m_clsPanel);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_clsCombo = new QComboBox(m_clsPanel);
    m_clsCombo->setFixedSize(200, 25);
    m_clsCombo->setMaxVisibleItems(20);
    for (const auto &m : kCategoryModes)
        m_clsCombo->addItem(KLT_LoadIcon(m.icon), QString::fromUtf8(m.text), QVariant::fromValue<uint>(m.mode));
    // Connected after the items are in: adding the first item moves the current index from -1 to
    // 0, which would call ClsModeChanged while the rest of the panel and the categories view do
    // not exist yet.
    connect(m_clsCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &KLT_SizeGui::ClsModeChanged);
    layout->addWidget(m_clsCombo);
    layout->addSpacing(10);
    // Each call makes a new line. The two lines get the same stretch and share the spare width
    // equally, one on each side of the status text.
    auto line = [this] {
        auto *l = new QFrame(m_clsPanel);
        l->setFrameShape(QFrame::HLine);
        l->setFrameShadow(QFrame::Sunken);
        l->setFixedHeight(21);
        return l;
    };
    layout->addWidget(line(), 1);
    layout->addSpacing(10);
    m_clsStatus = new KLT_StatusLabelEx(m_clsPanel);
    m_clsStatus->setFixedSize(220, 23);
    m_clsStatus->m_nPublic1 = 11;
    m_clsStatus->m_nPublic2 = 0;
    m_clsStatus->SetStatusString(0, "File Categories");
    layout->addWidget(m_clsStatus);
    layout->addSpacing(10);
    layout->addWidget(line(), 1);
    layout->addSpacing(10);
    m_clsProgress = new QProgressBar(m_clsPanel);
    m_clsProgress->setFixedSize(100, 21);
    m_clsProgress->setRange(0, 100);
    m_clsProgress->setValue(0);
    m_clsProgress->setTextVisible(true);
    m_clsProgress->setStyleSheet(KLT_PROGRESS_NORMAL_STYLE);
    layout->addWidget(m_clsProgress);
    layout->addSpacing(4);
    m_clearFilter = new QToolButton(m_clsPanel);
    m_clearFilter->setAutoRaise(true);
    m_clearFilter->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_clearFilter->setIconSize(QSize(16, 16));
    m_clearFilter->setIcon(KLT_LoadIcon("clear_16px.png"));
    m_clearFilter->setToolTip("Clear File Filter");
    // No filter is set at the start. The click runs the same slot as "Clear Selected Filters" in
    // the context menu.
    m_clearFilter->setEnabled(false);
    connect(m_clearFilter, &QToolButton::clicked, this, &KLT_SizeGui::ClsClearFilters);
    layout->addWidget(m_clearFilter);
    layout->addSpacing(3);
    m_rightSplitter->addWidget(m_clsPanel);
    return 1;
}

// The view goes below the panel and gets the same event filter as the results tree, for the same
// reason.
int KLT_SizeGui::CreateClsView()
{
    m_clsView = new KLT_SizeGuiClsView(m_rightSplitter, this, &m_clsIcons);
    m_rightSplitter->addWidget(m_clsView);
    m_clsView->installEventFilter(this);
    connect(m_clsView, &QTreeView::doubleClicked, this, &KLT_SizeGui::ClsItemClicked);
    return 1;
}

// From left to right: state icon, state text, file count, disk space and a message that takes the
// remaining width.
int KLT_SizeGui::CreateStatusBar()
{
    QStatusBar *bar = statusBar();
    m_statusIcon = new KLT_StatusIcon(bar, 18, 2);
    m_statusIcon->SetActive(0);
    m_statusIcon->SetStatus(3);
    bar->addWidget(m_statusIcon);
    // Gives all labels the same height, alignment and indent. With a ready-made label the text is
    // not used, so it may be null then.
    auto label = [bar](const char *text, QLabel *made = nullptr) {
        QLabel *l = made ? made : new QLabel(QString::fromUtf8(text), bar);
        l->setFixedHeight(18);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setIndent(6);
        return l;
    };
    m_statusText = label("Idle");
    m_statusText->setFixedWidth(208);
    bar->addWidget(m_statusText);
    // The button is a child of the state label and lies on top of its right end, rather than being
    // a separate item of the status bar.
    m_errorsButton = new QToolButton(m_statusText);
    // In the label's own pixels: 208 - 1 - 16 = 191 from the left, which leaves one free pixel on
    // the right. With the label's height of 18, a 16 pixel button at 1 has one free pixel above
    // and below. A change to the label's width must be repeated here.
    m_errorsButton->setGeometry(208 - 1 - 16, 1, 16, 16);
    m_errorsButton->setStyleSheet("QToolButton { border: none; background-color: none; } QToolButton:hover { border: 1px "
                                  "solid #8f8f91; border-radius: 2px; background-color: #fdfdfd; }");
    m_errorsButton->setIconSize(QSize(14, 14));
    m_errorsButton->setIcon(KLT_LoadIcon("process_errors_14px.png"));
    m_errorsButton->setAutoRaise(true);
    m_errorsButton->setToolTip("View Process Errors");
    connect(m_errorsButton, &QToolButton::clicked, this, &KLT_SizeGui::ViewProcessErrors);
    m_errorsButton->hide();
    m_filesLabel = label("Files:");
    m_filesLabel->setMinimumWidth(140);
    bar->addWidget(m_filesLabel);
    m_spaceLabel = label("Disk Space:");
    m_spaceLabel->setMinimumWidth(140);
    bar->addWidget(m_spaceLabel);
    // A long path is elided in the middle rather than cut at the window's edge.
    m_messageLabel = label(nullptr, new KLT_PathLabel("Press the 'Analyze' button to start operation", bar));
    bar->addWidget(m_messageLabel, 1);
    return 1;
}

// Layout 0 has large icons and the side bar, layout 1 has small icons and no side bar, and layout
// 2 also hides the categories panel and view. The window size follows the layout. Returns 0 for an
// id above 2 and 1 otherwise.
int KLT_SizeGui::SetGuiLayout(KLT_U32 layout_id)
{
    // Kept because the size handling below depends on whether the compact layout 2 is being
    // entered or left.
    const KLT_U32 previous = m_layoutId;
    m_layoutId = layout_id;
    if (layout_id > 2) {
        KLT_REPORT(KLT_LOG_ERROR, "Invalid GUI layout ID - %u", layout_id);
        return 0;
    }
    static const Qt::ToolButtonStyle styles[] = {Qt::ToolButtonTextUnderIcon, Qt::ToolButtonTextBesideIcon,
                                                 Qt::ToolButtonIconOnly};
    m_toolBar->setToolButtonStyle(styles[layout_id]);
    m_toolBar->setIconSize(layout_id == 0 ? QSize(32, 32) : QSize(16, 16));
    UpdateToolBarButtons();
    // Measures the toolbar, so it comes after the buttons have the icons and minimum widths of the
    // new layout.
    FitToolBarTexts();
    m_sideBar->setVisible(layout_id == 0);
    m_clsPanel->setVisible(layout_id != 2);
    m_clsView->setVisible(layout_id != 2);
    const QSize minimum = layout_id == 2 ? QSize(640, 400) : QSize(860, 620);
    // The size the user gave the shown window (its normal one when maximised).
    const QSize now = isMaximized() ? normalGeometry().size() : size();
    // A window of 1200x800 keeps its size from layout 0 to 1, shrinks to 640x400 in layout 2 and
    // returns to 1200x800 in layout 0. A window not yet shown starts at the minimum.
    QSize target = minimum;
    if (layout_id == 2) {
        // Choosing layout 2 again must not replace the remembered full size with the compact one.
        if (previous != 2 && isVisible())
            m_fullSize = now;
    } else if (previous == 2) {
        if (m_fullSize.isValid())
            target = m_fullSize.expandedTo(minimum);
    } else if (isVisible()) {
        // Each dimension is raised separately: 800x700 becomes 860x700.
        target = now.expandedTo(minimum);
    }
    // Set before the resize. On the way to layout 2 the old minimum of 860x620 would otherwise
    // stop the window from shrinking to 640x400.
    setMinimumSize(minimum);
    if (isMaximized())
        showNormal();
    resize(target);
    if (isVisible())
        FitOnScreen();
    return 1;
}

// Goes round through 0, 1, 2 and back to 0.
void KLT_SizeGui::SwitchLayout()
{
    KLT_U32 next = m_layoutId + 1;
    if (next >= 3)
        next = 0;
    SetGuiLayout(next);
}

// Walks the toolbar and kToolIcons side by side. The counter moves on for buttons only, since
// separators have no row in the table.
int KLT_SizeGui::UpdateToolBarButtons()
{
    if (m_layoutId > 2) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::UpdateToolBarButtons: Invalid GUI layout ID - %u", m_layoutId);
        return 0;
    }
    size_t n = 0;
    for (QAction *a : m_toolBar->actions()) {
        if (a->isSeparator())
            continue;
        // Buttons beyond the end of the table are left as they are.
        if (n >= sizeof kToolIcons / sizeof kToolIcons[0])
            break;
        const char *icon = m_layoutId == 0 ? kToolIcons[n].icon32 : kToolIcons[n].icon16;
        a->setIcon(KLT_LoadIcon(icon));
        a->setProperty("resource", Res(icon));
        // The small layouts set the minimum back to 0, so that the widths of layout 0 do not keep
        // the buttons wide.
        if (QWidget *w = m_toolBar->widgetForAction(a))
            w->setMinimumWidth(m_layoutId == 0 ? kToolIcons[n].width : 0);
        ++n;
    }
    return 1;
}

// Applies to layout 1 alone, since the other two have a fixed style. Called again on each resize
// of the window, so the texts return beside the icons when there is room again.
int KLT_SizeGui::FitToolBarTexts()
{
    if (m_layoutId != 1 || m_toolBar->isHidden())
        return 1;
    // The texts go beside the icons while all of them fit, else under them.
    if (m_toolBar->toolButtonStyle() != Qt::ToolButtonTextBesideIcon)
        m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The needed width is measured with the texts beside the icons. Measuring the narrower style
    // would report a fit and make the style flip back and forth between resizes.
    if (m_toolBar->sizeHint().width() > m_toolBar->width())
        m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return 1;
}

// Gives the name column the width that the other columns leave. A results view of 1000 pixels
// gives 585, and one of 400 would give -15, so the floor of 60 applies. The null checks cover a
// resize that comes before the views exist.
int KLT_SizeGui::ResizeNameColumns()
{
    if (m_sizeView)
        m_sizeView->header()->resizeSection(1, std::max(60, m_sizeView->width() - 415));
    if (m_clsView)
        m_clsView->header()->resizeSection(1, std::max(60, m_clsView->width() - 345));
    return 1;
}

// The base class handles the event first; the columns and the toolbar are then fitted.
void KLT_SizeGui::resizeEvent(QResizeEvent *event)
{
    VRM_MainWindow::resizeEvent(event);
    ResizeNameColumns();
    FitToolBarTexts();
}

// Just observes the resize. The base class still decides the result, so the views get their events
// as usual.
bool KLT_SizeGui::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && (watched == m_sizeView || watched == m_clsView))
        ResizeNameColumns();
    return VRM_MainWindow::eventFilter(watched, event);
}

// Turns the key press into its portable text and runs the command the user's list assigns to it.
// Returns 1 when the list has the key, even if its command code has no case here, and 0 when it
// does not.
int KLT_SizeGui::ProcessKeyboardShortcut(QKeyEvent *event)
{
    if (!event)
        return 0;
    // Without this, a key on the numeric keypad would carry an extra modifier in its text and not
    // match the same key of the main block.
    Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    QKeySequence sequence(QKeyCombination(modifiers, static_cast<Qt::Key>(event->key())));
    QByteArray text = sequence.toString(QKeySequence::PortableText).toUtf8();
    if (text.isEmpty())
        return 0;
    KLT_KeyCommand *match = nullptr;
    // The first item with the key decides, the rule by which ShowMenuShortcuts picks the keys it
    // shows; the two must stay alike. Names are compared byte by byte, so they have to be spelled
    // as Qt writes them.
    for (auto *it = m_configUser.GetKeyboardShortcuts()->GetHead(); it; it = it->next)
        if (it->GetName() && std::strcmp(it->GetName(), text.constData()) == 0) {
            match = it->GetValue();
            break;
        }
    if (!match)
        return 0;
    // The codes are those given to the menu rows in CreateMenus. A new command that shows a key
    // there needs its case here to react to it.
    switch (match->GetCmdId()) {
    case 1: AnalyzeDiskSpace(); break;
    case 2: PauseProcess(); break;
    case 3: ContinueProcess(); break;
    case 4: StopProcess(); break;
    case 5: SaveReport(); break;
    case 6: LoadResults(); break;
    case 10: OpenReportDatabase(); break;
    case 11: AnalyzeNetwork(); break;
    case 17: AdvancedOptions(); break;
    case 18: ViewMessageConsole(); break;
    case 19: ViewProcessErrors(); break;
    case 20: SwitchLayout(); break;
    case 21: OnlineHelp(); break;
    case 22: close(); break;
    default: break;
    }
    return 1;
}

// The result is not used: a key without a command ends here and is not passed to the base class.
void KLT_SizeGui::keyPressEvent(QKeyEvent *event)
{
    ProcessKeyboardShortcut(event);
}

// Asks for three options at the first start. The dialog's result is not examined, so its options
// are taken over and saved however it was closed.
void KLT_SizeGui::ShowFirstStartDialog()
{
    KLT_FirstStartDlg dialog(this, &m_config, &m_configUser);
    dialog.AddOption("Process System Files");
    dialog.AddOption("Process Directory Links and Junctions");
    dialog.AddOption("Show Directory and File Scanning Errors");
    dialog.exec();
    dialog.UpdateConfig();
    if (!m_configUser.SaveConfig())
        KLT_REPORT(KLT_LOG_ERROR, "Cannot save product configuration file");
}
