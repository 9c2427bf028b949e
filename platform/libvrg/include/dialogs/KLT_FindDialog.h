// The search options of a file search over the analysis results: name pattern, size and age.
// GetSearchData writes them as the search command's rules (all must match).
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QLineEdit;
class QSpinBox;
class KLT_ConfigObj;
class KLT_SearchCommand;
class VRM_Config;
class VRM_ConfigUser;

class KLT_FindDialog : public QDialog
{
    Q_OBJECT
public:
    KLT_FindDialog(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                   KLT_SearchCommand *command, const char *title);
    int FillDialog();
    // 0 when the options make no rule.
    int GetSearchData();
    QLineEdit *GetNameEdit() const { return m_name; }
    QSpinBox *GetMinSize() const { return m_minSize; }
    QSpinBox *GetMaxAge() const { return m_maxAge; }

private:
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SearchCommand *m_command;
    QLineEdit *m_name;
    QSpinBox *m_minSize;
    QSpinBox *m_maxAge;
};
