// The report worker's analyses over stored reports: the summary report, the top lists,
// the consolidated report, the file
// search, the classification and the chart list.
#include "KLT_SizeReportWorker.h"

#include "KLT_Report.h"
#include "KLT_CategoryNames.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_ChartData.h"
#include "KLT_Format.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeFinder.h"
#include "VRM_Command.h"
#include "KLT_SizeConsReport.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportSummaryCsv.h"
#include "KLT_SizeReportSummaryExcel.h"
#include "KLT_SizeReportSummaryHtml.h"
#include "KLT_SizeReportSummaryJson.h"
#include "KLT_SizeReportSummaryPdf.h"
#include "KLT_SizeReportSummaryText.h"
#include "KLT_SizeReportSummaryXml.h"

#include <cinttypes>
#include <memory>
#include <string>
#include <type_traits>

namespace {

const char kSource[] = "KLT_SizeReportWorker";

// Stays a macro so that __LINE__ expands at the place of the call; inside a function the log would
// carry that function's own line each time.
#define WORKER_LOG(level, ...) KLT_GetReportFunction(kSource, __LINE__)(level, __VA_ARGS__)

// Summary chart flags of the owner charts: the reports need their owners first.
constexpr KLT_U32 kOwnerCharts = 0x400 | 0x800;

// One summary writer behind the steps the worker drives.
class SummaryDoc
{
public:
    virtual ~SummaryDoc() = default;
    // The list is passed on to the JSON writer alone; the other formats get their reports through
    // AddIndex.
    virtual int Init(const char *file, const char *title, KLT_U32 flags, KLT_U32 days,
                     KLT_List<KLT_SizeReportInfo *> *reports) = 0;
    // 1 when the format has no index step.
    virtual int AddIndex(KLT_List<KLT_SizeReportInfo *> *reports) = 0;
    // last is nonzero for the final report of the document. Just the JSON writer is told of it.
    virtual int Add(KLT_SizeReport *report, int last) = 0;
    // The listed reports that were passed over, each with why.
    virtual int AddSkipped(const std::vector<KLT_SkippedReport> &skipped) = 0;
    // Ends the document. The PDF writer takes the file name here, while the others got it in Init
    // and are simply closed.
    virtual int Finish(const char *file) = 0;
};

// Adapts writer classes that differ in their signatures to the one sequence Init, AddIndex, Add,
// AddSkipped, Finish. The if constexpr tests depend on W, so a call that a writer lacks is
// discarded and never has to compile for it.
template <class W> class SummaryDocOf : public SummaryDoc
{
    static constexpr bool kJson = std::is_same_v<W, KLT_SizeReportSummaryJson>;
    static constexpr bool kPdf = std::is_same_v<W, KLT_SizeReportSummaryPdf>;

public:
    SummaryDocOf(VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *params, KLT_Event *stop)
        : m_writer(config, user, params, stop)
    {
    }
    int Init(const char *file, const char *title, KLT_U32 flags, KLT_U32 days,
             KLT_List<KLT_SizeReportInfo *> *reports) override
    {
        if constexpr (kJson)
            return m_writer.Init(file, title, flags, days, reports);
        else if constexpr (kPdf)
            return m_writer.Init(title, flags, days);
        else
            return m_writer.Init(file, title, flags, days);
    }
    int AddIndex(KLT_List<KLT_SizeReportInfo *> *reports) override
    {
        // There is nothing to write, since Init already took the list. Returning 1 lets the caller
        // test the result in the same way for every format.
        if constexpr (kJson)
            return 1;
        else
            return m_writer.AddReportIndex(reports);
    }
    int Add(KLT_SizeReport *report, int last) override
    {
        if constexpr (kJson)
            return m_writer.AddReport(report, last);
        else
            return m_writer.AddReport(report);
    }
    int AddSkipped(const std::vector<KLT_SkippedReport> &skipped) override
    {
        return m_writer.AddSkippedReports(skipped);
    }
    int Finish(const char *file) override
    {
        if constexpr (kPdf)
            return m_writer.SaveReport(file);
        else
            return m_writer.Close();
    }

private:
    W m_writer;
};

// The messages of one format's steps; load is the operation that names a report that does not
// load.
struct SummaryTexts
{
    // init and index are complete messages, logged through "%s". finish is itself a format string
    // with one %s for the file name, so it must be logged with exactly that argument.
    const char *init;
    const char *index;
    // Just the bare operation name: LoadListedReport and ForEachListedReport put the class name in
    // front of it.
    const char *load;
    const char *finish;
};

// Builds the texts by joining adjacent string literals, so both arguments must be literals. The
// values are positional and must follow the field order of SummaryTexts. With
// "DoSaveSummaryReportCsv" and "close", finish becomes
// "KLT_SizeReportWorker::DoSaveSummaryReportCsv: cannot close summary report file - %s".
#define SUMMARY_TEXTS(fn, finish_verb)                                                                     \
    SummaryTexts                                                                                           \
    {                                                                                                      \
        "KLT_SizeReportWorker::" fn ": cannot init summary report object",                                 \
            "KLT_SizeReportWorker::" fn ": cannot add report index", fn,                                   \
            "KLT_SizeReportWorker::" fn ": cannot " finish_verb " summary report file - %s"                \
    }

// Gives a fresh writer and fills the texts that belong to it. An unknown format yields null and
// leaves the texts untouched, so the caller must test the pointer before using either.
std::unique_ptr<SummaryDoc> MakeSummaryDoc(KLT_U32 format, VRM_Config *config, KLT_SizeConfigUser *user,
                                           KLT_ConfigObj *params, KLT_Event *stop, SummaryTexts *texts)
{
    switch (format) {
    case 0:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReport", "close");
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryHtml>>(config, user, params, stop);
    case 1:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReportText", "close");
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryText>>(config, user, params, stop);
    case 2:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReportCsv", "close");
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryCsv>>(config, user, params, stop);
    case 5:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReportXml", "close");
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryXml>>(config, user, params, stop);
    case 6:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReport", "save");
        // Replaces the name set by the macro, so that a report that does not load is logged under
        // the PDF operation while the other messages keep the shared name.
        texts->load = "DoSaveSummaryReportPdf";
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryPdf>>(config, user, params, stop);
    case 9:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReportExcel", "close");
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryExcel>>(config, user, params, stop);
    case 14:
        *texts = SUMMARY_TEXTS("DoSaveSummaryReportJson", "close");
        return std::make_unique<SummaryDocOf<KLT_SizeReportSummaryJson>>(config, user, params, stop);
    default:
        return nullptr;
    }
}

} // namespace

