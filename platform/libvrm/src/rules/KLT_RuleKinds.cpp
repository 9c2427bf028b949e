/*
 * Defines the kinds of rule that test one fact of a file: text, extension, number, attributes,
 * category, date and hour. Each kind answers Match() from the gathered facts, while IsValid()
 * checks the operator and then the kind's own fields. KLT_FileRuleT adds reading, writing and
 * cloning for each concrete kind. Rules with a regular expression need Init() before Match(),
 * because the pattern is compiled there. At load time the table at the end registers a factory for
 * each type, which is how rules are created by type number.
 */
#include "KLT_SearchRuleKinds.h"

#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_RuleTime.h"
#include "KLT_RuleText.h"

#include "VRM_FieldIo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// An unknown type gives an empty text rather than null, so callers can build a std::string from
// the result directly.
const char *RuleTypeName(KLT_U32 type)
{
    switch (type) {
    case KLT_RULE_TYPE_FILE_NAME: return "File Name";
    case KLT_RULE_TYPE_FULL_NAME: return "Full Path";
    case KLT_RULE_TYPE_DIR_NAME: return "Directory Name";
    case KLT_RULE_TYPE_EXTENSION: return "File Extension";
    case KLT_RULE_TYPE_SIZE: return "File Size";
    case KLT_RULE_TYPE_ACCESS_AGE: return "Last Access Age";
    case KLT_RULE_TYPE_CREATION_AGE: return "Creation Age";
    case KLT_RULE_TYPE_MODIFICATION_AGE: return "Modification Age";
    case KLT_RULE_TYPE_ATTRIBUTES: return "File Attributes";
    case KLT_RULE_TYPE_PLUGIN: return "File Category";
    case KLT_RULE_TYPE_ACCESS_DATE: return "Last Access Date";
    case KLT_RULE_TYPE_CREATION_DATE: return "Creation Date";
    case KLT_RULE_TYPE_MODIFICATION_DATE: return "Modification Date";
    case KLT_RULE_TYPE_OWNER: return "File Owner";
    case KLT_RULE_TYPE_NAME_LENGTH: return "File Name Length";
    case KLT_RULE_TYPE_ACCESS_HOUR: return "Last Access Hour";
    case KLT_RULE_TYPE_CREATION_HOUR: return "Creation Hour";
    case KLT_RULE_TYPE_MODIFICATION_HOUR: return "Modification Hour";
    default: return "";
    }
}

// Both tests rely on the order of the operator constants: the numeric ones come first and end with
// KLT_OP_NE, and the calendar ones run from KLT_OP_TODAY to KLT_OP_FUTURE.
bool IsNumericOp(KLT_U32 op) { return op <= KLT_OP_NE; }
bool IsCalendarOp(KLT_U32 op) { return op >= KLT_OP_TODAY && op <= KLT_OP_FUTURE; }

// Ranges include both ends, and KLT_OP_NI is the exact opposite of KLT_OP_IN. Only these two look
// at b, so callers with a single value pass 0 for it. An operator outside the list matches
// nothing.
template <class T> int CompareNumber(KLT_U32 op, T v, T a, T b)
{
    switch (op) {
    case KLT_OP_EQ: return v == a;
    case KLT_OP_LT: return v < a;
    case KLT_OP_GT: return v > a;
    case KLT_OP_LE: return v <= a;
    case KLT_OP_GE: return v >= a;
    case KLT_OP_IN: return v >= a && v <= b;
    case KLT_OP_NI: return v < a || v > b;
    case KLT_OP_NE: return v != a;
    default: return 0;
    }
}

// Sticks at the largest value instead of wrapping. A limit of 2^34 TB is 2^74 bytes, which would
// wrap to 0 and turn "less than" into a rule that nothing meets.
KLT_U64 SaturatingMul(KLT_U64 a, KLT_U64 b)
{
    KLT_U64 r = 0;
    return __builtin_mul_overflow(a, b, &r) ? ~0ull : r;
}

