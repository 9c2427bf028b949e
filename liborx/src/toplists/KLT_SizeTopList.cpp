/*
 * Runs the pass of a top list over its reports on a thread and publishes its state. Start stores
 * the sources, sets status 11 and starts the thread; ThreadFunc chooses by mode between one
 * report, a list downloaded from a source and a list loaded by a manager. The reports go one by
 * one to ProcessReport, and owner names are updated once after the last of them. Progress, run
 * status and the transfer stop flag are atomics, while the status text is guarded by m_textLock.
 */
#include "KLT_SizeTopList.h"

#include "KLT_FileUser.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_System.h"
#include "KLT_UserList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

KLT_SizeTopList::KLT_SizeTopList(const char *class_name, VRM_Config *config, KLT_SizeConfigUser *config_user,
                                 KLT_ConfigObj *config_obj)
    : KLT_ThreadObj(0), m_className(class_name), m_config(config), m_configUser(config_user),
      m_configObj(config_obj)
{
}

KLT_SizeTopList::~KLT_SizeTopList()
{
    StopAll();
}

std::string KLT_SizeTopList::GetStatusString() const
{
    // The returned copy is made before the guard is released, so SetStatus cannot change the text
    // halfway.
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_statusText;
}

void KLT_SizeTopList::SetStatus(KLT_U32 code, const char *text)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_statusText = text ? text : "";
    m_repStatus.store(code, std::memory_order_relaxed);
}

// The mean of both progress values, or the owner progress alone while the report progress is 0:
// 100 and 50 give 75, 0 and 50 give 50.
KLT_U32 KLT_SizeTopList::GetProgress() const
{
    KLT_U32 p = GetReportProgress(), q = GetOwnerProgress();
    return p == 0 ? q : (p + q) / 2;
}

// A count of 0 gives 0 rather than a division by zero.
void KLT_SizeTopList::SetOwnerProgress(KLT_U32 done, KLT_U32 count)
{
    KLT_U32 percent = count ? static_cast<KLT_U32>(static_cast<KLT_U64>(done) * 100 / count) : 0;
    m_ownerProgress.store(percent > 100 ? 100 : percent, std::memory_order_relaxed);
}

int KLT_SizeTopList::IsStopSet() const
{
    // A wait of 0 only looks at the event. A result other than the timeout, a failed wait
    // included, is taken as a stop.
    return GetStopEvent()->Wait(0) != KLT_WAIT_TIMEOUT;
}

// Called once per report that was processed or skipped; the second of 4 sets 50. Returns whether
// the caller should leave its loop. count must not be 0, which holds as the callers are inside a
// list with an item.
int KLT_SizeTopList::CountReportDone(KLT_U32 *done, KLT_U32 count)
{
    ++*done;
    m_reportProgress.store(static_cast<KLT_U32>(static_cast<KLT_U64>(*done) * 100 / count), std::memory_order_relaxed);
    return IsStopSet();
}

// Returns 0 only when the user database itself failed. A file whose owner cannot be found for
// another reason still counts as looked up.
int KLT_SizeTopList::LookUpOwner(const char *path, char *owner, KLT_U32 size)
{
    KLT_U32 detail = 0;
    return KLT_GetFileUser(path, owner, size, &detail) || detail != KLT_USER_DATABASE_FAILED;
}

// One block holds the record, the path behind it and a closing zero: a record of 64 bytes with a
// path of 10 takes 75. It comes from malloc and so has to go back through free.
void *KLT_AllocTopEntry(size_t record_size, const char *path, size_t length, const char *where)
{
    auto *block = static_cast<char *>(std::malloc(record_size + length + 1));
    if (!block) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot alloc memory buffer", where);
        return nullptr;
    }
    std::memcpy(block + record_size, path, length);
    block[record_size + length] = 0;
    return block;
}

int KLT_SizeTopList::Unlock(const char *source)
{
    // Raised before the base class's Unlock, so that a download polling this flag can give up.
    m_stopTransfer.store(true, std::memory_order_release);
    return KLT_ThreadObj::Unlock(source);
}

int KLT_SizeTopList::StopAll()
{
    // 10 marks a stopped list, which makes a second call harmless, as when the destructors call it
    // in turn.
    if (GetProcessStatus() != 10) {
        Unlock(m_className.c_str());
        m_processStatus.store(10, std::memory_order_release);
    }
    return 1;
}