namespace {

// The place (from 1) of a report in the list; 0 when it is not there.
KLT_U32 Position(KLT_List<KLT_SizeReportInfo *> &reports, const KLT_SizeReportInfo *info)
{
    // Compares pointers, not report ids. In a list A, B, C the entry B gives 2.
    KLT_U32 n = 0;
    for (auto *it = reports.GetHead(); it; it = it->next) {
        ++n;
        if (it->GetValue() == info)
            return n;
    }
    return 0;
}

} // namespace

int KLT_SizeReportWorker::LoadLocal(KLT_SizeReport *report, KLT_U32 id)
{
    // The same report object serves a whole pass, so what the previous load left is cleared first.
    // A worker without a store counts as a failed load.
    report->ClearAll();
    return m_store && m_store->LoadReport(0, id, report, nullptr);
}

// Loads one report of a pass and returns 1, or records it in m_skipped and returns 0, so callers
// must not record it a second time. The totals grow by the figures of the list entry and only
// after a successful load, so reports passed over do not count in them.
int KLT_SizeReportWorker::LoadListedReport(KLT_SizeReport *report, KLT_SizeReportInfo *info, KLT_U32 n, KLT_U32 count,
                                           const char *loading, const char *operation)
{
    SetStatusString("Please Wait, Processing Report %" PRIu32 " of %" PRIu32 " ...", n, count);
    m_statusTextEx.Set(loading);
    if (LoadLocal(report, info->GetReportId())) {
        AddTotals(info->GetTotalFiles(), info->GetTotalSpace());
        return 1;
    }
    // Reads the report object as the failed load left it, so this has to happen before the next
    // load clears it.
    m_skipped.push_back(KLT_MakeSkippedReport(*info, *report));
    KLT_LogSkippedReport(kSource, ("KLT_SizeReportWorker::" + std::string(operation)).c_str(), m_skipped.back());
    return 0;
}

