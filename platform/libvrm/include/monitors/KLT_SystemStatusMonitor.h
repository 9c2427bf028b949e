// Processor and memory use: CPU % from /proc/stat between two samples, memory use and free MB
// from MemTotal and MemAvailable of /proc/meminfo, the colour also from the load average.
// Process status 14 until the second sample.
#pragma once

#include "KLT_MonitorSamplers.h"
#include "KLT_MonitorThread.h"
#include "KLT_PerfMonitor.h"

#include <vector>

class VRM_ConfigUser;

struct tagKLT_SYSTEM_STATUS_VALUE
{
    double cpu = 0;
    double memory = 0;
    double freeMB = 0;
};

class KLT_SystemStatusReport
{
public:
    KLT_U32 color = 0;
    std::vector<tagKLT_SYSTEM_STATUS_VALUE> samples; // the latest last

    double GetCpuUsage() const { return samples.empty() ? 0.0 : samples.back().cpu; }
    double GetMemoryUsage() const { return samples.empty() ? 0.0 : samples.back().memory; }
    double GetFreeMemory() const { return samples.empty() ? 0.0 : samples.back().freeMB; }
};

class KLT_SystemStatusMonitor : public KLT_MonitorThread
{
public:
    explicit KLT_SystemStatusMonitor(VRM_ConfigUser *config_user, const char *proc_root = "/proc");
    ~KLT_SystemStatusMonitor() override;

    int StartProcess(KLT_U32 *error) { return StartMonitor(error); }
    std::shared_ptr<const KLT_SystemStatusReport> GetReport() const { return m_report.Get(); }
    KLT_PerfMonitor *GetPerfMonitor() { return &m_perf; }

    // One sample from the texts of /proc/stat, /proc/meminfo and /proc/loadavg.
    void SampleFrom(const std::string &stat, const std::string &meminfo, const std::string &loadavg, KLT_U32 cpus);

    static constexpr size_t kSampleHistory = 60;

protected:
    void Sample() override;

private:
    KLT_CpuTimes m_previous;
    bool m_havePrevious = false;
    std::shared_ptr<const KLT_SystemStatusReport> m_last;
    KLT_Snapshot<KLT_SystemStatusReport> m_report;
    KLT_PerfMonitor m_perf;
};
