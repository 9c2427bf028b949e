// Batch commands: a command list run on several hosts, with one task per run.
#pragma once

#include "KLT_List.h"
#include "VRM_RecordFields.h"

// Holds a command list and the hosts it is meant for as one record, together with the tasks of its
// runs and the counters that follow them. Hosts and tasks are taken in as copies, get an id on
// entry and are looked up by it later. Callers raise the counters one event at a time, and
// UpdateProcessStatus turns them into a final status once completions equal submissions.
// VisitFields passes the plain fields by name to a visitor, while the lists stay outside it and
// need handling of their own.
class KLT_ConfigObj;

class KLT_BatchHost : public KLT_Object
{
public:
    KLT_BatchHost() { m_nValid = 1; }

    KLT_List<KLT_U32> *GetShareList() { return &m_shares; }
    const KLT_List<KLT_U32> *GetShareList() const { return &m_shares; }

    template <class V> void VisitFields(V &v)
    {
        v("HostId", m_HostId);
        v("HostName", m_HostName);
    }

    VRM_VALUE(KLT_U32, HostId)
    VRM_TEXT(HostName, 260)
private:
    KLT_List<KLT_U32> m_shares{0};
};

class KLT_BatchTask : public KLT_Object
{
public:
    KLT_BatchTask() { m_nValid = 1; }

    // Finished: failed (0), ready (1), canceled (17), completed with errors (22) or aborted (24).
    int IsCompleted() const
    {
        // Status 0 counts as finished here, so a task that has yet to run must carry a code
        // outside this set, or a wait on it ends at once.
        switch (m_ProcessStatus) {
        case 0: case 1: case 17: case 22: case 24: return 1;
        default: return 0;
        }
    }
    KLT_List<KLT_U32> *GetShareList() { return &m_shares; }
    const KLT_List<KLT_U32> *GetShareList() const { return &m_shares; }

    template <class V> void VisitFields(V &v)
    {
        v("BatchTaskId", m_BatchTaskId);
        v("ProcessTaskId", m_ProcessTaskId);
        v("ProcessStatus", m_ProcessStatus);
        v("BatchCommandId", m_BatchCommandId);
        v("ProcessCommandId", m_ProcessCommandId);
        v("ReportId", m_ReportId);
        v("ParentCommandId", m_ParentCommandId);
        v("ParentCommandName", m_ParentCommandName);
        v("HostId", m_HostId);
        v("HostName", m_HostName);
        // ShareCount is a stored number: adding to the list through GetShareList leaves it
        // unchanged.
        v("ShareCount", m_ShareCount);
    }

    VRM_VALUE(KLT_U32, BatchTaskId)
    VRM_VALUE(KLT_U32, ProcessTaskId)
    VRM_VALUE(KLT_U32, ProcessStatus)
    VRM_VALUE(KLT_U32, BatchCommandId)
    VRM_VALUE(KLT_U32, ProcessCommandId)
    VRM_VALUE(KLT_U32, ReportId)
    VRM_VALUE(KLT_U32, ParentCommandId)
    VRM_TEXT(ParentCommandName, 260)
    VRM_VALUE(KLT_U32, HostId)
    VRM_TEXT(HostName, 260)
private:
    KLT_List<KLT_U32> m_shares{0};
    VRM_VALUE(KLT_U32, ShareCount)
};

// Tasks of a batch, item id = task id. Owns its tasks; deep copies.
class KLT_BatchTaskList : public KLT_List<KLT_BatchTask *>
{
public:
    KLT_BatchTaskList() : KLT_List<KLT_BatchTask *>(1) { m_nValid = 1; }
    ~KLT_BatchTaskList() override { ClearAll(); }
    // The base starts as a new list rather than a copy of other's, because copied items would hold
    // the same task pointers and two lists would then own each task.
    KLT_BatchTaskList(const KLT_BatchTaskList &other) : KLT_List<KLT_BatchTask *>(1) { SetContent(&other); }
    KLT_BatchTaskList &operator=(const KLT_BatchTaskList &other)
    {
        if (this != &other)
            SetContent(&other);
        return *this;
    }

