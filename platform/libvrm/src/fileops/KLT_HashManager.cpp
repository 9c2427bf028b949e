#include "KLT_HashManager.h"

#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_PendingFile.h"
#include "KLT_Report.h"

#include <openssl/evp.h>

#include <algorithm>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Reports at least this large are sorted by several threads.
constexpr KLT_U32 kParallelSortFrom = 16384;

// A team of up to want threads, the caller one of them: all are started before any works, so
// that they may wait for each other; fewer when threads cannot be started. start(size) runs
// once, alone, with the team's size; then fn(p) for p in [0, size), each on its own thread.
template <class Start, class F>
void OnTeam(unsigned want, const Start &start, const F &fn)
{
    std::mutex lock;
    std::condition_variable wake;
    bool go = false;
    std::vector<std::thread> threads;
    for (unsigned p = 0; p + 1 < want; ++p) {
        try {
            threads.emplace_back([&, p] {
                {
                    std::unique_lock<std::mutex> hold(lock);
                    wake.wait(hold, [&] { return go; });
                }
                fn(p);
            });
        } catch (const std::system_error &) {
            break;
        }
    }
    const unsigned size = static_cast<unsigned>(threads.size()) + 1;
    start(size);
    {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
    }
    wake.notify_all();
    fn(size - 1);
    for (auto &t : threads)
        t.join();
}

const EVP_MD *Digest(KLT_U32 type)
{
    switch (type) {
    case KLT_HASH_MD5: return EVP_md5();
    case KLT_HASH_SHA1: return EVP_sha1();
    case KLT_HASH_SHA256: return EVP_sha256();
    case KLT_HASH_SHA512: return EVP_sha512();
    case KLT_HASH_SHA224: return EVP_sha224();
    case KLT_HASH_SHA384: return EVP_sha384();
    case KLT_HASH_SHA3_256: return EVP_sha3_256();
    case KLT_HASH_BLAKE2B_512: return EVP_blake2b512();
    default: return nullptr;
    }
}

void AppendHex(std::string &out, const unsigned char *d, KLT_U32 n)
{
    static const char *hex = "0123456789abcdef";
    for (KLT_U32 i = 0; i < n; ++i) {
        out.push_back(hex[d[i] >> 4]);
        out.push_back(hex[d[i] & 15]);
    }
}

} // namespace

// ---- signature pool -------------------------------------------------------------------------

int KLT_HashSigPool::GetSignature(KLT_U32 index, tagKLT_HASH_SIGNATURE **out)
{
    if (index >= m_count || !out)
        return 0;
    KLT_U32 block = 0;
    while (index >= BlockSize(block)) {
        index -= BlockSize(block);
        ++block;
    }
    *out = &m_blocks[block][index];
    return 1;
}

int KLT_HashSigPool::AddSignature(const tagKLT_HASH_SIGNATURE &sig)
{
    KLT_U32 index = m_count, block = 0;
    while (block < 256 && index >= BlockSize(block)) {
        index -= BlockSize(block);
        ++block;
    }
    if (block >= 256)
        return 0;
    if (!m_blocks[block].Get()) {
        m_blocks[block] = KLT_LargeArray<tagKLT_HASH_SIGNATURE>(BlockSize(block));
        if (!m_blocks[block].Get())
            return 0;
    }
    m_blocks[block][index] = sig;
    ++m_count;
    return 1;
}

void KLT_HashSigPool::Clear()
{
    for (auto &b : m_blocks)
        b.Release();
    m_count = 0;
}

// ---- report ---------------------------------------------------------------------------------

KLT_HashReport::KLT_HashReport() { m_nValid = m_names.IsValid(); }

void KLT_HashReport::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_signatures.Clear();
    m_order.Release();
    m_names.ClearAll();
    m_pathHash = VRM_PathHash();
    m_results.Clear();
    m_totalSpace = 0;
}

int KLT_HashReport::AddFile(const char *dir, const char *name, KLT_U64 size, const unsigned char *digest, KLT_U32 length)
{
    FileEntry file{dir, name, size, digest, length};
    return AddFiles(&file, 1);
}

