// Report-list statistics: grouping by host and input, the latest-report rule, the last report
// of a host and the host orders.
#include "KLT_SizeStats.h"

#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds small hand-made report lists to the statistics object and reads hosts, counts and totals
// back. Records turns Rec rows into report infos, keeps them alive and links them in the list that
// AddReportList takes. The last report and the space totals are read after UpdateStats, which the
// tests call once the list is added. The statistics hand back the very pointers that were put in,
// so a Records object has to stay alive while its results are read.
constexpr KLT_U64 GB = 1ull << 30;

struct Rec
{
    const char *host;
    const char *signature;
    KLT_U64 time;
    KLT_U64 space;
    KLT_U32 files = 1;
};

// The list holds raw pointers and owned holds the objects behind them. Both follow row order and
// ids count from 1, so At(2) is the report with id 3.
class Records
{
public:
    explicit Records(const std::vector<Rec> &recs)
    {
        KLT_U32 id = 1;
        for (const Rec &r : recs) {
            auto info = std::make_unique<KLT_SizeReportInfo>();
            info->SetReportId(id++);
            info->SetHostName(r.host);
            info->SetInputSignature(r.signature);
            info->SetInputDescription(r.signature);
            info->SetAbsTime(r.time);
            info->SetTotalSpace(r.space);
            info->SetTotalFiles(r.files);
            // Moving the unique_ptr afterwards leaves the info at the same address, so the pointer
            // in the list stays valid.
            list.AddItemToTail(info.get(), info->GetReportId());
            owned.push_back(std::move(info));
        }
    }
    KLT_SizeReportInfo *At(size_t i) { return owned[i].get(); }

    KLT_List<KLT_SizeReportInfo *> list;
    std::vector<std::unique_ptr<KLT_SizeReportInfo>> owned;
};

// Reads the names in list order and compares each item's key with its host's own name, so a sort
// that moved one without the other fails here.
std::vector<std::string> HostNames(KLT_SizeStats &stats)
{
    std::vector<std::string> names;
    for (auto *it = stats.GetHostList()->GetHead(); it; it = it->next) {
        EXPECT_STREQ(it->GetName(), it->GetValue()->GetHostName());
        names.push_back(it->GetValue()->GetHostName());
    }
    return names;
}

// The result stays null when the lookup stores nothing, which is why callers assert on it first.
KLT_SizeStatsHost *Host(KLT_SizeStats &stats, const char *name)
{
    KLT_SizeStatsHost *host = nullptr;
    stats.GetHostList()->GetItem(name, &host);
    return host;
}

