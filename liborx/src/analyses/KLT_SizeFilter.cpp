/*
 * Marks the files of a size tree that match a rule list and sums the matches per directory, on a
 * thread of its own. SetFilter resets the counters, keeps the tree, rules and users and starts the
 * thread; the walk then hands directories and files to Pass, and counts climb from child to parent
 * as directories are left. The status is 11 during a run, 1 after success, 0 after failure and 10
 * when cleared or stopped. The tree, rules and users must stay alive until the run has ended.
 */
#include "KLT_SizeFilter.h"

#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchRule.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Sync.h"
#include "KLT_TestGate.h"
#include "KLT_TreeFileRecord.h"

#include <cinttypes>
#include <memory>
#include <new>

namespace {
const char kSource[] = "KLT_SizeFilter";
#define FILTER_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)

// The gate of KLT_FilterGate.
KLT_TestGate &Gate()
{
    // Built on first use, under the language's guarantee for local statics, so it does not matter
    // which thread asks first. All filters of the process share it.
    static KLT_TestGate gate;
    return gate;
}
} // namespace

void KLT_FilterGate::Close()
{
    Gate().Close();
}

void KLT_FilterGate::Open()
{
    Gate().Open();
}

int KLT_FilterGate::WaitHeld(unsigned count, KLT_U32 timeout_ms)
{
    return Gate().WaitHeld(count, timeout_ms);
}

// One pass: the walk's visitor.
class KLT_SizeFilter::Pass
{
public:
    Pass(KLT_SizeFilter *filter, KLT_FileTask *task) : m_filter(filter), m_task(task), m_owners(filter->m_users) {}

    int EnterDir(KLT_SizeTree *dir)
    {
        // The pass only adds to these counts, so each directory starts from zero; otherwise a
        // second filter on the same tree would add to the first one's numbers.
        dir->SetFilterItems(0);
        dir->SetFilterFiles(0);
        dir->SetFilterSpace(0);
        return 1;
    }

    int VisitFile(KLT_SizeTree *dir, tagKLT_SIZE_LIST_ITEM *file, const char *dir_path, size_t dir_length)
    {
        // A further name of a hard-linked file: the file is matched under its counted name.
        if (file->IsExtraLink()) {
            // The mark is cleared because an earlier filter may have set it. Returning here also
            // keeps the file out of the processed count and space.
            file->SetFilterMark(0);
            return 1;
        }
        int hit = 0;
        // If the task cannot be filled, hit stays 0: the file counts as processed but not as a
        // match.
        if (KLT_FillTreeFileTask(m_task, dir_path, dir_length, file, m_owners.GetName(file->GetOwnerId()))) {
            KLT_U32 detail = 0;
            hit = m_filter->m_rules->Evaluate(m_task, m_filter->GetStopEvent(), 0, &detail);
            // An interrupted evaluation is no verdict, so the file stays unmarked and uncounted;
            // LeaveDir returns the same zero on a stop.
            if (!hit && detail == KLT_RULE_EVAL_STOPPED) {
                file->SetFilterMark(0);
                return 0;
            }
            if (!hit && detail == KLT_RULE_EVAL_LIMIT)
                ++m_limitHits;
        }
        KLT_U64 size = file->GetSize();
        if (hit) {
            dir->AddFilterItems(1);
            dir->AddFilterFiles(1);
            dir->AddFilterSpace(size);
        }
        file->SetFilterMark(hit);
        // Load and store are enough in place of an atomic add, as this thread is the only writer
        // while the pass runs.
        KLT_U32 done = m_filter->m_totalFiles.load(std::memory_order_relaxed) + 1;
        m_filter->m_totalFiles.store(done, std::memory_order_relaxed);
        m_filter->m_totalSpace.store(m_filter->m_totalSpace.load(std::memory_order_relaxed) + size,
                                     std::memory_order_relaxed);
        if (m_filter->m_filesToFilter) {
            // 50 of 200 files gives 25. The cap keeps the figure at 100 if more files are visited
            // than the tree's total announced.
            double percent = static_cast<double>(done) / m_filter->m_filesToFilter * 100.0;
            m_filter->m_progress.store(percent >= 100.0 ? 100u : static_cast<KLT_U32>(percent),
                                       std::memory_order_relaxed);
        }
        return 1;
    }

