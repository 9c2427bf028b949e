/*
 * Fills a tree of directory sizes. AddFile() and AddDirectory() carve an item from the context's
 * arena, link it into the parent's list and add it to pending sums. Those sums belong to one
 * directory at a time, m_sumNode, and reach the tree in Flush(). In the per-directory mode Flush()
 * credits that directory alone, and FinishDirectory() must then carry its totals up, children
 * before parents. In the other modes Flush() walks up to the root itself.
 */
#include "KLT_SizeTreeWriter.h"

#include <cstring>
#include <new>

KLT_SizeTreeWriter::KLT_SizeTreeWriter(KLT_SizeTree *any_node, int batched)
    : m_context(any_node ? any_node->GetContext() : nullptr), m_cursor(m_context ? &m_context->arena : nullptr),
      m_batched(batched != KLT_SIZE_WRITER_IMMEDIATE), m_perDirectory(batched == KLT_SIZE_WRITER_PER_DIRECTORY)
{
    if (m_context)
        m_context->activeWriters.fetch_add(1, std::memory_order_acq_rel);
}

KLT_SizeTreeWriter::~KLT_SizeTreeWriter()
{
    // Pending sums go in before activeWriters drops, so a thread that sees the counter fall finds
    // them in the tree.
    Flush();
    if (m_context)
        m_context->activeWriters.fetch_sub(1, std::memory_order_acq_rel);
}

void KLT_SizeTreeWriter::Flush()
{
    KLT_SizeTree *node = m_sumNode;
    if (!node || (m_sumFiles == 0 && m_sumDirs == 0 && m_sumSpace == 0))
        return;
    if (m_sumFiles)
        node->AddFileCount(m_sumFiles);
    // Ancestors are left alone in this mode; FinishDirectory() brings them the totals later.
    if (m_perDirectory) {
        if (m_sumFiles)
            node->AddTotalFiles(m_sumFiles);
        if (m_sumDirs)
            node->AddTotalDirs(m_sumDirs);
        if (m_sumSpace)
            node->AddTotalSpace(m_sumSpace);
        m_sumFiles = m_sumDirs = 0;
        m_sumSpace = 0;
        return;
    }
    // Three files of 100 bytes in /a/b add 3 files and 300 bytes to b, a and the root, while the
    // file count above went to b alone.
    for (KLT_SizeTree *n = node; n; n = n->GetParentTree()) {
        if (m_sumFiles)
            n->AddTotalFiles(m_sumFiles);
        if (m_sumDirs)
            n->AddTotalDirs(m_sumDirs);
        if (m_sumSpace) {
            n->AddTotalSpace(m_sumSpace);
            // The item that stands for n in its parent's list carries the same space; a node
            // without such an item is skipped.
            if (tagKLT_SIZE_LIST_ITEM *own = n->GetOwnItem())
                own->size.fetch_add(m_sumSpace, std::memory_order_relaxed);
        }
    }
    m_sumFiles = m_sumDirs = 0;
    m_sumSpace = 0;
}

// Call this once for each node, after its subdirectories are finished: the totals are added to the
// parent, so a second call would count them twice. It suits the per-directory mode only, because
// the other modes have already credited the ancestors.
void KLT_SizeTreeWriter::FinishDirectory(KLT_SizeTree *node)
{
    if (!node)
        return;
    if (m_sumNode == node)
        Flush();
    KLT_U64 space = node->GetTotalSpace();
    if (tagKLT_SIZE_LIST_ITEM *own = node->GetOwnItem())
        own->size.store(space, std::memory_order_relaxed);
    KLT_SizeTree *parent = node->GetParentTree();
    if (!parent)
        return;
    if (KLT_U32 files = node->GetTotalFiles())
        parent->AddTotalFiles(files);
    if (KLT_U32 dirs = node->GetTotalDirs())
        parent->AddTotalDirs(dirs);
    if (space)
        parent->AddTotalSpace(space);
}

