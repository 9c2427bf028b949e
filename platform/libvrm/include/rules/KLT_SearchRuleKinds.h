// The rule kinds that test file properties, and the evaluation of rule lists.
//
// Every kind reads the facts of one file from a tagKLT_RULE_FILE, which the evaluation fills
// from a KLT_FileTask (the scanners, the report filters) or directly from an entry of a stored
// size tree (the classifier). The kinds register themselves with the rule factory when the
// library loads; their type numbers are the KLT_RULE_TYPE_* below.
//
// Operators are those of KLT_SearchRule::GetOpDescriptor. Numbers (sizes, ages, lengths) take
// 0 EQ, 1 LT, 2 GT, 3 LE, 4 GE, 5 IN and 6 NI (ranges include both ends), 7 NE; texts take EQ,
// NE, BW, NB, CS, NC, EW, NS, 19 RegEx (PCRE2), 20 Wildcard ("*", "?", "[...]"), 21 Empty,
// 22 Not Empty and 23 RegEx File (one pattern per line of the named file; any may match).
// Ages and dates also take 14 Today, 15 During This Week (Monday to Sunday), 16 During This
// Month, 17 During This Year and 18 In Future, on local calendar dates.
#pragma once

#include "KLT_SearchRule.h"
#include "VRM_RecordFields.h"

#include <memory>

class KLT_Event;
class KLT_FileTask;

// Facts of one file. Texts are never null.
struct tagKLT_RULE_FILE
{
    const char *fullName = "";
    const char *fileName = "";
    const char *dirName = "";
    const char *fileExt = "";  // as found (not upper-cased); empty when the file has none
    const char *userName = "";
    KLT_U64 size = 0;
    KLT_AbsTime creationTime = 0;
    KLT_AbsTime modificationTime = 0;
    KLT_AbsTime accessTime = 0;
    KLT_U32 attributes = 0;
    KLT_U32 fullNameLength = 0; // bytes of the full path
};

// Facts a rule list reads (GetFileInfoFlags), so that a scanner can skip the others.
inline constexpr KLT_U32 KLT_FILE_INFO_NAME = 0x01;
inline constexpr KLT_U32 KLT_FILE_INFO_SIZE = 0x02;
inline constexpr KLT_U32 KLT_FILE_INFO_DATES = 0x04;
inline constexpr KLT_U32 KLT_FILE_INFO_ATTRIBUTES = 0x08;
inline constexpr KLT_U32 KLT_FILE_INFO_OWNER = 0x10;

// Rule types.
inline constexpr KLT_U32 KLT_RULE_TYPE_FILE_NAME = 1;
inline constexpr KLT_U32 KLT_RULE_TYPE_FULL_NAME = 2;
inline constexpr KLT_U32 KLT_RULE_TYPE_DIR_NAME = 3;
inline constexpr KLT_U32 KLT_RULE_TYPE_EXTENSION = 6;
inline constexpr KLT_U32 KLT_RULE_TYPE_SIZE = 7;
inline constexpr KLT_U32 KLT_RULE_TYPE_ACCESS_AGE = 8;
inline constexpr KLT_U32 KLT_RULE_TYPE_CREATION_AGE = 9;
inline constexpr KLT_U32 KLT_RULE_TYPE_MODIFICATION_AGE = 10;
inline constexpr KLT_U32 KLT_RULE_TYPE_ATTRIBUTES = 11;
inline constexpr KLT_U32 KLT_RULE_TYPE_PLUGIN = 14;
inline constexpr KLT_U32 KLT_RULE_TYPE_ACCESS_DATE = 15;
inline constexpr KLT_U32 KLT_RULE_TYPE_CREATION_DATE = 16;
inline constexpr KLT_U32 KLT_RULE_TYPE_MODIFICATION_DATE = 17;
inline constexpr KLT_U32 KLT_RULE_TYPE_OWNER = 21;
inline constexpr KLT_U32 KLT_RULE_TYPE_NAME_LENGTH = 26;
inline constexpr KLT_U32 KLT_RULE_TYPE_ACCESS_HOUR = 28;
inline constexpr KLT_U32 KLT_RULE_TYPE_CREATION_HOUR = 29;
inline constexpr KLT_U32 KLT_RULE_TYPE_MODIFICATION_HOUR = 30;

