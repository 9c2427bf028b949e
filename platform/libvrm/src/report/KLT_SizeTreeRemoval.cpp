#include "KLT_SizeTreeRemoval.h"

#include "KLT_File.h"
#include "KLT_OpenBeneath.h"
#include "KLT_Path.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_Statx.h"
#include "KLT_Time.h"

#include <algorithm>
#include <optional>
#include <set>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class T> T Less(T value, T by)
{
    return value > by ? value - by : T(0);
}

// What leaves with a set of entries of one node.
struct Removed
{
    KLT_U32 files = 0, dirs = 0, filterFiles = 0, filterItems = 0;
    KLT_U64 space = 0, filterSpace = 0;

    void Add(const tagKLT_SIZE_LIST_ITEM *entry)
    {
        if (const KLT_SizeTree *sub = entry->GetSubTree()) {
            files += sub->GetTotalFiles();
            space += sub->GetTotalSpace();
            dirs += sub->GetTotalDirs() + 1;
            filterFiles += sub->GetFilterFiles();
            filterSpace += sub->GetFilterSpace();
            filterItems += sub->GetFilterFiles() ? 1 : 0;
        } else if (!entry->IsExtraLink()) { // a further name of a linked file counted nothing
            files += 1;
            space += entry->GetSize();
            if (entry->GetFilterMark()) {
                filterFiles += 1;
                filterSpace += entry->GetSize();
                filterItems += 1;
            }
        }
    }
};

// The files whose counted name left the tree while other names of theirs may stay in it: by the
// input below which they lie (a file is counted once an input), their size and modification
// time, which every name of one file shows; how many files lost their name with those facts.
class LostNames
{
public:
    struct Key
    {
        const KLT_SizeTree *input;
        KLT_U64 size;
        KLT_AbsTime modified;
        bool operator==(const Key &o) const { return input == o.input && size == o.size && modified == o.modified; }
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const
        {
            return std::hash<const void *>()(k.input) ^ static_cast<size_t>(k.size * 0x9E3779B97F4A7C15ull) ^
                   static_cast<size_t>(k.modified);
        }
    };
    static Key KeyOf(const KLT_SizeTree *input, const tagKLT_SIZE_LIST_ITEM *file)
    {
        return {input, file->GetSize(), file->GetModificationTime()};
    }

    // The entries taken out of node, and all below them.
    void Note(const KLT_SizeTree *node, const std::vector<tagKLT_SIZE_LIST_ITEM *> &entries)
    {
        const KLT_SizeTree *input = InputOf(node);
        if (!input)
            return; // inputs themselves: every name in them went
        std::vector<const KLT_SizeTree *> below;
        for (const tagKLT_SIZE_LIST_ITEM *entry : entries) {
            if (const KLT_SizeTree *sub = entry->GetSubTree())
                below.push_back(sub);
            else
                Add(input, entry);
        }
        while (!below.empty()) {
            const KLT_SizeTree *n = below.back();
            below.pop_back();
            for (const tagKLT_SIZE_LIST_ITEM *it = n->GetFirstItem(); it; it = it->GetNext()) {
                if (const KLT_SizeTree *sub = it->GetSubTree())
                    below.push_back(sub);
                else
                    Add(input, it);
            }
        }
    }
    bool Empty() const { return m_files.empty(); }
    // The inputs that lost counted names.
    std::vector<KLT_SizeTree *> Inputs() const
    {
        std::vector<KLT_SizeTree *> inputs;
        for (const auto &[key, count] : m_files)
            if (std::find(inputs.begin(), inputs.end(), key.input) == inputs.end())
                inputs.push_back(const_cast<KLT_SizeTree *>(key.input));
        return inputs;
    }
    // The files of those facts that lost their counted name (0: none).
    KLT_U32 Count(const Key &key) const
    {
        auto it = m_files.find(key);
        return it == m_files.end() ? 0 : it->second;
    }

