/*
 * Feeds a network-search manager a made-up mount table, fstab text and a gvfs directory, then
 * compares the servers and shares it finds with exact expected lists. A search test feeds the
 * sources, queues work with an Enum call and starts worker threads. Except in the stop test, it
 * then waits for the end and reads the result lists. ClearAll drops results and queue but not the
 * sources, so one manager can run several searches in a row.
 */
#include "KLT_NetEnumManager.h"
#include "KLT_NetShare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// In this format the file system type and the remote name follow the lone dash, and \040 stands
// for a space, so the cifs mount point reads "/mnt/smb data". nas.local is spelled in two ways but
// is expected as one server. The ext4 line and the gvfsd-fuse line add no entry of their own.
const char kMountInfo[] =
    "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
    "36 28 0:60 / /mnt/nfs rw - nfs4 nas.local:/export/media rw\n"
    "37 28 0:61 / /mnt/smb\\040data rw - cifs //NAS.local/data rw\n"
    "38 28 0:62 / /home/me/remote rw - fuse.sshfs me@build-host:/srv rw\n"
    "39 28 0:63 / /mnt/v6 rw - nfs [fe80::1]:/pub rw\n"
    "40 28 0:64 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n";

// The first share is also in the mount table, so it must not be listed twice. The second appears
// only here and is expected as "(not mounted)". The UUID line names no host.
const char kFstab[] =
    "# network entries\n"
    "//nas.local/data /mnt/smb\\040data cifs credentials=/root/.smb 0 0\n"
    "//backup/archive /mnt/archive cifs noauto 0 0\n"
    "UUID=1234 / ext4 defaults 0 1\n";

// The process id in the directory name keeps test processes that run at the same time apart.
// Leftovers of an earlier process with the same id are removed first.
struct Fixture
{
    std::filesystem::path gvfs;
    Fixture()
    {
        gvfs = std::filesystem::temp_directory_path() / ("orv_gvfs_" + std::to_string(getpid()));
        std::filesystem::remove_all(gvfs);
        // This name yields the server "fileserver"; the ftp entry beside it is expected in neither
        // list.
        std::filesystem::create_directories(gvfs / "smb-share:server=fileserver,share=projects,user=me");
        std::filesystem::create_directories(gvfs / "ftp:host=example");
    }
    ~Fixture() { std::filesystem::remove_all(gvfs); }
    void Feed(KLT_NetEnumManager &manager) const
    {
        manager.SetMountTable(kMountInfo);
        manager.SetFstab(kFstab);
        manager.SetGvfsDirectory(gvfs.string());
    }
};

// Needs work queued beforehand, or StartProcess returns 0. A failed ASSERT leaves only this
// helper; the calling test goes on.
void RunSearch(KLT_NetEnumManager &manager, KLT_U32 mode, KLT_U32 threads)
{
    ASSERT_EQ(manager.StartProcess(mode, threads, "Searching ..."), 1);
    // The searches' end, polled for two minutes at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (manager.GetProcessStatus() == KLT_PROCESS_RUNNING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(manager.GetProcessStatus(), KLT_PROCESS_READY);
    EXPECT_EQ(manager.GetProgress(), 100u);
    manager.StopAll();
}

// Keeps the order of the list, so the comparisons check the sorting as well.
std::vector<std::string> Servers(KLT_NetEnumManager &manager)
{
    std::vector<std::string> names;
    for (auto *item = manager.GetServerList()->GetHead(); item; item = item->next)
        names.push_back(item->GetValue()->GetServerName());
    return names;
}

// Puts path and state into one string, so that a single comparison covers both.
std::vector<std::string> Shares(KLT_NetEnumManager &manager)
{
    std::vector<std::string> paths;
    for (auto *item = manager.GetShareList()->GetHead(); item; item = item->next)
        paths.push_back(std::string(item->GetValue()->GetSharePath()) + (item->GetValue()->GetState() ? "" : " (not mounted)"));
    return paths;
}

} // namespace

