/*
 * Builds a small directory tree through KLT_SizeTreeWriter and checks what the nodes, their list
 * entries and the owning KLT_SizeReport say about it: names, paths, ids, counters, sort order and
 * deletion. A writer links entries into a directory's list and adds their sums to that directory,
 * its ancestors and the entry that stands for the directory in its parent. With batching on, the
 * sums arrive later, at the latest when the writer closes. Sorting and deleting relink the lists
 * and are refused while a writer is open, so the fixture keeps its writer local to SetUp.
 */
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Rounds the size up to whole 4096-byte blocks: 100 gives (100 + 4095) / 4096 = 1 block, so 4096
// on disk, while 0 stays 0.
KLT_SizeEntryInfo FileInfo(KLT_U64 size)
{
    KLT_SizeEntryInfo info;
    info.size = size;
    info.sizeOnDisk = (size + 4095) / 4096 * 4096;
    return info;
}

// Lists the direct entries in list order without going down into subdirectories, so it shows
// exactly what a sort or a deletion did to the links.
std::vector<std::string> Names(const KLT_SizeTree *node)
{
    std::vector<std::string> names;
    for (auto *it = node->GetFirstItem(); it; it = it->next)
        names.push_back(it->GetName());
    return names;
}

// /data            (input)
//   docs/          a.txt 100, b.txt 300
//     deep/        c.txt 7
//   big.iso 1000
//   empty/
// /                (a second input: the root file system)
//   etc/
class SizeTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Lives only until the end of SetUp. If it were still open in the tests, each sort and
        // deletion on the fixture's tree would be refused.
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *root = report.GetSizeTree();
        data = w.AddDirectory(root, "/data", 5, {});
        docs = w.AddDirectory(data, "docs", 4, {});
        w.AddFile(docs, "a.txt", 5, FileInfo(100), 100);
        w.AddFile(docs, "b.txt", 5, FileInfo(300), 300);
        deep = w.AddDirectory(docs, "deep", 4, {});
        w.AddFile(deep, "c.txt", 5, FileInfo(7), 7);
        w.AddFile(data, "big.iso", 7, FileInfo(1000), 1000);
        empty = w.AddDirectory(data, "empty", 5, {});
        slash = w.AddDirectory(root, "/", 1, {});
        etc = w.AddDirectory(slash, "etc", 3, {});
    }

    std::string FullName(const KLT_SizeTree *node)
    {
        char buffer[4096];
        KLT_U32 len = 0;
        // The returned length leaves out the terminating zero, hence the comparison with strlen.
        EXPECT_EQ(node->BuildFullName(buffer, sizeof buffer, &len), 1);
        EXPECT_EQ(len, std::strlen(buffer));
        return buffer;
    }

public:
    // Public because tests form pointers such as &SizeTreeTest::deep. A test body belongs to a
    // class derived from the fixture, and C++ does not let a derived class name a protected base
    // member that way. The node pointers own nothing; the tree of the report holds the nodes.
    KLT_SizeReport report{nullptr, nullptr, nullptr};
    KLT_SizeTree *data = nullptr, *docs = nullptr, *deep = nullptr, *empty = nullptr, *slash = nullptr, *etc = nullptr;
};

TEST_F(SizeTreeTest, WriterKeepsTotalsOfEveryAncestorAndOfTheDirectoryEntries)
{
    KLT_SizeTree *root = report.GetSizeTree();
    EXPECT_EQ(root->GetTotalFiles(), 4u);
    // 100 + 300 + 7 from docs and deep, plus 1000 for big.iso, gives 1407. The six directories are
    // data, docs, deep, empty, the slash and etc.; the root itself is not counted.
    EXPECT_EQ(root->GetTotalSpace(), 1407u);
    EXPECT_EQ(root->GetTotalDirs(), 6u);
    EXPECT_EQ(data->GetTotalFiles(), 4u);
    // GetFileCount covers the directory's own list only, here big.iso, whereas GetTotalFiles takes
    // in the files of docs and deep too.
    EXPECT_EQ(data->GetFileCount(), 1u);
    EXPECT_EQ(data->GetTotalDirs(), 3u);
    EXPECT_EQ(docs->GetTotalSpace(), 407u);
    EXPECT_EQ(docs->GetFileCount(), 2u);
    // The entry of docs in data's list carries the sum of the whole subtree, 100 + 300 + 7,
    // although the directory was added with an empty info.
    EXPECT_EQ(docs->GetOwnItem()->GetSize(), 407u);
    EXPECT_EQ(data->GetOwnItem()->GetSize(), 1407u);
    // The root is level 0, so data is 1, docs 2 and deep 3.
    EXPECT_EQ(deep->CalcLevel(), 3u);
    EXPECT_EQ(deep->GetParentTree(), docs);
    EXPECT_EQ(root->IsRootTree(), 1);
    EXPECT_EQ(deep->IsRootTree(), 0);
    EXPECT_EQ(root->CalcTotalItems(), 10u);
    EXPECT_EQ(empty->CalcTotalItems(), 0u);
}

