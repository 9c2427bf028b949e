// Describing an entry with statx where the kernel offers it to this process, else with fstatat.
#pragma once

#include <sys/stat.h>

// A mask bit of KLT_Statx (never passed to the kernel): STATX_ATTR_MOUNT_ROOT is wanted also where
// the fallback has to work it out, at the cost of two more calls.
inline constexpr unsigned KLT_STATX_MOUNT_ROOT = 0x80000000u;

// statx(2). Where the kernel refuses it to this process (a kernel without it, or a system-call
// filter that refuses it with any error), fstatat(2) in its place: the refusal is learnt once, by
// a second call that the filter must refuse alike, and kept for the process, so that later calls
// go straight to fstatat and a working statx costs no call more. Any other errno is the kernel's
// answer about the path. The fallback gives the basic fields (STATX_BASIC_STATS in stx_mask: no
// birth time) and no attributes, except STATX_ATTR_MOUNT_ROOT when KLT_STATX_MOUNT_ROOT is asked
// for and the mount ids tell it: for a single name beneath dirfd (with AT_SYMLINK_NOFOLLOW), and
// for dirfd itself (AT_EMPTY_PATH) when it is a directory; so too where statx works but predates
// that attribute. Where nothing tells, the attribute is missing from stx_attributes_mask. The
// AT_STATX_ sync flags are not passed to fstatat.
// 0, or -1 with errno.
int KLT_Statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx);

// The id of the mount that holds `name` beneath dirfd (flags: AT_EMPTY_PATH, AT_SYMLINK_FOLLOW;
// a link at the name is not followed otherwise): by name_to_handle_at, else (refused, or a file
// system without handles) by the mnt_id that /proc/self/fdinfo shows for a descriptor of it.
// 1, or 0 when neither tells.
int KLT_MountIdOf(int dirfd, const char *name, int flags, int *id);
