// The platform's 8-byte date and time records, and their conversion from absolute time.
#pragma once

#include "KLT_Types.h"

struct tagKLT_DATE
{
    KLT_U16 year;    // e.g. 2026
    KLT_U8 month;    // 1-12
    KLT_U8 day;      // 1-31
    KLT_U8 weekDay;  // 0 Sunday - 6 Saturday
    KLT_U8 reserved[3];
};

struct tagKLT_TIME
{
    KLT_U8 hour;   // 0-23
    KLT_U8 minute; // 0-59
    KLT_U8 second; // 0-60
    KLT_U8 reserved1;
    KLT_U16 milliseconds;
    KLT_U16 reserved2;
};

static_assert(sizeof(tagKLT_DATE) == 8 && sizeof(tagKLT_TIME) == 8, "date and time records are 8 bytes");

// Local date and time of an absolute time (100-ns ticks since 1601); both zero for 0.
void KLT_AbsTimeToDateRecord(KLT_AbsTime time, tagKLT_DATE *date, tagKLT_TIME *clock);
