// The parallel directory walker: a shared stack of directories, one read buffer per worker.
#include "KLT_ScanWalker.h"

#include "KLT_Time.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t kReadBufferSize = 256 * 1024;
constexpr unsigned kMaxThreads = 256;
constexpr unsigned kIdShards = 64;
constexpr size_t kBatchLimit = 512;

struct linux_dirent64
{
    KLT_U64 d_ino;
    KLT_I64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// A set of (device, inode) pairs that many threads insert into: shards under their own
// locks, each an open-addressing table (one allocation, no node per id, freed at once).
class FileIdSet
{
public:
    // 1 when the id was not there before.
    int Insert(KLT_U64 dev, KLT_U64 ino)
    {
        KLT_U64 h = Hash(dev, ino);
        Shard &s = m_shards[h % kIdShards];
        std::lock_guard<std::mutex> lock(s.lock);
        if (dev == kEmpty && ino == kEmpty) {
            // The pair that marks a free slot is kept apart.
            bool added = !s.hasEmptyKey;
            s.hasEmptyKey = true;
            return added ? 1 : 0;
        }
        if ((s.count + 1) * 4 > s.slots.size() * 3)
            Grow(s);
        size_t mask = s.slots.size() - 1;
        for (size_t i = (h / kIdShards) & mask;; i = (i + 1) & mask) {
            Slot &slot = s.slots[i];
            if (slot.dev == dev && slot.ino == ino)
                return 0;
            if (slot.dev == kEmpty && slot.ino == kEmpty) {
                slot.dev = dev;
                slot.ino = ino;
                ++s.count;
                return 1;
            }
        }
    }

private:
    static constexpr KLT_U64 kEmpty = ~0ull;
    static constexpr size_t kFirstSlots = 16;

    struct Slot
    {
        KLT_U64 dev = kEmpty;
        KLT_U64 ino = kEmpty;
    };
    struct alignas(64) Shard
    {
        std::mutex lock;
        std::vector<Slot> slots;
        size_t count = 0;
        bool hasEmptyKey = false;
    };

    static KLT_U64 Hash(KLT_U64 dev, KLT_U64 ino)
    {
        KLT_U64 h = ino * 0x9E3779B97F4A7C15ull ^ dev * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }

    static void Grow(Shard &s)
    {
        std::vector<Slot> old(s.slots.empty() ? kFirstSlots : s.slots.size() * 2);
        old.swap(s.slots);
        size_t mask = s.slots.size() - 1;
        for (const Slot &e : old) {
            if (e.dev == kEmpty && e.ino == kEmpty)
                continue;
            size_t i = (Hash(e.dev, e.ino) / kIdShards) & mask;
            while (!(s.slots[i].dev == kEmpty && s.slots[i].ino == kEmpty))
                i = (i + 1) & mask;
            s.slots[i] = e;
        }
    }

