// The size tree of a report: one KLT_SizeTree node per directory, holding the directory's
// entries (files and sub-directories) in a singly linked item list.
//
// Memory. Nodes, entries and names live in the arena of the tree's context (one per report);
// nothing is freed before the report is cleared, so a pointer to a node, an entry or a name
// stays valid while the report holds its content, also after DeleteItem. An entry is one
// block: a fixed head, then only the facts that differ from their default (see
// tagKLT_SIZE_LIST_ITEM), then a directory's node, then the name.
//
// Concurrency. Writers (KLT_SizeTreeWriter, one per thread) may append to any node while other
// threads read: an entry is fully written, with its sub-tree node, before it is linked at the
// head of its list with a release store; readers start a walk with GetFirstItem (acquire) and
// follow plain next pointers, which never change for a linked entry while writers run. Counters
// are atomics, read and written relaxed: a reader may see a value some updates old.
// SortItems and DeleteItem relink the list: they refuse while a writer of the tree is open, and
// their caller must make sure that no other thread walks the list meanwhile.
#pragma once

#include "KLT_SizeArena.h"
#include "KLT_Types.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

class KLT_SizeTree;

// Entry kinds.
inline constexpr KLT_U8 KLT_SIZE_ITEM_FILE = 0;
inline constexpr KLT_U8 KLT_SIZE_ITEM_DIR = 1;

// The facts of one entry (as the scanner found them, or as a report gives them back).
struct KLT_SizeEntryInfo
{
    KLT_U64 size = 0;
    KLT_U64 sizeOnDisk = 0;
    KLT_AbsTime creationTime = 0;
    KLT_AbsTime modificationTime = 0;
    KLT_AbsTime accessTime = 0;
    KLT_U32 ownerId = KLT_NO_ID;
    KLT_U32 attributes = 0;
    KLT_U32 hardLinks = 1;
    // A further name of a hard-linked file whose file and space are counted under another of
    // its names: an entry of its own that counts neither (only files have it).
    int extraLink = 0;
};

// One entry of a directory: a file, or a sub-directory with its node. Entries are made only by
// KLT_SizeTreeWriter::NewItem (or AddFile/AddDirectory), which sizes the block for the facts
// given: a size on disk of 0 or of whole 4 KiB blocks of a file's size, a creation or access
// time equal to the modification time and a modification time of 0 take no room.
struct tagKLT_SIZE_LIST_ITEM
{
    tagKLT_SIZE_LIST_ITEM *next = nullptr;
    // File size; for a directory the total space of its sub-tree.
    std::atomic<KLT_U64> size{0};
    std::atomic<KLT_U32> ownerId{KLT_NO_ID}; // id of the owner in the report's user list
    KLT_U32 attributes = 0;
    KLT_U32 hardLinks = 0;
    KLT_U8 kind = KLT_SIZE_ITEM_FILE; // fixed when the entry is made
    std::atomic<KLT_U8> filterMark{0}; // non-zero when the active file filter matched
    KLT_U8 layout = 0;                 // which facts follow the head (kHas... below)
    std::atomic<KLT_U8> extraLink{0};  // KLT_SizeEntryInfo::extraLink

    // Layout bits: the facts stored after the head, in this order, 8 bytes each.
    static constexpr KLT_U8 kHasSizeOnDisk = 1;
    static constexpr KLT_U8 kHasModified = 2;
    static constexpr KLT_U8 kHasCreated = 4;
    static constexpr KLT_U8 kHasAccessed = 8;
    static constexpr KLT_U8 kStoredMask = 15;
    // Not stored: the size on disk is the file's size rounded up to whole 4 KiB blocks (else 0).
    static constexpr KLT_U8 kBlockSizeOnDisk = 16;

