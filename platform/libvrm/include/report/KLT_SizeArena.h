// Append-only memory for size trees: nodes, entries and names live in blocks that are freed
// all at once. Several threads may allocate at the same time, each through its own
// KLT_SizeArena::Cursor, which takes small blocks from the arena under its lock and then hands
// out memory without locking. Nothing is freed before Reset or destruction.
//
// The arena maps regions from the kernel, growing to kRegionSize, and cuts them into cursor
// blocks that grow to kBlockSize per cursor, so a thread's last, partly filled block costs little
// and a small tree stays small. Regions of whole huge pages are aligned to them and ask for huge
// pages: the workers of a scan then fault one page per 2 MB instead of 512, and do not contend
// for the lock of the page table that their small blocks share. Pages of a
// region that no block reached are never touched, so they take no memory. Giving tens of
// megabytes back to the system takes tens of milliseconds: the regions of a large arena are
// unmapped by a thread of the library, so that freeing a tree (often on the GUI thread) does
// not wait for it.
#pragma once

#include "KLT_Types.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class KLT_SizeArena
{
public:
    static constexpr size_t kFirstBlockSize = 4 * 1024;
    static constexpr size_t kBlockSize = 64 * 1024;
    static constexpr size_t kFirstRegionSize = 64 * 1024;
    static constexpr size_t kRegionSize = 4 * 1024 * 1024;
    // Arenas that mapped at least this much are unmapped by the library's thread.
    static constexpr size_t kBackgroundRelease = 1024 * 1024;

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
        void Detach()
        {
            m_next = m_end = nullptr;
            m_blockSize = 0;
        }

    private:
        KLT_SizeArena *m_arena;
        char *m_next = nullptr;
        char *m_end = nullptr;
        size_t m_blockSize = 0;
    };

    // Frees every region (a large arena's by the library's thread, later). No cursor, node or
    // entry of this arena may be used afterwards.
    void Reset();
    // Bytes of regions freed but not yet unmapped by the library's thread.
    static KLT_U64 GetPendingReleaseBytes();
    // Waits until the library's thread has unmapped every region freed so far.
    static void WaitForReleases();
    // Test hook: runs on the library's thread before it unmaps the regions of one arena.
    static void SetReleaseHook(std::function<void()> hook);
    // Bytes handed out as cursor blocks: the tree's memory, each cursor's unused rest included.
    KLT_U64 GetReservedBytes() const { return m_handedOut.load(std::memory_order_relaxed); }
    // Bytes of address space mapped for regions (untouched pages take no memory).
    KLT_U64 GetMappedBytes() const { return m_mapped.load(std::memory_order_relaxed); }

private:
    // size bytes (a multiple of 16) cut from the current region or a new one; null when the
    // system has no memory.
    char *Take(size_t size);

    struct Region
    {
        char *memory;
        size_t size;
    };

    std::mutex m_lock;
    std::vector<Region> m_regions;
    char *m_next = nullptr; // free part of the newest region
    char *m_end = nullptr;
    size_t m_growSize = kFirstRegionSize;
    std::atomic<KLT_U64> m_handedOut{0};
    std::atomic<KLT_U64> m_mapped{0};
};
