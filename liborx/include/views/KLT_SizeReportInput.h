// One analysed input of a host inside a report view: the reports that share an input
// signature, and the owner lists of those reports.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_Types.h"

#include <vector>

class KLT_ConfigObj;
class KLT_SizeReportInfo;
class KLT_SizeReportManager;
class KLT_SqlManager;
class KLT_UserList;

class KLT_SizeReportInput : public KLT_Object
{
public:
    // Texts are cut to 259 bytes on a character boundary; null counts as empty.
    KLT_SizeReportInput(const char *signature, const char *description, const char *title);
    ~KLT_SizeReportInput() override;
    KLT_SizeReportInput(const KLT_SizeReportInput &) = delete;
    KLT_SizeReportInput &operator=(const KLT_SizeReportInput &) = delete;

    // Appends the record (item id = report id). The record stays the caller's. 1.
    int AddReport(KLT_SizeReportInfo *report);
    // Rebuilds Users for every report, in the order of Reports. Mode 0 reads the user list of
    // each report file (the catalogue record and users only), mode 1 the "rp_<id>_users" table
    // through the SQL manager. A report without owners is skipped.
    int LoadUsers(KLT_SizeReportManager *store, KLT_SqlManager *sql, KLT_U32 reports_mode);
    // Deletes every owner list. 1.
    int ClearUsers();
    // Removes every report; records made by DeserializeReports are freed. 1.
    int ClearReports();

    // The input's form: "InputId", "InputSignature", "InputDescription", "ReportTitle" and
    // the children "Reports" and "Users" (one child per record or list, named by report id).
    int Serialize(KLT_ConfigObj *obj) const;
    int SerializeReports(KLT_ConfigObj *list) const;
    int SerializeUsers(KLT_ConfigObj *list) const;
    // Replaces reports and users with those of the form; the records it makes belong to the
    // input and are freed with it.
    int Deserialize(KLT_ConfigObj *obj);
    int DeserializeReports(KLT_ConfigObj *list);
    int DeserializeUsers(KLT_ConfigObj *list);

    KLT_U32 GetInputId() const { return m_inputId; }
    void SetInputId(KLT_U32 id) { m_inputId = id; }
    const char *GetInputSignature() const { return m_inputSignature; }
    const char *GetInputDescription() const { return m_inputDescription; }
    const char *GetReportTitle() const { return m_reportTitle; }
    KLT_List<KLT_SizeReportInfo *> *GetReports() { return &m_reports; }
    const KLT_List<KLT_SizeReportInfo *> *GetReports() const { return &m_reports; }
    KLT_List<KLT_UserList *> *GetUsers() { return &m_users; }
    const KLT_List<KLT_UserList *> *GetUsers() const { return &m_users; }

private:
    int LoadUsersFromFiles(KLT_SizeReportManager *store);
    int LoadUsersFromSql(KLT_SqlManager *sql);

    KLT_U32 m_inputId = 0;
    char m_inputSignature[260] = {};
    char m_inputDescription[260] = {};
    char m_reportTitle[260] = {};
    KLT_List<KLT_SizeReportInfo *> m_reports{0};
    KLT_List<KLT_UserList *> m_users{0};
    // Records that DeserializeReports made: the input frees them.
    std::vector<KLT_SizeReportInfo *> m_ownedReports;
};
