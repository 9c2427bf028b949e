/*
 * Checks how file search rules are validated, prepared, evaluated, stored and copied, with the
 * rule clock pinned to one instant so that ages and calendar periods have fixed answers. The tests
 * build a rule list through a shared factory, set an operator and values on each rule, then
 * compare the list's verdict on a described file or a file task with the expected one. Small
 * builder functions supply the rule settings and file changes for the table-driven tests. Rules
 * that use patterns need Init before evaluation, and the later tests bound the work such patterns
 * may do and how soon a stop ends them.
 */
#include "KLT_ConfigObj.h"
#include "KLT_FileTask.h"
#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_RuleTime.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Sync.h"
#include "KLT_Time.h"
#include "KLT_XmlElement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// 2024-03-15 (a Friday) 12:00:00 UTC.
KLT_AbsTime At(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    // The day number is used as whole days since 1970-01-01, so multiplying by 86400 and adding
    // the time of day gives Unix seconds. At(1970, 1, 2, 0) would be 86400.
    KLT_I64 days = VRM_DayNumber(y, mo, d);
    return KLT_AbsTimeFromUnix(days * 86400 + h * 3600 + mi * 60 + s, 0);
}
// Noon on a Friday leaves room on both sides: 11 hours earlier is still the same day, Monday of
// this week is 11 March, and the previous month ends on 29 February.
const KLT_AbsTime kNow = At(2024, 3, 15);
constexpr KLT_U64 kDay = KLT_TICKS_PER_DAY;

class RulesTest : public ::testing::Test
{
protected:
    // Calendar days and hours depend on the time zone, so it is fixed before the clock is pinned.
    // With another zone, a file stamped 23:59:59 could fall on a different day and the boundary
    // cases would change their answers.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        // setenv alone changes just the environment; tzset makes the C library take the new zone
        // over.
        tzset();
        VRM_SetRuleNow(kNow);
    }
    // The pinned time is set through a free function and so outlives the fixture object; it is put
    // back to 0 after each test. The TZ setting stays at UTC.
    void TearDown() override { VRM_SetRuleNow(0); }

    // Creates a rule of the given type number in the list and returns it as its concrete class, so
    // that callers can chain the setters of that class. Kind has to be the class the factory makes
    // for this type, otherwise the result is null. EXPECT is used because the ASSERT macros need a
    // function that returns void.
    template <class Kind> Kind *Add(KLT_SearchRuleList &list, KLT_U32 type, KLT_U32 op)
    {
        KLT_SearchRule *rule = nullptr;
        EXPECT_EQ(list.AddRule(&factory, type, &rule, KLT_NO_ID, KLT_NO_ID), 1) << "type " << type;
        auto *kind = dynamic_cast<Kind *>(rule);
        EXPECT_NE(kind, nullptr) << "type " << type;
        if (kind)
            kind->SetOperator(op);
        return kind;
    }

    KLT_SearchRuleFactory factory{nullptr, 1};
};

// Describes a baseline file that single cases then alter. The full path and directory stay the
// same whatever name is passed, so a rule on the name and a rule on the path can see different
// texts.
tagKLT_RULE_FILE File(const char *name = "report.txt", KLT_U64 size = 100)
{
    tagKLT_RULE_FILE f;
    f.fullName = "/data/docs/report.txt";
    f.fileName = name;
    f.dirName = "/data/docs";
    // The extension starts after the last dot, and a dot in first place does not count:
    // "report.txt" gives "txt", "Makefile" and ".profile" give an empty extension.
    const char *dot = std::strrchr(name, '.');
    f.fileExt = dot && dot != name ? dot + 1 : "";
    f.userName = "alice";
    f.size = size;
    f.creationTime = f.modificationTime = f.accessTime = kNow;
    // The length is a field of its own, not computed from the path: "/data/docs/report.txt" has 21
    // characters. PathLength changes this number and leaves the text alone.
    f.fullNameLength = 21;
    return f;
}

// One row of the boundary table. setup fills in the rule after its operator is set, file alters
// the baseline file, and expected is the verdict of a list that holds just this rule.
struct Case
{
    const char *what;
    KLT_U32 type;
    KLT_U32 op;
    std::function<void(KLT_SearchRule *)> setup;
    std::function<void(tagKLT_RULE_FILE &)> file;
    int expected;
};

// Adapts a function on a concrete rule class to one on the base class, so rows for different kinds
// fit the same table column. K must be named by the caller, since it cannot be deduced from a
// lambda. If the row's type number does not make a K, the function receives null.
template <class K> std::function<void(KLT_SearchRule *)> With(std::function<void(K *)> f)
{
    return [f](KLT_SearchRule *r) { f(dynamic_cast<K *>(r)); };
}
// Serves sizes, name lengths and ages alike; what the unit means depends on the rule type. For
// sizes 0 is bytes, 1 KB and 2 MB; for ages 0 is days, 1 weeks of 7 days, 2 months of 30 days and
// 3 years of 365 days. Operators with one operand use the first value.
auto Size(KLT_U64 a, KLT_U64 b, KLT_U32 unit = 0)
{
    return With<KLT_SearchRuleNumber>([=](KLT_SearchRuleNumber *r) {
        r->SetValue(a);
        r->SetValue2(b);
        r->SetUnit(unit);
    });
}
// These builders each return a function that changes one fact of the file, so a row differs from
// the baseline in just what it is about.
auto Bytes(KLT_U64 n) { return [n](tagKLT_RULE_FILE &f) { f.size = n; }; }
auto Created(KLT_AbsTime t) { return [t](tagKLT_RULE_FILE &f) { f.creationTime = t; }; }
auto Modified(KLT_AbsTime t) { return [t](tagKLT_RULE_FILE &f) { f.modificationTime = t; }; }
auto Accessed(KLT_AbsTime t) { return [t](tagKLT_RULE_FILE &f) { f.accessTime = t; }; }
// Dates are written year/month/day, where 00 leaves a part open: "2015/03/00" covers the whole of
// March 2015. The second date is the upper end for range operators.
auto Date(const char *a, const char *b = "")
{
    return With<KLT_SearchRuleDate>([=](KLT_SearchRuleDate *r) {
        r->SetDateText(a);
        r->SetDateText2(b);
    });
}
// Times may leave out the seconds. A range whose start is later than its end runs over midnight,
// so 22:00 to 02:00 includes 01:00 and leaves out 12:00.
auto Hours(const char *a, const char *b = "")
{
    return With<KLT_SearchRuleHour>([=](KLT_SearchRuleHour *r) {
        r->SetFromTime(a);
        r->SetToTime(b);
    });
}
auto Text(const char *t)
{
    return With<KLT_SearchRuleText>([=](KLT_SearchRuleText *r) { r->SetText(t); });
}
// Takes several extensions separated by spaces. An empty text has a meaning of its own: it selects
// files that have no extension.
auto Ext(const char *t)
{
    return With<KLT_SearchRuleExt>([=](KLT_SearchRuleExt *r) { r->SetExtData(t); });
}
auto Attr(KLT_U32 v)
{
    return With<KLT_SearchRuleAttr>([=](KLT_SearchRuleAttr *r) { r->SetAttrValue(v); });
}
// The category name doubles as the class name, and the plug-in is the default one; another plug-in
// name such as "x" is refused by IsValid.
auto Plugin(const char *category)
{
    return With<KLT_SearchRulePlugin>([=](KLT_SearchRulePlugin *r) {
        r->SetPluginName(KLT_DEFAULT_CLS_PLUGIN);
        r->SetCategoryName(category);
        r->SetClassName(category);
    });
}
auto Name(const char *n)
{
    // Keeps the extension in step with the new name by the same last-dot rule as File. Changing
    // the name alone would leave extension rules looking at "txt" from the baseline.
    return [n](tagKLT_RULE_FILE &f) {
        f.fileName = n;
        const char *dot = std::strrchr(n, '.');
        f.fileExt = dot && dot != n ? dot + 1 : "";
    };
}
auto User(const char *u) { return [u](tagKLT_RULE_FILE &f) { f.userName = u; }; }
auto Attrs(KLT_U32 a) { return [a](tagKLT_RULE_FILE &f) { f.attributes = a; }; }
auto PathLength(KLT_U32 n) { return [n](tagKLT_RULE_FILE &f) { f.fullNameLength = n; }; }
auto Dir(const char *d) { return [d](tagKLT_RULE_FILE &f) { f.dirName = d; }; }

