/*
 * Lists the network shares this machine knows of and the servers that hold them, drawn from the
 * mount table, the GVFS directory, fstab and a configured list. Searches are queued first;
 * StartProcess then launches workers that take queued tasks in turn and match them against the
 * shares they collected. Their finds gather in one vector under a lock, and the last worker to
 * leave merges them into the server and share lists. Sources have to be set before the start, and
 * StopAll must join the workers before the shares can be copied out.
 */
#include "KLT_NetEnumManager.h"

#include "KLT_MountTable.h"
#include "KLT_NetShare.h"
#include "KLT_Report.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

namespace {

constexpr size_t kMaxServerName = 259;

std::string Lower(std::string text)
{
    // The cast matters because tolower is undefined for negative char values.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ReadText(const char *path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    // On failure the target text keeps its old content.
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

// fstab fields are blank-separated with the kernel's octal escapes.
std::string UnescapeFstab(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A leading digit of 0 to 3 keeps the value within one byte. In "/mnt/my\040disk" the
        // escape gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash that starts no such escape is
        // copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Zero is refused, so no null character can end the name early.
            if (value > 0 && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

KLT_NetEnumShare MakeShare(const std::string &remote, const std::string &path, const std::string &type, int mounted)
{
    KLT_NetEnumShare share;
    share.SetRemoteName(remote.c_str());
    share.SetSharePath(path.c_str());
    share.SetFileSystem(type.c_str());
    // The host is derived from the remote name. It is empty for a form that is not understood, and
    // CollectShares drops such shares at its end.
    share.SetServerName(KLT_NetEnumHostOf(remote).c_str());
    share.SetState(mounted);
    return share;
}

// "smb-share:server=nas,share=data,user=me" -> ("nas", "data").
bool ParseGvfsName(const std::string &name, std::string *server, std::string *share)
{
    static const std::string kPrefix = "smb-share:";
    if (name.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    std::stringstream fields(name.substr(kPrefix.size()));
    std::string field;
    // Fields may come in any order and others, such as the user, are ignored. Both server and
    // share must be present and not empty.
    while (std::getline(fields, field, ',')) {
        if (field.compare(0, 7, "server=") == 0)
            *server = field.substr(7);
        else if (field.compare(0, 6, "share=") == 0)
            *share = field.substr(6);
    }
    return !server->empty() && !share->empty();
}

} // namespace

std::string KLT_NetEnumHostOf(const std::string &remote)
{
    std::string text = remote;
    std::replace(text.begin(), text.end(), '\\', '/');
    size_t scheme = text.find("://");
    // "://" marks a scheme only when no slash comes before it, so the same characters deep inside
    // a path are not mistaken for one. The rest is then handled like a "//host/path" name.
    if (scheme != std::string::npos && scheme > 0 && text.find('/') > scheme)
        text = "//" + text.substr(scheme + 3);
    std::string host;
    if (text.compare(0, 2, "//") == 0) {
        size_t end = text.find('/', 2);
        host = text.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        // The last @ is used, so a user part that itself contains one is removed entirely.
        size_t at = host.rfind('@');
        if (at != std::string::npos)
            host = host.substr(at + 1);
    } else {
        size_t at = text.find('@');
        size_t start = at == std::string::npos ? 0 : at + 1;
        // An IPv6 address contains colons, so it is delimited by its brackets instead of by the
        // first colon.
        if (start < text.size() && text[start] == '[') {
            size_t close = text.find(']', start);
            if (close == std::string::npos)
                return {};
            host = text.substr(start + 1, close - start - 1);
        } else {
            size_t colon = text.find(':', start);
            if (colon == std::string::npos)
                return {};
            host = text.substr(start, colon - start);
        }
    }
    if (host.size() > kMaxServerName)
        return {};
    return host;
}

KLT_NetEnumManager::KLT_NetEnumManager()
{
    m_nValid = 1;
}

KLT_NetEnumManager::~KLT_NetEnumManager()
{
    // The workers write to the lists that ClearAll frees, so they have to finish first.
    StopAll();
    ClearAll();
}

// Replaces the live mount table as a source. The flag makes an empty text count as set, meaning no
// mounts, instead of falling back to the system's table.
void KLT_NetEnumManager::SetMountTable(const std::string &mountinfo)
{
    m_mountTable = mountinfo;
    m_haveMountTable = true;
}

void KLT_NetEnumManager::SetFstab(const std::string &fstab)
{
    m_fstab = fstab;
    m_haveFstab = true;
}

void KLT_NetEnumManager::SetGvfsDirectory(const std::string &directory)
{
    m_gvfs = directory;
    m_haveGvfs = true;
}

void KLT_NetEnumManager::SetConfiguredShares(const KLT_NetShareList *shares)
{
    // Each call replaces the earlier selection, and null leaves it empty. Items without a name are
    // skipped.
    m_configured.clear();
    if (!shares)
        return;
    for (auto *item = shares->GetHead(); item; item = item->next)
        if (item->GetValue() && item->GetValue()->GetShareName()[0])
            m_configured.push_back(item->GetValue()->GetShareName());
}

// Queues a task of kind 0, which finds servers together with their shares; kind 1 finds servers
// alone and kind 2 the shares of one server. Queueing is refused during a run, because the workers
// read the queue's size without holding the lock.
int KLT_NetEnumManager::EnumNetwork()
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        return 0;
    m_queue.push_back({0, {}});
    return 1;
}

int KLT_NetEnumManager::EnumServers()
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        return 0;
    m_queue.push_back({1, {}});
    return 1;
}

int KLT_NetEnumManager::EnumShares(const char *server)
{
    // Longer names are refused because the host parser never yields one, so they could match
    // nothing.
    if (!server || !*server || std::string(server).size() > kMaxServerName || GetProcessStatus() == KLT_PROCESS_RUNNING)
        return 0;
    m_queue.push_back({2, server});
    return 1;
}

// Every share the sources know, mounted ones first; a configured share that is mounted is
// listed once, as mounted.
std::vector<KLT_NetEnumShare> KLT_NetEnumManager::CollectShares() const
{
    std::vector<KLT_NetEnumShare> shares;
    std::vector<KLT_MountEntry> mounts;
    if (m_haveMountTable)
        mounts = KLT_ParseMountInfo(m_mountTable);
    else if (!KLT_ReadMountTable(&mounts))
        KLT_REPORT(2, "KLT_NetEnumManager: cannot read the mount table");
    // Mounted shares are gathered before the configured ones, since the duplicate check below sees
    // only what is already in the list.
    for (const KLT_MountEntry &entry : mounts)
        if (KLT_IsNetworkFileSystem(entry.fsType.c_str()))
            shares.push_back(MakeShare(entry.source, entry.mountPoint, entry.fsType, 1));

    std::string gvfs = m_gvfs;
    if (!m_haveGvfs) {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        // Only an absolute runtime directory is used; otherwise the GVFS source is skipped.
        gvfs = runtime && *runtime == '/' ? std::string(runtime) + "/gvfs" : std::string();
    }
    if (!gvfs.empty()) {
        if (DIR *dir = opendir(gvfs.c_str())) {
            std::vector<std::string> names;
            while (dirent *entry = readdir(dir))
                names.push_back(entry->d_name);
            closedir(dir);
            // readdir has no fixed order, so sorting keeps the result the same from run to run.
            std::sort(names.begin(), names.end());
            for (const std::string &name : names) {
                std::string server, share;
                if (ParseGvfsName(name, &server, &share))
                    shares.push_back(MakeShare("//" + server + "/" + share, gvfs + "/" + name, "gvfs", 1));
            }
        }
    }

    // A configured share is known when a mounted one has its remote name (host names compare
    // without regard to case) or its mount point.
    auto known = [&shares](const std::string &remote, const std::string &point) {
        for (const KLT_NetEnumShare &share : shares)
            if (Lower(share.GetRemoteName()) == Lower(remote) || (!point.empty() && share.GetSharePath() == point))
                return true;
        return false;
    };
    std::string fstab = m_fstab;
    if (!m_haveFstab)
        ReadText("/etc/fstab", &fstab);
    std::istringstream lines(fstab);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, point, type;
        // Skips comments, blank lines and entries with fewer than three fields.
        if (!(fields >> source >> point >> type) || source[0] == '#')
            continue;
        source = UnescapeFstab(source);
        // A share that is not mounted has no local directory in use, so its remote name also
        // serves as its path.
        if (KLT_IsNetworkFileSystem(type.c_str()) && !known(source, UnescapeFstab(point)))
            shares.push_back(MakeShare(source, source, type, 0));
    }
    for (const std::string &remote : m_configured) {
        std::string name = remote;
        // Configured names may use backslashes, and the comparison needs the slash form that the
        // other sources use. Shares just added from fstab count as known too, so one that is in
        // both sources is listed once.
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!known(name, {}))
            shares.push_back(MakeShare(name, name, "", 0));
    }
    // Results are grouped by host later, so a share without one has no place there.
    shares.erase(std::remove_if(shares.begin(), shares.end(),
                                [](const KLT_NetEnumShare &s) { return s.GetServerName()[0] == 0; }),
                 shares.end());
    return shares;
}

