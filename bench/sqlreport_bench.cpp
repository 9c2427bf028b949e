// Report database benchmark: a disk-space report of 1,000,000 files (1,010,002 tree rows) stored
// into SQLite (the embedded default), a private MariaDB server and a private PostgreSQL cluster,
// side by side with each server's own bulk load of the same rows (LOAD DATA LOCAL INFILE through
// the mariadb client, COPY FROM STDIN through psql), then loaded back in a process of its own
// whose peak memory above its baseline is set against the size of the loaded tree. The servers'
// processor time in the store and in the bulk load is set side by side as well: unlike wall
// time, that ratio holds on a busy machine.
//
// Then, on each server, one connection lists the catalogue in a loop (each list runs the clean-up
// of cut-off stores) beside another that stores, loads back and deletes reports of 60,000 files
// one after the other (PostgreSQL stores them over helper connections, with a reservation that
// the lists see; MariaDB stores every report so).
//
//     sqlreport_bench [--files N] [--stores N]   (--stores 0 leaves the second part out)
//
// Goals: the store on each server within 2x of that server's bulk load; a load's peak memory
// above the baseline at most 2x the loaded tree, on every kind; beside the list loop, no report
// lost (each one stored loads back whole).
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlManager.h"
#include "sql_test_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kFilesPerDir = 100;

std::unique_ptr<KLT_SizeReport> MakeReport(int files)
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
    const int dirs = (files + kFilesPerDir - 1) / kFilesPerDir;
    for (int d = 0; d < dirs; ++d) {
        int n = std::snprintf(name, sizeof name, "directory-%05d", d);
        KLT_SizeTree *dir = w.AddDirectory(top, name, n, info);
        for (int f = 0; f < kFilesPerDir && d * kFilesPerDir + f < files; ++f) {
            info.size = static_cast<KLT_U64>(d) * 1000 + f;
            info.modificationTime = 133000000000000000ull + f;
            n = std::snprintf(name, sizeof name, "file-%05d.dat", f);
            w.AddFile(dir, name, n, info, info.size);
        }
    }
    w.Flush();
    r->SetTotalFiles(static_cast<KLT_U32>(files));
    return r;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double StatusMb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atof(line.c_str() + n) / 1024.0;
    return 0;
}

// CPU seconds of this process so far.
// utime, stime, cutime and cstime (clock ticks) and the parent of a process; 0 when it is gone.
int ReadProcessTimes(long pid, long *parent, long long times[4])
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return 0;
    size_t close = text.rfind(')'); // the command name may hold blanks
    if (close == std::string::npos)
        return 0;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, four fault counts, utime,
    // stime, cutime, cstime.
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long long fields[14];
    rest >> state;
    for (long long &f : fields)
        if (!(rest >> f))
            return 0;
    *parent = static_cast<long>(fields[0]);
    for (int i = 0; i < 4; ++i)
        times[i] = fields[10 + i];
    return 1;
}

