// The catalogue record of one report kept in the SQL database, and the list of them.
#pragma once

#include "KLT_DateRecord.h"
#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

#include <cstring>

// SQL report types.
inline constexpr KLT_U32 KLT_SQL_REPORT_DUPLICATE_FILES = 201;
inline constexpr KLT_U32 KLT_SQL_REPORT_DISK_SPACE = 202;
inline constexpr KLT_U32 KLT_SQL_REPORT_FILE_CLASSIFICATION = 203;
inline constexpr KLT_U32 KLT_SQL_REPORT_DISK_CHANGE = 204;
inline constexpr KLT_U32 KLT_SQL_REPORT_FILE_SEARCH = 208;

class KLT_SqlManager;

// Texts are bounded copies: at most 259 bytes, cut on a UTF-8 boundary, always terminated.
class KLT_SqlReportInfo : public KLT_Object
{
public:
    KLT_SqlReportInfo() { m_nValid = 1; }
    KLT_SqlReportInfo(const KLT_SqlReportInfo &) = default;
    KLT_SqlReportInfo &operator=(const KLT_SqlReportInfo &) = default;
    ~KLT_SqlReportInfo() override = default;

    KLT_U32 GetReportId() const { return m_reportId; }
    void SetReportId(KLT_U32 v) { m_reportId = v; }
    KLT_U32 GetReportType() const { return m_reportType; }
    void SetReportType(KLT_U32 v) { m_reportType = v; }
    const char *GetTypeDescription() const;
    KLT_U32 GetReportStatus() const { return m_reportStatus; }
    void SetReportStatus(KLT_U32 v) { m_reportStatus = v; }
    tagKLT_DATE *GetDate() { return &m_date; }
    const tagKLT_DATE *GetDate() const { return &m_date; }
    void SetDate(const tagKLT_DATE *date) { std::memcpy(&m_date, date, sizeof m_date); }
    tagKLT_TIME *GetTime() { return &m_time; }
    const tagKLT_TIME *GetTime() const { return &m_time; }
    void SetTime(const tagKLT_TIME *time) { std::memcpy(&m_time, time, sizeof m_time); }
    const char *GetHostName() const { return m_hostName; }
    void SetHostName(const char *text) { KLT_StrCopy(m_hostName, text, sizeof m_hostName); }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *text) { KLT_StrCopy(m_userName, text, sizeof m_userName); }
    const char *GetReportTitle() const { return m_reportTitle; }
    void SetReportTitle(const char *text) { KLT_StrCopy(m_reportTitle, text, sizeof m_reportTitle); }
    const char *GetLabel() const { return m_label; }
    void SetLabel(const char *text) { KLT_StrCopy(m_label, text, sizeof m_label); }
    const char *GetInputSignature() const { return m_inputSignature; }
    void SetInputSignature(const char *text) { KLT_StrCopy(m_inputSignature, text, sizeof m_inputSignature); }
    const char *GetInputDescription() const { return m_inputDescription; }
    void SetInputDescription(const char *text) { KLT_StrCopy(m_inputDescription, text, sizeof m_inputDescription); }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }

private:
    KLT_U32 m_reportId = KLT_NO_ID;
    KLT_U32 m_reportType = 0;
    KLT_U32 m_reportStatus = 0;
    tagKLT_DATE m_date = {};
    tagKLT_TIME m_time = {};
    char m_hostName[260] = {};
    char m_userName[260] = {};
    char m_reportTitle[260] = {};
    char m_label[260] = {};
    char m_inputSignature[260] = {};
    char m_inputDescription[260] = {};
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
};

// The catalogue records of the database's reports, item id = report id. The list owns its
// records; a copy gets records of its own.
class KLT_SqlReportList : public KLT_List<KLT_SqlReportInfo *>
{
public:
    KLT_SqlReportList() : KLT_List<KLT_SqlReportInfo *>(0) {}
    KLT_SqlReportList(const KLT_SqlReportList &other);
    KLT_SqlReportList &operator=(const KLT_SqlReportList &other);
    ~KLT_SqlReportList() override { ClearAll(); }

    // Appends a record for every completely stored report of that type: with oldest_first
    // non-zero in rising report id order, else newest first. With clear_first non-zero the
    // list is emptied first. 1 on success (also when there is none, or no catalogue table
    // yet); 0 when the database could not be read, leaving the list as it was.
    int Load(KLT_SqlManager *manager, KLT_U32 type, int clear_first, int oldest_first);
    // Frees every record.
    void ClearAll();

private:
    void CopyRecordsFrom(const KLT_SqlReportList &other);
};
