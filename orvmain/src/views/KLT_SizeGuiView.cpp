/*
 * Shows scan results in two flat tree views, one listing files and directories and one listing
 * categories, each over its own table model. SetRows hands a model its rows and a total; the
 * models keep raw pointers, and the views find rows again by those pointers when a selection has
 * to be restored. The common base handles keys and selects whole rows as wide ranges, which keeps
 * the number of ranges low in long lists. Opening, deleting and menus are passed to the window.
 */
#include "KLT_SizeGuiView.h"

#include "KLT_BarDelegate.h"
#include "KLT_Images.h"
#include "KLT_PixmapFactory.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeDisplay.h"
#include "KLT_SizeGui.h"

#include <QAccessible>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <unordered_set>

namespace {

// Loads an icon on first use and returns the stored copy afterwards, since data() is asked for
// icons again and again while painting. The cache lives as long as the process and is keyed by
// resource name.
QIcon CachedIcon(const char *resource)
{
    static QHash<QString, QIcon> cache;
    QString key = QString::fromUtf8(resource);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, KLT_LoadIcon(resource));
    return *it;
}

} // namespace

KLT_SizeGuiModel::KLT_SizeGuiModel(KLT_PixmapFactory *icons, QObject *parent) : QAbstractTableModel(parent), m_icons(icons) {}

// The rows are borrowed: nothing here frees the items, so they must stay alive until the next
// SetRows or Clear. Rows, total and filter flag change inside one reset, so a view does not
// combine new rows with an old total.
void KLT_SizeGuiModel::SetRows(std::vector<tagKLT_SIZE_LIST_ITEM *> rows, KLT_U64 total, int filtered)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_total = total;
    m_filtered = filtered;
    endResetModel();
}

void KLT_SizeGuiModel::Clear()
{
    SetRows({}, 0, 0);
}

tagKLT_SIZE_LIST_ITEM *KLT_SizeGuiModel::GetItem(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= m_rows.size())
        return nullptr;
    return m_rows[static_cast<size_t>(index.row())];
}

KLT_U32 KLT_SizeGuiModel::ShownFiles(const tagKLT_SIZE_LIST_ITEM *item, int filtered)
{
    if (!filtered)
        return KLT_SizeDisplay::ItemFiles(item);
    const KLT_SizeTree *sub = item->GetSubTree();
    // An item with a sub tree counts the filtered files below it; one without gives its own filter
    // mark as the count.
    return sub ? sub->GetFilterFiles() : static_cast<KLT_U32>(item->GetFilterMark());
}

KLT_U64 KLT_SizeGuiModel::ShownSpace(const tagKLT_SIZE_LIST_ITEM *item, int filtered)
{
    if (!filtered)
        return KLT_SizeDisplay::ItemSpace(item);
    const KLT_SizeTree *sub = item->GetSubTree();
    // An item without a sub tree counts in full or not at all: with a size of 4096, a set mark
    // gives 4096 and a clear one 0.
    return sub ? sub->GetFilterSpace() : item->GetFilterMark() ? item->GetSize() : 0;
}

int KLT_SizeGuiModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KLT_SizeGuiModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 6;
}

QVariant KLT_SizeGuiModel::data(const QModelIndex &index, int role) const
{
    const tagKLT_SIZE_LIST_ITEM *item = GetItem(index);
    if (!item)
        return QVariant();
    // The Space text and the bar are both taken from this value, so they agree under a filter. The
    // Dirs column does not take the filter into account.
    const KLT_U64 space = ShownSpace(item, m_filtered);
    const KLT_U32 files = ShownFiles(item, m_filtered);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 1: return KLT_ScreenName(item->GetName());
        case 2: return KLT_ScreenCount(KLT_SizeDisplay::ItemDirs(item));
        case 3: return KLT_ScreenCount(files);
        case 4: return KLT_ScreenSize(space);
        default: return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        if (item->IsDirectory())
            return CachedIcon(item->GetSubTree()->GetActionCount() ? "folder_action_16px.png" : "folder_16px.png");
        if (m_icons)
            return CachedIcon(KLT_PixmapFactory::GetFileTypeResource(item->GetName()));
        return CachedIcon("file_16px.png");
    case Qt::TextAlignmentRole:
        if (index.column() >= 2 && index.column() <= 4)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case Qt::BackgroundRole:
        // Directories where analysis actions matched.
        if (index.column() <= 4 && item->IsDirectory() && item->GetSubTree()->GetActionCount())
            return QColor(0xff, 0xf8, 0xc8);
        return QVariant();
    case KLT_BarRole:
        if (index.column() != 5)
            return QVariant();
        // The share is a fraction of the total, not a percentage: 50 of 200 gives 0.25. A total of
        // 0 gives an empty bar value instead of a division by zero.
        return m_total ? static_cast<double>(space) / static_cast<double>(m_total) : 0.0;
    case Qt::UserRole:
        return item->IsDirectory() ? 1000 : 1001;
    default:
        return QVariant();
    }
}

