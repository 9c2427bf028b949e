/*
 * Holds a batch command's tasks, hosts and command numbers and turns them into configuration
 * objects and back. Tasks and hosts are copied on adding, owned by their lists and identified by
 * ids that the lists assign. Each list also writes its next id, so that an id freed by a deletion
 * is not given out again after loading. Loading works on temporary objects first, and the current
 * content is replaced only after the whole input has been read and checked.
 */
#include "KLT_BatchCommand.h"
#include "KLT_RecordList.h"

#include "VRM_FieldIo.h"

#include <new>

namespace {

// A record with its share list, as an object.
template <class R> int WriteWithShares(R &record, KLT_ConfigObj *obj)
{
    KLT_ConfigObj *shares = nullptr;
    return VRM_WriteFields(record, obj) && (shares = obj->AddConfigObj("Shares")) &&
           VRM_WriteNumberList(*record.GetShareList(), shares);
}

template <class R> int ReadWithShares(R &record, KLT_ConfigObj *obj)
{
    KLT_ConfigObj *shares = nullptr;
    if (!VRM_ReadFields(record, obj))
        return 0;
    // An object without "Shares" is accepted, and the record's share list then stays as it was.
    return !obj->GetConfigObj("Shares", &shares) || VRM_ReadNumberList(shares, record.GetShareList());
}

} // namespace

int KLT_BatchTaskList::AddTask(const KLT_BatchTask &task, KLT_U32 *id)
{
    auto *copy = new (std::nothrow) KLT_BatchTask(task);
    KLT_U32 new_id = KLT_NO_ID;
    if (!copy || !AddItemToTail(copy, &new_id)) {
        delete copy;
        return 0;
    }
    // The list picks the id during insertion, so the record can learn it only now.
    copy->SetBatchTaskId(new_id);
    if (id)
        *id = new_id;
    return 1;
}

void KLT_BatchTaskList::ClearAll()
{
    KLT_DeleteRecords(*this);
}

// Makes this list a deep copy with the same ids. A null source just empties it, and a failed copy
// leaves it empty rather than half filled.
int KLT_BatchTaskList::SetContent(const KLT_BatchTaskList *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    for (Item *it = other->GetHead(); it; it = it->next) {
        auto *copy = new (std::nothrow) KLT_BatchTask(*it->GetValue());
        if (!copy || !AddItemToTail(copy, it->GetId())) {
            delete copy;
            ClearAll();
            return 0;
        }
    }
    // The next id is copied too, as it may lie above the highest id present when the last tasks
    // were deleted.
    SetNextItemId(other->GetNextItemId());
    return 1;
}

int KLT_BatchTaskList::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj || !obj->AddField("NextTaskId", GetNextItemId(), 0))
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("BatchTask");
        if (!child || !WriteWithShares(*it->GetValue(), child))
            return 0;
    }
    return 1;
}

int KLT_BatchTaskList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    KLT_BatchTaskList read;
    KLT_U32 next = read.GetFirstItemId();
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *task = new (std::nothrow) KLT_BatchTask;
        // Insertion comes last in this chain, so a task that fails any test is not yet in the list
        // and can be deleted here. A task without an id, or with one already read, makes the whole
        // load fail.
        if (!task || !ReadWithShares(*task, static_cast<KLT_ConfigObj *>(f)) || task->GetBatchTaskId() == KLT_NO_ID ||
            read.GetListItem(task->GetBatchTaskId()) || !read.AddItemToTail(task, task->GetBatchTaskId())) {
            delete task;
            return 0;
        }
        if (task->GetBatchTaskId() >= next)
            next = task->GetBatchTaskId() + 1;
    }
    // The stored next id is used only when it is higher than what the tasks need: with tasks 3 and
    // 7, a stored 5 gives 8, and a stored 12 gives 12.
    KLT_U32 stored = 0;
    if (obj->GetField("NextTaskId", &stored) && stored > next)
        next = stored;
    read.SetNextItemId(next);
    return SetContent(&read);
}

