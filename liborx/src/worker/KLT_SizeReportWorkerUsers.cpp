// The report worker's owner scan: fills a report's user list with the owner of every file and
// directory of its tree, directly on the worker's thread or on the loader's threads.
#include "KLT_SizeReportWorker.h"

#include "KLT_FileUser.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_SmpLoader.h"
#include "KLT_Text.h"
#include "KLT_TreePath.h"
#include "KLT_UserList.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const char kSource[] = "KLT_SizeReportWorker";

#define WORKER_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)

constexpr size_t kSystemPathSize = 4096; // the system looks up only shorter paths
constexpr KLT_U32 kOwnerSize = 260;

// Owner of the file at the path (the link itself for a symbolic link); empty when the file
// cannot be examined.
void FileOwner(const char *path, char *owner, KLT_U32 size)
{
    KLT_U32 detail = 0;
    KLT_GetFileUser(path, owner, size, &detail);
}

int ScanTaskFunction(tagKLT_SMP_TASK *task, void *context)
{
    return static_cast<KLT_SizeReportWorker *>(context)->LoadUsersProcessCallback(task);
}

} // namespace

KLT_U32 KLT_SizeReportWorker::GetScanWorkerCount(KLT_U32 files)
{
    if (files < 2000)
        return 2;
    if (files < 4000)
        return 4;
    if (files < 6000)
        return 6;
    return 8;
}

int KLT_SizeReportWorker::DoLoadUsers(KLT_SizeReport *report)
{
    if (!report) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoLoadUsers: disk space analysis report is not set");
        return 0;
    }
    m_scanReport = report;
    m_totalFiles.store(report->GetTotalFiles(), std::memory_order_relaxed);
    // The scan counts every file again: owners already in the list start from zero, so a
    // repeated scan gives the same counts as the first.
    KLT_UserList *users = report->GetUserList();
    for (auto *it = users->GetHead(); it; it = it->next) {
        if (KLT_UserInfo *info = it->GetValue()) {
            info->SetTotalFiles(0);
            info->SetTotalSpace(0);
        }
    }
    int stopped_before = 0;
    int ok = report->GetTotalFiles() > kDirectScanMaxFiles
                 ? DoLoadUsersSMP(report)
                 : DoLoadUsersDirect(report, report->GetSizeTree(), 1);
    stopped_before = IsStopRequested(0);
    // A stopped scan has not seen every file: the report does not claim owners it lacks.
    if (ok && !stopped_before)
        report->SetShowUsers(1);
    m_scanReport = nullptr;
    return ok;
}

int KLT_SizeReportWorker::LoadUsersProcessCallback(tagKLT_SMP_TASK *task)
{
    if (!task || !task->data || !m_scanReport)
        return 0;
    return DoLoadUsersDirect(m_scanReport, static_cast<KLT_SizeTree *>(task->data), 0);
}

int KLT_SizeReportWorker::DoLoadUsersDirect(KLT_SizeReport *report, KLT_SizeTree *tree, int recursive)
{
    KLT_UserList *users = report->GetUserList();
    // Raw bytes: the path must name the file on disk, whatever its encoding. One path for the
    // walk (an explicit stack, however deep the tree): each open directory keeps only the
    // length of its own path.
    struct Frame
    {
        tagKLT_SIZE_LIST_ITEM *next;
        size_t pathLength;
    };
    KLT_TreePath path;
    std::vector<Frame> stack{{tree->GetFirstItem(), path.Start(tree)}};
    char owner[kOwnerSize];
    while (!stack.empty()) {
        tagKLT_SIZE_LIST_ITEM *item = stack.back().next;
        if (!item) {
            stack.pop_back();
            continue;
        }
        stack.back().next = item->GetNext();
        const char *name = item->GetName();
        size_t length = name ? path.Append(stack.back().pathLength, name) : stack.back().pathLength;
        path.Cut(length);
        owner[0] = 0;
        // The owner the report already knows for the entry, else the file system's.
        KLT_U32 known = item->GetOwnerId();
        if (known != KLT_NO_ID) {
            std::lock_guard<std::mutex> guard(m_scanLock);
            KLT_UserInfo *info = nullptr;
            if (users->GetUserInfo(known, &info) && info)
                KLT_StrCopy(owner, info->GetUserName(), sizeof owner);
        }
        if (!owner[0] && name && length < kSystemPathSize)
            FileOwner(path.Text(), owner, sizeof owner);

        if (item->IsDirectory()) {
            if (owner[0]) {
                std::lock_guard<std::mutex> guard(m_scanLock);
                KLT_UserInfo *info = nullptr;
                if (users->AddUser(owner, &info) && info)
                    item->SetOwnerId(info->GetUserId());
            }
            if (recursive && item->GetSubTree())
                stack.push_back({item->GetSubTree()->GetFirstItem(), length});
        } else {
            std::lock_guard<std::mutex> guard(m_scanLock);
            if (owner[0]) {
                KLT_UserInfo *info = nullptr;
                if (users->AddUser(owner, &info) && info) {
                    item->SetOwnerId(info->GetUserId());
                    // A further name of a hard-linked file: its file counts under another name.
                    if (!item->IsExtraLink())
                        info->AddFile(item->GetSize());
                }
            }
            KLT_U64 processed = m_processed.fetch_add(1, std::memory_order_relaxed) + 1;
            KLT_U32 total = m_totalFiles.load(std::memory_order_relaxed);
            if (total)
                SetProgress(processed >= total ? 100 : static_cast<KLT_U32>(processed * 100 / total));
        }
        if (IsStopRequested(0))
            return 1;
    }
    return 1;
}

int KLT_SizeReportWorker::SubmitScanTasks(KLT_SmpLoader *loader, KLT_SizeTree *tree, KLT_U32 *submitted,
                                          int *stopped)
{
    KLT_U32 error = 0;
    while (!loader->AddTask(tree, 100, &error)) {
        if (error == 0) {
            WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoLoadUsersSMP: cannot add task");
            return 0;
        }
        // Queue full (or another passing error): offer the task again unless a stop came.
        if (IsStopRequested(0)) {
            *stopped = 1;
            return 1;
        }
    }
    ++*submitted;
    if (IsStopRequested(0)) {
        *stopped = 1;
        return 1;
    }
    for (tagKLT_SIZE_LIST_ITEM *item = tree->GetFirstItem(); item && !*stopped; item = item->GetNext()) {
        if (item->GetSubTree() && !SubmitScanTasks(loader, item->GetSubTree(), submitted, stopped))
            return 0;
    }
    return 1;
}

int KLT_SizeReportWorker::DoLoadUsersSMP(KLT_SizeReport *report)
{
    KLT_SmpLoader loader;
    loader.SetWorkerCount(GetScanWorkerCount(report->GetTotalFiles()));
    if (!loader.StartProcess(ScanTaskFunction, this)) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoLoadUsersSMP: cannot start SMP loader");
        return 0;
    }
    // The root node is a task of its own, so the entries directly in the report's root get
    // their owners as in the direct scan.
    KLT_U32 submitted = 0;
    int stopped = 0;
    if (!SubmitScanTasks(&loader, report->GetSizeTree(), &submitted, &stopped))
        return 0;
    while (!stopped && loader.GetProcessStatus() == KLT_PROCESS_RUNNING &&
           loader.GetCompletedTasks() < loader.GetSubmittedTasks()) {
        // Wakes at once on a stop; the loader has no completion event, so its count is polled.
        if (IsStopRequested(2))
            stopped = 1;
    }
    // The loader's destructor lets each thread finish its task in hand and joins them all.
    return 1;
}
