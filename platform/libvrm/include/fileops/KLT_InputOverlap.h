// Which selected inputs of a run another one covers, judged by identity (device and inode),
// never by path text: the same entry selected twice (a directory by itself; a file or a link by
// the directory that holds it and its name, so that two names of one file stay two), and an
// entry inside a selected directory, found by the directories above it (read through "..").
#pragma once

#include "KLT_Types.h"

#include <map>
#include <string>
#include <vector>

struct stat;

class KLT_InputOverlap
{
public:
    // Notes the next input: parentFd the directory that holds it (-1 for "/"; only read) and
    // parent what it is, name its name there, st what it is (not followed when a link); mounts:
    // whether it and the directories above it are roots of mounts is asked for (Covered with
    // stayOnFs); mountRoot: whether the input is the root of a mount where its description
    // told (1 or 0; -1: it is asked). The directories above are read once for all the inputs
    // they hold.
    void Reserve(size_t inputs) { m_entries.reserve(inputs); }
    void Add(int parentFd, const struct stat *parent, const char *name, const struct stat &st, bool mounts, int mountRoot = -1);
    // For each input noted, in order: 1 when an earlier one is the same entry, or (nested) when
    // it lies inside a noted directory; with stayOnFs not past a mount between the two (the
    // input itself mounted, or a directory between them), which a walk that stays on its file
    // system does not enter. Where the directories above an input could not be read, it is
    // covered by none of them.
    std::vector<char> Covered(bool nested, bool stayOnFs) const;

private:
    struct Id
    {
        KLT_U64 dev = 0, ino = 0;
        bool operator<(const Id &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
        bool operator==(const Id &o) const { return dev == o.dev && ino == o.ino; }
    };
    struct Up // a directory met above an input
    {
        Id parent;
        bool top = false;   // the root: no directory above
        bool mount = false; // the root of a mount (or nothing tells)
    };
    struct Entry
    {
        Id self;
        Id parent;
        bool hasParent = false;
        bool dir = false;
        bool mount = false; // the input is itself the root of a mount
        std::string name;
    };
    // Notes the directory held by fd (which is id) and those above it, up to the root or one
    // already noted.
    void NoteAbove(int fd, const Id &id, bool mounts);
    // 1 when the entry (name beneath dirfd, or dirfd itself with AT_EMPTY_PATH) is the root of a
    // mount, or nothing tells; a directory also when its device is not its parent's.
    static bool IsMountRoot(int dirfd, const char *name, int flags, bool dir, const Id &parent);

    std::vector<Entry> m_entries;
    std::map<Id, Up> m_up;
};
