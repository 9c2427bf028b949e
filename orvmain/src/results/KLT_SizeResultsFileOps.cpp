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
#include "VRM_MainWindow.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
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

// Runs the process dialog over a started manager; the manager's final status.
KLT_U32 RunProcess(KLT_SizeResultsDlg *window, VRM_MainWindow *main_window, VRM_Config *config, VRM_ConfigUser *user,
                   KLT_ConfigObj *params, VRM_ProcManager *manager, const char *title, KLT_U32 code)
{
    KLT_ProcessDlg dialog(window, kProcessFlags, main_window, config, user, params, manager, title, code);
    dialog.m_nKeepOpen = 1;
    if (dialog.StartProcess())
        dialog.exec();
    return manager->GetProcessStatus();
}


KLT_U32 Less(KLT_U32 value, KLT_U32 n)
{
    return value > n ? value - n : 0;
}

KLT_U64 Less(KLT_U64 value, KLT_U64 n)
{
    return value > n ? value - n : 0;
}

// Takes one entry out of its node and recounts the node, every ancestor, their entries and the
// report: totals, directories and the filter counters. 0 (nothing changed) when the entry is
// not the node's first of its name.
int RemoveEntry(KLT_SizeReport *report, KLT_SizeTree *node, tagKLT_SIZE_LIST_ITEM *item)
{
    tagKLT_SIZE_LIST_ITEM *first = nullptr;
    if (!node->GetItem(item->GetName(), &first) || first != item)
        return 0;
    KLT_SizeTree *sub = item->GetSubTree();
    KLT_U32 files = sub ? sub->GetTotalFiles() : 1;
    KLT_U64 space = sub ? sub->GetTotalSpace() : item->GetSize();
    KLT_U32 dirs = sub ? sub->GetTotalDirs() + 1 : 0;
    KLT_U32 filter_files = sub ? sub->GetFilterFiles() : (item->GetFilterMark() ? 1 : 0);
    KLT_U64 filter_space = sub ? sub->GetFilterSpace() : (item->GetFilterMark() ? item->GetSize() : 0);
    KLT_U32 had_filter = node->GetFilterFiles();
    if (!node->DeleteItem(item->GetName()))
        return 0;
    node->SetFilterFiles(Less(had_filter, filter_files));
    node->SetFilterSpace(Less(node->GetFilterSpace(), filter_space));
    if (filter_files)
        node->SetFilterItems(Less(node->GetFilterItems(), KLT_U32(1)));
    if (tagKLT_SIZE_LIST_ITEM *own = node->GetOwnItem())
        own->SetSize(Less(own->GetSize(), space));
    KLT_SizeTree *child = node;
    KLT_U32 child_had = had_filter;
    for (KLT_SizeTree *up = node->GetParentTree(); up; child = up, up = up->GetParentTree()) {
        KLT_U32 up_had = up->GetFilterFiles();
        up->SetTotalFiles(Less(up->GetTotalFiles(), files));
        up->SetTotalSpace(Less(up->GetTotalSpace(), space));
        up->SetTotalDirs(Less(up->GetTotalDirs(), dirs));
        up->SetFilterFiles(Less(up_had, filter_files));
        up->SetFilterSpace(Less(up->GetFilterSpace(), filter_space));
        // A sub-directory whose last match went no longer counts as a listed filter item.
        if (child_had && !child->GetFilterFiles())
            up->SetFilterItems(Less(up->GetFilterItems(), KLT_U32(1)));
        if (tagKLT_SIZE_LIST_ITEM *own = up->GetOwnItem())
            own->SetSize(Less(own->GetSize(), space));
        child_had = up_had;
    }
    report->DelTotals(files, space);
    report->SetTotalDirs(Less(report->GetTotalDirs(), dirs));
    report->SetProcessedDirs(Less(report->GetProcessedDirs(), dirs));
    return 1;
}

} // namespace

