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
//      user from its address, each within 10 s (goal: at least 9 of 10 in); the same with each
//      attempt from a new IPv4 /24 or IPv6 /48, from other addresses of the user's own /24 or
//      /48, with the user's first log-on under it, and after a restart of the server; under 100
//      such peers, each of 10 log-ons from an address of a network never seen before (goal: at
//      least 9 of 10 in), and 10 from the user's known address (goal: 10 of 10); the same new
//      log-ons beside 100 peers from new /24s that hold their connections after the hello;
//      100 peers that hold TLS from a fixed set of 300 or 2,000 addresses (each in a /24 of its
//      own) or of 2,000 addresses in 9 /24s, coming back as soon as they are closed: 10 first
//      log-ons each from an address of a network never seen (goal: at least 9 of 10 in) and 10
//      from the user's known address (goal: 10 of 10); 24 and 100 peers from new /24s guessing
//      the user's password: its 10 log-ons each from a new /24 (goal: 10 of 10); 100 peers
//      guessing it from a fixed set of 300 /24s, of 2,000 addresses in 9 /24s, or of 300 IPv6
//      /48s: its 10 log-ons from new networks, and from its known address, also after 90 s of
//      the flood (goal: 10 of 10);
//   8. with the server's default settings, 64 peers from 8 addresses that log on as one account
//      (each trying again a second after a log-on that did not get in, until the account holds
//      what it can get) and keep their sessions busy with GetStatus every 5 s, beside another
//      user's session: 10 log-ons of a third account, each within 10 s (goal: 10 of 10); the
//      same with two such accounts; 4 accounts that logged on from 16 addresses each, holding a
//      waiting connection from each while 200 other addresses send wrong log-ons: 10 log-ons of
//      another account from its known address (goal: 10 of 10); 32 accounts that logged on from 2
//      addresses each, holding a connection that never logs on from each of them: 10 log-ons of
//      another account from its known address and 10 each from a new /24 (goal: 10 of 10); 4
//      store accounts that announce uploads of 4 GiB, send 1 MiB and then a byte every 10 s:
//      another account's uploads of 10 MiB (goal: 10 of 10 within 10 s);
//   8b. a read account makes 20,000 (then 100,000) report views over a store of three reports: the resident
//      size while they are held (goal: within MaxRequestMemory, 256 MiB) and after its session
//      ended (goal: within 32 MiB of its start); another read account's requests on them and
//      its downloads of an upload not imported (goal: none answered), and a view of its own
//      (goal: made);
//   9. (floods only) probes: an account's sessions beside waiting connections from each of its
//      addresses under a flood from new /24s; the server's memory, and its CPU time per
//      connection early and late in a minute of log-ons from new /24s (unreadable ones, and
//      wrong passwords of new names); the answers to wrong log-ons of known and unknown names;
//      log-ons beside peers that trickle their log-on a byte at a time;
//  10. the log-on limiter alone: the time of a failed attempt from a new address while the
//      failures of 60,000 others are remembered (goal: at most 20 us);
//  11. (in a network namespace of its own, as 12 to 15) 100 and 150 accounts that have never
//      logged on, from one /24 or each from a /24 of its own, each cycling its sessions (log on,
//      20 GetStatus, log off, again; a second after a log-on that did not get in) for 90 s
//      (goal: every account in within the first minute);
//  12. 60 accounts that logged on before, each from a /24 of its own, cycling their sessions: after
//      30 s, 5 first log-ons of new users each from a new /24 (goal: at least 4 of 5 within 10 s),
//      and 5 log-ons of users who logged on before the cycling began, each from its known address
//      (goal: 5 of 5);
//  13. 100 peers that each send one log-on of a random unknown name and a wrong password and close
//      at once (or once it is answered), every connection from a new /24: the same log-ons (same
//      goals);
//  14. 40 accounts logging on at one moment, and 80 that have logged on before logging on again at
//      one moment after a restart, each trying again a second after a log-on that did not get
//      in: the last one in (goal: all within 30 s);
//  15. one account's 16 sessions listing a directory of 20,000 files again and again beside 40
//      accounts asking GetStatus again and again: the requests the 40 have answered in 20 s and
//      their slowest log-on, beside the same without the busy account (goal: at most a quarter
//      fewer answered).
//
//   protocol_attack_bench [ENTRIES]        default 2000000
//   protocol_attack_bench floods [TEXT]    only 7 to 15, or the rows whose text holds TEXT
#include "KLT_OrvandiInterface.h"
#include "KLT_ServerAccounts.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeTreeWriter.h"
#include "orvserver_bench.h"
#include "orvserver_peers.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

// One log-on of the user, from the client (from host) or, given a source, from a peer bound to it.
bool LogOnOnce(unsigned short port, const char *host, const char *user, const std::string &source)
{
    if (source.empty())
        return Connect(port, host, user) != nullptr;
    RawPeer peer(port, source.c_str());
    KLT_NetMessage reply;
    return peer.Hello() && peer.Send(peer.LogOnFrame(user, (std::string(user) + " password").c_str(), 1)) &&
           peer.Read(&reply) && std::string(reply.GetCommandName()) == "OK";
}

