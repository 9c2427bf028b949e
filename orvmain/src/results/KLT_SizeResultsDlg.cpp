// The size results window: frame, size view, navigation, status line, opening and the
// report-origin question.
#include "KLT_SizeResultsDlg.h"

#include "KLT_FilePropDlg.h"
#include "KLT_Images.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_PathLabel.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ReportInfoDlg.h"
#include "KLT_ResultsViews.h"
#include "KLT_ScreenText.h"
#include "KLT_Shell.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeViewLoader.h"
#include "KLT_StatusWidgets.h"
#include "KLT_TreePath.h"
#include "KLT_WrapRowLayout.h"
#include "VRM_MainWindow.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimerEvent>
#include <QToolButton>

#include <sys/stat.h>

#include <cstring>

namespace {

// The selection gradient is light blue, so the selected text is forced to black to stay readable
// whatever the desktop palette uses for highlighted text.
const char *const kViewStyle =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";

// Builds a sunken separator. A horizontal line gets a fixed height of 4 pixels and any other shape
// a fixed width of 6, so the layout can stretch it only along its length.
QFrame *Line(QWidget *parent, QFrame::Shape shape)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    if (shape == QFrame::HLine)
        line->setFixedHeight(4);
    else
        line->setFixedWidth(6);
    return line;
}

} // namespace

