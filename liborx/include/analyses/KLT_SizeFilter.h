// Recounts a size tree under a search-rule list on a thread of its own: every file gets its
// filter mark (1 match, 0 none) and every directory its filter counters (FilterItems: matching
// files plus sub-directories with a match anywhere below; FilterFiles and FilterSpace: the whole
// sub-tree), so that views can show only what matches.
//
//   KLT_SizeFilter filter(config, userConfig, params);
//   filter.SetFilter(report->GetUserList(), tree, &rules);   // rules initialised by the caller
//   ... poll GetProcessStatus() while it is 11: 1 done, 0 failed or stopped ...
//   filter.StopProcess();                                     // also after a completed pass
//
// SetFilter while a pass runs stops it and starts anew from zero counters. A stop is seen at the
// end of each directory and ends the pass with status 0 and progress 0; directories not yet
// walked keep older counters, so a pass that did not reach status 1 is void. The tree, the
// user list and the rules must not change until the pass has ended and StopProcess returned.
// The rules see every file's whole path, however long.
#pragma once

#include "KLT_ThreadObj.h"
#include "KLT_Types.h"
#include "KLT_ViewClassifier.h"

#include <atomic>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_FileTask;
class KLT_OwnerNames;
class KLT_SearchRuleList;
class KLT_SizeTree;
class KLT_UserList;
struct tagKLT_SIZE_LIST_ITEM;

// Test seam: while it is closed, every filter pass waits at this gate before it walks, until
// the gate opens or the pass is stopped, so that a test can hold a pass before its end. Open
// unless a test closes it.
class KLT_FilterGate
{
public:
    static void Close();
    static void Open();
    // Waits until at least `count` passes are held at the closed gate; 0 after the time-out.
    static int WaitHeld(unsigned count, KLT_U32 timeout_ms);
};

class KLT_SizeFilter : public KLT_ThreadObj, public KLT_ViewClassifier
{
public:
    KLT_SizeFilter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeFilter() override;
    KLT_SizeFilter(const KLT_SizeFilter &) = delete;
    KLT_SizeFilter &operator=(const KLT_SizeFilter &) = delete;

    void Destroy() override { delete this; }

    int Init() { return ClearAll(); }
    // Stops a running pass; status 10 and the counters 0 (the tree and the rules stay stored).
    int ClearAll();
    // Starts a pass (a running one is stopped first): 1 when the thread started; 0 (logged) for
    // a null tree or rule list or when no thread can be made (status 0).
    int SetFilter(KLT_UserList *users, KLT_SizeTree *tree, KLT_SearchRuleList *rules);
    // Stops the thread (or releases a finished one) and sets status 10.
    int StopProcess();

    // 10 idle, 11 running, 1 completed, 0 failed or stopped.
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    KLT_U32 GetTotalFiles() const { return m_totalFiles.load(std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() const { return m_totalSpace.load(std::memory_order_relaxed); }

protected:
    KLT_U32 ThreadFunc() override;
    // The pass over the stored tree: 1 when every directory was walked without a stop.
    int DoFilter();

private:
    class Pass;

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::atomic<KLT_U32> m_processStatus{10};
    KLT_SizeTree *m_tree = nullptr;
    KLT_UserList *m_users = nullptr;
    KLT_U32 m_filesToFilter = 0;
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    KLT_SearchRuleList *m_rules = nullptr;
};