// The loop shared by the analyses over stored reports. It loads the entries in list order into the
// one report object and hands the loaded ones to work, whose step decides what follows: Next goes
// on, Stopped and Leave end the loop without failure, Fail ends it with 0. Because the object is
// reused, work must take what it needs before it returns.
int KLT_SizeReportWorker::ForEachListedReport(const char *operation, const char *loading, KLT_SizeReport *report,
                                              const std::function<ReportStep(KLT_SizeReportInfo *, KLT_U32)> &work,
                                              const char *load_operation, KLT_List<KLT_SizeReportInfo *> *reports,
                                              const std::function<ReportStep(KLT_SizeReportInfo *)> &not_loaded)
{
    if (!reports)
        reports = m_reportList;
    const KLT_U32 count = reports->Count();
    KLT_U32 n = 0, loaded = 0;
    // Tells a pass that not_loaded chose to end from one in which nothing could be loaded; the
    // first is no failure here, even when it ends at the first report.
    bool left_unloaded = false;
    for (auto *it = reports->GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *info = it->GetValue();
        if (!info)
            continue;
        ++n;
        // Next is the default, so without a not_loaded handler a report that does not load is
        // passed over and the loop goes on.
        ReportStep step = ReportStep::Next;
        if (LoadListedReport(report, info, n, count, loading, load_operation ? load_operation : operation)) {
            ++loaded;
            step = work(info, n);
        } else {
            // work does not run for this report, so the progress is moved here. The product is
            // formed in 64 bits because n * 100 would overflow 32 bits from n = 42949673 on.
            // Report 3 of 8 gives 300 / 8 = 37.
            SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
            if (not_loaded)
                step = not_loaded(info);
            left_unloaded = step == ReportStep::Leave;
        }
        if (step == ReportStep::Fail)
            return 0;
        // Leave is tested first, so such an end is not reported as a stop.
        if (step == ReportStep::Leave || StopsAfterReport(operation, n, count, step == ReportStep::Stopped))
            break;
    }
    // Every report passed over: nothing to make of none.
    if (loaded == 0 && !m_skipped.empty() && !left_unloaded) {
        // An empty list with nothing in m_skipped does not come here and counts as success.
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::%s: none of the %" PRIu32 " reports can be loaded",
                   load_operation ? load_operation : operation,
                   static_cast<KLT_U32>(m_skipped.size()));
        return 0;
    }
    return 1;
}

// Loads the owners of a report that does not carry them yet. The flag is raised before the scan
// and stays up even if that fails; callers use it to leave out their own progress updates for the
// rest of the pass.
int KLT_SizeReportWorker::ScanOwners(KLT_SizeReport *report, int *scanned)
{
    m_statusTextEx.Set("Scanning Files User Names");
    m_processed.store(0, std::memory_order_relaxed);
    *scanned = 1;
    return DoLoadUsers(report);
}

// Returns 1 when the loop has to end. A stop that work has already seen is passed in as stopped,
// and IsStopBetweenReports is then not asked.
int KLT_SizeReportWorker::StopsAfterReport(const char *operation, KLT_U32 n, KLT_U32 count, int stopped)
{
    if (!stopped && !IsStopBetweenReports())
        return 0;
    // After the last report nothing is left undone: a stop after report 3 of 5 is reported, one
    // after 5 of 5 is not.
    if (n < count)
        ReportStopped(operation, n, count);
    return 1;
}

