// Report files made elsewhere: trees written by hand with valid checksums must fail cleanly or
// load with counters that agree with their entries; what a load refuses is never saved.
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeExport.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "crafted-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const char *name) const { return (fs::path(path) / name).string(); }
    std::string path;
};

void PutVar(std::string &out, KLT_U64 v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// The raw tree section, written entry by entry: node headers and entries in the file's
// order (a directory's entry, its node, then its entries).
class TreeStream
{
public:
    struct Node
    {
        KLT_U32 id = 0, fileCount = 0, totalDirs = 0, totalFiles = 0;
        KLT_U64 totalSpace = 0;
        KLT_U32 items = 0;
    };
    void AddNode(const Node &n)
    {
        for (KLT_U64 v : {KLT_U64(n.id), KLT_U64(0), KLT_U64(n.fileCount), KLT_U64(n.totalDirs),
                          KLT_U64(n.totalFiles), n.totalSpace, KLT_U64(0), KLT_U64(0), KLT_U64(0), KLT_U64(0),
                          KLT_U64(n.items)})
            PutVar(raw, v);
    }
    // Times all equal, size on disk the standard one.
    void AddEntry(bool dir, const std::string &name, KLT_U64 size, KLT_U32 owner = KLT_NO_ID)
    {
        raw.push_back(static_cast<char>((dir ? 1 : 0) | 4 | 8 | 16));
        PutVar(raw, name.size());
        raw += name;
        PutVar(raw, size);
        PutVar(raw, 0); // seconds (zigzag difference)
        PutVar(raw, 0); // 100-ns rest
        PutVar(raw, KLT_U64(owner) + 1 > 0xFFFFFFFFull ? 0 : owner + 1);
        PutVar(raw, 0); // attributes
        PutVar(raw, 1); // hard links
    }
    std::string raw;
};

// A report file: the sections before the tree from a real report (one user, id 0), then the
// given tree, compressed, with its checksum.
std::string MakeFile(const std::string &raw_tree)
{
    KLT_SizeReport source(nullptr, nullptr, nullptr);
    source.SetHostName("elsewhere");
    KLT_UserInfo *user = nullptr;
    source.GetUserList()->AddUser("alice", &user);
    std::string image;
    EXPECT_EQ(source.SaveToBuffer(&image, nullptr), 1);
    // File header 32 bytes, then three plain sections (32-byte header + payload each).
    size_t at = 32;
    for (int i = 0; i < 3; ++i) {
        KLT_U64 stored = 0;
        std::memcpy(&stored, image.data() + at + 8, 8);
        at += 32 + stored;
    }
    image.resize(at);
    std::string packed(ZSTD_compressBound(raw_tree.size()), '\0');
    size_t n = ZSTD_compress(packed.data(), packed.size(), raw_tree.data(), raw_tree.size(), 1);
    EXPECT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    auto put32 = [&](KLT_U32 v) { image.append(reinterpret_cast<const char *>(&v), 4); };
    auto put64 = [&](KLT_U64 v) { image.append(reinterpret_cast<const char *>(&v), 8); };
    put32(4);
    put32(1);
    put64(packed.size());
    put64(raw_tree.size());
    put64(XXH64(packed.data(), packed.size(), 0));
    return image + packed;
}

// Counts the files that a load decodes.
class FileCounter : public KLT_ProgressObj
{
public:
    KLT_U32 GetProgress() override { return 0; }
    void SetProgress(KLT_U32) override {}
    KLT_U32 GetProcessStatus() override { return KLT_PROCESS_RUNNING; }
    const char *GetStatusString() override { return ""; }
    void AddProgressFiles() override { ++files; }
    KLT_U64 files = 0;
};

std::string RandomName(std::mt19937 &rng, size_t length)
{
    std::uniform_int_distribution<int> pick('a', 'z');
    std::string name(length, 'a');
    for (char &c : name)
        c = static_cast<char>(pick(rng));
    return name;
}

TEST(CraftedReportFile, DepthIsLimitedAndPathsAreNot)
{
    // The tree keeps names: a full path of any length loads; more than 4096 levels do not.
    struct Case
    {
        const char *name;
        int levels;
        size_t nameLength;
        bool loads;
    };
    const Case cases[] = {
        {"4094 levels of 4095-byte names", 4094, 4095, true},
        {"three levels of 1500 bytes", 3, 1500, true},
        {"40 levels of 200 bytes", 40, 200, true},
        {"a full path of 4097 bytes", 2, 2048, true},
        {"5000 levels of one byte", 5000, 1, false},
    };
    std::mt19937 rng(7);
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeStream t;
        t.AddNode({0, 0, static_cast<KLT_U32>(c.levels), 0, 0, 1});
        for (int level = 0; level < c.levels; ++level) {
            std::string name = RandomName(rng, c.nameLength);
            if (level == 0)
                name = "/" + name.substr(1);
            t.AddEntry(true, name, 0);
            t.AddNode({static_cast<KLT_U32>(level + 1), 0, static_cast<KLT_U32>(c.levels - level - 1), 0, 0,
                       level + 1 < c.levels ? 1u : 0u});
        }
        std::string path = dir.File("deep.msr");
        std::ofstream(path, std::ios::binary) << MakeFile(t.raw);
        KLT_ReportCapture capture;
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_U32 error = 0;
        EXPECT_EQ(report.Load(path.c_str(), 1, nullptr, &error), c.loads ? 1 : 0);
        if (c.loads) {
            EXPECT_EQ(report.GetSizeTree()->GetTotalDirs(), static_cast<KLT_U32>(c.levels));
        } else {
            EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
            EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "tree too deep"), 1u);
            EXPECT_EQ(report.GetSizeTree()->GetFirstItem(), nullptr) << "nothing of it stays";
        }
    }
}

