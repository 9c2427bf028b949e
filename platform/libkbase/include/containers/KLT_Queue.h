// First-in first-out queues: an unlocked list queue, an unlocked ring buffer, and locked
// versions of both for handing values between threads. No queue frees the values it holds;
// a value whose push fails stays with the caller.
#pragma once

#include "KLT_List.h"
#include "KLT_Report.h"
#include "KLT_Sync.h"

#include <cstdlib>

// Unlocked queue: values are pushed at the head and taken from the tail.
template <class T> class KLT_Queue : public KLT_List<T>
{
public:
    KLT_Queue() : KLT_List<T>(0) {}

    virtual int PushItem(T value) { return this->AddItemToHead(value); }
    virtual int PopItem(T *value)
    {
        auto *tail = this->m_tail;
        if (!tail)
            return 0;
        *value = tail->GetValue();
        return this->DeleteListItem(tail);
    }
};

// Locked, unbounded list queue. The semaphore counts the values that consumers may wait for;
// its maximum (capacity + 1) only limits how many waits can succeed in advance: a pop that times
// out still takes a value that is queued, so a draining loop never leaves values behind.
template <class T> class KLT_DataQueue : public KLT_Object
{
public:
    explicit KLT_DataQueue(KLT_U32 capacity)
    {
        m_mutex = new KLT_Mutex();
        m_semaphore = new KLT_Semaphore(0, capacity == KLT_NO_ID ? capacity : capacity + 1);
        if (m_mutex->IsValid() && m_semaphore->IsValid())
            m_nValid = 1;
    }
    ~KLT_DataQueue() override
    {
        delete m_mutex;
        delete m_semaphore;
    }
    KLT_DataQueue(const KLT_DataQueue &) = delete;
    KLT_DataQueue &operator=(const KLT_DataQueue &) = delete;

    int PushItem(T value)
    {
        if (!m_nValid || m_mutex->Lock(KLT_INFINITE) != KLT_WAIT_OK)
            return 0;
        int pushed = m_queue.PushItem(value);
        m_mutex->Unlock();
        if (pushed)
            m_semaphore->Release();
        return pushed;
    }

    int PopItem(T *value, KLT_U32 timeout)
    {
        if (!m_nValid)
            return 0;
        KLT_U32 waited = m_semaphore->Wait(timeout);
        if (waited != KLT_WAIT_OK && waited != KLT_WAIT_TIMEOUT)
            return 0;
        if (m_mutex->Lock(KLT_INFINITE) != KLT_WAIT_OK)
            return 0;
        int popped = m_queue.PopItem(value);
        m_mutex->Unlock();
        return popped;
    }

    KLT_U32 Count()
    {
        if (!m_nValid || m_mutex->Lock(KLT_INFINITE) != KLT_WAIT_OK)
            return 0;
        KLT_U32 n = m_queue.Count();
        m_mutex->Unlock();
        return n;
    }

private:
    KLT_Mutex *m_mutex = nullptr;
    KLT_Semaphore *m_semaphore = nullptr;
    KLT_Queue<T> m_queue;
};

// Unlocked ring buffer of fixed capacity. The counters count every value stored and taken and
// wrap at 2^32; the slots are kept as indices below the capacity, so a wrap never moves them.
template <class T> class KLT_FastQueue : public KLT_Object
{
public:
    explicit KLT_FastQueue(KLT_U32 capacity) : m_capacity(capacity)
    {
        if (capacity > 0)
            m_elements = static_cast<T *>(std::calloc(capacity, sizeof(T)));
        if (m_elements)
            m_nValid = 1;
        else
            KLT_GetReportFunction("platform/libkbase/KLT_Queue", 65)(KLT_LOG_ERROR, "KLT_FastQueue::KLT_FastQueue: MemAlloc error.");
    }
    ~KLT_FastQueue() override { std::free(m_elements); }
    KLT_FastQueue(const KLT_FastQueue &) = delete;
    KLT_FastQueue &operator=(const KLT_FastQueue &) = delete;

    int PushItem(T value)
    {
        if (!m_elements || m_count >= m_capacity)
            return 0;
        m_elements[m_writeSlot] = value;
        m_writeSlot = m_writeSlot + 1 == m_capacity ? 0 : m_writeSlot + 1;
        ++m_count;
        ++m_writeCounter;
        return 1;
    }
    int PopItem(T *value)
    {
        if (!m_elements || m_count == 0)
            return 0;
        *value = m_elements[m_readSlot];
        m_readSlot = m_readSlot + 1 == m_capacity ? 0 : m_readSlot + 1;
        --m_count;
        ++m_readCounter;
        return 1;
    }

    KLT_U32 Count() const { return m_count; }
    KLT_U32 GetCapacity() const { return m_capacity; }
    KLT_U32 GetReadCounter() const { return m_readCounter; }
    KLT_U32 GetWriteCounter() const { return m_writeCounter; }
    // Slot that the next push writes.
    KLT_U32 GetWriteSlot() const { return m_writeSlot; }

protected:
    T *m_elements = nullptr;
    KLT_U32 m_readCounter = 0;
    KLT_U32 m_writeCounter = 0;
    KLT_U32 m_count = 0;
    KLT_U32 m_capacity;
    KLT_U32 m_readSlot = 0;
    KLT_U32 m_writeSlot = 0;
};

// Locked ring buffer: a push into a full buffer fails and leaves the value with the caller.
template <class T> class KLT_FastDataQueue : public KLT_Object
{
public:
    explicit KLT_FastDataQueue(KLT_U32 capacity) : m_queue(capacity)
    {
        m_mutex = new KLT_Mutex();
        m_semaphore = new KLT_Semaphore(0, capacity == KLT_NO_ID ? capacity : capacity + 1);
        if (m_queue.IsValid() && m_mutex->IsValid() && m_semaphore->IsValid())
            m_nValid = 1;
    }
    ~KLT_FastDataQueue() override
    {
        delete m_mutex;
        delete m_semaphore;
    }
    KLT_FastDataQueue(const KLT_FastDataQueue &) = delete;
    KLT_FastDataQueue &operator=(const KLT_FastDataQueue &) = delete;

    int PushItem(T value)
    {
        if (!m_nValid || m_mutex->Lock(KLT_INFINITE) != KLT_WAIT_OK)
            return 0;
        int pushed = m_queue.PushItem(value);
        m_mutex->Unlock();
        if (pushed)
            m_semaphore->Release();
        return pushed;
    }

    int PopItem(T *value, KLT_U32 timeout)
    {
        if (!m_nValid)
            return 0;
        KLT_U32 waited = m_semaphore->Wait(timeout);
        if (waited != KLT_WAIT_OK)
            return 0;
        if (m_mutex->Lock(KLT_INFINITE) != KLT_WAIT_OK)
            return 0;
        int popped = m_queue.PopItem(value);
        m_mutex->Unlock();
        return popped;
    }

    KLT_U32 Count()
    {
        if (!m_nValid || m_mutex->Lock(KLT_INFINITE) != KLT_WAIT_OK)
            return 0;
        KLT_U32 n = m_queue.Count();
        m_mutex->Unlock();
        return n;
    }

private:
    KLT_Mutex *m_mutex = nullptr;
    KLT_Semaphore *m_semaphore = nullptr;
    KLT_FastQueue<T> m_queue;
};
