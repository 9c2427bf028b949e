// The catalogue of stored disk-space reports.
//
// Two catalogues side by side: the file catalogue (the base list: one item per report file of
// the reports directory, item id = report id, oldest at the head), persisted in the index file
// "report_index.msx" of that directory; and the SQL catalogue, the disk-space reports of the
// ODBC database, read again by every operation that selects it (reports mode 1).
//
// The index owns every record of both catalogues. Lists filled by FindReports and
// FilterReports point at the index's own records and stay valid only until the index next
// changes; CopyReports hands out clones that belong to the receiver.
//
// Every public operation holds the index's lock, so the GUI storing a report and a worker
// importing or deleting one are serialised; compound operations of the report store hold the
// same (recursive) lock for their whole length (GetLock).
//
// Several programs share one reports directory. Every change of the file catalogue that is
// written happens under the store's lock (KLT_ReportStoreLock, LockStore), and the first take of
// it merges the index file as the other programs left it (Refresh): their stores and deletes
// are taken over, and what this index added or deleted and has not written yet is kept. A
// record another program removed is never written back.
//
// Index file: the root object "SizeReportIndex" holds the field "NextReportId" (the id the
// store hands out next: it never goes down, so a deleted report's id is never given again) and
// one child per report, named by the id in decimal, written and read by
// KLT_SizeReportInfo::Serialize/Deserialize (an index without the field, as earlier builds wrote
// it, reads with the next id above its records). A report file of the
// reports directory is recorded by its name alone, so that the index reads the same from any
// working folder; in memory every record holds the path of its file. It is replaced
// atomically on every save. A missing file is an empty store; a damaged one is kept beside
// ("<file>.corrupt-<unix time>") and the catalogue is rebuilt from the report files'
// catalogue records, the next id above every id the damaged file still shows. After every load
// the next report id lies above every report file ("report_NNNNNN.msr") present in the
// directory, so a new report never overwrites one.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_ReportStoreLock.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_Types.h"

#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class VRM_Config;
class KLT_SizeConfigUser;
class KLT_SizeCommand;
class KLT_SizeReport;
class KLT_SqlReportInfo;

inline constexpr const char *KLT_REPORT_INDEX_FILE_NAME = "report_index.msx";
inline constexpr const char *KLT_REPORT_INDEX_ROOT_NAME = "SizeReportIndex";
inline constexpr const char *KLT_REPORT_INDEX_NEXT_ID = "NextReportId";
// The mark of a report file whose delete writes the index ("report_NNNNNN.msr.deleting", empty):
// a marked report file is never catalogued again.
inline constexpr const char KLT_REPORT_DELETING_SUFFIX[] = ".deleting";

// Fields of the report filter.
inline constexpr KLT_U32 KLT_REPORT_FILTER_LABEL = 1;       // offered as "Command Name"
inline constexpr KLT_U32 KLT_REPORT_FILTER_TITLE = 2;       // "Report Title"
inline constexpr KLT_U32 KLT_REPORT_FILTER_HOST = 3;        // "Host Name"
inline constexpr KLT_U32 KLT_REPORT_FILTER_DATE = 4;        // "Report Date"
inline constexpr KLT_U32 KLT_REPORT_FILTER_TIME = 5;        // "Report Time"
inline constexpr KLT_U32 KLT_REPORT_FILTER_INPUTS = 6;      // "Input Dirs"
// Operators of the report filter; any other value behaves as "contains".
inline constexpr KLT_U32 KLT_REPORT_FILTER_CONTAINS = 0;
inline constexpr KLT_U32 KLT_REPORT_FILTER_BEGINS_WITH = 1;
inline constexpr KLT_U32 KLT_REPORT_FILTER_ENDS_WITH = 2;
inline constexpr KLT_U32 KLT_REPORT_FILTER_EQUALS = 3;

// Reports modes.
inline constexpr KLT_U32 KLT_REPORTS_MODE_FILES = 0;
inline constexpr KLT_U32 KLT_REPORTS_MODE_SQL = 1;

