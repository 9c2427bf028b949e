/*
 * Takes directories and files from the parallel scan, writes them into the size tree and adds up
 * totals, exclusions and owners' shares. The workers keep separate states with a task, a path,
 * owner counts and noted hard links, so they meet just at the atomic totals and at the user list,
 * which m_usersLock guards. After the scan, FlushOwners brings the owner counts together and
 * SettleLinks decides which name of a file with several links counts it. Both go through the
 * states of all workers, so they must not run before the scan has ended.
 */
#include "KLT_SizeScanSink.h"

#include "KLT_Text.h"
#include "KLT_UserList.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// The user name of a uid; an unknown uid is named by its number.
std::string UserName(KLT_U32 uid)
{
    // getpwuid_r writes into the buffers given here, so several workers can look up names at once.
    // Any failure, a record too long for the buffer included, leads to the number: uid 1001
    // becomes "1001".
    struct passwd pw;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_name)
        return pw.pw_name;
    char number[16];
    std::snprintf(number, sizeof number, "%" PRIu32, uid);
    return number;
}

// The full path of a node, of any length: its entries' names from the top down, joined by "/".
void BuildPath(const KLT_SizeTree *node, std::string &out)
{
    std::vector<const KLT_SizeTree *> chain;
    // The climb ends at the first node without a name, which adds nothing to the path.
    for (const KLT_SizeTree *n = node; n && n->GetName(); n = n->GetParentTree())
        chain.push_back(n);
    out.clear();
    for (size_t i = chain.size(); i-- > 0;) {
        // An input such as "/" brings its own slash: "/" and "usr" give "/usr", not "//usr".
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += chain[i]->GetName();
    }
}

} // namespace

// The base class reads the settings before they are moved into m_settings, because bases are
// initialized before members. With 0 workers one state is still made, so index 0 is valid.
KLT_SizeScanSink::KLT_SizeScanSink(KLT_SizeTree *root, KLT_UserList *users, KLT_SizeScanTotals *totals, Settings settings)
    : KLT_ScanTreeSink(root, settings.workers, settings.sizeOnDisk), m_users(users), m_totals(totals), m_settings(std::move(settings))
{
    unsigned n = m_settings.workers ? m_settings.workers : 1;
    for (unsigned i = 0; i < n; ++i) {
        m_workers.push_back(std::make_unique<WorkerState>());
        m_workers.back()->task.SetWorkerId(i);
    }
}

KLT_SizeScanSink::~KLT_SizeScanSink() = default;

// Returns null when users are not shown. Otherwise a worker resolves a uid once and then finds it
// in its own map without a lock. If the user cannot be added, the entry stays with null info, so
// the attempt is not repeated and the files get KLT_NO_ID.
KLT_SizeScanSink::Owner *KLT_SizeScanSink::FindOwner(unsigned worker, KLT_U32 uid)
{
    if (!m_settings.showUsers || !m_users)
        return nullptr;
    auto &owners = m_workers[worker]->owners;
    auto it = owners.find(uid);
    if (it != owners.end())
        return &it->second;
    // The name is looked up before the lock is taken, since a lookup in the user database can be
    // slow and would hold up the other workers.
    std::string name = UserName(uid);
    KLT_UserInfo *info = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_usersLock);
        if (!m_users->AddUser(name.c_str(), &info))
            info = nullptr;
    }
    Owner &owner = owners[uid];
    owner.info = info;
    return &owner;
}

// Sets the owner's id but leaves the owner's counts alone; OnEntries raises those for the files it
// counts.
KLT_SizeEntryInfo KLT_SizeScanSink::MakeInfo(unsigned worker, const KLT_ScanEntry &entry)
{
    KLT_SizeEntryInfo info = KLT_ScanEntryInfo(entry, 1);
    if (Owner *owner = FindOwner(worker, entry.uid))
        info.ownerId = owner->info ? owner->info->GetUserId() : KLT_NO_ID;
    return info;
}

void *KLT_SizeScanSink::OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir)
{
    m_totals->totalDirs.fetch_add(1, std::memory_order_relaxed);
    return KLT_ScanTreeSink::OnDirectory(worker, parent, dir);
}

// totalDirs rises when a directory is found and processedDirs when it has been read, so during the
// scan the first runs ahead of the second. The callback comes last, when the tree and the counter
// are up to date.
void KLT_SizeScanSink::OnDirectoryRead(unsigned worker, void *dir)
{
    KLT_ScanTreeSink::OnDirectoryRead(worker, dir);
    m_totals->processedDirs.fetch_add(1, std::memory_order_relaxed);
    if (m_settings.onDirectoryRead)
        m_settings.onDirectoryRead(worker);
}

