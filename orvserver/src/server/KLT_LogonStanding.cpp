// Sources of each account's successful log-ons, bounded per account.
#include "KLT_LogonStanding.h"

#include "KLT_NetAdmission.h"

#include <algorithm>

void KLT_LogonStanding::Forget(Account &account, size_t index)
{
    auto known = m_known.find(account.sources[index]);
    if (known != m_known.end() && --known->second == 0)
        m_known.erase(known);
    account.sources.erase(account.sources.begin() + static_cast<std::ptrdiff_t>(index));
}

void KLT_LogonStanding::Remember(const std::string &account, const std::string &peer)
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_accounts.count(account) && m_accounts.size() >= kAccounts) {
        auto oldest = std::min_element(m_accounts.begin(), m_accounts.end(),
                                       [](const auto &a, const auto &b) { return a.second.last < b.second.last; });
        while (!oldest->second.sources.empty())
            Forget(oldest->second, oldest->second.sources.size() - 1);
        m_accounts.erase(oldest);
    }
    Account &a = m_accounts[account];
    a.last = ++m_clock;
    auto it = std::find(a.sources.begin(), a.sources.end(), source);
    if (it != a.sources.end()) {
        std::rotate(a.sources.begin(), it, it + 1);
        return;
    }
    if (a.sources.size() >= kSourcesPerAccount)
        Forget(a, a.sources.size() - 1);
    a.sources.insert(a.sources.begin(), source);
    ++m_known[source];
}

bool KLT_LogonStanding::Has(const std::string &account, const std::string &peer) const
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_accounts.find(account);
    return it != m_accounts.end() &&
           std::find(it->second.sources.begin(), it->second.sources.end(), source) != it->second.sources.end();
}

bool KLT_LogonStanding::Known(const std::string &peer) const
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::lock_guard<std::mutex> guard(m_lock);
    return m_known.count(source) != 0;
}
