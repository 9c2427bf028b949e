/*
 * Keeps a record's date, time and two heap texts, and gives each copy of the record texts of its
 * own. The copy constructor and both setters go through CopyText, which turns a null or empty text
 * into null, so a null member stands for no text.
 */
#include "KLT_ProcessOp.h"

#include "KLT_Report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A heap copy of a non-empty text (masked when asked), or null; reports a failed allocation.
char *CopyText(const char *text, int mask, int line)
{
    if (!text || !*text)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (!copy) {
        KLT_GetReportFunction("platform/libvrm/KLT_ProcessOp", line)(KLT_LOG_ERROR, "Cannot alloc %ld bytes of memory - %ld",
                                                                     static_cast<long>(size), static_cast<long>(ENOMEM));
        return nullptr;
    }
    std::memcpy(copy, text, size);
    // Only ASCII letters are masked: "Ab-12" becomes "XX-12", with length, digits and punctuation
    // kept.
    if (mask)
        for (char *p = copy; *p; ++p)
            if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))
                *p = 'X';
    return copy;
}

} // namespace

KLT_ProcessOp::~KLT_ProcessOp()
{
    std::free(m_name);
    std::free(m_description);
}

// Both texts are duplicated, since each object frees its own; after a failed allocation that
// member is null and the rest is still copied.
KLT_ProcessOp::KLT_ProcessOp(const KLT_ProcessOp &other) : KLT_Object(other)
{
    KLT_StrCopy(m_Date, other.m_Date, sizeof m_Date);
    KLT_StrCopy(m_Time, other.m_Time, sizeof m_Time);
    m_name = CopyText(other.m_name, 0, __LINE__);
    m_description = CopyText(other.m_description, 0, __LINE__);
}

KLT_ProcessOp &KLT_ProcessOp::operator=(const KLT_ProcessOp &other)
{
    if (this != &other) {
        KLT_Object::operator=(other);
        KLT_StrCopy(m_Date, other.m_Date, sizeof m_Date);
        KLT_StrCopy(m_Time, other.m_Time, sizeof m_Time);
        // Mask 0 takes the text as other holds it, masked or not.
        SetName(other.m_name, 0);
        SetDescription(other.m_description);
    }
    return *this;
}

void KLT_ProcessOp::SetName(const char *name, int mask)
{
    char *copy = CopyText(name, mask, __LINE__); // before the free: name may be our own text
    std::free(m_name);
    m_name = copy;
}

void KLT_ProcessOp::SetDescription(const char *description)
{
    char *copy = CopyText(description, 0, __LINE__);
    std::free(m_description);
    m_description = copy;
}
