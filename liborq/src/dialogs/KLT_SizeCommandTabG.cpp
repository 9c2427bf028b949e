/*
 * Edits the general report settings of a command: title, level and file limits, sorting, and an
 * optional saved report with its format, contents and destination. FillTab loads the controls and
 * UpdateCommand writes them back, so the command stays unchanged in between. The Save check box
 * and the selected format together decide which destination controls are enabled, and both slots
 * end in SaveReportFormatChanged so that this rule is kept in one place. The browse button puts a
 * normalized path into the file field.
 */
#include "KLT_GuiTheme.h"
#include "KLT_Images.h"
#include "KLT_OrqCommon.h"
#include "KLT_Path.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeCommandTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

namespace {

QLabel *RowLabel(QWidget *parent, const char *text)
{
    auto *label = new QLabel(QString::fromUtf8(text), parent);
    label->setFixedHeight(24);
    return label;
}

} // namespace

KLT_SizeCommandTabG::KLT_SizeCommandTabG(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user)
    : KLT_SizeCommandTab(parent), m_config(config), m_configUser(config_user)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    m_title = new QLineEdit(this);
    m_title->setMaxLength(260);
    m_levels = new QSpinBox(this);
    // The upper limit here has to agree with the cap in FillTab. A new tab starts at the maximum
    // for both levels and files.
    m_levels->setRange(0, 1000000);
    m_levels->setValue(1000000);
    m_files = new QSpinBox(this);
    m_files->setRange(0, 1000000);
    m_files->setValue(1000000);
    m_sort = new QComboBox(this);
    // The item position is stored as the sorting mode, so reordering these texts would change what
    // saved commands mean.
    m_sort->addItems({"Disk Space Descending", "File Count Descending", "Disk Space Ascending", "File Count Ascending"});
    grid->addWidget(RowLabel(this, "Default Report Title:"), 0, 0, 1, 2);
    grid->addWidget(m_title, 0, 2, 1, 3);
    grid->addWidget(RowLabel(this, "Max Report Levels:"), 1, 0, 1, 2);
    grid->addWidget(m_levels, 1, 2, 1, 3);
    grid->addWidget(RowLabel(this, "Max Files Per Dir:"), 2, 0, 1, 2);
    grid->addWidget(m_files, 2, 2, 1, 3);
    grid->addWidget(RowLabel(this, "Sort Results By:"), 3, 0, 1, 2);
    grid->addWidget(m_sort, 3, 2, 1, 3);
    m_save = new QCheckBox("Save", this);
    m_format = new QComboBox(this);
    m_format->setMaxVisibleItems(20);
    KLT_OrqFillCombo(m_format, kKLT_OrqSaveFormats, 8);
    m_contents = new QComboBox(this);
    m_contents->setMaxVisibleItems(20);
    KLT_OrqFillCombo(m_contents, kKLT_OrqContents, 15);
    m_file = new QLineEdit(this);
    m_file->setMaxLength(4095);
    m_browse = new QToolButton(this);
    m_browse->setFixedSize(24, 24);
    m_browse->setIcon(KLT_LoadIcon(":/images/dir_16px.png"));
    m_browse->setIconSize(QSize(16, 16));
    m_browse->setToolTip("Select Destination Directory or File Name");
    if (!KLT_IsGuiThemed())
        m_browse->setStyleSheet(kKLT_OrqToolButtonStyle);
    grid->addWidget(m_save, 4, 0);
    grid->addWidget(m_format, 4, 1);
    grid->addWidget(m_contents, 4, 2);
    grid->addWidget(m_file, 4, 3);
    grid->addWidget(m_browse, 4, 4);
    for (QWidget *w : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_levels), static_cast<QWidget *>(m_files),
                       static_cast<QWidget *>(m_sort), static_cast<QWidget *>(m_save), static_cast<QWidget *>(m_format),
                       static_cast<QWidget *>(m_contents), static_cast<QWidget *>(m_file)})
        w->setFixedHeight(24);
    grid->setRowStretch(5, 1);
    // Column 3 holds the file field, which takes the spare width; the two combos beside it are
    // capped below so they do not compete for it.
    grid->setColumnStretch(3, 1);
    m_format->setMaximumWidth(84);
    m_contents->setMaximumWidth(132);
    // The signals are connected after the combos are filled, so filling them runs no slot. The
    // enabled states are first worked out in FillTab.
    connect(m_save, &QCheckBox::clicked, this, &KLT_SizeCommandTabG::SaveReportClicked);
    connect(m_format, &QComboBox::currentIndexChanged, this, &KLT_SizeCommandTabG::SaveReportFormatChanged);
    connect(m_browse, &QToolButton::clicked, this, &KLT_SizeCommandTabG::BrowseSaveReportFile);
}