    tagKLT_SIZE_LIST_ITEM *GetNext() const { return next; }
    inline KLT_SizeTree *GetSubTree() const;
    inline const char *GetName() const;
    int IsDirectory() const { return kind == KLT_SIZE_ITEM_DIR; }
    KLT_U64 GetSize() const { return size.load(std::memory_order_relaxed); }
    void SetSize(KLT_U64 value) { size.store(value, std::memory_order_relaxed); }
    KLT_U32 GetOwnerId() const { return ownerId.load(std::memory_order_relaxed); }
    void SetOwnerId(KLT_U32 id) { ownerId.store(id, std::memory_order_relaxed); }
    int GetFilterMark() const { return filterMark.load(std::memory_order_relaxed); }
    void SetFilterMark(int mark) { filterMark.store(mark ? 1 : 0, std::memory_order_relaxed); }
    // 1 for a further name of a hard-linked file: walks that count files and space pass it over.
    int IsExtraLink() const { return extraLink.load(std::memory_order_relaxed); }
    // Which name of a hard-linked file counts; the caller moves the counts of the directories.
    void SetExtraLink(int extra) { extraLink.store(extra ? 1 : 0, std::memory_order_relaxed); }
    KLT_U32 GetAttributes() const { return attributes; }
    KLT_U32 GetHardLinks() const { return hardLinks; }
    KLT_U64 GetSizeOnDisk() const
    {
        if (layout & kHasSizeOnDisk)
            return Fact(0);
        if (layout & kBlockSizeOnDisk)
            return (GetSize() + 4095) / 4096 * 4096;
        return 0;
    }
    KLT_AbsTime GetModificationTime() const { return (layout & kHasModified) ? Fact(Slot(kHasModified)) : 0; }
    // Where the entry keeps one (an entry made without it keeps none). The caller makes sure
    // that no other thread reads the entry meanwhile.
    void SetModificationTime(KLT_AbsTime time)
    {
        if (layout & kHasModified)
            reinterpret_cast<KLT_U64 *>(this + 1)[Slot(kHasModified)] = time;
    }
    KLT_AbsTime GetCreationTime() const
    {
        return (layout & kHasCreated) ? Fact(Slot(kHasCreated)) : GetModificationTime();
    }
    KLT_AbsTime GetAccessTime() const { return (layout & kHasAccessed) ? Fact(Slot(kHasAccessed)) : GetModificationTime(); }
    // All facts at once.
    KLT_SizeEntryInfo GetInfo() const;

    // ---- layout, for the writer ------------------------------------------------------------
    // The layout that stores info for an entry of that kind.
    static KLT_U8 LayoutFor(const KLT_SizeEntryInfo &info, KLT_U8 kind);
    // Bytes of an entry: head, facts, a directory's node and the terminated name.
    static size_t BlockSize(KLT_U8 layout, KLT_U8 kind, size_t name_len);
    // Bytes from the entry's start to its node (directories) or name (files).
    static size_t FactsEnd(KLT_U8 layout) { return sizeof(tagKLT_SIZE_LIST_ITEM) + 8 * Count(layout & kStoredMask); }

private:
    friend class KLT_SizeTreeWriter;
    tagKLT_SIZE_LIST_ITEM() = default;

    static size_t Count(unsigned bits) { return static_cast<size_t>(__builtin_popcount(bits)); }
    // Index of a stored fact among those stored.
    size_t Slot(KLT_U8 bit) const { return Count(layout & kStoredMask & (bit - 1)); }
    KLT_U64 Fact(size_t slot) const { return reinterpret_cast<const KLT_U64 *>(this + 1)[slot]; }
};
static_assert(sizeof(tagKLT_SIZE_LIST_ITEM) == 32, "entry head is 32 bytes");

// The item list of a node: newest entry first (appending pushes at the head), the oldest
// entry, and the entry count.
struct tagKLT_SIZE_LIST
{
    std::atomic<tagKLT_SIZE_LIST_ITEM *> first{nullptr};
    std::atomic<tagKLT_SIZE_LIST_ITEM *> last{nullptr};
    std::atomic<KLT_U32> count{0};

