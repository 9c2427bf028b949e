/*
 * Edits how a command scans (threads, scan mode, speed, way of counting disk space) and whether
 * its report is sent by email. FillTab loads the controls and takes a private copy of the email
 * options; the options dialog changes that copy, and UpdateCommand writes both the controls and
 * the copy to the command. Until then the command is untouched, so a caller can drop the edits by
 * not calling UpdateCommand.
 */
#include "KLT_EmailOptionsDlg.h"
#include "KLT_GuiTheme.h"
#include "KLT_Images.h"
#include "KLT_OrqCommon.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeCommandTab.h"
#include "VRM_Product.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

KLT_SizeCommandTabO::KLT_SizeCommandTabO(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user)
    : KLT_SizeCommandTab(parent), m_config(config), m_configUser(config_user)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    m_threads = new QSpinBox(this);
    // The spin box clamps whatever FillTab gives it to this range. With a maximum of 16, a stored
    // 64 shows as 16 and a stored 0 as 1, and the shown value is what UpdateCommand saves.
    m_threads->setRange(1, static_cast<int>(VRM_GetMaxProcThreads()));
    m_threads->setValue(1);
    m_scanMode = new QComboBox(this);
    // In this and the next two combos the item position is the stored mode, so new entries belong
    // at the end, and the matching limit in FillTab must grow with them.
    m_scanMode->addItems({"Fault Tolerant", "High Performance"});
    m_perfMode = new QComboBox(this);
    m_perfMode->addItems({"Full Speed", "Medium Speed", "Low Speed"});
    m_dscMode = new QComboBox(this);
    m_dscMode->addItems({"Exact File Size", "Actual Size on Disk"});
    const char *labels[] = {"Dir Scannning Threads:", "Dir Scannning Mode:", "Performance Mode:", "Count Disk Space By:"};
    // Labels and controls are paired by position. Another entry needs both arrays, the loop bound
    // and the row numbers of the send controls below to change together.
    QWidget *controls[] = {m_threads, m_scanMode, m_perfMode, m_dscMode};
    for (int row = 0; row < 4; ++row) {
        auto *label = new QLabel(labels[row], this);
        label->setFixedHeight(24);
        controls[row]->setFixedHeight(24);
        grid->addWidget(label, row, 0, 1, 2);
        grid->addWidget(controls[row], row, 2, 1, 3);
    }
    m_send = new QCheckBox("Send", this);
    m_format = new QComboBox(this);
    m_format->setMaxVisibleItems(20);
    // The format table is shared with the save settings, but the number of entries offered here
    // comes from its own constant.
    KLT_OrqFillCombo(m_format, kKLT_OrqSaveFormats, kKLT_OrqSendFormatCount);
    m_contents = new QComboBox(this);
    m_contents->setMaxVisibleItems(20);
    KLT_OrqFillCombo(m_contents, kKLT_OrqContents, 15);
    m_address = new QLineEdit(this);
    m_address->setMaxLength(130);
    m_sendOptionsButton = new QToolButton(this);
    m_sendOptionsButton->setText("...");
    m_sendOptionsButton->setFixedSize(24, 24);
    m_sendOptionsButton->setIcon(KLT_LoadIcon(":/images/options_16px.png"));
    m_sendOptionsButton->setIconSize(QSize(16, 16));
    m_sendOptionsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sendOptionsButton->setToolTip("Send Report Options");
    if (!KLT_IsGuiThemed())
        m_sendOptionsButton->setStyleSheet(kKLT_OrqToolButtonStyle);
    for (QWidget *w : {static_cast<QWidget *>(m_send), static_cast<QWidget *>(m_format),
                       static_cast<QWidget *>(m_contents), static_cast<QWidget *>(m_address)})
        w->setFixedHeight(24);
    grid->addWidget(m_send, 4, 0);
    grid->addWidget(m_format, 4, 1);
    grid->addWidget(m_contents, 4, 2);
    grid->addWidget(m_address, 4, 3);
    grid->addWidget(m_sendOptionsButton, 4, 4);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(3, 1);
    m_format->setMaximumWidth(84);
    m_contents->setMaximumWidth(132);
    connect(m_send, &QCheckBox::clicked, this, &KLT_SizeCommandTabO::SendReportClicked);
    connect(m_sendOptionsButton, &QToolButton::clicked, this, &KLT_SizeCommandTabO::SendReportOptionsClicked);
}

int KLT_SizeCommandTabO::FillTab(KLT_SizeCommand *command)
{
    // Capping at the largest int keeps the cast from turning a huge thread count negative, which
    // the spin box would raise to 1 instead of lowering to its maximum.
    m_threads->setValue(static_cast<int>(std::min<KLT_U32>(command->GetMaxScanThreads(), 0x7FFFFFFF)));
    // Unknown modes fall back to the first entry: a stored performance mode of 7 fails the test
    // against 3 and selects index 0.
    m_scanMode->setCurrentIndex(command->GetDirScanMode() < 2 ? static_cast<int>(command->GetDirScanMode()) : 0);
    m_perfMode->setCurrentIndex(command->GetPerfMode() < 3 ? static_cast<int>(command->GetPerfMode()) : 0);
    m_dscMode->setCurrentIndex(command->GetDscMode() < 2 ? static_cast<int>(command->GetDscMode()) : 0);
    m_send->setChecked(command->GetSendReport() != 0);
    KLT_OrqSetComboCode(m_format, command->GetSendReportFormat());
    KLT_OrqSetComboCode(m_contents, command->GetSendReportMode());
    m_address->setText(QString::fromUtf8(command->GetSendReportAddress()));
    // The options are copied by value through the returned pointer, so it must not be null.
    m_sendOptions = *command->GetSendReportOptions();
    // Setting the check box from code emits no clicked signal, so the enabled states are refreshed
    // explicitly.
    SendReportClicked();
    return 1;
}

int KLT_SizeCommandTabO::UpdateCommand(KLT_SizeCommand *command)
{
    command->SetMaxScanThreads(static_cast<KLT_U32>(m_threads->value()));
    command->SetDirScanMode(static_cast<KLT_U32>(m_scanMode->currentIndex()));
    command->SetPerfMode(static_cast<KLT_U32>(m_perfMode->currentIndex()));
    command->SetDscMode(static_cast<KLT_U32>(m_dscMode->currentIndex()));
    // The send settings are stored whether or not Send is ticked, so the address and options are
    // still there when it is switched on again.
    command->SetSendReport(m_send->isChecked() ? 1 : 0);
    command->SetSendReportFormat(KLT_OrqComboCode(m_format));
    command->SetSendReportMode(KLT_OrqComboCode(m_contents));
    command->SetSendReportAddress(m_address->text().toUtf8().constData());
    *command->GetSendReportOptions() = m_sendOptions;
    return 1;
}

void KLT_SizeCommandTabO::SendReportClicked()
{
    bool on = m_send->isChecked();
    m_format->setEnabled(on);
    m_contents->setEnabled(on);
    m_address->setEnabled(on);
    m_sendOptionsButton->setEnabled(on);
}

void KLT_SizeCommandTabO::SendReportOptionsClicked()
{
    KLT_EmailOptionsDlg dialog(this, "Send Report Options", &m_sendOptions);
    dialog.FillDialog();
    // GetOptions runs only after an accepted dialog, and it fills the tab's copy, not the command.
    if (dialog.exec() == 1)
        dialog.GetOptions(&m_sendOptions);
}
