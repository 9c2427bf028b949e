/*
 * Shows the read, write and activity figures of one disk, or of all disks, in a label that a
 * one-second timer refreshes. Init starts the monitor, draws once and then starts the timer; each
 * tick takes the monitor's current statistics and picks one entry to show. The choice is kept in
 * m_currentDisk and m_currentId, set by the menu actions, and m_title is changed with it. Only the
 * disk name goes into the configuration, so a restored choice is matched by name.
 */
#include "KLT_MultiViewActivity.h"

#include "KLT_ConfigObj.h"
#include "KLT_DiskActivityLabel.h"
#include "KLT_Images.h"
#include "KLT_MonitorText.h"
#include "KLT_MultiView.h"
#include "KLT_Report.h"
#include "KLT_SizeGui.h"
#include "KLT_Text.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cinttypes>

KLT_MultiViewActivity::KLT_MultiViewActivity(KLT_MultiView *pane, const char *proc_root, const char *sys_root)
    : KLT_MultiViewTool(pane), m_monitor(pane->GetWindow()->GetUserConfig(), proc_root, sys_root)
{
    KLT_StrCopy(m_title, "Disk Activity", sizeof m_title);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_label = new KLT_DiskActivityLabel(this, this, m_title);
    m_layout->addWidget(m_label, 1);
}

KLT_MultiViewActivity::~KLT_MultiViewActivity()
{
    // Runs before any member or child widget is destroyed, so the monitor stops while everything
    // still exists.
    m_monitor.StopAll();
}

int KLT_MultiViewActivity::Init()
{
    KLT_U32 error = 0;
    if (!m_monitor.StartProcess(&error)) {
        KLT_REPORT(5, "KLT_MultiViewActivity::Init: cannot start the disk activity monitor (ERR:%" PRIu32 ")", error);
        return 0;
    }
    // Drawn once by hand, because the first tick comes a second later.
    UpdateLabel();
    m_timerId = startTimer(1000);
    if (m_timerId == 0) {
        KLT_REPORT(5, "KLT_MultiViewActivity::Init: Cannot start update timer");
        return 0;
    }
    return 1;
}

int KLT_MultiViewActivity::SaveConfig(KLT_ConfigObj *config)
{
    // An empty name stands for the view of all disks; LoadConfig then leaves the default title and
    // choice alone.
    config->AddField("CurrentDisk", m_currentDisk.c_str(), 0);
    return 1;
}

int KLT_MultiViewActivity::LoadConfig(KLT_ConfigObj *config)
{
    char name[64] = {};
    if (config->GetField("CurrentDisk", name, sizeof name) && name[0]) {
        m_currentDisk = KLT_CutText(name, 63);
        KLT_StrCopy(m_title, (m_currentDisk + " Activity").c_str(), sizeof m_title);
    }
    return 1;
}

int KLT_MultiViewActivity::UpdateLabel()
{
    m_label->GetTitleLabel()->setText(QString::fromUtf8(m_title));
    // While the monitor is loading, no statistics are read; a later tick tries again.
    if (m_monitor.GetProcessStatus() == KLT_MONITOR_LOADING) {
        m_label->GetStats()->SetStatsString("%s", "Loading, Please Wait ...");
        m_label->SetValueText(7, "---");
        return 1;
    }
    // The shared pointer must live to the end of the method, because entry points into this list.
    std::shared_ptr<const KLT_DiskActivityStats> stats = m_monitor.GetDiskStats();
    const KLT_DiskActivityStat *entry = nullptr;
    // A disk name, when set, decides alone; the id counts only while the name is empty.
    for (const KLT_DiskActivityStat &stat : *stats)
        if (m_currentDisk.empty() ? stat.id == m_currentId : m_currentDisk == stat.name) {
            entry = &stat;
            break;
        }
    // A chosen disk that is not in the list falls back to the first entry, so dashes appear only
    // for an empty list.
    if (!entry && !stats->empty())
        entry = &stats->front();
    if (!entry) {
        m_label->SetValueText(7, "---");
        return 0;
    }
    m_label->GetStats()->SetStatsString("Read: %s MB/Sec - Write: %s MB/Sec",
                                        KLT_LocaleNumber(entry->GetReadRate(), 1).toUtf8().constData(),
                                        KLT_LocaleNumber(entry->GetWriteRate(), 1).toUtf8().constData());
    m_label->SetValueString(entry->color, "%s %c", KLT_LocaleNumber(entry->GetDiskActivity(), 1).toUtf8().constData(),
                            '%');
    return 1;
}

void KLT_MultiViewActivity::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        UpdateLabel();
}

QMenu *KLT_MultiViewActivity::BuildDiskMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(KLT_LoadIcon(":/images/server_16px.png"), "View Activity For All Disks", this,
                    &KLT_MultiViewActivity::ViewAllDisks);
    menu->addSeparator();
    auto *group = new QActionGroup(menu);
    std::shared_ptr<const KLT_DiskActivityStats> stats = m_monitor.GetDiskStats();
    for (const KLT_DiskActivityStat &stat : *stats) {
        if (std::string(stat.name) == "All Disks")
            continue;
        QAction *action = menu->addAction(KLT_LoadIcon(":/images/hard_disk_16px.png"),
                                          QString("View Activity For %1").arg(QString::fromUtf8(stat.name)));
        // Only the id travels with the action; ViewSpecificDisk looks it up in a list fetched
        // after the click.
        action->setData(static_cast<uint>(stat.id));
        group->addAction(action);
    }
    connect(group, &QActionGroup::triggered, this, &KLT_MultiViewActivity::ViewSpecificDisk);
    return menu;
}

void KLT_MultiViewActivity::ShowDiskMenu(QContextMenuEvent *event)
{
    QMenu *menu = BuildDiskMenu();
    // Blocks until the menu closes, so the chosen action has run before the menu is deleted,
    // together with its action group.
    menu->exec(event->globalPos());
    delete menu;
}

void KLT_MultiViewActivity::ViewAllDisks()
{
    m_currentId = 0;
    m_currentDisk.clear();
    KLT_StrCopy(m_title, "Disk Activity", sizeof m_title);
    UpdateLabel();
}

void KLT_MultiViewActivity::ViewSpecificDisk(QAction *action)
{
    std::shared_ptr<const KLT_DiskActivityStats> stats = m_monitor.GetDiskStats();
    KLT_U32 id = action ? static_cast<KLT_U32>(action->data().toUInt()) : KLT_NO_ID;
    for (const KLT_DiskActivityStat &stat : *stats)
        if (stat.id == id) {
            m_currentId = id;
            m_currentDisk = stat.name;
            KLT_StrCopy(m_title, (m_currentDisk + " Activity").c_str(), sizeof m_title);
            UpdateLabel();
            return;
        }
    // Reached when the disk left the list while the menu was open, or when there is no action.
    ViewAllDisks();
}
