// Password checks taken in turn across sources. At most `slots` checks run at once, at most one
// per source (the group of a peer address: KLT_NetAddressGroup) and one per account name. The
// checks that wait queue per source in their order of arrival, and the networks of the sources
// (KLT_NetAddressPrefix: the IPv4 /24, the IPv6 /48) take turns. Two kinds of check share the
// turns: those from a source that has logged on to its account before (its standing) and whose
// own last check did not fail, and the others; while both wait they take every other turn, so
// that neither waits for more than one check of the other kind at a time. Of the others, one
// from a network whose last check did not fail goes before the rest. Within each, the network
// whose last check is the oldest (a network never checked, or forgotten, counting as checked
// when its first check came) goes first, within a network the source whose last check is the
// oldest (counted alike), then the check that came first. So a flood of wrong log-ons from
// ever-new addresses holds up a user who logged on from the same source before by at most one
// of its checks beside those already running, accounts that log on again and again hold up a
// newcomer by at most one check for each check of a network that waited before it, and the
// wrong passwords of accounts from the sources they logged on from hold up no one once each has
// failed. A network, and a source, keeps its turn when its connections come and go, also when
// they went before their check was made: a user who tries again comes before the networks, and
// the addresses of its own network, that first came after it. A wait ends when its stop is
// requested (its connection was displaced, closed or ran out of its log-on time), and the check
// then leaves the queue.
//
// A check of a name that has no account needs no slot: it waits for its turn as any other (a
// slot free and its turn come), then leaves the slot to the next at once and waits for as long
// as the last checks took (CheckTime), so that its answer comes as late as a real one would.
#pragma once

#include <chrono>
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
    // a network of its own); standing: the source has logged on to that account before; slot:
    // the check runs (the name has an account), else it only takes its turn. 1 with its turn
    // (and its slot) taken for the check (Leave must follow); 0 when the stop was requested
    // first, with nothing taken.
    int Enter(const std::string &peer, const std::string &name, bool standing = false, std::stop_token stop = {},
              bool slot = true);
    void Leave(const std::string &peer, const std::string &name, Result result = Result::NOT_CHECKED);
    // A check that ran took this long: CheckTime follows the last ones.
    void Took(std::chrono::steady_clock::duration took);
    // How long a check takes now: the median of the last ones.
    std::chrono::steady_clock::duration CheckTime();
    // Waits for CheckTime, or until the stop is requested; 1 when it waited the whole time.
    int WaitAsLongAsACheck(std::stop_token stop);
    // Test seam: waits (up to 60 s) until exactly n checks wait; 1 when they do.
    int WaitForWaiting(int n);
    int Slots() const { return m_slots; }

private:
    struct Waiter
    {
        std::string name;
        bool standing = false;
        bool slot = true;
        bool granted = false;
    };
    struct Source
    {
        std::string network;
        std::deque<Waiter *> waiting; // in order of arrival
    };
    struct Past
    {
        std::uint64_t last = 0; // when its last check was granted, or, never checked, it first came
        std::uint64_t seen = 0; // when it last came or was checked
        bool failed = false;    // its last check found a wrong password
    };
    // Hands the free slots to the first waiting check of the sources in turn; under m_lock.
    void Grant();
    // Forgets the half of the past seen longest ago that waits for no check, past the bound.
    static void Forget(std::map<std::string, Past> &past, const std::set<std::string> &waiting);

    const int m_slots;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    int m_busy = 0; // slots taken
    int m_waiting = 0;
    std::set<std::string> m_busySources;
    std::map<std::string, bool> m_busyNames; // with whether the check holds a slot
    bool m_standingLast = false;             // the last turn went to a check with standing
    std::deque<std::chrono::steady_clock::duration> m_took; // of the last checks, the latest last
    std::map<std::string, Source> m_queues; // sources with waiting checks
    std::uint64_t m_clock = 0;              // counts arrivals and checks
    // The networks, and the sources, checked lately: a source whose last check failed has no
    // standing.
    std::map<std::string, Past> m_past, m_sources;
};
