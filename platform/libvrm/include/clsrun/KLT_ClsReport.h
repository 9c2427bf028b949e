// The file-classification report (type 203): its catalogue record, the results module with
// the groups and classes of the run (each class with a pool of its files), the path table,
// the owners of the classified files when the run was asked for them, and the run's totals
// and times.
#pragma once

#include "KLT_ClsModule.h"
#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_SearchReport.h"
#include "KLT_SeenEntry.h"
#include "KLT_Text.h"
#include "KLT_UserList.h"
#include "VRM_PathHash.h"

#include <memory>
#include <vector>

#define KLT_CLSREP_TEXT(Name, member, size)                                                                            \
public:                                                                                                                \
    const char *Get##Name() const { return member; }                                                                   \
    void Set##Name(const char *text) { KLT_StrCopy(member, text, sizeof member); }                                     \
                                                                                                                       \
private:                                                                                                               \
    char member[size] = {};
#define KLT_CLSREP_VALUE(type, Name, member)                                                                           \
public:                                                                                                                \
    type Get##Name() const { return member; }                                                                          \
    void Set##Name(type v) { member = v; }                                                                             \
                                                                                                                       \
private:                                                                                                               \
    type member = 0;

class KLT_ClsReportInfo : public KLT_Object
{
public:
    KLT_ClsReportInfo() { m_nValid = 1; }
    void Destroy() override { delete this; }

    // The processed counters when nonzero, else the totals.
    KLT_U32 GetTotalFiles() const { return m_processedFiles ? m_processedFiles : m_totalFiles; }
    KLT_U64 GetTotalSpace() const { return m_processedSpace ? m_processedSpace : m_totalSpace; }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles = v; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }

    KLT_CLSREP_VALUE(KLT_U32, ReportId, m_reportId)
    KLT_CLSREP_VALUE(KLT_U32, CommandId, m_commandId)
    KLT_CLSREP_VALUE(KLT_U32, ReportStatus, m_reportStatus)
    KLT_CLSREP_VALUE(KLT_U64, AbsTime, m_absTime)
    KLT_CLSREP_TEXT(FileName, m_fileName, 260)
    KLT_CLSREP_TEXT(Date, m_date, 64)
    KLT_CLSREP_TEXT(Time, m_time, 64)
    KLT_CLSREP_TEXT(HostName, m_hostName, 260)
    KLT_CLSREP_TEXT(UserName, m_userName, 260)
    KLT_CLSREP_TEXT(ReportTitle, m_reportTitle, 260)
    KLT_CLSREP_TEXT(CommandName, m_commandName, 260)
    KLT_CLSREP_TEXT(Label, m_label, 260)
    KLT_CLSREP_TEXT(InputSignature, m_inputSignature, 260)
    KLT_CLSREP_TEXT(InputDescription, m_inputDescription, 260)
    KLT_CLSREP_VALUE(KLT_U32, TotalDirs, m_totalDirs)
protected:
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_CLSREP_VALUE(KLT_U32, ProcessedDirs, m_processedDirs)
protected:
    KLT_U32 m_processedFiles = 0;
    KLT_U64 m_processedSpace = 0;

public:
    KLT_U32 GetProcessedFiles() const { return m_processedFiles; }
    void SetProcessedFiles(KLT_U32 v) { m_processedFiles = v; }
    KLT_U64 GetProcessedSpace() const { return m_processedSpace; }
    void SetProcessedSpace(KLT_U64 v) { m_processedSpace = v; }
    KLT_CLSREP_VALUE(KLT_U32, ExcludedDirs, m_excludedDirs)
    KLT_CLSREP_VALUE(KLT_U32, ExcludedFiles, m_excludedFiles)
    KLT_CLSREP_VALUE(KLT_U64, ExcludedSpace, m_excludedSpace)
    KLT_CLSREP_VALUE(KLT_U32, ReportLevels, m_reportLevels)
    KLT_CLSREP_VALUE(KLT_U32, FilesPerClass, m_filesPerClass)
};

class KLT_ClsReport : public KLT_ClsReportInfo
{
public:
    KLT_ClsReport() = default;
    ~KLT_ClsReport() override = default;
    KLT_ClsReport(const KLT_ClsReport &) = delete;
    KLT_ClsReport &operator=(const KLT_ClsReport &) = delete;
    void Destroy() override { delete this; }

