/*
 * Decides whether a file satisfies a tree of rules and names the rule that did it.
 * VRM_GetRuleFile() gathers the file's facts once, EvaluateIn() walks the tree with them, and
 * DescribeMatch() walks it again for the result record. A KLT_RuleScope carries the stop request
 * and the budget through these steps; once it has ended, the answer is no match, whatever was
 * found before.
 */
#include "KLT_SearchRuleKinds.h"

#include "KLT_FileTask.h"
#include "KLT_RuleText.h"
#include "KLT_Sync.h"
#include "KLT_Text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The fact of the file that a rule of this type tests, for the result record.
void DescribeFact(KLT_U32 type, const tagKLT_RULE_FILE &file, char *buffer, KLT_U32 size)
{
    switch (type) {
    case KLT_RULE_TYPE_FILE_NAME: KLT_StrCopy(buffer, file.fileName, size); break;
    case KLT_RULE_TYPE_FULL_NAME: KLT_StrCopy(buffer, file.fullName, size); break;
    case KLT_RULE_TYPE_DIR_NAME: KLT_StrCopy(buffer, file.dirName, size); break;
    case KLT_RULE_TYPE_EXTENSION: KLT_StrCopy(buffer, file.fileExt, size); break;
    case KLT_RULE_TYPE_OWNER: KLT_StrCopy(buffer, file.userName, size); break;
    case KLT_RULE_TYPE_SIZE: std::snprintf(buffer, size, "%" PRIu64, file.size); break;
    case KLT_RULE_TYPE_NAME_LENGTH: std::snprintf(buffer, size, "%" PRIu32, file.fullNameLength); break;
    // Ages, dates, hours, attributes and categories leave the text empty.
    default: buffer[0] = 0; break;
    }
}

// Names the first rule of the list that the file satisfies (descending into matching lists).
void DescribeMatch(KLT_SearchRuleList *list, const tagKLT_RULE_FILE &file, tagKLT_SEARCH_RESULT *result)
{
    for (auto *it = list->GetRuleList()->GetHead(); it; it = it->next) {
        KLT_SearchRule *rule = it->GetValue();
        if (!VRM_EvaluateRule(rule, file))
            continue;
        if (rule->GetRuleType() == KLT_RULE_TYPE_LIST) {
            if (auto *sub = dynamic_cast<KLT_SearchRuleList *>(rule)) {
                // A list can match without any matching child: a NOT list does so because its
                // children fail. Then matchingRule stays empty, and the search goes on with the
                // next rule. This relies on the caller having cleared matchingRule first.
                DescribeMatch(sub, file, result);
                if (result->matchingRule[0])
                    return;
            }
            continue;
        }
        KLT_StrCopy(result->matchingRule, rule->GetRuleName()[0] ? rule->GetRuleName()
                                                                  : VRM_GetRuleTypeName(rule->GetRuleType()),
                    sizeof result->matchingRule);
        DescribeFact(rule->GetRuleType(), file, result->matchingData, sizeof result->matchingData);
        return;
    }
}

} // namespace

void VRM_GetRuleFile(KLT_FileTask *task, tagKLT_RULE_FILE *out)
{
    *out = tagKLT_RULE_FILE{};
    // The names are borrowed pointers, so the facts must not outlive the task's own strings.
    out->fullName = task->GetWholeFullName();
    out->fileName = task->GetWholeFileName();
    out->dirName = task->GetWholeDirName();
    out->fileExt = task->GetFileExt();
    out->userName = task->GetUserName();
    out->size = task->GetSize();
    const tagKLT_FILE_DATE *date = task->GetFileDate();
    out->creationTime = date->creation;
    out->modificationTime = date->modification;
    out->accessTime = date->access;
    out->attributes = task->GetAttributes();
    // Counts bytes, so a UTF-8 letter of two bytes adds 2.
    out->fullNameLength = static_cast<KLT_U32>(std::strlen(out->fullName));
}

