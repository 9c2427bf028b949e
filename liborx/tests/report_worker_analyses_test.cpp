// The report worker's analyses over reports of a real store: the summary report in every format,
// its stop between reports, and its refusals.
#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchRule.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeDirList.h"
#include "KLT_System.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportSummary.h"
#include "KLT_SizeReportWorker.h"
#include "summary_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The tests start a KLT_SizeReportWorker on reports kept in a real store, wait for its thread, and
// then compare the status, the log and the written document or filled list with what the reports
// should give. The fixture stores five small reports and keeps their ids; List turns the first few
// ids into the record list that the analyses take. Bad arguments are mostly refused in the
// starting call, while later failures show only after Wait, so a test must wait before it reads
// results. Two worker subclasses step in at the worker's virtual calls, one to request a stop
// between reports and one to act just before a load. The captured log is shared by all the workers
// of a test, so exact message counts depend on when it is cleared.
constexpr KLT_U32 kAllFormats[] = {kHtml, kText, kCsv, kXml, kJson, kPdf, kExcel};

// A worker that requests its own stop at the given check between reports (0: never).
class StoppingWorker : public KLT_SizeReportWorker
{
public:
    using KLT_SizeReportWorker::KLT_SizeReportWorker;
    // Zero matches no check, since the counter is already 1 when it is first compared.
    int stopAt = 0;
    // Counted by the worker's thread, so a test reads it after Wait. Three listed reports and no
    // stop give 3; a stop at the second check leaves it at 2.
    int checks = 0;

protected:
    // The event is set before the base method is asked, so the stop takes effect at this same
    // check and not at the next one. The check follows a finished report: with stopAt = 2 and five
    // reports, two are done and the third is never begun.
    int IsStopBetweenReports() override
    {
        if (++checks == stopAt)
            GetStopEvent()->Set();
        return KLT_SizeReportWorker::IsStopBetweenReports();
    }
};

// Puts one fact on each line, so that a failed expectation can print the whole document and so
// that facts can be searched as one text.
std::string Join(const std::vector<std::string> &facts)
{
    std::string text;
    for (const auto &f : facts)
        text += f + "\n";
    return text;
}

// Each test gets its own environment, store and log, so files damaged or deleted by one test do
// not reach the next.
class WorkerAnalysesTest : public ::testing::Test
{
protected:
    // Stores "Report 1" to "Report 5" with times 10:00:00 to 14:00:00, so ids[2] is "Report 3" of
    // 12:00:00. Tests recognise a report in a document by its title or its time, so both must stay
    // distinct. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(store.Init(), 1);
        // One report object is filled anew in each round; what AddReport stored in the round
        // before has to be independent of it.
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        for (int i = 0; i < 5; ++i) {
            std::string title = "Report " + std::to_string(i + 1);
            std::string time = "1" + std::to_string(i) + ":00:00";
            BuildSmallReport(report, i % 2 ? "srv-b" : "srv-a", "Daily", title.c_str(), "2026/12/10", time.c_str(),
                             1000 * (i + 1), "/srv", i + 1);
            // AddReport hands back the id; it is recorded in storing order, which lets ids[i]
            // stand for "Report i+1".
            KLT_U32 id = KLT_NO_ID;
            ASSERT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 1);
            ids.push_back(id);
        }
        // A directory of its own for documents, empty at the start of a test. Tests of refusals
        // and failures rely on that when they expect it to be empty at the end.
        out = env.Path("out");
        fs::create_directories(out);
    }

    // Lists the first count reports, in the order they were stored. The items are the index's own
    // records, not copies, so the list must not be used after one of its reports is deleted from
    // the store. It returns void because ASSERT can only leave a void function; count may not pass
    // the five ids.
    void List(size_t count, KLT_List<KLT_SizeReportInfo *> *list)
    {
        for (size_t i = 0; i < count; ++i) {
            KLT_SizeReportInfo *info = nullptr;
            ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, ids[i], &info), 1);
            list->AddItemToTail(info, ids[i]);
        }
    }

    // Builds the path in the output directory with the format's name as extension, so one base
    // name gives a separate file for each format.
    std::string Doc(KLT_U32 format, const std::string &name) { return out + "/" + name + "." + FormatName(format); }

    // The report titles of a JSON summary.
    static std::vector<std::string> JsonReports(const std::vector<std::string> &facts)
    {
        // A fact such as "report=Report 1 items=3" has " items=" at position 15; the 7 characters
        // of "report=" are skipped and 15 - 7 = 8 are taken, which gives "Report 1". Facts with
        // another beginning are passed over and the order of the document is kept.
        std::vector<std::string> titles;
        for (const auto &f : facts)
            if (f.rfind("report=", 0) == 0)
                titles.push_back(f.substr(7, f.find(" items=") - 7));
        return titles;
    }

    FixedIdentity identity;
    ReportStoreEnv env;
    // Built from env's members, so env has to be declared before it; members are made in order of
    // declaration and destroyed in reverse.
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    // Collects the log of the test's thread and of the workers. Its counts add up over a test
    // unless Clear is called.
    KLT_ReportCapture log;
    // Index i holds the store's id of the report titled i + 1.
    std::vector<KLT_U32> ids;
    std::string out;
};

