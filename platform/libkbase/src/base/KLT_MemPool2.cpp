/*
 * A page-based pool whose buffers can be released and used again. Each buffer follows a 4-byte
 * prefix with its length, which tells ReleaseBuffer the size class to file it under. AllocBuffer
 * first searches the released buffers of the class for the requested length and only then cuts a
 * new one from m_current. The released lists hold pointers into the pages and never own the
 * buffers, so Reset and ClearAll drop those lists together with the pages.
 */
#include "KLT_MemPool2.h"

#include "KLT_Report.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
const char kSource[] = "KLT_MemPool2";
// A macro and not a function, so that __LINE__ is the line of the place that reports.
#define POOL_LOG(...) KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, __VA_ARGS__)
} // namespace

// Reads the prefix that AllocBuffer wrote, so the pointer must be one that AllocBuffer returned.
KLT_U32 KLT_MemPool2::StoredLength(const unsigned char *buffer)
{
    // The prefix need not be aligned.
    KLT_U32 length = 0;
    std::memcpy(&length, buffer - sizeof length, sizeof length);
    return length;
}

int KLT_MemPool2::AddPage()
{
    auto *page = static_cast<tagKLT_MOSS_MEMPOOL2_PAGE *>(std::malloc(sizeof(tagKLT_MOSS_MEMPOOL2_PAGE)));
    if (!page) {
        POOL_LOG("Cannot alloc %ld bytes of memory", static_cast<long>(sizeof(tagKLT_MOSS_MEMPOOL2_PAGE)));
        return 0;
    }
    page->used = 0;
    page->free = KLT_MEMPOOL2_PAGE_SIZE;
    KLT_U32 id = 0;
    if (!m_pages.AddItemToTail(page, &id)) {
        std::free(page);
        POOL_LOG("Cannot alloc %ld bytes of memory", static_cast<long>(sizeof(KLT_ListItem<void *>)));
        return 0;
    }
    page->id = id;
    m_current = page;
    return 1;
}

unsigned char *KLT_MemPool2::AllocBuffer(KLT_U32 length)
{
    // Added in 64 bits because a length such as 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits and
    // pass. After this check the 32-bit sums below cannot wrap.
    if (static_cast<KLT_U64>(length) + 4 > KLT_MEMPOOL2_PAGE_SIZE) {
        POOL_LOG("KLT_MemPool2: Unsupported buffer length - %ld", static_cast<long>(length));
        return nullptr;
    }
    unsigned char *buffer = nullptr;
    if (GetReleasedBuffer(length, &buffer)) {
        ++m_reuseCount;
        // A reused buffer keeps its first length, which may be above the request: an 80-byte
        // request served by a 100-byte buffer adds 100. ReleaseBuffer subtracts the same stored
        // length, so the total stays balanced.
        m_allocated += StoredLength(buffer);
        return buffer;
    }
    if ((!m_current || m_current->free < length + 4) && !AddPage())
        return nullptr;
    unsigned char *prefix = m_current->data + m_current->used;
    std::memcpy(prefix, &length, sizeof length);
    m_allocated += length;
    m_current->used += length + 4;
    m_current->free -= length + 4;
    ++m_allocCount;
    return prefix + 4;
}

int KLT_MemPool2::AddReleasedPage(ReleasedList *list, tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE **page)
{
    // calloc matters here: a null slot means free, and count has to start at 0.
    auto *p = static_cast<tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE *>(std::calloc(1, sizeof(tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE)));
    KLT_U32 id = 0;
    if (!p || !list->AddItemToTail(p, &id)) {
        // Serves both failures, since free accepts a null pointer. The sizeof in the report does
        // not read p.
        std::free(p);
        POOL_LOG("Cannot alloc released buffer page (%ld)", static_cast<long>(sizeof(*p)));
        return 0;
    }
    p->id = id;
    *page = p;
    return 1;
}

int KLT_MemPool2::GetReleasedPage(ReleasedList *list, tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE **page)
{
    // Reuses the first page with a free slot, so a new one is made only when all pages of the list
    // are full.
    for (auto *it = list->GetHead(); it; it = it->next)
        if (it->GetValue()->count < 256) {
            *page = it->GetValue();
            return 1;
        }
    return AddReleasedPage(list, page);
}

