// The request memory budget of a server.
#include "KLT_NetMemoryBudget.h"

#include <cstdio>

namespace {

double Mib(KLT_U64 bytes)
{
    return static_cast<double>(bytes) / (1u << 20);
}

} // namespace

void KLT_NetMemoryBudget::SetLimit(KLT_U64 limit)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_limit = limit;
}

KLT_U64 KLT_NetMemoryBudget::GetLimit() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_limit;
}

KLT_U64 KLT_NetMemoryBudget::GetUsed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_used;
}

void KLT_NetMemoryBudget::SetHook(std::function<void(KLT_U64)> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

void KLT_NetMemoryBudget::Changed(KLT_U64 used)
{
    std::function<void(KLT_U64)> hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_hook;
    }
    if (hook)
        hook(used);
}

bool KLT_NetMemoryBudget::Take(KLT_U64 bytes, std::string *why, KLT_U64 total)
{
    KLT_U64 used = 0, limit = 0;
    bool taken = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        limit = m_limit;
        taken = m_used <= limit && bytes <= limit - m_used;
        if (taken)
            m_used += bytes;
        used = m_used;
    }
    if (taken) {
        Changed(used);
        return true;
    }
    char text[200];
    if (total > limit)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, more than the request memory budget of %.1f MiB",
                      Mib(total), Mib(limit));
    else
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, and requests being read and replies being built "
                      "hold %.1f MiB of the request memory budget of %.1f MiB; try again later",
                      Mib(total), Mib(used), Mib(limit));
    if (why)
        *why = text;
    return false;
}

void KLT_NetMemoryBudget::Give(KLT_U64 bytes)
{
    KLT_U64 used = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_used -= bytes <= m_used ? bytes : m_used;
        used = m_used;
    }
    Changed(used);
}

std::shared_ptr<void> KLT_NetMemoryBudget::Hold(KLT_U64 bytes, std::string *why)
{
    // What the holders share: it gives the bytes back when the last of them goes.
    struct Held
    {
        Held(KLT_NetMemoryBudget *b, KLT_U64 n) : budget(b), bytes(n) {}
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        ~Held() { budget->Give(bytes); }
        KLT_NetMemoryBudget *budget;
        KLT_U64 bytes;
    };
    if (!Take(bytes, why, bytes))
        return nullptr;
    try {
        return std::make_shared<Held>(this, bytes);
    } catch (...) {
        Give(bytes);
        throw;
    }
}

void KLT_NetMemoryCharge::Reset(KLT_NetMemoryBudget *budget)
{
    Release();
    m_budget = budget;
    m_refusal.clear();
}

bool KLT_NetMemoryCharge::Take(KLT_U64 bytes)
{
    if (IsRefused())
        return false;
    if (m_budget && !m_budget->Take(bytes, &m_refusal, m_held + bytes))
        return false;
    m_held += bytes;
    return true;
}

void KLT_NetMemoryCharge::Give(KLT_U64 bytes)
{
    bytes = bytes <= m_held ? bytes : m_held;
    m_held -= bytes;
    if (m_budget && bytes)
        m_budget->Give(bytes);
}

void KLT_NetMemoryCharge::Release()
{
    Give(m_held);
}