// Runs the same three reports through each format with a fresh worker, so status, progress and the
// check counter start anew. The three checks show that the worker also asks for a stop after the
// last report.
TEST_F(WorkerAnalysesTest, SummaryInEveryFormatParses)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(3, &list);
    for (KLT_U32 format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        StoppingWorker w(&env.config, env.user.get(), &env.params, &store);
        std::string path = Doc(format, "all");
        // A result of 1 means just that the work was started. The outcome is in the process
        // status, which is read after Wait.
        ASSERT_EQ(w.SaveSummaryReport(&list, path.c_str(), format, 0x1 | 0x2, 30), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), 1u);
        EXPECT_EQ(w.GetProgress(), 100u);
        EXPECT_STREQ(w.GetStatusString(), "Operation Successfully Completed");
        EXPECT_STREQ(w.GetStatusStringEx(), "Processing Report");
        EXPECT_EQ(w.checks, 3);
        std::vector<std::string> facts = CheckDocument(format, path);
        ASSERT_FALSE(facts.empty());
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the first fact begins with "FAILED". The assertion before it is needed because an empty
        // list has no first fact.
        EXPECT_EQ(facts[0].rfind("FAILED", 0), std::string::npos) << facts[0];
        if (format == kJson) {
            EXPECT_EQ(JsonReports(facts), (std::vector<std::string>{"Report 1", "Report 2", "Report 3"}))
                << Join(facts);
        }
    }
    // Checked once after the loop: the log is not cleared between formats, so an error in one of
    // them would still be counted here.
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

// A stop between reports must leave a finished document, not a broken one: it still parses and
// holds the two reports done. The run counts as successful, and the status changes to 10 only when
// StopAll is called afterwards.
TEST_F(WorkerAnalysesTest, SummaryStoppedAfterTwoOfFiveIsCompleteOverThoseTwo)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(5, &list);
    for (KLT_U32 format : kAllFormats) {
        SCOPED_TRACE(FormatName(format));
        StoppingWorker w(&env.config, env.user.get(), &env.params, &store);
        w.stopAt = 2;
        std::string path = Doc(format, "stopped");
        ASSERT_EQ(w.SaveSummaryReport(&list, path.c_str(), format, 0x1, 30), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), 1u) << "a stop is no failure";
        EXPECT_EQ(w.checks, 2);
        // The caller's dialog ends with StopAll.
        EXPECT_EQ(w.StopAll(), 1);
        EXPECT_EQ(w.GetProcessStatus(), 10u);
        // The worker's file total covers the reports it processed and not the whole list, so it
        // equals the sum of the first two records.
        EXPECT_EQ(w.GetTotalFiles(), list.GetHead()->GetValue()->GetTotalFiles() +
                                         list.GetHead()->next->GetValue()->GetTotalFiles());
        std::vector<std::string> facts = CheckDocument(format, path);
        ASSERT_FALSE(facts.empty());
        EXPECT_EQ(facts[0].rfind("FAILED", 0), std::string::npos) << facts[0];
        if (format == kJson) {
            EXPECT_EQ(JsonReports(facts), (std::vector<std::string>{"Report 1", "Report 2"})) << Join(facts);
        }
    }
    // One message for each of the seven formats. It names DoSaveSummaryReport in all of them,
    // whatever the format, unlike the messages about a report that does not load.
    EXPECT_EQ(log.Count(KLT_LOG_INFO, "DoSaveSummaryReport: stopped after 2 of 5 reports"), 7u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

// The format number is not judged by the starting call, which returns 1; the worker's thread finds
// it invalid and ends with status 0. The output directory stays empty, so the format is rejected
// before a file is created.
TEST_F(WorkerAnalysesTest, SummaryInFormatThreeFailsWritingNothing)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(2, &list);
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
    std::string path = Doc(kText, "three");
    ASSERT_EQ(w.SaveSummaryReport(&list, path.c_str(), 3, 0, 30), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
    EXPECT_STREQ(w.GetStatusString(), "Operation Failed");
    EXPECT_STREQ(w.GetStatusStringEx(), "Failed");
    EXPECT_EQ(log.Count(KLT_LOG_ERROR,
                        "KLT_SizeReportWorker::DoSaveSummaryReport: invalid summary report format - 3"),
              1u);
    EXPECT_TRUE(fs::is_empty(out));
}

// Invalid lists and file names are refused in the call itself: it returns 0, logs why and starts
// nothing, so the status stays at 10. An empty list is treated like a null one, and an empty name
// like a null or overlong one.
TEST_F(WorkerAnalysesTest, SummaryRefusals)
{
    KLT_List<KLT_SizeReportInfo *> empty, list;
    List(1, &list);
    // Both names are kept in strings that outlive the table, because the cases hold bare pointers
    // into them.
    const std::string long_name = out + "/" + std::string(4096, 'n');
    const std::string ok_name = Doc(kText, "x");
    struct Case
    {
        KLT_List<KLT_SizeReportInfo *> *list;
        const char *file;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, ok_name.c_str(), "KLT_SizeReportWorker::SaveSummaryReport: report list is invalid"},
        {&empty, ok_name.c_str(), "KLT_SizeReportWorker::SaveSummaryReport: report list is invalid"},
        {&list, nullptr, "KLT_SizeReportWorker::SaveSummaryReport: report file name is invalid"},
        {&list, "", "KLT_SizeReportWorker::SaveSummaryReport: report file name is invalid"},
        {&list, long_name.c_str(), "KLT_SizeReportWorker::SaveSummaryReport: report file name is invalid"},
    };
    for (const Case &c : cases) {
        KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
        // Several cases expect the same text. Without clearing, the second case with an invalid
        // list would count 2 messages instead of 1.
        log.Clear();
        EXPECT_EQ(w.SaveSummaryReport(c.list, c.file, kText, 0, 30), 0);
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, c.message), 1u) << c.message;
        EXPECT_EQ(w.GetProcessStatus(), 10u);
    }
    EXPECT_TRUE(fs::is_empty(out));
}

