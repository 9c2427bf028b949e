/*
 * Walks two size trees in step and hands their differences to a change report. Compare loops over
 * m_frames, where each frame stands for a pair of directories; Enter pushes a frame after Plan has
 * turned the pair into steps, and a descend step puts a child frame on top until it is used up.
 * All frames share the one vector m_steps, each owning the range from stepBegin to stepEnd, with
 * the top frame's range last. The hash index is needed during Plan alone, so a single table serves
 * one directory after another.
 */
#include "KLT_SizeChangeWalker.h"

#include "KLT_SizeChange.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_Sync.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// Directories whose entry counts multiply to at most this are matched by a plain search.
constexpr KLT_U64 kLinearLimit = 256;

// Keeps the low 32 bits of the hash. Two names may share a value, so a hash match is confirmed
// with strcmp wherever it is used.
KLT_U32 HashName(const char *name)
{
    return static_cast<KLT_U32>(XXH3_64bits(name, std::strlen(name)));
}

bool IsDir(const tagKLT_SIZE_LIST_ITEM *item) { return item->IsDirectory() != 0; }

// A directory without a sub-tree reports its own size here and a file count of 0 in DirFiles.
KLT_U64 DirSpace(const tagKLT_SIZE_LIST_ITEM *item)
{
    return item->GetSubTree() ? item->GetSubTree()->GetTotalSpace() : item->GetSize();
}

KLT_U64 DirFiles(const tagKLT_SIZE_LIST_ITEM *item)
{
    return item->GetSubTree() ? item->GetSubTree()->GetTotalFiles() : 0;
}

// What a file counts: a further name of a hard-linked file counts neither space nor a file, so
// that the file lines of a report add up to its totals' change.
KLT_U64 FileSpace(const tagKLT_SIZE_LIST_ITEM *item) { return item->IsExtraLink() ? 0 : item->GetSize(); }
KLT_U64 FileCount(const tagKLT_SIZE_LIST_ITEM *item) { return item->IsExtraLink() ? 0 : 1; }

// First entry of the list with that name (byte for byte), testing the first byte first.
const tagKLT_SIZE_LIST_ITEM *FindLinear(const KLT_SizeTree *dir, const char *name)
{
    for (const tagKLT_SIZE_LIST_ITEM *item = dir->GetFirstItem(); item; item = item->GetNext()) {
        const char *other = item->GetName();
        if (other && other[0] == name[0] && std::strcmp(other, name) == 0)
            return item;
    }
    return nullptr;
}

// A directory's path below its parent's: a "/" between the two unless the parent is empty or
// ends with one.
void AppendDirName(std::string &path, const char *name)
{
    // "home" added to "/srv" gives "/srv/home", to "/" gives "/home", and to an empty path just
    // "home".
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(name);
}

// A file's path: the directory's path, a "/" unless it ends with one (an empty one gets it
// too), and the name.
void AppendFileName(std::string &path, const char *name)
{
    // Differs from AppendDirName on an empty path: "a.txt" becomes "/a.txt".
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path.append(name);
}

} // namespace

KLT_SizeChangeWalker::KLT_SizeChangeWalker(KLT_SizeChangeReport *report, KLT_VirtualEvent *stop, Progress progress)
    : m_report(report), m_stop(stop), m_progress(std::move(progress))
{
}