// A directory's space above its files', files counted twice, totals on the wrong node: the
// entries win.
TEST(CraftedReportFile, CountersThatContradictTheEntriesAreRecomputed)
{
    TreeStream t;
    t.AddNode({0, 7, 9, 99, 5000, 1}); // root: counts and space all wrong
    t.AddEntry(true, "/data", 900000);  // the directory entry claims more than its files
    t.AddNode({1, 4, 0, 8, 300, 3});    // files counted twice
    t.AddEntry(false, "a", 100, 0);
    t.AddEntry(false, "b", 100);
    t.AddEntry(true, "sub", 50);
    t.AddNode({2, 0, 0, 0, 0, 1});
    t.AddEntry(false, "c", 25, 0);
    TempDir dir;
    std::string path = dir.File("counts.msr");
    std::ofstream(path, std::ios::binary) << MakeFile(t.raw);
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    ASSERT_EQ(report.Load(path.c_str(), 1, nullptr, nullptr), 1);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTree *data = nullptr, *sub = nullptr;
    ASSERT_EQ(root->GetDirectory("/data", &data), 1);
    ASSERT_EQ(data->GetDirectory("sub", &sub), 1);
    struct Expect
    {
        KLT_SizeTree *node;
        KLT_U32 own, files, dirs;
        KLT_U64 space;
    };
    for (const Expect &e : {Expect{root, 0, 3, 2, 225}, Expect{data, 2, 3, 1, 225}, Expect{sub, 1, 1, 0, 25}}) {
        EXPECT_EQ(e.node->GetFileCount(), e.own);
        EXPECT_EQ(e.node->GetTotalFiles(), e.files);
        EXPECT_EQ(e.node->GetTotalDirs(), e.dirs);
        EXPECT_EQ(e.node->GetTotalSpace(), e.space);
        if (e.node->GetOwnItem()) {
            EXPECT_EQ(e.node->GetOwnItem()->GetSize(), e.space);
        }
    }
    // Saved again, the same counters come back.
    std::string again = dir.File("again.msr");
    ASSERT_EQ(report.Save(again.c_str(), nullptr, nullptr, nullptr), 1);
    KLT_SizeReport reloaded(nullptr, nullptr, nullptr);
    ASSERT_EQ(reloaded.Load(again.c_str(), 1, nullptr, nullptr), 1);
    EXPECT_EQ(reloaded.GetSizeTree()->GetTotalSpace(), 225u);
    EXPECT_EQ(reloaded.GetSizeTree()->GetTotalFiles(), 3u);
}

