// The rule filter: counters and marks, owners and full names as the rules see them, stops and
// restarts, every category of the classifier fixture, and a tree as deep as report files allow.
#include "analyses_fixture.h"
#include "classify_fixture.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeFilter.h"
#include "KLT_Text.h"
#include "KLT_TreeFileRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace analyses_fixture;

namespace {

// root
//   /data: a.jpg 100 (alice), b.txt 50 (id 7, unknown), empty/, s1/s2/s3/deep.jpg 30,
//          s1/x.txt 5
//   /:     top.jpg 7 (bob)
class FilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KLT_UserInfo *user = nullptr;
        report.GetUserList()->AddUser("alice", &user);
        report.GetUserList()->AddUser("bob", &user);
        KLT_SizeTreeWriter w(report.GetSizeTree());
        data = AddDir(w, report.GetSizeTree(), "/data");
        AddFile(w, data, "a.jpg", 100, 0);
        AddFile(w, data, "b.txt", 50, 7);
        empty = AddDir(w, data, "empty");
        s1 = AddDir(w, data, "s1");
        s2 = AddDir(w, s1, "s2");
        s3 = AddDir(w, s2, "s3");
        AddFile(w, s3, "deep.jpg", 30, 1);
        AddFile(w, s1, "x.txt", 5, 1);
        slash = AddDir(w, report.GetSizeTree(), "/");
        AddFile(w, slash, "top.jpg", 7, 1);
    }

    KLT_SearchRule *AddRule(KLT_U32 type, KLT_U32 op)
    {
        KLT_SearchRule *rule = nullptr;
        EXPECT_EQ(rules.AddRule(&factory, type, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_FileRule *>(rule)->SetOperator(op);
        return rule;
    }

    // Runs a pass to its end and releases the thread; the final status.
    KLT_U32 Run(KLT_SizeTree *tree)
    {
        EXPECT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(filter.SetFilter(report.GetUserList(), tree, &rules), 1);
        WaitWhileRunning(filter);
        KLT_U32 status = filter.GetProcessStatus();
        EXPECT_EQ(filter.GetProgress(), status == 1 ? 100u : 0u);
        filter.StopProcess();
        EXPECT_EQ(filter.GetProcessStatus(), 10u);
        return status;
    }

    int Mark(const char *name) { return Find(report.GetSizeTree(), name)->GetFilterMark(); }

    KLT_SizeReport report{nullptr, nullptr, nullptr};
    KLT_SearchRuleFactory factory{nullptr, 1};
    KLT_SearchRuleList rules{nullptr};
    KLT_SizeFilter filter{nullptr, nullptr, nullptr};
    KLT_SizeTree *data = nullptr, *empty = nullptr, *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *slash = nullptr;
};

TEST_F(FilterTest, CountersAndMarksCoverTheSubtree)
{
    static_cast<KLT_SearchRuleExt *>(AddRule(KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ))->SetExtData("jpg");
    ASSERT_EQ(Run(report.GetSizeTree()), 1u);
    EXPECT_EQ(Mark("a.jpg"), 1);
    EXPECT_EQ(Mark("b.txt"), 0);
    EXPECT_EQ(Mark("deep.jpg"), 1);
    EXPECT_EQ(Mark("x.txt"), 0);
    EXPECT_EQ(Mark("top.jpg"), 1);
    struct Expect
    {
        KLT_SizeTree *node;
        KLT_U32 items, files;
        KLT_U64 space;
    };
    // A match three levels down counts once in each ancestor's items; the empty directory not.
    for (const Expect &e : {Expect{s3, 1, 1, 30}, Expect{s2, 1, 1, 30}, Expect{s1, 1, 1, 30},
                            Expect{empty, 0, 0, 0}, Expect{data, 2, 2, 130}, Expect{slash, 1, 1, 7},
                            Expect{report.GetSizeTree(), 2, 3, 137}}) {
        EXPECT_EQ(e.node->GetFilterItems(), e.items) << (e.node->GetName() ? e.node->GetName() : "root");
        EXPECT_EQ(e.node->GetFilterFiles(), e.files) << (e.node->GetName() ? e.node->GetName() : "root");
        EXPECT_EQ(e.node->GetFilterSpace(), e.space) << (e.node->GetName() ? e.node->GetName() : "root");
    }
    EXPECT_EQ(filter.GetTotalFiles(), 5u);
    EXPECT_EQ(filter.GetTotalSpace(), 192u);

    // A pass over a sub-tree counts only that sub-tree.
    ASSERT_EQ(Run(s1), 1u);
    EXPECT_EQ(s1->GetFilterFiles(), 1u);
    EXPECT_EQ(filter.GetTotalFiles(), 2u);
}

TEST_F(FilterTest, TheRulesSeeOwnersAndFullNames)
{
    struct Case
    {
        KLT_U32 type;
        const char *text;
        const char *matches;
    };
    // Owners compare upper-cased; an id missing from the user list is "Unknown"; a file under
    // "/" is "/top.jpg", never "//top.jpg".
    const Case cases[] = {
        {KLT_RULE_TYPE_OWNER, "UNKNOWN", "b.txt"},
        {KLT_RULE_TYPE_OWNER, "ALICE", "a.jpg"},
        {KLT_RULE_TYPE_FULL_NAME, "/top.jpg", "top.jpg"},
        {KLT_RULE_TYPE_FULL_NAME, "/data/s1/s2/s3/deep.jpg", "deep.jpg"},
        {KLT_RULE_TYPE_DIR_NAME, "/data/s1", "x.txt"},
    };
    for (const Case &c : cases) {
        rules.ClearAll();
        static_cast<KLT_SearchRuleText *>(AddRule(c.type, KLT_OP_EQ))->SetText(c.text);
        ASSERT_EQ(Run(report.GetSizeTree()), 1u) << c.text;
        EXPECT_EQ(report.GetSizeTree()->GetFilterFiles(), 1u) << c.text;
        EXPECT_EQ(Mark(c.matches), 1) << c.text;
    }
}

TEST_F(FilterTest, AnEmptyTreeCompletes)
{
    KLT_SizeReport none(nullptr, nullptr, nullptr);
    none.GetSizeTree()->SetFilterFiles(9);
    static_cast<KLT_SearchRuleExt *>(AddRule(KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ))->SetExtData("jpg");
    ASSERT_EQ(Run(none.GetSizeTree()), 1u);
    EXPECT_EQ(none.GetSizeTree()->GetFilterFiles(), 0u);
    EXPECT_EQ(none.GetSizeTree()->GetFilterItems(), 0u);
    EXPECT_EQ(none.GetSizeTree()->GetFilterSpace(), 0u);
}

TEST_F(FilterTest, NullArgumentsAreRefused)
{
    KLT_ReportCapture capture;
    EXPECT_EQ(filter.SetFilter(report.GetUserList(), nullptr, &rules), 0);
    EXPECT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), nullptr), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeFilter::SetFilter"), 2u);
    EXPECT_EQ(filter.GetProcessStatus(), 10u);
}

