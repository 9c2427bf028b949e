// The state the server's engines share: settings, accounts, the report store and the profiles,
// the failed log-ons per source, the upload names handed out, and the engine of each
// connection (the factory of the command server).
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_LogonStanding.h"
#include "KLT_OrvandiServer.h"
#include "KLT_ServerAccounts.h"
#include "KLT_SessionViews.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReportManager.h"
#include "VRM_Config.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class KLT_ServerEngine;
class KLT_ProcessLog;
class KLT_SizeManager;

// One analysis run of a profile on the server.
struct KLT_ServerTask
{
    KLT_U32 id = 0;
    std::string command;
    KLT_U32 command_id = 0;
    std::unique_ptr<KLT_SizeManager> manager;
    std::atomic<KLT_U32> report_id{0xFFFFFFFFu};
    std::atomic<KLT_U32> final_status{11};
    std::atomic<bool> finished{false}; // the scan ended and its report was stored (or not)
    // The scan's error log.
    KLT_ProcessLog *Errors() const;
};

struct KLT_ServerOptions
{
    std::string config_dir;
    std::string listen_address = "127.0.0.1";
    unsigned short port = 9610;
    // From <config dir>/server.cfg.
    KLT_U32 logon_mode = 1;
    std::vector<std::string> allowed_trees; // real paths; default: the server user's home
    std::string reports_dir;                // default: <config dir>/reports
    KLT_U32 max_connections = 64;
    KLT_U32 max_per_address = 8;       // connections one peer address (IPv6: /64) may hold
    KLT_U32 connect_rate = 8;          // connections one address may open a second...
    KLT_U32 connect_burst = 16;        // ...after this many at once
    KLT_U32 stall_timeout = 30000;
    KLT_U32 handshake_timeout = 5000;  // ms for the TLS handshake and the hello
    KLT_U32 logon_timeout = 30000;     // ms a connection may stay without log-on
    KLT_U32 idle_timeout = 900000;     // ms a logged-on connection may stay without a request
    KLT_U64 max_upload = 4ull << 30;   // bytes one upload may bring
    // Bytes of uploads in progress (received of an upload not yet ended, or of one not yet
    // imported) that the sessions of one account may hold, and that all may hold; 0: max_upload,
    // and four times max_upload.
    KLT_U64 max_upload_bytes_per_account = 0;
    KLT_U64 max_upload_bytes = 0;
    // Bytes kept free on the configuration and reports file systems for the server's own files:
    // uploads and imports that would leave less are refused; 0: a twentieth of each file
    // system, at most 256 MiB.
    KLT_U64 min_free_space = 0;
    // Memory that the reports being read may take at once (bytes); 0: the default, half of the
    // physical memory.
    KLT_U64 max_report_memory = 0;
    // Entries (directories and files) of an imported report; 0: as many as the smallest
    // entries of a report fill max_report_memory with.
    KLT_U32 max_report_entries = 0;
    KLT_U32 max_frame = 64u << 20;
    // Memory that the request frames being read and their parsed objects may take at once
    // (bytes); 0: the default, four times max_frame.
    KLT_U64 max_request_memory = 0;
    // Sessions (logged-on connections) one account may hold at once; 0: half of max_connections,
    // so that one account never holds every slot.
    KLT_U32 max_sessions_per_account = 0;
    // Password checks that run at once; 0: half the processors, at least 2.
    KLT_U32 password_checks = 0;
    KLT_U32 login_fail_limit = 5;
    KLT_U32 login_lock_seconds = 60;
    KLT_U32 start_wait = 10000; // ms a starting server waits for the one before it on its directories to end
    std::string hash_strength = "interactive";
    std::string mail_ca_file; // extra trusted certificates for the mail server (PEM); empty: the system's
};

// Reads server.cfg of the directory into the options; 0 with a message for a bad setting, or
// for a directory that another user owns or may write to.
int KLT_LoadServerOptions(KLT_ServerOptions *options, std::string *message);

class KLT_ServerCore : public KLT_OrvandiVirtualFactory
{
public:
    explicit KLT_ServerCore(const KLT_ServerOptions &options);
    ~KLT_ServerCore() override;

    // Loads accounts, configuration and the report store; 0 with a message.
    int Init(std::string *message);