    tagKLT_SIZE_LIST() = default;
    tagKLT_SIZE_LIST(const tagKLT_SIZE_LIST &other) { *this = other; }
    tagKLT_SIZE_LIST &operator=(const tagKLT_SIZE_LIST &other)
    {
        first.store(other.first.load(std::memory_order_acquire), std::memory_order_release);
        last.store(other.last.load(std::memory_order_relaxed), std::memory_order_relaxed);
        count.store(other.count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
};

// What every node of one tree shares: the arena, the id counter and the open writers.
struct KLT_SizeTreeContext
{
    KLT_SizeArena arena;
    std::atomic<KLT_U32> nextTreeId{1}; // the root has id 0
    std::atomic<KLT_U32> activeWriters{0};
};

// A directory node. Nodes below the root live inside their directory entry's block and are
// never destroyed one by one: they own nothing.
class KLT_SizeTree
{
public:
    KLT_SizeTree() = default;
    KLT_SizeTree(const KLT_SizeTree &other) { CopyFrom(other); }
    KLT_SizeTree &operator=(const KLT_SizeTree &other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    int IsValid() const { return 1; }

    // ---- item list ----------------------------------------------------------------------
    tagKLT_SIZE_LIST *GetItemList() { return &m_itemList; }
    const tagKLT_SIZE_LIST *GetItemList() const { return &m_itemList; }
    tagKLT_SIZE_LIST_ITEM *GetFirstItem() const { return m_itemList.first.load(std::memory_order_acquire); }
    KLT_U32 GetItemCount() const { return m_itemList.count.load(std::memory_order_relaxed); }

    // The first entry whose name equals the text byte for byte; 0 when there is none.
    int GetItem(const char *name, tagKLT_SIZE_LIST_ITEM **out) const;
    // Entries of this node and of every node below it.
    KLT_U32 CalcTotalItems() const;

    // ---- counters -----------------------------------------------------------------------
    KLT_U32 GetActionCount() const { return Load(m_actionCount); }
    void SetActionCount(KLT_U32 n) { Store(m_actionCount, n); }
    // Adds 1 to this node and every ancestor.
    void AddActionCount();
    KLT_U32 GetFileCount() const { return Load(m_fileCount); }
    void SetFileCount(KLT_U32 n) { Store(m_fileCount, n); }
    void AddFileCount(KLT_U32 n = 1) { m_fileCount.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetTotalDirs() const { return Load(m_totalDirs); }
    void SetTotalDirs(KLT_U32 n) { Store(m_totalDirs, n); }
    void AddTotalDirs(KLT_U32 n = 1) { m_totalDirs.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetTotalFiles() const { return Load(m_totalFiles); }
    void SetTotalFiles(KLT_U32 n) { Store(m_totalFiles, n); }
    void AddTotalFiles(KLT_U32 n = 1) { m_totalFiles.fetch_add(n, std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() const { return Load(m_totalSpace); }
    void SetTotalSpace(KLT_U64 n) { Store(m_totalSpace, n); }
    void AddTotalSpace(KLT_U64 n) { m_totalSpace.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetFilterItems() const { return Load(m_filterItems); }
    void SetFilterItems(KLT_U32 n) { Store(m_filterItems, n); }
    void AddFilterItems(KLT_U32 n) { m_filterItems.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetFilterFiles() const { return Load(m_filterFiles); }
    void SetFilterFiles(KLT_U32 n) { Store(m_filterFiles, n); }
    void AddFilterFiles(KLT_U32 n) { m_filterFiles.fetch_add(n, std::memory_order_relaxed); }
    KLT_U64 GetFilterSpace() const { return Load(m_filterSpace); }
    void SetFilterSpace(KLT_U64 n) { Store(m_filterSpace, n); }
    void AddFilterSpace(KLT_U64 n) { m_filterSpace.fetch_add(n, std::memory_order_relaxed); }

    // ---- identity -----------------------------------------------------------------------
    // The name of the node's entry; null at the root.
    const char *GetName() const { return m_ownItem ? m_ownItem->GetName() : nullptr; }
    KLT_U32 GetTreeId() const { return m_treeId; }
    void SetTreeId(KLT_U32 id) { m_treeId = id; }
    KLT_SizeTree *GetParentTree() const { return m_parent; }
    void SetParentTree(KLT_SizeTree *parent) { m_parent = parent; }
    int IsRootTree() const { return m_parent ? 0 : 1; }
    KLT_U32 GetScanUpdateId() const { return Load(m_scanUpdateId); }
    void SetScanUpdateId(KLT_U32 id) { Store(m_scanUpdateId, id); }
    // Depth below the root (the root is 0).
    KLT_U32 CalcLevel() const { return m_level; }
    // This node's entry in its parent's list; null at the root.
    tagKLT_SIZE_LIST_ITEM *GetOwnItem() const { return m_ownItem; }
    KLT_SizeTreeContext *GetContext() const { return m_context; }

    // ---- tree operations ----------------------------------------------------------------
    // The full path: the names from the top entry down, joined by "/". The root gives "".
    // Raw bytes; 0 when the buffer is too small (nothing is cut).
    int BuildFullName(char *buffer, KLT_U32 size, KLT_U32 *length) const;
    // The full path as BuildFullName gives it, of any length.
    std::string GetFullPath() const;
    // The full path for display: invalid UTF-8 shown as U+FFFD; a path too long for the buffer
    // keeps its start and its end around "...", never cutting a character; length in characters.
    int BuildFullNameEx(char *buffer, KLT_U32 size, KLT_U32 *length) const;
    // The tree ids from the top node down to this one, "%u/%u/..."; the root gives "0".
    int BuildFullId(char *buffer, KLT_U32 size, KLT_U32 *length) const;
    // The directory below this node at a path relative to it (at the root: a full path as
    // BuildFullName gives it). An empty path gives this node. Repeated and trailing "/" are
    // accepted.
    int GetDirectory(const char *path, KLT_SizeTree **out);
    // The node of that tree id in this node's sub-tree, this node included.
    int GetDirectoryById(KLT_U32 id, KLT_SizeTree **out);
    // Unlinks the first entry of that name and takes its files, space and directories off
    // this node's own counters (ancestors are the caller's business). The memory stays.
    int DeleteItem(const char *name);
    // The same for the entries of a list sorted by address, in one walk of the item list;
    // entries not in this node's list are left alone. The entries unlinked go to *removed (when
    // given); their number.
    KLT_U32 DeleteItems(const std::vector<tagKLT_SIZE_LIST_ITEM *> &sorted, std::vector<tagKLT_SIZE_LIST_ITEM *> *removed);
    // Reorders the item list: 0 space descending, 1 files descending, 2 space ascending,
    // 3 files ascending; with filtered non-zero the filter counters and marks count instead.
    // Equal keys keep name order (byte-wise).
    int SortItems(KLT_U32 mode, int filtered);

    // ---- used by writers and loaders ----------------------------------------------------
    // Makes this node the root of a tree held in the context.
    void InitRoot(KLT_SizeTreeContext *context);
    // Makes this node the sub-tree of an entry of parent.
    void InitChild(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item, KLT_U32 tree_id);
    // Empties the node (counters, list); identity links stay.
    void ResetContent();

private:
    template <class T> static T Load(const std::atomic<T> &a) { return a.load(std::memory_order_relaxed); }
    template <class T> static void Store(std::atomic<T> &a, T v) { a.store(v, std::memory_order_relaxed); }
    void CopyFrom(const KLT_SizeTree &other);
    int CheckNoWriters(const char *operation) const;
    // Unlinks it (after prev, or first) and takes it off the counters.
    void Unlink(tagKLT_SIZE_LIST_ITEM *prev, tagKLT_SIZE_LIST_ITEM *it);

    tagKLT_SIZE_LIST m_itemList;
    std::atomic<KLT_U64> m_totalSpace{0};
    std::atomic<KLT_U64> m_filterSpace{0};
    std::atomic<KLT_U32> m_actionCount{0};
    std::atomic<KLT_U32> m_fileCount{0};
    std::atomic<KLT_U32> m_totalDirs{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U32> m_filterItems{0};
    std::atomic<KLT_U32> m_filterFiles{0};
    std::atomic<KLT_U32> m_scanUpdateId{0};
    KLT_U32 m_treeId = 0;
    KLT_U32 m_level = 0;
    KLT_SizeTree *m_parent = nullptr;
    tagKLT_SIZE_LIST_ITEM *m_ownItem = nullptr;
    KLT_SizeTreeContext *m_context = nullptr;
};

// Of two names of one hard-linked file (the entries a and b of the nodes aDir and bDir), whether
// a is the one that counts the file: the one whose names, from the file's own up to the input,
// come first at the first that differs (bytes compared), or that lies nearer the input. It
// depends on the names alone, so that every scan of a tree, and a tree that lost the name that
// counted a file, count it under the same name.
bool KLT_LinkNameComesFirst(const tagKLT_SIZE_LIST_ITEM *a, const KLT_SizeTree *aDir, const tagKLT_SIZE_LIST_ITEM *b,
                            const KLT_SizeTree *bDir);

inline KLT_SizeTree *tagKLT_SIZE_LIST_ITEM::GetSubTree() const
{
    if (kind != KLT_SIZE_ITEM_DIR)
        return nullptr;
    const char *node = reinterpret_cast<const char *>(this) + FactsEnd(layout);
    return reinterpret_cast<KLT_SizeTree *>(const_cast<char *>(node));
}

inline const char *tagKLT_SIZE_LIST_ITEM::GetName() const
{
    size_t at = FactsEnd(layout) + (kind == KLT_SIZE_ITEM_DIR ? sizeof(KLT_SizeTree) : 0);
    return reinterpret_cast<const char *>(this) + at;
}
