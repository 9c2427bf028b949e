// The scan engine's sink: fills the report's tree and owner list, keeps the engine's totals,
// applies the file rules and calls the per-file callback, from the scan threads.
//
// Every name of a hard-linked file becomes an entry (the walker reports the later names,
// KLT_ScanOptions::laterNames); the file and its space count once, under one name, the others
// being further names (KLT_SizeEntryInfo::extraLink). Which name counts is the walk's choice
// until SettleLinks, which gives it to the same name of each file whatever the walk's order
// (ComesFirst), so that two scans of one tree count each file under the same name.
#pragma once

#include "KLT_FileTask.h"
#include "KLT_ScanTreeSink.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class KLT_UserList;
class KLT_UserInfo;

// Totals of one analysis, written by the scan threads and read by any thread.
struct KLT_SizeScanTotals
{
    std::atomic<KLT_U32> totalDirs{0};
    std::atomic<KLT_U32> totalFiles{0};
    std::atomic<KLT_U64> totalSpace{0};
    std::atomic<KLT_U32> processedDirs{0};
    std::atomic<KLT_U32> processedFiles{0};
    std::atomic<KLT_U64> processedSpace{0};
    std::atomic<KLT_U32> excludedDirs{0};
    std::atomic<KLT_U32> excludedFiles{0};
    std::atomic<KLT_U64> excludedSpace{0};
};

using KLT_SizeFileCallback = int (*)(KLT_FileTask *, void *);

class KLT_SizeScanSink : public KLT_ScanTreeSink
{
public:
    struct Settings
    {
        unsigned workers = 1;
        int sizeOnDisk = 0;
        int showUsers = 0; // owners into the user list and the entries
        KLT_SizeFileCallback fileCallback = nullptr;
        void *fileCallbackData = nullptr;
        // Files for which this gives 0 are counted as excluded and left out of the tree.
        std::function<int(unsigned worker, KLT_FileTask *)> fileFilter;
        // Every error of the walk, after it was counted.
        std::function<void(unsigned worker, const char *path, int error, const char *operation)> onError;
        // Every directory read to its end.
        std::function<void(unsigned worker)> onDirectoryRead;
    };

    KLT_SizeScanSink(KLT_SizeTree *root, KLT_UserList *users, KLT_SizeScanTotals *totals, Settings settings);
    ~KLT_SizeScanSink() override;

    void *OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir) override;
    void OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count) override;
    void OnDirectoryRead(unsigned worker, void *dir) override;
    void OnExcluded(unsigned worker, void *parent, const KLT_ScanEntry &dir, const char *path) override;
    void OnError(unsigned worker, const char *path, int error, const char *operation) override;

    // Adds the owners' file counts and space gathered by the workers to the user list; call
    // once the walk has ended.
    void FlushOwners();
    // Gives the counts of each hard-linked file met under several names of one input to the
    // name that ComesFirst among those the file rules take (where they refused the name the walk
    // met first, the file counted nowhere until then); call once the walk has ended, after
    // FlushOwners.
    void SettleLinks();

protected:
    KLT_SizeEntryInfo MakeInfo(unsigned worker, const KLT_ScanEntry &entry) override;

private:
    struct Owner
    {
        KLT_UserInfo *info = nullptr;
        KLT_U32 files = 0;
        KLT_U64 space = 0;
    };
    // An entry of a file with several hard links, under a 64-bit hash of the file's device and
    // inode, and the inode; item is null for the first name the walk met where the rules
    // refused it.
    struct Linked
    {
        KLT_U64 file;
        KLT_U64 ino;
        tagKLT_SIZE_LIST_ITEM *item;
        KLT_SizeTree *node;
    };
    struct WorkerState
    {
        KLT_FileTask task;
        KLT_SizeTree *dirNode = nullptr;
        std::string dirPath;
        std::unordered_map<KLT_U32, Owner> owners;
        // Grows by blocks, and is handed over block by block when settling: no copy of the
        // whole at any time.
        std::deque<Linked> linked;
    };

    Owner *FindOwner(unsigned worker, KLT_U32 uid);
    void FillTask(WorkerState &w, const KLT_ScanEntry &e, Owner *owner);
    // A later name of a hard-linked file: an entry that counts nothing, unless the file rules
    // reject the name.
    void AddLaterName(unsigned worker, WorkerState &w, KLT_SizeTree *node, const KLT_ScanEntry &e);
    // Which of two names of one file counts it: the one whose names, from the file's own up
    // to the input, come first at the first that differs (bytes compared), or that is nearer
    // the input.
    static bool ComesFirst(const Linked &a, const Linked &b);
    // Settles the files whose hash lies in [low, high] (the workers' entries sorted).
    void SettleRange(KLT_U64 low, KLT_U64 high);
    static void NoteLinked(WorkerState &w, const KLT_ScanEntry &e, tagKLT_SIZE_LIST_ITEM *item, KLT_SizeTree *node);
    // Moves the counts of one file from the directory from up its chain (1 file, from_space
    // bytes; none when null) to the directory to (1 file, to_space bytes).
    static void MoveCounts(KLT_SizeTree *from, KLT_U64 from_space, KLT_SizeTree *to, KLT_U64 to_space);
    // What an entry counts: its size, or its size on disk.
    KLT_U64 Counted(const tagKLT_SIZE_LIST_ITEM *item) const;
    // Adds files and space (modulo 2^32 and 2^64: a wrapped value takes off) to the owner of
    // that id in the user list, where owners are kept.
    void AddToOwner(KLT_U32 owner_id, KLT_U32 files, KLT_U64 space);
    // Gives the counts of a file from the name that counts it to another of its names: in
    // their directories, and in the totals and owners where the two looks at the file differ.
    void MoveFile(const Linked &from, const Linked &to);
    // Counts a file under a later name, its first one having been refused by the rules: in
    // its directories, its owner and the totals, where it counted as excluded.
    void CountRefusedFile(const Linked &name);

    KLT_UserList *m_users;
    KLT_SizeScanTotals *m_totals;
    Settings m_settings;
    std::vector<std::unique_ptr<WorkerState>> m_workers;
    std::mutex m_usersLock;
};
