// Account file and password checks.
#include "KLT_ServerAccounts.h"

#include "KLT_NetAdmission.h"
#include "KLT_Report.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The lock file beside the accounts, held shared or exclusive while this object lives.
class FileLock
{
public:
    FileLock(const std::string &path, int mode)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (m_fd >= 0 && ::flock(m_fd, mode) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

long long Nanoseconds(const timespec &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

KLT_ServerAccounts::KLT_ServerAccounts(const std::string &path, const std::string &strength, int checks)
    : m_path(path), m_lockPath(path + ".lock"), m_checks(checks)
{
    if (sodium_init() < 0) {
        m_ops = 0;
        m_mem = 0;
        return;
    }
    if (strength == "min") {
        m_ops = crypto_pwhash_OPSLIMIT_MIN;
        m_mem = crypto_pwhash_MEMLIMIT_MIN;
    } else if (strength == "moderate") {
        m_ops = crypto_pwhash_OPSLIMIT_MODERATE;
        m_mem = crypto_pwhash_MEMLIMIT_MODERATE;
    } else {
        m_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
        m_mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    }
    // What a check takes, until checks have run: the time of a hash, which a check repeats.
    char hash[crypto_pwhash_STRBYTES];
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    const auto begin = std::chrono::steady_clock::now();
    if (crypto_pwhash_str(hash, reinterpret_cast<const char *>(random), sizeof random, m_ops, m_mem) == 0)
        m_checks.Took(std::chrono::steady_clock::now() - begin);
}

bool KLT_ServerAccounts::ValidName(const char *name)
{
    if (!name || !*name || std::strlen(name) > KLT_ACCOUNT_NAME_MAX)
        return false;
    for (const char *p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == '/')
            return false;
    return true;
}

KLT_ServerAccounts::FileId KLT_ServerAccounts::IdOf(const struct stat &st)
{
    FileId id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = Nanoseconds(st.st_mtim);
    id.ctime = Nanoseconds(st.st_ctim);
    return id;
}

int KLT_ServerAccounts::Read(Contents *contents, FileId *id, KLT_U32 *error) const
{
    // The identity is taken from the descriptor that is read, never from the path beforehand.
    // Opening never waits: a FIFO in the file's place would hold every log-on and change until
    // some writer came; it is refused below as anything but a regular file is.
    *contents = Contents{};
    *id = FileId{};
    *error = 0;
    int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return 1; // no file: no account
        *error = KLT_CFG_ERR_READ;
        return 0;
    }
    struct stat st {}, after {};
    std::string data;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (64 << 20);
    if (ok && m_readHook)
        m_readHook();
    if (ok) {
        char chunk[65536];
        for (ssize_t got; ok && (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            ok = got > 0;
            if (ok)
                data.append(chunk, static_cast<size_t>(got));
        }
    }
    // A file written in place while it was read is not taken.
    const bool changed = ok && (::fstat(fd, &after) != 0 || !(IdOf(after) == IdOf(st)) ||
                                data.size() != static_cast<size_t>(st.st_size));
    ::close(fd);
    KLT_ConfigObj root("Accounts");
    KLT_ConfigError result;
    if (!ok || changed || !root.LoadFromBuffer(data.data(), data.size(), nullptr, &result)) {
        *error = ok && !changed ? result.code : KLT_CFG_ERR_READ;
        *id = ok ? IdOf(changed ? after : st) : FileId{};
        return ok ? -1 : 0;
    }
    root.GetField("NextId", &contents->next_id);
    for (KLT_Field *f = root.GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        KLT_ConfigObj *o = static_cast<KLT_ConfigObj *>(f);
        KLT_ServerAccount a;
        char name[80] = "", hash[crypto_pwhash_STRBYTES] = "";
        if (!o->GetField("Name", name, sizeof name) || !o->GetField("Hash", hash, sizeof hash) ||
            !o->GetField("Permissions", &a.permissions) || !o->GetField("Id", &a.id))
            continue;
        a.name = name;
        a.hash = hash;
        if (a.id >= contents->next_id)
            contents->next_id = a.id + 1;
        contents->accounts.push_back(a);
    }
    *id = IdOf(st);
    return 1;
}

int KLT_ServerAccounts::Refresh()
{
    struct stat st {};
    FileId now;
    if (::stat(m_path.c_str(), &st) == 0)
        now = IdOf(st);
    else if (errno != ENOENT)
        now.ino = static_cast<ino_t>(-1); // unreadable: read again, and fail
    if (m_cacheValid && now == m_cacheId)
        return 1;
    FileLock lock(m_lockPath, LOCK_SH);
    Contents contents;
    FileId id;
    KLT_U32 error = 0;
    int read = lock.Held() ? Read(&contents, &id, &error) : 0;
    // A file that vanished after it was read is taken as one being replaced.
    if (read == 1 && id == FileId{} && m_cacheValid && !(m_cacheId == FileId{}))
        read = -1;
    if (read == 1) {
        m_cache = std::move(contents);
        m_cacheId = id;
        m_cacheValid = true;
        m_tornSeen = false;
        if (m_listener)
            m_listener(m_cache.accounts);
        return 1;
    }
    // A file that is not whole (written in place while read, not yet complete, or gone for a
    // moment) may be in the middle of a rewrite: the accounts read before stay until the file
    // has stood still for kStill in that state, and it is read again at each look-up meanwhile.
    if (read < 0) {
        const auto at = m_now();
        if (!m_tornSeen || !(id == m_tornId)) {
            m_tornSeen = true;
            m_tornId = id;
            m_tornSince = at;
        }
        if (at - m_tornSince < kStill)
            return m_cacheValid ? 1 : 0;
    }
    m_tornSeen = false;
    m_cacheValid = false;
    m_cache = Contents{};
    KLT_REPORT(KLT_LOG_ERROR, "orvserver: the accounts file %s cannot be read (%s) - no account logs on",
               m_path.c_str(), lock.Held() ? KLT_GetConfigErrorText(error) : "its lock cannot be taken");
    return 0;
}

int KLT_ServerAccounts::Load()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cacheValid = false;
    return Refresh();
}

int KLT_ServerAccounts::Change(const std::function<int(Contents &)> &change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    FileLock lock(m_lockPath, LOCK_EX);
    if (!lock.Held())
        return 0;
    Contents contents;
    FileId id;
    KLT_U32 error = 0;
    if (Read(&contents, &id, &error) != 1) {
        KLT_REPORT(KLT_LOG_ERROR, "orvserver: the accounts file %s cannot be read (%s) - not changed", m_path.c_str(),
                   KLT_GetConfigErrorText(error));
        return 0;
    }
    if (m_changeHook)
        m_changeHook();
    if (!change(contents))
        return 0;
    KLT_ConfigObj root("Accounts");
    root.AddField("NextId", contents.next_id, 0);
    for (const KLT_ServerAccount &a : contents.accounts) {
        KLT_ConfigObj *o = root.AddConfigObj("User");
        if (!o)
            return 0;
        o->AddField("Name", a.name.c_str(), 0);
        o->AddField("Id", a.id, 0);
        o->AddField("Permissions", a.permissions, 0);
        o->AddField("Hash", a.hash.c_str(), 0);
    }
    if (!root.Save(m_path.c_str(), nullptr, &error))
        return 0;
    // What was written is what the file holds: nobody else writes while the lock is held.
    struct stat st {};
    m_cache = contents;
    m_cacheValid = ::stat(m_path.c_str(), &st) == 0;
    m_cacheId = m_cacheValid ? IdOf(st) : FileId{};
    if (m_listener)
        m_listener(m_cache.accounts);
    return 1;
}

int KLT_ServerAccounts::Hash(const char *password, std::string *hash) const
{
    if (!password || !*password || std::strlen(password) > KLT_ACCOUNT_PASSWORD_MAX || m_ops == 0)
        return 0;
    char text[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(text, password, std::strlen(password), m_ops, m_mem) != 0)
        return 0;
    *hash = text;
    return 1;
}

int KLT_ServerAccounts::Put(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id, bool replace)
{
    // The slow hashing and checking happen before the file is locked.
    std::string hash, kept;
    if (!ValidName(name) || !Hash(password, &hash))
        return 0;
    // An account given its own password again keeps its hash: only its permissions change, and
    // its open sessions go on with them. Any other password ends them.
    KLT_ServerAccount old;
    if (replace && Find(name, &old) && crypto_pwhash_str_verify(old.hash.c_str(), password, std::strlen(password)) == 0)
        kept = old.hash;
    return Change([&](Contents &c) {
        for (KLT_ServerAccount &a : c.accounts) {
            if (a.name != name)
                continue;
            if (!replace)
                return 0;
            if (kept.empty() || a.hash != kept) // changed meanwhile: the new password wins
                a.hash = hash;
            a.permissions = permissions;
            if (id)
                *id = a.id;
            return 1;
        }
        KLT_ServerAccount a;
        a.name = name;
        a.id = c.next_id++;
        a.permissions = permissions;
        a.hash = hash;
        c.accounts.push_back(a);
        if (id)
            *id = a.id;
        return 1;
    });
}

int KLT_ServerAccounts::AddUser(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id)
{
    return Put(name, password, permissions, id, false);
}

int KLT_ServerAccounts::SetUser(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id)
{
    return Put(name, password, permissions, id, true);
}

int KLT_ServerAccounts::Verify(const char *name, const char *password, const std::string &peer, bool standing,
                               KLT_ServerAccount *account, std::stop_token stop)
{
    KLT_ServerAccount found;
    const bool known = name && Find(name, &found);
    if (!password || (known ? found.hash.empty() : m_ops == 0) || std::strlen(password) > KLT_ACCOUNT_PASSWORD_MAX)
        return 0;
    const std::string key = name ? name : "";
    // A name without an account takes its turn as a check would, without a slot, and is
    // answered as late as a check of a wrong password would be.
    if (!m_checks.Enter(peer, key, standing, stop, known))
        return -1;
    int ok = -1;
    if (!stop.stop_requested()) {
        if (m_hook)
            m_hook(key.c_str());
        if (known) {
            const auto begin = std::chrono::steady_clock::now();
            ok = crypto_pwhash_str_verify(found.hash.c_str(), password, std::strlen(password)) == 0 ? 1 : 0;
            m_checks.Took(std::chrono::steady_clock::now() - begin);
        } else {
            ok = m_checks.WaitAsLongAsACheck(stop) ? 0 : -1;
        }
    }
    m_checks.Leave(peer, key,
                   ok < 0 ? KLT_CheckQueue::Result::NOT_CHECKED
                   : ok == 1 ? KLT_CheckQueue::Result::PASSED
                             : KLT_CheckQueue::Result::FAILED);
    if (ok != 1)
        return ok < 0 ? -1 : 0;
    if (account)
        *account = found;
    return 1;
}

int KLT_ServerAccounts::Find(const char *name, KLT_ServerAccount *account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!name || !Refresh())
        return 0;
    for (const KLT_ServerAccount &a : m_cache.accounts)
        if (a.name == name) {
            if (account)
                *account = a;
            return 1;
        }
    return 0;
}

int KLT_ServerAccounts::SetPermissions(const char *name, KLT_U32 permissions)
{
    return Change([&](Contents &c) {
        for (KLT_ServerAccount &a : c.accounts)
            if (name && a.name == name) {
                a.permissions = permissions;
                return 1;
            }
        return 0;
    });
}

int KLT_ServerAccounts::Delete(const char *name)
{
    return Change([&](Contents &c) {
        for (auto it = c.accounts.begin(); it != c.accounts.end(); ++it)
            if (name && it->name == name) {
                c.accounts.erase(it);
                return 1;
            }
        return 0;
    });
}

int KLT_ServerAccounts::DeleteAll()
{
    return Change([](Contents &c) {
        c.accounts.clear();
        return 1;
    });
}

int KLT_ServerAccounts::Move(const char *name, int up)
{
    bool at_end = false;
    int ok = Change([&](Contents &c) {
        for (size_t i = 0; i < c.accounts.size(); ++i) {
            if (!name || c.accounts[i].name != name)
                continue;
            at_end = (up && i == 0) || (!up && i + 1 >= c.accounts.size());
            if (at_end)
                return 0; // nothing to write
            std::swap(c.accounts[i], c.accounts[up ? i - 1 : i + 1]);
            return 1;
        }
        return 0;
    });
    return ok || at_end ? 1 : 0;
}

std::vector<KLT_ServerAccount> KLT_ServerAccounts::List()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return Refresh() ? m_cache.accounts : std::vector<KLT_ServerAccount>{};
}

