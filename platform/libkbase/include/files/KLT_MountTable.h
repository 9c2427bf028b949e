// The mount table (/proc/self/mountinfo) and the disk volumes read from it.
//
// Local volumes are file systems on block devices ("/dev/..." sources, and zfs), without pseudo
// file systems, loop-mounted images, network file systems or bind duplicates of a device that
// is already listed. Network mounts (nfs, cifs, sshfs and the like) are told apart by their
// file-system type.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <string>
#include <string_view>
#include <vector>

struct KLT_MountEntry
{
    KLT_U32 mountId = 0;
    KLT_U32 parentId = 0;
    KLT_U32 major = 0;
    KLT_U32 minor = 0;
    std::string root;       // the mounted directory inside its file system; "/" for a whole one
    std::string mountPoint; // escapes (\040 and the like) decoded
    std::string fsType;     // "ext4", "nfs4", "fuse.sshfs", ...
    std::string source;     // "/dev/sda1", "server:/export", "//server/share", ...
    std::string options;    // the mount's options ("rw,relatime")
};

// Parses mountinfo text; lines that do not have the form are skipped.
std::vector<KLT_MountEntry> KLT_ParseMountInfo(std::string_view text);
// Reads the process's mount table (or the file set with KLT_SetMountInfoOverride); 0 when it
// cannot be read.
int KLT_ReadMountTable(std::vector<KLT_MountEntry> *entries);
// 1 when a mount of the table lies below the directory fd: a mount point beneath the path that
// /proc shows for fd (the directory the descriptor holds, wherever it was moved to); 0 when none
// does; -1 when the table cannot be read, or a mount to judge is there and the path cannot be
// read or no longer leads to fd. With since, only mounts not in that earlier table (by id and
// mount point) are judged.
int KLT_HasMountBelow(int fd, const std::vector<KLT_MountEntry> *since = nullptr);
// Test hook: read the mount table from this file from now on; null returns to the system's.
void KLT_SetMountInfoOverride(const char *path);

// 1 for the types of network file systems (nfs, cifs, smb3, sshfs, davfs, ...).
int KLT_IsNetworkFileSystem(const char *fs_type);
// The local block-device mounts of a table in mount order, one per device: of several mounts
// of one device the first that mounts the whole file system is kept, else the first.
std::vector<KLT_MountEntry> KLT_SelectLocalVolumes(const std::vector<KLT_MountEntry> &entries);

// A disk volume record; type 1 is a local hard drive (the only type listed so far).
struct tagKLT_DISK_VOLUME
{
    KLT_U32 type = 1;
    KLT_U32 major = 0;
    KLT_U32 minor = 0;
    std::string rootPath;   // the mount point
    std::string fileSystem; // the file-system type
    std::string device;     // the mount source
};

// Appends one record (made with new; the caller deletes it, see KLT_ClearDiskVolumeList) per
// local volume of the process's mount table; 0 when the table cannot be read.
int KLT_GetDiskVolumeList(KLT_List<tagKLT_DISK_VOLUME *> *list);
// The same over mountinfo text.
int KLT_GetDiskVolumeListFrom(KLT_List<tagKLT_DISK_VOLUME *> *list, std::string_view mountinfo);
// Deletes every record of the list and empties it.
void KLT_ClearDiskVolumeList(KLT_List<tagKLT_DISK_VOLUME *> *list);
