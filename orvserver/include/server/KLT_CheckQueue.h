// Password checks taken in turn across sources. At most `slots` checks run at once, at most one
// per source (the group of a peer address) and one per account name. The checks that wait queue
// per source in their order of arrival, and the sources take turns: a source that was served
// goes behind every other source that waits, so a source that queued many checks holds up a
// new one by at most one check of each other waiting source. A wait ends when its stop is
// requested (its connection was displaced or closed), and the check then leaves the queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

class KLT_CheckQueue
{
public:
    explicit KLT_CheckQueue(int slots);
    KLT_CheckQueue(const KLT_CheckQueue &) = delete;
    KLT_CheckQueue &operator=(const KLT_CheckQueue &) = delete;

    // 1 with a slot taken for the check (Leave must follow); 0 when the stop was requested
    // first, with nothing taken.
    int Enter(const std::string &source, const std::string &name, std::stop_token stop = {});
    void Leave(const std::string &source, const std::string &name);
    // Test seam: waits (up to 60 s) until exactly n checks wait; 1 when they do.
    int WaitForWaiting(int n);

private:
    struct Waiter
    {
        std::string name;
        bool granted = false;
    };
    // Hands the free slots to the first waiting check of each source in turn; under m_lock.
    void Grant();

    const int m_slots;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    int m_busy = 0;
    int m_waiting = 0;
    std::set<std::string> m_busyNames, m_busySources;
    std::list<std::string> m_turns;                       // sources that wait, next first
    std::map<std::string, std::deque<Waiter *>> m_queues; // per source, in order of arrival
};
