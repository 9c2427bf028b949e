/*
 * Base dialog for result lists: a summary label, a table and a row of buttons. The column list
 * given to the constructor sets the titles and also the kind of each column, which AddRows later
 * uses to align, convert and add tool tips to the cells. Derived dialogs such as
 * KLT_PZipResultsDlg fill the summary and pass their rows in batches.
 */
#include "KLT_ResultsTable.h"

#include "KLT_Images.h"
#include "KLT_ScreenText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_ResultsTableDlg::KLT_ResultsTableDlg(QWidget *parent, const char *title, const char *icon,
                                         const QList<KLT_ResultColumn> &columns)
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
    QStringList titles;
    for (const KLT_ResultColumn &c : columns) {
        titles << QString::fromUtf8(c.title);
        // Kept in the order of the titles, so the index of a column also finds its kind.
        m_kinds << c.kind;
    }
    m_view->setHeaderLabels(titles);
    m_view->setRootIsDecorated(false);
    // Spares the view from measuring each row, which holds only while all rows have the same
    // height.
    m_view->setUniformRowHeights(true);
    m_view->setAlternatingRowColors(true);
    m_view->setTextElideMode(Qt::ElideMiddle);
    QHeaderView *header = m_view->header();
    // Otherwise the last column would take up spare width that is meant for the Path columns.
    header->setStretchLastSection(false);
    for (int column = 0; column < m_kinds.size(); ++column)
        header->setSectionResizeMode(column, m_kinds[column] == KLT_ColumnKind::Path ? QHeaderView::Stretch
                                                                                     : QHeaderView::ResizeToContents);
    layout->addWidget(m_view, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_save = buttons->addButton("Save ...", QDialogButtonBox::ActionRole);
    m_save->setVisible(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Builds the whole batch before the view sees it, so the view handles one insertion instead of one
// per row. The items have no parent until addTopLevelItems gives them to the view.
void KLT_ResultsTableDlg::AddRows(const QList<QStringList> &rows)
{
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const QStringList &texts : rows) {
        auto *item = new QTreeWidgetItem;
        for (int column = 0; column < texts.size(); ++column) {
            // A row may have more texts than there are columns known; the extra ones are treated
            // as plain text.
            const KLT_ColumnKind kind = column < m_kinds.size() ? m_kinds[column] : KLT_ColumnKind::Text;
            if (kind == KLT_ColumnKind::Number) {
                item->setText(column, texts[column]);
                item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
                continue;
            }
            // Names and paths of files, owners and categories.
            item->setText(column, KLT_ScreenName(texts[column]));
            // Long paths are cut in the middle by the view, so the tool tip carries the full text.
            if (kind == KLT_ColumnKind::Path)
                item->setToolTip(column, item->text(column));
        }
        items << item;
    }
    if (!items.isEmpty())
        m_view->addTopLevelItems(items);
}