    Shard m_shards[kIdShards];
};

KLT_AbsTime ToAbsTime(const struct statx_timestamp &t)
{
    return KLT_AbsTimeFromUnix(t.tv_sec, t.tv_nsec);
}

bool IsSystemPath(const char *path, size_t len)
{
    static const char *const kSystem[] = {"/proc", "/sys", "/dev", "/run"};
    for (const char *s : kSystem) {
        size_t n = std::strlen(s);
        if (len == n && std::memcmp(path, s, n) == 0)
            return true;
    }
    return false;
}

// 1 when the resolved form of path is root or lies below it.
bool IsInside(const std::string &root, const char *path)
{
    char resolved[PATH_MAX];
    if (root.empty() || !realpath(path, resolved))
        return false;
    size_t n = root.size();
    if (n == 1)
        return true; // everything is below "/"
    return std::strncmp(resolved, root.c_str(), n) == 0 && (resolved[n] == 0 || resolved[n] == '/');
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

// A counter written by one thread and read by any.
struct OwnedCounter
{
    std::atomic<KLT_U64> value{0};
    void Add(KLT_U64 n) { value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    KLT_U64 Get() const { return value.load(std::memory_order_relaxed); }
};

} // namespace

struct KLT_ScanWalker::Shared
{
    struct Job
    {
        std::string path;
        void *context;
        bool followed;
    };

    std::mutex lock;
    std::condition_variable wake;
    std::vector<Job> stack;
    unsigned idle = 0;
    unsigned threads = 1;
    bool done = false;
    FileIdSet dirs;  // directories seen in this walk
    FileIdSet links; // hard-linked files seen in this walk
    std::string rootReal; // the input's resolved path (for followed links)
};

struct alignas(64) KLT_ScanWalker::Worker
{
    Worker(KLT_ScanWalker *owner, unsigned index) : walker(owner), index(index), buffer(new char[kReadBufferSize]) {}

    void Run(Shared *shared);
    void ReadDirectory(Shared *shared, Shared::Job &job);
    // Describes the entry `name` of the open directory; 0 when it failed (reported).
    int Describe(int dirfd, const char *name, KLT_U32 nameLen, int follow, KLT_ScanEntry *entry);
    void Flush(void *context);
    void Error(const char *path, int error, const char *operation);
    void CheckPause();

    KLT_ScanWalker *walker;
    unsigned index;
    std::unique_ptr<char[]> buffer;
    char path[KLT_SCAN_PATH_MAX];
    std::vector<KLT_ScanEntry> batch;
    std::vector<Shared::Job> found;

    OwnedCounter files, dirs, dirsRead, bytes, allocated, errors, skippedLinks, excludedDirs;
};

KLT_ScanWalker::KLT_ScanWalker(const KLT_ScanOptions &options, KLT_ScanSink *sink) : m_options(options), m_sink(sink)
{
    if (m_options.threads == 0)
        m_options.threads = 1;
    if (m_options.threads > kMaxThreads)
        m_options.threads = kMaxThreads;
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
        if (m_active) {
            std::lock_guard<std::mutex> walk_lock(m_active->lock);
            m_active->wake.notify_all();
        }
    }
    m_pauseWake.notify_all();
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
    // The input is what its path names: a link given as the input is followed.
    KLT_ScanEntry top;
    if (!first->Describe(AT_FDCWD, input, static_cast<KLT_U32>(len), 1, &top))
        return 0;
    if (top.type != KLT_SCAN_DIR) {
        first->batch.push_back(top);
        first->Flush(parent);
        return 1;
    }
    Shared shared;
    shared.threads = m_options.threads;
    if (m_options.followLinks) {
        char resolved[PATH_MAX];
        if (realpath(input, resolved))
            shared.rootReal = resolved;
    }
    shared.dirs.Insert(top.dev, top.ino);
    void *context = m_sink->OnDirectory(0, parent, top);
    first->dirs.Add(1);
    if (!context)
        return 1;
    shared.stack.push_back({std::string(input, len), context, true});
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_active = &shared;
    }
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < m_options.threads; ++i)
        threads.emplace_back([this, i, &shared] { m_workers[i]->Run(&shared); });
    first->Run(&shared);
    for (auto &t : threads)
        t.join();
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_active = nullptr;
    }
    return IsCanceled() ? 0 : 1;
}

