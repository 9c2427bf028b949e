/*
 * Lets scan threads feed one classifier without waiting for its lock on each file, and queues task
 * events for a later reader. A thread that gets the lock at once classifies its file directly;
 * otherwise the facts go into that thread's batch, classified when a later file finds the lock
 * free or the batch reaches kBatchFiles. FlushBatches takes what is left after the scan. The batch
 * lock is taken before the categories lock. Events go from QueueScanEvent through m_queue to
 * DrainEvents, which frees them.
 */
#include "KLT_ScanHandOff.h"

#include "KLT_FileScanner.h"
#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeClassifier.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Shared by the whole process, so a hand-off built at the address of a destroyed one still gets
// another epoch. Numbers start at 1, so the 0 of a fresh ThreadBatchRef matches none.
std::atomic<std::uint64_t> g_epochs{0};

std::uint64_t NewEpoch() { return g_epochs.fetch_add(1, std::memory_order_relaxed) + 1; }

// The batch a thread last used, with the epoch it was registered in.
struct ThreadBatchRef
{
    const void *handOff = nullptr;
    std::uint64_t epoch = 0;
    std::shared_ptr<void> batch;
};
thread_local ThreadBatchRef t_batch;

} // namespace

// Copies of the facts of the files one scan thread handed over while the lock was taken.
class KLT_ScanHandOff::Batch
{
public:
    std::mutex lock; // the owning scan thread, or FlushBatches once the scan has ended

    size_t Count() const { return m_files.size(); }
    bool Empty() const { return m_files.empty(); }

    void Add(const tagKLT_RULE_FILE &file)
    {
        Stored s;
        s.fullName = Keep(file.fullName);
        s.fileName = Keep(file.fileName);
        s.dirName = Keep(file.dirName);
        s.fileExt = Keep(file.fileExt);
        s.userName = Keep(file.userName);
        // The caller's five name pointers are copied too, but Get replaces them and nothing else
        // may read them.
        s.facts = file;
        m_files.push_back(s);
    }

    // The facts of file i, pointing into the batch's text.
    tagKLT_RULE_FILE Get(size_t i) const
    {
        // The names handed out hold only until the next Add or Clear, since m_text may move or be
        // emptied.
        const Stored &s = m_files[i];
        tagKLT_RULE_FILE file = s.facts;
        file.fullName = m_text.data() + s.fullName;
        file.fileName = m_text.data() + s.fileName;
        file.dirName = m_text.data() + s.dirName;
        file.fileExt = m_text.data() + s.fileExt;
        file.userName = m_text.data() + s.userName;
        return file;
    }

    void Clear()
    {
        m_files.clear();
        m_text.clear();
    }

private:
    struct Stored
    {
        tagKLT_RULE_FILE facts; // the names are replaced by offsets into m_text
        size_t fullName, fileName, dirName, fileExt, userName;
    };

    size_t Keep(const char *text)
    {
        // Offsets survive the growth of m_text, pointers would not. In an empty batch "ab" gets
        // offset 0 and the next text 3; null is kept as an empty string.
        size_t at = m_text.size();
        m_text.append(text ? text : "");
        m_text.push_back('\0');
        return at;
    }

    std::vector<Stored> m_files;
    std::string m_text;
};

KLT_ScanHandOff::KLT_ScanHandOff(KLT_SizeClassifier *classifier) : m_classifier(classifier), m_epoch(NewEpoch())
{
    // Created unsignalled, given once: the first Wait takes it.
    m_categoriesLock.Set();
}

KLT_ScanHandOff::~KLT_ScanHandOff()
{
    // The classifier must still exist here, because leftover batches are classified.
    FlushBatches();
    DrainEvents([](const tagKLT_SCAN_TASK_EVENT &) {});
}

int KLT_ScanHandOff::TaskCallback(KLT_FileScanTask *task, KLT_U32 kind, void *data)
{
    return static_cast<KLT_ScanHandOff *>(data)->QueueScanEvent(task, kind);
}

int KLT_ScanHandOff::FileCallback(KLT_FileTask *file, void *data)
{
    return static_cast<KLT_ScanHandOff *>(data)->ClassifyScannedFile(file);
}

