// A disk-space report: the catalogue record, the size tree, the owners of the files and the
// report's extra data, with its file format (see docs/report-file-format.md).
//
// The root tree is a member: its address stays the same across ClearAll and Load. The tree's
// nodes, entries and names live in the report's arena; the scan engine appends to the tree
// through KLT_SizeTreeWriter while other threads read it (KLT_SizeTreeWriter.h). ClearAll and
// Load must not run while a writer is open or another thread reads the tree.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_ReportLoadError.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeTree.h"
#include "KLT_UserList.h"

#include <memory>
#include <string>

class VRM_Config;
class VRM_ConfigUser;
class KLT_ProgressObj;
class KLT_ReportMemory;
class KLT_SizeReporter;
class KLT_SizeActionResult;

// Error codes of Load and Save besides the system's errno values.
inline constexpr KLT_U32 KLT_ERR_INVALID_REPORT = 100144; // not a report file, or damaged
inline constexpr KLT_U32 KLT_ERR_NO_MEMORY = 100137;      // memory or an object could not be created
inline constexpr KLT_U32 KLT_ERR_REPORT_TOO_LARGE = 100145; // would take more memory than its limit allows
inline constexpr KLT_U32 KLT_ERR_REPORT_VERSION = 100146; // a later format version than this program reads

// The flag of KLT_SizeReport::Load that reads everything but the size tree and the actions.
inline constexpr int KLT_REPORT_LOAD_NO_TREE = -1;

class KLT_SizeReport : public KLT_SizeReportInfo
{
public:
    KLT_SizeReport(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj);
    // A copy shares the tree (nodes, entries and the arena that holds them) with its source;
    // the user list, inputs and texts are copies of their own.
    KLT_SizeReport(KLT_SizeReport &other);
    KLT_SizeReport &operator=(const KLT_SizeReport &other);
    ~KLT_SizeReport() override;

    static constexpr KLT_U32 GetType() { return 202; }
    int IsPersistent() const { return (m_saved || m_loaded) ? 1 : 0; }

    void DelTotalFiles(KLT_U32 n)
    {
        SetTotalFiles(GetTotalFiles() - n);
        SetProcessedFiles(GetProcessedFiles() - n);
    }
    void DelTotalSpace(KLT_U64 n)
    {
        SetTotalSpace(GetTotalSpace() - n);
        SetProcessedSpace(GetProcessedSpace() - n);
    }
    void DelTotals(KLT_U32 files, KLT_U64 space)
    {
        DelTotalFiles(files);
        DelTotalSpace(space);
    }

    // ---- members --------------------------------------------------------------------------
    KLT_SizeTree *GetExportTree() const { return m_exportTree; }
    void SetExportTree(KLT_SizeTree *tree) { m_exportTree = tree; }
    KLT_SizeTree *GetSizeTree() { return &m_root; }
    const KLT_SizeTree *GetSizeTree() const { return &m_root; }
    KLT_UserList *GetUserList() { return &m_userList; }
    const KLT_UserList *GetUserList() const { return &m_userList; }
    KLT_ConfigObj *GetResults() { return &m_results; }
    const KLT_ConfigObj *GetResults() const { return &m_results; }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    const KLT_List<KLT_U32> *GetInputs() const { return &m_inputs; }
    // 1 when the report was made on this computer (its host name is this host's, compared
    // case-free as host names are).
    int IsLocal() const;
    // 1 when the report was made today (local calendar day of its time).
    int IsCurrent() const;
    int IsSaved() const { return m_saved; }
    void SetSaved(int v) { m_saved = v; }
    int IsLoaded() const { return m_loaded; }
    void SetLoaded(int v) { m_loaded = v; }
    int GetShowUsers() const { return m_showUsers; }
    void SetShowUsers(int v) { m_showUsers = v; }
    // Version of the program that made the report.
    const char *GetVersion() const { return m_version; }
    void SetVersion(const char *text) { KLT_StrCopy(m_version, text, sizeof m_version); }
    const char *GetComment() const { return m_comment; }
    void SetComment(const char *text) { KLT_StrCopy(m_comment, text, sizeof m_comment); }
    KLT_U64 GetProcessTime() const { return m_processTime; }
    void SetProcessTime(KLT_U64 v) { m_processTime = v; }
    double GetFilesPerSec() const { return m_filesPerSec; }
    void SetFilesPerSec(double v) { m_filesPerSec = v; }
    KLT_U32 GetExportLevels() const { return m_exportLevels; }
    void SetExportLevels(KLT_U32 v) { m_exportLevels = v; }
    KLT_U32 GetExportPerLevel() const { return m_exportPerLevel; }
    void SetExportPerLevel(KLT_U32 v) { m_exportPerLevel = v; }
    KLT_U32 GetSortingMode() const { return m_sortingMode; }
    void SetSortingMode(KLT_U32 v) { m_sortingMode = v; }
    // The actions the analysis triggered. The report owns the results (ClearAll and the
    // destructor delete them, copies get results of their own); callers add with new.
    KLT_List<KLT_SizeActionResult *> *GetActionsResultList() { return &m_actionResults; }
    KLT_U32 GetActionCount() const { return m_actionResults.Count(); }
    // Deletes every action result. 1.
    int ClearActionResults();
    // Bytes of memory held by the tree's arena.
    KLT_U64 GetTreeMemory() const { return m_context->arena.GetReservedBytes(); }

