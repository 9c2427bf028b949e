// The directories with the most disk space of one report or subtree, of reports on a server or
// of stored reports (KLT_SizeTopList.h), and its documents: SaveReport with 0 HTML, 1 text,
// 2 CSV, 6 PDF, 9 Excel.
#pragma once

#include "KLT_SizeTopList.h"

#include <vector>

struct tagKLT_SIZE_DIR
{
    char *path;        // full path (raw bytes), stored behind the record
    char userName[64]; // owner, empty when unknown
    KLT_U32 fileCount; // files in the directory and below
    KLT_U64 diskSpace; // bytes in the directory and below
    KLT_AbsTime created;
    KLT_AbsTime modified;
    KLT_U8 localPath; // 1 when the path is on this computer (the owner may be looked up)
};

class KLT_SizeDirList : public KLT_SizeTopList
{
public:
    KLT_SizeDirList(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeDirList() override;

    // Mode 0: the directories below the subtree (null: the whole report).
    int StartProcess(KLT_SizeReport *report, KLT_SizeTree *subtree, KLT_U32 max_count);
    // Mode 1: the reports of the records, fetched from the server.
    int StartProcess(KLT_ReportSource *source, KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 max_count);
    // Mode 2: the reports of the records, loaded from the store.
    int StartProcess(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 max_count);
    // Frees every entry and resets the counters; a running list is stopped first. 1.
    int ClearAll();

    // Walks one report (or subtree) into the list, then prunes the largest end of single-child
    // chains and adds the walked total space. 1, or 0 when its start could not be walked.
    int DoProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree);
    // Looks up the owners the entries lack (local paths only). 0 when the user database fails.
    int DoUpdateUserNames();

    // The entries from the smallest to the largest.
    std::vector<const tagKLT_SIZE_DIR *> GetDirList() const;
    KLT_U32 GetDirCount() const { return m_count.load(std::memory_order_relaxed); }
    KLT_U32 GetMaxDirCount() const { return m_maxCount; }
    void SetMaxDirCount(KLT_U32 n) { m_maxCount = n; }
    KLT_U64 GetMaxSpace() const { return m_maxSpace.load(std::memory_order_relaxed); }
    void SetMaxSpace(KLT_U64 n) { m_maxSpace.store(n, std::memory_order_relaxed); }
    KLT_U64 GetTotalSpace() const { return m_totalSpace.load(std::memory_order_relaxed); }
    void SetTotalSpace(KLT_U64 n) { m_totalSpace.store(n, std::memory_order_relaxed); }

    // Offers one directory (for tests and callers that build entries themselves). 0 when the
    // entry cannot be made.
    int AddDir(const char *path, const char *owner, KLT_U32 files, KLT_U64 space, KLT_AbsTime created,
               KLT_AbsTime modified);

protected:
    const char *GetWorkingText() const override { return "Please Wait, Analyzing Directories ..."; }
    void SetMaxCount(KLT_U32 n) override { m_maxCount = n; }
    int ProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree) override
    {
        return DoProcessReport(report, subtree);
    }
    int UpdateUserNames() override { return DoUpdateUserNames(); }

private:
    int ProcessSizeTree(KLT_SizeReport *report, KLT_SizeTree *start);
    int SaveReportHtml(const char *path) override;
    int SaveReportText(const char *path, int csv) override;
    int SaveReportPdf(const char *path) override;
    int SaveReportXls(const char *path) override;
    std::string BuildTitle() const;

    KLT_TopEntries<tagKLT_SIZE_DIR> m_entries;
    KLT_U32 m_maxCount = 100;
    std::atomic<KLT_U32> m_count{0};
    std::atomic<KLT_U64> m_maxSpace{0};
    std::atomic<KLT_U64> m_totalSpace{0};
};
