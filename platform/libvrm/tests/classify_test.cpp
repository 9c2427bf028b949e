/*
 * Checks that classifying a size report and filtering by category name agree with each other. The
 * fixture generates a report and keeps a flat list of its files; the classifier counts the files
 * into named categories, and rules built from those names are run over the flat list to reach the
 * same counts. Further tests cover the classifier's state between passes, the grammar of category
 * names, and the sorted tables and charts made from a category report. Ages depend on a pinned
 * clock, so SetUp must fix it before anything is classified or evaluated.
 */
#include "classify_fixture.h"

#include "KLT_CatReport.h"
#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeClassifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace classify_fixture;

namespace {

// Gives each test a generated report, the flat list of the same files for computing expected
// results, and a set of two custom categories for mode 113.
class ClassifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The generated stamps are relative to a fixed date, so the rule clock must stand at that
        // same instant. With the real time, a file meant as "Today" would drift into an older
        // category.
        FixClock();
        files = BuildReport(report);
        // Two disjoint custom categories: log files, and big files that are not logs.
        KLT_SearchRuleFactory factory(nullptr, 1);
        KLT_SearchRuleList logs(nullptr);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(logs.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("log");
        ASSERT_EQ(custom.AddRuleList("Log Files", &factory, rule), 1);
        KLT_SearchRuleList big(nullptr);
        // Logic 1 demands both rules: the size has to be above the limit and the extension must
        // not be log. The second condition keeps the two categories disjoint, which the partition
        // test needs, since it expects one match per file.
        big.SetRuleLogic(1);
        ASSERT_EQ(big.AddRule(&factory, KLT_RULE_TYPE_SIZE, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(1);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetUnit(2);
        ASSERT_EQ(big.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_NE);
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("log");
        KLT_SearchRuleList *bigList = nullptr;
        // Registers an empty list under the name first, then fetches it and fills it with
        // SetContent. That way the category receives both rules together with their logic.
        ASSERT_EQ(custom.AddRuleList("Big Files", &factory, nullptr), 1);
        ASSERT_EQ(custom.GetRuleList("Big Files", &bigList), 1);
        ASSERT_EQ(bigList->SetContent(&big), 1);
    }
    // The rule clock is shared by the whole process, so the pinned time is withdrawn before
    // another test runs.
    void TearDown() override { VRM_SetRuleNow(0); }

    KLT_SizeReport report{nullptr, nullptr, nullptr};
    std::vector<GeneratedFile> files;
    KLT_SearchRuleSet custom{nullptr};
};

// Collects the categories of the classifier's hash. The order is that of the buckets, not of the
// names, and a bucket may be null. The pointers still belong to the classifier, so use them before
// its next ClearAll.
std::vector<tagKLT_CLS_CATEGORY *> Categories(KLT_SizeClassifier &c)
{
    std::vector<tagKLT_CLS_CATEGORY *> out;
    auto *hash = c.GetCatHash();
    for (KLT_U32 b = 0; b < hash->BucketCount(); ++b)
        if (auto *bucket = hash->GetBucket(b))
            for (auto *it = bucket->GetHead(); it; it = it->next)
                out.push_back(it->GetValue());
    return out;
}

// Leaves out 120, which DoClassify refuses, and the gap from 127 to 129.
const KLT_U32 kAllModes[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116,
                             117, 118, 119, 121, 122, 123, 124, 125, 126, 130, 131, 132, 133, 134};

// Tells for which of the modes above VRM_AddCategoryRule can build a rule. This is wider than the
// file filters of KLT_BuildCategoryFilter: modes 110 and 116 have rules here and no filter there.
bool HasFilters(KLT_U32 mode) { return mode <= 113 || mode == 115 || mode == 116 || (mode >= 117 && mode <= 123); }

// For each mode, first checks that the category counts add up to the tree totals, then turns each
// category name back into a rule and checks that it picks the same files.
TEST_F(ClassifyTest, EveryModePartitionsTheFilesAndEveryNameFiltersItsCategory)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, &custom);
    ASSERT_EQ(classifier.Init(), 1);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_FileTask task(1);
    const KLT_SizeTree *tree = report.GetSizeTree();
    for (KLT_U32 mode : kAllModes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // Needed before a change of mode, because the classifier refuses a second mode while it
        // still holds counts of the first.
        ASSERT_EQ(classifier.ClearAll(), 1);
        ASSERT_EQ(classifier.DoClassify(&report, mode, 0, nullptr, nullptr), 1);
        EXPECT_EQ(classifier.GetClsMode(), mode);
        EXPECT_EQ(classifier.GetTotalFiles(), tree->GetTotalFiles());
        EXPECT_EQ(classifier.GetTotalSpace(), tree->GetTotalSpace());
        std::vector<tagKLT_CLS_CATEGORY *> cats = Categories(classifier);
        EXPECT_EQ(cats.size(), classifier.GetCatCount());
        KLT_U32 files_sum = 0;
        KLT_U64 space_sum = 0;
        for (auto *cat : cats) {
            files_sum += cat->files;
            space_sum += cat->space;
            // Categories are not pre-built here, so one without files would be a counting error.
            EXPECT_GT(cat->files, 0u) << cat->name;
        }
        EXPECT_EQ(files_sum, files.size());
        EXPECT_EQ(space_sum, tree->GetTotalSpace());
        if (!HasFilters(mode))
            continue;
        // The rule built from each name selects exactly the files of its category.
        std::vector<int> hits(files.size(), 0);
        for (auto *cat : cats) {
            KLT_SearchRuleList rules(nullptr);
            KLT_SearchRule *rule = nullptr;
            ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, mode, cat->name, &custom, &rule), 1) << cat->name;
            ASSERT_NE(rule, nullptr) << cat->name;
            // Init has to come after the rule is added and before the list is evaluated.
            ASSERT_EQ(rules.Init(nullptr, nullptr, nullptr), 1) << cat->name;
            KLT_U32 matched = 0;
            KLT_U64 space = 0;
            for (size_t i = 0; i < files.size(); ++i) {
                // One task object serves the whole loop and is filled again for each pair of
                // category and file.
                FillTask(report, files[i], &task);
                KLT_U32 detail = 0;
                if (VRM_EvaluateRules(&rules, &task, nullptr, 0, &detail)) {
                    ++matched;
                    space += files[i].info.size;
                    ++hits[i];
                }
            }
            // Count and space are compared separately, because two wrong files could cancel out in
            // the count but hardly in the sizes.
            EXPECT_EQ(matched, cat->files) << cat->name;
            EXPECT_EQ(space, cat->space) << cat->name;
        }
        // Matching totals could still hide one file taken twice and another missed. Counting hits
        // per file rules that out: each must be selected by one category and no other.
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(hits[i], 1) << files[i].dir << "/" << files[i].name;
    }
}

