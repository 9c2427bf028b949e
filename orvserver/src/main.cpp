// orvserver: the headless command server.
//
//   orvserver [--config-dir DIR] [--listen ADDR] [--port N]
//   orvserver [--config-dir DIR] --add-user NAME --permissions read,store,run,admin  (password on stdin)
//
// --add-user adds an account or gives an existing one a new password and permissions; a running
// server takes the change before its next log-on or command, and ends the account's open
// sessions when the password changed.
//
// DIR (default $XDG_CONFIG_HOME/orvandi/server, mode 0700) holds server.cfg, the accounts, the
// certificate and its key, the configuration and the reports. When ready the server prints one
// line with its address, port and certificate fingerprint; SIGTERM or SIGINT stop it cleanly.
// One server runs on a configuration directory and on a reports directory at a time: a server
// started while another holds either waits StartWait ms (server.cfg) for it to end, then ends
// with a message.
#include "KLT_OrvandiServer.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ServerCore.h"
#include "KLT_ServerLock.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: orvserver [--config-dir DIR] [--listen ADDR] [--port N]\n"
                         "       orvserver [--config-dir DIR] --add-user NAME --permissions LIST < password\n");
    return 2;
}

std::string DefaultConfigDir()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/orvandi/server";
    const char *home = std::getenv("HOME");
    return home ? std::string(home) + "/.config/orvandi/server" : std::string();
}

} // namespace

