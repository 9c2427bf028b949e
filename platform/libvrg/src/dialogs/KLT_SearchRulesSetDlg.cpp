/*
 * Edits a set of named rule lists, and the single rules in them. KLT_SearchRulesSetDlg works on
 * its own copy in m_set: FillDialog copies the caller's set in, the buttons change the copy, and
 * UpdateSet copies it back, so a cancelled dialog changes nothing for the caller.
 * KLT_SearchRuleEditDlg edits one rule without knowing its type: it serializes the rule into named
 * fields, builds an editor for each field it offers, and TakeRule turns the fields back into a
 * new, checked rule. The set dialog then adds that rule to the current list or swaps it for the
 * old one.
 */
#include "KLT_SearchRulesSetDlg.h"

#include "KLT_ConfigObj.h"
#include "KLT_EntryDlg.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_SearchRuleKinds.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Fields that the editor does not offer.
bool Hidden(const char *name)
{
    // Hidden fields stay in m_values and go back into the rule unchanged in TakeRule; they just
    // get no editor.
    return std::strcmp(name, "RuleId") == 0 || std::strcmp(name, "RuleType") == 0;
}

QString Describe(KLT_SearchRule *rule)
{
    char text[4096] = {};
    rule->BuildDescription(text, sizeof text);
    return QString::fromUtf8(text);
}

QString TypeName(KLT_U32 type)
{
    // Lists are named here before the lookup. Another type without a name is shown by its number,
    // so type 42 reads "Rule 42".
    if (type == KLT_RULE_TYPE_LIST)
        return "Rule List";
    const char *name = VRM_GetRuleTypeName(type);
    return name && *name ? QString::fromUtf8(name) : QString("Rule %1").arg(type);
}

} // namespace

// ---- one rule ------------------------------------------------------------------------------

