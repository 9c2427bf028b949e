// Where each account has logged on from: the sources (KLT_NetAddressGroup of the peer address:
// an IPv4 address, or an IPv6 /64) of its successful log-ons, the latest first. A log-on from
// such a source goes before others to its password check, is not slowed down when the account
// is under attack from elsewhere, and its waiting connection is not displaced.
//
// An account is its id: one made again under the same name has no standing of the old one's,
// and the standing of an account that no longer exists is forgotten (Retain, told by the
// accounts each time they change). Bounded per account, not per source: an account keeps its
// kSourcesPerAccount latest sources, and of more than kAccounts accounts the one whose last
// log-on is the oldest is forgotten. Only a log-on with the account's password adds to it, so
// peers that rotate over ever-new addresses cannot push a user's standing out. Kept in a file
// of the server's own, so that it outlives a restart. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class KLT_LogonStanding
{
public:
    static constexpr size_t kSourcesPerAccount = 16;
    static constexpr size_t kAccounts = 4096;

    // Reads the file at path (a missing or damaged one gives what it holds whole; a link, FIFO,
    // a file of another user or one larger than the bounds allow is not read), and replaces it
    // by a new file (0600) after each change from now on. A file of the first form, which named
    // accounts, is read by the ids the names have in accounts (name -> id) now.
    void Keep(const std::string &path, const std::map<std::string, std::uint32_t> &accounts = {});
    // The accounts that exist now (name -> id): the standing of every other is forgotten, and
    // none is remembered for another from now on.
    void Retain(const std::map<std::string, std::uint32_t> &accounts);
    // After a successful log-on of the account from the peer address.
    void Remember(std::uint32_t account, const std::string &peer);
    // 1 when the account has logged on from the peer address's source.
    bool Has(std::uint32_t account, const std::string &peer) const;
    // The accounts that have logged on from the peer address's source.
    std::vector<std::uint32_t> AccountsAt(const std::string &peer) const;

private:
    struct Account
    {
        std::vector<std::string> sources; // the latest first
        std::uint64_t last = 0;           // m_clock at its last log-on
    };
    void Forget(std::uint32_t id, Account &account, size_t index);
    void Drop(std::map<std::uint32_t, Account>::iterator account);
    // Adds the source to the account as its latest; 1 when the sources changed. Under m_lock.
    bool Add(std::uint32_t account, const std::string &source);
    // The file's text: an account a line, the one of the oldest log-on first. Under m_lock.
    std::string Text() const;
    // Writes the standing as it is now, unless a later change was written first; after m_lock
    // is left.
    void Save(std::string text, std::uint64_t version);

    mutable std::mutex m_lock;
    std::map<std::uint32_t, Account> m_accounts;
    std::map<std::string, std::vector<std::uint32_t>> m_known; // source -> accounts that keep it
    std::optional<std::set<std::uint32_t>> m_live; // the accounts that exist, once told
    std::uint64_t m_clock = 0;

    std::mutex m_fileLock; // taken after m_lock is left
    std::string m_path;
    std::uint64_t m_version = 0, m_written = 0; // of the changes, under m_lock; of the file
};
