// Time left until a periodic job's next start, with a given "now" and a chosen time zone.
#include "KLT_PeriodicJob.h"
#include "KLT_Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Lengths of elapsed time; across a clock change a calendar day is not kDay long.
constexpr KLT_U64 kMinute = 60ull * KLT_TICKS_PER_SECOND;
constexpr KLT_U64 kHour = 60 * kMinute;
constexpr KLT_U64 kDay = 24 * kHour;

// Local wall-clock time in the current time zone, as ticks.
KLT_AbsTime Local(int year, int month, int day, int hour, int minute)
{
    // mktime reads the zone set by the fixture. It counts years from 1900 and months from 0, hence
    // the two subtractions.
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // Lets mktime find out whether summer time applies; with 0, a time in July would come out an
    // hour late.
    t.tm_isdst = -1;
    return KLT_AbsTimeFromUnix(static_cast<KLT_I64>(mktime(&t)), 0);
}

// Sets a zone with summer time for each test and puts the old one back, so the results do not
// depend on the machine's setting.
class PeriodicJobTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        // Remembered apart from the text, because an unset TZ and an empty one mean different
        // zones.
        m_hadTz = tz != nullptr;
        // Copied now, as the pointer from getenv may no longer be valid after the setenv below.
        if (tz)
            m_tz = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool m_hadTz = false;
    std::string m_tz;
};

// Builds an enabled job with a daily (1) or weekly (2) start. Days run from 0 to 6, with 2 for
// Tuesday and 4 for Thursday.
KLT_PeriodicJob Job(KLT_U32 mode, const char *time_of_day, KLT_U32 day = 0)
{
    KLT_PeriodicJob job;
    job.SetEnabled(1);
    job.SetStartMode(mode);
    job.SetTimeOfDay(time_of_day);
    job.SetDayOfWeek(day);
    return job;
}

TEST_F(PeriodicJobTime, TimeLeftBySchedule)
{
    const KLT_AbsTime now = Local(2026, 3, 10, 14, 0); // a Tuesday
    struct Case
    {
        const char *what;
        KLT_PeriodicJob job;
        KLT_AbsTime last_start;
        KLT_U64 left;
    };
    // Unit 0 counts minutes and unit 2 days: 90 in unit 0, started 30 minutes ago, leaves 60
    // minutes.
    KLT_PeriodicJob every_90_minutes;
    every_90_minutes.SetEnabled(1);
    every_90_minutes.SetTimeUnits(0);
    every_90_minutes.SetTimeValue(90);
    KLT_PeriodicJob every_2_days = every_90_minutes;
    every_2_days.SetTimeUnits(2);
    every_2_days.SetTimeValue(2);
    // From 14:00, the next 09:15 is 10 hours to midnight plus 9:15, so 19:15. Thursday 08:00 is
    // two days less six hours, so 1 day and 18 hours. A daily start missed today is due at once. A
    // job that has never started is due at once with an interval, but a weekly one waits for its
    // next day.
    const Case cases[] = {
        {"interval, started 30 minutes ago", every_90_minutes, now - 30 * kMinute, 60 * kMinute},
        {"interval, overdue", every_90_minutes, now - 5 * kHour, 0},
        {"interval, never started", every_90_minutes, 0, 0},
        {"interval in days", every_2_days, now - kDay, kDay},
        {"daily, later today", Job(1, "18:30"), now - kHour, 4 * kHour + 30 * kMinute},
        {"daily, already ran today", Job(1, "09:15"), Local(2026, 3, 10, 9, 15), 19 * kHour + 15 * kMinute},
        {"daily, missed today", Job(1, "09:15"), Local(2026, 3, 9, 9, 15), 0},
        {"daily, seconds", Job(1, "14:00:30"), now - kMinute, 30 * KLT_TICKS_PER_SECOND},
        {"weekly, Thursday", Job(2, "08:00", 4), now - kHour, 1 * kDay + 18 * kHour},
        {"weekly, Tuesday already ran", Job(2, "13:00", 2), Local(2026, 3, 10, 13, 0), 7 * kDay - kHour},
        {"weekly, never started", Job(2, "13:00", 2), 0, 7 * kDay - kHour},
    };
    for (const Case &c : cases) {
        KLT_PeriodicJob job = c.job;
        job.SetLastStartTime(c.last_start);
        // A value no case expects, so a result of 0 must have been written by CalcTimeLeft.
        KLT_U64 left = 12345;
        ASSERT_TRUE(job.CalcTimeLeft(now, &left)) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(job.IsReady(now), c.left == 0 ? 1 : 0) << c.what;
    }
}