    // The node of the input below which node lies (node itself for an input); null for the root.
    static const KLT_SizeTree *InputOf(const KLT_SizeTree *node)
    {
        if (!node || !node->GetParentTree())
            return nullptr;
        while (node->GetParentTree()->GetParentTree())
            node = node->GetParentTree();
        return node;
    }

private:
    void Add(const KLT_SizeTree *input, const tagKLT_SIZE_LIST_ITEM *file)
    {
        if (file->GetHardLinks() > 1 && !file->IsExtraLink())
            ++m_files[KeyOf(input, file)];
    }
    std::unordered_map<Key, KLT_U32, KeyHash> m_files;
};

// A node's entries gone from the disk, with its directory's modification time as looked at
// before its names were read (0: not to be taken).
struct Gone
{
    KLT_SizeTree *tree;
    std::vector<tagKLT_SIZE_LIST_ITEM *> entries;
    KLT_AbsTime modified;
};
using GoneList = std::vector<Gone>;

// The modification time of the directory open at fd, the node's own: 0 where it cannot be looked
// at, or where its birth time, where the disk and the tree both know one, says it is another
// directory put at the name since the scan.
KLT_AbsTime DirModified(int fd, const KLT_SizeTree *node)
{
    const tagKLT_SIZE_LIST_ITEM *own = node->GetOwnItem();
    struct statx stx;
    if (!own || fd < 0 || KLT_Statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MTIME | STATX_BTIME, &stx) != 0 ||
        !S_ISDIR(stx.stx_mode))
        return 0;
    if ((stx.stx_mask & STATX_BTIME) && own->GetModificationTime() &&
        own->GetCreationTime() != KLT_AbsTimeFromUnix(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec))
        return 0;
    return KLT_AbsTimeFromUnix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
}

// Takes the gone entries out of their node; the node's directory then shows the modification
// time it has now, which an operation's removal changed, as looked at before its names were
// read, so that a change made after that look still shows as one (what file operations check a
// selected directory by, KLT_SeenOfItem). The time is given only where the names read then are
// those the node keeps: a name another program added is still a change.
KLT_U32 RemoveEntries(KLT_SizeReport *report, KLT_SizeTree *node, std::vector<tagKLT_SIZE_LIST_ITEM *> entries,
                      LostNames *lost);

KLT_U32 RemoveGone(KLT_SizeReport *report, Gone gone, LostNames *lost)
{
    const KLT_U32 count = RemoveEntries(report, gone.tree, std::move(gone.entries), lost);
    if (count && gone.modified)
        if (tagKLT_SIZE_LIST_ITEM *own = gone.tree->GetOwnItem())
            own->SetModificationTime(gone.modified);
    return count;
}

