// Request frames of logged-on sessions on orvserver at its default settings (default hash
// strength, limits and request memory budget), over loopback, with the server's memory read from
// /proc/<pid>/status (VmHWM after a reset through clear_refs):
//   1. for reference: the server idle with every session below logged on, and the peak of one
//      log-on's password check over it;
//   2. 16 sessions of `read` accounts (two per account, two per address) send a GetStatus
//      carrying 900,000 fields (about 60 MB) at once, while another user logs on: the server's
//      peak (goal at most idle + budget + one password check) and how long the log-on took
//      (goal within 10 s), and what the sessions got;
//   3. 8 such sessions send all but the last byte of a 63 MiB GetStatus frame and hold it, while
//      another user logs on: the same goals, measured once the server's memory stands still;
//   4. 2 and 3 again with sessions of `store` accounts sending AddReportObj, whose request
//      carries an object and may be large;
//   5. a report of ENTRIES entries stored through AddReportObj (an honest large request) alone:
//      goal stored;
//   6. 16 sessions of `read` accounts ask at once for the listing of one directory of 200,000
//      files (GetDirectory, a reply that grows with the directory), while another user logs on:
//      the same goals, and what the sessions got.
//   7. one account's 4 sessions hold what they may of the budget, while a session of another
//      `read` account lists a directory of 20,000 files 10 times: goal every listing served (a
//      listing of 200,000 files is more than a reply may carry). The sessions send
//      the header of a request announcing 64 MiB and one byte (a `read` account: of
//      SetCustomRulesObj, which it may not run, and of LoginEx2; a `store` account: of
//      AddReportObj), or all but the last byte of an AddReportObj of 63 MiB.
//
//   requestmemory_bench [ENTRIES]   default 2000000
#include "KLT_Directory.h"
#include "KLT_OrvandiInterface.h"
#include "KLT_ServerAccounts.h"
#include "KLT_SizeReport.h"
#include "orvserver_bench.h"
#include "orvserver_peers.h"

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace orvbench;

namespace {

// The default request memory budget: four times the default MaxFrame.
constexpr long kBudgetKiB = 4 * (64 << 10);
constexpr int kAccounts = 8;
constexpr int kListedFiles = 200000;
constexpr int kFewerFiles = 20000;

// A request frame of the command: GetStatus with the fields in its data object, or AddReportObj
// with them inside its object ReportObj.
std::string Frame(bool store, KLT_U32 fields, size_t value_size)
{
    KLT_NetMessage m;
    m.Init(store ? "AddReportObj" : "GetStatus");
    m.SetControlCode(KLT_NET_CODE_COMMAND);
    KLT_ConfigObj *into = m.GetData();
    if (store) {
        into->AddField("ReportsMode", KLT_U32(0), 0);
        into = into->AddConfigObj("ReportObj");
    }
    const std::string value(value_size, 'v');
    char name[32];
    for (KLT_U32 f = 0; f < fields; ++f) {
        std::snprintf(name, sizeof name, "Field%06u", f);
        into->AddField(name, value.c_str(), 0);
    }
    return RawPeer::Encode(m);
}

void SetSequence(std::string *frame, KLT_U32 sequence)
{
    for (int i = 0; i < 4; ++i)
        (*frame)[20 + i] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
}

// Logged-on raw sessions, two per account and two per address (127.0.0.2, ...).
std::vector<std::unique_ptr<RawPeer>> Sessions(unsigned short port, int count, const char *prefix)
{
    std::vector<std::unique_ptr<RawPeer>> sessions;
    for (int i = 0; i < count; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i / 2);
        const std::string user = std::string(prefix) + std::to_string(i / 2 % kAccounts);
        auto peer = std::make_unique<RawPeer>(port, source.c_str());
        KLT_NetMessage reply;
        if (!peer->Hello() || !peer->Send(peer->LogOnFrame(user.c_str(), "bench password", 1)) ||
            !peer->Read(&reply) || std::string(reply.GetCommandName()) != "OK")
            return {};
        sessions.push_back(std::move(peer));
    }
    return sessions;
}

// Waits until the server's resident size has stood still (within 1 MiB) for 2 s; the last size.
long SettledKiB(pid_t pid)
{
    long last = -1, now = StatusKiB(pid, "VmRSS");
    for (int still = 0; still < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        last = now;
        now = StatusKiB(pid, "VmRSS");
        still = std::labs(now - last) < 1024 ? still + 1 : 0;
    }
    return now;
}

