/*
 * Pushes a size report through an export sink section by section: summary fields, optional
 * categories, then one row per tree entry. KLT_ExportSizeReport checks its arguments, picks the
 * tree to write and calls the sink in a fixed order; TreeExporter walks that tree depth first with
 * its own stack and feeds the rows. The report-file format takes none of this path and goes to the
 * report's Save. A stop request is polled here during the walk and ends the run before the sink's
 * Finish. The stop hook is process-wide, shared by concurrent exports.
 */
#include "KLT_SizeExport.h"

#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_ProgressObj.h"
#include "KLT_ReportOutput.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReporter.h"
#include "KLT_Sync.h"
#include "KLT_TreePath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char kDefaultTitle[] = "Disk Space Analysis Report";

std::atomic<KLT_SizeExportStopHook> g_stopHook{nullptr};

// The hook runs before the event is looked at, so an event that the hook sets is seen in the same
// poll. Without an event the answer is false and the hook is not called.
bool StopRequested(KLT_Event *stop)
{
    if (!stop)
        return false;
    if (KLT_SizeExportStopHook hook = g_stopHook.load(std::memory_order_acquire))
        hook(stop);
    return stop->Wait(0) == KLT_WAIT_OK;
}

// Serves one run: the row count, the path and the stopped flag are not reset. The options are held
// by reference, the report and the sink by plain pointer, so all three must outlive the object.
class TreeExporter
{
public:
    TreeExporter(KLT_SizeReport *report, const KLT_SizeExportOptions &options, KLT_ExportSink *sink)
        : m_report(report), m_options(options), m_sink(sink), m_withOwner(report->GetShowUsers() ? 1 : 0)
    {
    }

    // 1 when every row was written; 0 on a write failure, with m_stopped set when the stop
    // event ended it.
    int Run(KLT_SizeTree *top)
    {
        // The row total is usable only when neither levels nor entries are cut. Otherwise it stays
        // 0, and progress follows the top directory's entries in EntryDone.
        m_expected = (m_options.levels == 0 && m_options.perLevel == 0) ? top->CalcTotalItems() : 0;
        // One path for the whole walk: each level keeps only the length of its directory's path.
        std::vector<Frame> stack;
        stack.push_back(MakeFrame(top, m_path.Start(top), 1));
        while (!stack.empty()) {
            Frame &f = stack.back();
            // True at once for an empty directory. The directory's own entry in its parent counts
            // as done only here, after everything below it, and that moves the parent on.
            if (f.pos == f.entries.size()) {
                stack.pop_back();
                if (!stack.empty())
                    EntryDone(stack);
                continue;
            }
            const Entry &e = f.entries[f.pos];
            // Rows count from 1, so the first poll comes at row 256, before that row is written.
            if ((++m_rows & 255) == 0 && StopRequested(m_options.stop)) {
                m_stopped = true;
                return 0;
            }
            size_t length = m_path.Append(f.pathLength, e.item->GetName());
            KLT_ExportItem row;
            row.level = f.level;
            row.directory = e.item->GetSubTree() ? 1 : 0;
            // Points at the one shared path, which the next Append changes: valid for this
            // WriteItem call.
            row.path = &m_path.String();
            row.files = e.files;
            row.space = e.space;
            // The share of the enclosing directory, not of the whole tree.
            row.percent = KLT_GetPercent(e.space, f.parentSpace);
            row.modified = e.item->GetModificationTime();
            row.owner = m_withOwner ? OwnerName(e.item->GetOwnerId()) : nullptr;
            if (!m_sink->WriteItem(row))
                return 0;
            // With 10000 rows expected, row 2048 reports 2048 * 100 / 10000 = 20.
            if (m_expected && (m_rows & 1023) == 0)
                Report(static_cast<KLT_U32>(std::min<KLT_U64>(100, m_rows * 100 / m_expected)));
            // Entries of the top directory are level 1. With levels = 2, a directory at level 2
            // still gets its row but is not entered.
            const bool deeper = m_options.levels == 0 || f.level < m_options.levels;
            if (row.directory && deeper) {
                // Both values are read before the push, which may move the stack's storage and
                // leave f and e dangling.
                KLT_SizeTree *sub = e.item->GetSubTree();
                KLT_U32 level = f.level + 1;
                stack.push_back(MakeFrame(sub, length, level)); // f is not used after this
                continue;
            }
            EntryDone(stack);
        }
        return 1;
    }

    bool IsStopped() const { return m_stopped; }

    KLT_U64 NodeSpace(const KLT_SizeTree *node) const
    {
        return m_options.filterActive ? node->GetFilterSpace() : node->GetTotalSpace();
    }
    KLT_U32 NodeFiles(const KLT_SizeTree *node) const
    {
        return m_options.filterActive ? node->GetFilterFiles() : node->GetTotalFiles();
    }

private:
    // The item is borrowed from the tree. Space and files are taken once, so that sorting and
    // writing use the same figures.
    struct Entry
    {
        tagKLT_SIZE_LIST_ITEM *item;
        KLT_U64 space;
        KLT_U32 files;
    };

