// The size results window: selection forms, clipboard copies, saving, exports, charts and
// slides.
#include "KLT_SizeResultsDlg.h"

#include "KLT_CatExporter.h"
#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_ChartDlg.h"
#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_SizeReport.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_Path.h"
#include "KLT_SizeReporter.h"
#include "KLT_CategoryFilter.h"
#include "KLT_SaveReportBatchDlg.h"
#include "KLT_SizeBatchReporter.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeSaveReportDlg.h"
#include "KLT_SqlManager.h"
#include "VRM_Command.h"
#include "KLT_SqlExportRun.h"
#include "KLT_SqlTableExport.h"
#include "KLT_UserList.h"
#include "KLT_SlidesSelectDlg.h"
#include "KLT_SlidesView.h"
#include "VRM_Config.h"
#include "VRM_Product.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>

#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace {

// Shared by the short notices in this window, so they all carry the same icon and title. Warnings
// and errors call KLT_MessageBox directly with their own.
void Info(QWidget *parent, const char *text)
{
    KLT_MessageBox(parent, QMessageBox::Information, "Message", text);
}

// Gives 0.0 when either value is zero, which also keeps an empty tree from causing a division by
// zero. For example, 25 of 200 gives 12.5. The result is not capped at 100.
double Percent(KLT_U64 part, KLT_U64 total)
{
    return part && total ? static_cast<double>(part) * 100.0 / static_cast<double>(total) : 0.0;
}

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf. It has to sit on a declaration, hence the separate prototype.
std::string CFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string CFormat(const char *format, ...)
{
    // vsnprintf cuts longer text at 511 characters plus the terminator. The callers use this for
    // numbers and short names and append row paths to the string themselves, so a long path is not
    // cut here.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// "%.4f" in the C form whatever the process locale.
std::string Fixed(double value, int decimals)
{
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator stays a dot. It writes no terminating
    // zero, which is why the string is built from the range up to r.ptr. With 4 decimals, 12.5
    // becomes "12.5000".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

// Files and space of a row, as the row shows them: a further name of a hard-linked file counts
// neither.
void RowTotals(const tagKLT_SIZE_LIST_ITEM *item, int filter_active, KLT_U32 *files, KLT_U64 *space)
{
    *files = KLT_SizeGuiModel::ShownFiles(item, filter_active);
    *space = KLT_SizeGuiModel::ShownSpace(item, filter_active);
}

using DateStringFn = char *(*)(const tagKLT_DATE *, KLT_U32, const char *, char *, KLT_U32);

// "<date> <time>" of an absolute time, the date written by date_string in that form.
std::string DateTimeText(KLT_AbsTime time, DateStringFn date_string, KLT_U32 form, const char *sep)
{
    // Both structures start zeroed and are filled together from one absolute time, so the date and
    // the clock parts belong to the same moment.
    tagKLT_DATE date{};
    tagKLT_TIME clock{};
    KLT_ConvertAbsTime(time, &date, &clock);
    char date_text[64], time_text[64];
    date_string(&date, form, sep, date_text, sizeof date_text);
    VRM_BuildTimeString(&clock, time_text, sizeof time_text);
    return std::string(date_text) + " " + time_text;
}

// Checks the selection as well as the current index, because a Qt view can keep a current row
// after that row has been deselected. Without the second test, a command could start with nothing
// highlighted.
bool CurrentRowSelected(const QAbstractItemView *view)
{
    QModelIndex current = view->currentIndex();
    return current.isValid() && view->selectionModel()->isRowSelected(current.row(), QModelIndex());
}

// Shows the progress of a started job until it ends. A job still running when the dialog
// closes was canceled: it is stopped and the user told so. Gives the job's status.
template <class Job> KLT_U32 RunWithProgress(QWidget *parent, Job *job)
{
    KLT_ProgressDlgEx progress(parent, job, 1, 1);
    // The dialog is shown only if the job started. After a failed start the code falls through,
    // and the job's own status tells the caller what happened.
    if (progress.StartProcess())
        progress.exec();
    // The status is read before StopAll, so a canceled job is still returned as
    // KLT_PROCESS_RUNNING. Callers depend on this: RUNNING means the user has already been told,
    // while any other value except READY is a failure they must log.
    KLT_U32 status = job->GetProcessStatus();
    if (status == KLT_PROCESS_RUNNING) {
        job->StopAll();
        Info(parent, "Operation Canceled");
    }
    return status;
}

} // namespace

// Collects the selected rows as item pointers with their full paths. A return of 1 with an empty
// list is possible and means that nothing is selected; 0 means there is no tree, no selection
// model or a path that could not be built. The items are not copied, so the rows are valid only
// while the tree keeps them.
int KLT_SizeResultsDlg::GetSelectedRows(std::vector<SelectedRow> *rows, const char *log_prefix)
{
    rows->clear();
    if (!m_currentNode || !m_sizeView->selectionModel())
        return 0;
    QModelIndexList selected = m_sizeView->selectionModel()->selectedRows();
    // selectedRows gives no promise about order, so the rows are sorted to make copies and exports
    // follow the order on screen.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : selected) {
        tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(index);
        std::string path;
        // One path that cannot be built fails the whole call, rather than letting an operation run
        // on part of the selection. Rows collected before it stay in the vector, so callers must
        // test the return value and not the size.
        if (!BuildItemPath(item, &path, log_prefix))
            return 0;
        rows->push_back({item, path});
    }
    return 1;
}

