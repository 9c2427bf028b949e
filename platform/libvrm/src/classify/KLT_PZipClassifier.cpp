/*
 * Sorts the files of a preview report into categories and adds up their original and compressed
 * sizes. ClassifyResults prepares the owner names and starts the run; ClassifySource then
 * classifies file by file, and FinishPass publishes the records in category order. One record per
 * category is shared by the lookup map, the hash and the list.
 */
#include "KLT_PZipClassifier.h"

#include "KLT_CategoryNames.h"
#include "KLT_PZipManager.h"
#include "KLT_Report.h"

KLT_PZipClassifier::~KLT_PZipClassifier() { Unlock("KLT_PZipClassifier::~KLT_PZipClassifier"); }

const char *KLT_PZipClassifier::GetClsModeDescription(KLT_U32 mode) { return VRM_GetResultsClsModeDescription(mode, 0); }

int KLT_PZipClassifier::ClassifyResults(KLT_PZipReport *report, KLT_U32 mode, KLT_SearchRuleList *rules)
{
    if (!report) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipClassifier::ClassifyResults: no preview report");
        return 0;
    }
    // A run in this state is stopped before the owner map and report that ClassifySource reads are
    // replaced.
    if (GetProcessStatus() == 11)
        StopProcess();
    m_owners.clear();
    for (auto *it = report->GetUserList()->GetHead(); it; it = it->next)
        if (it->GetValue())
            m_owners.emplace(it->GetId(), it->GetValue()->GetUserName());
    m_report = report;
    return Start("KLT_PZipClassifier::ClassifyResults", mode, rules, report->GetFileCount());
}

// The hash, list and map refer to entries of m_records, so they are emptied before the records go.
void KLT_PZipClassifier::ClearPass()
{
    m_catHash.DeleteBuckets();
    m_catList.Clear();
    m_byCategory.clear();
    m_records.clear();
    m_compressedSpace.store(0, std::memory_order_relaxed);
}

int KLT_PZipClassifier::ClassifySource()
{
    KLT_ResultFacts facts;
    KLT_U64 compressed = 0;
    for (auto *it = m_report->GetFiles()->GetHead(); it; it = it->next) {
        const tagKLT_PZIP_FILE *rec = it->GetValue();
        if (!rec)
            continue;
        // An id without a user entry yields a null owner, which Fill turns into the unknown user
        // name.
        auto owner = m_owners.find(rec->ownerId);
        tagKLT_CLS_CATEGORY *category = nullptr;
        if (!Classify(facts.Fill(rec->name, rec->size, owner != m_owners.end() ? owner->second.c_str() : nullptr,
                                 &rec->dates, rec->attributes),
                      &category))
            return 0;
        // A file without a category is left out of the counts and sizes.
        if (!category)
            continue;
        // The reference is to the map slot, so filling it also registers the new record. Its
        // address is kept, so m_records must not move its elements when it grows.
        tagKLT_PZIP_CATEGORY *&record = m_byCategory[category];
        if (!record) {
            m_records.emplace_back();
            record = &m_records.back();
            record->name = category->name;
        }
        ++record->files;
        record->space += rec->size;
        record->compressedSpace += rec->compressedSize;
        compressed += rec->compressedSize;
        // Stored after each file, so a reader sees a running total: 300, then 500 after a file of
        // 200.
        m_compressedSpace.store(compressed, std::memory_order_relaxed);
    }
    return 1;
}

// Must run after ClassifySource, since it adds records only for categories that received no file
// there.
int KLT_PZipClassifier::FinishPass()
{
    // Every category of the size classifier, pre-built empty ones included, in its order.
    for (auto *it = GetCatReport()->GetCatList()->GetHead(); it; it = it->next) {
        const tagKLT_CLS_CATEGORY *category = it->GetValue();
        tagKLT_PZIP_CATEGORY *&record = m_byCategory[category];
        if (!record) {
            m_records.emplace_back();
            record = &m_records.back();
            record->name = category->name;
        }
        if (!m_catHash.AddItem(record->name, record) || !m_catList.AddItemToTail(record, record->name)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipClassifier: cannot add category %s", record->name);
            return 0;
        }
    }
    return 1;
}
