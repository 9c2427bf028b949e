/*
 * Edits the file matching rules of an analysis on a private rule list. FillTab copies the caller's
 * list into it, the slots for logic, add, edit and delete change it, and UpdateCommand copies it
 * back, so the caller's rules stay as they were until then. Both of those calls ignore their
 * command argument. Rows store rule ids, which the slots look up again in the working list, and
 * FillView rebuilds the rows after a change to the rules.
 */
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_SearchRule.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SearchRulesSetDlg.h"
#include "KLT_SizeCommandTab.h"
#include "KLT_SizeConfigUser.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString RuleTypeName(KLT_U32 type)
{
    // Nested lists are named here before the general lookup. A type for which the lookup gives no
    // name is shown by number, so 57 would read "Rule 57".
    if (type == KLT_RULE_TYPE_LIST)
        return "Rule List";
    const char *name = VRM_GetRuleTypeName(type);
    return name && *name ? QString::fromUtf8(name) : QString("Rule %1").arg(type);
}

QString RuleText(KLT_SearchRule *rule)
{
    char text[4096] = {};
    rule->BuildDescription(text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

// The rules pointer is borrowed and may be null, in which case the tab edits an empty list that is
// written nowhere. The working list belongs to the tab and is deleted in the destructor.
KLT_SizeCommandTabR::KLT_SizeCommandTabR(QWidget *parent, VRM_Config *, KLT_SizeConfigUser *config_user,
                                         KLT_ConfigObj *, KLT_SearchRuleList *rules)
    : KLT_SizeCommandTab(parent), m_configUser(config_user), m_rules(rules),
      m_work(new KLT_SearchRuleList(config_user))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *top = new QHBoxLayout;
    auto *title = new QLabel("Analyze Files Matching Criteria", this);
    title->setFixedHeight(24);
    top->addWidget(title);
    top->addStretch(1);
    m_logic = new QComboBox(this);
    m_logic->setFixedHeight(24);
    m_logic->setToolTip("Files Match When");
    // Each entry carries its logic code as item data, and both FillTab and LogicChanged go by that
    // code, so the entries can be reordered freely.
    m_logic->addItem("Any Rule Matches (OR)", 0u);
    m_logic->addItem("All Rules Match (AND)", 1u);
    m_logic->addItem("One Rule Matches (XOR)", 2u);
    m_logic->addItem("No Rule Matches (NOR)", 3u);
    top->addWidget(m_logic);
    layout->addLayout(top);

    m_view = new QTreeWidget(this);
    m_view->setStyleSheet(kKLT_OrqTreeWidgetStyle);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setColumnCount(2);
    m_view->setHeaderLabels({"Rule Type", "Rule"});
    m_view->header()->resizeSection(0, 120);
    m_view->header()->setSectionsMovable(false);
    layout->addWidget(m_view, 1);

    auto *buttons = new QHBoxLayout;
    m_add = KLT_OrqButton(this, "Add Rule ...", ":/images/add_blue_16px.png", 60);
    m_edit = KLT_OrqButton(this, "Edit Rule ...", ":/images/options_16px.png", 60);
    m_delete = KLT_OrqButton(this, "Delete Rule", ":/images/file_delete_16px.png", 60);
    buttons->addWidget(m_add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The activated signal comes from user choices only, so setting the index in FillTab does not
    // write back to the working list.
    connect(m_logic, qOverload<int>(&QComboBox::activated), this, &KLT_SizeCommandTabR::LogicChanged);
    connect(m_add, &QToolButton::clicked, this, &KLT_SizeCommandTabR::AddRule);
    connect(m_edit, &QToolButton::clicked, this, &KLT_SizeCommandTabR::EditRule);
    connect(m_delete, &QToolButton::clicked, this, &KLT_SizeCommandTabR::DeleteRule);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_SizeCommandTabR::EditRule);
    connect(m_view, &QTreeWidget::currentItemChanged, this, &KLT_SizeCommandTabR::UpdateButtons);
    UpdateButtons();
}

KLT_SizeCommandTabR::~KLT_SizeCommandTabR()
{
    delete m_work;
}

int KLT_SizeCommandTabR::FillTab(KLT_SizeCommand *)
{
    // A failed copy returns before the view is touched. Without a caller's list the copy is
    // skipped and the working list is shown as it is.
    if (m_rules && !m_work->SetContent(m_rules))
        return 0;
    // A logic the combo does not offer stays until the user picks one.
    m_logic->setCurrentIndex(m_logic->findData(m_work->GetRuleLogic()));
    FillView(KLT_NO_ID);
    return 1;
}

int KLT_SizeCommandTabR::UpdateCommand(KLT_SizeCommand *)
{
    return m_rules ? m_rules->SetContent(m_work) : 1;
}

void KLT_SizeCommandTabR::FillView(KLT_U32 select)
{
    m_view->clear();
    QTreeWidgetItem *current = nullptr;
    for (auto *it = m_work->GetRuleList()->GetHead(); it; it = it->next) {
        QString text = RuleText(it->GetValue());
        auto *row = new QTreeWidgetItem(m_view, {RuleTypeName(it->GetValue()->GetRuleType()), text});
        row->setToolTip(1, text);
        row->setData(0, Qt::UserRole, it->GetId());
        // The first row is taken as a fallback and a matching id replaces it. For ids 3, 5 and 8,
        // selecting 5 ends on the second row, while selecting 9 or KLT_NO_ID stays on the first.
        if (it->GetId() == select || !current)
            current = row;
    }
    if (current)
        m_view->setCurrentItem(current);
    // An empty list sets no current row, so the buttons are updated here in any case.
    UpdateButtons();
}

void KLT_SizeCommandTabR::UpdateButtons()
{
    QTreeWidgetItem *row = m_view->currentItem();
    KLT_SearchRule *rule = nullptr;
    // Editing needs a rule that is still in the working list and is not a nested list. Deleting
    // needs just a current row, so nested lists can be removed too.
    bool editable = row && m_work->GetRule(row->data(0, Qt::UserRole).toUInt(), &rule) && rule &&
                    rule->GetRuleType() != KLT_RULE_TYPE_LIST;
    m_edit->setEnabled(editable);
    m_delete->setEnabled(row != nullptr);
}

void KLT_SizeCommandTabR::LogicChanged(int index)
{
    if (index >= 0)
        m_work->SetRuleLogic(m_logic->itemData(index).toUInt());
}

void KLT_SizeCommandTabR::AddRule()
{
    KLT_SearchRuleEditDlg dialog(this, m_configUser, nullptr);
    // If TakeRule returns no rule, its message is shown and the same dialog opens again with its
    // input in place. Cancelling ends the loop.
    while (dialog.exec() == QDialog::Accepted) {
        QString message;
        if (KLT_SearchRule *rule = dialog.TakeRule(&message)) {
            if (m_work->AdoptRule(rule, KLT_NO_ID)) {
                // The rule was handed over with KLT_NO_ID, so the id to select is read from the
                // end of the list afterwards.
                auto *tail = m_work->GetRuleList()->GetTail();
                FillView(tail ? tail->GetId() : KLT_NO_ID);
            }
            return;
        }
        KLT_MessageBox(this, QMessageBox::Warning, "Message", message.toUtf8().constData());
    }
}

void KLT_SizeCommandTabR::EditRule()
{
    QTreeWidgetItem *row = m_view->currentItem();
    KLT_SearchRule *rule = nullptr;
    if (!row)
        return;
    KLT_U32 id = row->data(0, Qt::UserRole).toUInt();
    // Nested lists are kept as they are.
    if (!m_work->GetRule(id, &rule) || !rule || rule->GetRuleType() == KLT_RULE_TYPE_LIST)
        return;
    KLT_SearchRuleEditDlg dialog(this, m_configUser, rule);
    while (dialog.exec() == QDialog::Accepted) {
        QString message;
        if (KLT_SearchRule *edited = dialog.TakeRule(&message)) {
            auto *item = m_work->GetRuleList()->GetListItem(id);
            // The edited rule is already in this method's hands, so it has to be destroyed here
            // when there is no list entry to receive it.
            if (!item) {
                edited->Destroy();
                return;
            }
            // The new rule takes the old one's place and id.
            edited->SetRuleId(rule->GetRuleId());
            edited->SetParent(m_work);
            // The id must be copied before this point. Until SetValue runs, the list entry still
            // points to the destroyed rule, so nothing may walk the list between these two lines.
            rule->Destroy();
            item->SetValue(edited);
            FillView(id);
            return;
        }
        KLT_MessageBox(this, QMessageBox::Warning, "Message", message.toUtf8().constData());
    }
}

void KLT_SizeCommandTabR::DeleteRule()
{
    QTreeWidgetItem *row = m_view->currentItem();
    if (!row)
        return;
    // The position is read now because FillView deletes this row.
    int index = m_view->indexOfTopLevelItem(row);
    if (!m_work->DeleteRule(row->data(0, Qt::UserRole).toUInt()))
        return;
    FillView(KLT_NO_ID);
    // Selection moves to the rule that took the deleted one's place, or to the new last row.
    // Deleting index 2 of three rows leaves two, and min(2, 1) selects index 1.
    if (m_view->topLevelItemCount())
        m_view->setCurrentItem(m_view->topLevelItem(std::min(index, m_view->topLevelItemCount() - 1)));
}