QVariant KLT_SizeGuiModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *labels[] = {"", "Name", "Dirs", "Files", "Space", "Space (%)"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
        return QString(labels[section]);
    return QVariant();
}

KLT_ClsModel::KLT_ClsModel(KLT_PixmapFactory *icons, QObject *parent) : QAbstractTableModel(parent), m_icons(icons) {}

const char *KLT_ClsModel::ModeIcon(KLT_U32 mode)
{
    switch (mode) {
    case 101: return "plugin_16px.png";
    case 102: return "size_16px.png";
    case 103:
    case 124: return "user_16px.png";
    case 104: case 105: case 106: case 121: case 122: case 123: return "time_16px.png";
    case 107: case 108: case 109: return "date_16px.png";
    case 113: return "profile_16px.png";
    case 115: return "attr_16px.png";
    case 117: case 118: case 119: return "year_16px.png";
    default: return "profiles_16px.png";
    }
}

// icon_rows limits how many rows from the top may get a file-type icon; the others show the icon
// of the mode.
void KLT_ClsModel::SetRows(std::vector<tagKLT_CLS_CATEGORY *> rows, KLT_U64 total, KLT_U32 mode, KLT_U32 icon_rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_total = total;
    m_mode = mode;
    m_iconRows = icon_rows;
    endResetModel();
}

void KLT_ClsModel::Clear()
{
    SetRows({}, 0, m_mode, 0);
}

tagKLT_CLS_CATEGORY *KLT_ClsModel::GetCategory(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= m_rows.size())
        return nullptr;
    return m_rows[static_cast<size_t>(index.row())];
}

int KLT_ClsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KLT_ClsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant KLT_ClsModel::data(const QModelIndex &index, int role) const
{
    const tagKLT_CLS_CATEGORY *cat = GetCategory(index);
    if (!cat)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 1: return KLT_ScreenName(cat->name ? cat->name : "");
        case 2: return KLT_ScreenCount(cat->files);
        case 3: return KLT_ScreenSize(cat->space);
        default: return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        // A file-type icon needs a type, an icon factory with the option on and a row below
        // m_iconRows. With m_iconRows at 100, rows 0 to 99 qualify and row 100 gets the mode icon.
        if (cat->fileType && m_icons && m_icons->GetFileSpecificIcons() && static_cast<KLT_U32>(index.row()) < m_iconRows)
            return CachedIcon(KLT_PixmapFactory::GetFileTypeResource(cat->fileType));
        return CachedIcon(ModeIcon(m_mode));
    case Qt::TextAlignmentRole:
        if (index.column() == 2 || index.column() == 3)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case KLT_BarRole:
        if (index.column() != 4)
            return QVariant();
        return m_total ? static_cast<double>(cat->space) / static_cast<double>(m_total) : 0.0;
    default:
        return QVariant();
    }
}

QVariant KLT_ClsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *labels[] = {"", "Category", "Files", "Space", "Space (%)"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString(labels[section]);
    return QVariant();
}

KLT_SizeGuiViewBase::KLT_SizeGuiViewBase(QWidget *parent, KLT_SizeGui *window) : QTreeView(parent), m_window(window)
{
    setStyleSheet(KLT_VIEW_STYLE);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(16, 16));
    header()->setSectionsMovable(false);
}

