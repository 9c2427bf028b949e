// A list that owns its records: deleting the list or clearing it deletes them, and a copy holds
// copies of the records (made with the record's copy constructor), so no record is ever freed
// twice. Item ids and names are kept as the list template keeps them.
#pragma once

#include "KLT_List.h"

#include <new>

// Deletes every value of a list whose values are heap records it owns, then its items.
template <class R> void KLT_DeleteRecords(KLT_List<R *> &list)
{
    for (auto *it = list.GetHead(); it; it = it->next)
        delete it->GetValue();
    list.Clear();
}

// Appends a heap copy of the record under the name with the list's next id. Returns the copy,
// which the list owns (its id in *new_id), or null when nothing was added.
template <class R> R *KLT_AddRecordCopy(KLT_List<R *> &list, const R &record, const char *name, KLT_U32 *new_id)
{
    R *copy = new (std::nothrow) R(record);
    if (!copy || !list.AddItemToTail(copy, name, new_id)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

template <class R> class KLT_RecordList : public KLT_List<R *>
{
public:
    using Item = typename KLT_List<R *>::Item;

    KLT_RecordList() : KLT_List<R *>(0) {}
    ~KLT_RecordList() override { DeleteRecords(); }
    KLT_RecordList(const KLT_RecordList &other) : KLT_List<R *>(0) { CopyRecordsFrom(other); }
    KLT_RecordList &operator=(const KLT_RecordList &other)
    {
        if (this != &other) {
            DeleteRecords();
            CopyRecordsFrom(other);
        }
        return *this;
    }

    // Deletes every record and item; the next id starts again.
    void DeleteRecords() { KLT_DeleteRecords<R>(*this); }
    // Appends a record that the list then owns; 0 (and the record stays the caller's) on failure.
    int AddRecord(R *record, const char *name, KLT_U32 id)
    {
        return name ? this->AddItemToTail(record, name, id) : this->AddItemToTail(record, id);
    }

private:
    void CopyRecordsFrom(const KLT_RecordList &other)
    {
        this->m_nValid = other.m_nValid;
        for (Item *it = other.GetHead(); it; it = it->next) {
            R *copy = new (std::nothrow) R(*it->GetValue());
            if (!copy || !AddRecord(copy, it->GetName(), it->GetId())) {
                delete copy;
                this->m_nValid = 0;
                break;
            }
        }
        this->SetNextItemId(other.GetNextItemId());
    }
};