// "<directory>/<name>" ("/" joins; under the root "/name"); 0 when it does not fit.
int KLT_JoinPath(const char *directory, const char *name, char *buffer, KLT_U32 size);
// "<directory>/report_%.6u.msr"; 0 when it does not fit.
int KLT_BuildReportFileName(const char *directory, KLT_U32 report_id, char *buffer, KLT_U32 size);

class KLT_SizeReportIndex : public KLT_List<KLT_SizeReportInfo *>
{
public:
    KLT_SizeReportIndex(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeReportIndex() override;
    KLT_SizeReportIndex(const KLT_SizeReportIndex &) = delete;
    KLT_SizeReportIndex &operator=(const KLT_SizeReportIndex &) = delete;

    // ClearAll, then reads the index file (under the store's lock where it can be taken). A
    // missing file gives 1 and an empty catalogue. An unreadable file gives 0 and an empty
    // catalogue; a damaged one is kept beside and the catalogue rebuilt from the report files
    // (1, with a notice). Either way the next report id ends above the highest report file of
    // the directory.
    int Load();
    // Deletes the records whose report file is gone (another program removed it, or the user),
    // with a notice each; 1 when one was. A file that cannot be looked at stays listed. present
    // (optional): paths of report files just seen in the directory, not looked at again.
    int DropRecordsWithoutFile(const std::unordered_set<std::string> *present = nullptr);
    // Writes the file catalogue to the index file (atomic replace) under the store's lock,
    // merged first with what other programs wrote; without names records that the file leaves
    // out, as if they were deleted.
    int Save(const std::vector<KLT_U32> &without = {});

    // Takes the store's lock, nested takes counting (under the index's lock); the first take
    // merges the index file as other programs left it (Refresh). 0 with a message when the lock
    // cannot be taken or the index file cannot be read (damaged, or not to be looked at): then
    // nothing may be written.
    int LockStore();
    void UnlockStore();
    // Reads the index file again when it is no longer the one this index last read or wrote, and
    // merges it: the file's records in its order, less those this index deleted and has not
    // written yet, then those it added and has not written yet; records that only this index
    // still held (another program removed them) go, and their ids are kept for TakeRemovedIds.
    // The next report id never goes down. 1 when the catalogue follows the file (none there is an
    // empty one); 0 when the file cannot be looked at or read, or is damaged (the catalogue stays
    // as it was).
    int Refresh();
    // The ids of the records that merges removed since the last call.
    std::vector<KLT_U32> TakeRemovedIds();
    // The store's lock for a scope: Taken() tells whether it is held.
    class StoreScope
    {
    public:
        explicit StoreScope(KLT_SizeReportIndex &index) : m_index(index), m_taken(index.LockStore() != 0) {}
        ~StoreScope()
        {
            if (m_taken)
                m_index.UnlockStore();
        }
        StoreScope(const StoreScope &) = delete;
        StoreScope &operator=(const StoreScope &) = delete;
        bool Taken() const { return m_taken; }

    private:
        KLT_SizeReportIndex &m_index;
        bool m_taken;
    };
    // One child per report of the chosen catalogue under the parent (non-zero mode: the SQL
    // catalogue, read again first).
    int Serialize(KLT_U32 reports_mode, KLT_ConfigObj *parent);
    // ClearAll, then one record per child of the root, in order.
    int Deserialize(KLT_ConfigObj *root);

    // Appends a record for the report under the next report id; command id 0xFFFFFFFF
    // without a command. A file path that does not fit the record's file-name field is
    // refused.
    int AddReport(KLT_SizeCommand *command, KLT_SizeReport *report, const char *file_name, KLT_U32 *report_id);
    int AddReport(KLT_U32 command_id, KLT_SizeReport *report, const char *file_name, KLT_U32 *report_id);
    // Appends a record for the report under an id whose report file the store has named (under
    // the store's lock); the next report id moves past it.
    int AddReservedReport(KLT_U32 report_id, KLT_U32 command_id, KLT_SizeReport *report, const char *file_name);
    // Appends a record for a report file of the directory that loaded, under the id that its
    // file name gives (not in the catalogue yet); the next report id moves above it.
    int AddReportFile(KLT_U32 report_id, KLT_SizeReport *report, const char *file_name);
    // Removes and deletes the record; 0 when the id is not in the file catalogue.
    int DeleteReport(KLT_U32 report_id);
    // Takes back the deletes of these reports that no index write has carried (the write failed):
    // a report the index file lists comes back as the file lists it, one this index added and
    // had not written comes back as added.
    void UndoDeletes(const std::vector<KLT_U32> &report_ids);
    // Deletes every record of both catalogues; next report id and reports status := 0. 1.
    int ClearAll();

    // Mode 0: the file catalogue; any other mode: the SQL catalogue as last read.
    int GetReportInfo(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReportInfo **info);
    // Appends (shared) every record of the file catalogue made by that command. 1.
    int FindReports(KLT_U32 command_id, KLT_List<KLT_SizeReportInfo *> *out);
    // 1 when a record of the file catalogue with another id describes the same data and is
    // strictly newer.
    int IsNewerReportExists(KLT_SizeReportInfo *info);
    int IsNewerReportExists(KLT_U32 report_id);
    // 1 and the id of the first record whose date, time, host, label and input signature all
    // equal the arguments (exact); mode 1 reads the SQL catalogue first.
    int IsReportExists(KLT_U32 reports_mode, const char *date, const char *time, const char *host,
                       const char *label, const char *input_signature, KLT_U32 *report_id);
    int IsReportExists(KLT_U32 reports_mode, KLT_SizeReportInfo *info, KLT_U32 *report_id);

    // Appends the records that pass the filter (all with the filter off), shared (Filter) or
    // cloned (Copy). Mode 1 reads the SQL catalogue first. A field outside 1-6 with the
    // filter on fails; what was appended before stays.
    int FilterReports(KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern,
                      KLT_List<KLT_SizeReportInfo *> *out);
    int CopyReports(KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern,
                    KLT_List<KLT_SizeReportInfo *> *out);
    // Clears out, then adds one integer field per distinct non-empty value of the field, in
    // order of first appearance from the newest report, valued with the number of reports
    // that carry it; with show_all a first field "Show All" holds the number of reports.
    int FillFilterValues(KLT_U32 reports_mode, KLT_U32 field, KLT_ConfigObj *out, int show_all);

    // Prints the file catalogue to standard output. 1.
    int Show();

    KLT_U32 GetNextReportId() const;
    // Moves the next report id past every id whose report file exists in the directory and
    // returns it; KLT_NO_ID when no free id is left.
    KLT_U32 SkipUsedReportIds(const char *directory);
    KLT_U32 GetReportsStatus() const;
    // Number of reports in the file catalogue.
    KLT_U32 GetReportCount() const;

    // Look-ups by report id go through the id map that the index keeps in step with its list
    // (the list's own forms walk it). The catalogue changes only through the index's
    // operations above, never through the list's.
    using KLT_List<KLT_SizeReportInfo *>::GetListItem;
    using KLT_List<KLT_SizeReportInfo *>::GetItem;
    Item *GetListItem(KLT_U32 report_id) const;
    int GetItem(KLT_U32 report_id, KLT_SizeReportInfo **info) const;

    // The reports directory: the user's option, or $XDG_DATA_HOME/orvandi/reports (default
    // ~/.local/share/orvandi/reports) when the option is empty or there is no user
    // configuration. 0 when no directory is known or it does not fit.
    int GetReportsDirectory(char *buffer, KLT_U32 size) const;

    // The lock that serialises the index (recursive).
    std::recursive_mutex &GetLock() const { return m_lock; }

    VRM_Config *GetConfig() const { return m_config; }
    KLT_SizeConfigUser *GetUserConfig() const { return m_configUser; }
    KLT_ConfigObj *GetParams() const { return m_params; }
    KLT_List<KLT_SizeReportInfo *> *GetSqlReports() { return &m_sqlReports; }

    // The text test of the filter: both sides upper-cased (ASCII) and cut to 259 bytes.
    static int FilterReport(KLT_U32 op, const char *pattern, const char *text);
    // The record text that a filter field selects; null for a field outside 1-6.
    static const char *GetFilterText(const KLT_SizeReportInfo *info, KLT_U32 field);
    // Parses "report_NNNNNN.msr" (at least six digits); 0 for any other name.
    static int ParseReportFileName(const char *name, KLT_U32 *report_id);

protected:
    int BuildIndexFileName(char *buffer, KLT_U32 size) const;
    int LoadSqlReportIndex();
    int ClearSqlReportIndex();
    int AddSqlReportInfo(const KLT_SqlReportInfo *sql_info);

private:
    // What tells one index file from another: it is replaced, never written in place.
    struct FileStamp
    {
        bool present = false;
        int error = 0; // why it could not be looked at (not ENOENT): nothing can be told of it
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime = 0, ctime = 0; // nanoseconds
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp StampOf(const char *path);
    // Reads the index file into root; 1 read, 0 with the codec's error. *stamp: the file read, or
    // an unknown one when it was replaced meanwhile.
    static int ReadIndexFile(const char *path, KLT_ConfigObj *root, FileStamp *stamp, KLT_U32 *error);
    // The records of the root (as Deserialize checks them) into out, and its next id.
    int ReadRecords(KLT_ConfigObj *root, std::vector<KLT_SizeReportInfo *> *out, KLT_U32 *next_id);
    int LockStore(bool merge);
    // Load's read; a repair (a damaged file rebuilt, texts filled in) is written only when the
    // store is locked, else *repair is set.
    int LoadFile(bool locked, bool *repair);
    // The records of a list but the ones named without as children of the parent; with a reports
    // directory, as the index file records them (a file of that directory by its name alone).
    int SerializeList(KLT_List<KLT_SizeReportInfo *> *list, KLT_ConfigObj *parent, const char *directory,
                      const std::vector<KLT_U32> &without = {});
    // Gives the records read from the index file the paths of their files.
    void ResolveFileNames(const char *directory);
    int Select(KLT_U32 reports_mode, KLT_List<KLT_SizeReportInfo *> **catalogue);
    int FilterInto(const char *op_name, KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op,
                   const char *pattern, KLT_List<KLT_SizeReportInfo *> *out, bool clone);
    int RebuildFromReportFiles(const char *directory);
    // Gives records without input texts those of their report files; 1 when one changed.
    int FillInputTexts();
    void ResumeAboveReportFiles(const char *directory);
    static void DeleteRecords(KLT_List<KLT_SizeReportInfo *> *list);
    void ForgetDeletedAdds();
    // Appends a record of the file catalogue under its id and maps the id.
    int LinkRecord(KLT_SizeReportInfo *info, KLT_U32 report_id);

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_U32 m_nextReportId = 0;
    KLT_U32 m_reportsStatus = 0;
    KLT_List<KLT_SizeReportInfo *> m_sqlReports;
    std::unordered_map<KLT_U32, Item *> m_byId;
    mutable std::recursive_mutex m_lock;
    // Several programs: the store's lock, how often it is taken, the index file as last read or
    // written, and the changes made since (kept through merges until they are written).
    KLT_ReportStoreLock m_storeLock;
    KLT_U32 m_storeDepth = 0;
    FileStamp m_stamp;
    std::unordered_set<KLT_U32> m_addedIds, m_deletedIds;
    // Records this index added and deleted before any write carried them, kept until a write
    // carries the delete (UndoDeletes brings them back).
    std::unordered_map<KLT_U32, KLT_SizeReportInfo *> m_deletedAdds;
    std::vector<KLT_U32> m_removedIds;
};
