// Items of the results tree: entering directories and going up, opening with the desktop,
// properties, the context menu, the clipboard and the SQL table export.
#include "KLT_SizeGui.h"

#include "KLT_ConfigObj.h"
#include "KLT_FilePropDlg.h"
#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_InfoDlg.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_Shell.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SqlExportRun.h"
#include "KLT_SqlTableExport.h"
#include "KLT_TreePath.h"
#include "KLT_UserList.h"
#include "VRM_Product.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The selected rows of the results tree in tree order.
// Rows read from the selection's ranges (selectedRows() tests every row against every range:
// quadratic in a selection of thousands of single rows).
QModelIndexList SortedSelection(KLT_SizeGuiView *view)
{
    // Collects plain row numbers first and makes indexes only at the end, so that sorting and
    // removing duplicates work on integers. Ranges below another parent are ignored, as the rows
    // are rebuilt as top-level ones.
    QModelIndexList rows;
    if (!view->selectionModel())
        return rows;
    std::vector<int> numbers;
    for (const QItemSelectionRange &range : view->selectionModel()->selection())
        if (range.isValid() && !range.parent().isValid())
            for (int row = range.top(); row <= range.bottom(); ++row)
                numbers.push_back(row);
    // Ranges come in no useful order, and one row can lie in several of them, for instance when
    // its columns are selected separately. Ranges 5 to 6, 2 to 3 and 3 to 3 give 5, 6, 2, 3, 3,
    // which becomes 2, 3, 5, 6. The sort must come first, because std::unique removes only
    // neighbouring equals.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    rows.reserve(static_cast<qsizetype>(numbers.size()));
    for (int row : numbers)
        rows.push_back(view->model()->index(row, 0));
    return rows;
}

// Upper-cased (ASCII) extension of a name; "" when it has none.
std::string UpperExtension(const char *name)
{
    // A dot in first place starts a hidden name and not an extension. So ".profile" gives "",
    // "a.tar.gz" gives "GZ", and "name." gives "" because nothing follows the dot.
    const char *dot = std::strrchr(name, '.');
    std::string ext = dot && dot != name ? dot + 1 : "";
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

// Returns the date, a space and the time. With numbers_only the form argument is ignored and the
// date is built from numbers with "/", as the SQL export uses it; otherwise the form chosen by the
// caller applies with "-", as in the clipboard text.
std::string DateText(KLT_AbsTime time, KLT_U32 form, bool numbers_only)
{
    tagKLT_DATE date{};
    tagKLT_TIME clock{};
    KLT_ConvertAbsTime(time, &date, &clock);
    char day[260], hour[260];
    if (numbers_only)
        VRM_BuildDateStringND(&date, 3, "/", day, sizeof day);
    else
        VRM_BuildDateString(&date, form, "-", day, sizeof day);
    VRM_BuildTimeString(&clock, hour, sizeof hour);
    return std::string(day) + " " + hour;
}

} // namespace

// Returns 1 when no analysis is running. Otherwise the user has already been told when it returns
// 0, so callers just leave without a message of their own.
int KLT_SizeGui::CheckProcessIdle()
{
    if (!m_running)
        return 1;
    KLT_MessageBox(this, QMessageBox::Warning, "Message",
                   "Disk space analysis is in progress.\nWait for the operation to complete and try again.");
    return 0;
}

