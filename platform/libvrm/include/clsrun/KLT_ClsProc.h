// Copy, move, delete or compress the files of a classification result. The selection
// (files of a class, classes, or groups) is expanded into paths, and the process mode runs on
// the file-operation engine of that kind: 2 copy and 3 move into the directory of the action
// value, 6 delete as the embedded delete command says, 7 and 8 compress into the archive named
// by the action value, 9 the same and then remove the sources once the archive is verified.
#pragma once

#include "KLT_ClsCommand.h"
#include "KLT_ClsModule.h"
#include "KLT_FileOpManager.h"
#include "VRM_PathHash.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A selection of a classification result. The lists point into the report and own nothing.
struct tagKLT_CLS_SELECT
{
    KLT_U32 kind = 0xFFFFFFFF; // 1 files, 2 classes, 3 groups
    KLT_U32 fileCount = 0;
    KLT_U32 filtered = 0;
    KLT_U64 totalSize = 0;
    KLT_List<KLT_ClsResultsGroup *> groups{0};
    KLT_List<KLT_ClsResultsClass *> classes{0};
    KLT_List<void *> files{0}; // items of the file pool of the first selected class
};

class KLT_ClsReport;

class KLT_ClsProc : public VRM_ProcManager
{
public:
    KLT_ClsProc(VRM_Config *config, VRM_ConfigUser *config_user);
    ~KLT_ClsProc() override;
    KLT_ClsProc(const KLT_ClsProc &) = delete;
    KLT_ClsProc &operator=(const KLT_ClsProc &) = delete;

    // Expands the selection and prepares the engine of the command's process mode; 0 with a
    // level-5 log for an empty selection, a mode other than 2, 3, 6, 7, 8 or 9, or an engine
    // that refuses the command. paths: the report's path table (the file pools keep full paths).
    int Init(KLT_ClsCommand *command, VRM_PathHash *paths, tagKLT_CLS_SELECT *select);

    int StartProcess() override;
    int Pause() override;
    int Continue() override;
    int StopProcess(int cancel) override;
    int IsProgressReported() override { return 1; }
    KLT_U32 GetProgress() override;
    KLT_U32 GetProcessStatus() override;
    const char *GetStatusString() override;
    int UpdateStatusString() override;
    KLT_ProcessLog *GetProcessLog() override;
    VRM_Command *GetCommand() override { return m_command.get(); }
    KLT_ConfigObj *GetResults() override;
    KLT_U32 GetTotalFiles() override { return m_totalFiles; }
    KLT_U64 GetTotalSpace() override { return m_totalSpace; }
    KLT_U32 GetStatusCount() override { return 5; }
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override;
    int GetStatusValue(KLT_U32 index, char *value) override;
    const char *GetStatusIcon(KLT_U32 index) override;
    void Destroy() override { delete this; }

    KLT_ClsCommand *GetClsCommand() { return m_command.get(); }
    // The engine that runs the mode (null before Init).
    KLT_FileOpManager *GetEngine() { return m_engine.get(); }
    // The expanded paths, in selection order.
    const std::vector<std::string> &GetPaths() const { return m_paths; }
    // The selected files gone before the run (errors of the run, left out of its input).
    const std::vector<std::string> &GetMissing() const { return m_missing; }
    KLT_U32 GetAbortStatusCode() const { return m_engine ? m_engine->GetAbortStatusCode() : 0; }
    KLT_U64 GetProcessTime() const { return m_engine ? m_engine->GetProcessTime() : 0; }
    double GetFilesPerSec() const { return m_engine ? m_engine->GetFilesPerSec() : 0.0; }
    // Files the engine has done so far.
    KLT_U32 GetDoneFiles() const;

    // The paths of a selection: kind 1 the files (of the first selected class's pool), kind 2
    // every file of the classes, kind 3 every file of the groups (sub-groups first, then their
    // classes), and in seen (where given) what the classification saw of each. 0 for an empty or
    // unknown selection.
    static int ExpandSelection(tagKLT_CLS_SELECT *select, std::vector<std::string> *paths,
                               std::vector<KLT_SeenEntry> *seen = nullptr);
    // The files of a selection appended to a command's inputs with what the classification saw
    // of each (KLT_AddSeenInput); 0 for an empty or unknown selection.
    static int AddSelectionInputs(tagKLT_CLS_SELECT *select, KLT_List<KLT_U32> *inputs, KLT_SeenInputs *seen);
    // After a move or a delete of the selection (of report, whichever way it ended): its files
    // gone from the disk (KLT_FindGoneFiles) leave the report, each from its class's pool and
    // counts, those of the groups above the class, the module's and the report's totals. The
    // paths of the files taken out, in selection order.
    static std::vector<std::string> DropGoneFiles(KLT_ClsReport *report, tagKLT_CLS_SELECT *select);

private:
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    std::unique_ptr<KLT_ClsCommand> m_command;
    std::unique_ptr<KLT_FileOpManager> m_engine;
    std::vector<std::string> m_paths;
    std::vector<std::string> m_missing;
    KLT_U32 m_mode = 0;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_ProcessLog m_emptyLog;
    KLT_ConfigObj m_emptyResults{"Results"};
    std::mutex m_textLock;
    char m_statusText[260] = {};
};
