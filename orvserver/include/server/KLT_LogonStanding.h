// Where each account has logged on from: the sources (KLT_NetAddressGroup of the peer address:
// an IPv4 address, or an IPv6 /64) of its successful log-ons, the latest first. A log-on from
// such a source goes before others to its password check, is not slowed down when the account
// is under attack from elsewhere, and its waiting connection is not displaced.
//
// Bounded per account, not per source: an account keeps its kSourcesPerAccount latest sources,
// and of more than kAccounts accounts the one whose last log-on is the oldest is forgotten. Only
// a log-on with the account's password adds to it, so peers that rotate over ever-new addresses
// cannot push a user's standing out. Kept in a file of the server's own, so that it outlives a
// restart. Thread-safe.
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

    // Reads the file at path (a missing or damaged one gives what it holds whole; a link, FIFO,
    // a file of another user or one larger than the bounds allow is not read), and replaces it
    // by a new file (0600) after each change of an account's sources from now on.
    void Keep(const std::string &path);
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
    // Adds the source to the account as its latest; 1 when the sources changed. Under m_lock.
    bool Add(const std::string &account, const std::string &source);
    // The file's text: an account a line, the one of the oldest log-on first. Under m_lock.
    std::string Text() const;

    mutable std::mutex m_lock;
    std::map<std::string, Account> m_accounts;
    std::map<std::string, size_t> m_known; // source -> accounts that keep it
    std::uint64_t m_clock = 0;

    std::mutex m_fileLock; // taken after m_lock is left
    std::string m_path;
    std::uint64_t m_version = 0, m_written = 0; // of the changes, under m_lock; of the file
};
