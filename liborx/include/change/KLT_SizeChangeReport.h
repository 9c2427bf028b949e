// The result of comparing an older size report (report 1) with a newer one (report 2): both
// reports' times and totals, descriptive texts, a "Results" object of display fields and the
// change list. SaveReport writes it as a document (0 HTML, 1 text, 2 CSV, 5 XML, 6 PDF,
// 9 Excel).
//
// A change report can be compared into more than once; each comparison appends.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_Object.h"
#include "KLT_SizeChangeList.h"
#include "KLT_Types.h"

class VRM_Config;
class VRM_ConfigUser;
class KLT_SizeReport;

class KLT_SizeChangeReport : public KLT_Object
{
public:
    KLT_SizeChangeReport(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeChangeReport() override;
    KLT_SizeChangeReport(const KLT_SizeChangeReport &) = delete;
    KLT_SizeChangeReport &operator=(const KLT_SizeChangeReport &) = delete;

    VRM_Config *GetConfig() const { return m_config; }
    VRM_ConfigUser *GetConfigUser() const { return m_configUser; }
    KLT_ConfigObj *GetConfigObj() const { return m_configObj; }

    KLT_U64 GetCompareTime() const { return m_compareTime; }
    KLT_U64 GetReportTime1() const { return m_reportTime1; }
    KLT_U64 GetReportTime2() const { return m_reportTime2; }
    KLT_U64 GetTotalSpace1() const { return m_totalSpace1; }
    KLT_U64 GetTotalSpace2() const { return m_totalSpace2; }
    KLT_U64 GetTotalFiles1() const { return m_totalFiles1; }
    KLT_U64 GetTotalFiles2() const { return m_totalFiles2; }
    KLT_U32 GetTotalDirs1() const { return m_totalDirs1; }
    KLT_U32 GetTotalDirs2() const { return m_totalDirs2; }
    const char *GetDateString() const { return m_date; }
    const char *GetTimeString() const { return m_time; }
    const char *GetReportTitle() const { return m_reportTitle; }
    void SetReportTitle(const char *text);
    const char *GetCommandName() const { return m_commandName; }
    void SetCommandName(const char *text);
    const char *GetHostName() const { return m_hostName; }
    const char *GetUserName() const { return m_userName; }
    const char *GetInputDescription() const { return m_inputDescription; }
    KLT_U32 GetMaxChanges() const { return m_maxChanges; }
    void SetMaxChanges(KLT_U32 n) { m_maxChanges = n; }
    KLT_U32 GetChangeFlags() const { return m_changeFlags; }
    void SetChangeFlags(KLT_U32 flags) { m_changeFlags = flags; }
    // 1 when any of the bits is set in the change flags.
    int IsOptionSet(KLT_U32 bits) const { return (m_changeFlags & bits) ? 1 : 0; }

    KLT_ConfigObj *GetResults() { return &m_results; }
    const KLT_ConfigObj *GetResults() const { return &m_results; }
    KLT_SizeChangeList *GetChangeList() { return &m_changes; }
    const KLT_SizeChangeList *GetChangeList() const { return &m_changes; }
    KLT_U32 GetChangeCount() const { return m_changes.Count(); }

    // Empties the change list; nothing else is reset. 1.
    int ClearAll();
    // Takes over the times, totals and texts of the two reports' catalogue records, stamps the
    // comparison date and time, and rebuilds the results.
    int UpdateResults(const KLT_SizeReport *report1, const KLT_SizeReport *report2);
    // Rebuilds the results: "First Report Date", "Second Report Date", "Command Name",
    // "Host Name", "User Name", "Input Dirs".
    int UpdateResults();
    // Appends a change of that type and values with its percent and name (null or empty for
    // none); 0 when the list refused.
    int AddChange(KLT_U32 type, const char *name, KLT_U64 value1, KLT_U64 value2);

    // Writes the report in a document format; 1 when the document is complete at the path.
    // Any other format is logged and nothing is written.
    int SaveReport(KLT_U32 format, const char *path);
    // Show of every change, in list order. 1.
    int Show() const;

private:
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_configObj;
    KLT_U64 m_compareTime = 0;
    KLT_U64 m_reportTime1 = 0;
    KLT_U64 m_reportTime2 = 0;
    KLT_U64 m_totalSpace1 = 0;
    KLT_U64 m_totalSpace2 = 0;
    KLT_U64 m_totalFiles1 = 0;
    KLT_U64 m_totalFiles2 = 0;
    KLT_U32 m_totalDirs1 = 0;
    KLT_U32 m_totalDirs2 = 0;
    char m_date[64] = {};
    char m_time[64] = {};
    char m_reportTitle[260] = {};
    char m_commandName[260] = {};
    char m_hostName[260] = {};
    char m_userName[260] = {};
    char m_inputDescription[260] = {};
    KLT_U32 m_maxChanges = 10000;
    KLT_U32 m_changeFlags = 15;
    KLT_ConfigObj m_results{"Results"};
    KLT_SizeChangeList m_changes;
};
