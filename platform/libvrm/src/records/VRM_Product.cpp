/*
 * Turns product numbers, report formats, dates and times into text. Names and extensions are
 * constant strings that the caller must not free, with a fallback for unknown numbers. Dates and
 * times are written into the caller's buffer, which is also the return value; both date functions
 * share FormatDate and differ in how they treat an incomplete date.
 */
#include "VRM_Product.h"

#include "KLT_DateRecord.h"
#include "VRM_Config.h"

#include <cstdio>

namespace {

bool IsOwnProduct(KLT_U32 type) { return type == VRM_PRODUCT_ORVANDI || type == VRM_PRODUCT_ORVANDI_SERVER; }

// For 9 March 2024 and the separator ".", form 1 gives "09.03.2024", form 2 "03.09.2024" and other
// forms "2024.03.09". Text that does not fit is cut and still terminated; a null or zero-sized
// buffer is returned untouched.
char *FormatDate(unsigned year, unsigned month, unsigned day, KLT_U32 form, const char *sep, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return buffer;
    if (!sep)
        sep = "";
    switch (form) {
    case 1:
        std::snprintf(buffer, size, "%02u%s%02u%s%04u", day, sep, month, sep, year);
        break;
    case 2:
        std::snprintf(buffer, size, "%02u%s%02u%s%04u", month, sep, day, sep, year);
        break;
    default:
        std::snprintf(buffer, size, "%04u%s%02u%s%02u", year, sep, month, sep, day);
        break;
    }
    return buffer;
}

} // namespace

const char *VRM_GetProductName(KLT_U32 product_type)
{
    if (product_type == VRM_PRODUCT_ORVANDI_SERVER)
        return "Orvandi Server";
    return IsOwnProduct(product_type) ? "Orvandi" : "Unknown Product";
}

const char *VRM_GetFamilyName(KLT_U32 product_type)
{
    return IsOwnProduct(product_type) ? "Orvandi" : "Unknown Product";
}

const char *VRM_GetFamilyNameEx(KLT_U32 product_type) { return VRM_GetFamilyName(product_type); }
const char *VRM_GetProductFFamily(KLT_U32 product_type) { return VRM_GetFamilyName(product_type); }

// The numbers have gaps: 4, for example, falls through to "dat".
const char *VRM_GetReportFileExt(KLT_U32 format)
{
    switch (format) {
    case 0: return "html";
    case 1: return "txt";
    case 2: return "csv";
    case 3: return "msr";
    case 5: return "xml";
    case 6: return "pdf";
    case 9: return "xlsx";
    case 14: return "json";
    default: return "dat";
    }
}

// A null date comes out as zeros, such as "0000-00-00".
char *VRM_BuildDateString(const tagKLT_DATE *date, KLT_U32 form, const char *sep, char *buffer, KLT_U32 size)
{
    if (!date)
        return FormatDate(0, 0, 0, form, sep, buffer, size);
    return FormatDate(date->year, date->month, date->day, form, sep, buffer, size);
}

// One zero part replaces the whole date by 1 January 1601, the start of Windows file time.
char *VRM_BuildDateStringND(const tagKLT_DATE *date, KLT_U32 form, const char *sep, char *buffer, KLT_U32 size)
{
    if (!date || date->year == 0 || date->month == 0 || date->day == 0)
        return FormatDate(1601, 1, 1, form, sep, buffer, size);
    return FormatDate(date->year, date->month, date->day, form, sep, buffer, size);
}

char *VRM_BuildTimeString(const tagKLT_TIME *time, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return buffer;
    if (!time)
        std::snprintf(buffer, size, "00:00:00");
    else
        std::snprintf(buffer, size, "%02u:%02u:%02u", unsigned(time->hour), unsigned(time->minute), unsigned(time->second));
    return buffer;
}