// Totals grow over repeated passes of one mode and start from zero again after ClearAll.
TEST_F(ClassifyTest, ClassificationAccumulatesUntilCleared)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.DoClassify(&report, KLT_CLS_SIZE, 0, nullptr, nullptr), 1);
    KLT_U32 cats = classifier.GetCatCount();
    ASSERT_EQ(classifier.DoClassify(&report, KLT_CLS_SIZE, 0, nullptr, nullptr), 1);
    // The second pass doubles the files, from 520 to 1040 with the fixture's 13 directories of 40,
    // while the category count stays the same because the names repeat.
    EXPECT_EQ(classifier.GetTotalFiles(), 2 * files.size());
    EXPECT_EQ(classifier.GetCatCount(), cats);
    {
        KLT_ReportCapture capture;
        // Refused because size counts are present; the next call is refused for the mode 120
        // itself. Neither may touch the totals already gathered.
        EXPECT_EQ(classifier.DoClassify(&report, KLT_CLS_EXTENSION, 0, nullptr, nullptr), 0);
        EXPECT_EQ(classifier.DoClassify(&report, 120, 0, nullptr, nullptr), 0);
        EXPECT_EQ(classifier.GetTotalFiles(), 2 * files.size());
    }
    ASSERT_EQ(classifier.ClearAll(), 1);
    EXPECT_EQ(classifier.GetTotalFiles(), 0u);
    ASSERT_EQ(classifier.DoClassify(&report, KLT_CLS_EXTENSION, 0, nullptr, nullptr), 1);
}

