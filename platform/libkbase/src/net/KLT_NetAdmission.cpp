// Admission of new connections: address groups, connection rates and displacement.
#include "KLT_NetAdmission.h"

#include <algorithm>
#include <cmath>
#include <arpa/inet.h>
#include <cstring>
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

bool KLT_TokenBucket::Full(double rate, double size, Clock::time_point now) const
{
    return m_tokens < 0 || Refilled(m_tokens, rate, size, now - m_last) >= size;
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

double KLT_NetAdmission::Group::Opened(Clock::time_point now) const
{
    return opened * std::exp2(-std::chrono::duration<double>(now - at).count() / kOpenedHalfLife);
}

KLT_NetAdmission::KLT_NetAdmission(std::function<Clock::time_point()> now, unsigned seed)
    : m_now(std::move(now)), m_random(seed)
{
}

KLT_NetAdmission::Verdict KLT_NetAdmission::Admit(const std::string &group, const std::vector<Held> &held,
                                                  size_t closing)
{
    Verdict verdict;
    const Clock::time_point now = m_now();
    // Groups whose buckets are full again are forgotten, so that many addresses do not fill
    // memory.
    if (m_groups.size() > 4096) {
        for (auto it = m_groups.begin(); it != m_groups.end();)
            it = it->second.bucket.Full(m_limits.connect_rate, m_limits.connect_burst, now) ? m_groups.erase(it)
                                                                                           : std::next(it);
    }
    Group &mine_group = m_groups[group];
    if (!mine_group.bucket.Take(m_limits.connect_rate, m_limits.connect_burst, now)) {
        verdict.reason = "the address opens connections faster than allowed";
        return verdict;
    }
    mine_group.opened = mine_group.Opened(now) + 1;
    mine_group.at = now;
    size_t mine = 0;
    std::map<std::string, size_t> waiting; // connections that may be displaced, per group
    std::set<std::string> spared;          // groups whose oldest waiting connection is spared
    for (const Held &h : held) {
        mine += h.group == group ? 1 : 0;
        if (h.logged_on)
            continue;
        if (h.known && spared.insert(h.group).second)
            continue;
        ++waiting[h.group];
    }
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
    size_t largest = 0;
    for (const auto &w : waiting)
        largest = std::max(largest, w.second);
    if (largest == 0) {
        verdict.reason = "connection limit reached";
        return verdict;
    }
    if (closing >= m_limits.max_connections) {
        verdict.reason = "connection limit reached, displaced connections still closing";
        return verdict;
    }
    // The group to lose one: this one when it is among the largest, else of them the one that
    // opened most connections lately, at random among equals.
    std::string loser = group;
    if (waiting[group] != largest) {
        std::vector<const std::string *> candidates;
        double most = -1;
        for (const auto &w : waiting) {
            if (w.second != largest)
                continue;
            auto known = m_groups.find(w.first);
            const double opened = known == m_groups.end() ? 0 : known->second.Opened(now);
            if (opened > most + 0.5) {
                candidates.clear();
                most = opened;
            }
            if (opened > most - 0.5)
                candidates.push_back(&w.first);
        }
        loser = *candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(m_random)];
    }
    size_t pick = std::uniform_int_distribution<size_t>(0, largest - 1)(m_random);
    bool spare = spared.count(loser) != 0;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].logged_on || held[i].group != loser || std::exchange(spare, false) || pick-- != 0)
            continue;
        verdict.action = Action::DISPLACE;
        verdict.victim = i;
        verdict.reason = "the slots are full";
        break;
    }
    return verdict;
}
