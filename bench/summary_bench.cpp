// Summary report benchmark: the summary writers over many stored reports.
//
//   summary_bench [REPORTS] [FILES] [FORMAT ...]   defaults 100, 100000 and every format
//   summary_bench --in-process REPORTS FILES FORMAT  one summary in this process, for a
//                                                    profiler that does not follow children
//
// Reads the tree of `make-tree DIR --files FILES --seed 7` (under $REPORT_BENCH_TREES, default
// /tmp/scan-bench; made when missing) into a report and stores it REPORTS times under ten host
// names in a private report store. The floor is loading every report plus one DoClassify per
// chart mode and report; each format writes the summary with every pie flag (PDF also with the
// day-range flags) in the report worker's calling order, in a child process whose processor
// time and peak memory are taken, over REPORTS reports and over REPORTS/10. Goals: each format
// within 1.25x of the floor; processor time over REPORTS at most 11x that over REPORTS/10 (a
// loaded machine disturbs it less than wall time); peak memory over REPORTS at most that over
// REPORTS/10 plus the document's size, but for Excel at most the loaded tree (the peak of a
// child that only loads the reports in turn) plus 32 MB and for PDF at most the loaded tree
// plus 1.5 times the document's size. Then 500 reports of 1,000 files: time per report for all
// 500 within 1.2x of that for the first 50.
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportSummaryCsv.h"
#include "KLT_SizeReportSummaryExcel.h"
#include "KLT_SizeReportSummaryHtml.h"
#include "KLT_SizeReportSummaryJson.h"
#include "KLT_SizeReportSummaryPdf.h"
#include "KLT_SizeReportSummaryText.h"
#include "KLT_SizeReportSummaryXml.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Sync.h"
#include "bench_store.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

using namespace bench_store;

