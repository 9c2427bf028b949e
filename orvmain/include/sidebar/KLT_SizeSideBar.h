// The main window's side bar: the profiles, the inputs of the selected profile with their scan
// state icons, and the status rows of the running analysis, stacked in a splitter. Its state
// (one child per pane with "ViewMode", "ViewWidth", "ViewHeight") is kept in the user
// configuration's "SideBar" object.
#pragma once

#include "KLT_Types.h"

#include <QSplitter>

class QTreeWidget;
class QTreeWidgetItem;
class KLT_ConfigObj;
class KLT_SizeCommand;
class KLT_SizeGui;
class VRM_ProcManager;

class KLT_SizeSideBar : public QSplitter
{
    Q_OBJECT
public:
    KLT_SizeSideBar(QWidget *parent, KLT_SizeGui *window);

    int LoadConfig();
    int SaveConfig();
    int InitViews();
    int GetCurrentProfile(KLT_SizeCommand **out);
    int SelectProfile(KLT_U32 id, int refresh);
    int UpdateProfileViews();
    int SetInputIcons(const char *icon);
    int SetInputIcon(const char *path, const char *icon);
    int ClearStatus();
    int FillStatus(VRM_ProcManager *manager);
    int UpdateStatus(VRM_ProcManager *manager);
    int UpdateReportStatus(KLT_ConfigObj *results);

    QTreeWidget *GetProfileView() const { return m_profiles; }
    QTreeWidget *GetInputView() const { return m_inputs; }
    QTreeWidget *GetStatusView() const { return m_status; }
    // The icon resource an input row shows now ("" when there is no such row).
    QString GetInputIcon(const QString &path) const;

private slots:
    void ProfileClicked(QTreeWidgetItem *item);
    void ProfileActivated(QTreeWidgetItem *item);

private:
    void FillInputs();
    QWidget *MakePane(const char *title, const char *icon, QTreeWidget **view);

    KLT_SizeGui *m_window;
    QTreeWidget *m_profiles = nullptr;
    QTreeWidget *m_inputs = nullptr;
    QTreeWidget *m_status = nullptr;
};
