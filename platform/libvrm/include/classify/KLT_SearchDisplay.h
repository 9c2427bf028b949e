// The rows of a search-results view: a thread walks the hits of a search report, applies the
// display's filter (rules and owner names) and pushes the hits that pass into the output queue,
// up to the maximum displayed results; the counters cover every hit that passed.
//
// Set the filter, the owner names and the maximum before StartDisplay; they are read once when
// it starts. The view pops rows (the pool's file items: KLT_SearchFilePool getters) from the
// output queue while the display runs. Process status: 10 idle, 11 running, 1 done, 0 failed;
// StopProcess stops and joins the thread and leaves 10. The report must outlive the pass.
#pragma once

#include "KLT_Queue.h"
#include "KLT_ResultFacts.h"
#include "KLT_SearchRule.h"
#include "KLT_ThreadObj.h"

#include <atomic>
#include <string>
#include <unordered_map>

class KLT_ConfigObj;
class KLT_SearchReport;
class VRM_Config;
class VRM_ConfigUser;

class KLT_SearchDisplay : public KLT_ThreadObj
{
public:
    KLT_SearchDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SearchDisplay() override;

    // Starts a pass over the report's hits after clearing the queue and the counters; a running
    // pass is stopped first. 0, logged, without a report or when the filter cannot be used.
    int StartDisplay(KLT_SearchReport *report);
    int StopProcess();

    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 v) { m_status.store(v, std::memory_order_release); }
    // Rows: file items of the report's pool.
    KLT_DataQueue<void *> *GetOutputQueue() { return &m_queue; }
    // Rows pushed into the queue so far.
    KLT_U32 GetReadyResultCount() const { return m_ready.load(std::memory_order_acquire); }
    // 0: no bound.
    KLT_U32 GetMaxDisplayResult() const { return m_maxDisplay; }
    void SetMaxDisplayResult(KLT_U32 v) { m_maxDisplay = v; }
    // Hits that passed the filter: their distinct directories, files, results and bytes.
    KLT_U32 GetSubmittedDirs() const { return m_dirs.load(std::memory_order_relaxed); }
    KLT_U32 GetSubmittedFiles() const { return m_files.load(std::memory_order_relaxed); }
    KLT_U32 GetSubmittedResults() const { return m_results.load(std::memory_order_relaxed); }
    KLT_U64 GetSubmittedDiskSpace() const { return m_space.load(std::memory_order_relaxed); }
    // 1 while the pass filters by rules or owner names.
    int GetClsFilterActive() const { return m_filterActive.load(std::memory_order_relaxed); }
    KLT_SearchRuleList *GetClsFilter() { return &m_filter; }
    // Owner names to keep (item names); empty: every owner.
    KLT_List<KLT_U32> *GetClsUserFilter() { return &m_userFilter; }

    KLT_U32 ThreadFunc() override;

private:
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::atomic<KLT_U32> m_status{10};
    KLT_DataQueue<void *> m_queue{KLT_NO_ID};
    std::atomic<KLT_U32> m_ready{0};
    KLT_U32 m_maxDisplay = 0;
    std::atomic<KLT_U32> m_dirs{0};
    std::atomic<KLT_U32> m_files{0};
    std::atomic<KLT_U32> m_results{0};
    std::atomic<KLT_U64> m_space{0};
    std::atomic<int> m_filterActive{0};
    KLT_SearchRuleList m_filter;
    KLT_List<KLT_U32> m_userFilter{0};
    KLT_SearchReport *m_report = nullptr;
    KLT_ResultFilter m_pass;                           // prepared when a pass starts
    std::unordered_map<KLT_U32, std::string> m_owners; // the report's owner names
};
