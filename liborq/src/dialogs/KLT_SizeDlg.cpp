/*
 * Lets the user pick the inputs of a disk space analysis and reach its detailed options, working
 * on a clone of the command. The options dialog changes the clone, the inputs widget holds the
 * selected paths, and UpdateCommand merges those into the clone before copying it to the target.
 * Accepting merely closes the dialog with result 1, so the caller runs FillDialog before exec and
 * UpdateCommand after it. An optional hook shared by all instances can take the place of the modal
 * loop.
 */
#include "KLT_SizeDlg.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "KLT_InputsWidget.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_Report.h"
#include "KLT_SizeCommandDlg.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_StatusWidgets.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

KLT_SizeDlg::KLT_SizeDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                         KLT_SizeCommand *command, int mode)
    : QDialog(parent), m_config(config), m_configUser(config_user), m_params(params), m_command(command),
      m_work(command ? command->Clone() : nullptr), m_mode(mode)
{
    setModal(true);
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    const char *name = command ? command->GetName() : "";
    // A null command and one with an empty name both get the general title.
    setWindowTitle(*name ? KLT_ScreenName(name) : QString("Analyze Directories"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    m_status = new KLT_StatusLabel(this);
    m_status->setFixedHeight(48);
    m_status->SetStatusString(3, "Analyze Disk Space Usage");
    layout->addWidget(m_status, 1);
    layout->addSpacing(4);
    m_inputs = new KLT_InputsWidget(this, config, config_user, params, "Analyze Disks, Directories and Network Shares", 0);
    connect(m_inputs, &KLT_InputsWidget::InputsChanged, this, &KLT_SizeDlg::UpdateInputsDescription);
    layout->addWidget(m_inputs);
    layout->addWidget(KLT_OrqLine(this, 8));
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Here the mode affects only the caption, icon and width of the accept button; the result is 1
    // either way.
    if (mode == 0)
        m_ok = KLT_OrqButton(this, "Analyze", ":/images/orvmain_16px.png", 74);
    else
        m_ok = KLT_OrqButton(this, "Save", ":/images/save_16px.png", 60);
    m_options = KLT_OrqButton(this, "Options", nullptr, 64);
    m_cancel = KLT_OrqButton(this, "Cancel", nullptr, 60);
    row->addWidget(m_ok);
    row->addWidget(m_options);
    row->addWidget(m_cancel);
    row->addStretch(1);
    layout->addLayout(row);
    connect(m_ok, &QToolButton::clicked, this, &KLT_SizeDlg::Accept);
    connect(m_options, &QToolButton::clicked, this, &KLT_SizeDlg::AdvancedOptions);
    connect(m_cancel, &QToolButton::clicked, this, &QDialog::reject);
    m_cancel->setFocus();
    KLT_OrqDefaultButton(this, m_ok);
    setFixedSize(420, 260);
    if (!m_work)
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDlg: cannot copy the analysis command");
}

namespace {
KLT_SizeDlgHook &Hook()
{
    // A function-local static is built on first use, so the hook can be set during the start-up of
    // other static objects.
    static KLT_SizeDlgHook hook;
    return hook;
}
} // namespace

KLT_SizeDlg::~KLT_SizeDlg() = default;

KLT_SizeDlgHook KLT_SizeDlg::SetExecHook(KLT_SizeDlgHook hook)
{
    // The previous hook is returned so that a caller can restore it later.
    KLT_SizeDlgHook previous = Hook();
    Hook() = std::move(hook);
    return previous;
}

int KLT_SizeDlg::exec()
{
    if (Hook()) {
        int result = Hook()(this);
        // The hook's result is also stored in the dialog, so result() agrees with the value
        // returned by exec.
        setResult(result);
        return result;
    }
    return QDialog::exec();
}

int KLT_SizeDlg::FillDialog(KLT_SizeCommand *command)
{
    if (!command)
        return 0;
    // Only the inputs are read from this command. Everything else comes from the clone made in the
    // constructor, so both should be given the same command.
    m_inputs->FillWidget(command->GetInputs());
    UpdateInputsDescription();
    return 1;
}

int KLT_SizeDlg::UpdateCommand(KLT_SizeCommand *command)
{
    if (!command || !m_work)
        return 0;
    // The inputs go into the clone first, so if this step fails the target command has not been
    // changed.
    if (!m_inputs->UpdateInputs(m_work->GetInputs()))
        return 0;
    return command->SetContent(m_work.get());
}

void KLT_SizeDlg::UpdateInputsDescription()
{
    KLT_U32 kind = m_inputs->GetInputCount() > 0 ? 3 : 0;
    KLT_ConfigObj servers("Servers", nullptr);
    KLT_U32 c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    // The status icon follows the number of inputs, but the text depends on this analysis, so the
    // prompt to select something can also appear when inputs exist.
    if (!m_inputs->AnalyzeInputs(&servers, &c1, &c2, &c3, &c4)) {
        m_status->SetStatusString(kind, "Select Disks or Directories to Analyze");
        return;
    }
    m_status->SetStatusString(kind, KLT_OrqInputsDescription(c1 + c2 + c3, c4).toUtf8().constData());
}

void KLT_SizeDlg::Accept()
{
    if (m_inputs->GetInputCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       "Select one or more disks, directories or network shares to analyze.");
        // Returning without done() keeps the dialog open, so the user can still add an input.
        return;
    }
    done(1);
}

void KLT_SizeDlg::AdvancedOptions()
{
    if (!m_work)
        return;
    // The options dialog is given the clone, so even accepted options reach the caller's command
    // only through UpdateCommand. If cloning failed, the check above makes the button do nothing.
    KLT_SizeCommandDlg options(this, m_config, m_configUser, m_params, m_work.get());
    options.FillDialog(m_work.get());
    if (options.exec() == 1)
        options.UpdateCommand(m_work.get());
}
