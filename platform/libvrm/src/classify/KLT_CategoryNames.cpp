/*
 * Defines the category names of each classification mode and the way back from a name to a search
 * rule. The VRM_Build functions write a lead text such as "Last Modified" followed by a band, date
 * or hour; VRM_AddCategoryRule skips the same lead and parses the remainder. Both directions share
 * the lead texts, month names, size classes and attribute names, so a wording change has to suit
 * the parser too. Age band names are parsed word by word, not looked up.
 */
#include "KLT_CategoryNames.h"

#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_ScanTreeSink.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bounds are inclusive and leave no gap: 102399 ends the small files and 102400, which is 100 *
// 1024, starts the medium ones. VRM_GetSizeClassName relies on the zero class being first and the
// open-ended class last. In those two rows the maxSize of 0 is no upper limit.
constexpr tagKLT_SIZE_CLASS kSizeClasses[] = {
    {"Zero-Length Files", KLT_OP_EQ, 0, 0},
    {"Tiny Files (1 Byte ... 1 KB)", KLT_OP_IN, 1, 1023},
    {"Small Files (1 KB ... 100 KB)", KLT_OP_IN, 1024, 102399},
    {"Medium-Sized Files (100 KB ... 10 MB)", KLT_OP_IN, 102400, 10485759},
    {"Large Files (10 MB ... 100 MB)", KLT_OP_IN, 10485760, 104857599},
    {"Very Large Files (100 MB ... 1 GB)", KLT_OP_IN, 104857600, 1073741823},
    {"Huge Files (More Than 1 GB)", KLT_OP_GE, 1073741824, 0},
};

struct AgeBand
{
    KLT_I64 from, to; // inclusive, in days
    const char *name;
};
// The bands cover every age from 0 up without overlap. AddAgeRule reads their names, so numbers
// and words must agree: "More Than 3 Years" becomes greater than 3 * 365 = 1095 days, which
// matches the band starting at 1096.
constexpr AgeBand kAgeBands[] = {
    {0, 0, "Today"},
    {1, 1, "Yesterday"},
    {2, 7, "2 - 7 Days"},
    {8, 30, "8 - 30 Days"},
    {31, 90, "31 - 90 Days"},
    {91, 180, "91 - 180 Days"},
    {181, 365, "181 - 365 Days"},
    {366, 730, "366 - 730 Days"},
    {731, 1095, "731 - 1095 Days"},
    {1096, INT64_MAX, "More Than 3 Years"},
};
// AddAgeRule recognizes this text by the word "in" and the phrase "the Future", so both must
// remain.
constexpr const char *kFuture = "in the Future";

// Used for writing and for parsing; the position plus one is the month number.
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char *kWeekDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

struct AttributeName
{
    KLT_U32 bit;
    const char *name;
};
// Table order is the order of the names in a built text. A name may contain blanks but no comma,
// because VRM_GetFileAttrubute splits at commas.
constexpr AttributeName kAttributes[] = {
    {KLT_FILE_ATTR_READONLY, "Read-Only"}, {KLT_FILE_ATTR_HIDDEN, "Hidden"},       {KLT_FILE_ATTR_SYSTEM, "System"},
    {KLT_FILE_ATTR_DIRECTORY, "Directory"}, {KLT_FILE_ATTR_ARCHIVE, "Archive"},    {KLT_FILE_ATTR_SPARSE, "Sparse"},
    {KLT_FILE_ATTR_LINK, "Symbolic Link"},  {KLT_FILE_ATTR_COMPRESSED, "Compressed"}, {KLT_FILE_ATTR_IMMUTABLE, "Immutable"},
};
constexpr const char *kNormal = "Normal";

// The result does not depend on the copy, so a builder's 1 says that mode and values were
// accepted, not that the whole text fitted.
bool Write(char *buffer, KLT_U32 size, const std::string &text)
{
    KLT_StrCopy(buffer, text.c_str(), size);
    return true;
}