// Clears the state of an earlier run except m_peakMemory, which keeps the highest value over all
// runs. The roots are entered directly, so a change in their own totals is not recorded; that
// happens for matched sub-directories. The error code is written on failure alone.
int KLT_SizeChangeWalker::Compare(const KLT_SizeTree *tree1, const KLT_SizeTree *tree2, KLT_U32 *error)
{
    m_flags = m_report->GetChangeFlags();
    m_compared = 0;
    m_path.clear();
    m_frames.clear();
    m_steps.clear();
    auto fail = [&](KLT_U32 code) {
        if (error)
            *error = code;
        return 0;
    };
    if (!Enter(tree1, tree2, 0))
        return fail(KLT_WALK_STOPPED);
    while (!m_frames.empty()) {
        Frame &frame = m_frames.back();
        if (frame.next == frame.stepEnd) {
            // The finished frame's steps are the last ones in m_steps, so cutting back to
            // stepBegin leaves the parent's steps untouched, and the path shrinks to the parent's
            // again.
            m_path.resize(frame.pathLength);
            m_steps.resize(frame.stepBegin);
            m_frames.pop_back();
            ++m_compared;
            if (m_progress)
                m_progress(m_compared);
            if (!m_frames.empty() && IsFull())
                return 1;
            continue;
        }
        // Copied by value, and next is advanced first, because Enter below may reallocate both
        // m_steps and m_frames; neither a reference to the step nor the frame reference may be
        // used after that call.
        const Step step = m_steps[frame.next++];
        const Item *item1 = step.item1;
        const Item *item2 = step.item2;
        if (step.type == kDescend) {
            // The length is taken before the name goes on. With m_path "/srv" it is 4; the child
            // works under "/srv/home", and its frame cuts the path back to 4 characters.
            size_t length = m_path.size();
            AppendDirName(m_path, item1->GetName());
            const KLT_SizeTree *dir1 = item1->GetSubTree();
            const KLT_SizeTree *dir2 = item2->GetSubTree();
            // The directory's own changes are recorded before Enter, so they precede those of its
            // contents in the change list.
            if ((m_flags & KLT_CHANGE_FLAG_SPACE) && dir1->GetTotalSpace() != dir2->GetTotalSpace()) {
                if (!Record(KLT_CHANGE_DIR_SPACE, m_path, dir1->GetTotalSpace(), dir2->GetTotalSpace()))
                    return fail(KLT_ERR_NO_MEMORY);
                if (IsFull())
                    return 1;
            }
            if ((m_flags & KLT_CHANGE_FLAG_FILES) && dir1->GetTotalFiles() != dir2->GetTotalFiles()) {
                if (!Record(KLT_CHANGE_DIR_FILES, m_path, dir1->GetTotalFiles(), dir2->GetTotalFiles()))
                    return fail(KLT_ERR_NO_MEMORY);
                if (IsFull())
                    return 1;
            }
            if (!Enter(dir1, dir2, length))
                return fail(KLT_WALK_STOPPED);
            continue;
        }
        const Item *item = item1 ? item1 : item2;
        // Built in a separate buffer, so m_path still names the current directory for the steps
        // that follow.
        m_name.assign(m_path);
        if (IsDir(item))
            AppendDirName(m_name, item->GetName());
        else
            AppendFileName(m_name, item->GetName());
        int ok;
        switch (step.type) {
        case KLT_CHANGE_FILE_SIZE:
            ok = Record(step.type, m_name, FileSpace(item1), FileSpace(item2));
            break;
        case KLT_CHANGE_DELETED_DIR:
        case KLT_CHANGE_NEW_DIR:
            // For an entry found on one side, the two values are its space and its file count, not
            // a before and an after.
            ok = Record(step.type, m_name, DirSpace(item), DirFiles(item));
            break;
        default: // deleted and new files
            ok = Record(step.type, m_name, FileSpace(item), FileCount(item));
            break;
        }
        if (!ok)
            return fail(KLT_ERR_NO_MEMORY);
        if (IsFull())
            return 1;
    }
    return 1;
}

// The stop event is looked at once per directory pair, before planning, so a stop takes effect
// between directories and not in the middle of one.
int KLT_SizeChangeWalker::Enter(const KLT_SizeTree *dir1, const KLT_SizeTree *dir2, size_t path_length)
{
    if (m_stop && m_stop->Wait(0) == KLT_WAIT_OK)
        return 0;
    size_t begin = m_steps.size();
    Plan(dir1, dir2);
    // The end is read after Plan has appended. If Plan found nothing, next equals stepEnd at once,
    // and the loop closes the frame and still counts the directory as compared.
    m_frames.push_back(Frame{path_length, begin, begin, m_steps.size()});
    NoteMemory();
    return 1;
}

