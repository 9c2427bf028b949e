// Account file and password checks.
#include "KLT_ServerAccounts.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>

KLT_ServerAccounts::KLT_ServerAccounts(const std::string &path, const std::string &strength) : m_path(path)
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
    // The hash an unknown name is checked against, so that it costs the same.
    char hash[crypto_pwhash_STRBYTES];
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    if (crypto_pwhash_str(hash, reinterpret_cast<const char *>(random), sizeof random, m_ops, m_mem) == 0)
        m_dummyHash = hash;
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

int KLT_ServerAccounts::Load()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_accounts.clear();
    KLT_ConfigObj root("Accounts");
    KLT_U32 error = 0;
    if (!root.Load(m_path.c_str(), nullptr, &error))
        return error == KLT_CFG_ERR_NOT_FOUND ? 1 : 0;
    root.GetField("NextId", &m_nextId);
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
        if (a.id >= m_nextId)
            m_nextId = a.id + 1;
        m_accounts.push_back(a);
    }
    return 1;
}

int KLT_ServerAccounts::SaveLocked()
{
    KLT_ConfigObj root("Accounts");
    root.AddField("NextId", m_nextId, 0);
    for (const KLT_ServerAccount &a : m_accounts) {
        KLT_ConfigObj *o = root.AddConfigObj("User");
        if (!o)
            return 0;
        o->AddField("Name", a.name.c_str(), 0);
        o->AddField("Id", a.id, 0);
        o->AddField("Permissions", a.permissions, 0);
        o->AddField("Hash", a.hash.c_str(), 0);
    }
    KLT_U32 error = 0;
    return root.Save(m_path.c_str(), nullptr, &error);
}

int KLT_ServerAccounts::AddUser(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id)
{
    if (!ValidName(name) || !password || !*password || std::strlen(password) > KLT_ACCOUNT_PASSWORD_MAX || m_ops == 0)
        return 0;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password, std::strlen(password), m_ops, m_mem) != 0)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    for (KLT_ServerAccount &a : m_accounts) {
        if (a.name == name) {
            a.hash = hash;
            a.permissions = permissions;
            if (id)
                *id = a.id;
            return SaveLocked();
        }
    }
    KLT_ServerAccount a;
    a.name = name;
    a.id = m_nextId++;
    a.permissions = permissions;
    a.hash = hash;
    m_accounts.push_back(a);
    if (id)
        *id = a.id;
    return SaveLocked();
}

int KLT_ServerAccounts::Verify(const char *name, const char *password, const std::string &peer,
                               KLT_ServerAccount *account)
{
    KLT_ServerAccount found;
    bool known = name && Find(name, &found);
    const std::string &hash = known ? found.hash : m_dummyHash;
    if (!password || hash.empty() || std::strlen(password) > KLT_ACCOUNT_PASSWORD_MAX)
        return 0;
    const std::string key = name ? name : "";
    int ok;
    {
        // A slot of the two, and none of the name's or the address's taken.
        std::unique_lock<std::mutex> lock(m_gateLock);
        m_gateWake.wait(lock, [&] { return m_gateBusy < 2 && !m_gateNames.count(key) && !m_gatePeers.count(peer); });
        ++m_gateBusy;
        m_gateNames.insert(key);
        m_gatePeers.insert(peer);
    }
    if (m_hook)
        m_hook(key.c_str());
    ok = crypto_pwhash_str_verify(hash.c_str(), password, std::strlen(password)) == 0;
    {
        std::lock_guard<std::mutex> lock(m_gateLock);
        --m_gateBusy;
        m_gateNames.erase(key);
        m_gatePeers.erase(peer);
    }
    m_gateWake.notify_all();
    if (!known || !ok)
        return 0;
    if (account)
        *account = found;
    return 1;
}

int KLT_ServerAccounts::Find(const char *name, KLT_ServerAccount *account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const KLT_ServerAccount &a : m_accounts)
        if (name && a.name == name) {
            if (account)
                *account = a;
            return 1;
        }
    return 0;
}