// What an open or a look that follows no link answers where the name no longer leads to what
// the tree holds: gone, a file in the place of a directory on the way, a link there.
bool IsGoneError(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// A directory entry that the scan reached through a link (its options follow links): the link
// is followed again, and only there.
bool IsFollowedLink(const tagKLT_SIZE_LIST_ITEM *entry)
{
    return entry->IsDirectory() && (entry->GetAttributes() & KLT_FILE_ATTR_SYMLINK);
}

// A name of a directory's list that names one entry in it (a report of elsewhere may hold any).
bool IsOneName(const char *name)
{
    return name && name[0] && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Whether what is on the disk under an entry's name is still of its kind: a directory for a
// directory (a link or a directory where the scan followed a link), a link for a link, and
// neither for any other file.
bool IsSameKind(const tagKLT_SIZE_LIST_ITEM *entry, bool disk_dir, bool disk_link)
{
    if (IsFollowedLink(entry))
        return disk_dir || disk_link;
    if (entry->IsDirectory())
        return disk_dir;
    return !disk_dir && disk_link == ((entry->GetAttributes() & KLT_FILE_ATTR_SYMLINK) != 0);
}

// The directory at path, a link there followed, as an O_PATH descriptor; a path too long to
// open at once is opened in pieces from "/". -1 with errno.
int OpenDirPath(const char *path)
{
    int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG || path[0] != '/' || !path[1])
        return fd;
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    fd = KLT_OpenBeneath(root, path + 1, O_PATH | O_DIRECTORY);
    int error = errno;
    close(root);
    errno = error;
    return fd;
}

// The directory of node (not the root) as the scan reached it, as an O_PATH descriptor: its
// input by the path the user gave (a link there followed), then each name below it without
// following a link, save where the scan followed one. -1 with errno.
int OpenNodeDir(const KLT_SizeTree *node)
{
    std::vector<const tagKLT_SIZE_LIST_ITEM *> chain;
    for (const KLT_SizeTree *n = node; n && n->GetParentTree(); n = n->GetParentTree())
        chain.push_back(n->GetOwnItem());
    if (chain.empty() || !chain.back()) {
        errno = EINVAL;
        return -1;
    }
    int fd = OpenDirPath(chain.back()->GetName());
    for (size_t i = chain.size() - 1; i-- > 0 && fd >= 0;) {
        const tagKLT_SIZE_LIST_ITEM *entry = chain[i];
        int next = -1, error = EINVAL;
        if (entry && IsOneName(entry->GetName())) {
            next = openat(fd, entry->GetName(), O_PATH | O_DIRECTORY | O_CLOEXEC | (IsFollowedLink(entry) ? 0 : O_NOFOLLOW));
            error = errno;
        }
        close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

// The names in a directory opened for reading, with their types (DT_); false when it could not
// be read to its end.
bool ReadNames(DIR *dir, std::unordered_map<std::string, unsigned char> *names)
{
    errno = 0;
    while (struct dirent *e = readdir(dir)) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..")
            names->emplace(name, e->d_type);
        errno = 0;
    }
    return errno == 0;
}

// Whether the directory at fd (an O_PATH descriptor will do) holds the names of node's entries
// save those gone, and no other; false where it cannot be read.
bool HoldsNamesKept(int fd, const KLT_SizeTree *node, const std::vector<tagKLT_SIZE_LIST_ITEM *> &gone)
{
    const int at = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = at < 0 ? nullptr : fdopendir(at);
    if (!dir) {
        if (at >= 0)
            close(at);
        return false;
    }
    std::unordered_map<std::string, unsigned char> names;
    const bool read = ReadNames(dir, &names);
    closedir(dir);
    if (!read || names.size() + gone.size() != node->GetItemCount())
        return false;
    const std::unordered_set<const tagKLT_SIZE_LIST_ITEM *> left(gone.begin(), gone.end());
    for (const tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext())
        if (!names.count(it->GetName()) && !left.count(it))
            return false;
    return true;
}

// The type (DT_) of the name read from the directory open at fd with the type given, where
// that says nothing; DT_UNKNOWN where it cannot be told.
unsigned char TypeOf(int fd, const char *name, unsigned char type)
{
    struct stat st;
    if (type != DT_UNKNOWN || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return type;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
}

// Below the directory `name` of parent (a present directory of the tree, whose node is node):
// every entry gone from the disk or no longer of its kind, however deep, into gone. A directory
// that cannot be opened or read for any other reason is left as it is, with all below it.
void FindGoneBelow(int parent, const char *name, bool follow, KLT_SizeTree *node, GoneList *gone)
{
    struct Frame
    {
        DIR *dir;
        std::vector<tagKLT_SIZE_LIST_ITEM *> subdirs;
        size_t next = 0;
        KLT_AbsTime modified = 0; // as looked at before its names were read
    };
    std::vector<Frame> stack;
    // Reads the directory of tree; the errno of its open when that failed, else 0.
    auto enter = [&stack, gone](int at, const char *dir_name, bool follow_link, KLT_SizeTree *tree) {
        int fd = openat(at, dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return errno;
        const KLT_AbsTime modified = DirModified(fd, tree);
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return 0;
        }
        std::unordered_map<std::string, unsigned char> present;
        present.reserve(tree->GetItemCount());
        if (!ReadNames(dir, &present)) {
            closedir(dir);
            return 0;
        }
        Frame frame{dir, {}, 0, modified};
        std::vector<tagKLT_SIZE_LIST_ITEM *> left;
        size_t listed = 0;
        for (tagKLT_SIZE_LIST_ITEM *it = tree->GetFirstItem(); it; it = it->GetNext()) {
            ++listed;
            auto found = present.find(it->GetName());
            if (found == present.end()) {
                left.push_back(it);
                continue;
            }
            unsigned char type = TypeOf(dirfd(dir), it->GetName(), found->second);
            if (type != DT_UNKNOWN && !IsSameKind(it, type == DT_DIR, type == DT_LNK))
                left.push_back(it);
            else if (it->GetSubTree())
                frame.subdirs.push_back(it);
        }
        if (!left.empty()) {
            const bool same_names = listed - left.size() == present.size();
            gone->push_back({tree, std::move(left), same_names ? modified : 0});
        }
        stack.push_back(std::move(frame));
        return 0;
    };
    enter(parent, name, follow, node);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next < top.subdirs.size()) {
            tagKLT_SIZE_LIST_ITEM *sub = top.subdirs[top.next++];
            KLT_SizeTree *tree = sub->GetSubTree();
            // Gone or replaced since its name was read: it leaves.
            if (IsGoneError(enter(dirfd(top.dir), sub->GetName(), IsFollowedLink(sub), tree)))
                gone->push_back({tree->GetParentTree(), {sub}, top.modified});
            continue;
        }
        closedir(top.dir);
        stack.pop_back();
    }
}

// A name of the tree: its entry and the node that lists it.
struct TreeName
{
    KLT_SizeTree *node;
    tagKLT_SIZE_LIST_ITEM *item;
};
using FileId = std::pair<dev_t, ino_t>;

// The files the names hold on the disk while they hold the facts the tree shows (else none: gone,
// or another file now), each directory opened once (OpenNodeDir).
std::vector<std::optional<FileId>> LookAt(const std::vector<const TreeName *> &names)
{
    std::vector<std::optional<FileId>> ids(names.size());
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&names](size_t a, size_t b) {
        return std::less<const KLT_SizeTree *>()(names[a]->node, names[b]->node);
    });
    const KLT_SizeTree *open = nullptr;
    int fd = -1;
    for (size_t i : order) {
        const TreeName &n = *names[i];
        if (n.node != open || !open) {
            if (fd >= 0)
                close(fd);
            open = n.node;
            fd = OpenNodeDir(n.node);
        }
        struct stat st;
        if (fd < 0 || !IsOneName(n.item->GetName()) || fstatat(fd, n.item->GetName(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode) || static_cast<KLT_U64>(st.st_size) != n.item->GetSize() ||
            (n.item->GetModificationTime() &&
             KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) != n.item->GetModificationTime()))
            continue;
        ids[i] = FileId{st.st_dev, st.st_ino};
    }
    if (fd >= 0)
        close(fd);
    return ids;
}

