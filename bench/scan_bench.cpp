// Scans one directory with the scan engine and prints, on one line, what it found and what it
// cost:
//   scan_bench [DIR] [--threads N] [--disk] [--walk-only] [--tree-stats] [--rules]
// DIR defaults to /usr. --rules analyses only the files that usual rules select (extensions, a
// regular expression and a wildcard on the name). --disk counts allocated bytes as the space; --walk-only walks without
// the engine (no size tree); --tree-stats walks the finished tree once more and adds its
// entries, name bytes and bytes per entry (this walk is timed apart from the scan).
#include "KLT_ScanWalker.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeManager.h"

#include <cinttypes>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace {

// A sink that keeps nothing, so the bare walk is timed without the cost of storing entries or
// building a tree.
class NullSink : public KLT_ScanSink
{
public:
    // The sink returns itself only as a non-null pointer; none of its callbacks reads it back.
    void *OnDirectory(unsigned, void *, const KLT_ScanEntry &) override { return this; }
    void OnEntries(unsigned, void *, const KLT_ScanEntry *, size_t) override {}
    void OnError(unsigned, const char *, int, const char *) override {}
    int HasExclusions() override { return 0; }
};

struct TreeStats
{
    // Files and directories found as items of some node; the root is no item, so it is not
    // counted.
    KLT_U64 entries = 0;
    KLT_U64 nameBytes = 0; // names with their terminators
};

// Sums over the tree with an explicit stack, so a deep tree does not use up the call stack. The
// visiting order does not matter for sums. Example: a root holding directory "a", which holds file
// "bc", gives entries = 2 and nameBytes = 2 + 3 = 5. The root must not be null.
TreeStats CountTree(const KLT_SizeTree *root)
{
    TreeStats s;
    std::vector<const KLT_SizeTree *> pending{root};
    while (!pending.empty()) {
        const KLT_SizeTree *node = pending.back();
        pending.pop_back();
        for (const tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->next) {
            ++s.entries;
            s.nameBytes += std::strlen(it->GetName()) + 1;
            if (const KLT_SizeTree *sub = it->GetSubTree())
                pending.push_back(sub);
        }
    }
    return s;
}

