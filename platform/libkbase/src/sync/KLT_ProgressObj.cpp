/*
 * Keeps a status number, a progress number and a status text that one thread can change while
 * others read or copy them. The numbers are atomics and the text has its own mutex, so a copied
 * object may combine values from slightly different moments.
 */
#include "KLT_ProgressObj.h"

#include "KLT_Text.h"

namespace {

// Snapshots handed out by KLT_StatusText::Get on this thread.
constexpr int kSnapshots = 8;
thread_local char t_snapshots[kSnapshots][KLT_STATUS_TEXT_SIZE];
thread_local int t_nextSnapshot = 0;

} // namespace

KLT_StatusText::KLT_StatusText(const KLT_StatusText &other)
{
    other.Copy(m_text, sizeof(m_text));
}

KLT_StatusText &KLT_StatusText::operator=(const KLT_StatusText &other)
{
    if (this != &other) {
        // The text goes through a local buffer so that the two locks are not held together; two
        // threads assigning a to b and b to a would otherwise deadlock.
        char copy[KLT_STATUS_TEXT_SIZE];
        other.Copy(copy, sizeof(copy));
        Set(copy);
    }
    return *this;
}

void KLT_StatusText::Set(const char *text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    KLT_StrCopy(m_text, text ? text : "", sizeof(m_text));
}

void KLT_StatusText::Copy(char *buffer, KLT_U32 size) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    KLT_StrCopy(buffer, m_text, size);
}

const char *KLT_StatusText::Get() const
{
    // The pointer stays good until the eighth later Get on this thread, which writes to the same
    // slot.
    char *snapshot = t_snapshots[t_nextSnapshot];
    t_nextSnapshot = (t_nextSnapshot + 1) % kSnapshots;
    Copy(snapshot, KLT_STATUS_TEXT_SIZE);
    return snapshot;
}

KLT_ProgressObjEx::KLT_ProgressObjEx()
{
    m_nValid = 1;
}

KLT_ProgressObjEx::KLT_ProgressObjEx(const KLT_ProgressObjEx &other)
    : KLT_ProgressObj(other), KLT_Object(other), m_status(other.m_status.load()), m_progress(other.m_progress.load()),
      m_text(other.m_text)
{
}

KLT_ProgressObjEx &KLT_ProgressObjEx::operator=(const KLT_ProgressObjEx &other)
{
    if (this != &other) {
        KLT_Object::operator=(other);
        m_status.store(other.m_status.load());
        m_progress.store(other.m_progress.load());
        m_text = other.m_text;
    }
    return *this;
}

KLT_ProgressObjEx::~KLT_ProgressObjEx() = default;