// ---- log-on limits ---------------------------------------------------------------------------

KLT_LogonLimiter::KLT_LogonLimiter(KLT_U32 limit, KLT_U32 lock_seconds, std::function<Clock::time_point()> now)
    : m_limit(limit ? limit : 1), m_lock(lock_seconds),
      m_turn(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(lock_seconds)) / (limit ? limit : 1)),
      m_now(std::move(now))
{
}

namespace {

std::string SourceKey(const std::string &peer)
{
    return "source " + KLT_NetAddressGroup(peer);
}

std::string NetworkKey(const std::string &peer)
{
    return "network " + KLT_NetAddressPrefix(peer);
}

std::string NameKey(const std::string &name)
{
    return "name " + name;
}

} // namespace

int KLT_LogonLimiter::Allowed(Entry &e, Kind kind, Clock::time_point now, Clock::time_point *turn) const
{
    if (e.failures >= m_limit && now >= e.until) {
        e.failures = 0; // the lock (or the slowing down) has run out
    } else if (e.failures > 0 && e.failures < m_limit && now >= e.last + m_lock) {
        e.failures = 0; // the window of the last failure has passed
    }
    if (e.failures < m_limit)
        return kind == Kind::NETWORK || e.failures + e.pending < m_limit ? 1 : 0;
    if (kind == Kind::SOURCE)
        return -1;
    // A name or a network under attack: one attempt at a time, each in its turn.
    if (e.pending > 0)
        return 0;
    if (now >= e.next)
        return 1;
    *turn = std::min(*turn, e.next);
    return 0;
}

