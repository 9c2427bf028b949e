// Report file benchmark.
//
//   report_bench [FILES]        default 1000000
//   report_bench --report FILE  load and save times of a report file made elsewhere
//
// Makes (once) the tree of `make-tree DIR --files FILES --seed 7` under $REPORT_BENCH_TREES
// (default /tmp/scan-bench, shared with the scan benchmark), reads it into a report straight
// from the file system, saves and loads the report, and runs ncdu's extended export
// (`ncdu -e -o FILE`, also gzip-compressed) and import (`ncdu -f FILE -o /dev/null`) on the same
// tree. Every step runs in a child process, so that its peak memory is its own; loads and
// imports run five times on a warm cache and the median is shown.
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Compares the report format with ncdu on one generated tree and prints sizes, times and peak
// memory side by side. InChild and RunProgram each produce a Measure, Median folds repeated ones
// into one, and Seconds, Peak and Row turn the results into text. The steps in main depend on each
// other: the tree comes first, then the saved report and its loads, then the ncdu export, which
// gzip and the import read. TreeReader works inside a child process, so its figures must come back
// through pipes, as the parent sees none of the child's memory. With --report, main only calls
// ReportFile and needs neither the tree nor ncdu.
extern char **environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults describe a failed step, so returning {} is enough to report one.
struct Measure
{
    bool ok = false;
    double seconds = 0;
    long peak_kb = 0;
    double value = 0; // a figure the child reports (its own timing)
};

// Runs fn in a child process; the child may hand back one number through a pipe.
Measure InChild(const std::function<bool(double *)> &fn)
{
    // fn runs on a copy of this process: what it changes is lost, except the number it stores
    // through its argument and its return value, which becomes the exit status.
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {};
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        double value = 0;
        bool ok = fn(&value);
        // The few bytes fit into the pipe's buffer, so the child does not have to wait for the
        // parent to read.
        if (write(pipefd[1], &value, sizeof value) != sizeof value)
            _exit(2);
        // _exit skips the flushing of stdio, so text the parent had buffered before the fork is
        // not printed twice.
        _exit(ok ? 0 : 1);
    }
    // The parent must give up its write end, or the read below would wait forever for a child that
    // died without writing.
    close(pipefd[1]);
    Measure m;
    if (read(pipefd[0], &m.value, sizeof m.value) != sizeof m.value)
        m.value = 0;
    close(pipefd[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the resource usage of just this child. A failed fork also ends here: nobody held
    // the write end then, so the read above returned at once.
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
        return {};
    // The time covers the child from fork to exit, including the freeing of its memory; a step
    // that needs a narrower figure times itself and uses value.
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Linux gives ru_maxrss in kilobytes.
    m.peak_kb = usage.ru_maxrss;
    // A child killed by a signal counts as failed, just like one with a non-zero status.
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Runs a program (no shell); stdout goes to out_path when given, else to /dev/null.
Measure RunProgram(const std::vector<std::string> &argv, const char *out_path = nullptr)
{
    // The pointers borrow from argv, which lives until the program has been waited for.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path ? out_path : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn failed there is no child to wait for, and pid holds nothing usable.
    if (rc != 0)
        return {};
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) < 0)
        return {};
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_kb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Gives the middle run by time, index 2 of five, but ok and the peak speak for all runs: one
// failure makes the result a failure, and the highest peak is kept. The list must not be empty. It
// is taken by value, so sorting leaves the caller's order alone.
Measure Median(std::vector<Measure> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Measure &a, const Measure &b) { return a.seconds < b.seconds; });
    Measure m = runs[runs.size() / 2];
    for (const Measure &r : runs) {
        m.ok = m.ok && r.ok;
        m.peak_kb = std::max(m.peak_kb, r.peak_kb);
    }
    return m;
}

bool HaveProgram(const char *name)
{
    // command -v is built into the shell, so sh has to be started for it.
    return RunProgram({"sh", "-c", std::string("command -v ") + name}).ok;
}

// Reads a directory tree into the report, one entry per file and directory, as lstat sees them.
class TreeReader
{
public:
    explicit TreeReader(KLT_SizeReport *report) : m_report(report), m_writer(report->GetSizeTree()) {}

