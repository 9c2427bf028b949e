// Reads of one large report on orvserver over loopback, with the server's memory read from
// /proc/<pid>/status (VmHWM after a reset through clear_refs):
//   1. two small report files whose records honestly claim FILES entries each (files of one-byte
//      names in directories of 64, a name once in its directory; the tree section decodes to
//      about 200 times its stored size) are
//      uploaded and imported;
//   2. one GetReportObj of the first: its time and the server's peak over the resident size
//      before it, while another user lists the reports again and again: the longest list
//      (goal at most 100 ms), beside the longest list while nothing is read;
//   3. three GetReportObj of the second at once: their time, the server's peak over the resident
//      size before them (goal within 1.2 times the peak of one read), and the longest list
//      meanwhile (goal at most 100 ms);
//   4. this client loading the first (GetReport) with a memory budget below what it takes:
//      refused, and the client's peak over its resident size before (goal under 64 MB); then
//      with its default budget (half of the physical memory): its time and peak;
//   5. on a server with a report memory budget of 512 MiB, a report of NAMES real-looking file
//      names in directories of 100 read by 1, 3 and 8 clients at once, then asked for by 16
//      clients that never read the reply: each time the server's peak, against the goal of its
//      idle size plus the budget.
//
//   reportread_bench [FILES [NAMES]]   defaults 5000000 (the attack as reported: 49999999) and
//                                      3500000
#include "orvserver_bench.h"

#include "KLT_Report.h"
#include "KLT_ServerAccounts.h"
#include "KLT_SizeReport.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#include <zstd.h>

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace fs = std::filesystem;
using namespace orvbench;

