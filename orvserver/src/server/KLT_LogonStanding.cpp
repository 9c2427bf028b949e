// Sources of each account's successful log-ons, bounded per account, kept in a file.
#include "KLT_LogonStanding.h"

#include "KLT_NetAdmission.h"
#include "KLT_PendingFile.h"
#include "KLT_Report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    std::string text, why;
    if (ReadFile(path, &text, &why) < 0) {
        // Replaced by the next write.
        KLT_REPORT(KLT_LOG_ERROR, "orvserver: %s is not read (%s) - no address has standing", path.c_str(), why.c_str());
        return;
    }
    std::istringstream in(text);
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
