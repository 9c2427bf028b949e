/*
 * Keeps the catalogue of stored size reports in memory and in one index file that several programs
 * share. Load reads that file, turns the stored names into full paths and, when the content is
 * damaged, rebuilds it under the store lock from the report files. Later changes are made in
 * memory and noted in m_addedIds and m_deletedIds until Save writes them; LockStore first has
 * Refresh merge what other programs wrote, with m_stamp telling whether the file changed. m_byId
 * points into the list for look-ups by id, and m_nextReportId is kept above the ids met. Look-ups
 * and filters work on this list or on the separate SQL catalogue, under the same recursive lock.
 */
#include "KLT_SizeReportIndex.h"

#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Expands to a function bound to this class name and the calling line, so the message arguments
// follow it directly as a call.
#define REPORT KLT_GetReportFunction("KLT_SizeReportIndex", __LINE__)

namespace {

using Catalogue = KLT_List<KLT_SizeReportInfo *>;
using Guard = std::lock_guard<std::recursive_mutex>;

// Bounded copy (259 bytes at most, cut on a UTF-8 boundary), ASCII letters upper-cased.
void CopyToUpper(char (&dst)[260], const char *src)
{
    KLT_StrCopy(dst, src ? src : "", sizeof dst);
    // Only the bytes a to z change; bytes of multi-byte UTF-8 characters lie outside that range,
    // so the text stays valid and non-ASCII letters keep their case.
    for (char *p = dst; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
}

// Lets a null text compare as an empty one, since strcmp must not be given null.
const char *Text(const char *text) { return text ? text : ""; }

// Every report id found as a report file in the directory.
std::vector<KLT_U32> ListReportFiles(const char *directory)
{
    std::vector<KLT_U32> ids;
    DIR *dir = ::opendir(directory);
    if (!dir)
        return ids;
    while (dirent *entry = ::readdir(dir)) {
        KLT_U32 id;
        if (KLT_SizeReportIndex::ParseReportFileName(entry->d_name, &id))
            ids.push_back(id);
    }
    ::closedir(dir);
    // readdir gives no useful order. ResumeAboveReportFiles takes the last element as the highest
    // id, and a rebuild adds its records in this order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Used when no reports directory is configured. It writes the path into the buffer and returns 0
// when neither variable holds an absolute path or the result does not fit.
int DefaultReportsDirectory(char *buffer, KLT_U32 size)
{
    const char *data = std::getenv("XDG_DATA_HOME");
    int n;
    // The XDG rules accept absolute paths only, so a relative or empty value falls through to
    // HOME.
    if (data && data[0] == '/') {
        n = std::snprintf(buffer, size, "%s/orvandi/reports", data);
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return 0;
        // A HOME of "/" is replaced by an empty text, giving "/.local/share/orvandi/reports"
        // without a doubled slash at the front.
        n = std::snprintf(buffer, size, "%s/.local/share/orvandi/reports", std::strcmp(home, "/") == 0 ? "" : home);
    }
    // snprintf returns the length it wanted to write, so n equal to size already means that the
    // last byte was cut off.
    return n > 0 && static_cast<KLT_U32>(n) < size ? 1 : 0;
}

// The name the index file records for a report file: the name alone when the file lies
// directly in the reports directory (the same text, or its directory the same by device and
// inode), so that the index reads the same from any working folder; any other path as it is.
std::string StoredFileName(const char *path, const char *directory, const struct stat *dir_st)
{
    // A name without a slash is already in its short form, and a path ending in a slash has no
    // last name to take.
    const char *slash = std::strrchr(path, '/');
    if (!slash || !slash[1])
        return path;
    // The plain text comparison comes first because it needs no file system call: with directory
    // "/data/r", the path "/data/r/report_000012.msr" is stored as "report_000012.msr".
    char joined[4096];
    if (KLT_JoinPath(directory, slash + 1, joined, sizeof joined) && std::strcmp(joined, path) == 0)
        return slash + 1;
    // When the only slash is the first character the parent is "/", so one byte is kept instead of
    // none.
    std::string parent(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    struct stat st;
    // Device and inode together identify a directory, so a path through a symbolic link or with
    // ".." in it is still recognised as lying in the reports directory.
    if (dir_st && ::stat(parent.c_str(), &st) == 0 && st.st_dev == dir_st->st_dev && st.st_ino == dir_st->st_ino)
        return slash + 1;
    return path;
}

// Where a report file lies, from the name the index file records: a name alone lies in the
// reports directory; an absolute path stays. A relative path with directories is the form of
// earlier builds, relative to the working folder of the program that wrote it; they recorded
// so only files of the reports directory, so its last name is taken there. 0 when the path
// does not fit.
int ResolveFileName(const char *stored, const char *directory, char *buffer, KLT_U32 size)
{
    // An empty name stays empty. The copied length is compared with the full one so that a path
    // that was cut counts as a failure.
    if (!stored[0] || stored[0] == '/')
        return KLT_StrCopy(buffer, stored, size) == std::strlen(stored);
    // With directory "/data/r", both "report_000007.msr" and "old/report_000007.msr" become
    // "/data/r/report_000007.msr".
    const char *slash = std::strrchr(stored, '/');
    return KLT_JoinPath(directory, slash ? slash + 1 : stored, buffer, size);
}

// The next report id that a damaged index file still shows, read line by line as far as the
// file goes: above its "NextReportId" and above the id of every record it names (an object
// named by a number, a field "ReportId"); 0 when it shows none.
KLT_U32 NextIdShownBy(const char *path)
{
    // O_NOFOLLOW refuses a symbolic link in the last path component, and O_NONBLOCK keeps the open
    // from waiting if the path is a FIFO.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    std::FILE *file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    // When fdopen fails it has not taken over the descriptor, so it is closed here; after success
    // fclose closes it.
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    // A line "F\tNextReportId\t50" proposes 50 itself, while "O\t41" proposes 42, because id 41 is
    // in use. The highest proposal wins.
    static const struct
    {
        const char *start;
        KLT_U64 above; // what the number adds: a record's id is taken, the next id is not yet
    } kinds[] = {{"F\tNextReportId\t", 0}, {"F\tReportId\t", 1}, {"O\t", 1}};
    KLT_U64 next = 0;
    char *line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, file) >= 0) {
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        for (const auto &kind : kinds) {
            const size_t len = std::strlen(kind.start);
            // Asking for a digit right after the prefix keeps strtoull from accepting blanks or a
            // sign.
            if (std::strncmp(p, kind.start, len) != 0 || p[len] < '0' || p[len] > '9')
                continue;
            char *end = nullptr;
            const KLT_U64 value = std::strtoull(p + len, &end, 10);
            // The number must end the line, and its value must be below KLT_NO_ID. An overflowing
            // number comes back from strtoull as the largest 64-bit value and is dropped by the
            // same test.
            if ((*end == '\n' || *end == '\r' || *end == 0) && value < KLT_NO_ID)
                next = std::max(next, value + kind.above);
            break;
        }
    }
    std::free(line);
    std::fclose(file);
    // A record with id KLT_NO_ID - 1 proposes KLT_NO_ID, which means that no id is left; the limit
    // keeps the result within 32 bits.
    return static_cast<KLT_U32>(std::min<KLT_U64>(next, KLT_NO_ID));
}

} // namespace

// Puts exactly one slash between directory and name. Returns 0 for a null or empty directory, a
// null name, no buffer or a path that does not fit; in the last case the buffer is left empty
// rather than holding a cut path.
int KLT_JoinPath(const char *directory, const char *name, char *buffer, KLT_U32 size)
{
    if (!directory || !name || !buffer || size == 0 || !*directory)
        return 0;
    size_t len = std::strlen(directory);
    // Trailing slashes are dropped but the first character stays: "/data//" and "x" give
    // "/data/x", while "/" and "x" give "/x".
    while (len > 1 && directory[len - 1] == '/')
        --len;
    const char *sep = directory[len - 1] == '/' ? "" : "/";
    int n = std::snprintf(buffer, size, "%.*s%s%s", static_cast<int>(len), directory, sep, name);
    if (n < 0 || static_cast<KLT_U32>(n) >= size) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

// Pads the id to at least six digits, so 42 gives "report_000042.msr" and 1234567 gives
// "report_1234567.msr". ParseReportFileName rebuilds a name with the same format to check it, so
// the two formats must change together.
int KLT_BuildReportFileName(const char *directory, KLT_U32 report_id, char *buffer, KLT_U32 size)
{
    char name[32];
    std::snprintf(name, sizeof name, "report_%.6" PRIu32 ".msr", report_id);
    return KLT_JoinPath(directory, name, buffer, size);
}

// ---- construction ------------------------------------------------------------------------------

KLT_SizeReportIndex::KLT_SizeReportIndex(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params)
{
}

// Frees the records of both catalogues and those held for an undo. Nothing is written, so changes
// not yet saved are lost here.
KLT_SizeReportIndex::~KLT_SizeReportIndex() { ClearAll(); }

// The list nodes hold plain pointers, so the records are deleted first and the nodes dropped
// afterwards. Only for lists that own their records, not for those filled by FindReports or
// FilterReports.
void KLT_SizeReportIndex::DeleteRecords(Catalogue *list)
{
    for (auto *it = list->GetHead(); it; it = it->next)
        delete it->GetValue();
    list->Clear();
}

// Puts a record at the end of the list and its node into m_byId. On 0 the record was not taken
// over and the caller must delete it. The caller also makes sure that the id is not listed yet, as
// an existing map entry would be redirected to the new node.
int KLT_SizeReportIndex::LinkRecord(KLT_SizeReportInfo *info, KLT_U32 report_id)
{
    try {
        // Growing the table comes before the list is touched, so a failure here leaves both list
        // and map as they were.
        m_byId.reserve(m_byId.size() + 1);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (!AddItemToTail(info, report_id))
        return 0;
    m_byId[report_id] = GetTail();
    return 1;
}

// Returns the list node for an id, or null. The node belongs to the index and is freed by a
// delete, a merge or a clear, so callers that go on using it hold m_lock themselves; the mutex is
// recursive to allow that nesting.
KLT_SizeReportIndex::Item *KLT_SizeReportIndex::GetListItem(KLT_U32 report_id) const
{
    Guard g(m_lock);
    auto found = m_byId.find(report_id);
    return found == m_byId.end() ? nullptr : found->second;
}

// Hands out the index's own record, not a copy. The pointer is good until that record is deleted,
// merged away or cleared.
int KLT_SizeReportIndex::GetItem(KLT_U32 report_id, KLT_SizeReportInfo **info) const
{
    Guard g(m_lock);
    Item *item = GetListItem(report_id);
    if (!item || !info)
        return 0;
    *info = item->GetValue();
    return 1;
}

// Brings the index back to its empty state and forgets all changes waiting to be written. The
// store lock, its depth and m_removedIds are left alone, so LoadFile can call this while the store
// is locked.
int KLT_SizeReportIndex::ClearAll()
{
    Guard g(m_lock);
    // The map goes first because its entries point to the list nodes that the next call frees.
    m_byId.clear();
    DeleteRecords(this);
    DeleteRecords(&m_sqlReports);
    m_nextReportId = 0;
    m_reportsStatus = 0;
    // The next merge reads the index file whole again.
    m_stamp = FileStamp();
    m_addedIds.clear();
    m_deletedIds.clear();
    ForgetDeletedAdds();
    return 1;
}

// Frees the records DeleteReport held back for UndoDeletes. Save calls this once the deletes are
// written, when an undo can no longer be needed.
void KLT_SizeReportIndex::ForgetDeletedAdds()
{
    for (const auto &[id, info] : m_deletedAdds)
        delete info;
    m_deletedAdds.clear();
}

int KLT_SizeReportIndex::ClearSqlReportIndex()
{
    Guard g(m_lock);
    DeleteRecords(&m_sqlReports);
    return 1;
}

KLT_U32 KLT_SizeReportIndex::GetNextReportId() const
{
    Guard g(m_lock);
    return m_nextReportId;
}

// A counter rather than a state: it rises with adds, deletes and merges that change something, so
// a caller can compare two values to see that the list changed. ClearAll sets it back to 0.
KLT_U32 KLT_SizeReportIndex::GetReportsStatus() const
{
    Guard g(m_lock);
    return m_reportsStatus;
}

KLT_U32 KLT_SizeReportIndex::GetReportCount() const
{
    Guard g(m_lock);
    return Count();
}

// The configured directory comes first, then the default one. A configured path that does not fit
// gives 0 and an empty buffer; it does not fall back to the default.
int KLT_SizeReportIndex::GetReportsDirectory(char *buffer, KLT_U32 size) const
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    const char *option = m_configUser ? m_configUser->GetReportsDirectory() : "";
    if (!option[0])
        return DefaultReportsDirectory(buffer, size);
    // The length is checked before copying because a bounded copy would silently yield a
    // different, shorter path.
    if (std::strlen(option) >= size)
        return 0;
    KLT_StrCopy(buffer, option, size);
    return 1;
}

int KLT_SizeReportIndex::BuildIndexFileName(char *buffer, KLT_U32 size) const
{
    char dir[4096];
    return GetReportsDirectory(dir, sizeof dir) && KLT_JoinPath(dir, KLT_REPORT_INDEX_FILE_NAME, buffer, size);
}

// Accepts "report_", six to ten digits and ".msr", with nothing before or after. Ids below
// KLT_NO_ID pass, and *report_id is written only on success.
int KLT_SizeReportIndex::ParseReportFileName(const char *name, KLT_U32 *report_id)
{
    static const char prefix[] = "report_";
    if (!name || std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return 0;
    const char *digits = name + sizeof prefix - 1;
    size_t n = 0;
    KLT_U64 value = 0;
    while (digits[n] >= '0' && digits[n] <= '9') {
        value = value * 10 + static_cast<KLT_U64>(digits[n] - '0');
        // Ten digits are enough for any 32-bit id, and stopping there keeps the 64-bit value from
        // overflowing.
        if (++n > 10)
            return 0;
    }
    if (n < 6 || std::strcmp(digits + n, ".msr") != 0 || value >= KLT_NO_ID)
        return 0;
    // Only the canonical spelling of the id names a report file.
    char canonical[32];
    // "report_0000042.msr" has seven digits and reads as 42, but 42 is spelled
    // "report_000042.msr", so it is refused. Otherwise two files could claim one id.
    std::snprintf(canonical, sizeof canonical, "report_%.6" PRIu32 ".msr", static_cast<KLT_U32>(value));
    if (std::strcmp(canonical, name) != 0)
        return 0;
    *report_id = static_cast<KLT_U32>(value);
    return 1;
}

// ---- index file --------------------------------------------------------------------------------

int KLT_SizeReportIndex::Load()
{
    Guard g(m_lock);
    bool repair = false;
    // The first pass reads without the store lock and only notes whether something has to be
    // written, so a healthy index loads without locking.
    int result = LoadFile(false, &repair);
    if (!repair)
        return result;
    // Repairs are written under the store's lock, made on the file as it is then. A store that
    // cannot be locked (a directory that is not there, or not writable) keeps what was read.
    char dir[4096];
    struct stat dir_st;
    // LockStore(false) skips the merge: the second pass clears the index and reads the file anew,
    // and merging a damaged file would fail and give the lock back before the repair.
    if (!GetReportsDirectory(dir, sizeof dir) || ::stat(dir, &dir_st) != 0 || !LockStore(false))
        return result;
    result = LoadFile(true, &repair);
    UnlockStore();
    return result;
}

// Called by Load once without the store lock and, if *repair was set, once more with it. Only the
// locked pass moves a damaged index aside or saves. Damage found in the unlocked pass leaves an
// empty index, with just the next id raised above the report files.
int KLT_SizeReportIndex::LoadFile(bool locked, bool *repair)
{
    ClearAll();
    char dir[4096], path[4096];
    if (!GetReportsDirectory(dir, sizeof dir) || !KLT_JoinPath(dir, KLT_REPORT_INDEX_FILE_NAME, path, sizeof path)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Load: invalid reports directory");
        return 0;
    }
    int result = 1;
    struct stat st;
    // Only ENOENT means that there is no index yet, which is a valid empty one. Any other lstat
    // error goes on to the read.
    if (::lstat(path, &st) == 0 || errno != ENOENT) {
        KLT_ConfigObj root(KLT_REPORT_INDEX_ROOT_NAME);
        KLT_U32 error = 0;
        FileStamp stamp;
        const char *damage = nullptr;
        // Failures split three ways: a read, memory or argument error fails the load and leaves
        // the file alone, a file that vanished since the lstat counts as an empty index, and the
        // rest is damage.
        if (!ReadIndexFile(path, &root, &stamp, &error)) {
            if (error == KLT_CFG_ERR_READ || error == KLT_CFG_ERR_MEMORY || error == KLT_CFG_ERR_ARGUMENT)
                result = 0; // unreadable: nothing to rebuild from safely, nothing overwritten
            else if (error != KLT_CFG_ERR_NOT_FOUND)
                damage = KLT_GetConfigErrorText(error);
        } else if (!Deserialize(&root)) {
            damage = "a report record is damaged";
        } else {
            // The stamp is kept only after the whole file became records, because Refresh takes an
            // equal stamp as proof that there is nothing to read.
            ResolveFileNames(dir);
            m_stamp = stamp;
        }
        if (damage && !locked) {
            ClearAll();
            *repair = true;
        } else if (damage) {
            ClearAll();
            // The ids it handed out stay taken: the rebuilt index goes on above them.
            const KLT_U32 shown = NextIdShownBy(path);
            char kept[4096 + 32];
            std::snprintf(kept, sizeof kept, "%s.corrupt-%lld", path, static_cast<long long>(std::time(nullptr)));
            if (::rename(path, kept) != 0)
                kept[0] = 0;
            REPORT(KLT_LOG_NOTICE,
                   "KLT_SizeReportIndex::Load: report index is damaged (%s), rebuilding it from the report files - %s%s%s",
                   damage, path, kept[0] ? "; the damaged index is kept as " : "", kept);
            RebuildFromReportFiles(dir);
            // If the damaged file shows record 41 and the highest report file is 37, the rebuild
            // ends with next id 38 and the 42 from NextIdShownBy replaces it.
            if (shown > m_nextReportId)
                m_nextReportId = shown;
            Save();
        } else if (result && FillInputTexts()) {
            // Without the lock the texts are filled in memory only. Load then locks the store and
            // repeats the pass on the file as it is by then, so a change by another program is not
            // overwritten.
            if (locked)
                Save();
            else
                *repair = true;
        }
    }
    // Also needed with no index file at all: a report file without a record still occupies its id,
    // and a new report must not be given the same file name.
    ResumeAboveReportFiles(dir);
    return result;
}

// Deletes the records whose report file is gone and returns 1 if there were any. Names in present
// are taken as existing without a file system call; present may be null. The deletes are in memory
// only, so the caller has to save.
int KLT_SizeReportIndex::DropRecordsWithoutFile(const std::unordered_set<std::string> *present)
{
    int dropped = 0;
    for (auto *it = GetHead(); it;) {
        // DeleteReport frees the current node, so the next one is read before it.
        auto *next = it->next;
        KLT_SizeReportInfo *info = it->GetValue();
        struct stat st;
        // Only a file that is certainly gone: one that cannot be looked at now stays listed.
        if (info->GetFileName()[0] && !(present && present->count(info->GetFileName())) &&
            ::lstat(info->GetFileName(), &st) != 0 && errno == ENOENT) {
            REPORT(KLT_LOG_NOTICE, "KLT_SizeReportIndex: report %" PRIu32 " dropped from the index: its report file is gone - %s",
                   info->GetReportId(), info->GetFileName());
            DeleteReport(info->GetReportId());
            dropped = 1;
        }
        it = next;
    }
    return dropped;
}

// ---- several programs --------------------------------------------------------------------------

KLT_SizeReportIndex::FileStamp KLT_SizeReportIndex::StampOf(const char *path)
{
    // A stamp left at its defaults stands for a file that is not there, the same value ClearAll
    // puts into m_stamp. Other stat failures are kept in error, so that Refresh can tell an
    // unreachable file from a missing one.
    FileStamp stamp;
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno != ENOENT)
            stamp.error = errno;
        return stamp;
    }
    stamp.present = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    // Seconds and nanoseconds go into one 64-bit number. Together with inode and ctime this tells
    // a replaced file apart even when size and modification time are the same.
    stamp.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.ctime = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return stamp;
}

// Loads the file and sets *stamp to the version that was read. The stamp is taken before and after
// the load, and they must agree for it to count. On failure *stamp is left untouched.
int KLT_SizeReportIndex::ReadIndexFile(const char *path, KLT_ConfigObj *root, FileStamp *stamp, KLT_U32 *error)
{
    const FileStamp before = StampOf(path);
    if (!root->Load(path, KLT_GetDck(), error))
        return 0;
    // A file replaced while it was read leaves the stamp unknown: the next merge reads again.
    *stamp = StampOf(path) == before ? before : FileStamp();
    return 1;
}

int KLT_SizeReportIndex::LockStore() { return LockStore(true); }

// Takes the lock between programs and counts nested calls, so each success needs one UnlockStore.
// With merge set, the outermost call also refreshes the index; nested calls do not, as no other
// program holding to the lock can have written since.
int KLT_SizeReportIndex::LockStore(bool merge)
{
    Guard g(m_lock);
    if (m_storeDepth > 0) {
        ++m_storeDepth;
        return 1;
    }
    char dir[4096];
    if (!GetReportsDirectory(dir, sizeof dir)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex: cannot lock the report store - %s", "(invalid reports directory)");
        return 0;
    }
    if (!m_storeLock.Lock(dir)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex: cannot lock the report store (ERR:%d) - %s/%s", errno, dir,
               KLT_REPORT_STORE_LOCK_NAME);
        return 0;
    }
    m_storeDepth = 1;
    // What this program writes under the lock is merged into the index as the others left it: an
    // index it cannot read is never written over (a damaged one is rebuilt by the next start).
    if (merge && !Refresh()) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex: cannot read the report index, nothing is changed - %s/%s", dir,
               KLT_REPORT_INDEX_FILE_NAME);
        // The depth is put back before the lock is released, so that the next call starts from the
        // beginning instead of counting on a lock that is not held.
        m_storeDepth = 0;
        m_storeLock.Unlock();
        return 0;
    }
    return 1;
}

