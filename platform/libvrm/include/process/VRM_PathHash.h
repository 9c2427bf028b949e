// Two-way map between path texts and 32-bit path ids, so that a path is stored once and
// referred to by its id. Both directions are hashed; the map only grows and ids are never
// reused. Paths are kept in large blocks, in the order they were added.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class VRM_PathHash : public KLT_Object
{
public:
    VRM_PathHash() { m_nValid = 1; }
    // Copies hold their own paths.
    VRM_PathHash(const VRM_PathHash &other);
    VRM_PathHash &operator=(const VRM_PathHash &other);
    ~VRM_PathHash() override;

    // The id of the path; a path not yet known is added under the next id. KLT_NO_ID for a
    // null path (nothing is added) or when the ids are used up.
    KLT_U32 GetPathId(const char *path);
    // Adds the path under the given id (no check for a path already present: the first entry
    // keeps answering GetPathId); the next id becomes id + 1 when it is not greater already.
    // 0 with a level-5 report for a null path or the id KLT_NO_ID.
    int AddPath(KLT_U32 id, const char *path);
    // The path of the id, or null.
    const char *GetPath(KLT_U32 id) const;
    // Number of entries added.
    KLT_U32 GetPathCount() const { return m_count; }
    KLT_U32 GetNextId() const { return m_nextId; }

private:
    const char *Store(KLT_U32 id, const char *path, size_t len);
    int Insert(KLT_U32 id, const char *path);
    void CopyFrom(const VRM_PathHash &other);
    void FreeAll();

    struct Block
    {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Block> m_blocks;
    std::unordered_map<std::string_view, KLT_U32> m_byPath;
    std::vector<const char *> m_byDenseId;               // ids below a bound that follows the count
    std::unordered_map<KLT_U32, const char *> m_bySparseId; // the others
    KLT_U32 m_nextId = 0;
    KLT_U32 m_count = 0;
};
