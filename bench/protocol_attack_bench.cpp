// orvserver under attack, on loopback, with the server's memory read from /proc/<pid>/status
// (VmHWM after a reset through clear_refs, and VmRSS):
//   1. 64 connections that never log on send the largest frames allowed before log-on, then
//      half of them announce 64 MiB and the other half leave a frame half-sent: the peak over
//      idle (goal under 64 MB), and the resident size after they close (goal within 16 MB);
//   2. a crafted upload (a small file whose tree decodes to ENTRIES entries while its record
//      counts 4) imported: refused, and the peak over idle;
//   3. an honest upload of ENTRIES entries imported: the peak over idle per entry (goal at most
//      64 bytes);
//   4. while that import runs, another user lists the reports again and again: the longest
//      list (goal at most 100 ms), beside the longest list with no import;
//   5. 7 logged-on clients each send one request carrying an object of 1,048,000 fields (7 MB)
//      at once: the peak, and how long after the last of them closed the resident size is back
//      within twice idle (goal at most 5 s);
//   6. with the server's default connection limits, 80 peers from 127.0.0.2-11 that reconnect as
//      soon as they are closed (completing TLS and the hello, or bare TCP) and never log on:
//      10 log-ons one after another, each retried for up to 10 s (goal: at least 9 of 10 in),
//      and the server's notices about connections meanwhile (goal: at most 20 at once and 2 a
//      second after that);
//   7. with the server's default settings (the default HashStrength among them), 300 peers from
//      300 sources: each connects again at once after TLS, the hello and one LoginEx2 of an
//      unknown name and a wrong password; the same from 300 IPv6 /64s (in a network namespace of
//      its own, with fd55::/48 routed to the loopback device: needs root and iproute2); and 300
//      bare TCP peers from 300 sources that hold their connection until the server closes it:
//      10 log-ons one after another, each retried for up to 10 s (goal: at least 9 of 10 in);
//      then, with the user logged on once before from its address: 300 peers (and 40) whose
//      every connection comes from the next of 60,000 IPv4 addresses, and 300 from the next of
//      60,000 /64s of one IPv6 /48, each with one wrong LoginEx2 of an unknown name; one address
//      and 300 addresses sending wrong passwords for the user's own account: 10 log-ons of the
//      user from its address, each within 10 s (goal: at least 9 of 10 in);
//   8. with the server's default settings, 64 peers from 8 addresses that log on as one account
//      (each trying again a second after a log-on that did not get in, until the account holds
//      what it can get) and keep their sessions busy with GetStatus every 5 s, beside another
//      user's session: 10 log-ons of a third account, each within 10 s (goal: 10 of 10).
//
//   protocol_attack_bench [ENTRIES]        default 2000000
//   protocol_attack_bench floods           only 7 and 8
#include "KLT_OrvandiInterface.h"
#include "KLT_ServerAccounts.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeTreeWriter.h"
#include "orvserver_bench.h"
#include "orvserver_peers.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace orvbench;