// Only the call that brings the depth to 0 releases the lock; a call at depth 0 does nothing.
void KLT_SizeReportIndex::UnlockStore()
{
    Guard g(m_lock);
    if (m_storeDepth > 0 && --m_storeDepth == 0)
        m_storeLock.Unlock();
}

// Hands over the ids that merges found gone from the store and empties the list by swapping, so
// that each entry is delivered once.
std::vector<KLT_U32> KLT_SizeReportIndex::TakeRemovedIds()
{
    Guard g(m_lock);
    std::vector<KLT_U32> ids;
    ids.swap(m_removedIds);
    return ids;
}

// Parses a loaded index into separate records without touching this index, so a damaged file
// cannot spoil what is held. On 0, *out may already contain records, which the caller has to
// delete. *next_id keeps its value when the field is absent.
int KLT_SizeReportIndex::ReadRecords(KLT_ConfigObj *root, std::vector<KLT_SizeReportInfo *> *out, KLT_U32 *next_id)
{
    std::unordered_set<KLT_U32> seen;
    for (KLT_Field *child = root->GetHead(); child; child = child->GetNext()) {
        if (!child->IsConfigObj() && std::strcmp(child->GetName(), KLT_REPORT_INDEX_NEXT_ID) == 0) {
            KLT_U32 id = 0;
            if (!root->GetField(KLT_REPORT_INDEX_NEXT_ID, &id))
                return 0;
            *next_id = id;
            continue;
        }
        auto *info = new (std::nothrow) KLT_SizeReportInfo();
        if (!info || !info->IsValid()) {
            delete info;
            return 0;
        }
        // A child that is no object, has no id, or repeats an id is damage.
        bool ok = child->IsConfigObj() && info->Deserialize(static_cast<KLT_ConfigObj *>(child)) &&
                  info->GetReportId() != KLT_NO_ID && seen.insert(info->GetReportId()).second;
        try {
            if (ok)
                out->push_back(info);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
        if (!ok) {
            delete info;
            return 0;
        }
    }
    return 1;
}

// Merges the index file into memory. Say this index holds 4, 5 and a new, unwritten 6, and the
// file lists 5 and 7: the result is 5, 7, 6, while 4 goes to m_removedIds. Returns 0 with the
// index unchanged when the file cannot be read; an unchanged stamp returns 1 at once.
int KLT_SizeReportIndex::Refresh()
{
    Guard g(m_lock);
    char dir[4096], path[4096];
    if (!GetReportsDirectory(dir, sizeof dir) || !KLT_JoinPath(dir, KLT_REPORT_INDEX_FILE_NAME, path, sizeof path))
        return 0;
    const FileStamp now = StampOf(path);
    if (now.error)
        return 0;
    if (now == m_stamp)
        return 1;
    KLT_ConfigObj root(KLT_REPORT_INDEX_ROOT_NAME);
    FileStamp stamp;
    KLT_U32 error = 0;
    // A file that is absent, or vanishes before the read, leaves root empty. The merge then works
    // as with an index that has no records: only unwritten adds with a file can stay.
    if (now.present && !ReadIndexFile(path, &root, &stamp, &error) && error != KLT_CFG_ERR_NOT_FOUND)
        return 0;
    std::vector<KLT_SizeReportInfo *> read;
    KLT_U32 next_id = 0;
    if (!ReadRecords(&root, &read, &next_id)) {
        for (KLT_SizeReportInfo *info : read)
            delete info;
        return 0;
    }
    // The file's records in its order: a record this index holds for the same report stays (lists
    // that point at it stay valid); one this index deleted and has not written stays deleted.
    std::vector<KLT_SizeReportInfo *> merged;
    std::unordered_set<KLT_SizeReportInfo *> kept;
    bool changed = false;
    merged.reserve(read.size() + m_addedIds.size());
    for (KLT_SizeReportInfo *info : read) {
        const KLT_U32 id = info->GetReportId();
        // The file's next id may be lower than its own records require; a record 12 raises it to
        // at least 13.
        if (info->GetReportId() >= next_id)
            next_id = id + 1;
        char resolved[260];
        // Names are resolved before the comparison below because the records in memory hold full
        // paths. A name that does not fit stays as it was stored.
        if (ResolveFileName(info->GetFileName(), dir, resolved, sizeof resolved))
            info->SetFileName(resolved);
        if (m_deletedIds.count(id)) {
            delete info;
            continue;
        }
        // The id alone is not enough to be the same report: time and file name must agree too.
        // When they differ, the file's record replaces the own one, which is then deleted as no
        // longer kept.
        Item *own = GetListItem(id);
        if (own && own->GetValue()->GetAbsTime() == info->GetAbsTime() &&
            std::strcmp(own->GetValue()->GetFileName(), info->GetFileName()) == 0) {
            merged.push_back(own->GetValue());
            kept.insert(own->GetValue());
            delete info;
            continue;
        }
        merged.push_back(info);
        changed = true;
    }
    // Then the reports this index stored and has not written yet; unless their file is gone: then
    // another program's start catalogued it meanwhile and a delete of that program took it.
    std::unordered_set<KLT_U32> in_file;
    for (KLT_SizeReportInfo *info : merged)
        in_file.insert(info->GetReportId());
    // An id that the file lists as well is skipped, since the loop above has already settled which
    // record stays.
    for (auto *it = GetHead(); it; it = it->next) {
        if (!m_addedIds.count(it->GetId()) || in_file.count(it->GetId()))
            continue;
        struct stat st;
        if (::lstat(it->GetValue()->GetFileName(), &st) != 0 && errno == ENOENT) {
            m_addedIds.erase(it->GetId());
            continue;
        }
        merged.push_back(it->GetValue());
        kept.insert(it->GetValue());
    }
    // What only this index held went from the store: another program deleted or pruned it.
    for (auto *it = GetHead(); it; it = it->next)
        if (!kept.count(it->GetValue())) {
            m_removedIds.push_back(it->GetId());
            delete it->GetValue();
            changed = true;
        }
    // The nodes are dropped but not the records: by now those left are exactly the ones in merged,
    // which are linked again in their new order.
    m_byId.clear();
    Clear();
    for (KLT_SizeReportInfo *info : merged)
        if (!LinkRecord(info, info->GetReportId()))
            delete info; // memory: the next merge reads the file again
    // The next id only rises, so an id this program already handed out is not given a second time
    // after the merge.
    if (next_id > m_nextReportId)
        m_nextReportId = next_id;
    if (changed)
        ++m_reportsStatus;
    // If a record could not be linked the counts differ, and the empty stamp makes the next merge
    // read an existing file again.
    m_stamp = merged.size() == static_cast<size_t>(Count()) ? stamp : FileStamp();
    return 1;
}

// Returns 1 when some record gained a text, which tells LoadFile that the index is worth saving. A
// report file that is missing, not regular or not loadable leaves its record as it is, and the
// walk goes on.
int KLT_SizeReportIndex::FillInputTexts()
{
    // Records of reports stored before reports carried their input texts: taken from the
    // report files, once, so that views, filters and the browser see them.
    int changed = 0;
    KLT_SizeReport report(m_config, m_configUser, m_params);
    for (auto *it = GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue();
        if (info->GetInputSignature()[0] && info->GetInputDescription()[0])
            continue;
        KLT_U32 error = 0;
        struct stat st;
        if (!info->GetFileName()[0] || ::stat(info->GetFileName(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !report.Load(info->GetFileName(), KLT_REPORT_LOAD_NO_TREE, nullptr, &error))
            continue;
        if (!info->GetInputSignature()[0] && report.GetInputSignature()[0]) {
            info->SetInputSignature(report.GetInputSignature());
            changed = 1;
        }
        if (!info->GetInputDescription()[0] && report.GetInputDescription()[0]) {
            info->SetInputDescription(report.GetInputDescription());
            changed = 1;
        }
    }
    return changed;
}

// Adds a record for each loadable report file in order of id. A file that cannot be loaded, or
// whose path is too long for a record, is logged and left out; the others are still added.
int KLT_SizeReportIndex::RebuildFromReportFiles(const char *directory)
{
    KLT_SizeReport report(m_config, m_configUser, m_params);
    for (KLT_U32 id : ListReportFiles(directory)) {
        char path[4096];
        if (!KLT_BuildReportFileName(directory, id, path, sizeof path))
            continue;
        // A marked file is one whose delete was written: the start removes it.
        struct stat st;
        const std::string mark = std::string(path) + KLT_REPORT_DELETING_SUFFIX;
        if (::lstat(mark.c_str(), &st) == 0)
            continue;
        KLT_U32 error = 0;
        if (std::strlen(path) >= 260 || !report.Load(path, KLT_REPORT_LOAD_NO_TREE, nullptr, &error)) {
            REPORT(KLT_LOG_NOTICE, "KLT_SizeReportIndex::Load: report file left out of the index (ERR:%" PRIu32 ") - %s",
                   error, path);
            continue;
        }
        if (!AddReportFile(id, &report, path))
            return 0;
    }
    return 1;
}

// Catalogues an existing report file under the id from its name. The record is a copy of the
// report's KLT_SizeReportInfo part, with id and file name replaced by the given ones. Refuses an
// id that is already listed.
int KLT_SizeReportIndex::AddReportFile(KLT_U32 report_id, KLT_SizeReport *report, const char *file_name)
{
    Guard g(m_lock);
    if (!report || !file_name || std::strlen(file_name) >= 260 || report_id == KLT_NO_ID || GetListItem(report_id))
        return 0;
    auto *info = new (std::nothrow) KLT_SizeReportInfo(static_cast<const KLT_SizeReportInfo &>(*report));
    if (!info)
        return 0;
    info->SetReportId(report_id);
    info->SetFileName(file_name);
    if (!LinkRecord(info, report_id)) {
        delete info;
        return 0;
    }
    if (report_id >= m_nextReportId)
        m_nextReportId = report_id + 1;
    ++m_reportsStatus;
    // Marks the record as not yet written, so that a merge keeps it although the file does not
    // list it. A delete still waiting for the same id is cancelled.
    m_addedIds.insert(report_id);
    m_deletedIds.erase(report_id);
    return 1;
}

void KLT_SizeReportIndex::ResumeAboveReportFiles(const char *directory)
{
    std::vector<KLT_U32> ids = ListReportFiles(directory);
    // The list is sorted, so its last id is the highest. ParseReportFileName lets only ids below
    // KLT_NO_ID through, so adding 1 cannot wrap to 0.
    if (!ids.empty() && ids.back() >= m_nextReportId)
        m_nextReportId = ids.back() + 1;
}

// Moves m_nextReportId past ids whose report path is occupied and returns it without reserving it;
// a later add raises it. KLT_NO_ID means that no id is free or that the path cannot be built.
KLT_U32 KLT_SizeReportIndex::SkipUsedReportIds(const char *directory)
{
    Guard g(m_lock);
    while (m_nextReportId != KLT_NO_ID) {
        char path[4096];
        struct stat st;
        if (!KLT_BuildReportFileName(directory, m_nextReportId, path, sizeof path))
            return KLT_NO_ID;
        // Only a certain ENOENT makes an id free. lstat also sees a dangling symbolic link, which
        // counts as occupied.
        if (::lstat(path, &st) != 0 && errno == ENOENT)
            break;
        ++m_nextReportId;
    }
    return m_nextReportId;
}

// Writes the next id and all records except those in without, under the store lock. The pending
// adds and deletes are forgotten only after the file is written, so a failed save leaves them for
// the next try.
int KLT_SizeReportIndex::Save(const std::vector<KLT_U32> &without)
{
    Guard g(m_lock);
    char path[4096];
    if (!BuildIndexFileName(path, sizeof path)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Save: Cannot save report index file - %s", "(invalid reports directory)");
        return 0;
    }
    StoreScope store(*this);
    if (!store.Taken())
        return 0;
    char dir[4096];
    KLT_ConfigObj root(KLT_REPORT_INDEX_ROOT_NAME);
    if (!GetReportsDirectory(dir, sizeof dir) || !root.AddField(KLT_REPORT_INDEX_NEXT_ID, m_nextReportId, 0) ||
        !SerializeList(this, &root, dir, without))
        return 0;
    KLT_U32 error = 0;
    if (!root.Save(path, KLT_GetDck(), &error)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Save: Cannot save report index file - %s (%s)", path,
               KLT_GetConfigErrorText(error));
        return 0;
    }
    // Under the lock the file is the one just written.
    m_stamp = StampOf(path);
    m_addedIds.clear();
    m_deletedIds.clear();
    ForgetDeletedAdds();
    // The ids left out remain marked as deleted after the clear above, so a merge will not take
    // their records back from the file.
    m_deletedIds.insert(without.begin(), without.end());
    return 1;
}

// Writes one catalogue below parent: the file reports, or for any other mode the SQL reports after
// loading them. No directory is passed, so file names are written as the records hold them.
int KLT_SizeReportIndex::Serialize(KLT_U32 reports_mode, KLT_ConfigObj *parent)
{
    Guard g(m_lock);
    if (!parent)
        return 0;
    if (reports_mode != KLT_REPORTS_MODE_FILES && !LoadSqlReportIndex())
        return 0;
    return SerializeList(reports_mode != KLT_REPORTS_MODE_FILES ? &m_sqlReports : this, parent, nullptr);
}

// Adds one child object per record, named by its id. With a directory, names inside it are
// shortened by StoredFileName. Stops at the first failure, leaving the children added so far in
// parent.
int KLT_SizeReportIndex::SerializeList(Catalogue *list, KLT_ConfigObj *parent, const char *directory,
                                       const std::vector<KLT_U32> &without)
{
    struct stat dir_st;
    // The directory is looked up once for the whole list. If that fails, StoredFileName gets null
    // and compares the path text only.
    const bool have_dir = directory && ::stat(directory, &dir_st) == 0;
    for (auto *it = list->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        if (std::find(without.begin(), without.end(), info->GetReportId()) != without.end())
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "%" PRIu32, info->GetReportId());
        KLT_ConfigObj *child = parent->AddConfigObj(name);
        if (!child) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Serialize: Cannot create report info config object");
            return 0;
        }
        int ok;
        std::string stored = directory ? StoredFileName(info->GetFileName(), directory, have_dir ? &dir_st : nullptr)
                                       : std::string();
        if (directory && stored != info->GetFileName()) {
            // The short name goes into a copy, because the record in memory must keep the full
            // path used to open and check the file.
            KLT_SizeReportInfo copy(*info);
            copy.SetFileName(stored.c_str());
            ok = copy.Serialize(child);
        } else {
            ok = info->Serialize(child);
        }
        if (!ok) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Serialize: Cannot serialize report info object");
            return 0;
        }
    }
    return 1;
}

