/*
 * Works on a directory tree in which a node holds a linked list of entries and a directory entry
 * leads to the node of its subdirectory. Paths and id strings come from climbing the parent
 * pointers to the root, lookups and counts from walking down the lists. Deleting and sorting
 * relink the list of one node and are refused while the shared context reports active writers.
 * InitRoot or InitChild sets a node's place in the tree, the parent before its children, since a
 * child takes its level and context from there.
 */
#include "KLT_SizeTree.h"

#include "KLT_Report.h"
#include "KLT_Text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Subtracts without passing below zero.
template <class T> void Subtract(std::atomic<T> &counter, T amount)
{
    // Load and store are two separate steps, so this relies on nobody else changing the counter;
    // the deleting methods check for writers first. Taking 7 from 5 gives 0 instead of wrapping.
    T old = counter.load(std::memory_order_relaxed);
    counter.store(old > amount ? old - amount : 0, std::memory_order_relaxed);
}

// Appends one path component, with a "/" between components unless the path ends with one.
void AppendComponent(std::string &path, const char *name)
{
    if (!name)
        return;
    // An entry of the root may itself end with a slash: "/" followed by "etc" gives "/etc", not
    // "//etc".
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(name);
}

// Collects names from the node upwards, then joins them in reverse. The root is left out because
// it has no parent, so its own path is the empty string.
std::string RawFullName(const KLT_SizeTree *node)
{
    std::vector<const char *> names;
    for (const KLT_SizeTree *n = node; n && n->GetParentTree(); n = n->GetParentTree())
        names.push_back(n->GetName());
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        AppendComponent(path, *it);
    return path;
}

// Holds the sort value read once per entry, so that the comparison sees the same number throughout
// the sort.
struct SortKey
{
    tagKLT_SIZE_LIST_ITEM *item;
    KLT_U64 value;
};

} // namespace

// Chooses which facts an entry has to store. A zero size on disk or modification time sets no
// flag, and creation and access times get one only where they differ from the modification time.
KLT_U8 tagKLT_SIZE_LIST_ITEM::LayoutFor(const KLT_SizeEntryInfo &info, KLT_U8 kind)
{
    KLT_U8 layout = 0;
    if (info.sizeOnDisk != 0) {
        // A file whose size on disk is its size rounded up to 4096 needs just a flag: 5000 bytes
        // give 9095 / 4096 = 2 blocks, that is 8192. The limit on the size keeps the addition from
        // overflowing.
        bool blocks = kind == KLT_SIZE_ITEM_FILE && info.size <= ~KLT_U64(0) - 4095 &&
                      (info.size + 4095) / 4096 * 4096 == info.sizeOnDisk;
        layout |= blocks ? kBlockSizeOnDisk : kHasSizeOnDisk;
    }
    if (info.modificationTime != 0)
        layout |= kHasModified;
    if (info.creationTime != info.modificationTime)
        layout |= kHasCreated;
    if (info.accessTime != info.modificationTime)
        layout |= kHasAccessed;
    return layout;
}

// Adds up the facts, the node of a directory, and the name with its terminator.
size_t tagKLT_SIZE_LIST_ITEM::BlockSize(KLT_U8 layout, KLT_U8 kind, size_t name_len)
{
    return FactsEnd(layout) + (kind == KLT_SIZE_ITEM_DIR ? sizeof(KLT_SizeTree) : 0) + name_len + 1;
}

// Orders by entry name, then by directory names from the innermost outwards: "y/a/f" comes before
// "x/b/f" because "a" is compared with "b" first. Two entries of one name in the same directory
// give false both ways.
bool KLT_LinkNameComesFirst(const tagKLT_SIZE_LIST_ITEM *a, const KLT_SizeTree *aDir, const tagKLT_SIZE_LIST_ITEM *b,
                            const KLT_SizeTree *bDir)
{
    int c = std::strcmp(a->GetName(), b->GetName());
    const KLT_SizeTree *x = aDir, *y = bDir;
    while (c == 0 && x != y) {
        // The root has no name: the name nearer the input comes first.
        if (!x->GetName() || !y->GetName())
            return !x->GetName() && y->GetName();
        c = std::strcmp(x->GetName(), y->GetName());
        x = x->GetParentTree();
        y = y->GetParentTree();
    }
    return c < 0;
}

