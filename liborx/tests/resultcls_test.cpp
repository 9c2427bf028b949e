// Displays and classifiers of finished search and preview results, over a real tree: a scan,
// a search of the scanned report and a compression preview of the same files. The classifiers
// must give the size classifier's categories for the same files in every mode; the displays
// keep to their maximum and filters; stops end the threads.
#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_FileUser.h"
#include "KLT_PZipClassifier.h"
#include "KLT_PZipDisplay.h"
#include "KLT_PZipManager.h"
#include "KLT_RuleTime.h"
#include "KLT_SearchClassifier.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchDisplay.h"
#include "KLT_SearchReport.h"
#include "KLT_SizeFinder.h"
#include "KLT_SizeManager.h"
#include "KLT_Time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Categories = std::map<std::string, std::pair<KLT_U32, KLT_U64>>; // name -> files, bytes

// Waits until the object's thread has ended (its final status set); that status.
template <class T> KLT_U32 WaitDone(T &object)
{
    // A timeout is a non-fatal failure, so the status is still read and returned. Callers compare
    // it with 1 for a completed run. After two minutes the wait gives up, so a hung thread shows
    // up as a failed test.
    EXPECT_NE(object.Wait(120000), KLT_WAIT_TIMEOUT) << "still running";
    return object.GetProcessStatus();
}

// Unix seconds of a UTC date.
time_t Utc(int y, int mo, int d, int h)
{
    // Days are counted from 1 January 1970, so Utc(1970, 1, 2, 3) would be 86400 + 3 * 3600 =
    // 97200. The hour is added as it is, with no range check.
    return static_cast<time_t>(VRM_DayNumber(y, mo, d) * 86400 + h * 3600);
}

// An aggregate filled by position in the tree's table, so reordering the fields means reordering
// each row there.
struct FileSpec
{
    // Path below the root. The attribute test recognises the hidden file by a dot at index 2, so a
    // hidden file has to sit directly in a directory with a one-letter name.
    const char *rel;
    off_t size;
    bool sparse;   // a hole of the size (compresses to almost nothing)
    time_t mtime;
    time_t atime;
    // The same number is passed to chown as user and as group.
    uid_t owner;   // applied when running as root
    mode_t mode;
};