// Files of a few extensions, shared libraries by a regular expression, configuration files by
// a wildcard.
void AddUsualRules(KLT_SearchRuleList *list, KLT_SearchRuleFactory *factory)
{
    // All three calls reuse this pointer, and it is read only after AddRule reports success. The
    // casts are unchecked, so each must fit the rule type requested just before it.
    KLT_SearchRule *rule = nullptr;
    if (list->AddRule(factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID))
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("c h cpp py txt md");
    if (list->AddRule(factory, KLT_RULE_TYPE_FILE_NAME, &rule, KLT_NO_ID, KLT_NO_ID)) {
        static_cast<KLT_SearchRuleText *>(rule)->SetOperator(KLT_OP_REGEX);
        // Matches libz.so and libssl.so.1.1, but not libz.so.bak, as only dotted numbers may
        // follow ".so".
        static_cast<KLT_SearchRuleText *>(rule)->SetText("^lib[a-z0-9_+-]+\\.so(\\.\\d+)*$");
    }
    if (list->AddRule(factory, KLT_RULE_TYPE_FILE_NAME, &rule, KLT_NO_ID, KLT_NO_ID)) {
        static_cast<KLT_SearchRuleText *>(rule)->SetOperator(KLT_OP_WILDCARD);
        static_cast<KLT_SearchRuleText *>(rule)->SetText("*.conf");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = "/usr";
    // The library may return 0 here when the number is unknown; the check after the argument loop
    // turns that into 1.
    unsigned threads = std::thread::hardware_concurrency();
    int disk = 0, walk_only = 0, tree_stats = 0, rules = 0;
    for (int i = 1; i < argc; ++i) {
        // Without a value after it, --threads fails this test, falls through to the '-' branch and
        // ends in the usage text.
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--disk"))
            disk = 1;
        else if (!std::strcmp(argv[i], "--walk-only"))
            walk_only = 1;
        else if (!std::strcmp(argv[i], "--tree-stats"))
            tree_stats = 1;
        else if (!std::strcmp(argv[i], "--rules"))
            rules = 1;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [DIR] [--threads N] [--disk] [--walk-only] [--tree-stats] [--rules]\n",
                         argv[0]);
            return 2;
        } else
            dir = argv[i];
    }
    if (threads == 0)
        threads = 1;

    // Only the bare walk uses these options; the engine gets its settings through the command.
    KLT_ScanOptions options;
    options.threads = threads;
    options.wantAllocated = 1;
    options.wantTimes = walk_only ? 0 : 1;
    auto started = std::chrono::steady_clock::now();
    KLT_ScanCounters c;
    // These stay 0 in a bare walk, which still prints them.
    KLT_U64 tree_bytes = 0, tree_files = 0, tree_space = 0;
    double seconds = 0;
    TreeStats stats;
    if (walk_only) {
        NullSink sink;
        KLT_ScanWalker walker(options, &sink);
        walker.Walk(dir, nullptr);
        c = walker.GetCounters();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } else {
        auto engine = std::make_unique<KLT_SizeManager>(nullptr, nullptr, nullptr);
        KLT_SizeCommand command(nullptr);
        command.AddInputDir(dir);
        command.SetMaxScanThreads(threads);
        command.SetDscMode(disk ? 1 : 0);
        KLT_SearchRuleFactory factory(nullptr, 1);
        if (rules)
            AddUsualRules(command.GetSearchRules(), &factory);
        engine->ClearAll();
        engine->ResetAll();
        // StartProcess runs only if Init succeeded. The command must be complete by now, rules
        // included.
        if (!engine->Init(&command) || !engine->StartProcess()) {
            std::fprintf(stderr, "scan_bench: cannot start the scan of %s\n", dir);
            return 1;
        }
        // The figures below are read only after both calls return, so that they describe a
        // finished scan.
        engine->Wait(KLT_INFINITE);
        engine->StopProcess(0);
        c.files = engine->GetTotalFiles();
        c.dirs = engine->GetTotalDirs();
        KLT_ScanCounters walked = engine->GetFileScanner()->GetWalkCounters();
        c.bytes = walked.bytes;
        c.allocated = walked.allocated;
        c.errors = engine->GetProcessLog()->GetErrorCount();
        tree_bytes = engine->GetSizeReport()->GetTreeMemory();
        // Used only inside this block, while the engine is still alive.
        const KLT_SizeTree *root = engine->GetSizeTree();
        tree_files = root->GetTotalFiles();
        tree_space = root->GetTotalSpace();
        // Includes setting up the engine, but neither CountTree nor the engine's destruction.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (tree_stats)
            stats = CountTree(root);
    }
    // On Linux ru_maxrss is in kilobytes and is the peak of the whole process, so CountTree's
    // stack can count towards it.
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("scan_bench: files=%" PRIu64 " dirs=%" PRIu64 " bytes=%" PRIu64 " disk=%" PRIu64 " errors=%" PRIu64
                " seconds=%.3f peak_kb=%ld tree_kb=%" PRIu64 " tree_files=%" PRIu64 " tree_space=%" PRIu64 " threads=%u",
                c.files, c.dirs, c.bytes, c.allocated, c.errors, seconds, ru.ru_maxrss, tree_bytes / 1024, tree_files,
                tree_space, threads);
    // No entries, as after a bare walk, would mean dividing by zero. Example: 120,000 tree bytes,
    // 1,000 entries and 20,000 name bytes give 120.0 and 100.0; the second figure relies on the
    // tree memory including the names.
    if (tree_stats && stats.entries)
        std::printf(" entries=%" PRIu64 " name_bytes=%" PRIu64 " bytes_per_entry=%.1f bytes_per_entry_without_names=%.1f",
                    stats.entries, stats.nameBytes, double(tree_bytes) / double(stats.entries),
                    double(tree_bytes - stats.nameBytes) / double(stats.entries));
    std::printf("\n");
    return 0;
}
