// The request memory budget of a server.
#include "KLT_NetMemoryBudget.h"

#include <algorithm>
#include <cstdio>

namespace {

double Mib(KLT_U64 bytes)
{
    return static_cast<double>(bytes) / (1u << 20);
}

// Three quarters of the limit, rounded down. Dividing before multiplying keeps a huge limit from
// overflowing: for 10 it is 2 * 3 + 2 * 3 / 4 = 7.
KLT_U64 ShareOf(KLT_U64 limit)
{
    return limit / 4 * 3 + limit % 4 * 3 / 4;
}

} // namespace

// Nothing already held is taken back, so the used bytes may exceed a lowered limit; Take then
// refuses until enough is given back.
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

KLT_U64 KLT_NetMemoryBudget::GetUsed(const std::string &owner) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_owned.find(owner);
    return it == m_owned.end() ? 0 : it->second;
}

KLT_U64 KLT_NetMemoryBudget::GetShare() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ShareOf(m_limit);
}

void KLT_NetMemoryBudget::SetHook(std::function<void(KLT_U64)> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
}

// The hook is copied under the lock and called outside it, so it may call back into the budget
// without deadlock. Calls from several threads may therefore arrive out of order.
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

// Both bounds are tested and the bytes booked under one lock, so two callers cannot take the same
// room. An empty owner is bound by the limit alone. The total only words the refusal; it decides
// nothing.
bool KLT_NetMemoryBudget::Take(KLT_U64 bytes, std::string *why, KLT_U64 total, const std::string &owner)
{
    KLT_U64 used = 0, limit = 0, owned = 0, share = 0;
    bool fits_limit = false, fits_share = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        limit = m_limit;
        share = ShareOf(limit);
        auto it = owner.empty() ? m_owned.end() : m_owned.find(owner);
        owned = it == m_owned.end() ? 0 : it->second;
        // Subtracting after the comparison avoids unsigned wrap-around: with 90 of 100 used, 20
        // more fails as 20 > 10.
        fits_limit = m_used <= limit && bytes <= limit - m_used;
        fits_share = owner.empty() || (owned <= share && bytes <= share - owned);
        if (fits_limit && fits_share) {
            m_used += bytes;
            if (!owner.empty() && bytes)
                m_owned[owner] += bytes;
        }
        used = m_used;
    }
    if (fits_limit && fits_share) {
        Changed(used);
        return true;
    }
    char text[400];
    // Requests too big for the limit or the share come first, since waiting cannot help them; the
    // other two texts say to try again. With a limit of 100 MiB the share is 75, so an owner's
    // total of 80 gets the second text.
    if (total > limit)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, more than the request memory budget of %.1f MiB",
                      Mib(total), Mib(limit));
    else if (!fits_share && total > share)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, more than the %.1f MiB that the requests, "
                      "replies and report views of %s may hold of the request memory budget of %.1f MiB",
                      Mib(total), Mib(share), owner.c_str(), Mib(limit));
    else if (!fits_share)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, and the requests, replies and report views "
                      "of %s hold %.1f MiB of the %.1f MiB they may hold of the request memory budget of %.1f MiB; "
                      "try again later",
                      Mib(total), owner.c_str(), Mib(owned), Mib(share), Mib(limit));
    else
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, and requests, replies and report views "
                      "hold %.1f MiB of the request memory budget of %.1f MiB; try again later",
                      Mib(total), Mib(used), Mib(limit));
    if (why)
        *why = text;
    return false;
}

// Needs the owner named in Take, or that owner's count stays too high. Both counts stop at 0
// instead of wrapping.
void KLT_NetMemoryBudget::Give(KLT_U64 bytes, const std::string &owner)
{
    KLT_U64 used = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_used -= bytes <= m_used ? bytes : m_used;
        used = m_used;
        auto it = owner.empty() ? m_owned.end() : m_owned.find(owner);
        if (it != m_owned.end()) {
            it->second -= bytes <= it->second ? bytes : it->second;
            // Only owners that hold something stay in the map, so it does not grow with every
            // owner ever seen.
            if (it->second == 0)
                m_owned.erase(it);
        }
    }
    Changed(used);
}

// Null on refusal. The holders keep a plain pointer to the budget, which must outlive them.
std::shared_ptr<void> KLT_NetMemoryBudget::Hold(KLT_U64 bytes, std::string *why, const std::string &owner)
{
    // What the holders share: it gives the bytes back when the last of them goes.
    struct Held
    {
        Held(KLT_NetMemoryBudget *b, KLT_U64 n, const std::string &o) : budget(b), bytes(n), owner(o) {}
        // A copy would give the same bytes back twice.
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        ~Held() { budget->Give(bytes, owner); }
        KLT_NetMemoryBudget *budget;
        KLT_U64 bytes;
        std::string owner;
    };
    if (!Take(bytes, why, bytes, owner))
        return nullptr;
    try {
        return std::make_shared<Held>(this, bytes, owner);
    } catch (...) {
        // The bytes are booked but no Held exists to return them.
        Give(bytes, owner);
        throw;
    }
}

void KLT_NetMemoryCharge::Reset(KLT_NetMemoryBudget *budget, std::string owner)
{
    // Goes first, while m_budget and m_owner still name where the bytes were taken.
    Release();
    m_budget = budget;
    m_owner = std::move(owner);
    m_refusal.clear();
}

bool KLT_NetMemoryCharge::Take(KLT_U64 bytes, KLT_U64 total)
{
    if (IsRefused())
        return false;
    // Without a budget the bytes are merely counted. A total of 0 stands for what is held plus
    // this step.
    if (m_budget && !m_budget->Take(bytes, &m_refusal, total ? total : m_held + bytes, m_owner))
        return false;
    m_held += bytes;
    return true;
}

void KLT_NetMemoryCharge::Give(KLT_U64 bytes)
{
    // Capped at this charge's own bytes, so it cannot return what others hold.
    bytes = bytes <= m_held ? bytes : m_held;
    m_held -= bytes;
    if (m_budget && bytes)
        m_budget->Give(bytes, m_owner);
}

// The refusal text stays readable afterwards; Reset clears it.
void KLT_NetMemoryCharge::Release()
{
    Give(m_held);
}

KLT_NetChargedText::~KLT_NetChargedText()
{
    if (m_charge)
        m_charge->Give(m_charged);
}

KLT_NetChargedText::KLT_NetChargedText(KLT_NetChargedText &&other) noexcept
    : m_charge(other.m_charge), m_text(std::move(other.m_text)), m_charged(other.m_charged)
{
    // The bytes now belong to the new text; the old one's destructor must not return them too.
    other.m_charged = 0;
}

bool KLT_NetChargedText::Append(const std::string &lines)
{
    const size_t need = m_text.size() + lines.size();
    if (need > m_charged) {
        // Doubling keeps reallocations few: with 64 KiB charged and 70 KiB needed it takes 128
        // KiB. Old and new buffers exist together while the text moves, so both are charged until
        // the old share is given back. On refusal the text is unchanged.
        const size_t grown = std::max({need, 2 * m_charged, size_t(64) << 10});
        if (m_charge && !m_charge->Take(grown))
            return false;
        m_text.reserve(grown);
        if (m_charge)
            m_charge->Give(m_charged);
        m_charged = grown;
    }
    m_text.append(lines);
    return true;
}

std::string KLT_NetChargedText::Take()
{
    // Nothing is given back here: the bytes stay on the charge, as the text lives on with the
    // caller.
    m_charged = 0;
    return std::move(m_text);
}
