// Appending to a size tree, from one thread per writer.
//
// The scan engine opens one writer per worker thread on the report's root tree:
//
//     KLT_SizeTreeWriter writer(report->GetSizeTree());
//     KLT_SizeTree *dir = writer.AddDirectory(parent, name, len, info);
//     writer.AddFile(dir, name, len, info, counted_space);
//
// Each call builds the entry (and a directory's node) in the writer's own arena cursor, then
// publishes it at the head of the parent's list with a release store, so another thread that
// walks the list from GetFirstItem sees it complete or not at all. Several writers may append
// to the same node. While any writer is open, SortItems and DeleteItem refuse, and the report
// must not be cleared or loaded. Counters of the parent and of every ancestor are updated with
// relaxed atomic additions, so the totals are exact once the writers are closed.
#pragma once

#include "KLT_SizeTree.h"

#include <cstddef>

// The facts of one entry as the scanner found them.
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
};

class KLT_SizeTreeWriter
{
public:
    // Opens a writer on the tree that the node belongs to.
    explicit KLT_SizeTreeWriter(KLT_SizeTree *any_node);
    ~KLT_SizeTreeWriter();
    KLT_SizeTreeWriter(const KLT_SizeTreeWriter &) = delete;
    KLT_SizeTreeWriter &operator=(const KLT_SizeTreeWriter &) = delete;

    // 0 when the node belonged to no tree.
    int IsValid() const { return m_context ? 1 : 0; }

    // Appends a file: the parent's file count grows by 1; the parent and every ancestor count
    // one more file and `space` more bytes, and so do the sizes of their own entries. Null when
    // memory is exhausted or the name holds a zero byte.
    tagKLT_SIZE_LIST_ITEM *AddFile(KLT_SizeTree *parent, const char *name, size_t len,
                                   const KLT_SizeEntryInfo &info, KLT_U64 space);
    // Appends a directory entry and its empty node, which is returned; the parent and every
    // ancestor count one more directory. The entry's size follows the files added below it.
    KLT_SizeTree *AddDirectory(KLT_SizeTree *parent, const char *name, size_t len, const KLT_SizeEntryInfo &info);

    // ---- building blocks for loaders that set every counter themselves --------------------
    // A new unlinked entry with a copy of the name; null when memory is exhausted or the name
    // holds a zero byte.
    tagKLT_SIZE_LIST_ITEM *NewItem(const char *name, size_t len);
    // A new node for a directory entry of parent (the entry's subtree is set).
    KLT_SizeTree *NewNode(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item);
    // Links at the head of the parent's list: safe with other writers and readers.
    void Publish(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item);
    // Links at the tail of the parent's list; only when no other thread uses the node.
    void AppendExclusive(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item);

private:
    KLT_SizeTreeContext *m_context = nullptr;
    KLT_SizeArena::Cursor m_cursor;
};
