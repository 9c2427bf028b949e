// One file (or directory) as the scan engine, the file-operation engines and the rule
// evaluation see it, with a second description for the reference or destination file of
// operations on pairs of files.
#pragma once

#include "KLT_Object.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

#include <cstring>
#include <string>

// Task types.
inline constexpr KLT_U32 KLT_TASK_CANCEL = 0;
inline constexpr KLT_U32 KLT_TASK_SCAN = 1;
inline constexpr KLT_U32 KLT_TASK_CRC = 2;
inline constexpr KLT_U32 KLT_TASK_SIG = 3;
inline constexpr KLT_U32 KLT_TASK_DIR = 6;

// Capacity in bytes of each signature buffer. CopySignature cuts longer input to it, so raising it
// also enlarges both descriptions in every task.
inline constexpr KLT_U32 KLT_SIGNATURE_SIZE = 260;

// Creation, modification and last-access stamps (100-ns ticks since 1601).
struct tagKLT_FILE_DATE
{
    KLT_U64 creation;
    KLT_U64 modification;
    KLT_U64 access;
};

// Plain storage without initialisers: a new one holds indeterminate bytes until ResetFileInfo or
// the setters have filled it. The fixed buffers make it more than 9 KB, so it is better passed by
// pointer than by value.
struct tagVRM_FILE_INFO
{
    char fullName[4096];
    char fileName[1024];
    char dirName[4096];
    char fileExt[64];
    unsigned char signature[KLT_SIGNATURE_SIZE];
    KLT_U32 sigLength;
    KLT_U32 reserved;
    KLT_U64 size;
    tagKLT_FILE_DATE dates;
};

// Holds two tagVRM_FILE_INFO and several 4096-byte buffers inline, about 32 KB in all, so tasks
// are costly to copy or to place on a small thread stack. The fields have no lock of their own;
// one thread at a time may change a task.
class KLT_FileTask : public KLT_Object
{
public:
    explicit KLT_FileTask(KLT_U32 type = KLT_TASK_SCAN);
    ~KLT_FileTask() override;
    // Memberwise copying duplicates the buffers and the whole-path strings, while the user data
    // pointer is shared by both tasks. The whole name stays right in the copy because it is kept
    // as an offset, not as a pointer into the string.
    KLT_FileTask(const KLT_FileTask &) = default;
    KLT_FileTask &operator=(const KLT_FileTask &) = default;

    // ---- the file ------------------------------------------------------------------------
    tagVRM_FILE_INFO *GetFileInfo() { return &m_fileInfo; }
    const char *GetFullName() const { return m_fileInfo.fullName; }
    // The whole path is dropped first, since GetWholeFullName would otherwise go on returning the
    // previous file's path. For the same reason text must not come from this task's own whole-path
    // getters: it would be cleared before it is copied.
    void SetFullName(const char *text)
    {
        ForgetWholePath();
        KLT_StrCopy(m_fileInfo.fullName, text, sizeof m_fileInfo.fullName);
    }
    const char *GetFileName() const { return m_fileInfo.fileName; }
    // Sets the name alone: the full name, directory and extension keep their values, so a caller
    // that needs a matching extension calls ExtractFileExtension afterwards.
    void SetFileName(const char *text)
    {
        ForgetWholePath();
        KLT_StrCopy(m_fileInfo.fileName, text, sizeof m_fileInfo.fileName);
    }
    const char *GetDirName() const { return m_fileInfo.dirName; }
    void SetDirName(const char *text)
    {
        ForgetWholePath();
        KLT_StrCopy(m_fileInfo.dirName, text, sizeof m_fileInfo.dirName);
    }
    const char *GetFileExt() const { return m_fileInfo.fileExt; }
    // Keeps the whole path, because the extension has no whole form that could become stale.
    void SetFileExt(const char *text) { KLT_StrCopy(m_fileInfo.fileExt, text, sizeof m_fileInfo.fileExt); }
    const unsigned char *GetSignature() const { return m_fileInfo.signature; }
    void SetSignature(const unsigned char *bytes, KLT_U32 length) { CopySignature(&m_fileInfo, bytes, length); }
    KLT_U32 GetSigLength() const { return m_fileInfo.sigLength; }
    KLT_U64 GetSize() const { return m_fileInfo.size; }
    void SetSize(KLT_U64 size) { m_fileInfo.size = size; }
    tagKLT_FILE_DATE *GetFileDate() { return &m_fileInfo.dates; }
    // Copies all three stamps; date must not be null.
    void SetFileDate(const tagKLT_FILE_DATE *date) { m_fileInfo.dates = *date; }
    // All three parameters have the same type, so stamps passed in the wrong order still compile.
    void SetFileDate(KLT_U64 creation, KLT_U64 modification, KLT_U64 access)
    {
        m_fileInfo.dates.creation = creation;
        m_fileInfo.dates.modification = modification;
        m_fileInfo.dates.access = access;
    }
    void SetModificationDate(KLT_U64 modification) { m_fileInfo.dates.modification = modification; }

