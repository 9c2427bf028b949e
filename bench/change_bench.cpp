// Change comparison benchmark.
//
//   change_bench [FILES]        default 1000000
//
// Tree A is `make-tree DIR --files FILES --seed 7` under $REPORT_BENCH_TREES (default
// /tmp/scan-bench, shared with the scan and report benchmarks); tree B is its copy (`cp -a`)
// changed by a seeded plan: 1% of the directories renamed or moved, 1% of the files and 0.2% of
// the directories deleted, 1% new files, 2% of the files grown and 2% shrunk (made once, under
// $CHANGE_BENCH_TREES, default /tmp/change-bench). Each tree is read into a report file; then,
// on a warm cache with the median of five runs: both loads, the comparison (all change flags,
// no maximum), its changes per kind against the plan, memory, the time to write 10,000 changes
// in every format; and two peers that compare the trees by their metadata: `diff` of the
// sorted `find -printf '%y %s %P\n'` listings, and `rsync -a --dry-run --delete
// --itemize-changes A/ B/`. Last, a directory of 200,000 entries with one change.
#include "KLT_SizeChange.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times the comparison of two saved reports and checks what it finds against changes whose numbers
// are known. The first run makes a tree, a copy changed by ApplyPlan, a plan file with the counts
// and one report file per tree; later runs reuse what is there. Each measured round then loads
// both reports afresh, compares them and records time and memory, and the first round also counts
// the change kinds and times the writers. The external programs compare the live trees, not the
// reports. The last part compares two trees built in memory, and all results are printed at the
// end.
extern char **environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs a program (no shell); stdout goes to out_path when given, else to /dev/null. Seconds,
// or a negative number when it failed (exit codes listed in ok_codes count as success).
double RunProgram(const std::vector<std::string> &argv, const char *out_path = nullptr,
                  std::vector<int> ok_codes = {0})
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path ? out_path : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // LC_ALL=C makes sort order by bytes, so the listings and their times do not depend on the
    // user's locale. Any inherited LC_ALL is dropped, since two entries for one name would leave
    // the choice to the program.
    std::vector<std::string> env_text = {"LC_ALL=C"};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env_text.push_back(*e);
    // Pointers are collected only after env_text is complete, because a push_back that grows the
    // vector can move the strings and leave earlier pointers dangling.
    std::vector<char *> env;
    for (auto &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    double seconds = Since(start);
    // Some programs use a nonzero code for a normal result: diff gives 1 when its inputs differ,
    // so its caller passes {0, 1}.
    for (int code : ok_codes)
        if (WEXITSTATUS(status) == code)
            return seconds;
    return -1;
}

// Works on a copy, which must not be empty. Failed runs are stored as -1 and sort to the front, so
// with five runs the result turns negative once three of them have failed.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads a directory tree into the report, one entry per file and directory, as lstat sees them.
class TreeReader
{
public:
    explicit TreeReader(KLT_SizeReport *report) : m_report(report), m_writer(report->GetSizeTree()) {}

