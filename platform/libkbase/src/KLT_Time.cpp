/*
 * Reads the system's real-time clock and returns it as a KLT_AbsTime.
 */
#include "KLT_Time.h"

KLT_AbsTime KLT_GetAbsTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return KLT_AbsTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}
