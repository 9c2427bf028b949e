#include "KLT_ResultsTable.h"

#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_ResultsTableDlg::KLT_ResultsTableDlg(QWidget *parent, const char *title, const char *icon, const QStringList &columns)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title));
    setWindowIcon(KLT_LoadIcon(icon));
    resize(760, 460);
    auto *layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_view = new QTreeWidget(this);
    m_view->setHeaderLabels(columns);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAlternatingRowColors(true);
    m_view->header()->resizeSection(0, 380);
    layout->addWidget(m_view, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_save = buttons->addButton("Save ...", QDialogButtonBox::ActionRole);
    m_save->setVisible(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KLT_ResultsTableDlg::FitColumns(int paths)
{
    QHeaderView *header = m_view->header();
    header->setStretchLastSection(false);
    m_view->setTextElideMode(Qt::ElideMiddle);
    for (int column = 0; column < m_view->columnCount(); ++column)
        header->setSectionResizeMode(column, column < paths ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    for (int row = 0; row < m_view->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = m_view->topLevelItem(row);
        for (int column = 0; column < paths; ++column)
            item->setToolTip(column, item->text(column));
    }
}