// Changes ASCII letters only; other bytes, such as those of UTF-8 letters, stay as they are.
void ToUpper(const char *text, std::string *out)
{
    out->assign(text);
    for (char &c : *out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

KLT_AbsTime StampOf(KLT_U32 type, const tagKLT_RULE_FILE &file)
{
    switch (type) {
    case KLT_RULE_TYPE_ACCESS_AGE:
    case KLT_RULE_TYPE_ACCESS_DATE:
    case KLT_RULE_TYPE_ACCESS_HOUR: return file.accessTime;
    case KLT_RULE_TYPE_CREATION_AGE:
    case KLT_RULE_TYPE_CREATION_DATE:
    case KLT_RULE_TYPE_CREATION_HOUR: return file.creationTime;
    // The modification types are not listed, so they land here.
    default: return file.modificationTime;
    }
}

// Today, this week, this month, this year, in the future, for a local date.
int MatchCalendar(KLT_U32 op, const tagKLT_LOCAL_TIME &t)
{
    tagKLT_LOCAL_TIME now;
    VRM_GetLocalTime(VRM_GetRuleNow(), &now);
    switch (op) {
    case KLT_OP_TODAY: return t.dayNumber == now.dayNumber;
    // The day number less the weekday is the number of the day that began the week: day 1003 with
    // weekday 3 and day 1005 with weekday 5 both give 1000.
    case KLT_OP_WEEK: return t.dayNumber - t.weekDay == now.dayNumber - now.weekDay;
    case KLT_OP_MONTH: return t.year == now.year && t.month == now.month;
    case KLT_OP_YEAR: return t.year == now.year;
    // Whole days are compared, so a time later today is not yet in the future.
    case KLT_OP_FUTURE: return t.dayNumber > now.dayNumber;
    default: return 0;
    }
}

void SetMessage(char *message, KLT_U32 size, const std::string &text)
{
    if (message && size)
        KLT_StrCopy(message, text.c_str(), size);
}

// "YYYY/MM/DD" with zeros as wildcards.
struct DatePattern
{
    int year = 0, month = 0, day = 0;

    // A fourth converted field means that text follows the day, so "2024/05/01x" is refused. The
    // fields change only on success.
    bool Parse(const char *text)
    {
        unsigned y = 0, m = 0, d = 0;
        char tail = 0;
        if (!text || std::sscanf(text, "%4u/%2u/%2u%c", &y, &m, &d, &tail) != 3 || m > 12 || d > 31)
            return false;
        year = static_cast<int>(y);
        month = static_cast<int>(m);
        day = static_cast<int>(d);
        return true;
    }
    // "0/12/25" fits 25 December of any year.
    bool Fits(const tagKLT_LOCAL_TIME &t) const
    {
        return (!year || t.year == year) && (!month || t.month == month) && (!day || t.day == day);
    }
    // The date and the pattern as comparable keys at the pattern's precision.
    KLT_I64 KeyOf(const tagKLT_LOCAL_TIME &t) const
    {
        // For "2024/5/0" the key is 2024 * 12 + 5 = 24293. Each day of May 2024 has that key, and
        // 1 June gives 24294, so comparisons work by whole months.
        if (!month)
            return t.year;
        if (!day)
            return static_cast<KLT_I64>(t.year) * 12 + t.month;
        return t.dayNumber;
    }
    // Must branch exactly as KeyOf() does, or a year would be compared with a month or a day
    // number.
    KLT_I64 Key() const
    {
        if (!month)
            return year;
        if (!day)
            return static_cast<KLT_I64>(year) * 12 + month;
        return VRM_DayNumber(year, month, day);
    }
};

// "HH:MM:SS" or "HH:MM" as seconds of the day; -1 when malformed.
int ParseTimeOfDay(const char *text)
{
    unsigned h = 0, m = 0, s = 0;
    char tail = 0;
    int n = text ? std::sscanf(text, "%2u:%2u:%2u%c", &h, &m, &s, &tail) : 0;
    // "08:30" converts two fields and leaves s at 0, giving 30600. Text after the seconds makes n
    // 4 and is refused.
    if (n != 2 && n != 3)
        return -1;
    if (h > 23 || m > 59 || s > 59)
        return -1;
    return static_cast<int>(h * 3600 + m * 60 + s);
}

} // namespace

const char *VRM_GetRuleTypeName(KLT_U32 type) { return RuleTypeName(type); }

// ---- KLT_FileRule ----------------------------------------------------------------------------

int KLT_FileRule::DoProcess(KLT_FileTask *task, KLT_Event *, KLT_U32, tagKLT_SEARCH_RESULT *result, KLT_U32 *status)
{
    if (status)
        *status = KLT_RULE_EVAL_OK;
    if (!task)
        return 0;
    tagKLT_RULE_FILE file;
    VRM_GetRuleFile(task, &file);
    int hit = Match(file);
    // The return value below only says that the file was tried; the verdict is kept in the state,
    // 1 for a match and 2 for none.
    if (result)
        result->state = hit ? 1 : 2;
    return 1;
}

// Joins the type name, the operator's text and the value, so a size rule with value 10 and unit 2
// ends in "10 MB".
int KLT_FileRule::BuildDescription(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    std::string text = RuleTypeName(GetRuleType());
    text += ' ';
    text += GetOpDescriptor(m_Operator);
    // These operators are complete without a value, so whatever the value fields still hold is not
    // shown.
    if (!IsCalendarOp(m_Operator) && m_Operator != KLT_OP_EMPTY && m_Operator != KLT_OP_NOTEMPTY) {
        char value[1200] = {};
        DescribeValue(value, sizeof value);
        text += ' ';
        text += value;
    }
    KLT_StrCopy(buffer, text.c_str(), size);
    return 1;
}

// The operator is checked first, so CheckFields() can choose which fields matter by an operator
// known to fit the kind.
int KLT_FileRule::IsValid(char *message, KLT_U32 size)
{
    if (!IsOperatorValid(m_Operator)) {
        SetMessage(message, size,
                   std::string(RuleTypeName(GetRuleType())) + ": invalid operator - " + std::to_string(m_Operator));
        return 0;
    }
    return CheckFields(message, size);
}

// The default for kinds whose fields can hold any value.
int KLT_FileRule::CheckFields(char *, KLT_U32) const { return 1; }

// The cast to the concrete kind lets the field writer see that class's own fields; Deserialize()
// does the same for reading.
template <class Kind> int KLT_FileRuleT<Kind>::Serialize(KLT_ConfigObj *obj)
{
    return VRM_WriteFields(static_cast<Kind &>(*this), obj);
}

template <class Kind> int KLT_FileRuleT<Kind>::Deserialize(KLT_ConfigObj *obj)
{
    return VRM_ReadFields(static_cast<Kind &>(*this), obj);
}

template <class Kind> KLT_SearchRule *KLT_FileRuleT<Kind>::Clone() const
{
    auto *copy = new (std::nothrow) Kind(static_cast<const Kind &>(*this));
    // The qualified call is needed because KLT_FileRule::IsValid(), which takes a message buffer,
    // hides the one in KLT_Object.
    if (copy && !copy->KLT_Object::IsValid()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// The template's members are defined in this source alone, so a new kind must be added here or it
// will not link.
template class KLT_FileRuleT<KLT_SearchRuleText>;
template class KLT_FileRuleT<KLT_SearchRuleExt>;
template class KLT_FileRuleT<KLT_SearchRuleNumber>;
template class KLT_FileRuleT<KLT_SearchRuleAttr>;
template class KLT_FileRuleT<KLT_SearchRulePlugin>;
template class KLT_FileRuleT<KLT_SearchRuleDate>;
template class KLT_FileRuleT<KLT_SearchRuleHour>;

// ---- KLT_SearchRuleText ----------------------------------------------------------------------

KLT_SearchRuleText::KLT_SearchRuleText(KLT_U32 type) : KLT_FileRuleT(type) {}

// Only the two regular expression operators need preparing. The old pattern is dropped first, so
// after a failure m_pattern is null and Match() answers 0 rather than using a stale pattern.
int KLT_SearchRuleText::Init(VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *)
{
    m_pattern.reset();
    KLT_U32 op = GetOperator();
    if (op != KLT_OP_REGEX && op != KLT_OP_REGEX_FILE)
        return 1;
    std::string error;
    m_pattern = VRM_CompileTextPattern(op, m_Text, GetRuleType() == KLT_RULE_TYPE_OWNER, &error);
    if (!m_pattern) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SearchRuleText::Init: %s", error.c_str());
        return 0;
    }
    return 1;
}

// Adds its bit to those already set, so one variable can collect the needs of several rules. The
// caller must give it a starting value.
void KLT_SearchRuleText::GetFileInfoFlags(KLT_U32 *flags)
{
    *flags |= GetRuleType() == KLT_RULE_TYPE_OWNER ? KLT_FILE_INFO_OWNER : KLT_FILE_INFO_NAME;
}

// Picks the text by rule type, the file name being the default. The comparisons after the first
// switch respect case, except for owners, where both sides are raised to upper case.
int KLT_SearchRuleText::Match(const tagKLT_RULE_FILE &file) const
{
    const char *text = file.fileName;
    switch (GetRuleType()) {
    case KLT_RULE_TYPE_FULL_NAME: text = file.fullName; break;
    case KLT_RULE_TYPE_DIR_NAME: text = file.dirName; break;
    case KLT_RULE_TYPE_OWNER: text = file.userName; break;
    default: break;
    }
    const bool owner = GetRuleType() == KLT_RULE_TYPE_OWNER;
    const KLT_U32 op = GetOperator();
    switch (op) {
    case KLT_OP_EMPTY: return *text == 0;
    case KLT_OP_NOTEMPTY: return *text != 0;
    case KLT_OP_REGEX:
    case KLT_OP_REGEX_FILE: return m_pattern ? VRM_MatchTextPattern(*m_pattern, text) : 0;
    case KLT_OP_WILDCARD: return VRM_MatchWildcard(m_Text, text, owner);
    default: break;
    }
    std::string a, b;
    if (owner) {
        ToUpper(text, &a);
        ToUpper(m_Text, &b);
    } else {
        a = text;
        b = m_Text;
    }
    // A text shorter than b simply compares unequal here, as position 0 is always within range.
    const bool begins = a.compare(0, b.size(), b) == 0;
    // The length test must come first: the unsigned subtraction would wrap, and compare() throws
    // for a start past the end. For "report.txt" and ".txt" it compares from 10 - 4 = 6.
    const bool ends = a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
    switch (op) {
    case KLT_OP_EQ: return a == b;
    case KLT_OP_NE: return a != b;
    case KLT_OP_BW: return begins;
    case KLT_OP_NB: return !begins;
    case KLT_OP_CS: return a.find(b) != std::string::npos;
    case KLT_OP_NC: return a.find(b) == std::string::npos;
    case KLT_OP_EW: return ends;
    case KLT_OP_NS: return !ends;
    default: return 0;
    }
}

void KLT_SearchRuleText::DescribeValue(char *buffer, KLT_U32 size) const
{
    std::string text = std::string("\"") + m_Text + "\"";
    KLT_StrCopy(buffer, text.c_str(), size);
}

// The ranges depend on the order of the constants: an operator added between KLT_OP_BW and
// KLT_OP_NS is accepted here and needs its own case in Match().
int KLT_SearchRuleText::IsOperatorValid(KLT_U32 op) const
{
    return op == KLT_OP_EQ || op == KLT_OP_NE || (op >= KLT_OP_BW && op <= KLT_OP_NS) ||
           (op >= KLT_OP_REGEX && op <= KLT_OP_REGEX_FILE);
}

int KLT_SearchRuleText::CheckFields(char *message, KLT_U32 size) const
{
    KLT_U32 op = GetOperator();
    // A pattern file is read where the rules are prepared (Init), off a window's thread.
    if (op == KLT_OP_REGEX_FILE && m_Text[0] != '/') {
        SetMessage(message, size, std::string(RuleTypeName(GetRuleType())) + ": the pattern file must be named by its full path");
        return 0;
    }
    if (op != KLT_OP_REGEX)
        return 1;
    std::string error;
    // A trial run for the sake of the error text; the compiled pattern is discarded, and Match()
    // uses the one made by Init().
    if (!VRM_CompileTextPattern(op, m_Text, false, &error)) {
        SetMessage(message, size, std::string(RuleTypeName(GetRuleType())) + ": " + error);
        return 0;
    }
    return 1;
}

// ---- KLT_SearchRuleExt -----------------------------------------------------------------------

void KLT_SearchRuleExt::SetExtData(const char *text)
{
    // Null counts as empty. The text is raised to upper case and then split at blanks and tabs, so
    // " jpg  png" leaves "JPG" and "PNG" in m_exts and 2 in m_count. With no word at all m_count
    // is 0, which Match() takes as "files without an extension".
    KLT_StrCopy(m_ExtData, text ? text : "", sizeof m_ExtData);
    for (char *p = m_ExtData; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    m_count = 0;
    const char *p = m_ExtData;
    // Words beyond kMaxExtensions are not used for matching, though m_ExtData still holds them.
    while (*p && m_count < kMaxExtensions) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        // Blanks at the end of the text leave p at start, and no empty extension is stored.
        if (p > start) {
            size_t len = static_cast<size_t>(p - start);
            if (len >= sizeof m_exts[0])
                len = sizeof m_exts[0] - 1;
            std::memcpy(m_exts[m_count], start, len);
            m_exts[m_count][len] = 0;
            ++m_count;
        }
    }
}

int KLT_SearchRuleExt::Deserialize(KLT_ConfigObj *obj)
{
    if (!KLT_FileRuleT::Deserialize(obj))
        return 0;
    // Reading the fields fills m_ExtData only, so m_exts and m_count are rebuilt from it. The
    // local copy keeps SetExtData() from copying m_ExtData onto itself.
    char text[sizeof m_ExtData];
    std::memcpy(text, m_ExtData, sizeof text);
    SetExtData(text);
    return 1;
}

// Compares in upper case with the words from SetExtData(). KLT_OP_NE inverts the result, so with
// an empty list it selects files that do have an extension.
int KLT_SearchRuleExt::Match(const tagKLT_RULE_FILE &file) const
{
    bool found = false;
    if (m_count == 0) {
        found = *file.fileExt == 0;
    } else {
        char upper[64];
        size_t n = 0;
        for (const char *p = file.fileExt; *p && n + 1 < sizeof upper; ++p)
            upper[n++] = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
        upper[n] = 0;
        for (KLT_U32 i = 0; i < m_count && !found; ++i)
            found = *file.fileExt && std::strcmp(upper, m_exts[i]) == 0;
    }
    return GetOperator() == KLT_OP_NE ? !found : found;
}

void KLT_SearchRuleExt::DescribeValue(char *buffer, KLT_U32 size) const
{
    KLT_StrCopy(buffer, m_count ? m_ExtData : "(no extension)", size);
}

// ---- KLT_SearchRuleNumber --------------------------------------------------------------------

bool KLT_SearchRuleNumber::IsAge() const
{
    // One class serves sizes, name lengths and ages; this answer decides what m_Unit means and
    // whether calendar operators apply.
    KLT_U32 t = GetRuleType();
    return t == KLT_RULE_TYPE_ACCESS_AGE || t == KLT_RULE_TYPE_CREATION_AGE || t == KLT_RULE_TYPE_MODIFICATION_AGE;
}

void KLT_SearchRuleNumber::GetFileInfoFlags(KLT_U32 *flags)
{
    if (IsAge())
        *flags |= KLT_FILE_INFO_DATES;
    else if (GetRuleType() == KLT_RULE_TYPE_NAME_LENGTH)
        *flags |= KLT_FILE_INFO_NAME;
    else
        *flags |= KLT_FILE_INFO_SIZE;
}

int KLT_SearchRuleNumber::Match(const tagKLT_RULE_FILE &file) const
{
    const KLT_U32 op = GetOperator();
    if (IsAge()) {
        tagKLT_LOCAL_TIME t;
        VRM_GetLocalTime(StampOf(GetRuleType(), file), &t);
        // Calendar operators ignore m_Value and m_Unit, so they are answered before the unit is
        // checked.
        if (IsCalendarOp(op))
            return MatchCalendar(op, t);
        // Months and years have fixed lengths here: 2 months are 60 days, whatever the calendar
        // says.
        static constexpr KLT_I64 kDays[] = {1, 7, 30, 365};
        // Keeps m_Unit within kDays for a rule that never went through IsValid().
        if (m_Unit > 3)
            return 0;
        tagKLT_LOCAL_TIME now;
        VRM_GetLocalTime(VRM_GetRuleNow(), &now);
        // Counts changes of the local date, not spans of 24 hours: a file from 23:59 is one day
        // old at 00:01. A date in the future gives a negative age, which is why the signed type is
        // used.
        KLT_I64 age = now.dayNumber - t.dayNumber;
        // The value is cut to 32 bits before the multiplication: 4294967295 * 365 is about 1.6 *
        // 10^12 and fits easily, while a full 64-bit value could overflow or turn negative.
        KLT_I64 a = static_cast<KLT_I64>(m_Value > 0xFFFFFFFFull ? 0xFFFFFFFFull : m_Value) * kDays[m_Unit];
        KLT_I64 b = static_cast<KLT_I64>(m_Value2 > 0xFFFFFFFFull ? 0xFFFFFFFFull : m_Value2) * kDays[m_Unit];
        return CompareNumber<KLT_I64>(op, age, a, b);
    }
    if (GetRuleType() == KLT_RULE_TYPE_NAME_LENGTH)
        return CompareNumber<KLT_U64>(op, file.fullNameLength, m_Value, m_Value2);
    if (m_Unit > 4)
        return 0;
    // Each unit is 1024 times the one before, so 5 with unit 2 becomes 5 * 1048576 = 5242880
    // bytes.
    KLT_U64 scale = 1ull << (10 * m_Unit);
    return CompareNumber<KLT_U64>(op, file.size, SaturatingMul(m_Value, scale), SaturatingMul(m_Value2, scale));
}

// An unknown unit is shown as "?", so an invalid rule can still be described. The limits must
// follow the unit tables and those in Match().
void KLT_SearchRuleNumber::DescribeValue(char *buffer, KLT_U32 size) const
{
    static const char *const kSizeUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};
    static const char *const kAgeUnits[] = {"Days", "Weeks", "Months", "Years"};
    const char *unit = "";
    if (IsAge())
        unit = m_Unit < 4 ? kAgeUnits[m_Unit] : "?";
    else if (GetRuleType() == KLT_RULE_TYPE_NAME_LENGTH)
        unit = "Characters";
    else
        unit = m_Unit < 5 ? kSizeUnits[m_Unit] : "?";
    char text[128];
    if (GetOperator() == KLT_OP_IN || GetOperator() == KLT_OP_NI)
        std::snprintf(text, sizeof text, "%" PRIu64 " - %" PRIu64 " %s", m_Value, m_Value2, unit);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 " %s", m_Value, unit);
    KLT_StrCopy(buffer, text, size);
}

