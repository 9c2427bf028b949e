// The category names of every category mode, in one table for the classifier that makes them
// and for the filter builders that read them back into search rules.
//
// Name formats (the leading words are "Created", "Last Modified" and "Last Accessed"):
//   100 extension       the extension upper-cased ("TXT"), "NOEXT" for files without one
//   101 file type       a category of the built-in plug-in (KLT_FileTypes.h)
//   102 size            one of the seven size classes below
//   103 user            the owner's name ("Unknown" when the report knows none)
//   104-106 time        lead + "Today" | "Yesterday" | "N - M Days" | "More Than 3 Years"
//                       | "in the Future"  (ages in calendar days)
//   107-109 date        lead + "Mon-YYYY"          ("Created Mar-2015")
//   110-112 days        lead + "N Days Ago" | "in the Future"
//   113 custom rules    the name of the first custom category that matches, else "Unknown Files"
//   115 attributes      attribute names joined by ", " ("Archive, Hidden"), "Normal" for none
//   116 directory       the directory's full path
//   117-119 year        lead + "YYYY"
//   121-123 hour        lead + "At HH:00-HH:59"
//   124-126             the owner's group, the owner's domain, the group's domain
//   130-132 week day    lead + "On Monday" ...
//   133, 134            the host and the share of the file system that holds the file
#pragma once

#include "KLT_Types.h"

class KLT_SearchRule;
class KLT_SearchRuleFactory;
class KLT_SearchRuleList;
class KLT_SearchRuleSet;

// Category mode codes.
inline constexpr KLT_U32 KLT_CLS_EXTENSION = 100, KLT_CLS_FILE_TYPE = 101, KLT_CLS_SIZE = 102, KLT_CLS_USER = 103,
                         KLT_CLS_CTIME = 104, KLT_CLS_MTIME = 105, KLT_CLS_ATIME = 106, KLT_CLS_CDATE = 107,
                         KLT_CLS_MDATE = 108, KLT_CLS_ADATE = 109, KLT_CLS_CDAYS = 110, KLT_CLS_MDAYS = 111,
                         KLT_CLS_ADAYS = 112, KLT_CLS_CUSTOM = 113, KLT_CLS_CHANGE = 114, KLT_CLS_ATTRIBUTES = 115,
                         KLT_CLS_DIRECTORY = 116, KLT_CLS_CYEAR = 117, KLT_CLS_MYEAR = 118, KLT_CLS_AYEAR = 119,
                         KLT_CLS_CHOUR = 121, KLT_CLS_MHOUR = 122, KLT_CLS_AHOUR = 123, KLT_CLS_GROUP = 124,
                         KLT_CLS_USER_DOMAIN = 125, KLT_CLS_GROUP_DOMAIN = 126, KLT_CLS_CWEEKDAY = 130,
                         KLT_CLS_MWEEKDAY = 131, KLT_CLS_AWEEKDAY = 132, KLT_CLS_HOST = 133, KLT_CLS_SHARE = 134;

inline constexpr const char *KLT_NOEXT_CATEGORY = "NOEXT";
inline constexpr const char *KLT_UNKNOWN_FILES_CATEGORY = "Unknown Files";
inline constexpr const char *KLT_UNKNOWN_USER_NAME = "Unknown";
inline constexpr const char *KLT_NO_CHANGE_CATEGORY = "Unchanged Files";

// 1 for the codes that the classifier knows (100 to 119, 121 to 126, 130 to 134).
int VRM_IsClsModeValid(KLT_U32 mode);
// The caption of a mode ("File Extension"); "Category" for every other code.
const char *VRM_GetClsModeDescription(KLT_U32 mode);
// The caption of a mode as the compression-preview (search 0) and the search (search 1)
// classifiers name it; "Category" for every other code, 101 included.
const char *VRM_GetResultsClsModeDescription(KLT_U32 mode, int search);
// 1 (bar chart, categories in their natural order) for size, time, year, hour and week-day
// modes; 0 (pie chart) for the others.
KLT_U32 VRM_GetClsModeChartType(KLT_U32 mode);
// The stamp that a date-based mode reads: 0 creation, 1 modification, 2 last access; KLT_NO_ID
// for the other modes.
KLT_U32 VRM_GetClsModeStamp(KLT_U32 mode);
// The words before the variable part of a name ("Last Modified", "Created At"); "" when the
// mode has none. The short names of charts leave them out.
const char *VRM_GetClsModeLead(KLT_U32 mode);

// ---- size classes ----------------------------------------------------------------------------
struct tagKLT_SIZE_CLASS
{
    const char *name;
    KLT_U32 op; // rule operator: 0 EQ, 5 IN, 4 GE
    KLT_U64 minSize;
    KLT_U64 maxSize;
};
KLT_U32 VRM_GetSizeClassCount();
const tagKLT_SIZE_CLASS *VRM_GetSizeClass(KLT_U32 index);
// The class of a size.
const char *VRM_GetSizeClassName(KLT_U64 size);

// ---- attributes ------------------------------------------------------------------------------
// The name of an attribute word: known names joined by ", " in bit order, unknown bits as one
// "0x..." part, "Normal" for 0. Returns the length (cut to the buffer).
KLT_U32 VRM_BuildAttributeName(KLT_U32 attributes, char *buffer, KLT_U32 size);
// The attribute word of such a name; 0xFFFFFFFF for a name it does not know.
KLT_U32 VRM_GetFileAttrubute(const char *name);

// ---- names of the calendar modes ------------------------------------------------------------
// Each writes the whole name for the mode (lead included) and returns 0 for a mode of another
// kind. ageDays is the age in calendar days (negative: in the future).
int VRM_BuildAgeCategory(KLT_U32 mode, KLT_I64 ageDays, char *buffer, KLT_U32 size);
int VRM_BuildDaysCategory(KLT_U32 mode, KLT_I64 ageDays, char *buffer, KLT_U32 size);
int VRM_BuildDateCategory(KLT_U32 mode, int year, int month, char *buffer, KLT_U32 size);
int VRM_BuildYearCategory(KLT_U32 mode, int year, char *buffer, KLT_U32 size);
int VRM_BuildHourCategory(KLT_U32 mode, int hour, char *buffer, KLT_U32 size);
int VRM_BuildWeekDayCategory(KLT_U32 mode, int weekDay, char *buffer, KLT_U32 size);
// The age bands of the time modes in order, for pre-built categories: the band's name part
// after the lead (the future band last).
KLT_U32 VRM_GetAgeBandCount();
const char *VRM_GetAgeBandName(KLT_U32 index);

// ---- reading names back into rules ---------------------------------------------------------
// Adds to rules the rule that selects the files of the named category of the mode (the rule
// types and fields of the category filters). custom holds the custom categories (mode 113).
// Returns 1 with *out the new rule, 1 with *out null when the mode's filters skip such a name
// (an unknown size class or attribute, a name that no custom category has), and 0 when the
// name does not parse, the mode has no filter, or the rule cannot be added.
int VRM_AddCategoryRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 mode, const char *name,
                        const KLT_SearchRuleSet *custom, KLT_SearchRule **out);