// Blank-separated words of a name.
std::vector<std::string> Words(const char *text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text; ; ++p) {
        // The terminating zero counts as a separator too, so the last word is stored before the
        // loop ends. Runs of blanks give no empty words.
        if (*p == ' ' || *p == '\t' || *p == 0) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// Number of leading words of a mode as the filter builders skip them.
KLT_U32 LeadWords(KLT_U32 mode) { return static_cast<KLT_U32>(Words(VRM_GetClsModeLead(mode)).size()); }

// Accepts digits only, without sign or blanks. The limit of 18 digits keeps the value below 10^18,
// so the multiplication cannot overflow 64 bits. On failure the output is not written.
bool ParseNumber(const std::string &text, KLT_U64 *out)
{
    if (text.empty() || text.size() > 18)
        return false;
    KLT_U64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<KLT_U64>(c - '0');
    }
    *out = v;
    return true;
}

// The rest of a name after n leading words and any blanks.
const char *SkipWords(const char *name, KLT_U32 n)
{
    // With n = 2, "Last Modified Mar-2021" gives a pointer to "Mar-2021" inside the same string.
    // Null means that there were too few words or nothing followed them.
    const char *p = name;
    for (KLT_U32 i = 0; i < n; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            return nullptr;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p ? p : nullptr;
}

// Every stamp other than 0 and 1 selects the access type, so the mode must be one that has a
// stamp.
KLT_U32 StampRuleType(KLT_U32 stamp, KLT_U32 creation, KLT_U32 modification, KLT_U32 access)
{
    return stamp == 0 ? creation : stamp == 1 ? modification : access;
}

// Adds a rule and checks that the factory made the expected class; a rule of another class is
// removed again. The out pointer is set only on success.
template <class Kind> Kind *AddKind(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 type, KLT_U32 op,
                                    KLT_SearchRule **out)
{
    KLT_SearchRule *rule = nullptr;
    if (!rules->AddRule(factory, type, &rule, KLT_NO_ID, KLT_NO_ID))
        return nullptr;
    auto *kind = dynamic_cast<Kind *>(rule);
    if (!kind) {
        rules->DeleteRule(rule->GetRuleId());
        return nullptr;
    }
    kind->SetOperator(op);
    *out = rule;
    return kind;
}

// A nested list in rules whose content is a copy of source (the list keeps its own id).
KLT_SearchRuleList *AddListCopy(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, const KLT_SearchRuleList *source)
{
    KLT_SearchRule *rule = nullptr;
    // With a null source the list stays empty, which AddCustomRule uses for its NOR parent. The
    // cast below relies on KLT_RULE_TYPE_LIST producing a KLT_SearchRuleList.
    if (!rules->AddRule(factory, KLT_RULE_TYPE_LIST, &rule, KLT_NO_ID, KLT_NO_ID))
        return nullptr;
    auto *list = static_cast<KLT_SearchRuleList *>(rule);
    KLT_U32 id = list->GetRuleId();
    if (source && !list->SetContent(source)) {
        rules->DeleteRule(id);
        return nullptr;
    }
    list->SetRuleId(id);
    return list;
}

// Parses the words after the lead into an operator and one or two day counts. "Last Modified 8 -
// 30 Days" has two lead words, so i is 2 and the rule becomes KLT_OP_IN with 8 and 30. With
// daysMode set, only "N Days Ago" and the future text are accepted.
int AddAgeRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 mode, const char *name,
               KLT_SearchRule **out, bool daysMode)
{
    KLT_U32 type = StampRuleType(VRM_GetClsModeStamp(mode), KLT_RULE_TYPE_CREATION_AGE, KLT_RULE_TYPE_MODIFICATION_AGE,
                                 KLT_RULE_TYPE_ACCESS_AGE);
    std::vector<std::string> w = Words(name);
    size_t i = LeadWords(mode);
    if (w.size() <= i)
        return 0;
    KLT_U32 op = KLT_OP_EQ;
    KLT_U64 a = 0, b = 0;
    // Months count as 30 days and years as 365, so the rule values are always in days.
    auto unit = [](const std::string &word, KLT_U64 *days) {
        if (word == "Days") *days = 1;
        else if (word == "Weeks") *days = 7;
        else if (word == "Months") *days = 30;
        else if (word == "Years") *days = 365;
        else return false;
        return true;
    };
    // This form is tested first because it is the only one shared by the age and the day-count
    // modes. Both values stay 0.
    if (w[i] == "in") {
        if (std::string(name).find("the Future") == std::string::npos)
            return 0;
        op = KLT_OP_FUTURE;
    } else if (!daysMode && w[i] == "Today") {
        a = 0;
    } else if (!daysMode && w[i] == "Yesterday") {
        a = 1;
    } else if (!daysMode && w[i] == "More") {
        KLT_U64 n = 0, u = 0;
        // The length test comes first, so the word accesses after it stay within the vector.
        if (w.size() < i + 4 || w[i + 1] != "Than" || !ParseNumber(w[i + 2], &n) || !unit(w[i + 3], &u))
            return 0;
        op = KLT_OP_GT;
        a = n * u;
    } else if (!daysMode) {
        KLT_U64 n = 0, m = 0, u = 0;
        if (w.size() < i + 4 || !ParseNumber(w[i], &n) || w[i + 1] != "-" || !ParseNumber(w[i + 2], &m) ||
            !unit(w[i + 3], &u))
            return 0;
        op = KLT_OP_IN;
        a = n * u;
        b = m * u;
    } else {
        KLT_U64 n = 0;
        if (w.size() < i + 3 || !ParseNumber(w[i], &n) || w[i + 1] != "Days" || w[i + 2] != "Ago")
            return 0;
        a = n;
    }
    // The rule is created only after the whole name has been understood, so a malformed name
    // leaves the list unchanged.
    auto *rule = AddKind<KLT_SearchRuleNumber>(rules, factory, type, op, out);
    if (!rule)
        return 0;
    rule->SetValue(a);
    rule->SetValue2(b);
    rule->SetUnit(0);
    return 1;
}