// The worker gathers its results in lists that belong to the caller. The directory list is
// compared with the totals of the index records, and the file list, stopped after two of three
// reports, with one filled by hand from the same two.
TEST_F(WorkerAnalysesTest, TopListsGatherEveryListedReport)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(3, &list);
    KLT_U64 space = 0;
    for (auto *it = list.GetHead(); it; it = it->next)
        space += it->GetValue()->GetTotalSpace();

    KLT_SizeDirList dirs(&env.config, env.user.get(), &env.params);
    dirs.SetMaxDirCount(1000);
    KLT_SizeFileList files(&env.config, env.user.get(), &env.params, nullptr);
    files.SetMaxFileCount(1000);
    {
        // The worker lives in an inner block, so it is gone before the caller's list is examined.
        // The list is declared outside and must outlive the worker that fills it.
        StoppingWorker w(&env.config, env.user.get(), &env.params, &store);
        ASSERT_EQ(w.BuildTopDirList(&list, &dirs), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), 1u);
        EXPECT_EQ(w.checks, 3);
        EXPECT_STREQ(w.GetStatusStringEx(), "Processing Report");
    }
    EXPECT_EQ(dirs.GetProcessedReports(), 3u);
    EXPECT_EQ(dirs.GetTotalSpace(), space);
    EXPECT_GT(dirs.GetDirCount(), 0u);
    {
        StoppingWorker w(&env.config, env.user.get(), &env.params, &store);
        w.stopAt = 2;
        ASSERT_EQ(w.BuildTopFileList(&list, &files), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), 1u);
    }
    // The same as walking the first two reports directly.
    KLT_SizeFileList two(&env.config, env.user.get(), &env.params, nullptr);
    // The same limit as for the worker's list; with different limits the two could keep different
    // files and the comparison would mean nothing.
    two.SetMaxFileCount(1000);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    for (int i = 0; i < 2; ++i) {
        // The same object takes both reports, so the first one's content is cleared before the
        // second is loaded.
        report.ClearAll();
        ASSERT_EQ(store.LoadReport(0, ids[i], &report, nullptr), 1);
        ASSERT_EQ(two.DoProcessReport(&report, report.GetSizeTree(), 0, nullptr), 1);
    }
    // Two empty lists would compare as equal, so there must be something to compare first.
    ASSERT_GT(two.GetFileCount(), 0u);
    EXPECT_EQ(files.GetFileCount(), two.GetFileCount());
    EXPECT_EQ(files.GetTotalSize(), two.GetTotalSize());
    EXPECT_EQ(files.GetProcessedReports(), 2u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

// A refused call leaves the worker idle at status 10, so one worker serves all four calls.
TEST_F(WorkerAnalysesTest, TopListRefusals)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(1, &list);
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
    KLT_SizeDirList dirs(&env.config, env.user.get(), &env.params);
    KLT_SizeFileList files(&env.config, env.user.get(), &env.params, nullptr);
    struct Case
    {
        int result;
        const char *message;
    };
    // The calls run while the table is being built, in the order written. By the time the loop
    // begins, all four messages are logged; as their texts differ, each can be counted without
    // clearing the log.
    const Case cases[] = {
        {w.BuildTopDirList(nullptr, &dirs), "KLT_SizeReportWorker::BuildTopDirList: report list is invalid"},
        {w.BuildTopDirList(&list, nullptr), "KLT_SizeReportWorker::BuildTopDirList: dir list is invalid"},
        {w.BuildTopFileList(nullptr, &files), "KLT_SizeReportWorker::BuildTopFileList: report list is invalid"},
        {w.BuildTopFileList(&list, nullptr), "KLT_SizeReportWorker::BuildTopFileList: file list is invalid"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, 0) << c.message;
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, c.message), 1u) << c.message;
    }
    EXPECT_EQ(w.GetProcessStatus(), 10u);
}

