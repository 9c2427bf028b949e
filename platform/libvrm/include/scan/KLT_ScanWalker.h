// The parallel directory walker under the scan engine.
//
// A walk describes one input (a directory or a single file) on a pool of worker threads that
// share a stack of directories to read. Each directory is opened relative to its parent's
// descriptor (openat) and read with getdents64 into a large per-thread buffer; each entry is
// described with statx relative to the directory's descriptor, asking only for the fields the
// options need. The walk keeps names, never full paths, so a tree of any depth is walked: a
// path needs to fit no buffer. A directory's descriptor stays open while its sub-directories
// wait to be opened, up to a cap of kept descriptors; past the cap a sub-directory is opened
// beneath the nearest directory above it whose descriptor is kept, by the names between,
// where no symbolic link is followed but those the walk itself followed. Every directory
// opened is checked to be the one its parent described (device and inode), so that a name
// that leads elsewhere by the time it is opened never brings another tree into the walk; one
// opened from its parent without crossing a mount is on the parent's device, and the "." entry
// of its first read gives its inode, so the check usually costs no system call.
// Results go to a KLT_ScanSink in per-directory batches, from the worker
// threads; the names in a batch point into the worker's read buffer and are valid only during
// the call. Full paths are made only when the sink asks for them (exclusions) and for errors.
//
// Rules of the walk:
// - symbolic links are reported as links and not followed unless followLinks is set (and
//   mayFollow, where given, allows the link's target);
// - a directory already seen in this walk (same device and inode) is not read again, so bind
//   mounts and followed links cannot loop; where the mount table lists mounts below it (which
//   the name seen first does not show: a bind mount does not carry the mounts below its
//   source), it is entered only for the names on the way to them. Files and bytes are counted
//   once whichever name comes first; the directory count is not: when the bind mount is met
//   first, the directories on the way to those mounts are entered (and counted) under both
//   names, and the directories that the mounts cover, which only the bind mount shows, are
//   counted too;
// - a directory that is not the one described when it is opened (moved, replaced or relinked
//   meanwhile) is an error (ESTALE, operation "replaced"), and nothing is read in its place;
// - a file with several hard links is reported once; later names count as skipped links
//   (unless allLinks is set), and with laterNames set they are reported too, marked as later
//   names (counted as skipped links, not as files);
// - /proc, /sys, /dev and /run are not entered unless scanSystemDirs is set;
// - a directory or file that cannot be read or described is reported to OnError and counted,
//   and the walk goes on;
// - every directory entered ends with one OnDirectoryDone, once it and all below it are done
//   (read, failed or left by a cancel), sub-directories before their parent;
// - names are raw bytes.
#pragma once

#include "KLT_Types.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Entry types.
inline constexpr KLT_U8 KLT_SCAN_FILE = 0;  // regular file
inline constexpr KLT_U8 KLT_SCAN_DIR = 1;   // directory
inline constexpr KLT_U8 KLT_SCAN_LINK = 2;  // symbolic link, not followed
inline constexpr KLT_U8 KLT_SCAN_OTHER = 3; // FIFO, socket or device

// Longest input path, terminator included (paths below an input have no limit).
inline constexpr size_t KLT_SCAN_PATH_MAX = 4096;

// One entry as the walker found it.
struct KLT_ScanEntry
{
    const char *name = nullptr; // raw bytes, terminated; at the top of a walk the input's path
    KLT_U32 nameLen = 0;
    KLT_U8 type = KLT_SCAN_FILE;
    KLT_U8 followed = 0; // reached through a symbolic link that was followed
    KLT_U8 laterName = 0; // another name of a hard-linked file reported before in this walk
    KLT_U32 mode = 0;    // st_mode
    KLT_U32 nlink = 0;
    KLT_U32 uid = 0;
    KLT_U32 gid = 0;
    KLT_U64 size = 0;      // st_size
    KLT_U64 allocated = 0; // st_blocks * 512 (0 unless wantAllocated)
    KLT_U64 dev = 0;
    KLT_U64 ino = 0;
    KLT_U64 statxAttributes = 0; // stx_attributes (compressed, immutable, ...)
    KLT_U64 statxAttributesMask = 0; // stx_attributes_mask: those of them that were told
    KLT_AbsTime creationTime = 0; // birth time, else the modification time (0 unless wantTimes)
    KLT_AbsTime modificationTime = 0;
    KLT_AbsTime accessTime = 0;
    // The nanoseconds of the two times below their 100 ns steps (0-99), for what keeps them whole.
    KLT_U8 modificationNs = 0;
    KLT_U8 accessNs = 0;
};

// Receives the results of a walk. Every call may come from any worker thread at the same
// time; `worker` (0 .. threads-1) tells which, so a sink can keep per-thread state.
class KLT_ScanSink
{
public:
    virtual ~KLT_ScanSink() = default;
    // A directory to enter, found in `parent` (at the top of a walk: the input itself, named by
    // its path, with the parent given to Walk). Returns the context handed back with the
    // directory's entries; null to leave the directory unread (the sink counts why).
    virtual void *OnDirectory(unsigned worker, void *parent, const KLT_ScanEntry &dir) = 0;
    // Entries of a directory that are not entered: files, links, devices, FIFOs, sockets.
    virtual void OnEntries(unsigned worker, void *dir, const KLT_ScanEntry *entries, size_t count) = 0;
    // A directory has been read to its end (its sub-directories may still be pending).
    virtual void OnDirectoryRead(unsigned /*worker*/, void * /*dir*/) {}
    // The directory and everything below it are done; no other call names it afterwards.
    virtual void OnDirectoryDone(unsigned /*worker*/, void * /*dir*/) {}
    // 0 when IsExcluded never excludes anything: the walker then builds no full paths.
    virtual int HasExclusions() { return 1; }
    // 1 when the directory at this full path must not be entered (the walker then calls
    // OnExcluded). Called before OnDirectory.
    virtual int IsExcluded(unsigned /*worker*/, const char * /*path*/, size_t /*len*/) { return 0; }
    // A directory that is not entered: excluded by IsExcluded, or a system directory.
    virtual void OnExcluded(unsigned /*worker*/, void * /*parent*/, const KLT_ScanEntry & /*dir*/, const char * /*path*/) {}
    // Something could not be read or described; `operation` names the failed step: "input",
    // "open", "read", "describe", or "replaced" (a directory opened is not the one entered).
    virtual void OnError(unsigned worker, const char *path, int error, const char *operation) = 0;
};

