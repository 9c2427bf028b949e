// Opening a file beneath a directory descriptor, where no symbolic link can redirect the way.
#pragma once

// Opens rel, a relative path, beneath the directory open at dirfd, with the open flags given
// (O_CLOEXEC is added). No symbolic link is followed, on the way or at the end (ELOOP), and no
// name leads out of dirfd (EXDEV for "..", an absolute path or a magic link). A path of any
// length is taken: one longer than the kernel resolves at once is opened in pieces, each
// beneath the one before. Returns the descriptor, or -1 with errno.
int KLT_OpenBeneath(int dirfd, const char *rel, int flags);
