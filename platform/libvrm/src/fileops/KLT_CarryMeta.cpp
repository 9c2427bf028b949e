#include "KLT_CarryMeta.h"

#include "KLT_FileMode.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <endian.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kProbe = "user.probe"; // asked of no entry

// An entry whose attributes and mode are reached through its descriptor; through the
// descriptor's name in /proc for one opened O_PATH (a FIFO, a device or a symbolic link, never
// opened to read), which leads to the entry itself, never opening it nor following it.
class Entry
{
public:
    explicit Entry(int fd) : m_fd(fd)
    {
        int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        if (flags >= 0 && (flags & O_PATH))
            std::snprintf(m_proc, sizeof m_proc, "/proc/self/fd/%d", fd);
    }
    ssize_t Get(const char *name, void *value, size_t size) const
    {
        return m_proc[0] ? getxattr(m_proc, name, value, size) : fgetxattr(m_fd, name, value, size);
    }
    ssize_t List(char *list, size_t size) const { return m_proc[0] ? listxattr(m_proc, list, size) : flistxattr(m_fd, list, size); }
    int Set(const char *name, const void *value, size_t size) const
    {
        return m_proc[0] ? setxattr(m_proc, name, value, size, 0) : fsetxattr(m_fd, name, value, size, 0);
    }
    int Remove(const char *name) const { return m_proc[0] ? removexattr(m_proc, name) : fremovexattr(m_fd, name); }
    // Whether an answer of the call that reads (list: lists) attributes was the call refused (a
    // sandbox answers every use alike), not the entry's: asked of no entry, the kernel answers
    // otherwise.
    bool Refused(bool list, int error) const
    {
        const ssize_t n = list ? (m_proc[0] ? listxattr("", nullptr, 0) : flistxattr(-1, nullptr, 0))
                               : (m_proc[0] ? getxattr("", kProbe, nullptr, 0) : fgetxattr(-1, kProbe, nullptr, 0));
        return n < 0 && errno == error;
    }
    int Chown(uid_t uid, gid_t gid) const
    {
        return m_proc[0] ? fchownat(m_fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) : fchown(m_fd, uid, gid);
    }
    int Chmod(mode_t mode) const { return m_proc[0] ? chmod(m_proc, mode) : fchmod(m_fd, mode); }
    int Times(const struct timespec times[2]) const
    {
        return m_proc[0] ? utimensat(m_fd, "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) : futimens(m_fd, times);
    }

private:
    int m_fd;
    char m_proc[40] = {};
};

constexpr const char *kAccessAcl = "system.posix_acl_access";
constexpr const char *kDefaultAcl = "system.posix_acl_default";

// An answer that the file or its file system has nothing of the kind (a refused call may answer
// the same: told apart by Entry::Refused).
bool IsNone(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

// That the entry has no attribute (of that name): ENODATA, or a file system without them; the
// answer of reading one, or of listing them (list).
bool HasNone(const Entry &entry, bool list, int error)
{
    const bool none = error == ENODATA || (IsNone(error) && !entry.Refused(list, error));
    errno = error;
    return none;
}

// The attribute `name` of the entry into *value: 1, 0 when it has none, -1 with errno.
int ReadAttr(const Entry &entry, const char *name, std::vector<char> *value)
{
    for (int tries = 0; tries < 8; ++tries) {
        ssize_t n = entry.Get(name, nullptr, 0);
        if (n < 0)
            return HasNone(entry, false, errno) ? 0 : -1;
        value->resize(static_cast<size_t>(n));
        if (n == 0)
            return 1;
        ssize_t got = entry.Get(name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return 1;
        }
        if (errno != ERANGE) // grown meanwhile: asked again
            return HasNone(entry, false, errno) ? 0 : -1;
    }
    errno = ERANGE;
    return -1;
}

// The names of the entry's attributes: 1, -1 with errno.
int ListAttrs(const Entry &entry, std::vector<std::string> *names)
{
    names->clear();
    std::vector<char> list;
    for (int tries = 0;; ++tries) {
        ssize_t n = entry.List(nullptr, 0);
        if (n < 0)
            return HasNone(entry, true, errno) ? 1 : -1;
        list.resize(static_cast<size_t>(n));
        ssize_t got = n ? entry.List(list.data(), list.size()) : 0;
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE || tries == 8)
            return -1;
    }
    for (size_t at = 0; at < list.size();) {
        size_t len = strnlen(list.data() + at, list.size() - at);
        if (len)
            names->emplace_back(list.data() + at, len);
        at += len + 1;
    }
    return 1;
}

// The permissions an access ACL (its extended-attribute form) gives the owning group within the
// mask; -1 for an ACL without a mask, whose group bits are the group's own.
int GroupWithinMask(const std::vector<char> &acl)
{
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint16_t kGroupObj = 0x04, kMask = 0x10;
    std::uint32_t version = 0;
    if (acl.size() < 4 || (acl.size() - 4) % 8)
        return -1;
    std::memcpy(&version, acl.data(), 4);
    if (le32toh(version) != kVersion)
        return -1;
    int group = -1, mask = -1;
    for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
        std::uint16_t tag, perm;
        std::memcpy(&tag, acl.data() + at, 2);
        std::memcpy(&perm, acl.data() + at + 2, 2);
        if (le16toh(tag) == kGroupObj)
            group = le16toh(perm) & 7;
        else if (le16toh(tag) == kMask)
            mask = le16toh(perm) & 7;
    }
    return group >= 0 && mask >= 0 ? (group & mask) : -1;
}

