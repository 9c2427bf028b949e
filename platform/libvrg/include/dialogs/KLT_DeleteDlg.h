// Options of a delete: to the trash (the default; the files can be restored), permanently, or
// wiped; and whether emptied directories go too. The status line names what is selected: by
// default the command's inputs; a caller whose command holds no inputs sets it (SetStatus).
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QRadioButton;
class KLT_ConfigObj;
class KLT_StatusLabel;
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
    // The status line: kind as KLT_StatusLabel takes it, text in UTF-8.
    void SetStatus(KLT_U32 kind, const char *text);
    KLT_StatusLabel *GetStatusLabel() const { return m_status; }
    QRadioButton *GetTrashButton() const { return m_trash; }
    QRadioButton *GetPermanentButton() const { return m_permanent; }
    QRadioButton *GetWipeButton() const { return m_wipe; }

private:
    KLT_DelCommand *m_command;
    KLT_StatusLabel *m_status;
    QRadioButton *m_trash;
    QRadioButton *m_permanent;
    QRadioButton *m_wipe;
    QCheckBox *m_emptyDirs;
};

// "%ld selected file%s will be deleted. Are you sure?"; with directories
// "%lu selected director%s[ and %lu file%s] will be deleted. Are you sure?".
std::string KLT_DeleteStatusText(KLT_U32 dirs, KLT_U32 files);