// Calendar operators need a date, so sizes and name lengths refuse them.
int KLT_SearchRuleNumber::IsOperatorValid(KLT_U32 op) const { return IsNumericOp(op) || (IsAge() && IsCalendarOp(op)); }

int KLT_SearchRuleNumber::CheckFields(char *message, KLT_U32 size) const
{
    // The highest unit is 3 for ages (years), 0 for name lengths, which have no unit, and 4 for
    // sizes (TB).
    if (m_Unit > (IsAge() ? 3u : GetRuleType() == KLT_RULE_TYPE_NAME_LENGTH ? 0u : 4u)) {
        SetMessage(message, size, std::string(RuleTypeName(GetRuleType())) + ": invalid unit - " + std::to_string(m_Unit));
        return 0;
    }
    // Equal ends are allowed and make a range of one value.
    if ((GetOperator() == KLT_OP_IN || GetOperator() == KLT_OP_NI) && m_Value > m_Value2) {
        SetMessage(message, size, std::string(RuleTypeName(GetRuleType())) + ": the range ends before it starts");
        return 0;
    }
    return 1;
}

// ---- KLT_SearchRuleAttr ----------------------------------------------------------------------

int KLT_SearchRuleAttr::Match(const tagKLT_RULE_FILE &file) const
{
    // KLT_OP_CS wants all bits of m_AttrValue, and KLT_OP_NC holds as soon as one is missing. With
    // m_AttrValue 0x3 and attributes 0x1, the masked value is 0x1, so CS fails and NC matches. EQ
    // and NE compare the whole word, other bits included.
    const KLT_U32 a = file.attributes;
    switch (GetOperator()) {
    case KLT_OP_EQ: return a == m_AttrValue;
    case KLT_OP_NE: return a != m_AttrValue;
    case KLT_OP_CS: return (a & m_AttrValue) == m_AttrValue;
    case KLT_OP_NC: return (a & m_AttrValue) != m_AttrValue;
    default: return 0;
    }
}

