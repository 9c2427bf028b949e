// Export benchmark.
//
//   export_bench [FILES]        default 1000000
//   export_bench --report FILE [FORMAT ...]   the exports (all, or those named: html, xlsx, ...)
//                                             of a report file made elsewhere
//
// Builds a report of FILES files (100 files a directory, 100 directories under each of the
// top directories) in memory and exports the whole tree, every entry of every level, to each
// report format in turn. Each export runs in a child process, so that its peak memory is its
// own; one line per format gives the time, the output size and that peak.
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    const char *given = argc > 2 && std::strcmp(argv[1], "--report") == 0 ? argv[2] : nullptr;
    unsigned long files = !given && argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000ul;
    VRM_Config config;
    KLT_SizeReport report(&config, nullptr, nullptr);
    if (given) {
        KLT_U32 error = 0;
        if (report.Load(given, 1, nullptr, &error) != 1) {
            std::fprintf(stderr, "export_bench: cannot load %s (ERR:%u)\n", given, error);
            return 1;
        }
        files = report.GetTotalFiles();
        // The whole tree, as the windows save it.
        report.SetExportLevels(0);
        report.SetExportPerLevel(0);
    } else {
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

    char pattern[] = "/tmp/export-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const struct
    {
        unsigned format;
        const char *name;
    } formats[] = {{0, "html"}, {1, "txt"}, {2, "csv"}, {3, "msr"}, {5, "xml"}, {6, "pdf"}, {9, "xlsx"}, {14, "json"}};
    int failures = 0;
    for (const auto &f : formats) {
        bool named = !given || argc <= 3;
        for (int i = 3; given && i < argc; ++i)
            named = named || std::strcmp(argv[i], f.name) == 0;
        if (!named)
            continue;
        std::string path = std::string(pattern) + "/report." + f.name;
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            KLT_U32 error = 0;
            _exit(report.Export(path.c_str(), f.format, 5, &error) ? 0 : 1);
        }
        int status = 0;
        struct rusage usage {};
        bool ok = pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::error_code ec;
        auto size = ok ? fs::file_size(path, ec) : 0;
        std::printf("export %-5s %lu files: %s %8.2f s  %9.1f MB output  peak %7.1f MB\n", f.name, files,
                    ok ? "ok    " : "FAILED", seconds, size / 1048576.0, usage.ru_maxrss / 1024.0);
        std::fflush(stdout);
        failures += ok ? 0 : 1;
        fs::remove(path, ec);
    }
    fs::remove_all(pattern);
    return failures ? 1 : 0;
}
