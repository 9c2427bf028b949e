/*
 * Reads the mount table as text and answers from it which local disk volumes are mounted and
 * whether anything is mounted below a held directory. The text comes from /proc/self/mountinfo, or
 * from an override path guarded by a mutex, and is cut into lines and fields to fill
 * KLT_MountEntry records. For volumes, the records are filtered to local mounts, reduced to one
 * per device and copied into heap objects that the caller's list points to. Those objects stay
 * allocated until KLT_ClearDiskVolumeList deletes them.
 */
#include "KLT_MountTable.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace {

std::mutex g_overrideLock;
std::optional<std::string> g_override;

// Decodes the octal escapes the kernel writes for blanks, tabs, line ends and backslashes.
std::string Unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [](char c) { return c >= '0' && c <= '7'; };
        // An escape needs three digits after the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a
        // blank. Anything else, also "\000" or a value above 255 such as "\400", is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
                int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
                if (value > 0 && value < 256) {
                    out.push_back(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool ParseU32(std::string_view text, KLT_U32 *value)
{
    // The whole text must be digits that fit: "8x", an empty text and an overflowing number are
    // refused, since from_chars must both succeed and stop at the very end.
    auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::vector<std::string_view> Split(std::string_view line)
{
    // The fields are views into the line, so they are valid only while the text behind it lives.
    // Runs of blanks yield no empty fields.
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool ParseLine(std::string_view line, KLT_MountEntry *entry)
{
    std::vector<std::string_view> fields = Split(line);
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    size_t dash = 0;
    // The number of optional fields varies, so the "-" is searched for from index 6, the first
    // place it can stand. In "36 35 98:0 / /mnt rw master:1 - ext4 /dev/sda1 rw" it is field 7,
    // the type is field 8 and the source field 9.
    for (size_t i = 6; i < fields.size(); ++i)
        if (fields[i] == "-") {
            dash = i;
            break;
        }
    // Zero can mean "not found" because the search starts at 6. The second test makes sure that
    // type and source exist before they are indexed.
    if (dash == 0 || dash + 2 >= fields.size())
        return false;
    std::string_view device = fields[2];
    size_t colon = device.find(':');
    if (colon == std::string_view::npos)
        return false;
    // A failure here or below can leave the entry partly filled, so it may be used only after a
    // true result.
    if (!ParseU32(fields[0], &entry->mountId) || !ParseU32(fields[1], &entry->parentId) ||
        !ParseU32(device.substr(0, colon), &entry->major) || !ParseU32(device.substr(colon + 1), &entry->minor))
        return false;
    entry->root = Unescape(fields[3]);
    entry->mountPoint = Unescape(fields[4]);
    entry->options = Unescape(fields[5]);
    entry->fsType = Unescape(fields[dash + 1]);
    entry->source = Unescape(fields[dash + 2]);
    return !entry->mountPoint.empty() && entry->mountPoint[0] == '/';
}

bool ReadFile(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

bool ReadMountInfo(std::string *text)
{
    std::string path = "/proc/self/mountinfo";
    {
        // The lock covers just the copy of the path; the file is read after its release, so a slow
        // read does not hold up KLT_SetMountInfoOverride.
        std::lock_guard<std::mutex> guard(g_overrideLock);
        if (g_override)
            path = *g_override;
    }
    return ReadFile(path, text);
}

bool IsLocalBlockMount(const KLT_MountEntry &entry)
{
    if (KLT_IsNetworkFileSystem(entry.fsType.c_str()))
        return false;
    // A zfs source is a dataset name such as "tank/home", not a device node, so it has to be
    // accepted before the "/dev/" test would reject it.
    if (entry.fsType == "zfs")
        return true;
    if (entry.source.compare(0, 5, "/dev/") != 0)
        return false;
    // Images mounted from loop devices (snaps and the like) are no disks of their own.
    return entry.fsType != "squashfs" && entry.source.compare(0, 9, "/dev/loop") != 0;
}

} // namespace

std::vector<KLT_MountEntry> KLT_ParseMountInfo(std::string_view text)
{
    std::vector<KLT_MountEntry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a line end is still parsed. Lines that ParseLine refuses are
        // skipped, so one odd line does not cost the rest of the table.
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        // A new entry for each line keeps values of a refused line from leaking into the next.
        KLT_MountEntry entry;
        if (ParseLine(text.substr(pos, end - pos), &entry))
            entries.push_back(std::move(entry));
        pos = end + 1;
    }
    return entries;
}

void KLT_SetMountInfoOverride(const char *path)
{
    // A null path goes back to /proc/self/mountinfo. The string is copied, so the caller's buffer
    // need not outlive the call.
    std::lock_guard<std::mutex> guard(g_overrideLock);
    if (path)
        g_override = path;
    else
        g_override.reset();
}

int KLT_ReadMountTable(std::vector<KLT_MountEntry> *entries)
{
    if (!entries)
        return 0;
    std::string text;
    // On failure the caller's vector keeps its former content; on success it is replaced, not
    // appended to.
    if (!ReadMountInfo(&text))
        return 0;
    *entries = KLT_ParseMountInfo(text);
    return 1;
}

// Returns 1 if a mount lies below the directory, 0 if none does and -1 if that cannot be told, so
// the result must not be tested as a plain boolean. With since given, mounts already in that
// earlier table are left out and only newer ones count.
int KLT_HasMountBelow(int fd, const std::vector<KLT_MountEntry> *since)
{
    std::vector<KLT_MountEntry> table;
    if (!KLT_ReadMountTable(&table))
        return -1;
    if (since) {
        // The kernel may reuse a mount id after an unmount, so the id alone does not prove the
        // same mount; the mount point has to match too.
        auto known = [since](const KLT_MountEntry &m) {
            for (const KLT_MountEntry &k : *since)
                if (k.mountId == m.mountId && k.mountPoint == m.mountPoint)
                    return true;
            return false;
        };
        table.erase(std::remove_if(table.begin(), table.end(), known), table.end());
        if (table.empty())
            return 0;
    }
    char proc[64], path[PATH_MAX];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // readlink does not terminate the text; the byte held back here is where the zero goes.
    ssize_t n = readlink(proc, path, sizeof path - 1);
    if (n <= 0 || path[0] != '/')
        return -1;
    path[n] = 0;
    // Only a look at where the path leads: it must be the directory held, else the path tells
    // nothing (moved meanwhile, or shown as deleted).
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return -1;
    // For the root the prefix becomes empty, so that the test below finds the "/" at index 0 of a
    // mount point such as "/proc".
    const std::string dir = std::strcmp(path, "/") == 0 ? std::string() : std::string(path);
    // With "/data" as the directory, "/data/x" matches, while "/database" fails on the character
    // at index 5 and "/data" itself on the length.
    for (const KLT_MountEntry &m : table)
        if (m.mountPoint.size() > dir.size() + 1 && m.mountPoint.compare(0, dir.size(), dir) == 0 && m.mountPoint[dir.size()] == '/')
            return 1;
    return 0;
}

int KLT_IsNetworkFileSystem(const char *fs_type)
{
    if (!fs_type)
        return 0;
    static const char *const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph",
                                         "glusterfs", "lustre", "davfs", "fuse.sshfs", "fuse.davfs", "fuse.rclone",
                                         "fuse.s3fs", "fuse.glusterfs", "fuse.cephfs", "fuse.smbnetfs", "sshfs"};
    // The whole name must match, case included, which is why types carrying a "fuse." prefix have
    // entries of their own.
    for (const char *type : kTypes)
        if (std::strcmp(fs_type, type) == 0)
            return 1;
    return 0;
}

std::vector<KLT_MountEntry> KLT_SelectLocalVolumes(const std::vector<KLT_MountEntry> &entries)
{
    std::vector<KLT_MountEntry> volumes;
    for (const KLT_MountEntry &entry : entries) {
        if (!IsLocalBlockMount(entry))
            continue;
        bool duplicate = false;
        // One device can be mounted at several places, and a bind mount of a subdirectory shows a
        // root other than "/". If 8:1 comes first with root "/srv" and later with root "/", the
        // later entry takes over the earlier one's position; otherwise the first one seen stays.
        for (KLT_MountEntry &kept : volumes) {
            if (kept.major != entry.major || kept.minor != entry.minor)
                continue;
            duplicate = true;
            if (kept.root != "/" && entry.root == "/")
                kept = entry;
            break;
        }
        if (!duplicate)
            volumes.push_back(entry);
    }
    return volumes;
}

int KLT_GetDiskVolumeListFrom(KLT_List<tagKLT_DISK_VOLUME *> *list, std::string_view mountinfo)
{
    if (!list)
        return 0;
    // The volumes are added behind whatever the list already holds. The loop runs over copies, so
    // the parsed table may go away before it starts.
    for (const KLT_MountEntry &entry : KLT_SelectLocalVolumes(KLT_ParseMountInfo(mountinfo))) {
        auto *volume = new tagKLT_DISK_VOLUME;
        volume->type = 1;
        volume->major = entry.major;
        volume->minor = entry.minor;
        volume->rootPath = entry.mountPoint;
        volume->fileSystem = entry.fsType;
        volume->device = entry.source;
        // A volume the list did not take is still owned here and is deleted. Those added before it
        // remain in the list, so after a failure the caller still has to clear it.
        if (!list->AddItemToTail(volume)) {
            delete volume;
            return 0;
        }
    }
    return 1;
}

int KLT_GetDiskVolumeList(KLT_List<tagKLT_DISK_VOLUME *> *list)
{
    std::string text;
    if (!ReadMountInfo(&text))
        return 0;
    return KLT_GetDiskVolumeListFrom(list, text);
}

void KLT_ClearDiskVolumeList(KLT_List<tagKLT_DISK_VOLUME *> *list)
{
    if (!list)
        return;
    // The list holds bare pointers, so the volumes are deleted before Clear drops the items that
    // lead to them. Each value must come from new and be in the list only once.
    for (auto *item = list->GetHead(); item; item = item->next)
        delete item->GetValue();
    list->Clear();
}