// Writes the summary in rounds. With reports A, B, C, D and C failing to load, the first document
// holds A and B; D is then tried, and if it loads a second document is written over A, B and D. A
// further round starts only after the failed report has left the list, so the rounds come to an
// end.
int KLT_SizeReportWorker::DoSaveSummaryReport()
{
    SummaryTexts texts{};
    // The lambdas below capture doc and texts by reference, so after a later round replaces the
    // document they work on the new one.
    std::unique_ptr<SummaryDoc> doc =
        MakeSummaryDoc(m_reportFormat, m_config, m_configUser, m_params, GetStopEvent(), &texts);
    if (!doc) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoSaveSummaryReport: invalid summary report format - %" PRIu32,
                   m_reportFormat);
        return 0;
    }
    KLT_SizeReport report(m_config, m_configUser, m_params);
    // The index lists and counts the reports the document holds. A report that does not load
    // ends the document begun with it in the index: the reports not tried yet are tried, and a
    // new document begins over those that load.
    KLT_List<KLT_SizeReportInfo *> included;
    // Null entries are left out because ForEachListedReport does not number them while Count()
    // includes them. Without them n == count holds exactly at the last report, which Add relies
    // on.
    for (auto *it = m_reportList->GetHead(); it; it = it->next)
        if (it->GetValue() && !included.AddItemToTail(it->GetValue()))
            return 0;
    // The end of the document: the reports passed over named after the others.
    auto finish = [&] {
        // Has to come before Finish, which closes or saves the document.
        if (!m_skipped.empty() && !doc->AddSkipped(m_skipped)) {
            WORKER_LOG(KLT_LOG_ERROR, texts.finish, m_file);
            return 0;
        }
        if (!doc->Finish(m_file)) {
            WORKER_LOG(KLT_LOG_ERROR, texts.finish, m_file);
            return 0;
        }
        return 1;
    };
    // One document over the included reports; unloaded gets a report that did not load.
    auto write = [&](KLT_SizeReportInfo **unloaded) {
        m_statusTextEx.Set("Processing Reports");
        // A later round goes through the reports from the beginning, so the progress starts again
        // as well.
        SetProgress(0);
        if (!doc->Init(m_file, "Orvandi Summary Report", m_chartFlags, m_days, &included)) {
            WORKER_LOG(KLT_LOG_ERROR, "%s", texts.init);
            return 0;
        }
        if (!doc->AddIndex(&included)) {
            WORKER_LOG(KLT_LOG_ERROR, "%s", texts.index);
            return 0;
        }
        const KLT_U32 count = included.Count();
        int scanned = 0;
        const int ok = ForEachListedReport("DoSaveSummaryReport", "Loading Report File", &report,
                                           [&](KLT_SizeReportInfo *info, KLT_U32 n) {
            // One of the two owner flags is enough to need the owners. A report that already
            // carries them is not scanned again.
            if ((m_chartFlags & kOwnerCharts) && !report.GetShowUsers()) {
                if (!ScanOwners(&report, &scanned)) {
                    // No failure: the summary is finished over the reports added so far.
                    WORKER_LOG(KLT_LOG_INFO,
                               "KLT_SizeReportWorker::DoSaveSummaryReport: owner scan of report %" PRIu32
                               " failed, summary over %" PRIu32 " of %" PRIu32 " reports",
                               info->GetReportId(), n - 1, count);
                    // unloaded stays null here, so write goes on to finish(). The report was
                    // counted as loaded before work ran, so this holds even when the scan of the
                    // first report fails.
                    return ReportStep::Leave;
                }
            }
            m_statusTextEx.Set("Processing Report");
            if (!doc->Add(&report, n == count))
                return ReportStep::Fail;
            if (!scanned)
                SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
            return ReportStep::Next;
        }, texts.load, &included, [&](KLT_SizeReportInfo *info) {
            // A stop keeps the document over the reports done, this one named after them.
            if (IsStopRequested(0))
                return ReportStep::Next;
            *unloaded = info;
            // Ends the pass without an error even if no report was loaded before this one.
            return ReportStep::Leave;
        });
        // With unloaded set the document is left unfinished on purpose; the loop below decides
        // whether to finish it or to replace it.
        if (!ok || *unloaded)
            return ok;
        return finish();
    };
    for (;;) {
        KLT_SizeReportInfo *unloaded = nullptr;
        const int ok = write(&unloaded);
        if (!ok || !unloaded)
            return ok;
        // The document stays as it is until the reports after the one that did not load are
        // tried: a stop meanwhile keeps it over the reports done, as a stop before that report
        // does, and names the reports found not to load after them.
        const KLT_U32 files = GetTotalFiles();
        // Both totals are kept because KeepLoadingReports adds every further report it can load.
        // If A and B have 100 and 200 files and D has 400, the total grows from 300 to 700; a stop
        // puts back 300, which matches the document over A and B.
        const KLT_U64 space = GetTotalSpace();
        // Removals are made in a separate list, since included is still needed to find the place
        // and count for the stop message.
        KLT_List<KLT_SizeReportInfo *> rest(included);
        if (!KeepLoadingReports(&rest, unloaded, &report, texts.load))
            return 0;
        if (IsStopRequested(0)) {
            m_totalFiles.store(files, std::memory_order_relaxed);
            m_totalSpace.store(space, std::memory_order_relaxed);
            // With C failing in A, B, C, D this reports place 3 of 4.
            ReportStopped("DoSaveSummaryReport", Position(included, unloaded), included.Count());
            return finish();
        }
        // The next round loads the kept reports again and adds their figures anew; without the
        // reset they would count twice.
        m_totalFiles.store(0, std::memory_order_relaxed);
        m_totalSpace.store(0, std::memory_order_relaxed);
        included = rest;
        // The assignment destroys the previous writer, so it is gone before write() hands the same
        // file name to the new one.
        doc = MakeSummaryDoc(m_reportFormat, m_config, m_configUser, m_params, GetStopEvent(), &texts);
        if (!doc)
            return 0;
    }
}

