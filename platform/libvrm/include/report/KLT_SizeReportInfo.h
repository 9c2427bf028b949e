// The catalogue record of a size report: ids, time stamp, texts and totals.
//
// Texts are NUL-terminated bytes in fixed arrays; a setter stores at most the array size minus
// one bytes (cut on a UTF-8 boundary) and always terminates. Copies are fully independent.
#pragma once

#include "KLT_Object.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

class KLT_ConfigObj;
class KLT_SizeReport;

class KLT_SizeReportInfo : public KLT_Object
{
public:
    KLT_SizeReportInfo() { m_nValid = 1; }
    KLT_SizeReportInfo(const KLT_SizeReportInfo &) = default;
    KLT_SizeReportInfo &operator=(const KLT_SizeReportInfo &) = default;
    ~KLT_SizeReportInfo() override = default;

    KLT_U32 GetReportId() const { return m_reportId; }
    void SetReportId(KLT_U32 v) { m_reportId = v; }
    KLT_U32 GetCommandId() const { return m_commandId; }
    void SetCommandId(KLT_U32 v) { m_commandId = v; }
    KLT_U32 GetReportStatus() const { return m_reportStatus; }
    void SetReportStatus(KLT_U32 v) { m_reportStatus = v; }
    KLT_U64 GetAbsTime() const { return m_absTime; }
    void SetAbsTime(KLT_U64 v) { m_absTime = v; }
    const char *GetFileName() const { return m_fileName; }
    void SetFileName(const char *text) { KLT_StrCopy(m_fileName, text, sizeof m_fileName); }
    const char *GetDate() const { return m_date; }
    void SetDate(const char *text) { KLT_StrCopy(m_date, text, sizeof m_date); }
    const char *GetTime() const { return m_time; }
    void SetTime(const char *text) { KLT_StrCopy(m_time, text, sizeof m_time); }
    const char *GetHostName() const { return m_hostName; }
    void SetHostName(const char *text) { KLT_StrCopy(m_hostName, text, sizeof m_hostName); }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *text) { KLT_StrCopy(m_userName, text, sizeof m_userName); }
    const char *GetReportTitle() const { return m_reportTitle; }
    void SetReportTitle(const char *text) { KLT_StrCopy(m_reportTitle, text, sizeof m_reportTitle); }
    const char *GetCommandName() const { return m_commandName; }
    void SetCommandName(const char *text) { KLT_StrCopy(m_commandName, text, sizeof m_commandName); }
    const char *GetLabel() const { return m_label; }
    void SetLabel(const char *text) { KLT_StrCopy(m_label, text, sizeof m_label); }
    const char *GetInputSignature() const { return m_inputSignature; }
    void SetInputSignature(const char *text) { KLT_StrCopy(m_inputSignature, text, sizeof m_inputSignature); }
    const char *GetInputDescription() const { return m_inputDescription; }
    void SetInputDescription(const char *text) { KLT_StrCopy(m_inputDescription, text, sizeof m_inputDescription); }
    KLT_U32 GetTotalDirs() const { return m_totalDirs; }
    void SetTotalDirs(KLT_U32 v) { m_totalDirs = v; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    KLT_U32 GetProcessedDirs() const { return m_processedDirs; }
    void SetProcessedDirs(KLT_U32 v) { m_processedDirs = v; }
    KLT_U32 GetProcessedFiles() const { return m_processedFiles; }
    void SetProcessedFiles(KLT_U32 v) { m_processedFiles = v; }
    KLT_U64 GetProcessedSpace() const { return m_processedSpace; }
    void SetProcessedSpace(KLT_U64 v) { m_processedSpace = v; }
    KLT_U32 GetExcludedDirs() const { return m_excludedDirs; }
    void SetExcludedDirs(KLT_U32 v) { m_excludedDirs = v; }
    KLT_U32 GetExcludedFiles() const { return m_excludedFiles; }
    void SetExcludedFiles(KLT_U32 v) { m_excludedFiles = v; }
    KLT_U64 GetExcludedSpace() const { return m_excludedSpace; }
    void SetExcludedSpace(KLT_U64 v) { m_excludedSpace = v; }
    KLT_U32 GetReportLevels() const { return m_reportLevels; }
    void SetReportLevels(KLT_U32 v) { m_reportLevels = v; }
    KLT_U32 GetFilesPerDir() const { return m_filesPerDir; }
    void SetFilesPerDir(KLT_U32 v) { m_filesPerDir = v; }

    // Writes every field into the object (as named fields); 1 on success.
    int Serialize(KLT_ConfigObj *obj) const;
    // Reads a record written by Serialize; fields that are missing keep their values. 1 when
    // the object held a report id.
    int Deserialize(KLT_ConfigObj *obj);
    // A heap copy that the caller owns; null on failure.
    KLT_SizeReportInfo *Clone() const;
    // Copies the catalogue fields of a finished report, except the report id, the command id
    // and the file name, which the caller sets.
    int SetReportData(const KLT_SizeReport *report);
    // The status text of the report ("Completed", "Canceled", ...); format is not used.
    int BuildStatusString(const char *format, char *buffer, KLT_U32 size) const;
    // 1 when both records describe the same analysed data: the same host, label and input
    // signature.
    int IsSameDataProcessed(const KLT_SizeReportInfo *other) const;
    // Every field equal (tests, change detection).
    bool IsSameRecord(const KLT_SizeReportInfo &other) const;

private:
    KLT_U32 m_reportId = KLT_NO_ID;
    KLT_U32 m_commandId = KLT_NO_ID;
    KLT_U32 m_reportStatus = 0;
    KLT_U64 m_absTime = 0;
    char m_fileName[260] = {};
    char m_date[64] = {};
    char m_time[64] = {};
    char m_hostName[260] = {};
    char m_userName[260] = {};
    char m_reportTitle[260] = {};
    char m_commandName[260] = {};
    char m_label[260] = {};
    char m_inputSignature[260] = {};
    char m_inputDescription[260] = {};
    KLT_U32 m_totalDirs = 0;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_U32 m_processedDirs = 0;
    KLT_U32 m_processedFiles = 0;
    KLT_U64 m_processedSpace = 0;
    KLT_U32 m_excludedDirs = 0;
    KLT_U32 m_excludedFiles = 0;
    KLT_U64 m_excludedSpace = 0;
    KLT_U32 m_reportLevels = 0;
    KLT_U32 m_filesPerDir = 0;
};
