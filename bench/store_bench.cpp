// Report store benchmark.
//
//   store_bench [COUNT]        default 10000
//
// In a private reports directory under $STORE_BENCH_DIR (default the temporary directory):
// stores COUNT small reports in one batch and compares the time of the stores around the
// 100th with the last ones (goal: within 1.5x); shows one single store (index written at once)
// at both sizes; lists the store (copies of every record, and a filtered list); deletes half
// of the reports (at most 5,000) in one batch (goal: under 2 s); then exports 200 reports in
// report-file form through the worker, at once and one by one (goal: at once at most 1.2x the
// sum of the single exports).
#include "KLT_ConfigObj.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeTreeWriter.h"
#include "VRM_Config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds as a double from the steady clock, which setting the system time does not disturb; the
// printing code multiplies by 1e3 where it wants milliseconds.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the vector by value, so sorting leaves the caller's samples in store order. Of 21 values
// it returns index 10, the middle one; of an even number, the upper of the two middle ones; of
// none, 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Refills the one report object that main reuses, clearing it first so that nothing from the
// previous fill piles up. Only the two time fields depend on n; the host, date and tree stay the
// same from report to report.
void FillReport(KLT_SizeReport &report, int n)
{
    report.ClearAll();
    report.SetReportStatus(1);
    report.SetAbsTime(static_cast<KLT_U64>(n) + 1);
    report.SetHostName("bench-host");
    report.SetLabel("bench");
    report.SetReportTitle("Store benchmark");
    char text[32];
    // Zero-padded to five digits, so 7 becomes "00007". The text ends in the last digit of n,
    // which the later filter for times ending in "7" relies on: it matches 7, 17, 27 and so on.
    std::snprintf(text, sizeof text, "%05d", n);
    report.SetTime(text);
    report.SetDate("2026/12/14");
    report.SetInputSignature("/data");
    report.SetInputDescription("/data");
    report.SetCommandName("Default Profile");
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter writer(root);
    KLT_SizeTree *dir = writer.AddDirectory(root, "/data", 5, {});
    for (int i = 0; i < 20; ++i) {
        std::string name = "file" + std::to_string(i);
        KLT_SizeEntryInfo info;
        info.size = 1000 + static_cast<KLT_U64>(i);
        writer.AddFile(dir, name.c_str(), name.size(), info, info.size);
    }
    // Set by hand to match the 20 files and one directory added above; change them together with
    // the loop.
    report.SetTotalFiles(20);
    report.SetTotalDirs(1);
}

// Runs one export through the worker and waits for it; seconds, or -1 on failure.
double RunExport(KLT_SizeReportWorker &worker, KLT_List<KLT_SizeReportInfo *> *list, const char *directory)
{
    // The clock starts before the export is requested, so the time to get the worker going counts
    // too.
    auto start = Clock::now();
    if (!worker.ExportReports(list, 3, directory))
        return -1;
    // Polls every 50 microseconds or a little more, so a measured time can run over by about one
    // sleep. That weighs more on 200 short exports than on one long one.
    while (worker.GetProcessStatus() == KLT_PROCESS_RUNNING)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    double seconds = Since(start);
    // Any final status other than ready counts as a failed export.
    return worker.GetProcessStatus() == KLT_PROCESS_READY ? seconds : -1;
}

} // namespace

