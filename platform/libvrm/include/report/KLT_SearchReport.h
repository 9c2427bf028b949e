// File-search reports: the catalogue record, the report with its results, users and counters,
// and the pools that hold the files of the hits.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_SizeArena.h"
#include "KLT_Text.h"
#include "KLT_UserList.h"

class KLT_FileTask;
class KLT_SearchCommand;
class KLT_SearchFilePool;
struct tagKLT_FILE_DATE;
struct tagKLT_SEARCH_RESULT;

// Detail of an AddResult refused because the search holds its maximum of results.
inline constexpr KLT_U32 KLT_SEARCH_RESULT_LIMIT = 100191;

class KLT_SearchReportInfo : public KLT_Object
{
public:
    KLT_SearchReportInfo() { m_nValid = 1; }

    KLT_U32 GetReportId() const { return m_reportId; }
    void SetReportId(KLT_U32 v) { m_reportId = v; }
    KLT_U32 GetCommandId() const { return m_commandId; }
    void SetCommandId(KLT_U32 v) { m_commandId = v; }
    KLT_U32 GetReportStatus() const { return m_reportStatus; }
    void SetReportStatus(KLT_U32 v) { m_reportStatus = v; }
    const char *GetFileName() const { return m_fileName; }
    void SetFileName(const char *text) { KLT_StrCopy(m_fileName, text, sizeof m_fileName); }
    const char *GetDate() const { return m_date; }
    void SetDate(const char *text) { KLT_StrCopy(m_date, text, sizeof m_date); }
    const char *GetTime() const { return m_time; }
    void SetTime(const char *text) { KLT_StrCopy(m_time, text, sizeof m_time); }
    const char *GetHostName() const { return m_hostName; }
    void SetHostName(const char *text) { KLT_StrCopy(m_hostName, text, sizeof m_hostName); }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *text) { KLT_StrCopy(m_userName, text, sizeof m_userName); }
    const char *GetReportTitle() const { return m_reportTitle; }
    void SetReportTitle(const char *text) { KLT_StrCopy(m_reportTitle, text, sizeof m_reportTitle); }
    const char *GetCommandName() const { return m_commandName; }
    void SetCommandName(const char *text) { KLT_StrCopy(m_commandName, text, sizeof m_commandName); }
    const char *GetLabel() const { return m_label; }
    void SetLabel(const char *text) { KLT_StrCopy(m_label, text, sizeof m_label); }
    const char *GetInputSignature() const { return m_inputSignature; }
    void SetInputSignature(const char *text) { KLT_StrCopy(m_inputSignature, text, sizeof m_inputSignature); }
    const char *GetInputDescription() const { return m_inputDescription; }
    void SetInputDescription(const char *text) { KLT_StrCopy(m_inputDescription, text, sizeof m_inputDescription); }
    KLT_U32 GetTotalDirs() const { return m_totalDirs; }
    void SetTotalDirs(KLT_U32 v) { m_totalDirs = v; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    KLT_U32 GetResultDirs() const { return m_resultDirs; }
    void SetResultDirs(KLT_U32 v) { m_resultDirs = v; }
    KLT_U32 GetResultFiles() const { return m_resultFiles; }
    void SetResultFiles(KLT_U32 v) { m_resultFiles = v; }
    KLT_U32 GetResultCount() const { return m_resultCount; }
    void SetResultCount(KLT_U32 v) { m_resultCount = v; }
    KLT_U64 GetResultSpace() const { return m_resultSpace; }
    void SetResultSpace(KLT_U64 v) { m_resultSpace = v; }
    // The absolute time (100-ns ticks since 1601); when it is 0 it is first computed from the
    // date and time texts (local time) and kept. 0 when they cannot be read.
    KLT_U64 GetAbsTime()
    {
        if (m_absTime == 0)
            m_absTime = CalcAbsTime();
        return m_absTime;
    }
    void SetAbsTime(KLT_U64 v) { m_absTime = v; }

protected:
    // Date "YYYY/MM/DD" (any one non-digit between the parts) and time "HH:MM[:SS]".
    KLT_U64 CalcAbsTime() const;

private:
    KLT_U64 m_absTime = 0;
    KLT_U32 m_reportId = KLT_NO_ID;
    KLT_U32 m_commandId = KLT_NO_ID;
    KLT_U32 m_reportStatus = 0;
    char m_fileName[260] = {};
    char m_date[64] = {};
    char m_time[64] = {};
    char m_hostName[260] = {};
    char m_userName[260] = {};
    char m_reportTitle[260] = {};
    char m_commandName[260] = {};
    char m_label[260] = {};
    char m_inputSignature[260] = {};
    char m_inputDescription[260] = {};
    KLT_U32 m_totalDirs = 0;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_U32 m_resultDirs = 0;
    KLT_U32 m_resultFiles = 0;
    KLT_U32 m_resultCount = 0;
    KLT_U64 m_resultSpace = 0;
};

