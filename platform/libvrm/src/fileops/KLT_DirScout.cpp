/*
 * Counts the directories, files and bytes under a set of inputs on a thread of its own, and turns
 * scanned entries into file tasks that search rules can judge. ThreadFunc loads the scanner from
 * the scout's lists and runs it with a ScoutSink, whose callbacks add to atomic counters and
 * publish running totals through the scout. With rules set, an entry is first filled into a task
 * and counts only when they accept it. Inputs, rules and options must be in place before the
 * thread starts, since it reads them without a lock.
 */
#include "KLT_DirScout.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileScanner.h"
#include "KLT_FileUser.h"
#include "KLT_FileTask.h"
#include "KLT_SpaceOnce.h"
#include "KLT_ScanTreeSink.h"
#include "KLT_SearchRuleKinds.h"

#include <cstring>
#include <string>
#include <vector>

// Builds the full path inside the task's own buffer, then splits off the directory and the name.
// Returns 0 when the path with its terminator does not fit; fullName may then be partly written,
// so the task must not be used.
int KLT_FillScanTask(KLT_FileTask *task, const char *dir_path, size_t dir_len, const KLT_ScanEntry &e,
                     int with_owner)
{
    tagVRM_FILE_INFO *fi = task->GetFileInfo();
    size_t at = 0;
    if (dir_len) {
        if (dir_len >= sizeof fi->fullName)
            return 0;
        std::memcpy(fi->fullName, dir_path, dir_len);
        at = dir_len;
        // The root already ends in a slash: "/" and "etc" give "/etc", while "/usr" and "lib" need
        // one added.
        if (!(dir_len == 1 && dir_path[0] == '/'))
            fi->fullName[at++] = '/';
    }
    if (at + e.nameLen >= sizeof fi->fullName)
        return 0;
    // The extra byte copied is the terminator, so e.name must be NUL-terminated at nameLen.
    std::memcpy(fi->fullName + at, e.name, e.nameLen + 1);
    const char *name = fi->fullName + at;
    // Without a directory the entry's name is itself a path: "/a/b.txt" gives directory "/a" and
    // name "b.txt"; "b.txt" alone gives an empty directory.
    if (!dir_len) {
        const char *slash = std::strrchr(fi->fullName, '/');
        name = slash ? slash + 1 : fi->fullName;
        size_t dl = slash ? static_cast<size_t>(slash - fi->fullName) : 0;
        if (slash && dl == 0)
            dl = 1; // "/name": the directory is "/"
        std::memcpy(fi->dirName, fi->fullName, dl);
        fi->dirName[dl] = 0;
    } else {
        std::memcpy(fi->dirName, dir_path, dir_len);
        fi->dirName[dir_len] = 0;
    }
    task->SetFileName(name);
    task->ExtractFileExtension();
    task->SetSize(e.size);
    task->SetSizeOnDisk(e.allocated);
    task->SetFileDate(e.creationTime, e.modificationTime, e.accessTime);
    task->SetAttributes(KLT_ScanAttributes(e, 1));
    task->SetHardLinks(e.nlink);
    task->SetLinkFile(e.type == KLT_SCAN_LINK);
    if (with_owner) {
        char owner[260];
        KLT_U32 detail = 0;
        // A failed lookup and an empty name both fall back to the unknown-user text, so rules on
        // the owner still have a value to compare.
        if (!KLT_GetUserNameById(e.uid, owner, sizeof owner, &detail) || !owner[0])
            KLT_StrCopy(owner, KLT_UNKNOWN_USER_NAME, sizeof owner);
        task->SetUserName(owner);
    }
    return 1;
}