tagKLT_SIZE_LIST_ITEM *KLT_SizeTreeWriter::NewItem(const char *name, size_t len, const KLT_SizeEntryInfo &info, KLT_U8 kind)
{
    // A name is a terminated text: one holding a zero byte would be cut, so it is refused.
    if (!m_context || (name && std::memchr(name, 0, len)))
        return nullptr;
    if (!name)
        len = 0;
    // One block holds the item, a KLT_U64 for each fact present, a KLT_SizeTree for a directory,
    // then the name and its zero byte. The facts carry no tags, so their order below is part of
    // the layout.
    KLT_U8 layout = tagKLT_SIZE_LIST_ITEM::LayoutFor(info, kind);
    char *block = static_cast<char *>(m_cursor.Allocate(tagKLT_SIZE_LIST_ITEM::BlockSize(layout, kind, len), 8));
    if (!block)
        return nullptr;
    auto *item = new (block) tagKLT_SIZE_LIST_ITEM();
    item->kind = kind;
    item->layout = layout;
    item->size.store(info.size, std::memory_order_relaxed);
    item->ownerId.store(info.ownerId, std::memory_order_relaxed);
    item->attributes = info.attributes;
    item->hardLinks = info.hardLinks;
    item->SetExtraLink(kind == KLT_SIZE_ITEM_FILE && info.extraLink);
    auto *facts = reinterpret_cast<KLT_U64 *>(item + 1);
    if (layout & tagKLT_SIZE_LIST_ITEM::kHasSizeOnDisk)
        *facts++ = info.sizeOnDisk;
    if (layout & tagKLT_SIZE_LIST_ITEM::kHasModified)
        *facts++ = info.modificationTime;
    if (layout & tagKLT_SIZE_LIST_ITEM::kHasCreated)
        *facts++ = info.creationTime;
    if (layout & tagKLT_SIZE_LIST_ITEM::kHasAccessed)
        *facts++ = info.accessTime;
    if (kind == KLT_SIZE_ITEM_DIR)
        new (facts) KLT_SizeTree();
    char *copy = const_cast<char *>(item->GetName());
    if (len)
        std::memcpy(copy, name, len);
    copy[len] = 0;
    return item;
}

KLT_SizeTree *KLT_SizeTreeWriter::NewNode(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item)
{
    if (!m_context || !item)
        return nullptr;
    KLT_SizeTree *node = item->GetSubTree();
    if (node)
        node->InitChild(parent, item, m_context->nextTreeId.fetch_add(1, std::memory_order_relaxed));
    return node;
}

// Pushes at the head without a lock, so several writers can share a parent and the newest item
// comes first. Release order lets a reader that loads first with acquire see a filled item. A
// failed exchange reloads head, hence next is set on each try.
void KLT_SizeTreeWriter::Publish(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item)
{
    tagKLT_SIZE_LIST *list = parent->GetItemList();
    tagKLT_SIZE_LIST_ITEM *head = list->first.load(std::memory_order_relaxed);
    do {
        item->next = head;
    } while (!list->first.compare_exchange_weak(head, item, std::memory_order_release, std::memory_order_relaxed));
    if (!head)
        list->last.store(item, std::memory_order_relaxed);
    list->count.fetch_add(1, std::memory_order_relaxed);
}

// Keeps insertion order, but changes last->next without an exchange, so the caller must be the
// only writer of this list.
void KLT_SizeTreeWriter::AppendExclusive(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item)
{
    tagKLT_SIZE_LIST *list = parent->GetItemList();
    item->next = nullptr;
    tagKLT_SIZE_LIST_ITEM *last = list->last.load(std::memory_order_relaxed);
    if (last)
        last->next = item;
    else
        list->first.store(item, std::memory_order_release);
    list->last.store(item, std::memory_order_relaxed);
    list->count.fetch_add(1, std::memory_order_relaxed);
}

tagKLT_SIZE_LIST_ITEM *KLT_SizeTreeWriter::AddFile(KLT_SizeTree *parent, const char *name, size_t len,
                                                   const KLT_SizeEntryInfo &info, KLT_U64 space)
{
    if (!parent)
        return nullptr;
    tagKLT_SIZE_LIST_ITEM *item = NewItem(name, len, info, KLT_SIZE_ITEM_FILE);
    if (!item)
        return nullptr;
    Publish(parent, item);
    if (info.extraLink)
        return item; // counted under another name
    SumsFor(parent);
    // The totals grow by space, while the item itself shows info.size.
    m_sumSpace += space;
    if (++m_sumFiles >= kFlushFiles || !m_batched)
        Flush();
    return item;
}

KLT_SizeTree *KLT_SizeTreeWriter::AddDirectory(KLT_SizeTree *parent, const char *name, size_t len,
                                               const KLT_SizeEntryInfo &info)
{
    if (!parent)
        return nullptr;
    KLT_SizeEntryInfo facts = info;
    // The size starts at zero because the space of the contents is put there later.
    facts.size = 0;
    tagKLT_SIZE_LIST_ITEM *item = NewItem(name, len, facts, KLT_SIZE_ITEM_DIR);
    if (!item)
        return nullptr;
    // The subtree is set up before Publish(), since other threads can reach it from then on.
    KLT_SizeTree *node = NewNode(parent, item);
    Publish(parent, item);
    SumsFor(parent);
    ++m_sumDirs;
    if (!m_batched)
        Flush();
    return node;
}