KLT_SearchRuleEditDlg::KLT_SearchRuleEditDlg(QWidget *parent, VRM_ConfigUser *config_user, const KLT_SearchRule *rule)
    : QDialog(parent), m_configUser(config_user), m_factory(config_user, 1)
{
    setWindowTitle(rule ? "Edit Rule" : "Add Rule");
    setWindowIcon(KLT_LoadIcon("profiles_16px.png"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QFormLayout;
    m_type = new QComboBox(this);
    // Rule lists are left out, so a list cannot be nested through this dialog.
    for (auto *it = m_factory.GetRuleList()->GetHead(); it; it = it->next)
        if (it->GetValue() && it->GetValue()->type != KLT_RULE_TYPE_LIST)
            m_type->addItem(TypeName(it->GetValue()->type), it->GetValue()->type);
    top->addRow("Rule Type:", m_type);
    layout->addLayout(top);
    m_fields = new QWidget(this);
    layout->addWidget(m_fields);
    layout->addStretch(1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // BuildFields takes a rule it may write to, so it gets a clone and the caller's rule stays as
    // it was. The clone can be destroyed right after, because the fields keep what they need in
    // m_values.
    KLT_SearchRule *start = rule ? rule->Clone() : nullptr;
    if (start) {
        int index = m_type->findData(start->GetRuleType());
        if (index >= 0)
            m_type->setCurrentIndex(index);
    }
    // Reached when adding a rule, or when cloning gave nothing: the fields then start from a fresh
    // rule of the selected type. With no types at all, start stays null and the field area stays
    // empty.
    if (!start && m_type->count())
        start = m_factory.CreateRule(m_type->currentData().toUInt());
    BuildFields(start);
    if (start)
        start->Destroy();
    // Connected last, so selecting the type above does not first build the fields of a fresh rule.
    connect(m_type, qOverload<int>(&QComboBox::currentIndexChanged), this, &KLT_SearchRuleEditDlg::TypeChanged);
}

// Fields start again from a fresh rule of the new type; values typed for the previous type are not
// carried over.
void KLT_SearchRuleEditDlg::TypeChanged()
{
    KLT_SearchRule *rule = m_factory.CreateRule(m_type->currentData().toUInt());
    BuildFields(rule);
    if (rule)
        rule->Destroy();
}

void KLT_SearchRuleEditDlg::BuildFields(KLT_SearchRule *rule)
{
    // A widget holds one layout, so the old one must go before the new form can be installed.
    // Deleting a layout does not delete the widgets it arranged, hence the loop after it. They are
    // deleted at once and not later, since findChild looks editors up by field name and could
    // otherwise meet a stale one.
    delete m_fields->layout();
    for (QWidget *w : m_fields->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete w;
    // Replaced before the checks, so a null rule or a failed Serialize does not leave the previous
    // type's fields behind.
    m_values = std::make_unique<KLT_ConfigObj>("Rule");
    if (!rule || !rule->Serialize(m_values.get()))
        return;
    auto *form = new QFormLayout(m_fields);
    form->setContentsMargins(0, 0, 0, 0);
    for (KLT_Field *f = m_values->GetHead(); f; f = f->GetNext()) {
        // Nested objects get no editor and TakeRule skips them too, so they pass through as
        // serialized.
        if (f->IsConfigObj() || Hidden(f->GetName()))
            continue;
        QString label = QString::fromUtf8(f->GetName()) + ":";
        if (std::strcmp(f->GetName(), "Operator") == 0) {
            auto *ops = new QComboBox(m_fields);
            // The object name is the link between editor and field: SetFieldText and TakeRule find
            // the editor by it.
            ops->setObjectName(f->GetName());
            for (KLT_U32 op = 0; op < 24; ++op)
                ops->addItem(KLT_SearchRule::GetOpDescriptor(op), op);
            // The field holds the operator as a number in text: "5" selects the entry whose data
            // is 5, and an empty value converts to 0 and selects the first entry.
            ops->setCurrentIndex(ops->findData(QString::fromUtf8(f->GetValue()).toUInt()));
            form->addRow(label, ops);
        } else {
            auto *edit = new QLineEdit(QString::fromUtf8(f->GetValue() ? f->GetValue() : ""), m_fields);
            edit->setObjectName(f->GetName());
            form->addRow(label, edit);
        }
    }
}

int KLT_SearchRuleEditDlg::SetFieldText(const char *name, const QString &text)
{
    if (auto *edit = m_fields->findChild<QLineEdit *>(name)) {
        edit->setText(text);
        return 1;
    }
    if (auto *ops = m_fields->findChild<QComboBox *>(name)) {
        int index = ops->findText(text);
        // An operator can be given by its descriptor or by its number: "7" selects the operator
        // with code 7 unless a descriptor reads "7" itself.
        if (index < 0)
            index = ops->findData(text.toUInt());
        ops->setCurrentIndex(index);
        return index >= 0;
    }
    return 0;
}

// Builds a new rule from the editors, and the caller owns it. On failure it returns null and fills
// message if one was passed. The editors keep their contents, so the same dialog can be shown
// again for a correction.
KLT_SearchRule *KLT_SearchRuleEditDlg::TakeRule(QString *message)
{
    KLT_SearchRule *rule = m_factory.CreateRule(m_type->currentData().toUInt());
    if (!rule || !m_values) {
        if (message)
            *message = "The rule type is not known.";
        if (rule)
            rule->Destroy();
        return nullptr;
    }
    for (KLT_Field *f = m_values->GetHead(); f; f = f->GetNext()) {
        if (f->IsConfigObj())
            continue;
        // A field without an editor, such as a hidden one, matches neither lookup and keeps its
        // value.
        if (auto *edit = m_fields->findChild<QLineEdit *>(f->GetName()))
            f->SetValue(edit->text().toUtf8().constData());
        else if (auto *ops = m_fields->findChild<QComboBox *>(f->GetName()))
            f->SetValue(ops->currentData().toString().toUtf8().constData());
    }
    // Zero-filled because Deserialize or Init can fail before IsValid has had a chance to write a
    // reason; the empty text then selects the general message.
    char text[1024] = {};
    if (!rule->Deserialize(m_values.get()) || !rule->Init(nullptr, m_configUser, nullptr) ||
        !rule->IsValid(text, sizeof text)) {
        if (message)
            *message = text[0] ? QString::fromUtf8(text) : QString("The rule is not valid.");
        rule->Destroy();
        return nullptr;
    }
    return rule;
}

// ---- the set ------------------------------------------------------------------------------

KLT_SearchRulesSetDlg::KLT_SearchRulesSetDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user,
                                             KLT_ConfigObj *params, const char *title, const char *item_name)
    : QDialog(parent), m_config(config), m_configUser(config_user), m_params(params),
      m_itemName(QString::fromUtf8(item_name ? item_name : "Filter")), m_set(config_user)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("profiles_16px.png"));
    resize(720, 440);
    auto *layout = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    layout->addLayout(body, 1);

    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(m_itemName + "s:", this));
    m_lists = new QListWidget(this);
    left->addWidget(m_lists, 1);
    auto *listButtons = new QHBoxLayout;
    auto *add = new QPushButton("Add ...", this);
    auto *rename = new QPushButton("Rename ...", this);
    auto *remove = new QPushButton("Delete", this);
    listButtons->addWidget(add);
    listButtons->addWidget(rename);
    listButtons->addWidget(remove);
    left->addLayout(listButtons);
    body->addLayout(left, 2);

    auto *right = new QVBoxLayout;
    auto *logicRow = new QHBoxLayout;
    logicRow->addWidget(new QLabel("Files Match When:", this));
    m_logic = new QComboBox(this);
    m_logic->addItem("Any Rule Matches (OR)", 0u);
    m_logic->addItem("All Rules Match (AND)", 1u);
    m_logic->addItem("One Rule Matches (XOR)", 2u);
    m_logic->addItem("No Rule Matches (NOR)", 3u);
    logicRow->addWidget(m_logic, 1);
    right->addLayout(logicRow);
    m_rules = new QTreeWidget(this);
    m_rules->setHeaderLabels({"Rule Type", "Rule"});
    m_rules->setRootIsDecorated(false);
    m_rules->header()->resizeSection(0, 150);
    right->addWidget(m_rules, 1);
    auto *ruleButtons = new QHBoxLayout;
    auto *addRule = new QPushButton("Add Rule ...", this);
    m_editRule = new QPushButton("Edit Rule ...", this);
    m_deleteRule = new QPushButton("Delete Rule", this);
    ruleButtons->addWidget(addRule);
    ruleButtons->addWidget(m_editRule);
    ruleButtons->addWidget(m_deleteRule);
    ruleButtons->addStretch(1);
    right->addLayout(ruleButtons);
    body->addLayout(right, 3);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_SearchRulesSetDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_lists, &QListWidget::currentRowChanged, this, &KLT_SearchRulesSetDlg::ListChanged);
    // activated fires only for a choice made by the user, so ListChanged can set the box without
    // writing back into the list.
    connect(m_logic, qOverload<int>(&QComboBox::activated), this, &KLT_SearchRulesSetDlg::LogicChanged);
    connect(add, &QPushButton::clicked, this, &KLT_SearchRulesSetDlg::AddListClicked);
    connect(rename, &QPushButton::clicked, this, &KLT_SearchRulesSetDlg::RenameListClicked);
    connect(remove, &QPushButton::clicked, this, &KLT_SearchRulesSetDlg::DeleteListClicked);
    connect(addRule, &QPushButton::clicked, this, &KLT_SearchRulesSetDlg::AddRuleClicked);
    connect(m_editRule, &QPushButton::clicked, this, &KLT_SearchRulesSetDlg::EditRuleClicked);
    connect(m_deleteRule, &QPushButton::clicked, this, &KLT_SearchRulesSetDlg::DeleteRuleClicked);
    connect(m_rules, &QTreeWidget::itemDoubleClicked, this, &KLT_SearchRulesSetDlg::EditRuleClicked);
    // Brings the right side into its empty, disabled state, since no list exists yet.
    ListChanged();
}