// Pairs of rows sit on either side of a limit, so that an operator which is off by one byte,
// second or day fails at least one of them.
TEST_F(RulesTest, EveryKindAndOperatorOnItsBoundaries)
{
    // Ages count calendar days, not spans of 24 hours: 14 March 23:59:59 is about 12 hours before
    // the pinned noon and is already one day old. Three to six months means 90 to 180 days, so 181
    // is out. In the row with the largest 64-bit value and unit 4, the product has to stop at the
    // maximum; a wrapped product would not exceed the file size, and "less than" would fail.
    const Case cases[] = {
        // sizes
        {"tiny upper end", 7, KLT_OP_IN, Size(1, 1023), Bytes(1023), 1},
        {"tiny excludes 1024", 7, KLT_OP_IN, Size(1, 1023), Bytes(1024), 0},
        {"tiny excludes 0", 7, KLT_OP_IN, Size(1, 1023), Bytes(0), 0},
        {"huge from 1 GB", 7, KLT_OP_GE, Size(1073741824, 0), Bytes(1073741824), 1},
        {"huge below 1 GB", 7, KLT_OP_GE, Size(1073741824, 0), Bytes(1073741823), 0},
        {"zero length", 7, KLT_OP_EQ, Size(0, 0), Bytes(0), 1},
        {"10 MB unit, equal is not greater", 7, KLT_OP_GT, Size(10, 0, 2), Bytes(10ull << 20), 0},
        {"10 MB unit, one byte more", 7, KLT_OP_GT, Size(10, 0, 2), Bytes((10ull << 20) + 1), 1},
        {"less than 1 KB", 7, KLT_OP_LT, Size(1, 0, 1), Bytes(1023), 1},
        {"less or equal 1 KB", 7, KLT_OP_LE, Size(1, 0, 1), Bytes(1024), 1},
        {"not in range", 7, KLT_OP_NI, Size(10, 20), Bytes(21), 1},
        {"not in range inside", 7, KLT_OP_NI, Size(10, 20), Bytes(10), 0},
        {"not equal", 7, KLT_OP_NE, Size(5, 0), Bytes(5), 0},
        {"huge unit saturates", 7, KLT_OP_LT, Size(~0ull, 0, 4), Bytes(~0ull - 1), 1},
        // name length (the full path on Linux)
        {"path longer than 260", 26, KLT_OP_GT, Size(260, 0), PathLength(261), 1},
        {"path of 260", 26, KLT_OP_GT, Size(260, 0), PathLength(260), 0},
        // ages in calendar days
        {"created today", 9, KLT_OP_EQ, Size(0, 0), Created(kNow - 11 * 3600 * KLT_TICKS_PER_SECOND), 1},
        {"created today excludes yesterday 23:59", 9, KLT_OP_EQ, Size(0, 0), Created(At(2024, 3, 14, 23, 59, 59)), 0},
        {"created yesterday", 9, KLT_OP_EQ, Size(1, 0), Created(At(2024, 3, 14, 0, 0, 0)), 1},
        {"more than 2 weeks: 14 days is not", 9, KLT_OP_GT, Size(2, 0, 1), Created(kNow - 14 * kDay), 0},
        {"more than 2 weeks: 15 days is", 9, KLT_OP_GT, Size(2, 0, 1), Created(kNow - 15 * kDay), 1},
        {"3 - 6 months lower end", 10, KLT_OP_IN, Size(3, 6, 2), Modified(kNow - 90 * kDay), 1},
        {"3 - 6 months upper end", 10, KLT_OP_IN, Size(3, 6, 2), Modified(kNow - 180 * kDay), 1},
        {"3 - 6 months past the end", 10, KLT_OP_IN, Size(3, 6, 2), Modified(kNow - 181 * kDay), 0},
        {"accessed more than 1 year ago", 8, KLT_OP_GT, Size(1, 0, 3), Accessed(kNow - 366 * kDay), 1},
        {"accessed 365 days ago", 8, KLT_OP_GT, Size(1, 0, 3), Accessed(kNow - 365 * kDay), 0},
        {"today operator", 8, KLT_OP_TODAY, Size(0, 0), Accessed(At(2024, 3, 15, 0, 0, 0)), 1},
        {"this week from Monday", 9, KLT_OP_WEEK, Size(0, 0), Created(At(2024, 3, 11, 0, 0, 0)), 1},
        {"this week excludes Sunday before", 9, KLT_OP_WEEK, Size(0, 0), Created(At(2024, 3, 10, 23, 0, 0)), 0},
        {"this month", 9, KLT_OP_MONTH, Size(0, 0), Created(At(2024, 3, 1, 0, 0, 0)), 1},
        {"this month excludes February", 9, KLT_OP_MONTH, Size(0, 0), Created(At(2024, 2, 29)), 0},
        {"this year", 9, KLT_OP_YEAR, Size(0, 0), Created(At(2024, 1, 1, 0, 0, 0)), 1},
        {"in future tomorrow", 10, KLT_OP_FUTURE, Size(0, 0), Modified(At(2024, 3, 16, 0, 0, 0)), 1},
        {"later today is not the future", 10, KLT_OP_FUTURE, Size(0, 0), Modified(At(2024, 3, 15, 23, 0, 0)), 0},
        // date texts with wildcards
        {"month wildcard day", 16, KLT_OP_EQ, Date("2015/03/00"), Created(At(2015, 3, 31)), 1},
        {"month wildcard next month", 16, KLT_OP_EQ, Date("2015/03/00"), Created(At(2015, 4, 1)), 0},
        {"year wildcard", 17, KLT_OP_EQ, Date("2015/00/00"), Modified(At(2015, 12, 31, 23, 59, 59)), 1},
        {"year wildcard next year", 17, KLT_OP_EQ, Date("2015/00/00"), Modified(At(2016, 1, 1, 0, 0, 0)), 0},
        {"exact day", 15, KLT_OP_EQ, Date("2015/03/07"), Accessed(At(2015, 3, 7, 0, 0, 0)), 1},
        {"not that month", 15, KLT_OP_NE, Date("2015/03/00"), Accessed(At(2015, 3, 7)), 0},
        {"after March at month precision", 16, KLT_OP_GT, Date("2015/03/00"), Created(At(2015, 3, 31)), 0},
        {"after March: April", 16, KLT_OP_GT, Date("2015/03/00"), Created(At(2015, 4, 1)), 1},
        {"before a day", 16, KLT_OP_LT, Date("2015/03/07"), Created(At(2015, 3, 6, 23, 59, 59)), 1},
        {"month range end", 16, KLT_OP_IN, Date("2015/01/00", "2015/03/00"), Created(At(2015, 3, 31)), 1},
        {"month range before", 16, KLT_OP_IN, Date("2015/01/00", "2015/03/00"), Created(At(2014, 12, 31)), 0},
        {"date future", 16, KLT_OP_FUTURE, Date(""), Created(At(2030, 1, 1)), 1},
        // hours
        {"hour 7 start", 29, KLT_OP_IN, Hours("07:00:00", "07:59:59"), Created(At(2020, 5, 5, 7, 0, 0)), 1},
        {"hour 7 end", 29, KLT_OP_IN, Hours("07:00:00", "07:59:59"), Created(At(2020, 5, 5, 7, 59, 59)), 1},
        {"hour 7 excludes 8", 29, KLT_OP_IN, Hours("07:00:00", "07:59:59"), Created(At(2020, 5, 5, 8, 0, 0)), 0},
        {"hour 7 excludes 6:59:59", 29, KLT_OP_IN, Hours("07:00:00", "07:59:59"), Created(At(2020, 5, 5, 6, 59, 59)), 0},
        {"range over midnight", 30, KLT_OP_IN, Hours("22:00", "02:00"), Modified(At(2020, 5, 5, 1, 0, 0)), 1},
        {"outside range over midnight", 30, KLT_OP_IN, Hours("22:00", "02:00"), Modified(At(2020, 5, 5, 12, 0, 0)), 0},
        {"not in hour range", 28, KLT_OP_NI, Hours("09:00", "17:00"), Accessed(At(2020, 5, 5, 18, 0, 0)), 1},
        {"before noon", 28, KLT_OP_LT, Hours("12:00"), Accessed(At(2020, 5, 5, 11, 59, 59)), 1},
        // extensions
        {"extension list, any case", 6, KLT_OP_EQ, Ext("txt Log"), Name("a.LOG"), 1},
        {"extension list miss", 6, KLT_OP_EQ, Ext("txt log"), Name("a.md"), 0},
        {"no extension selects files without one", 6, KLT_OP_EQ, Ext(""), Name("Makefile"), 1},
        {"no extension excludes others", 6, KLT_OP_EQ, Ext(""), Name("a.c"), 0},
        {"extension list excludes extensionless", 6, KLT_OP_EQ, Ext("txt"), Name("txt"), 0},
        {"not these extensions", 6, KLT_OP_NE, Ext("txt"), Name("a.md"), 1},
        // names (case matters on Linux)
        {"name equals", 1, KLT_OP_EQ, Text("report.txt"), Name("report.txt"), 1},
        {"name equals is case-sensitive", 1, KLT_OP_EQ, Text("Report.txt"), Name("report.txt"), 0},
        {"begins with", 1, KLT_OP_BW, Text("rep"), Name("report.txt"), 1},
        {"not begin with", 1, KLT_OP_NB, Text("rep"), Name("report.txt"), 0},
        {"contains", 1, KLT_OP_CS, Text("port"), Name("report.txt"), 1},
        {"not contain", 1, KLT_OP_NC, Text("port"), Name("report.txt"), 0},
        {"ends with", 1, KLT_OP_EW, Text(".txt"), Name("report.txt"), 1},
        {"not end with", 1, KLT_OP_NS, Text(".txt"), Name("report.txt"), 0},
        {"not equal", 1, KLT_OP_NE, Text("x"), Name("report.txt"), 1},
        {"regex", 1, KLT_OP_REGEX, Text("^re.*\\.txt$"), Name("report.txt"), 1},
        {"regex miss", 1, KLT_OP_REGEX, Text("^\\d+$"), Name("report.txt"), 0},
        {"wildcard", 1, KLT_OP_WILDCARD, Text("r?port.*"), Name("report.txt"), 1},
        {"wildcard is case-sensitive for names", 1, KLT_OP_WILDCARD, Text("R*"), Name("report.txt"), 0},
        {"full path contains", 2, KLT_OP_CS, Text("/docs/"), Name("x"), 1},
        {"directory empty", 3, KLT_OP_EMPTY, Text(""), Dir(""), 1},
        {"directory not empty", 3, KLT_OP_NOTEMPTY, Text(""), Dir("/data"), 1},
        // owners, compared upper-cased
        {"owner upper-cased", 21, KLT_OP_EQ, Text("ALICE"), User("alice"), 1},
        {"owner other", 21, KLT_OP_EQ, Text("ALICE"), User("bob"), 0},
        {"owner begins", 21, KLT_OP_BW, Text("AL"), User("Alice"), 1},
        {"owner regex ignores case", 21, KLT_OP_REGEX, Text("^al"), User("ALICE"), 1},
        {"owner wildcard ignores case", 21, KLT_OP_WILDCARD, Text("a*E"), User("alice"), 1},
        // attributes
        {"attributes exactly", 11, KLT_OP_EQ, Attr(0x21), Attrs(0x21), 1},
        {"attributes exactly, one more bit", 11, KLT_OP_EQ, Attr(0x21), Attrs(0x23), 0},
        {"attributes contain", 11, KLT_OP_CS, Attr(0x2), Attrs(0x23), 1},
        {"attributes not contain", 11, KLT_OP_NC, Attr(0x2), Attrs(0x21), 1},
        // plug-in categories
        {"plug-in images", 14, KLT_OP_EQ, Plugin("Images, Pictures and Graphic Files"), Name("a.JpG"), 1},
        {"plug-in images miss", 14, KLT_OP_EQ, Plugin("Images, Pictures and Graphic Files"), Name("a.txt"), 0},
        {"plug-in other files", 14, KLT_OP_EQ, Plugin(KLT_OTHER_FILES_CATEGORY), Name("a.qqq"), 1},
        {"plug-in not", 14, KLT_OP_NE, Plugin("Music and Audio Files"), Name("a.mp3"), 0},
    };
    for (const auto &c : cases) {
        // A new list for each row keeps rules from adding up. With a single rule and the default
        // logic, the list's verdict is that of the rule itself.
        KLT_SearchRuleList list(nullptr);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(list.AddRule(&factory, c.type, &rule, KLT_NO_ID, KLT_NO_ID), 1) << c.what;
        // The operator belongs to KLT_FileRule, the common base of the kinds in this table, so one
        // cast serves all rows before setup casts to the concrete class.
        auto *kind = dynamic_cast<KLT_FileRule *>(rule);
        ASSERT_NE(kind, nullptr) << c.what;
        kind->SetOperator(c.op);
        c.setup(rule);
        char message[256] = {};
        // Validation comes first and does not end the test when it fails, so the message is shown
        // with the name of the row. Init is asserted, because patterns are compiled there and the
        // verdict would mean nothing without it.
        EXPECT_EQ(list.IsValid(message, sizeof message), 1) << c.what << ": " << message;
        ASSERT_EQ(list.Init(nullptr, nullptr, nullptr), 1) << c.what;
        tagKLT_RULE_FILE f = File();
        // Applied to a new baseline file, so no change carries over from the row before.
        c.file(f);
        EXPECT_EQ(VRM_EvaluateRule(&list, f), c.expected) << c.what;
    }
}