// Builds an equality rule on a partial date in which unused fields are zero. "Created Mar-2021"
// gives "2021/03/00", and in year mode "Created 2021" gives "2021/00/00".
int AddDateRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 mode, const char *name,
                KLT_SearchRule **out, bool yearOnly)
{
    KLT_U32 type = StampRuleType(VRM_GetClsModeStamp(mode), KLT_RULE_TYPE_CREATION_DATE, KLT_RULE_TYPE_MODIFICATION_DATE,
                                 KLT_RULE_TYPE_ACCESS_DATE);
    const char *rest = SkipWords(name, LeadWords(mode));
    if (!rest)
        return 0;
    KLT_U64 year = 0;
    unsigned month = 0;
    std::string text(rest);
    if (yearOnly) {
        std::vector<std::string> w = Words(rest);
        if (w.empty() || !ParseNumber(w[0], &year))
            return 0;
    } else {
        size_t dash = text.find('-');
        if (dash == std::string::npos)
            return 0;
        std::string monthText = text.substr(0, dash);
        for (unsigned m = 0; m < 12; ++m)
            if (monthText == kMonths[m])
                month = m + 1;
        // A month of 0 means that no table entry matched. The comparison is exact, so "mar" or
        // "March" is refused here as well.
        if (!month) {
            KLT_REPORT(KLT_LOG_ERROR, "VRM_AddCategoryRule: unknown month in category - %s", name);
            return 0;
        }
        std::string yearText = text.substr(dash + 1);
        // Anything from a second dash on is dropped before the year is parsed.
        size_t end = yearText.find('-');
        if (end != std::string::npos)
            yearText.resize(end);
        if (!ParseNumber(yearText, &year))
            return 0;
    }
    // Keeps the year within the four digits of the date text below.
    if (year > 9999)
        return 0;
    auto *rule = AddKind<KLT_SearchRuleDate>(rules, factory, type, KLT_OP_EQ, out);
    if (!rule)
        return 0;
    char date[32];
    std::snprintf(date, sizeof date, "%.4u/%.2u/%.2u", static_cast<unsigned>(year), month, 0u);
    rule->SetDateText(date);
    return 1;
}

