/*
 * Holds the outcome of a file search: a summary, a pool of the files found and the users who own
 * them. AddResult maps the owner to a user id, puts the file into the pool and raises the result
 * counters; UpdateResults then sets the totals and builds the display rows from those counters, so
 * it belongs after the last AddResult. The pool keeps one list per first path byte and only marks
 * removed items. A copied or assigned report borrows the pool, so the report owning it must live
 * longer.
 */
#include "KLT_SearchReport.h"

#include "KLT_FileTask.h"
#include "KLT_Format.h"
#include "KLT_ReportInputs.h"
#include "KLT_SearchCommand.h"
#include "KLT_System.h"
#include "KLT_Time.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>

// ---- catalogue record --------------------------------------------------------------------------

namespace {

// Reads count numbers separated by single non-digits; false when the text is not of that form.
bool ReadNumbers(const char *text, int *values, int count, int min_count)
{
    // For example, "2024-03-05" with count 3 gives 2024, 3 and 5. "12:30" with count 3 and
    // min_count 2 also passes, and the third value keeps what the caller put there. Text after the
    // last wanted number fails, since p is then not at the end.
    const char *p = text;
    int n = 0;
    while (n < count && std::isdigit(static_cast<unsigned char>(*p))) {
        long v = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 6) {
            v = v * 10 + (*p++ - '0');
            ++digits;
        }
        values[n++] = static_cast<int>(v);
        if (!*p || n == count)
            break;
        ++p;
    }
    return n >= min_count && *p == 0;
}

} // namespace

// Takes date and time as local time and gives 0 when either is malformed or out of range; the
// seconds may be missing and then count as 0.
KLT_U64 KLT_SearchReportInfo::CalcAbsTime() const
{
    int date[3] = {}, clock[3] = {};
    if (!ReadNumbers(m_date, date, 3, 3) || !ReadNumbers(m_time, clock, 3, 2))
        return 0;
    if (date[0] < 1601 || date[1] < 1 || date[1] > 12 || date[2] < 1 || date[2] > 31 || clock[0] > 23 ||
        clock[1] > 59 || clock[2] > 60)
        return 0;
    std::tm tm{};
    tm.tm_year = date[0] - 1900;
    tm.tm_mon = date[1] - 1;
    tm.tm_mday = date[2];
    tm.tm_hour = clock[0];
    tm.tm_min = clock[1];
    tm.tm_sec = clock[2];
    // -1 leaves it to mktime to find out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return 0;
    return KLT_AbsTimeFromUnix(static_cast<KLT_I64>(t), 0);
}

// ---- file pool ---------------------------------------------------------------------------------

struct KLT_SearchFilePool::FileItem
{
    FileItem *next;
    KLT_U64 size;
    tagKLT_FILE_DATE dates;
    KLT_U32 ownerId;
    KLT_U32 attributes;
    // Set instead of unlinking: the item keeps its next pointer, so GetNextFile can go on from a
    // file just removed.
    bool removed;
    bool extraLink;
    // The path runs on past the struct in the same allocation. The one byte declared here covers
    // the terminator, which is why AddFile asks for sizeof(FileItem) + len.
    char path[1];
};

void *KLT_SearchFilePool::AddFile(const char *path, KLT_U64 size) { return AddFile(path, size, KLT_NO_ID); }

KLT_U32 KLT_SearchFilePool::GetFileOwner(const void *item) const
{
    return item ? static_cast<const FileItem *>(item)->ownerId : KLT_NO_ID;
}

int KLT_SearchFilePool::GetFileDate(const void *item, tagKLT_FILE_DATE *out) const
{
    if (!item || !out)
        return 0;
    *out = static_cast<const FileItem *>(item)->dates;
    return 1;
}

KLT_U32 KLT_SearchFilePool::GetFileAttributes(const void *item) const
{
    return item ? static_cast<const FileItem *>(item)->attributes : 0;
}

int KLT_SearchFilePool::IsExtraLink(const void *item) const
{
    return item && static_cast<const FileItem *>(item)->extraLink ? 1 : 0;
}

