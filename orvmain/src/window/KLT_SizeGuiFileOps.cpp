// File operations on the selection of the results tree: classification, hashes, compare,
// search, copy and move, compression and its preview, delete, and the analysis actions.
#include "KLT_SizeGui.h"

#include "KLT_ActionsCtrlDlg.h"
#include "KLT_CategoryFilter.h"
#include "KLT_ClsCommand.h"
#include "KLT_ClsManager.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_CopyDlg.h"
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_DeleteDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_FileOpCommands.h"
#include "KLT_FileOpRecords.h"
#include "KLT_FindDialog.h"
#include "KLT_Format.h"
#include "KLT_HashDlg.h"
#include "KLT_HashManager.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_PZipManager.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_Path.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_RunningOperation.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeActionsDlg.h"
#include "KLT_SizeFinder.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeTreeRemoval.h"
#include "KLT_ZipCommandDlg.h"
#include "KLT_ZipManager.h"

#include <QItemSelectionModel>
#include <QToolButton>

#include <string>

namespace {

// Asks for a title bar with a system menu; the close button hint is not among the flags.
constexpr Qt::WindowFlags kProcessFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

// The user's directory for proposed files: the documents directory, else the system disk.
std::string UserDirectory()
{
    char dir[4096];
    if (KLT_GetUserDir(dir, sizeof dir) || KLT_GetSystemDisk(dir, sizeof dir))
        return dir;
    // Last resort when both lookups fail, so the caller still gets a non-empty directory to
    // propose.
    return "/";
}

// Gives 1 only when the dialog is accepted; cancelling or closing it counts as a refusal.
int ConfirmActions(QWidget *parent, KLT_SizeReport *report)
{
    KLT_SizeActionsDlg dialog(parent, report);
    dialog.UpdateDialog();
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

// Runs the process dialog over a started manager; the manager's final status, once it has ended.
// keep_open: the dialog stays with the run's result until the user closes it (every operation
// but the preview, whose result shows in its own dialog).
KLT_U32 RunProcess(KLT_SizeGui *window, VRM_Config *config, VRM_ConfigUser *user, KLT_ConfigObj *params,
                   VRM_ProcManager *manager, const char *title, KLT_U32 code, int keep_open)
{
    // The manager belongs to the caller, must already be started and has to outlive this call. The
    // dialog is destroyed on return, so the caller can open a result dialog straight after it.
    KLT_ProcessDlg dialog(window, kProcessFlags, window, config, user, params, manager, title, code);
    dialog.m_nKeepOpen = keep_open;
    return dialog.RunToEnd();
}

} // namespace

// ---- selections ----------------------------------------------------------------------------

int KLT_SizeGui::InitSelection(KLT_List<KLT_U32> *list, int whole_directory, KLT_SeenInputs *seen)
{
    // Collects the paths an operation will work on. A result of 1 guarantees at least one entry in
    // the list, so callers can go on without checking the count.
    if (!m_currentNode || !list)
        return 0;
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    if (!SelectedItems(&items, "Cannot access item - %s"))
        return 0;
    for (tagKLT_SIZE_LIST_ITEM *item : items)
        KLT_AddSeenItem(list, seen, BuildItemPath(item).c_str(), item);
    // With nothing selected and whole_directory set, the directory on display stands in for the
    // selection. The root of the results is not a directory of its own, so there each entry with a
    // subtree is added instead: a root showing C:\a and D:\b gives two inputs. Root entries
    // without a subtree are passed over.
    if (list->Count() == 0 && whole_directory) {
        if (m_currentNode->GetParentTree()) {
            std::string path = m_currentNode->GetFullPath();
            if (!path.empty())
                KLT_AddSeenItem(list, seen, path.c_str(), m_currentNode->GetOwnItem());
        } else {
            for (tagKLT_SIZE_LIST_ITEM *it = m_currentNode->GetFirstItem(); it; it = it->GetNext())
                if (it->GetSubTree())
                    KLT_AddSeenItem(list, seen, BuildItemPath(it).c_str(), it);
        }
    }
    // Also reached when the fallback above found no usable path, so an operation cannot start with
    // an empty input list.
    if (list->Count() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more files or directories.");
        return 0;
    }
    return 1;
}

// Splits the selection by kind, tagging directories with 0 and files with 1. There is no fallback
// to the current directory, and an empty selection returns 0 without a message from here.
int KLT_SizeGui::InitSelection(KLT_List<KLT_U32> *dirs, KLT_List<KLT_U32> *files)
{
    if (!m_currentNode || !dirs || !files)
        return 0;
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    if (!SelectedItems(&items, "Cannot access item - %s"))
        return 0;
    for (tagKLT_SIZE_LIST_ITEM *item : items) {
        if (item->IsDirectory())
            dirs->AddItemToTail(0u, BuildItemPath(item).c_str());
        else
            files->AddItemToTail(1u, BuildItemPath(item).c_str());
    }
    return dirs->Count() || files->Count() ? 1 : 0;
}

// Collects tree nodes instead of paths, for work on the results in memory. Files have no subtree
// and add nothing: two directories and three files give two nodes. The list holds pointers into
// the live tree, so the tree must not be pruned while they are in use.
int KLT_SizeGui::InitSelection(KLT_List<KLT_SizeTree *> *nodes)
{
    if (!m_currentNode || !nodes)
        return 0;
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    if (!SelectedItems(&items, "KLT_SizeGui::InitSelection: Cannot access item - %s"))
        return 0;
    for (tagKLT_SIZE_LIST_ITEM *item : items)
        if (KLT_SizeTree *sub = item->GetSubTree())
            nodes->AddItemToTail(sub);
    // With no directory selected, which includes a selection of files alone, the directory on
    // display is taken.
    if (nodes->Count() == 0 && !nodes->AddItemToTail(m_currentNode)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::InitSelection: Cannot add current tree to the list");
        return 0;
    }
    return nodes->Count() ? 1 : 0;
}

// Asks before an operation relies on results that may no longer match the disk. The host is
// checked first and the date second, so a report that fails both tests raises two questions, and a
// "No" to either returns 0. A local, current report passes without a question.
int KLT_SizeGui::CheckReportCurrent()
{
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    const char *tail = "currenttly displayed files and directories may be not available.\n"
                       "Are you sure you want to perform the selected operation?";
    if (!report->IsLocal()) {
        std::string text = std::string("The report was created on a different host computer (") + report->GetHostName() +
                           ") and\nthe " + tail;
        if (KLT_MessageBox(this, QMessageBox::Warning, "Warning", text.c_str(), QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes)
            return 0;
    }
    if (report->IsCurrent())
        return 1;
    std::string text = std::string("The report was created on a different date (") + report->GetDate() + ") and\nthe " + tail;
    return KLT_MessageBox(this, QMessageBox::Warning, "Warning", text.c_str(), QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes
               ? 1
               : 0;
}

// ---- the operations --------------------------------------------------------------------------

void KLT_SizeGui::ClassifyFiles()
{
    KLT_ClsCommand command(&m_configUser);
    if (!StopIfRunning())
        return;
    if (!m_currentNode || m_sizeManager.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No analysis results to classify.");
        return;
    }
    // The 1 lets an empty selection mean the whole directory on display, unlike the hash, copy,
    // compress and delete operations, which pass 0 and insist on a selection.
    if (!CheckReportCurrent() || !InitSelection(command.GetInputs(), 1))
        return;
    char plugin[260] = {};
    KLT_PluginSelectDlg picker(this, &m_config, &m_configUser, &m_params);
    if (!picker.FillDialog() || picker.exec() != QDialog::Accepted || !picker.GetData(plugin, sizeof plugin))
        return;
    command.SetPluginName(plugin);
    command.SetName("Classifying Analysis Results");
    command.SetReportTitle("Orvandi File Classification Report");
    // Declared before the manager, so it is destroyed after it and spans the run, the results
    // dialog and the reread of the tree.
    KLT_RunningOperation operation;
    KLT_ClsManager manager(&m_config, &m_configUser, &m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_U32 status =
        RunProcess(this, &m_config, &m_configUser, &m_params, &manager, "Classifying Analysis Results", 300, 1);
    // Decided by the file count and not by the status, so a run stopped halfway still shows what
    // it had classified.
    if (manager.GetClsReport()->GetTotalFiles()) {
        KLT_ClsResultsDlg results(this, &m_config, &m_configUser, &m_params, manager.GetClsReport());
        results.UpdateDialog();
        results.exec();
        // The results dialog can remove files itself. The inputs it reports as removed are checked
        // here, so that the size tree does not go on counting entries that are gone.
        RereadAfterOperation(results.GetRemovedInputs());
    } else if (KLT_IsProcessCompleted(status)) // a stopped run says nothing of what is there
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       command.GetInputs()->Count() == 1 ? "There are no files in the specified directory."
                                                         : "There are no files in the specified directories.");
}

// Hashes the selected items and then shows the signatures. The input checks come first and the
// signature type is asked last, so the user is not asked to choose for a run that could not start.
void KLT_SizeGui::HashSignatures()
{
    KLT_HashCommand command(&m_configUser);
    if (!StopIfRunning() || !m_currentNode || m_sizeManager.GetTotalFiles() == 0 || !CheckReportCurrent())
        return;
    if (!InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return;
    // Builds this command's rules from those of the scan, the filter's rule list and the flag
    // telling whether a filter is active. The selection names whole directories, so the rules are
    // what can narrow the files inside them.
    KLT_MergeOperationRules(command.GetSearchRules(), m_sizeManager.GetSizeCommand()->GetSearchRules(), &m_ruleList,
                            m_filterActive, &m_configUser);
    KLT_HashDlg dialog(this);
    KLT_U32 type = 0;
    if (dialog.exec() != QDialog::Accepted || !dialog.GetSignatureType(&type))
        return;
    command.SetSignatureType(type);
    KLT_RunningOperation operation;
    KLT_HashManager manager(&m_config, &m_configUser, &m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    RunProcess(this, &m_config, &m_configUser, &m_params, &manager, "Hash Signatures", 282, 1);
    // The status of the run is not looked at; UpdateDialog decides whether there is a report to
    // show.
    KLT_HashResultsDlg results(this, &m_config, &m_configUser, &m_params, manager.GetHashReport());
    if (results.UpdateDialog())
        results.exec();
}

void KLT_SizeGui::CompareFiles()
{
    if (!StopIfRunning())
        return;
    if (!m_currentNode || m_sizeManager.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No analysis results to compare.");
        return;
    }
    if (!CheckReportCurrent())
        return;
    KLT_List<KLT_U32> dirs(0), files(0);
    if (!InitSelection(&dirs, &files))
        return;
    // Directories in the selection are left out of the comparison: two files and a directory
    // compare as two files, and a directory alone leads to this message.
    if (files.Count() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Please, select files to compare.");
        return;
    }
    KLT_FileCompareDlg dialog(this);
    if (dialog.CompareFiles(&files))
        dialog.exec();
}

// Searches the analysis results held in memory, starting from tree nodes, so it does without the
// CheckReportCurrent question that the disk operations ask. The report, command and node list are
// declared before the finder that uses them and are therefore destroyed after it.
void KLT_SizeGui::SearchFiles()
{
    KLT_SearchReport report;
    KLT_SearchCommand command(&m_configUser);
    KLT_List<KLT_SizeTree *> nodes(0);
    if (!StopIfRunning())
        return;
    if (m_sizeManager.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to search.");
        return;
    }
    if (!InitSelection(&nodes))
        return;
    command.SetName("Search Disk Space Analysis Results");
    // The command receives the inputs of the scan, not the selection. What is really walked is set
    // by the node list given to StartSearch.
    VRM_Command::CopyInputs(m_sizeManager.GetSizeCommand()->GetInputs(), command.GetInputs());
    KLT_FindDialog dialog(this, &m_config, &m_configUser, &m_params, &command, "Search Files");
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.GetSearchData())
        return;
    KLT_SizeFinder finder(&m_config, &m_configUser, &m_params);
    if (!finder.StartSearch(m_sizeManager.GetSizeReport(), &nodes, &command, &report))
        return;
    KLT_ProgressDlgEx progress(this, &finder, 1, 1);
    // The finder is already running here, so it has to be stopped before its locals go out of
    // scope.
    if (!progress.StartProcess()) {
        finder.StopAll();
        return;
    }
    progress.exec();
    KLT_U32 status = finder.GetProcessStatus();
    // A finder still running after the dialog has closed means that the user ended the dialog
    // early, which is treated as a cancel. Results found so far are dropped.
    if (status == KLT_PROCESS_RUNNING) {
        finder.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return;
    }
    // With the running state handled above, any other state than ready is a failure; it goes to
    // the log and the user sees no message from here.
    if (status != KLT_PROCESS_READY) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::SearchFiles: Cannot search files (ERR:%u)", finder.GetStatusCode());
        return;
    }
    if (!report.GetFilePool() || report.GetFilePool()->GetResultCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No search results to display.");
        return;
    }
    // The totals and timing are kept by the finder, so they are copied into the report before the
    // results dialog reads it.
    report.UpdateResults(&command, 0, finder.GetTotalFiles(), finder.GetTotalSpace(), finder.GetProcessTime(),
                         finder.GetFilesPerSec());
    KLT_SearchResultsDlg results(this, this, &m_config, &m_configUser, &m_params, &report, m_configUser.GetCustomRules());
    if (results.UpdateDialog())
        results.exec();
}

// The four entries below differ only in the flag: 0 leaves the source in place, 1 makes the
// operation a move.
void KLT_SizeGui::CopyFiles() { DoCopy(0); }
void KLT_SizeGui::MoveFiles() { DoCopy(1); }
void KLT_SizeGui::CopyFilesGZip() { DoCompress(0); }
void KLT_SizeGui::MoveFilesGZip() { DoCompress(1); }

// Runs a copy or a move of the selection. The return value tells whether the run was started, not
// whether every file was transferred; a refusal, a cancelled dialog or a failed Init gives 0.
int KLT_SizeGui::DoCopy(int move)
{
    const char *title = move ? "Move" : "Copy";
    KLT_CopyCommand command(&m_configUser);
    if (!StopIfRunning() || !m_currentNode || m_sizeManager.GetTotalFiles() == 0)
        return 0;
    // A move takes its items out of the report, which must not be in the middle of its save.
    if (move && !WaitForReportSave())
        return 0;
    // Only the root of the results has no parent. It is refused before the selection is read or a
    // dialog opens.
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return 0;
    }
    if (!CheckReportCurrent() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return 0;
    KLT_MergeOperationRules(command.GetSearchRules(), m_sizeManager.GetSizeCommand()->GetSearchRules(), &m_ruleList,
                            m_filterActive, &m_configUser);
    command.SetMove(move);
    // Keeps this a plain transfer; compressed copies go through DoCompress and its own command and
    // manager.
    command.SetCompressedCopy(0);
    command.SetShowProgress(1);
    KLT_CopyDlg dialog(this, &m_config, &m_configUser, &m_params, &command, title, 14);
    // The command holds the user's choices only after UpdateCommand has succeeded, so Init must
    // not come before it.
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return 0;
    KLT_RunningOperation operation;
    KLT_CopyManager manager(&m_config, &m_configUser, &m_params);
    // StartProcess is skipped when Init fails. The result is kept because a move still has to
    // compare its inputs with the disk afterwards.
    const int started = manager.Init(&command) && manager.StartProcess();
    if (started)
        RunProcess(this, &m_config, &m_configUser, &m_params, &manager, title, 282, 1);
    // What is gone from the disk leaves the view, also where the run found nothing to move.
    if (move)
        RereadAfterOperation(VRM_Command::InputPaths(command.GetInputs()));
    else if (started && m_sizeView->selectionModel()) {
        // A copy leaves its sources in place, so the tree stays as it is and only the selection is
        // dropped.
        m_sizeView->selectionModel()->clearSelection();
    }
    return started;
}

// Packs the selection into a zip file, with the same return value as DoCopy: 1 once the run has
// started, whatever its outcome.
int KLT_SizeGui::DoCompress(int move)
{
    std::string title = std::string("Compress and ") + (move ? "Move" : "Copy");
    KLT_ZipCommand command(&m_configUser);
    // The tree must be at rest: no scan thread may change it while the selection is read or,
    // after a move, the moved items are taken out.
    if (!CheckProcessIdle() || !m_currentNode)
        return 0;
    if (move && !WaitForReportSave())
        return 0;
    if (!CheckReportCurrent() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return 0;
    char stamp[260];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    // Directory and file name are proposals. They are set before FillDialog so that the dialog
    // opens with them, and UpdateCommand then takes over what the user made of them. The time
    // stamp in the name helps to keep the proposals of successive runs apart.
    command.SetDestDir(UserDirectory().c_str());
    command.SetDestFile((std::string("Orvandi Results ") + stamp + ".zip").c_str());
    command.SetMove(move);
    command.SetShowProgress(1);
    KLT_MergeOperationRules(command.GetSearchRules(), m_sizeManager.GetSizeCommand()->GetSearchRules(), &m_ruleList,
                            m_filterActive, &m_configUser);
    KLT_ZipCommandDlg dialog(this, &m_config, &m_configUser, &m_params, &command, title.c_str(), 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return 0;
    KLT_RunningOperation operation;
    KLT_ZipManager manager(&m_config, &m_configUser, &m_params);
    const int started = manager.Init(&command) && manager.StartProcess();
    if (started)
        RunProcess(this, &m_config, &m_configUser, &m_params, &manager, title.c_str(), 312, 1);
    if (move) // as after a move
        RereadAfterOperation(VRM_Command::InputPaths(command.GetInputs()));
    return started;
}

// Estimates the compression of the selection without changing the tree, which is why there is no
// wait for the report's save and no reread afterwards.
void KLT_SizeGui::ZipPreview()
{
    KLT_PZipCommand command(&m_configUser);
    command.SetShowProgress(1);
    if (!CheckProcessIdle() || !m_currentNode)
        return;
    if (!m_sizeManager.GetSizeReport()->IsCurrent() && !CheckReportCurrent())
        return;
    if (!InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), m_sizeManager.GetSizeCommand()->GetSearchRules(), &m_ruleList,
                            m_filterActive, &m_configUser);
    KLT_PZipCommandDlg dialog(this, &m_config, &m_configUser, &m_params, &command, "Compression Preview", 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_RunningOperation operation;
    KLT_PZipManager manager(&m_config, &m_configUser, &m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_U32 status = RunProcess(this, &m_config, &m_configUser, &m_params, &manager, "Compression Preview", 340, 0);
    // An empty report after a completed run gets a message; after a stopped run the method returns
    // silently, since the empty result proves nothing about the files. A stopped run that did
    // collect files still shows them.
    if (manager.GetReport()->GetTotalFiles() == 0) {
        if (KLT_IsProcessCompleted(status))
            KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to display.");
        return;
    }
    KLT_PZipResultsDlg results(this, &m_config, &m_configUser, &m_params, manager.GetReport(), m_configUser.GetCustomRules());
    if (results.UpdateDialog())
        results.exec();
}

void KLT_SizeGui::DeleteFiles()
{
    DeleteSelection(0);
}

// Deletes the selection and then brings the tree in line with the disk. The kind goes into the
// command before the dialog is built, so the dialog already works with it. Like DoCopy it refuses
// the root of the results.
void KLT_SizeGui::DeleteSelection(KLT_U32 kind)
{
    KLT_DelCommand command(&m_configUser);
    command.SetDeleteKind(kind);
    if (!StopIfRunning() || !m_currentNode || m_sizeManager.GetTotalFiles() == 0)
        return;
    // The deleted items leave the report, which must not be in the middle of its save.
    if (!WaitForReportSave())
        return;
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return;
    }
    if (!CheckReportCurrent() || !InitSelection(command.GetInputs(), 0, command.GetSeenInputs()))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), m_sizeManager.GetSizeCommand()->GetSearchRules(), &m_ruleList,
                            m_filterActive, &m_configUser);
    KLT_DeleteDlg dialog(this, &m_config, &m_configUser, &m_params, &command, 14);
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_RunningOperation operation;
    KLT_DelManager manager(&m_config, &m_configUser, &m_params);
    // The status is not needed: the reread below looks at the disk, so a partial, stopped or
    // failed run is handled the same way as a full one.
    if (manager.Init(&command) && manager.StartProcess())
        RunProcess(this, &m_config, &m_configUser, &m_params, &manager, "Delete", 282, 1);
    // As after a move, also where the run found nothing to delete.
    RereadAfterOperation(VRM_Command::InputPaths(command.GetInputs()));
}

void KLT_SizeGui::ShowActions()
{
    if (!CheckProcessIdle())
        return;
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    if (report->GetActionCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No disk space analysis actions triggered.");
        return;
    }
    // The user first confirms the actions themselves and is asked about the report's host or date
    // only after that.
    if (!ConfirmActions(this, report) || !CheckReportCurrent())
        return;
    KLT_SizeActionsCtrl controller(&m_config, &m_configUser, &m_params);
    if (!controller.ExecuteActions(report))
        return;
    KLT_ActionsCtrlDlg dialog(this, &controller, 0);
    dialog.exec();
    // The controller is a local object, so whatever still runs when the dialog closes is stopped
    // before it is destroyed.
    controller.StopAll();
}

// ---- the tree after a move or a delete -------------------------------------------------------

void KLT_SizeGui::PruneGoneItems(const std::vector<tagKLT_SIZE_LIST_ITEM *> &items)
{
    // The classifier walks the lists that the removal relinks.
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    // Only what is gone from the disk leaves the tree, however deep: a stopped or partly failed
    // operation leaves the rest, and its counts, as they are.
    KLT_PruneGoneEntries(m_sizeManager.GetSizeReport(), m_currentNode, items);
}

// Takes the paths that are gone from the disk out of the tree and reloads the view. It does
// nothing while a scan runs, without results, for an empty path list or when the wait for the
// report's save fails.
void KLT_SizeGui::RereadAfterOperation(const std::vector<std::string> &paths)
{
    if (m_running || !m_currentNode || paths.empty() || !WaitForReportSave())
        return;
    // The classifier walks the lists that the removal relinks.
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    // Kept only to compare addresses. The node may have left the tree after the pruning, so it
    // must not be dereferenced then.
    const KLT_SizeTree *before = m_currentNode;
    // Gets the address of m_currentNode because the directory on display can itself be among the
    // removed ones; the pointer then has to move to a node that still exists.
    KLT_PruneGonePaths(m_sizeManager.GetSizeReport(), paths, &m_currentNode);
    if (m_currentNode != before) {
        // The root has no item of its own to point to and nothing above it, so the item becomes
        // null and the Up button is disabled.
        m_currentItem = m_currentNode->GetParentTree() ? m_currentNode->GetOwnItem() : nullptr;
        m_upTool->setEnabled(m_currentNode->GetParentTree() != nullptr);
        // A file filter set below the directory now shown no longer holds.
        if (m_filterActive && m_currentNode->CalcLevel() < m_filterLevel) {
            // For example, a filter set at level 3 is dropped when the view has moved up to level
            // 2, but stays when the new directory is at level 3 or deeper.
            m_filterActive = 0;
            m_clearFilter->setEnabled(false);
        }
    }
    // The pruning changes counts and sizes, so the categories are rebuilt too, unless a filter is
    // still active. This comes after the filter check because the loader reads m_filterActive.
    FillSizeView(1);
    UpdateStatusTexts();
}

// Takes the selected entries out of the report and returns the result of SelectedItems, not that
// of the removal. Items that were collected are processed even if that result is 0. Reloading the
// table and labels is left to the caller.
int KLT_SizeGui::RemoveSelectedItems(int check_disk)
{
    if (!m_currentNode)
        return 0;
    std::vector<tagKLT_SIZE_LIST_ITEM *> items;
    int result = SelectedItems(&items, "Cannot access item - %s");
    if (items.empty())
        return result;
    // The classifier walks the lists that the removal relinks.
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    // With check_disk set, only entries gone from the disk are removed; otherwise all collected
    // entries leave the report without that test.
    if (check_disk)
        PruneGoneItems(items);
    else
        KLT_RemoveTreeEntries(m_sizeManager.GetSizeReport(), m_currentNode, std::move(items));
    // The selection may still point at rows whose items have just been removed, so it is dropped
    // before anything reads it again.
    if (m_sizeView->selectionModel())
        m_sizeView->selectionModel()->clearSelection();
    return result;
}