// Turns the stored names into paths that can be opened, right after reading. A name whose path
// does not fit is logged and kept, and the record stays in the list.
void KLT_SizeReportIndex::ResolveFileNames(const char *directory)
{
    for (auto *it = GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue();
        char path[260];
        if (ResolveFileName(info->GetFileName(), directory, path, sizeof path))
            info->SetFileName(path);
        else
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Load: report file path is too long - %s/%s", directory,
                   info->GetFileName());
    }
}

// Replaces the index with the records below root. Unlike ReadRecords it fills the index directly,
// so a failure leaves a partly filled list, which LoadFile clears. The records are not marked as
// added, since the file already has them.
int KLT_SizeReportIndex::Deserialize(KLT_ConfigObj *root)
{
    Guard g(m_lock);
    ClearAll();
    if (!root)
        return 0;
    std::unordered_set<KLT_U32> seen;
    for (KLT_Field *child = root->GetHead(); child; child = child->GetNext()) {
        if (!child->IsConfigObj() && std::strcmp(child->GetName(), KLT_REPORT_INDEX_NEXT_ID) == 0) {
            KLT_U32 next = 0;
            if (!root->GetField(KLT_REPORT_INDEX_NEXT_ID, &next)) {
                REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Deserialize: Cannot deserialize report info to the report index");
                return 0;
            }
            if (next > m_nextReportId)
                m_nextReportId = next;
            continue;
        }
        auto *info = new (std::nothrow) KLT_SizeReportInfo();
        if (!info || !info->IsValid()) {
            delete info;
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Deserilaize: cannot create report info object");
            return 0;
        }
        // A child that is no object, has no id, or repeats an id is damage.
        bool ok = child->IsConfigObj() && info->Deserialize(static_cast<KLT_ConfigObj *>(child)) &&
                  info->GetReportId() != KLT_NO_ID && seen.insert(info->GetReportId()).second;
        if (!ok || !LinkRecord(info, info->GetReportId())) {
            delete info;
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::Deserialize: Cannot deserialize report info to the report index");
            return 0;
        }
        // Keeps the next id above each record even if the stored field is lower or missing: after
        // a record 12 it is at least 13.
        if (info->GetReportId() >= m_nextReportId)
            m_nextReportId = info->GetReportId() + 1;
        ++m_reportsStatus;
    }
    return 1;
}

