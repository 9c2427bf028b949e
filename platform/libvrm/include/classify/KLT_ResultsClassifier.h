// What the compression-preview and search classifiers share: a thread that groups the files of
// a finished result (preview records, search hits) into the categories of one category mode
// through an embedded KLT_SizeClassifier, so that names, rules and totals are the size
// classifier's own.
//
// Classify starts a pass on the classifier's thread: process status 11 while it runs, then 1
// (done) or 0 (failed); StopProcess stops and joins the thread and leaves 10. Progress, the
// ready count, the update id and the totals may be polled while it runs; read the categories
// only when the status has left 11.
#pragma once

#include "KLT_ClsCommand.h"
#include "KLT_ClsModule.h"
#include "KLT_ResultFacts.h"
#include "KLT_SizeClassifier.h"
#include "KLT_ThreadObj.h"
#include "KLT_ViewClassifier.h"

#include <atomic>
#include <memory>

class KLT_ResultsClassifier : public KLT_ThreadObj, public KLT_ViewClassifier
{
public:
    // custom: the user's custom categories (mode 113), not owned; may be null.
    KLT_ResultsClassifier(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                          KLT_SearchRuleSet *custom);
    ~KLT_ResultsClassifier() override;

    void Destroy() override { delete this; }
    KLT_U32 GetProcessStatus() override { return m_status.load(std::memory_order_acquire); }
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }

    // Stops a running pass and waits for its thread; the status is 10 afterwards.
    int StopProcess();

    KLT_U32 GetClsMode() const { return m_mode.load(std::memory_order_relaxed); }
    // Files classified so far.
    KLT_U32 GetReadyResultCount() const { return m_ready.load(std::memory_order_acquire); }
    // Grows whenever the totals have been brought up to date.
    KLT_U32 GetUpdateId() const { return m_updateId.load(std::memory_order_acquire); }
    KLT_U32 GetTotalCategories() const { return m_totalCategories.load(std::memory_order_relaxed); }
    KLT_U32 GetTotalFiles() const { return m_totalFiles.load(std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() const { return m_totalSpace.load(std::memory_order_relaxed); }
    KLT_ClsModule *GetModule() { return &m_module; }
    KLT_ClsCommand *GetClsCommand() { return &m_command; }
    KLT_ClsResultsModule *GetResultsModule() { return &m_resultsModule; }
    // The size classifier's categories (creation order in GetCatReport()->GetCatList()).
    KLT_CatReport *GetCatReport() { return m_sizer->GetCatReport(); }

    KLT_U32 ThreadFunc() override;

protected:
    // Starts a pass in the mode over the files that satisfy the rules (null: every file);
    // categories of an earlier pass are dropped. 0, logged, for an unknown mode, rules that
    // cannot be used, a pass that runs already or a thread that cannot start.
    int Start(const char *source, KLT_U32 mode, KLT_SearchRuleList *rules, KLT_U32 total);
    // The pass over the files, on the classifier's thread: Classify for each; 0 on a failure
    // or a stop.
    virtual int ClassifySource() = 0;
    // Counts a file that satisfies the rules in its category (*category, or null when the
    // rules passed it over). 0 on a failure or a stop.
    int Classify(const tagKLT_RULE_FILE &file, tagKLT_CLS_CATEGORY **category);
    // After a complete pass, before the totals are published.
    virtual int FinishPass() { return 1; }
    // Resets what a derived class keeps of a pass; called before a pass starts.
    virtual void ClearPass() {}

    KLT_SizeClassifier *GetSizer() { return m_sizer.get(); }
    KLT_U32 m_historyDays = 0;
    int m_fetchUserNames = 0;
    int m_buildShortNames = 0;
    int m_preBuildCategories = 0;
    KLT_U32 m_minYear = 0;
    KLT_U32 m_maxYear = 0;

private:
    void Publish();

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    std::atomic<KLT_U32> m_status{10};
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_mode{0};
    std::atomic<KLT_U32> m_ready{0};
    std::atomic<KLT_U32> m_updateId{0};
    std::atomic<KLT_U32> m_totalCategories{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    KLT_ClsModule m_module;
    KLT_ClsCommand m_command;
    KLT_ClsResultsModule m_resultsModule;
    std::unique_ptr<KLT_SizeClassifier> m_sizer;
    KLT_ResultFilter m_rules;
    KLT_U32 m_total = 0; // files of the source, for the progress
    KLT_U32 m_seen = 0;  // files the pass has looked at
    KLT_U32 m_files = 0; // files counted
    KLT_U64 m_space = 0;
};
