/*
 * Supplies the current time in ticks, which a process-wide override can replace, and converts such
 * times to local calendar time.
 */
#include "KLT_Time.h"

#include <atomic>

namespace {
// Zero means no override, so storing 0 brings the real clock back.
std::atomic<KLT_AbsTime> g_override{0};
}

KLT_AbsTime KLT_GetAbsTime()
{
    KLT_AbsTime fixed = g_override.load(std::memory_order_relaxed);
    if (fixed)
        return fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return KLT_AbsTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

void KLT_SetAbsTimeOverride(KLT_AbsTime time)
{
    g_override.store(time, std::memory_order_relaxed);
}

int KLT_AbsTimeToLocal(KLT_AbsTime time, std::tm *local, KLT_U32 *milliseconds)
{
    // An earlier time would wrap in the unsigned subtraction below.
    if (!local || time < KLT_UNIX_EPOCH_TICKS)
        return 0;
    KLT_U64 since = time - KLT_UNIX_EPOCH_TICKS;
    std::time_t seconds = static_cast<std::time_t>(since / KLT_TICKS_PER_SECOND);
    if (!localtime_r(&seconds, local))
        return 0;
    // 10000 ticks make a millisecond: a remainder of 1230000 gives 123.
    if (milliseconds)
        *milliseconds = static_cast<KLT_U32>(since % KLT_TICKS_PER_SECOND / 10000);
    return 1;
}
