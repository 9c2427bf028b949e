// Appending to a size tree, from one thread per writer.
//
// The scan engine opens one batched writer per worker thread on the report's root tree:
//
//     KLT_SizeTreeWriter writer(report->GetSizeTree(), 1);
//     KLT_SizeTree *dir = writer.AddDirectory(parent, name, len, info);
//     writer.AddFile(dir, name, len, info, counted_space);
//     writer.Flush(); // the directory is done
//
// Each call builds the entry (and a directory's node) in the writer's own arena cursor, then
// publishes it at the head of the parent's list with a release store, so another thread that
// walks the list from GetFirstItem sees it complete or not at all. Several writers may append
// to the same node. While any writer is open, SortItems and DeleteItem refuse, and the report
// must not be cleared or loaded.
//
// Counters. A writer adds each file's and directory's counts to the parent, every ancestor and
// their entries' sizes at once. A batched writer instead sums what it adds to one directory and
// adds the sums in one pass: at Flush, when it adds to another directory, every kFlushFiles
// files, and when it closes. The totals are exact once every writer has flushed or closed;
// meanwhile readers see them grow.
// A writer per directory (KLT_SIZE_WRITER_PER_DIRECTORY) batches the same way but adds the sums
// to the directory alone; FinishDirectory then adds a finished directory's totals to its parent
// once, so each counter is added to once per directory and no two threads share the top
// nodes' counters. The totals are exact once every directory has been finished, children
// before their parents; meanwhile a directory shows its own entries and its finished
// sub-directories.
#pragma once

#include "KLT_SizeTree.h"

#include <cstddef>

// The batching argument of KLT_SizeTreeWriter.
inline constexpr int KLT_SIZE_WRITER_IMMEDIATE = 0;
inline constexpr int KLT_SIZE_WRITER_BATCHED = 1;
inline constexpr int KLT_SIZE_WRITER_PER_DIRECTORY = 2;

class KLT_SizeTreeWriter
{
public:
    // Files that may wait in a writer's sums before they are added to the tree.
    static constexpr KLT_U32 kFlushFiles = 4096;

    // Opens a writer on the tree that the node belongs to; batched: see above.
    explicit KLT_SizeTreeWriter(KLT_SizeTree *any_node, int batched = 0);
    ~KLT_SizeTreeWriter();
    KLT_SizeTreeWriter(const KLT_SizeTreeWriter &) = delete;
    KLT_SizeTreeWriter &operator=(const KLT_SizeTreeWriter &) = delete;

    // 0 when the node belonged to no tree.
    int IsValid() const { return m_context ? 1 : 0; }

    // Appends a file: the parent's file count grows by 1; the parent and every ancestor count
    // one more file and `space` more bytes, and so do the sizes of their own entries (batched:
    // at the next flush). A further name of a hard-linked file (info.extraLink) counts nothing.
    // Null when memory is exhausted or the name holds a zero byte.
    tagKLT_SIZE_LIST_ITEM *AddFile(KLT_SizeTree *parent, const char *name, size_t len,
                                   const KLT_SizeEntryInfo &info, KLT_U64 space);
    // Appends a directory entry and its empty node, which is returned; the parent and every
    // ancestor count one more directory (batched: at the next flush). The entry's size follows
    // the files added below it.
    KLT_SizeTree *AddDirectory(KLT_SizeTree *parent, const char *name, size_t len, const KLT_SizeEntryInfo &info);
    // Adds the sums of a batched writer gathered since the last flush to the tree.
    void Flush();
    // Per-directory writers: the directory and all below it are done (its own sums flushed by
    // whichever writer added them): its totals go to its parent and its entry's size is set.
    void FinishDirectory(KLT_SizeTree *node);

    // ---- building blocks for loaders that set every counter themselves --------------------
    // A new unlinked entry of that kind with the facts of info and a copy of the name; null
    // when memory is exhausted or the name holds a zero byte. A directory entry then needs
    // NewNode.
    tagKLT_SIZE_LIST_ITEM *NewItem(const char *name, size_t len, const KLT_SizeEntryInfo &info, KLT_U8 kind);
    // Makes the node of a directory entry of parent and returns it; null for a file entry.
    KLT_SizeTree *NewNode(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item);
    // Links at the head of the parent's list: safe with other writers and readers.
    void Publish(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item);
    // Links at the tail of the parent's list; only when no other thread uses the node.
    void AppendExclusive(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item);

private:
    // Starts sums for node, flushing those of another directory first.
    void SumsFor(KLT_SizeTree *node)
    {
        if (m_sumNode != node) {
            Flush();
            m_sumNode = node;
        }
    }

    KLT_SizeTreeContext *m_context = nullptr;
    KLT_SizeArena::Cursor m_cursor;
    bool m_batched;
    bool m_perDirectory;
    KLT_SizeTree *m_sumNode = nullptr;
    KLT_U32 m_sumFiles = 0;
    KLT_U32 m_sumDirs = 0;
    KLT_U64 m_sumSpace = 0;
};
