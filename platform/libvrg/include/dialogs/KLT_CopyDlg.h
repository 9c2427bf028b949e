// Options of a copy or a move: the destination directory, what happens to files that exist
// there, and verification of the copies.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class KLT_ConfigObj;
class KLT_CopyCommand;
class VRM_Config;
class VRM_ConfigUser;

class KLT_CopyDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_CopyDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                KLT_CopyCommand *command, const char *title, KLT_U32 flags);
    // Writes the choices into the command; 0 when no destination directory is given.
    int UpdateCommand();
    QLineEdit *GetDestEdit() const { return m_dest; }

public slots:
    void accept() override;

private:
    KLT_CopyCommand *m_command;
    QLineEdit *m_dest;
    QComboBox *m_overwrite;
    QCheckBox *m_verify;
};

// A line edit for a directory with a "Browse ..." button; the edit is returned.
QLineEdit *KLT_AddDirectoryRow(QWidget *parent, class QFormLayout *form, const char *label, const QString &text);
