#include "KLT_SizeTreeWriter.h"

#include <cstring>
#include <new>

KLT_SizeTreeWriter::KLT_SizeTreeWriter(KLT_SizeTree *any_node)
    : m_context(any_node ? any_node->GetContext() : nullptr), m_cursor(m_context ? &m_context->arena : nullptr)
{
    if (m_context)
        m_context->activeWriters.fetch_add(1, std::memory_order_acq_rel);
}

KLT_SizeTreeWriter::~KLT_SizeTreeWriter()
{
    if (m_context)
        m_context->activeWriters.fetch_sub(1, std::memory_order_acq_rel);
}

tagKLT_SIZE_LIST_ITEM *KLT_SizeTreeWriter::NewItem(const char *name, size_t len)
{
    // A name is a terminated text: one holding a zero byte would be cut, so it is refused.
    if (!m_context || (name && std::memchr(name, 0, len)))
        return nullptr;
    void *memory = m_cursor.Allocate(sizeof(tagKLT_SIZE_LIST_ITEM), alignof(tagKLT_SIZE_LIST_ITEM));
    if (!memory)
        return nullptr;
    char *copy = m_cursor.CopyText(name ? name : "", name ? len : 0);
    if (!copy)
        return nullptr;
    auto *item = new (memory) tagKLT_SIZE_LIST_ITEM();
    item->name = copy;
    return item;
}

KLT_SizeTree *KLT_SizeTreeWriter::NewNode(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item)
{
    if (!m_context)
        return nullptr;
    void *memory = m_cursor.Allocate(sizeof(KLT_SizeTree), alignof(KLT_SizeTree));
    if (!memory)
        return nullptr;
    // Arena nodes are never destroyed one by one: they own nothing.
    auto *node = new (memory) KLT_SizeTree();
    node->InitChild(parent, item, m_context->nextTreeId.fetch_add(1, std::memory_order_relaxed));
    item->kind = KLT_SIZE_ITEM_DIR;
    item->subtree = node;
    return node;
}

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
    tagKLT_SIZE_LIST_ITEM *item = NewItem(name, len);
    if (!item)
        return nullptr;
    item->size.store(info.size, std::memory_order_relaxed);
    item->sizeOnDisk = info.sizeOnDisk;
    item->creationTime = info.creationTime;
    item->modificationTime = info.modificationTime;
    item->accessTime = info.accessTime;
    item->ownerId.store(info.ownerId, std::memory_order_relaxed);
    item->attributes = info.attributes;
    item->hardLinks = info.hardLinks;
    Publish(parent, item);
    parent->AddFileCount();
    for (KLT_SizeTree *n = parent; n; n = n->GetParentTree()) {
        n->AddTotalFiles();
        n->AddTotalSpace(space);
        if (tagKLT_SIZE_LIST_ITEM *own = n->GetOwnItem())
            own->size.fetch_add(space, std::memory_order_relaxed);
    }
    return item;
}

KLT_SizeTree *KLT_SizeTreeWriter::AddDirectory(KLT_SizeTree *parent, const char *name, size_t len,
                                               const KLT_SizeEntryInfo &info)
{
    if (!parent)
        return nullptr;
    tagKLT_SIZE_LIST_ITEM *item = NewItem(name, len);
    if (!item)
        return nullptr;
    item->sizeOnDisk = info.sizeOnDisk;
    item->creationTime = info.creationTime;
    item->modificationTime = info.modificationTime;
    item->accessTime = info.accessTime;
    item->ownerId.store(info.ownerId, std::memory_order_relaxed);
    item->attributes = info.attributes;
    item->hardLinks = info.hardLinks;
    KLT_SizeTree *node = NewNode(parent, item);
    if (!node)
        return nullptr;
    Publish(parent, item);
    for (KLT_SizeTree *n = parent; n; n = n->GetParentTree())
        n->AddTotalDirs();
    return node;
}
