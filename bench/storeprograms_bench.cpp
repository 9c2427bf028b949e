// Report store benchmark for one program and for several programs at once.
//
//   storeprograms_bench files [DAYS [LIST]]      default 365 and 1000
//   storeprograms_bench sql-one [FILES]          default 1000000
//   storeprograms_bench sql-many [FILES [STORES]] default 2500000 and 3
//
// files: a scheduled run a day for DAYS days, each a program of its own (store opened, one report
// of 2,000 files stored, store closed); then a store of LIST reports opened and listed (the
// catalogue copied) five times. Prints the median and the total of the daily runs and the median
// open and list times.
//
// sql-one: one report of FILES files stored into the embedded catalogue, then the catalogue
// listed; the store's and the list's time.
//
// sql-many: STORES processes store a report of FILES files each into the embedded catalogue at
// once while another process lists the catalogue in a loop (a connection of its own for each
// list, as the report browser does). Prints each store's time and result and the lister's
// longest list (goal: every store succeeds and no list takes more than 5 s).
//
// Only calls that the store has offered for long are used, so the same source measures an
// earlier build too (bench/store-programs-compare.sh). Everything happens in a private home
// under $STORE_BENCH_DIR (default the temporary directory), removed at the end.
#include "KLT_ConfigObj.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlManager.h"
#include "VRM_Config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string LoadAverage()
{
    char text[64] = {};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// A report of `files` files in directories of 100, its texts made from n (the catalogue keeps
// one report per date, time and host).
void FillReport(KLT_SizeReport &report, int n, int files)
{
    report.ClearAll();
    report.SetReportStatus(1);
    report.SetAbsTime(static_cast<KLT_U64>(n) + 1);
    report.SetHostName("bench-host");
    report.SetLabel("bench");
    report.SetReportTitle("Store benchmark");
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
    report.SetTime(text);
    std::snprintf(text, sizeof text, "2026/%02d/%02d", n / 86400 % 12 + 1, n / 3600 / 24 % 28 + 1);
    report.SetDate(text);
    report.SetInputSignature("/data");
    report.SetInputDescription("/data");
    KLT_UserInfo *u = nullptr;
    report.GetUserList()->AddUser("root", &u);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter writer(root);
    KLT_SizeTree *top = writer.AddDirectory(root, "/data", 5, {});
    KLT_SizeTree *dir = nullptr;
    char name[32];
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            int len = std::snprintf(name, sizeof name, "dir%07d", i / 100);
            dir = writer.AddDirectory(top, name, static_cast<KLT_U32>(len), {});
        }
        int len = std::snprintf(name, sizeof name, "file%07d.dat", i);
        KLT_SizeEntryInfo info;
        info.size = 1000 + static_cast<KLT_U64>(i % 5000);
        info.modificationTime = 133000000000000000ull + static_cast<KLT_U64>(i);
        info.creationTime = info.modificationTime;
        info.accessTime = info.modificationTime;
        writer.AddFile(dir, name, static_cast<KLT_U32>(len), info, info.size);
    }
    report.SetTotalFiles(static_cast<KLT_U32>(files));
    report.SetTotalDirs(static_cast<KLT_U32>(files / 100 + 1));
}

struct Home
{
    Home()
    {
        const char *base = std::getenv("STORE_BENCH_DIR");
        std::string pattern =
            (fs::path(base && *base ? base : fs::temp_directory_path().c_str()) / "store-programs-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
        user.SetReportsDirectory((path + "/reports").c_str());
        user.SetMaxReportsInDatabase(1000000);
    }
    ~Home()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
    VRM_Config config;
    KLT_ConfigObj params{"Params"};
    KLT_SizeConfigUser user{&config, &params};
};

int Files(int days, int listed)
{
    Home home;
    KLT_SizeReport report(&home.config, &home.user, &home.params);
    std::vector<double> daily;
    auto all = Clock::now();
    for (int day = 0; day < days; ++day) {
        FillReport(report, day * 86400, 2000);
        auto start = Clock::now();
        KLT_SizeReportManager store(&home.config, &home.user, &home.params);
        KLT_U32 id = KLT_NO_ID;
        if (!store.Init() || !store.AddReport(nullptr, &report, &id, nullptr)) {
            std::fprintf(stderr, "day %d: the store failed\n", day);
            return 1;
        }
        daily.push_back(Since(start));
    }
    const double total = Since(all);
    {
        KLT_SizeReportManager store(&home.config, &home.user, &home.params);
        store.Init();
        store.BeginBatch();
        for (int n = days; n < listed; ++n) {
            FillReport(report, n * 86400, 20);
            if (!store.AddReport(nullptr, &report, nullptr, nullptr)) {
                std::fprintf(stderr, "report %d: the store failed\n", n);
                return 1;
            }
        }
        store.EndBatch();
    }
    std::vector<double> opens, lists;
    KLT_U32 count = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        KLT_SizeReportManager store(&home.config, &home.user, &home.params);
        store.Init();
        opens.push_back(Since(start));
        start = Clock::now();
        KLT_List<KLT_SizeReportInfo *> copies;
        store.GetReportIndex()->CopyReports(0, 0, 0, 0, "", &copies);
        lists.push_back(Since(start));
        count = copies.Count();
        for (auto *it = copies.GetHead(); it; it = it->next)
            delete it->GetValue();
    }
    std::printf("files: %d daily runs (open, store 2,000 files, close): median %.2f ms, total %.2f s\n", days,
                Median(daily) * 1e3, total);
    std::printf("files: open a store of %u reports: median %.2f ms; list them: median %.2f ms (load average %s)\n",
                count, Median(opens) * 1e3, Median(lists) * 1e3, LoadAverage().c_str());
    return count == static_cast<KLT_U32>(std::max(days, listed)) ? 0 : 1;
}

