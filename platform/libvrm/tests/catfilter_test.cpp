// File filters of selected categories: the builders of the mode groups, the named rule lists of
// the batch export, failures that leave no half-built filter, and the rules a file operation
// gets from the analysis rules and the filter.
#include "KLT_CategoryFilter.h"
#include "KLT_CategoryNames.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Builder = int (*)(const tagKLT_CATEGORY_FILTER &, KLT_SearchRuleList *, KLT_SearchRuleSet *);

// Holds a rule set with two custom categories, "Logs" and "Pictures", in which mode 113 looks up
// its names. SetUp fills it anew for each test, so a test can count on exactly these two lists.
class CategoryFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KLT_SearchRuleFactory factory(nullptr, 1);
        KLT_SearchRule *rule = nullptr;
        for (const char *name : {"Logs", "Pictures"}) {
            // This list exists for one pass of the loop and serves to create the rule. What has to
            // last is registered in custom under the category name.
            KLT_SearchRuleList list(nullptr);
            ASSERT_EQ(list.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
            // The first letter picks the data: "log" for Logs, "png jpg" for Pictures. The
            // static_cast depends on the rule having been requested as KLT_RULE_TYPE_EXTENSION.
            static_cast<KLT_SearchRuleExt *>(rule)->SetExtData(name[0] == 'L' ? "log" : "png jpg");
            ASSERT_EQ(custom.AddRuleList(name, &factory, rule), 1);
        }
    }

    // Packs a mode and its names into the builders' input. The result points to the fixture's
    // custom set, so it must not outlive the test.
    tagKLT_CATEGORY_FILTER Input(KLT_U32 mode, std::vector<std::string> names)
    {
        tagKLT_CATEGORY_FILTER in;
        in.mode = mode;
        in.names = std::move(names);
        in.custom = &custom;
        return in;
    }

    KLT_SearchRuleSet custom{nullptr};
};

