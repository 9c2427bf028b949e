// The report file: header, catalogue record, user list, extras and the zstd-compressed tree,
// each section with an xxHash64 checksum. The layout is described in docs/report-file-format.md.
#include "KLT_SizeReport.h"
#include "KLT_EntryNames.h"
#include "KLT_ReportMemory.h"
#include "KLT_SizeActionResult.h"
#include "KLT_ReportInputs.h"
#include "KLT_SizeReportProgress.h"
#include "KLT_SizeTreeWriter.h"

#include "KLT_KeepFree.h"
#include "KLT_Report.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned char kMagic[8] = {0x89, 'O', 'R', 'V', 'M', 'S', 'R', '\n'};
// Version 1; version 2 where the tree holds further names of hard-linked files (entry flag 32).
constexpr KLT_U32 kFormatVersion = 1;
constexpr KLT_U32 kFormatVersionExtraLinks = 2;
static_assert(kFormatVersionExtraLinks == KLT_REPORT_FORMAT_VERSION);
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 32;
// Four sections; a fifth, the action results, follows the tree when the report has any.
constexpr KLT_U32 kSectionCount = 4;
constexpr KLT_U32 kSectionCountWithActions = 5;
enum : KLT_U32 { kSectionRecord = 1, kSectionUsers = 2, kSectionExtras = 3, kSectionTree = 4, kSectionActions = 5 };
enum : KLT_U32 { kEncodingRaw = 0, kEncodingZstd = 1 };
constexpr KLT_U64 kMaxPlainSection = 64ull << 20;
constexpr KLT_U32 kMaxNameLength = 4095;
// The tree keeps names: a full path of any length is no limit, the depth and the names are.
constexpr size_t kMaxDepth = 4096;
// A decompressed tree may be at most this many times its compressed size (plus a floor):
// bounds the memory a small hostile file can make the loader allocate.
constexpr KLT_U64 kMaxExpansion = 256;
constexpr KLT_U64 kExpansionFloor = 1ull << 20;
// The fewest decoded bytes an entry takes (flags, length, one name byte, size, two time fields,
// owner, attributes, links).
constexpr KLT_U64 kSmallestEntry = 9;
// A directory's name set, made at once for the entries it says it holds (KLT_EntryNames): at
// most about 22 bytes an entry and 64 MiB; one for at most this many entries is left undrawn.
constexpr KLT_U64 kSetBytesPerEntry = 22;
constexpr KLT_U64 kLargestSet = 64ull << 20;
constexpr KLT_U64 kSetEntriesDrawn = 4096;
constexpr int kCompressionLevel = 6;
// The tree is compressed in jobs of this size on the compression threads; small jobs keep the
// threads' buffers small (a job's input and output live until it is written).
constexpr int kCompressionJobSize = 2 << 20;
constexpr KLT_U32 kMaxCompressionThreads = 4;
std::atomic<KLT_U32> g_compressionThreads{0};

// zstd's worker threads for one save: 0 compresses on the calling thread.
int CompressionWorkers()
{
    KLT_U32 threads = g_compressionThreads.load(std::memory_order_relaxed);
    if (threads == 0)
        threads = std::clamp<KLT_U32>(std::thread::hardware_concurrency(), 1, kMaxCompressionThreads);
    return threads > 1 ? static_cast<int>(threads) : 0;
}
constexpr KLT_U32 kProgressStep = 4096;

// ---- little-endian encoding ---------------------------------------------------------------

void PutU32(std::string &out, KLT_U32 v)
{
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 4);
}
void PutU64(std::string &out, KLT_U64 v)
{
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 8);
}
void PutF64(std::string &out, double v)
{
    KLT_U64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU64(out, bits);
}
void PutText(std::string &out, const char *text)
{
    size_t len = text ? std::strlen(text) : 0;
    PutU32(out, static_cast<KLT_U32>(len));
    out.append(text ? text : "", len);
}
KLT_U32 GetU32(const unsigned char *p)
{
    return KLT_U32(p[0]) | KLT_U32(p[1]) << 8 | KLT_U32(p[2]) << 16 | KLT_U32(p[3]) << 24;
}
KLT_U64 GetU64(const unsigned char *p) { return KLT_U64(GetU32(p)) | KLT_U64(GetU32(p + 4)) << 32; }

// Reads from a byte stream; every read checks what is left, and a failed read makes every
// later read fail too.
class Decoder
{
public:
    virtual ~Decoder() = default;
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }

    KLT_U8 U8()
    {
        unsigned char b = 0;
        Take(&b, 1);
        return b;
    }
    KLT_U32 U32()
    {
        unsigned char b[4] = {};
        return Take(b, 4) ? GetU32(b) : 0;
    }
    KLT_U64 U64()
    {
        unsigned char b[8] = {};
        return Take(b, 8) ? GetU64(b) : 0;
    }
    double F64()
    {
        KLT_U64 bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A text that must fit with its terminator into capacity bytes and hold no zero byte.
    void Text(char *dst, size_t capacity)
    {
        KLT_U32 len = U32();
        if (!m_ok || len >= capacity) {
            Fail();
            dst[0] = 0;
            return;
        }
        if (!Take(dst, len)) {
            dst[0] = 0;
            return;
        }
        dst[len] = 0;
        if (std::memchr(dst, 0, len))
            Fail();
    }

    void Bytes(void *dst, size_t n) { Take(dst, n); }

protected:
    // Copies exactly n bytes or fails.
    virtual bool Read(void *dst, size_t n) = 0;

private:
    bool Take(void *dst, size_t n)
    {
        if (!m_ok || !Read(dst, n)) {
            m_ok = false;
            return false;
        }
        return true;
    }
    bool m_ok = true;
};