// 10 log-ons one after another, each tried again every 200 ms for up to 10 s; one that ends
// later counts as not in. With sources, the i-th log-on comes from the i-th of them.
LogOns TenLogOns(unsigned short port, const char *host = "127.0.0.1", const char *user = "bench",
                 const std::string &source = "", const std::vector<std::string> &sources = {})
{
    LogOns result;
    for (int i = 0; i < 10; ++i) {
        const auto begin = Clock::now();
        bool ok = false;
        while (!ok && Clock::now() - begin < std::chrono::seconds(10)) {
            ok = LogOnOnce(port, host, user, sources.empty() ? source : sources[i % sources.size()]);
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

// A network namespace of this thread's own in which fd55::/48 and fd56::/16 are local (their
// addresses may be bound) and reached over the loopback device.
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
        !ip({"-6", "route", "add", "local", "fd55::/48", "dev", "lo"}) ||
        !ip({"-6", "route", "add", "local", "fd56::/16", "dev", "lo"}))
        return false;
    std::ofstream bind("/proc/sys/net/ipv6/ip_nonlocal_bind");
    return static_cast<bool>(bind << "1\n" << std::flush);
}

// 7. Floods from many sources at the default settings. filter: only the rows whose text holds it.
void SourceFloods(const std::string &root, const std::string &filter)
{
    std::vector<std::string> v4, v6, v4_rotating, v6_rotating, v4_networks, v6_networks, v4_neighbours;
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
        // Each address of a /24 (an IPv6 /48) of its own, none the user's.
        v4_networks.push_back("127." + std::to_string(10 + i / 256) + "." + std::to_string(i % 256) + ".1");
        std::snprintf(six, sizeof six, "fd56:0:%x::1", i + 1);
        v6_networks.push_back(six);
    }
    for (int i = 2; i < 255; ++i)
        v4_neighbours.push_back("127.0.0." + std::to_string(i));
    // Fixed sets of machines that come back at once: 300 and 2,000 addresses each in a /24 of its
    // own, and 2,000 addresses in 9 /24s.
    std::vector<std::string> fixed300, fixed2000, fixed2000_in9;
    for (int i = 0; i < 2000; ++i)
        fixed2000.push_back("127." + std::to_string(30 + i / 256) + "." + std::to_string(i % 256) + ".1");
    fixed300.assign(fixed2000.begin(), fixed2000.begin() + 300);
    for (int i = 0; i < 2000; ++i)
        fixed2000_in9.push_back("127.40." + std::to_string(i % 9) + "." + std::to_string(1 + i / 9));
    // 300 IPv6 /48s of their own.
    std::vector<std::string> fixed300_v6(v6_networks.begin(), v6_networks.begin() + 300);
    const std::vector<std::string> one{"127.9.250.1"};
    using Kind = PeerFlood::Kind;
    enum class Before
    {
        NOTHING, // the user has never logged on
        LOG_ON,  // the user has logged on once from its address before the flood
        RESTART, // and the server was restarted since
        NEW,     // each log-on comes from an address of a network the server has never seen
    };
    // Addresses of networks of their own, one for each log-on of a NEW row.
    std::vector<std::string> v4_new, v6_new;
    for (int i = 1; i <= 10; ++i) {
        v4_new.push_back("127.8." + std::to_string(i) + ".1");
        char six[64];
        std::snprintf(six, sizeof six, "fd56:ffff:%x::1", i);
        v6_new.push_back(six);
    }
    struct Flood
    {
        const char *what;
        const std::vector<std::string> *sources;
        Kind kind;
        PeerFlood::Options options;
        bool ipv6;
        Before before;
        const char *user_source = ""; // the user's own address, "" for the client's (127.0.0.1, ::1)
        int goal = 9;                 // log-ons of 10 that must get in
        int after = 0;                // seconds of the flood before the log-ons, at least
    };
    const Flood floods[] = {
        {"300 sources, TLS + one wrong LoginEx2 each: log-ons in 10 s", &v4, Kind::LOGON, {}, false, Before::NOTHING},
        {"300 connect floods (bare TCP), 300 sources: log-ons in 10 s", &v4, Kind::TCP, {}, false, Before::NOTHING},
        {"300 peers rotating over 60,000 IPv4 addresses: log-ons in 10 s", &v4_rotating, Kind::LOGON, {300, ""},
         false, Before::LOG_ON},
        {"40 peers rotating over 60,000 IPv4 addresses: log-ons in 10 s", &v4_rotating, Kind::LOGON, {40, ""},
         false, Before::LOG_ON},
        {"300 peers, each attempt from a new IPv4 /24: log-ons in 10 s", &v4_networks, Kind::LOGON, {300, ""}, false,
         Before::LOG_ON},
        {"300 peers rotating over the user's own /24: log-ons in 10 s", &v4_neighbours, Kind::LOGON, {300, ""},
         false, Before::LOG_ON},
        {"300 peers from new /24s, user's first log-on: in 10 s", &v4_networks, Kind::LOGON, {300, ""}, false,
         Before::NOTHING},
        {"40 peers from new /24s, user's first log-on: in 10 s", &v4_networks, Kind::LOGON, {40, ""}, false,
         Before::NOTHING},
        {"300 peers from new /24s after a restart: log-ons in 10 s", &v4_networks, Kind::LOGON, {300, ""}, false,
         Before::RESTART},
        {"300 peers from new /24s guessing the user's password", &v4_networks, Kind::LOGON, {300, "bench"}, false,
         Before::LOG_ON},
        {"one address guessing the user's password: log-ons in 10 s", &one, Kind::LOGON, {0, "bench"}, false,
         Before::LOG_ON},
        {"300 sources guessing the user's password: log-ons in 10 s", &v4, Kind::LOGON, {0, "bench"}, false,
         Before::LOG_ON},
        {"24 peers from new /24s guessing the user's password: from new /24s", &v4_networks, Kind::LOGON,
         {24, "bench"}, false, Before::NEW, "", 10},
        {"100 peers from new /24s guessing the user's password: from new /24s", &v4_networks, Kind::LOGON,
         {100, "bench"}, false, Before::NEW, "", 10},
        {"300 IPv6 /64s, TLS + one wrong LoginEx2 each: log-ons in 10 s", &v6, Kind::LOGON, {}, true, Before::NOTHING},
        {"300 peers rotating over 60,000 /64s of a /48: log-ons in 10 s", &v6_rotating, Kind::LOGON, {300, ""},
         true, Before::LOG_ON},
        {"300 peers rotating over the /64s of the user's /48: in 10 s", &v6_rotating, Kind::LOGON, {300, ""}, true,
         Before::LOG_ON, "fd55:0:0:ffff::1"},
        {"300 peers, each attempt from a new IPv6 /48: log-ons in 10 s", &v6_networks, Kind::LOGON, {300, ""}, true,
         Before::LOG_ON},
        {"300 peers from new /48s after a restart: log-ons in 10 s", &v6_networks, Kind::LOGON, {300, ""}, true,
         Before::RESTART},
        {"100 peers from new /24s, log-ons each from a new /24", &v4_networks, Kind::LOGON, {100, ""}, false,
         Before::NEW},
        {"100 peers from new /24s, log-ons from the known address", &v4_networks, Kind::LOGON, {100, ""}, false,
         Before::LOG_ON, "", 10},
        {"100 peers from new /48s, log-ons each from a new /48", &v6_networks, Kind::LOGON, {100, ""}, true,
         Before::NEW},
        {"100 peers from new /48s, log-ons from the known address", &v6_networks, Kind::LOGON, {100, ""}, true,
         Before::LOG_ON, "", 10},
        {"100 peers from new /24s holding TLS, log-ons each from a new /24", &v4_networks, Kind::TLS, {100, ""},
         false, Before::NEW},
        {"100 peers over 300 fixed addresses holding TLS: new /24s", &fixed300, Kind::TLS, {100, ""}, false,
         Before::NEW},
        {"100 peers over 300 fixed addresses holding TLS: known", &fixed300, Kind::TLS, {100, ""}, false,
         Before::LOG_ON, "", 10},
        {"100 peers over 2,000 fixed addresses holding TLS: new /24s", &fixed2000, Kind::TLS, {100, ""}, false,
         Before::NEW},
        {"100 peers over 2,000 fixed addresses holding TLS: known", &fixed2000, Kind::TLS, {100, ""}, false,
         Before::LOG_ON, "", 10},
        {"100 peers over 2,000 addresses in 9 /24s holding TLS: new /24s", &fixed2000_in9, Kind::TLS, {100, ""},
         false, Before::NEW},
        {"100 peers over 2,000 addresses in 9 /24s holding TLS: known", &fixed2000_in9, Kind::TLS, {100, ""}, false,
         Before::LOG_ON, "", 10},
        {"100 peers over 300 fixed /24s guessing the user's password: new /24s", &fixed300, Kind::LOGON,
         {100, "bench"}, false, Before::NEW, "", 10},
        {"100 peers over 300 fixed /24s guessing the user's password: known", &fixed300, Kind::LOGON,
         {100, "bench"}, false, Before::LOG_ON, "", 10},
        {"100 peers over 2,000 addresses in 9 /24s guessing the user's password: new /24s", &fixed2000_in9,
         Kind::LOGON, {100, "bench"}, false, Before::NEW, "", 10},
        {"100 peers over 300 fixed /48s guessing the user's password: new /48s", &fixed300_v6, Kind::LOGON,
         {100, "bench"}, true, Before::NEW, "", 10},
        {"the same, /24s, after 90 s of it: new /24s", &fixed300, Kind::LOGON, {100, "bench"}, false, Before::NEW,
         "", 10, 90},
        {"the same, /48s, after 90 s of it: new /48s", &fixed300_v6, Kind::LOGON, {100, "bench"}, true,
         Before::NEW, "", 10, 90},
    };
    for (const Flood &f : floods) {
        if (!filter.empty() && std::string(f.what).find(filter) == std::string::npos)
            continue;
        const std::string goal = f.goal == 10 ? "10 of 10" : ">= " + std::to_string(f.goal) + " of 10";
        if (f.ipv6 && !OwnIpv6Range()) {
            Row(f.what, "not run: no network namespace", goal.c_str(), false);
            continue;
        }
        const std::string config = root + "/default";
        if (!DefaultServerConfig(config))
            return;
        const char *host = f.ipv6 ? "::1" : "127.0.0.1";
        auto server = std::make_unique<Server>(config, root + "/default.log", host);
        bool started = server->Port() != 0;
        if (started && f.before != Before::NOTHING && f.before != Before::NEW) {
            started = LogOnOnce(server->Port(), host, "bench", f.user_source);
            if (started && f.before == Before::RESTART) {
                server.reset();
                server = std::make_unique<Server>(config, root + "/default.log", host);
                started = server->Port() != 0;
            }
        }
        if (!started) {
            Row(f.what, "the server did not start", goal.c_str(), false);
            continue;
        }
        LogOns got;
        long opened = 0;
        {
            PeerFlood flood(server->Port(), *f.sources, f.kind, f.options);
            const auto begun = Clock::now();
            for (auto deadline = begun + std::chrono::seconds(60); flood.Opened() < 600 && Clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_until(begun + std::chrono::seconds(f.after));
            got = TenLogOns(server->Port(), host, "bench", f.user_source,
                            f.before != Before::NEW ? std::vector<std::string>{} : f.ipv6 ? v6_new : v4_new);
            opened = flood.Opened();
        }
        char value[96];
        std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%ld peer connections)", got.in, got.longest,
                      opened);
        Row(f.what, value, goal.c_str(), got.in >= f.goal);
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

// 8. Accounts take the slots: each of the hogs' 64 peers from 8 addresses of its own.
// With waiting, once they hold it, a connection that does not log on from each of their
// addresses, made again whenever the server closes it.
void AccountHog(const std::string &root, const std::vector<const char *> &hogs, const char *what, bool waiting)
{
    const std::string config = root + "/hog";
    std::vector<const char *> names = hogs;
    names.push_back("admin");
    if (!DefaultServerConfig(config, names))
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
    // Each peer tries again a second after a log-on that did not get in, until the accounts hold
    // what they can get; a session that ends is taken up again.
    for (size_t h = 0; h < hogs.size(); ++h)
        for (int i = 0; i < 64; ++i)
            peers.emplace_back([&, hog = hogs[h], source = "127.0." + std::to_string(h) + "." + std::to_string(2 + i / 8)] {
                for (;;) {
                    const bool held = BusySession(server.Port(), source, hog, stop, sessions);
                    if (stop.load() || (!held && settled.load()))
                        break;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            });
    // What they can get: sessions, and no new one for 10 s (or two minutes in all).
    int held = 0;
    for (auto still = Clock::now(), deadline = still + std::chrono::seconds(120);
         Clock::now() < deadline && (held == 0 || Clock::now() - still < std::chrono::seconds(10));) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (sessions.load() != held)
            held = sessions.load(), still = Clock::now();
    }
    settled = true;
    std::vector<std::string> addresses;
    for (size_t h = 0; waiting && h < hogs.size(); ++h)
        for (int i = 0; i < 8; ++i)
            addresses.push_back("127.0." + std::to_string(h) + "." + std::to_string(2 + i));
    LogOns got;
    {
        PeerFlood holders(server.Port(), addresses, PeerFlood::Kind::TLS);
        for (auto deadline = Clock::now() + std::chrono::seconds(10);
             waiting && holders.Opened() < static_cast<long>(addresses.size()) && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = TenLogOns(server.Port(), "127.0.0.1", "admin");
    }
    stop = true;
    for (std::thread &t : peers)
        t.join();
    char value[96];
    std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (they held %d)", got.in, got.longest, held);
    Row(what, value, "10 of 10", got.in == 10);
}

void AccountHogs(const std::string &root, const std::string &filter)
{
    const struct
    {
        std::vector<const char *> hogs;
        const char *what;
        bool waiting;
    } rows[] = {
        {{"hog"}, "64 sessions of one account: another's log-ons in 10 s", false},
        {{"hog", "hog2"}, "64 sessions each of two accounts: another's log-ons", false},
        {{"hog", "hog2"}, "the same, and a waiting connection from each of their addresses", true},
    };
    for (const auto &r : rows)
        if (filter.empty() || std::string(r.what).find(filter) != std::string::npos)
            AccountHog(root, r.hogs, r.what, r.waiting);
}

// 4 accounts' standing against another's: each logs on from 16 addresses of its own, then holds
// a waiting connection from each of them (made again whenever the server closes it) while 200
// other addresses send wrong log-ons; another account logs on 10 times from the address it
// logged on from before.
void StandingHogs(const std::string &root, const std::string &filter)
{
    const char *what = "4 accounts waiting from their 64 addresses, 200 flooding";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    const std::vector<const char *> hogs = {"hog1", "hog2", "hog3", "hog4"};
    std::vector<const char *> names = hogs;
    names.push_back("user");
    const std::string config = root + "/standing";
    if (!DefaultServerConfig(config, names))
        return;
    Server server(config, root + "/standing.log");
    const std::string user_source = "127.71.0.1";
    bool ok = server.Port() != 0 && LogOnOnce(server.Port(), "", "user", user_source);
    std::vector<std::string> known, flooding;
    for (size_t h = 0; h < hogs.size(); ++h)
        for (int i = 1; i <= 16; ++i) {
            known.push_back("127.70." + std::to_string(h) + "." + std::to_string(i));
            ok = ok && LogOnOnce(server.Port(), "", hogs[h], known.back());
        }
    for (int i = 0; i < 200; ++i)
        flooding.push_back("127.72." + std::to_string(i / 100) + "." + std::to_string(1 + i % 100));
    LogOns got;
    long opened = 0;
    if (ok) {
        PeerFlood holders(server.Port(), known, PeerFlood::Kind::TLS);
        PeerFlood flood(server.Port(), flooding, PeerFlood::Kind::LOGON);
        for (auto deadline = Clock::now() + std::chrono::seconds(60);
             (holders.Opened() < static_cast<long>(known.size()) || flood.Opened() < 600) && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = TenLogOns(server.Port(), "", "user", user_source);
        opened = holders.Opened() + flood.Opened();
    }
    char value[128];
    std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%ld peer connections)%s", got.in, got.longest,
                  opened, ok ? "" : " SET-UP FAILED");
    Row(what, value, "10 of 10", ok && got.in == 10);
}

// 32 read accounts that have logged on from 2 addresses each hold a connection that never logs
// on from each of them (made again whenever the server closes it), 64 in all: 10 log-ons of
// another account from its known address, and 10 from addresses of networks never seen.
void WaitingAccounts(const std::string &root, const std::string &filter)
{
    const char *what = "32 accounts waiting from their 2 known addresses each";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    std::vector<std::string> names;
    for (int i = 0; i < 32; ++i)
        names.push_back("waiter" + std::to_string(i));
    std::vector<const char *> accounts;
    for (const std::string &n : names)
        accounts.push_back(n.c_str());
    const std::string config = root + "/waiting";
    if (!DefaultServerConfig(config, accounts))
        return;
    Server server(config, root + "/waiting.log");
    const std::string user_source = "127.77.0.1";
    bool ok = server.Port() != 0 && LogOnOnce(server.Port(), "", "bench", user_source);
    std::vector<std::string> known;
    for (size_t a = 0; a < names.size(); ++a)
        for (int i = 1; i <= 2; ++i) {
            known.push_back("127.78." + std::to_string(a) + "." + std::to_string(i));
            ok = ok && LogOnOnce(server.Port(), "", names[a].c_str(), known.back());
        }
    std::vector<std::string> fresh;
    for (int i = 1; i <= 10; ++i)
        fresh.push_back("127.79." + std::to_string(i) + ".1");
    for (bool new_user : {false, true}) {
        LogOns got;
        long opened = 0;
        if (ok) {
            PeerFlood holders(server.Port(), known, PeerFlood::Kind::TLS);
            for (auto deadline = Clock::now() + std::chrono::seconds(60);
                 holders.Opened() < static_cast<long>(known.size()) && Clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = new_user ? TenLogOns(server.Port(), "", "bench", "", fresh)
                           : TenLogOns(server.Port(), "", "bench", user_source);
            opened = holders.Opened();
        }
        char value[128];
        std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%ld peer connections)%s", got.in, got.longest,
                      opened, ok ? "" : " SET-UP FAILED");
        Row(new_user ? "  the same: log-ons each from a new /24" : "32 accounts waiting from their 2 known addresses each",
            value, "10 of 10", ok && got.in == 10);
    }
}

