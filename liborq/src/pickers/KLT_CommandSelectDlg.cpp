/*
 * Lets the user pick one command from the user configuration and hands back its id and name. The
 * constructor builds an empty list and UpdateDialog fills it; SelectCommand can then preselect a
 * row, so it has to come after the fill. The Select button and a double click both end in Choose,
 * which stores the selected row in m_id and m_name and closes the dialog. GetData reads these two
 * fields, not the view.
 */
#include "KLT_CommandSelectDlg.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_Text.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_CommandSelectDlg::KLT_CommandSelectDlg(QWidget *parent, KLT_SizeConfigUser *config_user)
    : QDialog(parent), m_configUser(config_user)
{
    setModal(true);
    setWindowTitle("Disk Space Analysis Commands");
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    auto *layout = new QVBoxLayout(this);
    // Creates m_view, so it has to run before the view is put into the layout.
    CreateCommandList();
    layout->addWidget(m_view);
    layout->addWidget(KLT_OrqLine(this, 10), 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_select = KLT_OrqButton(this, "Select", nullptr, 60);
    m_select->setFocusPolicy(Qt::NoFocus);
    m_cancel = KLT_OrqButton(this, "Cancel", nullptr, 60);
    row->addWidget(m_select);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    connect(m_select, &QToolButton::clicked, this, &KLT_CommandSelectDlg::Accept);
    connect(m_cancel, &QToolButton::clicked, this, &QDialog::reject);
    m_cancel->setFocus();
    KLT_OrqDefaultButton(this, m_select);
    setFixedSize(360, 180);
}

int KLT_CommandSelectDlg::CreateCommandList()
{
    m_view = new QTreeWidget(this);
    m_view->setStyleSheet(kKLT_OrqTreeWidgetStyle);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->header()->setSectionsMovable(false);
    m_view->setColumnCount(2);
    m_view->setHeaderLabels({"", "Command Name"});
    m_view->header()->resizeSection(0, 22);
    m_view->header()->resizeSection(1, 200);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_CommandSelectDlg::ItemClicked);
    return 1;
}

int KLT_CommandSelectDlg::UpdateDialog()
{
    return UpdateCommandList();
}

int KLT_CommandSelectDlg::UpdateCommandList()
{
    m_view->clear();
    if (!m_configUser)
        return 0;
    QIcon icon = KLT_LoadIcon(":/images/orvmain_16px.png");
    for (auto *it = m_configUser->GetCommandList()->GetHead(); it; it = it->next) {
        auto *item = new QTreeWidgetItem(m_view);
        item->setIcon(0, icon);
        item->setText(1, QString::fromUtf8(it->GetValue()->GetName()));
        // The id travels on column 0, so Choose can read it from the row without looking the
        // command up again.
        item->setData(0, Qt::UserRole, it->GetValue()->GetId());
    }
    return 1;
}

// Walks the rows, resolves each name through the configuration and compares the command's id. A
// row whose name does not resolve is skipped. If no row matches, the selection stays as it was;
// the result is 1 in either case.
int KLT_CommandSelectDlg::SelectCommand(KLT_U32 id)
{
    if (!m_configUser)
        return 1;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_view->topLevelItem(i);
        KLT_SizeCommand *command = nullptr;
        if (!m_configUser->GetCommandList()->GetCommand(item->text(1).toUtf8().constData(), &command))
            continue;
        if (command->GetId() == id) {
            m_view->scrollToItem(item);
            m_view->setCurrentItem(item);
            item->setSelected(true);
            m_view->setFocus();
            break;
        }
    }
    return 1;
}

int KLT_CommandSelectDlg::Choose()
{
    QTreeWidgetItem *item = m_view->currentItem();
    // A tree can have a current row that is not selected, so both are checked before the row
    // counts as chosen.
    if (!item || !item->isSelected())
        return 0;
    KLT_StrCopy(m_name, item->text(1).toUtf8().constData(), sizeof m_name);
    m_id = item->data(0, Qt::UserRole).toUInt();
    accept();
    return 1;
}

void KLT_CommandSelectDlg::ItemClicked(QTreeWidgetItem *, int)
{
    Choose();
}

void KLT_CommandSelectDlg::Accept()
{
    if (!Choose())
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select a command");
}

int KLT_CommandSelectDlg::GetData(KLT_U32 *id, char *name, KLT_U32 size) const
{
    // Fails while the stored name is empty or the id is KLT_NO_ID, leaving the outputs untouched.
    // Either output may be null if the caller does not want it.
    if (!m_name[0] || m_id == KLT_NO_ID)
        return 0;
    if (id)
        *id = m_id;
    if (name && size)
        KLT_StrCopy(name, m_name, size);
    return 1;
}
