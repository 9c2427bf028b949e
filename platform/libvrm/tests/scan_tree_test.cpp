/*
 * Checks how entries from a directory walk become attributes and a size tree. The first test
 * passes hand-made entries straight to the attribute function, with no file system involved. The
 * second walks a real fixture tree: the walker reports to the sink, the sink fills the report's
 * tree, and the totals and single entries are read from that tree once the walk has ended.
 */
#include "KLT_ScanTreeSink.h"
#include "KLT_SizeReport.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <linux/stat.h>
#include <sys/stat.h>

namespace {

TEST(ScanTreeSink, AttributesFromModeNameAndAllocation)
{
    // `known` tells whether `allocated` means anything, `sx` holds statx attribute bits, and
    // `want` must match exactly, so an extra flag fails too.
    struct Case { const char *name; KLT_U8 type; KLT_U32 mode; KLT_U64 size, allocated; int known; KLT_U64 sx; KLT_U32 want; };
    // "sparse" and "unknown" are both 1,048,576 bytes long. With 4096 bytes known to be allocated
    // the first is sparse; the second's 0 is not known, so it must not be. "link" has 0 of 4 bytes
    // allocated and still isn't sparse.
    const Case cases[] = {
        {"plain", KLT_SCAN_FILE, S_IFREG | 0644, 10, 4096, 1, 0, KLT_FILE_ATTR_ARCHIVE},
        {"ro", KLT_SCAN_FILE, S_IFREG | 0444, 10, 4096, 1, 0, KLT_FILE_ATTR_ARCHIVE | KLT_FILE_ATTR_READONLY},
        {".hidden", KLT_SCAN_DIR, S_IFDIR | 0755, 0, 0, 1, 0, KLT_FILE_ATTR_DIRECTORY | KLT_FILE_ATTR_HIDDEN},
        {"sparse", KLT_SCAN_FILE, S_IFREG | 0644, 1 << 20, 4096, 1, 0, KLT_FILE_ATTR_ARCHIVE | KLT_FILE_ATTR_SPARSE},
        {"unknown", KLT_SCAN_FILE, S_IFREG | 0644, 1 << 20, 0, 0, 0, KLT_FILE_ATTR_ARCHIVE},
        {"link", KLT_SCAN_LINK, S_IFLNK | 0777, 4, 0, 1, 0, KLT_FILE_ATTR_LINK},
        {"fifo", KLT_SCAN_OTHER, S_IFIFO | 0644, 0, 0, 1, 0, KLT_FILE_ATTR_SYSTEM},
        {"flags", KLT_SCAN_FILE, S_IFREG | 0644, 0, 0, 1, STATX_ATTR_COMPRESSED | STATX_ATTR_IMMUTABLE,
         KLT_FILE_ATTR_ARCHIVE | KLT_FILE_ATTR_COMPRESSED | KLT_FILE_ATTR_IMMUTABLE},
    };
    for (const Case &c : cases) {
        KLT_ScanEntry e;
        e.name = c.name;
        e.type = c.type;
        e.mode = c.mode;
        e.size = c.size;
        e.allocated = c.allocated;
        e.statxAttributes = c.sx;
        EXPECT_EQ(KLT_ScanAttributes(e, c.known), c.want) << c.name;
    }
}

// The tree's totals and entries match the fixture, on one thread and on several.
TEST(ScanTreeSink, TreeTotalsEqualTheCountOfTheTree)
{
    ScanFixture fx;
    for (unsigned threads : {1u, 6u}) {
        for (int disk : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << " disk " << disk);
            // A new report for each combination, so totals don't add up across runs.
            KLT_SizeReport report(nullptr, nullptr, nullptr);
            KLT_ScanOptions o;
            o.threads = threads;
            o.wantAllocated = 1;
            o.wantTimes = 1;
            {
                KLT_ScanTreeSink sink(report.GetSizeTree(), threads, disk);
                KLT_ScanWalker walker(o, &sink);
                ASSERT_EQ(walker.Walk(fx.Root().c_str(), nullptr), 1);
                EXPECT_FALSE(sink.IsOutOfMemory());
            }
            const ScanExpect &want = fx.AsRoot();
            KLT_SizeTree *root = report.GetSizeTree();
            EXPECT_EQ(root->GetTotalFiles(), want.files);
            EXPECT_EQ(root->GetTotalDirs(), want.dirs);
            // `disk` selects what the tree sums: allocated space when 1, file lengths when 0.
            EXPECT_EQ(root->GetTotalSpace(), disk ? want.allocated : want.bytes);
            KLT_SizeTree *input = nullptr;
            ASSERT_EQ(report.GetDirectory(fx.Root().c_str(), &input), 1);
            KLT_SizeTree *b = nullptr;
            ASSERT_EQ(input->GetDirectory("a/b", &b), 1);
            tagKLT_SIZE_LIST_ITEM *item = nullptr;
            ASSERT_EQ(b->GetItem("f2", &item), 1);
            // An item's own size stays the file's length in both modes.
            EXPECT_EQ(item->GetSize(), 5000u);
            EXPECT_NE(item->GetModificationTime(), 0u);
            // Names needn't be valid UTF-8 or printable; they must be found byte for byte.
            ASSERT_EQ(input->GetItem("\xff\xfe bad", &item), 1);
            ASSERT_EQ(input->GetItem("new\nline", &item), 1);
            ASSERT_EQ(input->GetItem("sparse", &item), 1);
            EXPECT_TRUE(item->attributes & KLT_FILE_ATTR_SPARSE);
            ASSERT_EQ(input->GetItem("link_dir", &item), 1);
            // A link to a directory stays a leaf.
            EXPECT_EQ(item->GetSubTree(), nullptr);
            EXPECT_TRUE(item->attributes & KLT_FILE_ATTR_LINK);
        }
    }
}

} // namespace
