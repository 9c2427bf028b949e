/*
 * Manages a size report as an object: creating, copying, clearing and comparing it. The tree's
 * memory and its id counter live in a context held by shared_ptr, so copying a report shares the
 * context, while action results are duplicated because each report deletes its own. Clearing
 * therefore looks at the context's use count first and resets the arena only when no other report
 * holds it. Comparison goes from single fields through users, inputs and saved results to a walk
 * of both trees, stopping at the first difference.
 */
#include "KLT_SizeReport.h"

#include "KLT_SizeActionResult.h"
#include "KLT_System.h"
#include "KLT_Time.h"

#include <strings.h>
#include <ctime>

#include <cstring>
#include <new>
#include <vector>

KLT_SizeReport::KLT_SizeReport(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj), m_inputs(0), m_actionResults(0)
{
    m_nValid = 0;
    // Without a context m_nValid stays 0 and the root is never initialised, so callers need to
    // check validity before using the report.
    m_context = std::shared_ptr<KLT_SizeTreeContext>(new (std::nothrow) KLT_SizeTreeContext());
    if (!m_context)
        return;
    m_root.InitRoot(m_context.get());
    m_nValid = 1;
}

KLT_SizeReport::KLT_SizeReport(KLT_SizeReport &other) : KLT_SizeReportInfo(other), m_inputs(0), m_actionResults(0)
{
    CopyMembersFrom(other);
}

KLT_SizeReport &KLT_SizeReport::operator=(const KLT_SizeReport &other)
{
    if (this != &other) {
        KLT_SizeReportInfo::operator=(other);
        CopyMembersFrom(other);
    }
    return *this;
}

KLT_SizeReport::~KLT_SizeReport() { ClearActionResults(); }

int KLT_SizeReport::ClearActionResults()
{
    // The value is fetched before its list item is deleted, as the item can't be read afterwards.
    // The result itself is deleted separately.
    while (auto *it = m_actionResults.GetHead()) {
        KLT_SizeActionResult *result = it->GetValue();
        m_actionResults.DeleteListItem(it);
        delete result;
    }
    m_actionResults.SetNextItemId(0);
    return 1;
}

void KLT_SizeReport::CopyMembersFrom(const KLT_SizeReport &o)
{
    m_config = o.m_config;
    m_configUser = o.m_configUser;
    m_configObj = o.m_configObj;
    // Shares ownership with the source, which keeps the arena alive for as long as either report
    // exists.
    m_context = o.m_context;
    m_exportTree = o.m_exportTree;
    m_root = o.m_root;
    m_userList = o.m_userList;
    m_results = o.m_results;
    m_inputs = o.m_inputs;
    m_saved = o.m_saved;
    m_loaded = o.m_loaded;
    m_showUsers = o.m_showUsers;
    std::memcpy(m_version, o.m_version, sizeof m_version);
    std::memcpy(m_comment, o.m_comment, sizeof m_comment);
    m_processTime = o.m_processTime;
    m_filesPerSec = o.m_filesPerSec;
    m_exportLevels = o.m_exportLevels;
    m_exportPerLevel = o.m_exportPerLevel;
    m_sortingMode = o.m_sortingMode;
    // Results of their own, under the same item ids.
    ClearActionResults();
    for (auto *it = o.m_actionResults.GetHead(); it; it = it->next) {
        auto *copy = it->GetValue() ? new (std::nothrow) KLT_SizeActionResult(*it->GetValue()) : nullptr;
        if (copy && !m_actionResults.AddItemToTail(copy, it->GetId()))
            delete copy;
    }
    // Carried over so that the id counter continues from where the source's stands, not from the
    // number of items copied.
    m_actionResults.SetNextItemId(o.m_actionResults.GetNextItemId());
}

