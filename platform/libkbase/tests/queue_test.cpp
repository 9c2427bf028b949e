/*
 * Checks the queues from a single thread, driving them to their full or empty edge and comparing
 * the values that come out. Push and pop return 1 on success and 0 on refusal. The locked queues
 * also take a wait argument in PopItem, and 0 there keeps a pop on an empty queue from blocking
 * the run.
 */
#include "KLT_Queue.h"

#include <gtest/gtest.h>

namespace {

TEST(Queue, FirstInFirstOut)
{
    KLT_Queue<char> q;
    for (char c : {'a', 'b', 'c'})
        ASSERT_EQ(q.PushItem(c), 1);
    char v = 0;
    for (char c : {'a', 'b', 'c'}) {
        ASSERT_EQ(q.PopItem(&v), 1);
        EXPECT_EQ(v, c);
    }
    // The marker value shows that a failed pop leaves the caller's variable untouched.
    v = 'z';
    EXPECT_EQ(q.PopItem(&v), 0);
    EXPECT_EQ(v, 'z');
    EXPECT_EQ(q.Count(), 0u);
}

TEST(Queue, LockedPopOnEmptyReturnsAtOnce)
{
    KLT_DataQueue<int> q(4);
    ASSERT_EQ(q.IsValid(), 1);
    int v = 5;
    EXPECT_EQ(q.PopItem(&v, 0), 0);
    EXPECT_EQ(v, 5);
}

TEST(Queue, LockedListQueueNeverStrandsValuesBeyondCapacity)
{
    KLT_DataQueue<int> q(2); // semaphore maximum 3
    // Ten values go well past the semaphore maximum, yet each must still come out with a wait of
    // 0.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(q.PushItem(i), 1);
    int v = -1;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(q.PopItem(&v, 0), 1) << i;
        EXPECT_EQ(v, i);
    }
    EXPECT_EQ(q.PopItem(&v, 0), 0);
}

TEST(Queue, RingBufferFullEmptyAndOrder)
{
    KLT_FastDataQueue<int> q(64);
    ASSERT_EQ(q.IsValid(), 1);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(q.PushItem(i), 1);
    EXPECT_EQ(q.PushItem(64), 0);
    int v = -1;
    ASSERT_EQ(q.PopItem(&v, 0), 1);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(q.PushItem(99), 1);
    for (int i = 1; i < 64; ++i) {
        ASSERT_EQ(q.PopItem(&v, 0), 1);
        EXPECT_EQ(v, i);
    }
    ASSERT_EQ(q.PopItem(&v, 0), 1);
    EXPECT_EQ(v, 99); // the value pushed after the pop is taken last
    EXPECT_EQ(q.PopItem(&v, 0), 0);
}

TEST(Queue, RingBufferCountersAndSlots)
{
    KLT_FastQueue<int> q(64);
    int v;
    for (int i = 0; i < 64; ++i)
        q.PushItem(i);
    for (int i = 0; i < 64; ++i)
        q.PopItem(&v);
    // The counters run on past the capacity while the slot wraps: after 64 pushes into 64 slots
    // the next write goes to slot 0.
    EXPECT_EQ(q.GetReadCounter(), 64u);
    EXPECT_EQ(q.GetWriteCounter(), 64u);
    EXPECT_EQ(q.GetWriteSlot(), 0u);
}

// Starts the counters just below the 32-bit wrap.
class NearWrap : public KLT_FastQueue<int>
{
public:
    explicit NearWrap(KLT_U32 capacity) : KLT_FastQueue<int>(capacity)
    {
        m_readCounter = m_writeCounter = 0xFFFFFFFEu;
    }
};

TEST(Queue, RingBufferLosesNothingWhenTheCountersWrap)
{
    // Counters pass from 0xFFFFFFFF to 0, and both are multiples of 3, so a slot taken as counter
    // % 3 would be used twice in a row.
    NearWrap q(3); // 3 does not divide 2^32
    int next_in = 0, next_out = 0, v = 0;
    for (int round = 0; round < 10; ++round) {
        while (q.PushItem(next_in))
            ++next_in;
        EXPECT_EQ(q.Count(), 3u);
        ASSERT_EQ(q.PopItem(&v), 1);
        EXPECT_EQ(v, next_out++);
        ASSERT_EQ(q.PopItem(&v), 1);
        EXPECT_EQ(v, next_out++);
    }
    while (q.PopItem(&v))
        EXPECT_EQ(v, next_out++);
    EXPECT_EQ(next_out, next_in);
    // The first round pushes 3 values and the other nine push 2 each; 0xFFFFFFFE plus 21 wraps to
    // 19.
    EXPECT_LT(q.GetWriteCounter(), 100u); // wrapped
}

TEST(Queue, ZeroCapacityRingIsInvalidAndRefusesPushes)
{
    // The capture must exist before the queue, because the constructor itself makes the report.
    KLT_ReportCapture capture;
    KLT_FastDataQueue<int> q(0);
    EXPECT_EQ(q.IsValid(), 0);
    EXPECT_EQ(q.PushItem(1), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_FastQueue::KLT_FastQueue: MemAlloc error."), 1u);
    EXPECT_EQ(capture.Messages().at(0).source, "platform/libkbase/KLT_Queue");
    EXPECT_EQ(capture.Messages().at(0).line, 65);
}

TEST(Queue, DestroyingAQueueLeavesTheValues)
{
    int *value = new int(3);
    {
        KLT_DataQueue<int *> q(4);
        q.PushItem(value);
    }
    EXPECT_EQ(*value, 3); // still ours (ASan would flag a free)
    delete value;
}

} // namespace
