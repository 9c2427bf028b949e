/*
 * Provides the sampling loop shared by the monitors, along with readers for proc files and a
 * clock. The loop samples first and then waits on the stop event for one interval, until that wait
 * ends with anything but a timeout.
 */
#include "KLT_MonitorThread.h"

#include "KLT_Sync.h"

#include <chrono>
#include <fstream>
#include <sstream>

KLT_MonitorThread::KLT_MonitorThread(const char *proc_root) : m_procRoot(proc_root && *proc_root ? proc_root : "/proc")
{
}

KLT_MonitorThread::~KLT_MonitorThread()
{
    StopAll();
}

int KLT_MonitorThread::StartMonitor(KLT_U32 *error)
{
    // Set before Lock, so that the loading state cannot overwrite a status that a sample sets
    // afterwards.
    SetProcessStatus(KLT_MONITOR_LOADING);
    if (!Lock(error)) {
        SetProcessStatus(10);
        return 0;
    }
    return 1;
}

int KLT_MonitorThread::StopAll()
{
    Unlock("KLT_MonitorThread::StopAll");
    SetProcessStatus(10);
    return 1;
}

KLT_U32 KLT_MonitorThread::ThreadFunc()
{
    for (;;) {
        Sample();
        // The wait is both the pause and the stop check, so a stop cuts the pause short. The
        // interval is read anew each round.
        if (GetStopEvent()->Wait(m_interval.load()) != KLT_WAIT_TIMEOUT)
            break;
    }
    return 1;
}

std::string KLT_MonitorThread::ReadProc(const char *name) const
{
    std::ifstream in(m_procRoot + "/" + name, std::ios::binary);
    // An unreadable file gives the same empty text as an empty one.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

KLT_U64 KLT_MonitorThread::NowMs()
{
    // The steady clock ignores changes to the system time; only differences between two values
    // mean anything.
    return static_cast<KLT_U64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