// With a main window the dialog has no minimise button; standing alone it gets one. Rules passed
// by the caller win over the user's custom rules, and with neither the rule set is null. Members
// are initialised in the order the class declares them, so m_ruleSet must stay declared ahead of
// m_classifier, which receives it.
KLT_SizeResultsDlg::KLT_SizeResultsDlg(QWidget *parent, VRM_MainWindow *main_window, VRM_Config *config,
                                       KLT_SizeConfigUser *config_user, KLT_ConfigObj *params, KLT_SizeReport *report,
                                       KLT_SearchRuleSet *rules)
    : QDialog(parent, main_window ? Qt::Window | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint
                                  : Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                        Qt::WindowCloseButtonHint),
      m_mainWindow(main_window), m_config(config), m_configUser(config_user), m_params(params),
      m_ruleSet(rules ? rules : (config_user ? config_user->GetCustomRules() : nullptr)), m_report(report),
      m_filterRules(config_user), m_classifier(config, config_user, params, m_ruleSet), m_icons(config),
      m_clsIcons(config)
{
    m_clsIcons.SetFileSpecificIcons(0);
    m_filterRules.SetRuleLogic(0);
    setSizeGripEnabled(true);
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    // Worked out once for the life of the window: the report must be both current and local.
    // CheckReportValid relies on it to decide whether file operations need a question first.
    m_reportIsHere = report && report->IsCurrent() && report->IsLocal();
    // The command name may be null, which a string cannot be built from, so it becomes an empty
    // title and the default window title is used.
    m_title = report && report->GetCommandName() ? report->GetCommandName() : "";
    m_sortingMode = report ? report->GetSortingMode() : 0;
    setWindowTitle(m_title.empty() ? QString("Disk Space Analysis Results") : KLT_ScreenName(m_title));

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_mainLayout->addSpacing(2);
    m_mainLayout->addWidget(Line(this, QFrame::HLine));
    m_mainLayout->addSpacing(1);
    // The tool row goes on on a second line where the window is narrower than its buttons.
    m_toolLayout = new KLT_WrapRowLayout;
    m_toolLayout->setSpacing(0);
    m_mainLayout->addLayout(m_toolLayout);
    m_toolLayout->addSpacing(2);

    m_saveButton = AddToolBarButton("Save", ":/images/save_32px.png", 58);
    connect(m_saveButton, &QToolButton::clicked, this, [this] { SaveReport(); });
    AddToolBarSeparator();
    m_classifyButton = AddToolBarButton("Classify", ":/images/pennock_32px.png", 58);
    connect(m_classifyButton, &QToolButton::clicked, this, [this] { ClassifyFiles(); });
    m_searchButton = AddToolBarButton("Search", ":/images/search_32px.png", 58);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { SearchFiles(); });
    AddToolBarSeparator();
    m_upButton = AddToolBarButton("Up", ":/images/up_32px.png", 58);
    connect(m_upButton, &QToolButton::clicked, this, [this] { GoUp(); });
    AddToolBarSeparator();
    m_slidesButton = AddToolBarButton("Slides", ":/images/slides_32px.png", 58);
    connect(m_slidesButton, &QToolButton::clicked, this, [this] { ViewSlides(); });
    QToolButton *charts = AddToolBarButton("Charts", ":/images/chart_32px.png", 58);
    // QToolButton::setMenu does not take ownership of a menu, so the button is made its parent and
    // deletes it. The same holds for the Top Files menu.
    auto *chartsMenu = new QMenu(charts);
    InitChartsMenu(chartsMenu);
    charts->setMenu(chartsMenu);
    // With InstantPopup a press opens the menu at once, so these two buttons need no clicked
    // handler; the choice arrives through the menu's triggered signal.
    charts->setPopupMode(QToolButton::InstantPopup);
    connect(chartsMenu, &QMenu::triggered, this, &KLT_SizeResultsDlg::ChartsMenuTriggered);
    QToolButton *top = AddToolBarButton("Top Files", ":/images/reports_32px.png", 58);
    auto *topMenu = new QMenu(top);
    KLT_OrqInitTopFilesMenu(topMenu);
    top->setMenu(topMenu);
    top->setPopupMode(QToolButton::InstantPopup);
    connect(topMenu, &QMenu::triggered, this, &KLT_SizeResultsDlg::TopFilesMenuTriggered);
    m_exportButton = AddToolBarButton("Export", ":/images/database_32px.png", 61);
    connect(m_exportButton, &QToolButton::clicked, this, [this] { ExportToDatabase(); });
    AddToolBarSeparator();
    m_copyButton = AddToolBarButton("Copy", ":/images/file_copy_32px.png", 62);
    connect(m_copyButton, &QToolButton::clicked, this, [this] { CopyFiles(); });
    m_moveButton = AddToolBarButton("Move", ":/images/file_move_32px.png", 63);
    connect(m_moveButton, &QToolButton::clicked, this, [this] { MoveFiles(); });
    m_deleteButton = AddToolBarButton("Delete", ":/images/file_delete_32px.png", 63);
    connect(m_deleteButton, &QToolButton::clicked, this, [this] { DeleteFiles(); });
    AddToolBarSeparator();
    m_actionsButton = AddToolBarButton("Actions", ":/images/action_32px.png", 58);
    connect(m_actionsButton, &QToolButton::clicked, this, [this] { PreviewActions(); });
    // Stays disabled until UpdateDialog has looked at the report's action count.
    m_actionsButton->setEnabled(false);
    // The stretch takes up the spare width at the end, which keeps the buttons together on the
    // left.
    m_toolLayout->addStretch(1);

    m_mainLayout->addWidget(Line(this, QFrame::HLine));
    m_mainLayout->addSpacing(3);
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(3);
    // The splitter is the only entry here with a stretch factor, so extra window height goes to
    // the lists while the tool row and status line keep theirs.
    m_mainLayout->addWidget(m_splitter, 1);
    // The splitter orders its widgets as they are added and setSizes below goes by position, so
    // these three calls and the three sizes must stay in the same order.
    CreateSizeView();
    CreateClsPanel();
    CreateClsView();
    // The list and the categories share a change of height in proportion to their heights (a
    // stretch of the list alone left it two rows on a small screen).
    m_splitter->setSizes({400, 20, 164});
    // The keys of the list (Enter, Backspace, Delete, letters) work as soon as the window opens.
    m_sizeView->setFocus();

    // A QDialog has no status bar of its own as a QMainWindow does, so one is created and placed
    // as the last entry of the layout.
    auto *status = new QStatusBar(this);
    m_statusIcon = new QLabel(status);
    m_statusIcon->setFixedSize(18, 18);
    m_statusIcon->setAlignment(Qt::AlignCenter);
    m_statusIcon->setPixmap(KLT_LoadIcon("ready_16px.png").pixmap(16, 16));
    m_statusLabel = new QLabel(status);
    m_statusLabel->setMinimumWidth(140);
    m_statusLabel->setFixedHeight(18);
    m_statusLabel->setIndent(6);
    m_statusText = new KLT_PathLabel("Storage Analysis Results", status);
    m_statusText->setFixedHeight(18);
    m_statusText->setIndent(6);
    status->addWidget(m_statusIcon);
    status->addWidget(m_statusLabel);
    // Stretch 1 gives the path the rest of the line, while the icon and the file count keep their
    // own widths.
    status->addWidget(m_statusText, 1);
    m_mainLayout->addWidget(status);

    setMinimumSize(778, 522);
    resize(778, 522);
}

