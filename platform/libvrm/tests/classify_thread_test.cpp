/*
 * Exercises the size classifier in its two uses: a pass over a built report on the classifier's
 * own thread, and single files handed in from several threads at once. A pass runs as
 * ClassifySizeTree, Wait, a look at status and totals, then StopProcess; ClearAll comes before the
 * classifier is used again. Expected counts come from the report's tree, the generated file list
 * or plain arithmetic, so the classifier is checked against numbers it did not produce.
 */
#include "classify_fixture.h"

#include "KLT_CategoryNames.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeClassifier.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace classify_fixture;

namespace {

class ClassifyThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FixClock();
        files = BuildReport(report);
    }
    // The rule time belongs to the process, not to the fixture, so it is put back here before
    // another test runs.
    void TearDown() override { VRM_SetRuleNow(0); }

    KLT_SizeReport report{nullptr, nullptr, nullptr};
    std::vector<GeneratedFile> files;
};

TEST_F(ClassifyThreadTest, SubtreeRunsOnTheClassifierThreadAndStopLeavesItIdle)
{
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(classifier.GetProcessStatus(), 10u);
    KLT_SizeTree *data = nullptr;
    ASSERT_EQ(report.GetDirectory("/data/dir0", &data), 1);
    ASSERT_EQ(classifier.ClassifySizeTree(&report, data, KLT_CLS_EXTENSION, 0, nullptr), 1);
    ASSERT_EQ(classifier.Wait(KLT_INFINITE), 1u);
    EXPECT_EQ(classifier.GetProcessStatus(), 1u);
    EXPECT_EQ(classifier.GetProgress(), 100u);
    EXPECT_EQ(classifier.GetTotalFiles(), data->GetTotalFiles());
    EXPECT_EQ(classifier.GetTotalSpace(), data->GetTotalSpace());
    ASSERT_EQ(classifier.StopProcess(), 1);
    EXPECT_EQ(classifier.GetProcessStatus(), 10u);

    // A second run on the same classifier, filtered by rules.
    classifier.ClearAll();
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleList rules(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(VRM_AddCategoryRule(&rules, &factory, KLT_CLS_SIZE, "Zero-Length Files", nullptr, &rule), 1);
    ASSERT_EQ(classifier.ClassifySizeTree(&report, report.GetSizeTree(), KLT_CLS_USER, 0, &rules), 1);
    ASSERT_EQ(classifier.Wait(KLT_INFINITE), 1u);
    EXPECT_EQ(classifier.GetProcessStatus(), 1u);
    KLT_U32 zero = 0;
    for (const auto &f : files)
        zero += f.info.size == 0;
    EXPECT_EQ(classifier.GetTotalFiles(), zero);
    classifier.StopProcess();
}

TEST_F(ClassifyThreadTest, OnlyMarkedFilesWhenFilteredOnly)
{
    KLT_U32 marked = 0;
    std::vector<KLT_SizeTree *> stack{report.GetSizeTree()};
    while (!stack.empty()) {
        KLT_SizeTree *node = stack.back();
        stack.pop_back();
        // The counter restarts in each directory and subdirectories do not advance it: a folder
        // with seven files gets marks on its files 0, 3 and 6. A folder with at least one file
        // therefore has a marked one.
        KLT_U32 i = 0;
        for (auto *item = node->GetFirstItem(); item; item = item->next) {
            if (item->IsDirectory()) {
                stack.push_back(item->GetSubTree());
            } else if (i++ % 3 == 0) {
                item->SetFilterMark(1);
                ++marked;
            }
        }
    }
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.ClassifySizeTree(&report, report.GetSizeTree(), KLT_CLS_FILE_TYPE, 1, nullptr), 1);
    classifier.Wait(KLT_INFINITE);
    EXPECT_EQ(classifier.GetProcessStatus(), 1u);
    EXPECT_EQ(classifier.GetTotalFiles(), marked);
    classifier.StopProcess();
}

TEST(ClassifyThreadStopTest, StopDuringALargePassJoinsAndCanRunAgain)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    BuildReport(report, 4000, 30);
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(classifier.ClassifySizeTree(&report, report.GetSizeTree(), KLT_CLS_SIZE, 0, nullptr), 1);
    // The stop may land before, during or after the work, so nothing is asserted about how many
    // files were counted, just that the call returns with the classifier idle.
    ASSERT_EQ(classifier.StopProcess(), 1);
    EXPECT_EQ(classifier.GetProcessStatus(), 10u);
    // Whatever the stopped pass did, a cleared classifier classifies the whole tree again.
    classifier.ClearAll();
    ASSERT_EQ(classifier.ClassifySizeTree(&report, report.GetSizeTree(), KLT_CLS_SIZE, 0, nullptr), 1);
    classifier.Wait(KLT_INFINITE);
    EXPECT_EQ(classifier.GetProcessStatus(), 1u);
    EXPECT_EQ(classifier.GetTotalFiles(), report.GetSizeTree()->GetTotalFiles());
    classifier.StopProcess();
}

TEST(ClassifyThreadStopTest, ScanThreadsClassifyFilesConcurrently)
{
    FixClock();
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&classifier, t] {
            // Each thread owns its task and reuses it through Reset; the classifier is the one
            // object they share.
            KLT_FileTask task(1);
            for (int i = 0; i < 500; ++i) {
                task.Reset(1);
                std::string name = "f" + std::to_string(i) + (i % 2 ? ".txt" : ".jpg");
                task.SetFileName(name.c_str());
                task.ExtractFileExtension();
                // Thread t adds 500 files of t + 1 bytes, so a lost update would show in the space
                // as well as in the file count: 500 + 1000 + 1500 + 2000 = 5000.
                task.SetSize(static_cast<KLT_U64>(t + 1));
                classifier.ClassifyFile(&task, KLT_CLS_EXTENSION);
            }
        });
    // The threads hold a reference to the classifier, so they must be joined before its totals are
    // read and before it goes out of scope.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(classifier.GetTotalFiles(), 2000u);
    EXPECT_EQ(classifier.GetTotalSpace(), 500u * (1 + 2 + 3 + 4));
    EXPECT_EQ(classifier.GetCatCount(), 2u);
    VRM_SetRuleNow(0);
}

} // namespace