// Splits the selection into two lists, tagging directories with 0 and files with 1. The lists are
// added to and not cleared first. An empty result returns 0 without a message, so telling the user
// is up to the caller.
int KLT_SizeResultsDlg::InitSelection(KLT_List<KLT_U32> *dirs, KLT_List<KLT_U32> *files)
{
    std::vector<SelectedRow> rows;
    if (!GetSelectedRows(&rows))
        return 0;
    for (const SelectedRow &r : rows) {
        if (r.item->IsDirectory())
            dirs->AddItemToTail(0u, r.path.c_str());
        else
            files->AddItemToTail(1u, r.path.c_str());
    }
    return dirs->Count() || files->Count() ? 1 : 0;
}

// Builds one mixed list for operations that take files and directories alike, and records the
// items in seen as it goes. If nothing is selected and allow_current is set, the directory being
// viewed stands in for the selection.
int KLT_SizeResultsDlg::InitSelection(KLT_List<KLT_U32> *list, int allow_current, KLT_SeenInputs *seen)
{
    std::vector<SelectedRow> rows;
    if (!m_currentNode || !GetSelectedRows(&rows))
        return 0;
    for (const SelectedRow &r : rows)
        KLT_AddSeenItem(list, seen, r.path.c_str(), r.item);
    if (!list->Count() && allow_current) {
        // A tree with a parent is itself one directory and is added by its own path and item. The
        // topmost tree has no parent, so its directory items are added one by one, with the item
        // name serving as the path.
        if (m_currentNode->GetParentTree()) {
            KLT_AddSeenItem(list, seen, NodePath().c_str(), m_currentNode->GetOwnItem());
        } else {
            for (tagKLT_SIZE_LIST_ITEM *item = m_currentNode->GetFirstItem(); item; item = item->GetNext())
                if (item->IsDirectory())
                    KLT_AddSeenItem(list, seen, item->GetName(), item);
        }
    }
    // Tested again after the fallback, since the topmost tree may hold no directories or the
    // fallback may not be allowed.
    if (!list->Count()) {
        Info(this, "Select one or more files or directories.");
        return 0;
    }
    return 1;
}

// Gathers the trees below the selected directories; selected files are passed over. With no
// directory selected, even if files are, the current tree is used instead.
int KLT_SizeResultsDlg::InitSelection(KLT_List<KLT_SizeTree *> *trees)
{
    std::vector<SelectedRow> rows;
    if (!m_currentNode || !GetSelectedRows(&rows, "KLT_SizeResultsDlg::InitSelection: "))
        return 0;
    for (const SelectedRow &r : rows)
        if (r.item->IsDirectory())
            trees->AddItemToTail(r.item->GetSubTree(), r.path.c_str());
    // The second condition both adds the fallback and tests the result, so the error is reported
    // only when the list was empty and adding the current tree failed.
    if (!trees->Count() && !trees->AddItemToTail(m_currentNode, NodePath().c_str())) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::InitSelection: Cannot add current tree to the list");
        return 0;
    }
    return trees->Count() ? 1 : 0;
}

// Puts the text on the clipboard and confirms it, or says there is nothing to copy.
void KLT_SizeResultsDlg::SetClipboardText(const std::string &text, const char *done_message)
{
    if (text.empty()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "No information to copy to the clipboard.");
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.c_str()));
    Info(this, done_message);
}

// Writes one full path per line, including after the last one. A failed selection gives an empty
// string, which SetClipboardText treats as nothing to copy.
std::string KLT_SizeResultsDlg::BuildNamesText()
{
    std::vector<SelectedRow> rows;
    if (!GetSelectedRows(&rows))
        return std::string();
    std::string text;
    for (const SelectedRow &r : rows)
        text += r.path + "\n";
    return text;
}

// Common steps of the row copy commands: check for a current row, check that the selection can be
// read, then run the given builder and hand its text to SetClipboardText. The builder is a member
// pointer, so a new copy format needs only a new builder and two messages.
void KLT_SizeResultsDlg::CopySelectionToClipboard(std::string (KLT_SizeResultsDlg::*build)(), const char *no_selection,
                                                  const char *done_message)
{
    if (!m_currentNode)
        return;
    if (!CurrentRowItem(0)) {
        Info(this, no_selection);
        return;
    }
    // These rows are not passed on; the builder gathers its own. The call is a check, so that a
    // path failure ends quietly here instead of showing the message about having no information to
    // copy.
    std::vector<SelectedRow> rows;
    if (GetSelectedRows(&rows))
        SetClipboardText((this->*build)(), done_message);
}

void KLT_SizeResultsDlg::CopyFileNamesToClipboard()
{
    CopySelectionToClipboard(&KLT_SizeResultsDlg::BuildNamesText, "Select one or more items to copy to the clipboard.",
                             "Selected names copied to the clipboard.");
}