// ---- changes -----------------------------------------------------------------------------------

int KLT_SizeReportIndex::AddReport(KLT_SizeCommand *command, KLT_SizeReport *report, const char *file_name,
                                   KLT_U32 *report_id)
{
    // A report without a command gets KLT_NO_ID as its command id.
    return AddReport(command ? command->GetId() : KLT_NO_ID, report, file_name, report_id);
}

// Stores the report under the next free id and passes that id back when report_id is given. The id
// is consumed only on success, because AddReservedReport raises m_nextReportId as its last step.
int KLT_SizeReportIndex::AddReport(KLT_U32 command_id, KLT_SizeReport *report, const char *file_name,
                                   KLT_U32 *report_id)
{
    Guard g(m_lock);
    // The message about used-up ids appears only when the other arguments are usable; otherwise
    // AddReservedReport refuses the call and logs a path that is too long.
    if (m_nextReportId == KLT_NO_ID && report && file_name && std::strlen(file_name) < 260) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::AddReport: no free report id");
        return 0;
    }
    const KLT_U32 id = m_nextReportId;
    if (!AddReservedReport(id, command_id, report, file_name))
        return 0;
    if (report_id)
        *report_id = id;
    return 1;
}

// Adds a report under an id the caller has already chosen. The id must not be listed, and the path
// must be shorter than 260 bytes. The record is built in full before it is linked, so a failure
// leaves the index unchanged.
int KLT_SizeReportIndex::AddReservedReport(KLT_U32 report_id, KLT_U32 command_id, KLT_SizeReport *report,
                                           const char *file_name)
{
    Guard g(m_lock);
    if (!report || !file_name || report_id == KLT_NO_ID || GetListItem(report_id))
        return 0;
    if (std::strlen(file_name) >= 260) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::AddReport: report file path is too long - %s", file_name);
        return 0;
    }
    auto *info = new (std::nothrow) KLT_SizeReportInfo();
    if (!info || !info->IsValid()) {
        delete info;
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::AddReport: Cannot create report info object");
        return 0;
    }
    info->SetReportId(report_id);
    info->SetCommandId(command_id);
    info->SetFileName(file_name);
    if (!info->SetReportData(report) || !LinkRecord(info, report_id)) {
        delete info;
        return 0;
    }
    // With next id 10, adding report 12 sets it to 13, while adding report 8 leaves it at 10.
    if (report_id >= m_nextReportId)
        m_nextReportId = report_id + 1;
    ++m_reportsStatus;
    m_addedIds.insert(report_id);
    m_deletedIds.erase(report_id);
    return 1;
}

