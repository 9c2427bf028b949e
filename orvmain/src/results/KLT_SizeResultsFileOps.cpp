// The size results window: file operations on the selected rows and the removal of moved or
// deleted entries from the report's size tree.
#include "KLT_SizeResultsDlg.h"

#include "KLT_ClsCommand.h"
#include "KLT_ClsManager.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_ActionsCtrlDlg.h"
#include "KLT_CategoryFilter.h"
#include "KLT_CopyDlg.h"
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_DeleteDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_FileOpCommands.h"
#include "KLT_FindDialog.h"
#include "KLT_Format.h"
#include "KLT_HashDlg.h"
#include "KLT_HashManager.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_PZipManager.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_Path.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_RunningOperation.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeFinder.h"
#include "KLT_ZipCommandDlg.h"
#include "KLT_ZipManager.h"
#include "KLT_MessageBox.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_Report.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeActionsDlg.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeRemoval.h"
#include "VRM_MainWindow.h"

#include <QToolButton>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr Qt::WindowFlags kProcessFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

std::string UserDirectory()
{
    char dir[4096];
    if (KLT_GetUserDir(dir, sizeof dir))
        return dir;
    const char *home = std::getenv("HOME");
    return home && *home ? home : "";
}

// Runs the process dialog over a started manager; the manager's final status, once it has ended.
KLT_U32 RunProcess(KLT_SizeResultsDlg *window, VRM_MainWindow *main_window, VRM_Config *config, VRM_ConfigUser *user,
                   KLT_ConfigObj *params, VRM_ProcManager *manager, const char *title, KLT_U32 code)
{
    KLT_ProcessDlg dialog(window, kProcessFlags, main_window, config, user, params, manager, title, code);
    dialog.m_nKeepOpen = 1;
    return dialog.RunToEnd();
}

} // namespace

// Drops entries that are gone from the disk from the size tree after an operation on paths, then
// brings this window and the main window up to date. ClassifyFiles, DoCopy, DoCompress and
// DeleteSelection end with it. With no current node or an empty path list nothing happens, and the
// main window is not told either.
void KLT_SizeResultsDlg::RereadAfterOperation(const std::vector<std::string> &paths)
{
    if (!m_currentNode || paths.empty())
        return;
    // The classifier walks the lists that the removal relinks.
    m_classifier.StopProcess();
    // The prune gets the address of m_currentNode and may point it at another node. The old
    // pointer is just compared afterwards, not followed, so it does not matter whether that node
    // still exists.
    const KLT_SizeTree *before = m_currentNode;
    KLT_PruneGonePaths(m_report, paths, &m_currentNode);
    // The shown item and the up button belong to the current node and must follow it when it
    // changes. A node without a parent tree has nowhere to go up to.
    if (m_currentNode != before) {
        m_currentItem = m_currentNode->GetOwnItem();
        m_upButton->setEnabled(m_currentNode->GetParentTree() != nullptr);
    }
    UpdateSizeView(1, 0);
    UpdateStatusString();
    if (m_mainWindow)
        m_mainWindow->RereadAfterOperation(paths);
}

