// Mapped network disks: one record per disk with its state and log-in, and the list of them.
//
// The password is a secret: it is wiped from memory when the record goes, and the list writes
// it only sealed with the per-user key.
#pragma once

#include "KLT_List.h"
#include "KLT_ProgressObj.h"
#include "KLT_RecordList.h"
#include "KLT_Text.h"

#include <string>
#include <vector>

class KLT_ConfigObj;

class KLT_NetDisk : public KLT_Object
{
public:
    KLT_NetDisk() { m_nValid = 1; }
    KLT_NetDisk(const KLT_NetDisk &) = default;
    KLT_NetDisk &operator=(const KLT_NetDisk &) = default;
    ~KLT_NetDisk() override;

    KLT_U32 GetDiskId() const { return m_diskId; }
    void SetDiskId(KLT_U32 v) { m_diskId = v; }
    KLT_U32 GetStatus() const { return m_status; }
    void SetStatus(KLT_U32 v) { m_status = v; }
    KLT_U32 GetStatusCode() const { return m_statusCode; }
    void SetStatusCode(KLT_U32 v) { m_statusCode = v; }
    KLT_U64 GetTotalDiskSpace() const { return m_totalDiskSpace; }
    void SetTotalDiskSpace(KLT_U64 v) { m_totalDiskSpace = v; }
    KLT_U64 GetFreeDiskSpace() const { return m_freeDiskSpace; }
    void SetFreeDiskSpace(KLT_U64 v) { m_freeDiskSpace = v; }
    KLT_U64 GetLastConnectTime() const { return m_lastConnectTime; }
    void SetLastConnectTime(KLT_U64 v) { m_lastConnectTime = v; }
    const char *GetStatusString() const { return m_statusString; }
    void SetStatusString(const char *text) { KLT_StrCopy(m_statusString, text, sizeof m_statusString); }
    int GetAssignDriveLetter() const { return m_assignDriveLetter; }
    void SetAssignDriveLetter(int v) { m_assignDriveLetter = v; }
    const char *GetDriveLetter() const { return m_driveLetter; }
    void SetDriveLetter(const char *text) { KLT_StrCopy(m_driveLetter, text, sizeof m_driveLetter); }
    const char *GetShareName() const { return m_shareName; }
    void SetShareName(const char *text) { KLT_StrCopy(m_shareName, text, sizeof m_shareName); }
    int GetUseCustomLogin() const { return m_useCustomLogin; }
    void SetUseCustomLogin(int v) { m_useCustomLogin = v; }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *text) { KLT_StrCopy(m_userName, text, sizeof m_userName); }
    const char *GetPassword() const { return m_password; }
    void SetPassword(const char *text) { KLT_StrCopy(m_password, text, sizeof m_password); }
    KLT_ProgressObjEx *GetProgressObj() { return &m_progress; }

    // 1 while the disk is being connected (11) or its monitor loads (14).
    int IsBusy() const { return m_status == 11 || m_status == 14 ? 1 : 0; }
    // The resource name of the status icon.
    const char *GetStatusIcon() const;

private:
    KLT_U32 m_diskId = KLT_NO_ID;
    KLT_U32 m_status = 10;
    KLT_U32 m_statusCode = 0;
    KLT_U64 m_totalDiskSpace = 0;
    KLT_U64 m_freeDiskSpace = 0;
    KLT_U64 m_lastConnectTime = 0;
    char m_statusString[64] = {};
    int m_assignDriveLetter = 0;
    char m_driveLetter[64] = {};
    char m_shareName[260] = {};
    int m_useCustomLogin = 0;
    char m_userName[260] = {};
    char m_password[260] = {};
    KLT_ProgressObjEx m_progress;
};

// The list owns its disks; item id = disk id, item name = share name.
class KLT_NetDiskList : public KLT_RecordList<KLT_NetDisk>
{
public:
    int GetDisk(KLT_U32 id, KLT_NetDisk **out) const { return GetItem(id, out); }
    int GetDisk(const char *name, KLT_NetDisk **out) const { return GetItem(name, out); }
    int IsDiskExists(const char *name) const { return GetListItem(name) ? 1 : 0; }
    // The first disk whose share name equals the text without regard to ASCII case.
    int GetDiskNoCase(const char *name, KLT_NetDisk **out) const;
    // Moves the disk of that id to the head of the list; 0 when there is none.
    int MoveDiskToHead(KLT_U32 id) { return MoveItemToHead(id); }
    // Appends a copy of the disk (its password included) under its share name; its new id (the
    // disk's id too) goes to *id (optional). 0 for an empty share name or when memory runs out.
    int AddDisk(const KLT_NetDisk *disk, KLT_U32 *id);
    // One child object "NetDisk" per disk: share name, log-in user, drive letter and the last
    // connection time, and for a custom log-in with a password "Password" sealed with the key
    // file (in the clear only when seal is false, for in-memory copies). 0 when a password
    // cannot be sealed.
    int Serialize(KLT_ConfigObj *obj, const char *key_file, bool seal = true) const;
    // Reads what Serialize wrote; a password that cannot be opened (another key, damaged) is
    // left empty and logged, so that the drive asks for it again.
    // A password that cannot be opened is left empty, the share named in *unopened.
    int Deserialize(KLT_ConfigObj *obj, const char *key_file, std::vector<std::string> *unopened = nullptr);
};
