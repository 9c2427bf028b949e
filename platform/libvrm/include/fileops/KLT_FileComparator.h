// Compares two files block by block on its own thread: the ranges where they differ, the
// number of differing bytes (total changes; the longer file's tail counts as changed) and the
// similarity (equal bytes over the longer length, in percent; two empty files are 100).
#pragma once

#include "KLT_List.h"
#include "KLT_Sync.h"
#include "KLT_Text.h"
#include "KLT_ThreadObj.h"

#include <atomic>
#include <mutex>
#include <vector>

// A range of differing bytes.
struct tagKLT_FILE_CHANGES
{
    KLT_U64 offset;
    KLT_U64 length;
};

class KLT_FileComparator : public KLT_ThreadObj
{
public:
    KLT_FileComparator();
    ~KLT_FileComparator() override;

    // Starts comparing the two files; 0 when a name is empty or too long, or a run is going.
    int Compare(const char *file1, const char *file2);
    // Stops a running comparison and waits for it (status 17).
    void Stop();

    const char *GetFileName1() const { return m_fileName1; }
    const char *GetFileName2() const { return m_fileName2; }
    // 10 idle, 11 running, 1 done, 0 failed (GetStatusCode the error), 17 stopped.
    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }
    KLT_U64 GetTotalChanges() const { return m_totalChanges.load(std::memory_order_acquire); }
    double GetSimilarity() const { return m_similarity.load(std::memory_order_acquire); }
    KLT_U32 GetProgress() const { return m_progress.load(std::memory_order_acquire); }
    // Grows each time ranges are added, so a poller knows when to read them again.
    KLT_U32 GetUpdateId() const { return m_updateId.load(std::memory_order_acquire); }
    // Set when the comparison has ended.
    KLT_Event *GetReady() { return &m_ready; }
    // The ranges; read it once the comparison has ended (GetChanges while it runs).
    KLT_List<tagKLT_FILE_CHANGES *> *GetChangeList() { return &m_changes; }
    // A copy of the ranges found so far; safe while the comparison runs.
    std::vector<tagKLT_FILE_CHANGES> GetChanges() const;
    // At most this many ranges are kept (the totals count every change); 0 keeps all.
    void SetMaxChanges(KLT_U32 n) { m_maxChanges = n; }

    KLT_U32 ThreadFunc() override;

private:
    void ClearChanges();
    void AddChange(KLT_U64 offset, KLT_U64 length);

    char m_fileName1[4096] = {};
    char m_fileName2[4096] = {};
    std::atomic<KLT_U32> m_status{10};
    std::atomic<KLT_U32> m_statusCode{0};
    std::atomic<KLT_U64> m_totalChanges{0};
    std::atomic<double> m_similarity{0.0};
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_updateId{0};
    KLT_Event m_ready{1, 0};
    KLT_List<tagKLT_FILE_CHANGES *> m_changes{0};
    mutable std::mutex m_lock; // guards m_changes while the thread runs
    KLT_U32 m_maxChanges = 100000;
};
