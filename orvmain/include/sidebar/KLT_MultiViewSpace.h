// The Disk Space Monitor pane (view mode 3): the free space of all disks or of one chosen disk,
// refreshed every second from the disk space monitor; a change of a disk's free space shows
// for one tick as "Disk %s Change". The chosen disk is saved as "CurrentDisk".
#pragma once

#include "KLT_DiskSpaceMonitor.h"
#include "KLT_MultiViewTool.h"
#include "KLT_Queue.h"

#include <atomic>
#include <mutex>
#include <string>

class QAction;
class QContextMenuEvent;
class QVBoxLayout;
class KLT_DiskSpaceLabel;

// One disk space change, made by the callback and freed by whoever takes it from the queue.
struct tagKLT_SPACE_CHANGE_EVENT
{
    KLT_U32 code;
    char disk[64];
    KLT_U64 value1;
    KLT_U64 value2;
    KLT_U64 previous;
    KLT_U64 current;
};

// Runs on the monitor's thread: queues the change of the chosen disk (or any disk), drops it
// when 32 are pending.
int DiskSpaceChangeCallback(KLT_U32 code, const char *disk, KLT_U64 value1, KLT_U64 value2, KLT_U64 previous,
                            KLT_U64 current, void *context);

class KLT_MultiViewSpace : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewSpace(KLT_MultiView *pane, const char *proc_root = "/proc", KLT_StatvfsFn fn = ::statvfs);
    ~KLT_MultiViewSpace() override;

    int Init() override;
    int SaveConfig(KLT_ConfigObj *config) override;
    int LoadConfig(KLT_ConfigObj *config) override;

    int UpdateLabel();
    void ShowDiskMenu(QContextMenuEvent *event);
    // The menu ShowDiskMenu opens (tests); the caller owns it.
    QMenu *BuildDiskMenu();
    void ClearEvents();
    // The change callback's work (also called by DiskSpaceChangeCallback).
    int OnSpaceChange(KLT_U32 code, const char *disk, KLT_U64 value1, KLT_U64 value2, KLT_U64 previous, KLT_U64 current);
    // One timer tick (tests).
    void Tick();

    KLT_DiskSpaceLabel *GetLabel() const { return m_label; }
    KLT_DiskSpaceMonitor *GetMonitor() { return &m_monitor; }
    std::string GetCurrentDisk() const;
    const char *GetTitle() const { return m_title; }
    KLT_U32 GetPendingCount() const { return m_pending.load(); }
    int GetTimerId() const { return m_timerId; }

    static constexpr KLT_U32 kMaxPending = 32;

public slots:
    void ViewAllDisks();
    void ViewSpecificDisk(QAction *action);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void SetCurrentDisk(const std::string &name);
    void SetTitle(const std::string &title);

    int m_timerId = 0;
    char m_title[64] = {};
    mutable std::mutex m_diskLock; // the chosen disk, also read by the callback
    std::string m_currentDisk;
    KLT_FastDataQueue<tagKLT_SPACE_CHANGE_EVENT *> m_queue{64};
    std::atomic<KLT_U32> m_pending{0};
    KLT_DiskSpaceMonitor m_monitor;
    QVBoxLayout *m_layout;
    KLT_DiskSpaceLabel *m_label;
};
