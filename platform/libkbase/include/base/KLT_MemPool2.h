// A pool of variable-length buffers (up to 16380 bytes) cut from 16384-byte pages. Each buffer
// carries a 32-bit length prefix, so it can be released from its address alone; released
// buffers are kept per size class ((length / 64) modulo 256) and handed out again to a request
// of that class that fits. Pages go back to the heap only at ClearAll, Reset or destruction.
// No lock: one thread uses a pool at a time. A debug build refuses a buffer released twice.
#pragma once

#include "KLT_List.h"
#include "KLT_MemPool.h"
#include "KLT_Types.h"

#ifndef NDEBUG
#include <unordered_set>
#endif

inline constexpr KLT_U32 KLT_MEMPOOL2_PAGE_SIZE = 16384;

struct tagKLT_MOSS_MEMPOOL2_PAGE
{
    unsigned char data[KLT_MEMPOOL2_PAGE_SIZE];
    KLT_U32 id;
    KLT_U32 used;
    KLT_U32 free;
};

struct tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE
{
    unsigned char *buffers[256];
    KLT_U32 count;
    KLT_U32 id;
};

class KLT_MemPool2 : public KLT_MemPool
{
public:
    static constexpr KLT_U32 kSizeClassWidth = 64;

    KLT_MemPool2() { m_nValid = m_ready.IsValid(); }
    ~KLT_MemPool2() override { ClearAll(); }
    // The pool owns its pages: it is not copied.
    KLT_MemPool2(const KLT_MemPool2 &) = delete;
    KLT_MemPool2 &operator=(const KLT_MemPool2 &) = delete;

    // Drops everything, adds a first page and signals Ready; 0 when no page can be had.
    int Init() override;
    // Frees every page and released list and zeroes the counters.
    int ClearAll() override;
    // Keeps the first page, emptied; frees the rest and forgets released buffers.
    int Reset() override;
    // A buffer of at least length bytes (a reused one may be longer); null when length + 4
    // exceeds a page or memory runs out.
    unsigned char *AllocBuffer(KLT_U32 length) override;
    // Keeps the buffer for reuse; 0 on failure (a debug build also refuses a buffer already
    // released).
    int ReleaseBuffer(unsigned char *buffer) override;
    KLT_U64 GetAllocatedLength() override { return m_allocated; }

    KLT_U32 GetAllocCount() const { return m_allocCount; }
    KLT_U32 GetReuseCount() const { return m_reuseCount; }
    KLT_U32 GetPageCount() const { return m_pages.Count(); }
    // Size classes holding a released list, and released pages over all of them. 1.
    int GetReleasedCounts(KLT_U32 *lists, KLT_U32 *pages) const;

    int AddPage();
    int GetReleasedBuffer(KLT_U32 length, unsigned char **buffer);
    using ReleasedList = KLT_List<tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE *>;
    int AddReleasedPage(ReleasedList *list, tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE **page);
    int GetReleasedPage(ReleasedList *list, tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE **page);

private:
    static KLT_U32 SizeClass(KLT_U32 length) { return (length / kSizeClassWidth) % 256; }
    static KLT_U32 StoredLength(const unsigned char *buffer);
    void FreeReleased();
    void FreePagesAfter(KLT_ListItem<tagKLT_MOSS_MEMPOOL2_PAGE *> *keep);

    ReleasedList *m_released[256] = {};
    KLT_List<tagKLT_MOSS_MEMPOOL2_PAGE *> m_pages;
    tagKLT_MOSS_MEMPOOL2_PAGE *m_current = nullptr;
    KLT_U32 m_allocCount = 0;
    KLT_U32 m_reuseCount = 0;
    KLT_U64 m_allocated = 0;
#ifndef NDEBUG
    std::unordered_set<const unsigned char *> m_releasedSet;
#endif
};
