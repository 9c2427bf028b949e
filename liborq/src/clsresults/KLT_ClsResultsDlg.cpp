/*
 * Shows a classification report as a browsable list and runs file operations, previews, charts and
 * exports on it. The level on screen follows from shared state: m_module at the top, m_group
 * inside a group, and m_class with m_mode 1 for the files of a class. Navigation changes that
 * state first and then calls UpdateClsView and UpdateStatus, which redraw from it. Each row
 * carries a type and a pointer into the report; InitSelection gathers these for copy, move, delete
 * and the compression preview. UpdateDialog has to run after construction, as the constructor only
 * builds the widgets.
 */
#include "KLT_ClsResultsDlg.h"

#include "KLT_BarDelegate.h"
#include "KLT_ChartDlg.h"
#include "KLT_ClsReport.h"
#include "KLT_ClsViewLoader.h"
#include "KLT_ClsReporter.h"
#include "KLT_ClsSaveReportDlg.h"
#include "KLT_CopyDlg.h"
#include "KLT_DeleteDlg.h"
#include "KLT_FileOpRecords.h"
#include "KLT_FilePropDlg.h"
#include "KLT_Images.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_PZipManager.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_RunningOperation.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchReport.h"
#include "KLT_Shell.h"
#include "KLT_StatusWidgets.h"
#include "KLT_System.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <strings.h>
#include <sys/stat.h>

namespace {

// A row of the group list before it becomes cells, so that groups and classes can be sorted by
// their plain numbers and not by the text on screen.
struct Entry
{
    int type; // 1000 group, 1001 class
    // Borrowed from the report. The type field says what it points to, and InitSelection relies on
    // that when it casts the pointer back.
    void *ptr;
    QString name;
    KLT_U32 files;
    KLT_U64 size;
};

// Rows in the report's sorting mode: 0 space descending, 1 count descending, 2 space
// ascending, 3 count ascending.
void Sort(std::vector<Entry> *entries, KLT_U32 mode)
{
    // The sort is stable: rows with equal size or count keep the order they have in the report's
    // lists, so a redraw does not shuffle them. A mode outside 1 to 3 sorts like 0.
    std::stable_sort(entries->begin(), entries->end(), [mode](const Entry &a, const Entry &b) {
        switch (mode) {
        case 1: return a.files > b.files;
        case 2: return a.size < b.size;
        case 3: return a.files < b.files;
        default: return a.size > b.size;
        }
    });
}

// The charts of a level: one slice per group or class that holds files.
class ClsChartDlg : public KLT_ChartDlg
{
public:
    using KLT_ChartDlg::KLT_ChartDlg;
    // Adds one page for the given group, or for the module's top groups when group is null. Kind 0
    // draws sizes, other kinds draw file counts. Returns 0 and adds no page when nothing holds
    // files, which lets ViewCharts skip the window.
    int AddChart(const char *title, KLT_ClsReport *report, KLT_ClsResultsGroup *group, KLT_U32 kind)
    {
        std::vector<KLT_ChartSlice> slices;
        auto add = [&](const char *name, KLT_U32 files, KLT_U64 size) {
            // The test is on the count and not on the size: a class with three empty files still
            // gets a slice, of value 0 in the space chart and 3 in the count chart.
            if (files)
                slices.push_back({QString::fromUtf8(name), kind == 0 ? static_cast<double>(size) : static_cast<double>(files)});
        };
        // A group can hold subgroups and classes side by side, so both lists feed the same chart;
        // the module level has groups alone.
        if (group) {
            for (auto *it = group->GetGroupList()->GetHead(); it; it = it->next)
                add(it->GetValue()->GetGroupName(), it->GetValue()->GetFileCount(), it->GetValue()->GetTotalSize());
            for (auto *it = group->GetClassList()->GetHead(); it; it = it->next)
                add(it->GetValue()->GetClassName(), it->GetValue()->GetFileCount(), it->GetValue()->GetTotalSize());
        } else if (KLT_ClsResultsModule *m = report->GetResultsModule()) {
            for (auto *it = m->GetGroupList()->GetHead(); it; it = it->next)
                add(it->GetValue()->GetGroupName(), it->GetValue()->GetFileCount(), it->GetValue()->GetTotalSize());
        }
        if (slices.empty())
            return 0;
        KLT_ChartPage page;
        page.title = QString::fromUtf8(title);
        page.subtitle = QString::fromUtf8(group ? group->GetGroupName() : report->GetPluginName());
        page.kind = kind;
        page.slices = Largest(std::move(slices), "Other Categories");
        m_pages.push_back(page);
        return 1;
    }
};

} // namespace

// The menu's entries depend on the dialog's level and selection, so the view passes the event on.
void KLT_ClsResultsView::contextMenuEvent(QContextMenuEvent *event)
{
    m_dialog->ContextMenuEvent(event);
}