void KLT_SearchRuleAttr::DescribeValue(char *buffer, KLT_U32 size) const
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIX32, m_AttrValue);
    KLT_StrCopy(buffer, text, size);
}

// Accepts just the operators that have a case in Match().
int KLT_SearchRuleAttr::IsOperatorValid(KLT_U32 op) const
{
    return op == KLT_OP_EQ || op == KLT_OP_NE || op == KLT_OP_CS || op == KLT_OP_NC;
}

// ---- KLT_SearchRulePlugin --------------------------------------------------------------------

int KLT_SearchRulePlugin::Match(const tagKLT_RULE_FILE &file) const
{
    // A rule for another plugin matches nothing, not even with KLT_OP_NE; the operator is applied
    // only further down.
    if (std::strcmp(m_PluginName, KLT_DEFAULT_CLS_PLUGIN) != 0)
        return 0;
    const char *category = VRM_GetFileTypeCategory(file.fileExt);
    // The category comes from the extension alone. It has to equal m_CategoryName and, when
    // m_ClassName is set, that name as well.
    bool in = std::strcmp(category, m_CategoryName) == 0 && (!m_ClassName[0] || std::strcmp(category, m_ClassName) == 0);
    return GetOperator() == KLT_OP_NE ? !in : in;
}

void KLT_SearchRulePlugin::DescribeValue(char *buffer, KLT_U32 size) const
{
    std::string text = std::string("\"") + m_CategoryName + "\"";
    KLT_StrCopy(buffer, text.c_str(), size);
}

