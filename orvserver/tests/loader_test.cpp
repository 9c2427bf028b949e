// The remote report loader against orvserver: every mode, its mended paths, and no temporary
// file left behind.
#include "orvserver_fixture.h"
#include "report_store_fixture.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_Path.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchRule.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportLoader.h"
#include "KLT_Sync.h"
#include "KLT_ThreadObj.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so that two files can be compared byte for byte. A path that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for the operation's thread to end; its process status.
KLT_U32 Finish(KLT_SizeReportLoader &loader)
{
    // The status is read only once the thread has ended. The tests also need this wait before they
    // look at a result or start the loader's next operation.
    loader.Wait(KLT_INFINITE);
    return loader.GetProcessStatus();
}

// Looks at the whole temporary directory, so anything left in it counts, whoever made it. A
// directory that cannot be determined also gives false.
bool TempDirEmpty()
{
    char temp[4096];
    return KLT_GetTempDir(temp, sizeof temp, 1) && fs::is_empty(temp);
}

// Sets the stop event at a chosen step: when the first report has arrived, or once the
// comparison reports progress.
class StoppingLoader : public KLT_SizeReportLoader
{
public:
    using KLT_SizeReportLoader::KLT_SizeReportLoader;
    // Set by the test before it starts the operation; SetProgress only reads it.
    enum When { AFTER_FIRST, DURING_COMPARE } when = AFTER_FIRST;
    void SetProgress(KLT_U32 progress) override
    {
        // The base class goes first, so that progress is recorded as in a plain loader before any
        // stop is asked for.
        KLT_SizeReportLoader::SetProgress(progress);
        std::string text = GetStatusString();
        // The step is recognised by its status text. The first report counts as arrived only at
        // 100, so progress of 40 under the same text does not stop it, whereas a comparison is
        // stopped at whatever progress it first reports.
        bool first = text.find("First") != std::string::npos && progress == 100;
        bool comparing = text.find("Comparing") != std::string::npos;
        if ((when == AFTER_FIRST && first) || (when == DURING_COMPARE && comparing))
            GetStopEvent()->Set();
    }
};

// Gives each test its own server process holding three small reports, an index of them and an
// output directory. The ids come from the server in the order of adding, so ids[0] to ids[2]
// belong to label0 to label2.
class LoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<ServerProcess>();
        ASSERT_TRUE(server->Running());
        remote = server->Connect("admin", "admin secret");
        ASSERT_TRUE(remote);
        // Each report differs from the others in label and in both numbers: i = 2 gives label2,
        // 1002 and 5. The last number is the count of files that the top file test adds up, and
        // the differences give the comparison something to find.
        for (int i = 0; i < 3; ++i) {
            KLT_SizeReport report(&env.config, env.user.get(), &env.params);
            std::string label = "label" + std::to_string(i);
            ReportTexts texts;
            texts.label = label.c_str();
            FillSmallReport(report, texts, 1000 + i, 3 + i);
            KLT_U32 status = 0, id = 0;
            ASSERT_TRUE(remote->AddReport(0, &report, &status, &id));
            ids.push_back(id);
        }
        // Must exist before Refresh, which hands it to the server connection to be filled.
        index = std::make_unique<KLT_SizeReportIndex>(&env.config, env.user.get(), &env.params);
        Refresh();
        out = env.Path("out");
        fs::create_directories(out);
    }
    // Fetches the server's current list into the same index object. The tests call it after each
    // operation that changes the server, as the index does not follow such changes by itself.
    void Refresh()
    {
        KLT_U32 status = 0;
        ASSERT_TRUE(remote->GetReportIndex(0, &status, index.get()));
    }
    // A list holding copies of the records of the given ids.
    std::unique_ptr<KLT_SizeReportIndex> Pick(std::initializer_list<KLT_U32> which)
    {
        // The copy is made by writing the index to a configuration object and reading it back, so
        // the records deleted below are the copy's own and the index stays whole. The result keeps
        // the order of the index, not that of the ids given, and an id the index lacks is silently
        // left out.
        auto list = std::make_unique<KLT_SizeReportIndex>(&env.config, env.user.get(), &env.params);
        KLT_ConfigObj all("All");
        index->Serialize(0, &all);
        list->Deserialize(&all);
        for (auto *it = list->GetHead(); it;) {
            // Taken before the item may be deleted, since its link cannot be read afterwards.
            auto *next = it->next;
            bool keep = false;
            for (KLT_U32 id : which)
                keep = keep || it->GetValue()->GetReportId() == id;
            if (!keep) {
                // The record is deleted through the item while the item still exists; after
                // DeleteListItem there would be no way to reach it.
                delete it->GetValue();
                list->DeleteListItem(it);
            }
            it = next;
        }
        return list;
    }

    // Members are destroyed from the last to the first: the index goes before the environment it
    // was built with, and the connection before the server process it talks to.
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<KLT_OrvandiInterface> remote;
    std::vector<KLT_U32> ids;
    std::unique_ptr<KLT_SizeReportIndex> index;
    std::string out;
};

} // namespace