// Shows the logic numbers by their truth tables: 0 is OR, 1 is AND, 2 matches when exactly one
// rule does, 3 is NOR, and 4 also negates. The number 9 is outside that set and gives the answer
// of OR.
TEST_F(RulesTest, ListLogicCombinesRules)
{
    struct LogicCase
    {
        KLT_U32 logic;
        bool first, second;
        int expected;
    };
    const LogicCase cases[] = {
        {0, true, false, 1}, {0, false, false, 0}, {1, true, true, 1},  {1, true, false, 0},
        {2, true, false, 1}, {2, true, true, 0},   {2, false, false, 0}, {3, false, false, 1},
        {3, true, false, 0}, {4, false, false, 1}, {4, false, true, 0},  {9, false, true, 1},
    };
    for (const auto &c : cases) {
        KLT_SearchRuleList list(nullptr);
        list.SetRuleLogic(c.logic);
        for (bool hit : {c.first, c.second}) {
            auto *r = Add<KLT_SearchRuleNumber>(list, KLT_RULE_TYPE_SIZE, KLT_OP_EQ);
            // The baseline file has 100 bytes, so an equality rule on 100 hits and one on 7
            // misses. Number rules like these are evaluated here without a call to Init.
            r->SetValue(hit ? 100 : 7);
        }
        EXPECT_EQ(VRM_EvaluateRule(&list, File()), c.expected) << "logic " << c.logic << " " << c.first << c.second;
    }

    // An empty list matches nothing, also under NOR.
    KLT_SearchRuleList empty(nullptr);
    // NOR gives 1 when two rules both miss, so an implementation that merely negates "something
    // matched" would give 1 here too.
    empty.SetRuleLogic(3);
    EXPECT_EQ(VRM_EvaluateRule(&empty, File()), 0);
}