// Makes a further name count its file, in its directories and the report's totals.
void CountUnder(KLT_SizeReport *report, const TreeName &n)
{
    const KLT_U64 space = n.item->GetSize();
    n.item->SetExtraLink(0);
    n.node->AddFileCount(1);
    for (KLT_SizeTree *up = n.node; up; up = up->GetParentTree()) {
        up->AddTotalFiles(1);
        up->AddTotalSpace(space);
        if (tagKLT_SIZE_LIST_ITEM *own = up->GetOwnItem())
            own->SetSize(own->GetSize() + space);
    }
    if (report) {
        report->SetTotalFiles(report->GetTotalFiles() + 1);
        report->SetProcessedFiles(report->GetProcessedFiles() + 1);
        report->SetTotalSpace(report->GetTotalSpace() + space);
        report->SetProcessedSpace(report->GetProcessedSpace() + space);
    }
}

// Of the files that lost their counted name, each that other names keep in its input counts
// under the one of them that KLT_LinkNameComesFirst, as a scan of the tree now would count it.
// The names that show a lost file's facts are looked at on the disk, those that come first
// first: one whose file (device and inode, with the size and modification time the tree shows)
// is not counted by a name left, nor given one already, counts it; as many as lost their name
// with those facts. Names that cannot be looked at count nothing. The names are looked at in
// rounds, the next of every lost file's facts in each, a directory opened once a round.
void CountLeftNames(KLT_SizeReport *report, const LostNames &lost)
{
    struct Facts
    {
        std::vector<TreeName> counted, further; // further: in the order they come
        std::set<FileId> files;                 // counted by a name left, or given one
        KLT_U32 left = 0;                       // lost files still without a name
        size_t next = 0;                        // the next further name to look at
    };
    for (KLT_SizeTree *input : lost.Inputs()) {
        std::unordered_map<LostNames::Key, Facts, LostNames::KeyHash> byFacts;
        std::vector<KLT_SizeTree *> stack{input};
        while (!stack.empty()) {
            KLT_SizeTree *node = stack.back();
            stack.pop_back();
            for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext()) {
                if (KLT_SizeTree *sub = it->GetSubTree()) {
                    stack.push_back(sub);
                } else if (it->GetHardLinks() > 1) {
                    const LostNames::Key key = LostNames::KeyOf(input, it);
                    if (lost.Count(key))
                        (it->IsExtraLink() ? byFacts[key].further : byFacts[key].counted).push_back({node, it});
                }
            }
        }
        std::vector<const TreeName *> names;
        std::vector<Facts *> owners;
        for (auto &[key, f] : byFacts) {
            f.left = lost.Count(key);
            std::sort(f.further.begin(), f.further.end(), [](const TreeName &a, const TreeName &b) {
                return KLT_LinkNameComesFirst(a.item, a.node, b.item, b.node);
            });
            for (const TreeName &n : f.counted) {
                names.push_back(&n);
                owners.push_back(&f);
            }
        }
        std::vector<std::optional<FileId>> ids = LookAt(names);
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i])
                owners[i]->files.insert(*ids[i]);
        for (;;) {
            names.clear();
            owners.clear();
            for (auto &[key, f] : byFacts)
                if (f.left && f.next < f.further.size()) {
                    names.push_back(&f.further[f.next++]);
                    owners.push_back(&f);
                }
            if (names.empty())
                break;
            ids = LookAt(names);
            for (size_t i = 0; i < ids.size(); ++i)
                if (ids[i] && owners[i]->left && owners[i]->files.insert(*ids[i]).second) {
                    --owners[i]->left;
                    CountUnder(report, *names[i]);
                }
        }
    }
}

