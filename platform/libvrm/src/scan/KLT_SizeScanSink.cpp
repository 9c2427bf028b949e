#include "KLT_SizeScanSink.h"

#include "KLT_Text.h"
#include "KLT_UserList.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// The user name of a uid; an unknown uid is named by its number.
std::string UserName(KLT_U32 uid)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_name)
        return pw.pw_name;
    char number[16];
    std::snprintf(number, sizeof number, "%" PRIu32, uid);
    return number;
}

// The full path of a node, of any length: its entries' names from the top down, joined by "/".
void BuildPath(const KLT_SizeTree *node, std::string &out)
{
    std::vector<const KLT_SizeTree *> chain;
    for (const KLT_SizeTree *n = node; n && n->GetName(); n = n->GetParentTree())
        chain.push_back(n);
    out.clear();
    for (size_t i = chain.size(); i-- > 0;) {
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += chain[i]->GetName();
    }
}

} // namespace

KLT_SizeScanSink::KLT_SizeScanSink(KLT_SizeTree *root, KLT_UserList *users, KLT_SizeScanTotals *totals, Settings settings)
    : KLT_ScanTreeSink(root, settings.workers, settings.sizeOnDisk), m_users(users), m_totals(totals), m_settings(std::move(settings))
{
    unsigned n = m_settings.workers ? m_settings.workers : 1;
    for (unsigned i = 0; i < n; ++i) {
        m_workers.push_back(std::make_unique<WorkerState>());
        m_workers.back()->task.SetWorkerId(i);
    }
}

KLT_SizeScanSink::~KLT_SizeScanSink() = default;

KLT_SizeScanSink::Owner *KLT_SizeScanSink::FindOwner(unsigned worker, KLT_U32 uid)
{
    if (!m_settings.showUsers || !m_users)
        return nullptr;
    auto &owners = m_workers[worker]->owners;
    auto it = owners.find(uid);
    if (it != owners.end())
        return &it->second;
    std::string name = UserName(uid);
    KLT_UserInfo *info = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_usersLock);
        if (!m_users->AddUser(name.c_str(), &info))
            info = nullptr;
    }
    Owner &owner = owners[uid];
    owner.info = info;
    return &owner;
}

KLT_SizeEntryInfo KLT_SizeScanSink::MakeInfo(unsigned worker, const KLT_ScanEntry &entry)
{
    KLT_SizeEntryInfo info = KLT_ScanEntryInfo(entry, 1);
    if (Owner *owner = FindOwner(worker, entry.uid))
        info.ownerId = owner->info ? owner->info->GetUserId() : KLT_NO_ID;
    return info;
}

void *KLT_SizeScanSink::OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir)
{
    m_totals->totalDirs.fetch_add(1, std::memory_order_relaxed);
    return KLT_ScanTreeSink::OnDirectory(worker, parent, dir);
}

void KLT_SizeScanSink::OnDirectoryRead(unsigned worker, void *dir)
{
    KLT_ScanTreeSink::OnDirectoryRead(worker, dir);
    m_totals->processedDirs.fetch_add(1, std::memory_order_relaxed);
    if (m_settings.onDirectoryRead)
        m_settings.onDirectoryRead(worker);
}

void KLT_SizeScanSink::OnExcluded(unsigned, void *, const KLT_ScanEntry &, const char *)
{
    m_totals->excludedDirs.fetch_add(1, std::memory_order_relaxed);
}

void KLT_SizeScanSink::OnError(unsigned worker, const char *path, int error, const char *operation)
{
    if (m_settings.onError)
        m_settings.onError(worker, path, error, operation);
}

