#include "KLT_SizeViewLoader.h"

#include "KLT_Report.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_ViewLimitDlg.h"
#include "KLT_ViewLoaderDlg.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

std::function<void(QWidget *, KLT_SizeViewLoader *)> KLT_SizeViewLoader::s_beforeLoaderDialog;
std::function<void(KLT_SizeViewLoader *)> KLT_SizeViewLoader::s_workerStarted;
int KLT_SizeViewLoader::s_dialogDelayMs = 200;

namespace {

// A directory of at least this many rows is sorted in two halves on two threads.
constexpr size_t kPartRows = 32768;

// Files that make an entry a row: every file name counts here, a further name of a
// hard-linked file too (its row shows that it counts nothing).
KLT_U32 RowFiles(const tagKLT_SIZE_LIST_ITEM *item, int filtered)
{
    const KLT_SizeTree *sub = item->GetSubTree();
    if (sub)
        return filtered ? sub->GetFilterFiles() : sub->GetTotalFiles();
    return filtered ? static_cast<KLT_U32>(item->GetFilterMark()) : 1;
}

// A row's sort key, and the first eight bytes of its name in an order that agrees with
// strcmp's: most entries of a large directory share their key with others, and the prefix
// settles most ties without reading the entry.
struct Keyed
{
    KLT_U64 key;
    KLT_U64 prefix;
    tagKLT_SIZE_LIST_ITEM *item;
};

// Fills keyed[begin, end) from rows[begin, end).
void KeyRows(const std::vector<tagKLT_SIZE_LIST_ITEM *> &rows, Keyed *keyed, size_t begin, size_t end, bool by_files,
             int filtered)
{
    for (size_t r = begin; r < end; ++r) {
        tagKLT_SIZE_LIST_ITEM *item = rows[r];
        const char *name = item->GetName();
        KLT_U64 prefix = 0;
        for (int i = 0, stop = 0; i < 8; ++i) {
            stop = stop || name[i] == '\0';
            prefix = prefix << 8 | (stop ? 0u : static_cast<unsigned char>(name[i]));
        }
        // The numbers the row shows.
        keyed[r] = {by_files ? KLT_SizeGuiModel::ShownFiles(item, filtered) : KLT_SizeGuiModel::ShownSpace(item, filtered),
                    prefix, item};
    }
}

// Sorts the first keep of [begin, end) into place; the rest of the span is left in any order.
template <class Less>
void SortFirst(Keyed *begin, Keyed *end, size_t keep, Less less)
{
    size_t size = static_cast<size_t>(end - begin);
    keep = std::min(keep, size);
    auto kept = begin + static_cast<std::ptrdiff_t>(keep);
    if (keep == size) {
        std::sort(begin, end, less);
    } else if (keep < size / 8) {
        std::partial_sort(begin, kept, end, less);
    } else {
        // A large share kept: the heap of a partial sort costs more than a selection and a sort.
        std::nth_element(begin, kept, end, less);
        std::sort(begin, kept, less);
    }
}

// Orders rows: 0 space and 1 files descending, 2 space and 3 files ascending; equal keys by
// name, byte-wise. Keeps the first limit. The keys are read once into a flat array: comparing
// through the entries and their subtrees misses the cache at every step of a large directory.
// A large directory is keyed and sorted in two halves on two threads (parts 0: by its size, at
// most 2), and the halves' first rows are merged.
void SortRows(std::vector<tagKLT_SIZE_LIST_ITEM *> &rows, KLT_U32 mode, int filtered, KLT_U32 limit, unsigned parts = 0)
{
    bool by_files = mode == 1 || mode == 3;
    bool descending = mode < 2 || mode > 3;
    auto less = [descending](const Keyed &a, const Keyed &b) {
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return std::strcmp(a.item->GetName(), b.item->GetName()) < 0;
    };
    const size_t size = rows.size();
    const size_t keep = std::min<size_t>(limit, size);
    if (parts == 0)
        parts = size < kPartRows ? 1 : 2;
    parts = size < 2 ? 1 : std::min(parts, 2u);
    // Not zeroed: every key is written before it is read, and untouched pages cost nothing.
    std::unique_ptr<Keyed[]> keyed(new Keyed[size]);
    const size_t half = parts == 2 ? size / 2 : size;
    auto part = [&](size_t begin, size_t end) {
        KeyRows(rows, keyed.get(), begin, end, by_files, filtered);
        SortFirst(keyed.get() + begin, keyed.get() + end, keep, less);
    };
    if (parts == 2) {
        std::thread helper;
        try {
            helper = std::thread(part, half, size);
        } catch (const std::system_error &) {
            part(half, size); // no thread to spare: this one sorts both halves
        }
        part(0, half);
        if (helper.joinable())
            helper.join();
    } else {
        part(0, size);
    }
    // The halves' first rows merged straight into rows (which holds at least keep).
    const Keyed *a = keyed.get(), *a_end = a + std::min(keep, half);
    const Keyed *b = keyed.get() + half, *b_end = b + std::min(keep, size - half);
    for (size_t i = 0; i < keep; ++i)
        rows[i] = (b == b_end || (a != a_end && !less(*b, *a)) ? a++ : b++)->item;
    rows.resize(keep);
}

} // namespace