// Handles the list's own keys and leaves the others to QTreeView. Open and GoUp break out of the
// switch to reach the step that sets a current row; deletion and the default return before it.
void KLT_ClsResultsView::keyPressEvent(QKeyEvent *event)
{
    switch (const KLT_FileListKey key = KLT_FileListKeyOf(event)) {
    case KLT_FileListKey::Open:
        if (const QModelIndex current = currentIndex(); current.isValid()) {
            // ItemClicked goes by the selected current row and ignores its argument, so a row that
            // has only the focus must be selected first or Enter would do nothing.
            if (!selectionModel()->isRowSelected(current.row(), current.parent()))
                selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_dialog->ItemClicked(current);
        }
        break;
    case KLT_FileListKey::GoUp:
        // The button's state doubles as the test for a level above, so the key and the button
        // agree.
        if (m_dialog->GetUpButton()->isEnabled())
            m_dialog->GoUp();
        break;
    case KLT_FileListKey::MoveToTrash:
    case KLT_FileListKey::DeletePermanently:
        m_dialog->DeleteSelection(KLT_DeleteKindOf(key));
        return;
    default:
        QTreeView::keyPressEvent(event);
        return;
    }
    // A level just opened or gone back to has a row that Enter opens.
    if (!currentIndex().isValid() && model() && model()->rowCount() > 0)
        setCurrentIndex(model()->index(0, 0));
}

void KLT_ClsResultsView::keyboardSearch(const QString &search)
{
    // Column 1 holds the names; column 0 has only an icon and would match no typed text.
    m_nameSearch.Find(this, 1, search);
}

// Builds the widgets and connects them, with an empty list. A null report is tolerated here and
// gives an empty name in the title; UpdateDialog then returns 0.
KLT_ClsResultsDlg::KLT_ClsResultsDlg(QWidget *main_window, VRM_Config *config, VRM_ConfigUser *config_user,
                                     KLT_ConfigObj *params, KLT_ClsReport *report)
    : QDialog(main_window, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_mainWindow(main_window), m_config(config), m_configUser(config_user), m_params(params), m_report(report),
      m_pixmaps(config)
{
    setModal(true);
    setSizeGripEnabled(true);
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    setWindowTitle(QString("%1 - File Classification Results").arg(QString::fromUtf8(report ? report->GetPluginName() : "")));
    auto *layout = new QVBoxLayout(this);
    m_title = new KLT_StatusLabel(this);
    m_title->setFixedHeight(48);
    m_title->SetBoldFont(1);
    m_title->SetStatusString(3, "File Classification Results");
    layout->addWidget(m_title);
    m_view = new KLT_ClsResultsView(this, this);
    m_view->setStyleSheet(kKLT_OrqTreeViewStyle);
    m_view->setRootIsDecorated(false);
    // Spares Qt from measuring every row, which counts when a class lists very many files.
    m_view->setUniformRowHeights(true);
    // Clicks on the header must not reorder rows: UpdateGroupList sorts by the report's own mode
    // and keeps groups above classes.
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    // The files of one directory differ at the end of their paths: a long path keeps it in sight.
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->header()->setSectionsMovable(false);
    // The delegate is tied to the view's column and not to a model, so it serves both the group
    // model and the file model, which each put a fraction under KLT_BarRole in column 4.
    m_view->setItemDelegateForColumn(4, new KLT_BarDelegate(100, m_view));
    // Kept for the dialog's whole life and refilled at each level. Its parent is the dialog and
    // not the view: UpdateFileView deletes a replaced model only if the view is its parent, so
    // this one survives the switch to files.
    m_groupModel = new QStandardItemModel(0, 5, this);
    m_groupModel->setHorizontalHeaderLabels({"", "Name", "Files", "Size", "Size (%)"});
    m_view->setModel(m_groupModel);
    connect(m_view, &QTreeView::doubleClicked, this, &KLT_ClsResultsDlg::ItemClicked);
    layout->addWidget(m_view, 1);
    layout->addWidget(KLT_OrqLine(this, 10));
    auto *row = new QHBoxLayout;
    m_charts = KLT_OrqButton(this, "Charts", ":/images/chart_16px.png", 68);
    m_save = KLT_OrqButton(this, "Save", ":/images/save_16px.png", 60);
    m_copy = KLT_OrqButton(this, "Copy", ":/images/file_copy_16px.png", 60);
    m_move = KLT_OrqButton(this, "Move", ":/images/file_move_16px.png", 60);
    m_delete = KLT_OrqButton(this, "Delete", ":/images/file_delete_16px.png", 66);
    m_up = KLT_OrqButton(this, "Up", ":/images/gau_16px.png", 48);
    // Nothing lies above the first level; the button is enabled once a group is open.
    m_up->setEnabled(false);
    for (QToolButton *b : {m_charts, m_save, m_copy, m_move, m_delete, m_up})
        row->addWidget(b);
    m_totals = new QLabel(this);
    m_totals->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_totals->setAlignment(Qt::AlignCenter);
    m_totals->setAutoFillBackground(true);
    QPalette pal = m_totals->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_totals->setPalette(pal);
    m_totals->setFixedHeight(24);
    row->addWidget(m_totals, 1);
    m_close = KLT_OrqButton(this, "Close", nullptr, 60);
    row->addWidget(m_close);
    layout->addLayout(row);
    connect(m_charts, &QToolButton::clicked, this, &KLT_ClsResultsDlg::ViewCharts);
    connect(m_save, &QToolButton::clicked, this, &KLT_ClsResultsDlg::ExportReport);
    connect(m_copy, &QToolButton::clicked, this, &KLT_ClsResultsDlg::CopyFiles);
    connect(m_move, &QToolButton::clicked, this, &KLT_ClsResultsDlg::MoveFiles);
    connect(m_delete, &QToolButton::clicked, this, &KLT_ClsResultsDlg::DeleteFiles);
    connect(m_up, &QToolButton::clicked, this, &KLT_ClsResultsDlg::GoUp);
    connect(m_close, &QToolButton::clicked, this, &QDialog::accept);
    m_close->setFocus();
    setMinimumSize(640, 372);
    resize(640, 372);
}

KLT_ClsResultsDlg::~KLT_ClsResultsDlg() = default;

// The name column takes what the others leave. At a width of 640 it gets 640 - 340 = 300, the
// other four take 22 + 70 + 92 + 104 = 288, and 52 pixels remain for margins and a scroll bar.
// Below a width of 460 the floor of 120 applies.
void KLT_ClsResultsDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    QHeaderView *h = m_view->header();
    h->resizeSection(0, 22);
    h->resizeSection(1, std::max(120, width() - 340));
    h->resizeSection(2, 70);
    h->resizeSection(3, 92);
    h->resizeSection(4, 104);
}

