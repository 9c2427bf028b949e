// Disk-space monitors: a watched path, its last measurement, error counting and the actions
// that fire on a space condition. A monitor action that runs a command keeps the program and
// its arguments as a command line; it is started from an argument vector, never by a shell.
#pragma once

#include "KLT_List.h"
#include "KLT_Sync.h"
#include "VRM_RecordFields.h"

class KLT_ConfigObj;

class KLT_SpaceMonAction : public KLT_Object
{
public:
    KLT_SpaceMonAction() { m_nValid = 1; }

    int IsTriggered() const { return m_Triggered; }
    void SetTriggered(int triggered) { m_Triggered = triggered; }
    void AddTrigger() { ++m_TriggerCount; }

    template <class V> void VisitFields(V &v)
    {
        v("ActionId", m_ActionId);
        v("Triggered", m_Triggered);
        v("TriggerTime", m_TriggerTime);
        v("TriggerCount", m_TriggerCount);
        v("CondType", m_CondType);
        v("CondValue", m_CondValue);
        v("CondUnits", m_CondUnits);
        v("RepStatus", m_RepStatus);
        v("RepStatusString", m_RepStatusString);
        v("SendEmail", m_SendEmail);
        v("EmailFormat", m_EmailFormat);
        v("EmailAddress", m_EmailAddress);
        v("ExecuteCommand", m_ExecuteCommand);
        v("CommandType", m_CommandType);
        v("CommandName", m_CommandName);
        v("RepeatAction", m_RepeatAction);
        v("RepeatTimeValue", m_RepeatTimeValue);
        v("RepeatTimeUnits", m_RepeatTimeUnits);
    }

    VRM_VALUE(KLT_U32, ActionId)
private:
    int m_Triggered = 0;
    VRM_VALUE(KLT_U64, TriggerTime)
    VRM_VALUE(KLT_U32, TriggerCount)
    VRM_VALUE(KLT_U32, CondType)
    VRM_VALUE(KLT_U32, CondValue)
    VRM_VALUE(KLT_U32, CondUnits)
    VRM_VALUE(KLT_U32, RepStatus)
    VRM_TEXT(RepStatusString, 260)
    VRM_VALUE(int, SendEmail)
    VRM_VALUE(KLT_U32, EmailFormat)
    VRM_TEXT(EmailAddress, 260)
    VRM_VALUE(int, ExecuteCommand)
    VRM_VALUE(KLT_U32, CommandType)
    VRM_TEXT(CommandName, 260)
    VRM_VALUE(int, RepeatAction)
    VRM_VALUE(KLT_U32, RepeatTimeValue)
    VRM_VALUE(KLT_U32, RepeatTimeUnits)
};

class KLT_SpaceMon : public KLT_Object
{
public:
    KLT_SpaceMon() { m_nValid = 1; }
    ~KLT_SpaceMon() override { ClearActions(); }
    KLT_SpaceMon(const KLT_SpaceMon &other);
    KLT_SpaceMon &operator=(const KLT_SpaceMon &other);

    int IsEnabled() const { return m_Enabled; }
    void SetEnabled(int enabled) { m_Enabled = enabled; }
    void AddError() { ++m_ErrorCount; }

    KLT_List<KLT_SpaceMonAction *> *GetActionList() { return &m_actions; }
    const KLT_List<KLT_SpaceMonAction *> *GetActionList() const { return &m_actions; }
    KLT_U32 GetActionCount() const { return m_actions.Count(); }
    int GetAction(KLT_U32 id, KLT_SpaceMonAction **out) const
    {
        auto *it = m_actions.GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    // Adds a copy of the action with the next id (stored in the copy and *id).
    int AddAction(const KLT_SpaceMonAction &action, KLT_U32 *id);
    int DeleteAction(KLT_U32 id);
    void ClearActions();

    // The flag asks for the measured state (status, times, space, errors) as well.
    int Serialize(KLT_ConfigObj *obj, int with_state = 1) const;
    int Deserialize(KLT_ConfigObj *obj, int with_state = 1);

    template <class V> void VisitSettings(V &v)
    {
        v("MonitorId", m_MonitorId);
        v("Enabled", m_Enabled);
        v("Path", m_Path);
        v("Frequency", m_Frequency);
        v("AutoDisable", m_AutoDisable);
        v("MaxErrorCount", m_MaxErrorCount);
        v("ReadOnly", m_ReadOnly);
    }
    template <class V> void VisitState(V &v)
    {
        v("Status", m_Status);
        v("RepStatus", m_RepStatus);
        v("StatusString", m_StatusString);
        v("UpdateTime", m_UpdateTime);
        v("TotalDiskSpace", m_TotalDiskSpace);
        v("FreeDiskSpace", m_FreeDiskSpace);
        v("FreeSpacePercent", m_FreeSpacePercent);
        v("ErrorCount", m_ErrorCount);
    }
    template <class V> void VisitFields(V &v)
    {
        VisitSettings(v);
        VisitState(v);
    }

    VRM_VALUE(KLT_U32, MonitorId)
private:
    int m_Enabled = 0;
    VRM_TEXT(Path, 260)
    VRM_VALUE(KLT_U32, Frequency)
    VRM_VALUE(int, AutoDisable)
    VRM_VALUE(KLT_U32, MaxErrorCount)
    KLT_U32 m_reserved = 0;
    VRM_VALUE(KLT_U32, Status)
    VRM_VALUE(KLT_U32, RepStatus)
    VRM_TEXT(StatusString, 260)
    VRM_VALUE(KLT_U64, UpdateTime)
    VRM_VALUE(KLT_U64, TotalDiskSpace)
    VRM_VALUE(KLT_U64, FreeDiskSpace)
    VRM_VALUE(double, FreeSpacePercent)
    VRM_VALUE(KLT_U32, ErrorCount)
    VRM_VALUE(int, ReadOnly)
    KLT_List<KLT_SpaceMonAction *> m_actions{1};
};

// Space monitors, one item per monitor with its id and name (its path). Owns its monitors.
// The ready event is the list's own: the list is not copyable (SetContent copies the monitors).
class KLT_SpaceMonList : public KLT_List<KLT_SpaceMon *>
{
public:
    KLT_SpaceMonList() : KLT_List<KLT_SpaceMon *>(1), m_ready(1, 0) { m_nValid = m_ready.IsValid(); }
    ~KLT_SpaceMonList() override { ClearAll(); }
    KLT_SpaceMonList(const KLT_SpaceMonList &) = delete;
    KLT_SpaceMonList &operator=(const KLT_SpaceMonList &) = delete;

    int GetMonitor(const char *name, KLT_SpaceMon **out) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int GetMonitor(KLT_U32 id, KLT_SpaceMon **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int IsMonitorExists(const char *name) const { return GetListItem(name) ? 1 : 0; }

    KLT_U32 GetMonitorsStatus() const { return m_monitorsStatus; }
    void SetMonitorsStatus(KLT_U32 status) { m_monitorsStatus = status; }
    void UpdateMonitorsStatus() { ++m_monitorsStatus; }
    KLT_Event *GetReady() { return &m_ready; }

    // Adds a copy of the monitor named name (its path when null) with the next id.
    int AddMonitor(const KLT_SpaceMon &monitor, const char *name, KLT_U32 *id);
    void ClearAll();
    int SetContent(const KLT_SpaceMonList *other);
    int Serialize(KLT_ConfigObj *obj, int with_state = 1) const;
    int Deserialize(KLT_ConfigObj *obj, int with_state = 1);

private:
    KLT_U32 m_reserved = 0;
    KLT_U32 m_monitorsStatus = 0;
    KLT_Event m_ready;
};
