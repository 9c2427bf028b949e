// A zip archive being written: files, directories and symbolic links, deflated. Names are raw
// bytes; the UTF-8 flag is set only on names that are valid UTF-8.
//
//   KLT_ZipFile zip;                       // level 6, 48 KB read buffer, no volumes
//   zip.Open("/home/u/Export.zip");
//   zip.AddFile("/tmp/x/Export.html", "Export.html");
//   zip.Close();                           // the archive appears at its path only now
//
// The archive is written to a temporary file beside its path and renamed into place by Close, in
// the directory that held it when it was opened; an archive that is not closed, or whose writing
// failed at any step, leaves no file behind.
// Large files are stored with zip64 records.
#pragma once

#include "KLT_Object.h"
#include "KLT_Sync.h"
#include "KLT_Types.h"

#include <memory>

struct KLT_ZipFileState;

class KLT_ZipFile : public KLT_Object
{
public:
    // Compression level 0 (store) to 9; the buffer size is the read block for each file.
    // A volume size other than 0 (at least 64 KB) asks for a split archive as "zip -s" writes
    // it: name.z01, name.z02, ... and the last part under the archive's own name.
    explicit KLT_ZipFile(KLT_U32 level = 6, KLT_U32 bufferSize = 49152, KLT_U64 volumeSize = 0);
    ~KLT_ZipFile() override;
    KLT_ZipFile(const KLT_ZipFile &) = delete;
    KLT_ZipFile &operator=(const KLT_ZipFile &) = delete;

    // Starts a new archive for the path; 0 when it cannot be created or one is open.
    int Open(const char *path);
    // The same in the directory dirfd, held by the caller: the archive gets the path's last name
    // there, whatever the path names by then (the path shows in messages).
    int OpenAt(int dirfd, const char *path);
    // Adds a regular file under the name, a relative "/"-separated path without "." or ".."
    // parts. 0 on failure, after which the archive can only be discarded.
    int AddFile(const char *sourcePath, const char *nameInArchive);
    // A directory entry ("name/") with the mode and modification time (seconds since 1970).
    int AddDirectory(const char *nameInArchive, KLT_U32 mode, KLT_I64 mtime);
    // A symbolic link entry: the link's target stored as its data, marked as a link.
    int AddLink(const char *nameInArchive, const char *target, KLT_I64 mtime);
    // A file whose data was compressed elsewhere: raw deflate (method 8) or stored (method 0)
    // bytes, from memory (data) or from the start of a descriptor (fd, when data is null), with
    // the CRC-32 and size of the original. 0 on failure, after which the archive can only be
    // discarded.
    int AddCompressed(const char *nameInArchive, KLT_U32 mode, KLT_I64 mtime, int method, KLT_U32 crc, KLT_U64 size,
                      const void *data, KLT_U64 compressedSize, int fd);
    // Finishes the archive and puts it in place; sets the ready event. 0 on failure (no file).
    int Close();
    // 1 when fd, opened by the archive's name, is the archive the last successful Close put in
    // place (0 for volumes): the very file written (device and inode), or, where the commit's
    // fallback (a hard link and an unlink) gave it another inode number, as FUSE file systems
    // without use_ino do, a file of the owner, size and bytes of the one written, which Close
    // keeps open for this until ForgetWritten or the next Open.
    int IsWrittenFile(int fd) const;
    void ForgetWritten();
    // When set, Close keeps an existing file of the archive's name and fails (EEXIST).
    void SetNoReplace(int on) { m_noReplace = on; }
    // What the archive takes when Close puts it in place (SetMode, SetOwner).
    struct Access
    {
        int mode = -1;          // -1: none set
        KLT_I64 modeGroup = -1; // the group of the mode's group bits (-1: any)
        KLT_I64 uid = -1, gid = -1;
    };
    // The permission bits the archive (each of its volumes) takes when Close puts it in place,
    // less the umask. Set before Open, the archive is its writer's alone (0600) until then, and
    // may be set again up to Close once what it holds is known; where the bits cannot be given,
    // it stays its writer's alone. Not set: 0666 less the umask from the start. group: the group
    // whose the group bits are (-1: any); an archive of another group gives its group no more
    // than everyone.
    void SetMode(KLT_U32 mode, KLT_I64 group = -1)
    {
        m_access.mode = static_cast<int>(mode & 0777);
        m_access.modeGroup = group;
    }
    // The owner and group (-1: kept) the archive and its volumes take when Close puts them in
    // place, before their mode, where the process may give them: the group alone where the
    // owner cannot be given.
    void SetOwner(KLT_I64 uid, KLT_I64 gid)
    {
        m_access.uid = uid;
        m_access.gid = gid;
    }
    // The system's error code of the last failure (0 when none is known).
    int GetLastError() const { return m_lastError; }
    // 1 when every entry of the archive open on fd reads back whole with its CRC-32.
    static int TestArchive(int fd);
    // 1 when a name is valid UTF-8 (and so gets the UTF-8 flag).
    static int IsUtf8Name(const char *name);
    // Drops an open archive without writing it.
    void Discard();

    const char *GetZipFileName() const { return m_zipFileName; }
    KLT_U32 GetCompressionLevel() const { return m_compressionLevel; }
    void SetCompressionLevel(KLT_U32 level) { m_compressionLevel = level > 9 ? 9 : level; }
    KLT_U32 GetTotalItemsInZipFile() const { return m_totalItems; }
    // Manual-reset event, set when the last archive was closed successfully.
    KLT_Event *GetReady() { return m_ready.get(); }
    KLT_U32 GetBufferSize() const { return m_bufferSize; }
    KLT_U64 GetVolumeSize() const { return m_volumeSize; }

private:
    char m_zipFileName[4096] = {};
    KLT_U32 m_compressionLevel;
    KLT_U32 m_totalItems = 0;
    std::unique_ptr<KLT_Event> m_ready;
    KLT_U32 m_bufferSize;
    KLT_U64 m_volumeSize;
    int m_noReplace = 0;
    Access m_access;
    int m_lastError = 0;
    KLT_U64 m_writtenDev = 0, m_writtenIno = 0;
    int m_writtenFd = -1; // the file written, held from before its commit
    std::unique_ptr<KLT_ZipFileState> m_state;

    // access: what the volumes take, as SetMode and SetOwner give it.
    static int SplitArchive(int fd, KLT_U64 size, int dirfd, const char *target, KLT_U64 volume, int no_replace,
                            const Access &access, int *error);
    int OpenEntry(const char *name, KLT_U32 mode, KLT_I64 mtime, int method, int level, int raw, int zip64);
};