// Leaves the configuration pointers, the context and the root alone; ClearAll deals with the tree
// before calling this.
void KLT_SizeReport::ResetExtras()
{
    m_exportTree = nullptr;
    m_userList.ClearAll();
    m_userList.SetReportId(KLT_NO_ID);
    m_inputs.Clear();
    m_results.Clear();
    m_saved = 0;
    m_loaded = 0;
    m_showUsers = 0;
    m_version[0] = 0;
    m_comment[0] = 0;
    m_processTime = 0;
    m_filesPerSec = 0;
    m_exportLevels = 0;
    m_exportPerLevel = 0;
    m_sortingMode = 0;
    m_loadError = {};
    ClearActionResults();
}

// Compares host names without regard to case. If this machine's name can't be read, the report
// counts as not local.
int KLT_SizeReport::IsLocal() const
{
    char host[256];
    if (!KLT_GetHostName(host, sizeof host))
        return 0;
    return strcasecmp(host, GetHostName()) == 0 ? 1 : 0;
}

// True only on the local calendar day the report was made: one from 23:59 is no longer current two
// minutes later. A time of 0 or a failed conversion gives 0.
int KLT_SizeReport::IsCurrent() const
{
    std::tm made {}, now {};
    if (GetAbsTime() == 0 || !KLT_AbsTimeToLocal(GetAbsTime(), &made, nullptr) ||
        !KLT_AbsTimeToLocal(KLT_GetAbsTime(), &now, nullptr))
        return 0;
    // The day of the year alone isn't enough: 1 January has tm_yday 0 in every year.
    return made.tm_year == now.tm_year && made.tm_yday == now.tm_yday ? 1 : 0;
}

int KLT_SizeReport::ClearAll()
{
    // A copy of this report may still read the old tree: it keeps the old arena.
    if (m_context.use_count() > 1) {
        // If this allocation fails, the report goes on sharing the old context; the use count then
        // stays above 1 and the arena below is not reset under the other report.
        auto fresh = std::shared_ptr<KLT_SizeTreeContext>(new (std::nothrow) KLT_SizeTreeContext());
        if (fresh)
            m_context = fresh;
    }
    // Reached with a fresh context as well as with an unshared old one. Tree ids start again at 1
    // only here, because in a shared context the old tree's ids are still in use.
    if (m_context.use_count() == 1) {
        m_context->arena.Reset();
        m_context->nextTreeId.store(1, std::memory_order_relaxed);
    }
    m_root.InitRoot(m_context.get());
    // Assigns a default record to the base part only; ResetExtras then handles the members of this
    // class.
    static_cast<KLT_SizeReportInfo &>(*this) = KLT_SizeReportInfo();
    ResetExtras();
    return 1;
}