TEST_F(PeriodicJobTime, InvalidOrDisabledSchedulesFail)
{
    const KLT_AbsTime now = Local(2026, 3, 10, 14, 0);
    KLT_PeriodicJob disabled = Job(1, "10:00");
    disabled.SetEnabled(0);
    // No time value is set, so the interval has no length.
    KLT_PeriodicJob zero_interval;
    zero_interval.SetEnabled(1);
    KLT_PeriodicJob bad_unit = zero_interval;
    bad_unit.SetTimeValue(1);
    bad_unit.SetTimeUnits(9);
    // The times fail for an hour above 23, missing minutes and a trailing character; then come a
    // day above 6 and an unknown mode.
    const KLT_PeriodicJob cases[] = {disabled, zero_interval, bad_unit, Job(1, "25:00"), Job(1, "10"), Job(1, "10:00x"),
                                     Job(2, "10:00", 7), Job(5, "10:00")};
    for (const KLT_PeriodicJob &job : cases) {
        KLT_U64 left = 99;
        EXPECT_FALSE(job.CalcTimeLeft(now, &left)) << job.GetTimeOfDay() << " mode " << job.GetStartMode();
        EXPECT_EQ(job.IsReady(now), 0);
    }
    // Start-now overrides the schedule: the job is ready although it has just started and 10:00
    // has passed.
    KLT_PeriodicJob start_now = disabled;
    start_now.SetEnabled(1);
    start_now.SetStartNow(1);
    start_now.SetLastStartTime(now);
    EXPECT_EQ(start_now.IsReady(now), 1);
}

TEST_F(PeriodicJobTime, DaylightSavingChangesKeepTheWallClockHour)
{
    // Europe/Berlin moves from 02:00 to 03:00 on 2026-03-29 and back on 2026-10-25.
    KLT_PeriodicJob daily = Job(1, "09:00");
    daily.SetLastStartTime(Local(2026, 3, 28, 9, 0));
    KLT_U64 left = 0;
    ASSERT_TRUE(daily.CalcTimeLeft(Local(2026, 3, 28, 10, 0), &left));
    // From 10:00 to 09:00 the clock shows 23 hours, of which one is skipped. In October one is
    // added to the 23 instead.
    EXPECT_EQ(left, 22 * kHour) << "the night is an hour shorter";
    daily.SetLastStartTime(Local(2026, 10, 24, 9, 0));
    ASSERT_TRUE(daily.CalcTimeLeft(Local(2026, 10, 24, 10, 0), &left));
    EXPECT_EQ(left, 24 * kHour) << "the night is an hour longer";

    // A time that the change skips runs at the first valid time after it, once.
    KLT_PeriodicJob skipped = Job(1, "02:30");
    skipped.SetLastStartTime(Local(2026, 3, 28, 2, 30));
    ASSERT_TRUE(skipped.CalcTimeLeft(Local(2026, 3, 29, 1, 0), &left));
    // The clock reaches 02:00 after one hour and jumps to 03:00; the remaining 30 minutes lead to
    // 03:30.
    EXPECT_EQ(left, kHour + 30 * kMinute) << "01:00 CET to 03:30 CEST";
    KLT_AbsTime ran = Local(2026, 3, 29, 1, 0) + left;
    skipped.SetLastStartTime(ran);
    ASSERT_TRUE(skipped.CalcTimeLeft(ran + kMinute, &left));
    // The next start is 02:30 on the following day, almost 23 hours away; a second start on the
    // same day would give far less.
    EXPECT_GT(left, 20 * kHour);

    // A repeated hour starts the job once, whichever of the two 02:30 it ran at.
    KLT_PeriodicJob repeated = Job(1, "02:30");
    const KLT_AbsTime midnight = Local(2026, 10, 25, 0, 0);
    // Added up from midnight as elapsed time, because Local cannot say which of the two 02:30 is
    // meant.
    const KLT_AbsTime first = midnight + 2 * kHour + 30 * kMinute; // 02:30 CEST
    const KLT_AbsTime second = first + kHour;                     // 02:30 CET
    for (KLT_AbsTime ran_at : {first, second}) {
        repeated.SetLastStartTime(ran_at);
        for (KLT_AbsTime now : {first + kMinute, second + kMinute, midnight + 12 * kHour}) {
            // Leaves out the pair in which the job would have run after "now": ran at the second
            // 02:30, asked at 02:31 before the clock went back.
            if (now <= ran_at)
                continue;
            ASSERT_TRUE(repeated.CalcTimeLeft(now, &left));
            EXPECT_GT(left, 0u) << "ran at " << ran_at << ", now " << now;
        }
    }
    repeated.SetLastStartTime(Local(2026, 10, 24, 2, 30));
    ASSERT_TRUE(repeated.CalcTimeLeft(first + kMinute, &left));
    // The last start was the day before, so the first 02:30 already makes the job due.
    EXPECT_EQ(left, 0u) << "not yet run on the day of the change";
}

} // namespace
