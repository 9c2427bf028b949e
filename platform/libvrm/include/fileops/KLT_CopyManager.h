// Copy and move of files and directories: the inputs are mirrored under the destination
// directory.
//
// No data is lost: a file is written to an unnamed temporary file (O_TMPFILE) in its target
// directory and linked to its name only when complete (linkat never replaces); where O_TMPFILE
// is refused, a hidden temporary name is renamed with RENAME_NOREPLACE. An existing target is
// kept unless the overwrite mode says otherwise (0 skip and log, the default; 1 replace when
// the source is newer, a move logging the source it keeps; 2 replace); naming mode 1 takes a free
// numbered name instead. A replace is atomic. What the run itself put in place is never
// replaced: a later source of that name (two selected files of one name, directories of one
// name merged) is skipped and logged in every mode, or takes a numbered name. Holes are kept,
// symbolic links are copied as links, hard links inside the selection stay hard links (a move
// across mounts too), each later name linked only to the very file this run made for the first
// (else copied as a file of its own), its target resolved by the overwrite and naming modes as
// the first's; mode and times are always copied, owner (0x2),
// ACLs (0x8) and other extended attributes (0x20) by the metadata bits, to files and directories
// alike (KLT_CarryMetadata), an ACL or attribute not kept being logged for the file. The
// set-user-ID and set-group-ID bits stay only where the copy has the source's owner and group
// both, and its access ACL where it has one; a copy without the source's access ACL gives its
// group no more than the ACL did. FIFOs, devices and symbolic links take their metadata alike. A compressed copy (0x400) runs the compress engine into
// the archive "Orvandi Results <date-time>.zip" of the destination directory, and the manager
// answers for it.
//
// A move renames within one file system, with RENAME_NOREPLACE; across file systems it copies,
// syncs, verifies the copy against the bytes read, and removes the source only when it is
// unchanged since it was read. Like a rename, it keeps owner and group wherever the process may
// set them, the group alone where it may not give the owner (as mv), and ACLs and extended
// attributes of files and directories (what cannot be kept is logged for the entry; it still
// counts as moved). Directories made in a set-group-ID directory keep the bit they inherit. A
// directory of the destination that a move or a copy of owners (0x2) writes into, there before
// the run, is never left more open than its source (JoinOutputDir: it takes the source's owner,
// mode and ACLs where this process may give them, as cp -a; else, or where it belongs to another
// user, nothing is written into it and the source stays). A source directory goes only when the move took every
// entry out of it; a mount point inside the selection is left alone. Bit 0x80 verifies copies
// too.
#pragma once

#include "KLT_FileOpCommands.h"
#include "KLT_FileOpManager.h"

#include <atomic>
#include <sys/stat.h>
#include <functional>
#include <unordered_map>
#include <unordered_set>

class KLT_File;
class KLT_ZipManager;

// One buffer of a copy worker.
class KLT_CopyBuffer : public KLT_Object
{
public:
    explicit KLT_CopyBuffer(KLT_U32 length = 1u << 20);
    ~KLT_CopyBuffer() override;
    KLT_CopyBuffer(const KLT_CopyBuffer &) = delete;
    KLT_CopyBuffer &operator=(const KLT_CopyBuffer &) = delete;

    KLT_U32 GetCommand() const { return m_command; }
    void SetCommand(KLT_U32 v) { m_command = v; }
    unsigned char *GetDataBuffer() const { return m_data; }
    KLT_U32 GetBufferLength() const { return m_bufferLength; }
    void SetBufferLength(KLT_U32 v) { m_bufferLength = v; }
    KLT_U32 GetActiveLength() const { return m_activeLength; }
    void SetActiveLength(KLT_U32 v) { m_activeLength = v; }
    int IsFirstBuffer() const { return m_firstBuffer; }
    void SetFirstBuffer(int v) { m_firstBuffer = v; }
    int IsLastBuffer() const { return m_lastBuffer; }
    void SetLastBuffer(int v) { m_lastBuffer = v; }
    int IsFirstTask() const { return m_firstTask; }
    void SetFirstTask(int v) { m_firstTask = v; }
    int IsLastTask() const { return m_lastTask; }
    void SetLastTask(int v) { m_lastTask = v; }
    KLT_U32 GetTaskId() const { return m_taskId; }
    void SetTaskId(KLT_U32 v) { m_taskId = v; }
    KLT_FileTask *GetTask() const { return m_task; }
    void SetTask(KLT_FileTask *v) { m_task = v; }
    const char *GetDestFileName() const { return m_destFileName; }
    void SetDestFileName(const char *text) { KLT_StrCopy(m_destFileName, text, sizeof m_destFileName); }
    KLT_File *GetBufferedDestFile() const { return m_bufferedDest; }
    void SetBufferedDestFile(KLT_File *v) { m_bufferedDest = v; }
    KLT_File *GetNonBufferedDestFile() const { return m_nonBufferedDest; }
    void SetNonBufferedDestFile(KLT_File *v) { m_nonBufferedDest = v; }
    KLT_U64 GetFilePos() const { return m_filePos; }
    void SetFilePos(KLT_U64 v) { m_filePos = v; }

private:
    KLT_U32 m_command = 0;
    unsigned char *m_data = nullptr;
    KLT_U32 m_bufferLength = 0;
    KLT_U32 m_activeLength = 0;
    int m_firstBuffer = 0;
    int m_lastBuffer = 0;
    int m_firstTask = 0;
    int m_lastTask = 0;
    KLT_U32 m_taskId = 0;
    KLT_FileTask *m_task = nullptr;
    char m_destFileName[4096] = {};
    KLT_File *m_bufferedDest = nullptr;
    KLT_File *m_nonBufferedDest = nullptr;
    KLT_U64 m_filePos = 0;
};

