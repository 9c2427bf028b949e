// The editor of one analysis action: a condition on the analysed sizes and what to do when it
// holds. The action changes only in UpdateAction, after an accepted run.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class KLT_ConfigObj;
class KLT_SizeAction;
class KLT_SizeConfigUser;
class KLT_StatusLabel;
class VRM_Config;

class KLT_SizeActionDlg : public QDialog, public KLT_Object
{
    Q_OBJECT
public:
    KLT_SizeActionDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                      KLT_SizeAction *action);
    int FillDialog();
    int UpdateAction();
    int Validate();

    // Puts a picked directory or program into its edit; 0 (nothing changes) when the text
    // does not fit the action's field.
    int SetConditionDir(const QString &path);
    int SetDestination(const QString &path);
    int SetCommand(const QString &path);
    // A program path as one argument of a command line: bytes that VRM_SplitCommandLine
    // treats specially are escaped.
    static QByteArray QuoteCommand(const QByteArray &path);
    // 1 for the e-mail types (0, 1, 13 to 18), 2 for the save types, 3 for the custom command.
    static int ActionKind(KLT_U32 type);

    QComboBox *m_condMode;
    QLineEdit *m_condDir;
    QToolButton *m_condBrowse;
    QComboBox *m_condType;
    QSpinBox *m_value;
    QComboBox *m_units;
    QComboBox *m_actionType;
    QLineEdit *m_actionValue;
    QToolButton *m_valueBrowse;

public slots:
    void Accept();
    void ConditionModeChanged(int);
    void ActionTypeChanged(int);
    void BrowseConditionDir();
    void BrowseActionValue();

private:
    void UpdateControls();
    KLT_U32 CurrentType() const;

    int m_filling = 0;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeAction *m_action;
    KLT_StatusLabel *m_status;
    QToolButton *m_ok;
    QToolButton *m_cancel;
};