KLT_U32 RemoveEntries(KLT_SizeReport *report, KLT_SizeTree *node, std::vector<tagKLT_SIZE_LIST_ITEM *> entries,
                      LostNames *lost)
{
    if (!node || entries.empty())
        return 0;
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    const KLT_U32 had_filter = node->GetFilterFiles();
    std::vector<tagKLT_SIZE_LIST_ITEM *> unlinked;
    KLT_U32 count = node->DeleteItems(entries, &unlinked);
    if (!count)
        return 0;
    if (lost)
        lost->Note(node, unlinked);
    Removed r;
    for (const tagKLT_SIZE_LIST_ITEM *entry : unlinked)
        r.Add(entry);
    // The node's own totals went with DeleteItems; its filter counters and the nodes above go
    // here.
    node->SetFilterFiles(Less(had_filter, r.filterFiles));
    node->SetFilterSpace(Less(node->GetFilterSpace(), r.filterSpace));
    node->SetFilterItems(Less(node->GetFilterItems(), r.filterItems));
    if (tagKLT_SIZE_LIST_ITEM *own = node->GetOwnItem())
        own->SetSize(Less(own->GetSize(), r.space));
    KLT_SizeTree *child = node;
    KLT_U32 child_had = had_filter;
    for (KLT_SizeTree *up = node->GetParentTree(); up; child = up, up = up->GetParentTree()) {
        const KLT_U32 up_had = up->GetFilterFiles();
        up->SetTotalFiles(Less(up->GetTotalFiles(), r.files));
        up->SetTotalSpace(Less(up->GetTotalSpace(), r.space));
        up->SetTotalDirs(Less(up->GetTotalDirs(), r.dirs));
        up->SetFilterFiles(Less(up_had, r.filterFiles));
        up->SetFilterSpace(Less(up->GetFilterSpace(), r.filterSpace));
        // A sub-directory whose last match went no longer counts as a listed filter item.
        if (child_had && !child->GetFilterFiles())
            up->SetFilterItems(Less(up->GetFilterItems(), KLT_U32(1)));
        if (tagKLT_SIZE_LIST_ITEM *own = up->GetOwnItem())
            own->SetSize(Less(own->GetSize(), r.space));
        child_had = up_had;
    }
    if (report) {
        report->SetTotalFiles(Less(report->GetTotalFiles(), r.files));
        report->SetProcessedFiles(Less(report->GetProcessedFiles(), r.files));
        report->SetTotalSpace(Less(report->GetTotalSpace(), r.space));
        report->SetProcessedSpace(Less(report->GetProcessedSpace(), r.space));
        report->SetTotalDirs(Less(report->GetTotalDirs(), r.dirs));
        report->SetProcessedDirs(Less(report->GetProcessedDirs(), r.dirs));
    }
    return count;
}

