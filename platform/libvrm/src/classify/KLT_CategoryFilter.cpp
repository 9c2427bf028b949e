/*
 * Turns category names picked in a report into search rules, and joins such a filter with the
 * rules of an analysis. The KLT_ClsBuildFilter functions check the mode and pass through BuildIf
 * to Build, which asks VRM_AddCategoryRule for one rule per name; KLT_BuildCategoryFilter goes to
 * Build directly. KLT_MergeOperationRules then picks the analysis rules, the filter, or a
 * composite of both.
 */
#include "KLT_CategoryFilter.h"

#include "KLT_CategoryNames.h"
#include "KLT_SearchRule.h"

#include <cstring>

namespace {

bool InRange(KLT_U32 mode, KLT_U32 first, KLT_U32 last) { return mode >= first && mode <= last; }

// Returns 0 with out emptied if the mode takes no filter or a name cannot be turned into a rule.
// With set given, each rule is also stored there under its category name.
int Build(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    if (!out)
        return 0;
    out->ClearAll();
    out->SetRuleLogic(0);
    if (!KLT_HasCategoryFilter(input.mode))
        return 0;
    KLT_SearchRuleFactory factory(input.configUser, 1);
    for (const std::string &name : input.names) {
        KLT_SearchRule *rule = nullptr;
        if (!VRM_AddCategoryRule(out, &factory, input.mode, name.c_str(), input.custom, &rule)) {
            out->ClearAll();
            return 0;
        }
        // VRM_AddCategoryRule can succeed without making a rule, for example for a size name that
        // is not in its table, so a null rule is skipped and not treated as an error.
        if (!rule || !set)
            continue;
        // For this name the rule may be the NOR list made up from all custom lists. It goes into
        // set only if custom really holds a list under that name.
        if (input.mode == KLT_CLS_CUSTOM && name == KLT_UNKNOWN_FILES_CATEGORY &&
            !(input.custom && input.custom->IsRuleListExists(name.c_str())))
            continue;
        if (!set->AddRuleList(name.c_str(), &factory, rule)) {
            out->ClearAll();
            return 0;
        }
    }
    return 1;
}

// A mode of another family still empties out, so no rules from an earlier call survive a refused
// one.
int BuildIf(bool belongs, const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    if (!belongs) {
        if (out)
            out->ClearAll();
        return 0;
    }
    return Build(input, out, set);
}

} // namespace

// Decides which modes Build accepts. The day-count and directory modes are left out, although
// VRM_AddCategoryRule has cases for them.
int KLT_HasCategoryFilter(KLT_U32 mode)
{
    return InRange(mode, 100, 109) || mode == KLT_CLS_CUSTOM || mode == KLT_CLS_ATTRIBUTES ||
           InRange(mode, KLT_CLS_CYEAR, KLT_CLS_AYEAR) || InRange(mode, KLT_CLS_CHOUR, KLT_CLS_AHOUR);
}

int KLT_BuildCategoryFilter(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return Build(input, out, set);
}

int KLT_ClsBuildFilterExtension(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(in.mode == KLT_CLS_EXTENSION, in, out, set);
}

int KLT_ClsBuildFilterPlugin(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(in.mode == KLT_CLS_FILE_TYPE, in, out, set);
}

int KLT_ClsBuildFilterSize(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(in.mode == KLT_CLS_SIZE, in, out, set);
}

int KLT_ClsBuildFilterUser(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(in.mode == KLT_CLS_USER, in, out, set);
}

// One function covers the creation, modification and access variants; the mode in the input
// selects the time stamp. The date, year and hour versions work the same way.
int KLT_ClsBuildFilterTime(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(InRange(in.mode, KLT_CLS_CTIME, KLT_CLS_ATIME), in, out, set);
}

int KLT_ClsBuildFilterDate(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(InRange(in.mode, KLT_CLS_CDATE, KLT_CLS_ADATE), in, out, set);
}

// Needs input.custom to find the rules behind a name; without it the call succeeds but adds no
// rules.
int KLT_ClsBuildFilterRules(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(in.mode == KLT_CLS_CUSTOM, in, out, set);
}

int KLT_ClsBuildFilterAttributes(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(in.mode == KLT_CLS_ATTRIBUTES, in, out, set);
}

int KLT_ClsBuildFilterYear(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(InRange(in.mode, KLT_CLS_CYEAR, KLT_CLS_AYEAR), in, out, set);
}

int KLT_ClsBuildFilterHour(const tagKLT_CATEGORY_FILTER &in, KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    return BuildIf(InRange(in.mode, KLT_CLS_CHOUR, KLT_CLS_AHOUR), in, out, set);
}

// Nests both lists under an all-rules parent, so a file has to satisfy the analysis rules and the
// filter together. The parent is built locally and reaches out in the last step, so an earlier
// failure leaves out as it was.
int KLT_ClsBuildCompositeRules(KLT_SearchRuleList *out, const KLT_SearchRuleList *rules,
                               const KLT_SearchRuleList *filter, VRM_ConfigUser *config_user)
{
    if (!out || !rules || !filter)
        return 0;
    KLT_SearchRuleList local(config_user);
    local.SetRuleLogic(1); // all rules
    KLT_SearchRuleList *first = nullptr;
    KLT_SearchRuleList *second = nullptr;
    // SetContent takes the other list's id too: the nested lists keep the ids they got here.
    if (!local.AddRuleList(&first) || !first)
        return 0;
    // The id is saved before SetContent replaces it and put back afterwards, which keeps the two
    // nested lists distinguishable within the parent.
    KLT_U32 first_id = first->GetRuleId();
    if (!first->SetContent(rules))
        return 0;
    first->SetRuleId(first_id);
    if (!local.AddRuleList(&second) || !second)
        return 0;
    KLT_U32 second_id = second->GetRuleId();
    if (!second->SetContent(filter))
        return 0;
    second->SetRuleId(second_id);
    return out->SetContent(&local);
}

// Analysis rules count only if the list has entries, whereas the filter counts as soon as
// filter_active is set and the pointer is not null. If neither applies the result is 1 and out is
// left untouched.
int KLT_MergeOperationRules(KLT_SearchRuleList *out, const KLT_SearchRuleList *analysis_rules,
                            const KLT_SearchRuleList *filter, int filter_active, VRM_ConfigUser *config_user)
{
    if (!out)
        return 0;
    bool analysis = analysis_rules && analysis_rules->GetRuleCount() != 0;
    bool active = filter_active && filter;
    if (analysis && active)
        return KLT_ClsBuildCompositeRules(out, analysis_rules, filter, config_user);
    if (analysis)
        return out->SetContent(analysis_rules);
    if (active)
        return out->SetContent(filter);
    return 1;
}
