#include "KLT_PZipDisplay.h"

#include "KLT_PZipManager.h"
#include "KLT_Report.h"

namespace {
constexpr KLT_U32 kCheckEvery = 256; // records between stop checks
}

KLT_PZipDisplay::KLT_PZipDisplay(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params), m_filter(config_user)
{
    m_nValid = m_queue.IsValid();
}

KLT_PZipDisplay::~KLT_PZipDisplay() { Unlock("KLT_PZipDisplay::~KLT_PZipDisplay"); }

int KLT_PZipDisplay::StartDisplay(KLT_PZipReport *report)
{
    StopProcess();
    tagKLT_PZIP_FILE *row = nullptr;
    while (m_queue.PopItem(&row, 0)) {
    }
    m_ready.store(0, std::memory_order_release);
    m_files.store(0, std::memory_order_relaxed);
    m_space.store(0, std::memory_order_relaxed);
    m_compressed.store(0, std::memory_order_relaxed);
    if (!report) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipDisplay::StartDisplay: no preview report");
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
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipDisplay::StartDisplay: cannot start thread (ERR:%u)", error);
        return 0;
    }
    return 1;
}

int KLT_PZipDisplay::StopProcess()
{
    Unlock("KLT_PZipDisplay::StopProcess");
    m_status.store(10, std::memory_order_release);
    return 1;
}

KLT_U32 KLT_PZipDisplay::ThreadFunc()
{
    KLT_ResultFacts facts;
    KLT_U32 seen = 0;
    for (auto *it = m_report->GetFiles()->GetHead(); it; it = it->next) {
        if (++seen % kCheckEvery == 0 && GetStopEvent()->Wait(0) == KLT_WAIT_OK)
            return 0;
        tagKLT_PZIP_FILE *rec = it->GetValue();
        if (!rec)
            continue;
        auto owner = m_owners.find(rec->ownerId);
        const tagKLT_RULE_FILE &file = facts.Fill(rec->name, rec->size, owner != m_owners.end() ? owner->second.c_str() : nullptr,
                                                  &rec->dates, rec->attributes);
        if (!m_pass.Passes(file))
            continue;
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_space.fetch_add(rec->size, std::memory_order_relaxed);
        m_compressed.fetch_add(rec->compressedSize, std::memory_order_relaxed);
        KLT_U32 ready = m_ready.load(std::memory_order_relaxed);
        if (m_maxDisplay && ready >= m_maxDisplay)
            continue;
        if (!m_queue.PushItem(rec)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_PZipDisplay: cannot queue a result");
            m_status.store(0, std::memory_order_release);
            return 0;
        }
        m_ready.store(ready + 1, std::memory_order_release);
    }
    m_status.store(1, std::memory_order_release);
    return 1;
}
