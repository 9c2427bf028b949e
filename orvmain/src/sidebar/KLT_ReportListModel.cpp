/*
 * Table model that offers report rows to a view: an icon column followed by three text columns,
 * with the row's id under the user role. SetRows replaces the whole content, and FindRow turns an
 * id back into a row number.
 */
#include "KLT_ReportListModel.h"

#include "KLT_Images.h"

KLT_ReportListModel::KLT_ReportListModel(QObject *parent)
    : QAbstractTableModel(parent), m_icon(KLT_LoadIcon(":/images/reports_16px.png"))
{
}

int KLT_ReportListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KLT_ReportListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant KLT_ReportListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return QVariant();
    const KLT_ReportListRow &row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Column 0 shows just the icon; its text slot is not read.
        return index.column() == 0 ? QVariant() : QVariant(row.texts[index.column()]);
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(m_icon) : QVariant();
    case Qt::UserRole:
        return static_cast<uint>(row.id);
    default:
        return QVariant();
    }
}

void KLT_ReportListModel::SetRows(std::vector<KLT_ReportListRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int KLT_ReportListModel::FindRow(KLT_U32 id) const
{
    // The first match wins; -1 means that no row has the id.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return static_cast<int>(i);
    return -1;
}