// A required sub-list acts as a gate before the list's own logic: while it misses, no other match
// can make the list match.
TEST_F(RulesTest, RequiredSubListMustMatchWhateverTheLogic)
{
    KLT_SearchRuleList list(nullptr);
    list.SetRuleLogic(0); // OR
    Add<KLT_SearchRuleNumber>(list, KLT_RULE_TYPE_SIZE, KLT_OP_EQ)->SetValue(100); // matches
    KLT_SearchRuleList *sub = nullptr;
    ASSERT_EQ(list.AddRuleList(&sub), 1);
    // The owner is compared in upper case, so the rule holds "BOB" while the file's user is
    // "alice" at first and "bob" at the end.
    Add<KLT_SearchRuleText>(*sub, KLT_RULE_TYPE_OWNER, KLT_OP_EQ)->SetText("BOB");
    EXPECT_EQ(VRM_EvaluateRule(&list, File()), 1); // OR: the size rule suffices
    // Nothing but this flag changes between the two evaluations, so the drop from 1 to 0 comes
    // from the requirement and not from the rules.
    sub->SetMatchRequired(1);
    EXPECT_EQ(VRM_EvaluateRule(&list, File()), 0);
    tagKLT_RULE_FILE bob = File();
    bob.userName = "bob";
    EXPECT_EQ(VRM_EvaluateRule(&list, bob), 1);
}

