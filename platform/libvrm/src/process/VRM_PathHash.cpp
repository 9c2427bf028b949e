/*
 * Maps paths to numeric ids and back. The texts live in large blocks that are only added to, and
 * the lookup tables hold pointers into those blocks, so a block must outlive the table entries
 * that refer to it. GetPathId hands out the next free id for an unknown path, AddPath records a
 * pair chosen by the caller, and both go through Insert, which stores the text and fills the
 * tables. A copy rebuilds its own tables by replaying the other object's blocks.
 */
#include "VRM_PathHash.h"

#include "KLT_Report.h"

#include <cstring>
#include <new>

namespace {

const char kSource[] = "platform/libvrm/VRM_PathHash";
constexpr size_t kBlockSize = 1 << 20;

} // namespace

VRM_PathHash::VRM_PathHash(const VRM_PathHash &other) : KLT_Object(other)
{
    CopyFrom(other);
}

VRM_PathHash &VRM_PathHash::operator=(const VRM_PathHash &other)
{
    if (this != &other) {
        FreeAll();
        KLT_Object::operator=(other);
        CopyFrom(other);
    }
    return *this;
}

VRM_PathHash::~VRM_PathHash() = default;

void VRM_PathHash::FreeAll()
{
    // The tables go first because their keys and values point into the blocks.
    m_byPath.clear();
    m_byDenseId.clear();
    m_bySparseId.clear();
    m_blocks.clear();
    m_nextId = 0;
    m_count = 0;
}

// Entries are stored as [u32 id][path][0], one after the other, so a copy can replay them in
// the order they were added.
void VRM_PathHash::CopyFrom(const VRM_PathHash &other)
{
    for (const Block &block : other.m_blocks) {
        size_t pos = 0;
        while (pos < block.used) {
            KLT_U32 id;
            // The id is read with memcpy because entries follow texts of varying length and need
            // not be aligned.
            std::memcpy(&id, block.data.get() + pos, sizeof(id));
            const char *path = block.data.get() + pos + sizeof(id);
            Insert(id, path);
            pos += sizeof(id) + std::strlen(path) + 1;
        }
    }
    // Insert does not move m_nextId, so it is taken over separately.
    m_nextId = other.m_nextId;
}

const char *VRM_PathHash::Store(KLT_U32 id, const char *path, size_t len)
{
    size_t need = sizeof(id) + len + 1;
    // An entry is not split over two blocks: "abc" needs 4 + 3 + 1 = 8 bytes, and if the last
    // block has fewer left, a new one is started. A path too long for the usual size gets a block
    // of its own length.
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < need) {
        Block block;
        block.size = need > kBlockSize ? need : kBlockSize;
        block.data.reset(new (std::nothrow) char[block.size]);
        if (!block.data)
            return nullptr;
        m_blocks.push_back(std::move(block));
    }
    Block &block = m_blocks.back();
    char *entry = block.data.get() + block.used;
    std::memcpy(entry, &id, sizeof(id));
    std::memcpy(entry + sizeof(id), path, len + 1);
    block.used += need;
    return entry + sizeof(id);
}

int VRM_PathHash::Insert(KLT_U32 id, const char *path)
{
    try {
        size_t len = std::strlen(path);
        const char *stored = Store(id, path, len);
        if (!stored)
            return 0;
        // After (5, "a") and (7, "a"), the path "a" still gives 5, while both ids give "a".
        m_byPath.emplace(std::string_view(stored, len), id); // an existing path keeps its first id
        // Dense ids go to a vector as long as it stays within a bound of the entry count.
        if (id < m_byDenseId.size() || id < 2ull * m_count + 4096) {
            if (id >= m_byDenseId.size())
                m_byDenseId.resize(static_cast<size_t>(id) + 1, nullptr);
            // An id may have gone to the sparse table while the bound was lower, so both tables
            // are checked and the first path of an id stays.
            if (!m_byDenseId[id] && !m_bySparseId.count(id))
                m_byDenseId[id] = stored;
        } else if (!(id < m_byDenseId.size() && m_byDenseId[id])) {
            m_bySparseId.emplace(id, stored);
        }
        ++m_count;
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

KLT_U32 VRM_PathHash::GetPathId(const char *path)
{
    if (!path)
        return KLT_NO_ID;
    auto found = m_byPath.find(std::string_view(path));
    if (found != m_byPath.end())
        return found->second;
    if (m_nextId == KLT_NO_ID || !Insert(m_nextId, path)) {
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "VRM_PathHash::GetPathId: cannot add path to the hash");
        return KLT_NO_ID;
    }
    // The id is used up only after the insert succeeded.
    return m_nextId++;
}

int VRM_PathHash::AddPath(KLT_U32 id, const char *path)
{
    if (!path) {
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "VRM_PathHash::AddPath: cannot add path to the hash");
        return 0;
    }
    if (id == KLT_NO_ID || !Insert(id, path)) {
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "VRM_PathHash::AddPath: cannot add path ID to the hash");
        return 0;
    }
    // Keeps generated ids above those given by callers: after id 10, the next new path gets 11.
    if (m_nextId <= id)
        m_nextId = id + 1;
    return 1;
}

const char *VRM_PathHash::GetPath(KLT_U32 id) const
{
    if (id < m_byDenseId.size() && m_byDenseId[id])
        return m_byDenseId[id];
    auto found = m_bySparseId.find(id);
    return found != m_bySparseId.end() ? found->second : nullptr;
}