// Processor seconds a server has used so far: MariaDB's one process (all its threads);
// PostgreSQL's postmaster with the backends it has reaped and those that still run. Set
// against wall time, the ratio of store and bulk load does not depend on the machine's load.
// -1 when the server's process is not found.
double ServerCpuSeconds(const std::string &dir, OrvSqlTestEnv::Kind kind)
{
    std::ifstream pid_file(kind == OrvSqlTestEnv::PostgreSQL ? dir + "/pg/data/postmaster.pid"
                                                             : dir + "/maria/mariadbd.pid");
    long server = 0, parent = 0;
    long long times[4];
    if (!(pid_file >> server) || !ReadProcessTimes(server, &parent, times))
        return -1;
    long long ticks = times[0] + times[1] + times[2] + times[3];
    if (kind == OrvSqlTestEnv::PostgreSQL) {
        if (DIR *proc = opendir("/proc")) {
            while (dirent *e = readdir(proc)) {
                long pid = std::atol(e->d_name);
                if (pid > 0 && pid != server && ReadProcessTimes(pid, &parent, times) && parent == server)
                    ticks += times[0] + times[1];
            }
            closedir(proc);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// Runs a program (no shell) with extra environment entries and its output in a file; the exit
// status, -1 when it did not start.
int Run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env, const std::string &out)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char **e = environ; *e; ++e)
        env_text.emplace_back(*e);
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of the report's tree table as tab-separated text, NULL as \N, in the order and form
// that the store writes them (names as hex for PostgreSQL's bytea, raw for MariaDB).
std::string TreeRowsText(const KLT_SizeReport &r, bool hex_names)
{
    std::string out;
    out.reserve(static_cast<size_t>(r.GetTotalFiles()) * 120);
    char number[32];
    auto field = [&](KLT_I64 v) {
        std::snprintf(number, sizeof number, "%lld\t", static_cast<long long>(v));
        out += number;
    };
    auto null = [&] { out += "\\N\t"; };
    auto node = [&](const KLT_SizeTree *n) {
        field(n->GetTreeId());
        field(n->GetActionCount());
        field(n->GetFileCount());
        field(n->GetTotalDirs());
        field(n->GetTotalFiles());
        field(static_cast<KLT_I64>(n->GetTotalSpace()));
        field(n->GetFilterItems());
        field(n->GetFilterFiles());
        field(static_cast<KLT_I64>(n->GetFilterSpace()));
        field(n->GetScanUpdateId());
    };
    auto end_row = [&] { out.back() = '\n'; };
    const KLT_SizeTree *root = r.GetSizeTree();
    KLT_I64 seq = 0;
    field(seq++);
    null();
    field(2);
    field(0);
    for (int i = 0; i < 9; ++i)
        null();
    node(root);
    end_row();
    struct Level
    {
        const KLT_SizeTree *node;
        const tagKLT_SIZE_LIST_ITEM *next;
    };
    std::vector<Level> stack{{root, root->GetFirstItem()}};
    static const char digits[] = "0123456789abcdef";
    while (!stack.empty()) {
        Level &top = stack.back();
        const tagKLT_SIZE_LIST_ITEM *it = top.next;
        if (!it) {
            stack.pop_back();
            continue;
        }
        top.next = it->next;
        const KLT_SizeTree *sub = it->GetSubTree();
        field(seq++);
        field(top.node->GetTreeId());
        field(sub ? KLT_SIZE_ITEM_DIR : KLT_SIZE_ITEM_FILE);
        field(it->GetFilterMark());
        if (hex_names) {
            out += "\\\\x";
            for (const char *p = it->GetName(); *p; ++p) {
                out += digits[static_cast<unsigned char>(*p) >> 4];
                out += digits[static_cast<unsigned char>(*p) & 15];
            }
            out += '\t';
        } else {
            out += it->GetName();
            out += '\t';
        }
        field(static_cast<KLT_I64>(it->GetSize()));
        field(static_cast<KLT_I64>(it->GetSizeOnDisk()));
        field(static_cast<KLT_I64>(it->GetCreationTime()));
        field(static_cast<KLT_I64>(it->GetModificationTime()));
        field(static_cast<KLT_I64>(it->GetAccessTime()));
        field(it->GetOwnerId());
        field(it->attributes);
        field(it->hardLinks);
        if (sub) {
            node(sub);
            stack.push_back({sub, sub->GetFirstItem()});
        } else {
            for (int i = 0; i < 10; ++i)
                null();
        }
        end_row();
    }
    return out;
}

const char *const kTreeColumns = "seq, parent_id, kind, filter_mark, name, size, size_on_disk, creation_time, "
                                 "modification_time, access_time, owner_id, attributes, hard_links, tree_id, "
                                 "action_count, file_count, total_dirs, total_files, total_space, filter_items, "
                                 "filter_files, filter_space, scan_update_id";

struct Result
{
    const char *kind = "";
    double store = -1, store_cpu = -1, store_server = -1, bulk = -1, bulk_server = -1, load = -1, peak = -1, tree = -1;
};

// The child's part: loads one report and prints seconds, peak megabytes above the baseline and
// the tree's megabytes.
int LoadChild(const char *source, const char *user, const char *password, KLT_U32 id)
{
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    char error[4096];
    if (!db.Connect(source, user, password, error, sizeof error)) {
        std::fprintf(stderr, "load: %s\n", error);
        return 1;
    }
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    const double baseline = StatusMb("VmRSS:");
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5"; // the peak starts again from here
    }
    auto t0 = std::chrono::steady_clock::now();
    KLT_U32 code = 0;
    if (!db.LoadSizeReport(id, &report, 1, &code)) {
        std::fprintf(stderr, "load: failed (%u)\n", code);
        return 1;
    }
    double seconds = Seconds(t0);
    std::printf("%.3f %.1f %.1f\n", seconds, StatusMb("VmHWM:") - baseline,
                static_cast<double>(report.GetTreeMemory()) / 1048576.0);
    return 0;
}

