#include "KLT_CarryMeta.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kAccessAcl = "system.posix_acl_access";
constexpr const char *kDefaultAcl = "system.posix_acl_default";

// An answer that the file or its file system has nothing of the kind.
bool IsNone(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

// The attribute `name` of fd into *value: 1, 0 when it has none, -1 with errno.
int ReadAttr(int fd, const char *name, std::vector<char> *value)
{
    for (int tries = 0; tries < 8; ++tries) {
        ssize_t n = fgetxattr(fd, name, nullptr, 0);
        if (n < 0)
            return IsNone(errno) ? 0 : -1;
        value->resize(static_cast<size_t>(n));
        if (n == 0)
            return 1;
        ssize_t got = fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return 1;
        }
        if (errno != ERANGE) // grown meanwhile: asked again
            return IsNone(errno) ? 0 : -1;
    }
    errno = ERANGE;
    return -1;
}

// The names of fd's attributes: 1, -1 with errno.
int ListAttrs(int fd, std::vector<std::string> *names)
{
    names->clear();
    std::vector<char> list;
    for (int tries = 0;; ++tries) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0)
            return IsNone(errno) ? 1 : -1;
        list.resize(static_cast<size_t>(n));
        ssize_t got = n ? flistxattr(fd, list.data(), list.size()) : 0;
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

} // namespace

KLT_CarryResult KLT_CarryMetadata(int src, int dst, const struct stat &st, unsigned what, const struct timespec *times)
{
    KLT_CarryResult r;
    auto lost = [&r](const char *name, int error) {
        r.lost += (r.lost.empty() ? "" : ", ") + std::string(name) + " (" + std::strerror(error) + ", ERR:" + std::to_string(error) + ")";
    };
    struct stat now;
    if (fstat(dst, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid)
        r.owned = 1;
    else if (what & KLT_CARRY_OWNER)
        r.owned = fchown(dst, st.st_uid, st.st_gid) == 0 ? 1 : (r.ownerError = errno, 0);
    mode_t mode = st.st_mode & 07777;
    if (!r.owned)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (src >= 0) {
        std::vector<char> access;
        const int hasAccess = ReadAttr(src, kAccessAcl, &access);
        bool accessCarried = false;
        if (what & KLT_CARRY_ACL) {
            // The target's ACLs become the source's: set where it has them, else gone (a target
            // made in a directory with a default ACL has inherited some).
            std::vector<char> def;
            struct Acl
            {
                const char *name;
                int has;
                const std::vector<char> *value;
            } acls[2] = {{kAccessAcl, hasAccess, &access}, {kDefaultAcl, 0, &def}};
            int error = hasAccess < 0 ? errno : 0;
            if (S_ISDIR(st.st_mode)) {
                acls[1].has = ReadAttr(src, kDefaultAcl, &def);
                if (acls[1].has < 0)
                    lost(kDefaultAcl, errno);
            }
            if (hasAccess < 0)
                lost(kAccessAcl, error);
            for (const Acl &acl : acls) {
                if (acl.name == kDefaultAcl && !S_ISDIR(st.st_mode))
                    continue;
                if (acl.has > 0) {
                    if (fsetxattr(dst, acl.name, acl.value->data(), acl.value->size(), 0) == 0)
                        accessCarried = accessCarried || acl.name == kAccessAcl;
                    else
                        lost(acl.name, errno);
                } else if (acl.has == 0 && fremovexattr(dst, acl.name) != 0 && !IsNone(errno)) {
                    lost(acl.name, errno);
                }
            }
        }
        // An access ACL not on the target: its mask is no group's right there.
        if (hasAccess > 0 && !accessCarried) {
            int group = GroupWithinMask(access);
            if (group >= 0)
                mode = static_cast<mode_t>((mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>(group << 3));
        }
        std::vector<std::string> names;
        if ((what & KLT_CARRY_XATTR) && ListAttrs(src, &names) < 0)
            lost("extended attributes", errno);
        for (const std::string &name : names) {
            if (name == kAccessAcl || name == kDefaultAcl || (name == "security.capability" && !r.owned))
                continue;
            std::vector<char> value;
            int has = ReadAttr(src, name.c_str(), &value);
            if (has < 0 || (has > 0 && fsetxattr(dst, name.c_str(), value.data(), value.size(), 0) != 0))
                lost(name.c_str(), errno);
        }
    }
    if (fchmod(dst, mode) != 0)
        r.modeError = errno;
    struct timespec own[2] = {st.st_atim, st.st_mtim};
    if (futimens(dst, times ? times : own) != 0)
        r.timesError = errno;
    return r;
}
