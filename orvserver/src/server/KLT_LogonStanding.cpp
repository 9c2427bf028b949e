// Sources of each account's successful log-ons, bounded per account, kept in a file.
#include "KLT_LogonStanding.h"

#include "KLT_NetAdmission.h"
#include "KLT_Report.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kHeader = "orvserver log-on standing 1";

// A name or source as the file may hold it: no tab, line end or other control character.
bool Plain(const std::string &text)
{
    return !text.empty() && text.size() <= 128 &&
           std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

} // namespace

void KLT_LogonStanding::Forget(Account &account, size_t index)
{
    auto known = m_known.find(account.sources[index]);
    if (known != m_known.end() && --known->second == 0)
        m_known.erase(known);
    account.sources.erase(account.sources.begin() + static_cast<std::ptrdiff_t>(index));
}

bool KLT_LogonStanding::Add(const std::string &account, const std::string &source)
{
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
        return false;
    }
    if (a.sources.size() >= kSourcesPerAccount)
        Forget(a, a.sources.size() - 1);
    a.sources.insert(a.sources.begin(), source);
    ++m_known[source];
    return true;
}

std::string KLT_LogonStanding::Text() const
{
    std::vector<std::pair<std::uint64_t, const std::string *>> order;
    for (const auto &a : m_accounts)
        order.emplace_back(a.second.last, &a.first);
    std::sort(order.begin(), order.end());
    std::string text = std::string(kHeader) + "\n";
    for (const auto &o : order) {
        text += *o.second;
        const std::vector<std::string> &sources = m_accounts.at(*o.second).sources;
        for (auto it = sources.rbegin(); it != sources.rend(); ++it)
            text += "\t" + *it;
        text += "\n";
    }
    return text;
}

void KLT_LogonStanding::Keep(const std::string &path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = path;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return;
    // Each line an account, then its sources, the latest last; a line that ends early is left out.
    while (std::getline(in, line) && !in.eof()) {
        std::istringstream fields(line);
        std::string account, source;
        if (!std::getline(fields, account, '\t') || !Plain(account))
            continue;
        while (std::getline(fields, source, '\t'))
            if (Plain(source))
                Add(account, KLT_NetAddressGroup(source));
    }
}

void KLT_LogonStanding::Remember(const std::string &account, const std::string &peer)
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::string text;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!Add(account, source) || m_path.empty())
            return;
        text = Text();
        version = ++m_version;
    }
    // Written whole under a new name, then put in place; a later change that was written first
    // is not undone.
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (version <= m_written)
        return;
    const std::string temporary = m_path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), m_path.c_str()) == 0) {
        m_written = version;
        return;
    }
    ::unlink(temporary.c_str());
    KLT_REPORT(KLT_LOG_ERROR, "orvserver: cannot write %s", m_path.c_str());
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
