// Options of a delete: to the trash (the default; the files can be restored), permanently, or
// wiped; and whether emptied directories go too.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QCheckBox;
class QRadioButton;
class KLT_ConfigObj;
class KLT_DelCommand;
class VRM_Config;
class VRM_ConfigUser;

class KLT_DeleteDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_DeleteDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                  KLT_DelCommand *command, KLT_U32 flags);
    int UpdateCommand();
    QRadioButton *GetTrashButton() const { return m_trash; }
    QRadioButton *GetPermanentButton() const { return m_permanent; }
    QRadioButton *GetWipeButton() const { return m_wipe; }

private:
    KLT_DelCommand *m_command;
    QRadioButton *m_trash;
    QRadioButton *m_permanent;
    QRadioButton *m_wipe;
    QCheckBox *m_emptyDirs;
};