// Operators by name.
inline constexpr KLT_U32 KLT_OP_EQ = 0, KLT_OP_LT = 1, KLT_OP_GT = 2, KLT_OP_LE = 3, KLT_OP_GE = 4, KLT_OP_IN = 5,
                         KLT_OP_NI = 6, KLT_OP_NE = 7, KLT_OP_BW = 8, KLT_OP_NB = 9, KLT_OP_CS = 10, KLT_OP_NC = 11,
                         KLT_OP_EW = 12, KLT_OP_NS = 13, KLT_OP_TODAY = 14, KLT_OP_WEEK = 15, KLT_OP_MONTH = 16,
                         KLT_OP_YEAR = 17, KLT_OP_FUTURE = 18, KLT_OP_REGEX = 19, KLT_OP_WILDCARD = 20,
                         KLT_OP_EMPTY = 21, KLT_OP_NOTEMPTY = 22, KLT_OP_REGEX_FILE = 23;

// Display name of a rule type ("File Size"), or "" for a type that no kind has.
const char *VRM_GetRuleTypeName(KLT_U32 type);

// Common part of the kinds: the operator, and DoProcess through the facts of the task.
class KLT_FileRule : public KLT_SearchRule
{
public:
    explicit KLT_FileRule(KLT_U32 type) : KLT_SearchRule(type) {}

    // 1 when the file satisfies the rule.
    virtual int Match(const tagKLT_RULE_FILE &file) const = 0;

    int DoProcess(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, tagKLT_SEARCH_RESULT *result,
                  KLT_U32 *status) override;
    int IsForDirsOnly() override { return 0; }
    int BuildDescription(char *buffer, KLT_U32 size) override;
    int IsValid(char *message, KLT_U32 size) override;

    template <class V> void VisitFields(V &v)
    {
        KLT_SearchRule::VisitFields(v);
        v("Operator", m_Operator);
    }

    VRM_VALUE(KLT_U32, Operator)

protected:
    // The value part of the description ("10 MB", "2015/03/00").
    virtual void DescribeValue(char *buffer, KLT_U32 size) const = 0;
    // 1 when the operator applies to the kind.
    virtual int IsOperatorValid(KLT_U32 op) const = 0;
    // Further checks of the fields; the message names the fault.
    virtual int CheckFields(char *message, KLT_U32 size) const;
};

// Serialisation and copies through the kind's own VisitFields.
template <class Kind> class KLT_FileRuleT : public KLT_FileRule
{
public:
    using KLT_FileRule::KLT_FileRule;
    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    KLT_SearchRule *Clone() const override;
};

// A compiled text test, shared (read-only) by the copies of a rule.
struct VRM_TextPattern;

// Tests one text of the file: 1 file name, 2 full path, 3 directory name, 21 owner (the owner
// is compared upper-cased; regular expressions and wildcards ignore case).
class KLT_SearchRuleText : public KLT_FileRuleT<KLT_SearchRuleText>
{
public:
    explicit KLT_SearchRuleText(KLT_U32 type);

    int Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params) override;
    void GetFileInfoFlags(KLT_U32 *flags) override;
    int Match(const tagKLT_RULE_FILE &file) const override;

    // The owner rule's name for the text.
    const char *GetUserName() const { return GetText(); }
    void SetUserName(const char *text) { SetText(text); }

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("Text", m_Text);
    }

    VRM_TEXT(Text, 1024)

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override;
    int CheckFields(char *message, KLT_U32 size) const override;

private:
    std::shared_ptr<const VRM_TextPattern> m_pattern; // set by Init for the pattern operators
};

// File extensions: up to 8 extensions, compared upper-cased; no extension at all selects the
// files without one. EQ: the file's extension is one of them; NE: it is none of them.
class KLT_SearchRuleExt : public KLT_FileRuleT<KLT_SearchRuleExt>
{
public:
    static constexpr KLT_U32 kMaxExtensions = 8;

    KLT_SearchRuleExt() : KLT_FileRuleT(KLT_RULE_TYPE_EXTENSION) {}

    // Keeps an upper-cased copy split at blanks into at most 8 extensions (more are dropped).
    void SetExtData(const char *text);
    const char *GetExtData() const { return m_ExtData; }
    KLT_U32 GetExtCount() const { return m_count; }
    const char *GetExt(KLT_U32 i) const { return i < m_count ? m_exts[i] : ""; }

    int Deserialize(KLT_ConfigObj *obj) override;
    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_NAME; }
    int Match(const tagKLT_RULE_FILE &file) const override;

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("ExtData", m_ExtData);
    }

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override { return op == KLT_OP_EQ || op == KLT_OP_NE; }

private:
    char m_ExtData[260] = {};
    char m_exts[kMaxExtensions][64] = {};
    KLT_U32 m_count = 0;
};