// Strips the list down to the reports that load. Those before unloaded were loaded in the current
// round and are kept untested; unloaded itself is already in m_skipped and is removed without
// another try. Returns 0 when nothing is left.
int KLT_SizeReportWorker::KeepLoadingReports(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeReportInfo *unloaded,
                                            KLT_SizeReport *report, const char *operation)
{
    const KLT_U32 count = reports->Count();
    KLT_U32 n = 0;
    bool tried = true; // the reports before the one that did not load
    for (auto *it = reports->GetHead(); it;) {
        // Read before the item can be deleted, as the link must not be taken from a deleted item.
        auto *next = it->next;
        KLT_SizeReportInfo *info = it->GetValue();
        // Counts removed items too, and count was taken before any removal, so the status text
        // shows places in the list as it was.
        ++n;
        if (info == unloaded) {
            reports->DeleteListItem(it);
            tried = false;
        } else if (!tried && !IsStopRequested(0) &&
                   !LoadListedReport(report, info, n, count, "Checking Report File", operation)) {
            // Reached only after a load was tried and failed. Once a stop is requested nothing
            // more is tried and the rest stay in the list, which the caller then does not use.
            reports->DeleteListItem(it);
        }
        it = next;
    }
    report->ClearAll();
    if (reports->Count() == 0) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::%s: none of the %" PRIu32 " reports can be loaded", operation,
                   static_cast<KLT_U32>(m_skipped.size()));
        return 0;
    }
    return 1;
}

