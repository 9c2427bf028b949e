/*
 * Walks one fixed-page buffer pool through its whole life in a single test, each step relying on
 * the state the last one left. Buffers are cut one after another from 32768-byte pages, and the
 * page count, current page and allocated length are checked along the way.
 */
#include "KLT_MemPool.h"
#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MemPool, PagesFillAndGrow)
{
    KLT_ReportCapture capture;
    KLT_MemPool1 pool;
    EXPECT_EQ(pool.GetReady()->IsSet(), 0);
    // without Init the first buffer brings its own page
    unsigned char *a = pool.AllocBuffer(10);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.GetPageCount(), 1u);

    // Init starts the accounting over: the 10 bytes handed out before it no longer count.
    ASSERT_EQ(pool.Init(), 1);
    EXPECT_EQ(pool.GetReady()->IsSet(), 1);
    EXPECT_EQ(pool.GetPageCount(), 1u);
    EXPECT_EQ(pool.GetAllocatedLength(), 0u);

    unsigned char *whole = pool.AllocBuffer(32768);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(pool.GetCurrentPage()->free, 0u);
    EXPECT_EQ(pool.GetPageCount(), 1u);
    std::memset(whole, 0xAB, 32768); // the whole buffer is usable (ASan checks)

    // The first page has 0 bytes free, so even one byte opens a second page, with id 1.
    unsigned char *one = pool.AllocBuffer(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(pool.GetPageCount(), 2u);
    EXPECT_EQ(pool.GetCurrentPage()->id, 1u);

    unsigned char *two = pool.AllocBuffer(3);
    EXPECT_EQ(two, one + 1); // buffers follow one another
    EXPECT_EQ(pool.GetCurrentPage()->used, 4u);
    EXPECT_EQ(pool.GetCurrentPage()->free, 32764u);

    // One byte over a page is refused and logged, leaving the totals unchanged: 32768 + 1 + 3 =
    // 32772.
    EXPECT_EQ(pool.AllocBuffer(32769), nullptr);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_MemPool1: Unsupported buffer length - 32769"), 1u);
    EXPECT_EQ(pool.GetPageCount(), 2u);
    EXPECT_EQ(pool.GetAllocatedLength(), 32768u + 1u + 3u);
    EXPECT_EQ(pool.ReleaseBuffer(two), 0);

    // Reset ends the use of earlier buffers, since their memory is handed out again.
    ASSERT_EQ(pool.Reset(), 1);
    EXPECT_EQ(pool.GetPageCount(), 1u);
    EXPECT_EQ(pool.GetAllocatedLength(), 0u);
    EXPECT_EQ(pool.AllocBuffer(5), whole); // the first page is used again from its start

    ASSERT_EQ(pool.ClearAll(), 1);
    EXPECT_EQ(pool.GetPageCount(), 0u);
    EXPECT_EQ(pool.GetReady()->IsSet(), 0);
    ASSERT_EQ(pool.Init(), 1);
    EXPECT_EQ(pool.GetCurrentPage()->id, 0u); // ids start again
}

} // namespace
