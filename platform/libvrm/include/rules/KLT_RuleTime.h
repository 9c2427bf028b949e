// Calendar facts of file stamps as the search rules and the classifier read them: the local
// date and time of a stamp, and its age in calendar days before a reference "now".
//
// Rules and the classifier take "now" from VRM_GetRuleNow, so that a category name and the
// rule built from it agree; tests fix it with VRM_SetRuleNow.
#pragma once

#include "KLT_Types.h"

struct tagKLT_LOCAL_TIME
{
    int year = 0;
    int month = 0;    // 1 to 12
    int day = 0;      // 1 to 31
    int hour = 0;     // 0 to 23
    int minute = 0;
    int second = 0;
    int weekDay = 0;  // 0 Monday to 6 Sunday
    KLT_I64 dayNumber = 0; // days since 1970-01-01 of the local date
};

// The local calendar time of a stamp (100-ns ticks since 1601).
void VRM_GetLocalTime(KLT_AbsTime stamp, tagKLT_LOCAL_TIME *out);

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
KLT_I64 VRM_DayNumber(int year, int month, int day);

// The reference time of rule evaluation and classification: the clock, or the fixed time that
// VRM_SetRuleNow set (0 returns to the clock).
KLT_AbsTime VRM_GetRuleNow();
void VRM_SetRuleNow(KLT_AbsTime now);

// Whole calendar days from the stamp's local date to now's local date; negative for a stamp
// whose date lies after today.
KLT_I64 VRM_GetAgeDays(KLT_AbsTime stamp, KLT_AbsTime now);
