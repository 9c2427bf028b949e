// Fills a size view with the entries of one directory node: the rows are an index of the
// node's entry pointers (KLT_SizeGuiModel), sorted in the report's sorting mode without
// relinking the tree, at most the display limit of them.
//
//   KLT_SizeViewLoader loader(&icons, 118);
//   loader.UpdateSizeView(parent, view->GetModel(), report, node, filtered);
//
// A node of at most the direct-update threshold (3000) entries is indexed in the GUI thread;
// a larger one on the loader's worker thread, while the GUI thread goes on with its events (no
// user input); the modal KLT_ViewLoaderDlg shows only when the worker has not ended by the
// dialog delay (200 ms), and the worker's end ends the wait at once. More listable
// entries than the display limit (10000) ask KLT_ViewLimitDlg for a limit of up to 100000.
// Listed are files (filtered: those with the filter mark) and directories holding files
// (filtered: matching files). A cancelled fill returns 0 and shows the rows made so far.
//
// Threads. The worker reads the tree and checks a stop flag per entry; StopProcess sets the
// flag and joins. The tree must not change while a fill runs.
#pragma once

#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class QWidget;
class KLT_PixmapFactory;
class KLT_SizeGuiModel;
class KLT_SizeReport;
class KLT_SizeTree;
struct tagKLT_SIZE_LIST_ITEM;

class KLT_SizeViewLoader : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    static constexpr KLT_U32 kDirectUpdateThreshold = 3000;
    static constexpr KLT_U32 kDisplayLimit = 10000;
    static constexpr KLT_U32 kMaxDisplayLimit = 100000;

    // icons: not owned (the model's file-type pictures); bar_width: 100 main window, 118 results.
    KLT_SizeViewLoader(KLT_PixmapFactory *icons, KLT_U32 bar_width);
    ~KLT_SizeViewLoader() override;

    // Lists the node's entries in the model; 1 when the rows are in, 0 otherwise (cancelled,
    // no thread, no node). parent: of the dialogs shown.
    int UpdateSizeView(QWidget *parent, KLT_SizeGuiModel *model, KLT_SizeReport *report, KLT_SizeTree *node,
                       int filtered);
    // The same with the sorting mode given (a running analysis has no report record yet).
    int UpdateSizeView(QWidget *parent, KLT_SizeGuiModel *model, KLT_U32 sorting_mode, KLT_SizeTree *node,
                       int filtered);
    // Ends a running worker; status 10. 1.
    int StopProcess();
    // Stops a running fill and resets counters and rows. 1.
    int ClearAll();
    KLT_U32 GetDirectUpdateThreshold() const { return m_directThreshold; }
    void SetDirectUpdateThreshold(KLT_U32 n) { m_directThreshold = n; }
    KLT_U32 GetDisplayLimit() const { return m_displayLimit; }
    KLT_U32 GetItemCount() const { return m_itemCount; }
    KLT_U32 GetShownCount() const { return m_shownCount; }
    KLT_U64 GetNodeSpace() const { return m_nodeSpace; }
    KLT_U32 GetBarWidth() const { return m_barWidth; }

    // ---- progress interface -------------------------------------------------------------
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_status.load(std::memory_order_acquire); }
    const char *GetStatusString() override { return m_statusText.Get(); }
    void SetStatusString(const char *text) override { m_statusText.Set(text); }
    void Destroy() override { delete this; }

    KLT_U32 ThreadFunc() override;

    // Rows of a node as the loader lists them, sorted, at most limit (tests, the benchmark);
    // parts: 1 sorts the rows at once, 2 in two halves merged, 0 chooses by the node's size.
    static std::vector<tagKLT_SIZE_LIST_ITEM *> BuildRows(KLT_SizeTree *node, KLT_U32 sorting_mode, int filtered,
                                                          KLT_U32 limit, unsigned parts = 0);
    // 1 once a stop was requested (the worker ends at the next entry).
    int IsStopRequested() const { return m_stop.load(std::memory_order_relaxed) ? 1 : 0; }
    // Test hooks: before the loader dialog's modal run (GUI thread), and when the worker starts.
    static std::function<void(QWidget *dialog, KLT_SizeViewLoader *loader)> s_beforeLoaderDialog;
    static std::function<void(KLT_SizeViewLoader *loader)> s_workerStarted;
    // How long a worker fill runs before the loader dialog shows, in milliseconds.
    static int s_dialogDelayMs;

protected:
    int DoUpdateViewAsync();
    int DoUpdateViewDirect(KLT_SizeGuiModel *model);

private:
    // Collects the listable entries (stop flag checked per entry); 0 when stopped.
    int Collect();
    // Sorts the collected rows and keeps the display limit.
    void SortAndLimit();
    void Publish(KLT_SizeGuiModel *model);
    // GUI thread: runs the events (no user input) until the worker has ended or ms have passed;
    // 1 when it has ended.
    int WaitForWorker(int ms);
    // Called by the worker once its final status is set; replaced under the lock.
    void SetWake(std::function<void()> wake);

    std::atomic<KLT_U32> m_status{KLT_PROCESS_IDLE};
    std::atomic<KLT_U32> m_progress{0};
    KLT_StatusText m_statusText;
    KLT_U32 m_directThreshold = kDirectUpdateThreshold;
    KLT_U32 m_sortingMode = 0;
    int m_filtered = 0;
    KLT_U32 m_itemCount = 0;
    KLT_U32 m_shownCount = 0;
    KLT_U32 m_displayLimit = kDisplayLimit;
    KLT_U64 m_nodeSpace = 0;
    KLT_SizeTree *m_node = nullptr;
    KLT_PixmapFactory *m_icons;
    KLT_U32 m_barWidth;
    std::atomic<bool> m_stop{false};
    std::vector<tagKLT_SIZE_LIST_ITEM *> m_rows;
    std::mutex m_wakeLock;
    std::function<void()> m_wake;
};