class KLT_CopyManager : public KLT_FileOpManager
{
public:
    KLT_CopyManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_CopyManager() override;

    // Copies and checks the command: inputs exist, the destination is a writable directory
    // outside every selected directory. 0 with a level-5 log.
    int Init(KLT_CopyCommand *command);

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int StartProcess() override;
    int Pause() override;
    int Continue() override;
    int StopProcess(int cancel) override;
    KLT_U32 GetProgress() override;
    KLT_U32 GetProcessStatus() override;
    const char *GetStatusString() override;
    KLT_ProcessLog *GetProcessLog() override;
    KLT_ConfigObj *GetResults() override;
    int IsProgressReported() override { return m_command.GetShowProgress() ? 1 : 0; }
    int UpdateStatusString() override;
    VRM_Command *GetCommand() override { return &m_command; }
    // The count ahead while the run goes on; once it has ended, what was copied.
    KLT_U32 GetTotalFiles() override;
    KLT_U64 GetTotalSpace() override;
    int GetStatusValue(KLT_U32 index, char *value) override;
    virtual int BuildProgressString(char *buffer, KLT_U32 length);

    KLT_CopyCommand *GetCopyCommand() { return &m_command; }
    // Test seam: called right before a move renames a file (its directory and name), after the
    // last look at it.
    void SetMoveRenameHook(std::function<void(int dirfd, const char *name)> hook) { m_moveRenameHook = std::move(hook); }
    KLT_U32 GetTotalDirs() const;
    void SetTotalDirs(KLT_U32 v);
    void AddTotalSpace(KLT_U64 v) { m_addedSpace.fetch_add(v, std::memory_order_relaxed); }
    KLT_U32 GetCopyFiles() const;
    KLT_U64 GetCopySpace() const;
    // The compress engine of a compressed copy (null otherwise).
    KLT_ZipManager *GetZipManager() { return m_zip.get(); }
    void AddCopySpace(KLT_U64 v) { AddDone(0, v); }
    // 1 for the root of the file system, "/".
    static int IsDiskRoot(const char *path) { return path && path[0] == '/' && path[1] == 0 ? 1 : 0; }

protected:
    // Creates the directory rel (and what is missing above it) beneath the destination
    // directory base without following links; 1 when it exists afterwards, else 0 and the
    // error code.
    virtual int CreateDestDir(const char *base, const char *rel, KLT_U32 *error);

    int RemovesSources() const override { return m_command.IsMove() ? 1 : 0; }
    // A move, and a copy that may replace the targets it finds (no numbered names).
    int LeavesChangedInputs() const override
    {
        return m_command.IsMove() || (m_command.GetOverwriteMode() != 0 && m_command.GetNamingMode() != 1) ? 1 : 0;
    }
    int FoldsNestedInputs() const override { return m_command.IsMove() ? 1 : 0; }
    int PrepareRun() override;
    int OnDirectory(KLT_FileOpDir *dir) override;
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override;
    KLT_U32 FinishRun(KLT_U32 status) override;
    int BuildSummaryLine(char *line, KLT_U32 length) override;
    void BuildRunningText(char *text, size_t size) override;

private:
    bool IsRunOver();
    struct DestCache;
    struct LinkKey
    {
        KLT_U64 dev, ino;
        bool operator==(const LinkKey &o) const { return dev == o.dev && ino == o.ino; }
    };
    struct LinkKeyHash
    {
        size_t operator()(const LinkKey &k) const { return static_cast<size_t>(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev); }
    };
    struct Deferred
    {
        KLT_U32 input;
        KLT_FileOpDir *dir;  // the source's directory (null: the input is the file)
        std::string name;    // the source's name
        std::string destRel; // target, relative to the destination
        std::string path;    // source full path
        LinkKey key;
        KLT_U64 size;
        KLT_U32 links; // the file's names, as the walk saw it
    };
    // A file this run made: its name in its target directory, its identity, and the source as
    // it was read for it.
    struct Made
    {
        std::string name;
        KLT_U64 dev = 0, ino = 0; // 0: nothing made
        struct stat src = {};
    };
    // Where the later names of a hard-linked file are linked from: the copy made for one of
    // its names (rel: relative to the destination); ino 0 while none is.
    struct LinkTarget
    {
        std::string rel;
        KLT_U64 dev = 0, ino = 0;
        struct stat src = {};
    };

