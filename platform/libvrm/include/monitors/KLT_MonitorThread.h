// The frame of the live monitors: a thread that samples every interval until StopAll, and the
// copy-on-write snapshot through which the samples reach other threads.
//
// Process status: 10 idle, 14 loading (running, no figures yet), 11 running with figures.
// StopAll joins the thread; no sample (and no callback) runs after it.
#pragma once

#include "KLT_ThreadObj.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

inline constexpr KLT_U32 KLT_MONITOR_LOADING = 14;

// One published value: Get hands out the current snapshot, Set replaces it whole.
template <class T> class KLT_Snapshot
{
public:
    KLT_Snapshot() : m_value(std::make_shared<const T>()) {}
    std::shared_ptr<const T> Get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }
    void Set(std::shared_ptr<const T> value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const T> m_value;
};

class KLT_MonitorThread : public KLT_ThreadObj
{
public:
    // proc_root: where the /proc files are read ("/proc" by default).
    explicit KLT_MonitorThread(const char *proc_root);
    ~KLT_MonitorThread() override;

    // Starts sampling (the first sample runs at once); 0 with an error code when no thread.
    int StartMonitor(KLT_U32 *error);
    int StopAll();
    KLT_U32 GetProcessStatus() const { return m_status.load(std::memory_order_acquire); }
    KLT_U32 GetInterval() const { return m_interval.load(); }
    void SetInterval(KLT_U32 ms) { m_interval.store(ms ? ms : 1); }
    const std::string &GetProcRoot() const { return m_procRoot; }

protected:
    // One sample on the monitor's thread; the figures are published by the sampler itself.
    virtual void Sample() = 0;
    void SetProcessStatus(KLT_U32 status) { m_status.store(status, std::memory_order_release); }
    // The text of a file under the proc root ("" when it cannot be read).
    std::string ReadProc(const char *name) const;
    static KLT_U64 NowMs();

private:
    KLT_U32 ThreadFunc() override;

    std::string m_procRoot;
    std::atomic<KLT_U32> m_status{10};
    std::atomic<KLT_U32> m_interval{1000};
};
