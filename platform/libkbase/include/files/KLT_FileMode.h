// Permission bits of copies and documents whose owner or group is not their source's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The permission bits `mode` as a copy of a file may have where the copy's group is another than
// the source's: that group is given no more than everyone else may do (the owner's bits, the
// others' and the special bits stay). A file readable by its own group only is then its owner's
// alone, as far as the group bits tell (an access ACL's mask among them).
inline mode_t KLT_ModeForOtherGroup(mode_t mode)
{
    const mode_t others = mode & S_IRWXO;
    return (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & S_IRWXG & static_cast<mode_t>(others << 3));
}

// An access ACL that the file fd (opened to read or write, or O_PATH) inherited from its
// directory's default ACL, limited to what mode lets those it names do as the owner uid, the
// group gid and everyone else: a named user is given no more than the others' bits (the owner's
// where it names uid), a named group no more than the others' (the group's where it names gid).
// A file made in a directory whose default ACL names a user is then no more open to that user
// than to everyone, whatever its group bits (the ACL's mask) allow. 1 when done or when it has
// no such ACL (nor ACLs at all); 0 with errno when its ACL cannot be read or set.
int KLT_LimitInheritedAcl(int fd, uid_t uid, gid_t gid, mode_t mode);

// The process's file mode creation mask, as the kernel tells it (/proc/self/status), without
// changing it; 077 where it cannot be told.
mode_t KLT_ProcessUmask();
