// The size manager's status text read by a polling thread while the scan thread sets it.
#include "KLT_ProgressObj.h"
#include "KLT_SizeManager.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(SizeManagerStatus, PolledWhileTheScanSetsIt)
{
    char templ[] = "/tmp/scanstatus-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string root = templ;
    for (int d = 0; d < 8; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < 100; ++f) {
            int fd = open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    {
        KLT_SizeManager manager(nullptr, nullptr, nullptr);
        KLT_SizeCommand command(nullptr);
        command.AddInputDir(root.c_str());
        command.SetMaxScanThreads(2);
        ASSERT_EQ(manager.ClearAll(), 1);
        ASSERT_EQ(manager.ResetAll(), 1);
        ASSERT_EQ(manager.Init(&command), 1);
        ASSERT_EQ(manager.StartProcess(), 1);
        // The poll of a progress display: refresh the text, then read it.
        size_t seen = 0;
        do {
            manager.UpdateStatusString();
            seen += std::string(manager.GetStatusString()).size();
        } while (manager.GetProcessStatus() == KLT_PROCESS_RUNNING);
        manager.Wait(KLT_INFINITE);
        manager.StopProcess(0);
        EXPECT_GT(seen, 0u);
        EXPECT_EQ(manager.GetProcessStatus(), 1u);
        EXPECT_EQ(manager.GetTotalFiles(), 800u);
    }
    EXPECT_EQ(RemoveTree(root), 1);
}

// A poll that comes after the report is finished, while the analysis still runs (the profile's
// actions are being checked), shows the time the report keeps, not a clock that ran on.
TEST(SizeManagerStatus, ProcessTimeShownIsTheReportsAfterItIsFinished)
{
    char templ[] = "/tmp/scantime-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string root = templ;
    int fd = open((root + "/f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        KLT_SizeManager manager(nullptr, nullptr, nullptr);
        KLT_SizeCommand command(nullptr);
        command.AddInputDir(root.c_str());
        manager.SetEndingHook([&manager] {
            // Time passes before the poll comes.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            char value[260] = {};
            manager.GetStatusValue(3, value);
            manager.GetStatusValue(4, value);
        });
        ASSERT_EQ(manager.ClearAll(), 1);
        ASSERT_EQ(manager.ResetAll(), 1);
        ASSERT_EQ(manager.Init(&command), 1);
        ASSERT_EQ(manager.StartProcess(), 1);
        manager.Wait(KLT_INFINITE);
        manager.StopProcess(0);
        EXPECT_EQ(manager.GetProcessStatus(), 1u);
        EXPECT_EQ(manager.GetProcessTime(), manager.GetSizeReport()->GetProcessTime());
    }
    EXPECT_EQ(RemoveTree(root), 1);
}