TEST_F(LoaderTest, DownloadExportAndImport)
{
    KLT_SizeReportLoader loader(&env.config, env.user.get(), &env.params, remote.get());
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(loader.DownloadReport(ids[1], &report));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    EXPECT_STREQ(report.GetLabel(), "label1");
    EXPECT_TRUE(TempDirEmpty());

    // Format 3: the server's file itself. Format 0: an earlier .msr export of the report survives.
    auto one = Pick({ids[0]});
    ASSERT_TRUE(loader.ExportReports(one.get(), 3, out.c_str()));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    char name[64];
    // The number is padded with zeros to at least six digits: id 7 gives "/orvandi_report_000007".
    // The extension is added later, as the two formats share this name.
    std::snprintf(name, sizeof name, "/orvandi_report_%.6u", ids[0]);
    std::string msr = out + name + ".msr";
    char remote_name[260];
    // The qualified call picks the KLT_OrvandiClient version of the function. It yields the name
    // of the file in the server's reports directory, which the export is compared with.
    ASSERT_TRUE(remote->KLT_OrvandiClient::GetReportFileName(ids[0], remote_name));
    EXPECT_EQ(ReadFile(msr), ReadFile(server->ReportsDir() + "/" + remote_name));
    ASSERT_TRUE(loader.ExportReports(one.get(), 0, out.c_str()));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    EXPECT_TRUE(fs::exists(out + name + ".html"));
    EXPECT_TRUE(fs::exists(msr));
    EXPECT_TRUE(TempDirEmpty());

    // Import: a report the server holds is passed over, a new one is uploaded and catalogued.
    KLT_SizeReport fresh(&env.config, env.user.get(), &env.params);
    ReportTexts texts;
    texts.label = "new";
    FillSmallReport(fresh, texts, 9000, 2);
    std::string fresh_path = env.Path("fresh.msr");
    KLT_U32 error = 0;
    ASSERT_TRUE(fresh.Save(fresh_path.c_str(), nullptr, nullptr, &error));
    KLT_List<KLT_U32> files;
    // The first file is the export of ids[0], which the server still holds; the second was saved
    // locally and never sent.
    files.AddItemToTail(0, msr.c_str());
    files.AddItemToTail(0, fresh_path.c_str());
    ASSERT_TRUE(loader.ImportReports(&files));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    Refresh();
    // Three reports and the new one. Five would mean that the known report was stored twice, three
    // that the new one was lost.
    EXPECT_EQ(index->Count(), 4u);
}

TEST_F(LoaderTest, ArchiveDeletesOnlyWhatArrivedAndDeleteActsOnTheServer)
{
    KLT_SizeReportLoader loader(&env.config, env.user.get(), &env.params, remote.get());
    // The server's file of report 0 vanished: the download fails and nothing is deleted.
    char remote_name[260];
    // The name is asked for first, then the file is removed directly on disk, so the server's
    // catalogue still lists the report.
    ASSERT_TRUE(remote->KLT_OrvandiClient::GetReportFileName(ids[0], remote_name));
    fs::remove(server->ReportsDir() + "/" + remote_name);
    auto both = Pick({ids[0], ids[1]});
    ASSERT_TRUE(loader.ArchiveReports(both.get(), out.c_str()));
    EXPECT_EQ(Finish(loader), KLT_PROCESS_FAILED);
    Refresh();
    // All three are still listed: the failure of report 0 also kept report 1, whose file was
    // intact, from being deleted.
    EXPECT_EQ(index->Count(), 3u);
    // A report that arrives whole is archived and leaves the server.
    auto second = Pick({ids[1]});
    ASSERT_TRUE(loader.ArchiveReports(second.get(), out.c_str()));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    char name[64];
    std::snprintf(name, sizeof name, "/orvandi_report_%.6u.msr", ids[1]);
    EXPECT_TRUE(fs::exists(out + name));
    Refresh();
    // Only the archived report has gone, from three to two; the deletion below leaves one, the
    // record whose file was removed above.
    EXPECT_EQ(index->Count(), 2u);

    auto third = Pick({ids[2]});
    ASSERT_TRUE(loader.DeleteReports(third.get()));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    Refresh();
    EXPECT_EQ(index->Count(), 1u);
    EXPECT_TRUE(TempDirEmpty());
}

