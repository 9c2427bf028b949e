// Hard-linked files in change reports: a scan keeps every name of a linked file and counts the
// file under one name chosen from the names alone (not the walk), so that two scans of an untouched tree compare
// equal whatever order their walks take, and a removed name is the one change reported.
#include "KLT_ScanWalker.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeChange.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReport.h"
#include "change_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempTree
{
public:
    TempTree()
    {
        std::string pattern = (fs::temp_directory_path() / "links-XXXXXX").string();
        root = mkdtemp(pattern.data());
    }
    ~TempTree() { fs::remove_all(root); }
    std::string Path(const std::string &relative) const { return root + "/" + relative; }
    void File(const std::string &relative, size_t size)
    {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << std::string(size, 'x');
    }
    void Link(const std::string &existing, const std::string &relative)
    {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        fs::create_hard_link(Path(existing), Path(relative));
    }
    std::string root;
};

// The report of a scan of the tree on that many threads, its walk in the usual order or the
// reverse one (the walker's order seam), saved and loaded again as a stored report would be;
// profile, when given, sets the command up further.
std::unique_ptr<KLT_SizeReport> Scan(const std::string &tree, unsigned threads, bool reversed,
                                     const std::function<void(KLT_SizeCommand *)> &profile = {})
{
    KLT_ScanOrder::SetReversed(reversed);
    KLT_SizeManager engine(nullptr, nullptr, nullptr);
    KLT_SizeCommand command(nullptr);
    command.AddInputDir(tree.c_str());
    command.SetMaxScanThreads(threads);
    if (profile)
        profile(&command);
    EXPECT_EQ(engine.ClearAll(), 1);
    EXPECT_EQ(engine.ResetAll(), 1);
    EXPECT_EQ(engine.Init(&command), 1);
    EXPECT_EQ(engine.StartProcess(), 1);
    engine.Wait(KLT_INFINITE);
    engine.StopProcess(0);
    KLT_ScanOrder::SetReversed(false);
    EXPECT_EQ(engine.GetProcessStatus(), 1u);
    std::string image;
    EXPECT_EQ(engine.GetSizeReport()->SaveToBuffer(&image, nullptr), 1);
    auto report = std::make_unique<KLT_SizeReport>(nullptr, nullptr, nullptr);
    EXPECT_EQ(report->LoadFromBuffer(image.data(), image.size(), 1, nullptr), 1);
    return report;
}

std::vector<ChangeRow> Compare(KLT_SizeReport *r1, KLT_SizeReport *r2)
{
    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    changes.SetChangeFlags(0x7F);
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    EXPECT_EQ(manager.DoCompare(r1, r2, &changes, nullptr, &error), 1);
    return Rows(changes);
}

// The entry at the path below the report's one input ("a/x"), or null.
const tagKLT_SIZE_LIST_ITEM *Entry(KLT_SizeReport *report, const std::string &tree, const std::string &relative)
{
    KLT_SizeTree *dir = nullptr;
    const fs::path path = fs::path(tree) / relative;
    if (!report->GetDirectory(path.parent_path().c_str(), &dir))
        return nullptr;
    tagKLT_SIZE_LIST_ITEM *item = nullptr;
    return dir->GetItem(path.filename().c_str(), &item) ? item : nullptr;
}

class ChangeLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.File("a/x", 100);
        tree.Link("a/x", "b/x");
        tree.File("a/k1", 30); // two names in one directory
        tree.Link("a/k1", "a/k2");
        tree.File("c/t", 7); // three names
        tree.Link("c/t", "a/t2");
        tree.Link("c/t", "b/t3");
        tree.File("b/plain", 5);
    }
    TempTree tree;
};

// The name that counts: the first by the file's own name, then by its directories' names.
TEST_F(ChangeLinks, EveryNameIsKeptAndTheFileCountsOnceUnderOneName)
{
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed walk" : "usual walk");
        auto report = Scan(tree.root, 1, reversed);
        struct Name
        {
            const char *path;
            int counted;
        };
        for (const Name &n : {Name{"a/x", 1}, Name{"b/x", 0}, Name{"a/k1", 1}, Name{"a/k2", 0}, Name{"a/t2", 0},
                              Name{"b/t3", 0}, Name{"c/t", 1}, Name{"b/plain", 1}}) {
            const tagKLT_SIZE_LIST_ITEM *item = Entry(report.get(), tree.root, n.path);
            ASSERT_NE(item, nullptr) << n.path;
            EXPECT_EQ(item->IsExtraLink(), !n.counted) << n.path;
        }
        // Sizes and files once: 100 + 30 + 7 + 5 bytes in four files.
        EXPECT_EQ(report->GetSizeTree()->GetTotalSpace(), 142u);
        EXPECT_EQ(report->GetSizeTree()->GetTotalFiles(), 4u);
        EXPECT_EQ(report->GetTotalFiles(), 4u);
        KLT_SizeTree *b = nullptr;
        ASSERT_EQ(report->GetDirectory((tree.root + "/b").c_str(), &b), 1);
        EXPECT_EQ(b->GetTotalSpace(), 5u);
        EXPECT_EQ(b->GetTotalFiles(), 1u);
    }
}

