// Top lists: the bounded order with its ties and evictions, the directory walk with its chain
// pruning, the two-pass file walk with the filtered-only flag and the rule test, paths under
// "/", directories whose paths do not fit, owners; the thread: refused second start, stops
// between reports in the store and server modes, and the server mode's temporary copies.
#include "analyses_fixture.h"
#include "report_store_fixture.h"

#include "KLT_FileUser.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SearchRule.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace analyses_fixture;
namespace fs = std::filesystem;

namespace {

// Copies the paths from head to tail, which is from the smallest entry to the largest, so
// comparing the result also tests the order.
std::vector<std::string> Paths(const KLT_SizeDirList &list)
{
    std::vector<std::string> out;
    for (auto *e : list.GetDirList())
        out.push_back(e->path);
    return out;
}

std::vector<std::string> Paths(const KLT_SizeFileList &list)
{
    std::vector<std::string> out;
    for (auto *e : list.GetFileList())
        out.push_back(e->path);
    return out;
}

struct OrderCase
{
    const char *what;
    KLT_U32 max;
    std::vector<std::pair<const char *, KLT_U64>> offers;
    std::vector<const char *> expected; // head (smallest) to tail
};

TEST(TopListOrder, BoundedInsertionKeepsTiesAndEvicts)
{
    // In the first case 5, 1 and 7 fill the list as 1, 5, 7. Then 3 beats the head and pushes out
    // 1, and 9 pushes out 3, which leaves 5, 7, 9. A key equal to the head of a full list is
    // turned away, as "c" is in the second case. With a single entry a newcomer equals both head
    // and tail and goes to the front, so the head is compared before the tail.
    const std::vector<OrderCase> cases = {
        {"5 1 7 3 9 with maximum 3", 3, {{"5", 5}, {"1", 1}, {"7", 7}, {"3", 3}, {"9", 9}}, {"5", "7", "9"}},
        {"a full list rejects its smallest key", 2, {{"a", 10}, {"b", 20}, {"c", 10}}, {"a", "b"}},
        {"a newcomer goes before older equals", 5, {{"a", 5}, {"b", 5}}, {"b", "a"}},
        {"equal to the largest goes behind it", 5, {{"a", 5}, {"b", 7}, {"c", 7}}, {"a", "b", "c"}},
        {"ties at the head of a full list", 2, {{"a", 5}, {"b", 5}, {"c", 5}}, {"b", "a"}},
        {"equal in the middle goes first", 5, {{"a", 1}, {"b", 5}, {"c", 9}, {"d", 5}}, {"a", "d", "b", "c"}},
        {"evicted head, equals stay", 2, {{"a", 5}, {"b", 7}, {"c", 7}}, {"b", "c"}},
    };
    for (const OrderCase &c : cases) {
        KLT_SizeDirList list(nullptr, nullptr, nullptr);
        list.SetMaxDirCount(c.max);
        KLT_U64 largest = 0;
        for (auto &[name, key] : c.offers) {
            // The result is 1 also when a full list turns the entry away: a rejected directory is
            // not an error.
            ASSERT_EQ(list.AddDir(name, nullptr, 1, key, 0, 0), 1);
            largest = std::max(largest, key);
        }
        std::vector<std::string> want(c.expected.begin(), c.expected.end());
        EXPECT_EQ(Paths(list), want) << c.what;
        EXPECT_EQ(list.GetMaxSpace(), largest) << c.what;
    }
}

// root
//   /data (alice): a 100, b 50; chain/ -> mid/ -> end/ with big 1000; small/ with s 5
//   /:             top 7
class TopListWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KLT_UserInfo *user = nullptr;
        // The order matters: alice becomes owner 0 and the long name owner 1, the ids given to the
        // directories and files below.
        report.GetUserList()->AddUser("alice", &user);
        report.GetUserList()->AddUser(std::string(80, 'n').c_str(), &user);
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *data = w.AddDirectory(report.GetSizeTree(), "/data", 5, OwnedDir(0));
        AddFile(w, data, "a", 100, 0);
        AddFile(w, data, "b", 50, 1);
        KLT_SizeTree *chain = w.AddDirectory(data, "chain", 5, OwnedDir(1));
        KLT_SizeTree *mid = AddDir(w, chain, "mid");
        KLT_SizeTree *end = AddDir(w, mid, "end");
        AddFile(w, end, "big", 1000);
        KLT_SizeTree *small = AddDir(w, data, "small");
        AddFile(w, small, "s", 5);
        KLT_SizeTree *slash = AddDir(w, report.GetSizeTree(), "/");
        AddFile(w, slash, "top", 7);
        // Copied once the tree is complete. The files are 100, 50, 1000, 5 and 7 bytes, so the
        // report holds 5 files and 1162 bytes, of which 1155 are below /data.
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    }
    static KLT_SizeEntryInfo OwnedDir(KLT_U32 owner)
    {
        KLT_SizeEntryInfo info;
        info.ownerId = owner;
        return info;
    }

    KLT_SizeReport report{nullptr, nullptr, nullptr};
};