// Takes the record out of the index only; the report file is not touched. The delete reaches the
// index file with the next Save, and UndoDeletes can take it back until then. Returns 0 for an
// unknown id.
int KLT_SizeReportIndex::DeleteReport(KLT_U32 report_id)
{
    Guard g(m_lock);
    auto *item = GetListItem(report_id);
    if (!item)
        return 0;
    m_byId.erase(report_id);
    // A record no write carried yet is kept, in case the write that is to carry its delete
    // fails.
    KLT_SizeReportInfo *info = item->GetValue();
    if (m_addedIds.erase(report_id)) {
        try {
            // emplace reports false when the id is already held. Then info stays set and this
            // second record is freed below, so nothing is kept twice.
            if (m_deletedAdds.emplace(report_id, info).second)
                info = nullptr;
        } catch (const std::bad_alloc &) {
        }
    }
    delete info;
    DeleteListItem(item);
    ++m_reportsStatus;
    // Kept deleted through merges until it is written; also a report added and deleted before a
    // write, whose file another program's start may have catalogued meanwhile.
    m_deletedIds.insert(report_id);
    return 1;
}

// Takes back deletes whose write failed. Records that were never written come back from
// m_deletedAdds; those the index file lists are read again by the merge. The ids must leave
// m_deletedIds first, or Refresh would skip them.
void KLT_SizeReportIndex::UndoDeletes(const std::vector<KLT_U32> &report_ids)
{
    Guard g(m_lock);
    for (KLT_U32 id : report_ids) {
        m_deletedIds.erase(id);
        auto held = m_deletedAdds.find(id);
        if (held == m_deletedAdds.end())
            continue;
        // If the id has been used again meanwhile, the newer record stays and the held one is
        // freed.
        if (!GetListItem(id) && LinkRecord(held->second, id))
            m_addedIds.insert(id);
        else
            delete held->second;
        m_deletedAdds.erase(held);
        ++m_reportsStatus;
    }
    // The others the index file still lists: the merge reads them back in its order.
    m_stamp = FileStamp();
    Refresh();
}