int KLT_LogonLimiter::Reserve(const Attempt &attempt, KLT_U32 wait, std::stop_token stop, const char **why)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Names and addresses that hold nothing any more are dropped, so that random names do not
    // fill memory; a pass over the table comes only when it has doubled since the last one's
    // survivors, so that it costs each attempt a constant share.
    if (m_entries.size() > m_sweepAt) {
        const Clock::time_point now = m_now();
        Clock::time_point ignored = Clock::time_point::max();
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            Entry &e = it->second;
            Allowed(e, Kind::SOURCE, now, &ignored);
            it = Idle(e, now) ? m_entries.erase(it) : std::next(it);
        }
        m_sweepAt = std::max<size_t>(kSweepAt, 2 * m_entries.size());
    }
    // The network and the name count only for an attempt without standing, and the name holds
    // up only an attempt from a source (address or network) that has failed lately.
    struct Key
    {
        std::string text;
        Kind kind;
    };
    std::vector<Key> keys{{SourceKey(attempt.peer), Kind::SOURCE}};
    if (!attempt.standing) {
        keys.push_back({NetworkKey(attempt.peer), Kind::NETWORK});
        if (!attempt.name.empty())
            keys.push_back({NameKey(attempt.name), Kind::NAME});
    }
    int verdict = 0;
    Kind waits = Kind::SOURCE;
    bool failing = false;
    Clock::time_point turn = Clock::time_point::max();
    auto decide = [&] {
        const Clock::time_point now = m_now();
        verdict = 1;
        waits = Kind::SOURCE;
        failing = false;
        turn = Clock::time_point::max();
        for (const Key &key : keys) {
            Entry &e = m_entries[key.text];
            Clock::time_point its_turn = Clock::time_point::max();
            const int allowed = Allowed(e, key.kind, now, &its_turn);
            if (key.kind != Kind::NAME)
                failing = failing || e.failures > 0 || now < e.guessed;
            else if (!failing)
                continue; // the user of a source that has not failed goes at the normal pace
            if (allowed == 0 && waits == Kind::SOURCE)
                waits = key.kind;
            turn = std::min(turn, its_turn);
            verdict = std::min(verdict, allowed);
        }
        return verdict != 0;
    };
    ++m_waiting;
    m_ended.notify_all();
    // Woken when an attempt ends, and at a slowed name's turn.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    while (!decide() && !stop.stop_requested()) {
        auto until = give_up;
        if (turn != Clock::time_point::max())
            until = std::min(until, std::chrono::steady_clock::now() + (turn - m_now()));
        if (std::chrono::steady_clock::now() >= give_up)
            break;
        m_ended.wait_until(lock, stop, until, decide);
        if (verdict != 0)
            break;
    }
    --m_waiting;
    m_ended.notify_all();
    if (verdict <= 0) {
        if (why)
            *why = stop.stop_requested()      ? ""
                   : verdict < 0              ? "too many failed log-ons from this address, try later"
                   : waits == Kind::NAME      ? "log-ons of this account are slowed down after failed ones, try later"
                   : waits == Kind::NETWORK   ? "log-ons from this network are slowed down after failed ones, try later"
                                              : "too many log-ons from this address under way, try later";
        return 0;
    }
    // Each takes its turn of what it waited for; one that went at the normal pace takes none of
    // its name's.
    const Clock::time_point now = m_now();
    for (const Key &key : keys) {
        Entry &e = m_entries[key.text];
        ++e.pending;
        if (key.kind != Kind::SOURCE && e.failures >= m_limit && (key.kind == Kind::NETWORK || failing))
            e.next = now + m_turn;
    }
    return 1;
}