void KLT_SizeScanSink::OnExcluded(unsigned, void *, const KLT_ScanEntry &, const char *)
{
    m_totals->excludedDirs.fetch_add(1, std::memory_order_relaxed);
}

void KLT_SizeScanSink::OnError(unsigned worker, const char *path, int error, const char *operation)
{
    if (m_settings.onError)
        m_settings.onError(worker, path, error, operation);
}

// Refills the one task of this worker, so its content holds until the worker's next file.
// w.dirPath must already be the path of the file's directory; OnEntries sees to that.
void KLT_SizeScanSink::FillTask(WorkerState &w, const KLT_ScanEntry &e, Owner *owner)
{
    KLT_FileTask &t = w.task;
    t.Reset(KLT_TASK_SCAN);
    tagVRM_FILE_INFO *fi = t.GetFileInfo();
    // A directory path too long for the task's fields is kept there with its middle elided, so
    // that the full name is still the directory name, "/" and the file name; the rules read the
    // whole path.
    size_t room = sizeof fi->fullName - 2 - e.nameLen;
    size_t at = KLT_CopyElided(fi->dirName, room < sizeof fi->dirName ? room : sizeof fi->dirName, w.dirPath.data(),
                               w.dirPath.size());
    std::memcpy(fi->fullName, fi->dirName, at);
    if (at > 0 && fi->fullName[at - 1] != '/')
        fi->fullName[at++] = '/';
    // The extra byte copies the closing zero of the name.
    std::memcpy(fi->fullName + at, e.name, e.nameLen + 1);
    t.SetFileName(e.name);
    if (at < w.dirPath.size())
        t.SetWholePath(w.dirPath.data(), w.dirPath.size(), e.name);
    t.ExtractFileExtension();
    t.SetSize(e.size);
    t.SetSizeOnDisk(e.allocated);
    t.SetFileDate(e.creationTime, e.modificationTime, e.accessTime);
    t.SetAttributes(KLT_ScanAttributes(e, 1));
    t.SetHardLinks(e.nlink);
    t.SetLinkFile(e.type == KLT_SCAN_LINK || e.followed);
    t.SetCompressedFile((t.GetAttributes() & KLT_FILE_ATTR_COMPRESSED) ? 1 : 0);
    if (owner && owner->info)
        t.SetUserName(owner->info->GetUserName());
}

// Handles a batch of entries of one directory: further names go to AddLaterName, refused files are
// counted as excluded, and the rest enter the tree and are counted as processed.
void KLT_SizeScanSink::OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count)
{
    KLT_SizeTree *node = Node(dir);
    WorkerState &w = *m_workers[worker];
    // Without a filter or callback neither task nor path is built, which saves that work for every
    // file.
    const bool needTask = m_settings.fileCallback || m_settings.fileFilter;
    // The path is kept from batch to batch and rebuilt only when the worker turns to another
    // directory.
    if (needTask && w.dirNode != node) {
        BuildPath(node, w.dirPath);
        w.dirNode = node;
    }
    // Summed here and added once after the loop, so that the workers do not contend for the shared
    // counters at each file.
    KLT_U32 files = 0, excludedFiles = 0;
    KLT_U64 space = 0, excludedSpace = 0;
    KLT_SizeTreeWriter &writer = Writer(worker);
    for (size_t i = 0; i < count; ++i) {
        const KLT_ScanEntry &e = entries[i];
        if (e.laterName) {
            AddLaterName(worker, w, node, e);
            continue;
        }
        KLT_U64 counted = GetSizeOnDisk() ? e.allocated : e.size;
        Owner *owner = FindOwner(worker, e.uid);
        if (needTask) {
            FillTask(w, e, owner);
            if (m_settings.fileFilter && !m_settings.fileFilter(worker, &w.task)) {
                ++excludedFiles;
                excludedSpace += counted;
                // Its later names were left to count nothing: one the rules take counts it.
                if (e.nlink > 1)
                    NoteLinked(w, e, nullptr, node);
                continue;
            }
        }
        KLT_SizeEntryInfo info = KLT_ScanEntryInfo(e, 1);
        if (owner) {
            info.ownerId = owner->info ? owner->info->GetUserId() : KLT_NO_ID;
            ++owner->files;
            owner->space += counted;
        }
        tagKLT_SIZE_LIST_ITEM *item = writer.AddFile(node, e.name, e.nameLen, info, counted);
        // A file that found no room adds nothing to the totals. The scan is not stopped here; the
        // flag is acted on by the manager.
        if (!item) {
            SetOutOfMemory();
            continue;
        }
        // A file with a single link cannot turn up under another name, so it needs no note.
        if (e.nlink > 1)
            NoteLinked(w, e, item, node);
        ++files;
        space += counted;
        if (m_settings.fileCallback)
            m_settings.fileCallback(&w.task, m_settings.fileCallbackData);
    }
    // The totals cover both kinds: of ten files with three refused, the total grows by 10, the
    // processed count by 7 and the excluded count by 3.
    m_totals->totalFiles.fetch_add(files + excludedFiles, std::memory_order_relaxed);
    m_totals->totalSpace.fetch_add(space + excludedSpace, std::memory_order_relaxed);
    m_totals->processedFiles.fetch_add(files, std::memory_order_relaxed);
    m_totals->processedSpace.fetch_add(space, std::memory_order_relaxed);
    if (excludedFiles) {
        m_totals->excludedFiles.fetch_add(excludedFiles, std::memory_order_relaxed);
        m_totals->excludedSpace.fetch_add(excludedSpace, std::memory_order_relaxed);
    }
}

