/*
 * Writes zip archives through minizip into a temporary file that takes its final name on success,
 * and can cut the result into volumes. OpenAt creates the pending file and the minizip handle and
 * keeps both in m_state; the Add methods append entries; Close finishes the central directory,
 * patches it, then commits the file or hands it to SplitArchive. An Add that fails after it began
 * writing sets the failed flag, after which further Adds refuse and Close drops the archive. After
 * an unsplit Close a held descriptor lets IsWrittenFile recognise the result, while TestArchive
 * reads an archive back without using this state.
 */
#include "KLT_ZipFile.h"

#include "KLT_FileMode.h"
#include "KLT_PendingFile.h"
#include "KLT_TempFiles.h"
#include "KLT_Report.h"
#include "KLT_Text.h"

#include <unzip.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include <sys/syscall.h>

// What exists between OpenAt and Close or Discard. minizip writes through a duplicate of the
// descriptor in file, so the two have separate lifetimes; zip is a bare handle that must be closed
// before the state is destroyed.
struct KLT_ZipFileState
{
    KLT_PendingFile file;
    zipFile zip = nullptr;
    int failed = 0;
};

namespace {

// minizip opens "the file" through this: a stream on the descriptor that opaque points at.
voidpf OpenDescriptor(voidpf opaque, const void *, int mode)
{
    // minizip closes its stream when it is done; the duplicate keeps the caller's descriptor open
    // past that. Both share one file offset, so reading or writing through the stream moves the
    // caller's position too.
    int fd = ::dup(*static_cast<int *>(opaque));
    if (fd < 0)
        return nullptr;
    FILE *stream = ::fdopen(fd, (mode & ZLIB_FILEFUNC_MODE_WRITE) ? "wb" : "rb");
    if (!stream)
        ::close(fd);
    return stream;
}

// A relative path of non-empty parts, none of them "." or "..".
bool IsSafeEntryName(const char *name)
{
    // The length in a zip header has 16 bits. The longest name accepted is 0xFFFE bytes, which
    // leaves AddDirectory room for the "/" it appends.
    if (!name || !*name || name[0] == '/' || std::strlen(name) >= 0xFFFF)
        return false;
    const char *part = name;
    while (true) {
        const char *end = std::strchr(part, '/');
        size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        // An empty part also catches "a//b" and a trailing slash, as in "a/". "a/../b" is refused,
        // while "a/..b" passes.
        if (len == 0 || (len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        if (!end)
            return true;
        part = end + 1;
    }
}

// The smallest volume OpenAt accepts; a volume size of 0 means no splitting and is not held
// against it.
constexpr KLT_U64 kMinVolume = 65536;

// Entries carry local time. The month stays zero-based, as minizip expects, and the year is made a
// full one: 124 becomes 2024. If the conversion fails, the fields keep the caller's zeros.
void FillTime(zip_fileinfo *info, time_t mtime)
{
    struct tm local = {};
    if (localtime_r(&mtime, &local)) {
        info->tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info->tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info->tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info->tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info->tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info->tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
}

} // namespace

// ---- split volumes ----------------------------------------------------------------------------
//
// A split archive as "zip -s" writes it: name.z01, name.z02, ... and the last part name.zip;
// the first part starts with the spanning signature; headers never straddle two parts; every
// offset is relative to the start of the part that holds it, with the part's number beside it.

namespace {

// Zip numbers are little-endian whatever the machine: the bytes 50 4b 03 04 read as 0x04034b50.
// The Put functions are the exact reverse.
KLT_U32 Get16(const unsigned char *p) { return static_cast<KLT_U32>(p[0] | (p[1] << 8)); }
KLT_U32 Get32(const unsigned char *p) { return Get16(p) | (Get16(p + 2) << 16); }
KLT_U64 Get64(const unsigned char *p) { return Get32(p) | (static_cast<KLT_U64>(Get32(p + 4)) << 32); }
void Put16(unsigned char *p, KLT_U32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char *p, KLT_U32 v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
void Put64(unsigned char *p, KLT_U64 v)
{
    Put32(p, static_cast<KLT_U32>(v));
    Put32(p + 4, static_cast<KLT_U32>(v >> 32));
}

// Reads the full length or fails, also when the file ends early. pread leaves the file offset
// alone, which matters because duplicated descriptors share it.
int ReadAt(int fd, void *buf, size_t len, KLT_U64 at)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, static_cast<char *>(buf) + done, len - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

// A private pending file (0600) given what an archive made with SetMode and SetOwner takes: the
// owner and group first, then the bits less the umask, its group's no more than everyone's where
// it is not the group they are for, and an ACL it inherited limited to them; where the bits
// cannot be given, it stays private, and the report says so.
void GiveAccess(KLT_PendingFile *file, const KLT_ZipFile::Access &access, const char *name)
{
    const int fd = file->GetFd();
    // An id of -1 tells fchown to leave that side unchanged, so one call serves an owner, a group
    // or both.
    if ((access.uid >= 0 || access.gid >= 0) &&
        ::fchown(fd, static_cast<uid_t>(access.uid), static_cast<gid_t>(access.gid)) != 0) {
        const int error = errno;
        // Giving a file to another owner usually needs privileges, while giving it to one of the
        // caller's own groups does not, so the group is tried again alone. errno was saved first
        // because this second call may overwrite it.
        if (access.gid < 0 || ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(access.gid)) != 0)
            KLT_REPORT(KLT_LOG_INFO, "KLT_ZipFile: the archive keeps its owner, which cannot be given (ERR:%d) - %s", error, name);
    }
    if (access.mode < 0)
        return;
    // The file was created 0600, so the umask has not yet touched the requested bits; it is taken
    // off here. A mode of 0666 under umask 022 gives 0644.
    mode_t bits = static_cast<mode_t>(access.mode) & ~KLT_ProcessUmask();
    struct stat st;
    // fstat runs after fchown so that it sees the group the file really ended up with. A negative
    // modeGroup means the bits are not tied to a particular group.
    if (::fstat(fd, &st) != 0 || (access.modeGroup >= 0 && st.st_gid != static_cast<gid_t>(access.modeGroup)) ||
        !KLT_LimitInheritedAcl(fd, st.st_uid, st.st_gid, bits))
        bits = KLT_ModeForOtherGroup(bits); // another group, or the ACL unknown: its mask no wider than everyone's
    if (!file->SetMode(bits))
        KLT_REPORT(KLT_LOG_INFO, "KLT_ZipFile: the archive stays private, its mode cannot be set (ERR:%d) - %s", errno, name);
}

// Writes the parts as pending files in the archive's directory; they get their names only when
// all are written.
class VolumeWriter
{
public:
    // access: what the parts take once written (SetMode's and SetOwner's).
    VolumeWriter(int dirfd, const std::string &target, KLT_U64 volume, const KLT_ZipFile::Access &access)
        : m_dirFd(dirfd), m_target(target), m_volume(volume), m_access(access)
    {
    }
    // SplitArchive has many early returns and cleans up in none of them; the parts are dropped
    // here. It also runs after a successful Commit, so it relies on Discard leaving a committed
    // part alone.
    ~VolumeWriter()
    {
        for (auto &p : m_parts)
            p->Discard();
    }
    // The zero-based number of the part being written. Start must have succeeded first, since with
    // no parts the subtraction would wrap.
    KLT_U32 Disk() const { return static_cast<KLT_U32>(m_parts.size() - 1); }
    KLT_U64 Pos() const { return m_pos; }
    int Start() { return Next(); }
    // A header: moved whole to the next part when it does not fit here.
    int Header(const unsigned char *p, size_t n)
    {
        // With a volume of 65536 and 65500 bytes written, a 46-byte record would end at 65546, so
        // it goes to the start of the next part. Callers must therefore ask for Pos and Disk after
        // this call, not before.
        if (m_pos + n > m_volume && m_pos > 0 && !Next())
            return 0;
        return Put(p, n);
    }
    // Data: may continue on the next part.
    int Data(const unsigned char *p, size_t n)
    {
        while (n) {
            // The next part is opened only when there is more to write, so data ending exactly at
            // the limit leaves no empty part behind. At 65000 of 65536, 1000 bytes are cut into
            // 536 and 464.
            if (m_pos == m_volume && !Next())
                return 0;
            size_t room = static_cast<size_t>(std::min<KLT_U64>(n, m_volume - m_pos));
            if (!Put(p, room))
                return 0;
            p += room;
            n -= room;
        }
        return 1;
    }
    // Names the parts: .z01, .z02, ... and the last one as the target.
    int Commit(int no_replace, int *error)
    {
        // Names already given, so that a failure halfway can remove them again instead of leaving
        // an incomplete set.
        std::vector<std::string> done;
        for (size_t i = 0; i < m_parts.size(); ++i) {
            std::string name = PartName(i);
            // Access is set before the commit, so a part never shows up under its name with only
            // its temporary permissions.
            GiveAccess(m_parts[i].get(), m_access, name.c_str());
            int ok = m_parts[i]->Commit(no_replace ? 1 : 0);
            if (ok)
                done.push_back(name);
            // The last part is committed under its number like the others and then renamed to the
            // target. The target name thus appears only once the earlier parts are in place.
            if (ok && i + 1 == m_parts.size()) {
                ok = no_replace ? KLT_RenameNoReplace(m_dirFd, name.c_str(), m_dirFd, m_target.c_str())
                                : ::renameat(m_dirFd, name.c_str(), m_dirFd, m_target.c_str()) == 0;
                if (ok)
                    done.back() = m_target;
            }
            if (!ok) {
                *error = m_parts[i]->GetError() ? m_parts[i]->GetError() : errno;
                for (auto &d : done)
                    ::unlinkat(m_dirFd, d.c_str(), 0);
                return 0;
            }
        }
        return 1;
    }

private:
    // Cuts at the last dot and counts from one: for "a.b.zip", index 0 gives "a.b.z01" and index
    // 99 gives "a.b.z100". A name without a dot keeps its full length.
    std::string PartName(size_t index) const
    {
        std::string base = m_target;
        size_t dot = base.rfind('.');
        if (dot != std::string::npos)
            base.resize(dot);
        char ext[16];
        std::snprintf(ext, sizeof ext, ".z%02u", static_cast<unsigned>(index + 1));
        return base + ext;
    }
    int Next()
    {
        auto part = std::make_unique<KLT_PendingFile>();
        // Private when GiveAccess has a mode to set later; otherwise GiveAccess leaves the mode
        // alone and the part keeps what it is created with.
        if (!part->CreateAt(m_dirFd, PartName(m_parts.size()).c_str(), m_access.mode >= 0 ? 0600 : 0666)) {
            // Failures travel up to SplitArchive in errno, so the part's own error is copied there
            // before the part is destroyed.
            errno = part->GetError();
            return 0;
        }
        m_parts.push_back(std::move(part));
        m_pos = 0;
        return 1;
    }
    int Put(const unsigned char *p, size_t n)
    {
        if (!m_parts.back()->Write(p, n)) {
            errno = m_parts.back()->GetError();
            return 0;
        }
        m_pos += n;
        return 1;
    }

    int m_dirFd;
    std::string m_target; // a name in the directory
    KLT_U64 m_volume;
    KLT_ZipFile::Access m_access;
    KLT_U64 m_pos = 0;
    std::vector<std::unique_ptr<KLT_PendingFile>> m_parts;
};

} // namespace

namespace {

// Every central-directory record says "made by Unix" (host 3), so that readers restore modes and
// links: the zip library writes host 0 into the records of zip64 entries when it closes them.
int SetUnixMadeBy(int fd, KLT_U64 size)
{
    // The end record is 22 bytes followed by a comment of up to 65535, so its signature must lie
    // within this tail.
    const KLT_U64 tailLen = std::min<KLT_U64>(size, 65535 + 22);
    std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
    if (tailLen < 22 || !ReadAt(fd, tail.data(), tail.size(), size - tailLen))
        return 0;
    KLT_U64 eocd = KLT_NO_ID;
    // Searches backwards from the last place where a whole end record fits, so the signature
    // nearest the end of the file wins. The test runs before the decrement, so index 0 is still
    // tried.
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (Get32(&tail[i]) == 0x06054b50) {
            eocd = size - tailLen + i;
            break;
        }
    }
    if (eocd == KLT_NO_ID)
        return 0;
    unsigned char end[22];
    if (!ReadAt(fd, end, sizeof end, eocd))
        return 0;
    KLT_U64 cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    unsigned char loc[20];
    // A zip64 locator is 20 bytes and stands directly before the end record. It points to the
    // zip64 end record, whose 64-bit size and offset replace the 32-bit values, which may hold
    // mere markers.
    if (eocd >= 20 && ReadAt(fd, loc, sizeof loc, eocd - 20) && Get32(loc) == 0x07064b50) {
        unsigned char rec[56];
        if (!ReadAt(fd, rec, sizeof rec, Get64(loc + 8)) || Get32(rec) != 0x06064b50)
            return 0;
        cdSize = Get64(rec + 40);
        cdOffset = Get64(rec + 48);
    }
    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    if (!ReadAt(fd, cd.data(), cd.size(), cdOffset))
        return 0;
    bool changed = false;
    for (size_t at = 0; at + 46 <= cd.size() && Get32(&cd[at]) == 0x02014b50;) {
        // Byte 5 is the high byte of "version made by", which names the host system; the version
        // number in byte 4 stays as it was.
        if (cd[at + 5] != 3) {
            cd[at + 5] = 3;
            changed = true;
        }
        // The name, extra field and comment follow the 46 fixed bytes. A record with an 8-byte
        // name and a 20-byte extra field is 74 bytes long.
        at += 46 + Get16(&cd[at + 28]) + Get16(&cd[at + 30]) + Get16(&cd[at + 32]);
    }
    // The directory keeps its length, so it is written back over itself in place, and not at all
    // when no record needed the change.
    for (size_t done = 0; changed && done < cd.size();) {
        ssize_t n = ::pwrite(fd, cd.data() + done, cd.size() - done, static_cast<off_t>(cdOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

} // namespace

// Copies a finished single-file archive into parts: local entries first, then the central
// directory with its new disk numbers and offsets, then the end records. The source is only read,
// and no part gets its name until the last byte is written. Close calls this after SetUnixMadeBy,
// so the copied records already name Unix as host.
int KLT_ZipFile::SplitArchive(int fd, KLT_U64 size, int dirfd, const char *target, KLT_U64 volume, int no_replace,
                              const Access &access, int *error)
{
    *error = EINVAL;
    // End of central directory, and the zip64 records when present.
    const KLT_U64 tailLen = std::min<KLT_U64>(size, 65535 + 22);
    std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
    if (!ReadAt(fd, tail.data(), tail.size(), size - tailLen))
        return 0;
    KLT_U64 eocd = KLT_NO_ID;
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (Get32(&tail[i]) == 0x06054b50) {
            eocd = size - tailLen + i;
            break;
        }
    }
    if (eocd == KLT_NO_ID)
        return 0;
    unsigned char end[22];
    ReadAt(fd, end, sizeof end, eocd);
    KLT_U64 cdSize = Get32(end + 12), cdOffset = Get32(end + 16), entries = Get16(end + 10);
    // endStart marks where the closing block begins: at the end record, or at the zip64 end record
    // when there is one. The block then holds that record, the locator and the end record
    // together.
    KLT_U64 z64 = KLT_NO_ID, endStart = eocd;
    unsigned char loc[20];
    if (eocd >= 20 && ReadAt(fd, loc, sizeof loc, eocd - 20) && Get32(loc) == 0x07064b50) {
        z64 = Get64(loc + 8);
        unsigned char rec[56];
        if (!ReadAt(fd, rec, sizeof rec, z64) || Get32(rec) != 0x06064b50)
            return 0;
        entries = Get64(rec + 32);
        cdSize = Get64(rec + 40);
        cdOffset = Get64(rec + 48);
        endStart = z64;
    }
    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    std::vector<unsigned char> endBlock(static_cast<size_t>(size - endStart));
    if (!ReadAt(fd, cd.data(), cd.size(), cdOffset) || !ReadAt(fd, endBlock.data(), endBlock.size(), endStart))
        return 0;
    // One central-directory record and the places in it to patch. Zero can mean "absent" for the
    // two zip64 positions because an extra field always lies beyond a 46-byte header.
    struct Rec
    {
        size_t at;     // in cd
        size_t len;
        KLT_U64 lh;    // local header offset
        size_t z64Off; // position of the zip64 offset field in cd, or 0
        size_t z64Disk;
    };
    std::vector<Rec> recs;
    for (size_t at = 0; at + 46 <= cd.size() && recs.size() < entries;) {
        if (Get32(&cd[at]) != 0x02014b50)
            return 0;
        size_t n = Get16(&cd[at + 28]), e = Get16(&cd[at + 30]), c = Get16(&cd[at + 32]);
        Rec r{at, 46 + n + e + c, Get32(&cd[at + 42]), 0, 0};
        // zip64 extra: sizes, offset and disk as far as the header marks them
        for (size_t x = at + 46 + n; x + 4 <= at + 46 + n + e;) {
            KLT_U32 id = Get16(&cd[x]), len = Get16(&cd[x + 2]);
            // The zip64 extra field holds a value only for those header fields that are filled
            // with ones, in a fixed order. If only the offset is marked, it sits at x + 4; if both
            // sizes are marked as well, it sits at x + 20.
            if (id == 1) {
                size_t f = x + 4;
                if (Get32(&cd[at + 24]) == 0xFFFFFFFFu)
                    f += 8;
                if (Get32(&cd[at + 20]) == 0xFFFFFFFFu)
                    f += 8;
                if (Get32(&cd[at + 42]) == 0xFFFFFFFFu) {
                    r.lh = Get64(&cd[f]);
                    r.z64Off = f;
                    f += 8;
                }
                if (Get16(&cd[at + 34]) == 0xFFFF)
                    r.z64Disk = f;
            }
            x += 4 + len;
        }
        recs.push_back(r);
        at += r.len;
    }
    std::vector<size_t> order(recs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Entries are copied in the order they lie in the file, so that each one ends where the next
    // begins. The central directory keeps its own order, since only these indexes are sorted.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return recs[a].lh < recs[b].lh; });

    VolumeWriter out(dirfd, target, volume, access);
    const unsigned char sig[4] = {0x50, 0x4b, 0x07, 0x08};
    if (!out.Start() || !out.Header(sig, 4)) {
        *error = errno;
        return 0;
    }
    std::vector<unsigned char> buf(1u << 20);
    for (size_t k = 0; k < order.size(); ++k) {
        Rec &r = recs[order[k]];
        // Taking everything up to the next header, or to the central directory for the last entry,
        // also carries along any data descriptor behind the compressed bytes.
        KLT_U64 next = k + 1 < order.size() ? recs[order[k + 1]].lh : cdOffset;
        unsigned char lh[30];
        if (!ReadAt(fd, lh, sizeof lh, r.lh) || Get32(lh) != 0x04034b50 || next < r.lh + 30)
            return 0;
        size_t hlen = 30 + Get16(lh + 26) + Get16(lh + 28);
        std::vector<unsigned char> header(hlen);
        if (!ReadAt(fd, header.data(), hlen, r.lh) || !out.Header(header.data(), hlen)) {
            *error = errno ? errno : EIO;
            return 0;
        }
        // Worked out after the write because Header may have moved to a new part. A 40-byte header
        // that opened one gives Pos 40 and so offset 0.
        KLT_U64 newOff = out.Pos() - hlen;
        KLT_U32 disk = out.Disk();
        // the record's new place
        if (r.z64Off)
            Put64(&cd[r.z64Off], newOff);
        else
            Put32(&cd[r.at + 42], static_cast<KLT_U32>(newOff));
        if (r.z64Disk)
            Put32(&cd[r.z64Disk], disk);
        else
            Put16(&cd[r.at + 34], disk);
        for (KLT_U64 at = r.lh + hlen; at < next;) {
            size_t n = static_cast<size_t>(std::min<KLT_U64>(next - at, buf.size()));
            if (!ReadAt(fd, buf.data(), n, at) || !out.Data(buf.data(), n)) {
                *error = errno ? errno : EIO;
                return 0;
            }
            at += n;
        }
    }
    KLT_U32 cdDisk = 0, lastCount = 0;
    KLT_U64 cdStart = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        KLT_U32 before = out.Disk();
        if (!out.Header(&cd[recs[i].at], recs[i].len)) {
            *error = errno;
            return 0;
        }
        // The directory's start is known only once its first record is placed, as that record may
        // itself have opened a new part.
        if (i == 0) {
            cdDisk = out.Disk();
            cdStart = out.Pos() - recs[i].len;
        }
        // Counts the records on the current part and starts again at 1 when a record opens a new
        // one. With five records of which the third moves on, the count ends at 3.
        lastCount = out.Disk() == before && i ? lastCount + 1 : 1;
    }
    // The end records, moved together to the next part when they do not fit.
    KLT_U32 cdEndDisk = out.Disk();
    // The end records must state their own place before they are written, so this foretells what
    // Header will do with the block. The comparison has to stay the same as the one in Header.
    KLT_U64 endPos = out.Pos() + endBlock.size() > volume ? 0 : out.Pos();
    KLT_U32 lastDisk = out.Pos() + endBlock.size() > volume ? out.Disk() + 1 : out.Disk();
    // If the end records move to a fresh part, no central-directory record shares it, so the count
    // for that part is 0.
    if (lastDisk != cdEndDisk || recs.empty())
        lastCount = lastDisk == cdEndDisk ? lastCount : 0;
    // Position of the end record inside the block: 0 without zip64, and 76 with a 56-byte zip64
    // record and the 20-byte locator in front.
    size_t eo = static_cast<size_t>(eocd - endStart);
    if (z64 != KLT_NO_ID) {
        Put32(&endBlock[16], lastDisk);
        Put32(&endBlock[20], cdDisk);
        Put64(&endBlock[24], lastCount);
        Put64(&endBlock[48], cdStart);
        size_t lo = eo - 20;
        Put32(&endBlock[lo + 4], lastDisk);
        Put64(&endBlock[lo + 8], endPos);
        // Parts are numbered from zero, so the total is the last number plus one. The directory's
        // size and total entry count need no change, because splitting alters neither.
        Put32(&endBlock[lo + 16], lastDisk + 1);
    }
    // The 16-bit fields hold 0xFFFF when the value does not fit, which sends readers to the zip64
    // record.
    Put16(&endBlock[eo + 4], lastDisk > 0xFFFE ? 0xFFFF : lastDisk);
    Put16(&endBlock[eo + 6], cdDisk > 0xFFFE ? 0xFFFF : cdDisk);
    Put16(&endBlock[eo + 8], lastCount > 0xFFFE ? 0xFFFF : lastCount);
    // A field filled with ones is a marker for the zip64 record and must survive.
    if (Get32(&endBlock[eo + 16]) != 0xFFFFFFFFu)
        Put32(&endBlock[eo + 16], static_cast<KLT_U32>(cdStart));
    if (!out.Header(endBlock.data(), endBlock.size()) || !out.Commit(no_replace, error)) {
        if (*error == EINVAL)
            *error = errno;
        return 0;
    }
    return 1;
}

int KLT_ZipFile::TestArchive(int fd)
{
    // An archive of no entries is its end record alone, at the file's start, where minizip's
    // search for that record never looks.
    unsigned char end[22];
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof end) &&
        ReadAt(fd, end, sizeof end, 0) && std::memcmp(end, "PK\5\6", 4) == 0) {
        static const unsigned char none[18] = {};
        // Apart from its signature, the end record of an empty archive is all zeros: no entries,
        // no directory size or offset, no comment.
        return std::memcmp(end + 4, none, sizeof none) == 0;
    }
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = OpenDescriptor;
    io.opaque = &fd; // read only during unzOpen2_64
    unzFile uz = fd >= 0 ? unzOpen2_64("", &io) : nullptr;
    if (!uz)
        return 0;
    std::vector<char> buf(1u << 18);
    int good = 1;
    for (int rc = unzGoToFirstFile(uz); rc == UNZ_OK && good; rc = unzGoToNextFile(uz)) {
        if (unzOpenCurrentFile(uz) != UNZ_OK) {
            good = 0;
            break;
        }
        int n;
        // The data is unpacked and thrown away. Reading to the end is needed because minizip
        // compares the CRC on closing, and only for an entry that was read completely.
        while ((n = unzReadCurrentFile(uz, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
        }
        if (n < 0 || unzCloseCurrentFile(uz) != UNZ_OK) // UNZ_CRCERROR on a bad CRC
            good = 0;
    }
    unzClose(uz);
    return good;
}

// Null and empty names count as UTF-8, and so does plain ASCII. A decoded length of 0 marks a
// malformed sequence and ends the check.
int KLT_ZipFile::IsUtf8Name(const char *name)
{
    size_t len = name ? std::strlen(name) : 0;
    for (size_t at = 0; at < len;) {
        size_t n = KLT_Utf8Decode(name + at, len - at + 1);
        if (n == 0)
            return 0;
        at += n;
    }
    return 1;
}

int KLT_ZipFile::OpenEntry(const char *name, KLT_U32 mode, KLT_I64 mtime, int method, int level, int raw, int zip64)
{
    zip_fileinfo info = {};
    FillTime(&info, static_cast<time_t>(mtime));
    // Unix readers take the file type and permissions from the upper 16 bits: a regular file with
    // 0644 is 0x81A4, stored as 0x81A40000.
    info.external_fa = static_cast<uLong>(mode & 0xFFFF) << 16;
    if ((mode & S_IFMT) == S_IFDIR)
        info.external_fa |= 0x10; // the DOS directory bit
    // The high byte is host 3, Unix, and the low byte is zip version 4.5, the one that brought
    // zip64.
    const uLong madeByUnix = (3u << 8) | 45u;
    // Flag bit 11 declares the name to be UTF-8. It stays clear for other bytes, so that readers
    // are not told something untrue.
    const uLong utf8Names = IsUtf8Name(name) ? (1u << 11) : 0;
    return zipOpenNewFileInZip4_64(m_state->zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method, level, raw, -MAX_WBITS,
                                   8, Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, utf8Names, zip64);
}

int KLT_ZipFile::AddDirectory(const char *nameInArchive, KLT_U32 mode, KLT_I64 mtime)
{
    if (!m_state || m_state->failed || !IsSafeEntryName(nameInArchive))
        return 0;
    // The slash marks a directory entry. It is added after the check because IsSafeEntryName
    // refuses a name that ends in one.
    std::string name = std::string(nameInArchive) + "/";
    int rc = OpenEntry(name.c_str(), (mode & 07777) | S_IFDIR, mtime, 0, 0, 0, 0);
    if (rc == ZIP_OK)
        rc = zipCloseFileInZip(m_state->zip);
    if (rc != ZIP_OK) {
        m_lastError = errno;
        // Part of an entry may already be in the file and cannot be taken back, so the archive is
        // given up. A refusal before OpenEntry, by contrast, leaves it usable.
        m_state->failed = 1;
        return 0;
    }
    ++m_totalItems;
    return 1;
}

int KLT_ZipFile::AddLink(const char *nameInArchive, const char *target, KLT_I64 mtime)
{
    if (!m_state || m_state->failed || !IsSafeEntryName(nameInArchive) || !target)
        return 0;
    // A link is stored as an uncompressed entry whose content is the target text; the S_IFLNK type
    // in its mode is what makes readers create a link.
    int rc = OpenEntry(nameInArchive, S_IFLNK | 0777, mtime, 0, 0, 0, 0);
    if (rc == ZIP_OK)
        rc = zipWriteInFileInZip(m_state->zip, target, static_cast<unsigned>(std::strlen(target)));
    // After a failed write the entry is left open here; zipClose, called by Discard, ends it.
    int closeRc = rc == ZIP_OK ? zipCloseFileInZip(m_state->zip) : rc;
    if (closeRc != ZIP_OK) {
        m_lastError = errno;
        m_state->failed = 1;
        return 0;
    }
    ++m_totalItems;
    return 1;
}

// Adds bytes that are already in their final form: a raw deflate stream, or plain content when
// method is 0. They come from data or, when that is null, from the start of fd. crc and size
// describe the uncompressed content and must be right, since minizip does not work them out in raw
// mode.
int KLT_ZipFile::AddCompressed(const char *nameInArchive, KLT_U32 mode, KLT_I64 mtime, int method, KLT_U32 crc,
                               KLT_U64 size, const void *data, KLT_U64 compressedSize, int fd)
{
    if (!m_state || m_state->failed || !IsSafeEntryName(nameInArchive))
        return 0;
    // Decided before the entry is opened, because the local header must reserve room for 64-bit
    // sizes. Either size reaching 0xFFFFFFFF is enough, as that value is the zip64 marker.
    const int zip64 = size >= 0xFFFFFFFFull || compressedSize >= 0xFFFFFFFFull ? 1 : 0;
    int rc = OpenEntry(nameInArchive, (mode & 07777) | S_IFREG, mtime, method == 0 ? 0 : Z_DEFLATED,
                       static_cast<int>(m_compressionLevel), 1, zip64);
    if (rc == ZIP_OK && data) {
        const char *p = static_cast<const char *>(data);
        for (KLT_U64 at = 0; rc == ZIP_OK && at < compressedSize;) {
            unsigned n = static_cast<unsigned>(std::min<KLT_U64>(compressedSize - at, 1u << 20));
            rc = zipWriteInFileInZip(m_state->zip, p + at, n);
            at += n;
        }
    } else if (rc == ZIP_OK) {
        std::vector<char> buffer(m_bufferSize);
        for (KLT_U64 at = 0; rc == ZIP_OK && at < compressedSize;) {
            ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<KLT_U64>(compressedSize - at, buffer.size())),
                                static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            // The file ending before compressedSize counts as a failure too, or the entry would be
            // cut short under a size and CRC that promise more.
            if (n <= 0) {
                rc = ZIP_ERRNO;
                break;
            }
            rc = zipWriteInFileInZip(m_state->zip, buffer.data(), static_cast<unsigned>(n));
            at += static_cast<KLT_U64>(n);
        }
    }
    int closeRc = rc == ZIP_OK ? zipCloseFileInZipRaw64(m_state->zip, size, crc) : rc;
    if (closeRc != ZIP_OK) {
        m_lastError = errno;
        m_state->failed = 1;
        return 0;
    }
    ++m_totalItems;
    return 1;
}

KLT_ZipFile::KLT_ZipFile(KLT_U32 level, KLT_U32 bufferSize, KLT_U64 volumeSize)
    : m_compressionLevel(level > 9 ? 9 : level), m_ready(new KLT_Event(1, 0)),
      m_bufferSize(bufferSize ? bufferSize : 49152), m_volumeSize(volumeSize)
{
    m_nValid = m_ready->IsValid();
}

KLT_ZipFile::~KLT_ZipFile()
{
    // An archive that was opened but never closed is dropped here and does not get its final name.
    Discard();
    ForgetWritten();
}

void KLT_ZipFile::ForgetWritten()
{
    if (m_writtenFd >= 0)
        ::close(m_writtenFd);
    m_writtenFd = -1;
    m_writtenDev = m_writtenIno = 0;
}

// Says whether fd is the archive last written. The same device and inode settle it at once;
// otherwise a regular file on the same device with equal owner, size and content counts as well.
// The held descriptor keeps the inode in use, so its number cannot pass to another file. After a
// split Close none is held and the answer is 0.
int KLT_ZipFile::IsWrittenFile(int fd) const
{
    struct stat named, written;
    if (fd < 0 || m_writtenFd < 0 || ::fstat(fd, &named) != 0 || ::fstat(m_writtenFd, &written) != 0)
        return 0;
    if (static_cast<KLT_U64>(named.st_dev) == m_writtenDev && static_cast<KLT_U64>(named.st_ino) == m_writtenIno)
        return 1;
    if (!S_ISREG(named.st_mode) || named.st_dev != written.st_dev || named.st_uid != written.st_uid ||
        named.st_size != written.st_size)
        return 0;
    std::vector<unsigned char> a(1u << 18), b(a.size());
    for (KLT_U64 at = 0, size = static_cast<KLT_U64>(written.st_size); at < size;) {
        size_t n = static_cast<size_t>(std::min<KLT_U64>(size - at, a.size()));
        if (!ReadAt(fd, a.data(), n, at) || !ReadAt(m_writtenFd, b.data(), n, at) || std::memcmp(a.data(), b.data(), n) != 0)
            return 0;
        at += n;
    }
    return 1;
}

void KLT_ZipFile::Discard()
{
    if (!m_state)
        return;
    // The handle is null once Close has ended it, which keeps it from being closed twice.
    if (m_state->zip)
        zipClose(m_state->zip, nullptr);
    m_state.reset(); // removes the temporary file
}

int KLT_ZipFile::Open(const char *path) { return OpenAt(-1, path); }

int KLT_ZipFile::OpenAt(int dirfd, const char *path)
{
    if (m_state) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: an archive is already open - %s", m_zipFileName);
        return 0;
    }
    // The name must fit m_zipFileName with its final zero, and a path ending in "/" names no file.
    if (!path || !*path || std::strlen(path) >= sizeof(m_zipFileName) || path[std::strlen(path) - 1] == '/') {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: invalid archive name");
        return 0;
    }
    if (m_volumeSize != 0 && m_volumeSize < kMinVolume) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: a volume must hold at least 64 KB - %s", path);
        return 0;
    }
    m_ready->Reset();
    KLT_StrCopy(m_zipFileName, path, sizeof(m_zipFileName));
    m_totalItems = 0;
    ForgetWritten();
    auto state = std::make_unique<KLT_ZipFileState>();
    const char *slash = std::strrchr(path, '/');
    const unsigned mode = m_access.mode >= 0 ? 0600 : 0666; // made private: its writer's until Close
    // With a directory descriptor only the last part of the path is used: "out/a.zip" creates
    // "a.zip" in dirfd. The full path still serves for messages.
    int created = dirfd < 0 ? state->file.Create(path, mode) : state->file.CreateAt(dirfd, slash ? slash + 1 : path, mode);
    if (!created) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: cannot create archive (ERR:%d) - %s", state->file.GetError(), path);
        return 0;
    }
    int fd = state->file.GetFd();
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = OpenDescriptor;
    io.opaque = &fd; // read only during zipOpen2_64
    state->zip = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &io);
    if (!state->zip) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Open: cannot start archive - %s", path);
        return 0;
    }
    // Taken over only when everything worked. On the earlier returns the local state is destroyed
    // with its temporary file, and Open can be tried again.
    m_state = std::move(state);
    return 1;
}