int KLT_BatchCommand::AddHost(const KLT_BatchHost &host, KLT_U32 *id)
{
    // Hosts are told apart by name, so an empty name or one already in the list is refused.
    if (!host.GetHostName()[0] || IsHostExists(host.GetHostName()))
        return 0;
    KLT_U32 new_id = KLT_NO_ID;
    KLT_BatchHost *copy = KLT_AddRecordCopy<KLT_BatchHost>(m_hosts, host, host.GetHostName(), &new_id);
    if (!copy)
        return 0;
    copy->SetHostId(new_id);
    if (id)
        *id = new_id;
    return 1;
}

void KLT_BatchCommand::ClearHosts()
{
    KLT_DeleteRecords(m_hosts);
}

int KLT_BatchCommand::Serialize(KLT_ConfigObj *obj)
{
    if (!obj || !VRM_WriteFields(*this, obj))
        return 0;
    KLT_ConfigObj *commands = obj->AddConfigObj("Commands");
    KLT_ConfigObj *hosts = obj->AddConfigObj("Hosts");
    KLT_ConfigObj *tasks = obj->AddConfigObj("Tasks");
    if (!commands || !hosts || !tasks || !VRM_WriteNumberList(m_commands, commands) || !m_tasks.Serialize(tasks) ||
        !hosts->AddField("NextHostId", m_hosts.GetNextItemId(), 0))
        return 0;
    for (auto *it = m_hosts.GetHead(); it; it = it->next) {
        KLT_ConfigObj *host = hosts->AddConfigObj("Host");
        if (!host || !WriteWithShares(*it->GetValue(), host))
            return 0;
    }
    return 1;
}

int KLT_BatchCommand::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    KLT_BatchCommand read;
    // Starting from the current values lets the input leave out parts: missing "Commands" or
    // "Tasks" keep what this command has.
    VRM_CopyFields(read, *this);
    if (!VRM_ReadFields(read, obj))
        return 0;
    KLT_ConfigObj *child = nullptr;
    read.m_commands = m_commands;
    if (obj->GetConfigObj("Commands", &child) && !VRM_ReadNumberList(child, &read.m_commands))
        return 0;
    if (obj->GetConfigObj("Tasks", &child) ? !read.m_tasks.Deserialize(child) : !read.m_tasks.SetContent(&m_tasks))
        return 0;
    // A missing "Hosts" object keeps the present hosts, but one that is there and empty removes
    // them all.
    bool hosts_given = obj->GetConfigObj("Hosts", &child);
    if (hosts_given) {
        KLT_U32 next = read.m_hosts.GetFirstItemId();
        for (KLT_Field *f = child->GetHead(); f; f = f->GetNext()) {
            if (!f->IsConfigObj())
                continue;
            auto *host = new (std::nothrow) KLT_BatchHost;
            // The id and the name must both be new to the list, as hosts are found by either.
            if (!host || !ReadWithShares(*host, static_cast<KLT_ConfigObj *>(f)) || !host->GetHostName()[0] ||
                host->GetHostId() == KLT_NO_ID || read.m_hosts.GetListItem(host->GetHostId()) ||
                read.IsHostExists(host->GetHostName()) ||
                !read.m_hosts.AddItemToTail(host, host->GetHostName(), host->GetHostId())) {
                delete host;
                return 0;
            }
            if (host->GetHostId() >= next)
                next = host->GetHostId() + 1;
        }
        KLT_U32 stored = 0;
        if (child->GetField("NextHostId", &stored) && stored > next)
            next = stored;
        read.m_hosts.SetNextItemId(next);
    }
    // Take the read state over.
    VRM_CopyFields(*this, read);
    m_commands = read.m_commands;
    m_tasks.SetContent(&read.m_tasks);
    if (hosts_given) {
        ClearHosts();
        for (auto *it = read.m_hosts.GetHead(); it; it = it->next) {
            m_hosts.AddItemToTail(it->GetValue(), it->GetName(), it->GetId());
            // The host now belongs to m_hosts. The temporary list gives up its pointer so that its
            // cleanup does not delete the same host.
            it->SetValue(nullptr);
        }
        m_hosts.SetNextItemId(read.m_hosts.GetNextItemId());
        read.m_hosts.Clear();
    }
    return 1;
}