KLT_SizeEntryInfo tagKLT_SIZE_LIST_ITEM::GetInfo() const
{
    KLT_SizeEntryInfo info;
    info.size = GetSize();
    info.sizeOnDisk = GetSizeOnDisk();
    info.creationTime = GetCreationTime();
    info.modificationTime = GetModificationTime();
    info.accessTime = GetAccessTime();
    info.ownerId = GetOwnerId();
    info.attributes = attributes;
    info.hardLinks = hardLinks;
    info.extraLink = IsExtraLink();
    return info;
}

// The counters are atomics, so each is loaded and stored on its own; the copy is no single
// snapshot if the source changes meanwhile. Parent, own item and context are taken over as
// pointers.
void KLT_SizeTree::CopyFrom(const KLT_SizeTree &o)
{
    m_itemList = o.m_itemList;
    Store(m_actionCount, Load(o.m_actionCount));
    Store(m_fileCount, Load(o.m_fileCount));
    Store(m_totalDirs, Load(o.m_totalDirs));
    Store(m_totalFiles, Load(o.m_totalFiles));
    Store(m_totalSpace, Load(o.m_totalSpace));
    Store(m_filterItems, Load(o.m_filterItems));
    Store(m_filterFiles, Load(o.m_filterFiles));
    Store(m_filterSpace, Load(o.m_filterSpace));
    m_treeId = o.m_treeId;
    m_level = o.m_level;
    m_parent = o.m_parent;
    Store(m_scanUpdateId, Load(o.m_scanUpdateId));
    m_ownItem = o.m_ownItem;
    m_context = o.m_context;
}

// The null parent is what marks a root: the path builders stop there and GetDirectory matches its
// entries differently.
void KLT_SizeTree::InitRoot(KLT_SizeTreeContext *context)
{
    ResetContent();
    m_treeId = 0;
    m_level = 0;
    m_parent = nullptr;
    m_ownItem = nullptr;
    m_context = context;
}

// Sets the place in the tree only; list and counters are left as they are.
void KLT_SizeTree::InitChild(KLT_SizeTree *parent, tagKLT_SIZE_LIST_ITEM *item, KLT_U32 tree_id)
{
    m_context = parent->m_context;
    m_parent = parent;
    m_level = parent->m_level + 1;
    m_ownItem = item;
    m_treeId = tree_id;
}

// Empties the list and zeroes the counters without freeing the entries here. Id, level, parent and
// context stay, so the node keeps its place in the tree.
void KLT_SizeTree::ResetContent()
{
    m_itemList.first.store(nullptr, std::memory_order_release);
    m_itemList.last.store(nullptr, std::memory_order_relaxed);
    m_itemList.count.store(0, std::memory_order_relaxed);
    for (auto *c : {&m_actionCount, &m_fileCount, &m_totalDirs, &m_totalFiles, &m_filterItems, &m_filterFiles})
        Store(*c, KLT_U32(0));
    Store(m_totalSpace, KLT_U64(0));
    Store(m_filterSpace, KLT_U64(0));
    Store(m_scanUpdateId, KLT_U32(0));
}

// Searches this directory only and takes the first match. A null out just tests for existence;
// without a match it is left untouched.
int KLT_SizeTree::GetItem(const char *name, tagKLT_SIZE_LIST_ITEM **out) const
{
    if (!name)
        return 0;
    for (tagKLT_SIZE_LIST_ITEM *it = GetFirstItem(); it; it = it->next) {
        if (std::strcmp(it->GetName(), name) == 0) {
            if (out)
                *out = it;
            return 1;
        }
    }
    return 0;
}