// A null set is valid and gives an empty dialog. A set that cannot be copied returns 0.
int KLT_SearchRulesSetDlg::FillDialog(const KLT_SearchRuleSet *set)
{
    m_set.ClearAll();
    if (set && !m_set.SetContent(set))
        return 0;
    FillLists(QString());
    return 1;
}

int KLT_SearchRulesSetDlg::UpdateSet(KLT_SearchRuleSet *set)
{
    return set ? set->SetContent(&m_set) : 0;
}

// Rows carry no pointer: the list is found by the text of the selected row, which is why names
// must be unique in the set. Callers ask for it each time and do not keep it, as renaming and
// deleting replace the contents of m_set.
KLT_SearchRuleList *KLT_SearchRulesSetDlg::CurrentList() const
{
    QListWidgetItem *item = m_lists->currentItem();
    KLT_SearchRuleList *list = nullptr;
    if (!item || !m_set.GetRuleList(item->text().toUtf8().constData(), &list))
        return nullptr;
    return list;
}

void KLT_SearchRulesSetDlg::FillLists(const QString &select)
{
    m_lists->clear();
    for (auto *it = m_set.GetHead(); it; it = it->next)
        m_lists->addItem(QString::fromUtf8(it->GetName() ? it->GetName() : ""));
    // Selects the wanted name, or the first row when nothing matches, as after a deletion.
    QList<QListWidgetItem *> found = m_lists->findItems(select, Qt::MatchExactly);
    if (!found.isEmpty())
        m_lists->setCurrentItem(found.first());
    else if (m_lists->count())
        m_lists->setCurrentRow(0);
    // Called directly so that the right side is also refreshed when the set is empty and no row
    // gets selected.
    ListChanged();
}

