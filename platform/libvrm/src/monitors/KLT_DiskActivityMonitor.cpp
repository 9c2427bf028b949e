/*
 * Turns pairs of successive kernel disk counter readings into read, write and busy rates per local
 * volume, plus a combined row for the disks beneath them. A sample maps mounts to block devices,
 * computes rates against the counters kept from the sample before, and builds a new list whose
 * histories start as copies of those in the last list. The finished list is published as a whole,
 * and the performance counters are set from the totals. The first sample has no baseline, so it
 * adds no rates and leaves the status at loading.
 */
#include "KLT_DiskActivityMonitor.h"

#include "KLT_MountTable.h"
#include "KLT_Text.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool Exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Sorting makes the result independent of readdir order. A directory that cannot be opened gives
// an empty list, just like one without entries.
std::vector<std::string> List(const std::string &directory)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Drops the oldest entry once the limit is reached. One removal per call is enough because each
// call adds one entry.
void Push(std::vector<KLT_DiskRates> *samples, const KLT_DiskRates &rates, size_t limit)
{
    if (samples->size() >= limit)
        samples->erase(samples->begin());
    samples->push_back(rates);
}

} // namespace

KLT_DiskActivityMonitor::KLT_DiskActivityMonitor(VRM_ConfigUser *, const char *proc_root, const char *sys_root)
    : KLT_MonitorThread(proc_root), m_sysRoot(sys_root && *sys_root ? sys_root : "/sys")
{
}

KLT_DiskActivityMonitor::~KLT_DiskActivityMonitor()
{
    // The thread must end here, while this class's members still exist, because its loop calls
    // this class's Sample; the base destructor would run too late.
    StopAll();
}

void KLT_DiskActivityMonitor::Sample()
{
    SampleFrom(ReadProc("self/mountinfo"), ReadProc("diskstats"), NowMs());
}

bool KLT_DiskActivityMonitor::IsWholeDisk(const std::string &device) const
{
    // /sys/block has an entry for whole disks and for stacked devices such as dm-0, while a
    // partition appears only as a directory inside its disk's entry.
    return Exists(m_sysRoot + "/block/" + device);
}

// Follows a partition or stacked device down to the disks beneath it. With dm-0 built on sda2 and
// sdb1, the slaves resolve to sda and sdb, and both are returned once each. A name that sysfs does
// not know gives an empty list.
std::vector<std::string> KLT_DiskActivityMonitor::WholeDisksOf(const std::string &device, int depth) const
{
    // Bounds the recursion. Going from a partition to its disk uses up a level too, and a branch
    // that goes deeper adds no disks.
    if (depth > 8)
        return {};
    std::string block = m_sysRoot + "/block/";
    if (IsWholeDisk(device)) {
        std::vector<std::string> slaves = List(block + device + "/slaves");
        if (slaves.empty())
            return {device};
        std::vector<std::string> disks;
        for (const std::string &slave : slaves)
            for (const std::string &disk : WholeDisksOf(slave, depth + 1))
                if (std::find(disks.begin(), disks.end(), disk) == disks.end())
                    disks.push_back(disk);
        return disks;
    }
    // A partition: the whole disk that holds a directory of its name.
    for (const std::string &disk : List(block))
        if (Exists(block + disk + "/" + device))
            return WholeDisksOf(disk, depth + 1);
    return {};
}

