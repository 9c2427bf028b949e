// Large memory straight from the kernel. A mapping of whole 2 MB huge pages is aligned to them and
// asks for huge pages: touching it faults once per 2 MB instead of once per 4 KB page, which is
// what fresh memory costs most of, above all on virtual machines. Pages never touched take no
// memory.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

inline constexpr size_t KLT_HUGE_PAGE_SIZE = 2 * 1024 * 1024;

// size rounded up to whole huge pages.
inline size_t KLT_HugePageRound(size_t size)
{
    return (size + KLT_HUGE_PAGE_SIZE - 1) / KLT_HUGE_PAGE_SIZE * KLT_HUGE_PAGE_SIZE;
}

// A zero-filled mapping of size bytes (huge pages when size is a multiple of them); nullptr when
// memory runs out.
void *KLT_MapMemory(size_t size);
void KLT_UnmapMemory(void *memory, size_t size);

// Memory for count items of a trivial type, left as it comes: arrays of a megabyte or more are
// mapped in huge pages, smaller ones come from the heap. Empty when memory runs out.
template <class T>
class KLT_LargeArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr size_t kMapFrom = 1024 * 1024;

    KLT_LargeArray() = default;
    explicit KLT_LargeArray(size_t count) : m_count(count)
    {
        size_t bytes = count * sizeof(T);
        if (bytes >= kMapFrom) {
            m_mapped = KLT_HugePageRound(bytes);
            m_items = static_cast<T *>(KLT_MapMemory(m_mapped));
            if (!m_items)
                m_mapped = 0;
        } else if (count) {
            m_items = new (std::nothrow) T[count];
        }
        if (!m_items)
            m_count = 0;
    }
    ~KLT_LargeArray() { Release(); }
    KLT_LargeArray(KLT_LargeArray &&other) noexcept { Swap(other); }
    KLT_LargeArray &operator=(KLT_LargeArray &&other) noexcept
    {
        KLT_LargeArray(std::move(other)).Swap(*this);
        return *this;
    }
    KLT_LargeArray(const KLT_LargeArray &) = delete;
    KLT_LargeArray &operator=(const KLT_LargeArray &) = delete;

    T *Get() const { return m_items; }
    size_t Count() const { return m_count; }
    T &operator[](size_t i) const { return m_items[i]; }
    void Release()
    {
        if (m_mapped)
            KLT_UnmapMemory(m_items, m_mapped);
        else
            delete[] m_items;
        m_items = nullptr;
        m_count = m_mapped = 0;
    }
    void Swap(KLT_LargeArray &other) noexcept
    {
        std::swap(m_items, other.m_items);
        std::swap(m_count, other.m_count);
        std::swap(m_mapped, other.m_mapped);
    }

private:
    T *m_items = nullptr;
    size_t m_count = 0;
    size_t m_mapped = 0; // bytes mapped; 0 for heap memory
};