// A file can reach the classifier from a stored tree or one at a time as a file task. Both ways
// must produce the same names, counts and sizes.
TEST_F(ClassifyTest, ScannedFilesClassifyAsTheStoredTree)
{
    KLT_SizeClassifier stored(nullptr, nullptr, nullptr, nullptr);
    KLT_SizeClassifier scanned(nullptr, nullptr, nullptr, nullptr);
    KLT_FileTask task(1);
    for (KLT_U32 mode : {KLT_CLS_EXTENSION, KLT_CLS_FILE_TYPE, KLT_CLS_USER, KLT_CLS_MDATE, KLT_CLS_ATTRIBUTES}) {
        stored.ClearAll();
        scanned.ClearAll();
        ASSERT_EQ(stored.DoClassify(&report, mode, 0, nullptr, nullptr), 1);
        for (const auto &f : files) {
            FillTask(report, f, &task);
            ASSERT_EQ(scanned.ClassifyFile(&task, mode), 1);
        }
        // Maps keyed by name make the comparison independent of the order in which the hash
        // returns the categories.
        std::map<std::string, std::pair<KLT_U32, KLT_U64>> a, b;
        for (auto *c : Categories(stored))
            a[c->name] = {c->files, c->space};
        for (auto *c : Categories(scanned))
            b[c->name] = {c->files, c->space};
        EXPECT_EQ(a, b) << "mode " << mode;
    }
}

// The rules limit which files are counted, while the mode decides how they are grouped: here music
// files by file type, grouped by extension.
TEST_F(ClassifyTest, RuleListLimitsThePass)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleList rules(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, KLT_CLS_FILE_TYPE, "Music and Audio Files", nullptr, &rule), 1);
    ASSERT_EQ(classifier.DoClassify(&report, KLT_CLS_EXTENSION, 0, &rules, nullptr), 1);
    std::vector<tagKLT_CLS_CATEGORY *> cats = Categories(classifier);
    // Song.MP3 is the one audio name in the generated set, so a single category remains.
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_STREQ(cats[0]->name, "MP3");
    // The expected count comes from the file names alone, without the classifier. The length test
    // in the loop comes first because size() - 4 would wrap around for a shorter name.
    KLT_U32 expected = 0;
    for (const auto &f : files)
        expected += f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".MP3") == 0;
    EXPECT_EQ(classifier.GetTotalFiles(), expected);
}

