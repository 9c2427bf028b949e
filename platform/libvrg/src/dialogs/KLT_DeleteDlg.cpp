/*
 * Asks how a delete command should remove its inputs and whether directories left empty go too.
 * The constructor shows the input counts and preselects the command's current settings, and
 * UpdateCommand stores the user's choice. The dialog deletes nothing itself, and OK only closes
 * it, so the caller has to apply the choice through UpdateCommand.
 */
#include "KLT_DeleteDlg.h"

#include "KLT_FileOpCommands.h"
#include "KLT_Images.h"
#include "KLT_StatusWidgets.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

KLT_DeleteDlg::KLT_DeleteDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *, KLT_DelCommand *command,
                             KLT_U32)
    : QDialog(parent), m_command(command)
{
    setWindowTitle("Delete");
    setWindowIcon(KLT_LoadIcon("file_delete_16px.png"));
    auto *layout = new QVBoxLayout(this);
    KLT_U32 dirs = 0, files = 0;
    if (command)
        command->GetInputCounts(&dirs, &files);
    m_status = new KLT_StatusLabel(this);
    m_status->setMinimumHeight(40);
    layout->addWidget(m_status);
    SetStatus(4, KLT_DeleteStatusText(dirs, files).c_str());
    auto *how = new QGroupBox("How", this);
    auto *box = new QVBoxLayout(how);
    // The three radio buttons share one parent, which makes them exclusive: checking one clears
    // the others.
    m_trash = new QRadioButton("Move to the Trash (can be restored)", how);
    m_permanent = new QRadioButton("Delete Permanently", how);
    m_wipe = new QRadioButton("Wipe (overwrite, then delete permanently)", how);
    box->addWidget(m_trash);
    box->addWidget(m_permanent);
    box->addWidget(m_wipe);
    layout->addWidget(how);
    m_emptyDirs = new QCheckBox("Delete directories left empty", this);
    layout->addWidget(m_emptyDirs);
    // Wipe is tested first because UpdateCommand stores it together with delete kind 1. In the
    // other order a saved wipe would come back as a plain permanent delete.
    if (command && command->GetWipe())
        m_wipe->setChecked(true);
    else if (command && command->GetDeleteKind() == 1)
        m_permanent->setChecked(true);
    else
        m_trash->setChecked(true);
    m_emptyDirs->setChecked(command && command->GetDeleteEmptyDirs());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Directories lead when there are any: 0 and 3 give "3 selected files will be deleted.", 2 and 1
// give "2 selected directories and 1 file will be deleted.", each followed by the question.
std::string KLT_DeleteStatusText(KLT_U32 dirs, KLT_U32 files)
{
    std::string text = std::to_string(files) + (files == 1 ? " selected file" : " selected files");
    if (dirs) {
        text = std::to_string(dirs) + (dirs == 1 ? " selected directory" : " selected directories");
        if (files)
            text += " and " + std::to_string(files) + (files == 1 ? " file" : " files");
    }
    return text + " will be deleted. Are you sure?";
}

void KLT_DeleteDlg::SetStatus(KLT_U32 kind, const char *text)
{
    m_status->SetStatusString(kind, text ? text : "");
}

int KLT_DeleteDlg::UpdateCommand()
{
    if (!m_command)
        return 0;
    m_command->SetWipe(m_wipe->isChecked() ? 1 : 0);
    // Kind 0 stands for the trash only; both permanent deletion and wiping store 1, and the wipe
    // flag tells them apart.
    m_command->SetDeleteKind(m_trash->isChecked() ? 0 : 1);
    m_command->SetDeleteEmptyDirs(m_emptyDirs->isChecked() ? 1 : 0);
    return 1;
}
