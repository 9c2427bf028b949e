#include "KLT_FileOpManager.h"

#include "KLT_DirScout.h"
#include "KLT_FileOpGate.h"
#include "KLT_Format.h"
#include "KLT_InputOverlap.h"
#include "KLT_MountTable.h"
#include "KLT_OpenBeneath.h"
#include "KLT_Path.h"
#include "KLT_RemovalGuard.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_Statx.h"
#include "KLT_TempFiles.h"
#include "KLT_TestGate.h"
#include "KLT_Time.h"
#include "VRM_Command.h"

#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <linux/openat2.h>
#include <algorithm>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

KLT_U64 NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<KLT_U64>(ts.tv_sec) * 1000000000ull + static_cast<KLT_U64>(ts.tv_nsec);
}

// 1 when a part of the path is empty, "." or "..".
bool HasDotParts(const std::string &path)
{
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if ((part.empty() && end < path.size()) || part == "." || part == "..")
            return true;
        at = end + 1;
    }
    return false;
}

// A device number as the walker gives it.
KLT_U64 DevKey(dev_t dev) { return (static_cast<KLT_U64>(major(dev)) << 32) | minor(dev); }

bool SameFile(const struct stat &st, KLT_U64 dev, KLT_U64 ino)
{
    return DevKey(st.st_dev) == dev && static_cast<KLT_U64>(st.st_ino) == ino;
}

