// The frame of the top lists (KLT_SizeDirList, KLT_SizeFileList): a thread object that walks
// one report or subtree (mode 0), reports kept on a server (mode 1) or reports of the local
// store (mode 2) into a bounded list of the largest entries, then looks up the owners it lacks.
//
//   list.ClearAll();
//   list.StartProcess(report, nullptr, 100);     // or (source, records, n), (manager, records, n)
//   ... poll GetProcessStatus() (11 running, 1 done, 0 failed), GetProgress(), GetStatusString()
//   list.SaveReport(0, "top.html");
//
// A stop (GetStopEvent()->Set(), or StopAll) is seen between reports, between owner lookups
// and, in a walk with rules, at the next file whose rules are evaluated (within a pattern
// too): the run then looks up owners and ends with status 1 and the entries found so far. A listed report that does not load (modes 1, 2) is named with why
// and passed over (KLT_SkippedReport.h): the run ends with status 22 and the entries of the
// others, or fails when none of them loads. Status, progress and counters may be read while the thread runs;
// the list itself only after the status left 11.
#pragma once

#include "KLT_List.h"
#include "KLT_SkippedReport.h"
#include "KLT_Text.h"
#include "KLT_ThreadObj.h"
#include "KLT_Types.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class VRM_Config;
class KLT_ConfigObj;
class KLT_SizeConfigUser;
class KLT_SizeReport;
class KLT_SizeReportInfo;
class KLT_SizeReportManager;
class KLT_SizeTree;

// Where the reports of mode 1 come from: a server's report files, fetched one at a time. The
// protocol's client interface implements it; tests serve local files.
class KLT_ReportSource
{
public:
    virtual ~KLT_ReportSource() = default;
    // The server's file name of the report; 0 when the server does not know it. A set stop flag
    // (may be null) ends the wait for it soon.
    virtual int GetReportFileName(KLT_U32 report_id, char *buffer, KLT_U32 size, const std::atomic<bool> *stop) = 0;
    // Copies the server's file to the local name, which must be free (a taken one fails); 0
    // with a detail code on failure. A set stop flag (may be null) ends the copy soon.
    virtual int DownloadFile(const char *remote, const char *local, int flag, KLT_U32 *detail,
                             const std::atomic<bool> *stop) = 0;
};

// Detail code of an owner lookup that cannot go on (KLT_GetFileUser).
inline constexpr KLT_U32 KLT_OWNER_LOOKUP_FAILED = 100187;

// The kept entries, ascending by key: among equal keys a newcomer goes before the older ones,
// except that a newcomer equal to the largest key (and larger than the smallest) goes behind
// it. At most the maximum count; the smallest is evicted. Entries are malloc blocks that the
// list frees.
template <class T> class KLT_TopEntries
{
public:
    using Map = std::map<std::pair<KLT_U64, KLT_I64>, T *>;

    ~KLT_TopEntries() { Clear(); }
    KLT_U32 Count() const { return static_cast<KLT_U32>(m_map.size()); }
    const Map &GetMap() const { return m_map; }
    // The entries from the smallest to the largest.
    std::vector<const T *> Ascending() const
    {
        std::vector<const T *> list;
        list.reserve(m_map.size());
        for (auto &it : m_map)
            list.push_back(it.second);
        return list;
    }
    // Calls visit(entry, index) from the largest entry (index 0) down; 0 from visit stops the
    // walk and is returned, else 1.
    template <class Visit> int EachLargestFirst(Visit visit) const
    {
        KLT_U32 index = 0;
        for (auto it = m_map.rbegin(); it != m_map.rend(); ++it)
            if (!visit(it->second, index++))
                return 0;
        return 1;
    }
    // 1 when an entry of the key cannot enter a list of that maximum count.
    bool Rejects(KLT_U64 key, KLT_U32 max_count) const
    {
        return m_map.size() >= max_count && !m_map.empty() && key <= m_map.begin()->first.first;
    }
    // Places the entry; the evicted entry's key (when one was evicted) goes to evicted.
    void Insert(KLT_U64 key, T *entry, KLT_U32 max_count, bool *evicted_one, KLT_U64 *evicted)
    {
        KLT_I64 seq = --m_low;
        if (!m_map.empty() && key > m_map.begin()->first.first && key == m_map.rbegin()->first.first)
            seq = ++m_high;
        m_map.emplace(std::make_pair(key, seq), entry);
        *evicted_one = false;
        if (m_map.size() > max_count) {
            auto head = m_map.begin();
            *evicted = head->first.first;
            *evicted_one = true;
            std::free(head->second);
            m_map.erase(head);
        }
    }
    // Removes the largest entry.
    void RemoveTail()
    {
        auto tail = std::prev(m_map.end());
        std::free(tail->second);
        m_map.erase(tail);
    }
    // Removes the entries that drop picks; the number removed.
    template <class Drop> KLT_U32 RemoveIf(Drop drop)
    {
        KLT_U32 removed = 0;
        for (auto it = m_map.begin(); it != m_map.end();) {
            if (!drop(*it->second)) {
                ++it;
                continue;
            }
            std::free(it->second);
            it = m_map.erase(it);
            ++removed;
        }
        return removed;
    }
    void Clear()
    {
        for (auto &it : m_map)
            std::free(it.second);
        m_map.clear();
        m_low = 0;
        m_high = 0;
    }

private:
    Map m_map;
    KLT_I64 m_low = 0;
    KLT_I64 m_high = 0;
};