// Loads the first level from the report. Returns 0 without a report, otherwise 1, even if the list
// stays empty.
int KLT_ClsResultsDlg::UpdateDialog()
{
    if (!m_report)
        return 0;
    m_module = m_report->GetResultsModule();
    // A top level with a single group offers no choice, so the list starts inside that group. Up
    // is enabled to keep the top level within reach.
    if (m_module && m_module->GetGroupList()->Count() == 1) {
        m_group = m_module->GetGroupList()->GetHead()->GetValue();
        m_up->setEnabled(true);
    }
    UpdateGroupList();
    UpdateStatus();
    return 1;
}

// Redraws the list for a mode: 1 shows the files of m_class, other values show the groups and
// classes of the current level. The state must be set before the call.
int KLT_ClsResultsDlg::UpdateClsView(int mode)
{
    return mode == 1 ? UpdateFileList() : UpdateGroupList();
}

// Fills the list with the subgroups and classes of m_group, or with the module's groups when no
// group is open. Entries without files are left out. An empty report gives an empty list and still
// returns 1.
int KLT_ClsResultsDlg::UpdateGroupList()
{
    if (m_view->model() != m_groupModel) {
        QAbstractItemModel *old = m_view->model();
        m_view->setModel(m_groupModel);
        // What is replaced here is a file model made for one class. Deletion waits for the event
        // loop, because this can run inside a key or click handler of the view that was using it.
        if (old && old != m_groupModel)
            old->deleteLater();
    }
    // The old rows go before the early return below, so a report that has run empty does not keep
    // showing them.
    m_groupModel->removeRows(0, m_groupModel->rowCount());
    if (!m_module || m_report->GetTotalFiles() == 0)
        return 1;
    std::vector<Entry> groups, classes;
    KLT_U64 base = 0;
    auto addGroups = [&groups](KLT_List<KLT_ClsResultsGroup *> *list) {
        for (auto *it = list->GetHead(); it; it = it->next)
            if (it->GetValue()->GetFileCount())
                groups.push_back({1000, it->GetValue(), QString::fromUtf8(it->GetValue()->GetGroupName()),
                                  it->GetValue()->GetFileCount(), it->GetValue()->GetTotalSize()});
    };
    if (m_group) {
        addGroups(m_group->GetGroupList());
        for (auto *it = m_group->GetClassList()->GetHead(); it; it = it->next)
            if (it->GetValue()->GetFileCount())
                classes.push_back({1001, it->GetValue(), QString::fromUtf8(it->GetValue()->GetClassName()),
                                   it->GetValue()->GetFileCount(), it->GetValue()->GetTotalSize()});
        // Shares are relative to the open level, not to the whole report: a class of 100 bytes in
        // a group of 400 gets 0.25, however large the module is.
        base = m_group->GetTotalSize();
    } else {
        addGroups(m_module->GetGroupList());
        base = m_module->GetTotalSpace();
    }
    // Groups and classes are sorted apart and then joined, so groups stay on top in every sorting
    // mode. InitSelection counts on this when it judges a mixed selection by its first row.
    Sort(&groups, m_report->GetSortingMode());
    Sort(&classes, m_report->GetSortingMode());
    groups.insert(groups.end(), classes.begin(), classes.end());
    QIcon folder = KLT_LoadIcon(":/images/folder_16px.png");
    for (const Entry &e : groups) {
        QList<QStandardItem *> cells;
        for (int c = 0; c < 5; ++c)
            cells << new QStandardItem;
        cells[0]->setIcon(folder);
        cells[1]->setText(e.name);
        cells[2]->setText(KLT_ScreenCount(e.files));
        cells[2]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cells[3]->setText(KLT_ScreenSize(e.size));
        cells[3]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The fraction runs from 0 to 1. Testing base keeps a level whose files are all empty from
        // dividing by zero.
        cells[4]->setData(e.size && base ? static_cast<double>(e.size) / static_cast<double>(base) : 0.0, KLT_BarRole);
        for (QStandardItem *cell : cells) {
            cell->setData(e.type, KLT_ClsRowTypeRole);
            // The pointer travels as an integer in the variant. It is good only while the report
            // keeps the entry, so rows must be rebuilt after entries are dropped.
            cell->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(e.ptr)), KLT_ClsRowItemRole);
        }
        m_groupModel->appendRow(cells);
    }
    return 1;
}

