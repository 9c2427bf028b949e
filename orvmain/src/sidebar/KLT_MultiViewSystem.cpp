/*
 * Shows CPU and memory use of the system in a side bar pane, refreshed by a one-second timer. Init
 * starts the monitor, fills the label once and then starts the timer; each tick reads the
 * monitor's latest report and rewrites the label. The destructor stops the monitor.
 */
#include "KLT_MultiViewSystem.h"

#include "KLT_MonitorText.h"
#include "KLT_MultiView.h"
#include "KLT_Report.h"
#include "KLT_SizeGui.h"
#include "KLT_SystemStatusLabel.h"

#include <QTimerEvent>
#include <QVBoxLayout>

#include <cinttypes>

KLT_MultiViewSystem::KLT_MultiViewSystem(KLT_MultiView *pane, const char *proc_root)
    : KLT_MultiViewTool(pane), m_monitor(pane->GetWindow()->GetUserConfig(), proc_root)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_label = new KLT_SystemStatusLabel(this, this, m_title);
    m_layout->addWidget(m_label, 1);
}

KLT_MultiViewSystem::~KLT_MultiViewSystem()
{
    m_monitor.StopAll();
}

int KLT_MultiViewSystem::Init()
{
    KLT_U32 error = 0;
    // Without a running monitor there is nothing to show, so neither label nor timer is set up.
    if (!m_monitor.StartProcess(&error)) {
        KLT_REPORT(5, "KLT_MultiViewSystem::Init: cannot start the system status monitor (ERR:%" PRIu32 ")", error);
        return 0;
    }
    UpdateLabel();
    m_timerId = startTimer(1000);
    if (m_timerId == 0) {
        KLT_REPORT(5, "KLT_MultiViewSystem::Init: Cannot start update timer");
        return 0;
    }
    return 1;
}

int KLT_MultiViewSystem::UpdateLabel()
{
    m_label->GetTitleLabel()->setText(QString::fromUtf8(m_title));
    // No report is read while the monitor is still loading; the label shows a placeholder until a
    // later tick.
    if (m_monitor.GetProcessStatus() == KLT_MONITOR_LOADING) {
        m_label->SetValueText(7, "---");
        m_label->GetStats()->SetStatsString("%s", "Loading, Please Wait ...");
        return 1;
    }
    std::shared_ptr<const KLT_SystemStatusReport> report = m_monitor.GetReport();
    // The percent sign is passed as a %c argument, so it needs no escaping in the format. The
    // UTF-8 temporaries live until the call returns.
    m_label->SetValueString(report->color, "CPU  %s %c", KLT_LocaleNumber(report->GetCpuUsage(), 1).toUtf8().constData(),
                            '%');
    m_label->GetStats()->SetStatsString("Memory Usage: %s %c   Free: %s MB",
                                        KLT_LocaleNumber(report->GetMemoryUsage(), 1).toUtf8().constData(), '%',
                                        KLT_LocaleNumber(report->GetFreeMemory(), 1).toUtf8().constData());
    return 1;
}

void KLT_MultiViewSystem::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        UpdateLabel();
}
