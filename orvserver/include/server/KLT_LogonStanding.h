// Where each account has logged on from: the sources (KLT_NetAddressGroup of the peer address:
// an IPv4 address, or an IPv6 /64) of its successful log-ons, the latest first. A log-on from
// such a source goes before others to its password check, is not slowed down when the account
// is under attack from elsewhere, and its waiting connection is not displaced.
//
// Bounded per account, not per source: an account keeps its kSourcesPerAccount latest sources,
// and of more than kAccounts accounts the one whose last log-on is the oldest is forgotten. Only
// a log-on with the account's password adds to it, so peers that rotate over ever-new addresses
// cannot push a user's standing out. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class KLT_LogonStanding
{
public:
    static constexpr size_t kSourcesPerAccount = 16;
    static constexpr size_t kAccounts = 4096;

    // After a successful log-on of the account from the peer address.
    void Remember(const std::string &account, const std::string &peer);
    // 1 when the account has logged on from the peer address's source.
    bool Has(const std::string &account, const std::string &peer) const;
    // 1 when any account has logged on from the peer address's source.
    bool Known(const std::string &peer) const;

private:
    struct Account
    {
        std::vector<std::string> sources; // the latest first
        std::uint64_t last = 0;           // m_clock at its last log-on
    };
    void Forget(Account &account, size_t index);

    mutable std::mutex m_lock;
    std::map<std::string, Account> m_accounts;
    std::map<std::string, size_t> m_known; // source -> accounts that keep it
    std::uint64_t m_clock = 0;
};
