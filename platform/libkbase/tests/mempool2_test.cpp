// Variable-length buffer pool: lengths, reuse within a size class, released pages and lists,
// unaligned prefixes, and a buffer released twice.
#include "KLT_MemPool2.h"
#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MemPool2, LengthsAndReuseWithinASizeClass)
{
    KLT_MemPool2 pool;
    ASSERT_EQ(pool.Init(), 1);
    KLT_ReportCapture log;
    EXPECT_EQ(pool.AllocBuffer(16381), nullptr);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "KLT_MemPool2: Unsupported buffer length - 16381"), 1u);
    unsigned char *big = pool.AllocBuffer(16380);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pool.GetPageCount(), 1u); // a fresh pool's first page holds it exactly
    std::memset(big, 0xAB, 16380);

    unsigned char *b100 = pool.AllocBuffer(100);
    ASSERT_NE(b100, nullptr);
    EXPECT_EQ(pool.GetPageCount(), 2u);
    EXPECT_EQ(pool.GetAllocatedLength(), 16480u);
    ASSERT_EQ(pool.ReleaseBuffer(b100), 1);
    EXPECT_EQ(pool.GetAllocatedLength(), 16380u);
    const KLT_U32 allocs = pool.GetAllocCount();
    EXPECT_EQ(pool.AllocBuffer(90), b100); // same class (64-127), long enough
    EXPECT_EQ(pool.GetReuseCount(), 1u);
    EXPECT_EQ(pool.GetAllocCount(), allocs);
    EXPECT_EQ(pool.GetAllocatedLength(), 16480u); // the stored length counts
    ASSERT_EQ(pool.ReleaseBuffer(b100), 1);
    unsigned char *b110 = pool.AllocBuffer(110); // same class, but 100 bytes are too few
    EXPECT_NE(b110, b100);
    EXPECT_EQ(pool.GetAllocCount(), allocs + 1);

    // Odd lengths leave later prefixes unaligned; they are read back whole.
    std::vector<unsigned char *> odd;
    for (KLT_U32 len : {1u, 3u, 5u, 7u}) {
        odd.push_back(pool.AllocBuffer(len));
        ASSERT_NE(odd.back(), nullptr);
    }
    for (unsigned char *b : odd)
        ASSERT_EQ(pool.ReleaseBuffer(b), 1);
    EXPECT_EQ(pool.AllocBuffer(6), odd[3]); // class 0: the first that fits is the 7-byte one
}

TEST(MemPool2, ReleasedPagesAndListsComeAndGo)
{
    KLT_MemPool2 pool;
    ASSERT_EQ(pool.Init(), 1);
    std::vector<unsigned char *> buffers;
    for (int i = 0; i < 257; ++i)
        buffers.push_back(pool.AllocBuffer(200)); // class 3
    for (unsigned char *b : buffers)
        ASSERT_EQ(pool.ReleaseBuffer(b), 1);
    KLT_U32 lists = 0, pages = 0;
    pool.GetReleasedCounts(&lists, &pages);
    EXPECT_EQ(lists, 1u);
    EXPECT_EQ(pages, 2u);
    // 256 reuses empty the first released page, which goes.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pool.AllocBuffer(200), buffers[i]);
    pool.GetReleasedCounts(&lists, &pages);
    EXPECT_EQ(pages, 1u);
    // The class's last buffer takes its list along.
    ASSERT_EQ(pool.AllocBuffer(199), buffers[256]);
    pool.GetReleasedCounts(&lists, &pages);
    EXPECT_EQ(lists, 0u);
    EXPECT_EQ(pages, 0u);
    EXPECT_EQ(pool.GetReuseCount(), 257u);
}

TEST(MemPool2, ABufferReleasedTwiceIsRefusedInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    KLT_MemPool2 pool;
    ASSERT_EQ(pool.Init(), 1);
    unsigned char *b = pool.AllocBuffer(40);
    ASSERT_EQ(pool.ReleaseBuffer(b), 1);
    KLT_ReportCapture log;
    EXPECT_EQ(pool.ReleaseBuffer(b), 0);
    EXPECT_EQ(log.Count(KLT_LOG_ERROR, "released twice"), 1u);
    EXPECT_EQ(pool.AllocBuffer(40), b);
    EXPECT_NE(pool.AllocBuffer(40), b); // handed out once only
#endif
}

} // namespace
