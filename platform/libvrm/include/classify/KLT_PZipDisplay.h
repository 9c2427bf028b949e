// The rows of a compression-preview view: a thread walks the file records of a finished preview
// report, applies the display's filter (rules and owner names) and pushes the records that pass
// into the display queue, up to the maximum displayed results; the counters cover every record
// that passed.
//
// Set the filter, the owner names and the maximum before StartDisplay. Process status: 10 idle,
// 11 running, 1 done, 0 failed; StopProcess stops and joins the thread and leaves 10. The report
// must not change while a pass runs and must outlive it.
#pragma once

#include "KLT_Queue.h"
#include "KLT_ResultFacts.h"
#include "KLT_SearchRule.h"
#include "KLT_ThreadObj.h"

#include <atomic>
#include <string>
#include <unordered_map>

class KLT_ConfigObj;
class KLT_PZipReport;
class VRM_Config;
class VRM_ConfigUser;
struct tagKLT_PZIP_FILE;

class KLT_PZipDisplay : public KLT_ThreadObj
{
public:
    KLT_PZipDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_PZipDisplay() override;

    // Starts a pass over the report's records after clearing the queue and the counters; a
    // running pass is stopped first. 0, logged, without a report or when the filter cannot be
    // used.
    int StartDisplay(KLT_PZipReport *report);
    int StopProcess();

    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 v) { m_status.store(v, std::memory_order_release); }
    // Rows: the report's file records.
    KLT_DataQueue<tagKLT_PZIP_FILE *> *GetDisplayQueue() { return &m_queue; }
    KLT_U32 GetReadyResultCount() const { return m_ready.load(std::memory_order_acquire); }
    // 0: no bound.
    KLT_U32 GetMaxDisplayResult() const { return m_maxDisplay; }
    void SetMaxDisplayResult(KLT_U32 v) { m_maxDisplay = v; }
    // Records that passed the filter: files, bytes, compressed bytes, and the bytes saved
    // (space minus compressed space when that is smaller, else 0).
    KLT_U32 GetSubmittedFiles() const { return m_files.load(std::memory_order_relaxed); }
    KLT_U64 GetSubmittedDiskSpace() const { return m_space.load(std::memory_order_relaxed); }
    KLT_U64 GetCompressedDiskSpace() const { return m_compressed.load(std::memory_order_relaxed); }
    KLT_U64 GetSavedDiskSpace() const
    {
        KLT_U64 space = GetSubmittedDiskSpace(), packed = GetCompressedDiskSpace();
        return packed < space ? space - packed : 0;
    }
    int GetFilterActive() const { return m_filterActive.load(std::memory_order_relaxed); }
    KLT_SearchRuleList *GetFilter() { return &m_filter; }
    // Owner names to keep (item names); empty: every owner.
    KLT_List<KLT_U32> *GetUserFilter() { return &m_userFilter; }

    KLT_U32 ThreadFunc() override;

private:
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::atomic<KLT_U32> m_status{10};
    KLT_DataQueue<tagKLT_PZIP_FILE *> m_queue{KLT_NO_ID};
    std::atomic<KLT_U32> m_ready{0};
    KLT_U32 m_maxDisplay = 0;
    std::atomic<KLT_U32> m_files{0};
    std::atomic<KLT_U64> m_space{0};
    std::atomic<KLT_U64> m_compressed{0};
    std::atomic<int> m_filterActive{0};
    KLT_SearchRuleList m_filter;
    KLT_List<KLT_U32> m_userFilter{0};
    KLT_PZipReport *m_report = nullptr;
    KLT_ResultFilter m_pass;
    std::unordered_map<KLT_U32, std::string> m_owners;
};
