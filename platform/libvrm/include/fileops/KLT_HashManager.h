// Hash signatures of files (OpenSSL EVP), computed in parallel over the files; the result is a
// hash report (type 207) with one signature per file, which can be saved as text that
// "sha256sum -c" (and md5sum, sha1sum, ... for the other types) reads, or as HTML, CSV, XML or
// JSON. A file that changes while it is read (size, modification or change time) gets no
// signature: it is logged.
#pragma once

#include "KLT_LargeMemory.h"
#include "KLT_FileOpManager.h"
#include "KLT_FileOpRecords.h"
#include "KLT_MemPool.h"
#include "VRM_PathHash.h"

#include <memory>
#include <mutex>

// One file's signature: its directory (a path id of the report's path hash), name, size and
// digest.
struct tagKLT_HASH_SIGNATURE
{
    KLT_U32 pathId;
    KLT_U32 length; // digest bytes
    const char *name;
    KLT_U64 size;
    unsigned char digest[64];
};

// Signature storage: up to 256 blocks of growing size.
class KLT_HashSigPool : public KLT_Object
{
public:
    KLT_HashSigPool() { m_nValid = 1; }
    ~KLT_HashSigPool() override { Clear(); }
    KLT_HashSigPool(const KLT_HashSigPool &) = delete;
    KLT_HashSigPool &operator=(const KLT_HashSigPool &) = delete;

    KLT_U32 GetSigCount() const { return m_count; }
    // 1 and the signature at index; 0 past the count.
    int GetSignature(KLT_U32 index, tagKLT_HASH_SIGNATURE **out);
    // Appends a copy; 0 when memory or the blocks run out.
    int AddSignature(const tagKLT_HASH_SIGNATURE &sig);
    void Clear();

private:
    static KLT_U32 BlockSize(KLT_U32 block) { return 4096u << (block < 8 ? block : 8); }
    KLT_LargeArray<tagKLT_HASH_SIGNATURE> m_blocks[256];
    KLT_U32 m_count = 0;
};

class KLT_HashReport : public KLT_Object
{
public:
    KLT_HashReport();
    ~KLT_HashReport() override = default;
    KLT_HashReport(const KLT_HashReport &) = delete;
    KLT_HashReport &operator=(const KLT_HashReport &) = delete;

    // The signature at a place of the report (in path order once sorted).
    virtual int GetSignature(KLT_U32 index, tagKLT_HASH_SIGNATURE **out)
    {
        return m_signatures.GetSignature(index < m_order.Count() ? m_order[index] : index, out);
    }
    KLT_U32 GetType() const { return 207; }
    KLT_U32 GetSignatureCount() const { return m_signatures.GetSigCount(); }

    const char *GetReportTitle() const { return m_reportTitle; }
    void SetReportTitle(const char *text) { KLT_StrCopy(m_reportTitle, text, sizeof m_reportTitle); }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    double GetMBPerSec() const { return m_mbPerSec; }
    void SetMBPerSec(double v) { m_mbPerSec = v; }
    int GetExportSelected() const { return m_exportSelected; }
    void SetExportSelected(int v) { m_exportSelected = v; }
    KLT_U32 GetSignatureType() const { return m_signatureType; }
    void SetSignatureType(KLT_U32 v) { m_signatureType = v; }
    KLT_ConfigObj *GetResults() { return &m_results; }
    VRM_PathHash *GetPathHash() { return &m_pathHash; }
    // The signatures' store, in the order they were added.
    KLT_HashSigPool *GetSignatureList() { return &m_signatures; }

    // Adds a file's signature (thread-safe); 0 when memory runs out.
    int AddFile(const char *dir, const char *name, KLT_U64 size, const unsigned char *digest, KLT_U32 length);
    // A file for AddFiles; the texts are copied.
    struct FileEntry
    {
        const char *dir;
        const char *name;
        KLT_U64 size;
        const unsigned char *digest;
        KLT_U32 length;
    };
    // Adds files' signatures under one lock (thread-safe); 0 when memory runs out.
    int AddFiles(const FileEntry *files, size_t count);
    // The full path of a signature.
    std::string GetFullPath(const tagKLT_HASH_SIGNATURE *sig) const;
    // Orders the signatures by full path (bytes); once the run has ended.
    void SortByPath();
    void Clear();
    // Writes the report in a format (KLT_HASH_REPORT_*) atomically; 0 with errno on failure.
    int SaveReport(const char *path, KLT_U32 format) const;

private:
    char m_reportTitle[260] = {};
    KLT_U64 m_totalSpace = 0;
    double m_mbPerSec = 0.0;
    int m_exportSelected = 0;
    KLT_U32 m_signatureType = KLT_HASH_SHA256;
    KLT_ConfigObj m_results{"Results"};
    VRM_PathHash m_pathHash;
    KLT_HashSigPool m_signatures;
    KLT_LargeArray<KLT_U32> m_order; // after SortByPath: place i holds the store's m_order[i]
    KLT_MemPool1 m_names;
    mutable std::mutex m_lock;
};

class KLT_HashManager : public KLT_FileOpManager
{
public:
    KLT_HashManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_HashManager() override;

    // Copies and checks the command (inputs, a known signature type, a report file when the
    // report is saved); 0 with a level-5 log.
    int Init(KLT_HashCommand *command);

    // ---- VRM_ProcManager ------------------------------------------------------------------
    int IsProgressReported() override { return 0; }
    VRM_Command *GetCommand() override { return &m_command; }
    KLT_ConfigObj *GetResults() override { return m_report.GetResults(); }
    KLT_U32 GetTotalFiles() override { return GetProcessFiles(); }
    KLT_U64 GetTotalSpace() override { return GetProcessSpace(); }
    // Past the rows: 0, the buffers left as they were.
    int GetStatusInfo(KLT_U32 index, char *label, char *value) override;
    int GetStatusValue(KLT_U32 index, char *value) override;

    KLT_HashCommand *GetHashCommand() { return &m_command; }
    KLT_U32 GetSignatureType() const { return m_command.GetSignatureType(); }
    KLT_HashReport *GetHashReport() { return &m_report; }
    KLT_U32 GetSignatureCount() const { return m_report.GetSignatureCount(); }
    int GetCanceled() const { return IsCanceled(); }
    void SetProgress(KLT_U32 v) { KLT_FileOpManager::SetProgress(v); }
    KLT_U32 GetProcessFiles() const { return DoneFiles(); }
    KLT_U64 GetProcessSpace() const { return DoneSpace(); }

protected:
    int RemovesSources() const override { return 0; }
    // No progress and processed totals: nothing to count ahead.
    int UsesDirScout() const override { return 0; }
    int PrepareRun() override;
    void ProcessFile(unsigned worker, KLT_FileOpTask *task) override;
    KLT_U32 FinishRun(KLT_U32 status) override;
    void BuildRunningText(char *text, size_t size) override;
    // "Hashed: <files> File(s), <space>".
    int BuildSummaryLine(char *line, KLT_U32 length) override
    {
        return KLT_FopProgressLine(line, length, "Hashed", GetProcessFiles(), GetProcessSpace());
    }

private:
    struct Run;
    // Hands a worker's finished signatures to the report; 0, the run aborted, when memory ran out.
    int FlushSignatures(unsigned worker);

    KLT_HashCommand m_command;
    KLT_HashReport m_report;
    std::unique_ptr<Run> m_run;
};