// Checks the translation of category names into rule type, operator and values, and then which
// names are skipped and which are errors.
TEST_F(ClassifyTest, NamesOfTheFilterGrammarBecomeTheirRules)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    struct NumberCase
    {
        KLT_U32 mode;
        const char *name;
        KLT_U32 type, op;
        // Ages are in days: 2 weeks become 14, 3 to 6 months become 90 and 180 at 30 days each, 2
        // years become 730. Size ranges include both ends, so the class up to 1 GB stops at
        // 1073741823, one byte before the next class begins.
        KLT_U64 value, value2;
    };
    const NumberCase numbers[] = {
        {104, "Created More Than 2 Weeks", KLT_RULE_TYPE_CREATION_AGE, KLT_OP_GT, 14, 0},
        {105, "Last Modified 3 - 6 Months", KLT_RULE_TYPE_MODIFICATION_AGE, KLT_OP_IN, 90, 180},
        {106, "Last Accessed More Than 2 Years", KLT_RULE_TYPE_ACCESS_AGE, KLT_OP_GT, 730, 0},
        {104, "Created Today", KLT_RULE_TYPE_CREATION_AGE, KLT_OP_EQ, 0, 0},
        {105, "Last Modified Yesterday", KLT_RULE_TYPE_MODIFICATION_AGE, KLT_OP_EQ, 1, 0},
        {106, "Last Accessed in the Future", KLT_RULE_TYPE_ACCESS_AGE, KLT_OP_FUTURE, 0, 0},
        {110, "Created 12 Days Ago", KLT_RULE_TYPE_CREATION_AGE, KLT_OP_EQ, 12, 0},
        {102, "Huge Files (More Than 1 GB)", KLT_RULE_TYPE_SIZE, KLT_OP_GE, 1073741824, 0},
        {102, "Very Large Files (100 MB ... 1 GB)", KLT_RULE_TYPE_SIZE, KLT_OP_IN, 104857600, 1073741823},
    };
    for (const auto &c : numbers) {
        KLT_SearchRuleList rules(nullptr);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, c.mode, c.name, nullptr, &rule), 1) << c.name;
        // The cast to KLT_SearchRuleNumber covers both age and size rules, which share operator,
        // values and unit.
        auto *n = dynamic_cast<KLT_SearchRuleNumber *>(rule);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(n->GetRuleType(), c.type) << c.name;
        EXPECT_EQ(n->GetOperator(), c.op) << c.name;
        EXPECT_EQ(n->GetValue(), c.value) << c.name;
        EXPECT_EQ(n->GetValue2(), c.value2) << c.name;
        // Unit 0 goes with values that are already converted, such as 14 days or 1073741824 bytes.
        EXPECT_EQ(n->GetUnit(), 0u) << c.name;
    }
    struct TextCase
    {
        KLT_U32 mode;
        const char *name;
        // For a date rule, zeros stand for the parts left open: "2015/03/00" is all of March,
        // "2015/00/00" the whole year. For an hour rule these are both ends, and the end runs to
        // 07:59:59 so that the last minute is covered in full.
        const char *first, *second;
    };
    const TextCase texts[] = {
        {107, "Created Mar-2015", "2015/03/00", ""},
        {109, "Last Accessed Dec-1999", "1999/12/00", ""},
        {117, "Created 2015", "2015/00/00", ""},
        {118, "Last Modified   2015", "2015/00/00", ""},
        {121, "Created At 07:00-07:59", "07:00:00", "07:59:59"},
        {123, "Last Accessed At 23:00-23:59", "23:00:00", "23:59:59"},
    };
    for (const auto &c : texts) {
        KLT_SearchRuleList rules(nullptr);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, c.mode, c.name, nullptr, &rule), 1) << c.name;
        // Month and year names give a date rule, hour names an hour rule, so the type of the rule
        // decides which fields are compared. second is read only for hours.
        if (auto *d = dynamic_cast<KLT_SearchRuleDate *>(rule)) {
            EXPECT_STREQ(d->GetDateText(), c.first) << c.name;
        } else {
            auto *h = dynamic_cast<KLT_SearchRuleHour *>(rule);
            ASSERT_NE(h, nullptr) << c.name;
            EXPECT_EQ(h->GetOperator(), KLT_OP_IN);
            EXPECT_STREQ(h->GetFromTime(), c.first) << c.name;
            EXPECT_STREQ(h->GetToTime(), c.second) << c.name;
        }
    }
    // Names the filters skip, and names that do not parse.
    struct SkipCase
    {
        KLT_U32 mode;
        const char *name;
        // Separates two outcomes that both add no rule: 1 for a well-formed request whose name
        // selects nothing, 0 for a name that does not parse or a mode without rules.
        int result;
    };
    const SkipCase skips[] = {
        {102, "Enormous Files", 1},          {115, "Shiny", 1},          {113, "Unknown Files", 1},
        {113, "No Such Category", 1},        {104, "Created Soon", 0},   {104, "Created More Than 2 Fortnights", 0},
        {107, "Created Mrz-2015", 0},        {121, "Created At noon", 0}, {124, "staff", 0},
        {104, "Created", 0},
    };
    KLT_ReportCapture capture;
    for (const auto &c : skips) {
        KLT_SearchRuleList rules(nullptr);
        KLT_SearchRule *rule = nullptr;
        EXPECT_EQ(VRM_AddCategoryRule(&rules, &factory, c.mode, c.name, nullptr, &rule), c.result) << c.name;
        EXPECT_EQ(rule, nullptr) << c.name;
        EXPECT_EQ(rules.GetRuleCount(), 0u) << c.name;
    }
    // Of all the rows only "Created Mrz-2015" gets as far as a month lookup, so the message
    // appears once.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "unknown month"), 1u);
}

