// Analysis actions evaluated when a scan ends: which conditions hold on which directories, the
// results kept in the report file, and the report's ownership of its results.
#include "KLT_SizeActionEval.h"
#include "KLT_SizeActionResult.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReport.h"
#include "KLT_Report.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

class ActionsEval : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orv-actions-eval-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // a: three files of 1 MiB; b: one file, and one more in b/c.
        Write("a/1", 1 << 20);
        Write("a/2", 1 << 20);
        Write("a/3", 1 << 20);
        Write("b/x", 10);
        Write("b/c/y", 0);
    }
    void TearDown() override { EXPECT_EQ(RemoveTree(root), 1); }

    void Write(const std::string &rel, size_t size)
    {
        std::string path = root + "/" + rel;
        std::string dir = path.substr(0, path.rfind('/'));
        std::string partial;
        for (size_t pos = root.size(); (pos = dir.find('/', pos + 1)) != std::string::npos || partial != dir;) {
            partial = pos == std::string::npos ? dir : dir.substr(0, pos);
            mkdir(partial.c_str(), 0755);
            if (pos == std::string::npos)
                break;
        }
        std::ofstream(path) << std::string(size, 'x');
    }

    void Add(KLT_U32 mode, const std::string &dir, KLT_U32 type, KLT_U32 value, KLT_U32 units, const char *what)
    {
        KLT_SizeAction *a = nullptr;
        ASSERT_TRUE(command.GetActionList()->AddAction(&a));
        a->SetCondMode(mode);
        a->SetCondDir(dir.c_str());
        a->SetCondType(type);
        a->SetCondValue(value);
        a->SetCondUnits(units);
        a->SetActionType(5);
        a->SetActionValue(what);
    }

    // (result id, directory, action value) of the report's results, in order.
    static std::vector<std::tuple<KLT_U32, std::string, std::string>> Results(KLT_SizeReport &report)
    {
        std::vector<std::tuple<KLT_U32, std::string, std::string>> out;
        for (auto *it = report.GetActionsResultList()->GetHead(); it; it = it->next) {
            const KLT_SizeActionResult *r = it->GetValue();
            EXPECT_EQ(r->GetProcessStatus(), 1u);
            out.emplace_back(r->GetResultId(), r->GetDirName(), r->GetActionValue());
        }
        return out;
    }

    // Scans the root into the manager; 1 when the scan completed.
    int Scan(KLT_SizeManager &manager)
    {
        command.AddInputDir(root.c_str());
        command.SetMaxScanThreads(2);
        if (manager.Init(&command) != 1 || manager.StartProcess() != 1)
            return 0;
        manager.Wait(KLT_INFINITE);
        manager.StopProcess(0);
        return manager.GetProcessStatus() == 1 ? 1 : 0;
    }

    std::string root;
    KLT_SizeCommand command{nullptr};
};