KLT_U32 KLT_SizeTree::CalcTotalItems() const
{
    KLT_U32 total = 0;
    // An explicit stack instead of recursion, so a deep tree doesn't use up the call stack. The
    // starting node is not counted itself.
    std::vector<const KLT_SizeTree *> pending{this};
    while (!pending.empty()) {
        const KLT_SizeTree *node = pending.back();
        pending.pop_back();
        total += node->GetItemCount();
        for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->next)
            if (KLT_SizeTree *sub = it->GetSubTree())
                pending.push_back(sub);
    }
    return total;
}

// Raises the count on this node and each ancestor; the atomic add keeps concurrent increments in a
// shared ancestor from being lost.
void KLT_SizeTree::AddActionCount()
{
    for (KLT_SizeTree *n = this; n; n = n->m_parent)
        n->m_actionCount.fetch_add(1, std::memory_order_relaxed);
}

std::string KLT_SizeTree::GetFullPath() const { return RawFullName(this); }

// Gives the exact bytes of the path or fails: a path that doesn't fit leaves an empty string, and
// length stays unset. On success the length is in bytes, without the terminator.
int KLT_SizeTree::BuildFullName(char *buffer, KLT_U32 size, KLT_U32 *length) const
{
    if (!buffer || size == 0)
        return 0;
    std::string path = RawFullName(this);
    if (path.size() + 1 > size) {
        buffer[0] = 0;
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeTree::BuildFullName: path does not fit in %" PRIu32 " bytes", size);
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    if (length)
        *length = static_cast<KLT_U32>(path.size());
    return 1;
}

// Builds a path for display, which is shortened rather than refused when too long. Here the length
// counts characters, not bytes, so it can't serve as an offset into the buffer.
int KLT_SizeTree::BuildFullNameEx(char *buffer, KLT_U32 size, KLT_U32 *length) const
{
    if (!buffer || size == 0)
        return 0;
    std::string raw = RawFullName(this);
    static const char kReplacement[] = "\xEF\xBF\xBD";
    // The display text and where each of its characters starts.
    std::string text;
    std::vector<size_t> starts;
    size_t n = raw.size();
    for (size_t i = 0; i < n;) {
        // A length of 0 means no valid character starts here: one byte is skipped and the
        // three-byte replacement character takes its place.
        size_t len = KLT_Utf8Decode(raw.data() + i, n - i);
        starts.push_back(text.size());
        text.append(len ? raw.data() + i : kReplacement, len ? len : 3);
        i += len ? len : 1;
    }
    size_t chars = starts.size();
    // The extra last entry makes starts[k + 1] the end of character k, also for the last one.
    starts.push_back(text.size());
    if (text.size() < size) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        if (length)
            *length = static_cast<KLT_U32>(chars);
        return 1;
    }
    // Too long for the buffer: the start and the end around "...", whole characters only.
    if (size < 8) {
        // Too small for a useful "...", so only the start is kept: a size of 4 holds three
        // one-byte characters and the terminator.
        size_t keep = 0;
        while (keep < chars && starts[keep + 1] < size)
            ++keep;
        std::memcpy(buffer, text.data(), starts[keep]);
        buffer[starts[keep]] = 0;
        if (length)
            *length = static_cast<KLT_U32>(keep);
        return 1;
    }
    // Four bytes go to the dots and the terminator. With size 12 and 20 one-byte characters, room
    // is 8, head stops at 4 and tail at 16, giving 4 + 3 + 4 characters.
    size_t room = size - 4; // bytes for the two ends
    size_t head = 0;
    while (head < chars && starts[head + 1] <= room / 2)
        ++head;
    size_t tail = chars;
    // The end may use whatever the start left over; stopping at head keeps the two from
    // overlapping.
    while (tail > head && text.size() - starts[tail - 1] <= room - starts[head])
        --tail;
    std::string out = text.substr(0, starts[head]) + "..." + text.substr(starts[tail]);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    if (length)
        *length = static_cast<KLT_U32>(head + 3 + (chars - tail));
    return 1;
}

