// The disk volumes (mount points) of a computer and their list.
#pragma once

#include "KLT_RecordList.h"
#include "KLT_Text.h"

// The forward declaration is enough because the list below takes this type only by pointer; a
// source file that uses the object's members needs its full definition.
class KLT_ConfigObj;

// A plain record: no setter checks its value against another field, so free space above total
// space is stored as given. The text getters return pointers into the record, which end with it
// and show whatever the next setter writes.
class KLT_DiskVolume : public KLT_Object
{
public:
    KLT_DiskVolume() { m_nValid = 1; }

    KLT_U32 GetType() const { return m_type; }
    void SetType(KLT_U32 v) { m_type = v; }
    KLT_U32 GetStatus() const { return m_status; }
    void SetStatus(KLT_U32 v) { m_status = v; }
    // Returns the stored int unchanged: after SetReadOnly(2) it gives 2, so test for non-zero
    // rather than comparing with 1.
    int IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(int v) { m_readOnly = v; }
    const char *GetLabel() const { return m_label; }
    void SetLabel(const char *text) { KLT_StrCopy(m_label, text, sizeof m_label); }
    const char *GetPath() const { return m_path; }
    // The size comes from the array itself, so a path of 300 bytes keeps at most 259 and the
    // terminator. The list finds volumes by path, so a cut path no longer equals the full one.
    void SetPath(const char *text) { KLT_StrCopy(m_path, text, sizeof m_path); }
    const char *GetFileSystem() const { return m_fileSystem; }
    void SetFileSystem(const char *text) { KLT_StrCopy(m_fileSystem, text, sizeof m_fileSystem); }
    const char *GetDescription() const { return m_description; }
    void SetDescription(const char *text) { KLT_StrCopy(m_description, text, sizeof m_description); }
    const char *GetRemoteName() const { return m_remoteName; }
    void SetRemoteName(const char *text) { KLT_StrCopy(m_remoteName, text, sizeof m_remoteName); }
    KLT_U32 GetSerialNumber() const { return m_serialNumber; }
    void SetSerialNumber(KLT_U32 v) { m_serialNumber = v; }
    KLT_U32 GetMaxNameLength() const { return m_maxNameLength; }
    void SetMaxNameLength(KLT_U32 v) { m_maxNameLength = v; }
    KLT_U64 GetTotalDiskSpace() const { return m_totalDiskSpace; }
    void SetTotalDiskSpace(KLT_U64 v) { m_totalDiskSpace = v; }
    KLT_U64 GetFreeDiskSpace() const { return m_freeDiskSpace; }
    void SetFreeDiskSpace(KLT_U64 v) { m_freeDiskSpace = v; }

private:
    KLT_U32 m_type = 0;
    KLT_U32 m_status = 0;
    int m_readOnly = 0;
    char m_label[260] = {};
    char m_path[260] = {};
    char m_fileSystem[260] = {};
    char m_description[260] = {};
    char m_remoteName[260] = {};
    KLT_U32 m_serialNumber = 0;
    KLT_U32 m_maxNameLength = 0;
    KLT_U64 m_totalDiskSpace = 0;
    KLT_U64 m_freeDiskSpace = 0;
};

// The list owns its volumes; item name = the volume's path.
class KLT_DiskVolumeList : public KLT_RecordList<KLT_DiskVolume>
{
public:
    // The name to pass is the volume's path, not its label. The volume handed out stays the list's
    // property, so the caller must not delete it or keep it across Deserialize, which replaces the
    // content.
    int GetDiskVolume(const char *name, KLT_DiskVolume **out) const { return GetItem(name, out); }
    // One child object "Volume" per volume.
    int Serialize(KLT_ConfigObj *obj) const;
    // Replaces the content with the volumes of the object; 0 when a volume is malformed.
    int Deserialize(KLT_ConfigObj *obj);
};