// A number of the file against Value (and Value2 for ranges): 7 the size in Unit (0 bytes,
// 1 KB, 2 MB, 3 GB, 4 TB, powers of 1024); 26 the length of the full path in bytes; 8, 9, 10
// the age in days of the last access, creation or modification, Value in Unit (0 days,
// 1 weeks, 2 months of 30 days, 3 years of 365 days).
class KLT_SearchRuleNumber : public KLT_FileRuleT<KLT_SearchRuleNumber>
{
public:
    explicit KLT_SearchRuleNumber(KLT_U32 type) : KLT_FileRuleT(type) {}

    void GetFileInfoFlags(KLT_U32 *flags) override;
    int Match(const tagKLT_RULE_FILE &file) const override;

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("Value", m_Value);
        v("Value2", m_Value2);
        v("Unit", m_Unit);
    }

    VRM_VALUE(KLT_U64, Value)
    VRM_VALUE(KLT_U64, Value2)
    VRM_VALUE(KLT_U32, Unit)

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override;
    int CheckFields(char *message, KLT_U32 size) const override;

private:
    bool IsAge() const;
};

// File attributes against AttrValue: EQ the same attributes exactly, NE not, CS every bit of
// the value set, NC not every bit set.
class KLT_SearchRuleAttr : public KLT_FileRuleT<KLT_SearchRuleAttr>
{
public:
    KLT_SearchRuleAttr() : KLT_FileRuleT(KLT_RULE_TYPE_ATTRIBUTES) {}

    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_ATTRIBUTES; }
    int Match(const tagKLT_RULE_FILE &file) const override;

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("AttrValue", m_AttrValue);
    }

    VRM_VALUE(KLT_U32, AttrValue)

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override;
};

// The category that a classification plug-in gives the file: EQ in CategoryName (and, when
// set, in the class ClassName), NE not.
class KLT_SearchRulePlugin : public KLT_FileRuleT<KLT_SearchRulePlugin>
{
public:
    KLT_SearchRulePlugin() : KLT_FileRuleT(KLT_RULE_TYPE_PLUGIN) {}

    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_NAME; }
    int Match(const tagKLT_RULE_FILE &file) const override;

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("PluginName", m_PluginName);
        v("CategoryName", m_CategoryName);
        v("ClassName", m_ClassName);
    }

    VRM_TEXT(PluginName, 260)
    VRM_TEXT(CategoryName, 260)
    VRM_TEXT(ClassName, 260)

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override { return op == KLT_OP_EQ || op == KLT_OP_NE; }
    int CheckFields(char *message, KLT_U32 size) const override;
};

// The local date of a stamp (15 last access, 16 creation, 17 modification) against DateText
// ("YYYY/MM/DD"; a day of "00" stands for any day, a month of "00" for any month, a year of
// "0000" for any year) and DateText2 for ranges. Ordering compares at the precision that the
// text gives: the year, the month or the day.
class KLT_SearchRuleDate : public KLT_FileRuleT<KLT_SearchRuleDate>
{
public:
    explicit KLT_SearchRuleDate(KLT_U32 type) : KLT_FileRuleT(type) {}

    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_DATES; }
    int Match(const tagKLT_RULE_FILE &file) const override;

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("DateText", m_DateText);
        v("DateText2", m_DateText2);
    }

    VRM_TEXT(DateText, 64)
    VRM_TEXT(DateText2, 64)

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override;
    int CheckFields(char *message, KLT_U32 size) const override;
};

// The local time of day of a stamp (28 last access, 29 creation, 30 modification) against
// FromTime and ToTime ("HH:MM:SS" or "HH:MM"); a range whose end lies before its start wraps
// over midnight.
class KLT_SearchRuleHour : public KLT_FileRuleT<KLT_SearchRuleHour>
{
public:
    explicit KLT_SearchRuleHour(KLT_U32 type) : KLT_FileRuleT(type) {}

    void GetFileInfoFlags(KLT_U32 *flags) override { *flags |= KLT_FILE_INFO_DATES; }
    int Match(const tagKLT_RULE_FILE &file) const override;

    template <class V> void VisitFields(V &v)
    {
        KLT_FileRule::VisitFields(v);
        v("FromTime", m_FromTime);
        v("ToTime", m_ToTime);
    }

    VRM_TEXT(FromTime, 64)
    VRM_TEXT(ToTime, 64)

protected:
    void DescribeValue(char *buffer, KLT_U32 size) const override;
    int IsOperatorValid(KLT_U32 op) const override;
    int CheckFields(char *message, KLT_U32 size) const override;
};

// ---- evaluation ----------------------------------------------------------------------------

// Evaluation details.
inline constexpr KLT_U32 KLT_RULE_EVAL_OK = 0;
inline constexpr KLT_U32 KLT_RULE_EVAL_STOPPED = 17;
// A regular expression reached its match or depth limit on the file, or the file's rules
// spent their budget of pattern steps: no match.
inline constexpr KLT_U32 KLT_RULE_EVAL_LIMIT = 18;

