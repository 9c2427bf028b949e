#include "KLT_DelManager.h"

#include "KLT_Format.h"
#include "KLT_MountTable.h"
#include "KLT_Report.h"
#include "KLT_SearchRule.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <system_error>
#include <thread>
#include <vector>

KLT_DelManager::KLT_DelManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_FileOpManager(config, config_user, params), m_command(config_user)
{
    m_source = "KLT_DelManager";
    SetTotalStatusRows();
}

KLT_DelManager::~KLT_DelManager() { StopProcess(1); }

int KLT_DelManager::Init(KLT_DelCommand *command)
{
    if (!TakeCommand(command, &m_command))
        return 0;
    SetAllLinks(1, 1);
    SetRunOptions(m_command.GetStreamCount(), m_command.GetMaxScanThreads(), m_command.GetFileDelay(),
                  m_command.GetBlockDelay());
    return 1;
}

int KLT_DelManager::IsTrashWhole() const
{
    auto &cmd = const_cast<KLT_DelCommand &>(m_command);
    return IsWholeSelection() && cmd.GetDeleteKind() == 0 && !cmd.GetWipe();
}

void KLT_DelManager::BuildRunningText(char *text, size_t size)
{
    char space[260];
    KLT_FormatSize(GetTotalSpace(), space, sizeof space);
    std::snprintf(text, size, "Total: %s, Files: %ld, Perf: %.2f MB/sec", space, static_cast<long>(GetTotalFiles()),
                  GetMBPerSec());
}

int KLT_DelManager::GetStatusValue(KLT_U32 index, char *value)
{
    switch (index) {
    case 0: KLT_FopCount(GetTotalDirs(), value); return 1;
    case 1: KLT_FopCount(GetTotalFiles(), value); return 1;
    case 2: KLT_FopSize(GetTotalSpace(), value); return 1;
    case 3: KLT_FopTime(GetProcessTime(), value); return 1;
    case 4: std::snprintf(value, 260, "%.0f Files/Sec", GetFilesPerSec()); return 1;
    case 5: KLT_FopCount(m_processLog.GetErrorCount(), value); return 1;
    default: return KLT_FopNoRow(nullptr, value);
    }
}

int KLT_DelManager::BuildProgressString(char *buffer, KLT_U32 length)
{
    return KLT_FopProgressLine(buffer, length, "Deleted", GetTotalFiles(), GetTotalSpace());
}

int KLT_DelManager::PrepareRun()
{
    m_totalDirs = 0;
    m_totalFiles = 0;
    m_totalSpace = 0;
    m_completedTasks = 0;
    m_errors = 0;
    m_inputTally.reset(new InputTally[GetInputCount()]);
    m_mountsKnown = IsTrashWhole() && KLT_ReadMountTable(&m_mounts);
    return 1;
}

int KLT_DelManager::TakeWholeInput(KLT_U32 input) { return IsTrashWhole() && GetInputKind(input) != 0; }

void KLT_DelManager::OnMountPoint(KLT_U32 input, const char *path)
{
    if (IsTrashWhole())
        m_inputTally[input].mount.store(1, std::memory_order_relaxed); // the input is refused
    else
        KLT_FileOpManager::OnMountPoint(input, path);
}

