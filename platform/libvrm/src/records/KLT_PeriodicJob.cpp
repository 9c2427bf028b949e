/*
 * Works out how long a periodic job still has to wait, and stores jobs and the list that owns
 * them. A job runs either at a fixed interval after its last start or at a local time of day,
 * daily or weekly. CalcTimeLeft compares that schedule with m_lastStart, giving 0 ticks left for a
 * job that is due or overdue. Its return value is separate and tells whether the job has a usable
 * schedule at all.
 */
#include "KLT_PeriodicJob.h"
#include "KLT_RecordList.h"

#include "KLT_Time.h"
#include "VRM_FieldIo.h"

#include <cstdio>
#include <ctime>
#include <new>

namespace {

constexpr KLT_U64 kTicksPerSecond = KLT_TICKS_PER_SECOND;

// Accepts hours and minutes with optional seconds. For "9:05:30" the first scan stops at position
// 4, where the colon leads to the second scan, which ends at 7. Results are written only for a
// valid time.
bool ParseTimeOfDay(const char *text, int *hour, int *minute, int *second)
{
    int h = 0, m = 0, s = 0, used = 0;
    if (std::sscanf(text, "%2d:%2d%n", &h, &m, &used) != 2)
        return false;
    if (text[used] == ':') {
        int more = 0;
        if (std::sscanf(text + used, ":%2d%n", &s, &more) != 1)
            return false;
        used += more;
    }
    // Text must end where the scan did, so "12:345" fails: two minute digits are taken and the 5
    // is left over.
    if (text[used] != 0 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    *hour = h;
    *minute = m;
    *second = s;
    return true;
}

// The subtraction is signed so that a moment before 1970 turns negative instead of wrapping to a
// huge value.
time_t ToUnix(KLT_AbsTime t) { return static_cast<time_t>((static_cast<KLT_I64>(t) - static_cast<KLT_I64>(KLT_UNIX_EPOCH_TICKS)) / static_cast<KLT_I64>(kTicksPerSecond)); }

KLT_AbsTime FromUnix(time_t t) { return KLT_AbsTimeFromUnix(static_cast<KLT_I64>(t), 0); }

// The moment at the given local time of the day that lies day_offset days after the local day
// of base. mktime settles skipped or repeated hours of daylight-saving changes.
KLT_AbsTime LocalMoment(time_t base, int day_offset, int hour, int minute, int second)
{
    struct tm tm_local;
    localtime_r(&base, &tm_local);
    // The day may leave the month's range, since mktime normalizes it: 2 March with an offset of
    // -5 gives day -3, which becomes 25 February in a common year. Counting calendar days also
    // keeps the time of day right when a day has 23 or 25 hours.
    tm_local.tm_mday += day_offset;
    tm_local.tm_hour = hour;
    tm_local.tm_min = minute;
    tm_local.tm_sec = second;
    tm_local.tm_isdst = -1;
    return FromUnix(mktime(&tm_local));
}

int LocalWeekday(time_t t)
{
    struct tm tm_local;
    localtime_r(&t, &tm_local);
    return tm_local.tm_wday;
}

} // namespace

int KLT_PeriodicJob::CalcTimeLeft(KLT_U64 *left) const { return CalcTimeLeft(KLT_GetAbsTime(), left); }

int KLT_PeriodicJob::CalcTimeLeft(KLT_AbsTime now, KLT_U64 *left) const
{
    // A result of 0 means that no waiting time exists and *left is not set; a job that is due
    // returns 1 with *left at 0.
    if (!left || !m_Enabled)
        return 0;
    if (m_StartNow) {
        *left = 0;
        return 1;
    }
    if (m_StartMode == 0) {
        static constexpr KLT_U64 kUnitSeconds[] = {60, 3600, 86400, 7 * 86400};
        // The unit indexes the table above, so it must be 3 at most. A count of 0 would make the
        // job due all the time.
        if (m_TimeUnits > 3 || m_TimeValue == 0)
            return 0;
        // An interval job that has never started is due at once.
        if (m_lastStart == 0) {
            *left = 0;
            return 1;
        }
        // With unit 1 and value 2 the interval is 7200 seconds: a start at 10:00 makes the next
        // one due at 12:00, so at 11:30 half an hour is left.
        KLT_U64 next = m_lastStart + static_cast<KLT_U64>(m_TimeValue) * kUnitSeconds[m_TimeUnits] * kTicksPerSecond;
        *left = next > now ? next - now : 0;
        return 1;
    }
    if (m_StartMode != 1 && m_StartMode != 2)
        return 0;
    // Days count from 0 for Sunday, to match tm_wday.
    if (m_StartMode == 2 && m_DayOfWeek > 6)
        return 0;
    int hour = 0, minute = 0, second = 0;
    if (!ParseTimeOfDay(m_TimeOfDay, &hour, &minute, &second))
        return 0;

    // Latest scheduled moment at or before now, and the first one after it.
    time_t now_unix = ToUnix(now);
    int step = m_StartMode == 1 ? 1 : 7;
    int back = 0;
    // Days since the chosen weekday, with 7 added to avoid a negative remainder. On a Wednesday
    // (3) with Friday (5) chosen, (3 - 5 + 7) % 7 = 5 days back, and the next Friday is -5 + 7 = 2
    // days ahead.
    if (m_StartMode == 2)
        back = (LocalWeekday(now_unix) - static_cast<int>(m_DayOfWeek) + 7) % 7;
    KLT_AbsTime due = LocalMoment(now_unix, -back, hour, minute, second);
    // The chosen day can be today with the time still to come, and then the latest moment lies one
    // step earlier.
    if (due > now)
        due = LocalMoment(now_unix, -back - step, hour, minute, second);
    KLT_AbsTime next = LocalMoment(now_unix, -back, hour, minute, second);
    if (next <= now)
        next = LocalMoment(now_unix, -back + step, hour, minute, second);

    // The job ran for the latest scheduled moment when it started at or after it, or on the
    // same local day at or after the scheduled time of day: a repeated hour (a moment that a
    // daylight-saving change makes happen twice) starts the job once.
    if (m_lastStart != 0 && due > m_lastStart) {
        time_t last_unix = ToUnix(m_lastStart), due_unix = ToUnix(due);
        struct tm last_tm, due_tm;
        localtime_r(&last_unix, &last_tm);
        localtime_r(&due_unix, &due_tm);
        bool same_day = last_tm.tm_year == due_tm.tm_year && last_tm.tm_yday == due_tm.tm_yday;
        int last_seconds = last_tm.tm_hour * 3600 + last_tm.tm_min * 60 + last_tm.tm_sec;
        // For a 02:30 job the limit is 2 * 3600 + 30 * 60 = 9000 seconds, so a start at the first
        // 02:30 also covers the second one.
        if (!(same_day && last_seconds >= hour * 3600 + minute * 60 + second)) {
            *left = 0;
            return 1;
        }
    }
    *left = next > now ? next - now : 0;
    return 1;
}

int KLT_PeriodicJob::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    auto &self = const_cast<KLT_PeriodicJob &>(*this);
    if (!VRM_WriteFields(self, obj))
        return 0;
    KLT_ConfigObj *commands = obj->AddConfigObj("ScheduledCommands");
    if (!commands)
        return 0;
    for (auto *it = m_commands.GetHead(); it; it = it->next)
        if (!commands->AddField("CommandId", it->GetValue(), 0))
            return 0;
    return 1;
}