TEST(CraftedReportFile, OwnersMissingFromTheUserListAreRefused)
{
    TreeStream t;
    t.AddNode({0, 1, 0, 1, 10, 1});
    t.AddEntry(false, "/x", 10, 5); // the list holds user 0 only
    TempDir dir;
    std::string path = dir.File("owner.msr");
    std::ofstream(path, std::ios::binary) << MakeFile(t.raw);
    KLT_ReportCapture capture;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    EXPECT_EQ(report.Load(path.c_str(), 1, nullptr, &error), 0);
    EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "owner not in the user list"), 1u);
}

// Two directories with one id (or a directory with the root's id 0) make lookups by id name
// either: a load and a check refuse the tree.
TEST(CraftedReportFile, RepeatedTreeIdsAreRefused)
{
    struct Case
    {
        const char *name;
        KLT_U32 first, second, nested;
        bool loads;
    };
    const Case cases[] = {
        {"unique ids", 1, 2, 3, true},
        {"two siblings", 4, 4, 5, false},
        {"a directory and its child", 4, 5, 5, false},
        {"the root's id below it", 1, 0, 2, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeStream t;
        t.AddNode({0, 0, 3, 1, 10, 2});
        t.AddEntry(true, "/a", 10);
        t.AddNode({c.first, 1, 0, 1, 10, 1});
        t.AddEntry(false, "x", 10);
        t.AddEntry(true, "/b", 0);
        t.AddNode({c.second, 0, 1, 0, 0, 1});
        t.AddEntry(true, "c", 0);
        t.AddNode({c.nested, 0, 0, 0, 0, 0});
        std::string path = dir.File("ids.msr");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << MakeFile(t.raw);
        KLT_ReportCapture capture;
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_U32 error = 0;
        EXPECT_EQ(report.Load(path.c_str(), 1, nullptr, &error), c.loads ? 1 : 0);
        KLT_SizeReport checked(nullptr, nullptr, nullptr);
        std::string why;
        EXPECT_EQ(checked.Check(path.c_str(), 100, nullptr, nullptr, &why), c.loads ? 1 : 0);
        if (c.loads)
            continue;
        const std::string repeated = "repeated tree id " + std::to_string(c.second == 0 ? 0 : c.second == c.first ? c.first : c.nested);
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
        EXPECT_EQ(report.GetLoadError().Text(), "damaged size tree (" + repeated + ")");
        EXPECT_EQ(why, repeated);
        EXPECT_EQ(report.GetSizeTree()->GetFirstItem(), nullptr);
    }
}

// What a loaded tree must be, whatever the file held: one node per id and counters that agree
// with the entries. Empty when it is; else the first fault found.
std::string TreeFault(const KLT_SizeReport &report)
{
    std::set<KLT_U32> ids;
    struct Sums
    {
        KLT_U64 files = 0, dirs = 0, space = 0;
    };
    // Post-order over an explicit stack: each node's sums checked when its entries are done.
    struct Frame
    {
        const KLT_SizeTree *node;
        const tagKLT_SIZE_LIST_ITEM *next;
        Sums sums;
    };
    std::vector<Frame> stack{{report.GetSizeTree(), report.GetSizeTree()->GetFirstItem(), {}}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (!top.next) {
            const Frame done = top;
            stack.pop_back();
            if (!ids.insert(done.node->GetTreeId()).second)
                return "repeated tree id " + std::to_string(done.node->GetTreeId());
            if (done.node->GetTotalFiles() != done.sums.files || done.node->GetTotalDirs() != done.sums.dirs)
                return "counts of node " + std::to_string(done.node->GetTreeId());
            if (!stack.empty()) {
                stack.back().sums.files += done.sums.files;
                stack.back().sums.dirs += done.sums.dirs + 1;
                stack.back().sums.space += done.node->GetTotalSpace();
            }
            continue;
        }
        const tagKLT_SIZE_LIST_ITEM *it = top.next;
        top.next = it->GetNext();
        if (const KLT_SizeTree *sub = it->GetSubTree()) {
            stack.push_back({sub, sub->GetFirstItem(), {}});
        } else if (!it->IsExtraLink()) {
            ++top.sums.files;
            top.sums.space += it->GetSize();
        }
    }
    return {};
}

// Mutations of every byte of a small tree section, each made into a file with valid checksums
// (as a crafted file would be): each is refused, or loads as a tree that holds together and
// saves to a file that loads to the same report.
TEST(CraftedReportFile, HostileTreesWithValidChecksumsLoadConsistentOrNotAtAll)
{
    TreeStream t;
    t.AddNode({0, 0, 5, 3, 60, 2});
    t.AddEntry(true, "/in", 40);
    t.AddNode({1, 1, 2, 3, 40, 3});
    t.AddEntry(false, "f", 10, 0);
    t.AddEntry(true, "d1", 20);
    t.AddNode({2, 2, 0, 2, 20, 2});
    t.AddEntry(false, "g", 10);
    t.AddEntry(false, "h", 10, 0);
    t.AddEntry(true, "d2", 10);
    t.AddNode({3, 0, 0, 0, 0, 0});
    t.AddEntry(true, "/other", 20);
    t.AddNode({5, 2, 0, 2, 20, 2});
    t.AddEntry(false, "k", 10);
    t.AddEntry(false, "l", 10);
    KLT_ReportCapture quiet;
    size_t loaded = 0;
    for (size_t pos = 0; pos < t.raw.size(); ++pos) {
        const unsigned char byte = static_cast<unsigned char>(t.raw[pos]);
        for (unsigned value : {0u, 1u, 2u, 3u, 5u, 0x7Fu, 0x80u, byte ^ 1u, byte + 1u}) {
            std::string raw = t.raw;
            raw[pos] = static_cast<char>(value);
            if (raw == t.raw)
                continue;
            const std::string file = MakeFile(raw);
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            if (!report.LoadFromBuffer(file.data(), file.size(), 1, nullptr))
                continue;
            ++loaded;
            const std::string trace = "byte " + std::to_string(pos) + " set to " + std::to_string(value);
            EXPECT_EQ(TreeFault(report), "") << trace;
            std::string again;
            ASSERT_EQ(report.SaveToBuffer(&again, nullptr), 1) << trace;
            KLT_SizeReport copy(nullptr, nullptr, nullptr);
            ASSERT_EQ(copy.LoadFromBuffer(again.data(), again.size(), 1, nullptr), 1) << trace;
            EXPECT_TRUE(copy.IsSameContent(report)) << trace;
        }
    }
    EXPECT_GT(loaded, 0u) << "some mutations make trees that load";
}

TEST(CraftedReportFile, AFifoUnderAReportNameFailsWithoutWaiting)
{
    TempDir dir;
    std::string path = dir.File("x.msr");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    KLT_ReportCapture capture;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    EXPECT_EQ(report.Load(path.c_str(), 1, nullptr, &error), 0);
    EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
}

// Save refuses, with no file left, every tree that a load would refuse.
TEST(CraftedReportFile, SaveRefusesWhatLoadRefuses)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> path; // names from the top entry down; the last is a file
        KLT_U32 owner;
        const char *why;
        bool twice = false; // the file is added twice
    };
    const Case cases[] = {
        {"a 4096-byte name", {"/in", std::string(4096, 'n')}, KLT_NO_ID, "entry name length"},
        {"an empty name", {"/in", ""}, KLT_NO_ID, "entry name length"},
        {"an owner not in the list", {"/in", "f"}, 3, "owner not in the user list"},
        {"a name with a slash", {"/in", "sub", "a/b"}, KLT_NO_ID, "entry name holds \"/\""},
        {"a directory named ..", {"/in", "..", "f"}, KLT_NO_ID, "entry name \".\" or \"..\""},
        {"a name twice in a directory", {"/in", "same"}, KLT_NO_ID, "entry name repeats in its directory", true},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_SizeTree *node = report.GetSizeTree();
        KLT_SizeTreeWriter w(node);
        for (size_t i = 0; i + 1 < c.path.size(); ++i)
            node = w.AddDirectory(node, c.path[i].data(), c.path[i].size(), {});
        KLT_SizeEntryInfo info;
        info.ownerId = c.owner;
        ASSERT_NE(w.AddFile(node, c.path.back().data(), c.path.back().size(), info, 1), nullptr);
        if (c.twice) {
            ASSERT_NE(w.AddFile(node, c.path.back().data(), c.path.back().size(), info, 1), nullptr);
        }
        std::string path = dir.File("refused.msr");
        KLT_ReportCapture capture;
        KLT_U32 error = 0;
        EXPECT_EQ(report.Save(path.c_str(), nullptr, nullptr, &error), 0);
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, c.why), 1u);
        EXPECT_TRUE(fs::is_empty(dir.path)) << "no file, no temporary file";
    }
    // Names of the user list and the inputs have the same limit.
    for (int which = 0; which < 2; ++which) {
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        const std::string longer(4096, 'u');
        if (which == 0)
            report.GetUserList()->AddUser(longer.c_str(), nullptr);
        else
            report.GetInputs()->AddItemToTail(0u, longer.c_str());
        KLT_ReportCapture capture;
        KLT_U32 error = 0;
        EXPECT_EQ(report.Save(dir.File("names.msr").c_str(), nullptr, nullptr, &error), 0) << which;
        EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, which == 0 ? "user name length" : "input name length"), 1u);
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
    // A name with a zero byte never enters a tree, so it cannot be cut on the way to a file.
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTreeWriter w(report.GetSizeTree());
    KLT_SizeTree *in = w.AddDirectory(report.GetSizeTree(), "/in", 3, {});
    EXPECT_EQ(w.AddFile(in, "a\0b", 3, {}, 1), nullptr);
    EXPECT_EQ(w.AddDirectory(in, "c\0", 2, {}), nullptr);
    EXPECT_EQ(in->GetItemCount(), 0u);
}

