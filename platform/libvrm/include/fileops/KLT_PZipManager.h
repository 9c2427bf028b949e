// Compression preview: deflates each file at the command's level and writes nothing, to show
// what compressing the selection would save. The report (type 209) keeps a record per file
// (name, size, compressed size, times, attributes, owner) up to the maximum results, and the
// totals.
#pragma once

#include "KLT_FileOpManager.h"
#include "KLT_FileOpRecords.h"
#include "KLT_UserList.h"

#include <mutex>

// The name is a bare pointer, so copying a record copies the address and not the text.
// KLT_PZipReport keeps records by pointer and clears them through ClearFiles.
struct tagKLT_PZIP_FILE
{
    char *name; // full path
    KLT_U64 size;
    KLT_U64 compressedSize;
    tagKLT_FILE_DATE dates;
    KLT_U32 attributes;
    // Has a meaning only together with the user list of the report that holds the record.
    KLT_U32 ownerId; // id in the report's user list; KLT_NO_ID when unknown
};

struct tagKLT_PZIP_PROGRESS_INFO
{
    KLT_U32 files;
    KLT_U64 processedSpace;
    KLT_U64 compressedSpace;
};

// Workers share one report during a run. The totals are atomics and records come in through
// AddFile, while the texts, the time, the speed and the lists handed out by pointer are reached
// without a lock, so they need a moment when no worker changes them.
class KLT_PZipReport : public KLT_Object
{
public:
    KLT_PZipReport() { m_nValid = 1; }
    // The list holds plain pointers, so the records must be cleared here, while the list still
    // exists.
    ~KLT_PZipReport() override { ClearFiles(); }
    KLT_PZipReport(const KLT_PZipReport &) = delete;
    KLT_PZipReport &operator=(const KLT_PZipReport &) = delete;

    KLT_U32 GetType() const { return 209; }

// Makes a getter and a setter for one text field: KLT_PZIP_TEXT(Date, 260) gives GetDate and
// SetDate over m_Date. Size is the bound passed to the copy, so it must equal the length of the
// array declared below; a larger one would let the copy run past its end.
#define KLT_PZIP_TEXT(Name, Size)                                                                                      \
    const char *Get##Name() const { return m_##Name; }                                                                 \
    void Set##Name(const char *text) { KLT_StrCopy(m_##Name, text, Size); }
    KLT_PZIP_TEXT(Date, 260)
    KLT_PZIP_TEXT(Time, 260)
    KLT_PZIP_TEXT(Version, 64)
    KLT_PZIP_TEXT(HostName, 260)
    KLT_PZIP_TEXT(UserName, 260)
    KLT_PZIP_TEXT(ReportTitle, 260)
    KLT_PZIP_TEXT(CommandName, 260)
    KLT_PZIP_TEXT(Label, 260)
    KLT_PZIP_TEXT(Comment, 4096)
    KLT_PZIP_TEXT(InputSignature, 260)
    KLT_PZIP_TEXT(InputDescription, 260)
#undef KLT_PZIP_TEXT

