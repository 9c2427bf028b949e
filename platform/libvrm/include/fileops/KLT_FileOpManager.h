// The shared frame of the file-operation engines (copy, move, delete, hash, compress, preview).
//
// A manager walks its inputs with a KLT_FileScanner (raw-byte names, the command's rules and
// excluded directories applied to every file, no symbolic link followed), while a KLT_DirScout
// counts the totals ahead on its own thread. Every file found becomes a KLT_FileOpTask that goes
// through a bounded queue to a pool of worker threads (KLT_FileProcessor), which run the
// engine's ProcessFile. Work on a file is descriptor-relative: each input, and the directory that
// holds it, is opened where the run reaches it (the input without following a link; a thread
// keeps the directory for the next input of that directory, so a run holds a bounded number of
// descriptors however many inputs it has) and must be the very directory or file that Init saw
// (device and inode); every directory below is opened
// name by name from the input's descriptor without following links and must be the directory the
// walk described. An input or ancestor swapped during the run (a rename and a link in its place)
// ends the work on that input with a log line; nothing outside the selection is touched.
// An engine that removes its sources takes no input that KLT_RefuseRemoval refuses, judged when
// Init takes it and again on the descriptor the run holds it by; its walk leaves every file
// system mounted inside the selection alone; no walk enters the run's destination or a
// directory the run made. An engine writes into a directory of its output only while it is the
// one the run made or found there for the walk's directory (device and inode); a move merges
// only into one there before that has its source's owner, group, mode and ACLs and keeps them,
// a copy of owners leaves none more open than its source (JoinOutputDir), and a move within one
// file system takes a directory as a whole where nothing forbids it (MoveDirWhole).
//
// Use: construct, Init with the command (typed in each manager), StartProcess (status 11), poll;
// Pause and Continue hold every phase of the run (the walk at its next directory, the workers
// at their next file or block, the run's end at its next step); a stop ends it at the next of
// these points, and StopProcess(0) only asks for it. Final status: 1, 22 "Completed With
// Errors" (failed files logged, the run went on), 17 "Canceled" (what was done stays done and
// counted), 24 "Aborted" (disk full, destination gone, out of memory: the reason is the status
// text, the code GetAbortStatusCode).
//
// What the analysis saw: where the command holds what an analysis saw of an input
// (VRM_Command::GetSeenInputs), the run looks at it again at each act on the input, on what that
// act has just described of it (a file at each reach and right before it is removed, moved,
// overwritten or read; a directory where the walk first reaches it, and right before it goes
// whole). An input that is no longer what the analysis saw is left alone by an engine that
// removes its sources or overwrites (LeavesChangedInputs), logged as changed since the analysis
// and counted among the errors; the others act on it as it is now and log it. The run's final
// text then says that the analysis is older than the disk.
//
// Inputs: one selected twice (the same entry by any path; a directory by its identity) is
// taken once; one inside a selected directory (judged by the directories above it, device and
// inode, not by its path) is left to that directory's walk when the command excludes no
// directories and, for an engine that removes its sources, no mount lies between them. An input
// not found when Init looks is logged when the run starts and left alone; the rest go on (with
// none found, Init refuses the command).
//
// Counters, progress and status are atomics; the status text is read through a lock.
#pragma once

#include "KLT_CarryMeta.h"
#include "KLT_ConfigObj.h"
#include "KLT_FileScanner.h"
#include "KLT_FileTask.h"
#include "KLT_LargeMemory.h"
#include "KLT_LinkedSpace.h"
#include "KLT_SpaceOnce.h"
#include "KLT_ProcessLog.h"
#include "KLT_Queue.h"
#include "KLT_RemoveEntry.h"
#include "KLT_SeenEntry.h"
#include "KLT_ThreadObj.h"
#include "VRM_ProcManager.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class KLT_DirScout;
class KLT_SearchRuleList;
struct stat;
struct statx;
class VRM_Config;
class VRM_ConfigUser;

// Abort codes (GetAbortStatusCode).
inline constexpr KLT_U32 KLT_ABORT_DISK_FULL = 1;
inline constexpr KLT_U32 KLT_ABORT_DEST_GONE = 2;
inline constexpr KLT_U32 KLT_ABORT_NO_MEMORY = 3;
inline constexpr KLT_U32 KLT_ABORT_FAILED = 4;

// Entry kinds of a task.
inline constexpr KLT_U32 KLT_FOP_FILE = 0;
inline constexpr KLT_U32 KLT_FOP_LINK = 1;
inline constexpr KLT_U32 KLT_FOP_OTHER = 2; // FIFO, socket or device

// A directory met by the walk: its path relative to its input ("" for the input itself), its
// name and the directory that holds it (null for the input itself).
struct KLT_FileOpDir
{
    KLT_U32 input = 0;
    KLT_U32 depth = 0;
    std::string rel;
    std::string name;
    KLT_FileOpDir *parent = nullptr;
    KLT_U32 mode = 0;
    KLT_U32 uid = 0; // its owner and group as the walk found them
    KLT_U32 gid = 0;
    KLT_U64 dev = 0;
    KLT_U64 ino = 0;
    KLT_AbsTime atime = 0;
    KLT_AbsTime mtime = 0;
    KLT_U8 atimeNs = 0; // the nanoseconds of the times below their 100 ns steps
    KLT_U8 mtimeNs = 0;
    int created = 0; // set by an engine that made its counterpart (MakeOutputDir)
    int joined = 0;  // its counterpart existed and takes its mode at the run's end (JoinOutputDir)
    KLT_U64 madeDev = 0; // the counterpart as it was made, or found there (NoteOutputDir); 0: none noted
    KLT_U64 madeIno = 0;
    int entered = 0; // the engine took it: the walk went in
    int read = 0;    // the walk read it
    KLT_U32 found = 0; // entries the walk found in it (written by the one thread that reads it)
    mutable std::atomic<KLT_U32> removed{0}; // entries this run removed from it (CountRemoved)
};

