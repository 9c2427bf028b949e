// Progress interface of long operations, a status text safe to read from other threads, and
// the plain concrete progress object.
//
// Process status codes: 10 idle, 11 running, 1 finished, 0 failed (the scan engine adds 17
// canceled, 22 completed with errors and 24 aborted).
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <atomic>
#include <mutex>

inline constexpr KLT_U32 KLT_PROCESS_FAILED = 0;
inline constexpr KLT_U32 KLT_PROCESS_READY = 1;
inline constexpr KLT_U32 KLT_PROCESS_IDLE = 10;
inline constexpr KLT_U32 KLT_PROCESS_RUNNING = 11;
inline constexpr KLT_U32 KLT_PROCESS_CANCELED = 17;
inline constexpr KLT_U32 KLT_PROCESS_COMPLETED_WITH_ERRORS = 22;
inline constexpr KLT_U32 KLT_PROCESS_ABORTED = 24;

// A run that went to its end (failed files logged or not): not stopped, aborted or failed.
inline bool KLT_IsProcessCompleted(KLT_U32 status)
{
    return status == KLT_PROCESS_READY || status == KLT_PROCESS_COMPLETED_WITH_ERRORS;
}

// Size of a status text buffer, terminator included.
inline constexpr KLT_U32 KLT_STATUS_TEXT_SIZE = 260;

// A status text written by a worker thread and read by others. Set copies under a small lock
// (cut at 259 bytes on a UTF-8 boundary); Get returns a snapshot in a buffer of the calling
// thread that stays valid until that thread has taken eight more snapshots; Copy fills a
// buffer of the caller.
class KLT_StatusText
{
public:
    KLT_StatusText() = default;
    KLT_StatusText(const KLT_StatusText &other);
    KLT_StatusText &operator=(const KLT_StatusText &other);

    void Set(const char *text);
    const char *Get() const;
    void Copy(char *buffer, KLT_U32 size) const;

private:
    mutable std::mutex m_lock;
    char m_text[KLT_STATUS_TEXT_SIZE] = {};
};

// The progress interface that progress dialogs and callers poll.
class KLT_ProgressObj
{
public:
    virtual ~KLT_ProgressObj() = default;
    virtual KLT_U32 GetProgress() = 0;
    virtual void SetProgress(KLT_U32 progress) = 0;
    virtual KLT_U32 GetProcessStatus() = 0;
    virtual void SetProcessStatus(KLT_U32) {}
    virtual const char *GetStatusString() = 0;
    virtual void SetStatusString(const char *) {}
    // A class deriving this and KLT_Object (or KLT_ThreadObj) overrides Destroy once for both.
    virtual void Destroy() { delete this; }
    virtual int GetReserved1() { return 0; }
    virtual int GetReserved2() { return 0; }
    // KLT_GetAbsTime() when the work started.
    virtual KLT_U64 GetStartTime() { return 0; }
    virtual const char *GetStatusStringEx() { return ""; }
    virtual KLT_U32 GetTotalFiles() { return 0; }
    virtual KLT_U64 GetTotalSpace() { return 0; }
    virtual void AddProgressFiles() {}
    virtual void UpdateProgressFiles() {}
    virtual int IsReady() { return GetProcessStatus() == KLT_PROCESS_READY ? 1 : 0; }
    virtual int IsFinished() { return GetProcessStatus() == KLT_PROCESS_READY ? 1 : 0; }
    // Kind code for status displays: 1 finished, 3 idle, 4 running, 5 anything else.
    virtual KLT_U32 GetRepStatus()
    {
        switch (GetProcessStatus()) {
        case KLT_PROCESS_READY:
            return 1;
        case KLT_PROCESS_IDLE:
            return 3;
        case KLT_PROCESS_RUNNING:
        case KLT_PROCESS_CANCELED:
        case KLT_PROCESS_COMPLETED_WITH_ERRORS:
            return 4;
        default:
            return 5;
        }
    }
};

// Plain progress object: status 10, progress 0 and an empty text when constructed. Status and
// progress are atomics; the text is a KLT_StatusText.
class KLT_ProgressObjEx : public KLT_ProgressObj, public KLT_Object
{
public:
    KLT_ProgressObjEx();
    KLT_ProgressObjEx(const KLT_ProgressObjEx &other);
    KLT_ProgressObjEx &operator=(const KLT_ProgressObjEx &other);
    ~KLT_ProgressObjEx() override;

    KLT_U32 GetProgress() override { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(KLT_U32 progress) override { m_progress.store(progress, std::memory_order_relaxed); }
    KLT_U32 GetProcessStatus() override { return m_status.load(std::memory_order_acquire); }
    void SetProcessStatus(KLT_U32 status) override { m_status.store(status, std::memory_order_release); }
    const char *GetStatusString() override { return m_text.Get(); }
    void SetStatusString(const char *text) override { m_text.Set(text); }
    void Destroy() override { delete this; }

    // Copies the status text into a buffer of the caller.
    void CopyStatusString(char *buffer, KLT_U32 size) const { m_text.Copy(buffer, size); }

private:
    std::atomic<KLT_U32> m_status{KLT_PROCESS_IDLE};
    std::atomic<KLT_U32> m_progress{0};
    KLT_StatusText m_text;
};
