// Compression of files into archives. Files deflate in parallel on the stream count's workers;
// one writer appends them to the archive in walk order. Destination modes: 0 one archive
// (destination directory and file); 1 to 3 that many archives, the files shared out among
// them; above 3 one gzip file per source file, mirrored under the destination directory.
// Directories and symbolic links become entries of their own. No entry name is stored twice in
// a run's archives: a later file of a name taken (two selected files of one name, directories of
// one name merged), or one whose directory is a file's name there, is logged and left out (a
// removal keeps it); a merged directory's entry is stored once. An existing archive is never
// replaced; a failed or stopped run leaves no archive. Archives are made and named in the
// destination directory opened when the run starts. Compress-and-move removes a source only after
// the archive is in place (the destination still at its path, the archive under its name the file
// this run wrote) and its entries' CRCs read back correct, and only when the source is unchanged
// since it was read. A file that changes while it is read (size, modification or change time)
// is logged and left out. An archive is its writer's alone (0600) while it is written, and
// lets its group and everyone else read no more than its least open entry did: 0600 when an
// entry was readable by its owner alone, or by its group where that is not the archive's. An
// archive with removal, the only place that holds its entries then, has their owner and group
// where they have one and the process may give them, as a gzip file has its source's. A
// gzip file has its source's mode without the set-ID bits (it is no program), and its owner and
// group wherever the process may give them, as gzip gives them; a directory there before that
// gzip files taking their sources' place go into has the source's owner, group, mode and ACLs
// and keeps them (KLT_FileOpManager::JoinOutputDir). The directories the run made take their
// sources' metadata also after a stop or a full disk.
#pragma once

#include "KLT_FileOpManager.h"
#include "KLT_FileOpRecords.h"
#include "KLT_ZipFile.h"

#include <map>
#include <sys/stat.h>
#include <mutex>
#include <unordered_map>

struct tagKLT_ZIP_PROGRESS_INFO
{
    KLT_U32 files;
    KLT_U64 totalSpace;
    KLT_U64 compressedSpace;
};
using KLT_ZipProgressCallback = int (*)(tagKLT_ZIP_PROGRESS_INFO *, void *);

class KLT_ZipManager : public KLT_FileOpManager
{
public:
    KLT_ZipManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_ZipManager() override;

    // Copies and checks the command: inputs, a writable destination outside the inputs, a
    // level 0-9, an archive name that does not exist yet. 0 with a level-5 log.
    int Init(KLT_ZipCommand *command);

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int IsProgressReported() override { return m_command.GetShowProgress() ? 1 : 0; }
    VRM_Command *GetCommand() override { return &m_command; }
    KLT_U32 GetTotalFiles() override { return ScoutFiles(); }
    KLT_U64 GetTotalSpace() override { return ScoutSpace() + m_addedSpace.load(std::memory_order_relaxed); }
    int GetStatusValue(KLT_U32 index, char *value) override;
    virtual int BuildProgressString(char *buffer, KLT_U32 length);