TEST(NetEnum, HostOfRemoteNames)
{
    struct Case { const char *remote; const char *host; };
    // A user before "@" and the brackets around an IPv6 address are dropped; a local path or an
    // empty string gives an empty host.
    const Case cases[] = {
        {"//nas/data", "nas"}, {"\\\\nas\\data", "nas"}, {"server:/export", "server"},
        {"me@host:/srv", "host"}, {"me@host:", "host"}, {"[fe80::1]:/pub", "fe80::1"},
        {"smb://nas/share", "nas"}, {"//user@nas/share", "nas"}, {"/dev/sda1", ""}, {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KLT_NetEnumHostOf(c.remote), c.host) << c.remote;
}

TEST(NetEnum, WholeNetworkListsMountedAndConfiguredShares)
{
    Fixture fixture;
    // Declared before the manager that gets its address, so it is destroyed after it.
    KLT_NetShareList configured;
    auto *drive = new KLT_NetShareInfo;
    drive->SetShareName("\\\\printsrv\\scans");
    configured.AddItemToTail(drive, drive->GetShareName());
    KLT_NetEnumManager manager;
    fixture.Feed(manager);
    manager.SetConfiguredShares(&configured);
    ASSERT_EQ(manager.EnumNetwork(), 1);
    RunSearch(manager, 0, 4);
    EXPECT_EQ(Servers(manager),
              (std::vector<std::string>{"backup", "build-host", "fe80::1", "fileserver", "nas.local", "printsrv"}));
    // Shares are ordered by server first: "/mnt/v6" of fe80::1 comes before "/mnt/nfs" of
    // nas.local. The configured name comes back with forward slashes.
    EXPECT_EQ(Shares(manager), (std::vector<std::string>{
                                   "//backup/archive (not mounted)", "/home/me/remote", "/mnt/v6",
                                   fixture.gvfs.string() + "/smb-share:server=fileserver,share=projects,user=me",
                                   "/mnt/nfs", "/mnt/smb data", "//printsrv/scans (not mounted)"}));

    // Mounted only; copies handed out carry both flags after selecting.
    manager.ClearAll();
    manager.EnumNetwork();
    RunSearch(manager, KLT_NETENUM_MOUNTED_ONLY, 1);
    // backup and printsrv are gone, as each had only an unmounted share.
    EXPECT_EQ(Servers(manager), (std::vector<std::string>{"build-host", "fe80::1", "fileserver", "nas.local"}));
    manager.SelectAllServers(1);
    manager.SelectAllShares(1);
    KLT_List<KLT_NetEnumShare *> list;
    ASSERT_EQ(manager.FillShareList(&list), 1);
    // One share each from build-host, fe80::1 and fileserver, and two from nas.local.
    ASSERT_EQ(list.Count(), 5u);
    for (auto *item = list.GetHead(); item; item = item->next) {
        EXPECT_EQ(item->GetValue()->GetState(), 1);
        EXPECT_EQ(item->GetValue()->GetSelected(), 1);
    }
    KLT_NetEnumManager::FreeShareList(&list);
}

TEST(NetEnum, ServersOnlyAndSharesOfNamedHosts)
{
    Fixture fixture;
    KLT_NetEnumManager manager;
    fixture.Feed(manager);
    manager.EnumServers();
    RunSearch(manager, 0, 1);
    // The six servers of the test above without printsrv, because no configured shares are set
    // here.
    EXPECT_EQ(Servers(manager).size(), 5u);
    EXPECT_TRUE(Shares(manager).empty());

    // Host names compare without regard to case; an unknown host is listed without shares.
    manager.ClearAll();
    ASSERT_EQ(manager.EnumShares("NAS.LOCAL"), 1);
    ASSERT_EQ(manager.EnumShares("unknown-host"), 1);
    ASSERT_EQ(manager.EnumShares("nas.local"), 1);
    EXPECT_EQ(manager.EnumShares(""), 0);
    EXPECT_EQ(manager.EnumShares(std::string(300, 'h').c_str()), 0);
    RunSearch(manager, 0, 3);
    // The first and third request are one host, listed in the spelling that was queued first.
    EXPECT_EQ(Servers(manager), (std::vector<std::string>{"NAS.LOCAL", "unknown-host"}));
    EXPECT_EQ(Shares(manager), (std::vector<std::string>{"/mnt/nfs", "/mnt/smb data"}));

    // Nothing queued: nothing to start.
    manager.ClearAll();
    EXPECT_EQ(manager.StartProcess(0, 2, "x"), 0);
}

TEST(NetEnum, StopAllJoinsAndRestarts)
{
    Fixture fixture;
    // Stopping right after the start can catch the workers at any stage, so the rounds repeat it.
    // How many shares were found by then is open, hence only the return value of FillShareList is
    // checked.
    for (int round = 0; round < 20; ++round) {
        KLT_NetEnumManager manager;
        fixture.Feed(manager);
        for (int i = 0; i < 8; ++i)
            manager.EnumShares(i % 2 ? "nas.local" : "build-host");
        ASSERT_EQ(manager.StartProcess(0, 4, "Searching Network Shares ..."), 1);
        manager.StopAll();
        EXPECT_NE(manager.GetProcessStatus(), KLT_PROCESS_RUNNING);
        KLT_List<KLT_NetEnumShare *> list;
        EXPECT_EQ(manager.FillShareList(&list), 1);
        KLT_NetEnumManager::FreeShareList(&list);
    }
}