struct Outcome
{
    int ok = 0, err = 0, closed = 0;
    std::string Text() const
    {
        char b[64];
        std::snprintf(b, sizeof b, "%d OK, %d ERR, %d closed", ok, err, closed);
        return b;
    }
};

// Every session sends the frame at once and reads its answer.
Outcome SendAll(std::vector<std::unique_ptr<RawPeer>> &sessions, const std::string &frame)
{
    std::atomic<int> ok{0}, err{0}, closed{0};
    std::vector<std::thread> threads;
    for (auto &s : sessions)
        threads.emplace_back([&, peer = s.get()] {
            std::string mine = frame;
            SetSequence(&mine, 2);
            KLT_NetMessage reply;
            if (!peer->Send(mine) || !peer->Read(&reply))
                ++closed;
            else if (std::string(reply.GetCommandName()) == "ERR")
                ++err;
            else
                ++ok;
        });
    for (auto &t : threads)
        t.join();
    return {ok.load(), err.load(), closed.load()};
}

// The server's resident size once settled with the sessions logged on, and the peak of one
// log-on's password check over it.
struct Reference
{
    long idle = 0, check = 0;
    // What a peak may reach: the idle size, the budget and one password check.
    long Goal() const { return idle + kBudgetKiB + check; }
};

Reference Measure(unsigned short port, pid_t pid)
{
    Reference reference;
    Connect(port, "admin", "bench password").reset();
    reference.idle = SettledKiB(pid);
    ResetPeak(pid);
    Connect(port, "admin", "bench password").reset();
    reference.check = std::max(0L, StatusKiB(pid, "VmHWM") - reference.idle);
    return reference;
}

// Every session sends the frame at once while another user logs on: the rows of the server's
// peak (with what the sessions got) and of the log-on.
void AtOnce(std::vector<std::unique_ptr<RawPeer>> &sessions, const std::string &frame, const char *label,
            unsigned short port, pid_t pid, long goal)
{
    ResetPeak(pid);
    const auto start = Clock::now();
    Outcome got;
    std::thread attack([&] { got = SendAll(sessions, frame); });
    LogOnMeanwhile logon(port);
    attack.join();
    const double seconds = SecondsSince(start);
    const double logon_seconds = logon.Wait();
    const long peak = StatusKiB(pid, "VmHWM");
    char value[96];
    std::snprintf(value, sizeof value, "%s, %.1f s (%s)", Mb(peak).c_str(), seconds, got.Text().c_str());
    Row(label, value, "<= idle+budget", peak <= goal);
    std::snprintf(value, sizeof value, "%.2f s", logon_seconds);
    Row("a log-on meanwhile", value, "<= 10 s", logon_seconds >= 0 && logon_seconds <= 10);
}

