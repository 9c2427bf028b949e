// Report view and worker benchmark.
//
//   views_bench [USERS_REPORTS] [USERS_FILES] [SUMMARY_REPORTS] [SUMMARY_FILES]
//                                          defaults 1000 10000 100 100000
//
// 1. Stores the make-tree tree of USERS_FILES files USERS_REPORTS times (thirty inputs over ten
//    hosts) and runs a view's users analysis over all of them against loading every report
//    whole. Goals: the analysis reads less than 2% of the report files' bytes (rchar of
//    /proc/self/io) and takes less than 5% of the time of the full loads.
// 2. Stores the tree of SUMMARY_FILES files SUMMARY_REPORTS times and writes the text summary
//    through the report worker against loading the same reports. Goal: at most 10% more.
#include "KLT_SizeReportView.h"
#include "KLT_SizeReportWorker.h"
#include "bench_store.h"

#include <cinttypes>
#include <fstream>

using namespace bench_store;
namespace fs = std::filesystem;

namespace {

// Bytes this process has read through read() and its kin.
long long ReadChars()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

long long DirBytes(const std::string &dir)
{
    long long total = 0;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            total += static_cast<long long>(e.file_size());
    return total;
}

bool Fill(Bench &b, const std::string &tree, size_t reports)
{
    if (!b.store->Init())
        return false;
    KLT_SizeReport report(&b.config, b.user.get(), &b.params);
    if (!ReadTreeReport(tree, report, "Views benchmark"))
        return false;
    auto t0 = Clock::now();
    for (size_t n = 0; n < reports; ++n)
        if (!b.Store(report, static_cast<int>(n)))
            return false;
    std::printf("views_bench: %zu reports of %u files stored in %.1f s\n", reports,
                report.GetSizeTree()->GetTotalFiles(), Since(t0));
    return true;
}

// Loads every listed report whole; seconds, or -1.
double LoadAll(Bench &b, KLT_List<KLT_SizeReportInfo *> *list)
{
    KLT_SizeReport report(&b.config, b.user.get(), &b.params);
    auto t0 = Clock::now();
    for (auto *it = list->GetHead(); it; it = it->next) {
        report.ClearAll();
        if (!b.store->LoadReport(0, it->GetValue()->GetReportId(), &report, nullptr))
            return -1;
    }
    return Since(t0);
}

} // namespace

int main(int argc, char **argv)
{
    const size_t users_reports = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const long users_files = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
    const size_t summary_reports = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100;
    const long summary_files = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 100000;
    char work_template[] = "/tmp/views-bench-XXXXXX";
    if (!mkdtemp(work_template))
        return 1;
    const std::string work = work_template;
    bool all_met = true;

    // ---- 1. the users analysis against full loads ----
    {
        const std::string tree = MakeTree("views_bench", users_files);
        fs::create_directories(work + "/users/reports");
        Bench b(work + "/users");
        if (tree.empty() || !Fill(b, tree, users_reports)) {
            std::fprintf(stderr, "views_bench: cannot build the store of %zu reports\n", users_reports);
            return 1;
        }
        const long long file_bytes = DirBytes(b.dir);
        KLT_SizeReportView *view = nullptr;
        if (!b.store->AddReportView(0, 0, 0, 0, "", &view))
            return 1;
        const long long r0 = ReadChars();
        auto t0 = Clock::now();
        const int ok = view->AnalyzeReports(nullptr, 1);
        const double users_time = Since(t0);
        const long long users_bytes = ReadChars() - r0;
        KLT_List<KLT_SizeReportInfo *> list;
        b.List(users_reports, &list);
        const long long r1 = ReadChars();
        const double load_time = LoadAll(b, &list);
        const long long load_bytes = ReadChars() - r1;
        const double byte_share = file_bytes > 0 ? 100.0 * users_bytes / file_bytes : 0;
        const double time_share = load_time > 0 ? 100.0 * users_time / load_time : 0;
        const bool bytes_met = ok && byte_share < 2.0, time_met = ok && time_share < 5.0;
        all_met = all_met && bytes_met && time_met;
        std::printf("  users analysis of %zu reports (%u users): %.3f s, read %lld of %lld bytes (%.2f%%, goal < 2%%: "
                    "%s)\n",
                    users_reports, view->GetUsers()->Count(), users_time, users_bytes, file_bytes, byte_share,
                    bytes_met ? "met" : "NOT met");
        std::printf("  full loads: %.3f s, read %lld bytes; analysis at %.2f%% of their time (goal < 5%%: %s)\n",
                    load_time, load_bytes, time_share, time_met ? "met" : "NOT met");
        fs::remove_all(work + "/users");
    }

    // ---- 2. the worker's text summary against loading the same reports ----
    {
        const std::string tree = MakeTree("views_bench", summary_files);
        fs::create_directories(work + "/summary/reports");
        Bench b(work + "/summary");
        if (tree.empty() || !Fill(b, tree, summary_reports)) {
            std::fprintf(stderr, "views_bench: cannot build the store of %zu reports\n", summary_reports);
            return 1;
        }
        KLT_List<KLT_SizeReportInfo *> list;
        b.List(summary_reports, &list);
        // Loads first and last, so the page cache is equally warm for both.
        LoadAll(b, &list);
        const double load_time = LoadAll(b, &list);
        KLT_SizeReportWorker worker(&b.config, b.user.get(), &b.params, b.store.get());
        const std::string path = work + "/summary.txt";
        auto t0 = Clock::now();
        if (!worker.SaveSummaryReport(&list, path.c_str(), 1, 0, 30))
            return 1;
        worker.Wait(KLT_INFINITE);
        const double summary_time = Since(t0);
        const bool done = worker.GetProcessStatus() == 1;
        const double ratio = load_time > 0 ? summary_time / load_time : 0;
        const bool met = done && ratio <= 1.10;
        all_met = all_met && met;
        std::printf("  text summary of %zu reports through the worker: %.3f s, loads alone %.3f s: %.3fx (goal "
                    "1.10x: %s)\n",
                    summary_reports, summary_time, load_time, ratio, met ? "met" : "NOT met");
    }
    fs::remove_all(work);
    std::printf("views_bench: %s\n", all_met ? "all goals met" : "some goals NOT met");
    return 0;
}
