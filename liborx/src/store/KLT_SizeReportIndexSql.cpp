// The SQL catalogue of the report index: the disk-space reports of the ODBC database.
#include "KLT_SizeReportIndex.h"

#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SqlManager.h"

#include <cstdio>
#include <new>

#define REPORT KLT_GetReportFunction("KLT_SizeReportIndex", __LINE__)

int KLT_SizeReportIndex::LoadSqlReportIndex()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The connection lives for this one operation only.
    KLT_SqlManager manager(m_config, m_configUser, m_params);
    KLT_SqlReportList list;
    if (!m_configUser || !m_configUser->GetEnableOdbc()) {
        ClearSqlReportIndex();
        return 0;
    }
    // A list that cannot be read (the database unreachable, or refusing) keeps the reports
    // listed before: they are not gone.
    char error[4096] = {};
    if (!manager.Connect(m_configUser->GetOdbcDataSource(), m_configUser->GetOdbcUser(),
                         m_configUser->GetOdbcPassword(), error, sizeof error))
        return 0;
    if (!list.Load(&manager, KLT_SQL_REPORT_DISK_SPACE, 1, 1))
        return 0;
    ClearSqlReportIndex();
    for (auto *it = list.GetHead(); it; it = it->next)
        if (!AddSqlReportInfo(it->GetValue()))
            return 0;
    return 1;
}

int KLT_SizeReportIndex::AddSqlReportInfo(const KLT_SqlReportInfo *sql)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!sql)
        return 0;
    auto *info = new (std::nothrow) KLT_SizeReportInfo();
    if (!info || !info->IsValid()) {
        delete info;
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportIndex::AddSqlReportInfo: Cannot create report info object");
        return 0;
    }
    const tagKLT_DATE *d = sql->GetDate();
    const tagKLT_TIME *t = sql->GetTime();
    char date[64], time[260];
    std::snprintf(date, sizeof date, "%04u/%02u/%02u", unsigned(d->year), unsigned(d->month), unsigned(d->day));
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned(t->hour), unsigned(t->minute), unsigned(t->second));
    info->SetReportId(sql->GetReportId());
    info->SetReportStatus(sql->GetReportStatus());
    info->SetDate(date);
    info->SetTime(time);
    info->SetTotalFiles(sql->GetTotalFiles());
    info->SetTotalSpace(sql->GetTotalSpace());
    info->SetHostName(sql->GetHostName());
    info->SetUserName(sql->GetUserName());
    info->SetReportTitle(sql->GetReportTitle());
    info->SetLabel(sql->GetLabel());
    info->SetInputSignature(sql->GetInputSignature());
    info->SetInputDescription(sql->GetInputDescription());
    // At the head: the SQL catalogue holds the database's list in reverse order.
    if (!m_sqlReports.AddItemToHead(info, sql->GetReportId())) {
        delete info;
        return 0;
    }
    return 1;
}
