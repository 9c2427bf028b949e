// The largest files of one report or subtree, of reports on a server or of stored reports
// (KLT_SizeTopList.h), optionally only files that pass a search-rule list or that the rule
// filter marked; and its documents: SaveReport with 0 HTML, 1 text, 2 CSV, 6 PDF, 9 Excel.
#pragma once

#include "KLT_FileTask.h"
#include "KLT_SizeTopList.h"

#include <string>
#include <unordered_set>
#include <vector>

class KLT_SearchRuleList;

struct tagKLT_SIZE_FILE
{
    char *path;        // full path (raw bytes), stored behind the record
    char userName[64]; // owner, empty when unknown
    KLT_U64 fileSize;
    tagKLT_FILE_DATE dates;
    KLT_U8 localPath; // 1 when the path is on this computer (the owner may be looked up)
};

class KLT_SizeFileList : public KLT_SizeTopList
{
public:
    // caption: the list's name in its titles (null or empty: none; at most 259 bytes kept).
    KLT_SizeFileList(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *config_obj,
                     const char *caption);
    ~KLT_SizeFileList() override;

    // Mode 0: the files below the subtree (null: the whole report); filtered_only keeps only
    // files the rule filter marked; rules (initialised by the caller) keep only matching files.
    int StartProcess(KLT_SizeReport *report, KLT_SizeTree *subtree, KLT_U32 max_count, int filtered_only,
                     KLT_SearchRuleList *rules);
    int StartProcess(KLT_ReportSource *source, KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 max_count,
                     KLT_SearchRuleList *rules);
    int StartProcess(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 max_count,
                     KLT_SearchRuleList *rules);
    // Frees every entry and resets the counters; a running list is stopped first. 1.
    int ClearAll();

    // Takes the entries of these paths out (files gone from the disk), their sizes off the total;
    // not while a run goes. The number taken out.
    KLT_U32 RemoveFiles(const std::unordered_set<std::string> &paths);

    // Walks one report (or subtree) into the list. 0 when a file of the start directory could
    // not be added.
    int DoProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree, int filtered_only, KLT_SearchRuleList *rules);
    int DoUpdateUserNames();

    // The entries from the smallest to the largest.
    std::vector<const tagKLT_SIZE_FILE *> GetFileList() const;
    KLT_U32 GetFileCount() const { return m_count.load(std::memory_order_relaxed); }
    KLT_U32 GetMaxFileCount() const { return m_maxCount; }
    void SetMaxFileCount(KLT_U32 n) { m_maxCount = n; }
    KLT_U64 GetMaxFileSize() const { return m_maxSize.load(std::memory_order_relaxed); }
    void SetMaxFileSize(KLT_U64 n) { m_maxSize.store(n, std::memory_order_relaxed); }
    // Sum of the sizes of the kept files.
    KLT_U64 GetTotalSize() const { return m_totalSize.load(std::memory_order_relaxed); }
    void SetTotalSize(KLT_U64 n) { m_totalSize.store(n, std::memory_order_relaxed); }
    // Rule evaluations made (files that got past the size test with a rule list).
    KLT_U64 GetEvaluations() const { return m_evaluations; }
    const char *GetCaption() const { return m_caption; }

protected:
    const char *GetWorkingText() const override { return "Please Wait, Analyzing Files ..."; }
    void SetMaxCount(KLT_U32 n) override { m_maxCount = n; }
    void BeginSingleReport() override;
    int ProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree) override
    {
        return DoProcessReport(report, subtree, m_filteredOnly, m_rules);
    }
    int UpdateUserNames() override { return DoUpdateUserNames(); }

private:
    class Walk;
    // The filters of the next run; kept while a run is going.
    void SetFilters(int filtered_only, KLT_SearchRuleList *rules);
    // One more file offered: the analysis progress of mode 0.
    void CountFile();

    int SaveReportHtml(const char *path) override;
    int SaveReportText(const char *path, int csv) override;
    int SaveReportPdf(const char *path) override;
    int SaveReportXls(const char *path) override;
    std::string BuildTitle() const;

    KLT_TopEntries<tagKLT_SIZE_FILE> m_entries;
    KLT_SearchRuleList *m_rules = nullptr;
    char m_caption[260] = {};
    int m_filteredOnly = 0;
    KLT_U32 m_maxCount = 100;
    KLT_U32 m_filesToProcess = 0;
    KLT_U32 m_processedFiles = 0;
    KLT_U64 m_evaluations = 0;
    std::atomic<KLT_U32> m_count{0};
    std::atomic<KLT_U64> m_maxSize{0};
    std::atomic<KLT_U64> m_totalSize{0};
};
