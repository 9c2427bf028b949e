/*
 * Mounts network shares by running the gio command-line tool, one share at a time, on a single
 * worker thread. ConnectDisk checks and queues a disk, Run takes disks off in arrival order, and
 * Connect spawns gio, feeds it the login and writes the outcome back into the disk. m_lock guards
 * the queue, the start and stop flags and the child's pid. Disks are accepted only after
 * StartProcess, and they are queued as raw pointers, so each must outlive its connection attempt
 * or the return of StopAll.
 */
#include "KLT_NetDiskManager.h"

#include "KLT_Report.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

KLT_NetDiskManager::~KLT_NetDiskManager()
{
    StopAll();
}

std::string KLT_NetDiskManager::GetLocation(const char *share)
{
    std::string text = share ? share : "";
    // The unsigned type matters: bytes of UTF-8 names above 0x7f would compare as negative in a
    // signed char and be refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return "";
    if (text.empty())
        return "";
    size_t scheme = text.find("://");
    if (scheme != std::string::npos && scheme > 0) {
        for (size_t i = 0; i < scheme; ++i)
            if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '+' && text[i] != '-')
                return "";
        // A password written into the location would reach the argument list: refused.
        std::string authority = text.substr(scheme + 3, text.find('/', scheme + 3) - (scheme + 3));
        size_t at = authority.find('@');
        if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
            return "";
        return text.size() > scheme + 3 ? text : "";
    }
    if ((text.rfind("\\\\", 0) == 0 || text.rfind("//", 0) == 0) && text.size() > 2) {
        std::string rest = text.substr(2);
        for (char &c : rest)
            if (c == '\\')
                c = '/';
        // A third leading slash means there is no server name.
        if (rest.empty() || rest[0] == '/')
            return "";
        return "smb://" + rest;
    }
    return "";
}

int KLT_NetDiskManager::StartProcess(KLT_U32)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started)
        return 1;
    // Clearing the flag lets the manager start again after StopAll.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    m_started = true;
    return 1;
}

int KLT_NetDiskManager::ConnectDisk(KLT_NetDisk *disk)
{
    if (!disk || GetLocation(disk->GetShareName()).empty())
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_started || m_stop)
        return 0;
    // Set while the lock is held, so the worker cannot take the disk and have its result
    // overwritten by this initial state.
    disk->SetStatus(11);
    disk->GetProgressObj()->SetStatusString("Connecting Network Drive ...");
    disk->GetProgressObj()->SetProgress(0);
    disk->GetProgressObj()->SetProcessStatus(KLT_PROCESS_RUNNING);
    m_queue.push_back(disk);
    m_wake.notify_one();
    return 1;
}

void KLT_NetDiskManager::StopAll()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started)
            return;
        m_stop = true;
        // Ending the running gio releases the worker from waitpid; otherwise the join below would
        // last as long as the mount.
        if (m_child > 0)
            kill(m_child, SIGTERM);
        m_wake.notify_all();
    }
    // Joined without the lock, because the worker needs m_lock to finish.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    // These disks were never taken by the worker, so their final status is set here.
    for (KLT_NetDisk *disk : m_queue) {
        disk->SetStatus(10);
        disk->SetStatusString("Canceled");
        disk->GetProgressObj()->SetProcessStatus(KLT_PROCESS_FAILED);
    }
    m_queue.clear();
    m_started = false;
}

void KLT_NetDiskManager::Run()
{
    // A gio that ends before reading its answers must not end the program with SIGPIPE.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    for (;;) {
        KLT_NetDisk *disk = nullptr;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            // Stop wins over waiting disks; StopAll cancels those left in the queue.
            if (m_stop)
                return;
            disk = m_queue.front();
            m_queue.pop_front();
        }
        Connect(disk);
    }
}

void KLT_NetDiskManager::Connect(KLT_NetDisk *disk)
{
    KLT_ProgressObjEx *progress = disk->GetProgressObj();
    std::string location = GetLocation(disk->GetShareName());
    bool login = disk->GetUseCustomLogin() != 0;
    int in[2] = {-1, -1};
    // Close-on-exec keeps the write end out of gio, which could otherwise never see end of input.
    if (pipe2(in, O_CLOEXEC) != 0) {
        disk->SetStatus(10);
        disk->SetStatusCode(static_cast<KLT_U32>(errno));
        progress->SetProcessStatus(KLT_PROCESS_FAILED);
        return;
    }
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (devnull >= 0) {
        posix_spawn_file_actions_adddup2(&actions, devnull, 1);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    }
    std::string gio = "gio", mount = "mount", anonymous = "--anonymous";
    char *argv[5] = {gio.data(), mount.data(), nullptr, nullptr, nullptr};
    int n = 2;
    if (!login)
        argv[n++] = anonymous.data();
    argv[n++] = location.data();
    pid_t pid = -1;
    int spawned;
    {
        // Checking m_stop and storing the pid under one lock means StopAll either prevents the
        // spawn or finds a child to signal.
        std::lock_guard<std::mutex> guard(m_lock);
        spawned = m_stop ? ECANCELED : posix_spawnp(&pid, "gio", &actions, nullptr, argv, environ);
        if (spawned == 0)
            m_child = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (devnull >= 0)
        close(devnull);
    if (spawned != 0) {
        close(in[1]);
        KLT_REPORT(KLT_LOG_ERROR, "Cannot connect network drive - %s (ERR:%d)", location.c_str(), spawned);
        disk->SetStatus(10);
        disk->SetStatusCode(static_cast<KLT_U32>(spawned));
        disk->SetStatusString(spawned == ECANCELED ? "Canceled" : "Error");
        progress->SetProcessStatus(KLT_PROCESS_FAILED);
        return;
    }
    // gio asks for the user, the domain and the password in this order; the default domain
    // is taken with an empty line.
    if (login) {
        std::string answer = std::string(disk->GetUserName()) + "\n\n" + disk->GetPassword() + "\n";
        size_t done = 0;
        while (done < answer.size()) {
            ssize_t w = write(in[1], answer.data() + done, answer.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            // With SIGPIPE blocked, a gio that has already exited shows up here as EPIPE; its exit
            // status then decides the result.
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        std::memset(answer.data(), 0, answer.size());
    }
    // End of input keeps gio from waiting for further answers.
    close(in[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool canceled;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_child = -1;
        canceled = m_stop;
    }
    // Success is tested before cancellation, so a mount that completed during StopAll still counts
    // as connected.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        disk->SetStatus(1);
        disk->SetStatusCode(0);
        disk->SetStatusString("Connected");
        progress->SetProgress(100);
        progress->SetProcessStatus(KLT_PROCESS_READY);
        return;
    }
    // A child ended by a signal has no exit code and gets 0xFFFFFFFF, while a plain exit with 2
    // gives 2.
    KLT_U32 code = WIFEXITED(status) ? static_cast<KLT_U32>(WEXITSTATUS(status)) : 0xFFFFFFFFu;
    if (!canceled)
        KLT_REPORT(KLT_LOG_ERROR, "Cannot connect network drive - %s (ERR:%u)", location.c_str(), code);
    disk->SetStatus(10);
    disk->SetStatusCode(code);
    disk->SetStatusString(canceled ? "Canceled" : "Error");
    progress->SetProcessStatus(KLT_PROCESS_FAILED);
}
