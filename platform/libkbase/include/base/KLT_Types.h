// Fixed-width types shared by every library of the system.
#pragma once

#include <cinttypes>
#include <cstdint>

using KLT_U8 = std::uint8_t;
using KLT_U16 = std::uint16_t;
using KLT_U32 = std::uint32_t;
using KLT_I32 = std::int32_t;
using KLT_U64 = std::uint64_t;
using KLT_I64 = std::int64_t;

// "No id" / "not found" marker for 32-bit ids, positions and counts.
inline constexpr KLT_U32 KLT_NO_ID = 0xFFFFFFFFu;
// Time-out that waits for ever.
inline constexpr KLT_U32 KLT_INFINITE = 0xFFFFFFFFu;

// Results of the platform waits.
inline constexpr KLT_U32 KLT_WAIT_OK = 1;       // obtained: locked, count taken, signalled
inline constexpr KLT_U32 KLT_WAIT_TIMEOUT = 15; // the time-out passed
inline constexpr KLT_U32 KLT_WAIT_FAILED = 0;   // no platform object, or not allowed

// Levels of the report function.
inline constexpr KLT_U32 KLT_LOG_ERROR = 5;
inline constexpr KLT_U32 KLT_LOG_INFO = 3;
inline constexpr KLT_U32 KLT_LOG_NOTICE = 2;

// 100-ns ticks since 1601-01-01 UTC.
using KLT_AbsTime = std::uint64_t;
inline constexpr KLT_U64 KLT_TICKS_PER_SECOND = 10000000ull;
inline constexpr KLT_U64 KLT_TICKS_PER_DAY = 864000000000ull;

#if defined(__GNUC__)
#define KLT_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KLT_PRINTF_FORMAT(fmt, args)
#endif