// Fills the task as KLT_FillScanTask does, but also copes with a path too long for fullName: the
// directory is shortened for display and the whole one is handed over through SetWholePath. The
// name is kept complete.
int KLT_FillOpTask(KLT_FileTask *task, const std::string &dir, const KLT_ScanEntry &e, int with_owner)
{
    constexpr size_t kMax = sizeof task->GetFileInfo()->fullName - 1;
    if ((dir.empty() ? 0 : dir.size() + 1) + e.nameLen <= kMax)
        return KLT_FillScanTask(task, dir.c_str(), dir.size(), e, with_owner);
    const char *name = e.name;
    KLT_U32 nameLen = e.nameLen;
    if (dir.empty()) { // an input itself: its path is the name
        const char *slash = std::strrchr(e.name, '/');
        name = slash ? slash + 1 : e.name;
        nameLen = static_cast<KLT_U32>(std::strlen(name));
    }
    const std::string whole = dir.empty() ? std::string(e.name, static_cast<size_t>(name - e.name) - 1) : dir;
    // The middle elided, never inside a character.
    size_t room = kMax - 1 - nameLen - 3;
    // A quarter of the room goes to the start of the directory and the rest to its end. Were kMax
    // 100 and the name 20 long, room would be 76: 19 + 3 + 57 bytes of directory, a slash and the
    // name make exactly 100.
    size_t head = room / 4;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. The head backs up and the tail moves
    // forward past them, so the text can only get shorter and still fits.
    while (head > 0 && (static_cast<unsigned char>(whole[head]) & 0xC0) == 0x80)
        --head;
    size_t from = whole.size() - (room - room / 4);
    while (from < whole.size() && (static_cast<unsigned char>(whole[from]) & 0xC0) == 0x80)
        ++from;
    const std::string shown = whole.substr(0, head) + "..." + whole.substr(from);
    // A copy, because for an input the name shrinks from the whole path to its last part, now that
    // the directory is passed separately.
    KLT_ScanEntry copy = e;
    copy.name = name;
    copy.nameLen = nameLen;
    if (!KLT_FillScanTask(task, shown.c_str(), shown.size(), copy, with_owner))
        return 0;
    task->SetWholePath(whole.c_str(), whole.size(), name);
    return 1;
}

namespace {

// Each worker fills only its own task in m_tasks, so rule checks need no lock; the counters are
// atomic and m_lock guards just the node list.
class ScoutSink : public KLT_ScanSink
{
public:
    ScoutSink(KLT_DirScout *scout, KLT_SearchRuleList *rules, unsigned workers, int spaceOnce)
        : m_scout(scout), m_rules(rules), m_tasks(workers), m_spaceOnce(spaceOnce)
    {
        for (auto &t : m_tasks)
            t = std::make_unique<KLT_FileTask>();
    }
    void *OnDirectory(unsigned, void *parent, const KLT_ScanEntry &dir) override
    {
        m_dirs.fetch_add(1, std::memory_order_relaxed);
        auto *node = new Node{parent ? static_cast<Node *>(parent)->path + (static_cast<Node *>(parent)->path == "/" ? "" : "/") + std::string(dir.name, dir.nameLen)
                                     : std::string(dir.name, dir.nameLen)};
        std::lock_guard<std::mutex> lock(m_lock);
        // The sink owns the nodes until it is destroyed. Growth of the vector moves the pointers,
        // not the nodes, so the contexts handed to the scanner stay valid.
        m_nodes.emplace_back(node);
        return node;
    }
    void OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count) override
    {
        KLT_U32 files = 0;
        KLT_U64 space = 0;
        const std::string *path = dir ? &static_cast<Node *>(dir)->path : nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (m_rules) {
                KLT_FileTask *t = m_tasks[worker].get();
                t->Reset(KLT_TASK_SCAN);
                if (!KLT_FillOpTask(t, path ? *path : std::string(), entries[i], 1))
                    continue;
                // Lets a rule evaluation ask whether the scout is stopping, for as long as this
                // scope lives.
                KLT_RuleScope scope([](const void *scout) { return static_cast<const KLT_DirScout *>(scout)->IsStopping(); },
                                    m_scout);
                KLT_U32 detail = 0;
                if (!VRM_EvaluateRules(m_rules, t, nullptr, 0, &detail))
                    continue;
            }
            ++files;
            const KLT_ScanEntry &e = entries[i];
            // With m_spaceOnce the device, inode and link count go along, so that several names of
            // one file need not add its size several times.
            space += m_spaceOnce ? m_linked.Count(e.dev, e.ino, e.nlink, e.size) : e.size;
        }
        m_files.fetch_add(files, std::memory_order_relaxed);
        m_space.fetch_add(space, std::memory_order_relaxed);
        m_scout->SetTotalFiles(m_files.load(std::memory_order_relaxed));
        m_scout->SetTotalSpace(m_space.load(std::memory_order_relaxed));
        m_scout->SetTotalDirectories(m_dirs.load(std::memory_order_relaxed));
    }
    // Errors are passed over: what cannot be read is simply not counted.
    void OnError(unsigned, const char *, int, const char *) override {}