// The export walk keeps one path: a tree as deep and long as a report file allows exports
// its rows with every full path.
TEST(CraftedReportFile, DeepTreesExportWithFullPaths)
{
    VRM_Config config;
    KLT_SizeReport report(&config, nullptr, nullptr);
    KLT_SizeTree *node = report.GetSizeTree();
    KLT_SizeTreeWriter w(node);
    std::string expected = "/";
    node = w.AddDirectory(node, "/", 1, {});
    for (int level = 0; level < 2000; ++level) {
        node = w.AddDirectory(node, "d", 1, {});
        expected += level ? "/d" : "d";
    }
    KLT_SizeEntryInfo info;
    info.size = 7;
    w.AddFile(node, "f", 1, info, 7);
    expected += "/f";
    TempDir dir;
    std::string path = dir.File("deep.csv");
    KLT_SizeExportOptions options;
    options.config = &config;
    options.format = 2;
    ASSERT_EQ(KLT_ExportSizeReport(&report, path.c_str(), options, nullptr), 1);
    std::ifstream in(path, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    EXPECT_EQ(last.substr(0, last.find(',', 10) + 1), "2002,FILE," + expected + ",");
}

} // namespace

// A check reads the file as a full load does, refusing what a load refuses, but builds no tree;
// it refuses a tree of more entries than allowed.
TEST(CraftedReportFile, CheckRefusesWhatLoadRefusesAndCountsEntries)
{
    TempDir dir;
    struct Case
    {
        const char *name = "";
        TreeStream tree;
        bool loads = false;
    };
    std::vector<Case> cases(3);
    cases[0].name = "two files in a directory";
    cases[0].tree.AddNode({0, 0, 1, 2, 30, 1});
    cases[0].tree.AddEntry(true, "/d", 30);
    cases[0].tree.AddNode({1, 2, 0, 2, 30, 2});
    cases[0].tree.AddEntry(false, "a", 10);
    cases[0].tree.AddEntry(false, "b", 20);
    cases[0].loads = true;
    cases[1].name = "an owner missing from the user list";
    cases[1].tree.AddNode({0, 1, 0, 1, 10, 1});
    cases[1].tree.AddEntry(false, "/x", 10, 5);
    cases[2].name = "an entry missing";
    cases[2].tree.AddNode({0, 0, 0, 2, 30, 2});
    cases[2].tree.AddEntry(false, "/a", 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("check.msr");
        std::ofstream(path, std::ios::binary) << MakeFile(c.tree.raw);
        KLT_ReportCapture capture;
        KLT_SizeReport loaded(nullptr, nullptr, nullptr), checked(nullptr, nullptr, nullptr);
        KLT_U32 error = 0, check_error = 0;
        KLT_U64 entries = 0;
        EXPECT_EQ(loaded.Load(path.c_str(), 1, nullptr, &error), c.loads ? 1 : 0);
        EXPECT_EQ(checked.Check(path.c_str(), 100, &entries, &check_error), c.loads ? 1 : 0);
        EXPECT_EQ(check_error, error);
        EXPECT_EQ(checked.GetSizeTree()->GetFirstItem(), nullptr);
        if (c.loads) {
            EXPECT_EQ(entries, 3u);
            EXPECT_STREQ(checked.GetHostName(), "elsewhere");
            EXPECT_EQ(checked.Check(path.c_str(), 2, &entries, &check_error), 0);
            EXPECT_EQ(check_error, KLT_ERR_INVALID_REPORT);
        }
    }
}

