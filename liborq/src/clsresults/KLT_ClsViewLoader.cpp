/*
 * Lists the files of one class in a tree view through a flat, read-only model. The loader collects
 * the item pointers from the class's pool on another thread, then installs a new model that looks
 * up path, size and icon only when the view asks. The pool must outlive the model, which keeps
 * nothing but pointers into it.
 */
#include "KLT_ClsViewLoader.h"

#include "KLT_BarDelegate.h"
#include "KLT_ClsReport.h"
#include "KLT_Images.h"
#include "KLT_PixmapFactory.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchReport.h"
#include "KLT_SqlExportRun.h"

#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTreeView>

KLT_ClsFileModel::KLT_ClsFileModel(QObject *parent, KLT_FilePoolEx *pool, std::vector<void *> items, KLT_U64 base,
                                   KLT_PixmapFactory *pixmaps)
    : QAbstractTableModel(parent), m_pool(pool), m_items(std::move(items)), m_base(base), m_pixmaps(pixmaps)
{
}

// Zero for a valid parent tells Qt that rows have no children, which keeps the tree view flat.
int KLT_ClsFileModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int KLT_ClsFileModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant KLT_ClsFileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const kTitles[] = {"", "Name", "Files", "Size", "Size (%)"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString(kTitles[section]);
    return QVariant();
}

// Answers the row roles before looking at the column, so they work from any cell as in the group
// model. Column 2 stays empty, as a single file has no file count.
QVariant KLT_ClsFileModel::data(const QModelIndex &index, int role) const
{
    void *item = GetItem(index.row());
    if (!item)
        return QVariant();
    if (role == KLT_ClsRowTypeRole)
        return 1002;
    if (role == KLT_ClsRowItemRole)
        return QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(item));
    if (role == KLT_ClsRowPathRole)
        return QByteArray(m_pool->GetFilePath(item));
    KLT_U64 size = m_pool->GetFileSize(item);
    switch (index.column()) {
    case 0:
        if (role == Qt::DecorationRole) {
            KLT_Pixmap *pixmap = nullptr;
            // Reached only when an icon is asked for. If no usable picture comes back, the general
            // file icon stands in.
            if (m_pixmaps && m_pixmaps->CreateFileTypeIconSmall(m_pool->GetFilePath(item), &pixmap) && pixmap &&
                !pixmap->GetImage().isNull())
                return QIcon(QPixmap::fromImage(pixmap->GetImage()));
            return KLT_LoadIcon(":/images/file_16px.png");
        }
        break;
    case 1:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return KLT_ScreenName(m_pool->GetFilePath(item));
        break;
    case 3:
        if (role == Qt::DisplayRole)
            return KLT_ScreenSize(size);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case 4:
        // Share of the class total: 50 bytes of 200 give 0.25. Empty files and empty classes give
        // 0 without dividing.
        if (role == KLT_BarRole)
            return size && m_base ? static_cast<double>(size) / static_cast<double>(m_base) : 0.0;
        break;
    default:
        break;
    }
    return QVariant();
}

// Replaces the view's model with the files of cls, in pool order. Without a pool it returns 0 and
// leaves the view as it is.
int KLT_ClsViewLoader::UpdateFileView(QWidget *parent, QTreeView *view, KLT_ClsReport *, KLT_ClsResultsClass *cls, int)
{
    if (!cls || !cls->GetFilePool())
        return 0;
    KLT_FilePoolEx *pool = cls->GetFilePool();
    // Filled by the lambda through a reference and moved into the model below, so the walk must be
    // finished when KLT_RunOffGuiThread returns.
    std::vector<void *> items;
    // A class can hold very many files: the pool is walked off the GUI thread.
    KLT_RunOffGuiThread(parent, "Loading Files ...", [&]() {
        items.reserve(pool->GetFileCount());
        for (void *it = pool->GetFirstFile(); it; it = pool->GetNextFile(it))
            items.push_back(it);
    });
    QAbstractItemModel *old = view->model();
    view->setModel(new KLT_ClsFileModel(view, pool, std::move(items), cls->GetTotalSize(), m_pixmaps));
    // Only a file model has the view as parent. The dialog's group model has another and must
    // survive, as it is shown again on the way up.
    if (old && old->parent() == view)
        old->deleteLater();
    return 1;
}