void KLT_SearchRulesSetDlg::FillRules()
{
    m_rules->clear();
    KLT_SearchRuleList *list = CurrentList();
    if (!list)
        return;
    for (auto *it = list->GetRuleList()->GetHead(); it; it = it->next) {
        auto *row = new QTreeWidgetItem(m_rules, {TypeName(it->GetValue()->GetRuleType()), Describe(it->GetValue())});
        // The item's id is kept in the row, and editing and deleting find the rule by it and not
        // by the row's position.
        row->setData(0, Qt::UserRole, it->GetId());
    }
    if (m_rules->topLevelItemCount())
        m_rules->setCurrentItem(m_rules->topLevelItem(0));
}

void KLT_SearchRulesSetDlg::ListChanged()
{
    KLT_SearchRuleList *list = CurrentList();
    m_logic->setEnabled(list != nullptr);
    m_rules->setEnabled(list != nullptr);
    if (list) {
        // Logic values without an entry show as the first one. This changes only the box, not the
        // list, until the user picks an entry.
        int index = m_logic->findData(list->GetRuleLogic());
        m_logic->setCurrentIndex(index < 0 ? 0 : index);
    }
    FillRules();
}

void KLT_SearchRulesSetDlg::LogicChanged(int index)
{
    if (KLT_SearchRuleList *list = CurrentList())
        list->SetRuleLogic(m_logic->itemData(index).toUInt());
}

// Returns an empty string when the user cancels, when the entry cannot be read and when the name
// is blank. Callers treat these alike and do nothing.
QString KLT_SearchRulesSetDlg::AskName(const char *title, const QString &text)
{
    KLT_EntryDlg entry(this, title, 0);
    entry.AddEntry((m_itemName + " Name:").toUtf8().constData(), text.toUtf8().constData(), 63);
    char name[260] = {};
    if (entry.exec() != QDialog::Accepted || !entry.GetData(0, name, sizeof name))
        return QString();
    return QString::fromUtf8(name).trimmed();
}