void KLT_SizeScanSink::FillTask(WorkerState &w, const KLT_ScanEntry &e, Owner *owner)
{
    KLT_FileTask &t = w.task;
    t.Reset(KLT_TASK_SCAN);
    tagVRM_FILE_INFO *fi = t.GetFileInfo();
    // A directory path too long for the task's fields is kept there with its middle elided, so
    // that the full name is still the directory name, "/" and the file name; the rules read the
    // whole path.
    size_t room = sizeof fi->fullName - 2 - e.nameLen;
    size_t at = KLT_CopyElided(fi->dirName, room < sizeof fi->dirName ? room : sizeof fi->dirName, w.dirPath.data(),
                               w.dirPath.size());
    std::memcpy(fi->fullName, fi->dirName, at);
    if (at > 0 && fi->fullName[at - 1] != '/')
        fi->fullName[at++] = '/';
    std::memcpy(fi->fullName + at, e.name, e.nameLen + 1);
    t.SetFileName(e.name);
    if (at < w.dirPath.size())
        t.SetWholePath(w.dirPath.data(), w.dirPath.size(), e.name);
    t.ExtractFileExtension();
    t.SetSize(e.size);
    t.SetSizeOnDisk(e.allocated);
    t.SetFileDate(e.creationTime, e.modificationTime, e.accessTime);
    t.SetAttributes(KLT_ScanAttributes(e, 1));
    t.SetHardLinks(e.nlink);
    t.SetLinkFile(e.type == KLT_SCAN_LINK || e.followed);
    t.SetCompressedFile((t.GetAttributes() & KLT_FILE_ATTR_COMPRESSED) ? 1 : 0);
    if (owner && owner->info)
        t.SetUserName(owner->info->GetUserName());
}

void KLT_SizeScanSink::OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count)
{
    KLT_SizeTree *node = Node(dir);
    WorkerState &w = *m_workers[worker];
    const bool needTask = m_settings.fileCallback || m_settings.fileFilter;
    if (needTask && w.dirNode != node) {
        BuildPath(node, w.dirPath);
        w.dirNode = node;
    }
    KLT_U32 files = 0, excludedFiles = 0;
    KLT_U64 space = 0, excludedSpace = 0;
    KLT_SizeTreeWriter &writer = Writer(worker);
    for (size_t i = 0; i < count; ++i) {
        const KLT_ScanEntry &e = entries[i];
        KLT_U64 counted = GetSizeOnDisk() ? e.allocated : e.size;
        Owner *owner = FindOwner(worker, e.uid);
        if (needTask) {
            FillTask(w, e, owner);
            if (m_settings.fileFilter && !m_settings.fileFilter(worker, &w.task)) {
                ++excludedFiles;
                excludedSpace += counted;
                continue;
            }
        }
        KLT_SizeEntryInfo info = KLT_ScanEntryInfo(e, 1);
        if (owner) {
            info.ownerId = owner->info ? owner->info->GetUserId() : KLT_NO_ID;
            ++owner->files;
            owner->space += counted;
        }
        if (!writer.AddFile(node, e.name, e.nameLen, info, counted)) {
            SetOutOfMemory();
            continue;
        }
        ++files;
        space += counted;
        if (m_settings.fileCallback)
            m_settings.fileCallback(&w.task, m_settings.fileCallbackData);
    }
    m_totals->totalFiles.fetch_add(files + excludedFiles, std::memory_order_relaxed);
    m_totals->totalSpace.fetch_add(space + excludedSpace, std::memory_order_relaxed);
    m_totals->processedFiles.fetch_add(files, std::memory_order_relaxed);
    m_totals->processedSpace.fetch_add(space, std::memory_order_relaxed);
    if (excludedFiles) {
        m_totals->excludedFiles.fetch_add(excludedFiles, std::memory_order_relaxed);
        m_totals->excludedSpace.fetch_add(excludedSpace, std::memory_order_relaxed);
    }
}

void KLT_SizeScanSink::FlushOwners()
{
    std::lock_guard<std::mutex> lock(m_usersLock);
    for (auto &w : m_workers) {
        for (auto &[uid, owner] : w->owners) {
            if (owner.info) {
                owner.info->SetTotalFiles(owner.info->GetTotalFiles() + owner.files);
                owner.info->SetTotalSpace(owner.info->GetTotalSpace() + owner.space);
            }
            owner.files = 0;
            owner.space = 0;
        }
    }
}
