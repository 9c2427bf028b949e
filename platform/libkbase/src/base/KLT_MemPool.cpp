/*
 * Hands out buffers cut one after another from large pages, with no way to give back a single
 * buffer. AllocBuffer advances through m_current and calls AddPage when the rest is too short.
 * Reset keeps the first page for reuse, while ClearAll frees all pages; both end the life of every
 * buffer handed out before. m_pages holds only pointers, so each page is freed separately from its
 * list item.
 */
#include "KLT_MemPool.h"

#include "KLT_Report.h"

#include <cstdlib>

namespace {
const char kSource[] = "platform/libkbase/KLT_MemPool1";
}

void KLT_MemPool1::FreePages()
{
    for (auto *item = m_pages.GetHead(); item; item = item->next)
        std::free(item->GetValue());
    m_pages.Clear();
    m_current = nullptr;
    m_allocated = 0;
}

int KLT_MemPool1::AddPage()
{
    auto *page = static_cast<KLT_MemPage *>(std::malloc(sizeof(KLT_MemPage)));
    if (!page) {
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "Cannot alloc %ld bytes of memory",
                                                 static_cast<long>(sizeof(KLT_MemPage)));
        return 0;
    }
    page->used = 0;
    page->free = KLT_MEMPAGE_BUFFER_SIZE;
    KLT_U32 id = 0;
    // Until the list has taken the page nothing else refers to it, so a failure must free it here.
    if (!m_pages.AddItemToTail(page, &id)) {
        std::free(page);
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "Cannot alloc %ld bytes of memory",
                                                 static_cast<long>(sizeof(KLT_ListItem<KLT_MemPage *>)));
        return 0;
    }
    page->id = id;
    m_current = page;
    return 1;
}

unsigned char *KLT_MemPool1::AllocBuffer(KLT_U32 length)
{
    if (length > KLT_MEMPAGE_BUFFER_SIZE) {
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_MemPool1: Unsupported buffer length - %ld",
                                                 static_cast<long>(length));
        return nullptr;
    }
    // The unused end of the old page is left behind: with 100 bytes free, a request for 200 opens
    // a new page, and later requests do not return to those 100.
    if ((!m_current || m_current->free < length) && !AddPage())
        return nullptr;
    unsigned char *buffer = m_current->buffer + m_current->used;
    m_current->used += length;
    m_current->free -= length;
    m_allocated += length;
    return buffer;
}

int KLT_MemPool1::Init()
{
    // Makes a repeated Init start afresh; if AddPage then fails, the ready flag stays cleared.
    ClearAll();
    if (!AddPage())
        return 0;
    m_ready.Set();
    return 1;
}

int KLT_MemPool1::ClearAll()
{
    FreePages();
    m_pages.SetNextItemId(m_pages.GetFirstItemId());
    m_ready.Reset();
    return 1;
}

int KLT_MemPool1::Reset()
{
    auto *first = m_pages.GetHead();
    if (!first)
        return 1;
    // The page is freed before its list item, which holds the only pointer to it.
    while (m_pages.GetTail() != first) {
        std::free(m_pages.GetTail()->GetValue());
        m_pages.DeleteTailItem();
    }
    m_current = first->GetValue();
    m_current->used = 0;
    m_current->free = KLT_MEMPAGE_BUFFER_SIZE;
    m_allocated = 0;
    return 1;
}