    // A directory being written: its entries in output order, the next one, the length of
    // its path in m_path, its level and its space.
    struct Frame
    {
        std::vector<Entry> entries;
        size_t pos = 0;
        size_t pathLength = 0;
        KLT_U32 level = 1;
        KLT_U64 parentSpace = 0;
    };

    Frame MakeFrame(KLT_SizeTree *node, size_t path_length, KLT_U32 level) const
    {
        Frame f;
        f.pathLength = path_length;
        f.level = level;
        // The directory's full figure, taken before any cut: with perLevel set, the percentages of
        // the listed entries need not add up to 100.
        f.parentSpace = NodeSpace(node);
        f.entries.reserve(node->GetItemCount());
        for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext()) {
            Entry e{it, 0, 0};
            if (it->GetSubTree()) {
                e.space = NodeSpace(it->GetSubTree());
                e.files = NodeFiles(it->GetSubTree());
                // Under a filter, a directory with no marked file below it gets no row; without
                // one, an empty directory is still listed.
                if (m_options.filterActive && e.files == 0)
                    continue;
            } else {
                // A further name of a hard-linked file: the file is listed under its counted name.
                if (it->IsExtraLink() || (m_options.filterActive && !it->GetFilterMark()))
                    continue;
                e.space = it->GetSize();
                e.files = 1;
            }
            f.entries.push_back(e);
        }
        // Largest first; equal sizes in name order, so that the output does not depend on the
        // order in which the scan added the entries.
        std::sort(f.entries.begin(), f.entries.end(), [](const Entry &a, const Entry &b) {
            if (a.space != b.space)
                return a.space > b.space;
            return std::strcmp(a.item->GetName(), b.item->GetName()) < 0;
        });
        // Must follow the sort, so that the largest stay: sizes 10, 40, 30 with perLevel = 2 leave
        // 40 and 30.
        if (m_options.perLevel && f.entries.size() > m_options.perLevel)
            f.entries.resize(m_options.perLevel);
        return f;
    }

    // The entry of the innermost directory is written with all below it.
    void EntryDone(std::vector<Frame> &stack)
    {
        Frame &f = stack.back();
        ++f.pos;
        // Without a row total, only the top directory's entries move the progress: the third of 8
        // reports 300 / 8 = 37. The division is sound because an entry was just finished, so the
        // list is not empty.
        if (stack.size() == 1 && m_expected == 0)
            Report(static_cast<KLT_U32>(static_cast<KLT_U64>(f.pos) * 100 / f.entries.size()));
    }

    // An id that the user list cannot resolve gives "NA"; a null owner in a row means instead that
    // the report does not show users.
    const char *OwnerName(KLT_U32 id) const
    {
        KLT_UserInfo *info = nullptr;
        if (m_report->GetUserList()->GetUserInfo(id, &info) && info)
            return info->GetUserName();
        return "NA";
    }

    void Report(KLT_U32 percent)
    {
        // Held at 99 during the walk; 100 is set by KLT_ExportSizeReport once the sink has
        // finished.
        if (m_options.progress)
            m_options.progress->SetProgress(std::min<KLT_U32>(percent, 99));
    }

    KLT_SizeReport *m_report;
    const KLT_SizeExportOptions &m_options;
    KLT_ExportSink *m_sink;
    int m_withOwner;
    KLT_U64 m_rows = 0;
    KLT_U64 m_expected = 0;
    bool m_stopped = false;
    KLT_TreePath m_path;
};

// The same text fills both value members, and null becomes an empty string when skip_empty is off.
// The last member is 0 here and 1 for counts and sizes.
void AddText(std::vector<KLT_ExportField> &fields, const char *caption, const char *value, bool skip_empty = true)
{
    if (skip_empty && (!value || !*value))
        return;
    fields.push_back({caption, value ? value : "", value ? value : "", 0});
}

// Carries the number twice: formatted, and as plain digits from std::to_string.
void AddCount(std::vector<KLT_ExportField> &fields, const char *caption, KLT_U64 value)
{
    char text[260];
    fields.push_back({caption, KLT_FormatCount(value, nullptr, text, sizeof text), std::to_string(value), 1});
}

void AddSize(std::vector<KLT_ExportField> &fields, const char *caption, KLT_U64 value)
{
    char text[260];
    fields.push_back({caption, KLT_FormatSize(value, text, sizeof text), std::to_string(value), 1});
}

} // namespace

// Null removes the hook. The release store pairs with the acquire load in StopRequested, so what
// the caller prepared beforehand is visible to the exporting thread.
void KLT_SetSizeExportStopHook(KLT_SizeExportStopHook hook)
{
    g_stopHook.store(hook, std::memory_order_release);
}