// 4 store accounts each announce an upload of 4 GiB, send 1 MiB of it and then a byte every
// 10 s: 10 uploads of 10 MiB of another account, each on a session of its own (its bytes then
// free again), each within 10 s.
void TricklingUploads(const std::string &root, const std::string &filter)
{
    const char *what = "4 accounts trickling uploads of 4 GiB: another's 10 MiB";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    const std::string config = root + "/trickle";
    const std::vector<const char *> names = {"slow0", "slow1", "slow2", "slow3", "writer"};
    fs::remove_all(config);
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all);
    {
        KLT_ServerAccounts accounts(config + "/accounts", "interactive");
        for (const char *name : names)
            if (!accounts.AddUser(name, (std::string(name) + " password").c_str(), KLT_PERM_READ | KLT_PERM_STORE,
                                  nullptr))
                return;
    }
    Server server(config, root + "/trickle.log");
    std::vector<std::unique_ptr<HeldUpload>> slow;
    bool ok = server.Port() != 0;
    for (int i = 0; i < 4 && ok; ++i) {
        slow.push_back(std::make_unique<HeldUpload>(Connect(server.Port(), "127.0.0.1", names[i])));
        ok = slow.back()->Client() && slow.back()->Announce(4ull << 30) == 0 && slow.back()->Send(1u << 20);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (ok && !stop.load()) {
            for (auto &u : slow) {
                KLT_U32 error = 0;
                u->Client()->GetNetTransport()->SendRaw(KLT_NET_CODE_CHUNK, "t", 1, &error);
            }
            for (auto next = Clock::now() + std::chrono::seconds(10); !stop.load() && Clock::now() < next;)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::string local = root + "/ten-mib";
    std::ofstream(local, std::ios::binary) << std::string(10u << 20, 'u');
    int in = 0;
    double longest = 0;
    for (int i = 0; i < 10 && ok; ++i) {
        const auto begin = Clock::now();
        auto writer = Connect(server.Port(), "127.0.0.1", "writer");
        char name[260] = "";
        KLT_U32 error = 0;
        const bool sent = writer && writer->GetNextReportFileName(name) &&
                          writer->GetNetTransport()->UploadFile(local.c_str(), name, 1, &error, nullptr);
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        in += sent && took <= 10 ? 1 : 0;
        longest = std::max(longest, took);
    }
    stop = true;
    trickle.join();
    char value[128];
    std::snprintf(value, sizeof value, "%d of 10, longest %.2f s%s", in, longest, ok ? "" : " SET-UP FAILED");
    Row(what, value, "10 of 10", ok && in == 10);
}

// A read account makes 20,000 report views on one session over a store of three reports, and
// then 100,000 on another: how many it got, the server's resident size over its start while they are held (goal: within
// MaxRequestMemory, 256 MiB) and once the session has ended (goal: within 32 MiB of its start);
// then another read account's requests on that account's views, and downloads of a store
// account's upload not yet imported, that the server answered (goal: none), and whether its own
// view is made beside them (goal: made).
void ViewHoard(const std::string &root, const std::string &filter)
{
    const char *what = "a read account's 20,000 views";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    const std::string config = root + "/views";
    fs::remove_all(config);
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all);
    {
        KLT_ServerAccounts accounts(config + "/accounts", "min");
        const std::pair<const char *, KLT_U32> names[] = {
            {"keeper", KLT_PERM_READ | KLT_PERM_STORE}, {"reader", KLT_PERM_READ}, {"other", KLT_PERM_READ}};
        for (const auto &[name, permissions] : names)
            if (!accounts.AddUser(name, (std::string(name) + " password").c_str(), permissions, nullptr))
                return;
    }
    Server server(config, root + "/views.log");
    const pid_t pid = server.Pid();
    auto keeper = server.Port() ? Connect(server.Port(), "127.0.0.1", "keeper") : nullptr;
    bool ok = keeper != nullptr;
    std::string pending;
    for (KLT_U32 i = 0; i < 4 && ok; ++i) {
        const std::string local = root + "/view-report-" + std::to_string(i) + ".msr";
        std::string name;
        KLT_U32 status = 0, id = 0;
        ok = MakeReport(local, 10 + i, true) && Upload(keeper.get(), local, &name) &&
             (i == 3 ? (pending = name, true) : keeper->ImportReport(0, name.c_str(), &status, &id) != 0);
    }
    for (const int count : {20000, 100000}) {
        const long start = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        auto reader = ok ? Connect(server.Port(), "127.0.0.1", "reader") : nullptr;
        ok = ok && reader;
        std::vector<KLT_U32> views;
        int refused = 0;
        const auto begin = Clock::now();
        for (int i = 0; i < count && ok; ++i) {
            KLT_U32 id = 0;
            if (reader->AddReportView(0, 0, 0, 0, "", &id))
                views.push_back(id);
            else
                ++refused;
        }
        const double seconds = SecondsSince(begin);
        const long held = StatusKiB(pid, "VmRSS") - start, peak = StatusKiB(pid, "VmHWM") - start;
        // Every request on a view of the reader's, spread over all it made, and a download of the
        // keeper's upload, from another read account.
        auto other = ok ? Connect(server.Port(), "127.0.0.1", "other") : nullptr;
        ok = ok && other;
        // Its own view beside them.
        KLT_U32 own = 0;
        const bool beside = ok && other->AddReportView(0, 0, 0, 0, "", &own) && other->DeleteReportView(own);
        int tried = 0, answered = 0;
        for (size_t i = 0; ok && i < views.size(); i += std::max<size_t>(1, views.size() / 200)) {
            KLT_ConfigObj *o = nullptr;
            answered += other->AnalyzeReports(views[i], 0) ? 1 : 0;
            if (other->GetReportViewObj(views[i], &o)) {
                ++answered;
                o->Destroy();
            }
            answered += other->DeleteReportView(views[i]) ? 1 : 0;
            tried += 3;
        }
        KLT_U32 error = 0;
        answered += ok && other->GetNetTransport()->DownloadFile(pending.c_str(), (root + "/got.msr").c_str(), 1,
                                                                  &error, nullptr)
                        ? 1
                        : 0;
        ++tried;
        reader.reset();
        other.reset();
        long after = StatusKiB(pid, "VmRSS") - start;
        for (auto deadline = Clock::now() + std::chrono::seconds(20); after >= 32 * 1024 && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after = StatusKiB(pid, "VmRSS") - start;
        }
        const std::string shape = "a read account's " + std::to_string(count / 1000) + ",000 views";
        char value[128];
        std::snprintf(value, sizeof value, "%zu made, %d refused in %.1f s; %s (peak %s)%s", views.size(), refused,
                      seconds, Mb(held).c_str(), Mb(peak).c_str(), ok ? "" : " SET-UP FAILED");
        Row((shape + ": resident over start").c_str(), value, "<= 256 MB", ok && peak <= 256 * 1024);
        Row("the same, after its session ended: resident over start", Mb(after), "< 32 MB", ok && after < 32 * 1024);
        std::snprintf(value, sizeof value, "%d of %d", answered, tried);
        Row("another read account's requests on its views and uploads", value, "0", ok && answered == 0);
        Row("another read account's own view beside them", beside ? "made" : "refused", "made", ok && beside);
    }
}

