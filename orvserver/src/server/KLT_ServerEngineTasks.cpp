// The server engine's analysis tasks and the status of profiles: scans run by KLT_SizeManager,
// their reports stored when they end.
#include "KLT_ServerEngine.h"

#include "KLT_OrvandiCmd.h"
#include "KLT_Report.h"
#include "KLT_ServerCore.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReportInfo.h"

#include <mutex>
#include <string>

// Answers requests about scan commands and the tasks that ran them: status, start, pause, resume,
// stop, results and errors. Commands come by name from the user configuration, while their tasks
// come from the core, by name for the last one or by id. The task's finished flag decides where an
// answer comes from: its manager while it runs, its final status afterwards. Calls return 1 on
// success and 0 on refusal, and reply objects are made with new and handed out through the pointer
// arguments. Reads of the configuration and the report index are made under the core's store lock.
int KLT_ServerEngine::ResetTasksStatistics()
{
    m_core->ResetTasks();
    return 1;
}

int KLT_ServerEngine::GetCommandStatus(const char *name, KLT_U32 *status, KLT_U32 *lastTaskId)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    // An unknown name returns 0 and leaves both outputs unwritten, unlike a known command that has
    // no task, which succeeds.
    if (!m_core->UserConfig()->GetCommand(name, &command))
        return 0;
    // The status is 10 with no task, 11 while the last task is unfinished, and its final status
    // after that. The task id is 0xFFFFFFFF when there is no task, so callers must not take that
    // value for a real id.
    auto task = m_core->LastTaskOf(name);
    *status = task ? (task->finished ? task->final_status.load() : KLT_U32(11)) : KLT_U32(10);
    *lastTaskId = task ? task->id : 0xFFFFFFFFu;
    return 1;
}

int KLT_ServerEngine::GetCommandStatusEx(const char *name, KLT_U32 *status, KLT_U32 *lastTaskId,
                                         KLT_U32 *lastReportId, KLT_U32 *totalFiles, KLT_U32 *errorCount)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    if (!m_core->UserConfig()->GetCommand(name, &command))
        return 0;
    // Without a task the file count below comes from the command itself, and the error count stays
    // 0 until the task has finished.
    auto task = m_core->LastTaskOf(name);
    *status = task ? (task->finished ? task->final_status.load() : KLT_U32(11)) : KLT_U32(10);
    *lastTaskId = task ? task->id : 0xFFFFFFFFu;
    // The newest stored report of the command, or none.
    KLT_U32 last = 0xFFFFFFFFu;
    KLT_U64 newest = 0;
    for (auto *it = m_core->Store()->GetReportIndex()->GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue();
        // On equal times the later entry in the index wins: with times 100, 200 and 200 for one
        // command, the third report's id is returned.
        if (info->GetCommandId() == command->GetId() && (last == 0xFFFFFFFFu || info->GetAbsTime() >= newest)) {
            last = info->GetReportId();
            newest = info->GetAbsTime();
        }
    }
    *lastReportId = last;
    *totalFiles = task ? task->manager->GetTotalFiles() : command->GetTotalFiles();
    *errorCount = task && task->finished ? task->manager->GetProcessLog()->GetErrorCount() : 0;
    return 1;
}

int KLT_ServerEngine::GetCommandStatusFull(const char *name, KLT_U32 *status, KLT_U32 *lastTaskId,
                                           KLT_U32 *lastReportId, KLT_U32 *totalFiles, KLT_U32 *errorCount,
                                           KLT_U32 *perfMode, KLT_ConfigObj **statusList)
{
    if (!GetCommandStatusEx(name, status, lastTaskId, lastReportId, totalFiles, errorCount))
        return 0;
    // Taken only after GetCommandStatusEx has returned, because that call locks the same
    // std::mutex, which a thread may not lock twice. The lock is free in between, so the command
    // is looked up again.
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    if (!m_core->UserConfig()->GetCommand(name, &command))
        return 0;
    *perfMode = command->GetPerfMode();
    *statusList = new KLT_ConfigObj("StatusList");
    return 1;
}

int KLT_ServerEngine::GetCommandDebugStatus(const char *name, KLT_ConfigObj **statusObj)
{
    auto task = m_core->LastTaskOf(name);
    if (!task)
        return 0;
    return GetTaskStatusLabels(task->id, statusObj);
}