// Takes the selected rows out of the tree in one of three ways: check_disk wins over
// filtered_only, and with both zero the selected entries are removed whole. Returns what
// GetSelectedRows gave, or 0 without a current node. It does not rebuild the view, which is left
// to the caller.
int KLT_SizeResultsDlg::RemoveSelectedItems(int filtered_only, int check_disk)
{
    std::vector<SelectedRow> rows;
    if (!m_currentNode)
        return 0;
    // The classifier walks the lists that the removal relinks.
    m_classifier.StopProcess();
    // The result does not stop the removal, it is just handed back at the end.
    int ok = GetSelectedRows(&rows);
    if (check_disk) {
        // Only what is gone from the disk leaves the tree, however deep (under a filter too: the
        // disk says which files went).
        std::vector<tagKLT_SIZE_LIST_ITEM *> items;
        for (const SelectedRow &r : rows)
            items.push_back(r.item);
        KLT_PruneGoneEntries(m_report, m_currentNode, items);
    } else if (!filtered_only) {
        std::vector<tagKLT_SIZE_LIST_ITEM *> items;
        for (const SelectedRow &r : rows)
            items.push_back(r.item);
        KLT_RemoveTreeEntries(m_report, m_currentNode, std::move(items));
    } else {
        // Under a filter only the matching files went: a file row when it matched, and the
        // matching files below a directory row.
        std::map<KLT_SizeTree *, std::vector<tagKLT_SIZE_LIST_ITEM *>> matched;
        // The walk keeps its own stack instead of recursing, so a deep directory tree does not use
        // up the call stack.
        std::vector<KLT_SizeTree *> stack;
        // A directory row is followed whatever its own mark says, since the matches may lie
        // deeper. A file row lies directly in the current node and is grouped under it.
        for (const SelectedRow &r : rows) {
            if (KLT_SizeTree *sub = r.item->GetSubTree())
                stack.push_back(sub);
            else if (r.item->GetFilterMark())
                matched[m_currentNode].push_back(r.item);
        }
        // Groups the matching files by the node that holds them, because KLT_RemoveTreeEntries
        // works on one node per call. A selected directory with a matching file and a subdirectory
        // with two more gives two groups, of one and of two files. Directory entries are not put
        // in a group themselves.
        while (!stack.empty()) {
            KLT_SizeTree *node = stack.back();
            stack.pop_back();
            for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext()) {
                if (KLT_SizeTree *sub = it->GetSubTree())
                    stack.push_back(sub);
                else if (it->GetFilterMark())
                    matched[node].push_back(it);
            }
        }
        // Removal starts after the whole walk has ended: it relinks the lists that GetNext follows
        // above.
        for (auto &[node, items] : matched)
            KLT_RemoveTreeEntries(m_report, node, std::move(items));
    }
    if (m_sizeView->selectionModel())
        m_sizeView->selectionModel()->clearSelection();
    return ok;
}

// Classifies the files of the selection with a plugin the user picks, shows the result and then
// drops from the tree what was removed in the results dialog. Cancelling the plugin choice ends it
// before anything has started.
void KLT_SizeResultsDlg::ClassifyFiles()
{
    if (!m_currentNode || m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No analysis results to classify.");
        return;
    }
    if (!CheckReportValid())
        return;
    KLT_ClsCommand command(m_configUser);
    if (!InitSelection(command.GetInputs(), 1))
        return;
    KLT_PluginSelectDlg picker(this, m_config, m_configUser, m_params);
    char plugin[260] = {};
    // The steps run in this order and stop at the first that fails: the list is filled, the user
    // accepts, and the choice is read into the buffer.
    if (!picker.FillDialog() || picker.exec() != QDialog::Accepted || !picker.GetData(plugin, sizeof plugin))
        return;
    command.SetPluginName(plugin);
    command.SetName("Classifying Analysis Results");
    command.SetReportTitle("Orvandi File Classification Report");
    // Declared before the manager and so destroyed after it, which makes it span the run and the
    // results dialog.
    KLT_RunningOperation operation;
    KLT_ClsManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_U32 status = RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager,
                                "Classifying Analysis Results", 300);
    // The file count decides, not the status, so a run stopped halfway still shows what it
    // classified.
    if (manager.GetClsReport()->GetTotalFiles()) {
        // The dialog works on the report inside the manager, so the manager has to stay alive
        // until the dialog is gone.
        KLT_ClsResultsDlg results(m_mainWindow ? static_cast<QWidget *>(m_mainWindow) : this, m_config, m_configUser,
                                  m_params, manager.GetClsReport());
        if (results.UpdateDialog())
            results.exec();
        // If nothing was removed the list is empty and the call returns at once.
        RereadAfterOperation(results.GetRemovedInputs());
    } else if (KLT_IsProcessCompleted(status)) { // a stopped run says nothing of what is there
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       command.GetInputs()->Count() == 1 ? "There are no files in the specified directory."
                                                         : "There are no files in the specified directories.");
    }
}

// Hashes the selected files with the signature type chosen in the dialog and shows the report.
// With no results to work on it returns without the message that ClassifyFiles gives. The tree is
// not reread afterwards.
void KLT_SizeResultsDlg::HashSignatures()
{
    KLT_HashCommand command(m_configUser);
    if (!m_currentNode || m_report->GetTotalFiles() == 0 || !CheckReportValid())
        return;
    if (!InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return;
    // The window's filter rules and their on or off state go into the command before the dialog
    // opens, so that the operation can follow the filter of the view.
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_HashDlg dialog(this);
    KLT_U32 type = 0;
    if (dialog.exec() != QDialog::Accepted || !dialog.GetSignatureType(&type))
        return;
    command.SetSignatureType(type);
    KLT_RunningOperation operation;
    KLT_HashManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    // The final status is not looked at: the results dialog is tried after a stopped run too.
    RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, "Hash Signatures", 282);
    KLT_HashResultsDlg results(this, m_config, m_configUser, m_params, manager.GetHashReport());
    if (results.UpdateDialog())
        results.exec();
}

