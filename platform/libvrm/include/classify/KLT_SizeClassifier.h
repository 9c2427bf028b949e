// The size classifier: sorts the files of a size report (or the files that a scan delivers)
// into the categories of one category mode, in an embedded KLT_CatReport.
//
// Category names follow KLT_CategoryNames.h, so that a filter built from a name selects the
// files of that category. Classification adds to what the report already holds until
// ClearAll; files are never classified into two modes at once (a call with another mode while
// categories are held fails).
//
// Threads. ClassifySizeTree runs on the classifier's own thread: the process status is 11
// while it runs, then 1 (done) or 0 (failed or stopped); StopProcess stops and joins the
// thread and leaves the status at 10. DoClassify runs on the caller's thread. ClassifyFile may
// be called from scan threads (it takes the classifier's lock). Read the categories only when
// the status has left 11 or the direct call has returned.
#pragma once

#include "KLT_CatReport.h"
#include "KLT_SearchRule.h"
#include "KLT_ThreadObj.h"
#include "KLT_ViewClassifier.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KLT_ConfigObj;
class KLT_FileTask;
class KLT_ProgressObj;
class KLT_SizeReport;
class KLT_SizeTree;
class VRM_Config;
class VRM_ConfigUser;
struct tagKLT_RULE_FILE;

class KLT_SizeClassifier : public KLT_ThreadObj, public KLT_ViewClassifier
{
public:
    // rules: the user's custom categories (mode 113), not owned; may be null.
    KLT_SizeClassifier(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params, KLT_SearchRuleSet *rules);
    ~KLT_SizeClassifier() override;

    void Destroy() override { delete this; }
    KLT_U32 GetProcessStatus() override { return m_status.load(std::memory_order_acquire); }
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }

    // Prepares the classifier (host name, custom categories). 1.
    int Init();
    // Takes a fresh copy of the custom categories. 0 when one of them cannot be used.
    int InitCustomRules();
    // Forgets every category and total.
    int ClearAll();

    // Classifies one scanned file in the mode. 0 for an unknown mode, a mode other than the
    // one of the categories held, or exhausted memory.
    int ClassifyFile(KLT_FileTask *file, KLT_U32 mode);
    // The same for a file described by its facts (files that are not in a size tree: search
    // hits, preview records). *category, when given, receives the category the file was
    // counted in.
    int ClassifyRuleFile(const tagKLT_RULE_FILE &file, KLT_U32 mode, tagKLT_CLS_CATEGORY **category = nullptr);
    // Classifies every file of the report on the caller's thread. rules (or null) limits the
    // pass to the files that satisfy them; the flag and the progress object are not used.
    int DoClassify(KLT_SizeReport *report, KLT_U32 mode, KLT_U32 flag, KLT_SearchRuleList *rules,
                   KLT_ProgressObj *progress);
    // Starts classifying the files below the node on the classifier's thread; with
    // filtered_only only the files that the active file filter marked, with rules only those
    // that satisfy them. 0 when the classifier runs already or cannot start.
    int ClassifySizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 mode, int filtered_only,
                         KLT_SearchRuleList *rules);
    // Stops a running classification and waits for its thread; the status is 10 afterwards.
    int StopProcess();

    KLT_CatReport *GetCatReport() { return &m_catReport; }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *GetCatHash() { return m_catReport.GetCatHash(); }
    KLT_U32 GetClsMode() const { return m_catReport.GetClsMode(); }
    KLT_U32 GetCatCount() const { return m_catReport.GetCatCount(); }
    KLT_U32 GetTotalFiles() const { return m_catReport.GetTotalFiles(); }
    KLT_U64 GetTotalSpace() const { return m_catReport.GetTotalSpace(); }
    const char *GetClsModeDescription() const { return m_catReport.GetClsModeDescription(); }

    KLT_U32 GetHistoryDays() const { return m_historyDays; }
    void SetHistoryDays(KLT_U32 v) { m_historyDays = v; }
    int GetFetchUserNames() const { return m_fetchUserNames; }
    void SetFetchUserNames(int v) { m_fetchUserNames = v; }
    // Names without their leading words ("Mar-2015" for "Created Mar-2015"), for charts.
    int GetBuildShortNames() const { return m_buildShortNames; }
    void SetBuildShortNames(int v) { m_buildShortNames = v; }
    // Makes the categories of a bar-chart mode in their natural order before the files come,
    // so that empty ones show as well (years from MinYear to MaxYear).
    int GetPreBuildCategories() const { return m_preBuildCategories; }
    void SetPreBuildCategories(int v) { m_preBuildCategories = v; }
    KLT_U32 GetMinYear() const { return m_minYear; }
    void SetMinYear(KLT_U32 v) { m_minYear = v; }
    KLT_U32 GetMaxYear() const { return m_maxYear; }
    void SetMaxYear(KLT_U32 v) { m_maxYear = v; }

    KLT_U32 ThreadFunc() override;

    // The host and the share of a mounted file system, from the mount type and source as the mount
    // table gives them: the server of a network file system, else the local host and the
    // share "Local Files".
    static void GetMountOrigin(const std::string &type, const std::string &source, const std::string &local_host,
                               std::string *host, std::string *share);
    // The domain of a user or group name: the part before "\\", after "@", else the local host.
    static std::string GetNameDomain(const std::string &name, const std::string &local_host);

private:
    struct Pass;

    int BeginPass(KLT_U32 mode, KLT_SizeReport *report, KLT_SearchRuleList *rules, Pass *pass);
    int ClassifyTree(Pass &pass, KLT_SizeTree *tree);
    int ClassifyFacts(Pass &pass, const tagKLT_RULE_FILE &file, tagKLT_CLS_CATEGORY **category = nullptr);
    // Names in the log how many files of the pass were not matched for their rules' limit.
    static void LogLimitHits(Pass &pass);
    bool BuildName(Pass &pass, const tagKLT_RULE_FILE &file, std::string &name);
    void PreBuild(const Pass &pass);
    const std::string &GroupOf(const std::string &user);

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SearchRuleSet *m_customSource;
    std::unique_ptr<KLT_SearchRuleSet> m_custom; // prepared copies for mode 113

    std::atomic<KLT_U32> m_status{10};
    std::atomic<KLT_U32> m_progress{0};
    KLT_U32 m_historyDays = 0;
    int m_fetchUserNames = 0;
    int m_buildShortNames = 0;
    int m_preBuildCategories = 0;
    KLT_U32 m_minYear = 0;
    KLT_U32 m_maxYear = 0;

    std::recursive_mutex m_lock; // guards the categories and the caches
    KLT_CatReport m_catReport;
    std::string m_hostName;
    std::map<std::string, std::string> m_groups; // owner -> primary group

    std::unique_ptr<Pass> m_threadPass; // the work of the running thread
    std::unique_ptr<Pass> m_filePass;   // the state of ClassifyFile
};