// The order matters. The timer and the classifier are stopped before anything they could use goes
// away. Member objects such as m_classifier are destroyed before the QDialog base deletes the
// child widgets, so the views outlive them for a moment and must hold no pointers by then. The
// report goes last, and only if this window owns it.
KLT_SizeResultsDlg::~KLT_SizeResultsDlg()
{
    if (m_timerId)
        killTimer(m_timerId);
    m_classifier.StopProcess();
    // The views point into the classifier's records and the report's tree: empty them first.
    if (m_clsView)
        m_clsView->GetModel()->Clear();
    if (m_sizeView)
        m_sizeView->GetModel()->Clear();
    if (m_deleteReport)
        delete m_report;
}

// Creates, fills and shows the window without blocking. Returns null if there is no report or if
// filling fails. On success the window deletes itself when closed, so a caller must not delete it
// or use the pointer after that.
KLT_SizeResultsDlg *KLT_SizeResultsDlg::Open(QWidget *parent, VRM_MainWindow *main_window, VRM_Config *config,
                                             KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                                             KLT_SizeReport *report, int delete_report, KLT_SearchRuleSet *rules)
{
    if (!report) {
        return nullptr;
    }
    auto *window = new KLT_SizeResultsDlg(parent, main_window, config, config_user, params, report, rules);
    // The ownership flag is set before UpdateDialog, so that the failure path, which deletes the
    // window, already follows it in the destructor.
    window->SetDeleteReport(delete_report);
    if (!window->UpdateDialog()) {
        delete window;
        return nullptr;
    }
    // Set only once the window is ready; until then a failed window is deleted by hand above.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

// The button is a child of the window and joins the end of the tool row, so the order of calls is
// the order on screen. The width is a minimum: a longer text or larger font can still widen the
// button.
QToolButton *KLT_SizeResultsDlg::AddToolBarButton(const char *text, const char *icon, KLT_U32 min_width)
{
    auto *button = new QToolButton(this);
    button->setText(QString::fromUtf8(text));
    button->setAutoRaise(true);
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(KLT_LoadIcon(icon));
    button->setMinimumWidth(static_cast<int>(min_width));
    m_toolLayout->addWidget(button);
    return button;
}

int KLT_SizeResultsDlg::AddToolBarSeparator()
{
    m_toolLayout->addWidget(Line(this, QFrame::VLine));
    return 1;
}

// Finds a button by its shown text, among all descendants of the window and not just the tool row.
// The first match wins, and changing a caption also changes the key needed here. Returns null if
// nothing matches.
QToolButton *KLT_SizeResultsDlg::GetToolButton(const char *text) const
{
    for (QToolButton *b : findChildren<QToolButton *>())
        if (b->text() == QString::fromUtf8(text))
            return b;
    return nullptr;
}

// The view gets the window for its callbacks and m_icons by pointer, so m_icons must outlive any
// use the view makes of it. A double click goes to ItemClicked, which opens a directory or a file.
int KLT_SizeResultsDlg::CreateSizeView()
{
    m_sizeView = new KLT_SizeView(m_splitter, this, &m_icons);
    m_sizeView->setStyleSheet(kViewStyle);
    m_splitter->addWidget(m_sizeView);
    connect(m_sizeView, &QTreeView::doubleClicked, this, &KLT_SizeResultsDlg::ItemClicked);
    return 1;
}

void KLT_SizeResultsDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Column 1 takes what the other columns leave, but at least 120 pixels. At the initial width
    // of 778 it gets 778 - 466 - 26 = 286 here and 778 - 370 - 26 = 382 in the category view. The
    // views are tested because a resize can arrive before they exist.
    if (m_sizeView)
        m_sizeView->header()->resizeSection(1, std::max(120, width() - 466 - 26));
    if (m_clsView)
        m_clsView->header()->resizeSection(1, std::max(120, width() - 370 - 26));
}

void KLT_SizeResultsDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the window (as a dialog does), also while a filter is active.
    QDialog::keyPressEvent(event);
}

