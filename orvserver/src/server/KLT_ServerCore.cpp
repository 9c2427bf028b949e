// Shared server state: settings, log-on limits, upload names, path confinement and engines.
#include "KLT_ServerCore.h"

#include "KLT_OpenBeneath.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ServerEngine.h"
#include "KLT_ServerLock.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_Time.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// The inputs of a scan as StartTask opened them, handed to the walker one by one.
class KLT_ServerCore::OpenedInputs
{
public:
    ~OpenedInputs()
    {
        for (auto &input : m_inputs)
            if (input.second >= 0)
                ::close(input.second);
    }
    void Add(const std::string &path, int fd) { m_inputs.emplace_back(path, fd); }
    // The descriptor of the input of that path (the walker's to close), once; -1 with errno.
    int Take(const char *path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto &input : m_inputs)
            if (input.second >= 0 && input.first == path)
                return std::exchange(input.second, -1);
        errno = ENOENT;
        return -1;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, int>> m_inputs;
};

namespace {

// 1 when real (a resolved path) is root or lies below it.
bool Inside(const std::string &real, const std::string &root)
{
    if (root == "/")
        return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

const char *BaseName(const char *path)
{
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : (path ? path : "");
}

// Whether a session of the account as it was at its log-on holds with the account as it is now:
// not one deleted (or deleted and made again), given another password or no permission.
bool SessionHolds(KLT_U32 id, const std::string &hash, const KLT_ServerAccount &now)
{
    return now.id == id && now.hash == hash && now.permissions != 0;
}

bool Resolve(const std::string &path, std::string *real)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    *real = buffer;
    return true;
}

} // namespace

int KLT_LoadServerOptions(KLT_ServerOptions *options, std::string *message)
{
    // The directory holds all the server trusts (server.cfg, the accounts and their lock, the
    // certificate): one that another user owns or may write to, or that another could put in its
    // place, could hand it any of them.
    struct stat st {};
    std::string distrust = ::stat(options->config_dir.c_str(), &st) != 0
                               ? std::string("it cannot be read (") + std::strerror(errno) + ")"
                               : KLT_DirectoryDistrust(st);
    if (distrust.empty())
        distrust = KLT_PathDistrust(options->config_dir);
    if (!distrust.empty()) {
        *message = options->config_dir + " is refused: " + distrust;
        return 0;
    }
    std::string path = options->config_dir + "/server.cfg";
    KLT_ConfigObj cfg("Server");
    KLT_U32 error = 0;
    if (!cfg.Load(path.c_str(), nullptr, &error) && error != KLT_CFG_ERR_NOT_FOUND) {
        *message = "cannot read " + path + " - " + KLT_GetConfigErrorText(error);
        return 0;
    }
    cfg.GetField("LogonMode", &options->logon_mode);
    cfg.GetField("MaxConnections", &options->max_connections);
    cfg.GetField("MaxConnectionsPerAddress", &options->max_per_address);
    cfg.GetField("ConnectRate", &options->connect_rate);
    cfg.GetField("ConnectBurst", &options->connect_burst);
    cfg.GetField("StallTimeout", &options->stall_timeout);
    cfg.GetField("HandshakeTimeout", &options->handshake_timeout);
    cfg.GetField("LogonTimeout", &options->logon_timeout);
    cfg.GetField("IdleTimeout", &options->idle_timeout);
    cfg.GetField("MaxUploadSize", &options->max_upload);
    cfg.GetField("MaxUploadBytesPerAccount", &options->max_upload_bytes_per_account);
    cfg.GetField("MaxUploadBytes", &options->max_upload_bytes);
    cfg.GetField("MinFreeSpace", &options->min_free_space);
    cfg.GetField("MaxReportMemory", &options->max_report_memory);
    const bool entries_set = cfg.GetField("MaxReportEntries", &options->max_report_entries);
    cfg.GetField("MaxFrame", &options->max_frame);
    cfg.GetField("MaxRequestMemory", &options->max_request_memory);
    const bool sessions_set = cfg.GetField("MaxSessionsPerAccount", &options->max_sessions_per_account);
    cfg.GetField("PasswordChecks", &options->password_checks);
    cfg.GetField("LoginFailLimit", &options->login_fail_limit);
    cfg.GetField("LoginLockSeconds", &options->login_lock_seconds);
    cfg.GetField("StartWait", &options->start_wait);
    char text[4096];
    if (cfg.GetField("HashStrength", text, sizeof text))
        options->hash_strength = text;
    if (cfg.GetField("ReportsDirectory", text, sizeof text))
        options->reports_dir = text;
    if (cfg.GetField("MailCaFile", text, sizeof text))
        options->mail_ca_file = text;
    if (options->reports_dir.empty())
        options->reports_dir = options->config_dir + "/reports";
    for (KLT_Field *f = cfg.GetHead(); f; f = f->GetNext()) {
        if (f->IsConfigObj() || !f->GetName() || std::strcmp(f->GetName(), "AllowedTree") != 0 || !f->GetValue())
            continue;
        std::string real;
        if (!Resolve(f->GetValue(), &real)) {
            *message = std::string("allowed tree not found - ") + f->GetValue();
            return 0;
        }
        options->allowed_trees.push_back(real);
    }
    if (options->allowed_trees.empty()) {
        const char *home = std::getenv("HOME");
        std::string real;
        if (home && *home && Resolve(home, &real))
            options->allowed_trees.push_back(real);
    }
    // Only the password log-on is checked by the server itself; the others are refused.
    if (options->logon_mode != 1) {
        *message = "logon mode " + std::to_string(options->logon_mode) +
                   " is not served: mode 0 is checked only by the client and mode 2 sends a fast hash; use 1";
        return 0;
    }
    if (options->max_connections < 2 || options->max_per_address == 0 || options->connect_rate == 0 ||
        options->connect_burst == 0 || options->stall_timeout == 0 ||
        options->handshake_timeout == 0 || options->logon_timeout == 0 || options->idle_timeout == 0 ||
        options->max_frame < 4096 || (entries_set && options->max_report_entries == 0) ||
        (sessions_set && options->max_sessions_per_account == 0)) {
        *message = "MaxConnections, MaxConnectionsPerAddress, ConnectRate, ConnectBurst, StallTimeout, "
                   "HandshakeTimeout, LogonTimeout, "
                   "IdleTimeout, MaxFrame, MaxReportEntries or MaxSessionsPerAccount out of range";
        return 0;
    }
    return 1;
}

