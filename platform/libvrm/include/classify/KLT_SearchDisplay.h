// The rows of a search-results view: a thread walks the hits of a search report, applies the
// display's filter (rules and owner names) and pushes the hits that pass into the output queue,
// up to the maximum displayed results; the counters cover every hit that passed.
//
// Set the filter, the owner names and the maximum before StartDisplay; they are read once when
// it starts. The view pops rows (the pool's file items: KLT_SearchFilePool getters) from the
// output queue while the display runs. Process status: 10 idle, 11 running, 1 done, 0 failed;
// StopProcess stops and joins the thread and leaves 10. The report must outlive the pass.
#pragma once

#include "KLT_ResultsDisplay.h"

class KLT_SearchReport;

class KLT_SearchDisplay : public KLT_ResultsDisplay
{
public:
    KLT_SearchDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SearchDisplay() override;

    // Starts a pass over the report's hits after clearing the queue and the counters; a running
    // pass is stopped first. 0, logged, without a report or when the filter cannot be used.
    int StartDisplay(KLT_SearchReport *report);

    // Rows: file items of the report's pool.
    KLT_DataQueue<void *> *GetOutputQueue() { return &m_queue; }
    // Hits that passed the filter: their distinct directories, files, results and bytes.
    KLT_U32 GetSubmittedDirs() const { return m_dirs.load(std::memory_order_relaxed); }
    KLT_U32 GetSubmittedFiles() const { return m_files.load(std::memory_order_relaxed); }
    KLT_U32 GetSubmittedResults() const { return m_results.load(std::memory_order_relaxed); }
    KLT_U64 GetSubmittedDiskSpace() const { return m_space.load(std::memory_order_relaxed); }
    // 1 while the pass filters by rules or owner names.
    int GetClsFilterActive() const { return IsFilterActive(); }
    KLT_SearchRuleList *GetClsFilter() { return RuleFilter(); }
    // Owner names to keep (item names); empty: every owner.
    KLT_List<KLT_U32> *GetClsUserFilter() { return OwnerFilter(); }

protected:
    void ClearRows() override;
    int WalkRows() override;

private:
    KLT_DataQueue<void *> m_queue{KLT_NO_ID};
    std::atomic<KLT_U32> m_dirs{0};
    std::atomic<KLT_U32> m_files{0};
    std::atomic<KLT_U32> m_results{0};
    std::atomic<KLT_U64> m_space{0};
    KLT_SearchReport *m_report = nullptr;
};