TEST_F(SizeTreeTest, FullNamesJoinComponentsWithoutDoubleSlash)
{
    EXPECT_EQ(FullName(report.GetSizeTree()), "");
    EXPECT_EQ(FullName(deep), "/data/docs/deep");
    EXPECT_EQ(FullName(slash), "/");
    // The parent's name already ends in a slash, so joining must not add another and produce
    // "//etc".
    EXPECT_EQ(FullName(etc), "/etc");

    char small[8];
    // The path needs 15 bytes and a terminator. On failure the buffer must hold an empty string,
    // not a partial path that could be taken for a real one. The length argument may be null.
    EXPECT_EQ(deep->BuildFullName(small, sizeof small, nullptr), 0) << "a path that does not fit is an error";
    EXPECT_STREQ(small, "");
}

TEST_F(SizeTreeTest, DisplayNameReplacesInvalidBytesAndElidesTheMiddleOnCharacterBoundaries)
{
    KLT_SizeTree *odd;
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        odd = w.AddDirectory(data, "caf\xc3\xa9\xff", 6, {});
    }
    char buffer[4096];
    KLT_U32 chars = 0;
    ASSERT_EQ(odd->BuildFullNameEx(buffer, sizeof buffer, &chars), 1);
    EXPECT_STREQ(buffer, "/data/caf\xc3\xa9\xef\xbf\xbd");
    // Characters are counted, not bytes: nine ASCII ones, the accented letter and the replacement
    // for 0xFF make 11, while the text takes 9 + 2 + 3 = 14 bytes.
    EXPECT_EQ(chars, 11u);

    char raw[64];
    ASSERT_EQ(odd->BuildFullName(raw, sizeof raw, nullptr), 1);
    EXPECT_STREQ(raw, "/data/caf\xc3\xa9\xff") << "the raw form keeps the bytes";

    // Too long for the buffer: the start and the end around "...", whole characters only.
    struct Case
    {
        size_t size;
        const char *text;
        KLT_U32 chars;
    };
    // The room for both ends is the buffer size less the terminator and three dots, halved: 12 - 1
    // - 3 = 8 gives 4 and 4. The last 4 bytes would begin with the second byte of the accented
    // letter, so only the 3-byte replacement is kept. Even size 14 forces a cut, as the full text
    // needs 15 with its terminator.
    const Case cases[] = {
        {11, "/da...\xef\xbf\xbd", 7},          // 7 bytes for the ends: 3 and 3
        {12, "/dat...\xef\xbf\xbd", 8},         // 4 and 4: the two-byte letter is not cut
        {14, "/data...\xc3\xa9\xef\xbf\xbd", 10},  // 5 and 5
    };
    for (const Case &c : cases) {
        char caption[32];
        ASSERT_EQ(odd->BuildFullNameEx(caption, static_cast<KLT_U32>(c.size), &chars), 1);
        EXPECT_STREQ(caption, c.text) << c.size;
        EXPECT_EQ(chars, c.chars) << c.size;
        EXPECT_LT(std::strlen(caption), c.size);
    }
}