    bool Read(const std::string &top)
    {
        struct stat st;
        if (lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        // Both trees are known under the same top name, as two scans of one place would be.
        KLT_SizeTree *node = m_writer.AddDirectory(m_report->GetSizeTree(), "/data", 5, Info(st));
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = node && fd >= 0 && ReadDir(fd, node);
        // The root sums up what the writer added, so the header totals are set after the walk.
        KLT_SizeTree *root = m_report->GetSizeTree();
        m_report->SetTotalSpace(root->GetTotalSpace());
        m_report->SetTotalFiles(root->GetTotalFiles());
        m_report->SetTotalDirs(root->GetTotalDirs());
        m_report->SetAbsTime(KLT_GetAbsTime());
        return ok;
    }

private:
    // Fills what this benchmark needs; owner, access time and creation time stay at their
    // defaults. Disk space is st_blocks * 512, so 8 blocks give 4096 bytes.
    static KLT_SizeEntryInfo Info(const struct stat &st)
    {
        KLT_SizeEntryInfo info;
        info.size = static_cast<KLT_U64>(st.st_size);
        info.sizeOnDisk = static_cast<KLT_U64>(st.st_blocks) * 512;
        info.modificationTime = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        info.hardLinks = static_cast<KLT_U32>(st.st_nlink);
        return info;
    }

    // Takes ownership of fd.
    bool ReadDir(int fd, KLT_SizeTree *node)
    {
        // On success the stream owns the descriptor, and closedir at the end releases it along
        // with the stream.
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return false;
        }
        bool ok = true;
        while (struct dirent *e = readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            struct stat st;
            // Entries that cannot be examined are left out without failing the read.
            if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            KLT_SizeEntryInfo info = Info(st);
            size_t len = std::strlen(e->d_name);
            if (S_ISDIR(st.st_mode)) {
                KLT_SizeTree *sub = m_writer.AddDirectory(node, e->d_name, len, info);
                // O_NOFOLLOW refuses a name that has turned into a symbolic link since it was
                // examined. A failure in a sub-tree is noted, and the remaining entries are still
                // read.
                int subfd = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (!sub || subfd < 0 || !ReadDir(subfd, sub))
                    ok = false;
            } else if (!m_writer.AddFile(node, e->d_name, len, info, info.size)) {
                ok = false;
            }
        }
        closedir(dir);
        return ok;
    }

    KLT_SizeReport *m_report;
    KLT_SizeTreeWriter m_writer;
};

// What the plan did, by change kind.
struct Plan
{
    long renamed = 0, moved = 0, deletedDirs = 0, deletedFiles = 0, added = 0, grown = 0, shrunk = 0;

    // True only when all eight numbers are read, so a missing or cut-off file counts as no plan.
    // The order must be the same as in Save.
    bool Load(const std::string &path)
    {
        std::ifstream in(path);
        return static_cast<bool>(in >> renamed >> moved >> deletedDirs >> deletedFiles >> added >> grown >> shrunk);
    }
    void Save(const std::string &path) const
    {
        std::ofstream(path) << renamed << " " << moved << " " << deletedDirs << " " << deletedFiles << " " << added
                            << " " << grown << " " << shrunk << "\n";
    }
};

// Directories (relative, root excluded) and plain single-link files of a tree, sorted.
void ListTree(const fs::path &root, std::vector<std::string> *dirs, std::vector<std::string> *files)
{
    // The iterator does not follow links to directories by default, so the walk stays inside the
    // tree. Files with more than one link are left out because resizing one name would change the
    // others too, and the plan would count one change where several appear.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string rel = fs::relative(it->path(), root).string();
        if (S_ISDIR(st.st_mode))
            dirs->push_back(rel);
        else if (S_ISREG(st.st_mode) && st.st_nlink == 1)
            files->push_back(rel);
    }
    // The order in which a file system lists its entries is not fixed; sorting lets the same seed
    // pick the same paths.
    std::sort(dirs->begin(), dirs->end());
    std::sort(files->begin(), files->end());
}

// True when path itself or a directory above it is in tops. For a/b/c it looks up a, then a/b,
// then a/b/c; the last step works because substr with npos takes the whole string. Cutting only at
// slashes keeps ab from counting as under a.
bool IsUnder(const std::string &path, const std::set<std::string> &tops)
{
    for (size_t at = path.find('/'); ; at = path.find('/', at + 1)) {
        if (tops.count(path.substr(0, at)))
            return true;
        if (at == std::string::npos)
            return false;
    }
}

