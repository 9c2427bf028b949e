// Opening a file beneath a directory descriptor, where no symbolic link can redirect the way.
#pragma once

#include "KLT_Types.h"

// Opens rel, a relative path, beneath the directory open at dirfd, with the open flags given
// (O_CLOEXEC is added). No symbolic link is followed, on the way or at the end (ELOOP), and no
// name leads out of dirfd (EXDEV for "..", an absolute path or a magic link). A path of any
// length is taken: one longer than the kernel resolves at once is opened in pieces, each
// beneath the one before. Returns the descriptor, or -1 with errno.
int KLT_OpenBeneath(int dirfd, const char *rel, int flags);

// openat2 with the open flags (O_CLOEXEC is added) and the RESOLVE_ flags given, where the
// kernel offers it to this process. -1 with errno ENOSYS where it does not: a kernel without
// it, or a system-call filter that refuses it with any error (ENOSYS, EPERM, ...); the caller
// then opens by other means. A refusal is learnt once, by a second call that the filter must
// refuse alike, and kept for the process, so that later calls cost nothing. Any other errno is
// the kernel's answer about the path.
int KLT_OpenAt2(int dirfd, const char *path, int flags, KLT_U64 resolve);
