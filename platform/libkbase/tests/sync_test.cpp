#include "KLT_Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(Sync, MutexExcludesOtherThreadsUntilUnlocked)
{
    KLT_Mutex m;
    ASSERT_EQ(m.IsValid(), 1);
    ASSERT_EQ(m.Lock(KLT_INFINITE), KLT_WAIT_OK);
    EXPECT_EQ(m.Lock(0), KLT_WAIT_OK); // recursive for the owner
    std::atomic<KLT_U32> other{0};
    std::thread t([&] { other = m.Lock(0); });
    t.join();
    EXPECT_EQ(other.load(), KLT_WAIT_TIMEOUT);
    std::thread t2([&] { other = m.Unlock(); });
    t2.join();
    EXPECT_EQ(other.load(), 0u); // a thread that does not hold it cannot unlock it
    m.Unlock();
    m.Unlock();
    std::thread t3([&] {
        other = m.Lock(0);
        if (other == KLT_WAIT_OK)
            m.Unlock();
    });
    t3.join();
    EXPECT_EQ(other.load(), KLT_WAIT_OK);
}

TEST(Sync, MutexTimedLockWaitsForRelease)
{
    KLT_Mutex m;
    m.Lock(KLT_INFINITE);
    std::atomic<KLT_U32> got{0};
    std::thread t([&] {
        got = m.Lock(5000);
        if (got == KLT_WAIT_OK)
            m.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.Unlock();
    t.join();
    EXPECT_EQ(got.load(), KLT_WAIT_OK);
}

TEST(Sync, SemaphoreCountsUpToItsMaximum)
{
    KLT_Semaphore s(0, 2);
    ASSERT_EQ(s.IsValid(), 1);
    EXPECT_EQ(s.Wait(0), KLT_WAIT_TIMEOUT);
    EXPECT_EQ(s.Release(), 1);
    EXPECT_EQ(s.Wait(0), KLT_WAIT_OK);
    EXPECT_EQ(s.Wait(0), KLT_WAIT_TIMEOUT);
    EXPECT_EQ(s.Release(), 1);
    EXPECT_EQ(s.Release(), 1);
    EXPECT_EQ(s.Release(), 0); // cannot pass the maximum
    EXPECT_EQ(s.GetCount(), 2u);
    EXPECT_EQ(s.Wait(0), KLT_WAIT_OK);
    EXPECT_EQ(s.Wait(0), KLT_WAIT_OK);
    EXPECT_EQ(s.Wait(10), KLT_WAIT_TIMEOUT);
}

TEST(Sync, FailedCreationIsLoggedOnceAndOperationsFailSafely)
{
    KLT_ReportCapture capture;
    {
        KLT_Semaphore s(3, 1); // initial above maximum: no platform object
        EXPECT_EQ(s.IsValid(), 0);
        EXPECT_EQ(s.Wait(0), KLT_WAIT_FAILED);
        EXPECT_EQ(s.Release(), 0);
    }
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "Cannot create KLT_VirtualSemaphore"), 1u);
    EXPECT_EQ(capture.Messages().at(0).source, "platform/libkbase/KLT_Sync");
}

TEST(Sync, AutoResetEventReleasesExactlyOneWaiter)
{
    KLT_Event e(0, 0);
    ASSERT_EQ(e.IsValid(), 1);
    EXPECT_EQ(e.Wait(0), KLT_WAIT_TIMEOUT);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.Wait(300) == KLT_WAIT_OK)
                ++passed;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.Set();
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(e.Wait(0), KLT_WAIT_TIMEOUT);
}

TEST(Sync, EventUsedAsALockSerialisesItsUsers)
{
    KLT_Event lock(0, 0);
    lock.Set();
    int counter = 0; // guarded by the event
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                lock.Wait(KLT_INFINITE);
                ++counter;
                lock.Set();
            }
        });
    for (auto &t : users)
        t.join();
    EXPECT_EQ(counter, 4000);
}

// Holders that sometimes keep the event past the waiters' spin send them to sleep: every
// sleeper must be woken by a later Set (a lost wake-up hangs here) and never two inside.
TEST(Sync, EventUsedAsALockWakesSleepingWaiters)
{
    KLT_Event lock(0, 1);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    long counter = 0; // guarded by the event
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t)
        users.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(lock.Wait(KLT_INFINITE), KLT_WAIT_OK);
                int now = ++inside;
                if (now > most)
                    most = now;
                ++counter;
                if ((i + t) % 200 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                --inside;
                lock.Set();
            }
        });
    for (auto &t : users)
        t.join();
    EXPECT_EQ(counter, 16000);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(lock.Wait(0), KLT_WAIT_OK);
    EXPECT_EQ(lock.Wait(20), KLT_WAIT_TIMEOUT);
}

TEST(Sync, ManualResetEventStaysSignalled)
{
    KLT_Event stop(1, 0);
    EXPECT_EQ(stop.Wait(0), KLT_WAIT_TIMEOUT);
    stop.Set();
    EXPECT_EQ(stop.Wait(0), KLT_WAIT_OK);
    EXPECT_EQ(stop.Wait(100), KLT_WAIT_OK);
    EXPECT_EQ(stop.IsSet(), 1);
    stop.Reset();
    EXPECT_EQ(stop.Wait(0), KLT_WAIT_TIMEOUT);
    KLT_Event initially(1, 1);
    EXPECT_EQ(initially.Wait(0), KLT_WAIT_OK);
}

} // namespace
