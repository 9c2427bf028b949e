// Top-list and consolidated-report benchmark.
//
//   toplist_bench [FILES] [--rising]   the top 1,000 files and top 1,000 directories of a
//       synthetic report (FILES files, default 1000000, 100 per directory, sizes from a fixed
//       pseudo-random sequence, or rising in creation order) beside one walk that sums the file
//       sizes; median of 5, and the peak memory growth of the lists beyond the loaded report.
//   toplist_bench --tree [FILES]       the same on the make-tree tree of FILES files (default
//       1000000, seed 7), read into a report.
//   toplist_bench --store [REPORTS] [FILES]   REPORTS (default 100) stored reports of the
//       make-tree tree of FILES files (default 100000) under ten host names: the top lists over
//       the store (mode 2) against loading the reports alone, and the consolidated report with
//       the fourteen default modes in HTML, PDF and Excel through the report worker against
//       loading plus one DoClassify per mode; each in a child process, REPORTS and REPORTS/10,
//       for the peak memory.
#include "KLT_SizeClassifier.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeTreeWriter.h"
#include "bench_store.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace bench_store;
namespace fs = std::filesystem;

namespace {

// Takes the peak resident set size from getrusage, which Linux reports in kilobytes. It is a
// high-water mark that does not drop when memory is freed, so two readings in one process show
// only growth beyond the earlier peak.
long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Walks the tree with an explicit stack instead of recursion, so a deep tree cannot exhaust the
// call stack. A subdirectory is pushed and only other items add their size, which keeps directory
// totals from being counted on top of their files. The visiting order does not matter to the sum.
KLT_U64 SumWalk(KLT_SizeTree *tree)
{
    KLT_U64 sum = 0;
    std::vector<KLT_SizeTree *> stack{tree};
    while (!stack.empty()) {
        KLT_SizeTree *t = stack.back();
        stack.pop_back();
        for (auto *it = t->GetFirstItem(); it; it = it->GetNext()) {
            if (KLT_SizeTree *sub = it->GetSubTree())
                stack.push_back(sub);
            else
                sum += it->GetSize();
        }
    }
    return sum;
}

// Runs f five times and returns the middle time, so one or two disturbed runs cannot shift the
// result much. Times of 0.9, 0.5, 0.6, 0.5 and 0.7 sort to 0.5, 0.5, 0.6, 0.7, 0.9 and give 0.6.
// Since f is repeated, it must leave its input fit for another run.
template <class F> double Median5(F f)
{
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        f();
        t.push_back(Since(start));
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

// The top lists of one loaded report beside one walk summing its file sizes.
void ListsOfOneReport(KLT_SizeReport &report, const char *what, long loaded)
{
    // Volatile, so the compiler has to keep each store and cannot drop the walk as work without a
    // result.
    volatile KLT_U64 sink = 0;
    double walk = Median5([&] { sink = sink + SumWalk(report.GetSizeTree()); });
    // Each run builds a new list, so no entries carry over from the run before; construction and
    // destruction count towards the time.
    double topFiles = Median5([&] {
        KLT_SizeFileList list(nullptr, nullptr, nullptr, nullptr);
        list.SetMaxFileCount(1000);
        list.DoProcessReport(&report, nullptr, 0, nullptr);
    });
    double topDirs = Median5([&] {
        KLT_SizeDirList list(nullptr, nullptr, nullptr);
        list.SetMaxDirCount(1000);
        list.DoProcessReport(&report, nullptr);
    });
    // A separate untimed pass, whose count and largest size are printed beside the tree's own
    // figures as a plausibility check on the timed lists.
    KLT_SizeFileList check(nullptr, nullptr, nullptr, nullptr);
    check.SetMaxFileCount(1000);
    check.DoProcessReport(&report, nullptr, 0, nullptr);
    std::printf("%s: tree %u files, kept %u, largest %llu, walk sum %llu\n", what,
                report.GetSizeTree()->GetTotalFiles(), check.GetFileCount(),
                static_cast<unsigned long long>(check.GetMaxFileSize()),
                static_cast<unsigned long long>(SumWalk(report.GetSizeTree())));
    std::printf("walk summing sizes   %8.3f s\n", walk);
    std::printf("top 1000 files       %8.3f s  (%.2fx the walk)\n", topFiles, topFiles / walk);
    std::printf("top 1000 directories %8.3f s  (%.2fx the walk)\n", topDirs, topDirs / walk);
    // The caller reads loaded before this function starts. The difference therefore covers the
    // walks and both kinds of list together, and is 0 when they stayed below the peak reached
    // while loading.
    std::printf("peak beyond the loaded report: %ld KB\n", PeakKb() - loaded);
}

struct Run
{
    // Stays at -1 when no result arrived, which the goal checks tell apart from a real time by
    // testing for 0 or more.
    double seconds = -1;
    long peakKb = 0;
};

// Runs the work in a child process: its time (-1 when it failed) and the child's peak memory.
Run InChild(const std::function<bool()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Empties the buffer before the fork; otherwise the child would inherit a copy of the pending
    // text and could print it a second time.
    std::fflush(stdout);
    // A process of its own gives each run its own peak, so an earlier, larger run cannot hide the
    // peak of a later one. The child works on a copy of the parent's memory, so the references
    // captured by work stay valid, but its changes are not seen by the parent.
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        auto t0 = Clock::now();
        bool ok = work();
        Run r{ok ? Since(t0) : -1, PeakKb()};
        (void)!write(fds[1], &r, sizeof r);
        // Ends the child without unwinding or exit handlers, so cleanup belonging to the parent's
        // objects does not run here as well.
        _exit(ok ? 0 : 1);
    }
    // The parent must give up its write end before reading. If it kept it open, a child that died
    // without writing would leave the read waiting forever instead of seeing end of file.
    close(fds[1]);
    Run r;
    if (child < 0 || read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r = Run{};
    close(fds[0]);
    int status = 0;
    // After a failed fork child is -1, and waitpid would take that as a request for any child.
    if (child > 0)
        waitpid(child, &status, 0);
    return r;
}

// Loads the first count listed reports one after another into a single report object, cleared
// before each load, so only one is held at a time. It stops at the first failed load or the first
// false from per_report; an empty list counts as success.
bool LoadAll(Bench &b, size_t count, const std::function<bool(KLT_SizeReport &)> &per_report)
{
    KLT_List<KLT_SizeReportInfo *> list;
    b.List(count, &list);
    KLT_SizeReport report(&b.config, b.user.get(), &b.params);
    for (auto *it = list.GetHead(); it; it = it->next) {
        report.ClearAll();
        if (!b.store->LoadReport(0, it->GetValue()->GetReportId(), &report, nullptr) || !per_report(report))
            return false;
    }
    return true;
}

// Both the floor and the worker take their modes from this table, so they are compared over the
// same work. The floor's printed text states the number 14 separately and has to be kept in step.
const KLT_U32 kConsModes[] = {100, 101, 115, 102, 104, 105, 106, 107, 108, 109, 117, 118, 119, 103};

int StorePhase(size_t reports, long files)
{
    const std::string tree = MakeTree("toplist_bench", files);
    // A writable array, because mkdtemp replaces the X characters in place.
    char work_template[] = "/tmp/toplist-bench-XXXXXX";
    if (tree.empty() || !mkdtemp(work_template))
        return 1;
    const std::string work = work_template;
    fs::create_directories(work + "/reports");
    Bench b(work);
    if (!b.store->Init())
        return 1;
    {
        KLT_SizeReport report(&b.config, b.user.get(), &b.params);
        if (!ReadTreeReport(tree, report, "Top list benchmark"))
            return 1;
        auto t0 = Clock::now();
        for (size_t n = 0; n < reports; ++n)
            if (!b.Store(report, static_cast<int>(n)))
                return 1;
        std::printf("toplist_bench: %zu reports of %u files stored in %.1f s\n", reports,
                    report.GetSizeTree()->GetTotalFiles(), Since(t0));
    }
    // Rounds down but never to zero: 100 reports give 10, 25 give 2, and 7 give 1.
    const size_t tenth = reports / 10 ? reports / 10 : 1;
    bool all_met = true;

    // ---- mode 2: the lists over the stored reports ----
    LoadAll(b, reports, [](KLT_SizeReport &) { return true; }); // warm the page cache
    Run loads = InChild([&] { return LoadAll(b, reports, [](KLT_SizeReport &) { return true; }); });
    std::printf("  loading %zu reports alone: %.2f s, peak %ld KB\n", reports, loads.seconds, loads.peakKb);
    for (bool dirs : {false, true}) {
        auto lists = [&](size_t count) {
            return InChild([&, count] {
                KLT_List<KLT_SizeReportInfo *> list;
                b.List(count, &list);
                if (dirs) {
                    KLT_SizeDirList top(&b.config, b.user.get(), &b.params);
                    if (!top.StartProcess(b.store.get(), &list, 1000))
                        return false;
                    // The result may be read only after this wait. Besides status 1, a non-empty
                    // list is required, so a run that finds nothing is not taken for a fast one.
                    top.Wait(KLT_INFINITE);
                    return top.GetProcessStatus() == 1 && top.GetDirCount() > 0;
                }
                KLT_SizeFileList top(&b.config, b.user.get(), &b.params, nullptr);
                if (!top.StartProcess(b.store.get(), &list, 1000, nullptr))
                    return false;
                top.Wait(KLT_INFINITE);
                return top.GetProcessStatus() == 1 && top.GetFileCount() > 0;
            });
        };
        Run full = lists(reports), small = lists(tenth);
        const double ratio = loads.seconds > 0 ? full.seconds / loads.seconds : 0;
        const double peak_ratio = small.peakKb > 0 ? double(full.peakKb) / double(small.peakKb) : 0;
        // A failed run has -1 seconds and thus a ratio below the limit, so the sign is tested too.
        // With loads of 10 s, a full run of 11.5 s gives 1.15 and meets the goal.
        const bool time_met = full.seconds >= 0 && ratio <= 1.2;
        // Bounded on both sides: 220,000 KB against 200,000 KB is 1.1 and passes, while 170,000 KB
        // gives 0.85 and does not.
        const bool peak_met = peak_ratio > 0 && peak_ratio <= 1.1 && peak_ratio >= 0.9;
        all_met = all_met && time_met && peak_met;
        std::printf("  top 1000 %-11s mode 2: %.2f s, %.2fx the loads (goal 1.2x: %s); peak %ld KB (%zu) vs %ld KB "
                    "(%zu): %.2fx (goal within 10%%: %s)\n",
                    dirs ? "directories" : "files", full.seconds, ratio, time_met ? "met" : "NOT met", full.peakKb,
                    reports, small.peakKb, tenth, peak_ratio, peak_met ? "met" : "NOT met");
    }

    // ---- the consolidated report with the fourteen default modes ----
    Run floor = InChild([&] {
        // Each report is loaded once for all its modes, with a new classifier per mode: 100
        // reports make 100 loads and 1,400 classifications.
        return LoadAll(b, reports, [&](KLT_SizeReport &report) {
            for (KLT_U32 mode : kConsModes) {
                KLT_SizeClassifier classifier(&b.config, b.user.get(), &b.params, b.user->GetCustomRules());
                classifier.Init();
                if (!classifier.DoClassify(&report, mode, 0, nullptr, nullptr))
                    return false;
            }
            return true;
        });
    });
    std::printf("  floor (load + one DoClassify per mode, 14 modes): %.2f s\n", floor.seconds);
    for (KLT_U32 format : {0u, 6u, 9u}) {
        const char *ext = format == 0 ? "html" : format == 6 ? "pdf" : "xlsx";
        const std::string path = work + "/cons." + ext;
        auto cons = [&](size_t count) {
            return InChild([&, count] {
                KLT_List<KLT_SizeReportInfo *> list;
                b.List(count, &list);
                KLT_List<KLT_U32> modes;
                for (KLT_U32 mode : kConsModes)
                    modes.AddItemToTail(mode);
                KLT_SizeReportWorker worker(&b.config, b.user.get(), &b.params, b.store.get());
                if (!worker.SaveConsReport(&list, &modes, path.c_str(), format, 45, "Orvandi Consolidated Report"))
                    return false;
                worker.Wait(KLT_INFINITE);
                return worker.GetProcessStatus() == 1;
            });
        };
        // Both runs write to the same path, which works because InChild waits for its child before
        // returning.
        Run full = cons(reports), small = cons(tenth);
        const double ratio = floor.seconds > 0 ? full.seconds / floor.seconds : 0;
        const double peak_ratio = small.peakKb > 0 ? double(full.peakKb) / double(small.peakKb) : 0;
        const bool time_met = full.seconds >= 0 && ratio <= 1.25;
        // Unlike the list check above, this has no lower bound, so a smaller peak over more
        // reports also passes.
        const bool peak_met = peak_ratio > 0 && peak_ratio <= 1.1;
        all_met = all_met && time_met && peak_met;
        std::printf("  consolidated %-4s: %.2f s, %.2fx the floor (goal 1.25x: %s); peak %ld KB (%zu) vs %ld KB (%zu): "
                    "%.2fx (goal flat within 10%%: %s)\n",
                    ext, full.seconds, ratio, time_met ? "met" : "NOT met", full.peakKb, reports, small.peakKb, tenth,
                    peak_ratio, peak_met ? "met" : "NOT met");
    }
    // Removes the store and the documents together, after the last child that reads them has
    // ended.
    fs::remove_all(work);
    std::printf("toplist_bench --store: %s\n", all_met ? "all goals met" : "some goals NOT met");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The two mode switches count only as the first argument. Otherwise the loop below takes its
    // arguments in any order, and the last number given wins.
    if (argc > 1 && !std::strcmp(argv[1], "--store"))
        return StorePhase(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100,
                          argc > 3 ? std::strtol(argv[3], nullptr, 10) : 100000);
    if (argc > 1 && !std::strcmp(argv[1], "--tree")) {
        const long files = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000;
        const std::string tree = MakeTree("toplist_bench", files);
        VRM_Config config;
        KLT_ConfigObj params("Params");
        KLT_SizeConfigUser user(&config, &params);
        KLT_SizeReport report(&config, &user, &params);
        if (tree.empty() || !ReadTreeReport(tree, report, "Top list benchmark"))
            return 1;
        // PeakKb is evaluated as an argument, after the report is loaded and before any list
        // exists, which makes it the baseline for the growth figure.
        ListsOfOneReport(report, ("make-tree " + std::to_string(files)).c_str(), PeakKb());
        return 0;
    }
    KLT_U32 files = 1000000;
    bool rising = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rising"))
            rising = true;
        else
            files = static_cast<KLT_U32>(std::strtoul(argv[i], nullptr, 10));
    }
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        // The 6 is the length of "/bench" and must change with the name.
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
        KLT_U64 seed = 7, size = 0;
        KLT_SizeTree *dir = nullptr;
        for (KLT_U32 f = 0; f < files; ++f) {
            // True for file 0, so dir is set before the first AddFile. With 250 files, d0 and d1
            // hold 100 each and d2 holds 50.
            if (f % 100 == 0) {
                std::string d = "d" + std::to_string(f / 100);
                KLT_SizeTree *parent = (f / 100) % 10 == 0 || !dir ? top : dir->GetParentTree();
                dir = w.AddDirectory(parent, d.c_str(), d.size(), {});
            }
            // Unsigned arithmetic wraps modulo 2^64, and the fixed start value makes each run
            // produce the same sizes.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The shift uses the high bits, since the low bits of such a generator repeat after
            // short periods; the sizes lie between 0 and 9,999,999. In rising mode they are 1, 2,
            // 3 and so on, so a million files sum to 500,000,500,000 and each file is larger than
            // all created before it.
            size = rising ? size + 1 : (seed >> 33) % 10000000;
            std::string n = "f" + std::to_string(f);
            KLT_SizeEntryInfo info;
            info.size = size;
            w.AddFile(dir, n.c_str(), n.size(), info, size);
        }
    }
    // Copied from the tree only once the last file is in, so the report's totals cover the whole
    // tree.
    report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    std::string what = "files " + std::to_string(files) + (rising ? " (sizes rising in creation order)" : "");
    ListsOfOneReport(report, what.c_str(), PeakKb());
    return 0;
}
