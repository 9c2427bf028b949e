/*
 * Holds a fixed set of performance counters whose number serves both as array index and as counter
 * type.
 */
#include "KLT_PerfMonitor.h"

KLT_PerfCounterInfo KLT_GetPerfCounterInfo(KLT_U32 type)
{
    // Monitors address counters by position, for example 1 for disk time and 6 for available
    // memory, so reordering these rows would mislabel their values.
    static const KLT_PerfCounterInfo kInfo[KLT_PERF_COUNTER_COUNT] = {
        {"Processor", "% Processor Time", 0},        {"LogicalDisk", "% Disk Time", 0},
        {"LogicalDisk", "Disk Bytes/sec", 2},        {"LogicalDisk", "Disk Read Bytes/sec", 2},
        {"LogicalDisk", "Disk Write Bytes/sec", 2},  {"Memory", "% Committed Bytes In Use", 0},
        {"Memory", "Available Bytes", 1},
    };
    // An unknown type gets a placeholder entry here, whereas GetCounter returns null for it.
    return type < KLT_PERF_COUNTER_COUNT ? kInfo[type] : KLT_PerfCounterInfo{"INV", "INV", 0xFFFFFFFFu};
}

KLT_PerfMonitor::KLT_PerfMonitor()
{
    for (KLT_U32 i = 0; i < KLT_PERF_COUNTER_COUNT; ++i)
        m_counters[i].SetType(i);
}

KLT_PerfMonCounter *KLT_PerfMonitor::GetCounter(KLT_U32 type)
{
    return type < KLT_PERF_COUNTER_COUNT ? &m_counters[type] : nullptr;
}
