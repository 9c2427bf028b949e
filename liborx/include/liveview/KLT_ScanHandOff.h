// What the scan threads hand to the main window while an analysis runs: one event per start
// and end of an input's scan task through a locked queue, and the per-file classification
// under the categories lock (an auto-reset event used as a lock). A scan thread that finds
// the lock taken keeps copies of its files' facts and classifies them together the next time
// it gets the lock (at the latest after kBatchFiles files), so that scan threads do not queue
// on the lock file by file; FlushBatches classifies what is left once the scan has ended.
//
// Producers are the scan engine's threads (the two static callbacks); the consumer is the GUI
// thread (DrainEvents, the category copies of KLT_FilterDisplay). No Qt here, so the hand-off
// is tested beside a real scan under ThreadSanitizer.
#pragma once

#include "KLT_Queue.h"
#include "KLT_Sync.h"
#include "KLT_Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KLT_FileScanTask;
class KLT_FileTask;
class KLT_SizeClassifier;

// One start (kind 0) or end (kind 1) of an input's scan task.
struct tagKLT_SCAN_TASK_EVENT
{
    char path[4096];
    KLT_U32 status; // 1 completed
    KLT_U32 error;  // KLT_ERR_CANCELED when canceled
    KLT_U32 kind;
};

// Capacity of the scan-event queue.
inline constexpr KLT_U32 KLT_SCAN_EVENT_QUEUE_SIZE = 4096;

class KLT_ScanHandOff
{
public:
    explicit KLT_ScanHandOff(KLT_SizeClassifier *classifier);
    ~KLT_ScanHandOff();
    KLT_ScanHandOff(const KLT_ScanHandOff &) = delete;
    KLT_ScanHandOff &operator=(const KLT_ScanHandOff &) = delete;

    // Engine callbacks; data is the hand-off.
    static int TaskCallback(KLT_FileScanTask *task, KLT_U32 kind, void *data);
    static int FileCallback(KLT_FileTask *file, void *data);

    // Scan threads. Queues an event of the task; 1 when queued, also 1 for an ignored task (no
    // path, or a split part of an input); 0 when it was dropped.
    int QueueScanEvent(KLT_FileScanTask *task, KLT_U32 kind);
    // Classifies the file into the current category mode under the categories lock, at once
    // when the lock is free, else with the thread's next batch.
    int ClassifyScannedFile(KLT_FileTask *file);
    // Files a scan thread keeps at most before it waits for the lock.
    static constexpr size_t kBatchFiles = 256;

    // GUI thread, once no scan thread runs: classifies the files still kept by scan threads and
    // forgets the threads' batches. Returns the number of files classified.
    KLT_U32 FlushBatches();

    // GUI thread. Pops every queued event and hands it to the visitor; the events are freed
    // here. Returns the number of events.
    KLT_U32 DrainEvents(const std::function<void(const tagKLT_SCAN_TASK_EVENT &)> &visit);
    // The category mode the scan threads classify into.
    void SetCategoryMode(KLT_U32 mode) { m_mode.store(mode, std::memory_order_relaxed); }
    KLT_U32 GetCategoryMode() const { return m_mode.load(std::memory_order_relaxed); }
    // Files classified since the last reset (read without the lock, for display).
    KLT_U32 GetClassifiedFiles() const { return m_classified.load(std::memory_order_relaxed); }
    void ResetClassifiedFiles() { m_classified.store(0, std::memory_order_relaxed); }
    // The categories lock: taken around every read of the classifier's table while a scan runs.
    int LockCategories() { return m_categoriesLock.Wait(KLT_INFINITE) == KLT_WAIT_OK ? 1 : 0; }
    // The GUI thread's form: a scan thread that holds the lock and waits for a CPU would stall
    // the window, so the wait ends after kGuiLockWaitMs; 0 then (the display refreshes later).
    int LockCategoriesForGui() { return m_categoriesLock.Wait(kGuiLockWaitMs) == KLT_WAIT_OK ? 1 : 0; }
    static constexpr KLT_U32 kGuiLockWaitMs = 10;
    void UnlockCategories() { m_categoriesLock.Set(); }
    KLT_SizeClassifier *GetClassifier() const { return m_classifier; }

private:
    class Batch;

    Batch *ThreadBatch();
    // With the categories lock held: classifies the batch's files and empties it.
    void ClassifyBatch(Batch &batch, KLT_U32 mode);

    KLT_SizeClassifier *m_classifier;
    KLT_Event m_categoriesLock{0, 0};
    KLT_DataQueue<tagKLT_SCAN_TASK_EVENT *> m_queue{KLT_SCAN_EVENT_QUEUE_SIZE};
    std::atomic<KLT_U32> m_mode{100};
    std::atomic<KLT_U32> m_classified{0};

    std::mutex m_batchesLock; // guards m_batches; taken before a batch's own lock
    std::vector<std::shared_ptr<Batch>> m_batches;
    // Names the current set of batches; a thread whose cached batch carries another epoch
    // registers a new one. Epochs are unique across hand-offs.
    std::atomic<std::uint64_t> m_epoch;
};