void KLT_ScanWalker::Worker::Run(Shared *shared)
{
    std::unique_lock<std::mutex> lock(shared->lock);
    for (;;) {
        if (shared->done)
            return;
        if (walker->IsCanceled()) {
            shared->done = true;
            shared->wake.notify_all();
            return;
        }
        if (shared->stack.empty()) {
            if (++shared->idle == shared->threads) {
                shared->done = true;
                shared->wake.notify_all();
                return;
            }
            shared->wake.wait(lock, [&] { return shared->done || !shared->stack.empty() || walker->IsCanceled(); });
            --shared->idle;
            continue;
        }
        Shared::Job job = std::move(shared->stack.back());
        shared->stack.pop_back();
        lock.unlock();
        ReadDirectory(shared, job);
        lock.lock();
        if (!found.empty()) {
            size_t n = found.size();
            for (auto &j : found)
                shared->stack.push_back(std::move(j));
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

void KLT_ScanWalker::Worker::Error(const char *where, int error, const char *operation)
{
    errors.Add(1);
    walker->m_sink->OnError(index, where, error, operation);
}

void KLT_ScanWalker::Worker::Flush(void *context)
{
    if (batch.empty())
        return;
    KLT_U64 b = 0, a = 0;
    for (const KLT_ScanEntry &e : batch) {
        b += e.size;
        a += e.allocated;
    }
    walker->m_sink->OnEntries(index, context, batch.data(), batch.size());
    files.Add(batch.size());
    bytes.Add(b);
    allocated.Add(a);
    if (walker->m_options.fileDelayUs)
        SleepMicroseconds(static_cast<KLT_U64>(walker->m_options.fileDelayUs) * batch.size());
    batch.clear();
}

int KLT_ScanWalker::Worker::Describe(int dirfd, const char *name, KLT_U32 nameLen, int follow, KLT_ScanEntry *e)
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
    int flags = AT_STATX_DONT_SYNC | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(dirfd, name, flags, mask, &stx) != 0) {
        int err = errno;
        if (dirfd == AT_FDCWD) {
            Error(name, err, "describe");
        } else {
            // The caller left the directory path followed by "/" in the path buffer.
            size_t base = std::strlen(path);
            if (base + nameLen < KLT_SCAN_PATH_MAX) {
                std::memcpy(path + base, name, nameLen + 1);
                Error(path, err, "describe");
                path[base] = 0;
            } else {
                Error(path, err, "describe");
            }
        }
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
    if (o.wantTimes) {
        e->modificationTime = ToAbsTime(stx.stx_mtime);
        e->accessTime = ToAbsTime(stx.stx_atime);
        e->creationTime = (stx.stx_mask & STATX_BTIME) ? ToAbsTime(stx.stx_btime) : e->modificationTime;
    } else {
        e->modificationTime = e->accessTime = e->creationTime = 0;
    }
    return 1;
}

void KLT_ScanWalker::Worker::ReadDirectory(Shared *shared, Shared::Job &job)
{
    CheckPause();
    if (walker->IsCanceled())
        return;
    const KLT_ScanOptions &o = walker->m_options;
    KLT_ScanSink *sink = walker->m_sink;
    int fd = openat(AT_FDCWD, job.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (job.followed ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        Error(job.path.c_str(), errno, "open");
        return;
    }
    // path = "<dir>/" ("/" alone at the file-system root).
    size_t base = job.path.size();
    std::memcpy(path, job.path.data(), base);
    if (!(base == 1 && path[0] == '/'))
        path[base++] = '/';
    path[base] = 0;

    KLT_U32 seen = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer.get(), kReadBufferSize);
        if (n == 0)
            break;
        if (n < 0) {
            Error(job.path.c_str(), errno, "read");
            break;
        }
        for (long off = 0; off < n;) {
            auto *d = reinterpret_cast<linux_dirent64 *>(buffer.get() + off);
            off += d->d_reclen;
            const char *name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if ((++seen & 1023) == 0) {
                Flush(job.context);
                CheckPause();
                if (walker->IsCanceled())
                    break;
            }
            KLT_U32 nameLen = static_cast<KLT_U32>(std::strlen(name));
            if (base + nameLen >= KLT_SCAN_PATH_MAX) {
                Error(job.path.c_str(), ENAMETOOLONG, "name");
                continue;
            }
            KLT_ScanEntry e;
            if (!Describe(fd, name, nameLen, 0, &e))
                continue;
            if (e.type == KLT_SCAN_LINK && o.followLinks) {
                KLT_ScanEntry target;
                struct statx probe;
                // A dangling link stays a link; only a described target replaces it.
                if (statx(fd, name, AT_STATX_DONT_SYNC, STATX_TYPE, &probe) == 0 && Describe(fd, name, nameLen, 1, &target)) {
                    target.followed = 1;
                    std::memcpy(path + base, name, nameLen + 1);
                    if (target.type != KLT_SCAN_DIR) {
                        e = target;
                    } else if (IsInside(shared->rootReal, path) || !shared->dirs.Insert(target.dev, target.ino)) {
                        // The input's own directories are walked where they are, and a
                        // directory is walked once: the link stays a link.
                    } else {
                        if (!o.scanSystemDirs && IsSystemPath(path, base + nameLen)) {
                            excludedDirs.Add(1);
                            sink->OnExcluded(index, job.context, target, path);
                        } else if (sink->IsExcluded(index, path, base + nameLen)) {
                            excludedDirs.Add(1);
                            sink->OnExcluded(index, job.context, target, path);
                        } else {
                            void *context = sink->OnDirectory(index, job.context, target);
                            dirs.Add(1);
                            if (context)
                                found.push_back({std::string(path, base + nameLen), context, true});
                        }
                        path[base] = 0;
                        continue;
                    }
                    path[base] = 0;
                }
            }
            if (e.type == KLT_SCAN_DIR) {
                std::memcpy(path + base, name, nameLen + 1);
                size_t len = base + nameLen;
                if (!o.scanSystemDirs && IsSystemPath(path, len)) {
                    excludedDirs.Add(1);
                    sink->OnExcluded(index, job.context, e, path);
                } else if (sink->IsExcluded(index, path, len)) {
                    excludedDirs.Add(1);
                    sink->OnExcluded(index, job.context, e, path);
                } else if (shared->dirs.Insert(e.dev, e.ino)) {
                    void *context = sink->OnDirectory(index, job.context, e);
                    dirs.Add(1);
                    if (context)
                        found.push_back({std::string(path, len), context, false});
                }
                path[base] = 0;
                continue;
            }
            if (e.nlink > 1 && !o.allLinks && !shared->links.Insert(e.dev, e.ino)) {
                skippedLinks.Add(1);
                continue;
            }
            batch.push_back(e);
            if (batch.size() >= kBatchLimit)
                Flush(job.context);
        }
        // The names of the batch point into the buffer that the next read overwrites.
        Flush(job.context);
        if (walker->IsCanceled())
            break;
    }
    close(fd);
    Flush(job.context);
    sink->OnDirectoryRead(index, job.context);
    dirsRead.Add(1);
    if (o.blockDelayMs)
        SleepMicroseconds(static_cast<KLT_U64>(o.blockDelayMs) * 1000);
}