    int ConnectEvent(KLT_NetServerAgent *agent) override;
    KLT_OrvandiVirtual *GetEngine(KLT_U32 connection) override;
    int DisconnectEvent(KLT_U32 connection) override;
    KLT_U32 GetLoginMode() override { return m_options.logon_mode; }
    KLT_U32 GetPermissions(KLT_U32 connection) override;
    // An upload is taken only within the bounds of uploads in progress of its account and of all,
    // and while its file system keeps its reserve (KeepsFreeSpace): an upload in progress holds
    // the bytes that have come of it, and one whose bytes would pass a bound is refused there.
    int ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer) override;
    void TransferDone(KLT_U32 connection, const char *name, int upload, int ok) override;
    std::vector<KLT_U32> AccountsKnownAt(const char *address) override { return m_standing.AccountsAt(address); }
    std::string GetAccountName(KLT_U32 connection) override;

    const KLT_ServerOptions &Options() const { return m_options; }
    KLT_ServerAccounts &Accounts() { return *m_accounts; }
    VRM_Config *Config() { return &m_config; }
    KLT_SizeConfigUser *UserConfig() { return m_user.get(); }
    KLT_SizeReportManager *Store() { return m_store.get(); }
    // The sessions' report views; under the store lock.
    KLT_SessionViews &Views() { return *m_views; }
    // Serialises store, view and profile commands; transfers never take it.
    std::mutex &StoreLock() { return m_storeLock; }
    KLT_U64 StartTime() const { return m_startTime; }

    // Failed log-ons per account name and per source of the peer address.
    KLT_LogonLimiter &Logons() { return m_logons; }
    // Where each account has logged on from.
    KLT_LogonStanding &Standing() { return m_standing; }
    // The connection's session of the account (a connection that held one of another account
    // gives that up). An account holds at most max_sessions_per_account sessions, and all of
    // them together at most SessionSlots(), so that the other slots stay for log-ons. With
    // those taken, the account that holds most gives up its newest session (its connection is
    // closed) to an account that holds at least two fewer; an administrator's sessions only to
    // an administrator. 0 with the reason when the log-on
    // may not have a session. A session ends with its connection, or when its connection logs
    // on as another account; what it held on the server goes with it (its upload names and
    // uploads not imported here, its views with its engine). *session (may be null): the
    // session's number, the same while a log-on of the same account keeps it.
    int TakeSession(KLT_U32 connection, const KLT_ServerAccount &account, const char **why,
                    KLT_U64 *session = nullptr);
    // 1 when a log-on of the account of that name on the connection would be refused a session,
    // with the reason.
    int SessionsFull(KLT_U32 connection, const char *name, const char **why);
    // The sessions the server holds at most: max_connections less an eighth of them.
    KLT_U32 SessionSlots() const { return m_options.max_connections - m_options.max_connections / 8; }

    // Catalogues a report file of the reports directory that a client sent (an upload, or the
    // image of AddReportObj), while the file systems keep their reserve of free space
    // (KeepsFreeSpace): its record must count at most max_report_entries entries, the
    // file is then checked whole against that count without the store lock, and only moving it
    // to the store's own name and cataloguing it take the lock. With same_as_stored, a report
    // whose record equals a stored one's (an import that is tried again) is not stored twice:
    // its id comes back. The file is gone afterwards either way. 0 with the reason.
    int CatalogueUpload(const std::string &path, bool same_as_stored, KLT_U32 *report_id, std::string *why);
    // Test seam: called after an upload was checked, before the store lock is taken.
    void SetCatalogueHook(std::function<void()> hook) { m_catalogueHook = std::move(hook); }
    // Test seam: told the name of an upload and the bytes it holds each time its bytes are
    // counted (on its connection's thread).
    void SetUploadHook(std::function<void(const std::string &, KLT_U64)> hook) { m_uploadHook = std::move(hook); }

    // Upload names and uploads not yet imported that one session may hold together.
    static constexpr size_t kSessionUploads = 16;
    // A fresh report file name that only this connection's session may upload, once; 0 with the
    // reason when the session holds kSessionUploads names and uploads not imported.
    int NextUploadName(KLT_U32 connection, std::string *name, std::string *why);
    // 1 when the connection's session uploaded that name (and it was not imported yet); takes it.
    int TakeUploaded(KLT_U32 connection, const std::string &name);
    // The real path of a path inside the allowed trees; 0 when it lies outside or is missing.
    int Confine(const char *path, std::string *real);
    // The directory at a path inside the allowed trees, opened for reading from the tree's
    // descriptor without following any link; -1 with errno (EXDEV: it lies outside, or a link
    // or a missing name was met on the way; ENOTDIR: a file inside). With any_type a file
    // inside is opened too, as a path descriptor (O_PATH).
    int OpenConfined(const char *path, std::string *real, bool any_type = false);
    // Test seam: called after a path was found inside a tree, before it is opened.
    void SetConfineHook(std::function<void()> hook) { m_confineHook = std::move(hook); }
    // 1 when the file open at fd lies inside an allowed tree: its path, as the kernel names it
    // now, opened beneath the tree's descriptor without following any link, is the same file.
    bool IsConfined(int fd) const;
    // The path of a catalogued report file of the reports directory, by its name.
    int ReportPath(const char *name, std::string *path);
    // A name for a temporary file in the reports directory that start-up removes.
    std::string PendingName() const;
    // Whether the configuration and the reports file systems keep their reserve of free space
    // (min_free_space) once `bytes` more are written to the reports one; the reason when not.
    // *reserve (may be null): the reserve of the reports file system.
    bool KeepsFreeSpace(KLT_U64 bytes, std::string *why, KLT_U64 *reserve = nullptr) const;

    // Analysis tasks: a scan of a profile whose inputs all lie inside the allowed trees; its
    // report is stored when the scan ends, where it leaves the reports file system its reserve
    // (KeepsFreeSpace). Each input is opened here (OpenConfined) and the scan
    // reads what was opened; a link inside is followed (where the server's user configuration
    // asks for it) only to a target inside the allowed trees (IsConfined). 0 with the reason.
    int StartTask(const char *command, KLT_U32 *task_id, std::string *why);
    std::shared_ptr<KLT_ServerTask> FindTask(KLT_U32 task_id);
    // The newest task of a profile, or null.
    std::shared_ptr<KLT_ServerTask> LastTaskOf(const char *command);
    std::vector<std::shared_ptr<KLT_ServerTask>> Tasks();
    // Waits until the task has finished (its report stored or not); false when it is unknown.
    bool WaitForTask(KLT_U32 task_id);
    // Forgets finished tasks.
    void ResetTasks();
    // Stops every running scan and waits for them.
    void StopTasks();

