// Product updates. Updates are the distribution's job: the update check never downloads or
// installs anything. VRM_UpdateManager's run ends at once with success and no update record;
// KLT_FtpClient only holds transfer settings. An update record never holds an FTP password
// (it would be a shared secret sent in the clear): its setter stores nothing.
#pragma once

#include "KLT_Object.h"
#include "KLT_Text.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>
#include <mutex>

class VRM_Update : public KLT_Object
{
public:
    VRM_Update() { m_nValid = 1; }

    KLT_U32 GetPackageType() const { return m_packageType; }
    void SetPackageType(KLT_U32 v) { m_packageType = v; }
    // "Update" (0), "Setup" (1), else "INV".
    const char *GetPackageTypeName() const;
    const char *GetPlatformName() const { return m_platformName; }
    void SetPlatformName(const char *t) { KLT_StrCopy(m_platformName, t, sizeof m_platformName); }
    const char *GetProductName() const { return m_productName; }
    void SetProductName(const char *t) { KLT_StrCopy(m_productName, t, sizeof m_productName); }
    KLT_U32 GetProductType() const { return m_productType; }
    void SetProductType(KLT_U32 v) { m_productType = v; }
    const char *GetVersion() const { return m_version; }
    void SetVersion(const char *t) { KLT_StrCopy(m_version, t, sizeof m_version); }
    KLT_U32 GetAbsVersion() const { return m_absVersion; }
    void SetAbsVersion(KLT_U32 v) { m_absVersion = v; }
    const char *GetDate() const { return m_date; }
    void SetDate(const char *t) { KLT_StrCopy(m_date, t, sizeof m_date); }
    const char *GetServerName() const { return m_serverName; }
    void SetServerName(const char *t) { KLT_StrCopy(m_serverName, t, sizeof m_serverName); }
    KLT_U16 GetPortNumber() const { return m_portNumber; }
    void SetPortNumber(KLT_U16 v) { m_portNumber = v; }
    const char *GetUrl() const { return m_url; }
    void SetUrl(const char *t) { KLT_StrCopy(m_url, t, sizeof m_url); }
    const char *GetReleaseNotesUrl() const { return m_releaseNotesUrl; }
    void SetReleaseNotesUrl(const char *t) { KLT_StrCopy(m_releaseNotesUrl, t, sizeof m_releaseNotesUrl); }
    const char *GetSHA256() const { return m_sha256; }
    void SetSHA256(const char *t) { KLT_StrCopy(m_sha256, t, sizeof m_sha256); }
    KLT_U64 GetFileSize() const { return m_fileSize; }
    void SetFileSize(KLT_U64 v) { m_fileSize = v; }
    const char *GetLocalFileName() const { return m_localFileName; }
    void SetLocalFileName(const char *t) { KLT_StrCopy(m_localFileName, t, sizeof m_localFileName); }
    const char *GetRemoteFileName() const { return m_remoteFileName; }
    void SetRemoteFileName(const char *t) { KLT_StrCopy(m_remoteFileName, t, sizeof m_remoteFileName); }
    const char *GetRemoteDir() const { return m_remoteDir; }
    void SetRemoteDir(const char *t) { KLT_StrCopy(m_remoteDir, t, sizeof m_remoteDir); }
    const char *GetFtpServer() const { return m_ftpServer; }
    void SetFtpServer(const char *t) { KLT_StrCopy(m_ftpServer, t, sizeof m_ftpServer); }
    const char *GetFtpUser() const { return m_ftpUser; }
    void SetFtpUser(const char *t) { KLT_StrCopy(m_ftpUser, t, sizeof m_ftpUser); }
    // Always empty: the record never keeps a password.
    const char *GetFtpPassword() const { return ""; }
    void SetFtpPassword(const char *) {}
    KLT_U32 GetOpCode() const { return m_opCode; }
    void SetOpCode(KLT_U32 v) { m_opCode = v; }
    KLT_U32 GetRefId() const { return m_refId; }
    void SetRefId(KLT_U32 v) { m_refId = v; }

private:
    KLT_U32 m_packageType = 0;
    char m_platformName[260] = {};
    char m_productName[260] = {};
    KLT_U32 m_productType = 0;
    char m_version[260] = {};
    KLT_U32 m_absVersion = 0;
    char m_date[260] = {};
    char m_serverName[260] = {};
    KLT_U16 m_portNumber = 0;
    char m_url[260] = {};
    char m_releaseNotesUrl[260] = {};
    char m_sha256[260] = {};
    KLT_U64 m_fileSize = 0;
    char m_localFileName[4096] = {};
    char m_remoteFileName[4096] = {};
    char m_remoteDir[4096] = {};
    char m_ftpServer[260] = {};
    char m_ftpUser[260] = {};
    KLT_U32 m_opCode = 0;
    KLT_U32 m_refId = 0;
};

class VRM_UpdateManager : public KLT_ThreadObj
{
public:
    VRM_UpdateManager() : m_ready(1, 0) { m_nValid = 1; }
    ~VRM_UpdateManager() override { Unlock("VRM_UpdateManager"); }

    KLT_Event *GetReadyEvent() { return &m_ready; }
    double GetPerformance() const { return m_performance.load(); }
    void SetPerformance(double v) { m_performance.store(v); }
    KLT_U32 GetProgress() const { return m_progress.load(); }
    void SetProgress(KLT_U32 v) { m_progress.store(v); }
    KLT_U32 GetProcessMode() const { return m_processMode.load(); }
    void SetProcessMode(KLT_U32 v) { m_processMode.store(v); }
    KLT_U32 GetProcessStatus() const { return m_processStatus.load(); }
    void SetProcessStatus(KLT_U32 v) { m_processStatus.store(v); }
    // A snapshot of the status text, valid until the next call on this thread.
    const char *GetStatusString();
    void SetStatusString(const char *text);
    // Stops a run and waits for its end. 1.
    int StopAll();
    // Checking for updates is the distribution's job: the run finds nothing, downloads
    // nothing and ends with status 1.
    KLT_U32 ThreadFunc() override;

private:
    KLT_Event m_ready;
    std::atomic<double> m_performance{0};
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_processMode{0};
    std::atomic<KLT_U32> m_processStatus{10};
    std::mutex m_textLock;
    char m_statusText[260] = {};
};

// Transfer settings of an FTP client; nothing is ever transferred.
class KLT_FtpClient : public KLT_Object
{
public:
    KLT_FtpClient() { m_nValid = 1; }
    KLT_U32 GetConnectTimeout() const { return m_connectTimeout; }
    void SetConnectTimeout(KLT_U32 v) { m_connectTimeout = v; }
    KLT_U32 GetReplyTimeout() const { return m_replyTimeout; }
    void SetReplyTimeout(KLT_U32 v) { m_replyTimeout = v; }
    KLT_U32 GetFtpBlockSize() const { return m_ftpBlockSize; }
    void SetFtpBlockSize(KLT_U32 v) { m_ftpBlockSize = v; }

private:
    KLT_U32 m_connectTimeout = 0;
    KLT_U32 m_replyTimeout = 0;
    KLT_U32 m_ftpBlockSize = 0;
};