// A malloc block of an entry record (T with path, userName and localPath) with the path
// (length bytes) stored behind it and the owner (null: unknown) cut to the record's buffer;
// the other fields are left to the caller. Null, logged "<where>: Cannot alloc memory buffer",
// when memory runs out.
void *KLT_AllocTopEntry(size_t record_size, const char *path, size_t length, const char *where);
template <class T> T *KLT_NewTopEntry(const char *path, size_t length, const char *owner, int local, const char *where)
{
    auto *entry = static_cast<T *>(KLT_AllocTopEntry(sizeof(T), path, length, where));
    if (!entry)
        return nullptr;
    entry->path = reinterpret_cast<char *>(entry + 1);
    KLT_StrCopy(entry->userName, owner ? owner : "", sizeof entry->userName);
    entry->localPath = local ? 1 : 0;
    return entry;
}

class KLT_SizeTopList : public KLT_ThreadObj
{
public:
    ~KLT_SizeTopList() override;
    KLT_SizeTopList(const KLT_SizeTopList &) = delete;
    KLT_SizeTopList &operator=(const KLT_SizeTopList &) = delete;

    // Stops a running thread; status 10. Always 1.
    int StopAll();
    // Also ends a download of the run soon.
    int Unlock(const char *source) override;

    // 10 idle, 11 running, 1 finished, 22 finished without the reports that did not load, 0
    // failed.
    KLT_U32 GetProcessStatus() const { return m_processStatus.load(std::memory_order_acquire); }
    // The listed reports of the last run that did not load; read it once the status left 11.
    const std::vector<KLT_SkippedReport> &GetSkippedReports() const { return m_skipped; }
    // Code shown with the status text: 7 after construction, 4 while working.
    KLT_U32 GetRepStatus() const { return m_repStatus.load(std::memory_order_relaxed); }
    std::string GetStatusString() const;
    // Reports (modes 1, 2) or files (file list, mode 0) done and owners looked up, in percent:
    // the owner progress alone while the first is 0, else the mean of the two.
    KLT_U32 GetProgress() const;
    KLT_U32 GetReportProgress() const { return m_reportProgress.load(std::memory_order_relaxed); }
    KLT_U32 GetOwnerProgress() const { return m_ownerProgress.load(std::memory_order_relaxed); }
    KLT_U32 GetProcessedReports() const { return m_processedReports.load(std::memory_order_relaxed); }
    void SetProcessedReports(KLT_U32 n) { m_processedReports.store(n, std::memory_order_relaxed); }
    KLT_U32 GetMode() const { return m_mode; }