// The budget of one file: the pattern steps (an item of a regular expression tried, each
// backtrack included) that all its rules may take together, about a tenth of a second.
inline constexpr KLT_U64 KLT_RULE_FILE_STEPS = 1000000;
// A stop asked is looked at before each pattern and after every so many steps within one.
inline constexpr KLT_U64 KLT_RULE_STOP_STEPS = 1024;

// One file's evaluation. Open a scope around everything one file is tested against (the
// exclusion rules, then each class in turn): its patterns share one budget, and a stop asked
// of the engine (the probe or the event) ends it at the next pattern or within
// KLT_RULE_STOP_STEPS steps of one. Once the scope has ended, every rule evaluated on the
// thread answers 0 without being tried, so that no rule list, NOT and NOR included, can
// match. A scope opened while another is open on the thread joins it, its budget and its stop.
// An evaluation without an open scope gets one of its own.
class KLT_RuleScope
{
public:
    using StopProbe = bool (*)(const void *context);

    explicit KLT_RuleScope(StopProbe stop = nullptr, const void *context = nullptr);
    explicit KLT_RuleScope(KLT_Event *stop);
    ~KLT_RuleScope();
    KLT_RuleScope(const KLT_RuleScope &) = delete;
    KLT_RuleScope &operator=(const KLT_RuleScope &) = delete;

    // KLT_RULE_EVAL_OK while the file's evaluation may go on; KLT_RULE_EVAL_STOPPED when a stop
    // ended it; KLT_RULE_EVAL_LIMIT when a pattern reached a limit or the budget ran out.
    KLT_U32 GetDetail() const { return Root()->m_detail; }
    bool HasEnded() const { return Root()->m_detail != KLT_RULE_EVAL_OK; }
    // Pattern steps taken so far.
    KLT_U64 GetSteps() const { return Root()->m_steps; }

    // The scope this one stands for: itself, or the outer scope it joined.
    KLT_RuleScope &Active() { return m_outer ? *m_outer : *this; }

    // For the patterns: whether one may run (looks at the stop), and one step of it.
    bool BeforePattern();
    bool Step() { return ++m_steps < m_next || SlowStep(); }
    void EndByLimit() { End(KLT_RULE_EVAL_LIMIT); }

    // Test seam: called on the evaluating thread whenever a scope looks at its stop within a
    // pattern, after the steps of the look have been added to VRM_GetRuleStepCount.
    static void SetStepHook(void (*hook)());

private:
    const KLT_RuleScope *Root() const { return m_outer ? m_outer : this; }
    bool SlowStep();
    bool IsStopAsked() const;
    void End(KLT_U32 detail);
    void Count();

    KLT_RuleScope *m_outer = nullptr;
    StopProbe m_probe = nullptr;
    const void *m_context = nullptr;
    KLT_Event *m_event = nullptr;
    KLT_U32 m_detail = KLT_RULE_EVAL_OK;
    KLT_U64 m_steps = 0;
    KLT_U64 m_next = 0;
    KLT_U64 m_counted = 0;
};

// What an engine's messages say of a file whose evaluation reached a limit (named once).
inline constexpr const char *KLT_RULE_LIMIT_TEXT =
    "The file rules reached their limit on this file; it is taken as not matching";

// Pattern steps taken by every scope of the process, counted at each look within a pattern at
// the stop (a scope's last steps, fewer than KLT_RULE_STOP_STEPS, go uncounted).
KLT_U64 VRM_GetRuleStepCount();

// The facts of a task (the task keeps the texts): its whole path, of any length.
void VRM_GetRuleFile(KLT_FileTask *task, tagKLT_RULE_FILE *out);

// 1 when the file satisfies the rule. A rule list combines its rules by its logic (OR any,
// AND all, XOR exactly one, NOR and NOT none); a nested list whose MatchRequired is set must
// match for its parent list to match, whatever the parent's logic. An empty list and a rule of
// no known kind match nothing.
int VRM_EvaluateRule(KLT_SearchRule *rule, const tagKLT_RULE_FILE &file);

// Evaluates a rule list for a task (the list's Evaluate, and the verdict of its DoProcess)
// within the thread's open scope, else within a scope of its own that looks at the stop event.
// A stop ends the evaluation with 0 and *detail KLT_RULE_EVAL_STOPPED; a pattern that reaches
// its limit, or a budget spent, makes the file no match, with *detail KLT_RULE_EVAL_LIMIT.
int VRM_EvaluateRules(KLT_SearchRuleList *rules, KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, KLT_U32 *detail);