int KLT_SizeReportWorker::DoBuildTopList()
{
    // Any mode other than KLT_WORKER_TOP_DIRS builds the file list. One list object takes in all
    // the reports, so the result spans the whole pass.
    const bool dirs = m_processMode == KLT_WORKER_TOP_DIRS;
    m_statusTextEx.Set("Processing Reports");
    KLT_SizeReport report(m_config, m_configUser, m_params);
    const KLT_U32 count = m_reportList->Count();
    const int ok = ForEachListedReport(dirs ? "DoBuildTopDirList" : "DoBuildTopFileList", "Loading Report File", &report,
                                       [&](KLT_SizeReportInfo *, KLT_U32 n) {
        m_statusTextEx.Set("Processing Report");
        if (dirs)
            m_dirList->DoProcessReport(&report, nullptr);
        else
            m_topFileList->DoProcessReport(&report, report.GetSizeTree(), 0, nullptr);
        SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
        return ReportStep::Next;
    });
    if (!ok)
        return 0;
    // The owners of the entries the reports did not name.
    if (dirs)
        m_dirList->DoUpdateUserNames();
    else
        m_topFileList->DoUpdateUserNames();
    return 1;
}

// Runs every mode of the mode list over a report before the next one is loaded, collecting into
// one consolidated report that is saved once at the end. A stop is no failure, so what was
// collected until then is still saved.
int KLT_SizeReportWorker::DoSaveConsReport()
{
    m_statusTextEx.Set("Processing Reports");
    KLT_SizeConsReport cons(m_config, m_configUser, m_params);
    cons.SetReportTitle(m_title);
    cons.SetMaxCategories(m_maxCategories);
    KLT_SizeReport report(m_config, m_configUser, m_params);
    const KLT_U32 count = m_reportList->Count();
    const KLT_U32 mode_count = m_modeList->Count();
    // Counts report and mode pairs over the whole pass, so that progress moves within a report
    // too.
    KLT_U64 modes_done = 0;
    int scanned = 0;
    const int ok = ForEachListedReport("DoSaveConsReport", "Loadinng Report File", &report,
                                       [&](KLT_SizeReportInfo *info, KLT_U32) {
        const KLT_U32 id = info->GetReportId();
        m_statusTextEx.Set("Processing Report");
        int stopped = 0;
        for (auto *m = m_modeList->GetHead(); m; m = m->next) {
            const KLT_U32 mode = m->GetValue();
            // Mode 103 is the one that needs the owners; the other modes run without a scan.
            if (mode == 103 && !report.GetShowUsers()) {
                if (!ScanOwners(&report, &scanned)) {
                    // No failure: this report's remaining modes are passed over.
                    WORKER_LOG(KLT_LOG_INFO,
                               "KLT_SizeReportWorker::DoSaveConsReport: owner scan of report %" PRIu32
                               " failed, its remaining modes are left out",
                               id);
                    // Leaves the mode loop with stopped still 0, so the pass goes on with the next
                    // report.
                    break;
                }
            }
            SetStatusStringEx("Classifying Files By %s", VRM_GetClsModeDescription(mode));
            if (!cons.ProcessReport(info, &report, mode)) {
                WORKER_LOG(KLT_LOG_ERROR,
                           "KLT_SizeReportWorker::DoSaveConsReport: Cannot process report %" PRIu32 ", mode %" PRIu32,
                           id, mode);
                return ReportStep::Fail;
            }
            ++modes_done;
            // With 2 reports and 5 modes, the third mode of the second report makes 8 pairs: 800 /
            // 10 = 80. The division cannot meet a zero, because with an empty mode list this line
            // is not reached.
            if (!scanned)
                SetProgress(static_cast<KLT_U32>(modes_done * 100 / (static_cast<KLT_U64>(count) * mode_count)));
            if (IsStopRequested(0)) {
                // Carried out of the mode loop so that the step becomes Stopped and
                // ForEachListedReport ends the pass.
                stopped = 1;
                break;
            }
        }
        return stopped ? ReportStep::Stopped : ReportStep::Next;
    });
    if (!ok)
        return 0;
    m_statusTextEx.Set("Saving Report");
    // The skipped reports must be set before Save for them to be part of the saved file.
    cons.SetSkippedReports(m_skipped);
    if (!cons.Save(m_file, m_reportFormat)) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoSaveConsReport: cannot save report file - %s", m_file);
        return 0;
    }
    return 1;
}

