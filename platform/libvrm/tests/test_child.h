// Runs test code in a forked child: one whose system calls a seccomp filter refuses, as a kernel
// without them (ENOSYS) or a sandbox profile that answers calls it does not list (EPERM) does;
// or one that runs as another user.
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A call to refuse with an error: every use, or (arg 0-5) only where that argument has a bit
// of mask set.
struct RefusedCall
{
    long nr;
    int error;
    int arg = -1;
    KLT_U64 mask = 0;
};

// 0 when this architecture has no filter here (the tests skip).
bool CanRefuseCalls();
// A short name of the refusals for a trace: "statx EPERM, linkat ENOSYS".
std::string RefusalsName(const std::vector<RefusedCall> &calls);
// Runs body in a forked child under the refusals: what body found wrong (empty when nothing),
// or why the filter could not be set, or how the child ended. before (when given) runs in the
// child ahead of the filter; what it tells ends the child there.
std::string InRefusingChild(const std::vector<RefusedCall> &calls, const std::function<std::string()> &body,
                            const std::function<std::string()> &before = {});
// Refuses the calls in the calling thread alone from now on (to be called in a child); the
// reason when the filter cannot be set.
std::string RefuseInThisThread(const std::vector<RefusedCall> &calls);
// Runs body in a forked child that runs as the user and group uid (no other groups): what
// body found wrong, or why the child could not become that user, or how it ended.
std::string InChildAs(uid_t uid, const std::function<std::string()> &body);
// The same as the user uid with the group gid and the other groups `groups`.
std::string InChildAs(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<std::string()> &body);