int KLT_LogonLimiter::WaitForWaiting(int n)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ended.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting == n; }) ? 1 : 0;
}

void KLT_LogonLimiter::End(const Attempt &attempt, Outcome outcome)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Clock::time_point now = m_now();
        auto end = [&](const std::string &key, bool reserved, bool cleared) {
            auto it = m_entries.find(key);
            if (it == m_entries.end()) {
                if (outcome != Outcome::FAILED)
                    return static_cast<Entry *>(nullptr);
                it = m_entries.emplace(key, Entry{}).first;
            }
            Entry &e = it->second;
            if (reserved && e.pending)
                --e.pending;
            if (outcome == Outcome::SUCCEEDED && cleared) {
                e.failures = 0;
            } else if (outcome == Outcome::FAILED) {
                ++e.failures;
                e.last = now;
                if (e.failures >= m_limit) {
                    e.until = now + m_lock;
                    e.next = std::max(e.next, now + m_turn); // a slowed name's or network's next turn
                }
            }
            if (Idle(e, now)) {
                m_entries.erase(it);
                return static_cast<Entry *>(nullptr);
            }
            return &e;
        };
        end(SourceKey(attempt.peer), true, true);
        Entry *network = end(NetworkKey(attempt.peer), !attempt.standing, false);
        Entry *name = attempt.name.empty() ? nullptr : end(NameKey(attempt.name), !attempt.standing, false);
        // A failure on a slowed name marks its network for long: one that comes back once its
        // failure is forgotten is still held to the name's turns. A source with standing has
        // logged on with the password before: its failure is a slip, not a guess.
        if (outcome == Outcome::FAILED && !attempt.standing && network && name && name->failures >= m_limit)
            network->guessed = now + m_lock * kGuessedLockTimes;
    }
    m_ended.notify_all();
}

void KLT_LogonLimiter::Failed(const Attempt &attempt)
{
    End(attempt, Outcome::FAILED);
}

void KLT_LogonLimiter::Succeeded(const Attempt &attempt)
{
    End(attempt, Outcome::SUCCEEDED);
}

void KLT_LogonLimiter::Withdrawn(const Attempt &attempt)
{
    End(attempt, Outcome::WITHDRAWN);
}