// Writes one tab-separated line per row: type, path, file count, space, percentage and
// modification time, with the owner as a seventh column when user names are shown.
std::string KLT_SizeResultsDlg::BuildDetailsText()
{
    std::vector<SelectedRow> rows;
    if (!GetSelectedRows(&rows))
        return std::string();
    bool raw = m_configUser && m_configUser->GetAdvancedOption("Do Not Format Disk Space in Reports") != 0;
    // The base of the percentages must match what RowTotals returns: filtered space when a filter
    // is active, total space otherwise. Mixing the two would give wrong shares. m_currentNode is
    // not null here, because GetSelectedRows returns 0 without it.
    KLT_U64 node_space = m_filterActive ? m_currentNode->GetFilterSpace() : m_currentNode->GetTotalSpace();
    KLT_U32 date_format = m_configUser ? m_configUser->GetReportsDateFormat() : 0;
    std::string text;
    for (const SelectedRow &r : rows) {
        KLT_U32 files = 0;
        KLT_U64 space = 0;
        RowTotals(r.item, m_filterActive, &files, &space);
        text += r.item->GetSubTree() ? "DIR\t" : "FILE\t";
        text += r.path;
        text += CFormat("\t%" PRIu32, files);
        // One buffer serves both the size and the percentage. The size text is copied into the
        // string before the percentage overwrites the buffer.
        char buffer[260];
        text += "\t";
        // With the advanced option set, the space is written as a plain number that other programs
        // can parse; otherwise it is formatted for reading.
        text += raw ? CFormat("%" PRIu64, space) : std::string(KLT_FormatSize(space, buffer, sizeof buffer));
        text += "\t";
        text += KLT_FormatPercent(Percent(space, node_space), buffer, sizeof buffer);
        text += "\t";
        text += DateTimeText(r.item->GetModificationTime(), VRM_BuildDateString, date_format, "-");
        if (m_report->GetShowUsers()) {
            KLT_UserInfo *user = nullptr;
            text += "\t";
            // A failed lookup or a null user gives "NA", so the line keeps the same number of
            // columns as its neighbors.
            text += m_report->GetUserList()->GetUserInfo(r.item->GetOwnerId(), &user) && user ? user->GetUserName() : "NA";
        }
        text += "\n";
    }
    return text;
}

void KLT_SizeResultsDlg::CopyDetailsToClipboard()
{
    CopySelectionToClipboard(&KLT_SizeResultsDlg::BuildDetailsText, "Select one or more files or directories.",
                             "Selected information copied to the clipboard.");
}

// Writes name, file count, space and percentage for the selected categories, separated by tabs.
// The percentage is a share of the whole classification, not of the selected categories, so the
// column need not add up to 100.
std::string KLT_SizeResultsDlg::BuildCategoriesText()
{
    KLT_U64 total = m_classifier.GetTotalSpace();
    std::string text;
    for (const tagKLT_CLS_CATEGORY *cat : SelectedCategories()) {
        text += cat->name ? cat->name : "";
        text += CFormat("\t%" PRIu32 "\t%" PRIu64 "\t", cat->files, cat->space);
        text += Fixed(Percent(cat->space, total), 4);
        text += "\n";
    }
    return text;
}

void KLT_SizeResultsDlg::ClsCopyToClipboard()
{
    if (!CurrentRowSelected(m_clsView)) {
        Info(this, "Select one or more categories to copy to the clipboard.");
        return;
    }
    SetClipboardText(BuildCategoriesText(), "Selected categories copied to the clipboard.");
}

// Builds the file name offered in the save dialog from the user directory, the product family
// name, a time stamp and the extension. The stamp helps keep repeated exports from proposing the
// same name.
std::string KLT_SizeResultsDlg::ProposeCategoriesPath(const char *ext) const
{
    char dir[4096] = {};
    // If the user directory is not available, the buffer is emptied, and the proposal becomes a
    // bare file name with no leading slash.
    if (!KLT_GetUserDir(dir, sizeof dir))
        dir[0] = 0;
    char stamp[64];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += "/";
    path += CFormat("%s File Categories %s.%s", VRM_GetFamilyNameEx(m_config ? m_config->GetProductType() : 0), stamp, ext);
    return path;
}

// These six handlers differ only in the format code. The code must be one that the switch in
// ExportFileCategories handles; any other makes it return 0 without a message.
void KLT_SizeResultsDlg::ClsExportCategoriesPdf() { ExportFileCategories(6); }
void KLT_SizeResultsDlg::ClsExportCategoriesCsv() { ExportFileCategories(2); }
void KLT_SizeResultsDlg::ClsExportCategoriesText() { ExportFileCategories(1); }
void KLT_SizeResultsDlg::ClsExportCategoriesHtml() { ExportFileCategories(0); }
void KLT_SizeResultsDlg::ClsExportCategoriesXml() { ExportFileCategories(5); }
void KLT_SizeResultsDlg::ClsExportCategoriesExcel() { ExportFileCategories(9); }

