/*
 * Edits the target and the options of a zip command. FillDialog loads the command into the fields,
 * accept checks the directory and the archive name, and UpdateCommand writes the fields back.
 * accept does not touch the command, so the caller has to call UpdateCommand once the dialog was
 * accepted; UpdateCommand repeats none of the checks.
 */
#include "KLT_ZipCommandDlg.h"

#include "KLT_CopyDlg.h"
#include "KLT_FileOpRecords.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <sys/stat.h>

KLT_ZipCommandDlg::KLT_ZipCommandDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                     KLT_ZipCommand *command, const char *title, KLT_U32)
    : QDialog(parent), m_command(command)
{
    setWindowTitle(QString::fromUtf8(title ? title : "Compress"));
    setWindowIcon(KLT_LoadIcon("gzip_copy_16px.png"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_dest = KLT_AddDirectoryRow(this, form, "Destination Directory:", QString());
    m_file = new QLineEdit(this);
    form->addRow("Archive Name:", m_file);
    m_level = new QSpinBox(this);
    m_level->setRange(0, 9);
    form->addRow("Compression Level:", m_level);
    m_split = new QCheckBox("Split into volumes of", this);
    m_volume = new QSpinBox(this);
    m_volume->setRange(1, 1024 * 1024);
    m_volume->setSuffix(" MB");
    form->addRow(m_split, m_volume);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_ZipCommandDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_ZipCommandDlg::FillDialog()
{
    if (!m_command)
        return 0;
    m_dest->setText(QString::fromUtf8(m_command->GetDestDir()));
    m_file->setText(QString::fromUtf8(m_command->GetDestFile()));
    // A level above 9 lies outside the range and is shown as 6.
    m_level->setValue(static_cast<int>(m_command->GetZipLevel() > 9 ? 6 : m_command->GetZipLevel()));
    m_split->setChecked(m_command->GetSplitToVolumes() != 0);
    KLT_U64 mb = m_command->GetZipDiskSize() / (1024 * 1024);
    // Whole megabytes: 1572864 bytes show as 1. A size below 1 MB divides to 0 and shows as 650;
    // larger ones stop at 1048576, the top of the box.
    m_volume->setValue(mb ? static_cast<int>(std::min<KLT_U64>(mb, 1024 * 1024)) : 650);
    return 1;
}

void KLT_ZipCommandDlg::accept()
{
    struct stat st;
    QByteArray dir = m_dest->text().trimmed().toUtf8();
    QString name = m_file->text().trimmed();
    // stat follows links, so a link to a directory is accepted.
    if (dir.isEmpty() || stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "Specify an existing destination directory.");
        return;
    }
    // A slash would point into another directory, and . and .. are directories themselves.
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "Specify a file name for the archive.");
        return;
    }
    QDialog::accept();
}

int KLT_ZipCommandDlg::UpdateCommand()
{
    if (!m_command)
        return 0;
    m_command->SetDestDir(m_dest->text().trimmed().toUtf8().constData());
    QString name = m_file->text().trimmed();
    // The ending is matched in any case: backup becomes backup.zip, while A.ZIP stays as it is.
    if (!name.endsWith(".zip", Qt::CaseInsensitive))
        name += ".zip";
    m_command->SetDestFile(name.toUtf8().constData());
    m_command->SetZipLevel(static_cast<KLT_U32>(m_level->value()));
    m_command->SetSplitToVolumes(m_split->isChecked() ? 1 : 0);
    // Widened to 64 bits first, as the largest value gives 2^40 bytes, too much for int; 650 gives
    // 681574400.
    m_command->SetZipDiskSize(static_cast<KLT_U64>(m_volume->value()) * 1024 * 1024);
    return 1;
}
