/*
 * Lists one directory, either into two lists kept in the object or straight into encoded
 * configuration fields, and turns a kept listing into fields and back. Scan is the common reader:
 * it filters the entries, passes those it keeps to a callback, and sets the path, owner,
 * attributes and dates only after the reading has succeeded. ReadDirectory's callback collects
 * entries for the pool-backed lists; ReadSerialized's encodes them at once, checks the limits and
 * leaves those lists alone. Serialize and Deserialize rely on the same field names, so they have
 * to change together.
 */
#include "KLT_Directory.h"

#include "KLT_ConfigObj.h"
#include "KLT_EncodedConfigObj.h"
#include "KLT_File.h"
#include "KLT_NetMemoryBudget.h"
#include "KLT_Path.h"
#include "KLT_Text.h"
#include "KLT_Time.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Entry
{
    std::string name;
    KLT_U32 attributes = 0;
    KLT_U64 size = 0;
    tagKLT_FILE_DATE date = {};
    bool directory = false;
};

// Read-only means here that the owner's write bit is off, not that this process can't write. The
// link bit can only appear when stat did not follow the link, which Scan ensures with
// AT_SYMLINK_NOFOLLOW.
KLT_U32 AttributesOf(const struct stat &st, const char *name)
{
    KLT_U32 bits = 0;
    if (!(st.st_mode & S_IWUSR))
        bits |= KLT_FILE_ATTR_READONLY;
    if (name[0] == '.')
        bits |= KLT_FILE_ATTR_HIDDEN;
    if (S_ISDIR(st.st_mode))
        bits |= KLT_FILE_ATTR_DIRECTORY;
    if (S_ISLNK(st.st_mode))
        bits |= KLT_FILE_ATTR_SYMLINK;
    return bits;
}

tagKLT_FILE_DATE DatesOf(const struct stat &st)
{
    tagKLT_FILE_DATE date;
    date.modification = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    date.access = KLT_AbsTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    date.creation = date.modification; // no birth time in stat: the modification time stands in
    return date;
}