// Runs the same rules on a task instead of a plain file description, which adds a detail code
// telling why a verdict came about.
TEST_F(RulesTest, EvaluatesTasksAndHonoursTheStopEvent)
{
    KLT_SearchRuleList list(nullptr);
    Add<KLT_SearchRuleExt>(list, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ)->SetExtData("iso");
    KLT_FileTask task(1);
    task.SetFullName("/data/big.iso");
    task.SetFileName("big.iso");
    // The rule under test compares the extension, so each change of the name is followed by a new
    // extraction.
    task.ExtractFileExtension();
    // Starts at a value that differs from the expected code, so the check after the call proves
    // that Evaluate wrote it.
    KLT_U32 detail = 99;
    EXPECT_EQ(list.Evaluate(&task, nullptr, 0, &detail), 1);
    EXPECT_EQ(detail, KLT_RULE_EVAL_OK);
    task.SetFileName("big.img");
    task.ExtractFileExtension();
    EXPECT_EQ(list.Evaluate(&task, nullptr, 0, &detail), 0);
    task.SetFileName("big.iso");
    task.ExtractFileExtension();
    KLT_U32 status = 99;
    tagKLT_SEARCH_RESULT result;
    // Calls the rule itself rather than the list. The return value says that it ran, while the
    // verdict is in result.state: 1 for a match, 2 for none.
    EXPECT_EQ(list.GetRuleList()->GetHead()->GetValue()->DoProcess(&task, nullptr, 0, &result, &status), 1);
    EXPECT_EQ(result.state, 1u);

    // The second argument makes the event set from the start. The task would match, so the 0 comes
    // from the stop, and the detail code is what tells it from an ordinary miss.
    KLT_Event stop(1, 1);
    EXPECT_EQ(list.Evaluate(&task, &stop, 0, &detail), 0);
    EXPECT_EQ(detail, KLT_RULE_EVAL_STOPPED);
}

// The flags tell which facts about a file have to be gathered before evaluation. They are
// collected through nested lists as well, and an hour rule asks for the dates it is computed from.
TEST_F(RulesTest, FileInfoFlagsNameTheFactsTheRulesRead)
{
    KLT_SearchRuleList list(nullptr);
    Add<KLT_SearchRuleNumber>(list, KLT_RULE_TYPE_SIZE, KLT_OP_GT);
    KLT_SearchRuleList *sub = nullptr;
    ASSERT_EQ(list.AddRuleList(&sub), 1);
    Add<KLT_SearchRuleText>(*sub, KLT_RULE_TYPE_OWNER, KLT_OP_EQ);
    Add<KLT_SearchRuleHour>(*sub, KLT_RULE_TYPE_CREATION_HOUR, KLT_OP_IN);
    KLT_U32 flags = 0;
    list.GetFileInfoFlags(&flags);
    // Compares for equality, so a flag that no rule needs fails the test just as a forgotten one
    // does.
    EXPECT_EQ(flags, KLT_FILE_INFO_SIZE | KLT_FILE_INFO_OWNER | KLT_FILE_INFO_DATES);
}

// Separates two stages of refusal: IsValid checks what is stored in the rule, Init fails when a
// pattern cannot be put to use.
TEST_F(RulesTest, InvalidRulesAreRefusedWithAReason)
{
    struct Bad
    {
        const char *what;
        KLT_U32 type, op;
        std::function<void(KLT_SearchRule *)> setup;
    };
    // Limits depend on the rule type: unit 4 is accepted for sizes and refused for ages, 5 is
    // refused for sizes. A size range from 5 to 2 is refused, although an hour range may run
    // backwards over midnight. A date without a year can be compared for order with nothing, so GT
    // refuses "0000/03/00".
    const Bad cases[] = {
        {"regex operator on a size", 7, KLT_OP_REGEX, Size(1, 2)},
        {"calendar operator on a size", 7, KLT_OP_TODAY, Size(1, 2)},
        {"reversed range", 7, KLT_OP_IN, Size(5, 2)},
        {"size unit", 7, KLT_OP_GT, Size(1, 0, 5)},
        {"age unit", 9, KLT_OP_GT, Size(1, 0, 4)},
        {"bad regex", 1, KLT_OP_REGEX, Text("(unclosed")},
        {"pattern file without its full path", 1, KLT_OP_REGEX_FILE, Text("patterns.txt")},
        {"bad date", 16, KLT_OP_EQ, Date("2015-03-07")},
        {"month 13", 16, KLT_OP_EQ, Date("2015/13/00")},
        {"ordering needs a year", 16, KLT_OP_GT, Date("0000/03/00")},
        {"bad time", 29, KLT_OP_IN, Hours("25:00", "26:00")},
        {"unknown plug-in", 14, KLT_OP_EQ, With<KLT_SearchRulePlugin>([](KLT_SearchRulePlugin *r) { r->SetPluginName("x"); })},
        {"extension operator", 6, KLT_OP_CS, Ext("txt")},
    };
    for (const auto &c : cases) {
        KLT_SearchRuleList list(nullptr);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(list.AddRule(&factory, c.type, &rule, KLT_NO_ID, KLT_NO_ID), 1) << c.what;
        dynamic_cast<KLT_FileRule *>(rule)->SetOperator(c.op);
        c.setup(rule);
        char message[256] = {};
        EXPECT_EQ(list.IsValid(message, sizeof message), 0) << c.what;
        // A refusal has to come with a text; the buffer starts out zeroed, so a first byte other
        // than 0 was written by IsValid.
        EXPECT_NE(message[0], 0) << c.what;
    }
    // A pattern that cannot be used fails Init, which callers treat as rules they cannot use;
    // a pattern file is read there only (where an engine prepares its rules).
    KLT_ReportCapture capture;
    for (auto [op, text] : {std::pair{KLT_OP_REGEX, "("}, std::pair{KLT_OP_REGEX_FILE, "/nonexistent/patterns.txt"}}) {
        KLT_SearchRuleList list(nullptr);
        Add<KLT_SearchRuleText>(list, KLT_RULE_TYPE_FILE_NAME, op)->SetText(text);
        char message[256] = {};
        // The open parenthesis is found by IsValid, while the file path passes because it is a
        // full path and the file is not opened at this stage. Both then fail in Init.
        EXPECT_EQ(list.IsValid(message, sizeof message), op == KLT_OP_REGEX ? 0 : 1) << text;
        EXPECT_EQ(list.Init(nullptr, nullptr, nullptr), 0) << text;
    }
    // One error for each of the two Init calls; IsValid reports through its message buffer and
    // adds none from this source.
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SearchRuleText::Init"), 2u);
}

