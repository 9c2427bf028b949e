// Writing a file under its name only when it is whole, on every file system.
//
// A file is written as an unnamed file of its directory (O_TMPFILE) and linked to its name when
// complete; where a file system has no O_TMPFILE, or the process may not link one (a sandbox
// that refuses linkat: learnt on the process's first one, or at a commit that fails), as a hidden temporary file of the
// pattern ".orv-<pid>-<16 hex digits>.tmp" that is renamed into place. A rename that must not
// replace uses RENAME_NOREPLACE, else (a file system without it, some FUSE and network ones, or a
// sandbox that refuses it) a hard link and the removal of the old name only while it holds the
// entry linked, else a rename after checking that the name is free.
//
// A named temporary file holds an open-file-description lock while its writer has it open, so
// the temporary files of a killed process can be told apart: KLT_RemoveStaleTemps removes
// those of this user whose process is gone and that nobody holds.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// A fresh name of the temporary-file pattern.
std::string KLT_TempFileName();
// 1 when a name has the temporary-file pattern (or the earlier ".orv-<pid>-<counter>.tmp"); the
// process id that made it in *pid.
int KLT_IsTempFileName(const char *name, long *pid);

// Creates a file to write in the directory dirfd: unnamed when the file system allows it
// (tmpName empty), else named (tmpName set) and locked. The descriptor (read-write), or -1 with
// errno.
int KLT_CreateTempIn(int dirfd, mode_t mode, std::string *tmpName);
// The same, always named.
int KLT_CreateNamedTempIn(int dirfd, mode_t mode, std::string *tmpName);
// Gives a file made by KLT_CreateTempIn the name target in dirfd. Without replace an existing
// target is kept and the call fails with EEXIST; with replace the target is swapped atomically.
// A named temporary file is gone afterwards either way. An unnamed file that cannot be linked
// (a sandbox that has come to refuse linkat) is copied into a named one, compared, and that is
// committed: fd then holds the file under the name. 1, or 0 with errno.
int KLT_CommitTempIn(int fd, int dirfd, const std::string &tmpName, const char *target, int replace);
// Gives the file that fd holds (an unnamed file, or one held by an O_PATH descriptor) the name
// `name` in dirfd: by the descriptor itself where the process may, else through its /proc
// entry; never by a name that may lead elsewhere by now. 1, or 0 with errno.
int KLT_LinkDescriptor(int fd, int dirfd, const char *name);
// Drops a file made by KLT_CreateTempIn that is not committed (closes fd).
void KLT_DiscardTempIn(int fd, int dirfd, const std::string &tmpName);
// Renames an entry without replacing an existing one (EEXIST). 1, or 0 with errno. Done by a link
// and an unlink, the old name may hold another entry by the time it is to go: then both stay,
// and *kept (when given; empty otherwise) names where that other entry is in olddirfd (the old
// name, or a private name where it could not go back).
int KLT_RenameNoReplace(int olddirfd, const char *oldname, int newdirfd, const char *newname,
                        std::string *kept = nullptr);
// Renames an entry without replacing an existing one, the entry moving as one (never by a link
// and an unlink); where RENAME_NOREPLACE is missing, a rename to a name checked free. 1, or 0
// with errno.
int KLT_RenameWhole(int olddirfd, const char *oldname, int newdirfd, const char *newname);
// Once the entry looked at as `expect` was renamed to `name` of dirfd: 1 when the name holds
// another entry, one put at the old name between that look and the rename; 0 when it holds that
// entry or it cannot be told: on a file system that may give an entry a new inode number as it
// is renamed (keepsNumbers 0), or for an entry on another device (an overlay over several file
// systems copies a file up as it is renamed).
int KLT_RenamedAnother(int dirfd, const char *name, const struct stat &expect, int keepsNumbers);
// 0 when the file system of fd may give an entry a new inode number as it is renamed (FUSE: its
// renames may be a link and an unlink); 1 otherwise, and when that cannot be told.
int KLT_KeepsInodeNumbers(int fd);
// Removes the temporary files in dirfd that this user's processes left when they ended without
// cleaning up; the number removed.
int KLT_RemoveStaleTemps(int dirfd);

// Test seam: act as if the file systems had no O_TMPFILE (1), no RENAME_NOREPLACE (2), no
// hard links (4). 0 restores the normal behaviour.
inline constexpr unsigned KLT_FS_NO_TMPFILE = 1;
inline constexpr unsigned KLT_FS_NO_NOREPLACE = 2;
inline constexpr unsigned KLT_FS_NO_LINKS = 4;
void KLT_SetFsFallbacks(unsigned flags);
// Test seam: called in the link-and-unlink way of KLT_RenameNoReplace once the new name is
// linked, before the old name (oldname of olddirfd) goes; nullptr for none.
void KLT_SetRenameLinkHook(std::function<void(int olddirfd, const char *oldname)> hook);
