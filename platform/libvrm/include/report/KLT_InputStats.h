// Statistics over the inputs of many analyses: runs (tasks), servers and shares.
#pragma once

#include "KLT_RecordList.h"
#include "KLT_Text.h"

// One analysis run over an input.
class KLT_InputStatsTask : public KLT_Object
{
public:
    // The task id starts as KLT_NO_ID and not 0, so a record whose id was never set can be told
    // from one with id 0.
    KLT_InputStatsTask() { m_nValid = 1; }

    KLT_U32 GetTaskId() const { return m_taskId; }
    void SetTaskId(KLT_U32 v) { m_taskId = v; }
    KLT_U64 GetAbsTime() const { return m_absTime; }
    void SetAbsTime(KLT_U64 v) { m_absTime = v; }
    KLT_U32 GetInputServers() const { return m_inputServers; }
    void SetInputServers(KLT_U32 v) { m_inputServers = v; }
    KLT_U32 GetInputShares() const { return m_inputShares; }
    void SetInputShares(KLT_U32 v) { m_inputShares = v; }
    KLT_U32 GetInputDirs() const { return m_inputDirs; }
    void SetInputDirs(KLT_U32 v) { m_inputDirs = v; }
    const char *GetInputSignature() const { return m_inputSignature; }
    // At most 63 bytes are kept. Two longer signatures that differ only after that point become
    // equal once stored, so compare stored text with stored text.
    void SetInputSignature(const char *text) { KLT_StrCopy(m_inputSignature, text, sizeof m_inputSignature); }
    KLT_U32 GetNewServers() const { return m_newServers; }
    void SetNewServers(KLT_U32 v) { m_newServers = v; }
    KLT_U32 GetNewShares() const { return m_newShares; }
    void SetNewShares(KLT_U32 v) { m_newShares = v; }
    KLT_U64 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U64 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    // Adds one to whatever the field holds, while SetNewServers overwrites it: setting 5 and then
    // calling this twice gives 7, but the opposite order gives 5. The increment is not atomic, so
    // threads sharing a record need their own lock.
    void AddNewServer() { ++m_newServers; }
    void AddNewShare() { ++m_newShares; }

private:
    KLT_U32 m_taskId = KLT_NO_ID;
    KLT_U64 m_absTime = 0;
    KLT_U32 m_inputServers = 0;
    KLT_U32 m_inputShares = 0;
    KLT_U32 m_inputDirs = 0;
    char m_inputSignature[64] = {};
    KLT_U32 m_newServers = 0;
    KLT_U32 m_newShares = 0;
    KLT_U64 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
};

// Running totals of one server over the analyses. The counters and times are independent fields,
// so the code that fills the record must keep them consistent with each other and with the share
// records.
class KLT_InputStatsServer : public KLT_Object
{
public:
    KLT_InputStatsServer() { m_nValid = 1; }

    KLT_U32 GetServerId() const { return m_serverId; }
    void SetServerId(KLT_U32 v) { m_serverId = v; }
    const char *GetServerName() const { return m_serverName; }
    // Server names have room for 63 bytes, far less than the 259 of a share name, so a long name
    // is cut here.
    void SetServerName(const char *text) { KLT_StrCopy(m_serverName, text, sizeof m_serverName); }
    KLT_U32 GetTotalShares() const { return m_totalShares; }
    void SetTotalShares(KLT_U32 v) { m_totalShares = v; }
    KLT_U32 GetTotalTasks() const { return m_totalTasks; }
    void SetTotalTasks(KLT_U32 v) { m_totalTasks = v; }
    KLT_U64 GetFirstTaskTime() const { return m_firstTaskTime; }
    // Stores the time without comparing it: setting 500 and then 700 leaves 700 as the first time.
    // A caller that wants the minimum must compare beforehand and treat the initial 0 as not set
    // yet, since no real time is below it.
    void SetFirstTaskTime(KLT_U64 v) { m_firstTaskTime = v; }
    KLT_U64 GetLastTaskTime() const { return m_lastTaskTime; }
    void SetLastTaskTime(KLT_U64 v) { m_lastTaskTime = v; }
    // Counts calls, not distinct shares: calling it twice for the same share gives 2. Call it only
    // when a share is met for the first time.
    void AddShare() { ++m_totalShares; }
    void AddTask() { ++m_totalTasks; }

private:
    KLT_U32 m_serverId = KLT_NO_ID;
    char m_serverName[64] = {};
    KLT_U32 m_totalShares = 0;
    KLT_U32 m_totalTasks = 0;
    KLT_U64 m_firstTaskTime = 0;
    KLT_U64 m_lastTaskTime = 0;
};

