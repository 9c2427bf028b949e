/*
 * Measures total, used and free space for local volumes and for all of them together, with a
 * bounded history for each. A sample reads the mount table, queries each selected volume through a
 * replaceable statvfs function, takes ids and histories over from the last snapshot and publishes
 * a new snapshot. An optional callback is told when the free space of a volume has moved far
 * enough since the sample before.
 */
#include "KLT_DiskSpaceMonitor.h"

#include "KLT_MonitorSamplers.h"
#include "KLT_MountTable.h"
#include "KLT_Text.h"

#include <cerrno>

int KLT_ReadDiskSpace(const char *path, KLT_StatvfsFn fn, tagKLT_DISK_SPACE_VALUE *value)
{
    struct statvfs vfs{};
    // On any failure the result is left untouched.
    if (!path || !fn || !value || fn(path, &vfs) != 0)
        return 0;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    KLT_U64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    value->total = static_cast<KLT_U64>(vfs.f_blocks) * unit;
    KLT_U64 free_all = static_cast<KLT_U64>(vfs.f_bfree) * unit;
    value->used = value->total > free_all ? value->total - free_all : 0;
    // f_bavail leaves out blocks kept for root, so used and free need not add up to total. With
    // 100 blocks, 20 in f_bfree and 15 in f_bavail, used is 80, free is 15 and 5 are reserved.
    value->free = static_cast<KLT_U64>(vfs.f_bavail) * unit;
    return 1;
}

// The base is used plus free, without the reserved part, and the used share is rounded up as df
// does. With 1 used and 2 free, (100 + 3 - 1) / 3 is 34, so 66 percent is free.
double KLT_DiskSpaceStat::GetFreePercent() const
{
    const KLT_U64 used = GetUsedDiskSpace(), open = used + GetFreeDiskSpace();
    if (open == 0)
        return 0;
    // In 128 bits: used x 100 overflows 64 bits past 184 PB.
    const unsigned __int128 used_share = (static_cast<unsigned __int128>(used) * 100 + open - 1) / open;
    return static_cast<double>(100 - used_share);
}

KLT_U64 KLT_DiskSpaceStat::GetReservedDiskSpace() const
{
    const KLT_U64 total = GetTotalDiskSpace(), open = GetUsedDiskSpace() + GetFreeDiskSpace();
    return total > open ? total - open : 0;
}

// The pointer leads into this snapshot and is good only as long as the snapshot lives. The
// combined entry is not searched, and a null name finds nothing.
const KLT_DiskSpaceStat *KLT_DiskSpaceSnapshot::Find(const char *name) const
{
    for (const KLT_DiskSpaceStat &disk : disks)
        if (name && std::string(disk.name) == name)
            return &disk;
    return nullptr;
}

const KLT_DiskSpaceStat *KLT_DiskSpaceSnapshot::Find(KLT_U32 id) const
{
    for (const KLT_DiskSpaceStat &disk : disks)
        if (disk.id == id)
            return &disk;
    return nullptr;
}

KLT_DiskSpaceMonitor::KLT_DiskSpaceMonitor(VRM_ConfigUser *, const char *proc_root, KLT_StatvfsFn fn)
    : KLT_MonitorThread(proc_root), m_statvfs(fn ? fn : ::statvfs)
{
    SetInterval(2000);
}

KLT_DiskSpaceMonitor::~KLT_DiskSpaceMonitor()
{
    StopAll();
}

int KLT_DiskSpaceMonitor::Init(KLT_U32 *error)
{
    // Sampling fails only when the mount table reads as empty, which is reported as ENOENT.
    if (!TakeSample()) {
        if (error)
            *error = ENOENT;
        return 0;
    }
    return 1;
}

void KLT_DiskSpaceMonitor::SetChangeCallback(KLT_SpaceChangeFn fn, void *context)
{
    m_callback = fn;
    m_context = context;
}

int KLT_DiskSpaceMonitor::StartProcess()
{
    KLT_U32 error = 0;
    return StartMonitor(&error);
}

int KLT_DiskSpaceMonitor::TakeSample()
{
    std::string mountinfo = ReadProc("self/mountinfo");
    if (mountinfo.empty())
        return 0;
    auto next = std::make_shared<KLT_DiskSpaceSnapshot>();
    KLT_StrCopy(next->allDisks.name, "All Disks", sizeof next->allDisks.name);
    next->allDisks.id = 0;
    tagKLT_DISK_SPACE_VALUE all;
    all.time = NowMs();
    std::vector<std::string> names;
    for (const KLT_MountEntry &mount : KLT_SelectLocalVolumes(KLT_ParseMountInfo(mountinfo))) {
        tagKLT_DISK_SPACE_VALUE value;
        value.time = all.time;
        // A volume that cannot be queried is missing from this snapshot and from the totals. Its
        // history is lost with that, as the next sample looks only at the last snapshot.
        if (!KLT_ReadDiskSpace(mount.mountPoint.c_str(), m_statvfs, &value))
            continue;
        KLT_DiskSpaceStat disk;
        auto found = m_ids.find(mount.mountPoint);
        disk.id = found != m_ids.end() ? found->second : (m_ids[mount.mountPoint] = m_nextId++);
        std::string name = KLT_UniqueDiskName(mount.mountPoint, names);
        names.push_back(name);
        KLT_StrCopy(disk.name, name.c_str(), sizeof disk.name);
        const KLT_DiskSpaceStat *before = m_last ? m_last->Find(disk.id) : nullptr;
        if (before)
            disk.samples = before->samples;
        if (disk.samples.size() >= kSampleHistory)
            disk.samples.erase(disk.samples.begin());
        disk.samples.push_back(value);
        disk.color = KLT_SpaceColor(disk.GetFreePercent());
        all.total += value.total;
        all.used += value.used;
        all.free += value.free;
        // A volume without an entry in the last snapshot triggers no call. The callback runs in
        // the middle of sampling, before the new snapshot is published.
        if (before && m_callback) {
            KLT_U64 previous = before->GetFreeDiskSpace();
            // The values are unsigned, so the smaller is taken from the larger to avoid wrapping.
            KLT_U64 moved = previous > value.free ? previous - value.free : value.free - previous;
            if (moved >= kChangeBytes)
                m_callback(1, disk.name, value.total, value.used, previous, value.free, m_context);
        }
        next->disks.push_back(std::move(disk));
    }
    if (m_last)
        next->allDisks.samples = m_last->allDisks.samples;
    if (next->allDisks.samples.size() >= kSampleHistory)
        next->allDisks.samples.erase(next->allDisks.samples.begin());
    // The sums get a history entry for every sample, even when no volume could be queried.
    next->allDisks.samples.push_back(all);
    next->allDisks.color = KLT_SpaceColor(next->allDisks.GetFreePercent());
    m_last = next;
    m_snapshot.Set(next);
    SetProcessStatus(11);
    return 1;
}
