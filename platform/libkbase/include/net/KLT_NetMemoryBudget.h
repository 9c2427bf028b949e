// Memory that the request frames being read on a server's connections, the objects parsed from
// them, and the replies that grow with outside data (KLT_NetMemoryCharge) may hold at once. A
// frame takes its share all or nothing (its buffer once its header has arrived, then what its
// objects will take once its data are there) and gives it back when they go, so that the peak of
// many large requests and replies at once stays within the limit. Thread-safe.
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class KLT_NetMemoryBudget
{
public:
    explicit KLT_NetMemoryBudget(KLT_U64 limit = 0) : m_limit(limit) {}
    KLT_NetMemoryBudget(const KLT_NetMemoryBudget &) = delete;
    KLT_NetMemoryBudget &operator=(const KLT_NetMemoryBudget &) = delete;

    void SetLimit(KLT_U64 limit);
    KLT_U64 GetLimit() const;
    KLT_U64 GetUsed() const;

    // Takes the bytes when they fit beside what is held, until the returned holder goes (shared
    // by whatever keeps them in use; the budget must outlive it). When they do not fit nothing
    // is taken: null, with the reason ("it would take about N MiB of memory, ...").
    std::shared_ptr<void> Hold(KLT_U64 bytes, std::string *why);

    // Test seam: called after every change, with the bytes held then (no lock held).
    void SetHook(std::function<void(KLT_U64)> hook);

private:
    friend class KLT_NetMemoryCharge;
    // The reason names `total` as what the frame or reply would take.
    bool Take(KLT_U64 bytes, std::string *why, KLT_U64 total);
    void Give(KLT_U64 bytes);
    void Changed(KLT_U64 used);

    mutable std::mutex m_lock;
    KLT_U64 m_limit;
    KLT_U64 m_used = 0;
    std::function<void(KLT_U64)> m_hook;
};

// What one reply takes of a budget while it is built and sent: it grows step by step, each step
// all or nothing, and gives everything back when it goes (or on Release). Once a step is
// refused, the reply is not to be sent: every later step is refused too. One thread.
class KLT_NetMemoryCharge
{
public:
    explicit KLT_NetMemoryCharge(KLT_NetMemoryBudget *budget = nullptr) : m_budget(budget) {}
    ~KLT_NetMemoryCharge() { Release(); }
    KLT_NetMemoryCharge(const KLT_NetMemoryCharge &) = delete;
    KLT_NetMemoryCharge &operator=(const KLT_NetMemoryCharge &) = delete;

    // Gives back what is held and starts over on the budget (null: no limit).
    void Reset(KLT_NetMemoryBudget *budget);
    // False when the bytes do not fit beside what the budget holds (nothing is taken then).
    bool Take(KLT_U64 bytes);
    // Gives back part of what it holds, once that memory is freed.
    void Give(KLT_U64 bytes);
    void Release();
    KLT_U64 GetHeld() const { return m_held; }
    bool IsRefused() const { return !m_refusal.empty(); }
    // Why a step was refused ("it would take about N MiB of memory, ..."), or empty.
    const std::string &GetRefusal() const { return m_refusal; }

private:
    KLT_NetMemoryBudget *m_budget;
    KLT_U64 m_held = 0;
    std::string m_refusal;
};