int KLT_ExportSizeReport(KLT_SizeReport *report, const char *path, const KLT_SizeExportOptions &options,
                         KLT_U32 *error)
{
    // Stands in when the caller wants no code, since the steps below read and write *error freely.
    KLT_U32 detail = 0;
    if (!error)
        error = &detail;
    *error = 0;
    if (!report || !path || !*path) {
        *error = EINVAL;
        return 0;
    }
    KLT_CLocaleScope numbers;

    // Levels, entry limit, filter, categories and stop event have no effect on this format; only
    // the progress object is passed on.
    if (options.format == KLT_FORMAT_REPORT_FILE)
        return report->Save(path, nullptr, options.progress, error);

    std::unique_ptr<KLT_ExportSink> sink = KLT_CreateExportSink(options.format, options.config, options.source);
    if (!sink) {
        *error = EINVAL;
        return 0;
    }

    // Mode 5 takes the full tree, as does any other mode when no export tree is set. An export
    // tree that is the full tree itself also counts as whole below.
    KLT_SizeTree *top = report->GetSizeTree();
    if (options.mode != 5 && report->GetExportTree())
        top = report->GetExportTree();
    const bool whole = top == report->GetSizeTree();
    // The tree keeps names: a path of any length is written whole.
    std::string top_path;
    if (!whole)
        top_path = top->GetFullPath();

    const char *title = report->GetReportTitle()[0] ? report->GetReportTitle() : kDefaultTitle;
    std::vector<KLT_ExportField> fields;
    AddText(fields, "Report Title", title);
    AddText(fields, "Report Date", report->GetDate());
    AddText(fields, "Report Time", report->GetTime());
    AddText(fields, "Host Name", report->GetHostName());
    AddText(fields, "User Name", report->GetUserName());
    AddText(fields, "Command Name", report->GetCommandName());
    AddText(fields, "Label", report->GetLabel());
    AddText(fields, "Analyzed Data", report->GetInputDescription());
    if (!whole)
        AddText(fields, "Directory", top_path.c_str());
    if (whole) {
        AddCount(fields, "Total Directories", report->GetTotalDirs());
        AddCount(fields, "Total Files", report->GetTotalFiles());
        AddSize(fields, "Total Disk Space", report->GetTotalSpace());
        // The excluded figures appear together or not at all: one excluded file is enough to list
        // all three.
        if (report->GetExcludedFiles() || report->GetExcludedDirs()) {
            AddCount(fields, "Excluded Directories", report->GetExcludedDirs());
            AddCount(fields, "Excluded Files", report->GetExcludedFiles());
            AddSize(fields, "Excluded Disk Space", report->GetExcludedSpace());
        }
    } else {
        // The directory counts itself, as the whole report counts the analysed directories.
        AddCount(fields, "Total Directories", static_cast<KLT_U64>(top->GetTotalDirs()) + 1);
        AddCount(fields, "Total Files", top->GetTotalFiles());
        AddSize(fields, "Total Disk Space", top->GetTotalSpace());
    }
    // Added beside the unfiltered totals, not in their place.
    if (options.filterActive) {
        AddCount(fields, "Filtered Files", top->GetFilterFiles());
        AddSize(fields, "Filtered Disk Space", top->GetFilterSpace());
    }

    TreeExporter tree(report, options, sink.get());
    // The sink's calls must keep this order. Each runs only if the one before succeeded, so a
    // failed Begin leaves no later section attempted.
    int ok = sink->Begin(path, title, error) && sink->WriteFields("Report Summary", fields);
    if (ok && options.categories)
        ok = sink->WriteCategories("File Categories", options.categoryCaption, *options.categories,
                                   options.categorySpace);
    ok = ok && sink->BeginItems("Disk Space Usage", report->GetShowUsers() ? 1 : 0) && tree.Run(top) &&
         sink->EndItems();
    // Checked before the general failure path, since a stopped walk also returns 0 and would
    // otherwise be reported as EIO.
    if (tree.IsStopped()) {
        *error = ECANCELED;
        return 0; // the sink drops its pending output
    }
    if (ok)
        ok = sink->Finish(error);
    // Section and row writes take no error argument, so a failure there arrives with the code
    // still 0.
    if (!ok && *error == 0)
        *error = EIO;
    if (ok && options.progress)
        options.progress->SetProgress(100);
    return ok;
}

// Exports on the calling thread, with the report's own level and entry limits. Filter, categories,
// progress and stop event keep their defaults, so this call shows no progress and cannot be
// stopped.
int KLT_SizeReport::Export(const char *path, KLT_U32 format, KLT_U32 mode, KLT_U32 *error)
{
    // An empty extension marks an unknown format, refused before anything is written.
    if (!KLT_GetExportExtension(format)[0]) {
        KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "KLT_SizeReport::Export: invalid report format - %lu",
                                                  static_cast<unsigned long>(format));
        if (error)
            *error = EINVAL;
        return 0;
    }
    KLT_SizeExportOptions options;
    options.config = m_config;
    options.format = format;
    options.mode = mode;
    options.levels = GetExportLevels();
    options.perLevel = GetExportPerLevel();
    return KLT_ExportSizeReport(this, path, options, error);
}
