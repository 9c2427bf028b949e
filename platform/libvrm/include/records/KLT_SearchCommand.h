// The file-search command.
#pragma once

#include "KLT_OptionRecords.h"
#include "KLT_SizeAction.h"
#include "VRM_Command.h"

// Holds the settings and counters of one file search as a command object. Callers add inputs,
// reach the rules through the inherited GetSearchRules(), prepare them with Init and ask
// IsReadyForStart whether a run has anything to work on. Options, result totals and run state are
// plain members that VisitFields passes by name to a visitor, base command first. Search actions,
// email options and the input list are held by value and handed out as pointers into the command,
// which stay usable only while it exists.
class VRM_Config;

class KLT_SearchCommand : public VRM_Command
{
public:
    explicit KLT_SearchCommand(VRM_ConfigUser *config_user) : VRM_Command(config_user) {}
    KLT_SearchCommand(const KLT_SearchCommand &other);
    KLT_SearchCommand &operator=(const KLT_SearchCommand &other);

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    // The addresses of both delays go along with the mode, so a mode can replace them from the
    // file-operation table. Set custom delays after the mode, not before it.
    void SetPerfMode(KLT_U32 mode) override { VRM_ApplyPerfMode(mode, kVRM_FileOpPerfDelays, &m_PerfMode, &m_FileDelay, &m_BlockDelay); }
    KLT_U32 GetPerfMode() override { return m_PerfMode; }
    KLT_U32 GetFileDelay() override { return m_FileDelay; }
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }
    void SetFileDelay(KLT_U32 delay) { m_FileDelay = delay; }
    void SetBlockDelay(KLT_U32 delay) { m_BlockDelay = delay; }

    // Prepares the search rules; 0 when they cannot be used.
    int Init(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    {
        return GetSearchRules()->Init(config, config_user, params);
    }
    // Needs at least one rule and one input. Only the outermost rules are counted: a nested list
    // counts as one whatever it holds, and no rule is asked whether it is valid.
    int IsReadyForStart() { return GetSearchRules()->GetRuleCount() > 0 && m_inputs.Count() > 0 ? 1 : 0; }

    // Search flags: 0x2 show user names, 0x4 the matching rule, 0x8 the matching data.
    void AddSearchFlags(KLT_U32 bits) { m_SearchFlags |= bits; }
    // These getters return the masked bit, not 1. With flags 0x6 they give 2, 4 and 0, so test for
    // non-zero.
    KLT_U32 GetShowUserNames() const { return m_SearchFlags & 0x2u; }
    KLT_U32 GetShowMatchingRule() const { return m_SearchFlags & 0x4u; }
    KLT_U32 GetShowMatchingData() const { return m_SearchFlags & 0x8u; }

    int IsRunning() const { return m_Running; }
    void SetRunning(int running) { m_Running = running; }
    // Independent of SetRunning, so a caller starting a new session must call it separately.
    void UpdateSessionId() { ++m_SessionId; }
    void *GetUserData() const { return m_userData; }
    // The command keeps only the raw pointer and has no destructor that frees it; the caller must
    // keep the data alive while it is in use.
    void SetUserData(void *data) { m_userData = data; }

    int AddInput(KLT_U32 kind, const char *path) { return AppendInput(&m_inputs, kind, path); }
    // Kind 0 marks a directory; other entries go through AddInput with their own kind.
    int AddInputDir(const char *path) { return AddInput(0, path); }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    KLT_EmailOptions *GetSendReportOptions() { return &m_sendReportOptions; }
    KLT_SearchActionList *GetActionList() { return &m_actions; }

    // Inputs, actions, email options and the user data pointer are not visited, so code that
    // relies on the visitor alone does not reach them.
    template <class V> void VisitFields(V &v)
    {
        VRM_Command::VisitFields(v);
        v("TotalDirs", m_TotalDirs);
        v("TotalFiles", m_TotalFiles);
        v("TotalSpace", m_TotalSpace);
        v("ResultDirs", m_ResultDirs);
        v("ResultFiles", m_ResultFiles);
        v("ResultCount", m_ResultCount);
        v("ResultSpace", m_ResultSpace);
        v("LastSearchDate", m_LastSearchDate);
        v("LastSearchTime", m_LastSearchTime);
        v("SearchMode", m_SearchMode);
        v("SearchFlags", m_SearchFlags);
        v("MaxSearchResult", m_MaxSearchResult);
        v("MaxDisplayResult", m_MaxDisplayResult);
        v("DirScanThreads", m_DirScanThreads);
        v("DirScanMode", m_DirScanMode);
        v("PerfMode", m_PerfMode);
        v("FileDelay", m_FileDelay);
        v("BlockDelay", m_BlockDelay);
        v("StreamCount", m_StreamCount);
        v("ReportTitle", m_ReportTitle);
        v("HostName", m_HostName);
        v("SaveReport", m_SaveReport);
        v("SaveReportFormat", m_SaveReportFormat);
        v("SaveReportMode", m_SaveReportMode);
        v("SaveReportFile", m_SaveReportFile);
        v("SendReport", m_SendReport);
        v("SendReportFormat", m_SendReportFormat);
        v("SendReportMode", m_SendReportMode);
        v("SendReportAddress", m_SendReportAddress);
        v("Running", m_Running);
        v("SessionId", m_SessionId);
        v("LastTaskId", m_LastTaskId);
        v("LastReportId", m_LastReportId);
    }

    VRM_VALUE(KLT_U32, TotalDirs)
    VRM_VALUE(KLT_U32, TotalFiles)
    VRM_VALUE(KLT_U64, TotalSpace)
    VRM_VALUE(KLT_U32, ResultDirs)
    VRM_VALUE(KLT_U32, ResultFiles)
    VRM_VALUE(KLT_U32, ResultCount)
    VRM_VALUE(KLT_U64, ResultSpace)
    VRM_TEXT(LastSearchDate, 260)
    VRM_TEXT(LastSearchTime, 260)
    VRM_VALUE(KLT_U32, SearchMode)
    VRM_VALUE(KLT_U32, SearchFlags)
    VRM_VALUE(KLT_U32, MaxSearchResult)
    VRM_VALUE(KLT_U32, MaxDisplayResult)
    VRM_VALUE(KLT_U32, DirScanThreads)
    VRM_VALUE(KLT_U32, DirScanMode)
private:
    // Written out rather than through VRM_VALUE: the getters override virtual ones, and setting
    // the mode also reaches both delays.
    KLT_U32 m_PerfMode = 0;
    KLT_U32 m_FileDelay = 0;
    KLT_U32 m_BlockDelay = 0;
    VRM_VALUE(KLT_U32, StreamCount)
    VRM_TEXT(ReportTitle, 260)
    VRM_TEXT(HostName, 260)
    VRM_VALUE(int, SaveReport)
    VRM_VALUE(KLT_U32, SaveReportFormat)
    VRM_VALUE(KLT_U32, SaveReportMode)
    VRM_TEXT(SaveReportFile, 4096)
    VRM_VALUE(int, SendReport)
    VRM_VALUE(KLT_U32, SendReportFormat)
    VRM_VALUE(KLT_U32, SendReportMode)
    VRM_TEXT(SendReportAddress, 260)
    KLT_EmailOptions m_sendReportOptions;
    KLT_SearchActionList m_actions;
    int m_Running = 0;
    VRM_VALUE(KLT_U32, SessionId)
    void *m_userData = nullptr;
    KLT_List<KLT_U32> m_inputs{0};
    VRM_VALUE(KLT_U32, LastTaskId)
    VRM_VALUE(KLT_U32, LastReportId)
};