int KLT_ServerEngine::GetCommandStatusList(KLT_U32 *commandsStatusId, KLT_ConfigObj **statusListObj)
{
    KLT_ConfigObj *o = new KLT_ConfigObj("StatusListObj");
    {
        // The lock covers only the copying of names and ids; the second loop works from the copies
        // and adds the status to each.
        std::lock_guard<std::mutex> guard(m_core->StoreLock());
        for (auto *it = m_core->UserConfig()->GetCommandList()->GetHead(); it; it = it->next) {
            KLT_ConfigObj *c = o->AddConfigObj("Command");
            c->AddField("Name", it->GetValue()->GetName(), 0);
            c->AddField("Id", it->GetValue()->GetId(), 0);
        }
    }
    for (KLT_Field *f = o->GetHead(); f; f = f->GetNext()) {
        // The cast holds because the loop above put nothing but Command objects directly into this
        // one.
        KLT_ConfigObj *c = static_cast<KLT_ConfigObj *>(f);
        char name[260] = "";
        c->GetField("Name", name, sizeof name);
        auto task = m_core->LastTaskOf(name);
        c->AddField("Status", task ? (task->finished ? task->final_status.load() : KLT_U32(11)) : KLT_U32(10), 0);
        c->AddField("LastTaskId", task ? task->id : 0xFFFFFFFFu, 0);
    }
    *commandsStatusId = 1;
    *statusListObj = o;
    return 1;
}

int KLT_ServerEngine::StartCommand(const char *name, KLT_U32, KLT_U32 *taskId)
{
    std::string why;
    // The reason for a failed start is gathered in why and passed to Refuse, whose result becomes
    // the reply.
    if (!m_core->StartTask(name, taskId, &why))
        return Refuse("StartCommand", why.c_str());
    return 1;
}

int KLT_ServerEngine::PauseCommand(const char *name)
{
    auto task = m_core->LastTaskOf(name);
    // The order of the tests matters: a missing task is never dereferenced, and a finished one
    // gives 0 without a call to its manager.
    return task && !task->finished && task->manager->Pause();
}

int KLT_ServerEngine::ResumeCommand(const char *name)
{
    auto task = m_core->LastTaskOf(name);
    return task && !task->finished && task->manager->Continue();
}

int KLT_ServerEngine::StopCommand(const char *name)
{
    auto task = m_core->LastTaskOf(name);
    return task && !task->finished && task->manager->StopProcess(1);
}

int KLT_ServerEngine::GetTaskStatusLabels(KLT_U32 taskId, KLT_ConfigObj **statusLabels)
{
    auto task = m_core->FindTask(taskId);
    if (!task)
        return 0;
    KLT_ConfigObj *o = new KLT_ConfigObj("StatusLabels");
    // A running task reports its manager's own status here, not the fixed 11 that GetCommandStatus
    // gives.
    o->AddField("Status", task->finished ? task->final_status.load() : task->manager->GetProcessStatus(), 0);
    o->AddField("ReportId", task->report_id.load(), 0);
    KLT_SizeManager *m = task->manager.get();
    for (KLT_U32 i = 0; i < m->GetStatusCount(); ++i) {
        char label[260] = "", value[260] = "";
        // Both calls get the same value buffer, GetStatusValue last, and a row is added only if
        // both succeed. The buffers are cleared on each pass, so no text carries over from the row
        // before.
        if (!m->GetStatusInfo(i, label, value) || !m->GetStatusValue(i, value))
            continue;
        KLT_ConfigObj *row = o->AddConfigObj("Row");
        row->AddField("Label", label, 0);
        row->AddField("Value", value, 0);
    }
    *statusLabels = o;
    return 1;
}

int KLT_ServerEngine::PauseTask(KLT_U32 taskId)
{
    auto task = m_core->FindTask(taskId);
    return task && !task->finished && task->manager->Pause();
}

int KLT_ServerEngine::ResumeTask(KLT_U32 taskId)
{
    auto task = m_core->FindTask(taskId);
    return task && !task->finished && task->manager->Continue();
}

int KLT_ServerEngine::StopTask(KLT_U32 taskId)
{
    auto task = m_core->FindTask(taskId);
    return task && !task->finished && task->manager->StopProcess(1);
}

int KLT_ServerEngine::StopAllTasks()
{
    // Finished tasks are passed over, and the reply is 1 whatever the single stops return, even
    // with no task running.
    for (auto &task : m_core->Tasks())
        if (!task->finished)
            task->manager->StopProcess(1);
    return 1;
}

int KLT_ServerEngine::GetCommandResultsObj(const char *name, KLT_ConfigObj **resultsObj)
{
    auto task = m_core->LastTaskOf(name);
    // Results are given out only once the task has finished; before that the call returns 0 and
    // leaves the output unwritten.
    if (!task || !task->finished)
        return 0;
    *resultsObj = new KLT_ConfigObj(*task->manager->GetResults());
    return 1;
}

int KLT_ServerEngine::GetCommandErrorsObj(const char *name, KLT_ConfigObj **errorsObj)
{
    auto task = m_core->LastTaskOf(name);
    if (!task || !task->finished)
        return 0;
    // The log holds up to its bound of entries, each with a path: a reply that grows with the
    // scanned tree.
    KLT_ConfigObj *o = ChargedForm("ErrorsObj", [&](KLT_ConfigObj *form) {
        return task->Errors()->Serialize(form);
    });
    // A null form means no reply could be made, and errorsObj is then left as it was.
    if (!o)
        return 0;
    *errorsObj = o;
    return 1;
}
