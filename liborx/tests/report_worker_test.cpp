// Local report worker: the frame (requests, refusals, stop), the store operations on a store of
// generated reports, and the owner scan of a tree of files owned by two users.
#include "KLT_SizeReportWorker.h"

#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeTree.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_UserList.h"
#include "report_store_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixture for the worker tests: a report store, a log capture and at most one worker at a time.
// Tests fill the store through StoreReport, start a request on the worker, wait with Finish and
// then read the worker's state, the store and the files on disk.
class ReportWorkerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes the test body be skipped, so the tests can take an opened
    // store for granted.
    void SetUp() override { ASSERT_EQ(store.Init(), 1); }

    // Stores a generated report with `files` files; its time text makes it unique.
    KLT_U32 StoreReport(int files, int n)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        // The text stays distinct for large n too: n = 1 gives "05:16:11", n = 399 gives
        // "05:16:409". It need not be a valid time of day.
        std::string time = "05:16:" + std::to_string(10 + n);
        ReportTexts texts;
        texts.time = time.c_str();
        FillSmallReport(report, texts, 100 + n, files);
        // Tests add these up by hand: n = 1 gives 2000 and n = 2 gives 3000.
        report.SetTotalSpace(1000 * (n + 1));
        // The function returns a value, so it can't use ASSERT. Starting from KLT_NO_ID gives
        // callers a recognisable id if adding fails.
        KLT_U32 id = KLT_NO_ID;
        EXPECT_EQ(store.AddReport(nullptr, &report, &id, nullptr), 1);
        return id;
    }

    // The index's records of those ids, shared.
    void ListReports(const std::vector<KLT_U32> &ids, KLT_List<KLT_SizeReportInfo *> *list)
    {
        // The list gets the index's own record pointers, so they are good only while the index
        // keeps those records. A failed ASSERT here leaves just this helper, not the calling test.
        for (KLT_U32 id : ids) {
            KLT_SizeReportInfo *info = nullptr;
            ASSERT_EQ(store.GetReportIndex()->GetReportInfo(0, id, &info), 1);
            list->AddItemToTail(info);
        }
    }

    // Replaces the fixture's worker. The previous one is destroyed by the assignment, so a
    // reference from an earlier call must not be used afterwards.
    KLT_SizeReportWorker &NewWorker()
    {
        worker = std::make_unique<KLT_SizeReportWorker>(&env.config, env.user.get(), &env.params, &store);
        return *worker;
    }

    // Blocks without a time limit until the running request ends. Results, and reports handed to
    // the worker, are to be read after this. A request that never ends hangs the test instead of
    // failing it.
    static void Finish(KLT_SizeReportWorker &w) { w.Wait(KLT_INFINITE); }

    std::string ExportDir()
    {
        // create_directories accepts a directory that already exists, so this can be called more
        // than once in a test.
        std::string dir = env.Path("export");
        fs::create_directories(dir);
        return dir;
    }

    static std::vector<std::string> FilesIn(const std::string &dir)
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting makes the result comparable with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string ExportName(KLT_U32 id, const char *ext)
    {
        char name[64];
        // The id is padded with zeros to six digits, so id 7 as msr ends in "_000007.msr". Below a
        // million, sorting by name therefore sorts by id, which the stopped export test relies on.
        std::snprintf(name, sizeof name, "orvandi_report_%.6u.%s", id, ext);
        return name;
    }

    // The order of the members matters: store is built from env's config, user and params, and
    // worker holds a pointer to store. Destruction runs in reverse, so the worker goes first,
    // while the store and the environment still exist.
    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    KLT_ReportCapture log;
    std::unique_ptr<KLT_SizeReportWorker> worker;
};


