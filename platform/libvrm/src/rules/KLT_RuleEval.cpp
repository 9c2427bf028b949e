#include "KLT_SearchRuleKinds.h"

#include "KLT_FileTask.h"
#include "KLT_Sync.h"

#include <cstring>

void VRM_GetRuleFile(KLT_FileTask *task, tagKLT_RULE_FILE *out)
{
    *out = tagKLT_RULE_FILE{};
    out->fullName = task->GetFullName();
    out->fileName = task->GetFileName();
    out->dirName = task->GetDirName();
    out->fileExt = task->GetFileExt();
    out->userName = task->GetUserName();
    out->size = task->GetSize();
    const tagKLT_FILE_DATE *date = task->GetFileDate();
    out->creationTime = date->creation;
    out->modificationTime = date->modification;
    out->accessTime = date->access;
    out->attributes = task->GetAttributes();
    out->fullNameLength = static_cast<KLT_U32>(std::strlen(out->fullName));
}

int VRM_EvaluateRule(KLT_SearchRule *rule, const tagKLT_RULE_FILE &file)
{
    if (!rule)
        return 0;
    if (rule->GetRuleType() != KLT_RULE_TYPE_LIST) {
        auto *kind = dynamic_cast<KLT_FileRule *>(rule);
        return kind ? kind->Match(file) : 0;
    }
    auto *list = dynamic_cast<KLT_SearchRuleList *>(rule);
    if (!list)
        return 0;
    KLT_U32 total = 0, matched = 0;
    for (auto *it = list->GetRuleList()->GetHead(); it; it = it->next, ++total) {
        KLT_SearchRule *child = it->GetValue();
        int hit = VRM_EvaluateRule(child, file);
        if (hit) {
            ++matched;
        } else if (child->GetRuleType() == KLT_RULE_TYPE_LIST) {
            auto *sub = dynamic_cast<KLT_SearchRuleList *>(child);
            if (sub && sub->GetMatchRequired())
                return 0;
        }
    }
    if (total == 0)
        return 0;
    switch (list->GetRuleLogic()) {
    case 1: return matched == total ? 1 : 0; // AND
    case 2: return matched == 1 ? 1 : 0;     // XOR
    case 3:                                  // NOR
    case 4: return matched == 0 ? 1 : 0;     // NOT
    default: return matched > 0 ? 1 : 0;     // OR
    }
}

int VRM_EvaluateRules(KLT_SearchRuleList *rules, KLT_FileTask *task, KLT_Event *stop, KLT_U32, KLT_U32 *detail)
{
    if (detail)
        *detail = KLT_RULE_EVAL_OK;
    if (!rules || !task)
        return 0;
    if (stop && stop->IsSet()) {
        if (detail)
            *detail = KLT_RULE_EVAL_STOPPED;
        return 0;
    }
    tagKLT_RULE_FILE file;
    VRM_GetRuleFile(task, &file);
    return VRM_EvaluateRule(rules, file);
}

int KLT_SearchRuleList::Evaluate(KLT_FileTask *task, KLT_Event *stop, KLT_U32 flags, KLT_U32 *detail)
{
    return VRM_EvaluateRules(this, task, stop, flags, detail);
}