namespace {

void PutVar(std::string &out, KLT_U64 v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void PutNode(std::string &out, KLT_U64 id, KLT_U64 files, KLT_U64 dirs, KLT_U64 items)
{
    for (KLT_U64 v : {id, KLT_U64(0), files, dirs, files, KLT_U64(0), KLT_U64(0), KLT_U64(0), KLT_U64(0), KLT_U64(0),
                      items})
        PutVar(out, v);
}

// A report file of one directory holding directories of 64 files with one-byte names (each name
// once in its directory), entries in all, its record counting them. One file in 64 is a byte
// long, the others empty, which keeps the tree within the loader's 256-fold expansion. Written
// as the format says, entry by entry, so that this process never holds the tree.
bool WriteReport(const std::string &path, KLT_U64 entries, KLT_U64 time)
{
    KLT_SizeReport head(nullptr, nullptr, nullptr);
    head.SetReportStatus(1);
    head.SetAbsTime(time);
    head.SetHostName("bench");
    head.SetDate("2026/01/01");
    head.SetTime("00:00:00");
    head.SetLabel("reads");
    static const char kNames[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
    constexpr KLT_U64 kPer = sizeof kNames - 1;
    const KLT_U64 dirs = (entries - 1 + kPer) / (kPer + 1);
    const KLT_U64 files = entries - 1 - dirs;
    head.SetTotalDirs(static_cast<KLT_U32>(dirs + 1));
    head.SetTotalFiles(static_cast<KLT_U32>(files));
    std::string image;
    KLT_U32 error = 0;
    if (!head.SaveToBuffer(&image, &error))
        return false;
    size_t at = 32; // the file header, then the record, the users and the extras
    for (int i = 0; i < 3; ++i) {
        KLT_U64 stored = 0;
        std::memcpy(&stored, image.data() + at + 8, 8);
        at += 32 + stored;
    }
    image.resize(at + 32); // and the tree's header, written at the end
    FILE *f = std::fopen(path.c_str(), "wbe");
    if (!f)
        return false;
    std::fwrite(image.data(), 1, image.size(), f);
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 6);
    XXH64_state_t *hash = XXH64_createState();
    XXH64_reset(hash, 0);
    std::vector<char> out(ZSTD_CStreamOutSize());
    KLT_U64 stored = 0, raw = 0;
    bool ok = true;
    auto compress = [&](const std::string &chunk, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
        raw += chunk.size();
        for (;;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
            if (ZSTD_isError(left)) {
                ok = false;
                return;
            }
            XXH64_update(hash, out.data(), o.pos);
            stored += o.pos;
            ok = ok && std::fwrite(out.data(), 1, o.pos, f) == o.pos;
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
                return;
        }
    };
    std::string chunk;
    PutNode(chunk, 0, 0, 1, 1);
    chunk += std::string{29, 2, '/', 'b'}; // a directory, times and size on disk implied
    for (KLT_U64 v : {0, 0, 0, 0, 0, 1})    // size, seconds, rest, no owner, attributes, links
        PutVar(chunk, v);
    PutNode(chunk, 1, 0, dirs, dirs);
    KLT_U64 x = 88172645463325252ull, left = files;
    for (KLT_U64 d = 0; d < dirs && ok; ++d) {
        std::string dir; // the directory's index in the 64 name bytes
        for (KLT_U64 i = d; dir.empty() || i; i /= kPer)
            dir.push_back(kNames[i % kPer]);
        chunk += std::string{29, static_cast<char>(dir.size())} + dir + std::string{0, 0, 0, 0, 0, 1};
        const KLT_U64 here = std::min(kPer, left);
        left -= here;
        PutNode(chunk, d + 2, here, 0, here);
        for (KLT_U64 n = 0; n < here; ++n) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            chunk += std::string{28, 1, kNames[n], static_cast<char>(x % 64 == 0), 0, 0, 0, 0, 1};
        }
        if (chunk.size() >= (1u << 20)) {
            compress(chunk, ZSTD_e_continue);
            chunk.clear();
        }
    }
    compress(chunk, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    unsigned char b[32];
    const KLT_U32 type = 4, encoding = 1;
    const KLT_U64 digest = XXH64_digest(hash);
    XXH64_freeState(hash);
    std::memcpy(b, &type, 4);
    std::memcpy(b + 4, &encoding, 4);
    std::memcpy(b + 8, &stored, 8);
    std::memcpy(b + 16, &raw, 8);
    std::memcpy(b + 24, &digest, 8);
    ok = ok && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(b, 1, sizeof b, f) == sizeof b;
    return std::fclose(f) == 0 && ok;
}

// Writes a report file of files with real-looking names (photos, documents, build output and
// the like, with varied sizes and times) in directories of 100, entry by entry.
bool WriteNamedReport(const std::string &path, KLT_U64 files, KLT_U64 time)
{
    const KLT_U64 dirs = (files + 99) / 100;
    KLT_SizeReport head(nullptr, nullptr, nullptr);
    head.SetReportStatus(1);
    head.SetAbsTime(time);
    head.SetHostName("bench");
    head.SetDate("2026/01/01");
    head.SetTime("00:00:00");
    head.SetLabel("names");
    head.SetTotalDirs(static_cast<KLT_U32>(dirs + 1));
    head.SetTotalFiles(static_cast<KLT_U32>(files));
    std::string image;
    KLT_U32 error = 0;
    if (!head.SaveToBuffer(&image, &error))
        return false;
    size_t at = 32;
    for (int i = 0; i < 3; ++i) {
        KLT_U64 stored = 0;
        std::memcpy(&stored, image.data() + at + 8, 8);
        at += 32 + stored;
    }
    image.resize(at + 32);
    FILE *f = std::fopen(path.c_str(), "wbe");
    if (!f)
        return false;
    std::fwrite(image.data(), 1, image.size(), f);
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 6);
    XXH64_state_t *hash = XXH64_createState();
    XXH64_reset(hash, 0);
    std::vector<char> out(ZSTD_CStreamOutSize());
    KLT_U64 stored = 0, raw = 0;
    bool ok = true;
    auto compress = [&](const std::string &chunk, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
        raw += chunk.size();
        for (;;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
            if (ZSTD_isError(left)) {
                ok = false;
                return;
            }
            XXH64_update(hash, out.data(), o.pos);
            stored += o.pos;
            ok = ok && std::fwrite(out.data(), 1, o.pos, f) == o.pos;
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
                return;
        }
    };
    static const char *const kinds[] = {"IMG_%04u%02u%02u_%06u.jpg",    "DSC%05u.NEF",
                                        "Invoice %u-%02u (%u).pdf",     "report_q%u_%u_final_v%u.docx",
                                        "%08x-%04x-%04x.tmp",           "libcomponent%u.so.%u.%u",
                                        "part-%05u-of-%05u.parquet",    "Screenshot %04u-%02u-%02u at %u.png",
                                        "node_module_%u_index.%u.js",   "backup-%u-%02u-%02u.tar.zst"};
    KLT_U64 x = 88172645463325252ull;
    auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    auto put_entry = [](std::string &chunk, KLT_U8 flags, const char *name, KLT_U64 size, KLT_U64 seconds) {
        const size_t length = std::strlen(name);
        chunk.push_back(static_cast<char>(flags));
        PutVar(chunk, length);
        chunk.append(name, length);
        PutVar(chunk, size);
        PutVar(chunk, 2 * seconds); // zigzag: a difference to the entry before that is never negative
        for (KLT_U64 v : {0, 0, 0, 1}) // remainder, no owner, attributes, links
            PutVar(chunk, v);
    };
    std::string chunk;
    PutNode(chunk, 0, 0, 1, 1);
    put_entry(chunk, 29, "/data", 0, 0);
    PutNode(chunk, 1, 0, dirs, dirs);
    KLT_U64 left = files;
    char name[160];
    std::unordered_set<std::string> taken; // the names of the directory, each once
    for (KLT_U64 d = 0; d < dirs && ok; ++d) {
        std::snprintf(name, sizeof name, "%s %" PRIu64, d % 3 ? "Projects" : "Photos", d);
        put_entry(chunk, 29, name, 0, 0);
        const KLT_U64 here = std::min<KLT_U64>(100, left);
        left -= here;
        PutNode(chunk, d + 2, here, 0, here);
        taken.clear();
        for (KLT_U64 n = 0; n < here; ++n) {
            const KLT_U64 r = next();
            const unsigned a = static_cast<unsigned>(r >> 8), b = static_cast<unsigned>(r >> 24) % 100,
                           c = static_cast<unsigned>(r >> 40) % 10000;
            std::snprintf(name, sizeof name, kinds[r % 10], 2000 + a % 25, 1 + b % 12, 1 + c % 28, a % 1000000);
            if (!taken.insert(name).second) { // as a file manager names a copy
                const size_t length = std::strlen(name);
                std::snprintf(name + length, sizeof name - length, " (%" PRIu64 ")", n);
                taken.insert(name);
            }
            put_entry(chunk, 28, name, (r >> 20) % (64u << 20), (r >> 50) % 4);
        }
        if (chunk.size() >= (1u << 20)) {
            compress(chunk, ZSTD_e_continue);
            chunk.clear();
        }
    }
    compress(chunk, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    unsigned char b[32];
    const KLT_U32 type = 4, encoding = 1;
    const KLT_U64 digest = XXH64_digest(hash);
    XXH64_freeState(hash);
    std::memcpy(b, &type, 4);
    std::memcpy(b + 4, &encoding, 4);
    std::memcpy(b + 8, &stored, 8);
    std::memcpy(b + 16, &raw, 8);
    std::memcpy(b + 24, &digest, 8);
    ok = ok && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(b, 1, sizeof b, f) == sizeof b;
    return std::fclose(f) == 0 && ok;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// GetReportObj by n clients at once while another user lists the reports: the server's peak
// over its resident size before, the seconds they took and the longest list.
struct Reads
{
    bool ok = true;
    long peak = 0;
    double seconds = 0, longestList = 0;
    int lists = 0;
};

Reads ReadAtOnce(pid_t pid, std::vector<std::unique_ptr<KLT_OrvandiInterface>> &readers, KLT_OrvandiInterface *lister,
                 KLT_U32 id)
{
    Reads r;
    const long base = StatusKiB(pid, "VmRSS");
    ResetPeak(pid);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto &reader : readers)
        threads.emplace_back([&, c = reader.get()] {
            KLT_ConfigObj *obj = nullptr;
            if (!c->KLT_OrvandiClient::GetReportObj(0, id, &obj))
                ++failed;
            else
                obj->Destroy();
        });
    std::thread done([&] {
        for (auto &t : threads)
            t.join();
        stop = true;
    });
    r.longestList = LongestList(lister, stop, &r.lists);
    done.join();
    r.seconds = Seconds(start);
    r.peak = StatusKiB(pid, "VmHWM") - base;
    r.ok = failed == 0 && r.longestList >= 0;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const KLT_U64 entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000000;
    KLT_SetReportEcho(false);
    char tmpl[] = "/tmp/reportread-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string config = root + "/server";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", (root + "/client").c_str(), 1);
    std::ofstream(config + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\nF\tHashStrength\tmin\nE\n";
    {
        KLT_ServerAccounts accounts(config + "/accounts", "min");
        if (!accounts.Load() || !accounts.AddUser("bench", "bench password", KLT_PERM_ALL, nullptr)) {
            std::fprintf(stderr, "cannot make the account\n");
            return 1;
        }
    }
    const std::string first = root + "/first.msr", second = root + "/second.msr";
    if (!WriteReport(first, entries, 1000) || !WriteReport(second, entries, 2000)) {
        std::fprintf(stderr, "cannot write the reports\n");
        return 1;
    }
    Server server(config);
    if (server.Port() == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const pid_t pid = server.Pid();
    std::printf("report reads on orvserver: %" PRIu64 " entries per report, report files of %.2f MB\n\n", entries,
                fs::file_size(first) / 1e6);
    Header();

    auto admin = Connect(server.Port(), "bench", "bench password");
    auto lister = Connect(server.Port(), "bench", "bench password");
    std::vector<std::unique_ptr<KLT_OrvandiInterface>> one, three;
    one.push_back(Connect(server.Port(), "bench", "bench password"));
    for (int i = 0; i < 3; ++i)
        three.push_back(Connect(server.Port(), "bench", "bench password"));
    if (!admin || !lister || !one[0] || !three[0] || !three[1] || !three[2]) {
        std::fprintf(stderr, "cannot log on\n");
        return 1;
    }
    for (auto *c : {admin.get(), one[0].get(), three[0].get(), three[1].get(), three[2].get()})
        c->SetReplyTimeout(3600000);

    // 1. The imports.
    KLT_U32 ids[2] = {0, 0};
    {
        auto start = Clock::now();
        std::string name;
        KLT_U32 status = 0;
        bool ok = Upload(admin.get(), first, &name) && admin->ImportReport(0, name.c_str(), &status, &ids[0]) &&
                  Upload(admin.get(), second, &name) && admin->ImportReport(0, name.c_str(), &status, &ids[1]);
        char value[64];
        std::snprintf(value, sizeof value, "%s, %.2f s each", ok ? "stored" : "REFUSED", Seconds(start) / 2);
        Row("import of such a report", value, "(reference)", ok);
        if (!ok)
            return 1;
    }
    // For reference: the longest list while nothing is read.
    {
        std::atomic<bool> stop{false};
        int lists = 0;
        std::thread quiet([&] { std::this_thread::sleep_for(std::chrono::seconds(2)), stop = true; });
        const double longest = LongestList(lister.get(), stop, &lists);
        quiet.join();
        char value[64];
        std::snprintf(value, sizeof value, "%.1f ms of %d lists", longest, lists);
        Row("a user's list while nothing is read: longest", value, "(reference)", longest >= 0);
    }
    // 2. One read.
    const Reads single = ReadAtOnce(pid, one, lister.get(), ids[0]);
    {
        char value[64];
        std::snprintf(value, sizeof value, "%s, %.2f s", Mb(single.peak).c_str(), single.seconds);
        Row("one GetReportObj: server peak over the resident size", value, "(reference)", single.ok);
        std::snprintf(value, sizeof value, "%.1f ms of %d lists", single.longestList, single.lists);
        Row("another user's list during that read: longest", value, "<= 100 ms",
            single.ok && single.longestList <= 100);
    }
    // 3. Three reads of another report at once.
    const Reads triple = ReadAtOnce(pid, three, lister.get(), ids[1]);
    {
        char value[64];
        const double ratio = single.peak > 0 ? static_cast<double>(triple.peak) / single.peak : 0;
        std::snprintf(value, sizeof value, "%s (%.2fx), %.2f s", Mb(triple.peak).c_str(), ratio, triple.seconds);
        Row("three GetReportObj at once: server peak over resident", value, "<= 1.2x one", triple.ok && ratio <= 1.2);
        std::snprintf(value, sizeof value, "%.1f ms of %d lists", triple.longestList, triple.lists);
        Row("another user's list during those reads: longest", value, "<= 100 ms",
            triple.ok && triple.longestList <= 100);
    }
    // 4. This client loading the report.
    {
        const pid_t self = ::getpid();
        int fd = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
        KLT_SizeReport measured(nullptr, nullptr, nullptr);
        KLT_U64 estimate = 0;
        KLT_U32 error = 0;
        measured.Measure(fd, &estimate, &error);
        ::close(fd);
        KLT_SizeReport::SetMemoryBudget(estimate / 2);
        long base = StatusKiB(self, "VmRSS");
        ResetPeak(self);
        auto start = Clock::now();
        auto report = std::make_unique<KLT_SizeReport>(nullptr, nullptr, nullptr);
        int loaded = one[0]->GetReport(0, ids[0], report.get());
        long peak = StatusKiB(self, "VmHWM") - base;
        char value[64];
        std::snprintf(value, sizeof value, "%s, peak %s, %.2f s", loaded ? "LOADED" : "refused", Mb(peak).c_str(),
                      Seconds(start));
        Row("client GetReport with a budget of half the estimate", value, "< 64 MB", !loaded && peak < 64 * 1024);
        KLT_SizeReport::SetMemoryBudget(0);
        base = StatusKiB(self, "VmRSS");
        ResetPeak(self);
        start = Clock::now();
        loaded = one[0]->GetReport(0, ids[0], report.get());
        peak = StatusKiB(self, "VmHWM") - base;
        std::snprintf(value, sizeof value, "%s, peak %s, %.2f s", loaded ? "loaded" : "refused", Mb(peak).c_str(),
                      Seconds(start));
        Row("client GetReport with its default budget", value, "(reference)", true);
    }
    // 5. Many readers of one report on a server with a budget of 512 MiB.
    {
        const KLT_U64 names = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3500000;
        constexpr KLT_U64 kBudget = 512ull << 20;
        const std::string budgeted = root + "/budgeted", named = root + "/named.msr";
        fs::create_directories(budgeted);
        ::chmod(budgeted.c_str(), 0700);
        std::ofstream(budgeted + "/server.cfg") << "KLTCFG 1 orv-config\nO\tServer\nF\tHashStrength\tmin\n"
                                                << "F\tMaxConnections\t64\nF\tMaxConnectionsPerAddress\t64\n"
                                                << "F\tConnectBurst\t64\nF\tMaxReportMemory\t" << kBudget << "\nE\n";
        KLT_ServerAccounts accounts(budgeted + "/accounts", "min");
        if (!accounts.Load() || !accounts.AddUser("bench", "bench password", KLT_PERM_ALL, nullptr) ||
            !WriteNamedReport(named, names, 3000)) {
            std::fprintf(stderr, "cannot set up the budgeted server\n");
            return 1;
        }
        Server limited(budgeted);
        const pid_t lpid = limited.Pid();
        auto importer = Connect(limited.Port(), "bench", "bench password");
        std::string name;
        KLT_U32 status = 0, id = 0;
        if (!importer || !Upload(importer.get(), named, &name) || !importer->ImportReport(0, name.c_str(), &status, &id)) {
            std::fprintf(stderr, "cannot import the report of real-looking names\n");
            return 1;
        }
        const long idle = StatusKiB(lpid, "VmRSS");
        const long goal = idle + static_cast<long>(kBudget >> 10);
        char value[96];
        std::snprintf(value, sizeof value, "%.2f MB file; server idle %s", fs::file_size(named) / 1e6,
                      Mb(idle).c_str());
        Row("report of real-looking names, budget 512 MiB", value, "(reference)", true);
        for (int n : {1, 3, 8}) {
            std::vector<std::unique_ptr<KLT_OrvandiInterface>> readers;
            for (int i = 0; i < n; ++i) {
                readers.push_back(Connect(limited.Port(), "bench", "bench password"));
                if (!readers.back()) {
                    std::fprintf(stderr, "cannot log on reader %d\n", i + 1);
                    return 1;
                }
                readers.back()->SetReplyTimeout(3600000);
            }
            const Reads r = ReadAtOnce(lpid, readers, importer.get(), id);
            const long absolute = StatusKiB(lpid, "VmHWM");
            std::snprintf(value, sizeof value, "%s, %.2f s", Mb(absolute).c_str(), r.seconds);
            char label[80];
            std::snprintf(label, sizeof label, "%d GetReportObj at once: server peak", n);
            Row(label, value, "<= idle + budget", r.ok && absolute <= goal);
        }
        // Clients that ask and never read: the server's memory once it has stopped growing.
        {
            ResetPeak(lpid);
            std::vector<std::unique_ptr<KLT_OrvandiInterface>> silent;
            bool sent = true;
            for (int i = 0; i < 16 && sent; ++i) {
                silent.push_back(Connect(limited.Port(), "bench", "bench password"));
                KLT_NetTransport *t = silent.back() ? silent.back()->GetNetTransport() : nullptr;
                KLT_NetMessage request;
                request.Init("GetReportObj");
                request.GetData()->AddField("ReportsMode", KLT_U32(0), 0);
                request.GetData()->AddField("ReportId", id, 0);
                KLT_U32 e = 0;
                if (t)
                    request.SetSequence(t->NextSequence());
                sent = t && t->SendMessageA(0, &request, &e);
            }
            long last = -1, now = StatusKiB(lpid, "VmRSS");
            for (int still = 0; still < 20 && sent;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                last = now;
                now = StatusKiB(lpid, "VmRSS");
                still = std::labs(now - last) < 1024 ? still + 1 : 0;
            }
            const long absolute = StatusKiB(lpid, "VmHWM");
            std::snprintf(value, sizeof value, "%s, holding %s", Mb(absolute).c_str(), Mb(now).c_str());
            Row("16 GetReportObj never read: server peak", value, "<= idle + budget", sent && absolute <= goal);
        }
    }
    admin.reset();
    fs::remove_all(root);
    return 0;
}