// Compares the selected files. Selected directories are collected apart and not used, so a
// selection of directories alone ends in the message.
void KLT_SizeResultsDlg::CompareFiles()
{
    KLT_List<KLT_U32> dirs, files;
    if (!InitSelection(&dirs, &files))
        return;
    if (!files.Count()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Please, select files to compare.");
        return;
    }
    KLT_FileCompareDlg dialog(this);
    if (dialog.CompareFiles(&files))
        dialog.exec();
}

// Searches the selected subtrees of the report with a finder that runs behind a progress dialog,
// then shows the matches. The tree is left as it is.
void KLT_SizeResultsDlg::SearchFiles()
{
    if (m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to search.");
        return;
    }
    KLT_List<KLT_SizeTree *> trees;
    if (!InitSelection(&trees))
        return;
    // The finder fills this report and the results dialog reads it, so it is declared ahead of
    // both and outlives them.
    KLT_SearchReport report;
    KLT_SearchCommand command(m_configUser);
    command.SetName("Search Disk Space Analysis Results");
    KLT_FindDialog dialog(this, m_config, m_configUser, m_params, &command, "Search Files");
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.GetSearchData())
        return;
    KLT_SizeFinder finder(m_config, m_configUser, m_params);
    if (!finder.StartSearch(m_report, &trees, &command, &report))
        return;
    KLT_ProgressDlgEx progress(this, &finder, 1, 1);
    // The finder is already running here, so it is stopped before the early return.
    if (!progress.StartProcess()) {
        finder.StopAll();
        return;
    }
    progress.exec();
    KLT_U32 status = finder.GetProcessStatus();
    // Still running after the dialog has closed means that the user left early. The finder must
    // stop before the function returns, because it was given pointers to the local trees, command
    // and report.
    if (status == KLT_PROCESS_RUNNING) {
        finder.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return;
    }
    if (status != KLT_PROCESS_READY) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::SearchFiles: Cannot search files (ERR:%" PRIu32 ")", finder.GetStatusCode());
        return;
    }
    // The pool can be null, so it is tested before its count is read.
    if (!report.GetFilePool() || report.GetFilePool()->GetResultCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No search results to display.");
        return;
    }
    // The totals, time and speed are held by the finder and are copied into the report before the
    // dialog displays it.
    report.UpdateResults(&command, 0, finder.GetTotalFiles(), finder.GetTotalSpace(), finder.GetProcessTime(),
                         finder.GetFilesPerSec());
    KLT_SearchResultsDlg results(this, m_mainWindow, m_config, m_configUser, m_params, &report, m_ruleSet);
    if (results.UpdateDialog())
        results.exec();
}

// Copies or moves the selection, for CopyFiles and MoveFiles. Returns 1 once a run was started,
// however it ended, and 0 if a check failed, the user cancelled or the start failed.
int KLT_SizeResultsDlg::DoCopy(int move, int compressed)
{
    // The title is put together from both flags: compressed and move give "Compressed Move",
    // neither gives "Copy".
    std::string title = std::string(compressed ? "Compressed " : "") + (move ? "Move" : "Copy");
    KLT_CopyCommand command(m_configUser);
    if (!m_currentNode || m_report->GetTotalFiles() == 0)
        return 0;
    // A node without a parent tree is the root location, where the operation is refused whatever
    // rows are selected.
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return 0;
    }
    if (!CheckReportValid() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return 0;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    command.SetMove(move);
    command.SetCompressedCopy(compressed);
    command.SetShowProgress(1);
    KLT_CopyDlg dialog(this, m_config, m_configUser, m_params, &command, title.c_str(), 14);
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return 0;
    KLT_RunningOperation operation;
    KLT_CopyManager manager(m_config, m_configUser, m_params);
    const int started = manager.Init(&command) && manager.StartProcess();
    // A failed start skips the dialog but not the steps below, since a move has to reread in
    // either case.
    if (started)
        RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, title.c_str(), 282);
    // What is gone from the disk leaves the view, also where the run found nothing to move.
    if (move)
        RereadAfterOperation(VRM_Command::InputPaths(command.GetInputs()));
    else if (started && m_sizeView->selectionModel()) {
        // A copy leaves the tree unchanged, so clearing the selection is enough. If the run did
        // not start, the selection stays for another try.
        m_sizeView->selectionModel()->clearSelection();
    }
    return started;
}

