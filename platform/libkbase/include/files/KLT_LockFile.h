// An advisory lock between programs on a lock file, as git takes index.lock and config.lock:
// flock on a file that is made once (mode 0600) and stays. The lock goes with its holder's
// descriptor, so a program that is killed never leaves it taken.
#pragma once

class KLT_LockFile
{
public:
    KLT_LockFile() = default;
    ~KLT_LockFile() { Unlock(); }
    KLT_LockFile(const KLT_LockFile &) = delete;
    KLT_LockFile &operator=(const KLT_LockFile &) = delete;

    // Waits for the lock on the file at path (made when missing, never through a symbolic
    // link); 1 when held, 0 with errno.
    int Lock(const char *path);
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