// The stop works for the consolidated report as for the summary: the file is still saved, under
// the given title, and covers the two reports done.
TEST_F(WorkerAnalysesTest, ConsolidatedReportStoppedAfterTwoOfFive)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(5, &list);
    KLT_List<KLT_U32> modes;
    modes.AddItemToTail(KLT_CLS_EXTENSION);
    modes.AddItemToTail(KLT_CLS_SIZE);
    StoppingWorker w(&env.config, env.user.get(), &env.params, &store);
    w.stopAt = 2;
    const std::string path = out + "/cons.html";
    ASSERT_EQ(w.SaveConsReport(&list, &modes, path.c_str(), 0, 45, "Cons Title"), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_STREQ(w.GetStatusStringEx(), "Saving Report");
    const std::string html = ReadFile(path);
    EXPECT_NE(html.find("Cons Title"), std::string::npos);
    // The included reports, by their times: the first two only.
    EXPECT_NE(html.find("10:00:00"), std::string::npos);
    // Times stand for the reports: 10:00:00 and 11:00:00 belong to the two that were done,
    // 12:00:00 to the third, which the stop kept out.
    EXPECT_NE(html.find("11:00:00"), std::string::npos);
    EXPECT_EQ(html.find("12:00:00"), std::string::npos);
    EXPECT_EQ(log.Count(KLT_LOG_INFO, "DoSaveConsReport: stopped after 2 of 5 reports"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
}

// Covers both ways to fail: four bad arguments refused at once with no work started, and then an
// unusable format that is accepted by the call and fails on the worker's thread.
TEST_F(WorkerAnalysesTest, ConsolidatedReportRefusalsAndSaveFailure)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(1, &list);
    KLT_List<KLT_U32> modes, no_modes;
    modes.AddItemToTail(KLT_CLS_EXTENSION);
    const std::string file = out + "/c.html";
    // 260 characters are too many for a title. The string is named so that its pointer stays valid
    // during the call.
    const std::string long_title(260, 't');
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
    struct Case
    {
        int result;
        const char *message;
    };
    const Case cases[] = {
        {w.SaveConsReport(nullptr, &modes, file.c_str(), 0, 45, "t"),
         "KLT_SizeReportWorker::SaveConsReport: report list is invalid"},
        {w.SaveConsReport(&list, &no_modes, file.c_str(), 0, 45, "t"),
         "KLT_SizeReportWorker::SaveConsReport: CLS list is invalid"},
        {w.SaveConsReport(&list, &modes, "", 0, 45, "t"),
         "KLT_SizeReportWorker::SaveConsReport: report file name is invalid"},
        {w.SaveConsReport(&list, &modes, file.c_str(), 0, 45, long_title.c_str()),
         "KLT_SizeReportWorker::SaveConsReport: report title is invalid"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, 0) << c.message;
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, c.message), 1u) << c.message;
    }
    EXPECT_EQ(w.GetProcessStatus(), 10u);
    // Format 1 is no consolidated format: the save fails.
    ASSERT_EQ(w.SaveConsReport(&list, &modes, file.c_str(), 1, 45, "t"), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, ("KLT_SizeReportWorker::DoSaveConsReport: cannot save report file - " + file).c_str()),
              1u);
    EXPECT_TRUE(fs::is_empty(out));
}

// The search fills a report owned by the caller, with the matches, the user's name and a table of
// results. The refusals come last, after the check that the search itself logged no error.
TEST_F(WorkerAnalysesTest, SearchFindsItsMatchesInEveryReport)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(3, &list);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchCommand command(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    // AddRule returns the new rule through the base type, while the operator and the extension are
    // set on the derived class. The null check fails the test if the factory made another kind of
    // rule.
    auto *ext = dynamic_cast<KLT_SearchRuleExt *>(rule);
    ASSERT_NE(ext, nullptr);
    ext->SetOperator(KLT_OP_EQ);
    ext->SetExtData("doc");
    KLT_SearchReport search;
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
    ASSERT_EQ(w.SearchFiles(&list, &command, &search), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_STREQ(w.GetStatusStringEx(), "Updating Report");
    // One "three.doc" per report.
    EXPECT_EQ(search.GetFilePool()->GetResultCount(), 3u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);
    // The search report says who searched and how it went.
    char user[260];
    ASSERT_EQ(KLT_GetUserName(user, sizeof user), 1);
    EXPECT_STREQ(search.GetUserName(), user);
    KLT_Field *row = nullptr;
    ASSERT_EQ(search.GetResults()->GetFieldByName("Result Files", &row), 1);
    // The row agrees with the file pool: three reports with one "three.doc" each. For "Processed
    // Files" the test asks just that the row exists.
    EXPECT_STREQ(row->GetValue(), "3");
    ASSERT_EQ(search.GetResults()->GetFieldByName("Processed Files", &row), 1);

    struct Case
    {
        int result;
        const char *message;
    };
    const Case cases[] = {
        {w.SearchFiles(nullptr, &command, &search), "KLT_SizeReportWorker::SearchFiles: report list is invalid"},
        {w.SearchFiles(&list, nullptr, &search), "KLT_SizeReportWorker::SearchFiles: search command is invalid"},
        {w.SearchFiles(&list, &command, nullptr), "KLT_SizeReportWorker::SearchFiles: search report is invalid"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, 0) << c.message;
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, c.message), 1u) << c.message;
    }
}

// The categories are gathered in the classifier passed by the caller, which has been initialised
// beforehand and has to outlive the work.
TEST_F(WorkerAnalysesTest, ClassificationGathersEveryReportInTheCallersClassifier)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(3, &list);
    KLT_SizeClassifier classifier(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    StoppingWorker w(&env.config, env.user.get(), &env.params, &store);
    ASSERT_EQ(w.ClassifyReports(&list, &classifier, KLT_CLS_EXTENSION), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_EQ(w.checks, 3);
    EXPECT_STREQ(w.GetStatusStringEx(), "Classifying Files");
    EXPECT_GT(classifier.GetCatCount(), 0u);
    // This has to come before the refusal below, which adds an error of its own to the same log.
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);

    EXPECT_EQ(w.ClassifyReports(&list, nullptr, KLT_CLS_EXTENSION), 0);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::ClassifyReports: classifier is invalid"), 1u);
}