// One file of a run: the scan engine's task plus what the engines need to act on it.
class KLT_FileOpTask : public KLT_FileTask
{
public:
    KLT_U32 input = 0;     // index of the input
    KLT_U32 kind = KLT_FOP_FILE;
    KLT_U32 mode = 0;      // st_mode
    KLT_U64 dev = 0;
    KLT_U64 ino = 0;
    KLT_U64 seq = 0;       // order of the walk
    KLT_FileOpDir *dir = nullptr; // the directory that holds the file; null for an input itself
    void *data = nullptr;  // engine's per-task state
    // The file's own name (GetFullName is the path to show, shortened in the middle when long;
    // GetWholeFullName the path in full).
    const char *Name() const { return GetFileName(); }
    // The path relative to the input (for an input that is a file: its name).
    std::string Rel() const
    {
        if (!dir || dir->rel.empty())
            return Name();
        return dir->rel + "/" + Name();
    }
};

// Test seams of a run: called on a worker before it works on a file, and after each block of
// a file's data an engine has read or written (with the bytes of that file done so far). They
// may call RequestStop.
using KLT_FopFileHook = std::function<void(const KLT_FileOpTask &task)>;
using KLT_FopBlockHook = std::function<void(const KLT_FileOpTask &task, KLT_U64 done)>;
// Test seam: called on the thread that removes a source entry after writing it elsewhere (a
// move, a compress-and-remove), just before the entry goes, with the path shown.
using KLT_FopRemoveHook = std::function<void(const char *path)>;
// Test seam: called on the thread that put an output of the run in place under its name (an
// archive), before the run reads it back from there, with the output's path.
using KLT_FopPlaceHook = std::function<void(const char *path)>;
// Test seam: called on the thread that made a node (link, FIFO, device) under a temporary name
// in a target directory, before its times, owner and mode are set.
using KLT_FopMadeHook = std::function<void(int dirfd, const char *name)>;
// Test seam: called on the manager's thread before each step of a run's end (an input moved
// whole, a later name of a file linked, a source or a directory removed, a directory made
// finished), with the path shown. It may call RequestStop, Pause or Continue.
using KLT_FopStepHook = std::function<void(const char *path)>;
// Test seam: called on a thread of the run when it begins to hold at a pause (holding 1) and
// when it goes on, continued or stopping (holding 0).
using KLT_FopHoldHook = std::function<void(int holding)>;

// One thread of the pool.
class KLT_FileWorker : public KLT_Object
{
public:
    explicit KLT_FileWorker(KLT_U32 id) : m_id(id) { m_nValid = 1; }
    KLT_U32 GetWorkerId() const { return m_id; }
    // 10 idle, 11 running, 1 completed, 0 failed.
    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 v) { m_status.store(v, std::memory_order_release); }

private:
    KLT_U32 m_id;
    std::atomic<KLT_U32> m_status{10};
};

// The worker pool of a manager.
class KLT_FileProcessor : public KLT_Object
{
public:
    KLT_FileProcessor() { m_nValid = 1; }
    ~KLT_FileProcessor() override { Clear(); }
    KLT_FileProcessor(const KLT_FileProcessor &) = delete;
    KLT_FileProcessor &operator=(const KLT_FileProcessor &) = delete;

    KLT_List<KLT_FileWorker *> *GetWorkerList() { return &m_workers; }
    // Summary status: 0 when a worker failed, else 1, 10 or 11 when every worker is in that
    // state; 0xFFFFFFFF for a mix, or (logged) for a worker in an unknown state.
    KLT_U32 GetWorkersStatus();
    void Clear();

private:
    KLT_List<KLT_FileWorker *> m_workers;
};

class KLT_FileOpManager : public VRM_ProcManager, public KLT_ThreadObj
{
public:
    KLT_FileOpManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_FileOpManager() override;

    // ---- VRM_ProcManager (slots 1-4, shared) ----------------------------------------------
    int StartProcess() override;
    int Pause() override;
    int Continue() override;
    // wait: nonzero returns once every thread of the run has ended; 0 asks the run to stop and
    // returns at once (the process status tells its end), as RequestStop does.
    int StopProcess(int wait) override;
    // Asks the run to stop and returns at once (any thread, a hook included).
    void RequestStop();
    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_acquire); }
    KLT_U32 GetProcessStatus() override { return m_processStatus.load(std::memory_order_acquire); }
    // The text as last set by the run or by UpdateStatusString; read from one polling thread.
    const char *GetStatusString() override;
    KLT_ProcessLog *GetProcessLog() override { return &m_processLog; }
    KLT_ConfigObj *GetResults() override { return &m_results; }
    void Destroy() override { delete this; }
    // While the run goes on, the engine's running text (BuildRunningText); the final text, or
    // an abort's reason, stays. 1.
    int UpdateStatusString() override;
    // The engine's rows (SetStatusRows): the label and "0"; past the rows "NA" and 0.
    KLT_U32 GetStatusCount() override { return m_rowCount; }
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override;
    const char *GetStatusIcon(KLT_U32 index) override;

    KLT_FileScanner *GetFileScanner() { return &m_fileScanner; }
    KLT_FileProcessor *GetFileProcessor() { return &m_processor; }
    KLT_DirScout *GetDirScout() { return m_scout.get(); }
    KLT_U32 GetAbortStatusCode() const { return m_abortCode.load(std::memory_order_acquire); }
    int IsCanceled() const { return m_canceled.load(std::memory_order_acquire); }
    void SetCanceled(int v) { m_canceled.store(v, std::memory_order_release); }
    int IsPaused() const { return m_paused.load(std::memory_order_acquire) ? 1 : 0; }
    KLT_U32 GetErrorFiles() const { return m_errorFiles.load(std::memory_order_relaxed); }
    KLT_U64 GetProcessTime() const { return m_processTime.load(std::memory_order_relaxed); }
    double GetFilesPerSec() const { return m_filesPerSec.load(std::memory_order_relaxed); }
    double GetMBPerSec() const { return m_mbPerSec.load(std::memory_order_relaxed); }
    void SetStatusString(const char *text);
    // Worker and scanning threads of a run (0: the processor count).
    void SetWorkerCount(KLT_U32 n) { m_workerCount = n; }
    // Seams for tests; set before StartProcess.
    void SetFileHook(KLT_FopFileHook hook) { m_fileHook = std::move(hook); }
    void SetBlockHook(KLT_FopBlockHook hook) { m_blockHook = std::move(hook); }
    void SetRemoveHook(KLT_FopRemoveHook hook) { m_removeHook = std::move(hook); }
    void SetPlaceHook(KLT_FopPlaceHook hook) { m_placeHook = std::move(hook); }
    void SetMadeHook(KLT_FopMadeHook hook) { m_madeHook = std::move(hook); }
    void SetStepHook(KLT_FopStepHook hook) { m_stepHook = std::move(hook); }
    void SetHoldHook(KLT_FopHoldHook hook) { m_holdHook = std::move(hook); }

    KLT_U32 ThreadFunc() override;