// A time of the walk (ns: its nanoseconds below the 100 ns steps).
struct timespec ToTimespec(KLT_AbsTime t, KLT_U8 ns)
{
    KLT_I64 rel = static_cast<KLT_I64>(t) - static_cast<KLT_I64>(KLT_UNIX_EPOCH_TICKS);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(rel / 10000000);
    ts.tv_nsec = static_cast<long>((rel % 10000000) * 100 + ns);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

// An entry as statx described it (its name left to the caller).
KLT_ScanEntry EntryOf(const struct statx &stx)
{
    KLT_ScanEntry e;
    e.type = S_ISREG(stx.stx_mode) ? KLT_SCAN_FILE : S_ISLNK(stx.stx_mode) ? KLT_SCAN_LINK : KLT_SCAN_OTHER;
    e.mode = stx.stx_mode;
    e.nlink = stx.stx_nlink;
    e.uid = stx.stx_uid;
    e.gid = stx.stx_gid;
    e.size = stx.stx_size;
    e.allocated = stx.stx_blocks * 512ull;
    e.dev = (static_cast<KLT_U64>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    e.ino = stx.stx_ino;
    e.statxAttributes = stx.stx_attributes & stx.stx_attributes_mask;
    e.statxAttributesMask = stx.stx_attributes_mask;
    e.modificationTime = KLT_AbsTimeFromUnix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    e.accessTime = KLT_AbsTimeFromUnix(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    e.modificationNs = static_cast<KLT_U8>(stx.stx_mtime.tv_nsec % 100);
    e.accessNs = static_cast<KLT_U8>(stx.stx_atime.tv_nsec % 100);
    e.creationTime = (stx.stx_mask & STATX_BTIME) ? KLT_AbsTimeFromUnix(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                                                  : e.modificationTime;
    return e;
}

// The stand-in name of an input past the kernel's limit (no input path has an empty part).
constexpr char kStandIn[] = "//input-";

void SleepMs(KLT_U32 ms)
{
    if (!ms)
        return;
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The gate of KLT_FileOpGate.
KLT_TestGate &Gate()
{
    static KLT_TestGate gate;
    return gate;
}

} // namespace

// ---- KLT_FileProcessor ----------------------------------------------------------------------

KLT_U32 KLT_FileProcessor::GetWorkersStatus()
{
    KLT_U32 failed = 0, completed = 0, idle = 0, running = 0, count = 0;
    for (auto *item = m_workers.GetHead(); item; item = item->next, ++count) {
        KLT_U32 s = item->GetValue()->GetProcessStatus();
        switch (s) {
        case 0: ++failed; break;
        case 1: ++completed; break;
        case 10: ++idle; break;
        case 11: ++running; break;
        default:
            KLT_GetReportFunction("KLT_FileProcessor", __LINE__)(KLT_LOG_ERROR, "Invalid KLT_FileProcessor process status - %ld",
                                                                 static_cast<long>(s));
            return 0xFFFFFFFFu;
        }
    }
    if (failed)
        return 0;
    if (completed == count)
        return 1;
    if (idle == count)
        return 10;
    if (running == count)
        return 11;
    return 0xFFFFFFFFu;
}

void KLT_FileProcessor::Clear()
{
    for (auto *item = m_workers.GetHead(); item; item = item->next)
        delete item->GetValue();
    m_workers.Clear();
}

// ---- value texts ----------------------------------------------------------------------------

namespace {
const char *const kTotalLabels[6] = {"Total Dirs", "Total Files", "Total Space", "Process Time", "Performance", "Errors"};
const char *const kTotalIcons[6] = {"folder_16px.png", "file_attr_16px.png",   "hard_disk_16px.png",
                                    "time_16px.png",   "performance_16px.png", "file_action_16px.png"};
} // namespace

void KLT_FopCount(KLT_U64 n, char *value) { std::snprintf(value, 260, "%" PRIu64, n); }
void KLT_FopSize(KLT_U64 n, char *value) { KLT_FormatSize(n, value, 260); }
void KLT_FopTime(KLT_U64 ms, char *value) { KLT_FormatTime(ms, value, 260); }

int KLT_FopNoRow(char *label, char *value)
{
    if (label)
        KLT_StrCopy(label, "NA", 260);
    if (value)
        KLT_StrCopy(value, "NA", 260);
    return 0;
}

int KLT_FopProgressLine(char *buffer, KLT_U32 length, const char *verb, KLT_U64 files, KLT_U64 space)
{
    if (!buffer || !length)
        return 1;
    std::snprintf(buffer, length, "%s: %" PRIu64 " File%s, ", verb, files, KLT_FopPlural(files));
    size_t used = std::strlen(buffer);
    if (used + 1 < length)
        KLT_FormatSize(space, buffer + used, static_cast<KLT_U32>(length - used));
    return 1;
}

// ---- the walk's sink ------------------------------------------------------------------------

// The directory that holds the last input a thread reached, kept for the next input of that
// directory.
struct KLT_FileOpManager::InputParent
{
    std::string path; // as the inputs' paths name it
    int fd = -1;
    InputParent() = default;
    InputParent(const InputParent &) = delete;
    InputParent &operator=(const InputParent &) = delete;
    ~InputParent() { Close(); }
    // What the directory open is (looked at once while it stays open); null when it cannot be.
    const struct stat *Identity()
    {
        if (fd >= 0 && !described)
            described = fstat(fd, &st) == 0;
        return described ? &st : nullptr;
    }
    // The directory that holds path, whose last name is `name` long: the one kept when it is
    // that directory's path, else opened by it (what it leads to is checked by identity where
    // an entry in it is acted on). 0, or the error.
    int Open(const std::string &path, size_t name)
    {
        const size_t cut = path.size() - name - 1;
        const size_t len = cut ? cut : 1;
        const char *dir = cut ? path.c_str() : "/";
        if (fd >= 0 && path.size() > len && this->path.size() == len && this->path.compare(0, len, dir, len) == 0)
            return 0;
        Close();
        const char *last = nullptr;
        fd = KLT_OpenParentAt(path.c_str(), &last);
        if (fd < 0)
            return errno;
        this->path.assign(dir, len);
        return 0;
    }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        described = false;
        path.clear();
    }

private:
    struct stat st;
    bool described = false;
};

// An input as Init takes it: described in the directory that holds it (parent, kept for the next
// input of that directory), its last name never followed as a link, with whether it is the root
// of a mount. 0 with errno on failure.
int KLT_FileOpManager::DescribeInput(const std::string &path, InputParent &parent, struct statx *stx)
{
    const bool root = path == "/";
    if (!root) {
        if (int error = parent.Open(path, path.size() - path.rfind('/') - 1)) {
            errno = error;
            return 0;
        }
    }
    return KLT_Statx(root ? AT_FDCWD : parent.fd, root ? "/" : path.c_str() + path.rfind('/') + 1, AT_SYMLINK_NOFOLLOW,
                     STATX_BASIC_STATS | STATX_BTIME | KLT_STATX_MOUNT_ROOT, stx) == 0;
}

// The input Init described (st) opened as an O_PATH descriptor in the directory that holds it,
// only while it is what was described. -1 with errno on failure (ESTALE: replaced meanwhile).
int KLT_FileOpManager::OpenDescribedInput(const std::string &path, InputParent &parent, const struct stat &st)
{
    const bool root = path == "/";
    int fd = openat(root ? AT_FDCWD : parent.fd, root ? "/" : path.c_str() + path.rfind('/') + 1,
                    O_PATH | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    struct stat now;
    if (fd >= 0 && fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        return fd;
    const int error = fd < 0 ? errno : ESTALE; // replaced between the two looks
    if (fd >= 0)
        close(fd);
    errno = error;
    return -1;
}

// The directories a worker has open: its last directory and the ones above it, from the
// input down. Levels passed through in one resolving call, and links past kKeepLevels, keep no
// descriptor; the last link always does.
struct KLT_FileOpManager::WorkerCache
{
    struct Link
    {
        const KLT_FileOpDir *dir;
        int fd;     // -1: not kept
        bool owned;
    };
    static constexpr size_t kKeepLevels = 128;
    std::vector<Link> chain;
    std::vector<const KLT_FileOpDir *> want;
    InputParent parent; // of the last input reached
    void CloseFrom(size_t level)
    {
        for (size_t k = level; k < chain.size(); ++k)
            if (chain[k].owned && chain[k].fd >= 0)
                close(chain[k].fd);
        chain.resize(level < chain.size() ? level : chain.size());
    }
    ~WorkerCache() { CloseFrom(0); }
};

class KLT_FileOpManager::Sink : public KLT_ScanSink
{
public:
    explicit Sink(KLT_FileOpManager *m) : m(m) {}
    KLT_U32 current = 0; // the input being walked (inputs are walked one after another)

    void *OnDirectory(unsigned, void *parent, const KLT_ScanEntry &e) override
    {
        auto *p = static_cast<KLT_FileOpDir *>(parent);
        const KLT_U32 input = p ? p->input : current;
        if (p) {
            ++p->found;
            if (m->IsInputGone(input))
                return nullptr;
            if (m->m_stayOnFs && IsMountedHere(p, e)) {
                m->OnMountPoint(input, PathOf(p, e).c_str());
                return nullptr;
            }
            if (m->IsOutputDir(e.dev, e.ino)) {
                m->LogText(PathOf(p, e).c_str(), "The destination lies inside the selection here; it is left alone");
                return nullptr;
            }
        } else {
            const Input &in = m->m_inputs[current];
            if (e.dev != in.dev || e.ino != in.ino) {
                // The path no longer leads to the selected directory.
                m->InputGone(current, "The selected directory was replaced before it was read; it is left alone");
                return nullptr;
            }
            if (m->IsInputGone(input))
                return nullptr;
        }
        KLT_FileOpDir *node;
        {
            std::lock_guard<std::mutex> lock(m->m_dirLock);
            node = &m->m_dirs.emplace_back();
        }
        node->input = input;
        if (p) {
            node->depth = p->depth + 1;
            node->name.assign(e.name, e.nameLen);
            node->rel = p->rel.empty() ? node->name : p->rel + "/" + node->name;
            node->parent = p;
        }
        node->mode = e.mode;
        node->uid = e.uid;
        node->gid = e.gid;
        node->dev = e.dev;
        node->ino = e.ino;
        node->atime = e.accessTime;
        node->mtime = e.modificationTime;
        node->atimeNs = e.accessNs;
        node->mtimeNs = e.modificationNs;
        m->m_doneDirs.fetch_add(1, std::memory_order_relaxed);
        // A pause holds the walk here too: an engine may act on a directory as it is found.
        if (!m->CheckPause() || !m->OnDirectory(node))
            return nullptr;
        node->entered = 1;
        return node;
    }

    void OnDirectoryRead(unsigned, void *ctx) override
    {
        if (ctx)
            static_cast<KLT_FileOpDir *>(ctx)->read = 1;
    }

    void OnExcluded(unsigned, void *ctx, const KLT_ScanEntry &, const char *) override
    {
        if (ctx)
            ++static_cast<KLT_FileOpDir *>(ctx)->found;
    }

    void OnEntries(unsigned, void *ctx, const KLT_ScanEntry *entries, size_t count) override
    {
        auto *dir = static_cast<KLT_FileOpDir *>(ctx);
        if (dir)
            dir->found += static_cast<KLT_U32>(count);
        KLT_U32 input = dir ? dir->input : current;
        if (m->IsInputGone(input))
            return;
        const std::string &root = m->m_inputs[input].path;
        std::string path;
        if (dir) {
            path = root;
            if (!dir->rel.empty()) {
                if (path != "/")
                    path += '/';
                path += dir->rel;
            }
        }
        // The files of a directory reach the work queue together, a chunk at a time; a chunk
        // is handed on before waiting for free tasks, so that it holds none of them back.
        KLT_FileOpTask *chunk[kChunk];
        size_t held = 0;
        for (size_t i = 0; i < count; ++i) {
            const KLT_ScanEntry &e = entries[i];
            long pid = 0;
            if (dir && e.name[0] == '.' && KLT_IsRemovalName(e.name, &pid)) { // an entry going, under its private name
                --dir->found;
                // One an earlier run kept (stopped, or its name taken) stays where it is, and is told of.
                if (pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                    m->LogText(PathOf(dir, e).c_str(), "Kept under a private name by an earlier run; it is left alone");
                continue;
            }
            if (dir && m->m_stayOnFs && IsMountedHere(dir, e)) { // a file mounted over a file
                m->OnMountPoint(input, PathOf(dir, e).c_str());
                continue;
            }
            KLT_FileOpTask *task = m->TryAcquireTask();
            if (!task) {
                m->Produce(chunk, held);
                held = 0;
                task = m->AcquireTask();
            }
            if (!task)
                break;
            if (dir) {
                KLT_FillOpTask(task, path, e, m->m_rules != nullptr);
            } else { // an input itself, named by its own path
                KLT_ScanEntry own = e;
                own.name = m->m_inputs[input].path.c_str();
                own.nameLen = static_cast<KLT_U32>(m->m_inputs[input].path.size());
                KLT_FillOpTask(task, path, own, m->m_rules != nullptr);
            }
            DescribeTask(task, input, e, dir);
            if (!m->Admit(task))
                continue;
            chunk[held++] = task;
            if (held == kChunk) {
                m->Produce(chunk, held);
                held = 0;
            }
        }
        m->Produce(chunk, held);
    }

    // What the act checks a task against: its input and the entry the walk found.
    static void DescribeTask(KLT_FileOpTask *task, KLT_U32 input, const KLT_ScanEntry &e, KLT_FileOpDir *dir)
    {
        task->input = input;
        task->kind = e.type == KLT_SCAN_FILE ? KLT_FOP_FILE : e.type == KLT_SCAN_LINK ? KLT_FOP_LINK : KLT_FOP_OTHER;
        task->mode = e.mode;
        task->dev = e.dev;
        task->ino = e.ino;
        task->dir = dir;
    }

    // An input that is a file or a link, as ProduceInput described it; inputs reach the work
    // queue a chunk at a time (FlushInputs hands on the rest).
    void AddInput(KLT_U32 input, const KLT_ScanEntry &e)
    {
        KLT_FileOpTask *task = m->TryAcquireTask();
        if (!task) {
            FlushInputs();
            task = m->AcquireTask();
        }
        if (!task)
            return;
        KLT_FillOpTask(task, std::string(), e, m->m_rules != nullptr);
        DescribeTask(task, input, e, nullptr);
        if (!m->Admit(task))
            return;
        inputs[held++] = task;
        if (held == kChunk)
            FlushInputs();
    }
    void FlushInputs()
    {
        m->Produce(inputs, held);
        held = 0;
    }

    void OnError(unsigned, const char *path, int error, const char *operation) override
    {
        if (m->IsInputGone(current))
            return; // logged as the input left alone
        m->m_inputs[current].walkErrors.fetch_add(1, std::memory_order_relaxed);
        std::string own;
        m->LogText(OwnPath(path, &own), KLT_ScanErrorText(operation, error).c_str());
    }

    int IsExcluded(unsigned, const char *path, size_t) override
    {
        // The scanner matches the paths it walks; an input walked under another path is
        // matched here under its own.
        std::string own;
        const char *shown = OwnPath(path, &own);
        return shown != path && m->m_fileScanner.GetExcludeDirs()->IsExcluded(shown, own.size());
    }

private:
    // An entry of the directory that another file system (or a bind mount) shows: met by the
    // attributes of the entry as the walk described it, no call of its own; a directory also by
    // its device (a file's device alone tells nothing: an overlay shows its files' own). One
    // of which nothing could tell whether it is a mount is taken for one.
    static bool IsMountedHere(const KLT_FileOpDir *dir, const KLT_ScanEntry &e)
    {
        return !(e.statxAttributesMask & STATX_ATTR_MOUNT_ROOT) || (e.statxAttributes & STATX_ATTR_MOUNT_ROOT) ||
               (e.type == KLT_SCAN_DIR && e.dev != dir->dev);
    }

    // A path of the walk as the current input's own (into *own), where the walk took it under
    // another path; else path itself.
    const char *OwnPath(const char *path, std::string *own) const
    {
        const Input &in = m->m_inputs[current];
        size_t n = in.walkPath.size();
        if (in.kind != 0 || n == in.path.size() || std::strncmp(path, in.walkPath.c_str(), n) != 0 || (path[n] && path[n] != '/'))
            return path;
        *own = in.path + (path + n);
        return own->c_str();
    }

    static constexpr size_t kChunk = 32;
    KLT_FileOpManager *m;
    KLT_FileOpTask *inputs[kChunk];
    size_t held = 0;

    // The full path of an entry of a directory of the walk (for a log line).
    std::string PathOf(const KLT_FileOpDir *dir, const KLT_ScanEntry &e) const
    {
        std::string path = m->m_inputs[dir->input].path;
        if (!dir->rel.empty())
            path.append(path == "/" ? "" : "/").append(dir->rel);
        return path.append(path == "/" ? "" : "/").append(e.name, e.nameLen);
    }
};

// ---- the manager ----------------------------------------------------------------------------

KLT_FileOpManager::KLT_FileOpManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params), m_scout(std::make_unique<KLT_DirScout>())
{
    m_nValid = m_fileScanner.IsValid() && m_scout->IsValid();
}

KLT_FileOpManager::~KLT_FileOpManager()
{
    // Derived managers stop the run in their own destructors (the hooks are theirs).
    StopProcess(1);
}

const char *KLT_FileOpManager::GetStatusString()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    std::memcpy(m_statusView, m_statusText, sizeof m_statusView);
    return m_statusView;
}

void KLT_FileOpManager::SetStatusString(const char *text) { StoreText(text, false); }

void KLT_FileOpManager::StoreText(const char *text, bool final)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    KLT_StrCopy(m_statusText, text, sizeof m_statusText);
    m_textFinal = final;
}

KLT_U32 KLT_FileOpManager::ScoutDirs() const { return m_scout->GetTotalDirectories(); }
KLT_U32 KLT_FileOpManager::ScoutFiles() const { return m_scout->GetTotalFiles(); }
KLT_U64 KLT_FileOpManager::ScoutSpace() const { return m_scout->GetTotalSpace(); }

int KLT_FileOpManager::InitInputs(VRM_Command *command, KLT_List<KLT_U32> *inputs, const char *source)
{
    if (m_running.load(std::memory_order_acquire)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: a process is running", source);
        return 0;
    }
    m_source = source;
    m_inputs.clear();
    m_processLog.ClearAll();
    m_fileScanner.ClearAll();
    m_scout->GetExcludeDirs()->Clear();
    m_rules = nullptr;
    if (!inputs || inputs->Count() == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: no input files or directories", source);
        return 0;
    }
    m_whole = command->GetSearchRules()->GetRuleCount() == 0 && command->GetExcludeDirs()->GetFieldCount() == 0;
    const int removes = RemovesSources();
    m_missing.clear();
    struct Taken
    {
        std::string path;
        int kind;
        KLT_U64 dev, ino;
        KLT_ScanEntry entry; // of a file, as described
        const KLT_SeenEntry *seen; // what the analysis saw of it, where handed over
        KLT_AbsTime born;          // its birth time; 0: not known
    };
    std::vector<Taken> taken;
    taken.reserve(inputs->Count());
    KLT_InputOverlap overlap;
    overlap.Reserve(inputs->Count());
    InputParent parent; // shared by the inputs of one directory
    const KLT_SeenInputs *seen = command->GetSeenInputs();
    size_t seenNext = 0; // inputs come mostly in the order their facts were added
    for (auto *item = inputs->GetHead(); item; item = item->next) {
        const char *name = item->GetName();
        size_t len = name ? std::strlen(name) : 0;
        if (len == 0 || name[0] != '/') {
            KLT_REPORT(KLT_LOG_ERROR, "%s::Init: invalid input path - %s", source, name ? name : "");
            return 0;
        }
        std::string path(name, len);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // "." and ".." resolved: the input is what the path names, under its own name. (Past the
        // kernel's limit no path resolves to a text: such a path must have none.)
        if (HasDotParts(path)) {
            if (path.size() >= PATH_MAX) {
                KLT_REPORT(KLT_LOG_ERROR, "%s::Init: invalid input path - %s", source, name);
                return 0;
            }
            size_t slash = path.rfind('/');
            std::string last = path.substr(slash + 1);
            bool dots = last == "." || last == "..";
            char real[PATH_MAX];
            if (realpath(dots ? path.c_str() : (slash ? path.substr(0, slash) : std::string("/")).c_str(), real))
                path = dots ? std::string(real) : (std::strcmp(real, "/") ? std::string(real) : std::string()) + "/" + last;
        }
        struct statx stx;
        if (!DescribeInput(path, parent, &stx)) {
            // Gone already (or out of reach): the rest go on, and the run logs it.
            m_missing.emplace_back(path, errno);
            continue;
        }
        struct stat st = {};
        st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
        st.st_ino = stx.stx_ino;
        st.st_mode = stx.stx_mode;
        const int parentFd = path == "/" ? -1 : parent.fd;
        const char *why = nullptr;
        // A file is judged by its description where that tells enough; else, and a directory
        // always, on a descriptor of what was described.
        if (removes && !KLT_RefuseRemovalOf(stx, &why)) {
            const int fd = OpenDescribedInput(path, parent, st);
            if (fd < 0) {
                m_missing.emplace_back(path, errno);
                continue;
            }
            why = KLT_RefuseRemoval(parentFd, fd, st, m_whole);
            close(fd);
        }
        if (why) {
            KLT_REPORT(KLT_LOG_ERROR, "%s::Init: %s - %s", source, why, path.c_str());
            return 0;
        }
        const int mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) ? (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 : -1;
        overlap.Add(parentFd, parentFd < 0 ? nullptr : parent.Identity(), path == "/" ? "" : path.c_str() + path.rfind('/') + 1,
                    st, removes, mountRoot);
        const int kind = S_ISDIR(st.st_mode) ? 0 : S_ISLNK(st.st_mode) ? 2 : 1;
        taken.push_back({std::move(path), kind, DevKey(st.st_dev), static_cast<KLT_U64>(st.st_ino),
                         kind == 1 ? EntryOf(stx) : KLT_ScanEntry(), seen->Count() ? seen->Find(name, &seenNext) : nullptr,
                         (stx.stx_mask & STATX_BTIME) ? KLT_AbsTimeFromUnix(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0});
    }
    // An input selected twice, or one that a selected directory's walk reaches, is taken once:
    // the walk would find it gone, or act on it twice. Not past excluded directories, which may
    // leave it out of that walk.
    const std::vector<char> covered =
        overlap.Covered(FoldsNestedInputs() && command->GetExcludeDirs()->GetFieldCount() == 0, removes);
    m_inputs = std::vector<Input>(static_cast<size_t>(std::count(covered.begin(), covered.end(), 0)));
    for (size_t i = 0, at = 0; i < taken.size(); ++i) {
        if (covered[i]) {
            KLT_REPORT(KLT_LOG_INFO, "%s::Init: selected twice or inside a selected directory: taken once - %s", source,
                       taken[i].path.c_str());
            continue;
        }
        Input &in = m_inputs[at++];
        in.path = std::move(taken[i].path);
        in.name = in.path == "/" ? std::string() : in.path.substr(in.path.rfind('/') + 1);
        in.kind = taken[i].kind;
        in.dev = taken[i].dev;
        in.ino = taken[i].ino;
        in.described = taken[i].entry;
        in.hasSeen = taken[i].seen != nullptr;
        if (in.hasSeen) {
            in.seen = *taken[i].seen;
            // Born at another time than the entry the analysis saw: another entry at its name,
            // whatever its size and times. The run holds this one by its identity from here on.
            in.seen.otherBirth = in.seen.created && taken[i].born && taken[i].born != in.seen.created;
        }
    }
    if (m_inputs.empty() && !m_missing.empty()) { // nothing to go on with
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: input not found (ERR:%d) - %s", source, m_missing[0].second,
                   m_missing[0].first.c_str());
        return 0;
    }
    KLT_ConfigObj *list = command->GetExcludeDirs();
    for (KLT_U32 i = 0; i < list->GetFieldCount(); ++i) {
        KLT_Field *field = nullptr;
        if (!list->GetFieldByIndex(i, &field) || !field || !field->GetName() || !field->GetName()[0])
            continue;
        char why[200];
        if (!m_fileScanner.GetExcludeDirs()->AddExcludeDir(field->GetName(), why, sizeof why)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s::Init: invalid excluded directory - %s", source, why);
            return 0;
        }
        m_scout->GetExcludeDirs()->AddItemToTail(0, field->GetName());
    }
    KLT_SearchRuleList *rules = command->GetSearchRules();
    if (rules->GetRuleCount() > 0) {
        if (!rules->Init(m_config, m_configUser, nullptr)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s::Init: cannot initialize the file rules", source);
            return 0;
        }
        m_rules = rules;
    }
    m_scout->SetRules(m_rules);
    return 1;
}

int KLT_FileOpManager::CheckDestination(const char *dest, const char *source)
{
    size_t len = dest ? std::strlen(dest) : 0;
    if (len == 0 || len >= 4096 || dest[0] != '/') {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: invalid destination - %s", source, dest ? dest : "");
        return 0;
    }
    int fd = open(dest, O_PATH | O_DIRECTORY | O_CLOEXEC); // the path given: its identity is kept from here
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: destination is not a directory - %s", source, dest);
        if (fd >= 0)
            close(fd);
        return 0;
    }
    m_dest = {dest, DevKey(st.st_dev), static_cast<KLT_U64>(st.st_ino)};
    // Only a look, for a clear error before the run, which writes through the descriptor. A
    // filter that refuses the call itself refuses an empty name alike (the kernel: ENOENT); that
    // tells nothing of the destination.
    if (access(dest, W_OK | X_OK) != 0) {
        const int error = errno;
        if (error == ENOENT || access("", F_OK) == 0 || errno != error) {
            KLT_REPORT(KLT_LOG_ERROR, "%s::Init: destination is not writable (ERR:%d) - %s", source, error, dest);
            close(fd);
            return 0;
        }
    }
    // The destination and each directory above it, by "..", compared with the selected
    // directories by device and inode: a bind mount or a link leads to no other answer.
    int inside = 0;
    for (;;) {
        struct stat up;
        if (fstat(fd, &st) != 0)
            break;
        for (KLT_U32 i = 0; i < m_inputs.size() && !inside; ++i)
            inside = m_inputs[i].kind == 0 && IsInput(i, st);
        if (inside)
            break;
        int next = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 || fstat(next, &up) != 0 || (up.st_dev == st.st_dev && up.st_ino == st.st_ino)) {
            if (next >= 0)
                close(next);
            break; // the root
        }
        close(fd);
        fd = next;
    }
    close(fd);
    if (inside) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::Init: the destination lies inside a selected directory - %s", source, dest);
        return 0;
    }
    return 1;
}

