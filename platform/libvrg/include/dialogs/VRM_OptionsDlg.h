// The options dialog over a copy of the user configuration: pages for the advanced options,
// limits and the memory guard, logs, reports, the ODBC source, e-mail and the keyboard
// shortcuts. UpdateConfig writes the choices into the copy; accept refuses a key sequence
// that is taken twice.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <functional>
#include <vector>

class QTabWidget;
class QTreeWidget;
class QKeySequenceEdit;
class KLT_ConfigObj;
class KLT_SizeConfigUser;
class VRM_Config;

class VRM_OptionsDlg : public QDialog
{
    Q_OBJECT
public:
    // pages, flags: which pages and options to offer (every bit: all).
    VRM_OptionsDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                   KLT_U32 pages, KLT_U32 flags);
    int FillDialog();
    int UpdateConfig();
    QTabWidget *GetTabs() const { return m_tabs; }
    QTreeWidget *GetAdvancedView() const { return m_advanced; }
    QTreeWidget *GetShortcutView() const { return m_shortcuts; }
    // 1 when no key sequence is given to two commands.
    int ValidateShortcuts() const;

public slots:
    void accept() override;

private:
    QWidget *AddPage(const char *title);
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    QTabWidget *m_tabs;
    QTreeWidget *m_advanced = nullptr;
    QTreeWidget *m_shortcuts = nullptr;
    QKeySequenceEdit *m_keyEdit = nullptr;
    std::vector<std::function<void()>> m_fill;   // widgets from the configuration
    std::vector<std::function<void()>> m_update; // configuration from the widgets
};
