// The size results window: category panel, classification cycle and file filters.
#include "KLT_SizeResultsDlg.h"

#include "KLT_CategoryFilter.h"
#include "KLT_CategoryNames.h"
#include "KLT_Images.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SearchRulesSetDlg.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_StatusWidgets.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QTimerEvent>
#include <QToolButton>

namespace {

const char *const kViewStyle =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";
// The two progress styles are swapped as a classification goes on: ClassifySizeTree sets the busy
// one, and ClsUpdateCompleted and ResetCls bring back the normal one.
const char *const kProgressNormal =
    "QProgressBar { color: #101010; font-weight: normal; border: 1px solid #808080; text-align: center;} "
    "QProgressBar::chunk { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.5 "
    "#d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); width: 1px; }";
const char *const kProgressBusy =
    "QProgressBar { color: #302010; font-weight: bold; border: 1px solid #AE912D; text-align: center;} "
    "QProgressBar::chunk { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #F2EBBB, stop: 0.5 "
    "#F2DA55, stop: 1.0 #F2EBBB); width: 1px; }";

// One line of the category list. The mode is stored as the item's data and read back with
// currentData(), so entries can be moved or renamed without touching the code that tests the mode.
struct ComboEntry
{
    const char *text;
    const char *icon;
    KLT_U32 mode;
};

// The first entry is the mode the window starts with, since a combo box selects the first item
// added to it. Modes 103 and 113 get special treatment below, so their numbers must match those
// tests.
const ComboEntry kComboEntries[] = {
    {"Categorize By Extension", "filter_all_16px.png", 100},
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
    {"Categorize By Creation Hour", "year_16px.png", 121},
    {"Categorize By Modification Hour", "year_16px.png", 122},
    {"Categorize By Last Access Hour", "year_16px.png", 123},
    {"Categorize By File Attributes", "attr_16px.png", 115},
    {"Categorize By Custom Rules", "profile_16px.png", 113},
    {"Categorize By User Name", "user_16px.png", 103},
    {"Categorize By File Type", "plugin_16px.png", 101},
};

// Added with stretch 1 on both sides of the status label, so the two lines share the spare width
// and the label stays between them.
QFrame *Separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(18);
    return line;
}

} // namespace

// Must run before the methods that read the combo box or set the label, bar and clear button, as
// they use these pointers without a test.
int KLT_SizeResultsDlg::CreateClsPanel()
{
    m_clsPanel = new QFrame(m_splitter);
    m_clsPanel->setFixedHeight(24);
    auto *layout = new QHBoxLayout(m_clsPanel);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_clsCombo = new QComboBox(m_clsPanel);
    m_clsCombo->setFixedHeight(22);
    m_clsCombo->setFixedWidth(200);
    m_clsCombo->setMaxVisibleItems(20);
    for (const ComboEntry &e : kComboEntries)
        m_clsCombo->addItem(KLT_LoadIcon(e.icon), e.text, e.mode);
    m_clsStatus = new KLT_StatusLabel(m_clsPanel);
    m_clsStatus->setFixedHeight(20);
    m_clsStatus->setFixedWidth(220);
    m_clsStatus->SetBoldFont(0);
    m_clsStatus->setAlignment(Qt::AlignCenter);
    m_clsStatus->SetStatusString(0, "File Categories");
    m_clsProgress = new QProgressBar(m_clsPanel);
    m_clsProgress->setFixedHeight(18);
    m_clsProgress->setFixedWidth(120);
    m_clsProgress->setRange(0, 100);
    m_clsProgress->setValue(0);
    m_clsProgress->setTextVisible(true);
    m_clsProgress->setStyleSheet(kProgressNormal);
    m_clearButton = new QToolButton(m_clsPanel);
    m_clearButton->setAutoRaise(true);
    m_clearButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_clearButton->setIconSize(QSize(16, 16));
    m_clearButton->setIcon(KLT_LoadIcon("clear_16px.png"));
    m_clearButton->setToolTip("Clear File Filter");
    // Enabled only while a filter is active; ClsSetFilters switches it on, ClsClearFilters and
    // ResetCls off.
    m_clearButton->setEnabled(false);
    layout->addWidget(m_clsCombo);
    layout->addSpacing(10);
    layout->addWidget(Separator(m_clsPanel), 1);
    layout->addSpacing(10);
    layout->addWidget(m_clsStatus);
    layout->addSpacing(10);
    layout->addWidget(Separator(m_clsPanel), 1);
    layout->addSpacing(10);
    layout->addWidget(m_clsProgress);
    layout->addSpacing(4);
    layout->addWidget(m_clearButton);
    layout->addSpacing(3);
    m_splitter->addWidget(m_clsPanel);
    // Connected after the list is filled. Adding the first item changes the current index, which
    // would otherwise start ClsModeChanged while the panel is still being built.
    connect(m_clsCombo, &QComboBox::currentIndexChanged, this, &KLT_SizeResultsDlg::ClsModeChanged);
    connect(m_clearButton, &QToolButton::clicked, this, &KLT_SizeResultsDlg::ClsClearFilters);
    return 1;
}