class MemoryDecoder : public Decoder
{
public:
    MemoryDecoder(const unsigned char *data, size_t size) : m_data(data), m_size(size) {}
    size_t Left() const { return m_size - m_pos; }

protected:
    bool Read(void *dst, size_t n) override
    {
        if (n > m_size - m_pos)
            return false;
        std::memcpy(dst, m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    const unsigned char *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// ---- byte sinks and sources ------------------------------------------------------------------

class Sink
{
public:
    virtual ~Sink() = default;
    virtual bool Write(const void *data, size_t n) = 0;
    virtual bool Patch(KLT_U64 offset, const void *data, size_t n) = 0;
    virtual KLT_U64 Tell() const = 0;
    int error = 0;
};

class StringSink : public Sink
{
public:
    explicit StringSink(std::string *out) : m_out(out) {}
    bool Write(const void *data, size_t n) override
    {
        try {
            m_out->append(static_cast<const char *>(data), n);
        } catch (const std::bad_alloc &) {
            error = ENOMEM;
            return false;
        }
        return true;
    }
    bool Patch(KLT_U64 offset, const void *data, size_t n) override
    {
        std::memcpy(&(*m_out)[offset], data, n);
        return true;
    }
    KLT_U64 Tell() const override { return m_out->size(); }

private:
    std::string *m_out;
};

class FileSink : public Sink
{
public:
    // keep_free: what each write leaves free on the file system (KLT_WriteKeepingFree).
    FileSink(int fd, KLT_U64 keep_free) : m_fd(fd), m_keepFree(keep_free) { m_buffer.reserve(kBuffer); }
    bool Write(const void *data, size_t n) override
    {
        const char *p = static_cast<const char *>(data);
        if (m_buffer.size() + n > kBuffer && !Flush())
            return false;
        if (n >= kBuffer)
            return WriteAll(p, n);
        m_buffer.append(p, n);
        return true;
    }
    bool Patch(KLT_U64 offset, const void *data, size_t n) override
    {
        if (!Flush())
            return false;
        ssize_t w = ::pwrite(m_fd, data, n, static_cast<off_t>(offset));
        if (w != static_cast<ssize_t>(n)) {
            error = w < 0 ? errno : EIO;
            return false;
        }
        return true;
    }
    KLT_U64 Tell() const override { return m_written + m_buffer.size(); }
    bool Flush()
    {
        if (m_buffer.empty())
            return true;
        bool ok = WriteAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }

private:
    static constexpr size_t kBuffer = 1 << 20;
    bool WriteAll(const char *p, size_t n)
    {
        if (m_keepFree) {
            if (!KLT_WriteKeepingFree(m_fd, p, n, m_keepFree)) {
                error = errno ? errno : EIO;
                return false;
            }
            m_written += n;
            return true;
        }
        while (n > 0) {
            ssize_t w = ::write(m_fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = w < 0 ? errno : EIO;
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
            m_written += static_cast<KLT_U64>(w);
        }
        return true;
    }
    int m_fd;
    KLT_U64 m_keepFree;
    std::string m_buffer;
    KLT_U64 m_written = 0;
};

class Source
{
public:
    virtual ~Source() = default;
    virtual bool Read(void *dst, size_t n) = 0;
    virtual KLT_U64 Remaining() const = 0;
    // Bytes of the whole input.
    virtual KLT_U64 Size() const = 0;
    int error = 0;
    // A read wanted more than the input holds: it was cut short.
    bool cut = false;
};

class MemorySource : public Source
{
public:
    MemorySource(const void *data, size_t size) : m_data(static_cast<const unsigned char *>(data)), m_size(size) {}
    bool Read(void *dst, size_t n) override
    {
        if (n > m_size - m_pos) {
            cut = true;
            return false;
        }
        std::memcpy(dst, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    KLT_U64 Remaining() const override { return m_size - m_pos; }
    KLT_U64 Size() const override { return m_size; }

private:
    const unsigned char *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Reads with pread from the start of the file: the descriptor's offset is neither used nor moved.
class FileSource : public Source
{
public:
    FileSource(int fd, KLT_U64 size) : m_fd(fd), m_size(size) {}
    bool Read(void *dst, size_t n) override
    {
        if (n > m_size - m_pos) {
            cut = true;
            return false;
        }
        char *p = static_cast<char *>(dst);
        size_t left = n;
        while (left > 0) {
            ssize_t r = ::pread(m_fd, p, left, static_cast<off_t>(m_pos + (n - left)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                // An end before the size taken at the start: the file shrank meanwhile.
                error = r < 0 ? errno : 0;
                cut = r == 0;
                return false;
            }
            p += r;
            left -= static_cast<size_t>(r);
        }
        m_pos += n;
        return true;
    }
    KLT_U64 Remaining() const override { return m_size - m_pos; }
    KLT_U64 Size() const override { return m_size; }

private:
    int m_fd;
    KLT_U64 m_size;
    KLT_U64 m_pos = 0;
};

// Decompresses the tree section from the source while it is parsed, hashing the stored bytes.
// Reads are inline on the decompressed buffer; a failed read makes every later read fail.
class TreeDecoder
{
public:
    TreeDecoder(Source *source, KLT_U64 stored, KLT_U64 raw) : m_source(source), m_storedLeft(stored), m_raw(raw)
    {
        m_dctx = ZSTD_createDCtx();
        if (m_dctx)
            ZSTD_DCtx_setParameter(m_dctx, ZSTD_d_windowLogMax, 24);
        m_in.resize(ZSTD_DStreamInSize());
        m_out.resize(ZSTD_DStreamOutSize());
        XXH64_reset(&m_hash, 0);
    }
    ~TreeDecoder() { ZSTD_freeDCtx(m_dctx); }
    TreeDecoder(const TreeDecoder &) = delete;
    TreeDecoder &operator=(const TreeDecoder &) = delete;
    bool Valid() const { return m_dctx != nullptr; }
    bool Ok() const { return m_ok; }
    // Decoded bytes not read yet, as the section's header counts them.
    KLT_U64 Left() const { return m_raw - std::min(m_raw, m_produced) + (m_end - m_pos); }

    [[gnu::always_inline]] KLT_U8 Byte()
    {
        if (m_pos < m_end)
            return m_out[m_pos++];
        return SlowByte();
    }
    // An unsigned LEB128 number of at most 64 bits.
    [[gnu::always_inline]] KLT_U64 Var()
    {
        if (m_end - m_pos >= 10) {
            // Fast path: the whole number is in the buffer.
            const unsigned char *p = m_out.data() + m_pos;
            KLT_U64 v = 0;
            for (int i = 0; i < 10; ++i) {
                KLT_U64 b = p[i];
                if (i == 9 && b > 1)
                    break;
                v |= (b & 0x7F) << (7 * i);
                if (!(b & 0x80)) {
                    m_pos += static_cast<size_t>(i) + 1;
                    return v;
                }
            }
            m_ok = false;
            return 0;
        }
        KLT_U64 v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            KLT_U8 b = Byte();
            if (shift == 63 && b > 1)
                break;
            v |= KLT_U64(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        m_ok = false;
        return 0;
    }
    KLT_U32 Var32()
    {
        KLT_U64 v = Var();
        if (v > 0xFFFFFFFFu)
            m_ok = false;
        return static_cast<KLT_U32>(v);
    }
    KLT_I64 ZigZag()
    {
        KLT_U64 v = Var();
        return static_cast<KLT_I64>(v >> 1) ^ -static_cast<KLT_I64>(v & 1);
    }
    void Bytes(char *dst, size_t n)
    {
        while (n > 0 && m_ok) {
            if (m_pos == m_end && !Refill()) {
                m_ok = false;
                return;
            }
            size_t take = std::min(n, m_end - m_pos);
            std::memcpy(dst, m_out.data() + m_pos, take);
            m_pos += take;
            dst += take;
            n -= take;
        }
    }

    // After the last node: every byte used, the frame complete and the checksum right.
    bool Finish(KLT_U64 expected_hash)
    {
        if (!m_ok || m_pos != m_end || Refill())
            return false;
        return m_produced == m_raw && m_lastResult == 0 && m_storedLeft == 0 && m_inPos == m_inEnd &&
               XXH64_digest(&m_hash) == expected_hash;
    }

    // After a failure: whether the section's stored bytes match the checksum, reading the rest
    // of them (false also when they cannot be read).
    bool StoredHashMatches(KLT_U64 expected_hash)
    {
        while (m_storedLeft > 0) {
            size_t take = static_cast<size_t>(std::min<KLT_U64>(m_in.size(), m_storedLeft));
            if (!m_source->Read(m_in.data(), take))
                return false;
            XXH64_update(&m_hash, m_in.data(), take);
            m_storedLeft -= take;
        }
        return XXH64_digest(&m_hash) == expected_hash;
    }

private:
    KLT_U8 SlowByte()
    {
        if (!m_ok || !Refill()) {
            m_ok = false;
            return 0;
        }
        return m_out[m_pos++];
    }

    // Produces more decompressed bytes; false when none can come or more than declared would.
    bool Refill()
    {
        m_pos = m_end = 0;
        while (m_end == 0) {
            if (m_inPos == m_inEnd) {
                if (m_storedLeft == 0)
                    return false;
                size_t take = static_cast<size_t>(std::min<KLT_U64>(m_in.size(), m_storedLeft));
                if (!m_source->Read(m_in.data(), take))
                    return false;
                XXH64_update(&m_hash, m_in.data(), take);
                m_storedLeft -= take;
                m_inPos = 0;
                m_inEnd = take;
            }
            ZSTD_inBuffer in{m_in.data(), m_inEnd, m_inPos};
            ZSTD_outBuffer out{m_out.data(), m_out.size(), 0};
            size_t r = ZSTD_decompressStream(m_dctx, &out, &in);
            if (ZSTD_isError(r))
                return false;
            m_lastResult = r;
            m_inPos = in.pos;
            m_end = out.pos;
            m_produced += out.pos;
            if (m_produced > m_raw)
                return false;
            if (m_end == 0 && m_inPos == m_inEnd && m_storedLeft == 0)
                return false;
        }
        return true;
    }

    Source *m_source;
    KLT_U64 m_storedLeft;
    KLT_U64 m_raw;
    KLT_U64 m_produced = 0;
    bool m_ok = true;
    ZSTD_DCtx *m_dctx = nullptr;
    std::vector<unsigned char> m_in, m_out;
    size_t m_inPos = 0, m_inEnd = 0, m_pos = 0, m_end = 0;
    size_t m_lastResult = 1;
    XXH64_state_t m_hash;
};

// ---- compact entry encoding ------------------------------------------------------------------

void PutVar(std::string &out, KLT_U64 v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}
void PutZigZag(std::string &out, KLT_I64 v) { PutVar(out, (static_cast<KLT_U64>(v) << 1) ^ static_cast<KLT_U64>(v >> 63)); }

constexpr KLT_U64 kTicks = KLT_TICKS_PER_SECOND;
constexpr KLT_U64 kMaxSeconds = ~KLT_U64(0) / kTicks;
// Entry flags.
constexpr KLT_U8 kItemDir = 1, kItemMarked = 2, kCreationIsModified = 4, kAccessIsModified = 8, kStandardDiskSize = 16,
                 kExtraLink = 32;

// The size on disk that most file systems give a file: whole 4 KiB blocks.
bool StandardDiskSize(KLT_U64 size, KLT_U64 *disk)
{
    if (size > ~KLT_U64(0) - 4095)
        return false;
    *disk = (size + 4095) / 4096 * 4096;
    return true;
}

// The tree's counters as its entries give them, summed bottom-up while a tree is read or
// written.
struct Sums
{
    KLT_U64 files = 0;
    KLT_U64 dirs = 0;
    KLT_U64 bytes = 0; // file sizes
    KLT_U64 disk = 0;  // file sizes on disk
    bool overflow = false;

    void Add(KLT_U64 &to, KLT_U64 v)
    {
        if (to > ~KLT_U64(0) - v)
            overflow = true;
        to += v;
    }
    void AddFile(KLT_U64 size, KLT_U64 on_disk)
    {
        ++files;
        Add(bytes, size);
        Add(disk, on_disk);
    }
    void AddChild(const Sums &child)
    {
        ++dirs;
        Add(files, child.files);
        Add(dirs, child.dirs);
        Add(bytes, child.bytes);
        Add(disk, child.disk);
        overflow = overflow || child.overflow;
    }
};

struct SectionHeader
{
    KLT_U32 type = 0;
    KLT_U32 encoding = 0;
    KLT_U64 stored = 0;
    KLT_U64 raw = 0;
    KLT_U64 hash = 0;
};

void EncodeSectionHeader(unsigned char *b, const SectionHeader &h)
{
    std::string s;
    PutU32(s, h.type);
    PutU32(s, h.encoding);
    PutU64(s, h.stored);
    PutU64(s, h.raw);
    PutU64(s, h.hash);
    std::memcpy(b, s.data(), kSectionHeaderSize);
}

} // namespace

// ---- the codec ---------------------------------------------------------------------------------

class KLT_SizeReportCodec
{
public:
    KLT_SizeReportCodec(KLT_SizeReport *report, KLT_ProgressObj *progress) : m_report(report), m_progress(progress) {}
    ~KLT_SizeReportCodec()
    {
        if (m_account && m_drawn)
            m_account->Give(m_drawn);
    }
    KLT_SizeReportCodec(const KLT_SizeReportCodec &) = delete;
    KLT_SizeReportCodec &operator=(const KLT_SizeReportCodec &) = delete;

    int Save(Sink *sink, KLT_U32 *error)
    {
        // Without action results the file is exactly the four-section form; without further
        // names of hard-linked files, of version 1.
        const bool actions = m_report->m_actionResults.Count() > 0;
        m_extraLinks = CountExtraLinks(&m_report->m_root);
        std::string head(reinterpret_cast<const char *>(kMagic), sizeof kMagic);
        PutU32(head, m_extraLinks ? kFormatVersionExtraLinks : kFormatVersion);
        PutU32(head, static_cast<KLT_U32>(kFileHeaderSize));
        PutU32(head, actions ? kSectionCountWithActions : kSectionCount);
        PutU32(head, 0);
        PutU64(head, XXH64(head.data(), head.size(), 0));
        // Names that a load would refuse are never written.
        for (auto *it = m_report->m_userList.GetHead(); it; it = it->next)
            if (it->GetName() && std::strlen(it->GetName()) > kMaxNameLength) {
                m_why = "user name length";
                return SaveFailed(error, KLT_ERR_INVALID_REPORT);
            }
        for (auto *it = m_report->m_inputs.GetHead(); it; it = it->next)
            if (it->GetName() && std::strlen(it->GetName()) > kMaxNameLength) {
                m_why = "input name length";
                return SaveFailed(error, KLT_ERR_INVALID_REPORT);
            }
        std::string record, users, extras, results;
        try {
            EncodeRecord(record);
            EncodeUsers(users);
            EncodeExtras(extras);
            if (actions)
                EncodeActions(results);
        } catch (const std::bad_alloc &) {
            return SaveFailed(error, KLT_ERR_NO_MEMORY);
        }
        if (!sink->Write(head.data(), head.size()) || !WritePlain(sink, kSectionRecord, record) ||
            !WritePlain(sink, kSectionUsers, users) || !WritePlain(sink, kSectionExtras, extras))
            return SaveFailed(error, sink->error ? sink->error : EIO);
        KLT_U32 code = 0;
        if (!WriteTree(sink, &code))
            return SaveFailed(error, code ? code : sink->error ? sink->error : EIO);
        if (actions && !WritePlain(sink, kSectionActions, results))
            return SaveFailed(error, sink->error ? sink->error : EIO);
        ProgressUpdate(m_progress);
        return 1;
    }

    // Fills the report, which the caller has cleared. 0 with the reason in m_why and the fault
    // in Fault().
    int Load(Source *source, int flag, KLT_U32 *error)
    {
        m_section = "file header";
        unsigned char head[kFileHeaderSize];
        if (!source->Read(head, sizeof head))
            return Bad(error, source, "file header is missing");
        if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
            m_fault.fault = KLT_ReportFault::NotReport;
            return Bad(error, source, "not a report file");
        }
        if (GetU64(head + 24) != XXH64(head, 24, 0)) {
            m_checksumBad = true;
            return Bad(error, source, "file header checksum");
        }
        const KLT_U32 version = GetU32(head + 8);
        if (version > KLT_REPORT_FORMAT_VERSION) {
            m_fault.fault = KLT_ReportFault::LaterVersion;
            m_fault.version = version;
            return Bad(error, source, "later format version");
        }
        if (version < kFormatVersion)
            return Bad(error, source, "unsupported format version");
        m_version = version;
        const KLT_U32 sections = GetU32(head + 16);
        if (GetU32(head + 12) != kFileHeaderSize || (sections != kSectionCount && sections != kSectionCountWithActions) ||
            GetU32(head + 20) != 0)
            return Bad(error, source, "file header");

        std::string data;
        m_section = "catalogue record";
        if (!ReadPlain(source, kSectionRecord, &data) || !DecodeRecord(data))
            return Bad(error, source, "catalogue record");
        m_section = "user list";
        if (!ReadPlain(source, kSectionUsers, &data) || !DecodeUsers(data))
            return Bad(error, source, "user list");
        if (flag == 0)
            return 1;
        m_section = "report extras";
        if (!ReadPlain(source, kSectionExtras, &data) || !DecodeExtras(data))
            return Bad(error, source, "report extras");
        if (flag == KLT_REPORT_LOAD_NO_TREE)
            return 1;
        m_section = "size tree";
        if (!ReadTree(source))
            return Bad(error, source, m_why ? m_why : "size tree");
        if (m_measureOnly)
            return 1;
        if (sections == kSectionCountWithActions) {
            m_section = "action results";
            if (!ReadPlain(source, kSectionActions, &data) || !DecodeActions(data))
                return Bad(error, source, "action results");
        }
        m_section = "";
        if (source->Remaining() != 0)
            return Bad(error, source, "data after the last section");
        ProgressUpdate(m_progress);
        return 1;
    }

    const char *Why() const { return m_why; }
    // Why the load failed (set by a failed Load).
    const KLT_ReportLoadError &Fault() const { return m_fault; }
    // Gives the report the fault of its last load, with the refusal's text for one too large.
    void SetReportFault(std::string too_large)
    {
        m_report->m_loadError = m_fault;
        if (m_fault.fault == KLT_ReportFault::TooLarge)
            m_report->m_loadError.detail = std::move(too_large);
    }

    // The limit of what the users and the tree may take; 0: none.
    void SetMemoryLimit(KLT_U64 bytes) { m_limit = bytes; }
    // What the decode holds is drawn from the account as it grows, and given back at the end
    // (null: nothing is drawn).
    void SetMemoryAccount(KLT_ReportMemory *account) { m_account = account; }
    // The account's reason when it had no room, or empty.
    const std::string &Refusal() const { return m_refusal; }
    KLT_U64 MemoryLimit() const { return m_limit; }
    // Load stops after the header of the tree, with its estimate made.
    void SetMeasureOnly() { m_measureOnly = true; }
    // What the users and the tree take by their counts (as far as they were read).
    KLT_U64 Estimate() const { return m_usersEstimate + m_treeEstimate; }
    // 1 when the load was refused for its memory.
    bool TooLarge() const { return m_tooLarge; }

    // Load reads the tree with every check but builds nothing, and refuses more than
    // max_entries entries.
    void SetCheckOnly(KLT_U64 max_entries)
    {
        m_checkOnly = true;
        m_maxEntries = max_entries;
    }
    KLT_U64 Entries() const { return m_entries; }

private:
    int SaveFailed(KLT_U32 *error, KLT_U32 code)
    {
        if (error)
            *error = code;
        return 0;
    }
    int Bad(KLT_U32 *error, Source *source, const char *why)
    {
        m_why = !m_tooLarge ? why : m_refusal.empty() ? "more memory than allowed" : m_refusal.c_str();
        KLT_ReportLoadError &f = m_fault;
        f.section = m_section;
        f.code = KLT_ERR_INVALID_REPORT;
        if (m_tooLarge) {
            f.fault = KLT_ReportFault::TooLarge;
            f.code = KLT_ERR_REPORT_TOO_LARGE;
            f.detail = m_why;
        } else if (source->error) {
            f.fault = KLT_ReportFault::Unreadable;
            f.code = static_cast<KLT_U32>(source->error);
        } else if (source->cut) {
            f.fault = KLT_ReportFault::Truncated;
            f.length = source->Size();
        } else if (m_checksumBad) {
            f.fault = KLT_ReportFault::Checksum;
        } else if (f.fault == KLT_ReportFault::LaterVersion) {
            f.code = KLT_ERR_REPORT_VERSION;
        } else if (f.fault != KLT_ReportFault::NotReport) {
            f.fault = KLT_ReportFault::Damaged;
            f.detail = why;
        }
        if (error)
            *error = f.code;
        return 0;
    }

    // Counts bytes of the estimate; false (refused) when the estimate passes the limit or the
    // account has no room for what the decode will hold (a measure builds no tree).
    bool Admit(KLT_U64 *part, KLT_U64 bytes)
    {
        *part = bytes;
        if (m_limit && Estimate() > m_limit)
            m_tooLarge = true;
        else
            Draw(m_plain + (m_measureOnly ? m_usersEstimate : Estimate()));
        return !m_tooLarge;
    }

    // What the decode holds while the tree holds `tree` bytes: the plain section read last,
    // the users, and the tree, or with a check the names of its open directories, counted
    // three times (a name set that grows holds its old slots beside the new ones).
    KLT_U64 Holding(KLT_U64 tree) const
    {
        return m_plain + m_usersEstimate + (m_checkOnly ? 3 * tree : std::max(tree, m_treeEstimate));
    }

    // Draws from the account until it has given `total` bytes, a quarter more at once so that a
    // growing decode asks seldom; false when it has no room, and with refuse the decode is
    // refused with the account's reason. Without an account nothing is drawn.
    bool Draw(KLT_U64 total, bool refuse = true)
    {
        if (!m_account || total <= m_drawn)
            return true;
        KLT_U64 want = total + std::min<KLT_U64>(total / 4, 64ull << 20);
        std::string why;
        if (!m_account->Take(want - m_drawn, want, &why)) {
            want = total;
            if (!m_account->Take(want - m_drawn, want, &why)) {
                if (refuse) {
                    m_tooLarge = true;
                    m_refusal = why;
                }
                return false;
            }
        }
        m_drawn = want;
        return true;
    }

    // The most the tree part may hold before the decode draws more (Holding(room) <= drawn),
    // within the limit of the tree.
    KLT_U64 TreeRoom(KLT_U64 tree_limit) const
    {
        if (!m_account)
            return tree_limit;
        const KLT_U64 fixed = m_plain + m_usersEstimate;
        KLT_U64 room = m_drawn > fixed ? m_drawn - fixed : 0;
        return std::min(m_checkOnly ? room / 3 : room, tree_limit);
    }

    // ---- plain sections ------------------------------------------------------------------
    static bool WritePlain(Sink *sink, KLT_U32 type, const std::string &payload)
    {
        SectionHeader h{type, kEncodingRaw, payload.size(), payload.size(), XXH64(payload.data(), payload.size(), 0)};
        unsigned char b[kSectionHeaderSize];
        EncodeSectionHeader(b, h);
        return sink->Write(b, sizeof b) && sink->Write(payload.data(), payload.size());
    }

    static bool ReadHeader(Source *source, KLT_U32 type, SectionHeader *h)
    {
        unsigned char b[kSectionHeaderSize];
        if (!source->Read(b, sizeof b))
            return false;
        h->type = GetU32(b);
        h->encoding = GetU32(b + 4);
        h->stored = GetU64(b + 8);
        h->raw = GetU64(b + 16);
        h->hash = GetU64(b + 24);
        if (h->type != type)
            return false;
        // A section that reaches past the end of the file: the file was cut short.
        if (h->stored > source->Remaining()) {
            source->cut = true;
            return false;
        }
        return true;
    }

    bool ReadPlain(Source *source, KLT_U32 type, std::string *out)
    {
        SectionHeader h;
        if (!ReadHeader(source, type, &h) || h.encoding != kEncodingRaw || h.raw != h.stored ||
            h.stored > kMaxPlainSection)
            return false;
        // The buffer is reused for every plain section: it holds the largest one read.
        m_plain = std::max(m_plain, h.stored);
        if (!Draw(Holding(0)))
            return false;
        try {
            out->resize(static_cast<size_t>(h.stored));
        } catch (const std::bad_alloc &) {
            return false;
        }
        if (!source->Read(out->data(), out->size()))
            return false;
        m_checksumBad = XXH64(out->data(), out->size(), 0) != h.hash;
        return !m_checksumBad;
    }

    // ---- catalogue record ------------------------------------------------------------------
    void EncodeRecord(std::string &o) const
    {
        const KLT_SizeReportInfo &r = *m_report;
        PutU32(o, r.GetReportId());
        PutU32(o, r.GetCommandId());
        PutU32(o, r.GetReportStatus());
        PutU64(o, r.GetAbsTime());
        for (const char *t : {r.GetFileName(), r.GetDate(), r.GetTime(), r.GetHostName(), r.GetUserName(),
                              r.GetReportTitle(), r.GetCommandName(), r.GetLabel(), r.GetInputSignature(),
                              r.GetInputDescription()})
            PutText(o, t);
        PutU32(o, r.GetTotalDirs());
        PutU32(o, r.GetTotalFiles());
        PutU64(o, r.GetTotalSpace());
        PutU32(o, r.GetProcessedDirs());
        PutU32(o, r.GetProcessedFiles());
        PutU64(o, r.GetProcessedSpace());
        PutU32(o, r.GetExcludedDirs());
        PutU32(o, r.GetExcludedFiles());
        PutU64(o, r.GetExcludedSpace());
        PutU32(o, r.GetReportLevels());
        PutU32(o, r.GetFilesPerDir());
    }

    bool DecodeRecord(const std::string &data)
    {
        MemoryDecoder d(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        KLT_SizeReportInfo r;
        r.SetReportId(d.U32());
        r.SetCommandId(d.U32());
        r.SetReportStatus(d.U32());
        r.SetAbsTime(d.U64());
        char text[4096];
        using Setter = void (KLT_SizeReportInfo::*)(const char *);
        const std::pair<Setter, size_t> texts[] = {
            {&KLT_SizeReportInfo::SetFileName, 260},   {&KLT_SizeReportInfo::SetDate, 64},
            {&KLT_SizeReportInfo::SetTime, 64},        {&KLT_SizeReportInfo::SetHostName, 260},
            {&KLT_SizeReportInfo::SetUserName, 260},   {&KLT_SizeReportInfo::SetReportTitle, 260},
            {&KLT_SizeReportInfo::SetCommandName, 260}, {&KLT_SizeReportInfo::SetLabel, 260},
            {&KLT_SizeReportInfo::SetInputSignature, 260}, {&KLT_SizeReportInfo::SetInputDescription, 260},
        };
        for (auto [set, cap] : texts) {
            d.Text(text, cap);
            (r.*set)(text);
        }
        r.SetTotalDirs(d.U32());
        r.SetTotalFiles(d.U32());
        r.SetTotalSpace(d.U64());
        r.SetProcessedDirs(d.U32());
        r.SetProcessedFiles(d.U32());
        r.SetProcessedSpace(d.U64());
        r.SetExcludedDirs(d.U32());
        r.SetExcludedFiles(d.U32());
        r.SetExcludedSpace(d.U64());
        r.SetReportLevels(d.U32());
        r.SetFilesPerDir(d.U32());
        if (!d.Ok() || d.Left() != 0)
            return false;
        static_cast<KLT_SizeReportInfo &>(*m_report) = r;
        return true;
    }

    // ---- users -----------------------------------------------------------------------------
    void EncodeUsers(std::string &o) const
    {
        const KLT_UserList &users = m_report->m_userList;
        PutU32(o, users.GetReportId());
        PutU32(o, users.GetNextItemId());
        PutU32(o, users.Count());
        for (auto *it = users.GetHead(); it; it = it->next) {
            const KLT_UserInfo *u = it->GetValue();
            PutU32(o, it->GetId());
            PutText(o, it->GetName());
            PutText(o, u->GetUserName());
            PutU32(o, u->GetUserId());
            PutU32(o, u->GetTotalFiles());
            PutU64(o, u->GetTotalSpace());
        }
    }

    bool DecodeUsers(const std::string &data)
    {
        MemoryDecoder d(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        KLT_UserList &users = m_report->m_userList;
        users.ClearAll();
        users.SetReportId(d.U32());
        KLT_U32 next_id = d.U32();
        KLT_U32 count = d.U32();
        constexpr size_t kMinUser = 4 + 4 + 4 + 4 + 4 + 8;
        if (!d.Ok() || count > d.Left() / kMinUser)
            return false;
        if (!Admit(&m_usersEstimate, KLT_SizeReport::EstimateUsersMemory(count, data.size())))
            return false;
        char name[kMaxNameLength + 1];
        for (KLT_U32 i = 0; i < count && d.Ok(); ++i) {
            KLT_U32 id = d.U32();
            d.Text(name, sizeof name);
            auto *u = new (std::nothrow) KLT_UserInfo();
            if (!u)
                return false;
            char user_name[260];
            d.Text(user_name, sizeof user_name);
            u->SetUserName(user_name);
            u->SetUserId(d.U32());
            u->SetTotalFiles(d.U32());
            u->SetTotalSpace(d.U64());
            if (!d.Ok() || !users.AddItemToTail(u, name, id)) {
                delete u;
                return false;
            }
        }
        users.SetNextItemId(next_id);
        return d.Ok() && d.Left() == 0;
    }

    // ---- extras ----------------------------------------------------------------------------
    void EncodeExtras(std::string &o) const
    {
        const KLT_SizeReport &r = *m_report;
        PutText(o, r.m_version);
        PutText(o, r.m_comment);
        PutU32(o, static_cast<KLT_U32>(r.m_showUsers));
        PutU64(o, r.m_processTime);
        PutF64(o, r.m_filesPerSec);
        PutU32(o, r.m_exportLevels);
        PutU32(o, r.m_exportPerLevel);
        PutU32(o, r.m_sortingMode);
        PutU32(o, r.m_inputs.GetNextItemId());
        PutU32(o, r.m_inputs.Count());
        for (auto *it = r.m_inputs.GetHead(); it; it = it->next) {
            PutU32(o, it->GetId());
            PutU32(o, it->GetName() ? 1 : 0);
            PutText(o, it->GetName());
            PutU32(o, it->GetValue());
        }
        // The results object in the configuration codec; nothing when it is empty.
        std::string results;
        if (r.m_results.GetFieldCount() && !r.m_results.SaveToBuffer(results, KLT_GetDck(), nullptr))
            throw std::bad_alloc();
        PutU32(o, static_cast<KLT_U32>(results.size()));
        o.append(results);
        if (m_extraLinks)
            PutU64(o, m_extraLinks);
    }

    // Further names of hard-linked files below the node.
    static KLT_U64 CountExtraLinks(const KLT_SizeTree *root)
    {
        KLT_U64 count = 0;
        std::vector<const KLT_SizeTree *> pending{root};
        while (!pending.empty()) {
            const KLT_SizeTree *node = pending.back();
            pending.pop_back();
            for (const tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->next) {
                if (const KLT_SizeTree *sub = it->GetSubTree())
                    pending.push_back(sub);
                else if (it->IsExtraLink())
                    ++count;
            }
        }
        return count;
    }

    bool DecodeExtras(const std::string &data)
    {
        MemoryDecoder d(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        KLT_SizeReport &r = *m_report;
        d.Text(r.m_version, sizeof r.m_version);
        d.Text(r.m_comment, sizeof r.m_comment);
        r.m_showUsers = static_cast<int>(d.U32());
        r.m_processTime = d.U64();
        r.m_filesPerSec = d.F64();
        r.m_exportLevels = d.U32();
        r.m_exportPerLevel = d.U32();
        r.m_sortingMode = d.U32();
        KLT_U32 next_id = d.U32();
        KLT_U32 count = d.U32();
        constexpr size_t kMinInput = 4 + 4 + 4 + 4;
        if (!d.Ok() || count > d.Left() / kMinInput)
            return false;
        char name[kMaxNameLength + 1];
        for (KLT_U32 i = 0; i < count && d.Ok(); ++i) {
            KLT_U32 id = d.U32();
            KLT_U32 named = d.U32();
            d.Text(name, sizeof name);
            KLT_U32 value = d.U32();
            if (!d.Ok() || named > 1 || (!named && name[0]))
                return false;
            int added = named ? r.m_inputs.AddItemToTail(value, name, id) : r.m_inputs.AddItemToTail(value, id);
            if (!added)
                return false;
        }
        r.m_inputs.SetNextItemId(next_id);
        KLT_U32 results = d.U32();
        // Version 2: the count of further names of hard-linked files follows the results.
        const size_t after = m_version >= kFormatVersionExtraLinks ? 8 : 0;
        if (!d.Ok() || d.Left() < after || results != d.Left() - after)
            return false;
        if (results > 0) {
            std::string text(results, '\0');
            d.Bytes(text.data(), results);
            KLT_ConfigLimits limits;
            limits.max_bytes = results;
            KLT_ConfigError cfg_error;
            if (!d.Ok() || !r.m_results.LoadFromBuffer(text.data(), text.size(), nullptr, &cfg_error, limits))
                return false;
        }
        if (after)
            m_extraLinks = d.U64();
        // A version 2 file holds further names (else it is written as version 1).
        return d.Ok() && (!after || m_extraLinks > 0);
    }

    // ---- action results ------------------------------------------------------------------
    void EncodeActions(std::string &o) const
    {
        const auto &list = m_report->m_actionResults;
        PutU32(o, list.GetNextItemId());
        PutU32(o, list.Count());
        for (auto *it = list.GetHead(); it; it = it->next) {
            const KLT_SizeActionResult *r = it->GetValue();
            PutU32(o, it->GetId());
            PutU32(o, r->GetResultId());
            PutU32(o, r->GetCondType());
            PutU32(o, r->GetCondValue());
            PutU32(o, r->GetCondUnits());
            PutU32(o, r->GetProcessStatus());
            PutText(o, r->GetDirName());
            PutU32(o, r->GetActionType());
            PutText(o, r->GetActionValue());
        }
    }

    bool DecodeActions(const std::string &data)
    {
        MemoryDecoder d(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        auto &list = m_report->m_actionResults;
        KLT_U32 next_id = d.U32();
        KLT_U32 count = d.U32();
        constexpr size_t kMinResult = 9 * 4;
        if (!d.Ok() || count > d.Left() / kMinResult)
            return false;
        char dir[kMaxNameLength + 1], value[kMaxNameLength + 1];
        for (KLT_U32 i = 0; i < count; ++i) {
            KLT_U32 id = d.U32();
            KLT_U32 result_id = d.U32(), cond_type = d.U32(), cond_value = d.U32(), cond_units = d.U32();
            KLT_U32 status = d.U32();
            d.Text(dir, sizeof dir);
            KLT_U32 action_type = d.U32();
            d.Text(value, sizeof value);
            if (!d.Ok())
                return false;
            auto *r = new (std::nothrow) KLT_SizeActionResult();
            if (!r)
                return false;
            r->SetResultId(result_id);
            r->SetCondType(cond_type);
            r->SetCondValue(cond_value);
            r->SetCondUnits(cond_units);
            r->SetProcessStatus(status);
            r->SetDirName(dir);
            r->SetActionType(action_type);
            r->SetActionValue(value);
            if (!list.AddItemToTail(r, id)) {
                delete r;
                return false;
            }
        }
        list.SetNextItemId(next_id);
        return d.Left() == 0;
    }

    // ---- tree ------------------------------------------------------------------------------
    static void EncodeNode(std::string &o, const KLT_SizeTree *n, KLT_U32 items)
    {
        for (KLT_U64 v : {KLT_U64(n->GetTreeId()), KLT_U64(n->GetActionCount()), KLT_U64(n->GetFileCount()),
                          KLT_U64(n->GetTotalDirs()), KLT_U64(n->GetTotalFiles()), n->GetTotalSpace(),
                          KLT_U64(n->GetFilterItems()), KLT_U64(n->GetFilterFiles()), n->GetFilterSpace(),
                          KLT_U64(n->GetScanUpdateId()), KLT_U64(items)})
            PutVar(o, v);
    }

    // Times are whole seconds and 100-ns remainders; the modification time as a difference to
    // the previous entry's, the other two as differences to it.
    void EncodeItem(std::string &o, const tagKLT_SIZE_LIST_ITEM *it)
    {
        const KLT_SizeEntryInfo e = it->GetInfo();
        KLT_U64 size = e.size;
        KLT_U64 disk = 0;
        KLT_U8 flags = (it->IsDirectory() ? kItemDir : 0) | (it->GetFilterMark() ? kItemMarked : 0) |
                       (!it->IsDirectory() && it->IsExtraLink() ? kExtraLink : 0);
        if (e.creationTime == e.modificationTime)
            flags |= kCreationIsModified;
        if (e.accessTime == e.modificationTime)
            flags |= kAccessIsModified;
        if (StandardDiskSize(size, &disk) && disk == e.sizeOnDisk)
            flags |= kStandardDiskSize;
        o.push_back(static_cast<char>(flags));
        const char *name = it->GetName();
        size_t len = std::strlen(name);
        PutVar(o, len);
        o.append(name, len);
        PutVar(o, size);
        if (!(flags & kStandardDiskSize))
            PutVar(o, e.sizeOnDisk);
        KLT_U64 seconds = e.modificationTime / kTicks;
        PutZigZag(o, static_cast<KLT_I64>(seconds - m_prevSeconds));
        PutVar(o, e.modificationTime % kTicks);
        m_prevSeconds = seconds;
        if (e.creationTime != e.modificationTime)
            PutZigZag(o, static_cast<KLT_I64>(e.creationTime - e.modificationTime));
        // Access times of neighbours are close: the difference to the previous one is small.
        if (e.accessTime != e.modificationTime) {
            PutZigZag(o, static_cast<KLT_I64>(e.accessTime - m_prevAccess));
            m_prevAccess = e.accessTime;
        }
        PutVar(o, KLT_U32(e.ownerId + 1));
        PutVar(o, e.attributes);
        PutVar(o, e.hardLinks);
    }

    static KLT_U32 CountItems(const KLT_SizeTree *n)
    {
        KLT_U32 count = 0;
        for (auto *it = n->GetFirstItem(); it; it = it->next)
            ++count;
        return count;
    }

    bool WriteTree(Sink *sink, KLT_U32 *code)
    {
        KLT_U64 header_at = sink->Tell();
        unsigned char b[kSectionHeaderSize] = {};
        if (!sink->Write(b, sizeof b))
            return false;
        ZSTD_CCtx *cctx = ZSTD_createCCtx();
        if (!cctx) {
            *code = KLT_ERR_NO_MEMORY;
            return false;
        }
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kCompressionLevel);
        // Several threads when the library has them (the frame is the same format either way;
        // a library without them refuses the setting and compresses here).
        if (int workers = CompressionWorkers();
            workers && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, workers)))
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_jobSize, kCompressionJobSize);
        XXH64_state_t hash;
        XXH64_reset(&hash, 0);
        std::vector<char> out(ZSTD_CStreamOutSize());
        KLT_U64 stored = 0, raw = 0;
        bool ok = true;
        auto compress = [&](const std::string &chunk, ZSTD_EndDirective mode) {
            ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
            raw += chunk.size();
            while (ok) {
                ZSTD_outBuffer o{out.data(), out.size(), 0};
                size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
                if (ZSTD_isError(left)) {
                    *code = KLT_ERR_NO_MEMORY;
                    ok = false;
                    break;
                }
                if (o.pos) {
                    XXH64_update(&hash, out.data(), o.pos);
                    stored += o.pos;
                    ok = sink->Write(out.data(), o.pos);
                }
                bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
                if (done)
                    break;
            }
        };

        std::string chunk;
        constexpr size_t kChunk = 256 * 1024;
        try {
            chunk.reserve(kChunk + 8192);
            const KLT_SizeTree *root = &m_report->m_root;
            std::unordered_set<KLT_U32> owners;
            for (auto *u = m_report->m_userList.GetHead(); u; u = u->next)
                owners.insert(u->GetId());
            EncodeNode(chunk, root, CountItems(root));
            // The next entry of each open directory.
            struct Level
            {
                const tagKLT_SIZE_LIST_ITEM *next;
            };
            std::vector<Level> stack{{root->GetFirstItem()}};
            KLT_EntryNames names;
            KLT_U32 files = 0;
            while (!stack.empty() && ok) {
                const tagKLT_SIZE_LIST_ITEM *it = stack.back().next;
                if (!it) {
                    stack.pop_back();
                    continue;
                }
                stack.back().next = it->next;
                const size_t depth = stack.size() - 1;
                // What a load refuses is never written.
                const char *refused = names.AddWritten(depth, it->GetName());
                if (!refused)
                    refused = it->GetOwnerId() != KLT_NO_ID && !owners.count(it->GetOwnerId())
                                  ? "owner not in the user list"
                              : it->IsDirectory() && stack.size() >= kMaxDepth ? "tree too deep"
                                                                              : nullptr;
                if (refused) {
                    m_why = refused;
                    *code = KLT_ERR_INVALID_REPORT;
                    ok = false;
                    break;
                }
                EncodeItem(chunk, it);
                if (const KLT_SizeTree *sub = it->GetSubTree()) {
                    EncodeNode(chunk, sub, CountItems(sub));
                    stack.push_back({sub->GetFirstItem()});
                    names.Open(stack.size() - 1);
                } else {
                    ProgressAddFile(m_progress);
                    if (++files % kProgressStep == 0)
                        ProgressUpdate(m_progress);
                }
                if (chunk.size() >= kChunk) {
                    compress(chunk, ZSTD_e_continue);
                    chunk.clear();
                }
            }
        } catch (const std::bad_alloc &) {
            *code = KLT_ERR_NO_MEMORY;
            ok = false;
        }
        if (ok)
            compress(chunk, ZSTD_e_end);
        ZSTD_freeCCtx(cctx);
        if (!ok)
            return false;
        EncodeSectionHeader(b, SectionHeader{kSectionTree, kEncodingZstd, stored, raw, XXH64_digest(&hash)});
        return sink->Patch(header_at, b, sizeof b);
    }

    bool DecodeNode(TreeDecoder &d, KLT_SizeTree *n, KLT_U32 *items)
    {
        n->SetTreeId(d.Var32());
        n->SetActionCount(d.Var32());
        n->SetFileCount(d.Var32());
        n->SetTotalDirs(d.Var32());
        n->SetTotalFiles(d.Var32());
        n->SetTotalSpace(d.Var());
        n->SetFilterItems(d.Var32());
        n->SetFilterFiles(d.Var32());
        n->SetFilterSpace(d.Var());
        n->SetScanUpdateId(d.Var32());
        *items = d.Var32();
        if (n->GetTreeId() >= m_nextTreeId)
            m_nextTreeId = n->GetTreeId() + 1;
        return d.Ok();
    }

    // A time as seconds relative to base and a remainder; false when out of range.
    static bool DecodeTime(TreeDecoder &d, KLT_U64 base, KLT_U64 *seconds, KLT_AbsTime *out)
    {
        KLT_I64 delta = d.ZigZag();
        KLT_U64 rest = d.Var();
        KLT_U64 s = base + static_cast<KLT_U64>(delta);
        if (!d.Ok() || rest >= kTicks || (delta < 0 ? s > base : s < base) || s > kMaxSeconds ||
            s * kTicks > ~KLT_U64(0) - rest)
            return false;
        *seconds = s;
        *out = s * kTicks + rest;
        return true;
    }

    bool DecodeItem(TreeDecoder &d, KLT_SizeEntryInfo *it, KLT_U8 flags)
    {
        KLT_U64 size = d.Var();
        it->size = size;
        if (flags & kStandardDiskSize) {
            if (!StandardDiskSize(size, &it->sizeOnDisk))
                return false;
        } else {
            it->sizeOnDisk = d.Var();
        }
        KLT_U64 seconds = 0;
        if (!DecodeTime(d, m_prevSeconds, &seconds, &it->modificationTime))
            return false;
        m_prevSeconds = seconds;
        it->creationTime = it->accessTime = it->modificationTime;
        if (!(flags & kCreationIsModified))
            it->creationTime = it->modificationTime + static_cast<KLT_U64>(d.ZigZag());
        if (!(flags & kAccessIsModified)) {
            it->accessTime = m_prevAccess + static_cast<KLT_U64>(d.ZigZag());
            m_prevAccess = it->accessTime;
        }
        it->ownerId = d.Var32() - 1;
        it->attributes = d.Var32();
        it->hardLinks = d.Var32();
        return d.Ok();
    }

    bool ReadTree(Source *source)
    {
        SectionHeader h;
        if (!ReadHeader(source, kSectionTree, &h) || h.encoding != kEncodingZstd ||
            h.raw > h.stored * kMaxExpansion + kExpansionFloor)
            return Why("tree section header");
        // What the tree will take by the record's counts, before anything of it is built.
        const bool build = !m_checkOnly;
        if (m_measureOnly || build) {
            KLT_U64 tree = KLT_SizeReport::EstimateTreeMemory(
                m_report->GetTotalDirs(), KLT_U64(m_report->GetTotalFiles()) + m_extraLinks, h.raw);
            if (!Admit(&m_treeEstimate, tree) || m_measureOnly)
                return m_measureOnly;
        }
        // The tree may take what the limit leaves beside the users.
        const KLT_U64 tree_limit = m_limit ? m_limit - std::min(m_limit, m_usersEstimate) : ~KLT_U64(0);
        // Past this the decode draws more from its account first.
        KLT_U64 room = TreeRoom(tree_limit);
        auto more_room = [&](KLT_U64 held) {
            if (held > tree_limit || !Draw(Holding(held))) {
                m_tooLarge = true;
                return false;
            }
            room = TreeRoom(tree_limit);
            return true;
        };
        TreeDecoder d(source, h.stored, h.raw);
        if (!d.Valid())
            return Why("no memory for decompression");
        // A tree that does not decode: damaged bytes when they do not match the checksum, else
        // content against the format.
        auto Broken = [&](const char *why) {
            if (!m_tooLarge && !d.StoredHashMatches(h.hash))
                m_checksumBad = true;
            return Why(why);
        };
        // The ids of the tree's nodes, each of which must be unique.
        std::vector<KLT_U32> ids;
        KLT_U64 extra_links = 0;
        // A check decodes every node into one scratch node and keeps no entry.
        KLT_SizeTree scratch;
        KLT_SizeTree *root = build ? &m_report->m_root : &scratch;
        KLT_SizeTreeWriter writer(root);
        struct Level
        {
            KLT_SizeTree *node;
            KLT_U32 left;
            KLT_U32 ownFiles;
            Sums sums;
        };
        std::vector<Level> stack;
        KLT_U32 items = 0;
        if (!DecodeNode(d, root, &items) || root->GetTreeId() != 0)
            return Broken("root node");
        stack.push_back({root, items, 0, {}});
        std::unordered_set<KLT_U32> owners;
        try {
            for (auto *it = m_report->m_userList.GetHead(); it; it = it->next)
                owners.insert(it->GetId());
        } catch (const std::bad_alloc &) {
            return Broken("no memory for the tree");
        }
        // Stored space counters that differ from the files' sizes, or sizes on disk.
        bool bytes_differ = false, disk_differ = false;
        // The names of every open directory below the root (the root's entries are the inputs).
        KLT_EntryNames names;
        // What the decode holds besides the tree's arena: the names of the open directories and
        // the ids.
        auto decode_bytes = [&] { return names.Bytes() + ids.capacity() * sizeof(KLT_U32); };
        char name[kMaxNameLength + 1];
        KLT_U32 files = 0;
        while (!stack.empty()) {
            Level &top = stack.back();
            if (top.left == 0) {
                // Every entry of the node is read: its counts are what the entries give.
                KLT_SizeTree *node = top.node;
                Sums sums = top.sums;
                if (sums.overflow || sums.files > 0xFFFFFFFFu || sums.dirs > 0xFFFFFFFFu)
                    return Broken("tree counters overflow");
                node->SetFileCount(top.ownFiles);
                node->SetTotalFiles(static_cast<KLT_U32>(sums.files));
                node->SetTotalDirs(static_cast<KLT_U32>(sums.dirs));
                KLT_U64 stored = node->GetTotalSpace();
                tagKLT_SIZE_LIST_ITEM *own = node->GetOwnItem();
                bytes_differ = bytes_differ || stored != sums.bytes || (own && own->GetSize() != sums.bytes);
                disk_differ = disk_differ || stored != sums.disk || (own && own->GetSize() != sums.disk);
                stack.pop_back();
                if (!stack.empty())
                    stack.back().sums.AddChild(sums);
                else
                    m_rootSums = sums;
                continue;
            }
            --top.left;
            KLT_SizeTree *parent = top.node;
            const size_t depth = stack.size() - 1;
            KLT_U8 flags = d.Byte();
            KLT_U64 len = d.Var();
            const KLT_U8 known = m_version >= kFormatVersionExtraLinks ? 63 : 31;
            if (!d.Ok() || flags > known || len == 0 || len > kMaxNameLength ||
                ((flags & kExtraLink) && (flags & kItemDir)))
                return Broken("tree entry");
            d.Bytes(name, static_cast<size_t>(len));
            name[len] = 0;
            if (!d.Ok() || std::memchr(name, 0, static_cast<size_t>(len)))
                return Broken("tree entry");
            KLT_SizeEntryInfo info;
            if (!DecodeItem(d, &info, flags))
                return Broken("tree entry");
            info.extraLink = (flags & kExtraLink) ? 1 : 0;
            if (info.ownerId != KLT_NO_ID && !owners.count(info.ownerId))
                return Broken("owner not in the user list");
            if (!build && ++m_entries > m_maxEntries)
                return Broken("more entries than allowed");
            KLT_U8 kind = (flags & kItemDir) ? KLT_SIZE_ITEM_DIR : KLT_SIZE_ITEM_FILE;
            tagKLT_SIZE_LIST_ITEM *it = build ? writer.NewItem(name, static_cast<size_t>(len), info, kind) : nullptr;
            if (build && !it)
                return Broken("no memory for the tree");
            if (depth > 0) {
                if (const char *why = names.Add(depth, build ? it->GetName() : name, static_cast<size_t>(len), !build))
                    return Broken(why);
            }
            // A record that claims fewer entries than the tree holds: stopped at the limit.
            if (const KLT_U64 held = (build ? m_report->GetTreeMemory() : 0) + decode_bytes();
                held > room && !more_room(held))
                return Broken("more memory than allowed");
            if (it)
                it->SetFilterMark(flags & kItemMarked);
            if (kind == KLT_SIZE_ITEM_DIR) {
                if (stack.size() >= kMaxDepth)
                    return Broken("tree too deep");
                KLT_SizeTree *node = build ? writer.NewNode(parent, it) : &scratch;
                if (!node)
                    return Broken("no memory for the tree");
                if (build)
                    writer.AppendExclusive(parent, it);
                KLT_U32 sub_items = 0;
                if (!DecodeNode(d, node, &sub_items))
                    return Broken("tree node");
                try {
                    ids.push_back(node->GetTreeId());
                } catch (const std::bad_alloc &) {
                    return Broken("no memory for the tree");
                }
                stack.push_back({node, sub_items, 0, {}});
                // Its names' set made for the entries it says it holds, as far as the rest of the
                // section can hold them (each takes kSmallestEntry decoded bytes at least), within
                // the limit.
                // With an account the set is made only where what is drawn holds it, and the
                // decode draws for it first; a set it cannot draw for grows as names come.
                const KLT_U64 held = (build ? m_report->GetTreeMemory() : 0) + decode_bytes();
                const KLT_U64 expected = std::min<KLT_U64>(sub_items, d.Left() / kSmallestEntry);
                if (m_account && expected > kSetEntriesDrawn) {
                    Draw(Holding(held + std::min(expected * kSetBytesPerEntry, kLargestSet)), false);
                    room = TreeRoom(tree_limit);
                }
                names.Open(stack.size() - 1, sub_items, d.Left() / kSmallestEntry, held < room ? room - held : 0);
            } else {
                if (build)
                    writer.AppendExclusive(parent, it);
                // A further name of a hard-linked file counts nothing: its file is counted under
                // another name.
                if (!info.extraLink) {
                    ++top.ownFiles;
                    top.sums.AddFile(info.size, info.sizeOnDisk);
                } else {
                    ++extra_links;
                }
                ProgressAddFile(m_progress);
                if (++files % kProgressStep == 0)
                    ProgressUpdate(m_progress);
            }
        }
        if (!d.Finish(h.hash))
            return Broken("tree section length");
        if (extra_links != m_extraLinks)
            return Why("count of further names of hard-linked files");
        if (const char *why = RepeatedId(&ids))
            return Why(why);
        if (!build)
            return true;
        m_report->m_context->nextTreeId.store(m_nextTreeId, std::memory_order_relaxed);
        // The space counters follow the files' sizes, or their sizes on disk when the report
        // counted those; where a counter says otherwise, the entries win.
        if (bytes_differ && disk_differ) {
            const KLT_U64 stored = root->GetTotalSpace();
            const bool disk = stored == m_rootSums.disk && stored != m_rootSums.bytes;
            if (!SetSpaceCounters(root, disk))
                return Why("no memory for the tree");
        }
        return true;
    }

    // Sets every directory's space (node and entry) to the sum of its files' sizes, or sizes
    // on disk.
    static bool SetSpaceCounters(KLT_SizeTree *root, bool disk)
    {
        struct Frame
        {
            KLT_SizeTree *node;
            tagKLT_SIZE_LIST_ITEM *next;
            KLT_U64 space;
        };
        try {
            std::vector<Frame> stack{{root, root->GetFirstItem(), 0}};
            while (!stack.empty()) {
                Frame &top = stack.back();
                tagKLT_SIZE_LIST_ITEM *it = top.next;
                if (!it) {
                    KLT_U64 space = top.space;
                    top.node->SetTotalSpace(space);
                    if (tagKLT_SIZE_LIST_ITEM *own = top.node->GetOwnItem())
                        own->SetSize(space);
                    stack.pop_back();
                    if (!stack.empty())
                        stack.back().space += space;
                    continue;
                }
                top.next = it->next;
                if (KLT_SizeTree *sub = it->GetSubTree())
                    stack.push_back({sub, sub->GetFirstItem(), 0});
                else if (!it->IsExtraLink())
                    top.space += disk ? it->GetSizeOnDisk() : it->GetSize();
            }
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    bool Why(const char *why)
    {
        m_why = why;
        return false;
    }

    // The reason when two nodes of the tree have one id; null when every id is unique. Sorts
    // the ids.
    const char *RepeatedId(std::vector<KLT_U32> *ids)
    {
        std::sort(ids->begin(), ids->end());
        auto at = std::adjacent_find(ids->begin(), ids->end());
        // The root's id, 0, is not among them: a node below it with id 0 repeats it.
        if (at == ids->end() && (ids->empty() || ids->front() != 0))
            return nullptr;
        const KLT_U32 id = at != ids->end() ? *at : 0;
        m_whyText = "repeated tree id " + std::to_string(id);
        return m_whyText.c_str();
    }

    KLT_SizeReport *m_report;
    KLT_ProgressObj *m_progress;
    const char *m_why = nullptr;
    std::string m_whyText; // a reason made for one load
    const char *m_section = "";
    bool m_checksumBad = false;
    KLT_ReportLoadError m_fault;
    KLT_U32 m_version = kFormatVersion; // of the file loaded
    // Further names of hard-linked files in the tree: counted before a save, given by the
    // extras of a version 2 file.
    KLT_U64 m_extraLinks = 0;
    bool m_checkOnly = false;
    bool m_measureOnly = false;
    bool m_tooLarge = false;
    KLT_U64 m_limit = 0;
    KLT_ReportMemory *m_account = nullptr;
    KLT_U64 m_drawn = 0;  // taken from the account
    KLT_U64 m_plain = 0;  // the plain sections' buffer
    std::string m_refusal;
    KLT_U64 m_usersEstimate = 0;
    KLT_U64 m_treeEstimate = 0;
    KLT_U64 m_maxEntries = 0;
    KLT_U64 m_entries = 0;
    KLT_U32 m_nextTreeId = 1;
    KLT_U64 m_prevSeconds = 0; // modification time of the entry coded before, in seconds
    KLT_AbsTime m_prevAccess = 0; // the last access time coded as a difference
    Sums m_rootSums;
};

// ---- KLT_SizeReport entry points ---------------------------------------------------------------

namespace {

std::string DirectoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int KLT_SizeReport::Save(const char *path, KLT_SizeReporter *, KLT_ProgressObj *progress, KLT_U32 *error)
{
    if (!path || !*path) {
        if (error)
            *error = EINVAL;
        return 0;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error)
            *error = static_cast<KLT_U32>(errno);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Save: cannot create report file - %s", path);
        return 0;
    }
    ::fchmod(fd, 0600);
    // Held while the file is written: the store's start-up clean-up leaves a locked temporary
    // file alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    KLT_U32 code = 0;
    const char *why = nullptr;
    bool ok = WriteFile(fd, progress, &code, &why);
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = static_cast<KLT_U32>(errno);
    }
    if (ok && ::rename(temp.c_str(), path) != 0) {
        ok = false;
        code = static_cast<KLT_U32>(errno);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (error)
            *error = code;
        if (why)
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Save: report refused (%s) - %s", why, path);
        else
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Save: cannot write report file (ERR:%" PRIu32 ") - %s", code,
                       path);
        return 0;
    }
    int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m_saved = 1;
    if (error)
        *error = 0;
    return 1;
}

bool KLT_SizeReport::WriteFile(int fd, KLT_ProgressObj *progress, KLT_U32 *code, const char **why)
{
    FileSink sink(fd, m_keepFree);
    KLT_SizeReportCodec codec(this, progress);
    bool ok = codec.Save(&sink, code) && sink.Flush();
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (!ok && !*code)
        *code = static_cast<KLT_U32>(sink.error ? sink.error : errno ? errno : EIO);
    *why = codec.Why();
    return ok;
}

int KLT_SizeReport::Save(int fd, KLT_ProgressObj *progress, KLT_U32 *error)
{
    KLT_U32 code = 0;
    const char *why = nullptr;
    if (fd < 0 || !WriteFile(fd, progress, &code, &why)) {
        if (error)
            *error = fd < 0 ? EBADF : code;
        if (why)
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Save: report refused (%s)", why);
        return 0;
    }
    m_saved = 1;
    if (error)
        *error = 0;
    return 1;
}

void KLT_SizeReport::SetCompressionThreads(KLT_U32 threads)
{
    g_compressionThreads.store(threads, std::memory_order_relaxed);
}

KLT_U32 KLT_SizeReport::GetCompressionThreads()
{
    return g_compressionThreads.load(std::memory_order_relaxed);
}

int KLT_SizeReport::SaveToBuffer(std::string *out, KLT_U32 *error) const
{
    if (!out)
        return 0;
    out->clear();
    StringSink sink(out);
    // Saving reads the report and nothing else.
    KLT_SizeReportCodec codec(const_cast<KLT_SizeReport *>(this), nullptr);
    KLT_U32 code = 0;
    if (!codec.Save(&sink, &code)) {
        if (error)
            *error = code;
        return 0;
    }
    return 1;
}

namespace {

double Mib(KLT_U64 bytes)
{
    return static_cast<double>(bytes) / (1u << 20);
}

int LoadFrom(KLT_SizeReport *report, KLT_SizeReportCodec &codec, Source *source, int flag, KLT_U32 *error,
             const char *what)
{
    report->ClearAll();
    KLT_U32 code = 0;
    if (!codec.Load(source, flag, &code)) {
        report->ClearAll();
        if (error)
            *error = code;
        char refusal[256] = "";
        if (!codec.Refusal().empty())
            std::snprintf(refusal, sizeof refusal, "%s", codec.Refusal().c_str());
        else if (codec.TooLarge() && codec.Estimate() > codec.MemoryLimit())
            std::snprintf(refusal, sizeof refusal,
                          "it would take about %.1f MiB of memory, more than the limit of %.1f MiB",
                          Mib(codec.Estimate()), Mib(codec.MemoryLimit()));
        else if (codec.TooLarge())
            std::snprintf(refusal, sizeof refusal,
                          "its tree takes more than the limit of %.1f MiB of memory, more than its record counts",
                          Mib(codec.MemoryLimit()));
        codec.SetReportFault(refusal);
        if (codec.TooLarge())
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Load: report refused - %s - %s", refusal, what);
        else
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Load: cannot load report file (%s) - %s",
                       report->GetLoadError().Text().c_str(), what);
        return 0;
    }
    report->SetLoaded(1);
    // A file written before reports carried their input texts: made from its inputs.
    if (!report->GetInputSignature()[0] || !report->GetInputDescription()[0]) {
        char signature[260], description[260];
        KLT_BuildInputTexts(report->GetInputs(), signature, sizeof signature, description, sizeof description);
        if (!report->GetInputSignature()[0])
            report->SetInputSignature(signature);
        if (!report->GetInputDescription()[0])
            report->SetInputDescription(description);
    }
    if (error)
        *error = 0;
    return 1;
}

// The path of an open file as the system gives it, for messages.
std::string DescriptorPath(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return "(open report file)";
    return std::string(path, static_cast<size_t>(n));
}

// A descriptor of a regular file, opened without blocking so that a FIFO or device under a
// report's name cannot hang the open; -1 with the error.
int OpenReportFile(const char *path, KLT_U32 *error)
{
    int fd = path && *path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    if (fd < 0 && error)
        *error = !path || !*path ? EINVAL : static_cast<KLT_U32>(errno);
    return fd;
}

// The size of a regular file open at fd; false (KLT_ERR_INVALID_REPORT) for anything else.
bool RegularFileSize(int fd, KLT_U64 *size, KLT_U32 *error)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            *error = fd < 0 ? EBADF : KLT_ERR_INVALID_REPORT;
        return false;
    }
    *size = static_cast<KLT_U64>(st.st_size);
    return true;
}

// The fault of a file that cannot be opened or read (the system's code), or is no regular file
// (KLT_ERR_INVALID_REPORT).
KLT_ReportLoadError OpenFault(KLT_U32 code)
{
    KLT_ReportLoadError f;
    f.code = code;
    f.fault = code == KLT_ERR_INVALID_REPORT ? KLT_ReportFault::NotReport : KLT_ReportFault::Unreadable;
    if (f.fault == KLT_ReportFault::NotReport)
        f.detail = "not a regular file";
    return f;
}

// memory_limit: the caller's own (it holds that much for the load), or 0: the budget, drawn
// from the process's account.
int LoadOpenFile(KLT_SizeReport *report, int fd, KLT_U64 size, int flag, KLT_ProgressObj *progress, KLT_U32 *error,
                 KLT_U64 memory_limit, const char *what)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSource source(fd, size);
    KLT_SizeReportCodec codec(report, progress);
    codec.SetMemoryLimit(memory_limit ? memory_limit : KLT_SizeReport::GetMemoryBudget());
    if (!memory_limit)
        codec.SetMemoryAccount(KLT_SizeReport::GetMemoryAccount());
    return LoadFrom(report, codec, &source, flag, error, what);
}

} // namespace

int KLT_SizeReport::FailLoad(const char *path, KLT_U32 code)
{
    ClearAll();
    if (!path) {
        m_loadError.fault = KLT_ReportFault::NotStored;
        m_loadError.code = KLT_ERR_INVALID_REPORT;
        return 0;
    }
    m_loadError = OpenFault(code);
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Load: cannot load report file (%s) - %s", m_loadError.Text().c_str(),
               path);
    return 0;
}

int KLT_SizeReport::Load(const char *path, int flag, KLT_ProgressObj *progress, KLT_U32 *error)
{
    KLT_U32 code = 0;
    KLT_U64 size = 0;
    int fd = OpenReportFile(path, &code);
    if (fd < 0 || !RegularFileSize(fd, &size, &code)) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = code;
        return FailLoad(path ? path : "", code);
    }
    int ok = LoadOpenFile(this, fd, size, flag, progress, error, 0, path);
    ::close(fd);
    return ok;
}

int KLT_SizeReport::Load(int fd, int flag, KLT_ProgressObj *progress, KLT_U32 *error, KLT_U64 memory_limit)
{
    KLT_U64 size = 0;
    KLT_U32 code = 0;
    const std::string path = DescriptorPath(fd);
    if (!RegularFileSize(fd, &size, &code)) {
        ClearAll();
        if (error)
            *error = code;
        m_loadError = OpenFault(code);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Load: cannot load report file (%s) - %s", m_loadError.Text().c_str(),
                   path.c_str());
        return 0;
    }
    return LoadOpenFile(this, fd, size, flag, progress, error, memory_limit, path.c_str());
}