// Sets the starting directory, loads the list and starts the timer. Returns 0 without a report or
// a timer, and Open then drops the window. It uses the buttons and the size view, so it can run
// only after the constructor has built them.
int KLT_SizeResultsDlg::UpdateDialog()
{
    if (!m_report)
        return 0;
    KLT_SizeTree *node = m_report->GetSizeTree();
    m_currentItem = nullptr;
    // Walks down while a directory holds nothing but one subdirectory, so the window opens where
    // there is something to choose. If the top holds only "data", that only "projects", and that
    // 12 entries, the list starts in "projects" with "data" one step up. An empty directory, a
    // lone file or several entries end the walk. m_currentItem stays the entry that m_currentNode
    // belongs to, or null at the top.
    for (;;) {
        tagKLT_SIZE_LIST_ITEM *first = node->GetFirstItem();
        if (node->GetItemCount() != 1 || !first || !first->IsDirectory())
            break;
        m_currentItem = first;
        node = first->GetSubTree();
    }
    m_currentNode = node;
    m_upButton->setEnabled(m_currentNode->GetParentTree() != nullptr);
    m_saveButton->setEnabled(true);
    m_actionsButton->setEnabled(m_report->GetActionCount() != 0);
    UpdateSizeView(1, 1);
    m_sizeView->MakeCurrent(nullptr);
    UpdateStatusString();
    // startTimer returns 0 on failure, so 0 also means no timer. The test keeps a repeated call
    // from starting a second one and losing the id of the first.
    if (!m_timerId)
        m_timerId = startTimer(100);
    if (!m_timerId) {
        KLT_REPORT(5, "Cannot start update timer");
        return 0;
    }
    return 1;
}

// Reloads the list from m_currentNode; the caller sets the node first and updates the status line
// afterwards. The old rows are cleared even if there is no node or loading fails. Returns 1 only
// when the list was loaded.
int KLT_SizeResultsDlg::UpdateSizeView(int reclassify, int main_window_parent)
{
    m_sizeView->GetModel()->Clear();
    if (!m_currentNode)
        return 0;
    KLT_SizeViewLoader loader(&m_icons, 118);
    // While the window is being opened it is not yet shown, so UpdateDialog asks for the main
    // window as the parent passed to the loader; later calls use this window.
    QWidget *parent = main_window_parent && m_mainWindow ? static_cast<QWidget *>(m_mainWindow) : this;
    if (!loader.UpdateSizeView(parent, m_sizeView->GetModel(), m_report, m_currentNode, m_filterActive))
        return 0;
    // With a filter active the categories are left alone, as moving between directories must not
    // replace the classification the filter was chosen from.
    if (reclassify && !m_filterActive)
        ClassifySizeTree(m_currentNode);
    return 1;
}

int KLT_SizeResultsDlg::UpdateStatusString()
{
    if (!m_currentNode) {
        m_statusLabel->clear();
        m_statusText->clear();
        return 1;
    }
    // The totals follow the list: with a filter active only the filtered files and their space are
    // counted. One file reads "1 File", while 0 or 2 take the plural.
    KLT_U32 files = m_filterActive ? m_currentNode->GetFilterFiles() : m_currentNode->GetTotalFiles();
    KLT_U64 space = m_filterActive ? m_currentNode->GetFilterSpace() : m_currentNode->GetTotalSpace();
    m_statusLabel->setText(QString("%1 File%2, %3").arg(KLT_ScreenCount(files), files == 1 ? "" : "s", KLT_ScreenSize(space)));
    // An empty path, as the top of the tree may have, shows a general text instead of a blank
    // line.
    std::string path = m_currentNode->GetFullPath();
    m_statusText->setText(path.empty() ? QString("Disk Space Analysis Results") : KLT_ScreenName(path));
    return 1;
}

std::string KLT_SizeResultsDlg::NodePath() const
{
    return m_currentNode ? m_currentNode->GetFullPath() : std::string();
}

// Turns a list entry into a full path. On failure it logs the name, returns 0 and leaves *path as
// it was, so callers must test the result before using the path.
int KLT_SizeResultsDlg::BuildItemPath(const tagKLT_SIZE_LIST_ITEM *item, std::string *path, const char *log_prefix)
{
    const char *name = item ? item->GetName() : "";
    // At the top level an entry may itself be a whole path such as "/home/data", so slashes are
    // accepted there. One level down "a/b", "." or ".." is refused, because joined to the
    // directory it would name something other than an entry of it.
    bool top = m_currentNode && !m_currentNode->GetParentTree();
    // Below the top level a name is one path component; a report of elsewhere may hold anything.
    bool bad = !item || !name[0] || (!top && (std::strchr(name, '/') || !std::strcmp(name, ".") || !std::strcmp(name, "..")));
    if (bad) {
        KLT_REPORT(5, "%sCannot access item - %s", log_prefix, name);
        return 0;
    }
    // The directory's path and the name, of any length (the name alone at the top level).
    KLT_TreePath whole;
    whole.Append(whole.Start(m_currentNode), name);
    *path = KLT_NormalizePath(whole.Text());
    return 1;
}

