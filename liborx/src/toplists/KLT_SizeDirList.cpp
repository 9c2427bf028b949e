/*
 * Collects the directories that use the most disk space. The StartProcess overloads hand their
 * input to Start, and DoProcessReport handles one report: ProcessSizeTree walks the tree and
 * offers each directory to m_entries, which is limited to m_maxCount entries and ordered by space.
 * Afterwards repeated entries at the largest end are trimmed and the totals are updated. The
 * count, maximum and total are kept beside m_entries in atomics.
 */
#include "KLT_SizeDirList.h"

#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_Text.h"
#include "KLT_TreePath.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

tagKLT_SIZE_DIR *CreateDirObject(const char *path, size_t length, const char *owner, KLT_U32 files, KLT_U64 space,
                                 KLT_AbsTime created, KLT_AbsTime modified, int local)
{
    auto *entry =
        KLT_NewTopEntry<tagKLT_SIZE_DIR>(path, length, owner, local, "KLT_SizeDirList::CreateDirObject");
    if (!entry)
        return nullptr;
    entry->fileCount = files;
    entry->diskSpace = space;
    entry->created = created;
    entry->modified = modified;
    return entry;
}

} // namespace

KLT_SizeDirList::KLT_SizeDirList(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *config_obj)
    : KLT_SizeTopList("KLT_SizeDirList", config, config_user, config_obj)
{
    m_nValid = 1;
}

KLT_SizeDirList::~KLT_SizeDirList()
{
    // The run is stopped here, while the methods and entries of this class still exist for it to
    // use.
    StopAll();
    ClearAll();
}

// The first argument of Start tells which kind of input follows: 0 for a loaded report, 1 for a
// report source, 2 for a report manager. The inputs not used are null.
int KLT_SizeDirList::StartProcess(KLT_SizeReport *report, KLT_SizeTree *subtree, KLT_U32 max_count)
{
    return Start(0, report, subtree, nullptr, nullptr, nullptr, max_count);
}

int KLT_SizeDirList::StartProcess(KLT_ReportSource *source, KLT_List<KLT_SizeReportInfo *> *reports,
                                  KLT_U32 max_count)
{
    return Start(1, nullptr, nullptr, source, nullptr, reports, max_count);
}

int KLT_SizeDirList::StartProcess(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports,
                                  KLT_U32 max_count)
{
    return Start(2, nullptr, nullptr, nullptr, manager, reports, max_count);
}

int KLT_SizeDirList::ClearAll()
{
    // Stopping comes first so that no run adds entries while they are being cleared.
    StopAll();
    m_entries.Clear();
    // Relaxed order keeps each counter whole for a reader in another thread, but does not make the
    // three change together.
    m_count.store(0, std::memory_order_relaxed);
    m_maxSpace.store(0, std::memory_order_relaxed);
    m_totalSpace.store(0, std::memory_order_relaxed);
    ResetRun();
    return 1;
}

// Smallest first. The pointers lead to the kept entries themselves, so they must not be used after
// ClearAll.
std::vector<const tagKLT_SIZE_DIR *> KLT_SizeDirList::GetDirList() const
{
    return m_entries.Ascending();
}

int KLT_SizeDirList::AddDir(const char *path, const char *owner, KLT_U32 files, KLT_U64 space, KLT_AbsTime created,
                            KLT_AbsTime modified)
{
    if (space > GetMaxSpace())
        SetMaxSpace(space);
    // A limit of 0 is treated as 1, so the list can hold at least one directory.
    KLT_U32 max = m_maxCount ? m_maxCount : 1;
    // Asked before an entry is created, which saves the allocation for a directory that would not
    // stay. A rejection is a normal result and gives 1.
    if (m_entries.Rejects(space, max))
        return 1;
    tagKLT_SIZE_DIR *entry =
        CreateDirObject(path ? path : "", path ? std::strlen(path) : 0, owner, files, space, created, modified, 0);
    if (!entry)
        return 0;
    bool evicted = false;
    KLT_U64 key = 0;
    m_entries.Insert(space, entry, max, &evicted, &key);
    m_count.store(m_entries.Count(), std::memory_order_relaxed);
    return 1;
}

// Pre-order: a directory is offered before the directories below it; the start directory
// itself is not offered.
int KLT_SizeDirList::ProcessSizeTree(KLT_SizeReport *report, KLT_SizeTree *start)
{
    KLT_TreePath path;
    size_t length = path.Start(start);
    const int local = IsLocalReport(report);
    const KLT_U32 max = m_maxCount ? m_maxCount : 1;
    // The maximum is gathered in a local and stored once after the walk. It covers rejected
    // directories too.
    KLT_U64 largest = GetMaxSpace();
    auto enter = [&](tagKLT_SIZE_LIST_ITEM *item, KLT_SizeTree *sub, size_t total) {
        KLT_U64 space = sub->GetTotalSpace();
        if (space > largest)
            largest = space;
        if (!m_entries.Rejects(space, max)) {
            tagKLT_SIZE_DIR *entry =
                CreateDirObject(path.Text(), total, KLT_GetReportOwner(report, item->GetOwnerId()),
                                sub->GetTotalFiles(), space, item->GetCreationTime(), item->GetModificationTime(), local);
            // Giving false keeps the walk out of this directory's children. ProcessSizeTree still
            // gives 1, so the failure shows only in the log.
            if (!entry) {
                KLT_REPORT(KLT_LOG_ERROR,
                           "KLT_SizeDirList::ProcessSizeTree: directory left out with everything below it - %s",
                           path.Text());
                return false;
            }
            bool evicted = false;
            KLT_U64 key = 0;
            m_entries.Insert(space, entry, max, &evicted, &key);
            m_count.store(m_entries.Count(), std::memory_order_relaxed);
        }
        return true;
    };
    path.EachDirectory(start, length, enter);
    SetMaxSpace(largest);
    return 1;
}

int KLT_SizeDirList::DoProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree)
{
    if (!report)
        return 0;
    KLT_SizeTree *start = subtree ? subtree : report->GetSizeTree();
    int ok = ProcessSizeTree(report, start);
    // A directory whose only content is one sub-directory has its totals: of such a chain at
    // the largest end only the outermost stays.
    while (m_entries.Count() > 1) {
        // The map is sorted by ascending space, so the largest entry is last. With 500, 900 and
        // 900 bytes and equal file counts on the last two, the last is removed; then 900 and 500
        // differ and the loop ends.
        auto tail = std::prev(m_entries.GetMap().end());
        auto before = std::prev(tail);
        if (tail->second->diskSpace != before->second->diskSpace ||
            tail->second->fileCount != before->second->fileCount)
            break;
        m_entries.RemoveTail();
    }
    // The count stored during the walk is out of date once entries have been trimmed.
    m_count.store(m_entries.Count(), std::memory_order_relaxed);
    // Adds up over all processed reports, and counts only the subtree when one was given.
    SetTotalSpace(GetTotalSpace() + (subtree ? subtree->GetTotalSpace() : report->GetTotalSpace()));
    SetProcessedReports(GetProcessedReports() + 1);
    return ok;
}

// Runs over the kept entries only, so owners of directories that did not make the list are not
// looked up.
int KLT_SizeDirList::DoUpdateUserNames()
{
    return LookUpOwners(m_entries);
}