// One truncated report among five: every analysis over several reports goes on over the four
// that load, names the damaged one with its file and why, and ends with status 22; with every
// report damaged it fails and writes nothing.
TEST_F(WorkerAnalysesTest, AnalysesPassOverAReportThatDoesNotLoad)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(5, &list);
    KLT_SizeReportInfo *damaged = nullptr;
    ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, ids[2], &damaged), 1);
    const std::string file = damaged->GetFileName();
    // Cutting off the last 10 bytes leaves the beginning of the file intact, so the load fails
    // late, inside the size tree. The reason names the new length: a file of 5000 bytes would be
    // reported as ending at byte 4990.
    const auto cut = fs::file_size(file) - 10;
    fs::resize_file(file, cut);
    const std::string why = file + ": cut short: the file ends at byte " + std::to_string(cut) + ", inside the size tree";
    // Files of the four undamaged reports, taken from the index records, which the cut does not
    // touch. The damaged one is recognised by its pointer, which works because List puts the
    // index's own records in the list.
    KLT_U64 good_files = 0;
    for (auto *it = list.GetHead(); it; it = it->next)
        if (it->GetValue() != damaged)
            good_files += it->GetValue()->GetTotalFiles();

    KLT_List<KLT_U32> modes;
    modes.AddItemToTail(KLT_CLS_EXTENSION);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchCommand command(nullptr);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(command.GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    dynamic_cast<KLT_SearchRuleExt *>(rule)->SetOperator(KLT_OP_EQ);
    dynamic_cast<KLT_SearchRuleExt *>(rule)->SetExtData("doc");

    // One analysis of the table: start launches it on a given worker and check looks at its
    // result. The loop at the end does the waiting and the checks that all analyses share, so a
    // new analysis needs just another entry.
    struct Case
    {
        std::string name;
        // The worker method named in the log for a report that does not load. For summaries it
        // differs with the format.
        const char *operation;
        std::function<int(KLT_SizeReportWorker &)> start;
        std::function<void()> check; // what the analysis made over the four
    };
    std::vector<Case> cases;
    for (KLT_U32 format : kAllFormats) {
        // The lambdas run after this loop has ended, so they take path and format by value. The
        // report list is taken by reference because it lives as long as the test.
        const std::string path = Doc(format, "skipped");
        const char *operation = format == kHtml   ? "DoSaveSummaryReport"
                                : format == kText ? "DoSaveSummaryReportText"
                                : format == kCsv  ? "DoSaveSummaryReportCsv"
                                : format == kXml  ? "DoSaveSummaryReportXml"
                                : format == kJson ? "DoSaveSummaryReportJson"
                                : format == kPdf  ? "DoSaveSummaryReportPdf"
                                                  : "DoSaveSummaryReportExcel";
        cases.push_back({std::string("summary ") + FormatName(format), operation,
                         [&list, path, format](KLT_SizeReportWorker &w) {
                             return w.SaveSummaryReport(&list, path.c_str(), format, 0x1, 30);
                         },
                         [this, path, format, why] {
                             std::vector<std::string> facts = CheckDocument(format, path);
                             ASSERT_FALSE(facts.empty());
                             EXPECT_EQ(facts[0].rfind("FAILED", 0), std::string::npos) << facts[0];
                             // The index lists the four it holds: the damaged report (of 12:00:00)
                             // shows only where the document names what it left out.
                             const std::string flat =
                                 format == kPdf || format == kExcel ? Join(facts) : ReadFile(path);
                             // The caption divides the document: included reports come before it
                             // and those left out come after. As find returns the first
                             // occurrence, a time that also stood in the index above the caption
                             // would give a smaller position and fail.
                             const size_t notes = flat.find(KLT_SUMMARY_SKIPPED_CAPTION);
                             ASSERT_NE(notes, std::string::npos) << flat;
                             EXPECT_GT(flat.find("12:00:00"), notes) << flat;
                             if (format == kText) {
                                 // The count is that of the reports held, 4 of the 5 listed. The
                                 // line break in the searched text makes sure that the number ends
                                 // there.
                                 EXPECT_NE(flat.find("Reports         : 4\n"), std::string::npos) << flat;
                             }
                             if (format == kJson) {
                                 EXPECT_EQ(JsonReports(facts),
                                           (std::vector<std::string>{"Report 1", "Report 2", "Report 4", "Report 5"}));
                             }
                             // The document names the report it leaves out, where its format has text.
                             if (format != kPdf && format != kExcel) {
                                 const std::string text = ReadFile(path);
                                 EXPECT_NE(text.find(KLT_SUMMARY_SKIPPED_CAPTION), std::string::npos);
                                 // The note is searched by the store's id and not by the title
                                 // given when the report was stored.
                                 EXPECT_NE(text.find("Report " + std::to_string(ids[2])), std::string::npos);
                                 EXPECT_NE(text.find("cut short: the file ends at byte"), std::string::npos);
                             }
                         }});
    }
    // These result objects are filled by start and read by check through references, so they are
    // declared outside the table and live until the loop is over. Each belongs to one case, so no
    // analysis adds to the result of another.
    KLT_SizeDirList dirs(&env.config, env.user.get(), &env.params);
    dirs.SetMaxDirCount(1000);
    KLT_SizeFileList files(&env.config, env.user.get(), &env.params, nullptr);
    files.SetMaxFileCount(1000);
    KLT_SizeClassifier classifier(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_EQ(classifier.Init(), 1);
    KLT_SearchReport search;
    const std::string cons = out + "/cons.html";
    cases.push_back({"top directories", "DoBuildTopDirList",
                     [&](KLT_SizeReportWorker &w) { return w.BuildTopDirList(&list, &dirs); },
                     [&] { EXPECT_EQ(dirs.GetProcessedReports(), 4u); }});
    cases.push_back({"top files", "DoBuildTopFileList",
                     [&](KLT_SizeReportWorker &w) { return w.BuildTopFileList(&list, &files); },
                     [&] { EXPECT_EQ(files.GetProcessedReports(), 4u); }});
    cases.push_back({"consolidated", "DoSaveConsReport",
                     [&](KLT_SizeReportWorker &w) {
                         return w.SaveConsReport(&list, &modes, cons.c_str(), 0, 45, "Cons Title");
                     },
                     [&] {
                         const std::string html = ReadFile(cons);
                         for (const char *time : {"10:00:00", "11:00:00", "13:00:00", "14:00:00"})
                             EXPECT_NE(html.find(time), std::string::npos) << time;
                         // Named only after the reports it includes, with why.
                         const size_t notes = html.find(KLT_SUMMARY_SKIPPED_CAPTION);
                         ASSERT_NE(notes, std::string::npos);
                         EXPECT_GT(html.find("12:00:00"), notes);
                         // The search begins at the caption, so the reason must stand in the notes
                         // and not somewhere above them.
                         EXPECT_NE(html.find("cut short: the file ends at byte", notes), std::string::npos);
                     }});
    cases.push_back({"search", "DoSearchFiles",
                     [&](KLT_SizeReportWorker &w) { return w.SearchFiles(&list, &command, &search); },
                     [&] { EXPECT_EQ(search.GetFilePool()->GetResultCount(), 4u); }});
    cases.push_back({"classification", "DoClassifyReports",
                     [&](KLT_SizeReportWorker &w) { return w.ClassifyReports(&list, &classifier, KLT_CLS_EXTENSION); },
                     [&] { EXPECT_EQ(classifier.GetCatReport()->GetTotalFiles(), good_files); }});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each analysis logs its own message about the same damaged report; clearing lets the
        // count of 1 speak for the current case alone.
        log.Clear();
        // A new worker starts with no skipped reports. A list carried over from the case before
        // could make the size check below fail.
        KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
        ASSERT_EQ(c.start(w), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), KLT_PROCESS_COMPLETED_WITH_ERRORS);
        EXPECT_STREQ(w.GetStatusString(), "Operation Completed With Errors");
        // An ASSERT, because the next lines read the first element.
        ASSERT_EQ(w.GetSkippedReports().size(), 1u);
        EXPECT_EQ(w.GetSkippedReports()[0].id, ids[2]);
        EXPECT_EQ(w.GetSkippedReports()[0].why, why);
        const std::string message = std::string("KLT_SizeReportWorker::") + c.operation + ": cannot load report - " +
                                    std::to_string(ids[2]) + " (" + why + "), passed over";
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, message.c_str()), 1u) << message;
        // The result is looked at last, when Wait has shown that the worker is done with the
        // caller's objects.
        c.check();
    }

    // None loads: the analysis fails as it did, and no document is left.
    for (KLT_U32 id : ids) {
        KLT_SizeReportInfo *info = nullptr;
        ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, id, &info), 1);
        // Forty bytes are too few for a report to load, and this now applies to all five files,
        // including the one already cut. With nothing to put in a document, the status is failed
        // rather than completed with errors, though the five reports are still listed as skipped.
        fs::resize_file(info->GetFileName(), 40);
    }
    const std::string none = Doc(kText, "none");
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
    ASSERT_EQ(w.SaveSummaryReport(&list, none.c_str(), kText, 0x1, 30), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), KLT_PROCESS_FAILED);
    EXPECT_EQ(w.GetSkippedReports().size(), 5u);
    EXPECT_FALSE(fs::exists(none));
}

