// Groups the file records of a finished compression preview into the categories of a category
// mode (the size classifier's names and rules; KLT_ResultsClassifier.h gives the threads and
// statuses); each category also sums the compressed sizes of its files.
#pragma once

#include "KLT_ResultsClassifier.h"

#include <deque>
#include <string>
#include <unordered_map>

class KLT_PZipReport;

// One preview category. The name belongs to the classifier.
struct tagKLT_PZIP_CATEGORY
{
    const char *name = nullptr;
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    KLT_U64 compressedSpace = 0;
};

class KLT_PZipClassifier : public KLT_ResultsClassifier
{
public:
    using KLT_ResultsClassifier::KLT_ResultsClassifier;
    ~KLT_PZipClassifier() override;

    // Starts grouping the report's records that satisfy the rules (null: every record) in the
    // mode. The report must not change while the pass runs.
    int ClassifyResults(KLT_PZipReport *report, KLT_U32 mode, KLT_SearchRuleList *rules);

    static const char *GetClsModeDescription(KLT_U32 mode);
    const char *GetClsModeDescription() const { return GetClsModeDescription(GetClsMode()); }
    // Filled when a pass completes.
    KLT_NameHashTable<tagKLT_PZIP_CATEGORY *> *GetCatHash() { return &m_catHash; }
    // The categories in their creation order (pre-built ones first), filled when a pass completes.
    KLT_List<tagKLT_PZIP_CATEGORY *> *GetCatList() { return &m_catList; }
    // Compressed bytes of the files counted.
    KLT_U64 GetCompressedSpace() const { return m_compressedSpace.load(std::memory_order_relaxed); }

protected:
    int ClassifySource() override;
    int FinishPass() override;
    void ClearPass() override;

private:
    KLT_PZipReport *m_report = nullptr;
    std::unordered_map<KLT_U32, std::string> m_owners;
    std::deque<tagKLT_PZIP_CATEGORY> m_records;
    std::unordered_map<const tagKLT_CLS_CATEGORY *, tagKLT_PZIP_CATEGORY *> m_byCategory;
    KLT_NameHashTable<tagKLT_PZIP_CATEGORY *> m_catHash;
    KLT_List<tagKLT_PZIP_CATEGORY *> m_catList{0};
    std::atomic<KLT_U64> m_compressedSpace{0};
};