int KLT_ServerAccounts::SetPermissions(const char *name, KLT_U32 permissions)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (KLT_ServerAccount &a : m_accounts)
        if (name && a.name == name) {
            a.permissions = permissions;
            return SaveLocked();
        }
    return 0;
}

int KLT_ServerAccounts::Delete(const char *name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it)
        if (name && it->name == name) {
            m_accounts.erase(it);
            return SaveLocked();
        }
    return 0;
}

int KLT_ServerAccounts::DeleteAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_accounts.clear();
    return SaveLocked();
}

int KLT_ServerAccounts::Move(const char *name, int up)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        if (!name || m_accounts[i].name != name)
            continue;
        size_t j = up ? i - 1 : i + 1;
        if ((up && i == 0) || (!up && i + 1 >= m_accounts.size()))
            return 1;
        std::swap(m_accounts[i], m_accounts[j]);
        return SaveLocked();
    }
    return 0;
}

std::vector<KLT_ServerAccount> KLT_ServerAccounts::List()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accounts;
}

// ---- log-on limits ---------------------------------------------------------------------------

KLT_LogonLimiter::KLT_LogonLimiter(KLT_U32 limit, KLT_U32 lock_seconds, std::function<Clock::time_point()> now)
    : m_limit(limit ? limit : 1), m_lock(lock_seconds), m_now(std::move(now))
{
}

std::vector<std::string> KLT_LogonLimiter::Keys(const std::string &name, const std::string &peer)
{
    std::vector<std::string> keys{"peer " + peer};
    if (!name.empty())
        keys.push_back("name " + name);
    return keys;
}

int KLT_LogonLimiter::Allowed(Entry &e, Clock::time_point now) const
{
    if (e.failures >= m_limit && now >= e.until) {
        e.failures = 0; // the lock has run out
    } else if (e.failures > 0 && e.failures < m_limit && now >= e.last + m_lock) {
        e.failures = 0; // the window of the last failure has passed
    }
    if (e.failures >= m_limit)
        return -1;
    return e.failures + e.pending < m_limit ? 1 : 0;
}

int KLT_LogonLimiter::Reserve(const std::string &name, const std::string &peer, KLT_U32 wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Names and addresses that hold nothing any more are dropped, so that random names do not
    // fill memory.
    if (m_entries.size() > 4096) {
        const Clock::time_point now = m_now();
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            Entry &e = it->second;
            Allowed(e, now);
            it = e.failures == 0 && e.pending == 0 ? m_entries.erase(it) : std::next(it);
        }
    }
    const std::vector<std::string> keys = Keys(name, peer);
    int verdict = 0;
    auto decide = [&] {
        const Clock::time_point now = m_now();
        verdict = 1;
        for (const std::string &key : keys)
            verdict = std::min(verdict, Allowed(m_entries[key], now));
        return verdict != 0;
    };
    ++m_waiting;
    m_ended.notify_all();
    const bool decided = m_ended.wait_for(lock, std::chrono::milliseconds(wait), decide);
    --m_waiting;
    if (!decided || verdict < 0)
        return 0;
    for (const std::string &key : keys)
        ++m_entries[key].pending;
    return 1;
}

int KLT_LogonLimiter::WaitForWaiting(int n)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ended.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting >= n; }) ? 1 : 0;
}

void KLT_LogonLimiter::End(const std::string &key, bool failed, Clock::time_point now)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry &e = it->second;
    if (e.pending)
        --e.pending;
    if (!failed) {
        e.failures = 0;
    } else {
        ++e.failures;
        e.last = now;
        if (e.failures >= m_limit)
            e.until = now + m_lock;
    }
    if (e.failures == 0 && e.pending == 0)
        m_entries.erase(it);
}

void KLT_LogonLimiter::Failed(const std::string &name, const std::string &peer)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Clock::time_point now = m_now();
        for (const std::string &key : Keys(name, peer))
            End(key, true, now);
    }
    m_ended.notify_all();
}

void KLT_LogonLimiter::Succeeded(const std::string &name, const std::string &peer)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Clock::time_point now = m_now();
        for (const std::string &key : Keys(name, peer))
            End(key, false, now);
    }
    m_ended.notify_all();
}