// Changes the copy: directory operations first on disjoint sub-trees, then file operations
// outside them, so that each operation gives exactly the changes the plan counts.
Plan ApplyPlan(const fs::path &root)
{
    // The fixed seed, together with the sorted lists, makes the plan repeatable.
    std::mt19937_64 random(7);
    std::vector<std::string> dirs, files;
    ListTree(root, &dirs, &files);
    Plan plan;
    std::set<std::string> touched;
    auto free_dir = [&](const std::string &d) { return !IsUnder(d, touched); };
    // Draws directories at random until count are found or count * 100 draws are used up, so it
    // may return fewer. With fewer than 100 directories the counts below are 0, and nothing is
    // drawn.
    auto pick_dirs = [&](size_t count) {
        std::vector<std::string> picked;
        for (size_t tries = 0; picked.size() < count && tries < count * 100; ++tries) {
            const std::string &d = dirs[random() % dirs.size()];
            bool clash = !free_dir(d);
            // The test above finds a touched directory above d; this one finds a touched directory
            // below it. With d = a, the touched a/b starts with "a/" and clashes, while ab does
            // not.
            for (const auto &t : touched)
                clash = clash || t.compare(0, d.size() + 1, d + "/") == 0;
            if (clash)
                continue;
            // Marked at once, so that the next draw, and the later call for deletions, stay clear
            // of this sub-tree.
            touched.insert(d);
            picked.push_back(d);
        }
        return picked;
    };
    // 1% and 0.2% by integer division: 2500 directories give 25 and 5.
    size_t rename_count = dirs.size() / 100, delete_count = dirs.size() / 500;
    std::vector<std::string> renames = pick_dirs(rename_count), deletes = pick_dirs(delete_count);
    for (size_t i = 0; i < renames.size(); ++i) {
        fs::path from = root / renames[i];
        // Even positions are renamed in place and odd ones moved, so 25 picks make 13 renames and
        // at most 12 moves.
        if (i % 2 == 0) {
            fs::rename(from, fs::path(from.string() + "_r"));
            ++plan.renamed;
            continue;
        }
        // A move into another directory outside every touched sub-tree.
        for (int tries = 0; tries < 100; ++tries) {
            const std::string &target = dirs[random() % dirs.size()];
            // A target outside the touched sub-trees still has its old path and cannot lie inside
            // the directory being moved. The present parent is refused because moving there would
            // change nothing.
            if (!free_dir(target) || target == fs::path(renames[i]).parent_path().string())
                continue;
            fs::rename(from, root / target / from.filename());
            // Counted only when a target was found; after 100 failed draws the directory stays
            // where it is and the plan does not include it.
            ++plan.moved;
            break;
        }
    }
    for (const auto &d : deletes) {
        fs::remove_all(root / d);
        ++plan.deletedDirs;
    }
    // Files below a touched directory may be gone or have a new path, and a change there would be
    // hidden in the directory's own change, so only the others are used.
    std::vector<std::string> free_files;
    for (const auto &f : files)
        if (!IsUnder(f, touched))
            free_files.push_back(f);
    std::shuffle(free_files.begin(), free_files.end(), random);
    // The shares are taken from all listed files, not only the free ones. The index at runs on
    // through the next three loops, so no file is deleted and resized, or resized twice.
    size_t n = files.size(), at = 0;
    for (size_t i = 0; i < n / 100 && at < free_files.size(); ++i, ++at) {
        fs::remove(root / free_files[at]);
        ++plan.deletedFiles;
    }
    for (size_t i = 0; i < n / 50 && at < free_files.size(); ++i, ++at) {
        fs::path p = root / free_files[at];
        // The 1 guarantees growth: the file gains between 1 and 100000 bytes. Extending a file
        // this way writes no data.
        fs::resize_file(p, fs::file_size(p) + 1 + random() % 100000);
        ++plan.grown;
    }
    // Only i counts shrunk files, while at moves on for each file looked at, so empty files are
    // passed over without lowering the goal of 2%.
    for (size_t i = 0; i < n / 50 && at < free_files.size(); ++at) {
        fs::path p = root / free_files[at];
        auto size = fs::file_size(p);
        if (size == 0)
            continue;
        // The remainder lies between 0 and size - 1, so the new size is always smaller. An empty
        // file would mean a division by zero, which the test above prevents.
        fs::resize_file(p, random() % size);
        ++plan.shrunk;
        ++i;
    }
    for (size_t i = 0; i < n / 100; ++i) {
        const std::string &d = dirs[random() % dirs.size()];
        if (!free_dir(d)) {
            // Takes back the loop's increment so that a refused directory does not use up a new
            // file. At i = 0 the unsigned value wraps round and the increment brings it back to 0.
            --i;
            continue;
        }
        // The index makes the name differ for each new file, so two of them in one directory do
        // not collide.
        fs::path p = root / d / ("new_" + std::to_string(i) + ".dat");
        std::ofstream(p).close();
        fs::resize_file(p, random() % 1000000);
        ++plan.added;
    }
    return plan;
}