int KLT_PeriodicJob::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The job is read into a new object, so input without "ScheduledCommands" does not keep this
    // job's old commands, and a failed read changes nothing.
    KLT_PeriodicJob read;
    if (!VRM_ReadFields(read, obj))
        return 0;
    KLT_ConfigObj *commands = nullptr;
    if (obj->GetConfigObj("ScheduledCommands", &commands)) {
        for (KLT_Field *f = commands->GetHead(); f; f = f->GetNext()) {
            KLT_U32 id = 0;
            // Each plain field is read as a command id whatever its name; a nested object or a
            // text that is no number fails the load.
            if (f->IsConfigObj() || !VRM_ParseU32(f->GetValue(), &id) || !read.AddCommand(id))
                return 0;
        }
    }
    *this = read;
    return 1;
}

int KLT_PeriodicJobs::AddJob(const KLT_PeriodicJob &job, KLT_U32 *id)
{
    // Jobs are looked up by name, so an empty or repeated name is refused.
    if (!job.GetJobName()[0] || IsJobExists(job.GetJobName()))
        return 0;
    KLT_U32 new_id = KLT_NO_ID;
    KLT_PeriodicJob *copy = KLT_AddRecordCopy<KLT_PeriodicJob>(*this, job, job.GetJobName(), &new_id);
    if (!copy)
        return 0;
    copy->SetJobId(new_id);
    if (id)
        *id = new_id;
    return 1;
}

int KLT_PeriodicJobs::ClearAll()
{
    KLT_DeleteRecords(*this);
    return 1;
}

int KLT_PeriodicJobs::SetContent(const KLT_PeriodicJobs *other)
{
    if (other == this)
        return 1;
    ClearAll();
    if (!other)
        return 1;
    m_reserved = other->m_reserved;
    for (Item *it = other->GetHead(); it; it = it->next) {
        auto *copy = new (std::nothrow) KLT_PeriodicJob(*it->GetValue());
        if (!copy || !AddItemToTail(copy, it->GetName() ? it->GetName() : "", it->GetId())) {
            delete copy;
            ClearAll();
            return 0;
        }
    }
    // Keeps the copy from giving out an id that the source had already used and deleted.
    SetNextItemId(other->GetNextItemId());
    return 1;
}

int KLT_PeriodicJobs::Serialize(KLT_ConfigObj *obj) const
{
    // The next id is kept, so that no program gives a deleted job's id to another.
    if (!obj || !obj->AddField("NextJobId", GetNextItemId(), 0))
        return 0;
    for (Item *it = GetHead(); it; it = it->next) {
        KLT_ConfigObj *child = obj->AddConfigObj("PeriodicJob");
        if (!child || !it->GetValue()->Serialize(child))
            return 0;
    }
    return 1;
}

int KLT_PeriodicJobs::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The list is emptied first, so a failed load ends with no jobs instead of the earlier ones.
    ClearAll();
    KLT_U32 next = GetFirstItemId();
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *job = new (std::nothrow) KLT_PeriodicJob;
        // The job enters the list as the last step, so on failure it can be deleted here without
        // ClearAll deleting it again.
        bool ok = job && job->Deserialize(static_cast<KLT_ConfigObj *>(f)) && job->GetJobName()[0] &&
                  job->GetJobId() != KLT_NO_ID && !GetListItem(job->GetJobId()) && !IsJobExists(job->GetJobName()) &&
                  AddItemToTail(job, job->GetJobName(), job->GetJobId());
        if (!ok) {
            delete job;
            ClearAll();
            return 0;
        }
        if (job->GetJobId() >= next)
            next = job->GetJobId() + 1;
    }
    // The saved next id counts only if it is higher than the one after the largest job id: with
    // job 4 as the highest, a saved 9 is used, but a saved 2 gives 5.
    KLT_U32 stored = 0;
    if (obj->GetField("NextJobId", &stored) && stored > next)
        next = stored;
    SetNextItemId(next);
    return 1;
}
