// Absolute time: 100-ns ticks since 1601-01-01 UTC.
#pragma once

#include "KLT_Types.h"

#include <ctime>

// Ticks between 1601-01-01 and 1970-01-01.
inline constexpr KLT_U64 KLT_UNIX_EPOCH_TICKS = 116444736000000000ull;

KLT_AbsTime KLT_GetAbsTime();

inline KLT_AbsTime KLT_AbsTimeFromUnix(KLT_I64 seconds, KLT_I64 nanoseconds)
{
    return static_cast<KLT_AbsTime>(static_cast<KLT_I64>(KLT_UNIX_EPOCH_TICKS) + seconds * 10000000ll + nanoseconds / 100);
}