TEST_F(LoaderTest, CompareAndItsStops)
{
    // One list serves the plain comparison and both stopped ones, so it lives outside their
    // scopes.
    auto two = Pick({ids[0], ids[2]});
    {
        KLT_SizeReportLoader loader(&env.config, env.user.get(), &env.params, remote.get());
        KLT_SizeChangeReport changes(&env.config, env.user.get(), &env.params);
        auto three = Pick({ids[0], ids[1], ids[2]});
        // A comparison takes exactly two reports here: three are refused by the call itself, so
        // there is no operation to wait for and the same loader can be used at once.
        EXPECT_FALSE(loader.CompareReports(three.get(), &changes));
        ASSERT_TRUE(loader.CompareReports(two.get(), &changes));
        ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
        EXPECT_GT(changes.GetChangeCount(), 0u);
    }
    // Each stop gets a new loader and change report, so that a stop event set in one turn cannot
    // end the next.
    for (auto when : {StoppingLoader::AFTER_FIRST, StoppingLoader::DURING_COMPARE}) {
        StoppingLoader loader(&env.config, env.user.get(), &env.params, remote.get());
        loader.when = when;
        KLT_SizeChangeReport changes(&env.config, env.user.get(), &env.params);
        ASSERT_TRUE(loader.CompareReports(two.get(), &changes));
        EXPECT_EQ(Finish(loader), KLT_PROCESS_FAILED) << when;
        // A failed status alone could come from another error; the code shows that the stop ended
        // it.
        EXPECT_EQ(loader.GetStatusCode(), KLT_LOADER_STOPPED) << when;
    }
    // Checked once all the loaders are destroyed, for the finished comparison and both stopped
    // ones together.
    EXPECT_TRUE(TempDirEmpty());
}

TEST_F(LoaderTest, SummaryConsolidatedAndTopListsFetchFromTheServer)
{
    KLT_SizeReportLoader loader(&env.config, env.user.get(), &env.params, remote.get());
    std::string summary = out + "/summary.txt";
    ASSERT_TRUE(loader.SaveSummaryReport(index.get(), summary.c_str(), 1, 0, 30));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    // The spaces before the colon are part of the match. On a mismatch the whole summary is
    // printed.
    EXPECT_NE(ReadFile(summary).find("Reports         : 3"), std::string::npos) << ReadFile(summary);

    KLT_List<KLT_U32> modes;
    // The cast gives the null pointer the type of a text, the kind of second argument that the
    // import list is also given.
    modes.AddItemToTail(100u, static_cast<const char *>(nullptr));
    std::string cons = out + "/cons.html";
    ASSERT_TRUE(loader.SaveConsReport(index.get(), &modes, cons.c_str(), 0, 45, "Title"));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    EXPECT_TRUE(fs::exists(cons));

    KLT_SizeDirList dirs(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(loader.BuildTopDirList(index.get(), &dirs));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    EXPECT_GT(dirs.GetDirCount(), 0u);

    // The interface as the top lists' report source.
    KLT_SizeDirList served(&env.config, env.user.get(), &env.params);
    // No loader takes part here: the list runs its own operation and fetches the reports through
    // the connection, so the wait and the status are the list's own. It must find as many
    // directories as the loader's way did.
    ASSERT_TRUE(served.StartProcess(remote.get(), index.get(), 10));
    served.Wait(KLT_INFINITE);
    EXPECT_EQ(served.GetProcessStatus(), KLT_PROCESS_READY);
    EXPECT_EQ(served.GetDirCount(), dirs.GetDirCount());
    EXPECT_TRUE(TempDirEmpty());
}

TEST_F(LoaderTest, TopFilesClassifySearchOwnersAndCharts)
{
    KLT_SizeReportLoader loader(&env.config, env.user.get(), &env.params, remote.get());
    KLT_SizeFileList top(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_TRUE(loader.BuildTopFileList(index.get(), &top));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    // The three reports were filled with 3, 4 and 5 files, so all 12 must be in the list, none
    // dropped or merged.
    EXPECT_EQ(top.GetFileCount(), 3u + 4u + 5u);

    KLT_SizeClassifier classifier(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    ASSERT_TRUE(loader.ClassifyReports(index.get(), &classifier, KLT_CLS_EXTENSION));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    EXPECT_GT(classifier.GetCatCount(), 0u);

    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchCommand command(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    // The factory hands back the base type. The cast proves that the rule is an extension rule
    // before its operator and its text are set.
    auto *ext = dynamic_cast<KLT_SearchRuleExt *>(rule);
    ASSERT_NE(ext, nullptr);
    ext->SetOperator(KLT_OP_EQ);
    ext->SetExtData("doc");
    KLT_SearchReport search;
    ASSERT_TRUE(loader.SearchFiles(index.get(), &command, &search));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);

    // Owner scan and chart list work on the caller's report, the server untouched.
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    // This report is filled once from the server, then used by the owner scan and the chart list
    // in turn, so each step must have finished before the next starts.
    ASSERT_TRUE(loader.DownloadReport(ids[2], &report));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    ASSERT_TRUE(loader.LoadUsers(&report));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    KLT_List<KLT_U32> modes;
    modes.AddItemToTail(KLT_CLS_EXTENSION);
    KLT_ChartList charts;
    ASSERT_TRUE(loader.BuildChartList(&report, &modes, &charts));
    ASSERT_EQ(Finish(loader), KLT_PROCESS_READY);
    // The single mode asked for yields two charts.
    EXPECT_EQ(charts.Count(), 2u);
    EXPECT_TRUE(TempDirEmpty());
}
