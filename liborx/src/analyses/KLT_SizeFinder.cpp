/*
 * Searches the trees of a size report with the rules of a search command and adds the matches to a
 * search report, on a thread of its own. StartSearch checks its arguments, prepares the rules and
 * starts the thread; DoSearch walks the trees in turn with one Pass, which fills a task per file,
 * runs the rules on it and stores the hits. ThreadFunc turns the outcome into time, rate, text and
 * status, with 11 for running, 1 for completed, 0 for failed and 10 for cleared or stopped. Unlike
 * the size filter, a search that is stopped or reaches the result limit counts as completed.
 */
#include "KLT_SizeFinder.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_FileUser.h"
#include "KLT_PerfCounter.h"
#include "KLT_Report.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeReport.h"
#include "KLT_TreeFileRecord.h"

#include <cerrno>
#include <cinttypes>
#include <memory>
#include <new>

namespace {
const char kSource[] = "KLT_SizeFinder";
#define FINDER_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)
} // namespace

// One search: the walk's visitor.
class KLT_SizeFinder::Pass
{
public:
    Pass(KLT_SizeFinder *finder, KLT_FileTask *task)
        : m_finder(finder), m_task(task), m_owners(finder->m_users),
          m_local(finder->m_report && finder->m_report->IsLocal() != 0)
    {
    }

    int EnterDir(KLT_SizeTree *) { return 1; }

    int VisitFile(KLT_SizeTree *, tagKLT_SIZE_LIST_ITEM *file, const char *dir_path, size_t dir_length)
    {
        // Every name is found; a further name of a hard-linked file (its file and space counted
        // under another name) as one that counts no space.
        const int extra = file->IsExtraLink();
        const char *owner = m_owners.GetName(file->GetOwnerId());
        if (KLT_FillTreeFileTask(m_task, dir_path, dir_length, file, owner)) {
            // The result record is shared by all files of the search, so state and texts are reset
            // to keep the previous file's match from showing through. Only state 1 is taken as a
            // match below.
            m_result.state = 2;
            m_result.matchingRule[0] = 0;
            m_result.matchingData[0] = 0;
            KLT_U32 detail = 0;
            KLT_SearchCommand *command = m_finder->m_command;
            int ran = command->GetSearchRules()->DoProcess(m_task, m_finder->GetStopEvent(), 0, &m_result, &detail);
            if (!ran && detail == KLT_RULE_EVAL_STOPPED) {
                // The reason is kept in m_detail, where DoSearch picks it up, so that ThreadFunc
                // can tell a stop from a failure.
                m_detail = KLT_WALK_STOPPED;
                return 0;
            }
            if (ran && detail == KLT_RULE_EVAL_LIMIT)
                ++m_limitHits;
            // ResultOwner stands behind the state test, so its possible disk lookup is made for
            // matches only. A result that cannot be added ends the search with the detail
            // AddResult gave.
            if (ran && m_result.state == 1 &&
                !m_finder->m_searchReport->AddResult(command, m_task, ResultOwner(file, owner), &m_result, &detail, extra)) {
                m_detail = detail;
                return 0;
            }
        }
        if (extra)
            return 1; // the progress counts the report's files
        KLT_U32 done = m_finder->m_processedFiles.load(std::memory_order_relaxed) + 1;
        m_finder->m_processedFiles.store(done, std::memory_order_relaxed);
        // The total is that of the whole report, even when the given trees cover less. Trees with
        // 300 files from a report of 1200 bring the progress to 25, and ThreadFunc then sets it to
        // 100.
        KLT_U32 total = m_finder->m_totalFiles.load(std::memory_order_relaxed);
        if (total) {
            double percent = static_cast<double>(done) / total * 100.0;
            m_finder->m_progress.store(percent >= 100.0 ? 100u : static_cast<KLT_U32>(percent),
                                       std::memory_order_relaxed);
        }
        return 1;
    }

    int LeaveDir(KLT_SizeTree *, KLT_SizeTree *) { return TestStop(); }

    // Polls the stop event without waiting and records the reason when it is set. It runs when a
    // directory is left and again after each tree.
    int TestStop()
    {
        if (m_finder->GetStopEvent()->Wait(0) == KLT_WAIT_TIMEOUT)
            return 1;
        m_detail = KLT_WALK_STOPPED;
        return 0;
    }

