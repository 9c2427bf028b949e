/*
 * Runs the locked list queue and the locked ring under four producers and four consumers at once.
 * Each value encodes its producer and position, so consumers can check order on their own, while a
 * shared table counts arrivals. The tables are read only after all threads are joined.
 */
#include "KLT_Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Several producers and consumers; every value arrives exactly once and, per producer, in order.
template <class Q> void RunStress(Q &queue, bool bounded)
{
    constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> produced_done{0}, taken{0};
    std::atomic<bool> order_ok{true};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                int value = p * kPerProducer + i;
                // A full ring refuses the push, so the same value is tried again; the list queue
                // must never refuse.
                while (!queue.PushItem(value)) {
                    ASSERT_TRUE(bounded);
                    std::this_thread::yield();
                }
            }
            ++produced_done;
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            // Starting at -1 lets value 0 pass the order check. One consumer sees only part of a
            // producer's values, but those must still rise.
            std::vector<int> last(kProducers, -1);
            while (taken.load() < kProducers * kPerProducer) {
                int v = -1;
                if (!queue.PopItem(&v, 0)) {
                    std::this_thread::yield();
                    continue;
                }
                ++taken;
                seen[v].fetch_add(1);
                // For example, 12003 / 5000 gives producer 2, whose item 2003 it is.
                int p = v / kPerProducer;
                if (v <= last[p])
                    order_ok = false;
                last[p] = v;
            }
        });
    for (auto &t : threads)
        t.join();
    for (auto &s : seen)
        EXPECT_EQ(s.load(), 1);
    EXPECT_TRUE(order_ok.load());
    int v;
    EXPECT_EQ(queue.PopItem(&v, 0), 0);
}

TEST(QueueThreads, LockedListQueueUnderManyProducersAndConsumers)
{
    KLT_DataQueue<int> q(16);
    RunStress(q, false);
}

TEST(QueueThreads, LockedRingUnderManyProducersAndConsumers)
{
    KLT_FastDataQueue<int> q(64);
    RunStress(q, true);
}

} // namespace
