// The parallel directory walker: a shared stack of directories, read buffers per worker.
#include "KLT_ScanWalker.h"

#include "KLT_FileIdSet.h"
#include "KLT_MountTable.h"
#include "KLT_OpenBeneath.h"
#include "KLT_Statx.h"
#include "KLT_TestGate.h"
#include "KLT_Time.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <string_view>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t kReadBufferSize = 256 * 1024;
constexpr unsigned kMaxThreads = 256;
constexpr size_t kBatchLimit = 512;

struct linux_dirent64
{
    KLT_U64 d_ino;
    KLT_I64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

KLT_AbsTime ToAbsTime(const struct statx_timestamp &t)
{
    return KLT_AbsTimeFromUnix(t.tv_sec, t.tv_nsec);
}

bool IsSystemName(const char *name, size_t len)
{
    static const char *const kSystem[] = {"proc", "sys", "dev", "run"};
    for (const char *s : kSystem) {
        size_t n = std::strlen(s);
        if (len == n && std::memcmp(name, s, n) == 0)
            return true;
    }
    return false;
}

// The device and inode of an open file, composed as the walk's entries have them.
bool DevIno(int fd, KLT_U64 *dev, KLT_U64 *ino)
{
    struct statx stx;
    if (KLT_Statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &stx) != 0)
        return false;
    *dev = (static_cast<KLT_U64>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    *ino = stx.stx_ino;
    return true;
}

// 0 when the open file is (dev, ino); else the error: ESTALE for another file.
int CheckSame(int fd, KLT_U64 dev, KLT_U64 ino)
{
    KLT_U64 d = 0, i = 0;
    if (!DevIno(fd, &d, &i))
        return errno;
    return d == dev && i == ino ? 0 : ESTALE;
}

// Opens the directory `name` of the directory open at dirfd where it lies on dirfd's mount:
// no link followed, no mount crossed (EXDEV).
int OpenOnMount(int dirfd, const char *name)
{
    return KLT_OpenAt2(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV);
}

// 1 when the "." entry among the n bytes of getdents64 records names the inode ino.
bool DotIs(const char *records, long n, KLT_U64 ino)
{
    for (long off = 0; off < n;) {
        auto *d = reinterpret_cast<const linux_dirent64 *>(records + off);
        off += d->d_reclen;
        if (d->d_name[0] == '.' && d->d_name[1] == 0)
            return d->d_ino == ino;
    }
    return false;
}

// 1 when the directory open at fd, whose identity is (fdDev, fdIno), is the directory
// (dev, ino) or lies below it: its ".." chain is followed up to the top of the file system, so
// no path and no path limit is involved. Takes the descriptor.
bool IsBelow(int fd, KLT_U64 fdDev, KLT_U64 fdIno, KLT_U64 dev, KLT_U64 ino)
{
    constexpr int kMaxLevels = 1 << 20;
    bool below = false;
    for (int level = 0; level < kMaxLevels; ++level) {
        if (fdIno == ino && fdDev == dev) {
            below = true;
            break;
        }
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        KLT_U64 ud = 0, ui = 0;
        if (up < 0 || !DevIno(up, &ud, &ui) || (ud == fdDev && ui == fdIno)) {
            if (up >= 0)
                close(up);
            break; // the top of the file system
        }
        close(fd);
        fd = up;
        fdDev = ud;
        fdIno = ui;
    }
    close(fd);
    return below;
}

// The path of the directory open at fd, as the kernel names it now; empty when it has none.
std::string PathOfDescriptor(int fd)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/')
        return std::string();
    path.resize(static_cast<size_t>(n));
    return path;
}

// Each mount point of `points` below the directory at `path`, without the directory's path
// and the "/" after it.
template <class F>
void ForEachMountBelow(const std::vector<std::string> &points, const std::string &path, F f)
{
    size_t skip = path.size() == 1 ? 1 : path.size() + 1;
    for (const std::string &p : points) {
        if (p.size() > skip && p.compare(0, path.size(), path) == 0 && p[skip - 1] == '/')
            f(std::string_view(p).substr(skip));
    }
}