void KLT_SizeChangeWalker::Plan(const KLT_SizeTree *dir1, const KLT_SizeTree *dir2)
{
    const KLT_U32 count1 = dir1->GetItemCount();
    const KLT_U32 count2 = dir2->GetItemCount();
    // The cast makes the product 64 bits wide, so large counts cannot wrap to a small one. 16 by
    // 16 entries give 256 and are searched linearly; 16 by 17 give 272 and use the index.
    const bool linear = static_cast<KLT_U64>(count1) * count2 <= kLinearLimit;

    // Report 1's entries against report 2's.
    if (!linear)
        BuildIndex(dir2);
    for (const Item *item1 = dir1->GetFirstItem(); item1; item1 = item1->GetNext()) {
        const char *name = item1->GetName();
        if (!name)
            continue;
        const Item *item2 = linear ? FindLinear(dir2, name) : Find(name);
        if (IsDir(item1)) {
            // If both are directories but one lacks a sub-tree, neither branch applies and the
            // pair yields no step.
            if (item2 && IsDir(item2) && item1->GetSubTree() && item2->GetSubTree())
                m_steps.push_back(Step{item1, item2, kDescend});
            else if (!(item2 && IsDir(item2)) && (m_flags & KLT_CHANGE_FLAG_DELETED_DIR))
                m_steps.push_back(Step{item1, nullptr, KLT_CHANGE_DELETED_DIR});
        } else if (item2 && !IsDir(item2)) {
            // A file that is an extra link on one side counts 0 there, so 4096 bytes against such
            // a link is a size change even if both sizes are equal.
            if ((m_flags & KLT_CHANGE_FLAG_FILE_SIZE) && FileSpace(item1) != FileSpace(item2))
                m_steps.push_back(Step{item1, item2, KLT_CHANGE_FILE_SIZE});
        } else if (m_flags & KLT_CHANGE_FLAG_DELETED_FILE) {
            m_steps.push_back(Step{item1, nullptr, KLT_CHANGE_DELETED_FILE});
        }
    }

    // Report 2's entries with no entry of the same name and kind in report 1.
    if (!(m_flags & (KLT_CHANGE_FLAG_NEW_DIR | KLT_CHANGE_FLAG_NEW_FILE)))
        return;
    // Overwrites the index of dir2, which the first pass no longer needs.
    if (!linear)
        BuildIndex(dir1);
    for (const Item *item2 = dir2->GetFirstItem(); item2; item2 = item2->GetNext()) {
        const char *name = item2->GetName();
        if (!name)
            continue;
        const Item *item1 = linear ? FindLinear(dir1, name) : Find(name);
        // Same name and kind was dealt with in the first pass. A file replaced by a directory gets
        // past this test, giving a deleted file there and a new directory here.
        if (item1 && IsDir(item1) == IsDir(item2))
            continue;
        if (IsDir(item2)) {
            if (m_flags & KLT_CHANGE_FLAG_NEW_DIR)
                m_steps.push_back(Step{nullptr, item2, KLT_CHANGE_NEW_DIR});
        } else if (m_flags & KLT_CHANGE_FLAG_NEW_FILE) {
            m_steps.push_back(Step{nullptr, item2, KLT_CHANGE_NEW_FILE});
        }
    }
}

void KLT_SizeChangeWalker::BuildIndex(const KLT_SizeTree *dir)
{
    // Load factor at most a half (the entries are counted: the table must never fill).
    size_t count = 0;
    for (const Item *item = dir->GetFirstItem(); item; item = item->GetNext())
        ++count;
    // A power of two, so that a mask can replace the modulo. 20 entries need 40 slots: 16 grows to
    // 32, then 64, and the mask is 63.
    size_t capacity = 16;
    while (capacity < count * 2)
        capacity *= 2;
    // The table grows but does not shrink. A smaller directory clears and uses the leading slots,
    // and m_mask keeps the probing away from stale ones behind them.
    if (m_slots.size() < capacity)
        m_slots.resize(capacity);
    std::memset(static_cast<void *>(m_slots.data()), 0, capacity * sizeof(Slot));
    m_mask = static_cast<KLT_U32>(capacity - 1);
    for (const Item *item = dir->GetFirstItem(); item; item = item->GetNext()) {
        const char *name = item->GetName();
        if (!name)
            continue;
        KLT_U32 hash = HashName(name);
        for (KLT_U32 at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot &slot = m_slots[at];
            if (!slot.item) {
                slot.item = item;
                slot.hash = hash;
                break;
            }
            // A later entry of a name already indexed: the first one stays.
            if (slot.hash == hash && std::strcmp(slot.item->GetName(), name) == 0)
                break;
        }
    }
}

// Searches the directory last given to BuildIndex. The probe ends at the first empty slot, which
// must exist; the half-full limit guarantees it.
const tagKLT_SIZE_LIST_ITEM *KLT_SizeChangeWalker::Find(const char *name) const
{
    KLT_U32 hash = HashName(name);
    for (KLT_U32 at = hash & m_mask;; at = (at + 1) & m_mask) {
        const Slot &slot = m_slots[at];
        if (!slot.item)
            return nullptr;
        if (slot.hash == hash && std::strcmp(slot.item->GetName(), name) == 0)
            return slot.item;
    }
}

int KLT_SizeChangeWalker::Record(KLT_U32 type, const std::string &name, KLT_U64 value1, KLT_U64 value2)
{
    return m_report->AddChange(type, name.c_str(), value1, value2);
}

int KLT_SizeChangeWalker::IsFull() const { return m_report->GetChangeCount() >= m_report->GetMaxChanges() ? 1 : 0; }

// Counts capacities, not sizes, since the vectors keep their storage when they are cut back.
void KLT_SizeChangeWalker::NoteMemory()
{
    size_t bytes = m_frames.capacity() * sizeof(Frame) + m_steps.capacity() * sizeof(Step) +
                   m_slots.capacity() * sizeof(Slot) + m_path.capacity() + m_name.capacity();
    if (bytes > m_peakMemory)
        m_peakMemory = bytes;
}
