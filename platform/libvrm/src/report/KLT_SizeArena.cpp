/*
 * Hands out memory for size trees by bumping a pointer through large mapped regions, and frees it
 * only as a whole. A Cursor carves small allocations from its current block without locking; when
 * the block is used up it gets another from Take, which locks the arena and maps a region if the
 * current one has no room. Reset gives back the regions together: large totals go to a single
 * background thread, smaller ones are unmapped by the caller. Reset leaves blocks and cursors from
 * before the call pointing at released memory, so neither may be used afterwards.
 */
#include "KLT_SizeArena.h"

#include "KLT_LargeMemory.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <utility>

namespace {

// Works for any non-zero step, not only powers of two: RoundUp(5000, 4096) is 9095 / 4096 * 4096 =
// 8192. The sum must not overflow size_t.
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

using Regions = std::vector<std::pair<char *, size_t>>;

// Maps a region; one of whole huge pages is aligned to them and asks for huge pages.
char *MapRegion(size_t size) { return static_cast<char *>(KLT_MapMemory(size)); }

void Unmap(const Regions &regions)
{
    for (const auto &region : regions)
        KLT_UnmapMemory(region.first, region.second);
}

// The thread that unmaps freed arenas, started on first use. It is never destroyed: it may
// still wait for work when the process ends.
class RegionReleaser
{
public:
    static RegionReleaser &Get()
    {
        static RegionReleaser *releaser = new RegionReleaser();
        return *releaser;
    }

    // Takes over the regions. If the thread can't start or the queue can't grow, the caller unmaps
    // them here, after dropping the lock, and they are never counted as pending.
    void Release(Regions regions, KLT_U64 bytes)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_started) {
            try {
                std::thread(&RegionReleaser::Run, this).detach();
                m_started = true;
            } catch (const std::exception &) {
                hold.unlock();
                Unmap(regions); // no thread: here
                return;
            }
        }
        Batch batch{std::move(regions), bytes};
        try {
            m_queue.push_back(std::move(batch)); // unchanged when it throws
        } catch (const std::bad_alloc &) {
            hold.unlock();
            Unmap(batch.regions);
            return;
        }
        // Counted under the same lock as the push, so Run can't take the batch and subtract its
        // bytes before they were added.
        m_pending += bytes;
        m_work.notify_one();
    }

    KLT_U64 Pending()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pending;
    }

    // Also waits for the batch being unmapped, not just for an empty queue, because Run subtracts
    // bytes only after unmapping.
    void Wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_done.wait(hold, [this] { return m_pending == 0; });
    }

    void SetHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hook = std::move(hook);
    }

private:
    struct Batch
    {
        Regions regions;
        KLT_U64 bytes;
    };

    void Run()
    {
        for (;;) {
            Batch batch;
            std::function<void()> hook;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_work.wait(hold, [this] { return !m_queue.empty(); });
                batch = std::move(m_queue.front());
                m_queue.pop_front();
                hook = m_hook;
            }
            // Called without the lock, on a copy taken under it, so a slow hook blocks neither
            // Release nor Pending.
            if (hook)
                hook();
            Unmap(batch.regions);
            std::lock_guard<std::mutex> hold(m_lock);
            m_pending -= batch.bytes;
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work, m_done;
    std::deque<Batch> m_queue;
    KLT_U64 m_pending = 0;
    bool m_started = false;
    std::function<void()> m_hook;
};

} // namespace

KLT_SizeArena::~KLT_SizeArena() { Reset(); }

KLT_U64 KLT_SizeArena::GetPendingReleaseBytes()
{
    return RegionReleaser::Get().Pending();
}

void KLT_SizeArena::WaitForReleases()
{
    RegionReleaser::Get().Wait();
}

void KLT_SizeArena::SetReleaseHook(std::function<void()> hook)
{
    RegionReleaser::Get().SetHook(std::move(hook));
}

void KLT_SizeArena::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    KLT_U64 mapped = m_mapped.load(std::memory_order_relaxed);
    Regions regions;
    try {
        regions.reserve(m_regions.size());
        for (const Region &region : m_regions)
            regions.emplace_back(region.memory, region.size);
    } catch (const std::bad_alloc &) {
        regions.clear();
        for (const Region &region : m_regions)
            KLT_UnmapMemory(region.memory, region.size);
        // The regions are already gone and the list is empty, so the code below finds nothing to
        // unmap a second time.
        mapped = 0;
    }
    if (mapped >= kBackgroundRelease)
        RegionReleaser::Get().Release(std::move(regions), mapped);
    else
        Unmap(regions);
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
    // Room in the list is secured before mapping; the push_back below then can't throw and lose a
    // mapped region.
    try {
        m_regions.reserve(m_regions.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // A request above a quarter of kRegionSize gets its own region in whole 4096-byte steps, and
    // m_next stays where it was, so the current region remains in use.
    size_t want = own_region ? RoundUp(size, 4096) : (size > m_growSize ? RoundUp(size, 4096) : m_growSize);
    char *region = MapRegion(want);
    if (!region)
        return nullptr;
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
    // align must be a power of two. With m_next at address 13 and align 8, (13 + 7) & ~7 gives 16.
    // The result can lie past m_end, hence the order of the tests below.
    uintptr_t p = (reinterpret_cast<uintptr_t>(m_next) + (align - 1)) & ~uintptr_t(align - 1);
    char *start = reinterpret_cast<char *>(p);
    if (m_next && start <= m_end && size <= size_t(m_end - start)) {
        m_next = start + size;
        return start;
    }
    // Blocks are 16-aligned. A large request gets a block of its own; the current one stays.
    if (size > kBlockSize / 2)
        return m_arena->Take(RoundUp(size, 16));
    // Blocks start at kFirstBlockSize and double up to kBlockSize, so a cursor with little to
    // store takes little.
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
    // A null text is allowed when len is 0, since memcpy must not be given a null pointer even for
    // no bytes.
    if (len)
        std::memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}
