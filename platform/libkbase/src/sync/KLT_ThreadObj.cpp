#include "KLT_ThreadObj.h"

#include "KLT_Report.h"

#include <cerrno>
#include <system_error>
#include <thread>

namespace {
const char kSource[] = "platform/libkbase/KLT_ThreadObj";
}

// One running thread: the system thread and a manual-reset event set when the body has ended.
class KLT_PlatformThread : public KLT_Object
{
public:
    KLT_PlatformThread() : m_ended(1, 0) { m_nValid = m_ended.IsValid(); }
    ~KLT_PlatformThread() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    KLT_U32 Wait(KLT_U32 timeout) { return m_ended.Wait(timeout); }

    std::thread m_thread;
    KLT_Event m_ended;
};

KLT_ThreadObj::KLT_ThreadObj(int need_com) : m_stopEvent(new KLT_Event(1, 0)), m_needCom(need_com)
{
}

KLT_ThreadObj::~KLT_ThreadObj()
{
    std::shared_ptr<KLT_PlatformThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        thread.swap(m_thread);
    }
    if (thread) {
        if (thread->m_thread.get_id() == std::this_thread::get_id()) {
            thread->m_thread.detach(); // destroyed by its own body: nothing to wait for
        } else {
            m_stopEvent->Set();
            Join(thread, "~KLT_ThreadObj");
        }
    }
    delete m_stopEvent;
}

int KLT_ThreadObj::Lock(KLT_U32 *error)
{
    // Held until the new thread is recorded, so that a body that stops itself finds it.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_thread && m_thread->Wait(0) != KLT_WAIT_OK) {
        if (error)
            *error = EBUSY;
        return 0;
    }
    m_thread.reset(); // joins the finished thread

    auto thread = std::make_shared<KLT_PlatformThread>();
    if (!thread->IsValid() || !m_stopEvent->IsValid()) {
        if (error)
            *error = ENOMEM;
        return 0;
    }
    m_stopEvent->Reset();
    SetThreadStatus(11);
    KLT_PlatformThread *raw = thread.get();
    try {
        // The platform thread outlives the body: it is joined before it is freed.
        thread->m_thread = std::thread([this, raw] {
            KLT_U32 result = ThreadFunc();
            if (!result && m_reportErrors)
                KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_ThreadObj: thread body failed");
            SetThreadStatus(10);
            raw->m_ended.Set();
        });
    } catch (const std::system_error &e) {
        SetThreadStatus(10);
        if (error)
            *error = static_cast<KLT_U32>(e.code().value());
        return 0;
    }
    m_thread = std::move(thread);
    return 1;
}

void KLT_ThreadObj::Join(std::shared_ptr<KLT_PlatformThread> thread, const char *source)
{
    if (m_exitTimeout != KLT_INFINITE && thread->Wait(m_exitTimeout) != KLT_WAIT_OK)
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR,
                                                 "KLT_ThreadObj::Unlock: thread still running after %" PRIu32
                                                 " ms (%s), waiting for its end",
                                                 m_exitTimeout, source ? source : "");
    thread->Wait(KLT_INFINITE);
    thread->m_thread.join();
}

int KLT_ThreadObj::Unlock(const char *source)
{
    m_stopEvent->Set();
    std::shared_ptr<KLT_PlatformThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_thread)
            return 1;
        if (m_thread->m_thread.get_id() == std::this_thread::get_id())
            return 0; // a stop requested by the body itself: it ends when it returns
        thread.swap(m_thread);
    }
    Join(thread, source);
    return 1;
}

KLT_U32 KLT_ThreadObj::Wait(KLT_U32 timeout)
{
    std::shared_ptr<KLT_PlatformThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        thread = m_thread;
    }
    if (!thread || !thread->IsValid())
        return 0;
    return thread->Wait(timeout);
}
