// The disk-space analysis command ("profile") and the list of profiles of a user configuration.
#pragma once

#include "KLT_OptionRecords.h"
#include "KLT_SizeAction.h"
#include "VRM_Command.h"

class VRM_Config;

class KLT_SizeCommand : public VRM_Command
{
public:
    explicit KLT_SizeCommand(VRM_ConfigUser *config_user);
    KLT_SizeCommand(const KLT_SizeCommand &other);
    KLT_SizeCommand &operator=(const KLT_SizeCommand &other);
    ~KLT_SizeCommand() override = default;

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    void SetPerfMode(KLT_U32 mode) override { VRM_ApplyPerfMode(mode, kVRM_ScanPerfDelays, &m_PerfMode, &m_FileDelay, &m_BlockDelay); }
    KLT_U32 GetPerfMode() override { return m_PerfMode; }
    KLT_U32 GetFileDelay() override { return m_FileDelay; }
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }
    void SetFileDelay(KLT_U32 delay) { m_FileDelay = delay; }
    void SetBlockDelay(KLT_U32 delay) { m_BlockDelay = delay; }

    // A new command equal to this one (null on failure), and this one made equal to another.
    KLT_SizeCommand *Clone();
    int SetContent(KLT_SizeCommand *other);

    // One XML profile file per command; the import changes nothing unless the whole file is
    // a valid profile. Hostile XML (document types, entities, oversized input) is refused.
    int ExportXml(VRM_Config *config, const char *path);
    int ImportXml(VRM_Config *config, const char *path);

    int AddInput(KLT_U32 kind, const char *path) { return AppendInput(&m_inputs, kind, path); }
    int AddInputDir(const char *path) { return AddInput(0, path); }

    KLT_EmailOptions *GetSendReportOptions() { return &m_sendReportOptions; }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    KLT_SizeActionList *GetActionList() { return &m_actions; }

    template <class V> void VisitFields(V &v)
    {
        VRM_Command::VisitFields(v);
        v("MaxScanThreads", m_MaxScanThreads);
        v("DirScanMode", m_DirScanMode);
        v("SortingMode", m_SortingMode);
        v("DscMode", m_DscMode);
        v("PerfMode", m_PerfMode);
        v("FileDelay", m_FileDelay);
        v("BlockDelay", m_BlockDelay);
        v("FilesPerDir", m_FilesPerDir);
        v("ReportLevels", m_ReportLevels);
        v("ReportHistory", m_ReportHistory);
        v("ReportTitle", m_ReportTitle);
        v("SaveReport", m_SaveReport);
        v("SaveReportFormat", m_SaveReportFormat);
        v("SaveReportMode", m_SaveReportMode);
        v("SaveReportFile", m_SaveReportFile);
        v("SendReport", m_SendReport);
        v("SendReportFormat", m_SendReportFormat);
        v("SendReportMode", m_SendReportMode);
        v("SendReportAddress", m_SendReportAddress);
        v("HostName", m_HostName);
        v("ExportLevels", m_ExportLevels);
        v("ExportPerLevel", m_ExportPerLevel);
        v("LastTaskId", m_LastTaskId);
        v("LastReportId", m_LastReportId);
        v("LastStartDate", m_LastStartDate);
        v("LastStartTime", m_LastStartTime);
        v("TotalFiles", m_TotalFiles);
        v("TotalSpace", m_TotalSpace);
        v("ShowUsers", m_ShowUsers);
    }

    VRM_VALUE(KLT_U32, MaxScanThreads)
    VRM_VALUE(KLT_U32, DirScanMode)
    VRM_VALUE(KLT_U32, SortingMode)
    VRM_VALUE(KLT_U32, DscMode)
private:
    KLT_U32 m_PerfMode = 0;
    KLT_U32 m_FileDelay = 0;
    KLT_U32 m_BlockDelay = 0;
    VRM_VALUE(KLT_U32, FilesPerDir)
    VRM_VALUE(KLT_U32, ReportLevels)
    VRM_VALUE(KLT_U32, ReportHistory)
    VRM_TEXT(ReportTitle, 260)
    VRM_VALUE(int, SaveReport)
    VRM_VALUE(KLT_U32, SaveReportFormat)
    VRM_VALUE(KLT_U32, SaveReportMode)
    VRM_TEXT(SaveReportFile, 4096)
    VRM_VALUE(int, SendReport)
    VRM_VALUE(KLT_U32, SendReportFormat)
    VRM_VALUE(KLT_U32, SendReportMode)
    VRM_TEXT(SendReportAddress, 260)
    KLT_EmailOptions m_sendReportOptions;
    VRM_TEXT(HostName, 260)
    VRM_VALUE(KLT_U32, ExportLevels)
    VRM_VALUE(KLT_U32, ExportPerLevel)
    VRM_VALUE(KLT_U32, LastTaskId)
    VRM_VALUE(KLT_U32, LastReportId)
    VRM_TEXT(LastStartDate, 64)
    VRM_TEXT(LastStartTime, 64)
    VRM_VALUE(KLT_U32, TotalFiles)
    VRM_VALUE(KLT_U64, TotalSpace)
    VRM_VALUE(int, ShowUsers)
    KLT_List<KLT_U32> m_inputs{0};
    KLT_SizeActionList m_actions;
};

// The profiles of a user configuration: item id = command id, item name = command name. The
// list owns its commands; a copy owns copies of them.
class KLT_SizeCommandList : public KLT_List<KLT_SizeCommand *>
{
public:
    explicit KLT_SizeCommandList(VRM_ConfigUser *config_user = nullptr) : KLT_List<KLT_SizeCommand *>(1), m_configUser(config_user)
    {
        m_nValid = 1;
    }
    ~KLT_SizeCommandList() override { ClearAll(); }
    KLT_SizeCommandList(const KLT_SizeCommandList &other) : KLT_List<KLT_SizeCommand *>(1), m_configUser(other.m_configUser)
    {
        if (!SetContent(&other))
            m_nValid = 0;
    }
    KLT_SizeCommandList &operator=(const KLT_SizeCommandList &other)
    {
        if (this != &other && !SetContent(&other))
            m_nValid = 0;
        return *this;
    }

    int GetCommand(const char *name, KLT_SizeCommand **out) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int GetCommand(KLT_U32 id, KLT_SizeCommand **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int GetCommandByKey(const char *key, KLT_SizeCommand **out) const
    {
        if (!key)
            return 0;
        for (Item *it = GetHead(); it; it = it->next)
            if (std::strcmp(it->GetValue()->GetShortcut(), key) == 0) {
                *out = it->GetValue();
                return 1;
            }
        return 0;
    }
    int IsCommandExists(const char *name) const { return GetListItem(name) ? 1 : 0; }
    KLT_U32 GetCommandsStatus() const { return m_commandsStatus; }

    // A new command of that name (refused when empty or taken); its id is handed back.
    int AddCommand(const char *name, KLT_U32 *id);
    // Adds a copy of a command that the caller keeps; the copy gets a new id.
    int AddCommand(KLT_SizeCommand *command, KLT_U32 *id);
    // A copy of the command named source under the name target.
    int CopyCommand(const char *source, const char *target);
    int RenameCommand(const char *old_name, const char *new_name);
    int DeleteCommand(KLT_U32 id);
    void ClearAll();
    int SetContent(const KLT_SizeCommandList *other);
    // Takes the commands of another list over (that list is left empty); nothing is copied.
    void TakeContent(KLT_SizeCommandList *other);
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

private:
    KLT_U32 m_commandsStatus = 0;
    KLT_U32 m_reserved = 0;
    VRM_ConfigUser *m_configUser;
};
