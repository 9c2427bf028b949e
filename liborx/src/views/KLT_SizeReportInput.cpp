/*
 * Holds the reports made from one input signature, together with a list of users for those reports
 * that have any. Reports arrive as borrowed pointers through AddReport, or as records that
 * Deserialize creates and the input then owns through m_ownedReports. LoadUsers fills m_users from
 * report files or SQL tables by walking m_reports, so the reports must be present first. The two
 * lists are matched by report id and not by position, because reports without users get no entry
 * in m_users. Serialize and Deserialize carry both lists, so a restored input has its users
 * without loading them again.
 */
#include "KLT_SizeReportInput.h"

#include "KLT_ConfigObj.h"
#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SqlManager.h"
#include "KLT_Text.h"
#include "KLT_UserList.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#define REPORT KLT_GetReportFunction("KLT_SizeReportInput", __LINE__)

namespace {

// A report's owner list counts when the list is sound and holds owners: a report analysed
// without owners has an empty one.
bool HasUsers(const KLT_UserList *users) { return users->IsValid() && users->Count() > 0; }

// A child named by a report id: the whole name a decimal 32-bit number.
bool ParseReportId(const char *name, KLT_U32 *id)
{
    if (!name || *name < '0' || *name > '9')
        return false;
    // Cleared because strtoull reports overflow through errno but leaves an old value in place on
    // success.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(name, &end, 10);
    // KLT_NO_ID is the marker for a missing id, so it is refused as a report id along with larger
    // values. Leftover text is refused too: "17" gives 17, while "17a" stops at the a and fails.
    if (errno || *end || value >= KLT_NO_ID)
        return false;
    *id = static_cast<KLT_U32>(value);
    return true;
}

} // namespace

KLT_SizeReportInput::KLT_SizeReportInput(const char *signature, const char *description, const char *title)
{
    KLT_StrCopy(m_inputSignature, signature ? signature : "", sizeof m_inputSignature);
    KLT_StrCopy(m_inputDescription, description ? description : "", sizeof m_inputDescription);
    KLT_StrCopy(m_reportTitle, title ? title : "", sizeof m_reportTitle);
    m_nValid = 1;
}

KLT_SizeReportInput::~KLT_SizeReportInput()
{
    ClearUsers();
    ClearReports();
}

// Stores the pointer without taking ownership: the report is not entered in m_ownedReports, so
// ClearReports will not delete it and the caller must keep it alive while it is listed.
int KLT_SizeReportInput::AddReport(KLT_SizeReportInfo *report)
{
    if (!report) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::AddReport: report info object is invalid");
        return 0;
    }
    return m_reports.AddItemToTail(report, report->GetReportId());
}

// The user lists belong to the input, whichever loader made them. Each is unlinked before it is
// deleted, so m_users does not hold a dangling pointer.
int KLT_SizeReportInput::ClearUsers()
{
    while (auto *it = m_users.GetHead()) {
        KLT_UserList *users = it->GetValue();
        m_users.DeleteListItem(it);
        delete users;
    }
    return 1;
}

int KLT_SizeReportInput::ClearReports()
{
    // The list is emptied before the records go, as it points to them. Borrowed reports merely
    // drop out of the list; those in m_ownedReports are deleted as well.
    m_reports.Clear();
    for (KLT_SizeReportInfo *record : m_ownedReports)
        delete record;
    m_ownedReports.clear();
    return 1;
}

// Each mode uses just one of the two sources, so the other pointer may be null: files mode does
// not look at sql, and SQL mode does not look at store.
int KLT_SizeReportInput::LoadUsers(KLT_SizeReportManager *store, KLT_SqlManager *sql, KLT_U32 reports_mode)
{
    switch (reports_mode) {
    case KLT_REPORTS_MODE_FILES:
        return LoadUsersFromFiles(store);
    case KLT_REPORTS_MODE_SQL:
        return LoadUsersFromSql(sql);
    default:
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: invalid reports mode - %" PRIu32, reports_mode);
        return 0;
    }
}

