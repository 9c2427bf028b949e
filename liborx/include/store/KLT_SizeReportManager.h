// The report store: the report index, the report files of the reports directory and the
// disk-space reports of the ODBC database.
//
// Reports mode 0 works on the report files ("<reports directory>/report_%.6u.msr") with the
// index file, mode 1 on the SQL database. The store keeps a first-in first-out cache of at
// most two loaded reports per kind: a hit does not reorder it, and a pointer handed out by
// GetReport stays the store's, valid until that report is evicted, unloaded, deleted, or the
// store is cleared or destroyed.
//
// Every operation holds the index's lock, so the GUI storing a finished analysis and a worker
// importing or deleting reports are serialised; a stored report's file is written without it
// under a temporary name, and a report file is read without it (opened under it, then read from
// the open file), so the index can be read and changed meanwhile.
//
// Several programs may share the reports directory (the desktop program, scheduled runs, a
// server). Every change of the file store holds the store's lock from reading the index to
// writing it (KLT_SizeReportIndex::LockStore, which merges what the others wrote): a stored
// report gets its id and its name only then, and the name is taken without replacing anything
// (renameat2 RENAME_NOREPLACE, or a link and an unlink where a file system refuses that), so
// no program ever overwrites or lists another's report under its own, and no report another
// program deleted comes back. Ids are never handed out twice. Nothing the store did not make is
// removed: a failed store removes only its temporary file, and a report file that no index
// lists and that cannot be read is moved aside at Init, never deleted. Reads of the file store go
// through KLT_LoadedReports: readers of one report share one loaded tree, held to the memory
// budget; a thread that holds the index's lock must not read a report. The index file is written after every change,
// or, inside a batch (BeginBatch/EndBatch, on the thread that began it), once at its end and
// about once a second in between. A report file is removed only after an index write that no
// longer lists it, so every report listed by the index file on disk has its file; it is marked
// before that write ("report_NNNNNN.msr.deleting"). A crash leaves at most report files that no
// index lists: Init catalogues those again, and removes those that bear a mark.
#pragma once

#include "KLT_List.h"
#include "KLT_LoadedReports.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_Types.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class VRM_Config;
class KLT_SizeConfigUser;
class KLT_ConfigObj;
class KLT_SizeCommand;
class KLT_SizeReport;
class KLT_ProgressObj;
class KLT_SqlManager;
class KLT_SizeReportView;

// Error codes of ImportReport.
inline constexpr KLT_U32 KLT_ERR_IMPORT_INVALID_REPORT = 100144; // not a valid report file, or not allowed
inline constexpr KLT_U32 KLT_ERR_IMPORT_INDEX_REFUSED = 100137;  // the index refused the report

// Most reports each cache keeps.
inline constexpr KLT_U32 KLT_REPORT_CACHE_SIZE = 2;

// Per-report display record, made on demand by the store.
class KLT_SizeReportDisplay : public KLT_Object
{
public:
    explicit KLT_SizeReportDisplay(KLT_U32 report_id) : m_reportId(report_id) { m_nValid = 1; }
    ~KLT_SizeReportDisplay() override = default;

    KLT_U32 GetReportId() const { return m_reportId; }
    KLT_U32 GetDisplayFlags() const { return m_displayFlags; }
    void SetDisplayFlags(KLT_U32 flags) { m_displayFlags = flags; }

private:
    KLT_U32 m_reportId;
    KLT_U32 m_displayFlags = 0;
};