void SleepMicroseconds(KLT_U64 us)
{
    if (us == 0)
        return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::atomic<bool> g_reversedOrder{false};

// The gate of KLT_ScanGate.
KLT_TestGate &Gate()
{
    static KLT_TestGate gate;
    return gate;
}

// A counter written by one thread and read by any.
struct OwnedCounter
{
    std::atomic<KLT_U64> value{0};
    void Add(KLT_U64 n) { value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    KLT_U64 Get() const { return value.load(std::memory_order_relaxed); }
};

KLT_U32 DefaultKeptDirs()
{
    struct rlimit limit;
    KLT_U64 soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    KLT_U64 share = soft / 4;
    return static_cast<KLT_U32>(share < 16 ? 16 : share > 1024 ? 1024 : share);
}

} // namespace

// One directory in flight: entered and not yet done. It names its entry (at the top: the
// input's path) and its parent, so that paths are made only when asked for, and keeps the
// identity that its parent described, which the directory opened must have.
struct KLT_ScanWalker::Dir
{
    Dir *parent = nullptr;
    void *context = nullptr;
    // The directory's own job until it is read, and each child Dir alive.
    std::atomic<KLT_U32> refs{1};
    // Sub-directories not yet opened, and openers below holding the kept descriptor; the last
    // one closes it.
    std::atomic<KLT_U32> toOpen{0};
    std::atomic<int> fd{-1}; // kept while sub-directories wait to be opened
    KLT_U64 dev = 0;
    KLT_U64 ino = 0;
    KLT_U32 nameLen = 0;
    bool followed = false; // its name is a symbolic link that the walk followed
    // Seen before under another name: entered only on the way to the mounts below it, which the
    // other name does not show.
    bool shadow = false;
    // Described on its parent's device and not as the root of a mount: it is opened from the
    // parent without crossing a mount, which leaves only its inode to be checked.
    bool onParentMount = false;

    const char *Name() const { return reinterpret_cast<const char *>(this + 1); }

    static Dir *Make(Dir *parent, void *context, const KLT_ScanEntry &e, bool followed, bool shadow = false)
    {
        void *block = ::operator new(sizeof(Dir) + e.nameLen + 1, std::nothrow);
        if (!block)
            return nullptr;
        Dir *d = new (block) Dir();
        d->parent = parent;
        d->context = context;
        d->dev = e.dev;
        d->ino = e.ino;
        d->nameLen = e.nameLen;
        d->followed = followed;
        d->shadow = shadow;
        d->onParentMount = parent && !followed && e.dev == parent->dev && !(e.statxAttributes & STATX_ATTR_MOUNT_ROOT);
        char *copy = reinterpret_cast<char *>(d + 1);
        std::memcpy(copy, e.name, e.nameLen);
        copy[e.nameLen] = 0;
        return d;
    }
    static void Free(Dir *d)
    {
        d->~Dir();
        ::operator delete(d);
    }
};

struct KLT_ScanWalker::Shared
{
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Dir *> stack;
    unsigned idle = 0;
    unsigned threads = 1;
    bool done = false;
    KLT_FileIdSet dirs;  // directories seen in this walk
    KLT_FileIdSet links; // hard-linked files seen in this walk
    Dir *top = nullptr;
    int topFd = -1; // open for the whole walk: the base of reopened paths
    KLT_U64 topDev = 0, topIno = 0;
    bool topIsRoot = false; // the input is "/": its system directories may be skipped
    bool wantsPaths = true;
    int inputFd = -1; // the input as openInput opened it, until its directory is opened
    ~Shared()
    {
        if (inputFd >= 0)
            close(inputFd);
    }
    // The mount points of the process, read when a directory seen before is first met.
    std::once_flag mountsRead;
    std::vector<std::string> mountPoints;
};

struct alignas(64) KLT_ScanWalker::Worker
{
    Worker(KLT_ScanWalker *owner, unsigned index)
        : walker(owner), index(index), buffer(new char[kReadBufferSize]), other(new char[kReadBufferSize])
    {
    }

    void Run(Shared *shared);
    void ReadDirectory(Shared *shared, Dir *dir);
    // Opens the directory of a job and checks that it is the directory entered, or leaves the
    // check of its inode to the "." entry of its first read (*checkDot); -1 with errno on
    // failure (ESTALE with *replaced: its name now leads elsewhere). Hands back the parent's
    // descriptor (the last sub-directory to open closes it).
    int Open(Shared *shared, Dir *dir, bool *checkDot, bool *replaced);
    // Opens dir beneath the nearest directory above whose descriptor is kept.
    int Reopen(Shared *shared, Dir *dir);
    // The kept descriptor of d, held open until DoneOpening(d); -1 when d keeps none.
    int HoldKept(Dir *d);
    void DoneOpening(Dir *parent);
    // Drops one reference; a directory that is done is reported, freed, and so on upwards.
    void Release(Dir *dir);
    // A job that is not read (the walk was canceled).
    void Abandon(Dir *dir);
    // The full path of dir, followed by "/name" when name is given.
    const std::string &PathOf(const Dir *dir, const char *name = nullptr, size_t len = 0);
    // Describes the entry `name` of the open directory (an empty name: dirfd's own file); 0 when
    // it failed (reported under `shown`, when given).
    int Describe(Shared *shared, Dir *dir, int dirfd, const char *name, KLT_U32 nameLen, int follow, KLT_ScanEntry *entry,
                 const char *shown = nullptr);
    // Whether the link `name` of the directory open at fd may be followed to the target described
    // (KLT_ScanOptions::mayFollow, asked of the target opened anew and found to be the same).
    bool MayFollow(int fd, const char *name, const KLT_ScanEntry &target);
    // A sub-directory found in dir, open at dirfd: excluded, entered (a new job), refused by the
    // sink, or left as seen before.
    void Enter(Shared *shared, Dir *dir, int dirfd, const KLT_ScanEntry &e, bool followed);
    // An entry that is not entered: reported, unless it is a later name of a file seen.
    void Report(Shared *shared, Dir *dir, const KLT_ScanEntry &e);
    // The mount points of the process's mount table.
    const std::vector<std::string> &MountPoints(Shared *shared);
    // Reads the directory open at fd; 0, or the error of a descriptor that is not the directory
    // entered (checkDot: its first read tells).
    int ReadEntries(Shared *shared, Dir *dir, int fd, bool checkDot);
    // Of a directory seen before, describes only the names that lead to mounts below it; as
    // ReadEntries.
    int ReadTowardMounts(Shared *shared, Dir *dir, int fd, bool checkDot);
    void Flush(void *context);
    void Error(const char *path, int error, const char *operation);
    void CheckPause();
    void PassGate();

    KLT_ScanWalker *walker;
    unsigned index;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<char[]> other; // the read before of a directory that takes more than one
    std::string path;
    std::string rel;
    std::vector<const Dir *> chain;
    std::vector<KLT_ScanEntry> batch;
    std::vector<Dir *> found;

    OwnedCounter files, dirs, dirsRead, bytes, allocated, errors, skippedLinks, excludedDirs, reopenedDirs;
};

void KLT_ScanOrder::SetReversed(bool reversed)
{
    g_reversedOrder.store(reversed, std::memory_order_relaxed);
}

bool KLT_ScanOrder::IsReversed()
{
    return g_reversedOrder.load(std::memory_order_relaxed);
}

void KLT_ScanGate::Close()
{
    Gate().Close();
}

void KLT_ScanGate::Open()
{
    Gate().Open();
}

int KLT_ScanGate::WaitHeld(unsigned count, KLT_U32 timeout_ms)
{
    return Gate().WaitHeld(count, timeout_ms);
}

KLT_ScanWalker::KLT_ScanWalker(const KLT_ScanOptions &options, KLT_ScanSink *sink) : m_options(options), m_sink(sink)
{
    if (m_options.threads == 0)
        m_options.threads = 1;
    if (m_options.threads > kMaxThreads)
        m_options.threads = kMaxThreads;
    m_maxKept = m_options.maxKeptDirs ? m_options.maxKeptDirs : DefaultKeptDirs();
    for (unsigned i = 0; i < m_options.threads; ++i)
        m_workers.push_back(std::make_unique<Worker>(this, i));
}

KLT_ScanWalker::~KLT_ScanWalker() = default;

void KLT_ScanWalker::Pause()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    m_paused.store(true, std::memory_order_release);
}

