#include "KLT_SearchDisplay.h"

#include "KLT_FileTask.h"
#include "KLT_Report.h"
#include "KLT_SearchReport.h"

#include <unordered_set>

namespace {
constexpr KLT_U32 kCheckEvery = 256; // hits between stop checks
}

KLT_SearchDisplay::KLT_SearchDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params), m_filter(config_user)
{
    m_nValid = m_queue.IsValid();
}

KLT_SearchDisplay::~KLT_SearchDisplay() { Unlock("KLT_SearchDisplay::~KLT_SearchDisplay"); }

int KLT_SearchDisplay::StartDisplay(KLT_SearchReport *report)
{
    StopProcess();
    void *row = nullptr;
    while (m_queue.PopItem(&row, 0)) {
    }
    m_ready.store(0, std::memory_order_release);
    m_dirs.store(0, std::memory_order_relaxed);
    m_files.store(0, std::memory_order_relaxed);
    m_results.store(0, std::memory_order_relaxed);
    m_space.store(0, std::memory_order_relaxed);
    if (!report || !report->GetFilePool()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SearchDisplay::StartDisplay: no search report");
        return 0;
    }
    if (!m_pass.Init(m_config, m_configUser, m_params, &m_filter, &m_userFilter)) {
        m_status.store(0, std::memory_order_release);
        return 0;
    }
    m_filterActive.store(m_pass.IsActive(), std::memory_order_relaxed);
    m_owners.clear();
    for (auto *it = report->GetUserList()->GetHead(); it; it = it->next)
        if (it->GetValue())
            m_owners.emplace(it->GetId(), it->GetValue()->GetUserName());
    m_report = report;
    m_status.store(11, std::memory_order_release);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        m_status.store(0, std::memory_order_release);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SearchDisplay::StartDisplay: cannot start thread (ERR:%u)", error);
        return 0;
    }
    return 1;
}

int KLT_SearchDisplay::StopProcess()
{
    Unlock("KLT_SearchDisplay::StopProcess");
    m_status.store(10, std::memory_order_release);
    return 1;
}

KLT_U32 KLT_SearchDisplay::ThreadFunc()
{
    KLT_SearchFilePool *pool = m_report->GetFilePool();
    KLT_ResultFacts facts;
    std::unordered_set<std::string> dirs;
    KLT_U32 seen = 0;
    for (void *item = pool->GetFirstFile(); item; item = pool->GetNextFile(item)) {
        if (++seen % kCheckEvery == 0 && GetStopEvent()->Wait(0) == KLT_WAIT_OK)
            return 0;
        tagKLT_FILE_DATE dates{};
        pool->GetFileDate(item, &dates);
        auto owner = m_owners.find(pool->GetFileOwner(item));
        const tagKLT_RULE_FILE &file = facts.Fill(pool->GetFilePath(item), pool->GetFileSize(item),
                                                  owner != m_owners.end() ? owner->second.c_str() : nullptr, &dates,
                                                  pool->GetFileAttributes(item));
        if (!m_pass.Passes(file))
            continue;
        if (dirs.insert(file.dirName).second)
            m_dirs.fetch_add(1, std::memory_order_relaxed);
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_results.fetch_add(1, std::memory_order_relaxed);
        m_space.fetch_add(file.size, std::memory_order_relaxed);
        KLT_U32 ready = m_ready.load(std::memory_order_relaxed);
        if (m_maxDisplay && ready >= m_maxDisplay)
            continue;
        if (!m_queue.PushItem(item)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SearchDisplay: cannot queue a result");
            m_status.store(0, std::memory_order_release);
            return 0;
        }
        m_ready.store(ready + 1, std::memory_order_release);
    }
    m_status.store(1, std::memory_order_release);
    return 1;
}
