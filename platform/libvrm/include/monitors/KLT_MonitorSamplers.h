// Pure samplers of the live monitors: texts of /proc files in, figures out. Nothing here reads
// a file or the clock, so tests feed them snapshot pairs.
#pragma once

#include "KLT_Types.h"

#include <string>
#include <string_view>
#include <vector>

// ---- /proc/diskstats ----------------------------------------------------------------------
struct KLT_DiskCounters
{
    KLT_U32 major = 0;
    KLT_U32 minor = 0;
    std::string name;
    KLT_U64 sectorsRead = 0;    // field 6
    KLT_U64 sectorsWritten = 0; // field 10
    KLT_U64 ioTicks = 0;        // field 13: milliseconds spent doing I/O
};
std::vector<KLT_DiskCounters> KLT_ParseDiskStats(std::string_view text);

struct KLT_DiskRates
{
    double busy = 0;      // percent of the time with I/O in flight, 0-100
    double readMBs = 0;   // MiB read per second
    double writeMBs = 0;  // MiB written per second
};
// Rates between two samples elapsed_ms apart. A counter that went back wrapped at 32 bits when
// its old value fitted 32 bits, else it was reset (no delta); no time gives zero rates.
KLT_DiskRates KLT_ComputeDiskRates(const KLT_DiskCounters &previous, const KLT_DiskCounters &current, KLT_U64 elapsed_ms);
// The delta of a counter under the rule above.
KLT_U64 KLT_CounterDelta(KLT_U64 previous, KLT_U64 current);

// ---- /proc/stat, /proc/meminfo, /proc/loadavg ------------------------------------------------
struct KLT_CpuTimes
{
    KLT_U64 total = 0; // user, nice, system, idle, iowait, irq, softirq, steal
    KLT_U64 idle = 0;  // idle and iowait
};
int KLT_ParseCpuTimes(std::string_view stat, KLT_CpuTimes *times);
// Busy share of the processors between two samples in percent (0 when no time passed).
double KLT_ComputeCpuUsage(const KLT_CpuTimes &previous, const KLT_CpuTimes &current);

struct KLT_MemoryInfo
{
    KLT_U64 totalKb = 0;
    KLT_U64 availableKb = 0;
};
int KLT_ParseMemInfo(std::string_view meminfo, KLT_MemoryInfo *info);
double KLT_MemoryUsagePercent(const KLT_MemoryInfo &info);
double KLT_MemoryFreeMB(const KLT_MemoryInfo &info);
// The one-minute load average.
int KLT_ParseLoadAverage(std::string_view loadavg, double *load);

// ---- colour codes of the monitors' figures (3 fine, 5 warning, 8 critical) ------------------
KLT_U32 KLT_SpaceColor(double free_percent);
KLT_U32 KLT_ActivityColor(double busy);
KLT_U32 KLT_SystemColor(double cpu, double memory, double load, KLT_U32 cpus);

// A name cut to at most 63 bytes on a UTF-8 boundary and made unique against those taken: a
// clash gets "~2", "~3", ... within the 63 bytes.
std::string KLT_UniqueDiskName(const std::string &name, const std::vector<std::string> &taken);