int Connect(KLT_SqlManager *db)
{
    char error[4096] = {};
    if (db->Connect("", "", "", error, sizeof error))
        return 1;
    std::fprintf(stderr, "cannot connect: %s\n", error);
    return 0;
}

// Lists the catalogue once over a connection of its own; seconds, or -1.
double ListOnce(KLT_U32 *count)
{
    auto start = Clock::now();
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    KLT_SqlReportList list;
    if (!Connect(&db) || !list.Load(&db, KLT_SQL_REPORT_DISK_SPACE, 1, 1))
        return -1;
    *count = list.Count();
    return Since(start);
}

int SqlOne(int files)
{
    Home home;
    KLT_SizeReport report(&home.config, &home.user, &home.params);
    FillReport(report, 1, files);
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    if (!Connect(&db))
        return 1;
    KLT_U32 id = KLT_NO_ID, error = 0;
    auto start = Clock::now();
    if (!db.StoreSizeReport(&report, &id, &error)) {
        std::fprintf(stderr, "the store failed (ERR:%u)\n", error);
        return 1;
    }
    const double store = Since(start);
    KLT_U32 count = 0;
    const double list = ListOnce(&count);
    std::printf("sql-one: store of %d files %.2f s, list %.3f s (%u reports) (load average %s)\n", files, store, list,
                count, LoadAverage().c_str());
    return count == 1 ? 0 : 1;
}

