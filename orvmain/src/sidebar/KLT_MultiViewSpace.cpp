/*
 * Shows the free space of one disk or of all disks and briefly announces changes. The monitor
 * reports a change through a callback, which only queues an event; a one-second timer takes events
 * out and updates the label. When the queue is empty, the label is filled from the monitor's
 * latest snapshot. The chosen disk name is shared between both sides and guarded by a mutex, and
 * an empty name stands for all disks.
 */
#include "KLT_MultiViewSpace.h"

#include "KLT_ConfigObj.h"
#include "KLT_DiskSpaceLabel.h"
#include "KLT_Images.h"
#include "KLT_MultiView.h"
#include "KLT_MonitorText.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeGui.h"
#include "KLT_Text.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdlib>

// Bridges the monitor's plain function pointer to the object: context must be the
// KLT_MultiViewSpace that Init registered.
int DiskSpaceChangeCallback(KLT_U32 code, const char *disk, KLT_U64 value1, KLT_U64 value2, KLT_U64 previous,
                            KLT_U64 current, void *context)
{
    return static_cast<KLT_MultiViewSpace *>(context)->OnSpaceChange(code, disk, value1, value2, previous, current);
}

KLT_MultiViewSpace::KLT_MultiViewSpace(KLT_MultiView *pane, const char *proc_root, KLT_StatvfsFn fn)
    : KLT_MultiViewTool(pane), m_monitor(pane->GetWindow()->GetUserConfig(), proc_root, fn)
{
    KLT_StrCopy(m_title, "Disk Free Space", sizeof m_title);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_label = new KLT_DiskSpaceLabel(this, this, m_title);
    m_layout->addWidget(m_label, 1);
}

// The monitor has to stop before the queue is emptied, or a late callback could add an event that
// nobody frees.
KLT_MultiViewSpace::~KLT_MultiViewSpace()
{
    m_monitor.StopAll();
    ClearEvents();
}

// Returns a copy, so the caller can use the name after the lock is released while SetCurrentDisk
// changes it.
std::string KLT_MultiViewSpace::GetCurrentDisk() const
{
    std::lock_guard<std::mutex> guard(m_diskLock);
    return m_currentDisk;
}

void KLT_MultiViewSpace::SetCurrentDisk(const std::string &name)
{
    std::lock_guard<std::mutex> guard(m_diskLock);
    // The limit of 63 matches the 64-byte buffer in LoadConfig, which also needs room for the
    // terminating zero.
    m_currentDisk = KLT_CutText(name, 63);
}

void KLT_MultiViewSpace::SetTitle(const std::string &title)
{
    KLT_StrCopy(m_title, title.c_str(), sizeof m_title);
}

int KLT_MultiViewSpace::Init()
{
    KLT_U32 error = 0;
    if (!m_monitor.Init(&error)) {
        KLT_REPORT(5, "KLT_MultiViewSpace::Init: cannot init disk space monitor (ERR:%" PRIu32 ")", error);
        return 0;
    }
    // The callback must be in place before the monitor starts, or early changes would be lost. The
    // label is filled first so that it does not stay blank until the first tick.
    m_monitor.SetChangeCallback(DiskSpaceChangeCallback, this);
    UpdateLabel();
    if (!m_monitor.StartProcess()) {
        KLT_REPORT(5, "KLT_MultiViewSpace::Init: cannot start disk space monitor");
        return 0;
    }
    m_timerId = startTimer(1000);
    if (m_timerId == 0) {
        KLT_REPORT(5, "KLT_MultiViewSpace::Init: Cannot start update timer");
        return 0;
    }
    return 1;
}

int KLT_MultiViewSpace::SaveConfig(KLT_ConfigObj *config)
{
    config->AddField("CurrentDisk", GetCurrentDisk().c_str(), 0);
    return 1;
}

// A missing or empty name keeps the view of all disks. The title is built from GetCurrentDisk and
// not from the buffer, so it shows the name as stored.
int KLT_MultiViewSpace::LoadConfig(KLT_ConfigObj *config)
{
    char name[64] = {};
    if (config->GetField("CurrentDisk", name, sizeof name) && name[0]) {
        SetCurrentDisk(name);
        SetTitle(std::string("Disk ") + GetCurrentDisk() + " Free Space");
    }
    return 1;
}

int KLT_MultiViewSpace::UpdateLabel()
{
    // The local shared pointer keeps the snapshot alive, as stats points into it until the end of
    // the method.
    std::shared_ptr<const KLT_DiskSpaceSnapshot> snapshot = m_monitor.GetSnapshot();
    std::string chosen = GetCurrentDisk();
    const KLT_DiskSpaceStat *stats = chosen.empty() ? nullptr : snapshot->Find(chosen.c_str());
    // A chosen disk that is not in the snapshot shows the totals of all disks, while the choice
    // and the title stay, so its figures return if the disk does.
    if (!stats)
        stats = &snapshot->allDisks;
    // Also puts back the title that Tick replaced while announcing a change.
    m_label->GetTitleLabel()->setText(QString::fromUtf8(m_title));
    // The free space heads the figures below it, in their units.
    QString total = KLT_ScreenSize(stats->GetTotalDiskSpace());
    QString used = KLT_ScreenSize(stats->GetUsedDiskSpace());
    QString free = KLT_ScreenSize(stats->GetFreeDiskSpace());
    const QString share = KLT_LocaleNumber(stats->GetFreePercent(), 0);
    // Blocks reserved for the system are neither used nor free: named apart, as df leaves them out.
    if (const KLT_U64 reserved = stats->GetReservedDiskSpace())
        m_label->GetStats()->SetStatsString("Total: %s - Used: %s - Free: %s%c - Reserved: %s", total.toUtf8().constData(),
                                            used.toUtf8().constData(), share.toUtf8().constData(), '%',
                                            KLT_ScreenSize(reserved).toUtf8().constData());
    else
        m_label->GetStats()->SetStatsString("Total: %s - Used: %s - Free: %s%c", total.toUtf8().constData(),
                                            used.toUtf8().constData(), share.toUtf8().constData(), '%');
    m_label->SetValueText(stats->color, free.toUtf8().constData());
    return 1;
}

