// Test seam: a gate at which a test holds worker threads at a known point (a walk after a batch
// of entries, a filter pass before its walk). Open unless a test closes it; while it is closed,
// a thread that comes to it waits there until it opens or the thread's own stop says so.
#pragma once

#include "KLT_Types.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class KLT_TestGate
{
public:
    void Close();
    void Open();
    // Waits until at least `count` threads are held at the closed gate; 0 after the time-out.
    int WaitHeld(unsigned count, KLT_U32 timeout_ms);
    // Passes the gate: while it is closed, waits until it opens or stopped() is true (looked at
    // again on every Wake and every 10 ms). An open gate costs one atomic load.
    template <class Stopped> void Pass(Stopped stopped)
    {
        if (m_closed.load(std::memory_order_acquire))
            Hold(std::function<bool()>(stopped));
    }
    // Makes the threads held look at their stops again.
    void Wake();

private:
    void Hold(const std::function<bool()> &stopped);

    std::atomic<bool> m_closed{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    unsigned m_held = 0;
};