// A worker that runs a step before each load of a stored report, as another program or the
// user acting meanwhile would.
class LoadHookWorker : public KLT_SizeReportWorker
{
public:
    using KLT_SizeReportWorker::KLT_SizeReportWorker;
    // May stay empty, and is tested before use because calling an empty std::function throws. It
    // runs on the thread that does the load, so what it changes is read by the test after Wait.
    std::function<void(KLT_SizeReportWorker &, KLT_U32 id)> beforeLoad;

protected:
    // The step comes before the base load, so a file removed or a stop requested in it already
    // affects this load. It runs at each attempt, and one report can be loaded more than once for
    // a single document.
    int LoadLocal(KLT_SizeReport *report, KLT_U32 id) override
    {
        if (beforeLoad)
            beforeLoad(*this, id);
        return KLT_SizeReportWorker::LoadLocal(report, id);
    }
};

// The summary's index lists and counts only the reports the document holds: two damaged reports
// (the second found by trying the reports after the first), and one removed by another program
// after it was tried, before the document that listed it came to it. Each is named once, after
// the others.
TEST_F(WorkerAnalysesTest, ASummaryIndexListsOnlyTheReportsItHolds)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(5, &list);
    // The file names are collected before any damage is done, so the hook can remove a file by
    // position without asking the index from the worker's thread.
    std::vector<std::string> files;
    for (KLT_U32 id : ids) {
        KLT_SizeReportInfo *info = nullptr;
        ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, id, &info), 1);
        files.push_back(info->GetFileName());
    }
    for (size_t damaged : {1u, 3u})
        fs::resize_file(files[damaged], fs::file_size(files[damaged]) / 2);
    const std::string path = Doc(kText, "included");
    LoadHookWorker w(&env.config, env.user.get(), &env.params, &store);
    // Counts the loads of ids[2] alone: the id is compared first, so other reports do not raise
    // it. Its first load succeeds, when the reports after the damaged ids[1] are tried; the file
    // disappears just before the second, when the document needs it.
    int loads = 0;
    w.beforeLoad = [&](KLT_SizeReportWorker &, KLT_U32 id) {
        if (id == ids[2] && ++loads == 2) // tried after the first damaged one, then removed
            fs::remove(files[2]);
    };
    log.Clear();
    ASSERT_EQ(w.SaveSummaryReport(&list, path.c_str(), kText, 0x1, 30), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), KLT_PROCESS_COMPLETED_WITH_ERRORS);
    std::vector<KLT_U32> skipped;
    for (const KLT_SkippedReport &r : w.GetSkippedReports())
        skipped.push_back(r.id);
    // The order is that of discovery, not of the list: ids[1] fails first, ids[3] is found while
    // the rest are tried, and ids[2] is lost last.
    EXPECT_EQ(skipped, (std::vector<KLT_U32>{ids[1], ids[3], ids[2]}));
    // Three messages for three reports: a report found bad is not named again when the document is
    // made anew without it.
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "cannot load report - "), 3u);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("Reports         : 2\n"), std::string::npos) << text;
    const size_t notes = text.find(KLT_SUMMARY_SKIPPED_CAPTION);
    ASSERT_NE(notes, std::string::npos) << text;
    for (const char *time : {"11:00:00", "12:00:00", "13:00:00"})
        EXPECT_GT(text.find(time), notes) << time;
    // Being smaller than the caption's position also proves that the time was found, since a
    // failed find returns the largest possible value. These are the first and fifth reports, the
    // two that the document counts.
    for (const char *time : {"10:00:00", "14:00:00"})
        EXPECT_LT(text.find(time), notes) << time;
}