class KLT_SizeReportManager : public KLT_List<KLT_SizeReportInfo *>
{
public:
    KLT_SizeReportManager(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeReportManager() override;
    KLT_SizeReportManager(const KLT_SizeReportManager &) = delete;
    KLT_SizeReportManager &operator=(const KLT_SizeReportManager &) = delete;

    // Creates the reports directory (mode 0700, with missing parents) when it does not exist,
    // then loads the index. Then it tidies the directory after a killed save: temporary files
    // of report and index saves whose program is gone (or older than the process) and held by
    // no writer are removed; so are the report files of deletes whose index was written (the
    // marks of deletes cut off before it go); report files that the index does not list are
    // catalogued again when they load whole; one that does not load is kept aside as
    // "report_NNNNNN.msr.unreadable-<unix time>", and one that a later version wrote (its header
    // names a later format version) is left as it is. What it does is reported as notices.
    int Init();
    // Takes over what other programs stored and deleted since the index was last read or
    // written (KLT_SizeReportIndex::Refresh); reports that went are dropped from the caches.
    // 1 when the index follows its file.
    int Refresh();
    // Test seam: called with the name of a step when it is reached ("store:written" once the
    // report file is whole under its temporary name, before the store's lock is taken;
    // "store:named" once it has its name, under the lock, before the index is written;
    // "index:written" once an index write is done, before the files it no longer lists go).
    void SetStepHook(std::function<void(const char *step)> hook) { m_stepHook = std::move(hook); }

    // Batches. Between BeginBatch and EndBatch the changes that this thread makes to the file
    // store (AddReport, AddReportEx, ImportReport, DeleteReport, PruneReports) write the index
    // file about once a second instead of every time; EndBatch writes what is left (0 when that
    // write fails). Batches nest; other threads keep writing at once.
    void BeginBatch();
    int EndBatch();
    // Test seam: the clock in milliseconds by which batches time their index writes (null
    // returns to the system's steady clock).
    static void SetBatchClock(KLT_U64 (*now_ms)());
    // Writes the index file now (without the records named, see KLT_SizeReportIndex::Save) and
    // removes the report files waiting for a write that no longer lists them. A write that fails
    // takes back every delete no write carried yet (in a batch too): their reports stay listed,
    // here and on disk, and their files stay.
    int SaveIndex(const std::vector<KLT_U32> &without = {});
    // Batch forms: delete the listed reports of the file store (ids not in the store are
    // skipped, and counted in *missing), and delete the oldest reports while the store holds
    // more than limit. One index write each; when it fails nothing is deleted.
    int DeleteReports(const std::vector<KLT_U32> &report_ids, KLT_U32 *deleted, KLT_U32 *missing);
    int PruneReports(KLT_U32 limit);

    // Stores a finished report under the next free report id, then deletes the oldest reports
    // while the store holds more than the user's MaxReportsInDatabase (the new one counts).
    int AddReport(KLT_SizeCommand *command, KLT_SizeReport *report, KLT_U32 *report_id, KLT_ProgressObj *progress);
    // Stores a report without command, progress or pruning (the workers' import). 0 when the
    // report file or the index file cannot be written: nothing is stored then.
    int AddReportEx(KLT_U32 reports_mode, KLT_SizeReport *report, KLT_U32 *report_id);
    // Catalogues a report file where it lies; only a file directly in the reports directory is
    // accepted. The whole file is read first. *error: KLT_ERR_IMPORT_INVALID_REPORT or
    // KLT_ERR_IMPORT_INDEX_REFUSED (also when the index file cannot be written: the report is
    // not catalogued then).
    int ImportReport(KLT_U32 reserved, const char *file_name, KLT_U32 *error, KLT_U32 *report_id);
    // Moves a report file that the caller has checked whole into the store under its own name
    // ("report_%.6u.msr" of the next free id) and catalogues it from the record of the given
    // report (the tree is not read). 0 when it cannot be moved or listed, or the index file
    // cannot be written; the file then stays where it was and the catalogue as it was.
    int AdoptReportFile(const char *file_name, KLT_SizeReport *record, KLT_U32 *report_id);

    // The cached report of that id, loaded on a miss (borrowed pointer, see above). A report of
    // the file store is shared with the store's other readers: it must not be changed.
    int GetReport(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReport **report);
    // A report of the file store for reading, shared with every other reader of it (see
    // KLT_LoadedReports): the reader holds it as long as it keeps the pointer. 0 with *error
    // (KLT_ERR_REPORT_TOO_LARGE when the memory budget cannot take it) and the reason.
    int ShareReport(KLT_U32 report_id, std::shared_ptr<const KLT_SizeReport> *report, KLT_U32 *error,
                    std::string *why);
    // The reply text of a report of the file store (KLT_LoadedReports::GetReply), read as
    // ShareReport reads it: every reader of the report sends the same text. 0 with *error and
    // the reason.
    int ShareReportReply(KLT_U32 report_id, std::shared_ptr<const std::string> *reply, KLT_U32 *error,
                         std::string *why);
    // Test seam: called on a reader's thread as it loads a report or waits for another's load.
    void SetReadHook(std::function<void(KLT_LoadedReports::Stage, KLT_U32)> hook) { m_loaded.SetHook(std::move(hook)); }
    // Bytes of the memory budget that the file store's loaded reports hold.
    KLT_U64 GetLoadedMemory() const { return m_loaded.GetMemoryInUse(); }
    // That budget as an account for decodes outside the store (KLT_LoadedReports::Take).
    KLT_ReportMemory *GetMemoryAccount() { return &m_loaded; }
    // Loads the report into the caller's object; the cache is not used.
    int LoadReport(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReport *report, KLT_ProgressObj *progress);
    // Drops the report from the cache of that kind and deletes it; 1 also when not cached.
    int UnloadReport(KLT_U32 reports_mode, KLT_U32 report_id);
    // Deletes one report: mode 0 its record, cached report, file and display record (the index
    // file written when save_index is non-zero, or later in a batch; with save_index 0 the file
    // waits for the next index write); mode 1 the database's report. 0 when the report is not
    // there, and then nothing changes.
    int DeleteReport(KLT_U32 reports_mode, KLT_U32 report_id, int save_index);
    // Deletes every report of the file store, writes the empty index and clears the store.
    int DeleteAllReports();

    int GetReportInfo(KLT_U32 reports_mode, KLT_U32 report_id, KLT_SizeReportInfo **info);
    int IsReportExists(KLT_U32 reports_mode, KLT_U32 report_id);

    int GetReportDisplay(KLT_U32 report_id, KLT_SizeReportDisplay **display);
    int DeleteReportDisplay(KLT_U32 report_id);

    // Frees caches, display records, views and the index's catalogues; files stay. 1.
    int ClearAll();

    // "<reports directory>/report_%.6u.msr"; 0 when it does not fit.
    int BuildReportFileName(KLT_U32 report_id, char *buffer, KLT_U32 size) const;
    // "<directory>/orvandi_report_%.6u.<extension>" for the workers' exports. The extension
    // must be letters and digits only, so the name always lies directly in the directory; 0
    // otherwise or when it does not fit.
    static int BuildExportFileName(const char *directory, KLT_U32 report_id, const char *extension, char *buffer,
                                   KLT_U32 size);

    VRM_Config *GetConfig() const { return m_config; }
    KLT_SizeConfigUser *GetUserConfig() const { return m_configUser; }
    KLT_ConfigObj *GetParams() const { return m_params; }
    KLT_SizeReportIndex *GetReportIndex() { return &m_index; }
    KLT_U32 GetReportCount() const { return m_index.GetReportCount(); }
    KLT_List<KLT_SizeReport *> *GetFileCache() { return m_loaded.GetCache(); }
    KLT_List<KLT_SizeReport *> *GetSqlCache() { return &m_sqlCache; }
    KLT_List<KLT_SizeReportDisplay *> *GetReportDisplays() { return &m_displays; }
    // The multi-report views (KLT_SizeReportView objects), owned by the store; item id = view
    // id, the list's next item id the next view id.
    KLT_List<KLT_Object *> *GetReportViews() { return &m_views; }
    // A new view over the matching reports (its own copies of the records), listed with the
    // next view id; ids are never reused. The store owns it.
    int AddReportView(KLT_U32 reports_mode, int filter_on, KLT_U32 field, KLT_U32 op, const char *pattern,
                      KLT_SizeReportView **out);
    int GetReportView(KLT_U32 view_id, KLT_SizeReportView **out);
    int DeleteReportView(KLT_U32 view_id);

protected:
    int GetReportLocal(KLT_U32 report_id, KLT_SizeReport **report);
    int GetReportSql(KLT_U32 report_id, KLT_SizeReport **report);
    int LoadReportLocal(KLT_U32 report_id, KLT_SizeReport *report, KLT_ProgressObj *progress);
    int LoadReportSql(KLT_U32 report_id, KLT_SizeReport *report);
    int DeleteReportLocal(KLT_U32 report_id, int save_index);
    int DeleteReportSql(KLT_U32 report_id);

private:
    struct PendingReport;
    // The store's lock for a scope (KLT_SizeReportIndex::LockStore); reports that the merge
    // found gone leave the caches.
    class StoreScope
    {
    public:
        explicit StoreScope(KLT_SizeReportManager *store);
        ~StoreScope();
        StoreScope(const StoreScope &) = delete;
        StoreScope &operator=(const StoreScope &) = delete;
        bool Taken() const { return m_taken; }

    private:
        KLT_SizeReportManager *m_store;
        bool m_taken;
    };
    // Writes the report whole under a temporary name of the reports directory (no lock held).
    int WritePending(KLT_SizeReport *report, KLT_ProgressObj *progress, PendingReport *pending, bool log);
    // Under the store's lock: gives the pending file the name of the next free id, never
    // replacing a file; the id, or KLT_NO_ID with errno.
    KLT_U32 NamePending(PendingReport *pending);
    // NamePending, then the record; on failure the named file goes again.
    int PublishPending(PendingReport *pending, KLT_U32 command_id, KLT_SizeReport *report, KLT_U32 *report_id,
                       bool log);
    // Deletes the listed records of the file store, their files waiting for the index write that
    // no longer lists them: made now when write (0 when it fails, and then nothing changes), else
    // left to the next write.
    int DeleteLocal(const std::vector<KLT_U32> &report_ids, bool write);
    // DeleteLocal with the index write (or in a batch, left to it); a write that fails changes
    // nothing.
    int DeleteWritten(const std::vector<KLT_U32> &report_ids);
    // Drops what merges found gone from the caches and display records.
    void ForgetRemoved();
    // After a failed index write: the deletes waiting for one are taken back.
    void UndoPendingRemovals();
    void MoveAside(int dir_fd, const char *directory, const char *name);
    void Step(const char *name)
    {
        if (m_stepHook)
            m_stepHook(name);
    }
    bool InBatch() const;
    // Whether a change writes the index now: outside a batch, or in one when a second has passed.
    bool WritesIndexNow() const;
    // After a change: the index write when WritesIndexNow.
    int IndexChanged();
    // IndexChanged after a record was added; when the write fails the record goes again, so
    // that a failed add leaves the catalogue as it was.
    int CommitAddedReport(KLT_U32 report_id);
    void TidyReportsDirectory(const char *directory);
    int ConnectSql(const char *op, KLT_SqlManager *manager);
    KLT_SizeReport *NewReport();
    // Reads a report of the file store through the loaded reports; op names the operation in
    // the messages.
    int ReadLocal(const char *op, KLT_U32 report_id, std::shared_ptr<const KLT_SizeReport> *report, KLT_U32 *error,
                  std::string *why);
    static int AddToCache(KLT_List<KLT_SizeReport *> *cache, KLT_U32 report_id, KLT_SizeReport *report);
    static void DropFromCache(KLT_List<KLT_SizeReport *> *cache, KLT_U32 report_id);
    static void DeleteCache(KLT_List<KLT_SizeReport *> *cache);

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeReportIndex m_index;
    KLT_LoadedReports m_loaded;
    KLT_List<KLT_SizeReport *> m_sqlCache;
    KLT_List<KLT_SizeReportDisplay *> m_displays;
    KLT_List<KLT_Object *> m_views;

    // Batch state (under the index's lock).
    KLT_U32 m_batchDepth = 0;
    std::thread::id m_batchThread;
    bool m_indexDirty = false;
    KLT_U64 m_lastIndexWrite = 0; // monotonic milliseconds
    // Report files to remove once an index write no longer lists them; a write that fails
    // takes their deletes back (KLT_SizeReportIndex::UndoDeletes).
    struct PendingRemoval
    {
        KLT_U32 id;
        std::string path;
    };
    std::vector<PendingRemoval> m_pendingRemovals;
    std::function<void(const char *step)> m_stepHook;
};