// Reads only the digits before the first colon and ignores the rest. "Created At 09:00-09:59"
// gives hour 9 and a range from 09:00:00 to 09:59:59, so the last second of the hour is included.
int AddHourRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 mode, const char *name,
                KLT_SearchRule **out)
{
    KLT_U32 type = StampRuleType(VRM_GetClsModeStamp(mode), KLT_RULE_TYPE_CREATION_HOUR, KLT_RULE_TYPE_MODIFICATION_HOUR,
                                 KLT_RULE_TYPE_ACCESS_HOUR);
    const char *rest = SkipWords(name, LeadWords(mode));
    if (!rest)
        return 0;
    std::string text(rest);
    size_t colon = text.find(':');
    KLT_U64 hour = 0;
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), &hour) || hour > 23)
        return 0;
    auto *rule = AddKind<KLT_SearchRuleHour>(rules, factory, type, KLT_OP_IN, out);
    if (!rule)
        return 0;
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%.2u:00:00", static_cast<unsigned>(hour));
    std::snprintf(to, sizeof to, "%.2u:59:59", static_cast<unsigned>(hour));
    rule->SetFromTime(from);
    rule->SetToTime(to);
    return 1;
}

// Looks the name up among the custom lists and adds a copy of the match. Without a set or a match
// it returns 1 and leaves the out pointer null, so callers must test both.
int AddCustomRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, const char *name,
                  const KLT_SearchRuleSet *custom, KLT_SearchRule **out)
{
    if (!custom)
        return 1;
    KLT_SearchRuleList *found = nullptr;
    if (custom->GetRuleList(name, &found)) {
        KLT_SearchRuleList *copy = AddListCopy(rules, factory, found);
        if (!copy)
            return 0;
        *out = copy;
        return 1;
    }
    // A custom list with this very name has already been used above. What remains is the built-in
    // meaning, files that match no list, and that needs at least one list to exclude.
    if (std::strcmp(name, KLT_UNKNOWN_FILES_CATEGORY) != 0 || custom->Count() == 0)
        return 1;
    KLT_SearchRuleList *none = AddListCopy(rules, factory, nullptr);
    if (!none)
        return 0;
    none->SetRuleLogic(3); // NOR
    // Each custom list is copied under the NOR parent, so a file passes only if none of them
    // matches. If one copy fails, the parent is removed along with the copies made so far.
    for (auto *it = custom->GetHead(); it; it = it->next) {
        if (!AddListCopy(none, factory, it->GetValue())) {
            rules->DeleteRule(none->GetRuleId());
            return 0;
        }
    }
    *out = none;
    return 1;
}

} // namespace

// Modes 113 and 130 to 132 are valid too, although VRM_GetClsModeDescription has no text for them
// and returns "Category".
int VRM_IsClsModeValid(KLT_U32 mode) { return (mode >= 100 && mode <= 126 && mode != 120) || (mode >= 130 && mode <= 134); }

const char *VRM_GetClsModeDescription(KLT_U32 mode)
{
    switch (mode) {
    case 100: return "File Extension";
    case 101: return "File Type";
    case 102: return "File Size";
    case 103: return "User";
    case 104: return "Creation Time";
    case 105: return "Modification Time";
    case 106: return "Last Access Time";
    case 107: return "Creation Date";
    case 108: return "Modification Date";
    case 109: return "Last Access Date";
    case 110: return "Creation Days";
    case 111: return "Modification Days";
    case 112: return "Last Access Days";
    case 114: return "Change Type";
    case 115: return "File Attribute";
    case 116: return "Directory";
    case 117: return "Creation Year";
    case 118: return "Modification Year";
    case 119: return "Last Access Year";
    case 121: return "Creation Hour";
    case 122: return "Change Hour";
    case 123: return "Last Access Hour";
    case 124: return "User Group";
    case 125: return "User Domain";
    case 126: return "Group Domain";
    case 133: return "Host";
    case 134: return "Share";
    default: return "Category";
    }
}

