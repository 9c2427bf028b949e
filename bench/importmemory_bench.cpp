// Report files that cost far more memory to check than they weigh, imported into orvserver by
// many sessions at once, at its default settings but for MaxReportMemory of 1 GiB (by default
// half of the physical memory), over loopback, with the server's memory read from
// /proc/<pid>/status (VmHWM after a reset through clear_refs):
//   1. for reference: the server idle with 16 sessions of `store` accounts logged on (two per
//      account; all from 127.0.0.1, which MaxConnectionsPerAddress 32 lets hold them), and the
//      peak of one log-on's password check over it;
//   2. the 16 sessions import at once an uploaded report of 1.3 MB whose one directory holds
//      100,000 names of 2,500 bytes (250 MB decoded; a check holds a directory's names to find
//      repeats), while another user logs on: the server's peak (goal at most idle + budget +
//      one password check), what the imports got, and how long the log-on took (goal 10 s);
//   3. the same with reports whose user list holds 500,000 users (a 14 MB file);
//   4. 2 again with the report images sent in AddReportObj requests;
//   5. a report of ENTRIES entries imported alone: goal stored.
//
//   importmemory_bench [ENTRIES]   default 2000000
#include "KLT_NetMessage.h"
#include "KLT_ServerAccounts.h"
#include "KLT_SizeReport.h"
#include "orvserver_bench.h"
#include "orvserver_peers.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace orvbench;