// The entry the user is acting on, or null. Kind 1000 accepts only directories, 1001 only files,
// and 0 either, so each command can reject the wrong sort of row in one call.
tagKLT_SIZE_LIST_ITEM *KLT_SizeResultsDlg::CurrentRowItem(int kind) const
{
    if (!m_currentNode || !m_sizeView->selectionModel())
        return nullptr;
    QModelIndex current = m_sizeView->currentIndex();
    // Qt keeps the current index apart from the selection, so a row can be current without being
    // highlighted. Both are required, so that no command acts on a row the user does not see as
    // selected.
    if (!current.isValid() || !m_sizeView->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return nullptr;
    tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(current);
    if (!item)
        return nullptr;
    if ((kind == 1000 && !item->IsDirectory()) || (kind == 1001 && item->IsDirectory()))
        return nullptr;
    return item;
}

// Opens a subdirectory of the current one by its stored name. Returns 0 and changes nothing if the
// name is not found or belongs to a file.
int KLT_SizeResultsDlg::OpenDirectory(const char *name)
{
    if (!m_currentNode)
        return 0;
    tagKLT_SIZE_LIST_ITEM *item = nullptr;
    if (!m_currentNode->GetItem(name, &item) || !item) {
        KLT_REPORT(5, "Cannot access size tree - %s", name);
        return 0;
    }
    if (!item->IsDirectory())
        return 0;
    m_currentNode = item->GetSubTree();
    m_currentItem = item;
    // The node just entered lies below another one, so going up is possible without asking the
    // tree.
    m_upButton->setEnabled(true);
    UpdateSizeView(1, 0);
    m_sizeView->MakeCurrent(nullptr);
    UpdateStatusString();
    return 1;
}

void KLT_SizeResultsDlg::OpenDirectory()
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1000);
    if (!item)
        return;
    // The row's entry itself: names are bytes, never looked up by their shown text.
    m_currentNode = item->GetSubTree();
    m_currentItem = item;
    m_upButton->setEnabled(true);
    UpdateSizeView(1, 0);
    m_sizeView->MakeCurrent(nullptr);
    UpdateStatusString();
}