KLT_ServerCore::KLT_ServerCore(const KLT_ServerOptions &options)
    : m_options(options), m_logons(options.login_fail_limit, options.login_lock_seconds)
{
    // Every report the server loads is held to the report memory, and an import may claim no
    // more entries than it can hold.
    if (m_options.max_report_memory == 0)
        m_options.max_report_memory = KLT_SizeReport::GetDefaultMemoryBudget();
    // Each tree as it was when the server started: what lies below is reached from here.
    for (const std::string &root : m_options.allowed_trees)
        m_treeFds.push_back(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (m_options.max_report_entries == 0)
        m_options.max_report_entries = static_cast<KLT_U32>(
            std::min<KLT_U64>(KLT_SizeReport::EntriesWithin(m_options.max_report_memory), 0xFFFFFFFFu));
    if (m_options.max_sessions_per_account == 0)
        m_options.max_sessions_per_account = std::max<KLT_U32>(1, m_options.max_connections / 2);
    if (m_options.max_upload_bytes_per_account == 0)
        m_options.max_upload_bytes_per_account = m_options.max_upload;
    if (m_options.max_upload_bytes == 0)
        m_options.max_upload_bytes = 4 * m_options.max_upload;
    if (m_options.password_checks == 0)
        m_options.password_checks = std::max(2u, std::thread::hardware_concurrency() / 2);
    m_accounts = std::make_unique<KLT_ServerAccounts>(options.config_dir + "/accounts", options.hash_strength,
                                                      static_cast<int>(m_options.password_checks));
    m_startTime = KLT_GetAbsTime();
    m_nValid = 1;
}

KLT_ServerCore::~KLT_ServerCore()
{
    StopTasks();
    if (m_store && KLT_SizeReport::GetMemoryAccount() == m_store->GetMemoryAccount())
        KLT_SizeReport::SetMemoryAccount(nullptr);
    m_engines.clear(); // each with its views, before the store
    for (int fd : m_treeFds)
        if (fd >= 0)
            ::close(fd);
}

int KLT_ServerCore::Init(std::string *message)
{
    if (!m_accounts->Load()) {
        *message = "cannot read the accounts file";
        return 0;
    }
    // Standing ends with its account, whoever deletes it.
    auto ids = [](const std::vector<KLT_ServerAccount> &accounts) {
        std::map<std::string, std::uint32_t> by_name;
        for (const KLT_ServerAccount &a : accounts)
            by_name[a.name] = a.id;
        return by_name;
    };
    const std::map<std::string, std::uint32_t> accounts = ids(m_accounts->List());
    m_standing.Keep(m_options.config_dir + "/logon-standing", accounts);
    m_standing.Retain(accounts);
    // Sessions whose account went, or whose password changed, end as soon as it is known.
    m_accounts->SetListener([this, ids](const std::vector<KLT_ServerAccount> &now) {
        m_standing.Retain(ids(now));
        EndLapsedSessions(now);
    });
    KLT_SizeReport::SetMemoryBudget(m_options.max_report_memory);
    m_config.Init("orvserver");
    m_user = std::make_unique<KLT_SizeConfigUser>(&m_config, &m_params);
    if (!m_user->LoadConfig(&m_config)) {
        *message = "cannot read the server's user configuration";
        return 0;
    }
    KLT_U32 error = 0;
    if (!KLT_CreateDirectory(m_options.reports_dir.c_str(), &error)) {
        *message = "cannot create the reports directory " + m_options.reports_dir;
        return 0;
    }
    m_user->SetReportsDirectory(m_options.reports_dir.c_str());
    m_user->SetMaxReportsInDatabase(1000000);
    m_store = std::make_unique<KLT_SizeReportManager>(&m_config, m_user.get(), &m_params);
    if (!m_store->Init()) {
        *message = "cannot open the report store in " + m_options.reports_dir;
        return 0;
    }
    m_views = std::make_unique<KLT_SessionViews>(m_store.get());
    // Imports' checks and the measures of reports being read share the report memory with the
    // loaded reports.
    KLT_SizeReport::SetMemoryAccount(m_store->GetMemoryAccount());
    RemoveLeftUploads();
    m_monitor = std::thread([this] { MonitorTasks(); });
    return 1;
}

int KLT_ServerCore::StartTask(const char *command_name, KLT_U32 *task_id, std::string *why)
{
    auto task = std::make_shared<KLT_ServerTask>();
    task->manager = std::make_unique<KLT_SizeManager>(&m_config, m_user.get(), &m_params);
    {
        std::lock_guard<std::mutex> guard(m_storeLock);
        KLT_SizeCommand *command = nullptr;
        if (!m_user->GetCommand(command_name, &command)) {
            *why = "no such profile";
            return 0;
        }
        if (command->GetInputs()->Count() == 0) {
            *why = "the profile has no inputs";
            return 0;
        }
        if (auto running = LastTaskOf(command_name); running && !running->finished) {
            *why = "the profile is running";
            return 0;
        }
        // Every input lies inside the allowed trees: it is opened beneath its tree's descriptor,
        // as a listing is, and the scan reads what was opened here, whatever its path names by
        // then.
        auto inputs = std::make_shared<OpenedInputs>();
        for (auto *it = command->GetInputs()->GetHead(); it; it = it->next) {
            std::string real;
            const int fd = OpenConfined(it->GetName(), &real, true);
            if (fd < 0) {
                *why = "a profile input lies outside the allowed trees";
                return 0;
            }
            inputs->Add(it->GetName(), fd);
        }
        task->manager->SetInputOpener([inputs](const char *input) { return inputs->Take(input); });
        // A link is followed only to a target inside the allowed trees.
        task->manager->SetLinkFilter([this](int target) { return IsConfined(target); });
        task->command = command_name;
        task->command_id = command->GetId();
        task->manager->ClearAll();
        task->manager->ResetAll();
        if (!task->manager->Init(command)) {
            *why = "the scan cannot be set up";
            return 0;
        }
    }
    if (!task->manager->StartProcess()) {
        *why = "the scan cannot start";
        return 0;
    }
    // A profile keeps its newest finished run (its status, results and log) until the next one
    // starts: the runs before go, with their trees, once no reader holds them.
    std::vector<std::shared_ptr<KLT_ServerTask>> done;
    std::lock_guard<std::mutex> guard(m_taskLock);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (it->second->command == task->command && it->second->finished) {
            done.push_back(std::move(it->second));
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
    task->id = m_nextTask++;
    m_tasks[task->id] = task;
    *task_id = task->id;
    return 1;
}

std::shared_ptr<KLT_ServerTask> KLT_ServerCore::FindTask(KLT_U32 task_id)
{
    std::lock_guard<std::mutex> guard(m_taskLock);
    auto it = m_tasks.find(task_id);
    return it == m_tasks.end() ? nullptr : it->second;
}

std::shared_ptr<KLT_ServerTask> KLT_ServerCore::LastTaskOf(const char *command)
{
    std::lock_guard<std::mutex> guard(m_taskLock);
    std::shared_ptr<KLT_ServerTask> last;
    for (auto &t : m_tasks)
        if (command && t.second->command == command)
            last = t.second;
    return last;
}

std::vector<std::shared_ptr<KLT_ServerTask>> KLT_ServerCore::Tasks()
{
    std::lock_guard<std::mutex> guard(m_taskLock);
    std::vector<std::shared_ptr<KLT_ServerTask>> all;
    for (auto &t : m_tasks)
        all.push_back(t.second);
    return all;
}

void KLT_ServerCore::ResetTasks()
{
    std::lock_guard<std::mutex> guard(m_taskLock);
    for (auto it = m_tasks.begin(); it != m_tasks.end();)
        it = it->second->finished ? m_tasks.erase(it) : std::next(it);
}

void KLT_ServerCore::StopTasks()
{
    m_stopMonitor.store(true);
    if (m_monitor.joinable())
        m_monitor.join();
    for (auto &t : Tasks())
        if (!t->finished)
            t->manager->StopProcess(1);
}

bool KLT_ServerCore::WaitForTask(KLT_U32 task_id)
{
    std::shared_ptr<KLT_ServerTask> task = FindTask(task_id);
    if (!task)
        return false;
    std::unique_lock<std::mutex> lock(m_finishedLock);
    m_finished.wait(lock, [&] { return task->finished.load(); });
    return true;
}

KLT_ProcessLog *KLT_ServerTask::Errors() const
{
    return manager->GetProcessLog();
}

void KLT_ServerCore::MonitorTasks()
{
    // Stores the report of each scan that ended; a scan is polled as the GUI polls it.
    while (!m_stopMonitor.load()) {
        for (auto &task : Tasks()) {
            if (task->finished)
                continue;
            KLT_U32 status = task->manager->GetProcessStatus();
            if (status == KLT_PROCESS_RUNNING)
                continue;
            task->manager->Wait(KLT_INFINITE);
            KLT_U32 report_id = 0xFFFFFFFFu;
            if (status == KLT_PROCESS_READY || status == KLT_PROCESS_COMPLETED_WITH_ERRORS) {
                std::lock_guard<std::mutex> guard(m_storeLock);
                KLT_SizeCommand *command = nullptr;
                KLT_SizeCommand *stored_as = m_user->GetCommand(task->command_id, &command) ? command
                                                                                            : task->manager->GetSizeCommand();
                // Written only while the reports file system keeps the server's reserve, as an
                // upload is.
                std::string why;
                KLT_U64 reserve = 0;
                KLT_SizeReport *report = task->manager->GetSizeReport();
                if (!KeepsFreeSpace(0, &why, &reserve)) {
                    KLT_REPORT(KLT_LOG_ERROR, "orvserver: the report of task %u is not stored - %s", task->id,
                               why.c_str());
                } else {
                    report->SetKeepFree(reserve);
                    if (!m_store->AddReport(stored_as, report, &report_id, nullptr))
                        KLT_REPORT(KLT_LOG_ERROR, "orvserver: the report of task %u cannot be stored", task->id);
                    report->SetKeepFree(0);
                }
            }
            task->report_id = report_id;
            task->final_status = status;
            {
                std::lock_guard<std::mutex> guard(m_finishedLock);
                task->finished = true;
            }
            m_finished.notify_all();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int KLT_ServerCore::ConnectEvent(KLT_NetServerAgent *agent)
{
    KLT_NetTransport *t = agent->GetTransport();
    KLT_U64 times[4] = {t->GetServerStartTime(), t->GetServerConnectTime(), t->GetClientStartTime(),
                        t->GetClientConnectTime()};
    std::unique_ptr<KLT_ServerEngine> engine(new KLT_ServerEngine(this, agent, times));
    std::lock_guard<std::mutex> guard(m_lock);
    std::swap(m_engines[agent->GetId()], engine);
    // An engine left of a connection of that id goes once m_lock is left (its views take the
    // store lock).
    return 1;
}

KLT_OrvandiVirtual *KLT_ServerCore::GetEngine(KLT_U32 connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_engines.find(connection);
    return it == m_engines.end() ? nullptr : it->second.get();
}

int KLT_ServerCore::DisconnectEvent(KLT_U32 connection)
{
    std::unique_ptr<KLT_ServerEngine> engine;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_engines.find(connection);
        if (it != m_engines.end()) {
            engine = std::move(it->second);
            m_engines.erase(it);
        }
        EndSession(connection);
        // Also what came of an upload that ended after its session.
        DropUploads(connection);
    }
    // With its views, under the store lock: never while m_lock is held.
    engine.reset();
    return 1;
}

void KLT_ServerCore::EndSession(KLT_U32 connection)
{
    auto held = m_sessionOf.find(connection);
    if (held == m_sessionOf.end())
        return;
    if (--m_sessions[held->second.account] == 0)
        m_sessions.erase(held->second.account);
    m_sessionOf.erase(held);
    DropUploads(connection);
}

void KLT_ServerCore::DropUploads(KLT_U32 connection)
{
    // Names handed out but never uploaded lapse; uploads never imported are removed, and one
    // being received is refused at its next chunk.
    m_issued.erase(connection);
    for (const std::string &name : m_uploaded[connection])
        ::unlink((m_options.reports_dir + "/" + name).c_str());
    m_uploaded.erase(connection);
    for (auto it = m_uploads.begin(); it != m_uploads.end();)
        it = it->second.connection == connection ? m_uploads.erase(it) : std::next(it);
}

const char *KLT_ServerCore::SessionRefusal(KLT_U32 connection, const KLT_ServerAccount &account, KLT_U32 *victim) const
{
    *victim = 0;
    // The sessions as they would be with this connection's own given up.
    auto held = m_sessionOf.find(connection);
    auto count = [&](KLT_U32 id) {
        auto it = m_sessions.find(id);
        const KLT_U32 n = it == m_sessions.end() ? 0 : it->second;
        return held != m_sessionOf.end() && held->second.account == id ? n - 1 : n;
    };
    const KLT_U32 mine = count(account.id);
    if (mine >= m_options.max_sessions_per_account)
        return "the account holds all the sessions it may";
    const size_t total = m_sessionOf.size() - (held != m_sessionOf.end() ? 1 : 0);
    if (total < SessionSlots())
        return nullptr;
    // The newest session of the account that holds most, when that is at least two more; an
    // administrator's sessions give way only to an administrator.
    const bool admin = (account.permissions & KLT_PERM_ADMIN) != 0;
    std::map<KLT_U32, KLT_U32> counts;
    for (const auto &s : m_sessionOf)
        if (s.first != connection && (admin || (s.second.permissions & KLT_PERM_ADMIN) == 0))
            ++counts[s.second.account];
    KLT_U32 most = 0, largest = 0;
    for (const auto &a : counts)
        if (a.second > largest) {
            largest = a.second;
            most = a.first;
        }
    if (largest < mine + 2)
        return "the server holds all the sessions it may";
    KLT_U64 newest = 0;
    for (const auto &s : m_sessionOf)
        if (s.first != connection && s.second.account == most && s.second.since >= newest) {
            newest = s.second.since;
            *victim = s.first;
        }
    return nullptr;
}

int KLT_ServerCore::TakeSession(KLT_U32 connection, const KLT_ServerAccount &account, const char **why,
                                KLT_U64 *session)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto held = m_sessionOf.find(connection);
    if (held != m_sessionOf.end() && held->second.account == account.id) {
        held->second.hash = account.hash;
        if (session)
            *session = held->second.since;
        return 1;
    }
    KLT_U32 victim = 0;
    if ((*why = SessionRefusal(connection, account, &victim)))
        return 0;
    if (victim) {
        KLT_REPORT(KLT_LOG_NOTICE,
                   "orvserver: the session of \"%s\" on connection %u closed for a log-on of \"%s\" - the "
                   "server holds all the sessions it may",
                   m_sessionOf[victim].name.c_str(), victim, account.name.c_str());
        EndSession(victim);
        // Its engine, and the views it made, live until its connection's DisconnectEvent, which
        // waits for m_lock.
        auto engine = m_engines.find(victim);
        if (engine != m_engines.end())
            engine->second->Stop();
    }
    EndSession(connection);
    ++m_sessions[account.id];
    m_sessionOf[connection] = Session{account.id, account.permissions, account.name, account.hash, ++m_sessionClock};
    if (session)
        *session = m_sessionClock;
    return 1;
}

int KLT_ServerCore::SessionsFull(KLT_U32 connection, const char *name, const char **why)
{
    KLT_ServerAccount account;
    if (!m_accounts->Find(name, &account))
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    KLT_U32 victim = 0;
    *why = SessionRefusal(connection, account, &victim);
    return *why ? 1 : 0;
}

std::string KLT_ServerCore::GetAccountName(KLT_U32 connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto held = m_sessionOf.find(connection);
    return held == m_sessionOf.end() ? std::string() : held->second.name;
}

KLT_U32 KLT_ServerCore::GetPermissions(KLT_U32 connection)
{
    KLT_ServerAccount then;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_engines.find(connection);
        if (it == m_engines.end() || !it->second->GetAccount(&then))
            return 0;
    }
    // The account as the accounts file holds it now: deleted (or deleted and made again) or
    // with another password gives nothing, so the session ends; other permissions apply at once.
    KLT_ServerAccount now;
    if (!m_accounts->Find(then.name.c_str(), &now) || !SessionHolds(then.id, then.hash, now))
        return 0;
    return now.permissions;
}

void KLT_ServerCore::EndLapsedSessions(const std::vector<KLT_ServerAccount> &now)
{
    std::map<std::string, const KLT_ServerAccount *> by_name;
    for (const KLT_ServerAccount &a : now)
        by_name[a.name] = &a;
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<KLT_U32> lapsed;
    for (const auto &[connection, s] : m_sessionOf) {
        auto account = by_name.find(s.name);
        if (account == by_name.end() || !SessionHolds(s.account, s.hash, *account->second))
            lapsed.push_back(connection);
    }
    for (KLT_U32 connection : lapsed) {
        KLT_REPORT(KLT_LOG_NOTICE,
                   "orvserver: the session of \"%s\" on connection %u closed - the account was deleted, disabled or "
                   "given another password",
                   m_sessionOf[connection].name.c_str(), connection);
        EndSession(connection);
        // Its engine, and the views it made, go with its connection (DisconnectEvent).
        auto engine = m_engines.find(connection);
        if (engine != m_engines.end())
            engine->second->Stop();
    }
}

void KLT_ServerCore::RemoveLeftUploads()
{
    // Uploads of a server that ended before they were catalogued, and the temporary files of
    // transfers it did not finish: nobody may read them, nobody will import them.
    std::set<std::string> listed;
    {
        KLT_SizeReportIndex *index = m_store->GetReportIndex();
        std::lock_guard<std::recursive_mutex> guard(index->GetLock());
        for (auto *it = index->GetHead(); it; it = it->next)
            listed.insert(BaseName(it->GetValue()->GetFileName()));
    }
    int dir_fd = ::open(m_options.reports_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = dir_fd < 0 ? nullptr : ::fdopendir(dir_fd);
    if (!dir) {
        if (dir_fd >= 0)
            ::close(dir_fd);
        return;
    }
    std::vector<std::string> left;
    while (dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        bool part = name.compare(0, 8, ".upload_") == 0 && name.find(".part.") != std::string::npos;
        bool upload = name.compare(0, 7, "upload_") == 0 && name.size() > 11 &&
                      name.compare(name.size() - 4, 4, ".msr") == 0 && !listed.count(name);
        if (part || upload)
            left.push_back(name);
    }
    for (const std::string &name : left) {
        // A file that a writer still holds (an upload being received) stays.
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat st {};
        bool unheld = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (unheld && ::unlinkat(dir_fd, name.c_str(), 0) == 0)
            KLT_REPORT(KLT_LOG_NOTICE, "orvserver: removed an upload that was never catalogued - %s/%s",
                       m_options.reports_dir.c_str(), name.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

std::string KLT_ServerCore::PendingName() const
{
    return m_options.reports_dir + "/.upload_object.msr.part.XXXXXX";
}

int KLT_ServerCore::CatalogueUpload(const std::string &path, bool same_as_stored, KLT_U32 *report_id,
                                    std::string *why)
{
    struct Remove
    {
        const std::string &path;
        bool moved = false;
        ~Remove()
        {
            if (!moved)
                ::unlink(path.c_str());
        }
    } remove{path};
    // Nothing more goes into the store once its disk is down to the server's reserve.
    if (!KeepsFreeSpace(0, why))
        return 0;
    // The record first: what the report says it holds, within the server's limit.
    KLT_SizeReport report(&m_config, m_user.get(), nullptr);
    KLT_U32 error = 0;
    if (!report.Load(path.c_str(), 0, nullptr, &error)) {
        *why = error == KLT_ERR_REPORT_TOO_LARGE ? "its user list would take more of the report memory budget than it "
                                                   "has room for now (see the log); try again later"
                                                 : "not a report file";
        return 0;
    }
    const KLT_U64 claimed = KLT_U64(report.GetTotalDirs()) + report.GetTotalFiles();
    if (claimed > m_options.max_report_entries) {
        *why = "the report holds " + std::to_string(claimed) + " entries, more than the server's limit of " +
               std::to_string(m_options.max_report_entries);
        return 0;
    }
    // Then the whole file, without building its tree and without the store lock: a tree with
    // more entries than its record counts is refused before it costs anything.
    KLT_U64 entries = 0;
    std::string damage;
    if (!report.Check(path.c_str(), claimed, &entries, &error, &damage)) {
        *why = entries > claimed                      ? "the report's tree holds more entries than its record counts"
               : error == KLT_ERR_REPORT_TOO_LARGE && damage != "more memory than allowed" ? damage
               : error == KLT_ERR_REPORT_TOO_LARGE ? "its check would take more than the report memory budget"
                                                     : "the report file is damaged" + (damage.empty() ? "" : " (" + damage + ")");
        return 0;
    }
    if (m_catalogueHook)
        m_catalogueHook();
    std::lock_guard<std::mutex> guard(m_storeLock);
    if (same_as_stored) {
        for (auto *it = m_store->GetReportIndex()->GetHead(); it; it = it->next) {
            KLT_SizeReportInfo *i = it->GetValue();
            if (i->GetAbsTime() == report.GetAbsTime() && i->GetTotalFiles() == report.GetTotalFiles() &&
                i->GetTotalDirs() == report.GetTotalDirs() && i->GetTotalSpace() == report.GetTotalSpace() &&
                std::strcmp(i->GetDate(), report.GetDate()) == 0 && std::strcmp(i->GetTime(), report.GetTime()) == 0 &&
                std::strcmp(i->GetHostName(), report.GetHostName()) == 0 &&
                std::strcmp(i->GetLabel(), report.GetLabel()) == 0 &&
                std::strcmp(i->GetInputSignature(), report.GetInputSignature()) == 0) {
                *report_id = i->GetReportId();
                KLT_REPORT(KLT_LOG_INFO, "orvserver: an upload equal to report %u was not stored again", *report_id);
                return 1;
            }
        }
    }
    if (!m_store->AdoptReportFile(path.c_str(), &report, report_id)) {
        *why = "the report cannot be catalogued";
        return 0;
    }
    remove.moved = true;
    return 1;
}

int KLT_ServerCore::NextUploadName(KLT_U32 connection, std::string *name, std::string *why)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto issued = m_issued.find(connection);
    auto uploaded = m_uploaded.find(connection);
    if ((issued == m_issued.end() ? 0 : issued->second.size()) +
            (uploaded == m_uploaded.end() ? 0 : uploaded->second.size()) >=
        kSessionUploads) {
        *why = "the session holds " + std::to_string(kSessionUploads) +
               " upload names and uploads not imported, all it may; import or end it";
        return 0;
    }
    for (int tries = 0; tries < 1000; ++tries) {
        std::string candidate =
            "upload_" + std::to_string(KLT_GetAbsTime()) + "_" + std::to_string(++m_uploadCounter) + ".msr";
        struct stat st {};
        if (::lstat((m_options.reports_dir + "/" + candidate).c_str(), &st) == 0)
            continue;
        m_issued[connection].insert(candidate);
        *name = candidate;
        return 1;
    }
    return 0;
}

int KLT_ServerCore::TakeUploaded(KLT_U32 connection, const std::string &name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_uploaded.find(connection);
    if (it == m_uploaded.end() || !it->second.erase(name))
        return 0;
    // Catalogued into the store, or removed, from here on.
    m_uploads.erase(name);
    return 1;
}

bool KLT_ServerCore::KeepsFreeSpace(KLT_U64 bytes, std::string *why, KLT_U64 *reserve) const
{
    // The reports file system takes the bytes; both keep their reserve.
    const struct
    {
        const std::string &dir;
        const char *what;
        KLT_U64 bytes;
    } systems[] = {{m_options.reports_dir, "reports", bytes}, {m_options.config_dir, "configuration", 0}};
    for (const auto &s : systems) {
        struct statvfs st {};
        if (::statvfs(s.dir.c_str(), &st) != 0) {
            *why = std::string("the free space of the ") + s.what + " file system cannot be read (" +
                   std::strerror(errno) + ")";
            return false;
        }
        const KLT_U64 size = static_cast<KLT_U64>(st.f_blocks) * st.f_frsize;
        const KLT_U64 free_bytes = static_cast<KLT_U64>(st.f_bavail) * st.f_frsize;
        const KLT_U64 keep = m_options.min_free_space ? m_options.min_free_space : std::min<KLT_U64>(size / 20, 256u << 20);
        if (reserve && &s == &systems[0])
            *reserve = keep;
        if (free_bytes < keep || free_bytes - keep < s.bytes) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "the %s file system has %.1f MiB free, and the server keeps %.1f MiB of it for its own files",
                          s.what, free_bytes / 1048576.0, keep / 1048576.0);
            *why = text;
            return false;
        }
    }
    return true;
}

int KLT_ServerCore::ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer)
{
    const std::string &name = transfer->name;
    if (!transfer->upload) {
        if (!ReportPath(name.c_str(), &transfer->path)) {
            agent->Report(KLT_LOG_NOTICE, "orvserver: download of \"%s\" refused: not a report file of the store",
                          name.c_str());
            return 0;
        }
        return 1;
    }
    const KLT_U32 connection = agent->GetId();
    std::lock_guard<std::mutex> guard(m_lock);
    // Only a name this connection's session was given, once, and never over an existing file.
    auto issued = m_issued.find(connection);
    auto session = m_sessionOf.find(connection);
    if (issued == m_issued.end() || !issued->second.erase(name) || session == m_sessionOf.end()) {
        agent->Report(KLT_LOG_NOTICE, "orvserver: upload to \"%s\" refused: not a name handed to this session",
                      name.c_str());
        return 0;
    }
    // Within what the account's uploads in progress, and all, may hold on the disk: the bytes
    // they hold, this one's as they arrive. One that the account's own would leave no room for,
    // or that is larger than all may hold, is refused at once.
    const KLT_U32 account = session->second.account;
    const std::string account_name = session->second.name;
    std::string why = UploadBound(account, name, transfer->size, false);
    if (!why.empty())
        transfer->refusal = KLT_NET_ERR_UPLOAD_BOUND;
    else if (!KeepsFreeSpace(transfer->size, &why, &transfer->keep_free))
        transfer->refusal = KLT_NET_ERR_NO_SPACE;
    if (!why.empty()) {
        KLT_REPORT(KLT_LOG_NOTICE, "orvserver: upload of %" PRIu64 " bytes of \"%s\" refused - %s", transfer->size,
                   account_name.c_str(), why.c_str());
        return 0;
    }
    m_uploads[name] = Upload{connection, account, 0};
    transfer->path = m_options.reports_dir + "/" + name;
    transfer->charge = [this, name, account, account_name, size = transfer->size](KLT_U64 received) -> KLT_U32 {
        KLT_U32 status = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto upload = m_uploads.find(name);
            if (upload == m_uploads.end())
                return KLT_NET_ERR_REFUSED;
            const std::string why = UploadBound(account, name, received, true);
            upload->second.bytes = why.empty() ? received : 0; // a refused one's file is emptied
            if (!why.empty()) {
                KLT_REPORT(KLT_LOG_NOTICE,
                           "orvserver: upload of %" PRIu64 " bytes of \"%s\" refused after %" PRIu64 " bytes - %s",
                           size, account_name.c_str(), received, why.c_str());
                status = KLT_NET_ERR_UPLOAD_BOUND;
            }
        }
        if (m_uploadHook)
            m_uploadHook(name, status ? 0 : received);
        return status;
    };
    return 1;
}

std::string KLT_ServerCore::UploadBound(KLT_U32 account, const std::string &upload, KLT_U64 bytes, bool others) const
{
    KLT_U64 mine = 0, all = 0;
    for (const auto &u : m_uploads) {
        if (u.first == upload || (!others && u.second.account != account))
            continue;
        all += u.second.bytes;
        mine += u.second.account == account ? u.second.bytes : 0;
    }
    const bool own = mine + bytes > m_options.max_upload_bytes_per_account;
    if (!own && all + bytes <= m_options.max_upload_bytes)
        return std::string();
    char text[300];
    std::snprintf(text, sizeof text,
                  "%s uploads in progress hold %" PRIu64 " bytes of the %" PRIu64 " bytes they may hold at once",
                  own ? "the account's" : "all", own ? mine : all,
                  own ? m_options.max_upload_bytes_per_account : m_options.max_upload_bytes);
    return text;
}

void KLT_ServerCore::TransferDone(KLT_U32 connection, const char *name, int upload, int ok)
{
    if (!upload)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (ok && m_uploads.count(name)) {
        m_uploaded[connection].insert(name);
        return;
    }
    // A failed upload, or one whose session ended while it came (its name was dropped then).
    if (ok)
        ::unlink((m_options.reports_dir + "/" + name).c_str());
    m_uploads.erase(name);
}

int KLT_ServerCore::Confine(const char *path, std::string *real)
{
    if (!path || !*path || !Resolve(path, real))
        return 0;
    for (const std::string &root : m_options.allowed_trees)
        if (Inside(*real, root)) {
            if (m_confineHook)
                m_confineHook();
            return 1;
        }
    return 0;
}

int KLT_ServerCore::OpenConfined(const char *path, std::string *real, bool any_type)
{
    if (!path || !*path || !Resolve(path, real)) {
        errno = EXDEV;
        return -1;
    }
    for (size_t i = 0; i < m_options.allowed_trees.size(); ++i) {
        const std::string &root = m_options.allowed_trees[i];
        if (!Inside(*real, root) || m_treeFds[i] < 0)
            continue;
        if (m_confineHook)
            m_confineHook();
        // The real path holds no link: one met on the way down was put there since.
        std::string rel = real->substr(root == "/" ? 1 : root.size());
        while (!rel.empty() && rel[0] == '/')
            rel.erase(0, 1);
        int fd = rel.empty() ? ::openat(m_treeFds[i], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : KLT_OpenBeneath(m_treeFds[i], rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0 && errno == ENOTDIR) {
            // A file at the end, or a link met on the way where names are opened one by one.
            int at = KLT_OpenBeneath(m_treeFds[i], rel.c_str(), O_PATH | O_NOFOLLOW);
            struct stat st {};
            bool file = at >= 0 && ::fstat(at, &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
            if (file && any_type)
                return at;
            if (at >= 0)
                ::close(at);
            errno = file ? ENOTDIR : EXDEV;
        } else if (fd < 0 && (errno == ELOOP || errno == ENOENT)) {
            errno = EXDEV;
        }
        return fd;
    }
    errno = EXDEV;
    return -1;
}

bool KLT_ServerCore::IsConfined(int fd) const
{
    // The path the kernel gives the file now, opened again beneath the tree's descriptor where
    // it lies, without a link: the same file or not.
    struct stat st {};
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, path.data(), path.size());
    if (::fstat(fd, &st) != 0 || n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/')
        return false;
    path.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < m_options.allowed_trees.size(); ++i) {
        const std::string &root = m_options.allowed_trees[i];
        if (!Inside(path, root) || m_treeFds[i] < 0)
            continue;
        std::string rel = path.substr(root == "/" ? 1 : root.size());
        while (!rel.empty() && rel[0] == '/')
            rel.erase(0, 1);
        const int at = rel.empty() ? ::fcntl(m_treeFds[i], F_DUPFD_CLOEXEC, 0)
                                   : KLT_OpenBeneath(m_treeFds[i], rel.c_str(), O_PATH | O_NOFOLLOW);
        struct stat found {};
        const bool same = at >= 0 && ::fstat(at, &found) == 0 && found.st_dev == st.st_dev && found.st_ino == st.st_ino;
        if (at >= 0)
            ::close(at);
        if (same)
            return true;
    }
    return false;
}

int KLT_ServerCore::ReportPath(const char *name, std::string *path)
{
    // Catalogued report files only: no path, no hidden file, no upload, nothing the index does
    // not list.
    size_t n = name ? std::strlen(name) : 0;
    if (n < 5 || name[0] == '.' || std::strchr(name, '/') || std::strcmp(name + n - 4, ".msr") != 0)
        return 0;
    std::string listed;
    {
        KLT_SizeReportIndex *index = m_store->GetReportIndex();
        std::lock_guard<std::recursive_mutex> guard(index->GetLock());
        for (auto *it = index->GetHead(); it && listed.empty(); it = it->next)
            if (std::strcmp(BaseName(it->GetValue()->GetFileName()), name) == 0)
                listed = it->GetValue()->GetFileName();
    }
    if (listed.empty())
        return 0;
    std::string real, dir;
    struct stat st {};
    if (::lstat(listed.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !Resolve(listed, &real) ||
        !Resolve(m_options.reports_dir, &dir) || !Inside(real, dir))
        return 0;
    *path = real;
    return 1;
}