// The abstract pool of file items that classification results keep.
class KLT_FilePoolEx : public KLT_Object
{
public:
    KLT_FilePoolEx() { m_nValid = 1; }
    virtual KLT_U32 GetFileCount() const = 0;
    virtual KLT_U64 GetTotalSize() const = 0;
    // Adds a file item; null when memory runs out.
    virtual void *AddFile(const char *path, KLT_U64 size) = 0;
    virtual const char *GetFilePath(const void *item) const = 0;
    // Removes one file item: 1, or 0 when the item is not in the pool.
    virtual int RemoveFile(void *item) = 0;
    virtual KLT_U64 GetFileSize(const void *item) const = 0;
    virtual void *GetFirstFile() const = 0;
    virtual void *GetNextFile(const void *item) const = 0;
    virtual void ClearAll() = 0;
};

// The hits of a search: the file items live in an arena; the 256 slots hold the chains of
// items by the first byte of their path. Each item keeps the file's size, owner, creation,
// modification and last-access times and attribute word, so that the hits can be grouped into
// categories without going back to the disk. The pool has no stored form.
class KLT_SearchFilePool : public KLT_FilePoolEx
{
public:
    KLT_SearchFilePool() = default;
    KLT_SearchFilePool(const KLT_SearchFilePool &) = delete;
    KLT_SearchFilePool &operator=(const KLT_SearchFilePool &) = delete;

    KLT_U32 GetResultCount() const { return m_resultCount; }
    KLT_U32 GetFileCount() const override { return m_resultCount; }
    KLT_U64 GetTotalSize() const override { return m_totalSize; }
    void *AddFile(const char *path, KLT_U64 size) override;
    // Adds a hit with its owner (an id of the search report's user list), and its times and
    // attributes (null dates: all times 0); extra_link: a further name of a hard-linked file,
    // whose file and space count under another name (its size given is then 0).
    void *AddFile(const char *path, KLT_U64 size, KLT_U32 owner_id, const tagKLT_FILE_DATE *dates = nullptr,
                  KLT_U32 attributes = 0, int extra_link = 0);
    // 1 for a hit that is a further name of a hard-linked file.
    int IsExtraLink(const void *item) const;
    const char *GetFilePath(const void *item) const override;
    // Owner id of a hit; KLT_NO_ID when none was given.
    KLT_U32 GetFileOwner(const void *item) const;
    // Times of a hit (0 each when none were given); 0 for a null item.
    int GetFileDate(const void *item, tagKLT_FILE_DATE *out) const;
    KLT_U32 GetFileAttributes(const void *item) const;
    int RemoveFile(void *item) override;
    KLT_U64 GetFileSize(const void *item) const override;
    void *GetFirstFile() const override;
    void *GetNextFile(const void *item) const override;
    void ClearAll() override;

private:
    struct FileItem;
    KLT_SizeArena m_pool;
    KLT_SizeArena::Cursor m_cursor{&m_pool};
    FileItem *m_slots[256] = {};
    KLT_U32 m_resultCount = 0;
    KLT_U64 m_totalSize = 0;
};

