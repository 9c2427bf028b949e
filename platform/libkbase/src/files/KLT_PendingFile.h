// A temporary file beside a target path that replaces the target only when committed.
//
// Writers that must never leave a partial file (PDF documents, zip archives) write here and
// call Commit at the end; a pending file that is not committed is removed.
#pragma once

#include <cstddef>
#include <string>

class KLT_PendingFile
{
public:
    KLT_PendingFile() = default;
    ~KLT_PendingFile() { Discard(); }
    KLT_PendingFile(const KLT_PendingFile &) = delete;
    KLT_PendingFile &operator=(const KLT_PendingFile &) = delete;

    // Creates the temporary file in the target's directory (mode 0666 less the umask).
    // 0 on failure, with errno kept in GetError.
    int Create(const char *target);
    // Writes every byte; 0 on failure.
    int Write(const void *data, size_t size);
    // Syncs, closes and renames the file over the target; 0 on failure (the file is removed).
    int Commit() { return Commit(0); }
    // With no_replace an existing target is kept and the commit fails with EEXIST.
    int Commit(int no_replace);
    // Closes and removes the temporary file; nothing when none is open.
    void Discard();

    int GetFd() const { return m_fd; }
    int GetError() const { return m_error; }
    const std::string &GetTempPath() const { return m_tempPath; }

private:
    int Fail(int error);

    int m_fd = -1;
    int m_error = 0;
    std::string m_target;
    std::string m_tempPath;
};