KLT_U32 PruneEntries(KLT_SizeReport *report, KLT_SizeTree *node, const std::vector<tagKLT_SIZE_LIST_ITEM *> &entries,
                     LostNames *lost)
{
    if (!node || entries.empty())
        return 0;
    // The entries of an input's node are looked at beneath its directory, held open; those of
    // the root are the inputs, named by the paths the user gave.
    const bool top = !node->GetParentTree();
    int parent = top ? AT_FDCWD : OpenNodeDir(node);
    const int parent_error = parent < 0 && !top ? errno : 0;
    const KLT_AbsTime modified = top ? 0 : DirModified(parent, node);
    GoneList gone;
    std::vector<tagKLT_SIZE_LIST_ITEM *> left;
    for (tagKLT_SIZE_LIST_ITEM *entry : entries) {
        if (!entry || !(top ? entry->GetName()[0] != 0 : IsOneName(entry->GetName())))
            continue;
        const char *name = entry->GetName();
        const bool follow = top || IsFollowedLink(entry);
        struct stat st;
        int error = parent_error ? parent_error : fstatat(parent, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (error) {
            if (IsGoneError(error))
                left.push_back(entry);
            continue;
        }
        // A link followed shows its target's kind: a directory's must be a directory, and an
        // input file given as a link is taken as it was.
        const bool link = top && !entry->IsDirectory() ? (entry->GetAttributes() & KLT_FILE_ATTR_SYMLINK) != 0 : S_ISLNK(st.st_mode);
        if (!IsSameKind(entry, S_ISDIR(st.st_mode), link))
            left.push_back(entry);
        else if (KLT_SizeTree *sub = entry->GetSubTree())
            FindGoneBelow(parent, name, follow, sub, &gone);
    }
    // The directory's names, read after the look at its time, against those the node keeps.
    const bool same_names = modified && !left.empty() && HoldsNamesKept(parent, node, left);
    if (parent >= 0)
        close(parent);
    KLT_U32 count = 0;
    for (Gone &g : gone)
        count += RemoveGone(report, std::move(g), lost);
    count += RemoveGone(report, {node, std::move(left), same_names ? modified : 0}, lost);
    return count;
}

} // namespace

KLT_U32 KLT_RemoveTreeEntries(KLT_SizeReport *report, KLT_SizeTree *node, std::vector<tagKLT_SIZE_LIST_ITEM *> entries)
{
    return RemoveEntries(report, node, std::move(entries), nullptr);
}

KLT_U32 KLT_PruneGoneEntries(KLT_SizeReport *report, KLT_SizeTree *node, const std::vector<tagKLT_SIZE_LIST_ITEM *> &entries)
{
    LostNames lost;
    const KLT_U32 count = PruneEntries(report, node, entries, &lost);
    if (!lost.Empty())
        CountLeftNames(report, lost);
    return count;
}