namespace {

constexpr KLT_U32 kPieFlags = 0xFFF | 0x3C0000;
constexpr KLT_U32 kDayFlags = 0x3F000;
const KLT_U32 kPieModes[] = {100, 101, 102, 115, 117, 118, 119, 103};
const KLT_U32 kDayModes[] = {110, 111, 112};

const char *Name(KLT_U32 format)
{
    switch (format) {
    case 0: return "html";
    case 1: return "txt";
    case 2: return "csv";
    case 5: return "xml";
    case 6: return "pdf";
    case 9: return "xlsx";
    default: return "json";
    }
}

template <class W> bool Drive(W &writer, Bench &b, KLT_List<KLT_SizeReportInfo *> *list, const std::string &path,
                              KLT_U32 flags)
{
    constexpr bool json = std::is_same_v<W, KLT_SizeReportSummaryJson>;
    constexpr bool pdf = std::is_same_v<W, KLT_SizeReportSummaryPdf>;
    const char *title = "Orvandi Summary Report";
    bool ok;
    if constexpr (json)
        ok = writer.Init(path.c_str(), title, flags, 30, list);
    else if constexpr (pdf)
        ok = writer.Init(title, flags, 30) && writer.AddReportIndex(list);
    else
        ok = writer.Init(path.c_str(), title, flags, 30) && writer.AddReportIndex(list);
    KLT_SizeReport report(&b.config, b.user.get(), &b.params);
    for (auto *it = list->GetHead(); ok && it; it = it->next) {
        report.ClearAll();
        ok = b.store->LoadReport(0, it->GetValue()->GetReportId(), &report, nullptr);
        if constexpr (json)
            ok = ok && writer.AddReport(&report, it->next == nullptr);
        else
            ok = ok && writer.AddReport(&report);
    }
    if constexpr (pdf)
        return ok && writer.SaveReport(path.c_str());
    else
        return ok && writer.Close();
}

bool Write(KLT_U32 format, Bench &b, KLT_List<KLT_SizeReportInfo *> *list, const std::string &path, KLT_U32 flags)
{
    KLT_Event stop(1, 0);
    auto go = [&](auto &&w) { return Drive(w, b, list, path, flags); };
    KLT_SizeConfigUser *u = b.user.get();
    switch (format) {
    case 0: return go(KLT_SizeReportSummaryHtml(&b.config, u, &b.params, &stop));
    case 1: return go(KLT_SizeReportSummaryText(&b.config, u, &b.params, &stop));
    case 2: return go(KLT_SizeReportSummaryCsv(&b.config, u, &b.params, &stop));
    case 5: return go(KLT_SizeReportSummaryXml(&b.config, u, &b.params, &stop));
    case 6: return go(KLT_SizeReportSummaryPdf(&b.config, u, &b.params, &stop));
    case 9: return go(KLT_SizeReportSummaryExcel(&b.config, u, &b.params, &stop));
    default: return go(KLT_SizeReportSummaryJson(&b.config, u, &b.params, &stop));
    }
}

struct Result
{
    double seconds = -1;
    long peakKb = 0;
    long long bytes = 0;
    double cpu = -1; // user and system time of the writer's process
};

// Writes the document in a child process: its time, peak memory and size.
Result Measure(KLT_U32 format, Bench &b, size_t reports, const std::string &path, KLT_U32 flags)
{
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fd[0]);
        KLT_List<KLT_SizeReportInfo *> list;
        b.List(reports, &list);
        auto t0 = Clock::now();
        bool ok = Write(format, b, &list, path, flags);
        double t = Since(t0);
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        double cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
        Result r{ok ? t : -1, use.ru_maxrss, 0, ok ? cpu : -1};
        (void)!write(pipe_fd[1], &r, sizeof r);
        _exit(ok ? 0 : 1);
    }
    close(pipe_fd[1]);
    Result r;
    if (child < 0 || read(pipe_fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r = Result{};
    close(pipe_fd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::error_code ec;
    r.bytes = static_cast<long long>(fs::file_size(path, ec));
    fs::remove(path, ec);
    return r;
}

// The loaded tree: the peak memory of a child that loads every listed report in turn, as the
// writers' caller does, and writes nothing.
long LoadedTreeKb(Bench &b, size_t reports)
{
    pid_t child = fork();
    if (child == 0) {
        KLT_List<KLT_SizeReportInfo *> list;
        b.List(reports, &list);
        KLT_SizeReport report(&b.config, b.user.get(), &b.params);
        for (auto *it = list.GetHead(); it; it = it->next) {
            report.ClearAll();
            if (!b.store->LoadReport(0, it->GetValue()->GetReportId(), &report, nullptr))
                _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    rusage use{};
    if (child < 0 || wait4(child, &status, 0, &use) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return use.ru_maxrss;
}

// Loading every listed report and one DoClassify per mode and report.
double Floor(Bench &b, size_t reports, bool day_modes)
{
    KLT_List<KLT_SizeReportInfo *> list;
    b.List(reports, &list);
    KLT_SizeReport report(&b.config, b.user.get(), &b.params);
    auto t0 = Clock::now();
    for (auto *it = list.GetHead(); it; it = it->next) {
        report.ClearAll();
        if (!b.store->LoadReport(0, it->GetValue()->GetReportId(), &report, nullptr))
            return -1;
        std::vector<KLT_U32> modes(std::begin(kPieModes), std::end(kPieModes));
        if (day_modes)
            modes.insert(modes.end(), std::begin(kDayModes), std::end(kDayModes));
        for (KLT_U32 mode : modes) {
            KLT_SizeClassifier classifier(&b.config, b.user.get(), &b.params, b.user->GetCustomRules());
            classifier.Init();
            if (!classifier.DoClassify(&report, mode, 0, nullptr, nullptr))
                return -1;
        }
    }
    return Since(t0);
}

// 1 when no format is named after REPORTS and FILES, or this one is.
bool Named(int argc, char **argv, KLT_U32 format)
{
    bool named = argc <= 3;
    for (int i = 3; i < argc; ++i)
        named = named || std::strcmp(argv[i], Name(format)) == 0;
    return named;
}

void SmallReport(KLT_SizeReport &report, KLT_U32 files)
{
    report.ClearAll();
    report.SetReportStatus(1);
    report.SetCommandName("Small");
    report.SetLabel("small");
    report.SetReportTitle("Small");
    report.SetShowUsers(1);
    KLT_UserInfo *user = nullptr;
    report.GetUserList()->AddUser("bench", &user);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    KLT_SizeTree *top = w.AddDirectory(root, "/small", 6, {});
    KLT_SizeTree *dir = nullptr;
    for (KLT_U32 i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            std::string name = "d" + std::to_string(i / 100);
            dir = w.AddDirectory(top, name.c_str(), name.size(), {});
        }
        std::string name = "f" + std::to_string(i) + ".e" + std::to_string(i % 7);
        KLT_SizeEntryInfo info;
        info.size = 100 + i;
        info.modificationTime = KLT_AbsTimeFromUnix(1700000000 + i * 3600, 0);
        info.creationTime = info.accessTime = info.modificationTime;
        info.ownerId = user->GetUserId();
        w.AddFile(dir, name.c_str(), name.size(), info, info.size);
    }
    report.SetTotalFiles(root->GetTotalFiles());
    report.SetTotalSpace(root->GetTotalSpace());
}

} // namespace

int main(int argc, char **argv)
{
    const bool in_process = argc > 4 && std::strcmp(argv[1], "--in-process") == 0;
    if (in_process) {
        ++argv;
        --argc;
    }
    const size_t reports = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const long files = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
    const std::string tree = MakeTree("summary_bench", files);
    if (tree.empty())
        return 1;
    char work_template[] = "/tmp/summary-bench-XXXXXX";
    if (!mkdtemp(work_template))
        return 1;
    const std::string work = work_template;
    fs::create_directories(work + "/reports");

    // ---- the large store ----
    Bench big(work);
    if (!big.store->Init()) {
        std::fprintf(stderr, "summary_bench: cannot open the report store\n");
        return 1;
    }
    {
        KLT_SizeReport report(&big.config, big.user.get(), &big.params);
        if (!ReadTreeReport(tree, report, "Summary benchmark")) {
            std::fprintf(stderr, "summary_bench: cannot read %s\n", tree.c_str());
            return 1;
        }
        auto t0 = Clock::now();
        for (size_t n = 0; n < reports; ++n)
            if (!big.Store(report, static_cast<int>(n))) {
                std::fprintf(stderr, "summary_bench: cannot store report %zu\n", n);
                return 1;
            }
        std::printf("summary_bench: %zu reports of %u files stored in %.1f s\n", reports,
                    report.GetSizeTree()->GetTotalFiles(), Since(t0));
    }
    if (in_process) {
        for (KLT_U32 format : {0u, 1u, 2u, 5u, 14u, 6u, 9u})
            if (std::strcmp(argv[3], Name(format)) == 0) {
                KLT_List<KLT_SizeReportInfo *> list;
                big.List(reports, &list);
                const KLT_U32 flags = format == 6 ? kPieFlags | kDayFlags : kPieFlags;
                bool ok = Write(format, big, &list, work + "/summary." + Name(format), flags);
                fs::remove_all(work);
                return ok ? 0 : 1;
            }
        fs::remove_all(work);
        return 1;
    }
    const double floor_pies = Floor(big, reports, false);
    const double floor_days = Floor(big, reports, true);
    std::printf("  floor (load + one DoClassify per mode and report): %.2f s with the 8 pie modes, %.2f s with "
                "the 3 day-range modes too\n",
                floor_pies, floor_days);
    const size_t tenth = reports / 10 ? reports / 10 : 1;
    const long tree_kb = LoadedTreeKb(big, reports);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("  loaded tree (a child that loads the %zu reports in turn): %ld KB; load average %.1f\n", reports,
                tree_kb, load[0]);
    bool all_met = tree_kb > 0;
    std::printf("  %-5s %9s %7s %-8s %9s %7s %-8s  %s\n", "", "time", "ratio", "1.25x", "cpu/10", "growth",
                "11x", "peak memory (reports / tenth) and document size");
    for (KLT_U32 format : {0u, 1u, 2u, 5u, 14u, 6u, 9u}) {
        if (!Named(argc, argv, format))
            continue;
        const KLT_U32 flags = format == 6 ? kPieFlags | kDayFlags : kPieFlags;
        const double floor = format == 6 ? floor_days : floor_pies;
        std::string path = work + "/summary." + Name(format);
        Result full = Measure(format, big, reports, path, flags);
        Result small = Measure(format, big, tenth, path, flags);
        const double ratio = floor > 0 ? full.seconds / floor : 0;
        const bool time_met = full.seconds >= 0 && ratio <= 1.25;
        // Processor time, which a loaded machine disturbs less than wall time.
        const double growth = small.cpu > 0 ? full.cpu / small.cpu : 0;
        const bool growth_met = full.cpu >= 0 && small.cpu > 0 && growth <= 11.0;
        // Line formats: growth within the document's size; PDF and Excel against the loaded tree.
        bool memory_met = full.peakKb <= small.peakKb + full.bytes / 1024 + 1;
        std::string limit;
        if (format == 9 || format == 6) {
            const long most = format == 9 ? tree_kb + 32 * 1024 : tree_kb + full.bytes * 3 / 2 / 1024;
            memory_met = full.peakKb <= most;
            limit = ", at most " + std::to_string(most) + " KB (tree + " + (format == 9 ? "32 MB" : "1.5 x document") +
                    ")";
        }
        all_met = all_met && time_met && growth_met && memory_met;
        std::printf("  %-5s %8.2fs %6.2fx %-8s %8.2fs %6.2fx %-8s  %ld KB / %ld KB, document %lld KB%s (%s)\n",
                    Name(format), full.seconds, ratio, time_met ? "met" : "NOT met", small.cpu, growth,
                    growth_met ? "met" : "NOT met", full.peakKb, small.peakKb, full.bytes / 1024, limit.c_str(),
                    memory_met ? "met" : "NOT met");
    }

    // ---- time per report: 500 reports of 1,000 files against 50 ----
    std::string small_work = work + "/small";
    fs::create_directories(small_work + "/reports");
    Bench many(small_work);
    if (!many.store->Init())
        return 1;
    {
        KLT_SizeReport report(&many.config, many.user.get(), &many.params);
        SmallReport(report, 1000);
        for (int n = 0; n < 500; ++n)
            if (!many.Store(report, n))
                return 1;
    }
    std::printf("  500 reports of 1,000 files, time per report (all pie flags):\n");
    for (KLT_U32 format : {0u, 1u, 2u, 5u, 14u, 6u, 9u}) {
        if (!Named(argc, argv, format))
            continue;
        std::string path = small_work + "/summary." + Name(format);
        Result fifty = Measure(format, many, 50, path, kPieFlags);
        Result all = Measure(format, many, 500, path, kPieFlags);
        const double per50 = fifty.seconds / 50, per500 = all.seconds / 500;
        const bool met = fifty.seconds > 0 && all.seconds > 0 && per500 <= 1.2 * per50;
        all_met = all_met && met;
        std::printf("  %-5s %7.2f ms (50) %7.2f ms (500) %5.2fx  goal 1.2x: %s\n", Name(format), per50 * 1000,
                    per500 * 1000, per50 > 0 ? per500 / per50 : 0, met ? "met" : "NOT met");
    }
    fs::remove_all(work);
    std::printf("summary_bench: %s\n", all_met ? "all goals met" : "some goals NOT met");
    return 0;
}