    // lstat does not follow links, so a symbolic link to a directory is refused as top. The top
    // node is named by the whole path, the entries below it by their bare names.
    bool Read(const std::string &top)
    {
        struct stat st;
        if (lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        KLT_SizeTree *node = m_writer.AddDirectory(m_report->GetSizeTree(), top.c_str(), top.size(), Info(st));
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return node && fd >= 0 && ReadDir(fd, node);
    }

private:
    KLT_SizeEntryInfo Info(const struct stat &st)
    {
        KLT_SizeEntryInfo info;
        info.size = static_cast<KLT_U64>(st.st_size);
        // st_blocks counts units of 512 bytes whatever the block size of the file system: 8 blocks
        // are 4096 bytes.
        info.sizeOnDisk = static_cast<KLT_U64>(st.st_blocks) * 512;
        info.modificationTime = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // struct stat has no creation time, so the modification time is used for both.
        info.creationTime = info.modificationTime;
        info.accessTime = KLT_AbsTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        info.ownerId = Owner(st.st_uid);
        info.attributes = st.st_mode;
        info.hardLinks = static_cast<KLT_U32>(st.st_nlink);
        return info;
    }

    // Each uid is looked up once and then answered from m_owners, which saves a search of the user
    // database per file. If the lookup finds no name or fails, the number itself is the name, so
    // an unknown uid 1234 becomes "1234". KLT_NO_ID is cached too when AddUser yields no user.
    KLT_U32 Owner(uid_t uid)
    {
        auto found = m_owners.find(uid);
        if (found != m_owners.end())
            return found->second;
        char buffer[4096];
        struct passwd pw, *result = nullptr;
        std::string name = getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result
                               ? result->pw_name
                               : std::to_string(uid);
        KLT_UserInfo *user = nullptr;
        m_report->GetUserList()->AddUser(name.c_str(), &user);
        KLT_U32 id = user ? user->GetUserId() : KLT_NO_ID;
        m_owners[uid] = id;
        return id;
    }

    // Takes ownership of fd.
    bool ReadDir(int fd, KLT_SizeTree *node)
    {
        // On success the stream owns fd and closedir closes it; on failure fd must be closed by
        // hand.
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return false;
        }
        bool ok = true;
        while (struct dirent *e = readdir(dir)) {
            // Following these two entries would make the recursion endless.
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            struct stat st;
            // An entry that has vanished since readdir, or cannot be examined, is left out without
            // making the read fail.
            if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            KLT_SizeEntryInfo info = Info(st);
            size_t len = std::strlen(e->d_name);
            if (S_ISDIR(st.st_mode)) {
                KLT_SizeTree *sub = m_writer.AddDirectory(node, e->d_name, len, info);
                // Opening relative to the parent avoids building long paths, and O_NOFOLLOW fails
                // if the entry has become a link since it was examined. Each nesting level keeps
                // one descriptor open, so the process limit on descriptors bounds the depth.
                int subfd = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                // A failure below marks the whole read as failed, but the remaining entries are
                // still read.
                if (!sub || subfd < 0 || !ReadDir(subfd, sub))
                    ok = false;
            } else if (!m_writer.AddFile(node, e->d_name, len, info, info.size)) {
                ok = false;
            }
        }
        closedir(dir);
        return ok;
    }

    // Borrowed: the report must outlive the reader.
    KLT_SizeReport *m_report;
    KLT_SizeTreeWriter m_writer;
    std::unordered_map<uid_t, KLT_U32> m_owners;
};

// Decimal megabytes: 2500000 bytes print as 2.5 MB.
std::string Mb(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

void Row(const char *what, const std::string &ours, const std::string &theirs)
{
    std::printf("  %-28s %18s %18s\n", what, ours.c_str(), theirs.c_str());
}

std::string Seconds(const Measure &m)
{
    if (!m.ok)
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", m.seconds);
    return text;
}

// The kilobytes are turned into bytes first: 2048 gives 2097152 bytes, printed as 2.1 MB.
std::string Peak(const Measure &m) { return m.ok ? Mb(m.peak_kb * 1024.0) : "n/a"; }

} // namespace

