// Platform synchronisation objects on std::mutex and std::condition_variable.
#include "KLT_Sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

class PlatformEvent final : public KLT_VirtualEvent
{
public:
    PlatformEvent(bool manual, bool initial) : m_manual(manual), m_set(initial) {}

    KLT_U32 Wait(KLT_U32 timeout) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!WaitFor(m_cv, lock, timeout, [this] { return m_set; }))
            return KLT_WAIT_TIMEOUT;
        if (!m_manual)
            m_set = false; // an auto-reset event lets exactly one waiter through
        return KLT_WAIT_OK;
    }

    int Set() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_set = true;
        }
        if (m_manual)
            m_cv.notify_all();
        else
            m_cv.notify_one();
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
    const bool m_manual;
    bool m_set;
};

} // namespace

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
    return new (std::nothrow) PlatformEvent(manual_reset != 0, initial_state != 0);
}
