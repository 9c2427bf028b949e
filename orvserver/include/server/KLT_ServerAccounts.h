// Server accounts: a name, permissions and a crypto_pwhash_str hash of the password, kept in
// <config dir>/accounts (0600). Passwords are never stored, logged or sent; verification of an
// unknown name costs what a wrong password costs.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_Types.h"

#include <mutex>
#include <string>
#include <vector>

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
    // Hash strength: "interactive" (default), "moderate" or "min" (tests).
    KLT_ServerAccounts(const std::string &path, const std::string &strength);
    int Load();

    // Adds (or replaces the password and permissions of) an account and saves; 0 on failure.
    int AddUser(const char *name, const char *password, KLT_U32 permissions, KLT_U32 *id);
    // 1 with the account when the name and password match. The work is the same for an
    // unknown name; at most two verifications run at once.
    int Verify(const char *name, const char *password, KLT_ServerAccount *account);
    int Find(const char *name, KLT_ServerAccount *account);
    int SetPermissions(const char *name, KLT_U32 permissions);
    int Delete(const char *name);
    int DeleteAll();
    int Move(const char *name, int up);
    std::vector<KLT_ServerAccount> List();

private:
    int SaveLocked();
    static bool ValidName(const char *name);

    std::string m_path;
    unsigned long long m_ops;
    size_t m_mem;
    std::mutex m_lock;
    std::vector<KLT_ServerAccount> m_accounts;
    KLT_U32 m_nextId = 1;
    std::string m_dummyHash;
};