// Covers the worker before any request has run: the initial states, a stop with nothing to stop,
// and requests turned down at the call. A refused request returns 0 and leaves the process status
// at 10, so no operation has begun.
TEST_F(ReportWorkerTest, FrameStatesAndRefusals)
{
    KLT_SizeReportWorker &w = NewWorker();
    EXPECT_EQ(w.GetProcessStatus(), 10u);
    EXPECT_EQ(w.GetRepStatus(), 3u);
    EXPECT_STREQ(w.GetStatusString(), "Operation In Progress, Please Wait ...");
    EXPECT_STREQ(w.GetStatusStringEx(), "");
    // Stopping an idle worker counts as success and changes nothing.
    EXPECT_EQ(w.StopAll(), 1);
    EXPECT_EQ(w.GetProcessStatus(), 10u);

    KLT_List<KLT_SizeReportInfo *> empty;
    KLT_List<KLT_U32> no_files;
    std::string dir = ExportDir();
    struct Case
    {
        const char *what;
        // std::function lets lambdas for quite different methods share one table. They capture by
        // reference, so the worker, the lists and dir have to outlive the table.
        std::function<int()> request;
        const char *message;
    };
    // Many of the other arguments are null or dummies as well. The expected message names the
    // list, so the list has to be judged before the rest of the arguments.
    std::vector<Case> cases = {
        {"export null list", [&] { return w.ExportReports(nullptr, 3, dir.c_str()); },
         "KLT_SizeReportWorker::ExportReports: report list is invalid"},
        {"export empty list", [&] { return w.ExportReports(&empty, 3, dir.c_str()); },
         "KLT_SizeReportWorker::ExportReports: report list is invalid"},
        {"import empty", [&] { return w.ImportReports(&no_files); },
         "KLT_SizeReportWorker::ImportReports: report file list is invalid"},
        {"delete null", [&] { return w.DeleteReports(nullptr); },
         "KLT_SizeReportWorker::DeleteReports: report list is invalid"},
        {"summary", [&] { return w.SaveSummaryReport(&empty, "x", 0, 0, 30); },
         "KLT_SizeReportWorker::SaveSummaryReport: report list is invalid"},
        {"top dirs", [&] { return w.BuildTopDirList(&empty, nullptr); },
         "KLT_SizeReportWorker::BuildTopDirList: report list is invalid"},
        {"top files", [&] { return w.BuildTopFileList(&empty, nullptr); },
         "KLT_SizeReportWorker::BuildTopFileList: report list is invalid"},
        {"classify", [&] { return w.ClassifyReports(&empty, nullptr, 103); },
         "KLT_SizeReportWorker::ClassifyReports: report list is invalid"},
        {"cons", [&] { return w.SaveConsReport(&empty, nullptr, "x", 0, 45, "t"); },
         "KLT_SizeReportWorker::SaveConsReport: report list is invalid"},
        {"search", [&] { return w.SearchFiles(&empty, nullptr, nullptr); },
         "KLT_SizeReportWorker::SearchFiles: report list is invalid"},
        {"charts", [&] { return w.BuildChartList(nullptr, nullptr, nullptr); },
         "KLT_SizeReportWorker::BuildChartList: chart list is invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both export cases expect the same message; without clearing, the second would count 2
        // instead of 1.
        log.Clear();
        EXPECT_EQ(c.request(), 0);
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, c.message), 1u);
        EXPECT_EQ(w.GetProcessStatus(), 10u);
    }
}

