// What a loaded report takes in memory: the estimate made from a report file's counts before
// anything is built, and the budget that loads are held to.
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_System.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace {

// An entry takes its 32-byte head, at most four 8-byte facts and its name with a terminator,
// aligned to 8 bytes; every fact and every name byte beyond the first takes at least one byte
// of the decoded tree section as well, and each entry at least nine (a directory twenty, with
// its node). So an entry takes at most 64 bytes more than it decodes from, a directory its node
// besides, and a block that an entry does not fit any more leaves at most an eighth of the
// section unused. The section's length bounds the entries whatever the record claims.
constexpr KLT_U64 kEntryBytes = 64;
constexpr KLT_U64 kDirectoryBytes = sizeof(KLT_SizeTree);
constexpr KLT_U64 kSmallestEntryBytes = 9;
constexpr KLT_U64 kSmallestDirectoryBytes = 20;
// The decompression buffers, the stack of open directories, the root and arena blocks that are
// not full yet.
constexpr KLT_U64 kFixedBytes = 1ull << 20;
// A user: its record, its list item and the copy of its name.
constexpr KLT_U64 kUserBytes = sizeof(KLT_UserInfo) + 128;

std::atomic<KLT_U64> g_budget{0};
std::atomic<KLT_ReportMemory *> g_account{nullptr};

KLT_U64 SaturatingAdd(KLT_U64 a, KLT_U64 b)
{
    return a > ~KLT_U64(0) - b ? ~KLT_U64(0) : a + b;
}

KLT_U64 SaturatingMul(KLT_U64 a, KLT_U64 b)
{
    return b && a > ~KLT_U64(0) / b ? ~KLT_U64(0) : a * b;
}

} // namespace

KLT_U64 KLT_SizeReport::EstimateTreeMemory(KLT_U64 dirs, KLT_U64 files, KLT_U64 tree_bytes)
{
    const KLT_U64 entries = std::min(SaturatingAdd(dirs, files), tree_bytes / kSmallestEntryBytes);
    dirs = std::min(dirs, tree_bytes / kSmallestDirectoryBytes);
    KLT_U64 bytes = SaturatingAdd(tree_bytes, tree_bytes / 8);
    bytes = SaturatingAdd(bytes, SaturatingMul(entries, kEntryBytes));
    bytes = SaturatingAdd(bytes, SaturatingMul(dirs, kDirectoryBytes));
    return SaturatingAdd(bytes, kFixedBytes);
}

KLT_U64 KLT_SizeReport::EstimateUsersMemory(KLT_U64 users, KLT_U64 section_bytes)
{
    return SaturatingAdd(SaturatingMul(users, kUserBytes), section_bytes);
}

KLT_U64 KLT_SizeReport::EntriesWithin(KLT_U64 bytes)
{
    const KLT_U64 per_entry = kEntryBytes + kSmallestEntryBytes + kSmallestEntryBytes / 8;
    return bytes > kFixedBytes ? (bytes - kFixedBytes) / per_entry : 0;
}

void KLT_SizeReport::SetMemoryBudget(KLT_U64 bytes)
{
    g_budget.store(bytes, std::memory_order_relaxed);
}

KLT_U64 KLT_SizeReport::GetMemoryBudget()
{
    KLT_U64 bytes = g_budget.load(std::memory_order_relaxed);
    return bytes ? bytes : GetDefaultMemoryBudget();
}

void KLT_SizeReport::SetMemoryAccount(KLT_ReportMemory *account)
{
    g_account.store(account);
}

KLT_ReportMemory *KLT_SizeReport::GetMemoryAccount()
{
    return g_account.load();
}

KLT_U64 KLT_SizeReport::GetDefaultMemoryBudget()
{
    static const KLT_U64 budget = [] {
        KLT_U64 total = 0;
        if (!KLT_GetMemoryStatus(&total, nullptr, nullptr) || total == 0) {
            long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
            total = pages > 0 && size > 0 ? KLT_U64(pages) * KLT_U64(size) : KLT_U64(2) << 30;
        }
        return total / 2;
    }();
    return budget;
}