int KLT_SearchRulePlugin::CheckFields(char *message, KLT_U32 size) const
{
    if (std::strcmp(m_PluginName, KLT_DEFAULT_CLS_PLUGIN) != 0) {
        SetMessage(message, size, std::string("Unknown classification plugin - ") + m_PluginName);
        return 0;
    }
    return 1;
}

// ---- KLT_SearchRuleDate ----------------------------------------------------------------------

int KLT_SearchRuleDate::Match(const tagKLT_RULE_FILE &file) const
{
    // The stamp is turned into local time first, so days begin at local midnight.
    tagKLT_LOCAL_TIME t;
    VRM_GetLocalTime(StampOf(GetRuleType(), file), &t);
    const KLT_U32 op = GetOperator();
    if (IsCalendarOp(op))
        return MatchCalendar(op, t);
    DatePattern p1, p2;
    // An unreadable date matches nothing, even with KLT_OP_NE.
    if (!p1.Parse(m_DateText))
        return 0;
    switch (op) {
    case KLT_OP_EQ: return p1.Fits(t);
    case KLT_OP_NE: return !p1.Fits(t);
    case KLT_OP_IN:
    case KLT_OP_NI: {
        if (!p2.Parse(m_DateText2))
            return 0;
        // Each end is compared at its own precision. For "2023/0/0" to "2024/3/0", 31 March 2024
        // has year 2024 >= 2023 and month key 24291 <= 24291, so it is in; 1 April gives 24292 and
        // is out.
        bool in = p1.KeyOf(t) >= p1.Key() && p2.KeyOf(t) <= p2.Key();
        return op == KLT_OP_IN ? in : !in;
    }
    // The other operators follow the pattern's precision too: "greater than 2024/0/0" starts with
    // 1 January 2025.
    default: return CompareNumber<KLT_I64>(op, p1.KeyOf(t), p1.Key(), 0);
    }
}