TEST_F(TopListWalk, DirectoriesPreOrderWithTheChainPrunedAtTheLargestEnd)
{
    KLT_SizeDirList list(nullptr, nullptr, nullptr);
    list.SetMaxDirCount(10);
    // The directory chain comes before mid and mid before end, each with 1000 bytes. Since /data
    // with 1155 is the largest entry, each newcomer goes before its older equal, and the three end
    // up in reverse order.
    ASSERT_EQ(list.DoProcessReport(&report, nullptr), 1);
    // Pre-order; equal keys below the largest go before the older ones. The chain is not at
    // the largest end here, so it stays whole.
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/data/small", "/", "/data/chain/mid/end", "/data/chain/mid",
                                                     "/data/chain", "/data"}));
    auto dirs = list.GetDirList();
    EXPECT_STREQ(dirs[5]->userName, "alice");
    // The count and the space cover the whole subtree: a, b, big and s, together 100 + 50 + 1000 +
    // 5 = 1155 bytes.
    EXPECT_EQ(dirs[5]->fileCount, 4u);
    EXPECT_EQ(dirs[5]->diskSpace, 1155u);
    EXPECT_EQ(std::string(dirs[4]->userName), std::string(63, 'n')); // 80 characters cut to 63
    EXPECT_EQ(list.GetTotalSpace(), report.GetTotalSpace());
    EXPECT_EQ(list.GetProcessedReports(), 1u);
    EXPECT_EQ(list.GetMaxSpace(), 1155u);

    // From /data the chain is the largest, behind a smaller entry: only its outermost stays.
    KLT_SizeDirList sub(nullptr, nullptr, nullptr);
    // The walk gets the subtree of /data, so /data itself is not listed. The total is then the
    // 1155 bytes of that subtree and not the 1162 of the report.
    KLT_SizeTree *data = Find(report.GetSizeTree(), "/data")->GetSubTree();
    ASSERT_EQ(sub.DoProcessReport(&report, data), 1);
    // Here chain has the largest key, so mid and end, which come after it with the same 1000
    // bytes, are the repeats that get pruned.
    EXPECT_EQ(Paths(sub), (std::vector<std::string>{"/data/small", "/data/chain"}));
    EXPECT_EQ(sub.GetTotalSpace(), 1155u);
    EXPECT_EQ(sub.GetMaxSpace(), 1000u);
}

TEST_F(TopListWalk, AnEmptyReportStillCountsItsSpace)
{
    KLT_SizeReport empty(nullptr, nullptr, nullptr);
    // The total is set without a single directory in the tree. The list has to take it from the
    // report, as there are no entries it could be summed from.
    empty.SetTotalSpace(42);
    KLT_SizeDirList list(nullptr, nullptr, nullptr);
    ASSERT_EQ(list.DoProcessReport(&empty, nullptr), 1);
    EXPECT_EQ(list.GetDirCount(), 0u);
    EXPECT_EQ(list.GetTotalSpace(), 42u);
    EXPECT_EQ(list.GetProcessedReports(), 1u);
}