KLT_U64 HeapInUse()
{
    // uordblks covers blocks handed out from the heap, and hblkhd adds the large ones that malloc
    // maps on their own; without it, big arrays would be missed.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Uses decimal megabytes: 2500000 bytes print as "2.5 MB".
std::string Mb(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    long files = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const char *trees_env = std::getenv("REPORT_BENCH_TREES");
    std::string trees = trees_env && *trees_env ? trees_env : "/tmp/scan-bench";
    const char *work_env = std::getenv("CHANGE_BENCH_TREES");
    std::string work = work_env && *work_env ? work_env : "/tmp/change-bench";
    std::string tree_a = trees + "/t" + std::to_string(files);
    std::string tree_b = work + "/b" + std::to_string(files);
    std::string make_tree = std::string(ORV_SOURCE_DIR) + "/../shared/bench/make-tree";
    if (const char *shared = std::getenv("SHARED"))
        make_tree = std::string(shared) + "/bench/make-tree";
    fs::create_directories(work);

    if (!fs::exists(tree_a)) {
        std::printf("change_bench: making tree A (%ld files) in %s ...\n", files, tree_a.c_str());
        std::fflush(stdout);
        fs::create_directories(trees);
        if (RunProgram({"python3", make_tree, tree_a, "--files", std::to_string(files), "--seed", "7"}) < 0) {
            std::fprintf(stderr, "change_bench: cannot make the tree with %s\n", make_tree.c_str());
            return 1;
        }
    }
    Plan plan;
    std::string plan_file = tree_b + ".plan";
    // The plan file is written last, so a copy that was interrupted has none and is made again.
    // Without the counts, a finished copy would be of no use for the table either.
    if (!fs::exists(tree_b) || !plan.Load(plan_file)) {
        std::printf("change_bench: copying A to %s and changing the copy ...\n", tree_b.c_str());
        std::fflush(stdout);
        // A leftover directory has to go first: given an existing target, cp would place the
        // source inside it.
        fs::remove_all(tree_b);
        if (RunProgram({"cp", "-a", tree_a, tree_b}) < 0) {
            std::fprintf(stderr, "change_bench: cannot copy the tree\n");
            return 1;
        }
        plan = ApplyPlan(tree_b);
        plan.Save(plan_file);
    }
    std::string report_a = work + "/a" + std::to_string(files) + ".msr";
    std::string report_b = work + "/b" + std::to_string(files) + ".msr";
    for (auto [tree, path] : {std::pair{tree_a, report_a}, std::pair{tree_b, report_b}}) {
        if (fs::exists(path))
            continue;
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        TreeReader reader(&report);
        KLT_U32 error = 0;
        if (!reader.Read(tree) || !report.Save(path.c_str(), nullptr, nullptr, &error)) {
            std::fprintf(stderr, "change_bench: cannot read %s into a report\n", tree.c_str());
            return 1;
        }
    }

    // Loads and the comparison, five times.
    std::vector<double> loads, compares;
    KLT_U64 tree_memory = 0, walk_memory = 0, heap = 0;
    KLT_U32 counts[9] = {};
    KLT_U32 total_changes = 0;
    // Indexed by format number, so the highest one, 9, needs ten slots although only six are used.
    std::vector<double> writes(10, 0);
    const KLT_U32 formats[] = {0, 1, 2, 5, 6, 9};
    for (int run = 0; run < 5; ++run) {
        // New reports in each round make every load start from an empty tree; both loads go into
        // one time.
        KLT_SizeReport a(nullptr, nullptr, nullptr), b(nullptr, nullptr, nullptr);
        KLT_U32 error = 0;
        auto t0 = Clock::now();
        if (!a.Load(report_a.c_str(), 1, nullptr, &error) || !b.Load(report_b.c_str(), 1, nullptr, &error)) {
            std::fprintf(stderr, "change_bench: cannot load the reports\n");
            return 1;
        }
        loads.push_back(Since(t0));
        KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
        changes.SetChangeFlags(0x7F);
        changes.SetMaxChanges(0xFFFFFFFF);
        KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
        // Taken after the loads, so the trees are not part of the difference. What is left
        // afterwards is the change list and whatever the manager still holds.
        KLT_U64 heap_before = HeapInUse();
        t0 = Clock::now();
        if (!manager.DoCompare(&a, &b, &changes, nullptr, &error)) {
            std::fprintf(stderr, "change_bench: the comparison failed\n");
            return 1;
        }
        compares.push_back(Since(t0));
        heap = std::max(heap, HeapInUse() - heap_before);
        walk_memory = manager.GetWalkMemory();
        tree_memory = a.GetTreeMemory() + b.GetTreeMemory();
        if (run == 0) {
            // Read before the list is trimmed below, since the printed total and the counts per
            // kind refer to the full result.
            total_changes = changes.GetChangeCount();
            for (auto *item = changes.GetChangeList()->GetHead(); item; item = item->next)
                if (item->GetValue()->GetChangeType() < 9)
                    ++counts[item->GetValue()->GetChangeType()];
            // The first 10,000 changes in every format.
            for (KLT_SizeChange *tail = nullptr; changes.GetChangeCount() > 10000;) {
                // The pointer has to be fetched before the item is dropped from the list, and the
                // change it points to is then deleted here.
                changes.GetChangeList()->GetTailItem(&tail);
                changes.GetChangeList()->DeleteTailItem();
                delete tail;
            }
            for (KLT_U32 format : formats) {
                std::string out = work + "/changes-10000." + std::to_string(format);
                t0 = Clock::now();
                int ok = changes.SaveReport(format, out.c_str());
                // A failed writer shows as -1 instead of a time.
                writes[format] = ok ? Since(t0) : -1;
                fs::remove(out);
            }
        }
    }

    // Peers, five times each.
    std::vector<double> finds, rsyncs;
    std::string list_a = work + "/list-a.txt", list_b = work + "/list-b.txt";
    for (int run = 0; run < 5; ++run) {
        // %P is the path below the starting point, so equal entries give equal lines although the
        // two trees have different tops. The doubled backslash leaves \n for find to turn into a
        // line break.
        double t = RunProgram({"find", tree_a, "-printf", "%y %s %P\\n"}, list_a.c_str());
        double u = RunProgram({"find", tree_b, "-printf", "%y %s %P\\n"}, list_b.c_str());
        // sort reads all its input before it opens the output, so -o may name the same file.
        double v = RunProgram({"sort", "-o", list_a, list_a});
        double w = RunProgram({"sort", "-o", list_b, list_b});
        double x = RunProgram({"diff", list_a, list_b}, nullptr, {0, 1});
        // The peer's time is the sum of its five steps, run one after another; if one step fails,
        // the whole run is void.
        finds.push_back(t < 0 || u < 0 || v < 0 || w < 0 || x < 0 ? -1 : t + u + v + w + x);
        // The trailing slashes make rsync compare the contents of the two directories instead of
        // putting one inside the other.
        rsyncs.push_back(RunProgram({"rsync", "-a", "--dry-run", "--delete", "--itemize-changes", tree_a + "/",
                                     tree_b + "/"}));
    }
    fs::remove(list_a);
    fs::remove(list_b);

    // One directory of 200,000 entries with one change.
    double big_compare = 0;
    {
        auto make = [](KLT_SizeReport *report, KLT_U64 changed_size) {
            KLT_SizeTreeWriter writer(report->GetSizeTree());
            KLT_SizeEntryInfo info;
            KLT_SizeTree *dir = writer.AddDirectory(report->GetSizeTree(), "/big", 4, info);
            char name[32];
            for (int i = 0; i < 200000; ++i) {
                int len = std::snprintf(name, sizeof name, "file-%06d.dat", i);
                // The two trees are alike but for file-123456.dat, which has 100 bytes in one and
                // 200 in the other. The comparison must pass all 200,000 entries to find it.
                KLT_U64 size = i == 123456 ? changed_size : 100;
                writer.AddFile(dir, name, len, info, size);
            }
        };
        KLT_SizeReport a(nullptr, nullptr, nullptr), b(nullptr, nullptr, nullptr);
        make(&a, 100);
        make(&b, 200);
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run) {
            KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
            changes.SetChangeFlags(0x7F);
            KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
            KLT_U32 error = 0;
            auto t0 = Clock::now();
            manager.DoCompare(&a, &b, &changes, nullptr, &error);
            runs.push_back(Since(t0));
        }
        big_compare = Median(runs);
    }

    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    double load = Median(loads), compare = Median(compares);
    double find_diff = Median(finds), rsync = Median(rsyncs);
    // When one peer failed, the other is used alone, so a -1 cannot win as the smaller time. With
    // 3.0 s and 2.0 s the comparison is held against 2.0 s; at 0.1 s it is 20 times faster.
    double faster_peer = find_diff < 0 ? rsync : rsync < 0 ? find_diff : std::min(find_diff, rsync);

    std::printf("change_bench: tree A %s, tree B %s (%ld files)\n", tree_a.c_str(), tree_b.c_str(), files);
    std::printf("  %-44s %10.3f s\n", "load both reports (median of 5)", load);
    std::printf("  %-44s %10.3f s   (%u changes)\n", "compare, flags 0x7F, no maximum", compare, total_changes);
    std::printf("  %-44s %10.3f s   goal < 2 s\n", "loads plus compare", load + compare);
    std::printf("  %-44s %10.3f s\n", "peer: find -printf | sort | diff", find_diff);
    std::printf("  %-44s %10.3f s\n", "peer: rsync -a --dry-run --delete -i", rsync);
    std::printf("  %-44s %10.1fx   goal >= 10x\n", "compare faster than the faster peer", faster_peer / compare);
    std::printf("  %-44s %10.3f s   goal < 1 s\n", "200,000-entry directory, one change", big_compare);
    // ru_maxrss is in kilobytes on Linux, so it is multiplied by 1024 before Mb divides by 1e6.
    // The shares are relative to the memory of both trees, as measured in the last round.
    std::printf("  memory: trees (GetTreeMemory of both) %s; the walk's own %.1f KB (%.3f%% of the trees; goal < 10%%);\n"
                "          walk and change list %s (%.1f%%); process peak %s\n",
                Mb(double(tree_memory)).c_str(), double(walk_memory) / 1e3,
                100.0 * double(walk_memory) / double(tree_memory), Mb(double(heap)).c_str(),
                100.0 * double(heap) / double(tree_memory), Mb(usage.ru_maxrss * 1024.0).c_str());
    std::printf("  changes per kind            found      plan\n");
    // A renamed or moved directory appears as one deleted at the old path and one new at the new
    // path. With 13 renamed, 12 moved and 5 deleted, the plan expects 30 here and 25 new
    // directories in the next row.
    std::printf("    7 directory deleted    %8u  %8ld  (renamed %ld + moved %ld + deleted %ld)\n", counts[7],
                plan.renamed + plan.moved + plan.deletedDirs, plan.renamed, plan.moved, plan.deletedDirs);
    std::printf("    5 new directory        %8u  %8ld\n", counts[5], plan.renamed + plan.moved);
    std::printf("    8 file deleted         %8u  %8ld\n", counts[8], plan.deletedFiles);
    std::printf("    6 new file             %8u  %8ld\n", counts[6], plan.added);
    std::printf("    4 file size            %8u  %8ld  (grown %ld + shrunk %ld)\n", counts[4], plan.grown + plan.shrunk,
                plan.grown, plan.shrunk);
    std::printf("    2 directory space      %8u         -  (ancestors of the changes above)\n", counts[2]);
    std::printf("    3 directory file count %8u         -\n", counts[3]);
    std::printf("    0, 1 totals            %8u         2\n", counts[0] + counts[1]);
    std::printf("  write 10,000 changes:");
    // Indexed by format number; the empty names fill the numbers that formats does not contain.
    const char *names[] = {"HTML", "text", "CSV", "", "", "XML", "PDF", "", "", "Excel"};
    for (KLT_U32 format : formats)
        std::printf(" %s %.3f s%s", names[format], writes[format], format == 9 ? "\n" : ",");
    return 0;
}