// Shows the files of m_class. Without a class or its file pool the view ends up on an empty group
// model and the result is 0.
int KLT_ClsResultsDlg::UpdateFileList()
{
    if (!m_class || !m_class->GetFilePool()) {
        m_groupModel->removeRows(0, m_groupModel->rowCount());
        // UpdateGroupList is called here for its model switch, which also disposes of the file
        // model; the rows it adds are removed again at once.
        if (m_view->model() != m_groupModel)
            UpdateGroupList(), m_groupModel->removeRows(0, m_groupModel->rowCount());
        return 0;
    }
    // The loader lives only for this call, but the model it installs goes on using the pixmap
    // factory, which is why that is a member of the dialog.
    KLT_ClsViewLoader loader(&m_pixmaps);
    return loader.UpdateFileView(this, m_view, m_report, m_class, 0);
}

// Writes the totals and the title for the innermost open level: class before group before module.
// A stale m_class would therefore hide the group's figures, so GoUp clears it. With nothing open
// the count and size are 0 and the name is empty.
int KLT_ClsResultsDlg::UpdateStatus()
{
    KLT_U32 files = 0;
    KLT_U64 size = 0;
    QString name;
    if (m_class) {
        files = m_class->GetFileCount();
        size = m_class->GetTotalSize();
        name = QString::fromUtf8(m_class->GetClassName());
    } else if (m_group) {
        files = m_group->GetFileCount();
        size = m_group->GetTotalSize();
        name = QString::fromUtf8(m_group->GetGroupName());
    } else if (m_module) {
        files = m_module->GetTotalFiles();
        size = m_module->GetTotalSpace();
        name = QString::fromUtf8(m_module->GetModuleName());
    }
    // Only exactly one file takes the singular: 1 gives "File", while 0 and 2 give "Files".
    m_totals->setText(QString("%1 File%2 / %3").arg(KLT_ScreenCount(files), files == 1 ? "" : "s", KLT_ScreenSize(size)));
    m_title->SetStatusString(3, name.toUtf8().constData());
    return 1;
}

// Reports the row that has the focus, and only if it is also selected; in Qt a row can be current
// without being selected. Either output may be null. Type and index come from column 0, whichever
// cell was clicked.
bool KLT_ClsResultsDlg::CurrentSelected(int *type, QModelIndex *index) const
{
    QModelIndex current = m_view->currentIndex();
    if (!current.isValid() || !m_view->selectionModel()->isSelected(current.siblingAtColumn(0)))
        return false;
    if (type)
        *type = current.siblingAtColumn(0).data(KLT_ClsRowTypeRole).toInt();
    if (index)
        *index = current.siblingAtColumn(0);
    return true;
}

// Qt does not promise selected rows in screen order. They are sorted because InitSelection takes
// the kind of the whole selection from the first one.
QList<QModelIndex> KLT_ClsResultsDlg::SelectedRows() const
{
    QList<QModelIndex> rows = m_view->selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    return rows;
}

// Opens a group by name, looked up in the open group or, at the top, in the module. On failure it
// logs, returns 0 and leaves the current level as it was.
int KLT_ClsResultsDlg::GroupClicked(const char *name)
{
    KLT_ClsResultsGroup *found = nullptr;
    int ok = m_group ? m_group->GetGroup(name, &found) : (m_module ? m_module->GetGroup(name, &found) : 0);
    if (!ok || !found) {
        KLT_REPORT(KLT_LOG_ERROR, m_group ? "Cannot access class group - %s" : "Cannot access group - %s", name);
        return 0;
    }
    m_group = found;
    UpdateClsView(m_mode);
    UpdateStatus();
    m_up->setEnabled(m_group != nullptr);
    return 1;
}

// Opens a class of the current group and switches the list to files. Classes are looked up in
// m_group, so without an open group it returns 0.
int KLT_ClsResultsDlg::ClassClicked(const char *name)
{
    if (!m_group)
        return 0;
    KLT_ClsResultsClass *found = nullptr;
    if (!m_group->GetClass(name, &found) || !found) {
        KLT_REPORT(KLT_LOG_ERROR, "Unable to access class - %s", name);
        m_class = nullptr;
        return 0;
    }
    m_class = found;
    // Mode and class change together before the redraw: UpdateClsView picks the file list by the
    // mode, and UpdateFileList then reads m_class.
    m_mode = 1;
    UpdateClsView(m_mode);
    UpdateStatus();
    m_up->setEnabled(m_group != nullptr);
    return 1;
}

