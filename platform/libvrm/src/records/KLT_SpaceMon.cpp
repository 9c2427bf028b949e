/*
 * Copies, edits, saves and restores disk space monitors, each with its own actions, and the list
 * that holds the monitors. Both lists hold pointers to heap records which this code frees itself,
 * so whatever is added is a copy made here. A new record gets its id from the list and stores it
 * as well; on reading, the stored id becomes the item's id again. The next free id travels with
 * the content, so that copying or reloading does not bring a deleted record's id back into use.
 */
#include "KLT_SpaceMon.h"
#include "KLT_RecordList.h"

#include "VRM_FieldIo.h"

#include <new>

namespace {

// Writes the fields of one visiting pass of a monitor.
struct SettingsOnly
{
    // A reference, so that reading through the wrapper fills the monitor itself. Passing the
    // wrapper instead of the monitor limits the field routines to what VisitSettings covers.
    KLT_SpaceMon &mon;
    template <class V> void VisitFields(V &v) { mon.VisitSettings(v); }
};

} // namespace

// The body relies on m_actions being constructed empty by then, because the assignment begins by
// clearing it.
KLT_SpaceMon::KLT_SpaceMon(const KLT_SpaceMon &other) : KLT_Object(other) { *this = other; }

KLT_SpaceMon &KLT_SpaceMon::operator=(const KLT_SpaceMon &other)
{
    // Without this test, assigning a monitor to itself would delete its actions before they could
    // be copied.
    if (this == &other)
        return *this;
    ClearActions();
    KLT_Object::operator=(other);
    auto &src = const_cast<KLT_SpaceMon &>(other);
    // Scalars and texts by value, actions as copies of their own.
    m_MonitorId = src.m_MonitorId;
    m_Enabled = src.m_Enabled;
    KLT_StrCopy(m_Path, src.m_Path, sizeof m_Path);
    m_Frequency = src.m_Frequency;
    m_AutoDisable = src.m_AutoDisable;
    m_MaxErrorCount = src.m_MaxErrorCount;
    m_reserved = src.m_reserved;
    m_Status = src.m_Status;
    m_RepStatus = src.m_RepStatus;
    KLT_StrCopy(m_StatusString, src.m_StatusString, sizeof m_StatusString);
    m_UpdateTime = src.m_UpdateTime;
    m_TotalDiskSpace = src.m_TotalDiskSpace;
    m_FreeDiskSpace = src.m_FreeDiskSpace;
    m_FreeSpacePercent = src.m_FreeSpacePercent;
    m_ErrorCount = src.m_ErrorCount;
    m_ReadOnly = src.m_ReadOnly;
    // Ids are passed on rather than drawn anew. An assignment cannot return an error, so a failed
    // copy marks the monitor invalid and stops; AddMonitor and SetContent test IsValid on their
    // copies for this reason.
    for (auto *it = other.m_actions.GetHead(); it; it = it->next) {
        auto *copy = new (std::nothrow) KLT_SpaceMonAction(*it->GetValue());
        if (!copy || !m_actions.AddItemToTail(copy, it->GetId())) {
            delete copy;
            m_nValid = 0;
            break;
        }
    }
    // The ids in use do not reveal the counter: with actions 1 and 2 left after 3 was deleted, the
    // next id is 4, not 3.
    m_actions.SetNextItemId(other.m_actions.GetNextItemId());
    return *this;
}

int KLT_SpaceMon::AddAction(const KLT_SpaceMonAction &action, KLT_U32 *id)
{
    auto *copy = new (std::nothrow) KLT_SpaceMonAction(action);
    if (!copy)
        return 0;
    KLT_U32 new_id = KLT_NO_ID;
    if (!m_actions.AddItemToTail(copy, &new_id)) {
        delete copy;
        return 0;
    }
    // The list chooses the id, so the record can receive it only after the insert. Deserialize
    // takes the item id from the record, so the two must agree.
    copy->SetActionId(new_id);
    if (id)
        *id = new_id;
    return 1;
}

int KLT_SpaceMon::DeleteAction(KLT_U32 id)
{
    auto *it = m_actions.GetListItem(id);
    if (!it)
        return 0;
    // The item holds only a pointer, so the action has to be deleted while the item can still lead
    // to it.
    delete it->GetValue();
    return m_actions.DeleteListItem(it);
}

void KLT_SpaceMon::ClearActions()
{
    KLT_DeleteRecords(m_actions);
}

// A nonzero with_state writes the full field set, otherwise only the settings go out. A return of
// 0 can leave obj partly filled.
int KLT_SpaceMon::Serialize(KLT_ConfigObj *obj, int with_state) const
{
    if (!obj)
        return 0;
    auto &self = const_cast<KLT_SpaceMon &>(*this);
    SettingsOnly settings{self};
    if (!(with_state ? VRM_WriteFields(self, obj) : VRM_WriteFields(settings, obj)))
        return 0;
    KLT_ConfigObj *actions = obj->AddConfigObj("Actions");
    if (!actions || !actions->AddField("NextActionId", m_actions.GetNextItemId(), 0))
        return 0;
    for (auto *it = m_actions.GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = actions->AddConfigObj("Action");
        if (!child || !VRM_WriteFields(*it->GetValue(), child))
            return 0;
    }
    return 1;
}