// The two texts differ only for modes 103, 125, 126, 133 and 134. A mode without a row gives
// "Category", which here includes 101, unlike in VRM_GetClsModeDescription.
const char *VRM_GetResultsClsModeDescription(KLT_U32 mode, int search)
{
    struct Row
    {
        KLT_U32 mode;
        const char *preview;
        const char *search;
    };
    static const Row kRows[] = {
        {100, "File Extension", "File Extension"},       {102, "File Size", "File Size"},
        {103, "User Name", "User"},                      {104, "Creation Time", "Creation Time"},
        {105, "Modification Time", "Modification Time"}, {106, "Last Access Time", "Last Access Time"},
        {107, "Creation Date", "Creation Date"},         {108, "Modification Date", "Modification Date"},
        {109, "Last Access Date", "Last Access Date"},   {110, "Creation Days", "Creation Days"},
        {111, "Modification Days", "Modification Days"}, {112, "Last Access Days", "Last Access Days"},
        {115, "File Attribute", "File Attribute"},       {116, "Directory", "Directory"},
        {117, "Creation Year", "Creation Year"},         {118, "Modification Year", "Modification Year"},
        {119, "Last Access Year", "Last Access Year"},   {121, "Creation Hour", "Creation Hour"},
        {122, "Modification Hour", "Modification Hour"}, {123, "Last Access Hour", "Last Access Hour"},
        {124, "User Group", "User Group"},               {125, "Category", "User Domain"},
        {126, "Category", "Group Domain"},               {133, "Category", "Host"},
        {134, "Category", "Share"},
    };
    for (const Row &row : kRows)
        if (row.mode == mode)
            return search ? row.search : row.preview;
    return "Category";
}

// Month dates and day counts get 0, while age bands, years, hours and weekdays get 1.
KLT_U32 VRM_GetClsModeChartType(KLT_U32 mode)
{
    switch (mode) {
    case KLT_CLS_SIZE:
    case KLT_CLS_CTIME: case KLT_CLS_MTIME: case KLT_CLS_ATIME:
    case KLT_CLS_CYEAR: case KLT_CLS_MYEAR: case KLT_CLS_AYEAR:
    case KLT_CLS_CHOUR: case KLT_CLS_MHOUR: case KLT_CLS_AHOUR:
    case KLT_CLS_CWEEKDAY: case KLT_CLS_MWEEKDAY: case KLT_CLS_AWEEKDAY: return 1;
    default: return 0;
    }
}

// The result is 0 for creation, 1 for modification and 2 for access, and serves as an index into
// the lead texts. KLT_NO_ID marks modes without a time stamp and must be ruled out before
// indexing.
KLT_U32 VRM_GetClsModeStamp(KLT_U32 mode)
{
    switch (mode) {
    case 104: case 107: case 110: case 117: case 121: case 130: return 0;
    case 105: case 108: case 111: case 118: case 122: case 131: return 1;
    case 106: case 109: case 112: case 119: case 123: case 132: return 2;
    default: return KLT_NO_ID;
    }
}

// The parsers skip as many words as this text has, so "Last Modified At" costs three words and
// "Created" one. Modes without a stamp have an empty lead.
const char *VRM_GetClsModeLead(KLT_U32 mode)
{
    static const char *const kLead[] = {"Created", "Last Modified", "Last Accessed"};
    static const char *const kAt[] = {"Created At", "Last Modified At", "Last Accessed At"};
    static const char *const kOn[] = {"Created On", "Last Modified On", "Last Accessed On"};
    KLT_U32 stamp = VRM_GetClsModeStamp(mode);
    if (stamp == KLT_NO_ID)
        return "";
    if (mode >= KLT_CLS_CHOUR && mode <= KLT_CLS_AHOUR)
        return kAt[stamp];
    if (mode >= KLT_CLS_CWEEKDAY && mode <= KLT_CLS_AWEEKDAY)
        return kOn[stamp];
    return kLead[stamp];
}

