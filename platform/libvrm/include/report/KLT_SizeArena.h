// Append-only memory for size trees: nodes, entries and names live in large blocks that are
// freed all at once. Several threads may allocate at the same time, each through its own
// KLT_SizeArena::Cursor, which takes whole blocks from the arena under its lock and then hands
// out memory without locking. Nothing is freed before Reset or destruction.
#pragma once

#include "KLT_Types.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

class KLT_SizeArena
{
public:
    // Blocks grow from the first size to the full size, so that small trees stay small; large
    // blocks are mapped with their pages populated at once (and huge pages where the system
    // offers them), which spares a page fault per 4 KiB when a large tree is loaded.
    static constexpr size_t kFirstBlockSize = 4 * 1024;
    static constexpr size_t kBlockSize = 4 * 1024 * 1024;
    static constexpr size_t kMappedBlockSize = 256 * 1024;

    KLT_SizeArena() = default;
    ~KLT_SizeArena();
    KLT_SizeArena(const KLT_SizeArena &) = delete;
    KLT_SizeArena &operator=(const KLT_SizeArena &) = delete;

    // A bump allocator owned by one thread. It keeps the arena alive only as long as the caller
    // keeps the arena; a cursor must not outlive a Reset of its arena.
    class Cursor
    {
    public:
        explicit Cursor(KLT_SizeArena *arena) : m_arena(arena) {}
        // Null when memory is exhausted. align is a power of two, at most 16.
        void *Allocate(size_t size, size_t align);
        // Copies len bytes and a terminating zero; null when memory is exhausted.
        char *CopyText(const char *text, size_t len);
        // Forget the current block (after the arena was reset).
        void Detach() { m_next = m_end = nullptr; }

    private:
        KLT_SizeArena *m_arena;
        char *m_next = nullptr;
        char *m_end = nullptr;
    };

    // Frees every block. No cursor, node or entry of this arena may be used afterwards.
    void Reset();
    // Bytes taken from the system for blocks.
    KLT_U64 GetReservedBytes() const { return m_reserved.load(std::memory_order_relaxed); }

private:
    // A new block of at least size bytes; null when the system has no memory.
    char *NewBlock(size_t size, size_t *capacity);

    std::mutex m_lock;
    struct Block
    {
        char *memory;
        size_t size;
        bool mapped;
    };
    std::vector<Block> m_blocks;
    size_t m_growSize = kFirstBlockSize;
    std::atomic<KLT_U64> m_reserved{0};
};