// A null item stands for a name refused by the rules. The hash of device and inode is the sort key
// for SettleLinks, and the inode is stored beside it to tell apart two files whose hashes collide.
void KLT_SizeScanSink::NoteLinked(WorkerState &w, const KLT_ScanEntry &e, tagKLT_SIZE_LIST_ITEM *item,
                                  KLT_SizeTree *node)
{
    try {
        const KLT_U64 id[2] = {e.dev, e.ino};
        w.linked.push_back({XXH3_64bits(id, sizeof id), e.ino, item, node});
    } catch (const std::bad_alloc &) {
        // Left to the walk's choice of name; the counts stay right.
    }
}

// Lists a further name with a counted size of 0 and the extra link mark. A refused one is dropped
// without a note, because it added nothing to any counter that would have to be corrected.
void KLT_SizeScanSink::AddLaterName(unsigned worker, WorkerState &w, KLT_SizeTree *node, const KLT_ScanEntry &e)
{
    if (m_settings.fileFilter) {
        FillTask(w, e, nullptr);
        if (!m_settings.fileFilter(worker, &w.task))
            return;
    }
    KLT_SizeEntryInfo info = KLT_ScanEntryInfo(e, 1);
    info.extraLink = 1;
    if (Owner *owner = FindOwner(worker, e.uid))
        info.ownerId = owner->info ? owner->info->GetUserId() : KLT_NO_ID;
    tagKLT_SIZE_LIST_ITEM *item = Writer(worker).AddFile(node, e.name, e.nameLen, info, 0);
    if (!item) {
        SetOutOfMemory();
        return;
    }
    NoteLinked(w, e, item, node);
}

// Moves one file and its space between directories. The own file count changes just in the two
// directories, the totals in all their ancestors too. Subtraction is done by adding the wrapped
// unsigned value: adding 4294967295 to a 32-bit count of 5 gives 4. A null source means that no
// name has counted the file so far.
void KLT_SizeScanSink::MoveCounts(KLT_SizeTree *from, KLT_U64 from_space, KLT_SizeTree *to, KLT_U64 to_space)
{
    if (from)
        from->AddFileCount(static_cast<KLT_U32>(-1));
    to->AddFileCount(1);
    for (KLT_SizeTree *n = from; n; n = n->GetParentTree()) {
        n->AddTotalFiles(static_cast<KLT_U32>(-1));
        n->AddTotalSpace(0 - from_space);
        // The item that stands for the directory carries its size as well and has to follow the
        // total.
        if (tagKLT_SIZE_LIST_ITEM *own = n->GetOwnItem())
            own->size.fetch_sub(from_space, std::memory_order_relaxed);
    }
    for (KLT_SizeTree *n = to; n; n = n->GetParentTree()) {
        n->AddTotalFiles(1);
        n->AddTotalSpace(to_space);
        if (tagKLT_SIZE_LIST_ITEM *own = n->GetOwnItem())
            own->size.fetch_add(to_space, std::memory_order_relaxed);
    }
}

// Must choose the same measure as OnEntries did, or MoveCounts would take away another amount than
// was added.
KLT_U64 KLT_SizeScanSink::Counted(const tagKLT_SIZE_LIST_ITEM *item) const
{
    return GetSizeOnDisk() ? item->GetSizeOnDisk() : item->GetSize();
}

