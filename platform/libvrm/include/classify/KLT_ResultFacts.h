// What the result displays and classifiers share: the facts of one result file (a search hit or
// a preview record) as the rules and the size classifier read them, and the filter of a display
// (a prepared copy of its rules and its owner names).
#pragma once

#include "KLT_List.h"
#include "KLT_SearchRuleKinds.h"

#include <memory>
#include <string>

class KLT_ConfigObj;
class KLT_SearchRuleList;
class VRM_Config;
class VRM_ConfigUser;
struct tagKLT_FILE_DATE;

class KLT_ResultFacts
{
public:
    // The facts of the file at the full path; owner null or empty for an unknown one, dates
    // null for none. Valid until the next call.
    const tagKLT_RULE_FILE &Fill(const char *path, KLT_U64 size, const char *owner, const tagKLT_FILE_DATE *dates,
                                 KLT_U32 attributes);

private:
    std::string m_dir;
    char m_ext[64] = {};
    tagKLT_RULE_FILE m_file;
};

class KLT_ResultFilter
{
public:
    // Prepares the rules (none or an empty list: every file passes them) and the owner names
    // (item names; an empty list: every owner passes). 0, logged, when the rules cannot be used.
    int Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params, const KLT_SearchRuleList *rules,
             const KLT_List<KLT_U32> *users);
    // 1 when rules or owner names are set.
    int IsActive() const { return m_rules || !m_users.empty() ? 1 : 0; }
    int Passes(const tagKLT_RULE_FILE &file) const;

private:
    std::unique_ptr<KLT_SearchRuleList> m_rules;
    std::vector<std::string> m_users;
};