int KLT_DelManager::Wipe(const KLT_FileOpTask *task, int dirfd, const char *name, const char *path, KLT_U64 *freed)
{
    // The file is looked at before it is opened for writing (which may already change it, as a
    // copy-up does), and then opened for writing through that very descriptor.
    int pfd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (pfd < 0 || fstat(pfd, &st) != 0) {
        int e = errno;
        if (pfd >= 0)
            close(pfd);
        errno = e;
        return 0;
    }
    if (!IsWalkedFile(*task, st) || !S_ISREG(st.st_mode)) {
        // Another file by now (replaced, or another file system mounted over it): not this
        // run's to overwrite.
        close(pfd);
        LogText(path, "The file was replaced after it was found; it is left alone");
        return -1;
    }
    if (!CheckSeenTask(*task, st)) { // no longer what the analysis saw: logged
        close(pfd);
        return -1;
    }
    // Wiping would destroy the data of the file's other names, or would not reach it: an
    // overlay writes a copy into its upper layer while the lower layer keeps the data. Told
    // before the file is opened for writing, which on an overlay makes that copy.
    struct statfs fs;
    const char *unwiped = st.st_nlink > 1 ? "The file has other hard links: removed without wiping"
                          : fstatfs(pfd, &fs) == 0 && fs.f_type == OVERLAYFS_SUPER_MAGIC
                              ? "The file lies on an overlay, whose lower layer keeps its data: removed without wiping"
                              : nullptr;
    if (unwiped) {
        close(pfd);
        LogText(path, unwiped);
        if (unlinkat(dirfd, name, 0) != 0)
            return 0;
        *freed = TakeName(st, task->GetSize());
        return 2;
    }
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", pfd);
    int fd = open(proc, O_WRONLY | O_CLOEXEC);
    int openError = errno;
    close(pfd);
    if (fd < 0) {
        errno = openError;
        return 0;
    }
    auto failed = [fd](int e) {
        close(fd);
        errno = e;
        return 0;
    };
    // Only the data extents: a hole holds nothing to wipe, and writing it would allocate it.
    std::vector<std::pair<off_t, off_t>> extents;
    for (off_t at = 0; at < st.st_size;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // a hole to the end
        if (data < 0) {
            extents.assign(1, {0, st.st_size}); // no extent map: the whole file
            break;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > st.st_size)
            hole = st.st_size;
        if (hole > data)
            extents.emplace_back(data, hole);
        at = hole;
    }
    KLT_U32 passes = m_command.GetWipeMode() ? m_command.GetWipeMode() : 1;
    if (passes > 35)
        passes = 35;
    std::vector<unsigned char> buf(1u << 20);
    KLT_U64 done = 0;
    for (KLT_U32 pass = 0; pass < passes; ++pass) {
        if (pass % 3 == 1) {
            std::memset(buf.data(), 0xFF, buf.size());
        } else if (pass % 3 == 2) {
            for (size_t at = 0; at < buf.size();) {
                ssize_t n = getrandom(buf.data() + at, buf.size() - at, 0);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
        } else {
            std::memset(buf.data(), 0, buf.size());
        }
        for (const auto &extent : extents) {
            for (off_t at = extent.first; at < extent.second;) {
                if (!CheckPause())
                    return failed(ECANCELED);
                size_t n = static_cast<size_t>(std::min<off_t>(extent.second - at, static_cast<off_t>(buf.size())));
                ssize_t w = pwrite(fd, buf.data(), n, at);
                if (w <= 0)
                    return failed(w < 0 ? errno : EIO);
                at += w;
                done += static_cast<KLT_U64>(w);
                OnBlock(task, done);
            }
        }
        if (fdatasync(fd) != 0)
            return failed(errno);
    }
    ftruncate(fd, 0);
    fsync(fd);
    close(fd);
    // Only the file wiped goes: one saved in its name meanwhile (renamed over it) stays.
    std::string kept;
    const int removed = KLT_RemoveEntryIfSame(dirfd, name, st, &kept, 1);
    LogNameTaken(path, name, kept);
    if (removed == KLT_ENTRY_CHANGED) {
        LogText(path, "The file was replaced after it was found; it is left alone");
        return -1;
    }
    if (removed != KLT_ENTRY_REMOVED)
        return 0;
    *freed = TakeName(st, task->GetSize());
    return 1;
}

int KLT_DelManager::RemoveEntry(const KLT_FileOpTask *task, int dirfd, const char *name, const char *path,
                                std::string *why, KLT_U64 *freed)
{
    *freed = 0;
    if (m_command.GetWipe() && task->kind == KLT_FOP_FILE) // a regular file as the walk found it
        return Wipe(task, dirfd, name, path, freed);
    // Only the entry the walk found: another one at its name by now (a link to a file outside
    // the selection, a symbolic link) is not this run's.
    struct stat walked = {};
    walked.st_dev = makedev(static_cast<unsigned>(task->dev >> 32), static_cast<unsigned>(task->dev & 0xFFFFFFFFu));
    walked.st_ino = static_cast<ino_t>(task->ino);
    walked.st_mode = static_cast<mode_t>(task->mode); // its kind too: a freed inode number may come back at once
    int rc;
    if (m_command.GetDeleteKind() == 0 && !m_command.GetWipe()) { // the path recorded in full, however deep
        KLT_Trash::Entry e;
        e.dirfd = dirfd;
        e.name = name;
        e.path = task->GetWholeFullName();
        e.expected = true;
        e.expect = walked;
        e.seen = task->dir ? nullptr : GetSeenInput(task->input); // an input itself: as the analysis saw it
        std::string kept;
        rc = m_trash.Reserve(&e, why, true) && m_trash.Commit(&e, why, &kept);
        LogNameTaken(path, name, kept);
        if (!rc && e.changed) {
            OnChangedInput(task->input); // logged
            return -1;
        }
        if (rc) // what it was right before it went in
            *freed = TakeName(e.st, task->GetSize());
    } else {
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return 0;
        if (!KLT_Trash::IsSameEntry(st, walked))
            rc = (errno = ESTALE, 0);
        else if (!CheckSeenTask(*task, st))
            return -1; // no longer what the analysis saw: logged
        else if ((rc = unlinkat(dirfd, name, 0) == 0)) // its link count right before tells whether the file goes
            *freed = TakeName(st, task->GetSize());
    }
    if (!rc && errno == ESTALE) {
        LogReplaced(path, false, why ? *why : std::string());
        return -1;
    }
    return rc;
}

void KLT_DelManager::LogReplaced(const char *path, bool dir, const std::string &why)
{
    const std::string text = dir ? "The selected directory was moved or replaced during the run"
                                 : "The file was replaced after it was found";
    LogText(path, (text + (why.empty() ? "; it is left alone" : "; " + why)).c_str());
}

void KLT_DelManager::ProcessFile(unsigned worker, KLT_FileOpTask *task)
{
    const char *path = task->GetFullName();
    if (IsTrashWhole())
        return; // the input goes to the trash as one entry at the end, counted once it is there
    const char *name = nullptr;
    int dirfd = OpenTaskDir(worker, task, &name);
    if (dirfd < 0) {
        LogFailure(path, "Cannot open the directory", errno);
        return;
    }
    std::string why;
    KLT_U64 freed = 0;
    int rc = RemoveEntry(task, dirfd, name, path, &why, &freed);
    if (rc < 0) // left alone, logged
        return;
    if (rc) {
        AddCounters(1, 1, freed);
        return;
    }
    int e = errno;
    if (e == ECANCELED && IsStopping())
        return;
    if (!why.empty())
        LogText(path, ("Cannot move to the trash - " + why).c_str());
    else
        LogFailure(path, m_command.GetDeleteKind() == 0 && !m_command.GetWipe() ? "Cannot move to the trash" : "Cannot delete", e);
}

int KLT_DelManager::MountedBelow(int parent, const char *name, KLT_U32 input, struct stat *st)
{
    if (fstatat(parent, name, st, AT_SYMLINK_NOFOLLOW) != 0 || !IsInput(input, *st))
        return -1;
    if (!S_ISDIR(st->st_mode))
        return 0;
    int fd = openat(parent, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    struct stat own;
    if (fd < 0 || fstat(fd, &own) != 0 || own.st_dev != st->st_dev || own.st_ino != st->st_ino) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Mounts made since the walk began (the walk met those before); a table or path that cannot
    // be read tells of no mount: one is then taken to be there.
    int below = KLT_HasMountBelow(fd, m_mountsKnown ? &m_mounts : nullptr);
    close(fd);
    return below != 0 ? 1 : 0;
}

KLT_U32 KLT_DelManager::TrashWholeInputs()
{
    // In batches: the info files of a batch's inputs are written and made durable together,
    // then the inputs are renamed in one by one (KLT_Trash::Reserve, MakeDurable, Commit). Three
    // batches go at once: while this thread renames the inputs of one in, the infos of the next
    // are made durable on another thread and those of the one after it written on a third, so
    // that the renames, the writing into info/ and the file system's sync do not wait for each
    // other. A batch keeps the directories that hold its inputs open, one each (by the path that
    // names it), and ends at kBatch inputs or kBatchDirs directories; under a low limit of open
    // files, the three batches' directories together take at most 3/8 of it.
    constexpr size_t kBatch = 4096, kBatchDirs = 128;
    size_t batchDirs = kBatchDirs;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        batchDirs = std::clamp<size_t>(static_cast<size_t>(files.rlim_cur / 8), 1, kBatchDirs);
    static constexpr size_t kInfoWriters = 4, kPerInfoWriter = 256;
    struct Pending
    {
        KLT_U32 input = 0;
        KLT_Trash::Entry entry;
        int reserved = 0;
        bool held = false; // not reserved: the run was stopped first
        int error = 0; // why it could not be reserved
        std::string why;
    };
    struct Batch
    {
        std::vector<Pending> items;
        InputDirs held;
    };
    std::vector<char> moved(GetInputCount(), 0);
    Batch batches[3];
    // Another entry at the input's name by now: told of a file as of a file.
    auto replaced = [&](KLT_U32 i, const std::string &why = std::string()) { LogReplaced(GetInputPath(i), GetInputKind(i) == 0, why); };
    auto failed = [&](KLT_U32 i, int error, const std::string &why, bool changed) {
        if (changed)
            OnChangedInput(i); // no longer what the analysis saw: logged
        else if (error == ESTALE)
            replaced(i, why);
        else if (!why.empty())
            LogText(GetInputPath(i), ("Cannot move to the trash - " + why).c_str());
        else
            LogFailure(GetInputPath(i), "Cannot move to the trash", error);
    };
    bool stopped = false;
    KLT_U32 i = 0;
    // The next inputs, reached and looked at, into b.
    auto gather = [&](Batch &b) {
        for (; i < GetInputCount() && b.items.size() < kBatch && b.held.Count() < batchDirs; ++i) {
            if (IsInputGone(i))
                continue; // logged when it was found gone
            if (IsStopping()) {
                stopped = true;
                break;
            }
            const InputTally &t = m_inputTally[i];
            // A rename would carry a mounted file system into the trash: one the walk met, or
            // one it could not see.
            if (t.mount.load(std::memory_order_relaxed)) {
                LogText(GetInputPath(i), "Cannot move to the trash - another file system is mounted inside the directory");
                continue;
            }
            if (!IsInputReadInFull(i)) {
                LogText(GetInputPath(i), "Cannot move to the trash - the walk could not read all of it; it is left alone");
                continue;
            }
            const std::string name = GetInputName(i);
            struct stat input, dir;
            const bool taken = TakeWholeInput(i); // not walked: reached here first, and counted
            const int pfd = ReachInputIn(i, b.held, &input, taken, &dir);
            if (pfd < 0) {
                if (!IsInputGone(i)) // else logged when it was found gone
                    LogFailure(GetInputPath(i), "Cannot move to the trash", errno);
                continue;
            }
            if (taken) { // its space counts once it is in the trash, where it took the file's last name
                m_inputTally[i].files.store(1, std::memory_order_relaxed);
                m_inputTally[i].file = input;
            }
            // A directory looked at again right before the rename: a mount made below it since the walk.
            const int below = S_ISDIR(input.st_mode) ? MountedBelow(pfd, name.c_str(), i, &input) : 0;
            if (below) {
                if (below < 0)
                    replaced(i);
                else
                    LogText(GetInputPath(i), "Cannot move to the trash - another file system is mounted inside the directory");
                continue;
            }
            b.items.emplace_back();
            b.items.back().input = i;
            KLT_Trash::Entry &e = b.items.back().entry;
            e.dirfd = pfd;
            e.name = name;
            e.path = GetInputPath(i);
            e.expected = true;
            e.expect = input;
            e.looked = true; // the entry and its directory, just now
            e.st = input;
            e.dirDev = static_cast<KLT_U64>(dir.st_dev);
            e.seen = GetSeenInput(i);
            // A directory once more right before the rename (the trash may have been made and
            // the entry's record written since), and where it is once renamed: a mount made in
            // between goes back with it.
            if (S_ISDIR(input.st_mode))
                e.ready = [this, i](int dirfd, const char *at, int moved, std::string *reason) {
                    struct stat now;
                    const int late = MountedBelow(dirfd, at, i, &now);
                    if (late < 0 && !moved) {
                        errno = ESTALE;
                        return 0;
                    }
                    if (late > 0) {
                        *reason = "another file system is mounted inside the directory";
                        errno = EBUSY;
                        return 0;
                    }
                    return 1;
                };
        }
    };
    // The infos of b written, by several threads where it holds many (making a file in info/
    // waits for that directory, writing it does not); a pause holds the writers as it holds the
    // moves, and a stop ends them. Runs on a thread of its own: KLT_Trash and the pause only.
    auto write = [this](Batch &b) {
        const size_t writers = std::min(kInfoWriters, (b.items.size() + kPerInfoWriter - 1) / kPerInfoWriter);
        auto writeEvery = [&b, writers, this](size_t first) {
            for (size_t k = first; k < b.items.size(); k += writers) {
                Pending &p = b.items[k];
                if (!CheckPause()) { // held by a pause; a stop leaves the rest unwritten
                    p.held = true;
                    continue;
                }
                p.reserved = m_trash.Reserve(&p.entry, &p.why);
                p.error = p.reserved ? 0 : errno;
            }
        };
        std::vector<std::thread> others;
        size_t first = 1;
        try {
            for (; first < writers; ++first)
                others.emplace_back(writeEvery, first);
        } catch (const std::system_error &) {
        }
        for (size_t k = first; k < writers; ++k)
            writeEvery(k); // the threads not to be had
        writeEvery(0);
        for (std::thread &t : others)
            t.join();
    };
    // The infos of b, written, made durable together. Runs on a thread of its own.
    auto durable = [this](Batch &b) {
        std::vector<KLT_Trash::Entry *> entries;
        entries.reserve(b.items.size());
        for (Pending &p : b.items)
            entries.push_back(&p.entry);
        if (!IsStopping()) // else none of them goes
            m_trash.MakeDurable(entries);
    };
    auto commit = [&](Batch &b) {
        for (Pending &p : b.items) {
            const KLT_U32 in = p.input;
            if (p.held) {
                stopped = true;
                continue;
            }
            if (!p.reserved) {
                failed(in, p.error, p.why, p.entry.changed);
                continue;
            }
            if (stopped || !CheckFinishStep(GetInputPath(in))) {
                stopped = true; // the rest stays where it is
                m_trash.Release(&p.entry);
                continue;
            }
            std::string why, kept;
            const int committed = m_trash.Commit(&p.entry, &why, &kept);
            const int error = errno;
            for (const auto &[path, text] : p.entry.notKept) // rebuilt entry by entry
                LogText(path.c_str(), text.c_str());
            if (!committed) {
                failed(in, error, why, p.entry.changed);
                continue;
            }
            moved[in] = 1;
            LogNameTaken(GetInputPath(in), p.entry.name.c_str(), kept);
            InputTally &t = m_inputTally[in];
            if (S_ISDIR(p.entry.st.st_mode)) {
                // What went with a directory is what it holds in the trash: others may have taken
                // entries out of it, or put some in, since the walk.
                KLT_U32 files = 0;
                KLT_U64 space = 0;
                const int fd = KLT_Trash::OpenCommitted(p.entry);
                if (fd >= 0) {
                    CountTree(fd, GetInputPath(in), &files, &space);
                    close(fd);
                } else {
                    KLT_REPORT(KLT_LOG_INFO, "KLT_DelManager: cannot count what went to the trash (ERR:%d) - %s", errno,
                               GetInputPath(in));
                }
                t.files.store(files, std::memory_order_relaxed);
                t.space.store(space, std::memory_order_relaxed);
            } else {
                t.space.store(TakeName(t.file, static_cast<KLT_U64>(t.file.st_size)), std::memory_order_relaxed);
            }
            AddCounters(1, t.files.load(std::memory_order_relaxed), t.space.load(std::memory_order_relaxed));
        }
        b.items.clear();
        b.held.Clear();
    };
    // A stage on a thread of its own; where none is to be had, it runs here after the moves.
    auto start = [](const auto &stage, Batch &b) {
        std::thread t;
        try {
            if (!b.items.empty())
                t = std::thread(stage, std::ref(b));
        } catch (const std::system_error &) {
        }
        return t;
    };
    // Stage k: the batch gathered now is written, the one written at k - 1 made durable, and the
    // one made durable at k - 1 moved in.
    for (size_t k = 0;; ++k) {
        Batch &writing = batches[k % 3], &syncing = batches[(k + 2) % 3], &moving = batches[(k + 1) % 3];
        if (!stopped)
            gather(writing);
        if (writing.items.empty() && syncing.items.empty() && moving.items.empty())
            break;
        std::thread writer = start(write, writing), syncer = start(durable, syncing);
        commit(moving);
        if (writer.joinable())
            writer.join();
        else if (!writing.items.empty())
            write(writing);
        if (syncer.joinable())
            syncer.join();
        else if (!syncing.items.empty())
            durable(syncing);
    }
    m_trash.EndBatch();
    KLT_U32 dirs = 0;
    for (const auto &d : GetDirs())
        dirs += moved[d.input];
    return dirs;
}

KLT_U32 KLT_DelManager::FinishRun(KLT_U32 status)
{
    const bool whole = IsWholeSelection();
    if (status == 17 || status == 24)
        return status;
    if (IsTrashWhole()) {
        SetTotalDirs(TrashWholeInputs());
        return status;
    }
    if (!whole && !m_command.GetDeleteEmptyDirs())
        return status;
    // Directories, deepest first; one that is not empty (files kept) stays.
    SetTotalDirs(RemoveWalkDirs(0, whole));
    return status;
}
