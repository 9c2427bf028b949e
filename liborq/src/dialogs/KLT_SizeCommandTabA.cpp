/*
 * Builds the page that lists a command's actions, lets the user add, edit or delete them, and
 * offers a choice between previewing and executing. FillTab has to run first, because it stores
 * the command pointer that the add and delete slots work through. Those slots and EditAction
 * change the command's own actions at once and then rebuild the rows, whereas the mode waits in
 * the combo box until UpdateCommand writes it. Each row carries the address of its action, which
 * ties the view to the list's current contents.
 */
#include "KLT_Images.h"
#include "KLT_OrqCommon.h"
#include "KLT_SizeActionDlg.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeCommandTab.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_SizeCommandTabA::KLT_SizeCommandTabA(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user,
                                         KLT_ConfigObj *params)
    : KLT_SizeCommandTab(parent), m_config(config), m_configUser(config_user), m_params(params)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QTreeWidget(this);
    m_view->setStyleSheet(kKLT_OrqTreeWidgetStyle);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setColumnCount(2);
    m_view->setHeaderLabels({"", "Description"});
    m_view->header()->resizeSection(0, 22);
    m_view->header()->resizeSection(1, 120);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_SizeCommandTabA::ActionClicked);
    layout->addWidget(m_view, 1);
    auto *row = new QHBoxLayout;
    m_add = KLT_OrqButton(this, "Add", ":/images/add_blue_16px.png", 60);
    m_edit = KLT_OrqButton(this, "Edit", nullptr, 60);
    m_delete = KLT_OrqButton(this, "Delete", nullptr, 60);
    row->addWidget(m_add);
    row->addWidget(m_edit);
    row->addWidget(m_delete);
    row->addStretch(1);
    m_modeLabel = new QLabel("Mode:", this);
    m_modeLabel->setFixedHeight(24);
    m_modeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_modeLabel);
    m_mode = new QComboBox(this);
    m_mode->setFixedSize(132, 24);
    m_mode->addItems({"Preview Actions", "Execute Actions"});
    row->addWidget(m_mode);
    layout->addLayout(row);
    connect(m_add, &QToolButton::clicked, this, &KLT_SizeCommandTabA::AddAction);
    connect(m_edit, &QToolButton::clicked, this, &KLT_SizeCommandTabA::EditAction);
    connect(m_delete, &QToolButton::clicked, this, &KLT_SizeCommandTabA::DeleteAction);
}

int KLT_SizeCommandTabA::FillTab(KLT_SizeCommand *command)
{
    // The pointer is kept rather than a copy, so the command must stay alive for as long as the
    // slots can run.
    m_command = command;
    KLT_U32 mode = command->GetActionList()->GetActionsMode();
    // The combo index doubles as the stored mode, so the order of the items matters. A mode other
    // than 0 or 1 shows as the first entry: 5 gives index 0, and a later UpdateCommand then stores
    // 0.
    m_mode->setCurrentIndex(mode < 2 ? static_cast<int>(mode) : 0);
    UpdateActionsView();
    return 1;
}

int KLT_SizeCommandTabA::UpdateCommand(KLT_SizeCommand *command)
{
    command->GetActionList()->SetActionsMode(static_cast<KLT_U32>(m_mode->currentIndex()));
    return 1;
}

int KLT_SizeCommandTabA::UpdateActionsView()
{
    m_view->clear();
    if (!m_command)
        return 0;
    QList<QTreeWidgetItem *> rows;
    char text[260];
    for (auto *it = m_command->GetActionList()->GetHead(); it; it = it->next) {
        // Terminating the buffer first gives the row an empty text if BuildDescription writes
        // nothing.
        text[0] = 0;
        it->GetValue()->BuildDescription(text, sizeof text);
        auto *item = new QTreeWidgetItem;
        item->setIcon(0, KLT_LoadIcon(":/images/action_16px.png"));
        item->setText(1, QString::fromUtf8(text));
        item->setToolTip(1, QString::fromUtf8(text));
        // The address is good only while the action exists, so the rows must be rebuilt after a
        // deletion before a slot reads them again.
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(it->GetValue())));
        rows << item;
    }
    m_view->addTopLevelItems(rows);
    return 1;
}

void KLT_SizeCommandTabA::AddAction()
{
    if (!m_command)
        return;
    KLT_SizeActionList *list = m_command->GetActionList();
    KLT_SizeAction *action = nullptr;
    // The action joins the list before the dialog opens, so the dialog works on the real entry and
    // a cancel has to take it out again by its id.
    if (!list->AddAction(&action))
        return;
    KLT_SizeActionDlg dialog(this, m_config, m_configUser, m_params, action);
    dialog.FillDialog();
    if (dialog.exec() == 1) {
        dialog.UpdateAction();
        UpdateActionsView();
    } else
        list->DeleteAction(action->GetActionId());
}

void KLT_SizeCommandTabA::EditAction()
{
    QTreeWidgetItem *item = m_view->currentItem();
    // A row can be current without being selected, so both are checked before its stored address
    // is used.
    if (!item || !item->isSelected())
        return;
    auto *action = reinterpret_cast<KLT_SizeAction *>(item->data(0, Qt::UserRole).value<quintptr>());
    KLT_SizeActionDlg dialog(this, m_config, m_configUser, m_params, action);
    dialog.FillDialog();
    if (dialog.exec() == 1) {
        dialog.UpdateAction();
        UpdateActionsView();
    }
}

void KLT_SizeCommandTabA::ActionClicked(QTreeWidgetItem *, int)
{
    EditAction();
}

void KLT_SizeCommandTabA::DeleteAction()
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected() || !m_command)
        return;
    auto *action = reinterpret_cast<KLT_SizeAction *>(item->data(0, Qt::UserRole).value<quintptr>());
    // The action pointer must not be used past this call. The rows are rebuilt only on success,
    // since a refused deletion leaves them matching the list.
    if (m_command->GetActionList()->DeleteAction(action->GetActionId()))
        UpdateActionsView();
}
