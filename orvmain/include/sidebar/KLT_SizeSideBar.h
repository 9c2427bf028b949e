// The main window's side bar: a vertical stack of dashboard panes (KLT_MultiView) that the user
// resizes against each other. The main window talks to the panes only through the side bar's
// broadcasts; a pane without a tool (an unknown stored view mode) is passed over by every one.
//
// Its state lives in the user configuration's "SideBar" object: one child per pane, named by
// the pane id, with "ViewMode", "ViewWidth", "ViewHeight" and the tool's own fields.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <QSplitter>

class KLT_ConfigObj;
class KLT_MultiView;
class KLT_SizeCommand;
class KLT_SizeConfigUser;
class KLT_SizeGui;
class VRM_ProcManager;

class KLT_SizeSideBar : public QSplitter
{
    Q_OBJECT
public:
    KLT_SizeSideBar(QWidget *parent, KLT_SizeGui *window);
    ~KLT_SizeSideBar() override;

    int LoadConfig();
    int SaveConfig();
    int AddView(KLT_U32 mode, KLT_ConfigObj *config, KLT_MultiView **out);
    int AddDefaultViews();
    int InitViews();
    int SelectProfile(KLT_U32 id, int refresh);
    int GetCurrentProfile(KLT_SizeCommand **out);

    // Broadcasts (each returns 1).
    int UpdateProfileViews();
    int UpdateInputViews();
    int NotifyProfileChanged(KLT_MultiView *sender, KLT_U32 id);
    int SetInputIcons(const char *icon);
    int SetInputIcon(const char *input, const char *icon);
    int ClearStatus();
    int FillStatus(VRM_ProcManager *manager);
    int UpdateStatus(VRM_ProcManager *manager);
    int UpdateReportStatus(KLT_ConfigObj *status);

    KLT_SizeGui *GetWindow() const { return m_window; }
    KLT_SizeConfigUser *GetUserConfig() const { return m_configUser; }
    KLT_List<KLT_MultiView *> *GetViewList() { return &m_views; }
    // The pane at a position from the top (null past the end), and the first of a view mode.
    KLT_MultiView *GetView(KLT_U32 position) const;
    KLT_MultiView *FindView(KLT_U32 mode) const;
    // The icon resource the first Directories pane shows for an input ("" when no row shows it).
    QString GetInputIcon(const QString &path) const;

protected:
    bool event(QEvent *event) override;

private:
    KLT_SizeGui *m_window;
    KLT_SizeConfigUser *m_configUser;
    KLT_List<KLT_MultiView *> m_views{0};
};