// With "Analyze Files Matching Criteria", a linked file counts once under a name the rules
// take, whichever name the walk meets first: its other names left out, as du --exclude does.
TEST(ChangeLinksRules, ALinkedFileCountsUnderANameTheRulesTake)
{
    TempTree tree;
    tree.File("a/x.bak", 100);
    tree.Link("a/x.bak", "b/x.txt");
    tree.File("b/y.txt", 5);
    tree.File("c/z.bak", 9); // no name taken: left out
    tree.Link("c/z.bak", "c/z2.bak");
    auto only_txt = [](KLT_SizeCommand *command) {
        command->SetShowUsers(1);
        KLT_SearchRuleFactory factory(nullptr, 1);
        KLT_SearchRule *rule = nullptr;
        ASSERT_EQ(command->GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("txt");
    };
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed walk" : "usual walk");
        auto report = Scan(tree.root, 1, reversed, only_txt);
        const tagKLT_SIZE_LIST_ITEM *item = Entry(report.get(), tree.root, "b/x.txt");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->IsExtraLink(), 0);
        EXPECT_EQ(Entry(report.get(), tree.root, "a/x.bak"), nullptr);
        EXPECT_EQ(report->GetSizeTree()->GetTotalSpace(), 105u);
        EXPECT_EQ(report->GetSizeTree()->GetTotalFiles(), 2u);
        EXPECT_EQ(report->GetProcessedFiles(), 2u);
        EXPECT_EQ(report->GetProcessedSpace(), 105u);
        EXPECT_EQ(report->GetExcludedFiles(), 1u); // c/z.bak
        EXPECT_EQ(report->GetExcludedSpace(), 9u);
        EXPECT_EQ(report->GetTotalFiles(), 3u);
        KLT_U64 owner_files = 0, owner_space = 0;
        for (auto *u = report->GetUserList()->GetHead(); u; u = u->next) {
            owner_files += u->GetValue()->GetTotalFiles();
            owner_space += u->GetValue()->GetTotalSpace();
        }
        EXPECT_EQ(owner_files, 2u);
        EXPECT_EQ(owner_space, 105u);
    }
}

// A linked file that grows between the walk's look at one name and at the other counts under
// the same name in both walk orders, with the size seen there; its directories, the totals and
// the owners follow that size.
TEST(ChangeLinksChanged, AFileThatChangesBetweenItsNamesCountsUnderTheSameName)
{
    TempTree tree;
    tree.File("a/x", 100);
    tree.Link("a/x", "b/x");
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed walk" : "usual walk");
        fs::resize_file(tree.Path("a/x"), 100);
        // Held after the batch of the directory read first, which holds one name of the file.
        KLT_ScanGate::Close();
        std::thread grow([&] {
            if (KLT_ScanGate::WaitHeld(1, 120000))
                fs::resize_file(tree.Path("a/x"), 150);
            KLT_ScanGate::Open();
        });
        auto report = Scan(tree.root, 1, reversed, [](KLT_SizeCommand *command) { command->SetShowUsers(1); });
        grow.join();
        const tagKLT_SIZE_LIST_ITEM *counted = Entry(report.get(), tree.root, "a/x");
        const tagKLT_SIZE_LIST_ITEM *further = Entry(report.get(), tree.root, "b/x");
        ASSERT_NE(counted, nullptr);
        ASSERT_NE(further, nullptr);
        EXPECT_EQ(counted->IsExtraLink(), 0);
        EXPECT_EQ(further->IsExtraLink(), 1);
        EXPECT_EQ(counted->GetSize() + further->GetSize(), 250u) << "one name seen before the change, one after";
        EXPECT_EQ(report->GetSizeTree()->GetTotalSpace(), counted->GetSize());
        EXPECT_EQ(report->GetTotalSpace(), counted->GetSize());
        EXPECT_EQ(report->GetProcessedSpace(), counted->GetSize());
        ASSERT_NE(report->GetUserList()->GetHead(), nullptr);
        EXPECT_EQ(report->GetUserList()->GetHead()->GetValue()->GetTotalSpace(), counted->GetSize());
        EXPECT_EQ(report->GetUserList()->GetHead()->GetValue()->GetTotalFiles(), 1u);
    }
}

// Ten scans of the untouched tree, on several threads, their walks in both orders: each
// compares equal to the first.
TEST_F(ChangeLinks, RescansOfAnUntouchedTreeReportNoChange)
{
    auto first = Scan(tree.root, 1, false);
    for (int i = 0; i < 10; ++i) {
        auto again = Scan(tree.root, i % 2 ? 4 : 1, i % 2 == 0);
        EXPECT_EQ(ToString(Compare(first.get(), again.get())), "") << "scan " << i;
    }
}