KLT_SizeViewLoader::KLT_SizeViewLoader(KLT_PixmapFactory *icons, KLT_U32 bar_width) : m_icons(icons), m_barWidth(bar_width)
{
    m_statusText.Set("Please Wait, Operation In Progress ...");
    m_nValid = 1;
}

KLT_SizeViewLoader::~KLT_SizeViewLoader()
{
    ClearAll();
}

int KLT_SizeViewLoader::UpdateSizeView(QWidget *parent, KLT_SizeGuiModel *model, KLT_SizeReport *report, KLT_SizeTree *node,
                                       int filtered)
{
    return UpdateSizeView(parent, model, report ? report->GetSortingMode() : 0, node, filtered);
}

int KLT_SizeViewLoader::UpdateSizeView(QWidget *parent, KLT_SizeGuiModel *model, KLT_U32 sorting_mode, KLT_SizeTree *node,
                                       int filtered)
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        StopProcess();
    ClearAll();
    if (!model || !node)
        return 0;
    m_node = node;
    m_sortingMode = sorting_mode;
    m_filtered = filtered ? 1 : 0;
    m_itemCount = m_filtered ? node->GetFilterItems() : node->GetItemCount();
    if (m_itemCount > m_displayLimit) {
        KLT_ViewLimitDlg limit(parent, m_itemCount, kMaxDisplayLimit, m_displayLimit, "files");
        limit.exec();
        KLT_U32 chosen = m_displayLimit;
        limit.GetData(&chosen);
        m_displayLimit = std::clamp<KLT_U32>(chosen, 1, kMaxDisplayLimit);
    }
    m_shownCount = std::min(m_itemCount, m_displayLimit);
    m_nodeSpace = m_filtered ? node->GetFilterSpace() : node->GetTotalSpace();

    if (node->GetItemCount() <= m_directThreshold)
        return DoUpdateViewDirect(model);

    m_status.store(KLT_PROCESS_RUNNING, std::memory_order_release);
    m_statusText.Set("Please Wait, Updating File View ...");
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        KLT_REPORT(5, "KLT_SizeViewLoader::UpdateSizeView: Cannot start process thread (ERR:%" PRIu32 ")", error);
        m_status.store(KLT_PROCESS_FAILED, std::memory_order_release);
        return 0;
    }
    // The GUI thread goes on meanwhile; a fill that ends before the delay needs no dialog.
    if (!WaitForWorker(s_dialogDelayMs)) {
        KLT_ViewLoaderDlg dialog(parent, this, 1, 1);
        SetWake(dialog.GetWake());
        if (!dialog.StartProcess()) {
            SetWake({});
            return 0;
        }
        if (s_beforeLoaderDialog)
            s_beforeLoaderDialog(&dialog, this);
        // A worker that ended before its wake was set has nobody to wake.
        if (GetProcessStatus() == KLT_PROCESS_RUNNING)
            dialog.exec();
        SetWake({});
    }
    if (GetProcessStatus() == KLT_PROCESS_READY) {
        StopProcess();
        Publish(model);
        return 1;
    }
    // Cancelled or failed: the worker ends; the rows made so far are shown.
    StopProcess();
    SortAndLimit();
    Publish(model);
    KLT_REPORT(5, "KLT_SizeViewLoader::UpdateSizeView: Cannot update file view (ERR:%" PRIu32 ")", error);
    return 0;
}

