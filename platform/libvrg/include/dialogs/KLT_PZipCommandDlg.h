// Options of a compression preview: the compression level to try.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QSpinBox;
class KLT_ConfigObj;
class KLT_PZipCommand;
class VRM_Config;
class VRM_ConfigUser;

class KLT_PZipCommandDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_PZipCommandDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                       KLT_PZipCommand *command, const char *title, KLT_U32 flags);
    int FillDialog();
    int UpdateCommand();

private:
    // A plain pointer that no destructor here frees: the command must outlive the dialog's use of
    // it.
    KLT_PZipCommand *m_command;
    // QSpinBox keeps its value an integer within its range, so neither number needs a parse check.
    QSpinBox *m_level;
    QSpinBox *m_results;
};
