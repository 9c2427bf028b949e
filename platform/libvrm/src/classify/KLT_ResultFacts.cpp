/*
 * Prepares result rows for rule evaluation and decides which ones pass a filter. Fill splits a
 * path into the facts that rules test, and Passes checks those facts against the chosen users and
 * rules.
 */
#include "KLT_ResultFacts.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchRule.h"

#include <algorithm>
#include <cstring>

// The result points into path, owner and this object's own buffers, so it is valid only while both
// strings live and until the next Fill.
const tagKLT_RULE_FILE &KLT_ResultFacts::Fill(const char *path, KLT_U64 size, const char *owner,
                                              const tagKLT_FILE_DATE *dates, KLT_U32 attributes)
{
    m_file = tagKLT_RULE_FILE{};
    path = path ? path : "";
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    // "/a/b.txt" gives directory "/a", "/b.txt" gives "/", and "b.txt" gives an empty one.
    if (!slash)
        m_dir.clear();
    else if (slash == path)
        m_dir = "/";
    else
        m_dir.assign(path, static_cast<size_t>(slash - path));
    // A leading dot does not start an extension: ".profile" has none, while "a.tar.gz" gives "gz".
    const char *dot = std::strrchr(name, '.');
    KLT_StrCopy(m_ext, dot && dot != name ? dot + 1 : "", sizeof m_ext);
    m_file.fullName = path;
    m_file.fileName = name;
    m_file.dirName = m_dir.c_str();
    m_file.fileExt = m_ext;
    m_file.userName = owner && *owner ? owner : KLT_UNKNOWN_USER_NAME;
    m_file.size = size;
    if (dates) {
        m_file.creationTime = dates->creation;
        m_file.modificationTime = dates->modification;
        m_file.accessTime = dates->access;
    }
    m_file.attributes = attributes;
    m_file.fullNameLength = static_cast<KLT_U32>(std::strlen(path));
    return m_file;
}

int KLT_ResultFilter::Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                           const KLT_SearchRuleList *rules, const KLT_List<KLT_U32> *users)
{
    m_rules.reset();
    m_users.clear();
    if (rules && rules->GetRuleCount()) {
        auto copy = std::make_unique<KLT_SearchRuleList>(config_user);
        // The copy is stored only once it is fully set up, so a failure leaves no rules or users
        // behind.
        if (!copy->SetContent(rules) || !copy->Init(config, config_user, params)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_ResultFilter::Init: cannot use the filter rules");
            return 0;
        }
        m_rules = std::move(copy);
    }
    for (auto *it = users ? users->GetHead() : nullptr; it; it = it->next)
        if (it->GetName())
            m_users.emplace_back(it->GetName());
    return 1;
}

// Both tests must pass, and an empty user list or missing rules let every file through that test.
int KLT_ResultFilter::Passes(const tagKLT_RULE_FILE &file) const
{
    if (!m_users.empty() && std::find(m_users.begin(), m_users.end(), file.userName) == m_users.end())
        return 0;
    return !m_rules || VRM_EvaluateRule(m_rules.get(), file) ? 1 : 0;
}
