// The lock that several programs on one reports directory take before they change its index.
//
// An advisory lock (flock) on the file "report_index.lock" of the reports directory, as git
// takes index.lock: every program that reserves a report name, writes the index file, deletes
// or prunes holds it from reading the index to writing it. The file is made once (mode 0600)
// and stays; the lock goes with its holder's descriptor, so a program that is killed never
// leaves the store locked.
#pragma once

#include "KLT_Types.h"

#include <string>

inline constexpr const char *KLT_REPORT_STORE_LOCK_NAME = "report_index.lock";

class KLT_ReportStoreLock
{
public:
    KLT_ReportStoreLock() = default;
    ~KLT_ReportStoreLock() { Unlock(); }
    KLT_ReportStoreLock(const KLT_ReportStoreLock &) = delete;
    KLT_ReportStoreLock &operator=(const KLT_ReportStoreLock &) = delete;

    // Waits for the lock of the directory; 1 when held, 0 with errno (the lock file cannot be
    // made or opened, or the file system refuses the lock).
    int Lock(const char *directory);
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
