// The files of one class of a classification result as a model: the file items are gathered
// from the class's pool on a worker thread while the window keeps painting, and the view gets
// a model whose rows point at the pool's items (type 1002, the path shown in column 1, its raw
// bytes under KLT_ClsRowPathRole).
#pragma once

#include "KLT_Types.h"

#include <QAbstractTableModel>

#include <vector>

class QTreeView;
class QWidget;
class KLT_ClsReport;
class KLT_ClsResultsClass;
class KLT_FilePoolEx;
class KLT_PixmapFactory;

inline constexpr int KLT_ClsRowTypeRole = Qt::UserRole + 1;
inline constexpr int KLT_ClsRowItemRole = Qt::UserRole + 2;
inline constexpr int KLT_ClsRowPathRole = Qt::UserRole + 3;

class KLT_ClsFileModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    KLT_ClsFileModel(QObject *parent, KLT_FilePoolEx *pool, std::vector<void *> items, KLT_U64 base,
                     KLT_PixmapFactory *pixmaps);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void *GetItem(int row) const { return row >= 0 && row < static_cast<int>(m_items.size()) ? m_items[row] : nullptr; }

private:
    KLT_FilePoolEx *m_pool;
    std::vector<void *> m_items;
    KLT_U64 m_base;
    KLT_PixmapFactory *m_pixmaps;
};

class KLT_ClsViewLoader
{
public:
    explicit KLT_ClsViewLoader(KLT_PixmapFactory *pixmaps) : m_pixmaps(pixmaps) {}
    // Puts the files of the class into the view; 0 for a class without a file pool.
    int UpdateFileView(QWidget *parent, QTreeView *view, KLT_ClsReport *report, KLT_ClsResultsClass *cls, int flags);

private:
    KLT_PixmapFactory *m_pixmaps;
};
