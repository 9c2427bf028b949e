// Statistics over a list of report catalogue records: reports grouped by host and, within a
// host, by input signature. An input's totals are those of its latest report, so repeated
// analyses of the same inputs count once; a host's totals are the sums over its inputs, the
// overall totals the sums over the hosts.
//
//   KLT_SizeStats stats;
//   stats.AddReportList(reports);   // records are borrowed: the list outlives the statistics
//   stats.UpdateStats();
//   stats.SortHosts(KLT_STATS_SORT_SPACE_DESC);
//   ... GetHostList(), each host's totals and GetLastReport(), the overall totals ...
//
// Host names and input signatures are compared byte for byte (case-sensitive); the first host
// or input of a name is the one found. Not thread-safe: one statistics object per writer step.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_Types.h"

#include <string>
#include <unordered_map>

// Host orders of SortHosts.
inline constexpr KLT_U32 KLT_STATS_SORT_NAME_ASC = 0;
inline constexpr KLT_U32 KLT_STATS_SORT_NAME_DESC = 1;
inline constexpr KLT_U32 KLT_STATS_SORT_SPACE_ASC = 2;
inline constexpr KLT_U32 KLT_STATS_SORT_SPACE_DESC = 3;
inline constexpr KLT_U32 KLT_STATS_SORT_FILES_ASC = 4;
inline constexpr KLT_U32 KLT_STATS_SORT_FILES_DESC = 5;

// The reports of one input signature of one host.
class KLT_SizeStatsInput : public KLT_Object
{
public:
    KLT_SizeStatsInput(const char *input_signature, const char *input_description);
    ~KLT_SizeStatsInput() override;
    KLT_SizeStatsInput(const KLT_SizeStatsInput &) = delete;
    KLT_SizeStatsInput &operator=(const KLT_SizeStatsInput &) = delete;

    // Appends the record (item id = its report id); the same record twice is listed twice. 1.
    int AddReport(KLT_SizeReportInfo *info);
    // Picks the latest report (the greatest absolute time, the earliest listed among equals;
    // the last listed when no time is above 0) and takes its totals. 1.
    int UpdateStats();
    // Forgets the records (not touched themselves); the latest report and totals stay. 1.
    int ClearAll();

    const char *GetInputSignature() const { return m_inputSignature; }
    void SetInputSignature(const char *text) { KLT_StrCopy(m_inputSignature, text, sizeof m_inputSignature); }
    const char *GetInputDescription() const { return m_inputDescription; }
    void SetInputDescription(const char *text) { KLT_StrCopy(m_inputDescription, text, sizeof m_inputDescription); }
    KLT_List<KLT_SizeReportInfo *> *GetReportList() { return &m_reports; }
    KLT_U32 GetReportCount() const { return m_reports.Count(); }
    // Null before UpdateStats and for an input without records.
    KLT_SizeReportInfo *GetLastReport() const { return m_lastReport; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 n) { m_totalFiles = n; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 n) { m_totalSpace = n; }

private:
    char m_inputSignature[260] = {};
    char m_inputDescription[260] = {};
    KLT_List<KLT_SizeReportInfo *> m_reports;
    KLT_SizeReportInfo *m_lastReport = nullptr;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
};

// The inputs of one host.
class KLT_SizeStatsHost : public KLT_Object
{
public:
    explicit KLT_SizeStatsHost(const char *host_name);
    ~KLT_SizeStatsHost() override;
    KLT_SizeStatsHost(const KLT_SizeStatsHost &) = delete;
    KLT_SizeStatsHost &operator=(const KLT_SizeStatsHost &) = delete;

    // Adds the record to the input of its signature (made when new). 0 on failure (logged).
    int AddReport(KLT_SizeReportInfo *info);
    // Updates every input and sums their totals. 0 when an input fails.
    int UpdateStats();
    // Among the inputs' latest reports the one with the greatest time, the later input winning
    // a tie; 1 with the record, else 0 and null. Reads what UpdateStats set.
    int GetLastReport(KLT_SizeReportInfo **out) const;
    // Removes and destroys every input; counters and totals stay. 1.
    int ClearAll();

    const char *GetHostName() const { return m_hostName; }
    void SetHostName(const char *text) { KLT_StrCopy(m_hostName, text, sizeof m_hostName); }
    KLT_List<KLT_SizeStatsInput *> *GetInputList() { return &m_inputs; }
    KLT_U32 GetInputCount() const { return m_inputs.Count(); }
    KLT_U32 GetReportCount() const { return m_reportCount; }
    void SetReportCount(KLT_U32 n) { m_reportCount = n; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 n) { m_totalFiles = n; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 n) { m_totalSpace = n; }

private:
    char m_hostName[260] = {};
    KLT_List<KLT_SizeStatsInput *> m_inputs;
    std::unordered_map<std::string, KLT_SizeStatsInput *> m_bySignature; // first input of a signature
    KLT_U32 m_reportCount = 0;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
};

class KLT_SizeStats : public KLT_Object
{
public:
    KLT_SizeStats();
    ~KLT_SizeStats() override;
    KLT_SizeStats(const KLT_SizeStats &) = delete;
    KLT_SizeStats &operator=(const KLT_SizeStats &) = delete;

    // Adds the record to the host of its name (made when new). 0 on failure (logged).
    int AddReport(KLT_SizeReportInfo *info);
    // AddReport for every record from head to tail; 0 at the first failure.
    int AddReportList(KLT_List<KLT_SizeReportInfo *> *reports);
    // Updates every host and sums their totals. 0 when a host fails.
    int UpdateStats();
    // Reorders the hosts (KLT_STATS_SORT_*); 0 (logged, list unchanged) for another mode.
    int SortHosts(KLT_U32 mode);
    // Removes and destroys every host; counters and totals stay. 1.
    int ClearAll();

    KLT_List<KLT_SizeStatsHost *> *GetHostList() { return &m_hosts; }
    KLT_U32 GetHostCount() const { return m_hosts.Count(); }
    KLT_U32 GetReportCount() const { return m_reportCount; }
    void SetReportCount(KLT_U32 n) { m_reportCount = n; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 n) { m_totalFiles = n; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 n) { m_totalSpace = n; }

private:
    KLT_List<KLT_SizeStatsHost *> m_hosts;
    std::unordered_map<std::string, KLT_SizeStatsHost *> m_byName; // first host of a name
    KLT_U32 m_reportCount = 0;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
};