// ---- look-ups ----------------------------------------------------------------------------------

int KLT_SizeReportIndex::GetReportInfo(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReportInfo **info)
{
    // The record handed out belongs to the chosen catalogue. The SQL catalogue is searched as it
    // stands, without loading it first.
    Guard g(m_lock);
    if (!info)
        return 0;
    if (reports_mode == KLT_REPORTS_MODE_FILES)
        return GetItem(report_id, info);
    return m_sqlReports.GetItem(report_id, info);
}

// Adds the matching records to out as borrowed pointers, so out must not delete them. No match
// still returns 1; 0 means out was null or could not take a record.
int KLT_SizeReportIndex::FindReports(KLT_U32 command_id, Catalogue *out)
{
    Guard g(m_lock);
    if (!out)
        return 0;
    for (auto *it = GetHead(); it; it = it->next)
        if (it->GetValue()->GetCommandId() == command_id && !out->AddItemToTail(it->GetValue(), it->GetValue()->GetReportId()))
            return 0;
    return 1;
}

// Newer means a strictly later time for the same processed data, so two reports with equal times
// do not outdate each other. The record itself is skipped by its id.
int KLT_SizeReportIndex::IsNewerReportExists(KLT_SizeReportInfo *info)
{
    Guard g(m_lock);
    if (!info)
        return 0;
    for (auto *it = GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *r = it->GetValue();
        if (r->GetReportId() != info->GetReportId() && r->IsSameDataProcessed(info) && r->GetAbsTime() > info->GetAbsTime())
            return 1;
    }
    return 0;
}

