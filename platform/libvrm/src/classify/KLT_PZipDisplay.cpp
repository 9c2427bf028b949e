/*
 * Walks the files of a preview report, filters them and queues the matching rows for display.
 * StartDisplay stores the report and starts the base class, and WalkRows feeds the queue while
 * keeping running totals in atomics.
 */
#include "KLT_PZipDisplay.h"

#include "KLT_PZipManager.h"
#include "KLT_Report.h"

KLT_PZipDisplay::KLT_PZipDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ResultsDisplay("KLT_PZipDisplay", config, config_user, params)
{
    m_nValid = m_queue.IsValid();
}

KLT_PZipDisplay::~KLT_PZipDisplay() { Unlock("KLT_PZipDisplay::~KLT_PZipDisplay"); }

int KLT_PZipDisplay::StartDisplay(KLT_PZipReport *report)
{
    // Runs before the null check, so it takes effect even when the report is missing.
    Reset();
    if (!report) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipDisplay::StartDisplay: no preview report");
        return 0;
    }
    // WalkRows reads this pointer, so it must be set before Start.
    m_report = report;
    return Start(report->GetUserList());
}

void KLT_PZipDisplay::ClearRows()
{
    DrainQueue(m_queue);
    m_files.store(0, std::memory_order_relaxed);
    m_space.store(0, std::memory_order_relaxed);
    m_compressed.store(0, std::memory_order_relaxed);
}

int KLT_PZipDisplay::WalkRows()
{
    for (auto *it = m_report->GetFiles()->GetHead(); it; it = it->next) {
        if (IsStopRequested())
            return 0;
        tagKLT_PZIP_FILE *rec = it->GetValue();
        // Rows that are null or filtered out are neither counted nor queued.
        if (!rec || !Filter(rec->name, rec->size, rec->ownerId, &rec->dates, rec->attributes))
            continue;
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_space.fetch_add(rec->size, std::memory_order_relaxed);
        m_compressed.fetch_add(rec->compressedSize, std::memory_order_relaxed);
        // The totals already include this row, even if queueing it fails and ends the walk.
        if (!QueueRow(m_queue, rec))
            return 0;
    }
    return 1;
}