int KLT_SizeCommandTabG::FillTab(KLT_SizeCommand *command)
{
    m_title->setText(QString::fromUtf8(command->GetReportTitle()));
    // The cap is applied while the value is still unsigned. Cast directly, 0xFFFFFFFF would become
    // -1 and the spin box would show 0; capped, it shows 1000000, and that is what UpdateCommand
    // stores afterwards.
    m_levels->setValue(static_cast<int>(std::min<KLT_U32>(command->GetReportLevels(), 1000000)));
    m_files->setValue(static_cast<int>(std::min<KLT_U32>(command->GetFilesPerDir(), 1000000)));
    // Modes 0 to 3 map straight to the combo index; a larger one falls back to the first entry.
    m_sort->setCurrentIndex(command->GetSortingMode() < 4 ? static_cast<int>(command->GetSortingMode()) : 0);
    m_save->setChecked(command->GetSaveReport() != 0);
    KLT_OrqSetComboCode(m_format, command->GetSaveReportFormat());
    KLT_OrqSetComboCode(m_contents, command->GetSaveReportMode());
    m_file->setText(QString::fromUtf8(command->GetSaveReportFile()));
    // setChecked does not emit clicked, so the slot is called by hand to bring the enabled states
    // in line with the loaded values.
    SaveReportClicked();
    SaveReportFormatChanged(0);
    return 1;
}

int KLT_SizeCommandTabG::UpdateCommand(KLT_SizeCommand *command)
{
    command->SetReportTitle(m_title->text().toUtf8().constData());
    command->SetReportLevels(static_cast<KLT_U32>(m_levels->value()));
    command->SetFilesPerDir(static_cast<KLT_U32>(m_files->value()));
    command->SetSortingMode(static_cast<KLT_U32>(m_sort->currentIndex()));
    command->SetSaveReport(m_save->isChecked() ? 1 : 0);
    // The format, contents and file are written even when Save is off, so the choices survive
    // being switched off.
    command->SetSaveReportFormat(KLT_OrqComboCode(m_format));
    command->SetSaveReportMode(KLT_OrqComboCode(m_contents));
    command->SetSaveReportFile(m_file->text().toUtf8().constData());
    return 1;
}

void KLT_SizeCommandTabG::SaveReportClicked()
{
    m_format->setEnabled(m_save->isChecked());
    SaveReportFormatChanged(0);
}

void KLT_SizeCommandTabG::SaveReportFormatChanged(int)
{
    // Format code 4 keeps the contents, file and browse controls disabled even with Save ticked.
    // The format combo is not part of this rule and stays enabled, so the user can move to another
    // format.
    bool on = m_save->isChecked() && KLT_OrqComboCode(m_format) != 4;
    m_contents->setEnabled(on);
    m_file->setEnabled(on);
    m_browse->setEnabled(on);
}

int KLT_SizeCommandTabG::SetSaveReportFile(const QString &path)
{
    char normal[4096];
    QByteArray raw = path.toUtf8();
    // When normalization fails the file field keeps its previous text. The byte array is a named
    // variable so that its data outlives the call.
    if (!KLT_NormalizePath(raw.constData(), normal, sizeof normal, 1))
        return 0;
    m_file->setText(QString::fromUtf8(normal));
    return 1;
}

void KLT_SizeCommandTabG::BrowseSaveReportFile()
{
    QString dir = QFileDialog::getExistingDirectory(this, "Select Destination Directory",
                                                    QString::fromStdString(KLT_OrqUserDir()));
    // A cancelled dialog returns an empty string, which must not replace the current path.
    if (!dir.isEmpty())
        SetSaveReportFile(dir);
}