    KLT_U32 GetDetail() const { return m_detail; }

    // The owner a result shows: where the report names none and its files are on this
    // computer, the file's owner on the disk, as the top lists and the properties give it.
    const char *ResultOwner(const tagKLT_SIZE_LIST_ITEM *file, const char *listed)
    {
        // FindName is used rather than GetName because it returns null for an unlisted id, where
        // GetName would give the substitute name. VisitFile has just looked up the same id, so the
        // answer comes from the remembered one.
        if (!m_local || m_owners.FindName(file->GetOwnerId()))
            return listed;
        KLT_U32 detail = 0;
        // The whole name is needed here, since KLT_FillTreeFileTask may have shortened the path in
        // the task's own fields. A failed lookup or an empty name falls back to the listed owner.
        if (!KLT_GetFileUser(m_task->GetWholeFullName(), m_diskOwner, sizeof m_diskOwner, &detail) || !m_diskOwner[0])
            return listed;
        return m_diskOwner;
    }

    void LogSkipped() const
    {
        if (m_limitHits)
            FINDER_LOG(KLT_LOG_ERROR,
                       "KLT_SizeFinder: %" PRIu32 " files not matched: a pattern reached its match limit on their names",
                       m_limitHits);
    }

private:
    KLT_SizeFinder *m_finder;
    KLT_FileTask *m_task;
    KLT_OwnerNames m_owners;
    bool m_local;
    // Backs the pointer ResultOwner returns, so that pointer holds its text only until the next
    // disk lookup.
    char m_diskOwner[64] = {};
    tagKLT_SEARCH_RESULT m_result;
    // Why the search ended early; it stays 0 while neither a stop nor a failed AddResult has
    // occurred.
    KLT_U32 m_detail = 0;
    KLT_U32 m_limitHits = 0;
};

