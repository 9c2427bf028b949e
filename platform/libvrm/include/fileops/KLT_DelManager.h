// Deletion of files and directories: to the trash (the default, KLT_Trash), permanently, or
// wiped (the wipe mode's number of overwriting passes, each synced, then unlinked).
//
// Only files matching the command's rules are deleted; directories then go when left empty
// (GetDeleteEmptyDirs). Without rules and excluded directories every input goes whole: to the
// trash as one entry each, or permanently file by file and then its directories. Every step is
// descriptor-relative on O_NOFOLLOW descriptors. A file with several hard links is never wiped
// (that would destroy its other names' data), nor a file of an overlay (its lower layer would
// keep the data): it is unlinked unwiped, and logged. A mount point
// inside the selection is left alone with all below it (logged); a directory that holds one is
// not trashed whole, nor one that the walk could not read in full (it may hide a mount). A whole
// directory's files count as deleted once it is in the trash.
//
// The space deleted is what the run took from the disk (or into the trash): a file of several
// names counts where the run took its last name, as its link count right before tells; one
// whose other names keep it counts nothing, and the final text says how much those keep.
#pragma once

#include "KLT_FileOpCommands.h"
#include "KLT_FileOpManager.h"
#include "KLT_MountTable.h"
#include "KLT_Trash.h"

class KLT_DelManager : public KLT_FileOpManager
{
public:
    KLT_DelManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_DelManager() override;

    // Copies and checks the command; 0 with a level-5 log.
    int Init(KLT_DelCommand *command);

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int IsProgressReported() override { return 0; }
    VRM_Command *GetCommand() override { return &m_command; }
    KLT_U32 GetTotalFiles() override { return m_totalFiles.load(std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() override { return m_totalSpace.load(std::memory_order_relaxed); }
    int GetStatusValue(KLT_U32 index, char *value) override;
    virtual int BuildProgressString(char *buffer, KLT_U32 length);

    // Counters of deleted entries (atomics: the workers add concurrently).
    void SetProgress(KLT_U32 v) { KLT_FileOpManager::SetProgress(v); }
    void AddErrorFiles() { m_errors.fetch_add(1, std::memory_order_relaxed); }
    KLT_U32 GetTotalDirs() const { return m_totalDirs.load(std::memory_order_relaxed); }
    void SetTotalDirs(KLT_U32 v) { m_totalDirs.store(v, std::memory_order_relaxed); }
    void AddTotalFiles(KLT_U32 n = 1) { m_totalFiles.fetch_add(n, std::memory_order_relaxed); }
    void AddTotalSpace(KLT_U64 n) { m_totalSpace.fetch_add(n, std::memory_order_relaxed); }
    void AddCompletedTasks(KLT_U32 n = 1) { m_completedTasks.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetCompletedTasks() const { return m_completedTasks.load(std::memory_order_relaxed); }
    void AddCounters(KLT_U32 tasks, KLT_U32 files, KLT_U64 space)
    {
        AddCompletedTasks(tasks);
        AddTotalFiles(files);
        AddTotalSpace(space);
        AddDone(files, space);
    }
    void SetProcessStatus(KLT_U32 v) { StoreProcessStatus(v); }
    KLT_U32 GetScanMode() const { return m_scanMode; }
    void SetScanMode(KLT_U32 v) { m_scanMode = v; }
    // Test seam: called just before the trash directory of a volume is made (KLT_Trash).
    void SetTrashMakeHook(std::function<void()> hook) { m_trash.SetMakeHook(std::move(hook)); }
    // Test seam: called at each step that changes the trash (KLT_Trash::SetStepHook).
    void SetTrashStepHook(KLT_Trash::StepHook hook) { m_trash.SetStepHook(std::move(hook)); }

protected:
    int RemovesSources() const override { return 1; }
    // A file (a link, any entry but a directory) trashed whole needs no walk: the end of the run
    // reaches it, judges and counts it, and moves it.
    int TakeWholeInput(KLT_U32 input) override;
    void OnMountPoint(KLT_U32 input, const char *path) override;
    int PrepareRun() override;
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override;
    KLT_U32 FinishRun(KLT_U32 status) override;
    int BuildSummaryLine(char *line, KLT_U32 length) override { return BuildProgressString(line, length); }
    void BuildRunningText(char *text, size_t size) override;

private:
    // 1 wiped and unlinked, 2 unlinked unwiped (hard links), -1 left alone (logged), 0 failed
    // (errno). Only the file the walk found is overwritten. *freed: the space that left the disk
    // with it (TakeName).
    int Wipe(const KLT_FileOpTask *task, int dirfd, const char *name, const char *path, KLT_U64 *freed);
    // A file of the walk: as Wipe for a file to wipe; else 1 removed, 0 failed (errno; a trash
    // refused: the reason in *why). *freed: the space deleted with it, the file's size where it
    // took its last name (TakeName), else 0.
    int RemoveEntry(const KLT_FileOpTask *task, int dirfd, const char *name, const char *path, std::string *why,
                    KLT_U64 *freed);
    // The input `name` of parent (what it is in *st): 1 when a file system is mounted below it
    // (a directory), or when that cannot be told; 0 when none is; -1 when the name no longer
    // holds it.
    int MountedBelow(int parent, const char *name, KLT_U32 input, struct stat *st);
    // Another entry at the name of what was found (a directory with dir set) by now: logged as
    // left alone, or, with the trash's why, as moved in its place to where that tells.
    void LogReplaced(const char *path, bool dir, const std::string &why);
    // Every input goes to the trash as one entry (at the end of the run).
    int IsTrashWhole() const;
    // Moves every input to the trash as one entry (at the end of the run, up to a stop); the
    // number of the walk's directories that went with them.
    KLT_U32 TrashWholeInputs();
    // What a whole input brings to the trash, deleted once it is there (a directory: counted
    // there, CountTree; another entry: file, as looked at before it went); mount: another file
    // system is mounted inside it.
    struct InputTally
    {
        std::atomic<KLT_U32> files{0};
        std::atomic<KLT_U64> space{0};
        std::atomic<int> mount{0};
        struct stat file = {};
    };

    KLT_DelCommand m_command;
    KLT_Trash m_trash;
    std::atomic<KLT_U32> m_totalDirs{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    std::atomic<KLT_U32> m_completedTasks{0};
    std::atomic<KLT_U32> m_errors{0};
    std::unique_ptr<InputTally[]> m_inputTally;
    std::vector<KLT_MountEntry> m_mounts; // the mount table as the walk began (m_mountsKnown)
    int m_mountsKnown = 0;
    KLT_U32 m_scanMode = 0;
};
