/*
 * Turns time stamps into local calendar fields and measures ages in calendar days. Ticks become
 * Unix seconds, then local fields, then a day number, and an age is the difference of two day
 * numbers.
 */
#include "KLT_RuleTime.h"

#include "KLT_Time.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<KLT_AbsTime> g_fixedNow{0};

KLT_I64 FloorDiv(KLT_I64 a, KLT_I64 b)
{
    // Division truncates toward zero, so -1 / 10 gives 0; the correction makes it -1, which keeps
    // times before 1970 in the right second.
    KLT_I64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace

KLT_I64 VRM_DayNumber(int year, int month, int day)
{
    // Days from civil (H. Hinnant's algorithm).
    KLT_I64 y = year - (month <= 2 ? 1 : 0);
    KLT_I64 era = FloorDiv(y, 400);
    KLT_I64 yoe = y - era * 400;
    // Months count from March, which puts the leap day last: 1970-01-01 has y 1969, mp 10, doy
    // 306, and ends as day 0.
    KLT_I64 mp = (month + 9) % 12;
    KLT_I64 doy = (153 * mp + 2) / 5 + day - 1;
    KLT_I64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void VRM_GetLocalTime(KLT_AbsTime stamp, tagKLT_LOCAL_TIME *out)
{
    KLT_I64 ticks = static_cast<KLT_I64>(stamp) - static_cast<KLT_I64>(KLT_UNIX_EPOCH_TICKS);
    time_t seconds = static_cast<time_t>(FloorDiv(ticks, static_cast<KLT_I64>(KLT_TICKS_PER_SECOND)));
    struct tm tm{};
    if (!localtime_r(&seconds, &tm)) {
        *out = tagKLT_LOCAL_TIME{};
        out->year = 1970;
        out->month = 1;
        out->day = 1;
        out->weekDay = 3;
        return;
    }
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    // Monday is 0 here, while tm_wday has Sunday as 0.
    out->weekDay = (tm.tm_wday + 6) % 7;
    out->dayNumber = VRM_DayNumber(out->year, out->month, out->day);
}

KLT_AbsTime VRM_GetRuleNow()
{
    // Zero means that no time is fixed.
    KLT_AbsTime fixed = g_fixedNow.load(std::memory_order_relaxed);
    return fixed ? fixed : KLT_GetAbsTime();
}

void VRM_SetRuleNow(KLT_AbsTime now) { g_fixedNow.store(now, std::memory_order_relaxed); }

KLT_I64 VRM_GetAgeDays(KLT_AbsTime stamp, KLT_AbsTime now)
{
    // Midnights count, not hours: 23:59 to 00:01 is one day, and a stamp later than now gives a
    // negative age or 0.
    tagKLT_LOCAL_TIME a, b;
    VRM_GetLocalTime(stamp, &a);
    VRM_GetLocalTime(now, &b);
    return b.dayNumber - a.dayNumber;
}
