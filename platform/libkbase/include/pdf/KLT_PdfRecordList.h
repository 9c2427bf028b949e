// A list of heap records that it owns: a copy of the list holds copies of the records, so no
// record is ever freed twice. Used by the PDF tables and charts for their cells and values.
#pragma once

#include "KLT_List.h"

#include <new>

template <class T> class KLT_PdfRecordList : public KLT_List<T *>
{
public:
    KLT_PdfRecordList() = default;
    ~KLT_PdfRecordList() override { DeleteRecords(); }
    KLT_PdfRecordList(const KLT_PdfRecordList &other) : KLT_List<T *>(other) { CloneRecords(); }
    KLT_PdfRecordList &operator=(const KLT_PdfRecordList &other)
    {
        if (this != &other) {
            DeleteRecords();
            KLT_List<T *>::operator=(other);
            CloneRecords();
        }
        return *this;
    }

    // Takes the record; it is freed when it cannot be added.
    int Append(T *record)
    {
        if (!record)
            return 0;
        if (!this->AddItemToTail(record)) {
            delete record;
            return 0;
        }
        return 1;
    }

    int DeleteRecords()
    {
        for (auto *it = this->GetHead(); it; it = it->next)
            delete it->GetValue();
        return this->Clear();
    }

private:
    // After a list copy the items point to the source's records: give each its own copy.
    void CloneRecords()
    {
        auto *it = this->GetHead();
        while (it) {
            auto *next = it->next;
            T *copy = new (std::nothrow) T(*it->GetValue());
            if (copy)
                it->SetValue(copy);
            else
                this->DeleteListItem(it);
            it = next;
        }
    }
};
