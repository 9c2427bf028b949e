// A temporary file beside a target that replaces the target only when committed.
//
// Writers that must never leave a partial file (PDF documents, zip archives, hash reports) write
// here and call Commit at the end; a pending file that is not committed is removed. The file is
// made in its directory as a hidden temporary file of the engines' pattern (KLT_TempFiles.h), so
// that one a killed writer left is removed by the next writer into that directory. The directory
// is held from Create on: the commit names the file in that very directory, whatever the
// directory's path names by then.
#pragma once

#include "KLT_Types.h"

#include <cstddef>
#include <string>

class KLT_PendingFile
{
public:
    KLT_PendingFile() = default;
    ~KLT_PendingFile() { Discard(); }
    KLT_PendingFile(const KLT_PendingFile &) = delete;
    KLT_PendingFile &operator=(const KLT_PendingFile &) = delete;

    // Creates the temporary file in the target's directory (mode: its permission bits, less the
    // umask), after removing the temporary files that killed writers left there. 0 on failure,
    // with errno kept in GetError.
    int Create(const char *target, unsigned mode = 0666);
    // The same in the directory dirfd (any descriptor of it, kept by the caller) under the plain
    // name `name`; no clean-up (the caller's own).
    int CreateAt(int dirfd, const char *name, unsigned mode = 0666);
    // Gives the file the permission bits mode (the umask not applied) before it is committed: a
    // writer that made it private (0600) opens it no further than what it holds allows. 0 with
    // errno (the file stays as it was).
    int SetMode(unsigned mode);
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
    // The temporary file by its path, for a writer that must open it itself ("" after CreateAt).
    const std::string &GetTempPath() const { return m_tempPath; }
    // The directory held and the target's name in it (until the commit or discard).
    int GetDirFd() const { return m_dirFd; }
    const std::string &GetName() const { return m_name; }
    // The file written, as the target names it after a successful commit.
    KLT_U64 GetDevice() const { return m_dev; }
    KLT_U64 GetInode() const { return m_ino; }

private:
    int Fail(int error);
    int Start(int dirfd, const char *name, const std::string &dirPath, unsigned mode);

    int m_fd = -1;
    int m_dirFd = -1; // the directory, held until the commit or discard
    int m_error = 0;
    KLT_U64 m_dev = 0, m_ino = 0;
    std::string m_name;     // the target's name in the directory
    std::string m_tempName; // the temporary file's name in the directory
    std::string m_tempPath;
};
