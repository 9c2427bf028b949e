/*
 * Turns sizes, counts, percentages, durations and time stamps into text in the caller's buffer.
 * The formatters build their text locally and finish in Put, which copies it and hands the buffer
 * back. Time stamps are first converted to a local std::tm, which DatePart and TimePart then write
 * out; the functions for the current moment get theirs from Now. Nothing is kept between calls.
 */
#include "KLT_Format.h"

#include "KLT_Text.h"
#include "KLT_Time.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

char *Put(const std::string &text, char *buffer, KLT_U32 size)
{
    KLT_StrCopy(buffer, text.c_str(), size);
    return buffer;
}

// Fixed notation with two decimals in the C locale.
std::string Fixed2(double value)
{
    char text[64];
    // A value too long for the 64 characters makes to_chars report an error, and the text is then
    // 0.00.
    auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 2);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0.00");
}

std::string Grouped(KLT_U64 value)
{
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the count of digits still to come is a multiple of three:
        // 1234567 gets one before the 2 and one before the 5, giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string Two(int value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02d", value);
    return text;
}

std::string DatePart(const std::tm &tm, const std::string &sep)
{
    char year[16];
    // std::tm counts years from 1900 and months from 0, so tm_year 124, tm_mon 2 and tm_mday 5
    // give 2024-03-05.
    std::snprintf(year, sizeof(year), "%04d", tm.tm_year + 1900);
    return year + sep + Two(tm.tm_mon + 1) + sep + Two(tm.tm_mday);
}

std::string TimePart(const std::tm &tm, const std::string &sep, bool seconds)
{
    std::string out = Two(tm.tm_hour) + sep + Two(tm.tm_min);
    if (seconds)
        out += sep + Two(tm.tm_sec);
    return out;
}

// A separator that never adds a path separator to the text.
std::string Separator(const char *sep, const char *fallback)
{
    std::string out = sep ? sep : fallback;
    for (char &c : out)
        if (c == '/')
            c = '-';
    return out;
}

bool Now(std::tm *tm)
{
    return KLT_AbsTimeToLocal(KLT_GetAbsTime(), tm, nullptr) != 0;
}

} // namespace

char *KLT_FormatSize(KLT_U64 bytes, char *buffer, KLT_U32 size)
{
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024)
        return Put(std::to_string(bytes) + " Bytes", buffer, size);
    // Starts in KB, as smaller sizes have returned already. 1048575 bytes are about 1023.999 KB
    // and move up to show as 1.00 MB. The largest 64-bit size shows as 16.00 EB, so the table has
    // enough units.
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Move up while the value would show as 1024.00 or more.
    while (unit + 1 < std::size(units) && value >= 1024.0 - 0.005) {
        value /= 1024.0;
        ++unit;
    }
    return Put(Fixed2(value) + " " + units[unit], buffer, size);
}

// The unnamed second parameter has no effect on the result.
char *KLT_FormatSizeEx(KLT_U64 bytes, KLT_U32, char *buffer, KLT_U32 size)
{
    return KLT_FormatSize(bytes, buffer, size);
}

char *KLT_FormatCount(KLT_U64 count, const char *unit, char *buffer, KLT_U32 size)
{
    std::string text = Grouped(count);
    if (unit && *unit)
        text += std::string(" ") + unit;
    return Put(text, buffer, size);
}

char *KLT_FormatPercent(double percent, char *buffer, KLT_U32 size)
{
    // Without this, to_chars would write words such as "nan" or "inf" before the percent sign.
    if (!std::isfinite(percent))
        percent = 0;
    return Put(Fixed2(percent) + "%", buffer, size);
}

char *KLT_FormatTime(KLT_U64 milliseconds, char *buffer, KLT_U32 size)
{
    KLT_U64 seconds = milliseconds / 1000;
    char text[64];
    // Hours are not wrapped into days and may take more than two digits: 90061001 ms gives
    // 25:01:01.001.
    std::snprintf(text, sizeof(text), "%02" PRIu64 ":%02u:%02u.%03u", seconds / 3600,
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                  static_cast<unsigned>(milliseconds % 1000));
    return Put(text, buffer, size);
}

char *KLT_FormatAbsTime(KLT_AbsTime time, char *buffer, KLT_U32 size)
{
    return KLT_FormatAbsTimeEx(time, 3, "-", buffer, size);
}

// Form 0 is the date, 1 the time, 2 the date with hours and minutes; 3 and other values add the
// seconds. A time that cannot be converted gives an empty text.
char *KLT_FormatAbsTimeEx(KLT_AbsTime time, KLT_U32 form, const char *date_sep, char *buffer, KLT_U32 size)
{
    std::tm tm{};
    if (!KLT_AbsTimeToLocal(time, &tm, nullptr))
        return Put("", buffer, size);
    std::string sep = date_sep ? date_sep : "-";
    switch (form) {
    case 0:
        return Put(DatePart(tm, sep), buffer, size);
    case 1:
        return Put(TimePart(tm, ":", true), buffer, size);
    case 2:
        return Put(DatePart(tm, sep) + " " + TimePart(tm, ":", false), buffer, size);
    default:
        return Put(DatePart(tm, sep) + " " + TimePart(tm, ":", true), buffer, size);
    }
}

char *KLT_GetDateString(char *buffer, KLT_U32 size)
{
    return KLT_GetDateStringEx(buffer, size, "-");
}

char *KLT_GetDateStringEx(char *buffer, KLT_U32 size, const char *sep)
{
    std::tm tm{};
    return Put(Now(&tm) ? DatePart(tm, sep ? sep : "-") : std::string(), buffer, size);
}

char *KLT_GetTimeString(char *buffer, KLT_U32 size)
{
    std::tm tm{};
    return Put(Now(&tm) ? TimePart(tm, ":", true) : std::string(), buffer, size);
}

// Both separators go through Separator here, so a "/" given for the date comes out as "-". The
// other date functions use theirs unchanged.
char *KLT_GetDateTimeStringEx(char *buffer, KLT_U32 size, const char *date_sep, const char *time_sep)
{
    std::tm tm{};
    if (!Now(&tm))
        return Put("", buffer, size);
    return Put(DatePart(tm, Separator(date_sep, "-")) + " " + TimePart(tm, Separator(time_sep, ":"), true), buffer,
               size);
}

int KLT_ConvertAbsTime(KLT_AbsTime time, tagKLT_DATE *date, tagKLT_TIME *clock)
{
    // The records are filled whatever the outcome; the return value comes from the separate local
    // conversion below, whose tm is dropped.
    KLT_AbsTimeToDateRecord(time, date, clock);
    std::tm tm{};
    return KLT_AbsTimeToLocal(time, &tm, nullptr);
}

void KLT_GetCurrentDate(tagKLT_DATE *date)
{
    KLT_AbsTimeToDateRecord(KLT_GetAbsTime(), date, nullptr);
}
