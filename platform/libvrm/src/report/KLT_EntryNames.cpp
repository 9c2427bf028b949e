#include "KLT_EntryNames.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Names copied for a set are kept in blocks of this size (a name always fits one).
constexpr size_t kBlockSize = 64 * 1024;
static_assert(KLT_EntryNames::kMaxNameLength < kBlockSize);
constexpr size_t kFirstSlots = 16;
// A directory's set of at most this many slots is emptied for the next; a larger one goes.
constexpr size_t kKeptSlots = 4096;
// The largest set made at once for what a directory says it holds (64 MiB); beyond, it grows.
constexpr size_t kLargestPresize = size_t(1) << 23;
const char *const kNoMemory = "no memory for the entry names";

// Zeroed slots; false when memory is exhausted.
bool Allocate(std::unique_ptr<KLT_U64[]> *slots, size_t count)
{
    slots->reset(new (std::nothrow) KLT_U64[count]());
    return *slots != nullptr;
}

} // namespace

// An open-addressing set (linear probing, at most three quarters full) of names, each slot the
// name's address with the top 16 bits of its hash above it (user addresses take 47 bits).
// Names end with a zero byte (those of the tree's arena, and the copies kept here), so a slot
// holds no length. A directory opens with a small set; the set of a large one is let go.
struct KLT_EntryNames::Level
{
    static constexpr KLT_U64 kAddressBits = (KLT_U64(1) << 48) - 1;
    std::unique_ptr<KLT_U64[]> slots; // 0: free
    size_t window = 0;                // slots: a power of two, 0 before the first name
    size_t count = 0;
    KLT_U64 expected = 0; // the entries the set was made for
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t block = 0; // the block that copies go to, and where in it
    size_t at = 0;

    const char *Keep(const char *name, size_t len, KLT_U64 *bytes)
    {
        if (block < blocks.size() && at + len + 1 > kBlockSize) {
            ++block;
            at = 0;
        }
        if (block == blocks.size()) {
            std::unique_ptr<char[]> fresh(new (std::nothrow) char[kBlockSize]);
            if (!fresh)
                return nullptr;
            blocks.push_back(std::move(fresh));
            *bytes += kBlockSize;
        }
        char *copy = blocks[block].get() + at;
        std::memcpy(copy, name, len);
        copy[len] = 0;
        at += len + 1;
        return copy;
    }
};

KLT_EntryNames::KLT_EntryNames() = default;
KLT_EntryNames::~KLT_EntryNames() = default;

const char *KLT_EntryNames::Refuse(const char *name, size_t len)
{
    if (!name || len == 0 || len > kMaxNameLength)
        return "entry name length";
    if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))
        return "entry name \".\" or \"..\"";
    if (std::memchr(name, '/', len))
        return "entry name holds \"/\"";
    if (std::memchr(name, 0, len))
        return "entry name holds a zero byte";
    return nullptr;
}

KLT_EntryNames::Level &KLT_EntryNames::At(size_t depth)
{
    while (m_levels.size() <= depth)
        m_levels.push_back(std::make_unique<Level>());
    return *m_levels[depth];
}

void KLT_EntryNames::Open(size_t depth, KLT_U64 expected, KLT_U64 left, KLT_U64 room)
{
    Level &level = At(depth);
    // A set for the names the directory says it holds, when that fits the room: no growing.
    // The open directories above it have made theirs for some of the same entries left.
    for (size_t d = 1; d < depth && d < m_levels.size(); ++d)
        left -= std::min(left, m_levels[d]->expected);
    expected = std::min(expected, left);
    level.expected = expected;
    size_t want = kFirstSlots;
    while (want < kLargestPresize && want * 3 < expected * 4)
        want *= 2;
    if (want * sizeof(KLT_U64) > room)
        want = kFirstSlots;
    if (level.window > kKeptSlots || want > level.window) {
        m_bytes -= level.window * sizeof(KLT_U64);
        level.slots.reset();
        level.window = 0;
        if (want > kFirstSlots && Allocate(&level.slots, want)) {
            level.window = want;
            m_bytes += want * sizeof(KLT_U64);
        }
    } else if (level.count) {
        std::memset(level.slots.get(), 0, level.window * sizeof(KLT_U64));
    }
    level.count = 0;
    level.block = 0;
    level.at = 0;
}

bool KLT_EntryNames::Grow(Level &level)
{
    const size_t window = level.window ? level.window * 2 : kFirstSlots;
    std::unique_ptr<KLT_U64[]> slots;
    if (!Allocate(&slots, window))
        return false;
    for (size_t i = 0; i < level.window; ++i) {
        if (const KLT_U64 slot = level.slots[i]) {
            const char *name = reinterpret_cast<const char *>(slot & Level::kAddressBits);
            size_t at = XXH3_64bits(name, std::strlen(name)) & (window - 1);
            while (slots[at])
                at = (at + 1) & (window - 1);
            slots[at] = slot;
        }
    }
    m_bytes += (window - level.window) * sizeof(KLT_U64);
    level.slots = std::move(slots);
    level.window = window;
    return true;
}

const char *KLT_EntryNames::Add(size_t depth, const char *name, size_t len, bool copy)
{
    if (const char *why = Refuse(name, len))
        return why;
    Level &level = At(depth);
    if ((level.count + 1) * 4 > level.window * 3 && !Grow(level))
        return kNoMemory;
    const KLT_U64 hash = XXH3_64bits(name, len);
    const KLT_U64 tag = hash & ~Level::kAddressBits;
    const size_t mask = level.window - 1;
    size_t i = hash & mask;
    for (KLT_U64 slot; (slot = level.slots[i]) != 0; i = (i + 1) & mask) {
        const char *other = reinterpret_cast<const char *>(slot & Level::kAddressBits);
        if ((slot & ~Level::kAddressBits) == tag && std::memcmp(other, name, len) == 0 && other[len] == 0)
            return "entry name repeats in its directory";
    }
    const char *kept = copy ? level.Keep(name, len, &m_bytes) : name;
    if (!kept)
        return kNoMemory;
    const KLT_U64 address = reinterpret_cast<KLT_U64>(kept);
    if (address & ~Level::kAddressBits) {
        // An address above 48 bits (never given to a process that did not ask for one): the
        // check cannot keep it, so it refuses rather than pass a repeat by.
        return "entry name out of reach of the name check";
    }
    level.slots[i] = address | tag;
    ++level.count;
    return nullptr;
}

const char *KLT_EntryNames::AddWritten(size_t depth, const char *name)
{
    const size_t len = name ? std::strlen(name) : 0;
    if (depth > 0)
        return Add(depth, name, len, false);
    return len == 0 || len > kMaxNameLength ? "entry name length" : nullptr;
}

const char *KLT_EntryNames::CheckDirectory(const KLT_SizeTree *node)
{
    const KLT_U64 items = node ? node->GetItemCount() : 0;
    Open(0, items, items, ~KLT_U64(0));
    for (const tagKLT_SIZE_LIST_ITEM *it = node ? node->GetFirstItem() : nullptr; it; it = it->next) {
        const char *name = it->GetName();
        if (const char *why = Add(0, name, name ? std::strlen(name) : 0, false))
            return why;
    }
    return nullptr;
}