void KLT_SizeResultsDlg::ClsExportToDatabase()
{
    if (!CurrentRowSelected(m_clsView)) {
        Info(this, "Select one or more categories to copy to the SQL database.");
        return;
    }
    KLT_SqlTableExport exporter(m_config, m_configUser, m_params);
    // The columns declared here and the values added in the loop below are matched by position, so
    // a change to one order must be made in the other too.
    exporter.AddColumn("category", "VARCHAR(256)");
    exporter.AddColumn("fcount", "INT");
    exporter.AddColumn("dspace", "BIGINT");
    exporter.AddColumn("spercent", "FLOAT");
    KLT_U64 total = m_classifier.GetTotalSpace();
    for (const tagKLT_CLS_CATEGORY *cat : SelectedCategories()) {
        exporter.AddText(cat->name ? cat->name : "");
        exporter.AddInt(cat->files);
        // The value goes into a signed BIGINT column, hence the conversion from the unsigned byte
        // count.
        exporter.AddInt(static_cast<KLT_I64>(cat->space));
        exporter.AddReal(Percent(cat->space, total), 2);
        exporter.EndRow();
    }
    // The callback receives a row count, but the message for categories does not use it, unlike
    // the one for files and directories.
    KLT_RunSqlTableExport(this, m_configUser, &exporter,
                          [](KLT_U64) { return std::string("Selected categories exported to the SQL database."); });
}

void KLT_SizeResultsDlg::ExportToDatabase()
{
    if (!m_currentNode)
        return;
    if (!CurrentRowItem(0)) {
        Info(this, "Select one or more files or directories.");
        return;
    }
    std::vector<SelectedRow> rows;
    if (!GetSelectedRows(&rows))
        return;
    KLT_SqlTableExport exporter(m_config, m_configUser, m_params);
    // The two arrays are read side by side by the loop, whose bound of 9 is written out. A new
    // column needs an entry in both, a larger bound and a matching Add call at the same position
    // in the row loop.
    const char *const names[] = {"type", "cdt", "mdt", "adt", "files", "space", "spercent", "owner", "name"};
    const char *const types[] = {"VARCHAR(16)", "DATETIME", "DATETIME", "DATETIME", "INT",
                                 "BIGINT",      "FLOAT",    "VARCHAR(256)", "VARCHAR(4096)"};
    for (int i = 0; i < 9; ++i)
        exporter.AddColumn(names[i], types[i]);
    KLT_U64 node_space = m_filterActive ? m_currentNode->GetFilterSpace() : m_currentNode->GetTotalSpace();
    // SQL DATETIME literals.
    auto stamp = [](KLT_AbsTime time) { return DateTimeText(time, VRM_BuildDateStringND, 3, "/"); };
    for (const SelectedRow &r : rows) {
        KLT_U32 files = 0;
        KLT_U64 space = 0;
        RowTotals(r.item, m_filterActive, &files, &space);
        KLT_UserInfo *user = nullptr;
        // The order of the tests matters: the user list is searched only when names are shown, and
        // the name is read only when a user was found. In all other cases the owner is "---", so
        // the row still has a value for that column.
        const char *owner = m_report->GetShowUsers() &&
                                    m_report->GetUserList()->GetUserInfo(r.item->GetOwnerId(), &user) && user
                                ? user->GetUserName()
                                : "---";
        exporter.AddText(r.item->GetSubTree() ? "DIR" : "FILE");
        exporter.AddText(stamp(r.item->GetCreationTime()).c_str());
        exporter.AddText(stamp(r.item->GetModificationTime()).c_str());
        exporter.AddText(stamp(r.item->GetAccessTime()).c_str());
        exporter.AddInt(files);
        exporter.AddInt(static_cast<KLT_I64>(space));
        exporter.AddReal(Percent(space, node_space), 2);
        exporter.AddText(owner);
        exporter.AddText(r.path.data(), r.path.size());
        exporter.EndRow();
    }
    // The plural depends on the count: 1 gives "1 Item Exported to SQL Database" and 3 gives "3
    // Items Exported to SQL Database".
    KLT_RunSqlTableExport(this, m_configUser, &exporter, [](KLT_U64 count) {
        return CFormat("%" PRIu64 " Item%s Exported to SQL Database", count, count == 1 ? "" : "s");
    });
}

// Fills the menu from a table, so that the text, icon and mode of an entry stay together. The mode
// is what ChartsMenuTriggered later reads back from the chosen action.
int KLT_SizeResultsDlg::InitChartsMenu(QMenu *menu)
{
    struct Entry
    {
        const char *text;
        const char *icon;
        KLT_U32 mode;
    };
    static const Entry entries[] = {
        {"Disk Space Per Directory ...", "folder_16px.png", 116},
        {"Disk Space Per Category ...", "plugin_16px.png", 101},
        {"Disk Space Per Extension ...", "profiles_16px.png", 100},
        {"Disk Space Per File Size ...", "size_16px.png", 102},
        {"Disk Space Per Attributes ...", "attr_16px.png", 115},
        {"Disk Space Per User Name ...", "user_16px.png", 103},
        {"Disk Space Per User Group ...", "user_16px.png", 124},
        {"Disk Space Per Creation Time ...", "time_16px.png", 104},
        {"Disk Space Per Modification Time ...", "time_16px.png", 105},
        {"Disk Space Per Last Access Time ...", "time_16px.png", 106},
        {"Disk Space Per Creation Date ...", "date_16px.png", 107},
        {"Disk Space Per Modification Date ...", "date_16px.png", 108},
        {"Disk Space Per Last Access Date ...", "date_16px.png", 109},
        {"Disk Space Per Creation Week Day ...", "date_16px.png", 130},
        {"Disk Space Per Modification Week Day ...", "date_16px.png", 131},
        {"Disk Space Per Last Access Week Day ...", "date_16px.png", 132},
        {"Disk Space Per Creation Year ...", "year_16px.png", 117},
        {"Disk Space Per Modification Year ...", "year_16px.png", 118},
        {"Disk Space Per Last Access Year ...", "year_16px.png", 119},
        {"Disk Space Per Creation Hour ...", "time_16px.png", 121},
        {"Disk Space Per Modification Hour ...", "time_16px.png", 122},
        {"Disk Space Per Last Access Hour ...", "time_16px.png", 123},
    };
    for (const Entry &e : entries) {
        AddChartsAction(menu, e.icon, e.text, e.mode);
        // These modes are the last entries of their groups. The test goes by mode and not by
        // position, so moving or adding entries at the end of a group means updating this list.
        if (e.mode == 115 || e.mode == 124 || e.mode == 106 || e.mode == 109 || e.mode == 132 || e.mode == 119 ||
            e.mode == 123)
            menu->addSeparator();
    }
    return 1;
}