// Loads a given report file and saves it again (medians of five, each in a child), for a
// comparison with the windows that load and save the same file.
int ReportFile(const char *path)
{
    std::vector<Measure> loads, saves;
    for (int i = 0; i < 5; ++i)
        loads.push_back(InChild([&](double *) {
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            KLT_U32 error = 0;
            return report.Load(path, 1, nullptr, &error) == 1;
        }));
    Measure load = Median(loads);
    // The copy is written beside the source, so its directory must be writable and both are
    // normally on the same file system.
    std::string copy = std::string(path) + ".report-bench.msr";
    for (int i = 0; i < 5; ++i) {
        Measure save = InChild([&](double *seconds) {
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            KLT_U32 error = 0;
            if (report.Load(path, 1, nullptr, &error) != 1)
                return false;
            // The clock starts after the load, which is needed only to have something to save.
            auto t0 = Clock::now();
            bool ok = report.Save(copy.c_str(), nullptr, nullptr, &error) == 1;
            *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            return ok;
        });
        // This must happen before Median, which sorts by seconds.
        save.seconds = save.value; // the save alone, not the load before it
        saves.push_back(save);
    }
    Measure save = Median(saves);
    // The iterators point into saves, which must not change until they are printed.
    auto [low, high] = std::minmax_element(saves.begin(), saves.end(), [](const Measure &a, const Measure &b) {
        return a.seconds < b.seconds;
    });
    std::error_code ec;
    // With an error code a missing copy, as after failed saves, does not throw.
    fs::remove(copy, ec);
    std::printf("report_bench: %s\n", path);
    std::printf("  full load time (median of 5)  %s  peak %s\n", Seconds(load).c_str(), Peak(load).c_str());
    std::printf("  save time (median of 5)       %s  (%.3f to %.3f s)\n", Seconds(save).c_str(), low->seconds,
                high->seconds);
    return load.ok && save.ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--report") == 0)
        return ReportFile(argv[2]);
    long files = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const char *trees_env = std::getenv("REPORT_BENCH_TREES");
    std::string trees = trees_env && *trees_env ? trees_env : "/tmp/scan-bench";
    // The name carries the file count, as in t1000000, so trees of several sizes can exist
    // together and later runs reuse them.
    std::string tree = trees + "/t" + std::to_string(files);
    std::string make_tree = std::string(ORV_SOURCE_DIR) + "/../shared/bench/make-tree";
    if (const char *shared = std::getenv("SHARED"))
        make_tree = std::string(shared) + "/bench/make-tree";

    if (!fs::exists(tree)) {
        std::printf("report_bench: making the tree of %ld files in %s ...\n", files, tree.c_str());
        // Shows the message before the long wait even when stdout is a file or a pipe.
        std::fflush(stdout);
        fs::create_directories(trees);
        if (!RunProgram({"python3", make_tree, tree, "--files", std::to_string(files), "--seed", "7"}).ok) {
            std::fprintf(stderr, "report_bench: cannot make the tree with %s\n", make_tree.c_str());
            return 1;
        }
    }
    // Only root can install packages. The package lists are refreshed only if the first attempt
    // fails, and if ncdu stays missing its columns read n/a.
    if (!HaveProgram("ncdu") && geteuid() == 0) {
        if (!RunProgram({"apt-get", "install", "-y", "--no-install-recommends", "ncdu"}).ok) {
            RunProgram({"apt-get", "update"});
            RunProgram({"apt-get", "install", "-y", "--no-install-recommends", "ncdu"});
        }
    }

    char work_template[] = "/tmp/report-bench-XXXXXX";
    if (!mkdtemp(work_template))
        return 1;
    std::string work = work_template;
    std::string ours = work + "/report.msr";
    std::string export_file = work + "/ncdu.json";
    std::string export_gz = work + "/ncdu.json.gz";

    // Warm the cache, then build and save in one child.
    RunProgram({"du", "-s", tree});
    double save_seconds = 0, read_seconds = 0;
    KLT_U32 entries = 0;
    double tree_bytes = 0;
    // A second pipe, because the one in InChild carries a single number, here the save time.
    int info_pipe[2];
    if (pipe(info_pipe) != 0)
        return 1;
    Measure build = InChild([&](double *save) {
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        auto t0 = Clock::now();
        TreeReader reader(&report);
        if (!reader.Read(tree))
            return false;
        // Splits the two timings: t0 to t1 is reading the tree, and the save counts from t1.
        auto t1 = Clock::now();
        KLT_U32 error = 0;
        if (!report.Save(ours.c_str(), nullptr, nullptr, &error))
            return false;
        *save = std::chrono::duration<double>(Clock::now() - t1).count();
        double info[3] = {std::chrono::duration<double>(t1 - t0).count(),
                          double(report.GetSizeTree()->CalcTotalItems()), double(report.GetTreeMemory())};
        // Three doubles are 24 bytes and fit into the pipe's buffer, so the child can exit
        // although the parent reads them only after InChild has returned.
        return write(info_pipe[1], info, sizeof info) == sizeof info;
    });
    double info[3] = {};
    // Without this, the read would hang if the child had failed before writing; now it returns 0
    // and the figures stay 0.
    close(info_pipe[1]);
    if (read(info_pipe[0], info, sizeof info) == sizeof info) {
        read_seconds = info[0];
        entries = static_cast<KLT_U32>(info[1]);
        tree_bytes = info[2];
    }
    close(info_pipe[0]);
    save_seconds = build.value;
    if (!build.ok) {
        std::fprintf(stderr, "report_bench: reading or saving the report failed\n");
        fs::remove_all(work);
        return 1;
    }

    std::vector<Measure> loads, imports;
    for (int i = 0; i < 5; ++i)
        loads.push_back(InChild([&](double *) {
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            KLT_U32 error = 0;
            return report.Load(ours.c_str(), 1, nullptr, &error) == 1;
        }));
    Measure load = Median(loads);

    Measure ncdu_export = RunProgram({"ncdu", "-e", "-o", export_file, tree});
    // gzip -c writes to its standard output, which RunProgram directs into export_gz.
    Measure gzip = ncdu_export.ok ? RunProgram({"gzip", "-c", export_file}, export_gz.c_str()) : Measure{};
    if (ncdu_export.ok)
        for (int i = 0; i < 5; ++i)
            imports.push_back(RunProgram({"ncdu", "-f", export_file, "-o", "/dev/null"}));
    // Median needs at least one run, so a missing export becomes a failed Measure and prints as
    // n/a.
    Measure import = imports.empty() ? Measure{} : Median(imports);

    std::error_code ec;
    double our_size = double(fs::file_size(ours, ec));
    double export_size = ncdu_export.ok ? double(fs::file_size(export_file, ec)) : 0;
    double gz_size = gzip.ok ? double(fs::file_size(export_gz, ec)) : 0;

    std::printf("report_bench: %ld files (%u entries) in %s\n", files, entries, tree.c_str());
    std::printf("  %-28s %18s %18s\n", "", "report (.msr)", "ncdu -e export");
    Row("file size", Mb(our_size), ncdu_export.ok ? Mb(export_size) : "n/a");
    Row("file size, gzip", "(zstd inside)", gzip.ok ? Mb(gz_size) : "n/a");
    char text[64];
    // This was timed inside the child around Save alone, while the export time beside it covers
    // the whole ncdu process, including its scan of the tree.
    std::snprintf(text, sizeof text, "%.3f s", save_seconds);
    Row("save / export time", text, Seconds(ncdu_export));
    Row("peak memory, read + save", Peak(build), Peak(ncdu_export));
    Row("full load / import time", Seconds(load), Seconds(import));
    Row("peak memory, load", Peak(load), Peak(import));
    std::snprintf(text, sizeof text, "%.3f s", read_seconds);
    Row("reading the tree (lstat)", text, "");
    // The check avoids a division by zero when no entry count arrived.
    std::snprintf(text, sizeof text, "%.0f B", entries ? tree_bytes / entries : 0);
    Row("tree memory per entry", text, "");
    // Both ratios divide by ncdu's figures, so the goal is judged only if those steps worked. A
    // load of 1.2 s against an import of 3.0 s is met, as 1.2 <= 1.5, and shows 0.40x.
    if (gzip.ok && import.ok) {
        std::printf("  goal: file <= ncdu gzip size: %s (%.2fx); load <= half of import: %s (%.2fx)\n",
                    our_size <= gz_size ? "met" : "NOT met", our_size / gz_size,
                    load.seconds <= import.seconds / 2 ? "met" : "NOT met", load.seconds / import.seconds);
    }
    // Only the work directory goes; the generated tree stays for the next run.
    fs::remove_all(work);
    return 0;
}