// Forgets the sources without deleting them; the list only borrows these pointers.
void KLT_SizeTopList::ResetRun()
{
    m_reportProgress.store(0, std::memory_order_relaxed);
    m_ownerProgress.store(0, std::memory_order_relaxed);
    m_processedReports.store(0, std::memory_order_relaxed);
    m_processStatus.store(10, std::memory_order_release);
    m_report = nullptr;
    m_subtree = nullptr;
    m_reportList = nullptr;
    m_source = nullptr;
    m_manager = nullptr;
}

int KLT_SizeTopList::Start(KLT_U32 mode, KLT_SizeReport *report, KLT_SizeTree *subtree, KLT_ReportSource *source,
                           KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 max_count)
{
    if (GetProcessStatus() == 11) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: already running.", Where("StartProcess").c_str());
        return 0;
    }
    m_mode = mode;
    m_report = report;
    m_subtree = subtree;
    m_source = source;
    m_manager = manager;
    m_reportList = reports;
    SetMaxCount(max_count);
    m_reportProgress.store(0, std::memory_order_relaxed);
    m_ownerProgress.store(0, std::memory_order_relaxed);
    m_skipped.clear();
    // Cleared before the thread starts, or a stop of the previous run would still be seen by the
    // first transfer.
    m_stopTransfer.store(false, std::memory_order_release);
    // Set before Lock: a quick thread may store its final status at once, and 11 written
    // afterwards would hide it.
    m_processStatus.store(11, std::memory_order_release);
    // Said before the thread starts: a pass that ends at once says how it ended.
    SetStatus(4, GetWorkingText());
    KLT_U32 detail = 0;
    if (!Lock(&detail)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot start process thread (ERR:%" PRIu32 ")", Where("StartProcess").c_str(),
                   detail);
        SetStatus(5, "Operation Failed");
        // Leaving 11 here would make the next Start refuse as already running.
        m_processStatus.store(0, std::memory_order_release);
        return 0;
    }
    return 1;
}

KLT_U32 KLT_SizeTopList::ThreadFunc()
{
    int ok = 0;
    switch (m_mode) {
    case 0:
        ok = DoProcessSingleReport();
        break;
    case 1:
        ok = DoProcessReportList();
        break;
    case 2:
        ok = DoProcessReportManager();
        break;
    default:
        break;
    }
    // A failed pass does not go on saying what it was doing.
    if (!ok)
        SetStatus(5, "Operation Failed");
    // 0 is a failed pass, 1 a complete one and 22 one that left reports out. It is stored after
    // the status text, so whoever sees the end also finds the text that goes with it.
    m_processStatus.store(!ok ? 0 : m_skipped.empty() ? 1 : 22, std::memory_order_release);
    return ok ? 1 : 0;
}

// The log line is made from the stored element, because the parameter has been moved from.
void KLT_SizeTopList::Skip(KLT_SkippedReport skipped)
{
    m_skipped.push_back(std::move(skipped));
    KLT_LogSkippedReport(m_className.c_str(), Where(m_mode == 1 ? "DoProcessReportList" : "DoProcessReportManager").c_str(),
                         m_skipped.back());
}

int KLT_SizeTopList::DoProcessSingleReport()
{
    if (!m_report)
        return 0;
    BeginSingleReport();
    if (!ProcessReport(m_report, m_subtree))
        return 0;
    UpdateUserNames();
    return 1;
}

