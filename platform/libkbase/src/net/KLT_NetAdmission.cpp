// Admission of new connections: address groups, connection rates and displacement.
#include "KLT_NetAdmission.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <set>
#include <utility>

std::string KLT_NetAddressGroup(const std::string &address)
{
    char text[INET6_ADDRSTRLEN] = "";
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, text, sizeof text))
        return text;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? text : address;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    return ::inet_ntop(AF_INET6, &v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

std::string KLT_NetAddressPrefix(const std::string &address)
{
    char text[INET6_ADDRSTRLEN] = "";
    in_addr v4{};
    in6_addr v6{};
    bool four = ::inet_pton(AF_INET, address.c_str(), &v4) == 1;
    if (!four && ::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    if (!four && IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        four = true;
    }
    if (four) {
        reinterpret_cast<unsigned char *>(&v4)[3] = 0;
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? std::string(text) + "/24" : address;
    }
    std::memset(v6.s6_addr + 6, 0, 10);
    return ::inet_ntop(AF_INET6, &v6, text, sizeof text) ? std::string(text) + "/48" : address;
}

namespace {

double Refilled(double tokens, double rate, double size, std::chrono::steady_clock::duration elapsed)
{
    return std::min(size, tokens + rate * std::chrono::duration<double>(elapsed).count());
}

} // namespace

bool KLT_TokenBucket::Take(double rate, double size, Clock::time_point now)
{
    m_tokens = m_tokens < 0 ? size : Refilled(m_tokens, rate, size, now - m_last);
    m_last = now;
    if (m_tokens < 1)
        return false;
    m_tokens -= 1;
    return true;
}

KLT_NoticeLimit::KLT_NoticeLimit(double rate, double size, std::function<Clock::time_point()> now)
    : m_rate(rate), m_size(size), m_now(std::move(now))
{
}

bool KLT_NoticeLimit::Allow(KLT_U32 *left_out)
{
    if (!m_bucket.Take(m_rate, m_size, m_now())) {
        ++m_leftOut;
        return false;
    }
    if (left_out)
        *left_out = m_leftOut;
    m_leftOut = 0;
    return true;
}

KLT_NetAdmission::KLT_NetAdmission(std::function<Clock::time_point()> now, unsigned seed)
    : m_now(std::move(now)), m_random(seed)
{
}

void KLT_NetAdmission::Forget(const std::vector<Held> &held)
{
    std::set<std::string> holding;
    for (const Held &h : held)
        holding.insert(h.group);
    std::vector<Clock::time_point> seen;
    for (const auto &g : m_groups)
        if (!holding.count(g.first))
            seen.push_back(g.second.seen);
    if (seen.empty())
        return;
    std::nth_element(seen.begin(), seen.begin() + seen.size() / 2, seen.end());
    const Clock::time_point median = seen[seen.size() / 2];
    std::erase_if(m_groups, [&](const auto &g) { return g.second.seen <= median && !holding.count(g.first); });
}

void KLT_NetAdmission::GiveUpPlace(const std::string &group)
{
    auto it = m_groups.find(group);
    if (it != m_groups.end())
        it->second.place = Clock::time_point::max();
}

KLT_NetAdmission::Verdict KLT_NetAdmission::Admit(const std::string &group, const std::vector<Held> &held,
                                                  size_t closing, const std::vector<KLT_U32> &known_by)
{
    Verdict verdict;
    const Clock::time_point now = m_now();
    if (m_groups.size() > kRemembered)
        Forget(held);
    Group &mine_group = m_groups.try_emplace(group, Group{{}, Clock::time_point::max(), now}).first->second;
    mine_group.seen = now;
    if (!mine_group.bucket.Take(m_limits.connect_rate, m_limits.connect_burst, now)) {
        mine_group.place = Clock::time_point::max(); // it hammers: it starts over
        verdict.reason = "the address opens connections faster than allowed";
        return verdict;
    }
    if (mine_group.place == Clock::time_point::max())
        mine_group.place = now; // a new place
    // The connections that may be displaced, per group. Spared: the oldest waiting connection of
    // a group that an account has logged on from, charged to such an account that has room.
    size_t mine = 0;
    std::map<std::string, size_t> waiting;
    std::set<std::string> considered;
    std::map<KLT_U32, KLT_U32> spares; // per account
    auto spare = [&](const std::string &of, const std::vector<KLT_U32> &accounts) {
        if (accounts.empty() || !considered.insert(of).second)
            return false;
        KLT_U32 *least = nullptr;
        for (KLT_U32 account : accounts) {
            KLT_U32 &n = spares[account];
            if (n < m_limits.spared_per_account && (!least || n < *least))
                least = &n;
        }
        if (least)
            ++*least;
        return least != nullptr;
    };
    std::vector<bool> spared(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        const Held &h = held[i];
        mine += h.group == group ? 1 : 0;
        if (h.logged_on)
            continue;
        spared[i] = spare(h.group, h.known_by);
        if (!spared[i])
            ++waiting[h.group];
    }
    // The new connection is spared as well when it would be its group's oldest waiting one.
    const bool new_spared = !waiting.count(group) && spare(group, known_by);
    if (mine >= m_limits.max_per_group) {
        verdict.reason = "the address holds its share of connections";
        return verdict;
    }
    // The last free slot is kept for a group that holds none.
    const size_t total = held.size();
    if (total < m_limits.max_connections && !(mine > 0 && total + 1 >= m_limits.max_connections)) {
        verdict.action = Action::ACCEPT;
        return verdict;
    }
    if (waiting.empty()) {
        verdict.reason = "connection limit reached";
        return verdict;
    }
    if (closing >= m_limits.max_connections) {
        verdict.reason = "connection limit reached, displaced connections still closing";
        return verdict;
    }
    // The group to give way: of those that would hold most, the new connection counted, the one
    // whose place is the latest, at random among equals.
    const size_t held_mine = waiting.count(group) ? waiting[group] : 0;
    if (!new_spared)
        waiting[group] = held_mine + 1;
    size_t largest = 0;
    for (const auto &w : waiting)
        largest = std::max(largest, w.second);
    std::vector<const std::string *> candidates;
    Clock::time_point latest{};
    for (const auto &w : waiting) {
        if (w.second != largest)
            continue;
        // A group not remembered comes now; one that gave its place up, after every other.
        auto known = m_groups.find(w.first);
        const Clock::time_point place = known == m_groups.end() ? now : known->second.place;
        if (candidates.empty() || place > latest) {
            candidates.clear();
            latest = place;
        }
        if (place == latest)
            candidates.push_back(&w.first);
    }
    const std::string &loser = *candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(m_random)];
    const size_t count = loser == group ? held_mine : waiting[loser];
    if (count == 0) {
        verdict.reason = "the slots are full";
        return verdict;
    }
    size_t pick = std::uniform_int_distribution<size_t>(0, count - 1)(m_random);
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].logged_on || spared[i] || held[i].group != loser || pick-- != 0)
            continue;
        verdict.action = Action::DISPLACE;
        verdict.victim = i;
        verdict.reason = "the slots are full";
        break;
    }
    // Its own connection makes way: the group ends it as if it had closed it itself, so that
    // coming back before its connection had to ask keeps neither its place nor its slot.
    if (verdict.action == Action::DISPLACE && loser == group)
        mine_group.place = Clock::time_point::max();
    return verdict;
}
