// Admission of new connections by where they come from, so that peers from many addresses
// cannot keep everyone else out, whatever order they come in:
//
// - a source is a group: an IPv4 address (also when it arrives mapped into IPv6), or the /64
//   prefix of an IPv6 address, since one host may hold a whole /64; its network is the IPv4 /24
//   or the IPv6 /48;
// - each group may open connections at a rate (a bucket of `burst` that refills at `rate` a
//   second) and hold a share of the slots;
// - each group and each network is charged with the connections it left without log-on: every
//   connection that ends (or is displaced) before it has logged on, other than while it waited
//   for the server's own work (its password check), counts one, to its network
//   only while its group is charged less than `cap` (past that an address answers for itself,
//   and a few such addresses do not shut out their neighbours); what was charged fades over
//   `window` (a count that decays with that time constant), and a log-on clears its group;
// - past `start` connections without log-on, a group charged to `cap`, or a network to `cap`
//   shares, is refused, unless (for the network) an account has logged on from the group;
// - when the slots are full, a source whose group and network have not been seen (or have been
//   forgotten) is turned away once and let in when it tries again (from its address or another
//   of its network), unless an account has logged on from it before: peers that come once from
//   ever-new networks take no slot. Otherwise the new connection may displace a connection
//   without log-on whose source wastes more than the new one's would by `margin`; what a source
//   wastes is its group's charge and its connections without log-on, each one and `hold_cost` a
//   second it has been held since its handshake ended, or, for a source from which no account
//   has logged on, its network's share of the same (over `network_share`, without the
//   connections that wait for the server, which count for their groups only) when that is more. So
//   a connection in its handshake, or just out of it, stays against as clean a source, and the
//   sources that keep coming back give way to those that do not. The fewer connections it could
//   displace, the less likely the new one goes ahead (random early drop: one in contention with
//   many as clean gets in by chance, not by coming first); the one it displaces is one of the
//   most wasteful, at random. Logged-on connections are never displaced, nor those that have sent
//   their log-on and wait for its answer, for at most `max_spared` of them (the least wasteful
//   first, then those whose handshake ended first); when none may go, or as many displaced ones
//   are still closing as there are slots (each holds a thread until it has gone), the new one
//   is refused.
//
// The decisions are pure: the caller passes the connections it holds and acts on the verdict.
// The clock and the random source are injectable for tests. Not thread-safe: one listening
// thread decides.
#pragma once

#include "KLT_Types.h"

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// The group of a peer address in text form ("192.0.2.7", "2001:db8:1:2::5", "::ffff:192.0.2.7"):
// the IPv4 address, or the IPv6 /64 as "2001:db8:1:2::/64". Text that is no address is its own
// group.
std::string KLT_NetAddressGroup(const std::string &address);
// The wider network of a peer address, for turns shared by neighbours: the IPv4 /24
// ("192.0.2.0/24", also for an address mapped into IPv6) or the IPv6 /48 ("2001:db8:1::/48").
// Text that is no address is its own network.
std::string KLT_NetAddressPrefix(const std::string &address);

// A bucket of tokens that refills at a rate up to its size.
class KLT_TokenBucket
{
public:
    using Clock = std::chrono::steady_clock;
    // 1 when a token was taken (the bucket starts full).
    bool Take(double rate, double size, Clock::time_point now);

private:
    double m_tokens = -1; // -1: never used, full
    Clock::time_point m_last{};
};

// Notices of one kind held to a rate: at most `size` at once and `rate` a second after that; the
// notices left out are counted and told with the next one that goes out.
class KLT_NoticeLimit
{
public:
    using Clock = std::chrono::steady_clock;
    KLT_NoticeLimit(double rate, double size, std::function<Clock::time_point()> now = Clock::now);
    // 1 when a notice may go out now, with the number left out since the last one.
    bool Allow(KLT_U32 *left_out);

private:
    double m_rate, m_size;
    std::function<Clock::time_point()> m_now;
    KLT_TokenBucket m_bucket;
    KLT_U32 m_leftOut = 0;
};

class KLT_NetAdmission
{
public:
    using Clock = std::chrono::steady_clock;
    struct Limits
    {
        KLT_U32 max_connections = 64;
        KLT_U32 max_per_group = 8;
        double connect_rate = 8;   // new connections a second per group
        double connect_burst = 16; // at once
        KLT_U32 max_spared = 0;    // connections spared while their log-on is answered; 0: half the slots
        KLT_U32 start = 0;         // connections without log-on past which the caps hold; 0: half the slots
        double cap = 0;            // charge past which a group is refused; 0: max_per_group
        double network_share = 16; // a network's charge counts as this many groups'
        double window = 60;        // seconds over which a charge fades (its time constant)
        double hold_cost = 1;      // what a connection without log-on wastes a second it is held
        double margin = 0.1;       // a new connection displaces only one that wastes this much more
    };
    // A connection that holds a slot, or the new one.
    struct Held
    {
        std::string group;   // KLT_NetAddressGroup of its address
        std::string network; // KLT_NetAddressPrefix of its address
        bool logged_on = false;
        bool logon_sent = false; // its log-on has come and is not answered yet
        bool known = false;      // an account has logged on from its group before
        // Since when it has been held for nothing, as the caller sees it (from the end of its
        // handshake, say); a later time than now: no time yet.
        Clock::time_point since = Clock::time_point::max();
        // It waits for the server's own work (its log-on for its password check): displaced, it
        // is not charged, and it counts for its group only.
        bool waiting_for_server = false;
    };
    enum class Action
    {
        ACCEPT,
        DISPLACE, // accept, after closing held[victim]
        REFUSE,
    };
    struct Verdict
    {
        Action action = Action::REFUSE;
        size_t victim = 0;
        const char *reason = ""; // why it was refused, or why another connection was displaced
    };

    explicit KLT_NetAdmission(std::function<Clock::time_point()> now = Clock::now, unsigned seed = std::random_device{}());
    void SetLimits(const Limits &limits) { m_limits = limits; }

    // The verdict on the new connection, given the connections held now and the number of
    // displaced ones still closing; takes a token of its group's rate when it is not refused for
    // its rate. A displaced connection is charged to its group and network here, unless it waits
    // for the server.
    Verdict Admit(const Held &incoming, const std::vector<Held> &held, size_t closing = 0);
    // A connection went before it logged on (answered and closed, closed by its peer, out of
    // time), other than displaced by Admit: its group and network are charged with it.
    void Ended(const Held &connection);
    // A connection of the group has logged on: what the group was charged is cleared.
    void LoggedOn(const std::string &group);
    // What the group, or the network, has been charged, as it has faded by now.
    double Charged(const std::string &key, bool network = false) const;

    // Groups and networks remembered at most; past that, the half seen longest ago that holds
    // no connection is forgotten (a forgotten group is new again).
    static constexpr size_t kRemembered = 32768;

private:
    struct Source
    {
        KLT_TokenBucket bucket; // groups only
        double charge = 0;      // as it stood at `charged`
        Clock::time_point charged{};
        Clock::time_point seen{}; // its last connection
    };
    using Sources = std::unordered_map<std::string, Source>;
    double Faded(const Source &source, Clock::time_point now) const;
    // Charges the connection's group, and its network while the group is under the cap.
    void Charge(const Held &connection, Clock::time_point now);
    double Cap() const { return m_limits.cap > 0 ? m_limits.cap : m_limits.max_per_group; }
    void Forget(Sources &sources, const std::vector<Held> &held, bool networks);

    Limits m_limits;
    std::function<Clock::time_point()> m_now;
    std::mt19937 m_random;
    Sources m_groups, m_networks;
};