// Goes back one step. From a file list that is the group holding the class, so m_group stays; from
// a group it is the parent, where null means the module's top level. With class C open in top
// group A, the first call shows A and the second shows the module's groups.
void KLT_ClsResultsDlg::GoUp()
{
    if (m_mode == 1) {
        m_mode = 0;
        m_class = nullptr;
    } else if (m_group)
        m_group = m_group->GetParentGroup();
    m_up->setEnabled(m_group != nullptr);
    UpdateClsView(m_mode);
    UpdateStatus();
}

// Acts on the selected current row and ignores the index passed in, so that a double click and the
// Enter key take the same path.
void KLT_ClsResultsDlg::ItemClicked(const QModelIndex &)
{
    int type = 0;
    QModelIndex index;
    if (!CurrentSelected(&type, &index))
        return;
    // A copy of the name, since opening the entry removes the rows it was read from while the call
    // is still running.
    QByteArray name = index.siblingAtColumn(1).data().toString().toUtf8();
    if (type == 1000)
        GroupClicked(name.constData());
    else if (type == 1001)
        ClassClicked(name.constData());
    else if (type == 1002)
        FileProperties();
    else
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsResultsDlg::ItemClicked: Unsupported item type - %d", type);
}

// The menu's way into a group. The type is checked again, so a row of another kind is ignored.
void KLT_ClsResultsDlg::OpenGroup()
{
    int type = 0;
    QModelIndex index;
    if (CurrentSelected(&type, &index) && type == 1000)
        GroupClicked(index.siblingAtColumn(1).data().toString().toUtf8().constData());
}

void KLT_ClsResultsDlg::OpenClass()
{
    int type = 0;
    QModelIndex index;
    if (CurrentSelected(&type, &index) && type == 1001)
        ClassClicked(index.siblingAtColumn(1).data().toString().toUtf8().constData());
}

// Gives the path as stored bytes, not the name column's text, which has gone through
// KLT_ScreenName for display. It is empty for groups, classes or no selection, and callers take
// that as nothing to do.
QByteArray KLT_ClsResultsDlg::CurrentFilePath() const
{
    int type = 0;
    QModelIndex index;
    if (!CurrentSelected(&type, &index) || type != 1002)
        return QByteArray();
    return index.data(KLT_ClsRowPathRole).toByteArray();
}

