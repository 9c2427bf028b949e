// Elapsed time on the monotonic clock since construction.
#pragma once

#include <chrono>

class KLT_PerfCounter
{
public:
    KLT_PerfCounter() : m_start(std::chrono::steady_clock::now()) {}
    // Milliseconds since construction.
    double GetTime() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};