// Joins the ids from the root down to this node, as in "0/3/17". Unlike the name path it includes
// the root. An id string that doesn't fit leaves an empty buffer and returns 0.
int KLT_SizeTree::BuildFullId(char *buffer, KLT_U32 size, KLT_U32 *length) const
{
    if (!buffer || size == 0)
        return 0;
    std::vector<KLT_U32> ids;
    for (const KLT_SizeTree *n = this; n; n = n->m_parent)
        ids.push_back(n->m_treeId);
    std::string text;
    char number[16];
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        std::snprintf(number, sizeof number, "%" PRIu32, *it);
        if (!text.empty())
            text.push_back('/');
        text.append(number);
    }
    if (text.size() + 1 > size) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (length)
        *length = static_cast<KLT_U32>(text.size());
    return 1;
}

// Resolves a path relative to this node; an empty path gives the node itself. On failure out is
// not written.
int KLT_SizeTree::GetDirectory(const char *path, KLT_SizeTree **out)
{
    if (!path || !out)
        return 0;
    KLT_SizeTree *node = this;
    const char *rest = path;
    // Below the root the names are single components; the root's entries may hold whole
    // paths ("/home/user"), so the longest entry name that prefixes the rest wins.
    while (true) {
        // Leading slashes are kept at the root because its entry names may begin with one; below
        // it they are mere separators.
        bool at_root = node->m_parent == nullptr;
        if (!at_root)
            while (*rest == '/')
                ++rest;
        if (!*rest) {
            *out = node;
            return 1;
        }
        KLT_SizeTree *best = nullptr;
        size_t best_len = 0;
        for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->next) {
            if (!it->IsDirectory())
                continue;
            const char *name = it->GetName();
            size_t len = std::strlen(name);
            if (len == 0 || len <= best_len || std::strncmp(rest, name, len) != 0)
                continue;
            char after = rest[len];
            // A match must end at a component boundary, so "/home/us" doesn't match "/home/user".
            // A name ending in a slash, like "/", brings its own boundary.
            if (after == 0 || after == '/' || name[len - 1] == '/') {
                best = it->GetSubTree();
                best_len = len;
            }
        }
        if (!best)
            return 0;
        node = best;
        // With root entries "/home" and "/home/user", the path "/home/user/docs" takes the longer
        // one and goes on with "docs".
        rest += best_len;
        while (*rest == '/')
            ++rest;
    }
}

// Visits nodes depth first, this one included, and stops at the first with the id.
int KLT_SizeTree::GetDirectoryById(KLT_U32 id, KLT_SizeTree **out)
{
    if (!out)
        return 0;
    std::vector<KLT_SizeTree *> pending{this};
    while (!pending.empty()) {
        KLT_SizeTree *node = pending.back();
        pending.pop_back();
        if (node->m_treeId == id) {
            *out = node;
            return 1;
        }
        for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->next)
            if (KLT_SizeTree *sub = it->GetSubTree())
                pending.push_back(sub);
    }
    return 0;
}

// Looks at the writer count once and holds no lock. A node without a context passes.
int KLT_SizeTree::CheckNoWriters(const char *operation) const
{
    if (m_context && m_context->activeWriters.load(std::memory_order_acquire) != 0) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeTree::%s: the tree is being written", operation);
        return 0;
    }
    return 1;
}

int KLT_SizeTree::DeleteItem(const char *name)
{
    if (!name || !CheckNoWriters("DeleteItem"))
        return 0;
    tagKLT_SIZE_LIST_ITEM *prev = nullptr;
    tagKLT_SIZE_LIST_ITEM *it = GetFirstItem();
    while (it && std::strcmp(it->GetName(), name) != 0) {
        prev = it;
        it = it->next;
    }
    if (!it)
        return 0;
    Unlink(prev, it);
    return 1;
}

// The vector must be in ascending pointer order, as the binary search needs it. Pointers that
// aren't in this list are ignored, and removed receives the entries in list order.
KLT_U32 KLT_SizeTree::DeleteItems(const std::vector<tagKLT_SIZE_LIST_ITEM *> &sorted,
                                  std::vector<tagKLT_SIZE_LIST_ITEM *> *removed)
{
    if (sorted.empty() || !CheckNoWriters("DeleteItems"))
        return 0;
    KLT_U32 count = 0;
    tagKLT_SIZE_LIST_ITEM *prev = nullptr;
    for (tagKLT_SIZE_LIST_ITEM *it = GetFirstItem(); it;) {
        tagKLT_SIZE_LIST_ITEM *next = it->next;
        if (std::binary_search(sorted.begin(), sorted.end(), it)) {
            Unlink(prev, it);
            if (removed)
                removed->push_back(it);
            ++count;
        } else {
            // Moves on only past entries that stay, so prev is the direct predecessor even when
            // neighbours are removed in a row.
            prev = it;
        }
        it = next;
    }
    return count;
}

