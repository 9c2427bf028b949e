// The reports of the file store loaded for reading.
//
// Readers of one report share one loaded tree: the first reader loads it, outside every lock,
// from the descriptor that the store opened for it under its own lock (so the tree is the one of
// the file the index named when the read began, whatever happens to the name meanwhile), and
// the readers that come during that load wait for it. A loaded report lives while a reader
// holds it or the cache keeps it: the cache keeps the last KLT_REPORT_CACHE_SIZE reports loaded,
// first in first out (a hit does not reorder it). A report that is deleted, or whose id comes
// to name another file, is forgotten: later readers load again, and a load under way still
// serves the readers that waited for it but stays out of the cache.
//
// Memory: the loaded reports and the loads under way are held to the memory budget
// (KLT_SizeReport::GetMemoryBudget). A load first measures what the report will take
// (KLT_SizeReport::Measure) and reserves it; when the budget lacks that much, the cached
// reports that no reader holds go first, oldest first; when it still lacks it, the read is
// refused with KLT_ERR_REPORT_TOO_LARGE and the reason. The load may then take no more than it
// reserved. What a report holds of the budget is given back when its last holder lets it go.
// The reply text of a report (GetReply) is charged too, from the time it is made until the
// report and every reply that sends it have let it go.
#pragma once

#include "KLT_List.h"
#include "KLT_ReportMemory.h"
#include "KLT_Types.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class KLT_SizeReport;

class KLT_LoadedReports : public KLT_ReportMemory
{
public:
    using Report = std::shared_ptr<const KLT_SizeReport>;
    // Where a reader is: held by the store's test seam.
    enum class Stage
    {
        Loading, // the loading reader, after its file was opened and every lock given up
        Waiting, // a reader that waits for the load of another
    };

    // Makes an empty report for a load; null when it cannot.
    explicit KLT_LoadedReports(std::function<KLT_SizeReport *()> make_report);
    ~KLT_LoadedReports() override;
    KLT_LoadedReports(const KLT_LoadedReports &) = delete;
    KLT_LoadedReports &operator=(const KLT_LoadedReports &) = delete;

    struct Load;
    // A reader's place, from Begin: a loaded report, or a load to wait for or to carry out.
    struct Read
    {
        KLT_U32 id = KLT_NO_ID;
        Report report;
        std::shared_ptr<Load> load;
        bool loads = false; // this reader carries out the load: the store opens the file for it
    };

    // Called under the store's lock, with the report's record found.
    Read Begin(KLT_U32 id);
    // Called with no lock held: gives the report of the read. The loading reader passes the
    // descriptor of the report file (taken over and closed here), or -1 when it could not be
    // opened, with the reason. 0 with *error (KLT_ERR_REPORT_TOO_LARGE, the loader's code, or
    // the system's) and the reason; readers that waited get the same.
    int Complete(Read *read, int fd, Report *report, KLT_U32 *error, std::string *why);

    // The report was deleted, or its id may name another file now (under the store's lock).
    void Forget(KLT_U32 id);
    void ForgetAll();

    // Makes the cache keep a report that a reader holds (appended as if it were loaded when it
    // is not cached). 0 when it cannot.
    int Keep(KLT_U32 id, const Report &report);
    // Drops the report from the cache.
    void Unload(KLT_U32 id);
    // The cache: item id = report id, in load order. Read it under the store's lock.
    KLT_List<KLT_SizeReport *> *GetCache() { return &m_cache; }
    // Bytes of the budget that loaded reports and loads under way hold now.
    KLT_U64 GetMemoryInUse() const;
    // The budget as an account that decodes outside this store draw from (imports' checks,
    // measures; KLT_SizeReport::SetMemoryAccount): a take drops cached reports that no reader
    // holds as needed, as a load's does.
    bool Take(KLT_U64 bytes, KLT_U64 total, std::string *why) override;
    void Give(KLT_U64 bytes) override;

    // The reply text of a report handed out here: the children of its report object as the
    // configuration codec writes them (KLT_SizeReport::SaveEncoded), made once for all its
    // readers (those that ask while it is made wait for it) and kept while the report is. It
    // is charged to the memory budget once made, dropping cached reports that nobody reads as
    // needed; null with *error (KLT_ERR_REPORT_TOO_LARGE when the budget cannot take it) and
    // the reason.
    std::shared_ptr<const std::string> GetReply(const Report &report, KLT_U32 *error, std::string *why);

    // Test seam: called on the reader's thread at each stage, with the report id.
    void SetHook(std::function<void(Stage, KLT_U32)> hook);

    struct Held;
    struct Budget;

private:
    // Reserves bytes of the budget, dropping cached reports that no reader holds as needed;
    // the reason names what would take them.
    // The reason names shown bytes when given, else bytes.
    bool Reserve(KLT_U64 bytes, std::string *why, const char *what = "the report", KLT_U64 shown = 0);
    int Wait(Read *read, Report *report, KLT_U32 *error, std::string *why);
    int LoadTree(Read *read, int fd, Report *report, KLT_U32 *error, std::string *why);
    void Publish(const Read &read, const Report &report);
    void EvictOverflow();

    std::function<KLT_SizeReport *()> m_makeReport;
    std::shared_ptr<Budget> m_budget;
    std::function<void(Stage, KLT_U32)> m_hook;

    mutable std::mutex m_lock; // everything below
    std::map<KLT_U32, std::weak_ptr<const KLT_SizeReport>> m_live;
    std::map<KLT_U32, std::shared_ptr<Load>> m_loading;
    KLT_List<KLT_SizeReport *> m_cache;
    std::map<KLT_U32, Report> m_cached; // the cache's own hold on its reports
};