int SqlMany(int files, int stores)
{
    Home home;
    {
        KLT_SqlManager db(nullptr, nullptr, nullptr);
        KLT_SizeReport first(&home.config, &home.user, &home.params);
        FillReport(first, 0, 10);
        KLT_U32 id, error;
        if (!Connect(&db) || !db.StoreSizeReport(&first, &id, &error)) {
            std::fprintf(stderr, "the first store failed\n");
            return 1;
        }
    }
    KLT_SizeReport report(&home.config, &home.user, &home.params);
    FillReport(report, 100, files);
    int results[2];
    if (pipe(results) != 0)
        return 1;
    auto all = Clock::now();
    std::vector<pid_t> storers;
    for (int s = 0; s < stores; ++s) {
        report.SetHostName(("bench-host-" + std::to_string(s)).c_str());
        pid_t child = fork();
        if (child == 0) {
            auto start = Clock::now();
            KLT_SqlManager db(nullptr, nullptr, nullptr);
            KLT_U32 id = KLT_NO_ID, error = 0;
            int ok = Connect(&db) && db.StoreSizeReport(&report, &id, &error);
            char line[128];
            int n = std::snprintf(line, sizeof line, "store %d: %s in %.1f s%s\n", s, ok ? "stored" : "FAILED",
                                  Since(start), ok ? "" : (" (ERR:" + std::to_string(error) + ")").c_str());
            if (write(results[1], line, static_cast<size_t>(n)) != n)
                _exit(3);
            _exit(ok ? 0 : 1);
        }
        storers.push_back(child);
    }
    int stop[2];
    if (pipe(stop) != 0)
        return 1;
    pid_t lister = fork();
    if (lister == 0) {
        close(stop[1]);
        std::vector<double> times;
        int failed = 0;
        KLT_U32 most = 0;
        for (;;) {
            KLT_U32 count = 0;
            double t = ListOnce(&count);
            if (t < 0)
                ++failed;
            else
                times.push_back(t);
            most = std::max(most, count);
            struct timeval none = {0, 0};
            fd_set set;
            FD_ZERO(&set);
            FD_SET(stop[0], &set);
            if (select(stop[0] + 1, &set, nullptr, nullptr, &none) > 0)
                break;
        }
        char line[256];
        int n = std::snprintf(line, sizeof line, "lister: %zu lists, %d failed, longest %.2f s, median %.3f s\n",
                              times.size(), failed, times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()),
                              Median(times));
        if (write(results[1], line, static_cast<size_t>(n)) != n)
            _exit(3);
        _exit(failed == 0 && !times.empty() && *std::max_element(times.begin(), times.end()) <= 5.0 ? 0 : 1);
    }
    close(stop[0]);
    int failed = 0;
    for (pid_t child : storers) {
        int status = 0;
        waitpid(child, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const double stored = Since(all);
    close(stop[1]);
    int status = 0;
    waitpid(lister, &status, 0);
    const bool lists_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    close(results[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    std::printf("sql-many: %d stores of %d files at once, all ended after %.1f s (load average %s)\n%s", stores, files,
                stored, LoadAverage().c_str(), said.c_str());
    std::printf("goal: every store succeeds and no list takes more than 5 s: %s\n",
                failed == 0 && lists_ok ? "met" : "MISSED");
    return failed == 0 && lists_ok ? 0 : 1;
}

// ---- the soak: programs storing, deleting and pruning at once on one store ---------------------

// The home of the soak: HOME and the XDG directories set to dir (made by soak-setup).
void UseHome(const std::string &dir)
{
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
}

// A profile "Soak" over a small tree, the reports directory in the home, no pruning by limit.
int SoakSetup(const std::string &dir)
{
    UseHome(dir);
    fs::create_directories(dir + "/tree/sub");
    for (int i = 0; i < 20; ++i)
        if (std::FILE *f = std::fopen((dir + "/tree/sub/f" + std::to_string(i)).c_str(), "w")) {
            std::fputs("data", f);
            std::fclose(f);
        }
    VRM_Config config;
    if (!config.Init("orvmain") || !config.LoadConfig())
        return 1;
    KLT_SizeConfigUser user(&config, nullptr);
    if (!user.Init(&config, nullptr) || user.LoadConfig(&config) == VRM_LOAD_FAILED)
        return 1;
    user.SetFirstStart(0);
    user.SetMaxReportsInDatabase(1000000);
    user.SetReportsDirectory((dir + "/reports").c_str());
    KLT_U32 id = KLT_NO_ID;
    KLT_SizeCommand *profile = nullptr;
    if (!user.GetCommand("Soak", &profile) && user.GetCommandList()->AddCommand("Soak", &id))
        user.GetCommand(id, &profile);
    if (!profile)
        return 1;
    profile->AddInputDir((dir + "/tree").c_str());
    return user.SaveConfig() ? 0 : 1;
}

// For SECONDS: stores reports as the worker stores them (batches of AddReportEx), deletes every
// third again, and now and then prunes the store to LIMIT; writes "+id host", "-id" and "~id label"
// (gone by its prune) lines to stdout.
int Soak(const std::string &dir, double seconds, const std::string &tag, KLT_U32 limit)
{
    UseHome(dir);
    VRM_Config config;
    if (!config.Init("orvmain") || !config.LoadConfig())
        return 1;
    KLT_SizeConfigUser user(&config, nullptr);
    if (!user.Init(&config, nullptr) || user.LoadConfig(&config) != VRM_LOAD_OK)
        return 1;
    KLT_SizeReportManager store(&config, &user, nullptr);
    if (!store.Init())
        return 1;
    KLT_SizeReport report(&config, &user, nullptr);
    auto start = Clock::now();
    for (int n = 0; Since(start) < seconds; ++n) {
        const std::string host = tag + "-" + std::to_string(n);
        FillReport(report, n, 50 + n % 7);
        report.SetHostName(host.c_str());
        KLT_U32 id = KLT_NO_ID;
        store.BeginBatch();
        int ok = store.AddReportEx(0, &report, &id);
        if (!store.EndBatch() || !ok) {
            std::fprintf(stderr, "%s: store %d failed\n", tag.c_str(), n);
            return 1;
        }
        std::printf("+%u %s\n", id, host.c_str());
        if (n % 3 == 2) {
            if (!store.DeleteReport(0, id, 1)) {
                std::fprintf(stderr, "%s: delete of %u failed\n", tag.c_str(), id);
                return 1;
            }
            std::printf("-%u\n", id);
        }
        if (n % 10 == 9) {
            // What the prune took: the reports listed before it and not after it (or deleted by
            // another program meanwhile, which takes them just as well).
            store.Refresh();
            std::map<KLT_U32, std::string> before;
            for (auto *it = store.GetReportIndex()->GetHead(); it; it = it->next)
                before[it->GetId()] = it->GetValue()->GetLabel();
            if (!store.PruneReports(limit)) {
                std::fprintf(stderr, "%s: prune failed\n", tag.c_str());
                return 1;
            }
            for (const auto &[gone, label] : before)
                if (!store.GetReportIndex()->GetListItem(gone))
                    std::printf("~%u %s\n", gone, label.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

// Reads the lines of the soak drivers (files named on the command line) and checks the store
// as the next program opens it; RUNS is the number of orvmain --execute runs started.
int SoakCheck(const std::string &dir, int runs, int argc, char **argv)
{
    UseHome(dir);
    std::map<KLT_U32, std::string> stored;
    std::set<KLT_U32> gone;
    int soak_gone = 0;
    for (int i = 0; i < argc; ++i) {
        std::FILE *f = std::fopen(argv[i], "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) {
            KLT_U32 id = static_cast<KLT_U32>(std::strtoul(line + 1, nullptr, 10));
            std::string rest = std::strchr(line, ' ') ? std::string(std::strchr(line, ' ') + 1) : "";
            if (!rest.empty() && rest.back() == '\n')
                rest.pop_back();
            if (line[0] == '+')
                stored[id] = rest;
            else if (line[0] == '-')
                gone.insert(id);
            else if (line[0] == '~' && gone.insert(id).second && rest == "Soak")
                ++soak_gone;
        }
        if (f)
            std::fclose(f);
    }
    VRM_Config config;
    if (!config.Init("orvmain") || !config.LoadConfig())
        return 1;
    KLT_SizeConfigUser user(&config, nullptr);
    if (!user.Init(&config, nullptr) || user.LoadConfig(&config) != VRM_LOAD_OK)
        return 1;
    KLT_SizeReportManager store(&config, &user, nullptr);
    if (!store.Init())
        return 1;
    int faults = 0, soak_listed = 0;
    std::set<KLT_U32> listed;
    for (auto *it = store.GetReportIndex()->GetHead(); it; it = it->next) {
        listed.insert(it->GetId());
        KLT_SizeReport report(&config, &user, nullptr);
        if (!store.LoadReport(0, it->GetId(), &report, nullptr)) {
            std::printf("report %u is listed and does not load\n", it->GetId());
            ++faults;
        }
        if (std::strcmp(it->GetValue()->GetLabel(), "Soak") == 0)
            ++soak_listed;
        else if (!stored.count(it->GetId()) || stored[it->GetId()] != report.GetHostName()) {
            std::printf("report %u (%s) is listed and no driver stored it under that id\n", it->GetId(),
                        report.GetHostName());
            ++faults;
        }
    }
    for (const auto &[id, host] : stored)
        if (gone.count(id) ? listed.count(id) : !listed.count(id)) {
            std::printf("report %u (%s) is %s\n", id, host.c_str(), gone.count(id) ? "deleted and back" : "lost");
            ++faults;
        }
    std::printf("orvmain --execute: %d runs started, %d of their reports listed and %d pruned\n", runs, soak_listed,
                soak_gone);
    if (soak_listed + soak_gone > runs)
        ++faults;
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir + "/reports")) {
        const std::string name = entry.path().filename().string();
        if (name != "report_index.msx" && name != "report_index.lock")
            ++files;
        if (name.find(".tmp") != std::string::npos || name.find("unreadable") != std::string::npos) {
            std::printf("left behind: %s\n", name.c_str());
            ++faults;
        }
    }
    if (files != listed.size()) {
        std::printf("%zu files for %zu listed reports\n", files, listed.size());
        ++faults;
    }
    std::printf("soak: %zu reports stored by the drivers, %zu deleted or pruned, %d orvmain runs, %zu listed: %s\n",
                stored.size(), gone.size(), runs, listed.size(), faults ? "FAULTS" : "all accounted for");
    return faults ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "files";
    if (mode == "files")
        return Files(argc > 2 ? std::atoi(argv[2]) : 365, argc > 3 ? std::atoi(argv[3]) : 1000);
    if (mode == "sql-one")
        return SqlOne(argc > 2 ? std::atoi(argv[2]) : 1000000);
    if (mode == "sql-many")
        return SqlMany(argc > 2 ? std::atoi(argv[2]) : 2500000, argc > 3 ? std::atoi(argv[3]) : 3);
    if (mode == "soak-setup" && argc == 3)
        return SoakSetup(argv[2]);
    if (mode == "soak" && argc == 6)
        return Soak(argv[2], std::atof(argv[3]), argv[4], static_cast<KLT_U32>(std::atoi(argv[5])));
    if (mode == "soak-check" && argc >= 4)
        return SoakCheck(argv[2], std::atoi(argv[3]), argc - 4, argv + 4);
    std::fprintf(stderr,
                 "usage: %s files [DAYS [LIST]] | sql-one [FILES] | sql-many [FILES [STORES]] | soak-setup HOME |\n"
                 "       soak HOME SECONDS TAG LIMIT | soak-check HOME RUNS LOG...\n",
                 argv[0]);
    return 2;
}
