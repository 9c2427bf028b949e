// The path of the place a walk over a size tree stands at, in one buffer that grows as it
// must: a directory's path stays in place while the names below it are appended behind it.
// A walk of any depth builds every path, of any length, and allocates only while the buffer
// grows to its deepest path.
//
//   KLT_TreePath path;
//   size_t length = path.Start(top);                   // the top directory's full path
//   path.EachDirectory(top, length, [&](tagKLT_SIZE_LIST_ITEM *entry, KLT_SizeTree *dir,
//                                       size_t dir_length) { ...; return true; });
//   size_t file = path.Append(dir_length, entry->GetName());   // "<dir>/<name>"
#pragma once

#include "KLT_SizeTree.h"

#include <string>
#include <type_traits>
#include <vector>

class KLT_TreePath
{
public:
    // The full path of the tree, as KLT_SizeTree::BuildFullName gives it; its length.
    size_t Start(const KLT_SizeTree *tree)
    {
        m_text = tree ? tree->GetFullPath() : std::string();
        return m_text.size();
    }
    // The name (null: empty) behind the first parent bytes, with a "/" between unless the
    // parent is empty or ends in one; the new length.
    size_t Append(size_t parent, const char *name)
    {
        m_text.resize(parent);
        if (parent > 0 && m_text[parent - 1] != '/')
            m_text += '/';
        if (name)
            m_text += name;
        return m_text.size();
    }
    // The path cut to its first length bytes.
    const char *Cut(size_t length)
    {
        m_text.resize(length);
        return m_text.c_str();
    }
    const char *Text() const { return m_text.c_str(); }
    size_t Length() const { return m_text.size(); }
    const std::string &String() const { return m_text; }

    // The directories below the start, whose path is the first length bytes, depth first in
    // item order: enter(entry, dir, dir_length) with the directory's path in place, going
    // below it when enter returns true.
    template <class Tree, class Enter> void EachDirectory(Tree *start, size_t length, Enter enter)
    {
        using Item = std::remove_pointer_t<decltype(start->GetFirstItem())>;
        struct Frame
        {
            Item *next;
            size_t length;
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{start->GetFirstItem(), length});
        while (!stack.empty()) {
            Frame &frame = stack.back();
            Item *item = frame.next;
            if (!item) {
                stack.pop_back();
                continue;
            }
            frame.next = item->GetNext();
            Tree *sub = item->GetSubTree();
            if (!sub)
                continue;
            size_t total = Append(frame.length, item->GetName());
            if (enter(item, sub, total))
                stack.push_back(Frame{sub->GetFirstItem(), total}); // frame is not used after this
        }
    }

private:
    std::string m_text;
};