int KLT_HashReport::AddFiles(const FileEntry *files, size_t count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const char *lastDir = nullptr;
    KLT_U32 lastId = KLT_NO_ID;
    for (size_t i = 0; i < count; ++i) {
        const FileEntry &f = files[i];
        tagKLT_HASH_SIGNATURE sig = {};
        sig.pathId = lastDir && (f.dir == lastDir || std::strcmp(f.dir, lastDir) == 0) ? lastId : m_pathHash.GetPathId(f.dir);
        lastDir = f.dir;
        lastId = sig.pathId;
        size_t n = std::strlen(f.name) + 1;
        auto *copy = reinterpret_cast<char *>(m_names.AllocBuffer(static_cast<KLT_U32>(n)));
        if (sig.pathId == KLT_NO_ID || !copy)
            return 0;
        std::memcpy(copy, f.name, n);
        sig.name = copy;
        sig.size = f.size;
        sig.length = f.length > sizeof sig.digest ? sizeof sig.digest : f.length;
        std::memcpy(sig.digest, f.digest, sig.length);
        if (!m_signatures.AddSignature(sig))
            return 0;
        m_totalSpace += f.size;
    }
    return 1;
}

std::string KLT_HashReport::GetFullPath(const tagKLT_HASH_SIGNATURE *sig) const
{
    const char *dir = m_pathHash.GetPath(sig->pathId);
    std::string path = dir ? dir : "";
    if (!path.empty() && path != "/")
        path += '/';
    return path + sig->name;
}