int KLT_FileOpManager::OpenDestination() const
{
    // The path given, taken only when it still leads to the directory Init saw.
    int fd = open(m_dest.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !SameFile(st, m_dest.dev, m_dest.ino))) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

int KLT_FileOpManager::IsDestinationInPlace(int fd) const
{
    struct stat held, now;
    // Only a look at where the path leads, compared with the descriptor held.
    return fd >= 0 && fstat(fd, &held) == 0 && stat(m_dest.path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

int KLT_FileOpManager::IsInput(KLT_U32 input, const struct stat &st) const
{
    return SameFile(st, m_inputs[input].dev, m_inputs[input].ino) ? 1 : 0;
}

int KLT_FileOpManager::IsWalkedFile(const KLT_FileOpTask &task, const struct stat &st)
{
    return SameFile(st, task.dev, task.ino) ? 1 : 0;
}

int KLT_FileOpManager::NoCommand()
{
    KLT_REPORT(KLT_LOG_ERROR, "%s::Init: no command", m_source);
    return 0;
}

KLT_U32 KLT_FileOpManager::GetPoolSize() const
{
    if (m_workerCount)
        return m_workerCount;
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

int KLT_FileOpManager::StartProcess()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_running.load(std::memory_order_acquire) || GetThreadStatus() == 11)
        return 0;
    if (m_inputs.empty()) {
        SetStatusString("No input files or directories specified.");
        return 0;
    }
    m_canceled = 0;
    m_abortCode = 0;
    m_paused = false;
    m_progress = 0;
    m_errorFiles = 0;
    m_changedInputs = 0;
    m_doneFiles = 0;
    m_doneDirs = 0;
    m_doneSpace = 0;
    m_extraSpace = 0;
    m_processTime = 0;
    m_filesPerSec = 0.0;
    m_mbPerSec = 0.0;
    m_dirs.clear();
    m_counted.Clear();
    m_produced.Clear();
    m_taken.Clear();
    m_startNs = NowNs();
    SetStatusString("");
    m_processStatus.store(11, std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    KLT_U32 error = 0;
    if (!Lock(&error)) {
        m_running.store(false, std::memory_order_release);
        char text[260];
        std::snprintf(text, sizeof text, "Cannot start process thread (ERR:%" PRIu32 ")", error);
        SetStatusString(text);
        m_processStatus.store(0, std::memory_order_release);
        return 0;
    }
    return 1;
}

int KLT_FileOpManager::Pause()
{
    if (!m_running.load(std::memory_order_acquire))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_paused = true;
    }
    // The walk goes on until the bounded task queue is full; the workers hold.
    return 1;
}

void KLT_FileOpGate::Close()
{
    Gate().Close();
}

void KLT_FileOpGate::Open()
{
    Gate().Open();
}

int KLT_FileOpGate::WaitHeld(unsigned count, KLT_U32 timeout_ms)
{
    return Gate().WaitHeld(count, timeout_ms);
}

int KLT_FileOpManager::Continue()
{
    if (!m_running.load(std::memory_order_acquire))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_paused = false;
    }
    m_pauseWake.notify_all();
    return 1;
}

void KLT_FileOpManager::RequestStop()
{
    if (!m_running.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_canceled = 1;
    }
    m_pauseWake.notify_all();
    m_fileScanner.Cancel();
    Gate().Wake();
}

int KLT_FileOpManager::StopProcess(int wait)
{
    RequestStop();
    if (!wait)
        return 1;
    if (GetThreadStatus() == 11)
        Unlock(m_source);
    else
        Wait(KLT_INFINITE);
    return 1;
}

int KLT_FileOpManager::CheckPause()
{
    if (m_paused.load(std::memory_order_acquire) && !IsStopping()) {
        if (m_holdHook)
            m_holdHook(1);
        {
            std::unique_lock<std::mutex> lock(m_pauseLock);
            m_pauseWake.wait(lock, [&] { return !m_paused.load(std::memory_order_acquire) || IsStopping(); });
        }
        if (m_holdHook)
            m_holdHook(0);
    }
    return IsStopping() ? 0 : 1;
}

int KLT_FileOpManager::CheckFinishStep(const char *path)
{
    UpdateRates(); // the end's steps show in the time, the rates and the progress as the work's do
    if (m_stepHook)
        m_stepHook(path ? path : "");
    return CheckPause();
}

void KLT_FileOpManager::OnBlock(const KLT_FileOpTask *task, KLT_U64 done)
{
    if (m_blockHook && task)
        m_blockHook(*task, done);
    SleepMs(m_blockDelayMs);
}

void KLT_FileOpManager::LogText(const char *path, const char *text)
{
    m_errorFiles.fetch_add(1, std::memory_order_relaxed);
    m_processLog.AddOperation(path ? path : "", text);
}

void KLT_FileOpManager::LogNameTaken(const char *path, const char *name, const std::string &kept)
{
    if (kept.empty())
        return;
    std::string text = "Another entry took its name while it was moved; that entry is left alone";
    if (kept != name)
        text += " as " + kept;
    LogText(path, text.c_str());
}

void KLT_FileOpManager::LogFailure(const char *path, const char *what, int error)
{
    char text[300];
    std::snprintf(text, sizeof text, "%s - %s (ERR:%d)", what, std::strerror(error), error);
    LogText(path, text);
}

void KLT_FileOpManager::Abort(KLT_U32 code, const char *reason)
{
    KLT_U32 expected = 0;
    if (!m_abortCode.compare_exchange_strong(expected, code))
        return;
    StoreText(reason, true);
    KLT_REPORT(KLT_LOG_ERROR, "%s: %s", m_source, reason);
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
    }
    m_pauseWake.notify_all();
    m_fileScanner.Cancel();
}

int KLT_FileOpManager::AbortOnFatal(int error, const char *where)
{
    char text[260];
    if (error == ENOSPC || error == EDQUOT) {
        std::snprintf(text, sizeof text, "Aborted: the destination disk is full - %s", where ? where : "");
        Abort(KLT_ABORT_DISK_FULL, text);
        return 1;
    }
    if (error == ENOMEM) {
        Abort(KLT_ABORT_NO_MEMORY, "Aborted: not enough memory.");
        return 1;
    }
    return 0;
}

void KLT_FileOpManager::UpdateRates()
{
    KLT_U64 start = m_startNs.load(std::memory_order_relaxed);
    if (!start)
        return;
    KLT_U64 ms = (NowNs() - start) / 1000000;
    m_processTime.store(ms, std::memory_order_relaxed);
    double sec = static_cast<double>(ms) / 1000.0;
    m_filesPerSec.store(ms ? DoneFiles() / sec : 0.0, std::memory_order_relaxed);
    m_mbPerSec.store(ms ? static_cast<double>(DoneSpace()) / 1048576.0 / sec : 0.0, std::memory_order_relaxed);
    KLT_U64 total = ScoutSpace();
    KLT_U32 files = ScoutFiles();
    KLT_U32 p = 0;
    if (total)
        p = static_cast<KLT_U32>(DoneSpace() * 100 / total);
    else if (files)
        p = static_cast<KLT_U32>(static_cast<KLT_U64>(DoneFiles()) * 100 / files);
    if (p > 99)
        p = 99;
    if (p > m_progress.load(std::memory_order_relaxed))
        m_progress.store(p, std::memory_order_release);
}

int KLT_FileOpManager::OpenBeneathDir(int dirfd, const std::string &rel)
{
    return rel.empty() ? dup(dirfd) : KLT_OpenBeneath(dirfd, rel.c_str(), O_PATH | O_DIRECTORY);
}