struct Login
{
    std::string source, user, password;
};

// Connects the managers to the database of a kind, its server started and its tables dropped
// (SQLite: a fresh data directory); 0 with the reason on stderr.
int ConnectFresh(OrvSqlTestEnv &env, OrvSqlTestEnv::Kind kind, std::initializer_list<KLT_SqlManager *> managers,
                 Login *login)
{
    const char *name = OrvSqlTestEnv::KindName(kind);
    std::string why = env.Prepare(kind, &login->source, &login->user, &login->password);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, why.c_str());
        return 0;
    }
    char error[4096];
    for (KLT_SqlManager *m : managers)
        if (!m->Connect(login->source.c_str(), login->user.c_str(), login->password.c_str(), error, sizeof error)) {
            std::fprintf(stderr, "%s: %s\n", name, error);
            return 0;
        }
    if (kind != OrvSqlTestEnv::SQLite && !OrvSqlTestEnv::DropAllTables(*managers.begin())) {
        std::fprintf(stderr, "%s: cannot empty the database\n", name);
        return 0;
    }
    return 1;
}

int Measure(OrvSqlTestEnv &env, OrvSqlTestEnv::Kind kind, const KLT_SizeReport &report, Result *result)
{
    result->kind = OrvSqlTestEnv::KindName(kind);
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    Login login;
    if (!ConnectFresh(env, kind, {&db}, &login))
        return 1;
    const std::string &source = login.source, &user = login.user, &password = login.password;
    KLT_U32 id = 0, code = 0;
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = CpuSeconds();
    double server0 = ServerCpuSeconds(env.Dir(), kind);
    if (!db.StoreSizeReport(&report, &id, &code)) {
        std::fprintf(stderr, "%s: store failed (%u)\n", result->kind, code);
        return 1;
    }
    result->store = Seconds(t0);
    result->store_cpu = CpuSeconds() - cpu0;
    if (kind != OrvSqlTestEnv::SQLite && server0 >= 0)
        result->store_server = ServerCpuSeconds(env.Dir(), kind) - server0;

    // The server's own bulk load of the same rows into a table of the same form.
    if (kind != OrvSqlTestEnv::SQLite) {
        std::string create = std::string("CREATE TABLE bulk_tree (") + db.GetTableSchema("report_tree") + ")" +
                             db.GetTableOptions();
        std::string file = env.Dir() + "/bulk.txt", out = env.Dir() + "/bulk.out";
        {
            std::ofstream rows(file, std::ios::binary);
            rows << TreeRowsText(report, kind == OrvSqlTestEnv::PostgreSQL);
        }
        if (!db.ExecuteQuery(create.c_str()))
            return 1;
        std::vector<std::string> argv;
        std::vector<std::string> extra;
        if (kind == OrvSqlTestEnv::PostgreSQL) {
            argv = {"psql", "-X", "-q", "-h", env.Dir() + "/pg", "-p", "5432", "-U", user, "-d", "orvtest", "-v",
                    "ON_ERROR_STOP=1", "-c", std::string("\\copy bulk_tree (") + kTreeColumns + ") FROM '" + file + "'"};
            extra = {"PGPASSWORD=" + password};
        } else {
            argv = {"mariadb", "--no-defaults", "--local-infile=1", "--socket=" + env.Dir() + "/maria/mysql.sock",
                    "-u" + user, "orvtest", "-e",
                    "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE bulk_tree (" + kTreeColumns + ")"};
            extra = {"MYSQL_PWD=" + password};
        }
        t0 = std::chrono::steady_clock::now();
        server0 = ServerCpuSeconds(env.Dir(), kind);
        int rc = Run(argv, extra, out);
        result->bulk = Seconds(t0);
        if (server0 >= 0)
            result->bulk_server = ServerCpuSeconds(env.Dir(), kind) - server0;
        std::remove(file.c_str());
        if (rc != 0) {
            std::fprintf(stderr, "%s: bulk load failed: %s\n", result->kind, ReadFile(out).c_str());
            return 1;
        }
    }

    // The load in a process of its own.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    std::string out = env.Dir() + "/load.out";
    if (Run({self, "--load", source, user, password, std::to_string(id)}, {}, out) != 0) {
        std::fprintf(stderr, "%s: %s\n", result->kind, ReadFile(out).c_str());
        return 1;
    }
    if (std::sscanf(ReadFile(out).c_str(), "%lf %lf %lf", &result->load, &result->peak, &result->tree) != 3)
        return 1;
    db.DeleteReport(id);
    return 0;
}

