// Memory pools that hand out many small buffers from 32 KB pages: no per-buffer header and no
// per-buffer release; pages go back all at once (ClearAll, Reset, destruction).
#pragma once

#include "KLT_List.h"
#include "KLT_Sync.h"
#include "KLT_Types.h"

class KLT_MemPool : public KLT_Object
{
public:
    KLT_MemPool() : m_ready(1, 0) {}
    // Signalled by Init, reset by ClearAll.
    KLT_Event *GetReady() { return &m_ready; }

    virtual int Init() = 0;
    virtual int ClearAll() = 0;
    virtual int Reset() = 0;
    virtual unsigned char *AllocBuffer(KLT_U32 length) = 0;
    virtual int ReleaseBuffer(unsigned char *buffer) = 0;
    virtual KLT_U64 GetAllocatedLength() = 0;

protected:
    KLT_Event m_ready;
};

inline constexpr KLT_U32 KLT_MEMPAGE_BUFFER_SIZE = 32768;

// One page: 32768 bytes of buffer space followed by its id, used and free byte counts.
struct KLT_MemPage
{
    unsigned char buffer[KLT_MEMPAGE_BUFFER_SIZE];
    KLT_U32 id;
    KLT_U32 used;
    KLT_U32 free;
};
static_assert(sizeof(KLT_MemPage) == 32780, "a page is 32780 bytes");

class KLT_MemPool1 : public KLT_MemPool
{
public:
    KLT_MemPool1() { m_nValid = m_ready.IsValid(); }
    ~KLT_MemPool1() override { FreePages(); }
    // The pool owns its pages: it is not copied.
    KLT_MemPool1(const KLT_MemPool1 &) = delete;
    KLT_MemPool1 &operator=(const KLT_MemPool1 &) = delete;

    // Drops every page, adds a first one and signals Ready; 0 when no page can be had.
    int Init() override;
    // Frees every page; the pool is empty until the next Init or AllocBuffer.
    int ClearAll() override;
    // Keeps the first page, emptied, and frees the others.
    int Reset() override;
    // Appends a new page and makes it current; 0 with a level-5 report when memory runs out.
    int AddPage();
    // A buffer of length bytes (at most 32768) from the current page, a new page when it has
    // too little room; null when the length is too large or no page can be had. Buffers follow
    // one another directly and are not aligned: use them for bytes and texts.
    unsigned char *AllocBuffer(KLT_U32 length) override;
    int ReleaseBuffer(unsigned char *) override { return 0; }
    KLT_U64 GetAllocatedLength() override { return m_allocated; }
    KLT_U32 GetPageCount() const { return m_pages.Count(); }
    KLT_MemPage *GetCurrentPage() const { return m_current; }

private:
    void FreePages();

    KLT_List<KLT_MemPage *> m_pages;
    KLT_MemPage *m_current = nullptr;
    KLT_U64 m_allocated = 0;
};