TEST(FilterThreads, AStopEndsThePassAndARestartBeginsAgain)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    BuildWideTree(report, 20, 50);
    KLT_SizeFilter filter(nullptr, nullptr, nullptr);

    // A stop seen mid-pass: status 0 and progress 0, then 10.
    KLT_SearchRuleList gated(nullptr);
    auto *gate = new GateRule();
    ASSERT_EQ(gated.AdoptRule(gate, KLT_NO_ID), 1);
    ASSERT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), &gated), 1);
    gate->Watch(filter.GetStopEvent());
    ASSERT_TRUE(gate->WaitEntered());
    EXPECT_EQ(filter.GetProcessStatus(), 11u);
    filter.GetStopEvent()->Set();
    WaitWhileRunning(filter);
    EXPECT_EQ(filter.GetProcessStatus(), 0u);
    EXPECT_EQ(filter.GetProgress(), 0u);
    EXPECT_LT(filter.GetTotalFiles(), 1000u);
    EXPECT_EQ(filter.StopProcess(), 1);
    EXPECT_EQ(filter.GetProcessStatus(), 10u);

    // A new SetFilter while a pass waits stops it and counts again from zero; a thread polls
    // the counters meanwhile.
    KLT_SearchRuleList gated2(nullptr);
    auto *gate2 = new GateRule();
    ASSERT_EQ(gated2.AdoptRule(gate2, KLT_NO_ID), 1);
    ASSERT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), &gated2), 1);
    gate2->Watch(filter.GetStopEvent());
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        KLT_U32 last = 0;
        while (polling.load()) {
            KLT_U32 p = filter.GetProgress();
            EXPECT_LE(p, 100u);
            last = filter.GetProcessStatus() + filter.GetTotalFiles() + report.GetSizeTree()->GetFilterFiles();
            (void)filter.GetTotalSpace();
        }
        (void)last;
    });
    ASSERT_TRUE(gate2->WaitEntered());
    KLT_SearchRuleList jpg(nullptr);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(jpg.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("jpg");
    ASSERT_EQ(jpg.Init(nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), &jpg), 1);
    WaitWhileRunning(filter);
    polling.store(false);
    poller.join();
    EXPECT_EQ(filter.GetProcessStatus(), 1u);
    EXPECT_EQ(filter.GetProgress(), 100u);
    EXPECT_EQ(filter.GetTotalFiles(), 1000u);
    EXPECT_EQ(report.GetSizeTree()->GetFilterFiles(), 500u);
    filter.StopProcess();
}

