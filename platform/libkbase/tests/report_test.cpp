/*
 * Checks that reports reach a KLT_ReportCapture, the log file and stderr with the right text,
 * source and level. The reporting state is shared by the process, so counts are compared with
 * values read beforehand, and each test that sets a log file unsets it before reading the file.
 * The last test feeds in names holding line-breaking or text-turning characters and requires that
 * they cannot start a line of their own.
 */
#include "KLT_Report.h"
#include "unicode_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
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
    // The first call binds the source and line; the function it returns takes the level, format
    // and arguments.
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
    // A long message must arrive whole: 5000 characters plus the exclamation mark.
    std::string long_text(5000, 'x');
    KLT_REPORT(KLT_LOG_INFO, "%s!", long_text.c_str());
    EXPECT_EQ(capture.Messages().back().text.size(), 5001u);
}

TEST(Report, ThreadsReportConcurrentlyWithTheirOwnSources)
{
    KLT_ReportCapture capture;
    std::vector<std::thread> threads;
    // Each thread passes its own number as the line and also in its source name, so a report that
    // picked up another thread's source shows as a mismatch between the two.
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
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/orv-report-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/orvmain.log";
    ASSERT_EQ(KLT_SetReportLogFile(path.c_str()), 1);
    {
        // The report must reach the log file even while a capture is active.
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
    // The mask drops the file type bits; only the owner may read and write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A path in a directory that does not exist must be refused with 0.
    EXPECT_EQ(KLT_SetReportLogFile((std::string(dir) + "/missing/x.log").c_str()), 0);
    unlink(path.c_str());
    rmdir(dir);
}

// Binary mode keeps the bytes as they were written; a file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Report, EveryLineOfTheLogStaysALineWhateverTheNamesItHolds)
{
    char dir[] = "/tmp/orv-report-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/orvmain.log", err = std::string(dir) + "/stderr";
    const std::string R = "\xEF\xBF\xBD";
    // A file name from a scanned disk with a character that ends a line or turns the text.
    const struct
    {
        const char *what, *name, *shown;
    } cases[] = {
        {"line feed", "a\nerror: forged", "a\xEF\xBF\xBD" "error: forged"},
        {"carriage return", "a\r\nb", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"vertical tab", "a\vb", "a\xEF\xBF\xBD" "b"},
        {"next line", "a\xC2\x85" "b", "a\xEF\xBF\xBD" "b"},
        {"line separator", "a\xE2\x80\xA8" "b", "a\xEF\xBF\xBD" "b"},
        {"paragraph separator", "a\xE2\x80\xA9" "b", "a\xEF\xBF\xBD" "b"},
        {"right-to-left override", "evil\xE2\x80\xAEtxt.exe", "evil\xEF\xBF\xBDtxt.exe"},
        {"plain", "/home/\xC3\xA9t\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", "/home/\xC3\xA9t\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt"},
    };
    // Keeps the real stderr open under another descriptor so that it can be put back after the
    // redirect.
    int saved = dup(2);
    int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(KLT_SetReportLogFile(log.c_str()), 1);
    std::vector<KLT_ReportMessage> messages;
    {
        // With false the reports still go to stderr, which this test reads back from a file.
        KLT_ReportCapture capture(false);
        // Flushing before each switch of descriptor 2 sends buffered text to the target that was
        // in place when it was written.
        std::fflush(stderr);
        dup2(out, 2);
        for (const auto &c : cases)
            KLT_REPORT(KLT_LOG_ERROR, "Copy: cannot read - %s", c.name);
        // The caller's own line feeds keep their lines.
        KLT_REPORT(KLT_LOG_INFO, "first line\nsecond line - %s\n", cases[0].name);
        std::fflush(stderr);
        dup2(saved, 2);
        // Copied out here because the capture ends with this block.
        messages = capture.Messages();
    }
    close(saved);
    close(out);
    KLT_SetReportLogFile(nullptr);

    const size_t n = std::size(cases);
    ASSERT_EQ(messages.size(), n + 1);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(messages[i].text, std::string("Copy: cannot read - ") + cases[i].shown) << cases[i].what;
        EXPECT_EQ(UnicodeLines(messages[i].text), 0u) << cases[i].what;
    }
    // The final line feed of the format is not part of the captured text.
    EXPECT_EQ(messages[n].text, "first line\nsecond line - a" + R + "error: forged");
    // In the log file and on stderr: one line a message, two for the one with two lines.
    for (const std::string &path : {log, err}) {
        const std::string text = ReadFile(path);
        // Eight cases give eight lines and the last message gives two, so ten in all. Equal counts
        // from UnicodeLines and from plain line feeds mean that no other line-ending character got
        // through. The count also matters because a forged "error: " line would pass the head
        // check below.
        EXPECT_EQ(UnicodeLines(text), n + 2) << path;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(n + 2)) << path;
        for (const auto &c : cases)
            EXPECT_NE(text.find(std::string("Copy: cannot read - ") + c.shown + "\n"), std::string::npos)
                << c.what << " in " << path;
        EXPECT_NE(text.find(" first line\n"), std::string::npos) << path;
        EXPECT_NE(text.find(" second line - a" + R + "error: forged\n"), std::string::npos) << path;
        // Every line begins with its record's head: "<time> <level> <source>:<line> " in the
        // file, "<level>: " on stderr.
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // The cast keeps isdigit defined for bytes above 127. An empty line yields a null
            // character here, which matches no head and so fails.
            const bool head = path == log ? std::isdigit(static_cast<unsigned char>(line[0])) &&
                                                (line.find(" error ") != std::string::npos ||
                                                 line.find(" info ") != std::string::npos)
                                          : line.rfind("error: ", 0) == 0 || line.rfind("info: ", 0) == 0;
            EXPECT_TRUE(head) << line;
        }
    }
    // rmdir removes only an empty directory, so both files go first.
    unlink(log.c_str());
    unlink(err.c_str());
    rmdir(dir);
}

} // namespace
