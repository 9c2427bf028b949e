// File filters made of selected categories: one rule per category name through
// VRM_AddCategoryRule (the one table of names and rules), combined by "any rule"; for the batch
// export also one named rule list per category. Shared by the main window and the results
// window.
#pragma once

#include "KLT_Types.h"

#include <string>
#include <vector>

class KLT_SearchRuleList;
class KLT_SearchRuleSet;
class VRM_ConfigUser;

// What a builder reads: the category mode, the names of the selected categories in their
// order, the user configuration (its rule factory) and the user's custom categories (mode 113).
struct tagKLT_CATEGORY_FILTER
{
    KLT_U32 mode = 0;
    std::vector<std::string> names;
    VRM_ConfigUser *configUser = nullptr;
    const KLT_SearchRuleSet *custom = nullptr;
};

// 1 for the modes that have a filter builder: 100 to 109, 113, 115, 117 to 119, 121 to 123.
int KLT_HasCategoryFilter(KLT_U32 mode);

// Builds the filter into out: its rules are replaced, its logic set to 0 (any rule). With a
// set, each category that gives a rule also gets a rule list of its name holding a copy (not
// "Unknown Files" of mode 113). 1 when every name was read; 0 when the mode has no builder, a
// name does not parse or a rule cannot be added, and out is left empty then.
int KLT_BuildCategoryFilter(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);

// The builders of the mode groups; each refuses (0) a mode of another group.
int KLT_ClsBuildFilterExtension(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterPlugin(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterSize(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterUser(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterTime(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterDate(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterRules(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterAttributes(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterYear(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
int KLT_ClsBuildFilterHour(const tagKLT_CATEGORY_FILTER &input, KLT_SearchRuleList *out, KLT_SearchRuleSet *set);

// Writes into out a rule list that requires both rules and filter (all rules of two nested
// lists holding copies of them). 0 when a list cannot be made.
int KLT_ClsBuildCompositeRules(KLT_SearchRuleList *out, const KLT_SearchRuleList *rules,
                               const KLT_SearchRuleList *filter, VRM_ConfigUser *config_user);

// The search rules a file operation gets from the analysis rules and the active file filter:
// the composite of both, a copy of the one that is there, or nothing. 1 unless a copy failed.
int KLT_MergeOperationRules(KLT_SearchRuleList *out, const KLT_SearchRuleList *analysis_rules,
                            const KLT_SearchRuleList *filter, int filter_active, VRM_ConfigUser *config_user);