int KLT_SizeResultsDlg::AddChartsAction(QMenu *menu, const char *icon, const char *text, KLT_U32 mode)
{
    QAction *action = menu->addAction(KLT_LoadIcon(icon), QString::fromUtf8(text));
    // The mode travels inside the action, which lets one handler serve the whole menu without
    // comparing texts.
    action->setData(mode);
    return 1;
}

// Draws a pair of charts, space and file count, for the mode of the chosen action. Charts per
// directory come straight from the tree; the other modes first run a separate local classifier, so
// the categories shown in the window are left as they are.
void KLT_SizeResultsDlg::ChartsMenuTriggered(QAction *action)
{
    if (!action)
        return;
    KLT_U32 mode = action->data().toUInt();
    if (m_report->GetTotalFiles() == 0 || !m_currentNode) {
        Info(this, "No data to display.");
        return;
    }
    // Directories already carry their totals, so no classification is needed. The last argument
    // selects what is drawn: 0 for space and 1 for the number of files.
    if (mode == 116) {
        KLT_ChartDlg dialog(this, m_config, 1);
        if (!dialog.AddChart("Disk Space Usage Per Directory", m_report, m_currentNode, m_filterActive, 0) ||
            !dialog.AddChart("Number of Files Per Directory", m_report, m_currentNode, m_filterActive, 1))
            return;
        dialog.FillDialog();
        dialog.exec();
        return;
    }
    // User names may not have been loaded with the report. They are loaded on demand here, and the
    // chart is given up if that fails.
    if (mode == 103 && !m_report->GetShowUsers() && !LoadUserNames())
        return;
    KLT_SizeClassifier classifier(m_config, m_configUser, m_params, nullptr);
    KLT_U32 chart_type = VRM_GetClsModeChartType(mode);
    // Type 1 is drawn as bars from the category report, other types from the category hash. The
    // same value is tested again after the classification to choose the dialog.
    if (chart_type == 1) {
        classifier.SetBuildShortNames(1);
        classifier.SetPreBuildCategories(1);
        if (mode >= 117 && mode <= 119) {
            tagKLT_DATE today{};
            KLT_GetCurrentDate(&today);
            // Both ends are included, so the range covers sixteen years: if the current year is
            // 2020, it runs from 2005 to 2020.
            classifier.SetMinYear(today.year - 15);
            classifier.SetMaxYear(today.year);
        }
    }
    if (!classifier.Init()) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::ChartsMenuTriggered: Cannot init classifier");
        return;
    }
    if (!classifier.ClassifySizeTree(m_report, m_currentNode, mode, m_filterActive, nullptr))
        return;
    KLT_FilterProgressDlg progress(this, &classifier);
    progress.StartProcess();
    progress.exec();
    // The status must be taken before StopProcess. If the user closes the dialog early it is not
    // READY, and the check below then ends the command.
    KLT_U32 status = classifier.GetProcessStatus();
    classifier.StopProcess();
    // A cancelled or failed classification draws nothing.
    if (status != KLT_PROCESS_READY || classifier.GetCatCount() == 0)
        return;
    std::string description = VRM_GetClsModeDescription(mode);
    std::string space_title = "Disk Space Usage Per " + description;
    std::string files_title = "Number of Files Per " + description;
    if (chart_type == 1) {
        KLT_BarsChartDlg dialog(this, m_config, 1);
        // The week day modes, 130 to 132, pass 0 for the labels argument; the other bar charts
        // pass 1.
        int labels = mode >= 130 && mode <= 132 ? 0 : 1;
        if (!dialog.AddChart(space_title.c_str(), nullptr, m_report->GetDate(), m_report->GetTime(), m_report->GetHostName(),
                             space_title.c_str(), classifier.GetCatReport(), description.c_str(), 0, "Disk Space Usage",
                             labels) ||
            !dialog.AddChart(files_title.c_str(), nullptr, m_report->GetDate(), m_report->GetTime(), m_report->GetHostName(),
                             files_title.c_str(), classifier.GetCatReport(), description.c_str(), 1, "Number Of Files",
                             labels))
            return;
        dialog.FillDialog();
        dialog.exec();
        return;
    }
    KLT_ChartDlg dialog(this, m_config, 1);
    dialog.AddChart(space_title.c_str(), m_report, m_currentNode, classifier.GetCatHash(), description.c_str(), 0);
    dialog.AddChart(files_title.c_str(), m_report, m_currentNode, classifier.GetCatHash(), description.c_str(), 1);
    dialog.FillDialog();
    dialog.exec();
}

