/*
 * Exports a file classification report, as a whole or for one group, on a worker thread.
 * StartExport stores the request and starts the thread; ThreadFunc hands Export to WriteOutput as
 * the callback that fills the file. Export flattens the tree of groups and classes into a list in
 * document order, then feeds a sink with the summary, a table of classes, and the tree rows with
 * the files of each class below it. The stop event is polled along the way, and a cancelled export
 * ends with ECANCELED.
 */
#include "KLT_ClsReporter.h"

#include "KLT_ClsReport.h"
#include "KLT_ExportSink.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "KLT_ReportOutput.h"
#include "KLT_Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *kSource = "KLT_ClsReporter::Export";

bool IsExportFormat(KLT_U32 format)
{
    switch (format) {
    case 0: case 1: case 2: case 5: case 6: case 9: case 14:
        return true;
    default:
        return false;
    }
}

// One group or class of the exported part, with its place in the tree.
struct Node
{
    // Starts at 1 for the top rows; the files of a class are written one level deeper than the
    // class.
    KLT_U32 level;
    KLT_ClsResultsGroup *group;  // set for a group row
    KLT_ClsResultsClass *cls;    // set for a class row
    // Size of the parent group, or of the whole export for a top row: the base of the row's
    // percentage.
    KLT_U64 parentSpace;
};

template <class T> KLT_U32 Files(T *x) { return x->GetFileCount(); }
template <class T> KLT_U64 Space(T *x) { return x->GetTotalSize(); }

// Rows of one level, largest first (equal sizes by name), without the empty ones.
void AddLevel(std::vector<Node> *out, KLT_List<KLT_ClsResultsGroup *> *groups, KLT_List<KLT_ClsResultsClass *> *classes,
              KLT_U32 level, KLT_U64 space)
{
    // Groups and classes are sorted together, so a large class can stand before a smaller group. A
    // null list adds nothing, and entries with a file count of 0 are dropped.
    std::vector<Node> rows;
    for (auto *it = groups ? groups->GetHead() : nullptr; it; it = it->next)
        if (it->GetValue() && Files(it->GetValue()))
            rows.push_back({level, it->GetValue(), nullptr, space});
    for (auto *it = classes ? classes->GetHead() : nullptr; it; it = it->next)
        if (it->GetValue() && Files(it->GetValue()))
            rows.push_back({level, nullptr, it->GetValue(), space});
    auto size = [](const Node &n) { return n.group ? Space(n.group) : Space(n.cls); };
    auto name = [](const Node &n) {
        const char *s = n.group ? n.group->GetGroupName() : n.cls->GetClassName();
        return std::string(s ? s : "");
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Node &a, const Node &b) {
        return size(a) != size(b) ? size(a) > size(b) : name(a) < name(b);
    });
    out->insert(out->end(), rows.begin(), rows.end());
}

// Walks up from the group and puts each parent's name in front, so C inside B inside A gives "A /
// B / C". A null group gives an empty path.
std::string GroupPath(KLT_ClsResultsGroup *group)
{
    std::string path;
    for (; group; group = group->GetParentGroup())
        path = std::string(group->GetGroupName()) + (path.empty() ? "" : " / " + path);
    return path;
}

} // namespace

