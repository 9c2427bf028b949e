// Thread object: Lock starts a thread that runs ThreadFunc once; Unlock requests a stop through
// the stop event and returns only when the body has ended. Nothing ever kills a thread.
//
// The stop event is manual-reset: once a stop is requested every poll (Wait(0), Wait(100))
// sees it, until the next Lock resets it. A deriving class must stop its thread (Unlock) in its
// own destructor at the latest, since the body runs on the derived object.
#pragma once

#include "KLT_Object.h"
#include "KLT_Sync.h"
#include "KLT_Types.h"

#include <atomic>
#include <memory>
#include <mutex>

class KLT_PlatformThread;

class KLT_ThreadObj : public KLT_Object
{
public:
    // need_com is kept for NeedWindowsCOM and has no effect here.
    explicit KLT_ThreadObj(int need_com = 0);
    // Stops and joins a thread that still runs.
    ~KLT_ThreadObj() override;
    KLT_ThreadObj(const KLT_ThreadObj &) = delete;
    KLT_ThreadObj &operator=(const KLT_ThreadObj &) = delete;

    void Destroy() override { delete this; }
    // Starts the thread after resetting the stop event; a previous, finished thread is joined
    // first. 0 with an error code (EBUSY while a thread still runs, or the system's code when
    // no thread can be made) when no thread was started.
    virtual int Lock(KLT_U32 *error);
    // Sets the stop event and waits until the body has ended; source names the caller for the
    // log. Called from the object's own thread it only sets the event and returns 0.
    virtual int Unlock(const char *source);
    // The work: 1 on success, 0 on failure. Polls the stop event between steps.
    virtual KLT_U32 ThreadFunc() = 0;

    // Waits for the thread to end: 1 ended, 15 still running after the time-out, 0 when no
    // thread was started (or it was stopped with Unlock).
    KLT_U32 Wait(KLT_U32 timeout);

    KLT_Event *GetStopEvent() const { return m_stopEvent; }
    // 11 while the thread runs, 10 otherwise.
    KLT_U32 GetThreadStatus() const { return m_threadStatus.load(std::memory_order_acquire); }
    void SetThreadStatus(KLT_U32 status) { m_threadStatus.store(status, std::memory_order_release); }
    int NeedWindowsCOM() const { return m_needCom; }
    // When set, a body that returns 0 is logged at level 5.
    int GetReportThreadErrors() const { return m_reportErrors; }
    void SetReportThreadErrors(int on) { m_reportErrors = on; }
    // After this many milliseconds Unlock logs that it is still waiting; it never gives up.
    KLT_U32 GetThreadExitTimeout() const { return m_exitTimeout; }
    void SetThreadExitTimeout(KLT_U32 timeout) { m_exitTimeout = timeout; }

private:
    void Join(std::shared_ptr<KLT_PlatformThread> thread, const char *source);

    std::mutex m_lock;
    std::shared_ptr<KLT_PlatformThread> m_thread;
    KLT_Event *m_stopEvent;
    std::atomic<KLT_U32> m_threadStatus{10};
    int m_needCom;
    int m_reportErrors = 0;
    KLT_U32 m_exitTimeout = 10000;
};