int KLT_SizeResultsDlg::CreateClsView()
{
    // The view gets this window as well as its parent, so that it can send key presses and menu
    // requests back to KeyPressEventCls and ContextMenuEventCls.
    m_clsView = new KLT_SizeClsView(m_splitter, this, &m_clsIcons);
    m_clsView->setStyleSheet(kViewStyle);
    m_splitter->addWidget(m_clsView);
    connect(m_clsView, &QTreeView::doubleClicked, this, &KLT_SizeResultsDlg::ClsItemClicked);
    return 1;
}

void KLT_SizeResultsDlg::SetClsLabel(int bold, KLT_U32 status, const char *text)
{
    m_clsStatus->SetBoldFont(bold);
    m_clsStatus->SetStatusString(status, text);
}

void KLT_SizeResultsDlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QDialog::timerEvent(event);
        return;
    }
    TickNow();
}

// Follows the classifier from the timer: a running one moves the bar, a finished or failed one is
// wrapped up. In other states, such as idle, a tick does nothing.
void KLT_SizeResultsDlg::TickNow()
{
    KLT_U32 status = m_classifier.GetProcessStatus();
    if (status == KLT_PROCESS_RUNNING)
        ClsUpdateProgress();
    else if (status == KLT_PROCESS_READY || status == KLT_PROCESS_FAILED)
        ClsUpdateCompleted();
}

int KLT_SizeResultsDlg::ClsUpdateProgress()
{
    // Limited to the bar's top value before the cast, so 104 would show as 100.
    m_clsProgress->setValue(static_cast<int>(std::min<KLT_U32>(m_classifier.GetProgress(), 100)));
    return 1;
}

int KLT_SizeResultsDlg::ClsUpdateCompleted()
{
    // The outcome is read before StopProcess, because the choice below depends on how the run
    // ended and not on the state after stopping.
    KLT_U32 status = m_classifier.GetProcessStatus();
    m_classifier.StopProcess();
    // A failed or stopped classification shows no categories (nor charts of them).
    if (status == KLT_PROCESS_READY)
        ClsUpdateView();
    else
        m_clsView->GetModel()->Clear();
    SetClsLabel(0, 0, "File Categories");
    m_clsProgress->setValue(100);
    m_clsProgress->setStyleSheet(kProgressNormal);
    return 1;
}

// Hands the classifier's categories to the view, sorted by m_sortingMode. The rows are bare
// pointers obtained from the classifier's report, not copies, so the model must be emptied before
// the classifier is cleared.
int KLT_SizeResultsDlg::ClsUpdateView()
{
    KLT_CatReport *cats = m_classifier.GetCatReport();
    std::vector<tagKLT_CLS_CATEGORY *> rows;
    KLT_U32 count = cats->GetCatCount();
    rows.reserve(count);
    // Null entries are skipped, so there may be fewer rows than GetCatCount() says; the sort below
    // therefore uses the size of the vector.
    for (KLT_U32 i = 0; i < count; ++i)
        if (tagKLT_CLS_CATEGORY *cat = cats->GetCategoryAt(i))
            rows.push_back(cat);
    KLT_SortCategories(rows.data(), static_cast<KLT_U32>(rows.size()), m_sortingMode);
    m_clsView->GetModel()->SetRows(std::move(rows), cats->GetTotalSpace(), cats->GetClsMode(), 100);
    return 1;
}