    // ---- tree forwarders ------------------------------------------------------------------
    int BuildFullName(KLT_SizeTree *tree, char *buffer, KLT_U32 size, KLT_U32 *length)
    {
        return tree ? tree->BuildFullName(buffer, size, length) : 0;
    }
    int BuildFullId(KLT_SizeTree *tree, char *buffer, KLT_U32 size, KLT_U32 *length)
    {
        return tree ? tree->BuildFullId(buffer, size, length) : 0;
    }
    int GetDirectoryById(KLT_SizeTree *tree, KLT_U32 id, KLT_SizeTree **out)
    {
        return tree ? tree->GetDirectoryById(id, out) : 0;
    }
    int DeleteTreeItem(KLT_SizeTree *tree, const char *name) { return tree ? tree->DeleteItem(name) : 0; }
    int GetDirectory(const char *path, KLT_SizeTree **out) { return m_root.GetDirectory(path, out); }

    // ---- operations -----------------------------------------------------------------------
    // Empties the report: record, tree, users, inputs and extras. 1.
    int ClearAll();
    // Reads a report file. With flag 0 only the catalogue record and the user list are read;
    // with KLT_REPORT_LOAD_NO_TREE the inputs, results and the rest of the extras as well;
    // otherwise everything, replacing all that the report held. A report of an older file
    // without an input signature or description gets them from its inputs (when they were
    // read). On failure the report is empty
    // and *error holds KLT_ERR_INVALID_REPORT for a damaged file, KLT_ERR_REPORT_VERSION for a
    // file of a later format version, or the system's error code; GetLoadError tells why and
    // where, and the one message logged names the file and says the same.
    // The progress object (or null) counts the files read. Every load is held to the memory
    // budget (below).
    int Load(const char *path, int flag, KLT_ProgressObj *progress, KLT_U32 *error);
    // The same from a report file that the caller holds open (read with pread: the descriptor's
    // offset is neither used nor moved), held to memory_limit bytes, or with 0 to the budget.
    // The message of a failure names the file by the descriptor's path.
    int Load(int fd, int flag, KLT_ProgressObj *progress, KLT_U32 *error, KLT_U64 memory_limit = 0);
    // Why the last Load, Measure, Check or LoadFromBuffer failed; no fault after one that
    // succeeded and after ClearAll.
    const KLT_ReportLoadError &GetLoadError() const { return m_loadError; }
    // A load that its caller could not begin: the report file at path could not be opened
    // (code: the system's error), or, with no path, the store lists no report of that id. The
    // report is emptied and GetLoadError tells why; a file is named with the reason in one
    // message, as Load names one. 0.
    int FailLoad(const char *path, KLT_U32 code);
    // Reads what a load with KLT_REPORT_LOAD_NO_TREE reads, and the header of the tree: *bytes
    // receives what a full load of the file would take (the estimate below). Nothing of the
    // tree is built, and only the users are held to the budget.
    int Measure(int fd, KLT_U64 *bytes, KLT_U32 *error);
    // Reads a report file with every check of a full load but keeps no tree entry: afterwards
    // the report holds the record, the users, the extras and the action results, and an empty
    // tree. A tree of more than max_entries entries (directories and files) is refused as
    // damaged. *entries receives the entries read, *why (when given) the reason of a refusal.
    // The memory used grows only with the names of the directories open at once (their
    // duplicate check) and 4 bytes a directory (the check of their ids), within the memory
    // budget.
    int Check(const char *path, KLT_U64 max_entries, KLT_U64 *entries, KLT_U32 *error, std::string *why = nullptr);
    // Writes the report file atomically (a temporary file renamed over the path); 0 on any
    // error, with the path untouched. The reporter is not used.
    int Save(const char *path, KLT_SizeReporter *reporter, KLT_ProgressObj *progress, KLT_U32 *error);
    // Writes the report file into a file that the caller made and holds open (from its offset)
    // and syncs it; naming it is the caller's. 0 on any error, with *error as Save gives it.
    int Save(int fd, KLT_ProgressObj *progress, KLT_U32 *error);
    // Bytes that Save leaves free on the file system it writes to (KLT_WriteKeepingFree): a file
    // that would leave less is not written (ENOSPC). 0, the default: none kept.
    void SetKeepFree(KLT_U64 bytes) { m_keepFree = bytes; }
    // The report as a configuration object and back. Saving only reads the report: threads
    // that share one loaded report may save it at once.
    int Save(KLT_ConfigObj *obj, KLT_SizeReporter *reporter) const;
    // The same with the report's file image made before (SaveToBuffer).
    int Save(KLT_ConfigObj *obj, const std::string &image) const;
    // The children of that object as the configuration codec writes them, for an encoded
    // object (KLT_EncodedConfigObj) that many replies share; made holding no more than the
    // file image and the text. 0 with an error code.
    int SaveEncoded(std::string *text, KLT_U32 *error) const;
    int Load(KLT_ConfigObj *obj);
    // The report file image that Save put into such an object; 0 when it carries none.
    static int GetImage(KLT_ConfigObj *obj, std::string *image);
    // Writes the report in a report format (0 HTML, 1 text, 2 CSV, 3 the report file, 5 XML,
    // 6 PDF, 9 Excel, 14 JSON) down to the report's export levels and entries per level; mode 5
    // exports the whole report, any other mode the export tree when one is set. The file
    // appears only when complete. 0 with an error code (EINVAL for another format) otherwise.
    int Export(const char *path, KLT_U32 format, KLT_U32 mode, KLT_U32 *error);

