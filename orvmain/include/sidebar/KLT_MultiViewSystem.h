// The System Status Monitor pane (view mode 5): processor use, memory use and free memory,
// refreshed every second. It saves nothing.
#pragma once

#include "KLT_MultiViewTool.h"
#include "KLT_SystemStatusMonitor.h"

class QVBoxLayout;
class KLT_SystemStatusLabel;

class KLT_MultiViewSystem : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewSystem(KLT_MultiView *pane, const char *proc_root = "/proc");
    ~KLT_MultiViewSystem() override;

    int Init() override;
    int UpdateLabel();

    KLT_SystemStatusLabel *GetLabel() const { return m_label; }
    KLT_SystemStatusMonitor *GetMonitor() { return &m_monitor; }
    int GetTimerId() const { return m_timerId; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    int m_timerId = 0;
    char m_title[64] = "System Status";
    KLT_SystemStatusMonitor m_monitor;
    QVBoxLayout *m_layout;
    KLT_SystemStatusLabel *m_label;
};
