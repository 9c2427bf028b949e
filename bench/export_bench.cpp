// Export benchmark.
//
//   export_bench [FILES [FORMAT ...]]         default 1000000 files, every format
//   export_bench --report FILE [FORMAT ...]   the exports (all, or those named: html, xlsx, ...)
//                                             of a report file made elsewhere
//   export_bench --in-process FILES FORMAT    one export in this process, for a profiler
//                                             (heaptrack, perf) that does not follow children
//
// Builds a report of FILES / 10 files and one of FILES (100 files a directory, 100 directories
// under each of the top directories) in memory and exports the whole tree, every entry of every
// level, to each report format in turn, twice. Each export runs in a child process, so that its
// time (wall and processor) and peak memory are its own; the loaded tree is the peak of a child
// that exports nothing. One line per run gives the times, the output size and that peak; then
// the goals, on the run of less processor time of each: time grows at most 11x for 10x rows
// (every format; processor time, which a loaded machine disturbs less than wall time), peak
// memory at most the loaded tree plus 32 MB for Excel and plus 1.5 times the document's size
// for PDF.
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Format
{
    unsigned code;
    const char *name;
};

const Format kFormats[] = {{0, "html"}, {1, "txt"},  {2, "csv"},  {3, "msr"},
                           {5, "xml"},  {6, "pdf"},  {9, "xlsx"}, {14, "json"}};

struct Result
{
    bool ok = false;
    double seconds = 0; // wall time
    double cpu = 0;     // user and system time of the child
    double outputMb = 0;
    double peakMb = 0;
};

void BuildReport(KLT_SizeReport &report, unsigned long files)
{
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *input = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
        KLT_SizeEntryInfo info;
        info.modificationTime = KLT_AbsTimeFromUnix(1700000000, 0);
        char name[64];
        KLT_SizeTree *top = nullptr, *dir = nullptr;
        for (unsigned long i = 0; i < files; ++i) {
            if (i % 10000 == 0) {
                int n = std::snprintf(name, sizeof name, "top-%05lu", i / 10000);
                top = w.AddDirectory(input, name, n, info);
            }
            if (i % 100 == 0) {
                int n = std::snprintf(name, sizeof name, "dir-%07lu", i / 100);
                dir = w.AddDirectory(top, name, n, info);
            }
            int n = std::snprintf(name, sizeof name, "file-%09lu.dat", i);
            info.size = (i * 7919) % 1048576;
            w.AddFile(dir, name, n, info, info.size);
        }
    }
    report.SetTotalFiles(static_cast<KLT_U32>(files));
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    report.SetReportTitle("Export Benchmark");
}

// Exports the report to the format in a child process (format 0xFFFFFFFF: exports nothing).
Result Export(KLT_SizeReport &report, unsigned format, const std::string &path)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (format == 0xFFFFFFFFu)
            _exit(0);
        KLT_U32 error = 0;
        _exit(report.Export(path.c_str(), format, 5, &error) ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    Result r;
    r.ok = pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::error_code ec;
    r.outputMb = r.ok && format != 0xFFFFFFFFu ? fs::file_size(path, ec) / 1048576.0 : 0;
    r.peakMb = usage.ru_maxrss / 1024.0;
    fs::remove(path, ec);
    return r;
}

void PrintLine(const char *name, unsigned long files, const Result &r)
{
    std::printf("export %-5s %8lu files: %s %8.2f s (cpu %7.2f s)  %9.1f MB output  peak %7.1f MB\n", name, files,
                r.ok ? "ok    " : "FAILED", r.seconds, r.cpu, r.outputMb, r.peakMb);
    std::fflush(stdout);
}

