// Time, size and peak memory of PDF documents with one long table.
//
//   pdf_bench [ROWS ...]        default 100000 1000000
//
// Each document is written in a child process, so that its peak memory is its own. The last
// line sets the last size against the first: time and peak memory per row should stay within
// 1.2 times (the writer is linear).
#include "KLT_PdfDocument.h"
#include "KLT_PdfTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns nonzero on success and 0 when Init or Save fails; the caller turns that into the child's
// exit status.
int WriteDocument(long rows, const std::string &path)
{
    KLT_PdfDocument doc;
    doc.SetHeaderLeft("Top Files Report");
    doc.SetFooterLeft("Orvandi");
    if (!doc.Init(1, "Top Files Report", "Orvandi", "bench"))
        return 0;
    KLT_PdfTable table(&doc, "Largest Files", 1);
    table.OpenHeader(18);
    table.AddColumn(0, "File Name");
    table.AddColumn(80, "Size");
    table.AddColumn(80, "Size (%)");
    table.CloseHeader();
    for (long i = 0; i < rows; ++i) {
        table.OpenRow();
        // The cells follow the order of AddColumn. Row 100 gives project-3, directory-100, "100.00
        // MB" and a progress value of 0.
        table.AddDataString("/srv/data/project-%ld/directory-%ld/file-with-a-name-%ld.dat", i % 97, i % 1013, i);
        table.AddDataString("%ld.%02ld MB", i % 5000, i % 100);
        table.AddDataProgress(68, static_cast<double>(i % 100));
        table.CloseRow();
    }
    table.Close();
    return doc.Save(path.c_str());
}

struct Result
{
    long rows;
    double seconds;
    double peakMb;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {100000, 1000000};
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/orv-pdf-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string path = std::string(dir) + "/bench.pdf";
    std::vector<Result> results;
    int failures = 0;
    for (long rows : sizes) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        // _exit ends the child without flushing stdio buffers copied from the parent, which could
        // otherwise print twice.
        if (pid == 0)
            _exit(WriteDocument(rows, path) ? 0 : 1);
        int status = 0;
        struct rusage usage {};
        // wait4 reports the usage of this one child, so an earlier, larger document can't raise a
        // later peak. When fork fails, pid > 0 stops the chain before waiting and usage stays
        // zero.
        bool ok = pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Zeroed so that a document that was never written shows as 0 MB.
        struct stat st = {};
        stat(path.c_str(), &st);
        // Removed each round, since rmdir at the end needs an empty directory.
        unlink(path.c_str());
        // Linux gives ru_maxrss in KiB, so this is in MB.
        double peak = usage.ru_maxrss / 1024.0;
        std::printf("pdf_bench: %9ld rows %s %7.2f s  %7.2f us/row  %8.1f MB output  peak %7.1f MB  %6.0f B/row\n",
                    rows, ok ? "ok    " : "FAILED", seconds, seconds * 1e6 / rows, st.st_size / 1048576.0, peak,
                    peak * 1048576.0 / rows);
        std::fflush(stdout);
        if (!ok)
            ++failures;
        results.push_back({rows, seconds, peak});
    }
    rmdir(dir);
    // A failed run would distort the ratios. For example, 100000 rows in 0.5 s and 1000000 in 5.5
    // s are 5 and 5.5 us per row, so 1.10x. The goal is only printed; the exit status depends on
    // failures alone.
    if (results.size() >= 2 && failures == 0) {
        const Result &a = results.front(), &b = results.back();
        double time = (b.seconds / b.rows) / (a.seconds / a.rows);
        double memory = (b.peakMb / b.rows) / (a.peakMb / a.rows);
        std::printf("pdf_bench: %ld rows against %ld, per row: time %.2fx, peak memory %.2fx (goal: at most 1.20x)\n",
                    b.rows, a.rows, time, memory);
    }
    return failures ? 1 : 0;
}
