/*
 * Checks the records for network disks, shares, volumes, input statistics and search reports,
 * together with the lists that hold them. Records are created with new and handed to a list, which
 * owns them from then on; a name and an id given at that moment serve as lookup keys. Shares and
 * volumes are also written to a configuration object and read back into a second list. Most calls
 * return 1 for success and 0 for failure. Each test builds its own objects, so the tests do not
 * depend on their order.
 */
#include "KLT_ConfigObj.h"
#include "KLT_DiskVolume.h"
#include "KLT_InputStats.h"
#include "KLT_NetDisk.h"
#include "KLT_NetShare.h"
#include "KLT_SearchReport.h"
#include "KLT_Time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>

namespace {

// The icon does not tell whether a disk is busy: 14 and 28 show the same one, but only 14 is busy.
TEST(NetDisk, BusyStatesAndStatusIcons)
{
    const std::tuple<KLT_U32, int, const char *> cases[] = {
        {0, 0, ":/images/error_16px.png"}, {1, 0, ":/images/ready_16px.png"}, {26, 0, ":/images/ready_16px.png"},
        {10, 0, ":/images/idle_16px.png"}, {27, 0, ":/images/idle_16px.png"}, {11, 1, ":/images/bar_16px.png"},
        {14, 1, ":/images/ask_16px.png"},  {28, 0, ":/images/ask_16px.png"},
    };
    for (auto [status, busy, icon] : cases) {
        KLT_NetDisk disk;
        disk.SetStatus(status);
        EXPECT_EQ(disk.IsBusy(), busy) << status;
        EXPECT_STREQ(disk.GetStatusIcon(), icon) << status;
    }
}

TEST(NetDisk, LookupsByItemNameAreExactAndByShareNameIgnoreCase)
{
    auto list = std::make_unique<KLT_NetDiskList>();
    auto *disk = new KLT_NetDisk();
    disk->SetShareName("//Server/Share");
    // The list keeps the pointer and frees the record, so the test never deletes it. The exact
    // lookups go by the name passed here.
    ASSERT_EQ(list->AddRecord(disk, disk->GetShareName(), 7), 1);
    KLT_NetDisk *found = nullptr;
    EXPECT_EQ(list->GetDiskNoCase("//SERVER/share", &found), 1);
    EXPECT_EQ(found, disk);
    EXPECT_EQ(list->GetDisk("//SERVER/share", &found), 0);
    EXPECT_EQ(list->IsDiskExists("//Server/Share"), 1);
    EXPECT_EQ(list->GetDisk(7u, &found), 1);

    KLT_NetDiskList copy(*list);
    list.reset(); // the copy holds records of its own
    // disk and found pointed into the destroyed list, so found is filled again from the copy
    // before it is read.
    ASSERT_EQ(copy.GetDisk(7u, &found), 1);
    EXPECT_STREQ(found->GetShareName(), "//Server/Share");
}

TEST(NetShare, ListRoundTripKeepsPasswordsOut)
{
    KLT_NetShareList shares;
    for (KLT_U32 id : {3u, 9u}) {
        auto *s = new KLT_NetShareInfo();
        s->SetShareId(id);
        s->SetShareName(("//nas/share" + std::to_string(id)).c_str());
        // 1 << 40 does not fit in 32 bits, so the round trip also shows that the size is not cut.
        s->SetTotalDiskSpace(1ull << 40);
        s->SetAutoConnect(1);
        s->SetDriveLetter("/mnt/nas");
        s->SetUseCustomLogin(1);
        s->SetUserName("backup");
        s->SetPassword("s3cret");
        ASSERT_EQ(shares.AddRecord(s, s->GetShareName(), id), 1);
    }
    KLT_ConfigObj obj("Shares");
    ASSERT_EQ(shares.Serialize(&obj), 1);
    std::string text;
    ASSERT_EQ(obj.SaveToBuffer(text, nullptr, nullptr), 1);
    // Searches the whole written text, so the password may not appear under any field name. After
    // reading back it is empty, while the user name survives.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);

    KLT_NetShareList back;
    ASSERT_EQ(back.Deserialize(&obj), 1);
    ASSERT_EQ(back.Count(), 2u);
    KLT_NetShareInfo *s = nullptr;
    ASSERT_EQ(back.GetShare("//nas/share9", &s), 1);
    EXPECT_EQ(s->GetShareId(), 9u);
    EXPECT_EQ(s->GetTotalDiskSpace(), 1ull << 40);
    EXPECT_STREQ(s->GetUserName(), "backup");
    EXPECT_STREQ(s->GetPassword(), "");

    // A peer may set a password; a share with a missing field is refused.
    KLT_ConfigObj *first = nullptr;
    ASSERT_EQ(obj.GetConfigObj("Share", &first), 1);
    first->AddField("Password", "new", 0);
    // Reads into a list that is already filled; the share with id 3 must then show the new
    // password and not the earlier empty one.
    ASSERT_EQ(back.Deserialize(&obj), 1);
    ASSERT_EQ(back.GetShare(3u, &s), 1);
    EXPECT_STREQ(s->GetPassword(), "new");
    first->RemoveField("Status");
    // One missing field in one share makes the whole call fail, although the other share is
    // complete.
    EXPECT_EQ(back.Deserialize(&obj), 0);
}

TEST(DiskVolume, ListRoundTrip)
{
    KLT_DiskVolumeList volumes;
    auto *v = new KLT_DiskVolume();
    v->SetPath("/home");
    v->SetFileSystem("ext4");
    v->SetReadOnly(1);
    v->SetMaxNameLength(255);
    v->SetFreeDiskSpace(12345);
    // Without an id the path is the only key, and the list read back must be searchable by it too.
    ASSERT_EQ(volumes.AddRecord(v, v->GetPath(), KLT_NO_ID), 1);
    KLT_ConfigObj obj("Volumes");
    ASSERT_EQ(volumes.Serialize(&obj), 1);
    KLT_DiskVolumeList back;
    ASSERT_EQ(back.Deserialize(&obj), 1);
    KLT_DiskVolume *found = nullptr;
    ASSERT_EQ(back.GetDiskVolume("/home", &found), 1);
    EXPECT_STREQ(found->GetFileSystem(), "ext4");
    EXPECT_EQ(found->IsReadOnly(), 1);
    EXPECT_EQ(found->GetMaxNameLength(), 255u);
    EXPECT_EQ(found->GetFreeDiskSpace(), 12345u);
}

TEST(InputStats, BoundedNamesCountersAndOwnTotal)
{
    KLT_InputStatsServer server;
    server.SetServerName(std::string(70, 's').c_str());
    EXPECT_EQ(std::strlen(server.GetServerName()), 63u);
    KLT_InputStatsShare share;
    share.SetShareName(std::string(300, 'x').c_str());
    EXPECT_EQ(std::strlen(share.GetShareName()), 259u);
    // The counters move by these calls alone; no share or task record is attached to the server.
    server.AddShare();
    server.AddTask();
    server.AddTask();
    EXPECT_EQ(server.GetTotalShares(), 1u);
    EXPECT_EQ(server.GetTotalTasks(), 2u);

    KLT_InputStats stats;
    stats.GetTasks()->AddRecord(new KLT_InputStatsTask(), nullptr, 1);
    stats.GetServers()->AddRecord(new KLT_InputStatsServer(server), server.GetServerName(), 1);
    // The task total is a stored number and may differ from the list, which holds one task here.
    // The server total reads 1 without having been set.
    stats.SetTotalTasks(40);
    EXPECT_EQ(stats.GetTotalTasks(), 40u) << "the stored total, not the number of task records";
    EXPECT_EQ(stats.GetTotalServers(), 1u);
    EXPECT_EQ(stats.GetTotalShares(), 0u);
}

TEST(SearchReport, TypePersistenceAndCopies)
{
    KLT_SearchReport report;
    EXPECT_EQ(report.IsValid(), 1);
    EXPECT_EQ(KLT_SearchReport::GetType(), 208u);
    report.SetLoaded(2);
    EXPECT_EQ(report.IsPersistent(), 1);
    report.SetLoaded(0);
    EXPECT_EQ(report.IsPersistent(), 0);

    report.GetInputs()->AddItemToTail(0u, "/srv");
    report.GetUserList()->AddUser("Unknown", nullptr);
    report.GetFilePool()->AddFile("/srv/a", 10);
    auto copy = std::make_unique<KLT_SearchReport>(report);
    EXPECT_STREQ(copy->GetInputs()->GetItemNameByPos(0), "/srv");
    EXPECT_EQ(copy->GetUserList()->IsUserExists("Unknown"), 1);
    // Inputs and users are reachable through the copy, but the file pool is the same object. The
    // pool belongs to the original report, which must outlive every use of the pool through a
    // copy.
    EXPECT_EQ(copy->GetFilePool(), report.GetFilePool());
    copy.reset(); // a copy never frees the pool it shares
    EXPECT_EQ(report.GetFilePool()->GetResultCount(), 1u);

    report.UpdateResults(nullptr, 0, 500, 1 << 20, 1500, 333.3);
    EXPECT_EQ(report.GetTotalFiles(), 500u);
    EXPECT_EQ(report.GetProcessTime(), 1500u);
}

TEST(SearchReport, AbsoluteTimeIsComputedOnceFromDateAndTime)
{
    KLT_SearchReportInfo info;
    info.SetAbsTime(5);
    info.SetDate("2020/01/01");
    // Zero means not computed yet. Since 5 is already there, the date set afterwards has no
    // effect.
    EXPECT_EQ(info.GetAbsTime(), 5u) << "a stored time is not recomputed";

    KLT_SearchReportInfo computed;
    computed.SetDate("2024/03/15");
    computed.SetTime("12:05:09");
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // The date and time are taken as local time; -1 lets mktime decide whether daylight saving
    // applies. Years count from 1900 and months from 0, so 124 and 2 stand for March 2024.
    tm.tm_isdst = -1;
    EXPECT_EQ(computed.GetAbsTime(), KLT_AbsTimeFromUnix(std::mktime(&tm), 0));
    computed.SetDate("garbage");
    EXPECT_NE(computed.GetAbsTime(), 0u) << "kept after the first computation";

    // An empty date, month 13, a wrong order and a missing day all give 0. The time is valid each
    // time, so the date alone causes the failure, and a new object rules out a kept result.
    for (const char *date : {"", "2024/13/01", "15/03/2024x", "2024/03"}) {
        KLT_SearchReportInfo bad;
        bad.SetDate(date);
        bad.SetTime("12:00");
        EXPECT_EQ(bad.GetAbsTime(), 0u) << date;
    }
}

TEST(SearchFilePool, AddIterateAndRemove)
{
    KLT_SearchFilePool pool;
    void *a = pool.AddFile("/a/x", 10);
    void *b = pool.AddFile("/b/y", 20);
    void *c = pool.AddFile("zeta", 30);
    ASSERT_TRUE(a && b && c);
    // A set makes the check independent of the order in which the pool returns its files. "zeta"
    // has no directory part and must come back without an added slash.
    std::set<std::string> seen;
    for (void *it = pool.GetFirstFile(); it; it = pool.GetNextFile(it))
        seen.insert(pool.GetFilePath(it));
    EXPECT_EQ(seen, (std::set<std::string>{"/a/x", "/b/y", "zeta"}));
    EXPECT_EQ(pool.RemoveFile(b), 1);
    // The pool has to recognise a handle that it no longer holds, or never held, and leave the
    // count and size unchanged: 10 and 30 remain.
    EXPECT_EQ(pool.RemoveFile(b), 0) << "already removed";
    int dummy;
    EXPECT_EQ(pool.RemoveFile(&dummy), 0) << "not an item of the pool";
    EXPECT_EQ(pool.GetResultCount(), 2u);
    EXPECT_EQ(pool.GetTotalSize(), 40u);
    int walked = 0;
    for (void *it = pool.GetFirstFile(); it; it = pool.GetNextFile(it))
        ++walked;
    EXPECT_EQ(walked, 2);
    // Clearing ends the life of all handles given out so far, but the pool itself can be filled
    // again.
    pool.ClearAll();
    EXPECT_EQ(pool.GetFirstFile(), nullptr);
    EXPECT_NE(pool.AddFile("/again", 1), nullptr);
}

} // namespace
