// Analyses benchmark: the rule filter, the file finder and the batch category exporter on the
// report of the report benchmark's tree.
//
//   analyses_bench [FILES]        default 1000000
//
// Uses (or makes) the tree of `make-tree DIR --files FILES --seed 7` under $REPORT_BENCH_TREES
// (default /tmp/scan-bench), reads it into a report in a child process and saves it; then loads
// the report (median of 5), times a filter pass with the images file-type category and four
// finder searches, each beside `find` with the same criteria on the live tree (warm cache,
// median of 5, both hit counts), and a batch of 10 categories in HTML at detail level 0, split
// into filter, export and waiting (the batch less ten filter passes and ten exports run alone).
#include "KLT_CategoryNames.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeBatchReporter.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeFinder.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReporter.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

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
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Measures in one process how long a report takes to load, filter, search and export, and sets the
// searches beside the find program. A forked child walks the tree and saves the report; the parent
// then loads that file and keeps the last loaded report for the later sections, which share its
// root tree. Filter, finder, batch and reporter are workers: each is started, then polled by
// WaitEnd, and the clock stops when that returns. A filter pass leaves its result in the shared
// tree, so an export that follows it depends on that order. Printed figures are medians, and
// scratch files live in one temporary directory.
extern char **environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the vector by value because sorting reorders it and the caller's runs should stay as they
// were. The list must not be empty. Five runs give index 2 and three runs give index 1, the true
// middle; an even count would give the upper of the two middle values.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a program (no shell) with stdout to out_path; the seconds it took, or -1.
double RunProgram(const std::vector<std::string> &argv, const std::string &out_path = "/dev/null")
{
    // The pointers borrow the strings in argv, so argv has to outlive the spawn call. The
    // const_cast is needed because posix_spawnp takes an array of char pointers without const.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // The spawn call finds the end of the argument array by this null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC makes repeated runs with the same out_path start from an empty file, so it holds
    // just the output of the last run.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A program that was ended by a signal or gave a nonzero exit code counts as failed, so its
    // time never enters the results as a real measurement.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Since(start);
}

