// A tree on disk whose largest file lies below a path of more than 8,000 bytes (40 levels of
// 200-byte names), scanned by the engine: the top lists, the category filter, the batch export
// of the category and the file search all include that file, with its whole path.
#include "analyses_fixture.h"
#include "report_store_fixture.h"

#include "KLT_CategoryFilter.h"
#include "KLT_CategoryNames.h"
#include "KLT_Report.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SizeBatchReporter.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeFinder.h"
#include "KLT_SizeManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace analyses_fixture;
namespace fs = std::filesystem;

namespace {

constexpr KLT_U64 kTop = 1 << 20, kBig = 50 << 20;

// A sparse file of that size in the directory.
void MakeFile(int dir, const char *name, KLT_U64 size)
{
    int fd = ::openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class DeepTree : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        env = new ReportStoreEnv();
        root = env->Path("tree");
        fs::create_directories(root);
        deepest = root;
        int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        MakeFile(fd, "top.bin", kTop);
        for (int level = 1; level <= 40; ++level) {
            std::string name = "L" + std::to_string(level) + std::string(197, 'x');
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            deepest += "/" + name;
        }
        MakeFile(fd, "big.bin", kBig);
        ::close(fd);
        KLT_SizeCommand profile(nullptr);
        engine = ScanWithEngine(*env, profile, {root}).release();
        ASSERT_NE(engine, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete engine;
        // Deeper than a path reaches: the levels go one at a time from the bottom.
        std::vector<int> fds{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        std::vector<std::string> names;
        for (int level = 1; level <= 40; ++level) {
            names.push_back("L" + std::to_string(level) + std::string(197, 'x'));
            fds.push_back(::openat(fds.back(), names.back().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        ::unlinkat(fds.back(), "big.bin", 0);
        for (size_t i = names.size(); i-- > 0;) {
            ::close(fds[i + 1]);
            ::unlinkat(fds[i], names[i].c_str(), AT_REMOVEDIR);
        }
        ::close(fds[0]);
        delete env;
        engine = nullptr;
        env = nullptr;
    }

    KLT_SizeReport *Report() { return engine->GetSizeReport(); }

    static ReportStoreEnv *env;
    static KLT_SizeManager *engine;
    static std::string root, deepest;
};

ReportStoreEnv *DeepTree::env = nullptr;
KLT_SizeManager *DeepTree::engine = nullptr;
std::string DeepTree::root, DeepTree::deepest;

TEST_F(DeepTree, TheScanCountsBothFiles)
{
    ASSERT_GT(deepest.size(), 8000u);
    EXPECT_EQ(Report()->GetTotalFiles(), 2u);
    EXPECT_EQ(Report()->GetTotalDirs(), 41u);
}

TEST_F(DeepTree, TopListsHoldTheDeepestFileAndEveryDirectory)
{
    KLT_ReportCapture capture;
    KLT_SizeFileList files(&env->config, env->user.get(), &env->params, nullptr);
    ASSERT_EQ(files.DoProcessReport(Report(), nullptr, 0, nullptr), 1);
    std::vector<std::string> paths;
    for (auto *e : files.GetFileList())
        paths.push_back(e->path);
    EXPECT_EQ(paths, (std::vector<std::string>{root + "/top.bin", deepest + "/big.bin"}));
    EXPECT_EQ(files.GetTotalSize(), kTop + kBig);

    KLT_SizeDirList dirs(&env->config, env->user.get(), &env->params);
    ASSERT_EQ(dirs.DoProcessReport(Report(), nullptr), 1);
    paths.clear();
    for (auto *e : dirs.GetDirList())
        paths.push_back(e->path);
    EXPECT_EQ(paths.size(), 41u); // the input and its 40 levels
    EXPECT_EQ(paths.front(), deepest);
    EXPECT_EQ(paths.back(), root);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ""), 0u);
}

TEST_F(DeepTree, TheCategoryFilterAndItsBatchExportHoldBothFiles)
{
    // The extension category of both files, as the classifier gives it and the window
    // filters it.
    KLT_SizeClassifier classifier(&env->config, env->user.get(), &env->params, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    ASSERT_EQ(classifier.DoClassify(Report(), KLT_CLS_EXTENSION, 0, nullptr, nullptr), 1);
    tagKLT_CLS_CATEGORY *category = nullptr;
    auto *hash = classifier.GetCatHash();
    for (KLT_U32 b = 0; b < hash->BucketCount(); ++b)
        for (auto *it = hash->GetBucket(b) ? hash->GetBucket(b)->GetHead() : nullptr; it; it = it->next)
            category = it->GetValue();
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->files, 2u);

    tagKLT_CATEGORY_FILTER input;
    input.mode = KLT_CLS_EXTENSION;
    input.names = {category->name};
    input.configUser = env->user.get();
    KLT_SearchRuleList rules(nullptr);
    KLT_SearchRuleSet set(nullptr);
    ASSERT_EQ(KLT_BuildCategoryFilter(input, &rules, &set), 1);
    ASSERT_EQ(rules.Init(&env->config, env->user.get(), &env->params), 1);
    KLT_SizeFilter filter(&env->config, env->user.get(), &env->params);
    ASSERT_EQ(filter.SetFilter(Report()->GetUserList(), Report()->GetSizeTree(), &rules), 1);
    WaitWhileRunning(filter);
    ASSERT_EQ(filter.GetProcessStatus(), 1u);
    filter.StopProcess();
    EXPECT_EQ(Report()->GetSizeTree()->GetFilterFiles(), 2u);
    EXPECT_EQ(Report()->GetSizeTree()->GetFilterSpace(), category->space);

    std::string out = env->Path("batch");
    fs::create_directories(out);
    KLT_SizeBatchReporter batch(&env->config, env->user.get(), &env->params);
    ASSERT_EQ(batch.SaveReports(Report(), 1, 2, &set, out.c_str()), 1);
    WaitWhileRunning(batch);
    ASSERT_EQ(batch.GetProcessStatus(), 1u);
    std::vector<fs::path> written{fs::directory_iterator(out), fs::directory_iterator()};
    ASSERT_EQ(written.size(), 1u);
    std::stringstream text;
    text << std::ifstream(written[0]).rdbuf();
    EXPECT_NE(text.str().find(deepest.substr(deepest.size() - 300) + "/big.bin"), std::string::npos);
    EXPECT_NE(text.str().find("top.bin"), std::string::npos);
}

TEST_F(DeepTree, TheFileSearchFindsTheDeepestFileByItsWholePath)
{
    KLT_SearchCommand command(nullptr);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_FULL_NAME, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_CS);
    static_cast<KLT_SearchRuleText *>(rule)->SetText("/L40x");
    KLT_List<KLT_SizeTree *> trees{0};
    trees.AddItemToTail(Report()->GetSizeTree());
    KLT_SearchReport search;
    KLT_SizeFinder finder(&env->config, env->user.get(), &env->params);
    ASSERT_EQ(finder.StartSearch(Report(), &trees, &command, &search), 1);
    WaitWhileRunning(finder);
    ASSERT_EQ(finder.GetProcessStatus(), 1u);
    std::vector<std::string> hits;
    KLT_SearchFilePool *pool = search.GetFilePool();
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
        hits.push_back(pool->GetFilePath(f));
    EXPECT_EQ(hits, (std::vector<std::string>{deepest + "/big.bin"}));
    EXPECT_EQ(search.GetResultSpace(), kBig);
}

} // namespace