    // Writes the list, largest first: format 0 HTML, 1 text, 2 CSV, 6 PDF, 9 Excel; 1 when the
    // document is complete at the path.
    int SaveReport(KLT_U32 format, const char *path);

protected:
    KLT_SizeTopList(const char *class_name, VRM_Config *config, KLT_SizeConfigUser *config_user,
                    KLT_ConfigObj *config_obj);

    KLT_U32 ThreadFunc() override;
    // Stores the sources of a run and starts the thread; 0 (logged) while one runs or when
    // no thread can be made.
    int Start(KLT_U32 mode, KLT_SizeReport *report, KLT_SizeTree *subtree, KLT_ReportSource *source,
              KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports, KLT_U32 max_count);
    void ResetRun();
    void SetStatus(KLT_U32 code, const char *text);
    // Text of the owner lookup ("Please Wait, Analyzing Directories ...").
    virtual const char *GetWorkingText() const = 0;
    virtual void SetMaxCount(KLT_U32 n) = 0;
    // Mode 0's preparation (the file list counts the files to process).
    virtual void BeginSingleReport() {}
    // One report of the run into the list.
    virtual int ProcessReport(KLT_SizeReport *report, KLT_SizeTree *subtree) = 0;
    virtual int UpdateUserNames() = 0;
    virtual int SaveReportHtml(const char *path) = 0;
    virtual int SaveReportText(const char *path, int csv) = 0;
    virtual int SaveReportPdf(const char *path) = 0;
    virtual int SaveReportXls(const char *path) = 0;
    // Looks up the owners the entries lack (local paths only), with the owner progress; a stop
    // ends it early with 1. 0 when the user database fails.
    template <class T> int LookUpOwners(KLT_TopEntries<T> &entries)
    {
        SetStatus(4, GetWorkingText());
        KLT_U32 count = entries.Count(), done = 0;
        for (auto &it : entries.GetMap()) {
            T *entry = it.second;
            if (!entry->userName[0] && entry->localPath &&
                !LookUpOwner(entry->path, entry->userName, sizeof entry->userName))
                return 0;
            ++done;
            if (IsStopSet())
                return 1;
            SetOwnerProgress(done, count);
        }
        return 1;
    }
    // Owner progress after done of count entries.
    void SetOwnerProgress(KLT_U32 done, KLT_U32 count);
    int IsStopSet() const;
    // One finished report of a report list: the report progress; 1 when a stop is set.
    int CountReportDone(KLT_U32 *done, KLT_U32 count);

    std::string Where(const char *step) const { return m_className + "::" + step; }

    std::string m_className;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_configObj;
    KLT_SizeTree *m_subtree = nullptr;
    KLT_SizeReport *m_report = nullptr;
    KLT_List<KLT_SizeReportInfo *> *m_reportList = nullptr;
    KLT_ReportSource *m_source = nullptr;
    KLT_SizeReportManager *m_manager = nullptr;
    KLT_U32 m_mode = 0;
    std::atomic<KLT_U32> m_processStatus{10};
    std::atomic<KLT_U32> m_repStatus{7};
    std::atomic<KLT_U32> m_reportProgress{0};
    std::atomic<KLT_U32> m_ownerProgress{0};
    std::atomic<KLT_U32> m_processedReports{0};
    std::atomic<bool> m_stopTransfer{false}; // set by a stop: a download of the run ends
    // 1 while a run walks reports fetched from a server (their paths are not looked up here).
    int m_remoteRun = 0;
    // 1 when the entries of the report may have their owners looked up on this computer.
    int IsLocalReport(KLT_SizeReport *report) const;

private:
    // The owner of the file at the path into owner; 0 only when the user database fails.
    static int LookUpOwner(const char *path, char *owner, KLT_U32 size);
    int DoProcessSingleReport();
    int DoProcessReportList();
    int DoProcessReportManager();

    // Names a listed report that did not load and passes it over.
    void Skip(KLT_SkippedReport skipped);

    mutable std::mutex m_textLock;
    std::string m_statusText;
    std::vector<KLT_SkippedReport> m_skipped;
};

// Owner of the entry's tree item from the report's user list; null when the report has none.
const char *KLT_GetReportOwner(KLT_SizeReport *report, KLT_U32 owner_id);
