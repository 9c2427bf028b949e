// Memory that the request frames being read on a server's connections, the objects parsed from
// them, the replies that grow with outside data and what sessions keep between requests
// (KLT_NetMemoryCharge) may hold at once. A
// frame takes its buffer step by step as its bytes arrive, then what its objects will take once
// its data are there, each step all or nothing, and gives it back when they go, so that the peak
// of many large requests and replies at once stays within the limit and a frame that is slow to
// come holds no more than it has brought. What is held is also counted per owner (an account, or
// a connection), and one owner holds at most three quarters of the limit: at the defaults one
// request of the largest frame with its objects, while the last quarter stays for the others.
// Thread-safe.
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <map>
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
    // What one owner holds.
    KLT_U64 GetUsed(const std::string &owner) const;
    // What one owner may hold at most: three quarters of the limit.
    KLT_U64 GetShare() const;

    // Takes the bytes for the owner (empty: no owner, held only to the limit) when they fit
    // beside what is held, until the returned holder goes (shared by whatever keeps them in use;
    // the budget must outlive it). When they do not fit nothing is taken: null, with the reason
    // ("it would take about N MiB of memory, ...").
    std::shared_ptr<void> Hold(KLT_U64 bytes, std::string *why, const std::string &owner = std::string());

    // Test seam: called after every change, with the bytes held then (no lock held).
    void SetHook(std::function<void(KLT_U64)> hook);

private:
    friend class KLT_NetMemoryCharge;
    // The reason names `total` as what the frame or reply would take.
    bool Take(KLT_U64 bytes, std::string *why, KLT_U64 total, const std::string &owner);
    void Give(KLT_U64 bytes, const std::string &owner);
    void Changed(KLT_U64 used);

    mutable std::mutex m_lock;
    KLT_U64 m_limit;
    KLT_U64 m_used = 0;
    std::map<std::string, KLT_U64> m_owned; // owners that hold something
    std::function<void(KLT_U64)> m_hook;
};

// What one frame or reply takes of a budget while it is read or built: it grows step by step,
// each step all or nothing, and gives everything back when it goes (or on Release). Once a step
// is refused, the frame or reply is not to be used: every later step is refused too. One thread.
class KLT_NetMemoryCharge
{
public:
    explicit KLT_NetMemoryCharge(KLT_NetMemoryBudget *budget = nullptr, std::string owner = std::string())
        : m_budget(budget), m_owner(std::move(owner))
    {
    }
    ~KLT_NetMemoryCharge() { Release(); }
    KLT_NetMemoryCharge(const KLT_NetMemoryCharge &) = delete;
    KLT_NetMemoryCharge &operator=(const KLT_NetMemoryCharge &) = delete;

    // Gives back what is held and starts over on the budget (null: no limit) for the owner.
    void Reset(KLT_NetMemoryBudget *budget, std::string owner = std::string());
    // False when the bytes do not fit beside what the budget holds (nothing is taken then). The
    // reason names `total` as what the whole would take (0: what is held with these bytes).
    bool Take(KLT_U64 bytes, KLT_U64 total = 0);
    // Gives back part of what it holds, once that memory is freed.
    void Give(KLT_U64 bytes);
    void Release();
    KLT_U64 GetHeld() const { return m_held; }
    KLT_NetMemoryBudget *GetBudget() const { return m_budget; }
    const std::string &GetOwner() const { return m_owner; }
    bool IsRefused() const { return !m_refusal.empty(); }
    // Why a step was refused ("it would take about N MiB of memory, ..."), or empty.
    const std::string &GetRefusal() const { return m_refusal; }

private:
    KLT_NetMemoryBudget *m_budget;
    std::string m_owner;
    KLT_U64 m_held = 0;
    std::string m_refusal;
};

// A text being written for a reply, its memory drawn from a charge (null: no limit) as it grows:
// it grows by doubling, and while it moves to a larger block both blocks are held. One thread.
class KLT_NetChargedText
{
public:
    explicit KLT_NetChargedText(KLT_NetMemoryCharge *charge) : m_charge(charge) {}
    ~KLT_NetChargedText();
    KLT_NetChargedText(KLT_NetChargedText &&other) noexcept;
    KLT_NetChargedText(const KLT_NetChargedText &) = delete;
    KLT_NetChargedText &operator=(const KLT_NetChargedText &) = delete;

    // False, nothing appended, when the charge refuses the room for the lines.
    bool Append(const std::string &lines);
    // The text; what it holds stays charged until the charge is released.
    std::string Take();

private:
    KLT_NetMemoryCharge *m_charge;
    std::string m_text;
    size_t m_charged = 0;
};
