/*
 * Runs one classification pass over a result source on a thread of its own. Start checks the mode,
 * hands the settings to the size classifier, prepares the file rules and starts ThreadFunc, which
 * calls ClassifySource and then FinishPass; the source feeds its files one by one to Classify.
 * Plain counters belong to the pass, and Publish copies them to atomics for readers on other
 * threads. The status is 11 while a pass runs, 1 after success, 0 after a failure and 10 after
 * StopProcess.
 */
#include "KLT_ResultsClassifier.h"

#include "KLT_CategoryNames.h"
#include "KLT_Report.h"

namespace {
constexpr KLT_U32 kCheckEvery = 1024; // files between stop checks and published totals
}

KLT_ResultsClassifier::KLT_ResultsClassifier(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                                             KLT_SearchRuleSet *custom)
    : m_config(config), m_configUser(config_user), m_params(params), m_module(config_user), m_command(config_user),
      m_sizer(std::make_unique<KLT_SizeClassifier>(config, config_user, params, custom))
{
    m_nValid = 1;
}

KLT_ResultsClassifier::~KLT_ResultsClassifier() { Unlock("KLT_ResultsClassifier::~KLT_ResultsClassifier"); }

int KLT_ResultsClassifier::Start(const char *source, KLT_U32 mode, KLT_SearchRuleList *rules, KLT_U32 total)
{
    if (GetProcessStatus() == 11) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: a classification is running", source);
        return 0;
    }
    Unlock(source); // joins a finished thread
    if (!VRM_IsClsModeValid(mode)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: invalid category mode - %u", source, mode);
        return 0;
    }
    m_sizer->ClearAll();
    ClearPass();
    m_sizer->SetHistoryDays(m_historyDays);
    m_sizer->SetFetchUserNames(m_fetchUserNames);
    m_sizer->SetBuildShortNames(m_buildShortNames);
    m_sizer->SetPreBuildCategories(m_preBuildCategories);
    m_sizer->SetMinYear(m_minYear);
    m_sizer->SetMaxYear(m_maxYear);
    // ClearAll keeps the custom rules of an earlier pass, so they are copied afresh from their
    // source here.
    if ((mode == KLT_CLS_CUSTOM && !m_sizer->InitCustomRules()) ||
        !m_rules.Init(m_config, m_configUser, m_params, rules, nullptr))
        return 0;
    m_mode.store(mode, std::memory_order_relaxed);
    m_total = total;
    m_seen = m_files = 0;
    m_space = 0;
    m_progress.store(0, std::memory_order_relaxed);
    m_ready.store(0, std::memory_order_release);
    m_totalCategories.store(0, std::memory_order_relaxed);
    m_totalFiles.store(0, std::memory_order_relaxed);
    m_totalSpace.store(0, std::memory_order_relaxed);
    // Set before the thread starts; stored later, it could overwrite the final status of a very
    // short pass.
    m_status.store(11, std::memory_order_release);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        m_status.store(0, std::memory_order_release);
        KLT_REPORT(KLT_LOG_ERROR, "%s: cannot start thread (ERR:%u)", source, error);
        return 0;
    }
    return 1;
}

int KLT_ResultsClassifier::Classify(const tagKLT_RULE_FILE &file, tagKLT_CLS_CATEGORY **category)
{
    *category = nullptr;
    if (++m_seen % kCheckEvery == 0) {
        if (GetStopEvent()->Wait(0) == KLT_WAIT_OK)
            return 0;
        Publish();
    }
    // A file the rules reject is no failure: it counts in m_seen but not in m_files, and its
    // category stays null.
    if (!m_rules.Passes(file))
        return 1;
    if (!m_sizer->ClassifyRuleFile(file, GetClsMode(), category))
        return 0;
    ++m_files;
    m_space += file.size;
    m_ready.store(m_files, std::memory_order_release);
    return 1;
}

void KLT_ResultsClassifier::Publish()
{
    m_totalCategories.store(m_sizer->GetCatCount(), std::memory_order_relaxed);
    m_totalFiles.store(m_files, std::memory_order_relaxed);
    m_totalSpace.store(m_space, std::memory_order_relaxed);
    // With 2048 of 5000 files seen this stores 40; an unknown total of 0 leaves the progress alone
    // until the end.
    if (m_total)
        m_progress.store(m_seen >= m_total ? 100 : static_cast<KLT_U32>(static_cast<double>(m_seen) * 100.0 / m_total),
                         std::memory_order_relaxed);
    // Raised last, so that a reader who acquires the new id also sees the totals stored above.
    m_updateId.fetch_add(1, std::memory_order_acq_rel);
}

KLT_U32 KLT_ResultsClassifier::ThreadFunc()
{
    int ok = ClassifySource() && FinishPass();
    if (ok) {
        // Covers the files after the last full block of 1024: of 2500 files, the last 452 are
        // published here.
        Publish();
        m_progress.store(100, std::memory_order_relaxed);
    }
    m_status.store(ok ? 1 : 0, std::memory_order_release);
    return static_cast<KLT_U32>(ok);
}

int KLT_ResultsClassifier::StopProcess()
{
    Unlock("KLT_ResultsClassifier::StopProcess");
    m_status.store(10, std::memory_order_release);
    return 1;
}
