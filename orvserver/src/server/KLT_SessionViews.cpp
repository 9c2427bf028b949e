// Report views owned by sessions and held to the request memory budget.
#include "KLT_SessionViews.h"

#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportView.h"

int KLT_SessionViews::Add(KLT_U64 session, KLT_NetMemoryBudget *budget, const std::string &owner,
                          KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern,
                          KLT_U32 *view_id, std::string *why)
{
    // What the view may take is held before its records are copied, reckoned from every record
    // of the store, and brought down to its own records' once they are.
    auto memory = std::make_unique<KLT_NetMemoryCharge>(budget, owner);
    if (!memory->Take(KLT_SizeReportView::GetMemoryBound(m_store->GetReportIndex()->Count()))) {
        *why = memory->GetRefusal();
        return 0;
    }
    KLT_SizeReportView *view = nullptr;
    if (!m_store->AddReportView(reports_mode, filter_on, field, op, pattern, &view))
        return 0;
    const KLT_U64 bound = KLT_SizeReportView::GetMemoryBound(view->GetReports()->Count());
    if (bound <= memory->GetHeld()) {
        memory->Give(memory->GetHeld() - bound);
    } else if (!memory->Take(bound - memory->GetHeld(), bound)) {
        // The store gained records meanwhile.
        m_store->DeleteReportView(view->GetViewId());
        *why = memory->GetRefusal();
        return 0;
    }
    *view_id = view->GetViewId();
    m_views[*view_id] = View{session, std::move(memory)};
    return 1;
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