TEST_F(SizeTreeTest, GetDirectoryFindsNodesByPath)
{
    struct Case
    {
        const char *path;
        // A pointer to member lets the table name a node of the fixture without holding its
        // address; the value is read from this test's own object through this->*.
        KLT_SizeTree *SizeTreeTest::*expected; // null member: not found
    };
    const Case cases[] = {
        {"/data/docs/deep", &SizeTreeTest::deep},
        {"/data/docs/deep/", &SizeTreeTest::deep},
        {"/data//docs", &SizeTreeTest::docs},
        {"/data", &SizeTreeTest::data},
        {"/etc", &SizeTreeTest::etc},
        {"/", &SizeTreeTest::slash},
        {"/data/docs/a.txt", nullptr}, // a file is no directory
        {"/data/Docs", nullptr},       // case matters
        {"/dat", nullptr},             // prefix of a name only
        {"/data/docs/deeper", nullptr},
    };
    for (const Case &c : cases) {
        KLT_SizeTree *found = nullptr;
        // A miss is judged by the return value alone; found is compared only where a node is
        // expected.
        int ok = report.GetDirectory(c.path, &found);
        if (c.expected) {
            EXPECT_EQ(ok, 1) << c.path;
            EXPECT_EQ(found, this->*c.expected) << c.path;
        } else {
            EXPECT_EQ(ok, 0) << c.path;
        }
    }
    KLT_SizeTree *found = nullptr;
    // From a node, the path starts at its children and takes no leading slash.
    ASSERT_EQ(docs->GetDirectory("deep", &found), 1) << "relative to a node";
    EXPECT_EQ(found, deep);
}

TEST_F(SizeTreeTest, IdsAreUniqueAndFoundBelowTheGivenNode)
{
    KLT_SizeTree *found = nullptr;
    ASSERT_EQ(report.GetDirectoryById(report.GetSizeTree(), deep->GetTreeId(), &found), 1);
    EXPECT_EQ(found, deep);
    // The id exists in the tree, but the search covers only what lies below the node it is called
    // on.
    EXPECT_EQ(docs->GetDirectoryById(etc->GetTreeId(), &found), 0) << "etc is not below docs";
    EXPECT_NE(deep->GetTreeId(), docs->GetTreeId());

    char ids[64];
    KLT_U32 len = 0;
    ASSERT_EQ(deep->BuildFullId(ids, sizeof ids, &len), 1);
    // The root contributes id 0, followed by the id of each directory on the way down, joined by
    // slashes. The ids are read from the nodes so that the test does not depend on the order they
    // were given out.
    std::string expected = "0/" + std::to_string(data->GetTreeId()) + "/" + std::to_string(docs->GetTreeId()) + "/" +
                           std::to_string(deep->GetTreeId());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(len, expected.size());
}

TEST_F(SizeTreeTest, GetItemIsExactAndCaseSensitive)
{
    tagKLT_SIZE_LIST_ITEM *item = nullptr;
    EXPECT_EQ(docs->GetItem("a.txt", &item), 1);
    EXPECT_STREQ(item->GetName(), "a.txt");
    EXPECT_EQ(docs->GetItem("A.TXT", &item), 0);
    EXPECT_EQ(empty->GetItem("a.txt", &item), 0);
}

TEST_F(SizeTreeTest, DeleteItemAdjustsOnlyTheNodesOwnCounters)
{
    ASSERT_EQ(report.DeleteTreeItem(docs, "b.txt"), 1);
    // Removing b.txt from the middle must join its neighbours. deep stands first although it was
    // added after the files.
    EXPECT_EQ(Names(docs), (std::vector<std::string>{"deep", "a.txt"}));
    EXPECT_EQ(docs->GetItemCount(), 2u);
    EXPECT_EQ(docs->GetFileCount(), 1u);
    EXPECT_EQ(docs->GetTotalFiles(), 2u);
    EXPECT_EQ(docs->GetTotalSpace(), 107u);
    EXPECT_EQ(data->GetTotalSpace(), 1407u) << "ancestors are the caller's business";

    // The deletion takes off what docs itself counts: its directories go from 3 to 1 (docs and
    // deep), files from 4 to 2, space from 1407 to 1300. The 300 bytes and one file of b.txt stay
    // in data's counters, because its removal was never passed upward.
    ASSERT_EQ(data->DeleteItem("docs"), 1);
    EXPECT_EQ(data->GetTotalDirs(), 1u);
    EXPECT_EQ(data->GetTotalFiles(), 2u);
    EXPECT_EQ(data->GetTotalSpace(), 1300u);
    EXPECT_EQ(data->DeleteItem("docs"), 0) << "already gone";

    ASSERT_EQ(data->DeleteItem("empty"), 1);
    ASSERT_EQ(data->DeleteItem("big.iso"), 1);
    EXPECT_EQ(data->GetFirstItem(), nullptr);
    // Once the list is empty its tail must be cleared along with its head, or a later append would
    // link to an entry that is gone.
    EXPECT_EQ(data->GetItemList()->last.load(), nullptr);
}