// Before a load builds anything it reckons what the tree will take from the record's counts
// and the tree section's length: never less than the tree then takes, so a load held to exactly
// the estimate goes through, and one byte less is refused before a single entry is made.
TEST(CraftedReportFile, TheMemoryEstimateBoundsTheTreeAndIsCheckedFirst)
{
    struct Case
    {
        const char *name;
        std::function<void(KLT_SizeTreeWriter &, KLT_SizeTree *, KLT_U32 *, KLT_U32 *)> fill;
        KLT_U32 claimedFiles = 0; // 0: the files the tree holds
    };
    // Names of one directory differ: as many directories as the names of that length need.
    auto files_of = [](int count, size_t name_length, bool facts) {
        return [=](KLT_SizeTreeWriter &w, KLT_SizeTree *root, KLT_U32 *dirs, KLT_U32 *files) {
            const int per_directory = name_length >= 4 ? count : static_cast<int>(std::pow(26, name_length));
            KLT_SizeTree *d = nullptr;
            for (int i = 0; i < count; ++i) {
                if (i % per_directory == 0) {
                    const std::string input = "/d" + std::to_string(i / per_directory);
                    d = w.AddDirectory(root, input.c_str(), input.size(), {});
                    ++*dirs;
                }
                std::string name(name_length, 'a');
                for (int n = i % per_directory, at = 0; n > 0; n /= 26)
                    name[at++] = static_cast<char>('a' + n % 26);
                KLT_SizeEntryInfo info;
                if (facts) {
                    info.size = 1000 + i;
                    info.sizeOnDisk = 12345;
                    info.modificationTime = 132000000000000000ull + i;
                    info.creationTime = info.modificationTime - 77777;
                    info.accessTime = info.modificationTime + 55555;
                }
                w.AddFile(d, name.c_str(), name.size(), info, info.size);
                ++*files;
            }
        };
    };
    const Case cases[] = {
        {"100,000 files of one-byte names, no facts", files_of(100000, 1, false)},
        {"300 files of 4095-byte names with every fact", files_of(300, 4095, true)},
        {"4,000 nested directories",
         [](KLT_SizeTreeWriter &w, KLT_SizeTree *root, KLT_U32 *dirs, KLT_U32 *) {
             KLT_SizeTree *d = root;
             for (int i = 0; i < 4000; ++i, ++*dirs)
                 d = w.AddDirectory(d, i ? "n" : "/n", i ? 1 : 2, {});
         }},
        {"20,000 empty directories",
         [](KLT_SizeTreeWriter &w, KLT_SizeTree *root, KLT_U32 *dirs, KLT_U32 *) {
             for (int i = 0; i < 20000; ++i, ++*dirs)
                 w.AddDirectory(root, "/e", 2, {});
         }},
        {"a record that counts more files than the tree keeps", files_of(5000, 8, true), 40000000},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("estimate.msr");
        KLT_U32 dirs = 0, files = 0;
        {
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            {
                KLT_SizeTreeWriter w(report.GetSizeTree());
                c.fill(w, report.GetSizeTree(), &dirs, &files);
            }
            report.SetTotalDirs(dirs);
            report.SetTotalFiles(c.claimedFiles ? c.claimedFiles : files);
            KLT_U32 error = 0;
            ASSERT_EQ(report.Save(path.c_str(), nullptr, nullptr, &error), 1);
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_U64 estimate = 0;
        KLT_U32 error = 0;
        ASSERT_EQ(report.Measure(fd, &estimate, &error), 1);
        EXPECT_EQ(report.GetTotalDirs(), dirs) << "the record is read";
        EXPECT_EQ(report.GetSizeTree()->GetFirstItem(), nullptr) << "the tree is not";

        FileCounter counted;
        ASSERT_EQ(report.Load(fd, 1, &counted, &error, estimate), 1);
        EXPECT_EQ(counted.files, files);
        EXPECT_LE(report.GetTreeMemory(), estimate);
        if (!c.claimedFiles) {
            EXPECT_LE(estimate, 2 * report.GetTreeMemory() + (2u << 20)) << "not far above either";
        }

        KLT_ReportCapture capture;
        FileCounter refused;
        EXPECT_EQ(report.Load(fd, 1, &refused, &error, estimate - 1), 0);
        EXPECT_EQ(error, KLT_ERR_REPORT_TOO_LARGE);
        EXPECT_EQ(refused.files, 0u) << "refused before any entry";
        EXPECT_EQ(report.GetTreeMemory(), 0u);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "more than the limit of"), 1u);
        ::close(fd);
    }
}

