// The names of a size tree's entries. The root's entries are the inputs, named by their paths;
// every entry below them is named within its directory: 1 to 4095 bytes, no zero byte and no
// "/", neither "." nor "..", and no two entries of one directory with the same name. Joined
// behind its directory's path such a name always names that entry, and no other. Every load of
// a tree (report files, the SQL store) holds it to this rule here.
//
//   KLT_EntryNames names;
//   names.Open(depth);                                    // a directory at depth >= 1 starts
//   if (const char *why = names.Add(depth, name, len, copy)) ...   // refused, and why
//   names.CheckDirectory(node);                           // or a whole built directory at once
//   names.AddWritten(depth, name);                        // a tree written out (file, SQL store)
//
// A set of names per depth holds the names of the directory open there; it is emptied when the
// next directory at that depth opens and keeps its memory, so a load of millions of names
// allocates only while its largest directories grow them (a large directory's set is let go
// when the next directory at its depth opens). Without copy a name must stay where it is, with
// a zero byte after it, while its directory is open (a name in the tree's arena); with copy it
// is kept here.
#pragma once

#include "KLT_SizeTree.h"
#include "KLT_Types.h"

#include <cstddef>
#include <memory>
#include <vector>

class KLT_EntryNames
{
public:
    static constexpr size_t kMaxNameLength = 4095;

    KLT_EntryNames();
    ~KLT_EntryNames();
    KLT_EntryNames(const KLT_EntryNames &) = delete;
    KLT_EntryNames &operator=(const KLT_EntryNames &) = delete;

    // Why a name cannot name an entry below the root, or null.
    static const char *Refuse(const char *name, size_t len);

    // A directory at the depth starts: the set of that depth is emptied, and made for the
    // names the directory says it holds (expected; more names make it grow, fewer are fine) as
    // far as the entries left to come can hold them, less those that the open directories above
    // it made theirs for, and when that takes at most room bytes.
    void Open(size_t depth, KLT_U64 expected = 0, KLT_U64 left = 0, KLT_U64 room = 0);
    // Adds a name of the directory open at the depth: null, or why it is refused (Refuse,
    // "entry name repeats in its directory", or no memory).
    const char *Add(size_t depth, const char *name, size_t len, bool copy);
    // The entries of one directory of a built tree, checked as Add checks them (uses the set of
    // depth 0, which loads leave to it).
    const char *CheckDirectory(const KLT_SizeTree *node);
    // A name of a tree written out in pre-order, so that nothing a load refuses is written: at
    // depth 0 an input's path (1 to kMaxNameLength bytes), below it as Add checks it, the name
    // kept where it is.
    const char *AddWritten(size_t depth, const char *name);

    // Bytes that the sets and the copied names hold.
    KLT_U64 Bytes() const { return m_bytes; }

private:
    struct Level;
    Level &At(size_t depth);
    bool Grow(Level &level);

    std::vector<std::unique_ptr<Level>> m_levels;
    KLT_U64 m_bytes = 0;
};