// A removed further name is the one change of its file, and it counts nothing; a removed
// counted name hands the file's size to the name that counts it now.
TEST_F(ChangeLinks, ARemovedNameChangesOnlyWhatItCounted)
{
    auto before = Scan(tree.root, 1, false);
    const std::string a = tree.Path("a"), b = tree.Path("b");
    struct Case
    {
        const char *removed;
        std::vector<ChangeRow> rows;
    };
    const Case cases[] = {
        // A further name: nothing else changes, and it took no space.
        {"b/x", {{KLT_CHANGE_DELETED_FILE, b + "/x", 0, 0}}},
        // The name that counted it: the space and the file now count in b.
        {"a/x",
         {{KLT_CHANGE_DIR_SPACE, a, 130, 30},
          {KLT_CHANGE_DIR_FILES, a, 2, 1},
          {KLT_CHANGE_DELETED_FILE, a + "/x", 100, 1},
          {KLT_CHANGE_DIR_SPACE, b, 5, 105},
          {KLT_CHANGE_DIR_FILES, b, 1, 2},
          {KLT_CHANGE_FILE_SIZE, b + "/x", 0, 100}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.removed);
        const std::string kept = std::string(c.removed) == "a/x" ? "b/x" : "a/x";
        fs::remove(tree.Path(c.removed));
        for (bool reversed : {false, true}) {
            auto after = Scan(tree.root, 1, reversed);
            std::vector<ChangeRow> rows = Compare(before.get(), after.get());
            std::sort(rows.begin(), rows.end(), [](const ChangeRow &x, const ChangeRow &y) {
                return x.name != y.name ? x.name < y.name : x.type < y.type;
            });
            std::vector<ChangeRow> expected = c.rows;
            std::sort(expected.begin(), expected.end(), [](const ChangeRow &x, const ChangeRow &y) {
                return x.name != y.name ? x.name < y.name : x.type < y.type;
            });
            EXPECT_EQ(ToString(rows), ToString(expected));
        }
        tree.Link(kept, c.removed);
    }
}

// Two scans of a snapshot folder rotated between them (the oldest snapshot renamed, the newest
// linked anew and then changed, as rsnapshot does): the lines of the change report add up to
// the change of its total space, and a new further name of a file takes none.
TEST(ChangeLinksRotation, TheLinesOfARotatedSnapshotFolderAddUpToItsTotal)
{
    TempTree tree;
    tree.File("daily.0/keep", 300);
    tree.File("daily.0/gone", 200);
    tree.File("daily.0/grows", 50);
    tree.Link("daily.0/keep", "daily.1/keep");
    tree.Link("daily.0/gone", "daily.1/gone");
    tree.File("daily.1/grows", 40); // the version before
    tree.File("daily.1/old", 70);
    auto before = Scan(tree.root, 1, false);

    fs::rename(tree.Path("daily.1"), tree.Path("daily.2"));
    fs::rename(tree.Path("daily.0"), tree.Path("daily.1"));
    for (const char *name : {"keep", "gone", "grows"})
        tree.Link(std::string("daily.1/") + name, std::string("daily.0/") + name);
    fs::remove(tree.Path("daily.0/gone"));
    fs::remove(tree.Path("daily.0/grows"));
    tree.File("daily.0/grows", 80);
    tree.File("daily.0/new", 25);
    tree.Link("daily.0/new", "daily.0/new2");
    auto after = Scan(tree.root, 1, false);

    KLT_SizeChangeReport changes(nullptr, nullptr, nullptr);
    changes.SetChangeFlags(0x7D); // all but the directories' file counts
    KLT_SizeChangeManager manager(nullptr, nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    ASSERT_EQ(manager.DoCompare(before.get(), after.get(), &changes, nullptr, &error), 1);
    const std::vector<ChangeRow> rows = Rows(changes);
    ASSERT_EQ(before->GetTotalSpace(), 660u);
    ASSERT_EQ(after->GetTotalSpace(), 765u); // daily.2 keeps old and the grows before
    KLT_I64 lines = 0;
    for (const ChangeRow &row : rows) {
        const auto v1 = static_cast<KLT_I64>(row.value1), v2 = static_cast<KLT_I64>(row.value2);
        switch (row.type) {
        case KLT_CHANGE_FILE_SIZE: lines += v2 - v1; break;
        case KLT_CHANGE_NEW_DIR:
        case KLT_CHANGE_NEW_FILE: lines += v1; break;
        case KLT_CHANGE_DELETED_DIR:
        case KLT_CHANGE_DELETED_FILE: lines -= v1; break;
        default: break;
        }
    }
    EXPECT_EQ(lines, 765 - 660) << ToString(rows);
    const std::string d0 = tree.Path("daily.0"), d1 = tree.Path("daily.1");
    for (const ChangeRow &row : rows) {
        if (row.name == d0 + "/new2") {
            EXPECT_EQ(ToString({row}), ToString({{KLT_CHANGE_NEW_FILE, d0 + "/new2", 0, 0}}));
        }
    }
    // The further name that counts the file now that its first name went.
    EXPECT_NE(ToString(rows).find(ToString({{KLT_CHANGE_FILE_SIZE, d1 + "/gone", 0, 200}})), std::string::npos)
        << ToString(rows);
}

} // namespace