protected:
    // ---- set-up (from the typed Init) -----------------------------------------------------
    // Copies the command into the engine's own and takes its inputs (InitInputs). 0, logged,
    // without a command.
    template <class Command> int TakeCommand(const Command *command, Command *own)
    {
        if (!command)
            return NoCommand();
        *own = *command;
        return InitInputs(own, own->GetInputs(), m_source);
    }
    // Checks and takes the inputs, excluded directories and rules of the command: every input
    // exists (a path of any length: a long one is opened in pieces, as the walk opens what is
    // below it), the rules initialise. 0 with a level-5 log.
    int InitInputs(VRM_Command *command, KLT_List<KLT_U32> *inputs, const char *source);
    // 1 when dest is a writable directory outside every input directory; else 0, logged. The
    // directory it names then is the run's destination (OpenDestination).
    int CheckDestination(const char *dest, const char *source);
    // The destination as a new O_PATH descriptor, opened when the run starts: the very directory
    // CheckDestination saw (device and inode), else -1 (errno ESTALE when another one is there).
    int OpenDestination() const;
    // 1 while the destination's path still leads to the directory fd holds.
    int IsDestinationInPlace(int fd) const;
    // Per-run options.
    void SetRunOptions(KLT_U32 threads, KLT_U32 scanThreads, KLT_U32 fileDelayMs, KLT_U32 blockDelayMs)
    {
        m_workerCount = threads;
        m_scanThreads = scanThreads;
        m_fileDelayMs = fileDelayMs;
        m_blockDelayMs = blockDelayMs;
    }
    // The walk reports every name of a hard-linked file (copy, delete, move, compress); others
    // see a file once. With space once (copy, move, delete) the totals count the file's size
    // once however many of its names there are, as du does, and so does SpaceOnce.
    void SetAllLinks(int on, int spaceOnce = 0)
    {
        m_allLinks = on;
        m_spaceOnce = spaceOnce;
    }
    // The space a file of the run counts for (SetAllLinks): its size, or 0 for a name of a
    // hard-linked file whose size has been counted already (links: its names as the walk saw
    // them, which a run that removes names leaves at one for the last).
    KLT_U64 SpaceOnce(KLT_U64 dev, KLT_U64 ino, KLT_U32 links, KLT_U64 size)
    {
        return m_spaceOnce ? m_counted.Count(dev, ino, links, size) : size;
    }
    KLT_U64 SpaceOnce(const KLT_FileOpTask &task) { return SpaceOnce(task.dev, task.ino, task.GetHardLinks(), task.GetSize()); }
    KLT_U64 SpaceOnce(const struct stat &st);
    // A name of a file that this run took away from its place (removed, moved, put in the
    // trash), the file having `links` names as looked at right before: its size when that was
    // its last name, once a file, else 0 (KLT_LinkedSpace). The files whose other names keep
    // them are told in the final text of an engine that removes its sources.
    KLT_U64 TakeName(KLT_U64 dev, KLT_U64 ino, KLT_U32 links, KLT_U64 size) { return m_taken.Take(dev, ino, links, size); }
    KLT_U64 TakeName(const struct stat &st, KLT_U64 size);
    // The device of st as the walk's tasks and directories give it.
    static KLT_U64 DevKeyOf(const struct stat &st);
    // Whole inputs handled by the engine itself, without a walk (e.g. a file trashed as one,
    // reached at the run's end); 1 when the engine takes the input.
    virtual int TakeWholeInput(KLT_U32 /*input*/) { return 0; }
    // Nonzero for an engine whose command removes its sources (delete, move, compress and
    // remove). Its inputs must pass KLT_RefuseRemoval, and its walk stays on the inputs' file
    // systems: a mount point inside the selection is left alone (OnMountPoint). Read once the
    // command is taken.
    virtual int RemovesSources() const = 0;
    // Nonzero (the default) when an input inside a selected directory is left to that
    // directory's walk; a copy writes it once more under its own name, as cp does.
    virtual int FoldsNestedInputs() const { return 1; }
    // No rules and no excluded directories: the inputs go as wholes.
    int IsWholeSelection() const { return m_whole; }
    // Nonzero when an input found changed since the analysis is left alone (by default an
    // engine that removes its sources); the others act on it as it is now.
    virtual int LeavesChangedInputs() const { return RemovesSources(); }

    // ---- the run (hooks) -------------------------------------------------------------------
    // 0 for an engine that neither reports progress nor shows the scout's totals: its run walks
    // the inputs once, without the scout's count ahead.
    virtual int UsesDirScout() const { return 1; }
    // On the manager's thread before the walk; 0 fails the run (the hook sets the status text
    // and, for an abort, calls Abort).
    virtual int PrepareRun() { return 1; }
    // A directory found by the walk, before any of its entries reaches a worker. 0 leaves
    // the directory unread (the hook logs why).
    virtual int OnDirectory(KLT_FileOpDir * /*dir*/) { return 1; }
    // A directory or file of another file system (or a bind mount) met inside an input of an
    // engine that removes its sources; it is not entered nor acted on. By default logged: it is
    // left alone.
    virtual void OnMountPoint(KLT_U32 input, const char *path);
    // One file, on a worker thread.
    virtual void ProcessFile(unsigned worker, KLT_FileOpTask *task) = 0;
    // A task is done with (after ProcessFile): 1 returns it to the pool now; an engine that
    // orders its output keeps it and hands it back later with RecycleTask.
    virtual int ReleaseTask(KLT_FileOpTask * /*task*/) { return 1; }
    void RecycleTask(KLT_FileOpTask *task);
    // On the manager's thread after every worker has ended; status is the run's status so far
    // (1, 22, 17 or 24). Returns the final status; a run stopped meanwhile ends 17. Each step
    // of it goes through CheckFinishStep.
    virtual KLT_U32 FinishRun(KLT_U32 status) { return status; }
    // Before each step of a run's end (path: what it acts on, for the step hook): held while
    // paused; 0 once the run is stopping, when an act (an input to the trash, a source removed)
    // is left for good, while clean-up of what the run made goes on.
    int CheckFinishStep(const char *path);
    // The line the status text of a run that ended with 1 or 22 shows (after "Completed With
    // Errors - " for 22); 0 for none: "Completed" or "Completed With Errors" alone.
    virtual int BuildSummaryLine(char * /*line*/, KLT_U32 /*length*/) { return 0; }
    // The status text while the run goes on.
    virtual void BuildRunningText(char *text, size_t size) = 0;
    // "<what>: <space>, Files: <files>, Perf: <n> Files/Sec, <n> MB/sec", the run's rates.
    void BuildRateText(char *text, size_t size, const char *what, KLT_U64 space, KLT_U64 files) const;
    // The status rows: labels and icons, one of each a row; the arrays must outlive the manager.
    template <KLT_U32 N> void SetStatusRows(const char *const (&labels)[N], const char *const (&icons)[N])
    {
        m_rowLabels = labels;
        m_rowIcons = icons;
        m_rowCount = N;
    }
    // The rows of a run counted in totals: "Total Dirs", "Total Files", "Total Space", "Process
    // Time", "Performance", "Errors".
    void SetTotalStatusRows();
    // Worker threads to start: the worker count (the command's stream count), else the
    // processor count.
    KLT_U32 GetPoolSize() const;

    // ---- services for the engines ----------------------------------------------------------
    // A failed file: a process-log entry (path and "<what> - <error text> (ERR:n)"), counted.
    void LogFailure(const char *path, const char *what, int error);
    void LogText(const char *path, const char *text);
    // A moved entry (path; its name in its directory) whose name another entry took while it was
    // moved by a link and an unlink: that one is left alone (kept: where it is now; empty: nothing
    // to tell).
    void LogNameTaken(const char *path, const char *name, const std::string &kept);
    // Ends the run as aborted (the first abort wins): status 24, the reason as status text.
    void Abort(KLT_U32 code, const char *reason);
    // Maps an error of writing to the destination to an abort: ENOSPC/EDQUOT disk full,
    // ENOMEM out of memory; 1 when the run was aborted.
    int AbortOnFatal(int error, const char *where);
    int IsStopping() const { return IsCanceled() || m_abortCode.load(std::memory_order_acquire) != 0; }
    // IsStopping of the manager given, as the stop of a KLT_RuleScope.
    static bool StopProbe(const void *manager) { return static_cast<const KLT_FileOpManager *>(manager)->IsStopping(); }
    // An output is in place under its name (the place hook, when set).
    void OnPlaced(const char *path)
    {
        if (m_placeHook)
            m_placeHook(path);
    }
    // A node was made under a temporary name (the made hook, when set).
    void OnMade(int dirfd, const char *name)
    {
        if (m_madeHook)
            m_madeHook(dirfd, name);
    }
    // Holds the calling thread while paused (the hold hook around it); 0 when the run is stopping.
    int CheckPause();
    // After each block of a file's data (done: bytes of the file so far): the block hook, then
    // the block delay.
    void OnBlock(const KLT_FileOpTask *task, KLT_U64 done);
    KLT_U32 GetBlockDelayMs() const { return m_blockDelayMs; }
    // Removes a source entry that the run has written elsewhere, only while it is the entry
    // read (seen: what the engine read; KLT_RemoveEntryIfSame), after the remove hook.
    // KLT_ENTRY_REMOVED, KLT_ENTRY_FAILED (errno) or KLT_ENTRY_CHANGED (kept; one that could not
    // go back to its name is logged with the name it has now).
    int RemoveSourceEntry(int dirfd, const char *name, const struct stat &seen, const char *path);
    // The input's path, and a descriptor of the directory that holds the task's file (opened
    // from the input's descriptor, name by name, without following links), cached per worker
    // and not to be closed. -1 (errno set) on failure; ESTALE when a directory is not the one
    // the walk saw.
    const char *GetInputPath(KLT_U32 input) const { return m_inputs[input].path.c_str(); }
    int GetInputKind(KLT_U32 input) const { return m_inputs[input].kind; }
    KLT_U32 GetInputCount() const { return static_cast<KLT_U32>(m_inputs.size()); }
    int OpenTaskDir(unsigned worker, KLT_FileOpTask *task, const char **name);
    // The task's file opened to read: never through a link, never waiting on a FIFO put in its
    // place, and only the regular file the walk described (device and inode); what it is in
    // *st, the directory that holds it (cached, not to be closed) and its name in *dirfd and
    // *name when asked. -1 when it cannot be (the failure logged; errno ESTALE when another
    // file is at its name).
    int OpenWalkedFile(unsigned worker, KLT_FileOpTask *task, struct stat *st, int *dirfd = nullptr,
                       const char **name = nullptr);
    // 1 when a file read from `before` (described when opened) to `after` (described once read)
    // stayed as it was: the same size, modification time and change time (for a file with one
    // name; the names of one with several change it). A file rewritten in place meanwhile is
    // not; what was read of it is no state it ever had.
    static int IsUnchanged(const struct stat &before, const struct stat &after);
    // The failures of KLT_CarryMetadata for the target shown as path: an owner or group not
    // given, ACLs and attributes not kept are logged for the file (KLT_CarriedText; the run ends
    // with errors), the rest reported.
    void LogCarried(const KLT_CarryResult &result, const char *path);
    // A directory beneath dirfd ("": dirfd itself) as an O_PATH descriptor, without following
    // any symbolic link; -1 on failure.
    static int OpenBeneathDir(int dirfd, const std::string &rel);
    // The directory that holds rel beneath dirfd, as OpenBeneathDir; *name points at rel's last
    // name (within rel).
    static int OpenBeneathParent(int dirfd, const std::string &rel, const char **name);
    // A directory of the walk as a new O_PATH descriptor (the caller closes it), opened as
    // OpenTaskDir does; -1 on failure.
    int OpenWalkDir(const KLT_FileOpDir *dir);
    // The directory that holds a directory of the walk, as a new descriptor, with its name; for
    // an input itself the directory opened at the start, once the input is checked to be still
    // in its place. -1 on failure.
    int OpenWalkParent(const KLT_FileOpDir *dir, std::string *name);
    // The same for an input as a whole (any kind).
    int OpenInputParent(KLT_U32 input, std::string *name);
    // The directories that hold inputs, for a run's end that acts on many inputs and keeps their
    // directories open together: each opened once by the path that names it and kept for the
    // inputs of that path, as a worker keeps the directory of the selected files it takes up.
    class InputDirs;
    // An input reached as OpenInputParent reaches it (first: the run's first reach of it, which
    // judges it as the walk's does), in its directory as dirs keeps it: that directory (held by
    // dirs, not to be closed), and in *st what the input is (its device, inode, mode, links and
    // size; the rest zero), and in *dirSt (where given) what that directory is. -1 with errno,
    // logged as OpenInputParent logs.
    int ReachInputIn(KLT_U32 input, InputDirs &dirs, struct stat *st, bool first = false, struct stat *dirSt = nullptr);
    // The input's last name ("" for "/").
    const char *GetInputName(KLT_U32 input) const { return m_inputs[input].name.c_str(); }
    // What the analysis saw of the input; null when the command handed nothing over for it.
    const KLT_SeenEntry *GetSeenInput(KLT_U32 input) const
    {
        return m_inputs[input].hasSeen ? &m_inputs[input].seen : nullptr;
    }
    // The one check of what the analysis saw, at an act on an input, on what the act has just
    // described of it (st: its mode, size and modification time): 1 when the input is what the
    // analysis saw, when nothing of it was handed over, or when the engine acts on a changed
    // input (logged once); 0 when it is left alone (OnChangedInput). For a task only an input
    // itself is looked at: a directory is judged where the walk reaches it.
    int CheckSeenInput(KLT_U32 input, const struct stat &st);
    int CheckSeenTask(const KLT_FileOpTask &task, const struct stat &st) { return task.dir ? 1 : CheckSeenInput(task.input, st); }
    // An input found changed since the analysis, as CheckSeenInput gives it: left alone (logged
    // "has changed since the analysis; it is left alone", counted, the input gone: 0), or acted
    // on as it is now (logged once: 1).
    int OnChangedInput(KLT_U32 input);
    // Inputs found changed since the analysis in this run.
    KLT_U32 GetChangedInputs() const { return m_changedInputs.load(std::memory_order_relaxed); }
    // 1 while the input is still the selected directory or file at its path; else 0, and the
    // first time it logs that the rest of the input is left alone.
    int CheckInputPlace(KLT_U32 input);
    int IsInputGone(KLT_U32 input) const { return m_inputs[input].gone.load(std::memory_order_acquire); }
    // 1 when two inputs are named in one directory (by their paths).
    int IsSameInputDir(KLT_U32 a, KLT_U32 b) const;
    // After the walk: 1 when it read every directory of the input without an error (nothing in
    // it stayed unseen, such as a mount below a directory that could not be opened).
    int IsInputReadInFull(KLT_U32 input) const { return m_inputs[input].readInFull; }
    // Every directory the walk met, in walk order (stable while workers run).
    std::deque<KLT_FileOpDir> &GetDirs() { return m_dirs; }
    // An entry of the directory (null: an input itself) that this run removed.
    static void CountRemoved(const KLT_FileOpDir *dir)
    {
        if (dir)
            dir->removed.fetch_add(1, std::memory_order_relaxed);
    }
    // A directory of the walk of an engine that removes its sources, moved into the output as a
    // whole, as mv moves a directory within one file system: renamed to toName of toDir (never
    // replacing an entry there) where nothing forbids it, so that it keeps its inode, owner,
    // mode, ACLs and attributes whoever may read it. Forbidden by rules or excluded
    // directories, by another selected directory of the same name (their trees merge), and by
    // a file system mounted anywhere below it (the mount table, right before the rename and
    // once renamed: one made meanwhile sends it back) or, in what this process may read of it,
    // a mount or a directory of another device (a subvolume) that the walk would leave alone.
    // It must be the very directory the walk found, looked at right before the rename (a
    // selected one also as the analysis saw it: CheckSeenInput), and it must be what was
    // renamed (another directory put at its name goes back). What it holds is counted as done,
    // as far as it may be read. before: called before that last look. 1 moved whole (not to be
    // walked); 0 to be walked entry by entry; -1 left alone (logged).
    int MoveDirWhole(KLT_FileOpDir *dir, int toDir, const char *toName, const std::function<void(int dirfd, const char *name)> &before);
    // What the directory fd (any descriptor of it; path: its path), which the run has taken
    // whole, holds, walked as the run's walk walks it, whatever the rules: its entries other than
    // directories in *files, in *space the space of those files whose last name went with it
    // (TakeName). Held by a pause; a stop does not end it.
    void CountTree(int fd, const std::string &path, KLT_U32 *files, KLT_U64 *space);
    // At the end of a run that removes its sources: the directories of the walk go, deepest
    // first, as far as they are empty; an input itself only when the selection is whole. Only
    // the directory the walk found (device and inode, looked at right before): another entry
    // in its name by now is left alone, logged.
    // emptied: only a directory that the walk entered and read and out of which this run
    // removed every entry the walk found (a move). failures: a failure other than "not empty"
    // is logged. The number removed.
    KLT_U32 RemoveWalkDirs(int emptied, int failures);

    // ---- the run's output ------------------------------------------------------------------
    // The walk never enters the destination directory nor a directory this run made, however
    // it reaches them (a destination inside the selection through a bind mount). SetOutputRoot
    // names the destination (a descriptor of it, from PrepareRun); MakeOutputDir makes a
    // directory of the output (mkdirat: 0, or -1 with errno) and remembers it; given the walk's
    // directory it mirrors, it marks that one created with the identity of what it made.
    void SetOutputRoot(int fd);
    int MakeOutputDir(int dirfd, const char *name, KLT_U32 mode, KLT_FileOpDir *made = nullptr);
    // Notes st, a directory of the output that was there before, as the counterpart of the walk's
    // directory `dir` that the run writes into (as MakeOutputDir notes one it made).
    static void NoteOutputDir(KLT_FileOpDir *dir, const struct stat &st);
    // 1 when fd is the directory of the output noted for the walk's directory dir (made or there
    // before), or none was noted (dir null: the destination itself); else 0 with errno ESTALE:
    // another directory was put at its name, which the run writes nothing into.
    static int IsOutputFor(int fd, const KLT_FileOpDir *dir);
    // The directory of the output that is to hold the counterpart of the walk's directory dir
    // (rel beneath destFd; *name its last name, within rel), as OpenBeneathParent opens it, only
    // while it is the one noted for the directory above dir (IsOutputFor); else -1 with errno
    // (ESTALE: another directory was put at its name, which gets nothing of the run).
    static int OpenOutputParent(int destFd, const std::string &rel, const KLT_FileOpDir *dir, const char **name);
    // The directory made for `made`, the entry name of dirfd, opened read-only without following
    // a link to change its metadata, only while it is the very directory made; else -1 with
    // errno (ESTALE: another one is in its place).
    static int OpenMadeDir(int dirfd, const char *name, const KLT_FileOpDir &made);
    // The directories this run made for those of the walk (MakeOutputDir given the walk's
    // directory), each at the path rel gives beneath destFd ("": none), deepest first, each only
    // while it is the very directory made. At the run's end (FinishOutputDirs), a stop and an
    // abort included, each takes its source's metadata as KLT_CarryMetadata gives it (carried:
    // KLT_CARRY_*): the owner, mode and ACLs the source has then, the walk's times; one whose
    // source can no longer be reached takes the owner the walk found and the owner's bits alone
    // (logged). After a stop or an abort (RemoveOutputDirs, first) those that stayed empty go.
    // destPath: the destination's path, for the log.
    using OutputRel = std::function<std::string(const KLT_FileOpDir &)>;
    void FinishOutputDirs(int destFd, const OutputRel &rel, unsigned carried, const char *destPath);
    void RemoveOutputDirs(int destFd, const OutputRel &rel);
    // A directory of the output that was there before the run (the entry name of dirfd; shown:
    // its path), for the walk's directory `dir`, to write into in a run that gives its targets
    // their sources' owners (a move, a copy of owners). A move (RemovesSources) writes only into
    // one that has the source's owner, group, mode and ACLs (KLT_IsSameAccess), so that what it
    // moves stays under the owner and mode it had, and changes none of them: it keeps its own.
    // A copy of owners writes into none that belongs to another user than this process's and
    // the source's owner; where this process may change it, it takes the source's owner, group,
    // mode and ACLs, as cp -a gives them (writable by this process until the run's end, which
    // gives it the mode wholly: FinishOutputDirs); one that is then still more open than the
    // source (KLT_IsMoreOpen) is not written into. 1 to write into it (one this run made: at
    // once); 0 not to (logged for the source, which stays where it is).
    int JoinOutputDir(int dirfd, const char *name, KLT_FileOpDir *dir, const char *shown);
    // 1 when st (device and inode) is the input as Init saw it.
    int IsInput(KLT_U32 input, const struct stat &st) const;
    // 1 when st (device and inode) is the task's file as the walk described it.
    static int IsWalkedFile(const KLT_FileOpTask &task, const struct stat &st);
    KLT_SearchRuleList *GetRules() const { return m_rules; }
    VRM_ConfigUser *GetConfigUser() const { return m_configUser; }
    void SetProgress(KLT_U32 p) { m_progress.store(p > 100 ? 100 : p, std::memory_order_release); }
    void StoreProcessStatus(KLT_U32 s) { m_processStatus.store(s, std::memory_order_release); }
    void UpdateRates();

    // Counters shared by the engines' accessors.
    void AddDone(KLT_U32 files, KLT_U64 space)
    {
        m_doneFiles.fetch_add(files, std::memory_order_relaxed);
        m_doneSpace.fetch_add(space, std::memory_order_relaxed);
    }
    KLT_U32 DoneFiles() const { return m_doneFiles.load(std::memory_order_relaxed); }
    KLT_U64 DoneSpace() const { return m_doneSpace.load(std::memory_order_relaxed); }
    KLT_U32 DoneDirs() const { return m_doneDirs.load(std::memory_order_relaxed); }
    KLT_U32 ScoutDirs() const;
    KLT_U32 ScoutFiles() const;
    KLT_U64 ScoutSpace() const;
    KLT_U64 ExtraSpace() const { return m_extraSpace.load(std::memory_order_relaxed); }
    void AddExtraSpace(KLT_U64 n) { m_extraSpace.fetch_add(n, std::memory_order_relaxed); }

    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_ConfigObj m_results{"Results"};
    KLT_ProcessLog m_processLog;
    KLT_FileScanner m_fileScanner;
    KLT_FileProcessor m_processor;
    std::unique_ptr<KLT_DirScout> m_scout;
    const char *m_source = "KLT_FileOpManager"; // names the class in logs and texts

