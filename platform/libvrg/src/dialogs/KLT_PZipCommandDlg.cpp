/*
 * Edits the compression level and the number of listed files of a KLT_PZipCommand that the caller
 * owns. FillDialog loads the command's values into the spin boxes, and UpdateCommand writes them
 * back. The OK button only closes the dialog, so the caller has to call UpdateCommand for the
 * input to take effect.
 */
#include "KLT_PZipCommandDlg.h"

#include "KLT_FileOpRecords.h"
#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

KLT_PZipCommandDlg::KLT_PZipCommandDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                       KLT_PZipCommand *command, const char *title, KLT_U32)
    : QDialog(parent), m_command(command)
{
    setWindowTitle(QString::fromUtf8(title ? title : "Compression Preview"));
    setWindowIcon(KLT_LoadIcon("gzip_file_16px.png"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Estimates the space that compressing the selected files would save;\n"
                                 "no file is changed.",
                                 this));
    auto *form = new QFormLayout;
    m_level = new QSpinBox(this);
    m_level->setRange(1, 9);
    form->addRow("Compression Level:", m_level);
    m_results = new QSpinBox(this);
    m_results->setRange(10, 100000);
    form->addRow("Files Listed:", m_results);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_PZipCommandDlg::FillDialog()
{
    if (!m_command)
        return 0;
    KLT_U32 level = m_command->GetZipLevel();
    // A level outside 1 to 9 is replaced rather than clamped: both 0 and 12 show as 6.
    m_level->setValue(level >= 1 && level <= 9 ? static_cast<int>(level) : 6);
    KLT_U32 results = m_command->GetMaxResults();
    // Zero shows as 1000. The cap comes before the cast, so a huge unsigned value cannot turn
    // negative: 250000 shows as 100000. A value below 10, such as 5, is raised to 10 by the spin
    // box's own range.
    m_results->setValue(results ? static_cast<int>(std::min<KLT_U32>(results, 100000)) : 1000);
    return 1;
}

int KLT_PZipCommandDlg::UpdateCommand()
{
    if (!m_command)
        return 0;
    m_command->SetZipLevel(static_cast<KLT_U32>(m_level->value()));
    m_command->SetMaxResults(static_cast<KLT_U32>(m_results->value()));
    return 1;
}
