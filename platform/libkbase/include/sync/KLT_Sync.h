// Mutex, counting semaphore and event: wrappers that each own one platform object.
//
// Waits take a time-out in milliseconds (KLT_INFINITE waits for ever, 0 only polls) and return
// KLT_WAIT_OK (1) when obtained, KLT_WAIT_TIMEOUT (15) when the time-out passed, and
// KLT_WAIT_FAILED (0) when the wrapper has no platform object or the call is not allowed.
#pragma once

#include "KLT_Object.h"
#include "KLT_Report.h"
#include "KLT_Types.h"

class KLT_SyncObject : public KLT_Object
{
};

class KLT_VirtualMutex : public KLT_SyncObject
{
public:
    virtual KLT_U32 Lock(KLT_U32 timeout) = 0;
    // 0 when the calling thread does not hold the mutex.
    virtual int Unlock() = 0;
};

class KLT_VirtualSemaphore : public KLT_SyncObject
{
public:
    virtual KLT_U32 Wait(KLT_U32 timeout) = 0;
    // Adds one to the count; 0 (count unchanged) when the count is at its maximum.
    virtual int Release() = 0;
    virtual KLT_U32 GetCount() = 0;
};

class KLT_VirtualEvent : public KLT_SyncObject
{
public:
    virtual KLT_U32 Wait(KLT_U32 timeout) = 0;
    // Manual reset: releases every waiter until Reset. Auto reset: releases exactly one waiter.
    virtual int Set() = 0;
    virtual int Reset() = 0;
    virtual int IsSet() = 0;
};

// Recursive mutex with a timed lock.
KLT_VirtualMutex *KLT_CreateMutex();
// Counting semaphore that never passes its maximum; null when initial > maximum.
KLT_VirtualSemaphore *KLT_CreateSemaphore(KLT_U32 initial, KLT_U32 maximum);
// Event: manual_reset != 0 stays signalled until Reset; initial_state != 0 starts signalled.
KLT_VirtualEvent *KLT_CreateEvent(int manual_reset, int initial_state);

// Test seam: called on a thread that is about to sleep in a Lock or Wait with a time-out other
// than 0 because the object is not free, while that object's own lock is held (so a Set,
// Release or Unlock made after the hook has returned reaches the sleeper). The hook must not
// use these objects. Null, the default, calls nothing.
using KLT_SyncSleepHook = void (*)();
void KLT_SetSyncSleepHook(KLT_SyncSleepHook hook);

class KLT_Mutex : public KLT_VirtualMutex
{
public:
    KLT_Mutex() : m_obj(KLT_CreateMutex())
    {
        if (m_obj)
            m_nValid = 1;
        else
            KLT_GetReportFunction("platform/libkbase/KLT_Sync", __LINE__)(KLT_LOG_ERROR, "Cannot create KLT_VirtualMutex");
    }
    ~KLT_Mutex() override { delete m_obj; }
    KLT_Mutex(const KLT_Mutex &) = delete;
    KLT_Mutex &operator=(const KLT_Mutex &) = delete;

    KLT_U32 Lock(KLT_U32 timeout) override { return m_obj ? m_obj->Lock(timeout) : KLT_WAIT_FAILED; }
    int Unlock() override { return m_obj ? m_obj->Unlock() : 0; }

private:
    KLT_VirtualMutex *m_obj;
};

class KLT_Semaphore : public KLT_VirtualSemaphore
{
public:
    KLT_Semaphore(KLT_U32 initial, KLT_U32 maximum) : m_obj(KLT_CreateSemaphore(initial, maximum))
    {
        if (m_obj)
            m_nValid = 1;
        else
            KLT_GetReportFunction("platform/libkbase/KLT_Sync", __LINE__)(KLT_LOG_ERROR, "Cannot create KLT_VirtualSemaphore");
    }
    ~KLT_Semaphore() override { delete m_obj; }
    KLT_Semaphore(const KLT_Semaphore &) = delete;
    KLT_Semaphore &operator=(const KLT_Semaphore &) = delete;

    KLT_U32 Wait(KLT_U32 timeout) override { return m_obj ? m_obj->Wait(timeout) : KLT_WAIT_FAILED; }
    int Release() override { return m_obj ? m_obj->Release() : 0; }
    KLT_U32 GetCount() override { return m_obj ? m_obj->GetCount() : 0; }

private:
    KLT_VirtualSemaphore *m_obj;
};

class KLT_Event : public KLT_VirtualEvent
{
public:
    KLT_Event(int manual_reset, int initial_state) : m_obj(KLT_CreateEvent(manual_reset, initial_state))
    {
        if (m_obj)
            m_nValid = 1;
        else
            KLT_GetReportFunction("platform/libkbase/KLT_Sync", __LINE__)(KLT_LOG_ERROR, "Cannot create KLT_VirtualEvent");
    }
    ~KLT_Event() override { delete m_obj; }
    KLT_Event(const KLT_Event &) = delete;
    KLT_Event &operator=(const KLT_Event &) = delete;

    KLT_U32 Wait(KLT_U32 timeout) override { return m_obj ? m_obj->Wait(timeout) : KLT_WAIT_FAILED; }
    int Set() override { return m_obj ? m_obj->Set() : 0; }
    int Reset() override { return m_obj ? m_obj->Reset() : 0; }
    int IsSet() override { return m_obj ? m_obj->IsSet() : 0; }

private:
    KLT_VirtualEvent *m_obj;
};