void KLT_SizeResultsDlg::GoUp()
{
    // The entry being left is remembered before m_currentNode moves, so that MakeCurrent can put
    // the cursor on that directory in the parent's list.
    const tagKLT_SIZE_LIST_ITEM *left = m_currentNode ? m_currentNode->GetOwnItem() : nullptr;
    if (m_currentNode && m_currentNode->GetParentTree()) {
        // A filter belongs to the level where it was switched on. If that was level 2, going from
        // 3 to 2 keeps it, while going up from 2 asks first. Answering anything but Yes returns
        // before any state has changed.
        if (m_filterActive && static_cast<int>(m_currentNode->CalcLevel()) == m_filterLevel) {
            if (KLT_MessageBox(this, QMessageBox::Question, "Message",
                               "You have requested to go up beyond the level where you have\nactivated the file filter. "
                               "Would you like to clear the file filter?",
                               QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return;
            // Cleared before UpdateSizeView below, which then loads the unfiltered entries and
            // classifies the parent again.
            m_filterActive = 0;
            m_clearButton->setEnabled(false);
            SetClsLabel(0, 0, "File Categories");
            ClsFilterUnselectCategories();
        }
        m_currentNode = m_currentNode->GetParentTree();
        m_currentItem = m_currentNode->GetOwnItem();
    }
    m_upButton->setEnabled(m_currentNode && m_currentNode->GetParentTree());
    UpdateSizeView(1, 0);
    m_sizeView->MakeCurrent(left);
    UpdateStatusString();
}

// The index of the click is ignored and the selected current row is used, as in the menu commands.
// Files are opened with the question about programs, since a double click can easily be
// unintended.
void KLT_SizeResultsDlg::ItemClicked(const QModelIndex &)
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(0);
    if (!item)
        return;
    if (item->IsDirectory()) {
        OpenDirectory();
        return;
    }
    OpenItemFile(1);
}

// Asks before an operation on a report from another day or computer, whose paths may not exist
// here. Returns 1 to go on. It asks nothing if the report is from here or the user has already
// answered Yes to All.
int KLT_SizeResultsDlg::CheckReportValid()
{
    if (m_reportIsHere || !m_askBeforeOps)
        return 1;
    std::string text;
    char line[600];
    // If the report is both old and from another computer, only the date is mentioned. snprintf
    // cuts a very long date or host name to fit the buffer.
    if (!m_report->IsCurrent())
        std::snprintf(line, sizeof line, "The report was created on a different date (%s) and\nthe ", m_report->GetDate());
    else
        std::snprintf(line, sizeof line, "The report was created on a different computer (%s) and\nthe ",
                      m_report->GetHostName());
    text = line;
    text += "currenttly displayed files and directories may be not available.\n";
    text += "Are you sure you want to perform the selected operation?";
    auto answer = KLT_MessageBox(this, QMessageBox::Warning, "Warning", text.c_str(),
                                 QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return 1;
    if (answer == QMessageBox::YesToAll) {
        // Holds for this window until it closes; another results window asks on its own.
        m_askBeforeOps = 0;
        return 1;
    }
    return 0;
}

int KLT_SizeResultsDlg::FileProperties(const char *path)
{
    if (!CheckReportValid())
        return 0;
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory counts as a file here. A path
    // that cannot be read also gives 0, and the dialog's Init decides what to do with it.
    int directory = lstat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
    KLT_FilePropDlg dialog(this, m_config, m_configUser, m_params);
    if (!dialog.Init(path, directory))
        return 0;
    dialog.exec();
    return 1;
}

// The origin question is left to the overload taking a path; asking here too would show it twice.
void KLT_SizeResultsDlg::FileProperties()
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1001);
    std::string path;
    if (!item || !BuildItemPath(item, &path))
        return;
    FileProperties(path.c_str());
}

void KLT_SizeResultsDlg::DirProperties()
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1000);
    std::string path;
    if (!item || !BuildItemPath(item, &path))
        return;
    FileProperties(path.c_str());
}

// Opens the selected file with the directory of the list as the second argument. Returns 1 only if
// the launch was accepted. The menu passes 0 for ask_program and a double click passes 1.
int KLT_SizeResultsDlg::OpenItemFile(int ask_program)
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1001);
    std::string path;
    // The tests run from left to right, so the user is asked about the report only when a file is
    // selected and its path could be built.
    if (!item || !BuildItemPath(item, &path) || !CheckReportValid())
        return 0;
    // The message box comes last in the condition, so it appears only for a program file and only
    // when asking was requested.
    if (ask_program && KLT_IsExecutableFile(path.c_str()) &&
        KLT_MessageBox(this, QMessageBox::Question, "Message", "You have clicked on a program file.\nDo you want to execute it?",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return 0;
    std::string dir = NodePath();
    KLT_U32 error = 0;
    if (!KLT_ShellExecute(path.c_str(), dir.c_str(), &error)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No application assosiated with this file type.");
        return 0;
    }
    return 1;
}

void KLT_SizeResultsDlg::OpenFile()
{
    OpenItemFile(0);
}

void KLT_SizeResultsDlg::OpenFileWith()
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1001);
    std::string path;
    if (!item || !BuildItemPath(item, &path) || !CheckReportValid())
        return;
    std::string dir = NodePath();
    KLT_U32 error = 0;
    KLT_ShellExecuteEx(path.c_str(), nullptr, dir.c_str(), 1, &error, this);
}

void KLT_SizeResultsDlg::OpenFileLocation()
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1001);
    std::string path;
    if (!item || !BuildItemPath(item, &path) || !CheckReportValid())
        return;
    KLT_U32 error = 0;
    KLT_ShowInFileManager(path.c_str(), &error);
}

// The directory itself is handed to the shell, whereas OpenFileLocation passes the file to
// KLT_ShowInFileManager.
void KLT_SizeResultsDlg::OpenDirLocation()
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(1000);
    std::string path;
    if (!item || !BuildItemPath(item, &path) || !CheckReportValid())
        return;
    KLT_U32 error = 0;
    KLT_ShellExecute(path.c_str(), nullptr, &error);
}