// Holds the lock across both steps, so the record found by id cannot be deleted before it is
// compared. An unknown id gives 0.
int KLT_SizeReportIndex::IsNewerReportExists(KLT_U32 report_id)
{
    Guard g(m_lock);
    KLT_SizeReportInfo *info = nullptr;
    if (!GetItem(report_id, &info))
        return 0;
    return IsNewerReportExists(info);
}

// Loads the SQL catalogue when it is asked for; any other mode means the file reports. The caller
// must hold m_lock for as long as it walks the list it gets.
int KLT_SizeReportIndex::Select(KLT_U32 reports_mode, Catalogue **catalogue)
{
    if (reports_mode == KLT_REPORTS_MODE_SQL) {
        if (!LoadSqlReportIndex())
            return 0;
        *catalogue = &m_sqlReports;
    } else {
        *catalogue = this;
    }
    return 1;
}

// Looks for a report with the same date, time, host, label and input signature, comparing exactly
// and with case. Null arguments match empty texts, and the first match in list order supplies the
// id.
int KLT_SizeReportIndex::IsReportExists(KLT_U32 reports_mode, const char *date, const char *time, const char *host,
                                        const char *label, const char *input_signature, KLT_U32 *report_id)
{
    Guard g(m_lock);
    Catalogue *list = nullptr;
    if (!Select(reports_mode, &list))
        return 0;
    for (auto *it = list->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *r = it->GetValue();
        if (std::strcmp(r->GetDate(), Text(date)) == 0 && std::strcmp(r->GetTime(), Text(time)) == 0 &&
            std::strcmp(r->GetHostName(), Text(host)) == 0 && std::strcmp(r->GetLabel(), Text(label)) == 0 &&
            std::strcmp(r->GetInputSignature(), Text(input_signature)) == 0) {
            if (report_id)
                *report_id = r->GetReportId();
            return 1;
        }
    }
    return 0;
}

