// Classification run: the command's inputs are walked with its excluded directories and file
// rules on the file-operation frame, and every file is matched against the classes of the
// plug-in module the command names (first matching class in module order) into a
// classification report. Files that match no class are counted as skipped. When the command
// shows users, the report's user list gets each classified file's owner with its files and
// space, and the file records keep the owner's id.
#pragma once

#include "KLT_ClsCommand.h"
#include "KLT_ClsReport.h"
#include "KLT_ExcludeDirs.h"
#include "KLT_FileOpManager.h"

#include <atomic>
#include <mutex>

// Loads the classification module of a plug-in name: the built-in default plug-in (an empty
// name stands for it) or the module file of that name in the fixed module directories
// (VRM_ClsModuleFiles.h); 0 with a level-5 log when the name is invalid, no file has it or the
// file cannot be used.
int VRM_LoadClsModule(const char *name, KLT_ClsModule *module, const char *source);

class KLT_ClsManager : public KLT_FileOpManager
{
public:
    typedef int (*FileCallback)(KLT_FileTask *, void *);

    KLT_ClsManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_ClsManager() override;

    // Copies and checks the command (inputs, exclusions, rules) and loads its plug-in; 0 with
    // a level-5 log.
    int Init(KLT_ClsCommand *command);

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int IsProgressReported() override { return 0; }
    KLT_U32 GetProgress() override { return 0; }
    VRM_Command *GetCommand() override { return &m_command; }
    KLT_ConfigObj *GetResults() override { return m_report.GetResults(); }
    KLT_U32 GetTotalFiles() override { return ScoutFiles(); }
    KLT_U64 GetTotalSpace() override { return ScoutSpace(); }
    int GetStatusValue(KLT_U32 index, char *value) override;

    KLT_ClsCommand *GetClsCommand() { return &m_command; }
    KLT_ClsReport *GetClsReport() { return &m_report; }
    KLT_ClsModule *GetModule() { return &m_module; }
    KLT_U32 GetDebugLevel() const { return m_debugLevel; }
    void SetDebugLevel(KLT_U32 v) { m_debugLevel = v; }
    int GetShowUsers() const { return m_showUsers; }
    void SetShowUsers(int v) { m_showUsers = v; }
    int GetCanceled() const { return IsCanceled(); }
    void SetFileCallback(FileCallback callback, void *user)
    {
        m_callback = callback;
        m_callbackUser = user;
    }

    // Counters (atomics; the Add operations need no lock).
#define KLT_CLS_COUNTER(type, Name)                                                                                    \
    type Get##Name() const { return m_##Name.load(std::memory_order_relaxed); }                                       \
    void Set##Name(type v) { m_##Name.store(v, std::memory_order_relaxed); }
    KLT_CLS_COUNTER(KLT_U32, SkippedFiles)
    KLT_CLS_COUNTER(KLT_U32, DoneFiles)
    KLT_CLS_COUNTER(KLT_U64, DoneSpace)
    KLT_CLS_COUNTER(KLT_U32, ExcludedDirs)
    KLT_CLS_COUNTER(KLT_U32, ExcludedFiles)
    KLT_CLS_COUNTER(KLT_U64, ExcludedSpace)
#undef KLT_CLS_COUNTER
    void AddSkippedFile() { m_SkippedFiles.fetch_add(1, std::memory_order_relaxed); }
    void AddDoneFiles(KLT_U32 n) { m_DoneFiles.fetch_add(n, std::memory_order_relaxed); }
    void AddDoneSpace(KLT_U64 n) { m_DoneSpace.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetTotalDirs() const { return ScoutDirs(); }
    KLT_U32 GetProcessedDirs() const
    {
        KLT_U32 d = DoneDirs(), x = GetExcludedDirs();
        return d > x ? d - x : 0;
    }
    KLT_U32 GetProcessedFiles() const { return KLT_FileOpManager::DoneFiles(); }
    KLT_U64 GetProcessedSpace() const { return KLT_FileOpManager::DoneSpace(); }

protected:
    int RemovesSources() const override { return 0; }
    int PrepareRun() override;
    int OnDirectory(KLT_FileOpDir *dir) override;
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override;
    KLT_U32 FinishRun(KLT_U32 status) override;
    void BuildRunningText(char *text, size_t size) override;

private:
    struct ClassRef
    {
        KLT_ClsClass *cls;
        KLT_U32 index; // in the report's result classes
    };
    void CollectClasses(KLT_List<KLT_ClsClassGroup *> *groups, KLT_List<KLT_ClsClass *> *classes);

    KLT_ClsCommand m_command;
    KLT_ClsModule m_module;
    KLT_ClsReport m_report;
    KLT_ExcludeDirs m_exclude;
    KLT_SearchRuleList m_rules;
    int m_useRules = 0;
    std::vector<ClassRef> m_classes;
    std::mutex m_reportLock;
    KLT_U32 m_debugLevel = 0;
    int m_showUsers = 0;
    int m_needOwner = 0;
    FileCallback m_callback = nullptr;
    void *m_callbackUser = nullptr;
    std::atomic<KLT_U32> m_SkippedFiles{0};
    std::atomic<KLT_U32> m_DoneFiles{0};
    std::atomic<KLT_U64> m_DoneSpace{0};
    std::atomic<KLT_U32> m_ExcludedDirs{0};
    std::atomic<KLT_U32> m_ExcludedFiles{0};
    std::atomic<KLT_U64> m_ExcludedSpace{0};
};