TEST_F(SizeTreeTest, SortItemsOrdersByModeAndWalksFollowTheNewOrder)
{
    KLT_SizeTree *root = report.GetSizeTree();
    (void)root;
    // data holds docs (407 bytes, 3 files), big.iso (1000, 1), empty (0, 0).
    struct Case
    {
        KLT_U32 mode;
        std::vector<std::string> order;
    };
    // Modes 0 and 1 sort downward by space and by files, 2 and 3 upward by the same keys. docs has
    // more files but fewer bytes than big.iso, so the two keys give different orders.
    const Case cases[] = {
        {0, {"big.iso", "docs", "empty"}},
        {1, {"docs", "big.iso", "empty"}},
        {2, {"empty", "docs", "big.iso"}},
        {3, {"empty", "big.iso", "docs"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(data->SortItems(c.mode, 0), 1);
        EXPECT_EQ(Names(data), c.order) << "mode " << c.mode;
        // The stored tail has to move to the new last entry; with the old one, a later append
        // would go into the middle of the chain.
        EXPECT_EQ(data->GetItemList()->last.load()->GetName(), c.order.back());
        EXPECT_EQ(data->GetItemCount(), 3u);
    }
    KLT_ReportCapture capture;
    // A mode outside 0 to 3 returns 0 and logs one error naming the mode; the capture is set up
    // before the call so that it can count it.
    EXPECT_EQ(data->SortItems(4, 0), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "invalid sorting mode - 4"), 1u);
}

TEST_F(SizeTreeTest, FilteredSortCountsOnlyMarkedFilesAndFilterCounters)
{
    tagKLT_SIZE_LIST_ITEM *a = nullptr;
    ASSERT_EQ(docs->GetItem("a.txt", &a), 1);
    // With the filter on, a.txt counts as 100 bytes and one file, deep as the 50 and 1 set here
    // rather than its real 7 bytes, and the unmarked b.txt as nothing although it is the largest.
    a->SetFilterMark(1);
    deep->SetFilterSpace(50);
    deep->SetFilterFiles(1);
    ASSERT_EQ(docs->SortItems(0, 1), 1);
    EXPECT_EQ(Names(docs), (std::vector<std::string>{"a.txt", "deep", "b.txt"}));
    // By files, a.txt and deep both count 1, so the name decides and puts a.txt first.
    ASSERT_EQ(docs->SortItems(1, 1), 1);
    EXPECT_EQ(Names(docs), (std::vector<std::string>{"a.txt", "deep", "b.txt"})) << "ties by name";
}

TEST_F(SizeTreeTest, RelinkingRefusesWhileAWriterIsOpen)
{
    KLT_ReportCapture capture;
    std::vector<std::string> before = Names(data);
    {
        // An open writer anywhere on the tree blocks the change, even if it has added nothing.
        // Both calls must return 0, log an error and leave the list as it was.
        KLT_SizeTreeWriter open_writer(report.GetSizeTree());
        EXPECT_EQ(data->SortItems(0, 0), 0);
        EXPECT_EQ(data->DeleteItem("big.iso"), 0);
        EXPECT_EQ(Names(data), before);
    }
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "being written"), 2u);
    // The same calls succeed as soon as the writer's scope has ended.
    EXPECT_EQ(data->SortItems(0, 0), 1);
    EXPECT_EQ(data->DeleteItem("big.iso"), 1);
}

TEST_F(SizeTreeTest, AddActionCountRaisesEveryAncestor)
{
    // The count goes up along the parent chain from deep to the root; etc, on another branch, must
    // stay at 0.
    deep->AddActionCount();
    for (KLT_SizeTree *n : {deep, docs, data, report.GetSizeTree()})
        EXPECT_EQ(n->GetActionCount(), 1u);
    EXPECT_EQ(etc->GetActionCount(), 0u);
}