TEST_F(TopListWalk, FilesJoinWithOneSlashAndKeepTheirOwners)
{
    KLT_SizeFileList list(nullptr, nullptr, nullptr, nullptr);
    list.SetMaxFileCount(3);
    ASSERT_EQ(list.DoProcessReport(&report, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/data/b", "/data/a", "/data/chain/mid/end/big"}));
    // The total covers the listed files only: 50 + 100 + 1000. The files of 5 and 7 bytes fell out
    // at the maximum of 3.
    EXPECT_EQ(list.GetTotalSize(), 1150u);
    EXPECT_EQ(list.GetMaxFileSize(), 1000u);
    EXPECT_EQ(std::string(list.GetFileList()[1]->userName), "alice");
    // No owner was given for "big", and it does not inherit one from its directories, although
    // chain and /data have owners.
    EXPECT_EQ(std::string(list.GetFileList()[2]->userName), "");

    // Without a call to SetMaxFileCount the default maximum holds, which is large enough for the
    // five files here.
    KLT_SizeFileList all(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(all.DoProcessReport(&report, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Paths(all).front(), "/data/small/s");
    EXPECT_NE(std::find(Paths(all).begin(), Paths(all).end(), "/top"), Paths(all).end()); // not "//top"
}

TEST_F(TopListWalk, FilteredOnlyKeepsMarkedFiles)
{
    KLT_SizeFileList list(nullptr, nullptr, nullptr, nullptr);
    // The third argument asks for files that carry the filter mark. No file has one yet, so the
    // walk succeeds with an empty list.
    ASSERT_EQ(list.DoProcessReport(&report, nullptr, 1, nullptr), 1);
    EXPECT_EQ(list.GetFileCount(), 0u); // the rule filter never ran
    Find(report.GetSizeTree(), "b")->SetFilterMark(1);
    // The same list is used again. The first pass left nothing in it, so "b" can come only from
    // this pass.
    ASSERT_EQ(list.DoProcessReport(&report, nullptr, 1, nullptr), 1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/data/b"}));
}

TEST_F(TopListWalk, NoRuleEvaluationBelowAFullListsHead)
{
    KLT_SearchRuleFactory factory{nullptr, 1};
    KLT_SearchRuleList rules{nullptr};
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(rules.AddRule(&factory, KLT_RULE_TYPE_FILE_NAME, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_NE);
    ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
    // One directory, files offered largest first: the third and later never reach the rules.
    KLT_SizeReport r(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(r.GetSizeTree());
        KLT_SizeTree *d = AddDir(w, r.GetSizeTree(), "/d");
        // Added from the smallest to the largest, because the tree lists its newest entry first
        // and so hands out 6, 5, 4, 3, 2, 1.
        for (KLT_U64 size : {1, 2, 3, 4, 5, 6})
            AddFile(w, d, ("f" + std::to_string(size)).c_str(), size);
    }
    std::vector<KLT_U64> order;
    for (auto *it = Find(r.GetSizeTree(), "/d")->GetSubTree()->GetFirstItem(); it; it = it->GetNext())
        order.push_back(it->GetSize());
    // The count below depends on this order. If the tree listed its entries otherwise, the test
    // would stop here with the reason and not with a puzzling number of evaluations.
    ASSERT_EQ(order.front(), 6u) << "entries are listed newest first";
    KLT_SizeFileList list(nullptr, nullptr, nullptr, nullptr);
    list.SetMaxFileCount(2);
    ASSERT_EQ(list.DoProcessReport(&r, nullptr, 0, &rules), 1);
    // The files of 6 and 5 bytes are tested and fill the list. From then on the head is 5, and the
    // files of 4, 3, 2 and 1 bytes are turned away by size before the rule is asked.
    EXPECT_EQ(list.GetEvaluations(), 2u);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/d/f5", "/d/f6"}));
}

TEST(TopListWalkPath, PathsOfAnyLengthAreListedWhole)
{
    // /deep/x.../x...: 40 levels of 200 bytes (paths over 8,000 bytes) between two siblings,
    // with the largest file and the largest directories at the bottom.
    KLT_SizeReport r(nullptr, nullptr, nullptr);
    std::string deepest = "/deep";
    {
        KLT_SizeTreeWriter w(r.GetSizeTree());
        KLT_SizeTree *deep = AddDir(w, r.GetSizeTree(), "/deep");
        // The directories "first" and "last" enclose the long chain. Their paths come out right
        // only if the walk returns to /deep correctly after the deepest level.
        AddFile(w, AddDir(w, deep, "first"), "a", 5);
        KLT_SizeTree *level = deep;
        for (int i = 1; i <= 40; ++i) {
            // The names have 199 bytes up to level 9 and 200 from level 10. With a slash for each
            // level and "/deep" the deepest path has 5 + 9 * 200 + 31 * 201 = 8036 bytes.
            std::string name = "L" + std::to_string(i) + std::string(197, 'x');
            level = AddDir(w, level, name.c_str());
            deepest += "/" + name;
            if (i == 20)
                AddFile(w, level, "middle", 3);
        }
        AddFile(w, level, "big", 1000);
        AddFile(w, AddDir(w, level, "below"), "big-too", 2000);
        AddFile(w, AddDir(w, deep, "last"), "z", 7);
    }
    KLT_ReportCapture capture;
    KLT_SizeDirList dirs(nullptr, nullptr, nullptr);
    dirs.SetMaxDirCount(1000);
    ASSERT_EQ(dirs.DoProcessReport(&r, nullptr), 1);
    std::vector<std::string> dirPaths = Paths(dirs);
    // Nothing is pruned, because /deep with 3015 bytes is larger than its first level: the files
    // in "first" and "last" add 12 bytes to it. No level of the chain therefore stands at the
    // largest end.
    EXPECT_EQ(dirPaths.size(), 44u); // /deep, first, last, the 40 levels and below
    EXPECT_EQ(std::count(dirPaths.begin(), dirPaths.end(), deepest + "/below"), 1);
    EXPECT_EQ(std::count(dirPaths.begin(), dirPaths.end(), "/deep/last"), 1);

    KLT_SizeFileList files(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(files.DoProcessReport(&r, nullptr, 0, nullptr), 1);
    std::vector<std::string> filePaths = Paths(files);
    ASSERT_EQ(filePaths.size(), 5u);
    // From the smallest up, the sizes are 3, 5, 7, 1000 and 2000, so the two deepest files hold
    // the last two places. Together they give the total of 3015.
    EXPECT_EQ(filePaths[3], deepest + "/big");
    EXPECT_EQ(filePaths[4], deepest + "/below/big-too");
    EXPECT_GT(filePaths[3].size(), 8000u);
    EXPECT_EQ(files.GetTotalSize(), 3015u);

    // A rule on the whole path picks the files below the 30th level only.
    KLT_SearchRuleList rules(nullptr);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(rules.AddRule(&factory, KLT_RULE_TYPE_FULL_NAME, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_CS);
    // The slash before and the "x" after the number tie the text to the start of one directory
    // name, so only level 30 matches. The file "middle" is on level 20 and does not have that
    // level in its path.
    static_cast<KLT_SearchRuleText *>(rule)->SetText("/L30x");
    ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
    KLT_SizeFileList ruled(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(ruled.DoProcessReport(&r, nullptr, 0, &rules), 1);
    EXPECT_EQ(Paths(ruled), (std::vector<std::string>{deepest + "/big", deepest + "/below/big-too"}));
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ""), 0u);
}

TEST_F(TopListWalk, OwnersAreLookedUpOnlyForLocalPaths)
{
    char host[260];
    KLT_SizeReport local(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(local.GetSizeTree());
        KLT_SizeTree *etc = AddDir(w, local.GetSizeTree(), "/etc");
        AddFile(w, etc, "hostname", 10);
    }
    // The path /etc/hostname may well exist on this machine too, but the report names another
    // host. An owner read from the local disk would belong to a different file.
    local.SetHostName("elsewhere");
    KLT_SizeFileList remote(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(remote.DoProcessReport(&local, nullptr, 0, nullptr), 1);
    ASSERT_EQ(remote.DoUpdateUserNames(), 1);
    EXPECT_STREQ(remote.GetFileList()[0]->userName, ""); // a report of another host: "---"

    ASSERT_EQ(KLT_GetHostName(host, sizeof host), 1);
    // Now the report carries the name of this machine, so its paths count as local. The owner of
    // /etc is read from the file system, which is why root is expected although the tree names no
    // owner.
    local.SetHostName(host);
    KLT_SizeDirList dirs(nullptr, nullptr, nullptr);
    ASSERT_EQ(dirs.DoProcessReport(&local, nullptr), 1);
    ASSERT_EQ(dirs.DoUpdateUserNames(), 1);
    EXPECT_STREQ(dirs.GetDirList()[0]->userName, "root");
    EXPECT_EQ(dirs.GetOwnerProgress(), 100u);

    KLT_SizeFileList failing(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(failing.DoProcessReport(&local, nullptr, 0, nullptr), 1);
    // The switch is global and not part of the list. It is set back right after the call, or later
    // owner lookups in this process would fail as well.
    KLT_SetUserDatabaseFailure(1);
    EXPECT_EQ(failing.DoUpdateUserNames(), 0);
    KLT_SetUserDatabaseFailure(0);
}

TEST_F(TopListWalk, ASecondStartWhileRunningChangesNothing)
{
    // The test keeps a plain pointer to the rule after the rule list has adopted it, to open the
    // gate later. The rule list is declared before the file list and so outlives it.
    auto *gate = new GateRule();
    KLT_SearchRuleList rules{nullptr};
    ASSERT_EQ(rules.AdoptRule(gate, KLT_NO_ID), 1);
    ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
    KLT_SizeFileList list(nullptr, nullptr, nullptr, "Largest");
    ASSERT_EQ(list.StartProcess(&report, nullptr, 10, 0, &rules), 1);
    // Waits until the thread is inside the rule test. It cannot end before Release, so the second
    // start is sure to meet a running pass.
    ASSERT_TRUE(gate->WaitEntered());
    KLT_ReportCapture capture;
    EXPECT_EQ(list.StartProcess(&report, nullptr, 1, 0, nullptr), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeFileList::StartProcess: already running."), 1u);
    // The status is 11 while the thread runs and 10 after ClearAll. At the end it is 1 for
    // success, 22 when some reports were passed over and 0 for failure.
    EXPECT_EQ(list.GetProcessStatus(), 11u);
    gate->Release();
    WaitWhileRunning(list);
    EXPECT_EQ(list.GetProcessStatus(), 1u);
    // The refused start asked for a maximum of 1. The five files show that it did not replace the
    // 10 of the pass under way.
    EXPECT_EQ(list.GetFileCount(), 5u); // the maximum of the first start holds
    EXPECT_EQ(list.GetReportProgress(), 100u);
    EXPECT_EQ(list.GetMode(), 0u);
    list.ClearAll();
    EXPECT_EQ(list.GetProcessStatus(), 10u);
    EXPECT_EQ(list.GetFileCount(), 0u);
}

// Five stored reports; the second holds a file named "gate" whose rule test waits for the
// stop event.
class TopListStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(store.Init(), 1);
        for (KLT_U32 k = 1; k <= 5; ++k) {
            KLT_SizeReport r(&env.config, env.user.get(), &env.params);
            FillSmallReport(r, {}, k, 0);
            {
                KLT_SizeTreeWriter w(r.GetSizeTree());
                KLT_SizeTree *d = AddDir(w, r.GetSizeTree(), ("/r" + std::to_string(k)).c_str());
                AddFile(w, d, k == 2 ? "gate" : "file", 1000 * k);
            }
            // The totals are set by hand and count just the file added here: 1000 bytes for the
            // first report up to 5000 for the fifth.
            r.SetTotalFiles(1);
            r.SetTotalSpace(1000 * k);
            KLT_U32 id = KLT_NO_ID;
            ASSERT_EQ(store.AddReport(nullptr, &r, &id, nullptr), 1);
            auto info = std::make_unique<KLT_SizeReportInfo>();
            info->SetReportId(id);
            // The list holds plain pointers while infos owns the records. Moving the unique_ptr
            // does not move the record, so the pointer stays valid.
            records.AddItemToTail(info.get(), id);
            infos.push_back(std::move(info));
        }
    }

    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    KLT_List<KLT_SizeReportInfo *> records;
    std::vector<std::unique_ptr<KLT_SizeReportInfo>> infos;
};

// Waits in the rule test of a file named "gate" until the watched stop event is set.
class StopGate : public GateRule
{
public:
    int Match(const tagKLT_RULE_FILE &file) const override
    {
        // Only the file "gate" waits. The file of the first report passes at once, so the walk is
        // sure to reach the second report.
        if (std::string(file.fileName) == "gate")
            return GateRule::Match(file);
        return 1;
    }
    KLT_SearchRule *Clone() const override { return new StopGate(); }
};

TEST_F(TopListStore, AStopAfterTheSecondReportKeepsTwoReports)
{
    auto *gate = new StopGate();
    KLT_SearchRuleList rules{nullptr};
    ASSERT_EQ(rules.AdoptRule(gate, KLT_NO_ID), 1);
    ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1);
    KLT_SizeFileList list(&env.config, env.user.get(), &env.params, nullptr);
    // The event is given to the gate before the start, since the thread can reach the file "gate"
    // as soon as it runs.
    gate->Watch(list.GetStopEvent());
    ASSERT_EQ(list.StartProcess(&store, &records, 100, &rules), 1);
    ASSERT_TRUE(gate->WaitEntered());
    // The thread is inside the second report at this moment. The stop also opens the gate, so no
    // Release is needed.
    list.GetStopEvent()->Set();
    WaitWhileRunning(list);
    EXPECT_EQ(list.GetProcessStatus(), 1u);
    // Two of five reports are 40 %. The report under way is finished and its file listed, because
    // the stop takes effect between reports; the status is still 1, as for a full run.
    EXPECT_EQ(list.GetReportProgress(), 40u);
    EXPECT_EQ(list.GetProcessedReports(), 2u);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/r1/file", "/r2/gate"}));

    // The directory list over all five.
    KLT_SizeDirList dirs(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(dirs.StartProcess(&store, &records, 3), 1);
    WaitWhileRunning(dirs);
    EXPECT_EQ(dirs.GetProcessStatus(), 1u);
    EXPECT_EQ(Paths(dirs), (std::vector<std::string>{"/r3", "/r4", "/r5"}));
    // The total counts all five reports, 1000 + 2000 + 3000 + 4000 + 5000, although /r1 and /r2
    // fell out at the maximum of 3.
    EXPECT_EQ(dirs.GetTotalSpace(), 15000u);
    EXPECT_EQ(dirs.GetProgress(), 100u);
    EXPECT_EQ(dirs.GetStatusString(), "Please Wait, Analyzing Directories ...");
}

// A listed report that does not load is named and passed over: the list holds the others and
// the run ends with status 22; with none that loads it fails.
TEST_F(TopListStore, AReportThatDoesNotLoadIsPassedOver)
{
    auto info = std::make_unique<KLT_SizeReportInfo>();
    info->SetReportId(999);
    records.AddItemToTail(info.get(), 999u);
    KLT_ReportCapture capture;
    KLT_SizeDirList dirs(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(dirs.StartProcess(&store, &records, 10), 1);
    WaitWhileRunning(dirs);
    EXPECT_EQ(dirs.GetProcessStatus(), 22u);
    // The maximum passed is 10 as well, so the two directories of each of the five reports just
    // fit.
    EXPECT_EQ(dirs.GetDirCount(), 10u); // /data and /rN of the five stored reports
    EXPECT_EQ(dirs.GetOwnerProgress(), 100u);
    ASSERT_EQ(dirs.GetSkippedReports().size(), 1u);
    EXPECT_EQ(dirs.GetSkippedReports()[0].id, 999u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeDirList::DoProcessReportManager: cannot load report - 999 (not in the "
                                           "store), passed over"),
              1u);

    KLT_List<KLT_SizeReportInfo *> none;
    none.AddItemToTail(info.get(), 999u);
    dirs.ClearAll();
    ASSERT_EQ(dirs.StartProcess(&store, &none, 10), 1);
    WaitWhileRunning(dirs);
    // One report that loads is enough for status 22; with none the pass ends with 0. The list was
    // cleared before this start, so nothing of the first pass counts.
    EXPECT_EQ(dirs.GetProcessStatus(), 0u);
    EXPECT_EQ(dirs.GetOwnerProgress(), 0u); // owners not looked up
    EXPECT_EQ(dirs.GetRepStatus(), 5u);
    EXPECT_EQ(dirs.GetStatusString(), "Operation Failed");
}

// A pass whose thread has failed before its start returns still says it failed, not what it was doing.
TEST_F(TopListStore, APassFailedBeforeItsStartReturnsSaysSo)
{
    // Its start returns only once the thread has ended.
    struct EndedBeforeStartReturns : KLT_SizeDirList
    {
        using KLT_SizeDirList::KLT_SizeDirList;
        int Lock(KLT_U32 *error) override
        {
            const int started = KLT_SizeDirList::Lock(error);
            // Loops while the status says running. If the base could not start the thread, there
            // is nothing to wait for and the result goes back at once.
            while (started && GetProcessStatus() == 11)
                std::this_thread::yield();
            return started;
        }
    };
    auto info = std::make_unique<KLT_SizeReportInfo>();
    info->SetReportId(999);
    KLT_List<KLT_SizeReportInfo *> none;
    none.AddItemToTail(info.get(), 999u);
    KLT_ReportCapture capture;
    EndedBeforeStartReturns dirs(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(dirs.StartProcess(&store, &none, 10), 1);
    // No wait is needed, as the start has already seen the thread end. What StartProcess does
    // after Lock must not put its "please wait" state over the failure that the thread left.
    EXPECT_EQ(dirs.GetProcessStatus(), 0u);
    EXPECT_EQ(dirs.GetRepStatus(), 5u);
    EXPECT_EQ(dirs.GetStatusString(), "Operation Failed");
}

// Serves report files of a directory as a server would.
class FakeSource : public KLT_ReportSource
{
public:
    // Returns 0 for an id that is not served. Otherwise the name carries the id, which
    // DownloadFile reads back from it to find the local file.
    int GetReportFileName(KLT_U32 report_id, char *buffer, KLT_U32 size, const std::atomic<bool> *) override
    {
        if (!files.count(report_id))
            return 0;
        std::snprintf(buffer, size, "/srv/reports/%u.msr", report_id);
        return 1;
    }
    int DownloadFile(const char *remote, const char *local, int, KLT_U32 *detail, const std::atomic<bool> *) override
    {
        // Noted before the outcome is known, so the copies of failed downloads are checked for
        // deletion as well.
        locals.push_back(local);
        KLT_U32 id = 0;
        std::sscanf(remote, "/srv/reports/%u.msr", &id);
        if (failDownload) {
            *detail = 5;
            // Leaves a started file behind, as a broken transfer would, so the test can tell
            // whether the list deletes it after a failure too.
            std::ofstream(local) << "partial";
            return 0;
        }
        fs::copy_file(files[id], local, fs::copy_options::overwrite_existing);
        return 1;
    }
    std::map<KLT_U32, std::string> files;
    std::vector<std::string> locals;
    bool failDownload = false;
};

TEST(TopListServer, TemporaryCopiesAreDeletedOnEveryPath)
{
    ReportStoreEnv env;
    FakeSource source;
    KLT_List<KLT_SizeReportInfo *> records;
    std::vector<std::unique_ptr<KLT_SizeReportInfo>> infos;
    char host[260];
    ASSERT_EQ(KLT_GetHostName(host, sizeof host), 1);
    for (KLT_U32 id : {7u, 8u}) {
        KLT_SizeReport r(&env.config, env.user.get(), &env.params);
        FillSmallReport(r, {}, id, 2);
        r.SetHostName(host); // claims this host: still no local owner lookups
        std::string path = env.Path("served" + std::to_string(id) + ".msr");
        KLT_U32 error = 0;
        // The reports are saved as real files, so a downloaded copy goes through the normal
        // loading of a report file.
        ASSERT_EQ(r.Save(path.c_str(), nullptr, nullptr, &error), 1);
        source.files[id] = path;
        infos.push_back(std::make_unique<KLT_SizeReportInfo>());
        infos.back()->SetReportId(id);
        records.AddItemToTail(infos.back().get(), id);
    }
    KLT_SizeFileList list(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_EQ(list.StartProcess(&source, &records, 10, nullptr), 1);
    WaitWhileRunning(list);
    EXPECT_EQ(list.GetProcessStatus(), 1u);
    EXPECT_EQ(list.GetFileCount(), 4u);
    // The names stay empty although the reports carry the name of this host: in server mode the
    // paths belong to the server, and the local disk says nothing about their owners.
    for (auto *e : list.GetFileList())
        EXPECT_STREQ(e->userName, "");
    ASSERT_EQ(source.locals.size(), 2u);
    char temp[4096];
    ASSERT_EQ(KLT_GetTempDir(temp, sizeof temp, 1), 1);
    for (auto &local : source.locals) {
        // The copies lie directly in the temporary directory and are gone once the pass has ended.
        EXPECT_EQ(fs::path(local).parent_path(), fs::path(temp));
        EXPECT_FALSE(fs::exists(local)) << local;
    }
    // The mask keeps the nine permission bits, and the result has to be 0700: other users can
    // neither list the directory nor open the copies while a pass runs.
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);

    // Failed downloads: each report passed over, none left, the run failed.
    source.locals.clear();
    source.failDownload = true;
    list.ClearAll();
    KLT_ReportCapture capture;
    ASSERT_EQ(list.StartProcess(&source, &records, 10, nullptr), 1);
    WaitWhileRunning(list);
    EXPECT_EQ(list.GetProcessStatus(), 0u);
    // A failed download is logged twice: here with the remote name and the error code 5 from the
    // source, and below as a report that was passed over. The file names hold the id, so each
    // message is counted for report 7 alone.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR,
                            "KLT_SizeFileList::DoProcessReportList: Cannot download report file (ERR:5) - "
                            "/srv/reports/7.msr"),
              1u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeFileList::DoProcessReportList: cannot load report - 7 (cannot be "
                                           "downloaded (ERR:5)), passed over"),
              1u);
    ASSERT_EQ(source.locals.size(), 2u);
    for (auto &local : source.locals)
        EXPECT_FALSE(fs::exists(local)) << local;

    // A damaged file: passed over, the other report's files listed.
    source.locals.clear();
    source.failDownload = false;
    list.ClearAll();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next start. Its text has 12 bytes, the position named in the reason below.
    std::ofstream(source.files[7], std::ios::binary | std::ios::trunc) << "not a report";
    ASSERT_EQ(list.StartProcess(&source, &records, 10, nullptr), 1);
    WaitWhileRunning(list);
    // The status is 22 and not 0, because report 8 still loads and gives its two files.
    EXPECT_EQ(list.GetProcessStatus(), 22u);
    EXPECT_EQ(list.GetFileCount(), 2u);
    ASSERT_EQ(list.GetSkippedReports().size(), 1u);
    EXPECT_EQ(list.GetSkippedReports()[0].why, "cut short: the file ends at byte 12, inside the file header");
    ASSERT_EQ(source.locals.size(), 2u);
    for (auto &local : source.locals)
        EXPECT_FALSE(fs::exists(local)) << local;
}

} // namespace
