#include "KLT_SizeArena.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

} // namespace

KLT_SizeArena::~KLT_SizeArena() { Reset(); }

void KLT_SizeArena::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Region &region : m_regions)
        ::munmap(region.memory, region.size);
    m_regions.clear();
    m_regions.shrink_to_fit();
    m_next = m_end = nullptr;
    m_growSize = kFirstRegionSize;
    m_handedOut.store(0, std::memory_order_relaxed);
    m_mapped.store(0, std::memory_order_relaxed);
}

char *KLT_SizeArena::Take(size_t size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    bool own_region = size > kRegionSize / 4;
    if (!own_region && m_next && size <= size_t(m_end - m_next)) {
        char *block = m_next;
        m_next += size;
        m_handedOut.fetch_add(size, std::memory_order_relaxed);
        return block;
    }
    try {
        m_regions.reserve(m_regions.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    size_t want = own_region ? RoundUp(size, 4096) : (size > m_growSize ? RoundUp(size, 4096) : m_growSize);
    void *p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    char *region = static_cast<char *>(p);
    m_regions.push_back({region, want});
    m_mapped.fetch_add(want, std::memory_order_relaxed);
    m_handedOut.fetch_add(size, std::memory_order_relaxed);
    if (own_region)
        return region;
    // The rest of the previous region stays untouched.
    if (m_growSize < kRegionSize)
        m_growSize *= 2;
    m_next = region + size;
    m_end = region + want;
    return region;
}

void *KLT_SizeArena::Cursor::Allocate(size_t size, size_t align)
{
    uintptr_t p = (reinterpret_cast<uintptr_t>(m_next) + (align - 1)) & ~uintptr_t(align - 1);
    char *start = reinterpret_cast<char *>(p);
    if (m_next && start <= m_end && size <= size_t(m_end - start)) {
        m_next = start + size;
        return start;
    }
    // Blocks are 16-aligned. A large request gets a block of its own; the current one stays.
    if (size > kBlockSize / 2)
        return m_arena->Take(RoundUp(size, 16));
    m_blockSize = m_blockSize ? (m_blockSize < kBlockSize ? m_blockSize * 2 : kBlockSize) : kFirstBlockSize;
    while (m_blockSize < size)
        m_blockSize *= 2;
    char *block = m_arena->Take(m_blockSize);
    if (!block)
        return nullptr;
    m_next = block + size;
    m_end = block + m_blockSize;
    return block;
}

char *KLT_SizeArena::Cursor::CopyText(const char *text, size_t len)
{
    char *copy = static_cast<char *>(Allocate(len + 1, 1));
    if (!copy)
        return nullptr;
    if (len)
        std::memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}
