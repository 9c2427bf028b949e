// Admission of new connections: address groups, connection rates and displacement.
#include "KLT_NetAdmission.h"

#include <algorithm>
#include <cmath>
#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <set>
#include <string_view>
#include <tuple>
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

double KLT_NetAdmission::Faded(const Source &source, Clock::time_point now) const
{
    if (source.charge <= 0)
        return 0;
    const double elapsed = std::chrono::duration<double>(now - source.charged).count();
    return elapsed <= 0 ? source.charge : source.charge * std::exp(-elapsed / m_limits.window);
}

void KLT_NetAdmission::Charge(const Held &connection, Clock::time_point now)
{
    // A network answers for the connections of its addresses only while they are charged less
    // than the cap: past it an address answers for itself, and a few of them do not shut out
    // their neighbours.
    bool network = true;
    for (Sources *sources : {&m_groups, &m_networks}) {
        auto [it, added] = sources->try_emplace(sources == &m_groups ? connection.group : connection.network);
        if (added)
            it->second.seen = now;
        const double before = Faded(it->second, now);
        if (sources == &m_groups)
            network = before < Cap();
        else if (!network)
            break;
        it->second.charge = before + 1;
        it->second.charged = now;
    }
}

double KLT_NetAdmission::Charged(const std::string &key, bool network) const
{
    const Sources &sources = network ? m_networks : m_groups;
    auto it = sources.find(key);
    return it == sources.end() ? 0 : Faded(it->second, m_now());
}

void KLT_NetAdmission::Forget(Sources &sources, const std::vector<Held> &held, bool networks)
{
    std::set<std::string> holding;
    for (const Held &h : held)
        holding.insert(networks ? h.network : h.group);
    std::vector<Clock::time_point> seen;
    for (const auto &s : sources)
        if (!holding.count(s.first))
            seen.push_back(s.second.seen);
    if (seen.empty())
        return;
    std::nth_element(seen.begin(), seen.begin() + seen.size() / 2, seen.end());
    const Clock::time_point median = seen[seen.size() / 2];
    std::erase_if(sources, [&](const auto &s) { return s.second.seen <= median && !holding.count(s.first); });
}

void KLT_NetAdmission::Ended(const Held &connection)
{
    Charge(connection, m_now());
}

void KLT_NetAdmission::LoggedOn(const std::string &group)
{
    auto it = m_groups.find(group);
    if (it != m_groups.end())
        it->second.charge = 0;
}