int KLT_SizeResultsDlg::RemoveSelectedItems(int filtered_only, int check_disk)
{
    std::vector<SelectedRow> rows;
    if (!m_currentNode)
        return 0;
    // The classifier walks the lists that the removal relinks.
    m_classifier.StopProcess();
    int ok = GetSelectedRows(&rows);
    // With check_disk only what is gone from the disk leaves the tree.
    auto gone = [check_disk](const std::string &path) {
        struct stat st;
        return !check_disk || lstat(path.c_str(), &st) != 0;
    };
    for (const SelectedRow &r : rows) {
        if (!filtered_only) {
            if (gone(r.path) && !RemoveEntry(m_report, m_currentNode, r.item)) {
                KLT_REPORT(5, "Cannot access item - %s", r.item->GetName());
                ok = 0;
                break;
            }
            continue;
        }
        // Under a filter only the matching files went: a file row when it matched, and the
        // matching files below a directory row.
        if (!r.item->IsDirectory()) {
            if (r.item->GetFilterMark() && gone(r.path))
                RemoveEntry(m_report, m_currentNode, r.item);
            continue;
        }
        struct Match
        {
            KLT_SizeTree *node;
            tagKLT_SIZE_LIST_ITEM *item;
            std::string path;
        };
        std::vector<Match> matched;
        std::vector<std::pair<KLT_SizeTree *, std::string>> stack{{r.item->GetSubTree(), r.path}};
        while (!stack.empty()) {
            auto [node, path] = stack.back();
            stack.pop_back();
            for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext()) {
                std::string child = path + "/" + it->GetName();
                if (KLT_SizeTree *sub = it->GetSubTree())
                    stack.emplace_back(sub, child);
                else if (it->GetFilterMark())
                    matched.push_back({node, it, child});
            }
        }
        for (const Match &m : matched)
            if (gone(m.path))
                RemoveEntry(m_report, m.node, m.item);
    }
    if (m_sizeView->selectionModel())
        m_sizeView->selectionModel()->clearSelection();
    return ok;
}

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
    if (!picker.FillDialog() || picker.exec() != QDialog::Accepted || !picker.GetData(plugin, sizeof plugin))
        return;
    command.SetPluginName(plugin);
    command.SetName("Classifying Analysis Results");
    command.SetReportTitle("Orvandi File Classification Report");
    KLT_ClsManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_ProcessDlg process(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint, m_mainWindow, m_config, m_configUser,
                           m_params, &manager, "Classifying Analysis Results", 300);
    process.m_nKeepOpen = 1;
    if (process.StartProcess())
        process.exec();
    if (manager.GetClsReport()->GetTotalFiles()) {
        KLT_ClsResultsDlg results(m_mainWindow ? static_cast<QWidget *>(m_mainWindow) : this, m_config, m_configUser,
                                  m_params, manager.GetClsReport());
        if (results.UpdateDialog())
            results.exec();
    } else {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       command.GetInputs()->Count() == 1 ? "There are no files in the specified directory."
                                                         : "There are no files in the specified directories.");
    }
}

void KLT_SizeResultsDlg::HashSignatures()
{
    KLT_HashCommand command(m_configUser);
    if (!m_currentNode || m_report->GetTotalFiles() == 0 || !CheckReportValid())
        return;
    if (!InitSelection(command.GetInputs(), 0))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_HashDlg dialog(this);
    KLT_U32 type = 0;
    if (dialog.exec() != QDialog::Accepted || !dialog.GetSignatureType(&type))
        return;
    command.SetSignatureType(type);
    KLT_HashManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, "Hash Signatures", 282);
    KLT_HashResultsDlg results(this, m_config, m_configUser, m_params, manager.GetHashReport());
    if (results.UpdateDialog())
        results.exec();
}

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

void KLT_SizeResultsDlg::SearchFiles()
{
    if (m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to search.");
        return;
    }
    KLT_List<KLT_SizeTree *> trees;
    if (!InitSelection(&trees))
        return;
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
    if (!progress.StartProcess()) {
        finder.StopAll();
        return;
    }
    progress.exec();
    KLT_U32 status = finder.GetProcessStatus();
    if (status == KLT_PROCESS_RUNNING) {
        finder.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return;
    }
    if (status != KLT_PROCESS_READY) {
        KLT_REPORT(5, "KLT_SizeResultsDlg::SearchFiles: Cannot search files (ERR:%" PRIu32 ")", finder.GetStatusCode());
        return;
    }
    if (!report.GetFilePool() || report.GetFilePool()->GetResultCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No search results to display.");
        return;
    }
    report.UpdateResults(&command, 0, finder.GetTotalFiles(), finder.GetTotalSpace(), finder.GetProcessTime(),
                         finder.GetFilesPerSec());
    KLT_SearchResultsDlg results(this, m_mainWindow, m_config, m_configUser, m_params, &report, m_ruleSet);
    if (results.UpdateDialog())
        results.exec();
}