// Takes the panel back to its state before any classification, without starting a new one. The
// order matters: first the model drops its category pointers, then the process is stopped, and
// only then is its data cleared.
int KLT_SizeResultsDlg::ResetCls()
{
    m_clsView->GetModel()->Clear();
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    m_classifier.ClearAll();
    SetClsLabel(0, 0, "File Categories");
    m_clsProgress->setValue(0);
    m_clsProgress->setStyleSheet(kProgressNormal);
    m_filterActive = 0;
    m_clearButton->setEnabled(false);
    // Comes after ClearAll, so the custom rules are set up afresh each time, including after
    // ClsEditFilters has changed them.
    if (m_clsCombo->currentData().toUInt() == 113)
        m_classifier.InitCustomRules();
    return 1;
}

// Starts classifying the files below the node in the mode chosen in the combo box and returns the
// classifier's answer. The result arrives later: TickNow sees the end of the run and
// ClsUpdateCompleted fills the view.
int KLT_SizeResultsDlg::ClassifySizeTree(KLT_SizeTree *node)
{
    KLT_U32 mode = m_clsCombo->currentData().toUInt();
    // Same order as in ResetCls: the view lets go of the categories before the classifier clears
    // them.
    m_clsView->GetModel()->Clear();
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    m_classifier.ClearAll();
    SetClsLabel(1, 4, "Updating File Categories ...");
    m_clsProgress->setValue(0);
    m_clsProgress->setStyleSheet(kProgressBusy);
    return m_classifier.ClassifySizeTree(m_report, node, mode, 0, nullptr);
}

// The index is ignored and the mode read from the combo box, so other methods can call this to
// start over with the current mode, as ClsEditFilters does.
void KLT_SizeResultsDlg::ClsModeChanged(int)
{
    KLT_U32 mode = m_clsCombo->currentData().toUInt();
    ResetCls();
    // Categories by user need the user names, which are loaded only if the report does not show
    // them yet. If that fails or is cancelled, nothing is classified.
    if (mode == 103 && !m_report->GetShowUsers() && !LoadUserNames())
        return;
    UpdateSizeView(0, 0);
    UpdateStatusString();
    // With no current node, or one without files, the category view stays empty as ResetCls left
    // it.
    if (m_currentNode && m_currentNode->GetTotalFiles() > 0)
        ClassifySizeTree(m_currentNode);
}

// Runs a worker behind a progress dialog and returns 1 only if the names were loaded completely.
int KLT_SizeResultsDlg::LoadUserNames()
{
    KLT_SizeReportWorker worker(m_config, m_configUser, m_params, nullptr);
    worker.SetStatusString("%s", "Scanning Files User Names ...");
    if (!worker.LoadUsers(m_report))
        return 0;
    KLT_ProgressDlgEx dialog(this, &worker, 1, 1);
    if (!dialog.StartProcess()) {
        worker.StopAll();
        return 0;
    }
    dialog.exec();
    KLT_U32 status = worker.GetProcessStatus();
    // Still running means the dialog was closed early. The worker is a local object, so it is
    // stopped before it goes out of scope. A cancel is not logged as an error.
    if (status == KLT_PROCESS_RUNNING) {
        worker.StopAll();
        return 0;
    }
    if (status == KLT_PROCESS_READY)
        return 1;
    KLT_REPORT(5, "KLT_SizeResultsDlg::LoadUserNames: Cannot load user names (ERR:%" PRIu32 ")", worker.GetStatusCode());
    return 0;
}

// Returns the chosen categories in the order shown. Qt may list selected rows in the order they
// were picked, so they are sorted: picking row 5 and then row 2 gives 2, 5.
std::vector<tagKLT_CLS_CATEGORY *> KLT_SizeResultsDlg::SelectedCategories() const
{
    std::vector<tagKLT_CLS_CATEGORY *> out;
    if (!m_clsView->selectionModel())
        return out;
    QModelIndexList rows = m_clsView->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : rows)
        if (tagKLT_CLS_CATEGORY *cat = m_clsView->GetModel()->GetCategory(i))
            out.push_back(cat);
    return out;
}

// Copies the view's selection into the categories' own flags. Every row is written, with 0 as well
// as 1, so marks from an earlier filter do not linger.
int KLT_SizeResultsDlg::ClsFilterSelectCategories()
{
    std::vector<tagKLT_CLS_CATEGORY *> selected = SelectedCategories();
    for (tagKLT_CLS_CATEGORY *cat : m_clsView->GetModel()->GetRows())
        cat->selected = std::find(selected.begin(), selected.end(), cat) != selected.end() ? 1 : 0;
    return 1;
}