void KLT_ScanWalker::Continue()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_paused.store(false, std::memory_order_release);
    }
    m_pauseWake.notify_all();
}

void KLT_ScanWalker::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_canceled.store(true, std::memory_order_release);
    }
    m_pauseWake.notify_all();
    Gate().Wake();
}

KLT_ScanCounters KLT_ScanWalker::GetCounters() const
{
    KLT_ScanCounters c;
    for (const auto &w : m_workers) {
        c.files += w->files.Get();
        c.dirs += w->dirs.Get();
        c.dirsRead += w->dirsRead.Get();
        c.bytes += w->bytes.Get();
        c.allocated += w->allocated.Get();
        c.errors += w->errors.Get();
        c.skippedLinks += w->skippedLinks.Get();
        c.excludedDirs += w->excludedDirs.Get();
        c.reopenedDirs += w->reopenedDirs.Get();
    }
    return c;
}

KLT_U64 KLT_ScanWalker::GetDirsRead(unsigned worker) const
{
    return worker < m_workers.size() ? m_workers[worker]->dirsRead.Get() : 0;
}

int KLT_ScanWalker::Walk(const char *input, void *parent)
{
    if (IsCanceled())
        return 0;
    Worker *first = m_workers[0].get();
    size_t len = input ? std::strlen(input) : 0;
    if (len == 0 || len >= KLT_SCAN_PATH_MAX) {
        first->Error(input ? input : "", len ? ENAMETOOLONG : ENOENT, "input");
        return 0;
    }
    Shared shared;
    shared.threads = m_options.threads;
    shared.wantsPaths = m_sink->HasExclusions() != 0;
    if (m_options.openInput && (shared.inputFd = m_options.openInput(input)) < 0) {
        const int error = errno;
        first->Error(input, error, error == ESTALE ? "replaced" : "input");
        return 0;
    }
    // The input is what its path names: a link given as the input is followed. An input opened
    // in its place is described from its descriptor: the path only names it.
    KLT_ScanEntry top;
    const bool opened = shared.inputFd >= 0;
    if (!first->Describe(&shared, nullptr, opened ? shared.inputFd : AT_FDCWD, opened ? "" : input,
                         opened ? 0 : static_cast<KLT_U32>(len), 1, &top, input))
        return 0;
    top.name = input;
    top.nameLen = static_cast<KLT_U32>(len);
    if (top.type != KLT_SCAN_DIR) {
        first->batch.push_back(top);
        first->Flush(parent);
        return 1;
    }
    shared.topDev = top.dev;
    shared.topIno = top.ino;
    shared.topIsRoot = len == 1 && input[0] == '/';
    shared.dirs.Insert(top.dev, top.ino);
    void *context = m_sink->OnDirectory(0, parent, top);
    first->dirs.Add(1);
    if (!context)
        return 1;
    shared.top = Dir::Make(nullptr, context, top, true);
    if (!shared.top) {
        first->Error(input, ENOMEM, "open");
        m_sink->OnDirectoryDone(0, context);
        return 1;
    }
    shared.stack.push_back(shared.top);
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_active = &shared;
    }
    // A thread that cannot be started (no resources, a sandbox that refuses clone3) leaves its
    // share to those that run; the calling thread always does.
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < m_options.threads; ++i) {
        try {
            threads.emplace_back([this, i, &shared] { m_workers[i]->Run(&shared); });
        } catch (const std::system_error &) {
            std::lock_guard<std::mutex> lock(shared.lock);
            shared.threads = i;
            break;
        }
    }
    first->Run(&shared);
    for (auto &t : threads)
        t.join();
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_active = nullptr;
    }
    if (shared.topFd >= 0)
        close(shared.topFd);
    return IsCanceled() ? 0 : 1;
}