class KLT_SearchReport : public KLT_SearchReportInfo
{
public:
    KLT_SearchReport();
    // Copies share the file pool (a pointer); the owner is the report that created it.
    KLT_SearchReport(const KLT_SearchReport &other);
    KLT_SearchReport &operator=(const KLT_SearchReport &other);
    ~KLT_SearchReport() override;

    static constexpr KLT_U32 GetType() { return 208; }
    int IsPersistent() const { return (m_saved || m_loaded) ? 1 : 0; }

    int IsSaved() const { return m_saved; }
    void SetSaved(int v) { m_saved = v; }
    int IsLoaded() const { return m_loaded; }
    void SetLoaded(int v) { m_loaded = v; }
    const char *GetVersion() const { return m_version; }
    void SetVersion(const char *text) { KLT_StrCopy(m_version, text, sizeof m_version); }
    const char *GetComment() const { return m_comment; }
    void SetComment(const char *text) { KLT_StrCopy(m_comment, text, sizeof m_comment); }
    KLT_U64 GetProcessTime() const { return m_processTime; }
    void SetProcessTime(KLT_U64 v) { m_processTime = v; }
    double GetFilesPerSec() const { return m_filesPerSec; }
    void SetFilesPerSec(double v) { m_filesPerSec = v; }
    KLT_U32 GetSearchFlags() const { return m_searchFlags; }
    void SetSearchFlags(KLT_U32 v) { m_searchFlags = v; }
    KLT_U32 GetMaxDisplayResult() const { return m_maxDisplayResult; }
    void SetMaxDisplayResult(KLT_U32 v) { m_maxDisplayResult = v; }
    KLT_ConfigObj *GetResults() { return &m_results; }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    KLT_SearchFilePool *GetFilePool() const { return m_filePool; }
    KLT_UserList *GetUserList() { return &m_userList; }
    int GetShowUsers() const { return m_showUsers; }
    void SetShowUsers(int v) { m_showUsers = v; }

    // Keeps one hit of a search in the file pool: the file's full name (raw bytes), its size,
    // times and attributes and its owner, added to the user list when new; the result counters
    // grow. Refused (0) with
    // *detail KLT_SEARCH_RESULT_LIMIT once the command's MaxSearchResult (when not 0) hits are
    // held, EINVAL for a missing command or task, a file without a name or an owner that is no
    // usable name, ENOMEM when memory is exhausted. The result record is not kept. extra_link:
    // the hit is a further name of a hard-linked file, whose space counts under another name:
    // it counts as a file found, with no space.
    int AddResult(KLT_SearchCommand *command, KLT_FileTask *task, const char *owner, tagKLT_SEARCH_RESULT *result,
                  KLT_U32 *detail, int extra_link = 0);

    // Stores the totals of a finished (or cancelled) search: the files and bytes searched, the
    // time in milliseconds and the rate.
    int UpdateResults(KLT_SearchCommand *command, KLT_U32 flags, KLT_U32 files, KLT_U64 space, KLT_U64 time_ms,
                      double files_per_sec);

private:
    int m_saved = 0;
    int m_loaded = 0;
    char m_version[64] = {};
    char m_comment[4096] = {};
    KLT_U64 m_processTime = 0;
    double m_filesPerSec = 0;
    KLT_U32 m_searchFlags = 0;
    KLT_U32 m_maxDisplayResult = 0;
    KLT_ConfigObj m_results{"Results"};
    KLT_List<KLT_U32> m_inputs{0};
    KLT_SearchFilePool *m_filePool = nullptr;
    bool m_ownsPool = false;
    KLT_UserList m_userList;
    int m_showUsers = 0;
    // Owner of the last hit, which spares a search of the user list per hit.
    char m_lastOwner[260] = {};
    KLT_U32 m_lastOwnerId = KLT_NO_ID;
};