// The process log's text for an error of the walker: what failed and why, as in
// "Cannot open directory - Replaced during the scan (ERR:116)".
std::string KLT_ScanErrorText(const char *operation, int error);

struct KLT_ScanOptions
{
    unsigned threads = 1;
    int followLinks = 0;
    int scanSystemDirs = 0; // enter /proc, /sys, /dev and /run
    int wantAllocated = 0;  // st_blocks
    int wantTimes = 0;      // birth, modification and access times
    int wantOwner = 0;      // uid and gid
    int allLinks = 0;       // report every name of a hard-linked file, not only the first
    int laterNames = 0;     // report the later names of a hard-linked file too, marked laterName
    KLT_U32 fileDelayUs = 0;  // pause per reported file, in microseconds
    KLT_U32 blockDelayMs = 0; // pause after each directory, in milliseconds
    // Descriptors kept open for directories whose sub-directories wait to be opened; 0 for a
    // share of the process's limit (at most 1024).
    KLT_U32 maxKeptDirs = 0;
    // Opens the input in place of its path, which then only names it: the walk describes and
    // reads what the descriptor returned holds (the walker closes it). -1 with errno refuses the
    // input.
    std::function<int(const char *input)> openInput;
    // Where followLinks is set: whether a link may be followed to its target, given open
    // (O_PATH) at the descriptor, which the target described is; a link it refuses stays a link.
    // Null: every link is followed.
    std::function<bool(int target)> mayFollow;
};

// Counters of a walk; each a snapshot summed over the workers.
struct KLT_ScanCounters
{
    KLT_U64 files = 0; // entries reported through OnEntries
    KLT_U64 dirs = 0;  // directories reported through OnDirectory
    KLT_U64 dirsRead = 0;
    KLT_U64 bytes = 0;     // sizes of reported files
    KLT_U64 allocated = 0; // allocated bytes of reported files
    KLT_U64 errors = 0;
    KLT_U64 skippedLinks = 0; // later names of hard-linked files
    KLT_U64 excludedDirs = 0;
    KLT_U64 reopenedDirs = 0; // opened from further up because the parent's descriptor was not kept
};

// Test seam: while reversed, every walker takes the sub-directories that one read finds in the
// reverse of the usual order, so that a test can walk one tree in two orders.
class KLT_ScanOrder
{
public:
    static void SetReversed(bool reversed);
    static bool IsReversed();
};

// Test seam: every walker's workers pass this gate after each batch of entries they report.
// While it is closed they wait there until it opens or their walk is canceled, so that a test
// can hold a scan at a known point. Open unless a test closes it.
class KLT_ScanGate
{
public:
    static void Close();
    static void Open();
    // Waits until at least `count` workers are held at the closed gate; 0 after the time-out.
    static int WaitHeld(unsigned count, KLT_U32 timeout_ms);
};

class KLT_ScanWalker
{
public:
    KLT_ScanWalker(const KLT_ScanOptions &options, KLT_ScanSink *sink);
    ~KLT_ScanWalker();
    KLT_ScanWalker(const KLT_ScanWalker &) = delete;
    KLT_ScanWalker &operator=(const KLT_ScanWalker &) = delete;

    // Walks one input on the worker threads and returns when it is done or canceled:
    // 1 when the input was walked (errors inside it are counted, not fatal), 0 when the input
    // itself cannot be described (reported to OnError) or the walk was canceled.
    int Walk(const char *path, void *parent);

    // Thread-safe controls: Pause holds every worker at its next check, Continue releases
    // them, Cancel makes a running or paused walk (and every later one) end soon.
    void Pause();
    void Continue();
    void Cancel();
    int IsPaused() const { return m_paused.load(std::memory_order_acquire) ? 1 : 0; }
    int IsCanceled() const { return m_canceled.load(std::memory_order_acquire) ? 1 : 0; }

    // Counters since construction, readable from any thread.
    KLT_ScanCounters GetCounters() const;
    // Directories read by one worker since construction.
    KLT_U64 GetDirsRead(unsigned worker) const;
    // The most descriptors kept at once (besides the input's and one per worker).
    KLT_U32 GetPeakKeptDirs() const { return m_peakKept.load(std::memory_order_relaxed); }

    const KLT_ScanOptions &GetOptions() const { return m_options; }

    struct Worker;
    struct Shared;
    struct Dir;

private:
    KLT_ScanOptions m_options;
    KLT_ScanSink *m_sink;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_canceled{false};
    std::mutex m_pauseLock; // guards the pause state and m_active
    std::condition_variable m_pauseWake;
    Shared *m_active = nullptr; // the running walk
    KLT_U32 m_maxKept = 0;
    std::atomic<KLT_U32> m_kept{0};
    std::atomic<KLT_U32> m_peakKept{0};

    friend struct Worker;
};