void KLT_HashReport::SortByPath()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const KLT_U32 n = m_signatures.GetSigCount();
    if (n < 2)
        return;
    // A full path (GetFullPath) is its directory's prefix (the directory and "/", "/" for the
    // root, "" for none) and the name. Prefixes are ranked once; then two files of directories
    // whose prefixes are not one the start of the other compare as their ranks, and where one
    // prefix starts the other (a file of an ancestor) the name is compared with the rest of the
    // longer prefix, which ends in "/" and so differs from a name before its end.
    // A prefix is read in its directory's path (from the path hash, not copied): the byte at
    // the path's end, where the prefix has its "/", reads as "/".
    auto at = [](const char *path, size_t k) {
        unsigned char c = static_cast<unsigned char>(path[k]);
        return c ? c : static_cast<unsigned char>('/');
    };
    struct Dir
    {
        const char *path = "";
        KLT_U32 pathLength = 0, length = 0; // the prefix's length
        KLT_U32 rank = 0;
        KLT_U32 below = 0; // ranks in [rank, below) have this prefix
    };
    auto prefixLess = [&](const Dir &a, const Dir &b) {
        KLT_U32 common = std::min(a.pathLength, b.pathLength);
        if (int c = std::memcmp(a.path, b.path, common))
            return c < 0;
        for (KLT_U32 k = common; k < a.length && k < b.length; ++k)
            if (at(a.path, k) != at(b.path, k))
                return at(a.path, k) < at(b.path, k);
        return a.length < b.length;
    };
    auto startsWith = [&](const Dir &d, const Dir &p) {
        return p.length <= d.length && std::memcmp(d.path, p.path, p.pathLength) == 0 &&
               (p.length == p.pathLength || at(d.path, p.pathLength) == '/');
    };
    // name against the rest of a longer prefix, from byte from: 1 when the name comes first.
    auto nameFirst = [&](const char *name, const char *path, size_t from) {
        const unsigned char *x = reinterpret_cast<const unsigned char *>(name);
        while (*x && *x == at(path, from))
            ++x, ++from;
        return *x < at(path, from);
    };
    // head: the name's first eight bytes in byte order, so that most names of one directory
    // compare without reading the names.
    struct Key
    {
        KLT_U32 rank, below, length; // the directory's, and its prefix's length
        KLT_U32 index;
        KLT_U64 head;
        const char *path;
        const char *name;
    };
    auto headOf = [](const char *name) {
        KLT_U64 head = 0;
        int i = 0;
        for (; i < 8 && name[i]; ++i)
            head = head << 8 | static_cast<unsigned char>(name[i]);
        return head << (8 * (8 - i));
    };
    auto keyLess = [&](const Key &a, const Key &b) {
        if (a.rank == b.rank)
            return a.head != b.head ? a.head < b.head : std::strcmp(a.name, b.name) < 0;
        if (a.rank < b.rank)
            return b.rank >= a.below || nameFirst(a.name, b.path, a.length);
        return a.rank < b.below && !nameFirst(b.name, a.path, b.length);
    };
    KLT_LargeArray<Key> keys(n), spare(n);
    KLT_LargeArray<KLT_U32> order(n);
    if (!keys.Get() || !spare.Get() || !order.Get())
        throw std::bad_alloc();

    // The run's cores are free once its workers end: a large report is keyed, sorted in runs
    // and merged by a team of threads, which wait for each other between the steps.
    std::vector<KLT_U32> topIds;
    std::vector<Dir> dirs;
    std::vector<KLT_U32> byRank, open;
    dirs.reserve(m_pathHash.GetPathCount() + 1);
    byRank.reserve(m_pathHash.GetPathCount() + 1);
    // Between the first and second steps, alone: the directories are indexed by path id (the
    // path hash gives them out from 0 up) and ranked.
    auto rankDirs = [&] {
        const KLT_U32 ids = *std::max_element(topIds.begin(), topIds.end()) + 1;
        dirs.resize(ids);
        byRank.resize(ids);
        for (KLT_U32 id = 0; id < ids; ++id) {
            Dir &d = dirs[id];
            if (const char *path = m_pathHash.GetPath(id))
                d.path = path;
            d.pathLength = static_cast<KLT_U32>(std::strlen(d.path));
            d.length = d.pathLength + (d.pathLength && std::strcmp(d.path, "/") != 0 ? 1 : 0);
            byRank[id] = id;
        }
        std::sort(byRank.begin(), byRank.end(), [&](KLT_U32 x, KLT_U32 y) { return prefixLess(dirs[x], dirs[y]); });
        // Prefixes that start with a given one follow it in rank order; open holds the chain of
        // prefixes the current one starts with.
        for (KLT_U32 r = 0; r < byRank.size(); ++r) {
            Dir &d = dirs[byRank[r]];
            d.rank = r;
            while (!open.empty() && !startsWith(d, dirs[open.back()])) {
                dirs[open.back()].below = r;
                open.pop_back();
            }
            open.push_back(byRank[r]);
        }
        for (KLT_U32 x : open)
            dirs[x].below = static_cast<KLT_U32>(byRank.size());
    };
    unsigned step = 0;
    auto between = [&]() noexcept {
        if (step++ == 0)
            rankDirs();
    };
    std::optional<std::barrier<decltype(between)>> team;
    std::vector<std::vector<size_t>> rounds; // the runs' bounds before each merge round, then the merged
    Key *from = keys.Get(), *to = spare.Get();
    auto start = [&](unsigned size) {
        topIds.assign(size, 0);
        team.emplace(static_cast<std::ptrdiff_t>(size), between);
        std::vector<size_t> runs;
        for (unsigned p = 0; p <= size; ++p)
            runs.push_back(n * p / size);
        rounds.push_back(std::move(runs));
        while (rounds.back().size() > 2) {
            const std::vector<size_t> &last = rounds.back();
            std::vector<size_t> next;
            for (size_t r = 0; r < last.size(); r += 2)
                next.push_back(last[r]);
            if (next.back() != n)
                next.push_back(n);
            rounds.push_back(std::move(next));
        }
        if ((rounds.size() - 1) % 2) // so that the last merge ends in keys
            std::swap(from, to);
    };
    OnTeam(n < kParallelSortFrom ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u), start, [&](unsigned p) {
        const size_t lo = rounds[0][p], hi = rounds[0][p + 1];
        for (size_t i = lo; i < hi; ++i) {
            tagKLT_HASH_SIGNATURE *s = nullptr;
            m_signatures.GetSignature(static_cast<KLT_U32>(i), &s);
            topIds[p] = std::max(topIds[p], s->pathId);
        }
        team->arrive_and_wait();
        for (size_t i = lo; i < hi; ++i) {
            tagKLT_HASH_SIGNATURE *s = nullptr;
            m_signatures.GetSignature(static_cast<KLT_U32>(i), &s);
            const Dir &d = dirs[s->pathId];
            from[i] = {d.rank, d.below, d.length, static_cast<KLT_U32>(i), headOf(s->name), d.path, s->name};
        }
        std::sort(from + lo, from + hi, keyLess);
        team->arrive_and_wait();
        Key *a = from, *b = to;
        for (size_t r = 0; r + 1 < rounds.size(); ++r) {
            const std::vector<size_t> &bounds = rounds[r];
            const size_t count = bounds.size() - 1;
            if (2 * p < count) {
                size_t x = bounds[2 * p], m = bounds[std::min<size_t>(2 * p + 1, count)],
                       y = bounds[std::min<size_t>(2 * p + 2, count)];
                std::merge(a + x, a + m, a + m, a + y, b + x, keyLess);
            }
            std::swap(a, b);
            team->arrive_and_wait();
        }
        for (size_t i = lo; i < hi; ++i)
            order[i] = keys[i].index;
    });
    m_order = std::move(order);
}