void KLT_SizeResultsDlg::CopyFiles() { DoCopy(0, 0); }
void KLT_SizeResultsDlg::MoveFiles() { DoCopy(1, 0); }

// Packs the selection into a ZIP file, and with move set rereads the tree afterwards. Unlike
// DoCopy it does not refuse the root location. The result has the same meaning as there.
int KLT_SizeResultsDlg::DoCompress(int move)
{
    std::string title = std::string("Compress and ") + (move ? "Move" : "Copy");
    KLT_ZipCommand command(m_configUser);
    if (!m_currentNode || !CheckReportValid() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return 0;
    char stamp[260];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    // Folder, file name and move flag are set before the dialog receives the command, so it can
    // open with them. The folder is an empty string if neither the user directory nor HOME is
    // found.
    command.SetDestDir(UserDirectory().c_str());
    command.SetDestFile((std::string("Orvandi Results ") + stamp + ".zip").c_str());
    command.SetMove(move);
    command.SetShowProgress(1);
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_ZipCommandDlg dialog(this, m_config, m_configUser, m_params, &command, title.c_str(), 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return 0;
    KLT_RunningOperation operation;
    KLT_ZipManager manager(m_config, m_configUser, m_params);
    const int started = manager.Init(&command) && manager.StartProcess();
    if (started)
        RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, title.c_str(), 312);
    if (move) // as after a move
        RereadAfterOperation(VRM_Command::InputPaths(command.GetInputs()));
    return started;
}

// Despite their names both go through DoCompress, which proposes a .zip file.
void KLT_SizeResultsDlg::CopyFilesGZip() { DoCompress(0); }
void KLT_SizeResultsDlg::MoveFilesGZip() { DoCompress(1); }

// Runs the compression preview on the selection and shows its report. No files are moved or
// removed from the tree, so there is no reread.
void KLT_SizeResultsDlg::ZipPreview()
{
    KLT_PZipCommand command(m_configUser);
    command.SetShowProgress(1);
    if (!m_currentNode || !CheckReportValid() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_PZipCommandDlg dialog(this, m_config, m_configUser, m_params, &command, "Compression Preview", 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_RunningOperation operation;
    KLT_PZipManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_U32 status = RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, "Compression Preview", 340);
    // An empty report gets the message if the run completed. After a stopped run the method
    // returns silently.
    if (manager.GetReport()->GetTotalFiles() == 0) {
        if (KLT_IsProcessCompleted(status))
            KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to display.");
        return;
    }
    KLT_PZipResultsDlg results(this, m_config, m_configUser, m_params, manager.GetReport(), m_ruleSet);
    if (results.UpdateDialog())
        results.exec();
}

void KLT_SizeResultsDlg::DeleteFiles()
{
    DeleteSelection(0);
}

// Deletes the selection; kind is passed on to the command, and DeleteFiles uses 0. The root
// location is refused, as in DoCopy.
void KLT_SizeResultsDlg::DeleteSelection(KLT_U32 kind)
{
    KLT_DelCommand command(m_configUser);
    command.SetDeleteKind(kind);
    if (!m_currentNode || m_report->GetTotalFiles() == 0)
        return;
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return;
    }
    if (!CheckReportValid() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_DeleteDlg dialog(this, m_config, m_configUser, m_params, &command, 14);
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_RunningOperation operation;
    KLT_DelManager manager(m_config, m_configUser, m_params);
    // A failed start falls through to the reread, which goes by what is on the disk.
    if (manager.Init(&command) && manager.StartProcess())
        RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, "Delete", 282);
    // As after a move, also where the run found nothing to delete.
    RereadAfterOperation(VRM_Command::InputPaths(command.GetInputs()));
}

// Lists the actions that the analysis triggered and executes them if the user accepts.
void KLT_SizeResultsDlg::PreviewActions()
{
    if (m_report->GetActionCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No disk space analysis actions triggered.");
        return;
    }
    KLT_SizeActionsDlg dialog(this, m_report);
    // The report is checked after the dialog has been accepted, directly before the actions run on
    // it.
    if (!dialog.UpdateDialog() || dialog.exec() != QDialog::Accepted || !CheckReportValid())
        return;
    KLT_SizeActionsCtrl controller(m_config, m_configUser, m_params);
    if (!controller.ExecuteActions(m_report))
        return;
    KLT_ActionsCtrlDlg run(this, &controller, 0);
    run.exec();
    // Runs however the dialog was closed, so the controller is stopped before it is destroyed.
    controller.StopAll();
}