void KLT_DiskActivityMonitor::SampleFrom(const std::string &mountinfo, const std::string &diskstats, KLT_U64 now_ms)
{
    std::map<std::string, KLT_DiskCounters> current;
    std::map<std::pair<KLT_U32, KLT_U32>, std::string> by_number;
    for (KLT_DiskCounters &counters : KLT_ParseDiskStats(diskstats)) {
        by_number[{counters.major, counters.minor}] = counters.name;
        current[counters.name] = counters;
    }
    // Zero on the first sample and when the clock has not moved on; the combined row and the
    // performance counters then get no new value.
    KLT_U64 elapsed = m_havePrevious && now_ms > m_previousMs ? now_ms - m_previousMs : 0;
    // Returns false and leaves the rates alone when the device is absent from either reading, so a
    // disk that was just plugged in needs two samples before it shows a rate.
    auto rates_of = [&](const std::string &device, KLT_DiskRates *rates) {
        auto now = current.find(device);
        auto before = m_previous.find(device);
        if (now == current.end() || before == m_previous.end())
            return false;
        *rates = KLT_ComputeDiskRates(before->second, now->second, elapsed);
        return true;
    };

    auto next = std::make_shared<KLT_DiskActivityStats>();
    KLT_DiskActivityStat all;
    KLT_StrCopy(all.name, "All Disks", sizeof all.name);
    all.id = 0;
    KLT_DiskRates total;
    std::vector<std::string> counted;
    std::vector<std::string> names;
    std::vector<KLT_DiskActivityStat> entries;
    for (const KLT_MountEntry &mount : KLT_SelectLocalVolumes(KLT_ParseMountInfo(mountinfo))) {
        // The device number is tried first. Some file systems, btrfs among them, report a number
        // in mountinfo that diskstats does not have, so the /dev/ name of the mount source serves
        // as the second key.
        auto number = by_number.find({mount.major, mount.minor});
        std::string device;
        if (number != by_number.end())
            device = number->second;
        else if (mount.source.compare(0, 5, "/dev/") == 0 && current.count(mount.source.substr(5)))
            device = mount.source.substr(5);
        if (device.empty())
            continue; // no counters for this file system: a vanished device
        KLT_DiskActivityStat entry;
        // Ids are keyed by mount point and are not removed here, so a volume that is unmounted and
        // comes back gets its old id again. Its history starts anew, because that is copied from
        // the last list only.
        auto found = m_ids.find(mount.mountPoint);
        entry.id = found != m_ids.end() ? found->second : (m_ids[mount.mountPoint] = m_nextId++);
        std::string name = KLT_UniqueDiskName(mount.mountPoint, names);
        names.push_back(name);
        KLT_StrCopy(entry.name, name.c_str(), sizeof entry.name);
        const KLT_DiskActivityStat *before = nullptr;
        if (m_last)
            for (const KLT_DiskActivityStat &old : *m_last)
                if (old.id == entry.id)
                    before = &old;
        if (before)
            entry.samples = before->samples;
        KLT_DiskRates rates;
        if (rates_of(device, &rates))
            Push(&entry.samples, rates, kSampleHistory);
        entry.color = KLT_ActivityColor(entry.GetDiskActivity());
        entries.push_back(std::move(entry));
        for (const std::string &disk : WholeDisksOf(device, 0)) {
            // A disk counts once however many volumes it carries: sda1 and sda2 both lead to sda,
            // whose counters already include the traffic of both.
            if (std::find(counted.begin(), counted.end(), disk) != counted.end())
                continue;
            counted.push_back(disk);
            KLT_DiskRates disk_rates;
            if (!rates_of(disk, &disk_rates))
                continue;
            // Busy is the figure of the busiest disk, since adding percentages could pass 100.
            // Throughput is a sum.
            total.busy = std::max(total.busy, disk_rates.busy);
            total.readMBs += disk_rates.readMBs;
            total.writeMBs += disk_rates.writeMBs;
        }
    }
    // The combined row is the front entry of every list, which is why it is pushed ahead of the
    // volumes below.
    if (m_last && !m_last->empty())
        all.samples = m_last->front().samples;
    bool loaded = m_havePrevious && elapsed > 0;
    if (loaded)
        Push(&all.samples, total, kSampleHistory);
    all.color = KLT_ActivityColor(all.GetDiskActivity());
    next->push_back(std::move(all));
    for (KLT_DiskActivityStat &entry : entries)
        next->push_back(std::move(entry));

    if (loaded) {
        // The numbers follow the counter table of the performance monitor: busy percent, then
        // total, read and write bytes per second. 1048576 turns MB into bytes.
        m_perf.GetCounter(1)->SetValue(total.busy);
        m_perf.GetCounter(2)->SetValue((total.readMBs + total.writeMBs) * 1048576.0);
        m_perf.GetCounter(3)->SetValue(total.readMBs * 1048576.0);
        m_perf.GetCounter(4)->SetValue(total.writeMBs * 1048576.0);
        m_perf.SetQueryInitialized();
    }
    // From here on current is empty, so rates_of must not be called after this move.
    m_previous = std::move(current);
    m_previousMs = now_ms;
    m_havePrevious = true;
    m_last = next;
    m_stats.Set(next);
    SetProcessStatus(loaded ? 11 : KLT_MONITOR_LOADING);
}
