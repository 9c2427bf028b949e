#include "KLT_SizeTreeRemoval.h"

#include "KLT_OpenBeneath.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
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
        } else {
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

// A node's entries gone from the disk.
using GoneList = std::vector<std::pair<KLT_SizeTree *, std::vector<tagKLT_SIZE_LIST_ITEM *>>>;

int IsGoneError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// The directory at path as an O_PATH descriptor; a path too long to open at once is opened in
// pieces from "/". -1 with errno.
int OpenDirPath(const std::string &path)
{
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG || path.size() < 2 || path[0] != '/')
        return fd;
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    fd = KLT_OpenBeneath(root, path.c_str() + 1, O_PATH | O_DIRECTORY);
    int error = errno;
    close(root);
    errno = error;
    return fd;
}

// The names in a directory opened for reading (the stream takes fd); false when it could not
// be read to its end.
bool ReadNames(DIR *dir, std::vector<std::string> *names)
{
    errno = 0;
    while (struct dirent *e = readdir(dir)) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..")
            names->emplace_back(name);
        errno = 0;
    }
    return errno == 0;
}

// Below the directory `name` of parent (a present directory of the tree's node `node`): every
// entry gone from the disk, however deep, into gone. A directory that cannot be opened or read
// is left as it is, with all below it.
void FindGoneBelow(int parent, const char *name, KLT_SizeTree *node, GoneList *gone)
{
    struct Frame
    {
        DIR *dir;
        std::vector<tagKLT_SIZE_LIST_ITEM *> subdirs;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&stack, gone](int at, const char *dir_name, KLT_SizeTree *tree) {
        int fd = openat(at, dir_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return;
        }
        std::vector<std::string> names;
        names.reserve(tree->GetItemCount());
        if (!ReadNames(dir, &names)) {
            closedir(dir);
            return;
        }
        std::unordered_set<std::string_view> present(names.begin(), names.end());
        Frame frame{dir, {}};
        std::vector<tagKLT_SIZE_LIST_ITEM *> left;
        for (tagKLT_SIZE_LIST_ITEM *it = tree->GetFirstItem(); it; it = it->GetNext()) {
            if (!present.count(it->GetName()))
                left.push_back(it);
            else if (it->GetSubTree())
                frame.subdirs.push_back(it);
        }
        if (!left.empty())
            gone->emplace_back(tree, std::move(left));
        stack.push_back(std::move(frame));
    };
    enter(parent, name, node);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next < top.subdirs.size()) {
            tagKLT_SIZE_LIST_ITEM *sub = top.subdirs[top.next++];
            enter(dirfd(top.dir), sub->GetName(), sub->GetSubTree());
            continue;
        }
        closedir(top.dir);
        stack.pop_back();
    }
}

} // namespace

KLT_U32 KLT_RemoveTreeEntries(KLT_SizeReport *report, KLT_SizeTree *node, std::vector<tagKLT_SIZE_LIST_ITEM *> entries)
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

KLT_U32 KLT_PruneGoneEntries(KLT_SizeReport *report, KLT_SizeTree *node, const std::vector<KLT_TreeEntryPath> &entries)
{
    GoneList gone;
    std::vector<tagKLT_SIZE_LIST_ITEM *> top;
    // The directory of the entries, opened once for a run of entries in it.
    std::string open_path;
    bool opened = false;
    int parent = -1, parent_error = 0;
    for (const KLT_TreeEntryPath &e : entries) {
        size_t slash = e.path.find_last_of('/');
        if (!e.entry || slash == std::string::npos || slash + 1 == e.path.size())
            continue;
        std::string dir = slash ? e.path.substr(0, slash) : "/";
        if (!opened || dir != open_path) {
            if (parent >= 0)
                close(parent);
            open_path = dir;
            opened = true;
            parent = OpenDirPath(dir);
            parent_error = parent < 0 ? errno : 0;
        }
        const char *name = e.path.c_str() + slash + 1;
        struct stat st;
        int error = parent < 0 ? parent_error : fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (IsGoneError(error))
            top.push_back(e.entry);
        else if (!error && S_ISDIR(st.st_mode) && e.entry->GetSubTree())
            FindGoneBelow(parent, name, e.entry->GetSubTree(), &gone);
    }
    if (parent >= 0)
        close(parent);
    KLT_U32 count = 0;
    for (auto &[tree, left] : gone)
        count += KLT_RemoveTreeEntries(report, tree, std::move(left));
    count += KLT_RemoveTreeEntries(report, node, std::move(top));
    return count;
}
