/*
 * Runs the real server program as a child process against a fresh temporary directory holding its
 * configuration, its log and a small file tree. Construction writes the settings, adds two
 * accounts by running the same program with other arguments, then launches it and learns the port
 * and fingerprint from its first line of output. A positive m_pid marks a child not yet reaped,
 * which Stop, Kill and the destructor rely on. Settings and accounts stay on disk across Restart.
 */
#include "orvserver_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Returns the child's pid, or -1 on failure. The caller owns the pipe ends it gets back and must
// close them. Without a stderr_file the child writes to the test's own standard error.
pid_t Spawn(const std::vector<std::string> &args, int *stdin_fd, int *stdout_fd, const std::string &stderr_file = "")
{
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a
    // pipe open; the copies that dup2 makes on 0 and 1 lose the flag and survive the exec.
    if (stdin_fd && ::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (stdout_fd && ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (stdout_fd)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Appending keeps the output of earlier runs when a server is restarted on the same log.
    if (!stderr_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (stdin_fd) {
        ::close(in[0]);
        *stdin_fd = in[1];
    }
    // The parent must drop its copy of the write end, or a read would never see end of file once
    // the child has ended.
    if (stdout_fd) {
        ::close(out[1]);
        *stdout_fd = out[0];
    }
    return pid;
}

} // namespace

pid_t SpawnServer(const std::string &config_dir, int *stdout_fd, const std::string &stderr_file)
{
    return Spawn({ORVSERVER_PROGRAM, "--config-dir", config_dir, "--port", "0"}, nullptr, stdout_fd, stderr_file);
}

// Returns the line with its newline, or whatever came before end of file or the deadline, so ""
// for a server that ended silently.
std::string ReadServerLine(int stdout_fd)
{
    // The server's start is an outside event: polled, with a deadline a loaded machine meets.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // The short poll lets the loop look at the deadline again while the server is silent.
        pollfd p{stdout_fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char c;
        if (::read(stdout_fd, &c, 1) != 1)
            break;
        line += c;
    }
    return line;
}

// True only when the wait fails with the closed status; a message that arrives, or another
// failure, gives false.
bool ClosedByServer(KLT_OrvandiClient *c)
{
    KLT_NetMessage m;
    KLT_U32 status = 0;
    return !c->GetNetTransport()->WaitForMessage(60000, &m, &status) && status == KLT_NET_ERR_CLOSED;
}

ServerProcess::ServerProcess(const std::string &extra_config, bool capture_log)
{
    // In TMPDIR, where a test may have put a file system of its own.
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/orvserver-test-XXXXXX";
    // mkdtemp writes the chosen name into tmpl itself.
    m_root = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(ConfigDir());
    std::filesystem::create_directories(Allowed() + "/sub");
    std::ofstream(Allowed() + "/sub/file.txt") << "content";
    ::setenv("XDG_CONFIG_HOME", (m_root + "/client").c_str(), 1);
    std::ofstream cfg(ConfigDir() + "/server.cfg");
    // The test's own settings come first: a setting is read from its first line. The stall and
    // handshake time-outs are long: a loaded machine under a sanitizer may pause a peer for
    // seconds, and many peers shaking hands at once at a low priority take more than the 5 s.
    cfg << "KLTCFG 1 orv-config\nO\tServer\n"
        << extra_config << "F\tHashStrength\tmin\nF\tLoginFailLimit\t3\nF\tLoginLockSeconds\t2\n"
        << "F\tStallTimeout\t120000\nF\tHandshakeTimeout\t120000\nF\tAllowedTree\t" << Allowed() << "\nE\n";
    // Flushes the settings to disk before the child processes below read them.
    cfg.close();
    AddUser("admin", "admin secret", "read,store,run,admin");
    AddUser("reader", "reader secret", "read");
    m_captureLog = capture_log;
    Launch();
}

void ServerProcess::Launch()
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    m_port = 0;
    m_pid = SpawnServer(ConfigDir(), &m_out, m_captureLog ? m_root + "/server.log" : std::string());
    std::string line = m_pid > 0 ? ReadServerLine(m_out) : std::string();
    std::istringstream words(line);
    std::string w, address, port, fp;
    // Words 4, 6 and 8 are the address, port and fingerprint, after "orvserver listening on". An
    // empty line leaves them all empty, so the port stays 0.
    words >> w >> w >> w >> address >> w >> port >> w >> fp;
    if (!port.empty())
        m_port = static_cast<unsigned short>(std::atoi(port.c_str()));
    m_fingerprint = fp;
}

void ServerProcess::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // A reaped pid may be reused by the system, so it is forgotten to keep a later Stop from
    // signalling a stranger.
    m_pid = -1;
}

// Also works after Kill, as Stop then returns at once. The port may change, so clients must
// connect anew.
bool ServerProcess::Restart()
{
    Stop();
    Launch();
    return Running();
}

// The colon in the key prevents a match on a longer field name. For VmRSS, a line "VmRSS: 5120 kB"
// gives 5120; a missing process or field gives -1.
long ServerProcess::StatusKiB(const char *field) const
{
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    std::string line, key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

ServerProcess::~ServerProcess()
{
    // The server must be gone before its directory is removed.
    Stop();
    if (m_out >= 0)
        ::close(m_out);
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::string ServerProcess::Log() const
{
    std::ifstream in(m_root + "/server.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the exit status, or 128 plus the signal number (143 for SIGTERM) when a signal ended it;
// -1 means it was not running or had to be killed at the deadline.
int ServerProcess::Stop(int seconds)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
}

int ServerProcess::AddUser(const char *name, const char *password, const char *permissions)
{
    return WaitAddUser(StartAddUser(name, password, permissions));
}

// The password goes through standard input, since arguments show in process listings. The returned
// pid must be passed to WaitAddUser to be reaped.
pid_t ServerProcess::StartAddUser(const char *name, const char *password, const char *permissions)
{
    int in = -1;
    pid_t pid = Spawn({ORVSERVER_PROGRAM, "--config-dir", ConfigDir(), "--add-user", name, "--permissions", permissions},
                      &in, nullptr);
    std::string line = std::string(password) + "\n";
    bool written = ::write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(in);
    if (!written && pid > 0) {
        ::kill(pid, SIGKILL);
        WaitAddUser(pid);
        return -1;
    }
    return pid;
}

int ServerProcess::WaitAddUser(pid_t pid)
{
    int status = 0;
    // The check on pid matters: waitpid with -1 would wait for any child, the running server
    // included.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A null user gives a connection that is not logged in; a failed connection or log-in gives null.
std::unique_ptr<KLT_OrvandiInterface> ServerProcess::Connect(const char *user, const char *password)
{
    auto c = std::make_unique<KLT_OrvandiInterface>();
    KLT_U32 error = 0;
    if (!c->Connect("127.0.0.1", m_port, 0, &error))
        return nullptr;
    if (user) {
        KLT_U32 status = 0, id = 0, permissions = 0;
        if (!c->Login(user, password, &status, &id, &permissions) || status != 1)
            return nullptr;
    }
    return c;
}
