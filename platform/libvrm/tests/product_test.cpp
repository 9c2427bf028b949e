/*
 * Checks product names, report file extensions, date and time texts, and how a report tells its
 * own host and day from others. The text builders are given a caller's buffer, and the text they
 * return is compared. The last test replaces the host name and the clock, so it puts both back
 * before it ends.
 */
#include "KLT_DateRecord.h"
#include "KLT_SizeReport.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "VRM_Product.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Product, NamesAndExtensions)
{
    EXPECT_STREQ(VRM_GetProductName(VRM_PRODUCT_ORVANDI), "Orvandi");
    EXPECT_STREQ(VRM_GetFamilyNameEx(VRM_PRODUCT_ORVANDI), "Orvandi");
    struct Case { KLT_U32 format; const char *ext; };
    for (Case c : {Case{0, "html"}, {1, "txt"}, {2, "csv"}, {3, "msr"}, {5, "xml"}, {6, "pdf"}, {9, "xlsx"}, {14, "json"}, {4, "dat"}})
        EXPECT_STREQ(VRM_GetReportFileExt(c.format), c.ext) << c.format;
}

TEST(Product, DateAndTimeTexts)
{
    tagKLT_DATE date {};
    date.year = 2026;
    date.month = 3;
    date.day = 7;
    tagKLT_TIME time {};
    time.hour = 9;
    time.minute = 5;
    time.second = 1;
    char buffer[64];
    // Formats 0 and 3 both put the year first, 1 the day and 2 the month; single digits are padded
    // to two.
    EXPECT_STREQ(VRM_BuildDateString(&date, 3, "/", buffer, sizeof buffer), "2026/03/07");
    EXPECT_STREQ(VRM_BuildDateString(&date, 0, "-", buffer, sizeof buffer), "2026-03-07");
    EXPECT_STREQ(VRM_BuildDateString(&date, 1, "-", buffer, sizeof buffer), "07-03-2026");
    EXPECT_STREQ(VRM_BuildDateString(&date, 2, ".", buffer, sizeof buffer), "03.07.2026");
    EXPECT_STREQ(VRM_BuildTimeString(&time, buffer, sizeof buffer), "09:05:01");
    tagKLT_DATE zero {};
    EXPECT_STREQ(VRM_BuildDateStringND(&zero, 3, "/", buffer, sizeof buffer), "1601/01/01");
}

TEST(Product, ReportOriginAndDay)
{
    setenv("TZ", "UTC", 1);
    tzset();
    KLT_SetHostNameOverride("alpha");
    const KLT_AbsTime now = KLT_AbsTimeFromUnix(1781000000, 0);
    KLT_SetAbsTimeOverride(now);
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    // Differs from the override only in letter case and must still count as local.
    report.SetHostName("ALPHA");
    // Times count 100 ns ticks: 3600 * 10000000 is one hour, 864000000000 one day. With TZ set to
    // UTC, now is 10:13:20, so an hour earlier is still the same day and two days back is not.
    report.SetAbsTime(now - 3600ull * 10000000ull);
    EXPECT_EQ(report.IsLocal(), 1);
    EXPECT_EQ(report.IsCurrent(), 1);
    report.SetHostName("beta");
    report.SetAbsTime(now - 2ull * 864000000000ull);
    EXPECT_EQ(report.IsLocal(), 0);
    EXPECT_EQ(report.IsCurrent(), 0);
    KLT_SetHostNameOverride(nullptr);
    KLT_SetAbsTimeOverride(0);
}
