// What the search rules see of the files of a stored size tree, shared by the rule filter, the
// file finder and the top-files list:
//
//   KLT_OwnerNames owners(report->GetUserList());      // once per pass
//   KLT_FileTask task(1);                                 // one task, reset for every file
//   KLT_FillTreeFileTask(&task, dir_path, dir_length, entry, owners.GetName(entry->GetOwnerId()));
//
// and the walk that hands every file over with its directory's full path, built once per
// directory while the walk descends (an explicit stack: report files allow 4,096 levels).
#pragma once

#include "KLT_SizeTree.h"
#include "KLT_Types.h"

#include <cstring>
#include <unordered_map>
#include <vector>

class KLT_FileTask;
class KLT_UserList;

// Detail code of a walk that ended because its stop event was set.
inline constexpr KLT_U32 KLT_WALK_STOPPED = 100120;

// Owner names by user id: the first user of the list with the id; "Unknown" for any other id.
// The list must not change while the names are used.
class KLT_OwnerNames
{
public:
    explicit KLT_OwnerNames(const KLT_UserList *users);
    const char *GetName(KLT_U32 owner_id);

private:
    std::unordered_map<KLT_U32, const char *> m_names;
    KLT_U32 m_lastId = KLT_NO_ID;
    const char *m_lastName;
};

// Fills the task (reset to kind 1) for a file entry of the directory whose full path, as
// KLT_SizeTree::BuildFullName gives it, is dir_path (dir_length bytes): full name "dir/name"
// (a directory path ending in "/" gets no second one; a file of the root tree keeps its own
// name), name, directory and scan root, size and size on disk, the three dates, attributes,
// owner, extension; hard links 1, action id KLT_NO_ID; type, status, status code, scan mode and
// direct scan 1; everything else 0 or empty. 0 when the full name or the name does not fit
// the task's buffers (nothing is cut).
int KLT_FillTreeFileTask(KLT_FileTask *task, const char *dir_path, KLT_U32 dir_length,
                         const tagKLT_SIZE_LIST_ITEM *file, const char *owner);

// Depth-first walk of a size tree in list order. The visitor provides
//   int EnterDir(KLT_SizeTree *dir)              before the directory's entries
//   int VisitFile(KLT_SizeTree *dir, tagKLT_SIZE_LIST_ITEM *file, const char *dir_path,
//                 KLT_U32 dir_length)          dir_path null when the path does not fit
//   int LeaveDir(KLT_SizeTree *dir, KLT_SizeTree *parent)
//                                                after all of them (parent null for the top)
// Each returns 1 to go on; a 0 ends the walk, which then returns 0. An entry is a directory
// when it has a sub-tree; a directory entry without one is skipped.
class KLT_TreeFileWalk
{
public:
    static constexpr KLT_U32 kPathSize = 4096;

    KLT_TreeFileWalk() { m_stack.reserve(64); }

    template <class Visitor> int Walk(KLT_SizeTree *top, Visitor &visitor);

private:
    struct Frame
    {
        KLT_SizeTree *tree;
        tagKLT_SIZE_LIST_ITEM *next;
        KLT_U32 length;
        bool fits;
    };

    // The path of a sub-directory named name after the path of length parent_length.
    bool AppendName(KLT_U32 parent_length, const char *name, KLT_U32 *length)
    {
        size_t n = name ? std::strlen(name) : 0;
        size_t sep = parent_length > 0 && m_path[parent_length - 1] != '/' ? 1 : 0;
        size_t total = parent_length + sep + n;
        if (total >= kPathSize)
            return false;
        if (sep)
            m_path[parent_length] = '/';
        if (n)
            std::memcpy(m_path + parent_length + sep, name, n);
        m_path[total] = 0;
        *length = static_cast<KLT_U32>(total);
        return true;
    }

    std::vector<Frame> m_stack;
    char m_path[kPathSize];
};

template <class Visitor> int KLT_TreeFileWalk::Walk(KLT_SizeTree *top, Visitor &visitor)
{
    m_stack.clear();
    if (!top)
        return 1;
    KLT_U32 length = 0;
    bool fits = top->BuildFullName(m_path, kPathSize, &length) != 0;
    if (!fits) {
        m_path[0] = 0;
        length = 0;
    }
    if (!visitor.EnterDir(top))
        return 0;
    m_stack.push_back(Frame{top, top->GetFirstItem(), length, fits});
    while (!m_stack.empty()) {
        Frame &frame = m_stack.back();
        tagKLT_SIZE_LIST_ITEM *item = frame.next;
        if (!item) {
            KLT_SizeTree *done = frame.tree;
            m_stack.pop_back();
            if (!visitor.LeaveDir(done, m_stack.empty() ? nullptr : m_stack.back().tree))
                return 0;
            continue;
        }
        frame.next = item->GetNext();
        if (KLT_SizeTree *sub = item->GetSubTree()) {
            Frame child{sub, sub->GetFirstItem(), 0, false};
            if (frame.fits)
                child.fits = AppendName(frame.length, item->GetName(), &child.length);
            if (!visitor.EnterDir(sub))
                return 0;
            m_stack.push_back(child);
            continue;
        }
        if (item->IsDirectory())
            continue;
        if (frame.fits)
            m_path[frame.length] = 0;
        if (!visitor.VisitFile(frame.tree, item, frame.fits ? m_path : nullptr, frame.length))
            return 0;
    }
    return 1;
}
