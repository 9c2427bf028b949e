// A zip archive being written: one or more files, deflated, names in UTF-8.
//
//   KLT_ZipFile zip;                       // level 6, 48 KB read buffer, no volumes
//   zip.Open("/home/u/Export.zip");
//   zip.AddFile("/tmp/x/Export.html", "Export.html");
//   zip.Close();                           // the archive appears at its path only now
//
// The archive is written to a temporary file beside its path and renamed into place by Close;
// an archive that is not closed, or whose writing failed at any step, leaves no file behind.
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
    // A volume size other than 0 asks for a split archive, which this writer refuses in Open.
    explicit KLT_ZipFile(KLT_U32 level = 6, KLT_U32 bufferSize = 49152, KLT_U64 volumeSize = 0);
    ~KLT_ZipFile() override;
    KLT_ZipFile(const KLT_ZipFile &) = delete;
    KLT_ZipFile &operator=(const KLT_ZipFile &) = delete;

    // Starts a new archive for the path; 0 when it cannot be created or one is open.
    int Open(const char *path);
    // Adds a regular file under the name, a relative "/"-separated path without "." or ".."
    // parts. 0 on failure, after which the archive can only be discarded.
    int AddFile(const char *sourcePath, const char *nameInArchive);
    // Finishes the archive and puts it in place; sets the ready event. 0 on failure (no file).
    int Close();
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
    std::unique_ptr<KLT_ZipFileState> m_state;
};