// Shows the two ways a request can fail. A missing directory is found at the call, which returns 0
// and leaves the status alone. A bad format is accepted with 1 and fails in the worker, so it
// shows up in the status after waiting.
TEST_F(ReportWorkerTest, ExportRefusesMissingDirectoryAndFailsBadFormatWritingNothing)
{
    KLT_U32 a = StoreReport(3, 1);
    KLT_List<KLT_SizeReportInfo *> list;
    ListReports({a}, &list);
    KLT_SizeReportWorker &w = NewWorker();

    EXPECT_EQ(w.ExportReports(&list, 3, env.Path("missing").c_str()), 0);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::ExportReports: reports directory is invalid"), 1u);
    EXPECT_EQ(w.GetProcessStatus(), 10u);

    std::string dir = ExportDir();
    ASSERT_EQ(w.ExportReports(&list, 7, dir.c_str()), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
    EXPECT_EQ(w.GetRepStatus(), 5u);
    EXPECT_STREQ(w.GetStatusString(), "Operation Failed");
    EXPECT_STREQ(w.GetStatusStringEx(), "Failed");
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoExportReports: invalid report format - 7"), 1u);
    // The format has to be rejected before the first file is created, or an empty file would be
    // left here.
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(ReportWorkerTest, ExportWritesEachReportInFormat)
{
    KLT_U32 a = StoreReport(3, 1);
    KLT_U32 b = StoreReport(4, 2);
    struct Case
    {
        KLT_U32 format;
        const char *ext;
    } cases[] = {{3, "msr"}, {1, "txt"}, {2, "csv"}, {14, "json"}};
    // Each format gets its own directory and a new worker, so neither files nor counters of the
    // previous round can satisfy the checks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ext);
        KLT_List<KLT_SizeReportInfo *> list;
        ListReports({a, b}, &list);
        std::string dir = env.Path(std::string("export-") + c.ext);
        fs::create_directories(dir);
        KLT_SizeReportWorker &w = NewWorker();
        // The trailing slash covers the second way to write a directory; other tests pass it
        // without one. The path is a temporary that is gone before the worker is finished, so the
        // test depends on the request keeping its own copy.
        ASSERT_EQ(w.ExportReports(&list, c.format, (dir + "/").c_str()), 1);
        Finish(w);
        EXPECT_EQ(w.GetProcessStatus(), 1u);
        EXPECT_EQ(w.GetRepStatus(), 1u);
        EXPECT_EQ(w.GetProgress(), 100u);
        EXPECT_STREQ(w.GetStatusString(), "Operation Successfully Completed");
        // 3 + 4 files from the two reports; the space below is 1000 * (1 + 1) plus 1000 * (2 + 1).
        EXPECT_EQ(w.GetTotalFiles(), 7u);
        EXPECT_EQ(w.GetTotalSpace(), 2000u + 3000u);
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{ExportName(a, c.ext), ExportName(b, c.ext)}));
        // The msr file is read back as a report. The tree holds one entry more than the report has
        // files, so the four files of b give 5.
        if (c.format == 3) {
            KLT_SizeReport back(&env.config, env.user.get(), &env.params);
            KLT_U32 error = 0;
            ASSERT_EQ(back.Load((dir + "/" + ExportName(b, "msr")).c_str(), 1, nullptr, &error), 1);
            EXPECT_EQ(TreeEntries(back), 5u);
        }
    }
}

TEST_F(ReportWorkerTest, StoppedExportKeepsFinishedFilesAndLeavesCleanState)
{
    std::vector<KLT_U32> ids;
    // With five reports, each one is a fifth of the progress, which the polling limit below builds
    // on.
    for (int i = 0; i < 5; ++i)
        ids.push_back(StoreReport(3, i));
    KLT_List<KLT_SizeReportInfo *> list;
    ListReports(ids, &list);
    std::string dir = ExportDir();
    KLT_SizeReportWorker &w = NewWorker();
    ASSERT_EQ(w.ExportReports(&list, 3, dir.c_str()), 1);
    // Polled the way a progress dialog does, from this thread, while the worker writes.
    std::string seen = w.GetStatusString();
    // Progress 40 stands for two of five reports, hence the later demand for at least two files.
    // The status check ends the loop if the export finishes or fails before this thread sees 40.
    while (w.GetProcessStatus() == 11 && w.GetProgress() < 40) {
        seen = w.GetStatusString();
        seen += w.GetStatusStringEx();
        std::this_thread::yield();
    }
    EXPECT_FALSE(seen.empty());
    // No Finish is needed: when StopAll returns, the worker is back in its initial state. That
    // holds too if the export had already completed on its own.
    EXPECT_EQ(w.StopAll(), 1);
    EXPECT_EQ(w.GetProcessStatus(), 10u);
    EXPECT_EQ(w.GetRepStatus(), 3u);

    // Whatever was written is a leading run of complete report files, and nothing else.
    std::vector<std::string> files = FilesIn(dir);
    ASSERT_GE(files.size(), 2u);
    // Names sorted by id are compared with ids in the order of storing, so a gap or a foreign file
    // shows up as a mismatch at its position.
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i], ExportName(ids[i], "msr"));
        KLT_SizeReport back(&env.config, env.user.get(), &env.params);
        KLT_U32 error = 0;
        EXPECT_EQ(back.Load((dir + "/" + files[i]).c_str(), 1, nullptr, &error), 1) << files[i];
    }
    // The worker may write all five files before the stop reaches it; the log line is therefore
    // required only when files are missing.
    if (files.size() < 5) {
        EXPECT_EQ(log.Count(KLT_LOG_INFO, "DoExportReports: stopped after"), 1u);
    }

    // The worker takes the next request.
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(w.LoadReport(ids[4], &report), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_EQ(w.GetProgress(), 100u);
}