// Reductions arrive as wrapped unsigned values. The lock covers reading and writing back, since
// threads settling different files may change the same owner.
void KLT_SizeScanSink::AddToOwner(KLT_U32 owner_id, KLT_U32 files, KLT_U64 space)
{
    KLT_UserInfo *owner = nullptr;
    std::lock_guard<std::mutex> lock(m_usersLock);
    if (m_settings.showUsers && m_users && owner_id != KLT_NO_ID && m_users->GetUserInfo(owner_id, &owner) && owner) {
        owner->SetTotalFiles(owner->GetTotalFiles() + files);
        owner->SetTotalSpace(owner->GetTotalSpace() + space);
    }
}

void KLT_SizeScanSink::MoveFile(const Linked &from, const Linked &to)
{
    // The two names were looked at apart: where the file changed in between, its size as seen
    // at the name that counts it now.
    const KLT_U64 was = Counted(from.item), now = Counted(to.item);
    to.item->SetExtraLink(0);
    from.item->SetExtraLink(1);
    MoveCounts(from.node, was, to.node, now);
    // The file count stays, as the file is still counted once. If it was seen with 4096 bytes
    // before and 8192 now, both sums grow by 4096; if it shrank, the wrapped difference makes the
    // addition a subtraction.
    if (was != now) {
        m_totals->totalSpace.fetch_add(now - was, std::memory_order_relaxed);
        m_totals->processedSpace.fetch_add(now - was, std::memory_order_relaxed);
    }
    if (was != now || from.item->GetOwnerId() != to.item->GetOwnerId()) {
        AddToOwner(from.item->GetOwnerId(), static_cast<KLT_U32>(-1), 0 - was);
        AddToOwner(to.item->GetOwnerId(), 1, now);
    }
}

// Handles a file whose first name was refused while a later one was accepted, so that no name has
// counted it yet. The file turns from excluded to processed. The overall totals stay, because
// OnEntries included the refused file in them.
void KLT_SizeScanSink::CountRefusedFile(const Linked &name)
{
    const KLT_U64 space = Counted(name.item);
    name.item->SetExtraLink(0);
    MoveCounts(nullptr, 0, name.node, space);
    // Counted as excluded under the refused name, with the size seen there.
    auto take = [](auto &counter, auto v) {
        auto now = counter.load(std::memory_order_relaxed);
        // A failed exchange loads the present value into now and tries again. The minimum keeps
        // the counter from wrapping below zero: 100 less 150 gives 0.
        while (!counter.compare_exchange_weak(now, now - std::min(now, v), std::memory_order_relaxed)) {
        }
    };
    take(m_totals->excludedFiles, KLT_U32(1));
    take(m_totals->excludedSpace, space);
    m_totals->processedFiles.fetch_add(1, std::memory_order_relaxed);
    m_totals->processedSpace.fetch_add(space, std::memory_order_relaxed);
    AddToOwner(name.item->GetOwnerId(), 1, space);
}

bool KLT_SizeScanSink::ComesFirst(const Linked &a, const Linked &b)
{
    return KLT_LinkNameComesFirst(a.item, a.node, b.item, b.node);
}

void KLT_SizeScanSink::SettleLinks()
{
    // The entries of each worker sorted by file where they are, on a thread each; then the
    // files in ranges of the hash, one range a thread, each merging the workers' entries of its
    // range: no copy of them all is made, and the counts move with atomic additions.
    const size_t threads = m_workers.size();
    auto by_file = [](const Linked &a, const Linked &b) { return a.file < b.file; };
    auto run = [threads](const std::function<void(size_t)> &work) {
        std::vector<std::thread> pool;
        try {
            for (size_t t = 1; t < threads; ++t)
                pool.emplace_back(work, t);
        } catch (const std::system_error &) {
            // Fewer threads: the rest runs here.
        }
        // Index 0 and those for which no thread could be started run on the calling thread. With
        // four indexes and threads started for 1 and 2, it runs 3 and then 4 % 4 = 0.
        for (size_t t = pool.size() + 1; t <= threads; ++t)
            work(t % threads);
        for (std::thread &t : pool)
            t.join();
    };
    // run joins its threads before it returns, so all lists are sorted when the second pass
    // searches them.
    run([&](size_t t) { std::sort(m_workers[t]->linked.begin(), m_workers[t]->linked.end(), by_file); });
    run([&](size_t t) {
        // The ranges do not overlap, so one file's names are handled by one thread. The last range
        // reaches up to the highest hash and takes in what the division left over.
        const KLT_U64 step = ~KLT_U64(0) / threads;
        SettleRange(t * step, t + 1 == threads ? ~KLT_U64(0) : (t + 1) * step - 1);
    });
    for (auto &w : m_workers)
        std::deque<Linked>().swap(w->linked);
}