void KLT_SizeResultsDlg::ViewSlides()
{
    if (!m_currentNode || m_report->GetTotalFiles() == 0) {
        Info(this, "No analysis slides to display.");
        return;
    }
    KLT_List<KLT_U32> modes;
    // Sets the order in which the slide types are offered. The same list is filled here, shown in
    // the selection dialog, passed to GetReportData and then used to build the charts.
    for (KLT_U32 mode : {100u, 101u, 115u, 102u, 104u, 105u, 106u, 107u, 108u, 109u, 117u, 118u, 119u, 103u})
        modes.AddItemToTail(mode, VRM_GetClsModeDescription(mode));
    // Declared before the worker that receives its address, so it is destroyed after the worker,
    // and it is still there for the slides view at the end.
    KLT_ChartList charts;
    KLT_SlidesSelectDlg select(this);
    select.FillDialog(&modes, 0);
    if (select.exec() != QDialog::Accepted || !select.GetReportData(&modes))
        return;
    KLT_SizeReportWorker worker(m_config, m_configUser, m_params, nullptr);
    worker.SetStatusString("%s", "Processing Analysis Report ...");
    if (!worker.BuildChartList(m_report, &modes, &charts)) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::ViewSlides: Cannot build chart list");
        return;
    }
    KLT_SizeLoaderProgressDlg progress(this, &worker);
    if (!progress.StartProcess()) {
        worker.StopAll();
        return;
    }
    progress.exec();
    KLT_U32 status = worker.GetProcessStatus();
    // Closing the progress dialog early leaves the worker running. It is stopped before returning,
    // because the worker, the mode list and the chart list are all locals of this function.
    if (status == KLT_PROCESS_RUNNING) {
        worker.StopAll();
        Info(this, "Operation Canceled");
        return;
    }
    // Also stops a worker that has ended by itself, before its charts are shown. The decision
    // below uses the status saved earlier, which this call cannot change.
    worker.StopAll();
    if (status != KLT_PROCESS_READY) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::ViewSlides: Cannot build chart list (ERR:%" PRIu32 ")", worker.GetStatusCode());
        return;
    }
    KLT_SlidesView view(this, m_config, &charts, 1);
    if (view.Fill())
        view.exec();
}

void KLT_SizeResultsDlg::TopFilesMenuTriggered(QAction *action)
{
    if (!action)
        return;
    // Preset 0 opens the list of top directories; other values choose a set of rules for the top
    // files.
    KLT_U32 preset = action->data().toUInt();
    if (preset == 0) {
        ViewTopDirs();
        return;
    }
    KLT_SearchRuleList rules(m_configUser);
    // Without a user configuration, or when the preset yields no rules, the files are listed with
    // a null rule list, which ViewTopFiles accepts. The rules are local here, but ViewTopFiles
    // returns only after its dialog has closed.
    if (m_configUser && KLT_OrqInitTopFilesRules(m_configUser, &rules, preset))
        ViewTopFiles(&rules, preset);
    else
        ViewTopFiles(nullptr, preset);
}

int KLT_SizeResultsDlg::ViewTopDirs()
{
    if (m_report->GetTotalFiles() == 0 || m_report->GetTotalDirs() == 0) {
        Info(this, "No top directories to display.");
        return 0;
    }
    KLT_SizeDirsDlg dialog(this, m_config, m_configUser, m_params);
    if (!dialog.Init(m_report, m_currentNode))
        return 0;
    dialog.exec();
    return 1;
}

// Shows the top files of the current tree, narrowed by the rules if there are any. The result is 1
// once the dialog has been shown, whatever the user did in it, and 0 if it could not be opened.
int KLT_SizeResultsDlg::ViewTopFiles(KLT_SearchRuleList *rules, KLT_U32 preset)
{
    if (m_report->GetTotalFiles() == 0 || !m_currentNode || m_currentNode->GetTotalFiles() == 0) {
        Info(this, "No top files to display.");
        return 0;
    }
    if (rules && !rules->Init(m_config, m_configUser, m_params)) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::ViewTopFiles: cannot init file matching rules");
        return 0;
    }
    // Created before the dialog that keeps using it, so it outlives the dialog when the function
    // ends.
    KLT_PixmapFactory icons(m_config);
    KLT_SizeFilesDlg dialog(this, m_config, m_configUser, m_params, &icons, KLT_OrxGetTopFilesModeDescr(preset));
    if (!dialog.Init(m_report, m_currentNode, m_filterActive, rules))
        return 0;
    dialog.exec();
    // Files may have been removed from within the dialog, so the affected inputs are handed on for
    // rereading. This has to happen while the dialog still exists, since it supplies the list.
    RereadAfterOperation(dialog.GetRemovedInputs());
    return 1;
}

