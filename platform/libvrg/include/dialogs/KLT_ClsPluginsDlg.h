// The classification plug-ins: each module with its version, author and status, and its
// categories below it. Shows the built-in plug-in; modules are loaded by libvrm.
#pragma once

#include <QDialog>

class QTreeWidget;
class KLT_ConfigObj;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ClsPluginsDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ClsPluginsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    // 0 when no module could be read.
    int FillDialog();
    QTreeWidget *GetView() const { return m_view; }

private:
    VRM_ConfigUser *m_configUser;
    QTreeWidget *m_view;
};