// Covers how pattern files are split into lines, then what happens to a pattern whose search would
// take practically for ever.
TEST_F(RulesTest, PatternsComeFromAFileAndRunawayPatternsStop)
{
    // mkstemp overwrites the X characters in place, so the path has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/orv-rules-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The carriage return and the empty line are both part of the test. A carriage return kept in
    // the pattern would stop "core.1234" from matching, and an empty line taken as a pattern would
    // match any name, "core.x" included.
    const char text[] = "^core\\.\\d+$\r\n\n\\.bak$\n";
    // One less than the array size, so that the terminating zero does not end up in the file.
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);

    KLT_SearchRuleList list(nullptr);
    Add<KLT_SearchRuleText>(list, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX_FILE)->SetText(path);
    ASSERT_EQ(list.Init(nullptr, nullptr, nullptr), 1);
    // Removed before the first evaluation: the patterns have been read by Init and the file is not
    // needed any more. A name then matches if one of the lines does.
    unlink(path);
    EXPECT_EQ(VRM_EvaluateRule(&list, File("core.1234")), 1);
    EXPECT_EQ(VRM_EvaluateRule(&list, File("old.bak")), 1);
    EXPECT_EQ(VRM_EvaluateRule(&list, File("core.x")), 0);

    // Catastrophic backtracking ends at the match limit as "no match".
    KLT_SearchRuleList runaway(nullptr);
    // A run of a's can be split into ones and twos in many ways: 5 for four letters, 89 for ten.
    // The b at the end makes each split fail at the anchor, so without a limit the engine would
    // try them all.
    Add<KLT_SearchRuleText>(runaway, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX)->SetText("^(a|aa)+$");
    ASSERT_EQ(runaway.Init(nullptr, nullptr, nullptr), 1);
    std::string name(5000, 'a');
    name += 'b';
    EXPECT_EQ(VRM_EvaluateRule(&runaway, File(name.c_str())), 0);

    // Through a task the limit is told apart, and it stays "no match" under NOT.
    KLT_FileTask task(1);
    std::string shorter(200, 'a');
    shorter += 'b';
    task.SetFullName(("/data/" + shorter).c_str());
    task.SetFileName(shorter.c_str());
    // Logic 4 negates, so a plain miss would turn into a match. Running into the limit leaves the
    // question open, and neither logic may then select the file.
    for (KLT_U32 logic : {0u, 4u}) {
        runaway.SetRuleLogic(logic);
        KLT_U32 detail = 0;
        EXPECT_EQ(runaway.Evaluate(&task, nullptr, 0, &detail), 0) << logic;
        EXPECT_EQ(detail, KLT_RULE_EVAL_LIMIT) << logic;
        tagKLT_SEARCH_RESULT result;
        // Reaching the limit counts as having run: DoProcess returns 1 with state 2 and the limit
        // in the detail code. A stop, in contrast, makes it return 0.
        EXPECT_EQ(runaway.DoProcess(&task, nullptr, 0, &result, &detail), 1) << logic;
        EXPECT_EQ(result.state, 2u) << logic;
        EXPECT_EQ(detail, KLT_RULE_EVAL_LIMIT) << logic;
    }
    // The same prepared list matches a short name straight afterwards, so a limit reached on one
    // file leaves nothing behind for the next. The logic goes back to OR, as the loop ended with
    // negation.
    task.SetFileName("aaaa");
    KLT_U32 detail = 99;
    runaway.SetRuleLogic(0);
    EXPECT_EQ(runaway.Evaluate(&task, nullptr, 0, &detail), 1);
    EXPECT_EQ(detail, KLT_RULE_EVAL_OK);
}