TEST(SizeStats, TotalsPerHostAndInput)
{
    struct Case
    {
        const char *what;
        std::vector<Rec> recs;
        KLT_U32 hosts;
        KLT_U64 space;     // of host "a"
        KLT_U32 reports;   // of host "a"
    };
    // Space counts one report per input while the report count takes in each row: /d with 10 GB at
    // time 10 and 12 GB at time 20 gives 12 GB but 2 reports.
    const std::vector<Case> cases = {
        {"empty list", {}, 0, 0, 0},
        {"one input, newer counts", {{"a", "/d", 10, 10 * GB}, {"a", "/d", 20, 12 * GB}}, 1, 12 * GB, 2},
        {"newer listed first", {{"a", "/d", 20, 12 * GB}, {"a", "/d", 10, 10 * GB}}, 1, 12 * GB, 2},
        {"two inputs add", {{"a", "/d", 10, 5 * GB}, {"a", "/e", 10, 7 * GB}}, 1, 12 * GB, 2},
        {"equal times: first listed", {{"a", "/d", 10, 3 * GB}, {"a", "/d", 10, 4 * GB}}, 1, 3 * GB, 2},
        {"all times 0: last listed", {{"a", "/d", 0, 3 * GB}, {"a", "/d", 0, 4 * GB}}, 1, 4 * GB, 2},
        {"letter case makes hosts", {{"a", "/d", 1, 1 * GB}, {"A", "/d", 1, 2 * GB}}, 2, 1 * GB, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Records recs(c.recs);
        KLT_SizeStats stats;
        ASSERT_EQ(stats.AddReportList(&recs.list), 1);
        ASSERT_EQ(stats.UpdateStats(), 1);
        EXPECT_EQ(stats.SortHosts(KLT_STATS_SORT_SPACE_DESC), 1);
        EXPECT_EQ(stats.GetHostCount(), c.hosts);
        EXPECT_EQ(stats.GetReportCount(), c.recs.size());
        // Without hosts the lookup of "a" below would fail its assertion, so the empty case checks
        // the totals and moves on.
        if (!c.hosts) {
            EXPECT_EQ(stats.GetTotalSpace(), 0u);
            EXPECT_EQ(stats.GetTotalFiles(), 0u);
            continue;
        }
        KLT_SizeStatsHost *a = Host(stats, "a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetTotalSpace(), c.space);
        EXPECT_EQ(a->GetReportCount(), c.reports);
        KLT_U64 sum = 0;
        for (auto *it = stats.GetHostList()->GetHead(); it; it = it->next)
            sum += it->GetValue()->GetTotalSpace();
        EXPECT_EQ(stats.GetTotalSpace(), sum);
    }
}

TEST(SizeStats, LastReportOfHost)
{
    // Inputs /d and /e whose latest reports share a time: the later input's record wins.
    Records recs({{"a", "/d", 5, 1}, {"a", "/d", 30, 2}, {"a", "/e", 30, 3}, {"a", "/f", 7, 4}});
    KLT_SizeStats stats;
    ASSERT_EQ(stats.AddReportList(&recs.list), 1);
    KLT_SizeStatsHost *a = Host(stats, "a");
    ASSERT_NE(a, nullptr);
    // Starts as a non-null pointer, so the null check below proves that the failed call wrote to
    // it.
    KLT_SizeReportInfo *last = recs.At(0);
    EXPECT_EQ(a->GetLastReport(&last), 0) << "before UpdateStats";
    EXPECT_EQ(last, nullptr);
    ASSERT_EQ(stats.UpdateStats(), 1);
    ASSERT_EQ(a->GetLastReport(&last), 1);
    EXPECT_EQ(last, recs.At(2));
    EXPECT_EQ(a->GetInputCount(), 3u);
    // The first /d record, with space 1, is superseded by the one at time 30 and adds nothing: 2 +
    // 3 + 4 = 9.
    EXPECT_EQ(a->GetTotalSpace(), 2u + 3u + 4u);
}

TEST(SizeStats, SortModes)
{
    // Space and file counts have no ties, so each order is fully determined. Over b, a, c space
    // rises 1, 3, 5 GB as files fall 30, 20, 10, which is why modes 2 and 5 share an order.
    Records recs({{"b", "/d", 1, 1 * GB, 30}, {"c", "/d", 1, 5 * GB, 10}, {"a", "/d", 1, 3 * GB, 20}});
    KLT_SizeStats stats;
    ASSERT_EQ(stats.AddReportList(&recs.list), 1);
    ASSERT_EQ(stats.UpdateStats(), 1);
    const std::vector<std::pair<KLT_U32, std::vector<std::string>>> cases = {
        {0, {"a", "b", "c"}}, {1, {"c", "b", "a"}}, {2, {"b", "a", "c"}},
        {3, {"c", "a", "b"}}, {4, {"c", "a", "b"}}, {5, {"b", "a", "c"}},
    };
    for (const auto &[mode, order] : cases) {
        EXPECT_EQ(stats.SortHosts(mode), 1);
        EXPECT_EQ(HostNames(stats), order) << "mode " << mode;
    }
    // Lookups still find the hosts after a sort.
    Records more({{"a", "/d", 2, 9 * GB}});
    ASSERT_EQ(stats.AddReportList(&more.list), 1);
    EXPECT_EQ(stats.GetHostCount(), 3u);

    // The capture has to exist before the invalid call, or the message would not be counted.
    KLT_ReportCapture log;
    std::vector<std::string> before = HostNames(stats);
    EXPECT_EQ(stats.SortHosts(7), 0);
    EXPECT_EQ(HostNames(stats), before);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeStats::SortHosts: invalid sorting mode - 7"), 1u);
}

TEST(SizeStats, ManyHostsAndInputs)
{
    // First-match lookups over thousands of names (hashed, not a walk per record).
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back("host" + std::to_string(i % 2500));
    std::vector<Rec> recs;
    // Rec keeps bare c_str pointers, so names is filled completely first; growing it later could
    // move the strings. Each host gets one /x and one /y report of space 1, hence 2500 hosts and a
    // total of 5000.
    for (int i = 0; i < 5000; ++i)
        recs.push_back({names[i].c_str(), i < 2500 ? "/x" : "/y", static_cast<KLT_U64>(i), 1});
    Records records(recs);
    KLT_SizeStats stats;
    ASSERT_EQ(stats.AddReportList(&records.list), 1);
    ASSERT_EQ(stats.UpdateStats(), 1);
    EXPECT_EQ(stats.GetHostCount(), 2500u);
    EXPECT_EQ(stats.GetReportCount(), 5000u);
    EXPECT_EQ(stats.GetTotalSpace(), 5000u);
    ASSERT_EQ(stats.ClearAll(), 1);
    EXPECT_EQ(stats.GetHostCount(), 0u);
    EXPECT_EQ(stats.GetReportCount(), 5000u) << "counters stay";
}

} // namespace
