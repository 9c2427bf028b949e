// Stores a disk-space report of 100,000 files into SQLite (the embedded default) and into a
// private MariaDB server, loads it back, and prints rows per second both ways.
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlManager.h"
#include "sql_test_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 100;

std::unique_ptr<KLT_SizeReport> MakeReport()
{
    auto r = std::make_unique<KLT_SizeReport>(nullptr, nullptr, nullptr);
    r->SetDate("2026-12-14");
    r->SetTime("12:00:00");
    r->SetHostName("bench-host");
    r->SetReportTitle("SQL benchmark");
    KLT_UserInfo *u = nullptr;
    r->GetUserList()->AddUser("root", &u);
    KLT_SizeTreeWriter w(r->GetSizeTree());
    KLT_SizeEntryInfo info;
    info.ownerId = 0;
    KLT_SizeTree *top = w.AddDirectory(r->GetSizeTree(), "/data", 5, info);
    char name[64];
    for (int d = 0; d < kDirs; ++d) {
        int n = std::snprintf(name, sizeof name, "directory-%04d", d);
        KLT_SizeTree *dir = w.AddDirectory(top, name, n, info);
        for (int f = 0; f < kFilesPerDir; ++f) {
            info.size = static_cast<KLT_U64>(d) * 1000 + f;
            info.modificationTime = 133000000000000000ull + f;
            n = std::snprintf(name, sizeof name, "file-%05d.dat", f);
            w.AddFile(dir, name, n, info, info.size);
        }
    }
    r->SetTotalFiles(kDirs * kFilesPerDir);
    return r;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Run(const char *label, KLT_SqlManager *db, const KLT_SizeReport &report)
{
    const double rows = kDirs * kFilesPerDir + kDirs + 2; // entries plus the root row
    KLT_U32 id = 0, error = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (!db->StoreSizeReport(&report, &id, &error)) {
        std::fprintf(stderr, "%s: store failed (%u)\n", label, error);
        return 1;
    }
    double store = Seconds(t0);
    KLT_SizeReport loaded(nullptr, nullptr, nullptr);
    t0 = std::chrono::steady_clock::now();
    if (!db->LoadSizeReport(id, &loaded, 1, &error)) {
        std::fprintf(stderr, "%s: load failed (%u)\n", label, error);
        return 1;
    }
    double load = Seconds(t0);
    std::printf("sqlreport %-8s %7.0f rows: store %6.2f s (%9.0f rows/s), load %6.2f s (%9.0f rows/s)\n", label, rows,
                store, rows / store, load, rows / load);
    db->DeleteReport(id);
    return 0;
}

} // namespace

int main()
{
    OrvSqlTestEnv &env = OrvSqlTestEnv::Get();
    auto report = MakeReport();
    int failed = 0;

    std::string data = env.Dir() + "/data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    char error[4096];
    KLT_SqlManager lite(nullptr, nullptr, nullptr);
    if (!lite.Connect("", "", "", error, sizeof error)) {
        std::fprintf(stderr, "sqlite: %s\n", error);
        failed = 1;
    } else {
        failed |= Run("SQLite", &lite, *report);
    }

    if (!env.StartMariaDb()) {
        std::fprintf(stderr, "mariadb: the server did not start\n%s\n", env.MariaDbLog().c_str());
        return 1;
    }
    KLT_SqlManager maria(nullptr, nullptr, nullptr);
    if (!maria.Connect("orvmaria", OrvSqlTestEnv::MariaDbUser(), OrvSqlTestEnv::MariaDbPassword(), error, sizeof error)) {
        std::fprintf(stderr, "mariadb: %s\n", error);
        return 1;
    }
    failed |= Run("MariaDB", &maria, *report);
    return failed;
}
