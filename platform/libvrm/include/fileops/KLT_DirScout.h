// Counts the directories, files and bytes of a run's inputs ahead of the work, on its own
// thread, with the run's exclusions and file rules, so that the run can show its progress.
// The ready event is set when the count is complete (or stopped).
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_Sync.h"
#include "KLT_ThreadObj.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KLT_FileScanner;
struct KLT_ScanEntry;
class KLT_FileTask;
class KLT_SearchRuleList;

using KLT_DirScoutCallback = int (*)(KLT_U32, const char *, void *);

class KLT_DirScout : public KLT_ThreadObj
{
public:
    KLT_DirScout();
    ~KLT_DirScout() override;

    // 10 idle, 11 counting, 1 done, 17 stopped.
    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    KLT_Event *GetReadyEvent() { return &m_ready; }
    // Inputs: the item name the path, the value 0 for a directory, other for a file.
    KLT_List<KLT_U32> *GetInputDirs() { return &m_inputDirs; }
    // Excluded directories (item names).
    KLT_List<KLT_U32> *GetExcludeDirs() { return &m_excludeDirs; }
    KLT_U32 GetTotalDirectories() const { return m_totalDirs.load(std::memory_order_relaxed); }
    void SetTotalDirectories(KLT_U32 v) { m_totalDirs.store(v, std::memory_order_relaxed); }
    KLT_U32 GetTotalFiles() const { return m_totalFiles.load(std::memory_order_relaxed); }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles.store(v, std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() const { return m_totalSpace.load(std::memory_order_relaxed); }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace.store(v, std::memory_order_relaxed); }
    KLT_ConfigObj *GetResults() { return &m_results; }
    // Called with 0 and the input path when an input starts, 1 when it is counted.
    void SetProcessCallback(KLT_DirScoutCallback callback, void *data)
    {
        m_callback = callback;
        m_callbackData = data;
    }
    // Files for which this gives 0 are not counted (the run's rules).
    void SetRules(KLT_SearchRuleList *rules) { m_rules = rules; }
    void SetThreads(KLT_U32 n) { m_threads = n ? n : 1; }
    // Every name of a hard-linked file counts (as the run will see them); with space once, its
    // size counts once however many of its names there are (as du counts it).
    void SetAllLinks(int on, int spaceOnce = 0)
    {
        m_allLinks = on;
        m_spaceOnce = spaceOnce;
    }
    // Opens each input in place of its path, as KLT_ScanOptions::openInput (null: by its path).
    void SetInputOpener(std::function<int(const char *input)> opener) { m_opener = std::move(opener); }
    // Files described already (named by their paths; owned by the caller until the count has
    // ended): counted as they are, before the inputs are walked, and not looked at again.
    void SetDescribedFiles(std::vector<const KLT_ScanEntry *> files) { m_described = std::move(files); }
    // Stops a running count and waits for it.
    void Stop();
    bool IsStopping() const { return m_stop.load(std::memory_order_acquire); }

    KLT_U32 ThreadFunc() override;

private:
    std::atomic<KLT_U32> m_status{10};
    KLT_Event m_ready{1, 0};
    KLT_List<KLT_U32> m_inputDirs{0};
    KLT_List<KLT_U32> m_excludeDirs{0};
    std::atomic<KLT_U32> m_totalDirs{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    KLT_ConfigObj m_results{"Results"};
    KLT_DirScoutCallback m_callback = nullptr;
    void *m_callbackData = nullptr;
    KLT_SearchRuleList *m_rules = nullptr;
    KLT_U32 m_threads = 1;
    int m_allLinks = 0;
    int m_spaceOnce = 0;
    std::unique_ptr<KLT_FileScanner> m_scanner;
    std::function<int(const char *)> m_opener;
    std::vector<const KLT_ScanEntry *> m_described;
    std::atomic<bool> m_stop{false};
};

// Fills a task with the facts of a walked entry of a directory (dir_path: the directory's
// full path, or empty when the entry's name is itself a full path); with_owner: the walk read the
// entry's owner, named in the task for the owner rules. 0 when the path does not fit.
struct KLT_ScanEntry;
int KLT_FillScanTask(KLT_FileTask *task, const char *dir_path, size_t dir_len, const KLT_ScanEntry &entry,
                     int with_owner);
// The same for a file of the file operations at any depth (dir: the directory's full path, ""
// for an input itself): a path past the fields is shown with its middle elided and kept whole
// beside (the task's whole path, which the rules and whatever records the file read). The file
// is reached by its directory and name, never by either text. 0 when even so it does not fit.
int KLT_FillOpTask(KLT_FileTask *task, const std::string &dir, const KLT_ScanEntry &entry, int with_owner);
