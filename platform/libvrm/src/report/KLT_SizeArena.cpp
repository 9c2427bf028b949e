#include "KLT_SizeArena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

KLT_SizeArena::~KLT_SizeArena() { Reset(); }

void KLT_SizeArena::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Block &block : m_blocks) {
        if (block.mapped)
            ::munmap(block.memory, block.size);
        else
            std::free(block.memory);
    }
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_growSize = kFirstBlockSize;
    m_reserved.store(0, std::memory_order_relaxed);
}

char *KLT_SizeArena::NewBlock(size_t size, size_t *capacity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t want = size > m_growSize ? size : m_growSize;
    if (m_growSize < kBlockSize)
        m_growSize *= 2;
    try {
        m_blocks.reserve(m_blocks.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    want = (want + 4095) & ~size_t(4095);
    char *block = nullptr;
    bool mapped = want >= kMappedBlockSize;
    if (mapped) {
        void *p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        if (want >= 2 * 1024 * 1024)
            ::madvise(p, want, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        ::madvise(p, want, MADV_POPULATE_WRITE); // best effort: faults in later otherwise
#endif
        block = static_cast<char *>(p);
    } else {
        block = static_cast<char *>(std::aligned_alloc(16, want));
        if (!block)
            return nullptr;
    }
    m_blocks.push_back({block, want, mapped});
    m_reserved.fetch_add(want, std::memory_order_relaxed);
    *capacity = want;
    return block;
}

void *KLT_SizeArena::Cursor::Allocate(size_t size, size_t align)
{
    auto place = [&]() -> char * {
        if (!m_next)
            return nullptr;
        uintptr_t p = (reinterpret_cast<uintptr_t>(m_next) + (align - 1)) & ~uintptr_t(align - 1);
        char *start = reinterpret_cast<char *>(p);
        if (start > m_end || size > size_t(m_end - start))
            return nullptr;
        m_next = start + size;
        return start;
    };
    if (char *p = place())
        return p;
    size_t capacity = 0;
    // A large request gets a block of its own; the current block stays in use.
    if (size + align > kBlockSize / 4) {
        return m_arena->NewBlock(size + align, &capacity);
    }
    char *block = m_arena->NewBlock(size + align, &capacity);
    if (!block)
        return nullptr;
    m_next = block;
    m_end = block + capacity;
    return place();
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
