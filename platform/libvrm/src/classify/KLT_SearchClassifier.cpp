/*
 * Classifies the files of a search report. ClassifyResults copies the owner names, keeps the
 * report pointer and starts the base class's pass, whose thread calls ClassifySource to send the
 * pool's files through Classify. The report must stay alive and unchanged until that thread ends.
 */
#include "KLT_SearchClassifier.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchReport.h"

// Joined here too, since the thread runs ClassifySource and reads m_owners, which are gone by the
// time the base destructor runs.
KLT_SearchClassifier::~KLT_SearchClassifier() { Unlock("KLT_SearchClassifier::~KLT_SearchClassifier"); }

const char *KLT_SearchClassifier::GetClsModeDescription(KLT_U32 mode) { return VRM_GetResultsClsModeDescription(mode, 1); }

int KLT_SearchClassifier::ClassifyResults(KLT_SearchReport *report, KLT_U32 mode, KLT_SearchRuleList *rules)
{
    if (!report || !report->GetFilePool()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SearchClassifier::ClassifyResults: no search report");
        return 0;
    }
    // The running thread reads m_owners and m_report, so it has to end before they are replaced
    // below.
    if (GetProcessStatus() == 11)
        StopProcess();
    m_owners.clear();
    for (auto *it = report->GetUserList()->GetHead(); it; it = it->next)
        if (it->GetValue())
            m_owners.emplace(it->GetId(), it->GetValue()->GetUserName());
    m_report = report;
    return Start("KLT_SearchClassifier::ClassifyResults", mode, rules, report->GetFilePool()->GetResultCount());
}

int KLT_SearchClassifier::ClassifySource()
{
    KLT_SearchFilePool *pool = m_report->GetFilePool();
    KLT_ResultFacts facts;
    for (void *item = pool->GetFirstFile(); item; item = pool->GetNextFile(item)) {
        tagKLT_FILE_DATE dates{};
        pool->GetFileDate(item, &dates);
        auto owner = m_owners.find(pool->GetFileOwner(item));
        tagKLT_CLS_CATEGORY *category = nullptr;
        // A 0 means a stop or a failure and ends the walk; a file the rules reject returns 1.
        if (!Classify(facts.Fill(pool->GetFilePath(item), pool->GetFileSize(item),
                                 owner != m_owners.end() ? owner->second.c_str() : nullptr, &dates,
                                 pool->GetFileAttributes(item)),
                      &category))
            return 0;
    }
    return 1;
}
