// The owners of the scanned files of one report, with their file counts and disk space.
#pragma once

#include "KLT_RecordList.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

class KLT_ConfigObj;
class KLT_SqlManager;

class KLT_UserInfo : public KLT_Object
{
public:
    // A null name leaves the name empty.
    explicit KLT_UserInfo(const char *name = nullptr)
    {
        SetUserName(name);
        m_nValid = 1;
    }

    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *name) { KLT_StrCopy(m_userName, name ? name : "", sizeof m_userName); }
    KLT_U32 GetUserId() const { return m_userId; }
    void SetUserId(KLT_U32 id) { m_userId = id; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 n) { m_totalFiles = n; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 n) { m_totalSpace = n; }
    void AddFile(KLT_U64 size)
    {
        ++m_totalFiles;
        m_totalSpace += size;
    }

private:
    char m_userName[260] = {};
    KLT_U32 m_userId = KLT_NO_ID;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
};

// One item per owner: item id = the owner's user id, item name = the user name. The list owns
// its records; a copy gets records of its own (no record is ever freed twice). The list takes
// no lock: threads that add owners at the same time serialise their calls themselves.
class KLT_UserList : public KLT_RecordList<KLT_UserInfo>
{
public:
    KLT_UserList() = default;

    KLT_U32 GetReportId() const { return m_reportId; }
    void SetReportId(KLT_U32 id) { m_reportId = id; }

    int GetUserInfo(KLT_U32 id, KLT_UserInfo **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int GetUserInfo(const char *name, KLT_UserInfo **out) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int IsUserExists(const char *name) const { return GetListItem(name) ? 1 : 0; }

    // The owner record of that name, added with the next id when new. 0 for a null or empty
    // name or when memory is exhausted.
    int AddUser(const char *name, KLT_UserInfo **out);
    // Frees every record; the next id starts again at 0.
    void ClearAll() { DeleteRecords(); }
    // A heap copy that the caller owns; null on failure.
    KLT_UserList *Clone() const;
    // The list as fields of a configuration object and back (Deserialize replaces the content).
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);
    // Reads the users table of a report in the report database ("rp_<id>_users"), replacing
    // the content (KLT_SqlManager::LoadUserList).
    int Deserialize(KLT_SqlManager *manager, const char *table);

private:
    KLT_U32 m_reportId = KLT_NO_ID;
};