private:
    class OpenedInputs;

    KLT_ServerOptions m_options;
    std::unique_ptr<KLT_ServerAccounts> m_accounts;
    VRM_Config m_config;
    KLT_ConfigObj m_params{"Params"};
    std::unique_ptr<KLT_SizeConfigUser> m_user;
    std::unique_ptr<KLT_SizeReportManager> m_store;
    std::unique_ptr<KLT_SessionViews> m_views;
    std::mutex m_storeLock;
    KLT_U64 m_startTime = 0;

    std::mutex m_lock; // engines, uploads
    std::map<KLT_U32, std::unique_ptr<KLT_ServerEngine>> m_engines;
    std::map<KLT_U32, std::set<std::string>> m_issued;
    std::map<KLT_U32, std::set<std::string>> m_uploaded;
    // Uploads in progress by name: received or being received, not yet imported or removed.
    struct Upload
    {
        KLT_U32 connection = 0;
        KLT_U32 account = 0;
        KLT_U64 bytes = 0; // received so far
    };
    std::map<std::string, Upload> m_uploads;
    KLT_U64 m_uploadCounter = 0;
    struct Session
    {
        KLT_U32 account = 0; // its id
        KLT_U32 permissions = 0; // at its log-on
        std::string name;
        std::string hash;  // the password's at its log-on
        KLT_U64 since = 0; // m_sessionClock when it began
    };
    std::map<KLT_U32, Session> m_sessionOf; // connection -> its session
    std::map<KLT_U32, KLT_U32> m_sessions;  // account id -> its sessions
    KLT_U64 m_sessionClock = 0;
    void EndSession(KLT_U32 connection);    // under m_lock
    // Ends the sessions whose account is not among those (it was deleted, or given another
    // password or no permission), and closes their connections. Told by the accounts.
    void EndLapsedSessions(const std::vector<KLT_ServerAccount> &now);
    // Forgets the connection's upload names and removes its uploads not imported. Under m_lock.
    void DropUploads(KLT_U32 connection);
    // Why the account's uploads in progress, or all (with others: those of other accounts
    // counted), would hold more than they may once the upload of that name holds `bytes`; empty
    // when they would not. Under m_lock.
    std::string UploadBound(KLT_U32 account, const std::string &upload, KLT_U64 bytes, bool others) const;
    // Why the connection may not have a session of the account, or null; *victim: the
    // connection whose session must give way first (0: none). Under m_lock.
    const char *SessionRefusal(KLT_U32 connection, const KLT_ServerAccount &account, KLT_U32 *victim) const;

    void MonitorTasks();

    std::mutex m_taskLock;
    std::map<KLT_U32, std::shared_ptr<KLT_ServerTask>> m_tasks;
    KLT_U32 m_nextTask = 1;
    std::thread m_monitor;
    std::atomic<bool> m_stopMonitor{false};
    std::mutex m_finishedLock;
    std::condition_variable m_finished; // a task finished

    void RemoveLeftUploads();

    KLT_LogonLimiter m_logons;
    KLT_LogonStanding m_standing;
    std::function<void()> m_catalogueHook;
    std::function<void(const std::string &, KLT_U64)> m_uploadHook;
    std::function<void()> m_confineHook;
    std::vector<int> m_treeFds; // O_PATH descriptors of allowed_trees, opened at start
};
