// Writes and reads the fields that a record lists in VisitFields as fields of a configuration
// object. Numbers are decimal text in the C locale; texts are stored whole.
//
// Reading is tolerant of missing fields (the record keeps its value, so files written before a
// field existed still load) and strict about malformed ones (a field that is present but not a
// number of the member's type, or a port above 65535, makes the read fail).
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

#include <cstring>

class VRM_FieldWriter
{
public:
    explicit VRM_FieldWriter(KLT_ConfigObj *obj) : m_obj(obj) {}
    bool Ok() const { return m_ok; }

    void operator()(const char *name, KLT_U32 &v) { Put(m_obj->AddField(name, v, 0)); }
    void operator()(const char *name, int &v) { Put(m_obj->AddField(name, v, 0)); }
    void operator()(const char *name, KLT_U64 &v) { Put(m_obj->AddField(name, v, 0)); }
    void operator()(const char *name, KLT_U16 &v) { Put(m_obj->AddField(name, static_cast<KLT_U32>(v), 0)); }
    void operator()(const char *name, double &v) { Put(m_obj->AddField(name, v, 0)); }
    template <size_t N> void operator()(const char *name, char (&text)[N]) { Put(m_obj->AddField(name, text, 0)); }

private:
    void Put(int result)
    {
        if (!result)
            m_ok = false;
    }
    KLT_ConfigObj *m_obj;
    bool m_ok = true;
};

class VRM_FieldReader
{
public:
    explicit VRM_FieldReader(const KLT_ConfigObj *obj) : m_obj(obj) {}
    bool Ok() const { return m_ok; }
    // Name of the first malformed field, or null.
    const char *BadField() const { return m_bad; }

    template <class T> void operator()(const char *name, T &v)
    {
        if (!m_obj->IsFieldExists(name))
            return;
        T value{};
        if (m_obj->GetField(name, &value))
            v = value;
        else
            Fail(name);
    }
    void operator()(const char *name, KLT_U16 &v)
    {
        if (!m_obj->IsFieldExists(name))
            return;
        KLT_U32 value = 0;
        if (m_obj->GetField(name, &value) && value <= 0xFFFFu)
            v = static_cast<KLT_U16>(value);
        else
            Fail(name);
    }
    template <size_t N> void operator()(const char *name, char (&text)[N])
    {
        if (!m_obj->IsFieldExists(name))
            return;
        if (!m_obj->GetField(name, text, N))
            Fail(name);
    }

private:
    void Fail(const char *name)
    {
        if (m_ok)
            m_bad = name;
        m_ok = false;
    }
    const KLT_ConfigObj *m_obj;
    bool m_ok = true;
    const char *m_bad = nullptr;
};

template <class R> inline int VRM_WriteFields(R &record, KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    VRM_FieldWriter w(obj);
    record.VisitFields(w);
    return w.Ok() ? 1 : 0;
}

template <class R> inline int VRM_ReadFields(R &record, const KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    VRM_FieldReader r(obj);
    record.VisitFields(r);
    return r.Ok() ? 1 : 0;
}

// A child object of that name, created when missing; null on failure.
inline KLT_ConfigObj *VRM_ChildObj(KLT_ConfigObj *obj, const char *name)
{
    KLT_ConfigObj *child = nullptr;
    if (obj->GetConfigObj(name, &child))
        return child;
    return obj->AddConfigObj(name);
}

// A whole decimal text as an unsigned 32-bit number.
inline bool VRM_ParseU32(const char *text, KLT_U32 *out)
{
    if (!text || !*text)
        return false;
    KLT_U64 v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<KLT_U64>(*p - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *out = static_cast<KLT_U32>(v);
    return true;
}

// A list of numbers with ids and optional names, as "Item" objects (Id, Value, Name).
inline int VRM_WriteNumberList(const KLT_List<KLT_U32> &list, KLT_ConfigObj *obj)
{
    for (auto *it = list.GetHead(); it; it = it->next) {
        KLT_ConfigObj *item = obj->AddConfigObj("Item");
        if (!item || !item->AddField("Id", it->GetId(), 0) || !item->AddField("Value", it->GetValue(), 0))
            return 0;
        if (it->GetName() && !item->AddField("Name", it->GetName(), 0))
            return 0;
    }
    return obj->AddField("NextId", list.GetNextItemId(), 0);
}

inline int VRM_ReadNumberList(KLT_ConfigObj *obj, KLT_List<KLT_U32> *list)
{
    KLT_List<KLT_U32> read(list->GetFirstItemId());
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *item = static_cast<KLT_ConfigObj *>(f);
        KLT_U32 id = 0, value = 0;
        KLT_Field *name = nullptr;
        if (!item->GetField("Id", &id) || !item->GetField("Value", &value))
            return 0;
        int ok = item->GetFieldByName("Name", &name) && !name->IsConfigObj()
                     ? read.AddItemToTail(value, name->GetValue() ? name->GetValue() : "", id)
                     : read.AddItemToTail(value, id);
        if (!ok)
            return 0;
    }
    KLT_U32 next = 0;
    if (obj->GetField("NextId", &next))
        read.SetNextItemId(next);
    *list = read;
    return 1;
}