namespace {

// Works depth first: a plain rule is asked through Match(), a list combines the answers of its
// children. A null rule, or one whose class doesn't fit its type, doesn't match.
int EvaluateIn(const KLT_RuleScope &scope, KLT_SearchRule *rule, const tagKLT_RULE_FILE &file)
{
    if (!rule || scope.HasEnded())
        return 0;
    if (rule->GetRuleType() != KLT_RULE_TYPE_LIST) {
        auto *kind = dynamic_cast<KLT_FileRule *>(rule);
        // The scope is asked again after Match(), as it may have ended halfway and left an answer
        // that means nothing.
        return kind && kind->Match(file) && !scope.HasEnded() ? 1 : 0;
    }
    auto *list = dynamic_cast<KLT_SearchRuleList *>(rule);
    if (!list)
        return 0;
    KLT_U32 total = 0, matched = 0;
    for (auto *it = list->GetRuleList()->GetHead(); it; it = it->next, ++total) {
        KLT_SearchRule *child = it->GetValue();
        int hit = EvaluateIn(scope, child, file);
        // An evaluation that ended decides nothing: no list above it may match.
        if (scope.HasEnded())
            return 0;
        if (hit) {
            ++matched;
        } else if (child->GetRuleType() == KLT_RULE_TYPE_LIST) {
            auto *sub = dynamic_cast<KLT_SearchRuleList *>(child);
            // A sub-list marked as required vetoes the whole parent when it fails, even under OR
            // with another child matching.
            if (sub && sub->GetMatchRequired())
                return 0;
        }
    }
    // An empty list matches nothing; without this, AND would see 0 == 0 and NOT would see no
    // matches, and both would accept every file.
    if (total == 0)
        return 0;
    switch (list->GetRuleLogic()) {
    case 1: return matched == total ? 1 : 0; // AND
    // Exactly one child must match: three matches out of three give 0, where a chained XOR would
    // give 1.
    case 2: return matched == 1 ? 1 : 0;     // XOR
    case 3:                                  // NOR
    case 4: return matched == 0 ? 1 : 0;     // NOT
    default: return matched > 0 ? 1 : 0;     // OR
    }
}

} // namespace

int VRM_EvaluateRule(KLT_SearchRule *rule, const tagKLT_RULE_FILE &file)
{
    KLT_RuleScope scope; // joins the scope open on the thread, if any
    return EvaluateIn(scope.Active(), rule, file);
}

int VRM_EvaluateRules(KLT_SearchRuleList *rules, KLT_FileTask *task, KLT_Event *stop, KLT_U32, KLT_U32 *detail)
{
    if (detail)
        *detail = KLT_RULE_EVAL_OK;
    if (!rules || !task)
        return 0;
    KLT_RuleScope scope(stop);
    KLT_RuleScope &file = scope.Active();
    int hit = file.BeforePattern() ? 0 : -1; // a stop asked before the file is tried
    if (hit == 0) {
        tagKLT_RULE_FILE facts;
        VRM_GetRuleFile(task, &facts);
        hit = EvaluateIn(file, rules, facts);
    }
    // An ended scope overrides hit, and detail tells the caller why, so a 0 here differs from a
    // plain mismatch.
    if (file.HasEnded()) {
        if (detail)
            *detail = file.GetDetail();
        return 0;
    }
    return hit > 0 ? 1 : 0;
}

int KLT_SearchRuleList::Evaluate(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, KLT_U32 *detail)
{
    return VRM_EvaluateRules(this, task, stop, flags, detail);
}

// The return value says whether the file was processed, not whether it matched: that is
// result->state, 1 for a match and 2 for none. After a stop it returns 0 and leaves result
// untouched.
int KLT_SearchRuleList::DoProcess(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, tagKLT_SEARCH_RESULT *result,
                                  KLT_U32 *status)
{
    KLT_RuleScope scope(stop); // the match and its description share the file's budget
    KLT_U32 detail = KLT_RULE_EVAL_OK;
    int hit = VRM_EvaluateRules(this, task, stop, flags, &detail);
    if (status)
        *status = detail;
    if (!task || detail == KLT_RULE_EVAL_STOPPED)
        return 0;
    if (result) {
        result->state = hit ? 1 : 2;
        result->matchingRule[0] = 0;
        result->matchingData[0] = 0;
        if (hit) {
            tagKLT_RULE_FILE file;
            VRM_GetRuleFile(task, &file);
            DescribeMatch(this, file, result);
        }
    }
    return 1;
}
