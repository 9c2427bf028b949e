// Server accounts: a name, permissions and a crypto_pwhash_str hash of the password, kept in
// <config dir>/accounts (0600). Passwords are never stored, logged or sent; a log-on of an
// unknown name is answered as a wrong password is, as late, without the work of a check.
//
// The file is the one truth, shared by the running server and `orvserver --add-user`: every
// change reads it, changes it and writes it (temporary file, fsync, rename) under an exclusive
// lock of <file>.lock, never from a copy read earlier; every look-up first compares the file's
// identity (device, inode, size, change and modification times) with the one last read and
// reads it again under a shared lock when it differs. A file written in place (an editor, a
// redirect) may be found not whole: such a read is not taken, and the accounts read before hold
// until the file has stood still. A file that cannot be read holds no account (nothing logs
// on, open sessions end) and is never written over.
#pragma once

#include "KLT_CheckQueue.h"
#include "KLT_ConfigObj.h"
#include "KLT_Types.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <vector>

// Longest account name and password, in bytes; longer ones are refused, never cut.
inline constexpr size_t KLT_ACCOUNT_NAME_MAX = 64;
inline constexpr size_t KLT_ACCOUNT_PASSWORD_MAX = 1023;

struct KLT_ServerAccount
{
    std::string name;
    KLT_U32 id = 0;
    KLT_U32 permissions = 0;
    std::string hash;
};

class KLT_ServerAccounts
{
public:
    // Hash strength: "interactive" (default), "moderate" or "min" (tests); checks: password
    // checks that run at once.
    KLT_ServerAccounts(const std::string &path, const std::string &strength, int checks = 2);
    // Reads the file (a missing one holds no account); 0 when it cannot be read.
    int Load();

    // Adds an account; 0 when the name exists or on failure.
    int AddUser(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id);
    // Adds an account, or gives an existing one the new password and permissions (its id stays;
    // given the password it already has, its hash stays too).
    int SetUser(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id);
    // 1 with the account when the name and password match, 0 when they do not, -1 when the
    // stop came before the password was checked. The checks wait in the check queue: at most
    // `checks` run at once, at most one per account name and one per source of the peer address
    // (its IPv4 address or IPv6 /64, as for connections: KLT_NetAddressGroup), and the networks
    // of the sources (IPv4 /24, IPv6 /48) take turns, so that attempts on one account or from
    // one source or network never hold up the others; sources with standing (they have logged
    // on to the account before) take every other turn. An unknown name waits for its turn as
    // well, but takes no slot: it is answered once a check would have ended (CheckTime).
    int Verify(const char *name, const char *password, const std::string &peer, bool standing,
               KLT_ServerAccount *account, std::stop_token stop = {});
    // Test seam: called while a verification holds its slot, with the account name.
    void SetVerifyHook(std::function<void(const char *)> hook) { m_hook = std::move(hook); }
    // Test seam: the queue of the verifications.
    KLT_CheckQueue &Checks() { return m_checks; }
    // Test seam: called while a change holds the file's lock, after the file was read and
    // before the change is written.
    void SetChangeHook(std::function<void()> hook) { m_changeHook = std::move(hook); }
    // Told the accounts each time they are taken whole from the file or written to it (so every
    // change, whoever made it, from the next look-up on); under the accounts' lock.
    void SetListener(std::function<void(const std::vector<KLT_ServerAccount> &)> listener)
    {
        m_listener = std::move(listener);
    }
    // Test seams: called while the file is read, between taking its identity and reading it;
    // the clock that tells how long a file that is not whole has stood still.
    void SetReadHook(std::function<void()> hook) { m_readHook = std::move(hook); }
    void SetClock(std::function<std::chrono::steady_clock::time_point()> now) { m_now = std::move(now); }
    // How long a file that is not whole must stand still before it is taken as it is.
    static constexpr std::chrono::seconds kStill{1};
    int Find(const char *name, KLT_ServerAccount *account);
    int SetPermissions(const char *name, KLT_U32 permissions);
    int Delete(const char *name);
    int DeleteAll();
    int Move(const char *name, int up);
    std::vector<KLT_ServerAccount> List();

private:
    struct Contents
    {
        std::vector<KLT_ServerAccount> accounts;
        KLT_U32 next_id = 1;
    };
    // What identifies one state of the file; all zero for a missing file.
    struct FileId
    {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime = 0, ctime = 0; // ns
        bool operator==(const FileId &) const = default;
    };
    static FileId IdOf(const struct stat &st);
    // Takes changes that others made since the last read; under m_lock. 0 when unreadable.
    int Refresh();
    // Reads the file as it is now into contents, with the identity of what was read: 1 read
    // whole (or no file), 0 unreadable, -1 not whole (changed while read, or malformed).
    int Read(Contents *contents, FileId *id, KLT_U32 *error) const;
    // Reads the file under the exclusive lock, applies change (which returns 0 to write nothing
    // and fail) and writes the result; the cache then holds what was written.
    int Change(const std::function<int(Contents &)> &change);
    int Hash(const char *password, std::string *hash) const;
    int Put(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id, bool replace);
    static bool ValidName(const char *name);