    // ---- a path longer than the fields ----------------------------------------------------
    // A file whose path does not fit the fields: they hold it shortened in the middle, to be
    // shown, and the whole path, of any length, is kept beside them for the rules and for the
    // results (a directory path ending in "/" gets no second one). The whole forms give the
    // fields' texts for any other file. Reset and the three setters above forget it.
    void SetWholePath(const char *dir, size_t dir_length, const char *name);
    // Whether m_wholeFullName is empty decides for all three whole getters, so they never mix
    // whole and shortened texts. The pointer returned is good only until the path is set again or
    // the task is reset.
    const char *GetWholeFullName() const { return m_wholeFullName.empty() ? m_fileInfo.fullName : m_wholeFullName.c_str(); }
    // Tests the full name rather than m_wholeDirName, to make the same choice as the other two
    // getters.
    const char *GetWholeDirName() const { return m_wholeFullName.empty() ? m_fileInfo.dirName : m_wholeDirName.c_str(); }
    const char *GetWholeFileName() const
    {
        // The name is the tail of the whole path and shares its terminator, so no third string is
        // needed: with "/data/a.txt" and an offset of 6 the result is "a.txt".
        return m_wholeFullName.empty() ? m_fileInfo.fileName : m_wholeFullName.c_str() + m_wholeNameAt;
    }

    // ---- the reference file --------------------------------------------------------------
    tagVRM_FILE_INFO *GetRefFileInfo() { return &m_refFileInfo; }
    const unsigned char *GetRefSignature() const { return m_refFileInfo.signature; }
    void SetRefSignature(const unsigned char *bytes, KLT_U32 length) { CopySignature(&m_refFileInfo, bytes, length); }
    KLT_U32 GetRefSigLength() const { return m_refFileInfo.sigLength; }

