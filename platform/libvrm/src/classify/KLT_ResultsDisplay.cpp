/*
 * Walks a result source on a thread of its own and picks the rows that match the display filters.
 * Start prepares the filters and copies the owner names, then ThreadFunc runs the derived class's
 * WalkRows, which calls IsStopRequested and Filter for its items. Reset comes before a new walk:
 * it ends the old one and then empties the rows.
 */
#include "KLT_ResultsDisplay.h"

#include "KLT_Report.h"
#include "KLT_UserList.h"

#include <cstdio>

namespace {
constexpr KLT_U32 kCheckEvery = 256; // files between stop checks
}

KLT_ResultsDisplay::KLT_ResultsDisplay(const char *source, VRM_Config *config, VRM_ConfigUser *config_user,
                                       KLT_ConfigObj *params)
    : m_source(source), m_config(config), m_configUser(config_user), m_params(params), m_filter(config_user)
{
}

KLT_ResultsDisplay::~KLT_ResultsDisplay() = default;

void KLT_ResultsDisplay::Reset()
{
    // The walk must end first, or it could still queue rows while ClearRows empties them.
    StopProcess();
    ClearRows();
    m_ready.store(0, std::memory_order_release);
}

int KLT_ResultsDisplay::Start(KLT_UserList *users)
{
    if (!m_pass.Init(m_config, m_configUser, m_params, &m_filter, &m_userFilter)) {
        m_status.store(0, std::memory_order_release);
        return 0;
    }
    m_filterActive.store(m_pass.IsActive(), std::memory_order_relaxed);
    // The names are copied before the thread starts, so Filter reads this map and not the caller's
    // user list.
    m_owners.clear();
    for (auto *it = users->GetHead(); it; it = it->next)
        if (it->GetValue())
            m_owners.emplace(it->GetId(), it->GetValue()->GetUserName());
    m_status.store(11, std::memory_order_release);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        m_status.store(0, std::memory_order_release);
        KLT_REPORT(KLT_LOG_ERROR, "%s::StartDisplay: cannot start thread (ERR:%u)", m_source, error);
        return 0;
    }
    return 1;
}

int KLT_ResultsDisplay::StopProcess()
{
    char source[128];
    std::snprintf(source, sizeof source, "%s::StopProcess", m_source);
    Unlock(source);
    m_status.store(10, std::memory_order_release);
    return 1;
}

KLT_U32 KLT_ResultsDisplay::ThreadFunc()
{
    m_seen = 0;
    // No status is set here for an unfinished walk: QueueFailed stores 0 and StopProcess stores
    // 10.
    if (!WalkRows())
        return 0;
    m_status.store(1, std::memory_order_release);
    return 1;
}

int KLT_ResultsDisplay::IsStopRequested()
{
    // The event is polled on calls 256, 512 and so on; the calls between cost one increment.
    return ++m_seen % kCheckEvery == 0 && GetStopEvent()->Wait(0) == KLT_WAIT_OK ? 1 : 0;
}

const tagKLT_RULE_FILE *KLT_ResultsDisplay::Filter(const char *path, KLT_U64 size, KLT_U32 owner_id,
                                                   const tagKLT_FILE_DATE *dates, KLT_U32 attributes)
{
    auto owner = m_owners.find(owner_id);
    const tagKLT_RULE_FILE &file =
        m_facts.Fill(path, size, owner != m_owners.end() ? owner->second.c_str() : nullptr, dates, attributes);
    return m_pass.Passes(file) ? &file : nullptr;
}

int KLT_ResultsDisplay::QueueFailed()
{
    KLT_REPORT(KLT_LOG_ERROR, "%s: cannot queue a result", m_source);
    m_status.store(0, std::memory_order_release);
    return 0;
}