int KLT_SizeResultsDlg::ExportFileCategories(KLT_U32 format)
{
    // The shared classifier must have finished and hold data. The export reads its category hash
    // from another thread, which must not happen while a classification is still filling it.
    if (m_classifier.GetTotalFiles() == 0 || m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE) {
        Info(this, "No file categories to export.");
        return 0;
    }
    const char *ext = nullptr;
    const char *filter = nullptr;
    // Maps the format code to the extension of the proposed name and the filter of the save
    // dialog. The codes are not consecutive, and an unlisted one ends the call before any dialog
    // opens.
    switch (format) {
    case 0: ext = "html", filter = "HTML Files (*.html)"; break;
    case 1: ext = "txt", filter = "Text Files (*.txt)"; break;
    case 2: ext = "csv", filter = "CSV Files (*.csv)"; break;
    case 5: ext = "xml", filter = "XML Files (*.xml)"; break;
    case 6: ext = "pdf", filter = "PDF Files (*.pdf)"; break;
    case 9: ext = "xlsx", filter = "Excel Files (*.xlsx)"; break;
    default: return 0;
    }
    QString chosen = KLT_GetSaveFileName(this, "Save File Categories", QString::fromStdString(ProposeCategoriesPath(ext)), filter);
    if (chosen.isEmpty())
        return 0;
    char path[4096];
    QByteArray raw = chosen.toUtf8();
    // Converts the chosen name to a normalized path in a fixed buffer. If that fails, nothing is
    // written and the function returns 0.
    if (!KLT_NormalizePath(raw.constData(), path, sizeof path, 1))
        return 0;
    KLT_CatExporter exporter(m_config, m_configUser, 0, 0, m_classifier.GetTotalFiles(), m_classifier.GetTotalSpace());
    exporter.SetClsModeDescr(VRM_GetClsModeDescription(m_classifier.GetClsMode()));
    int ok = 0;
    // The lambda writes to ok and reads path by reference, so this depends on the helper returning
    // only after the work has ended. The message boxes stay outside it, on the GUI thread.
    KLT_RunOffGuiThread(this, "Exporting File Categories ...",
                        [&] { ok = exporter.ExportCategories(m_classifier.GetCatHash(), "File Categories", format, path); });
    if (!ok)
        return 0;
    Info(this, "Operation Successfully Completed");
    return 1;
}

// Asks for the format, mode and target, stores the title and tree on the report, then passes the
// work to the database or the file routine.
void KLT_SizeResultsDlg::SaveReport()
{
    if (m_report->GetTotalFiles() == 0) {
        Info(this, "No data to save a disk space analysis report.\nAnalyze one or more directories and try again.");
        return;
    }
    KLT_SizeSaveReportDlg dialog(this, m_config, m_configUser, 1);
    if (!dialog.InitDialog(m_report) || dialog.exec() != QDialog::Accepted)
        return;
    KLT_U32 format = 0, mode = 0;
    char path[4096] = {};
    if (!dialog.GetData(&format, &mode, path, sizeof path))
        return;
    m_report->SetReportTitle(dialog.m_reportTitle.empty() ? "Disk Space Analysis Report" : dialog.m_reportTitle.c_str());
    // Mode 5 is exported without a chosen tree; other modes start at the tree being viewed, if
    // there is one. The setting is written in both cases, so a tree from an earlier save does not
    // carry over.
    m_report->SetExportTree(m_currentNode && mode != 5 ? m_currentNode : nullptr);
    // Formats 3 and 4 ignore the compression choice. Format 4 goes to the database, so it has no
    // file to compress.
    int compress = format == 3 || format == 4 ? 0 : dialog.m_compress;
    std::string target = path;
    if (compress) {
        // The suffix is compared in upper case, so "report.Zip" is kept as it is, while
        // "report.html" becomes "report.html.zip".
        QString suffix = QFileInfo(QString::fromUtf8(path)).suffix().toUpper();
        if (suffix != "ZIP")
            target += ".zip";
    }
    if (format == 4)
        DoSaveToDatabase(dialog.m_exportLevels, dialog.m_exportPerLevel);
    else
        DoSaveReport(target.c_str(), format, mode, dialog.m_exportLevels, dialog.m_exportPerLevel, compress);
}

// Runs the file export with a progress dialog. It returns 1 only if the job reached READY; a
// canceled and a failed export both give 0, but only the failure is logged.
int KLT_SizeResultsDlg::DoSaveReport(const char *path, KLT_U32 format, KLT_U32 mode, KLT_U32 levels, KLT_U32 per_level,
                                     int compress)
{
    KLT_SizeReporter reporter(m_config, m_configUser, m_params);
    reporter.SetCompress(compress);
    reporter.SetExportLevels(levels);
    reporter.SetExportPerLevel(per_level);
    reporter.SetFilterActive(m_filterActive);
    // Categories are added to the report only if the window's classifier is idle and has some.
    // Otherwise the report is still saved, just without that data.
    if (m_classifier.GetProcessStatus() == KLT_PROCESS_IDLE && m_classifier.GetCatCount() > 0) {
        reporter.SetCategories(m_classifier.GetCatHash());
        reporter.SetCatMode(m_classifier.GetClsMode());
        reporter.SetCatSpace(m_classifier.GetTotalSpace());
    }
    if (!reporter.StartExport(m_report, format, mode, path))
        return 0;
    KLT_U32 status = RunWithProgress(this, &reporter);
    if (status == KLT_PROCESS_READY)
        return 1;
    if (status != KLT_PROCESS_RUNNING)
        KLT_REPORT(5, "KLT_SizeResultsDlg::DoSaveReport: Cannot save report file - %s", path);
    return 0;
}

