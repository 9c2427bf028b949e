// Report views owned by sessions and held to the request memory budget.
#include "KLT_SessionViews.h"

#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportView.h"

#include <cstdio>
#include <utility>

namespace {

// A heap block of that many bytes as the allocator hands it out: with its header, in steps of 16.
constexpr KLT_U64 Block(KLT_U64 bytes)
{
    return (bytes + sizeof(void *) + 15) / 16 * 16;
}

} // namespace

KLT_U64 KLT_SessionViews::GetMemoryBound(KLT_U32 reports, const std::string &owner)
{
    // Besides the view, its entry here (a node of the map: four words, then the entry) and its
    // charge, with a copy of the owner's name where the name does not fit in the charge itself.
    constexpr KLT_U64 kept = Block(4 * sizeof(void *) + sizeof(std::pair<const KLT_U32, View>)) +
                             Block(sizeof(KLT_NetMemoryCharge));
    constexpr size_t kInPlace = 15; // the characters a std::string keeps without a block of its own
    return KLT_SizeReportView::GetMemoryBound(reports) + kept + (owner.size() > kInPlace ? Block(owner.size() + 1) : 0);
}

int KLT_SessionViews::Add(KLT_U64 session, KLT_NetMemoryBudget *budget, const std::string &owner,
                          KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern,
                          KLT_U32 *view_id, std::string *why)
{
    // What the view may take is held before its records are copied, reckoned from the records
    // that match, and brought down to its own records' once they are copied.
    KLT_U32 matching = 0;
    {
        KLT_List<KLT_SizeReportInfo *> found; // the index's own records, not copies
        if (!m_store->GetReportIndex()->FilterReports(reports_mode, filter_on, field, op, pattern, &found))
            return 0;
        matching = found.Count();
    }
    auto memory = std::make_unique<KLT_NetMemoryCharge>(budget, owner);
    auto take = [&](KLT_U64 bound) {
        const KLT_U64 more = bound - memory->GetHeld();
        if (!Fits(budget, owner, bound, more, why))
            return false;
        if (memory->Take(more, bound))
            return true;
        *why = memory->GetRefusal();
        return false;
    };
    if (!take(GetMemoryBound(matching, owner)))
        return 0;
    // Once the store's count of ids has come round, an id that a view holds is passed over.
    KLT_List<KLT_Object *> *views = m_store->GetReportViews();
    KLT_U32 next = views->GetNextItemId();
    while (next == KLT_NO_ID || m_views.count(next))
        ++next;
    views->SetNextItemId(next);
    KLT_SizeReportView *view = nullptr;
    if (!m_store->AddReportView(reports_mode, filter_on, field, op, pattern, &view))
        return 0;
    const KLT_U64 bound = GetMemoryBound(view->GetReports()->Count(), owner);
    if (bound <= memory->GetHeld()) {
        memory->Give(memory->GetHeld() - bound);
    } else if (!take(bound)) {
        // The store gained records meanwhile.
        m_store->DeleteReportView(view->GetViewId());
        return 0;
    }
    *view_id = view->GetViewId();
    Tally(owner, memory->GetHeld(), true);
    m_views[*view_id] = View{session, std::move(memory)};
    return 1;
}

void KLT_SessionViews::Tally(const std::string &owner, KLT_U64 bytes, bool held)
{
    m_held = held ? m_held + bytes : m_held - bytes;
    KLT_U64 &own = m_heldBy[owner];
    own = held ? own + bytes : own - bytes;
    if (own == 0)
        m_heldBy.erase(owner);
}

bool KLT_SessionViews::Fits(KLT_NetMemoryBudget *budget, const std::string &owner, KLT_U64 total, KLT_U64 more,
                            std::string *why) const
{
    // All views at most half of the budget, one account's at most half of that.
    const KLT_U64 limit = budget ? budget->GetLimit() : 0, half = limit / 2, share = half / 2;
    auto held = m_heldBy.find(owner);
    const KLT_U64 own = held == m_heldBy.end() ? 0 : held->second;
    const bool fits_share = own <= share && more <= share - own;
    if (!budget || (fits_share && m_held <= half && more <= half - m_held))
        return true;
    const double mib = 1u << 20;
    char text[400];
    if (total > share)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, more than the %.1f MiB that the report views of %s "
                      "may hold, a quarter of the request memory budget of %.1f MiB",
                      total / mib, share / mib, owner.c_str(), limit / mib);
    else if (!fits_share)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, and the report views of %s hold %.1f MiB of the "
                      "%.1f MiB they may hold, a quarter of the request memory budget of %.1f MiB; try again later",
                      total / mib, owner.c_str(), own / mib, share / mib, limit / mib);
    else
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, and the report views of all sessions hold %.1f MiB "
                      "of the %.1f MiB they may hold, half of the request memory budget of %.1f MiB; try again later",
                      total / mib, m_held / mib, half / mib, limit / mib);
    *why = text;
    return false;
}

KLT_SizeReportView *KLT_SessionViews::Find(KLT_U64 session, KLT_U32 view_id) const
{
    auto it = m_views.find(view_id);
    KLT_SizeReportView *view = nullptr;
    if (it == m_views.end() || it->second.session != session || !m_store->GetReportView(view_id, &view))
        return nullptr;
    return view;
}

int KLT_SessionViews::Delete(KLT_U64 session, KLT_U32 view_id)
{
    auto it = m_views.find(view_id);
    if (it == m_views.end() || it->second.session != session)
        return 0;
    m_store->DeleteReportView(view_id);
    Tally(it->second.memory->GetOwner(), it->second.memory->GetHeld(), false);
    m_views.erase(it); // its memory given back
    return 1;
}

void KLT_SessionViews::EndSession(KLT_U64 session)
{
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (it->second.session != session) {
            ++it;
            continue;
        }
        m_store->DeleteReportView(it->first);
        Tally(it->second.memory->GetOwner(), it->second.memory->GetHeld(), false);
        it = m_views.erase(it);
    }
}

size_t KLT_SessionViews::Count(KLT_U64 session) const
{
    size_t n = 0;
    for (const auto &v : m_views)
        n += v.second.session == session ? 1 : 0;
    return n;
}