    // ---- the directory and the work ------------------------------------------------------
    KLT_U32 GetDirAttributes() const { return m_dirAttributes; }
    void SetDirAttributes(KLT_U32 v) { m_dirAttributes = v; }
    tagKLT_FILE_DATE *GetDirDate() { return &m_dirDate; }
    void SetDirDate(const tagKLT_FILE_DATE *date) { m_dirDate = *date; }
    KLT_U32 GetStatus() const { return m_status; }
    void SetStatus(KLT_U32 v) { m_status = v; }
    KLT_U32 GetStatusCode() const { return m_statusCode; }
    void SetStatusCode(KLT_U32 v) { m_statusCode = v; }
    KLT_U32 GetTaskType() const { return m_taskType; }
    void SetTaskType(KLT_U32 v) { m_taskType = v; }
    KLT_U32 GetScanMode() const { return m_scanMode; }
    void SetScanMode(KLT_U32 v) { m_scanMode = v; }
    KLT_U32 GetCrc() const { return m_crc; }
    void SetCrc(KLT_U32 v) { m_crc = v; }
    KLT_U32 GetId() const { return m_id; }
    void SetId(KLT_U32 v) { m_id = v; }
    KLT_U32 GetWorkerId() const { return m_workerId; }
    void SetWorkerId(KLT_U32 v) { m_workerId = v; }
    KLT_U32 GetWorkerTaskId() const { return m_workerTaskId; }
    void SetWorkerTaskId(KLT_U32 v) { m_workerTaskId = v; }
    KLT_U32 GetSessionId() const { return m_sessionId; }
    void SetSessionId(KLT_U32 v) { m_sessionId = v; }
    KLT_U32 GetAttributes() const { return m_attributes; }
    void SetAttributes(KLT_U32 v) { m_attributes = v; }
    KLT_U32 GetHardLinks() const { return m_hardLinks; }
    void SetHardLinks(KLT_U32 v) { m_hardLinks = v; }
    int IsLastFileInDirectory() const { return m_lastFileInDirectory; }
    void SetLastFileInDirectory(int v) { m_lastFileInDirectory = v; }
    int IsLinkFile() const { return m_linkFile; }
    void SetLinkFile(int v) { m_linkFile = v; }
    int IsCompressedFile() const { return m_compressedFile; }
    void SetCompressedFile(int v) { m_compressedFile = v; }
    KLT_U32 GetMatchCount() const { return m_matchCount; }
    void SetMatchCount(KLT_U32 v) { m_matchCount = v; }
    // A plain increment, not an atomic one: two threads must not count matches on the same task at
    // once.
    void AddMatch() { ++m_matchCount; }
    KLT_U64 GetSizeOnDisk() const { return m_sizeOnDisk; }
    void SetSizeOnDisk(KLT_U64 v) { m_sizeOnDisk = v; }
    void *GetUserData() const { return m_userData; }
    // Only the pointer is stored; a value set earlier is overwritten without being released.
    void SetUserData(void *v) { m_userData = v; }
    const char *GetScanRoot() const { return m_scanRoot; }
    // sizeof gives the full capacity only because the member is an array; if it became a pointer,
    // the limit passed here would shrink to the size of a pointer.
    void SetScanRoot(const char *text) { KLT_StrCopy(m_scanRoot, text, sizeof m_scanRoot); }
    int IsDirectScan() const { return m_directScan; }
    void SetDirectScan(int v) { m_directScan = v; }
    const char *GetDestFileName() const { return m_destFileName; }
    void SetDestFileName(const char *text) { KLT_StrCopy(m_destFileName, text, sizeof m_destFileName); }
    const char *GetSourceSignature() const { return m_sourceSignature; }
    void SetSourceSignature(const char *text) { KLT_StrCopy(m_sourceSignature, text, sizeof m_sourceSignature); }
    int IsDestError() const { return m_destError; }
    void SetDestError(int v) { m_destError = v; }
    const char *GetErrorObjectName() const { return m_errorObjectName; }
    void SetErrorObjectName(const char *text) { KLT_StrCopy(m_errorObjectName, text, sizeof m_errorObjectName); }
    const char *GetErrorDescription() const { return m_errorDescription; }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *text) { KLT_StrCopy(m_userName, text, sizeof m_userName); }
    const char *GetDirUserName() const { return m_dirUserName; }
    void SetDirUserName(const char *text) { KLT_StrCopy(m_dirUserName, text, sizeof m_dirUserName); }
    KLT_U32 GetActionId() const { return m_actionId; }
    void SetActionId(KLT_U32 v) { m_actionId = v; }

    // ---- operations ----------------------------------------------------------------------
    static void ResetFileInfo(tagVRM_FILE_INFO *info)
    {
        // Ending each text at its first byte avoids clearing more than 9 KB per file. Older bytes
        // remain behind the terminators, so compare these fields as strings, not as whole buffers.
        info->fullName[0] = 0;
        info->fileName[0] = 0;
        info->dirName[0] = 0;
        info->fileExt[0] = 0;
        info->signature[0] = 0;
        // This is what empties the signature: its bytes are binary and only sigLength tells how
        // many of them count.
        info->sigLength = 0;
        info->reserved = 0;
        info->size = 0;
        info->dates = tagKLT_FILE_DATE{0, 0, 0};
    }
    // Prepares the task for another file; the four ids keep their values.
    void Reset(KLT_U32 type);
    static const char *GetTaskDescr(KLT_U32 type);
    const char *GetTaskDescr() const { return GetTaskDescr(m_taskType); }
    // Fills the extension from the file name: the text after the last "." of the name, empty
    // when the name has no "." or only a leading one. 1 when an extension was found.
    int ExtractFileExtension();
    // Sets the error description (the scan engine's text of a failure).
    void SetErrorDescription(const char *text) { KLT_StrCopy(m_errorDescription, text, sizeof m_errorDescription); }

