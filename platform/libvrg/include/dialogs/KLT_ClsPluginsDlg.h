// The classification plug-ins: the built-in plug-in and the module files of the fixed module
// directories, each with its version, author and status (a module that cannot be used names its
// fault there), and its groups and classes below it.
#pragma once

#include <QDialog>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class KLT_ConfigObj;
class KLT_ClsClassGroup;
class KLT_ClsModule;
class VRM_Config;
class VRM_ConfigUser;
class QIcon;

// The picture of a module's icon name; the plug-in picture when the program has none of that name.
QIcon KLT_ClsModuleIcon(const char *name);

class KLT_ClsPluginsDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ClsPluginsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    // 0 when no module could be listed.
    int FillDialog();
    QTreeWidget *GetView() const { return m_view; }
    QLabel *GetDirsLabel() const { return m_dirs; }

private:
    void AddModuleTree(QTreeWidgetItem *top, KLT_ClsModule *module);
    void AddGroup(QTreeWidgetItem *parent, KLT_ClsClassGroup *group);

    VRM_ConfigUser *m_configUser;
    QTreeWidget *m_view;
    QLabel *m_dirs;
};