int KLT_SizeResultsDlg::DoCopy(int move, int compressed)
{
    std::string title = std::string(compressed ? "Compressed " : "") + (move ? "Move" : "Copy");
    KLT_CopyCommand command(m_configUser);
    if (!m_currentNode || m_report->GetTotalFiles() == 0)
        return 0;
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return 0;
    }
    if (!CheckReportValid() || !InitSelection(command.GetInputs(), 0))
        return 0;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    command.SetMove(move);
    command.SetCompressedCopy(compressed);
    command.SetShowProgress(1);
    KLT_CopyDlg dialog(this, m_config, m_configUser, m_params, &command, title.c_str(), 14);
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return 0;
    KLT_CopyManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return 0;
    KLT_U32 status = RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, title.c_str(), 282);
    if (move) {
        RemoveSelectedItems(m_filterActive, status != KLT_PROCESS_READY);
        UpdateSizeView(1, 0);
        UpdateStatusString();
    } else if (m_sizeView->selectionModel()) {
        m_sizeView->selectionModel()->clearSelection();
    }
    return 1;
}

void KLT_SizeResultsDlg::CopyFiles() { DoCopy(0, 0); }
void KLT_SizeResultsDlg::MoveFiles() { DoCopy(1, 0); }

int KLT_SizeResultsDlg::DoCompress(int move)
{
    std::string title = std::string("Compress and ") + (move ? "Move" : "Copy");
    KLT_ZipCommand command(m_configUser);
    if (!m_currentNode || !CheckReportValid() || !InitSelection(command.GetInputs(), 0))
        return 0;
    char stamp[260];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    command.SetDestDir(UserDirectory().c_str());
    command.SetDestFile((std::string("Orvandi Results ") + stamp + ".zip").c_str());
    command.SetMove(move);
    command.SetShowProgress(1);
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_ZipCommandDlg dialog(this, m_config, m_configUser, m_params, &command, title.c_str(), 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return 0;
    KLT_ZipManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return 0;
    KLT_U32 status = RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, title.c_str(), 312);
    if (move) {
        RemoveSelectedItems(m_filterActive, status != KLT_PROCESS_READY);
        UpdateSizeView(1, 0);
        UpdateStatusString();
    }
    return 1;
}

void KLT_SizeResultsDlg::CopyFilesGZip() { DoCompress(0); }
void KLT_SizeResultsDlg::MoveFilesGZip() { DoCompress(1); }

void KLT_SizeResultsDlg::ZipPreview()
{
    KLT_PZipCommand command(m_configUser);
    command.SetShowProgress(1);
    if (!m_currentNode || !CheckReportValid() || !InitSelection(command.GetInputs(), 0))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_PZipCommandDlg dialog(this, m_config, m_configUser, m_params, &command, "Compression Preview", 14);
    if (!dialog.FillDialog() || dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_PZipManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, "Compression Preview", 340);
    if (manager.GetReport()->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to display.");
        return;
    }
    KLT_PZipResultsDlg results(this, m_config, m_configUser, m_params, manager.GetReport(), m_ruleSet);
    if (results.UpdateDialog())
        results.exec();
}

void KLT_SizeResultsDlg::DeleteFiles()
{
    KLT_DelCommand command(m_configUser);
    if (!m_currentNode || m_report->GetTotalFiles() == 0)
        return;
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return;
    }
    if (!CheckReportValid() || !InitSelection(command.GetInputs(), 0))
        return;
    KLT_MergeOperationRules(command.GetSearchRules(), nullptr, &m_filterRules, m_filterActive, m_configUser);
    KLT_DeleteDlg dialog(this, m_config, m_configUser, m_params, &command, 14);
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand())
        return;
    KLT_DelManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_U32 status = RunProcess(this, m_mainWindow, m_config, m_configUser, m_params, &manager, "Delete", 282);
    RemoveSelectedItems(m_filterActive, status != KLT_PROCESS_READY);
    UpdateSizeView(1, 0);
    UpdateStatusString();
}

void KLT_SizeResultsDlg::PreviewActions()
{
    if (m_report->GetActionCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No disk space analysis actions triggered.");
        return;
    }
    KLT_SizeActionsDlg dialog(this, m_report);
    if (!dialog.UpdateDialog() || dialog.exec() != QDialog::Accepted || !CheckReportValid())
        return;
    KLT_SizeActionsCtrl controller(m_config, m_configUser, m_params);
    if (!controller.ExecuteActions(m_report))
        return;
    KLT_ActionsCtrlDlg run(this, &controller, 0);
    run.exec();
    controller.StopAll();
}