// The tree: extensions in several cases, sizes across the size classes (sparse ones large),
// modification and access times in several years, months and hours, three owners, hidden and
// read-only files.
class Tree
{
public:
    // Failures are reported with EXPECT because the fatal ASSERT macros contain a return statement
    // and can't be used in a constructor.
    Tree()
    {
        // mkdtemp replaces the X characters in place, so the name has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/resultclsXXXXXX";
        root = mkdtemp(dir);
        // The expected numbers in the tests rest on these rows: ten files, exactly one ".log",
        // three ".txt" in either case, two owned by 65534. A new row changes the totals, row
        // counts and directory count written out further down.
        const FileSpec files[] = {
            {"a/notes.txt", 5000, false, Utc(2021, 2, 3, 9), Utc(2024, 1, 1, 10), 0, 0644},
            {"a/more.TXT", 120, false, Utc(2022, 7, 9, 23), Utc(2023, 5, 2, 8), 1, 0444},
            {"a/.hidden", 3, false, Utc(2019, 12, 31, 22), Utc(2020, 1, 1, 1), 0, 0600},
            {"a/b/disk.img", 30 << 20, true, Utc(2018, 4, 4, 4), Utc(2018, 4, 5, 5), 65534, 0644},
            {"a/b/random.bin", 200000, false, Utc(2023, 11, 30, 12), Utc(2023, 12, 1, 13), 65534, 0644},
            {"a/b/zero.bin", 0, false, Utc(2020, 6, 15, 6), Utc(2020, 6, 15, 7), 1, 0644},
            {"c/trace.log", 2000, false, Utc(2024, 2, 29, 0), Utc(2024, 3, 1, 0), 0, 0644},
            {"c/Makefile", 900, false, Utc(2017, 8, 1, 17), Utc(2017, 8, 1, 18), 0, 0755},
            {"c/d/e/deep.txt", 1 << 20, true, Utc(2016, 1, 1, 3), Utc(2016, 1, 2, 3), 1, 0644},
            {"c/d/photo.jpg", 150000, false, Utc(2022, 7, 10, 11), Utc(2022, 7, 10, 11), 0, 0644},
        };
        // Only root may give files away. Without root the files keep the running user as owner,
        // and the owner checks in the tests are skipped by the same geteuid condition.
        const bool root_user = geteuid() == 0;
        // A fixed start value gives the same file contents on each run, so the compression checks
        // don't vary.
        unsigned seed = 7;
        for (const FileSpec &f : files) {
            fs::path p = fs::path(root) / f.rel;
            fs::create_directories(p.parent_path());
            // The file is created writable and gets its real mode from chmod later. The mode given
            // to open is cut by the umask, the one given to chmod isn't.
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            EXPECT_GE(fd, 0) << p;
            if (f.sparse) {
                // Growing the file this way writes no data. The hole reads back as zeros and takes
                // almost no disk space, so the 30 MiB file costs little.
                EXPECT_EQ(ftruncate(fd, f.size), 0);
            } else {
                // A size of 0 gives an empty vector, and the write below then returns 0, which
                // still matches.
                std::vector<unsigned char> bytes(static_cast<size_t>(f.size));
                // Each byte comes from bits 16 to 23 of the generator state, as the low bits of
                // such a generator repeat after short cycles and would make the data compressible.
                for (auto &b : bytes)
                    b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
                EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            }
            close(fd);
            if (root_user) {
                EXPECT_EQ(chown(p.c_str(), f.owner, f.owner), 0);
            }
            chmod(p.c_str(), f.mode);
            // utimensat takes the access time first and the modification time second. It has to
            // come after the write, which would otherwise set the modification time to the
            // present.
            timespec times[2] = {{f.atime, 0}, {f.mtime, 0}};
            EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
            // The copies keep their rel pointers valid after the local table is gone, since these
            // point to string literals.
            specs.push_back(f);
        }
    }
    // Read-only files go as well, because deleting needs write permission on the directory and not
    // on the file.
    ~Tree() { fs::remove_all(root); }

    std::string root;
    std::vector<FileSpec> specs;
};

// Every category mode the size classifier knows.
std::vector<KLT_U32> AllModes()
{
    // Modes are found by probing 100 to 134, so a mode that becomes valid within this range is
    // tested without a change here. One outside it needs the bounds moved.
    std::vector<KLT_U32> modes;
    for (KLT_U32 m = 100; m <= 134; ++m)
        if (VRM_IsClsModeValid(m))
            modes.push_back(m);
    return modes;
}

// Turns a report into a sorted map, so two reports compare equal whatever the order of their
// lists. Names serve as keys: if a name came twice, the later entry would replace the earlier one.
Categories FromCatReport(KLT_CatReport *report)
{
    Categories out;
    for (auto *it = report->GetCatList()->GetHead(); it; it = it->next)
        out[it->GetValue()->name] = {it->GetValue()->files, it->GetValue()->space};
    return out;
}

