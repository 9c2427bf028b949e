/*
 * Owns the change records of a report: the KLT_SizeChange objects are created and deleted here,
 * while the base list holds the nodes that point to them. Records are keyed by an id from
 * m_nextChangeId, which grows with each successful add and returns to 0 in ClearAll. Serialize
 * writes one child object per change, named by its id. Deserialize empties the list, reads the
 * children back under their stored ids and moves the counter past the highest one.
 */
#include "KLT_SizeChangeList.h"

#include "KLT_ConfigObj.h"
#include "KLT_Report.h"

#include <cinttypes>
#include <cstdio>
#include <new>

KLT_SizeChangeList::KLT_SizeChangeList() = default;

KLT_SizeChangeList::~KLT_SizeChangeList() { ClearAll(); }

int KLT_SizeChangeList::AddChange(KLT_SizeChange **out)
{
    auto *change = new (std::nothrow) KLT_SizeChange;
    // If either step fails, no node points to the object, so it is deleted here; delete on null
    // does nothing. A failed add uses up no id.
    if (!change || !AddItemToTail(change, m_nextChangeId)) {
        delete change;
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::AddChange: Cannot create change object");
        return 0;
    }
    change->SetChangeId(m_nextChangeId++);
    if (out)
        *out = change;
    return 1;
}

int KLT_SizeChangeList::GetChange(KLT_U32 id, KLT_SizeChange **out) const
{
    Item *item = GetListItem(id);
    if (!item)
        return 0;
    if (out)
        *out = item->GetValue();
    return 1;
}

int KLT_SizeChangeList::DeleteChange(KLT_U32 id)
{
    Item *item = GetListItem(id);
    if (!item) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::DeleteChange: Invalid change id - %" PRIu32, id);
        return 0;
    }
    // The pointer is read out first, because the node that holds it is gone after DeleteListItem.
    // The counter is not lowered, so a deleted id is not handed out again before the list is
    // cleared.
    KLT_SizeChange *change = item->GetValue();
    DeleteListItem(item);
    delete change;
    return 1;
}

int KLT_SizeChangeList::ClearAll()
{
    // Frees the records while the nodes still stand, so item->next stays readable; Clear then
    // drops the nodes.
    for (Item *item = GetHead(); item; item = item->next)
        delete item->GetValue();
    Clear();
    m_nextChangeId = 0;
    return 1;
}

int KLT_SizeChangeList::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Serialize: invalid config object");
        return 0;
    }
    for (Item *item = GetHead(); item; item = item->next) {
        KLT_SizeChange *change = item->GetValue();
        char name[16];
        std::snprintf(name, sizeof name, "%" PRIu32, change->GetChangeId());
        KLT_ConfigObj *child = obj->AddConfigObj(name);
        if (!child) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Serialize: Cannot create change config object");
            return 0;
        }
        if (!change->Serialize(child)) {
            // The half-written child leaves obj before it is deleted, so obj keeps no pointer to
            // freed memory. Children of earlier changes stay in obj.
            obj->DetachField(child);
            delete child;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Serialize: Cannot create change config object");
            return 0;
        }
    }
    return 1;
}

int KLT_SizeChangeList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Deserialize: invalid config object");
        return 0;
    }
    ClearAll();
    KLT_U32 next = 0;
    for (KLT_Field *field = obj->GetHead(); field; field = field->GetNext()) {
        if (!field->IsConfigObj())
            continue;
        auto *change = new (std::nothrow) KLT_SizeChange;
        if (!change) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Deserialize: Cannot create change object");
            // The changes read so far stay in the list, so the counter is set past them for a
            // later AddChange.
            m_nextChangeId = next;
            return 0;
        }
        change->Deserialize(static_cast<KLT_ConfigObj *>(field));
        KLT_U32 id = change->GetChangeId();
        if (id == KLT_NO_ID) {
            delete change;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Deserialize: Invalid change id - %" PRIu32, id);
            m_nextChangeId = next;
            return 0;
        }
        if (!AddItemToTail(change, id)) {
            delete change;
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeList::Deserialize: Cannot create change object");
            m_nextChangeId = next;
            return 0;
        }
        // Stored ids may come in any order: 0, 4, 2 take next to 1, 5 and 5, and the next
        // AddChange gets 5.
        if (id + 1 > next)
            next = id + 1;
    }
    m_nextChangeId = next;
    return 1;
}
