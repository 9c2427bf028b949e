/*
 * Finds the selected inputs that another selected input already covers, either as a duplicate or
 * as a directory above. Add records an input's identity (device and inode) and has the chain of
 * directories above it stored in m_up. Covered works from these records without touching the file
 * system, so it must follow the last Add. Its stayOnFs relies on mount marks that are mostly
 * gathered when Add is given mounts.
 */
#include "KLT_InputOverlap.h"

#include "KLT_Statx.h"

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

// Answers true when statx fails or can't report the attribute: in doubt, an input counts as a
// mount and is kept under stayOnFs.
bool KLT_InputOverlap::IsMountRoot(int dirfd, const char *name, int flags, bool dir, const Id &parent)
{
    struct statx stx;
    if (KLT_Statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | KLT_STATX_MOUNT_ROOT, &stx) != 0 ||
        !(stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) || (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    // A file's device alone tells nothing (an overlay shows its files' own).
    return dir && static_cast<KLT_U64>(makedev(stx.stx_dev_major, stx.stx_dev_minor)) != parent.dev;
}

void KLT_InputOverlap::NoteAbove(int fd, const Id &first, bool mounts)
{
    // A known directory had its chain walked before, so many files of one directory cost one walk.
    if (m_up.count(first))
        return;
    int cur = fd;
    for (;;) {
        struct stat st, up;
        if (fstat(cur, &st) != 0)
            break;
        const Id id{static_cast<KLT_U64>(st.st_dev), static_cast<KLT_U64>(st.st_ino)};
        if (m_up.count(id))
            break;
        // ".." is opened from the descriptor, so the climb follows real parents, not path text;
        // O_PATH needs no read permission on them.
        int next = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 || fstat(next, &up) != 0) {
            if (next >= 0)
                close(next);
            break; // nothing known above it: no selected directory covers what is below
        }
        Up &u = m_up[id];
        u.parent = {static_cast<KLT_U64>(up.st_dev), static_cast<KLT_U64>(up.st_ino)};
        // At the root ".." leads back to the same directory, which ends the climb.
        u.top = u.parent == id;
        u.mount = u.top || (mounts && IsMountRoot(cur, "", AT_EMPTY_PATH, true, u.parent));
        // fd stays the caller's; just the descriptors opened here are closed.
        if (cur != fd)
            close(cur);
        cur = next;
        if (u.top)
            break;
    }
    if (cur != fd)
        close(cur);
}

void KLT_InputOverlap::Add(int parentFd, const struct stat *parent, const char *name, const struct stat &st, bool mounts,
                           int mountRoot)
{
    Entry &e = m_entries.emplace_back();
    e.self = {static_cast<KLT_U64>(st.st_dev), static_cast<KLT_U64>(st.st_ino)};
    e.dir = S_ISDIR(st.st_mode);
    e.name = name ? name : "";
    if (parentFd < 0 || !parent) {
        e.mount = true; // "/": nothing above it
        return;
    }
    e.parent = {static_cast<KLT_U64>(parent->st_dev), static_cast<KLT_U64>(parent->st_ino)};
    e.hasParent = true;
    // A negative mountRoot means the caller doesn't know, so the entry is queried here.
    if (mounts)
        e.mount = mountRoot < 0 ? IsMountRoot(parentFd, e.name.c_str(), 0, e.dir, e.parent)
                                : mountRoot || (e.dir && e.self.dev != e.parent.dev);
    NoteAbove(parentFd, e.parent, mounts);
}

std::vector<char> KLT_InputOverlap::Covered(bool nested, bool stayOnFs) const
{
    // Collected before the main loop, so a directory covers inputs selected ahead of it too.
    std::set<Id> dirs;
    for (const Entry &e : m_entries)
        if (e.dir)
            dirs.insert(e.self);
    std::set<Id> seenDirs;
    std::set<std::pair<Id, std::string>> seenEntries;
    std::vector<char> covered(m_entries.size(), 0);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[i];
        // Files are matched by parent and name, not inode, so two hard links to one file both
        // stay.
        const bool again = e.dir || !e.hasParent ? !seenDirs.insert(e.self).second
                                                 : !seenEntries.insert({e.parent, e.name}).second;
        if (again) {
            covered[i] = 1;
            continue;
        }
        if (!nested || !e.hasParent || (stayOnFs && e.mount))
            continue;
        // With /a and /a/b/c selected, c starts at b, which isn't selected, then moves to a, which
        // is: c is covered.
        for (Id at = e.parent;;) {
            if (dirs.count(at) && !(e.dir && at == e.self)) {
                covered[i] = 1;
                break;
            }
            auto up = m_up.find(at);
            // The mount test follows the lookup in dirs, so a selected mount root still covers
            // what is below it, while directories above it don't.
            if (up == m_up.end() || up->second.top || (stayOnFs && up->second.mount))
                break;
            at = up->second.parent;
        }
    }
    return covered;
}
