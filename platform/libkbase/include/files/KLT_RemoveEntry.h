// Removing an entry that has been written or linked elsewhere (a move across file systems, a
// compress-and-remove, the old name of a rename made by a link and an unlink), and only that
// entry.
//
// The name may hold another entry by the time the source is to go (a program replaced it). So
// the entry is first renamed to a private name in its directory (never replacing anything),
// judged there by what was read, and unlinked only when it is the entry read and unchanged;
// otherwise it goes back to its name.
#pragma once

#include <string>

struct stat;

// Results of KLT_RemoveEntryIfSame.
inline constexpr int KLT_ENTRY_REMOVED = 1;
inline constexpr int KLT_ENTRY_FAILED = 0;   // errno tells why; the entry stays
inline constexpr int KLT_ENTRY_CHANGED = -1; // another entry, or changed since it was read: kept

// Removes the entry `name` of the directory dirfd (not a directory) when it is the one read:
// the same device, inode and type and, for a regular file unless inodeOnly, the same size and
// modification time as `seen`. An entry kept that could not go back to its name (the name was
// taken meanwhile) stays under the private name given in *keptAs; *keptAs is empty otherwise.
int KLT_RemoveEntryIfSame(int dirfd, const char *name, const struct stat &seen, std::string *keptAs, int inodeOnly = 0);
// 1 for a private name of a removal (of this process or another; the process id in *pid): a
// walk passes over it, as over a name that is not there. One whose process is gone holds what
// an interrupted removal kept (the source of a file already written elsewhere): no engine takes
// it for a file of the selection.
int KLT_IsRemovalName(const char *name, long *pid = nullptr);
// A fresh private name of a removal, for this process.
std::string KLT_RemovalName();
