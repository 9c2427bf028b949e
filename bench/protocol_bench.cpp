// Protocol benchmark, loopback: a synthetic report of FILES files (100 per directory) stored by
// an in-process server, pulled with DownloadFile and with GetLocalReport (median of 3), next to
// openssl s_server -WWW / s_client sending the same file under TLS 1.3 with the default cipher,
// and next to a local load of the file; then CLIENTS clients downloading it at once.
//
//   protocol_bench [FILES] [CLIENTS]        default 1000000 50
#include "KLT_OrvandiInterface.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ServerCore.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Builds a synthetic report, hands it to a server running in this process and times several ways
// of fetching it, each through Median3. The order in main matters: the configuration must be on
// disk before it is loaded, the report must be imported before a client asks for its name, and the
// last download is the input of the load timing. The openssl server reads its certificate and key
// from the configuration directory of the server under test. A failed set-up step ends main with
// 1, while a failed timing is carried on as -1.
extern char **environ;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Seconds on the monotonic clock, so a change of the system time cannot distort a run.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The median of three timed runs; `after` runs untimed after each.
template <class F, class G = void (*)()> double Median3(F f, G after = [] {})
{
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        // One failed run ends the whole measurement with -1, a value no real duration can take.
        if (!f())
            return -1;
        t.push_back(Since(start));
        after();
    }
    // Index 1 of three sorted values is the median: 0.9, 0.5, 0.7 become 0.5, 0.7, 0.9 and give
    // 0.7, so a single slow or fast run has no effect.
    std::sort(t.begin(), t.end());
    return t[1];
}

// Starts args[0], looked up on PATH, and returns its pid without waiting, or -1. With in_fd the
// child's input is a pipe, and the caller gets the write end, which it must close; it must also
// reap the pid. A null cwd keeps the current directory, and error output is dropped.
pid_t Spawn(const std::vector<std::string> &args, const char *cwd, int *in_fd, const char *out_path)
{
    int in[2] = {-1, -1};
    if (in_fd && ::pipe(in) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd);
    if (in_fd)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // The child must not keep the write end of its own input pipe, or it would never see end of
    // file there.
    if (in_fd)
        posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_path ? out_path : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers borrow from args, which outlives the spawn call; the list must end with a null
    // pointer.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number and leaves pid unspecified on failure, hence the reset
    // to -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the read end by now. in_fd is filled even if the spawn failed,
    // so the caller can close it either way.
    if (in_fd) {
        ::close(in[0]);
        *in_fd = in[1];
    }
    return pid;
}

// The server's factory, serving also the large file that no report of the store names.
class BenchCore : public KLT_ServerCore
{
public:
    using KLT_ServerCore::KLT_ServerCore;
    // Only a download of exactly this name is answered here; an upload of the same name goes to
    // the base class like every other request. The path is worked out per request, so the file may
    // be written after the server has started.
    int ResolveTransfer(KLT_NetServerAgent *agent, KLT_NetTransfer *transfer) override
    {
        if (!transfer->upload && transfer->name == "blob.msr") {
            transfer->path = Options().reports_dir + "/blob.msr";
            return 1;
        }
        return KLT_ServerCore::ResolveTransfer(agent, transfer);
    }
};

} // namespace

