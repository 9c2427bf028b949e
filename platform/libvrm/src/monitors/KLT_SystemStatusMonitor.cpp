/*
 * Samples processor, memory and load figures and publishes them as a report with a bounded history
 * and one colour level. Processor usage needs two readings, so the first sample only stores a
 * baseline, and reports start with the second.
 */
#include "KLT_SystemStatusMonitor.h"

#include "KLT_System.h"

KLT_SystemStatusMonitor::KLT_SystemStatusMonitor(VRM_ConfigUser *, const char *proc_root) : KLT_MonitorThread(proc_root)
{
}

KLT_SystemStatusMonitor::~KLT_SystemStatusMonitor()
{
    StopAll();
}

void KLT_SystemStatusMonitor::Sample()
{
    SampleFrom(ReadProc("stat"), ReadProc("meminfo"), ReadProc("loadavg"), KLT_GetCpuCount());
}

void KLT_SystemStatusMonitor::SampleFrom(const std::string &stat, const std::string &meminfo, const std::string &loadavg,
                                         KLT_U32 cpus)
{
    KLT_CpuTimes times;
    // Without a processor line the sample is dropped and the old baseline stays, so the next usage
    // figure covers the longer span.
    if (!KLT_ParseCpuTimes(stat, &times))
        return;
    KLT_MemoryInfo memory;
    KLT_ParseMemInfo(meminfo, &memory);
    double load = 0;
    KLT_ParseLoadAverage(loadavg, &load);
    bool loaded = m_havePrevious;
    tagKLT_SYSTEM_STATUS_VALUE value;
    value.cpu = loaded ? KLT_ComputeCpuUsage(m_previous, times) : 0;
    value.memory = KLT_MemoryUsagePercent(memory);
    value.freeMB = KLT_MemoryFreeMB(memory);
    m_previous = times;
    m_havePrevious = true;
    // Nothing is published yet, and the status stays as it was.
    if (!loaded)
        return;
    auto next = std::make_shared<KLT_SystemStatusReport>();
    if (m_last)
        next->samples = m_last->samples;
    if (next->samples.size() >= kSampleHistory)
        next->samples.erase(next->samples.begin());
    next->samples.push_back(value);
    // Load affects only the colour; it is not stored in the history.
    next->color = KLT_SystemColor(value.cpu, value.memory, load, cpus);
    m_perf.GetCounter(0)->SetValue(value.cpu);
    m_perf.GetCounter(5)->SetValue(value.memory);
    // The counter takes bytes, while meminfo counts in units of 1024 bytes.
    m_perf.GetCounter(6)->SetValue(static_cast<double>(memory.availableKb) * 1024.0);
    m_perf.SetQueryInitialized();
    // The last report is kept as the source of the next history; each sample fills a new object
    // and leaves the published one unchanged.
    m_last = next;
    m_report.Set(next);
    SetProcessStatus(11);
}
