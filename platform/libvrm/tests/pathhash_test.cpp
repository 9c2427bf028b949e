/*
 * Checks a two-way table between paths and numeric ids. GetPathId returns the id of a known path
 * or gives a new one the next free id, while AddPath stores a path under an id chosen by the
 * caller and may move the next id forward. Lookups in both directions answer with the first entry
 * stored, and copies must outlive their source.
 */
#include "VRM_PathHash.h"

#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathHash, IdsAndPathsBothWays)
{
    VRM_PathHash hash;
    EXPECT_EQ(hash.GetPathId("/a"), 0u);
    EXPECT_EQ(hash.GetPathId("/b"), 1u);
    EXPECT_EQ(hash.GetPathId("/a"), 0u); // known: no new entry
    EXPECT_EQ(hash.GetPathCount(), 2u);
    // "ab" and "ba" have the same byte sum: still two paths
    EXPECT_EQ(hash.GetPathId("ab"), 2u);
    EXPECT_EQ(hash.GetPathId("ba"), 3u);
    EXPECT_EQ(hash.GetPathId(""), 4u);
    EXPECT_EQ(hash.GetPathId("/A"), 5u); // case matters
    EXPECT_STREQ(hash.GetPath(3), "ba");
    EXPECT_STREQ(hash.GetPath(4), "");
    // Ids 0 to 5 are given so far, so 6 is the first unknown one.
    EXPECT_EQ(hash.GetPath(6), nullptr);
    EXPECT_EQ(hash.GetPath(0xFFFFFFFEu), nullptr);

    // Collects the errors reported by the refused calls below, which must leave the count and the
    // next id at 6.
    KLT_ReportCapture capture;
    EXPECT_EQ(hash.GetPathId(nullptr), KLT_NO_ID);
    EXPECT_EQ(hash.AddPath(9, nullptr), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "VRM_PathHash::AddPath: cannot add path to the hash"), 1u);
    EXPECT_EQ(hash.AddPath(KLT_NO_ID, "/x"), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "VRM_PathHash::AddPath: cannot add path ID to the hash"), 1u);
    EXPECT_EQ(hash.GetPathCount(), 6u);
    EXPECT_EQ(hash.GetNextId(), 6u);
}

TEST(PathHash, AddPathMovesTheNextIdOnlyForward)
{
    struct Case
    {
        // With ids 0 to 4 given, adding 5 moves the next id to 6. With 0 to 8 given, adding 3
        // leaves it at 9, and id 3 still answers "/p3". The last case jumps over a large gap.
        KLT_U32 next_before;
        KLT_U32 add_id;
        KLT_U32 next_new_id;
        const char *path_of_id; // an id already given keeps its first path
    } cases[] = {{5, 5, 6, "/added"}, {9, 3, 9, "/p3"}, {0, 100000000, 100000001, "/added"}};
    for (const Case &c : cases) {
        VRM_PathHash hash;
        for (KLT_U32 i = 0; i < c.next_before; ++i)
            hash.GetPathId(("/p" + std::to_string(i)).c_str());
        ASSERT_EQ(hash.AddPath(c.add_id, "/added"), 1);
        EXPECT_STREQ(hash.GetPath(c.add_id), c.path_of_id);
        EXPECT_EQ(hash.GetPathId("/new"), c.next_new_id);
    }
}

TEST(PathHash, DuplicatesKeepTheFirstAndCopiesAreIndependent)
{
    auto *hash = new VRM_PathHash();
    ASSERT_EQ(hash->AddPath(7, "/dup"), 1);
    ASSERT_EQ(hash->AddPath(8, "/dup"), 1);  // appended, but the first keeps answering
    ASSERT_EQ(hash->AddPath(7, "/other"), 1); // the id's first path keeps answering
    EXPECT_EQ(hash->GetPathId("/dup"), 7u);
    EXPECT_STREQ(hash->GetPath(8), "/dup");
    EXPECT_STREQ(hash->GetPath(7), "/dup");
    // Counts stored entries, so the repeated path and the repeated id are both included.
    EXPECT_EQ(hash->GetPathCount(), 3u);
    std::string longPath(3 << 20, 'x'); // larger than a storage block
    // The highest id so far is 8, hence 9.
    EXPECT_EQ(hash->GetPathId(longPath.c_str()), 9u);

    VRM_PathHash copy(*hash);
    VRM_PathHash assigned;
    // This entry must vanish in the assignment: the count below is 4, not 5.
    assigned.GetPathId("/gone");
    assigned = *hash;
    // The source goes first, so a copy that still pointed into its storage would show up below.
    hash->Destroy();
    for (VRM_PathHash *h : {&copy, &assigned}) {
        EXPECT_EQ(h->GetPathId("/dup"), 7u);
        EXPECT_STREQ(h->GetPath(7), "/dup");
        EXPECT_STREQ(h->GetPath(8), "/dup");
        EXPECT_EQ(h->GetPath(9), longPath);
        EXPECT_EQ(h->GetPathCount(), 4u);
        EXPECT_EQ(h->GetPathId("/next"), 10u);
    }
}

} // namespace
