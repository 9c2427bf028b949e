/*
 * Lets forked children crash with the log armed: each child calls Init and raises a signal, and
 * the parent learns from waitpid how it ended. Both children use one path, which is read after the
 * loop, so the second report must leave the first in place. Paths that Init must refuse are tried
 * last, in the parent itself.
 */
#include "KLT_CrashLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(CrashLog, FatalSignalWritesABacktraceAndStillEndsTheProcess)
{
    char tmpl[] = "/tmp/kbase-crash-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string path = dir + "/crash.log";

    for (int signal : {SIGSEGV, SIGABRT}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KLT_CrashLog log;
            // Status 3 tells the parent that setup failed and 4 that raise returned; either one
            // fails the WIFSIGNALED check below, which prints it.
            if (!log.Init(path.c_str()) || !log.GetReady()->IsSet())
                ::_exit(3);
            ::raise(signal);
            ::_exit(4); // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Crash: signal 11 (SEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("Crash: signal 6 (ABRT)"), std::string::npos) << text;
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove_all(dir);

    KLT_CrashLog log;
    EXPECT_EQ(log.Init(nullptr), 0);
    EXPECT_EQ(log.Init(std::string(5000, 'x').c_str()), 0);
    EXPECT_EQ(log.GetReady()->IsSet(), 0);
}

} // namespace
