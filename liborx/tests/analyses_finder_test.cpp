// The file finder: its hits equal the rule filter's marks for a table of rule lists; empty
// searches, stops, the result limit, a refused result and runaway patterns.
#include "analyses_fixture.h"
#include "classify_fixture.h"

#include "KLT_Report.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeFinder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

using namespace analyses_fixture;

namespace {

std::string Join(const std::string &dir, const char *name)
{
    return dir.empty() ? name : dir.back() == '/' ? dir + name : dir + "/" + name;
}

void CollectMarked(KLT_SizeTree *tree, const std::string &path, std::set<std::string> *out)
{
    for (auto *it = tree->GetFirstItem(); it; it = it->GetNext()) {
        if (it->GetSubTree())
            CollectMarked(it->GetSubTree(), Join(path, it->GetName()), out);
        else if (it->GetFilterMark())
            out->insert(Join(path, it->GetName()));
    }
}

std::set<std::string> Hits(const KLT_SearchReport &search)
{
    std::set<std::string> out;
    KLT_SearchFilePool *pool = search.GetFilePool();
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
        out.insert(pool->GetFilePath(f));
    return out;
}

class FinderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        classify_fixture::FixClock();
        classify_fixture::BuildReport(report);
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
        trees.AddItemToTail(report.GetSizeTree());
    }
    void TearDown() override { VRM_SetRuleNow(0); }

    template <class Kind> Kind *Add(KLT_SearchRuleList &list, KLT_U32 type, KLT_U32 op)
    {
        KLT_SearchRule *rule = nullptr;
        EXPECT_EQ(list.AddRule(&factory, type, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        auto *kind = dynamic_cast<Kind *>(rule);
        kind->SetOperator(op);
        return kind;
    }

    // Runs a search to its end; the final status.
    KLT_U32 Search(KLT_SearchCommand &command, KLT_SearchReport &search)
    {
        EXPECT_EQ(finder.StartSearch(&report, &trees, &command, &search), 1);
        WaitWhileRunning(finder);
        return finder.GetProcessStatus();
    }

    KLT_SizeReport report{nullptr, nullptr, nullptr};
    KLT_List<KLT_SizeTree *> trees{0};
    KLT_SearchRuleFactory factory{nullptr, 1};
    KLT_SizeFinder finder{nullptr, nullptr, nullptr};
};

TEST_F(FinderTest, HitsEqualTheFilterMarks)
{
    struct Case
    {
        const char *what;
        std::function<void(KLT_SearchRuleList &)> build;
    };
    const Case cases[] = {
        {"OR", [&](KLT_SearchRuleList &l) {
             Add<KLT_SearchRuleExt>(l, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("jpg");
             auto *big = Add<KLT_SearchRuleNumber>(l, KLT_RULE_TYPE_SIZE, KLT_OP_GT);
             big->SetValue(1);
             big->SetUnit(3);
         }},
        {"AND", [&](KLT_SearchRuleList &l) {
             l.SetRuleLogic(1);
             Add<KLT_SearchRuleExt>(l, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("txt");
             Add<KLT_SearchRuleText>(l, KLT_RULE_TYPE_OWNER, KLT_OP_EQ)->SetText("ALICE");
         }},
        {"NOT", [&](KLT_SearchRuleList &l) {
             l.SetRuleLogic(4);
             Add<KLT_SearchRuleExt>(l, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("jpg mp3");
         }},
        {"MatchRequired", [&](KLT_SearchRuleList &l) {
             Add<KLT_SearchRuleNumber>(l, KLT_RULE_TYPE_SIZE, KLT_OP_EQ)->SetValue(777);
             KLT_SearchRuleList *sub = nullptr;
             ASSERT_EQ(l.AddRuleList(&sub), 1);
             sub->SetMatchRequired(1);
             Add<KLT_SearchRuleText>(*sub, KLT_RULE_TYPE_OWNER, KLT_OP_EQ)->SetText("BOB");
         }},
        {"regex", [&](KLT_SearchRuleList &l) {
             Add<KLT_SearchRuleText>(l, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX)->SetText("^[0-3]_.*\\.(jpg|png)$");
         }},
        {"owner", [&](KLT_SearchRuleList &l) {
             Add<KLT_SearchRuleText>(l, KLT_RULE_TYPE_OWNER, KLT_OP_EQ)->SetText("UNKNOWN");
         }},
        {"size", [&](KLT_SearchRuleList &l) {
             auto *r = Add<KLT_SearchRuleNumber>(l, KLT_RULE_TYPE_SIZE, KLT_OP_IN);
             r->SetValue(1024);
             r->SetValue2(10485760);
         }},
        {"dates", [&](KLT_SearchRuleList &l) {
             Add<KLT_SearchRuleNumber>(l, KLT_RULE_TYPE_MODIFICATION_AGE, KLT_OP_GT)->SetValue(365);
             Add<KLT_SearchRuleDate>(l, KLT_RULE_TYPE_CREATION_DATE, KLT_OP_EQ)->SetDateText("2015/03/00");
         }},
    };
    KLT_SizeFilter filter(nullptr, nullptr, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KLT_SearchRuleList rules(nullptr);
        c.build(rules);
        ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(filter.SetFilter(report.GetUserList(), report.GetSizeTree(), &rules), 1);
        WaitWhileRunning(filter);
        ASSERT_EQ(filter.GetProcessStatus(), 1u);
        filter.StopProcess();
        std::set<std::string> marked;
        CollectMarked(report.GetSizeTree(), "", &marked);
        EXPECT_GT(marked.size(), 0u);
        EXPECT_LT(marked.size(), report.GetTotalFiles());

        KLT_SearchCommand command(nullptr);
        ASSERT_EQ(command.GetSearchRules()->SetContent(&rules), 1);
        KLT_SearchReport search;
        ASSERT_EQ(Search(command, search), 1u);
        EXPECT_EQ(Hits(search), marked);
        EXPECT_EQ(search.GetResultFiles(), marked.size());
        EXPECT_EQ(finder.GetProgress(), 100u);
        EXPECT_STREQ(finder.GetStatusString(), "Search Operation Completed");
    }
}

TEST_F(FinderTest, OwnersTotalsAndRates)
{
    KLT_SearchCommand command(nullptr);
    Add<KLT_SearchRuleText>(*command.GetSearchRules(), KLT_RULE_TYPE_OWNER, KLT_OP_EQ)->SetText("UNKNOWN");
    report.SetTotalFiles(1000000); // the rate uses the report's count, not the files searched
    KLT_SearchReport search;
    ASSERT_EQ(Search(command, search), 1u);
    ASSERT_GT(search.GetFilePool()->GetResultCount(), 0u);
    KLT_UserInfo *unknown = nullptr;
    ASSERT_EQ(search.GetUserList()->GetUserInfo("Unknown", &unknown), 1);
    KLT_SearchFilePool *pool = search.GetFilePool();
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
        EXPECT_EQ(pool->GetFileOwner(f), unknown->GetUserId());
    EXPECT_EQ(finder.GetTotalFiles(), 1000000u);
    EXPECT_EQ(finder.GetTotalSpace(), report.GetTotalSpace());
    if (finder.GetProcessTime() == 0)
        EXPECT_EQ(finder.GetFilesPerSec(), 0.0);
    else
        EXPECT_DOUBLE_EQ(finder.GetFilesPerSec(), 1000000.0 / (finder.GetProcessTime() / 1000.0));
    EXPECT_EQ(finder.StopAll(), 1);
    EXPECT_EQ(finder.GetProcessStatus(), 10u);
}

TEST_F(FinderTest, EmptySearchesComplete)
{
    KLT_SearchCommand command(nullptr);
    Add<KLT_SearchRuleExt>(*command.GetSearchRules(), KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("nothing");
    KLT_SearchReport search;
    ASSERT_EQ(Search(command, search), 1u);
    EXPECT_EQ(search.GetFilePool()->GetResultCount(), 0u);

    // A report total of 0 keeps the progress and the rate defined.
    report.SetTotalFiles(0);
    ASSERT_EQ(Search(command, search), 1u);
    EXPECT_EQ(finder.GetProgress(), 100u);
    EXPECT_EQ(finder.GetFilesPerSec(), 0.0);

    KLT_List<KLT_SizeTree *> none(0);
    ASSERT_EQ(finder.StartSearch(&report, &none, &command, &search), 1);
    WaitWhileRunning(finder);
    EXPECT_EQ(finder.GetProcessStatus(), 1u);
    EXPECT_EQ(finder.GetProgress(), 100u);
    EXPECT_STREQ(finder.GetStatusString(), "Search Operation Completed");

    KLT_ReportCapture capture;
    EXPECT_EQ(finder.StartSearch(&report, &trees, nullptr, &search), 0);
    EXPECT_EQ(finder.StartSearch(nullptr, &trees, &command, &search), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeFinder::StartSearch"), 2u);
    EXPECT_EQ(finder.GetProcessStatus(), 10u);
}

TEST_F(FinderTest, TheResultLimitEndsTheSearchWithSuccess)
{
    KLT_SearchCommand command(nullptr);
    Add<KLT_SearchRuleExt>(*command.GetSearchRules(), KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("jpg");
    command.SetMaxSearchResult(3);
    KLT_SearchReport search;
    ASSERT_EQ(Search(command, search), 1u);
    EXPECT_EQ(search.GetFilePool()->GetResultCount(), 3u);
    EXPECT_EQ(finder.GetStatusCode(), 0u);
}

TEST_F(FinderTest, ARefusedResultFailsTheSearch)
{
    // An owner with no usable name cannot be kept with its hit.
    auto *nameless = new KLT_UserInfo("");
    ASSERT_EQ(report.GetUserList()->AddRecord(nameless, "", 0x55), 1);
    {
        KLT_SizeTree *last = nullptr; // the directory that the walk reaches last
        ASSERT_EQ(report.GetSizeTree()->GetDirectory("/data/dir0/dir3", &last), 1);
        KLT_SizeTreeWriter w(report.GetSizeTree());
        AddFile(w, last, "orphan.zzz", 1, 0x55);
    }
    KLT_SearchCommand command(nullptr);
    Add<KLT_SearchRuleExt>(*command.GetSearchRules(), KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("zzz jpg");
    KLT_SearchReport search;
    ASSERT_EQ(Search(command, search), 0u);
    EXPECT_STREQ(finder.GetStatusString(), "Search Operation Failed");
    EXPECT_EQ(finder.GetStatusCode(), static_cast<KLT_U32>(EINVAL));
    EXPECT_EQ(finder.GetProgress(), 0u);
    EXPECT_GT(search.GetFilePool()->GetResultCount(), 0u); // hits found before stay
}

TEST_F(FinderTest, AStopCompletesAndStopAllLeavesIdle)
{
    KLT_SearchCommand command(nullptr);
    auto *gate = new GateRule();
    ASSERT_EQ(command.GetSearchRules()->AdoptRule(gate, KLT_NO_ID), 1);
    KLT_SearchReport search;
    ASSERT_EQ(finder.StartSearch(&report, &trees, &command, &search), 1);
    gate->Watch(finder.GetStopEvent());
    ASSERT_TRUE(gate->WaitEntered());
    EXPECT_EQ(finder.GetProcessStatus(), 11u);
    EXPECT_EQ(finder.StopAll(), 1);
    EXPECT_EQ(finder.GetProcessStatus(), 10u);
    EXPECT_STREQ(finder.GetStatusString(), "Search Operation Completed");
    EXPECT_LT(search.GetFilePool()->GetResultCount(), report.GetTotalFiles());
}

TEST(FinderPatterns, RunawayPatternsEndAndStop)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    const std::string name = std::string(40, 'a') + "b";
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *dir = AddDir(w, report.GetSizeTree(), "/long");
        for (int i = 0; i < 8; ++i)
            AddFile(w, dir, (name + std::to_string(i)).c_str(), 1);
        AddFile(w, dir, "aaaa", 1);
    }
    report.SetTotalFiles(9);
    KLT_List<KLT_SizeTree *> trees(0);
    trees.AddItemToTail(report.GetSizeTree());
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchCommand command(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_FILE_NAME, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_REGEX);
    static_cast<KLT_SearchRuleText *>(rule)->SetText("^(a|aa)+[0-9]?$");

    // Each long name reaches the match limit: no match, counted once; the short one matches.
    KLT_SizeFinder finder(nullptr, nullptr, nullptr);
    KLT_SearchReport search;
    {
        KLT_ReportCapture capture;
        ASSERT_EQ(finder.StartSearch(&report, &trees, &command, &search), 1);
        WaitWhileRunning(finder);
        EXPECT_EQ(finder.GetProcessStatus(), 1u);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "8 files not matched"), 1u);
    }
    EXPECT_EQ(Hits(search), std::set<std::string>{"/long/aaaa"});

    // A stop during the runaway names ends the search early.
    KLT_SearchReport again;
    ASSERT_EQ(finder.StartSearch(&report, &trees, &command, &again), 1);
    EXPECT_EQ(finder.StopAll(), 1);
    EXPECT_EQ(finder.GetProcessStatus(), 10u);
}

} // namespace

// Every name of a hard-linked file is found where the search looks, also a further name whose
// file counts under another name (a snapshot of a backup that shares its files with a newer
// one): its hit counts as a file found with no space, and says so.
TEST(FinderLinks, EveryNameIsFoundAndFurtherNamesCountNoSpace)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTree *newer = nullptr, *older = nullptr;
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *backup = AddDir(w, report.GetSizeTree(), "/backup");
        newer = AddDir(w, backup, "daily.0");
        older = AddDir(w, backup, "daily.1");
        for (KLT_SizeTree *snapshot : {newer, older})
            for (const auto &[name, size] : {std::pair<const char *, KLT_U64>{"a.img", 40000}, {"b.img", 25000}}) {
                KLT_SizeEntryInfo info = Info(size, KLT_NO_ID);
                info.hardLinks = 2;
                info.extraLink = snapshot == older;
                w.AddFile(snapshot, name, std::strlen(name), info, info.extraLink ? 0 : size);
            }
        AddFile(w, older, "c.img", 3000);
    }
    report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    ASSERT_EQ(report.GetTotalFiles(), 3u);
    struct Case
    {
        const char *what;
        std::vector<KLT_SizeTree *> searched;
        std::set<std::string> hits, further;
        KLT_U64 space;
    };
    const Case cases[] = {
        {"the older snapshot",
         {older},
         {"/backup/daily.1/a.img", "/backup/daily.1/b.img", "/backup/daily.1/c.img"},
         {"/backup/daily.1/a.img", "/backup/daily.1/b.img"},
         3000},
        {"both",
         {report.GetSizeTree()},
         {"/backup/daily.0/a.img", "/backup/daily.0/b.img", "/backup/daily.1/a.img", "/backup/daily.1/b.img",
          "/backup/daily.1/c.img"},
         {"/backup/daily.1/a.img", "/backup/daily.1/b.img"},
         68000},
    };
    KLT_SearchRuleFactory factory(nullptr, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KLT_SearchCommand command(nullptr);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("img");
        KLT_List<KLT_SizeTree *> trees(0);
        for (KLT_SizeTree *t : c.searched)
            trees.AddItemToTail(t);
        KLT_SizeFinder finder(nullptr, nullptr, nullptr);
        KLT_SearchReport search;
        ASSERT_EQ(finder.StartSearch(&report, &trees, &command, &search), 1);
        WaitWhileRunning(finder);
        ASSERT_EQ(finder.GetProcessStatus(), 1u);
        EXPECT_EQ(Hits(search), c.hits);
        std::set<std::string> further;
        KLT_SearchFilePool *pool = search.GetFilePool();
        for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
            if (pool->IsExtraLink(f)) {
                further.insert(pool->GetFilePath(f));
                EXPECT_EQ(pool->GetFileSize(f), 0u) << pool->GetFilePath(f);
            }
        EXPECT_EQ(further, c.further);
        EXPECT_EQ(search.GetResultFiles(), c.hits.size());
        EXPECT_EQ(search.GetResultSpace(), c.space);
        EXPECT_EQ(pool->GetTotalSize(), c.space);
        EXPECT_LE(finder.GetProgress(), 100u);
    }
}