// Returns 0 when a run is active, when nothing is queued or when no thread could be started. A
// return of 1 means only that the search has begun; the status tells when it is done.
int KLT_NetEnumManager::StartProcess(KLT_U32 mode, KLT_U32 threads, const char *text)
{
    if (GetProcessStatus() == KLT_PROCESS_RUNNING) {
        KLT_REPORT(5, "KLT_NetEnumManager::StartProcess: a search runs already");
        return 0;
    }
    // Threads of a finished run still need joining, because destroying a joinable std::thread ends
    // the program.
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    if (m_queue.empty())
        return 0;
    m_mode = mode;
    SetStatusString(text ? text : "");
    SetProgress(0);
    m_stop.store(false);
    m_next = 0;
    m_done.store(0);
    m_found.clear();
    m_sources.clear();
    SetProcessStatus(KLT_PROCESS_RUNNING);
    // Between one thread and one per task: 8 requested for 3 tasks gives 3, and 0 gives 1. The
    // empty queue was ruled out above, as clamp needs an upper bound that is not below the lower
    // one.
    size_t count = std::clamp<size_t>(threads, 1, m_queue.size());
    // The full count is set before any thread starts. Counting up one by one would let a quick
    // first worker bring it to zero and publish while others are still to come.
    m_running.store(static_cast<KLT_U32>(count));
    try {
        for (size_t i = 0; i < count; ++i)
            m_threads.emplace_back(&KLT_NetEnumManager::Worker, this);
    } catch (const std::system_error &) {
        m_stop.store(true);
        m_running.fetch_sub(static_cast<KLT_U32>(count - m_threads.size()));
        if (m_threads.empty()) {
            SetProcessStatus(KLT_PROCESS_FAILED);
            return 0;
        }
    }
    return 1;
}