// Calls each builder directly and again through KLT_BuildCategoryFilter, and expects the same rule
// count both ways.
TEST_F(CategoryFilterTest, EachBuilderMakesOneRuleOfItsTypePerCategory)
{
    struct Case
    {
        Builder builder;
        KLT_U32 mode;
        std::vector<std::string> names;
        KLT_U32 type; // of every rule
        // Can be lower than the number of names, because an unknown name may be skipped without
        // failing the call: the three size names give 2 rules, as "Odd Files" matches no size
        // class.
        KLT_U32 rules;
    } cases[] = {
        {KLT_ClsBuildFilterExtension, 100, {"TXT", "NOEXT", "PDF  Files"}, KLT_RULE_TYPE_EXTENSION, 3},
        {KLT_ClsBuildFilterPlugin, 101, {"Music and Audio Files"}, KLT_RULE_TYPE_PLUGIN, 1},
        {KLT_ClsBuildFilterSize, 102, {"Zero-Length Files", "Huge Files (More Than 1 GB)", "Odd Files"}, KLT_RULE_TYPE_SIZE, 2},
        {KLT_ClsBuildFilterUser, 103, {"alice", ""}, KLT_RULE_TYPE_OWNER, 2},
        {KLT_ClsBuildFilterTime, 104, {"Created Today", "Created More Than 2 Weeks", "Created 3 - 6 Months"}, 9, 3},
        {KLT_ClsBuildFilterTime, 105, {"Last Modified in the Future"}, 10, 1},
        {KLT_ClsBuildFilterDate, 108, {"Last Modified Mar-2015"}, 17, 1},
        {KLT_ClsBuildFilterYear, 117, {"Created 2015"}, 16, 1},
        {KLT_ClsBuildFilterHour, 123, {"Last Accessed At 07:00-07:59"}, 28, 1},
        {KLT_ClsBuildFilterAttributes, 115, {"Hidden", "No Such Attribute"}, KLT_RULE_TYPE_ATTRIBUTES, 1},
        {KLT_ClsBuildFilterRules, 113, {"Logs", "Nobody's"}, KLT_RULE_TYPE_LIST, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        KLT_SearchRuleList out(nullptr);
        // Starts from logic 1 so that the 0 expected after the call proves the builder sets the
        // logic itself; a fresh list might have had that value anyway.
        out.SetRuleLogic(1);
        ASSERT_EQ(c.builder(Input(c.mode, c.names), &out, nullptr), 1);
        EXPECT_EQ(out.GetRuleLogic(), 0u);
        ASSERT_EQ(out.GetRuleCount(), c.rules);
        for (auto *it = out.GetRuleList()->GetHead(); it; it = it->next)
            EXPECT_EQ(it->GetValue()->GetRuleType(), c.type);
        // The same through the mode dispatch; another group's builder refuses the mode.
        KLT_SearchRuleList again(nullptr);
        EXPECT_EQ(KLT_BuildCategoryFilter(Input(c.mode, c.names), &again, nullptr), 1);
        EXPECT_EQ(again.GetRuleCount(), c.rules);
        // A builder of a foreign group is needed here: the size builder serves for all rows but
        // its own, which takes the user builder.
        Builder other = c.builder == KLT_ClsBuildFilterSize ? KLT_ClsBuildFilterUser : KLT_ClsBuildFilterSize;
        // The list still holds the rules of the dispatch call, so the count of 0 afterwards shows
        // that a refused mode also empties the output.
        EXPECT_EQ(other(Input(c.mode, c.names), &again, nullptr), 0);
        EXPECT_EQ(again.GetRuleCount(), 0u);
    }
}

TEST_F(CategoryFilterTest, AFailingNameOrAModeWithoutFilterLeavesNoRule)
{
    KLT_ReportCapture capture;
    struct Case
    {
        KLT_U32 mode;
        std::vector<std::string> names;
    } cases[] = {
        {107, {"Created Mar-2015", "Created Mrz-2015"}}, // an unknown month after a good one
        {104, {"Created Today", "Created Soon"}},
        {100, {"TXT", "   "}},
        {110, {"Created 3 Days Ago"}}, // days, directories, changes: no filter
        {116, {"/data"}},
        {114, {"Unchanged Files"}},
        {120, {"x"}},
    };
    for (const Case &c : cases) {
        KLT_SearchRuleList out(nullptr);
        KLT_SearchRuleSet set(nullptr);
        // In the rows with a good name first, such as "Created Mar-2015" before "Created
        // Mrz-2015", a rule could already have been added when the second name fails. The count of
        // 0 means that it is taken back.
        EXPECT_EQ(KLT_BuildCategoryFilter(Input(c.mode, c.names), &out, &set), 0) << c.mode;
        EXPECT_EQ(out.GetRuleCount(), 0u) << c.mode;
    }
    EXPECT_FALSE(KLT_HasCategoryFilter(110));
    EXPECT_TRUE(KLT_HasCategoryFilter(123));
}

TEST_F(CategoryFilterTest, TheBatchSetGetsOneNamedListPerCategoryButUnknownFiles)
{
    KLT_SearchRuleList out(nullptr);
    KLT_SearchRuleSet set(nullptr);
    ASSERT_EQ(KLT_BuildCategoryFilter(Input(113, {"Pictures", "Unknown Files", "Logs"}), &out, &set), 1);
    ASSERT_EQ(out.GetRuleCount(), 3u); // "Unknown Files": a NOR of both custom lists
    KLT_SearchRule *unknown = nullptr;
    // Rules follow the order of the names, so the second item belongs to "Unknown Files".
    auto *it = out.GetRuleList()->GetHead()->next;
    unknown = it->GetValue();
    EXPECT_EQ(static_cast<KLT_SearchRuleList *>(unknown)->GetRuleLogic(), 3u);
    EXPECT_EQ(static_cast<KLT_SearchRuleList *>(unknown)->GetRuleCount(), 2u);
    // Three rules but two named lists: "Unknown Files" takes part in the filter and is left out of
    // the batch set.
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_TRUE(set.IsRuleListExists("Pictures"));
    EXPECT_TRUE(set.IsRuleListExists("Logs"));
    EXPECT_FALSE(set.IsRuleListExists("Unknown Files"));

    KLT_SearchRuleSet sizes(nullptr);
    // "Odd Files" and "../x" match no size class, so neither leaves a list behind and the set ends
    // with one. The call still returns 1.
    ASSERT_EQ(KLT_BuildCategoryFilter(Input(102, {"Zero-Length Files", "Odd Files", "../x"}), &out, &sizes), 1);
    EXPECT_EQ(sizes.Count(), 1u);
    KLT_SearchRuleSet exts(nullptr);
    // For extensions the name itself is the criterion, so "../x" is accepted and becomes a list
    // name unchanged.
    ASSERT_EQ(KLT_BuildCategoryFilter(Input(100, {"../x", "TXT"}), &out, &exts), 1);
    EXPECT_TRUE(exts.IsRuleListExists("../x"));
}

TEST_F(CategoryFilterTest, OperationRulesMergeTheAnalysisRulesAndTheFilter)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    KLT_SearchRuleList analysis(nullptr);
    ASSERT_EQ(analysis.AddRule(&factory, KLT_RULE_TYPE_SIZE, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    KLT_SearchRuleList filter(nullptr);
    ASSERT_EQ(KLT_BuildCategoryFilter(Input(100, {"TXT", "LOG"}), &filter, nullptr), 1);
    KLT_SearchRuleList empty(nullptr);

    KLT_SearchRuleList out(nullptr);
    // With both sources filled and the flag at 1, the result nests two lists, analysis first and
    // filter second. A file has to pass the size rule and one of the two extensions.
    ASSERT_EQ(KLT_MergeOperationRules(&out, &analysis, &filter, 1, nullptr), 1);
    EXPECT_EQ(out.GetRuleLogic(), 1u); // both required
    ASSERT_EQ(out.GetRuleCount(), 2u);
    auto *first = static_cast<KLT_SearchRuleList *>(out.GetRuleList()->GetHead()->GetValue());
    auto *second = static_cast<KLT_SearchRuleList *>(out.GetRuleList()->GetHead()->next->GetValue());
    EXPECT_EQ(first->GetRuleCount(), 1u);
    EXPECT_EQ(second->GetRuleCount(), 2u);
    EXPECT_EQ(second->GetRuleLogic(), 0u);
    // Both nested lists share one parent, so their ids must differ.
    EXPECT_NE(first->GetRuleId(), second->GetRuleId());

    KLT_SearchRuleList only_analysis(nullptr), only_filter(nullptr), none(nullptr);
    // A flag of 0 leaves the filter out, even though it has rules.
    ASSERT_EQ(KLT_MergeOperationRules(&only_analysis, &analysis, &filter, 0, nullptr), 1);
    EXPECT_EQ(only_analysis.GetRuleCount(), 1u);
    // With one source empty there is no nesting: the count is 2, the filter's own rules, and not 1
    // for a wrapped list.
    ASSERT_EQ(KLT_MergeOperationRules(&only_filter, &empty, &filter, 1, nullptr), 1);
    EXPECT_EQ(only_filter.GetRuleCount(), 2u);
    // Nothing to merge is a success with an empty result, not an error.
    ASSERT_EQ(KLT_MergeOperationRules(&none, &empty, &filter, 0, nullptr), 1);
    EXPECT_EQ(none.GetRuleCount(), 0u);
}

} // namespace
