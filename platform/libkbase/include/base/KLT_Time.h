// Absolute time: 100-ns ticks since 1601-01-01 UTC.
#pragma once

#include "KLT_Types.h"

#include <ctime>

// Ticks between 1601-01-01 and 1970-01-01.
inline constexpr KLT_U64 KLT_UNIX_EPOCH_TICKS = 116444736000000000ull;

// The current time, or the time fixed with KLT_SetAbsTimeOverride.
KLT_AbsTime KLT_GetAbsTime();

// Test hook: every later KLT_GetAbsTime (and every "current" date or time text) gives this
// time; 0 returns to the system clock.
void KLT_SetAbsTimeOverride(KLT_AbsTime time);

inline KLT_AbsTime KLT_AbsTimeFromUnix(KLT_I64 seconds, KLT_I64 nanoseconds)
{
    return static_cast<KLT_AbsTime>(static_cast<KLT_I64>(KLT_UNIX_EPOCH_TICKS) + seconds * 10000000ll + nanoseconds / 100);
}

// Broken-down local time of an absolute time (the TZ setting applies) and its milliseconds;
// 0 for a time before 1970 or one the system cannot convert.
int KLT_AbsTimeToLocal(KLT_AbsTime time, std::tm *local, KLT_U32 *milliseconds);
