// The editor of a rule set: named rule lists (the user's custom categories or filters), each
// with its logic and its rules. A rule is edited through the fields that its kind stores (type,
// operator and values), so every kind of the rule platform can be edited.
//
//     KLT_SearchRulesSetDlg dlg(window, config, user, params, "Custom File Filters", "Custom Filter");
//     dlg.FillDialog(set);
//     if (dlg.exec() == QDialog::Accepted) dlg.UpdateSet(set);
#pragma once

#include "KLT_SearchRule.h"
#include "KLT_Types.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QListWidget;
class QPushButton;
class QTreeWidget;
class KLT_ConfigObj;
class VRM_Config;
class VRM_ConfigUser;

// Edits one rule: its type and the fields of its kind. The rule is replaced by a new one of
// the chosen type when the type changes.
class KLT_SearchRuleEditDlg : public QDialog
{
    Q_OBJECT
public:
    // rule: the rule to edit (a copy is edited), or null for a new one.
    KLT_SearchRuleEditDlg(QWidget *parent, VRM_ConfigUser *config_user, const KLT_SearchRule *rule);
    // The edited rule, owned by the caller; null when the fields do not make a valid rule
    // (the reason in *message).
    KLT_SearchRule *TakeRule(QString *message);
    QComboBox *GetTypeCombo() const { return m_type; }
    // Sets a field of the form by its stored name (tests); 0 when there is no such field.
    int SetFieldText(const char *name, const QString &text);

private slots:
    void TypeChanged();

private:
    void BuildFields(KLT_SearchRule *rule);

    VRM_ConfigUser *m_configUser;
    KLT_SearchRuleFactory m_factory;
    QComboBox *m_type;
    QWidget *m_fields;
    std::unique_ptr<KLT_ConfigObj> m_values;
};

class KLT_SearchRulesSetDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SearchRulesSetDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                          const char *title, const char *item_name);
    // Takes a copy of the set to edit; 1.
    int FillDialog(const KLT_SearchRuleSet *set);
    // Writes the edited lists into the set (replacing its content); 1 on success.
    int UpdateSet(KLT_SearchRuleSet *set);

    // The copy being edited and the widgets (tests, the screenshot tour).
    KLT_SearchRuleSet *GetWorkingSet() { return &m_set; }
    QListWidget *GetListView() const { return m_lists; }
    QTreeWidget *GetRuleView() const { return m_rules; }
    QComboBox *GetLogicCombo() const { return m_logic; }
    // Adds a list of that name (1), or 0 for an empty or taken name.
    int AddList(const QString &name);
    // Adds a rule to the current list (the list takes it over); 1 on success.
    int AddRule(KLT_SearchRule *rule);

public slots:
    void accept() override;

private slots:
    void ListChanged();
    void LogicChanged(int index);
    void AddListClicked();
    void RenameListClicked();
    void DeleteListClicked();
    void AddRuleClicked();
    void EditRuleClicked();
    void DeleteRuleClicked();

private:
    KLT_SearchRuleList *CurrentList() const;
    void FillLists(const QString &select);
    void FillRules();
    QString AskName(const char *title, const QString &text);

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    QString m_itemName;
    KLT_SearchRuleSet m_set;
    QListWidget *m_lists;
    QTreeWidget *m_rules;
    QComboBox *m_logic;
    QPushButton *m_editRule;
    QPushButton *m_deleteRule;
};