int KLT_SizeResultsDlg::ClsFilterUnselectCategories()
{
    for (tagKLT_CLS_CATEGORY *cat : m_clsView->GetModel()->GetRows())
        cat->selected = 0;
    return 1;
}

// The index is not used, since the filter is built from the whole selection.
void KLT_SizeResultsDlg::ClsItemClicked(const QModelIndex &)
{
    ClsSetFilters();
}

// Turns the selected categories into rules, runs them over the current node's files behind a
// progress dialog and, on success, shows the filtered view. It does nothing without files, without
// categories or while the classifier is not idle.
void KLT_SizeResultsDlg::ClsSetFilters()
{
    if (!m_currentNode || m_currentNode->GetTotalFiles() == 0 || m_classifier.GetTotalFiles() == 0)
        return;
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        return;
    m_filterRules.ClearAll();
    if (!ClsBuildFilter(m_classifier.GetClsMode(), nullptr))
        return;
    ClsFilterSelectCategories();
    if (!m_filterRules.Init(m_config, m_configUser, m_params)) {
        m_filterRules.ClearAll();
        return;
    }
    // Kept because the failure paths below must know whether a filter was on show before this
    // attempt.
    int was_active = m_filterActive;
    KLT_SizeFilter filter(m_config, m_configUser, m_params);
    if (!filter.SetFilter(m_report->GetUserList(), m_currentNode, &m_filterRules)) {
        if (was_active)
            ClsClearFilters();
        return;
    }
    KLT_FilterProgressDlg dialog(this, &filter);
    dialog.StartProcess();
    int result = dialog.exec();
    // Read before StopProcess, so that it tells how the pass itself ended. Both this status and
    // the dialog's result must be good: a dialog closed early does not count as success.
    KLT_U32 status = filter.GetProcessStatus();
    filter.StopProcess();
    if (result == QDialog::Accepted && status == KLT_PROCESS_READY) {
        m_filterActive = 1;
        // Records how deep in the tree the filter was applied, taken from the node that was
        // current at the time.
        m_filterLevel = static_cast<int>(m_currentNode->CalcLevel());
        SetClsLabel(1, 3, "File Filter is Active");
        UpdateSizeView(0, 0);
        UpdateStatusString();
        m_clearButton->setEnabled(true);
        return;
    }
    // A pass that did not complete leaves marks and counters void: with a filter shown before,
    // the filter is cleared so that rules, marks and views agree.
    if (was_active)
        ClsClearFilters();
}

// Removes the filter but keeps the categories listed. The flag, the selection and the marks are
// reset first, so that UpdateSizeView and UpdateStatusString already find the unfiltered state.
void KLT_SizeResultsDlg::ClsClearFilters()
{
    m_filterActive = 0;
    m_clearButton->setEnabled(false);
    SetClsLabel(0, 0, "File Categories");
    m_clsView->clearSelection();
    m_clsView->setCurrentIndex(QModelIndex());
    ClsFilterUnselectCategories();
    UpdateSizeView(0, 0);
    UpdateStatusString();
}

// Escape works in steps: with an active filter it removes the filter, otherwise it only clears the
// selection. Returns 1 if the key was used and 0 for other keys.
int KLT_SizeResultsDlg::KeyPressEventCls(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return 0;
    if (m_filterActive)
        ClsClearFilters();
    else
        m_clsView->clearSelection();
    return 1;
}

// Gathers the mode, the user's rules and the names of the selected categories, and has
// KLT_BuildCategoryFilter fill m_filterRules from them. The set may be null, as it is when
// ClsSetFilters calls this.
int KLT_SizeResultsDlg::ClsBuildFilter(KLT_U32 mode, KLT_SearchRuleSet *set)
{
    tagKLT_CATEGORY_FILTER input;
    input.mode = mode;
    input.configUser = m_configUser;
    input.custom = m_ruleSet;
    // A category without a name goes in as an empty string, because building a string from a null
    // pointer is undefined.
    for (const tagKLT_CLS_CATEGORY *cat : SelectedCategories())
        input.names.emplace_back(cat->name ? cat->name : "");
    return KLT_BuildCategoryFilter(input, &m_filterRules, set);
}

