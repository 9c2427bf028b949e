// The Disk Activity Monitor pane (view mode 4): how busy all disks together or one chosen disk
// are, with their read and write rates, refreshed every second. The chosen disk is saved as
// "CurrentDisk".
#pragma once

#include "KLT_DiskActivityMonitor.h"
#include "KLT_MultiViewTool.h"

#include <string>

class QAction;
class QContextMenuEvent;
class QMenu;
class QVBoxLayout;
class KLT_DiskActivityLabel;

class KLT_MultiViewActivity : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewActivity(KLT_MultiView *pane, const char *proc_root = "/proc", const char *sys_root = "/sys");
    ~KLT_MultiViewActivity() override;

    int Init() override;
    int SaveConfig(KLT_ConfigObj *config) override;
    int LoadConfig(KLT_ConfigObj *config) override;

    int UpdateLabel();
    void ShowDiskMenu(QContextMenuEvent *event);
    QMenu *BuildDiskMenu();

    KLT_DiskActivityLabel *GetLabel() const { return m_label; }
    KLT_DiskActivityMonitor *GetMonitor() { return &m_monitor; }
    const std::string &GetCurrentDisk() const { return m_currentDisk; }
    KLT_U32 GetCurrentDiskId() const { return m_currentId; }
    const char *GetTitle() const { return m_title; }
    int GetTimerId() const { return m_timerId; }

public slots:
    void ViewAllDisks();
    void ViewSpecificDisk(QAction *action);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    int m_timerId = 0;
    char m_title[64] = {};
    std::string m_currentDisk;
    KLT_U32 m_currentId = 0;
    KLT_DiskActivityMonitor m_monitor;
    QVBoxLayout *m_layout;
    KLT_DiskActivityLabel *m_label;
};