int KLT_HashReport::SaveReport(const char *path, KLT_U32 format) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const char *type = KLT_GetHashTypeName(m_signatureType);
    std::string out;
    switch (format) {
    case KLT_HASH_REPORT_TEXT: break;
    case KLT_HASH_REPORT_CSV: out = "Path,Size,Type,Signature\n"; break;
    case KLT_HASH_REPORT_XML:
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HashReport title=\"";
        KLT_AppendXmlString(out, m_reportTitle);
        out += "\" type=\"";
        out += type;
        out += "\">\n";
        break;
    case KLT_HASH_REPORT_JSON:
        out = "{\"title\": \"";
        KLT_AppendJsonString(out, m_reportTitle);
        out += "\", \"type\": \"";
        out += type;
        out += "\", \"files\": [";
        break;
    case KLT_HASH_REPORT_HTML:
        out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
        KLT_AppendHtmlString(out, m_reportTitle);
        out += "</title></head><body>\n<h1>";
        KLT_AppendHtmlString(out, m_reportTitle);
        out += "</h1>\n<table>\n<tr><th>Path</th><th>Size</th><th>";
        out += type;
        out += "</th></tr>\n";
        break;
    default: errno = EINVAL; return 0;
    }
    KLT_PendingFile file;
    if (!file.Create(path)) {
        errno = file.GetError();
        return 0;
    }
    for (KLT_U32 i = 0; i < m_signatures.GetSigCount(); ++i) {
        tagKLT_HASH_SIGNATURE *s = nullptr;
        const_cast<KLT_HashSigPool &>(m_signatures).GetSignature(i < m_order.Count() ? m_order[i] : i, &s);
        std::string full = GetFullPath(s);
        std::string hex;
        AppendHex(hex, s->digest, s->length);
        char size[32];
        std::snprintf(size, sizeof size, "%" PRIu64, s->size);
        switch (format) {
        case KLT_HASH_REPORT_TEXT: {
            // A name with a newline or a backslash is escaped, and the line marked with "\".
            bool escape = full.find_first_of("\n\\") != std::string::npos;
            if (escape)
                out.push_back('\\');
            out += hex;
            out += "  ";
            for (char c : full) {
                if (escape && c == '\\')
                    out += "\\\\";
                else if (escape && c == '\n')
                    out += "\\n";
                else
                    out.push_back(c);
            }
            out.push_back('\n');
            break;
        }
        case KLT_HASH_REPORT_CSV:
            KLT_AppendCsvField(out, full.c_str());
            out += ',';
            out += size;
            out += ',';
            out += type;
            out += ',';
            out += hex;
            out += '\n';
            break;
        case KLT_HASH_REPORT_XML:
            out += "<File path=\"";
            KLT_AppendXmlString(out, full.c_str());
            out += "\" size=\"";
            out += size;
            out += "\" signature=\"";
            out += hex;
            out += "\"/>\n";
            break;
        case KLT_HASH_REPORT_JSON:
            out += i ? ",\n{\"path\": \"" : "\n{\"path\": \"";
            KLT_AppendJsonString(out, full.c_str());
            out += "\", \"size\": ";
            out += size;
            out += ", \"signature\": \"";
            out += hex;
            out += "\"}";
            break;
        default:
            out += "<tr><td>";
            KLT_AppendHtmlString(out, full.c_str());
            out += "</td><td>";
            out += size;
            out += "</td><td>";
            out += hex;
            out += "</td></tr>\n";
            break;
        }
        if (out.size() > (1u << 20)) {
            if (!file.Write(out.data(), out.size())) {
                errno = file.GetError();
                return 0;
            }
            out.clear();
        }
    }
    if (format == KLT_HASH_REPORT_XML)
        out += "</HashReport>\n";
    else if (format == KLT_HASH_REPORT_JSON)
        out += "\n]}\n";
    else if (format == KLT_HASH_REPORT_HTML)
        out += "</table>\n</body></html>\n";
    if (!file.Write(out.data(), out.size()) || !file.Commit()) {
        errno = file.GetError();
        return 0;
    }
    return 1;
}

// ---- manager --------------------------------------------------------------------------------