TEST_F(ActionsEval, ScanEndTriggersExactlyTheActionsThatHoldAndTheFileKeepsThem)
{
    // Free space moves while other programs write: its conditions keep a wide margin.
    struct statvfs fs {};
    ASSERT_EQ(statvfs(root.c_str(), &fs), 0);
    const KLT_U32 free_mb = static_cast<KLT_U32>(static_cast<KLT_U64>(fs.f_bavail) * fs.f_frsize >> 20);
    ASSERT_GT(free_mb, 64u);
    // Ids 1 to 13, in this order.
    Add(0, "", 0, 4, 0, "input more than 4 files");          // 1: 5 files: hit
    Add(0, "", 1, 5, 0, "input less than 5 files");          // 2: no
    Add(1, root, 0, 2, 0, "under: more than 2 files");       // 3: a (3) hit, b (2) not
    Add(1, root, 1, 1, 1, "under: less than 1 MB");          // 4: b hit
    Add(2, root + "/a", 2, 3, 1, "a exactly 3 MB");          // 5: hit
    Add(2, root + "/a", 2, 2, 1, "a exactly 2 MB");          // 6: no
    Add(2, root + "/a", 1, 1, 2, "a less than 1 GB");        // 7: hit
    Add(2, root + "/b/c", 2, 1, 0, "c exactly 1 file");      // 8: hit
    Add(2, root + "/nowhere", 0, 0, 0, "missing directory"); // 9: no
    Add(0, "", 1, 1, 4, "free less than 1 MB");              // 10: no
    Add(0, "", 0, 100, 7, "free more than 100%");            // 11: no
    Add(2, root + "/b", 0, free_mb / 2, 4, "free more than half"); // 12: hit
    Add(2, root + "/b", 1, 101, 7, "free less than 101%");   // 13: hit

    KLT_SizeManager manager(nullptr, nullptr, nullptr);
    ASSERT_EQ(Scan(manager), 1);
    KLT_SizeReport &report = *manager.GetSizeReport();

    using R = std::tuple<KLT_U32, std::string, std::string>;
    const std::vector<R> expected = {
        {1, root, "input more than 4 files"},
        {3, root + "/a", "under: more than 2 files"},
        {4, root + "/b", "under: less than 1 MB"},
        {5, root + "/a", "a exactly 3 MB"},
        {7, root + "/a", "a less than 1 GB"},
        {8, root + "/b/c", "c exactly 1 file"},
        {12, root + "/b", "free more than half"},
        {13, root + "/b", "free less than 101%"},
    };
    EXPECT_EQ(Results(report), expected);
    KLT_SizeTree *a = nullptr;
    ASSERT_EQ(report.GetDirectory((root + "/a").c_str(), &a), 1);
    EXPECT_EQ(a->GetActionCount(), 3u);
    const KLT_SizeActionResult *first = report.GetActionsResultList()->GetHead()->GetValue();
    EXPECT_EQ(first->GetCondType(), 0u);
    EXPECT_EQ(first->GetCondValue(), 4u);
    EXPECT_EQ(first->GetActionType(), 5u);

    // Kept across save and load, node counts included.
    std::string file = root + ".msr";
    KLT_U32 error = 0;
    ASSERT_EQ(report.Save(file.c_str(), nullptr, nullptr, &error), 1) << error;
    KLT_SizeReport back(nullptr, nullptr, nullptr);
    ASSERT_EQ(back.Load(file.c_str(), 1, nullptr, &error), 1) << error;
    EXPECT_EQ(Results(back), expected);
    EXPECT_EQ(back.GetActionsResultList()->GetTail()->GetId(), 7u);
    ASSERT_EQ(back.GetDirectory((root + "/a").c_str(), &a), 1);
    EXPECT_EQ(a->GetActionCount(), 3u);
    // A catalogue-only load stops before the results.
    KLT_SizeReport head(nullptr, nullptr, nullptr);
    ASSERT_EQ(head.Load(file.c_str(), 0, nullptr, &error), 1);
    EXPECT_EQ(head.GetActionCount(), 0u);

    // A copy owns results of its own.
    {
        KLT_SizeReport copy(back);
        ASSERT_EQ(copy.GetActionCount(), 8u);
        EXPECT_NE(copy.GetActionsResultList()->GetHead()->GetValue(), back.GetActionsResultList()->GetHead()->GetValue());
    }
    EXPECT_EQ(Results(back), expected);

    // Without results the file keeps the four-section form; damaged results are refused.
    back.ClearActionResults();
    ASSERT_EQ(back.Save(file.c_str(), nullptr, nullptr, &error), 1);
    {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 20u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 4);
        KLT_SizeReport plain(nullptr, nullptr, nullptr);
        ASSERT_EQ(plain.Load(file.c_str(), 1, nullptr, &error), 1);
        EXPECT_EQ(plain.GetActionCount(), 0u);
    }
    std::string with_results;
    ASSERT_EQ(report.SaveToBuffer(&with_results, &error), 1);
    with_results[with_results.size() - 5] ^= 0x40; // inside the last section
    KLT_SizeReport damaged(nullptr, nullptr, nullptr);
    EXPECT_EQ(damaged.LoadFromBuffer(with_results.data(), with_results.size(), 1, &error), 0);
    EXPECT_EQ(damaged.GetActionCount(), 0u);
    std::remove(file.c_str());
}

