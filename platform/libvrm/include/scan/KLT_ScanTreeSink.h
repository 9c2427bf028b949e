// Fills a size tree from a walk: one tree writer per worker thread, one entry per reported
// file and directory, with the attributes of the entry synthesised from its mode and name. A
// directory's counters grow from its own entries once it is read (and every few thousand files
// of a large one), and from each sub-directory once that is done; a done directory adds its
// totals to its parent once.
#pragma once

#include "KLT_ScanWalker.h"
#include "KLT_SizeTreeWriter.h"

#include <atomic>
#include <memory>
#include <vector>

// File attributes as the reports show them.
inline constexpr KLT_U32 KLT_FILE_ATTR_READONLY = 0x1;
inline constexpr KLT_U32 KLT_FILE_ATTR_HIDDEN = 0x2;
inline constexpr KLT_U32 KLT_FILE_ATTR_SYSTEM = 0x4;
inline constexpr KLT_U32 KLT_FILE_ATTR_DIRECTORY = 0x10;
inline constexpr KLT_U32 KLT_FILE_ATTR_ARCHIVE = 0x20;
inline constexpr KLT_U32 KLT_FILE_ATTR_SPARSE = 0x200;
inline constexpr KLT_U32 KLT_FILE_ATTR_LINK = 0x400;
inline constexpr KLT_U32 KLT_FILE_ATTR_COMPRESSED = 0x800;
inline constexpr KLT_U32 KLT_FILE_ATTR_IMMUTABLE = 0x1000;

// Attributes of an entry: read-only without any write bit, hidden when the name begins with
// ".", directory, link, system for devices, FIFOs and sockets, sparse when fewer bytes are
// allocated than the size says (only when the allocation was asked for), compressed and
// immutable from the file system's flags.
KLT_U32 KLT_ScanAttributes(const KLT_ScanEntry &entry, int allocation_known);

// The facts of a walked entry for the size tree (owner left unknown).
KLT_SizeEntryInfo KLT_ScanEntryInfo(const KLT_ScanEntry &entry, int allocation_known);

class KLT_ScanTreeSink : public KLT_ScanSink
{
public:
    // Entries go below root (the inputs become its top entries, named by their paths). With
    // size_on_disk the counted space of a file is its allocated size, else its size.
    KLT_ScanTreeSink(KLT_SizeTree *root, unsigned workers, int size_on_disk);
    ~KLT_ScanTreeSink() override;

    void *OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir) override;
    void OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count) override;
    // Adds the directory's sums to its node.
    void OnDirectoryRead(unsigned worker, void *dir) override;
    // Adds the node's totals to its parent.
    void OnDirectoryDone(unsigned worker, void *dir) override;
    int HasExclusions() override { return 0; }
    void OnError(unsigned, const char *, int, const char *) override {}

    // 1 once an entry could not be added for lack of memory.
    int IsOutOfMemory() const { return m_outOfMemory.load(std::memory_order_relaxed) ? 1 : 0; }
    int GetSizeOnDisk() const { return m_sizeOnDisk; }

protected:
    // The tree entry's facts; a derived sink adds the owner here.
    virtual KLT_SizeEntryInfo MakeInfo(unsigned worker, const KLT_ScanEntry &entry);
    KLT_SizeTreeWriter &Writer(unsigned worker) { return *m_writers[worker]; }
    KLT_SizeTree *Node(void *context) const { return context ? static_cast<KLT_SizeTree *>(context) : m_root; }
    void SetOutOfMemory() { m_outOfMemory.store(true, std::memory_order_relaxed); }

private:
    KLT_SizeTree *m_root;
    int m_sizeOnDisk;
    std::vector<std::unique_ptr<KLT_SizeTreeWriter>> m_writers;
    std::atomic<bool> m_outOfMemory{false};
};
