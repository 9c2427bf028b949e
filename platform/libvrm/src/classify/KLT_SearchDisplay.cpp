/*
 * Lists the files of a search report that pass the display filters. StartDisplay resets the old
 * walk, keeps the report pointer and starts the thread, which runs WalkRows: it filters the pool's
 * files, counts the matches and queues the pool items themselves. The counters are atomics, so
 * they can be read while the walk goes on; the report has to outlive the walk.
 */
#include "KLT_SearchDisplay.h"

#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchReport.h"

#include <unordered_set>

KLT_SearchDisplay::KLT_SearchDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ResultsDisplay("KLT_SearchDisplay", config, config_user, params)
{
    m_nValid = m_queue.IsValid();
}

KLT_SearchDisplay::~KLT_SearchDisplay() { Unlock("KLT_SearchDisplay::~KLT_SearchDisplay"); }

int KLT_SearchDisplay::StartDisplay(KLT_SearchReport *report)
{
    // Comes before the checks, so a call without a usable report still ends the old walk and
    // empties its rows.
    Reset();
    if (!report || !report->GetFilePool()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SearchDisplay::StartDisplay: no search report");
        return 0;
    }
    m_report = report;
    return Start(report->GetUserList());
}

void KLT_SearchDisplay::ClearRows()
{
    DrainQueue(m_queue);
    m_dirs.store(0, std::memory_order_relaxed);
    m_files.store(0, std::memory_order_relaxed);
    m_results.store(0, std::memory_order_relaxed);
    m_space.store(0, std::memory_order_relaxed);
}

int KLT_SearchDisplay::WalkRows()
{
    KLT_SearchFilePool *pool = m_report->GetFilePool();
    std::unordered_set<std::string> dirs;
    for (void *item = pool->GetFirstFile(); item; item = pool->GetNextFile(item)) {
        if (IsStopRequested())
            return 0;
        tagKLT_FILE_DATE dates{};
        pool->GetFileDate(item, &dates);
        const tagKLT_RULE_FILE *file = Filter(pool->GetFilePath(item), pool->GetFileSize(item), pool->GetFileOwner(item),
                                              &dates, pool->GetFileAttributes(item));
        if (!file)
            continue;
        // Counts a directory once, at its first matching file: /a/x, /a/y and /b/z give 2
        // directories and 3 files.
        if (dirs.insert(file->dirName).second)
            m_dirs.fetch_add(1, std::memory_order_relaxed);
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_results.fetch_add(1, std::memory_order_relaxed);
        m_space.fetch_add(file->size, std::memory_order_relaxed);
        if (!QueueRow(m_queue, item))
            return 0;
    }
    return 1;
}