void KLT_SizeScanSink::SettleRange(KLT_U64 low, KLT_U64 high)
{
    auto below = [](const Linked &l, KLT_U64 file) { return l.file < file; };
    std::vector<std::deque<Linked>::const_iterator> at, end;
    for (auto &w : m_workers) {
        at.push_back(std::lower_bound(w->linked.cbegin(), w->linked.cend(), low, below));
        end.push_back(w->linked.cend());
    }
    // The input below which an entry lies: one walk, whose first name of a file counted it.
    // With one input, every entry lies below it.
    const bool inputs = Node(nullptr)->GetItemCount() > 1;
    auto input = [inputs](const KLT_SizeTree *node) {
        // Stops at the node directly below the root: from root/a/b it climbs to a. With one input
        // the result is null for every entry, so the input plays no part in the grouping.
        while (inputs && node->GetParentTree() && node->GetParentTree()->GetParentTree())
            node = node->GetParentTree();
        return inputs ? node : nullptr;
    };
    std::vector<std::pair<const KLT_SizeTree *, const Linked *>> group;
    for (;;) {
        // The next file: the smallest hash among the workers' next entries, with every entry
        // of it.
        const Linked *first = nullptr;
        for (size_t k = 0; k < at.size(); ++k)
            if (at[k] != end[k] && at[k]->file <= high && (!first || at[k]->file < first->file))
                first = &*at[k];
        if (!first)
            break;
        const KLT_U64 file = first->file;
        group.clear();
        for (size_t k = 0; k < at.size(); ++k)
            for (; at[k] != end[k] && at[k]->file == file; ++at[k])
                group.push_back({input(at[k]->node), &*at[k]});
        // A lone name that was refused or already counts its file leaves nothing to choose.
        if (group.size() < 2 && (!group[0].second->item || !group[0].second->item->IsExtraLink()))
            continue;
        // One file: its input and inode (a hash shared by two files is told apart by the inode;
        // their devices then differ too).
        auto same_file = [](const auto &a, const auto &b) {
            return a.first == b.first && a.second->ino == b.second->ino;
        };
        // Only equal entries standing together matters here, not which input comes first.
        // std::less is used because a plain comparison of pointers to unrelated objects has no
        // guaranteed order.
        std::sort(group.begin(), group.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? std::less<const KLT_SizeTree *>()(a.first, b.first)
                                      : a.second->ino < b.second->ino;
        });
        // Each turn takes the run from i up to j, which holds the names of one file.
        for (size_t i = 0; i < group.size();) {
            size_t j = i + 1;
            while (j < group.size() && same_file(group[j], group[i]))
                ++j;
            const Linked *counted = nullptr, *best = nullptr;
            size_t counting = 0;  // names that count the file: one unless settling met another
            bool refused = false; // the name the walk met first was refused by the rules
            for (size_t k = i; k < j; ++k) {
                const Linked &l = *group[k].second;
                // A refused name has no item in the tree, so it can neither count the file nor be
                // chosen as best.
                if (!l.item) {
                    refused = true;
                    continue;
                }
                if (!l.item->IsExtraLink()) {
                    counted = &l;
                    ++counting;
                }
                if (!best || ComesFirst(l, *best))
                    best = &l;
            }
            // If no name counts the file and the first was refused, the best accepted name takes
            // it over. If one name counts it and another comes first, the count moves: counted at
            // b with a in front, it goes from b to a. With two or more counting names nothing is
            // changed.
            if (!counted && refused && best)
                CountRefusedFile(*best);
            else if (counting == 1 && best != counted)
                MoveFile(*counted, *best);
            i = j;
        }
    }
}

// Several workers may hold counts for the same user, so they are added to the user's totals and do
// not replace them. The workers' counts are then zeroed, so a second call adds nothing.
void KLT_SizeScanSink::FlushOwners()
{
    std::lock_guard<std::mutex> lock(m_usersLock);
    for (auto &w : m_workers) {
        for (auto &[uid, owner] : w->owners) {
            if (owner.info) {
                owner.info->SetTotalFiles(owner.info->GetTotalFiles() + owner.files);
                owner.info->SetTotalSpace(owner.info->GetTotalSpace() + owner.space);
            }
            owner.files = 0;
            owner.space = 0;
        }
    }
}
