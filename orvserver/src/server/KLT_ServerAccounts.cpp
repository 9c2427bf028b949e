// Account file and password checks.
#include "KLT_ServerAccounts.h"

#include <sodium.h>

#include <condition_variable>
#include <cstring>

namespace {

// At most two hash verifications at once: each may take tens of megabytes.
std::mutex g_gateLock;
std::condition_variable g_gateWake;
int g_gateBusy = 0;

struct Gate
{
    Gate()
    {
        std::unique_lock<std::mutex> lock(g_gateLock);
        g_gateWake.wait(lock, [] { return g_gateBusy < 2; });
        ++g_gateBusy;
    }
    ~Gate()
    {
        std::lock_guard<std::mutex> lock(g_gateLock);
        --g_gateBusy;
        g_gateWake.notify_one();
    }
};

} // namespace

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
    if (!name || !*name || std::strlen(name) > 64)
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
    if (!ValidName(name) || !password || !*password || m_ops == 0)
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

int KLT_ServerAccounts::Verify(const char *name, const char *password, KLT_ServerAccount *account)
{
    KLT_ServerAccount found;
    bool known = name && Find(name, &found);
    const std::string &hash = known ? found.hash : m_dummyHash;
    if (!password || hash.empty())
        return 0;
    int ok;
    {
        Gate gate;
        ok = crypto_pwhash_str_verify(hash.c_str(), password, std::strlen(password)) == 0;
    }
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