int KLT_SpaceMon::Deserialize(KLT_ConfigObj *obj, int with_state)
{
    if (!obj)
        return 0;
    // Everything is read into a scratch monitor first, so a malformed object leaves this one as it
    // was. Without with_state the scratch starts as a copy, which keeps the fields that
    // VisitSettings does not touch. Its actions are then dropped, because those in the object
    // replace them; an object with no Actions entry gives a monitor with no actions.
    KLT_SpaceMon read;
    if (!with_state)
        read = *this; // keep the measured state
    read.ClearActions();
    SettingsOnly settings{read};
    if (!(with_state ? VRM_ReadFields(read, obj) : VRM_ReadFields(settings, obj)))
        return 0;
    KLT_ConfigObj *actions = nullptr;
    KLT_U32 next = read.m_actions.GetFirstItemId();
    if (obj->GetConfigObj("Actions", &actions)) {
        for (KLT_Field *f = actions->GetHead(); f; f = f->GetNext()) {
            if (!f->IsConfigObj())
                continue;
            auto *action = new (std::nothrow) KLT_SpaceMonAction;
            // The id is known only once the fields are read, and a missing or repeated one must be
            // caught before the insert. Until AddItemToTail succeeds the action belongs to this
            // loop, so one delete serves all these failures.
            if (!action || !VRM_ReadFields(*action, static_cast<KLT_ConfigObj *>(f)) ||
                action->GetActionId() == KLT_NO_ID || read.m_actions.GetListItem(action->GetActionId()) ||
                !read.m_actions.AddItemToTail(action, action->GetActionId())) {
                delete action;
                return 0;
            }
            if (action->GetActionId() >= next)
                next = action->GetActionId() + 1;
        }
        // The larger value wins. With a first id of 1, actions 3 and 7 raise next to 8; a stored
        // 12 then replaces it, while a stored 5 is ignored because 7 is taken.
        KLT_U32 stored = 0;
        if (actions->GetField("NextActionId", &stored) && stored > next)
            next = stored;
    }
    read.m_actions.SetNextItemId(next);
    *this = read;
    return 1;
}

int KLT_SpaceMonList::AddMonitor(const KLT_SpaceMon &monitor, const char *name, KLT_U32 *id)
{
    // Only a null name falls back to the path. An empty name is refused, and so is a null name
    // with an empty path.
    const char *item_name = name ? name : monitor.GetPath();
    if (!item_name[0])
        return 0;
    auto *copy = new (std::nothrow) KLT_SpaceMon(monitor);
    if (!copy)
        return 0;
    KLT_U32 new_id = KLT_NO_ID;
    if (!copy->IsValid() || !AddItemToTail(copy, item_name, &new_id)) {
        delete copy;
        return 0;
    }
    copy->SetMonitorId(new_id);
    if (id)
        *id = new_id;
    return 1;
}

void KLT_SpaceMonList::ClearAll()
{
    KLT_DeleteRecords(*this);
}

int KLT_SpaceMonList::SetContent(const KLT_SpaceMonList *other)
{
    // Clearing first would destroy the source when both are the same list.
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    m_reserved = other->m_reserved;
    m_monitorsStatus = other->m_monitorsStatus;
    for (Item *it = other->GetHead(); it; it = it->next) {
        auto *copy = new (std::nothrow) KLT_SpaceMon(*it->GetValue());
        // Keeps the source's item ids, which match the ids inside the copied monitors. One failure
        // empties the list rather than leaving part of it.
        if (!copy || !copy->IsValid() || !AddItemToTail(copy, it->GetName() ? it->GetName() : "", it->GetId())) {
            delete copy;
            ClearAll();
            return 0;
        }
    }
    SetNextItemId(other->GetNextItemId());
    return 1;
}

int KLT_SpaceMonList::Serialize(KLT_ConfigObj *obj, int with_state) const
{
    if (!obj || !obj->AddField("MonitorsStatus", m_monitorsStatus, 0) || !obj->AddField("NextMonitorId", GetNextItemId(), 0))
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("SpaceMon");
        if (!child || !child->AddField("Name", it->GetName() ? it->GetName() : "", 0) ||
            !it->GetValue()->Serialize(child, with_state))
            return 0;
    }
    return 1;
}

int KLT_SpaceMonList::Deserialize(KLT_ConfigObj *obj, int with_state)
{
    if (!obj)
        return 0;
    // The status is checked before the list is cleared and stored only at the end, so a bad status
    // field leaves everything unchanged. A later failure leaves the list empty with its old
    // status.
    KLT_U32 status = m_monitorsStatus;
    if (obj->IsFieldExists("MonitorsStatus") && !obj->GetField("MonitorsStatus", &status))
        return 0;
    ClearAll();
    KLT_U32 next = GetFirstItemId();
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *child = static_cast<KLT_ConfigObj *>(f);
        char name[260] = {};
        child->GetField("Name", name, sizeof name);
        auto *mon = new (std::nothrow) KLT_SpaceMon;
        // The monitor is new, so without with_state its measured fields keep their initial values.
        bool ok = mon && mon->Deserialize(child, with_state);
        const char *item_name = name[0] ? name : (mon ? mon->GetPath() : "");
        ok = ok && item_name[0] && mon->GetMonitorId() != KLT_NO_ID && !GetListItem(mon->GetMonitorId()) &&
             AddItemToTail(mon, item_name, mon->GetMonitorId());
        if (!ok) {
            delete mon;
            ClearAll();
            return 0;
        }
        if (mon->GetMonitorId() >= next)
            next = mon->GetMonitorId() + 1;
    }
    // The next id as it was kept: a deleted monitor's id is not given again.
    KLT_U32 stored = 0;
    if (obj->GetField("NextMonitorId", &stored) && stored > next)
        next = stored;
    SetNextItemId(next);
    m_monitorsStatus = status;
    return 1;
}