private:
    // Has to run whenever a path field changes. Writing a path through GetFileInfo bypasses it,
    // and the whole getters then keep returning the earlier path. The name offset may stay as it
    // is, since it is read only while m_wholeFullName is not empty.
    void ForgetWholePath()
    {
        m_wholeFullName.clear();
        m_wholeDirName.clear();
    }
    static void CopySignature(tagVRM_FILE_INFO *info, const unsigned char *bytes, KLT_U32 length)
    {
        // Longer input is cut without a notice: a length of 300 stores 260 bytes and a sigLength
        // of 260.
        if (length > KLT_SIGNATURE_SIZE)
            length = KLT_SIGNATURE_SIZE;
        // The null test is needed because memcpy must not be given a null pointer, even for zero
        // bytes.
        if (bytes && length)
            std::memcpy(info->signature, bytes, length);
        // Null bytes give length 0 whatever length was passed, so a signature left from an earlier
        // file no longer counts, though its bytes are still there.
        info->sigLength = bytes ? length : 0;
    }

    // Neither description has an initialiser, nor do the char arrays further down; they must be
    // emptied before a getter reads them.
    tagVRM_FILE_INFO m_fileInfo;
    tagVRM_FILE_INFO m_refFileInfo;
    KLT_U32 m_dirAttributes = 0;
    tagKLT_FILE_DATE m_dirDate{0, 0, 0};
    KLT_U32 m_status = 10;
    KLT_U32 m_statusCode = 1;
    KLT_U32 m_taskType = KLT_TASK_SCAN;
    KLT_U32 m_scanMode = 0;
    KLT_U32 m_crc = 0;
    KLT_U32 m_id = 0;
    KLT_U32 m_workerId = 0;
    KLT_U32 m_workerTaskId = 0;
    KLT_U32 m_sessionId = 0;
    KLT_U32 m_attributes = 0;
    KLT_U32 m_hardLinks = 1;
    int m_lastFileInDirectory = 0;
    int m_linkFile = 0;
    int m_compressedFile = 0;
    KLT_U32 m_matchCount = 0;
    KLT_U64 m_sizeOnDisk = 0;
    void *m_userData = nullptr;
    char m_scanRoot[4096];
    int m_directScan = 0;
    char m_destFileName[4096];
    char m_sourceSignature[260];
    int m_destError = 0;
    char m_errorObjectName[4096];
    char m_errorDescription[260];
    char m_userName[260];
    char m_dirUserName[260];
    // Unset is KLT_NO_ID here, while the ids above start at 0, so a test for a missing action
    // compares with KLT_NO_ID.
    KLT_U32 m_actionId = KLT_NO_ID;
    std::string m_wholeFullName; // empty: the fields hold the whole path
    std::string m_wholeDirName;
    // Index in m_wholeFullName where the file name begins; meaningless while that string is empty.
    size_t m_wholeNameAt = 0;
};
