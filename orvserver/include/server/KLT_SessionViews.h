// The report views of the server's sessions. Each view belongs to the session that made it: that
// session alone finds, analyses, reads and deletes it (to any other its id is a missing view's),
// and it goes when that session ends. While it lives it holds, of the request memory budget
// under its account, what a view of its records may take (KLT_SizeReportView::GetMemoryBound),
// reckoned from the records that match its filter, and what the server keeps for it here. The
// views of all sessions together hold at most half of the budget, so that the other half stays for requests, and those of one account
// at most half of that, so that one account's views never shut the others out. An id that a
// view holds is never given to another while it lives. Used under the server's store lock; every
// session ends before the budget goes.
#pragma once

#include "KLT_NetMemoryBudget.h"
#include "KLT_Types.h"

#include <map>
#include <memory>
#include <string>

class KLT_SizeReportManager;
class KLT_SizeReportView;

class KLT_SessionViews
{
public:
    explicit KLT_SessionViews(KLT_SizeReportManager *store) : m_store(store) {}
    KLT_SessionViews(const KLT_SessionViews &) = delete;
    KLT_SessionViews &operator=(const KLT_SessionViews &) = delete;

    // A view of the store's matching records for the session, its memory taken of the budget
    // for the owner (a null budget: no bound); 0 with the reason when the budget has no room
    // for it, 0 with no reason when the store cannot make it.
    int Add(KLT_U64 session, KLT_NetMemoryBudget *budget, const std::string &owner, KLT_U32 reports_mode,
            int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern, KLT_U32 *view_id, std::string *why);
    // The session's view of that id, or null.
    KLT_SizeReportView *Find(KLT_U64 session, KLT_U32 view_id) const;
    // Deletes the session's view of that id; 0 when the session has none.
    int Delete(KLT_U64 session, KLT_U32 view_id);
    // Deletes every view of the session.
    void EndSession(KLT_U64 session);
    // The views that the session holds.
    size_t Count(KLT_U64 session) const;
    // What a view of that many records holds for the owner: the view once its hosts are
    // analysed (KLT_SizeReportView::GetMemoryBound), and what is kept for it here.
    static KLT_U64 GetMemoryBound(KLT_U32 reports, const std::string &owner);

private:
    // Whether `more` bytes for the owner, for a view that would then hold `total`, leave the
    // views within half of the budget and the owner's within half of that; the reason when not.
    bool Fits(KLT_NetMemoryBudget *budget, const std::string &owner, KLT_U64 total, KLT_U64 more,
              std::string *why) const;
    // Counts the bytes of the owner's view as held, or as given back.
    void Tally(const std::string &owner, KLT_U64 bytes, bool held);

    struct View
    {
        KLT_U64 session = 0;
        std::unique_ptr<KLT_NetMemoryCharge> memory;
    };

    KLT_SizeReportManager *m_store;
    std::map<KLT_U32, View> m_views; // by view id
    KLT_U64 m_held = 0;              // by all of them
    std::map<std::string, KLT_U64> m_heldBy; // by the views of each owner that holds any
};