// Uses m_filterRules as it stands at the time of the call, so the result depends on the last
// ClsBuildFilter.
int KLT_SizeResultsDlg::ClsBuildCompositeRules(KLT_SearchRuleList *target, KLT_SearchRuleList *rules)
{
    return KLT_ClsBuildCompositeRules(target, rules, &m_filterRules, m_configUser);
}

void KLT_SizeResultsDlg::ClsEditFilters()
{
    if (!m_ruleSet)
        return;
    KLT_SearchRulesSetDlg dialog(this, m_config, m_configUser, m_params, "Custom File Filters", "Custom Filter");
    dialog.FillDialog(m_ruleSet);
    // The user's rules change only on Ok.
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateSet(m_ruleSet))
        return;
    // Starts over with the edited rules: ClsModeChanged resets the panel, which sets up the custom
    // rules again, and then classifies the current node.
    ClsModeChanged(m_clsCombo->currentIndex());
}

int KLT_SizeResultsDlg::ContextMenuEventCls(QContextMenuEvent *event)
{
    QMenu menu(this);
    // Exporting and filtering need a finished classification with files in it. ClsSetFilters tests
    // the same two things again, so a stale menu entry does no harm there.
    bool any = m_classifier.GetTotalFiles() != 0 && m_classifier.GetProcessStatus() == KLT_PROCESS_IDLE;
    QAction *a = menu.addAction(KLT_LoadIcon("folder_16px.png"), "Export Reports ...", this, &KLT_SizeResultsDlg::BatchExportReports);
    a->setEnabled(any);
    menu.addSeparator();
    QMenu *exports = menu.addMenu(KLT_LoadIcon("save_16px.png"), "Export Categories");
    exports->setEnabled(any);
    exports->addAction(KLT_LoadIcon("file_html_16px.png"), "To HTML Report ...", this, &KLT_SizeResultsDlg::ClsExportCategoriesHtml);
    exports->addAction(KLT_LoadIcon("file_pdf_16px.png"), "To PDF Report ...", this, &KLT_SizeResultsDlg::ClsExportCategoriesPdf);
    exports->addAction(KLT_LoadIcon("file_excel_16px.png"), "To Excel Report ...", this, &KLT_SizeResultsDlg::ClsExportCategoriesExcel);
    exports->addAction(KLT_LoadIcon("file_text_16px.png"), "To Text Report ...", this, &KLT_SizeResultsDlg::ClsExportCategoriesText);
    exports->addAction(KLT_LoadIcon("file_csv_16px.png"), "To CSV Report ...", this, &KLT_SizeResultsDlg::ClsExportCategoriesCsv);
    exports->addAction(KLT_LoadIcon("file_xml_16px.png"), "To XML Report ...", this, &KLT_SizeResultsDlg::ClsExportCategoriesXml);
    exports->addSeparator();
    exports->addAction(KLT_LoadIcon("database_16px.png"), "To SQL Database ...", this, &KLT_SizeResultsDlg::ClsExportToDatabase);
    exports->addAction("Copy To Clipboard", this, &KLT_SizeResultsDlg::ClsCopyToClipboard);
    menu.addSeparator();
    a = menu.addAction(KLT_LoadIcon("filter_all_16px.png"), "Apply Selected Filters ...", this, &KLT_SizeResultsDlg::ClsSetFilters);
    a->setEnabled(any);
    a = menu.addAction(KLT_LoadIcon("clear_16px.png"), "Clear Selected Filters", this, &KLT_SizeResultsDlg::ClsClearFilters);
    // Depends on the filter and not on the categories, so an active filter can be removed whatever
    // the classifier is doing.
    a->setEnabled(m_filterActive != 0);
    // Only the custom rules mode offers the editor, as the other modes do not sort files by the
    // user's own rules.
    if (m_clsCombo->currentData().toUInt() == 113) {
        menu.addSeparator();
        menu.addAction(KLT_LoadIcon("options_16px.png"), "Edit Custom Filters ...", this, &KLT_SizeResultsDlg::ClsEditFilters);
    }
    // Called once all entries are in place, just before the menu is shown.
    KLT_MarkMenuKeys(&menu);
    menu.exec(event->globalPos());
    return 1;
}