    // Destination path (relative to the destination directory) of an input's relative path.
    std::string DestRel(KLT_U32 input, const char *rel) const;
    // The directory that holds destRel (its last name in *name), kept for the worker; only the
    // one the run made or found for the walk's directory dir (IsOutputFor; else -1, ESTALE).
    int OpenDestDir(unsigned worker, const std::string &destRel, const char **name, std::string *scratch,
                    const KLT_FileOpDir *dir);
    // A target directory that could not be opened, logged for the source at path.
    void LogTargetDirFailure(const char *path, int error);
    // KLT_KeepsInodeNumbers of a destination directory, told once per directory a worker keeps.
    int KeepsInodeNumbers(unsigned worker, int dstDir);
    // Copies or moves one entry; 1 done, 0 failed (logged), 2 skipped. A regular file written
    // is described in *made (when asked).
    int CopyEntry(unsigned worker, KLT_FileOpTask *task, int srcDir, const char *name, int dstDir,
                  const char *target, const char *path, Made *made = nullptr);
    // The task's file, opened as the walk described it, into a new file of dstDir; *bytes its
    // size as copied.
    int CopyRegular(unsigned worker, KLT_FileOpTask *task, int dstDir, const char *target, const char *path, int move,
                    KLT_U64 *bytes, Made *made);
    // 1 when the owner and group are carried: with the owner bit, and by a move.
    int CarriesOwner() const { return (m_command.GetCopyMetaData() & 0x2u) || m_command.IsMove(); }
    // What of the sources' metadata the run's targets take (KLT_CARRY_*): by the metadata bits,
    // and all that a rename keeps for a move.
    unsigned CarriedMetadata() const;
    // The result of RemoveSourceEntry logged: 1 when the source went.
    int SourceRemoved(int rc, int error, const char *path);
    int CommitTemp(int tmpfd, const char *tmpName, int dstDir, const char *target, int replace, const char *path);
    void CopyMetadata(int srcfd, int dstfd, const struct stat &st, const char *path);
    // Resolves an existing target: 1 go on (under *name, replacing the target when *replace), 0
    // skip (logged where the mode says so). Without name only whether it goes on (no numbered
    // name looked for).
    int ResolveTarget(int dstDir, const char *target, const struct stat &src, std::string *name, int *replace,
                      const char *path);
    // Puts an entry in dstDir under target, or under the name the modes give (ResolveTarget), by
    // put(name, replace, &placed): 1 done, with the identity of the entry it put there in placed,
    // else 0 with errno (-1: not to be tried again under another look). The resolution and the
    // putting hold the lock of that directory, which every placement of the run takes, so that
    // no other comes between; what was put there is remembered as the run's. With freeFirst (a
    // put that found its name taken, 0 with EEXIST, can be tried again) the target is put
    // without replacing before anything is looked at, and resolved only when taken; where no
    // target may be replaced, without the lock. 1 placed (its name in *finalName), 0 skipped
    // (logged), -1 put failed (errno; EEXIST: a name taken by another program meanwhile).
    using PutEntry = std::function<int(const char *name, int replace, struct stat *placed)>;
    int PlaceTarget(int dstDir, const char *target, const struct stat &src, const char *path, std::string *finalName,
                    const PutEntry &put, bool freeFirst = false);
    // 1 when st is an entry this run put in place (only remembered where a replace can happen).
    int IsPlaced(const struct stat &st);
    // A later name of a hard-linked file, after the walk: a link to the copy made for its file
    // while that is still at its name, else copied as a file of its own. 1 when done.
    int LinkDeferred(const Deferred &d);
    int CopyDeferred(const Deferred &d, LinkTarget *first);
    // The directory of a deferred name's target (worker 0's, not to be closed); -1, logged.
    int OpenDeferredTarget(const Deferred &d, const char **target, std::string *scratch);
    void CheckDestGone(int error);

    KLT_CopyCommand m_command;
    std::atomic<KLT_U64> m_addedSpace{0};
    int m_destFd = -1;
    std::vector<std::unique_ptr<DestCache>> m_destCaches;
    std::vector<std::unique_ptr<KLT_CopyBuffer>> m_buffers;
    std::mutex m_linkLock;
    std::unordered_map<LinkKey, LinkTarget, LinkKeyHash> m_links; // hard-linked files met
    std::atomic<bool> m_anyLinks{false};                            // m_links holds one
    std::vector<Deferred> m_deferred;
    std::unique_ptr<KLT_FileOpTask> m_retaken; // a deferred name taken up as a task of its own
    static constexpr size_t kPlaceLocks = 64;
    std::mutex m_placeLocks[kPlaceLocks]; // placements, by the target directory's identity
    std::mutex m_placedLock;
    std::unordered_set<LinkKey, LinkKeyHash> m_placed; // entries put in place, by identity
    std::function<void(int dirfd, const char *name)> m_moveRenameHook;
    std::mutex m_numberLock;
    std::unordered_map<std::string, unsigned> m_lastNumbers; // by target directory and name: the last number taken
    bool m_keepPlaced = false;                          // remembered: a target may be replaced
    std::unique_ptr<KLT_ZipManager> m_zip;
};
