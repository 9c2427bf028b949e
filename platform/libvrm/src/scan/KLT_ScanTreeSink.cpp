/*
 * Turns what the directory walker finds into nodes of a size tree. The node made by OnDirectory is
 * the context that the walker hands back with that directory's entries and as the parent of its
 * sub-directories. One writer is made per worker, and each callback uses the writer of the worker
 * it runs on. A failed insertion is recorded as out of memory.
 */
#include "KLT_ScanTreeSink.h"

#include <linux/stat.h>
#include <sys/stat.h>

KLT_U32 KLT_ScanAttributes(const KLT_ScanEntry &e, int allocation_known)
{
    KLT_U32 a = 0;
    if ((e.mode & 0222) == 0)
        a |= KLT_FILE_ATTR_READONLY;
    if (e.name && e.name[0] == '.')
        a |= KLT_FILE_ATTR_HIDDEN;
    switch (e.type) {
    case KLT_SCAN_DIR: a |= KLT_FILE_ATTR_DIRECTORY; break;
    case KLT_SCAN_LINK: a |= KLT_FILE_ATTR_LINK; break;
    case KLT_SCAN_OTHER: a |= KLT_FILE_ATTR_SYSTEM; break;
    default: a |= KLT_FILE_ATTR_ARCHIVE; break;
    }
    // A followed entry carries its target's type, so a link to a directory gets both the directory
    // and the link bit.
    if (e.followed)
        a |= KLT_FILE_ATTR_LINK;
    // Without known allocation the walker reports 0 allocated, and every non-empty file would look
    // sparse.
    if (allocation_known && e.type == KLT_SCAN_FILE && e.allocated < e.size)
        a |= KLT_FILE_ATTR_SPARSE;
    if (e.statxAttributes & STATX_ATTR_COMPRESSED)
        a |= KLT_FILE_ATTR_COMPRESSED;
    if (e.statxAttributes & STATX_ATTR_IMMUTABLE)
        a |= KLT_FILE_ATTR_IMMUTABLE;
    return a;
}

KLT_SizeEntryInfo KLT_ScanEntryInfo(const KLT_ScanEntry &e, int allocation_known)
{
    KLT_SizeEntryInfo info;
    info.size = e.type == KLT_SCAN_DIR ? 0 : e.size;
    info.sizeOnDisk = e.allocated;
    info.creationTime = e.creationTime;
    info.modificationTime = e.modificationTime;
    info.accessTime = e.accessTime;
    info.attributes = KLT_ScanAttributes(e, allocation_known);
    info.hardLinks = e.nlink;
    return info;
}

KLT_ScanTreeSink::KLT_ScanTreeSink(KLT_SizeTree *root, unsigned workers, int size_on_disk)
    : m_root(root), m_sizeOnDisk(size_on_disk)
{
    // The walker uses worker 0 even when it runs on a single thread.
    if (workers == 0)
        workers = 1;
    for (unsigned i = 0; i < workers; ++i)
        m_writers.push_back(std::make_unique<KLT_SizeTreeWriter>(root, KLT_SIZE_WRITER_PER_DIRECTORY));
}

KLT_ScanTreeSink::~KLT_ScanTreeSink() = default;

KLT_SizeEntryInfo KLT_ScanTreeSink::MakeInfo(unsigned, const KLT_ScanEntry &entry)
{
    return KLT_ScanEntryInfo(entry, 1);
}

void *KLT_ScanTreeSink::OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir)
{
    KLT_SizeTree *node = Writer(worker).AddDirectory(Node(parent), dir.name, dir.nameLen, MakeInfo(worker, dir));
    if (!node)
        SetOutOfMemory();
    // On null the walker does not enter the directory, and no OnDirectoryDone follows.
    return node;
}

void KLT_ScanTreeSink::OnDirectoryRead(unsigned worker, void *)
{
    // Called by the worker that read the directory, after its last OnEntries.
    Writer(worker).Flush();
}

void KLT_ScanTreeSink::OnDirectoryDone(unsigned worker, void *dir)
{
    // Comes once the directory and all those entered below it are finished, so possibly on another
    // worker than the one that added it.
    Writer(worker).FinishDirectory(Node(dir));
}

void KLT_ScanTreeSink::OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count)
{
    KLT_SizeTree *node = Node(dir);
    KLT_SizeTreeWriter &writer = Writer(worker);
    for (size_t i = 0; i < count; ++i) {
        const KLT_ScanEntry &e = entries[i];
        KLT_U64 space = m_sizeOnDisk ? e.allocated : e.size;
        KLT_SizeEntryInfo info = MakeInfo(worker, e);
        info.extraLink = e.laterName; // counted under its first name
        // A failure does not end the batch: the remaining entries are still tried.
        if (!writer.AddFile(node, e.name, e.nameLen, info, space))
            SetOutOfMemory();
    }
}
