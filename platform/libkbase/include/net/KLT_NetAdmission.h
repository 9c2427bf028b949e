// Admission of new connections by where they come from, so that peers from many addresses
// cannot keep everyone else out:
//
// - a source is a group: an IPv4 address (also when it arrives mapped into IPv6), or the /64
//   prefix of an IPv6 address, since one host may hold a whole /64;
// - each group may open connections at a rate (a bucket of `burst` that refills at `rate` a
//   second) and hold a share of the slots;
// - each group has a place: when it first came. It keeps its place while its connections are
//   only displaced or refused for full slots, and gives it up when one of them has had its turn
//   without logging on (answered, closed by its peer, out of time, displaced by a new connection
//   of its own group) or when it opens connections faster than its rate: it then comes after
//   every other until its next connection, which takes a new place; so a client that tries
//   again keeps the place of its first try, and peers that come once, that hammer, or that come
//   back while their connection waits, come after it;
// - when the slots are full, the groups that would hold most connections that have not logged on
//   (the new one counted) give way first, and of them the one with the latest place: a
//   connection of it is displaced, picked at random, or the new one is refused when it is that
//   group's and its group holds none to give. Logged-on connections are never displaced, nor
//   the oldest waiting connection of a group from which an account has logged on before (the
//   user's own attempt, whatever newcomers of other groups do; a new connection that would be
//   it is not turned away), for at most `spared_per_account` groups of each account, so that no
//   account's standing fills the slots; when none may go, or as many displaced ones are still
//   closing as there are slots (each holds a thread until it has gone), the new one is refused.
//
// The decisions are pure: the caller passes the connections it holds and acts on the verdict.
// The clock is injectable for tests. Not thread-safe: one listening thread decides.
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
        KLT_U32 spared_per_account = 2; // groups whose oldest waiting connection an account spares
    };
    // A connection that holds a slot.
    struct Held
    {
        std::string group;
        bool logged_on = false;
        std::vector<KLT_U32> known_by; // the accounts that have logged on from its group before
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

    // The verdict on a new connection of the group, given the connections held now (in the
    // order they came), the number of displaced ones still closing and the accounts that have
    // logged on from the group before; takes a token of the group's rate when the connection is
    // not refused for its rate.
    Verdict Admit(const std::string &group, const std::vector<Held> &held, size_t closing = 0,
                  const std::vector<KLT_U32> &known_by = {});
    // A connection of the group had its turn without logging on (it was answered, or it ended,
    // and not because another group's connection displaced it): the group comes after every
    // other until its next connection, which takes a new place. Admit gives the place up itself
    // when it displaces a connection of the new one's own group.
    void GiveUpPlace(const std::string &group);

    // Groups remembered at most; past that, the half seen longest ago that holds no connection
    // is forgotten. A group that comes back before that many others have come keeps its place.
    static constexpr size_t kRemembered = 32768;

private:
    struct Group
    {
        KLT_TokenBucket bucket;
        Clock::time_point place{}; // when it came; max(): given up, until its next connection
        Clock::time_point seen{};  // its last connection
    };
    void Forget(const std::vector<Held> &held);

    Limits m_limits;
    std::function<Clock::time_point()> m_now;
    std::mt19937 m_random;
    std::unordered_map<std::string, Group> m_groups;
};