private:
    struct Node
    {
        std::string path;
    };
    KLT_DirScout *m_scout;
    KLT_SearchRuleList *m_rules;
    std::vector<std::unique_ptr<KLT_FileTask>> m_tasks;
    int m_spaceOnce;
    KLT_SpaceOnce m_linked;
    std::mutex m_lock;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::atomic<KLT_U32> m_dirs{0};
    std::atomic<KLT_U32> m_files{0};
    std::atomic<KLT_U64> m_space{0};
};

} // namespace

KLT_DirScout::KLT_DirScout() : m_scanner(std::make_unique<KLT_FileScanner>())
{
    m_nValid = m_ready.IsValid() && m_scanner->IsValid();
}

KLT_DirScout::~KLT_DirScout() { Stop(); }

// The flag is set before the scan is cancelled, so a thread that has not reached Scan yet sees it
// and skips the scan.
void KLT_DirScout::Stop()
{
    m_stop.store(true, std::memory_order_release);
    m_scanner->Cancel();
    Unlock("KLT_DirScout::Stop");
}

KLT_U32 KLT_DirScout::ThreadFunc()
{
    m_status.store(11, std::memory_order_release);
    m_ready.Reset();
    m_scanner->ClearAll();
    for (auto *item = m_excludeDirs.GetHead(); item; item = item->next) {
        char why[200];
        // The result is not checked: a path that is refused does not end the count.
        m_scanner->GetExcludeDirs()->AddExcludeDir(item->GetName(), why, sizeof why);
    }
    for (auto *item = m_inputDirs.GetHead(); item; item = item->next)
        m_scanner->AddScanTask(item->GetName(), item->GetValue() == 0 ? 0 : 1);
    if (m_callback) {
        // The lambda captures nothing, so the scout travels as the data pointer.
        m_scanner->SetTaskCallback(
            [](KLT_FileScanTask *task, KLT_U32 kind, void *data) {
                auto *self = static_cast<KLT_DirScout *>(data);
                return self->m_callback(kind, task->GetPath(), self->m_callbackData);
            },
            this);
    }
    KLT_ScanOptions options;
    options.threads = m_threads;
    // Without rules only sizes, link counts and identities are used, so times, allocation and
    // owner are requested just for the rules.
    options.wantTimes = m_rules ? 1 : 0;
    options.wantAllocated = m_rules ? 1 : 0; // the rules may read the sparse attribute
    options.wantOwner = m_rules ? 1 : 0;
    options.allLinks = m_allLinks;
    options.openInput = m_opener;
    if (!m_stop.load(std::memory_order_acquire)) {
        auto sink = std::make_unique<ScoutSink>(this, m_rules, options.threads, m_spaceOnce);
        // Files described beforehand go in one at a time as worker 0 with no directory. This ends
        // before Scan starts, so that worker's task is not used by two threads at once. The
        // entries are held by pointer and must outlive the run.
        for (size_t i = 0; i < m_described.size() && !m_stop.load(std::memory_order_acquire); ++i)
            sink->OnEntries(0, nullptr, m_described[i], 1);
        if (m_inputDirs.Count() && !m_stop.load(std::memory_order_acquire))
            m_scanner->Scan(sink.get(), options);
    }
    m_results.AddField("TotalDirs", GetTotalDirectories(), 0);
    m_results.AddField("TotalFiles", GetTotalFiles(), 0);
    m_results.AddField("TotalSpace", GetTotalSpace(), 0);
    // 17 means stopped, with totals that cover only the part counted; 1 means run to the end. The
    // status is stored before m_ready is set, so whoever wakes on it reads the final one.
    m_status.store(m_stop.load(std::memory_order_acquire) ? 17 : 1, std::memory_order_release);
    m_ready.Set();
    return 1;
}
