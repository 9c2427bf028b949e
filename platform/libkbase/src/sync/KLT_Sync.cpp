// Platform synchronisation objects on std::mutex and std::condition_variable.
#include "KLT_Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<KLT_SyncSleepHook> g_sleepHook{nullptr};

void BeforeSleep()
{
    if (KLT_SyncSleepHook hook = g_sleepHook.load(std::memory_order_acquire))
        hook();
}

// Waits on the condition until the predicate holds or the time-out passes.
template <class Pred>
bool WaitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, KLT_U32 timeout, Pred pred)
{
    if (timeout == KLT_INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    if (timeout == 0)
        return pred(); // a poll: waiting on the condition would enter the kernel and yield
    return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout), pred);
}

class PlatformMutex final : public KLT_VirtualMutex
{
public:
    KLT_U32 Lock(KLT_U32 timeout) override
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_depth > 0 && m_owner == self) {
            ++m_depth;
            return KLT_WAIT_OK;
        }
        if (m_depth > 0 && timeout != 0)
            BeforeSleep();
        if (!WaitFor(m_cv, lock, timeout, [this] { return m_depth == 0; }))
            return KLT_WAIT_TIMEOUT;
        m_owner = self;
        m_depth = 1;
        return KLT_WAIT_OK;
    }

    int Unlock() override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            return 0;
        if (--m_depth == 0) {
            m_owner = std::thread::id();
            lock.unlock();
            m_cv.notify_one();
        }
        return 1;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::thread::id m_owner;
    KLT_U32 m_depth = 0;
};

class PlatformSemaphore final : public KLT_VirtualSemaphore
{
public:
    PlatformSemaphore(KLT_U32 initial, KLT_U32 maximum) : m_count(initial), m_max(maximum) {}

    KLT_U32 Wait(KLT_U32 timeout) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_count == 0 && timeout != 0)
            BeforeSleep();
        if (!WaitFor(m_cv, lock, timeout, [this] { return m_count > 0; }))
            return KLT_WAIT_TIMEOUT;
        --m_count;
        return KLT_WAIT_OK;
    }

    int Release() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_count >= m_max)
                return 0;
            ++m_count;
        }
        m_cv.notify_one();
        return 1;
    }

    KLT_U32 GetCount() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    KLT_U32 m_count;
    KLT_U32 m_max;
};

// A manual-reset event: once set, it lets every waiter through until it is reset.
class PlatformManualEvent final : public KLT_VirtualEvent
{
public:
    explicit PlatformManualEvent(bool initial) : m_set(initial) {}

    KLT_U32 Wait(KLT_U32 timeout) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_set && timeout != 0)
            BeforeSleep();
        return WaitFor(m_cv, lock, timeout, [this] { return m_set; }) ? KLT_WAIT_OK : KLT_WAIT_TIMEOUT;
    }

    int Set() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_set = true;
        }
        m_cv.notify_all();
        return 1;
    }

    int Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_set = false;
        return 1;
    }

    int IsSet() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_set ? 1 : 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set;
};

// An auto-reset event, which hot paths also use as a lock: taking it and giving it back
// without contention makes no system call, and a waiter spins briefly before it sleeps, since
// whoever holds it usually gives it back within a few hundred nanoseconds.
class PlatformAutoEvent final : public KLT_VirtualEvent
{
public:
    explicit PlatformAutoEvent(bool initial) : m_set(initial) {}

    KLT_U32 Wait(KLT_U32 timeout) override
    {
        if (TryTake())
            return KLT_WAIT_OK;
        if (timeout == 0)
            return KLT_WAIT_TIMEOUT;
        for (int i = 0; i < kSpins; ++i) {
            Pause();
            if (m_set.load(std::memory_order_relaxed) && TryTake())
                return KLT_WAIT_OK;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        // Counted before the last look at the flag, so that Set either sees this waiter or this
        // waiter sees Set's flag.
        m_waiters.fetch_add(1);
        // A spinning taker may win the flag between any look and the sleep, so every sleep is
        // announced, not only the first.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
        bool taken;
        bool timed_out = false;
        while (!(taken = TryTake()) && !timed_out) {
            BeforeSleep();
            if (timeout == KLT_INFINITE)
                m_cv.wait(lock);
            else
                timed_out = m_cv.wait_until(lock, deadline) == std::cv_status::timeout;
        }
        m_waiters.fetch_sub(1);
        return taken ? KLT_WAIT_OK : KLT_WAIT_TIMEOUT;
    }

    int Set() override
    {
        m_set.store(true);
        if (m_waiters.load() > 0) {
            // A counted waiter holds the lock until it sleeps on the condition.
            { std::lock_guard<std::mutex> lock(m_lock); }
            m_cv.notify_one();
        }
        return 1;
    }

    int Reset() override
    {
        m_set.store(false);
        return 1;
    }

    int IsSet() override { return m_set.load() ? 1 : 0; }

private:
    static constexpr int kSpins = 200;

    bool TryTake()
    {
        bool expected = true;
        return m_set.compare_exchange_strong(expected, false);
    }

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> m_set;
    std::atomic<int> m_waiters{0};
    std::mutex m_lock;
    std::condition_variable m_cv;
};

} // namespace

void KLT_SetSyncSleepHook(KLT_SyncSleepHook hook)
{
    g_sleepHook.store(hook, std::memory_order_release);
}

KLT_VirtualMutex *KLT_CreateMutex()
{
    return new (std::nothrow) PlatformMutex();
}

KLT_VirtualSemaphore *KLT_CreateSemaphore(KLT_U32 initial, KLT_U32 maximum)
{
    if (maximum == 0 || initial > maximum)
        return nullptr;
    return new (std::nothrow) PlatformSemaphore(initial, maximum);
}

KLT_VirtualEvent *KLT_CreateEvent(int manual_reset, int initial_state)
{
    if (!manual_reset)
        return new (std::nothrow) PlatformAutoEvent(initial_state != 0);
    return new (std::nothrow) PlatformManualEvent(initial_state != 0);
}
