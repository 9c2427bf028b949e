// Top-list benchmark: the top 1,000 files and top 1,000 directories of a synthetic report
// (FILES files, 100 per directory, sizes from a fixed pseudo-random sequence, or rising in
// creation order with --rising) beside one walk that sums the file sizes; median of 5, and the peak
// memory growth of the lists beyond the loaded report.
//
//   toplist_bench [FILES] [--rising]        default 1000000
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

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

} // namespace

int main(int argc, char **argv)
{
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
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
        KLT_U64 seed = 7, size = 0;
        KLT_SizeTree *dir = nullptr;
        for (KLT_U32 f = 0; f < files; ++f) {
            if (f % 100 == 0) {
                std::string d = "d" + std::to_string(f / 100);
                KLT_SizeTree *parent = (f / 100) % 10 == 0 || !dir ? top : dir->GetParentTree();
                dir = w.AddDirectory(parent, d.c_str(), d.size(), {});
            }
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            size = rising ? size + 1 : (seed >> 33) % 10000000;
            std::string n = "f" + std::to_string(f);
            KLT_SizeEntryInfo info;
            info.size = size;
            w.AddFile(dir, n.c_str(), n.size(), info, size);
        }
    }
    report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
    report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    long loaded = PeakKb();
    volatile KLT_U64 sink = 0;
    double walk = Median5([&] { sink = sink + SumWalk(report.GetSizeTree()); });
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
    KLT_SizeFileList check(nullptr, nullptr, nullptr, nullptr);
    check.SetMaxFileCount(1000);
    check.DoProcessReport(&report, nullptr, 0, nullptr);
    std::printf("files %u%s: tree %u files, kept %u, largest %llu, walk sum %llu\n", files,
                rising ? " (sizes rising in creation order)" : "", report.GetSizeTree()->GetTotalFiles(),
                check.GetFileCount(), static_cast<unsigned long long>(check.GetMaxFileSize()),
                static_cast<unsigned long long>(SumWalk(report.GetSizeTree())));
    std::printf("walk summing sizes   %8.3f s\n", walk);
    std::printf("top 1000 files       %8.3f s  (%.2fx the walk)\n", topFiles, topFiles / walk);
    std::printf("top 1000 directories %8.3f s  (%.2fx the walk)\n", topDirs, topDirs / walk);
    std::printf("peak beyond the loaded report: %ld KB\n", PeakKb() - loaded);
    return 0;
}
