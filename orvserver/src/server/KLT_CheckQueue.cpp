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

} // namespace

KLT_CheckQueue::KLT_CheckQueue(int slots) : m_slots(slots > 0 ? slots : 1) {}

void KLT_CheckQueue::Grant()
{
    while (m_busy < m_slots) {
        // A check with standing whose source's last check did not fail, then a network whose
        // last check did not fail, then the others; within each, the network whose last check
        // (or first arrival, never checked) is the oldest, then the source that came first.
        auto best = m_queues.end();
        std::tuple<int, std::uint64_t, std::uint64_t> best_turn{};
        for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
            const Waiter *head = it->second.waiting.front();
            if (m_busySources.count(it->first) || m_busyNames.count(head->name))
                continue;
            const Past &past = m_past[it->second.network];
            const int rank = head->standing && !m_failed.count(it->first) ? 0 : past.failed ? 2 : 1;
            const std::tuple<int, std::uint64_t, std::uint64_t> turn{rank, past.last, it->second.arrived};
            if (best == m_queues.end() || turn < best_turn) {
                best = it;
                best_turn = turn;
            }
        }
        if (best == m_queues.end())
            break;
        Waiter *head = best->second.waiting.front();
        head->granted = true;
        ++m_busy;
        m_busySources.insert(best->first);
        m_busyNames.insert(head->name);
        Past &past = m_past[best->second.network];
        past.last = past.seen = ++m_clock;
        best->second.waiting.pop_front();
        if (best->second.waiting.empty())
            m_queues.erase(best);
    }
    if (m_past.size() > kRemembered) {
        std::set<std::string> waiting;
        for (const auto &q : m_queues)
            waiting.insert(q.second.network);
        std::vector<std::uint64_t> times;
        for (const auto &p : m_past)
            times.push_back(p.second.seen);
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        const std::uint64_t median = times[times.size() / 2];
        std::erase_if(m_past, [&](const auto &p) { return p.second.seen < median && !waiting.count(p.first); });
    }
    if (m_failed.size() > kRemembered) {
        std::vector<std::uint64_t> times;
        for (const auto &f : m_failed)
            times.push_back(f.second);
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        const std::uint64_t median = times[times.size() / 2];
        std::erase_if(m_failed, [&](const auto &f) { return f.second < median; });
    }
    m_changed.notify_all();
}

int KLT_CheckQueue::Enter(const std::string &peer, const std::string &name, bool standing, std::stop_token stop)
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::unique_lock<std::mutex> lock(m_lock);
    Waiter me{name, standing};
    Source &mine = m_queues[source];
    if (mine.waiting.empty()) {
        mine.network = KLT_NetAddressPrefix(peer);
        mine.arrived = ++m_clock;
        // A network never seen takes its turn as if checked now; one that comes back keeps its
        // turn, also when its earlier checks were stopped before they were made.
        auto [past, seen_first] = m_past.try_emplace(mine.network);
        if (seen_first)
            past->second.last = mine.arrived;
        past->second.seen = mine.arrived;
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
        auto [past, seen_first] = m_past.try_emplace(KLT_NetAddressPrefix(peer));
        if (seen_first)
            past->second.last = past->second.seen = ++m_clock;
        past->second.failed = result == Result::FAILED;
        if (result == Result::FAILED)
            m_failed[KLT_NetAddressGroup(peer)] = ++m_clock;
        else
            m_failed.erase(KLT_NetAddressGroup(peer));
    }
    --m_busy;
    m_busySources.erase(KLT_NetAddressGroup(peer));
    m_busyNames.erase(name);
    Grant();
}

int KLT_CheckQueue::WaitForWaiting(int n)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting == n; }) ? 1 : 0;
}