// The category has no rule list of its own. Its rule is made from all custom categories, combined
// so that a file matches when none of them does.
TEST_F(ClassifyTest, UnknownFilesAreTheFilesOfNoCustomCategory)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleList rules(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, KLT_CLS_CUSTOM, KLT_UNKNOWN_FILES_CATEGORY, &custom, &rule), 1);
    auto *none = dynamic_cast<KLT_SearchRuleList *>(rule);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetRuleLogic(), 3u);
    // One entry for "Log Files" and one for "Big Files".
    EXPECT_EQ(none->GetRuleCount(), 2u);
    // Without custom categories it adds nothing.
    KLT_SearchRuleSet empty(nullptr);
    KLT_SearchRuleList other(nullptr);
    ASSERT_EQ(VRM_AddCategoryRule(&other, &factory, KLT_CLS_CUSTOM, KLT_UNKNOWN_FILES_CATEGORY, &empty, &rule), 1);
    // rule still held the list from the first call, so null here shows that the output is reset
    // when nothing is added.
    EXPECT_EQ(rule, nullptr);
    EXPECT_EQ(other.GetRuleCount(), 0u);
}

// Modes outside the known ones, such as 99, 120, 127 and 135, fall back to "Category" and chart
// type 0.
TEST(CategoryNamesTest, CaptionsChartTypesAndAttributeNames)
{
    struct Caption
    {
        KLT_U32 mode;
        const char *caption;
        KLT_U32 chart;
    };
    const Caption captions[] = {{99, "Category", 0},         {100, "File Extension", 0}, {103, "User", 0},
                                {102, "File Size", 1},       {113, "Category", 0},       {120, "Category", 0},
                                {122, "Change Hour", 1},     {127, "Category", 0},       {130, "Category", 1},
                                {133, "Host", 0},            {134, "Share", 0},          {135, "Category", 0},
                                {117, "Creation Year", 1},   {126, "Group Domain", 0}};
    for (const auto &c : captions) {
        EXPECT_STREQ(VRM_GetClsModeDescription(c.mode), c.caption) << c.mode;
        EXPECT_EQ(VRM_GetClsModeChartType(c.mode), c.chart) << c.mode;
        KLT_CatReport report;
        report.SetClsMode(c.mode);
        // The report has its own accessor for the caption, which must agree with the free
        // function.
        EXPECT_STREQ(report.GetClsModeDescription(), c.caption) << c.mode;
    }
    const KLT_U32 words[] = {0, 0x20, 0x21, 0x400, 0x23 | 0x1000, 0x8000, 0x20 | 0x8040};
    for (KLT_U32 w : words) {
        char name[256];
        VRM_BuildAttributeName(w, name, sizeof name);
        // Builds a name from each attribute word and parses it back. The word has to survive
        // unchanged, including 0 and the bits above the common ones.
        EXPECT_EQ(VRM_GetFileAttrubute(name), w) << name;
    }
    char name[256];
    VRM_BuildAttributeName(0x22, name, sizeof name);
    EXPECT_STREQ(name, "Hidden, Archive");
    // "Normal" is a valid name with the value 0, which is why failure is reported as KLT_NO_ID and
    // not as 0.
    EXPECT_EQ(VRM_GetFileAttrubute("Normal"), 0u);
    // One bad part spoils the whole name: "Hidden, Shiny" is not read as Hidden, and a trailing
    // comma or a hex prefix without digits fails too.
    for (const char *bad : {"", "Shiny", "Hidden, Shiny", "0x", "0xZZ", "Hidden,"})
        EXPECT_EQ(VRM_GetFileAttrubute(bad), KLT_NO_ID) << bad;
    EXPECT_EQ(VRM_GetFileAttrubute(nullptr), KLT_NO_ID);
    EXPECT_STREQ(VRM_GetSizeClassName(1023), "Tiny Files (1 Byte ... 1 KB)");
    // The lower bound belongs to the class: exactly 1073741824 bytes is already huge.
    EXPECT_STREQ(VRM_GetSizeClassName(1073741824), "Huge Files (More Than 1 GB)");
    // The extension lookup ignores case; an empty, unknown or overlong extension ends up in the
    // category for other files.
    EXPECT_STREQ(VRM_GetFileTypeCategory("jPeG"), "Images, Pictures and Graphic Files");
    EXPECT_STREQ(VRM_GetFileTypeCategory(""), KLT_OTHER_FILES_CATEGORY);
    EXPECT_STREQ(VRM_GetFileTypeCategory("averyveryverylongextension"), KLT_OTHER_FILES_CATEGORY);
}

