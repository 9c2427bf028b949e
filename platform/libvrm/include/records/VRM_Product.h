// Product identity and the date and time texts of reports.
#pragma once

#include "KLT_Types.h"

struct tagKLT_DATE;
struct tagKLT_TIME;

// Name of a product type ("Orvandi" for this system's types); "Unknown Product" otherwise.
const char *VRM_GetProductName(KLT_U32 product_type);
// Family name used in document titles and file names ("Orvandi").
const char *VRM_GetFamilyName(KLT_U32 product_type);
const char *VRM_GetFamilyNameEx(KLT_U32 product_type);
const char *VRM_GetProductFFamily(KLT_U32 product_type);

// Extension, without a point, of a report format code: 0 "html", 1 "txt", 2 "csv", 3 "msr",
// 5 "xml", 6 "pdf", 9 "xlsx", 14 "json"; "dat" for any other code.
const char *VRM_GetReportFileExt(KLT_U32 format);

// Date forms of the reports' date-format option, with `sep` between the parts:
// 0 YYYY-MM-DD, 1 DD-MM-YYYY, 2 MM-DD-YYYY, 3 YYYY/MM/DD (the form SQL DATETIME literals take);
// any other form is 0. Returns `buffer`; always terminated.
char *VRM_BuildDateString(const tagKLT_DATE *date, KLT_U32 form, const char *sep, char *buffer, KLT_U32 size);
// The same, numbers only: a date record of zeros still gives a valid literal ("1601/01/01").
char *VRM_BuildDateStringND(const tagKLT_DATE *date, KLT_U32 form, const char *sep, char *buffer, KLT_U32 size);
// "HH:MM:SS" on a 24-hour clock.
char *VRM_BuildTimeString(const tagKLT_TIME *time, char *buffer, KLT_U32 size);

// Largest scanning thread count a profile may ask for: the machine's hardware threads (at
// least 1).
KLT_U32 VRM_GetMaxProcThreads();
