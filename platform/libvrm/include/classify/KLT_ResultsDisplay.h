// What the compression-preview and search displays share: a thread that walks the files of a
// finished result (preview records, search hits), applies the display's filter (rules and owner
// names) and queues the rows that pass, up to the maximum displayed results.
//
// Set the filter, the owner names and the maximum before a pass starts; they are read once when
// it starts. Process status: 10 idle, 11 running, 1 done, 0 failed; StopProcess stops and joins
// the thread and leaves 10. The result must not change while a pass runs and must outlive it.
#pragma once

#include "KLT_Queue.h"
#include "KLT_ResultFacts.h"
#include "KLT_SearchRule.h"
#include "KLT_ThreadObj.h"

#include <atomic>
#include <string>
#include <unordered_map>

class KLT_ConfigObj;
class KLT_UserList;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ResultsDisplay : public KLT_ThreadObj
{
public:
    ~KLT_ResultsDisplay() override;

    int StopProcess();

    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 v) { m_status.store(v, std::memory_order_release); }
    // Rows pushed into the queue so far.
    KLT_U32 GetReadyResultCount() const { return m_ready.load(std::memory_order_acquire); }
    // 0: no bound.
    KLT_U32 GetMaxDisplayResult() const { return m_maxDisplay; }
    void SetMaxDisplayResult(KLT_U32 v) { m_maxDisplay = v; }

    KLT_U32 ThreadFunc() override;

protected:
    // source names the display in logs ("<source>::StartDisplay: ...").
    KLT_ResultsDisplay(const char *source, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);

    // Stops a running pass, then empties the queue and zeroes the counters (ClearRows).
    void Reset();
    // Prepares the filter and the owner names of the result's user list and starts the pass.
    // 0, logged, when the filter cannot be used or the thread cannot start.
    int Start(KLT_UserList *users);
    // Empties the derived display's queue and zeroes its counters.
    virtual void ClearRows() = 0;
    // The pass over the result's files, on the display's thread: each file through Filter, the
    // rows that pass through QueueRow; 0 on a failure or a stop.
    virtual int WalkRows() = 0;

    // 1 when a stop was requested (polled every few hundred files).
    int IsStopRequested();
    // The file's facts when it passes the filter, else null. Valid until the next call.
    const tagKLT_RULE_FILE *Filter(const char *path, KLT_U64 size, KLT_U32 owner_id, const tagKLT_FILE_DATE *dates,
                                   KLT_U32 attributes);
    // Queues a row that passed unless the maximum is shown already; 0 (status 0, logged) when
    // the queue refuses it.
    template <class Row> int QueueRow(KLT_DataQueue<Row> &queue, Row row)
    {
        KLT_U32 ready = m_ready.load(std::memory_order_relaxed);
        if (m_maxDisplay && ready >= m_maxDisplay)
            return 1;
        if (!queue.PushItem(row))
            return QueueFailed();
        m_ready.store(ready + 1, std::memory_order_release);
        return 1;
    }
    template <class Row> static void DrainQueue(KLT_DataQueue<Row> &queue)
    {
        Row row{};
        while (queue.PopItem(&row, 0)) {
        }
    }

    // The filter as set by the caller, and whether the running pass filters.
    KLT_SearchRuleList *RuleFilter() { return &m_filter; }
    KLT_List<KLT_U32> *OwnerFilter() { return &m_userFilter; }
    int IsFilterActive() const { return m_filterActive.load(std::memory_order_relaxed); }

private:
    int QueueFailed();

    const char *m_source;
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::atomic<KLT_U32> m_status{10};
    std::atomic<KLT_U32> m_ready{0};
    KLT_U32 m_maxDisplay = 0;
    std::atomic<int> m_filterActive{0};
    KLT_SearchRuleList m_filter;
    KLT_List<KLT_U32> m_userFilter{0};
    KLT_ResultFilter m_pass;                           // prepared when a pass starts
    std::unordered_map<KLT_U32, std::string> m_owners; // the result's owner names
    KLT_ResultFacts m_facts;
    KLT_U32 m_seen = 0; // files the pass has looked at
};
