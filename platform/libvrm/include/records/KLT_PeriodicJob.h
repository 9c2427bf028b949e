// Periodic jobs: a schedule and the ids of the commands that it starts.
//
// Schedule (start mode):
//   0  every TimeValue TimeUnits (0 minutes, 1 hours, 2 days, 3 weeks) after the last start;
//   1  every day at TimeOfDay ("HH:MM" or "HH:MM:SS", local time);
//   2  every week on DayOfWeek (0 Sunday .. 6 Saturday) at TimeOfDay.
// A job is due when a scheduled moment has passed since its last start (or since the schedule
// was set, for a job that never ran); a job whose start-now flag is set is due at once. Times
// are computed in local time, so a daily job keeps its hour across daylight-saving changes; a
// moment that a change skips is taken as the first valid time after it, and a repeated hour
// starts the job once.
#pragma once

#include "KLT_List.h"
#include "VRM_RecordFields.h"

class KLT_ConfigObj;

class KLT_PeriodicJob : public KLT_Object
{
public:
    KLT_PeriodicJob() { m_nValid = 1; }
    // Copies keep scheduled commands of their own.
    KLT_PeriodicJob(const KLT_PeriodicJob &) = default;
    KLT_PeriodicJob &operator=(const KLT_PeriodicJob &) = default;

    int IsEnabled() const { return m_Enabled; }
    void SetEnabled(int enabled) { m_Enabled = enabled; }
    int IsRunning() const { return m_Running; }
    void SetRunning(int running) { m_Running = running; }

    KLT_List<KLT_U32> *GetScheduledCommands() { return &m_commands; }
    const KLT_List<KLT_U32> *GetScheduledCommands() const { return &m_commands; }

    int IsCommandScheduled(KLT_U32 command_id) const
    {
        auto *it = m_commands.GetListItem(command_id);
        return it && it->GetValue() == command_id ? 1 : 0;
    }
    int AddCommand(KLT_U32 command_id)
    {
        if (IsCommandScheduled(command_id))
            return 1;
        return m_commands.AddItemToTail(command_id, command_id);
    }
    int DeleteCommand(KLT_U32 command_id)
    {
        m_commands.DeleteItem(command_id);
        return 1;
    }
    int DeleteAllCommands() { return m_commands.Clear(); }

    // Time left until the next start, in 100-ns ticks (0 when due). 0 when the job is
    // disabled or its schedule is invalid. The form with a time uses it as "now".
    int CalcTimeLeft(KLT_U64 *left) const;
    int CalcTimeLeft(KLT_AbsTime now, KLT_U64 *left) const;
    int IsReady() const
    {
        KLT_U64 left = 0;
        return CalcTimeLeft(&left) && left == 0 ? 1 : 0;
    }
    int IsReady(KLT_AbsTime now) const
    {
        KLT_U64 left = 0;
        return CalcTimeLeft(now, &left) && left == 0 ? 1 : 0;
    }

    // Last start of the job (or the moment its schedule was set); 0 never.
    KLT_AbsTime GetLastStartTime() const { return m_lastStart; }
    void SetLastStartTime(KLT_AbsTime time) { m_lastStart = time; }

    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

    template <class V> void VisitFields(V &v)
    {
        v("Enabled", m_Enabled);
        v("Running", m_Running);
        v("StartNow", m_StartNow);
        v("JobId", m_JobId);
        v("JobName", m_JobName);
        v("TimeUnits", m_TimeUnits);
        v("TimeValue", m_TimeValue);
        v("DayOfWeek", m_DayOfWeek);
        v("TimeOfDay", m_TimeOfDay);
        v("StartMode", m_StartMode);
        v("LastStartTime", m_lastStart);
    }

private:
    int m_Enabled = 0;
    int m_Running = 0;
    VRM_VALUE(int, StartNow)
    VRM_VALUE(KLT_U32, JobId)
    VRM_TEXT(JobName, 260)
    VRM_VALUE(KLT_U32, TimeUnits)
    VRM_VALUE(KLT_U32, TimeValue)
    VRM_VALUE(KLT_U32, DayOfWeek)
    VRM_TEXT(TimeOfDay, 260)
    VRM_VALUE(KLT_U32, StartMode)
    KLT_U64 m_lastStart = 0;
    KLT_List<KLT_U32> m_commands{0};
};

// Periodic jobs, one item per job with its id and name. Owns its jobs; deep copies.
class KLT_PeriodicJobs : public KLT_List<KLT_PeriodicJob *>
{
public:
    KLT_PeriodicJobs() : KLT_List<KLT_PeriodicJob *>(1) { m_nValid = 1; }
    ~KLT_PeriodicJobs() override { ClearAll(); }
    KLT_PeriodicJobs(const KLT_PeriodicJobs &other) : KLT_List<KLT_PeriodicJob *>(1) { SetContent(&other); }
    KLT_PeriodicJobs &operator=(const KLT_PeriodicJobs &other)
    {
        if (this != &other)
            SetContent(&other);
        return *this;
    }

    int GetJob(const char *name, KLT_PeriodicJob **out) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int GetJob(KLT_U32 id, KLT_PeriodicJob **out) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *out = it->GetValue();
        return 1;
    }
    int IsJobExists(const char *name) const { return GetListItem(name) ? 1 : 0; }

    // Adds a copy of the job under its name with the next id (stored in the copy and *id).
    // 0 for an empty or existing name or exhausted memory.
    int AddJob(const KLT_PeriodicJob &job, KLT_U32 *id);
    int ClearAll();
    int SetContent(const KLT_PeriodicJobs *other);
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

private:
    KLT_U32 m_reserved = 0;
};
