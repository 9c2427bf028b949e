/*
 * Compares the output of the formatting, clock, system and text helpers with known values. The
 * date tests need a fixed clock and time zone, so a fixture sets both and puts them back
 * afterwards. The system queries are first run with overridden host and user names, then against
 * the real system. The formatters write into a buffer of the caller and take its size, and some
 * checks show what is left when that buffer is too small.
 */
#include "KLT_Format.h"
#include "KLT_System.h"
#include "KLT_Text.h"
#include "KLT_Time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// 2024-03-15 14:30:05.250 UTC
const KLT_AbsTime kFixed = KLT_AbsTimeFromUnix(1710513005, 250000000);

class FormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        // Copied, because the setenv call below may invalidate the pointer from getenv.
        m_tz = tz ? tz : "";
        // Tells an unset TZ from an empty one: libc treats the two differently, so TearDown has to
        // know which to restore.
        m_hadTz = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        KLT_SetAbsTimeOverride(kFixed);
    }
    void TearDown() override
    {
        KLT_SetAbsTimeOverride(0);
        if (m_hadTz)
            ::setenv("TZ", m_tz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_tz;
    bool m_hadTz = false;
};

TEST_F(FormatTest, SizesCountsPercentagesAndDurations)
{
    struct Case
    {
        // Has to be a copy: the calls in the table write into the same buffer b, and each
        // overwrites the last text before the comparison loop runs.
        std::string got;
        const char *expect;
    };
    char b[260];
    // 1048575 / 1024 is 1023.999, which two decimals would round to 1024.00, so the next unit is
    // taken. A 4-byte buffer leaves three characters of 1,234,567. Times are in milliseconds and
    // hours run on past 24: 360000000 ms is 100 hours.
    Case cases[] = {
        {KLT_FormatSize(0, b, 260), "0 Bytes"},
        {KLT_FormatSize(1023, b, 260), "1023 Bytes"},
        {KLT_FormatSize(1024, b, 260), "1.00 KB"},
        {KLT_FormatSize(1536, b, 260), "1.50 KB"},
        {KLT_FormatSize(1048575, b, 260), "1.00 MB"}, // never "1024.00 KB"
        {KLT_FormatSize(5ull << 30, b, 260), "5.00 GB"},
        {KLT_FormatSize(3ull << 40, b, 260), "3.00 TB"},
        {KLT_FormatSize(0xFFFFFFFFFFFFFFFFull, b, 260), "16.00 EB"},
        {KLT_FormatSizeEx(1536, 0, b, 260), "1.50 KB"},
        {KLT_FormatSizeEx(1536, 1, b, 260), "1.50 KB"},
        {KLT_FormatCount(0, nullptr, b, 260), "0"},
        {KLT_FormatCount(999, nullptr, b, 260), "999"},
        {KLT_FormatCount(1000, nullptr, b, 260), "1,000"},
        {KLT_FormatCount(1234567, "", b, 260), "1,234,567"},
        {KLT_FormatCount(12, "files", b, 260), "12 files"},
        {KLT_FormatCount(0xFFFFFFFFFFFFFFFFull, nullptr, b, 260), "18,446,744,073,709,551,615"},
        {KLT_FormatCount(1234567, nullptr, b, 4), "1,2"},
        {KLT_FormatPercent(50, b, 260), "50.00%"},
        {KLT_FormatPercent(0.5, b, 260), "0.50%"},
        {KLT_FormatPercent(100, b, 260), "100.00%"},
        {KLT_FormatPercent(std::nan(""), b, 260), "0.00%"},
        {KLT_FormatTime(0, b, 260), "00:00:00.000"},
        {KLT_FormatTime(62345, b, 260), "00:01:02.345"},
        {KLT_FormatTime(360000000, b, 260), "100:00:00.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expect);
}

TEST_F(FormatTest, DatesAndTimesUseTheFixedClock)
{
    // Modes 0 to 3 of KLT_FormatAbsTimeEx give the date, the time, the date with hours and
    // minutes, and both in full. The separator goes into the date part alone.
    char b[260];
    struct Case
    {
        std::string got;
        const char *expect;
    } cases[] = {
        {KLT_FormatAbsTime(kFixed, b, 260), "2024-03-15 14:30:05"},
        {KLT_FormatAbsTimeEx(kFixed, 0, "/", b, 260), "2024/03/15"},
        {KLT_FormatAbsTimeEx(kFixed, 1, "/", b, 260), "14:30:05"},
        {KLT_FormatAbsTimeEx(kFixed, 2, "-", b, 260), "2024-03-15 14:30"},
        {KLT_FormatAbsTimeEx(kFixed, 3, "/", b, 260), "2024/03/15 14:30:05"},
        {KLT_FormatAbsTime(1, b, 260), ""}, // before 1970
        {KLT_GetDateString(b, 260), "2024-03-15"},
        {KLT_GetDateStringEx(b, 260, "."), "2024.03.15"},
        {KLT_GetTimeString(b, 260), "14:30:05"},
        {KLT_GetDateTimeStringEx(b, 260, "-", ":"), "2024-03-15 14:30:05"},
        {KLT_GetDateTimeStringEx(b, 260, "-", ""), "2024-03-15 143005"},
        {KLT_GetDateTimeStringEx(b, 260, "/", "/"), "2024-03-15 14-30-05"}, // never a path separator
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expect);
    EXPECT_EQ(KLT_GetAbsTime(), kFixed);

    tagKLT_DATE date{};
    tagKLT_TIME clock{};
    ASSERT_EQ(KLT_ConvertAbsTime(kFixed, &date, &clock), 1);
    EXPECT_EQ(date.year, 2024);
    EXPECT_EQ(date.month, 3);
    EXPECT_EQ(date.day, 15);
    EXPECT_EQ(date.weekDay, 5); // Friday
    EXPECT_EQ(clock.hour, 14);
    EXPECT_EQ(clock.minute, 30);
    EXPECT_EQ(clock.second, 5);
    // The 250000000 nanoseconds in kFixed.
    EXPECT_EQ(clock.milliseconds, 250);
    // A refused time also clears the result: the year goes from 2024 to 0.
    EXPECT_EQ(KLT_ConvertAbsTime(0, &date, &clock), 0);
    EXPECT_EQ(date.year, 0);
    KLT_GetCurrentDate(&date);
    EXPECT_EQ(date.day, 15);

    ::setenv("TZ", "CET-1", 1); // local time follows TZ
    ::tzset();
    // The sign in a POSIX TZ string counts westward, so CET-1 is one hour ahead of UTC and 14:30
    // becomes 15:30.
    EXPECT_STREQ(KLT_GetTimeString(b, 260), "15:30:05");
}

TEST(SystemQueries, OverridesAndRealValues)
{
    char b[260];
    KLT_SetHostNameOverride("build-host");
    KLT_SetUserNameOverride("tester");
    EXPECT_EQ(KLT_GetHostName(b, sizeof b), 1);
    EXPECT_STREQ(b, "build-host");
    EXPECT_EQ(KLT_GetUserName(b, sizeof b), 1);
    EXPECT_STREQ(b, "tester");
    KLT_SetHostNameOverride(""); // "not available"
    EXPECT_EQ(KLT_GetHostName(b, sizeof b), 0);
    EXPECT_STREQ(b, "");
    // Null ends an override, while the empty string above is one itself. The checks before this
    // use EXPECT and not ASSERT, so the reset is reached even when one fails.
    KLT_SetHostNameOverride(nullptr);
    KLT_SetUserNameOverride(nullptr);

    // Zeroed and passed one byte short, so the name is terminated even if gethostname cuts it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(KLT_GetHostName(b, sizeof b), 1);
    EXPECT_STREQ(b, host);
    EXPECT_EQ(KLT_GetUserName(b, sizeof b), 1);
    EXPECT_STRNE(b, "");
    EXPECT_EQ(KLT_GetHostName(b, 0), 0);

    EXPECT_EQ(KLT_GetProcId(), static_cast<KLT_U32>(::getpid()));
    EXPECT_GE(KLT_GetCpuCount(), 1u);
    KLT_U64 total = 0, available = 0;
    // Starts outside 0 to 100, so a call that leaves it unset fails the range check below.
    KLT_U32 load = 101;
    ASSERT_EQ(KLT_GetMemoryStatus(&total, &available, &load), 1);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    EXPECT_LE(load, 100u);
}

TEST(TextHelpers, UpperCaseCopies)
{
    char b[8];
    // The source has 8 bytes and b takes 7 and the terminator, so the z is lost. The two bytes of
    // é lie outside ASCII and pass unchanged.
    EXPECT_EQ(KLT_StrCopyToUpper(b, "abc\xC3\xA9xyz", sizeof b), 7u);
    EXPECT_STREQ(b, "ABC\xC3\xA9XY");
    EXPECT_EQ(KLT_StrCopyToUpper(b, "host.example", 5), 4u);
    EXPECT_STREQ(b, "HOST");
    char in[] = "MiXed 1";
    EXPECT_STREQ(KLT_StrToUpper(in), "MIXED 1");
    // The count copied, not the source length of 8.
    EXPECT_EQ(KLT_StrnCpy(b, "12345678", sizeof b), 7u);
}

} // namespace