// Saves the report to the configured database in two stages: a connection and duplicate check off
// the GUI thread, then the export itself with a progress dialog.
int KLT_SizeResultsDlg::DoSaveToDatabase(KLT_U32 levels, KLT_U32 per_level)
{
    if (!m_configUser || !m_configUser->GetEnableOdbc()) {
        Info(this, "In order to enable database export, open the 'Options' dialog\nand specify a valid ODBC data source, "
                   "user name and password.");
        return 0;
    }
    // The reporter below works through this connection, so the connection is declared first and is
    // destroyed last.
    KLT_SqlManager db(m_config, m_configUser, m_params);
    std::string source = m_configUser->GetOdbcDataSource();
    std::string user = m_configUser->GetOdbcUser();
    std::string password = m_configUser->GetOdbcPassword();
    char error[4096] = {};
    int connected = 0;
    KLT_U32 id = 0;
    int exists = 0;
    KLT_RunOffGuiThread(this, "Connecting to the SQL database ...", [&] {
        connected = db.Connect(source.c_str(), user.c_str(), password.c_str(), error, sizeof error);
        // A report counts as already stored if one with the same date, time and host name is
        // found. The question is asked only on a working connection; otherwise exists stays 0 and
        // the connection error is shown.
        if (connected)
            exists = db.IsReportExists(202, m_report->GetDate(), m_report->GetTime(), m_report->GetHostName(), &id);
    });
    // Overwrites this copy of the password as soon as the connection attempt has ended, so it does
    // not remain through the message boxes and the long export that follow.
    password.assign(password.size(), '\0');
    if (!connected) {
        std::string text = std::string("Unable to connect to the specified ODBC data source:\n\n") + error;
        KLT_MessageBox(this, QMessageBox::Critical, "Error", text.c_str());
        return 0;
    }
    if (exists) {
        Info(this, "This report is already in the database.");
        return 0;
    }
    KLT_SizeReporter reporter(m_config, m_configUser, m_params);
    reporter.SetExportLevels(levels);
    reporter.SetExportPerLevel(per_level);
    if (!reporter.StartProcess(&db, m_report, KLT_NO_ID, 16))
        return 0;
    KLT_U32 status = RunWithProgress(this, &reporter);
    if (status == KLT_PROCESS_READY)
        return 1;
    if (status != KLT_PROCESS_RUNNING)
        KLT_REPORT(5, "KLT_SizeResultsDlg::DoSaveToDatabase: Cannot save database report");
    return 0;
}

// Exports reports for the selected file categories into one directory. It borrows the window's
// filter rules to describe the categories and clears them again when done.
void KLT_SizeResultsDlg::BatchExportReports()
{
    if (!CurrentRowSelected(m_clsView)) {
        Info(this, "Please, select one or more file categories.\n");
        return;
    }
    if (m_report->GetTotalFiles() == 0)
        return;
    KLT_SaveReportBatchDlg dialog(this, m_config, m_configUser, "Export Reports", 1);
    KLT_U32 format = 0, detail = 0;
    char directory[4096] = {};
    if (dialog.exec() != QDialog::Accepted || !dialog.GetData(&format, &detail, directory, sizeof directory))
        return;
    // From here on the shared filter rules are in use, so each later exit calls ClsClearFilters. A
    // new return added below must do the same, or the window would keep rules left over from the
    // export.
    m_filterRules.ClearAll();
    KLT_SearchRuleSet set(m_configUser);
    KLT_U32 mode = m_clsCombo->currentData().toUInt();
    // The mode comes from the category combo box. Modes that cannot be expressed as a filter are
    // turned away here, before any job is started.
    if (!KLT_HasCategoryFilter(mode) || !ClsBuildFilter(mode, &set)) {
        ClsClearFilters();
        return;
    }
    KLT_SizeBatchReporter reporter(m_config, m_configUser, m_params);
    reporter.SetStatusString("%s", "Please Wait, Exporting Reports ...");
    if (!reporter.SaveReports(m_report, format, detail, &set, directory)) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::BatchExportReports: Cannot start export operation");
        ClsClearFilters();
        return;
    }
    KLT_U32 status = RunWithProgress(this, &reporter);
    // RUNNING is left out because RunWithProgress has already stopped the job and told the user
    // about the cancellation. Only a real failure is logged, with its code.
    if (status != KLT_PROCESS_RUNNING && status != KLT_PROCESS_READY) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::BatchExportReports: Cannot export reports (ERR:%" PRIu32 ")",
                   reporter.GetStatusCode());
    }
    // The job is stopped before the filters are cleared and before the local rule set it was given
    // goes away.
    reporter.StopAll();
    ClsClearFilters();
}