// The tree and its scan are made once for the suite and shared, so tests must leave both
// unchanged. Each test builds its own search report or preview from them.
class ResultsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Local time is made UTC before anything is scanned, so that conversions to local years,
        // months and hours agree with the Utc() dates of the tree and with gmtime_r.
        setenv("TZ", "UTC", 1);
        tzset();
        // Pins the time that rules count from to a moment later than each date in the tree, so
        // results don't depend on the day the test runs.
        VRM_SetRuleNow(KLT_AbsTimeFromUnix(Utc(2024, 3, 15, 12), 0));
        tree = new Tree();
        scan = new KLT_SizeManager(nullptr, nullptr, nullptr);
        // The command lives on this function's stack. The run is waited for below, before the
        // command goes out of scope.
        KLT_SizeCommand command(nullptr);
        command.AddInputDir(tree->root.c_str());
        command.SetShowUsers(1);
        ASSERT_EQ(scan->ClearAll(), 1);
        ASSERT_EQ(scan->ResetAll(), 1);
        ASSERT_EQ(scan->Init(&command), 1);
        ASSERT_EQ(scan->StartProcess(), 1);
        ASSERT_EQ(WaitDone(*scan), 1u);
        scan->StopProcess(0);
    }
    static void TearDownTestSuite()
    {
        delete scan;
        delete tree;
        // The rule time is global to the process, so the pinned date is taken back for tests that
        // run after this suite.
        VRM_SetRuleNow(0);
    }

    static KLT_SizeReport *Report() { return scan->GetSizeReport(); }

    // Every file but the ".log" ones.
    static void NoLogs(KLT_SearchRuleList &rules)
    {
        KLT_SearchRuleFactory factory(nullptr, 1);
        KLT_SearchRule *rule = nullptr;
        // The factory creates the rule and AddRule hands it back through the pointer. The cast
        // then reaches the setters that only an extension rule has.
        ASSERT_EQ(rules.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        auto *ext = dynamic_cast<KLT_SearchRuleExt *>(rule);
        ext->SetOperator(KLT_OP_NE);
        // The extension is given without its dot.
        ext->SetExtData("log");
    }

    // Fills the report with the hits of one search over the finished scan, with no second walk of
    // the disk. It returns void because the ASSERT macros end a function with a plain return.
    void Search(KLT_SearchReport &search)
    {
        KLT_SearchCommand command(nullptr);
        NoLogs(*command.GetSearchRules());
        KLT_List<KLT_SizeTree *> trees(0);
        trees.AddItemToTail(Report()->GetSizeTree());
        KLT_SizeFinder finder(nullptr, nullptr, nullptr);
        ASSERT_EQ(finder.StartSearch(Report(), &trees, &command, &search), 1);
        ASSERT_EQ(WaitDone(finder), 1u);
        // Ten files less the one ".log" file leave nine hits.
        ASSERT_EQ(search.GetFilePool()->GetResultCount(), tree->specs.size() - 1);
    }

    // Reads the tree from disk itself instead of using the scan, and sets no rules. The ".log"
    // file is therefore included, and a preview holds one file more than a search.
    void Preview(KLT_PZipManager &manager)
    {
        KLT_PZipCommand command(nullptr);
        command.AddInputDir(tree->root.c_str());
        command.SetZipLevel(1);
        ASSERT_EQ(manager.Init(&command), 1);
        ASSERT_EQ(manager.StartProcess(), 1);
        ASSERT_EQ(WaitDone(manager), 1u);
        ASSERT_EQ(manager.GetReport()->GetFileCount(), tree->specs.size());
    }

    static Tree *tree;
    static KLT_SizeManager *scan;
};

Tree *ResultsTest::tree = nullptr;
KLT_SizeManager *ResultsTest::scan = nullptr;