// User and system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field); // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// 10. The log-on limiter alone: attempts from ever-new addresses, each failing, while the
// failures of a lock time's other new addresses are remembered.
void LimiterRow(const std::string &filter)
{
    const char *what = "limiter: a new address's failure beside 60,000 remembered";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    KLT_LogonLimiter limiter(5, 60);
    auto fail = [&](int i) {
        const KLT_LogonLimiter::Attempt a{"guess" + std::to_string(i), "10." + std::to_string(i >> 16) + "." +
                                                                          std::to_string((i >> 8) & 255) + "." +
                                                                          std::to_string(i & 255)};
        if (limiter.Reserve(a, 0))
            limiter.Failed(a);
    };
    for (int i = 0; i < 30000; ++i) // two entries each: the address and the name
        fail(i);
    const int attempts = 2000;
    const auto begin = Clock::now();
    for (int i = 0; i < attempts; ++i)
        fail(30000 + i);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / attempts;
    char value[64];
    std::snprintf(value, sizeof value, "%.1f us an attempt", us);
    Row(what, value, "<= 20 us", us <= 20);
}

// 9. Probes: an account's standing on many addresses, memory under rotation, answer times of
// known and unknown names, slow log-on frames.
void Probes(const std::string &root, const std::string &filter)
{
    auto wanted = [&](const char *what) { return filter.empty() || std::string(what).find(filter) != std::string::npos; };
    std::vector<std::string> networks;
    for (int i = 0; i < 60000; ++i)
        networks.push_back("127." + std::to_string(10 + i / 256) + "." + std::to_string(i % 256) + ".1");
    const std::string config = root + "/probe";
    if (const char *what = "an account's 32 sessions, 16 waiting from its addresses, 300 new /24s"; wanted(what)) {
        if (!DefaultServerConfig(config, {"mole"}))
            return;
        Server server(config, root + "/probe.log");
        std::vector<std::string> mole;
        for (int i = 1; i <= 16; ++i)
            mole.push_back("127.50.0." + std::to_string(i));
        bool ok = Connect(server.Port()) != nullptr;
        for (size_t i = 4; i < mole.size(); ++i)
            ok = ok && LogOnOnce(server.Port(), "", "mole", mole[i]);
        std::atomic<bool> stop{false};
        std::atomic<int> sessions{0};
        std::vector<std::thread> busy;
        for (int i = 0; i < 32; ++i)
            busy.emplace_back([&, source = mole[i / 8]] {
                while (!stop.load() && !BusySession(server.Port(), source, "mole", stop, sessions))
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            });
        for (auto deadline = Clock::now() + std::chrono::seconds(60); sessions.load() < 32 && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int held = sessions.load();
        LogOns got;
        long opened = 0;
        {
            PeerFlood holders(server.Port(), mole, PeerFlood::Kind::TLS);
            PeerFlood flood(server.Port(), networks, PeerFlood::Kind::LOGON, {300, ""});
            for (auto deadline = Clock::now() + std::chrono::seconds(60);
                 flood.Opened() < 600 && Clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = TenLogOns(server.Port());
            opened = flood.Opened() + holders.Opened();
        }
        stop = true;
        for (std::thread &t : busy)
            t.join();
        char value[128];
        std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%d sessions, %ld peer connections)%s", got.in,
                      got.longest, held, opened, ok ? "" : " SET-UP FAILED");
        Row(what, value, ">= 9 of 10", got.in >= 9 && ok);
    }
    if (const char *what = "300 peers from new /24s, 60 s of unreadable log-ons: resident"; wanted(what)) {
        for (bool unreadable : {true, false}) {
            if (!DefaultServerConfig(config))
                return;
            Server server(config, root + "/probe.log");
            const bool ok = Connect(server.Port()) != nullptr;
            const long idle = StatusKiB(server.Pid(), "VmRSS");
            long opened = 0;
            LogOns got;
            // The server's CPU time per connection early in the flood and late, when the
            // failures of a lock time's new addresses are remembered.
            double per_connection[2] = {0, 0};
            {
                PeerFlood::Options options{300, ""};
                options.unreadable = unreadable;
                PeerFlood flood(server.Port(), networks, PeerFlood::Kind::LOGON, options);
                for (int window = 0; window < 2; ++window) {
                    std::this_thread::sleep_for(std::chrono::seconds(window == 0 ? 2 : 32));
                    const double cpu = CpuSeconds(server.Pid());
                    const long connections = flood.Opened();
                    std::this_thread::sleep_for(std::chrono::seconds(8));
                    per_connection[window] =
                        (CpuSeconds(server.Pid()) - cpu) / std::max(1L, flood.Opened() - connections) * 1e6;
                }
                std::this_thread::sleep_for(std::chrono::seconds(8));
                got = TenLogOns(server.Port());
                opened = flood.Opened();
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const long after = StatusKiB(server.Pid(), "VmRSS"), peak = StatusKiB(server.Pid(), "VmHWM");
            char value[160];
            std::snprintf(value, sizeof value, "idle %s, after %s, peak %s; %d of 10 in, longest %.2f s (%ld)",
                          Mb(idle).c_str(), Mb(after).c_str(), Mb(peak).c_str(), got.in, got.longest, opened);
            Row(unreadable ? what : "the same with wrong passwords of new names: resident", value, "bounded",
                ok && got.in >= 9);
            std::snprintf(value, sizeof value, "%.0f us, then %.0f us", per_connection[0], per_connection[1]);
            Row(unreadable ? "  the server's CPU per connection, at 2-10 s and 34-42 s"
                           : "  the server's CPU per connection, at 2-10 s and 34-42 s ",
                value, "within 1.5x", per_connection[1] <= 1.5 * per_connection[0]);
        }
    }
    if (const char *what = "one wrong log-on of each of 12 known and 12 unknown names"; wanted(what)) {
        std::vector<std::string> known;
        for (int i = 0; i < 12; ++i)
            known.push_back("user" + std::to_string(i));
        std::vector<const char *> names;
        for (const std::string &k : known)
            names.push_back(k.c_str());
        if (!DefaultServerConfig(config, names))
            return;
        Server server(config, root + "/probe.log");
        std::vector<double> times[2];
        std::string answers[2];
        for (int i = 0; i < 24; ++i) {
            const bool is_known = i % 2 == 0;
            const std::string name = is_known ? known[i / 2] : "nobody" + std::to_string(i / 2);
            RawPeer peer(server.Port(), ("127.60." + std::to_string(1 + i) + ".1").c_str()); // each in a network of its own
            KLT_NetMessage reply;
            if (!peer.Hello())
                continue;
            const auto begin = Clock::now();
            const bool read = peer.Send(peer.LogOnFrame(name.c_str(), "wrong password", 1)) && peer.Read(&reply);
            times[is_known ? 0 : 1].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            answers[is_known ? 0 : 1] += read ? std::string(reply.GetCommandName()).substr(0, 1) : "-";
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        char value[160];
        std::snprintf(value, sizeof value, "median %.0f ms vs %.0f ms; answers %s vs %s", median(times[0]),
                      median(times[1]), answers[0].c_str(), answers[1].c_str());
        Row(what, value, "alike", answers[0] == answers[1]);
    }
    if (const char *what = "300 peers from new /24s trickling their log-on: log-ons"; wanted(what)) {
        if (!DefaultServerConfig(config))
            return;
        Server server(config, root + "/probe.log");
        const bool ok = Connect(server.Port()) != nullptr;
        std::atomic<bool> stop{false};
        std::atomic<size_t> next{0};
        std::atomic<long> opened{0};
        std::vector<std::thread> peers;
        for (int i = 0; i < 300; ++i)
            peers.emplace_back([&] {
                while (!stop.load()) {
                    RawPeer peer(server.Port(), networks[next++ % networks.size()].c_str());
                    ++opened;
                    if (!peer.Hello(&stop))
                        continue;
                    const std::string frame = peer.LogOnFrame("nobody", "wrong password", 1);
                    for (size_t b = 0; b < frame.size() && !stop.load(); ++b) {
                        if (!peer.Send(frame.substr(b, 1)))
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    }
                }
            });
        const LogOns got = TenLogOns(server.Port());
        stop = true;
        for (std::thread &t : peers)
            t.join();
        char value[128];
        std::snprintf(value, sizeof value, "%d of 10, longest %.2f s (%ld peer connections)", got.in, got.longest,
                      opened.load());
        Row(what, value, ">= 9 of 10", ok && got.in >= 9);
    }
}


// A server of default settings with the accounts named (read permission, the password
// "<name> password"), their hashes made on several threads at once.
bool ManyAccountsConfig(const std::string &dir, const std::vector<std::string> &names)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    KLT_ServerAccounts accounts(dir + "/accounts", "interactive");
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> makers;
    for (int t = 0; t < 8; ++t)
        makers.emplace_back([&] {
            for (size_t i = next++; i < names.size(); i = next++)
                if (!accounts.AddUser(names[i].c_str(), (names[i] + " password").c_str(), KLT_PERM_READ, nullptr))
                    ok = false;
        });
    for (std::thread &t : makers)
        t.join();
    return ok.load();
}

// One log-on of the account from the source: true when it got in. The peer stays open in *peer.
bool LogOnAs(unsigned short port, const std::string &source, const std::string &name, std::unique_ptr<RawPeer> *peer,
             const std::atomic<bool> *stop = nullptr)
{
    *peer = std::make_unique<RawPeer>(port, source.c_str());
    KLT_NetMessage reply;
    return (*peer)->Hello(stop) && (*peer)->Send((*peer)->LogOnFrame(name.c_str(), (name + " password").c_str(), 1)) &&
           (*peer)->Read(&reply, stop) && std::string(reply.GetCommandName()) == "OK";
}

// Clients of many accounts, each from an address of its own, that cycle their sessions as users
// do: log on, 20 GetStatus, log off (close), again; a log-on that does not get in is tried again a
// second later. For each: when its first session began (seconds from the start; -1: none yet),
// and how many it has had.
class Cyclers
{
public:
    Cyclers(unsigned short port, const std::vector<std::string> &names, const std::vector<std::string> &sources)
        : m_start(Clock::now()), m_first(names.size()), m_sessions(names.size())
    {
        for (size_t i = 0; i < names.size(); ++i) {
            m_first[i] = -1;
            m_sessions[i] = 0;
            m_threads.emplace_back([this, port, name = names[i], source = sources[i], i] { Run(port, name, source, i); });
        }
    }
    ~Cyclers() { Stop(); }
    // Stops the clients (once the server is gone, at once).
    void Stop()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
    }
    // The clients whose first session began within `seconds`; the latest first session of those.
    int InWithin(double seconds, double *latest = nullptr) const
    {
        int in = 0;
        for (const auto &f : m_first)
            if (f.load() >= 0 && f.load() <= seconds) {
                ++in;
                if (latest)
                    *latest = std::max(*latest, f.load());
            }
        return in;
    }
    int Sessions(int *least, int *most) const
    {
        int all = 0;
        *least = INT32_MAX, *most = 0;
        for (const auto &s : m_sessions) {
            all += s.load();
            *least = std::min(*least, s.load());
            *most = std::max(*most, s.load());
        }
        return all;
    }
    double Seconds() const { return SecondsSince(m_start); }

private:
    void Run(unsigned short port, const std::string &name, const std::string &source, size_t i)
    {
        while (!m_stop.load()) {
            std::unique_ptr<RawPeer> peer;
            if (!LogOnAs(port, source, name, &peer, &m_stop)) {
                for (auto next = Clock::now() + std::chrono::seconds(1); !m_stop.load() && Clock::now() < next;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            double unset = -1;
            m_first[i].compare_exchange_strong(unset, SecondsSince(m_start));
            ++m_sessions[i];
            KLT_NetMessage reply;
            for (KLT_U32 n = 2; n <= 21 && !m_stop.load(); ++n) {
                KLT_NetMessage status;
                status.Init("GetStatus");
                status.SetControlCode(KLT_NET_CODE_COMMAND);
                status.SetSequence(n);
                if (!peer->Send(RawPeer::Encode(status)) || !peer->Read(&reply, &m_stop))
                    break;
            }
        }
    }

    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::vector<std::atomic<double>> m_first;
    std::vector<std::atomic<int>> m_sessions;
    std::vector<std::thread> m_threads;
};

// Addresses for n clients: all in one /24 (127.<net>.0.x, a few /24s past 250), or each in a /24
// of its own (127.<net + i / 256>.<i % 256>.1).
std::vector<std::string> ClientAddresses(int n, int net, bool own_networks)
{
    std::vector<std::string> sources;
    for (int i = 0; i < n; ++i)
        sources.push_back(own_networks ? "127." + std::to_string(net + i / 256) + "." + std::to_string(i % 256) + ".1"
                                       : "127." + std::to_string(net) + "." + std::to_string(i / 250) + "." +
                                             std::to_string(1 + i % 250));
    return sources;
}

std::vector<std::string> AccountNames(const char *prefix, int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// 11. Many accounts, none logged on before, each cycling its sessions from an address of its
// own, for 90 s: every one in within the first minute.
void CyclingAccounts(const std::string &root, const std::string &filter)
{
    const struct
    {
        int accounts;
        bool own_networks;
        const char *what;
    } rows[] = {
        {100, false, "100 accounts from one /24 cycling sessions: in within 60 s"},
        {100, true, "100 accounts from a /24 each cycling sessions: in within 60 s"},
        {150, false, "150 accounts from one /24 cycling sessions: in within 60 s"},
        {150, true, "150 accounts from a /24 each cycling sessions: in within 60 s"},
    };
    for (const auto &r : rows) {
        if (!filter.empty() && std::string(r.what).find(filter) == std::string::npos)
            continue;
        const std::string config = root + "/cycling";
        const std::vector<std::string> names = AccountNames("user", r.accounts);
        if (!ManyAccountsConfig(config, names))
            return;
        auto server = std::make_unique<Server>(config, root + "/cycling.log");
        if (server->Port() == 0) {
            Row(r.what, "the server did not start", "all", false);
            continue;
        }
        Cyclers clients(server->Port(), names, ClientAddresses(r.accounts, 90, r.own_networks));
        std::this_thread::sleep_for(std::chrono::seconds(90));
        const double seconds = clients.Seconds();
        server.reset();
        clients.Stop();
        double latest = 0;
        const int in = clients.InWithin(60, &latest);
        int least = 0, most = 0;
        const int sessions = clients.Sessions(&least, &most);
        char value[160];
        std::snprintf(value, sizeof value, "%d of %d, last at %.1f s; %d out after 90 s; %.0f log-ons/min, %d-%d each",
                      in, r.accounts, latest, r.accounts - clients.InWithin(1e9), sessions * 60 / seconds, least, most);
        Row(r.what, value, "all", in == r.accounts);
    }
}

// One log-on of the account from the source, tried again every 200 ms for up to 10 s: the
// seconds it took, or -1 when it did not get in within them.
double LogOnWithin10s(unsigned short port, const std::string &source, const std::string &name)
{
    const auto begin = Clock::now();
    while (Clock::now() - begin < std::chrono::seconds(10)) {
        std::unique_ptr<RawPeer> peer;
        if (LogOnAs(port, source, name, &peer))
            return SecondsSince(begin) <= 10 ? SecondsSince(begin) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return -1;
}

// Five log-ons, each of an account of its own from an address of its own (one of sources): new
// users' first log-ons ("new0", ...), or those of users who logged on from there before
// ("known0", ...). How many got in within 10 s, and the longest.
std::string FiveLogOns(unsigned short port, const char *prefix, const std::vector<std::string> &sources, int *in)
{
    double longest = 0;
    *in = 0;
    for (int i = 0; i < 5; ++i) {
        const double took = LogOnWithin10s(port, sources[i], prefix + std::to_string(i));
        *in += took >= 0 ? 1 : 0;
        longest = std::max(longest, took < 0 ? 10.0 : took);
    }
    char value[64];
    std::snprintf(value, sizeof value, "%d of 5, longest %.2f s", *in, longest);
    return value;
}

// A server of default settings with the accounts named and five users who have logged on before,
// each from one of known_sources ("known0", ...), and five who have not ("new0", ...). Null when
// it could not be set up.
std::unique_ptr<Server> ServerWithUsers(const std::string &root, const char *name, std::vector<std::string> names,
                                        const std::vector<std::string> &known_sources)
{
    const std::string config = root + "/" + name;
    for (const char *prefix : {"known", "new"})
        for (int i = 0; i < 5; ++i)
            names.push_back(prefix + std::to_string(i));
    if (!ManyAccountsConfig(config, names))
        return nullptr;
    auto server = std::make_unique<Server>(config, root + "/" + name + ".log");
    std::unique_ptr<RawPeer> once;
    for (int i = 0; i < 5 && server->Port() != 0; ++i)
        if (!LogOnAs(server->Port(), known_sources[i], "known" + std::to_string(i), &once))
            return nullptr;
    return server->Port() != 0 ? std::move(server) : nullptr;
}

// 12. 60 accounts that have logged on before (each from an address of a /24 of its own) cycle
// their sessions: after 30 s, first log-ons of new users, each from a new /24, and log-ons of
// users who logged on before the cycling began, each from its known address.
void KnownAccountsCycling(const std::string &root, const std::string &filter)
{
    const char *what = "60 known accounts cycling: new users' first log-ons";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    const std::vector<std::string> names = AccountNames("user", 60), sources = ClientAddresses(60, 90, true);
    const std::vector<std::string> known = ClientAddresses(5, 110, true), fresh = ClientAddresses(5, 120, true);
    auto server = ServerWithUsers(root, "known-cycling", names, known);
    std::unique_ptr<RawPeer> once;
    bool ok = server != nullptr;
    for (size_t i = 0; ok && i < names.size(); ++i)
        ok = LogOnAs(server->Port(), sources[i], names[i], &once);
    once.reset();
    if (!ok) {
        Row(what, "SET-UP FAILED", ">= 4 of 5", false);
        return;
    }
    Cyclers clients(server->Port(), names, sources);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    int new_in = 0, known_in = 0;
    const std::string newcomers = FiveLogOns(server->Port(), "new", fresh, &new_in);
    const std::string known_users = FiveLogOns(server->Port(), "known", known, &known_in);
    const double seconds = clients.Seconds();
    server.reset();
    clients.Stop();
    int least = 0, most = 0;
    const int sessions = clients.Sessions(&least, &most);
    char value[160];
    std::snprintf(value, sizeof value, "%s (%.0f log-ons/min)", newcomers.c_str(), sessions * 60 / seconds);
    Row(what, value, ">= 4 of 5", new_in >= 4);
    Row("  the same: users from their known addresses", known_users, "5 of 5", known_in == 5);
}

// 13. 100 peers that each send one log-on of a random unknown name with a wrong password, every
// connection from a new /24, and close once it is sent or once it is answered: new users' first
// log-ons each from a new /24, and users who logged on before, each from its known address.
void RandomNamesFromNewNetworks(const std::string &root, const std::string &filter)
{
    const struct
    {
        bool leave;
        const char *what;
    } rows[] = {
        {true, "100 peers leaving random names, each from a new /24: new users"},
        {false, "100 peers awaiting random names' answers, each from a new /24: new users"},
    };
    for (const auto &r : rows) {
        if (!filter.empty() && std::string(r.what).find(filter) == std::string::npos)
            continue;
        const std::vector<std::string> known = ClientAddresses(5, 110, true), fresh = ClientAddresses(5, 120, true);
        auto server = ServerWithUsers(root, "random-names", {}, known);
        if (!server) {
            Row(r.what, "SET-UP FAILED", ">= 4 of 5", false);
            continue;
        }
        PeerFlood::Options options{100, ""};
        options.leave = r.leave;
        PeerFlood flood(server->Port(), ClientAddresses(30000, 130, true), PeerFlood::Kind::LOGON, options);
        flood.WaitOpened(600);
        const auto begun = Clock::now();
        const long opened = flood.Opened();
        int new_in = 0, known_in = 0;
        const std::string newcomers = FiveLogOns(server->Port(), "new", fresh, &new_in);
        const std::string known_users = FiveLogOns(server->Port(), "known", known, &known_in);
        char value[160];
        std::snprintf(value, sizeof value, "%s (%.0f peer connections a second)", newcomers.c_str(),
                      (flood.Opened() - opened) / std::max(1.0, SecondsSince(begun)));
        Row(r.what, value, ">= 4 of 5", new_in >= 4);
        Row("  the same: users from their known addresses", known_users, "5 of 5", known_in == 5);
    }
}

// 14. Accounts logging on at one moment, each from an address of its own: 40 that have never
// logged on, and 80 that have, at once after a restart of the server (more than the slots: those
// turned away try again a second later). The last one in, within the log-on time-out.
void AccountsAtOnce(const std::string &root, const std::string &filter)
{
    const struct
    {
        int accounts;
        bool restart;
        const char *what;
    } rows[] = {
        {40, false, "40 accounts logging on at one moment: the last"},
        {80, true, "80 accounts logging on again after a restart: the last"},
    };
    for (const auto &r : rows) {
        if (!filter.empty() && std::string(r.what).find(filter) == std::string::npos)
            continue;
        const std::string config = root + "/at-once";
        const std::vector<std::string> names = AccountNames("user", r.accounts);
        const std::vector<std::string> sources = ClientAddresses(r.accounts, 90, true);
        if (!ManyAccountsConfig(config, names))
            return;
        auto server = std::make_unique<Server>(config, root + "/at-once.log");
        bool ok = server->Port() != 0;
        if (ok && r.restart) {
            std::unique_ptr<RawPeer> once;
            for (int i = 0; ok && i < r.accounts; ++i)
                ok = LogOnAs(server->Port(), sources[i], names[i], &once);
            server.reset();
            server = std::make_unique<Server>(config, root + "/at-once.log");
            ok = server->Port() != 0;
        }
        if (!ok) {
            Row(r.what, "SET-UP FAILED", "all in 30 s", false);
            continue;
        }
        std::vector<double> took(names.size(), -1);
        std::vector<std::thread> clients;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        for (size_t i = 0; i < names.size(); ++i)
            clients.emplace_back([&, i] {
                ++ready;
                go.wait(false);
                // Tried again a second after a log-on that did not get in, for up to a minute.
                const auto begin = Clock::now();
                std::unique_ptr<RawPeer> peer;
                while (Clock::now() - begin < std::chrono::seconds(60)) {
                    if (LogOnAs(server->Port(), sources[i], names[i], &peer)) {
                        took[i] = SecondsSince(begin);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            });
        while (ready.load() < r.accounts)
            std::this_thread::yield();
        go = true;
        go.notify_all();
        for (std::thread &t : clients)
            t.join();
        const int in = static_cast<int>(std::count_if(took.begin(), took.end(), [](double t) { return t >= 0; }));
        const double last = *std::max_element(took.begin(), took.end());
        char value[96];
        std::snprintf(value, sizeof value, "%d of %d in, the last after %.1f s", in, r.accounts, last);
        Row(r.what, value, "all in 30 s", in == r.accounts && last <= 30);
    }
}

// 15. One account's 16 sessions listing a directory of 20,000 files again and again, beside 40
// other accounts that each log on once from an address of its own and then, once all have, ask
// GetStatus again and again for 20 s: their slowest log-on and the requests answered, beside the
// same without the busy account.
void BusyAccount(const std::string &root, const std::string &filter)
{
    const char *what = "one account's 16 sessions listing: 40 others' requests";
    if (!filter.empty() && std::string(what).find(filter) == std::string::npos)
        return;
    const std::string config = root + "/busy", tree = root + "/busy-tree";
    std::vector<std::string> names = AccountNames("user", 40);
    names.push_back("busy");
    if (!ManyAccountsConfig(config, names))
        return;
    fs::create_directories(tree + "/big");
    for (int i = 0; i < 20000; ++i)
        std::ofstream(tree + "/big/file" + std::to_string(i));
    // The busy account's sessions come from the client's one address.
    std::ofstream(config + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\nF\tAllowedTree\t" << tree
                                          << "\nF\tMaxConnectionsPerAddress\t16\nE\n";
    const std::vector<std::string> sources = ClientAddresses(40, 90, true);
    // The slowest log-on of the 40 and the requests answered in 20 s, with or without the busy one.
    std::atomic<long> listings{0};
    auto measure = [&](bool busy, double *slowest) {
        Server server(config, root + "/busy.log");
        std::atomic<bool> stop{false};
        std::vector<std::thread> listers;
        // Each listing's reply is read and dropped: the clients' own work stays small.
        for (int i = 0; busy && i < 16; ++i)
            listers.emplace_back([&] {
                std::unique_ptr<RawPeer> peer;
                if (!LogOnAs(server.Port(), "127.0.0.1", "busy", &peer, &stop))
                    return;
                for (KLT_U32 n = 2; !stop.load(); ++n) {
                    KLT_NetMessage list;
                    list.Init("GetDirectory");
                    list.SetControlCode(KLT_NET_CODE_COMMAND);
                    list.SetSequence(n);
                    list.GetData()->AddField("Path", (tree + "/big").c_str(), 0);
                    list.GetData()->AddField("Filter", "*", 0);
                    for (const char *field : {"Flags", "Level", "UpdateAttributes"})
                        list.GetData()->AddField(field, KLT_U32(0), 0);
                    if (!peer->Send(RawPeer::Encode(list)) || !peer->Skip(&stop))
                        break;
                    ++listings;
                }
            });
        if (busy)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        // Each logs on, then, once all have, asks for 20 s.
        std::atomic<long> answered{0};
        std::atomic<bool> counting{false};
        std::atomic<int> in{0};
        std::vector<double> took(sources.size(), 60);
        std::vector<std::thread> users;
        for (size_t i = 0; i < sources.size(); ++i)
            users.emplace_back([&, i] {
                const auto begin = Clock::now();
                std::unique_ptr<RawPeer> peer;
                while (!stop.load() && !LogOnAs(server.Port(), sources[i], names[i], &peer, &stop))
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                took[i] = SecondsSince(begin);
                ++in;
                KLT_NetMessage reply;
                for (KLT_U32 n = 2; !stop.load(); ++n) {
                    KLT_NetMessage status;
                    status.Init("GetStatus");
                    status.SetControlCode(KLT_NET_CODE_COMMAND);
                    status.SetSequence(n);
                    if (!peer->Send(RawPeer::Encode(status)) || !peer->Read(&reply, &stop))
                        break;
                    answered += counting.load() ? 1 : 0;
                }
            });
        for (auto deadline = Clock::now() + std::chrono::seconds(60);
             in.load() < static_cast<int>(sources.size()) && Clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        counting = true;
        std::this_thread::sleep_for(std::chrono::seconds(20));
        counting = false;
        stop = true;
        for (std::thread &t : users)
            t.join();
        for (std::thread &t : listers)
            t.join();
        *slowest = *std::max_element(took.begin(), took.end());
        return answered.load();
    };
    double quiet_slowest = 0, busy_slowest = 0;
    const long quiet = measure(false, &quiet_slowest), busy = measure(true, &busy_slowest);
    char value[160];
    std::snprintf(value, sizeof value, "%ld answered (%ld alone, %+.0f%%); slowest log-on %.1f s (%.1f s); %ld listings",
                  busy, quiet, 100.0 * (busy - quiet) / std::max(1L, quiet), busy_slowest, quiet_slowest,
                  listings.load());
    Row(what, value, "within -25%", busy >= quiet * 3 / 4);
}

// 11-15, in a network namespace of their own.
void ManyAccounts(const std::string &root, const std::string &filter)
{
    if (!OwnIpv6Range()) {
        Row("many accounts", "not run: no network namespace", "", false);
        return;
    }
    CyclingAccounts(root, filter);
    KnownAccountsCycling(root, filter);
    RandomNamesFromNewNetworks(root, filter);
    AccountsAtOnce(root, filter);
    BusyAccount(root, filter);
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
        const std::string filter = argc > 2 ? argv[2] : "";
        LimiterRow(filter);
        AccountHogs(root, filter);
        StandingHogs(root, filter);
        WaitingAccounts(root, filter);
        TricklingUploads(root, filter);
        ViewHoard(root, filter);
        SourceFloods(root, filter);
        Probes(root, filter);
        ManyAccounts(root, filter);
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
    LimiterRow("");
    AccountHogs(root, "");
    StandingHogs(root, "");
    WaitingAccounts(root, "");
    TricklingUploads(root, "");
    ViewHoard(root, "");
    SourceFloods(root, "");
    ManyAccounts(root, "");
    fs::remove_all(root);
    return 0;
}