int KLT_SizeReport::Measure(int fd, KLT_U64 *bytes, KLT_U32 *error)
{
    if (bytes)
        *bytes = 0;
    KLT_U64 size = 0;
    KLT_U32 code = 0;
    if (!RegularFileSize(fd, &size, &code)) {
        ClearAll();
        if (error)
            *error = code;
        m_loadError = OpenFault(code);
        return 0;
    }
    FileSource source(fd, size);
    KLT_SizeReportCodec codec(this, nullptr);
    codec.SetMeasureOnly();
    codec.SetMemoryAccount(GetMemoryAccount());
    int ok = LoadFrom(this, codec, &source, 1, error, DescriptorPath(fd).c_str());
    SetLoaded(0); // the tree was not read
    if (ok && bytes)
        *bytes = codec.Estimate();
    return ok;
}

int KLT_SizeReport::Check(const char *path, KLT_U64 max_entries, KLT_U64 *entries, KLT_U32 *error, std::string *why)
{
    if (entries)
        *entries = 0;
    KLT_U64 size = 0;
    KLT_U32 code = 0;
    int fd = OpenReportFile(path, &code);
    if (fd < 0 || !RegularFileSize(fd, &size, &code)) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = code;
        m_loadError = OpenFault(code);
        return 0;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSource source(fd, size);
    KLT_SizeReportCodec codec(this, nullptr);
    codec.SetCheckOnly(max_entries);
    codec.SetMemoryLimit(GetMemoryBudget());
    codec.SetMemoryAccount(GetMemoryAccount());
    int ok = LoadFrom(this, codec, &source, 1, error, path);
    ::close(fd);
    if (entries)
        *entries = codec.Entries();
    if (!ok && why && codec.Why())
        *why = codec.Why();
    return ok;
}

int KLT_SizeReport::LoadFromBuffer(const void *data, size_t size, int flag, KLT_U32 *error)
{
    MemorySource source(data, data ? size : 0);
    KLT_SizeReportCodec codec(this, nullptr);
    codec.SetMemoryLimit(GetMemoryBudget());
    codec.SetMemoryAccount(GetMemoryAccount());
    return LoadFrom(this, codec, &source, flag, error, "memory");
}
