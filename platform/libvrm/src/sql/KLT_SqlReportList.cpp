#include "KLT_SqlManager.h"
#include "KLT_RecordList.h"
#include "KLT_SqlReportInfo.h"
#include "KLT_SqlStatement.h"

#include <new>
#include <string>

const char *KLT_SqlReportInfo::GetTypeDescription() const
{
    switch (m_reportType) {
    case KLT_SQL_REPORT_DUPLICATE_FILES:
        return "Duplicate Files";
    case KLT_SQL_REPORT_DISK_SPACE:
        return "Disk Space Analysis";
    case KLT_SQL_REPORT_FILE_CLASSIFICATION:
        return "File Classification";
    case KLT_SQL_REPORT_DISK_CHANGE:
        return "Disk Change Monitor";
    case KLT_SQL_REPORT_FILE_SEARCH:
        return "File Search";
    default:
        return "Invalid Report Type";
    }
}

KLT_SqlReportList::KLT_SqlReportList(const KLT_SqlReportList &other) : KLT_List<KLT_SqlReportInfo *>(other)
{
    CopyRecordsFrom(other);
}

KLT_SqlReportList &KLT_SqlReportList::operator=(const KLT_SqlReportList &other)
{
    if (this != &other) {
        ClearAll();
        KLT_List<KLT_SqlReportInfo *>::operator=(other);
        CopyRecordsFrom(other);
    }
    return *this;
}

void KLT_SqlReportList::CopyRecordsFrom(const KLT_SqlReportList &)
{
    // The base copy shares the source's records: give every item a record of its own.
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_SqlReportInfo *copy = it->GetValue() ? new (std::nothrow) KLT_SqlReportInfo(*it->GetValue()) : nullptr;
        it->SetValue(copy);
    }
}

void KLT_SqlReportList::ClearAll()
{
    KLT_DeleteRecords(*this);
}

int KLT_SqlReportList::Load(KLT_SqlManager *manager, KLT_U32 type, int clear_first, int oldest_first)
{
    if (!manager || !manager->IsConnected())
        return 0;
    KLT_SqlReportList found;
    // A catalogue that cannot be looked at (a database that cannot be read here) is no empty one.
    const int catalogue = manager->FindTable("orv_reports");
    if (catalogue < 0)
        return 0;
    if (catalogue) {
        // Reading the catalogue clears what cut-off stores and deletes left (a database that
        // this user may only read keeps it; the list is the same). Tables are made only by
        // stores and deletes.
        // A list never waits for a store of another program to do it: then it is left to a
        // later list or store.
        auto hook = manager->GetBusyHook();
        manager->SetBusyHook([] { return false; });
        manager->RemoveStaleReports();
        manager->SetBusyHook(std::move(hook));
        KLT_SqlStatement st(manager);
        std::string text = "SELECT report_id, report_status, abs_time, host_name, user_name, report_title, label, "
                           "input_signature, input_description, total_files, total_space FROM orv_reports "
                           "WHERE report_type = ? AND store_state = 1 ORDER BY report_id ";
        text += oldest_first ? "ASC" : "DESC";
        if (!st.Prepare(text.c_str()))
            return 0;
        st.BindInt(1, type);
        if (!st.Execute())
            return 0;
        int row;
        std::string s;
        while ((row = st.Fetch()) == 1) {
            auto *info = new (std::nothrow) KLT_SqlReportInfo();
            if (!info)
                return 0;
            info->SetReportId(st.GetU32(1));
            info->SetReportType(type);
            info->SetReportStatus(st.GetU32(2));
            tagKLT_DATE date;
            tagKLT_TIME time;
            KLT_AbsTimeToDateRecord(st.GetUInt64(3), &date, &time);
            info->SetDate(&date);
            info->SetTime(&time);
            st.GetText(4, &s);
            info->SetHostName(KLT_SqlDecodeText(s).c_str());
            st.GetText(5, &s);
            info->SetUserName(KLT_SqlDecodeText(s).c_str());
            st.GetText(6, &s);
            info->SetReportTitle(KLT_SqlDecodeText(s).c_str());
            st.GetText(7, &s);
            info->SetLabel(KLT_SqlDecodeText(s).c_str());
            st.GetText(8, &s);
            info->SetInputSignature(KLT_SqlDecodeText(s).c_str());
            st.GetText(9, &s);
            info->SetInputDescription(KLT_SqlDecodeText(s).c_str());
            info->SetTotalFiles(st.GetU32(10));
            info->SetTotalSpace(st.GetUInt64(11));
            if (!found.AddItemToTail(info, info->GetReportId())) {
                delete info;
                return 0;
            }
        }
        if (row < 0)
            return 0;
    }
    if (clear_first)
        ClearAll();
    // Hand the records over: the found list forgets them.
    for (Item *it = found.GetHead(); it; it = it->next) {
        if (!AddItemToTail(it->GetValue(), it->GetId()))
            return 0; // the records still in found are freed with it
        it->SetValue(nullptr);
    }
    return 1;
}