int KLT_FileOpManager::OpenBeneathParent(int dirfd, const std::string &rel, const char **name)
{
    size_t slash = rel.rfind('/');
    *name = slash == std::string::npos ? rel.c_str() : rel.c_str() + slash + 1;
    return OpenBeneathDir(dirfd, slash == std::string::npos ? std::string() : rel.substr(0, slash));
}

void KLT_FileOpManager::InputGone(KLT_U32 input, const char *why)
{
    Input &in = m_inputs[input];
    in.gone.store(1, std::memory_order_release);
    if (in.logged.exchange(1, std::memory_order_acq_rel) == 0)
        LogText(in.path.c_str(), why); // the process dialog sends the log's lines to the console
}

void KLT_FileOpManager::LogMissingInputs()
{
    for (const auto &[path, error] : m_missing) {
        std::string text = "The selected file or directory ";
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ESTALE)
            text += "was not found; it is left alone";
        else
            text += "cannot be reached; it is left alone - " + std::string(std::strerror(error)) + " (ERR:" +
                    std::to_string(error) + ")";
        LogText(path.c_str(), text.c_str());
    }
}

void KLT_FileOpManager::ResetInputs()
{
    for (KLT_U32 i = 0; i < m_inputs.size(); ++i) {
        Input &in = m_inputs[i];
        in.gone.store(0, std::memory_order_relaxed);
        in.logged.store(0, std::memory_order_relaxed);
        in.judged.store(0, std::memory_order_relaxed);
        in.changed.store(0, std::memory_order_relaxed);
        in.walkErrors.store(0, std::memory_order_relaxed);
        in.readInFull = 0;
        // The walk names a directory by a path that fits the kernel's limit, and opens it
        // through ReachInput: a longer one is named by a stand-in (the sink shows its own path
        // again). A file is named by its path where the count ahead takes it as described.
        if (in.kind == 0)
            in.walkPath = in.path.size() < KLT_SCAN_PATH_MAX ? in.path : kStandIn + std::to_string(i);
        in.described.name = in.path.c_str();
        in.described.nameLen = static_cast<KLT_U32>(in.path.size());
    }
    std::map<std::string_view, KLT_U32> names; // of the selected directories
    for (const Input &in : m_inputs)
        names[in.name] += in.kind == 0;
    for (Input &in : m_inputs)
        in.nameShared = in.kind == 0 && names[in.name] > 1;
}

int KLT_FileOpManager::OpenInputParentDir(KLT_U32 input, InputParent &parent) const
{
    const Input &in = m_inputs[input];
    if (in.name.empty()) // "/"
        return 0;
    return parent.Open(in.path, in.name.size());
}

int KLT_FileOpManager::DescribeSameInput(KLT_U32 input, InputParent &parent, unsigned mask, struct statx *stx) const
{
    const Input &in = m_inputs[input];
    if (int error = OpenInputParentDir(input, parent))
        return error;
    if (KLT_Statx(in.name.empty() ? AT_FDCWD : parent.fd, in.name.empty() ? "/" : in.name.c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_BASIC_STATS | STATX_BTIME | mask, stx) != 0)
        return errno;
    const int kind = S_ISDIR(stx->stx_mode) ? 0 : S_ISLNK(stx->stx_mode) ? 2 : 1;
    if (((static_cast<KLT_U64>(stx->stx_dev_major) << 32) | stx->stx_dev_minor) != in.dev || stx->stx_ino != in.ino ||
        kind != in.kind)
        return ESTALE;
    return 0;
}

int KLT_FileOpManager::OpenDescribedSameInput(KLT_U32 input, InputParent &parent, int flags, int *fd) const
{
    const Input &in = m_inputs[input];
    *fd = -1;
    if (in.kind == 2)
        return 0;
    int own = openat(in.name.empty() ? AT_FDCWD : parent.fd, in.name.empty() ? "/" : in.name.c_str(),
                     flags | O_NOFOLLOW | O_CLOEXEC | (in.kind == 0 ? O_DIRECTORY : 0));
    if (own < 0)
        return errno;
    struct stat st;
    if (fstat(own, &st) != 0 || !SameFile(st, in.dev, in.ino)) { // replaced between the two looks
        close(own);
        return ESTALE;
    }
    *fd = own;
    return 0;
}

int KLT_FileOpManager::OpenSameInput(KLT_U32 input, InputParent &parent, int flags, struct statx *stx, int *fd) const
{
    if (fd)
        *fd = -1;
    int error = DescribeSameInput(input, parent, 0, stx);
    return error || !fd ? error : OpenDescribedSameInput(input, parent, flags, fd);
}

int KLT_FileOpManager::ReachInput(KLT_U32 input, InputParent &parent, int flags, struct statx *stx, int *fd, bool first)
{
    Input &in = m_inputs[input];
    struct statx own;
    if (!stx)
        stx = &own;
    if (fd)
        *fd = -1;
    if (IsInputGone(input)) {
        errno = ESTALE;
        return -1;
    }
    // What the run acts on is judged again, as Init judged what it saw, on its first reach: an
    // input reached later is the same file (device and inode), and judged alike. A file is
    // judged by the description of the entry reached where that tells all the judgment needs;
    // a directory, or a file of which it does not tell, on a descriptor of what was reached.
    const bool judge = RemovesSources() && !in.judged.load(std::memory_order_acquire);
    int held = -1;
    const char *why = nullptr;
    int error = DescribeSameInput(input, parent, judge ? KLT_STATX_MOUNT_ROOT : 0, stx);
    // What the analysis saw: a file at every reach, a directory at the run's first (the run
    // itself changes a directory it takes entries out of).
    if (!error && in.hasSeen && (in.kind != 0 || first) &&
        !KLT_IsAsSeen(in.seen, stx->stx_mode, stx->stx_size, KLT_AbsTimeFromUnix(stx->stx_mtime.tv_sec, stx->stx_mtime.tv_nsec)) &&
        !OnChangedInput(input)) {
        errno = ESTALE;
        return -1;
    }
    const bool told = !error && judge && KLT_RefuseRemovalOf(*stx, &why);
    if (!error && (fd || (judge && !told)))
        error = OpenDescribedSameInput(input, parent, fd ? flags : O_PATH, &held);
    if (!error && judge) {
        struct stat st = {};
        st.st_dev = makedev(stx->stx_dev_major, stx->stx_dev_minor);
        st.st_ino = stx->stx_ino;
        st.st_mode = stx->stx_mode;
        if (!told)
            why = KLT_RefuseRemoval(in.name.empty() ? -1 : parent.fd, held, st, m_whole);
        if (why) {
            if (held >= 0)
                close(held);
            std::string text = std::string(in.kind == 0 ? "The selected directory" : "The selected file") + " is left alone: " + why;
            InputGone(input, text.c_str());
            errno = EPERM;
            return -1;
        }
        in.judged.store(1, std::memory_order_release);
    }
    if (error) {
        InputNotFound(input, error == ESTALE ? 0 : error,
                      first ? "is no longer at its path; it is left alone"
                      : in.kind == 0 ? "was moved or replaced during the run; the rest of it is left alone"
                                     : "was moved or replaced during the run; it is left alone");
        errno = error;
        return -1;
    }
    if (fd)
        *fd = held;
    else if (held >= 0)
        close(held);
    return 0;
}

void KLT_FileOpManager::NoteReadInFull()
{
    // Read in full: no error of its walk, and every directory of it entered and read; a
    // directory only once its top was met.
    std::vector<char> top(m_inputs.size(), 0), unread(m_inputs.size(), 0);
    for (const KLT_FileOpDir &d : m_dirs) {
        unread[d.input] |= !d.entered || !d.read;
        top[d.input] |= !d.parent;
    }
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        Input &in = m_inputs[i];
        in.readInFull = !in.walkErrors.load(std::memory_order_relaxed) && !unread[i] && (top[i] || in.kind != 0);
    }
}

int KLT_FileOpManager::IsSameInputDir(KLT_U32 a, KLT_U32 b) const
{
    const Input &x = m_inputs[a], &y = m_inputs[b];
    const size_t dir = x.path.size() - x.name.size();
    return dir == y.path.size() - y.name.size() && x.path.compare(0, dir, y.path, 0, dir) == 0;
}

int KLT_FileOpManager::CheckInputPlace(KLT_U32 input)
{
    Input &in = m_inputs[input];
    if (in.gone.load(std::memory_order_acquire))
        return 0;
    struct stat st;
    const int described = KLT_DescribePath(in.path.c_str(), &st) == 0;
    if (described && SameFile(st, in.dev, in.ino)) // a look, by identity
        return 1;
    InputNotFound(input, described ? 0 : errno,
                  in.kind == 0 ? "was moved or replaced during the run; the rest of it is left alone"
                               : "was moved or replaced during the run; it is left alone");
    return 0;
}

int KLT_FileOpManager::CheckSeenInput(KLT_U32 input, const struct stat &st)
{
    const Input &in = m_inputs[input];
    return !in.hasSeen || KLT_IsAsSeen(in.seen, st) ? 1 : OnChangedInput(input);
}

int KLT_FileOpManager::OnChangedInput(KLT_U32 input)
{
    Input &in = m_inputs[input];
    const bool first = in.changed.exchange(1, std::memory_order_acq_rel) == 0;
    if (first)
        m_changedInputs.fetch_add(1, std::memory_order_relaxed);
    const std::string what = in.kind == 0 ? "The selected directory" : "The selected file";
    if (LeavesChangedInputs()) {
        InputGone(input, (what + " has changed since the analysis; it is left alone").c_str());
        return 0;
    }
    if (first)
        LogText(in.path.c_str(), (what + " has changed since the analysis; it is taken as it is now").c_str());
    return 1;
}

void KLT_FileOpManager::InputNotFound(KLT_U32 input, int error, const char *gone)
{
    std::string text = m_inputs[input].kind == 0 ? "The selected directory " : "The selected file ";
    switch (error) {
    case 0: // another entry at the path
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESTALE:
        text += gone;
        break;
    default:
        text += "cannot be reached; it is left alone - " + std::string(std::strerror(error)) + " (ERR:" +
                std::to_string(error) + ")";
        break;
    }
    InputGone(input, text.c_str());
}

void KLT_FileOpManager::OnMountPoint(KLT_U32, const char *path)
{
    LogText(path, "Another file system is mounted here; it is left alone");
}

void KLT_FileOpManager::SetOutputRoot(int fd)
{
    struct stat st;
    std::lock_guard<std::mutex> lock(m_outputLock);
    if (fd >= 0 && fstat(fd, &st) == 0)
        m_outputDirs.insert({DevKey(st.st_dev), static_cast<KLT_U64>(st.st_ino)});
    m_hasOutput.store(true, std::memory_order_release);
}

int KLT_FileOpManager::MakeOutputDir(int dirfd, const char *name, KLT_U32 mode, KLT_FileOpDir *made)
{
    // Made and remembered under the lock that the walk's look-up takes: a walk that finds the
    // new directory (it can only after mkdirat) looks it up after it is remembered.
    std::lock_guard<std::mutex> lock(m_outputLock);
    m_hasOutput.store(true, std::memory_order_release);
    if (mkdirat(dirfd, name, static_cast<mode_t>(mode)) != 0)
        return -1;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return 0; // replaced at once: not this run's
    m_outputDirs.insert({DevKey(st.st_dev), static_cast<KLT_U64>(st.st_ino)});
    if (made) {
        made->madeDev = DevKey(st.st_dev);
        made->madeIno = static_cast<KLT_U64>(st.st_ino);
        made->created = 1;
    }
    return 0;
}

void KLT_FileOpManager::NoteOutputDir(KLT_FileOpDir *dir, const struct stat &st)
{
    dir->madeDev = DevKey(st.st_dev);
    dir->madeIno = static_cast<KLT_U64>(st.st_ino);
}