// 1 when an access ACL (its extended-attribute form) names users or groups beyond the owner,
// the owning group and the others.
bool NamesOthers(const std::vector<char> &acl)
{
    constexpr std::uint16_t kUser = 0x02, kGroup = 0x08;
    for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
        std::uint16_t tag;
        std::memcpy(&tag, acl.data() + at, 2);
        if (le16toh(tag) == kUser || le16toh(tag) == kGroup)
            return true;
    }
    return false;
}

} // namespace

int KLT_IsMoreOpen(int srcFd, const struct stat &srcSt, int dstFd, const struct stat &dstSt)
{
    const mode_t src = srcSt.st_mode, dst = dstSt.st_mode;
    if (dst & 07 & ~src)
        return 1; // others may do more
    if (dstSt.st_gid == srcSt.st_gid ? (dst & 070 & ~src) != 0 : (dst & 070) != 0)
        return 1; // its group may do more, or another group may do something
    if ((src & S_ISVTX) && !(dst & S_ISVTX) && (dst & 022))
        return 1; // those who may write there may remove others' entries
    // Its ACLs: none that names anyone, and no default ACL for what is made there, unless they
    // are the source's.
    const Entry from(srcFd), to(dstFd);
    for (const char *name : {kAccessAcl, kDefaultAcl}) {
        std::vector<char> mine, theirs;
        const int has = ReadAttr(to, name, &mine);
        if (has < 0)
            return -1;
        if (has == 0 || (name == kAccessAcl && !NamesOthers(mine)))
            continue;
        if (srcFd < 0 || ReadAttr(from, name, &theirs) <= 0 || theirs != mine)
            return 1;
    }
    return 0;
}

int KLT_IsSameAccess(int src, const struct stat &srcSt, int dst, const struct stat &dstSt)
{
    if (srcSt.st_uid != dstSt.st_uid || (srcSt.st_mode & S_IRWXU) != (dstSt.st_mode & S_IRWXU))
        return 0;
    const int wider = KLT_IsMoreOpen(src, srcSt, dst, dstSt);
    const int narrower = wider == 0 ? KLT_IsMoreOpen(dst, dstSt, src, srcSt) : wider;
    return wider < 0 || narrower < 0 ? -1 : !wider && !narrower;
}