    static constexpr KLT_U32 GetType() { return 203; }
    int IsPersistent() const { return (m_saved || m_loaded) ? 1 : 0; }
    void DelTotalFiles(KLT_U32 n)
    {
        m_totalFiles -= n <= m_totalFiles ? n : m_totalFiles;
        m_processedFiles -= n <= m_processedFiles ? n : m_processedFiles;
    }
    void DelTotalSpace(KLT_U64 n)
    {
        m_totalSpace -= n <= m_totalSpace ? n : m_totalSpace;
        m_processedSpace -= n <= m_processedSpace ? n : m_processedSpace;
    }
    void DelTotals(KLT_U32 files, KLT_U64 space)
    {
        DelTotalFiles(files);
        DelTotalSpace(space);
    }

    KLT_ConfigObj *GetResults() { return &m_results; }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    int IsSaved() const { return m_saved; }
    void SetSaved(int v) { m_saved = v; }
    int IsLoaded() const { return m_loaded; }
    void SetLoaded(int v) { m_loaded = v; }
    int GetShowUsers() const { return m_showUsers; }
    void SetShowUsers(int v) { m_showUsers = v; }
    // Owners of the classified files (item id = owner id of the file records), each with the
    // files and space the run classified; filled only when the run shows users.
    KLT_UserList *GetUserList() { return &m_userList; }
    KLT_CLSREP_TEXT(Comment, m_comment, 4096)
    KLT_CLSREP_TEXT(PluginName, m_pluginName, 260)
    KLT_CLSREP_VALUE(KLT_U64, ProcessTime, m_processTime)
public:
    double GetFilesPerSec() const { return m_filesPerSec; }
    void SetFilesPerSec(double v) { m_filesPerSec = v; }
    KLT_CLSREP_VALUE(KLT_U32, SortingMode, m_sortingMode)
    KLT_CLSREP_VALUE(KLT_U32, ExportLevels, m_exportLevels)
public:
    KLT_ClsResultsGroup *GetExportGroup() const { return m_exportGroup; }
    void SetExportGroup(KLT_ClsResultsGroup *g) { m_exportGroup = g; }
    KLT_ClsResultsModule *GetResultsModule() { return m_module.get(); }
    VRM_PathHash *GetPathHash() { return &m_pathHash; }

    // Rebuilds the results module as the mirror of a classification module: a result group
    // per group, a result class per class (same names and ids), each class with an empty file
    // pool. 0 when memory runs out.
    int InitResults(KLT_ClsModule *module);
    // Every result class of the module, groups depth-first then the module's own classes, in
    // the order InitResults made them (parallel to KLT_ClsModule's classes in the same walk).
    const std::vector<KLT_ClsResultsClass *> &GetResultClasses() const { return m_flatClasses; }
    // The group that holds a result class (null for a top-level class).
    KLT_ClsResultsGroup *GetClassGroup(KLT_U32 index) const { return m_flatGroups[index]; }
    // Counts a file in a result class, its groups and the module; owner is an id of the user
    // list or KLT_NO_ID, dates its times as the run saw them (null: none kept). 0 when memory
    // runs out. Not locked: the caller serialises.
    int AddFile(KLT_U32 index, const char *path, KLT_U64 size, KLT_U32 owner = KLT_NO_ID,
                const tagKLT_FILE_DATE *dates = nullptr);
    // What the run saw of a file record of a class's pool (its size and modification time).
    static KLT_SeenEntry GetFileSeen(const KLT_ClsResultsClass *cls, const void *item);
    // Owner id of a file record of a class's pool; KLT_NO_ID when none was kept.
    static KLT_U32 GetFileOwner(const KLT_ClsResultsClass *cls, const void *item);
    void Clear();

private:
    KLT_ConfigObj m_results{"Results"};
    KLT_List<KLT_U32> m_inputs{0};
    KLT_UserList m_userList;
    int m_saved = 0;
    int m_loaded = 0;
    int m_showUsers = 0;
    double m_filesPerSec = 0.0;
    KLT_ClsResultsGroup *m_exportGroup = nullptr;
    std::unique_ptr<KLT_ClsResultsModule> m_module{new KLT_ClsResultsModule()};
    VRM_PathHash m_pathHash;
    std::vector<std::unique_ptr<KLT_SearchFilePool>> m_pools;
    std::vector<KLT_ClsResultsClass *> m_flatClasses;
    std::vector<KLT_ClsResultsGroup *> m_flatGroups;
};

#undef KLT_CLSREP_TEXT
#undef KLT_CLSREP_VALUE
