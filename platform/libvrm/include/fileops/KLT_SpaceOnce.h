// The space of the files a run meets, a hard-linked file's size once however many of its names
// it meets (as du counts it). Many threads count at once.
#pragma once

#include "KLT_FileIdSet.h"
#include "KLT_Types.h"

#include <atomic>

class KLT_SpaceOnce
{
public:
    // What a name counts for: its size, or 0 when its file was counted already. links: the
    // file's names as the walk saw them; a run that removes names may leave the last with one,
    // counted when the file had more.
    KLT_U64 Count(KLT_U64 dev, KLT_U64 ino, KLT_U32 links, KLT_U64 size)
    {
        if (links > 1) {
            if (!m_any.load(std::memory_order_relaxed))
                m_any.store(true, std::memory_order_release);
            return m_met.Insert(dev, ino) ? size : 0;
        }
        // Most files have one name: no look-up until some file had more.
        return m_any.load(std::memory_order_acquire) && m_met.Contains(dev, ino) ? 0 : size;
    }

    // Forgets every file (no thread may count meanwhile).
    void Clear()
    {
        m_met.Clear();
        m_any.store(false, std::memory_order_release);
    }

private:
    KLT_FileIdSet m_met;
    std::atomic<bool> m_any{false};
};
