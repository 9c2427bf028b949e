// Network enumeration: the hosts (servers and NAS devices) and their shares that this machine
// can reach as file systems.
//
// On Linux a share is a mounted network file system: nfs, cifs, sshfs and the like from the
// mount table; a share the desktop mounted under $XDG_RUNTIME_DIR/gvfs, or a configured one
// that is not mounted now (a network entry of /etc/fstab or a network drive of the user
// configuration). Nothing is sent over the network: no host is contacted and no password is
// used. A share whose local path can be analysed is "mounted" (state flag 1); configured shares
// that are not mounted are listed with state 0.
//
// Use: queue searches (EnumNetwork, EnumServers, EnumShares), StartProcess runs them on worker
// threads (status 11, then 1); the manager is the progress object of its progress dialog.
// StopAll joins the threads; read the server and share lists only after it.
#pragma once

#include "KLT_List.h"
#include "KLT_ProgressObj.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KLT_NetShareList;

// One host found.
class KLT_NetEnumServer : public KLT_Object
{
public:
    KLT_NetEnumServer() { m_nValid = 1; }
    int GetSelected() const { return m_selected; }
    void SetSelected(int on) { m_selected = on; }
    const char *GetServerName() const { return m_name.c_str(); }
    void SetServerName(const char *name) { m_name = name ? name : ""; }
    KLT_U32 GetShareCount() const { return m_shares; }
    void SetShareCount(KLT_U32 count) { m_shares = count; }

private:
    int m_selected = 0;
    std::string m_name; // at most 259 bytes
    KLT_U32 m_shares = 0;
};

// One share found. Its path is what an analysis scans: the local mount point (for a share that
// is not mounted, the remote name).
class KLT_NetEnumShare : public KLT_Object
{
public:
    KLT_NetEnumShare() { m_nValid = 1; }
    // State flag: 1 when the share is mounted here and its path can be analysed.
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    int GetSelected() const { return m_selected; }
    void SetSelected(int on) { m_selected = on; }
    const char *GetSharePath() const { return m_path.c_str(); }
    void SetSharePath(const char *path) { m_path = path ? path : ""; }
    const char *GetServerName() const { return m_server.c_str(); }
    void SetServerName(const char *name) { m_server = name ? name : ""; }
    // The remote name: "//nas/data", "server:/export", "user@host:/path".
    const char *GetRemoteName() const { return m_remote.c_str(); }
    void SetRemoteName(const char *name) { m_remote = name ? name : ""; }
    // "nfs4", "cifs", "fuse.sshfs", "gvfs", ...
    const char *GetFileSystem() const { return m_fsType.c_str(); }
    void SetFileSystem(const char *type) { m_fsType = type ? type : ""; }

private:
    int m_state = 0;
    int m_selected = 0;
    std::string m_path;
    std::string m_server;
    std::string m_remote;
    std::string m_fsType;
};

// Enumeration modes (StartProcess): bit 1 lists mounted shares only.
inline constexpr KLT_U32 KLT_NETENUM_MOUNTED_ONLY = 0x1;

// The host of a remote share name: "//host/share", "\\\\host\\share", "[user@]host:/path",
// "[fe80::1]:/path", "smb://host/share"; empty when the name carries none.
std::string KLT_NetEnumHostOf(const std::string &remote);

class KLT_NetEnumManager : public KLT_ProgressObj, public KLT_Object
{
public:
    KLT_NetEnumManager();
    ~KLT_NetEnumManager() override;
    KLT_NetEnumManager(const KLT_NetEnumManager &) = delete;
    KLT_NetEnumManager &operator=(const KLT_NetEnumManager &) = delete;

    // ---- sources (defaults: the process mount table, /etc/fstab, $XDG_RUNTIME_DIR/gvfs) ----
    void SetMountTable(const std::string &mountinfo);
    void SetFstab(const std::string &fstab);
    // The directory whose "smb-share:server=...,share=..." entries are desktop mounts; "" for none.
    void SetGvfsDirectory(const std::string &directory);
    // Network drives of the user configuration (their share names give configured shares).
    void SetConfiguredShares(const KLT_NetShareList *shares);

    // ---- searches -------------------------------------------------------------------------
    // Queue a search for every host and its shares / for hosts only / for one host's shares.
    int EnumNetwork();
    int EnumServers();
    int EnumShares(const char *server);
    // Runs the queued searches on up to `threads` threads (at least one); 0 when nothing is
    // queued or a search runs already.
    int StartProcess(KLT_U32 mode, KLT_U32 threads, const char *text);
    // Stops and joins the threads; the results found so far stay.
    int StopAll();
    int SelectAllServers(int on);
    int SelectAllShares(int on);
    // Forgets the queue and every result.
    int ClearAll();
    // Appends copies of the shares found (the caller owns them; KLT_NetEnumManager::FreeShareList).
    int FillShareList(KLT_List<KLT_NetEnumShare *> *list);
    static void FreeShareList(KLT_List<KLT_NetEnumShare *> *list);

    // Results, sorted by host name; read them only while no search runs. The manager owns them.
    KLT_List<KLT_NetEnumServer *> *GetServerList() { return &m_servers; }
    KLT_List<KLT_NetEnumShare *> *GetShareList() { return &m_shares; }

    // ---- progress object -------------------------------------------------------------------
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) override { m_status.store(status, std::memory_order_release); }
    const char *GetStatusString() override { return m_text.Get(); }
    void SetStatusString(const char *text) override { m_text.Set(text); }
    void Destroy() override { delete this; }

private:
    struct Task
    {
        int kind; // 0 network, 1 servers, 2 shares of one host
        std::string server;
    };
    struct Found
    {
        size_t order; // position of the search in the queue
        std::string host;
        std::vector<KLT_NetEnumShare> shares;
    };
    void Worker();
    void RunTask(const Task &task, size_t order, const std::vector<KLT_NetEnumShare> &all);
    std::vector<KLT_NetEnumShare> CollectShares() const;
    void Publish();

    std::string m_mountTable;
    bool m_haveMountTable = false;
    std::string m_fstab;
    bool m_haveFstab = false;
    std::string m_gvfs;
    bool m_haveGvfs = false;
    std::vector<std::string> m_configured;

    std::vector<Task> m_queue;
    KLT_U32 m_mode = 0;
    std::vector<std::thread> m_threads;
    std::mutex m_lock; // the task cursor and the found hosts
    size_t m_next = 0;
    std::vector<KLT_NetEnumShare> m_sources;
    std::vector<Found> m_found;
    std::atomic<bool> m_stop{false};
    std::atomic<KLT_U32> m_running{0};
    std::atomic<KLT_U32> m_done{0};

    KLT_List<KLT_NetEnumServer *> m_servers;
    KLT_List<KLT_NetEnumShare *> m_shares;
    std::atomic<KLT_U32> m_status{KLT_PROCESS_IDLE};
    std::atomic<KLT_U32> m_progress{0};
    KLT_StatusText m_text;
};