// Fills items with the entries of the selected rows in row order. An empty selection is a success
// with an empty list; 0 means no directory is shown or a selected entry has gone, and items may
// then be partly filled. The message is a format with one %s for the name of the missing entry.
int KLT_SizeGui::SelectedItems(std::vector<tagKLT_SIZE_LIST_ITEM *> *items, const char *message)
{
    items->clear();
    if (!m_currentNode)
        return 0;
    QModelIndexList rows = SortedSelection(m_sizeView);
    if (rows.isEmpty())
        return 1;
    // A row keeps its entry; an entry no longer in the directory (taken out meanwhile) is gone.
    // The rows' entries, sorted, are looked up from one walk of the directory (no set of all its
    // entries: a large directory would allocate one node per entry).
    std::vector<std::pair<const tagKLT_SIZE_LIST_ITEM *, int>> wanted;
    // Each entry is paired with its position in rows, because sorting by pointer loses the row
    // order that the result must keep.
    wanted.reserve(static_cast<size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i)
        wanted.emplace_back(m_sizeView->GetModel()->GetItem(rows[i]), i);
    std::sort(wanted.begin(), wanted.end());
    std::vector<char> present(wanted.size(), 0);
    for (const tagKLT_SIZE_LIST_ITEM *it = m_currentNode->GetFirstItem(); it; it = it->GetNext()) {
        // Position 0 is the smallest possible, so the search lands on the first pair of this
        // entry. With wanted holding (A,1) and (B,0), the walk reaching B finds the second pair
        // and sets present[0]. For n entries in the directory and k selected rows this costs about
        // n times log k comparisons.
        auto at = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(it, 0));
        // Goes on over equal pointers, so that several rows with the same entry are all marked.
        for (; at != wanted.end() && at->first == it; ++at)
            present[static_cast<size_t>(at->second)] = 1;
    }
    for (int i = 0; i < rows.size(); ++i) {
        const QModelIndex &index = rows[i];
        tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(index);
        // A null entry is never marked, since the walk ends at null. For an entry that was not
        // found the name comes from the model's column 1: up to here the pointer was only
        // compared, and it may no longer be valid to read through.
        if (!item || !present[static_cast<size_t>(i)]) {
            QString name = m_sizeView->GetModel()->index(index.row(), 1).data().toString();
            KLT_REPORT(KLT_LOG_ERROR, message, name.toUtf8().constData());
            return 0;
        }
        items->push_back(item);
    }
    return 1;
}

std::string KLT_SizeGui::BuildItemPath(const tagKLT_SIZE_LIST_ITEM *item) const
{
    // The item is taken to be a direct entry of m_currentNode; nothing here checks that. Build the
    // path before the current directory changes. A null item or no directory gives an empty
    // string.
    if (!item || !m_currentNode)
        return std::string();
    // The directory's path and the name, of any length (the name alone at the top level).
    KLT_TreePath path;
    path.Append(path.Start(m_currentNode), item->GetName());
    return KLT_NormalizePath(path.Text());
}

// ---- navigation ------------------------------------------------------------------------------

int KLT_SizeGui::OpenDirectory(const char *name)
{
    // Enters the named subdirectory of the current directory. On every return of 0 the position is
    // unchanged; only a name that is not found is logged.
    if (!m_currentNode || !name)
        return 0;
    tagKLT_SIZE_LIST_ITEM *item = nullptr;
    if (!m_currentNode->GetItem(name, &item) || !item) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot access size tree - %s", name);
        return 0;
    }
    KLT_SizeTree *sub = item->GetSubTree();
    if (!sub)
        return 0;
    // These two move together: the node now shown and the entry in its parent that leads to it.
    // GoUp keeps the same pairing.
    m_currentNode = sub;
    m_currentItem = item;
    m_upTool->setEnabled(sub->GetParentTree() != nullptr);
    // While an analysis runs, only the position changes here; the view and the status texts are
    // not refreshed by this method.
    if (!m_running) {
        FillSizeView(1);
        m_sizeView->MakeCurrent(nullptr);
        UpdateStatusTexts();
    }
    m_descendPending = 0;
    return 1;
}