void KLT_SearchRuleDate::DescribeValue(char *buffer, KLT_U32 size) const
{
    std::string text = m_DateText;
    if (GetOperator() == KLT_OP_IN || GetOperator() == KLT_OP_NI)
        text += std::string(" - ") + m_DateText2;
    KLT_StrCopy(buffer, text.c_str(), size);
}

int KLT_SearchRuleDate::IsOperatorValid(KLT_U32 op) const { return IsNumericOp(op) || IsCalendarOp(op); }

int KLT_SearchRuleDate::CheckFields(char *message, KLT_U32 size) const
{
    const KLT_U32 op = GetOperator();
    // Calendar operators use no date text, so its content doesn't matter.
    if (IsCalendarOp(op))
        return 1;
    DatePattern p1, p2;
    bool ok = p1.Parse(m_DateText);
    // Comparing by order needs a year, and a day without a month has no place in that order, since
    // KeyOf() would ignore the day. EQ and NE go through Fits(), where a zero is fine in any
    // position.
    if (ok && op != KLT_OP_EQ && op != KLT_OP_NE)
        ok = p1.year != 0 && !(p1.month == 0 && p1.day != 0);
    if (ok && (op == KLT_OP_IN || op == KLT_OP_NI))
        ok = p2.Parse(m_DateText2) && p2.year != 0 && !(p2.month == 0 && p2.day != 0);
    if (!ok) {
        SetMessage(message, size, std::string(RuleTypeName(GetRuleType())) + ": invalid date - " + m_DateText);
        return 0;
    }
    return 1;
}

