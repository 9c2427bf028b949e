/*
 * Exercises the flat records of a size report: the text and number fields of KLT_SizeReportInfo,
 * the texts made by KLT_BuildInputTexts, the flags and totals of KLT_SizeReport and the per-name
 * records of KLT_UserList. Each test builds its own objects, fills them through their setters and
 * reads them back, so no state passes between tests. Two rules recur: text too long for its fixed
 * field is cut between UTF-8 characters, and a copy or clone must outlive its source.
 */
#include "KLT_ReportInputs.h"
#include "KLT_SizeReport.h"
#include "KLT_UserList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SizeReportInfo, TextSettersCutAtCapacityAndCopiesAreIndependent)
{
    auto info = std::make_unique<KLT_SizeReportInfo>();
    EXPECT_EQ(info->IsValid(), 1);
    // 100 characters go in and 63 come back: the last place of the field is left for the
    // terminating zero. The host name below keeps 259 of 300 in the same way.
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
    // The source is changed first and destroyed afterwards. The change would show in a copy that
    // shares the text, the destruction in one that still points into the source.
    info->SetLabel("changed");
    info.reset();
    EXPECT_STREQ(copy.GetLabel(), "weekly");
    EXPECT_STREQ(clone->GetLabel(), "weekly");
}

// 1 when text is whole UTF-8 (no character cut).
bool WholeUtf8(const std::string &text)
{
    // Steps from one character to the next, so i stands on a first byte at the top of each round.
    // Empty text passes without a round.
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so the letter takes two
        // bytes. A continuation byte such as 0xA9 matches no pattern and yields 0, which catches
        // text that begins inside a character.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

TEST(ReportInputs, SignatureAndDescriptionNameTheInputsAndFitTheirFields)
{
    // The letters take 300 bytes. The slash put before them in the table moves each one to an odd
    // offset, so a cut at an even offset would land inside a letter.
    std::string e_acute;
    for (int i = 0; i < 150; ++i)
        e_acute += "\xc3\xa9";
    const std::string a300 = "/" + std::string(300, 'a');
    struct Case
    {
        std::vector<std::string> inputs;
        std::string signature; // "" when it is checked by its form
        bool cut;
    };
    const Case cases[] = {
        {{}, "", false},
        {{"/srv"}, "/srv", false},
        {{"/home/ann", "/data"}, "/home/ann; /data", false},
        {{a300 + "/x1", "/tail1"}, "", true},
        {{"/" + e_acute, "/b"}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inputs.empty() ? std::string("none") : c.inputs[0].substr(0, 20));
        KLT_List<KLT_U32> inputs(0);
        // joined rebuilds the expected text by hand, with "; " between inputs and nothing before
        // the first, so that the cut results can be compared with the full one.
        std::string joined;
        for (const std::string &in : c.inputs) {
            inputs.AddItemToTail(0, in.c_str());
            joined += (joined.empty() ? "" : "; ") + in;
        }
        char signature[260], description[260];
        KLT_BuildInputTexts(&inputs, signature, sizeof signature, description, sizeof description);
        if (!c.cut) {
            EXPECT_EQ(signature, c.signature);
            EXPECT_EQ(description, c.signature);
            continue;
        }
        std::string sig = signature, descr = description;
        EXPECT_LE(sig.size(), 259u);
        EXPECT_TRUE(WholeUtf8(sig));
        // A cut signature ends in 18 characters: " #" and 16 more. The size is asserted first
        // because sig.size() - 18 is unsigned and would wrap for a shorter text.
        ASSERT_GT(sig.size(), 18u);
        EXPECT_EQ(sig.compare(sig.size() - 18, 2, " #"), 0) << sig;
        EXPECT_EQ(joined.compare(0, sig.size() - 18, sig, 0, sig.size() - 18), 0);
        EXPECT_LE(descr.size(), 259u);
        EXPECT_TRUE(WholeUtf8(descr));
        // Unlike the signature, the description loses its middle: the first ten and the last two
        // bytes of the joined text must survive around the dots.
        EXPECT_NE(descr.find("..."), std::string::npos);
        EXPECT_EQ(joined.substr(0, 10), descr.substr(0, 10));
        EXPECT_EQ(joined.substr(joined.size() - 2), descr.substr(descr.size() - 2));
    }
    // Two input lists that differ only past the cut keep different signatures.
    KLT_List<KLT_U32> one(0), two(0);
    // The two paths agree for 303 bytes and differ only in the last, far beyond the 259 that fit.
    // A plain cut would make them equal, so the signature's tail has to depend on the whole text.
    one.AddItemToTail(0, (a300 + "/x1").c_str());
    two.AddItemToTail(0, (a300 + "/x2").c_str());
    char s1[260], s2[260];
    KLT_BuildInputTexts(&one, s1, sizeof s1, nullptr, 0);
    KLT_BuildInputTexts(&two, s2, sizeof s2, nullptr, 0);
    EXPECT_STRNE(s1, s2);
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
    // These three values differ from those of the report, so an overwrite by SetReportData would
    // show. The host name, file count and time are left unset here and must arrive from the
    // report.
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
    // Id and time now differ between the records, yet the comparison must still succeed; only the
    // changed signature further down may turn it to 0.
    b.SetReportId(5);
    b.SetAbsTime(99);
    EXPECT_EQ(a.IsSameDataProcessed(&b), 1);
    b.SetInputSignature("other");
    EXPECT_EQ(a.IsSameDataProcessed(&b), 0);
    EXPECT_EQ(a.IsSameDataProcessed(nullptr), 0);
}

TEST(SizeReportInfo, StatusStrings)
{
    // 77 stands for a status without a text of its own and must give the fallback, not a failure.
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
    // Either flag alone is enough, and a loaded value of 2 counts like 1, so the test is for
    // nonzero rather than for 1.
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
    // One call lowers both pairs of counters: 10 - 3 leaves 7 total and processed files, 1000 -
    // 100 leaves 900 bytes in each.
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
    // A known name is a success that hands back the existing record; the count stays at 2 and no
    // id is used up.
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
    // Cleared because the lookup by id left bob here; otherwise an untouched argument could not be
    // told from a wrong hit.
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
        // carol holds id 0. A copy whose id counter started over would give dave 0 as well, and
        // two users would share an id.
        ASSERT_EQ(l->AddUser("dave", &d), 1);
        EXPECT_EQ(d->GetUserId(), 1u) << "the next id is copied";
    }
}

} // namespace