// What a run's workers keep from file to file: the digest, fetched once; per worker a digest
// context, a read buffer, and the signatures not yet in the report (handed over a batch at a
// time, so that the workers seldom meet at the report's lock).
struct KLT_HashManager::Run
{
    struct Signed
    {
        size_t dir, name; // offsets into text
        KLT_U64 size;
        KLT_U32 length;
        unsigned char digest[EVP_MAX_MD_SIZE];
    };
    struct Worker
    {
        EVP_MD_CTX *ctx = nullptr;
        KLT_LargeArray<unsigned char> buf; // kReadSize bytes, made at the first file
        std::string text;
        std::vector<Signed> done;
        Worker() = default;
        Worker(const Worker &) = delete;
        Worker &operator=(const Worker &) = delete;
        ~Worker() { EVP_MD_CTX_free(ctx); }
    };
    static constexpr size_t kBatch = 256;
    static constexpr size_t kReadSize = 1u << 20;
    EVP_MD *fetched = nullptr;
    const EVP_MD *md = nullptr;
    std::vector<std::unique_ptr<Worker>> workers;
    ~Run() { EVP_MD_free(fetched); }
};

KLT_HashManager::KLT_HashManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_FileOpManager(config, config_user, params), m_command(config_user)
{
    m_source = "KLT_HashManager";
    SetTotalStatusRows();
}

KLT_HashManager::~KLT_HashManager() { StopProcess(1); }

int KLT_HashManager::Init(KLT_HashCommand *command)
{
    if (!TakeCommand(command, &m_command))
        return 0;
    if (!Digest(m_command.GetSignatureType())) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_HashManager::Init: unknown signature type %" PRIu32, m_command.GetSignatureType());
        return 0;
    }
    if (m_command.GetSaveReport()) {
        const char *file = m_command.GetReportFile();
        KLT_U32 t = m_command.GetReportType();
        if (!file[0] || file[0] != '/' ||
            (t != KLT_HASH_REPORT_TEXT && t != KLT_HASH_REPORT_HTML && t != KLT_HASH_REPORT_CSV && t != KLT_HASH_REPORT_XML &&
             t != KLT_HASH_REPORT_JSON)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_HashManager::Init: invalid report file or type - %s", file);
            return 0;
        }
    }
    SetRunOptions(m_command.GetProcessThreads(), m_command.GetDirScanThreads(), m_command.GetFileDelay(),
                  m_command.GetBlockDelay());
    return 1;
}

void KLT_HashManager::BuildRunningText(char *text, size_t size)
{
    char space[260];
    KLT_FormatSize(GetProcessSpace(), space, sizeof space);
    std::snprintf(text, size, "Total: %s, Files: %ld", space, static_cast<long>(GetProcessFiles()));
}

int KLT_HashManager::GetStatusInfo(KLT_U32 index, char *label, char *value)
{
    return index < GetStatusCount() ? KLT_FileOpManager::GetStatusInfo(index, label, value) : 0;
}

int KLT_HashManager::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(DoneDirs(), value); return 1;
    case 1: KLT_FopCount(GetProcessFiles(), value); return 1;
    case 2: KLT_FopSize(GetProcessSpace(), value); return 1;
    case 3: KLT_FopTime(GetProcessTime(), value); return 1;
    case 4: std::snprintf(value, 260, "%.2f MB/Sec", GetMBPerSec()); return 1;
    case 5: KLT_FopCount(m_processLog.GetErrorCount(), value); return 1;
    default: return 0;
    }
}

int KLT_HashManager::PrepareRun()
{
    m_report.Clear();
    m_report.SetSignatureType(m_command.GetSignatureType());
    m_report.SetReportTitle(m_command.GetReportTitle());
    m_run = std::make_unique<Run>();
    const EVP_MD *legacy = Digest(m_command.GetSignatureType());
    m_run->fetched = EVP_MD_fetch(nullptr, EVP_MD_get0_name(legacy), nullptr);
    m_run->md = m_run->fetched ? m_run->fetched : legacy;
    for (KLT_U32 i = 0; i < GetPoolSize(); ++i)
        m_run->workers.push_back(std::make_unique<Run::Worker>());
    return 1;
}

int KLT_HashManager::FlushSignatures(unsigned worker)
{
    Run::Worker &w = *m_run->workers[worker];
    if (w.done.empty())
        return 1;
    std::vector<KLT_HashReport::FileEntry> files;
    files.reserve(w.done.size());
    for (const Run::Signed &d : w.done)
        files.push_back({w.text.c_str() + d.dir, w.text.c_str() + d.name, d.size, d.digest, d.length});
    int ok = m_report.AddFiles(files.data(), files.size());
    w.done.clear();
    w.text.clear();
    if (!ok)
        AbortOnFatal(ENOMEM, "");
    return ok;
}

