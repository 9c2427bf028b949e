// A set of (device, inode) pairs that many threads insert into: shards under their own locks,
// each an open-addressing table (one allocation, no node per id, freed at once). The walker
// keeps the directories and hard-linked files it met in it.
#pragma once

#include "KLT_Types.h"

#include <cstddef>
#include <mutex>
#include <vector>

class KLT_FileIdSet
{
public:
    // 1 when the id was not there before.
    int Insert(KLT_U64 dev, KLT_U64 ino)
    {
        KLT_U64 h = Hash(dev, ino);
        Shard &s = m_shards[h % kShards];
        std::lock_guard<std::mutex> lock(s.lock);
        if (dev == kEmpty && ino == kEmpty) {
            // The pair that marks a free slot is kept apart.
            bool added = !s.hasEmptyKey;
            s.hasEmptyKey = true;
            return added ? 1 : 0;
        }
        if ((s.count + 1) * 4 > s.table.size() * 3)
            Grow(s);
        size_t mask = s.table.size() - 1;
        for (size_t i = (h / kShards) & mask;; i = (i + 1) & mask) {
            Slot &slot = s.table[i];
            if (slot.dev == dev && slot.ino == ino)
                return 0;
            if (slot.dev == kEmpty && slot.ino == kEmpty) {
                slot.dev = dev;
                slot.ino = ino;
                ++s.count;
                return 1;
            }
        }
    }

    // 1 when the id is there.
    int Contains(KLT_U64 dev, KLT_U64 ino)
    {
        KLT_U64 h = Hash(dev, ino);
        Shard &s = m_shards[h % kShards];
        std::lock_guard<std::mutex> lock(s.lock);
        if (dev == kEmpty && ino == kEmpty)
            return s.hasEmptyKey ? 1 : 0;
        if (s.table.empty())
            return 0;
        size_t mask = s.table.size() - 1;
        for (size_t i = (h / kShards) & mask;; i = (i + 1) & mask) {
            const Slot &slot = s.table[i];
            if (slot.dev == dev && slot.ino == ino)
                return 1;
            if (slot.dev == kEmpty && slot.ino == kEmpty)
                return 0;
        }
    }

    // Empties the set (no thread may use it meanwhile).
    void Clear()
    {
        for (Shard &s : m_shards) {
            std::vector<Slot>().swap(s.table);
            s.count = 0;
            s.hasEmptyKey = false;
        }
    }

private:
    static constexpr unsigned kShards = 64;
    static constexpr KLT_U64 kEmpty = ~0ull;
    static constexpr size_t kFirstSlots = 16;

    struct Slot
    {
        KLT_U64 dev = kEmpty;
        KLT_U64 ino = kEmpty;
    };
    struct alignas(64) Shard
    {
        std::mutex lock;
        std::vector<Slot> table;
        size_t count = 0;
        bool hasEmptyKey = false;
    };

    static KLT_U64 Hash(KLT_U64 dev, KLT_U64 ino)
    {
        KLT_U64 h = ino * 0x9E3779B97F4A7C15ull ^ dev * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }

    static void Grow(Shard &s)
    {
        std::vector<Slot> old(s.table.empty() ? kFirstSlots : s.table.size() * 2);
        old.swap(s.table);
        size_t mask = s.table.size() - 1;
        for (const Slot &e : old) {
            if (e.dev == kEmpty && e.ino == kEmpty)
                continue;
            size_t i = (Hash(e.dev, e.ino) / kShards) & mask;
            while (!(s.table[i].dev == kEmpty && s.table[i].ino == kEmpty))
                i = (i + 1) & mask;
            s.table[i] = e;
        }
    }

    Shard m_shards[kShards];
};