unsigned KLT_ReadersOf(int fd, const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return KLT_READ_GROUP | KLT_READ_OTHERS; // nothing to read but the target's name
    const mode_t need = S_ISDIR(st.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH; // a directory: listed and entered
    unsigned readers = (st.st_mode & need) == need ? KLT_READ_OTHERS : 0;
    mode_t group = (st.st_mode & S_IRWXG) >> 3;
    if ((group & need) == need) {
        // An access ACL's group bits are its mask: the group's own are its entry's within it.
        std::vector<char> acl;
        const int has = ReadAttr(Entry(fd), kAccessAcl, &acl);
        const int own = has > 0 ? GroupWithinMask(acl) : -1;
        if (has < 0)
            group = 0;
        else if (own >= 0)
            group = static_cast<mode_t>(own);
        if ((group & need) == need)
            readers |= KLT_READ_GROUP;
    }
    return readers;
}

KLT_CarryResult KLT_CarryMetadata(int srcFd, int dstFd, const struct stat &st, unsigned what, const struct timespec *times)
{
    KLT_CarryResult r;
    auto lost = [&r](const char *name, int error) {
        r.lost += (r.lost.empty() ? "" : ", ") + std::string(name) + " (" + std::strerror(error) + ", ERR:" + std::to_string(error) + ")";
    };
    const Entry src(srcFd), dst(dstFd);
    const bool link = S_ISLNK(st.st_mode); // no mode, no ACLs
    r.uid = st.st_uid;
    r.gid = st.st_gid;
    struct stat now;
    const bool described = fstat(dstFd, &now) == 0;
    if (what & KLT_CARRY_KEEP) {
        // Its owner, group, mode and ACLs stay: the other attributes and the times alone.
        std::vector<std::string> names;
        if (srcFd >= 0 && (what & KLT_CARRY_XATTR) && ListAttrs(src, &names) < 0)
            lost("extended attributes", errno);
        for (const std::string &name : names) {
            if (name == kAccessAcl || name == kDefaultAcl || name == "security.capability")
                continue;
            std::vector<char> value;
            int has = ReadAttr(src, name.c_str(), &value);
            if (has < 0 || (has > 0 && dst.Set(name.c_str(), value.data(), value.size()) != 0))
                lost(name.c_str(), errno);
        }
        struct timespec own[2] = {st.st_atim, st.st_mtim};
        if (dst.Times(times ? times : own) != 0)
            r.timesError = errno;
        return r;
    }
    // The target's group once the owner step is done (unknown: taken for another's).
    bool sameGroup = described && now.st_gid == st.st_gid;
    if (described && now.st_uid == st.st_uid && now.st_gid == st.st_gid) {
        r.owned = 1;
    } else if (what & KLT_CARRY_OWNER) {
        if (dst.Chown(st.st_uid, st.st_gid) == 0) {
            r.owned = 1;
            sameGroup = true;
        } else {
            // The group alone, as cp -p and mv give it where the owner cannot be given.
            r.ownerError = errno;
            if (!sameGroup && dst.Chown(static_cast<uid_t>(-1), st.st_gid) != 0)
                r.groupError = errno;
            else
                sameGroup = true;
        }
    }
    mode_t mode = st.st_mode & 07777;
    // The set-group-ID bit a directory was made with (from its parent) is no privilege of anyone.
    const mode_t inherited =
        (what & KLT_CARRY_INHERITED) && described && S_ISDIR(now.st_mode) ? (now.st_mode & S_ISGID) : 0;
    // Set-ID bits and a file capability only where the target has all that decides who runs it
    // with them: the source's owner, group and access ACL.
    bool privileged = r.owned;
    bool accessCarried = false;
    if (srcFd >= 0) {
        std::vector<char> access;
        const int hasAccess = link ? 0 : ReadAttr(src, kAccessAcl, &access);
        const int accessError = hasAccess < 0 ? errno : 0;
        if ((what & KLT_CARRY_ACL) && !link) {
            // The target's ACLs become the source's: set where it has them, else gone (a target
            // made in a directory with a default ACL has inherited some).
            std::vector<char> def;
            struct Acl
            {
                const char *name;
                int has;
                const std::vector<char> *value;
            } acls[2] = {{kAccessAcl, hasAccess, &access}, {kDefaultAcl, 0, &def}};
            if (S_ISDIR(st.st_mode)) {
                acls[1].has = ReadAttr(src, kDefaultAcl, &def);
                if (acls[1].has < 0)
                    lost(kDefaultAcl, errno);
            }
            if (hasAccess < 0)
                lost(kAccessAcl, accessError);
            for (const Acl &acl : acls) {
                if (acl.name == kDefaultAcl && !S_ISDIR(st.st_mode))
                    continue;
                if (acl.has > 0) {
                    if (dst.Set(acl.name, acl.value->data(), acl.value->size()) == 0)
                        accessCarried = accessCarried || acl.name == kAccessAcl;
                    else
                        lost(acl.name, errno);
                } else if (acl.has == 0 && dst.Remove(acl.name) != 0 && !IsNone(errno)) {
                    lost(acl.name, errno);
                }
            }
        }
        // An access ACL not on the target: its mask is no group's right there, and those it
        // kept out are no longer. One that could not be read may be there: the group bits may
        // be its mask, and give the group nothing.
        if (hasAccess > 0 && !accessCarried) {
            privileged = false;
            int group = GroupWithinMask(access);
            if (group >= 0)
                mode = static_cast<mode_t>((mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>(group << 3));
        } else if (hasAccess < 0) {
            privileged = false;
            mode &= ~static_cast<mode_t>(070);
            if (!(what & KLT_CARRY_ACL)) // else told above
                lost(kAccessAcl, accessError);
        }
        std::vector<std::string> names;
        if ((what & KLT_CARRY_XATTR) && ListAttrs(src, &names) < 0)
            lost("extended attributes", errno);
        for (const std::string &name : names) {
            if (name == kAccessAcl || name == kDefaultAcl || (name == "security.capability" && !privileged))
                continue;
            std::vector<char> value;
            int has = ReadAttr(src, name.c_str(), &value);
            if (has < 0 || (has > 0 && dst.Set(name.c_str(), value.data(), value.size()) != 0))
                lost(name.c_str(), errno);
        }
    }
    if (!privileged)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // Another group than the source's (made in a set-group-ID directory, or not given) gets no
    // more than everyone else; so too the users of a default ACL it inherited, whose mask the
    // group bits are.
    if (!sameGroup && !link)
        mode = KLT_ModeForOtherGroup(mode);
    // An access ACL it inherited from its directory's default ACL gives those it names no more
    // than the source gave them; where that cannot be seen to, its mask (the group bits) no more
    // than everyone's.
    if (!link && !accessCarried && !KLT_LimitInheritedAcl(dstFd, st.st_uid, st.st_gid, mode))
        mode = KLT_ModeForOtherGroup(mode);
    mode |= inherited;
    if (!link && dst.Chmod(mode) != 0)
        r.modeError = errno;
    struct timespec own[2] = {st.st_atim, st.st_mtim};
    if (dst.Times(times ? times : own) != 0)
        r.timesError = errno;
    return r;
}

std::string KLT_CarriedText(const KLT_CarryResult &r)
{
    std::string text;
    if (r.ownerError) {
        const int error = r.groupError ? r.groupError : r.ownerError;
        text = r.groupError ? "Cannot keep its owner and group (user " + std::to_string(r.uid) + ", group " + std::to_string(r.gid) + ")"
                            : "Cannot keep its owner (user " + std::to_string(r.uid) + "); its group is kept";
        text += std::string(" - ") + std::strerror(error) + " (ERR:" + std::to_string(error) + ")";
    }
    if (!r.lost.empty())
        text += (text.empty() ? "Cannot keep its ACLs or extended attributes: " : "; nor its ACLs or extended attributes: ") + r.lost;
    return text;
}
