// Date and time records as texts.
#include "KLT_Format.h"

#include "KLT_Text.h"

#include <cstdio>
#include <string>

// Styles 1 to 3 are day-month-year, month-day-year and day-month-year with a short year; other
// values give year-month-day. With "-", 5 March 2024 becomes 05-03-2024, 03-05-2024, 05-03-24 or
// 2024-03-05.
char *KLT_FormatDateString(const tagKLT_DATE *date, KLT_U32 style, const char *sep, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return buffer;
    // Set before the checks, so a rejected date leaves an empty text and not the buffer's old
    // content.
    buffer[0] = 0;
    if (!date || date->year == 0 || date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31)
        return buffer;
    std::string s = sep ? sep : "-";
    char year[8], month[4], day[4];
    // The modulo holds the year to four digits, which style 3 relies on when it skips the first
    // two.
    std::snprintf(year, sizeof year, "%04u", static_cast<unsigned>(date->year) % 10000u);
    std::snprintf(month, sizeof month, "%02u", static_cast<unsigned>(date->month));
    std::snprintf(day, sizeof day, "%02u", static_cast<unsigned>(date->day));
    std::string text;
    switch (style) {
    case 1:
        text = day + s + month + s + year;
        break;
    case 2:
        text = month + s + day + s + year;
        break;
    case 3:
        text = day + s + month + s + (year + 2);
        break;
    default:
        text = year + s + month + s + day;
        break;
    }
    KLT_StrCopy(buffer, text.c_str(), size);
    return buffer;
}

char *KLT_FormatTimeString(const tagKLT_TIME *clock, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = 0;
    // Second 60 is let through because a leap second is written that way.
    if (!clock || clock->hour > 23 || clock->minute > 59 || clock->second > 60)
        return buffer;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(clock->hour),
                  static_cast<unsigned>(clock->minute), static_cast<unsigned>(clock->second));
    KLT_StrCopy(buffer, text, size);
    return buffer;
}