void KLT_ScanWalker::Worker::Run(Shared *shared)
{
    std::unique_lock<std::mutex> lock(shared->lock);
    for (;;) {
        if (shared->done)
            return;
        if (shared->stack.empty()) {
            if (++shared->idle == shared->threads) {
                shared->done = true;
                shared->wake.notify_all();
                return;
            }
            shared->wake.wait(lock, [&] { return shared->done || !shared->stack.empty(); });
            --shared->idle;
            continue;
        }
        Dir *job = shared->stack.back();
        shared->stack.pop_back();
        lock.unlock();
        // A canceled walk still ends every directory it entered, without reading it.
        if (walker->IsCanceled())
            Abandon(job);
        else
            ReadDirectory(shared, job);
        lock.lock();
        if (!found.empty()) {
            size_t n = found.size();
            if (KLT_ScanOrder::IsReversed())
                shared->stack.insert(shared->stack.end(), found.rbegin(), found.rend());
            else
                shared->stack.insert(shared->stack.end(), found.begin(), found.end());
            found.clear();
            if (shared->idle > 0) {
                if (n > 1)
                    shared->wake.notify_all();
                else
                    shared->wake.notify_one();
            }
        }
    }
}

void KLT_ScanWalker::Worker::CheckPause()
{
    if (!walker->m_paused.load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> lock(walker->m_pauseLock);
    walker->m_pauseWake.wait(lock, [&] {
        return !walker->m_paused.load(std::memory_order_acquire) || walker->m_canceled.load(std::memory_order_acquire);
    });
}

void KLT_ScanWalker::Worker::PassGate()
{
    Gate().Pass([this] { return walker->IsCanceled() != 0; });
}

void KLT_ScanWalker::Worker::Error(const char *where, int error, const char *operation)
{
    errors.Add(1);
    walker->m_sink->OnError(index, where, error, operation);
}

void KLT_ScanWalker::Worker::Flush(void *context)
{
    if (batch.empty())
        return;
    KLT_U64 b = 0, a = 0, later = 0;
    for (const KLT_ScanEntry &e : batch) {
        if (e.laterName) {
            ++later; // counted as a skipped link
            continue;
        }
        b += e.size;
        a += e.allocated;
    }
    walker->m_sink->OnEntries(index, context, batch.data(), batch.size());
    files.Add(batch.size() - later);
    bytes.Add(b);
    allocated.Add(a);
    if (walker->m_options.fileDelayUs)
        SleepMicroseconds(static_cast<KLT_U64>(walker->m_options.fileDelayUs) * batch.size());
    batch.clear();
    PassGate();
}

const std::string &KLT_ScanWalker::Worker::PathOf(const Dir *dir, const char *name, size_t len)
{
    chain.clear();
    for (const Dir *d = dir; d; d = d->parent)
        chain.push_back(d);
    path.clear();
    for (size_t i = chain.size(); i-- > 0;) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path.append(chain[i]->Name(), chain[i]->nameLen);
    }
    if (name) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path.append(name, len);
    }
    return path;
}