void KLT_SizeGui::OpenDirectory()
{
    QModelIndex index = m_sizeView->currentIndex();
    // Qt keeps a current index even after the selection has been cleared, so the current row must
    // be selected as well before it is entered.
    if (!m_currentNode || !index.isValid() || !m_sizeView->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        return;
    tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(index);
    if (item && item->IsDirectory())
        OpenDirectory(item->GetName());
}

void KLT_SizeGui::ItemClicked(const QModelIndex &index)
{
    if (!m_currentNode || !index.isValid())
        return;
    tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(index);
    // Everything that is not a directory goes to OpenFile, also a row without an entry. OpenFile
    // does not take this index; it reads the view's current row and does its own checks.
    if (item && item->IsDirectory())
        OpenDirectory(item->GetName());
    else
        OpenFile();
}

void KLT_SizeGui::GoUp()
{
    if (!m_currentNode || !m_currentNode->GetParentTree())
        return;
    // The question comes only when leaving the very directory where the filter was set. Moving up
    // between directories below it passes without one, and answering No leaves both position and
    // filter alone.
    if (m_filterActive && m_currentNode->CalcLevel() == m_filterLevel) {
        if (KLT_MessageBox(this, QMessageBox::Information, "Message",
                           "You have requested to go up beyond the level where you have\n"
                           "activated the file filter. Would you like to clear the file filter?",
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        m_filterActive = 0;
        m_clearFilter->setEnabled(false);
    }
    KLT_SizeTree *parent = m_currentNode->GetParentTree();
    // Taken before the node changes: it is the entry of the directory being left, which becomes
    // the current row of the parent's list, so the user comes back to where they went down.
    const tagKLT_SIZE_LIST_ITEM *left = m_currentNode->GetOwnItem();
    m_currentNode = parent;
    // The top level has no entry of its own above it, so m_currentItem is null there.
    m_currentItem = parent->GetParentTree() ? parent->GetOwnItem() : nullptr;
    m_upTool->setEnabled(parent->GetParentTree() != nullptr);
    if (!m_running) {
        FillSizeView(1);
        m_sizeView->MakeCurrent(left);
        UpdateStatusTexts();
    }
    m_descendPending = 0;
}

// ---- opening -------------------------------------------------------------------------------

void KLT_SizeGui::OpenFile()
{
    // Opens the current file alone, however many rows are selected.
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    QModelIndex index = m_sizeView->currentIndex();
    tagKLT_SIZE_LIST_ITEM *item = index.isValid() ? m_sizeView->GetModel()->GetItem(index) : nullptr;
    if (!item || item->IsDirectory())
        return;
    std::vector<tagKLT_SIZE_LIST_ITEM *> present;
    // The current row can lie outside the selection, so the file is opened only if its entry is
    // among the selected ones and still in the directory.
    if (!SelectedItems(&present, "Cannot access size tree - %s") ||
        std::find(present.begin(), present.end(), item) == present.end())
        return;
    std::string path = BuildItemPath(item);
    std::string ext = UpperExtension(item->GetName());
    // A program is recognised either by its extension in any letter case, so that "run.bat"
    // counts, or by the executable test on its path. Either one is enough to ask before it is
    // started.
    if (ext == "EXE" || ext == "COM" || ext == "BAT" || KLT_IsExecutableFile(path.c_str())) {
        if (KLT_MessageBox(this, QMessageBox::Information, "Message",
                           "This is a program or a batch file.\nDo you want to execute it?",
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    KLT_U32 error = 0;
    // Keeps the trailing slash: "/data/a/x.txt" gives "/data/a/". Without a slash find_last_of
    // returns npos, adding 1 wraps to 0, and the directory is an empty string.
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    if (!KLT_ShellExecute(path.c_str(), dir.c_str(), &error))
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No application assosiated with this file type.");
}

void KLT_SizeGui::OpenFileWith()
{
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    QModelIndex index = m_sizeView->currentIndex();
    tagKLT_SIZE_LIST_ITEM *item = index.isValid() ? m_sizeView->GetModel()->GetItem(index) : nullptr;
    std::vector<tagKLT_SIZE_LIST_ITEM *> present;
    // SelectedItems is called for its check only: the action stops if a selected entry has left
    // the directory, and the list itself is not used.
    if (!item || item->IsDirectory() || !SelectedItems(&present, "Cannot access size tree - %s"))
        return;
    std::string path = BuildItemPath(item);
    std::string ext = UpperExtension(item->GetName());
    // Programs are refused here, whereas OpenFile offers to run them after a question.
    if (ext == "BAT" || ext == "EXE" || KLT_IsExecutableFile(path.c_str())) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "This is a program or a batch file.");
        return;
    }
    KLT_U32 error = 0;
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    KLT_ShellExecuteEx(path.c_str(), nullptr, dir.c_str(), 1, &error, this);
}

void KLT_SizeGui::OpenFileLocation()
{
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    QModelIndex index = m_sizeView->currentIndex();
    tagKLT_SIZE_LIST_ITEM *item = index.isValid() ? m_sizeView->GetModel()->GetItem(index) : nullptr;
    std::vector<tagKLT_SIZE_LIST_ITEM *> present;
    // Same conditions as in OpenFileWith, but programs are accepted, since the file is only
    // located and not opened.
    if (!item || item->IsDirectory() || !SelectedItems(&present, "Cannot access size tree - %s"))
        return;
    KLT_U32 error = 0;
    KLT_ShowInFileManager(BuildItemPath(item).c_str(), &error);
}

void KLT_SizeGui::OpenDirLocation()
{
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    KLT_U32 error = 0;
    QModelIndex index = m_sizeView->currentIndex();
    // A selected directory is opened itself; with no selected row, or a file as the current one,
    // the directory being shown is opened instead.
    if (index.isValid() && m_sizeView->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
        tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(index);
        if (item && item->IsDirectory()) {
            std::vector<tagKLT_SIZE_LIST_ITEM *> present;
            // A selected directory that has gone or has no subtree ends the call; falling through
            // would open the shown directory, which is not what was asked for.
            if (!SelectedItems(&present, "Cannot access size tree - %s") || !item->GetSubTree())
                return;
            KLT_ShellExecute(BuildItemPath(item).c_str(), nullptr, &error);
            return;
        }
    }
    // An empty path means there is no directory to open, and nothing happens.
    std::string path = m_currentNode->GetFullPath();
    if (!path.empty())
        KLT_ShellExecute(path.c_str(), nullptr, &error);
}

// ---- properties ----------------------------------------------------------------------------

void KLT_SizeGui::ItemProperties()
{
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    QModelIndex index = m_sizeView->currentIndex();
    tagKLT_SIZE_LIST_ITEM *item = index.isValid() ? m_sizeView->GetModel()->GetItem(index) : nullptr;
    std::vector<tagKLT_SIZE_LIST_ITEM *> present;
    if (!item || !SelectedItems(&present, "Cannot access size tree - %s"))
        return;
    std::string path = BuildItemPath(item);
    // Below the top level the entries are files and directories and get the file dialog. At the
    // top level they are disks, so the method goes on to the file system information.
    if (m_currentNode->GetParentTree()) {
        KLT_FilePropDlg dialog(this, &m_config, &m_configUser, &m_params);
        // The totals come from the analysed tree, so the dialog can show them without counting
        // again. An entry without a subtree has none to pass.
        if (KLT_SizeTree *sub = item->GetSubTree())
            dialog.SetTreeCounts(sub->GetTotalDirs(), sub->GetTotalFiles(), sub->GetTotalSpace());
        if (dialog.Init(path.c_str(), item->IsDirectory()))
            dialog.exec();
        return;
    }
    KLT_ConfigObj info("FileSystemInfo");
    // The information is read before the dialog is made, so a disk that cannot be queried gives a
    // message and no empty window.
    if (!KLT_GetFileSystemInfo(path.c_str(), &info)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The selected disk does not exist.");
        return;
    }
    std::string title = path + " - Disk Properties";
    KLT_InfoDlg dialog(this, title.c_str());
    dialog.SetStatusString(0, title.c_str());
    dialog.UpdateInfo(&info);
    dialog.exec();
}

// ---- clipboard and SQL export ----------------------------------------------------------------

void KLT_SizeGui::CopyToClipboard()
{
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    int plain = 0;
    KLT_Field *field = nullptr;
    // The option counts as off when it is missing, is an object instead of a value, or has no
    // value. Otherwise a number other than 0 turns it on; text that does not start with a number
    // is read as 0.
    if (m_configUser.GetAdvancedOptions()->GetFieldByName("Do Not Format Disk Space in Reports", &field) && field &&
        !field->IsConfigObj() && field->GetValue())
        plain = std::strtoul(field->GetValue(), nullptr, 10) != 0;
    QModelIndex current = m_sizeView->currentIndex();
    // The current row stands for the whole test here: if it is not selected, the user is asked to
    // select something, and nothing is copied.
    if (!current.isValid() || !m_sizeView->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more files or directories.");
        return;
    }
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    if (!SelectedItems(&items, "Cannot access item - %s"))
        return;
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    // The base of the percentages must match the sizes of the rows: with a filter active both are
    // filtered values, otherwise both are totals. Mixing them would give shares that do not fit
    // the list.
    KLT_U64 reference = m_filterActive ? m_currentNode->GetFilterSpace() : m_currentNode->GetTotalSpace();
    std::string text;
    QList<QUrl> urls;
    for (tagKLT_SIZE_LIST_ITEM *item : items) {
        KLT_SizeTree *sub = item->GetSubTree();
        std::string path = BuildItemPath(item);
        // What the row shows: a further name of a hard-linked file counts neither.
        const KLT_U64 files = KLT_SizeGuiModel::ShownFiles(item, m_filterActive);
        const KLT_U64 size = KLT_SizeGuiModel::ShownSpace(item, m_filterActive);
        char number[260], share[260];
        if (plain)
            std::snprintf(number, sizeof number, "%" PRIu64, size);
        else
            KLT_FormatSize(size, number, sizeof number);
        // A size of 50 with a reference of 200 gives 25.0. An empty entry or an empty directory
        // gives 0, which also keeps the division away from a zero reference.
        double percent = size && reference ? static_cast<double>(size) / static_cast<double>(reference) * 100.0 : 0.0;
        KLT_FormatPercent(percent, share, sizeof share);
        text += sub ? "DIR" : "FILE";
        // One line per entry, separated by tabs: kind, path, number of files, size, share and
        // modification date. The owner follows only if the report shows users.
        text += "\t" + path + "\t" + std::to_string(files) + "\t" + number + "\t" + share + "\t" +
                DateText(item->GetModificationTime(), m_configUser.GetReportsDateFormat(), false);
        if (report->GetShowUsers()) {
            KLT_UserInfo *user = nullptr;
            KLT_U32 owner = item->GetOwnerId();
            text += "\t";
            // The owner's name needs a known id and an entry in the user list; if either is
            // lacking, "NA" keeps the column filled. The tests run from left to right, so user is
            // read only after a successful lookup.
            text += owner != KLT_NO_ID && report->GetUserList()->GetUserInfo(owner, &user) && user ? user->GetUserName() : "NA";
        }
        text += "\n";
        // The same entries are also offered as URLs, so a program that accepts files can paste
        // them while a text editor takes the lines.
        urls << KLT_FileUrl(path.c_str());
    }
    if (text.empty()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "No information to copy to the clipboard.");
        return;
    }
    // The clipboard takes ownership of this object in setMimeData, so it must not be deleted here
    // or live on the stack.
    auto *data = new QMimeData;
    data->setData("text/plain", QByteArray(text.data(), static_cast<int>(text.size())));
    data->setUrls(urls);
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    KLT_MessageBox(this, QMessageBox::Information, "Message", "Selected information copied to the clipboard.");
}

void KLT_SizeGui::ExportToDatabase()
{
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    KLT_SqlTableExport exporter(&m_config, &m_configUser, &m_params);
    QModelIndex current = m_sizeView->currentIndex();
    if (!current.isValid() || !m_sizeView->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more files or directories.");
        return;
    }
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    if (!SelectedItems(&items, "Cannot access item - %s"))
        return;
    // The order of the columns is a contract with the loop below, which adds its values by
    // position. cdt, mdt and adt receive the creation, modification and access times. A column
    // added here needs its value at the same place there.
    const char *columns[][2] = {{"type", "VARCHAR(16)"}, {"cdt", "DATETIME"},  {"mdt", "DATETIME"},
                                {"adt", "DATETIME"},     {"files", "INT"},     {"space", "BIGINT"},
                                {"spercent", "FLOAT"},   {"owner", "VARCHAR(256)"}, {"name", "VARCHAR(4096)"}};
    for (auto &c : columns)
        exporter.AddColumn(c[0], c[1]);
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    KLT_U64 reference = m_filterActive ? m_currentNode->GetFilterSpace() : m_currentNode->GetTotalSpace();
    for (tagKLT_SIZE_LIST_ITEM *item : items) {
        KLT_SizeTree *sub = item->GetSubTree();
        // What the row shows: a further name of a hard-linked file counts neither.
        const KLT_U64 files = KLT_SizeGuiModel::ShownFiles(item, m_filterActive);
        const KLT_U64 size = KLT_SizeGuiModel::ShownSpace(item, m_filterActive);
        double percent = size && reference ? static_cast<double>(size) / static_cast<double>(reference) * 100.0 : 0.0;
        // From here to EndRow exactly nine values are added, one for each column.
        exporter.AddText(sub ? "DIR" : "FILE");
        // The numeric date keeps the database text independent of the date form the user chose for
        // reports.
        exporter.AddText(DateText(item->GetCreationTime(), 3, true).c_str());
        exporter.AddText(DateText(item->GetModificationTime(), 3, true).c_str());
        exporter.AddText(DateText(item->GetAccessTime(), 3, true).c_str());
        exporter.AddInt(static_cast<KLT_I64>(files));
        exporter.AddInt(static_cast<KLT_I64>(size));
        exporter.AddReal(percent, 2);
        // Reset for each row, so that a failed lookup cannot leave the previous row's owner in
        // place.
        KLT_UserInfo *user = nullptr;
        KLT_U32 owner = item->GetOwnerId();
        // Unlike in the clipboard text, this column is present even when the report shows no
        // users; "---" then fills it and keeps the later values in their columns.
        exporter.AddText(report->GetShowUsers() && owner != KLT_NO_ID && report->GetUserList()->GetUserInfo(owner, &user) &&
                                 user
                             ? user->GetUserName()
                             : "---");
        exporter.AddText(BuildItemPath(item).c_str());
        exporter.EndRow();
    }
    // The function turns the number of rows into the closing text: 1 gives "1 Item Exported to SQL
    // Database" and 5 gives "5 Items Exported to SQL Database".
    KLT_RunSqlTableExport(this, &m_configUser, &exporter, [](KLT_U64 rows) {
        char text[260];
        std::snprintf(text, sizeof text, "%" PRIu64 " Item%s Exported to SQL Database", rows, rows == 1 ? "" : "s");
        return std::string(text);
    });
}

// ---- context menu --------------------------------------------------------------------------

int KLT_SizeGui::ShowSizeViewMenu(QContextMenuEvent *event)
{
    // Returns 0 without showing a menu when there is no event or the current row is not selected,
    // and 1 after a menu was shown, whether or not an entry was chosen.
    QModelIndex current = m_sizeView->currentIndex();
    if (!event || !current.isValid() || !m_sizeView->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return 0;
    tagKLT_SIZE_LIST_ITEM *item = m_sizeView->GetModel()->GetItem(current);
    QMenu menu(this);
    // Adds one entry and connects it to a member of this window. A null icon makes a plain text
    // entry. The actions belong to the menu and go away with it at the end of this method.
    auto add = [&](const char *icon, const char *text, void (KLT_SizeGui::*slot)()) {
        QAction *a = icon ? menu.addAction(KLT_LoadIcon(icon), text) : menu.addAction(text);
        if (icon)
            a->setProperty("resource", QString(":/images/") + icon);
        connect(a, &QAction::triggered, this, slot);
    };
    // The first group depends on the kind of the current entry. A row without an entry gets only
    // the common groups below.
    if (item && item->IsDirectory()) {
        // OpenDirectory has two overloads; the empty qOverload picks the one without arguments,
        // which a menu entry can call.
        add("dir_16px.png", "Open Directory ...", qOverload<>(&KLT_SizeGui::OpenDirectory));
        add("folder_16px.png", "Open Directory in Explorer ...", &KLT_SizeGui::OpenDirLocation);
    } else if (item) {
        add("link_16px.png", "Open File ...", &KLT_SizeGui::OpenFile);
        add("advanced_options_16px.png", "Open File With ...", &KLT_SizeGui::OpenFileWith);
        add("folder_16px.png", "Open File Location in Explorer ...", &KLT_SizeGui::OpenFileLocation);
    }
    menu.addSeparator();
    add("search_16px.png", "Search Files ...", &KLT_SizeGui::SearchFiles);
    add("plugin_16px.png", "Classify Files ...", &KLT_SizeGui::ClassifyFiles);
    add("attr_16px.png", "Hash Signatures ...", &KLT_SizeGui::HashSignatures);
    add("select_16px.png", "Compare Files ...", &KLT_SizeGui::CompareFiles);
    menu.addSeparator();
    add("database_16px.png", "Export To SQL Database ...", &KLT_SizeGui::ExportToDatabase);
    add(nullptr, "Copy To Clipboard", &KLT_SizeGui::CopyToClipboard);
    menu.addSeparator();
    add("file_copy_16px.png", "Copy To Directory ...", &KLT_SizeGui::CopyFiles);
    add("file_move_16px.png", "Move To Directory ...", &KLT_SizeGui::MoveFiles);
    menu.addSeparator();
    add("gzip_folder_16px.png", "Compression Preview ...", &KLT_SizeGui::ZipPreview);
    menu.addSeparator();
    add("gzip_copy_16px.png", "Compress and Copy To ...", &KLT_SizeGui::CopyFilesGZip);
    add("gzip_move_16px.png", "Compress and Move To ...", &KLT_SizeGui::MoveFilesGZip);
    menu.addSeparator();
    add("options_16px.png", "Properties ...", &KLT_SizeGui::ItemProperties);
    menu.addSeparator();
    add("file_delete_16px.png", "Delete ...", &KLT_SizeGui::DeleteFiles);
    // Comes after the last entry, so that the whole menu is covered, and before exec, which blocks
    // until the menu closes.
    KLT_MarkMenuKeys(&menu);
    menu.exec(event->globalPos());
    return 1;
}