    int LeaveDir(KLT_SizeTree *dir, KLT_SizeTree *parent)
    {
        // A zero wait only polls the event; a timeout means that no stop was asked for.
        if (m_filter->GetStopEvent()->Wait(0) != KLT_WAIT_TIMEOUT)
            return 0;
        if (parent) {
            // Files and space pass on in full, but a subdirectory is one item, and only if it
            // holds a match. With 2 matches of its own and a subdirectory holding 3, a directory
            // ends with 5 files and 3 items.
            KLT_U32 files = dir->GetFilterFiles();
            parent->AddFilterFiles(files);
            parent->AddFilterSpace(dir->GetFilterSpace());
            if (files)
                parent->AddFilterItems(1);
        }
        return 1;
    }

    void LogSkipped() const
    {
        if (m_limitHits)
            FILTER_LOG(KLT_LOG_ERROR,
                       "KLT_SizeFilter: %" PRIu32 " files not matched: a pattern reached its match limit on their names",
                       m_limitHits);
    }

private:
    KLT_SizeFilter *m_filter;
    KLT_FileTask *m_task;
    KLT_OwnerNames m_owners;
    KLT_U32 m_limitHits = 0;
};

KLT_SizeFilter::KLT_SizeFilter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ThreadObj(0), m_config(config), m_configUser(config_user), m_params(params)
{
    m_nValid = 1;
}

KLT_SizeFilter::~KLT_SizeFilter()
{
    // ClearAll stops a thread only at status 11; one that ended by itself is left to the Unlock
    // below.
    ClearAll();
    Unlock(kSource); // joins a finished thread while the object is whole
}

int KLT_SizeFilter::ClearAll()
{
    if (GetProcessStatus() == 11)
        StopProcess();
    m_processStatus.store(10, std::memory_order_release);
    m_filesToFilter = 0;
    m_progress.store(0, std::memory_order_relaxed);
    m_totalFiles.store(0, std::memory_order_relaxed);
    m_totalSpace.store(0, std::memory_order_relaxed);
    m_users = nullptr;
    return 1;
}

int KLT_SizeFilter::SetFilter(KLT_UserList *users, KLT_SizeTree *tree, KLT_SearchRuleList *rules)
{
    if (GetProcessStatus() == 11)
        StopProcess();
    ClearAll();
    if (!tree || !rules) {
        FILTER_LOG(KLT_LOG_ERROR, "KLT_SizeFilter::SetFilter: no %s", tree ? "rule list" : "size tree");
        return 0;
    }
    m_users = users;
    m_tree = tree;
    m_rules = rules;
    m_filesToFilter = tree->GetTotalFiles();
    m_progress.store(0, std::memory_order_relaxed);
    // Set before the thread starts: a short run could store its final status before Lock returns,
    // and a later 11 would hide it.
    m_processStatus.store(11, std::memory_order_release);
    KLT_U32 detail = 0;
    if (!Lock(&detail)) {
        FILTER_LOG(KLT_LOG_ERROR, "KLT_SizeFilter::SetFilter: Cannot start process thread (ERR:%" PRIu32 ")", detail);
        m_processStatus.store(0, std::memory_order_release);
        return 0;
    }
    return 1;
}

int KLT_SizeFilter::StopProcess()
{
    if (GetProcessStatus() != 10) {
        // Unlock comes first, so that the 10 replaces whatever final status ThreadFunc stored on
        // its way out.
        Unlock(kSource);
        m_processStatus.store(10, std::memory_order_release);
    }
    return 1;
}

KLT_U32 KLT_SizeFilter::ThreadFunc()
{
    if (DoFilter()) {
        // Progress is written before the status is released, so a reader that acquires status 1
        // also sees 100.
        m_progress.store(100, std::memory_order_relaxed);
        m_processStatus.store(1, std::memory_order_release);
    } else {
        m_progress.store(0, std::memory_order_relaxed);
        m_processStatus.store(0, std::memory_order_release);
    }
    return 1;
}

int KLT_SizeFilter::DoFilter()
{
    auto task = std::unique_ptr<KLT_FileTask>(new (std::nothrow) KLT_FileTask(KLT_TASK_SCAN));
    auto walk = std::unique_ptr<KLT_TreeFileWalk>(new (std::nothrow) KLT_TreeFileWalk());
    if (!task || !walk) {
        FILTER_LOG(KLT_LOG_ERROR, "KLT_SizeFilter::DoFilter: out of memory");
        return 0;
    }
    KLT_Event *stop = GetStopEvent();
    // The stop test is passed along so that a thread held at the gate can still be told to end.
    Gate().Pass([stop] { return stop->IsSet() != 0; });
    Pass pass(this, task.get());
    int ok = walk->Walk(m_tree, pass);
    pass.LogSkipped();
    return ok;
}
