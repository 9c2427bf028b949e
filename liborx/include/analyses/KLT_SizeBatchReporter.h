// Exports one size report once per file category on a thread of its own: for every rule list
// of a rule set (one per category, named by it) the report's tree is filtered (KLT_SizeFilter)
// and the filtered report written to "<dir>/<family> Report <category>.<ext>" (KLT_SizeReporter).
//
//   KLT_SizeBatchReporter batch(config, userConfig, params);
//   batch.SaveReports(report, format, detailLevel, &ruleSet, "/home/u/exports");
//   ... poll GetProcessStatus() while it is 11: 1 done (also after a stop between two
//   categories), 0 failed (also after a stop during a filter pass or an export) ...
//   batch.StopAll();   // needed before the next SaveReports
//
// Category names become file names in a safe form (no "/", no control characters, never "",
// "." or ".."); a name that two categories share gets " (2)", " (3)" ... A failed or stopped
// category leaves no file; files of earlier categories stay whole. Each document is titled
// "Disk Analysis Report - <category>"; the report gets its own title back when the run ends,
// and its tree keeps the filter counters and marks of the last category.
//
// Detail levels: 0 three levels of ten items, 1 five levels of twenty, 2 everything; any other
// value keeps the single-report exporter's own limits. The report and the rule set must stay
// alive and unchanged until the run has ended and StopAll or the destructor has returned.
#pragma once

#include "KLT_ProgressObj.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>

class VRM_Config;
class KLT_SizeConfigUser;
class KLT_ConfigObj;
class KLT_SearchRuleList;
class KLT_SearchRuleSet;
class KLT_SizeReport;

class KLT_SizeBatchReporter : public KLT_ProgressObj, public KLT_ThreadObj
{
public:
    KLT_SizeBatchReporter(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeBatchReporter() override;
    KLT_SizeBatchReporter(const KLT_SizeBatchReporter &) = delete;
    KLT_SizeBatchReporter &operator=(const KLT_SizeBatchReporter &) = delete;

    // ---- progress interface ---------------------------------------------------------------
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) override { m_processStatus.store(status, std::memory_order_release); }
    // A snapshot of the status text (see KLT_StatusText).
    const char *GetStatusString() override { return m_statusText.Get(); }
    void Destroy() override { delete this; }
    // 1 for status 1, 3 for 10, 4 for 11, 5 otherwise.
    KLT_U32 GetRepStatus() override;

    // The batch exporter sets no detail code: it stays 0.
    KLT_U32 GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }
    void SetStatusCode(KLT_U32 code) { m_statusCode.store(code, std::memory_order_release); }
    // printf-style status text (at most 259 bytes); the interface's SetStatusString stays a no-op.
    int SetStatusString(const char *format, ...) KLT_PRINTF_FORMAT(2, 3);

    // Starts the run: 1 when the thread started. 0 (logged) for a null report or rule set, a
    // missing, empty or too long directory, or when the exporter is not idle (status 10).
    int SaveReports(KLT_SizeReport *report, KLT_U32 format, KLT_U32 detail_level, KLT_SearchRuleSet *rule_set,
                    const char *directory);
    // Stops a running thread; status 10 in every case.
    int StopAll();

protected:
    int StartProcess();
    KLT_U32 ThreadFunc() override;
    // All categories: 1 when each was written or a stop came between two of them.
    int DoSaveReports();
    // One category: filter, then export to the file; 1 when the file was written.
    int DoSaveReport(const char *file_name, KLT_SearchRuleList *rules);

private:
    // Waits while the worker's status is 11, waking when it ends; 0 when a stop was asked
    // before the worker was seen to end.
    template <class Worker> int WaitForWorker(Worker &worker);

    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_processStatus{10};
    std::atomic<KLT_U32> m_statusCode{0};
    KLT_StatusText m_statusText;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeReport *m_report = nullptr;
    KLT_U32 m_format = 0;
    KLT_U32 m_detailLevel = 0;
    char m_directory[4096] = {};
    KLT_SearchRuleSet *m_ruleSet = nullptr;
};