TEST_F(ClassifyTest, PreBuiltAndShortNamesKeepTheNaturalOrder)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    // Pre-building creates the categories before files are counted. All 24 hours then exist in
    // clock order, including those without files.
    classifier.SetPreBuildCategories(1);
    // Short names drop the leading words, so "Created At 07:00-07:59" becomes "07:00-07:59".
    classifier.SetBuildShortNames(1);
    ASSERT_EQ(classifier.DoClassify(&report, KLT_CLS_CHOUR, 0, nullptr, nullptr), 1);
    ASSERT_EQ(classifier.GetCatCount(), 24u);
    // This pointer is used again after ClearAll and the next pass, so the classifier has to keep
    // the same report object and empty it in place.
    KLT_CatReport *cats = classifier.GetCatReport();
    EXPECT_STREQ(cats->GetCategoryAt(0)->name, "00:00-00:59");
    EXPECT_STREQ(cats->GetCategoryAt(7)->name, "07:00-07:59");
    EXPECT_STREQ(cats->GetCategoryAt(23)->name, "23:00-23:59");
    EXPECT_EQ(cats->GetCategoryAt(3)->files, 0u); // no file was created at 3 o'clock
    EXPECT_EQ(cats->GetTotalFiles(), files.size());

    classifier.ClearAll();
    classifier.SetBuildShortNames(0);
    // The range 2010 to 2024 pre-builds 15 years at positions 0 to 14. A year outside it is
    // appended when its first file appears, which puts 1999 at position 15.
    classifier.SetMinYear(2010);
    classifier.SetMaxYear(2024);
    ASSERT_EQ(classifier.DoClassify(&report, KLT_CLS_CYEAR, 0, nullptr, nullptr), 1);
    EXPECT_STREQ(cats->GetCategoryAt(0)->name, "Created 2010");
    EXPECT_STREQ(cats->GetCategoryAt(14)->name, "Created 2024");
    EXPECT_STREQ(cats->GetCategoryAt(15)->name, "Created 1999"); // outside the range, after it
}