TEST_F(ResultsTest, SearchHitsKeepTimesAttributesAndOwners)
{
    KLT_SearchReport search;
    Search(search);
    KLT_SearchFilePool *pool = search.GetFilePool();
    // Hits are looked up by path, because the order in which the pool returns them isn't part of
    // the test.
    std::map<std::string, void *> hits;
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
        hits[pool->GetFilePath(f)] = f;
    for (const FileSpec &spec : tree->specs) {
        std::string path = tree->root + "/" + spec.rel;
        if (fs::path(path).extension() == ".log") {
            EXPECT_EQ(hits.count(path), 0u);
            continue;
        }
        ASSERT_EQ(hits.count(path), 1u) << path;
        void *f = hits[path];
        tagKLT_FILE_DATE dates{};
        ASSERT_EQ(pool->GetFileDate(f, &dates), 1);
        EXPECT_EQ(dates.modification, KLT_AbsTimeFromUnix(spec.mtime, 0)) << path;
        EXPECT_EQ(dates.access, KLT_AbsTimeFromUnix(spec.atime, 0)) << path;
        // The creation time can't be set through utimensat, so it is only required to be present.
        EXPECT_NE(dates.creation, 0u) << path;
        char attrs[260];
        VRM_BuildAttributeName(pool->GetFileAttributes(f), attrs, sizeof attrs);
        // In "a/.hidden" index 2 is the dot, while in "a/b/disk.img" it is 'b'.
        EXPECT_EQ(std::strstr(attrs, "Hidden") != nullptr, spec.rel[2] == '.') << path << " " << attrs;
        // Read-only means that no write bit is set for owner, group or others: 0444 & 0222 is 0,
        // 0644 & 0222 is 0200.
        EXPECT_EQ(std::strstr(attrs, "Read-Only") != nullptr, (spec.mode & 0222) == 0) << path << " " << attrs;
        KLT_UserInfo *user = nullptr;
        // Owner ids in the pool are resolved through the user list of the same search report.
        ASSERT_EQ(search.GetUserList()->GetUserInfo(pool->GetFileOwner(f), &user), 1);
        if (geteuid() == 0) {
            char expect[64];
            KLT_U32 detail = 0;
            ASSERT_EQ(KLT_GetUserNameById(spec.owner, expect, sizeof expect, &detail), 1);
            EXPECT_STREQ(user->GetUserName(), expect) << path;
        }
    }
    // A hit added without times reads back zeros.
    void *bare = pool->AddFile("/x", 1, KLT_NO_ID);
    // Starts with non-zero values, so the zeros below prove that the call wrote the fields.
    tagKLT_FILE_DATE dates{1, 2, 3};
    ASSERT_EQ(pool->GetFileDate(bare, &dates), 1);
    EXPECT_EQ(dates.modification, 0u);
    EXPECT_EQ(pool->GetFileAttributes(bare), 0u);
}

