// The space a run frees by taking names away (a delete, a move, the trash), where a file may
// have several names: a file's space leaves with its last name, once, and a file of which the
// run took some names while others remain is held by them. Many threads take names at once.
#pragma once

#include "KLT_Types.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>

class KLT_LinkedSpace
{
public:
    // A name the run took away from the file (unlinked, or moved out of its place); links: the
    // file's names as looked at right before. The file's size when that was its last name (once
    // a file), else 0. A file's names are counted against the links seen when the run first took
    // one of them, so that names taken at once by several threads, each seeing the others still
    // there, leave it at its last.
    KLT_U64 Take(KLT_U64 dev, KLT_U64 ino, KLT_U32 links, KLT_U64 size)
    {
        // Most files have one name: no look-up until the run took a name of one with more.
        if (links <= 1 && !m_any.load(std::memory_order_acquire))
            return size;
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_files.find(Key{dev, ino});
        if (it == m_files.end()) {
            if (links <= 1)
                return size;
            m_files.emplace(Key{dev, ino}, File{size, links, 1, false});
            m_any.store(true, std::memory_order_release);
            return 0;
        }
        File &f = it->second;
        ++f.taken;
        if (f.gone || (links > 1 && f.taken < f.links))
            return 0;
        f.gone = true;
        return f.size;
    }

    // The files of which the run took names while other names keep them, and their space.
    void Held(KLT_U64 *files, KLT_U64 *space) const
    {
        *files = 0;
        *space = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &[key, f] : m_files)
            if (!f.gone) {
                ++*files;
                *space += f.size;
            }
    }

    // Forgets every file (no thread may take names meanwhile).
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_files.clear();
        m_any.store(false, std::memory_order_release);
    }

private:
    struct Key
    {
        KLT_U64 dev, ino;
        bool operator==(const Key &o) const { return dev == o.dev && ino == o.ino; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const { return static_cast<size_t>(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev); }
    };
    struct File
    {
        KLT_U64 size;
        KLT_U32 links; // as first seen
        KLT_U32 taken; // names the run took
        bool gone;     // its last name went: its space counted
    };
    mutable std::mutex m_lock;
    std::unordered_map<Key, File, KeyHash> m_files;
    std::atomic<bool> m_any{false};
};