void KLT_HashManager::ProcessFile(unsigned worker, KLT_FileOpTask *task)
{
    if (task->kind != KLT_FOP_FILE)
        return; // links and special files have no contents to sign
    const char *path = task->GetFullName();
    struct stat st;
    int fd = OpenWalkedFile(worker, task, &st);
    if (fd < 0)
        return;
    Run::Worker &w = *m_run->workers[worker];
    if (!w.buf.Get())
        w.buf = KLT_LargeArray<unsigned char>(Run::kReadSize);
    KLT_LargeArray<unsigned char> &buf = w.buf;
    if (!buf.Get()) {
        close(fd);
        AbortOnFatal(ENOMEM, path);
        return;
    }
    if (task->GetSize() > buf.Count())
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!w.ctx)
        w.ctx = EVP_MD_CTX_new();
    EVP_MD_CTX *ctx = w.ctx;
    if (!ctx || EVP_DigestInit_ex(ctx, m_run->md, nullptr) != 1) {
        close(fd);
        AbortOnFatal(ENOMEM, path);
        return;
    }
    KLT_U64 total = 0;
    int error = 0;
    for (;;) {
        if (!CheckPause()) {
            error = ECANCELED;
            break;
        }
        ssize_t n = read(fd, buf.Get(), buf.Count());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx, buf.Get(), static_cast<size_t>(n));
        total += static_cast<KLT_U64>(n);
        OnBlock(task, total);
        // A short read that ends the file at the size it had when opened is its end: no read
        // more to be told so.
        if (static_cast<size_t>(n) < buf.Count() && total == static_cast<KLT_U64>(st.st_size))
            break;
    }
    // What was read must be a state the file had: one rewritten in place meanwhile gives none.
    struct stat now;
    if (!error && fstat(fd, &now) != 0)
        error = errno; // not looked at again: no sign of a change
    const bool changed = !error && (!IsUnchanged(st, now) || total != static_cast<KLT_U64>(st.st_size));
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    int ok = !error && EVP_DigestFinal_ex(ctx, digest, &len) == 1;
    if (error == ECANCELED)
        return;
    if (changed) {
        LogText(path, "The file changed while it was read; it has no signature");
        return;
    }
    if (!ok) {
        LogFailure(path, "Cannot read file", error ? error : EIO);
        return;
    }
    Run::Signed d;
    const char *dir = task->GetWholeDirName();
    if (!w.done.empty() && std::strcmp(w.text.c_str() + w.done.back().dir, dir) == 0) {
        d.dir = w.done.back().dir;
    } else {
        d.dir = w.text.size();
        w.text.append(dir).push_back(0);
    }
    d.name = w.text.size();
    w.text.append(task->GetFileName()).push_back(0);
    d.size = total;
    d.length = len;
    std::memcpy(d.digest, digest, len);
    w.done.push_back(d);
    if (w.done.size() >= Run::kBatch && !FlushSignatures(worker))
        return;
    AddDone(1, total);
}

KLT_U32 KLT_HashManager::FinishRun(KLT_U32 status)
{
    // The workers have ended: their last signatures go to the report.
    for (unsigned i = 0; m_run && i < m_run->workers.size(); ++i)
        if (!FlushSignatures(i))
            status = 24;
    m_run.reset();
    m_report.SortByPath();
    m_report.SetMBPerSec(GetMBPerSec());
    KLT_ConfigObj *results = m_report.GetResults();
    results->Clear();
    results->AddField("SignatureType", m_command.GetSignatureType(), 0);
    results->AddField("Signatures", m_report.GetSignatureCount(), 0);
    results->AddField("TotalSpace", m_report.GetTotalSpace(), 0);
    if ((status == 1 || status == 22) && m_command.GetSaveReport()) {
        if (!CheckFinishStep(m_command.GetReportFile()))
            return 17; // no report of a stopped run
        if (!m_report.SaveReport(m_command.GetReportFile(), m_command.GetReportType())) {
            int e = errno;
            if (!AbortOnFatal(e, m_command.GetReportFile()))
                LogFailure(m_command.GetReportFile(), "Cannot save the report", e);
            return IsStopping() ? 24 : 22;
        }
    }
    return status;
}