// A record that counts fewer entries than its tree holds passes the estimate; the load then
// stops as soon as the tree takes more than the limit, not after it was built.
TEST(CraftedReportFile, ATreeLargerThanItsRecordClaimsIsStoppedAtTheLimit)
{
    TreeStream t;
    constexpr KLT_U32 kFiles = 100000;
    t.AddNode({0, 0, 1, kFiles, 0, 1});
    t.AddEntry(true, "/d", 0);
    t.AddNode({1, kFiles, 0, kFiles, 0, kFiles});
    for (KLT_U32 i = 0; i < kFiles; ++i)
        t.AddEntry(false, "f" + std::to_string(i), 0);
    TempDir dir;
    std::string path = dir.File("liar.msr");
    std::ofstream(path, std::ios::binary) << MakeFile(t.raw); // its record counts nothing
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U64 estimate = 0;
    KLT_U32 error = 0;
    ASSERT_EQ(report.Measure(fd, &estimate, &error), 1);
    const KLT_U64 limit = estimate + (256u << 10);
    KLT_ReportCapture capture;
    FileCounter counted;
    EXPECT_EQ(report.Load(fd, 1, &counted, &error, limit), 0);
    EXPECT_EQ(error, KLT_ERR_REPORT_TOO_LARGE);
    EXPECT_GT(counted.files, 0u);
    EXPECT_LT(counted.files, kFiles) << "stopped on the way";
    EXPECT_EQ(report.GetTreeMemory(), 0u);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "more than its record counts"), 1u);
    // Within a limit that holds it, it loads whole.
    EXPECT_EQ(report.Load(fd, 1, nullptr, &error, 256u << 20), 1);
    EXPECT_EQ(report.GetSizeTree()->GetTotalFiles(), kFiles);
    ::close(fd);
}