// Needs no CheckReportValid, as what is shown comes from the loaded report and not from the listed
// files.
void KLT_SizeResultsDlg::ViewReportInfo()
{
    KLT_ReportInfoDlg dialog(this, "Report Info", 1);
    dialog.FillDialog(m_report->GetResults());
    dialog.exec();
}

// Builds the menu for the selected row and returns 1 once it has been closed, or 0 if no entry is
// selected and no menu was shown.
int KLT_SizeResultsDlg::ContextMenuEvent(QContextMenuEvent *event)
{
    tagKLT_SIZE_LIST_ITEM *item = CurrentRowItem(0);
    if (!item)
        return 0;
    QMenu menu(this);
    // Each entry calls a method without arguments, which looks up the selected row again instead
    // of receiving the item from here.
    auto add = [&](const char *text, const char *icon, void (KLT_SizeResultsDlg::*slot)()) {
        QAction *a = icon ? menu.addAction(KLT_LoadIcon(icon), QString::fromUtf8(text)) : menu.addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, this, slot);
    };
    bool file = !item->IsDirectory();
    using Slot = void (KLT_SizeResultsDlg::*)();
    // FileProperties and OpenDirectory are overloaded, so the cast to Slot picks the version
    // without arguments. A method with a single form needs no cast.
    add("Properties ...", "options_16px.png",
        file ? static_cast<Slot>(&KLT_SizeResultsDlg::FileProperties) : static_cast<Slot>(&KLT_SizeResultsDlg::DirProperties));
    menu.addSeparator();
    if (!file) {
        add("Open Directory ...", "dir_16px.png", static_cast<Slot>(&KLT_SizeResultsDlg::OpenDirectory));
        add("Open Directory in Explorer ...", "folder_16px.png", &KLT_SizeResultsDlg::OpenDirLocation);
    } else {
        add("Open File ...", "link_16px.png", &KLT_SizeResultsDlg::OpenFile);
        add("Open File With ...", "advanced_options_16px.png", &KLT_SizeResultsDlg::OpenFileWith);
        add("Open File Location in Explorer ...", "folder_16px.png", &KLT_SizeResultsDlg::OpenFileLocation);
    }
    menu.addSeparator();
    add("Search Files ...", "search_16px.png", &KLT_SizeResultsDlg::SearchFiles);
    add("Classify Files ...", "pennock_16px.png", &KLT_SizeResultsDlg::ClassifyFiles);
    add("Hash Signatures ...", "attr_16px.png", &KLT_SizeResultsDlg::HashSignatures);
    add("Compare Files ...", "select_16px.png", &KLT_SizeResultsDlg::CompareFiles);
    menu.addSeparator();
    add("Export To SQL Database ...", "database_16px.png", &KLT_SizeResultsDlg::ExportToDatabase);
    add("Copy Names To Clipboard ...", nullptr, &KLT_SizeResultsDlg::CopyFileNamesToClipboard);
    add("Copy Details To Clipboard ...", nullptr, &KLT_SizeResultsDlg::CopyDetailsToClipboard);
    add("View Report Details ...", nullptr, &KLT_SizeResultsDlg::ViewReportInfo);
    menu.addSeparator();
    add("Copy To Directory ...", "file_copy_16px.png", &KLT_SizeResultsDlg::CopyFiles);
    add("Move To Directory ...", "file_move_16px.png", &KLT_SizeResultsDlg::MoveFiles);
    menu.addSeparator();
    add("Compression Preview ...", "gzip_folder_16px.png", &KLT_SizeResultsDlg::ZipPreview);
    menu.addSeparator();
    add("Compress and Copy To ...", "gzip_copy_16px.png", &KLT_SizeResultsDlg::CopyFilesGZip);
    add("Compress and Move To ...", "gzip_move_16px.png", &KLT_SizeResultsDlg::MoveFilesGZip);
    menu.addSeparator();
    add("Delete ...", "file_delete_16px.png", &KLT_SizeResultsDlg::DeleteFiles);
    // Runs after the last entry has been added, because it is given the finished menu.
    KLT_MarkMenuKeys(&menu);
    // exec blocks until the menu closes and the chosen command runs inside it, so the menu can
    // live on the stack.
    menu.exec(event->globalPos());
    return 1;
}