int main(int argc, char **argv)
{
    KLT_U32 files = argc > 1 ? static_cast<KLT_U32>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    KLT_SetReportEcho(false);
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/protocol-bench-XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    std::string config = root + "/server";
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all); // the server takes only a directory closed to others
    ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
    {
        // The enclosing block closes the stream, so the text is on disk before
        // KLT_LoadServerOptions reads it.
        std::ofstream cfg(config + "/server.cfg");
        cfg << "KLTCFG 1 orv-config\nO\tServer\nF\tHashStrength\tmin\nF\tMaxConnections\t200\nE\n";
    }

    // The report, stored by the server.
    std::string report_file = root + "/bench.msr";
    {
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
        KLT_SizeTree *dir = nullptr;
        // A fixed seed gives the same sizes on each run, which keeps results comparable.
        KLT_U64 seed = 7;
        for (KLT_U32 f = 0; f < files; ++f) {
            // Every 100th file opens a new directory: files 0 to 99 go into d0, and file 100 gives
            // 100 / 100 = 1 and opens d1.
            if (f % 100 == 0) {
                std::string d = "d" + std::to_string(f / 100);
                KLT_SizeTree *parent = (f / 100) % 10 == 0 || !dir ? top : dir->GetParentTree();
                dir = w.AddDirectory(parent, d.c_str(), d.size(), {});
            }
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            std::string n = "f" + std::to_string(f);
            KLT_SizeEntryInfo info;
            // The high bits are used because the low bits of such a multiply-and-add generator
            // repeat in short cycles. The remainder gives sizes from 0 to 9999999.
            info.size = (seed >> 33) % 10000000;
            w.AddFile(dir, n.c_str(), n.size(), info, info.size);
        }
        // The totals are read from the tree, so they can be set only once the last file is in it.
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
        report.SetHostName("bench");
        KLT_U32 error = 0;
        if (!report.Save(report_file.c_str(), nullptr, nullptr, &error)) {
            std::fprintf(stderr, "cannot save the report (%u)\n", error);
            return 1;
        }
    }
    KLT_ServerOptions options;
    options.config_dir = config;
    std::string message;
    if (!KLT_LoadServerOptions(&options, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    // Set after loading, so that it overrides any port the options came with.
    options.port = 0;
    options.max_sessions_per_account = 200; // the clients log on at once as one account
    BenchCore core(options);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // XDG_CONFIG_HOME points at the server's directory only around this set-up; it is switched
    // back afterwards because the clients run in the same process.
    if (!core.Init(&message) || !core.Accounts().AddUser("bench", "bench password", KLT_PERM_ALL, nullptr)) {
        std::fprintf(stderr, "server set-up failed: %s\n", message.c_str());
        return 1;
    }
    ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
    std::string stored = options.reports_dir + "/bench_000001.msr";
    fs::copy_file(report_file, stored);
    KLT_U32 error = 0, report_id = 0;
    if (!core.Store()->ImportReport(0, stored.c_str(), &error, &report_id)) {
        std::fprintf(stderr, "import failed (%u)\n", error);
        return 1;
    }
    KLT_U32 start_error = 0;
    KLT_OrvandiServer server(&core, 0, &start_error);
    server.Settings().config_dir = config;
    // The limits are raised before Start. With the default of 50 clients, 51 connections come from
    // one address, counting the one already open for the single downloads.
    server.Settings().max_connections = 200;
    server.Settings().max_per_address = 200;
    server.Settings().connect_burst = 200; // the clients connect at once
    if (!server.Start(&start_error)) {
        std::fprintf(stderr, "cannot listen (%u)\n", start_error);
        return 1;
    }
    // Port 0 was asked for, so the real number is known only after Start.
    const unsigned short port = server.GetPort();
    const double mib = static_cast<double>(fs::file_size(stored)) / (1024.0 * 1024.0);

    // Gives a logged-on client, or null if connecting or logging on fails. The client threads call
    // it at the same time, so all that it changes is local.
    auto connect = [&] {
        auto c = std::make_unique<KLT_OrvandiInterface>();
        KLT_U32 e = 0, status = 0, id = 0, perms = 0;
        if (!c->Connect("127.0.0.1", port, 0, &e) || !c->Login("bench", "bench password", &status, &id, &perms))
            return std::unique_ptr<KLT_OrvandiInterface>();
        return c;
    };
    auto client = connect();
    if (!client) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    char remote[260];
    // Naming the class picks the method of KLT_OrvandiClient, whatever KLT_OrvandiInterface
    // declares under that name.
    client->KLT_OrvandiClient::GetReportFileName(report_id, remote);
    // A download never replaces a file: the one before goes between the runs (the last stays).
    std::string local = root + "/download.msr";
    int runs = 0;
    double download = Median3(
        [&] {
            KLT_U32 e = 0;
            return client->GetNetTransport()->DownloadFile(remote, local.c_str(), 1, &e, nullptr) == 1;
        },
        [&] {
            // The counter is 1 and 2 after the first two runs, which deletes the file, and 3 after
            // the last, which leaves it for the load timing.
            if (++runs < 3)
                fs::remove(local);
        });
    double load = Median3([&] {
        KLT_SizeReport r(nullptr, nullptr, nullptr);
        KLT_U32 e = 0;
        return r.Load(local.c_str(), 1, nullptr, &e) == 1;
    });
    double get_local = Median3([&] {
        KLT_SizeReport r(nullptr, nullptr, nullptr);
        return client->GetLocalReport(report_id, &r) == 1;
    });

    // A large incompressible file too, where the steady rate shows: 256 MiB of random bytes.
    const std::string blob = options.reports_dir + "/blob.msr";
    {
        std::ofstream out(blob, std::ios::binary);
        // 256 chunks of 1 << 20 bytes make the 256 MiB that the printout divides by; change both
        // together.
        std::vector<char> chunk(1 << 20);
        KLT_U64 x = 88172645463325252ull;
        for (int m = 0; m < 256; ++m) {
            for (char &c : chunk) {
                // An xorshift step, whose state must start non-zero or it would stay zero for
                // good. The low eight bits become the next byte.
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = static_cast<char>(x);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    std::string blob_local = root + "/blob.local";
    double blob_download = Median3(
        [&] {
            KLT_U32 e = 0;
            return client->GetNetTransport()->DownloadFile("blob.msr", blob_local.c_str(), 1 | KLT_NET_TEMPORARY, &e,
                                                           nullptr) == 1;
        },
        [&] { fs::remove(blob_local); });

    // openssl s_server -WWW serving the same files, s_client fetching them.
    double raw = -1, blob_raw = -1;
    {
        // The port after the server's own, or 40111 when that would pass 65000: 45000 gives 45001,
        // and 65000 gives 40111.
        std::string port_text = std::to_string(port + 1 > 65000 ? 40111 : port + 1);
        // -WWW serves paths relative to the working directory, so openssl is started inside the
        // reports directory.
        pid_t srv = Spawn({"openssl", "s_server", "-quiet", "-WWW", "-tls1_3", "-cert", config + "/cert.pem", "-key",
                           config + "/key.pem", "-accept", port_text},
                          options.reports_dir.c_str(), nullptr, nullptr);
        // Spawn returns before openssl is listening; without the pause the first s_client could be
        // refused.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        raw = Median3([&] {
            int in = -1;
            std::string out = root + "/raw.out";
            pid_t cli = Spawn({"openssl", "s_client", "-quiet", "-tls1_3", "-connect", "127.0.0.1:" + port_text}, nullptr,
                              &in, out.c_str());
            std::string request = "GET /bench_000001.msr HTTP/1.0\r\n\r\n";
            // The pipe is closed only after the client has exited, so its input does not end while
            // it is still receiving.
            bool ok = ::write(in, request.data(), request.size()) == static_cast<ssize_t>(request.size());
            int status = 0;
            ::waitpid(cli, &status, 0);
            ::close(in);
            // The output also holds the HTTP header that s_server sends first, so it may be larger
            // than the file; only a shorter one is a failure.
            return ok && fs::file_size(out) >= fs::file_size(stored);
        });
        blob_raw = Median3([&] {
            int in = -1;
            std::string out = root + "/raw.out";
            pid_t cli = Spawn({"openssl", "s_client", "-quiet", "-tls1_3", "-connect", "127.0.0.1:" + port_text}, nullptr,
                              &in, out.c_str());
            std::string request = "GET /blob.msr HTTP/1.0\r\n\r\n";
            bool ok = ::write(in, request.data(), request.size()) == static_cast<ssize_t>(request.size());
            int status = 0;
            ::waitpid(cli, &status, 0);
            ::close(in);
            bool whole = ok && fs::file_size(out) >= fs::file_size(blob);
            fs::remove(out);
            return whole;
        });
        // The pid is -1 if openssl could not be started, and kill with -1 would signal every
        // process this user may signal.
        if (srv > 0) {
            ::kill(srv, SIGTERM);
            ::waitpid(srv, nullptr, 0);
        }
    }

    // Many clients at once.
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // i is copied because the loop changes it while the threads run. The rest is shared by
        // reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            auto c = connect();
            std::string target = root + "/many" + std::to_string(i) + ".msr";
            KLT_U32 e = 0;
            if (!c || !c->GetNetTransport()->DownloadFile(remote, target.c_str(), 1, &e, nullptr))
                ++failed;
            // After a failed download there may be no file; fs::remove then just returns false.
            fs::remove(target);
        });
    }
    for (std::thread &t : threads)
        t.join();
    // This time includes connecting and logging on, unlike the single download above.
    double many = Since(start);

    std::printf("report: %u files, %.1f MiB\n", files, mib);
    std::printf("DownloadFile          %8.3f s  %8.1f MiB/s\n", download, mib / download);
    if (raw > 0)
        std::printf("openssl s_server/s_client %4.3f s  %8.1f MiB/s  (DownloadFile at %.0f%% of it)\n", raw, mib / raw,
                    100.0 * raw / download);
    else
        std::printf("openssl s_server/s_client: not measured\n");
    std::printf("256 MiB file: DownloadFile %.3f s %.1f MiB/s; openssl %.3f s %.1f MiB/s (DownloadFile at %.0f%%)\n",
                blob_download, 256 / blob_download, blob_raw, 256 / blob_raw, 100.0 * blob_raw / blob_download);
    std::printf("local LoadReport      %8.3f s\n", load);
    std::printf("GetLocalReport        %8.3f s  (%.2fx download + load)\n", get_local, get_local / (download + load));
    // The total rate counts the file once per client: 20 MiB for 50 clients in 4 s gives 250
    // MiB/s.
    std::printf("%d clients at once    %8.3f s  %8.1f MiB/s total, %d failed\n", clients, many, mib * clients / many,
                failed.load());
    // The server is stopped before its directory is deleted.
    server.StopAll();
    fs::remove_all(root);
    return failed.load() ? 1 : 0;
}