KLT_SizeFinder::KLT_SizeFinder(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ThreadObj(0), m_config(config), m_configUser(config_user), m_params(params)
{
    m_statusText.Set("Idle");
    m_nValid = 1;
}

KLT_SizeFinder::~KLT_SizeFinder()
{
    ClearAll();
    Unlock(kSource); // joins a finished thread while the object is whole
}

// Returns the counters, times and codes to their idle values once a running search has been
// stopped. The status text is left as it was, and StartSearch replaces it when the next search is
// ready to run.
int KLT_SizeFinder::ClearAll()
{
    if (GetProcessStatus() == 11)
        StopAll();
    m_processStatus.store(10, std::memory_order_release);
    m_statusCode.store(0, std::memory_order_release);
    m_progress.store(0, std::memory_order_relaxed);
    m_processedFiles.store(0, std::memory_order_relaxed);
    m_totalFiles.store(0, std::memory_order_relaxed);
    m_totalSpace.store(0, std::memory_order_relaxed);
    m_processTime.store(0, std::memory_order_release);
    m_filesPerSec.store(0, std::memory_order_release);
    return 1;
}

int KLT_SizeFinder::StartSearch(KLT_SizeReport *report, KLT_List<KLT_SizeTree *> *trees, KLT_SearchCommand *command,
                                KLT_SearchReport *search_report)
{
    if (GetProcessStatus() == 11)
        StopAll();
    ClearAll();
    if (!report || !trees || !command || !search_report) {
        FINDER_LOG(KLT_LOG_ERROR, "KLT_SizeFinder::StartSearch: no %s",
                   !report ? "report" : !trees ? "tree list" : !command ? "search command" : "search report");
        return 0;
    }
    // These pointers are used by the search thread, so the objects behind them must live until it
    // has ended.
    m_command = command;
    m_searchReport = search_report;
    m_report = report;
    m_users = report->GetUserList();
    m_trees = trees;
    // Files without a known owner are reported under this name, so it joins the report's users
    // before the first result can refer to it.
    if (!search_report->GetUserList()->AddUser(KLT_UNKNOWN_USER_NAME, nullptr)) {
        FINDER_LOG(KLT_LOG_ERROR, "KLT_SizeFinder::StartSearch: cannot add the owner %s", KLT_UNKNOWN_USER_NAME);
        return 0;
    }
    // The rules are prepared on the caller's thread, so a failure is returned at once, with the
    // status still at the 10 set by ClearAll.
    if (!command->Init(m_config, m_configUser, m_params)) {
        FINDER_LOG(KLT_LOG_ERROR, "KLT_SizeFinder::StartSearch: cannot prepare the search rules");
        return 0;
    }
    m_totalFiles.store(report->GetTotalFiles(), std::memory_order_relaxed);
    m_totalSpace.store(report->GetTotalSpace(), std::memory_order_relaxed);
    m_statusText.Set("Search in Progress, Please Wait ...");
    // Text and status are set ahead of Lock because ThreadFunc writes both when it ends, which may
    // happen before Lock returns.
    m_processStatus.store(11, std::memory_order_release);
    KLT_U32 detail = 0;
    if (!Lock(&detail)) {
        m_statusCode.store(detail, std::memory_order_release);
        FINDER_LOG(KLT_LOG_ERROR, "KLT_SizeFinder::StartSearch: cannot start process thread (ERR:%" PRIu32 ")", detail);
        m_statusText.Set("Cannot Start Search Operation");
        m_processStatus.store(0, std::memory_order_release);
        return 0;
    }
    return 1;
}

int KLT_SizeFinder::StopAll()
{
    if (GetProcessStatus() != 10) {
        // A stopped search ends in ThreadFunc as completed, with status 1; storing 10 after Unlock
        // replaces that.
        Unlock(kSource);
        m_processStatus.store(10, std::memory_order_release);
    }
    return 1;
}

KLT_U32 KLT_SizeFinder::ThreadFunc()
{
    KLT_PerfCounter counter;
    KLT_U32 detail = 0;
    int ok = DoSearch(&detail);
    // A stop and a full result list are ordinary ends: the results found so far stand, and the
    // search is shown as completed.
    bool success = ok || detail == KLT_WALK_STOPPED || detail == KLT_SEARCH_RESULT_LIMIT;
    KLT_U64 time = static_cast<KLT_U64>(counter.GetTime());
    m_processTime.store(time, std::memory_order_release);
    // Dividing by 1000 turns the time into seconds: 12000 files with a time of 1500 give 8000
    // files per second. A time of 0 gives 0.0 instead of a division by zero.
    m_filesPerSec.store(time ? m_totalFiles.load(std::memory_order_relaxed) / (static_cast<double>(time) / 1000.0) : 0.0,
                        std::memory_order_release);
    if (success) {
        m_progress.store(100, std::memory_order_relaxed);
        m_statusText.Set("Search Operation Completed");
        m_processStatus.store(1, std::memory_order_release);
    } else {
        m_progress.store(0, std::memory_order_relaxed);
        m_statusText.Set("Search Operation Failed");
        // The code goes in before the status, so whoever sees the failed status finds its reason
        // already there.
        m_statusCode.store(detail, std::memory_order_release);
        m_processStatus.store(0, std::memory_order_release);
    }
    return 1;
}

int KLT_SizeFinder::DoSearch(KLT_U32 *detail)
{
    *detail = 0;
    auto task = std::unique_ptr<KLT_FileTask>(new (std::nothrow) KLT_FileTask(KLT_TASK_SCAN));
    auto walk = std::unique_ptr<KLT_TreeFileWalk>(new (std::nothrow) KLT_TreeFileWalk());
    if (!task || !walk) {
        FINDER_LOG(KLT_LOG_ERROR, "KLT_SizeFinder::DoSearch: out of memory");
        *detail = ENOMEM;
        return 0;
    }
    // One pass serves all trees, which carries the owner names and the count of limit hits over
    // from tree to tree.
    Pass pass(this, task.get());
    int ok = 1;
    for (auto *it = m_trees->GetHead(); it && ok; it = it->next) {
        // TestStop is asked only after a walk that succeeded, so a detail left by a failed
        // AddResult is not overwritten with KLT_WALK_STOPPED.
        if (!walk->Walk(it->GetValue(), pass) || !pass.TestStop())
            ok = 0;
    }
    pass.LogSkipped();
    *detail = ok ? 0 : pass.GetDetail();
    return ok;
}
