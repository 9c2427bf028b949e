// The lock that several programs on one reports directory take before they change its index:
// KLT_LockFile on "report_index.lock" of the reports directory. Every program that names a
// report file, writes the index file, deletes or prunes holds it from reading the index to
// writing it.
#pragma once

#include "KLT_LockFile.h"

inline constexpr const char *KLT_REPORT_STORE_LOCK_NAME = "report_index.lock";

class KLT_ReportStoreLock
{
public:
    // Waits for the lock of the directory; 1 when held, 0 with errno.
    int Lock(const char *directory);
    void Unlock() { m_file.Unlock(); }
    bool IsLocked() const { return m_file.IsLocked(); }

private:
    KLT_LockFile m_file;
};