// Searches the reports one after another with a new finder for each, all feeding the same search
// report. The closing figures are set once, after the pass.
int KLT_SizeReportWorker::DoSearchFiles()
{
    m_statusTextEx.Set("Processing Reports");
    KLT_SizeReport report(m_config, m_configUser, m_params);
    const KLT_U32 count = m_reportList->Count();
    KLT_U64 total_time = 0;
    const int ok = ForEachListedReport("DoSearchFiles", "Loadinng Report File", &report,
                                       [&](KLT_SizeReportInfo *, KLT_U32 n) {
        m_statusTextEx.Set("Processing Report");
        // Declared before the finder, so it is destroyed after it and the finder's pointer to it
        // stays valid.
        KLT_List<KLT_SizeTree *> trees(0);
        trees.AddItemToTail(report.GetSizeTree());
        KLT_SizeFinder finder(m_config, m_configUser, m_params);
        // A report whose search does not start is passed over.
        if (finder.StartSearch(&report, &trees, m_searchCommand, m_searchReport)) {
            // Waits for the finder's end in 100 ms slices, seeing a stop between them.
            while (finder.GetProcessStatus() == KLT_PROCESS_RUNNING && finder.Wait(100) == KLT_WAIT_TIMEOUT) {
                if (IsStopRequested(0))
                    break;
            }
            // Runs after a normal end as well as after a stop, and before the finder's time is
            // read and the finder is destroyed.
            finder.StopAll();
            VRM_Command::AddInputs(report.GetInputs(), m_searchCommand->GetInputs());
            total_time += finder.GetProcessTime();
        }
        // Outside the condition, so the progress also moves past a report whose search did not
        // start.
        SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
        return ReportStep::Next;
    });
    if (!ok)
        return 0;
    m_statusTextEx.Set("Updating Report");
    const KLT_U32 files = GetTotalFiles();
    // A search that took no measurable time gives a rate of 0, never a division by zero.
    const double rate = total_time ? files / (static_cast<double>(total_time) / 1000.0) : 0.0;
    // total_time is the sum of the finders' times in milliseconds, while the rate is per second:
    // 6000 files in 1500 ms give 4000.
    m_searchReport->UpdateResults(m_searchCommand, 0, files, GetTotalSpace(), total_time, rate);
    return 1;
}

// Classifies all reports by one mode into the same m_classifier. It is not cleared between
// reports, so the categories add up over the pass.
int KLT_SizeReportWorker::DoClassifyReports()
{
    m_statusTextEx.Set("Processing Reports");
    KLT_SizeReport report(m_config, m_configUser, m_params);
    const KLT_U32 count = m_reportList->Count();
    int scanned = 0;
    return ForEachListedReport("DoClassifyReports", "Loadinng Report File", &report,
                               [&](KLT_SizeReportInfo *info, KLT_U32 n) {
        if (m_clsMode == 103 && !report.GetShowUsers()) {
            if (!ScanOwners(&report, &scanned)) {
                // No failure: the classification keeps the reports done so far.
                WORKER_LOG(KLT_LOG_INFO,
                           "KLT_SizeReportWorker::DoClassifyReports: owner scan of report %" PRIu32
                           " failed, classified %" PRIu32 " of %" PRIu32 " reports",
                           info->GetReportId(), n - 1, count);
                // Leave makes the pass end with 1, even when this was the first report and nothing
                // has been classified.
                return ReportStep::Leave;
            }
        }
        m_statusTextEx.Set("Classifying Files");
        m_classifier->DoClassify(&report, m_clsMode, 0, nullptr, nullptr);
        if (!scanned)
            SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(n) * 100 / count));
        return ReportStep::Next;
    });
}