// Every load of the process that is given no limit of its own is held to the budget: from a
// path, from a buffer and from the object that the command protocol carries.
TEST(CraftedReportFile, LoadsWithoutALimitOfTheirOwnAreHeldToTheBudget)
{
    EXPECT_GE(KLT_SizeReport::GetMemoryBudget(), KLT_U64(64) << 20) << "the default: half of the memory";
    KLT_SizeReport source(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(source.GetSizeTree());
        KLT_SizeTree *d = w.AddDirectory(source.GetSizeTree(), "/d", 2, {});
        for (int i = 0; i < 50000; ++i) {
            std::string name = "file" + std::to_string(i);
            w.AddFile(d, name.c_str(), name.size(), {}, 0);
        }
    }
    source.SetTotalDirs(1);
    source.SetTotalFiles(50000);
    TempDir dir;
    std::string path = dir.File("budget.msr"), image;
    KLT_U32 error = 0;
    ASSERT_EQ(source.Save(path.c_str(), nullptr, nullptr, &error), 1);
    ASSERT_EQ(source.SaveToBuffer(&image, &error), 1);
    KLT_ConfigObj object("ReportObj");
    ASSERT_EQ(source.Save(&object, nullptr), 1);
    for (KLT_U64 budget : {KLT_U64(2) << 20, KLT_U64(0)}) {
        SCOPED_TRACE(budget);
        KLT_SizeReport::SetMemoryBudget(budget); // 0: back to the default
        const int loads = budget ? 0 : 1;
        KLT_ReportCapture capture;
        KLT_SizeReport a(nullptr, nullptr, nullptr), b(nullptr, nullptr, nullptr), c(nullptr, nullptr, nullptr);
        EXPECT_EQ(a.Load(path.c_str(), 1, nullptr, &error), loads);
        EXPECT_EQ(error, budget ? KLT_ERR_REPORT_TOO_LARGE : 0u);
        EXPECT_EQ(b.LoadFromBuffer(image.data(), image.size(), 1, &error), loads);
        EXPECT_EQ(c.Load(&object), loads);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "more than the limit of 2.0 MiB"), budget ? 3u : 0u);
        // The record and the users alone take next to nothing.
        EXPECT_EQ(a.Load(path.c_str(), 0, nullptr, &error), 1);
    }
}