int main(int argc, char **argv)
{
    KLT_ServerOptions options;
    std::string add_user, permissions;
    bool port_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--config-dir" && value(&v))
            options.config_dir = v;
        else if (arg == "--listen" && value(&v))
            options.listen_address = v;
        else if (arg == "--port" && value(&v)) {
            char *end = nullptr;
            unsigned long port = std::strtoul(v.c_str(), &end, 10);
            if (!end || *end || port > 65535)
                return Usage();
            options.port = static_cast<unsigned short>(port);
            port_given = true;
        } else if (arg == "--add-user" && value(&v))
            add_user = v;
        else if (arg == "--permissions" && value(&v))
            permissions = v;
        else
            return Usage();
    }
    (void)port_given;
    if (options.config_dir.empty())
        options.config_dir = DefaultConfigDir();
    KLT_U32 error = 0;
    // Nothing is made or changed on a way that another user could change.
    std::string message = options.config_dir.empty() ? std::string() : KLT_PathDistrust(options.config_dir, true);
    if (!message.empty()) {
        std::fprintf(stderr, "orvserver: %s is refused: %s\n", options.config_dir.c_str(), message.c_str());
        return 1;
    }
    if (options.config_dir.empty() || !KLT_CreateDirectory(options.config_dir.c_str(), &error)) {
        std::fprintf(stderr, "orvserver: cannot create the configuration directory %s\n", options.config_dir.c_str());
        return 1;
    }
    ::chmod(options.config_dir.c_str(), 0700);
    char real[4096];
    if (!::realpath(options.config_dir.c_str(), real)) {
        std::fprintf(stderr, "orvserver: cannot resolve %s\n", options.config_dir.c_str());
        return 1;
    }
    options.config_dir = real;
    if (!KLT_LoadServerOptions(&options, &message)) {
        std::fprintf(stderr, "orvserver: %s\n", message.c_str());
        return 1;
    }
    // The server's own configuration lives in its directory, not in the user's.
    ::setenv("XDG_CONFIG_HOME", options.config_dir.c_str(), 1);

    if (!add_user.empty()) {
        KLT_U32 bits = 0;
        if (permissions.empty() || !KLT_ParsePermissions(permissions.c_str(), &bits))
            return Usage();
        std::string password;
        std::getline(std::cin, password);
        if (add_user.size() > KLT_ACCOUNT_NAME_MAX || password.size() > KLT_ACCOUNT_PASSWORD_MAX) {
            std::fill(password.begin(), password.end(), '\0');
            std::fprintf(stderr, "orvserver: the name may have at most %zu bytes and the password at most %zu\n",
                         KLT_ACCOUNT_NAME_MAX, KLT_ACCOUNT_PASSWORD_MAX);
            return 1;
        }
        KLT_ServerAccounts accounts(options.config_dir + "/accounts", options.hash_strength);
        KLT_U32 id = 0;
        // The running server takes the change before its next log-on or command.
        bool ok = accounts.SetUser(add_user.c_str(), password.c_str(), bits, &id);
        std::fill(password.begin(), password.end(), '\0');
        if (!ok) {
            std::fprintf(stderr, "orvserver: cannot add the account %s\n", add_user.c_str());
            return 1;
        }
        std::printf("account %s (id %u) saved\n", add_user.c_str(), id);
        return 0;
    }

    // One server per configuration directory and per reports directory, for the process's life:
    // a second one would remove the first one's uploads and overwrite its index.
    KLT_ServerLock lock;
    auto waiting = [](const std::string &text) {
        std::fprintf(stderr, "orvserver: %s\n", text.c_str());
        std::fflush(stderr);
    };
    message = KLT_PathDistrust(options.reports_dir, true);
    if (!message.empty()) {
        std::fprintf(stderr, "orvserver: %s is refused: %s\n", options.reports_dir.c_str(), message.c_str());
        return 1;
    }
    if (!KLT_CreateDirectory(options.reports_dir.c_str(), &error)) {
        std::fprintf(stderr, "orvserver: cannot create the reports directory %s\n", options.reports_dir.c_str());
        return 1;
    }
    if (!lock.Take(options.config_dir, options.start_wait, waiting, &message) ||
        !lock.Take(options.reports_dir, options.start_wait, waiting, &message)) {
        std::fprintf(stderr, "orvserver: %s\n", message.c_str());
        return 1;
    }

    // Connections build many small objects from a large frame on their own threads' heaps.
    // Without fast bins those objects merge back into free space as they are freed, and a fixed
    // trim threshold (the allocator's own rises with every large block freed, up to 64 MiB a
    // heap) gives the free tops of those heaps back to the system at once, so that a burst of
    // large frames does not leave the server's memory high. Set before any thread starts.
    mallopt(M_MXFAST, 0);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);

    // Signals are taken by this thread alone.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    KLT_ServerCore core(options);
    if (!core.Init(&message)) {
        std::fprintf(stderr, "orvserver: %s\n", message.c_str());
        return 1;
    }
    KLT_OrvandiServer server(&core, options.port, &error);
    if (!server.IsValid()) {
        std::fprintf(stderr, "orvserver: cannot set up the command server\n");
        return 1;
    }
    KLT_NetServerSettings &settings = server.Settings();
    settings.config_dir = options.config_dir;
    settings.listen_address = options.listen_address;
    settings.port = options.port;
    settings.max_connections = options.max_connections;
    settings.max_per_address = options.max_per_address;
    settings.connect_rate = options.connect_rate;
    settings.connect_burst = options.connect_burst;
    settings.stall_timeout = options.stall_timeout;
    settings.handshake_timeout = options.handshake_timeout;
    settings.logon_timeout = options.logon_timeout;
    settings.idle_timeout = options.idle_timeout;
    settings.max_upload = options.max_upload;
    settings.limits.max_frame = options.max_frame;
    settings.request_memory = options.max_request_memory;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "orvserver: cannot listen on %s port %u (%s)\n", options.listen_address.c_str(),
                     options.port, error < 100000 ? std::strerror(static_cast<int>(error)) : KLT_GetNetErrorText(error));
        return 1;
    }
    std::printf("orvserver listening on %s port %u fingerprint %s\n", options.listen_address.c_str(), server.GetPort(),
                server.GetFingerprint());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop_signals, &sig);
    KLT_REPORT(KLT_LOG_INFO, "orvserver: stopping (signal %d)", sig);
    server.StopAll();
    return 0;
}
