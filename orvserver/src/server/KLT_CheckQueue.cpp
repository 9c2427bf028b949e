// Password checks in turn across sources.
#include "KLT_CheckQueue.h"

#include <algorithm>
#include <chrono>

KLT_CheckQueue::KLT_CheckQueue(int slots) : m_slots(slots > 0 ? slots : 1) {}

void KLT_CheckQueue::Grant()
{
    for (auto it = m_turns.begin(); it != m_turns.end() && m_busy < m_slots;) {
        std::deque<Waiter *> &queue = m_queues[*it];
        Waiter *head = queue.front();
        if (m_busySources.count(*it) || m_busyNames.count(head->name)) {
            ++it;
            continue;
        }
        head->granted = true;
        ++m_busy;
        m_busySources.insert(*it);
        m_busyNames.insert(head->name);
        queue.pop_front();
        const std::string source = *it;
        it = m_turns.erase(it);
        if (queue.empty())
            m_queues.erase(source);
        else
            m_turns.push_back(source); // its next check waits for the others' turns
    }
    m_changed.notify_all();
}

int KLT_CheckQueue::Enter(const std::string &source, const std::string &name, std::stop_token stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    Waiter me{name};
    std::deque<Waiter *> &queue = m_queues[source];
    if (queue.empty())
        m_turns.push_back(source);
    queue.push_back(&me);
    ++m_waiting;
    Grant();
    m_changed.wait(lock, stop, [&] { return me.granted; });
    --m_waiting;
    if (!me.granted) {
        std::deque<Waiter *> &mine = m_queues[source];
        mine.erase(std::find(mine.begin(), mine.end(), &me));
        if (mine.empty()) {
            m_queues.erase(source);
            m_turns.remove(source);
        }
        Grant(); // a check behind it may go now
    }
    m_changed.notify_all();
    return me.granted ? 1 : 0;
}

void KLT_CheckQueue::Leave(const std::string &source, const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    --m_busy;
    m_busySources.erase(source);
    m_busyNames.erase(name);
    Grant();
}

int KLT_CheckQueue::WaitForWaiting(int n)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting == n; }) ? 1 : 0;
}
