/*
 * Builds the content of a summary over size reports and passes it to Add calls such as AddSummary,
 * AddSizeTree and AddPieChart, which put it into the output. For the index, report statistics are
 * gathered first, and the summary record is then filled from them. For a single report, the tree
 * is narrowed to its first branching level, listed as a table and then classified once per pair of
 * charts. A classification runs in the classifier's own thread while the caller waits and polls a
 * shared stop event. The free functions above the class hold no state of their own.
 */
#include "KLT_SizeReportSummary.h"

#include "KLT_CatReport.h"
#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_Sync.h"
#include "KLT_System.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

namespace {

// The stop event is tested this often while a classification runs; the classifier's end wakes
// the wait at once.
constexpr KLT_U32 kStopPollMs = 20;

// Entries must stay in pairs: a space chart at the even index, then the files chart with the same
// mode. AddReportCharts steps through the table by two and takes mode, user and day-range settings
// from the first of the pair, so an odd insertion would shift all later pairs. The last two
// columns mark charts that need user data and charts over a day range; the captions of the latter
// carry a %lu placeholder.
const KLT_SummaryChart kCharts[] = {
    {0x1, 100, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per Extension", 0, 0},
    {0x2, 100, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per Extension", 0, 0},
    {0x4, 101, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per Category", 0, 0},
    {0x8, 101, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per Category", 0, 0},
    {0x100000, 102, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per File Size", 0, 0},
    {0x200000, 102, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per File Size", 0, 0},
    {0x40000, 115, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per File Attribute", 0, 0},
    {0x80000, 115, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per File Attribute", 0, 0},
    {0x10, 117, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per Creation Year", 0, 0},
    {0x20, 117, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per Creation Year", 0, 0},
    {0x40, 118, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per Modification Year", 0, 0},
    {0x80, 118, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per Modification Year", 0, 0},
    {0x100, 119, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per Last Access Year", 0, 0},
    {0x200, 119, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per Last Access Year", 0, 0},
    {0x400, 103, KLT_SUMMARY_UNITS_SPACE, "Disk Space Usage Per User", 1, 0},
    {0x800, 103, KLT_SUMMARY_UNITS_FILES, "Number Of Files Per User", 1, 0},
    {0x1000, 110, KLT_SUMMARY_UNITS_SPACE, "Created Disk Space During Last %lu Days", 0, 1},
    {0x2000, 110, KLT_SUMMARY_UNITS_FILES, "Number Of Created Files During Last %lu Days", 0, 1},
    {0x4000, 111, KLT_SUMMARY_UNITS_SPACE, "Modified Disk Space During Last %lu Days", 0, 1},
    {0x8000, 111, KLT_SUMMARY_UNITS_FILES, "Number Of Modified Files During Last %lu Days", 0, 1},
    {0x10000, 112, KLT_SUMMARY_UNITS_SPACE, "Accessed Disk Space During Last %lu Days", 0, 1},
    {0x20000, 112, KLT_SUMMARY_UNITS_FILES, "Number Of Accessed Files During Last %lu Days", 0, 1},
};

// The result is copied into a std::string before the local buffer goes out of scope, so callers
// may keep it.
std::string FormatSize(KLT_U64 bytes)
{
    char text[260];
    return KLT_FormatSize(bytes, text, sizeof text);
}

std::string FormatCount(KLT_U64 count)
{
    char text[260];
    return KLT_FormatCount(count, nullptr, text, sizeof text);
}

} // namespace

// ---- shared pieces ----------------------------------------------------------------------------

const KLT_SummaryChart *KLT_GetSummaryCharts(KLT_U32 *count)
{
    if (count)
        *count = sizeof kCharts / sizeof kCharts[0];
    return kCharts;
}

// The caption is not used as a printf format: the three characters of %lu are searched for and
// replaced by the number. With days = 30, "Created Disk Space During Last %lu Days" ends in "Last
// 30 Days", while a caption without the placeholder comes back unchanged.
std::string KLT_GetSummaryChartCaption(const KLT_SummaryChart &chart, KLT_U32 days)
{
    std::string caption = chart.caption;
    size_t at = caption.find("%lu");
    if (at != std::string::npos)
        caption.replace(at, 3, std::to_string(days));
    return caption;
}

std::string KLT_SummaryPie::GetOthersName() const
{
    char text[64];
    std::snprintf(text, sizeof text, "Others (%" PRIu32 ")", othersCount);
    return text;
}

// Works in two passes, because a share can be computed only once the total is known. Values 990, 6
// and 4 give a total of 1000: the first becomes a row with 99 percent, the other two are merged
// into the others entry with count 2 and value 10. The pie is reset first, so null values leave it
// empty.
void KLT_BuildSummaryPie(const KLT_SummaryValues *values, KLT_SummaryPie *pie)
{
    *pie = KLT_SummaryPie();
    if (!values)
        return;
    KLT_U64 total = 0;
    for (auto *it = values->GetHead(); it; it = it->next)
        total += it->GetValue();
    for (auto *it = values->GetHead(); it; it = it->next) {
        KLT_U64 value = it->GetValue();
        // Zero values get no row and are not counted among the others either.
        if (!value)
            continue;
        double share = total ? static_cast<double>(value) / static_cast<double>(total) * 100.0 : 0.0;
        // The limit is strict, so a slice of exactly one percent goes to the others.
        if (share > 1.0) {
            pie->rows.push_back({it->GetName() ? it->GetName() : "", value, share});
        } else {
            ++pie->othersCount;
            pie->othersValue += value;
            pie->othersShare += share;
        }
    }
}

// Rows come out in the report's sorting mode, or mode 0 without a report, and the sort is applied
// to the tree passed in. Rows refer to the tree's items by pointer, so the tree must outlive them.
std::vector<KLT_SummaryItem> KLT_CollectSummaryItems(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count,
                                                     KLT_U32 rule)
{
    std::vector<KLT_SummaryItem> rows;
    if (!tree)
        return rows;
    tree->SortItems(report ? report->GetSortingMode() : 0, 0);
    const KLT_U64 total = tree->GetTotalSpace();
    KLT_U32 examined = 0;
    for (const tagKLT_SIZE_LIST_ITEM *item = tree->GetFirstItem(); item; item = item->GetNext()) {
        // With KLT_SUMMARY_EXAMINE the limit applies to items looked at, otherwise to rows kept.
        // For count = 3 and an empty directory followed by three files, the first way yields two
        // rows and KLT_SUMMARY_ALL yields three: the directory and two files. Extra links use up
        // neither limit.
        if (rule == KLT_SUMMARY_EXAMINE ? examined >= count : rows.size() >= count)
            break;
        if (item->IsExtraLink())
            continue; // listed under the name that counts it
        ++examined;
        // Starts as a plain file: one file with its own size. A directory with a subtree then
        // takes over the subtree's totals.
        KLT_SummaryItem row{item, 0, 1, item->GetSize(), 0};
        if (const KLT_SizeTree *sub = item->GetSubTree()) {
            row.directory = 1;
            row.files = sub->GetTotalFiles();
            row.space = sub->GetTotalSpace();
            // Directories without files are kept only under KLT_SUMMARY_ALL, but by now they have
            // already been counted as examined.
            if (row.files == 0 && rule != KLT_SUMMARY_ALL)
                continue;
        } else if (item->IsDirectory()) {
            row.directory = 1;
            row.files = 0;
            if (rule != KLT_SUMMARY_ALL)
                continue;
        }
        // The test on total avoids a division by zero when the tree holds no space.
        row.share = row.space && total ? static_cast<double>(row.space) / static_cast<double>(total) * 100.0 : 0.0;
        rows.push_back(row);
    }
    return rows;
}

// Skips levels that hold nothing but one directory. If the root contains only a, and a contains
// only b with two files in it, the tree of b is returned. The descent also ends at a single plain
// file or at a directory without a subtree, so a non-null start tree gives a non-null result.
KLT_SizeTree *KLT_GetSummaryTopTree(KLT_SizeReport *report)
{
    KLT_SizeTree *tree = report ? report->GetSizeTree() : nullptr;
    while (tree && tree->GetItemCount() == 1) {
        const tagKLT_SIZE_LIST_ITEM *only = tree->GetFirstItem();
        if (!only || !only->IsDirectory() || !only->GetSubTree())
            break;
        tree = only->GetSubTree();
    }
    return tree;
}

std::string KLT_GetSummaryTreePath(const KLT_SizeTree *tree)
{
    if (!tree)
        return std::string();
    // Room for the whole path with every byte shown as a replacement mark: never shortened.
    std::string path(3 * tree->GetFullPath().size() + 1, '\0');
    KLT_U32 length = 0;
    if (!tree->BuildFullNameEx(path.data(), static_cast<KLT_U32>(path.size()), &length))
        return std::string();
    // The buffer was sized for the worst case, so it is cut back to the first terminator;
    // otherwise the string would carry trailing zero bytes.
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

// A null host, a failed lookup and a missing report all give "NA", so callers can print the result
// without a check.
std::string KLT_GetSummaryLastReport(const KLT_SizeStatsHost *host)
{
    KLT_SizeReportInfo *last = nullptr;
    if (!host || !host->GetLastReport(&last) || !last)
        return "NA";
    return std::string(last->GetDate()) + " " + last->GetTime();
}

// The order matters: reports are added, then the statistics are updated, then hosts are sorted by
// descending space. The first step that fails skips the rest and gives 0.
int KLT_BuildSummaryStats(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeStats *stats)
{
    return stats->AddReportList(reports) && stats->UpdateStats() && stats->SortHosts(KLT_STATS_SORT_SPACE_DESC);
}

// The totals are read from stats, so KLT_BuildSummaryStats must have succeeded before. Fields are
// added in display order after the record is cleared, and the first AddField that fails makes the
// whole record fail.
int KLT_BuildSummaryRecord(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeStats *stats, KLT_ConfigObj *record)
{
    char text[260];
    record->Clear();
    int ok = record->AddField("Report Date", KLT_GetDateStringEx(text, sizeof text, "-"), 0) &&
             record->AddField("Report Time", KLT_GetTimeString(text, sizeof text), 0);
    // A host or user name that cannot be obtained just leaves its field out; the record still
    // succeeds.
    if (ok && KLT_GetHostName(text, sizeof text))
        ok = record->AddField("Host Name", text, 0);
    if (ok && KLT_GetUserName(text, sizeof text))
        ok = record->AddField("User Name", text, 0);
    return ok && record->AddField("Reports", reports ? reports->Count() : 0u, 0) &&
           record->AddField("Servers", stats->GetHostCount(), 0) &&
           record->AddField("Disk Space", FormatSize(stats->GetTotalSpace()).c_str(), 0) &&
           record->AddField("File Count", FormatCount(stats->GetTotalFiles()).c_str(), 0);
}

// ---- the frame --------------------------------------------------------------------------------

KLT_SizeReportSummary::KLT_SizeReportSummary(const char *source, VRM_Config *config, KLT_SizeConfigUser *user,
                                             KLT_ConfigObj *object, KLT_Event *stop)
    : m_config(config), m_user(user), m_object(object), m_stop(stop), m_source(source ? source : "")
{
    m_nValid = 1;
}

KLT_SizeReportSummary::~KLT_SizeReportSummary() = default;

int KLT_SizeReportSummary::BuildIndex(KLT_List<KLT_SizeReportInfo *> *reports, KLT_SizeStats *stats,
                                      KLT_ConfigObj *record)
{
    return KLT_BuildSummaryStats(reports, stats) && KLT_BuildSummaryRecord(reports, stats, record);
}

// Statistics and record live on this stack frame, so the Add calls must finish with them before
// returning. Sections go out as summary, hosts, reports, and a failure stops the ones after it.
int KLT_SizeReportSummary::AddReportIndex(KLT_List<KLT_SizeReportInfo *> *reports)
{
    KLT_SizeStats stats;
    KLT_ConfigObj record("Summary");
    if (!BuildIndex(reports, &stats, &record))
        return 0;
    return AddSummary(KLT_SUMMARY_TITLE, &record) && AddHosts(KLT_SUMMARY_HOSTS_CAPTION, &stats) &&
           AddReports(KLT_SUMMARY_REPORTS_CAPTION, reports);
}

int KLT_SizeReportSummary::AddSkippedReports(const std::vector<KLT_SkippedReport> &skipped)
{
    // Nothing skipped counts as success, and no empty section is written.
    if (skipped.empty())
        return 1;
    KLT_ConfigObj fields("Skipped");
    return KLT_SkippedReportFields(skipped, &fields) && AddNotes(KLT_SUMMARY_SKIPPED_CAPTION, &fields);
}

int KLT_SizeReportSummary::AddOwnSummary(KLT_SizeReport *report)
{
    std::string caption = std::string(report->GetCommandName()) + " - " + report->GetReportTitle();
    return AddSummary(caption.c_str(), report->GetResults());
}

// BeginReport has to succeed before any section is added. Table and charts share the same narrowed
// tree, so they describe the same level. Charts do not affect the result: once the table is
// written, a chart that fails or is stopped still leaves a return value of 1.
int KLT_SizeReportSummary::AddReport(KLT_SizeReport *report)
{
    if (!report || !BeginReport(report) || !AddOwnSummary(report))
        return 0;
    KLT_SizeTree *tree = KLT_GetSummaryTopTree(report);
    if (!AddSizeTree(report, tree, KLT_SUMMARY_ITEMS))
        return 0;
    AddReportCharts(report, tree);
    return 1;
}

// One classification serves both charts of a pair, since they differ only in whether space or file
// count is read. With flags 0x3 the first pair is classified once and gives two pies; with 0x1 it
// is still classified once, but the files chart is passed over.
void KLT_SizeReportSummary::AddReportCharts(KLT_SizeReport *report, KLT_SizeTree *tree)
{
    KLT_U32 count = 0;
    const KLT_SummaryChart *charts = KLT_GetSummaryCharts(&count);
    for (KLT_U32 i = 0; i + 1 < count; i += 2) {
        const KLT_SummaryChart *pair = charts + i;
        if (!(m_chartFlags & (pair[0].flag | pair[1].flag)))
            continue;
        if (pair[0].dayRange && !DrawsDayRanges())
            continue;
        if (pair[0].users && !report->GetShowUsers())
            continue;
        std::unique_ptr<KLT_SizeClassifier> classifier =
            RunClassifier(report, tree, pair[0].mode, pair[0].dayRange ? m_dayCount : 0);
        if (!classifier)
            continue; // failed or stopped: the pair's charts are left out
        for (int j = 0; j < 2; ++j) {
            const KLT_SummaryChart &chart = pair[j];
            if (!(m_chartFlags & chart.flag))
                continue;
            KLT_SummaryValues values;
            // Day-range values form a line over time, so they keep the classifier's order, and
            // zeros are included below to avoid gaps. Pie values are sorted in descending order of
            // the unit shown.
            const KLT_U32 sort = chart.dayRange                            ? KLT_SUMMARY_NO_SORT
                                 : chart.units == KLT_SUMMARY_UNITS_SPACE ? KLT_SORT_SPACE_DESC
                                                                          : KLT_SORT_FILES_DESC;
            if (!BuildValues(classifier.get(), chart.units, sort, chart.dayRange, &values) || !values.Count())
                continue;
            std::string caption = KLT_GetSummaryChartCaption(chart, m_dayCount);
            if (chart.dayRange)
                AddLineChart(caption.c_str(), chart.units, m_dayCount, &values);
            else
                AddPieChart(caption.c_str(), chart.units, &values);
        }
    }
}

// Runs a classification for a single list of values. The list is cleared first, so a failed or
// stopped run leaves it empty rather than holding earlier results.
int KLT_SizeReportSummary::ClassifySizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 mode, KLT_U32 days,
                                            KLT_U32 units, KLT_U32 sort, int include_zero, KLT_SummaryValues *values)
{
    values->Clear();
    std::unique_ptr<KLT_SizeClassifier> classifier = RunClassifier(report, tree, mode, days);
    return classifier && BuildValues(classifier.get(), units, sort, include_zero, values);
}

// Starts the classifier, waits for it and hands ownership to the caller only when it finished with
// status 1. Failure to set up or start, and a stop, all give null. The day count is set before
// Init.
std::unique_ptr<KLT_SizeClassifier> KLT_SizeReportSummary::RunClassifier(KLT_SizeReport *report, KLT_SizeTree *tree,
                                                                         KLT_U32 mode, KLT_U32 days)
{
    // A stop already asked for leaves the chart out without starting the work.
    if (m_stop && m_stop->Wait(0) == KLT_WAIT_OK)
        return nullptr;
    std::unique_ptr<KLT_SizeClassifier> classifier(new (std::nothrow) KLT_SizeClassifier(
        m_config, m_user, m_object, m_user ? m_user->GetCustomRules() : nullptr));
    if (classifier)
        classifier->SetHistoryDays(days);
    if (!classifier || !classifier->Init()) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: cannot init size classifier", Where("ClassifySizeTree").c_str());
        return nullptr;
    }
    if (!classifier->ClassifySizeTree(report, tree, mode, 0, nullptr)) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: cannot start classification process", Where("ClassifySizeTree").c_str());
        return nullptr;
    }
    KLT_ThreadObj *thread = classifier.get();
    // Status 11 keeps the wait going. Each round tests the stop event without blocking, then waits
    // up to kStopPollMs for the thread, so a stop request is noticed within about 20 ms. Without a
    // stop event the loop just waits for the end.
    while (classifier->GetProcessStatus() == 11) {
        if (m_stop && m_stop->Wait(0) == KLT_WAIT_OK) {
            classifier->StopProcess();
            break;
        }
        KLT_U32 waited = thread->Wait(kStopPollMs); // returns as soon as the classification ends
        // A timeout is the normal case and leads to another round. Any other failure of the wait
        // would repeat at once and spin, so the run is stopped instead.
        if (waited != KLT_WAIT_OK && waited != KLT_WAIT_TIMEOUT) {
            if (classifier->GetProcessStatus() == 11)
                classifier->StopProcess();
            break;
        }
    }
    if (classifier->GetProcessStatus() != 1)
        return nullptr;
    return classifier;
}

// Turns the classifier's categories into name and value pairs. No categories is a success with an
// empty list, which is why AddReportCharts also checks the count. If adding an item fails, 0 is
// returned and the values added so far stay in the list.
int KLT_SizeReportSummary::BuildValues(KLT_SizeClassifier *classifier, KLT_U32 units, KLT_U32 sort, int include_zero,
                                       KLT_SummaryValues *values)
{
    values->Clear();
    KLT_CatReport *cats = classifier->GetCatReport();
    const KLT_U32 count = cats->GetCatCount();
    if (!count)
        return 1;
    std::unique_ptr<tagKLT_CLS_CATEGORY *[]> array(new (std::nothrow) tagKLT_CLS_CATEGORY *[count]);
    if (!array) {
        KLT_REPORT(KLT_LOG_ERROR, "%s: Cannot alloc category list", Where("ClassifySizeTree").c_str());
        return 0;
    }
    // Null categories are left out, so n can be smaller than count; sorting and reading below must
    // use n. The array holds pointers to categories reached through the classifier, which has to
    // stay alive meanwhile.
    KLT_U32 n = 0;
    for (KLT_U32 i = 0; i < count; ++i)
        if (tagKLT_CLS_CATEGORY *cat = cats->GetCategoryAt(i))
            array[n++] = cat;
    // Without a sort the categories keep the order in which the classifier made them.
    if (n > 1 && sort != KLT_SUMMARY_NO_SORT)
        KLT_SortCategories(array.get(), n, sort);
    for (KLT_U32 i = 0; i < n; ++i) {
        KLT_U64 value = units == KLT_SUMMARY_UNITS_SPACE ? array[i]->space : array[i]->files;
        if ((value || include_zero) && !values->AddItemToTail(value, array[i]->name ? array[i]->name : ""))
            return 0;
    }
    return 1;
}