// Needs prev to be the entry directly before it, or null for the first. Totals are lowered in this
// node alone, not in its ancestors, and the entry itself is not freed here.
void KLT_SizeTree::Unlink(tagKLT_SIZE_LIST_ITEM *prev, tagKLT_SIZE_LIST_ITEM *it)
{
    if (prev)
        prev->next = it->next;
    else
        m_itemList.first.store(it->next, std::memory_order_release);
    if (m_itemList.last.load(std::memory_order_relaxed) == it)
        m_itemList.last.store(prev, std::memory_order_relaxed);
    Subtract(m_itemList.count, KLT_U32(1));
    if (KLT_SizeTree *sub = it->GetSubTree()) {
        // The subdirectory counts too: one with 4 directories below it takes 5 off.
        Subtract(m_totalDirs, sub->GetTotalDirs() + 1);
        Subtract(m_totalFiles, sub->GetTotalFiles());
        Subtract(m_totalSpace, sub->GetTotalSpace());
    } else if (!it->IsExtraLink()) {
        Subtract(m_fileCount, KLT_U32(1));
        Subtract(m_totalFiles, KLT_U32(1));
        Subtract(m_totalSpace, it->GetSize());
    }
}

// Modes 0 and 1 sort descending by space and by file count, 2 and 3 ascending by the same. With
// filtered set, directories use their filter totals and unmarked files count as 0.
int KLT_SizeTree::SortItems(KLT_U32 mode, int filtered)
{
    if (mode > 3) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeTree::SortItems: invalid sorting mode - %" PRIu32, mode);
        return 0;
    }
    if (!CheckNoWriters("SortItems"))
        return 0;
    // The list isn't touched until all keys are gathered, so running out of memory here leaves the
    // old order intact.
    std::vector<SortKey> keys;
    try {
        keys.reserve(GetItemCount());
        for (tagKLT_SIZE_LIST_ITEM *it = GetFirstItem(); it; it = it->next) {
            bool by_space = mode == 0 || mode == 2;
            KLT_U64 value;
            if (KLT_SizeTree *sub = it->GetSubTree()) {
                if (filtered)
                    value = by_space ? sub->GetFilterSpace() : sub->GetFilterFiles();
                else
                    value = by_space ? sub->GetTotalSpace() : sub->GetTotalFiles();
            } else {
                bool counts = !filtered || it->GetFilterMark();
                value = !counts ? 0 : by_space ? it->GetSize() : 1;
            }
            keys.push_back({it, value});
        }
    } catch (const std::bad_alloc &) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeTree::SortItems: Cannot alloc memory");
        return 0;
    }
    bool descending = mode < 2;
    std::sort(keys.begin(), keys.end(), [descending](const SortKey &a, const SortKey &b) {
        if (a.value != b.value)
            return descending ? a.value > b.value : a.value < b.value;
        // Equal values go by ascending name in every mode, also the descending ones.
        return std::strcmp(a.item->GetName(), b.item->GetName()) < 0;
    });
    tagKLT_SIZE_LIST_ITEM *first = nullptr;
    tagKLT_SIZE_LIST_ITEM *last = nullptr;
    // Relinks from the back: the first entry handled gets a null next and becomes the last of the
    // list.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        k->item->next = first;
        first = k->item;
        if (!last)
            last = k->item;
    }
    m_itemList.last.store(last, std::memory_order_relaxed);
    // Stored last with release order, so that a reader loading it with acquire order sees the
    // finished links. An empty list stores null in both ends.
    m_itemList.first.store(first, std::memory_order_release);
    return 1;
}
