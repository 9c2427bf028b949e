// Password checks taken in turn across sources. At most `slots` checks run at once, at most one
// per source (the group of a peer address: KLT_NetAddressGroup) and one per account name. The
// checks that wait queue per source in their order of arrival, and the networks of the sources
// (KLT_NetAddressPrefix: the IPv4 /24, the IPv6 /48) take turns: the next check goes first to a
// check from a source that has logged on to its account before (its standing) and whose own last
// check did not fail, then to one from a network whose last check did not fail, then to the
// others; within each, to the network
// whose last check is the oldest (a network never checked, or forgotten, counting as checked
// when its first check came), and then to the check that came first. So a flood of wrong
// log-ons from ever-new addresses holds up a user who logged on from the same source before by
// at most the checks already running, and the wrong passwords of accounts from the sources they
// logged on from hold up no one once each has failed, and anyone else by at most one check of each network
// that waited before them, however many addresses of it come. A network keeps its turn when
// its connections come and go, also when they went before their check was made: a user who
// tries again comes before the networks that first came after it. A wait ends when its stop is
// requested (its connection was displaced, closed or ran out of its log-on time), and the check
// then leaves the queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

class KLT_CheckQueue
{
public:
    // How a check ended: its password checked and found right or wrong, or not checked (its
    // connection went first), which leaves the network's standing as it was.
    enum class Result
    {
        NOT_CHECKED,
        PASSED,
        FAILED,
    };

    explicit KLT_CheckQueue(int slots);
    KLT_CheckQueue(const KLT_CheckQueue &) = delete;
    KLT_CheckQueue &operator=(const KLT_CheckQueue &) = delete;

    // A check of the account name for the peer address (text that is no address is a source and
    // a network of its own); standing: the source has logged on to that account before. 1 with
    // a slot taken for the check (Leave must follow); 0 when the stop was requested first, with
    // nothing taken.
    int Enter(const std::string &peer, const std::string &name, bool standing = false, std::stop_token stop = {});
    void Leave(const std::string &peer, const std::string &name, Result result = Result::NOT_CHECKED);
    // Test seam: waits (up to 60 s) until exactly n checks wait; 1 when they do.
    int WaitForWaiting(int n);

private:
    struct Waiter
    {
        std::string name;
        bool standing = false;
        bool granted = false;
    };
    struct Source
    {
        std::string network;
        std::deque<Waiter *> waiting; // in order of arrival
        std::uint64_t arrived = 0;    // when its first waiting check came
    };
    // Hands the free slots to the first waiting check of the sources in turn; under m_lock.
    void Grant();

    const int m_slots;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    int m_busy = 0;
    int m_waiting = 0;
    std::set<std::string> m_busyNames, m_busySources;
    std::map<std::string, Source> m_queues; // sources with waiting checks
    struct Past
    {
        std::uint64_t last = 0; // when its last check was granted, or, never checked, it first came
        std::uint64_t seen = 0; // when it last came or was checked
        bool failed = false;    // its last check found a wrong password
    };
    std::uint64_t m_clock = 0;         // counts arrivals and checks
    std::map<std::string, Past> m_past; // of the networks checked lately
    // The sources whose last check failed, with when (m_clock): their standing does not count.
    std::map<std::string, std::uint64_t> m_failed;
};