namespace {

bool SameItem(const tagKLT_SIZE_LIST_ITEM &a, const tagKLT_SIZE_LIST_ITEM &b)
{
    return std::strcmp(a.GetName(), b.GetName()) == 0 && a.kind == b.kind && a.GetSize() == b.GetSize() &&
           a.GetSizeOnDisk() == b.GetSizeOnDisk() && a.GetCreationTime() == b.GetCreationTime() &&
           a.GetModificationTime() == b.GetModificationTime() && a.GetAccessTime() == b.GetAccessTime() &&
           a.GetOwnerId() == b.GetOwnerId() && a.attributes == b.attributes && a.hardLinks == b.hardLinks &&
           a.IsExtraLink() == b.IsExtraLink() &&
           a.GetFilterMark() == b.GetFilterMark();
}

bool SameNode(const KLT_SizeTree &a, const KLT_SizeTree &b)
{
    return a.GetItemCount() == b.GetItemCount() && a.GetActionCount() == b.GetActionCount() &&
           a.GetFileCount() == b.GetFileCount() && a.GetTotalDirs() == b.GetTotalDirs() &&
           a.GetTotalFiles() == b.GetTotalFiles() && a.GetTotalSpace() == b.GetTotalSpace() &&
           a.GetFilterItems() == b.GetFilterItems() && a.GetFilterFiles() == b.GetFilterFiles() &&
           a.GetFilterSpace() == b.GetFilterSpace() && a.GetTreeId() == b.GetTreeId() &&
           a.GetScanUpdateId() == b.GetScanUpdateId() && a.CalcLevel() == b.CalcLevel();
}

// Walks both trees in step with a list of pending pairs in place of recursion, so deep directory
// nesting can't exhaust the call stack. Items are matched by position: the same items in another
// order count as different.
bool SameTree(const KLT_SizeTree &a, const KLT_SizeTree &b)
{
    std::vector<std::pair<const KLT_SizeTree *, const KLT_SizeTree *>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (!SameNode(*x, *y))
            return false;
        const tagKLT_SIZE_LIST_ITEM *i = x->GetFirstItem();
        const tagKLT_SIZE_LIST_ITEM *j = y->GetFirstItem();
        for (; i && j; i = i->next, j = j->next) {
            if (!SameItem(*i, *j))
                return false;
            // Subtrees are only queued here and compared later. Both pointers are dereferenced
            // then, so a directory item must have a subtree.
            if (i->IsDirectory())
                pending.push_back({i->GetSubTree(), j->GetSubTree()});
        }
        // One list ended before the other: with three items against two, i still points at the
        // third.
        if (i || j)
            return false;
    }
    return true;
}

} // namespace

bool KLT_SizeReport::IsSameContent(const KLT_SizeReport &o) const
{
    // Speeds are compared by their bytes, so a NaN equals the same NaN, while 0.0 and -0.0 differ.
    if (!IsSameRecord(o) || m_showUsers != o.m_showUsers || std::strcmp(m_version, o.m_version) != 0 ||
        std::strcmp(m_comment, o.m_comment) != 0 || m_processTime != o.m_processTime ||
        std::memcmp(&m_filesPerSec, &o.m_filesPerSec, sizeof(double)) != 0 || m_exportLevels != o.m_exportLevels ||
        m_exportPerLevel != o.m_exportPerLevel || m_sortingMode != o.m_sortingMode)
        return false;
    if (m_userList.GetReportId() != o.m_userList.GetReportId() || m_userList.Count() != o.m_userList.Count() ||
        m_userList.GetNextItemId() != o.m_userList.GetNextItemId())
        return false;
    // Equal counts were checked above, so both lists end together. A missing item name is treated
    // as an empty one, since strcmp can't take null.
    for (auto *u = m_userList.GetHead(), *v = o.m_userList.GetHead(); u && v; u = u->next, v = v->next) {
        const KLT_UserInfo *a = u->GetValue();
        const KLT_UserInfo *b = v->GetValue();
        if (u->GetId() != v->GetId() || std::strcmp(u->GetName() ? u->GetName() : "", v->GetName() ? v->GetName() : "") != 0 ||
            std::strcmp(a->GetUserName(), b->GetUserName()) != 0 || a->GetUserId() != b->GetUserId() ||
            a->GetTotalFiles() != b->GetTotalFiles() || a->GetTotalSpace() != b->GetTotalSpace())
            return false;
    }
    if (m_inputs.Count() != o.m_inputs.Count())
        return false;
    for (auto *u = m_inputs.GetHead(), *v = o.m_inputs.GetHead(); u && v; u = u->next, v = v->next)
        if (u->GetId() != v->GetId() || u->GetValue() != v->GetValue() ||
            std::strcmp(u->GetName() ? u->GetName() : "", v->GetName() ? v->GetName() : "") != 0)
            return false;
    // Results are compared through their saved form; if either side can't be saved, the reports
    // count as different.
    std::string mine, theirs;
    if (!m_results.SaveToBuffer(mine, nullptr, nullptr) || !o.m_results.SaveToBuffer(theirs, nullptr, nullptr) ||
        mine != theirs)
        return false;
    return SameTree(m_root, o.m_root);
}
