/*
 * Checks the system, disk activity and disk space monitors first against made-up figures, then on
 * the live machine. Parsing and arithmetic functions get hand-written /proc text and counter pairs
 * with known answers; the activity and system monitors then get whole samples through SampleFrom.
 * Both need two samples to form a rate, so the order and the spacing of the samples matter. The
 * space monitor reads through a replacement for statvfs that looks paths up in a shared, locked
 * table, which has to be filled before Init or SampleNow. The live run can assert only ranges and
 * status codes.
 */
#include "KLT_DiskActivityMonitor.h"
#include "KLT_DiskSpaceMonitor.h"
#include "KLT_MonitorSamplers.h"
#include "KLT_SystemStatusMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds one line in the layout of /proc/diskstats. Sectors are 512 bytes, so 2048 of them make 1
// MiB, and io-ticks are milliseconds. The columns that are not parameters hold fixed numbers, some
// of them nonzero, so a parser that picks the wrong column gives a figure the tests do not expect.
std::string DiskLine(int major, int minor, const char *name, KLT_U64 read, KLT_U64 written, KLT_U64 ticks)
{
    // major minor name reads merged sectors-read ms writes merged sectors-written ms in-flight io-ticks weighted
    return std::to_string(major) + " " + std::to_string(minor) + " " + name + " 10 0 " + std::to_string(read) +
           " 5 20 0 " + std::to_string(written) + " 7 0 " + std::to_string(ticks) + " 9\n";
}

