// What the search rules see of the files of a stored size tree, shared by the rule filter, the
// file finder and the top-files list:
//
//   KLT_OwnerNames owners(report->GetUserList());      // once per pass
//   KLT_FileTask task(1);                                 // one task, reset for every file
//   KLT_FillTreeFileTask(&task, dir_path, dir_length, entry, owners.GetName(entry->GetOwnerId()));
//
// and the walk that hands every file over with its directory's full path, of any length,
// built once per directory while the walk descends (an explicit stack: report files allow
// 4,096 levels).
#pragma once

#include "KLT_SizeTree.h"
#include "KLT_TreePath.h"
#include "KLT_Types.h"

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
    // The listed name of the id; null for an id the list does not hold.
    const char *FindName(KLT_U32 owner_id);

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
// direct scan 1; everything else 0 or empty. A path too long for the task's fields is kept
// there shortened in the middle, and whole as the task's whole path (KLT_FileTask::
// SetWholePath), which the rules read. 0 only without a task or a file.
int KLT_FillTreeFileTask(KLT_FileTask *task, const char *dir_path, size_t dir_length,
                         const tagKLT_SIZE_LIST_ITEM *file, const char *owner);

// Depth-first walk of a size tree in list order. The visitor provides
//   int EnterDir(KLT_SizeTree *dir)              before the directory's entries
//   int VisitFile(KLT_SizeTree *dir, tagKLT_SIZE_LIST_ITEM *file, const char *dir_path,
//                 size_t dir_length)             with the directory's full path, any length
//   int LeaveDir(KLT_SizeTree *dir, KLT_SizeTree *parent)
//                                                after all of them (parent null for the top)
// Each returns 1 to go on; a 0 ends the walk, which then returns 0. An entry is a directory
// when it has a sub-tree; a directory entry without one is skipped.
class KLT_TreeFileWalk
{
public:
    KLT_TreeFileWalk() { m_stack.reserve(64); }

    template <class Visitor> int Walk(KLT_SizeTree *top, Visitor &visitor);

private:
    struct Frame
    {
        KLT_SizeTree *tree;
        tagKLT_SIZE_LIST_ITEM *next;
        size_t length;
    };

    std::vector<Frame> m_stack;
    KLT_TreePath m_path;
};

template <class Visitor> int KLT_TreeFileWalk::Walk(KLT_SizeTree *top, Visitor &visitor)
{
    m_stack.clear();
    if (!top)
        return 1;
    size_t length = m_path.Start(top);
    if (!visitor.EnterDir(top))
        return 0;
    m_stack.push_back(Frame{top, top->GetFirstItem(), length});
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
            Frame child{sub, sub->GetFirstItem(), m_path.Append(frame.length, item->GetName())};
            if (!visitor.EnterDir(sub))
                return 0;
            m_stack.push_back(child); // frame is not used after this
            continue;
        }
        if (item->IsDirectory())
            continue;
        if (!visitor.VisitFile(frame.tree, item, m_path.Cut(frame.length), frame.length))
            return 0;
    }
    return 1;
}