int KLT_ScanHandOff::QueueScanEvent(KLT_FileScanTask *task, KLT_U32 kind)
{
    // Tasks without a path and tasks with a parent are not queued, yet count as handled.
    if (!task || !task->GetPath()[0] || task->GetParentTask())
        return 1;
    size_t length = strnlen(task->GetPath(), sizeof tagKLT_SCAN_TASK_EVENT::path);
    // No terminator within the field's size means the path does not fit; below that, length + 1
    // bytes include the terminator.
    if (length >= sizeof tagKLT_SCAN_TASK_EVENT::path) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::QueueScanEvent: scan task path too long, event dropped");
        return 0;
    }
    auto *event = static_cast<tagKLT_SCAN_TASK_EVENT *>(std::malloc(sizeof(tagKLT_SCAN_TASK_EVENT)));
    if (!event)
        return 0;
    std::memcpy(event->path, task->GetPath(), length + 1);
    event->status = task->GetStatus();
    event->error = task->GetErrorCode();
    event->kind = kind;
    if (m_queue.PushItem(event))
        return 1;
    std::free(event);
    return 0;
}

KLT_ScanHandOff::Batch *KLT_ScanHandOff::ThreadBatch()
{
    std::uint64_t epoch = m_epoch.load(std::memory_order_acquire);
    if (t_batch.handOff == this && t_batch.epoch == epoch && t_batch.batch)
        return static_cast<Batch *>(t_batch.batch.get());
    auto batch = std::make_shared<Batch>();
    {
        std::lock_guard<std::mutex> guard(m_batchesLock);
        // Read again under the lock that FlushBatches holds while it swaps the list and changes
        // the epoch, so the stored number belongs to the list this batch went into.
        epoch = m_epoch.load(std::memory_order_acquire);
        m_batches.push_back(batch);
    }
    t_batch.handOff = this;
    t_batch.epoch = epoch;
    t_batch.batch = batch;
    return batch.get();
}

// The caller holds both the batch's lock and the categories lock. Files are counted even without a
// classifier.
void KLT_ScanHandOff::ClassifyBatch(Batch &batch, KLT_U32 mode)
{
    if (m_classifier)
        for (size_t i = 0; i < batch.Count(); ++i)
            m_classifier->ClassifyRuleFile(batch.Get(i), mode);
    m_classified.fetch_add(static_cast<KLT_U32>(batch.Count()), std::memory_order_relaxed);
    batch.Clear();
}

int KLT_ScanHandOff::ClassifyScannedFile(KLT_FileTask *file)
{
    if (!file)
        return 0;
    Batch *batch = ThreadBatch();
    std::lock_guard<std::mutex> guard(batch->lock);
    const KLT_U32 mode = m_mode.load(std::memory_order_relaxed);
    // Open only with an empty batch, so a thread's earlier files are classified before this one.
    // The zero wait just tries the lock.
    if (batch->Empty() && m_categoriesLock.Wait(0) == KLT_WAIT_OK) {
        if (m_classifier)
            m_classifier->ClassifyFile(file, mode);
        m_classified.fetch_add(1, std::memory_order_relaxed);
        UnlockCategories();
        return 1;
    }
    tagKLT_RULE_FILE facts;
    VRM_GetRuleFile(file, &facts);
    batch->Add(facts);
    // A partly filled batch can wait for a later file or for FlushBatches; a full one blocks for
    // the lock, which limits its growth.
    if (batch->Count() < kBatchFiles) {
        if (m_categoriesLock.Wait(0) != KLT_WAIT_OK)
            return 1;
    } else if (!LockCategories()) {
        return 0;
    }
    ClassifyBatch(*batch, mode);
    UnlockCategories();
    return 1;
}

KLT_U32 KLT_ScanHandOff::FlushBatches()
{
    std::vector<std::shared_ptr<Batch>> batches;
    {
        std::lock_guard<std::mutex> guard(m_batchesLock);
        batches.swap(m_batches);
        // Makes the batch each thread remembers stale, so a later file registers a new one instead
        // of going into a batch that is no longer listed.
        m_epoch.store(NewEpoch(), std::memory_order_release);
    }
    KLT_U32 before = m_classified.load(std::memory_order_relaxed);
    const KLT_U32 mode = m_mode.load(std::memory_order_relaxed);
    for (auto &batch : batches) {
        std::lock_guard<std::mutex> guard(batch->lock);
        if (batch->Empty() || !LockCategories())
            continue;
        ClassifyBatch(*batch, mode);
        UnlockCategories();
    }
    return m_classified.load(std::memory_order_relaxed) - before;
}

KLT_U32 KLT_ScanHandOff::DrainEvents(const std::function<void(const tagKLT_SCAN_TASK_EVENT &)> &visit)
{
    KLT_U32 count = 0;
    tagKLT_SCAN_TASK_EVENT *event = nullptr;
    while (m_queue.PopItem(&event, 0)) {
        if (event) {
            visit(*event);
            std::free(event);
            ++count;
        }
        event = nullptr;
    }
    return count;
}