    // Counters: atomics, so that workers may add concurrently.
    KLT_U32 GetTotalDirs() const { return m_totalDirs.load(std::memory_order_relaxed); }
    // Relaxed order is enough for a sum, but it ties no counter to another: a reader during the
    // run may see a file counted whose space is not yet added.
    void AddTotalDirs(KLT_U32 n = 1) { m_totalDirs.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetTotalFiles() const { return m_totalFiles.load(std::memory_order_relaxed); }
    void AddTotalFiles(KLT_U32 n = 1) { m_totalFiles.fetch_add(n, std::memory_order_relaxed); }
    KLT_U32 GetCompressedFiles() const { return m_compressedFiles.load(std::memory_order_relaxed); }
    void AddCompressedFiles(KLT_U32 n = 1) { m_compressedFiles.fetch_add(n, std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() const { return m_totalSpace.load(std::memory_order_relaxed); }
    void AddTotalSpace(KLT_U64 n) { m_totalSpace.fetch_add(n, std::memory_order_relaxed); }
    KLT_U64 GetCompressedSpace() const { return m_compressedSpace.load(std::memory_order_relaxed); }
    void AddCompressedSpace(KLT_U64 n) { m_compressedSpace.fetch_add(n, std::memory_order_relaxed); }
    // Total minus compressed space when that is smaller, else 0.
    KLT_U64 GetSavedDiskSpace() const
    {
        // Each counter is read once, so the test and the subtraction use the same values even
        // while workers add. With 1000 and 400 the result is 600; with 1000 and 1010, possible
        // since deflate can enlarge data that does not shrink, it is 0 instead of an unsigned
        // wrap.
        KLT_U64 t = GetTotalSpace(), c = GetCompressedSpace();
        return c < t ? t - c : 0;
    }
    KLT_U64 GetProcessTime() const { return m_processTime; }
    void SetProcessTime(KLT_U64 v) { m_processTime = v; }
    double GetMBPerSec() const { return m_mbPerSec; }
    void SetMBPerSec(double v) { m_mbPerSec = v; }
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }
    KLT_ConfigObj *GetResults() { return &m_results; }
    KLT_List<tagKLT_PZIP_FILE *> *GetFiles() { return &m_files; }
    KLT_U32 GetFileCount() const { return m_files.Count(); }
    KLT_UserList *GetUserList() { return &m_userList; }

    // Adds a file record (thread-safe) while fewer than max are kept (0: no bound); 1 when kept.
    // The owner name (null: unknown) joins the user list when new.
    int AddFile(const char *name, KLT_U64 size, KLT_U64 compressed, KLT_U32 max, const tagKLT_FILE_DATE *dates = nullptr,
                KLT_U32 attributes = 0, const char *owner = nullptr);
    void ClearFiles();

private:
    // The array lengths from here on repeat the sizes given to KLT_PZIP_TEXT; change both
    // together.
    char m_Date[260] = {};
    char m_Time[260] = {};
    char m_Version[64] = {};
    char m_HostName[260] = {};
    char m_UserName[260] = {};
    char m_ReportTitle[260] = {};
    char m_CommandName[260] = {};
    char m_Label[260] = {};
    char m_Comment[4096] = {};
    char m_InputSignature[260] = {};
    char m_InputDescription[260] = {};
    std::atomic<KLT_U32> m_totalDirs{0};
    std::atomic<KLT_U32> m_totalFiles{0};
    std::atomic<KLT_U32> m_compressedFiles{0};
    std::atomic<KLT_U64> m_totalSpace{0};
    std::atomic<KLT_U64> m_compressedSpace{0};
    KLT_U64 m_processTime = 0;
    double m_mbPerSec = 0.0;
    KLT_List<KLT_U32> m_inputs{0};
    KLT_ConfigObj m_results{"Results"};
    KLT_List<tagKLT_PZIP_FILE *> m_files{0};
    KLT_UserList m_userList;
    std::mutex m_lock;
};

using KLT_PZipProgressCallback = int (*)(tagKLT_PZIP_PROGRESS_INFO *, void *);

// Plugs into the file-operation frame through PrepareRun, ProcessFile and FinishRun. Progress
// lives in the frame's counters: bytes processed as done space, deflated bytes as extra space.
class KLT_PZipManager : public KLT_FileOpManager
{
public:
    KLT_PZipManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_PZipManager() override;

    int Init(KLT_PZipCommand *command);

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int IsProgressReported() override { return m_command.GetShowProgress() ? 1 : 0; }
    VRM_Command *GetCommand() override { return &m_command; }
    // The manager's inherited results, a different object from the one the report's own GetResults
    // returns.
    KLT_ConfigObj *GetResults() override { return &m_results; }
    KLT_U32 GetTotalFiles() override { return ScoutFiles(); }
    // Space added by hand is kept apart from the scouted space and joined only here: 5000 scouted
    // and 200 added give 5200.
    KLT_U64 GetTotalSpace() override { return ScoutSpace() + m_addedSpace.load(std::memory_order_relaxed); }
    int GetStatusValue(KLT_U32 index, char *value) override;
    virtual int BuildProgressString(char *buffer, KLT_U32 length);

    KLT_PZipCommand *GetPZipCommand() { return &m_command; }
    // Points into the manager, so it must not be used after the manager is destroyed.
    KLT_PZipReport *GetReport() { return &m_report; }
    KLT_U32 GetTotalDirs() const { return ScoutDirs(); }
    void SetTotalDirs(KLT_U32 v);
    void AddTotalSpace(KLT_U64 v) { m_addedSpace.fetch_add(v, std::memory_order_relaxed); }
    KLT_U32 GetProcessFiles() const { return DoneFiles(); }
    KLT_U64 GetProcessSpace() const { return DoneSpace(); }
    KLT_U64 GetCompressSpace() const { return ExtraSpace(); }
    void AddProcessSpace(KLT_U64 processed, KLT_U64 compressed)
    {
        // Passes 0 files, so only space grows. The compressed part follows in a separate call, and
        // a reader between the two briefly sees too large a saving.
        AddDone(0, processed);
        AddExtraSpace(compressed);
    }
    KLT_U64 GetSavedDiskSpace() const
    {
        // Compares what has been processed so far, not the scouted total, so the figure is
        // meaningful in mid-run.
        KLT_U64 p = GetProcessSpace(), c = GetCompressSpace();
        return p > c ? p - c : 0;
    }
    // Callback and data are stored one after the other without m_callbackLock. Set them before the
    // run starts, or a worker could pair the new callback with the old data.
    void SetProgressCallback(KLT_PZipProgressCallback callback, void *data)
    {
        m_callback = callback;
        m_callbackData = data;
    }
    KLT_PZipProgressCallback GetProgressCallback() const { return m_callback; }
    void *GetProgressUserData() const { return m_callbackData; }

    // Raw-deflated size of a file's contents at a level (what a zip entry would take); the
    // caller's buffers are reused. -1 with errno on a read failure.
    static long long DeflatedSize(int fd, int level, std::vector<unsigned char> &in, std::vector<unsigned char> &out,
                                  KLT_U64 *read_bytes);

protected:
    // The sources are only read, so the refusals meant for engines that remove their inputs do not
    // concern this one.
    int RemovesSources() const override { return 0; }
    int PrepareRun() override;
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override;
    KLT_U32 FinishRun(KLT_U32 status) override;
    void BuildRunningText(char *text, size_t size) override;
    // Goes through the virtual BuildProgressString, so a subclass that overrides that one changes
    // the summary line too.
    int BuildSummaryLine(char *line, KLT_U32 length) override { return BuildProgressString(line, length); }

private:
    KLT_PZipCommand m_command;
    KLT_PZipReport m_report;
    std::atomic<KLT_U64> m_addedSpace{0};
    KLT_PZipProgressCallback m_callback = nullptr;
    void *m_callbackData = nullptr;
    std::mutex m_callbackLock;
    // Buffers kept between files for DeflatedSize, which reuses what its caller passes. Two
    // workers must never use the same pair at once, as both would write into it.
    std::vector<std::vector<unsigned char>> m_in, m_out;
};