int KLT_ZipFile::AddFile(const char *sourcePath, const char *nameInArchive)
{
    if (!m_state || m_state->failed) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: no archive open for writing");
        return 0;
    }
    if (!IsSafeEntryName(nameInArchive)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: invalid name in archive - %s", nameInArchive ? nameInArchive : "");
        return 0; // nothing was written: the archive stays usable
    }
    int fd = sourcePath ? ::open(sourcePath, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st = {};
    // The type is checked on the opened descriptor, so the check and the later reading concern the
    // same file even if the path changes in between.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = fd < 0 || errno == 0 ? errno : EINVAL;
        if (fd >= 0 && S_ISREG(st.st_mode) == 0)
            error = EINVAL;
        if (fd >= 0)
            ::close(fd);
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: cannot open file (ERR:%d) - %s", error,
                   sourcePath ? sourcePath : "");
        return 0; // nothing was written: the archive stays usable
    }

    zip_fileinfo info = {};
    struct tm local = {};
    time_t mtime = st.st_mtime;
    if (localtime_r(&mtime, &local)) {
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    info.external_fa = static_cast<uLong>(st.st_mode & 0777) << 16;
    // Goes by the size at opening, since the choice must be made before the first byte is written.
    const int zip64 = st.st_size >= 0xFFFFFFFFLL ? 1 : 0;
    const int method = m_compressionLevel == 0 ? 0 : Z_DEFLATED;
    const uLong madeByUnix = (3u << 8) | 45u;
    const uLong utf8Names = IsUtf8Name(nameInArchive) ? (1u << 11) : 0;
    int rc = zipOpenNewFileInZip4_64(m_state->zip, nameInArchive, &info, nullptr, 0, nullptr, 0, nullptr, method,
                                     static_cast<int>(m_compressionLevel), 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, madeByUnix, utf8Names, zip64);
    int readError = 0;
    if (rc == ZIP_OK) {
        std::vector<char> buffer(m_bufferSize);
        while (true) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readError = errno;
                break;
            }
            if (n == 0)
                break;
            rc = zipWriteInFileInZip(m_state->zip, buffer.data(), static_cast<unsigned>(n));
            if (rc != ZIP_OK)
                break;
        }
        // The entry is closed even after a read or write error, and the first error is the one
        // kept.
        int closeRc = zipCloseFileInZip(m_state->zip);
        if (rc == ZIP_OK)
            rc = closeRc;
    }
    ::close(fd);
    if (rc != ZIP_OK || readError) {
        m_lastError = readError ? readError : errno;
        m_state->failed = 1;
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::AddFile: cannot add file (ERR:%d) - %s", readError ? readError : rc,
                   sourcePath);
        return 0;
    }
    ++m_totalItems;
    return 1;
}