KLT_U32 VRM_GetSizeClassCount() { return sizeof kSizeClasses / sizeof kSizeClasses[0]; }

const tagKLT_SIZE_CLASS *VRM_GetSizeClass(KLT_U32 index) { return index < VRM_GetSizeClassCount() ? &kSizeClasses[index] : nullptr; }

const char *VRM_GetSizeClassName(KLT_U64 size)
{
    // Only the closed middle classes are searched; the first and last rows are handled after the
    // loop. A size of 5000 finds the small files, while 2147483648 fits no middle class and falls
    // to the last row.
    for (KLT_U32 i = 1; i + 1 < VRM_GetSizeClassCount(); ++i)
        if (size >= kSizeClasses[i].minSize && size <= kSizeClasses[i].maxSize)
            return kSizeClasses[i].name;
    return size == 0 ? kSizeClasses[0].name : kSizeClasses[VRM_GetSizeClassCount() - 1].name;
}

// Known bits become names in table order, and whatever is left over is appended as one hexadecimal
// number, so no bit is lost. Read-only plus hidden gives "Read-Only, Hidden", and no bits at all
// give "Normal".
KLT_U32 VRM_BuildAttributeName(KLT_U32 attributes, char *buffer, KLT_U32 size)
{
    std::string text;
    KLT_U32 rest = attributes;
    for (const auto &a : kAttributes) {
        if (attributes & a.bit) {
            if (!text.empty())
                text += ", ";
            text += a.name;
            rest &= ~a.bit;
        }
    }
    if (rest) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%" PRIX32, rest);
        if (!text.empty())
            text += ", ";
        text += hex;
    }
    if (text.empty())
        text = kNormal;
    return static_cast<KLT_U32>(KLT_StrCopy(buffer, text.c_str(), size));
}

// Reverses VRM_BuildAttributeName. One unknown part makes the whole name invalid and returns
// KLT_NO_ID. "Normal" is valid only on its own, because it is not in the attribute table.
KLT_U32 VRM_GetFileAttrubute(const char *name)
{
    if (!name || !*name)
        return KLT_NO_ID;
    if (std::strcmp(name, kNormal) == 0)
        return 0;
    KLT_U32 value = 0;
    std::string text(name);
    size_t pos = 0;
    // The loop also runs with pos equal to the length, so a trailing comma yields an empty part
    // and the name is refused. After the last part pos is one past the length, which ends it.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ')
            part.erase(0, 1);
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        bool known = false;
        for (const auto &a : kAttributes)
            if (part == a.name) {
                value |= a.bit;
                known = true;
            }
        if (!known) {
            unsigned long bits = 0;
            char tail = 0;
            // The extra %c must find nothing: "0x10" converts one item and passes, "0x10zz"
            // converts two and is refused. Zero and values above 0xFFFFFFFE are refused as well.
            if (part.size() < 3 || part.compare(0, 2, "0x") != 0 ||
                std::sscanf(part.c_str() + 2, "%lx%c", &bits, &tail) != 1 || bits == 0 || bits > 0xFFFFFFFEul)
                return KLT_NO_ID;
            value |= static_cast<KLT_U32>(bits);
        }
        pos = end + 1;
    }
    return value;
}

// One more than the table holds, because the future text is the last band; VRM_GetAgeBandName
// returns it for that index and an empty text beyond it.
KLT_U32 VRM_GetAgeBandCount() { return sizeof kAgeBands / sizeof kAgeBands[0] + 1; }

