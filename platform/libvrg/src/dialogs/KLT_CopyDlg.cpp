/*
 * Edits the options of a copy or move command: the destination, the treatment of existing files
 * and verification. The constructor loads the command into the widgets, accept keeps the dialog
 * open until the destination is an existing directory, and UpdateCommand writes the widgets back.
 * OK alone does not change the command, so the caller has to call UpdateCommand afterwards.
 * Without a command the dialog shows defaults and UpdateCommand returns 0.
 */
#include "KLT_CopyDlg.h"

#include "KLT_FileOpCommands.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_StatusWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

// Adds a labelled row with a path field and a browse button, and returns the field so the caller
// can read it later. Parent owns both widgets.
QLineEdit *KLT_AddDirectoryRow(QWidget *parent, QFormLayout *form, const char *label, const QString &text)
{
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(text, parent);
    edit->setMinimumWidth(320);
    auto *browse = new QPushButton("Browse ...", parent);
    row->addWidget(edit, 1);
    row->addWidget(browse);
    // Parent is the context object, so the connection ends with it. The pointers are captured by
    // value because this function has returned by the time the button is clicked. A cancelled
    // selection gives an empty string and keeps the old text.
    QObject::connect(browse, &QPushButton::clicked, parent, [parent, edit] {
        QString dir = QFileDialog::getExistingDirectory(parent, "Select Directory", edit->text());
        if (!dir.isEmpty())
            edit->setText(dir);
    });
    form->addRow(label, row);
    return edit;
}

KLT_CopyDlg::KLT_CopyDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *, KLT_CopyCommand *command,
                         const char *title, KLT_U32)
    : QDialog(parent), m_command(command)
{
    setWindowTitle(QString::fromUtf8(title ? title : "Copy"));
    bool move = command && command->IsMove();
    setWindowIcon(KLT_LoadIcon(move ? "file_move_16px.png" : "file_copy_16px.png"));
    auto *layout = new QVBoxLayout(this);
    KLT_U32 dirs = 0, files = 0;
    if (command)
        command->GetInputCounts(&dirs, &files);
    m_status = new KLT_StatusLabel(this);
    m_status->setMinimumHeight(40);
    layout->addWidget(m_status);
    SetStatus(3, KLT_CopyStatusText(dirs, files, title && *title ? title : move ? "Move" : "Copy").c_str());
    auto *form = new QFormLayout;
    m_dest = KLT_AddDirectoryRow(this, form, "Destination Directory:",
                                 QString::fromUtf8(command ? command->GetDestDir() : ""));
    m_overwrite = new QComboBox(this);
    m_overwrite->addItem("Skip Existing Files", 0u);
    m_overwrite->addItem("Overwrite Older Files", 1u);
    m_overwrite->addItem("Overwrite Existing Files", 2u);
    m_overwrite->addItem("Rename New Files", 3u);
    // Naming mode 1 takes precedence over the overwrite mode and selects index 3, the renaming
    // entry. An overwrite mode without an entry makes findData return -1, which falls back to
    // index 0 below.
    int index = !command ? 0 : command->GetNamingMode() == 1 ? 3 : m_overwrite->findData(command->GetOverwriteMode());
    m_overwrite->setCurrentIndex(index < 0 ? 0 : index);
    form->addRow("Existing Files:", m_overwrite);
    m_verify = new QCheckBox("Verify copied files", this);
    m_verify->setChecked(command && command->GetVerify());
    form->addRow("", m_verify);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_CopyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Leaves out a zero count unless both are zero: 2 directories and 5 files give "2 Directories, 5
// Files Selected For Copy", 1 and 0 give "1 Directory Selected For Copy", and 0 and 0 give "0 File
// Selected For Copy".
std::string KLT_CopyStatusText(KLT_U32 dirs, KLT_U32 files, const char *verb)
{
    std::string text;
    if (dirs)
        text = std::to_string(dirs) + (dirs > 1 ? " Directories" : " Directory");
    if (files || !dirs)
        text += (dirs ? ", " : "") + std::to_string(files) + (files > 1 ? " Files" : " File");
    return text + " Selected For " + (verb ? verb : "");
}

void KLT_CopyDlg::SetStatus(KLT_U32 kind, const char *text)
{
    m_status->SetStatusString(kind, text ? text : "");
}

void KLT_CopyDlg::accept()
{
    struct stat st;
    QByteArray dir = m_dest->text().trimmed().toUtf8();
    // stat follows symbolic links, so a link to a directory is accepted as a destination.
    if (dir.isEmpty() || stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "Specify an existing destination directory.");
        return;
    }
    QDialog::accept();
}

int KLT_CopyDlg::UpdateCommand()
{
    QByteArray dir = m_dest->text().trimmed().toUtf8();
    if (!m_command || dir.isEmpty())
        return 0;
    m_command->SetDestDir(dir.constData());
    KLT_U32 choice = m_overwrite->currentData().toUInt();
    // Choice 3 is no overwrite mode: it is stored as naming mode 1 with overwrite mode 0. Choices
    // 0 to 2 reset the naming mode, or an earlier renaming setting would win when the dialog is
    // next opened.
    m_command->SetNamingMode(choice == 3 ? 1 : 0);
    m_command->SetOverwriteMode(choice == 3 ? 0 : choice);
    m_command->SetVerify(m_verify->isChecked());
    return 1;
}