TEST_F(ReportWorkerTest, LoadAndAddReport)
{
    KLT_U32 a = StoreReport(4, 1);
    KLT_SizeReportWorker &w = NewWorker();
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    // The worker fills the caller's report object, so the object has to stay alive and unread
    // until Finish returns.
    ASSERT_EQ(w.LoadReport(a, &report), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_STREQ(w.GetStatusStringEx(), "Loading Disk Space Analysis Report ...");
    EXPECT_EQ(TreeEntries(report), 5u);
    EXPECT_EQ(w.GetTotalFiles(), 4u);
    EXPECT_LE(w.GetProgress(), 100u);

    // A second load on the same worker keeps the progress within 0-100.
    ASSERT_EQ(w.LoadReport(a, &report), 1);
    Finish(w);
    EXPECT_EQ(w.GetProgress(), 100u);

    // An unknown id does not refuse the request. The lookup happens in the worker, so the call
    // returns 1 and the failure appears in the status and the log.
    ASSERT_EQ(w.LoadReport(9999, &report), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoLoadReport: Invalid report id - 9999"), 1u);

    // Saving stores the report under a new id, given back by the worker.
    KLT_SizeReport fresh(&env.config, env.user.get(), &env.params);
    ReportTexts texts;
    texts.host = "other";
    FillSmallReport(fresh, texts, 500, 6);
    ASSERT_EQ(w.AddReport(nullptr, &fresh), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_STREQ(w.GetStatusStringEx(), "Saving Disk Space Analysis Report ...");
    EXPECT_NE(w.GetReportId(), KLT_NO_ID);
    EXPECT_NE(w.GetReportId(), a);
    EXPECT_EQ(store.IsReportExists(0, w.GetReportId()), 1);
    EXPECT_EQ(w.GetTotalFiles(), 6u);
}

TEST_F(ReportWorkerTest, ImportStoresWholeNewReportsAndSkipsKnownAndBadFiles)
{
    KLT_U32 a = StoreReport(3, 1);
    // A copy of a stored report, a file that is no report and a new report.
    std::string known = env.Path("known.msr");
    KLT_SizeReportInfo *stored = nullptr;
    ASSERT_EQ(store.GetReportInfo(0, a, &stored), 1);
    fs::copy_file(stored->GetFileName(), known);
    std::string junk = env.Path("junk.msr");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the import reads it.
    std::ofstream(junk) << "no report";
    std::string fresh_path = env.Path("fresh.msr");
    {
        KLT_SizeReport fresh(&env.config, env.user.get(), &env.params);
        ReportTexts texts;
        texts.host = "elsewhere";
        FillSmallReport(fresh, texts, 900, 7);
        KLT_U32 error = 0;
        ASSERT_EQ(fresh.Save(fresh_path.c_str(), nullptr, nullptr, &error), 1);
    }
    KLT_List<KLT_U32> files;
    // The new report comes last on purpose: it is stored only if neither the known copy nor the
    // unreadable file ends the import.
    for (const std::string &p : {known, junk, fresh_path})
        files.AddItemToTail(0, p.c_str());

    KLT_SizeReportWorker &w = NewWorker();
    ASSERT_EQ(w.ImportReports(&files), 1);
    Finish(w);
    // Skipped and unreadable files don't make the request as a whole fail.
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_EQ(store.GetReportCount(), 2u);
    // 3 files of the known copy plus 7 of the new report; the known copy is counted although it
    // isn't stored again.
    EXPECT_EQ(w.GetTotalFiles(), 10u);
    // The unreadable file is an error naming its path; the stored copy a notice.
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, ("DoImportReports: cannot load report file - " + junk).c_str()), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, known.c_str()), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, known.c_str()), 0u);

    // The stored copy has its tree.
    KLT_SizeReportInfo *info = nullptr;
    KLT_U32 id = KLT_NO_ID;
    KLT_SizeReport probe(&env.config, env.user.get(), &env.params);
    ReportTexts texts;
    texts.host = "elsewhere";
    // The probe has the same texts and number as the imported report but no files, so the match
    // does not depend on the tree. It yields the id under which the import stored the report.
    FillSmallReport(probe, texts, 900, 0);
    ASSERT_EQ(store.GetReportIndex()->IsReportExists(0, &probe, &id), 1);
    ASSERT_EQ(store.GetReportInfo(0, id, &info), 1);
    KLT_SizeReport back(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(store.LoadReport(0, id, &back, nullptr), 1);
    // Seven files plus one further entry: the tree was stored, not just the index record.
    EXPECT_EQ(TreeEntries(back), 8u);
}