int KLT_MemPool2::GetReleasedBuffer(KLT_U32 length, unsigned char **buffer)
{
    // Only this one class is searched; a larger buffer released in another class is not
    // considered.
    const KLT_U32 cls = SizeClass(length);
    ReleasedList *list = m_released[cls];
    if (!list)
        return 0;
    for (auto *it = list->GetHead(); it; it = it->next) {
        tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE *page = it->GetValue();
        for (KLT_U32 slot = 0; slot < 256; ++slot) {
            unsigned char *candidate = page->buffers[slot];
            // Taking buffers leaves holes, so empty slots are skipped rather than ending the
            // search. The length check is needed because the released buffer may be shorter than
            // the request.
            if (!candidate || StoredLength(candidate) < length)
                continue;
            page->buffers[slot] = nullptr;
            --page->count;
#ifndef NDEBUG
            m_releasedSet.erase(candidate);
#endif
            // An empty slot page is removed at once, and the list with its last page, so a list
            // left by this function has pages. The loop's iterator is invalid after this, which is
            // why the function returns without going on.
            if (page->count == 0) {
                list->DeleteItem(page->id);
                std::free(page);
                if (list->Count() == 0) {
                    delete list;
                    m_released[cls] = nullptr;
                }
            }
            *buffer = candidate;
            return 1;
        }
    }
    return 0;
}

// Files the buffer for reuse; its memory stays in the pool's page. A buffer must be released only
// once and not used afterwards. The set that detects a second release exists only in builds
// without NDEBUG. On failure the buffer is not filed and still counts as allocated.
int KLT_MemPool2::ReleaseBuffer(unsigned char *buffer)
{
    if (!buffer)
        return 0;
#ifndef NDEBUG
    if (m_releasedSet.count(buffer)) {
        POOL_LOG("KLT_MemPool2::ReleaseBuffer: buffer released twice.");
        return 0;
    }
#endif
    const KLT_U32 length = StoredLength(buffer);
    const KLT_U32 cls = SizeClass(length);
    if (!m_released[cls]) {
        m_released[cls] = new (std::nothrow) ReleasedList(0);
        if (!m_released[cls]) {
            POOL_LOG("Cannot alloc released buffer list (%ld)", static_cast<long>(cls));
            return 0;
        }
    }
    tagKLT_MOSS_MEMPOOL2_RELEASED_PAGE *page = nullptr;
    if (!GetReleasedPage(m_released[cls], &page))
        return 0;
    // GetReleasedPage returned a page with count below 256, so a free slot is found as long as
    // count matches the filled slots.
    for (KLT_U32 slot = 0; slot < 256; ++slot) {
        if (page->buffers[slot])
            continue;
        page->buffers[slot] = buffer;
        ++page->count;
        m_allocated -= length;
#ifndef NDEBUG
        m_releasedSet.insert(buffer);
#endif
        return 1;
    }
    POOL_LOG("KLT_MemPool2::ReleaseBuffer: internal error.");
    return 0;
}

// Counts the size classes that have a list and the slot pages in them, not the released buffers.
// Either output may be null.
int KLT_MemPool2::GetReleasedCounts(KLT_U32 *lists, KLT_U32 *pages) const
{
    KLT_U32 l = 0, p = 0;
    for (const ReleasedList *list : m_released)
        if (list) {
            ++l;
            p += list->Count();
        }
    if (lists)
        *lists = l;
    if (pages)
        *pages = p;
    return 1;
}

void KLT_MemPool2::FreeReleased()
{
    for (ReleasedList *&list : m_released) {
        if (!list)
            continue;
        // Frees the slot pages only; the buffers they point to belong to m_pages.
        for (auto *it = list->GetHead(); it; it = it->next)
            std::free(it->GetValue());
        delete list;
        list = nullptr;
    }
#ifndef NDEBUG
    m_releasedSet.clear();
#endif
}

// Frees pages from the tail back to keep, which itself stays. With null no tail matches, so the
// list is emptied.
void KLT_MemPool2::FreePagesAfter(KLT_ListItem<tagKLT_MOSS_MEMPOOL2_PAGE *> *keep)
{
    while (auto *tail = m_pages.GetTail()) {
        if (tail == keep)
            break;
        std::free(tail->GetValue());
        m_pages.DeleteListItem(tail);
    }
}

int KLT_MemPool2::Init()
{
    ClearAll();
    if (!AddPage())
        return 0;
    m_ready.Set();
    return 1;
}

int KLT_MemPool2::ClearAll()
{
    FreeReleased();
    FreePagesAfter(nullptr);
    // Page ids start over, as in a new pool.
    m_pages.SetNextItemId(m_pages.GetFirstItemId());
    m_current = nullptr;
    m_allocCount = m_reuseCount = 0;
    m_allocated = 0;
    m_ready.Reset();
    return 1;
}

int KLT_MemPool2::Reset()
{
    // The slots point into pages that are about to be freed or rewound. If they stayed,
    // AllocBuffer could hand out memory that is gone or overlaps a new buffer.
    FreeReleased();
    auto *first = m_pages.GetHead();
    FreePagesAfter(first);
    // An empty pool has no page to keep; m_current is then null and the next AllocBuffer adds one.
    m_current = first ? first->GetValue() : nullptr;
    if (m_current) {
        m_current->used = 0;
        m_current->free = KLT_MEMPOOL2_PAGE_SIZE;
    }
    m_allocCount = m_reuseCount = 0;
    m_allocated = 0;
    return 1;
}