// Returns 1 if an operation may go ahead. It asks only when the report names a host and that name
// differs from this computer's, ignoring case. A report without a host name passes unasked.
int KLT_ClsResultsDlg::CheckOrigin()
{
    char host[256] = {};
    KLT_GetHostName(host, sizeof host);
    if (!m_askOrigin || !m_report || strcasecmp(m_report->GetHostName(), host) == 0 || !m_report->GetHostName()[0])
        return 1;
    QString text = QString("The report was created on a different computer (%1) and\nthe currenttly displayed files and "
                           "directories may be not available.\nAre you sure you want to perform the selected operation?")
                       .arg(QString::fromUtf8(m_report->GetHostName()));
    QMessageBox::StandardButton answer = KLT_MessageBox(this, QMessageBox::Warning, "Warning", text.toUtf8().constData(),
                                                        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
    // Yes to All ends the question for later operations in this dialog; a plain Yes counts for
    // this one alone.
    if (answer == QMessageBox::YesToAll)
        m_askOrigin = 0;
    return answer == QMessageBox::Yes || answer == QMessageBox::YesToAll ? 1 : 0;
}

// Acts on the current row alone, even if several are selected. The path is tested first, so the
// warning about another computer does not come up for a row that is no file.
void KLT_ClsResultsDlg::OpenFile()
{
    QByteArray path = CurrentFilePath();
    if (path.isEmpty() || !CheckOrigin())
        return;
    KLT_OrqOpenFile(this, path.constData());
}

void KLT_ClsResultsDlg::OpenFileWith()
{
    QByteArray path = CurrentFilePath();
    if (path.isEmpty() || !CheckOrigin())
        return;
    KLT_OrqOpenFileWith(this, path.constData());
}

void KLT_ClsResultsDlg::OpenFileLocation()
{
    QByteArray path = CurrentFilePath();
    if (path.isEmpty() || !CheckOrigin())
        return;
    int cut = path.lastIndexOf('/');
    // Cuts off the file name: "/data/a.txt" gives "/data". For "/a.txt" the slash is at 0 and the
    // left part would be empty, so the root is used.
    QByteArray dir = cut > 0 ? path.left(cut) : QByteArray("/");
    struct stat st;
    KLT_U32 error = 0;
    // The file is shown in its directory, never opened.
    if (::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        KLT_ShowInFileManager(path.constData(), &error);
}

// Also the target of a double click on a file. The dialog opens only if its Init accepts the path.
void KLT_ClsResultsDlg::FileProperties()
{
    QByteArray path = CurrentFilePath();
    if (path.isEmpty())
        return;
    KLT_FilePropDlg dialog(this, m_config, m_configUser, m_params);
    if (dialog.Init(path.constData(), 0))
        dialog.exec();
}

// Builds the menu for the current row: the open entries follow its type, and Properties is for
// files only. Copy, move, delete and preview are always offered, as each checks the selection when
// it runs.
int KLT_ClsResultsDlg::ContextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    int type = 0;
    bool selected = CurrentSelected(&type, nullptr);
    if (selected) {
        if (type == 1000)
            menu.addAction("Open Category", this, &KLT_ClsResultsDlg::OpenGroup);
        else if (type == 1001)
            menu.addAction("Open Category", this, &KLT_ClsResultsDlg::OpenClass);
        else if (type == 1002) {
            menu.addAction("Open File", this, &KLT_ClsResultsDlg::OpenFile);
            menu.addAction("Open File With ...", this, &KLT_ClsResultsDlg::OpenFileWith);
            menu.addAction(KLT_LoadIcon(":/images/dir_16px.png"), "Open File Location ...", this,
                           &KLT_ClsResultsDlg::OpenFileLocation);
        }
        menu.addSeparator();
    }
    menu.addAction(KLT_LoadIcon(":/images/gzip_folder_16px.png"), "Compression Preview ...", this, &KLT_ClsResultsDlg::ZipPreview);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/file_copy_16px.png"), "Copy Files To ...", this, &KLT_ClsResultsDlg::CopyFiles);
    menu.addAction(KLT_LoadIcon(":/images/file_move_16px.png"), "Move Files To ...", this, &KLT_ClsResultsDlg::MoveFiles);
    menu.addAction(KLT_LoadIcon(":/images/file_delete_16px.png"), "Delete Files ...", this, &KLT_ClsResultsDlg::DeleteFiles);
    if (selected && type == 1002) {
        menu.addSeparator();
        menu.addAction(KLT_LoadIcon(":/images/options_16px.png"), "Properties ...", this, &KLT_ClsResultsDlg::FileProperties);
    }
    // Runs after the last action is added, so that it sees the complete menu.
    KLT_MarkMenuKeys(&menu);
    menu.exec(event->globalPos());
    return 1;
}

// Describes the selected rows for an operation: kind 1 is files, 2 classes, 3 groups. The lists
// hold pointers borrowed from the report. Returns 1 only if there is a group and at least one
// file, so callers can stop on 0 without looking further.
int KLT_ClsResultsDlg::InitSelection(tagKLT_CLS_SELECT *select)
{
    QList<QModelIndex> rows = SelectedRows();
    if (rows.isEmpty())
        return 0;
    select->kind = 0xFFFFFFFF;
    select->fileCount = 0;
    select->filtered = 0;
    select->totalSize = 0;
    // The lists are emptied first because the branches below only append; entries from an earlier
    // use would otherwise be processed again.
    select->groups.Clear();
    select->classes.Clear();
    select->files.Clear();
    auto ptr = [](const QModelIndex &i) { return reinterpret_cast<void *>(i.data(KLT_ClsRowItemRole).value<quintptr>()); };
    if (m_mode == 1) {
        if (!m_group || !m_class || !m_class->GetFilePool())
            return 0;
        // The open group and class go in to say where the files belong. Count and size come from
        // the selected files alone, not from the totals of the class.
        select->groups.AddItemToTail(m_group);
        select->classes.AddItemToTail(m_class);
        for (const QModelIndex &i : rows)
            if (i.data(KLT_ClsRowTypeRole).toInt() == 1002) {
                select->files.AddItemToTail(ptr(i));
                select->totalSize += m_class->GetFilePool()->GetFileSize(ptr(i));
            }
        select->fileCount = select->files.Count();
        select->kind = 1;
    } else if (rows.first().data(KLT_ClsRowTypeRole).toInt() == 1000) {
        for (const QModelIndex &i : rows)
            if (i.data(KLT_ClsRowTypeRole).toInt() == 1000) {
                auto *g = static_cast<KLT_ClsResultsGroup *>(ptr(i));
                select->groups.AddItemToTail(g);
                select->fileCount += g->GetFileCount();
                select->totalSize += g->GetTotalSize();
            }
        select->kind = 3;
    } else {
        if (!m_group)
            return 0;
        // For classes the open group goes in once as their parent, and the figures are summed over
        // the classes.
        select->groups.AddItemToTail(m_group);
        for (const QModelIndex &i : rows)
            if (i.data(KLT_ClsRowTypeRole).toInt() == 1001) {
                auto *c = static_cast<KLT_ClsResultsClass *>(ptr(i));
                select->classes.AddItemToTail(c);
                select->fileCount += c->GetFileCount();
                select->totalSize += c->GetTotalSize();
            }
        select->kind = 2;
    }
    return select->groups.Count() && select->fileCount ? 1 : 0;
}

// Turns the same selection into a list of inputs for the compression preview. An empty selection
// or a failure to add the inputs gives 0.
int KLT_ClsResultsDlg::InitSelection(KLT_List<KLT_U32> *paths, KLT_SeenInputs *seen)
{
    tagKLT_CLS_SELECT select;
    return InitSelection(&select) && KLT_ClsProc::AddSelectionInputs(&select, paths, seen) ? 1 : 0;
}

// Lets the user edit and confirm the command. UpdateCommand runs only after the dialog is
// accepted, and its failure counts like a cancel, so the caller never goes on with settings that
// were not taken over.
int KLT_ClsResultsDlg::ConfirmCopy(KLT_CopyCommand *command, const char *verb, KLT_U32 files)
{
    KLT_CopyDlg dialog(this, m_config, m_configUser, m_params, command, verb, 48);
    dialog.SetStatus(3, KLT_CopyStatusText(0, files, verb).c_str());
    return dialog.exec() == QDialog::Accepted && dialog.UpdateCommand() ? 1 : 0;
}

int KLT_ClsResultsDlg::ConfirmDelete(KLT_DelCommand *command, KLT_U32 files)
{
    KLT_DeleteDlg dialog(this, m_config, m_configUser, m_params, command, 16);
    dialog.SetStatus(4, KLT_DeleteStatusText(0, files).c_str());
    return dialog.exec() == QDialog::Accepted && dialog.UpdateCommand() ? 1 : 0;
}

// Shows the progress of a process that has already been started. The result is 1 however the run
// ended; it does not tell success.
int KLT_ClsResultsDlg::RunProcess(VRM_ProcManager *process, const char *verb)
{
    KLT_ProcessDlg dialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint, nullptr, m_config,
                          m_configUser, m_params, process, verb, 282);
    // The run's result stays until the user has seen it.
    dialog.m_nKeepOpen = 1;
    dialog.RunToEnd();
    return 1;
}

