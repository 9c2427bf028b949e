// Sources of each account's successful log-ons, bounded per account, kept in a file.
#include "KLT_LogonStanding.h"

#include "KLT_NetAdmission.h"
#include "KLT_PendingFile.h"
#include "KLT_Report.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's first line. The first form named each account; this one gives its id.
constexpr const char *kHeader = "orvserver log-on standing 2";
constexpr const char *kNamedHeader = "orvserver log-on standing 1";

// An account id or source as the file may hold it (and a name of the first form): no tab, line
// end or other control character.
bool Plain(const std::string &text)
{
    return !text.empty() && text.size() <= 128 &&
           std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The longest file the bounds let the server write: every account with its full count of the
// longest sources.
constexpr size_t kMaxFileBytes =
    64 + KLT_LogonStanding::kAccounts * (129 + KLT_LogonStanding::kSourcesPerAccount * 129);

// The file's text, when it is a regular file of the server's user within the size the server
// writes. Never through a link, never waiting on a FIFO. 1 read, 0 no file, -1 refused (why set).
int ReadFile(const std::string &path, std::string *text, std::string *why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return errno == ENOENT ? 0 : -1;
    }
    struct stat st {};
    int result = 1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = "not a plain file of the server's user";
        result = -1;
    } else if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        *why = "larger than the server writes it";
        result = -1;
    }
    char chunk[65536];
    while (result == 1) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text->size() + static_cast<size_t>(got) > kMaxFileBytes) {
            if (got != 0) {
                *why = got < 0 ? std::strerror(errno) : "larger than the server writes it";
                result = -1;
            }
            break;
        }
        text->append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return result;
}

} // namespace

void KLT_LogonStanding::Forget(std::uint32_t id, Account &account, size_t index)
{
    auto known = m_known.find(account.sources[index]);
    if (known != m_known.end()) {
        std::erase(known->second, id);
        if (known->second.empty())
            m_known.erase(known);
    }
    account.sources.erase(account.sources.begin() + static_cast<std::ptrdiff_t>(index));
}

void KLT_LogonStanding::Drop(std::map<std::uint32_t, Account>::iterator account)
{
    while (!account->second.sources.empty())
        Forget(account->first, account->second, account->second.sources.size() - 1);
    m_accounts.erase(account);
}

bool KLT_LogonStanding::Add(std::uint32_t account, const std::string &source)
{
    if (!m_accounts.count(account) && m_accounts.size() >= kAccounts)
        Drop(std::min_element(m_accounts.begin(), m_accounts.end(),
                              [](const auto &a, const auto &b) { return a.second.last < b.second.last; }));
    Account &a = m_accounts[account];
    a.last = ++m_clock;
    auto it = std::find(a.sources.begin(), a.sources.end(), source);
    if (it != a.sources.end()) {
        std::rotate(a.sources.begin(), it, it + 1);
        return false;
    }
    if (a.sources.size() >= kSourcesPerAccount)
        Forget(account, a, a.sources.size() - 1);
    a.sources.insert(a.sources.begin(), source);
    m_known[source].push_back(account);
    return true;
}

std::string KLT_LogonStanding::Text() const
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    for (const auto &a : m_accounts)
        order.emplace_back(a.second.last, a.first);
    std::sort(order.begin(), order.end());
    std::string text = std::string(kHeader) + "\n";
    for (const auto &o : order) {
        text += std::to_string(o.second);
        const std::vector<std::string> &sources = m_accounts.at(o.second).sources;
        for (auto it = sources.rbegin(); it != sources.rend(); ++it)
            text += "\t" + *it;
        text += "\n";
    }
    return text;
}

void KLT_LogonStanding::Save(std::string text, std::uint64_t version)
{
    // Written whole to a new file, then put in place; a later change that was written first
    // is not undone.
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (version <= m_written)
        return;
    KLT_PendingFile file;
    if (file.Create(m_path.c_str()) && ::fchmod(file.GetFd(), 0600) == 0 && file.Write(text.data(), text.size()) &&
        file.Commit()) {
        m_written = version;
        return;
    }
    KLT_REPORT(KLT_LOG_ERROR, "orvserver: cannot write %s", m_path.c_str());
}

void KLT_LogonStanding::Keep(const std::string &path, const std::map<std::string, std::uint32_t> &accounts)
{
    std::string text, why;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_path = path;
        if (ReadFile(path, &text, &why) < 0) {
            // Replaced by the next write.
            KLT_REPORT(KLT_LOG_ERROR, "orvserver: %s is not read (%s) - no address has standing", path.c_str(),
                       why.c_str());
            return;
        }
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        const bool named = line == kNamedHeader;
        if (!named && line != kHeader)
            return;
        // Each line an account, then its sources, the latest last; a line that ends early is left out.
        while (std::getline(in, line) && !in.eof()) {
            std::istringstream fields(line);
            std::string account, source;
            if (!std::getline(fields, account, '\t') || !Plain(account))
                continue;
            std::uint32_t id = 0;
            if (named) {
                auto it = accounts.find(account);
                if (it == accounts.end())
                    continue;
                id = it->second;
            } else if (account.size() > 10 || account.find_first_not_of("0123456789") != std::string::npos ||
                       std::stoull(account) == 0 || std::stoull(account) > UINT32_MAX) {
                continue;
            } else {
                id = static_cast<std::uint32_t>(std::stoull(account));
            }
            while (std::getline(fields, source, '\t'))
                if (Plain(source))
                    Add(id, KLT_NetAddressGroup(source));
        }
        if (!named)
            return;
        // Written again in this form, so that no later start reads the names again.
        text = Text();
        version = ++m_version;
    }
    Save(std::move(text), version);
}

void KLT_LogonStanding::Retain(const std::map<std::string, std::uint32_t> &accounts)
{
    std::string text;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_live.emplace();
        for (const auto &a : accounts)
            m_live->insert(a.second);
        bool changed = false;
        for (auto it = m_accounts.begin(); it != m_accounts.end();) {
            auto next = std::next(it);
            if (!m_live->count(it->first)) {
                Drop(it);
                changed = true;
            }
            it = next;
        }
        if (!changed || m_path.empty())
            return;
        text = Text();
        version = ++m_version;
    }
    Save(std::move(text), version);
}

void KLT_LogonStanding::Remember(std::uint32_t account, const std::string &peer)
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::string text;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An account deleted while it logged on keeps nothing.
        if ((m_live && !m_live->count(account)) || !Add(account, source) || m_path.empty())
            return;
        text = Text();
        version = ++m_version;
    }
    Save(std::move(text), version);
}

bool KLT_LogonStanding::Has(std::uint32_t account, const std::string &peer) const
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_accounts.find(account);
    return it != m_accounts.end() &&
           std::find(it->second.sources.begin(), it->second.sources.end(), source) != it->second.sources.end();
}

std::vector<std::uint32_t> KLT_LogonStanding::AccountsAt(const std::string &peer) const
{
    const std::string source = KLT_NetAddressGroup(peer);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_known.find(source);
    return it == m_known.end() ? std::vector<std::uint32_t>{} : it->second;
}
