// Options of a compression into a zip archive: where the archive goes, its name, the
// compression level and split volumes.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class KLT_ConfigObj;
class KLT_ZipCommand;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ZipCommandDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ZipCommandDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                      KLT_ZipCommand *command, const char *title, KLT_U32 flags);
    // Shows the command's values; 0 without a command.
    int FillDialog();
    int UpdateCommand();
    QLineEdit *GetDestEdit() const { return m_dest; }
    QLineEdit *GetFileEdit() const { return m_file; }

public slots:
    void accept() override;

private:
    KLT_ZipCommand *m_command;
    QLineEdit *m_dest;
    QLineEdit *m_file;
    QSpinBox *m_level;
    QCheckBox *m_split;
    QSpinBox *m_volume;
};