// A directory of that many empty files, with names as long as a scan's usual ones.
bool MakeDirectory(const std::string &path, int files)
{
    std::error_code error;
    fs::create_directories(path, error);
    char name[64];
    for (int i = 0; i < files && !error; ++i) {
        std::snprintf(name, sizeof name, "/photo-2026-12-16-%07d.jpg", i);
        const int fd = ::open((path + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return !error;
}

// All but the last byte of the frame, or its header (announcing data of 64 MiB less the name,
// the most a frame may bring) and the first byte of its data.
std::string Held(std::string frame, bool header_only, const char *name)
{
    if (!header_only)
        return frame.substr(0, frame.size() - 1);
    const KLT_U32 announced = (64u << 20) - static_cast<KLT_U32>(std::strlen(name));
    frame = frame.substr(0, KLT_NET_HEADER_SIZE + std::strlen(name) + 1);
    for (int i = 0; i < 4; ++i)
        frame[16 + i] = static_cast<char>((announced >> (8 * i)) & 0xFF);
    return frame;
}

// Four sessions of the account send their frames and hold them; a session of another read
// account lists the directory 10 times meanwhile: the row of the listings served.
void ListingsBesideOneAccount(unsigned short port, const char *label, const char *user,
                              const std::vector<std::string> &frames, const std::string &listed)
{
    std::vector<std::unique_ptr<RawPeer>> held;
    for (size_t i = 0; i < frames.size(); ++i) {
        auto peer = std::make_unique<RawPeer>(port, ("127.0.1." + std::to_string(2 + i)).c_str());
        KLT_NetMessage reply;
        if (!peer->Hello() || !peer->Send(peer->LogOnFrame(user, "bench password", 1)) || !peer->Read(&reply) ||
            std::string(reply.GetCommandName()) != "OK") {
            std::fprintf(stderr, "cannot log on the sessions\n");
            return;
        }
        held.push_back(std::move(peer));
    }
    std::vector<std::thread> senders;
    for (size_t i = 0; i < frames.size(); ++i)
        senders.emplace_back([&, i] { held[i]->Send(frames[i]); });
    for (auto &t : senders)
        t.join();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the server has read what came
    auto lister = Connect(port, "reader7", "bench password");
    int served = 0;
    for (int i = 0; i < 10 && lister; ++i) {
        KLT_Directory dir;
        KLT_U32 error = 0;
        served += lister->GetDirectory(listed.c_str(), "*", 0, 0, 0, &error, &dir) ? 1 : 0;
    }
    char value[96];
    std::snprintf(value, sizeof value, "%d of 10 served", served);
    Row(label, value, "all served", served == 10);
}

std::string DirectoryFrame(const std::string &path)
{
    KLT_NetMessage m;
    m.Init("GetDirectory");
    m.SetControlCode(KLT_NET_CODE_COMMAND);
    KLT_ConfigObj *d = m.GetData();
    d->AddField("Path", path.c_str(), 0);
    d->AddField("Filter", "*", 0);
    d->AddField("Flags", KLT_U32(0), 0);
    d->AddField("Level", KLT_U32(0), 0);
    d->AddField("UpdateAttributes", KLT_U32(0), 0);
    return RawPeer::Encode(m);
}

} // namespace

int main(int argc, char **argv)
{
    const KLT_U32 entries = argc > 1 ? static_cast<KLT_U32>(std::strtoul(argv[1], nullptr, 10)) : 2000000;
    KLT_SetReportEcho(false);
    char tmpl[] = "/tmp/requestmemory-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string config = root + "/server";
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
    {
        // Accounts hashed at the default strength; server.cfg holds no setting.
        KLT_ServerAccounts accounts(config + "/accounts", "interactive");
        bool ok = accounts.Load() && accounts.AddUser("admin", "bench password", KLT_PERM_ALL, nullptr);
        for (int i = 0; i < kAccounts && ok; ++i)
            ok = accounts.AddUser(("reader" + std::to_string(i)).c_str(), "bench password", KLT_PERM_READ, nullptr) &&
                 accounts.AddUser(("writer" + std::to_string(i)).c_str(), "bench password", KLT_PERM_STORE, nullptr);
        if (!ok) {
            std::fprintf(stderr, "cannot make the accounts\n");
            return 1;
        }
    }
    // The listed directory lies in the server user's home, the default allowed tree.
    const std::string listed = root + "/home/many";
    if (!MakeDirectory(listed, kListedFiles)) {
        std::fprintf(stderr, "cannot make the directory\n");
        return 1;
    }
    const std::string fewer = root + "/home/fewer";
    if (!MakeDirectory(fewer, kFewerFiles)) {
        std::fprintf(stderr, "cannot make the directory\n");
        return 1;
    }
    ::setenv("HOME", (root + "/home").c_str(), 1);
    const std::string report_path = root + "/honest.msr";
    if (!MakeReport(report_path, entries, true)) {
        std::fprintf(stderr, "cannot make the report\n");
        return 1;
    }
    Server server(config, root + "/server.log");
    if (server.Port() == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const pid_t pid = server.Pid();
    std::printf("request memory of logged-on sessions on orvserver at its default settings "
                "(request memory budget %ld MiB)\n\n",
                kBudgetKiB >> 10);
    Header();

    const std::string status_frame = Frame(false, 900000, 50), store_frame = Frame(true, 900000, 50);
    // All but the last byte of a frame of 63 MiB.
    const std::string status_held = Frame(false, 1, (63u << 20) - 64).substr(0, (63u << 20) - 1);
    const std::string store_held = Frame(true, 1, (63u << 20) - 96).substr(0, (63u << 20) - 1);

    for (bool store : {false, true}) {
        const char *prefix = store ? "writer" : "reader";
        auto many = Sessions(server.Port(), 16, prefix);
        if (many.empty()) {
            std::fprintf(stderr, "cannot log on the sessions\n");
            return 1;
        }
        // 1. Idle, and one log-on's password check.
        const Reference reference = Measure(server.Port(), pid);
        const long goal = reference.Goal();
        char value[96], label[96];
        std::snprintf(value, sizeof value, "idle %s, a log-on's check %s", Mb(reference.idle).c_str(),
                      Mb(reference.check).c_str());
        Row(store ? "server with 16 store sessions logged on" : "server with 16 read sessions logged on", value,
            "(reference)", true);

        // 2. Sixteen requests of about 60 MB at once.
        std::snprintf(label, sizeof label, "16 %s of %.1f MB at once: server peak", store ? "AddReportObj" : "GetStatus",
                      (store ? store_frame : status_frame).size() / 1e6);
        AtOnce(many, store ? store_frame : status_frame, label, server.Port(), pid, goal);
        many.clear();

        // 3. Eight frames of 63 MiB held one byte short.
        {
            auto held = Sessions(server.Port(), 8, prefix);
            if (held.empty()) {
                std::fprintf(stderr, "cannot log on the sessions\n");
                return 1;
            }
            ResetPeak(pid);
            std::atomic<int> sent{0};
            std::vector<std::thread> threads;
            for (auto &s : held)
                threads.emplace_back([&, peer = s.get()] {
                    std::string mine = store ? store_held : status_held;
                    SetSequence(&mine, 2);
                    sent += peer->Send(mine) ? 1 : 0;
                });
            for (auto &t : threads)
                t.join();
            LogOnMeanwhile logon(server.Port());
            const long holding = SettledKiB(pid);
            const double logon_seconds = logon.Wait();
            const long peak = StatusKiB(pid, "VmHWM");
            std::snprintf(label, sizeof label, "8 %s of 63 MiB held 1 byte short: server peak",
                          store ? "AddReportObj" : "GetStatus");
            std::snprintf(value, sizeof value, "%s, holding %s (%d of 8 sent)", Mb(peak).c_str(), Mb(holding).c_str(),
                          sent.load());
            Row(label, value, "<= idle+budget", peak <= goal);
            std::snprintf(value, sizeof value, "%.2f s", logon_seconds);
            Row("a log-on meanwhile", value, "<= 10 s", logon_seconds >= 0 && logon_seconds <= 10);
        }
    }

    // 5. An honest large request alone.
    {
        auto writer = Connect(server.Port(), "admin", "bench password");
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_U32 error = 0, status = 0, id = 0;
        const KLT_U64 size = fs::file_size(report_path);
        bool ok = writer && report.Load(report_path.c_str(), 1, nullptr, &error);
        if (writer)
            writer->SetReplyTimeout(600000);
        const long idle = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        const auto start = Clock::now();
        ok = ok && writer->AddReport(0, &report, &status, &id);
        char value[96], label[96];
        std::snprintf(label, sizeof label, "AddReportObj of a report of %u entries", entries);
        std::snprintf(value, sizeof value, "%s, %.1f s, %.1f MB file, peak +%s", ok ? "stored" : "REFUSED",
                      SecondsSince(start), size / 1e6, Mb(StatusKiB(pid, "VmHWM") - idle).c_str());
        Row(label, value, "stored", ok);
    }

    // 6. Sixteen listings of a directory of 200,000 files at once.
    {
        auto many = Sessions(server.Port(), 16, "reader");
        if (many.empty()) {
            std::fprintf(stderr, "cannot log on the sessions\n");
            return 1;
        }
        char label[96];
        std::snprintf(label, sizeof label, "16 GetDirectory of %d files at once: server peak", kListedFiles);
        AtOnce(many, DirectoryFrame(listed), label, server.Port(), pid, Measure(server.Port(), pid).Goal());
    }

    // 7. One account's sessions hold what they may while another account lists.
    {
        auto header = [](const char *name) {
            KLT_NetMessage m;
            m.Init(name);
            m.SetControlCode(KLT_NET_CODE_COMMAND);
            m.SetSequence(2);
            return Held(RawPeer::Encode(m), true, name);
        };
        const std::string rules = header("SetCustomRulesObj"), logon = header("LoginEx2");
        std::string report = Frame(true, 1, 64);
        SetSequence(&report, 2);
        const std::string report_header = Held(report, true, "AddReportObj");
        std::string report_held = store_held;
        SetSequence(&report_held, 2);
        ListingsBesideOneAccount(server.Port(), "4 read sessions: headers of 64 MiB, listings of another",
                                 "reader0", {rules, rules, logon, logon}, fewer);
        ListingsBesideOneAccount(server.Port(), "4 store sessions: headers of 64 MiB, listings of another",
                                 "writer0", {report_header, report_header, report_header, report_header}, fewer);
        ListingsBesideOneAccount(server.Port(), "4 store sessions: 63 MiB held 1 byte short, listings",
                                 "writer1", {report_held, report_held, report_held, report_held}, fewer);
    }
    fs::remove_all(root);
    return 0;
}