namespace {

// The entries of the tree at these full paths, by the node that lists them; paths the tree does
// not hold are left out. The inputs at the root are named by their paths as the user gave them;
// below them each directory is looked up once and its list walked once.
std::unordered_map<KLT_SizeTree *, std::vector<tagKLT_SIZE_LIST_ITEM *>> FindEntries(KLT_SizeTree *root,
                                                                                    const std::vector<std::string> &paths)
{
    std::unordered_map<std::string, tagKLT_SIZE_LIST_ITEM *> inputs;
    for (tagKLT_SIZE_LIST_ITEM *it = root->GetFirstItem(); it; it = it->GetNext())
        inputs.emplace(KLT_NormalizePath(it->GetName()), it);
    std::unordered_map<KLT_SizeTree *, std::vector<tagKLT_SIZE_LIST_ITEM *>> found;
    std::unordered_map<std::string, std::vector<std::string>> by_dir; // directory -> names
    for (const std::string &given : paths) {
        const std::string path = KLT_NormalizePath(given.c_str());
        if (auto input = inputs.find(path); input != inputs.end()) {
            found[root].push_back(input->second);
            continue;
        }
        const size_t cut = path.find_last_of('/');
        if (cut != std::string::npos && cut + 1 < path.size())
            by_dir[cut ? path.substr(0, cut) : std::string("/")].push_back(path.substr(cut + 1));
    }
    for (auto &[dir, names] : by_dir) {
        KLT_SizeTree *node = nullptr;
        if (!root->GetDirectory(dir.c_str(), &node) || !node || node == root)
            continue;
        std::unordered_map<std::string_view, tagKLT_SIZE_LIST_ITEM *> listed;
        listed.reserve(node->GetItemCount());
        for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext())
            listed.emplace(it->GetName(), it);
        for (const std::string &name : names)
            if (auto it = listed.find(name); it != listed.end())
                found[node].push_back(it->second);
    }
    return found;
}

// The deepest node of the tree on a directory's full path (the root when none below it is).
KLT_SizeTree *DeepestOnPath(KLT_SizeTree *root, std::string path)
{
    for (;;) {
        KLT_SizeTree *node = nullptr;
        if (path.empty() || (root->GetDirectory(path.c_str(), &node) && node))
            return node ? node : root;
        const size_t cut = path.find_last_of('/');
        if (cut == std::string::npos)
            return root;
        path.resize(cut);
    }
}

} // namespace

KLT_U32 KLT_PruneGonePaths(KLT_SizeReport *report, const std::vector<std::string> &paths, KLT_SizeTree **current)
{
    KLT_SizeTree *root = report ? report->GetSizeTree() : nullptr;
    if (!root)
        return 0;
    const bool follow = current && *current && (*current)->GetParentTree();
    const std::string current_path = follow ? (*current)->GetFullPath() : std::string();
    // A directory's entries go before those of the directories above it, whose removal takes
    // what lies below along.
    auto by_node = FindEntries(root, paths);
    std::vector<std::pair<KLT_U32, KLT_SizeTree *>> order;
    for (auto &[node, entries] : by_node)
        order.emplace_back(node->CalcLevel(), node);
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    KLT_U32 count = 0;
    LostNames lost;
    for (auto &[level, node] : order)
        count += PruneEntries(report, node, by_node[node], &lost);
    if (!lost.Empty())
        CountLeftNames(report, lost);
    if (follow)
        *current = DeepestOnPath(root, current_path);
    return count;
}

std::vector<bool> KLT_FindGoneFiles(const std::vector<std::string> &paths)
{
    std::vector<bool> gone(paths.size(), false);
    // The files of each directory, the directory opened once.
    std::unordered_map<std::string, std::vector<size_t>> by_dir;
    for (size_t i = 0; i < paths.size(); ++i) {
        const size_t cut = paths[i].find_last_of('/');
        if (cut != std::string::npos && cut + 1 < paths[i].size())
            by_dir[cut ? paths[i].substr(0, cut) : std::string("/")].push_back(i);
    }
    for (const auto &[dir, files] : by_dir) {
        const int fd = OpenDirPath(dir.c_str());
        const int dir_error = fd < 0 ? errno : 0;
        for (size_t i : files) {
            const char *name = paths[i].c_str() + paths[i].find_last_of('/') + 1;
            struct stat st;
            const int error = dir_error ? dir_error : fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            gone[i] = error ? IsGoneError(error) : S_ISDIR(st.st_mode);
        }
        if (fd >= 0)
            close(fd);
    }
    return gone;
}