    KLT_ZipCommand *GetZipCommand() { return &m_command; }
    KLT_U32 GetTotalDirs() const { return ScoutDirs(); }
    void SetTotalDirs(KLT_U32 v);
    void AddTotalSpace(KLT_U64 v) { m_addedSpace.fetch_add(v, std::memory_order_relaxed); }
    KLT_U32 GetCompressedFiles() const { return DoneFiles(); }
    KLT_U64 GetCompressedSpace() const { return ExtraSpace(); }
    void AddCompressedSpace(KLT_U64 v) { AddExtraSpace(v); }
    void SetProgressCallback(KLT_ZipProgressCallback callback, void *data)
    {
        m_callback = callback;
        m_callbackData = data;
    }
    KLT_ZipProgressCallback GetProgressCallback() const { return m_callback; }
    void *GetProgressUserData() const { return m_callbackData; }
    // The archives of the run (their paths once committed).
    KLT_List<KLT_ZipFile *> *GetArchives() { return &m_archives; }

protected:
    int RemovesSources() const override { return m_command.IsMove() ? 1 : 0; }
    int PrepareRun() override;
    int OnDirectory(KLT_FileOpDir *dir) override;
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override;
    int ReleaseTask(KLT_FileOpTask *task) override;
    KLT_U32 FinishRun(KLT_U32 status) override;
    int BuildSummaryLine(char *line, KLT_U32 length) override { return BuildProgressString(line, length); }
    void BuildRunningText(char *text, size_t size) override;

private:
    struct Item;
    struct Source
    {
        KLT_U32 input;
        const KLT_FileOpDir *dir; // null: the input is the file
        std::string name;
        struct stat st; // as it was read
        KLT_U64 size;   // bytes read
        std::string path;
    };
    std::string EntryName(KLT_U32 input, const char *rel) const;
    // Takes an entry name for the run's archives: 1 when it may be stored; 0 when another
    // entry holds it, or a file holds the name of a directory above it (logged), or when it is
    // a directory stored already (merged, not logged).
    int ClaimEntry(const std::string &name, int directory, const char *path);
    // The name of an archive in the destination directory, and its full path.
    std::string ArchiveName(KLT_U32 index) const;
    std::string ArchivePath(KLT_U32 index) const;
    void WriteItem(KLT_FileOpTask *task);
    void Gzip(unsigned worker, KLT_FileOpTask *task);
    void WriteFailed(const char *what);
    int VerifyArchives();
    void RemoveSources();

    // Who owns and who may read what the archives hold, entry by entry (the writer's and the
    // run's end's): an archive lets its group and everyone read no more than its least open entry
    // lets them; one that takes its entries' place (with removal) is their owner's where they
    // have one.
    struct ArchiveReaders
    {
        static constexpr KLT_I64 kNone = -1, kSeveral = -2;
        bool others = true;  // every entry is everyone's to read
        bool group = true;   // and the others are their group's, of one group
        KLT_I64 gid = kNone; // that group
        KLT_I64 owner = kNone, ownerGroup = kNone; // every entry's owner and group (kSeveral: not one)
        // An entry (readers: KLT_ReadersOf) of the owner uid and the group gid.
        void Note(unsigned readers, uid_t entryUid, gid_t entryGid)
        {
            auto one = [](KLT_I64 was, KLT_I64 id) { return was == kNone || was == id ? id : kSeveral; };
            owner = one(owner, entryUid);
            ownerGroup = one(ownerGroup, entryGid);
            if (readers & KLT_READ_OTHERS)
                return;
            others = false;
            if (!(readers & KLT_READ_GROUP) || (gid != kNone && gid != static_cast<KLT_I64>(entryGid)))
                group = false;
            gid = static_cast<KLT_I64>(entryGid);
        }
        // The permission bits of an archive; their group bits are ModeGroup's (-1: any group's).
        KLT_U32 Mode() const { return others ? 0666 : group ? 0660 : 0600; }
        KLT_I64 ModeGroup() const { return !others && group ? gid : -1; }
        // The owner and group an archive in its entries' place takes (-1: the writer's).
        KLT_I64 Owner() const { return owner < 0 ? -1 : owner; }
        KLT_I64 OwnerGroup() const { return owner < 0 || ownerGroup < 0 ? -1 : ownerGroup; }
    };

    KLT_ZipCommand m_command;
    std::atomic<KLT_U64> m_addedSpace{0};
    ArchiveReaders m_readers;
    KLT_List<KLT_ZipFile *> m_archives{0};
    std::vector<std::unique_ptr<KLT_ZipFile>> m_archiveObjects;
    std::mutex m_writeLock;
    std::map<KLT_U64, KLT_FileOpTask *> m_pending;
    KLT_U64 m_nextWrite = 0;
    std::vector<Source> m_sources;
    // Entry names taken (ClaimEntry): a file or link, a directory holding entries, a directory
    // stored as an entry of its own.
    enum EntryKind { kEntryFile, kEntryDirAbove, kEntryDir };
    std::unordered_map<std::string, EntryKind> m_entryNames;
    std::vector<std::vector<unsigned char>> m_inBuffers, m_outBuffers; // per worker
    int m_destFd = -1;
    KLT_ZipProgressCallback m_callback = nullptr;
    void *m_callbackData = nullptr;
};