TEST_F(SizeTreeTest, ClearAllKeepsTheRootAddressAndEmptiesTheTree)
{
    KLT_SizeTree *root = report.GetSizeTree();
    report.SetReportTitle("title");
    ASSERT_EQ(report.ClearAll(), 1);
    // Callers may keep the root pointer across a clear. The fixture's other node pointers must not
    // be used after it.
    EXPECT_EQ(report.GetSizeTree(), root);
    EXPECT_EQ(root->GetFirstItem(), nullptr);
    EXPECT_EQ(root->GetTotalFiles(), 0u);
    EXPECT_STREQ(report.GetReportTitle(), "");
    KLT_SizeTreeWriter w(root);
    // The root holds id 0, so the first directory of a cleared tree gets 1 again.
    KLT_SizeTree *again = w.AddDirectory(root, "/again", 6, {});
    EXPECT_EQ(again->GetTreeId(), 1u) << "ids start again";
}

TEST_F(SizeTreeTest, ReportCopySharesTheTreeAndSurvivesTheSourcesClear)
{
    KLT_SizeReport copy(report);
    // The copy shares the nodes instead of duplicating them, so clearing the source must let go of
    // the tree and not empty it in place.
    ASSERT_EQ(report.ClearAll(), 1);
    KLT_SizeTree *found = nullptr;
    ASSERT_EQ(copy.GetDirectory("/data/docs", &found), 1);
    EXPECT_EQ(found->GetTotalSpace(), 407u);
}

TEST(SizeTreeEntries, FactsComeBackWhateverTheyCostToStore)
{
    const KLT_AbsTime t = 133000000000000000ull;
    struct Case
    {
        const char *what;
        KLT_U8 kind;
        KLT_SizeEntryInfo info;
        size_t facts; // bytes stored after the head
    };
    // Builds an info from size, size on disk and the creation, modification and access times, in
    // that order. Owner, attributes and link count are the same for each case.
    auto info = [](KLT_U64 size, KLT_U64 disk, KLT_AbsTime c, KLT_AbsTime m, KLT_AbsTime a) {
        KLT_SizeEntryInfo i;
        i.size = size;
        i.sizeOnDisk = disk;
        i.creationTime = c;
        i.modificationTime = m;
        i.accessTime = a;
        i.ownerId = 7;
        i.attributes = 0x21;
        i.hardLinks = 3;
        return i;
    };
    // An allocation that is the size rounded up to blocks, such as 5000 on 8192, and three equal
    // times cost 8 bytes. An allocation that does not follow from the size makes it 16, three
    // different times 24. Owner, attributes and links add nothing: the first case has them and
    // stores 0 bytes.
    const Case cases[] = {
        {"nothing known", KLT_SIZE_ITEM_FILE, info(0, 0, 0, 0, 0), 0},
        {"whole blocks, one time", KLT_SIZE_ITEM_FILE, info(5000, 8192, t, t, t), 8},
        {"sparse", KLT_SIZE_ITEM_FILE, info(1 << 20, 4096, t, t, t), 16},
        {"three times", KLT_SIZE_ITEM_FILE, info(1, 4096, t - 5, t, t + 9), 24},
        {"created before the epoch of the others", KLT_SIZE_ITEM_FILE, info(1, 0, t, 0, 0), 8},
        {"largest size", KLT_SIZE_ITEM_FILE, info(~KLT_U64(0), ~KLT_U64(0), t, t, t), 16},
        {"directory keeps its own allocation", KLT_SIZE_ITEM_DIR, info(0, 4096, t, t, t + 1), 24},
    };
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter w(root);
    for (const Case &c : cases) {
        tagKLT_SIZE_LIST_ITEM *it = w.NewItem("name", 4, c.info, c.kind);
        ASSERT_NE(it, nullptr) << c.what;
        // The node of a directory has to be attached before Publish links the entry, since a
        // thread walking the list expects each directory it meets to have its subtree.
        if (c.kind == KLT_SIZE_ITEM_DIR)
            ASSERT_NE(w.NewNode(root, it), nullptr);
        w.Publish(root, it);
        KLT_SizeEntryInfo back = it->GetInfo();
        EXPECT_EQ(back.size, c.info.size) << c.what;
        EXPECT_EQ(back.sizeOnDisk, c.info.sizeOnDisk) << c.what;
        EXPECT_EQ(back.creationTime, c.info.creationTime) << c.what;
        EXPECT_EQ(back.modificationTime, c.info.modificationTime) << c.what;
        EXPECT_EQ(back.accessTime, c.info.accessTime) << c.what;
        EXPECT_EQ(back.ownerId, 7u) << c.what;
        EXPECT_EQ(back.attributes, 0x21u) << c.what;
        EXPECT_EQ(back.hardLinks, 3u) << c.what;
        EXPECT_STREQ(it->GetName(), "name") << c.what;
        EXPECT_EQ(it->IsDirectory(), c.kind == KLT_SIZE_ITEM_DIR) << c.what;
        // The name comes last in an entry, so its distance from the start measures the rest: the
        // head, the stored facts and, for a directory, the node itself.
        size_t node = c.kind == KLT_SIZE_ITEM_DIR ? sizeof(KLT_SizeTree) : 0;
        EXPECT_EQ(it->GetName() - reinterpret_cast<const char *>(it), sizeof(tagKLT_SIZE_LIST_ITEM) + c.facts + node) << c.what;
        if (c.kind == KLT_SIZE_ITEM_DIR) {
            EXPECT_EQ(it->GetSubTree()->GetOwnItem(), it);
            EXPECT_STREQ(it->GetSubTree()->GetName(), "name");
        } else {
            EXPECT_EQ(it->GetSubTree(), nullptr);
        }
    }
}

