#include "KLT_Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts the threads that go to sleep in a wait (through the sleep hook) and lets a test wait
// until some of them have, so that a Set, Release or Unlock lands on a sleeper.
class Sleepers
{
public:
    Sleepers()
    {
        s_self = this;
        KLT_SetSyncSleepHook(&Hook);
    }
    ~Sleepers()
    {
        KLT_SetSyncSleepHook(nullptr);
        s_self = nullptr;
    }
    // Sleeps begun so far.
    int Total()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_total;
    }
    // Called by a thread whose wait has returned: it sleeps no more.
    void Awake()
    {
        if (!t_asleep)
            return;
        t_asleep = false;
        std::lock_guard<std::mutex> guard(m_lock);
        --m_asleep;
    }
    // Waits until pred(sleeps begun, threads asleep now) holds; false after two minutes.
    template <class Pred> bool WaitUntil(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::minutes(2), [&] { return pred(m_total, m_asleep); });
    }
    bool WaitForTotal(int n)
    {
        return WaitUntil([n](int total, int) { return total >= n; });
    }
    // Wakes WaitUntil after something else its predicate reads has changed.
    void Notify()
    {
        { std::lock_guard<std::mutex> guard(m_lock); }
        m_cv.notify_all();
    }

private:
    static void Hook()
    {
        Sleepers *self = s_self;
        const bool was_asleep = t_asleep;
        t_asleep = true;
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            ++self->m_total;
            if (!was_asleep) // a wait may sleep again after a wake-up that found the object taken
                ++self->m_asleep;
        }
        self->m_cv.notify_all();
    }

    static inline Sleepers *s_self = nullptr;
    static inline thread_local bool t_asleep = false;
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_total = 0;
    int m_asleep = 0;
};

// Waits until the counter reaches n; false after two minutes.
bool WaitForCount(const std::atomic<int> &counter, int n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (counter.load() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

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
    Sleepers sleepers;
    std::atomic<KLT_U32> got{0};
    std::thread t([&] {
        got = m.Lock(10 * 60 * 1000);
        if (got == KLT_WAIT_OK)
            m.Unlock();
    });
    EXPECT_TRUE(sleepers.WaitForTotal(1)) << "the second thread sleeps in its timed lock";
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
    Sleepers sleepers;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.Wait(KLT_INFINITE) == KLT_WAIT_OK)
                ++passed;
        });
    ASSERT_TRUE(sleepers.WaitForTotal(4)) << "all four wait";
    // Each Set lets one sleeper through and is used up by it.
    for (int n = 1; n <= 4; ++n) {
        e.Set();
        ASSERT_TRUE(WaitForCount(passed, n));
        EXPECT_EQ(e.IsSet(), 0);
        EXPECT_EQ(passed.load(), n);
    }
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(passed.load(), 4);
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

// Holders that sometimes keep the event until another user has gone to sleep on it: every
// sleeper must be woken by a later Set (a lost wake-up hangs here) and never two inside.
TEST(Sync, EventUsedAsALockWakesSleepingWaiters)
{
    KLT_Event lock(0, 1);
    Sleepers sleepers;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> finished{0};
    long counter = 0; // guarded by the event
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t)
        users.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(lock.Wait(KLT_INFINITE), KLT_WAIT_OK);
                sleepers.Awake();
                int now = ++inside;
                if (now > most)
                    most = now;
                ++counter;
                if ((i + t) % 200 == 0) // held until another user sleeps on the event
                    EXPECT_TRUE(sleepers.WaitUntil([&](int, int asleep) { return asleep > 0 || finished.load() == 7; }));
                --inside;
                lock.Set();
            }
            ++finished;
            sleepers.Notify();
        });
    for (auto &t : users)
        t.join();
    EXPECT_EQ(counter, 16000);
    EXPECT_GT(sleepers.Total(), 0);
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
