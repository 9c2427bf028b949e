// The analysis command ("profile") dialog: the inputs of a profile and, under "Options", the
// rest of it. The dialog works on a copy of the command; UpdateCommand after an accepted run
// writes the copy back, so Cancel or closing at any level leaves the caller's command as it
// was. It never saves the configuration: the caller saves after an accept.
//
// Calling order: construct, FillDialog(command), exec(), and on 1 UpdateCommand(command), with
// the command given to the constructor.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <functional>
#include <memory>

class QToolButton;
class KLT_ConfigObj;
class KLT_InputsWidget;
class KLT_SizeCommand;
class KLT_SizeConfigUser;
class KLT_StatusLabel;
class VRM_Config;

class KLT_SizeDlg;
// Runs a dialog in place of the modal loop and returns its result (tests, the screenshot tour).
using KLT_SizeDlgHook = std::function<int(KLT_SizeDlg *dialog)>;

class KLT_SizeDlg : public QDialog
{
    Q_OBJECT
public:
    // mode 0: "Analyze"; any other value: "Save".
    KLT_SizeDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                KLT_SizeCommand *command, int mode);
    ~KLT_SizeDlg() override;
    int FillDialog(KLT_SizeCommand *command);
    // The inputs and the options of the dialog's copy into command; 0 when it cannot be copied.
    int UpdateCommand(KLT_SizeCommand *command);
    int exec() override;
    // Installs the hook (an empty function removes it); returns the previous one.
    static KLT_SizeDlgHook SetExecHook(KLT_SizeDlgHook hook);

    KLT_InputsWidget *GetInputsWidget() const { return m_inputs; }
    KLT_StatusLabel *GetStatusLabel() const { return m_status; }
    QToolButton *GetOkButton() const { return m_ok; }
    QToolButton *GetOptionsButton() const { return m_options; }
    KLT_SizeCommand *GetWorkCommand() const { return m_work.get(); }

public slots:
    void Accept();
    void AdvancedOptions();
    void UpdateInputsDescription();

private:
    KLT_StatusLabel *m_status;
    KLT_InputsWidget *m_inputs;
    QToolButton *m_ok;
    QToolButton *m_options;
    QToolButton *m_cancel;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeCommand *m_command;
    std::unique_ptr<KLT_SizeCommand> m_work;
    int m_mode;
};
