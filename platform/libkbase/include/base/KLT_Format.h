// Texts for sizes, counts, percentages, durations, dates and times.
//
// Each call fills the caller's buffer (size bytes with the terminator; a text that does not fit
// is cut, always terminated) and returns it. Numbers are written in the C locale whatever the
// process locale; dates and times are local (the TZ setting applies). Nothing is kept in static
// buffers, so every call is safe on any thread.
#pragma once

#include "KLT_DateRecord.h"
#include "KLT_Types.h"

// "512 Bytes", "1.50 KB", "12.34 MB", "2.00 GB", ... (units of 1024, two decimals).
char *KLT_FormatSize(KLT_U64 bytes, char *buffer, KLT_U32 size);
// Every style as KLT_FormatSize: style 1 marks a figure shown above others of style 0 (the free
// space over the total and the used space), which reads in their units.
char *KLT_FormatSizeEx(KLT_U64 bytes, KLT_U32 style, char *buffer, KLT_U32 size);
// "1,234,567", followed by a blank and the unit when unit is neither null nor empty.
char *KLT_FormatCount(KLT_U64 count, const char *unit, char *buffer, KLT_U32 size);
// "12.34%" (two decimals; a value that is not a number gives "0.00%").
char *KLT_FormatPercent(double percent, char *buffer, KLT_U32 size);
// A duration in milliseconds: "00:01:02.345" (hours grow past 99 as needed).
char *KLT_FormatTime(KLT_U64 milliseconds, char *buffer, KLT_U32 size);
// "2024-03-15 14:30:05"; the empty text for a time the system cannot show.
char *KLT_FormatAbsTime(KLT_AbsTime time, char *buffer, KLT_U32 size);
// Form 0 the date, 1 the time, 2 date and time without seconds, any other form date and time
// with seconds; date_sep goes between year, month and day ("-" when null).
char *KLT_FormatAbsTimeEx(KLT_AbsTime time, KLT_U32 form, const char *date_sep, char *buffer, KLT_U32 size);

// The current local date and time (KLT_GetAbsTime, so tests can fix them).
char *KLT_GetDateString(char *buffer, KLT_U32 size);                     // "2024-03-15"
char *KLT_GetDateStringEx(char *buffer, KLT_U32 size, const char *sep);  // "2024{sep}03{sep}15"
char *KLT_GetTimeString(char *buffer, KLT_U32 size);                     // "14:30:05"
// "2024{date_sep}03{date_sep}15 14{time_sep}30{time_sep}05". A "/" in a separator is written
// as "-", so the text never holds a path separator; with ("-", "") it is safe in any file name.
char *KLT_GetDateTimeStringEx(char *buffer, KLT_U32 size, const char *date_sep, const char *time_sep);

// A date record as text, the parts joined by sep ("-" when null): style 0 year, month, day
// ("2024-03-15"); 1 day, month, year; 2 month, day, year; 3 day, month and the year's last two
// digits; any other style as 0. The empty text for a record without a valid date.
char *KLT_FormatDateString(const tagKLT_DATE *date, KLT_U32 style, const char *sep, char *buffer, KLT_U32 size);
// A time record as "14:30:05"; the empty text for a record that is not a time of day.
char *KLT_FormatTimeString(const tagKLT_TIME *clock, char *buffer, KLT_U32 size);

// Splits an absolute time into the local date and time records; 0 (and zeroed records) for a
// time before 1970 or one the system cannot convert.
int KLT_ConvertAbsTime(KLT_AbsTime time, tagKLT_DATE *date, tagKLT_TIME *clock);
// Today's local date (KLT_GetAbsTime, so tests can fix it).
void KLT_GetCurrentDate(tagKLT_DATE *date);