int KLT_SizeViewLoader::StopProcess()
{
    if (GetProcessStatus() != KLT_PROCESS_IDLE) {
        m_stop.store(true, std::memory_order_relaxed);
        Unlock(__FILE__);
        m_status.store(KLT_PROCESS_IDLE, std::memory_order_release);
    }
    return 1;
}

int KLT_SizeViewLoader::ClearAll()
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        StopProcess();
    m_stop.store(false, std::memory_order_relaxed);
    m_status.store(KLT_PROCESS_IDLE, std::memory_order_release);
    m_progress.store(0, std::memory_order_relaxed);
    m_filtered = 0;
    m_itemCount = 0;
    m_shownCount = 0;
    m_displayLimit = kDisplayLimit;
    m_nodeSpace = 0;
    m_rows.clear();
    m_rows.shrink_to_fit();
    return 1;
}

KLT_U32 KLT_SizeViewLoader::ThreadFunc()
{
    if (s_workerStarted)
        s_workerStarted(this);
    int done = DoUpdateViewAsync();
    m_progress.store(done ? 100 : 0, std::memory_order_relaxed);
    m_status.store(done ? KLT_PROCESS_READY : KLT_PROCESS_FAILED, std::memory_order_release);
    std::lock_guard<std::mutex> hold(m_wakeLock);
    if (m_wake)
        m_wake();
    return done ? 1 : 0;
}

void KLT_SizeViewLoader::SetWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> hold(m_wakeLock);
    m_wake = std::move(wake);
}

int KLT_SizeViewLoader::WaitForWorker(int ms)
{
    if (GetProcessStatus() != KLT_PROCESS_RUNNING)
        return 1;
    QEventLoop loop;
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The worker's wake is posted to the loop, which forgets it (under the lock) before it goes.
    SetWake([&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    if (GetProcessStatus() == KLT_PROCESS_RUNNING) {
        delay.start(std::max(ms, 0));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    SetWake({});
    return GetProcessStatus() != KLT_PROCESS_RUNNING ? 1 : 0;
}

int KLT_SizeViewLoader::DoUpdateViewAsync()
{
    if (!Collect())
        return 0;
    SortAndLimit();
    return 1;
}

int KLT_SizeViewLoader::DoUpdateViewDirect(KLT_SizeGuiModel *model)
{
    Collect();
    SortAndLimit();
    Publish(model);
    return 1;
}

int KLT_SizeViewLoader::Collect()
{
    m_rows.clear();
    m_rows.reserve(m_filtered ? m_node->GetFilterItems() : m_node->GetItemCount());
    KLT_U32 all = m_node->GetItemCount();
    KLT_U32 seen = 0;
    for (tagKLT_SIZE_LIST_ITEM *item = m_node->GetFirstItem(); item; item = item->GetNext()) {
        if (m_stop.load(std::memory_order_relaxed))
            return 0;
        if (RowFiles(item, m_filtered) != 0)
            m_rows.push_back(item);
        ++seen;
        if (all && (seen & 1023) == 0)
            m_progress.store(static_cast<KLT_U32>(static_cast<KLT_U64>(seen) * 100 / all), std::memory_order_relaxed);
    }
    return 1;
}

void KLT_SizeViewLoader::SortAndLimit()
{
    SortRows(m_rows, m_sortingMode, m_filtered, m_displayLimit);
}

void KLT_SizeViewLoader::Publish(KLT_SizeGuiModel *model)
{
    model->SetRows(std::move(m_rows), m_nodeSpace, m_filtered);
    m_rows = {};
}

std::vector<tagKLT_SIZE_LIST_ITEM *> KLT_SizeViewLoader::BuildRows(KLT_SizeTree *node, KLT_U32 sorting_mode, int filtered,
                                                                   KLT_U32 limit, unsigned parts)
{
    std::vector<tagKLT_SIZE_LIST_ITEM *> rows;
    if (!node)
        return rows;
    for (tagKLT_SIZE_LIST_ITEM *item = node->GetFirstItem(); item; item = item->GetNext())
        if (RowFiles(item, filtered) != 0)
            rows.push_back(item);
    SortRows(rows, sorting_mode, filtered, limit, parts);
    return rows;
}