TEST(FilterCategories, EachCategoryFiltersToItsFilesAndSpace)
{
    using namespace classify_fixture;
    FixClock();
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    BuildReport(report);
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SizeFilter filter(nullptr, nullptr, nullptr);
    for (KLT_U32 mode : {100u, 101u, 102u, 103u, 104u, 108u, 110u, 115u, 117u, 121u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ASSERT_EQ(classifier.ClearAll(), 1);
        ASSERT_EQ(classifier.DoClassify(&report, mode, 0, nullptr, nullptr), 1);
        auto *hash = classifier.GetCatHash();
        for (KLT_U32 b = 0; b < hash->BucketCount(); ++b) {
            auto *bucket = hash->GetBucket(b);
            for (auto *it = bucket ? bucket->GetHead() : nullptr; it; it = it->next) {
                tagKLT_CLS_CATEGORY *cat = it->GetValue();
                KLT_SearchRuleList rules(nullptr);
                KLT_SearchRule *rule = nullptr;
                ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, mode, cat->name, nullptr, &rule), 1) << cat->name;
                if (!rule)
                    continue;
                ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
                ASSERT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), &rules), 1);
                WaitWhileRunning(filter);
                ASSERT_EQ(filter.GetProcessStatus(), 1u);
                filter.StopProcess();
                EXPECT_EQ(report.GetSizeTree()->GetFilterFiles(), cat->files) << cat->name;
                EXPECT_EQ(report.GetSizeTree()->GetFilterSpace(), cat->space) << cat->name;
            }
        }
    }
    VRM_SetRuleNow(0);
}

// Every character of the text is whole UTF-8.
bool WholeUtf8(const char *text)
{
    for (size_t n = std::strlen(text), i = 0; i < n;) {
        size_t len = KLT_Utf8Decode(text + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

TEST(TreeFileRecord, APathTooLongForTheTaskIsShownShortenedInTheMiddleAndKeptWhole)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    tagKLT_SIZE_LIST_ITEM *file = nullptr;
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        file = AddFile(w, AddDir(w, report.GetSizeTree(), "/d"), "name.tar.gz", 7);
    }
    std::string dir = "/start";
    for (int i = 0; i < 3000; ++i)
        dir += "\xC3\xA9"; // two bytes each: a cut in the middle of one would show
    dir += "/end";
    KLT_FileTask task(KLT_TASK_SCAN);
    ASSERT_EQ(KLT_FillTreeFileTask(&task, dir.c_str(), dir.size(), file, "alice"), 1);
    EXPECT_EQ(task.GetWholeFullName(), dir + "/name.tar.gz");
    EXPECT_EQ(task.GetWholeDirName(), dir);
    EXPECT_STREQ(task.GetWholeFileName(), "name.tar.gz");
    // The fields: whole characters, the start and the end around "...", the name last.
    const std::string full = task.GetFullName(), shown_dir = task.GetDirName();
    EXPECT_LT(full.size(), 4096u);
    EXPECT_TRUE(WholeUtf8(full.c_str()) && WholeUtf8(shown_dir.c_str()));
    EXPECT_EQ(full.rfind("/start", 0), 0u);
    EXPECT_NE(full.find("..."), std::string::npos);
    EXPECT_EQ(full, shown_dir + "/name.tar.gz");
    EXPECT_EQ(shown_dir.substr(shown_dir.size() - 4), "/end");
    EXPECT_STREQ(task.GetFileName(), "name.tar.gz");
    EXPECT_STREQ(task.GetFileExt(), "gz");

    // A path that fits has no whole form of its own; a new path forgets the long one.
    ASSERT_EQ(KLT_FillTreeFileTask(&task, "/d", 2, file, "alice"), 1);
    EXPECT_STREQ(task.GetWholeFullName(), "/d/name.tar.gz");
    EXPECT_STREQ(task.GetFullName(), "/d/name.tar.gz");
    ASSERT_EQ(KLT_FillTreeFileTask(&task, dir.c_str(), dir.size(), file, "alice"), 1);
    task.SetFullName("/x/y");
    EXPECT_STREQ(task.GetWholeFullName(), "/x/y");
}

TEST(FilterDepth, TheDeepestTreeIsWalkedAndEveryPathEvaluatedWhole)
{
    // 4,096 levels of "/d" with one file "f" each: the deepest full names have 8,194 bytes.
    // A rule on the full name's length sees every path whole.
    const KLT_U32 levels = 4096;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *dir = AddDir(w, report.GetSizeTree(), "/d");
        for (KLT_U32 k = 1; k <= levels; ++k) {
            AddFile(w, dir, "f", 1);
            if (k < levels)
                dir = AddDir(w, dir, "d");
        }
    }
    KLT_SearchRuleList rules(nullptr);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(rules.AddRule(&factory, KLT_RULE_TYPE_NAME_LENGTH, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
    static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(6000); // the full name of level k: 2k + 2 bytes
    ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
    KLT_SizeFilter filter(nullptr, nullptr, nullptr);
    KLT_ReportCapture capture;
    ASSERT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), &rules), 1);
    WaitWhileRunning(filter);
    EXPECT_EQ(filter.GetProcessStatus(), 1u);
    filter.StopProcess();
    EXPECT_EQ(filter.GetTotalFiles(), levels);
    EXPECT_EQ(report.GetSizeTree()->GetFilterFiles(), levels - 2999); // levels 3000 to 4096
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ""), 0u);
}

} // namespace