// Keys are offered to the window's shortcuts first, then to the view's own navigation keys, then
// Escape is taken, and what is left goes to Qt. A key handled early does not reach the later
// steps.
void KLT_SizeGuiViewBase::keyPressEvent(QKeyEvent *event)
{
    if (m_window && m_window->ProcessKeyboardShortcut(event))
        return;
    if (NavigationKey(event))
        return;
    // Escape drops the selection but keeps the current row, so keyboard movement goes on from
    // there.
    if (event->key() == Qt::Key_Escape && selectionModel()) {
        selectionModel()->clearSelection();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void KLT_SizeGuiViewBase::keyboardSearch(const QString &search)
{
    m_nameSearch.Find(this, 1, search);
}

// Makes the row holding this pointer current, selects it alone and scrolls to it. A null or
// unknown pointer falls back to the first row; an empty model changes nothing.
void KLT_SizeGuiViewBase::MakeCurrent(const void *what)
{
    if (!model() || !selectionModel() || model()->rowCount() == 0)
        return;
    QModelIndex index = model()->index(0, 1);
    for (int row = 0; what && row < model()->rowCount(); ++row)
        if (PointerOf(model()->index(row, 0)) == what) {
            index = model()->index(row, 1);
            break;
        }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

QModelIndex KLT_SizeGuiViewBase::SelectCurrentRow()
{
    const QModelIndex current = currentIndex();
    // Ctrl with the arrow keys can move the current row off the selection; that row is then
    // selected alone before an action uses it. If it is already selected, the other selected rows
    // stay as they are.
    if (current.isValid() && !selectionModel()->isRowSelected(current.row(), QModelIndex()))
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return current;
}

bool KLT_SizeGuiView::NavigationKey(QKeyEvent *event)
{
    if (!m_window)
        return false;
    switch (const KLT_FileListKey key = KLT_FileListKeyOf(event)) {
    case KLT_FileListKey::Open:
        if (QModelIndex current = SelectCurrentRow(); current.isValid())
            m_window->ItemClicked(current);
        return true;
    case KLT_FileListKey::GoUp:
        m_window->GoUp();
        return true;
    case KLT_FileListKey::MoveToTrash:
    case KLT_FileListKey::DeletePermanently:
        m_window->DeleteSelection(KLT_DeleteKindOf(key));
        return true;
    default:
        return false;
    }
}

void KLT_SizeGuiView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_window)
        m_window->ShowSizeViewMenu(event);
}

void KLT_SizeGuiClsView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_window)
        m_window->ShowClsViewMenu(event);
}

std::vector<void *> KLT_SizeGuiViewBase::SelectedPointers() const
{
    std::vector<void *> out;
    if (!selectionModel())
        return out;
    // selectedRows reports a row when its cells are selected across all columns, so code that
    // selects rows has to cover the full width.
    for (const QModelIndex &i : selectionModel()->selectedRows())
        if (void *p = PointerOf(i))
            out.push_back(p);
    return out;
}

// Restores a selection by item pointer once the rows have been replaced and old indexes no longer
// apply. Pointers that are gone are skipped, so if none is left the old selection is just cleared.
void KLT_SizeGuiViewBase::Reselect(const std::vector<void *> &pointers, void *current)
{
    if (!model() || !selectionModel() || (pointers.empty() && !current))
        return;
    std::unordered_set<void *> wanted(pointers.begin(), pointers.end());
    std::vector<int> rows;
    QModelIndex currentIndex;
    for (int row = 0; row < model()->rowCount(); ++row) {
        QModelIndex index = model()->index(row, 0);
        void *p = PointerOf(index);
        if (p && wanted.count(p))
            rows.push_back(row);
        if (p && p == current)
            currentIndex = index;
    }
    // NoUpdate moves the current row without touching the selection, which SelectRows then
    // replaces.
    if (currentIndex.isValid())
        selectionModel()->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    SelectRows(std::move(rows), QItemSelectionModel::ClearAndSelect);
}

// Merges row numbers into runs of neighbours, so the selection model gets few wide ranges in place
// of one per row. Rows 7, 2, 3, 3, 4 are sorted and thinned to 2, 3, 4, 7 and become the ranges 2
// to 4 and 7 to 7.
void KLT_SizeGuiViewBase::SelectRows(std::vector<int> rows, QItemSelectionModel::SelectionFlags command)
{
    QAbstractItemModel *m = model();
    if (!m || !selectionModel())
        return;
    const int count = m->rowCount();
    const int last_column = std::max(m->columnCount() - 1, 0);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QItemSelection selection;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        // A run reaching outside the model is dropped as a whole: with five rows in the model, the
        // run 3 to 5 is not selected even in part.
        if (rows[i] >= 0 && rows[j] < count)
            selection.append(QItemSelectionRange(m->index(rows[i], 0), m->index(rows[j], last_column)));
        i = j + 1;
    }
    // Against an empty selection the change is not compared range by range.
    if (command & QItemSelectionModel::Clear) {
        selectionModel()->clearSelection();
        command &= ~QItemSelectionModel::SelectionFlags(QItemSelectionModel::Clear);
    }
    // The ranges already cover full rows, so the flags that would make the selection model widen
    // them again are removed.
    command &= ~QItemSelectionModel::SelectionFlags(QItemSelectionModel::Rows | QItemSelectionModel::Columns);
    if (!selection.isEmpty())
        selectionModel()->select(selection, command);
}