int KLT_SearchRulesSetDlg::AddList(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    // The limit counts UTF-8 bytes, not letters: 32 letters of two bytes each make 64 and are
    // refused, while 63 plain ASCII letters pass.
    if (name.isEmpty() || m_set.IsRuleListExists(bytes.constData()) || bytes.size() > 63)
        return 0;
    if (!m_set.AddRuleList(bytes.constData(), nullptr, nullptr))
        return 0;
    // Passing the name selects the new list, so rules added next go into it.
    FillLists(name);
    return 1;
}

// Takes the rule over from the caller. With no list to put it in, the rule is destroyed here so
// that it does not leak.
int KLT_SearchRulesSetDlg::AddRule(KLT_SearchRule *rule)
{
    KLT_SearchRuleList *list = CurrentList();
    if (!rule || !list) {
        if (rule)
            rule->Destroy();
        return 0;
    }
    if (!list->AdoptRule(rule, KLT_NO_ID))
        return 0;
    FillRules();
    return 1;
}

void KLT_SearchRulesSetDlg::AddListClicked()
{
    // The suggestion is the item name with the count plus one: with two lists and the item name
    // "Filter" it offers "Filter 3". AddList still decides whether the name is free.
    QString name = AskName(("Add " + m_itemName).toUtf8().constData(), m_itemName + " " + QString::number(m_set.Count() + 1));
    if (name.isEmpty())
        return;
    if (!AddList(name))
        KLT_MessageBox(this, QMessageBox::Warning, "Message",
                       "The name is empty, too long or already in use.\nChoose another name.");
}

void KLT_SearchRulesSetDlg::RenameListClicked()
{
    QListWidgetItem *item = m_lists->currentItem();
    if (!item)
        return;
    QString old = item->text();
    QString name = AskName(("Rename " + m_itemName).toUtf8().constData(), old);
    // An unchanged name ends here; otherwise the check below would find the list itself and report
    // the name as in use.
    if (name.isEmpty() || name == old)
        return;
    QByteArray bytes = name.toUtf8();
    if (m_set.IsRuleListExists(bytes.constData()) || bytes.size() > 63) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message",
                       "The name is empty, too long or already in use.\nChoose another name.");
        return;
    }
    // Rebuild the set in its order with the new name.
    KLT_SearchRuleSet renamed(m_configUser);
    for (auto *it = m_set.GetHead(); it; it = it->next) {
        // Only the entry with the old name gets the new key; the others keep theirs.
        QByteArray key = QString::fromUtf8(it->GetName()) == old ? bytes : QByteArray(it->GetName());
        KLT_SearchRuleList *copy = nullptr;
        // The work is done on a local set, so giving up halfway leaves m_set as it was.
        if (!renamed.AddRuleList(key.constData(), nullptr, nullptr) || !renamed.GetRuleList(key.constData(), &copy))
            return;
        // The id given by AddRuleList is saved and put back, so that copying the content cannot
        // replace it with the source's id. The name is set afterwards for the same reason: the
        // source still has the old one.
        KLT_U32 id = copy->GetRuleId();
        copy->SetContent(it->GetValue());
        copy->SetRuleId(id);
        copy->SetRuleName(key.constData());
    }
    m_set.SetContent(&renamed);
    FillLists(name);
}

