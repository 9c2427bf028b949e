/*
 * Checks a hash table keyed by name and one keyed by number: how a key picks its bucket, that keys
 * sharing a bucket are still told apart, and that a copy owns its entries. Adding never replaces,
 * so a duplicate key stays hidden behind the older entry.
 */
#include "KLT_HashTable.h"

#include <gtest/gtest.h>

namespace {

TEST(HashTable, NameBucketsAreTheByteSum)
{
    // 97 + 98 + 99 = 294, less 256 is 38; the order of the letters does not count.
    EXPECT_EQ(KLT_NameHashTable<int>::BucketOf("abc"), 38u);
    EXPECT_EQ(KLT_NameHashTable<int>::BucketOf("cba"), 38u);
    EXPECT_EQ(KLT_NameHashTable<int>::BucketOf(""), 0u);
    EXPECT_EQ(KLT_NameHashTable<int>::BucketOf("\x80\x80"), 0u); // wraps at 256
    EXPECT_EQ(KLT_NameHashTable<int>::BucketOf("\xff\x02"), 1u);
}

TEST(HashTable, NamesAreFoundExactly)
{
    KLT_NameHashTable<int> t;
    EXPECT_EQ(t.AddItem("abc", 1), 1);
    EXPECT_EQ(t.GetUsedBuckets(), 1u);
    EXPECT_EQ(t.AddItem("cba", 2), 1);
    EXPECT_EQ(t.GetUsedBuckets(), 1u); // same bucket
    EXPECT_EQ(t.AddItem("", 3), 1);
    EXPECT_EQ(t.AddItem("abc", 4), 1);
    EXPECT_EQ(t.AddItem(nullptr, 5), 0);
    int v = 0;
    EXPECT_EQ(t.GetItem("abc", &v), 1);
    EXPECT_EQ(v, 1); // older entry wins
    EXPECT_EQ(t.GetItem("cba", &v), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(t.GetItem("", &v), 1);
    EXPECT_EQ(v, 3);
    v = 9;
    EXPECT_EQ(t.GetItem("ABC", &v), 0);
    EXPECT_EQ(t.GetItem("bac ", &v), 0);
    EXPECT_EQ(t.GetItem(nullptr, &v), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(t.GetBucket(38)->Count(), 3u);
    // Bucket 38, and bucket 0 for the empty name; the failed lookups added none.
    EXPECT_EQ(t.GetUsedBuckets(), 2u);
}

TEST(HashTable, IdsShareBucketsByLowBits)
{
    KLT_IdHashTable<const char *> t;
    t.AddItem("five", 5);
    // 1029 is 1024 + 5 and 2053 is 2048 + 5, so both share their low ten bits with 5.
    t.AddItem("1029", 1029);
    t.AddItem("2053", 2053);
    t.AddItem("again", 5);
    EXPECT_EQ(t.GetUsedBuckets(), 1u);
    const char *v = nullptr;
    EXPECT_EQ(t.GetItem(1029, &v), 1);
    EXPECT_STREQ(v, "1029");
    EXPECT_EQ(t.GetItem(5, &v), 1);
    EXPECT_STREQ(v, "five");
    EXPECT_EQ(t.GetItem(6, &v), 0);
    EXPECT_EQ(t.GetBucket(5)->Count(), 4u);
}

TEST(HashTable, CopiesAreIndependent)
{
    auto *t = new KLT_NameHashTable<int>();
    t->AddItem("x", 1);
    KLT_NameHashTable<int> copy(*t);
    delete t;
    int v = 0;
    EXPECT_EQ(copy.GetItem("x", &v), 1);
    EXPECT_EQ(v, 1);
    copy.DeleteBuckets();
    EXPECT_EQ(copy.GetItem("x", &v), 0);
    // Deleting drops the entries but does not lower this count.
    EXPECT_EQ(copy.GetUsedBuckets(), 1u);
}

} // namespace
