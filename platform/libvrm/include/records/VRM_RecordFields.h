// Accessor helpers shared by the records, commands and configurations.
//
// VRM_VALUE declares a member with a Get<Name>/Set<Name> pair; VRM_TEXT declares a fixed text
// array whose setter copies at most Size - 1 bytes (cut on a UTF-8 boundary) and always
// terminates; a null text stores the empty text. Both leave the class in private access.
//
// Every record lists its stored fields once, in VisitFields(v): v(name, member) for numbers and
// texts. The serialisation, the deep copies and the tests walk that one list, so a field that is
// added to a record is stored, copied and compared without further code.
#pragma once

#include "KLT_Text.h"
#include "KLT_Types.h"

#define VRM_VALUE(Type, Name)                                                                                          \
public:                                                                                                                \
    Type Get##Name() const { return m_##Name; }                                                                        \
    void Set##Name(Type value) { m_##Name = value; }                                                                   \
                                                                                                                       \
private:                                                                                                               \
    Type m_##Name{};

#define VRM_TEXT(Name, Size)                                                                                           \
public:                                                                                                                \
    const char *Get##Name() const { return m_##Name; }                                                                 \
    void Set##Name(const char *text) { KLT_StrCopy(m_##Name, text, Size); }                                            \
                                                                                                                       \
private:                                                                                                               \
    char m_##Name[Size] = {};

// Deletes the object when it is not null (the records' Destroy).
template <class T> inline void VRM_Destroy(T *object)
{
    if (object)
        object->Destroy();
}

#include <cstring>
#include <vector>

// Copies every field that a record lists in VisitFields from src to dst (same type).
struct VRM_FieldSpans
{
    std::vector<std::pair<const void *, size_t>> spans;
    template <class T> void operator()(const char *, T &v) { spans.emplace_back(&v, sizeof v); }
};

struct VRM_FieldApply
{
    const VRM_FieldSpans &from;
    size_t next = 0;
    template <class T> void operator()(const char *, T &v) { std::memcpy(static_cast<void *>(&v), from.spans[next++].first, sizeof v); }
};

template <class R> inline void VRM_CopyFields(R &dst, const R &src)
{
    if (&dst == &src)
        return;
    VRM_FieldSpans spans;
    const_cast<R &>(src).VisitFields(spans);
    VRM_FieldApply apply{spans};
    dst.VisitFields(apply);
}