    std::string m_path, m_lockPath;
    unsigned long long m_ops;
    size_t m_mem;
    std::mutex m_lock; // the cache below
    Contents m_cache;
    FileId m_cacheId;
    bool m_cacheValid = false; // the last read succeeded
    std::function<void(const char *)> m_hook;
    std::function<void()> m_changeHook;
    std::function<void()> m_readHook;
    std::function<void(const std::vector<KLT_ServerAccount> &)> m_listener;
    std::function<std::chrono::steady_clock::time_point()> m_now = std::chrono::steady_clock::now;
    // The last state of the file found not whole, and since when (m_now).
    bool m_tornSeen = false;
    FileId m_tornId;
    std::chrono::steady_clock::time_point m_tornSince{};

    KLT_CheckQueue m_checks;
};

// Failed log-ons per source, per network and per account name. A source is the group of the peer
// address, as for connections: an IPv4 address, also mapped into IPv6, or an IPv6 /64, so that a
// host cannot escape the limit by changing its address within its /64; its network is the IPv4
// /24 or the IPv6 /48.
//
// - A source: an attempt is reserved before its password is checked and counted as pending
//   until it ends, so that no more than the limit are checked in a window however many arrive
//   at once (one that finds the limit taken by pending attempts waits for them); after limit
//   failures the source is refused for the lock time. Failures below the limit are forgotten a
//   lock time after the last; a success clears them.
// - A network: the failures of all its sources count together; past the limit its attempts are
//   slowed down, not refused: one at a time, limit of them per lock time, the others waiting
//   their turn. So addresses that rotate within a network get no more tries than one address.
// - An account name: the same count, over every source; past the limit the name is slowed down
//   in the same way for attempts from a source whose address or network has failed lately, while
//   an attempt from a source that has not failed goes at the normal pace (and takes none of the
//   name's turns): so guessers are slowed, and its user, from an address that has not guessed,
//   is not held up by them. A network whose failure (from a source without standing) found a
//   name slowed counts as failed for kGuessedLockTimes lock times (an hour at the defaults), not
//   one: guessers from a fixed set of networks, each coming back once its failure is forgotten,
//   are held to the turns instead of going at the normal pace each lock time. An attempt from a
//   source that has logged on to the account before (its standing, KLT_LogonStanding) is neither
//   held to its network nor to its name; its failures count. Only time clears a network's or a
//   name's failures: a log-on of its user gives guessers nothing back.
class KLT_LogonLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    // One log-on attempt: the account name (may be empty), the peer address, and whether the
    // source has standing with the account.
    struct Attempt
    {
        std::string name;
        std::string peer;
        bool standing = false;
    };
    KLT_LogonLimiter(KLT_U32 limit, KLT_U32 lock_seconds, std::function<Clock::time_point()> now = Clock::now);

    // 1 with the attempt reserved; 0 when its source is locked, or it has waited wait ms (for
    // pending attempts, or for its name's turn) or its stop was requested first. With why, the
    // reason of a refusal ("" for a stop).
    int Reserve(const Attempt &attempt, KLT_U32 wait = 60000, std::stop_token stop = {},
                const char **why = nullptr);
    // Test seam: waits (up to 60 s) until exactly n attempts wait in Reserve; 1 when they do.
    int WaitForWaiting(int n);
    // Ends a reserved attempt: failed, succeeded, or given up before its password was checked
    // (counts as neither).
    void Failed(const Attempt &attempt);
    void Succeeded(const Attempt &attempt);
    void Withdrawn(const Attempt &attempt);

private:
    struct Entry
    {
        KLT_U32 failures = 0;
        KLT_U32 pending = 0;
        Clock::time_point last{};  // of the last failure
        Clock::time_point until{}; // end of a lock, or of a name's slowing down
        Clock::time_point next{};  // a slowed name's next turn
        // A network: until when it counts as failed for slowed names (it failed on one).
        Clock::time_point guessed = Clock::time_point::min();
    };
    enum class Outcome
    {
        FAILED,
        SUCCEEDED,
        WITHDRAWN,
    };
    enum class Kind
    {
        SOURCE,  // locked past the limit
        NETWORK, // slowed past the limit; attempts in flight are not held to it
        NAME,    // slowed past the limit
    };
    // 1 an attempt may go ahead, 0 it must wait (for pending ones, or until *turn for a slowed
    // name or network), -1 locked.
    int Allowed(Entry &e, Kind kind, Clock::time_point now, Clock::time_point *turn) const;
    void End(const Attempt &attempt, Outcome outcome);
    // 1 when the entry holds nothing any more and may go.
    static bool Idle(const Entry &e, Clock::time_point now)
    {
        return e.failures == 0 && e.pending == 0 && now >= e.guessed;
    }

    KLT_U32 m_limit;
    std::chrono::seconds m_lock;
    Clock::duration m_turn; // between the attempts on a slowed name
    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::condition_variable_any m_ended;
    int m_waiting = 0;
    std::map<std::string, Entry> m_entries;
    static constexpr size_t kSweepAt = 4096;
    static constexpr int kGuessedLockTimes = 60;
    size_t m_sweepAt = kSweepAt; // entries past which they are swept
};