int KLT_FileOpManager::IsOutputFor(int fd, const KLT_FileOpDir *dir)
{
    struct stat st;
    if (!dir || !dir->madeIno)
        return 1;
    if (fstat(fd, &st) == 0 && SameFile(st, dir->madeDev, dir->madeIno))
        return 1;
    errno = ESTALE;
    return 0;
}

int KLT_FileOpManager::OpenOutputParent(int destFd, const std::string &rel, const KLT_FileOpDir *dir, const char **name)
{
    int fd = OpenBeneathParent(destFd, rel, name);
    if (fd >= 0 && !IsOutputFor(fd, dir->parent)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

int KLT_FileOpManager::OpenMadeDir(int dirfd, const char *name, const KLT_FileOpDir &made)
{
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !(made.created || made.joined) || !SameFile(st, made.madeDev, made.madeIno))) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

namespace {

// The directories of the walk that the run made (and with joined, those it wrote into that
// were there before), deepest first.
std::vector<KLT_FileOpDir *> MadeDirs(std::deque<KLT_FileOpDir> &dirs, bool joined)
{
    std::vector<KLT_FileOpDir *> made;
    for (auto &d : dirs)
        if (d.created || (joined && d.joined))
            made.push_back(&d);
    std::stable_sort(made.begin(), made.end(), [](auto *a, auto *b) { return a->depth > b->depth; });
    return made;
}

} // namespace

void KLT_FileOpManager::RemoveOutputDirs(int destFd, const OutputRel &rel)
{
    for (KLT_FileOpDir *d : MadeDirs(m_dirs, false)) {
        const std::string path = rel(*d);
        CheckFinishStep(path.c_str()); // clean-up: held by a pause, not ended by a stop
        const char *name = nullptr;
        int pfd = path.empty() ? -1 : OpenBeneathParent(destFd, path, &name);
        if (pfd < 0)
            continue;
        // Only an empty directory goes, and only the one made.
        struct stat st;
        if (fstatat(pfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, d->madeDev, d->madeIno) &&
            unlinkat(pfd, name, AT_REMOVEDIR) == 0)
            d->created = 0;
        close(pfd);
    }
}

void KLT_FileOpManager::FinishOutputDirs(int destFd, const OutputRel &rel, unsigned carried, const char *destPath)
{
    // Deepest first: a directory is still the run's own (0700) while those below it are done.
    for (KLT_FileOpDir *d : MadeDirs(m_dirs, true)) {
        const std::string path = rel(*d);
        if (path.empty())
            continue;
        CheckFinishStep(path.c_str()); // as RemoveOutputDirs
        // One made takes its source's metadata. One joined took its owner and ACLs when it was
        // joined and now takes its mode wholly, as cp -a gives them; one a move merged into keeps
        // its own (it had the source's). Both take the source's extended attributes where the
        // run carries them (a move removes the source), and keep their times.
        unsigned what = d->created       ? carried | KLT_CARRY_INHERITED
                        : RemovesSources() ? KLT_CARRY_KEEP | (carried & KLT_CARRY_XATTR)
                                           : KLT_CARRY_ACL | (carried & KLT_CARRY_XATTR);
        const char *name = nullptr;
        int pfd = OpenBeneathParent(destFd, path, &name);
        int fd = pfd >= 0 ? OpenMadeDir(pfd, name, *d) : -1;
        int e = errno;
        if (pfd >= 0)
            close(pfd);
        const std::string shown = std::string(destPath) + "/" + path;
        if (fd < 0) {
            if (GetAbortStatusCode())
                continue; // the abort's reason tells (the destination may be gone)
            if (e == ESTALE || e == ELOOP || e == ENOTDIR || e == ENOENT || e == EXDEV)
                LogText(shown.c_str(), "The directory made here was moved or replaced during the run; it is left alone");
            else
                LogFailure(shown.c_str(), "Cannot set the directory's mode and times", e);
            continue;
        }
        // The source's owner, mode, ACLs and attributes as they are now, read from the directory
        // the walk saw; the walk's times.
        struct stat src;
        int sfd = OpenWalkDir(d);
        int rfd = -1;
        if (sfd >= 0 && fstat(sfd, &src) == 0) {
            // Read also where nothing is carried: an access ACL decides the group bits.
            rfd = openat(sfd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            if (rfd < 0 && (what & (KLT_CARRY_ACL | KLT_CARRY_XATTR)))
                LogFailure(shown.c_str(), "Cannot read the ACLs and extended attributes of its source", errno);
        } else if (d->created) {
            // Gone from where the walk found it (moved, replaced): what it is now is not known.
            // What the run put here stays its owner's, as the walk found it, and nobody else's.
            LogFailure(shown.c_str(), "Its source directory cannot be reached to take its mode; it is kept for its owner alone", errno);
            src = {};
            src.st_uid = d->uid;
            src.st_gid = d->gid;
            src.st_mode = static_cast<mode_t>(d->mode & (S_IFMT | S_IRWXU));
        } else {
            close(fd);
            if (sfd >= 0)
                close(sfd);
            continue; // there before: it stays as it is
        }
        if (sfd >= 0)
            close(sfd);
        struct timespec times[2] = {ToTimespec(d->atime, d->atimeNs), ToTimespec(d->mtime, d->mtimeNs)};
        struct stat now;
        if (!d->created && fstat(fd, &now) == 0) {
            times[0] = now.st_atim;
            times[1] = now.st_mtim;
        }
        LogCarried(KLT_CarryMetadata(rfd, fd, src, what, times), shown.c_str());
        if (rfd >= 0)
            close(rfd);
        close(fd);
    }
}

int KLT_FileOpManager::JoinOutputDir(int dirfd, const char *name, KLT_FileOpDir *dir, const char *shown)
{
    const std::string path = std::string(GetInputPath(dir->input)) + (dir->rel.empty() ? "" : "/" + dir->rel);
    struct Fds
    {
        int target = -1, source = -1, read = -1;
        ~Fds()
        {
            for (int fd : {target, source, read})
                if (fd >= 0)
                    close(fd);
        }
    } fds;
    struct stat tst, sst;
    fds.target = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fds.target < 0 || !IsOutputFor(fds.target, dir) || fstat(fds.target, &tst) != 0) {
        LogFailure(shown, "Cannot open the target directory", errno);
        return 0;
    }
    if (IsOutputDir(DevKey(tst.st_dev), static_cast<KLT_U64>(tst.st_ino)))
        return 1; // this run's own
    // The source's owner, group, mode and ACLs as they are now, read from the directory the
    // walk saw (ACLs only where it may be read).
    fds.source = OpenWalkDir(dir);
    if (fds.source < 0 || fstat(fds.source, &sst) != 0) {
        LogFailure(path.c_str(), "Cannot open the directory", errno);
        return 0;
    }
    fds.read = openat(fds.source, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    auto joined = [&] {
        dir->joined = 1;
        dir->madeDev = DevKey(tst.st_dev);
        dir->madeIno = static_cast<KLT_U64>(tst.st_ino);
        return 1;
    };
    if (RemovesSources()) {
        // A move merges only into a directory under which its entries stay as they were: the
        // source's owner, group, mode and ACLs. It keeps its own (as mv, which merges into none).
        const int same = KLT_IsSameAccess(fds.read, sst, fds.target, tst);
        if (same == 1)
            return joined();
        LogText(path.c_str(), (std::string(same == 0 ? "Its target directory has another owner, group, mode or ACLs; it is not merged into and is left alone - "
                                                     : "The ACLs of its target directory cannot be read; it is left alone - ") +
                               shown)
                                  .c_str());
        return 0;
    }
    const uid_t me = geteuid();
    if (tst.st_uid != me && tst.st_uid != sst.st_uid) {
        LogText(path.c_str(), (std::string("Its target directory belongs to another user; it is left alone - ") + shown).c_str());
        return 0;
    }
    if (tst.st_uid == me || me == 0) {
        // A copy of owners gives it the source's owner, group and ACLs, as cp -a does; writable
        // by this process until the run's end, which gives it the mode wholly.
        struct stat want = sst;
        if (me != 0)
            want.st_mode |= S_IRWXU; // the owner's bits: none to others
        const struct timespec times[2] = {tst.st_atim, tst.st_mtim};
        LogCarried(KLT_CarryMetadata(fds.read, fds.target, want, KLT_CARRY_OWNER | KLT_CARRY_ACL, times), shown);
        if (fstat(fds.target, &tst) != 0) {
            LogFailure(shown, "Cannot open the target directory", errno);
            return 0;
        }
        joined();
    }
    const int open = KLT_IsMoreOpen(fds.read, sst, fds.target, tst);
    if (open != 0) {
        dir->joined = 0;
        LogText(path.c_str(), (std::string(open > 0 ? "Its target directory is more open than it and cannot be made as private; it is left alone - "
                                                    : "The ACLs of its target directory cannot be read; it is left alone - ") +
                               shown)
                                  .c_str());
        return 0;
    }
    return 1;
}

// What a tree of directories holds, walked as the run's walk walks it (no link followed): its
// entries other than directories, their space (SpaceOnce; taken: the names the run took, the
// space of the files whose last name it took, TakeName) and its directories below the top, and
// the names of its files of several names.
// Judging, a mount or a directory of another device met (where nothing tells, an entry is taken
// for one), an entry the rules leave out or a directory replaced meanwhile makes it forbidden
// and ends it, as does a stop.
class KLT_FileOpManager::TreeTally : public KLT_ScanSink
{
public:
    TreeTally(KLT_FileOpManager *m, bool judge, bool taken = false) : m(m), judge(judge), taken(taken) {}
    bool forbidden = false;
    KLT_U32 files = 0, dirs = 0;
    KLT_U64 space = 0;
    struct Linked
    {
        KLT_U64 dev, ino;
        KLT_U32 links;
        KLT_U64 size;
    };
    std::vector<Linked> linked; // the files of several names: their other names may stay
    // The directory fd (any descriptor of it; path: its path, for the walk) walked.
    void Walk(int fd, const std::string &path)
    {
        KLT_ScanOptions options;
        options.allLinks = m->m_allLinks;
        options.openInput = [fd](const char *) { return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
        KLT_ScanWalker scan(options, this);
        walker = &scan;
        scan.Walk(path.c_str(), nullptr);
        walker = nullptr;
    }
    void *OnDirectory(unsigned, void *parent, const KLT_ScanEntry &e) override
    {
        if (!m->CheckPause() && judge) // held by a pause; a count goes on once stopped
            walker->Cancel();
        auto *above = static_cast<const KLT_U64 *>(parent);
        if (judge && above && Mounted(*above, e)) {
            forbidden = true;
            walker->Cancel();
            return nullptr;
        }
        dirs += above != nullptr;
        return &devs.emplace_back(e.dev);
    }
    void OnEntries(unsigned, void *dir, const KLT_ScanEntry *entries, size_t count) override
    {
        for (size_t i = 0; i < count; ++i) {
            const KLT_ScanEntry &e = entries[i];
            if (judge && Mounted(*static_cast<const KLT_U64 *>(dir), e)) {
                forbidden = true;
                walker->Cancel();
                return;
            }
            ++files;
            space += taken ? m->TakeName(e.dev, e.ino, e.nlink, e.size) : m->SpaceOnce(e.dev, e.ino, e.nlink, e.size);
            if (e.nlink > 1)
                linked.push_back({e.dev, e.ino, e.nlink, e.size});
        }
    }
    void OnExcluded(unsigned, void *, const KLT_ScanEntry &, const char *) override { forbidden = true; }
    void OnError(unsigned, const char *, int, const char *operation) override
    {
        // What may not be read is left to the mount table; a directory swapped meanwhile
        // is the walk's to meet.
        if (std::strcmp(operation, "replaced") == 0)
            forbidden = true;
    }
    int HasExclusions() override { return 0; }

private:
    // As the walk tells a mount: the attribute, else a directory of another device; an
    // entry of which nothing tells is taken for one.
    static bool Mounted(KLT_U64 dirDev, const KLT_ScanEntry &e)
    {
        return !(e.statxAttributesMask & STATX_ATTR_MOUNT_ROOT) || (e.statxAttributes & STATX_ATTR_MOUNT_ROOT) ||
               (e.type == KLT_SCAN_DIR && e.dev != dirDev);
    }
    KLT_FileOpManager *m;
    bool judge;
    bool taken;
    KLT_ScanWalker *walker = nullptr;
    std::deque<KLT_U64> devs; // the device of each directory entered
};

void KLT_FileOpManager::CountTree(int fd, const std::string &path, KLT_U32 *files, KLT_U64 *space)
{
    TreeTally tally(this, false, true);
    tally.Walk(fd, path);
    *files = tally.files;
    *space = tally.space;
}

int KLT_FileOpManager::MoveDirWhole(KLT_FileOpDir *dir, int toDir, const char *toName,
                                    const std::function<void(int dirfd, const char *name)> &before)
{
    struct stat to;
    if (!m_whole || !RemovesSources() || m_inputs[dir->input].nameShared || fstat(toDir, &to) != 0 ||
        DevKey(to.st_dev) != dir->dev || fstatat(toDir, toName, &to, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return 0; // across devices, or into a directory there before: entry by entry
    const std::string path = std::string(GetInputPath(dir->input)) + (dir->rel.empty() ? "" : "/" + dir->rel);
    std::string name;
    struct Fds
    {
        int parent = -1, held = -1;
        ~Fds()
        {
            for (int fd : {parent, held})
                if (fd >= 0)
                    close(fd);
        }
    } fds;
    fds.parent = OpenWalkParent(dir, &name);
    if (fds.parent < 0)
        return 0; // the walk meets it as it is
    fds.held = openat(fds.parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fds.held < 0 || !VerifyDir(fds.held, dir))
        return 0;
    // What it holds, counted; a mount or a directory of another device in what may be read of
    // it forbids the rename, as the walk would leave it alone.
    TreeTally tally(this, true);
    tally.Walk(fds.held, path);
    // As a worker looks before it acts in another directory: the selection still at its path.
    if (tally.forbidden || IsStopping() || KLT_HasMountBelow(fds.held) != 0 || !CheckInputPlace(dir->input))
        return 0;
    if (before)
        before(fds.parent, name.c_str());
    if (IsStopping())
        return -1;
    // A selected directory once more as the analysis saw it, right before it goes whole.
    struct stat now;
    if (!dir->parent && fstat(fds.held, &now) == 0 && !CheckSeenInput(dir->input, now))
        return -1; // logged
    if (!KLT_RenameWhole(fds.parent, name.c_str(), toDir, toName))
        return 0; // the walk meets why (EACCES, EXDEV, a name taken meanwhile: merged into)
    // Once renamed: what was renamed must be the directory looked at, and no file system may be
    // mounted below it by now; else it goes back.
    struct stat expect = {};
    expect.st_dev = makedev(static_cast<unsigned>(dir->dev >> 32), static_cast<unsigned>(dir->dev & 0xFFFFFFFFu));
    expect.st_ino = static_cast<ino_t>(dir->ino);
    expect.st_mode = S_IFDIR;
    const bool another = KLT_RenamedAnother(toDir, toName, expect, KLT_KeepsInodeNumbers(toDir));
    if (another || KLT_HasMountBelow(fds.held) != 0) {
        if (!KLT_RenameWhole(toDir, toName, fds.parent, name.c_str())) {
            LogFailure(path.c_str(), another ? "The directory was replaced after it was found; what took its name was moved and cannot be put back, it is at the target"
                                             : "Another file system was mounted inside the directory as it was moved; it cannot be put back, it is at the target",
                       errno);
            return -1;
        }
        if (!another)
            return 0; // entry by entry: the walk leaves the mount alone
        if (dir->parent)
            LogText(path.c_str(), "The directory was replaced after it was found; it is left alone");
        else
            InputGone(dir->input, "The selected directory was moved or replaced during the run; it is left alone");
        return -1;
    }
    AddDone(tally.files, tally.space);
    for (const auto &l : tally.linked)
        TakeName(l.dev, l.ino, l.links, l.size);
    m_doneDirs.fetch_add(tally.dirs, std::memory_order_relaxed);
    CountRemoved(dir->parent);
    return 1;
}

int KLT_FileOpManager::RemoveSourceEntry(int dirfd, const char *name, const struct stat &seen, const char *path)
{
    if (m_removeHook)
        m_removeHook(path);
    std::string keptAs;
    int rc = KLT_RemoveEntryIfSame(dirfd, name, seen, &keptAs);
    if (rc == KLT_ENTRY_REMOVED)
        TakeName(seen, static_cast<KLT_U64>(seen.st_size));
    if (!keptAs.empty()) {
        int e = errno;
        std::string text = "Its name was taken meanwhile; the source is kept as " + keptAs;
        LogText(path, text.c_str());
        errno = e;
    }
    return rc;
}

int KLT_FileOpManager::IsOutputDir(KLT_U64 dev, KLT_U64 ino)
{
    if (!m_hasOutput.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> lock(m_outputLock);
    return m_outputDirs.count({dev, ino}) ? 1 : 0;
}

KLT_U32 KLT_FileOpManager::RemoveWalkDirs(int emptied, int failures)
{
    std::vector<KLT_FileOpDir *> dirs;
    for (auto &d : m_dirs)
        if ((d.parent || m_whole) && (!emptied || (d.entered && d.read)))
            dirs.push_back(&d);
    std::stable_sort(dirs.begin(), dirs.end(), [](auto *a, auto *b) { return a->depth > b->depth; });
    KLT_U32 removed = 0;
    for (KLT_FileOpDir *d : dirs) {
        if (emptied && d->removed.load(std::memory_order_relaxed) != d->found)
            continue; // something in it stays, or went by another hand
        auto path = [&] { return std::string(GetInputPath(d->input)) + (d->rel.empty() ? "" : "/" + d->rel); };
        if (!CheckFinishStep(path().c_str()))
            break;
        std::string name;
        int pfd = OpenWalkParent(d, &name);
        if (pfd < 0)
            continue;
        // Only the directory the walk found: another one in its name by now (or a link) is not
        // this run's.
        struct stat now;
        const int described = fstatat(pfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (described && (!S_ISDIR(now.st_mode) || !SameFile(now, d->dev, d->ino))) {
            LogText(path().c_str(), "The directory was replaced after it was found; it is left alone");
        } else if (described && unlinkat(pfd, name.c_str(), AT_REMOVEDIR) == 0) {
            ++removed;
            CountRemoved(d->parent);
        } else if (failures && errno != ENOTEMPTY && errno != EEXIST) {
            LogFailure(path().c_str(), "Cannot delete the directory", errno);
        }
        close(pfd);
    }
    return removed;
}

int KLT_FileOpManager::VerifyDir(int fd, const KLT_FileOpDir *dir)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    if (!SameFile(st, dir->dev, dir->ino) || !S_ISDIR(st.st_mode)) {
        errno = ESTALE;
        return 0;
    }
    return 1;
}

int KLT_FileOpManager::OpenChain(WorkerCache &c, const KLT_FileOpDir *dir)
{
    c.want.clear();
    for (const KLT_FileOpDir *d = dir; d; d = d->parent)
        c.want.push_back(d);
    std::reverse(c.want.begin(), c.want.end());
    size_t common = 0;
    while (common < c.chain.size() && common < c.want.size() && c.chain[common].dir == c.want[common])
        ++common;
    c.CloseFrom(common);
    if (common == c.want.size() && common && c.chain.back().fd >= 0)
        return c.chain.back().fd;
    if (common == c.want.size()) // the last link kept no descriptor: open it again
        c.CloseFrom(--common);
    if (common == 0) {
        int top;
        if (ReachInput(dir->input, c.parent, O_PATH, nullptr, &top) < 0)
            return -1;
        if (!VerifyDir(top, c.want[0])) {
            int err = errno;
            close(top);
            errno = err;
            return -1;
        }
        c.chain.push_back({c.want[0], top, true});
        common = 1;
    }
    // Start from the deepest link that kept its descriptor.
    size_t from = common;
    while (c.chain[from - 1].fd < 0)
        --from;
    int cur = c.chain[from - 1].fd;
    // The levels below it in one call when the kernel resolves beneath a descriptor: no link
    // followed, nothing outside it reached, and the directory reached must be the one the walk
    // saw; the levels passed through keep no descriptor.
    if (from < c.want.size()) {
        std::string rel = c.want[from]->name;
        for (size_t k = from + 1; k < c.want.size(); ++k)
            rel.append(1, '/').append(c.want[k]->name);
        if (rel.size() < PATH_MAX) {
            int fd = KLT_OpenAt2(cur, rel.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW,
                                 RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
            if (fd >= 0 || errno != ENOSYS) {
                int ok = fd >= 0 && VerifyDir(fd, c.want.back());
                if (!ok) {
                    int err = errno;
                    if (fd >= 0)
                        close(fd);
                    c.CloseFrom(common);
                    errno = err;
                    return -1;
                }
                for (size_t k = common; k + 1 < c.want.size(); ++k)
                    c.chain.push_back({c.want[k], -1, true});
                c.chain.push_back({c.want.back(), fd, true});
                return fd;
            }
        }
    }
    bool curTemp = false; // cur is a level passed through, kept by no link
    for (size_t k = from; k < c.want.size(); ++k) {
        const KLT_FileOpDir *d = c.want[k];
        int fd = openat(cur, d->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int ok = fd >= 0 && VerifyDir(fd, d);
        int err = errno;
        if (curTemp)
            close(cur);
        if (!ok) {
            if (fd >= 0)
                close(fd);
            c.CloseFrom(common);
            errno = err;
            return -1;
        }
        cur = fd;
        if (k < common) { // a link above that keeps no descriptor
            curTemp = true;
            continue;
        }
        bool keep = k < WorkerCache::kKeepLevels || k + 1 == c.want.size();
        c.chain.push_back({d, keep ? fd : -1, true});
        curTemp = !keep;
    }
    return c.chain.back().fd;
}
int KLT_FileOpManager::OpenTaskDir(unsigned worker, KLT_FileOpTask *task, const char **name)
{
    *name = task->Name();
    if (!task->dir) { // an input that is a file or a link: the act checks the entry is the one reached
        InputParent &parent = m_caches[worker]->parent;
        if (IsInputGone(task->input) || OpenInputParentDir(task->input, parent) != 0) {
            errno = IsInputGone(task->input) ? ESTALE : errno;
            return -1;
        }
        return parent.fd;
    }
    return OpenChain(*m_caches[worker], task->dir);
}

int KLT_FileOpManager::OpenWalkedFile(unsigned worker, KLT_FileOpTask *task, struct stat *st, int *dirfd, const char **name)
{
    const char *own = nullptr;
    int dir = OpenTaskDir(worker, task, &own);
    int fd = dir >= 0 ? openat(dir, own, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) {
        LogFailure(task->GetFullName(), dir < 0 ? "Cannot open the directory" : "Cannot open file", errno);
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || !IsWalkedFile(*task, *st)) {
        close(fd);
        LogText(task->GetFullName(), "The file was replaced after it was found; it is left alone");
        errno = ESTALE;
        return -1;
    }
    if (!CheckSeenTask(*task, *st)) { // logged
        close(fd);
        errno = ESTALE;
        return -1;
    }
    if (dirfd)
        *dirfd = dir;
    if (name)
        *name = own;
    return fd;
}

int KLT_FileOpManager::IsUnchanged(const struct stat &before, const struct stat &after)
{
    if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return 0;
    // A name of a file with several made, renamed or removed (by this run too, removing another
    // name it has taken) changes its change time, not its data.
    if (before.st_nlink > 1 || after.st_nlink > 1)
        return 1;
    return after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

void KLT_FileOpManager::LogCarried(const KLT_CarryResult &r, const char *path)
{
    if (r.ownerError)
        KLT_REPORT(KLT_LOG_INFO, "%s: cannot keep the owner (ERR:%d) - %s", m_source, r.ownerError, path);
    if (r.modeError)
        KLT_REPORT(KLT_LOG_INFO, "%s: cannot copy the mode (ERR:%d) - %s", m_source, r.modeError, path);
    if (r.timesError)
        KLT_REPORT(KLT_LOG_INFO, "%s: cannot copy the times (ERR:%d) - %s", m_source, r.timesError, path);
    const std::string text = KLT_CarriedText(r);
    if (!text.empty())
        LogText(path, text.c_str());
}

int KLT_FileOpManager::OpenWalkDir(const KLT_FileOpDir *dir)
{
    if (IsInputGone(dir->input)) {
        errno = ESTALE;
        return -1;
    }
    WorkerCache c;
    int fd = OpenChain(c, dir);
    if (fd < 0)
        return -1;
    int own = dup(fd); // the chain closes its own
    return own;
}

int KLT_FileOpManager::OpenWalkParent(const KLT_FileOpDir *dir, std::string *name)
{
    if (!dir->parent)
        return OpenInputParent(dir->input, name);
    *name = dir->name;
    return OpenWalkDir(dir->parent);
}

KLT_FileOpManager::InputDirs::InputDirs() = default;
KLT_FileOpManager::InputDirs::~InputDirs() = default;
void KLT_FileOpManager::InputDirs::Clear() { m_held.clear(); }

int KLT_FileOpManager::ReachInputIn(KLT_U32 input, InputDirs &dirs, struct stat *st, bool first, struct stat *dirSt)
{
    const Input &in = m_inputs[input];
    if (in.name.empty()) { // "/"
        errno = EINVAL;
        return -1;
    }
    const std::string_view dir(in.path.data(), in.path.size() - in.name.size());
    auto at = dirs.m_held.find(dir);
    if (at == dirs.m_held.end())
        at = dirs.m_held.emplace(std::string(dir), std::make_unique<InputParent>()).first;
    struct statx stx;
    if (ReachInput(input, *at->second, 0, &stx, nullptr, first) < 0)
        return -1;
    *st = {};
    st->st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st->st_ino = stx.stx_ino;
    st->st_mode = stx.stx_mode;
    st->st_nlink = stx.stx_nlink;
    st->st_size = static_cast<off_t>(stx.stx_size);
    st->st_mtim.tv_sec = static_cast<time_t>(stx.stx_mtime.tv_sec);
    st->st_mtim.tv_nsec = static_cast<long>(stx.stx_mtime.tv_nsec);
    if (dirSt) {
        const struct stat *identity = at->second->Identity();
        if (!identity)
            return -1;
        *dirSt = *identity;
    }
    return at->second->fd;
}

KLT_U64 KLT_FileOpManager::SpaceOnce(const struct stat &st)
{
    return SpaceOnce(DevKey(st.st_dev), static_cast<KLT_U64>(st.st_ino), static_cast<KLT_U32>(st.st_nlink),
                     static_cast<KLT_U64>(st.st_size));
}

KLT_U64 KLT_FileOpManager::DevKeyOf(const struct stat &st) { return DevKey(st.st_dev); }

KLT_U64 KLT_FileOpManager::TakeName(const struct stat &st, KLT_U64 size)
{
    return TakeName(DevKey(st.st_dev), static_cast<KLT_U64>(st.st_ino), static_cast<KLT_U32>(st.st_nlink), size);
}

int KLT_FileOpManager::OpenInputParent(KLT_U32 input, std::string *name)
{
    const Input &in = m_inputs[input];
    if (in.name.empty()) { // "/"
        errno = EINVAL;
        return -1;
    }
    InputParent parent; // opened anew: the input where its path leads now
    if (ReachInput(input, parent, 0, nullptr, nullptr) < 0)
        return -1;
    *name = in.name;
    return std::exchange(parent.fd, -1);
}

KLT_FileOpTask *KLT_FileOpManager::TakeFreeTask(size_t *slot)
{
    *slot = kNoSlot;
    if (!m_freeTasks.empty()) {
        KLT_FileOpTask *task = m_freeTasks.back();
        m_freeTasks.pop_back();
        return task;
    }
    if (m_poolCount < m_poolLimit)
        *slot = m_poolCount++;
    return nullptr;
}

KLT_FileOpTask *KLT_FileOpManager::MakePoolTask(size_t slot)
{
    // Default-initialised: value-initialising would zero all 32 KB before the constructor runs.
    bool heap = !m_taskSlab.Get();
    std::unique_ptr<KLT_FileOpTask, PoolTaskDelete> made(
        heap ? new KLT_FileOpTask : new (m_taskSlab.Get() + slot * kTaskStride) KLT_FileOpTask, PoolTaskDelete{heap});
    KLT_FileOpTask *task = made.get();
    std::lock_guard<std::mutex> lock(m_freeLock);
    m_taskPool.push_back(std::move(made));
    return task;
}

KLT_FileOpTask *KLT_FileOpManager::TryAcquireTask()
{
    KLT_FileOpTask *task;
    size_t slot;
    {
        std::lock_guard<std::mutex> lock(m_freeLock);
        if (IsStopping())
            return nullptr;
        task = TakeFreeTask(&slot);
        if (!task && slot == kNoSlot)
            return nullptr;
    }
    return ResetTask(task ? task : MakePoolTask(slot));
}

KLT_FileOpTask *KLT_FileOpManager::AcquireTask()
{
    KLT_FileOpTask *task;
    size_t slot;
    {
        std::unique_lock<std::mutex> lock(m_freeLock);
        for (;;) {
            if (IsStopping())
                return nullptr;
            task = TakeFreeTask(&slot);
            if (task || slot != kNoSlot)
                break;
            // A stop is looked at while waiting.
            ++m_freeWaiters;
            m_freeWake.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_freeTasks.size() >= m_freeBatch; });
            --m_freeWaiters;
        }
    }
    return ResetTask(task ? task : MakePoolTask(slot));
}

KLT_FileOpTask *KLT_FileOpManager::ResetTask(KLT_FileOpTask *task)
{
    task->Reset(KLT_TASK_SCAN);
    task->input = 0;
    task->kind = KLT_FOP_FILE;
    task->mode = 0;
    task->dev = task->ino = 0;
    task->seq = 0;
    task->dir = nullptr;
    task->data = nullptr;
    return task;
}

void KLT_FileOpManager::RecycleTask(KLT_FileOpTask *task)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_freeLock);
        m_freeTasks.push_back(task);
        // A producer waits only on an empty list, for a batch: it is woken when the list
        // reaches a batch, once.
        wake = m_freeWaiters && m_freeTasks.size() == m_freeBatch;
    }
    if (wake)
        m_freeWake.notify_all();
}

size_t KLT_FileOpManager::TakeWork(std::vector<KLT_FileOpTask *> &out)
{
    out.clear();
    std::unique_lock<std::mutex> lock(m_workLock);
    while (m_workTasks.empty() && m_producing) {
        ++m_workWaiters;
        m_workWake.wait(lock);
        --m_workWaiters;
    }
    if (m_workTasks.empty())
        return 0;
    // Files of one directory that follow each other (or selected files that follow each other)
    // go to one worker, which then opens that directory once for all of them: at most a fair
    // share of the queue, and no more once the run holds kRunBytes, so that no worker sits on
    // large files others could take.
    const size_t share = m_workTasks.size() / m_workerTotal;
    const KLT_FileOpDir *dir = m_workTasks.front()->dir;
    KLT_U64 bytes = 0;
    do {
        KLT_FileOpTask *task = m_workTasks.front();
        m_workTasks.pop_front();
        out.push_back(task);
        bytes += task->GetSize();
    } while (!m_workTasks.empty() && m_workTasks.front()->dir == dir && out.size() < share &&
             out.size() < kRunFiles && bytes < kRunBytes);
    return out.size();
}

void KLT_FileOpManager::EndProducing()
{
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        m_producing = false;
    }
    m_workWake.notify_all();
}

int KLT_FileOpManager::Admit(KLT_FileOpTask *task)
{
    if (m_rules) {
        KLT_RuleScope scope(StopProbe, this);
        KLT_U32 detail = 0;
        if (!VRM_EvaluateRules(m_rules, task, nullptr, 0, &detail)) {
            if (detail == KLT_RULE_EVAL_LIMIT)
                LogText(task->GetWholeFullName(), KLT_RULE_LIMIT_TEXT);
            RecycleTask(task);
            return 0;
        }
    }
    return 1;
}

void KLT_FileOpManager::Produce(KLT_FileOpTask *const *tasks, size_t count)
{
    if (!count)
        return;
    KLT_U64 space = 0;
    for (size_t i = 0; i < count; ++i)
        space += m_spaceOnce ? m_produced.Count(tasks[i]->dev, tasks[i]->ino, tasks[i]->GetHardLinks(), tasks[i]->GetSize())
                             : tasks[i]->GetSize();
    m_producedSpace.fetch_add(space, std::memory_order_relaxed);
    unsigned wake;
    size_t start = 0;
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        for (size_t i = 0; i < count; ++i) {
            tasks[i]->seq = m_nextSeq.fetch_add(1, std::memory_order_relaxed);
            m_workTasks.push_back(tasks[i]);
        }
        wake = m_workWaiters;
        // Work that no waiting or arriving worker takes starts more workers, while the run may
        // have more.
        const size_t ready = m_workWaiters + m_workersArriving;
        if (m_workTasks.size() > ready && m_workersStarted < m_workerTotal) {
            start = std::min(m_workTasks.size() - ready, m_workerTotal - m_workersStarted);
            m_workersStarted += start;
            m_workersArriving += start;
        }
    }
    if (wake > count)
        m_workWake.notify_all();
    else
        for (unsigned i = 0; i < wake; ++i)
            m_workWake.notify_one();
    if (start)
        StartWorkers(start);
}

size_t KLT_FileOpManager::StartWorkers(size_t n)
{
    std::lock_guard<std::mutex> lock(m_startLock);
    size_t started = 0;
    for (; started < n; ++started) {
        const unsigned index = static_cast<unsigned>(m_workerThreads.size());
        KLT_FileWorker *w = m_workerSlots[index];
        try {
            m_workerThreads.emplace_back([this, index, w] { WorkerLoop(index, w); });
        } catch (const std::system_error &e) {
            m_startError = e.code().value();
            break;
        }
    }
    if (started < n) {
        std::lock_guard<std::mutex> work(m_workLock);
        m_workersStarted -= n - started;
        m_workersArriving -= n - started;
        m_workerTotal = std::max<size_t>(m_workersStarted, 1);
    }
    return started;
}

void KLT_FileOpManager::WorkerLoop(unsigned index, KLT_FileWorker *worker)
{
    worker->SetProcessStatus(11);
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        --m_workersArriving;
    }
    std::vector<KLT_FileOpTask *> run;
    WorkerCache &c = *m_caches[index];
    KLT_U32 last = kNoInput; // the last selected file this worker took up
    while (TakeWork(run)) {
        for (KLT_FileOpTask *task : run) {
            Gate().Pass([this] { return IsStopping() != 0; });
            if (CheckPause()) {
                if (m_fileHook)
                    m_fileHook(*task);
                // What the worker acts on must be at the selected path, looked at whenever it
                // moves to another directory: a selected directory must still be the one selected
                // (a swapped one is left alone); the directory of selected files is opened again
                // by its path, where each act checks the entry is the one the run reached.
                bool moved = !task->dir || c.chain.empty() || c.chain.back().dir != task->dir;
                if (!task->dir) {
                    if (last == kNoInput || !IsSameInputDir(last, task->input))
                        c.parent.Close();
                    last = task->input;
                    moved = false;
                }
                if (!IsStopping() && !IsInputGone(task->input) && (!moved || CheckInputPlace(task->input)))
                    ProcessFile(index, task);
            }
            UpdateRates();
            if (ReleaseTask(task)) // at once: the walk may be waiting for free tasks
                RecycleTask(task);
            if (m_fileDelayMs && !IsStopping())
                SleepMs(m_fileDelayMs);
        }
    }
    worker->SetProcessStatus(1);
}

void KLT_FileOpManager::ProduceInput(KLT_U32 input, Sink &sink, InputParent &parent)
{
    const std::string &path = m_inputs[input].path;
    struct statx stx;
    if (ReachInput(input, parent, 0, &stx, nullptr, true) < 0)
        return; // logged
    KLT_ScanEntry e = EntryOf(stx);
    e.name = path.c_str();
    e.nameLen = static_cast<KLT_U32>(path.size());
    sink.AddInput(input, e);
}

void KLT_FileOpManager::WalkInputs(Sink &sink, KLT_U32 scanThreads)
{
    InputParent parent; // the walk's, shared by the inputs of one directory
    std::vector<KLT_U32> walked;
    struct Walk
    {
        Sink *sink;
        std::vector<KLT_U32> *inputs;
        size_t next = 0;
    } walk{&sink, &walked};
    KLT_ScanOptions options;
    options.threads = scanThreads;
    options.wantTimes = 1;
    options.wantAllocated = 1; // the sparse attribute of a task compares it with the size
    options.wantOwner = 1; // a directory's owner, for what the run makes of it
    options.allLinks = m_allLinks;
    // The directory the walk reads is the input reached, never what its path leads to.
    options.openInput = [&](const char *) {
        int fd;
        return ReachInput(sink.current, parent, O_RDONLY, nullptr, &fd, true) < 0 ? -1 : fd;
    };
    for (KLT_U32 i = 0; i < m_inputs.size() && !IsStopping();) {
        if (IsInputGone(i) || TakeWholeInput(i)) {
            ++i;
            continue;
        }
        if (m_inputs[i].kind != 0) {
            ProduceInput(i, sink, parent);
            ++i;
            continue;
        }
        // Directories that follow each other: one scan.
        sink.FlushInputs();
        walked.assign(1, i);
        while (++i < m_inputs.size() && m_inputs[i].kind == 0)
            if (!IsInputGone(i) && !TakeWholeInput(i))
                walked.push_back(i);
        m_fileScanner.ClearAll();
        for (KLT_U32 k : walked)
            m_fileScanner.AddScanTask(m_inputs[k].walkPath.c_str(), 0);
        walk.next = 0;
        m_fileScanner.SetTaskCallback(
            [](KLT_FileScanTask *, KLT_U32 kind, void *data) {
                auto *w = static_cast<Walk *>(data);
                if (kind == 0 && w->next < w->inputs->size())
                    w->sink->current = (*w->inputs)[w->next++];
                return 1;
            },
            &walk);
        if (!walked.empty() && !IsStopping()) {
            if (IsCanceled())
                m_fileScanner.Cancel();
            m_fileScanner.Scan(&sink, options);
        }
    }
    sink.FlushInputs();
}

int KLT_FileOpManager::UpdateStatusString()
{
    if (GetProcessStatus() != 11 || GetAbortStatusCode()) // the final text, or an abort's reason, stays
        return 1;
    char text[600];
    BuildRunningText(text, sizeof text);
    std::lock_guard<std::mutex> lock(m_textLock);
    if (!m_textFinal) // the run may have ended meanwhile
        KLT_StrCopy(m_statusText, text, sizeof m_statusText);
    return 1;
}

void KLT_FileOpManager::SetTotalStatusRows() { SetStatusRows(kTotalLabels, kTotalIcons); }

void KLT_FileOpManager::BuildRateText(char *text, size_t size, const char *what, KLT_U64 space, KLT_U64 files) const
{
    char sz[260];
    KLT_FormatSize(space, sz, sizeof sz);
    std::snprintf(text, size, "%s: %s, Files: %" PRIu64 ", Perf: %.0f Files/Sec, %.2f MB/sec", what, sz, files,
                  GetFilesPerSec(), GetMBPerSec());
}

int KLT_FileOpManager::GetStatusInfo(KLT_U32 index, char *label, char *value)
{
    if (index >= m_rowCount)
        return KLT_FopNoRow(label, value);
    KLT_StrCopy(label, m_rowLabels[index], 260);
    KLT_StrCopy(value, "0", 260);
    return 1;
}

const char *KLT_FileOpManager::GetStatusIcon(KLT_U32 index) { return index < m_rowCount ? m_rowIcons[index] : "ask_16px.png"; }

void KLT_FileOpManager::BuildFinalText(KLT_U32 status, char *text, size_t size)
{
    char line[260];
    if ((status == 1 || status == 22) && BuildSummaryLine(line, sizeof line))
        std::snprintf(text, size, "%s%s", status == 22 ? "Completed With Errors - " : "", line);
    else if (status == 22)
        std::snprintf(text, size, "Completed With Errors");
    else if (status == 17)
        std::snprintf(text, size, "Canceled");
    else
        std::snprintf(text, size, "Completed");
    // Files of which the run took names while other names keep them on the disk.
    KLT_U64 heldFiles = 0, heldSpace = 0;
    if (RemovesSources() && status != 24)
        m_taken.Held(&heldFiles, &heldSpace);
    if (heldFiles) {
        char space[260];
        KLT_FormatSize(heldSpace, space, sizeof space);
        const size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, " - Other names keep %" PRIu64 " file%s on the disk: %s", heldFiles,
                      KLT_FopPlural(heldFiles), space);
    }
    // Entries that are no longer what the analysis showed: the analysis is older than the disk.
    if (const KLT_U32 changed = GetChangedInputs()) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, " - The analysis is older than the disk: %" PRIu32 " selected entr%s changed%s",
                      changed, changed == 1 ? "y has" : "ies have", LeavesChangedInputs() ? ", left alone" : "");
    }
}