void *KLT_SearchFilePool::AddFile(const char *path, KLT_U64 size, KLT_U32 owner_id, const tagKLT_FILE_DATE *dates,
                                  KLT_U32 attributes, int extra_link)
{
    if (!path)
        return nullptr;
    size_t len = std::strlen(path);
    auto *item = static_cast<FileItem *>(m_cursor.Allocate(sizeof(FileItem) + len, alignof(FileItem)));
    if (!item)
        return nullptr;
    item->size = size;
    item->dates = dates ? *dates : tagKLT_FILE_DATE{};
    item->ownerId = owner_id;
    item->attributes = attributes;
    item->removed = false;
    item->extraLink = extra_link != 0;
    std::memcpy(item->path, path, len + 1);
    // The cast keeps bytes above 127 from becoming a negative index. New items go to the front of
    // their list, so a walk meets the newest first within a slot.
    FileItem *&slot = m_slots[static_cast<unsigned char>(path[0])];
    item->next = slot;
    slot = item;
    ++m_resultCount;
    m_totalSize += size;
    return item;
}

const char *KLT_SearchFilePool::GetFilePath(const void *item) const
{
    return item ? static_cast<const FileItem *>(item)->path : nullptr;
}

KLT_U64 KLT_SearchFilePool::GetFileSize(const void *item) const
{
    return item ? static_cast<const FileItem *>(item)->size : 0;
}

int KLT_SearchFilePool::RemoveFile(void *item)
{
    if (!item)
        return 0;
    // The pointer is looked up in the lists before it is used, so an item of another pool or one
    // already removed gives 0 and the totals are lowered only once.
    for (auto &slot : m_slots)
        for (FileItem *it = slot; it; it = it->next)
            if (it == item && !it->removed) {
                it->removed = true;
                --m_resultCount;
                m_totalSize -= it->size;
                return 1;
            }
    return 0;
}

void *KLT_SearchFilePool::GetFirstFile() const
{
    for (FileItem *slot : m_slots)
        for (FileItem *it = slot; it; it = it->next)
            if (!it->removed)
                return it;
    return nullptr;
}

void *KLT_SearchFilePool::GetNextFile(const void *item) const
{
    if (!item)
        return nullptr;
    auto *cur = static_cast<const FileItem *>(item);
    for (FileItem *it = cur->next; it; it = it->next)
        if (!it->removed)
            return it;
    for (unsigned s = static_cast<unsigned char>(cur->path[0]) + 1; s < 256; ++s)
        for (FileItem *it = m_slots[s]; it; it = it->next)
            if (!it->removed)
                return it;
    return nullptr;
}

void KLT_SearchFilePool::ClearAll()
{
    m_pool.Reset();
    m_cursor.Detach();
    for (auto &slot : m_slots)
        slot = nullptr;
    m_resultCount = 0;
    m_totalSize = 0;
}

// ---- report ------------------------------------------------------------------------------------

KLT_SearchReport::KLT_SearchReport()
{
    m_filePool = new (std::nothrow) KLT_SearchFilePool();
    m_ownsPool = m_filePool != nullptr;
    // Without memory for the pool the report is marked invalid, and AddResult refuses its files.
    m_nValid = m_ownsPool ? 1 : 0;
}

// With m_ownsPool false the destructor of the copy leaves the shared pool alone. The remembered
// last owner is not taken from the source.
KLT_SearchReport::KLT_SearchReport(const KLT_SearchReport &other)
    : KLT_SearchReportInfo(other), m_saved(other.m_saved), m_loaded(other.m_loaded), m_processTime(other.m_processTime),
      m_filesPerSec(other.m_filesPerSec), m_searchFlags(other.m_searchFlags), m_maxDisplayResult(other.m_maxDisplayResult),
      m_results(other.m_results), m_inputs(other.m_inputs), m_filePool(other.m_filePool), m_ownsPool(false),
      m_userList(other.m_userList), m_showUsers(other.m_showUsers)
{
    std::memcpy(m_version, other.m_version, sizeof m_version);
    std::memcpy(m_comment, other.m_comment, sizeof m_comment);
}

KLT_SearchReport &KLT_SearchReport::operator=(const KLT_SearchReport &other)
{
    // Without this check a report owning its pool would delete it below and go on using it.
    if (this == &other)
        return *this;
    KLT_SearchReportInfo::operator=(other);
    m_saved = other.m_saved;
    m_loaded = other.m_loaded;
    std::memcpy(m_version, other.m_version, sizeof m_version);
    std::memcpy(m_comment, other.m_comment, sizeof m_comment);
    m_processTime = other.m_processTime;
    m_filesPerSec = other.m_filesPerSec;
    m_searchFlags = other.m_searchFlags;
    m_maxDisplayResult = other.m_maxDisplayResult;
    m_results = other.m_results;
    m_inputs = other.m_inputs;
    if (m_ownsPool)
        delete m_filePool;
    m_filePool = other.m_filePool;
    m_ownsPool = false;
    m_userList = other.m_userList;
    m_showUsers = other.m_showUsers;
    // The remembered id belongs to the old user list, so the next AddResult must look its owner up
    // in the new one.
    m_lastOwner[0] = 0;
    m_lastOwnerId = KLT_NO_ID;
    return *this;
}