namespace {

std::unique_ptr<KLT_OrvandiInterface> Connect(unsigned short port, const char *host = "127.0.0.1",
                                              const char *user = "bench")
{
    return orvbench::Connect(port, user, (std::string(user) + " password").c_str(), host);
}

struct LogOns
{
    int in = 0;
    double longest = 0;
};

// 10 log-ons one after another, each tried again every 200 ms for up to 10 s; one that ends
// later counts as not in.
LogOns TenLogOns(unsigned short port, const char *host = "127.0.0.1", const char *user = "bench")
{
    LogOns result;
    for (int i = 0; i < 10; ++i) {
        const auto begin = Clock::now();
        bool ok = false;
        while (!ok && Clock::now() - begin < std::chrono::seconds(10)) {
            ok = Connect(port, host, user) != nullptr;
            if (!ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // A log-on counts when it is done within the 10 s, not only begun.
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        result.in += ok && took <= 10 ? 1 : 0;
        result.longest = std::max(result.longest, took);
    }
    return result;
}

// A server of default settings with the account "bench" and the others named, each with the
// password "<name> password" (hashes of the default strength).
bool DefaultServerConfig(const std::string &dir, std::vector<const char *> others = {})
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    KLT_ServerAccounts accounts(dir + "/accounts", "interactive");
    others.push_back("bench");
    for (const char *name : others)
        if (!accounts.AddUser(name, (std::string(name) + " password").c_str(), KLT_PERM_READ, nullptr))
            return false;
    return true;
}

// A network namespace of this thread's own in which fd55::/48 is local (its addresses may be
// bound) and reached over the loopback device.
bool OwnIpv6Range()
{
    // Runs `ip` with these arguments (no shell); true when it succeeds.
    auto ip = [](std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = 0;
        return posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) == 0 &&
               ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (::unshare(CLONE_NEWNET) != 0 || !ip({"link", "set", "lo", "up"}) ||
        !ip({"-6", "route", "add", "local", "fd55::/48", "dev", "lo"}))
        return false;
    std::ofstream bind("/proc/sys/net/ipv6/ip_nonlocal_bind");
    return static_cast<bool>(bind << "1\n" << std::flush);
}

// 7. Floods from many sources at the default settings.
void SourceFloods(const std::string &root)
{
    std::vector<std::string> v4, v6, v4_rotating, v6_rotating;
    for (int i = 0; i < 300; ++i) {
        v4.push_back("127.9." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
        char six[64];
        std::snprintf(six, sizeof six, "fd55:0:0:%x::1", i + 1);
        v6.push_back(six);
    }
    for (int i = 0; i < 60000; ++i) {
        v4_rotating.push_back("127.9." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
        char six[64];
        std::snprintf(six, sizeof six, "fd55:0:0:%x::1", i + 1);
        v6_rotating.push_back(six);
    }
    const std::vector<std::string> one{"127.9.250.1"};
    using Kind = PeerFlood::Kind;
    struct Flood
    {
        const char *what;
        const std::vector<std::string> *sources;
        Kind kind;
        PeerFlood::Options options;
        bool ipv6;
        bool known; // the user has logged on from its address before the flood
    };
    const Flood floods[] = {
        {"300 sources, TLS + one wrong LoginEx2 each: log-ons in 10 s", &v4, Kind::LOGON, {}, false, false},
        {"300 connect floods (bare TCP), 300 sources: log-ons in 10 s", &v4, Kind::TCP, {}, false, false},
        {"300 peers rotating over 60,000 IPv4 addresses: log-ons in 10 s", &v4_rotating, Kind::LOGON, {300, ""},
         false, true},
        {"40 peers rotating over 60,000 IPv4 addresses: log-ons in 10 s", &v4_rotating, Kind::LOGON, {40, ""},
         false, true},
        {"one address guessing the user's password: log-ons in 10 s", &one, Kind::LOGON, {0, "bench"}, false, true},
        {"300 sources guessing the user's password: log-ons in 10 s", &v4, Kind::LOGON, {0, "bench"}, false, true},
        {"300 IPv6 /64s, TLS + one wrong LoginEx2 each: log-ons in 10 s", &v6, Kind::LOGON, {}, true, false},
        {"300 peers rotating over 60,000 /64s of a /48: log-ons in 10 s", &v6_rotating, Kind::LOGON, {300, ""},
         true, true},
    };
    for (const Flood &f : floods) {
        if (f.ipv6 && !OwnIpv6Range()) {
            Row(f.what, "not run: no network namespace", ">= 9 of 10", false);
            continue;
        }
        const std::string config = root + "/default";
        if (!DefaultServerConfig(config))
            return;
        const char *host = f.ipv6 ? "::1" : "127.0.0.1";
        Server server(config, root + "/default.log", host);
        if (server.Port() == 0 || (f.known && !Connect(server.Port(), host))) {
            Row(f.what, "the server did not start", ">= 9 of 10", false);
            continue;
        }
        LogOns got;
        long opened = 0;
        {
            PeerFlood flood(server.Port(), *f.sources, f.kind, f.options);
            for (auto deadline = Clock::now() + std::chrono::seconds(60);
                 flood.Opened() < 600 && Clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = TenLogOns(server.Port(), host);
            opened = flood.Opened();
        }
        char value[96];
        std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%ld peer connections)", got.in, got.longest,
                      opened);
        Row(f.what, value, ">= 9 of 10", got.in >= 9);
    }
}

// A peer from the source that logs on as the account and keeps its session busy with GetStatus
// every 5 s until stop; false when it did not log on. sessions counts the sessions it holds.
bool BusySession(unsigned short port, const std::string &source, const char *user, const std::atomic<bool> &stop,
                 std::atomic<int> &sessions)
{
    RawPeer peer(port, source.c_str());
    KLT_NetMessage reply;
    if (!peer.Hello(&stop) || !peer.Send(peer.LogOnFrame(user, (std::string(user) + " password").c_str(), 1)) ||
        !peer.Read(&reply) || std::string(reply.GetCommandName()) != "OK")
        return false;
    ++sessions;
    for (KLT_U32 n = 2; !stop.load(); ++n) {
        KLT_NetMessage status;
        status.Init("GetStatus");
        status.SetControlCode(KLT_NET_CODE_COMMAND);
        status.SetSequence(n);
        if (!peer.Send(RawPeer::Encode(status)) || !peer.Read(&reply))
            break;
        for (auto next = Clock::now() + std::chrono::seconds(5); !stop.load() && Clock::now() < next;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    --sessions;
    return true;
}

// 8. One account takes the slots.
void AccountHog(const std::string &root)
{
    const char *what = "64 sessions of one account: another's log-ons in 10 s";
    const std::string config = root + "/hog";
    if (!DefaultServerConfig(config, {"hog", "admin"}))
        return;
    Server server(config, root + "/hog.log");
    auto other = Connect(server.Port());
    if (server.Port() == 0 || !other) {
        Row(what, "the server did not start", "10 of 10", false);
        return;
    }
    std::atomic<bool> stop{false}, settled{false};
    std::atomic<int> sessions{0};
    std::vector<std::thread> peers;
    // Each peer tries again a second after a log-on that did not get in, until the account holds
    // what it can get; a session that ends is taken up again.
    for (int i = 0; i < 64; ++i)
        peers.emplace_back([&, source = "127.0.0." + std::to_string(2 + i / 8)] {
            for (;;) {
                const bool held = BusySession(server.Port(), source, "hog", stop, sessions);
                if (stop.load() || (!held && settled.load()))
                    break;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
    // What it can get: sessions, and no new one for 10 s (or two minutes in all).
    int held = 0;
    for (auto still = Clock::now(), deadline = still + std::chrono::seconds(120);
         Clock::now() < deadline && (held == 0 || Clock::now() - still < std::chrono::seconds(10));) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (sessions.load() != held)
            held = sessions.load(), still = Clock::now();
    }
    settled = true;
    const LogOns got = TenLogOns(server.Port(), "127.0.0.1", "admin");
    stop = true;
    for (std::thread &t : peers)
        t.join();
    char value[96];
    std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (it held %d)", got.in, got.longest, held);
    Row(what, value, "10 of 10", got.in == 10);
}

} // namespace

int main(int argc, char **argv)
{
    const bool floods_only = argc > 1 && std::string(argv[1]) == "floods";
    const KLT_U32 entries = argc > 1 && !floods_only ? static_cast<KLT_U32>(std::strtoul(argv[1], nullptr, 10)) : 2000000;
    KLT_SetReportEcho(false);
    char tmpl[] = "/tmp/protocol-attack-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    if (floods_only) {
        ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
        Header();
        AccountHog(root);
        SourceFloods(root);
        fs::remove_all(root);
        return 0;
    }
    const std::string config = root + "/server";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
    std::ofstream(config + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\nF\tHashStrength\tmin\n"
                                             "F\tMaxConnections\t80\nF\tMaxConnectionsPerAddress\t80\n"
                                             "F\tConnectBurst\t80\n"
                                             "F\tLogonTimeout\t600000\nF\tHandshakeTimeout\t600000\n"
                                             "F\tStallTimeout\t600000\nE\n";
    {
        KLT_ServerAccounts accounts(config + "/accounts", "min");
        if (!accounts.Load() || !accounts.AddUser("bench", "bench password", KLT_PERM_ALL, nullptr)) {
            std::fprintf(stderr, "cannot make the account\n");
            return 1;
        }
    }
    const std::string crafted = root + "/crafted.msr", honest = root + "/honest.msr";
    if (!MakeReport(crafted, entries, false) || !MakeReport(honest, entries, true)) {
        std::fprintf(stderr, "cannot make the reports\n");
        return 1;
    }
    Server server(config);
    if (server.Port() == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const pid_t pid = server.Pid();
    std::printf("orvserver under attack: %u entries per report, crafted upload %.2f MB, honest upload %.2f MB\n\n",
                entries, fs::file_size(crafted) / 1e6, fs::file_size(honest) / 1e6);
    Header();

    // 1. Memory before log-on.
    {
        const long idle = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 64; ++i)
            peers.push_back(std::make_unique<RawPeer>(server.Port(), "127.0.0.2"));
        for (auto &p : peers) {
            bool ok = p->Hello();
            for (KLT_U32 n = 1; ok && n <= 3; ++n) {
                KLT_NetMessage reply;
                ok = p->Send(WorstLogOnFrame(n)) && p->Read(&reply);
            }
        }
        for (size_t i = 0; i < peers.size(); ++i) {
            std::string frame = WorstLogOnFrame(9);
            if (i % 2 == 0) {
                for (int b = 0; b < 4; ++b)
                    frame[16 + b] = static_cast<char>((((64u << 20) - 64) >> (8 * b)) & 0xFF);
                frame.resize(1u << 20, 'y');
                peers[i]->Send(frame);
            } else {
                peers[i]->Send(frame.substr(0, frame.size() - 10));
            }
        }
        for (size_t i = 0; i < peers.size(); i += 2)
            peers[i]->ClosedByServer();
        auto admin = Connect(server.Port()); // served meanwhile
        const long peak = StatusKiB(pid, "VmHWM") - idle;
        peers.clear();
        long after = StatusKiB(pid, "VmRSS") - idle;
        for (auto deadline = Clock::now() + std::chrono::seconds(60); after >= 16 * 1024 && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after = StatusKiB(pid, "VmRSS") - idle;
        }
        Row("64 connections before log-on, worst frames: peak over idle", Mb(peak), "< 64 MB",
            admin && peak < 64 * 1024);
        Row("the same, after they closed: resident over idle", Mb(after), "< 16 MB", after < 16 * 1024);
    }

    // 5. Large frames of logged-on clients.
    {
        const long threads = StatusKiB(pid, "Threads");
        Connect(server.Port()).reset();
        for (auto deadline = Clock::now() + std::chrono::seconds(60);
             StatusKiB(pid, "Threads") != threads && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long idle = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        KLT_NetMessage large;
        large.Init("SetUserObj");
        large.GetData()->AddField("UserName", "bench", 0);
        KLT_ConfigObj *user = large.GetData()->AddConfigObj("UserObj");
        user->AddField("Permissions", KLT_PERM_ALL, 0);
        for (KLT_U32 f = 0; f < 1048000; ++f)
            user->AddField("F", f, 0);
        std::vector<std::unique_ptr<KLT_OrvandiInterface>> clients;
        bool ok = true;
        for (int i = 0; i < 7 && ok; ++i) {
            clients.push_back(Connect(server.Port()));
            KLT_U32 status = 0;
            ok = clients.back() != nullptr;
            if (ok) {
                large.SetSequence(clients.back()->GetNetTransport()->NextSequence());
                ok = clients.back()->GetNetTransport()->SendMessageA(0, &large, &status);
            }
        }
        for (auto &c : clients) {
            KLT_NetMessage reply;
            KLT_U32 status = 0;
            ok = ok && c->GetNetTransport()->WaitForMessage(60000, &reply, &status);
        }
        const long peak = StatusKiB(pid, "VmHWM");
        clients.clear();
        const auto closed = Clock::now();
        long now = StatusKiB(pid, "VmRSS");
        while (now > 2 * idle && Clock::now() - closed < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = StatusKiB(pid, "VmRSS");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - closed).count();
        char value[96];
        std::snprintf(value, sizeof value, "%.2f s (peak %s, idle %s)", seconds, Mb(peak).c_str(), Mb(idle).c_str());
        Row("7 clients' 7 MB requests: resident within 2x idle after close", value, "<= 5 s",
            ok && now <= 2 * idle && seconds <= 5);
    }

    auto importer = Connect(server.Port());
    auto lister = Connect(server.Port());
    if (!importer || !lister) {
        std::fprintf(stderr, "cannot log on\n");
        return 1;
    }
    // 2. The crafted upload.
    {
        std::string name;
        if (!Upload(importer.get(), crafted, &name))
            return 1;
        const long idle = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        KLT_U32 status = 0, id = 0;
        auto start = Clock::now();
        const int imported = importer->ImportReport(0, name.c_str(), &status, &id);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long peak = StatusKiB(pid, "VmHWM") - idle;
        char value[64];
        std::snprintf(value, sizeof value, "%s, peak %s, %.2f s", imported ? "stored" : "refused", Mb(peak).c_str(),
                      seconds);
        Row("crafted upload (record counts 4 entries): import", value, "refused", !imported);
    }
    // 3 and 4. The honest upload, with another user listing meanwhile.
    {
        std::atomic<bool> stop{false};
        int quiet_lists = 0, busy_lists = 0;
        std::thread quiet([&] { std::this_thread::sleep_for(std::chrono::seconds(2)), stop = true; });
        const double quiet_longest = LongestList(lister.get(), stop, &quiet_lists);
        quiet.join();
        std::string name;
        if (!Upload(importer.get(), honest, &name))
            return 1;
        const long idle = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        stop = false;
        KLT_U32 status = 0, id = 0;
        int imported = 0;
        double seconds = 0;
        std::thread import([&] {
            auto start = Clock::now();
            imported = importer->ImportReport(0, name.c_str(), &status, &id);
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            stop = true;
        });
        const double busy_longest = LongestList(lister.get(), stop, &busy_lists);
        import.join();
        const long peak = StatusKiB(pid, "VmHWM") - idle;
        const double per_entry = peak * 1024.0 / entries;
        char value[64];
        std::snprintf(value, sizeof value, "%.1f B/entry (%s, %.2f s)", per_entry, imported ? "stored" : "FAILED",
                      seconds);
        Row("honest upload: peak over idle per entry", value, "<= 64 B", imported && per_entry <= 64);
        std::snprintf(value, sizeof value, "%.1f ms of %d lists", busy_longest, busy_lists);
        Row("another user's list during that import: longest", value, "<= 100 ms",
            busy_longest >= 0 && busy_longest <= 100);
        std::snprintf(value, sizeof value, "%.1f ms of %d lists", quiet_longest, quiet_lists);
        Row("the same list with no import: longest", value, "(reference)", quiet_longest >= 0);
    }
    importer.reset();
    lister.reset();

    // 6. Floods from many addresses, under the default limits.
    for (bool tls : {true, false}) {
        const std::string flood_config = root + "/flood", log = root + "/flood.log";
        fs::remove_all(flood_config);
        fs::create_directories(flood_config);
        std::ofstream(flood_config + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\nF\tHashStrength\tmin\n"
                                                       "F\tLogonTimeout\t600000\nF\tHandshakeTimeout\t600000\nE\n";
        {
            KLT_ServerAccounts accounts(flood_config + "/accounts", "min");
            if (!accounts.AddUser("bench", "bench password", KLT_PERM_READ, nullptr))
                return 1;
        }
        Server flooded(flood_config, log);
        if (flooded.Port() == 0)
            return 1;
        LogOns got;
        double seconds = 0;
        long opened = 0;
        {
            const auto start = Clock::now();
            PeerFlood flood(flooded.Port(), 80, 8, tls);
            for (auto deadline = Clock::now() + std::chrono::seconds(60);
                 flood.Opened() < 1000 && Clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = TenLogOns(flooded.Port());
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            opened = flood.Opened();
        }
        std::ifstream text(log);
        std::string line;
        long notices = 0;
        while (std::getline(text, line))
            notices += line.find("KLT_VirtualCmdServer:") != std::string::npos ? 1 : 0;
        char value[96];
        std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%ld peer connections)", got.in, got.longest,
                      opened);
        Row(tls ? "flood of 80 TLS peers from 10 addresses: log-ons within 10 s"
                : "flood of 80 bare TCP peers from 10 addresses: log-ons within 10 s",
            value, ">= 9 of 10", got.in >= 9);
        std::snprintf(value, sizeof value, "%ld in %.1f s", notices, seconds);
        Row("the server's notices about connections during the flood", value, "<= 20 + 2/s", notices <= 20 + 2 * (seconds + 2));
    }
    AccountHog(root);
    SourceFloods(root);
    fs::remove_all(root);
    return 0;
}