// A stop asked for before a report that does not load, or while the reports after it are tried:
// the document holds the reports done, as after any stop, and names that report after them; it
// does not begin again.
TEST_F(WorkerAnalysesTest, ASummaryStoppedAtAReportThatDoesNotLoadKeepsTheReportsDone)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(5, &list);
    KLT_SizeReportInfo *damaged = nullptr;
    ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, ids[2], &damaged), 1);
    fs::resize_file(damaged->GetFileName(), fs::file_size(damaged->GetFileName()) / 2);
    // With 2 the stop is requested just before the damaged report itself is loaded; with 3 it
    // comes while the report after it is tried. Both must give the same document.
    for (size_t stop_at : {2u, 3u}) {
        SCOPED_TRACE(stop_at);
        const std::string path = Doc(kText, "stopped" + std::to_string(stop_at));
        LoadHookWorker w(&env.config, env.user.get(), &env.params, &store);
        // Setting the stop event from inside the load fixes the moment exactly, with no dependence
        // on timing between threads.
        w.beforeLoad = [&](KLT_SizeReportWorker &worker, KLT_U32 id) {
            if (id == ids[stop_at])
                worker.GetStopEvent()->Set();
        };
        log.Clear();
        ASSERT_EQ(w.SaveSummaryReport(&list, path.c_str(), kText, 0x1, 30), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), KLT_PROCESS_COMPLETED_WITH_ERRORS);
        const std::string text = ReadFile(path);
        const size_t notes = text.find(KLT_SUMMARY_SKIPPED_CAPTION);
        ASSERT_NE(notes, std::string::npos) << text;
        // The line break ends the title, so the match is a whole title at the end of a line.
        for (const char *done : {"Report 1\n", "Report 2\n"})
            EXPECT_NE(text.find(done), std::string::npos) << done << text;
        EXPECT_EQ(text.find("Report 4\n"), std::string::npos) << text;
        // The damaged report counts as dealt with: two done and one passed over make 3 of 5.
        // Clearing the log in each round keeps the expected count at 1.
        EXPECT_EQ(log.Count(KLT_LOG_INFO, "DoSaveSummaryReport: stopped after 3 of 5 reports"), 1u);
    }
}

// Reports listed (as copies of their records, as a window lists them) and gone before they are
// loaded: one deleted from the store, the file of another removed by a second program. Each is
// passed over and named with why, and the file that cannot be opened is named in a message
// with the reason.
TEST_F(WorkerAnalysesTest, AReportGoneBeforeItsLoadIsNamedWithWhy)
{
    // The copies own the records that the list points to, so deleting a report from the store
    // leaves the list usable. They are declared before the list and so are destroyed after it.
    std::vector<std::unique_ptr<KLT_SizeReportInfo>> copies;
    KLT_List<KLT_SizeReportInfo *> list;
    for (size_t i = 0; i < 3; ++i) {
        KLT_SizeReportInfo *info = nullptr;
        ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, ids[i], &info), 1);
        copies.push_back(std::make_unique<KLT_SizeReportInfo>(*info));
        list.AddItemToTail(copies.back().get(), ids[i]);
    }
    // The file names are taken from the copies before the reports go, since both expected reasons
    // contain them.
    const std::string deleted = copies[1]->GetFileName(), removed = copies[2]->GetFileName();
    ASSERT_EQ(store.DeleteReport(0, ids[1], 1), 1);
    // The file is removed behind the store's back, so the index still names it. The worker finds
    // the report in the store and fails only on opening its file, which gives another reason than
    // for the deleted report.
    ASSERT_TRUE(fs::remove(removed));
    log.Clear();
    const std::string path = Doc(kText, "gone");
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
    ASSERT_EQ(w.SaveSummaryReport(&list, path.c_str(), kText, 0x1, 30), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), KLT_PROCESS_COMPLETED_WITH_ERRORS);
    ASSERT_EQ(w.GetSkippedReports().size(), 2u);
    EXPECT_EQ(w.GetSkippedReports()[0].why, deleted + ": not in the store");
    // The text comes from strerror, so it follows the wording of the C library in use; 2 is the
    // value of ENOENT.
    const std::string why = "cannot be read: " + std::string(std::strerror(ENOENT)) + " (ERR:2)";
    EXPECT_EQ(w.GetSkippedReports()[1].why, removed + ": " + why);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, (why + ") - " + removed).c_str()), 1u);
    // One of the three reports could still be loaded, and that is enough for a document.
    EXPECT_TRUE(fs::exists(path));
}

