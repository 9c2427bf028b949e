// What no engine that removes its sources (delete, trash, wipe, move, compress or gzip and
// remove) may take as an input: the root directory always; the user's home (as $HOME and as
// the account names it), a trash of the user (KLT_Trash::IsTrashDir) and a mount point as a
// whole; a file mounted over a file in any case (a wipe would overwrite the file of the other
// file system). The input is judged by what it is: the descriptor the run holds it by and its
// device and inode, whatever path (of any length) led there, so "/tmp/..", a bind mount of "/"
// or "/." are what they name. The file-operation frame judges every input of such an engine
// when Init takes it and again where the run first reaches it: a file by the description of
// the entry reached where that tells whether it is mounted, else on a descriptor of it.
#pragma once

#include <sys/stat.h>

// 0 when the input may go, else the reason. parent and fd: the directory that holds the input
// and the input itself as the run holds them (-1 for "/" and for a symbolic link respectively),
// st: what the input is; whole: the input goes as a whole (no rules, no excluded directories).
const char *KLT_RefuseRemoval(int parent, int fd, const struct stat &st, int whole);
// The same judgment, ahead of the act, of an entry other than a directory from its description
// alone (statx of its name beneath the directory that holds it, the link not followed,
// KLT_STATX_MOUNT_ROOT asked): 1 with *why (null when it may go) where the description tells
// all the judgment needs; 0 where only KLT_RefuseRemoval on a descriptor can tell (a directory,
// or no word on mounts).
int KLT_RefuseRemovalOf(const struct statx &stx, const char **why);
