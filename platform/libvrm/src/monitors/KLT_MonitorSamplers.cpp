/*
 * Parses the text of kernel files for disk, CPU, memory and load figures and derives rates,
 * percentages and colour levels from them. The parsers work on views of the text and skip lines
 * that do not fit, and the functions that compute rates compare two readings which the caller
 * keeps, so no state is held here. Disk names are also cut here to a byte limit and made unique.
 */
#include "KLT_MonitorSamplers.h"

#include <algorithm>
#include <charconv>

namespace {

// The views point into the caller's text and must not outlive it. Runs of blanks give no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole text must be a number in range: "12" passes, while "12kB" and an empty text fail. The
// target may have been written even when the result is false.
template <class T> bool Number(std::string_view text, T *value)
{
    auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A last line without a newline is still passed on.
template <class F> void Lines(std::string_view text, F each)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        each(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

} // namespace

std::vector<KLT_DiskCounters> KLT_ParseDiskStats(std::string_view text)
{
    std::vector<KLT_DiskCounters> disks;
    Lines(text, [&](std::string_view line) {
        std::vector<std::string_view> f = Fields(line);
        KLT_DiskCounters d;
        // In diskstats, fields 5 and 9 are sectors read and written, and field 12 is the
        // milliseconds spent on I/O. Shorter or malformed lines are skipped, so one bad line does
        // not lose the other disks.
        if (f.size() < 14 || !Number(f[0], &d.major) || !Number(f[1], &d.minor) || !Number(f[5], &d.sectorsRead) ||
            !Number(f[9], &d.sectorsWritten) || !Number(f[12], &d.ioTicks))
            return;
        d.name = std::string(f[2]);
        disks.push_back(std::move(d));
    });
    return disks;
}

KLT_U64 KLT_CounterDelta(KLT_U64 previous, KLT_U64 current)
{
    if (current >= previous)
        return current - previous;
    // A counter that went backwards within 32 bits is taken to have wrapped: from 4294967290 to 5
    // gives 11. A larger one must have been reset and counts as no change.
    if (previous <= 0xFFFFFFFFull)
        return current + 0x100000000ull - previous;
    return 0;
}

KLT_DiskRates KLT_ComputeDiskRates(const KLT_DiskCounters &previous, const KLT_DiskCounters &current, KLT_U64 elapsed_ms)
{
    KLT_DiskRates rates;
    if (elapsed_ms == 0)
        return rates;
    double seconds = static_cast<double>(elapsed_ms) / 1000.0;
    // Busy is the share of the interval spent on I/O: 500 ms of 2000 ms is 25 percent. The cap
    // holds it at 100 when the ticks run ahead of the measured interval.
    rates.busy = std::min(100.0, static_cast<double>(KLT_CounterDelta(previous.ioTicks, current.ioTicks)) * 100.0 /
                                     static_cast<double>(elapsed_ms));
    // diskstats counts sectors of 512 bytes whatever the hardware uses. 4096 sectors in 2000 ms
    // are 2 MB, thus 1 MB per second.
    rates.readMBs = static_cast<double>(KLT_CounterDelta(previous.sectorsRead, current.sectorsRead)) * 512.0 / 1048576.0 / seconds;
    rates.writeMBs =
        static_cast<double>(KLT_CounterDelta(previous.sectorsWritten, current.sectorsWritten)) * 512.0 / 1048576.0 / seconds;
    return rates;
}

int KLT_ParseCpuTimes(std::string_view stat, KLT_CpuTimes *times)
{
    int found = 0;
    Lines(stat, [&](std::string_view line) {
        if (found)
            return;
        std::vector<std::string_view> f = Fields(line);
        // Only the summary line matches; lines for single processors start with cpu0, cpu1 and so
        // on.
        if (f.size() < 5 || f[0] != "cpu")
            return;
        KLT_U64 v[8] = {};
        // Eight columns at most are summed, because the guest times after them are already part of
        // user and nice.
        size_t n = std::min<size_t>(8, f.size() - 1);
        for (size_t i = 0; i < n; ++i)
            if (!Number(f[i + 1], &v[i]))
                return;
        times->total = 0;
        for (size_t i = 0; i < n; ++i)
            times->total += v[i];
        // Time spent waiting for I/O counts as idle.
        times->idle = v[3] + v[4];
        found = 1;
    });
    return found;
}

// When total grows by 200 and idle by 150, usage is 25 percent. A total that did not grow gives 0,
// which also avoids dividing by zero.
double KLT_ComputeCpuUsage(const KLT_CpuTimes &previous, const KLT_CpuTimes &current)
{
    if (current.total <= previous.total)
        return 0;
    double total = static_cast<double>(current.total - previous.total);
    double idle = current.idle >= previous.idle ? static_cast<double>(current.idle - previous.idle) : 0;
    return std::clamp((total - idle) * 100.0 / total, 0.0, 100.0);
}

// Succeeds only when both lines were found, one bit for each, and the total is not zero. On
// failure the result may be partly filled.
int KLT_ParseMemInfo(std::string_view meminfo, KLT_MemoryInfo *info)
{
    int have = 0;
    Lines(meminfo, [&](std::string_view line) {
        std::vector<std::string_view> f = Fields(line);
        if (f.size() < 2)
            return;
        KLT_U64 value = 0;
        if (!Number(f[1], &value))
            return;
        if (f[0] == "MemTotal:") {
            info->totalKb = value;
            have |= 1;
        } else if (f[0] == "MemAvailable:") {
            info->availableKb = value;
            have |= 2;
        }
    });
    return have == 3 && info->totalKb > 0 ? 1 : 0;
}

double KLT_MemoryUsagePercent(const KLT_MemoryInfo &info)
{
    if (info.totalKb == 0)
        return 0;
    KLT_U64 used = info.availableKb < info.totalKb ? info.totalKb - info.availableKb : 0;
    return static_cast<double>(used) * 100.0 / static_cast<double>(info.totalKb);
}

double KLT_MemoryFreeMB(const KLT_MemoryInfo &info)
{
    return static_cast<double>(info.availableKb) / 1024.0;
}

int KLT_ParseLoadAverage(std::string_view loadavg, double *load)
{
    std::vector<std::string_view> f = Fields(loadavg.substr(0, loadavg.find('\n')));
    if (f.empty())
        return 0;
    // Reads the first figure only, the one-minute average. Unlike Number, this accepts trailing
    // characters.
    auto result = std::from_chars(f[0].data(), f[0].data() + f[0].size(), *load);
    return result.ec == std::errc() ? 1 : 0;
}

KLT_U32 KLT_SpaceColor(double free_percent)
{
    // The limits belong to the better level: exactly 10 percent free gives 5, exactly 20 gives 3.
    return free_percent < 10 ? 8 : free_percent < 20 ? 5 : 3;
}

KLT_U32 KLT_ActivityColor(double busy)
{
    return busy >= 90 ? 8 : busy >= 60 ? 5 : 3;
}

KLT_U32 KLT_SystemColor(double cpu, double memory, double load, KLT_U32 cpus)
{
    // Load is judged per processor, so a load of 4 on 4 processors is 1 and gives at least level
    // 5. An unknown count of 0 is treated as 1.
    double per_cpu = load / static_cast<double>(cpus ? cpus : 1);
    if (cpu >= 90 || memory >= 90 || per_cpu >= 2)
        return 8;
    if (cpu >= 70 || memory >= 75 || per_cpu >= 1)
        return 5;
    return 3;
}

namespace {

std::string Cut(const std::string &text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    // Steps back over UTF-8 continuation bytes so that no character is split. A three-byte "aé"
    // cut to 2 bytes becomes "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

// Names are compared after cutting, because long paths may differ only past byte 63. The second of
// two such names becomes its first 61 bytes plus "~2". The caller must add each result to the
// taken list itself.
std::string KLT_UniqueDiskName(const std::string &name, const std::vector<std::string> &taken)
{
    auto used = [&taken](const std::string &candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };
    std::string base = Cut(name, 63);
    if (!used(base))
        return base;
    for (int n = 2;; ++n) {
        std::string suffix = "~" + std::to_string(n);
        std::string candidate = Cut(name, 63 - suffix.size()) + suffix;
        if (!used(candidate))
            return candidate;
    }
}