// Each path must make Init fail promptly with a fitting reason; a wait on a device or pipe would
// show as a test that hangs.
TEST_F(RulesTest, APatternFileIsReadOnlyWhenItIsARegularFileAndItsLinesStayUnsaid)
{
    char dir[] = "/tmp/orv-patterns-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir, fifo = base + "/fifo", secret = base + "/secret", big = base + "/big";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A private file of the user: its second line does not compile, and must not be told.
    FILE *f = std::fopen(secret.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("^ok$\nhunter2-password(\n", f);
    std::fclose(f);
    std::fclose(std::fopen(big.c_str(), "w"));
    // One byte more than 1 MiB, 1048577 bytes, reached by truncate without writing any data.
    ASSERT_EQ(truncate(big.c_str(), (1 << 20) + 1), 0);
    const struct
    {
        std::string path;
        const char *reason;
    } cases[] = {
        {"/dev/ptmx", "not a regular file"}, // opening it would make a terminal; reading it waits for ever
        {fifo, "not a regular file"},        // opening it waits for a writer
        {"/dev/zero", "not a regular file"},
        {base, "not a regular file"},
        {big, "larger than"},
        {secret, "line 2 of the pattern file"},
    };
    for (const auto &c : cases) {
        // A new capture for each path, so the messages searched below belong to this Init alone.
        KLT_ReportCapture capture;
        KLT_SearchRuleList list(nullptr);
        Add<KLT_SearchRuleText>(list, KLT_RULE_TYPE_FULL_NAME, KLT_OP_REGEX_FILE)->SetText(c.path.c_str());
        EXPECT_EQ(list.Init(nullptr, nullptr, nullptr), 0) << c.path;
        // All messages are joined before searching: the reason may stand in any of them, and the
        // text of the file must stand in none.
        std::string said;
        for (const auto &m : capture.Messages())
            said += m.text + "\n";
        // For the file that does not compile, the reason gives the number of the line instead of
        // its content, which still lets the user find it.
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.path << ": " << said;
        EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
    }
    // The directory has to be empty before rmdir can remove it, so the three entries go first.
    unlink(fifo.c_str());
    unlink(secret.c_str());
    unlink(big.c_str());
    rmdir(dir);
}

// Patterns that backtrack: anchored (the whole match limit at one place) and unanchored (the
// limit at every start position of a long path, each just short of it).
const char *const kRunaway[] = {"^(.|..|...)+[\\s\\d]{9}$", "(?:.|..){1,15}[\\s\\d]{9}$"};

// The steps of the evaluations while the hook looks at them; a stop asked at the first look.
struct StepWatch
{
    // Static, because the hook is a plain function without an argument through which a test could
    // hand over its event.
    static inline std::atomic<KLT_Event *> stop{nullptr};
    static inline std::atomic<KLT_U64> stoppedAt{0};
    static void Hook()
    {
        KLT_Event *event = stop;
        // Once the event is set, later looks do nothing, so stoppedAt keeps the count of the first
        // one.
        if (event && !event->IsSet()) {
            // The count is taken before the event is set, so the steps counted from here on
            // include all that run after the stop was asked.
            stoppedAt = VRM_GetRuleStepCount();
            event->Set();
        }
    }
    StepWatch() { KLT_RuleScope::SetStepHook(Hook); }
    // The hook is removed before the pointer is cleared. The event is a local of the test and has
    // to be declared before the watch, so that it is destroyed after it.
    ~StepWatch()
    {
        KLT_RuleScope::SetStepHook(nullptr);
        stop = nullptr;
    }
};

// Limits the work by file and not by pattern: with a limit for each pattern, a list of 100 costly
// ones could still take 100 times as long.
TEST_F(RulesTest, TheRulesOfAFileShareOneBudgetAndAStopEndsThem)
{
    // A received rule list: 100 runaway patterns, as a class of a module or a profile's rules.
    const std::string name(48, 'a'), path = "/data/" + std::string(3000, 'b') + "/" + name;
    // Neither the name of 48 a's nor the path of 3055 characters contains a digit or a space, so
    // the nine that both patterns want at the end are never found and the engine backtracks
    // through the alternatives.
    for (const char *pattern : kRunaway) {
        for (KLT_U32 logic : {0u, 4u}) {
            KLT_SearchRuleList list(nullptr);
            list.SetRuleLogic(logic);
            for (int i = 0; i < 100; ++i)
                Add<KLT_SearchRuleText>(list, KLT_RULE_TYPE_FULL_NAME, KLT_OP_REGEX)->SetText(pattern);
            ASSERT_EQ(list.Init(nullptr, nullptr, nullptr), 1);
            tagKLT_RULE_FILE file = File(name.c_str());
            // The rules read the full path, so the baseline path is replaced by the long one.
            file.fullName = path.c_str();
            // One file, however many of its rules: one budget, and no match, not even under NOT.
            {
                // The scope makes the evaluations inside it share one budget. The first uses it
                // up, the second gets no new one, and the step count covers both together.
                KLT_RuleScope scope;
                EXPECT_EQ(VRM_EvaluateRule(&list, file), 0) << pattern << logic;
                EXPECT_EQ(VRM_EvaluateRule(&list, file), 0) << "a second class of the same file" << pattern;
                EXPECT_EQ(scope.GetDetail(), KLT_RULE_EVAL_LIMIT) << pattern;
                EXPECT_LE(scope.GetSteps(), KLT_RULE_FILE_STEPS) << pattern;
            }
            // The next file has a budget of its own; a task's evaluation tells the limit apart.
            KLT_FileTask task(1);
            task.SetFullName(path.c_str());
            task.SetFileName(name.c_str());
            // The step count is a running total, so the cost of one evaluation is the difference.
            // No scope is open here, and Evaluate still has to keep within the budget of a single
            // file.
            const KLT_U64 before = VRM_GetRuleStepCount();
            KLT_U32 detail = 0;
            EXPECT_EQ(list.Evaluate(&task, nullptr, 0, &detail), 0) << pattern;
            EXPECT_EQ(detail, KLT_RULE_EVAL_LIMIT) << pattern;
            EXPECT_LE(VRM_GetRuleStepCount() - before, KLT_RULE_FILE_STEPS) << pattern;
        }
    }

    // A stop asked while a pattern runs ends it within one look's steps, as no match.
    KLT_SearchRuleList list(nullptr);
    for (int i = 0; i < 100; ++i)
        Add<KLT_SearchRuleText>(list, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX)->SetText(kRunaway[0]);
    ASSERT_EQ(list.Init(nullptr, nullptr, nullptr), 1);
    KLT_FileTask task(1);
    task.SetFullName(("/data/" + name).c_str());
    task.SetFileName(name.c_str());
    // Not set at the start, unlike in the other stop tests: the hook sets it while a pattern is
    // running, so the stop has to take effect inside a match and not just between rules.
    KLT_Event stop(1, 0);
    StepWatch watch;
    StepWatch::stop = &stop;
    KLT_U32 detail = 0;
    EXPECT_EQ(list.Evaluate(&task, &stop, 0, &detail), 0);
    EXPECT_EQ(detail, KLT_RULE_EVAL_STOPPED);
    // Measures from the count saved by the hook. The detail checked above is the stop and not the
    // limit, so the evaluation ended before its budget did.
    EXPECT_LE(VRM_GetRuleStepCount() - StepWatch::stoppedAt, KLT_RULE_STOP_STEPS);

    // Ordinary patterns are untouched by the budget.
    KLT_SearchRuleList usual(nullptr);
    // The watch is still in place, but its event is already set and the hook leaves it alone; this
    // evaluation is given no stop event.
    Add<KLT_SearchRuleText>(usual, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX)->SetText("\\.(txt|md)$");
    ASSERT_EQ(usual.Init(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(VRM_EvaluateRule(&usual, File("report.txt")), 1);
}

// Two ways of asking have to agree, since DoProcess reports state and deciding rule where Evaluate
// returns a plain verdict.
TEST_F(RulesTest, DoProcessGivesTheVerdictOfEvaluate)
{
    // A required sub-list decides under OR; DoProcess follows it and names the deciding rule.
    KLT_SearchRuleList list(nullptr);
    list.SetRuleLogic(0);
    Add<KLT_SearchRuleNumber>(list, KLT_RULE_TYPE_SIZE, KLT_OP_EQ)->SetValue(100);
    KLT_SearchRuleList *sub = nullptr;
    ASSERT_EQ(list.AddRuleList(&sub), 1);
    sub->SetMatchRequired(1);
    Add<KLT_SearchRuleText>(*sub, KLT_RULE_TYPE_OWNER, KLT_OP_EQ)->SetText("BOB");
    ASSERT_EQ(list.Init(nullptr, nullptr, nullptr), 1);
    KLT_FileTask task(1);
    task.SetFullName("/data/report.txt");
    task.SetFileName("report.txt");
    // Makes the size rule match for both owners, so the owner in the required sub-list alone
    // decides: "alice" gives 0, "bob" gives 1.
    task.SetSize(100);
    for (const char *owner : {"alice", "bob"}) {
        task.SetUserName(owner);
        KLT_U32 detail = 0;
        int verdict = list.Evaluate(&task, nullptr, 0, &detail);
        tagKLT_SEARCH_RESULT result;
        ASSERT_EQ(list.DoProcess(&task, nullptr, 0, &result, &detail), 1) << owner;
        EXPECT_EQ(result.state, verdict ? 1u : 2u) << owner;
        EXPECT_EQ(verdict, std::strcmp(owner, "bob") == 0 ? 1 : 0) << owner;
        if (verdict) {
            // Under OR the size rule is the one named, although the sub-list had to match too.
            // Without a match the name stays empty, so no rule is blamed for a miss.
            EXPECT_STREQ(result.matchingRule, "File Size");
            EXPECT_STREQ(result.matchingData, "100");
        } else {
            EXPECT_STREQ(result.matchingRule, "");
        }
    }
    // No task, or a stop: not run.
    tagKLT_SEARCH_RESULT result;
    KLT_U32 detail = 0;
    EXPECT_EQ(list.DoProcess(nullptr, nullptr, 0, &result, &detail), 0);
    KLT_Event stop(1, 1);
    // The task would match as it did for "bob" above. The return value 0 means that no verdict was
    // reached, which differs from state 2, a verdict of no match.
    EXPECT_EQ(list.DoProcess(&task, &stop, 0, &result, &detail), 0);
    EXPECT_EQ(detail, KLT_RULE_EVAL_STOPPED);
}

// Sends a list with several kinds of rule and a nested list through storage, XML and copying, and
// compares the results as text and by their verdicts.
TEST_F(RulesTest, StoredAndCopiedRulesKeepEveryField)
{
    KLT_SearchRuleList list(nullptr);
    list.SetRuleLogic(1);
    auto *ext = Add<KLT_SearchRuleExt>(list, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ);
    ext->SetExtData("txt md");
    auto *size = Add<KLT_SearchRuleNumber>(list, KLT_RULE_TYPE_SIZE, KLT_OP_IN);
    size->SetValue(1);
    size->SetValue2(2);
    // Unit 1 is KB, so the range from 1 to 2 covers 1024 to 2048 bytes.
    size->SetUnit(1);
    KLT_SearchRuleList *sub = nullptr;
    ASSERT_EQ(list.AddRuleList(&sub), 1);
    sub->SetMatchRequired(1);
    Add<KLT_SearchRuleText>(*sub, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX)->SetText("^r");
    Add<KLT_SearchRuleDate>(*sub, KLT_RULE_TYPE_CREATION_DATE, KLT_OP_EQ)->SetDateText("2024/03/00");
    Add<KLT_SearchRuleHour>(*sub, KLT_RULE_TYPE_CREATION_HOUR, KLT_OP_IN)->SetFromTime("10:00");
    auto *plugin = Add<KLT_SearchRulePlugin>(*sub, KLT_RULE_TYPE_PLUGIN, KLT_OP_EQ);
    plugin->SetPluginName(KLT_DEFAULT_CLS_PLUGIN);
    plugin->SetCategoryName("Documents, Books and Help Files");
    Add<KLT_SearchRuleAttr>(*sub, KLT_RULE_TYPE_ATTRIBUTES, KLT_OP_CS)->SetAttrValue(0x20);

    KLT_ConfigObj obj("Rules");
    ASSERT_EQ(list.Serialize(&obj), 1);
    KLT_SearchRuleList read(nullptr);
    ASSERT_EQ(read.Deserialize(&obj), 1);
    KLT_ConfigObj again("Rules");
    // Writing the read list again and comparing the two texts shows a field lost while reading. A
    // field that was not written at all would be absent from both, which is why contents and
    // verdicts are checked further down.
    ASSERT_EQ(read.Serialize(&again), 1);
    std::string first, second;
    ASSERT_EQ(obj.SaveToBuffer(first, "", nullptr), 1);
    ASSERT_EQ(again.SaveToBuffer(second, "", nullptr), 1);
    EXPECT_EQ(first, second);

    // XML export and import carry the same rules.
    KLT_XmlExporter exporter;
    ASSERT_EQ(list.ExportXml(0, &exporter), 1);
    KLT_XmlElement *root = nullptr;
    KLT_XmlError error;
    ASSERT_EQ(KLT_XmlParse(exporter.GetData().data(), exporter.GetData().size(), &root, &error), 1) << error.message;
    KLT_SearchRuleList imported(nullptr);
    EXPECT_EQ(imported.ImportXml(root, &factory), 1);
    // The parsed tree belongs to the caller. It is deleted before the imported list is used, so
    // the list must not point into it.
    delete root;
    KLT_ConfigObj fromXml("Rules");
    ASSERT_EQ(imported.Serialize(&fromXml), 1);
    std::string third;
    ASSERT_EQ(fromXml.SaveToBuffer(third, "", nullptr), 1);
    EXPECT_EQ(first, third);

    // The extension rule was added first and is expected at the head, so the order of the rules
    // survives storage too.
    auto *readExt = dynamic_cast<KLT_SearchRuleExt *>(read.GetRuleList()->GetHead()->GetValue());
    ASSERT_NE(readExt, nullptr);
    ASSERT_EQ(readExt->GetExtCount(), 2u);
    // Extensions come back split and in upper case: "txt md" gives two entries, and index 1 is the
    // second.
    EXPECT_STREQ(readExt->GetExt(1), "MD");

    // Copied from the list that was read back, not from the original, so the verdicts below depend
    // on both storage and copying.
    KLT_SearchRuleList copy(nullptr);
    ASSERT_EQ(copy.SetContent(&read), 1);
    // The copy is prepared on its own before use, as it contains a regular expression.
    ASSERT_EQ(copy.Init(nullptr, nullptr, nullptr), 1);
    // Chosen to satisfy the list: 1500 bytes lies between 1024 and 2048, the name starts with r,
    // the date is in March 2024, and 0x21 contains the bit 0x20.
    tagKLT_RULE_FILE f = File("report.txt", 1500);
    f.attributes = 0x21;
    f.creationTime = At(2024, 3, 2, 10, 30, 0);
    EXPECT_EQ(VRM_EvaluateRule(&copy, f), 1);
    // 3000 is above 2048. The outer logic is AND, so this one rule turns the verdict to 0 while
    // the others still match.
    f.size = 3000;
    EXPECT_EQ(VRM_EvaluateRule(&copy, f), 0);

    char text[512] = {};
    ASSERT_EQ(size->BuildDescription(text, sizeof text), 1);
    // The description shows the values as entered with their unit, not the bytes they stand for.
    EXPECT_STREQ(text, "File Size In Range 1 - 2 KB");
}

} // namespace