// Names below the inputs are names within their directory: one that is empty, "." or "..",
// holds "/" or repeats in its directory would make the joined path name another place, so a
// load and a check refuse the report with the reason. The same names elsewhere are fine.
TEST(CraftedReportFile, NamesThatWouldNameAnotherPlaceAreRefused)
{
    struct Entry
    {
        bool dir;
        std::string name;
        std::vector<Entry> below;
    };
    struct Case
    {
        const char *name;
        std::vector<Entry> inside; // the entries of the input "/h"
        const char *why;           // null: loads
    };
    const Case cases[] = {
        {"a name that climbs", {{false, "../../../etc/passwd", {}}}, "entry name holds \"/\""},
        {"a name with a slash", {{false, "a/b", {}}}, "entry name holds \"/\""},
        {"a name twice", {{false, "same", {}}, {false, "same", {}}}, "entry name repeats in its directory"},
        {"a directory and a file of one name", {{true, "x", {}}, {false, "x", {}}},
         "entry name repeats in its directory"},
        {"a directory named ..", {{true, "..", {{false, "f", {}}}}}, "entry name \".\" or \"..\""},
        {"a file named .", {{false, ".", {}}}, "entry name \".\" or \"..\""},
        {"a name again after a sub-directory", {{false, "a", {}}, {true, "sub", {{false, "z", {}}}}, {false, "a", {}}},
         "entry name repeats in its directory"},
        {"a name twice deeper down", {{true, "sub", {{false, "z", {}}, {false, "z", {}}}}},
         "entry name repeats in its directory"},
        {"the same names in different directories",
         {{false, "a", {}}, {true, "sub", {{false, "a", {}}, {false, "b", {}}}}, {false, "b", {}}, {false, "..a", {}}},
         nullptr},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeStream t;
        KLT_U32 next_id = 1;
        // Counters are not checked against the entries here: the load recomputes them.
        std::function<void(const std::vector<Entry> &)> put = [&](const std::vector<Entry> &entries) {
            for (const Entry &e : entries) {
                t.AddEntry(e.dir, e.name, 0);
                if (e.dir) {
                    t.AddNode({next_id++, 0, 0, 0, 0, static_cast<KLT_U32>(e.below.size())});
                    put(e.below);
                }
            }
        };
        t.AddNode({0, 0, 0, 0, 0, 1});
        t.AddEntry(true, "/h", 0);
        t.AddNode({next_id++, 0, 0, 0, 0, static_cast<KLT_U32>(c.inside.size())});
        put(c.inside);
        std::string path = dir.File("names.msr");
        std::ofstream(path, std::ios::binary) << MakeFile(t.raw);
        KLT_ReportCapture capture;
        KLT_SizeReport loaded(nullptr, nullptr, nullptr), checked(nullptr, nullptr, nullptr);
        KLT_U32 error = 0, check_error = 0;
        KLT_U64 entries = 0;
        EXPECT_EQ(loaded.Load(path.c_str(), 1, nullptr, &error), c.why ? 0 : 1);
        EXPECT_EQ(checked.Check(path.c_str(), 100, &entries, &check_error), c.why ? 0 : 1);
        if (c.why) {
            EXPECT_EQ(error, KLT_ERR_INVALID_REPORT);
            EXPECT_EQ(check_error, KLT_ERR_INVALID_REPORT);
            EXPECT_EQ(capture.Count(KLT_LOG_ERROR, c.why), 2u) << "the load and the check say why";
            EXPECT_EQ(loaded.GetSizeTree()->GetFirstItem(), nullptr) << "nothing of it stays";
        }
    }
}