KLT_ClsReporter::KLT_ClsReporter(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : KLT_ReportExporter(config, config_user, params, "Export File Classification Report")
{
}

KLT_ClsReporter::~KLT_ClsReporter() { Unlock(__FILE__); }

const char *KLT_ClsReporter::GetCatModeDescription(KLT_U32 mode) { return CategoryCaption(mode, 116); }

int KLT_ClsReporter::StartExport(KLT_ClsReport *report, KLT_U32 format, KLT_U32 mode, const char *path)
{
    if (!TakeExport("KLT_ClsReporter::StartExport", IsExportFormat(format), report, format, mode, path))
        return 0;
    // Set before the thread starts, because Export uses m_report without a check. A refused
    // request leaves the previous report in place.
    m_report = report;
    return StartThread("KLT_ClsReporter::StartExport", "Exporting File Classification Report ...");
}

int KLT_ClsReporter::Export(const char *path, KLT_U32 *error)
{
    KLT_ClsResultsModule *module = m_report->GetResultsModule();
    // A null scope means the whole module. Mode 5 forces that, even when the report has an export
    // group.
    KLT_ClsResultsGroup *scope = m_reportMode == 5 ? nullptr : m_report->GetExportGroup();
    KLT_U32 totalFiles = scope ? scope->GetFileCount() : module->GetTotalFiles();
    KLT_U64 totalSpace = scope ? scope->GetTotalSize() : module->GetTotalSpace();
    const char *title = m_report->GetReportTitle()[0] ? m_report->GetReportTitle() : "File Classification Report";

    // The tree in document order: each group is followed by its own rows.
    std::vector<Node> tree;
    {
        std::vector<Node> top;
        if (scope)
            AddLevel(&top, scope->GetGroupList(), scope->GetClassList(), 1, totalSpace);
        else
            AddLevel(&top, module->GetGroupList(), module->GetClassList(), 1, totalSpace);
        // An explicit stack replaces recursion. Rows are pushed in reverse so that the largest is
        // popped first: for A and B at the top, B is pushed, then A; A is popped and its own rows
        // go above B, which gives A, A's rows, B.
        std::vector<Node> stack(top.rbegin(), top.rend());
        while (!stack.empty()) {
            Node n = stack.back();
            stack.pop_back();
            tree.push_back(n);
            // A limit of 0 means no limit. With a limit of 2, groups on level 2 are listed but not
            // opened.
            if (!n.group || (m_exportLevels && n.level >= m_exportLevels))
                continue;
            std::vector<Node> below;
            AddLevel(&below, n.group->GetGroupList(), n.group->GetClassList(), n.level + 1, Space(n.group));
            stack.insert(stack.end(), below.rbegin(), below.rend());
        }
    }

    // The classes table: every listed class, named with its groups below the exported one.
    std::vector<KLT_ExportCategory> classes;
    // Classes below the level limit are not in the tree and so not in this table, while totalSpace
    // still counts them; the percentages can then add up to less than 100.
    for (const Node &n : tree)
        if (n.cls) {
            std::string name = n.cls->GetClassName() ? n.cls->GetClassName() : "";
            classes.push_back({name, Files(n.cls), Space(n.cls)});
        }
    std::stable_sort(classes.begin(), classes.end(), [](const KLT_ExportCategory &a, const KLT_ExportCategory &b) {
        return a.space != b.space ? a.space > b.space : a.name < b.name;
    });

    char text[260];
    std::vector<KLT_ExportField> fields;
    // For plain texts the displayed and the raw value are the same.
    auto add = [&](const char *caption, const std::string &value) { fields.push_back({caption, value, value, 0}); };
    add("Plugin", m_report->GetPluginName());
    add("Group", scope ? GroupPath(scope) : std::string("All Groups"));
    add("Host Name", m_report->GetHostName());
    add("Date", m_report->GetDate());
    add("Time", m_report->GetTime());
    fields.push_back({"Total Files", KLT_FormatCount(totalFiles, nullptr, text, sizeof text), std::to_string(totalFiles), 1});
    fields.push_back({"Total Disk Space", KLT_FormatSize(totalSpace, text, sizeof text), std::to_string(totalSpace), 1});

    std::unique_ptr<KLT_ExportSink> sink = KLT_CreateExportSink(m_reportFormat, m_config, kSource);
    if (!sink || !sink->Begin(path, title, error) || !sink->WriteFields("Summary", fields) ||
        !sink->WriteCategories("File Classes", "Class", classes, totalSpace) ||
        !sink->BeginItems("Classified Files", 0))
        return 0;

    KLT_Event *stop = GetStopEvent();
    KLT_U32 written = 0;
    std::vector<void *> files;
    for (const Node &n : tree) {
        // A wait of 0 only polls the event, so the export is not held up.
        if (stop && stop->Wait(0) == KLT_WAIT_OK) {
            *error = ECANCELED;
            return 0;
        }
        std::string name = n.group ? n.group->GetGroupName() : (n.cls->GetClassName() ? n.cls->GetClassName() : "");
        KLT_ExportItem item;
        item.level = n.level;
        item.directory = 1;
        item.path = &name;
        item.files = n.group ? Files(n.group) : Files(n.cls);
        item.space = n.group ? Space(n.group) : Space(n.cls);
        item.percent = KLT_GetPercent(item.space, n.parentSpace);
        if (!sink->WriteItem(item))
            return 0;
        KLT_FilePoolEx *pool = n.cls ? n.cls->GetFilePool() : nullptr;
        // Files would stand on level n.level + 1, so a class that sits on the last allowed level
        // is written without them.
        if (!pool || (m_exportLevels && n.level >= m_exportLevels))
            continue;
        files.clear();
        for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f))
            files.push_back(f);
        std::stable_sort(files.begin(), files.end(), [pool](const void *a, const void *b) {
            KLT_U64 sa = pool->GetFileSize(a), sb = pool->GetFileSize(b);
            return sa != sb ? sa > sb : std::strcmp(pool->GetFilePath(a), pool->GetFilePath(b)) < 0;
        });
        // The cut comes after the sort, so the largest files are the ones kept. The class row
        // still shows its full count and size.
        if (m_filesPerClass && files.size() > m_filesPerClass)
            files.resize(m_filesPerClass);
        for (void *f : files) {
            std::string fpath = pool->GetFilePath(f);
            KLT_ExportItem file;
            file.level = n.level + 1;
            file.path = &fpath;
            file.files = 1;
            file.space = pool->GetFileSize(f);
            // The base is the size of the class, not of the export.
            file.percent = KLT_GetPercent(file.space, item.space);
            if (!sink->WriteItem(file))
                return 0;
            // True for every 256th file, which keeps the polling and the progress updates cheap in
            // large classes.
            if ((++written & 255) == 0) {
                if (stop && stop->Wait(0) == KLT_WAIT_OK) {
                    *error = ECANCELED;
                    return 0;
                }
                // The 64-bit factor keeps the product from overflowing: 256 of 1000 files give
                // 25600 / 1000 = 25. The cap of 99 leaves 100 unreported while the sink is still
                // to be finished.
                SetProgress(totalFiles ? static_cast<KLT_U32>(std::min<KLT_U64>(99, written * 100ull / totalFiles)) : 0);
            }
        }
    }
    return sink->EndItems() && sink->Finish(error);
}

KLT_U32 KLT_ClsReporter::ThreadFunc()
{
    KLT_CLocaleScope numbers;
    // Export writes to the file name that WriteOutput passes in, so it must use that argument and
    // not a path of its own.
    return WriteOutput(m_compress, [this](const char *file, KLT_U32 *e) { return Export(file, e); }, kSource);
}