// 1 when no format is named from argv[first] on, or this one is.
bool Named(int argc, char **argv, int first, const char *name)
{
    bool named = argc <= first;
    for (int i = first; i < argc; ++i)
        named = named || std::strcmp(argv[i], name) == 0;
    return named;
}

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--in-process") == 0) {
        VRM_Config config;
        KLT_SizeReport report(&config, nullptr, nullptr);
        BuildReport(report, std::strtoul(argv[2], nullptr, 10));
        for (const auto &f : kFormats)
            if (std::strcmp(argv[3], f.name) == 0) {
                std::string path = std::string("/tmp/export-bench-in-process.") + f.name;
                KLT_U32 error = 0;
                int ok = report.Export(path.c_str(), f.code, 5, &error);
                std::error_code ec;
                fs::remove(path, ec);
                return ok ? 0 : 1;
            }
        return 1;
    }
    const char *given = argc > 2 && std::strcmp(argv[1], "--report") == 0 ? argv[2] : nullptr;
    char pattern[] = "/tmp/export-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    VRM_Config config;
    int failures = 0;

    if (given) {
        KLT_SizeReport report(&config, nullptr, nullptr);
        KLT_U32 error = 0;
        if (report.Load(given, 1, nullptr, &error) != 1) {
            std::fprintf(stderr, "export_bench: cannot load %s (ERR:%u)\n", given, error);
            return 1;
        }
        // The whole tree, as the windows save it.
        report.SetExportLevels(0);
        report.SetExportPerLevel(0);
        for (const auto &f : kFormats) {
            if (!Named(argc, argv, 3, f.name))
                continue;
            Result r = Export(report, f.code, std::string(pattern) + "/report." + f.name);
            PrintLine(f.name, report.GetTotalFiles(), r);
            failures += r.ok ? 0 : 1;
        }
        fs::remove_all(pattern);
        return failures ? 1 : 0;
    }

    const unsigned long files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000ul;
    const unsigned long sizes[2] = {files / 10 ? files / 10 : 1, files};
    Result results[2][sizeof kFormats / sizeof kFormats[0]];
    double tree_mb[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        auto report = std::make_unique<KLT_SizeReport>(&config, nullptr, nullptr);
        BuildReport(*report, sizes[s]);
        tree_mb[s] = Export(*report, 0xFFFFFFFFu, "").peakMb;
        std::printf("export %lu files: loaded tree (a child that exports nothing) %.1f MB, load average %.1f\n",
                    sizes[s], tree_mb[s], LoadAverage());
        for (size_t f = 0; f < sizeof kFormats / sizeof kFormats[0]; ++f) {
            if (!Named(argc, argv, 2, kFormats[f].name))
                continue;
            // The faster of two runs: a loaded machine slows single runs at random.
            for (int run = 0; run < 2; ++run) {
                Result r = Export(*report, kFormats[f].code, std::string(pattern) + "/report." + kFormats[f].name);
                PrintLine(kFormats[f].name, sizes[s], r);
                if (run == 0 || (r.ok && r.cpu < results[s][f].cpu))
                    results[s][f] = r;
            }
            failures += results[s][f].ok ? 0 : 1;
        }
    }

    std::printf("\n%-5s %10s %10s %7s %-9s  %-52s\n", "", "cpu 1/10", "cpu", "ratio", "goal 11x",
                "peak memory at the full size: goal");
    bool all_met = failures == 0;
    for (size_t f = 0; f < sizeof kFormats / sizeof kFormats[0]; ++f) {
        if (!Named(argc, argv, 2, kFormats[f].name))
            continue;
        const Result &small = results[0][f], &full = results[1][f];
        const double ratio = small.cpu > 0 ? full.cpu / small.cpu : 0;
        const bool time_met = small.ok && full.ok && ratio <= 11.0;
        std::string memory = "-";
        bool memory_met = true;
        char text[160];
        if (kFormats[f].code == 9 || kFormats[f].code == 6) {
            const double limit = kFormats[f].code == 9 ? tree_mb[1] + 32 : tree_mb[1] + 1.5 * full.outputMb;
            memory_met = full.ok && full.peakMb <= limit;
            std::snprintf(text, sizeof text, "%.1f MB, at most %.1f MB (tree %.1f + %s): %s", full.peakMb, limit,
                          tree_mb[1], kFormats[f].code == 9 ? "32" : "1.5 x document",
                          memory_met ? "met" : "NOT met");
            memory = text;
        }
        all_met = all_met && time_met && memory_met;
        std::printf("%-5s %9.2fs %9.2fs %6.2fx %-9s  %s\n", kFormats[f].name, small.cpu, full.cpu, ratio,
                    time_met ? "met" : "NOT met", memory.c_str());
    }
    std::printf("export_bench: %s (load average %.1f)\n", all_met ? "all goals met" : "some goals NOT met",
                LoadAverage());
    fs::remove_all(pattern);
    return failures ? 1 : 0;
}