// Follows one set of categories through the sorted table, the shortened value list and the charts.
TEST(CategoryTablesTest, SortingTablesAndCharts)
{
    KLT_CatReport report;
    report.SetClsMode(KLT_CLS_EXTENSION);
    struct Row
    {
        const char *name;
        KLT_U32 files;
        KLT_U64 each;
    };
    const Row rows[] = {{"TXT", 5, 10}, {"JPG", 2, 1000}, {"MP3", 9, 1}, {"ISO", 1, 5000}, {"C", 3, 10}};
    // AddFile is called once per file, so space is files times each: TXT 50, JPG 2000, MP3 9, ISO
    // 5000, C 30. With the twelve one-byte files after them that makes 17 categories and 32 files.
    for (const auto &r : rows)
        for (KLT_U32 i = 0; i < r.files; ++i)
            ASSERT_EQ(report.AddFile(r.name, r.each, "x"), 1);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(report.AddFile("E" + std::to_string(i), 1, nullptr), 1);
    EXPECT_EQ(report.GetCatCount(), 17u);
    EXPECT_EQ(report.GetTotalFiles(), 32u);

    KLT_CatListEx table;
    ASSERT_EQ(table.Init(report.GetCatHash()), 1);
    ASSERT_EQ(table.GetCatCount(), 17u);
    struct SortCase
    {
        KLT_U32 mode;
        const char *first;
    };
    for (const SortCase &c : {SortCase{KLT_SORT_SPACE_DESC, "ISO"}, SortCase{KLT_SORT_FILES_DESC, "MP3"},
                              SortCase{KLT_SORT_SPACE_ASC, "E0"}, SortCase{KLT_SORT_FILES_ASC, "E0"},
                              SortCase{KLT_SORT_NAME, "C"}, SortCase{KLT_SORT_NATURAL, "TXT"}}) {
        table.Sort(c.mode);
        // E0 to E11 tie in both files and space. ISO also has a single file and was added earlier,
        // yet E0 comes first by ascending file count, so ties do not simply follow the order of
        // adding.
        EXPECT_STREQ(table.GetCatList()[0]->name, c.first) << c.mode;
    }
    // The value list takes its entries from the current order, so the sort decides which
    // categories are named and which are lumped together.
    table.Sort(KLT_SORT_SPACE_DESC);
    ASSERT_EQ(table.BuildValueList(3), 1);
    ASSERT_EQ(table.GetValueList()->Count(), 4u);
    tagKLT_CAT_VALUE *other = nullptr;
    ASSERT_EQ(table.GetValueList()->GetTailItem(&other), 1);
    EXPECT_STREQ(other->name, "Other Categories");
    // The three largest by space are ISO, JPG and TXT with 1, 2 and 5 files, which leaves 24 for
    // the collected entry.
    EXPECT_EQ(other->files, 32u - 1 - 2 - 5);

    KLT_ChartList charts;
    // The argument before the axis title chooses what is charted: 0 for space, 1 for the number of
    // files.
    ASSERT_EQ(charts.AddChart(KLT_CLS_EXTENSION, "Disk Space Usage Per File Extension", "2024/03/15", "12:00", "host",
                              "Disk Space Usage Per File Extension", &report, "File Extension", 0, "Disk Space Usage"),
              1);
    ASSERT_EQ(charts.AddChart(KLT_CLS_EXTENSION, "Number of Files Per File Extension", "2024/03/15", "12:00", "host",
                              "Number of Files Per File Extension", &report, "File Extension", 1, "Number Of Files"),
              1);
    KLT_ChartData *space = nullptr, *count = nullptr;
    // Charts are numbered from 1 in the order they were added.
    ASSERT_EQ(charts.GetChart(1, &space), 1);
    ASSERT_EQ(charts.GetChart(2, &count), 1);
    KLT_ChartData *untouched = space;
    // A number past the end fails and leaves the output pointer as it was.
    EXPECT_EQ(charts.GetChart(3, &untouched), 0);
    EXPECT_EQ(untouched, space);
    EXPECT_EQ(space->GetValueCount(), 17u);
    // The value list keeps all 17 categories, while the pie shows at most kMaxPieSlices of them
    // plus one slice for the rest.
    EXPECT_EQ(space->GetDisplayList()->Count(), KLT_ChartData::kMaxPieSlices + 1);
    EXPECT_STREQ(space->GetValueList()->GetHead()->GetValue()->name, "ISO");
    EXPECT_STREQ(count->GetValueList()->GetHead()->GetValue()->name, "MP3");
    EXPECT_EQ(count->GetChartMode(), 1u);
    EXPECT_DOUBLE_EQ(count->GetTotalValue(), 32.0);
    double percent = 0;
    for (auto *it = space->GetDisplayList()->GetHead(); it; it = it->next)
        percent += it->GetValue()->percent;
    // The slices add up to 100 percent only if the collected slice carries everything that was cut
    // off.
    EXPECT_NEAR(percent, 100.0, 1e-9);
    EXPECT_STREQ(space->GetFooter(), "Disk Space Usage - 2024/03/15 12:00 - host");

    // Bar-chart modes keep every category, in natural order.
    KLT_CatReport sizes;
    sizes.SetClsMode(KLT_CLS_SIZE);
    // Adds the size classes without files first, which fixes their natural order and keeps the
    // empty ones visible.
    for (KLT_U32 i = 0; i < VRM_GetSizeClassCount(); ++i)
        sizes.AddCategory(VRM_GetSizeClass(i)->name);
    sizes.AddFile(VRM_GetSizeClassName(5000000000ull), 5000000000ull, nullptr);
    ASSERT_EQ(charts.AddChart(KLT_CLS_SIZE, "n", "", "", "", "t", &sizes, "File Size", 0, "v"), 1);
    KLT_ChartData *bars = nullptr;
    // Number 3 failed earlier and now exists, since the same chart list has gained its third
    // chart.
    ASSERT_EQ(charts.GetChart(3, &bars), 1);
    EXPECT_EQ(bars->GetDisplayList()->Count(), 7u);
    // The one file is in the huge class, yet the empty first class still leads: bars are neither
    // sorted by value nor dropped at zero.
    EXPECT_STREQ(bars->GetDisplayList()->GetHead()->GetValue()->name, "Zero-Length Files");
}

} // namespace