TEST_F(ReportWorkerTest, RequestWhileRunningIsRefusedAndRunningOneKeepsItsArguments)
{
    std::string fresh_path = env.Path("fresh.msr");
    {
        KLT_SizeReport fresh(&env.config, env.user.get(), &env.params);
        FillSmallReport(fresh, ReportTexts{}, 900, 2);
        KLT_U32 error = 0;
        ASSERT_EQ(fresh.Save(fresh_path.c_str(), nullptr, nullptr, &error), 1);
    }
    KLT_List<KLT_U32> files;
    files.AddItemToTail(0, fresh_path.c_str());

    KLT_SizeReportWorker &w = NewWorker();
    {
        // The import cannot store its report while the index's lock is held here, so the
        // worker is still running whatever the scheduling.
        std::lock_guard<std::recursive_mutex> hold(store.GetReportIndex()->GetLock());
        ASSERT_EQ(w.ImportReports(&files), 1);
        EXPECT_EQ(w.GetProcessStatus(), 11u);
        EXPECT_EQ(w.GetRepStatus(), 4u);
        // A single null item gets the list past the check for an empty list, so the refusal comes
        // from the running operation. The item itself must not be touched.
        KLT_List<KLT_SizeReportInfo *> list;
        list.AddItemToTail(nullptr);
        EXPECT_EQ(w.DeleteReports(&list), 0);
        EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::StartProcess: operation is already running"), 1u);
        // The refused delete must not overwrite the mode of the import under way.
        EXPECT_EQ(w.GetProcessMode(), KLT_WORKER_IMPORT_REPORTS);
    }
    // This wait has to come after the block. With the lock still held, the worker could not store
    // its report and the wait would never end.
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_EQ(store.GetReportCount(), 1u);
}