// Used for the hit count of find, which prints one line per match. A last line without a newline
// still counts, and a file that cannot be opened gives 0.
size_t CountLines(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

// Reads a directory tree into the report, one entry per file and directory, as lstat sees them.
class TreeReader
{
public:
    // The writer is built on the report's own root tree, so whatever it adds lands directly in the
    // report, which must outlive the reader.
    explicit TreeReader(KLT_SizeReport *report) : m_report(report), m_writer(report->GetSizeTree()) {}

    bool Read(const std::string &top)
    {
        // lstat does not follow links, so a top that is a symbolic link to a directory is refused
        // here.
        struct stat st;
        if (lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        // The top directory becomes an entry of its own under the root, with the full path as its
        // name; entries below it carry just their own names.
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
        // are 4096 bytes on disk, even for a file of 10 bytes.
        info.sizeOnDisk = static_cast<KLT_U64>(st.st_blocks) * 512;
        info.modificationTime = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // struct stat has no creation time on Linux, so the modification time stands in for it.
        info.creationTime = info.modificationTime;
        info.accessTime = KLT_AbsTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        info.ownerId = Owner(st.st_uid);
        info.attributes = st.st_mode;
        info.hardLinks = static_cast<KLT_U32>(st.st_nlink);
        return info;
    }

    // Maps a uid to the report's user id. The map keeps the answer, so the password database is
    // asked once per uid and not once per file.
    KLT_U32 Owner(uid_t uid)
    {
        auto found = m_owners.find(uid);
        if (found != m_owners.end())
            return found->second;
        char buffer[4096];
        struct passwd pw, *result = nullptr;
        // A uid without an account, or a lookup that fails, gets its number as the name: uid 1234
        // becomes "1234".
        std::string name = getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result
                               ? result->pw_name
                               : std::to_string(uid);
        KLT_UserInfo *user = nullptr;
        m_report->GetUserList()->AddUser(name.c_str(), &user);
        // An owner that could not be added gets KLT_NO_ID, and that answer is cached as well.
        KLT_U32 id = user ? user->GetUserId() : KLT_NO_ID;
        m_owners[uid] = id;
        return id;
    }

    // Takes ownership of fd.
    bool ReadDir(int fd, KLT_SizeTree *node)
    {
        // From here the stream owns the descriptor and closedir releases it; only when fdopendir
        // fails does it have to be closed by hand.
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
            // An entry that cannot be examined, such as one deleted since readdir returned it, is
            // skipped and does not make the read fail.
            if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            KLT_SizeEntryInfo info = Info(st);
            size_t len = std::strlen(e->d_name);
            if (S_ISDIR(st.st_mode)) {
                KLT_SizeTree *sub = m_writer.AddDirectory(node, e->d_name, len, info);
                // Opening relative to the parent's descriptor avoids building long paths.
                // O_NOFOLLOW makes the open fail if the name has become a symbolic link since
                // fstatat. Each level of recursion keeps one descriptor open, so the depth of the
                // tree sets how many are in use.
                int subfd = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                // A failure below is remembered but the walk goes on with the next entry; the
                // final false makes the child process exit with 1.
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
    std::unordered_map<uid_t, KLT_U32> m_owners;
};


template <class T> void WaitEnd(T &worker)
{
    // The loop goes on for as long as the status reads 11. It is tested again after each Wait, so
    // a Wait that returns early does not end the measurement too soon.
    while (worker.GetProcessStatus() == 11)
        worker.Wait(100);
}

// A rule of the kind appended to the list; null when it cannot be made.
template <class Kind> Kind *AddRule(KLT_SearchRuleList &list, KLT_SearchRuleFactory &factory, KLT_U32 type, KLT_U32 op)
{
    KLT_SearchRule *rule = nullptr;
    if (!list.AddRule(&factory, type, &rule, KLT_NO_ID, KLT_NO_ID))
        return nullptr;
    // The factory chooses the class from the type number, so the cast checks that it matches Kind.
    // A mismatch gives null, which is why callers test the pointer before they set a value.
    auto *kind = dynamic_cast<Kind *>(rule);
    if (kind)
        kind->SetOperator(op);
    return kind;
}

struct Search
{
    // Pairs the rules given to the finder with the arguments given to find; both must express the
    // same criteria, or the two hit counts and times cannot be compared. The rule functions in
    // main capture the factory by reference, so it has to outlive them.
    const char *what;
    std::function<void(KLT_SearchRuleList &)> rules;
    std::vector<std::string> find;
};

} // namespace

int main(int argc, char **argv)
{
    // Text that is not a number gives 0, which then names the tree t0.
    long files = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const char *trees_env = std::getenv("REPORT_BENCH_TREES");
    // A variable that is set but empty is treated like one that is not set.
    std::string trees = trees_env && *trees_env ? trees_env : "/tmp/scan-bench";
    // The file count is part of the name, so trees of different sizes sit side by side: 5000 files
    // give t5000. An existing directory is used as it stands.
    std::string tree = trees + "/t" + std::to_string(files);
    std::string make_tree = std::string(ORV_SOURCE_DIR) + "/../shared/bench/make-tree";
    if (const char *shared = std::getenv("SHARED"))
        make_tree = std::string(shared) + "/bench/make-tree";
    if (!fs::exists(tree)) {
        std::printf("analyses_bench: making the tree of %ld files in %s ...\n", files, tree.c_str());
        // Making the tree can take long, and a redirected stdout is buffered, so the message is
        // pushed out first.
        std::fflush(stdout);
        fs::create_directories(trees);
        if (RunProgram({"python3", make_tree, tree, "--files", std::to_string(files), "--seed", "7"}) < 0) {
            std::fprintf(stderr, "analyses_bench: cannot make the tree with %s\n", make_tree.c_str());
            return 1;
        }
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
    char work_template[] = "/tmp/analyses-bench-XXXXXX";
    if (!mkdtemp(work_template))
        return 1;
    std::string work = work_template;
    std::string saved = work + "/report.msr";

    // The report, read and saved in a child so that its memory is not counted here.
    pid_t child = fork();
    if (child == 0) {
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        TreeReader reader(&report);
        if (!reader.Read(tree))
            _exit(1);
        // The header totals come from the root tree, so they can be set only after the walk and
        // must be set before the save.
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
        KLT_U32 error = 0;
        // _exit ends the child without the exit handlers and stdio buffers it inherited from the
        // parent.
        _exit(report.Save(saved.c_str(), nullptr, nullptr, &error) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "analyses_bench: cannot read the tree into a report\n");
        fs::remove_all(work);
        return 1;
    }

    VRM_Config config;
    std::vector<double> loads;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    for (int i = 0; i < 5; ++i) {
        // Clearing the previous load happens before the clock starts, so only the load is timed.
        // After the fifth round the report stays filled for the sections below.
        report.ClearAll();
        auto t0 = Clock::now();
        KLT_U32 error = 0;
        if (!report.Load(saved.c_str(), 1, nullptr, &error)) {
            std::fprintf(stderr, "analyses_bench: cannot load the report (%" PRIu32 ")\n", error);
            return 1;
        }
        loads.push_back(Since(t0));
    }
    const double load = Median(loads);
    KLT_SizeTree *root = report.GetSizeTree();
    std::printf("analyses_bench: %u files in %s; report load %.3f s (median of 5)\n", root->GetTotalFiles(),
                tree.c_str(), load);

    KLT_SearchRuleFactory factory(nullptr, 1);

    // ---- filter pass with the images category ----
    {
        KLT_SearchRuleList rules(nullptr);
        KLT_SearchRule *rule = nullptr;
        VRM_AddCategoryRule(&rules, &factory, KLT_CLS_FILE_TYPE, "Images, Pictures and Graphic Files", nullptr, &rule);
        rules.Init(nullptr, nullptr, nullptr);
        KLT_SizeFilter filter(nullptr, nullptr, nullptr);
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            // The five passes work on the same tree with the same rules, so the match count
            // printed below is that of the last pass.
            filter.SetFilter(report.GetUserList(), root, &rules);
            WaitEnd(filter);
            runs.push_back(Since(t0));
        }
        filter.StopProcess();
        double t = Median(runs);
        std::printf("  filter pass, images category: %.3f s, %u files match (goal < 0.5 s: %s)\n", t,
                    root->GetFilterFiles(), t < 0.5 ? "met" : "NOT met");
    }

    // ---- finder searches beside find ----
    const Search searches[] = {
        {"(a) extension jpg",
         [&](KLT_SearchRuleList &l) {
             if (auto *r = AddRule<KLT_SearchRuleExt>(l, factory, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ))
                 r->SetExtData("jpg");
         },
         {"-name", "*.jpg"}},
        {"(b) jpg above 1 MiB",
         [&](KLT_SearchRuleList &l) {
             // find joins its tests with an implied AND. This is the one search with two rules, so
             // it is also the one that sets how rules combine.
             l.SetRuleLogic(1);
             if (auto *r = AddRule<KLT_SearchRuleExt>(l, factory, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ))
                 r->SetExtData("jpg");
             // 1048576 is 1024 * 1024. The c suffix in the find argument makes it count bytes too;
             // without a suffix, -size counts blocks of 512 bytes.
             if (auto *r = AddRule<KLT_SearchRuleNumber>(l, factory, KLT_RULE_TYPE_SIZE, KLT_OP_GT))
                 r->SetValue(1048576);
         },
         {"-name", "*.jpg", "-size", "+1048576c"}},
        {"(c) name pattern",
         [&](KLT_SearchRuleList &l) {
             if (auto *r = AddRule<KLT_SearchRuleText>(l, factory, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX))
                 r->SetText("^f00[0-9]{4}7\\.(jpg|png)$");
         },
         {"-regextype", "posix-extended", "-regex", ".*/f00[0-9]{4}7\\.(jpg|png)"}},
        {"(d) modified > 1825 days",
         [&](KLT_SearchRuleList &l) {
             // 1825 days are 5 * 365. find drops the fraction of a day before it compares, so
             // +1825 selects files at least 1826 days old.
             if (auto *r = AddRule<KLT_SearchRuleNumber>(l, factory, KLT_RULE_TYPE_MODIFICATION_AGE, KLT_OP_GT))
                 r->SetValue(1825);
         },
         {"-mtime", "+1825"}},
    };
    KLT_List<KLT_SizeTree *> tree_list(0);
    tree_list.AddItemToTail(root);
    std::printf("  %-26s %10s %10s %10s %10s %8s\n", "search", "finder", "hits", "find", "hits", "speed-up");
    bool all_fast = true, all_beat = true;
    for (const Search &s : searches) {
        std::vector<double> ours;
        size_t hits = 0;
        for (int i = 0; i < 5; ++i) {
            // Command, result report and finder are new in each run, so no hits carry over, and
            // the rules are in place before the clock starts.
            KLT_SearchCommand command(nullptr);
            s.rules(*command.GetSearchRules());
            KLT_SearchReport found;
            KLT_SizeFinder finder(nullptr, nullptr, nullptr);
            auto t0 = Clock::now();
            finder.StartSearch(&report, &tree_list, &command, &found);
            WaitEnd(finder);
            ours.push_back(Since(t0));
            hits = found.GetFilePool()->GetResultCount();
        }
        std::vector<std::string> args{"find", tree};
        args.insert(args.end(), s.find.begin(), s.find.end());
        std::string listed = work + "/find.out";
        std::vector<double> theirs;
        for (int i = 0; i < 5; ++i)
            theirs.push_back(RunProgram(args, listed));
        double a = Median(ours), b = Median(theirs);
        // With 0.1 s for the finder, find must take at least 0.5 s. If find fails, its median is
        // -1 and both goals come out as not met.
        all_fast = all_fast && a * 5 <= b;
        all_beat = all_beat && load + a < b;
        std::printf("  %-26s %8.3f s %10zu %8.3f s %10zu %7.1fx\n", s.what, a, hits, b, CountLines(listed), b / a);
    }
    std::printf("  goals: every search 5x faster than find: %s; load + search faster than find: %s\n",
                all_fast ? "met" : "NOT met", all_beat ? "met" : "NOT met");

    // ---- batch of 10 categories ----
    KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    classifier.Init();
    classifier.DoClassify(&report, KLT_CLS_FILE_TYPE, 0, nullptr, nullptr);
    KLT_SearchRuleSet set(nullptr);
    auto *hash = classifier.GetCatHash();
    // Takes the first ten categories in bucket order, not the largest ten. Both loops test the
    // count so that the walk stops in the middle of a bucket, and an empty bucket gives a null
    // head. Fewer categories simply make a smaller set, and the printed count shows it.
    for (KLT_U32 b = 0; b < hash->BucketCount() && set.Count() < 10; ++b)
        for (auto *it = hash->GetBucket(b) ? hash->GetBucket(b)->GetHead() : nullptr; it && set.Count() < 10;
             it = it->next) {
            // The rule is made in a temporary list and handed to the set before that list goes out
            // of scope.
            KLT_SearchRuleList list(nullptr);
            KLT_SearchRule *rule = nullptr;
            if (VRM_AddCategoryRule(&list, &factory, KLT_CLS_FILE_TYPE, it->GetValue()->name, nullptr, &rule) && rule)
                set.AddRuleList(it->GetValue()->name, &factory, rule);
        }
    std::string out = work + "/batch";
    fs::create_directories(out);
    // The batch, and its ten filter passes and ten exports run alone: medians of three.
    std::vector<double> batches, filters, exports;
    bool batch_ok = true;
    for (int round = 0; round < 3; ++round) {
        KLT_SizeBatchReporter batch(&config, nullptr, nullptr);
        auto t0 = Clock::now();
        batch.SaveReports(&report, 0, 0, &set, out.c_str());
        WaitEnd(batch);
        batches.push_back(Since(t0));
        // One round that ends with a status other than 1 marks the whole batch as FAILED in the
        // output.
        batch_ok = batch_ok && batch.GetProcessStatus() == 1;
        batch.StopAll();
        double filter_sum = 0, export_sum = 0;
        for (auto *it = set.GetHead(); it; it = it->next) {
            KLT_SizeFilter filter(nullptr, nullptr, nullptr);
            auto f0 = Clock::now();
            // The filter has to finish before the export below starts, because the export reads
            // the marks this pass leaves in the tree.
            filter.SetFilter(report.GetUserList(), root, it->GetValue());
            WaitEnd(filter);
            filter_sum += Since(f0);
            filter.StopProcess();
            KLT_SizeReporter reporter(&config, nullptr, nullptr);
            reporter.SetFilterActive(1);
            reporter.SetExportLevels(3);
            reporter.SetExportPerLevel(10);
            // The exports all write this one name, so the output directory does not grow with the
            // rounds.
            std::string file = out + "/alone.html";
            auto e0 = Clock::now();
            reporter.StartExport(&report, 0, 5, file.c_str());
            WaitEnd(reporter);
            export_sum += Since(e0);
        }
        filters.push_back(filter_sum);
        exports.push_back(export_sum);
    }
    double batch_time = Median(batches), filter_time = Median(filters), export_time = Median(exports);
    // What the batch took beyond its parts: 2.0 s less 1.2 s of filter and 0.7 s of export leaves
    // 0.1 s, or 5%. The three medians may come from different rounds, so the difference can fall
    // below zero and is held at 0.
    double waiting = std::max(0.0, batch_time - filter_time - export_time);
    std::printf("  batch of %u categories (HTML, level 0): %.3f s%s; filter %.3f s, export %.3f s, waiting %.3f s"
                " (%.1f%%; goal <= 10%%: %s)\n",
                set.Count(), batch_time, batch_ok ? "" : " FAILED", filter_time, export_time, waiting,
                batch_time > 0 ? waiting / batch_time * 100 : 0.0, waiting <= batch_time * 0.1 ? "met" : "NOT met");

    struct rusage usage {};
    // RUSAGE_SELF leaves out child processes, so neither the child that read the tree nor find is
    // counted. Linux gives ru_maxrss in kilobytes, hence the division by 1024.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak memory (report loaded, searches, batch): %.1f MB\n", usage.ru_maxrss / 1024.0);
    fs::remove_all(work);
    return 0;
}