    int GetTask(KLT_U32 id, KLT_BatchTask **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Adds a copy of the task with the next id (stored in the copy and *id).
    int AddTask(const KLT_BatchTask &task, KLT_U32 *id);
    // The destructor relies on this to release the tasks; a pointer obtained from GetTask is
    // invalid afterwards.
    void ClearAll();
    int SetContent(const KLT_BatchTaskList *other);
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);
};

class KLT_BatchCommand : public KLT_Object
{
public:
    KLT_BatchCommand() { m_nValid = 1; }
    ~KLT_BatchCommand() override { ClearHosts(); }
    // m_hosts holds plain pointers that ClearHosts releases, so a memberwise copy would leave two
    // commands owning the same hosts.
    KLT_BatchCommand(const KLT_BatchCommand &) = delete;
    KLT_BatchCommand &operator=(const KLT_BatchCommand &) = delete;

    KLT_List<KLT_U32> *GetCommandList() { return &m_commands; }
    KLT_List<KLT_BatchHost *> *GetHostList() { return &m_hosts; }
    KLT_BatchTaskList *GetTaskList() { return &m_tasks; }

    int GetHost(KLT_U32 id, KLT_BatchHost **out) const
    {
        auto *it = m_hosts.GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Searches by the item name given when the host was added, so a later change of its HostName
    // does not change the name it is found under. A miss leaves *out untouched.
    int GetHost(const char *name, KLT_BatchHost **out) const
    {
        auto *it = m_hosts.GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int IsHostExists(const char *name) const { return m_hosts.GetListItem(name) ? 1 : 0; }
    // Adds a copy of the host under its name with the next id; 0 for an empty or taken name.
    int AddHost(const KLT_BatchHost &host, KLT_U32 *id);
    void ClearHosts();

    void UpdateSessionId() { ++m_SessionId; }
    void UpdateTasksStatus() { ++m_TasksStatus; }
    void AddSubmittedTask() { ++m_SubmittedTasks; }
    void AddCompletedTask() { ++m_CompletedTasks; }
    // A failed task needs AddCompletedTask as well; counted as an error alone, it keeps
    // completions below submissions and the status never becomes final.
    void AddErrorTask() { ++m_ErrorTasks; }
    // Once every submitted task has completed: 1 without failures, 22 when some failed, 0
    // when all failed.
    void UpdateProcessStatus()
    {
        // Without the zero test an empty batch would pass as 0 == 0 and be given status 1. On
        // return the former status stays.
        if (m_SubmittedTasks == 0 || m_CompletedTasks != m_SubmittedTasks)
            return;
        // With 4 tasks submitted and completed, 0 errors give 1, 1 to 3 errors give 22, and 4
        // errors give 0.
        if (m_ErrorTasks == 0)
            m_ProcessStatus = 1;
        else if (m_ErrorTasks < m_CompletedTasks)
            m_ProcessStatus = 22;
        else if (m_ErrorTasks == m_CompletedTasks)
            m_ProcessStatus = 0;
    }

    int Serialize(KLT_ConfigObj *obj);
    int Deserialize(KLT_ConfigObj *obj);

    template <class V> void VisitFields(V &v)
    {
        v("CommandName", m_CommandName);
        v("CommandId", m_CommandId);
        v("ProcessMode", m_ProcessMode);
        v("SessionId", m_SessionId);
        v("ProcessStatus", m_ProcessStatus);
        v("TasksStatus", m_TasksStatus);
        v("SubmittedTasks", m_SubmittedTasks);
        v("CompletedTasks", m_CompletedTasks);
        v("ErrorTasks", m_ErrorTasks);
    }

    VRM_TEXT(CommandName, 260)
    VRM_VALUE(KLT_U32, CommandId)
    VRM_VALUE(KLT_U32, ProcessMode)
private:
    KLT_List<KLT_U32> m_commands{0};
    KLT_List<KLT_BatchHost *> m_hosts{1};
    KLT_BatchTaskList m_tasks;
    VRM_VALUE(KLT_U32, SessionId)
    VRM_VALUE(KLT_U32, ProcessStatus)
    VRM_VALUE(KLT_U32, TasksStatus)
    VRM_VALUE(KLT_U32, SubmittedTasks)
    VRM_VALUE(KLT_U32, CompletedTasks)
    VRM_VALUE(KLT_U32, ErrorTasks)
};