TEST_F(ReportWorkerTest, DeleteReportsListedFromIndexRecords)
{
    std::vector<KLT_U32> ids;
    // The reports have 2, 3 and 4 files and 1000, 2000 and 3000 of space, so the totals tell which
    // of them were deleted.
    for (int i = 0; i < 3; ++i)
        ids.push_back(StoreReport(2 + i, i));
    KLT_SizeReportWorker &w = NewWorker();

    // A list sharing the index's records: deleting frees them while the worker runs.
    KLT_List<KLT_SizeReportInfo *> list;
    ListReports({ids[0], ids[2]}, &list);
    ASSERT_EQ(w.DeleteReports(&list), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    EXPECT_EQ(w.GetTotalFiles(), 2u + 4u);
    EXPECT_EQ(w.GetTotalSpace(), 1000u + 3000u);
    EXPECT_EQ(store.GetReportCount(), 1u);
    EXPECT_EQ(env.ReportsFiles().size(), 2u); // the index file and the remaining report

    // The index itself as the list.
    ASSERT_EQ(w.DeleteReports(store.GetReportIndex()), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    // The list was the index itself and shrank during the request; the one report left had 3
    // files.
    EXPECT_EQ(w.GetTotalFiles(), 3u);
    EXPECT_EQ(store.GetReportCount(), 0u);

    KLT_List<KLT_SizeReportInfo *> gone;
    // A record on the stack with just the id of a report deleted above, so the list looks valid
    // and the deletion itself has to fail.
    KLT_SizeReportInfo stale;
    stale.SetReportId(ids[1]);
    gone.AddItemToTail(&stale);
    ASSERT_EQ(w.DeleteReports(&gone), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoDeleteReports: cannot delete report"), 1u);
}

// A stop ends a batch between reports; the index written at its end lists exactly the reports
// whose files are left.
TEST_F(ReportWorkerTest, StopEndsADeleteBatchBetweenReports)
{
    store.BeginBatch(); // the set-up writes its index once
    for (int i = 0; i < 400; ++i)
        StoreReport(1, i);
    ASSERT_EQ(store.EndBatch(), 1);
    KLT_SizeReportWorker &w = NewWorker();
    {
        // Holding the index's lock keeps the worker before its first deletion until the stop
        // is set, whatever the scheduling.
        std::lock_guard<std::recursive_mutex> hold(store.GetReportIndex()->GetLock());
        ASSERT_EQ(w.DeleteReports(store.GetReportIndex()), 1);
        // The event is set directly because StopAll comes back with the worker stopped, and the
        // worker can't get that far while this thread holds the lock.
        w.GetStopEvent()->Set();
    }
    Finish(w);
    // A batch ended through the event still reports success, unlike StopAll, which resets the
    // status to 10.
    EXPECT_EQ(w.GetProcessStatus(), 1u);
    const KLT_U32 left = store.GetReportCount();
    EXPECT_GT(left, 0u) << "stopped before the last report";
    EXPECT_LT(left, 400u) << "the report under way is finished";
    EXPECT_EQ(log.Count(KLT_LOG_INFO, "DoDeleteReports: stopped after"), 1u);

    // A second manager reads the index from disk, so the comparison covers what was written and
    // not what the first store has in memory.
    KLT_SizeReportManager fresh(&env.config, env.user.get(), &env.params);
    ASSERT_EQ(fresh.Init(), 1);
    EXPECT_EQ(fresh.GetReportCount(), left);
    std::vector<std::string> expected;
    for (auto *it = fresh.GetReportIndex()->GetHead(); it; it = it->next)
        expected.push_back(fs::path(it->GetValue()->GetFileName()).filename().string());
    // The index file lies in the same directory as the reports. Sorting comes after adding it,
    // since the index order need not be the order of names.
    expected.push_back(KLT_REPORT_INDEX_FILE_NAME);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(env.ReportsFiles(), expected);
}

// ---- owner scan ------------------------------------------------------------------------------

std::string NameOfUid(uid_t uid)
{
    // getpwuid returns null for an id without an account, and the number is used as text then.
    // Otherwise its result lies in storage that the next call may overwrite, so the name is copied
    // at once.
    passwd *pw = getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// Adds a small tree on disk with two owners and a report describing the same tree. Giving files to
// another user needs root rights; without them the set-up fails.
class OwnerScanTest : public ReportWorkerTest
{
protected:
    static constexpr uid_t kOther = 65534;

    // dir/           root-owned   a (root), b (other), sub/ (other) with c (other), d (root)
    // top.bin        other        a file directly in the report's root
    void SetUp() override
    {
        // The store has to be opened first; the base class does that.
        ReportWorkerTest::SetUp();
        data = env.Path("data");
        fs::create_directories(data + "/sub/deep");
        Make(data + "/a", 0, 10);
        Make(data + "/b", kOther, 20);
        Make(data + "/sub/c", kOther, 30);
        Make(data + "/sub/deep/d", 0, 40);
        Make(env.Path("top.bin"), kOther, 50);
        // chown is not recursive: sub changes owner while sub/deep stays with the user running the
        // test. Expected owners thus alternate down the path, and an owner wrongly inherited from
        // the parent directory is noticed.
        ASSERT_EQ(chown((data + "/sub").c_str(), kOther, kOther), 0);
        expected = {{data, NameOfUid(0)},
                    {data + "/a", NameOfUid(0)},
                    {data + "/b", NameOfUid(kOther)},
                    {data + "/sub", NameOfUid(kOther)},
                    {data + "/sub/c", NameOfUid(kOther)},
                    {data + "/sub/deep", NameOfUid(0)},
                    {data + "/sub/deep/d", NameOfUid(0)},
                    {env.Path("top.bin"), NameOfUid(kOther)}};
    }

    static void Make(const std::string &path, uid_t uid, int size)
    {
        // The stream is a temporary, so the file is written and closed before its owner changes.
        std::ofstream(path) << std::string(size, 'x');
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
    }

    // A report of the tree above; total files decides which scan runs.
    void FillReport(KLT_SizeReport &report, KLT_U32 total_files)
    {
        KLT_SizeTree *root = report.GetSizeTree();
        KLT_SizeTreeWriter writer(root);
        // The top directory is entered under its full path, so the names built from the tree can
        // be found on disk.
        KLT_SizeTree *dir = writer.AddDirectory(root, data.c_str(), data.size(), {});
        auto file = [&](KLT_SizeTree *parent, const char *name, KLT_U64 size) {
            KLT_SizeEntryInfo info;
            info.size = size;
            writer.AddFile(parent, name, std::strlen(name), info, size);
        };
        file(dir, "a", 10);
        file(dir, "b", 20);
        KLT_SizeTree *sub = writer.AddDirectory(dir, "sub", 3, {});
        file(sub, "c", 30);
        KLT_SizeTree *deep = writer.AddDirectory(sub, "deep", 4, {});
        file(deep, "d", 40);
        // An entry directly in the root has no directory above it to supply a path, so its name is
        // the whole path.
        std::string top = env.Path("top.bin");
        file(root, top.c_str(), 50);
        // The total is set independently of the five files really in the tree; this way a small
        // tree can go through the scan meant for a large one.
        report.SetTotalFiles(total_files);
    }

    // Full path of every entry -> owner name, and user -> (files, space).
    static void Collect(KLT_SizeReport &report, KLT_SizeTree *tree, std::map<std::string, std::string> *owners)
    {
        char dir[4096];
        KLT_U32 len = 0;
        ASSERT_EQ(tree->BuildFullName(dir, sizeof dir, &len), 1);
        for (auto *item = tree->GetFirstItem(); item; item = item->GetNext()) {
            // The root's own name is empty, and its entries already carry full paths; a slash in
            // front would spoil them. An owner id missing from the user list gives an empty name
            // and so fails the comparison.
            std::string path = dir[0] ? std::string(dir) + "/" + item->GetName() : item->GetName();
            KLT_UserInfo *user = nullptr;
            (*owners)[path] = report.GetUserList()->GetUserInfo(item->GetOwnerId(), &user) ? user->GetUserName() : "";
            if (item->GetSubTree())
                Collect(report, item->GetSubTree(), owners);
        }
    }

    // Runs one owner scan on a new report and returns the owners by path and the totals by user.
    // It then scans the same report again to check that the counts are not added up twice.
    void Scan(KLT_U32 total_files, std::map<std::string, std::string> *owners,
              std::map<std::string, std::pair<KLT_U32, KLT_U64>> *users)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillReport(report, total_files);
        KLT_SizeReportWorker &w = NewWorker();
        ASSERT_EQ(w.LoadUsers(&report), 1);
        Finish(w);
        ASSERT_EQ(w.GetProcessStatus(), 1u);
        EXPECT_EQ(report.GetShowUsers(), 1);
        // Files alone are counted, not directories: a, b, c, d and top.bin, whatever total the
        // report claims.
        EXPECT_EQ(w.GetProcessed(), 5u);
        Collect(report, report.GetSizeTree(), owners);
        for (auto *it = report.GetUserList()->GetHead(); it; it = it->next)
            (*users)[it->GetValue()->GetUserName()] = {it->GetValue()->GetTotalFiles(),
                                                       it->GetValue()->GetTotalSpace()};

        // A repeated scan takes the owners from the report and counts the same.
        report.SetShowUsers(0);
        ASSERT_EQ(w.LoadUsers(&report), 1);
        Finish(w);
        // A user absent from the first scan gets a zero entry from the map here, so any files
        // counted for that user fail the check.
        for (auto *it = report.GetUserList()->GetHead(); it; it = it->next)
            EXPECT_EQ((*users)[it->GetValue()->GetUserName()].first, it->GetValue()->GetTotalFiles());
    }

    std::string data;
    std::map<std::string, std::string> expected;
};

TEST_F(OwnerScanTest, DirectAndParallelScansGiveTheSameOwners)
{
    // Root owns a and d, 10 + 40; the other user owns b, c and top.bin, 20 + 30 + 50.
    std::map<std::string, std::pair<KLT_U32, KLT_U64>> expected_users = {
        {NameOfUid(0), {2, 50}}, {NameOfUid(kOther), {3, 100}}};
    // 499 and 500 lie on both sides of the limit where the scan changes its kind, and 6000 uses
    // the largest number of threads, more than there are files.
    for (KLT_U32 total : {5u, 499u, 500u, 6000u}) {
        SCOPED_TRACE(total);
        std::map<std::string, std::string> owners;
        std::map<std::string, std::pair<KLT_U32, KLT_U64>> users;
        Scan(total, &owners, &users);
        EXPECT_EQ(owners, expected);
        EXPECT_EQ(users, expected_users);
    }
}

TEST_F(OwnerScanTest, LoaderThreadsByReportSize)
{
    // Pairs on both sides of each step. The values follow 2 + 2 * (files / 2000), at most 8: 3999
    // gives 4, 4000 gives 6, 100000 stays at 8.
    struct Case
    {
        KLT_U32 files, workers;
    } cases[] = {{500, 2}, {1999, 2}, {2000, 4}, {3999, 4}, {4000, 6}, {5999, 6}, {6000, 8}, {100000, 8}};
    for (const Case &c : cases)
        EXPECT_EQ(KLT_SizeReportWorker::GetScanWorkerCount(c.files), c.workers) << c.files;
}

// A tree as deep as a report file allows: the scan walks it without recursion and finds the
// owner of the deepest file on disk.
TEST_F(OwnerScanTest, DeepTreesAreScannedWithOnePath)
{
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    KLT_SizeTreeWriter writer(report.GetSizeTree());
    std::string path = env.Path("deep");
    KLT_SizeTree *node = writer.AddDirectory(report.GetSizeTree(), path.c_str(), path.size(), {});
    int levels = 0;
    // Each level adds two characters. A start of 30 characters gives 1982 levels and a path of
    // 3994, and "/f" makes it 3996.
    while (path.size() + 6 < 4000) {
        node = writer.AddDirectory(node, "d", 1, {});
        path += "/d";
        ++levels;
    }
    // Guards against a very long test directory, which would leave too few levels for the test to
    // mean much.
    ASSERT_GT(levels, 1500);
    // The directories exist down to the last one, created relative to each other.
    ASSERT_EQ(mkdir(env.Path("deep").c_str(), 0700), 0);
    int fd = open(env.Path("deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Working relative to an open directory avoids passing the long path to the system. The parent
    // is closed as soon as its child is open, so the number of descriptors doesn't grow with the
    // depth.
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0700), 0);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    int file = openat(fd, "f", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    close(file);
    // Without another owner, the result could not be told apart from that of the directories
    // above.
    ASSERT_EQ(fchownat(fd, "f", kOther, kOther, 0), 0);
    close(fd);
    KLT_SizeEntryInfo info;
    info.size = 9;
    // The report's entry must have the same name and place as the file on disk. The size of 9
    // differs from the empty file, which is harmless because the test looks at the owner alone.
    writer.AddFile(node, "f", 1, info, 9);
    // A total of 1 is far below 500, the smallest size in the thread table, so this takes the
    // direct scan.
    report.SetTotalFiles(1);
    KLT_SizeReportWorker &w = NewWorker();
    ASSERT_EQ(w.LoadUsers(&report), 1);
    Finish(w);
    ASSERT_EQ(w.GetProcessStatus(), 1u);
    KLT_UserInfo *user = nullptr;
    // The file is the only entry in the deepest directory, so the first item is the one to check.
    ASSERT_EQ(report.GetUserList()->GetUserInfo(node->GetFirstItem()->GetOwnerId(), &user), 1);
    EXPECT_EQ(std::string(user->GetUserName()), NameOfUid(kOther));
}

// Unlike the requests that take a list, a null report is accepted at the call and fails in the
// worker.
TEST_F(OwnerScanTest, WithoutReportFails)
{
    KLT_SizeReportWorker &w = NewWorker();
    ASSERT_EQ(w.LoadUsers(nullptr), 1);
    Finish(w);
    EXPECT_EQ(w.GetProcessStatus(), 0u);
}

} // namespace