// Downloads, loads, processes and deletes one report after the other. A failed download or load
// only skips that report; a missing temp path, a missing file name or a failed ProcessReport ends
// the pass.
int KLT_SizeTopList::DoProcessReportList()
{
    if (!m_source || !m_reportList)
        return 0;
    std::unique_ptr<KLT_SizeReport> report(new (std::nothrow) KLT_SizeReport(
        m_config, m_configUser, m_configObj));
    if (!report)
        return 0;
    // Paths of a server are never looked up on this computer.
    m_remoteRun = 1;
    // Clears the flag on each way out of the function, the early returns included.
    struct Reset
    {
        int *flag;
        ~Reset() { *flag = 0; }
    } reset{&m_remoteRun};
    KLT_U32 count = m_reportList->Count(), done = 0, loaded = 0;
    for (auto *item = m_reportList->GetHead(); item; item = item->next) {
        KLT_SizeReportInfo *info = item->GetValue();
        KLT_U32 id = info ? info->GetReportId() : KLT_NO_ID;
        report->ClearAll();
        if (!info)
            continue;
        char text[260];
        std::snprintf(text, sizeof text, "Please Wait, Processing Report %" PRIu32 " of %" PRIu32 " ...", done + 1,
                      count);
        SetStatus(4, text);
        // A name of its own: another fetch of the number in the process keeps its file.
        const std::string local = KLT_MakeTempPath(std::to_string(id), "msr");
        if (local.empty()) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: cannot access temp directory", Where("DoProcessReportList").c_str());
            return 0;
        }
        KLT_U32 detail = 0;
        char remote[4096] = {};
        if (!m_source->GetReportFileName(id, remote, sizeof remote, &m_stopTransfer)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: cannot get report info for - %" PRIu32, Where("DoProcessReportList").c_str(),
                       id);
            return 0;
        }
        // The result is held back until the temp file is deleted, so a failed report leaves no
        // file behind.
        int ok = 1;
        if (!m_source->DownloadFile(remote, local.c_str(), 1, &detail, &m_stopTransfer)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot download report file (ERR:%" PRIu32 ") - %s",
                       Where("DoProcessReportList").c_str(), detail, remote);
            char why[64];
            std::snprintf(why, sizeof why, "cannot be downloaded (ERR:%" PRIu32 ")", detail);
            Skip(KLT_MakeSkippedReport(*info, *report, why));
        } else if (!report->Load(local.c_str(), 1, nullptr, &detail)) {
            Skip(KLT_MakeSkippedReport(*info, *report));
        } else {
            ++loaded;
            ok = ProcessReport(report.get(), nullptr);
        }
        KLT_DeleteFile(local.c_str(), &detail);
        if (!ok)
            return 0;
        if (CountReportDone(&done, count))
            break;
    }
    // Three reports skipped and none loaded is a failure; two skipped and one loaded is a success
    // that ThreadFunc marks with 22. An empty list succeeds.
    if (!loaded && !m_skipped.empty())
        return 0;
    UpdateUserNames();
    return 1;
}

// The same pass without temp files: the manager loads straight into the one report object, which
// is cleared and reused for the next item.
int KLT_SizeTopList::DoProcessReportManager()
{
    if (!m_manager || !m_reportList)
        return 0;
    std::unique_ptr<KLT_SizeReport> report(new (std::nothrow) KLT_SizeReport(
        m_config, m_configUser, m_configObj));
    if (!report)
        return 0;
    KLT_U32 count = m_reportList->Count(), done = 0, loaded = 0;
    for (auto *item = m_reportList->GetHead(); item; item = item->next) {
        KLT_SizeReportInfo *info = item->GetValue();
        report->ClearAll();
        if (!info)
            continue;
        char text[260];
        std::snprintf(text, sizeof text, "Please Wait, Processing Report %" PRIu32 " of %" PRIu32 " ...", done + 1,
                      count);
        SetStatus(4, text);
        if (!m_manager->LoadReport(0, info->GetReportId(), report.get(), nullptr)) {
            Skip(KLT_MakeSkippedReport(*info, *report));
        } else {
            ++loaded;
            if (!ProcessReport(report.get(), nullptr))
                return 0;
        }
        if (CountReportDone(&done, count))
            break;
    }
    if (!loaded && !m_skipped.empty())
        return 0;
    UpdateUserNames();
    return 1;
}

// Null stands for no known owner: no report, no id, or an id the report's user list does not
// resolve.
const char *KLT_GetReportOwner(KLT_SizeReport *report, KLT_U32 owner_id)
{
    KLT_UserInfo *user = nullptr;
    if (!report || owner_id == KLT_NO_ID || !report->GetUserList()->GetUserInfo(owner_id, &user) || !user)
        return nullptr;
    return user->GetUserName();
}

int KLT_SizeTopList::IsLocalReport(KLT_SizeReport *report) const
{
    // The flag of a server run outweighs what the report says of itself.
    return !m_remoteRun && report && report->IsLocal();
}