const char *VRM_GetAgeBandName(KLT_U32 index)
{
    if (index < sizeof kAgeBands / sizeof kAgeBands[0])
        return kAgeBands[index].name;
    return index == sizeof kAgeBands / sizeof kAgeBands[0] ? kFuture : "";
}

int VRM_BuildAgeCategory(KLT_U32 mode, KLT_I64 ageDays, char *buffer, KLT_U32 size)
{
    if (mode < KLT_CLS_CTIME || mode > KLT_CLS_ATIME)
        return 0;
    // A negative age matches no band and so keeps the future text. An age of 45 days in
    // modification mode gives "Last Modified 31 - 90 Days".
    const char *band = kFuture;
    for (const auto &b : kAgeBands)
        if (ageDays >= b.from && ageDays <= b.to)
            band = b.name;
    return Write(buffer, size, std::string(VRM_GetClsModeLead(mode)) + " " + band);
}

int VRM_BuildDaysCategory(KLT_U32 mode, KLT_I64 ageDays, char *buffer, KLT_U32 size)
{
    if (mode < KLT_CLS_CDAYS || mode > KLT_CLS_ADAYS)
        return 0;
    std::string text = std::string(VRM_GetClsModeLead(mode)) + " ";
    // Age 0 is written as "0 Days Ago" and not as "Today", since AddAgeRule accepts only the
    // number form for these modes.
    text += ageDays < 0 ? std::string(kFuture) : std::to_string(ageDays) + " Days Ago";
    return Write(buffer, size, text);
}

// The month counts from 1 and is checked before it indexes the table; month 3 of 2021 gives
// "Created Mar-2021".
int VRM_BuildDateCategory(KLT_U32 mode, int year, int month, char *buffer, KLT_U32 size)
{
    if (mode < KLT_CLS_CDATE || mode > KLT_CLS_ADATE || month < 1 || month > 12)
        return 0;
    char text[96];
    std::snprintf(text, sizeof text, "%s %s-%.4d", VRM_GetClsModeLead(mode), kMonths[month - 1], year);
    return Write(buffer, size, text);
}

int VRM_BuildYearCategory(KLT_U32 mode, int year, char *buffer, KLT_U32 size)
{
    if (mode < KLT_CLS_CYEAR || mode > KLT_CLS_AYEAR)
        return 0;
    char text[96];
    std::snprintf(text, sizeof text, "%s %.4d", VRM_GetClsModeLead(mode), year);
    return Write(buffer, size, text);
}

// Hour 9 gives "Created At 09:00-09:59", the form AddHourRule reads back.
int VRM_BuildHourCategory(KLT_U32 mode, int hour, char *buffer, KLT_U32 size)
{
    if (mode < KLT_CLS_CHOUR || mode > KLT_CLS_AHOUR || hour < 0 || hour > 23)
        return 0;
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2d:00-%.2d:59", VRM_GetClsModeLead(mode), hour, hour);
    return Write(buffer, size, text);
}

// Day 0 is Monday. VRM_AddCategoryRule has no case for these modes, so such a name cannot be
// turned back into a rule.
int VRM_BuildWeekDayCategory(KLT_U32 mode, int weekDay, char *buffer, KLT_U32 size)
{
    if (mode < KLT_CLS_CWEEKDAY || mode > KLT_CLS_AWEEKDAY || weekDay < 0 || weekDay > 6)
        return 0;
    return Write(buffer, size, std::string(VRM_GetClsModeLead(mode)) + " " + kWeekDays[weekDay]);
}

