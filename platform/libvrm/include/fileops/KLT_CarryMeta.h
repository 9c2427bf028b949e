// What an entry made in place of a source (a copy, the target of a move, a directory the trash
// rebuilds entry by entry; a file, directory, FIFO, device or symbolic link) takes of the
// source's metadata, one rule for every engine:
// - owner and group where carried, as far as the process may set them: where the owner cannot
//   be given, the group alone (a member of the group may give it), as cp -p and mv do;
// - POSIX ACLs where carried (the access ACL, and a directory's default ACL): the target then has
//   the source's and no other, as a rename keeps them. Where the source's access ACL is not on
//   the target (not carried, or not kept there), its group bits (the mask) give the owning group
//   only what its entry within the mask allowed: no copy opens a file to its group beyond the
//   source;
// - the other extended attributes where carried;
// - the permission bits (a symbolic link has none), where the target's group is another than
//   the source's (not carried, or not to be given) with that group's no more than everyone
//   else's: no copy opens a file to a group beyond the source; an access ACL that the target
//   inherited from its directory's default ACL (where none is carried) gives the users and
//   groups it names no more than the source gave them (KLT_LimitInheritedAcl); the set-user-ID
//   and set-group-ID bits, and
//   security.capability, only where the target has the source's owner and group, and its access
//   ACL where it has one: no copy becomes a privileged program of another owner, nor one that
//   those whom the source's ACL kept out may run; a directory the run made keeps the
//   set-group-ID bit it was made with where asked (KLT_CARRY_INHERITED: inherited from a
//   set-group-ID directory above, as mkdir gives it, and as mv and cp keep it);
// - the times.
// The owner goes first: a change of owner drops file capabilities set before it.
#pragma once

#include <string>
#include <sys/stat.h>

inline constexpr unsigned KLT_CARRY_OWNER = 1;
inline constexpr unsigned KLT_CARRY_ACL = 2;
inline constexpr unsigned KLT_CARRY_XATTR = 4;
// The target is a directory the run made: it keeps a set-group-ID bit it was made with.
inline constexpr unsigned KLT_CARRY_INHERITED = 8;
// The target keeps its owner, group, mode and ACLs (a directory a move merges into): it takes
// the other extended attributes where carried, and the times.
inline constexpr unsigned KLT_CARRY_KEEP = 16;
// What a move keeps: what a rename keeps.
inline constexpr unsigned KLT_CARRY_ALL = KLT_CARRY_OWNER | KLT_CARRY_ACL | KLT_CARRY_XATTR;

struct KLT_CarryResult
{
    int owned = 0;          // the target has the source's owner and group
    int modeError = 0;      // errno of a mode that could not be set
    int timesError = 0;     // errno of times that could not be set
    int ownerError = 0;     // errno of an owner that could not be given
    int groupError = 0;     // errno of a group that could not be given either (with ownerError)
    unsigned uid = 0, gid = 0; // the source's owner and group, for the log
    std::string lost;       // the ACLs or attributes that could not be read or set, for the log; "" when none
};

// 1 when the directory dst (dstSt: what it is) lets others do more than the directory src
// (srcSt; src -1 where it cannot be read) lets them, the owner aside: its permission bits for
// others, or for its group (for a group other than the source's: any), a sticky bit that the
// source has and it has not while others may write it, an access ACL that names users or
// groups or a default ACL that is not the source's. 0 when it does not; -1 when its ACLs cannot
// be read.
int KLT_IsMoreOpen(int src, const struct stat &srcSt, int dst, const struct stat &dstSt);

// 1 when the directory dst lets everyone do just what the directory src lets them (as
// KLT_IsMoreOpen, both ways), and has its owner with the owner's bits: entries moved from one
// into the other stay under the owner and mode they had. 0 when not; -1 when ACLs cannot be
// read.
int KLT_IsSameAccess(int src, const struct stat &srcSt, int dst, const struct stat &dstSt);

// Who besides its owner may read the entry fd (opened to read, or O_PATH; st: what it is): a
// file its content, a directory its names and what it holds (read and search bits).
// KLT_READ_GROUP: its owning group (by its own entry within an access ACL's mask; nothing where
// the ACL cannot be read); KLT_READ_OTHERS: everyone. A symbolic link: both.
inline constexpr unsigned KLT_READ_GROUP = 1;
inline constexpr unsigned KLT_READ_OTHERS = 2;
unsigned KLT_ReadersOf(int fd, const struct stat &st);

// What of the source's metadata the target did not take, as a line of the run's log: the owner
// (and the group) not given, the ACLs and attributes lost; "" when it took all that was carried.
std::string KLT_CarriedText(const KLT_CarryResult &result);

// The source's metadata given to the target dst (a descriptor to change its metadata through).
// src: the source opened to read, or -1 to read none; a FIFO, device or symbolic link is held
// O_PATH (src and dst alike), and read and changed through its descriptor's name in /proc. st:
// what the source is, whose mode and times are given (times: these instead, when given).
KLT_CarryResult KLT_CarryMetadata(int src, int dst, const struct stat &st, unsigned what,
                                  const struct timespec *times = nullptr);