struct StressResult
{
    const char *kind = "";
    int stores = 0, lost = 0, failed = 0, failed_lists = 0;
    long lists = 0;
    double seconds = 0;
};

constexpr int kStressFiles = 60000;

// Stores, loads and deletes reports one after the other while another connection lists in a
// loop. Lost: stored, but it does not load back whole.
int Stress(OrvSqlTestEnv &env, OrvSqlTestEnv::Kind kind, int stores, StressResult *result)
{
    result->kind = OrvSqlTestEnv::KindName(kind);
    KLT_SqlManager db(nullptr, nullptr, nullptr), lister(nullptr, nullptr, nullptr);
    Login login;
    if (!ConnectFresh(env, kind, {&db, &lister}, &login))
        return 1;
    auto report = MakeReport(kStressFiles);
    std::atomic<bool> done{false};
    std::atomic<long> lists{0};
    std::atomic<int> failed_lists{0};
    std::thread listing([&] {
        while (!done) {
            KLT_SqlReportList list;
            if (list.Load(&lister, 202, 1, 1))
                ++lists;
            else
                ++failed_lists;
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stores; ++i) {
        char time_text[16];
        std::snprintf(time_text, sizeof time_text, "%02d:%02d:%02d", i / 3600 % 24, i / 60 % 60, i % 60);
        report->SetTime(time_text);
        KLT_U32 id = KLT_NO_ID, code = 0;
        if (!db.StoreSizeReport(report.get(), &id, &code)) {
            std::fprintf(stderr, "%s: store %d failed (%u)\n", result->kind, i, code);
            ++result->failed;
            continue;
        }
        ++result->stores;
        report->SetReportId(id);
        KLT_SizeReport loaded(nullptr, nullptr, nullptr);
        if (!db.LoadSizeReport(id, &loaded, 1, &code) || !loaded.IsSameContent(*report))
            ++result->lost;
        if (!db.DeleteReport(id))
            ++result->failed;
    }
    result->seconds = Seconds(t0);
    done = true;
    listing.join();
    result->lists = lists;
    result->failed_lists = failed_lists;
    return result->failed || result->failed_lists ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--load") == 0)
        return LoadChild(argv[2], argv[3], argv[4], static_cast<KLT_U32>(std::strtoul(argv[5], nullptr, 10)));
    int files = 1000000, stores = 150;
    bool usage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc && !usage; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--stores") == 0)
            stores = std::atoi(argv[i + 1]);
        else
            usage = true;
    }
    if (usage || files < 1 || stores < 0) {
        std::fprintf(stderr, "usage: %s [--files N] [--stores N]\n", argv[0]);
        return 2;
    }
    OrvSqlTestEnv &env = OrvSqlTestEnv::Get();
    auto report = MakeReport(files);
    const double rows = files + (files + kFilesPerDir - 1) / kFilesPerDir + 2; // entries, /data, root row
    std::vector<Result> results;
    int failed = 0;
    for (OrvSqlTestEnv::Kind kind : {OrvSqlTestEnv::SQLite, OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL}) {
        Result r;
        const double load_before = LoadAverage();
        if (Measure(env, kind, *report, &r) != 0)
            failed = 1;
        std::printf("sqlreport %-10s store %7.2f s (this process's CPU %.2f s)%s, load %6.2f s, peak %7.1f MB, "
                    "tree %6.1f MB (load average %.1f)\n",
                    r.kind, r.store, r.store_cpu,
                    r.bulk > 0 ? (", bulk " + std::to_string(r.bulk).substr(0, 6) + " s").c_str() : "", r.load,
                    r.peak, r.tree, load_before);
        std::fflush(stdout);
        results.push_back(r);
    }
    std::printf("\n%.0f rows (%d files); load average %.1f\n", rows, files, LoadAverage());
    // "server CPU": the server's processor time in the store over that in the bulk load.
    std::printf("%-11s %9s %10s %9s %10s %10s %10s %8s %9s %8s %10s\n", "kind", "store s", "rows/s", "bulk s",
                "rows/s", "store/bulk", "server CPU", "load s", "peak MB", "tree MB", "peak/tree");
    for (const Result &r : results) {
        std::printf("%-11s %9.2f %10.0f ", r.kind, r.store, r.store > 0 ? rows / r.store : 0);
        if (r.bulk > 0)
            std::printf("%9.2f %10.0f %10.2f ", r.bulk, rows / r.bulk, r.store / r.bulk);
        else
            std::printf("%9s %10s %10s ", "-", "-", "-");
        if (r.store_server > 0 && r.bulk_server > 0)
            std::printf("%10.2f ", r.store_server / r.bulk_server);
        else
            std::printf("%10s ", "-");
        std::printf("%8.2f %9.1f %8.1f %10.2f\n", r.load, r.peak, r.tree, r.tree > 0 ? r.peak / r.tree : 0);
    }
    std::printf("\ngoal: store within 2x of the server's bulk load (MariaDB, PostgreSQL): ");
    bool store_ok = true, memory_ok = true;
    for (const Result &r : results) {
        if (r.bulk > 0 && !(r.store <= 2 * r.bulk))
            store_ok = false;
        if (!(r.peak >= 0 && r.tree > 0 && r.peak <= 2 * r.tree))
            memory_ok = false;
    }
    bool server_ok = true;
    for (const Result &r : results)
        if (r.bulk > 0 && !(r.store_server > 0 && r.bulk_server > 0 && r.store_server <= 2 * r.bulk_server))
            server_ok = false;
    std::printf("%s (by the servers' processor time: %s)\ngoal: load peak above the baseline at most 2x the tree (all "
                "kinds): %s\n",
                store_ok ? "met" : "NOT met", server_ok ? "met" : "NOT met", memory_ok ? "met" : "NOT met");
    if (stores == 0)
        return failed;

    // SQLite stores leave no reservation that another connection sees: the servers only.
    std::printf("\n%d stores of %d files each, stored, loaded back and deleted beside a list loop:\n", stores,
                kStressFiles);
    bool kept_all = true;
    for (OrvSqlTestEnv::Kind kind : {OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL}) {
        StressResult r;
        if (Stress(env, kind, stores, &r) != 0)
            failed = 1;
        std::printf("sqlreport %-10s %d stored, %d lost, %d failed, %ld lists (%d failed) in %.1f s\n", r.kind,
                    r.stores, r.lost, r.failed, r.lists, r.failed_lists, r.seconds);
        std::fflush(stdout);
        if (r.lost || r.stores != stores || r.lists == 0)
            kept_all = false;
    }
    std::printf("goal: beside the list loop no report lost (MariaDB, PostgreSQL): %s\n", kept_all ? "met" : "NOT met");
    return failed || !kept_all;
}