// Common path of copy and move, told apart by verb and mode. The selection is gathered before any
// question is asked, and a refusal at any step returns 0 before a process exists.
int KLT_ClsResultsDlg::DoCopy(const char *verb, KLT_U32 mode, int)
{
    if (!CurrentSelected(nullptr, nullptr)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more groups, classes or files to process.");
        return 0;
    }
    tagKLT_CLS_SELECT select;
    if (!InitSelection(&select) || !CheckOrigin())
        return 0;
    KLT_ClsCommand command(m_configUser);
    KLT_CopyCommand *copy = command.GetCopyCommand();
    if (!ConfirmCopy(copy, verb, select.fileCount))
        return 0;
    // The dialog edited the inner copy command. Its destination and performance settings are
    // carried over to the outer command only now, after the user has confirmed them.
    command.SetProcessMode(mode);
    command.SetActionValue(copy->GetDestDir());
    command.SetPerfMode(copy->GetPerfMode());
    command.SetStreamCount(copy->GetStreamCount());
    return DoClsProc(&command, &select, verb);
}

void KLT_ClsResultsDlg::DeleteFiles()
{
    DeleteSelection(0);
}

// Deletes the selected entries after confirmation. The keyboard passes the kind that belongs to
// the key pressed; the button and the menu pass 0.
void KLT_ClsResultsDlg::DeleteSelection(KLT_U32 kind)
{
    if (!CurrentSelected(nullptr, nullptr)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more groups, classes or files to delete.");
        return;
    }
    tagKLT_CLS_SELECT select;
    if (!InitSelection(&select) || !CheckOrigin())
        return;
    KLT_ClsCommand command(m_configUser);
    KLT_DelCommand *del = command.GetDelCommand();
    // Set before ConfirmDelete, which opens its dialog on this command.
    del->SetDeleteKind(kind);
    if (!ConfirmDelete(del, select.fileCount))
        return;
    command.SetProcessMode(6);
    command.SetPerfMode(del->GetPerfMode());
    command.SetStreamCount(del->GetStreamCount());
    DoClsProc(&command, &select, "Delete");
}

// Runs a prepared command on the selection and then brings the list in line with the disk. Returns
// whether the process started, not whether it succeeded.
int KLT_ClsResultsDlg::DoClsProc(KLT_ClsCommand *command, tagKLT_CLS_SELECT *select, const char *verb)
{
    KLT_RunningOperation operation;
    KLT_ClsProc process(m_config, m_configUser);
    const int started = process.Init(command, m_report->GetPathHash(), select) && process.StartProcess();
    if (started)
        RunProcess(&process, verb);
    size_t dropped = 0;
    if (command->GetProcessMode() == 3 || command->GetProcessMode() == 6) { // move, delete
        // The files gone from the disk leave the list, however the run ended, also where it
        // found none of them to act on.
        dropped = KLT_ClsProc::DropGoneFiles(m_report, select).size();
        // Paths handled and paths found missing are both added to m_removedInputs, and the list
        // grows over all move and delete runs of this dialog.
        m_removedInputs.insert(m_removedInputs.end(), process.GetPaths().begin(), process.GetPaths().end());
        m_removedInputs.insert(m_removedInputs.end(), process.GetMissing().begin(), process.GetMissing().end());
    }
    // With no run and nothing dropped the list is still right, so selection and scroll position
    // are left alone. If entries were dropped, the redraw is needed even though no process
    // started.
    if (!started && !dropped)
        return 0;
    // Selected rows may stand for entries that have just left the report, so the selection goes
    // before the list is rebuilt.
    m_view->clearSelection();
    UpdateClsView(m_mode);
    UpdateStatus();
    return started;
}

