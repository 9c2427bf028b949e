// Picks the file-classification plug-in that a classification uses: the modules the user may
// choose (the built-in plug-in and the usable module files of the fixed module directories;
// nothing is loaded by a configured path), the one chosen last (or the only one) selected.
// GetData gives the module name.
//
// Calling order: construct, FillDialog, exec(), and on 1 GetData.
#pragma once

#include "KLT_ClsModule.h"
#include "KLT_Object.h"

#include <QDialog>
#include <QTreeWidget>

class QToolButton;
class QVBoxLayout;
class KLT_ConfigObj;
class KLT_PluginSelectDlg;
class KLT_StatusLabel;
class VRM_Config;
class VRM_ConfigUser;

class KLT_PluginsView : public QTreeWidget
{
    Q_OBJECT
public:
    KLT_PluginsView(QWidget *parent, KLT_PluginSelectDlg *dialog) : QTreeWidget(parent), m_dialog(dialog) {}

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_PluginSelectDlg *m_dialog;
};

class KLT_PluginSelectDlg : public QDialog, public KLT_Object
{
    Q_OBJECT
public:
    KLT_PluginSelectDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    int FillDialog();
    // 0 unless a row is current and selected; else its module name cut to size - 1 bytes.
    int GetData(char *name, KLT_U32 size) const;
    int ContextMenuEvent(QContextMenuEvent *event);
    // The modules offered: the built-in plug-in, then the usable module files.
    static int BuildPluginList(KLT_ClsModuleList *list);
    KLT_ClsModuleList *GetPluginList() { return &m_plugins; }
    KLT_PluginsView *GetView() const { return m_view; }
    QToolButton *GetClassifyButton() const { return m_classify; }
    // The address "View Plugin Info ..." opens (only http and https addresses are opened).
    QString GetInfoAddress() const;

public slots:
    void ItemClicked(QTreeWidgetItem *, int);
    void ShowInfo();
    void Accept();

protected:
    int CreatePluginList();
    int CreateControlButtons();
    int UpdatePluginList();

private:
    // Selects the row of the plug-in accepted last, else the only row.
    void SelectLastPlugin();

    QVBoxLayout *m_layout;
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_StatusLabel *m_status;
    KLT_PluginsView *m_view = nullptr;
    QToolButton *m_classify = nullptr;
    QToolButton *m_cancel = nullptr;
    KLT_ClsModuleList m_plugins;
};
