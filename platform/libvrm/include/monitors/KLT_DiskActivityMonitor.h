// Activity of the local disks from /proc/diskstats: per mounted local file system, by its
// block device: the busy share of the time and the read and write rates, and "All Disks"
// (id 0, listed first) summing the whole disks under those file systems, so nothing is
// counted twice (partitions lead to their disk, device-mapper devices through slaves/). The
// busy share of "All Disks" is that of its busiest disk. Process status 14 until the second
// sample gives the first rates.
#pragma once

#include "KLT_MonitorSamplers.h"
#include "KLT_MonitorThread.h"
#include "KLT_PerfMonitor.h"

#include <map>
#include <string>
#include <vector>

class VRM_ConfigUser;

class KLT_DiskActivityStat
{
public:
    char name[64] = {};
    KLT_U32 id = 0;
    KLT_U32 color = 0;
    std::vector<KLT_DiskRates> samples; // the latest last

    double GetDiskActivity() const { return samples.empty() ? 0.0 : samples.back().busy; }
    double GetReadRate() const { return samples.empty() ? 0.0 : samples.back().readMBs; }
    double GetWriteRate() const { return samples.empty() ? 0.0 : samples.back().writeMBs; }
};

using KLT_DiskActivityStats = std::vector<KLT_DiskActivityStat>;

class KLT_DiskActivityMonitor : public KLT_MonitorThread
{
public:
    // sys_root: where /sys is read ("/sys" by default).
    explicit KLT_DiskActivityMonitor(VRM_ConfigUser *config_user, const char *proc_root = "/proc",
                                     const char *sys_root = "/sys");
    ~KLT_DiskActivityMonitor() override;

    int StartProcess(KLT_U32 *error) { return StartMonitor(error); }
    // The entries, "All Disks" first; empty while loading.
    std::shared_ptr<const KLT_DiskActivityStats> GetDiskStats() const { return m_stats.Get(); }
    KLT_PerfMonitor *GetPerfMonitor() { return &m_perf; }

    // One sample from texts taken at now_ms (the thread passes the files and the clock).
    void SampleFrom(const std::string &mountinfo, const std::string &diskstats, KLT_U64 now_ms);

    static constexpr size_t kSampleHistory = 60;

protected:
    void Sample() override;

private:
    // The whole disks under a block device name (itself when it is one).
    std::vector<std::string> WholeDisksOf(const std::string &device, int depth) const;
    bool IsWholeDisk(const std::string &device) const;

    std::string m_sysRoot;
    std::map<std::string, KLT_DiskCounters> m_previous; // by device name
    KLT_U64 m_previousMs = 0;
    bool m_havePrevious = false;
    std::map<std::string, KLT_U32> m_ids; // mount point -> id
    KLT_U32 m_nextId = 1;
    std::shared_ptr<const KLT_DiskActivityStats> m_last;
    KLT_Snapshot<KLT_DiskActivityStats> m_stats;
    KLT_PerfMonitor m_perf;
};