int KLT_SizeReportInput::LoadUsersFromFiles(KLT_SizeReportManager *store)
{
    if (!store) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: report store object is invalid");
        return 0;
    }
    // One report object serves the whole loop, and the unique_ptr frees it on the early returns
    // below.
    auto report = std::make_unique<KLT_SizeReport>(store->GetConfig(), store->GetUserConfig(), store->GetParams());
    if (!report->IsValid()) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: cannot create report object");
        return 0;
    }
    // Placed after the checks, so a missing store or a report object that is not valid leaves the
    // earlier user lists in place. A failure inside the loop leaves the lists loaded up to that
    // point.
    ClearUsers();
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        const KLT_U32 report_id = it->GetId();
        // Wipes the previous round's data, since the object is reused for the next file.
        report->ClearAll();
        // The catalogue's file name, so that reports imported where they lie are found; the
        // store's name for the id when the store does not list the report.
        char file_name[4096] = {};
        {
            KLT_SizeReportIndex *index = store->GetReportIndex();
            // The index's record is used only while the lock is held. Its file name is copied into
            // the local buffer, so the slow file load below runs without the lock and without
            // relying on the record.
            std::lock_guard<std::recursive_mutex> lock(index->GetLock());
            KLT_SizeReportInfo *info = nullptr;
            if (index->GetReportInfo(KLT_REPORTS_MODE_FILES, report_id, &info) && info->GetFileName()[0])
                KLT_StrCopy(file_name, info->GetFileName(), sizeof file_name);
        }
        // An empty buffer means that the index had no record or no file name for this id; only
        // then is the name built from the id.
        if (!file_name[0] && !store->BuildReportFileName(report_id, file_name, sizeof file_name)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: cannot load report file - %s", file_name);
            return 0;
        }
        KLT_U32 error = 0;
        if (!report->Load(file_name, 0, nullptr, &error)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: cannot load report file - %s", file_name);
            return 0;
        }
        // A report without users is skipped and is no error. With reports 3, 4 and 5 and no users
        // in 4, m_users ends up with entries for 3 and 5.
        if (!HasUsers(report->GetUserList()))
            continue;
        // The original list belongs to the report object, which is cleared in the next round and
        // freed on return, so the input needs a copy of its own.
        KLT_UserList *copy = report->GetUserList()->Clone();
        if (!copy) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: cannot copy user list object");
            return 0;
        }
        // SerializeUsers names its child by this id, so it has to match the id of the list item.
        copy->SetReportId(report_id);
        if (!m_users.AddItemToTail(copy, report_id)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: cannot copy user list object");
            delete copy;
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportInput::LoadUsersFromSql(KLT_SqlManager *sql)
{
    // Cleared before any table is read, so after a failure the input holds just the lists read in
    // this call.
    ClearUsers();
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        const KLT_U32 report_id = it->GetId();
        auto *users = new (std::nothrow) KLT_UserList();
        if (!users || !users->IsValid()) {
            REPORT(KLT_LOG_ERROR, "Cannot create user list object");
            delete users;
            return 0;
        }
        // Built from the numeric id only.
        char table[64];
        // Report 42 gives "rp_42_users". The longest id has 10 digits, so the name needs at most
        // 20 bytes with its terminator.
        std::snprintf(table, sizeof table, "%s%" PRIu32 "%s", "rp_", report_id, "_users");
        if (!users->Deserialize(sql, table)) {
            REPORT(KLT_LOG_ERROR, "Cannot load user list for SQL report - %" PRIu32, report_id);
            delete users;
            return 0;
        }
        // Same rule as for files, but here the list was created by this method and must be freed
        // before moving on.
        if (!HasUsers(users)) {
            delete users;
            continue;
        }
        users->SetReportId(report_id);
        if (!m_users.AddItemToTail(users, report_id)) {
            REPORT(KLT_LOG_ERROR, "Cannot create user list object");
            delete users;
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportInput::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::Serialize: input config object is invalid");
        return 0;
    }
    obj->AddField("InputId", m_inputId, 0);
    obj->AddField("InputSignature", m_inputSignature, 0);
    obj->AddField("InputDescription", m_inputDescription, 0);
    obj->AddField("ReportTitle", m_reportTitle, 0);
    // Reports are written first, and if that fails the "Users" object is not created.
    if (!SerializeReports(obj->AddConfigObj("Reports")))
        return 0;
    return SerializeUsers(obj->AddConfigObj("Users"));
}

int KLT_SizeReportInput::SerializeReports(KLT_ConfigObj *list) const
{
    if (!list) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::SerializeReports: report list config object is invalid");
        return 0;
    }
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *record = it->GetValue();
        char name[16];
        // The name is for the saved form alone: DeserializeReports takes the id from the record it
        // reads back.
        std::snprintf(name, sizeof name, "%" PRIu32, record->GetReportId());
        KLT_ConfigObj *child = list->AddConfigObj(name);
        if (!child) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::SerializeReports: Cannot create report info config object");
            return 0;
        }
        if (!record->Serialize(child)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::SerializeReports Cannot serialize report info object");
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportInput::SerializeUsers(KLT_ConfigObj *list) const
{
    if (!list) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::SerializeUsers: users config object is invalid");
        return 0;
    }
    for (auto *it = m_users.GetHead(); it; it = it->next) {
        const KLT_UserList *users = it->GetValue();
        char name[16];
        // Here the name matters: DeserializeUsers gets the report id from it and not from the
        // list's own content.
        std::snprintf(name, sizeof name, "%" PRIu32, users->GetReportId());
        KLT_ConfigObj *child = list->AddConfigObj(name);
        if (!child) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::SerializeUsers: Cannot create user list config object");
            return 0;
        }
        if (!users->Serialize(child)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::SerializeUsers: Cannot serialize user list object");
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportInput::Deserialize(KLT_ConfigObj *obj)
{
    // Both lists are emptied before the null check, so a failed call does not leave old reports
    // next to new ones.
    ClearUsers();
    ClearReports();
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::Deserialize: input config object is invalid");
        return 0;
    }
    obj->GetField("InputId", &m_inputId);
    obj->GetField("InputSignature", m_inputSignature, sizeof m_inputSignature);
    obj->GetField("InputDescription", m_inputDescription, sizeof m_inputDescription);
    obj->GetField("ReportTitle", m_reportTitle, sizeof m_reportTitle);
    KLT_ConfigObj *child = nullptr;
    // A missing "Reports" or "Users" entry is accepted and leaves that list empty; an entry that
    // is present but cannot be read makes the whole call fail.
    if (obj->GetField("Reports", &child) && !DeserializeReports(child))
        return 0;
    child = nullptr;
    if (obj->GetField("Users", &child) && !DeserializeUsers(child))
        return 0;
    return 1;
}

int KLT_SizeReportInput::DeserializeReports(KLT_ConfigObj *list)
{
    if (!list)
        return 1;
    for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
        if (!node->IsConfigObj())
            continue;
        auto *record = new (std::nothrow) KLT_SizeReportInfo();
        if (!record || !record->IsValid()) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeReports: cannot create report info object");
            delete record;
            return 0;
        }
        if (!record->Deserialize(static_cast<KLT_ConfigObj *>(node))) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeReports: Cannot deserialize report info object");
            delete record;
            return 0;
        }
        try {
            // Ownership is recorded before the record is listed. If push_back throws, the vector
            // has not taken the record, so it is deleted here and the exception becomes a return
            // value of 0.
            m_ownedReports.push_back(record);
        } catch (const std::bad_alloc &) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeReports: cannot create report info object");
            delete record;
            return 0;
        }
        // No delete on this failure path: the record is already in m_ownedReports, and
        // ClearReports will free it. Deleting it here as well would free it twice.
        if (!m_reports.AddItemToTail(record, record->GetReportId())) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeReports: cannot create report info object");
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportInput::DeserializeUsers(KLT_ConfigObj *list)
{
    if (!list)
        return 1;
    for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
        if (!node->IsConfigObj())
            continue;
        auto *users = new (std::nothrow) KLT_UserList();
        if (!users || !users->IsValid()) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeUsers: cannot create user list object");
            delete users;
            return 0;
        }
        KLT_U32 report_id = 0;
        // The name is parsed first, so a child whose name is not a report id is rejected before
        // its content is read.
        if (!ParseReportId(node->GetName(), &report_id) ||
            !users->Deserialize(static_cast<KLT_ConfigObj *>(node))) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeUsers: Cannot deserialize user list object");
            delete users;
            return 0;
        }
        // Restores the id from the child's name, so that a later Serialize writes the list under
        // the same name.
        users->SetReportId(report_id);
        if (!m_users.AddItemToTail(users, report_id)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeUsers: cannot create user list object");
            delete users;
            return 0;
        }
    }
    return 1;
}
