// Report views owned by sessions and held to the request memory budget.
#include "KLT_SessionViews.h"

#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportView.h"

#include <cstdio>

int KLT_SessionViews::Add(KLT_U64 session, KLT_NetMemoryBudget *budget, const std::string &owner,
                          KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern,
                          KLT_U32 *view_id, std::string *why)
{
    // What the view may take is held before its records are copied, reckoned from every record
    // of the store, and brought down to its own records' once they are.
    auto memory = std::make_unique<KLT_NetMemoryCharge>(budget, owner);
    auto take = [&](KLT_U64 bound) {
        const KLT_U64 more = bound - memory->GetHeld();
        if (!Fits(budget, bound, more, why))
            return false;
        if (memory->Take(more, bound))
            return true;
        *why = memory->GetRefusal();
        return false;
    };
    if (!take(KLT_SizeReportView::GetMemoryBound(m_store->GetReportIndex()->Count())))
        return 0;
    KLT_SizeReportView *view = nullptr;
    if (!m_store->AddReportView(reports_mode, filter_on, field, op, pattern, &view))
        return 0;
    const KLT_U64 bound = KLT_SizeReportView::GetMemoryBound(view->GetReports()->Count());
    if (bound <= memory->GetHeld()) {
        memory->Give(memory->GetHeld() - bound);
    } else if (!take(bound)) {
        // The store gained records meanwhile.
        m_store->DeleteReportView(view->GetViewId());
        return 0;
    }
    *view_id = view->GetViewId();
    m_held += memory->GetHeld();
    m_views[*view_id] = View{session, std::move(memory)};
    return 1;
}

bool KLT_SessionViews::Fits(KLT_NetMemoryBudget *budget, KLT_U64 total, KLT_U64 more, std::string *why) const
{
    const KLT_U64 limit = budget ? budget->GetLimit() : 0, half = limit / 2;
    if (!budget || (m_held <= half && more <= half - m_held))
        return true;
    const double mib = 1u << 20;
    char text[300];
    if (total > half)
        std::snprintf(text, sizeof text,
                      "it would take about %.1f MiB of memory, more than the %.1f MiB that report views may hold, "
                      "half of the request memory budget of %.1f MiB",
                      total / mib, half / mib, limit / mib);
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
    m_held -= it->second.memory->GetHeld();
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
        m_held -= it->second.memory->GetHeld();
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
