// Groups the hits of a search report into the categories of a category mode (the size
// classifier's names and rules; KLT_ResultsClassifier.h gives the threads and statuses).
#pragma once

#include "KLT_ResultsClassifier.h"

#include <string>
#include <unordered_map>

class KLT_SearchReport;

class KLT_SearchClassifier : public KLT_ResultsClassifier
{
public:
    using KLT_ResultsClassifier::KLT_ResultsClassifier;
    ~KLT_SearchClassifier() override;

    // Starts grouping the report's hits that satisfy the rules (null: every hit) in the mode.
    // The report must not change while the pass runs.
    int ClassifyResults(KLT_SearchReport *report, KLT_U32 mode, KLT_SearchRuleList *rules);

    static const char *GetClsModeDescription(KLT_U32 mode);
    const char *GetClsModeDescription() const { return GetClsModeDescription(GetClsMode()); }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *GetCatHash() { return GetCatReport()->GetCatHash(); }

    KLT_U32 GetHistoryDays() const { return m_historyDays; }
    void SetHistoryDays(KLT_U32 v) { m_historyDays = v; }
    int GetFetchUserNames() const { return m_fetchUserNames; }
    void SetFetchUserNames(int v) { m_fetchUserNames = v; }
    int GetBuildShortNames() const { return m_buildShortNames; }
    void SetBuildShortNames(int v) { m_buildShortNames = v; }
    int GetPreBuildCategories() const { return m_preBuildCategories; }
    void SetPreBuildCategories(int v) { m_preBuildCategories = v; }
    KLT_U32 GetMinYear() const { return m_minYear; }
    void SetMinYear(KLT_U32 v) { m_minYear = v; }
    KLT_U32 GetMaxYear() const { return m_maxYear; }
    void SetMaxYear(KLT_U32 v) { m_maxYear = v; }

protected:
    int ClassifySource() override;

private:
    KLT_SearchReport *m_report = nullptr;
    std::unordered_map<KLT_U32, std::string> m_owners;
};
