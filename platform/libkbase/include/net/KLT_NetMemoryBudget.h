// Memory that the request frames being read on a server's connections, and the objects parsed
// from them, may hold at once. A frame takes its share all or nothing (its buffer once its
// header has arrived, then what its objects will take once its data are there) and gives it
// back when they go, so that the peak of many large requests at once stays within the limit.
// Thread-safe.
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
    bool Take(KLT_U64 bytes, std::string *why);
    void Give(KLT_U64 bytes);
    void Changed(KLT_U64 used);

    mutable std::mutex m_lock;
    KLT_U64 m_limit;
    KLT_U64 m_used = 0;
    std::function<void(KLT_U64)> m_hook;
};