KLT_SearchReport::~KLT_SearchReport()
{
    if (m_ownsPool)
        delete m_filePool;
}

int KLT_SearchReport::UpdateResults(KLT_SearchCommand *command, KLT_U32, KLT_U32 files, KLT_U64 space,
                                    KLT_U64 time_ms, double files_per_sec)
{
    SetTotalFiles(files);
    SetTotalSpace(space);
    m_processTime = time_ms;
    m_filesPerSec = files_per_sec;
    // Who searched what: the search's inputs (the searched reports' inputs among them).
    if (command) {
        // Inputs and command name are taken only when still empty, so a repeated call does not
        // replace them.
        if (m_inputs.Count() == 0)
            VRM_Command::CopyInputs(command->GetInputs(), &m_inputs);
        if (!GetCommandName()[0])
            SetCommandName(command->GetName());
    }
    char text[260], description[260];
    KLT_BuildInputTexts(&m_inputs, text, sizeof text, description, sizeof description);
    SetInputSignature(text);
    SetInputDescription(description);
    if (KLT_GetUserName(text, sizeof text))
        SetUserName(text);
    if (!GetHostName()[0] && KLT_GetHostName(text, sizeof text))
        SetHostName(text);
    m_results.Clear();
    // The entries share one text buffer. That works because a braced list is evaluated from left
    // to right and each value is copied into its std::string before the next entry writes to the
    // buffer.
    const std::pair<const char *, std::string> rows[] = {
        {"Processed Files", std::to_string(files)},
        {"Processed Space", KLT_FormatSize(space, text, sizeof text)},
        {"Process Time", KLT_FormatTime(time_ms, text, sizeof text)},
        {"Performance", (std::snprintf(text, sizeof text, "%.0f Files/Sec", files_per_sec), std::string(text))},
        {"Result Files", std::to_string(GetResultFiles())},
        {"Result Space", KLT_FormatSize(GetResultSpace(), text, sizeof text)},
    };
    for (const auto &[label, value] : rows)
        m_results.AddField(label, value.c_str(), 0);
    return 1;
}

int KLT_SearchReport::AddResult(KLT_SearchCommand *command, KLT_FileTask *task, const char *owner,
                                tagKLT_SEARCH_RESULT *, KLT_U32 *detail, int extra_link)
{
    // An extra link counts as a file but adds no space, neither here nor in the pool.
    const KLT_U64 space = extra_link ? 0 : (task ? task->GetSize() : 0);
    KLT_U32 error = 0;
    if (!command || !task || !task->GetFullName()[0] || !owner || !*owner || !m_filePool) {
        error = EINVAL;
    } else if (command->GetMaxSearchResult() && m_filePool->GetResultCount() >= command->GetMaxSearchResult()) {
        // Reached only with a non-zero limit, so 0 means unlimited; files removed from the pool
        // make room again.
        error = KLT_SEARCH_RESULT_LIMIT;
    } else {
        // Remembering the last owner saves the call into the user list while the same owner
        // repeats. After a failed AddUser the id is KLT_NO_ID, which forces a new attempt for the
        // next file.
        if (m_lastOwnerId == KLT_NO_ID || std::strcmp(m_lastOwner, owner) != 0) {
            KLT_UserInfo *info = nullptr;
            m_lastOwnerId = m_userList.AddUser(owner, &info) ? info->GetUserId() : KLT_NO_ID;
            KLT_StrCopy(m_lastOwner, m_lastOwnerId != KLT_NO_ID ? owner : "", sizeof m_lastOwner);
        }
        if (m_lastOwnerId == KLT_NO_ID)
            error = ENOMEM;
        else if (!m_filePool->AddFile(task->GetWholeFullName(), space, m_lastOwnerId, task->GetFileDate(),
                                      task->GetAttributes(), extra_link))
            error = ENOMEM;
    }
    if (detail)
        *detail = error;
    if (error)
        return 0;
    // Raised only once the file is in the pool, so a refused file leaves the counters as they
    // were.
    SetResultFiles(GetResultFiles() + 1);
    SetResultCount(GetResultCount() + 1);
    SetResultSpace(GetResultSpace() + space);
    return 1;
}
