/*
 * Maps zeroed private memory directly from the system and gives it back. Sizes that are whole
 * multiples of KLT_HUGE_PAGE_SIZE are also aligned to it and marked for huge pages.
 */
#include "KLT_LargeMemory.h"

#include <cstdint>
#include <sys/mman.h>

void *KLT_MapMemory(size_t size)
{
    if (!size)
        return nullptr;
    bool huge = size % KLT_HUGE_PAGE_SIZE == 0;
    // One extra huge page leaves room to align. With H as that page size, a region starting at
    // 1.25 H is cut by 0.75 H in front and 0.25 H behind, so exactly size bytes remain for
    // KLT_UnmapMemory.
    size_t span = huge ? size + KLT_HUGE_PAGE_SIZE : size;
    void *p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    char *region = static_cast<char *>(p);
    if (!huge)
        return region;
    char *aligned = reinterpret_cast<char *>(
        (reinterpret_cast<uintptr_t>(region) + KLT_HUGE_PAGE_SIZE - 1) / KLT_HUGE_PAGE_SIZE * KLT_HUGE_PAGE_SIZE);
    if (aligned > region)
        ::munmap(region, size_t(aligned - region));
    if (region + span > aligned + size)
        ::munmap(aligned + size, size_t(region + span - aligned - size));
    ::madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}

void KLT_UnmapMemory(void *memory, size_t size)
{
    if (memory && size)
        ::munmap(memory, size);
}
