/*
 * Collects a name pattern, a minimum size and a maximum age, and turns them into rules on a search
 * command. The constructor only lays out the form. After the dialog is accepted, GetSearchData
 * reads the fields, rebuilds the command's rule list and finishes by passing the stored
 * configuration pointers to the command's Init. The command comes from the caller, and without one
 * both FillDialog and GetSearchData return 0.
 */
#include "KLT_FindDialog.h"

#include "KLT_Images.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchRuleKinds.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

KLT_FindDialog::KLT_FindDialog(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                               KLT_SearchCommand *command, const char *title)
    : QDialog(parent), m_config(config), m_configUser(config_user), m_params(params), m_command(command)
{
    setWindowTitle(QString::fromUtf8(title ? title : "Search Files"));
    setWindowIcon(KLT_LoadIcon("search_16px.png"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_name = new QLineEdit("*", this);
    m_name->setToolTip("Wildcards: * any text, ? one character, [...] one of the characters");
    form->addRow("File Name:", m_name);
    m_minSize = new QSpinBox(this);
    m_minSize->setRange(0, 1024 * 1024);
    m_minSize->setSuffix(" KB");
    // Replaces the text "0 KB" at the range minimum, matching GetSearchData, which adds no size
    // rule for 0.
    m_minSize->setSpecialValueText("Any Size");
    form->addRow("At Least:", m_minSize);
    m_maxAge = new QSpinBox(this);
    m_maxAge->setRange(0, 100000);
    m_maxAge->setSuffix(" Days");
    m_maxAge->setSpecialValueText("Any Time");
    form->addRow("Modified Within:", m_maxAge);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_FindDialog::FillDialog()
{
    return m_command ? 1 : 0;
}

int KLT_FindDialog::GetSearchData()
{
    if (!m_command)
        return 0;
    KLT_SearchRuleList *rules = m_command->GetSearchRules();
    // Rules from an earlier call would otherwise stay in the list and have to match as well.
    rules->ClearAll();
    rules->SetRuleLogic(1); // all must match
    KLT_SearchRuleFactory factory(m_configUser, 1);
    KLT_SearchRule *rule = nullptr;
    QString name = m_name->text().trimmed();
    // A blank field means any name, so the name rule below is added in every case.
    if (name.isEmpty())
        name = "*";
    // AddRule returns a base pointer and the casts after it are unchecked, so they must fit the
    // requested type: text for the file name, number for size and age.
    if (!rules->AddRule(&factory, KLT_RULE_TYPE_FILE_NAME, &rule, KLT_NO_ID, KLT_NO_ID))
        return 0;
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_WILDCARD);
    static_cast<KLT_SearchRuleText *>(rule)->SetText(name.toUtf8().constData());
    // An entry of 500 becomes "size >= 500" in KB, while 0 leaves the size unrestricted.
    if (m_minSize->value() > 0) {
        if (!rules->AddRule(&factory, KLT_RULE_TYPE_SIZE, &rule, KLT_NO_ID, KLT_NO_ID))
            return 0;
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GE);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(static_cast<KLT_U64>(m_minSize->value()));
        static_cast<KLT_SearchRuleNumber *>(rule)->SetUnit(1); // KB
    }
    // An entry of 7 becomes "age <= 7" in days, while 0 leaves the age unrestricted.
    if (m_maxAge->value() > 0) {
        if (!rules->AddRule(&factory, KLT_RULE_TYPE_MODIFICATION_AGE, &rule, KLT_NO_ID, KLT_NO_ID))
            return 0;
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_LE);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(static_cast<KLT_U64>(m_maxAge->value()));
        static_cast<KLT_SearchRuleNumber *>(rule)->SetUnit(0); // days
    }
    return m_command->Init(m_config, m_configUser, m_params);
}
