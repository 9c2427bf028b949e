/*
 * Collects the largest files of one or more size reports into a list bounded by a maximum count.
 * StartProcess stores the filters and hands the sources to the base class's Start; DoProcessReport
 * then sends a Walk through a report's tree. The walk offers files to m_entries and, after each
 * insertion, brings the total size and the count in line with what was kept. ClearAll and the
 * destructor stop the run before they clear the entries, because the walk writes to them.
 */
#include "KLT_SizeFileList.h"

#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_Text.h"
#include "KLT_TreeFileRecord.h"
#include "KLT_TreePath.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Copies the size and the times out of the tree item, so the entry holds them itself. Null means
// that no entry could be made.
tagKLT_SIZE_FILE *CreateFileObject(const char *path, size_t length, const char *owner,
                                   const tagKLT_SIZE_LIST_ITEM *file, int local)
{
    auto *entry =
        KLT_NewTopEntry<tagKLT_SIZE_FILE>(path, length, owner, local, "KLT_SizeFileList::CreateFileObject");
    if (!entry)
        return nullptr;
    entry->fileSize = file->GetSize();
    entry->dates.creation = file->GetCreationTime();
    entry->dates.modification = file->GetModificationTime();
    entry->dates.access = file->GetAccessTime();
    return entry;
}

} // namespace

// One report's walk: per directory first its files, then its sub-directories, in item order.
class KLT_SizeFileList::Walk
{
public:
    Walk(KLT_SizeFileList *list, KLT_SizeReport *report, int filtered_only, KLT_SearchRuleList *rules)
        : m_list(list), m_report(report), m_filteredOnly(filtered_only), m_rules(rules),
          m_owners(report->GetUserList()), m_local(list->IsLocalReport(report))
    {
    }

    // Returns 0 only when the task cannot be made or a file of the start directory cannot be
    // added. A stop counts as success, and so does a failure further down, which costs just that
    // directory and what lies below it.
    int Run(KLT_SizeTree *start)
    {
        if (m_rules) {
            m_task.reset(new (std::nothrow) KLT_FileTask(KLT_TASK_SCAN));
            if (!m_task)
                return 0;
        }
        size_t length = m_path.Start(start);
        if (!AddFiles(start, length))
            return m_stopped ? 1 : 0; // a file directly in the start directory could not be added
        m_path.EachDirectory(start, length, [this](tagKLT_SIZE_LIST_ITEM *, KLT_SizeTree *sub, size_t total) {
            if (AddFiles(sub, total))
                return true;
            if (m_stopped)
                return false; // the rest of the walk passes without looking at a file
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFileList::ProcessSizeTree: directory left out with everything below it - %s",
                       m_path.Cut(total));
            return false;
        });
        return 1;
    }

private:
    // The first pass over a directory whose path (length bytes) is in m_path.
    int AddFiles(KLT_SizeTree *dir, size_t length)
    {
        // EachDirectory goes on to other directories after a stop, so later calls have to end
        // here.
        if (m_stopped)
            return 0;
        for (tagKLT_SIZE_LIST_ITEM *item = dir->GetFirstItem(); item; item = item->GetNext()) {
            if (item->GetSubTree() || item->IsDirectory() || item->IsExtraLink())
                continue;
            if (m_filteredOnly && !item->GetFilterMark())
                continue;
            if (!AddFile(item, length))
                return 0;
            // Files that AddFile passed over as too small or not matching are counted as well: the
            // progress measures files looked at, not files kept.
            m_list->CountFile();
        }
        return 1;
    }

    // Returns 1 when the walk may go on, whether or not the file was taken, and 0 when a stop was
    // seen or no entry could be made.
    int AddFile(const tagKLT_SIZE_LIST_ITEM *file, size_t length)
    {
        KLT_U64 size = file->GetSize();
        if (size > m_list->GetMaxFileSize())
            m_list->SetMaxFileSize(size);
        // A maximum of 0 is handled as 1.
        KLT_U32 max = m_list->m_maxCount ? m_list->m_maxCount : 1;
        // The size test comes first, so no rule is evaluated and no path is built for a file that
        // cannot enter the list.
        if (m_list->m_entries.Rejects(size, max))
            return 1;
        m_path.Cut(length);
        if (m_rules) {
            ++m_list->m_evaluations;
            KLT_U32 detail = 0;
            if (!KLT_FillTreeFileTask(m_task.get(), m_path.Text(), length, file, m_owners.GetName(file->GetOwnerId())))
                return 1;
            // Evaluate gives 0 both for a file that does not match and for a stop; detail tells
            // them apart, and only the stop ends the walk.
            if (!m_rules->Evaluate(m_task.get(), m_list->GetStopEvent(), 0, &detail)) {
                m_stopped = detail == KLT_RULE_EVAL_STOPPED;
                return m_stopped ? 0 : 1;
            }
        }
        size_t total = m_path.Append(length, file->GetName());
        tagKLT_SIZE_FILE *entry = CreateFileObject(m_path.Text(), total,
                                                   KLT_GetReportOwner(m_report, file->GetOwnerId()), file, m_local);
        // Back to the directory path, because the next file of the directory starts from the same
        // length bytes.
        m_path.Cut(length);
        if (!entry)
            return 0;
        bool evicted = false;
        KLT_U64 key = 0;
        m_list->m_entries.Insert(size, entry, max, &evicted, &key);
        // key is the size of the entry pushed out. With a total of 5000, a new file of 700 that
        // evicts one of 200 leaves 5500.
        KLT_U64 kept = m_list->GetTotalSize() + size - (evicted ? key : 0);
        m_list->SetTotalSize(kept);
        m_list->m_count.store(m_list->m_entries.Count(), std::memory_order_relaxed);
        return 1;
    }

    KLT_SizeFileList *m_list;
    KLT_SizeReport *m_report;
    int m_filteredOnly;
    KLT_SearchRuleList *m_rules;
    KLT_OwnerNames m_owners;
    int m_local;
    std::unique_ptr<KLT_FileTask> m_task;
    // One buffer for the whole walk: a file name is appended for its entry and then cut off again.
    KLT_TreePath m_path;
    bool m_stopped = false; // a stop seen in the rules of a file ends the walk
};

