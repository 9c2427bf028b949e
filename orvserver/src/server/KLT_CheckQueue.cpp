// Password checks in turn across sources and their networks.
#include "KLT_CheckQueue.h"

#include "KLT_NetAdmission.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

namespace {

// Networks remembered; past that the half seen longest ago that waits for no check is
// forgotten (they then take their turn as networks never seen do, by when their check comes).
// A source's standing with an account is not kept here: forgetting a network costs its users
// nothing of that.
constexpr size_t kRemembered = 8192;

// Checks whose times make the time of a check.
constexpr size_t kTimed = 16;

} // namespace

KLT_CheckQueue::KLT_CheckQueue(int slots) : m_slots(slots > 0 ? slots : 1) {}

void KLT_CheckQueue::Forget(std::map<std::string, Past> &past, const std::set<std::string> &waiting)
{
    if (past.size() <= kRemembered)
        return;
    std::vector<std::uint64_t> times;
    for (const auto &p : past)
        times.push_back(p.second.seen);
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const std::uint64_t median = times[times.size() / 2];
    std::erase_if(past, [&](const auto &p) { return p.second.seen < median && !waiting.count(p.first); });
}

void KLT_CheckQueue::Grant()
{
    // A turn goes only with a slot free, also to a check that takes none, so that it waits as a
    // check that runs would.
    while (m_busy < m_slots) {
        // Of each kind, the check whose turn comes first: with standing, or else from a network
        // whose last check did not fail before the others; then the network whose last check
        // (or first arrival, never checked) is the oldest, then the source that came first.
        auto best = m_queues.end(), best_standing = m_queues.end();
        std::tuple<int, std::uint64_t, std::uint64_t> best_turn{}, best_standing_turn{};
        for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
            const Waiter *head = it->second.waiting.front();
            if (m_busySources.count(it->first) || m_busyNames.count(head->name))
                continue;
            const Past &past = m_past[it->second.network], &source = m_sources[it->first];
            const bool standing = head->standing && !source.failed;
            const std::tuple<int, std::uint64_t, std::uint64_t> turn{standing ? 0 : past.failed ? 2 : 1, past.last,
                                                                     source.last};
            auto &kind = standing ? best_standing : best;
            auto &kind_turn = standing ? best_standing_turn : best_turn;
            if (kind == m_queues.end() || turn < kind_turn) {
                kind = it;
                kind_turn = turn;
            }
        }
        // While both kinds wait, they take every other turn.
        if (best_standing != m_queues.end() && (best == m_queues.end() || !m_standingLast))
            best = best_standing;
        if (best == m_queues.end())
            break;
        m_standingLast = best == best_standing;
        Waiter *head = best->second.waiting.front();
        head->granted = true;
        m_busy += head->slot ? 1 : 0;
        m_busySources.insert(best->first);
        m_busyNames[head->name] = head->slot;
        Past &past = m_past[best->second.network], &source = m_sources[best->first];
        past.last = past.seen = source.last = source.seen = ++m_clock;
        best->second.waiting.pop_front();
        if (best->second.waiting.empty())
            m_queues.erase(best);
    }
    if (m_past.size() > kRemembered || m_sources.size() > kRemembered) {
        std::set<std::string> waiting;
        for (const auto &q : m_queues)
            waiting.insert({q.first, q.second.network});
        Forget(m_past, waiting);
        Forget(m_sources, waiting);
    }
    m_changed.notify_all();
}

int KLT_CheckQueue::Enter(const std::string &peer, const std::string &name, bool standing, std::stop_token stop,
                          bool slot)
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::unique_lock<std::mutex> lock(m_lock);
    Waiter me{name, standing, slot};
    Source &mine = m_queues[source];
    if (mine.waiting.empty()) {
        mine.network = KLT_NetAddressPrefix(peer);
        // A network (and a source of it) never seen takes its turn as if checked now; one that
        // comes back keeps its turn, also when its earlier checks were stopped before they were
        // made.
        const std::uint64_t now = ++m_clock;
        for (auto [past, seen_first] : {m_past.try_emplace(mine.network), m_sources.try_emplace(source)}) {
            if (seen_first)
                past->second.last = now;
            past->second.seen = now;
        }
    }
    mine.waiting.push_back(&me);
    ++m_waiting;
    Grant();
    m_changed.wait(lock, stop, [&] { return me.granted; });
    --m_waiting;
    if (!me.granted) {
        std::deque<Waiter *> &queue = m_queues[source].waiting;
        queue.erase(std::find(queue.begin(), queue.end(), &me));
        if (queue.empty())
            m_queues.erase(source);
        Grant(); // a check behind it may go now
    }
    m_changed.notify_all();
    return me.granted ? 1 : 0;
}

void KLT_CheckQueue::Leave(const std::string &peer, const std::string &name, Result result)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (result != Result::NOT_CHECKED) {
        for (auto [past, seen_first] : {m_past.try_emplace(KLT_NetAddressPrefix(peer)),
                                        m_sources.try_emplace(KLT_NetAddressGroup(peer))}) {
            if (seen_first)
                past->second.last = past->second.seen = ++m_clock;
            past->second.failed = result == Result::FAILED;
        }
    }
    auto busy = m_busyNames.find(name);
    if (busy != m_busyNames.end()) {
        m_busy -= busy->second ? 1 : 0;
        m_busyNames.erase(busy);
    }
    m_busySources.erase(KLT_NetAddressGroup(peer));
    Grant();
}

void KLT_CheckQueue::Took(std::chrono::steady_clock::duration took)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_took.push_back(took);
    if (m_took.size() > kTimed)
        m_took.pop_front();
}

std::chrono::steady_clock::duration KLT_CheckQueue::CheckTime()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_took.empty())
        return {};
    std::vector<std::chrono::steady_clock::duration> took(m_took.begin(), m_took.end());
    std::nth_element(took.begin(), took.begin() + took.size() / 2, took.end());
    return took[took.size() / 2];
}

int KLT_CheckQueue::WaitAsLongAsACheck(std::stop_token stop)
{
    const auto until = std::chrono::steady_clock::now() + CheckTime();
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_until(lock, stop, until, [] { return false; });
    return stop.stop_requested() ? 0 : 1;
}

int KLT_CheckQueue::WaitForWaiting(int n)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting == n; }) ? 1 : 0;
}