// Small changes go to Qt, which works through the ranges. A larger one, 65 ranges or more,
// repaints the viewport once in its place, except when an assistive tool is active.
void KLT_SizeGuiViewBase::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    constexpr qsizetype kManyRanges = 64;
    // Assistive tools are told of each range, so with them the ranges are walked as before.
    if (selected.size() + deselected.size() <= kManyRanges || QAccessible::isActive()) {
        QTreeView::selectionChanged(selected, deselected);
        return;
    }
    if (isVisible() && updatesEnabled())
        viewport()->update();
}

void KLT_SizeGuiViewBase::selectAll()
{
    if (!model() || selectionMode() == SingleSelection || selectionMode() == NoSelection || model()->rowCount() == 0)
        return;
    // One range from the first cell to the last covers the table, however many rows it has.
    QItemSelection all(model()->index(0, 0), model()->index(model()->rowCount() - 1, std::max(model()->columnCount() - 1, 0)));
    selectionModel()->clearSelection();
    selectionModel()->select(all, QItemSelectionModel::Select);
}

// Turns a selection rectangle into one block of full rows between its corners, instead of letting
// the tree view collect the rows.
void KLT_SizeGuiViewBase::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel() || !model() || rect.isNull()) {
        QTreeView::setSelection(rect, command);
        return;
    }
    // The rectangle may be upside down, as when dragging upwards, so the smaller y is taken as the
    // top. Both points use the left edge, since just the row matters.
    QModelIndex top = indexAt(QPoint(rect.left(), std::min(rect.top(), rect.bottom())));
    QModelIndex bottom = indexAt(QPoint(rect.left(), std::max(rect.top(), rect.bottom())));
    // The models are flat; anything else (a corner outside every row) is the tree view's.
    if (!top.isValid() || !bottom.isValid() || top.parent().isValid() || bottom.parent().isValid()) {
        QTreeView::setSelection(rect, command);
        return;
    }
    // The rows in between are taken by number: corners in rows 9 and 4 give the range 4 to 9.
    int first = std::min(top.row(), bottom.row()), last = std::max(top.row(), bottom.row());
    QItemSelection range(model()->index(first, 0), model()->index(last, std::max(model()->columnCount() - 1, 0)));
    selectionModel()->select(range, command & ~QItemSelectionModel::SelectionFlags(QItemSelectionModel::Rows |
                                                                                   QItemSelectionModel::Columns));
}

KLT_SizeGuiView::KLT_SizeGuiView(QWidget *parent, KLT_SizeGui *window, KLT_PixmapFactory *icons)
    : KLT_SizeGuiViewBase(parent, window), m_model(new KLT_SizeGuiModel(icons, this))
{
    // The model comes first, because the header has no sections to resize until it knows the
    // columns.
    setModel(m_model);
    // Column 5 must be the one for which the model answers KLT_BarRole. The view does not own a
    // delegate, so it is made a child of the view.
    setItemDelegateForColumn(5, new KLT_BarDelegate(100, this));
    const int widths[] = {22, 200, 80, 80, 96, 100};
    for (int i = 0; i < 6; ++i)
        header()->resizeSection(i, widths[i]);
    header()->setStretchLastSection(false);
}

KLT_SizeGuiClsView::KLT_SizeGuiClsView(QWidget *parent, KLT_SizeGui *window, KLT_PixmapFactory *icons)
    : KLT_SizeGuiViewBase(parent, window), m_model(new KLT_ClsModel(icons, this))
{
    setModel(m_model);
    setItemDelegateForColumn(4, new KLT_BarDelegate(100, this));
    const int widths[] = {22, 280, 92, 96, 100};
    for (int i = 0; i < 5; ++i)
        header()->resizeSection(i, widths[i]);
    header()->setStretchLastSection(false);
    // The widths set above still apply, since hiding the header does not change the column sizes.
    header()->hide();
}
