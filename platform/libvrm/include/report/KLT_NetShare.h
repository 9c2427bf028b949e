// Configured network shares and their list, with the list's configuration-object form.
//
// The password is a secret: Serialize never writes it (a peer may set it through Deserialize
// but never read it back), and it is wiped from memory when the record goes.
#pragma once

#include "KLT_RecordList.h"
#include "KLT_Text.h"

class KLT_ConfigObj;

class KLT_NetShareInfo : public KLT_Object
{
public:
    KLT_NetShareInfo() { m_nValid = 1; }
    KLT_NetShareInfo(const KLT_NetShareInfo &) = default;
    KLT_NetShareInfo &operator=(const KLT_NetShareInfo &) = default;
    ~KLT_NetShareInfo() override;

    KLT_U32 GetShareId() const { return m_shareId; }
    void SetShareId(KLT_U32 v) { m_shareId = v; }
    KLT_U32 GetStatus() const { return m_status; }
    void SetStatus(KLT_U32 v) { m_status = v; }
    KLT_U64 GetTotalDiskSpace() const { return m_totalDiskSpace; }
    void SetTotalDiskSpace(KLT_U64 v) { m_totalDiskSpace = v; }
    KLT_U64 GetFreeDiskSpace() const { return m_freeDiskSpace; }
    void SetFreeDiskSpace(KLT_U64 v) { m_freeDiskSpace = v; }
    int GetAutoConnect() const { return m_autoConnect; }
    void SetAutoConnect(int v) { m_autoConnect = v; }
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

private:
    KLT_U32 m_shareId = KLT_NO_ID;
    KLT_U32 m_status = 10;
    KLT_U64 m_totalDiskSpace = 0;
    KLT_U64 m_freeDiskSpace = 0;
    int m_autoConnect = 0;
    int m_assignDriveLetter = 0;
    char m_driveLetter[64] = {};
    char m_shareName[260] = {};
    int m_useCustomLogin = 0;
    char m_userName[260] = {};
    char m_password[260] = {};
};

// The list owns its shares; item id = share id, item name = share name.
class KLT_NetShareList : public KLT_RecordList<KLT_NetShareInfo>
{
public:
    int GetShare(KLT_U32 id, KLT_NetShareInfo **out) const { return GetItem(id, out); }
    int GetShare(const char *name, KLT_NetShareInfo **out) const { return GetItem(name, out); }
    int IsShareExists(const char *name) const { return GetListItem(name) ? 1 : 0; }
    // One child object "Share" per share, passwords left out.
    int Serialize(KLT_ConfigObj *obj) const;
    // Replaces the content with the shares of the object; 0 when a share is malformed.
    int Deserialize(KLT_ConfigObj *obj);
};