// Directory tree that stands in for /proc or /sys and is deleted with the object. Declare it
// before the monitor that reads it: locals are destroyed in reverse order, so the tree then
// outlives the monitor.
struct TempDir
{
    fs::path path;
    explicit TempDir(const char *tag)
    {
        // The process id keeps test programs running side by side apart, and the tag does so for
        // trees within one process. What an earlier process with the same id left there is removed
        // first.
        path = fs::temp_directory_path() / (std::string("orv_mon_") + tag + "_" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    void Write(const std::string &rel, const std::string &text) const
    {
        // Missing parent directories are made here, so a test names only the files. The stream is
        // a temporary that closes at the end of its statement, so the text is in the file when
        // Write returns; empty text still creates the file.
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << text;
    }
};

} // namespace

TEST(MonitorSamplers, DiskRatesFromSnapshotPairs)
{
    struct Case
    {
        const char *what;
        KLT_DiskCounters before, after;
        KLT_U64 elapsed;
        double busy, read, write;
    };
    auto c = [](KLT_U64 r, KLT_U64 w, KLT_U64 t) {
        KLT_DiskCounters d;
        d.sectorsRead = r;
        d.sectorsWritten = w;
        d.ioTicks = t;
        return d;
    };
    // The wrap row steps from 0xFFFFF800 to 0x400, which is 0x800 + 0x400 = 3072 sectors or 1.5
    // MiB; over 500 ms that is 3 MiB/s. Its ticks go from 0xFFFFFFFF to 249, 250 ms of 500, so 50
    // %. The reset row starts above 32 bits, so its fall cannot be such a wrap and has to give
    // zero rather than a huge rate. 3000 ticks in 1000 ms would be 300 % without the cap, and an
    // elapsed time of zero gives zero rates.
    const Case cases[] = {
        {"half busy, 1 MiB/s read, 2 MiB/s write", c(0, 0, 0), c(2048, 4096, 500), 1000, 50, 1, 2},
        {"idle", c(100, 100, 100), c(100, 100, 100), 1000, 0, 0, 0},
        {"busy capped at 100", c(0, 0, 0), c(0, 0, 3000), 1000, 100, 0, 0},
        {"32-bit wrap", c(0xFFFFF800u, 0, 0xFFFFFFFFu), c(0x400, 0, 249), 500, 50, 3, 0},
        {"64-bit counter went back: reset", c(0x200000000ull, 0, 0), c(10, 0, 0), 1000, 0, 0, 0},
        {"no time", c(0, 0, 0), c(2048, 0, 10), 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        KLT_DiskRates rates = KLT_ComputeDiskRates(k.before, k.after, k.elapsed);
        EXPECT_NEAR(rates.busy, k.busy, 0.01) << k.what;
        EXPECT_NEAR(rates.readMBs, k.read, 0.01) << k.what;
        EXPECT_NEAR(rates.writeMBs, k.write, 0.01) << k.what;
    }
    // A malformed line is dropped without losing the valid one after it.
    std::vector<KLT_DiskCounters> disks = KLT_ParseDiskStats(DiskLine(8, 0, "sda", 1, 2, 3) + "bad line\n" +
                                                             DiskLine(253, 0, "dm-0", 4, 5, 6));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[1].name, "dm-0");
    EXPECT_EQ(disks[1].sectorsWritten, 5u);
    EXPECT_EQ(disks[1].ioTicks, 6u);
}

TEST(MonitorSamplers, CpuMemoryAndLoad)
{
    KLT_CpuTimes a, b;
    // The totals are 1000 and 2000. Of the 1000 between them, user and system time grew by 100
    // each, idle by 700 and iowait by 100; a result of 20 % means that iowait counts as idle. The
    // cpu0 line must not be mixed into the total.
    ASSERT_EQ(KLT_ParseCpuTimes("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n", &a), 1);
    ASSERT_EQ(KLT_ParseCpuTimes("cpu  200 0 200 1400 200 0 0 0 0 0\n", &b), 1);
    EXPECT_NEAR(KLT_ComputeCpuUsage(a, b), 20.0, 0.01); // 200 busy of 1000
    // Two equal snapshots have no time between them, so the usage is 0 and not a division by zero.
    EXPECT_EQ(KLT_ComputeCpuUsage(b, b), 0.0);
    EXPECT_EQ(KLT_ParseCpuTimes("intr 1 2 3\n", &a), 0);

    KLT_MemoryInfo memory;
    // Usage rests on MemAvailable, not MemFree: (8000000 - 2000000) / 8000000 is 75 %, and 2000000
    // kB / 1024 is 1953.125 MB. Text without MemAvailable is refused, as the check further down
    // shows.
    ASSERT_EQ(KLT_ParseMemInfo("MemTotal:       8000000 kB\nMemFree:  100 kB\nMemAvailable:   2000000 kB\n", &memory), 1);
    EXPECT_NEAR(KLT_MemoryUsagePercent(memory), 75.0, 0.001);
    EXPECT_NEAR(KLT_MemoryFreeMB(memory), 1953.125, 0.001);
    EXPECT_EQ(KLT_ParseMemInfo("MemTotal: 10 kB\n", &memory), 0);
    double load = 0;
    ASSERT_EQ(KLT_ParseLoadAverage("3.50 1.00 0.50 2/300 1234\n", &load), 1);
    EXPECT_DOUBLE_EQ(load, 3.5);
    // With CPU at 10 and memory at 30, a load of 5.0 on 4 processors is enough to raise the colour
    // from 3 to 5. CPU at 95 gives 8 although the load is low.
    EXPECT_EQ(KLT_SystemColor(10, 30, 0.5, 4), 3u);
    EXPECT_EQ(KLT_SystemColor(10, 30, 5.0, 4), 5u);
    EXPECT_EQ(KLT_SystemColor(95, 30, 0.5, 4), 8u);
}

TEST(MonitorSamplers, UniqueNamesWithin63Bytes)
{
    std::string longer(80, 'a');
    std::vector<std::string> taken;
    taken.push_back(KLT_UniqueDiskName(longer, taken));
    taken.push_back(KLT_UniqueDiskName(longer + "b", taken));
    EXPECT_EQ(taken[0].size(), 63u);
    // Both names cut to 63 bytes would be the same 63 letters, so the second gives up two more
    // letters for its "~2" suffix: 61 + 2 = 63.
    EXPECT_EQ(taken[1], std::string(61, 'a') + "~2");
    // A cut never splits a character.
    std::string umlauts;
    for (int i = 0; i < 40; ++i)
        umlauts += "\xC3\xA4";
    // Each umlaut is two bytes, so 63 bytes would end inside the 32nd one; 31 whole characters
    // make 62.
    EXPECT_EQ(KLT_UniqueDiskName(umlauts, {}).size(), 62u);
}

TEST(DiskActivity, EntriesPerMountAndAllDisksOverWholeDisks)
{
    TempDir sys("sys");
    // The sysfs tree describes sda with two partitions, and dm-0 lying on top of sdb. This is what
    // tells whole disks from partitions and stacked devices, whose traffic would otherwise be
    // counted twice.
    sys.Write("block/sda/sda1/partition", "1");
    sys.Write("block/sda/sda2/partition", "2");
    sys.Write("block/sdb/dev", "8:16");
    sys.Write("block/dm-0/slaves/sdb", "");
    const std::string mountinfo = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                                  "3 1 253:0 / /data rw - xfs /dev/mapper/vg-data rw\n"
                                  "4 1 8:1 /srv /srv rw - ext4 /dev/sda1 rw\n"
                                  "5 1 0:50 / /mnt/nfs rw - nfs4 nas:/x rw\n";
    // Counters after k seconds of steady traffic, so each step of k with 1000 ms between samples
    // yields the same rates. The sda line shows no sectors although its partitions do, which makes
    // a total that wrongly adds partitions visible.
    auto stats = [](KLT_U64 k) {
        return DiskLine(8, 0, "sda", 0, 0, 100 * k) + DiskLine(8, 1, "sda1", 2048 * k, 0, 50 * k) +
               DiskLine(8, 2, "sda2", 0, 2048 * k, 50 * k) + DiskLine(8, 16, "sdb", 4096 * k, 0, 300 * k) +
               DiskLine(253, 0, "dm-0", 4096 * k, 0, 300 * k);
    };
    // The mount table and disk counters are passed to SampleFrom as text, so the proc path may
    // point nowhere; the sys path leads to the tree built above.
    KLT_DiskActivityMonitor monitor(nullptr, "/nonexistent", sys.path.c_str());
    monitor.SampleFrom(mountinfo, stats(0), 1000);
    // One sample fixes the list of entries but has nothing to be compared with, so the entries
    // exist while the status still says loading.
    EXPECT_EQ(monitor.GetProcessStatus(), KLT_MONITOR_LOADING);
    auto first = monitor.GetDiskStats();
    ASSERT_EQ(first->size(), 4u); // "All Disks", /, /home, /data; no bind duplicate or network mount
    monitor.SampleFrom(mountinfo, stats(1), 2000);
    EXPECT_EQ(monitor.GetProcessStatus(), 11u);
    auto now = monitor.GetDiskStats();
    ASSERT_EQ(now->size(), 4u);
    // Busy time is the highest of the whole disks, not their sum: 10 % and 30 % give 30 %.
    // Throughput is added up instead.
    const KLT_DiskActivityStat &all = (*now)[0];
    EXPECT_STREQ(all.name, "All Disks");
    EXPECT_EQ(all.id, 0u);
    // Whole disks only: sda (busy 10 %) and sdb (30 %, 2 MiB/s read); partitions and dm-0 not again.
    EXPECT_NEAR(all.GetDiskActivity(), 30.0, 0.01);
    EXPECT_NEAR(all.GetReadRate(), 2.0, 0.01);
    EXPECT_NEAR(all.GetWriteRate(), 0.0, 0.01);
    EXPECT_STREQ((*now)[1].name, "/");
    EXPECT_NEAR((*now)[1].GetReadRate(), 1.0, 0.01);
    EXPECT_NEAR((*now)[2].GetWriteRate(), 1.0, 0.01);
    EXPECT_STREQ((*now)[3].name, "/data");
    EXPECT_NEAR((*now)[3].GetDiskActivity(), 30.0, 0.01);
    KLT_U32 data_id = (*now)[3].id;
    // The performance counter is in bytes per second, while the rates of the entries are in MiB
    // per second.
    EXPECT_NEAR(monitor.GetPerfMonitor()->GetCounter(3)->GetValue(), 2.0 * 1048576.0, 1.0);

    // /home vanishes; the others keep their ids.
    std::string without_home = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n3 1 253:0 / /data rw - xfs /dev/mapper/vg-data rw\n";
    monitor.SampleFrom(without_home, stats(2), 3000);
    auto later = monitor.GetDiskStats();
    ASSERT_EQ(later->size(), 3u);
    // The entry for /data has moved from index 3 to index 2, so a caller has to follow a disk by
    // id and not by position.
    EXPECT_EQ((*later)[2].id, data_id);
}

TEST(SystemStatus, LoadingUntilTheSecondSample)
{
    KLT_SystemStatusMonitor monitor(nullptr, "/nonexistent");
    const char *meminfo = "MemTotal: 1000 kB\nMemAvailable: 250 kB\n";
    monitor.SampleFrom("cpu 0 0 0 100 0 0 0 0\n", meminfo, "0.1 0 0\n", 4);
    EXPECT_NE(monitor.GetProcessStatus(), 11u);
    EXPECT_TRUE(monitor.GetReport()->samples.empty());
    // Between the samples 50 busy and 50 idle ticks pass, which is 50 %. The second sample is also
    // the first to put anything in the report.
    monitor.SampleFrom("cpu 50 0 0 150 0 0 0 0\n", meminfo, "0.1 0 0\n", 4);
    EXPECT_EQ(monitor.GetProcessStatus(), 11u);
    auto report = monitor.GetReport();
    EXPECT_NEAR(report->GetCpuUsage(), 50.0, 0.01);
    EXPECT_NEAR(report->GetMemoryUsage(), 75.0, 0.01);
    EXPECT_NEAR(report->GetFreeMemory(), 250.0 / 1024.0, 0.001);
    EXPECT_EQ(report->color, 5u); // memory at 75 %
}

namespace {

// Guards g_space, which SetSpace and one test write and FakeStatvfs reads on whatever thread the
// sampling happens.
std::mutex g_spaceLock;
std::map<std::string, struct statvfs> g_space;

// Takes the place of statvfs: answers from g_space and returns -1 for a path that has no entry. It
// leaves errno alone, so no test can rely on an error code from it.
int FakeStatvfs(const char *path, struct statvfs *out)
{
    std::lock_guard<std::mutex> guard(g_spaceLock);
    auto found = g_space.find(path);
    if (found == g_space.end())
        return -1;
    *out = found->second;
    return 0;
}

// Sets the figures the next sample of a path will see, in blocks of 4096 bytes, so 256 blocks are
// 1 MiB. Free and available blocks are equal, which means nothing is reserved; a test of reserved
// blocks has to fill g_space itself.
void SetSpace(const std::string &path, KLT_U64 blocks, KLT_U64 free_blocks)
{
    struct statvfs vfs{};
    vfs.f_frsize = 4096;
    vfs.f_bsize = 4096;
    vfs.f_blocks = blocks;
    vfs.f_bfree = free_blocks;
    vfs.f_bavail = free_blocks;
    std::lock_guard<std::mutex> guard(g_spaceLock);
    g_space[path] = vfs;
}

struct Change
{
    std::string disk;
    KLT_U64 previous, current;
};
std::mutex g_changeLock;
// Collects what OnChange reports for the whole life of the program. A further test that registers
// OnChange would have to empty it before counting entries.
std::vector<Change> g_changes;

// Records the disk and its old and new free bytes. The name is copied into a string, so the record
// does not depend on the caller's pointer.
int OnChange(KLT_U32, const char *disk, KLT_U64, KLT_U64, KLT_U64 previous, KLT_U64 current, void *)
{
    std::lock_guard<std::mutex> guard(g_changeLock);
    g_changes.push_back({disk, previous, current});
    return 1;
}

} // namespace

TEST(DiskSpace, LocalDisksStableIdsAndChangesOfOneMiB)
{
    TempDir proc("proc");
    // Two local disks, a tmpfs and a network mount; just the first two may appear in the snapshot.
    proc.Write("self/mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                                 "3 1 0:30 / /run rw - tmpfs tmpfs rw\n"
                                 "4 1 0:40 / /mnt/nfs rw - nfs nas:/x rw\n");
    SetSpace("/", 1000, 500);
    SetSpace("/home", 2000, 100);
    KLT_DiskSpaceMonitor monitor(nullptr, proc.path.c_str(), FakeStatvfs);
    KLT_U32 error = 0;
    // Init takes the first sample itself, which is why one SampleNow later the disk has two. The
    // callback is registered afterwards, so that first sample cannot reach it.
    ASSERT_EQ(monitor.Init(&error), 1);
    monitor.SetChangeCallback(OnChange, nullptr);
    auto snapshot = monitor.GetSnapshot();
    ASSERT_EQ(snapshot->disks.size(), 2u);
    EXPECT_STREQ(snapshot->disks[0].name, "/");
    EXPECT_EQ(snapshot->disks[1].GetFreeDiskSpace(), 100u * 4096);
    EXPECT_EQ(snapshot->allDisks.GetTotalDiskSpace(), 3000u * 4096);
    // The total is weighted by size: 600 free blocks of 3000 are 20 %, not the average of 50 % and
    // 5 %.
    EXPECT_NEAR(snapshot->allDisks.GetFreePercent(), 20.0, 0.01);
    EXPECT_EQ(snapshot->disks[1].color, 8u); // 5 % free
    KLT_U32 home_id = snapshot->disks[1].id;

    // 255 blocks are 1044480 bytes, just short of the 1048576 that count as a change, while 256
    // blocks reach it exactly. So only /home is reported, although both disks moved.
    SetSpace("/", 1000, 500 - 255); // 255 blocks: under 1 MiB
    SetSpace("/home", 2000, 100 + 256); // 1 MiB exactly
    ASSERT_EQ(monitor.SampleNow(), 1);
    {
        std::lock_guard<std::mutex> guard(g_changeLock);
        ASSERT_EQ(g_changes.size(), 1u);
        EXPECT_EQ(g_changes[0].disk, "/home");
        EXPECT_EQ(g_changes[0].previous, 100u * 4096);
        EXPECT_EQ(g_changes[0].current, 356u * 4096);
    }
    EXPECT_EQ(monitor.GetSnapshot()->Find("/home")->id, home_id);
    EXPECT_EQ(monitor.GetSnapshot()->Find("/home")->samples.size(), 2u);

    // Without a mount table Init fails and fills in the error.
    KLT_DiskSpaceMonitor missing(nullptr, (proc.path / "none").c_str(), FakeStatvfs);
    EXPECT_EQ(missing.Init(&error), 0);
    EXPECT_NE(error, 0u);
}

// Figures as df counts them: blocks reserved for the system are neither used nor free, and the
// free share is of the space open to the user, so that it and df's "Use%" (rounded up) add to 100.
TEST(DiskSpace, ReservedBlocksAndFreeShareAsDfCounts)
{
    // Expected share is 100 minus used / (used + available), with the used part rounded up to a
    // whole percent. In the third row 63400 - 36850 = 26550 are used; 26550 / (26550 + 14590) is
    // 64.5 %, rounded up to 65, leaving 35. Reserved is bfree minus bavail, here 22260.
    struct Case
    {
        KLT_U64 blocks, bfree, bavail;
        double free_percent;
        KLT_U64 reserved;
    } cases[] = {
        {1000, 600, 600, 60, 0},       // nothing reserved
        {1000, 600, 100, 20, 500},     // df: 400 used, 100 available, 80% used
        {63400, 36850, 14590, 35, 22260}, // df: 26550 used, 14590 available, 65% used
        {3, 2, 2, 66, 0},              // 1 used of 3: df says 34% used
        {1000, 1000, 1000, 100, 0},    // empty
        {1000, 0, 0, 0, 0},            // full
        {1000, 50, 0, 0, 50},          // only reserved blocks left
        {0, 0, 0, 0, 0},               // no blocks at all
    };
    for (const Case &c : cases) {
        // f_bsize stays zero, so the byte figures below can only come from f_frsize, the unit in
        // which statvfs counts blocks.
        struct statvfs vfs{};
        vfs.f_frsize = 4096;
        vfs.f_blocks = c.blocks;
        vfs.f_bfree = c.bfree;
        vfs.f_bavail = c.bavail;
        {
            std::lock_guard<std::mutex> guard(g_spaceLock);
            g_space["/df"] = vfs;
        }
        tagKLT_DISK_SPACE_VALUE value;
        ASSERT_EQ(KLT_ReadDiskSpace("/df", FakeStatvfs, &value), 1);
        // A stat computes its figures from its samples, so one pushed by hand is enough and no
        // monitor is needed.
        KLT_DiskSpaceStat disk;
        disk.samples.push_back(value);
        SCOPED_TRACE(c.blocks);
        EXPECT_EQ(disk.GetTotalDiskSpace(), c.blocks * 4096);
        EXPECT_EQ(disk.GetUsedDiskSpace(), (c.blocks - c.bfree) * 4096);
        EXPECT_EQ(disk.GetFreeDiskSpace(), c.bavail * 4096);
        EXPECT_EQ(disk.GetReservedDiskSpace(), c.reserved * 4096);
        EXPECT_EQ(disk.GetFreePercent(), c.free_percent);
    }
}

TEST(Monitors, LiveRunGivesFiguresInRange)
{
    KLT_SystemStatusMonitor system(nullptr);
    KLT_DiskActivityMonitor activity(nullptr);
    KLT_DiskSpaceMonitor space(nullptr);
    system.SetInterval(20);
    activity.SetInterval(20);
    space.SetInterval(20);
    KLT_U32 error = 0;
    ASSERT_EQ(system.StartProcess(&error), 1);
    ASSERT_EQ(activity.StartProcess(&error), 1);
    // The space monitor is started only after a successful Init. Where Init fails the test goes on
    // without it, and GetSnapshot below is still called, so it has to give a usable snapshot in
    // that case too.
    if (space.Init(&error)) {
        ASSERT_EQ(space.StartProcess(), 1);
    }
    // Read beside the running monitors until the system monitor has the figures of two
    // samples an interval apart (polled, two minutes at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Status 11 means that figures are ready. The deadline only ends the loop; the check after it
    // is what fails when the status was never reached.
    while (system.GetProcessStatus() != 11 && std::chrono::steady_clock::now() < deadline) {
        auto report = system.GetReport();
        auto disks = activity.GetDiskStats();
        auto free_space = space.GetSnapshot();
        EXPECT_LE(report->GetCpuUsage(), 100.0);
        for (const KLT_DiskActivityStat &disk : *disks)
            EXPECT_LE(disk.GetDiskActivity(), 100.0);
        EXPECT_LE(free_space->allDisks.GetFreeDiskSpace(), free_space->allDisks.GetTotalDiskSpace());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(system.GetProcessStatus(), 11u);
    auto report = system.GetReport();
    EXPECT_GE(report->GetCpuUsage(), 0.0);
    EXPECT_LE(report->GetCpuUsage(), 100.0);
    EXPECT_GT(report->GetMemoryUsage(), 0.0);
    EXPECT_LT(report->GetMemoryUsage(), 100.0);
    EXPECT_GT(report->GetFreeMemory(), 0.0);
    system.StopAll();
    activity.StopAll();
    space.StopAll();
    // After StopAll the status leaves 11 for 10, so a reader can tell a stopped monitor from one
    // with current figures.
    EXPECT_EQ(system.GetProcessStatus(), 10u);
}