// Works on the one report already held in m_report instead of the stored list, and adds two charts
// for each mode that yields categories. Charts added before a stop or a failed owner scan are
// kept, and the result is then still 1.
int KLT_SizeReportWorker::DoBuildChartList()
{
    KLT_SizeReport *report = m_report;
    if (!report) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoBuildChartList: disk space analysis report is not set");
        return 0;
    }
    if (!m_modeList) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoBuildChartList: CLS list is not set");
        return 0;
    }
    // No stored report is loaded here, so the totals that LoadListedReport would add are added
    // directly.
    AddTotals(report->GetTotalFiles(), report->GetTotalSpace());
    KLT_SizeClassifier classifier(m_config, m_configUser, m_params, nullptr);
    if (!classifier.Init()) {
        WORKER_LOG(KLT_LOG_ERROR, "KLT_SizeReportWorker::DoBuildChartList: cannot init classifier");
        return 0;
    }
    const KLT_U32 mode_count = m_modeList->Count();
    KLT_U32 done = 0;
    int scanned = 0;
    for (auto *m = m_modeList->GetHead(); m; m = m->next) {
        const KLT_U32 mode = m->GetValue();
        // The classifier is shared by the modes, so the categories of the previous mode must go
        // before the next one is classified.
        classifier.ClearAll();
        if (mode == 103 && !report->GetShowUsers()) {
            if (!ScanOwners(report, &scanned)) {
                WORKER_LOG(KLT_LOG_INFO,
                           "KLT_SizeReportWorker::DoBuildChartList: owner scan failed, charts of %" PRIu32
                           " of %" PRIu32 " modes",
                           done, mode_count);
                break;
            }
        }
        // May be null. It is replaced by an empty text because a null pointer for %s is undefined
        // in the printf family.
        const char *description = VRM_GetClsModeDescription(mode);
        if (!description)
            description = "";
        SetStatusStringEx("Classifying Files By %s", description);
        if (VRM_GetClsModeChartType(mode) == 1) {
            classifier.SetBuildShortNames(1);
            classifier.SetPreBuildCategories(1);
            if (mode == 117 || mode == 118 || mode == 119) {
                tagKLT_DATE today{};
                KLT_GetCurrentDate(&today);
                // In 2024 the range is set from 2009 to 2024.
                classifier.SetMinYear(today.year - 15u);
                classifier.SetMaxYear(today.year);
            }
        } else {
            // Both settings are written in either branch, as the classifier would otherwise keep
            // those of the previous mode.
            classifier.SetBuildShortNames(0);
            classifier.SetPreBuildCategories(0);
        }
        if (!classifier.DoClassify(report, mode, 0, nullptr, nullptr))
            return 0;
        // A mode without categories gets no chart but still counts as done.
        if (classifier.GetCatCount() > 0) {
            char name[KLT_STATUS_TEXT_SIZE];
            std::snprintf(name, sizeof name, "Disk Space Usage Per %s", description);
            // Both charts use the same category report; the argument 0 goes with the disk space
            // chart and 1 with the file count chart.
            if (!m_chartList->AddChart(mode, name, report->GetDate(), report->GetTime(), report->GetHostName(), name,
                                       classifier.GetCatReport(), description, 0, "Disk Space Usage"))
                return 0;
            std::snprintf(name, sizeof name, "Number of Files Per %s", description);
            if (!m_chartList->AddChart(mode, name, report->GetDate(), report->GetTime(), report->GetHostName(), name,
                                       classifier.GetCatReport(), description, 1, "Number Of Files"))
                return 0;
        }
        ++done;
        if (!scanned)
            SetProgress(static_cast<KLT_U32>(static_cast<KLT_U64>(done) * 100 / mode_count));
        if (IsStopRequested(0))
            break;
    }
    // Set on every way out of the loop, so the progress ends at 100 after a stop, a failed owner
    // scan or an empty mode list too.
    SetProgress(100);
    return 1;
}
