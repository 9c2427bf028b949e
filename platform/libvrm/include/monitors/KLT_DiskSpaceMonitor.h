// Free space of the local disks: one statvfs reader over the local block-device mounts (no
// pseudo, tmpfs, overlay or bind duplicates, and no network mounts, whose statvfs can block
// for ever). A disk's name is its mount point, unique within 63 bytes; its id stays the same
// for the monitor's life. A change of a disk's free space by at least 1 MiB calls the change
// callback on the monitor's thread.
#pragma once

#include "KLT_MonitorThread.h"

#include <map>
#include <string>
#include <sys/statvfs.h>
#include <vector>

class VRM_ConfigUser;

// Counted as df counts them: total is every block of the file system, used the blocks in use,
// free the blocks available to the user; the rest (total - used - free) is reserved.
struct tagKLT_DISK_SPACE_VALUE
{
    KLT_U64 time = 0; // milliseconds of a steady clock
    KLT_U64 total = 0;
    KLT_U64 used = 0;
    KLT_U64 free = 0; // available to the user
};

using KLT_StatvfsFn = int (*)(const char *, struct statvfs *);

// Total, used and available bytes of the file system of a path; 0 when statvfs fails.
int KLT_ReadDiskSpace(const char *path, KLT_StatvfsFn fn, tagKLT_DISK_SPACE_VALUE *value);

class KLT_DiskSpaceStat
{
public:
    char name[64] = {};
    KLT_U32 id = 0;
    KLT_U32 color = 0;
    std::vector<tagKLT_DISK_SPACE_VALUE> samples; // the latest last

    // The free share of the space open to the user (used + free), so that it and df's "Use%"
    // add up to 100: 100 - used / (used + free) x 100 rounded up, as df rounds.
    double GetFreePercent() const;
    KLT_U64 GetTotalDiskSpace() const { return samples.empty() ? 0 : samples.back().total; }
    KLT_U64 GetUsedDiskSpace() const { return samples.empty() ? 0 : samples.back().used; }
    KLT_U64 GetFreeDiskSpace() const { return samples.empty() ? 0 : samples.back().free; }
    // Blocks kept back for the system (the total less the used and the free ones).
    KLT_U64 GetReservedDiskSpace() const;
};

// One published state: all disks together and one entry per disk in mount order.
struct KLT_DiskSpaceSnapshot
{
    KLT_DiskSpaceStat allDisks;
    std::vector<KLT_DiskSpaceStat> disks;
    const KLT_DiskSpaceStat *Find(const char *name) const;
    const KLT_DiskSpaceStat *Find(KLT_U32 id) const;
};

// (code 1, disk name, total, used, previous free, new free, context); runs on the monitor's thread.
using KLT_SpaceChangeFn = int (*)(KLT_U32 code, const char *disk, KLT_U64 value1, KLT_U64 value2, KLT_U64 previous,
                                  KLT_U64 current, void *context);

class KLT_DiskSpaceMonitor : public KLT_MonitorThread
{
public:
    explicit KLT_DiskSpaceMonitor(VRM_ConfigUser *config_user, const char *proc_root = "/proc",
                                  KLT_StatvfsFn fn = ::statvfs);
    ~KLT_DiskSpaceMonitor() override;

    // Reads the mount table and takes a first sample; 0 with an error code when the table
    // cannot be read.
    int Init(KLT_U32 *error);
    // Set before StartProcess.
    void SetChangeCallback(KLT_SpaceChangeFn fn, void *context);
    int StartProcess();

    std::shared_ptr<const KLT_DiskSpaceSnapshot> GetSnapshot() const { return m_snapshot.Get(); }
    // One sample now, on the calling thread (tests; never while the thread runs).
    int SampleNow() { return TakeSample(); }

    static constexpr KLT_U64 kChangeBytes = 1ull << 20;
    static constexpr size_t kSampleHistory = 60;

protected:
    void Sample() override { TakeSample(); }

private:
    int TakeSample();

    KLT_StatvfsFn m_statvfs;
    KLT_SpaceChangeFn m_callback = nullptr;
    void *m_context = nullptr;
    std::map<std::string, KLT_U32> m_ids; // mount point -> id, for the monitor's life
    KLT_U32 m_nextId = 1;
    std::shared_ptr<const KLT_DiskSpaceSnapshot> m_last;
    KLT_Snapshot<KLT_DiskSpaceSnapshot> m_snapshot;
};