void KLT_NetEnumManager::Worker()
{
    // Every worker collects its own list, once, on its first task; one that gets no task reads no
    // sources.
    std::vector<KLT_NetEnumShare> all;
    bool collected = false;
    for (;;) {
        // A stop request is noticed between tasks only; a task already begun runs to its end.
        if (m_stop.load())
            break;
        Task task;
        size_t order = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_next >= m_queue.size())
                break;
            // The position in the queue travels with the results, so that merging does not depend
            // on which worker was faster.
            order = m_next;
            task = m_queue[m_next++];
        }
        if (!collected) {
            all = CollectShares();
            if (m_mode & KLT_NETENUM_MOUNTED_ONLY)
                all.erase(std::remove_if(all.begin(), all.end(), [](const KLT_NetEnumShare &s) { return !s.GetState(); }),
                          all.end());
            collected = true;
        }
        RunTask(task, order, all);
        KLT_U32 done = m_done.fetch_add(1) + 1;
        // Counts finished tasks: one of four gives 25.
        SetProgress(static_cast<KLT_U32>(done * 100 / m_queue.size()));
    }
    // The last thread to leave publishes the results.
    if (m_running.fetch_sub(1) == 1) {
        // The lists are filled before the status changes, so whoever sees the ready state finds
        // the results in place.
        Publish();
        SetProgress(100);
        SetProcessStatus(KLT_PROCESS_READY);
    }
}

// Groups the matching shares by host in a local map and takes the lock only to hand over the
// groups, so workers do not hold each other up while matching.
void KLT_NetEnumManager::RunTask(const Task &task, size_t order, const std::vector<KLT_NetEnumShare> &all)
{
    std::map<std::string, Found> hosts; // by lower-case host name
    for (const KLT_NetEnumShare &share : all) {
        std::string key = Lower(share.GetServerName());
        if (task.kind == 2 && key != Lower(task.server))
            continue;
        Found &found = hosts[key];
        found.order = order;
        // For a search by server the name is kept as the caller wrote it; otherwise the spelling
        // of the first share found is used.
        if (found.host.empty())
            found.host = task.kind == 2 ? task.server : share.GetServerName();
        // A search for servers alone records the host but leaves its share list empty.
        if (task.kind != 1)
            found.shares.push_back(share);
    }
    // A server asked for by name is listed even when no share of it is known.
    if (task.kind == 2 && hosts.empty())
        hosts[Lower(task.server)] = Found{order, task.server, {}};
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto &pair : hosts)
        m_found.push_back(std::move(pair.second));
}

