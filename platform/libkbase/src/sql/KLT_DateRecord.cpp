/*
 * Splits a tick count into local date and clock time for whichever of the two records the caller
 * passes; both are zeroed first, so times before the Unix epoch and failed conversions leave
 * zeros.
 */
#include "KLT_DateRecord.h"

#include "KLT_Time.h"

#include <cstring>
#include <ctime>

void KLT_AbsTimeToDateRecord(KLT_AbsTime time, tagKLT_DATE *date, tagKLT_TIME *clock)
{
    if (date)
        std::memset(date, 0, sizeof *date);
    if (clock)
        std::memset(clock, 0, sizeof *clock);
    if (time < KLT_UNIX_EPOCH_TICKS)
        return;
    KLT_U64 since = time - KLT_UNIX_EPOCH_TICKS;
    std::time_t seconds = static_cast<std::time_t>(since / KLT_TICKS_PER_SECOND);
    std::tm tm{};
    if (!localtime_r(&seconds, &tm))
        return;
    if (date) {
        // The C library counts years from 1900 and months from 0.
        date->year = static_cast<KLT_U16>(tm.tm_year + 1900);
        date->month = static_cast<KLT_U8>(tm.tm_mon + 1);
        date->day = static_cast<KLT_U8>(tm.tm_mday);
        date->weekDay = static_cast<KLT_U8>(tm.tm_wday);
    }
    if (clock) {
        clock->hour = static_cast<KLT_U8>(tm.tm_hour);
        clock->minute = static_cast<KLT_U8>(tm.tm_min);
        clock->second = static_cast<KLT_U8>(tm.tm_sec);
        // The ticks left below a full second, 10000 to the millisecond: 1230000 give 123.
        clock->milliseconds = static_cast<KLT_U16>(since % KLT_TICKS_PER_SECOND / 10000);
    }
}
