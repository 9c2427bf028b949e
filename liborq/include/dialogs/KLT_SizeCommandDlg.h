// The options of an analysis command on five pages (General, Advanced, Rules, Exclude,
// Actions). The dialog and its pages edit a copy of the command made at construction;
// UpdateCommand after an accepted run writes every page into that copy and the copy into the
// command, so a cancelled dialog changes nothing.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class KLT_ConfigObj;
class KLT_SizeCommand;
class KLT_SizeCommandTab;
class KLT_SizeConfigUser;
class VRM_Config;

class KLT_SizeCommandDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SizeCommandDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                       KLT_SizeCommand *command);
    ~KLT_SizeCommandDlg() override;
    int FillDialog(KLT_SizeCommand *command);
    int UpdateCommand(KLT_SizeCommand *command);
    int AddTab(KLT_SizeCommandTab *page, const char *icon, const char *name);

    KLT_SizeCommandTab *GetTab(const char *name) const;
    QTreeWidget *GetTabList() const { return m_tabs; }
    QStackedWidget *GetStack() const { return m_stack; }
    QCheckBox *GetShowUsers() const { return m_showUsers; }
    KLT_SizeCommand *GetWorkCommand() const { return m_work.get(); }

public slots:
    void Accept();
    void TabSelected(QTreeWidgetItem *item, int column);

private:
    QTreeWidget *m_tabs;
    QStackedWidget *m_stack;
    KLT_List<KLT_SizeCommandTab *> m_pages{0};
    QCheckBox *m_showUsers;
    QToolButton *m_ok;
    QToolButton *m_cancel;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::unique_ptr<KLT_SizeCommand> m_work;
};