int KLT_ZipFile::Close()
{
    if (!m_state) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: no archive open");
        return 0;
    }
    if (m_state->failed) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: archive incomplete, not written - %s", m_zipFileName);
        Discard();
        return 0;
    }
    int rc = zipClose(m_state->zip, nullptr);
    // zipClose frees the handle whether or not it succeeds, so it is cleared before a later
    // Discard can reach it.
    m_state->zip = nullptr;
    if (rc != ZIP_OK)
        m_lastError = errno;
    struct stat written;
    // Must follow zipClose, since the central directory does not exist in the file before that.
    if (rc == ZIP_OK && (::fstat(m_state->file.GetFd(), &written) != 0 ||
                         !SetUnixMadeBy(m_state->file.GetFd(), static_cast<KLT_U64>(written.st_size)))) {
        m_lastError = errno ? errno : EIO;
        rc = ZIP_ERRNO;
    }
    if (rc == ZIP_OK && m_volumeSize) {
        struct stat st;
        // The 4 bytes are the signature that a split archive starts with. With a volume of 65536,
        // an archive of 65532 bytes stays whole and one of 65533 is split.
        if (::fstat(m_state->file.GetFd(), &st) == 0 && static_cast<KLT_U64>(st.st_size) + 4 > m_volumeSize) {
            int error = 0;
            if (!SplitArchive(m_state->file.GetFd(), static_cast<KLT_U64>(st.st_size), m_state->file.GetDirFd(),
                              m_state->file.GetName().c_str(), m_volumeSize, m_noReplace, m_access, &error)) {
                m_lastError = error;
                KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: cannot write the volumes (ERR:%d) - %s", error, m_zipFileName);
                Discard();
                return 0;
            }
            Discard(); // the whole archive was only the volumes' source
            m_ready->Set();
            return 1;
        }
    }
    if (rc == ZIP_OK)
        GiveAccess(&m_state->file, m_access, m_zipFileName);
    // Duplicated before the state, and the descriptor with it, is destroyed. If this fails the
    // archive is still committed, but IsWrittenFile will then answer 0.
    int held = rc == ZIP_OK ? ::fcntl(m_state->file.GetFd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (rc != ZIP_OK || !m_state->file.Commit(m_noReplace)) {
        if (held >= 0)
            ::close(held);
        if (rc == ZIP_OK)
            m_lastError = m_state->file.GetError();
        KLT_REPORT(KLT_LOG_ERROR, "KLT_ZipFile::Close: cannot write archive (ERR:%d) - %s",
                   rc != ZIP_OK ? rc : m_state->file.GetError(), m_zipFileName);
        Discard();
        return 0;
    }
    m_writtenFd = held;
    // Device and inode have to be read before m_state is reset; the event comes last, when the
    // file is in place and these fields are filled.
    m_writtenDev = m_state->file.GetDevice();
    m_writtenIno = m_state->file.GetInode();
    m_state.reset();
    m_ready->Set();
    return 1;
}
