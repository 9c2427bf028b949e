// One directory as a server lists it: its own dates, attributes, owner and path, and the lists
// of its sub-directories and files. Items and names live in the record's memory pool.
#pragma once

#include "KLT_MemPool.h"
#include "KLT_Types.h"

#include <cstring>
#include <functional>

class KLT_ConfigObj;
class KLT_NetMemoryCharge;

struct tagKLT_FILE_DATE
{
    KLT_U64 creation;
    KLT_U64 modification;
    KLT_U64 access;
};

// One entry: its name first, then the link to the next entry.
struct tagKLT_DIR_ITEM
{
    const char *name;
    tagKLT_DIR_ITEM *next;
    KLT_U32 attributes; // KLT_FILE_ATTR_* bits
    KLT_U64 size;
    tagKLT_FILE_DATE date;
};

struct tagKLT_DIR_LIST
{
    tagKLT_DIR_ITEM *first;
    tagKLT_DIR_ITEM *last;
    KLT_U32 count;
};

// Decides whether a file enters the list: (file filter, file name, attributes, user data) → 1 to keep.
using KLT_FileMatchCallback = int (*)(const char *filter, const char *name, KLT_U32 attributes, void *user_data);

class KLT_Directory : public KLT_Object
{
public:
    KLT_Directory() { m_nValid = m_pool.IsValid(); }
    ~KLT_Directory() override = default;
    // The lists live in the record's pool: a record is not copied.
    KLT_Directory(const KLT_Directory &) = delete;
    KLT_Directory &operator=(const KLT_Directory &) = delete;

    tagKLT_FILE_DATE *GetDate() { return &m_date; }
    void SetDate(const tagKLT_FILE_DATE *date) { std::memcpy(&m_date, date, sizeof m_date); }
    KLT_U32 GetAttributes() const { return m_attributes; }
    void SetAttributes(KLT_U32 attributes) { m_attributes = attributes; }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *name);
    const char *GetFullPath() const { return m_fullPath; }
    void SetFullPath(const char *path);
    // Shell pattern (fnmatch) for the files listed; empty or "*" keeps every file.
    const char *GetFileFilter() const { return m_fileFilter; }
    void SetFileFilter(const char *filter);
    // 0x1 keeps hidden entries (names starting with "."); other bits are reserved.
    KLT_U32 GetParseFlags() const { return m_parseFlags; }
    void SetParseFlags(KLT_U32 flags) { m_parseFlags = flags; }
    unsigned char *GetSignature() { return m_signature; }
    tagKLT_DIR_LIST *GetDirList() { return &m_dirList; }
    tagKLT_DIR_LIST *GetFileList() { return &m_fileList; }
    KLT_FileMatchCallback GetFileMatchCallback() const { return m_fileMatch; }
    void SetFileMatchCallback(KLT_FileMatchCallback callback, void *user_data)
    {
        m_fileMatch = callback;
        m_fileMatchUserData = user_data;
    }
    void *GetFileMatchUserData() const { return m_fileMatchUserData; }

    int IsDirExists(const char *name) const { return Find(m_dirList, name) != nullptr; }
    int IsFileExists(const char *name) const { return Find(m_fileList, name) != nullptr; }
    int GetDir(const char *name, tagKLT_DIR_ITEM **item) const { return Found(Find(m_dirList, name), item); }
    int GetFile(const char *name, tagKLT_DIR_ITEM **item) const { return Found(Find(m_fileList, name), item); }

    // Reads the decimal number that starts at pos, cuts the text at pos and returns the number
    // ("2024-03-15": 8 gives 15 and leaves "2024-03-"). 0 when pos is past the end.
    static KLT_U16 GetDateTimeValue(char *buffer, KLT_U32 pos);

    // Lists the directory at path (not following symbolic links to list them, never recursing):
    // replaces the lists and the directory's own facts. 0 with the errno value when it cannot.
    int ReadDirectory(const char *path, KLT_U32 *error);
    // The record of the directory at path into obj, as ReadDirectory and Serialize make it, but
    // written as each entry is read instead of kept: each list is an encoded object whose text
    // grows entry by entry, its memory drawn from charge (null: no limit) until the charge is
    // released. The lists of the record stay as they are. 0 with the errno value: ENOMEM when
    // the charge refuses, E2BIG past the bounds below (obj holds nothing of the lists then).
    int ReadSerialized(const char *path, KLT_ConfigObj *obj, KLT_NetMemoryCharge *charge, KLT_U32 *error);
    // The same of the directory open at dirfd (taken: closed when done), named path.
    int ReadSerialized(int dirfd, const char *path, KLT_ConfigObj *obj, KLT_NetMemoryCharge *charge,
                       KLT_U32 *error);
    // The most that ReadSerialized writes: bytes of list text, and fields and objects in all
    // (0: no bound).
    void SetSerializedBounds(KLT_U64 max_bytes, KLT_U64 max_nodes)
    {
        m_maxBytes = max_bytes;
        m_maxNodes = max_nodes;
    }
    // Empties both lists and the pool.
    void ClearLists();
    // The record as a configuration object, and back (0 for a malformed object: nothing changes).
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

    // Appends an entry to a list of this record; 0 when memory runs out.
    int AddItem(tagKLT_DIR_LIST *list, const char *name, KLT_U32 attributes, KLT_U64 size,
                const tagKLT_FILE_DATE *date);

private:
    // Reads the directory at path, handing each entry kept to add (its name lives until add
    // returns; 0 from add stops with ENOMEM), then sets the directory's own facts.
    // With dirfd >= 0 the directory open there is read (the descriptor is taken), named path.
    int Scan(int dirfd, const char *path, const std::function<int(const tagKLT_DIR_ITEM &)> &add, KLT_U32 *error);
    // The directory's own facts as fields of obj.
    int AddFacts(KLT_ConfigObj *obj) const;
    static tagKLT_DIR_ITEM *Find(const tagKLT_DIR_LIST &list, const char *name)
    {
        if (!name)
            return nullptr;
        for (tagKLT_DIR_ITEM *item = list.first; item; item = item->next)
            if (item->name && std::strcmp(item->name, name) == 0)
                return item;
        return nullptr;
    }
    static int Found(tagKLT_DIR_ITEM *found, tagKLT_DIR_ITEM **item)
    {
        if (!found)
            return 0;
        if (item)
            *item = found;
        return 1;
    }

    tagKLT_FILE_DATE m_date = {};
    KLT_U32 m_attributes = 0;
    char m_userName[260] = {};
    char m_fullPath[4096] = {};
    char m_fileFilter[260] = {};
    KLT_U32 m_parseFlags = 0;
    unsigned char m_signature[32] = {};
    tagKLT_DIR_LIST m_dirList = {};
    tagKLT_DIR_LIST m_fileList = {};
    KLT_MemPool1 m_pool;
    KLT_FileMatchCallback m_fileMatch = nullptr;
    void *m_fileMatchUserData = nullptr;
    KLT_U64 m_maxBytes = 0;
    KLT_U64 m_maxNodes = 0;
};