TEST(SizeTreeWriterSums, BatchedReachTheTreeAtFlushOnAnotherDirectoryAndAtClose)
{
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTree *a, *b;
    {
        KLT_SizeTreeWriter w(root);
        a = w.AddDirectory(root, "/a", 2, {});
        b = w.AddDirectory(root, "/b", 2, {});
    }
    KLT_SizeEntryInfo info;
    info.size = 10;
    {
        // The second argument turns on batching: the writer gathers the sums of one directory and
        // adds them to the tree together.
        KLT_SizeTreeWriter w(root, 1);
        w.AddFile(a, "x", 1, info, 10);
        w.AddFile(a, "y", 1, info, 10);
        EXPECT_EQ(a->GetItemCount(), 2u) << "entries are linked at once";
        EXPECT_EQ(a->GetFileCount(), 0u) << "counts wait for the directory's end";
        // Adding to b ends the run on a, so the 2 files and 20 bytes of a reach a, its own entry
        // and the root, while z is still held back.
        w.AddFile(b, "z", 1, info, 10);
        EXPECT_EQ(a->GetFileCount(), 2u) << "moving to another directory adds the sums of the last one";
        EXPECT_EQ(a->GetOwnItem()->GetSize(), 20u);
        EXPECT_EQ(root->GetTotalFiles(), 2u);
        w.Flush();
        EXPECT_EQ(b->GetTotalSpace(), 10u);
        EXPECT_EQ(root->GetTotalSpace(), 30u);
        // The last file of this loop fills a batch, so the sums arrive without a flush or a change
        // of directory; the 1 is z, added by the Flush above.
        for (KLT_U32 i = 0; i < KLT_SizeTreeWriter::kFlushFiles; ++i)
            w.AddFile(b, "n", 1, info, 1);
        EXPECT_EQ(b->GetFileCount(), 1u + KLT_SizeTreeWriter::kFlushFiles) << "a large directory's sums do not wait";
        // sub is still uncounted when the writer closes. Closing brings the root to three
        // directories: a, b and sub.
        w.AddDirectory(b, "sub", 3, {});
    }
    EXPECT_EQ(root->GetTotalDirs(), 3u) << "closing adds the rest";
    EXPECT_EQ(b->GetTotalDirs(), 1u);
}

// Covers the fixed head alone; stored facts and the name come on top. At 88 bytes, a million files
// need 88 million bytes for heads.
TEST(SizeTreeMemory, FileEntriesStayCompact)
{
    // The entry layout is what the per-file memory goal rests on.
    EXPECT_LE(sizeof(tagKLT_SIZE_LIST_ITEM), 88u);
}

} // namespace