    // Threads that compress the tree of a saved report file: 0 (the default) up to four, as
    // the machine has processors; 1 compresses on the saving thread. Any number writes the
    // same format and loads to the same report. For the whole process.
    static void SetCompressionThreads(KLT_U32 threads);
    static KLT_U32 GetCompressionThreads();

    // The file image in memory (Save to a buffer, Load from one); used by the configuration
    // object form and by tests.
    int SaveToBuffer(std::string *out, KLT_U32 *error) const;
    int LoadFromBuffer(const void *data, size_t size, int flag, KLT_U32 *error);

    // Every record field, extra, user and tree entry equal.
    bool IsSameContent(const KLT_SizeReport &other) const;

    // ---- memory of loaded reports ---------------------------------------------------------
    // A load reckons what the users and the tree will take from the counts that the file
    // gives before it builds any of them: the users from their count, the tree from the
    // directories and files that the record claims and the decoded length of the tree
    // section. It refuses a report whose estimate is over its limit, and while it builds the
    // tree it stops as soon as the tree takes more than the limit (a record that claims too
    // few entries). Either refusal leaves the report empty with KLT_ERR_REPORT_TOO_LARGE.
    //
    // The tree's estimate: the most that a tree of that many directories and files (or of as
    // many as that many decoded bytes can hold, when fewer) can take; never less than what the
    // tree takes (GetTreeMemory) when the record counts its entries (a record may count more:
    // the section's length bounds them).
    static KLT_U64 EstimateTreeMemory(KLT_U64 dirs, KLT_U64 files, KLT_U64 tree_bytes);
    static KLT_U64 EstimateUsersMemory(KLT_U64 users, KLT_U64 section_bytes);
    // The most entries whose smallest possible estimate fits the bytes.
    static KLT_U64 EntriesWithin(KLT_U64 bytes);
    // The budget of every load of the process that is given no limit of its own: bytes, or
    // with 0 the default, half of the physical memory (/proc/meminfo, else sysconf).
    static void SetMemoryBudget(KLT_U64 bytes);
    // Where the loads, checks and measures that are given no limit of their own draw what they
    // hold from while they decode, as it grows, so that those under way at once share the
    // budget (null: each is held to the budget alone). A load that finds no room is refused
    // with KLT_ERR_REPORT_TOO_LARGE and the account's reason. The account must outlive them.
    static void SetMemoryAccount(KLT_ReportMemory *account);
    static KLT_ReportMemory *GetMemoryAccount();
    static KLT_U64 GetMemoryBudget();
    static KLT_U64 GetDefaultMemoryBudget();

private:
    friend class KLT_SizeReportCodec;
    void CopyMembersFrom(const KLT_SizeReport &other);
    // Encodes the report into fd and syncs it; *why: a refusal's reason (or null).
    bool WriteFile(int fd, KLT_ProgressObj *progress, KLT_U32 *code, const char **why);
    void ResetExtras();

    VRM_Config *m_config = nullptr;
    VRM_ConfigUser *m_configUser = nullptr;
    KLT_ConfigObj *m_configObj = nullptr;
    std::shared_ptr<KLT_SizeTreeContext> m_context;
    KLT_SizeTree *m_exportTree = nullptr;
    KLT_SizeTree m_root;
    KLT_UserList m_userList;
    KLT_ConfigObj m_results{"Results"};
    KLT_List<KLT_U32> m_inputs;
    int m_saved = 0;
    int m_loaded = 0;
    KLT_U64 m_keepFree = 0;
    int m_showUsers = 0;
    char m_version[64] = {};
    char m_comment[4096] = {};
    KLT_U64 m_processTime = 0;
    double m_filesPerSec = 0;
    KLT_U32 m_exportLevels = 0;
    KLT_U32 m_exportPerLevel = 0;
    KLT_U32 m_sortingMode = 0;
    KLT_ReportLoadError m_loadError;
    KLT_List<KLT_SizeActionResult *> m_actionResults;
};
