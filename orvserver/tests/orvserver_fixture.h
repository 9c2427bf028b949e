// Starts orvserver in a private configuration directory (under TMPDIR, else /tmp) and connects
// clients to it.
#pragma once

#include "KLT_OrvandiInterface.h"

#include <memory>
#include <string>
#include <sys/types.h>

// Waits (up to 60 s, for the server's side) until the server has closed the client's connection.
bool ClosedByServer(KLT_OrvandiClient *c);

// Starts orvserver on a configuration directory on a port of its choosing, its standard output
// on a pipe (*stdout_fd) and its standard error appended to a file; its process id.
pid_t SpawnServer(const std::string &config_dir, int *stdout_fd, const std::string &stderr_file);
// The first line a started server writes (its address, port and fingerprint when it came up),
// read until the deadline a loaded machine meets; "" when it ended or wrote none.
std::string ReadServerLine(int stdout_fd);

class ServerProcess
{
public:
    // Writes server.cfg (the extra settings, which take precedence, then fast hashes, a short
    // log-on lock, a short stall time-out and the allowed tree) and the accounts
    // "admin" (all permissions) and "reader" (read), then starts the server on a free port. With
    // capture_log the server's standard error goes to a file that Log() reads.
    explicit ServerProcess(const std::string &extra_config = "", bool capture_log = false);
    ~ServerProcess();

    bool Running() const { return m_pid > 0 && m_port != 0; }
    pid_t Pid() const { return m_pid; }
    unsigned short Port() const { return m_port; }
    const std::string &Fingerprint() const { return m_fingerprint; }
    const std::string &Root() const { return m_root; }
    std::string ConfigDir() const { return m_root + "/server"; }
    std::string ReportsDir() const { return m_root + "/server/reports"; }
    std::string Allowed() const { return m_root + "/allowed"; }
    // What the server wrote to its standard error so far (capture_log only).
    std::string Log() const;
    // Sends SIGTERM and waits; the exit status (-1 when it did not end within the seconds).
    int Stop(int seconds = 60);
    // Kills the server at once (SIGKILL), as a crash would, and waits for it.
    void Kill();
    // Starts the server again on the same directory; Running() tells whether it came up.
    bool Restart();
    // A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
    long StatusKiB(const char *field) const;

    // A connected client, logged on when a user is given (0 results on failure).
    std::unique_ptr<KLT_OrvandiInterface> Connect(const char *user = nullptr, const char *password = nullptr);

    // Runs orvserver --add-user with the password on stdin; its exit status.
    int AddUser(const char *name, const char *password, const char *permissions);
    // The same, started: its process id, for WaitAddUser.
    pid_t StartAddUser(const char *name, const char *password, const char *permissions);
    static int WaitAddUser(pid_t pid);

private:
    void Launch();

    bool m_captureLog = false;
    std::string m_root;
    pid_t m_pid = -1;
    int m_out = -1;
    unsigned short m_port = 0;
    std::string m_fingerprint;
};
