// Connects network disks through GVFS ("gio mount <location>") on a thread of its own.
//
//   KLT_NetDiskManager manager; manager.StartProcess(1); manager.ConnectDisk(&disk);
//   ... poll disk.GetProgressObj()->GetProcessStatus() while it is 11 (1 connected, 0 failed) ...
//   manager.StopAll();
//
// The location is a URI ("smb://server/share", "sftp://host/path", ...) or a UNC-style name
// ("\\server\share" or "//server/share", taken as smb). With a custom log-in the user name and
// the password go to gio on its standard input, never in an argument or a log; without one
// the mount is anonymous. gio is looked up on PATH.
#pragma once

#include "KLT_NetDisk.h"
#include "KLT_Types.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

class KLT_NetDiskManager
{
public:
    KLT_NetDiskManager() = default;
    ~KLT_NetDiskManager();
    KLT_NetDiskManager(const KLT_NetDiskManager &) = delete;
    KLT_NetDiskManager &operator=(const KLT_NetDiskManager &) = delete;

    // Starts the connecting thread (threads: kept for the interface, one thread connects). 1.
    int StartProcess(KLT_U32 threads);
    // Queues the disk (status 11 until connected or failed); 0 when not started or the
    // location is not usable. The disk must live until it leaves 11 or StopAll returned.
    int ConnectDisk(KLT_NetDisk *disk);
    // Stops the thread; a connection in progress is ended (its disk fails with "Canceled").
    void StopAll();
    // The gio location of a share name; "" when it is not one.
    static std::string GetLocation(const char *share);

private:
    void Run();
    void Connect(KLT_NetDisk *disk);

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<KLT_NetDisk *> m_queue;
    bool m_stop = false;
    bool m_started = false;
    pid_t m_child = -1; // guarded by m_lock
};
