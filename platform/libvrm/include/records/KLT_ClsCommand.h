// The file-classification command, with the copy and delete settings of its process modes.
#pragma once

#include "KLT_FileOpCommands.h"
#include "KLT_OptionRecords.h"

// Keeps the settings of a classification run in one command record, with a whole copy command and
// a whole delete command nested inside. Callers set the fields, add inputs through AddInput and
// reach the nested commands by pointer, so changes made there take effect in this record directly.
// VisitFields covers the base and the plain fields; the nested commands, the e-mail options and
// the input list are not visited and must be carried over separately.
class KLT_ClsCommand : public VRM_Command
{
public:
    // The nested commands are built with the same config_user as the base, so all three start from
    // one user configuration.
    explicit KLT_ClsCommand(VRM_ConfigUser *config_user) : VRM_Command(config_user), m_copy(config_user), m_delete(config_user) {}
    KLT_ClsCommand(const KLT_ClsCommand &other);
    KLT_ClsCommand &operator=(const KLT_ClsCommand &other);

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    // The helper receives the addresses of the mode and both delays, so delays meant to differ
    // from the mode's are set after this call. It uses the scan table, and m_copy and m_delete
    // keep their own modes and delays.
    void SetPerfMode(KLT_U32 mode) override { VRM_ApplyPerfMode(mode, kVRM_ScanPerfDelays, &m_PerfMode, &m_FileDelay, &m_BlockDelay); }
    KLT_U32 GetPerfMode() override { return m_PerfMode; }
    KLT_U32 GetFileDelay() override { return m_FileDelay; }
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }
    void SetFileDelay(KLT_U32 delay) { m_FileDelay = delay; }
    void SetBlockDelay(KLT_U32 delay) { m_BlockDelay = delay; }

    static const char *GetProcessModeName(KLT_U32 mode);
    const char *GetProcessModeName() const { return GetProcessModeName(m_ProcessMode); }
    // Looks at the nested copy command's metadata flags alone; m_ProcessMode plays no part, so the
    // answer can be 1 in a mode that copies nothing.
    int AreAdminPrivilegesRequired() const { return m_copy.AreAdminPrivilegesRequired(); }
    KLT_U32 GetCopyMetaData() const { return m_copy.GetCopyMetaData(); }

    // Kind 0 marks a directory; VRM_CountInputs takes every other kind as a file.
    int AddInput(KLT_U32 kind, const char *path) { return AppendInput(&m_inputs, kind, path); }
    int AddInputDir(const char *path) { return AddInput(0, path); }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    KLT_EmailOptions *GetSendReportOptions() { return &m_sendReportOptions; }
    KLT_CopyCommand *GetCopyCommand() { return &m_copy; }
    KLT_DelCommand *GetDelCommand() { return &m_delete; }

    template <class V> void VisitFields(V &v)
    {
        // This template hides the base's VisitFields and cannot be virtual, so the base fields are
        // visited only through this explicit call.
        VRM_Command::VisitFields(v);
        v("ProcessMode", m_ProcessMode);
        v("DirScanThreads", m_DirScanThreads);
        v("DirScanMode", m_DirScanMode);
        v("SortingMode", m_SortingMode);
        v("DscMode", m_DscMode);
        v("ReportLevels", m_ReportLevels);
        v("FilesPerClass", m_FilesPerClass);
        v("StreamCount", m_StreamCount);
        v("PerfMode", m_PerfMode);
        // The delays are visited beside the mode, so values set by hand are passed on as they are
        // and need not match the mode.
        v("FileDelay", m_FileDelay);
        v("BlockDelay", m_BlockDelay);
        v("LastTaskId", m_LastTaskId);
        v("LastReportId", m_LastReportId);
        v("TotalFiles", m_TotalFiles);
        v("TotalSpace", m_TotalSpace);
        v("LastStartDate", m_LastStartDate);
        v("LastStartTime", m_LastStartTime);
        v("ShowUsers", m_ShowUsers);
        v("SaveReport", m_SaveReport);
        v("SaveReportFormat", m_SaveReportFormat);
        v("SaveReportMode", m_SaveReportMode);
        v("SaveReportFile", m_SaveReportFile);
        v("SendReport", m_SendReport);
        v("SendReportFormat", m_SendReportFormat);
        v("SendReportMode", m_SendReportMode);
        v("SendReportAddress", m_SendReportAddress);
        v("ReportHistory", m_ReportHistory);
        v("ExportLevels", m_ExportLevels);
        v("ExportPerLevel", m_ExportPerLevel);
        v("ReportTitle", m_ReportTitle);
        v("ActionValue", m_ActionValue);
        v("PluginName", m_PluginName);
        v("HostName", m_HostName);
    }

    VRM_VALUE(KLT_U32, ProcessMode)
    VRM_VALUE(KLT_U32, DirScanThreads)
    VRM_VALUE(KLT_U32, DirScanMode)
    VRM_VALUE(KLT_U32, SortingMode)
    VRM_VALUE(KLT_U32, DscMode)
    VRM_VALUE(KLT_U32, ReportLevels)
    VRM_VALUE(KLT_U32, FilesPerClass)
    VRM_VALUE(KLT_U32, StreamCount)
private:
    KLT_U32 m_PerfMode = 0;
    KLT_U32 m_FileDelay = 0;
    KLT_U32 m_BlockDelay = 0;
    VRM_VALUE(KLT_U32, LastTaskId)
    VRM_VALUE(KLT_U32, LastReportId)
    VRM_VALUE(KLT_U32, TotalFiles)
    VRM_VALUE(KLT_U64, TotalSpace)
    VRM_TEXT(LastStartDate, 64)
    VRM_TEXT(LastStartTime, 64)
    VRM_VALUE(int, ShowUsers)
    VRM_VALUE(int, SaveReport)
    VRM_VALUE(KLT_U32, SaveReportFormat)
    VRM_VALUE(KLT_U32, SaveReportMode)
    VRM_TEXT(SaveReportFile, 4096)
    VRM_VALUE(int, SendReport)
    VRM_VALUE(KLT_U32, SendReportFormat)
    VRM_VALUE(KLT_U32, SendReportMode)
    VRM_TEXT(SendReportAddress, 260)
    KLT_EmailOptions m_sendReportOptions;
    VRM_VALUE(KLT_U32, ReportHistory)
    VRM_VALUE(KLT_U32, ExportLevels)
    VRM_VALUE(KLT_U32, ExportPerLevel)
    VRM_TEXT(ReportTitle, 260)
    VRM_TEXT(ActionValue, 4096)
    VRM_TEXT(PluginName, 260)
    VRM_TEXT(HostName, 260)
    KLT_CopyCommand m_copy;
    KLT_DelCommand m_delete;
    KLT_List<KLT_U32> m_inputs{0};
};