// ---- KLT_SearchRuleHour ----------------------------------------------------------------------

int KLT_SearchRuleHour::Match(const tagKLT_RULE_FILE &file) const
{
    // A malformed start matches nothing, even with KLT_OP_NE or KLT_OP_NI.
    int from = ParseTimeOfDay(m_FromTime);
    if (from < 0)
        return 0;
    tagKLT_LOCAL_TIME t;
    VRM_GetLocalTime(StampOf(GetRuleType(), file), &t);
    int tod = t.hour * 3600 + t.minute * 60 + t.second;
    const KLT_U32 op = GetOperator();
    if (op == KLT_OP_IN || op == KLT_OP_NI) {
        int to = ParseTimeOfDay(m_ToTime);
        if (to < 0)
            return 0;
        // A start later than the end means a span over midnight. For 22:00 to 06:00, from is 79200
        // and to is 21600: 23:30 (84600) passes the first test, 05:00 (18000) the second, and
        // 12:00 (43200) neither.
        bool in = from <= to ? (tod >= from && tod <= to) : (tod >= from || tod <= to);
        return op == KLT_OP_IN ? in : !in;
    }
    // Compares to the second, so KLT_OP_EQ with "08:30" matches 08:30:00 but not 08:30:01.
    return CompareNumber<int>(op, tod, from, 0);
}

void KLT_SearchRuleHour::DescribeValue(char *buffer, KLT_U32 size) const
{
    std::string text = m_FromTime;
    if (GetOperator() == KLT_OP_IN || GetOperator() == KLT_OP_NI)
        text += std::string(" - ") + m_ToTime;
    KLT_StrCopy(buffer, text.c_str(), size);
}

int KLT_SearchRuleHour::IsOperatorValid(KLT_U32 op) const { return IsNumericOp(op); }

int KLT_SearchRuleHour::CheckFields(char *message, KLT_U32 size) const
{
    bool ok = ParseTimeOfDay(m_FromTime) >= 0;
    // The end time is looked at only by the range operators, so other rules may leave it empty or
    // malformed.
    if (ok && (GetOperator() == KLT_OP_IN || GetOperator() == KLT_OP_NI))
        ok = ParseTimeOfDay(m_ToTime) >= 0;
    if (!ok) {
        SetMessage(message, size, std::string(RuleTypeName(GetRuleType())) + ": invalid time of day");
        return 0;
    }
    return 1;
}

