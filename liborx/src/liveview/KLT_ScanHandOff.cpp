#include "KLT_ScanHandOff.h"

#include "KLT_FileScanner.h"
#include "KLT_Report.h"
#include "KLT_SizeClassifier.h"

#include <cstdlib>
#include <cstring>

KLT_ScanHandOff::KLT_ScanHandOff(KLT_SizeClassifier *classifier) : m_classifier(classifier)
{
    // Created unsignalled, given once: the first Wait takes it.
    m_categoriesLock.Set();
}

KLT_ScanHandOff::~KLT_ScanHandOff()
{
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
    if (!task || !task->GetPath()[0] || task->GetParentTask())
        return 1;
    size_t length = strnlen(task->GetPath(), sizeof tagKLT_SCAN_TASK_EVENT::path);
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

int KLT_ScanHandOff::ClassifyScannedFile(KLT_FileTask *file)
{
    if (!LockCategories())
        return 0;
    if (m_classifier)
        m_classifier->ClassifyFile(file, m_mode.load(std::memory_order_relaxed));
    m_classified.fetch_add(1, std::memory_order_relaxed);
    UnlockCategories();
    return 1;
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