// GetProcessed tells whether the extra pass over the owners took place: it stays 0 for a mode
// without the scan. A new classifier and worker for each mode keep the counter and categories
// apart.
TEST_F(WorkerAnalysesTest, OwnerModeScansOwnersFirstOtherModesDoNot)
{
    KLT_List<KLT_SizeReportInfo *> list;
    List(2, &list);
    struct Case
    {
        KLT_U32 mode;
        bool scans;
    };
    for (const Case &c : {Case{KLT_CLS_EXTENSION, false}, Case{KLT_CLS_USER, true}}) {
        SCOPED_TRACE(c.mode);
        KLT_SizeClassifier classifier(&env.config, env.user.get(), &env.params, nullptr);
        ASSERT_EQ(classifier.Init(), 1);
        KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, &store);
        ASSERT_EQ(w.ClassifyReports(&list, &classifier, c.mode), 1);
        w.Wait(KLT_INFINITE);
        EXPECT_EQ(w.GetProcessStatus(), 1u);
        // The scan counts each file of the last report it scanned.
        const KLT_U32 last_files = list.GetHead()->next->GetValue()->GetTotalFiles();
        // If the last report had no files, both outcomes would be 0 and the modes could not be
        // told apart. The expected count is that of the second report alone and not the sum of the
        // two.
        ASSERT_GT(last_files, 0u);
        EXPECT_EQ(w.GetProcessed(), c.scans ? last_files : 0u);
    }
}

// Charts are made from one loaded report, so the worker needs no store and gets a null one. Two
// modes with two charts each give 4.
TEST_F(WorkerAnalysesTest, ChartListAddsTwoChartsPerModeWithCategories)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.LoadReport(0, ids[0], &report, nullptr), 1);
    KLT_List<KLT_U32> modes;
    modes.AddItemToTail(KLT_CLS_EXTENSION);
    modes.AddItemToTail(KLT_CLS_SIZE);
    KLT_ChartList charts;
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_EQ(w.BuildChartList(&report, &modes, &charts), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_EQ(w.GetProgress(), 100u);
    EXPECT_EQ(charts.Count(), 4u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR), 0u);

    // Unlike the other analyses, this one accepts a null argument in the call and reports it from
    // the worker's thread. The return value is therefore 1 and the failure is seen after Wait.
    ASSERT_EQ(w.BuildChartList(nullptr, &modes, &charts), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR,
                        "KLT_SizeReportWorker::DoBuildChartList: disk space analysis report is not set"),
              1u);
    ASSERT_EQ(w.BuildChartList(&report, nullptr, &charts), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoBuildChartList: CLS list is not set"), 1u);
    // Neither failed run added a chart or removed one from the caller's list.
    EXPECT_EQ(charts.Count(), 4u);
}

TEST_F(WorkerAnalysesTest, ChartListSkipsEmptyModesAndLimitsYearCharts)
{
    // A report without files: only the modes that build their categories beforehand (sizes,
    // years) find any.
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    KLT_List<KLT_U32> modes;
    modes.AddItemToTail(KLT_CLS_EXTENSION);
    modes.AddItemToTail(KLT_CLS_SIZE);
    modes.AddItemToTail(KLT_CLS_MYEAR);
    KLT_ChartList charts;
    KLT_SizeReportWorker w(&env.config, env.user.get(), &env.params, nullptr);
    ASSERT_EQ(w.BuildChartList(&report, &modes, &charts), 1);
    w.Wait(KLT_INFINITE);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    // The extension mode finds no category in an empty report and adds no chart, while sizes and
    // years add two each: 0 + 2 + 2 = 4.
    ASSERT_EQ(charts.Count(), 4u);
    std::vector<KLT_U32> chart_modes;
    for (auto *it = charts.GetHead(); it; it = it->next)
        chart_modes.push_back(it->GetValue()->GetClsMode());
    // The charts follow the order of the modes, with the two of one mode side by side, which is
    // why the last chart of the list can be used below as a year chart.
    EXPECT_EQ(chart_modes, (std::vector<KLT_U32>{KLT_CLS_SIZE, KLT_CLS_SIZE, KLT_CLS_MYEAR, KLT_CLS_MYEAR}));
    // The year chart holds the current year and the 15 before it, also without files.
    tagKLT_DATE today{};
    KLT_GetCurrentDate(&today);
    std::vector<std::string> names;
    for (auto *it = charts.GetTail()->GetValue()->GetValueList()->GetHead(); it; it = it->next)
        names.emplace_back(it->GetValue()->name);
    // Looks for the year as digits anywhere in a category name, so the test does not depend on how
    // the rest of the name is written.
    auto has_year = [&](KLT_U32 year) {
        for (const auto &n : names)
            if (n.find(std::to_string(year)) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has_year(today.year)) << Join(names);
    EXPECT_TRUE(has_year(today.year - 15)) << Join(names);
    // The limit at its edge: in 2026 the chart would run from 2011 to 2026, and 2010 must be
    // missing.
    EXPECT_FALSE(has_year(today.year - 16)) << Join(names);
    // The current year and the 15 before it make 16, so no further category, such as one for older
    // files, is in the chart.
    EXPECT_EQ(names.size(), 16u);
}

} // namespace
