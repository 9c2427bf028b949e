// Searches the files of a stored size report on a thread of its own: walks a list of the
// report's trees in list order, evaluates the search command's rules against every file and
// adds every match to a search report.
//
//   KLT_SizeFinder finder(config, userConfig, params);
//   finder.StartSearch(report, &trees, &command, &searchReport);
//   ... poll GetProcessStatus() while it is 11 ...
//   1: completed (also when stopped, or when the search report holds its maximum of results);
//   0: failed, GetStatusCode() tells why; StopAll() always leaves 10.
//
// The report, its trees, the command and the search report must stay alive and unchanged until
// the search has ended and StopAll or the destructor has returned. A stop is seen at the end of
// each directory and of each tree (and ends a long rule evaluation early). The rules see every
// file's whole path, however long, and a match enters the search report with it. A file on
// whose name a pattern reaches its match limit is no match; their count is logged once per
// search.
#pragma once

#include "KLT_List.h"
#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_SearchCommand;
class KLT_SearchReport;
class KLT_SizeReport;
class KLT_SizeTree;
class KLT_UserList;

class KLT_SizeFinder : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    KLT_SizeFinder(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeFinder() override;
    KLT_SizeFinder(const KLT_SizeFinder &) = delete;
    KLT_SizeFinder &operator=(const KLT_SizeFinder &) = delete;

    // ---- progress interface (the setters of status and text keep the interface's no-op) ----
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    // A snapshot of the status text (see KLT_StatusText).
    const char *GetStatusString() override { return m_statusText.Get(); }
    void Destroy() override { delete this; }
    // The report's totals, taken when the search starts.
    KLT_U32 GetTotalFiles() override { return m_totalFiles.load(std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() override { return m_totalSpace.load(std::memory_order_relaxed); }

    int Init() { return ClearAll(); }
    // Stops a running search; status 10, counters and times 0 (the status text stays).
    int ClearAll();
    // Starts a search (a running one is stopped first): 1 when the thread started. 0 and status
    // 10 for null arguments, when the owner "Unknown" cannot be added to the search report's
    // users or the command's rules cannot be prepared; 0 and status 0 when no thread can be made.
    int StartSearch(KLT_SizeReport *report, KLT_List<KLT_SizeTree *> *trees, KLT_SearchCommand *command,
                    KLT_SearchReport *search_report);
    // Stops the thread (or releases a finished one) and sets status 10.
    int StopAll();

    // Detail code of the last failure.
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }
    // Milliseconds the last search took, on the monotonic clock.
    KLT_U64 GetProcessTime() const { return m_processTime.load(std::memory_order_acquire); }
    // The report's total files per second of the last search; 0 when it took no measurable time.
    double GetFilesPerSec() const { return m_filesPerSec.load(std::memory_order_acquire); }

protected:
    KLT_U32 ThreadFunc() override;
    // Walks the trees: 1 when all were searched; 0 with *detail KLT_WALK_STOPPED after a stop,
    // or the search report's detail when it refused a result.
    int DoSearch(KLT_U32 *detail);

private:
    class Pass;

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_StatusText m_statusText;
    std::atomic<KLT_U32> m_processStatus{10};
    std::atomic<KLT_U32> m_statusCode{0};
    KLT_SizeReport *m_report = nullptr;
    KLT_List<KLT_SizeTree *> *m_trees = nullptr;
    KLT_UserList *m_users = nullptr;
    KLT_SearchCommand *m_command = nullptr;
    KLT_SearchReport *m_searchReport = nullptr;
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_processedFiles{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    std::atomic<KLT_U64> m_processTime{0};
    std::atomic<double> m_filesPerSec{0};
};
