// The reports pane's list as a model over row snapshots (report id and four column texts), so
// the view never points into the report index.
#pragma once

#include "KLT_Types.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <vector>

struct KLT_ReportListRow
{
    KLT_U32 id = 0;
    QString texts[4];
};

class KLT_ReportListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit KLT_ReportListModel(QObject *parent);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void SetRows(std::vector<KLT_ReportListRow> rows);
    const KLT_ReportListRow &GetRow(int row) const { return m_rows[static_cast<size_t>(row)]; }
    // The row of a report id; -1 when none shows it.
    int FindRow(KLT_U32 id) const;

private:
    std::vector<KLT_ReportListRow> m_rows;
    QIcon m_icon;
};