// Adds the rule that selects the files of one named category. 0 means failure; 1 with a null out
// pointer means that the name led to no rule, as with an unlisted size class, an unreadable
// attribute text or an unmatched custom name.
int VRM_AddCategoryRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 mode, const char *name,
                        const KLT_SearchRuleSet *custom, KLT_SearchRule **out)
{
    if (!rules || !factory || !name || !out)
        return 0;
    *out = nullptr;
    switch (mode) {
    case KLT_CLS_EXTENSION: {
        // Only the first word counts as the extension, so a name such as "txt Files" gives "txt".
        std::vector<std::string> w = Words(name);
        if (w.empty())
            return 0;
        auto *rule = AddKind<KLT_SearchRuleExt>(rules, factory, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ, out);
        if (!rule)
            return 0;
        rule->SetExtData(w[0] == KLT_NOEXT_CATEGORY ? "" : w[0].c_str());
        return 1;
    }
    case KLT_CLS_FILE_TYPE: {
        auto *rule = AddKind<KLT_SearchRulePlugin>(rules, factory, KLT_RULE_TYPE_PLUGIN, KLT_OP_EQ, out);
        if (!rule)
            return 0;
        rule->SetPluginName(KLT_DEFAULT_CLS_PLUGIN);
        rule->SetCategoryName(name);
        rule->SetClassName(name);
        return 1;
    }
    case KLT_CLS_SIZE:
        for (KLT_U32 i = 0; i < VRM_GetSizeClassCount(); ++i) {
            if (std::strcmp(name, kSizeClasses[i].name) != 0)
                continue;
            auto *rule = AddKind<KLT_SearchRuleNumber>(rules, factory, KLT_RULE_TYPE_SIZE, kSizeClasses[i].op, out);
            if (!rule)
                return 0;
            // Both bounds are always set, and the operator from the table row tells how they are
            // used: KLT_OP_IN needs both, the first and last rows only minSize.
            rule->SetValue(kSizeClasses[i].minSize);
            rule->SetValue2(kSizeClasses[i].maxSize);
            return 1;
        }
        return 1;
    case KLT_CLS_USER: {
        auto *rule = AddKind<KLT_SearchRuleText>(rules, factory, KLT_RULE_TYPE_OWNER, KLT_OP_EQ, out);
        if (!rule)
            return 0;
        std::string upper(name);
        // Only the letters a to z are raised, independent of the locale; other bytes, such as
        // those of UTF-8 sequences, pass unchanged.
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        rule->SetUserName(upper.c_str());
        return 1;
    }
    case KLT_CLS_CTIME: case KLT_CLS_MTIME: case KLT_CLS_ATIME:
        return AddAgeRule(rules, factory, mode, name, out, false);
    case KLT_CLS_CDAYS: case KLT_CLS_MDAYS: case KLT_CLS_ADAYS:
        return AddAgeRule(rules, factory, mode, name, out, true);
    case KLT_CLS_CDATE: case KLT_CLS_MDATE: case KLT_CLS_ADATE:
        return AddDateRule(rules, factory, mode, name, out, false);
    case KLT_CLS_CYEAR: case KLT_CLS_MYEAR: case KLT_CLS_AYEAR:
        return AddDateRule(rules, factory, mode, name, out, true);
    case KLT_CLS_CHOUR: case KLT_CLS_MHOUR: case KLT_CLS_AHOUR:
        return AddHourRule(rules, factory, mode, name, out);
    case KLT_CLS_CUSTOM:
        return AddCustomRule(rules, factory, name, custom, out);
    case KLT_CLS_ATTRIBUTES: {
        KLT_U32 value = VRM_GetFileAttrubute(name);
        // "Normal" yields 0, which is a real value and gets a rule; only KLT_NO_ID ends here
        // without one.
        if (value == KLT_NO_ID)
            return 1;
        auto *rule = AddKind<KLT_SearchRuleAttr>(rules, factory, KLT_RULE_TYPE_ATTRIBUTES, KLT_OP_EQ, out);
        if (!rule)
            return 0;
        rule->SetAttrValue(value);
        return 1;
    }
    case KLT_CLS_DIRECTORY: {
        auto *rule = AddKind<KLT_SearchRuleText>(rules, factory, KLT_RULE_TYPE_DIR_NAME, KLT_OP_EQ, out);
        if (!rule)
            return 0;
        rule->SetText(name);
        return 1;
    }
    default: return 0;
    }
}
