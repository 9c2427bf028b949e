// Shared pieces of the benchmarks that drive a real orvserver: the server started as its own
// process on a free port, its memory from /proc/<pid>/status, logged-on clients, uploads, a
// client that lists the reports again and again, reports made to measure, and the table rows.
#pragma once

#include "KLT_OrvandiInterface.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeTreeWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace orvbench {

using Clock = std::chrono::steady_clock;

inline std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
inline long StatusKiB(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line, key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Sets VmHWM back to the resident size.
inline void ResetPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// orvserver on a free port of the listen address with the configuration directory; stopped with
// SIGTERM at the end. Its standard error goes to log.
class Server
{
public:
    explicit Server(const std::string &config, const std::string &log = "/dev/null",
                    const std::string &listen = "127.0.0.1")
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // ORVSERVER_PROGRAM in the environment: another build of the server, to compare with.
        const char *program = std::getenv("ORVSERVER_PROGRAM");
        std::vector<std::string> args = {program && *program ? program : ORVSERVER_PROGRAM,
                                         "--config-dir", config, "--listen", listen, "--port", "0"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (m_pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::istringstream words(line);
        std::string w, port;
        words >> w >> w >> w >> w >> w >> port;
        m_port = static_cast<unsigned short>(std::atoi(port.c_str()));
    }
    ~Server()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    pid_t Pid() const { return m_pid; }
    unsigned short Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

// A client logged on to the server on the port; null when it cannot.
inline std::unique_ptr<KLT_OrvandiInterface> Connect(unsigned short port, const char *user, const char *password,
                                                     const char *host = "127.0.0.1")
{
    auto c = std::make_unique<KLT_OrvandiInterface>();
    KLT_U32 e = 0, status = 0, id = 0, permissions = 0;
    if (!c->Connect(host, port, 0, &e) || !c->Login(user, password, &status, &id, &permissions))
        return nullptr;
    return c;
}

inline double SecondsSince(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A log-on of another user ("admin", "bench password") from 127.0.0.1 on its own thread: the
// seconds it took, or -1.
class LogOnMeanwhile
{
public:
    explicit LogOnMeanwhile(unsigned short port)
        : m_thread([this, port] {
              const auto start = Clock::now();
              m_seconds = Connect(port, "admin", "bench password") ? SecondsSince(start) : -1;
          })
    {
    }
    double Wait()
    {
        m_thread.join();
        return m_seconds;
    }

private:
    double m_seconds = -1;
    std::thread m_thread;
};

// Uploads a local file under a name the server hands out.
inline bool Upload(KLT_OrvandiInterface *c, const std::string &local, std::string *name)
{
    char next[260] = "";
    KLT_U32 error = 0;
    if (!c->GetNextReportFileName(next) || !c->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr))
        return false;
    *name = next;
    return true;
}

// Lists the reports again and again until stop; the longest list in ms (-1 when one failed).
inline double LongestList(KLT_OrvandiInterface *c, const std::atomic<bool> &stop, int *lists)
{
    double longest = 0;
    *lists = 0;
    do {
        KLT_SizeReportIndex index(nullptr, nullptr, nullptr);
        KLT_U32 status = 0;
        auto start = Clock::now();
        if (!c->GetReportIndex(0, &status, &index))
            return -1;
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++*lists;
    } while (!stop.load());
    return longest;
}

// A report of `entries` entries (100 files per directory); its record counts them, or only 4.
inline bool MakeReport(const std::string &path, KLT_U32 entries, bool honest)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTreeWriter w(report.GetSizeTree());
    KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
    KLT_SizeTree *dir = nullptr;
    KLT_U32 dirs = 1, files = 0;
    for (KLT_U32 n = 1; n < entries; ++n) {
        if (!dir || n % 101 == 1) {
            std::string d = "d" + std::to_string(n);
            dir = w.AddDirectory(top, d.c_str(), d.size(), {});
            ++dirs;
            continue;
        }
        // A name once in its directory; the crafted report's names repeat from one to the next.
        std::string f = "f" + std::to_string(honest ? n : n % 101);
        KLT_SizeEntryInfo info;
        info.size = honest ? n % 100000 : 1;
        w.AddFile(dir, f.c_str(), f.size(), info, info.size);
        ++files;
    }
    report.SetHostName("bench");
    report.SetDate("2026/01/01");
    report.SetTime("00:00:00");
    report.SetTotalDirs(honest ? dirs : 1);
    report.SetTotalFiles(honest ? files : 3);
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    KLT_U32 error = 0;
    return report.Save(path.c_str(), nullptr, nullptr, &error) == 1;
}

inline void Header()
{
    std::printf("| %-58s | %-30s | %-14s | %-4s | %s |\n", "measure", "value", "goal", "", "load average");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(32, '-').c_str(),
                std::string(16, '-').c_str(), std::string(6, '-').c_str(), std::string(16, '-').c_str());
}

inline void Row(const char *measure, const std::string &value, const char *goal, bool met)
{
    std::printf("| %-58s | %-30s | %-14s | %-4s | %s |\n", measure, value.c_str(), goal, met ? "met" : "MISS",
                LoadAverage().c_str());
    std::fflush(stdout);
}

inline std::string Mb(long kib)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MB", kib / 1024.0);
    return b;
}

} // namespace orvbench