// A user id without a passwd entry, or whose entry doesn't fit the scratch buffer, comes back as
// its number, such as "1000".
std::string OwnerOf(uid_t uid)
{
    std::vector<char> scratch(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

int AddDates(KLT_ConfigObj *obj, KLT_U32 attributes, const tagKLT_FILE_DATE &date)
{
    return obj->AddField("Attributes", attributes, 0) && obj->AddField("Created", date.creation, 0) &&
           obj->AddField("Modified", date.modification, 0) && obj->AddField("Accessed", date.access, 0);
}

// An entry of a list as its own object: its name, size and dates.
int AddEntry(KLT_ConfigObj *list, const tagKLT_DIR_ITEM &item)
{
    KLT_ConfigObj *entry = list->AddConfigObj(item.name);
    return entry && entry->AddField("Size", item.size, 0) && AddDates(entry, item.attributes, item.date);
}

bool IsDirectory(const tagKLT_DIR_ITEM &item)
{
    return (item.attributes & KLT_FILE_ATTR_DIRECTORY) != 0;
}

bool GetDates(const KLT_ConfigObj *obj, KLT_U32 *attributes, tagKLT_FILE_DATE *date)
{
    return obj->GetField("Attributes", attributes) && obj->GetField("Created", &date->creation) &&
           obj->GetField("Modified", &date->modification) && obj->GetField("Accessed", &date->access);
}

} // namespace

void KLT_Directory::SetUserName(const char *name)
{
    KLT_StrCopy(m_userName, name, sizeof m_userName);
}

void KLT_Directory::SetFullPath(const char *path)
{
    KLT_StrCopy(m_fullPath, path, sizeof m_fullPath);
}

void KLT_Directory::SetFileFilter(const char *filter)
{
    KLT_StrCopy(m_fileFilter, filter, sizeof m_fileFilter);
}

// Reads the digits from pos and then cuts the buffer there, so fields can be taken from the end
// backwards: "20240501" gives 1 at 6, then 5 at 4, then 2024 at 0. Values above 65535 are held at
// 65535. A pos beyond the end gives 0 and leaves the buffer uncut.
KLT_U16 KLT_Directory::GetDateTimeValue(char *buffer, KLT_U32 pos)
{
    if (!buffer || pos > std::strlen(buffer))
        return 0;
    KLT_U32 value = 0;
    for (const char *p = buffer + pos; *p >= '0' && *p <= '9'; ++p)
        value = value > 0xFFFF ? value : value * 10 + static_cast<KLT_U32>(*p - '0');
    buffer[pos] = 0;
    return static_cast<KLT_U16>(value > 0xFFFF ? 0xFFFF : value);
}

// Items and names live in the pool, so the lists must be reset together with it or they would
// point into memory given back.
void KLT_Directory::ClearLists()
{
    m_pool.ClearAll();
    m_dirList = {};
    m_fileList = {};
}

// Item and name are both allocated before anything is linked, so a failure leaves the list as it
// was. The name with its terminator must fit one pool buffer.
int KLT_Directory::AddItem(tagKLT_DIR_LIST *list, const char *name, KLT_U32 attributes, KLT_U64 size,
                           const tagKLT_FILE_DATE *date)
{
    if (!list || !name)
        return 0;
    size_t len = std::strlen(name);
    if (len + 1 > KLT_MEMPAGE_BUFFER_SIZE)
        return 0;
    // Pool buffers are not aligned: ask for room to align the item.
    unsigned char *raw = m_pool.AllocBuffer(sizeof(tagKLT_DIR_ITEM) + alignof(tagKLT_DIR_ITEM) - 1);
    char *copy = raw ? reinterpret_cast<char *>(m_pool.AllocBuffer(static_cast<KLT_U32>(len + 1))) : nullptr;
    if (!copy)
        return 0;
    std::memcpy(copy, name, len + 1);
    auto address = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to a multiple of the alignment: with 8, an address ending in 0x3 becomes 0x8, as 3
    // + 7 = 10 and the low three bits are cleared. The extra bytes requested above cover this
    // shift.
    address = (address + alignof(tagKLT_DIR_ITEM) - 1) & ~(static_cast<std::uintptr_t>(alignof(tagKLT_DIR_ITEM)) - 1);
    auto *item = new (reinterpret_cast<void *>(address)) tagKLT_DIR_ITEM{};
    item->name = copy;
    item->attributes = attributes;
    item->size = size;
    if (date)
        item->date = *date;
    if (list->last)
        list->last->next = item;
    else
        list->first = item;
    list->last = item;
    ++list->count;
    return 1;
}

// Takes over a dirfd of 0 or more and closes it on success and on failure; path then only names
// the directory and is not opened. The callback returns 0 to stop the scan. The item's name points
// into readdir's buffer, so the callback must copy it before returning.
int KLT_Directory::Scan(int dirfd, const char *path, const std::function<int(const tagKLT_DIR_ITEM &)> &add,
                        KLT_U32 *error)
{
    int held = dirfd; // closed on failure until the listing owns it
    auto fail = [error, &held](int code) {
        if (held >= 0)
            ::close(held);
        if (error)
            *error = static_cast<KLT_U32>(code);
        return 0;
    };
    char full[4096];
    if (!KLT_NormalizePath(path, full, sizeof full, 1))
        return fail(path && *path ? ENAMETOOLONG : EINVAL);
    int fd = dirfd >= 0 ? dirfd : ::open(full, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        int code = errno;
        // Only a descriptor opened here is closed here; fail closes one that was passed in, and
        // doing both would close it twice.
        if (dirfd < 0)
            ::close(fd);
        return fail(code);
    }
    // From here closedir closes the descriptor, so fail must not.
    held = -1;
    struct stat self{};
    ::fstat(fd, &self);
    bool added = true;
    int unread = 0; // what ended the reading short: an end is told from an error by errno
    // The callback may run out of memory while it copies; catching that here lets closedir still
    // run.
    try {
        for (;;) {
            errno = 0;
            dirent *de = ::readdir(dir);
            if (!de) {
                unread = errno;
                break;
            }
            const char *name = de->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (name[0] == '.' && !(m_parseFlags & 0x1))
                continue;
            struct stat st{};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // vanished since it was listed
            tagKLT_DIR_ITEM item{};
            item.name = name;
            item.attributes = AttributesOf(st, name);
            item.size = S_ISDIR(st.st_mode) ? 0 : static_cast<KLT_U64>(st.st_size);
            item.date = DatesOf(st);
            // The filter is for files only; directories skip it. Links are not followed, so a link
            // to a directory counts as a file and is filtered too.
            if (!S_ISDIR(st.st_mode)) {
                bool keep = m_fileMatch ? m_fileMatch(m_fileFilter, name, item.attributes, m_fileMatchUserData) != 0
                                        : !m_fileFilter[0] || std::strcmp(m_fileFilter, "*") == 0 ||
                                              ::fnmatch(m_fileFilter, name, 0) == 0;
                if (!keep)
                    continue;
            }
            if (!add(item)) {
                added = false;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        added = false;
    }
    ::closedir(dir);
    // A callback that returned 0 is reported as ENOMEM; ReadSerialized replaces this with E2BIG
    // when one of its limits was the cause.
    if (!added)
        return fail(ENOMEM);
    if (unread)
        return fail(unread);
    SetFullPath(full);
    // For "/" nothing follows the slash, so the whole path is passed on, and its first character
    // is not a dot.
    const char *base = std::strrchr(full, '/');
    m_attributes = AttributesOf(self, base && base[1] ? base + 1 : full);
    m_date = DatesOf(self);
    SetUserName(OwnerOf(self.st_uid).c_str());
    return 1;
}

// The old lists are cleared only after a complete scan, so a failed one keeps them. If AddItem
// fails later, the lists hold just the entries added so far.
int KLT_Directory::ReadDirectory(const char *path, KLT_U32 *error)
{
    std::vector<Entry> entries;
    auto keep = [&entries](const tagKLT_DIR_ITEM &item) {
        entries.push_back({item.name, item.attributes, item.size, item.date, IsDirectory(item)});
        return 1;
    };
    if (!Scan(-1, path, keep, error))
        return 0;
    ClearLists();
    for (const Entry &entry : entries)
        if (!AddItem(entry.directory ? &m_dirList : &m_fileList, entry.name.c_str(), entry.attributes, entry.size,
                     &entry.date)) {
            if (error)
                *error = ENOMEM;
            return 0;
        }
    if (error)
        *error = 0;
    return 1;
}

int KLT_Directory::ReadSerialized(const char *path, KLT_ConfigObj *obj, KLT_NetMemoryCharge *charge, KLT_U32 *error)
{
    return ReadSerialized(-1, path, obj, charge, error);
}

// Like Scan, it takes over dirfd, even when obj is null.
int KLT_Directory::ReadSerialized(int dirfd, const char *path, KLT_ConfigObj *obj, KLT_NetMemoryCharge *charge,
                                  KLT_U32 *error)
{
    if (!obj) {
        if (dirfd >= 0)
            ::close(dirfd);
        return 0;
    }
    KLT_NetChargedText lists[2] = {KLT_NetChargedText(charge), KLT_NetChargedText(charge)}; // Dirs, Files
    KLT_ConfigObj scratch("Entry");
    std::string lines;
    // The facts and the two lists, then an object and its five fields for each entry.
    constexpr KLT_U64 kFixedNodes = 10, kEntryNodes = 6;
    // A directory of 100 entries counts 10 + 6 * 100 = 610 nodes, so a limit of 610 passes and 609
    // fails. A limit of 0 means none. bytes counts the encoded text of the entries in both lists.
    KLT_U64 bytes = 0, nodes = kFixedNodes;
    bool bounded = true;
    auto add = [&](const tagKLT_DIR_ITEM &item) {
        scratch.Clear();
        lines.clear();
        if (!AddEntry(&scratch, item))
            return 0;
        KLT_EncodedConfigObj::EncodeChildren(scratch, &lines);
        bytes += lines.size();
        nodes += kEntryNodes;
        if ((m_maxBytes && bytes > m_maxBytes) || (m_maxNodes && nodes > m_maxNodes)) {
            bounded = false;
            return 0;
        }
        return lists[IsDirectory(item) ? 0 : 1].Append(lines) ? 1 : 0;
    };
    if (!Scan(dirfd, path, add, error)) {
        if (!bounded && error)
            *error = E2BIG;
        return 0;
    }
    const char *names[2] = {"Dirs", "Files"};
    if (!AddFacts(obj))
        return 0;
    for (int i = 0; i < 2; ++i) {
        // The collected text moves into one encoded object per list. It belongs to obj only once
        // AddField has succeeded; until then it has to be destroyed here.
        auto *list = new (std::nothrow)
            KLT_EncodedConfigObj(names[i], std::make_shared<const std::string>(lists[i].Take()));
        if (!list || !obj->AddField(list)) {
            if (list)
                list->Destroy();
            return 0;
        }
    }
    if (error)
        *error = 0;
    return 1;
}

int KLT_Directory::AddFacts(KLT_ConfigObj *obj) const
{
    return obj->AddField("FullPath", m_fullPath, 0) && obj->AddField("UserName", m_userName, 0) &&
           obj->AddField("FileFilter", m_fileFilter, 0) && obj->AddField("ParseFlags", m_parseFlags, 0) &&
           AddDates(obj, m_attributes, m_date);
}

int KLT_Directory::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj || !AddFacts(obj))
        return 0;
    const std::pair<const char *, const tagKLT_DIR_LIST *> lists[] = {{"Dirs", &m_dirList}, {"Files", &m_fileList}};
    for (const auto &[name, list] : lists) {
        KLT_ConfigObj *child = obj->AddConfigObj(name);
        if (!child)
            return 0;
        for (tagKLT_DIR_ITEM *item = list->first; item; item = item->next)
            if (!AddEntry(child, *item))
                return 0;
    }
    return 1;
}

// Everything is read and checked into locals first, so a missing or malformed field leaves the
// object as it was. Only a failed AddItem at the end can leave a partial listing.
int KLT_Directory::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    char path[4096], user[260], filter[260];
    KLT_U32 flags = 0, attributes = 0;
    tagKLT_FILE_DATE date{};
    KLT_ConfigObj *dirs = nullptr, *files = nullptr;
    if (!obj->GetField("FullPath", path, sizeof path) || !obj->GetField("UserName", user, sizeof user) ||
        !obj->GetField("FileFilter", filter, sizeof filter) || !obj->GetField("ParseFlags", &flags) ||
        !GetDates(obj, &attributes, &date) || !obj->GetConfigObj("Dirs", &dirs) || !obj->GetConfigObj("Files", &files))
        return 0;
    std::vector<Entry> entries;
    for (KLT_ConfigObj *list : {dirs, files}) {
        for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
            if (!node->IsConfigObj() || !node->GetName())
                return 0;
            auto *child = static_cast<KLT_ConfigObj *>(node);
            Entry entry;
            entry.name = node->GetName();
            if (!child->GetField("Size", &entry.size) || !GetDates(child, &entry.attributes, &entry.date))
                return 0;
            // The list an entry came from decides its kind, not its attribute bits.
            entry.directory = list == dirs;
            entries.push_back(std::move(entry));
        }
    }
    ClearLists();
    SetFullPath(path);
    SetUserName(user);
    SetFileFilter(filter);
    m_parseFlags = flags;
    m_attributes = attributes;
    m_date = date;
    for (const Entry &entry : entries)
        if (!AddItem(entry.directory ? &m_dirList : &m_fileList, entry.name.c_str(), entry.attributes, entry.size,
                     &entry.date))
            return 0;
    return 1;
}
