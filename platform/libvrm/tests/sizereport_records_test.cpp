#include "KLT_SizeReport.h"
#include "KLT_UserList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(SizeReportInfo, TextSettersCutAtCapacityAndCopiesAreIndependent)
{
    auto info = std::make_unique<KLT_SizeReportInfo>();
    EXPECT_EQ(info->IsValid(), 1);
    info->SetDate(std::string(100, 'd').c_str());
    EXPECT_EQ(std::strlen(info->GetDate()), 63u);
    info->SetHostName(std::string(300, 'h').c_str());
    EXPECT_EQ(std::strlen(info->GetHostName()), 259u);
    // A cut never splits a UTF-8 character: 129 two-byte letters need 258 bytes, 130 do not fit.
    std::string letters;
    for (int i = 0; i < 130; ++i)
        letters += "\xc3\xa9";
    info->SetReportTitle(letters.c_str());
    EXPECT_EQ(std::strlen(info->GetReportTitle()), 258u);

    info->SetLabel("weekly");
    KLT_SizeReportInfo copy(*info);
    std::unique_ptr<KLT_SizeReportInfo> clone(info->Clone());
    info->SetLabel("changed");
    info.reset();
    EXPECT_STREQ(copy.GetLabel(), "weekly");
    EXPECT_STREQ(clone->GetLabel(), "weekly");
}

TEST(SizeReportInfo, SetReportDataKeepsTheIdsAndFileNameOfTheRecord)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    report.SetReportId(9);
    report.SetCommandId(4);
    report.SetFileName("/elsewhere.msr");
    report.SetHostName("host");
    report.SetTotalFiles(12);
    report.SetAbsTime(777);

    KLT_SizeReportInfo record;
    record.SetReportId(3);
    record.SetCommandId(KLT_NO_ID);
    record.SetFileName("/reports/report_000003.msr");
    ASSERT_EQ(record.SetReportData(&report), 1);
    EXPECT_EQ(record.GetReportId(), 3u);
    EXPECT_EQ(record.GetCommandId(), KLT_NO_ID);
    EXPECT_STREQ(record.GetFileName(), "/reports/report_000003.msr");
    EXPECT_STREQ(record.GetHostName(), "host");
    EXPECT_EQ(record.GetTotalFiles(), 12u);
    EXPECT_EQ(record.GetAbsTime(), 777u);
}

TEST(SizeReportInfo, SameDataMeansSameHostLabelAndInputs)
{
    KLT_SizeReportInfo a, b;
    for (KLT_SizeReportInfo *r : {&a, &b}) {
        r->SetHostName("h");
        r->SetLabel("l");
        r->SetInputSignature("sig");
    }
    b.SetReportId(5);
    b.SetAbsTime(99);
    EXPECT_EQ(a.IsSameDataProcessed(&b), 1);
    b.SetInputSignature("other");
    EXPECT_EQ(a.IsSameDataProcessed(&b), 0);
    EXPECT_EQ(a.IsSameDataProcessed(nullptr), 0);
}

TEST(SizeReportInfo, StatusStrings)
{
    const std::pair<KLT_U32, const char *> cases[] = {
        {0, "Aborted"}, {1, "Completed"}, {2, "Completed With Errors"}, {3, "Canceled"}, {11, "Running"}, {77, "Unknown"}};
    for (auto [status, text] : cases) {
        KLT_SizeReportInfo r;
        r.SetReportStatus(status);
        char buffer[260];
        ASSERT_EQ(r.BuildStatusString(nullptr, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, text);
    }
}

TEST(SizeReport, PersistenceFlagsTotalsAndType)
{
    struct Case
    {
        int saved, loaded, persistent;
    };
    for (Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{0, 2, 1}}) {
        KLT_SizeReport r(nullptr, nullptr, nullptr);
        r.SetSaved(c.saved);
        r.SetLoaded(c.loaded);
        EXPECT_EQ(r.IsPersistent(), c.persistent) << c.saved << "/" << c.loaded;
    }
    KLT_SizeReport r(nullptr, nullptr, nullptr);
    EXPECT_EQ(r.IsValid(), 1);
    EXPECT_EQ(KLT_SizeReport::GetType(), 202u);
    r.SetTotalFiles(10);
    r.SetProcessedFiles(10);
    r.SetTotalSpace(1000);
    r.SetProcessedSpace(1000);
    r.DelTotals(3, 100);
    EXPECT_EQ(r.GetTotalFiles(), 7u);
    EXPECT_EQ(r.GetProcessedFiles(), 7u);
    EXPECT_EQ(r.GetTotalSpace(), 900u);
    EXPECT_EQ(r.GetProcessedSpace(), 900u);
}

TEST(UserList, OneRecordPerNameWithExactLookups)
{
    KLT_UserList users;
    KLT_UserInfo *alice = nullptr, *again = nullptr, *bob = nullptr;
    ASSERT_EQ(users.AddUser("alice", &alice), 1);
    ASSERT_EQ(users.AddUser("bob", &bob), 1);
    ASSERT_EQ(users.AddUser("alice", &again), 1);
    EXPECT_EQ(again, alice);
    EXPECT_EQ(users.Count(), 2u);
    EXPECT_EQ(alice->GetUserId(), 0u);
    EXPECT_EQ(bob->GetUserId(), 1u);
    EXPECT_EQ(users.AddUser("", &again), 0);
    EXPECT_EQ(users.AddUser(nullptr, &again), 0);

    alice->AddFile(100);
    alice->AddFile(100);
    EXPECT_EQ(alice->GetTotalFiles(), 2u);
    EXPECT_EQ(alice->GetTotalSpace(), 200u);

    KLT_UserInfo *found = nullptr;
    EXPECT_EQ(users.GetUserInfo(1u, &found), 1);
    EXPECT_EQ(found, bob);
    EXPECT_EQ(users.IsUserExists("Alice"), 0);
    found = nullptr;
    EXPECT_EQ(users.GetUserInfo("ALICE", &found), 0);
    EXPECT_EQ(found, nullptr) << "a miss leaves the out argument untouched";
}

TEST(UserList, CopiesAndClonesOwnTheirRecords)
{
    auto users = std::make_unique<KLT_UserList>();
    users->SetReportId(4);
    KLT_UserInfo *u = nullptr;
    users->AddUser("carol", &u);
    u->AddFile(5);
    KLT_UserList copy(*users);
    std::unique_ptr<KLT_UserList> clone(users->Clone());
    users.reset(); // frees the source's records; the copies must not point at them
    for (KLT_UserList *l : {&copy, clone.get()}) {
        KLT_UserInfo *c = nullptr;
        ASSERT_EQ(l->GetUserInfo("carol", &c), 1);
        EXPECT_EQ(c->GetTotalSpace(), 5u);
        EXPECT_EQ(l->GetReportId(), 4u);
        KLT_UserInfo *d = nullptr;
        ASSERT_EQ(l->AddUser("dave", &d), 1);
        EXPECT_EQ(d->GetUserId(), 1u) << "the next id is copied";
    }
}

} // namespace