int KLT_SizeReportIndex::IsReportExists(KLT_U32 reports_mode, KLT_SizeReportInfo *info, KLT_U32 *report_id)
{
    if (!info)
        return 0;
    // Copy the texts first: reading the SQL catalogue again may delete the given record.
    KLT_SizeReportInfo key(*info);
    return IsReportExists(reports_mode, key.GetDate(), key.GetTime(), key.GetHostName(), key.GetLabel(),
                          key.GetInputSignature(), report_id);
}

// ---- filters -----------------------------------------------------------------------------------

const char *KLT_SizeReportIndex::GetFilterText(const KLT_SizeReportInfo *info, KLT_U32 field)
{
    // Returns null for an unknown field. Callers check the range first, so a new field needs a
    // case here and must lie between the two limits they test.
    switch (field) {
    case KLT_REPORT_FILTER_LABEL:
        return info->GetLabel();
    case KLT_REPORT_FILTER_TITLE:
        return info->GetReportTitle();
    case KLT_REPORT_FILTER_HOST:
        return info->GetHostName();
    case KLT_REPORT_FILTER_DATE:
        return info->GetDate();
    case KLT_REPORT_FILTER_TIME:
        return info->GetTime();
    case KLT_REPORT_FILTER_INPUTS:
        return info->GetInputDescription();
    default:
        return nullptr;
    }
}

// Compares without regard to ASCII case, on at most 259 bytes of each text. An empty pattern
// matches any text except with EQUALS, which then needs an empty text. An unknown op works as
// "contains".
int KLT_SizeReportIndex::FilterReport(KLT_U32 op, const char *pattern, const char *text)
{
    char p[260], t[260];
    CopyToUpper(p, pattern);
    CopyToUpper(t, text);
    switch (op) {
    case KLT_REPORT_FILTER_BEGINS_WITH:
        return std::strncmp(t, p, std::strlen(p)) == 0 ? 1 : 0;
    case KLT_REPORT_FILTER_ENDS_WITH: {
        size_t lp = std::strlen(p), lt = std::strlen(t);
        // The length test keeps the start of the comparison inside the text: for "FILESRV" and
        // "SRV" it begins at offset 7 - 3 = 4.
        return lp <= lt && std::memcmp(t + lt - lp, p, lp) == 0 ? 1 : 0;
    }
    case KLT_REPORT_FILTER_EQUALS:
        return std::strcmp(t, p) == 0 ? 1 : 0;
    default:
        return std::strstr(t, p) ? 1 : 0;
    }
}

// Shared by FilterReports and CopyReports. Without clone, out borrows the index's records; with
// clone it gets copies that the caller must delete. With filter_on at 0 all records pass, and
// field, op and pattern are not used. On a failure, out keeps what was added before.
int KLT_SizeReportIndex::FilterInto(const char *op_name, KLT_U32 reports_mode, int filter_on, KLT_U32 field,
                                    KLT_U32 op, const char *pattern, Catalogue *out, bool clone)
{
    Guard g(m_lock);
    if (!out)
        return 0;
    if (filter_on && (field < KLT_REPORT_FILTER_LABEL || field > KLT_REPORT_FILTER_INPUTS)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::%s: unsupported filter mode - %" PRIu32, op_name, field);
        return 0;
    }
    Catalogue *list = nullptr;
    if (!Select(reports_mode, &list))
        return 0;
    for (auto *it = list->GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *r = it->GetValue();
        if (filter_on && !FilterReport(op, pattern, GetFilterText(r, field)))
            continue;
        if (!clone) {
            if (!out->AddItemToTail(r, r->GetReportId()))
                return 0;
            continue;
        }
        KLT_SizeReportInfo *copy = r->Clone();
        if (!copy || !out->AddItemToTail(copy, copy->GetReportId())) {
            // The list did not take the copy, so it is still owned here; deleting null after a
            // failed Clone does nothing.
            delete copy;
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::CopyReports: Cannot copy report info - %" PRIu32, r->GetReportId());
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportIndex::FilterReports(KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op,
                                       const char *pattern, Catalogue *out)
{
    return FilterInto("FilterReports", reports_mode, filter_on, field, op, pattern, out, false);
}

// The copies stay usable after the index changes, unlike the pointers FilterReports gives.
int KLT_SizeReportIndex::CopyReports(KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op,
                                     const char *pattern, Catalogue *out)
{
    return FilterInto("CopyReports", reports_mode, filter_on, field, op, pattern, out, true);
}

// Replaces the content of out with one field per different text, its value being the number of
// reports with it. Labels A, B, A give A with 2 and B with 1. Texts differing only in case stay
// apart, and empty texts are skipped, though "Show All" counts their reports too.
int KLT_SizeReportIndex::FillFilterValues(KLT_U32 reports_mode, KLT_U32 field, KLT_ConfigObj *out, int show_all)
{
    Guard g(m_lock);
    if (!out)
        return 0;
    if (field < KLT_REPORT_FILTER_LABEL || field > KLT_REPORT_FILTER_INPUTS) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::FillFilterValues: unsupported filter mode - %" PRIu32, field);
        return 0;
    }
    Catalogue *list = nullptr;
    if (!Select(reports_mode, &list))
        return 0;
    out->Clear();
    if (show_all && !out->AddField("Show All", list->Count(), 0)) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::FillFilterValues: Cannot add filter value");
        return 0;
    }
    // The value fields by name; the "Show All" count is never one of them, even when a report
    // carries that text.
    std::unordered_map<std::string, std::pair<KLT_Field *, KLT_U32>> values;
    // Walking from the tail puts the values of the reports added last at the top.
    for (auto *it = list->GetTail(); it; it = it->prev) {
        const char *text = GetFilterText(it->GetValue(), field);
        if (!text[0])
            continue;
        auto found = values.find(text);
        if (found != values.end()) {
            char number[16];
            std::snprintf(number, sizeof number, "%" PRIu32, ++found->second.second);
            if (!found->second.first->SetValue(number)) {
                REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::FillFilterValues: Cannot add filter value");
                return 0;
            }
            continue;
        }
        if (!out->AddField(text, 1, 0)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::FillFilterValues: Cannot add filter value");
            return 0;
        }
        // AddField appends, so the tail is the field just made. Its pointer is kept to update the
        // count without a search by name.
        values.emplace(text, std::make_pair(out->GetFieldList()->GetTail(), KLT_U32(1)));
    }
    return 1;
}

// Prints the file reports to standard output, one line each with id, date, time, command name and
// status. The SQL catalogue is not included.
int KLT_SizeReportIndex::Show()
{
    Guard g(m_lock);
    if (!GetHead())
        std::printf("No disk space analysis reports to show.\n");
    for (auto *it = GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *r = it->GetValue();
        char status[260];
        r->BuildStatusString(nullptr, status, sizeof status);
        std::printf("%-5" PRIu32 " %s %s %-28s %s\n", r->GetReportId(), r->GetDate(), r->GetTime(), r->GetCommandName(),
                    status);
    }
    std::fflush(stdout);
    return 1;
}