TEST_F(ActionsEval, DirectoriesPastThePathLimitAreEvaluatedWithTheirWholePaths)
{
    // deep/L1xxx/.../L40xxx (200-byte names: the bottom lies past 8,000 bytes) with a 2 MiB file
    // at the bottom. The condition directory is the deepest level whose path fits an action;
    // the path of the one directory under it does not fit 4096 bytes.
    std::string deep = root + "/deep", cond, below;
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    int fd = open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string path = deep;
    for (int level = 1; level <= 40; ++level) {
        std::string name = "L" + std::to_string(level) + std::string(197, 'x');
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        path += "/" + name;
        if (path.size() < 4096)
            cond = path;
        else if (below.empty())
            below = path;
    }
    int file = openat(fd, "big.bin", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, 2 << 20), 0);
    close(file);
    close(fd);
    ASSERT_GT(path.size(), 8000u);
    ASSERT_GE(below.size(), 4096u);

    Add(1, cond, 0, 1, 1, "under: more than 1 MB");   // 1: the file below 8,000 bytes counts
    Add(1, cond, 1, 101, 7, "under: free below 101%"); // 2: free space of a directory that long
    Add(1, cond, 0, 2, 1, "under: more than 2 MB");   // 3: no
    Add(2, cond, 2, 1, 0, "cond: exactly 1 file");    // 4: hit
    KLT_ReportCapture capture;
    KLT_SizeManager manager(nullptr, nullptr, nullptr);
    ASSERT_EQ(Scan(manager), 1);
    KLT_SizeReport &report = *manager.GetSizeReport();
    EXPECT_EQ(report.GetTotalFiles(), 6u);

    auto results = Results(report);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<0>(results[0]), 1u);
    EXPECT_EQ(std::get<0>(results[1]), 2u);
    EXPECT_EQ(results[2], std::make_tuple(KLT_U32{4}, cond, std::string("cond: exactly 1 file")));
    // The result's directory is shown shortened in the middle, which is logged.
    for (size_t i : {0, 1}) {
        const std::string shown = std::get<1>(results[i]);
        EXPECT_LT(shown.size(), 4096u);
        EXPECT_EQ(shown.rfind(root + "/deep/L1x", 0), 0u) << shown.substr(0, 80);
        EXPECT_NE(shown.find("..."), std::string::npos);
        EXPECT_EQ(shown.substr(shown.size() - 100), below.substr(below.size() - 100));
    }
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "does not fit the result's 4096 bytes and is shown shortened"), 2u);
    KLT_SizeTree *node = nullptr;
    ASSERT_EQ(report.GetDirectory(cond.c_str(), &node), 1);
    EXPECT_EQ(node->GetActionCount(), 3u);
    EXPECT_EQ(node->GetFirstItem()->GetSubTree()->GetActionCount(), 2u);
}

TEST_F(ActionsEval, StoppedScansAndOtherModesTriggerNothing)
{
    Add(3, "", 0, 0, 0, "bad mode");
    Add(0, "", 0, 0, 8, "bad units");
    Add(0, "", 3, 0, 0, "bad type");
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    EXPECT_EQ(KLT_EvaluateSizeActions(&report, command.GetActionList()), 0u);
    EXPECT_EQ(KLT_EvaluateSizeActions(nullptr, command.GetActionList()), 0u);
    EXPECT_EQ(report.GetActionCount(), 0u);
}

} // namespace