// Merges what the threads found: one server per host (case-free), each share once.
void KLT_NetEnumManager::Publish()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // In queue order, whatever thread ran which search: a host keeps the name of its first search.
    std::stable_sort(m_found.begin(), m_found.end(), [](const Found &a, const Found &b) { return a.order < b.order; });
    // The lower-case key joins spellings such as NAS and nas, and the map's order makes new
    // servers appear alphabetically.
    std::map<std::string, std::pair<std::string, std::vector<KLT_NetEnumShare>>> merged;
    for (Found &found : m_found) {
        auto &slot = merged[Lower(found.host)];
        if (slot.first.empty())
            slot.first = found.host;
        for (KLT_NetEnumShare &share : found.shares) {
            bool seen = false;
            for (const KLT_NetEnumShare &other : slot.second)
                if (std::string(other.GetSharePath()) == share.GetSharePath() &&
                    std::string(other.GetRemoteName()) == share.GetRemoteName())
                    seen = true;
            if (!seen)
                slot.second.push_back(share);
        }
    }
    m_found.clear();
    for (auto &pair : merged) {
        bool listed = false;
        // Results are added to what earlier runs left in the lists until ClearAll empties them.
        for (auto *item = m_servers.GetHead(); item; item = item->next)
            if (Lower(item->GetValue()->GetServerName()) == pair.first) {
                listed = true;
                item->GetValue()->SetShareCount(item->GetValue()->GetShareCount() +
                                                static_cast<KLT_U32>(pair.second.second.size()));
            }
        if (!listed) {
            auto *server = new KLT_NetEnumServer;
            server->SetServerName(pair.second.first.c_str());
            server->SetShareCount(static_cast<KLT_U32>(pair.second.second.size()));
            // The list stores the pointer, and the object lives until ClearAll deletes it.
            m_servers.AddItemToTail(server, server->GetServerName());
        }
        for (KLT_NetEnumShare &share : pair.second.second)
            m_shares.AddItemToTail(new KLT_NetEnumShare(share), share.GetSharePath());
    }
}

// Workers finish the task in hand, and the last one still publishes what was found, so a stopped
// search leaves partial results in the lists.
int KLT_NetEnumManager::StopAll()
{
    m_stop.store(true);
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
    // Cleared only after the join, because the workers read the queue. Searches that were not
    // reached are dropped.
    m_queue.clear();
    if (GetProcessStatus() == KLT_PROCESS_RUNNING)
        SetProcessStatus(KLT_PROCESS_READY);
    return 1;
}

int KLT_NetEnumManager::SelectAllServers(int on)
{
    for (auto *item = m_servers.GetHead(); item; item = item->next)
        item->GetValue()->SetSelected(on);
    return 1;
}

int KLT_NetEnumManager::SelectAllShares(int on)
{
    for (auto *item = m_shares.GetHead(); item; item = item->next)
        item->GetValue()->SetSelected(on);
    return 1;
}

int KLT_NetEnumManager::ClearAll()
{
    // Joining comes first, since a worker could still be adding to the lists that are freed below.
    if (!m_threads.empty())
        StopAll();
    for (auto *item = m_servers.GetHead(); item; item = item->next)
        delete item->GetValue();
    m_servers.Clear();
    FreeShareList(&m_shares);
    m_queue.clear();
    SetProcessStatus(KLT_PROCESS_IDLE);
    SetProgress(0);
    return 1;
}

// Gives the caller its own copies, to be freed with FreeShareList. It refuses as long as threads
// are held, even if they have finished, so StopAll has to come first. On a failure partway, the
// copies added so far stay in the caller's list.
int KLT_NetEnumManager::FillShareList(KLT_List<KLT_NetEnumShare *> *list)
{
    if (!list || !m_threads.empty())
        return 0;
    for (auto *item = m_shares.GetHead(); item; item = item->next) {
        auto *copy = new KLT_NetEnumShare(*item->GetValue());
        if (!list->AddItemToTail(copy, copy->GetSharePath())) {
            // The list did not take this copy, so it must be freed here.
            delete copy;
            return 0;
        }
    }
    return 1;
}

void KLT_NetEnumManager::FreeShareList(KLT_List<KLT_NetEnumShare *> *list)
{
    if (!list)
        return;
    // The list holds plain pointers, so the shares are deleted before Clear drops the items that
    // lead to them.
    for (auto *item = list->GetHead(); item; item = item->next)
        delete item->GetValue();
    list->Clear();
}