// Queues a change for Tick and touches no widget, so it can run outside the interface thread.
// Changes of other disks are dropped when one disk is chosen, and so are changes beyond
// kMaxPending; both return 1, as only a failed allocation or push counts as an error.
int KLT_MultiViewSpace::OnSpaceChange(KLT_U32 code, const char *disk, KLT_U64 value1, KLT_U64 value2, KLT_U64 previous,
                                      KLT_U64 current)
{
    std::string chosen = GetCurrentDisk();
    if (!chosen.empty() && (!disk || chosen != disk))
        return 1;
    if (m_pending.load() >= kMaxPending)
        return 1;
    auto *event = static_cast<tagKLT_SPACE_CHANGE_EVENT *>(std::calloc(1, sizeof(tagKLT_SPACE_CHANGE_EVENT)));
    if (!event) {
        KLT_REPORT(5, "DiskSpaceChangeCallback: Cannot alloc change event structure");
        return 0;
    }
    event->code = code;
    KLT_StrCopy(event->disk, disk ? disk : "", sizeof event->disk);
    event->value1 = value1;
    event->value2 = value2;
    event->previous = previous;
    event->current = current;
    // Counted before the push: Tick could otherwise take the event and subtract it before it was
    // added.
    m_pending.fetch_add(1);
    if (!m_queue.PushItem(event)) {
        m_pending.fetch_sub(1);
        KLT_REPORT(5, "DiskSpaceChangeCallback: Cannot add change event");
        std::free(event);
        return 0;
    }
    return 1;
}

void KLT_MultiViewSpace::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        Tick();
}

// Handles at most one event per tick, so each change stays readable for about a second. With three
// events queued, three ticks announce them and the fourth restores the normal figures.
void KLT_MultiViewSpace::Tick()
{
    tagKLT_SPACE_CHANGE_EVENT *change = nullptr;
    if (!m_queue.PopItem(&change, 0) || !change) {
        UpdateLabel();
        return;
    }
    m_pending.fetch_sub(1);
    // The values are unsigned, so the smaller is taken from the larger and the sign is kept apart:
    // from 500 to 200 gives an amount of 300 with a minus.
    bool rise = change->current > change->previous;
    KLT_U64 amount = rise ? change->current - change->previous : change->previous - change->current;
    m_label->GetTitleLabel()->setText(QString("Disk %1 Change").arg(QString::fromUtf8(change->disk)));
    QString text = QString(rise ? "+" : "-") + KLT_ScreenSize(amount);
    m_label->SetValueText(rise ? 3 : 8, text.toUtf8().constData());
    std::free(change);
}

void KLT_MultiViewSpace::ClearEvents()
{
    tagKLT_SPACE_CHANGE_EVENT *change = nullptr;
    while (m_queue.PopItem(&change, 0)) {
        m_pending.fetch_sub(1);
        std::free(change);
        change = nullptr;
    }
}

// Builds the menu from the current snapshot; the caller must delete it. Only the disk entries join
// the group, so the entry for all disks does not reach ViewSpecificDisk.
QMenu *KLT_MultiViewSpace::BuildDiskMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(KLT_LoadIcon(":/images/server_16px.png"), "View Space For All Disks", this,
                    &KLT_MultiViewSpace::ViewAllDisks);
    menu->addSeparator();
    auto *group = new QActionGroup(menu);
    std::shared_ptr<const KLT_DiskSpaceSnapshot> snapshot = m_monitor.GetSnapshot();
    for (const KLT_DiskSpaceStat &disk : snapshot->disks) {
        QAction *action = menu->addAction(KLT_LoadIcon(":/images/hard_disk_16px.png"),
                                          QString("View Space For Disk %1").arg(QString::fromUtf8(disk.name)));
        action->setData(static_cast<uint>(disk.id));
        group->addAction(action);
    }
    connect(group, &QActionGroup::triggered, this, &KLT_MultiViewSpace::ViewSpecificDisk);
    return menu;
}

void KLT_MultiViewSpace::ShowDiskMenu(QContextMenuEvent *event)
{
    QMenu *menu = BuildDiskMenu();
    menu->exec(event->globalPos());
    delete menu;
}

void KLT_MultiViewSpace::ViewAllDisks()
{
    SetCurrentDisk("");
    SetTitle("Disk Free Space");
    UpdateLabel();
}

// Looks the disk up by id in a fresh snapshot, because it may have gone while the menu was open;
// in that case the view returns to all disks.
void KLT_MultiViewSpace::ViewSpecificDisk(QAction *action)
{
    std::shared_ptr<const KLT_DiskSpaceSnapshot> keep = m_monitor.GetSnapshot();
    const KLT_DiskSpaceStat *disk = action ? keep->Find(static_cast<KLT_U32>(action->data().toUInt())) : nullptr;
    if (!disk) {
        ViewAllDisks();
        return;
    }
    SetCurrentDisk(disk->name);
    SetTitle(std::string("Disk ") + disk->name + " Free Space");
    UpdateLabel();
}
