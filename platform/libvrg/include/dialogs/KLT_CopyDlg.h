// Options of a copy or a move: the destination directory, what happens to files that exist
// there, and verification of the copies. The status line names what is selected: by default
// the command's inputs; a caller whose command holds no inputs sets it (SetStatus).
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class KLT_ConfigObj;
class KLT_StatusLabel;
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
    // The status line: kind as KLT_StatusLabel takes it, text in UTF-8.
    void SetStatus(KLT_U32 kind, const char *text);
    KLT_StatusLabel *GetStatusLabel() const { return m_status; }
    QLineEdit *GetDestEdit() const { return m_dest; }

public slots:
    void accept() override;

private:
    KLT_CopyCommand *m_command;
    KLT_StatusLabel *m_status;
    QLineEdit *m_dest;
    QComboBox *m_overwrite;
    QCheckBox *m_verify;
};

// "%ld File%s Selected For %s"; with directories "%lu Director%s[, %lu File%s] Selected For %s".
std::string KLT_CopyStatusText(KLT_U32 dirs, KLT_U32 files, const char *verb);

// A line edit for a directory with a "Browse ..." button; the edit is returned.
QLineEdit *KLT_AddDirectoryRow(QWidget *parent, class QFormLayout *form, const char *label, const QString &text);