TEST_F(ResultsTest, SearchClassifierGivesTheSizeClassifiersCategoriesInEveryMode)
{
    KLT_SearchReport search;
    Search(search);
    KLT_SearchRuleList rules(nullptr);
    NoLogs(rules);
    // One classifier serves all the modes, which also shows that a new pass drops the categories
    // and totals of the one before. The expected side is built afresh for each mode.
    KLT_SearchClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    for (KLT_U32 mode : AllModes()) {
        SCOPED_TRACE(mode);
        KLT_SizeClassifier expected(nullptr, nullptr, nullptr, nullptr);
        // The scan still holds the ".log" file, so the rule that shaped the search is applied here
        // to compare the same nine files. The result is read straight after the call, whereas
        // ClassifyResults works on a thread and needs WaitDone.
        ASSERT_EQ(expected.DoClassify(Report(), mode, 0, &rules, nullptr), 1);
        ASSERT_EQ(classifier.ClassifyResults(&search, mode, nullptr), 1);
        ASSERT_EQ(WaitDone(classifier), 1u);
        EXPECT_EQ(FromCatReport(classifier.GetCatReport()), FromCatReport(expected.GetCatReport()));
        EXPECT_EQ(classifier.GetTotalFiles(), expected.GetTotalFiles());
        EXPECT_EQ(classifier.GetTotalSpace(), expected.GetTotalSpace());
        EXPECT_EQ(classifier.GetTotalCategories(), expected.GetCatCount());
        EXPECT_EQ(classifier.GetReadyResultCount(), tree->specs.size() - 1);
        EXPECT_EQ(classifier.GetProgress(), 100u);
        EXPECT_EQ(classifier.GetClsMode(), mode);
        // Counts the entries bucket by bucket, skipping null buckets, so an entry missing from the
        // hash or left over from an earlier mode shows up as a wrong sum.
        KLT_U32 hashed = 0;
        for (KLT_U32 b = 0; b < classifier.GetCatHash()->BucketCount(); ++b)
            if (auto *bucket = classifier.GetCatHash()->GetBucket(b))
                hashed += bucket->Count();
        EXPECT_EQ(hashed, expected.GetCatCount());
    }
    // Independent of the size classifier: the modification years that were set, and the rules
    // of a pass (only the ".txt" hits, whatever the case).
    ASSERT_EQ(classifier.ClassifyResults(&search, KLT_CLS_MYEAR, nullptr), 1);
    ASSERT_EQ(WaitDone(classifier), 1u);
    Categories years;
    for (const FileSpec &spec : tree->specs) {
        if (fs::path(spec.rel).extension() == ".log")
            continue;
        tm t{};
        gmtime_r(&spec.mtime, &t);
        // For 2022, "a/more.TXT" and "c/d/photo.jpg" give 2 files and 120 + 150000 = 150120 bytes.
        // tm_year counts from 1900.
        auto &year = years["Last Modified " + std::to_string(t.tm_year + 1900)];
        ++year.first;
        year.second += static_cast<KLT_U64>(spec.size);
    }
    EXPECT_EQ(FromCatReport(classifier.GetCatReport()), years);

    KLT_SearchRuleList txt(nullptr);
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRule *rule = nullptr;
    ASSERT_EQ(txt.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
    dynamic_cast<KLT_SearchRuleExt *>(rule)->SetExtData("txt");
    ASSERT_EQ(classifier.ClassifyResults(&search, KLT_CLS_EXTENSION, &txt), 1);
    ASSERT_EQ(WaitDone(classifier), 1u);
    // One upper-case category takes in notes.txt, more.TXT and deep.txt: 5000 + 120 + 1048576 =
    // 1053696 bytes.
    EXPECT_EQ(FromCatReport(classifier.GetCatReport()),
              (Categories{{"TXT", {3, 5000 + 120 + (1 << 20)}}}));
    EXPECT_EQ(classifier.GetReadyResultCount(), 3u);
}

TEST_F(ResultsTest, PreviewClassifierGivesTheSizeClassifiersCategoriesWithCompressedSpace)
{
    KLT_PZipManager manager(nullptr, nullptr, nullptr);
    Preview(manager);
    KLT_PZipReport *report = manager.GetReport();
    KLT_PZipClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    for (KLT_U32 mode : AllModes()) {
        SCOPED_TRACE(mode);
        KLT_SizeClassifier expected(nullptr, nullptr, nullptr, nullptr);
        // No rules on this side, since the preview and the scan both hold all ten files.
        ASSERT_EQ(expected.DoClassify(Report(), mode, 0, nullptr, nullptr), 1);
        ASSERT_EQ(classifier.ClassifyResults(report, mode, nullptr), 1);
        ASSERT_EQ(WaitDone(classifier), 1u);
        EXPECT_EQ(FromCatReport(classifier.GetCatReport()), FromCatReport(expected.GetCatReport()));
        Categories own;
        KLT_U64 compressed = 0;
        for (auto *it = classifier.GetCatList()->GetHead(); it; it = it->next) {
            own[it->GetValue()->name] = {it->GetValue()->files, it->GetValue()->space};
            // The plain category report is compared by files and space only. The compressed sizes
            // come from the classifier's own list, and their sum has to match the report's total.
            compressed += it->GetValue()->compressedSpace;
            tagKLT_PZIP_CATEGORY *found = nullptr;
            EXPECT_EQ(classifier.GetCatHash()->GetItem(it->GetValue()->name, &found), 1);
            // The hash must return the very object that is in the list, not an equal copy.
            EXPECT_EQ(found, it->GetValue());
        }
        EXPECT_EQ(own, FromCatReport(expected.GetCatReport()));
        EXPECT_EQ(compressed, report->GetCompressedSpace());
        EXPECT_EQ(classifier.GetCompressedSpace(), report->GetCompressedSpace());
        EXPECT_EQ(classifier.GetTotalSpace(), report->GetTotalSpace());
    }
    // Per category: the random file hardly shrinks, the holes almost vanish.
    ASSERT_EQ(classifier.ClassifyResults(report, KLT_CLS_EXTENSION, nullptr), 1);
    ASSERT_EQ(WaitDone(classifier), 1u);
    tagKLT_PZIP_CATEGORY *img = nullptr, *jpg = nullptr;
    ASSERT_EQ(classifier.GetCatHash()->GetItem("IMG", &img), 1);
    ASSERT_EQ(classifier.GetCatHash()->GetItem("JPG", &jpg), 1);
    // 30 MiB is 31457280 bytes, so the compressed size must be below 314572.
    EXPECT_LT(img->compressedSpace, img->space / 100);
    // Multiplying before dividing keeps the integer result exact: 150000 * 99 / 100 = 148500.
    EXPECT_GT(jpg->compressedSpace, jpg->space * 99 / 100);
}

TEST_F(ResultsTest, ModeNames)
{
    struct Case
    {
        KLT_U32 mode;
        const char *preview;
        const char *search;
    };
    // The two classifiers name some modes differently: 103 differs in wording, and 125, 133 and
    // 134 have a name only in the search classifier. An unknown mode such as 999 gives "Category"
    // in both.
    const Case cases[] = {{100, "File Extension", "File Extension"}, {101, "Category", "Category"},
                          {103, "User Name", "User"},               {115, "File Attribute", "File Attribute"},
                          {122, "Modification Hour", "Modification Hour"},
                          {125, "Category", "User Domain"},         {133, "Category", "Host"},
                          {134, "Category", "Share"},               {113, "Category", "Category"},
                          {999, "Category", "Category"}};
    for (const Case &c : cases) {
        EXPECT_STREQ(KLT_PZipClassifier::GetClsModeDescription(c.mode), c.preview) << c.mode;
        EXPECT_STREQ(KLT_SearchClassifier::GetClsModeDescription(c.mode), c.search) << c.mode;
    }
    KLT_SearchClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    KLT_SearchReport search;
    // An unsupported mode and a null report are both refused with 0 before a run begins. The
    // status then reads 10, the value also seen after a stop.
    EXPECT_EQ(classifier.ClassifyResults(&search, 120, nullptr), 0);
    EXPECT_EQ(classifier.ClassifyResults(nullptr, 100, nullptr), 0);
    EXPECT_EQ(classifier.GetProcessStatus(), 10u);
}

TEST_F(ResultsTest, DisplaysKeepToTheMaximumAndTheFilters)
{
    KLT_SearchReport search;
    Search(search);
    KLT_PZipManager manager(nullptr, nullptr, nullptr);
    Preview(manager);
    // The name of user 65534 differs between systems, so it is looked up at run time. The string
    // must outlive the cases, which keep a pointer to its characters.
    const std::string nobody = [] {
        char name[64];
        KLT_U32 detail = 0;
        KLT_GetUserNameById(65534, name, sizeof name, &detail);
        return std::string(name);
    }();

    struct Case
    {
        const char *what;
        // 0 means no limit.
        KLT_U32 max;
        const char *ext;   // rule: this extension only
        const char *owner; // owner filter
        // The maximum cuts only the rows handed out. The file and byte totals still cover each
        // match, so a maximum of 4 gives 4 rows but 9 files.
        KLT_U32 rows, files;
        KLT_U64 space;
    };
    // The nine files without the 2000 bytes of "c/trace.log", 32861879 bytes together.
    const KLT_U64 all = 5000 + 120 + 3 + (30 << 20) + 200000 + 0 + 900 + (1 << 20) + 150000;
    std::vector<Case> cases = {
        {"everything", 0, nullptr, nullptr, 9, 9, all},
        {"maximum", 4, nullptr, nullptr, 4, 9, all},
        {"rule", 0, "txt", nullptr, 3, 3, 5000 + 120 + (1 << 20)},
        {"rule and maximum", 2, "txt", nullptr, 2, 3, 5000 + 120 + (1 << 20)},
    };
    // Owners are set only when running as root. User 65534 then has disk.img and random.bin,
    // 31457280 + 200000 bytes.
    if (geteuid() == 0)
        cases.push_back({"owner", 0, nullptr, nobody.c_str(), 2, 2, (30 << 20) + 200000});

    KLT_SearchDisplay display(nullptr, nullptr, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The display is reused and keeps its filters between runs, so both are emptied before
        // each case.
        display.GetClsFilter()->ClearAll();
        display.GetClsUserFilter()->Clear();
        KLT_SearchRuleFactory factory(nullptr, 1);
        if (c.ext) {
            KLT_SearchRule *rule = nullptr;
            ASSERT_EQ(display.GetClsFilter()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
            dynamic_cast<KLT_SearchRuleExt *>(rule)->SetExtData(c.ext);
        }
        if (c.owner)
            display.GetClsUserFilter()->AddItemToTail(0, c.owner);
        display.SetMaxDisplayResult(c.max);
        ASSERT_EQ(display.StartDisplay(&search), 1);
        ASSERT_EQ(WaitDone(display), 1u);
        EXPECT_EQ(display.GetReadyResultCount(), c.rows);
        EXPECT_EQ(display.GetSubmittedFiles(), c.files);
        EXPECT_EQ(display.GetSubmittedResults(), c.files);
        EXPECT_EQ(display.GetSubmittedDiskSpace(), c.space);
        EXPECT_EQ(display.GetClsFilterActive(), c.ext || c.owner ? 1 : 0);
        KLT_U32 popped = 0;
        void *row = nullptr;
        // The thread has ended and the rows are still queued, so popping until the call returns 0
        // counts what was delivered. Each row is a handle into the search's file pool, which must
        // therefore still exist.
        while (display.GetOutputQueue()->PopItem(&row, 0)) {
            ++popped;
            EXPECT_NE(search.GetFilePool()->GetFilePath(row), nullptr);
        }
        EXPECT_EQ(popped, c.rows);
    }
    // Distinct directories of the hits: a, a/b, c, c/d, c/d/e.
    display.GetClsFilter()->ClearAll();
    display.GetClsUserFilter()->Clear();
    display.SetMaxDisplayResult(0);
    ASSERT_EQ(display.StartDisplay(&search), 1);
    ASSERT_EQ(WaitDone(display), 1u);
    // Directory "c" still counts without its ".log" file, because the Makefile is in it.
    EXPECT_EQ(display.GetSubmittedDirs(), 5u);

    KLT_PZipDisplay preview(nullptr, nullptr, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        preview.GetFilter()->ClearAll();
        preview.GetUserFilter()->Clear();
        KLT_SearchRuleFactory factory(nullptr, 1);
        if (c.ext) {
            KLT_SearchRule *rule = nullptr;
            ASSERT_EQ(preview.GetFilter()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
            dynamic_cast<KLT_SearchRuleExt *>(rule)->SetExtData(c.ext);
        }
        if (c.owner)
            preview.GetUserFilter()->AddItemToTail(0, c.owner);
        preview.SetMaxDisplayResult(c.max);
        ASSERT_EQ(preview.StartDisplay(manager.GetReport()), 1);
        ASSERT_EQ(WaitDone(preview), 1u);
        // The preview also holds the ".log" file that the search left out.
        KLT_U32 files = c.ext || c.owner ? c.files : c.files + 1;
        // Only unfiltered cases gain the extra file and its 2000 bytes: it isn't a ".txt" file and
        // belongs to user 0, so neither the rule nor the owner filter lets it in.
        KLT_U64 space = c.ext || c.owner ? c.space : c.space + 2000;
        // With 10 files a maximum of 4 gives 4 rows. With 3 matches and a maximum of 2 it gives 2,
        // and without a maximum each match is a row.
        EXPECT_EQ(preview.GetReadyResultCount(), c.max && c.max < files ? c.max : files);
        EXPECT_EQ(preview.GetSubmittedFiles(), files);
        EXPECT_EQ(preview.GetSubmittedDiskSpace(), space);
        EXPECT_EQ(preview.GetFilterActive(), c.ext || c.owner ? 1 : 0);
        // Data that can't be compressed may grow a little through the format's own overhead, hence
        // the margin of 1024 bytes.
        EXPECT_LE(preview.GetCompressedDiskSpace(), space + 1024);
        // The sizes are unsigned, so a compressed size above the original must give 0 saved bytes
        // instead of wrapping to a huge number.
        EXPECT_EQ(preview.GetSavedDiskSpace(), space > preview.GetCompressedDiskSpace() ? space - preview.GetCompressedDiskSpace() : 0);
        KLT_U32 popped = 0;
        tagKLT_PZIP_FILE *row = nullptr;
        while (preview.GetDisplayQueue()->PopItem(&row, 0))
            ++popped;
        EXPECT_EQ(popped, preview.GetReadyResultCount());
    }
    EXPECT_EQ(display.StartDisplay(nullptr), 0);
    EXPECT_EQ(preview.StartDisplay(nullptr), 0);
}

// A large synthetic result: stops while the threads run, polled meanwhile (ThreadSanitizer
// watches the counters), then a complete pass with the same objects.
TEST_F(ResultsTest, StopsAndPolling)
{
    KLT_SearchReport search;
    KLT_UserInfo *user = nullptr;
    ASSERT_EQ(search.GetUserList()->AddUser("alice", &user), 1);
    const KLT_U32 count = 200000;
    for (KLT_U32 i = 0; i < count; ++i) {
        std::string path = "/data/d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".e" + std::to_string(i % 13);
        // The second date walks through the hours 0 to 23, which makes the 24 categories checked
        // at the end. For i = 25 it is 1 February 2001, 01:00.
        tagKLT_FILE_DATE dates{KLT_AbsTimeFromUnix(Utc(2020, 1, 1, 0), 0), KLT_AbsTimeFromUnix(Utc(2000 + i % 24, 1 + i % 12, 1, i % 24), 0), 0};
        ASSERT_NE(search.GetFilePool()->AddFile(path.c_str(), i, user->GetUserId(), &dates, 0), nullptr);
    }
    KLT_SearchDisplay display(nullptr, nullptr, nullptr);
    KLT_SearchClassifier classifier(nullptr, nullptr, nullptr, nullptr);
    // Round 0 stops both objects while they may still be working. Round 1 starts the same objects
    // again and lets them finish, so nothing from the stopped run may remain.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(display.StartDisplay(&search), 1);
        // Display and classifier read the same report at the same time. The report isn't changed
        // after the loop above has filled it.
        ASSERT_EQ(classifier.ClassifyResults(&search, KLT_CLS_MHOUR, nullptr), 1);
        KLT_U32 last = 0;
        for (int polls = 0; polls < 3; ++polls) {
            KLT_U32 ready = display.GetReadyResultCount();
            // Within one run the number of ready rows may only grow, so the comparison value
            // starts at 0 again in each round.
            EXPECT_GE(ready, last);
            last = ready;
            EXPECT_LE(classifier.GetProgress(), 100u);
            (void)classifier.GetTotalFiles();
            (void)classifier.GetUpdateId();
            (void)display.GetSubmittedDiskSpace();
        }
        if (round == 0) {
            display.StopProcess();
            classifier.StopProcess();
            // Status is read without a wait, so StopProcess must have settled it by the time it
            // returns.
            EXPECT_EQ(display.GetProcessStatus(), 10u);
            EXPECT_EQ(classifier.GetProcessStatus(), 10u);
            EXPECT_EQ(display.GetThreadStatus(), 10u);
            EXPECT_EQ(classifier.GetThreadStatus(), 10u);
        } else {
            EXPECT_EQ(WaitDone(display), 1u);
            EXPECT_EQ(WaitDone(classifier), 1u);
            // No maximum is set and nothing takes rows from the queue here, so the display has to
            // finish all 200000 rows without a reader.
            EXPECT_EQ(display.GetReadyResultCount(), count);
            EXPECT_EQ(classifier.GetTotalFiles(), count);
            EXPECT_EQ(classifier.GetTotalCategories(), 24u);
        }
    }
    // Stopping an idle object is harmless.
    EXPECT_EQ(display.StopProcess(), 1);
    EXPECT_EQ(classifier.StopProcess(), 1);
}

} // namespace