// A share refers to its server by id and not by pointer, so removing or replacing a server record
// leaves no dangling pointer here, only an id that finds nothing. KLT_NO_ID means that no server
// has been assigned.
class KLT_InputStatsShare : public KLT_Object
{
public:
    KLT_InputStatsShare() { m_nValid = 1; }

    KLT_U32 GetShareId() const { return m_shareId; }
    void SetShareId(KLT_U32 v) { m_shareId = v; }
    const char *GetShareName() const { return m_shareName; }
    void SetShareName(const char *text) { KLT_StrCopy(m_shareName, text, sizeof m_shareName); }
    KLT_U32 GetServerId() const { return m_serverId; }
    void SetServerId(KLT_U32 v) { m_serverId = v; }
    KLT_U32 GetTotalTasks() const { return m_totalTasks; }
    void SetTotalTasks(KLT_U32 v) { m_totalTasks = v; }
    KLT_U64 GetFirstTaskTime() const { return m_firstTaskTime; }
    void SetFirstTaskTime(KLT_U64 v) { m_firstTaskTime = v; }
    KLT_U64 GetLastTaskTime() const { return m_lastTaskTime; }
    void SetLastTaskTime(KLT_U64 v) { m_lastTaskTime = v; }
    // Raises this share's count only; the server's own task count needs a separate AddTask on the
    // server record.
    void AddTask() { ++m_totalTasks; }

private:
    KLT_U32 m_shareId = KLT_NO_ID;
    char m_shareName[260] = {};
    KLT_U32 m_serverId = KLT_NO_ID;
    KLT_U32 m_totalTasks = 0;
    KLT_U64 m_firstTaskTime = 0;
    KLT_U64 m_lastTaskTime = 0;
};

// The three lists own their records. The total task count is a field of its own, not the
// number of task records.
class KLT_InputStats : public KLT_Object
{
public:
    KLT_InputStats() { m_nValid = 1; }

    // Hands out the address of a member list, so records are added and changed in place. The
    // pointer is valid as long as this object lives and must not be deleted.
    KLT_RecordList<KLT_InputStatsTask> *GetTasks() { return &m_tasks; }
    KLT_RecordList<KLT_InputStatsServer> *GetServers() { return &m_servers; }
    // Read from the list at each call, so it follows every added or removed record and needs no
    // setter.
    KLT_U32 GetTotalServers() const { return m_servers.Count(); }
    KLT_RecordList<KLT_InputStatsShare> *GetShares() { return &m_shares; }
    KLT_U32 GetTotalShares() const { return m_shares.Count(); }
    KLT_U32 GetTotalTasks() const { return m_totalTasks; }
    void SetTotalTasks(KLT_U32 v) { m_totalTasks = v; }
    KLT_U64 GetTotalFiles() const { return m_totalFiles; }
    // The overall totals are not summed from the task records; whoever adds or removes tasks must
    // set them again.
    void SetTotalFiles(KLT_U64 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    KLT_U64 GetFirstTaskTime() const { return m_firstTaskTime; }
    void SetFirstTaskTime(KLT_U64 v) { m_firstTaskTime = v; }
    KLT_U64 GetLastTaskTime() const { return m_lastTaskTime; }
    void SetLastTaskTime(KLT_U64 v) { m_lastTaskTime = v; }

private:
    KLT_RecordList<KLT_InputStatsTask> m_tasks;
    KLT_RecordList<KLT_InputStatsServer> m_servers;
    KLT_RecordList<KLT_InputStatsShare> m_shares;
    KLT_U32 m_reserved[3] = {};
    KLT_U32 m_totalTasks = 0;
    KLT_U64 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_U64 m_firstTaskTime = 0;
    KLT_U64 m_lastTaskTime = 0;
};