// ---- registration ----------------------------------------------------------------------------

namespace {

template <class Kind> KLT_SearchRule *MakeKind(VRM_ConfigUser *) { return new (std::nothrow) Kind(); }
// The factory table takes a function with a fixed signature that has no room for the type, so the
// type is built into the function as a template argument. Null is returned when memory runs out.
template <class Kind, KLT_U32 Type> KLT_SearchRule *MakeTyped(VRM_ConfigUser *) { return new (std::nothrow) Kind(Type); }

// The display names repeat those in RuleTypeName(), so a change must be made in both places. A
// class serving several types appears once for each, with its type fixed by MakeTyped; MakeKind
// serves classes built without a type.
const tagKLT_SEARCH_RULE_FACTORY kKinds[] = {
    {KLT_RULE_TYPE_FILE_NAME, "File Name", MakeTyped<KLT_SearchRuleText, KLT_RULE_TYPE_FILE_NAME>},
    {KLT_RULE_TYPE_FULL_NAME, "Full Path", MakeTyped<KLT_SearchRuleText, KLT_RULE_TYPE_FULL_NAME>},
    {KLT_RULE_TYPE_DIR_NAME, "Directory Name", MakeTyped<KLT_SearchRuleText, KLT_RULE_TYPE_DIR_NAME>},
    {KLT_RULE_TYPE_EXTENSION, "File Extension", MakeKind<KLT_SearchRuleExt>},
    {KLT_RULE_TYPE_SIZE, "File Size", MakeTyped<KLT_SearchRuleNumber, KLT_RULE_TYPE_SIZE>},
    {KLT_RULE_TYPE_ACCESS_AGE, "Last Access Age", MakeTyped<KLT_SearchRuleNumber, KLT_RULE_TYPE_ACCESS_AGE>},
    {KLT_RULE_TYPE_CREATION_AGE, "Creation Age", MakeTyped<KLT_SearchRuleNumber, KLT_RULE_TYPE_CREATION_AGE>},
    {KLT_RULE_TYPE_MODIFICATION_AGE, "Modification Age", MakeTyped<KLT_SearchRuleNumber, KLT_RULE_TYPE_MODIFICATION_AGE>},
    {KLT_RULE_TYPE_ATTRIBUTES, "File Attributes", MakeKind<KLT_SearchRuleAttr>},
    {KLT_RULE_TYPE_PLUGIN, "File Category", MakeKind<KLT_SearchRulePlugin>},
    {KLT_RULE_TYPE_ACCESS_DATE, "Last Access Date", MakeTyped<KLT_SearchRuleDate, KLT_RULE_TYPE_ACCESS_DATE>},
    {KLT_RULE_TYPE_CREATION_DATE, "Creation Date", MakeTyped<KLT_SearchRuleDate, KLT_RULE_TYPE_CREATION_DATE>},
    {KLT_RULE_TYPE_MODIFICATION_DATE, "Modification Date", MakeTyped<KLT_SearchRuleDate, KLT_RULE_TYPE_MODIFICATION_DATE>},
    {KLT_RULE_TYPE_OWNER, "File Owner", MakeTyped<KLT_SearchRuleText, KLT_RULE_TYPE_OWNER>},
    {KLT_RULE_TYPE_NAME_LENGTH, "File Name Length", MakeTyped<KLT_SearchRuleNumber, KLT_RULE_TYPE_NAME_LENGTH>},
    {KLT_RULE_TYPE_ACCESS_HOUR, "Last Access Hour", MakeTyped<KLT_SearchRuleHour, KLT_RULE_TYPE_ACCESS_HOUR>},
    {KLT_RULE_TYPE_CREATION_HOUR, "Creation Hour", MakeTyped<KLT_SearchRuleHour, KLT_RULE_TYPE_CREATION_HOUR>},
    {KLT_RULE_TYPE_MODIFICATION_HOUR, "Modification Hour", MakeTyped<KLT_SearchRuleHour, KLT_RULE_TYPE_MODIFICATION_HOUR>},
};

// Runs while static objects are being set up, before any code can rely on finding these types. The
// loop variable is a reference because the registry is given the entry's address: a copy would be
// gone after each turn, while kKinds lasts as long as the program. The returned value only gives
// the variable something to hold.
const bool g_registered = [] {
    for (const auto &kind : kKinds)
        VRM_RegisterSearchRuleType(&kind);
    return true;
}();

} // namespace