int KLT_ScanWalker::Worker::Describe(Shared *, Dir *dir, int dirfd, const char *name, KLT_U32 nameLen, int follow,
                                     KLT_ScanEntry *e, const char *shown)
{
    const KLT_ScanOptions &o = walker->m_options;
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE;
    if (o.wantAllocated)
        mask |= STATX_BLOCKS;
    if (o.wantTimes)
        mask |= STATX_MTIME | STATX_ATIME | STATX_BTIME;
    if (o.wantOwner)
        mask |= STATX_UID | STATX_GID;
    struct statx stx;
    int flags = AT_STATX_DONT_SYNC | (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (nameLen ? 0 : AT_EMPTY_PATH);
    // Follows only the input's path as the user gave it, or a link the options follow: to look.
    // Whether it is a mount's root is worked out also where statx is refused.
    if (KLT_Statx(dirfd, name, flags, mask | KLT_STATX_MOUNT_ROOT, &stx) != 0) {
        int err = errno;
        Error(shown ? shown : dir ? PathOf(dir, name, nameLen).c_str() : name, err, "describe");
        return 0;
    }
    e->name = name;
    e->nameLen = nameLen;
    e->followed = 0;
    e->mode = stx.stx_mode;
    switch (stx.stx_mode & S_IFMT) {
    case S_IFREG: e->type = KLT_SCAN_FILE; break;
    case S_IFDIR: e->type = KLT_SCAN_DIR; break;
    case S_IFLNK: e->type = KLT_SCAN_LINK; break;
    default: e->type = KLT_SCAN_OTHER; break;
    }
    e->nlink = stx.stx_nlink;
    e->uid = o.wantOwner ? stx.stx_uid : 0;
    e->gid = o.wantOwner ? stx.stx_gid : 0;
    e->size = stx.stx_size;
    e->allocated = o.wantAllocated ? stx.stx_blocks * 512ull : 0;
    e->dev = (static_cast<KLT_U64>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    e->ino = stx.stx_ino;
    e->statxAttributes = stx.stx_attributes & stx.stx_attributes_mask;
    e->statxAttributesMask = stx.stx_attributes_mask;
    if (o.wantTimes) {
        e->modificationTime = ToAbsTime(stx.stx_mtime);
        e->accessTime = ToAbsTime(stx.stx_atime);
        e->creationTime = (stx.stx_mask & STATX_BTIME) ? ToAbsTime(stx.stx_btime) : e->modificationTime;
        e->modificationNs = static_cast<KLT_U8>(stx.stx_mtime.tv_nsec % 100);
        e->accessNs = static_cast<KLT_U8>(stx.stx_atime.tv_nsec % 100);
    } else {
        e->modificationTime = e->accessTime = e->creationTime = 0;
        e->modificationNs = e->accessNs = 0;
    }
    return 1;
}

int KLT_ScanWalker::Worker::Open(Shared *shared, Dir *dir, bool *checkDot, bool *replaced)
{
    *checkDot = false;
    *replaced = false;
    int fd;
    if (dir == shared->top) {
        // The input's path as the user gave it (a link there is followed); checked below.
        fd = shared->inputFd >= 0 ? std::exchange(shared->inputFd, -1)
                                  : openat(AT_FDCWD, dir->Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        Dir *parent = dir->parent;
        int base = parent->fd.load(std::memory_order_acquire);
        if (base < 0) {
            fd = Reopen(shared, dir);
        } else {
            // Reached without a link or a mount, it lies on the parent's device; where openat2 is
            // missing or refused, or with a mount at the name by now, it is opened as any other
            // name.
            fd = dir->onParentMount ? OpenOnMount(base, dir->Name()) : -1;
            *checkDot = fd >= 0;
            if (!dir->onParentMount || (fd < 0 && (errno == ENOSYS || errno == EXDEV)))
                // A link only where the options follow links; what it reached is checked below.
                fd = openat(base, dir->Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir->followed ? 0 : O_NOFOLLOW));
        }
        int saved = errno;
        DoneOpening(parent);
        errno = saved;
    }
    // A name that leads elsewhere by now (moved, replaced, relinked) is an error: no other
    // tree is read in the place of the directory entered.
    int error = fd >= 0 && !*checkDot ? CheckSame(fd, dir->dev, dir->ino) : 0;
    if (error) {
        close(fd);
        *replaced = error == ESTALE;
        errno = error;
        return -1;
    }
    if (fd >= 0 && dir == shared->top) {
        // The input's descriptor stays for the whole walk.
        shared->topFd = fd;
        dir->fd.store(fd, std::memory_order_release);
    }
    return fd;
}

int KLT_ScanWalker::Worker::HoldKept(Dir *d)
{
    // Once its count is 0 the descriptor is closed (or never was kept) for good.
    KLT_U32 n = d->toOpen.load(std::memory_order_acquire);
    while (n > 0 && !d->toOpen.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    if (n == 0)
        return -1;
    int fd = d->fd.load(std::memory_order_acquire);
    if (fd < 0)
        DoneOpening(d);
    return fd;
}

int KLT_ScanWalker::Worker::Reopen(Shared *shared, Dir *dir)
{
    // The parent kept no descriptor (the input always does).
    reopenedDirs.Add(1);
    Dir *from = dir->parent->parent;
    int base = -1;
    while (from != shared->top && (base = HoldKept(from)) < 0)
        from = from->parent;
    if (from == shared->top)
        base = shared->topFd;
    chain.clear();
    for (const Dir *d = dir; d != from; d = d->parent)
        chain.push_back(d);
    // The names below `from` resolved beneath it, following no link; a link that the walk
    // followed is followed again, alone. Open checks what this leads to.
    int fd = base;
    size_t i = chain.size();
    while (i > 0 && fd >= 0) {
        int next;
        if (chain[i - 1]->followed) {
            --i;
            // A link that the options follow; Open checks the directory this leads to.
            next = openat(fd, chain[i]->Name(), (i == 0 ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
        } else {
            rel.clear();
            for (; i > 0 && !chain[i - 1]->followed; --i) {
                if (!rel.empty())
                    rel += '/';
                rel.append(chain[i - 1]->Name(), chain[i - 1]->nameLen);
            }
            next = KLT_OpenBeneath(fd, rel.c_str(), (i == 0 ? O_RDONLY : O_PATH) | O_DIRECTORY);
        }
        int saved = errno;
        if (fd != base)
            close(fd);
        errno = saved;
        fd = next;
    }
    if (from != shared->top) {
        int saved = errno;
        DoneOpening(from);
        errno = saved;
    }
    return fd;
}

void KLT_ScanWalker::Worker::DoneOpening(Dir *parent)
{
    if (parent->toOpen.fetch_sub(1, std::memory_order_acq_rel) != 1 || !parent->parent)
        return; // the input's descriptor stays
    int fd = parent->fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        close(fd);
        walker->m_kept.fetch_sub(1, std::memory_order_relaxed);
    }
}

void KLT_ScanWalker::Worker::Release(Dir *dir)
{
    while (dir && dir->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Dir *parent = dir->parent;
        walker->m_sink->OnDirectoryDone(index, dir->context);
        Dir::Free(dir);
        dir = parent;
    }
}

void KLT_ScanWalker::Worker::Abandon(Dir *dir)
{
    if (dir->parent)
        DoneOpening(dir->parent);
    Release(dir);
}

void KLT_ScanWalker::Worker::Enter(Shared *shared, Dir *dir, int dirfd, const KLT_ScanEntry &e, bool followed)
{
    KLT_ScanSink *sink = walker->m_sink;
    const char *where = nullptr;
    if (shared->wantsPaths)
        where = PathOf(dir, e.name, e.nameLen).c_str();
    if (!walker->m_options.scanSystemDirs && dir == shared->top && shared->topIsRoot && IsSystemName(e.name, e.nameLen)) {
        excludedDirs.Add(1);
        sink->OnExcluded(index, dir->context, e, where ? where : PathOf(dir, e.name, e.nameLen).c_str());
        return;
    }
    if (where && sink->IsExcluded(index, where, path.size())) {
        excludedDirs.Add(1);
        sink->OnExcluded(index, dir->context, e, where);
        return;
    }
    // A followed link's target was marked seen before it was chosen to be entered. A directory
    // seen before under another name (a bind mount and its source) is not read again, but the
    // mounts below this name are not below the other: the way to them is walked.
    bool shadow = false;
    if (!followed && !shared->dirs.Insert(e.dev, e.ino)) {
        std::string at = PathOfDescriptor(dirfd);
        if (at.empty())
            return;
        if (at.size() > 1)
            at += '/';
        at.append(e.name, e.nameLen);
        bool below = false;
        ForEachMountBelow(MountPoints(shared), at, [&](std::string_view) { below = true; });
        if (!below)
            return;
        shadow = true;
    }
    void *context = sink->OnDirectory(index, dir->context, e);
    dirs.Add(1);
    if (!context)
        return;
    Dir *child = Dir::Make(dir, context, e, followed, shadow);
    if (!child) {
        Error(PathOf(dir, e.name, e.nameLen).c_str(), ENOMEM, "open");
        sink->OnDirectoryDone(index, context);
        return;
    }
    dir->refs.fetch_add(1, std::memory_order_relaxed);
    dir->toOpen.fetch_add(1, std::memory_order_relaxed);
    found.push_back(child);
}

void KLT_ScanWalker::Worker::ReadDirectory(Shared *shared, Dir *dir)
{
    CheckPause();
    if (walker->IsCanceled()) {
        Abandon(dir);
        return;
    }
    const KLT_ScanOptions &o = walker->m_options;
    KLT_ScanSink *sink = walker->m_sink;
    bool checkDot = false, replaced = false;
    int fd = Open(shared, dir, &checkDot, &replaced);
    if (fd < 0) {
        Error(PathOf(dir).c_str(), errno, replaced ? "replaced" : "open");
        Release(dir);
        return;
    }
    int error = dir->shadow ? ReadTowardMounts(shared, dir, fd, checkDot) : ReadEntries(shared, dir, fd, checkDot);
    if (error) {
        Error(PathOf(dir).c_str(), error, error == ESTALE ? "replaced" : "open");
        close(fd);
        Release(dir);
        return;
    }
    Flush(dir->context);
    // The descriptor stays while sub-directories wait to be opened from it, within the cap.
    bool keep = false;
    if (!found.empty() && dir != shared->top) {
        KLT_U32 now = walker->m_kept.fetch_add(1, std::memory_order_relaxed) + 1;
        keep = now <= walker->m_maxKept;
        if (keep) {
            KLT_U32 peak = walker->m_peakKept.load(std::memory_order_relaxed);
            while (now > peak && !walker->m_peakKept.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
            }
        } else {
            walker->m_kept.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    if (keep)
        dir->fd.store(fd, std::memory_order_release);
    else if (dir != shared->top)
        close(fd);
    sink->OnDirectoryRead(index, dir->context);
    dirsRead.Add(1);
    Release(dir);
    if (o.blockDelayMs)
        SleepMicroseconds(static_cast<KLT_U64>(o.blockDelayMs) * 1000);
}

int KLT_ScanWalker::Worker::ReadEntries(Shared *shared, Dir *dir, int fd, bool checkDot)
{
    const KLT_ScanOptions &o = walker->m_options;
    KLT_U32 seen = 0;
    // A directory read in more than one call may list again a name renamed inside it meanwhile
    // (file systems that give a new entry a later offset, such as tmpfs): a name is taken at
    // its first place only. The names come into the set (as 128-bit hashes, 16 bytes a name)
    // from the second read that returns entries on; the read before it is still in `other`.
    std::unique_ptr<KLT_FileIdSet> listed;
    auto first_listing = [&listed](const char *name) {
        const XXH128_hash_t h = XXH3_128bits(name, std::strlen(name));
        return listed->Insert(h.low64, h.high64) == 1;
    };
    bool first = true, check = false;
    long before = 0;
    for (;;) {
        if (!first)
            std::swap(buffer, other);
        long n = syscall(SYS_getdents64, fd, buffer.get(), kReadBufferSize);
        int readError = n < 0 ? errno : 0;
        if (checkDot) {
            checkDot = false;
            // "." says otherwise or is not there: the device and inode of the descriptor decide.
            int error = DotIs(buffer.get(), n, dir->ino) ? 0 : CheckSame(fd, dir->dev, dir->ino);
            if (error)
                return error;
        }
        if (n == 0)
            break;
        if (n < 0) {
            Error(PathOf(dir).c_str(), readError, "read");
            break;
        }
        if (!first && !check) {
            check = true;
            listed = std::make_unique<KLT_FileIdSet>();
            for (long off = 0; off < before;) {
                auto *d = reinterpret_cast<linux_dirent64 *>(other.get() + off);
                off += d->d_reclen;
                first_listing(d->d_name);
            }
        }
        first = false;
        before = n;
        for (long off = 0; off < n;) {
            auto *d = reinterpret_cast<linux_dirent64 *>(buffer.get() + off);
            off += d->d_reclen;
            const char *name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (check && !first_listing(name))
                continue;
            if ((++seen & 1023) == 0) {
                Flush(dir->context);
                CheckPause();
                if (walker->IsCanceled())
                    break;
            }
            KLT_U32 nameLen = static_cast<KLT_U32>(std::strlen(name));
            KLT_ScanEntry e;
            if (!Describe(shared, dir, fd, name, nameLen, 0, &e))
                continue;
            if (e.type == KLT_SCAN_LINK && o.followLinks) {
                KLT_ScanEntry target;
                struct statx probe;
                // A dangling link stays a link; only a described target replaces it. The link is
                // followed by its name on purpose (the options follow links), only to look.
                if (KLT_Statx(fd, name, AT_STATX_DONT_SYNC, STATX_TYPE, &probe) == 0 &&
                    Describe(shared, dir, fd, name, nameLen, 1, &target)) {
                    target.followed = 1;
                    if (target.type != KLT_SCAN_DIR) {
                        if (!o.mayFollow || MayFollow(fd, name, target))
                            e = target;
                    } else {
                        // The input's own directories are walked where they are, and a
                        // directory is walked once: otherwise the link stays a link.
                        // What the link leads to is judged only as the directory described.
                        // Followed on purpose; checked against the target described just before.
                        int t = openat(fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
                        int changed = t >= 0 ? CheckSame(t, target.dev, target.ino) : 0;
                        if (changed) {
                            close(t);
                            Error(PathOf(dir, name, nameLen).c_str(), changed, changed == ESTALE ? "replaced" : "open");
                            continue;
                        }
                        // Where the options limit the links followed, the target is asked about
                        // first; otherwise the link stays a link.
                        const bool may = t >= 0 && (!o.mayFollow || o.mayFollow(t));
                        if (t >= 0 && !may)
                            close(t);
                        bool inside = may && IsBelow(t, target.dev, target.ino, shared->topDev, shared->topIno);
                        if (may && !inside && shared->dirs.Insert(target.dev, target.ino)) {
                            Enter(shared, dir, fd, target, true);
                            continue;
                        }
                    }
                }
            }
            if (e.type == KLT_SCAN_DIR)
                Enter(shared, dir, fd, e, false);
            else
                Report(shared, dir, e);
        }
        // The names of the batch point into the buffer that the next read overwrites.
        Flush(dir->context);
        if (walker->IsCanceled())
            break;
    }
    return 0;
}

int KLT_ScanWalker::Worker::ReadTowardMounts(Shared *shared, Dir *dir, int fd, bool checkDot)
{
    int error = checkDot ? CheckSame(fd, dir->dev, dir->ino) : 0;
    if (error)
        return error;
    // The mount table names the way; what lies there is described beneath the descriptor.
    std::vector<std::string> names;
    std::string at = PathOfDescriptor(fd);
    if (!at.empty()) {
        ForEachMountBelow(MountPoints(shared), at, [&](std::string_view rest) {
            std::string name(rest.substr(0, rest.find('/')));
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        });
    }
    for (const std::string &name : names) {
        KLT_ScanEntry e;
        if (!Describe(shared, dir, fd, name.c_str(), static_cast<KLT_U32>(name.size()), 0, &e))
            continue;
        if (e.type == KLT_SCAN_DIR)
            Enter(shared, dir, fd, e, false);
        else if (e.statxAttributes & STATX_ATTR_MOUNT_ROOT)
            Report(shared, dir, e); // a file mounted on a file
    }
    Flush(dir->context);
    return 0;
}

void KLT_ScanWalker::Worker::Report(Shared *shared, Dir *dir, const KLT_ScanEntry &e)
{
    if (e.nlink > 1 && !walker->m_options.allLinks && !shared->links.Insert(e.dev, e.ino)) {
        skippedLinks.Add(1);
        if (!walker->m_options.laterNames)
            return;
        batch.push_back(e);
        batch.back().laterName = 1;
        if (batch.size() >= kBatchLimit)
            Flush(dir->context);
        return;
    }
    batch.push_back(e);
    if (batch.size() >= kBatchLimit)
        Flush(dir->context);
}

bool KLT_ScanWalker::Worker::MayFollow(int fd, const char *name, const KLT_ScanEntry &target)
{
    // Followed on purpose, to the target described just before.
    const int t = openat(fd, name, O_PATH | O_CLOEXEC);
    const bool may = t >= 0 && CheckSame(t, target.dev, target.ino) == 0 && walker->m_options.mayFollow(t);
    if (t >= 0)
        close(t);
    return may;
}

const std::vector<std::string> &KLT_ScanWalker::Worker::MountPoints(Shared *shared)
{
    std::call_once(shared->mountsRead, [shared] {
        std::vector<KLT_MountEntry> table;
        if (KLT_ReadMountTable(&table)) {
            for (KLT_MountEntry &m : table)
                shared->mountPoints.push_back(std::move(m.mountPoint));
        }
    });
    return shared->mountPoints;
}

std::string KLT_ScanErrorText(const char *operation, int error)
{
    const char *what = !std::strcmp(operation, "open") || !std::strcmp(operation, "replaced") ? "Cannot open directory"
                       : !std::strcmp(operation, "read")                                      ? "Cannot read directory"
                       : !std::strcmp(operation, "describe") ? "Cannot read file information"
                       : !std::strcmp(operation, "name")     ? "Path too long"
                       : !std::strcmp(operation, "input")    ? "Cannot read input"
                                                             : "Scan error";
    // The walker's own check found another directory under the name than the one it entered.
    const char *why = std::strcmp(operation, "replaced") ? std::strerror(error) : "Replaced during the scan";
    char text[300];
    std::snprintf(text, sizeof text, "%s - %s (ERR:%d)", what, why, error);
    return text;
}