KLT_U32 KLT_FileOpManager::ThreadFunc()
{
    const KLT_U32 workers = GetPoolSize();
    KLT_U32 scanThreads = m_scanThreads ? m_scanThreads : (workers < 4 ? workers : 4);

    m_processor.Clear();
    m_caches.clear();
    m_workerSlots.clear();
    for (KLT_U32 i = 0; i < workers; ++i) {
        m_workerSlots.push_back(new KLT_FileWorker(i));
        m_processor.GetWorkerList()->AddItemToTail(m_workerSlots.back());
        m_caches.push_back(std::make_unique<WorkerCache>());
    }
    const KLT_U32 poolSize = workers * 32 + 64;
    m_taskPool.clear();
    m_taskSlab = KLT_LargeArray<unsigned char>(poolSize * kTaskStride);
    m_freeTasks.clear();
    m_workTasks.clear();
    m_poolLimit = poolSize;
    m_poolCount = 0;
    m_freeBatch = poolSize / 8;
    m_workerTotal = workers;
    m_nextSeq = 0;
    m_producedSpace = 0;

    {
        std::lock_guard<std::mutex> lock(m_outputLock);
        m_outputDirs.clear();
        m_hasOutput.store(false, std::memory_order_release);
    }
    m_stayOnFs = RemovesSources();
    LogMissingInputs();
    ResetInputs();
    int prepared = PrepareRun();
    if (prepared) {
        if (UsesDirScout()) {
            // The directories are walked; the files are counted as Init described them.
            m_scout->GetInputDirs()->Clear();
            std::vector<const KLT_ScanEntry *> files;
            bool long_inputs = false;
            for (const Input &in : m_inputs) {
                if (in.kind == 0) {
                    m_scout->GetInputDirs()->AddItemToTail(0, in.walkPath.c_str());
                    long_inputs = long_inputs || in.walkPath.size() != in.path.size();
                } else if (in.kind == 1) {
                    files.push_back(&in.described);
                }
            }
            m_scout->SetDescribedFiles(std::move(files));
            // A directory past the kernel's limit is counted where its stand-in says (the others
            // by their paths: the count is only an estimate, and acts on nothing).
            auto parent = std::make_shared<InputParent>();
            m_scout->SetInputOpener(!long_inputs ? std::function<int(const char *)>() : [this, parent](const char *path) {
                int fd = -1;
                KLT_U32 input = static_cast<KLT_U32>(std::strtoul(path + sizeof kStandIn - 1, nullptr, 10));
                if (std::strncmp(path, kStandIn, sizeof kStandIn - 1) == 0 && input < m_inputs.size() &&
                    m_inputs[input].path.size() >= KLT_SCAN_PATH_MAX) {
                    struct statx stx;
                    errno = OpenSameInput(input, *parent, m_inputs[input].kind == 0 ? O_RDONLY : O_PATH, &stx, &fd);
                } else {
                    fd = open(path, O_PATH | O_CLOEXEC); // as a walk by the path: only described
                    struct stat st;
                    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                        int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        close(fd);
                        fd = dir;
                    }
                }
                return fd;
            });
            m_scout->SetThreads(scanThreads);
            m_scout->SetAllLinks(m_allLinks, m_spaceOnce);
            KLT_U32 err = 0;
            m_scout->Lock(&err);
        }

        m_producing = true; // before the workers start
        // The first worker before the walk: without it, the run ends before it acts on anything.
        {
            std::lock_guard<std::mutex> lock(m_workLock);
            m_workersStarted = m_workersArriving = 1;
        }
        if (!StartWorkers(1)) {
            char text[260];
            std::snprintf(text, sizeof text, "Aborted: cannot start a worker thread (ERR:%d)", m_startError);
            Abort(KLT_ABORT_FAILED, text);
        }

        Sink sink(this);
        WalkInputs(sink, scanThreads);
        EndProducing();
        std::vector<std::thread> threads; // the walk has ended: no worker starts any more
        {
            std::lock_guard<std::mutex> lock(m_startLock);
            threads.swap(m_workerThreads);
        }
        for (auto &t : threads)
            t.join();
        NoteReadInFull();
        // The totals are the scout's; a run that went to its end before the scout had counted
        // everything found it all itself, and so did one that removes its sources (the scout
        // may have counted a tree the run was taking away): its own counts stand in.
        m_scout->Stop();
        if ((m_scout->GetProcessStatus() != 1 || RemovesSources()) && !IsStopping()) {
            m_scout->SetTotalDirectories(DoneDirs());
            m_scout->SetTotalFiles(static_cast<KLT_U32>(m_nextSeq.load(std::memory_order_relaxed)));
            m_scout->SetTotalSpace(m_producedSpace.load(std::memory_order_relaxed));
        }
    }

    KLT_U32 status;
    if (m_abortCode.load(std::memory_order_acquire))
        status = 24;
    else if (IsCanceled())
        status = 17;
    else if (!prepared)
        status = 24;
    else
        status = m_errorFiles.load(std::memory_order_relaxed) ? 22 : 1;
    status = FinishRun(status);
    if ((status == 1 || status == 22) && IsCanceled()) // stopped during its end: the rest left
        status = 17;
    if (status == 1 && m_errorFiles.load(std::memory_order_relaxed))
        status = 22;
    if (m_abortCode.load(std::memory_order_acquire))
        status = 24;
    UpdateRates();
    if (status == 1)
        m_progress.store(100, std::memory_order_release);
    if (status != 24) {
        char text[260];
        BuildFinalText(status, text, sizeof text);
        StoreText(text, true);
    } else if (!m_abortCode.load(std::memory_order_acquire)) {
        m_abortCode.store(KLT_ABORT_FAILED, std::memory_order_release);
    }
    m_results.Clear();
    m_results.AddField("ProcessStatus", status, 0);
    m_results.AddField("AbortStatusCode", m_abortCode.load(std::memory_order_acquire), 0);
    m_results.AddField("ProcessedDirs", DoneDirs(), 0);
    m_results.AddField("ProcessedFiles", DoneFiles(), 0);
    m_results.AddField("ProcessedSpace", DoneSpace(), 0);
    m_results.AddField("ErrorFiles", m_errorFiles.load(std::memory_order_relaxed), 0);
    m_results.AddField("ProcessTime", GetProcessTime(), 0);
    m_caches.clear();
    m_running.store(false, std::memory_order_release);
    m_processStatus.store(status, std::memory_order_release);
    return status == 24 ? 0 : 1;
}
