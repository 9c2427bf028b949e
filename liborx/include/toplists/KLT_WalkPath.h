// The path of the item a top-list walk stands at, in one buffer: a directory's path stays in
// place while the names below it are appended behind it.
#pragma once

#include "KLT_Report.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class KLT_WalkPath
{
public:
    static constexpr size_t kSize = 4096;

    KLT_WalkPath() : m_text(kSize, '\0') {}

    // The buffer of kSize bytes, for the start directory's full name.
    char *Data() { return &m_text[0]; }
    // The name (null: empty) behind the first parent bytes, with a '/' between unless the
    // parent ends in one; its length to total. False, the path as it was, when it does not fit.
    bool Append(size_t parent, const char *name, size_t *total)
    {
        name = name ? name : "";
        size_t n = std::strlen(name);
        size_t sep = parent > 0 && m_text[parent - 1] != '/' ? 1 : 0;
        *total = parent + sep + n;
        if (*total >= kSize)
            return false;
        if (sep)
            m_text[parent] = '/';
        std::memcpy(&m_text[parent + sep], name, n);
        m_text[*total] = 0;
        return true;
    }
    // The path cut to its first length bytes.
    const char *Cut(size_t length)
    {
        m_text[length] = 0;
        return m_text.c_str();
    }
    const char *Text() const { return m_text.c_str(); }

    // The directories below the start, whose full name is the path's first length bytes, depth
    // first in item order: enter(item, sub, length) with the directory's path (length bytes)
    // in place, going below it when enter returns true. A directory whose path does not fit is
    // left out with everything below it, logged under where.
    template <class Tree, class Enter> void EachDirectory(Tree *start, size_t length, const char *where, Enter enter)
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
            size_t parent = frame.length, total = 0;
            if (!Append(parent, item->GetName(), &total)) {
                KLT_REPORT(KLT_LOG_ERROR,
                           "%s: directory left out with everything below it, its path does not fit %zu bytes - %s/%s",
                           where, kSize, Cut(parent), item->GetName() ? item->GetName() : "");
                continue;
            }
            if (enter(item, sub, total))
                stack.push_back(Frame{sub->GetFirstItem(), total});
        }
    }

private:
    std::string m_text;
};
