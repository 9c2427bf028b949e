#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(Report, CapturesFormattedMessagesWithSourceAndCountsLevels)
{
    KLT_ReportCapture capture;
    KLT_U32 errors = KLT_GetReportCount(KLT_LOG_ERROR);
    KLT_U32 notices = KLT_GetReportCount(KLT_LOG_NOTICE);
    KLT_GetReportFunction("liborx/Thing", 12)(KLT_LOG_ERROR, "Thing::Do: Invalid report id - %" PRIu32, KLT_U32{7});
    KLT_GetReportFunction("liborx/Thing", 13)(KLT_LOG_NOTICE, "%s", "done");
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Thing::Do: Invalid report id - 7");
    EXPECT_EQ(messages[0].source, "liborx/Thing");
    EXPECT_EQ(messages[0].line, 12);
    EXPECT_EQ(messages[1].level, KLT_LOG_NOTICE);
    EXPECT_EQ(KLT_GetReportCount(KLT_LOG_ERROR), errors + 1);
    EXPECT_EQ(KLT_GetReportCount(KLT_LOG_NOTICE), notices + 1);
    std::string long_text(5000, 'x');
    KLT_REPORT(KLT_LOG_INFO, "%s!", long_text.c_str());
    EXPECT_EQ(capture.Messages().back().text.size(), 5001u);
}

TEST(Report, ThreadsReportConcurrentlyWithTheirOwnSources)
{
    KLT_ReportCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::string source = "thread" + std::to_string(t);
            for (int i = 0; i < 200; ++i)
                KLT_GetReportFunction(source.c_str(), t)(KLT_LOG_INFO, "%d %d", t, i);
        });
    for (auto &t : threads)
        t.join();
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 800u);
    for (const auto &m : messages)
        EXPECT_EQ(m.source, "thread" + std::to_string(m.line)) << m.text;
}

TEST(Report, WritesTheLogFilePrivately)
{
    char dir[] = "/tmp/orv-report-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/orvmain.log";
    ASSERT_EQ(KLT_SetReportLogFile(path.c_str()), 1);
    {
        KLT_ReportCapture quiet;
        KLT_REPORT(KLT_LOG_ERROR, "disk %s failed", "/mnt/x");
    }
    KLT_SetReportLogFile(nullptr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("error"), std::string::npos);
    EXPECT_NE(text.str().find("disk /mnt/x failed"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(KLT_SetReportLogFile((std::string(dir) + "/missing/x.log").c_str()), 0);
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
