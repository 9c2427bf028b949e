// The rows of a compression-preview view: a thread walks the file records of a finished preview
// report, applies the display's filter (rules and owner names) and pushes the records that pass
// into the display queue, up to the maximum displayed results; the counters cover every record
// that passed.
//
// Set the filter, the owner names and the maximum before StartDisplay. Process status: 10 idle,
// 11 running, 1 done, 0 failed; StopProcess stops and joins the thread and leaves 10. The report
// must not change while a pass runs and must outlive it.
#pragma once

#include "KLT_ResultsDisplay.h"

class KLT_PZipReport;
struct tagKLT_PZIP_FILE;

class KLT_PZipDisplay : public KLT_ResultsDisplay
{
public:
    KLT_PZipDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_PZipDisplay() override;

    // Starts a pass over the report's records after clearing the queue and the counters; a
    // running pass is stopped first. 0, logged, without a report or when the filter cannot be
    // used.
    int StartDisplay(KLT_PZipReport *report);

    // Rows: the report's file records.
    KLT_DataQueue<tagKLT_PZIP_FILE *> *GetDisplayQueue() { return &m_queue; }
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
    int GetFilterActive() const { return IsFilterActive(); }
    KLT_SearchRuleList *GetFilter() { return RuleFilter(); }
    // Owner names to keep (item names); empty: every owner.
    KLT_List<KLT_U32> *GetUserFilter() { return OwnerFilter(); }

protected:
    void ClearRows() override;
    int WalkRows() override;

private:
    KLT_DataQueue<tagKLT_PZIP_FILE *> m_queue{KLT_NO_ID};
    std::atomic<KLT_U32> m_files{0};
    std::atomic<KLT_U64> m_space{0};
    std::atomic<KLT_U64> m_compressed{0};
    KLT_PZipReport *m_report = nullptr;
};
