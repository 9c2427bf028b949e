// The performance counters the monitors keep: a fixed vocabulary of counter types, each with
// its last value. Types: 0 "Processor" "% Processor Time", 1-4 "LogicalDisk" "% Disk Time",
// "Disk Bytes/sec", "Disk Read Bytes/sec", "Disk Write Bytes/sec", 5 "Memory" "% Committed
// Bytes In Use" (here: memory in use), 6 "Memory" "Available Bytes".
#pragma once

#include "KLT_Types.h"

#include <atomic>

struct KLT_PerfCounterInfo
{
    const char *object;
    const char *counter;
    KLT_U32 units; // 0 percent, 1 bytes, 2 bytes per second, 0xFFFFFFFF unknown
};
// The names of a counter type ("INV" for an unknown one).
KLT_PerfCounterInfo KLT_GetPerfCounterInfo(KLT_U32 type);

inline constexpr KLT_U32 KLT_PERF_COUNTER_COUNT = 7;

class KLT_PerfMonCounter
{
public:
    KLT_U32 GetType() const { return m_type; }
    void SetType(KLT_U32 type) { m_type = type; }
    double GetValue() const { return m_value.load(std::memory_order_relaxed); }
    void SetValue(double value) { m_value.store(value, std::memory_order_relaxed); }

private:
    KLT_U32 m_type = 0xFFFFFFFFu;
    std::atomic<double> m_value{0};
};

class KLT_PerfMonitor
{
public:
    KLT_PerfMonitor();
    // 1 once the first figures were set.
    int IsQueryInitialized() const { return m_initialized.load() ? 1 : 0; }
    void SetQueryInitialized() { m_initialized.store(true); }
    int IsAddEnglishCounterAvailable() const { return 1; }
    // The counter of a type; null for an unknown type.
    KLT_PerfMonCounter *GetCounter(KLT_U32 type);

private:
    KLT_PerfMonCounter m_counters[KLT_PERF_COUNTER_COUNT];
    std::atomic<bool> m_initialized{false};
};