private:
    struct Input
    {
        std::string path;
        std::string name; // the last name of the path ("" for "/")
        int kind = 0;   // 0 directory, 1 file, 2 symbolic link
        int taken = 0;  // handled whole by the engine
        KLT_U64 dev = 0, ino = 0; // as Init saw it
        KLT_ScanEntry described;  // a file as Init described it (no name), for the count ahead
        std::string walkPath; // what the walk names it by: the path, or past the kernel's limit a stand-in
        std::atomic<int> gone{0};
        std::atomic<int> judged{0}; // KLT_RefuseRemoval let it go, on the descriptor of its first reach
        std::atomic<int> logged{0};
        bool hasSeen = false; // what the analysis saw of it was handed over
        KLT_SeenEntry seen;
        std::atomic<int> changed{0}; // found changed since the analysis (told once)
        std::atomic<KLT_U32> walkErrors{0}; // errors of its walk (a directory not opened or read, an entry not described)
        int nameShared = 0; // another selected directory has its name: their trees merge
        int readInFull = 0; // IsInputReadInFull, once the walk has ended (NoteReadInFull)
    };
    class Sink;
    class TreeTally;
    struct WorkerCache;
    struct InputParent;
    friend class Sink;

    int NoCommand();
    void BuildFinalText(KLT_U32 status, char *text, size_t size);
    // final: the run's end or an abort's reason, which no running text replaces.
    void StoreText(const char *text, bool final);
    // A free task, waiting for one (nullptr once the run stops); TryAcquireTask does not wait.
    KLT_FileOpTask *AcquireTask();
    KLT_FileOpTask *TryAcquireTask();
    KLT_FileOpTask *ResetTask(KLT_FileOpTask *task);
    // Under m_freeLock: a free task, or nullptr with *slot set to the pool's next place when it
    // may grow by one (kNoSlot when not).
    static constexpr size_t kNoSlot = ~size_t(0);
    static constexpr KLT_U32 kNoInput = ~KLT_U32(0);
    KLT_FileOpTask *TakeFreeTask(size_t *slot);
    // Makes the task of a place of the pool (outside the lock: a task is 32 KB to fault in).
    KLT_FileOpTask *MakePoolTask(size_t slot);
    // 0 (the task recycled) when the command's rules leave the file out.
    int Admit(KLT_FileOpTask *task);
    // Puts tasks on the work queue, in walk order, and wakes as many waiting workers.
    void Produce(KLT_FileOpTask *const *tasks, size_t count);
    // The next tasks of the work queue into out (see the .cpp for how many); 0 once it is
    // empty and the walk has ended.
    size_t TakeWork(std::vector<KLT_FileOpTask *> &out);
    void EndProducing();
    void WorkerLoop(unsigned index, KLT_FileWorker *worker);
    // Starts n more workers, whose places m_workersStarted already counts: the first before the
    // walk, the others as the work queue needs them (Produce), so that a run of a few files
    // does not start and end a whole pool. One that cannot be started (no resources, a sandbox
    // refusing clone3) leaves the files to those that run, and no other is tried; 0 when none
    // of the n started.
    size_t StartWorkers(size_t n);
    void SetStatus(KLT_U32 status);
    // An input that is a file or a link, described where the run reaches it, to the work queue.
    void ProduceInput(KLT_U32 input, Sink &sink, InputParent &parent);
    // The inputs walked one after another, from the first: a run of directories in one scan.
    void WalkInputs(Sink &sink, KLT_U32 scanThreads);
    // Readies the inputs for a run: none is open; each is opened where the run reaches it.
    void ResetInputs();
    // The one way a run reaches an input, whenever it does: the directory that holds it (in
    // parent, which a thread keeps for the next input of that directory; -1 for "/") and, with
    // fd, the input itself opened from there with flags, O_RDONLY or O_PATH (never through a
    // link at its name; -1
    // for a link), *stx what it is. Only the input that Init saw (device, inode and kind) is
    // reached, and for an engine that removes its sources only one KLT_RefuseRemoval lets go
    // (judged on its first reach). Otherwise -1 with errno: the input is left alone, logged
    // once (first: the run's first reach of it).
    int ReachInput(KLT_U32 input, InputParent &parent, int flags, struct statx *stx, int *fd, bool first = false);
    // An input as Init takes it (a path, its directory kept in parent): *stx, with whether it
    // is the root of a mount. 0 with errno on failure.
    static int DescribeInput(const std::string &path, InputParent &parent, struct statx *stx);
    // The input described (st) as an O_PATH descriptor, only while it is what was described; -1
    // with errno (ESTALE: replaced meanwhile).
    static int OpenDescribedInput(const std::string &path, InputParent &parent, const struct stat &st);
    // The directory that holds the input (parent; none for "/"): 0, or the error.
    int OpenInputParentDir(KLT_U32 input, InputParent &parent) const;
    // The same without a log nor a mark: 0, or the error (ESTALE: another entry is at its name).
    int OpenSameInput(KLT_U32 input, InputParent &parent, int flags, struct statx *stx, int *fd) const;
    // Its two steps: the input described where it is (mask: more than the basic fields and the
    // birth time), checked to be what Init saw; then opened there (a link is not: *fd -1), checked
    // to be still that.
    int DescribeSameInput(KLT_U32 input, InputParent &parent, unsigned mask, struct statx *stx) const;
    int OpenDescribedSameInput(KLT_U32 input, InputParent &parent, int flags, int *fd) const;
    // After the walk: which inputs it read in full (IsInputReadInFull), in one pass over its directories.
    void NoteReadInFull();
    // The inputs Init did not find, into the process log.
    void LogMissingInputs();
    void InputGone(KLT_U32 input, const char *why);
    // An input not found again as it was: gone or replaced (gone: the texts for either), or,
    // where the error says so, there but not to be reached (refused, a failing disk).
    void InputNotFound(KLT_U32 input, int error, const char *gone);
    // The directory of the walk in a worker's chain of open directories; -1 on failure.
    int OpenChain(WorkerCache &cache, const KLT_FileOpDir *dir);
    static int VerifyDir(int fd, const KLT_FileOpDir *dir);

    struct Destination
    {
        std::string path;
        KLT_U64 dev = 0, ino = 0;
    } m_dest;
    const char *const *m_rowLabels = nullptr;
    const char *const *m_rowIcons = nullptr;
    KLT_U32 m_rowCount = 0;
    std::vector<Input> m_inputs; // made at once by Init: an Input does not move
    std::vector<std::pair<std::string, int>> m_missing; // inputs Init did not find, with the error
    KLT_SearchRuleList *m_rules = nullptr;
    int m_allLinks = 0;
    int m_spaceOnce = 0;
    KLT_SpaceOnce m_counted;  // the space done (SpaceOnce)
    KLT_SpaceOnce m_produced; // the space produced (the totals a walk counts itself)
    KLT_LinkedSpace m_taken;  // the names taken away (TakeName)
    KLT_U32 m_workerCount = 0;
    KLT_U32 m_scanThreads = 0;
    KLT_U32 m_fileDelayMs = 0;
    KLT_U32 m_blockDelayMs = 0;
    KLT_FopFileHook m_fileHook;
    KLT_FopBlockHook m_blockHook;
    KLT_FopRemoveHook m_removeHook;
    KLT_FopPlaceHook m_placeHook;
    KLT_FopMadeHook m_madeHook;
    KLT_FopStepHook m_stepHook;
    KLT_FopHoldHook m_holdHook;

    // Tasks go free -> work queue -> a worker -> free. A producer that finds no free task waits
    // until a batch of them is back, so that the workers wake it once a batch, not once a file;
    // a worker is woken only when it waits for work. The pool grows as the walk needs tasks,
    // up to m_poolLimit, so that a run does not start by faulting in the whole pool. Tasks are
    // made in m_taskSlab, in huge pages (on the heap when it could not be mapped).
    struct PoolTaskDelete
    {
        bool heap;
        void operator()(KLT_FileOpTask *task) const
        {
            if (heap)
                delete task;
            else
                task->~KLT_FileOpTask();
        }
    };
    static constexpr size_t kTaskStride =
        (sizeof(KLT_FileOpTask) + alignof(KLT_FileOpTask) - 1) / alignof(KLT_FileOpTask) * alignof(KLT_FileOpTask);
    KLT_LargeArray<unsigned char> m_taskSlab;
    std::vector<std::unique_ptr<KLT_FileOpTask, PoolTaskDelete>> m_taskPool;
    size_t m_poolLimit = 0;
    size_t m_poolCount = 0; // tasks made or being made
    std::mutex m_freeLock;
    std::condition_variable m_freeWake;
    std::vector<KLT_FileOpTask *> m_freeTasks;
    size_t m_freeBatch = 1;
    unsigned m_freeWaiters = 0;
    std::mutex m_workLock;
    std::condition_variable m_workWake;
    std::deque<KLT_FileOpTask *> m_workTasks;
    unsigned m_workWaiters = 0;
    size_t m_workerTotal = 1;     // the workers the run may have
    size_t m_workersStarted = 0;  // those started or being started
    size_t m_workersArriving = 0; // and of them, those not yet at the work queue (all under m_workLock)
    std::mutex m_startLock;
    std::vector<std::thread> m_workerThreads; // under m_startLock
    std::vector<KLT_FileWorker *> m_workerSlots;
    int m_startError = 0; // under m_startLock
    static constexpr size_t kRunFiles = 16;
    static constexpr KLT_U64 kRunBytes = 1u << 20;
    bool m_producing = false; // the walk may add work
    std::atomic<KLT_U64> m_nextSeq{0};       // files the walk produced
    std::atomic<KLT_U64> m_producedSpace{0}; // and their sizes
    std::vector<std::unique_ptr<WorkerCache>> m_caches;

    std::deque<KLT_FileOpDir> m_dirs;
    std::mutex m_dirLock;
    int m_whole = 0;
    int m_stayOnFs = 0; // the run's walk does not enter mount points
    struct DirKey
    {
        KLT_U64 dev, ino;
        bool operator<(const DirKey &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    };
    // The destination and the directories this run made.
    std::mutex m_outputLock;
    std::set<DirKey> m_outputDirs;
    std::atomic<bool> m_hasOutput{false};
    int IsOutputDir(KLT_U64 dev, KLT_U64 ino);

    std::mutex m_stateLock; // start/stop
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_canceled{0};
    std::atomic<KLT_U32> m_abortCode{0};
    std::atomic<bool> m_running{false};
    std::atomic<KLT_U32> m_processStatus{10};
    std::atomic<KLT_U32> m_progress{0};
    std::atomic<KLT_U32> m_errorFiles{0};
    std::atomic<KLT_U32> m_changedInputs{0};
    std::atomic<KLT_U32> m_doneFiles{0};
    std::atomic<KLT_U32> m_doneDirs{0};
    std::atomic<KLT_U64> m_doneSpace{0};
    std::atomic<KLT_U64> m_extraSpace{0};
    std::atomic<KLT_U64> m_processTime{0};
    std::atomic<double> m_filesPerSec{0.0};
    std::atomic<double> m_mbPerSec{0.0};
    std::atomic<KLT_U64> m_startNs{0};
    mutable std::mutex m_textLock;
    char m_statusText[260] = {};
    bool m_textFinal = false;
    char m_statusView[260] = {};
};

class KLT_FileOpManager::InputDirs
{
public:
    InputDirs();
    ~InputDirs();
    InputDirs(const InputDirs &) = delete;
    InputDirs &operator=(const InputDirs &) = delete;
    // The directories kept (or tried), one a path.
    size_t Count() const { return m_held.size(); }
    void Clear();

private:
    friend class KLT_FileOpManager;
    std::map<std::string, std::unique_ptr<InputParent>, std::less<>> m_held; // by the directory's path
};

// Status-row value texts shared by the managers.
void KLT_FopCount(KLT_U64 n, char *value);
void KLT_FopSize(KLT_U64 n, char *value);
void KLT_FopTime(KLT_U64 ms, char *value);
// "File" plus "" for exactly one, "s" otherwise.
inline const char *KLT_FopPlural(KLT_U64 n) { return n == 1 ? "" : "s"; }
// "<verb>: <files> File(s), <space>" into the buffer (when there is one); 1.
int KLT_FopProgressLine(char *buffer, KLT_U32 length, const char *verb, KLT_U64 files, KLT_U64 space);
// Writes "NA" into the label (when not null) and value of an index past the rows; 0.
int KLT_FopNoRow(char *label, char *value);