namespace {

constexpr int kAccounts = 8;
constexpr int kSessions = 16;
// The report memory budget the server is given (MaxReportMemory; by default half of the
// physical memory, which 16 such imports would pass only on a small machine).
constexpr KLT_U64 kBudget = 1ull << 30;

void PutVar(std::string &out, KLT_U64 v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void PutU32(std::string &out, KLT_U32 v)
{
    out.append(reinterpret_cast<const char *>(&v), 4);
}

void PutU64(std::string &out, KLT_U64 v)
{
    out.append(reinterpret_cast<const char *>(&v), 8);
}

void PutNode(std::string &out, KLT_U64 id, KLT_U64 files, KLT_U64 dirs, KLT_U64 items)
{
    for (KLT_U64 v : {id, KLT_U64(0), files, dirs, files, KLT_U64(0), KLT_U64(0), KLT_U64(0), KLT_U64(0), KLT_U64(0),
                      items})
        PutVar(out, v);
}

std::string SectionHeader(KLT_U32 type, KLT_U32 encoding, KLT_U64 stored, KLT_U64 raw, KLT_U64 hash)
{
    std::string b;
    PutU32(b, type);
    PutU32(b, encoding);
    PutU64(b, stored);
    PutU64(b, raw);
    PutU64(b, hash);
    return b;
}

// A report file whose user list holds `users` owners with empty names and whose one input
// directory holds `files` files named by `name_length` bytes each (at least 24; alike but for
// their last 24), written section by section so that this process never holds the tree.
bool WriteCrafted(const std::string &path, KLT_U32 users, KLT_U32 files, size_t name_length, KLT_U64 time)
{
    KLT_SizeReport head(nullptr, nullptr, nullptr);
    head.SetReportStatus(1);
    head.SetAbsTime(time);
    head.SetHostName("bench");
    head.SetDate("2026/01/01");
    head.SetTime("00:00:00");
    head.SetLabel("crafted");
    head.SetTotalDirs(1);
    head.SetTotalFiles(files);
    std::string image;
    KLT_U32 error = 0;
    if (!head.SaveToBuffer(&image, &error))
        return false;
    // The file header and the record as saved; the user list replaced; the extras as saved.
    size_t at = 32;
    KLT_U64 stored = 0;
    std::memcpy(&stored, image.data() + at + 8, 8);
    const size_t record_end = at + 32 + stored;
    std::memcpy(&stored, image.data() + record_end + 8, 8);
    const size_t users_end = record_end + 32 + stored;
    std::memcpy(&stored, image.data() + users_end + 8, 8);
    const size_t extras_end = users_end + 32 + stored;
    std::string out = image.substr(0, record_end);
    std::string list;
    PutU32(list, 0);
    PutU32(list, users + 1);
    PutU32(list, users);
    for (KLT_U32 u = 0; u < users; ++u) {
        PutU32(list, u + 1);
        PutU32(list, 0); // item name
        PutU32(list, 0); // user name
        PutU32(list, u + 1);
        PutU32(list, 0);
        PutU64(list, 0);
    }
    out += SectionHeader(2, 0, list.size(), list.size(), XXH64(list.data(), list.size(), 0));
    out += list;
    out += image.substr(users_end, extras_end - users_end);

    // The tree: an input directory and its files.
    std::string tree;
    PutNode(tree, 0, 0, 1, 1);
    tree += std::string{29, 2, '/', 'b'};
    for (KLT_U64 v : {0, 0, 0, 0, 0, 1})
        PutVar(tree, v);
    PutNode(tree, 1, files, 0, files);
    std::string name(name_length, 'n');
    // Each name ends in 24 random hex digits, which keeps the tree within the loader's
    // 256-fold expansion.
    char digits[32];
    KLT_U64 x = 88172645463325252ull;
    for (KLT_U32 n = 0; n < files; ++n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const KLT_U64 y = x * 0x9E3779B97F4A7C15ull;
        std::snprintf(digits, sizeof digits, "%08x%016" PRIx64, n, y);
        std::memcpy(name.data() + name_length - 24, digits, 24);
        tree.push_back(28);
        PutVar(tree, name_length);
        tree += name;
        for (KLT_U64 v : {0, 0, 0, 0, 0, 1})
            PutVar(tree, v);
    }
    std::string packed(ZSTD_compressBound(tree.size()), '\0');
    const size_t size = ZSTD_compress(packed.data(), packed.size(), tree.data(), tree.size(), 19);
    if (ZSTD_isError(size))
        return false;
    packed.resize(size);
    out += SectionHeader(4, 1, packed.size(), tree.size(), XXH64(packed.data(), packed.size(), 0));
    out += packed;
    std::FILE *f = std::fopen(path.c_str(), "wbe");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

struct Outcome
{
    std::atomic<int> stored{0}, refused{0}, failed{0};
    std::string Text() const
    {
        char b[64];
        std::snprintf(b, sizeof b, "%d stored, %d ERR, %d failed", stored.load(), refused.load(), failed.load());
        return b;
    }
};

// A request frame of AddReportObj that carries the file image.
std::string AddReportFrame(const std::string &image, KLT_U32 sequence)
{
    KLT_NetMessage m;
    m.Init("AddReportObj");
    m.SetControlCode(KLT_NET_CODE_COMMAND);
    m.SetSequence(sequence);
    m.GetData()->AddField("ReportsMode", KLT_U32(0), 0);
    KLT_SizeReport none(nullptr, nullptr, nullptr);
    none.Save(m.GetData()->AddConfigObj("ReportObj"), image);
    return RawPeer::Encode(m);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The server's refusal lines, upload names made alike, counted: the six most frequent.
static void PrintRefusals(const std::string &log)
{
    std::ifstream in(log);
    std::map<std::string, int> counts;
    static const std::regex upload("upload_[0-9_]+");
    for (std::string line; std::getline(in, line);)
        if (line.find("refused") != std::string::npos)
            ++counts[std::regex_replace(line, upload, "upload")];
    std::vector<std::pair<int, std::string>> rows;
    for (const auto &[line, n] : counts)
        rows.emplace_back(n, line);
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = 0; i < rows.size() && i < 6; ++i)
        std::printf("%7d %s\n", rows[i].first, rows[i].second.c_str());
}

int main(int argc, char **argv)
{
    const KLT_U32 entries = argc > 1 ? static_cast<KLT_U32>(std::strtoul(argv[1], nullptr, 10)) : 2000000;
    KLT_SetReportEcho(false);
    char tmpl[] = "/tmp/importmemory-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string config = root + "/server";
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
    // The clients all come from 127.0.0.1, which may hold them all.
    std::ofstream(config + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\nF\tMaxReportMemory\t" << kBudget
                                          << "\nF\tMaxConnectionsPerAddress\t32\nF\tConnectBurst\t64\nE\n";
    {
        // Accounts hashed at the default strength.
        KLT_ServerAccounts accounts(config + "/accounts", "interactive");
        bool ok = accounts.Load() && accounts.AddUser("admin", "bench password", KLT_PERM_ALL, nullptr);
        for (int i = 0; i < kAccounts && ok; ++i)
            ok = accounts.AddUser(("writer" + std::to_string(i)).c_str(), "bench password", KLT_PERM_STORE, nullptr);
        if (!ok) {
            std::fprintf(stderr, "cannot make the accounts\n");
            return 1;
        }
    }
    // Each session's own file (the record's time tells them apart).
    std::vector<std::string> names_files, users_files;
    bool made = MakeReport(root + "/honest.msr", entries, true);
    for (int i = 0; i < kSessions && made; ++i) {
        names_files.push_back(root + "/names" + std::to_string(i) + ".msr");
        users_files.push_back(root + "/users" + std::to_string(i) + ".msr");
        made = WriteCrafted(names_files.back(), 0, 100000, 2500, 1000 + i) &&
               WriteCrafted(users_files.back(), 500000, 1, 32, 2000 + i);
    }
    if (!made) {
        std::fprintf(stderr, "cannot make the reports\n");
        return 1;
    }
    Server server(config, root + "/server.log");
    if (server.Port() == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const pid_t pid = server.Pid();
    std::printf("report imports on orvserver at its default settings, MaxReportMemory %.0f MiB\n\n",
                kBudget / 1048576.0);
    Header();

    std::vector<std::unique_ptr<KLT_OrvandiInterface>> clients;
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(Connect(server.Port(), ("writer" + std::to_string(i / 2 % kAccounts)).c_str(),
                                  "bench password"));
        if (!clients.back()) {
            std::fprintf(stderr, "cannot log on the sessions\n");
            return 1;
        }
        clients.back()->SetReplyTimeout(600000);
    }
    Connect(server.Port(), "admin", "bench password").reset();
    const long idle = StatusKiB(pid, "VmRSS");
    ResetPeak(pid);
    Connect(server.Port(), "admin", "bench password").reset();
    const long check = std::max(0L, StatusKiB(pid, "VmHWM") - idle);
    const long goal = idle + static_cast<long>(kBudget >> 10) + check;
    char value[128], label[128];
    std::snprintf(value, sizeof value, "idle %s, a log-on's check %s", Mb(idle).c_str(), Mb(check).c_str());
    Row("server with 16 store sessions logged on", value, "(reference)", true);

    // All sessions at once, and a log-on meanwhile.
    auto attack = [&](const char *what, const std::function<int(int)> &one) {
        Outcome got;
        ResetPeak(pid);
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i)
            threads.emplace_back([&, i] {
                const int r = one(i);
                ++(r > 0 ? got.stored : r == 0 ? got.refused : got.failed);
            });
        LogOnMeanwhile logon(server.Port());
        for (auto &t : threads)
            t.join();
        const double seconds = SecondsSince(start), logon_seconds = logon.Wait();
        const long peak = StatusKiB(pid, "VmHWM");
        std::snprintf(label, sizeof label, "16 %s at once: server peak", what);
        std::snprintf(value, sizeof value, "%s, %.1f s (%s)", Mb(peak).c_str(), seconds, got.Text().c_str());
        Row(label, value, "<= idle+budget", peak <= goal);
        std::snprintf(value, sizeof value, "%.2f s", logon_seconds);
        Row("a log-on meanwhile", value, "<= 10 s", logon_seconds >= 0 && logon_seconds <= 10);
    };
    // 1 stored, 0 refused (ERR), -1 failed otherwise.
    auto import = [&](const std::vector<std::string> &files) {
        return [&](int i) {
            std::string name;
            if (!Upload(clients[i].get(), files[i], &name))
                return -1;
            KLT_U32 status = 0, id = 0;
            return clients[i]->ImportReport(0, name.c_str(), &status, &id) ? 1 : 0;
        };
    };
    attack("imports of 100,000 names of 2,500 bytes in one directory (1.3 MB)", import(names_files));
    attack("imports of 500,000 users (14 MB)", import(users_files));

    // The same images in AddReportObj requests, over raw sessions of their own.
    {
        std::vector<std::unique_ptr<RawPeer>> peers;
        clients.clear(); // their slots for the raw sessions
        for (int i = 0; i < kSessions; ++i) {
            const std::string user = "writer" + std::to_string(i / 2 % kAccounts);
            auto peer = std::make_unique<RawPeer>(server.Port());
            KLT_NetMessage reply;
            if (!peer->Hello() || !peer->Send(peer->LogOnFrame(user.c_str(), "bench password", 1)) ||
                !peer->Read(&reply) || std::string(reply.GetCommandName()) != "OK") {
                std::fprintf(stderr, "cannot log on the sessions\n");
                return 1;
            }
            peers.push_back(std::move(peer));
        }
        std::vector<std::string> frames;
        for (int i = 0; i < kSessions; ++i)
            frames.push_back(AddReportFrame(ReadFile(names_files[i]), 2));
        attack("AddReportObj of the names' report", [&](int i) {
            KLT_NetMessage reply;
            if (!peers[i]->Send(frames[i]) || !peers[i]->Read(&reply))
                return -1;
            return std::string(reply.GetCommandName()) == "OK" ? 1 : 0;
        });
    }

    // An honest large report alone.
    {
        auto writer = Connect(server.Port(), "admin", "bench password");
        std::string name;
        KLT_U32 status = 0, id = 0;
        const long before = StatusKiB(pid, "VmRSS");
        ResetPeak(pid);
        const auto start = Clock::now();
        bool ok = writer && (writer->SetReplyTimeout(600000), Upload(writer.get(), root + "/honest.msr", &name)) &&
                  writer->ImportReport(0, name.c_str(), &status, &id);
        std::snprintf(label, sizeof label, "import of a report of %u entries alone", entries);
        std::snprintf(value, sizeof value, "%s, %.1f s, peak +%s", ok ? "stored" : "REFUSED", SecondsSince(start),
                      Mb(StatusKiB(pid, "VmHWM") - before).c_str());
        Row(label, value, "stored", ok);
    }
    std::printf("\nthe server's refusals:\n");
    std::fflush(stdout);
    PrintRefusals(root + "/server.log");
    fs::remove_all(root);
    return 0;
}
