// What a file or directory made in place of a source (a copy, the target of a move, a directory
// the trash rebuilds entry by entry) takes of the source's metadata, one rule for every engine:
// - owner and group where carried, as far as the process may set them;
// - POSIX ACLs where carried (the access ACL, and a directory's default ACL): the target then has
//   the source's and no other, as a rename keeps them. Where they are not carried, the group bits
//   of a source with an access ACL (its mask) give the owning group only what its entry within
//   the mask allowed: no copy opens a file to its group beyond the source;
// - the other extended attributes where carried, security.capability only where the target has
//   the source's owner and group;
// - the permission bits, the set-user-ID and set-group-ID bits only where the target has the
//   source's owner and group: no copy becomes a set-ID program or directory of another owner;
// - the times.
// The owner goes first: a change of owner drops file capabilities set before it.
#pragma once

#include <string>
#include <sys/stat.h>

inline constexpr unsigned KLT_CARRY_OWNER = 1;
inline constexpr unsigned KLT_CARRY_ACL = 2;
inline constexpr unsigned KLT_CARRY_XATTR = 4;
// What a move keeps: what a rename keeps.
inline constexpr unsigned KLT_CARRY_ALL = KLT_CARRY_OWNER | KLT_CARRY_ACL | KLT_CARRY_XATTR;

struct KLT_CarryResult
{
    int owned = 0;          // the target has the source's owner and group
    int modeError = 0;      // errno of a mode that could not be set
    int timesError = 0;     // errno of times that could not be set
    int ownerError = 0;     // errno of an owner that could not be given
    std::string lost;       // the ACLs or attributes that could not be read or set, for the log; "" when none
};

// The source's metadata given to the target dst (a descriptor to change its metadata through).
// src: the source opened to read (not O_PATH: its attributes are read through it), or -1 to read
// none; st: what the source is, whose mode and times are given (times: these instead, when given).
KLT_CarryResult KLT_CarryMetadata(int src, int dst, const struct stat &st, unsigned what,
                                  const struct timespec *times = nullptr);