KLT_SizeFileList::KLT_SizeFileList(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *config_obj,
                                   const char *caption)
    : KLT_SizeTopList("KLT_SizeFileList", config, config_user, config_obj)
{
    KLT_StrCopy(m_caption, caption ? caption : "", sizeof m_caption);
    m_nValid = 1;
}

// The stop has to come from here: when the base destructor runs, m_entries is already destroyed.
KLT_SizeFileList::~KLT_SizeFileList()
{
    StopAll();
    ClearAll();
}

// Ignored during a run (status 11), whose filters must not change under it. The rules are kept as
// a pointer, so they have to live as long as the run.
void KLT_SizeFileList::SetFilters(int filtered_only, KLT_SearchRuleList *rules)
{
    if (GetProcessStatus() != 11) {
        m_filteredOnly = filtered_only;
        m_rules = rules;
    }
}

int KLT_SizeFileList::StartProcess(KLT_SizeReport *report, KLT_SizeTree *subtree, KLT_U32 max_count,
                                   int filtered_only, KLT_SearchRuleList *rules)
{
    SetFilters(filtered_only, rules);
    return Start(0, report, subtree, nullptr, nullptr, nullptr, max_count);
}

int KLT_SizeFileList::StartProcess(KLT_ReportSource *source, KLT_List<KLT_SizeReportInfo *> *reports,
                                   KLT_U32 max_count, KLT_SearchRuleList *rules)
{
    SetFilters(0, rules);
    return Start(1, nullptr, nullptr, source, nullptr, reports, max_count);
}

int KLT_SizeFileList::StartProcess(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports,
                                   KLT_U32 max_count, KLT_SearchRuleList *rules)
{
    SetFilters(0, rules);
    return Start(2, nullptr, nullptr, nullptr, manager, reports, max_count);
}

int KLT_SizeFileList::ClearAll()
{
    StopAll();
    m_entries.Clear();
    m_count.store(0, std::memory_order_relaxed);
    m_maxSize.store(0, std::memory_order_relaxed);
    m_totalSize.store(0, std::memory_order_relaxed);
    m_filesToProcess = 0;
    m_processedFiles = 0;
    m_evaluations = 0;
    m_rules = nullptr;
    ResetRun();
    return 1;
}

KLT_U32 KLT_SizeFileList::RemoveFiles(const std::unordered_set<std::string> &paths)
{
    if (GetProcessStatus() == 11 || paths.empty())
        return 0;
    KLT_U64 space = 0;
    const KLT_U32 removed = m_entries.RemoveIf([&](const tagKLT_SIZE_FILE &f) {
        if (!paths.count(f.path))
            return false;
        space += f.fileSize;
        return true;
    });
    // The subtraction is limited to the total, as an unsigned value would wrap: 900 taken from 700
    // gives 0.
    m_totalSize.store(GetTotalSize() - std::min(space, GetTotalSize()), std::memory_order_relaxed);
    m_count.store(m_entries.Count(), std::memory_order_relaxed);
    return removed;
}

void KLT_SizeFileList::BeginSingleReport()
{
    m_processedFiles = 0;
    // The subtree counts if there is one, otherwise the whole report. With 0, CountFile leaves the
    // progress alone.
    m_filesToProcess = m_subtree ? m_subtree->GetTotalFiles() : (m_report ? m_report->GetTotalFiles() : 0);
}

void KLT_SizeFileList::CountFile()
{
    if (!m_filesToProcess)
        return;
    ++m_processedFiles;
    // Widened before the multiplication: 50,000,000 files times 100 no longer fits 32 bits. 50 of
    // 200 files give 25.
    KLT_U64 percent = static_cast<KLT_U64>(m_processedFiles) * 100 / m_filesToProcess;
    m_reportProgress.store(percent > 100 ? 100 : static_cast<KLT_U32>(percent), std::memory_order_relaxed);
}

std::vector<const tagKLT_SIZE_FILE *> KLT_SizeFileList::GetFileList() const
{
    return m_entries.Ascending();
}

// Without a subtree the report's whole tree is walked. A stopped walk also counts as a processed
// report, because Run returns 1 for it.
int KLT_SizeFileList::DoProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree, int filtered_only,
                                      KLT_SearchRuleList *rules)
{
    if (!report)
        return 0;
    m_filteredOnly = filtered_only;
    Walk walk(this, report, filtered_only, rules);
    if (!walk.Run(subtree ? subtree : report->GetSizeTree()))
        return 0;
    SetProcessedReports(GetProcessedReports() + 1);
    return 1;
}

int KLT_SizeFileList::DoUpdateUserNames()
{
    return LookUpOwners(m_entries);
}