KLT_NetAdmission::Verdict KLT_NetAdmission::Admit(const Held &incoming, const std::vector<Held> &held, size_t closing)
{
    Verdict verdict;
    const Clock::time_point now = m_now();
    if (m_groups.size() > kRemembered)
        Forget(m_groups, held, false);
    if (m_networks.size() > kRemembered)
        Forget(m_networks, held, true);
    const bool fresh = !m_groups.count(incoming.group) && !m_networks.count(incoming.network);
    Source &mine = m_groups[incoming.group];
    Source &network = m_networks[incoming.network];
    mine.seen = network.seen = now;
    if (!mine.bucket.Take(m_limits.connect_rate, m_limits.connect_burst, now)) {
        verdict.reason = "the address opens connections faster than allowed";
        return verdict;
    }
    // The connections without log-on of each group and network: how many, and what they cost,
    // one each and hold_cost a second each has been held since its handshake; with what the group
    // or network was charged, once looked up.
    struct Tally
    {
        double count = 0, cost = 0, charged = -1;
    };
    std::unordered_map<std::string_view, Tally> group_tally, network_tally;
    group_tally.reserve(held.size() + 1);
    network_tally.reserve(held.size() + 1);
    // Each connection's tallies, the new one's last.
    std::vector<std::pair<Tally *, Tally *>> tallies(held.size() + 1, {nullptr, nullptr});
    tallies.back() = {&group_tally[incoming.group], &network_tally[incoming.network]};
    size_t waiting = 0, mine_held = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        const Held &h = held[i];
        mine_held += h.group == incoming.group ? 1 : 0;
        if (h.logged_on)
            continue;
        ++waiting;
        const double held_for = h.since < now ? std::chrono::duration<double>(now - h.since).count() : 0;
        tallies[i] = {&group_tally[h.group], &network_tally[h.network]};
        // A connection that waits for the server counts for its address, not for its network:
        // the log-ons of a network's many users that wait for their checks are no waste of it.
        for (Tally *t : {tallies[i].first, tallies[i].second}) {
            if (t == tallies[i].second && h.waiting_for_server)
                continue;
            t->count += 1;
            t->cost += 1 + m_limits.hold_cost * held_for;
        }
    }
    if (mine_held >= m_limits.max_per_group) {
        verdict.reason = "the address holds its share of connections";
        return verdict;
    }
    const KLT_U32 half = std::max<KLT_U32>(1, m_limits.max_connections / 2);
    if (waiting >= (m_limits.start ? m_limits.start : half)) {
        if (Faded(mine, now) >= Cap()) {
            verdict.reason = "the address has left too many connections without log-on lately";
            return verdict;
        }
        if (!incoming.known && Faded(network, now) >= Cap() * m_limits.network_share) {
            verdict.reason = "the address's network has left too many connections without log-on lately";
            return verdict;
        }
    }
    // The last free slot is kept for a group that holds none.
    const size_t total = held.size();
    if (total < m_limits.max_connections && !(mine_held > 0 && total + 1 >= m_limits.max_connections)) {
        verdict.action = Action::ACCEPT;
        return verdict;
    }
    if (closing >= m_limits.max_connections) {
        verdict.reason = "connection limit reached, displaced connections still closing";
        return verdict;
    }
    // What a source wastes: its group's charge and its connections without log-on (by their
    // count, or by what they cost); or, unless an account has logged on from it, its network's
    // share of the same when that is more. held.size() stands for the new one.
    auto waste = [&](size_t i, bool cost, double extra) {
        const Held &h = i < held.size() ? held[i] : incoming;
        auto part = [&](Tally &t, const Sources &sources, const std::string &key) {
            if (t.charged < 0) {
                auto s = sources.find(key);
                t.charged = s == sources.end() ? 0.0 : Faded(s->second, now);
            }
            return t.charged + (cost ? t.cost : t.count) + extra;
        };
        const double w = part(*tallies[i].first, m_groups, h.group);
        return h.known ? w : std::max(w, part(*tallies[i].second, m_networks, h.network) / m_limits.network_share);
    };
    // Spared: the connections whose log-on waits for its answer, the least wasteful first, then
    // the one whose handshake ended first (which is likely to be checked first).
    std::vector<double> wastes(held.size(), 0);
    std::vector<size_t> sent;
    for (size_t i = 0; i < held.size(); ++i) {
        if (!held[i].logged_on && held[i].logon_sent) {
            wastes[i] = waste(i, false, 0);
            sent.push_back(i);
        }
    }
    std::stable_sort(sent.begin(), sent.end(), [&](size_t a, size_t b) {
        return std::tie(wastes[a], held[a].since) < std::tie(wastes[b], held[b].since);
    });
    std::vector<bool> spared(held.size(), false);
    for (size_t i = 0; i < sent.size() && i < (m_limits.max_spared ? m_limits.max_spared : half); ++i)
        spared[sent[i]] = true;
    std::vector<size_t> candidates;
    double worst = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].logged_on || spared[i])
            continue;
        wastes[i] = waste(i, true, 0);
        candidates.push_back(i);
        worst = std::max(worst, wastes[i]);
    }
    if (candidates.empty()) {
        verdict.reason = "connection limit reached";
        return verdict;
    }
    // A source whose address and network have not been seen lately comes again before it takes
    // another's slot.
    if (fresh && !incoming.known) {
        verdict.reason = "the slots are full, a new address is let in when it tries again";
        return verdict;
    }
    // Only a connection that wastes more than the new one would, by the margin, may go.
    verdict.reason = "the slots are full";
    const double least = waste(held.size(), true, 1) + m_limits.margin;
    std::erase_if(candidates, [&](size_t i) { return wastes[i] < least; });
    // Random early drop: the fewer it could displace, the less likely it goes ahead, so that of
    // sources as wasteful as one another the one that comes first after a connection has aged
    // past the margin does not take its slot, but one at random.
    const double contention = std::max<double>(1, m_limits.max_connections / 8);
    if (std::uniform_real_distribution<double>(0, 1)(m_random) >= static_cast<double>(candidates.size()) / contention)
        return verdict;
    // Of those, one of the most wasteful, at random.
    constexpr double kEqual = 0.5;
    std::erase_if(candidates, [&](size_t i) { return wastes[i] < worst - kEqual; });
    const size_t pick = std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(m_random);
    verdict.action = Action::DISPLACE;
    verdict.victim = candidates[pick];
    if (!held[verdict.victim].waiting_for_server)
        Charge(held[verdict.victim], now);
    return verdict;
}
