/*
 * Parks threads that enter Hold while the gate is closed, until Open or their own stopped() lets
 * them go, and lets another thread wait until enough of them are inside.
 */
#include "KLT_TestGate.h"

#include <chrono>

void KLT_TestGate::Close()
{
    m_closed.store(true, std::memory_order_release);
}

void KLT_TestGate::Open()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed.store(false, std::memory_order_release);
    }
    m_wake.notify_all();
}

int KLT_TestGate::WaitHeld(unsigned count, KLT_U32 timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_held >= count; }) ? 1 : 0;
}

void KLT_TestGate::Wake()
{
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_wake.notify_all();
}

void KLT_TestGate::Hold(const std::function<bool()> &stopped)
{
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_held;
    m_wake.notify_all();
    // The 10 ms limit has stopped() asked again even when nobody calls Wake.
    while (m_closed.load(std::memory_order_acquire) && !stopped())
        m_wake.wait_for(lock, std::chrono::milliseconds(10));
    --m_held;
}