// Returns 0 when the goals are met, 1 when the directory, the store or a batched store fails, and
// 2 when a goal is missed. A missed goal does not stop the run, so the later figures are still
// printed.
int main(int argc, char **argv)
{
    // Text that is not a number gives 0 and is raised to 200. That minimum makes sure the special
    // store at i == 100 happens and keeps the two median windows apart: samples 89 to 109 and,
    // with 200 reports, 179 to 199.
    const int count = argc > 1 ? std::max(200, std::atoi(argv[1])) : 10000;
    const char *base = std::getenv("STORE_BENCH_DIR");
    std::string pattern = (fs::path(base && *base ? base : fs::temp_directory_path().c_str()) / "store-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path must be a writable string and is
    // copied to home only afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = pattern;
    // Set before the configuration objects are built, so that whatever looks up these variables
    // from here on finds the private directory.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    int rc = 0;
    {
        VRM_Config config;
        KLT_ConfigObj params("Params");
        KLT_SizeConfigUser user(&config, &params);
        user.SetReportsDirectory((home + "/reports").c_str());
        // Twice the count leaves room for all reports of the run: 10000 in the loop and one more
        // after it stay below a limit of 20000.
        user.SetMaxReportsInDatabase(static_cast<KLT_U32>(count) * 2);
        KLT_SizeReportManager store(&config, &user, &params);
        if (!store.Init()) {
            std::fprintf(stderr, "cannot open the store in %s\n", home.c_str());
            return 1;
        }
        KLT_SizeReport report(&config, &user, &params);
        std::printf("store benchmark: %d reports of 20 files in %s\n\n", count, home.c_str());

        // Stores in one batch, each timed.
        std::vector<double> times;
        times.reserve(static_cast<size_t>(count));
        double single_early = 0;
        auto all = Clock::now();
        store.BeginBatch();
        for (int i = 0; i < count; ++i) {
            FillReport(report, i);
            if (i == 100) {
                // One store outside the batch: with its own index write.
                store.EndBatch();
                // Started after the open batch has ended, so the index write of that batch is not
                // charged to this single store.
                auto start = Clock::now();
                store.AddReport(nullptr, &report, nullptr, nullptr);
                single_early = Since(start);
                store.BeginBatch();
                // Repeats the sample of report 99 in place of the single store, whose index write
                // would distort the median. This keeps times[i] belonging to report i.
                times.push_back(times.back());
                continue;
            }
            // Started after FillReport, so building the report is not part of the sample; the
            // total for the whole loop does include it.
            auto start = Clock::now();
            if (!store.AddReport(nullptr, &report, nullptr, nullptr)) {
                std::fprintf(stderr, "store %d failed\n", i);
                return 1;
            }
            times.push_back(Since(start));
        }
        store.EndBatch();
        double store_all = Since(all);
        FillReport(report, count);
        auto start = Clock::now();
        store.AddReport(nullptr, &report, nullptr, nullptr);
        double single_late = Since(start);

        // Median of 21 samples from ten before center to ten after, cut off at either end of the
        // vector.
        auto window = [&](size_t center) {
            size_t from = center > 10 ? center - 10 : 0;
            size_t to = std::min(times.size(), from + 21);
            return Median(std::vector<double>(times.begin() + static_cast<long>(from), times.begin() + static_cast<long>(to)));
        };
        // With 10000 samples, early covers indexes 89 to 109 and late has its center at 9989,
        // covering 9979 to 9999, the very last ones.
        double early = window(99), late = window(times.size() - 11);
        double ratio = early > 0 ? late / early : 0;
        std::printf("%-46s %10.3f s\n", "store all in one batch", store_all);
        std::printf("%-46s %10.3f ms\n", "store near the 100th (median of 21)", early * 1e3);
        std::printf("%-46s %10.3f ms   ratio %.2f (goal <= 1.5) %s\n", "store near the last (median of 21)", late * 1e3,
                    ratio, ratio <= 1.5 ? "ok" : "MISSED");
        if (ratio > 1.5)
            rc = 2;
        std::printf("%-46s %10.3f ms\n", "single store with its index write, 100 stored", single_early * 1e3);
        std::printf("%-46s %10.3f ms\n", "single store with its index write, all stored", single_late * 1e3);

        // Lists.
        start = Clock::now();
        KLT_List<KLT_SizeReportInfo *> copies;
        store.GetReportIndex()->CopyReports(0, 0, 0, 0, "", &copies);
        double list_all = Since(start);
        start = Clock::now();
        KLT_List<KLT_SizeReportInfo *> filtered;
        store.GetReportIndex()->FilterReports(0, 1, KLT_REPORT_FILTER_TIME, KLT_REPORT_FILTER_ENDS_WITH, "7", &filtered);
        double list_filtered = Since(start);
        std::printf("%-46s %10.3f ms   (%u records)\n", "copy every record", list_all * 1e3, copies.Count());
        std::printf("%-46s %10.3f ms   (%u records)\n", "filter by time", list_filtered * 1e3, filtered.Count());

        // Batch delete of half (at most 5,000).
        std::vector<KLT_U32> doomed;
        // Takes ids from the head until half the records or 5000 are reached. With the default
        // count, 10001 records are listed, half rounds down to 5000, and both limits meet. The ids
        // are gathered before the copies holding them are freed.
        for (auto *it = copies.GetHead(); it && doomed.size() < 5000 && doomed.size() < copies.Count() / 2; it = it->next)
            doomed.push_back(it->GetId());
        // The copied records belong to this program, so they are deleted here before the list lets
        // go of its pointers.
        for (auto *it = copies.GetHead(); it; it = it->next)
            delete it->GetValue();
        copies.Clear();
        start = Clock::now();
        KLT_U32 deleted = 0, missing = 0;
        int ok = store.DeleteReports(doomed, &deleted, &missing);
        double delete_time = Since(start);
        std::printf("%-46s %10.3f s    (%u deleted) (goal < 2 s) %s\n", "batch delete", delete_time, deleted,
                    ok && delete_time < 2 ? "ok" : "MISSED");
        if (!ok || delete_time >= 2)
            rc = 2;

        // Worker exports in report-file form: 200 at once against 200 single ones.
        std::string out_all = home + "/export-all", out_one = home + "/export-one";
        fs::create_directories(out_all);
        fs::create_directories(out_one);
        KLT_List<KLT_SizeReportInfo *> chosen;
        store.GetReportIndex()->FilterReports(0, 0, 0, 0, "", &chosen);
        while (chosen.Count() > 200)
            chosen.DeleteTailItem();
        KLT_SizeReportWorker worker(&config, &user, &params, &store);
        double batch_export = RunExport(worker, &chosen, out_all.c_str());
        double singles = 0;
        // Stops at the first failed export, because singles then becomes -1, and the check below
        // reports the goal as missed.
        for (auto *it = chosen.GetHead(); it && singles >= 0; it = it->next) {
            KLT_List<KLT_SizeReportInfo *> one;
            // The one-item list points to the same record as chosen, so both ways export identical
            // reports.
            one.AddItemToTail(it->GetValue(), it->GetId());
            double t = RunExport(worker, &one, out_one.c_str());
            singles = t < 0 ? -1 : singles + t;
        }
        double export_ratio = singles > 0 ? batch_export / singles : 0;
        std::printf("%-46s %10.3f s\n", "export 200 reports at once", batch_export);
        std::printf("%-46s %10.3f s    ratio %.2f (goal <= 1.2) %s\n", "export the same 200 one by one", singles,
                    export_ratio, batch_export >= 0 && singles > 0 && export_ratio <= 1.2 ? "ok" : "MISSED");
        if (batch_export < 0 || singles <= 0 || export_ratio > 1.2)
            rc = 2;
    }
    std::error_code ec;
    // Runs after the block above has destroyed the store and the worker, so neither still uses the
    // directory. With the error code overload, a failed removal does not change the result.
    fs::remove_all(home, ec);
    return rc;
}
