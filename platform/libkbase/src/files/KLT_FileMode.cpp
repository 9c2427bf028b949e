#include "KLT_FileMode.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <vector>

int KLT_LimitInheritedAcl(int fd, uid_t uid, gid_t gid, mode_t mode)
{
    // A descriptor opened O_PATH (a FIFO or a device, never opened) is reached through its name
    // in /proc, which leads to the node itself.
    char proc[40] = {};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return 0;
    if (flags & O_PATH)
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    constexpr const char *kAccess = "system.posix_acl_access";
    std::vector<char> acl(256);
    ssize_t n;
    for (;;) {
        n = proc[0] ? getxattr(proc, kAccess, acl.data(), acl.size()) : fgetxattr(fd, kAccess, acl.data(), acl.size());
        if (n >= 0 || errno != ERANGE || acl.size() > (1u << 20))
            break;
        acl.resize(acl.size() * 4);
    }
    if (n < 0 && errno == ENOTSUP) {
        // No ACLs on its file system, unless the call itself is refused (a sandbox answers every
        // use alike; asked of no file, the kernel answers otherwise).
        const ssize_t probe = proc[0] ? getxattr("", kAccess, nullptr, 0) : fgetxattr(-1, kAccess, nullptr, 0);
        const int refused = probe < 0 && errno == ENOTSUP;
        errno = ENOTSUP;
        return refused ? 0 : 1;
    }
    if (n < 0)
        return errno == ENODATA ? 1 : 0;
    // Its extended-attribute form: a version, then (tag, perm, id) entries of 8 bytes.
    constexpr std::uint16_t kUser = 0x02, kGroup = 0x08;
    if (n < 4 || (n - 4) % 8) {
        errno = EINVAL;
        return 0;
    }
    bool changed = false;
    for (ssize_t at = 4; at + 8 <= n; at += 8) {
        std::uint16_t tag, perm;
        std::uint32_t id;
        std::memcpy(&tag, acl.data() + at, 2);
        std::memcpy(&perm, acl.data() + at + 2, 2);
        std::memcpy(&id, acl.data() + at + 4, 4);
        tag = le16toh(tag);
        id = le32toh(id);
        unsigned may;
        if (tag == kUser)
            may = id == uid ? (mode >> 6) & 7 : mode & 7;
        else if (tag == kGroup)
            may = id == gid ? (mode >> 3) & 7 : mode & 7;
        else
            continue;
        const std::uint16_t limited = static_cast<std::uint16_t>(le16toh(perm) & may);
        if (limited != le16toh(perm)) {
            perm = htole16(limited);
            std::memcpy(acl.data() + at + 2, &perm, 2);
            changed = true;
        }
    }
    if (!changed)
        return 1;
    const int rc = proc[0] ? setxattr(proc, kAccess, acl.data(), static_cast<size_t>(n), 0)
                           : fsetxattr(fd, kAccess, acl.data(), static_cast<size_t>(n), 0);
    return rc == 0 ? 1 : 0;
}

mode_t KLT_ProcessUmask()
{
    FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 077;
    char line[256];
    unsigned mask = 077;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &mask) == 1)
            break;
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}