// Compresses the selection as a trial and shows the figures. The command owns the input list that
// InitSelection fills; an empty selection ends it without a message.
void KLT_ClsResultsDlg::ZipPreview()
{
    KLT_PZipCommand command(m_configUser);
    command.SetShowProgress(1);
    if (!InitSelection(command.GetInputs(), command.GetSeenInputs()))
        return;
    KLT_PZipCommandDlg dialog(this, m_config, m_configUser, m_params, &command, "Compression Preview", 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_RunningOperation operation;
    KLT_PZipManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_ProcessDlg progress(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint, nullptr, m_config,
                            m_configUser, m_params, &manager, "Compression Preview", 340);
    KLT_U32 status = progress.RunToEnd();
    if (manager.GetReport()->GetTotalFiles() == 0) {
        if (KLT_IsProcessCompleted(status)) // a stopped run says nothing of what is there
            KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to display.");
        return;
    }
    // The dialog works on the report held by the manager, so the manager has to live until this
    // window closes.
    KLT_PZipResultsDlg results(this, m_config, m_configUser, m_params, manager.GetReport(), nullptr);
    if (results.UpdateDialog())
        results.exec();
}

// Charts the open group, or the top level if there is none. While a class's files are listed, the
// charts still show the group around it. An empty level opens no window, since AddChart then
// returns 0.
void KLT_ClsResultsDlg::ViewCharts()
{
    ClsChartDlg dialog(this, m_config, 1);
    if (dialog.AddChart("Disk Space Usage Per Class", m_report, m_group, 0) &&
        dialog.AddChart("Number of Files Per Class", m_report, m_group, 1) && dialog.FillDialog())
        dialog.exec();
}

// Settles the target name and the compress flag together. Formats 3 and 4 switch compression off
// and keep the path. Otherwise "r.html" with compression becomes "r.html.zip", while "r.ZIP"
// stays, as the ending is compared without regard to case.
QString KLT_ClsResultsDlg::ZipRulePath(const QString &path, KLT_U32 format, int *compress)
{
    if (format == 3 || format == 4) {
        *compress = 0;
        return path;
    }
    if (*compress && !path.toUpper().endsWith(".ZIP"))
        return path + ".zip";
    return path;
}

// Asks for format and target, then exports with a progress window. The report's title and export
// group are set before StartExport, which works from the report.
void KLT_ClsResultsDlg::ExportReport()
{
    if (!m_report || m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       "No data to save a file classification report.\nClassify one or more directories and try again.");
        return;
    }
    KLT_ClsSaveReportDlg dialog(this, m_config, m_configUser, 0);
    KLT_U32 format = 0, mode = 0;
    char path[4096] = {};
    if (!dialog.InitDialog(m_report) || dialog.exec() != QDialog::Accepted ||
        !dialog.GetData(&format, &mode, path, sizeof path))
        return;
    m_report->SetReportTitle(dialog.m_reportTitle.empty() ? "File Classification Report" : dialog.m_reportTitle.c_str());
    // Limits the export to the open group, except in mode 5 or at the top level, where null leaves
    // it unrestricted.
    m_report->SetExportGroup(m_group && mode != 5 ? m_group : nullptr);
    // A local copy, because ZipRulePath may clear the flag and the reporter must get the value
    // after that.
    int compress = dialog.m_compress;
    QByteArray target = QFile::encodeName(ZipRulePath(QFile::decodeName(path), format, &compress));
    // The added ".zip" can push a long path over the limit: 4092 bytes become 4096 and are
    // refused, 4091 become 4095 and still leave room for the closing zero.
    if (static_cast<size_t>(target.size()) >= sizeof path) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsResultsDlg::ExportReport: Cannot save report file - %s", path);
        return;
    }
    KLT_ClsReporter reporter(m_config, m_configUser, m_params);
    reporter.SetCompress(compress);
    reporter.SetFilterActive(0);
    reporter.SetExportLevels(dialog.m_exportLevels);
    reporter.SetFilesPerClass(dialog.m_filesPerClass);
    if (!reporter.StartExport(m_report, format, mode, target.constData()))
        return;
    KLT_ProgressDlgEx progress(this, &reporter, 0, 1);
    if (!progress.StartProcess()) {
        // The export is already running here, so it has to be stopped before the reporter goes out
        // of scope.
        reporter.StopAll();
        return;
    }
    progress.exec();
    // Read before StopAll, so it tells how things stood when the window closed. Still running
    // means the user left early and gets a notice, ready ends silently, and other states are
    // logged as a failed save.
    KLT_U32 status = reporter.GetProcessStatus();
    if (status == KLT_PROCESS_RUNNING) {
        reporter.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
    } else if (status != KLT_PROCESS_READY) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ClsResultsDlg::ExportReport: Cannot save report file - %s", target.constData());
    }
}