// Deletes by rebuilding: every list except the selected one is copied in order into a second set,
// which then becomes the content of m_set.
void KLT_SearchRulesSetDlg::DeleteListClicked()
{
    QListWidgetItem *item = m_lists->currentItem();
    if (!item)
        return;
    QString gone = item->text();
    KLT_SearchRuleSet kept(m_configUser);
    for (auto *it = m_set.GetHead(); it; it = it->next) {
        if (QString::fromUtf8(it->GetName()) == gone)
            continue;
        KLT_SearchRuleList *copy = nullptr;
        if (!kept.AddRuleList(it->GetName(), nullptr, nullptr) || !kept.GetRuleList(it->GetName(), &copy))
            return;
        // As in renaming, the copy keeps the id it received in the new set.
        KLT_U32 id = copy->GetRuleId();
        copy->SetContent(it->GetValue());
        copy->SetRuleId(id);
    }
    m_set.SetContent(&kept);
    FillLists(QString());
}

void KLT_SearchRulesSetDlg::AddRuleClicked()
{
    if (!CurrentList())
        return;
    // Created outside the loop, so a refused rule comes back with the user's input still in the
    // fields.
    KLT_SearchRuleEditDlg dialog(this, m_configUser, nullptr);
    while (dialog.exec() == QDialog::Accepted) {
        QString message;
        if (KLT_SearchRule *rule = dialog.TakeRule(&message)) {
            AddRule(rule);
            return;
        }
        KLT_MessageBox(this, QMessageBox::Warning, "Message", message.toUtf8().constData());
    }
}

void KLT_SearchRulesSetDlg::EditRuleClicked()
{
    KLT_SearchRuleList *list = CurrentList();
    QTreeWidgetItem *row = m_rules->currentItem();
    KLT_SearchRule *rule = nullptr;
    if (!list || !row || !list->GetRule(row->data(0, Qt::UserRole).toUInt(), &rule) || !rule)
        return;
    // The editor's type box has no entry for lists, so it could not show this rule.
    if (rule->GetRuleType() == KLT_RULE_TYPE_LIST)
        return; // nested lists are kept as they are
    KLT_SearchRuleEditDlg dialog(this, m_configUser, rule);
    while (dialog.exec() == QDialog::Accepted) {
        QString message;
        if (KLT_SearchRule *edited = dialog.TakeRule(&message)) {
            // Put the new rule where the old one was.
            KLT_U32 id = rule->GetRuleId();
            // The value is swapped inside the existing list item, which keeps the rule's position.
            // The old rule is untouched until TakeRule has delivered a valid one, so cancelling or
            // a refused edit loses nothing.
            auto *item = list->GetRuleList()->GetListItem(row->data(0, Qt::UserRole).toUInt());
            if (item) {
                // The new rule takes over the id and parent before the old one is destroyed; the
                // id was read above while that rule still existed.
                edited->SetRuleId(id);
                edited->SetParent(list);
                rule->Destroy();
                item->SetValue(edited);
            } else {
                // Without an item to hold it, the new rule has no owner and must be destroyed
                // here.
                edited->Destroy();
            }
            // Rebuilds the tree and so deletes the row item; row and rule must not be used after
            // this.
            FillRules();
            return;
        }
        KLT_MessageBox(this, QMessageBox::Warning, "Message", message.toUtf8().constData());
    }
}

void KLT_SearchRulesSetDlg::DeleteRuleClicked()
{
    KLT_SearchRuleList *list = CurrentList();
    QTreeWidgetItem *row = m_rules->currentItem();
    // Does nothing without a list or a selected row, and the tree is refilled only when a rule was
    // really removed.
    if (list && row && list->DeleteRule(row->data(0, Qt::UserRole).toUInt()))
        FillRules();
}

void KLT_SearchRulesSetDlg::accept()
{
    for (auto *it = m_set.GetHead(); it; it = it->next) {
        // Stops at the first list without rules and keeps the dialog open. A set with no lists at
        // all passes.
        if (it->GetValue()->GetRuleCount() == 0) {
            std::string text = std::string("The ") + m_itemName.toStdString() + " \"" + it->GetName() +
                               "\" has no rules.\nAdd a rule or delete it.";
            KLT_MessageBox(this, QMessageBox::Warning, "Message", text.c_str());
            return;
        }
    }
    QDialog::accept();
}
