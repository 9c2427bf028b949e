// Writing a file under its name only when it is whole, on every file system.
//
// A file is written as an unnamed file of its directory (O_TMPFILE) and linked to its name when
// complete; where a file system has no O_TMPFILE, as a hidden temporary file of the pattern
// ".orv-<pid>-<16 hex digits>.tmp" that is renamed into place. A rename that must not replace
// uses RENAME_NOREPLACE, else a hard link and an unlink, else a rename after checking that the
// name is free (file systems without either, some FUSE and network ones).
//
// A named temporary file holds an open-file-description lock while its writer has it open, so
// the temporary files of a killed process can be told apart: KLT_RemoveStaleTemps removes
// those of this user whose process is gone and that nobody holds.
#pragma once

#include <string>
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
// A named temporary file is gone afterwards either way. 1, or 0 with errno.
int KLT_CommitTempIn(int fd, int dirfd, const std::string &tmpName, const char *target, int replace);
// Drops a file made by KLT_CreateTempIn that is not committed (closes fd).
void KLT_DiscardTempIn(int fd, int dirfd, const std::string &tmpName);
// Renames an entry without replacing an existing one (EEXIST). 1, or 0 with errno.
int KLT_RenameNoReplace(int olddirfd, const char *oldname, int newdirfd, const char *newname);
// Removes the temporary files in dirfd that this user's processes left when they ended without
// cleaning up; the number removed.
int KLT_RemoveStaleTemps(int dirfd);

// Test seam: act as if the file systems had no O_TMPFILE (1), no RENAME_NOREPLACE (2), no
// hard links (4). 0 restores the normal behaviour.
inline constexpr unsigned KLT_FS_NO_TMPFILE = 1;
inline constexpr unsigned KLT_FS_NO_NOREPLACE = 2;
inline constexpr unsigned KLT_FS_NO_LINKS = 4;
void KLT_SetFsFallbacks(unsigned flags);
